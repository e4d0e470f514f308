// The product's camera view entries over one gameplay whose course slots hold a view: the
// game tick's view count and update, the shot switch words, the course reset and the
// script natives' shake.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/loop/course_phase_neighbours.h"
#include "game/loop/course_reset.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_sections.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "tests/support/camera_view_rig.h"
#include "tests/support/rider_builder.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "script/natives/script_world_natives.h"

namespace {

// Deleter for blocks taken from calloc, which plain delete must not receive. It runs no
// destructor, so whatever a test hangs on such a block needs its own owner.
struct Freed {
  void operator()(void* p) const { free(p); }
};

// The steps build on one another: first no view set, then a set, an open course, a view in slot 0
// and last a shot controller. Moving a step changes which refusal the later calls meet.
TEST(ProductViews, TheTickCountsAndUpdatesTheGameplaysViews) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayNeighbourOps* o = &product_state()->gameplay_ops;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  CameraViewSet set{};
  CameraShotController shot{};
  // Both start at 9, a value the set never holds, so the 1 and 2 read later must have been written
  // by the call.
  uint32_t count = 9, capacity = 9;
  EXPECT_EQ(22, o->view_count(o->context, g.get(), &count, &capacity)) << "no view set";
  g->view_set = &set;
  // The capacity comes from view_count and the count from active_count; unequal numbers show a
  // swap of the two.
  set.view_count = 2;
  set.active_count = 1;
  ASSERT_EQ(0, o->view_count(o->context, g.get(), &count, &capacity));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(2u, capacity);
  EXPECT_EQ(22, o->camera_view_update(o->context, g.get(), 0)) << "a closed course has no views";
  // The course slots are a gate of their own: the count above was answered while they were still
  // closed, but the update was refused.
  g->course_slots.open = 1;
  g->course_slots.views[0] = view.get();
  // Raised by hand so that the refused update can be seen to lower it: a failing call still
  // changes the view.
  view->ready = 1;
  EXPECT_EQ(22, o->camera_view_update(o->context, g.get(), 0)) << "the view is not opened";
  EXPECT_EQ(0u, view->ready);
  // A view without a shot controller answers 0, meaning no switch, rather than an error.
  EXPECT_EQ(0, o->shot_switching(o->context, g.get(), 0));
  view->shot_controller = &shot;
  shot.switching = 1;
  EXPECT_EQ(1, o->shot_switching(o->context, g.get(), 0));
  // switching stays 1 here, so the 0 that follows comes from the restoring word alone.
  shot.shot_switch.restoring = 1;
  EXPECT_EQ(0, o->shot_switching(o->context, g.get(), 0)) << "a restore is no switch";
  shot.switching = 0;
  // With switching back at 0 the stop finishes in its first call. The return value tells whether
  // the call was accepted, and r.done whether the work is over.
  StepResult r{};
  EXPECT_EQ(0, o->shot_stop(o->context, g.get(), 0, &r));
  EXPECT_EQ(1u, r.done);
  EXPECT_EQ(22, o->shot_stop(o->context, g.get(), 1, &r)) << "no second view";
  int32_t player = 0;
  EXPECT_EQ(22, o->view_player(o->context, g.get(), &player));
  const CourseResetOps* reset = &product_state()->course_reset;
  int32_t restored = 5;
  EXPECT_EQ(22, reset->camera_shot_reset(reset->context, g.get(), 0, 0, &restored)) << "the controller is not open";
}

// The native takes the view itself, so no gameplay or course slot is needed; the view has just its
// initialised word, its tuning and its race flow words filled in.
TEST(ProductViews, TheScriptShakeIsTheViewsOffer) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptWorldNativeOps* s = &product_state()->script_world;
  // Declared before the tuning and the race flow words, the view outlives both. That works because
  // free reads none of the pointers stored in it.
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  CameraTuning tuning{};
  camera_tuning_defaults(&tuning);
  uint32_t race_flow[2] = {0, 0};
  view->initialised = 1;
  view->core.tuning = &tuning;
  view->world.race_flow = race_flow;
  ASSERT_EQ(0, s->camera_shake(s->context, view.get(), 4, 2.0f, 0.0f));
  EXPECT_EQ(4, view->shake_kind);
  // The stored strength is the offered 2.0 times the scale of that kind in the tuning table.
  // Reading the expected scale from the same table keeps the check valid when the defaults change.
  EXPECT_EQ(tuning.shakes[4].strength_scale * 2.0f, view->shake_strength);
  EXPECT_EQ(22, s->camera_shake(s->context, view.get(), 5, 2.0f, 0.0f));
  // Cast to a signed 32-bit number this kind would be negative and pass a check of the upper bound
  // alone, then index before the table.
  EXPECT_EQ(22, s->camera_shake(s->context, view.get(), 0x80000000u, 2.0f, 0.0f)) << "no wrap to a negative kind";
  EXPECT_EQ(22, s->camera_shake(s->context, nullptr, 1, 2.0f, 0.0f));
}

