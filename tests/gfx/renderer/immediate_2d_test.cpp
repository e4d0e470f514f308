// Immediate drawing: vertex runs with their colour doubling and silent limit, the present
// image's one record a bank, occlusion quads with their bank half and visible fraction,
// and the dynamic buffer table.
#include "gfx/renderer/immediate_2d.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/controller_neighbours.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"

namespace {

// Runs the immediate drawing builders against a rig that has one command list and a pool for each
// main command kind. A test emits through a builder, which writes vertices or a command and adds
// an entry to the bank of the current frame, and then reads that entry back. Some tests also pass
// the command to its handler and look at the packet left in the batcher's queue. The frame's
// vertex count, the sticky error and the list are shared by all builders, so earlier emissions in
// a test shift where later ones land. Mist fading, rectangle clamping and the dynamic buffer table
// are checked through direct calls as well.
struct Immediate {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  Immediate() {
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d(), k);
  }
  // The queue is emptied and the renderer's list pointer dropped before the list and the pools go,
  // so that neither is left referring to freed storage.
  ~Immediate() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  // The low bit of the frame index picks the bank, so a test that changes the index also changes
  // which entries are counted.
  uint64_t entries() const { return list.banks[rig.d->frame_index & 1].count; }
};

TEST(VertexRange, ChannelsDoubleAndClampAndTheRangeIsRecorded) {
  Immediate t;
  // Doubling turns 64 into 0x80, 200 into 400 held at 0xFF, -1 into a negative held at 0, and the
  // alpha 128 into 256 held at 0xFF, which packs as 0xFF80FF00.
  const ImmediateVertex in[3] = {{64, 200, -1, 128, 1, 2, 3}, {0, 0, 0, 0, 4, 5, 6}, {1, 2, 3, 4, 7, 8, 9}};
  draw_emit_vertex_range(t.d(), &t.list, 3, in);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.entries(), 1u);
  const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
  EXPECT_EQ(v[0].colour, 0xFF80FF00u);
  EXPECT_EQ(v[2].z, 9.0f);
  const VertexRangeCommand* c = (const VertexRangeCommand*)t.list.banks[t.d()->frame_index & 1].entries[0].command;
  EXPECT_EQ(c->count, 3u);
  EXPECT_EQ(c->first, 0u);
  EXPECT_EQ(t.d()->frame_vertex_count, 3u);
  EXPECT_EQ(t.d()->frame_vertex_words[1], 2u);
  // The handler draws it as a line strip.
  draw_command_handlers[DRAW_CMD_VERTEX_RANGE]((void*)c, t.d());
  EXPECT_EQ(t.rig.batcher->queue.count, 1u);
}

TEST(VertexRange, ARangeReachingThe32768thVertexRecordsNothingAndLatchesNothing) {
  Immediate t;
  std::vector<ImmediateVertex> in(10, ImmediateVertex{1, 1, 1, 1, 0, 0, 0});
  // 32758 + 10 reaches 32768 and is dropped without an error, while 32757 + 10 = 32767 still fits.
  t.d()->frame_vertex_count = 32758;
  draw_emit_vertex_range(t.d(), &t.list, 10, in.data());
  EXPECT_EQ(t.entries(), 0u);
  EXPECT_EQ(t.d()->sticky_error, 0);
  t.d()->frame_vertex_count = 32757;
  draw_emit_vertex_range(t.d(), &t.list, 10, in.data());
  EXPECT_EQ(t.entries(), 1u);
  // Through the actors' entry.
  ControllerNeighbourOps ops = {};
  gfx_fill_controller_immediate(&ops);
  // The accepted range left the count at 32767, where four more vertices would be dropped, so it
  // is rewound first.
  t.d()->frame_vertex_count = 0;
  EXPECT_EQ(ops.draw_vertex_range(nullptr, t.d(), in.data(), 4), 0);
  EXPECT_EQ(t.entries(), 2u);
}

