// The roster's neighbour table: the steps other libraries own. Those already built run the
// landed code; the rest answer 129 until their owners exist.
#include <string.h>

#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/model/rider_load.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/model/rider_setup.h"
#include "game/rider/model/rider_visuals.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/platform/aligned.h"

namespace {

// Rounds the size up to a multiple of 16, the alignment asked for, so 100 becomes (100 + 15) & ~15
// = 112. The whole rounded block is zeroed, padding included, so a new block starts with null
// pointers and cleared flags. A failed allocation comes back as null for the caller to test.
void* allocate_block(void*, size_t size) {
  size_t rounded = (size + 15u) & ~(size_t)15u;
  void* block = platform_aligned_alloc(16, rounded);
  if (block) memset(block, 0, rounded);
  return block;
}
// Must stay the counterpart of allocate_block: memory from the platform's aligned allocator goes
// back through its aligned free, not through free or delete.
void release_block(void*, void* block) { platform_aligned_free(block); }

int services_unbuilt(void*, GameplayContext*, RiderRosterServices*) { return ZARN_ENOTSUP; }
int pair_unbuilt(void*, void*, void*) { return ZARN_ENOTSUP; }
int gameplay_unbuilt(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int holder_unbuilt(void*, void*) { return ZARN_ENOTSUP; }
int system_rider_unbuilt(void*, void*, Rider*) { return ZARN_ENOTSUP; }
int rider_unbuilt(void*, Rider*) { return ZARN_ENOTSUP; }
// The StepResult is left as the caller prepared it, so a caller that tests its done flag has to
// clear it first.
int rider_step_unbuilt(void*, Rider*, StepResult*) { return ZARN_ENOTSUP; }
int gameplay_rider_unbuilt(void*, GameplayContext*, Rider*) { return ZARN_ENOTSUP; }

int computer_inputs_unbuilt(void*, Rider*, GameModule*, ProfileState*, GameDataService*, RiderComputerInputs*) {
  return ZARN_ENOTSUP;
}
int course_class_unbuilt(void*, RaceSession*, GameDataService*, int32_t*) { return ZARN_ENOTSUP; }

int load_inputs_unbuilt(void*, Rider*, const RiderStepContext*, RiderLoadInputs*) { return ZARN_ENOTSUP; }
int load_wait_unbuilt(void*, GameplayContext*, NativeActor**, int32_t*) { return ZARN_ENOTSUP; }

int bindings_unbuilt(void*, GameModule*) { return ZARN_ENOTSUP; }
int request_state_unbuilt(void*, void*, RiderSoundRequestState*) { return ZARN_ENOTSUP; }
int speech_abort_unbuilt(void*, void*, void*, StepResult*) { return ZARN_ENOTSUP; }
int slot_holds_unbuilt(void*, void*, uint32_t, const void*) { return ZARN_ENOTSUP; }
int slot_stop_unbuilt(void*, void*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int track_read_unbuilt(void*, void*, void**, void**, uint32_t*) { return ZARN_ENOTSUP; }
int call_pending_unbuilt(void*, const RiderScope*) { return ZARN_ENOTSUP; }
int tracker_attach_unbuilt(void*, Rider*, RacePositionTracker*) { return ZARN_ENOTSUP; }
int start_entries_unbuilt(void*, GameplayContext*, RiderStartEntry*) { return ZARN_ENOTSUP; }
int run_on_owner_landed(void*, void* draw, void (*fn)(void*), void* data, int32_t* status) {
  return draw_context_run_on_owner(static_cast<DrawContext*>(draw), fn, data, status);
}
int port_release_landed(void*, Rider* r) {
  return input_map_set_release_rider_port(static_cast<InputMapSet*>(r->load.input_map_set));
}

// Init comes before the links, and a failed init returns with no links set. Of the two scope
// links, entry 0 goes in as the row sets and entry 1 as the cue sets. Both have the same type, so
// the compiler would not notice an exchange.
int scope_setup_landed(void*, Rider* r, const RiderRosterServices* s) {
  RiderScope* scope = rider_scope_of(r);
  int rc = rider_scope_init(scope, r, (const float*)s->render_settings);
  if (rc != 0) return rc;
  const RiderCreateParams& p = r->embedded.params;
  return rider_scope_set_links(scope, s->race_session, p.profile, p.session_state, (ScopeSetTable*)p.scope_links[0],
                               (ScopeSetTable*)p.scope_links[1], p.game_data, p.sound_state, s->scope_table);
}
int graphics_setup_landed(void*, Rider* r, const RiderRosterServices* s) {
  return rider_graphics_setup(r, (RenderSettings*)s->render_settings, (WorldOctree*)s->octree);
}
int scope_bind_landed(void*, Rider* r, void* registry) {
  return rider_scope_bind(rider_scope_of(r), (ScriptObjectRegistry*)registry);
}
// The open flag and the mode change only after a successful build. A failed build therefore leaves
// visual_open as it was, and visual_close_landed uses that flag to decide whether there is
// anything to tear down.
int visual_open_landed(void*, Rider* r, const RiderRosterServices* s) {
  int rc = rider_visual_build(r, (DrawContext*)s->draw_context, s->effect_params);
  if (rc != 0) return rc;
  r->open.visual_open = 1;
  r->mode.mode = 6;
  r->mode.submode = 14;
  return 0;
}
// Only the kind decides the path: a computer rider goes to rider_controller_install_computer,
// which calls back into the installed table, and every other kind, replay included, takes the
// human controller and then an input stream.
int controller_install_landed(void*, Rider* r, uint32_t group, const RiderRosterServices* s) {
  const RiderCreateParams& p = r->embedded.params;
  if (r->embedded.kind == (int32_t)RIDER_KIND_COMPUTER)
    return rider_controller_install_computer(r, group, s->module, p.profile, p.game_data);
  int rc = rider_controller_install_human(rider_control_of(r));
  if (rc != 0) return rc;
  return rider_input_stream_attach(r, (InputStreamSlots*)s->input_pool);
}
int computer_controller_install_landed(void*, Rider* r) { return rider_computer_controller_install(r); }
int input_stream_return_landed(void*, Rider* r) { return rider_input_stream_detach(r); }
int shutdown_landed(void*, Rider* r, StepResult* out) { return rider_shutdown_step(rider_control_of(r), out); }
// Can be called again: a closed visual answers 0 at once. The flag is cleared only when the
// teardown returns 0, so after any other code the next call runs the teardown again.
int visual_close_landed(void*, Rider* r) {
  if (!r->open.visual_open) return 0;
  int rc = rider_visual_teardown(r);
  if (rc == 0) r->open.visual_open = 0;
  return rc;
}
int scope_destroy_landed(void*, Rider* r, StepResult* out) { return rider_scope_destroy(rider_scope_of(r), out); }
int graphics_release_landed(void*, Rider* r, void* tracker, StepResult* out) {
  return rider_graphics_release(r, tracker, out);
}

// Filled by position, so the order must follow the members of RiderRosterOps exactly. Many
// neighbours share a signature, and two of those exchanged would still compile. The leading null
// is the context handed to each call as its first argument.
const RiderRosterOps UNBUILT = {
    nullptr,
    allocate_block,
    release_block,
    services_unbuilt,
    pair_unbuilt,
    gameplay_unbuilt,
    gameplay_unbuilt,
    holder_unbuilt,
    holder_unbuilt,
    holder_unbuilt,
    holder_unbuilt,
    system_rider_unbuilt,
    system_rider_unbuilt,
    rider_unbuilt,
    rider_unbuilt,
    rider_unbuilt,
    rider_unbuilt,
    scope_setup_landed,
    graphics_setup_landed,
    scope_bind_landed,
    visual_open_landed,
    controller_install_landed,
    input_stream_return_landed,
    port_release_landed,
    shutdown_landed,
    rider_step_unbuilt,
    visual_close_landed,
    rider_step_unbuilt,
    scope_destroy_landed,
    graphics_release_landed,
    gameplay_rider_unbuilt,
    rider_unbuilt,
    gameplay_rider_unbuilt,
    computer_inputs_unbuilt,
    computer_controller_install_landed,
    course_class_unbuilt,
    load_inputs_unbuilt,
    load_wait_unbuilt,
    bindings_unbuilt,
    request_state_unbuilt,
    speech_abort_unbuilt,
    holder_unbuilt,
    slot_holds_unbuilt,
    slot_stop_unbuilt,
    track_read_unbuilt,
    rider_unbuilt,
    call_pending_unbuilt,
    tracker_attach_unbuilt,
    start_entries_unbuilt,
    run_on_owner_landed,
};

const RiderRosterOps* g_ops = &UNBUILT;

}  // namespace

// Returns the base table whatever is installed, so a caller can copy it and replace single
// entries.
const RiderRosterOps* rider_roster_ops_unbuilt(void) { return &UNBUILT; }
const RiderRosterOps* rider_roster_ops(void) { return g_ops; }
// Keeps the pointer and makes no copy, so the table must outlive its installation. The previous
// table is returned so that the caller can put it back.
const RiderRosterOps* rider_roster_ops_install(const RiderRosterOps* ops) {
  const RiderRosterOps* old = g_ops;
  g_ops = ops ? ops : &UNBUILT;
  return old;
}