// Three tables, for crashes, rider control and course tracking, reach the same view through
// different records. Their refusals differ: the rider entries answer 120 for a missing view and
// for a missing controller alike, while the tracking tells an index out of range (34) from a
// missing controller (22).
TEST(ProductViews, CrashesShakeTheLocalPlayersViewAndTheTrackingReachesItsShots) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<CameraView, Freed> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView)))};
  CameraTuning tuning{};
  camera_tuning_defaults(&tuning);
  uint32_t race_flow[2] = {0, 0};
  view->initialised = 1;
  view->core.tuning = &tuning;
  view->world.race_flow = race_flow;
  g->course_slots.open = 1;
  g->course_slots.views[0] = view.get();
  RiderControlContext ctx{};
  // The gameplay pointer is the one link the crash entry gets: from there it finds the view in the
  // course slots by index.
  ctx.gameplay = g.get();
  const RiderCrashOps* k = rider_crash_ops();
  ASSERT_EQ(0, k->view_shake(k->context, &ctx, 0, 1, 3.0f));
  EXPECT_EQ(1, view->shake_kind);
  EXPECT_EQ(1, view->shake_offered);
  EXPECT_EQ(120, k->view_shake(k->context, &ctx, 1, 1, 3.0f)) << "no second view";
  EXPECT_EQ(120, k->view_shake(k->context, &ctx, -1, 1, 3.0f));
  const RiderControlOps* rc = rider_control_ops();
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  RiderControl control{};
  control.rider = rider.get();
  rider->select.player_index = 1;
  EXPECT_EQ(120, rc->camera_shot_reset(rc->context, &control, &ctx)) << "player 1 has no view";
  rider->select.player_index = 0;
  EXPECT_EQ(120, rc->camera_shot_reset(rc->context, &control, &ctx)) << "the view has no controller";
  const CourseTrackingOps* t = course_tracking_ops();
  std::unique_ptr<RaceSession, Freed> session{static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)))};
  session->context = g.get();
  StepResult r{};
  EXPECT_EQ(34, t->camera_release(t->context, session.get(), 2, &r));
  EXPECT_EQ(22, t->camera_release(t->context, session.get(), 0, &r)) << "the view has no controller";
  CameraShotController shot{};
  view->shot_controller = &shot;
  // An error latched in the controller does not fail the release: the call returns 0, r.done
  // becomes 1 and the 7 travels in r.error. A caller that looks at the return value alone misses
  // it.
  shot.error = 7;
  ASSERT_EQ(0, t->camera_release(t->context, session.get(), 0, &r));
  EXPECT_EQ(1u, r.done);
  EXPECT_EQ(7, r.error) << "the latched error comes out";
  EXPECT_EQ(34, t->camera_finish(t->context, session.get(), 5, 0));
  EXPECT_EQ(22, t->camera_finish(t->context, session.get(), 0, 0)) << "the controller is not open";
}

