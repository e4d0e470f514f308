// The views, the view set, the shot controller, the shakes and the line-of-sight step over the
// chase rig's scripted rider, a synthetic far-limit region and a plane for the ground.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/param_blend.h"
#include "scene/camera/camera_view.h"
#include "tests/support/camera_view_rig.h"
#include "tests/support/chase_rig.h"
#include "tests/support/draw_rig.h"
#include "tests/support/scene_lens.h"
#include "tests/support/world_files.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};
template <class T>
std::unique_ptr<T, Freed> zeroed() {
  return std::unique_ptr<T, Freed>((T*)calloc(1, sizeof(T)));
}

uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// ---- a mode kind the tests steer: its lens, its pose and how its start answers -------------------

struct FakeMode {
  CameraMode head;
  float lens[3];
  float eye[4];
  float target[4];
  float orientation[4];
  int starts;
  int start_answers[4];  // by call, 0 beyond
};

int fake_start(CameraMode* m, uint32_t) {
  FakeMode* f = reinterpret_cast<FakeMode*>(m);
  const int n = f->starts++;
  return n < 4 ? f->start_answers[n] : 0;
}
int fake_reset(CameraMode*, uint32_t, uint32_t) { return 0; }
int fake_release(CameraMode*) { return 0; }
int fake_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  FakeMode* f = reinterpret_cast<FakeMode*>(m);
  memcpy(out->eye, f->eye, sizeof f->eye);
  memcpy(out->target, f->target, sizeof f->target);
  memcpy(out->orientation, f->orientation, sizeof f->orientation);
  memcpy(&out->fov, f->lens, sizeof f->lens);
  out->blended = 0;
  return 0;
}
int fake_update(CameraMode*, uint32_t, uint32_t) { return 0; }
float* fake_lens(CameraMode* m) { return reinterpret_cast<FakeMode*>(m)->lens; }
float* fake_target(CameraMode* m) { return reinterpret_cast<FakeMode*>(m)->target; }
const CameraModeOps k_fake_ops = {fake_start, fake_reset, fake_release, fake_evaluate, fake_update, fake_lens,
                                  fake_target};

FakeMode* fake_new(int32_t code) {
  FakeMode* f = static_cast<FakeMode*>(calloc(1, sizeof(FakeMode)));
  f->head.ops = &k_fake_ops;
  f->head.code = code;
  f->lens[0] = 0.8f;
  f->lens[1] = 10.0f;
  f->lens[2] = 10000.0f;
  f->orientation[3] = 1.0f;
  f->eye[3] = f->target[3] = 1.0f;
  f->target[0] = 100.0f;
  return f;
}

// The special shots the tests make: a fake mode whose start answers come from here.
int g_special_starts[4];
FakeMode* g_special_made;
int special_ok(const void*, int32_t) { return 0; }
int special_make(CameraShotController*, int32_t code, CameraMode** slot) {
  FakeMode* f = fake_new(code);
  memcpy(f->start_answers, g_special_starts, sizeof f->start_answers);
  g_special_made = f;
  *slot = &f->head;
  return 0;
}
struct SpecialHooks {
  SpecialHooks(int second_start) {
    memset(g_special_starts, 0, sizeof g_special_starts);
    g_special_starts[1] = second_start;
    camera_special_shot_check = special_ok;
    camera_special_mode_create = special_make;
  }
  ~SpecialHooks() {
    camera_special_shot_check = saved_check;
    camera_special_mode_create = saved_create;
  }
  CameraSpecialCheck saved_check = camera_special_shot_check;
  CameraSpecialCreate saved_create = camera_special_mode_create;
};

// ---- the ground: a plane at height g_ground_z, or nothing -----------------------------------------

float g_ground_z;
int g_ground_on;
int g_probe_calls;
MotionSegment g_last_segment;
int g_probe_answer;
int g_wall_call;  // this call (from 1) meets a wall half-way, normal +X
int plane_probe(PlayerWorld*, MotionSegment* s, CollisionHit* out, float* t, void*) {
  g_probe_calls++;
  g_last_segment = *s;
  if (g_probe_answer) return g_probe_answer;
  *t = -1.0f;
  if (g_probe_calls == g_wall_call) {
    *t = 0.5f;
    out->normal[0] = 1.0f;
    out->normal[1] = out->normal[2] = 0.0f;
    return 0;
  }
  if (!g_ground_on || s->delta[2] == 0.0f) return 0;
  const float f = (g_ground_z - s->start[2]) / s->delta[2];
  if (f <= 0.0f || f > 1.0f) return 0;
  *t = f;
  out->normal[0] = out->normal[1] = 0.0f;
  out->normal[2] = 1.0f;
  return 0;
}

int owner_yes(void*) { return 1; }
uint32_t g_snow_cleared = 99;
int snow_clear(void*, uint32_t view) {
  g_snow_cleared = view;
  return 0;
}

std::vector<RegionSectionSpec> far_region(float far_value) {
  std::vector<RegionSectionSpec> v(13);
  for (auto& x : v) x.present = false;
  std::vector<float> p(19, 0.0f);
  p[0] = far_value;
  v[4] = region_section_single({4, true, region_param_payload(1000, p, 0, false)}, -100000, -100000, 200000);
  return v;
}

// The chase rig with a race session, a renderer of 640 x 480, one view with its shot
// controller, a far-limit region of 25,000 and the plane probe.
struct ViewRig : ChaseRig {
  SceneLensGuard lens;
  std::unique_ptr<RaceSession, Freed> race = zeroed<RaceSession>();
  std::unique_ptr<GameRenderer, Freed> renderer = zeroed<GameRenderer>();
  std::unique_ptr<CameraView, Freed> view_memory = zeroed<CameraView>();
  CameraView& view = *view_memory;
  CameraViewSet set{};
  CameraShotController shot{};
  CameraModeStack own_stack{};
  uint32_t target_size[2] = {640, 480};
  uint32_t race_flow[2] = {0, 0};
  uint32_t rec_a = 0, rec_b = 0, rec_on = 0, finished = 0;
  int32_t history = 5;
  uint32_t history_valid = 1;
  RegionTable regions;
  ParamBlendSet far_set{};
  CourseViewParamSets course{};
  GameRandom random{};

