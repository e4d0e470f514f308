// The view history: captures of the view set, pushes with their restart rules, the blends
// and the samples at display times between the recorded steps.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "scene/camera/camera_view.h"
#include "scene/camera/camera_view_history.h"
#include "tests/support/scene_lens.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A failing conversion is reported here but does not stop the test; the caller then goes on with
// time 0.
uint64_t tick_time(uint64_t tick, uint32_t rate) {
  uint64_t t = 0;
  EXPECT_EQ(camera_tick_time(tick, rate, &t), 0);
  return t;
}

// A snapshot of `count` views whose moving lens is keyed by k: eye x = 10k, fov 0.5 + k/100.
CameraViewSnapshot snap(float k, uint32_t count = 1) {
  CameraViewSnapshot s;
  // Clears padding as well, since the tests compare whole snapshots with memcmp.
  memset(&s, 0, sizeof s);
  s.count = count;
  // Both views are filled whatever the count, so a test can change the count alone and still have
  // sound data in the second slot.
  for (uint32_t v = 0; v < 2; v++) {
    CameraViewParams& p = s.params[v];
    p.fov = 0.5f + k / 100.0f;
    p.near_distance = 1.0f + k;
    p.far_distance = 1000.0f + k;
    p.fov_limit = 1.2f;
    p.plane_floor = 30.0f;
    p.far_limit = 30000.0f;
    p.eye[0] = 10.0f * k;
    // The view number is added so the two views' lenses are never equal.
    p.eye[1] = 2.0f * k + (float)v;
    p.eye[2] = 5.0f;
    p.orientation[3] = 1.0f;  // identity
    camera_lens_set_transform(&p, kIdentity);
    s.viewport[v][2] = 640.0f;
    s.viewport[v][3] = 480.0f;
    s.source_kind[v] = 2;
  }
  return s;
}

// An all-zero record is an empty history, so no opening call is needed.
struct History {
  CameraViewHistory h;
  History() { memset(&h, 0, sizeof h); }
  int push(float k, uint64_t time, const float* base = kIdentity) {
    CameraViewSnapshot s = snap(k);
    return camera_view_history_push(&h, &s, time, base);
  }
};

// The history holds three entries in order of time. A newer time appends, an equal time overwrites
// the last entry, and an older one is refused.
TEST(CameraViewHistoryPush, AppendsReplacesAndDropsTheOldest) {
  History t;
  ASSERT_EQ(t.push(1, 100), 0);
  ASSERT_EQ(t.push(2, 200), 0);
  ASSERT_EQ(t.push(3, 200), 0);  // the same time replaces the newest
  ASSERT_EQ(t.h.count, 2u);
  EXPECT_EQ(t.h.entries[1].params[0].eye[0], 30.0f);
  ASSERT_EQ(t.push(4, 300), 0);
  ASSERT_EQ(t.push(5, 400), 0);  // full: the oldest goes
  ASSERT_EQ(t.h.count, 3u);
  // The times were 100, 200 and 300; adding 400 shifts them to 200, 300 and 400.
  EXPECT_EQ(t.h.times[0], 200u);
  EXPECT_EQ(t.h.times[2], 400u);
  EXPECT_EQ(t.h.entries[0].params[0].eye[0], 30.0f);
  EXPECT_EQ(t.h.entries[2].params[0].eye[0], 50.0f);

  // A whole copy, so the refused push is shown to leave every byte alone.
  CameraViewHistory before = t.h;
  EXPECT_EQ(t.push(6, 399), 34);
  EXPECT_EQ(memcmp(&before, &t.h, sizeof before), 0);

  CameraViewSnapshot bad = snap(1);
  // A snapshot must hold one or two views; 3 and 0 are both refused.
  bad.count = 3;
  EXPECT_EQ(camera_view_history_push(&t.h, &bad, 500, kIdentity), 22);
  bad.count = 0;
  EXPECT_EQ(camera_view_history_push(&t.h, &bad, 500, kIdentity), 22);
  // A stored count above the three entries is caught before anything is written, even though the
  // snapshot itself is good.
  t.h.count = 4;
  EXPECT_EQ(t.push(1, 500), 22);
}

