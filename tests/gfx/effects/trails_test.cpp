/*
 * Checks how an emitter's ring of points becomes trail records and how the record handler turns
 * those into draw packets. Trails sets up the context, the record pool, the random table and a
 * draw list, while Ring builds an emitter whose point values give away their index. trail_emit
 * splits the ring into batches, each a record linked through next, and puts one entry for the
 * whole chain in the draw list. The handler then walks the chain and queues one packet for each
 * batch and ghost pass.
 */
#include "gfx/effects/trails.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"

namespace {

struct Trails {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  GameRandom random;
  EffectRandomTable table = {};
  Trails() {
    rig.start_frame(&list, &first);
    EXPECT_EQ(trail_pool_create(d()), 1);
    random_seed(&random, 12);
    EXPECT_EQ(effect_random_table_create(&table, &random), 1);
    d()->effect_random = &table;
  }
  // The batcher's queue and the renderer's draw_list are cleared before the list is destroyed, and
  // the records in the pool are freed only after the list that refers to them is gone.
  ~Trails() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    trail_pool_free(d());
    d()->effect_random = nullptr;
    effect_random_table_free(&table);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  // The list has two banks, chosen by the low bit of the frame index; this reads the one for the
  // current frame.
  std::vector<const DrawListEntry*> entries() {
    std::vector<const DrawListEntry*> out;
    const DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
  // Returns null unless the bank holds exactly one entry, so a trail that split its batches over
  // several entries would fail the caller's check.
  const TrailRecord* head() {
    auto e = entries();
    return e.size() == 1 ? (const TrailRecord*)e[0]->command : nullptr;
  }
};

// A ring of n points, point p at (p, 2p, 3p) with velocity (0, 0, p) visible.
struct Ring {
  std::vector<float> positions, velocities, colours;
  ParticleEmitter e = {};
  ParticleTrail x = {};
  Ring(int32_t n, int32_t write, uint32_t count, uint32_t ghosts = 1) {
    positions.resize(4 * (size_t)n);
    velocities.resize(4 * (size_t)n);
    colours.resize(4 * (size_t)n);
    for (int32_t p = 0; p < n; ++p) {
      const float f = (float)p;
      // The 9 in the fourth position component must not reach a record: emission writes the
      // point's index within its batch there.
      float pos[4] = {f, 2 * f, 3 * f, 9}, vel[4] = {0, 0, f, 1}, col[4] = {f, 0.5f, 0.25f, 1};
      memcpy(&positions[4 * (size_t)p], pos, 16);
      memcpy(&velocities[4 * (size_t)p], vel, 16);
      memcpy(&colours[4 * (size_t)p], col, 16);
    }
    e.positions = (float(*)[4])positions.data();
    e.velocities = (float(*)[4])velocities.data();
    e.count = n;
    e.capacity = n;
    e.write_index = write;
    e.state.count = count;
    e.state.ghosts = ghosts;
    // With g ghosts there are g + 1 passes of equal weight, so one ghost gives two passes of 0.5.
    e.state.ghost_weight = 1.0f / (float)(ghosts + 1);
    e.state.ghost_spacing = 0.125f;
    e.state.interval = 0.01f;
    // Close to the end of the 32768-entry random table, so that a second batch has to wrap its
    // index.
    e.state.random_index = 32000;
    e.state.colour_base[3] = 255.0f;
    x.emitter = &e;
    x.colours = (float(*)[4])colours.data();
  }
};

const float* position(const TrailRecord* r, uint32_t j) { return (const float*)(r->points + 16ull * j); }
// A record stores its positions first and its velocities after them. The caller passes the slots
// reserved per array, 65 in a plain batch, not the number of points in use.
const float* velocity(const TrailRecord* r, uint32_t slots, uint32_t j) {
  return (const float*)(r->points + 16ull * (slots + j));
}

TEST(Trails, ARingOfOnePointIsOneBatchWithThatPointTwice) {
  Trails t;
  Ring ring(1, 0, 5);
  trail_emit(t.d(), &t.list, &ring.e, nullptr);
  ASSERT_EQ(t.d()->sticky_error, 0);
  const TrailRecord* r = t.head();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->next, nullptr);
  EXPECT_EQ(r->particle_count, 5);
  // One segment needs two end points, and with nothing older to join to, the point is its own end.
  // All 16 bytes match, so both copies also carry index 0.
  EXPECT_EQ(memcmp(position(r, 0), position(r, 1), 16), 0);
  EXPECT_EQ(memcmp(velocity(r, 65, 0), velocity(r, 65, 1), 16), 0);
  EXPECT_EQ(position(r, 0)[3], 0.0f);
  EXPECT_EQ(r->passes, 2.0f);
  EXPECT_EQ(r->pass_alpha, 0.5f);
  EXPECT_EQ(r->ring_per_count, 1.0f / 5.0f);
}

TEST(Trails, SixtyFivePointsMakeBatchesOf64And1) {
  Trails t;
  Ring ring(65, 10, 130);
  const uint32_t before = t.d()->frame_vertex_words[0];
  trail_emit(t.d(), &t.list, &ring.e, nullptr);
  ASSERT_EQ(t.d()->sticky_error, 0);
  const TrailRecord* a = t.head();
  ASSERT_NE(a, nullptr);
  const TrailRecord* b = a->next;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->next, nullptr);
  // The newest point first: segment s starts at (write index + s) mod ring size.
  EXPECT_EQ(position(a, 0)[0], 11.0f);
  // The last segment of the full batch starts at point (10 + 64) mod 65 = 9; the slot after it
  // holds point 10, the oldest, which is where the next batch begins.
  EXPECT_EQ(position(a, 63)[0], (float)((10 + 64) % 65));
  EXPECT_EQ(position(a, 63)[3], 63.0f);
  const float p65 = (float)((10 + 65) % 65);
  EXPECT_EQ(position(a, 64)[0], p65);  // the extra last point of the full batch
  EXPECT_EQ(position(a, 64)[3], 64.0f);
  EXPECT_EQ(a->particle_count, 64 * 130 / 65);
  EXPECT_EQ(a->time_offset, 0.0f);
  EXPECT_EQ(position(b, 0)[0], p65);  // and the first of the next
  EXPECT_EQ(position(b, 0)[3], 0.0f);
  EXPECT_EQ(memcmp(position(b, 0), position(b, 1), 16), 0);
  EXPECT_EQ(b->particle_count, 1 * 130 / 65);
  // The offset counts points at 1/60 each: 64 / 60 = 1.0666667. It does not come from the
  // interval, as 128 particles at 0.01 would give 1.28.
  EXPECT_EQ(b->time_offset, 1.0666667f);
  // The first batch uses nine values for each of its 128 particles: 32000 + 1152 = 33152, which
  // wraps to 384.
  EXPECT_EQ(b->random_index, (int32_t)((128u * 9u + 32000u) & 0x7FFF));
  EXPECT_EQ(b->interval, a->interval);
  // Two batches of two arrays with 65 slots make 260. The second batch reserves its full size
  // although it holds a single segment.
  EXPECT_EQ(t.d()->frame_vertex_words[0] - before, 2u * 65u * 2u);
}