  ViewRig() {
    rider->links.race_session = race.get();
    race->human_count = 1;
    renderer->draw.renderer = renderer.get();
    renderer->target = target_size;
    frame.renderer = renderer.get();
    g_ground_on = 0;
    g_ground_z = 0.0f;
    g_probe_calls = 0;
    g_probe_answer = 0;
    g_wall_call = 0;
    random_seed(&random, 11);
    region_table_init(&regions, nullptr);
    region_table_resize(&regions, 1);
    load_far(25000.0f);
    param_blend_set_open(&far_set, &regions, 4);
    course.sets[0][0] = &far_set;
    course.loaded = 1;
  }
  ~ViewRig() {
    CameraShotResult r{};
    camera_shot_release(&shot, &r);
    camera_shot_close(&shot);
    camera_mode_stack_clear(&own_stack);
    camera_core_release(&view.core);
    param_blend_set_close(&far_set);
    region_table_destroy(&regions);
  }
  void load_far(float value) {
    const RegionFileLayout f = region_file_write(far_region(value));
    region_table_load(&regions, 0, f.bytes.data(), f.bytes.size());
    far_set.travelled = REGION_UNSET;
  }
  int open(int32_t source_kind = 2) {
    // The view's own core, as the opener builds it.
    if (int rc = camera_core_init(&view.core, rider.get(), &tuning, &frame, frame.constant_three,
                                  frame.constant_half))
      return rc;
    if (int rc = chase_camera_reset(&view.core, 0, view.core.profile->reset_height)) return rc;
    view.index = 0;
    view.set = &set;
    view.stack = &own_stack;
    view.shot_controller = &shot;
    view.source_kind = source_kind;
    view.los_first = 1;
    view.last_hit_normal[2] = 1.0f;
    view.world.race_flow = race_flow;
    view.world.session = race.get();
    view.world.collision = reinterpret_cast<PlayerWorld*>(this);
    view.world.course = &course;
    view.world.random = &random;
    view.world.recording[0] = &rec_a;
    view.world.recording[1] = &rec_b;
    view.world.recording[2] = &rec_on;
    view.world.finished_views = &finished;
    view.world.history_count = &history;
    view.world.history_valid = &history_valid;
    view.world.segment_probe = plane_probe;
    view.world.snowfall_clear = snow_clear;
    view.world.on_owner_thread = owner_yes;
    view.params.plane_floor = 30.0f;
    view.params.far_limit = 30000.0f;
    view.params.fov_limit = 1.2f;
    view.initialised = 1;
    if (int rc = camera_view_set_init(&set, renderer.get(), &view.params, nullptr, 1)) return rc;
    set.views[0] = &view;
    set.shot_controllers[0] = &shot;
    return camera_shot_init(&shot, &view.core, &view, this, 0);
  }
  int32_t shown() const { return shot.stack->head ? camera_mode_code(shot.stack->head->mode) : -1; }
  int push_own(FakeMode* f) {
    CameraMode* m = &f->head;
    return camera_mode_stack_push(&own_stack, &m, 1.0f, 1, 0);
  }
  int tick(int n = 1) {
    for (int i = 0; i < n; i++) {
      for (int k = 0; k < 3; k++) bone()[k] += body->velocity[k] / 60.0f;
      if (int rc = camera_shot_update(&shot, race->tick, race_flow)) return rc;
    }
    return 0;
  }
};

// ---- the shot controller ------------------------------------------------------------------------

TEST(CameraShot, InitSelectCutsAndRefusals) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  EXPECT_EQ(61, rig.shot.chosen_shot);
  EXPECT_EQ(61, rig.shot.override_code);
  EXPECT_EQ(61, rig.shot.current_code);
  EXPECT_EQ(22, camera_shot_init(&rig.shot, &rig.view.core, &rig.view, nullptr, 0)) << "already has a stack";
  CameraShotController other{};
  EXPECT_EQ(22, camera_shot_init(&other, &rig.view.core, &rig.view, nullptr, 2));
  EXPECT_EQ(129, camera_shot_select(&rig.shot, 63, 0));
  EXPECT_EQ(129, camera_shot_select(&rig.shot, 59, 0));
  ASSERT_EQ(0, camera_shot_select(&rig.shot, '<', 0));
  EXPECT_EQ('<', rig.shown());
  EXPECT_EQ('<', rig.tuning.default_shot[0]) << "the choice is kept for the next view";
  EXPECT_EQ(1, rig.shot.stack->count);
  ASSERT_EQ(0, camera_shot_apply(&rig.shot, '>', 0.25f, 1));
  EXPECT_EQ(2, rig.shot.stack->count) << "a rate below 1 blends";
  ASSERT_EQ(0, camera_shot_apply(&rig.shot, 'D', 1.0f, 2));
  EXPECT_EQ(1, rig.shot.stack->count) << "exactly 1.0 clears the stack first: a cut";
  EXPECT_EQ('D', rig.shot.current_mode_code);
  rig.view.core.rider->select.player_index = 2;
  EXPECT_EQ(34, camera_shot_select(&rig.shot, '=', 3));
  rig.view.core.rider->select.player_index = 0;
  EXPECT_EQ(0, rig.shot.error) << "argument refusals latch nothing";
  EXPECT_EQ(129, camera_shot_apply(&rig.shot, 'Z', 0.5f, 3));
  EXPECT_EQ(129, rig.shot.error) << "a failed apply latches";
  EXPECT_EQ(129, camera_shot_select(&rig.shot, '=', 4));
  EXPECT_EQ(129, camera_shot_update(&rig.shot, 4, rig.race_flow));
}

