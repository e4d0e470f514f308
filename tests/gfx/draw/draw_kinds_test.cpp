// Draw command kinds: what each handler hands to the batcher, the pools, the render-target
// sequence and its sort order, terrain requests, present images, glyph lookup and text runs.
#include "gfx/draw/draw_kinds.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"
#include "vulkan/draw/draw_admit.h"

namespace {

// Fixture for the tests below: it starts a frame on the rig, makes pools for six kinds and fills
// the first vertices. Handlers run on records built on the stack need no pool; the emit functions
// take their record from one, so a test that emits another kind creates that pool itself.
struct Kinds {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  Kinds() {
    rig.start_frame(&list, &first);
    for (uint32_t k : {DRAW_CMD_SPRITES, DRAW_CMD_TARGET_CLEAR, DRAW_CMD_TARGET_BEGIN, DRAW_CMD_TARGET_END,
                       DRAW_CMD_TERRAIN_PATCH, DRAW_CMD_PRESENT_IMAGE})
      EXPECT_EQ(draw_pool_create(d(), k), 1) << k;
    FrameVertex* v = (FrameVertex*)d()->frame_vertices;
    // x differs in each vertex, so a memcmp against the wrong offset of the buffer fails.
    for (uint32_t i = 0; i < 64; i++) v[i] = FrameVertex{(float)i, 1.0f, 0.5f, 0xFF808080u, 0.0f, 0.0f};
  }
  // The list is detached from the renderer before it is destroyed, and the destroy must return 1.
  // Whatever a test's entries still refer to has to be alive here, yet locals declared after the
  // fixture are already gone.
  ~Kinds() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  // Newest packet of the queue, or null when nothing was queued. A handler that queues several
  // needs the older ones read from queue.packets directly.
  const DrawPacket* queued() {
    const BatcherQueue& q = rig.batcher->queue;
    return q.count ? (const DrawPacket*)q.packets[q.count - 1] : nullptr;
  }
  // Calls the handler straight from the table, without list, sort or pool; the outcome shows in
  // sticky_error, in the batcher and in the producer's calls.
  void run(uint32_t kind, void* record) { draw_command_handlers[kind](record, d()); }
  // Entries of the current frame's bank in the order they were added, not in sorted order. The
  // pointers lead into the bank itself, so they are of no use once the list is destroyed.
  std::vector<const DrawListEntry*> entries() {
    std::vector<const DrawListEntry*> out;
    const DrawListBank& b = list.banks[d()->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
};

// The shift binds tighter than the mask. The control word as these tests read it: view in bits
// 0-4, sub-order in 5-12, target slot in 13-23, group in 24-25, layer in 26-31.
uint32_t sub_order(const DrawListEntry* e) { return e->state.control >> 5 & 0xFFu; }
uint32_t group(const DrawListEntry* e) { return e->state.control >> 24 & 3u; }

TEST(DrawKinds, EachKindHandsTheBatcherItsPacketKindTopologyProgramAndBindings) {
  struct Case {
    const char* name;
    uint32_t kind;
    // bindings is the number of stages the packet binds, not a mask; it is compared with the bit
    // count of the mask that validation returns.
    uint32_t packet, topology, program, bindings;
    void (*run)(Kinds& k);
  } cases[] = {
      {"screen quad", DRAW_CMD_SCREEN_QUAD, 9, 4, 10, 1,
       [](Kinds& k) {
         ScreenQuadCommand c = {&draw_command_handlers[0], 4};
         k.run(DRAW_CMD_SCREEN_QUAD, &c);
       }},
      {"screen sprites", DRAW_CMD_SPRITES, 1, 4, 0, 1,
       [](Kinds& k) {
         // The two numbers are the mode and the first vertex. Mode 0 gives packet kind 1, mode 1
         // in the next case gives kind 2, both with program 0.
         SpriteCommand c = {&draw_command_handlers[1], nullptr, 0, 8};
         k.run(DRAW_CMD_SPRITES, &c);
       }},
      {"world sprites", DRAW_CMD_SPRITES, 2, 4, 0, 1,
       [](Kinds& k) {
         SpriteCommand c = {&draw_command_handlers[1], nullptr, 1, 8};
         k.run(DRAW_CMD_SPRITES, &c);
       }},
      {"vertex range", DRAW_CMD_VERTEX_RANGE, 1, 2, 7, 0,
       [](Kinds& k) {
         VertexRangeCommand c = {&draw_command_handlers[5], nullptr, 5, 2};
         k.run(DRAW_CMD_VERTEX_RANGE, &c);
       }},
      {"plain 2D primitives", DRAW_CMD_PRIMS_2D, 1, 4, 7, 0,
       [](Kinds& k) {
         // With -1 applied to stage 0 the packet takes program 7 and binds nothing; the textured
         // case, with slot 3 applied, takes program 0 and binds one stage.
         k.d()->applied.textures[0] = -1;
         Prims2dCommand c = {&draw_command_handlers[6], 0, 4, 1, 0, 0.5f};
         k.run(DRAW_CMD_PRIMS_2D, &c);
       }},
      {"textured 2D primitives", DRAW_CMD_PRIMS_2D, 1, 4, 0, 1,
       [](Kinds& k) {
         k.d()->applied.textures[0] = 3;
         Prims2dCommand c = {&draw_command_handlers[6], 0, 4, 3, 0, 0.5f};
         k.run(DRAW_CMD_PRIMS_2D, &c);
       }},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, because an error once latched in the context would show up in
    // the cases after it.
    Kinds k;
    c.run(k);
    ASSERT_EQ(k.d()->sticky_error, 0) << c.name;
    const DrawPacket* p = k.queued();
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->kind, c.packet) << c.name;
    EXPECT_EQ(p->topology, c.topology) << c.name;
    EXPECT_EQ(p->program, c.program) << c.name;
    uint32_t stages = 0;
    EXPECT_EQ(draw_packet_validate(p, &stages), 1) << c.name;
    EXPECT_EQ(__builtin_popcount(stages), (int)c.bindings) << c.name;
  }
}

TEST(DrawKinds, WorldSpritesReadFortyEightByteVerticesFromTheirFirstVertex) {
  Kinds k;
  // Built first because the next record links to it: one handler call walks the chain and queues a
  // packet for each record, in chain order.
  SpriteCommand second = {&draw_command_handlers[1], nullptr, 1, 16};
  SpriteCommand c = {&draw_command_handlers[1], &second, 1, 8};
  k.run(DRAW_CMD_SPRITES, &c);
  ASSERT_EQ(k.rig.batcher->queue.count, 2u);
  const DrawPacket* p = (const DrawPacket*)k.rig.batcher->queue.packets[0];
  const uint8_t* v = (const uint8_t*)k.d()->frame_vertices;
  EXPECT_EQ(p->vertex_count, 4u);
  // The first vertex counts in 48-byte units here: 8 starts at byte 384 and the chained record's
  // 16 at byte 768, each packet taking four vertices, or 192 bytes.
  EXPECT_EQ(memcmp(p->vertices, v + 8 * 48, 4 * 48), 0);
  EXPECT_EQ(memcmp(k.queued()->vertices, v + 16 * 48, 4 * 48), 0);
  // World sprites leave the view dirty for the next refresh.
  EXPECT_EQ(k.d()->view_dirty, 1u);
}

// The host projects a screen sprite's vertices by the block's second matrix and moves a
// billboard's centre by its first: the view matrix (world-view-projection) goes second.
TEST(DrawKinds, ScreenSpritesCarryTheWorldViewThenTheWorldViewProjection) {
  Kinds k;
  // The two matrices get disjoint values, 1 to 16 and 100 to 115, so swapped matrices cannot
  // compare equal.
  for (int i = 0; i < 16; i++) {
    k.d()->m.transposed_world_view[i] = (float)(i + 1);
    k.d()->m.transposed_wvp[i] = (float)(100 + i);
  }
  // The matrices above were written by hand, so the view is marked as up to date; a dirty one asks
  // for a refresh.
  k.d()->view_dirty = 0;
  SpriteCommand c = {&draw_command_handlers[1], nullptr, 0, 8};
  k.run(DRAW_CMD_SPRITES, &c);
  ASSERT_EQ(k.d()->sticky_error, 0);
  const DrawPacket* p = k.queued();
  ASSERT_NE(p, nullptr);
  const TransformBlock* t = (const TransformBlock*)p->blocks[DRAW_BLOCK_KIND1_2];
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(memcmp(t->matrix, k.d()->m.transposed_world_view, sizeof t->matrix), 0);
  EXPECT_EQ(memcmp(t->view, k.d()->m.transposed_wvp, sizeof t->view), 0);
  EXPECT_EQ(memcmp(t->vectors[0], k.d()->viewport_scale, 16), 0);
}

TEST(DrawKinds, ClearConvertsAlphaRedGreenBlueFloatsToRedGreenBlueAlphaBytes) {
  Kinds k;
  TargetClearCommand c = {&draw_command_handlers[2], {1.0f, 0.5f, -0.25f, 2.0f}};
  k.run(DRAW_CMD_TARGET_CLEAR, &c);
  ASSERT_EQ(k.d()->sticky_error, 0);
  ASSERT_EQ(k.rig.producer.count(RENDER_KIND_CLEAR_BEGIN), 1u);
  const GfxProducerCall& call = k.rig.producer.calls().back();
  // Input is alpha 1, red 0.5, green -0.25, blue 2. Red is 127.5 cut down to 127, green is clamped
  // to 0, blue to 255, and alpha moves from first place to last.
  const uint8_t want[4] = {127, 0, 255, 255};
  EXPECT_EQ(memcmp(call.clear_colour, want, 4), 0);
  EXPECT_EQ(call.clear_flags, 7u);
  EXPECT_EQ(call.clear_depth, 1.0f);
  EXPECT_EQ(call.clear_stencil, 0u);
}

TEST(DrawKinds, TargetBeginAndEndSetTheWriteMasksAndSelectTheirTargets) {
  Kinds k;
  // Only its address matters: it stands for a view handle that can be told from null.
  static int depth_view;
  k.d()->main_depth_view = &depth_view;
  // The command holds a pointer to the image handle, and the handler reads through it: the colour
  // target becomes 0x5000, not the address of this variable. The null beside it leaves the depth
  // target 0.
  uint64_t image = 0x5000;
  TargetBeginCommand begin = {&draw_command_handlers[3], &image, nullptr};
  k.run(DRAW_CMD_TARGET_BEGIN, &begin);
  ASSERT_EQ(k.d()->sticky_error, 0);
  EXPECT_EQ(k.rig.batcher->pipeline.colour_write_mask, 15u);
  EXPECT_EQ(k.rig.batcher->colour_target, 0x5000u);
  EXPECT_EQ(k.rig.batcher->depth_target, 0u);
  TargetEndCommand end = {&draw_command_handlers[4]};
  k.run(DRAW_CMD_TARGET_END, &end);
  ASSERT_EQ(k.d()->sticky_error, 0);
  EXPECT_EQ(k.rig.batcher->pipeline.colour_write_mask, 7u);
  // The end command carries no target of its own; it selects the context's main colour and depth
  // views.
  EXPECT_EQ(k.rig.batcher->colour_target, (uint64_t)(uintptr_t)k.d()->main_colour_view);
  EXPECT_EQ(k.rig.batcher->depth_target, (uint64_t)(uintptr_t)&depth_view);
  EXPECT_EQ(k.rig.producer.count(RENDER_KIND_SELECT_TARGETS), 2u);
  // The fixture's destructor resets only the colour view, so the depth view is put back here.
  k.d()->main_depth_view = nullptr;
}

TEST(DrawKinds, ATargetSequenceSortsBeginClearDrawsEndAndNestedBeginsRestoreTheirOwnTemplate) {
  Kinds k;
  TextureSlot targets[2] = {};
  k.d()->textures.slots[7] = &targets[0];
  k.d()->textures.slots[9] = &targets[1];
  RenderStateRecord before = *k.d()->state;
  // Sub-order 40 differs from the 0, 1 and 200 that the sequence itself uses, so the final
  // comparison shows that the caller's own template came back.
  before.control = (before.control & ~(0xFFu << 5)) | 40u << 5;
  *k.d()->state = before;
  ASSERT_EQ(draw_emit_target_begin(k.d(), &k.list, 7, 0), 1);
  const float colour[4] = {1, 0, 0, 0};
  draw_emit_target_clear(k.d(), &k.list, colour);
  // The template as it stands after the first target's clear; the inner begin has to save it and
  // the inner end has to restore it.
  const RenderStateRecord inside = *k.d()->state;
  ASSERT_EQ(draw_emit_target_begin(k.d(), &k.list, 9, 1), 1);
  EXPECT_EQ(k.d()->target_selector, 9);
  ASSERT_EQ(draw_emit_target_end(k.d(), &k.list), 1);
  // The second end brought back the template the second begin saved: the first target's.
  EXPECT_EQ(k.d()->state->control, inside.control);
  // The selector is not restored like the template: after the inner end it is -1, not 7, although
  // the first target's sequence is still open.
  EXPECT_EQ(k.d()->target_selector, -1);
  ASSERT_EQ(draw_emit_target_end(k.d(), &k.list), 1);
  EXPECT_EQ(memcmp(k.d()->state, &before, sizeof before), 0);
  ASSERT_EQ(k.d()->sticky_error, 0);
  // In order of emission: begin 7, clear, begin 9, inner end, outer end.
  std::vector<const DrawListEntry*> e = k.entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(sub_order(e[0]), 0u);
  EXPECT_EQ(sub_order(e[1]), 1u);
  EXPECT_EQ(sub_order(e[2]), 0u);
  EXPECT_EQ(sub_order(e[3]), 200u);
  EXPECT_EQ(sub_order(e[4]), 200u);
  for (const DrawListEntry* x : e) EXPECT_EQ(group(x), 2u);
  // Begin and clear carry slot 7, the nested begin and its end slot 9. The slot lies above the
  // sub-order in the control word, so it decides the sort before the sub-order does.
  EXPECT_EQ(e[0]->state.control >> 13 & 0x7FFu, 7u);
  EXPECT_EQ(e[1]->state.control >> 13 & 0x7FFu, 7u);
  EXPECT_EQ(e[2]->state.control >> 13 & 0x7FFu, 9u);
  EXPECT_EQ(e[3]->state.control >> 13 & 0x7FFu, 9u);
  // Draws after the clear carry the template's sub-order, 1, until the end's 200.
  EXPECT_EQ(inside.control >> 5 & 0xFFu, 1u);
  EXPECT_EQ(k.d()->view, &k.rig.renderer()->views[0]);
  EXPECT_EQ(k.d()->state, &k.rig.renderer()->states[0]);
  // Within the first target the sub-orders 0, 1 and 200 put the begin before the clear and the
  // clear before the closing end.
  EXPECT_LT(draw_entry_compare(e[0], e[1]), 0);
  EXPECT_LT(draw_entry_compare(e[1], e[4]), 0);
  EXPECT_EQ(((const TargetBeginCommand*)e[0]->command)->slot, &targets[0]);
  // The entries refer to the two local texture slots, which go out of scope before the fixture
  // does. The list is destroyed while they are alive, and an empty one takes its place so that the
  // fixture's destructor has a list to destroy.
  k.rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&k.list), 1);
  k.list = DrawCommandList{};
  EXPECT_EQ(draw_list_create(&k.list, &k.first), 1);
  k.rig.renderer()->draw_list = &k.list;
  k.d()->textures.slots[7] = nullptr;
  k.d()->textures.slots[9] = nullptr;
}

