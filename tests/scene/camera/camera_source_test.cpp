// The fixed view modes, the director's source switch, restart, reset and subject move, and
// the views' sound listeners, over the camera view rig.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "scene/camera/camera_source.h"
#include "tests/support/camera_view_rig.h"

namespace {

// A mode that counts its starts and resets; a start can be told to fail once.
struct CountMode {
  // The head must stay the first member: the ops below get a CameraMode* and cast it back to
  // CountMode*, which only works while both share one address.
  CameraMode head;
  float lens[3];
  int starts, resets, fail_start;
};
// A told failure clears its own flag before returning 77, so the next attempt on the same mode
// succeeds. The failed attempt is not counted, and starts therefore holds successful starts only.
int count_start(CameraMode* m, uint32_t) {
  CountMode* c = reinterpret_cast<CountMode*>(m);
  if (c->fail_start) {
    c->fail_start = 0;
    return 77;
  }
  c->starts++;
  return 0;
}
int count_reset(CameraMode* m, uint32_t, uint32_t) {
  reinterpret_cast<CountMode*>(m)->resets++;
  return 0;
}
int count_release(CameraMode*) { return 0; }
int count_evaluate(CameraMode*, const CameraWorldFrame*, CameraSample*) { return 0; }
int count_update(CameraMode*, uint32_t, uint32_t) { return 0; }
float* count_lens(CameraMode* m) { return reinterpret_cast<CountMode*>(m)->lens; }
float* count_target(CameraMode*) { return nullptr; }
const CameraModeOps k_count_ops = {count_start, count_reset, count_release, count_evaluate,
                                   count_update, count_lens, count_target};

int g_snow_answer, g_snow_calls;
// Counts the call before answering, so a failing clear is counted too. A nonzero answer is handed
// back by the code under test as its own result.
int snow_clear(void*, uint32_t) {
  g_snow_calls++;
  return g_snow_answer;
}

float g_placed_radius;
int g_place_calls, g_place_answer, g_query_found = 1;
float g_query_distance;
int place(void*, uint32_t, const float*, float radius) {
  g_place_calls++;
  g_placed_radius = radius;
  return g_place_answer;
}
// The distance is written even when found is 0, so a caller has to go by found; the "nothing
// audible" row below relies on that.
int query(void*, uint32_t, const void*, float* distance, int* found) {
  *distance = g_query_distance;
  *found = g_query_found;
  return 0;
}

struct SourceRig : CameraViewRig {
  CameraViewSet set{};
  CameraFixedSource fixed{};
  // Starts at 1 so that a clear to 0 by the director can be seen.
  uint32_t history_valid = 1;
  int sound_world = 0, sound_values = 0;
  CountMode* counted[3] = {};
  // Taken by the member initialiser, which runs before the constructor body installs the test
  // callbacks. Moving it into the body after that assignment would save the wrong ops.
  CameraListenerOps saved_ops = camera_listener_ops;