TEST(CameraShot, OverridesAndTheChosenShot) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  ASSERT_EQ(0, camera_shot_select(&rig.shot, '=', 0));
  ASSERT_EQ(0, camera_shot_override(&rig.shot, 9, 7, 1.0f, 1));
  EXPECT_EQ(9, rig.shown());
  EXPECT_EQ(CAMERA_SHOT_OVERRIDE, rig.shot.flags);
  EXPECT_EQ(7, rig.shot.override_value);
  ASSERT_EQ(0, camera_shot_select(&rig.shot, '>', 2));
  EXPECT_EQ('>', rig.shot.chosen_shot);
  EXPECT_EQ(9, rig.shown()) << "an active override only records the choice";
  EXPECT_EQ(0, camera_shot_cut_d(&rig.shot, 3));
  EXPECT_EQ(9, rig.shown()) << "no cut while an override is active";
  ASSERT_EQ(0, camera_shot_override(&rig.shot, 'L', 0, 1.0f, 4));
  EXPECT_EQ('>', rig.shown()) << "'L' ends the override with the chosen shot";
  EXPECT_EQ(0u, rig.shot.flags);
  // Under the hold bit with a fixed current code nothing changes on screen.
  rig.shot.flags = CAMERA_SHOT_HOLD;
  rig.shot.current_code = '>';
  ASSERT_EQ(0, camera_shot_override(&rig.shot, 13, 0, 0.5f, 5));
  EXPECT_EQ('>', rig.shown());
  EXPECT_EQ(13, rig.shot.override_code);
  EXPECT_EQ(1, rig.shot.stack->count);
  // The staged switch to the automatic shot shows it.
  int done = 0;
  ASSERT_EQ(0, camera_shot_switch_code(&rig.shot.shot_switch, &rig.shot, SHOT_AUTOMATIC, 6, &done));
  EXPECT_EQ(1, done);
  EXPECT_EQ(13, rig.shown());
  EXPECT_EQ(SHOT_AUTOMATIC, rig.shot.current_code);
  EXPECT_EQ(0u, rig.shot.switching);
  // The default switch drops the override and the hold.
  ASSERT_EQ(0, camera_shot_switch_default(&rig.shot.shot_switch, &rig.shot, 7, &done));
  EXPECT_EQ('>', rig.shown());
  EXPECT_EQ(0u, rig.shot.flags & (CAMERA_SHOT_OVERRIDE | CAMERA_SHOT_HOLD));
}

TEST(CameraShot, ResolveByType) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  struct Case {
    uint32_t flags;
    int32_t current, code;
    uint32_t type;
    int32_t want;
  } cases[] = {
      {CAMERA_SHOT_OVERRIDE | CAMERA_SHOT_MODE5, '=', ']', 0, 9},
      {CAMERA_SHOT_MODE5, '=', ']', 0, 'B'},
      {0, '=', ']', 0, '<'},
      {CAMERA_SHOT_OVERRIDE, '=', 'L', 0, '<'},
      {0, '=', 13, 0, 13},
      {CAMERA_SHOT_MODE5, '=', 13, 1, 'B'},
      {CAMERA_SHOT_OVERRIDE, '=', 13, 1, '<'},
      {CAMERA_SHOT_OVERRIDE, '=', 'D', 2, 'D'},
      {0, ']', 13, 3, '<'},
      {0, '>', 13, 3, '>'},
  };
  rig.shot.chosen_shot = '<';
  rig.shot.override_code = 9;
  for (const Case& c : cases) {
    rig.shot.flags = c.flags;
    rig.shot.current_code = c.current;
    int32_t out = 0;
    EXPECT_EQ(0, camera_shot_resolve(&rig.shot, c.code, c.type, &out)) << c.code << " " << c.type;
    EXPECT_EQ(c.want, out) << c.code << " " << c.type;
  }
  EXPECT_EQ(22, camera_shot_check(&rig.shot, '=', 4));
  EXPECT_EQ(129, camera_shot_check(&rig.shot, 'Z', 2));
  rig.shot.override_code = '[';
  EXPECT_EQ(120, camera_shot_check(&rig.shot, '[', 2)) << "a special code needs its record";
  rig.set.views[0] = nullptr;
  EXPECT_EQ(120, camera_shot_check(&rig.shot, '=', 3));
  rig.set.views[0] = &rig.view;
  EXPECT_EQ(22, camera_shot_override_special(&rig.shot, '[', rig.shot.special_record, 1.0f, 0))
      << "a record of another kind is refused";
}

TEST(CameraShot, CutDRateAndReset) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  ASSERT_EQ(0, camera_shot_select(&rig.shot, '=', 0));
  ASSERT_EQ(0, camera_shot_cut_d(&rig.shot, 1));
  ASSERT_EQ(2, rig.shot.stack->count);
  EXPECT_EQ('D', rig.shown());
  EXPECT_EQ(bits(0.016666668f / 0.99245083f), bits(rig.shot.stack->head->rate));
  ASSERT_EQ(0, camera_shot_reset(&rig.shot, 2));
  EXPECT_EQ(0, rig.history);
  EXPECT_EQ(0u, g_snow_cleared);
  ASSERT_EQ(0, camera_shot_restart(&rig.shot, 3));
  EXPECT_EQ(1, rig.shot.stack->count);
  EXPECT_EQ('=', rig.shown());
}

TEST(CameraShot, TheModeFiveShotStartsAtOnceAndEndsAbove35) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  ASSERT_EQ(0, camera_shot_select(&rig.shot, '=', 0));
  rig.move(800.0f, 0.0f);  // 28.8 km/h
  rig.mode(5);
  ASSERT_EQ(0, rig.tick());
  EXPECT_EQ('B', rig.shown()) << "the first tick in mode 5";
  EXPECT_EQ(bits(1.2f * 0.016666668f), bits(rig.shot.stack->head->rate));
  EXPECT_NE(0u, rig.shot.flags & CAMERA_SHOT_MODE5);
  rig.mode(2);
  ASSERT_EQ(0, rig.tick(30));
  EXPECT_EQ('B', rig.shown()) << "not above 35 km/h";
  rig.move(969.0f, 0.0f);  // 34.88 km/h
  ASSERT_EQ(0, rig.tick());
  EXPECT_EQ('B', rig.shown());
  rig.move(980.0f, 0.0f);  // 35.28 km/h
  ASSERT_EQ(0, rig.tick());
  EXPECT_EQ('=', rig.shown());
  EXPECT_EQ(bits(0.0066666672f), bits(rig.shot.stack->head->rate));
  EXPECT_EQ(0u, rig.shot.flags & CAMERA_SHOT_MODE5);
  // Under an override the shot is only marked.
  rig.mode(5);
  ASSERT_EQ(0, camera_shot_override(&rig.shot, 13, 0, 1.0f, 50));
  ASSERT_EQ(0, rig.tick());
  EXPECT_EQ(13, rig.shown());
  EXPECT_EQ(1, rig.shot.mode5_shot);
}

