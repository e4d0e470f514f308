/*
 * Drives the camera mode stack with recording modes: each push puts a mode at the head, each
 * update raises the head's weight and fades the older entries, and evaluation blends the entries
 * by eased weight. The modes log their calls in order, so the tests can check who was started,
 * updated or released and when a walk stopped. A release may be refused, which leaves the stack
 * busy until it is retried. Later tests cover the world frame the modes are evaluated with and the
 * exact rounding of the easing curve.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_tuning.h"
#include "scene/effects/scene_state.h"

namespace {

// A mode kind that records its calls and answers what the test asks.
struct RecMode {
  // The head must stay the first member, because the ops receive a CameraMode pointer and cast it
  // back to RecMode.
  CameraMode head;
  // Held by pointer, since the struct comes from calloc and a vector member would never be
  // constructed; null turns logging off.
  std::vector<std::string>* log;
  char name;
  float eye[4];
  float target[4];
  float lens[3];
  int update_rc, release_rc, start_rc;
  uint32_t last_follower;
};

RecMode* rec(CameraMode* m) { return (RecMode*)m; }
void note(CameraMode* m, const char* what) {
  if (rec(m)->log) rec(m)->log->push_back(std::string(1, rec(m)->name) + what);
}
int r_start(CameraMode* m, uint32_t) {
  note(m, ":start");
  return rec(m)->start_rc;
}
int r_reset(CameraMode*, uint32_t, uint32_t) { return 0; }
// The call is logged even when it is refused, so a retried release appears twice in the log.
int r_release(CameraMode* m) {
  note(m, ":release");
  int rc = rec(m)->release_rc;
  rec(m)->release_rc = 0;  // refuses once
  return rc;
}
int r_evaluate(CameraMode* m, const CameraWorldFrame*, CameraSample* out) {
  memcpy(out->eye, rec(m)->eye, sizeof out->eye);
  memcpy(out->target, rec(m)->target, sizeof out->target);
  out->orientation[3] = 1.0f;
  out->fov = rec(m)->lens[0];
  out->blended = 7;  // the stack must set it
  return 0;
}
// A zero follower flag marks the head, logged as lead; older entries are logged as follow.
int r_update(CameraMode* m, uint32_t, uint32_t follower) {
  rec(m)->last_follower = follower;
  note(m, follower ? ":follow" : ":lead");
  return rec(m)->update_rc;
}
float* r_lens(CameraMode* m) { return rec(m)->lens; }
float* r_target(CameraMode* m) { return rec(m)->target; }

const CameraModeOps k_ops = {r_start, r_reset, r_release, r_evaluate, r_update, r_lens, r_target};
// The missing target op makes a mode that can be evaluated alone but not blended.
const CameraModeOps k_fixed_ops = {r_start, r_reset, r_release, r_evaluate, r_update, r_lens, nullptr};

// Every value scales with x, so a blended result shows how much each mode gave. With x = 2 the eye
// is (2, 4, 6), the target (-2, 0, 2) and the lens (2, 20, 200).
CameraMode* make(char name, std::vector<std::string>* log, float x, const CameraModeOps* ops = &k_ops) {
  RecMode* m = (RecMode*)calloc(1, sizeof(RecMode));
  m->head.ops = ops;
  m->head.code = '=';
  m->log = log;
  m->name = name;
  float eye[4] = {x, 2 * x, 3 * x, 0};
  float target[4] = {-x, 0, x, 0};
  memcpy(m->eye, eye, sizeof eye);
  memcpy(m->target, target, sizeof target);
  m->lens[0] = x;
  m->lens[1] = 10 * x;
  m->lens[2] = 100 * x;
  return &m->head;
}

struct Stack {
  CameraModeStack s{};
  std::vector<std::string> log;
  CameraWorldFrame frame{};
  Stack() {
    // The fourth component is 0 here, so a 1 in a blended result must have been written by the
    // stack.
    float rest[4] = {5, 6, 7, 0};
    memcpy(frame.rest_point, rest, sizeof rest);
  }
  ~Stack() {
    // Teardown runs whatever the test left: refusals are cleared first.
    for (CameraModeStackEntry* e = s.busy; e; e = nullptr) rec(e->mode)->release_rc = 0;
    // Clearing the refusals lets one clear call empty the stack; a mode still refusing would fail
    // the check below and keep its memory.
    for (CameraModeStackEntry* e = s.head; e; e = e->next) rec(e->mode)->release_rc = 0;
    EXPECT_EQ(0, camera_mode_stack_clear(&s));
  }
  // Index 0 is the newest entry and higher indices are older; past the end the result is null.
  CameraModeStackEntry* entry(int i) {
    CameraModeStackEntry* e = s.head;
    while (i-- > 0 && e) e = e->next;
    return e;
  }
  // Pushes an owned mode: on success the stack takes it over and empties the caller's slot.
  void push(char name, float x, float rate) {
    CameraMode* m = make(name, &log, x);
    ASSERT_EQ(0, camera_mode_stack_push(&s, &m, rate, 1, 0));
    EXPECT_EQ(nullptr, m);
  }
};

TEST(CameraModeStack, RateOneCutsInAndDropsEveryOlderEntryNextTick) {
  Stack st;
  st.push('a', 1, 0.1f);
  st.push('b', 2, 0.25f);
  st.push('c', 3, 1.0f);
  EXPECT_EQ(3, st.s.count);
  // Rate 1 gives full weight at the push itself, but the eased weight stays 0 until the next
  // update. Slower entries start at weight 0, as 'b' shows.
  EXPECT_EQ(1.0f, st.entry(0)->weight);
  EXPECT_EQ(0.0f, st.entry(0)->eased);
  EXPECT_EQ(0.0f, st.entry(1)->weight);
  st.log.clear();
  ASSERT_EQ(0, camera_mode_stack_update(&st.s, 1));
  EXPECT_EQ(1, st.s.count);
  EXPECT_EQ(1.0f, st.s.head->eased);
  // The older entries are released without being updated first, from newest to oldest.
  EXPECT_EQ((std::vector<std::string>{"c:lead", "b:release", "a:release"}), st.log);
  // A rate that only looks like 1.0 ramps.
  st.push('d', 4, 0.99999994f);
  EXPECT_EQ(0.0f, st.s.head->weight);
}

TEST(CameraModeStack, FollowersFadeAtTheHeadsRate) {
  Stack st;
  st.push('a', 1, 0.5f);
  // At rate 0.5 the weight goes 0.5, 1.0, 1.0: the third tick shows that it stops at full weight.
  for (int i = 0; i < 3; i++) ASSERT_EQ(0, camera_mode_stack_update(&st.s, i));
  ASSERT_EQ(1.0f, st.s.head->weight);
  st.push('b', 2, 0.1f);
  float up = 0, down = 1;
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(0, camera_mode_stack_update(&st.s, 10 + i));
    // The older entry loses the head's 0.1 each tick, not its own rate of 0.5, so after four ticks
    // the weights are about 0.4 and 0.6.
    up += 0.1f;
    down -= 0.1f;
    EXPECT_FLOAT_EQ(up, st.entry(0)->weight) << i;
    EXPECT_FLOAT_EQ(down, st.entry(1)->weight) << i;
    EXPECT_EQ(0u, rec(st.entry(0)->mode)->last_follower);
    EXPECT_EQ(1u, rec(st.entry(1)->mode)->last_follower);
  }
  float w = st.entry(0)->weight;
  // The easing is 3w² - 2w³; at w = 0.4 that is 0.48 - 0.128 = 0.352.
  EXPECT_FLOAT_EQ(3 * w * w - 2 * w * w * w, st.entry(0)->eased);
  // The faded entry is dropped along the way, which ends the loop early; the limit of 10 stops a
  // failure from looping on.
  for (int i = 0; i < 10 && st.s.count > 1; i++) ASSERT_EQ(0, camera_mode_stack_update(&st.s, 20 + i));
  EXPECT_EQ(1, st.s.count);
  EXPECT_FLOAT_EQ(1.0f, st.s.head->weight);
}

TEST(CameraModeStack, UpdateErrorsStopTheWalk) {
  Stack st;
  // An empty stack is an error for update, with a different code from a null stack.
  EXPECT_EQ(120, camera_mode_stack_update(&st.s, 0));
  EXPECT_EQ(22, camera_mode_stack_update(nullptr, 0));
  st.push('a', 1, 1.0f);
  st.push('b', 2, 1.0f);
  st.push('c', 3, 0.5f);
  rec(st.entry(1)->mode)->update_rc = 5;
  st.log.clear();
  EXPECT_EQ(5, camera_mode_stack_update(&st.s, 1));
  EXPECT_EQ((std::vector<std::string>{"c:lead", "b:follow"}), st.log);  // 'a' is not reached
  // 'b' still answers 5, but the head is updated first, so its 33 is the one returned.
  rec(st.entry(0)->mode)->update_rc = 33;
  EXPECT_EQ(33, camera_mode_stack_update(&st.s, 2));
}

TEST(CameraModeStack, OneEntryEvaluatesAloneEvenWithoutATarget) {
  Stack st;
  CameraMode* m = make('p', &st.log, 2, &k_fixed_ops);
  ASSERT_EQ(0, camera_mode_stack_push(&st.s, &m, 0.1f, 1, 0));
  CameraSample out{};
  // The lone entry still has weight 0, yet its sample comes through in full: weights don't matter
  // until there are two entries.
  ASSERT_EQ(0, camera_mode_stack_evaluate(&st.s, &st.frame, &out));
  EXPECT_EQ(0, out.blended);
  EXPECT_EQ(2.0f, out.eye[0]);
  EXPECT_EQ(2.0f, out.fov);
  EXPECT_EQ(1.0f, out.orientation[3]);
  // With a second entry the target-less mode cannot be blended.
  st.push('q', 3, 1.0f);
  EXPECT_EQ(129, camera_mode_stack_evaluate(&st.s, &st.frame, &out));
}

TEST(CameraModeStack, BlendIsTheWeightedMeanAndRestsWhenNoneQualifies) {
  Stack st;
  CameraSample out{};
  EXPECT_EQ(120, camera_mode_stack_evaluate(&st.s, &st.frame, &out));
  // Neither entry has been updated, so both eased weights are 0 and the blend has nothing to use.
  st.push('a', 1, 0.001f);
  st.push('b', 2, 0.001f);
  ASSERT_EQ(0, camera_mode_stack_evaluate(&st.s, &st.frame, &out));
  const float rest[4] = {5, 6, 7, 1};
  EXPECT_EQ(0, memcmp(rest, out.eye, sizeof rest));
  EXPECT_EQ(0, memcmp(rest, out.target, sizeof rest));
  EXPECT_EQ(1, out.blended);
  // Eased weights at the threshold do not count.
  st.entry(0)->eased = 0.0001f;
  st.entry(1)->eased = 0.0001f;
  ASSERT_EQ(0, camera_mode_stack_evaluate(&st.s, &st.frame, &out));
  EXPECT_EQ(0, memcmp(rest, out.eye, sizeof rest));
  // Eased 0.25 and 0.75: a quarter of the head, three quarters of the older.
  st.entry(0)->eased = 0.25f;
  st.entry(1)->eased = 0.75f;
  ASSERT_EQ(0, camera_mode_stack_evaluate(&st.s, &st.frame, &out));
  // The head 'b' has eye x 2 and 'a' has 1, so the result is 0.25 * 2 + 0.75 * 1 = 1.25.
  EXPECT_FLOAT_EQ(1.25f, out.eye[0]);
  EXPECT_FLOAT_EQ(2.5f, out.eye[1]);
  EXPECT_EQ(1.0f, out.eye[3]);
  EXPECT_FLOAT_EQ(-1.25f, out.target[0]);
  EXPECT_FLOAT_EQ(1.25f, out.target[2]);
  EXPECT_EQ(1.0f, out.target[3]);
  EXPECT_EQ(1, out.blended);
}

TEST(CameraModeStack, LensBlendsByRawWeight) {
  Stack st;
  float lens[3] = {9, 9, 9};
  // Unlike evaluate, blending the lens of an empty stack succeeds and overwrites the output with
  // zeros.
  ASSERT_EQ(0, camera_mode_stack_blend_lens(&st.s, lens));
  EXPECT_EQ(0.0f, lens[0] + lens[1] + lens[2]);
  st.push('a', 1, 1.0f);
  st.push('b', 3, 0.5f);  // raw weight 0: left out
  ASSERT_EQ(0, camera_mode_stack_blend_lens(&st.s, lens));
  EXPECT_EQ(1.0f, lens[0]);
  EXPECT_EQ(100.0f, lens[2]);
  // Only the raw weights are set and the eased ones are still 0, so a blend by eased weight would
  // fail here. Half of each gives (1 + 3) / 2 = 2 and (10 + 30) / 2 = 20.
  st.entry(0)->weight = 0.5f;
  st.entry(1)->weight = 0.5f;
  ASSERT_EQ(0, camera_mode_stack_blend_lens(&st.s, lens));
  EXPECT_FLOAT_EQ(2.0f, lens[0]);
  EXPECT_FLOAT_EQ(20.0f, lens[1]);
}

TEST(CameraModeStack, ARefusedReleaseDuringClearIsRetriedFirst) {
  Stack st;
  st.push('a', 1, 1.0f);
  st.push('b', 2, 1.0f);
  st.push('c', 3, 1.0f);
  rec(st.entry(1)->mode)->release_rc = 16;
  st.log.clear();
  EXPECT_EQ(16, camera_mode_stack_clear(&st.s));
  ASSERT_NE(nullptr, st.s.busy);
  EXPECT_EQ('b', rec(st.s.busy->mode)->name);
  // 'c' is gone; the count still covers the refused 'b' and the unreached 'a'.
  EXPECT_EQ(2, st.s.count);
  CameraSample out;
  float lens[3];
  CameraMode* m = make('x', nullptr, 1);
  // While an entry is busy, the calls below answer 16 and do no work. The refused push leaves the
  // mode with the caller, which must free it.
  EXPECT_EQ(16, camera_mode_stack_push(&st.s, &m, 1.0f, 1, 0));
  free(m);
  EXPECT_EQ(16, camera_mode_stack_update(&st.s, 0));
  EXPECT_EQ(16, camera_mode_stack_evaluate(&st.s, &st.frame, &out));
  EXPECT_EQ(16, camera_mode_stack_blend_lens(&st.s, lens));
  EXPECT_EQ(16, camera_mode_stack_start_all(&st.s, 0));
  EXPECT_EQ(16, camera_mode_stack_remove(&st.s, st.s.head->mode));  // not the busy one
  // The retry starts with the busy entry and then goes on to the rest, so 'b' is released before
  // 'a'.
  EXPECT_EQ(0, camera_mode_stack_clear(&st.s));
  EXPECT_EQ((std::vector<std::string>{"c:release", "b:release", "b:release", "a:release"}), st.log);
  EXPECT_EQ(0, st.s.count);
  EXPECT_EQ(nullptr, st.s.head);
  EXPECT_EQ(nullptr, st.s.busy);
}

TEST(CameraModeStack, RemoveAndUnownedModes) {
  Stack st;
  CameraMode* kept = make('k', &st.log, 1);
  ASSERT_EQ(0, camera_mode_stack_push(&st.s, &kept, 1.0f, 0, 0));
  EXPECT_NE(nullptr, kept);  // not owned: the caller keeps its slot
  st.push('a', 2, 1.0f);
  st.push('b', 3, 1.0f);
  CameraMode* middle = st.entry(1)->mode;
  st.log.clear();
  EXPECT_EQ(0, camera_mode_stack_remove(&st.s, middle));
  EXPECT_EQ(2, st.s.count);
  EXPECT_EQ('b', rec(st.entry(0)->mode)->name);
  EXPECT_EQ(kept, st.entry(1)->mode);
  // Taking out a middle entry must repair the backward link as well as the forward one.
  EXPECT_EQ(st.entry(0), st.entry(1)->previous);
  EXPECT_EQ(0, camera_mode_stack_remove(&st.s, middle));  // gone already: nothing to do
  EXPECT_EQ(0, camera_mode_stack_remove(&st.s, kept));
  EXPECT_EQ((std::vector<std::string>{"a:release"}), st.log);  // the unowned mode is not released
  EXPECT_EQ(1, st.s.count);
  // The unowned mode is destroyed only after the stack has let go of it, or the stack would keep a
  // dangling pointer. This also logs a release, so the log is checked beforehand.
  EXPECT_EQ(0, camera_mode_destroy(&kept));
  EXPECT_EQ(nullptr, kept);
  EXPECT_EQ(22, camera_mode_stack_remove(&st.s, nullptr));
}

TEST(CameraModeStack, PushStartsAndStartAll) {
  Stack st;
  CameraMode* m = make('a', &st.log, 1);
  rec(m)->start_rc = 11;
  // A failing start undoes the push: nothing is added, and the same mode can be pushed again once
  // it starts.
  EXPECT_EQ(11, camera_mode_stack_push(&st.s, &m, 1.0f, 1, 0));
  EXPECT_NE(nullptr, m);  // stays with the caller
  EXPECT_EQ(0, st.s.count);
  rec(m)->start_rc = 0;
  ASSERT_EQ(0, camera_mode_stack_push(&st.s, &m, 1.0f, 1, 0));
  EXPECT_EQ(nullptr, m);
  CameraMode* empty = nullptr;
  EXPECT_EQ(22, camera_mode_stack_push(&st.s, &empty, 1.0f, 1, 0));
  EXPECT_EQ(22, camera_mode_stack_push(&st.s, nullptr, 1.0f, 1, 0));
  st.push('b', 2, 0.5f);
  st.log.clear();
  ASSERT_EQ(0, camera_mode_stack_start_all(&st.s, 3));
  // Starting runs from the head to the oldest entry.
  EXPECT_EQ((std::vector<std::string>{"b:start", "a:start"}), st.log);
}

TEST(CameraModeStack, DestroyKeepsARefusedMode) {
  CameraMode* m = make('a', nullptr, 1);
  rec(m)->release_rc = 16;
  EXPECT_EQ(16, camera_mode_destroy(&m));
  EXPECT_NE(nullptr, m);
  // The mode refuses only once, so the same slot can be destroyed on the second try. Destroying
  // the emptied slot again does nothing and succeeds.
  EXPECT_EQ(0, camera_mode_destroy(&m));
  EXPECT_EQ(nullptr, m);
  EXPECT_EQ(0, camera_mode_destroy(&m));
  EXPECT_EQ(22, camera_mode_destroy(nullptr));
}

}  // namespace

namespace {

TEST(CameraWorldFrame, InitFillsTheFrame) {
  CameraWorldFrame f;
  // Filling the frame with a non-zero pattern makes a field that init leaves unwritten show up in
  // the checks.
  memset(&f, 0x77, sizeof f);
  GameRandom random;
  random_seed(&random, 12345);
  const float lens[3] = {0.78539819f, 10.0f, 20000.0f};
  int renderer = 0;
  ASSERT_EQ(0, camera_world_frame_init(&f, &renderer, lens, &random));
  EXPECT_EQ(&renderer, f.renderer);
  const float origin[4] = {0, 0, 0, 1}, x[4] = {1, 0, 0, 0}, up[4] = {0, 0, 1, 0};
  EXPECT_EQ(0, memcmp(origin, f.rest_point, sizeof origin));
  EXPECT_EQ(0, memcmp(x, f.rest_direction, sizeof x));
  EXPECT_EQ(0, memcmp(x, f.axis_x, sizeof x));
  EXPECT_EQ(0, memcmp(up, f.axis_up, sizeof up));
  EXPECT_EQ(1.0f, f.axis_y[1]);
  // In a flat 4 by 4 matrix the diagonal lies at indices 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; i++) EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, f.orientation_base[i]) << i;
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(3.0f, f.constant_three[i]);
    EXPECT_EQ(0.5f, f.constant_half[i]);
  }
  EXPECT_EQ(0, memcmp(lens, f.default_lens, sizeof lens));
  // Course up becomes view up and course forward goes into the screen.
  EXPECT_EQ(1.0f, f.view_base[2 * 4 + 1]);
  EXPECT_EQ(1.0f, f.view_base[0 * 4 + 2]);
  EXPECT_EQ(1.0f, f.view_base[15]);
  // The frame holds its own generator state, equal to the one passed in, so both must give the
  // same next number.
  GameRandom copy = random;
  EXPECT_EQ(random_next(&copy), random_next(&f.random));
  EXPECT_EQ(22, camera_world_frame_init(nullptr, &renderer, lens, &random));
  EXPECT_EQ(22, camera_world_frame_init(&f, &renderer, nullptr, &random));
  EXPECT_EQ(22, camera_world_frame_init(&f, &renderer, lens, nullptr));
}

}  // namespace

namespace {

// The eased weight in its own rounding order, bit for bit, over a sweep of raw weights.
TEST(CameraModeStack, EasedWeightRoundsInItsOrder) {
  // Dividing by 997 gives fractions that rarely fit a float exactly, and the last few weights go
  // slightly past 1.
  for (int i = 0; i <= 1000; i++) {
    float w = (float)i / 997.0f;
    float s = w * w;
    float ws = w * s;
    // Doubling by addition and subtracting last are part of the expected result; another order
    // could differ in the last bit, which memcmp would catch.
    float e = 3.0f * s - (ws + ws);
    // The curve peaks at 1 when w is 1, so only rounding near there could lift the result above
    // it.
    if (e > 1.0f) e = 1.0f;
    float got = camera_mode_eased_weight(w);
    EXPECT_EQ(0, memcmp(&e, &got, sizeof e)) << "w=" << w << " got " << got << " want " << e;
  }
  EXPECT_EQ(0.0f, camera_mode_eased_weight(0.0f));
  EXPECT_EQ(1.0f, camera_mode_eased_weight(1.0f));
  EXPECT_EQ(0.5f, camera_mode_eased_weight(0.5f));
}

}  // namespace

namespace {

TEST(CameraWorldFrame, TheGameplaysFrameLivesInItsSceneRecord) {
  GameplayContext* g = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ASSERT_NE(nullptr, g);
  // The gameplay has no frame until its scene state is made, and asking for it early gives null
  // rather than an error.
  EXPECT_EQ(nullptr, camera_world_frame_of(g));
  EXPECT_EQ(nullptr, camera_world_frame_of(nullptr));
  ASSERT_EQ(0, scene_state_make(g));
  CameraWorldFrame* f = camera_world_frame_of(g);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0u, (uintptr_t)f % 16);
  GameRandom random;
  random_seed(&random, 7);
  const float lens[3] = {1, 2, 3};
  // A null renderer is accepted, unlike a null lens or random.
  EXPECT_EQ(0, camera_world_frame_init(f, nullptr, lens, &random));
  EXPECT_EQ(1.0f, f->rest_point[3]);
  // The scene state is released through the gameplay, so it must go before the gameplay's own
  // memory.
  EXPECT_EQ(0, scene_state_free(g));
  free(g);
}

}  // namespace