TEST(SpriteProject, APointGoesThroughTheViewAsARowVector) {
  Immediate t;
  ControllerNeighbourOps ops = {};
  gfx_fill_controller_immediate(&ops);
  // A translation in the bottom row and a w taken from z: a column-vector product would
  // move nothing and keep w at 1.
  float* m = t.d()->m.world_view_projection;
  memset(m, 0, 16 * sizeof(float));
  m[0] = 2.0f;
  m[5] = 3.0f;
  m[10] = 1.0f;
  m[11] = 1.0f;
  m[12] = 10.0f;
  m[13] = 20.0f;
  const float point[4] = {1.0f, 2.0f, 4.0f, 1.0f};
  float clip[4] = {};
  // x is 1 * 2 + 10 = 12, y is 2 * 3 + 20 = 26, and both z and w are the point's z of 4, because
  // m[10] and m[11] are 1 and m[15] is 0.
  ASSERT_EQ(ops.sprite_project(nullptr, t.d(), point, clip), 0);
  EXPECT_EQ(clip[0], 12.0f);
  EXPECT_EQ(clip[1], 26.0f);
  EXPECT_EQ(clip[2], 4.0f);
  EXPECT_EQ(clip[3], 4.0f);
  EXPECT_EQ(ops.sprite_project(nullptr, nullptr, point, clip), 22);
}

TEST(PresentImage, TheSecondOfAFrameLatches) {
  Immediate t;
  TextureSlot slot = {};
  t.d()->textures.slots[9] = &slot;
  draw_emit_present_image(t.d(), &t.list, 9);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.entries(), 1u);
  const DrawListEntry& e = t.list.banks[t.d()->frame_index & 1].entries[0];
  EXPECT_EQ(e.state.control >> 26, 25u);
  EXPECT_EQ(((const PresentImageCommand*)e.command)->slot, &slot);
  // Emitting the present image also leaves the current state pointing at the renderer's first
  // record.
  EXPECT_EQ(t.d()->state, &t.rig.renderer()->states[0]);
  draw_emit_present_image(t.d(), &t.list, 9);
  EXPECT_EQ(t.d()->sticky_error, 1);
  // The error in the first fixture is already set, so the out-of-range index 2048 needs a fresh
  // one to prove that it latches by itself.
  Immediate u;
  draw_emit_present_image(u.d(), &u.list, 2048);
  EXPECT_EQ(u.d()->sticky_error, 1);
  // The recorded command points at the local slot, which is destroyed before the fixture. The list
  // is therefore detached, destroyed and rebuilt here, which still leaves the destructor a valid
  // list to destroy.
  t.rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&t.list);
  t.list = DrawCommandList{};
  draw_list_create(&t.list, &t.first);
  t.rig.renderer()->draw_list = &t.list;
  // The texture table must not keep the address of a local that ends before the rig does.
  t.d()->textures.slots[9] = nullptr;
}

TEST(OcclusionQuads, The257thOfEitherBankLatchesAndReturnsNone) {
  for (int32_t bank = 0; bank < 2; bank++) {
    Immediate t;
    t.d()->frame_index = bank;
    // The frame index was changed by hand, so the pools have to be selected again to match the
    // bank.
    draw_pools_select(t.d());
    // Bank 0 hands out indices 0 to 255 and bank 1 hands out 256 to 511, so the counter starts at
    // the bank's own base.
    t.d()->occlusion_next = (uint32_t)bank * 256;
    for (uint32_t i = 0; i < 256; i++) {
      ASSERT_EQ(draw_emit_occlusion_quad(t.d(), &t.list, 0, 0, 4, 4, 0.5f), (uint32_t)bank * 256 + i) << i;
      // Rewinding the vertices keeps the vertex limit out of a test about the query limit.
      t.d()->frame_vertex_count = 0;
    }
    EXPECT_EQ(t.d()->sticky_error, 0);
    EXPECT_EQ(draw_emit_occlusion_quad(t.d(), &t.list, 0, 0, 4, 4, 0.5f), OCCLUSION_NONE);
    EXPECT_EQ(t.d()->sticky_error, 1);
  }
  // The bank's half bounds the index even while its pool has records left.
  Immediate t;
  // Index 256 belongs to the other bank, and this fixture's pool is still unused, so the refusal
  // can come only from the index.
  t.d()->occlusion_next = 256;
  EXPECT_EQ(draw_emit_occlusion_quad(t.d(), &t.list, 0, 0, 4, 4, 0.5f), OCCLUSION_NONE);
  EXPECT_EQ(t.d()->sticky_error, 1);
  EXPECT_EQ(t.entries(), 0u);
}