TEST(CameraShot, TheAutomaticShotReturnsToTheChosenOneAfterTenSecondsInTheRace) {
  for (uint32_t phase : {0u, 3u}) {
    ViewRig rig;
    ASSERT_EQ(0, rig.open());
    ASSERT_EQ(0, camera_shot_select(&rig.shot, '=', 0));
    ASSERT_EQ(0, camera_shot_override(&rig.shot, 13, 0, 1.0f, 0));
    int done = 0;
    ASSERT_EQ(0, camera_shot_switch_code(&rig.shot.shot_switch, &rig.shot, SHOT_AUTOMATIC, 0, &done));
    ASSERT_EQ(13, rig.shown());
    rig.race_flow[0] = phase;
    rig.race_flow[1] = 1;
    int back = -1;
    for (int t = 1; t <= 700 && back < 0; t++) {
      rig.race->tick = t;
      ASSERT_EQ(0, rig.tick()) << t;
      if (rig.shown() == '=') back = t;
    }
    if (phase == 0) {
      EXPECT_EQ(-1, back) << "only in race phases 1..9";
      continue;
    }
    EXPECT_GE(back, 600);
    EXPECT_LE(back, 602);
    EXPECT_EQ('=', rig.shot.override_code);
    EXPECT_NE(0u, rig.shot.flags & CAMERA_SHOT_OVERRIDE);
    EXPECT_EQ(0.0f, rig.shot.course_timer);
  }
}

TEST(CameraShot, ACancelledSwitchThatChangedTheStackLatches105) {
  SpecialHooks hooks(16);  // the special mode's second start is not through yet
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  ASSERT_EQ(0, camera_shot_select(&rig.shot, '=', 0));
  rig.shot.flags = CAMERA_SHOT_HOLD;
  rig.shot.current_code = '=';
  uint8_t record[CAMERA_SHOT_SPECIAL_BYTES] = {1, 2, 3};
  ASSERT_EQ(0, camera_shot_override_special(&rig.shot, '[', record, 1.0f, 1));
  EXPECT_EQ('=', rig.shown()) << "held";
  EXPECT_EQ(0, memcmp(record, rig.shot.special_record, sizeof record));
  int done = 0;
  CameraShotSwitch& sw = rig.shot.shot_switch;
  EXPECT_EQ(16, camera_shot_switch_code(&sw, &rig.shot, SHOT_AUTOMATIC, 2, &done));
  EXPECT_EQ(0, done);
  EXPECT_EQ(5u, sw.state);
  EXPECT_EQ('[', rig.shown());
  EXPECT_EQ(16, camera_shot_switch_code(&sw, &rig.shot, SHOT_AUTOMATIC, 3, &done)) << "another tick";
  EXPECT_EQ(16, camera_shot_select(&rig.shot, '<', 3)) << "busy while switching";
  CameraShotResult r{};
  EXPECT_EQ(0, camera_shot_restore(&sw, &r));
  EXPECT_EQ(1u, r.done);
  EXPECT_EQ(0, r.error);
  EXPECT_EQ(-1, rig.shown()) << "the new mode is gone and the cleared stack stays empty";
  EXPECT_EQ(CAMERA_SHOT_HOLD | CAMERA_SHOT_OVERRIDE, rig.shot.flags);
  EXPECT_EQ('=', rig.shot.current_code);
  EXPECT_EQ(0u, rig.shot.switching);
  EXPECT_EQ(105, rig.shot.error);
  EXPECT_EQ(105, camera_shot_update(&rig.shot, 4, rig.race_flow));
  EXPECT_EQ(22, camera_shot_restore(&sw, &r)) << "nothing running";
}

TEST(CameraShot, ACancelledSwitchThatOnlyPushedLatches105) {
  SpecialHooks hooks(16);
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  rig.shot.flags = CAMERA_SHOT_HOLD;
  rig.shot.current_code = '=';
  uint8_t record[CAMERA_SHOT_SPECIAL_BYTES] = {};
  ASSERT_EQ(0, camera_shot_override_special(&rig.shot, '\\', record, 1.0f, 1));
  ASSERT_EQ(0, rig.shot.stack->count) << "nothing shown yet: the switch clears nothing";
  int done = 0;
  CameraShotSwitch& sw = rig.shot.shot_switch;
  EXPECT_EQ(16, camera_shot_switch_code(&sw, &rig.shot, SHOT_AUTOMATIC, 2, &done));
  EXPECT_EQ(0, sw.stack_cleared);
  EXPECT_EQ(5u, sw.state);
  CameraShotResult r{};
  EXPECT_EQ(0, camera_shot_restore(&sw, &r));
  EXPECT_EQ(0, rig.shot.stack->count);
  EXPECT_EQ(105, rig.shot.error);
}

TEST(CameraShot, RestoreBeforeTheStackChangedLatchesNothing) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  CameraShotSwitch& sw = rig.shot.shot_switch;
  // A busy stack entry holds the switch at state 3.
  rig.shot.stack->busy = nullptr;
  sw = CameraShotSwitch{};
  int done = 0;
  ASSERT_EQ(0, camera_shot_switch_code(&sw, &rig.shot, '<', 0, &done));  // empty stack: no clear
  ASSERT_EQ(1, done);
  ASSERT_EQ(0, camera_shot_switch_code(&sw, &rig.shot, '>', 1, &done));
  ASSERT_EQ(0, rig.shot.error);
  // A cancel off the renderer's owner thread refuses.
  rig.view.world.on_owner_thread = [](void*) { return 0; };
  sw.controller = &rig.shot;
  sw.state = 2;
  rig.shot.switching = 1;
  CameraShotResult r{};
  EXPECT_EQ(1, camera_shot_restore(&sw, &r));
  rig.view.world.on_owner_thread = owner_yes;
  EXPECT_EQ(0, camera_shot_restore(&sw, &r));
  EXPECT_EQ(0, rig.shot.error) << "the stack was not changed";
  EXPECT_EQ(0, camera_shot_release(&rig.shot, &r));
  EXPECT_EQ(1u, r.done);
}

// ---- the views --------------------------------------------------------------------------------

