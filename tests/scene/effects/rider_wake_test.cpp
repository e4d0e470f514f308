// The rider wake: its two variants, the ring's push, write and ageing, the update's start,
// run and stop, the snapshot, and bad states and inputs.
#include "scene/effects/rider_wake.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "gfx/effects/emitter_definitions.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// The input struct points at the rig's own fields, so a test changes a field such as lean and the
// next step sees it. For the same reason a rig must not be copied: the copy would read the first
// one's fields, and both destructors would free the same wake.
struct WakeRig {
  RiderWake wake = {};
  NoiseTable noise = {};
  float velocity[4] = {600.0f, 0.0f, 0.0f, 0.0f};
  float spread[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  float alignment[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  float board[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float direction[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float lean = -1.0f;  // m = 1: carving to one side
  float length = 1.0f;
  float carve = 0.0f;
  float gate[4] = {};
  uint8_t reverse = 0;
  int32_t mode = 0;
  RiderWakeSurface surface = {1.0f, 1.0f, 1u};
  float h[4] = {};
  float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  RiderWakeInput in = {};
  RiderWakeTuning tuning = {};

  explicit WakeRig(int32_t view = 0) {
    noise_table_init_seeded(&noise);
    in = {velocity, spread, alignment, board, direction, &lean, &length, &carve, gate, &reverse, &mode, &surface};
    // u scale, alignment and carve weights, carve clamp and gain, speed and spray terms,
    // spread decay, noise amplitude and rate.
    const float t[16] = {0.1f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f, 5.0f, 1.0f,
                         0.0f, 1.0f, 5.0f, 1.0f, 0.5f, 0.2f, 1.0f};
    memcpy(tuning.t, t, sizeof t);
    tuning.reference = h;
    tuning.colour = colour;
    tuning.noise = &noise;
    const float at[4] = {0, 0, 0, 1};
    EXPECT_EQ(0, rider_wake_create(&wake, view, 40.0f, at));
  }
  ~WakeRig() { rider_wake_free(&wake); }
  // One step forward along x at the velocity.
  int step() {
    // The fourth row of the board is its position. At the default 600 a step moves it 600 / 60 =
    // 10 along x; a y velocity reaches the update but does not move the board here.
    board[3][0] += velocity[0] / 60.0f;
    return rider_wake_update(&wake, &in, &tuning);
  }
};

TEST(RiderWakeReset, VariantsAndTheVertexRebuild) {
  WakeRig longer(0), shorter(-1);
  EXPECT_EQ(5, longer.wake.strand_count);
  EXPECT_EQ(30, longer.wake.capacity);
  EXPECT_EQ(1.25f, longer.wake.max_age);
  EXPECT_EQ(4, shorter.wake.strand_count);
  EXPECT_EQ(20, shorter.wake.capacity);
  EXPECT_EQ(0.8f, shorter.wake.max_age);
  // v = 0.99 - (0.98 / 3) * i for the short one, over all five strands.
  const float gap = 0.98f / 3.0f;
  // Vertices lie 30 to a strand, so 30 * i + 7 is slot 7 of strand i. The short wake uses four
  // strands, yet strand 4 is filled too, with about 0.99 - 1.3067 = -0.3167.
  for (int i = 0; i < 5; i++) EXPECT_EQ(0.99f - gap * (float)i, shorter.wake.vertices[30 * i + 7].v) << i;
  EXPECT_EQ(40.0f * (2.0f / 4.0f) * 0.016666668f, longer.wake.increments[2]);
  EXPECT_EQ(1.0f, longer.wake.colour[0]);

  const float at[4] = {5, 6, 7, 1};
  // Index 31 is slot 1 of strand 1. The marks 9.0 and 0.5 differ from what a rebuild writes there,
  // 0 and about 0.663, so they show whether the vertices were touched.
  longer.wake.vertices[31].u = 9.0f;
  longer.wake.vertices[31].v = 0.5f;
  ASSERT_EQ(0, rider_strands_reset(&longer.wake, 3, 40.0f, at));  // still 5 strands: kept
  EXPECT_EQ(9.0f, longer.wake.vertices[31].u);
  EXPECT_EQ(0.5f, longer.wake.vertices[31].v);
  EXPECT_EQ(6.0f, longer.wake.side[1]);
  ASSERT_EQ(0, rider_strands_reset(&longer.wake, -1, 40.0f, at));  // 4 strands: rebuilt
  EXPECT_EQ(0.0f, longer.wake.vertices[31].u);
  EXPECT_EQ(0.99f - gap, longer.wake.vertices[31].v);

  EXPECT_EQ(ZARN_EINVAL, rider_wake_create(nullptr, 0, 1.0f, at));
  RiderWake empty = {};
  EXPECT_EQ(ZARN_EINVAL, rider_wake_create(&empty, 0, 1.0f, nullptr));
  EXPECT_EQ(ZARN_EINVAL, rider_strands_reset(&empty, 0, 1.0f, at));
  rider_wake_free(&empty);
}

TEST(RiderWakeRing, PushWrapsDownwardsAndAgeingDropsOldSamples) {
  for (int32_t view : {0, -1}) {
    WakeRig r(view);
    RiderWake& w = r.wake;
    ASSERT_EQ(0, rider_wake_push(&w, &r.tuning));
    EXPECT_EQ(w.capacity - 1, w.write_index);  // from slot 0 to the last
    EXPECT_EQ(1, w.count);
    for (int i = 0; i < 40; i++) ASSERT_EQ(0, rider_wake_push(&w, &r.tuning));
    EXPECT_EQ(w.capacity, w.count);
    // Colour bytes from components 1..3 doubled and clamped.
    EXPECT_EQ(255, w.vertices[w.write_index].colour[0]);
    // Every sample was pushed at once: all go together once older than the max age.
    float age = 0.0f;
    int steps = 0;
    // The number of steps is found by repeating the ring's float additions. Dividing 1.25 by the
    // step gives about 75, but the rounding gathered in the sum can decide whether the limit is
    // passed on that call or on the next.
    while (!(age > w.max_age)) {
      age = age + 0.016666668f;
      steps++;
    }
    for (int i = 1; i < steps; i++) ASSERT_EQ(0, rider_wake_age(&w, 0.5f));
    EXPECT_EQ(w.capacity, w.count) << view;
    ASSERT_EQ(0, rider_wake_age(&w, 0.5f));
    EXPECT_EQ(0, w.count) << view;
  }
}

// Only an age greater than the max age drops a sample.
TEST(RiderWakeRing, AgeEqualToTheMaxAgeIsKept) {
  WakeRig r;
  ASSERT_EQ(0, rider_wake_push(&r.wake, &r.tuning));
  float age = 0.0f;
  // Three rounded additions give the very float that the sample's age reaches after three calls. A
  // literal 0.05f could differ in its last bit and turn the equal case into a greater or a smaller
  // one.
  for (int i = 0; i < 3; i++) age = age + 0.016666668f;
  r.wake.max_age = age;
  for (int i = 0; i < 3; i++) ASSERT_EQ(0, rider_wake_age(&r.wake, 0.5f));
  EXPECT_EQ(1, r.wake.count);
  ASSERT_EQ(0, rider_wake_age(&r.wake, 0.5f));
  EXPECT_EQ(0, r.wake.count);
}

TEST(RiderWakeRing, PushUValuesAndNoiseTime) {
  WakeRig r;
  RiderWake& w = r.wake;
  r.tuning.t[0] = 1.0f;
  r.tuning.t[15] = 150.0f;  // 2.5 per push
  for (int n = 0; n < 4; n++) {
    ASSERT_EQ(0, rider_wake_push(&w, &r.tuning));
    // The expected u folds x into a window of 64 and shifts it down by 32: n = 0 gives -32, n = 1
    // gives 50 - 32 = 18, n = 2 gives 100 - 96 = 4 and n = 3 gives 150 - 160 = -10. Offset 120 is
    // where strand 4 starts.
    const float x = 50.0f * (float)n;
    EXPECT_EQ(x - (truncf(x * 0.015625f) * 64.0f + 32.0f), w.vertices[120 + w.write_index].u) << n;
    // Four pushes advance the time by 10 in all, so it has to wrap to stay below 4.
    EXPECT_TRUE(w.noise_time >= 0.0f && w.noise_time < 4.0f);
  }
  EXPECT_EQ(4, w.push_counter);
}

TEST(RiderWakeRing, BadRingStatesLeaveTheWakeUntouched) {
  WakeRig r;
  struct Case {
    const char* name;
    void (*spoil)(RiderWake*);
  };
  const Case cases[] = {
      {"write index at capacity", [](RiderWake* w) { w->write_index = w->capacity; }},
      {"negative write index", [](RiderWake* w) { w->write_index = -1; }},
      {"count above capacity", [](RiderWake* w) { w->count = w->capacity + 1; }},
      {"capacity 31", [](RiderWake* w) { w->capacity = 31; }},
      {"capacity 0", [](RiderWake* w) { w->capacity = 0; }},
  };
  ASSERT_EQ(0, rider_wake_push(&r.wake, &r.tuning));
  for (const Case& c : cases) {
    // This copies the struct but not its buffers: w.samples still points into the rig's wake. The
    // byte check below therefore watches the rig's samples, and w must not be freed, because the
    // rig frees them.
    RiderWake w = r.wake;
    c.spoil(&w);
    std::vector<uint8_t> before((const uint8_t*)&w, (const uint8_t*)&w + sizeof w);
    std::vector<uint8_t> samples((const uint8_t*)w.samples, (const uint8_t*)w.samples + 2400);
    EXPECT_EQ(ZARN_EINVAL, rider_wake_push(&w, &r.tuning)) << c.name;
    EXPECT_EQ(ZARN_EINVAL, rider_wake_age(&w, 0.5f)) << c.name;
    EXPECT_EQ(0, memcmp(before.data(), &w, sizeof w)) << c.name;
    EXPECT_EQ(0, memcmp(samples.data(), w.samples, 2400)) << c.name;
  }
  RiderWake w = r.wake;
  w.strand_count = 3;
  EXPECT_EQ(ZARN_EINVAL, rider_wake_age(&w, 0.5f));
  const float o[4] = {};
  EXPECT_EQ(ZARN_EINVAL, rider_wake_write(&w, &r.in, &r.tuning, o, 0.0f));
  r.tuning.noise = nullptr;
  EXPECT_EQ(ZARN_ERANGE, rider_wake_write(&r.wake, &r.in, &r.tuning, o, 0.0f));
}

TEST(RiderWakeUpdate, StartsRunsAndStops) {
  WakeRig r;
  ASSERT_EQ(0, r.step());
  EXPECT_EQ(1, r.wake.active);
  EXPECT_EQ(1, r.wake.side_flag);
  // The first active update lays two samples, not one, and two live slots are the least that make
  // a quad.
  EXPECT_EQ(2, r.wake.count);
  EXPECT_EQ(2, r.wake.push_counter);
  for (int i = 0; i < 30; i++) ASSERT_EQ(0, r.step());
  EXPECT_EQ(1, r.wake.active);
  EXPECT_GT(r.wake.level, 55.555557f);
  EXPECT_GT(r.wake.count, 2);
  // The lean changes sides: the level drops to 0 at once and the wake stops.
  r.lean = 1.0f;
  ASSERT_EQ(0, r.step());
  EXPECT_EQ(0.0f, r.wake.level);
  EXPECT_EQ(0, r.wake.active);

  WakeRig m;
  ASSERT_EQ(0, m.step());
  // The wake has to be running before the mode changes. One that had never started would also be
  // inactive with no intensity, and the checks would prove nothing about the mode.
  m.mode = 3;
  ASSERT_EQ(0, m.step());
  EXPECT_EQ(0, m.wake.active);
  EXPECT_EQ(0.0f, m.wake.intensity);

  WakeRig thin;
  thin.surface.amount = 0.04f;
  ASSERT_EQ(0, thin.step());
  EXPECT_EQ(0, thin.wake.active);
  EXPECT_EQ(0, thin.wake.count);
}

// The speed is capped at 1666.6667: a quarter of it is the emission threshold 416.66669, so
// at 1700 a strength just under a quarter of the speed stays below it.
TEST(RiderWakeUpdate, SpeedIsCapped) {
  // With the cap, 1666.6667 * 0.2499 is about 416.5, just under the threshold, and 0.2501 gives
  // about 416.83, just over it. Without the cap 1700 * 0.2499 would be about 424.8 and start the
  // wake, so the first factor is the one that proves the cap.
  for (float factor : {0.2499f, 0.2501f}) {
    WakeRig r;
    r.tuning.t[7] = 1000.0f;  // no speed term
    r.tuning.t[1] = 0.0f;
    r.tuning.t[2] = 1.0f;  // U = k = 1
    r.surface.factor = factor;
    r.velocity[0] = 1700.0f;
    ASSERT_EQ(0, r.step());
    EXPECT_EQ(factor > 0.25f ? 1 : 0, r.wake.active) << factor;
    EXPECT_EQ(416.66669f, 1666.6667f * 0.25f);
  }
}

// Scans the full buffers, 5 * 30 vertices and 30 samples, not just the live slots, so a bad value
// left behind in a slot that has aged out still counts.
bool all_finite(const RiderWake& w) {
  for (int i = 0; i < 150; i++)
    for (float p : w.vertices[i].position)
      if (!isfinite(p)) return false;
  for (int i = 0; i < 30; i++)
    for (float d : w.samples[i].drift)
      if (!isfinite(d)) return false;
  return isfinite(w.level) && isfinite(w.intensity);
}

TEST(RiderWakeUpdate, StoppedRiderKeepsFiniteValues) {
  WakeRig r;
  for (int i = 0; i < 10; i++) ASSERT_EQ(0, r.step());
  ASSERT_EQ(1, r.wake.active);
  r.velocity[0] = 0.0f;
  for (int i = 0; i < 10; i++) ASSERT_EQ(0, r.step());
  EXPECT_TRUE(all_finite(r.wake));
}

TEST(RiderWakeUpdate, RunsAreRepeatableAndBadInputsDoNotCrash) {
  // Appends the raw bytes of both buffers after each step, 2400 + 3600 = 6000 a step, so a
  // difference in the middle of a run is caught even if the end states agree. The lambda returns
  // void because ASSERT_EQ needs that.
  auto run = [](std::vector<uint8_t>* out) {
    WakeRig r;
    for (int i = 0; i < 600; i++) {
      r.lean = (i / 90) % 2 ? 1.0f : -1.0f;
      r.velocity[1] = 100.0f * sinf((float)i * 0.05f);
      ASSERT_EQ(0, r.step());
      out->insert(out->end(), (const uint8_t*)r.wake.samples, (const uint8_t*)r.wake.samples + 2400);
      out->insert(out->end(), (const uint8_t*)r.wake.vertices, (const uint8_t*)r.wake.vertices + 3600);
    }
  };
  std::vector<uint8_t> a, b;
  run(&a);
  run(&b);
  EXPECT_EQ(a, b);

  WakeRig r;
  std::mt19937 rng(3);
  const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, 1e30f, -1e30f};
  for (int i = 0; i < 2000; i++) {
    // There are nine targets to match the % 9 that picks one, so an entry added here needs that
    // number changed too. The i % 4 moves through the vector components.
    float* targets[] = {&r.velocity[i % 4], &r.spread[i % 4], &r.direction[i % 4], &r.lean, &r.length,
                        &r.carve, &r.gate[0], &r.board[3][i % 4], &r.alignment[i % 4]};
    *targets[rng() % 9] = specials[rng() % 6];
    // Bad values stay where they were written. The velocity and lean are put back now and then so
    // that later steps do not all run on a spoiled speed; the other fields stay spoiled.
    if (i % 50 == 0) {
      WakeRig fresh;
      memcpy(r.velocity, fresh.velocity, sizeof r.velocity);
      r.lean = -1.0f;
    }
    const int rc = r.step();
    ASSERT_TRUE(rc == 0 || rc == ZARN_ERANGE) << rc;
    ASSERT_TRUE(r.wake.count >= 0 && r.wake.count <= r.wake.capacity);
    ASSERT_TRUE(r.wake.write_index >= 0 && r.wake.write_index < r.wake.capacity);
  }
  EXPECT_EQ(ZARN_EINVAL, rider_wake_update(&r.wake, nullptr, &r.tuning));
  RiderWakeInput missing = r.in;
  missing.surface = nullptr;
  EXPECT_EQ(ZARN_EINVAL, rider_wake_update(&r.wake, &missing, &r.tuning));
}

TEST(RiderWakeSnapshot, CopiesTheLiveSlotsAcrossTheWrap) {
  WakeRig r;
  RiderWake& w = r.wake;
  for (int i = 0; i < 150; i++) w.vertices[i].u = (float)i;
  for (int i = 0; i < 30; i++) w.samples[i].age = (float)i;
  w.write_index = 25;
  w.count = 10;
  static RiderWakeSnapshot snap;
  // The 0xEE fill marks the slots that the snapshot leaves alone. Over zeros, an unwritten slot
  // would look like a cleared one.
  memset(&snap, 0xEE, sizeof snap);
  ASSERT_EQ(0, rider_wake_snapshot(&w, 0, 0x1234, &snap));
  EXPECT_EQ(10, snap.count);
  EXPECT_EQ(25, snap.start);
  EXPECT_EQ(5, snap.strand_count);
  EXPECT_EQ(0x1234, snap.texture);
  EXPECT_EQ(4.0f, snap.oldest_age);  // slot (25 + 9) mod 30
  for (int s = 0; s < 5; s++)
    for (int j = 0; j < 30; j++) {
      const bool live = j >= 25 || j <= 4;
      if (live)
        EXPECT_EQ((float)(30 * s + j), snap.strands[s][j].u) << s << " " << j;
      else
        EXPECT_EQ(0xEEu, ((const uint8_t*)&snap.strands[s][j])[0]) << s << " " << j;
    }
  ASSERT_EQ(0, rider_wake_snapshot(&w, 1, 0, &snap));
  EXPECT_EQ(0, snap.count);  // hidden
  // 31 is over the capacity of 30. Besides the error, the snapshot must end with a count of 0, so
  // that drawing it anyway would add nothing.
  w.count = 31;
  EXPECT_EQ(ZARN_EINVAL, rider_wake_snapshot(&w, 0, 0, &snap));
  EXPECT_EQ(0, snap.count);
  EXPECT_EQ(ZARN_EINVAL, rider_wake_snapshot(&w, 0, 0, nullptr));
}

}  // namespace

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/render_state.h"
#include "tests/support/draw_rig.h"

namespace {

// A recording frame with the 2D primitive pool the ribbon draws through.
struct RibbonFrame {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  RibbonFrame() {
    // These graphics calls answer 1 for success, whereas the wake calls answer 0.
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    EXPECT_EQ(frame_vertex_buffers_create(d()), 1);
    EXPECT_EQ(prims_2d_pool_create(d()), 1);
    EXPECT_EQ(frame_vertex_buffer_select(d()), 1);
  }
  ~RibbonFrame() {
    // The renderer lets go of the list before the list is destroyed, so it does not keep a pointer
    // to a dead one.
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    prims_2d_pool_destroy(d());
    EXPECT_EQ(frame_vertex_buffers_destroy(d()), 1);
  }
  DrawContext* d() { return rig.d; }
  const FrameVertex* vertices() { return (const FrameVertex*)d()->frame_vertices; }
  uint64_t entries() { return list.banks[d()->frame_index & 1].count; }
  const RenderStateRecord& entry_state(uint64_t i) { return list.banks[d()->frame_index & 1].entries[i].state; }
};

// Five strands of 30 slots, the newest at slot 25 and ten live: slots 25..29, then 0..4.
RiderWakeSnapshot wrapped_snapshot() {
  RiderWakeSnapshot s = {};
  for (int k = 0; k < RIDER_WAKE_STRANDS; k++)
    for (int j = 0; j < RIDER_WAKE_SLOTS; j++) {
      // The position encodes the origin: x is the slot and y is 100 times the strand, so a drawn
      // vertex can be traced back to its place in the snapshot.
      RiderWakeVertex& v = s.strands[k][j];
      v.alpha = 200;
      v.colour[0] = (uint8_t)(k + 1);
      v.position[0] = (float)j;
      v.position[1] = 100.0f * (float)k;
    }
  s.strand_count = 5;
  s.count = 10;
  s.start = 25;
  s.capacity = 30;
  s.texture = 0x70042;
  s.max_age = 1.25f;
  // An age of 0.5 out of 1.25 is 0.4, which leaves 0.6; divided by 0.8 that is the 0.75 the fade
  // heads for.
  s.oldest_age = 0.5f;  // a = 0.6, under 0.8: 0.75
  return s;
}

}  // namespace

TEST(RiderWakeDraw, OneRibbonOverTheLiveSlotsWithTheAgeFade) {
  RibbonFrame f;
  const RenderStateRecord base = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, {1, 2, 3, 4}};
  const RenderStateRecord* top_before = f.d()->state;
  const RiderWakeSnapshot s = wrapped_snapshot();
  ASSERT_EQ(rider_wake_snapshot_draw(&s, f.d(), &f.list, &base), 0);
  EXPECT_EQ(f.d()->state, top_before);  // popped
  ASSERT_EQ(f.entries(), 4u);           // between each pair of the five strands
  const RenderStateRecord& st = f.entry_state(0);
  // The snapshot's texture is 0x70042, and only its low 16 bits show in the recorded state.
  EXPECT_EQ(st.textures[0], 0x42);
  EXPECT_EQ(st.state & 3u, 0u);
  EXPECT_EQ(st.blend, (0xFFFFFFFFu & ~0x001FFFFCu) | 0x00020A14u);
  EXPECT_EQ(st.control & ~0x1Fu, 0x1E000000u);  // the low bits are the list's view snapshot
  const float slots[10] = {25, 26, 27, 28, 29, 0, 1, 2, 3, 4};
  // fade = (0.75 - 1.25) / 10: the scale steps 1.25, 1.2, 1.15, ... over the columns.
  float scale = 1.25f;
  // Vertices come in pairs, strand 0 and then strand 1 for each column. These first 20 belong to
  // the first of the four ribbons.
  for (int c = 0; c < 10; c++) {
    const FrameVertex& top = f.vertices()[2 * c];
    const FrameVertex& bottom = f.vertices()[2 * c + 1];
    EXPECT_EQ(top.x, slots[c]) << c;
    EXPECT_EQ(top.y, 0.0f) << c;  // strand 0's own slot, not the next strand's
    EXPECT_EQ(bottom.y, 100.0f) << c;
    const float a = x87_store_f32(x87_mul_f32(x87_load_f32(200.0f), scale));
    // The alpha is cut to a whole number, not rounded. Column 0 gives 200 * 1.25 = 250 and the
    // last column about 200 * 0.8 = 160, so the clamp at 255 is not reached with these numbers.
    const uint32_t want = a >= 255.0f ? 255u : (uint32_t)a;
    EXPECT_EQ(top.colour >> 24, want) << c;
    // The scale is stepped and rounded to float once a column. Computing 1.25 - 0.05 * c directly
    // could differ in the last bit, and the cut to a whole alpha could then be off by one.
    scale = x87_store_f32(x87_add_f32(x87_load_f32(scale), -0.05f));
  }
}

TEST(RiderWakeDraw, NothingToDrawBadSnapshotsAndFullStacks) {
  RibbonFrame f;
  const RenderStateRecord base = {};
  RiderWakeSnapshot s = wrapped_snapshot();
  s.count = 1;  // one live slot: no quad, but the state pushed and popped
  EXPECT_EQ(rider_wake_snapshot_draw(&s, f.d(), &f.list, &base), 0);
  s.count = 0;
  EXPECT_EQ(rider_wake_snapshot_draw(&s, f.d(), &f.list, &base), 0);
  EXPECT_EQ(f.entries(), 0u);
  struct Case {
    const char* what;
    void (*apply)(RiderWakeSnapshot&);
  } const bad[] = {
      {"count past capacity", [](RiderWakeSnapshot& w) { w.count = 31; }},
      {"negative count", [](RiderWakeSnapshot& w) { w.count = -1; }},
      {"capacity 31", [](RiderWakeSnapshot& w) { w.capacity = 31; }},
      {"one strand", [](RiderWakeSnapshot& w) { w.strand_count = 1; }},
      {"start at capacity", [](RiderWakeSnapshot& w) { w.start = 30; }},
  };
  for (const Case& c : bad) {
    RiderWakeSnapshot b = wrapped_snapshot();
    c.apply(b);
    EXPECT_EQ(rider_wake_snapshot_draw(&b, f.d(), &f.list, &base), ZARN_EINVAL) << c.what;
  }
  EXPECT_EQ(rider_wake_snapshot_draw(nullptr, f.d(), &f.list, &base), ZARN_EINVAL);
  // The count of s is still 0 here, so a null base is refused even when there would be nothing to
  // draw.
  EXPECT_EQ(rider_wake_snapshot_draw(&s, f.d(), &f.list, nullptr), ZARN_EINVAL);
  s = wrapped_snapshot();
  // A full state stack: refused before anything is pushed.
  RenderStateRecord* top = f.d()->state;
  while (draw_context_state_can_push(f.d())) ASSERT_EQ(draw_context_state_push(f.d()), 0);
  RenderStateRecord* full = f.d()->state;
  EXPECT_EQ(rider_wake_snapshot_draw(&s, f.d(), &f.list, &base), ZARN_EINVAL);
  EXPECT_EQ(f.d()->state, full);
  while (f.d()->state != top) draw_context_state_pop(f.d());
  EXPECT_EQ(f.entries(), 0u);
  // A sticky error from the ribbon is the draw's 5.
  f.d()->sticky_error = 5;
  EXPECT_EQ(rider_wake_snapshot_draw(&s, f.d(), &f.list, &base), 5);
  // Cleared before the frame's teardown, which uses the same context and expects its calls to
  // succeed.
  f.d()->sticky_error = 0;
}

TEST(RiderWakeDraw, TheLiveDrawSnapshotsTheWakeUnlessHidden) {
  RibbonFrame f;
  WakeRig w;
  const RenderStateRecord base = {};
  const int32_t texture = 7;
  int hidden = 0;
  EXPECT_EQ(rider_wake_draw(&w.wake, f.d(), &f.list, &base, nullptr, &texture), ZARN_EINVAL);
  EXPECT_EQ(rider_wake_draw(&w.wake, f.d(), &f.list, &base, &hidden, nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_wake_draw(&w.wake, nullptr, &f.list, &base, &hidden, &texture), ZARN_EINVAL);
  EXPECT_EQ(rider_wake_draw(&w.wake, f.d(), nullptr, &base, &hidden, &texture), ZARN_EINVAL);
  // Three samples laid: a ribbon between each pair of strands.
  for (int i = 0; i < 3; i++) ASSERT_EQ(rider_wake_push(&w.wake, &w.tuning), 0);
  ASSERT_EQ(rider_wake_draw(&w.wake, f.d(), &f.list, &base, &hidden, &texture), 0);
  // The rig's five strands make four entries. The hidden call below succeeds too but adds none, so
  // the number stays at four.
  EXPECT_EQ(f.entries(), (uint64_t)(w.wake.strand_count - 1));
  hidden = 1;
  ASSERT_EQ(rider_wake_draw(&w.wake, f.d(), &f.list, &base, &hidden, &texture), 0);
  EXPECT_EQ(f.entries(), (uint64_t)(w.wake.strand_count - 1));
}