// One view over the chase rig, its set and a gameplay whose course slots hold it, as the
// product's tables reach them.
struct GameplayViewRig : CameraViewRig {
  // These members are destroyed before the base, so the gameplay goes before the view and the race
  // it points to.
  CameraViewSet set{};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  // The install comes first because the neighbours pointer below is taken from the product's
  // state. A constructor cannot use the ASSERT macros, so a failed step here is reported but does
  // not stop the test.
  GameplayViewRig() {
    EXPECT_EQ(0, product_assembly_install());
    set.view_count = 1;
    set.active_count = 1;
    // The sky entry compares this owner with the context it is asked about and refuses the set
    // when they differ.
    set.owner = g.get();
    // The rig's own address is handed over as the player world. It is not a PlayerWorld, so
    // nothing may read that type's fields through it.
    EXPECT_EQ(0, open(reinterpret_cast<PlayerWorld*>(this), &set, 0));
    g->course_slots.open = 1;
    g->course_slots.views[0] = &view;
    g->view_set = &set;
    g->session_link = race.get();
    g->neighbours = &product_state()->gameplay;
  }
  // Gives the code of the mode on top of the stack, or -1 for an empty stack, which equals none of
  // the character codes compared here.
  int32_t shown() const { return shot.stack->head ? camera_mode_code(shot.stack->head->mode) : -1; }
};

// One controller is carried through the whole test, so each expected stack count depends on the
// steps before it.
TEST(ProductViews, TheResultsShotRunsOverTheInstalledEntries) {
  GameplayViewRig rig;
  ASSERT_EQ('=', rig.shown());
  rig.race->tick = 5;
  ASSERT_EQ(0, gameplay_results_camera_step(rig.g.get(), 0));
  // A step word back at 0 means the whole sequence ran within this one call; a non-zero word would
  // mean it stopped part way.
  EXPECT_EQ(0u, rig.g->results.camera_step);
  EXPECT_EQ(0, rig.g->results.first_error);
  EXPECT_EQ(0u, rig.shot.flags & CAMERA_SHOT_OVERRIDE) << "no override: the chosen shot ('L') stays chosen";
  // The code on top is '=' before and after the step, so the count going from 1 to 2 is what
  // proves the push.
  EXPECT_EQ(2, rig.shot.stack->count) << "pushed at weight 1 on top, no cut";
  EXPECT_EQ('=', rig.shown());
  EXPECT_EQ(nullptr, rig.shot.new_mode) << "the temporary slot is empty again";
  EXPECT_EQ(0, camera_shot_update(&rig.shot, 6, rig.race_flow)) << "the controller is free";

  // The override cuts the stack from two modes down to its own, so the 2 expected after the next
  // step shows a new push.
  ASSERT_EQ(0, camera_shot_override(&rig.shot, 'D', 0, 1.0f, 7));
  ASSERT_EQ(1, rig.shot.stack->count);
  ASSERT_EQ(0, gameplay_results_camera_step(rig.g.get(), 0));
  EXPECT_EQ(CAMERA_SHOT_OVERRIDE, rig.shot.flags & CAMERA_SHOT_OVERRIDE);
  EXPECT_EQ('D', rig.shot.override_code);
  EXPECT_EQ('D', rig.shown()) << "the override's code is the results shot";
  EXPECT_EQ(2, rig.shot.stack->count);

  const RaceFlowOps* f = &product_state()->race_flow;
  RaceFlowCameraView v{};
  rig.shot.switching = 1;
  EXPECT_EQ(16, gameplay_results_camera_step(rig.g.get(), 0)) << "a staged switch holds the camera";
  ASSERT_EQ(0, f->camera_view_read(f->context, rig.g.get(), 0, &v));
  EXPECT_EQ(1u, v.camera_busy);
  rig.shot.switching = 0;
  rig.shot.flags |= CAMERA_SHOT_HOLD;
  rig.shot.current_code = '=';
  // The skipped step also returns 0, so the unchanged count is needed to tell it from a step that
  // pushed.
  ASSERT_EQ(0, gameplay_results_camera_step(rig.g.get(), 0));
  EXPECT_EQ(2, rig.shot.stack->count) << "a held shot showing no automatic code is skipped";
  // From here the table's entries are called one by one, which leaves a created mode waiting in
  // the temporary slot, a state the complete step does not leave behind.
  void* mode = nullptr;
  ASSERT_EQ(0, f->camera_mode_create(f->context, rig.g.get(), 0, &mode));
  ASSERT_NE(nullptr, mode);
  ASSERT_EQ(0, f->camera_view_read(f->context, rig.g.get(), 0, &v));
  EXPECT_EQ(1u, v.temporary_busy);
  void* again = nullptr;
  EXPECT_EQ(16, f->camera_mode_create(f->context, rig.g.get(), 0, &again)) << "one temporary mode at a time";
  // A valid address that is not the slot's mode: push has to compare the pointer before using it,
  // since an int cannot be read as a mode.
  int other = 0;
  EXPECT_EQ(22, f->camera_mode_push(f->context, rig.g.get(), 0, &other, 8)) << "only the slot's mode is pushed";
  StepResult r{};
  ASSERT_EQ(0, f->camera_shot_release(f->context, rig.g.get(), 0, &r));
  EXPECT_EQ(1u, r.done);
  EXPECT_EQ(nullptr, rig.shot.new_mode) << "the release frees a half-done step's mode";
  EXPECT_EQ(0, f->camera_stack_restart(f->context, rig.g.get(), 0)) << "nothing unlinked";
  EXPECT_EQ(22, f->camera_mode_start(f->context, rig.g.get(), nullptr, 8));
  CameraModeOps counting{};
  // Stores the tick in the code, so the 9 found afterwards proves both that start was called and
  // which tick it got.
  counting.start = [](CameraMode* m, uint32_t tick) {
    m->code = static_cast<int32_t>(tick);
    return 0;
  };
  CameraMode started{&counting, 0};
  ASSERT_EQ(0, f->camera_mode_start(f->context, rig.g.get(), &started, 9));
  EXPECT_EQ(9, started.code) << "the mode starts at the tick";
  rig.g->course_slots.views[0] = nullptr;
  EXPECT_EQ(120, f->camera_view_read(f->context, rig.g.get(), 0, &v));
  EXPECT_EQ(120, f->camera_view_mark(f->context, rig.g.get(), 0, 0, 0));
  EXPECT_EQ(120, f->camera_shot_release(f->context, rig.g.get(), 0, &r));
}

