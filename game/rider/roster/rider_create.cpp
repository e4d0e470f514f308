// Rider creation in its fixed order of steps, each recorded in a flag the teardown reads.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/roster/rider_roster_internal.h"
#include "host/common/status.h"

// Builds a rider block, gives it a control record and its own control context, then takes the
// borrows and setup steps in one fixed order. The human, computer and replay entries fix the kind
// and then run the shared rider_create. Until the caller's slot is filled, a failure frees the
// block; after that the block stays in the slot with its first error latched, and the flags set so
// far tell rider_destroy what has to be given back.
RiderControlContext* rider_own_context(Rider* rider) {
  if (rider_check_self(rider) != 0) return nullptr;
  return &roster_block_of(rider)->own_context;
}

namespace {

// The first failure stays in the rider's error.
int latch(Rider* r, int rc) {
  if (rc != 0 && r->life.error == 0) r->life.error = rc;
  return rc;
}

// The slot must exist and hold null, so a rider still kept there is not overwritten and lost.
int check_arguments(Rider** slot, const RiderCreateParams* p, int32_t kind, uint32_t group) {
  if (!slot || *slot || !p || kind < 0 || kind > (int32_t)RIDER_KIND_REPLAY || group > 1) return ZARN_EINVAL;
  if (!p->gameplay || !p->script_registry || !p->sound_system || !p->sound_state) return ZARN_EINVAL;
  return 0;
}

}  // namespace

int rider_create(Rider** slot, const RiderCreateParams* params, int32_t kind, uint32_t group) {
  int rc = check_arguments(slot, params, kind, group);
  if (rc != 0) return rc;
  const RiderRosterOps* ops = rider_roster_ops();
  void* cx = ops->context;
  RiderRosterServices sv = {};
  if ((rc = ops->services(cx, params->gameplay, &sv)) != 0) return rc;
  if (!sv.world_holder || !sv.render_settings || !sv.race_session || !sv.replay_manager || !sv.module)
    return ZARN_ENODATA;
  if ((rc = ops->sound_link_check(cx, params->sound_system, params->sound_state)) != 0) return rc;
  // Nothing is allocated or borrowed yet, so a busy answer leaves the slot null and the call can
  // be repeated.
  if (sv.loading) return ZARN_EBUSY;

  RiderRosterBlock* b = (RiderRosterBlock*)ops->allocate(cx, sizeof(RiderRosterBlock));
  if (!b) return ZARN_ENOMEM;
  Rider* r = &b->rider;
  if ((rc = rider_record_init(r, kind, params)) != 0) {
    ops->release(cx, b);
    return rc;
  }
  if ((rc = rider_control_init(&b->control, r, &b->body)) != 0) {
    ops->release(cx, b);
    return rc;
  }
  RiderControlContext& own = b->own_context;
  own.gameplay = params->gameplay;
  own.session = sv.race_session;
  own.replay_manager = sv.replay_manager;
  own.profile = params->profile;
  b->control.own_context = &own;
  r->select.selection = -1;
  r->select.second_selection = -1;
  // The placement code treats an index of 0 or more as a local player; -1 keeps a computer rider
  // out of its fade and camera steps.
  r->select.player_index = kind == (int32_t)RIDER_KIND_COMPUTER ? -1 : 0;
  b->world_holder = sv.world_holder;
  b->replay_manager = sv.replay_manager;
  *slot = r;
  RiderLife& life = r->life;

  // From here a failure no longer releases the block: the slot already points at it, and the
  // caller has to run rider_destroy until it reports done.
  if ((rc = ops->gameplay_borrow(cx, params->gameplay)) != 0) return latch(r, rc);
  life.holds_gameplay = 1;
  if ((rc = ops->world_borrow(cx, sv.world_holder)) != 0) return latch(r, rc);
  // A holds flag goes up only after its borrow succeeded. If world_borrow fails, holds_gameplay is
  // already 1 but this line is not reached, so of the two only the gameplay is returned at
  // teardown.
  life.holds_world = 1;
  if ((rc = ops->replay_borrow(cx, sv.replay_manager)) != 0) return latch(r, rc);
  life.holds_replay_manager = 1;
  RiderOwnerRequest request = {r, nullptr, nullptr, 0, 0, RIDER_OWNER_SOUND_REQUESTS, 0};
  // The matching flag, holds_sound_requests, is set by the request itself on the owner thread.
  if ((rc = rider_owner_request(r, &request)) != 0) return latch(r, rc);
  if ((rc = ops->voice_open(cx, r)) != 0) return latch(r, rc);
  life.voice_ref_open = 1;
  if ((rc = ops->pose_init(cx, r)) != 0) return latch(r, rc);
  if ((rc = ops->scope_setup(cx, r, &sv)) != 0) return latch(r, rc);
  if ((rc = ops->graphics_setup(cx, r, &sv)) != 0) return latch(r, rc);
  request = RiderOwnerRequest{r, params->script_registry, nullptr, 0, 0, RIDER_OWNER_SCOPE_BIND, 0};
  if ((rc = rider_owner_request(r, &request)) != 0) return latch(r, rc);
  r->load.scope_bound = 1;
  rider_ground_values_init(&r->ground);
  life.sound_registered = 1;
  if ((rc = ops->visual_open(cx, r, &sv)) != 0) return latch(r, rc);
  if ((rc = ops->controller_install(cx, r, group, &sv)) != 0) return latch(r, rc);
  if (kind == (int32_t)RIDER_KIND_COMPUTER && group) r->ground.computer_group1 = 1;
  life.active = 1;
  return 0;
}

int rider_create_human(Rider** slot, const RiderCreateParams* params) {
  return rider_create(slot, params, RIDER_KIND_HUMAN, 0);
}

int rider_create_computer(Rider** slot, const RiderCreateParams* params, uint32_t group, int32_t check) {
  if (group > 1 || check != 1) return ZARN_EINVAL;
  return rider_create(slot, params, RIDER_KIND_COMPUTER, group);
}

int rider_create_replay(Rider** slot, const RiderCreateParams* params) {
  return rider_create(slot, params, RIDER_KIND_REPLAY, 0);
}