TEST(OcclusionQuads, TheHandlerQueuesAQueryAndTheFractionFollowsTheReference) {
  Immediate t;
  // The builder is installed before the handler runs, and the hooks are cleared at the end because
  // they are not part of the fixture and would carry over into later tests.
  gfx_install_occlusion_builder();
  const uint32_t slot = draw_emit_occlusion_quad(t.d(), &t.list, 10, 20, 30, 40, 0.5f);
  ASSERT_NE(slot, OCCLUSION_NONE);
  const DrawListEntry& e = t.list.banks[t.d()->frame_index & 1].entries[0];
  EXPECT_EQ(e.state.control >> 26, 5u);
  const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
  // The arguments are left, top, width and height: the first vertex lies at the bottom, 20 + 40 =
  // 60, and the last at the right, 10 + 30 = 40.
  EXPECT_EQ(v[0].y, 60.0f);
  EXPECT_EQ(v[3].x, 40.0f);
  draw_command_handlers[DRAW_CMD_OCCLUSION_QUAD](e.command, t.d());
  ASSERT_EQ(t.d()->sticky_error, 0);
  BatcherQuery* q = (BatcherQuery*)t.d()->occlusion_slots[slot];
  EXPECT_EQ(q->state, 2u);
  ASSERT_EQ(t.rig.batcher->queue.count, 1u);
  const DrawPacket* p = (const DrawPacket*)t.rig.batcher->queue.packets[0];
  EXPECT_EQ(p->kind, 12u);
  EXPECT_EQ(p->program, 13u);
  EXPECT_EQ(p->visibility, 1u);
  EXPECT_EQ(t.rig.batcher->pipeline.colour_write_mask, 7u);
  // A result of 300 against a reference of 600 is 0.5. Against 100 it would be 3, which is held at
  // 1.
  q->result = 300;
  EXPECT_EQ(occlusion_visible_fraction(q, 600.0f), 0.5f);
  EXPECT_EQ(occlusion_visible_fraction(q, 100.0f), 1.0f);
  const float zero = 0.0f;
  // A zero float in the query's word forces the fraction to 0, although the result is still 300.
  memcpy(&q->word, &zero, 4);
  EXPECT_EQ(occlusion_visible_fraction(q, 600.0f), 0.0f);
  draw_kind_hooks_install(nullptr);
}

TEST(DynamicBuffers, SlotsAreTakenInOrderAndFreedOnce) {
  Immediate t;
  ASSERT_EQ(dynamic_buffer_table_create(t.d()), 1);
  // A slot whose buffers are still there is not free, in use or not.
  DynamicBufferSlot* slots = (DynamicBufferSlot*)t.d()->dynamic_buffers;
  DynamicBufferRecord leftover = {};
  // Slot 0 is not marked as used, but one leftover pointer is enough for the search to pass it
  // over and take slot 1.
  slots[0].copies[0] = &leftover;
  uint32_t c = 99;
  ASSERT_EQ(dynamic_buffer_alloc(t.d(), 8, 0, &c), 1);
  EXPECT_EQ(c, 1u);
  EXPECT_EQ(dynamic_buffer_free(t.d(), 1), 1);
  // With the leftover gone and slot 1 freed, the search starts at 0 again, so the next two
  // allocations get 0 and 1.
  slots[0].copies[0] = nullptr;
  uint32_t a = 99, b = 99;
  ASSERT_EQ(dynamic_buffer_alloc(t.d(), 96, 1, &a), 1);
  ASSERT_EQ(dynamic_buffer_alloc(t.d(), 48, 0, &b), 1);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  const DynamicBufferSlot* table = (const DynamicBufferSlot*)t.d()->dynamic_buffers;
  // The slot allocated with 1 has its third copy filled, while the one allocated with 0 has no
  // second copy.
  EXPECT_NE(table[0].copies[2], nullptr);
  EXPECT_EQ(table[1].copies[1], nullptr);
  EXPECT_EQ(t.d()->dynamic_high, 2u);
  EXPECT_EQ(t.d()->dynamic_used, 2u);
  // The table refuses to go while two slots are in use, and succeeds below once the used count is
  // back at 0.
  EXPECT_EQ(dynamic_buffer_table_destroy(t.d()), 0);
  // Index 512 is out of range, and a second free of slot 0 finds nothing to release. Both return 0
  // and leave the used count alone.
  EXPECT_EQ(dynamic_buffer_free(t.d(), 512), 0);
  EXPECT_EQ(dynamic_buffer_free(t.d(), 0), 1);
  EXPECT_EQ(dynamic_buffer_free(t.d(), 0), 0);
  EXPECT_EQ(dynamic_buffer_free(t.d(), 1), 1);
  EXPECT_EQ(t.d()->dynamic_used, 0u);
  EXPECT_EQ(dynamic_buffer_table_destroy(t.d()), 1);
}

}  // namespace

