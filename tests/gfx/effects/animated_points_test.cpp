/*
 * Follows animated point emitters from emit to queued packet: draw_emit_animated_points turns a
 * source into a pool record and a draw list entry, and the record's handler later queues one
 * packet for each pass. Each test builds a Points, emits through its context and reads back the
 * draw list, the batcher queue or the pool cursor. Packets appear when a test calls the handler
 * itself, and sticky_error is the shared state that shows a failed emit.
 */
#include "gfx/effects/animated_points.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/emitter_state.h"
#include "host/float/x87.h"
#include "tests/support/draw_rig.h"

namespace {

// rig is declared first and so destroyed last, after list and table. The destructor therefore
// clears the pointers that the renderer and context hold to those two members; left set, they
// would dangle while rig shuts down.
struct Points {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  GameRandom random;
  EffectRandomTable table = {};
  Points() {
    rig.start_frame(&list, &first);
    EXPECT_EQ(animated_points_pool_create(d()), 1);
    random_seed(&random, 11);
    EXPECT_EQ(effect_random_table_create(&table, &random), 1);
    d()->effect_random = &table;
  }
  ~Points() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    animated_points_pool_free(d());
    d()->effect_random = nullptr;
    effect_random_table_free(&table);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  std::vector<const DrawListEntry*> entries() {
    std::vector<const DrawListEntry*> out;
    const DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
  std::vector<const DrawPacket*> queued() {
    std::vector<const DrawPacket*> out;
    const BatcherQueue& q = rig.batcher->queue;
    for (uint32_t i = 0; i < q.count; ++i) out.push_back((const DrawPacket*)q.packets[i]);
    return out;
  }
  void* cursor() { return draw_pool_of(d(), DRAW_CMD_ANIMATED_POINTS)->cursor; }
};

// Fields not set here stay zero through the memset. ghost_weight splits the alpha evenly over the
// passes: two ghosts make three passes of weight 1/3.
AnimatedPointsSource source(uint32_t count, uint32_t ghosts) {
  AnimatedPointsSource s;
  memset(&s, 0, sizeof s);
  s.count = count;
  s.ghosts = ghosts;
  s.clock = 2.0f;
  s.interval = 0.01f;
  s.ghost_weight = 1.0f / (float)(ghosts + 1);
  s.ghost_spacing = 0.25f;
  s.size_base = 4.0f;
  s.size_spread = 2.0f;
  s.size_delta = 6.0f;
  s.life_base = 1.0f;
  s.life_range = 1.0f;
  s.random_index = 32760;  // the points' values wrap round the table
  for (int i = 0; i < 4; ++i) {
    // Colours are expected divided by 127.5: the 255 in component 1 reaches the record as 2.0, and
    // the 510 in component 3 shows up as 4.0 times the pass alpha.
    s.colour_base[i] = 127.5f * (float)(i + 1);
    s.colour_rate[i] = 255.0f;
    s.position_base[i] = 10.0f + (float)i;
    s.velocity_base[i] = -5.0f - (float)i;
  }
  return s;
}

TEST(AnimatedPoints, ACountOfZeroTakesNoRecord) {
  Points p;
  void* before = p.cursor();
  const AnimatedPointsSource s = source(0, 0);
  draw_emit_animated_points(p.d(), &p.list, &s);
  EXPECT_EQ(p.cursor(), before);
  EXPECT_TRUE(p.entries().empty());
  EXPECT_EQ(p.d()->sticky_error, 0);
}

TEST(AnimatedPoints, TheRecordCarriesTheEmitterAndTheCommandItsOwnState) {
  Points p;
  // Replaces just the five-bit field at bits 2 to 6, so the later check can tell that the emit
  // kept the caller's value beside its own bit 17.
  p.d()->state->blend = (p.d()->state->blend & ~(0x1Fu << 2)) | (9u << 2);
  p.d()->state->textures[0] = 321;
  p.rig.renderer()->settings->state.effect_scale = 2.0f;
  const uint32_t before = p.d()->frame_vertex_words[0];
  const AnimatedPointsSource s = source(20000, 2);
  draw_emit_animated_points(p.d(), &p.list, &s);
  ASSERT_EQ(p.d()->sticky_error, 0);
  ASSERT_EQ(p.entries().size(), 1u);
  const DrawListEntry* e = p.entries()[0];
  EXPECT_EQ(e->state.control >> 24, 30u);
  EXPECT_EQ(e->state.blend >> 2 & 0x1Fu, 9u);
  EXPECT_NE(e->state.blend & (1u << 17), 0u);
  EXPECT_EQ(e->state.textures[3], 321);
  const AnimatedPointsRecord* r = (const AnimatedPointsRecord*)e->command;
  EXPECT_EQ(r->handler, &animated_points_slot);
  // The 20000 requested points are cut to 16384, yet life_per_slot below still divides by the
  // requested 20000.
  EXPECT_EQ(r->point_count, 16384u);
  EXPECT_EQ(r->passes, 3.0f);
  // The record starts at the oldest pass: with two ghosts its alpha is 1 - 2/3 and its clock 2.0 -
  // 2 x 0.25 = 1.5.
  EXPECT_EQ(r->pass_alpha, 1.0f - 2.0f * (1.0f / 3.0f));
  EXPECT_EQ(r->pass_clock, 1.5f);
  EXPECT_EQ(r->curve_cap, 2.7f);
  EXPECT_EQ(r->curve_linear, -0.73f);
  EXPECT_EQ(r->curve_square, 0.113f);
  EXPECT_EQ(r->life_per_slot, 2.0f / 20000.0f);
  EXPECT_EQ(r->size_base, 8.0f);
  EXPECT_EQ(r->size_delta, 12.0f);
  EXPECT_EQ(r->colour_base[1], 2.0f);
  EXPECT_EQ(r->colour_rate[0], 2.0f);
  EXPECT_EQ(r->position_base[3], 13.0f);
  EXPECT_EQ(r->random_index, 32760);
  // Already up by 98304 before any handler has run, and worked out from the clamped point count.
  EXPECT_EQ(p.d()->frame_vertex_words[0] - before, 2u * 16384u * 3u);
}

TEST(AnimatedPoints, EachPassDrawsEveryPointAtItsClockAndAlpha) {
  struct Case {
    uint32_t count, ghosts;
  } cases[] = {{20000, 0}, {5, 2}};
  for (const Case& c : cases) {
    Points p;
    const AnimatedPointsSource s = source(c.count, c.ghosts);
    draw_emit_animated_points(p.d(), &p.list, &s);
    ASSERT_EQ(p.entries().size(), 1u);
    DrawCommand* cmd = p.entries()[0]->command;
    (*cmd->handler)(cmd, p.d());
    ASSERT_EQ(p.d()->sticky_error, 0) << c.count;
    const std::vector<const DrawPacket*> packets = p.queued();
    ASSERT_EQ(packets.size(), c.ghosts + 1u);
    const uint32_t n = c.count < 16384 ? c.count : 16384;
    for (uint32_t k = 0; k <= c.ghosts; ++k) {
      const DrawPacket* q = packets[k];
      EXPECT_EQ(q->kind, 19u);
      EXPECT_EQ(q->program, 24u);
      EXPECT_EQ(q->topology, 0u);
      ASSERT_EQ(q->vertex_count, n);
      const AnimatedPointsBlock* b = (const AnimatedPointsBlock*)q->blocks[DRAW_BLOCK_KIND19];
      ASSERT_NE(b, nullptr);
      float clock, alpha, colour[4], tail[4];
      memcpy(&alpha, b->payload + 12, 4);
      memcpy(&clock, b->payload + 16, 4);
      memcpy(colour, b->payload + 272, 16);
      memcpy(tail, b->payload + 288, 16);
      // With two ghosts, k = 0, 1, 2 gives clocks 1.5, 1.75, 2.0 and alphas 1/3, 2/3, 1, so the
      // oldest and faintest pass is queued first.
      const float expected_clock = 2.0f - (float)(c.ghosts - k) * 0.25f;
      EXPECT_FLOAT_EQ(clock, expected_clock) << k;
      EXPECT_FLOAT_EQ(alpha, (float)(k + 1) / (float)(c.ghosts + 1)) << k;
      EXPECT_FLOAT_EQ(colour[3], alpha * 4.0f);
      EXPECT_EQ(colour[0], 1.0f);
      EXPECT_EQ(tail[0], 0.5f);
      EXPECT_EQ(x87_bits32(tail[1]), 0x358637BDu);
      EXPECT_EQ(tail[3], 1.0f);
      float vb[4];
      memcpy(vb, b->payload + 240, 16);
      EXPECT_EQ(vb[1], -6.0f);
      // A single pass has no steps that could round, so both values must match exactly and not
      // just within the tolerance of EXPECT_FLOAT_EQ.
      if (c.ghosts == 0) {
        EXPECT_EQ(clock, 2.0f);
        EXPECT_EQ(alpha, 1.0f);
      }
      // Point i reads values random index + 9i .. + 9i + 8, wrapped.
      const EffectRandomPoint* v = (const EffectRandomPoint*)q->vertices;
      // Point 0 already wraps: it reads indices 32760 to 32767 and then 0, and point 1 reads 1 to
      // 9. Of 16384 points the last starts at 32760 + 9 x 16383 = 180207, which masks to 16367.
      for (uint32_t i : {0u, 1u, n - 1}) {
        for (uint32_t j = 0; j < 9; ++j)
          ASSERT_EQ(v[i].values[j], p.table.values[(32760u + 9u * i + j) & 0x7FFFu]) << i << " " << j;
        EXPECT_EQ(v[i].zero, 0u);
      }
    }
  }
}

TEST(AnimatedPoints, AFullBankLatchesAndTheNextFrameStartsEmpty) {
  Points p;
  const AnimatedPointsSource s = source(3, 0);
  for (uint32_t i = 0; i < ANIMATED_POINTS_BANK_RECORDS; ++i) draw_emit_animated_points(p.d(), &p.list, &s);
  ASSERT_EQ(p.d()->sticky_error, 0);
  draw_emit_animated_points(p.d(), &p.list, &s);  // the 1025th
  EXPECT_EQ(p.d()->sticky_error, 1);
  p.d()->sticky_error = 0;  // the latch is the renderer's; the bank is what is looked at here
  // A frame change done by hand. The index moves first because the pool selects its bank from the
  // context; the list is then switched to the same bank.
  p.d()->frame_index += 1;
  draw_pools_select(p.d());
  DrawPool* pool = draw_pool_of(p.d(), DRAW_CMD_ANIMATED_POINTS);
  EXPECT_EQ(pool->cursor, pool->bank[1]);
  draw_list_select_bank(&p.list, 1);
  draw_emit_animated_points(p.d(), &p.list, &s);
  EXPECT_EQ(p.d()->sticky_error, 0);
  EXPECT_EQ((uint8_t*)pool->cursor - (uint8_t*)pool->bank[1], ANIMATED_POINTS_RECORD_BYTES);
  p.d()->frame_index -= 1;
}

TEST(AnimatedPoints, RefusedSubmitsAndAPoolMadeTwice) {
  Points p;
  EXPECT_EQ(animated_points_pool_create(p.d()), 0);
  const AnimatedPointsSource s = source(8, 0);
  draw_emit_animated_points(p.d(), &p.list, &s);
  ASSERT_EQ(p.entries().size(), 1u);
  AnimatedPointsRecord* r = (AnimatedPointsRecord*)p.entries()[0]->command;
  AnimatedPointsPayload payload;
  ASSERT_EQ(animated_points_payload(&payload, r), 1);
  // The table is put back before the point count is cleared, so each refusal has a single cause.
  p.d()->effect_random = nullptr;
  EXPECT_EQ(animated_points_submit(p.d(), &payload, r), 0);
  p.d()->effect_random = &p.table;
  r->point_count = 0;
  EXPECT_EQ(animated_points_submit(p.d(), &payload, r), 0);
  EXPECT_EQ(p.d()->sticky_error, 0);  // a refused submit latches nothing
  // Nor does the handler: one emitter it cannot draw must not stop every later draw.
  (*r->handler)(r, p.d());
  EXPECT_EQ(p.d()->sticky_error, 0);
  EXPECT_EQ(p.rig.batcher->queue.count, 0u);
  // The same record draws once its count is restored, so a refusal leaves no mark on it.
  r->point_count = 8;
  (*r->handler)(r, p.d());
  EXPECT_EQ(p.rig.batcher->queue.count, 1u);
}

}  // namespace