TEST(DrawKinds, PoolsTakeTheirBankHalfAndLatchWhenItIsUsedUp) {
  Kinds k;
  DrawPool* p = draw_pool_of(k.d(), DRAW_CMD_TARGET_CLEAR);
  const TargetClearCommand* bank1 = (const TargetClearCommand*)p->bank[1];
  // Creating the pool writes the handler into the records of both banks, so a record of the bank
  // not yet in use already has it.
  EXPECT_EQ(bank1[5].handler, &draw_command_handlers[DRAW_CMD_TARGET_CLEAR]);
  const float colour[4] = {};
  // Six clears use up this kind's share of one bank; the seventh, below, latches error 1 and adds
  // no entry to the list.
  for (uint32_t i = 0; i < 6; i++) draw_emit_target_clear(k.d(), &k.list, colour);
  EXPECT_EQ(k.d()->sticky_error, 0);
  EXPECT_EQ(k.entries().size(), 6u);
  draw_emit_target_clear(k.d(), &k.list, colour);
  EXPECT_EQ(k.d()->sticky_error, 1);
  EXPECT_EQ(k.entries().size(), 6u);
  // The rotation moves the cursor to the other bank's first record.
  k.d()->frame_index = 1;
  draw_pools_select(k.d());
  EXPECT_EQ(p->cursor, p->bank[1]);
  // Taking a record hands out the one under the cursor, here the first of the newly selected bank.
  EXPECT_EQ(draw_pool_take(k.d(), DRAW_CMD_TARGET_CLEAR), p->bank[1]);
  // A second create for a kind that already has its pool is refused with 0.
  EXPECT_EQ(draw_pool_create(k.d(), DRAW_CMD_TARGET_CLEAR), 0);
}