TEST(CameraViewSet, InitAndLayouts) {
  ViewRig rig;
  CameraViewParams p0{}, p1{};
  CameraViewSet set{};
  EXPECT_EQ(22, camera_view_set_init(nullptr, rig.renderer.get(), &p0, &p1, 2));
  EXPECT_EQ(22, camera_view_set_init(&set, nullptr, &p0, &p1, 2));
  EXPECT_EQ(22, camera_view_set_init(&set, rig.renderer.get(), &p0, nullptr, 2));
  EXPECT_EQ(22, camera_view_set_init(&set, rig.renderer.get(), &p0, &p1, 3));
  ASSERT_EQ(0, camera_view_set_init(&set, rig.renderer.get(), &p0, &p1, 2));
  EXPECT_EQ(640.0f, set.viewport[0][2]);
  EXPECT_EQ(480.0f, set.viewport[0][3]);
  EXPECT_EQ(1, set.active_count);
  int sound = 0;
  static std::vector<uint32_t> cleared;
  cleared.clear();
  CameraListenerClear saved = camera_listener_clear;
  camera_listener_clear = [](void*, uint32_t l) {
    cleared.push_back(l);
    return 0;
  };
  EXPECT_EQ(0, camera_view_set_layout(&set, rig.renderer.get(), &sound, 4, 5, 0));
  EXPECT_EQ(0, camera_view_set_layout(&set, rig.renderer.get(), &sound, 4, 9, 0));
  EXPECT_EQ(0, camera_view_set_layout(&set, rig.renderer.get(), &sound, 4, 1, 0));
  EXPECT_EQ(0, set.layout) << "ignored in race phases 1..9";
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(22, camera_view_set_layout(&set, rig.renderer.get(), &sound, 4, 0, 2));
  ASSERT_EQ(0, camera_view_set_layout(&set, rig.renderer.get(), &sound, 4, 10, 0));
  EXPECT_EQ(2, set.active_count);
  const float v1[4] = {320, 0, 320, 480};
  EXPECT_EQ(0, memcmp(v1, set.viewport[1], sizeof v1));
  EXPECT_EQ(320.0f, set.viewport[0][2]);
  EXPECT_EQ(20000.0f, p0.far_limit);
  EXPECT_EQ(20000.0f, p1.far_limit);
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), cleared);
  ASSERT_EQ(0, camera_view_set_layout(&set, rig.renderer.get(), &sound, 1, 0, 1));
  EXPECT_EQ(1, set.active_count);
  EXPECT_EQ(640.0f, set.viewport[0][2]);
  EXPECT_EQ(30000.0f, p0.far_limit);
  EXPECT_EQ(20000.0f, p1.far_limit) << "view 1 keeps the split's limit";
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 1}), cleared);
  set.busy = 1;
  EXPECT_EQ(16, camera_view_set_layout(&set, rig.renderer.get(), &sound, 3, 0, 0));
  set.busy = 0;
  set.error = 5;
  EXPECT_EQ(5, camera_view_set_layout(&set, rig.renderer.get(), &sound, 3, 0, 0));
  camera_listener_clear = saved;
  CameraViewSet one{};
  ASSERT_EQ(0, camera_view_set_init(&one, rig.renderer.get(), &p0, nullptr, 1));
  EXPECT_EQ(0, camera_view_set_layout(&one, nullptr, nullptr, 3, 0, 0));
  EXPECT_EQ(3, one.layout) << "one view only records the layout";
  EXPECT_EQ(1, one.active_count);
}

TEST(CameraViewFinish, ThePlanesAreClampedInOrder) {
  struct Case {
    float fov, near_plane, far_plane, course_limit, far_limit;
    float want_fov, want_near, want_far;
  } cases[] = {
      {0.8f, 10, 20, 25000, 30000, 0.8f, 30, 30},          // far below 30
      {0.8f, 50, 28000, 25000, 30000, 0.8f, 50, 25000},    // cut to the course's limit
      {0.8f, 50, 28000, 25000, 20000, 0.8f, 50, 20000},    // then to the view's limit
      {-0.1f, 50, 1000, 25000, 30000, 0.0f, 50, 1000},     // no negative lens
      {2.0f, 40000, 1000, 25000, 30000, 1.2f, 30000, 1000},  // lens and near limited
      {0.8f, 50, 1000, 10, 30000, 0.8f, 50, 30},           // a course limit below the floor
  };
  for (const Case& c : cases) {
    ViewRig rig;
    ASSERT_EQ(0, rig.open(1));
    rig.load_far(c.course_limit);
    rig.view.params.far_limit = c.far_limit;
    FakeMode* f = fake_new(7);
    f->lens[0] = c.fov;
    f->lens[1] = c.near_plane;
    f->lens[2] = c.far_plane;
    ASSERT_EQ(0, rig.push_own(f));
    ASSERT_EQ(0, camera_view_update(&rig.view)) << c.far_plane;
    EXPECT_EQ(1u, rig.view.ready);
    EXPECT_EQ(c.want_fov, rig.view.params.fov) << c.fov;
    EXPECT_EQ(c.want_near, rig.view.params.near_distance) << c.near_plane;
    EXPECT_EQ(c.want_far, rig.view.params.far_distance) << c.far_plane << " " << c.course_limit;
  }
}

TEST(CameraViewUpdate, AFailedUpdateLeavesTheViewNotReady) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open(1));
  ASSERT_EQ(0, rig.push_own(fake_new(7)));
  ASSERT_EQ(0, camera_view_update(&rig.view));
  ASSERT_EQ(1u, rig.view.ready);
  EXPECT_EQ(0u, rig.finished) << "not recording";
  rig.rec_b = 1;
  ASSERT_EQ(0, camera_view_update(&rig.view));
  EXPECT_EQ(0u, rig.finished) << "a recording switch without recording enabled";
  rig.rec_on = 1;
  ASSERT_EQ(0, camera_view_update(&rig.view));
  EXPECT_EQ(1u, rig.finished) << "the finished-views bit while recording";
  struct Step {
    void (*spoil)(ViewRig&);
    int want;
  } steps[] = {
      {[](ViewRig& r) { r.set.busy = 1; }, 16},
      {[](ViewRig& r) { r.set.error = 33; }, 33},
      {[](ViewRig& r) { r.view.source_kind = 4; }, 129},
      {[](ViewRig& r) { r.view.source_kind = 3; }, 129},
      {[](ViewRig& r) { r.course.loaded = 0; }, 22},
      {[](ViewRig& r) { r.view.world.course = nullptr; }, 22},
      {[](ViewRig& r) { r.view.initialised = 0; }, 22},
      {[](ViewRig& r) {
         r.view.source_kind = 2;
         r.view.world.collision = nullptr;
       },
       120},
  };
  for (const Step& s : steps) {
    ViewRig r;
    ASSERT_EQ(0, r.open(1));
    ASSERT_EQ(0, r.push_own(fake_new(7)));
    ASSERT_EQ(0, camera_view_update(&r.view));
    s.spoil(r);
    EXPECT_EQ(s.want, camera_view_update(&r.view));
    EXPECT_EQ(0u, r.view.ready) << s.want;
    EXPECT_EQ(22, camera_view_apply(&r.view, r.renderer.get()));
  }
}