  SourceRig() {
    // The callbacks are plain functions and keep their state in globals, so every new rig must put
    // them back. Building a second rig in the same test therefore also wipes the counts of the
    // first.
    g_snow_answer = g_snow_calls = 0;
    g_place_calls = g_place_answer = 0;
    g_query_found = 1;
    g_query_distance = 0.0f;
    camera_listener_ops = {place, query};
    set.view_count = 1;
    set.active_count = 1;
    set.owner = this;
    EXPECT_EQ(0, open(reinterpret_cast<PlayerWorld*>(this), &set, 0));
    view.world.history_valid = &history_valid;
    view.world.snowfall_clear = snow_clear;
    view.world.sound_world = &sound_world;
    view.world.sound_values = &sound_values;
    shot.snowfall = this;
    // The view and its fixed source point at each other, so both links are set before a test
    // switches sources.
    fixed.view = &view;
    view.fixed = &fixed;
    // The third argument picks the mode: 0 gives code 'Q' for the manual slot, 1 gives 'P' for the
    // editor slot.
    EXPECT_EQ(0, camera_fixed_mode_create(frame.rest_point, 0, &fixed.manual));
    EXPECT_EQ(0, camera_fixed_mode_create(frame.rest_point, 1, &fixed.editor));
  }
  ~SourceRig() {
    // With two rigs alive the second saved the first one's callbacks. Destruction runs in reverse
    // order, so the original ops come back last.
    camera_listener_ops = saved_ops;
    // The stack goes first, since its entries may still point at the manual and editor modes
    // destroyed next.
    camera_mode_stack_clear(&fixed.stack);
    camera_mode_destroy(&fixed.manual);
    camera_mode_destroy(&fixed.editor);
  }
  // n counting modes, owned by the stack, on the fixed stack (kind 1).
  void fixed_counted(int n) {
    view.stack = &fixed.stack;
    view.source_kind = 1;
    for (int i = 0; i < n; i++) {
      // Zeroed memory gives null links, zero counters and no pending failure. It comes from the
      // heap because the stack takes ownership through the push's fourth argument.
      CountMode* c = static_cast<CountMode*>(calloc(1, sizeof(CountMode)));
      c->head.ops = &k_count_ops;
      c->head.code = 'a' + i;
      counted[i] = c;
      // The push gets the address of a local pointer, so counted[i] stays usable whatever happens
      // to that slot.
      CameraMode* m = &c->head;
      EXPECT_EQ(0, camera_mode_stack_push(&fixed.stack, &m, 1.0f, 1, 0));
    }
    for (int i = 0; i < n; i++) counted[i]->starts = 0;  // the push started them
  }
};

TEST(CameraFixedMode, CreateAndEvaluate) {
  CameraMode* slot = nullptr;
  const float eye[4] = {10.0f, 20.0f, 30.0f, 1.0f};
  EXPECT_EQ(22, camera_fixed_mode_create(nullptr, 0, &slot));
  EXPECT_EQ(22, camera_fixed_mode_create(eye, 0, nullptr));
  ASSERT_EQ(0, camera_fixed_mode_create(eye, 0, &slot));
  EXPECT_EQ(22, camera_fixed_mode_create(eye, 1, &slot)) << "a full slot";
  // Still 'Q': the refused call asked for the other mode and must leave the first one in the slot.
  EXPECT_EQ('Q', camera_mode_code(slot));
  CameraMode* editor = nullptr;
  ASSERT_EQ(0, camera_fixed_mode_create(eye, 1, &editor));
  EXPECT_EQ('P', camera_mode_code(editor));
  EXPECT_EQ(nullptr, slot->ops->target(slot));
  // The three lens floats are the field of view, the near distance and the far distance, the order
  // in which a sample holds them from fov onward.
  const float* lens = slot->ops->lens(slot);
  EXPECT_FLOAT_EQ(0.7853982f, lens[0]);
  EXPECT_FLOAT_EQ(10.0f, lens[1]);
  EXPECT_FLOAT_EQ(30000.0f, lens[2]);

  ChaseRig rig;
  CameraSample s{};
  // Set beforehand so that the 0 expected below proves that evaluate writes the flag.
  s.blended = 1;
  ASSERT_EQ(0, slot->ops->evaluate(slot, &rig.frame, &s));
  EXPECT_EQ(0, s.blended);
  EXPECT_FLOAT_EQ(30000.0f, s.far_distance);
  // Unturned, the eye is the base matrix's translation moved by the position through its rows.
  float m[16];
  memcpy(m, rig.frame.view_base, sizeof m);
  for (int c = 0; c < 3; c++) {
    // Row-vector convention, with the translation in elements 12 to 14. For c = 0 this is m[12] +
    // 10 * m[0] + 20 * m[4] + 30 * m[8].
    float want = m[12 + c];
    for (int r = 0; r < 3; r++) want += eye[r] * m[4 * r + c];
    EXPECT_FLOAT_EQ(want, s.eye[c]) << c;
  }
  // A turn moves the orientation but keeps the eye.
  reinterpret_cast<CameraFixedMode*>(slot)->yaw = 0.5f;
  CameraSample t{};
  ASSERT_EQ(0, slot->ops->evaluate(slot, &rig.frame, &t));
  EXPECT_FLOAT_EQ(s.eye[0], t.eye[0]);
  EXPECT_NE(0, memcmp(s.orientation, t.orientation, sizeof s.orientation));
  // No stack ever owned these two modes, so the test destroys them itself.
  camera_mode_destroy(&slot);
  camera_mode_destroy(&editor);
}

TEST(CameraDirector, SelectSourceAndFixed) {
  SourceRig rig;
  EXPECT_EQ(0, camera_view_select_source(&rig.view, 2));
  EXPECT_EQ(1u, rig.history_valid) << "the same kind changes nothing";
  // Kinds 4 and 0 are ignored rather than refused: the call returns 0, the kind stays 2 and the
  // history stays valid.
  EXPECT_EQ(0, camera_view_select_source(&rig.view, 4));
  EXPECT_EQ(0, camera_view_select_source(&rig.view, 0));
  EXPECT_EQ(2, rig.view.source_kind);
  EXPECT_EQ(1u, rig.history_valid);
  EXPECT_EQ(0, camera_view_select_source(&rig.view, 1));
  EXPECT_EQ(1, rig.view.source_kind);
  EXPECT_EQ(0u, rig.history_valid);

  // Selecting a source changed only the kind checked here; the test points the view at the fixed
  // stack itself before choosing a mode on it.
  rig.view.stack = &rig.fixed.stack;
  // An unknown code is not an error either. It returns 0 and the stack stays empty.
  EXPECT_EQ(0, camera_view_select_fixed(&rig.view, 'Z', 0));
  EXPECT_EQ(0, rig.fixed.stack.count);
  ASSERT_EQ(0, camera_view_select_fixed(&rig.view, 'Q', 0));
  ASSERT_EQ(0, camera_view_select_fixed(&rig.view, 'P', 1));
  ASSERT_EQ(1, rig.fixed.stack.count) << "the stack is cleared first";
  EXPECT_EQ(rig.fixed.editor, rig.fixed.stack.head->mode);
  EXPECT_EQ(0, rig.fixed.stack.head->owned) << "the source owns its modes";
  CameraMode* keep = rig.fixed.manual;
  // A known code whose mode is missing gives 120. The pointer is put back afterwards, or the rig's
  // destructor would have nothing to destroy and the mode would leak.
  rig.fixed.manual = nullptr;
  EXPECT_EQ(120, camera_view_select_fixed(&rig.view, 'Q', 0));
  rig.fixed.manual = keep;
}

// The progress word packs the source kind in bits 28 to 31, the phase in bits 24 to 27 and a count
// of started modes in the low bits. A zero word begins a new restart; passing back a word left by
// a failure continues from that phase.
TEST(CameraDirector, RestartResumesWhereItFailed) {
  SourceRig rig;
  rig.fixed_counted(3);
  uint32_t p = 0;
  // The snowfall clear fails after phase 0 has started all three modes, so the word is left at
  // 0x12000000.
  g_snow_answer = 5;
  EXPECT_EQ(5, camera_view_restart(&rig.view, 7, &p));
  EXPECT_EQ(0u, rig.history_valid);
  EXPECT_EQ(1u << 28 | 2u << 24, p) << "kind 1, phase 2";
  for (CountMode* c : rig.counted) EXPECT_EQ(1, c->starts);
  g_snow_answer = 0;
  // Raised again by hand to show that the resumed call leaves it alone.
  rig.history_valid = 1;
  ASSERT_EQ(0, camera_view_restart(&rig.view, 7, &p));
  for (CountMode* c : rig.counted) EXPECT_EQ(1, c->starts) << "the modes are not started again";
  EXPECT_EQ(2, g_snow_calls);
  // Phase 4 marks a finished restart.
  EXPECT_EQ(4u, p >> 24 & 15u);
  EXPECT_EQ(1u, rig.history_valid) << "only a fresh word clears the flag";

  // A start failing in phase 0 keeps the count of those already started.
  uint32_t q = 0;
  rig.counted[1]->fail_start = 1;  // newest first: entry 0 is counted[2]
  EXPECT_EQ(77, camera_view_restart(&rig.view, 8, &q));
  // The word is 0x10000001: phase 0 with one mode started, counted[2]. The retry goes on with
  // counted[1], so counted[2] is not started twice.
  EXPECT_EQ(1u << 28 | 1u, q);
  ASSERT_EQ(0, camera_view_restart(&rig.view, 8, &q));
  // One start from each of the two restarts, p and q, with the failed attempt left out.
  for (CountMode* c : rig.counted) EXPECT_EQ(2, c->starts);
}

// A refused restart must change nothing: the progress word keeps its value and no mode is started,
// so the caller can correct the state and try again.
TEST(CameraDirector, RestartRefusals) {
  struct Case {
    const char* name;
    void (*arrange)(SourceRig&, uint32_t&);
    int want;
  };
  // Each row spoils one thing on a rig with two counted modes on the fixed source. A bad phase or
  // a closed view gives 22, a word or state that conflicts with the view 16, a kind without a
  // source 129, and a kind whose source is absent 120.
  const Case cases[] = {
      {"another kind's word", [](SourceRig&, uint32_t& p) { p = 2u << 28; }, 16},
      {"phase above 4", [](SourceRig&, uint32_t& p) { p = 1u << 28 | 5u << 24; }, 22},
      {"count beyond the stack", [](SourceRig&, uint32_t& p) { p = 1u << 28 | 4u; }, 16},
      {"kind 0", [](SourceRig& r, uint32_t&) { r.view.source_kind = 0; }, 129},
      {"kind 4", [](SourceRig& r, uint32_t&) { r.view.source_kind = 4; }, 129},
      {"no script source", [](SourceRig& r, uint32_t&) { r.view.source_kind = 3; }, 120},
      {"no fixed stack", [](SourceRig& r, uint32_t&) { r.view.stack = nullptr; }, 120},
      {"controller switching",
       [](SourceRig& r, uint32_t&) {
         r.view.source_kind = 2;
         r.shot.switching = 1;
       },
       16},
      {"closed view", [](SourceRig& r, uint32_t&) { r.view.initialised = 0; }, 22},
  };
  for (const Case& c : cases) {
    // A new rig for each row, since the arranged state would spoil the next one.
    SourceRig rig;
    rig.fixed_counted(2);
    uint32_t p = 0;
    c.arrange(rig, p);
    const uint32_t before = p;
    EXPECT_EQ(c.want, camera_view_restart(&rig.view, 1, &p)) << c.name;
    EXPECT_EQ(before, p) << c.name;
    EXPECT_EQ(0, rig.counted[0]->starts) << c.name;
    // Cleared before the rig is torn down at the end of the pass.
    rig.shot.switching = 0;
  }
  SourceRig rig;
  EXPECT_EQ(22, camera_view_restart(&rig.view, 1, nullptr));
}

TEST(CameraDirector, ResetEveryModeOfTheSource) {
  SourceRig rig;
  rig.fixed_counted(2);
  // Unlike a restart, which refuses kind 0 with 129, a reset accepts it and works on the fixed
  // modes.
  rig.view.source_kind = 0;  // still opening: the fixed source
  ASSERT_EQ(0, camera_view_reset(&rig.view, 0, 3));
  EXPECT_EQ(0u, rig.history_valid);
  EXPECT_EQ(1, rig.counted[0]->resets);
  EXPECT_EQ(1, rig.counted[1]->resets);
  EXPECT_EQ(1, g_snow_calls);
  rig.view.source_kind = 3;
  EXPECT_EQ(120, camera_view_reset(&rig.view, 0, 3));
  rig.view.source_kind = 9;
  EXPECT_EQ(129, camera_view_reset(&rig.view, 0, 3));
}

// The word here is a plain step number: 1 once the subject has moved, 3 when the snowfall clear
// fails, 4 when the restart is complete.
TEST(CameraDirector, SetSubjectInPhases) {
  SourceRig rig;
  // Declared after the rig, so it is destroyed first. The view must let go of its rider before the
  // test ends.
  ChaseRig other;
  uint32_t p = 0;
  EXPECT_EQ(22, camera_view_set_subject(&rig.view, nullptr, 0, &p));
  rig.shot.switching = 1;
  EXPECT_EQ(16, camera_view_set_subject(&rig.view, other.rider.get(), 0, &p));
  rig.shot.switching = 0;
  ASSERT_EQ(0, camera_view_set_subject(&rig.view, other.rider.get(), 0, &p));
  EXPECT_EQ(1u, p);
  EXPECT_EQ(other.rider.get(), rig.view.core.rider);
  EXPECT_EQ(0u, rig.history_valid);
  EXPECT_EQ(0, g_snow_calls) << "without the flag nothing restarts";
  g_snow_answer = 5;
  // The word still holds 1, and the flag now asks for a restart. The failure leaves 3, from which
  // the next call finishes.
  EXPECT_EQ(5, camera_view_set_subject(&rig.view, other.rider.get(), 1, &p));
  EXPECT_EQ(3u, p);
  g_snow_answer = 0;
  ASSERT_EQ(0, camera_view_set_subject(&rig.view, other.rider.get(), 1, &p));
  EXPECT_EQ(4u, p);
  // Back to the rig's own rider before its teardown releases the core.
  uint32_t back = 0;
  EXPECT_EQ(0, camera_view_set_subject(&rig.view, rig.rider.get(), 0, &back));
}

// The placed radius is 1.5 times r, so 25000 gives 37500 and 15000 gives 22500. The flag is set
// once the reported distance reaches c, equality included: 15000 against 15000 sets it and 14999
// does not.
TEST(CameraListener, RadiusAndRangeFlag) {
  struct Case {
    int32_t active;
    float far_distance, distance;
    int found;
    float radius;
    uint8_t in_range;
  };
  const Case cases[] = {
      {1, 25000.0f, 16667.0f, 1, 37500.0f, 1},  // one view: unclamped; c = 16666.67
      {1, 25000.0f, 16000.0f, 1, 37500.0f, 0},
      {2, 25000.0f, 15000.0f, 1, 22500.0f, 1},  // two: r clamped to 15000, c 15000
      {2, 25000.0f, 14999.0f, 1, 22500.0f, 0},
      {1, 6000.0f, 6000.0f, 1, 9000.0f, 1},  // below the clamp of c: at least r
      {1, 6000.0f, 5999.0f, 1, 9000.0f, 0},
      {1, 25000.0f, 29000.0f, 0, 37500.0f, 0},  // nothing audible
  };
  for (const Case& c : cases) {
    SourceRig rig;
    rig.set.active_count = c.active;
    // Fixed at two for all rows, so the clamp can only come from the active count.
    rig.set.view_count = 2;
    // Raised first, so the rows that expect 0 show that the flag is really written.
    rig.view.listener_in_range = 1;
    rig.view.params.far_distance = c.far_distance;
    g_query_distance = c.distance;
    g_query_found = c.found;
    ASSERT_EQ(0, camera_view_place_listener(&rig.view)) << c.distance;
    EXPECT_FLOAT_EQ(c.radius, g_placed_radius) << c.distance;
    EXPECT_EQ(c.in_range, rig.view.listener_in_range) << c.distance;
  }
  SourceRig rig;
  // These refusals come before any sound call, which the zero count of place calls confirms. A
  // latched set error is returned as it is.
  rig.set.busy = 1;
  EXPECT_EQ(16, camera_view_place_listener(&rig.view));
  rig.set.busy = 0;
  rig.set.error = 9;
  EXPECT_EQ(9, camera_view_place_listener(&rig.view));
  rig.set.error = 0;
  rig.view.world.sound_world = nullptr;
  EXPECT_EQ(120, camera_view_place_listener(&rig.view));
  EXPECT_EQ(0, g_place_calls);
  // Puts back the ops found before this rig was built; the call is expected to find no callbacks
  // there.
  camera_listener_ops = CameraListenerOps{rig.saved_ops};
  rig.view.world.sound_world = &rig.sound_world;
  EXPECT_EQ(129, camera_view_place_listener(&rig.view)) << "game audio not installed";
}

// Both views are walked through the first rig's set, so the second view is linked into it by
// index, by the views array and by its own set pointer.
TEST(CameraListener, SetWalks) {
  SourceRig a;
  SourceRig b;
  b.view.index = 1;
  a.set.view_count = 2;
  a.set.active_count = 2;
  a.set.views[1] = &b.view;
  b.view.set = &a.set;
  // With two active views the threshold is 15000, so 20000 puts both listeners in range.
  g_query_distance = 20000.0f;
  a.view.params.far_distance = b.view.params.far_distance = 25000.0f;
  ASSERT_EQ(0, camera_view_set_update_listeners(&a.set));
  EXPECT_EQ(2, g_place_calls);
  int out = -1;
  ASSERT_EQ(0, camera_view_set_listeners_in_range(&a.set, &out));
  EXPECT_EQ(1, out);
  b.view.listener_in_range = 0;
  ASSERT_EQ(0, camera_view_set_listeners_in_range(&a.set, &out));
  EXPECT_EQ(0, out) << "every active view must hear";
  a.set.active_count = 1;
  ASSERT_EQ(0, camera_view_set_listeners_in_range(&a.set, &out));
  EXPECT_EQ(1, out) << "an inactive view does not count";
  // A closed view that counts as active is an error, not a silent 0.
  b.view.initialised = 0;
  a.set.active_count = 2;
  EXPECT_EQ(120, camera_view_set_listeners_in_range(&a.set, &out));
  // Two active views out of one is an impossible count, and both walks answer 34.
  a.set.view_count = 1;
  EXPECT_EQ(34, camera_view_set_update_listeners(&a.set));
  EXPECT_EQ(34, camera_view_set_listeners_in_range(&a.set, &out));
  a.set.view_count = 2;
  a.set.owner = nullptr;
  EXPECT_EQ(22, camera_view_set_update_listeners(&a.set));
  // The walk stops at the first error.
  a.set.owner = &a;
  // Everything is valid again, so the 7 can only come from the place callback.
  b.view.initialised = 1;
  g_place_calls = 0;
  g_place_answer = 7;
  EXPECT_EQ(7, camera_view_set_update_listeners(&a.set));
  EXPECT_EQ(1, g_place_calls);
}

// A script-coded mode that places the eye where the test says.
struct PlacedMode {
  // First member for the same cast as in CountMode.
  CameraMode head;
  float lens[3];
  float eye[4];
  int updates;
};
int placed_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  PlacedMode* p = reinterpret_cast<PlacedMode*>(m);
  memcpy(out->eye, p->eye, sizeof p->eye);
  const float q[4] = {0, 0, 0, 1};
  memcpy(out->orientation, q, sizeof q);
  // One copy fills three sample fields, so fov and the near and far distances must lie side by
  // side in the lens order.
  memcpy(&out->fov, p->lens, sizeof p->lens);
  out->blended = 0;
  return 0;
}
int placed_update(CameraMode* m, uint32_t, uint32_t) {
  reinterpret_cast<PlacedMode*>(m)->updates++;
  return 0;
}
float* placed_lens(CameraMode* m) { return reinterpret_cast<PlacedMode*>(m)->lens; }
int placed_start(CameraMode*, uint32_t) { return 0; }
int fixed_reset_none(CameraMode*, uint32_t, uint32_t) { return 0; }
// The release and target callbacks are borrowed from the counting mode, which is fine because
// neither touches the mode it is given.
const CameraModeOps k_placed_ops = {placed_start, fixed_reset_none, count_release, placed_evaluate,
                                    placed_update, placed_lens, count_target};