TEST(DrawKinds, UnbuiltSlotsAndTheUnbuiltOcclusionBuilderLatch129) {
  for (uint32_t kind : {DRAW_CMD_SKINNED_MODEL, DRAW_CMD_ANIMATED_POINTS, DRAW_CMD_TRAIL, DRAW_CMD_OCCLUSION_QUAD}) {
    Kinds k;
    BatcherQuery query = {};
    // One record serves all four kinds. The query's state must still be 0 afterwards: the handler
    // latches 129 without starting the query.
    OcclusionQuadCommand c = {&draw_command_handlers[kind], &query, {}, 0, 0};
    k.run(kind, &c);
    EXPECT_EQ(k.d()->sticky_error, 129) << kind;
    EXPECT_EQ(query.state, 0u);
  }
}

TEST(DrawKinds, MistQuadsIndexTheirFourVerticesAndNeedTheMistBuffer) {
  Kinds k;
  MistCommand c = {&draw_command_handlers[8], {}};
  // A marker in a single word, looked for at the end in the packet's block to show that the
  // record's words are carried over at their own index.
  c.words[11] = 0xABCDu;
  k.run(DRAW_CMD_MIST_BILLBOARDS, &c);
  EXPECT_EQ(k.d()->sticky_error, 1);
  // The first fixture has its error latched, so the run with a mist buffer gets a fresh context.
  Kinds m;
  std::vector<uint8_t> mist(MIST_VERTICES * 20);
  m.rig.settings.mist_vertices = mist.data();
  m.run(DRAW_CMD_MIST_BILLBOARDS, &c);
  ASSERT_EQ(m.d()->sticky_error, 0);
  const DrawPacket* p = m.queued();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 3u);
  EXPECT_EQ(p->topology, 3u);
  EXPECT_EQ(p->program, 6u);
  EXPECT_EQ(p->vertex_count, 256u);
  // 256 vertices make 64 quads, and six indices for each give 384.
  ASSERT_EQ(p->index_count, 384u);
  for (uint32_t q : {0u, 5u, 63u}) {
    // Two triangles that both end on the quad's first vertex. Quad 5 gives 21, 22, 20 and 22, 23,
    // 20; the last quad, 63, reaches index 255, the last vertex.
    const uint16_t want[6] = {(uint16_t)(4 * q + 1), (uint16_t)(4 * q + 2), (uint16_t)(4 * q),
                              (uint16_t)(4 * q + 2), (uint16_t)(4 * q + 3), (uint16_t)(4 * q)};
    EXPECT_EQ(memcmp(p->indices + 6 * q, want, sizeof want), 0) << q;
  }
  EXPECT_EQ(((const MistBlock*)p->blocks[DRAW_BLOCK_KIND3])->words[11], 0xABCDu);
}

