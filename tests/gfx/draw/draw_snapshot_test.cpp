// Draw snapshots: capture of the interface tail of a bank, the check, replay at fresh
// entries, view snapshots and vertex positions, and the vertex position rewriting.
#include "gfx/draw/draw_snapshot.h"

#include <gtest/gtest.h>

#include <vector>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/common/status.h"
#include "tests/support/text_rig.h"

namespace {

// Runs draw snapshots against a small draw list built by hand, with no draw submitted by the test
// bodies. The fixture supplies 40 frame vertices and one used view, and its helpers store commands
// and queue them as entries. Tests capture from a chosen entry and vertex, then check the
// snapshot, replay it into the current bank, or look at the refusal code. Capture and replay both
// work on the bank and view table picked by the low bit of the frame index. The rebase test needs
// no fixture, since it rewrites single commands directly.
struct Snap : TextRig {
  std::vector<SpriteCommand> sprites = std::vector<SpriteCommand>(64);
  std::vector<VertexRangeCommand> ranges = std::vector<VertexRangeCommand>(64);
  uint32_t used_sprites = 0, used_ranges = 0;
  DrawSnapshot* snapshot = nullptr;
  Snap() {
    // With -1 in the texture fields, entries carry no texture unless a test sets one, so slot
    // checks matter only where intended.
    for (int16_t& t : d()->state->textures) t = -1;
    d()->pass_tag = DRAW_PASS_INTERFACE;
    d()->frame_vertex_count = 40;
    view_table()[0].fov = 0.0f;  // view snapshot 0 in use
  }
  // This body runs before the TextRig base is torn down, so the snapshot is freed while the
  // context it was captured from still exists.
  ~Snap() { draw_snapshot_free(&snapshot); }
  ViewSnapshot* view_table() { return d()->snapshots[d()->frame_index & 1]; }
  uint64_t count() { return list.banks[d()->frame_index & 1].count; }
  // Allocates an entry from the current state, then overrides its view and pass. It also marks the
  // view as used, so a test that wants a free view must set its fov negative after this call. The
  // view number goes into extra as a marker that shows later whether view contents were copied.
  DrawListEntry* add(DrawCommand* command, uint32_t view = 0, uint32_t pass = DRAW_PASS_INTERFACE) {
    DrawListEntry* e = draw_list_entry_alloc(d(), &list, d()->state);
    EXPECT_NE(e, nullptr);
    e->state.control = (e->state.control & ~RENDER_CONTROL_VIEW_MASK) | view;
    e->pass_tag = pass;
    view_table()[view].fov = 0.0f;
    view_table()[view].extra = (float)view;
    EXPECT_EQ(draw_entry_attach_textures(e, command), 1);
    return e;
  }
  DrawCommand* sprite(int16_t first, int16_t mode = 0) {
    // Entries keep pointers to these commands, so they live in vectors sized once and never grown.
    // A test may make at most 64 of each kind; there is no bounds check.
    SpriteCommand* s = &sprites[used_sprites++];
    *s = SpriteCommand{&draw_command_handlers[DRAW_CMD_SPRITES], nullptr, mode, first};
    return (DrawCommand*)s;
  }
  DrawCommand* range(uint32_t first, uint32_t n) {
    VertexRangeCommand* r = &ranges[used_ranges++];
    *r = VertexRangeCommand{&draw_command_handlers[DRAW_CMD_VERTEX_RANGE], nullptr, n, first};
    return (DrawCommand*)r;
  }
  int capture(uint64_t first_entry, uint32_t first_vertex, uint64_t key = 7) {
    return draw_snapshot_capture(&snapshot, d(), &list, first_entry, first_vertex, key);
  }
};

TEST(DrawSnapshot, CapturingFromTheBankCountGivesAnEmptySnapshot) {
  Snap s;
  s.add(s.sprite(0));
  // A first entry equal to the bank count is accepted and means nothing to capture; one past it is
  // refused, as the next test shows.
  ASSERT_EQ(s.capture(s.count(), 0), 0);
  ASSERT_NE(s.snapshot, nullptr);
  EXPECT_EQ(s.snapshot->entry_count, 0u);
  const uint64_t before = s.count();
  EXPECT_EQ(draw_snapshot_replay(s.snapshot, s.d(), &s.list), 0);
  EXPECT_EQ(s.count(), before);
  EXPECT_EQ(draw_snapshot_check(s.snapshot, s.d(), 7), 0);
}

TEST(DrawSnapshot, CaptureRefusals) {
  struct Case {
    const char* name;
    int want;
  } cases[] = {{"pass 0 entry", 129}, {"free view", 120}, {"other kind", 129}, {"range outside", 34},
               {"first entry beyond", 34}, {"vertex beyond", 34}, {"out slot taken", 22}};
  for (const Case& c : cases) {
    Snap s;
    const std::string n = c.name;
    uint64_t first_entry = 0;
    uint32_t first_vertex = 0;
    s.add(s.sprite(0));
    if (n == "pass 0 entry") s.add(s.sprite(4), 0, DRAW_PASS_SCENE);
    if (n == "free view") {
      s.add(s.sprite(4), 3);
      // Must follow add, which has just marked view 3 as used.
      s.view_table()[3].fov = -1.0f;
    }
    if (n == "other kind") {
      // Static because the entry keeps only the pointer, and capture reads it after this block has
      // ended.
      static TargetClearCommand clear = {&draw_command_handlers[DRAW_CMD_TARGET_CLEAR], {}};
      s.add((DrawCommand*)&clear);
    }
    // Vertices 36 to 43 run past the 40 in the frame.
    if (n == "range outside") s.add(s.range(36, 8));
    if (n == "first entry beyond") first_entry = s.count() + 1;
    // One past the frame's 40 vertices.
    if (n == "vertex beyond") first_vertex = 41;
    DrawSnapshot dummy = {};
    if (n == "out slot taken") s.snapshot = &dummy;
    EXPECT_EQ(s.capture(first_entry, first_vertex), c.want) << c.name;
    // Cleared before the fixture's destructor, which would otherwise pass the stack object to the
    // free function.
    if (n == "out slot taken") s.snapshot = nullptr;
    EXPECT_EQ(s.snapshot, nullptr) << c.name;
  }
}

TEST(DrawSnapshot, TooManyRecordsAndASwappedTextureAreRefusedAndLeaveNoReference) {
  Snap s;
  // All the records hang off one entry and use valid vertices 0 and 1, so the record limit is the
  // only thing exceeded. It counts chained records, not entries.
  std::vector<VertexRangeCommand> chain(DRAW_SNAPSHOT_MAX_RECORDS + 1);
  for (size_t i = 0; i < chain.size(); i++)
    chain[i] = VertexRangeCommand{&draw_command_handlers[DRAW_CMD_VERTEX_RANGE],
                                  i + 1 < chain.size() ? &chain[i + 1] : nullptr, 2, 0};
  s.add((DrawCommand*)chain.data());
  EXPECT_EQ(s.capture(0, 0), 42);
  EXPECT_EQ(s.snapshot, nullptr);

  Snap t;
  std::vector<uint8_t> pixels(4 * 4 * 4, 9);
  ShpxMip level = {pixels.data(), 4, 4, pixels.size(), 16};
  int32_t a = -1, b = -1;
  ASSERT_TRUE(texture_slot_create_raw(t.d(), -1, 4, 4, 1, 0, 4, &level, &a, nullptr));
  ASSERT_TRUE(texture_slot_create_raw(t.d(), -1, 4, 4, 1, 0, 4, &level, &b, nullptr));
  t.d()->state->textures[0] = (int16_t)a;
  DrawListEntry* e = t.add(t.sprite(0));
  e->state.textures[0] = (int16_t)b;  // the block still holds a
  EXPECT_EQ(t.capture(0, 0), (int)DRAW_SNAPSHOT_STALE_SLOT);
  EXPECT_EQ(t.snapshot, nullptr);
  // The refused capture must not leave a reader on b.
  EXPECT_EQ(texture_slot_at(&t.d()->textures, b)->readers, 0u);
  EXPECT_EQ(draw_list_reset(&t.list), 1);
  EXPECT_TRUE(texture_slot_release(t.d(), a));
  EXPECT_TRUE(texture_slot_release(t.d(), b));
}

TEST(DrawSnapshot, AnOddFirstVertexIsCapturedFromTheEvenOneBelow) {
  Snap s;
  s.add(s.range(8, 6));
  // 7 is rounded down to 6, which leaves 40 - 6 = 34 vertices; the range 8 to 13 lies inside them.
  ASSERT_EQ(s.capture(0, 7), 0);
  EXPECT_EQ(s.snapshot->first_vertex, 6u);
  EXPECT_EQ(s.snapshot->vertex_count, 34u);
  EXPECT_EQ(s.snapshot->entry_count, 1u);
  EXPECT_EQ(s.snapshot->view_mask, 1u);
}

TEST(DrawSnapshot, ReplayEmitsFreshEntriesViewsAndVerticesSharingOneCopy) {
  Snap s;
  FrameVertex* v = (FrameVertex*)s.d()->frame_vertices;
  for (uint32_t i = 0; i < 40; i++) v[i].x = (float)i;
  s.add(s.range(2, 4));  // before the captured range: not captured
  const uint64_t from = s.count();
  s.add(s.sprite(20), 1);
  DrawCommand* chained = s.range(30, 6);
  ((VertexRangeCommand*)chained)->next = (VertexRangeCommand*)s.range(36, 4);
  s.add(chained, 2);
  ASSERT_EQ(s.capture(from, 20), 0);
  EXPECT_EQ(s.snapshot->record_count, 3u);
  // One bit per view: views 1 and 2 give 2 + 4 = 6.
  EXPECT_EQ(s.snapshot->view_mask, 6u);
  s.d()->frame_vertex_count = 45;  // replayed at the next even position, 46
  ASSERT_EQ(draw_snapshot_replay(s.snapshot, s.d(), &s.list), 0);
  ASSERT_EQ(s.count(), from + 4);
  // Vertices 20 to 39 are captured, so 20 of them land at 46 and end at 66. Every captured
  // position moves by 26: 20 becomes 46, 30 becomes 56 and 36 becomes 62.
  EXPECT_EQ(s.d()->frame_vertex_count, 66u);
  EXPECT_EQ(v[46].x, 20.0f);
  const DrawListBank& b = s.list.banks[s.d()->frame_index & 1];
  const DrawListEntry* a = &b.entries[from + 2];
  const DrawListEntry* c = &b.entries[from + 3];
  EXPECT_EQ(((const SpriteCommand*)a->command)->first, 46);
  const VertexRangeCommand* r = (const VertexRangeCommand*)c->command;
  EXPECT_EQ(r->first, 56u);
  ASSERT_NE(r->next, nullptr);
  EXPECT_EQ(r->next->first, 62u);
  // Views 1 and 2 went to the first free snapshots, 3 and 4, with their contents.
  EXPECT_EQ(a->state.control & RENDER_CONTROL_VIEW_MASK, 3u);
  EXPECT_EQ(c->state.control & RENDER_CONTROL_VIEW_MASK, 4u);
  EXPECT_EQ(s.view_table()[4].extra, 2.0f);
  ASSERT_NE(a->release, nullptr);
  EXPECT_EQ(a->release, c->release);
  // One share for each of the two replayed entries.
  EXPECT_EQ(a->release->count, 2u);
  // The captured records are untouched.
  EXPECT_EQ(s.sprites[0].first, 20);
  // A second replay makes its own copy.
  ASSERT_EQ(draw_snapshot_replay(s.snapshot, s.d(), &s.list), 0);
  EXPECT_NE(b.entries[from + 4].release, a->release);
  // A hold of the bank takes each replayed entry's share over.
  DrawBankBlock* token = nullptr;
  ASSERT_EQ(draw_list_hold_bank(&s.list, s.d()->frame_index & 1, &token), 1);
  EXPECT_EQ(a->release->count, 4u);
  EXPECT_EQ(b.entries[from + 4].release->count, 4u);
  draw_list_hold_release(&s.list, token);
  EXPECT_EQ(draw_list_reset(&s.list), 1);  // lets both copies go
}

TEST(DrawSnapshot, ReplayRefusesWithoutRoom) {
  Snap s;
  s.add(s.sprite(20), 1);
  s.add(s.range(30, 4), 2);
  ASSERT_EQ(s.capture(0, 20), 0);
  for (uint32_t i = 0; i < VIEW_SNAPSHOTS - 1; i++) s.view_table()[i].fov = 0.0f;  // 31 in use
  const uint64_t before = s.count();
  // The snapshot needs two views and only one is free. The count below shows that no entry was
  // added before the refusal.
  EXPECT_EQ(draw_snapshot_replay(s.snapshot, s.d(), &s.list), 28);
  EXPECT_EQ(s.count(), before);
  // Two views are now free, so only the vertices can cause the next refusal: 32757 rounds up to
  // 32758, and 20 more pass 32767.
  s.view_table()[5].fov = -1.0f;
  s.d()->frame_vertex_count = 32767 - 10;
  EXPECT_EQ(draw_snapshot_replay(s.snapshot, s.d(), &s.list), 28);  // the vertices do not fit
  s.d()->frame_vertex_count = 40;
  s.d()->pass_tag = DRAW_PASS_SCENE;
  EXPECT_EQ(draw_snapshot_replay(s.snapshot, s.d(), &s.list), 22);
}

TEST(DrawSnapshot, RebasingWorldSpritesRangesAndBases) {
  // In mode 1 first counts pairs of vertices, so 5 means vertex 10 and the new position must be
  // even. The refused call leaves first at 5, and the next one turns vertex 20 into 10.
  SpriteCommand world = {&draw_command_handlers[DRAW_CMD_SPRITES], nullptr, 1, 5};  // vertices 10..17
  EXPECT_EQ(draw_snapshot_rebase(&world, 10, 8, 21), 22);  // lands on 21
  EXPECT_EQ(draw_snapshot_rebase(&world, 10, 8, 20), 0);
  EXPECT_EQ(world.first, 10);
  SpriteCommand odd_mode = {&draw_command_handlers[DRAW_CMD_SPRITES], nullptr, 2, 5};
  // The window covers plenty of vertices, so the refusal comes from mode 2 itself.
  EXPECT_EQ(draw_snapshot_rebase(&odd_mode, 0, 40, 0), 22);
  SpriteCommand screen = {&draw_command_handlers[DRAW_CMD_SPRITES], nullptr, 0, 5};
  EXPECT_EQ(draw_snapshot_rebase(&screen, 6, 3, 0), 34);  // 5..8 starts below 6
  // In mode 0 first is a plain vertex index: 5 - 4 + 31 = 32.
  EXPECT_EQ(draw_snapshot_rebase(&screen, 4, 5, 31), 0);
  EXPECT_EQ(screen.first, 32);
  Prims2dCommand prims = {&draw_command_handlers[DRAW_CMD_PRIMS_2D], 0, 0, 0, 4, 0.0f};
  EXPECT_EQ(draw_snapshot_rebase(&prims, 0, 10, 0), 34);  // no vertices
  prims.count = 6;
  // Vertices 4 to 9 just fit the window 2 to 9, and 4 - 2 + 100 = 102.
  EXPECT_EQ(draw_snapshot_rebase(&prims, 2, 8, 100), 0);
  EXPECT_EQ(prims.first, 102u);
  VertexRangeCommand r = {&draw_command_handlers[DRAW_CMD_VERTEX_RANGE], nullptr, 4, 0};
  // Gives 22 rather than the out-of-window 34, so the position limit is tested before the range.
  // In the next call, four vertices from 32766 would pass the limit.
  EXPECT_EQ(draw_snapshot_rebase(&r, 32768, 4, 0), 22);
  EXPECT_EQ(draw_snapshot_rebase(&r, 0, 4, 32766), 22);
}

TEST(DrawSnapshot, CheckTellsKeyContextOutputSizeAndStaleSlots) {
  Snap s;
  int32_t selector = -1;
  std::vector<uint8_t> pixels(4 * 4 * 4, 9);
  ShpxMip level = {pixels.data(), 4, 4, pixels.size(), 16};
  ASSERT_TRUE(texture_slot_create_raw(s.d(), -1, 4, 4, 1, 0, 4, &level, &selector, nullptr));
  s.d()->state->textures[0] = (int16_t)selector;
  s.add(s.sprite(0));
  ASSERT_EQ(s.capture(0, 0, 99), 0);
  EXPECT_EQ(s.snapshot->entries[0].slots[0], texture_slot_at(&s.d()->textures, selector));
  EXPECT_EQ(draw_snapshot_check(s.snapshot, s.d(), 99), 0);
  EXPECT_EQ(draw_snapshot_check(s.snapshot, s.d(), 98), 11);
  Snap other;
  EXPECT_EQ(draw_snapshot_check(s.snapshot, other.d(), 99), 11);
  s.rig.batcher->output_width += 1;
  EXPECT_EQ(draw_snapshot_check(s.snapshot, s.d(), 99), 11);
  s.rig.batcher->output_width -= 1;
  TextureSlot* real = s.d()->textures.slots[selector];
  // The copy has the same contents at another address, so the check has to compare slot pointers.
  // The real slot goes back before anything is released.
  TextureSlot stand_in = *real;
  s.d()->textures.slots[selector] = &stand_in;
  EXPECT_EQ(draw_snapshot_check(s.snapshot, s.d(), 99), (int)DRAW_SNAPSHOT_STALE_SLOT);
  s.d()->textures.slots[selector] = real;
  EXPECT_EQ(real->readers, 2u);  // the entry's and the snapshot's
  draw_snapshot_free(&s.snapshot);
  EXPECT_EQ(s.snapshot, nullptr);
  EXPECT_EQ(real->readers, 1u);
  // Drops the entry's remaining reader before the slot itself is released.
  EXPECT_EQ(draw_list_reset(&s.list), 1);
  EXPECT_TRUE(texture_slot_release(s.d(), selector));
}

}  // namespace
