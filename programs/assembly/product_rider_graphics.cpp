// The rider's graphics set-up and release steps the product fills over the rider's own
// records: the nearby cache attached to the world index of its octree, the attached effect
// set opened and released as the rider's particle slot record, the contact list made
// ready, the draw binding, the position tracker's detach through the rider's body; the
// scope's pose record reset, the pose republication of the player frame, and the anger
// halo's view of the gameplay's local players and their relations.
#include <string.h>

#include "game/rider/body/race_tracker.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/model/rider_setup.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// One dynamic object index per world octree the riders' caches attach to; an entry no
// cache holds any more is free for another octree.
constexpr uint32_t kNearbyWorlds = 4;
NearbyWorld g_worlds[kNearbyWorlds];

int nearby_cache_init(void*, Rider* r, WorldOctree* octree) {
  if (!r || !octree) return ZARN_EINVAL;
  NearbyWorld* world = nullptr;
  for (NearbyWorld& w : g_worlds)
    if (w.octree == octree) world = &w;
  for (NearbyWorld& w : g_worlds)
    if (!world && w.attached == 0) {
      w = {};
      w.octree = octree;
      world = &w;
    }
  if (!world) return ZARN_ENOSPC;
  return nearby_cache_attach(rider_nearby_cache(r), world);
}

// The rider's particle slot record is its attachment owner: the rider and its attached
// effect set, laid out as the slot record's owner and set.
RiderParticleSlots slots_of(const Rider* r) {
  RiderParticleSlots s = {};
  s.owner = r->attach.owner_rider;
  s.set = r->attach.owner_effects;
  return s;
}

// The effect set is made over the render settings' particle definitions (the settings
// themselves name them for the effect owner).
int particle_slots_open(void*, Rider* r, RenderSettings* settings) {
  if (!r || !settings) return ZARN_EINVAL;
  RiderParticleSlots s = slots_of(r);
  const int rc = rider_particle_slots_open(&s, r, settings);
  r->attach.owner_effects = s.set;
  return rc;
}

int attachment_owner_release(Rider* r) {
  if (!r) return ZARN_EINVAL;
  RiderParticleSlots s = slots_of(r);
  const int rc = rider_particle_slots_close(&s);
  if (rc != ZARN_OK) return rc;
  r->attach.owner_effects = nullptr;
  r->attach.owner_rider = nullptr;
  return ZARN_OK;
}

// The list grows its records as contacts come, so making it ready is emptying it: refused
// for a list that is in use.
int contact_list_init(void*, Rider* r) {
  RiderContactList* list = r ? rider_contact_list(r) : nullptr;
  if (!list) return ZARN_EINVAL;
  if (list->head || list->tail || list->count || list->step_open || list->ready || list->busy) return ZARN_EINVAL;
  memset(list, 0, sizeof *list);
  return ZARN_OK;
}

// The draw binding: the draw context, no skin texture slot yet, a 128 x 128 skin.
int model_loader_bind(void*, Rider* r, DrawContext* draw) {
  if (!r || !draw) return ZARN_EINVAL;
  RiderDrawBinding& b = r->draw;
  if (b.draw_context) return ZARN_EBUSY;
  b.draw_context = draw;
  b.skin_texture_slot = -1;
  b.skin_texture_width = 128;
  b.skin_texture_height = 128;
  b.skin_texture_error = 0;
  return ZARN_OK;
}

// The tracker the roster hands the release is the race session's own record, the one the
// roster's attach entered the body into.
int tracker_detach(Rider* r, void* tracker) {
  RiderControl* c = r ? rider_control_of(r) : nullptr;
  if (!c || !c->body) return ZARN_ENODATA;
  return rider_race_tracker_detach(c->body, static_cast<RacePositionTracker*>(tracker));
}

// Before the scope resets the rider's animation player the control record takes the
// player the rider's binding holds (the one the reset works on); a control error the record
// keeps stops the bind.
int scope_prebind(Rider* r) {
  RiderControl* c = r ? rider_control_of(r) : nullptr;
  if (!c) return ZARN_EINVAL;
  if (c->control_error) return c->control_error;
  return product_rider_anim_follow(r);
}