// A small terrain source: 64 vertices of 36 bytes and one index set. The source points into this
// object's own members, so a copy would still point at the original; keep it in place and let it
// outlive its use by the context.
struct Terrain {
  std::vector<uint8_t> vertices = std::vector<uint8_t>(36 * 64);
  std::vector<uint16_t> indices;
  TerrainIndexSet set = {0, 4};
  TerrainSource source = {};
  // Vertex 2 starts at byte 72, the offset that the mode test binds by hand.
  uint32_t first_vertex = 2;
  Terrain() {
    // 24 indices that cycle through 0 to 15: the highest is 15, so a request must carry 16
    // vertices.
    for (uint32_t i = 0; i < 2 * 4 * 3; i++) indices.push_back((uint16_t)(i % 16));
    source.buffers[0] = vertices.data();
    source.buffer_bytes[0] = vertices.size();
    source.indices = indices.data();
    source.index_count = (uint32_t)indices.size();
    source.sets = &set;
    source.set_count = 1;
  }
};

TEST(DrawKinds, TerrainRequestsFollowTheModeAndRefuseModeThree) {
  struct Case {
    uint32_t mode;
    uint32_t packet, program, bindings;
  } cases[] = {{0, 5, 3, 2}, {1, 6, 4, 3}, {2, 7, 5, 1}};
  for (const Case& c : cases) {
    Kinds k;
    Terrain t;
    k.d()->terrain_source = &t.source;
    ASSERT_EQ(terrain_source_bind(k.d(), t.vertices.data(), t.vertices.size(), 72, c.mode, nullptr), 1);
    ASSERT_EQ(terrain_request_submit(k.d(), 0), 1) << c.mode;
    const DrawPacket* p = k.queued();
    EXPECT_EQ(p->kind, c.packet);
    EXPECT_EQ(p->program, c.program);
    EXPECT_EQ(p->topology, 4u);
    EXPECT_EQ(p->index_count, 24u);
    EXPECT_EQ(p->vertex_count, 16u);
    // The packet's vertices begin at the bound offset, and 16 of them of 36 bytes are compared.
    EXPECT_EQ(memcmp(p->vertices, t.vertices.data() + 72, 16 * 36), 0);
    uint32_t stages[3];
    EXPECT_EQ(terrain_stage_bindings(c.mode, stages), c.bindings);
    k.d()->terrain_source = nullptr;
  }
  Kinds k;
  Terrain t;
  k.d()->terrain_source = &t.source;
  EXPECT_EQ(terrain_source_bind(k.d(), t.vertices.data(), t.vertices.size(), 0, 3, nullptr), 0);
  // Binding refuses mode 3, so the binding is written by hand to reach the check that the submit
  // makes itself.
  k.rig.batcher->terrain = TerrainBinding{&t.source, t.vertices.data(), t.vertices.size(), 0, 3, {}};
  EXPECT_EQ(terrain_request_submit(k.d(), 0), 0);
  uint32_t stages[3];
  EXPECT_EQ(terrain_stage_bindings(3, stages), 0u);
  // Index sets past the source, and vertices past the buffer, are refused.
  ASSERT_EQ(terrain_source_bind(k.d(), t.vertices.data(), t.vertices.size(), 0, 0, nullptr), 1);
  // The source has one index set, so index 1 is already past the end.
  EXPECT_EQ(terrain_request_submit(k.d(), 1), 0);
  // Starting at vertex 49 leaves 15 of the 64 vertices, one short of the 16 needed. The bind
  // accepts the offset; the submit, which knows the indices, refuses it.
  ASSERT_EQ(terrain_source_bind(k.d(), t.vertices.data(), t.vertices.size(), 36 * 49, 0, nullptr), 1);
  EXPECT_EQ(terrain_request_submit(k.d(), 0), 0);
  EXPECT_EQ(k.rig.batcher->queue.count, 0u);
  k.d()->terrain_source = nullptr;
}