// One bit for each listener cleared: listener 0 gives 1, listener 1 gives 2 and both together 3.
// It must be set to 0 before each layout call whose clears are checked.
int g_cleared = 0;
int count_clear(void*, uint32_t listener) {
  g_cleared |= 1 << listener;
  return 0;
}

TEST(ProductViews, TheLayoutSplitsTheSetOverItsFirstViewsRendererAndListeners) {
  GameplayViewRig rig;
  const GameplayNeighbourOps* o = &product_state()->gameplay_ops;
  CameraViewParams second{};
  // The set is made again over two parameter blocks, the rig view's own and a second one without a
  // view, so a split has somewhere to write its second half.
  ASSERT_EQ(0, camera_view_set_init(&rig.set, rig.renderer.get(), &rig.view.params, &second, 2));
  // Stands in for the listeners' world. A non-null address is enough because the replaced hook
  // ignores its first argument.
  int sound_world = 0;
  rig.view.world.sound_world = &sound_world;
  // The hook is shared by the whole process, so the saved one is put back below; otherwise later
  // tests would keep counting into g_cleared.
  const CameraListenerClear saved = camera_listener_clear;
  camera_listener_clear = count_clear;
  g_cleared = 0;
  // The second argument, 4, is the replay state. An ignored layout still returns 0, so the active
  // count has to be checked to see that nothing happened.
  EXPECT_EQ(0, o->camera_view_set_layout(o->context, rig.g.get(), 3, 4, 0));
  EXPECT_EQ(1, rig.set.active_count) << "ignored while the replay state is 1..9";
  ASSERT_EQ(0, o->camera_view_set_layout(o->context, rig.g.get(), 3, 0, 0));
  EXPECT_EQ(2, rig.set.active_count);
  // Half of the 640 that view 0 spans when it is alone, as checked further down: the second view
  // starts where the first one ends.
  EXPECT_EQ(320.0f, rig.set.viewport[1][0]);
  EXPECT_EQ(20000.0f, second.far_limit);
  EXPECT_EQ(3, g_cleared);
  const CoursePhaseNeighbours* n = &product_state()->course_phase;
  uint32_t views = 0;
  ASSERT_EQ(0, n->view_count(n->context, rig.g.get(), &views));
  EXPECT_EQ(2u, views);
  g_cleared = 0;
  ASSERT_EQ(0, o->camera_view_set_layout(o->context, rig.g.get(), 0, 0, 1));
  EXPECT_EQ(1, rig.set.active_count);
  // The last argument was 1, so the mask is 1 << 1 = 2 and listener 0 was left alone.
  EXPECT_EQ(2, g_cleared) << "back to one view: the listener of the view index";
  EXPECT_EQ(640.0f, rig.set.viewport[0][2]);
  rig.view.world.sound_world = nullptr;
  EXPECT_EQ(22, o->camera_view_set_layout(o->context, rig.g.get(), 4, 0, 0)) << "no listeners to clear";
  camera_listener_clear = saved;
  EXPECT_EQ(22, o->camera_view_set_layout(o->context, rig.g.get(), 4, 0, -1));
  // The three shake fields are made non-zero first, so that the zeros below can only come from the
  // clear.
  rig.view.shake_kind = 2;
  rig.view.shake_strength = 3.0f;
  rig.view.shake_offered = 1;
  ASSERT_EQ(0, n->view_shake_clear(n->context, rig.g.get(), 0));
  EXPECT_EQ(0, rig.view.shake_kind);
  EXPECT_EQ(0.0f, rig.view.shake_strength);
  EXPECT_EQ(0, rig.view.shake_offered);
  EXPECT_EQ(120, n->view_shake_clear(n->context, rig.g.get(), 1));
  rig.g->view_set = nullptr;
  EXPECT_EQ(22, o->camera_view_set_layout(o->context, rig.g.get(), 3, 0, 0));
  EXPECT_EQ(22, n->view_count(n->context, rig.g.get(), &views));
}