// A camera at the origin looking along +X with up +Z sees (100, 0, 0) in the centre of the
// view and (100, 0, 10) above it: the view base matrix against the renderer's axes.
TEST(CameraViewUpdate, TheViewMatrixPutsTheLineOfSightIntoTheScreen) {
  struct Case {
    float target[3];
    float probe[3];
    float want[3];  // view x right, y up, z into the screen
  } cases[] = {
      {{100, 0, 0}, {100, 0, 0}, {0, 0, 100}},
      {{100, 0, 0}, {100, 0, 10}, {0, 10, 100}},
      {{100, 0, 0}, {100, 10, 0}, {-10, 0, 100}},
      {{0, 100, 0}, {0, 100, 0}, {0, 0, 100}},
      {{0, 100, 0}, {10, 100, 0}, {10, 0, 100}},
      {{-100, 0, 0}, {-100, 0, 10}, {0, 10, 100}},
  };
  for (const Case& c : cases) {
    ViewRig rig;
    ASSERT_EQ(0, rig.open(1));
    CameraCore pose{};
    pose.eye[3] = pose.target[3] = 1.0f;
    memcpy(pose.target, c.target, sizeof c.target);
    CameraAngles angles{};
    CameraViewParams lens{};
    ASSERT_EQ(0, camera_view_orient(&angles, &pose, &lens, &rig.frame));
    FakeMode* f = fake_new(7);
    memcpy(f->orientation, lens.orientation, sizeof lens.orientation);
    ASSERT_EQ(0, rig.push_own(f));
    ASSERT_EQ(0, camera_view_update(&rig.view));
    const float* m = rig.view.params.view_matrix;
    const float p[4] = {c.probe[0], c.probe[1], c.probe[2], 1.0f};
    for (int col = 0; col < 3; col++) {
      float v = 0;
      for (int k = 0; k < 4; k++) v += p[k] * m[4 * k + col];
      EXPECT_NEAR(c.want[col], v, 1e-3f) << c.target[0] << "," << c.target[1] << " col " << col;
    }
    EXPECT_EQ(m[2], rig.view.params.forward[0]);
    EXPECT_EQ(m[6], rig.view.params.forward[1]);
    EXPECT_EQ(m[10], rig.view.params.forward[2]);
  }
}

TEST(CameraViewUpdate, TheShotControllerSourceRunsTheChaseOverGround) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open(2));
  ASSERT_EQ(0, camera_shot_select(&rig.shot, '=', 0));
  g_ground_on = 1;
  g_ground_z = 0.0f;
  for (int k = 0; k < 3; k++) rig.bone()[k] = k == 2 ? 20.0f : 0.0f;
  rig.move(900.0f, 0.4f, -30.0f);
  for (uint32_t t = 1; t <= 600; t++) {
    rig.race->tick = t;
    for (int k = 0; k < 3; k++) rig.bone()[k] += rig.body->velocity[k] / 60.0f;
    if (rig.bone()[2] < 20.0f) rig.bone()[2] = 20.0f;
    ASSERT_EQ(0, camera_view_update(&rig.view)) << t;
    ASSERT_EQ(1u, rig.view.ready);
    EXPECT_GT(rig.view.params.eye[2], 0.0f) << t;
    for (int i = 0; i < 16; i++) ASSERT_TRUE(std::isfinite(rig.view.params.view_matrix[i])) << t;
  }
  EXPECT_EQ(22, camera_view_apply(nullptr, rig.renderer.get()));
}

// The view is built and drawn through the front end's camera in the scene's UI neighbours:
// without them the update and the apply answer 129; with them the apply sets the draw
// context's perspective from the clamped lens and makes the view matrix the stack's current
// one; a renderer that refuses the perspective gives its latched error, or 5.
TEST(CameraViewApply, TheLensGoesThroughTheFrontEndsCamera) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open(1));
  ASSERT_EQ(0, rig.push_own(fake_new(7)));
  {
    const SceneNeighbours* was = scene_neighbours_install(nullptr);
    EXPECT_EQ(129, camera_view_update(&rig.view)) << "no lens: no view matrix";
    EXPECT_EQ(0u, rig.view.ready);
    scene_neighbours_install(was);
  }
  ASSERT_EQ(0, camera_view_update(&rig.view));
  EXPECT_EQ(5, camera_view_apply(&rig.view, rig.renderer.get())) << "the rig's renderer has no view record";
  rig.renderer->draw.sticky_error = 34;
  EXPECT_EQ(34, camera_view_apply(&rig.view, rig.renderer.get()));
  rig.renderer->draw.sticky_error = 0;
  {
    const SceneNeighbours* was = scene_neighbours_install(nullptr);
    EXPECT_EQ(129, camera_view_apply(&rig.view, rig.renderer.get()));
    scene_neighbours_install(was);
  }

  DrawRig draw;
  rig.frame.renderer = draw.renderer();
  const float before[16] = {};
  memcpy(draw.stack.storage[draw.stack.top], before, sizeof before);
  const float projection_before = draw.d->view->projection[0];
  ASSERT_EQ(0, camera_view_apply(&rig.view, &draw.stack));
  EXPECT_EQ(0, memcmp(draw.stack.storage[draw.stack.top], rig.view.params.view_matrix, sizeof(float) * 16));
  EXPECT_NE(projection_before, draw.d->view->projection[0]) << "the perspective was set";
  EXPECT_EQ(22, camera_view_apply(&rig.view, nullptr));
}

// ---- shakes -------------------------------------------------------------------------------------