TEST(DrawKinds, TerrainPatchHandlerBindsAtItsFirstVertexAndForcesEveryStageToRebind) {
  Kinds k;
  Terrain t;
  k.d()->terrain_source = &t.source;
  // Index set 0 in mode 1, which gives packet kind 6 as in the mode table above.
  TerrainPatchCommand c = {&draw_command_handlers[12], nullptr, &t.first_vertex, 0, 1};
  k.run(DRAW_CMD_TERRAIN_PATCH, &c);
  ASSERT_EQ(k.d()->sticky_error, 0);
  const DrawPacket* p = k.queued();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 6u);
  EXPECT_EQ(p->vertex_count, 16u);
  EXPECT_EQ(k.rig.batcher->pipeline.words[2], 1u);
  // The handler leaves 0x7FFF in each applied stage in place of a slot number, so the next state
  // applied does not take a stage as already bound.
  for (int16_t s : k.d()->applied.textures) EXPECT_EQ(s, 0x7FFF);
  // The binding lasts only for the handler's own request; no pointer to the source stays behind in
  // the batcher.
  EXPECT_EQ(k.rig.batcher->terrain.source, nullptr);
  k.d()->terrain_source = nullptr;
  k.run(DRAW_CMD_TERRAIN_PATCH, &c);
  EXPECT_EQ(k.d()->sticky_error, 1);
}