// Recorded entries can only be blended while they share a layout. When the matrix, viewports,
// source kinds, lens limits or view count change, the push drops the older entries and keeps the
// new one alone.
TEST(CameraViewHistoryPush, ALayoutChangeRestartsWithOneEntry) {
  // Each row changes a single thing, in the snapshot or in the base matrix, so a comparison
  // missing from the push fails exactly one row.
  struct Case {
    const char* name;
    void (*change)(CameraViewSnapshot*, float*);
  } cases[] = {
      {"base matrix", [](CameraViewSnapshot*, float* m) { m[13] = 1.0f; }},
      {"viewport", [](CameraViewSnapshot* s, float*) { s->viewport[0][2] = 320.0f; }},
      {"second viewport", [](CameraViewSnapshot* s, float*) { s->viewport[1][0] = 320.0f; }},
      {"source kind", [](CameraViewSnapshot* s, float*) { s->source_kind[1] = 3; }},
      {"fov limit", [](CameraViewSnapshot* s, float*) { s->params[0].fov_limit = 1.0f; }},
      {"plane floor", [](CameraViewSnapshot* s, float*) { s->params[1].plane_floor = 31.0f; }},
      {"far limit", [](CameraViewSnapshot* s, float*) { s->params[0].far_limit = 20000.0f; }},
      {"view count", [](CameraViewSnapshot* s, float*) { s->count = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraViewHistory h;
    memset(&h, 0, sizeof h);
    // Two matching entries go in first: without a restart the third push would give a count of 3,
    // not 1.
    CameraViewSnapshot a = snap(1, 2), b = snap(2, 2), next = snap(3, 2);
    ASSERT_EQ(camera_view_history_push(&h, &a, 100, kIdentity), 0);
    ASSERT_EQ(camera_view_history_push(&h, &b, 200, kIdentity), 0);
    float base[16];
    // A fresh copy for each row, because one of them edits the matrix.
    memcpy(base, kIdentity, sizeof base);
    c.change(&next, base);
    ASSERT_EQ(camera_view_history_push(&h, &next, 300, base), 0);
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.times[0], 300u);
    EXPECT_EQ(memcmp(&h.entries[0], &next, sizeof next), 0);
    // The history must adopt the new matrix too, or the next push would see a change again and
    // restart once more.
    EXPECT_EQ(memcmp(h.base_matrix, base, sizeof base), 0);
  }
  // A lens that only moves keeps the history.
  CameraViewHistory h;
  memset(&h, 0, sizeof h);
  // The key jumps from 1 to 9, which moves the eye by 80 yet leaves the limits as they were.
  CameraViewSnapshot a = snap(1, 2), b = snap(9, 2);
  ASSERT_EQ(camera_view_history_push(&h, &a, 100, kIdentity), 0);
  ASSERT_EQ(camera_view_history_push(&h, &b, 200, kIdentity), 0);
  EXPECT_EQ(h.count, 2u);
}

TEST(CameraViewHistoryPush, TickTimesRoundUpAndOverflowIs132) {
  // 1000000000 / 90 is 11111111.1 and is rounded up to 11111112, while 3 ticks at 60 Hz come to
  // exactly 50000000.
  EXPECT_EQ(tick_time(1, 90), 11111112u);
  EXPECT_EQ(tick_time(3, 60), 50000000u);
  EXPECT_EQ(tick_time(0, 90), 0u);
  uint64_t t = 0;
  EXPECT_EQ(camera_tick_time(UINT64_MAX, 60, &t), 132);
  // This is 18446744073 whole seconds. The result fits in 64 bits although the tick count times
  // 1000000000 would not, so the conversion cannot simply multiply first.
  EXPECT_EQ(camera_tick_time(UINT64_MAX / 1000000000ull * 60, 60, &t), 0);  // just fits
  History h;
  CameraViewSnapshot s = snap(1);
  // A rate of 30 is refused and an overflowing tick is reported. Neither call may leave an entry
  // behind.
  EXPECT_EQ(camera_view_history_push_tick(&h.h, &s, 5, 30, kIdentity), 22);
  EXPECT_EQ(camera_view_history_push_tick(&h.h, &s, UINT64_MAX, 90, kIdentity), 132);
  EXPECT_EQ(h.h.count, 0u);
  ASSERT_EQ(camera_view_history_push_tick(&h.h, &s, 7, 90, kIdentity), 0);
  EXPECT_EQ(h.h.times[0], tick_time(7, 90));
}

TEST(CameraViewHistoryBlend, EndsCopyTheLensBitForBit) {
  CameraViewSnapshot a = snap(1), b = snap(2);
  // Orientations far apart, so a slerp would not give the ends' exact bits back.
  a.params[0].orientation[0] = 0.6f;
  // With the 0.6 above this is still a unit quaternion: 0.36 + 0.64 = 1.
  a.params[0].orientation[3] = 0.8f;
  // Matrices that a rebuild would not give back.
  a.params[0].view_matrix[1] = 7.0f;
  b.params[0].view_matrix[1] = -7.0f;
  // Weights 0 and 1 must hand back a and b themselves, with no rounding from a blend and no
  // rebuilt matrix.
  for (float w : {0.0f, 1.0f}) {
    CameraViewParams out;
    // Junk in the output shows that the whole record is copied, since memcmp looks at padding too.
    memset(&out, 0xAB, sizeof out);
    ASSERT_EQ(camera_view_params_blend(&a.params[0], &b.params[0], kIdentity, w, &out), 0);
    const CameraViewParams& want = w == 0.0f ? a.params[0] : b.params[0];
    EXPECT_EQ(memcmp(&out, &want, sizeof out), 0) << w;
    CameraViewSnapshot s;
    ASSERT_EQ(camera_view_snapshot_blend(&a, &b, kIdentity, w, &s), 0);
    EXPECT_EQ(memcmp(&s.params[0], &want, sizeof want), 0) << w;
  }
}

TEST(CameraViewHistoryBlend, MidwayBlendsInDoubleAndRebuildsTheMatrix) {
  SceneLensGuard lens;  // the view matrices are the front end's camera's
  CameraViewSnapshot a = snap(1), b = snap(3);
  b.params[0].eye[2] = 9.0f;
  CameraViewParams out;
  ASSERT_EQ(camera_view_params_blend(&a.params[0], &b.params[0], kIdentity, 0.25f, &out), 0);
  // The sum is done in double and rounded to float once, giving 15 here. Blending in float could
  // differ in the last bit and break these exact comparisons.
  EXPECT_EQ(out.eye[0], (float)(10.0 + 0.25 * (30.0 - 10.0)));
  EXPECT_EQ(out.eye[2], 6.0f);
  EXPECT_EQ(out.fov, (float)((double)0.51f + 0.25 * ((double)0.53f - (double)0.51f)));
  // A quarter of the way from 1001 to 1003.
  EXPECT_EQ(out.far_distance, 1001.5f);
  EXPECT_EQ(out.fov_limit, b.params[0].fov_limit);
  // Identity orientation and base: the matrix translates by -eye.
  EXPECT_EQ(out.view_matrix[12], -out.eye[0]);
  EXPECT_EQ(out.view_matrix[14], -out.eye[2]);
  EXPECT_EQ(out.forward[2], out.view_matrix[10]);

  // A value that is not finite is reported as 33 rather than passed on to the renderer.
  b.params[0].near_distance = INFINITY;
  EXPECT_EQ(camera_view_params_blend(&a.params[0], &b.params[0], kIdentity, 0.5f, &out), 33);

  CameraViewSnapshot s, c = snap(2);
  // Snapshots with different source kinds or view counts do not belong together and give 16385,
  // the weight being valid in both calls.
  c.source_kind[0] = 4;
  EXPECT_EQ(camera_view_snapshot_blend(&a, &c, kIdentity, 0.5f, &s), 16385);
  CameraViewSnapshot two = snap(2, 2);
  EXPECT_EQ(camera_view_snapshot_blend(&a, &two, kIdentity, 0.5f, &s), 16385);
  EXPECT_EQ(camera_view_snapshot_blend(&a, &b, kIdentity, 1.5f, &s), 22);
  // NaN fails every comparison, so the range test has to be written in a way that rejects it as
  // well.
  EXPECT_EQ(camera_view_snapshot_blend(&a, &b, kIdentity, NAN, &s), 22);
}

// Sampling looks back from the display time so that a later entry is there to blend towards.
// Half-way through tick 12 this means 10.5 at 90 Hz and 11.5 at 60 Hz, so eye x comes to 105 and
// 115.
TEST(CameraViewHistorySample, LagsTwoTicksAt90AndOneAt60) {
  SceneLensGuard lens;  // the view matrices are the front end's camera's
  struct Case {
    uint32_t rate;
    uint64_t want_tick;
  } cases[] = {{90, 10}, {60, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    History t;
    // Ticks 10 to 12 fill the history, which covers both lags.
    for (uint64_t k = 10; k <= 12; k++) ASSERT_EQ(t.push((float)k, tick_time(k, c.rate)), 0);
    // Display time: half-way through tick 12.
    const uint64_t time = (tick_time(12, c.rate) + tick_time(13, c.rate)) / 2;
    CameraViewSample s;
    ASSERT_EQ(camera_view_history_sample(&t.h, time, 1, c.rate, &s), 0);
    EXPECT_EQ(s.tick, c.want_tick);
    EXPECT_NEAR(s.fraction, 0.5f, 1e-6f);
    // The reported time is that of the entry at the start of the blend, not the display time.
    EXPECT_EQ(s.time, tick_time(c.want_tick, c.rate));
    EXPECT_NEAR(s.snapshot.params[0].eye[0], 10.0f * ((float)c.want_tick + 0.5f), 1e-3f);
  }
}

TEST(CameraViewHistorySample, EdgesAndBadInput) {
  History t;
  CameraViewSample s;
  // A known pattern, so the refused calls can be shown to leave the output alone.
  memset(&s, 0x5A, sizeof s);
  const CameraViewSample untouched = s;
  EXPECT_EQ(camera_view_history_sample(&t.h, 1000000000, 1, 90, &s), 11);  // empty
  ASSERT_EQ(t.push(10, tick_time(10, 90)), 0);
  EXPECT_EQ(camera_view_history_sample(&t.h, 1000000000, 1, 90, &s), 11);  // one entry
  ASSERT_EQ(t.push(11, tick_time(11, 90)), 0);
  // Of the rates, 75 is not accepted, and that is 22 rather than the 11 used when no sample is
  // available.
  EXPECT_EQ(camera_view_history_sample(&t.h, 1000000000, 1, 75, &s), 22);
  // Ten nanoseconds is less than the two-tick lag; taking the lag off unchecked would wrap the
  // unsigned time round.
  EXPECT_EQ(camera_view_history_sample(&t.h, 10, 1, 90, &s), 11);  // before the lag
  EXPECT_EQ(memcmp(&s, &untouched, sizeof s), 0);

  // Far past the newest entry: clamped with interpolation, none without.
  const uint64_t late = tick_time(20, 90);
  // Tick 20 less the lag is 18, well past the newest entry at 11, so that entry is returned as it
  // is.
  ASSERT_EQ(camera_view_history_sample(&t.h, late, 1, 90, &s), 0);
  EXPECT_EQ(s.snapshot.params[0].eye[0], 110.0f);
  EXPECT_EQ(s.time, tick_time(11, 90));
  EXPECT_EQ(camera_view_history_sample(&t.h, late, 0, 90, &s), 11);
  // Within one tick past the newest, an unblended sample stands without interpolation.
  ASSERT_EQ(camera_view_history_sample(&t.h, tick_time(13, 90) + 5000000, 0, 90, &s), 0);
  EXPECT_EQ(s.snapshot.params[0].eye[0], 110.0f);

  // Entries of two view counts cannot blend.
  CameraViewSnapshot two = snap(12, 2);
  // Written straight into the entry, because a push would have restarted the history on the
  // changed view count.
  t.h.entries[1] = two;
  EXPECT_EQ(camera_view_history_sample(&t.h, tick_time(12, 90) + 5555555, 1, 90, &s), 42);
  t.h.entries[1] = snap(11);
  // Two entries at one time leave no interval to divide by, so the history is reported as
  // inconsistent.
  t.h.times[1] = t.h.times[0];
  EXPECT_EQ(camera_view_history_sample(&t.h, t.h.times[0] * 2, 1, 90, &s), 42);
}

// Here the caller names the current tick, the tick to draw and that tick's time. At 90 Hz the
// fraction runs over three ticks from the drawn one, so that successive displays move evenly
// through a step.
TEST(CameraViewHistorySample, StepAlignedAt90AndTheStepRangeCheck) {
  SceneLensGuard lens;  // the view matrices are the front end's camera's
  History t;
  ASSERT_EQ(t.push(10, tick_time(10, 90)), 0);
  ASSERT_EQ(t.push(11, tick_time(11, 90)), 0);
  // A display time inside tick 11, drawing step 10 with tick 11 current.
  const uint64_t time = tick_time(11, 90) + 3000000;
  CameraViewSample s;
  ASSERT_EQ(camera_view_history_sample_tick(&t.h, time, 1, 90, 11, 10, tick_time(10, 90), &s), 0);
  EXPECT_EQ(s.tick, 10u);
  EXPECT_EQ(s.time, tick_time(10, 90));
  // The time is 125222223, which is 11.27 ticks. Less 10 that leaves 1.27, and a third of it is
  // 0.4233, so eye x is about 104.23.
  const double h = ((double)time * 90.0 - 10e9) / 3e9;
  EXPECT_EQ(s.fraction, (float)h);
  EXPECT_NEAR(s.snapshot.params[0].eye[0], (float)(100.0 + 10.0 * h), 1e-3f);
  // The display time must lie in the current tick.
  EXPECT_EQ(camera_view_history_sample_90hz(&t.h, tick_time(13, 90), 1, 11, 10, tick_time(10, 90), &s), 11);
  // No recorded entry at the tick time.
  EXPECT_EQ(camera_view_history_sample_90hz(&t.h, time, 1, 11, 10, tick_time(10, 90) + 1, &s), 11);
  // The newest entry alone: only without interpolation.
  EXPECT_EQ(camera_view_history_sample_90hz(&t.h, tick_time(12, 90) + 1, 1, 12, 11, tick_time(11, 90), &s), 11);
  ASSERT_EQ(camera_view_history_sample_90hz(&t.h, tick_time(12, 90) + 1, 0, 12, 11, tick_time(11, 90), &s), 0);
  EXPECT_EQ(s.snapshot.params[0].eye[0], 110.0f);

  // The next entry lies beyond the current tick: no step-aligned blend towards it yet.
  History gap;
  ASSERT_EQ(gap.push(10, tick_time(10, 90)), 0);
  ASSERT_EQ(gap.push(12, tick_time(12, 90)), 0);
  // The next entry is tick 12 while the current tick is 11, so the blend has to wait.
  EXPECT_EQ(camera_view_history_sample_90hz(&gap.h, time, 1, 11, 10, tick_time(10, 90), &s), 11);
  ASSERT_EQ(camera_view_history_sample_90hz(&gap.h, tick_time(12, 90) + 1, 1, 12, 10, tick_time(10, 90), &s), 0);
  // h = (time x 90 - 10 ticks) / 3 ticks, w = (10 - 10 + h) / (12 - 10).
  const double hg = ((double)(tick_time(12, 90) + 1) * 90.0 - 10e9) / 3e9;
  EXPECT_NEAR(s.snapshot.params[0].eye[0], (float)(100.0 + 20.0 * (hg / 2.0)), 1e-3f);

  // At 60 Hz the plain sample must fall inside the drawn range.
  History u;
  for (uint64_t k = 10; k <= 12; k++) ASSERT_EQ(u.push((float)k, tick_time(k, 60)), 0);
  const uint64_t mid = (tick_time(12, 60) + tick_time(13, 60)) / 2;
  // The plain sample falls on tick 11, which must be at least the drawn tick and below the current
  // one: 11 <= 11 < 12 passes. The next two calls break one side of this each.
  ASSERT_EQ(camera_view_history_sample_tick(&u.h, mid, 1, 60, 12, 11, 0, &s), 0);
  EXPECT_EQ(s.tick, 11u);
  EXPECT_EQ(camera_view_history_sample_tick(&u.h, mid, 1, 60, 11, 10, 0, &s), 11);  // not below current
  EXPECT_EQ(camera_view_history_sample_tick(&u.h, mid, 0, 60, 14, 12, 0, &s), 11);  // below the tick
  EXPECT_EQ(camera_view_history_sample_tick(&u.h, mid, 1, 60, 12, 11, tick_time(12, 60), &s), 11);
  // The minimum display time of one tick past the drawn tick lifts an early time.
  ASSERT_EQ(camera_view_history_sample_tick(&u.h, 1, 1, 60, 12, 11, 0, &s), 0);
  EXPECT_EQ(s.tick, 11u);
  // The minimum time for such a tick does not fit in 64 bits, so the overflow is returned.
  EXPECT_EQ(camera_view_history_sample_tick(&u.h, 1, 1, 60, 12, UINT64_MAX / 2, 0, &s), 132);
}

// ---- the capture of the view set ----------------------------------------------------------------

struct Set {
  CameraView* views[2];
  CameraViewSet set;
  int owner = 0;
  Set() {
    memset(&set, 0, sizeof set);
    for (int v = 0; v < 2; v++) {
      // Zeroed heap memory stands in for an opened view; only the fields that a capture reads are
      // filled in.
      views[v] = (CameraView*)calloc(1, sizeof(CameraView));
      views[v]->owner = &owner;
      views[v]->initialised = 1;
      views[v]->ready = 1;
      views[v]->source_kind = 2 + v;
      views[v]->params = snap((float)v + 1).params[0];
      set.views[v] = views[v];
      // The set must point at each view's own lens, which the "foreign lens" row breaks.
      set.params[v] = &views[v]->params;
      // Widths 320 and 321 tell the two viewports apart, so a swapped copy is noticed.
      set.viewport[v][2] = 320.0f + (float)v;
    }
    set.owner = &owner;
    set.view_count = 2;
    set.active_count = 2;
  }
  ~Set() {
    free(views[0]);
    free(views[1]);
  }
};

TEST(CameraViewSetCapture, CopiesTheActiveViewsAndChecksEach) {
  Set t;
  CameraViewSnapshot s;
  ASSERT_EQ(camera_view_set_capture(&t.set, &s), 0);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.source_kind[1], 3);
  EXPECT_EQ(s.viewport[1][2], 321.0f);
  EXPECT_EQ(memcmp(&s.params[1], &t.views[1]->params, sizeof s.params[1]), 0);

  // Each row breaks one condition on an otherwise good set. A latched error comes back unchanged,
  // and the "active" row leaves two active views with a view count of one.
  struct Case {
    const char* name;
    void (*change)(Set*);
    int want;
  } cases[] = {
      {"busy", [](Set* s) { s->set.busy = 1; }, 16},
      {"latched", [](Set* s) { s->set.error = 77; }, 77},
      {"views", [](Set* s) { s->set.view_count = 3; }, 34},
      {"active", [](Set* s) { s->set.view_count = 1; }, 34},
      {"not ready", [](Set* s) { s->views[1]->ready = 0; }, 120},
      {"not opened", [](Set* s) { s->views[0]->initialised = 0; }, 120},
      {"foreign lens", [](Set* s) { s->set.params[1] = &s->views[0]->params; }, 120},
      {"other owner", [](Set* s) { s->views[1]->owner = nullptr; }, 16385},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for every row, so no broken condition carries over.
    Set u;
    c.change(&u);
    EXPECT_EQ(camera_view_set_capture(&u.set, &s), c.want);
  }
  Set one;
  one.set.active_count = 1;
  one.views[1]->ready = 0;  // not looked at
  ASSERT_EQ(camera_view_set_capture(&one.set, &s), 0);
  EXPECT_EQ(s.count, 1u);
  // The first capture put 3 in this slot. Getting 0 shows that the slot beyond the count is
  // cleared and does not keep old data.
  EXPECT_EQ(s.source_kind[1], 0);
}

}  // namespace
