// The director's entries of the product: the course reset's and the rider restart's camera
// reset, over a gameplay whose course slots hold a view on its fixed source; the script rows'
// view-script bind over an opened view, the rows' camera records and the natives' views.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/course_reset.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_source.h"
#include "scene/camera/camera_view_script.h"
#include "script/host/script_handlers.h"
#include "script/host/script_master.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance.h"
#include "tests/support/camera_open_rig.h"
#include "tests/support/chase_rig.h"

namespace {

// The views, the session and the script host come from calloc, so their unique_ptr must end in
// free and not in delete.
struct Freed {
  void operator()(void* p) const { free(p); }
};

// The mode calls below carry no state of their own. The reset leaves its traces in these globals,
// which show how often it was reached and with which rider and tick.
int g_resets;
uint32_t g_reset_rider, g_reset_tick;
int count_start(CameraMode*, uint32_t) { return 0; }
int count_reset(CameraMode*, uint32_t rider, uint32_t tick) {
  g_resets++;
  g_reset_rider = rider;
  g_reset_tick = tick;
  return 0;
}
int count_release(CameraMode*) { return 0; }
int count_evaluate(CameraMode*, const CameraWorldFrame*, CameraSample*) { return 0; }
int count_update(CameraMode*, uint32_t, uint32_t) { return 0; }
float g_lens[3];
float* count_lens(CameraMode*) { return g_lens; }
float* count_target(CameraMode*) { return nullptr; }
// Filled by position, so the order must follow the members of CameraModeOps.
const CameraModeOps k_ops = {count_start, count_reset, count_release, count_evaluate,
                             count_update, count_lens, count_target};

// Both resets are sent through the product's tables and must end in count_reset of the one mode on
// the view's stack.
TEST(ProductViewSources, TheResetsReachTheViewsActiveSource) {
  ASSERT_EQ(product_assembly_install(), 0);
  ChaseRig rig;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  std::unique_ptr<RaceSession, Freed> session{static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)))};
  ASSERT_EQ(0, camera_core_init(&view->core, rig.rider.get(), &rig.tuning, &rig.frame, rig.frame.constant_three,
                                rig.frame.constant_half));
  CameraModeStack stack{};
  CameraMode mode{&k_ops, 'a'};
  CameraMode* slot = &mode;
  // The push takes the address of a mode pointer, hence the separate slot variable.
  ASSERT_EQ(0, camera_mode_stack_push(&stack, &slot, 1.0f, 0, 0));
  // Kept outside the view and started at 1, so that the reset clearing it can be seen.
  uint32_t history_valid = 1;
  view->initialised = 1;
  view->stack = &stack;
  // Kind 1 makes the view's mode stack its active source, so the reset goes to that stack and not
  // to a view script.
  view->source_kind = 1;
  view->world.history_valid = &history_valid;
  g->course_slots.open = 1;
  g->course_slots.views[0] = view.get();

  const CourseResetOps* reset = &product_state()->course_reset;
  // View 0 with tick 12: the tick arrives unchanged in the mode and the view's history is marked
  // invalid.
  ASSERT_EQ(0, reset->camera_view_reset(reset->context, g.get(), 0, 12));
  EXPECT_EQ(1, g_resets);
  EXPECT_EQ(12u, g_reset_tick);
  EXPECT_EQ(0u, history_valid);
  EXPECT_EQ(22, reset->camera_view_reset(reset->context, g.get(), 1, 12)) << "no second view";

  const RiderControlOps* rc = rider_control_ops();
  RiderControl control{};
  // The restart gets no view index; it takes the view of the control's rider, by the rider's
  // player index.
  control.rider = rig.rider.get();
  RiderControlContext ctx{};
  ctx.gameplay = g.get();
  // The session supplies the tick, so without one the restart is refused before the mode is
  // reached.
  EXPECT_EQ(22, rc->camera_restart(rc->context, &control, &ctx)) << "no session";
  ctx.session = session.get();
  session->tick = 33;
  ASSERT_EQ(0, rc->camera_restart(rc->context, &control, &ctx));
  EXPECT_EQ(2, g_resets);
  EXPECT_EQ(33u, g_reset_tick) << "the session's tick";
  // Kind 3 selects the view script, and this view was given none, so the mode stack is left alone
  // even though it is still there.
  view->source_kind = 3;
  EXPECT_EQ(120, rc->camera_restart(rc->context, &control, &ctx)) << "no view-script source";
  rig.rider->select.player_index = 1;
  EXPECT_EQ(120, rc->camera_restart(rc->context, &control, &ctx)) << "player 1 has no view";
  rig.rider->select.player_index = 0;
  // The stack lets go of the mode while the mode and its rig are still alive; the core is released
  // after it.
  camera_mode_stack_clear(&stack);
  camera_core_release(&view->core);
}

}  // namespace