// Accepts each pin without counting it; a return of 0 would refuse the reference and with it the
// entry.
int pin_patch(void*, void*) { return 1; }
void unpin_patch(void*, void*) {}
const DrawPinOps kPins = {pin_patch, unpin_patch, nullptr};

TEST(DrawKinds, TerrainPatchEmissionCountsTrianglesAndSetsTheEntrysKey) {
  Kinds k;
  Terrain t;
  TerrainPatchDraw p = {};
  p.pin = &kPins;
  // The patch and its set are known only by their addresses here, so plain ints will do.
  int patch_set = 0, patch = 0;
  p.patch_set = &patch_set;
  p.patch = &patch;
  p.first_vertex = &t.first_vertex;
  p.selectors[0] = -1;
  p.selectors[1] = -1;
  p.selectors[2] = -1;
  p.edge_type = 1;
  p.layer = 5;
  p.view = 3;
  p.sub_order = 17;
  // The counter runs on through the frame, so it is read before the emission and the difference is
  // checked.
  const uint32_t triangles = k.d()->frame_vertex_words[0];
  terrain_patch_emit(k.d(), &k.list, &p);
  ASSERT_EQ(k.d()->sticky_error, 0);
  ASSERT_EQ(k.entries().size(), 1u);
  const DrawListEntry* e = k.entries()[0];
  EXPECT_EQ(e->state.control >> 26, 5u);
  EXPECT_EQ(sub_order(e), 17u);
  EXPECT_EQ(e->state.control & 31u, 3u);
  EXPECT_EQ(e->state.control >> 13 & 0x7FFu, 0u);
  EXPECT_EQ(e->state.state & 3u, 2u);
  EXPECT_EQ(k.d()->frame_vertex_words[0] - triangles, 110u);
  // An edge type of 4 is out of range: the emission latches an error instead of adding to the
  // list.
  p.edge_type = 4;
  terrain_patch_emit(k.d(), &k.list, &p);
  EXPECT_EQ(k.d()->sticky_error, 1);
}

// The extra view's copy of a patch: its fixed layer-2 state, the view's matrix, the pin, and
// the current state left as it was.
TEST(DrawKinds, TerrainPatchXformEmissionTakesItsOwnStateAndTheViewsMatrix) {
  Kinds k;
  Terrain t;
  // This kind is not among the six pools the fixture creates.
  ASSERT_EQ(draw_pool_create(k.d(), DRAW_CMD_TERRAIN_PATCH_XFORM), 1);
  int patch_set = 0, node = 0;
  float matrix[16];
  for (uint32_t i = 0; i < 16; i++) matrix[i] = (float)i + 0.5f;
  // In order after the pointers: index set 9, view 4, sub-order 200, the tag, the matrix, textures
  // 11 and 12, and the pin functions. The tag is wider than 16 bits on purpose: the command keeps
  // 0xABCD.
  TerrainXformDraw x = {&patch_set, &node, &t.first_vertex, 9, 4, 200, 0x1ABCD, matrix, {11, 12}, &kPins};
  const RenderStateRecord before = *k.d()->state;
  const uint32_t triangles = k.d()->frame_vertex_words[0];
  draw_emit_patch_xform(k.d(), &k.list, &x);
  ASSERT_EQ(k.d()->sticky_error, 0);
  ASSERT_EQ(k.entries().size(), 1u);
  const DrawListEntry* e = k.entries()[0];
  const RenderStateRecord def = k.rig.renderer()->settings->state.defaults;
  // 2 << 26 is 0x08000000 and 2 << 24 is 0x02000000, together 0x0A000000.
  EXPECT_EQ(e->state.control & 0xFF000000u, 0x0A000000u) << "layer 2, group 2";
  EXPECT_EQ(sub_order(e), 200u);
  EXPECT_EQ(e->state.control & 31u, 4u);
  EXPECT_EQ(e->state.state, def.state | 3u);
  // The mask keeps the default's bits 0, 1, 17 and 21 to 31; bits 2 to 16 and 18 to 20 are
  // replaced by the emission's fixed value.
  EXPECT_EQ(e->state.blend, (def.blend & 0xFFE20003u) | 0x00058A24u);
  EXPECT_EQ(e->state.textures[0], 11);
  EXPECT_EQ(e->state.textures[1], 12);
  const TerrainXformCommand* c = (const TerrainXformCommand*)e->command;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->first_vertex, &t.first_vertex);
  EXPECT_EQ(c->index_set, 9u);
  EXPECT_EQ(c->tag, 0xABCDu);
  EXPECT_EQ(memcmp(c->matrix, matrix, sizeof matrix), 0);
  // The projection takes the first 32 bytes, eight floats, of the same matrix.
  EXPECT_EQ(memcmp(c->projection, matrix, 32), 0);
  ASSERT_NE(e->patch, nullptr);
  EXPECT_EQ(k.d()->frame_vertex_words[0] - triangles, 110u);
  EXPECT_EQ(memcmp(k.d()->state, &before, sizeof before), 0);
  // A request without its node latches.
  x.node = nullptr;
  draw_emit_patch_xform(k.d(), &k.list, &x);
  EXPECT_EQ(k.d()->sticky_error, 1);
}