TEST(ProductViews, TheSkyDrawsFromTheViewBeingDrawnAndThePolicyCountsTheViews) {
  GameplayViewRig rig;
  const CourseSkyDrawOps* sky = course_sky_draw_ops();
  RenderSettings settings{};
  // Each element holds its own index, so rows[11] shows where it was copied from: 11 for a
  // straight copy, while a transposed one would give 14.
  for (int i = 0; i < 16; i++) settings.base_matrix[i] = (float)i;
  for (int i = 0; i < 4; i++) rig.view.params.eye[i] = 10.0f + (float)i;
  float rows[12] = {}, position[4] = {};
  ASSERT_EQ(0, sky->view_frame(sky->context, rig.g.get(), &rig.view, &settings, rows, position));
  EXPECT_EQ(11.0f, rows[11]);
  EXPECT_EQ(12.0f, position[2]);
  // The view argument stays the same, so this refusal shows that the index in the set, not the
  // pointer passed in, selects the slot.
  rig.set.drawing = 1;
  EXPECT_EQ(120, sky->view_frame(sky->context, rig.g.get(), &rig.view, &settings, rows, position)) << "no view 1";
  rig.set.drawing = 0;
  rig.set.owner = nullptr;
  EXPECT_EQ(120, sky->view_frame(sky->context, rig.g.get(), &rig.view, &settings, rows, position))
      << "a set of another context";

  std::unique_ptr<GameplayModule> m{new GameplayModule()};
  const GameplayModuleNeighbours* n = &product_state()->gameplay_module;
  GameplayDrawSetting d{};
  // Set beforehand to show that even the refused call writes the record and lowers the word.
  d.setting_known = 1;
  EXPECT_EQ(120, n->draw_setting(n->context, m.get(), &d));
  EXPECT_EQ(0u, d.setting_known);
  // The set's owner is still null from above, yet the call succeeds: unlike the sky entry, this
  // one does not ask whose set it is.
  m->context.view_set = &rig.set;
  rig.set.active_count = 2;
  ASSERT_EQ(0, n->draw_setting(n->context, m.get(), &d));
  EXPECT_EQ(2u, d.views);
  EXPECT_EQ(0u, d.setting_known) << "the skin keeps no setting: unknown, the loop draws every frame";
}

TEST(ProductViews, TheLensSnowWantsTheRunningGameplaysView) {
  GameplayViewRig rig;
  const SnowfallNeighbours* s = &product_state()->snowfall;
  // Here 0 is the answer no, not success; the setter reports the same situation as 120. The rig's
  // gameplay is open but belongs to no registered game module.
  EXPECT_EQ(0, s->lens_snow_exists(s->context, 0)) << "no running game module";
  EXPECT_EQ(120, s->lens_snow_set(s->context, 0, 1.0f));
}