TEST(Trails, ColouredBatchesHold42PointsAndTheirColours) {
  Trails t;
  Ring ring(43, 42, 43, 0);
  trail_emit(t.d(), &t.list, &ring.e, &ring.x);
  ASSERT_EQ(t.d()->sticky_error, 0);
  const TrailRecord* a = t.head();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->next, nullptr);
  EXPECT_EQ(a->coloured, 1u);
  EXPECT_EQ(a->next->coloured, 1u);
  EXPECT_EQ(a->next->time_offset, 0.7f);
  // Colours form a third array after positions and velocities, each of 43 slots: 42 segments and
  // the extra end point. Three arrays of 43 take 129 vectors, against 130 for two of 65.
  const float* colour = (const float*)(a->points + 16ull * (2 * 43 + 5));
  EXPECT_EQ(colour[0], 5.0f);  // segment 6 from write index 42 is point 5
  EXPECT_EQ(a->particle_count, 42);
}

TEST(Trails, EmissionRefusals) {
  struct Case {
    const char* name;
    int32_t ring, capacity;
    bool positions;
    int sticky;
  } cases[] = {
      {"empty ring", 0, 4, true, 1},
      {"ring past its capacity", 5, 4, true, 1},
      {"no positions", 4, 4, false, 1},
  };
  for (const Case& c : cases) {
    Trails t;
    Ring ring(4, 0, 8);
    // The arrays still hold four real points, so the row with count 5 has to be refused before any
    // point is read.
    ring.e.count = c.ring;
    ring.e.capacity = c.capacity;
    if (!c.positions) ring.e.positions = nullptr;
    trail_emit(t.d(), &t.list, &ring.e, nullptr);
    EXPECT_EQ(t.d()->sticky_error, c.sticky) << c.name;
    EXPECT_TRUE(t.entries().empty()) << c.name;
  }
  Trails t;
  Ring ring(4, 0, 0);
  trail_emit(t.d(), &t.list, &ring.e, nullptr);  // count 0: nothing, no failure
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_TRUE(t.entries().empty());
}

