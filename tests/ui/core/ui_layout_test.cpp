// Layout files: header checks, the directory and its blocks, the animation table and the
// image list, over files written by the lui builder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/lui_builder.h"
#include "tests/support/lz_builder.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_manager.h"

namespace {

using lui::Bytes;

// One layout under the hash 0x1234, holding a single empty group and no sequences. The flag has
// the builder compress the block, so both forms of storage carry the same content.
Bytes one_layout(bool compressed = false) {
  Bytes nodes = lui::node_list({lui::group_node(7, 0, {})});
  Bytes actions = lui::sequence_table({});
  return lui::file({{0x1234, lui::block(nodes, actions), compressed}});
}

TEST(LuiHeader, LengthAndOffsets) {
  Bytes f = one_layout();
  EXPECT_EQ(1, ui_lui_header_check(f.data(), f.size(), nullptr, nullptr, nullptr));
  // The offset at 16 ends at byte 20, so 19 bytes cannot hold the header.
  Bytes short19(f.begin(), f.begin() + 19);
  EXPECT_EQ(0, ui_lui_header_check(short19.data(), short19.size(), nullptr, nullptr, nullptr));
  Bytes bad_a = f;
  // An offset equal to the file size leaves nothing to read, and the one below, 3 bytes before the
  // end, leaves less than a 32-bit word. Both are refused.
  lui::set32(bad_a, 8, (uint32_t)f.size());
  EXPECT_EQ(0, ui_lui_header_check(bad_a.data(), bad_a.size(), nullptr, nullptr, nullptr));
  Bytes bad_m = f;
  lui::set32(bad_m, 16, (uint32_t)f.size() - 3);
  EXPECT_EQ(0, ui_lui_header_check(bad_m.data(), bad_m.size(), nullptr, nullptr, nullptr));
}

TEST(LuiFind, StoredAndCompressedBlocks) {
  for (bool compressed : {false, true}) {
    Bytes f = one_layout(compressed);
    UiLayoutRecord r{};
    ASSERT_EQ(UI_LAYOUT_FOUND, ui_layout_find(&r, f.data(), f.size(), 0x1234)) << compressed;
    // Only a compressed block needs a buffer of its own, which the record then owns. A stored
    // block is used in place, so the file bytes must outlive the record.
    EXPECT_EQ(compressed, r.owned != nullptr);
    ASSERT_NE(nullptr, r.nodes);
    EXPECT_EQ(1u, r.nodes[0]);
    // A filled record is refused.
    EXPECT_EQ(UI_LAYOUT_MALFORMED, ui_layout_find(&r, f.data(), f.size(), 0x1234));
    // Freeing also empties the record, which is what allows the next search to use it. That search
    // reports ABSENT: the file is sound but has no such hash.
    ui_layout_record_free(&r);
    EXPECT_EQ(nullptr, r.nodes);
    EXPECT_EQ(UI_LAYOUT_ABSENT, ui_layout_find(&r, f.data(), f.size(), 0x9999));
  }
}

TEST(LuiFind, MalformedBlocks) {
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  {
    // Node list offset leaving 3 bytes of a stored block at the file end.
    Bytes b = lui::block({}, {});
    Bytes g = lui::file({{1, b}}, {});  // the block is the last thing before the (empty) animation section
    // With an empty animation section the block is the last thing in the file, so its start is
    // found by counting back from the end.
    size_t start = g.size() - b.size();
    // The word at 4 in the block is the node list's offset and the word at 8 the sequence table's,
    // both counted from the block's start.
    lui::set32(g, start + 4, (uint32_t)b.size() - 3);
    // The animation offset points at the end; keep it valid by trimming nothing.
    cases.push_back({"node offset", g});
    // The sequence table's offset leaving 3 bytes, behind a sound node list.
    Bytes c = lui::block(lui::node_list({}), {});
    Bytes h = lui::file({{1, c}}, {});
    lui::set32(h, h.size() - c.size() + 8, (uint32_t)c.size() - 3);
    cases.push_back({"sequence offset", h});
  }
  {
    // The block's head reaches through the word at 8, so it takes 12 bytes. Decoding gives 11, one
    // too few.
    Bytes eleven(11, 0);
    Bytes f = lui::file({{1, eleven, true}});
    cases.push_back({"compressed 11", f});
  }
  {
    LzWriter w;
    Bytes body = lui::block(lui::node_list({}), lui::sequence_table({}));
    w.literals(body);
    w.declared_size = (int64_t)body.size() + 40;  // a sound head, but it announces more than it produces
    Bytes stream = w.finish();
    // The stream is already packed, so the builder is not asked to compress it again.
    Bytes g = lui::file({{1, stream}});
    cases.push_back({"short decode", g});
  }
  {
    Bytes f = one_layout();
    lui::set32(f, 12, 0x7FFFFFF0);  // directory past the end
    cases.push_back({"directory", f});
  }
  {
    // A short stream announcing 2 GiB: refused before anything is allocated.
    LzWriter w(0x90);
    w.literals(Bytes(8, 1));
    w.declared_size = 0x7FFF0000;
    cases.push_back({"huge", lui::file({{1, w.finish()}})});
  }
  for (auto& c : cases) {
    UiLayoutRecord r{};
    EXPECT_EQ(UI_LAYOUT_MALFORMED, ui_layout_find(&r, c.file.data(), c.file.size(), 1)) << c.name;
    // A block that fails after decoding must not leave a buffer in the record, as the caller gets
    // nothing to free.
    EXPECT_EQ(nullptr, r.owned) << c.name;
  }
  UiLayoutRecord r{};
  Bytes tiny(15, 0);
  EXPECT_EQ(UI_LAYOUT_MALFORMED, ui_layout_find(&r, tiny.data(), tiny.size(), 1));
}

TEST(LuiAnimations, ParseAndReject) {
  Bytes t = lui::animation_table({lui::animation(5, 10, {{0, {{0, 1}, {4, 9}}}, {9, {}}}),
                                  lui::animation(6, 3, {})});
  UiAnimation* a = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(1, ui_animation_table_parse(t.data(), t.size(), &a, &n));
  ASSERT_EQ(2u, n);
  EXPECT_EQ(5u, a[0].identifier);
  EXPECT_EQ(10u, a[0].length);
  ASSERT_EQ(2u, a[0].track_count);
  EXPECT_EQ(9, a[0].tracks[0].keys[1].value);
  EXPECT_EQ(9u, a[0].tracks[1].property);
  EXPECT_EQ(0u, a[0].tracks[1].key_count);
  EXPECT_EQ(6u, a[1].identifier);
  // The caller owns the parsed array and releases it with one free. The next parse is handed the
  // stale pointer and succeeds, so the output is overwritten without being checked, unlike
  // ui_image_list_build, which refuses one that is filled.
  free(a);

  Bytes empty = lui::animation_table({});
  ASSERT_EQ(1, ui_animation_table_parse(empty.data(), empty.size(), &a, &n));
  EXPECT_EQ(0u, n);

  Bytes cut(t.begin(), t.end() - 1);
  EXPECT_EQ(0, ui_animation_table_parse(cut.data(), cut.size(), &a, &n));
  // A failed parse sets the output to null, so the caller cannot go on with an earlier table.
  EXPECT_EQ(nullptr, a);
  Bytes short_track = t;
  // The first track starts at 20, after the 4-byte count and the animation's 16-byte head. Its
  // length is at +4 and its key count at +6.
  lui::set16(short_track, 4 + 16 + 4, 11);  // first track length 11
  EXPECT_EQ(0, ui_animation_table_parse(short_track.data(), short_track.size(), &a, &n));
  Bytes many_keys = t;
  lui::set16(many_keys, 4 + 16 + 6, 3);  // three keys claimed in room for two
  EXPECT_EQ(0, ui_animation_table_parse(many_keys.data(), many_keys.size(), &a, &n));
  Bytes big_count = t;
  // The table claims about a billion animations in a few dozen bytes.
  lui::set32(big_count, 0, 0x40000000);
  EXPECT_EQ(0, ui_animation_table_parse(big_count.data(), big_count.size(), &a, &n));
}

TEST(LuiManager, AttachOnceAndDetach) {
  Bytes f = lui::file({{1, lui::block(lui::node_list({}), lui::sequence_table({}))}},
                      lui::animation_table({lui::animation(3, 4, {})}));
  UiManager m;
  ui_manager_init(&m);
  ASSERT_EQ(1, ui_manager_attach_layouts(&m, f.data(), f.size()));
  EXPECT_EQ(1u, m.animation_count);
  // The manager keeps the caller's pointer and makes no copy, so the bytes must stay alive until
  // the layouts are detached.
  EXPECT_EQ(f.data(), m.layout_data);
  EXPECT_NE(nullptr, ui_animation_find(&m, 3));
  // Attaching again is refused even for the same bytes; a detach has to come first.
  EXPECT_EQ(0, ui_manager_attach_layouts(&m, f.data(), f.size()));
  EXPECT_EQ(1, ui_manager_detach_layouts(&m));
  EXPECT_EQ(nullptr, m.layout_data);
  Bytes bad = f;
  lui::set32(bad, 8, (uint32_t)f.size() - 3);
  EXPECT_EQ(0, ui_manager_attach_layouts(&m, bad.data(), bad.size()));
  EXPECT_EQ(nullptr, m.layout_data);
}

TEST(LuiImages, BuildAndRefuse) {
  std::vector<lui::Image> images = {{11, 0, 1, 2, 3, 4}, {12, 1, 5, 6, 7, 8}};
  Bytes f = lui::file({}, lui::animation_table({}), images);
  int32_t textures[2] = {40, 41};
  UiImageRecord* r = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(1, ui_image_list_build(f.data(), f.size(), textures, 2, &r, &n));
  ASSERT_EQ(2u, n);
  // The file stores an index into the caller's textures, and the record holds the value found
  // there: index 1 gives 41.
  EXPECT_EQ(41, r[1].texture);
  EXPECT_EQ(1.0f, r[1].one_a);
  EXPECT_EQ(6.0f, r[1].top);
  EXPECT_EQ(5.0f, r[1].left);
  EXPECT_EQ(7.0f, r[1].right);
  EXPECT_EQ(8.0f, r[1].bottom);
  EXPECT_EQ(12u, r[1].name_hash);
  EXPECT_EQ(0, ui_image_list_build(f.data(), f.size(), textures, 2, &r, &n));  // already built
  free(r);
  // The freed pointer has to be cleared, because a pointer that is not null is taken as an
  // existing list and refused.
  r = nullptr;
  // The second entry's texture index equals the texture count: nothing is built.
  EXPECT_EQ(0, ui_image_list_build(f.data(), f.size(), textures, 1, &r, &n));
  EXPECT_EQ(nullptr, r);
  Bytes negative = f;
  // Read as a signed number this count is -1.
  lui::set32(negative, 20, 0xFFFFFFFF);
  EXPECT_EQ(0, ui_image_list_build(negative.data(), negative.size(), textures, 2, &r, &n));
  Bytes none = lui::file({});
  // A file without images is valid: it succeeds with a count of 0.
  ASSERT_EQ(1, ui_image_list_build(none.data(), none.size(), textures, 2, &r, &n));
  EXPECT_EQ(0u, n);
}

}  // namespace