TEST(CameraShake, OffersByRangeAndStrength) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  const CameraShakeKind& k0 = rig.tuning.shakes[0];  // range 20,000
  const CameraShakeKind& k4 = rig.tuning.shakes[4];  // unlimited
  struct Case {
    int32_t kind;
    float strength, distance, want;
  } cases[] = {
      {0, 1.0f, 0.0f, k0.strength_scale},
      {0, 1.0f, 5000.0f, k0.strength_scale},
      {0, 1.0f, 15000.0f, 0.5f * k0.strength_scale},
      {0, 1.0f, 30000.0f, 0.0f},
      {4, 2.0f, 1e9f, k4.strength_scale * 2.0f},
  };
  for (const Case& c : cases) {
    rig.view.shake_strength = -1.0f;
    ASSERT_EQ(0, camera_view_add_shake(&rig.view, c.kind, c.strength, c.distance));
    EXPECT_FLOAT_EQ(c.want, rig.view.shake_strength) << c.distance;
    EXPECT_EQ(c.kind, rig.view.shake_kind);
  }
  rig.view.shake_strength = 0.0f;
  rig.view.shake_kind = 0;
  // Equal offers: the first stays.
  const float a = rig.tuning.shakes[1].strength_scale, b = rig.tuning.shakes[2].strength_scale;
  ASSERT_EQ(0, camera_view_add_shake(&rig.view, 2, a, 0.0f));
  ASSERT_EQ(0, camera_view_add_shake(&rig.view, 1, b, 0.0f));
  EXPECT_EQ(2, rig.view.shake_kind);
  ASSERT_EQ(0, camera_view_add_shake(&rig.view, 3, 1.0f, 0.0f));
  EXPECT_EQ(3, rig.view.shake_kind) << "a stronger offer wins";
  EXPECT_EQ(22, camera_view_add_shake(&rig.view, 5, 1.0f, 0.0f));
  EXPECT_EQ(22, camera_view_add_shake(&rig.view, -1, 1.0f, 0.0f));
  rig.view.shake_strength = 0.0f;
  rig.view.shake_offered = 0;
  rig.race_flow[0] = 9;
  for (int32_t kind = 1; kind <= 4; kind++) {
    ASSERT_EQ(0, camera_view_add_shake(&rig.view, kind, 1.0f, 0.0f));
    EXPECT_EQ(0, rig.view.shake_offered) << "kinds 1..4 are quiet in phases 1..9: " << kind;
  }
  ASSERT_EQ(0, camera_view_add_shake(&rig.view, 0, 1.0f, 0.0f));
  EXPECT_EQ(1, rig.view.shake_offered);
  rig.race_flow[0] = 10;
  ASSERT_EQ(0, camera_view_add_shake(&rig.view, 4, 1.0f, 0.0f));
  EXPECT_EQ(4, rig.view.shake_kind);
}

TEST(CameraShake, StartDrawsTwelveAndTheShakeFadesOverTwoSeconds) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  GameRandom copy = rig.random;
  CameraShakeState st{};
  ASSERT_EQ(0, camera_shake_start(&st, &rig.random, 0.1f, 0.03f, 2.0f));
  for (int i = 0; i < 12; i++) random_next(&copy);
  EXPECT_EQ(0, memcmp(&copy, &rig.random, sizeof copy));
  for (int i = 0; i < 6; i++) {
    const float a = (i % 3 == 2 ? 3.2f : 2.0f) * (i >= 3 ? 0.5f : 1.0f);
    const float p = i >= 3 ? 0.05f : 0.1f, d = i >= 3 ? 0.015f : 0.03f;
    EXPECT_GE(st.period[i], p) << i;
    EXPECT_LT(st.period[i], p + d + 1e-6f) << i;
    EXPECT_LE(fabsf(st.target[i]), a) << i;
  }
  // A hard landing: a kind-4 offer for 30 ticks, then nothing.
  rig.view.core.eye[3] = rig.view.core.target[3] = 1.0f;
  rig.view.core.target[0] = 100.0f;
  float moved = 0.0f;
  for (int t = 0; t < 30; t++) {
    rig.view.core.target[0] = 100.0f;
    rig.view.core.target[1] = rig.view.core.target[2] = 0.0f;
    ASSERT_EQ(0, camera_view_add_shake(&rig.view, 4, 1.0f, 0.0f));
    ASSERT_EQ(0, camera_view_shake_update(&rig.view));
    moved = fmaxf(moved, fabsf(rig.view.core.target[2]));
    EXPECT_EQ(0.0f, rig.view.shake_strength);
  }
  EXPECT_GT(moved, 0.5f);
  int faded_at = -1;
  for (int t = 0; t < 200 && faded_at < 0; t++) {
    ASSERT_EQ(0, camera_view_shake_update(&rig.view));
    if (t == 0) {
      EXPECT_FLOAT_EQ(2.0f - 0.016666668f, rig.view.core.shake.fade);
    }
    if (rig.view.core.shake.fade == 0.0f) faded_at = t;
  }
  EXPECT_GE(faded_at, 118);
  EXPECT_LE(faded_at, 121);
  const float before[4] = {rig.view.core.target[0], rig.view.core.target[1], rig.view.core.target[2], 1};
  ASSERT_EQ(0, camera_view_shake_update(&rig.view));
  EXPECT_EQ(0, memcmp(before, rig.view.core.target, 3 * sizeof(float))) << "a still camera after the fade";
}

// ---- line of sight ------------------------------------------------------------------------------

TEST(CameraSight, StraightDownProbesTheLongestSegment) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  float eye[4] = {0, 0, 1000, 1}, target[4] = {0, 0, 0, 1};
  memcpy(rig.view.core.eye, eye, sizeof eye);
  memcpy(rig.view.core.target, target, sizeof target);
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  ASSERT_EQ(1, g_probe_calls);
  EXPECT_EQ(0.0f, g_last_segment.start[0]);
  EXPECT_EQ(0.0f, g_last_segment.start[1]);
  EXPECT_FLOAT_EQ(7000.0f, g_last_segment.start[2]) << "L = 6000 above E";
  EXPECT_FLOAT_EQ(-12000.0f, g_last_segment.delta[2]);
  EXPECT_EQ(0.5f, g_last_segment.reference);
  EXPECT_EQ(2u, g_last_segment.surface_mode);
  for (int i = 0; i < 3; i++) EXPECT_TRUE(std::isfinite(rig.view.core.eye[i]));
  // The clearance is C = 1000: ground 10 below the eye pulls the eye up by C - h.
  g_ground_on = 1;
  g_ground_z = 990.0f;
  rig.view.los_pull = 0.0f;
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  EXPECT_NEAR(990.0f * 0.97f, rig.view.los_pull, 0.5f);
}