TEST(DrawKinds, PresentImageLatches129ForAStaleSlotAndSkipsTheNextPresentOnSuccess) {
  Kinds k;
  TextureSlot slot = {};
  slot.image = 0x7000;
  slot.width = 128;
  slot.height = 64;
  TextureSlot other = {};
  // Slot 40 now holds another texture than the one the command remembers. The handler compares the
  // two and latches 129 rather than drawing into a slot that has been reused.
  k.d()->textures.slots[40] = &other;
  PresentImageCommand stale = {&draw_command_handlers[14], &slot, 40};
  k.run(DRAW_CMD_PRESENT_IMAGE, &stale);
  EXPECT_EQ(k.d()->sticky_error, 129);
  EXPECT_EQ(k.d()->present_skip, 0u);
  Kinds ok;
  ok.d()->textures.slots[40] = &slot;
  ok.d()->main_image = 0x9000;
  PresentImageCommand c = {&draw_command_handlers[14], &slot, 40};
  ok.run(DRAW_CMD_PRESENT_IMAGE, &c);
  ASSERT_EQ(ok.d()->sticky_error, 0);
  EXPECT_EQ(ok.d()->present_skip, 1u);
  // Selecting the main pair again sent the image's batch.
  ASSERT_EQ(ok.rig.producer.count(RENDER_KIND_BATCH), 1u);
  const GfxProducerCall* batch = nullptr;
  for (const GfxProducerCall& c : ok.rig.producer.calls())
    if (c.kind == RENDER_KIND_BATCH) batch = &c;
  ASSERT_EQ(batch->packets.size(), 1u);
  const DrawPacket* p = &batch->packets[0];
  EXPECT_EQ(p->kind, 4u);
  EXPECT_EQ(p->program, 2u);
  // The batch draws into the slot's image, 0x7000, and not into the main image.
  EXPECT_EQ(batch->colour, (void*)0x7000);
  EXPECT_EQ(ok.rig.producer.refused_packets(), 0u);
  // The main pair is selected again afterwards and stage 0 is unbound.
  EXPECT_EQ(ok.rig.batcher->colour_target, (uint64_t)(uintptr_t)ok.d()->main_colour_view);
  EXPECT_EQ(ok.rig.batcher->stage_images[0], 0u);
  ok.d()->textures.slots[40] = nullptr;
  ok.d()->main_image = 0;
  k.d()->textures.slots[40] = nullptr;
}

// ---- fonts and text -----------------------------------------------------------------------

struct TestFont {
  std::vector<FontGlyph> glyphs;
  FontGlyph fallback = {};
  Font font = {};
  explicit TestFont(bool with_default = false) {
    for (uint16_t c = 32; c <= 126; c++) glyphs.push_back(FontGlyph{c, 8, 10, (uint16_t)(c * 2), 0, 9, 0, 0, 0});
    for (uint16_t c : {160, 200, 233, 300, 1000}) glyphs.push_back(FontGlyph{c, 6, 10, 0, 16, 7, 0, 0, 0});
    fallback = FontGlyph{0xFFFF, 4, 4, 0, 0, 5, 0, 0, 0};
    font = Font{glyphs.data(), (uint32_t)glyphs.size(), with_default ? &fallback : nullptr, 32, 126};
  }
};

TEST(FontGlyphs, DenseRangeByIndexOthersByBisectionMissingToTheDefault) {
  TestFont f;
  EXPECT_EQ(font_glyph_find(&f.font, 31), nullptr);
  EXPECT_EQ(font_glyph_find(&f.font, 65)->code, 65);
  EXPECT_EQ(font_glyph_find(&f.font, 126)->code, 126);
  for (uint32_t c : {160u, 200u, 233u, 300u, 1000u}) {
    ASSERT_NE(font_glyph_find(&f.font, c), nullptr) << c;
    EXPECT_EQ(font_glyph_find(&f.font, c)->code, c);
  }
  EXPECT_EQ(font_glyph_find(&f.font, 201), nullptr);
  TestFont g(true);
  EXPECT_EQ(font_glyph_find(&g.font, 201), &g.fallback);
  // The default glyph stands in for a missing code above the dense range, such as 201, but not for
  // one below it: 31 gives null with or without a default.
  EXPECT_EQ(font_glyph_find(&g.font, 31), nullptr);
}