namespace {

TEST(LuiGuides, AllOrNothingPerFile) {
  // A zeroed table is a valid empty one.
  UiGuideTable t{};
  Bytes a = lui::guides(1, {{1, 2}, {1, 3}});
  ASSERT_EQ(1, ui_guides_add(&t, a.data(), a.size()));
  EXPECT_EQ(2u, t.count);
  const UiGuideEntry* e = ui_guide_find(&t, 1, 3);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(7, e->offsets[7]);
  Bytes v2 = lui::guides(2, {{5, 6}});
  Bytes odd = lui::guides(1, {{5, 6}});
  odd.push_back(0);
  Bytes again = lui::guides(1, {{5, 6}, {1, 2}});  // one pair already present
  Bytes twice = lui::guides(1, {{5, 6}, {5, 6}});
  Bytes magic = lui::guides(1, {{5, 6}});
  magic[0] = 'X';
  // A file with a sound head but no entries is refused as well.
  Bytes head = lui::guides(1, {});
  // Several of these files carry the good pair 5, 6 ahead of the fault. The count staying at 2
  // shows that a file is checked whole before its first pair is added.
  for (const Bytes* b : {&v2, &odd, &again, &twice, &magic, &head}) {
    EXPECT_EQ(0, ui_guides_add(&t, b->data(), b->size()));
    EXPECT_EQ(2u, t.count);
  }
  std::vector<std::pair<uint32_t, uint32_t>> many;
  // These pairs share their first value and differ in the second, so both together form the key.
  // 62 of them on top of the 2 present fill the table to exactly 64, and the next file fails for
  // lack of room.
  for (uint32_t i = 0; i < 62; ++i) many.push_back({9, i});
  Bytes full = lui::guides(1, many);
  ASSERT_EQ(1, ui_guides_add(&t, full.data(), full.size()));
  EXPECT_EQ(64u, t.count);
  Bytes one_more = lui::guides(1, {{10, 1}});
  EXPECT_EQ(0, ui_guides_add(&t, one_more.data(), one_more.size()));
}

}  // namespace