namespace {

TEST(Mist, GroupsFadeFromTheFadeStartAndAreSkippedAtTheFarDistance) {
  RenderSettings s = {};
  s.mist[0] = 25000.0f;
  s.mist[1] = 18000.0f;
  EXPECT_EQ(mist_group_fade(&s, 17999.0f), 1.0f);
  EXPECT_EQ(mist_group_fade(&s, 18000.0f), 1.0f);
  // Halfway between the start and the far distance: (25000 - 21500) / 7000 = 0.5.
  EXPECT_EQ(mist_group_fade(&s, 21500.0f), 0.5f);
  // A plain linear fade would give 0 here, so the negative value is a separate signal that the
  // group is to be skipped.
  EXPECT_LT(mist_group_fade(&s, 25000.0f), 0.0f);
}

TEST(Mist, EachBillboardOfAGroupIsOneRecordWithItsPositionAndFade) {
  Immediate t;
  const MistBillboard list[2] = {{{1, 2, 3}, {7, 8, 9}}, {{4, 5, 6}, {0, 0, 1}}};
  const MistBillboard* lists[1] = {list};
  const uint32_t counts[1] = {2};
  const MistGroup group = {{{0, 0, 0}, {2, 2, 2}}, {10, 10, 10}, lists, counts, 1};
  const RenderStateRecord state = render_state_default_record();
  draw_emit_mist_billboards(t.d(), &t.list, &state, &group, 1);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.entries(), 2u);
  const MistCommand* c = (const MistCommand*)t.list.banks[t.d()->frame_index & 1].entries[1].command;
  float p[4];
  memcpy(p, c->words, sizeof p);
  // The second billboard's x of 4 is added to the group's 10.
  EXPECT_EQ(p[0], 14.0f);
  EXPECT_EQ(p[3], 1.0f);
  float fade;
  memcpy(&fade, &c->words[4], 4);
  EXPECT_EQ(fade, 1.0f);
  EXPECT_EQ(c->words[7], 1u);
}

TEST(ViewRects, ClampToTheScreenBeforeScalingAndSkipEmptyOnes) {
  int32_t out[4];
  const int32_t r[4] = {-20, 10, 100, 50};
  ASSERT_TRUE(view_rect_clamp(r, out));
  // The input is left, top, width and height, but the output is four edges. The right edge is -20
  // + 100 = 80, so clamping the left to 0 narrows the rectangle instead of shifting it.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 80);
  EXPECT_EQ(out[1], 10);
  EXPECT_EQ(out[3], 60);
  const int32_t off[4] = {700, 0, 50, 50};
  EXPECT_FALSE(view_rect_clamp(off, out));
  Immediate t;
  const int32_t rects[2][4] = {{-20, 10, 100, 50}, {0, 0, 0, 0}};
  // The pair 1, 1 succeeds without recording anything and 2, 3 is refused with 0, so the single
  // entry below comes from the call with 2, 2.
  EXPECT_EQ(draw_emit_view_rects(t.d(), &t.list, 1, 1, rects), 1);
  EXPECT_EQ(draw_emit_view_rects(t.d(), &t.list, 2, 3, rects), 0);
  EXPECT_EQ(t.entries(), 0u);
  ASSERT_EQ(draw_emit_view_rects(t.d(), &t.list, 2, 2, rects), 1);
  ASSERT_EQ(t.entries(), 1u);
  const DrawListEntry& e = t.list.banks[t.d()->frame_index & 1].entries[0];
  EXPECT_EQ(e.state.control >> 26, 32u);
  EXPECT_EQ(e.pass_tag, (uint32_t)DRAW_PASS_VIEW_RECT);
  // The handler sends the one non-empty rectangle, scaled to a 1280 x 960 output.
  t.rig.batcher->output_width = 1280;
  t.rig.batcher->output_height = 960;
  e.command->handler[0](e.command, t.d());
  EXPECT_EQ(t.d()->sticky_error, 0);
  EXPECT_EQ(t.rig.producer.count(RENDER_KIND_VIEW_RECT_BEGIN), 1u);
}

}  // namespace