namespace {

// A request of a row's algorithm member: an element whose payload is the parameter block,
// and ten event parts (no players: each argument is 0, of type 1).
struct MemberRequest {
  uint8_t payload[40] = {};
  ScriptMasterElement element{};
  ScriptTrackPart parts[10] = {};
  ScriptTrackOwner owner{};
  ScriptTrackSet set{};
  // Wires the set to this object's own members, so a request must not be copied or moved: the copy
  // would still point into the first one.
  MemberRequest() {
    element.payload = payload;
    element.payload_size = sizeof payload;
    for (ScriptTrackPart& p : parts) p.kind = SCRIPT_PART_EVENT1;
    set.active = &element;
    set.owner = &owner;
    set.parts = parts;
    set.part_count = 10;
    set.loaded = 1;
  }
};

// Walks one row member through bind, busy hold and hand-back, then reads the same view through the
// record and native entries.
TEST(ProductViewSources, AScriptRowBindsItsAlgorithmToAViewScriptAndHandsTheCameraBack) {
  ASSERT_EQ(product_assembly_install(), 0);
  OpenRig rig;
  struct Closer {
    CameraView* view;
    // Set up before the view is opened, so it also covers a failed assertion. The script is null
    // if the open failed; otherwise it is unbound before the view closes.
    ~Closer() {
      CameraScriptSource* s = static_cast<CameraScriptSource*>(view->script);
      if (s) camera_view_script_bind(static_cast<CameraViewScript*>(s->scripts[0]), nullptr);
      camera_view_close(view);
    }
  } closer{&rig.view};
  ASSERT_EQ(0, rig.open());
  rig.g->course_slots.open = 1;
  rig.g->course_slots.views[0] = &rig.view;
  std::unique_ptr<ScriptHandlerSet> handlers{new ScriptHandlerSet()};
  script_handler_set_init(handlers.get());
  // The bind works from the member alone: its request gives the parameters, and its value picks
  // the algorithm, here 4, which becomes the mode with code 'W'.
  ScriptAlgorithmMember* member = &handlers->rows[0].algorithms[2];
  MemberRequest request;
  member->member.request = &request.set;
  member->accepted_type = 1;
  member->value = 4;
  CameraViewScript* vs = static_cast<CameraViewScript*>(static_cast<CameraScriptSource*>(rig.view.script)->scripts[0]);

  const ScriptHandlerNeighbours* n = script_handler_neighbours();
  // The entry is handed the address of the script field inside the view script, and from it must
  // reach the view script and its view.
  ASSERT_EQ(0, n->camera_view_script_bind(n->context, &vs->script, member));
  EXPECT_EQ(3, rig.view.source_kind);
  ASSERT_NE(nullptr, vs->mode);
  EXPECT_EQ('W', camera_mode_code(vs->mode));
  EXPECT_EQ(4, vs->algorithm_value);
  // The flag belongs to the request's owner and is read at each update: 16 while it is set, 0 as
  // soon as it is cleared, with no new bind.
  request.owner.busy = 1;
  EXPECT_EQ(16, camera_mode_stack_update_scripted(&static_cast<CameraScriptSource*>(rig.view.script)->stack, 0))
      << "the playing item's busy flag holds the camera";
  request.owner.busy = 0;
  EXPECT_EQ(0, camera_mode_stack_update_scripted(&static_cast<CameraScriptSource*>(rig.view.script)->stack, 0));
  // A null member means unbind: the view goes from kind 3 back to kind 2, the kind a newly opened
  // view has.
  ASSERT_EQ(0, n->camera_view_script_bind(n->context, &vs->script, nullptr));
  EXPECT_EQ(2, rig.view.source_kind);
  EXPECT_EQ(22, n->camera_view_script_bind(n->context, nullptr, member));
  // A member without an algorithm has nothing to bind and is refused, unlike the null member,
  // which asks for the hand-back.
  member->value = SCRIPT_ALGORITHM_NONE;
  EXPECT_EQ(120, n->camera_view_script_bind(n->context, &vs->script, member)) << "an idle member";

  float eye[4] = {};
  int32_t active = 0;
  ASSERT_EQ(0, n->camera_record_get(n->context, rig.g.get(), 0, eye, &active));
  EXPECT_EQ(1, active);
  EXPECT_EQ(0, memcmp(eye, rig.view.params.eye, sizeof eye));
  EXPECT_EQ(120, n->camera_record_get(n->context, rig.g.get(), 1, eye, &active)) << "no second view";

  // The native gets only a script instance, and finds the views by way of its owner, the game
  // module and the module's gameplay.
  rig.module->gameplay_context = rig.g.get();
  ScriptOwnerBinding owner_master{};
  ScriptInstance instance{};
  owner_master.game_module = rig.module.get();
  instance.owner = &owner_master;
  // Room for two views; the unused second entry has to stay null.
  void* views[2] = {};
  float positions[2][4] = {};
  const ScriptWorldNativeOps* w = script_world_natives();
  ASSERT_EQ(0, w->camera_views(w->context, &instance, views, positions));
  EXPECT_EQ(&rig.view, views[0]);
  EXPECT_EQ(nullptr, views[1]);
  // Takes the view out of the course slots before the closer closes it.
  rig.g->course_slots.views[0] = nullptr;
}

}  // namespace