struct Text : Kinds {
  TestFont font;
  GlyphRun run = {};
  Text() {
    run.font = &font.font;
    // Alpha 1 and red 0.5, with green and blue left at 0, pack to 0xFF7F0000; 0.5 is cut down to
    // 127 as in the clear.
    run.colour[0] = 1.0f;
    run.colour[1] = 0.5f;
    run.scale[0] = 1.0f;
    run.scale[1] = 1.0f;
    run.texel[0] = 1.0f / 256;
    run.texel[1] = 1.0f / 256;
    run.pen[0] = 100.0f;
    run.pen[1] = 50.0f;
    // Quads start at vertex 0, so the tests can index the vertices and count them from there.
    d()->frame_vertex_count = 0;
  }
};

TEST(TextRuns, CharactersWithoutAGlyphEmitNothingAndMoveNoPen) {
  Text t;
  // Code 20 lies below the font's first code and has no glyph, so only A and B are drawn; the 0
  // ends the text.
  const uint8_t text[] = {'A', 20, 'B', 0};
  t.run.text = text;
  text_run_emit(t.d(), &t.list, &t.run);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.entries().size(), 2u);
  const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
  // Centres 8 apart by 9 advance: B's quad starts one advance after A's.
  EXPECT_EQ((v[4].x + v[5].x) * 0.5f - (v[0].x + v[1].x) * 0.5f, 9.0f);
  // Under the orthographic view the half width is half the glyph's: 8 wide at scale 1.
  EXPECT_EQ(v[1].x - v[0].x, 8.0f);
  EXPECT_EQ(v[5].x - v[4].x, 8.0f);
  EXPECT_EQ(v[0].colour, 0xFF7F0000u);
  EXPECT_EQ(t.d()->frame_vertex_count, 8u);
  const SpriteCommand* s = (const SpriteCommand*)t.entries()[1]->command;
  // A screen sprite's first vertex counts in FrameVertex units: the second quad starts at 4.
  EXPECT_EQ(s->first, 4);
  EXPECT_EQ(s->mode, 0);
}

TEST(TextRuns, ARunThatFillsTheBankStopsQuietlyAndAUsedUpSpritePoolLatches) {
  Text t;
  std::vector<uint16_t> text(40, 'x');
  text.push_back(0);
  t.run.text = text.data();
  t.run.wide = 1;
  // Room for three more entries: of the 40 characters three are emitted, which makes 12 vertices,
  // and the rest are dropped without an error.
  t.list.banks[0].count = TEXT_RUN_LIST_LIMIT - 3;
  text_run_emit(t.d(), &t.list, &t.run);
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(t.list.banks[0].count, (uint64_t)TEXT_RUN_LIST_LIMIT);
  EXPECT_EQ(t.d()->frame_vertex_count, 12u);
  // The list is emptied so that its limit does not end the run before the sprite pool is asked for
  // a record.
  t.list.banks[0].count = 0;
  DrawPool* p = draw_pool_of(t.d(), DRAW_CMD_SPRITES);
  // Puts the cursor at the end of the bank's sprite records, so the first character already finds
  // none.
  p->cursor = (SpriteCommand*)p->bank[0] + 6144;
  text_run_emit(t.d(), &t.list, &t.run);
  EXPECT_EQ(t.d()->sticky_error, 1);
}

TEST(TextRuns, VertexRoomEndsTheRunWithoutLatching) {
  Text t;
  const uint8_t text[] = {'A', 'B', 'C', 0};
  t.run.text = text;
  // Eight vertices are free, yet only one quad comes out: with four left the run ends, so the
  // check asks for more room than a single quad takes.
  t.d()->frame_vertex_count = FRAME_VERTEX_CAPACITY - 8;
  text_run_emit(t.d(), &t.list, &t.run);
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(t.entries().size(), 1u);
}

TEST(DrawKinds, DynamicMeshRefusalsLatchAndLeaveTheViewDirty) {
  Kinds k;
  DynamicMeshCommand c = {};
  c.handler = &draw_command_handlers[10];
  k.run(DRAW_CMD_DYNAMIC_MESH, &c);
  EXPECT_EQ(k.d()->sticky_error, 1);
  EXPECT_EQ(k.d()->view_dirty, 1u);
  Kinds off;
  // With this setting the handler returns before it looks at the record, so the same empty command
  // that latched above passes without an error.
  off.rig.settings.state.models_off = 2;
  off.run(DRAW_CMD_DYNAMIC_MESH, &c);
  EXPECT_EQ(off.d()->sticky_error, 0);
}

}  // namespace