namespace {

TEST(Sprites, FourSpriteVerticesOnAnEvenUnitWithTheirCornersAndColour) {
  Immediate t;
  const float position[3] = {1, 2, 3};
  ImmediateSprite s = {position, {4, 5}, {{0.25f, 0.5f}, {0.75f, 1.0f}}, {1.0f, 0.5f, 0.0f, 2.0f}, 0.0f};
  t.d()->frame_vertex_count = 3;  // odd: one unit is skipped
  draw_emit_sprite(t.d(), &t.list, &s);
  ASSERT_EQ(t.d()->sticky_error, 0);
  ASSERT_EQ(t.entries(), 1u);
  EXPECT_EQ(t.d()->frame_vertex_count, 12u);
  const SpriteCommand* c = (const SpriteCommand*)t.list.banks[t.d()->frame_index & 1].entries[0].command;
  // The sprite index counts 48-byte vertices, each two 24-byte units long. A count of 3 rounds up
  // to unit 4, which is sprite vertex 2, and four sprite vertices take 8 units, ending at 12.
  EXPECT_EQ(c->first, 2);
  EXPECT_EQ(c->mode, 1);
  const SpriteVertex* v = (const SpriteVertex*)((const FrameVertex*)t.d()->frame_vertices + 4);
  // 0.5 becomes 0x7F because 127.5 is truncated, and 2.0 is held at 0xFF.
  EXPECT_EQ(v[0].colour, 0xFF7F00FFu);
  // The size is used as a half extent: 4 and 5 reach that far to either side of the position.
  EXPECT_EQ(v[0].offset[0], -4.0f);
  EXPECT_EQ(v[0].offset[1], -5.0f);
  EXPECT_EQ(v[3].offset[0], 4.0f);
  EXPECT_EQ(v[1].u, 0.75f);
  EXPECT_EQ(v[2].v, 1.0f);
  EXPECT_EQ(v[3].z, 3.0f);
  // The kind's handler draws it in world mode from its 48-byte vertices.
  draw_command_handlers[DRAW_CMD_SPRITES]((void*)c, t.d());
  ASSERT_EQ(t.rig.batcher->queue.count, 1u);
  const DrawPacket* p = (const DrawPacket*)t.rig.batcher->queue.packets[0];
  EXPECT_EQ(p->kind, 2u);
  EXPECT_EQ(memcmp(p->vertices, v, 4 * sizeof(SpriteVertex)), 0);
}

TEST(Sprites, RotatedCornersTurnByTheirAngle) {
  Immediate t;
  const float position[3] = {0, 0, 0};
  ImmediateSprite s = {position, {2, 1}, {{0, 0}, {1, 1}}, {1, 1, 1, 1}, 1.5707964f};
  draw_emit_rotated_sprites(t.d(), &t.list, 1, &s);
  ASSERT_EQ(t.entries(), 1u);
  const SpriteVertex* v = (const SpriteVertex*)t.d()->frame_vertices;
  // A quarter turn: (X, Y) -> (X cos + Y sin, Y cos - X sin) = (Y, -X).
  EXPECT_NEAR(v[1].offset[0], -1.0f, 1e-6f);
  // The second corner is (2, -1) before the turn, which gives (-1, -2).
  EXPECT_NEAR(v[1].offset[1], -2.0f, 1e-6f);
  // With the switch set, the same call adds no entry, so the count stays at 1.
  t.rig.settings.state.immediate_switches = IMMEDIATE_SPRITES_OFF;
  draw_emit_rotated_sprites(t.d(), &t.list, 1, &s);
  EXPECT_EQ(t.entries(), 1u);
}

// The actors' glow sprites: the effect texture of their index under the current state,
// which they leave as it was, the settings' effect scale, colours with 128 as full.
TEST(Sprites, TheActorsGlowsTakeTheirEffectTextureScaleAndColour) {
  Immediate t;
  ControllerNeighbourOps ops = {};
  gfx_fill_controller_immediate(&ops);
  ASSERT_NE(t.d()->state_block, nullptr);
  t.d()->state_block->effect_scale = 2.5f;
  EXPECT_EQ(ops.sprite_scale(nullptr, t.d()), 2.5f);
  // Without a context the scale falls back to 1 instead of failing.
  EXPECT_EQ(ops.sprite_scale(nullptr, nullptr), 1.0f);
  ASSERT_NE(t.d()->effect_textures, nullptr);
  const int32_t loaded = 1601, missing = -1;
  // Each table entry is four bytes, so the index is multiplied by 4 to reach its texture number.
  memcpy(t.d()->effect_textures + 4 * 43, &loaded, 4);
  memcpy(t.d()->effect_textures + 4 * 6, &missing, 4);
  t.d()->state->textures[0] = 12;

  const float position[4] = {7, 8, 9, 1};
  struct Case {
    uint32_t index;
    uint32_t colour[4];  // red, green, blue, alpha
    float rotation;
    int16_t texture;
    uint32_t word;
    float corner0[2];  // the offset of the first corner
  };
  // Channels scale by 255 / 128 and are truncated: 64 gives 0x7F and 32 gives 0x3F, while 200 and
  // 256 are held at 0xFF. 0xFFFFFFFF comes out as 0, as a negative number would. A missing texture
  // is still recorded, as -1. In the last case the quarter turn takes the corner (-3, -3) to (-3,
  // 3).
  const Case cases[] = {
      {43, {128, 64, 0, 200}, 0.0f, 1601, 0xFFFF7F00u, {-3, -3}},
      {6, {0xFFFFFFFFu, 32, 256, 128}, 0.0f, -1, 0xFF003FFFu, {-3, -3}},
      {43, {128, 128, 128, 0}, 1.5707964f, 1601, 0x00FFFFFFu, {-3, 3}},
  };
  uint64_t recorded = 0;
  for (const Case& c : cases) {
    // Sprites start on an even unit, so the count is rounded up before the call to find where this
    // one will land.
    const uint32_t first = (t.d()->frame_vertex_count + 1) & ~1u;
    ASSERT_EQ(ops.sprite_emit(nullptr, t.d(), position, c.index, 3.0f, c.colour, c.rotation), 0) << c.index;
    ASSERT_EQ(t.entries(), ++recorded);
    const DrawListEntry& e = t.list.banks[t.d()->frame_index & 1].entries[recorded - 1];
    // The effect texture goes into the entry's own state, and the 12 set above must survive in the
    // current one.
    EXPECT_EQ(e.state.textures[0], c.texture) << c.index;
    EXPECT_EQ(t.d()->state->textures[0], 12) << "the current state is left alone";
    const SpriteVertex* v = (const SpriteVertex*)((const FrameVertex*)t.d()->frame_vertices + first);
    EXPECT_EQ(v[0].colour, c.word) << c.index;
    EXPECT_NEAR(v[0].offset[0], c.corner0[0], 1e-6f) << c.index;
    EXPECT_NEAR(v[0].offset[1], c.corner0[1], 1e-6f) << c.index;
    EXPECT_EQ(v[3].u, 1.0f);
    EXPECT_EQ(v[3].v, 1.0f);
    EXPECT_EQ(v[2].x, position[0]);
    EXPECT_EQ(v[2].y, position[1]);
    EXPECT_EQ(v[2].z, position[2]);
  }
  const uint32_t white[4] = {128, 128, 128, 128};
  // Index 44 is refused with 34, and a null position or context with 22. None of the three sets
  // the sticky error, so later drawing goes on.
  EXPECT_EQ(ops.sprite_emit(nullptr, t.d(), position, 44, 1.0f, white, 0.0f), 34);
  EXPECT_EQ(ops.sprite_emit(nullptr, t.d(), nullptr, 0, 1.0f, white, 0.0f), 22);
  EXPECT_EQ(ops.sprite_emit(nullptr, nullptr, position, 0, 1.0f, white, 0.0f), 22);
  EXPECT_EQ(t.entries(), recorded) << "refusals record nothing";
  EXPECT_EQ(t.d()->sticky_error, 0);
}

}  // namespace