TEST(ProductViews, TheStopWhitesTheScreenAndTheResetAndRespawnStepIt) {
  GameplayViewRig rig;
  std::unique_ptr<ScreenFadeProcess, Freed> fade{
      static_cast<ScreenFadeProcess*>(calloc(1, sizeof(ScreenFadeProcess)))};
  // The fade draws through this pool and takes two slots from it, so the free count shows whether
  // overlays are given back.
  OverlaySlots overlays{};
  overlay_slots_init(&overlays, nullptr);
  fade->overlays = &overlays;
  RiderControlContext ctx{};
  ctx.gameplay = rig.g.get();
  RiderControl control{};
  control.rider = rig.rider.get();
  const RiderControlOps* o = rider_control_ops();
  EXPECT_EQ(120, o->stop_fade(o->context, &control, &ctx)) << "the view has no fade";
  rig.view.screen_fade = fade.get();
  ASSERT_EQ(0, o->stop_fade(o->context, &control, &ctx));
  EXPECT_EQ(1u, fade->started_kind);
  EXPECT_EQ(1, fade->active);
  // The timing is 0.5 in, no hold and 0.5 out, so the screen turns back as soon as it has reached
  // full white.
  EXPECT_EQ(0.5f, fade->in);
  EXPECT_EQ(0.0f, fade->hold);
  EXPECT_EQ(0.5f, fade->out);
  EXPECT_EQ(1.0f, fade->overlay_a->parameters[0]);
  EXPECT_EQ(2u, OVERLAY_SLOT_COUNT - overlay_slots_free(&overlays));
  // Were the first fade's overlays kept, four slots would be in use after this call instead of
  // two.
  ASSERT_EQ(0, o->stop_fade(o->context, &control, &ctx)) << "an armed fade rests before the next";
  EXPECT_EQ(2u, OVERLAY_SLOT_COUNT - overlay_slots_free(&overlays)) << "the first fade's overlays went back";
  ASSERT_EQ(0, o->camera_fade_step(o->context, &control, &ctx));
  EXPECT_EQ(0u, fade->started_kind) << "the reset brings a kind-1 fade to rest";
  EXPECT_EQ(OVERLAY_SLOT_COUNT, overlay_slots_free(&overlays));
  // Written by hand without taking overlays, to check that the reset looks at the kind. Both words
  // are cleared again below, so that the next start meets a fade at rest.
  fade->started_kind = 2;
  fade->active = 1;
  ASSERT_EQ(0, o->camera_fade_step(o->context, &control, &ctx));
  EXPECT_EQ(1, fade->active) << "a fade of another kind runs on";
  fade->started_kind = 0;
  fade->active = 0;
  static const float kGrey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  // The bound i + 1 leaves exactly one slot free, one short of what a fade needs.
  for (uint32_t i = 0; i + 1 < OVERLAY_SLOT_COUNT; i++) ASSERT_NE(nullptr, screen_fade_overlay_add(&overlays, kGrey));
  EXPECT_EQ(22, o->stop_fade(o->context, &control, &ctx)) << "one slot free is not enough";
  EXPECT_EQ(1u, overlay_slots_free(&overlays)) << "the refused start gives its slot back";
  const SubmodeBlockOps* b = submode_block_ops();
  // The fade is marked active with kind 0 and no overlays of its own; one update is enough to drop
  // the mark.
  fade->active = 1;
  ASSERT_EQ(0, b->screen_fade_update(b->context, &control, &ctx));
  EXPECT_EQ(0, fade->active);
  rig.rider->select.player_index = 1;
  EXPECT_EQ(120, b->screen_fade_update(b->context, &control, &ctx)) << "player 1 has no view";
  EXPECT_EQ(120, o->camera_fade_step(o->context, &control, &ctx));
  // A negative index means the rider has no local player, so the step succeeds with nothing done.
  // Index 1 names a player whose view is missing, and that is the error.
  rig.rider->select.player_index = -1;
  EXPECT_EQ(0, o->camera_fade_step(o->context, &control, &ctx)) << "no local player: nothing to step";
  // Index 1 answered 120 while the set was there and answers 0 without it, so the set is looked at
  // before the player's slot.
  rig.g->view_set = nullptr;
  rig.rider->select.player_index = 1;
  EXPECT_EQ(0, o->camera_fade_step(o->context, &control, &ctx)) << "no views: nothing to step";
}

}  // namespace