TEST(Trails, TheHandlerDrawsEveryBatchAndPass) {
  Trails t;
  Ring ring(65, 0, 65, 2);
  trail_emit(t.d(), &t.list, &ring.e, nullptr);
  ASSERT_EQ(t.d()->sticky_error, 0);
  DrawCommand* c = t.entries()[0]->command;
  (*c->handler)(c, t.d());
  ASSERT_EQ(t.d()->sticky_error, 0);
  const BatcherQueue& q = t.rig.batcher->queue;
  // The single list entry must lead to both batches, so the handler has to follow next and not
  // stop at the first record.
  ASSERT_EQ(q.count, 6u);  // two batches of three passes
  for (uint32_t i = 0; i < q.count; ++i) {
    const DrawPacket* p = (const DrawPacket*)q.packets[i];
    EXPECT_EQ(p->kind, 15u);
    EXPECT_EQ(p->program, 22u);
    EXPECT_EQ(p->vertex_count, i < 3 ? 64u : 1u);
    const uint8_t* b = (const uint8_t*)p->blocks[DRAW_BLOCK_KIND15];
    ASSERT_NE(b, nullptr);
    float alpha, offset, colour_alpha, first[4];
    memcpy(&alpha, b + 12, 4);
    memcpy(&offset, b + 16, 4);
    memcpy(&colour_alpha, b + 284, 4);
    memcpy(first, b + 416, 16);
    // The passes go from faint to full, 1/3, 2/3 and 1, while the time offset grows by the ghost
    // spacing of 0.125, so the third pass of the first batch has offset 0.25.
    EXPECT_FLOAT_EQ(alpha, (float)(i % 3 + 1) / 3.0f) << i;
    EXPECT_FLOAT_EQ(offset, (i < 3 ? 0.0f : 1.0666667f) + 0.125f * (float)(i % 3)) << i;
    EXPECT_FLOAT_EQ(colour_alpha, alpha * 2.0f) << i;
    // The first batch starts at point 1, the newest; the second starts at (0 + 65) mod 65 = 0.
    EXPECT_EQ(first[0], i < 3 ? 1.0f : 0.0f) << i;
  }
}

TEST(Trails, SubmitRefusesACountOutsideItsRange) {
  Trails t;
  Ring ring(2, 0, 4);
  trail_emit(t.d(), &t.list, &ring.e, nullptr);
  const TrailRecord* r = t.head();
  ASSERT_NE(r, nullptr);
  TrailPayload p;
  ASSERT_EQ(trail_payload(&p, r), 1);
  // Zero, a negative count and 16385 are each turned away with a 0 result, which is separate from
  // the sticky error checked further down.
  for (int32_t n : {0, -1, 16385}) {
    p.particle_count = n;
    EXPECT_EQ(trail_submit(t.d(), &p), 0) << n;
  }
  p.particle_count = 4;
  t.d()->effect_random = nullptr;
  EXPECT_EQ(trail_submit(t.d(), &p), 0);
  t.d()->effect_random = &t.table;
  EXPECT_NE(trail_submit(t.d(), &p), 0);
  EXPECT_EQ(t.d()->sticky_error, 0);
  // A trail the handler cannot draw leaves the sticky error alone.
  const uint32_t queued = t.rig.batcher->queue.count;
  t.d()->effect_random = nullptr;
  DrawCommand* c = t.entries()[0]->command;
  (*c->handler)(c, t.d());
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(t.rig.batcher->queue.count, queued);
  t.d()->effect_random = &t.table;
}

TEST(Trails, AFullBankEndsTheTrailAtTheLastCompleteBatch) {
  Trails t;
  Ring small(1, 0, 1);
  // Each one-point trail takes one record, so this leaves exactly one free in the bank.
  for (uint32_t i = 0; i + 1 < TRAIL_BANK_RECORDS; ++i) trail_emit(t.d(), &t.list, &small.e, nullptr);
  ASSERT_EQ(t.d()->sticky_error, 0);
  Ring ring(65, 0, 65);
  trail_emit(t.d(), &t.list, &ring.e, nullptr);  // the second batch finds no record
  EXPECT_EQ(t.d()->sticky_error, 1);
  const auto e = t.entries();
  const TrailRecord* last = (const TrailRecord*)e.back()->command;
  // The first batch of 64 took the last free record and stays in the list. Its next must be null,
  // or the handler would walk on into a record that was never filled.
  EXPECT_EQ(last->next, nullptr);
}

}  // namespace