TEST(CameraSight, ThePullDecaysThreePercentOnceFreeAndTheDistanceIsKept) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  float eye[4] = {-300, 0, 100, 1}, target[4] = {0, 0, 50, 1};
  memcpy(rig.view.core.eye, eye, sizeof eye);
  memcpy(rig.view.core.target, target, sizeof target);
  rig.view.los_pull = 100.0f;
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  EXPECT_FLOAT_EQ(97.0f, rig.view.los_pull);
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  EXPECT_FLOAT_EQ(97.0f * 0.97f, rig.view.los_pull);
  float d[3];
  for (int i = 0; i < 3; i++) d[i] = rig.view.core.target[i] - rig.view.core.eye[i];
  EXPECT_NEAR(sqrtf(300.0f * 300.0f + 50.0f * 50.0f), sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.05f);
  EXPECT_GT(rig.view.core.eye[2], 100.0f) << "lifted along up";
  // Ground under the eye pushes it up; the pull keeps it above the surface.
  g_ground_on = 1;
  g_ground_z = 80.0f;
  rig.view.los_pull = 0.0f;
  memcpy(rig.view.core.eye, eye, sizeof eye);
  for (int t = 0; t < 60; t++) {
    memcpy(rig.view.core.eye, eye, sizeof eye);
    ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  }
  EXPECT_GT(rig.view.core.eye[2], 100.0f);
  // A probe failure is returned with the eye as it was.
  g_probe_answer = 5;
  memcpy(rig.view.core.eye, eye, sizeof eye);
  EXPECT_EQ(5, camera_view_line_of_sight(&rig.view));
  EXPECT_EQ(0, memcmp(eye, rig.view.core.eye, sizeof eye));
}

TEST(CameraSight, ACourseShotMovesTheEyeToASafePointWhenTheTargetIsHidden) {
  ViewRig rig;
  ASSERT_EQ(0, rig.open());
  rig.shot.flags = CAMERA_SHOT_HOLD;
  rig.shot.current_code = 13;
  float eye[4] = {-300, 0, 60, 1}, target[4] = {0, 0, 50, 1};
  g_wall_call = 2;  // the target is hidden from the eye
  memcpy(rig.view.core.eye, eye, sizeof eye);
  memcpy(rig.view.core.target, target, sizeof target);
  rig.view.los_first = 1;
  rig.view.los_lifted = 0;
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  // First time: 180 along X and up from the target, then 50 along the hit normal.
  EXPECT_FLOAT_EQ(180.0f + 50.0f, rig.view.core.eye[0]);
  EXPECT_FLOAT_EQ(50.0f + 180.0f, rig.view.core.eye[2]);
  EXPECT_EQ(1, rig.view.los_lifted);
  EXPECT_EQ(0, rig.view.los_first);
  EXPECT_EQ(0, memcmp(rig.view.last_lifted_eye, rig.view.core.eye, 3 * sizeof(float)));
  // Still hidden: the last lifted eye stays, with no second push.
  g_probe_calls = 0;
  memcpy(rig.view.core.eye, eye, sizeof eye);
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  EXPECT_FLOAT_EQ(230.0f, rig.view.core.eye[0]);
  // Clear again: the eye is left where the first step put it.
  g_wall_call = 0;
  memcpy(rig.view.core.eye, eye, sizeof eye);
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  EXPECT_EQ(0, rig.view.los_lifted);
  EXPECT_LT(rig.view.core.eye[0], -250.0f);
  // A safe point on the target is moved 100 along X and 150 up.
  g_wall_call = 2;
  g_probe_calls = 0;
  rig.view.los_first = 0;
  memcpy(rig.view.last_lifted_eye, target, sizeof target);
  rig.view.last_lifted_eye[0] = -50.0f;  // the push of 50 along +X lands on the target
  memcpy(rig.view.core.eye, eye, sizeof eye);
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  EXPECT_FLOAT_EQ(100.0f, rig.view.core.eye[0]);
  EXPECT_FLOAT_EQ(200.0f, rig.view.core.eye[2]);
  // The automatic shot does not hold the view.
  rig.shot.current_code = SHOT_AUTOMATIC;
  rig.view.los_first = 1;
  ASSERT_EQ(0, camera_view_line_of_sight(&rig.view));
  EXPECT_EQ(0, rig.view.los_lifted);
  EXPECT_EQ(0, rig.view.los_first);
}

}  // namespace

namespace {

// Two views over the landed probes of a patch course for 30 s: the eye stays above the
// ground and two runs give the same lenses bit for bit.
TEST(CameraViewCourse, TwoViewsOverTheLandedProbesStayAboveTheGroundAndRepeat) {
  uint64_t digest[2] = {0, 0};
  for (int run = 0; run < 2; run++) {
    CameraViewCourse course;
    CameraViewSet set{};
    CameraViewRig views[2];
    ASSERT_EQ(0, camera_view_set_init(&set, views[0].renderer.get(), &views[0].view.params, &views[1].view.params, 2));
    for (uint32_t v = 0; v < 2; v++) ASSERT_EQ(0, views[v].open(&course.world, &set, v));
    for (uint32_t t = 1; t <= 1800; t++) {
      for (uint32_t v = 0; v < 2; v++) {
        ASSERT_EQ(0, views[v].step(t, v ? 700.0f : 1100.0f)) << t << " view " << v;
        const CameraViewParams& p = views[v].view.params;
        ASSERT_GT(p.eye[2], 0.0f) << t << " view " << v;
        for (float w : p.view_matrix) digest[run] = (digest[run] ^ bits(w)) * 1099511628211ull;
      }
    }
    EXPECT_GT(views[0].view.params.far_distance, 30.0f);
    // The probes meet the course's ground under the eye.
    const float* eye = views[0].view.params.eye;
    const float top[4] = {eye[0], eye[1], eye[2] + 100.0f, 1.0f}, bottom[4] = {eye[0], eye[1], -1000.0f, 1.0f};
    float normal[4], f = -1.0f;
    ASSERT_EQ(0, camera_view_probe_segment(&views[0].view, top, bottom, normal, &f, 1));
    EXPECT_NEAR((eye[2] + 100.0f) / (eye[2] + 1100.0f), f, 1e-3f);
    EXPECT_NEAR(1.0f, normal[2], 1e-5f);
  }
  EXPECT_EQ(digest[0], digest[1]);
}

}  // namespace