int pose_record_reset(Rider* r) {
  if (!r) return ZARN_EINVAL;
  return rider_model_pose_reset(r->visuals.pose_timeline);
}

// The rider's body pose applied again to its model and published.
int pose_publish(void*, Rider* r, const void*) {
  if (!r || rider_check_active(r, ZARN_EINVAL) != ZARN_OK) return ZARN_EINVAL;
  if (r->life.error) return r->life.error;
  if (r->open.input_error) return r->open.input_error;
  RiderControl* c = rider_control_of(r);
  PoseTimeline* t = r->visuals.pose_timeline;
  if (!c || !c->body || !t || !t->instance) return ZARN_ENODATA;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, &r->load.step_context, &ctx);
  if (rc != ZARN_OK) return rc;
  rc = rider_pose_apply(c->body, t->instance, ctx.settings);
  if (rc != ZARN_OK) return rc;
  if (!model_instance_publish_pose(t->instance))
    return t->instance->last_pose_error ? (int)t->instance->last_pose_error : ZARN_EIO;
  return ZARN_OK;
}

// The gameplay's local players are its race session's human riders, its state word the
// state machine's current state.
int local_players(GameplayContext* g, AngerLocalPlayers* out) {
  if (!g || !out) return ZARN_EINVAL;
  *out = {};
  RaceSession* s = g->session_link;
  if (!s) return ZARN_ENODATA;
  out->list = s;
  out->state_word = reinterpret_cast<const int32_t*>(&g->current);
  if (s->human_count < 0) return ZARN_ERANGE;
  out->count = (uint32_t)s->human_count;
  for (uint32_t i = 0; i < out->count && i < RACE_MAX_HUMANS; ++i) out->players[i] = {s, &s->humans[i]};
  return ZARN_OK;
}

// The relations read the step's profile and session set-up and the course class of the
// game module's course in the event tables.
int relation(const RiderStepContext* step, uint32_t i, uint32_t j, int32_t* out) {
  if (!step || !out) return ZARN_EINVAL;
  const GameModule* m = step->context ? step->context->module : nullptr;
  if (!m || !m->event_mode) return ZARN_ENODATA;
  static_assert(sizeof(m->event_mode->events.course_class[0]) == sizeof(int32_t), "the class words");
  RiderRelationSources src = {};
  src.profile = static_cast<const ProfileState*>(step->profile);
  src.session = static_cast<const SessionState*>(step->session_state);
  src.course_index = m->course_id;
  src.course_class = reinterpret_cast<const int32_t*>(m->event_mode->events.course_class);
  return rider_relation_get(&src, i, j, out);
}

RiderHaloOps g_halo;
PlayerFrameStageOps g_frame;

}  // namespace

void product_rider_graphics_install(ProductState* p) {
  p->rider_setup = *rider_graphics_setup_ops();
  p->rider_setup.nearby_cache_init = nearby_cache_init;
  p->rider_setup.particle_slots_open = particle_slots_open;
  p->rider_setup.contact_list_init = contact_list_init;
  p->rider_setup.model_loader_bind = model_loader_bind;
  rider_graphics_setup_ops_install(&p->rider_setup);
  p->rider_release = *rider_graphics_release_ops();
  p->rider_release.tracker_detach = tracker_detach;
  p->rider_release.attachment_owner_release = attachment_owner_release;
  rider_graphics_release_ops_install(&p->rider_release);
  p->rider_scope = *rider_scope_ops();
  p->rider_scope.pose_record_reset = pose_record_reset;
  p->rider_scope.prebind = scope_prebind;
  rider_scope_ops_install(&p->rider_scope);
  g_frame = *player_frame_stage_ops();
  g_frame.pose_publish = pose_publish;
  player_frame_stage_ops_install(&g_frame);
  g_halo = *rider_halo_ops();
  g_halo.local_players = local_players;
  g_halo.relation = relation;
  rider_halo_ops_install(&g_halo);
}