float full_weight(CameraMode*, int* status) {
  *status = 0;
  return 1.0f;
}

TEST(CameraDirector, TheViewScriptSourceFeedsTheView) {
  SourceRig rig;
  CameraScriptSource source{};
  PlacedMode mode{{&k_placed_ops, 'W'}, {0.8f, 20.0f, 9000.0f}, {100.0f, 200.0f, 50.0f, 1.0f}, 0};
  CameraMode* slot = &mode.head;
  // The mode is a local variable, so it is pushed as not owned; otherwise the stack would try to
  // release it.
  ASSERT_EQ(0, camera_mode_stack_push(&source.stack, &slot, 1.0f, 0, 0));
  rig.view.source_kind = 3;
  // An update answers 129 for a missing script source, where a restart or a reset answers 120.
  EXPECT_EQ(129, camera_view_update(&rig.view)) << "no source record";
  rig.view.script = &source;
  const CameraScriptWeight saved = camera_script_weight;
  camera_script_weight = nullptr;
  EXPECT_EQ(129, camera_view_update(&rig.view)) << "no script weights";
  camera_script_weight = saved;
  EXPECT_EQ(120, camera_view_update(&rig.view)) << "the script modes' weights know only their own modes";
  camera_script_weight = full_weight;
  // The result is kept and the global weight function restored before the assertion, because a
  // failing ASSERT leaves the test at once and would pass full_weight on to later tests.
  const int rc = camera_view_update(&rig.view);
  camera_script_weight = saved;
  ASSERT_EQ(0, rc);
  EXPECT_EQ(1u, rig.view.ready);
  // One update after four calls: the three refused ones never got as far as updating the mode.
  EXPECT_EQ(1, mode.updates);
  EXPECT_FLOAT_EQ(100.0f, rig.view.params.eye[0]);
  EXPECT_FLOAT_EQ(50.0f, rig.view.params.eye[2]);
  EXPECT_FLOAT_EQ(9000.0f, rig.view.params.far_distance);
  // The mode and source are destroyed before the rig, so both links to them are cut here.
  camera_mode_stack_clear(&source.stack);
  rig.view.script = nullptr;
}

}  // namespace