#include "game/world/gameplay_draw.h"
#include "game/world/gameplay_views.h"
#include "script/host/script_host.h"

namespace {

TEST(ProductViewSources, TheViewSetsTablesOpenCloseAndListenThroughTheViews) {
  ASSERT_EQ(product_assembly_install(), 0);
  OpenRig rig;
  // Starts from a full table of unbuilt entries, so those that the product does not fill are still
  // callable.
  GameplayViewOps views = *gameplay_view_ops_unbuilt();
  product_gameplay_view_ops_fill(&views);
  views.context = rig.g.get();
  void* view = nullptr;
  void* record = nullptr;
  EXPECT_EQ(120, views.view_open(views.context, nullptr, 0, 30000.0f, &view, &record)) << "no script host";
  // Zeroed and otherwise unused: the open only needs the module to have a script host.
  std::unique_ptr<ScriptHost, Freed> host{static_cast<ScriptHost*>(calloc(1, sizeof(ScriptHost)))};
  rig.module->script_host = host.get();
  rig.module->input_maps = &rig.input_set;
  // Index 1 asks for a second rider, which the rig does not have; the failed open leaves the view
  // pointer null.
  EXPECT_EQ(22, views.view_open(views.context, nullptr, 1, 30000.0f, &view, &record)) << "no second rider";
  EXPECT_EQ(nullptr, view);
  ASSERT_EQ(0, views.view_open(views.context, nullptr, 0, 30000.0f, &view, &record));
  struct Closer {
    GameplayViewOps* ops;
    void* view;
    ~Closer() {
      // The memory is freed only if the close succeeded, as a view that would not close may still
      // be in use.
      if (view && ops->view_close(ops->context, view, 0) == 0) ops->view_free(ops->context, view);
    }
  } closer{&views, view};
  CameraView* v = static_cast<CameraView*>(view);
  EXPECT_EQ(2, v->source_kind);
  // The record is not a separate object but the params inside the view, so it is gone once the
  // view is freed.
  EXPECT_EQ(&v->params, record);

  GameplayDrawOps draw{};
  product_gameplay_draw_listeners_fill(&draw);
  draw.context = rig.g.get();
  // The listener check goes from the gameplay to the view set it owns and looks at the active
  // views, here the one just opened.
  rig.set.owner = rig.g.get();
  rig.set.view_count = 1;
  rig.set.active_count = 1;
  v->listener_in_range = 1;
  uint32_t in_range = 0;
  ASSERT_EQ(0, draw.listeners_in_range(draw.context, &in_range));
  EXPECT_EQ(1u, in_range);
  v->listener_in_range = 0;
  ASSERT_EQ(0, draw.listeners_in_range(draw.context, &in_range));
  EXPECT_EQ(0u, in_range);
  EXPECT_EQ(22, draw.listeners_in_range(nullptr, &in_range)) << "no view set";
  // The set stops counting the view before it is closed and freed below.
  rig.set.active_count = 0;

  ASSERT_EQ(0, views.view_close(views.context, view, 0));
  views.view_free(views.context, view);
  // The closer has its own copy of the pointer, so that copy is cleared; otherwise its destructor
  // would close the freed view again.
  closer.view = nullptr;
  // The host is destroyed before the rig, so the module must not keep pointing at it.
  rig.module->script_host = nullptr;
}

}  // namespace
