/*
 * Drives a UI list through wrapping, node configuration, scrolling, input and drawing over a font
 * with fixed metrics, so breaks and positions can be worked out by hand. Text enters by a direct
 * wrap, as single pushed lines or through a key in the rig's text table, and ends up as the lines
 * that scrolling and drawing work on. The text-kept flag links the two ends: wrapping sets it, and
 * a draw that finds it cleared rebuilds the lines from the key. Each test builds its own rig,
 * because lines pile up in a list until something clears or rebuilds them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/core/ui_list.h"
#include "tests/support/loct_builder.h"
#include "tests/support/ui_widget_rig.h"
#include "ui/core/ui_parts.h"
#include "ui/text/loc_text.h"

namespace {

using lui::Bytes;

// Widens byte by byte, with no UTF-8 decoding. The cast through uint8_t keeps a byte above 127
// from being sign-extended into a 0xFFxx unit.
std::u16string u(const char* s) {
  std::u16string out;
  while (*s) out.push_back((uint8_t)*s++);
  return out;
}

// A null line reads as an empty string, and each unit is cut to its low byte, so this suits ASCII
// test text.
std::string narrow(const uint16_t* t) {
  std::string out;
  for (; t && *t; ++t) out.push_back((char)*t);
  return out;
}

// A list on a loaded page of the UI rig, over the test font (advance 9, line height 10).
struct ListRig : uiwidget::WidgetRig {
  UiList list;
  // At the default width four characters fit (4 * 9 = 36) and a fifth does not (45 > 40); the wrap
  // cases depend on this.
  ListRig(float width = 40.0f, float height = 39.0f) {
    // The page must be loaded before the list is initialised on it. EXPECT is used because ASSERT
    // returns from the function, which a constructor does not allow.
    EXPECT_EQ(UI_PAGE_OK, load("L", {lui::group_node(7, 0x200, {})}));
    ui_list_init(&list, page, kOrigin);
    list.base.size[0] = width;
    list.base.size[1] = height;
  }
  // This body runs before the base rig's destructor, so the list goes while its page and fonts
  // still exist.
  ~ListRig() { list.base.klass->destroy(&list.base); }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.line_count; ++i) out.push_back(narrow(ui_list_line(&list, i)));
    return out;
  }
  int wrap(const char* text, uint32_t* err) {
    std::u16string t = u(text);
    return ui_list_wrap(&list, (const uint16_t*)t.c_str(), err);
  }
};

// The C literals double every backslash: "a\\\\b" is a, two backslashes, b. In "AB C DE" the break
// falls at the last space that still fits, so "AB C" (36) stays whole and that space is dropped.
// Empty text still gives one empty line, not zero lines.
TEST(UiListWrap, BreaksAtDoubledBackslashesSpacesAndOverlongWords) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\\\\b", {"a", "b"}},
      {"a\\b", {"a\\b"}},  // one backslash is a character
      {"ABCD EFGH", {"ABCD", "EFGH"}},
      {"AB C DE", {"AB C", "DE"}},
      // A word wider than the width is cut where it overflows, no character lost.
      {"ABCDEFGHIJ", {"ABCD", "EFGH", "IJ"}},
      // A leading space is no break point: its line runs on to its next space.
      {" ABCDEFGHIJ", {" ABCDEFGHIJ"}},
      {" ABCDEFG HIJ", {" ABCDEFG", "HIJ"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    ListRig rig;
    // Starts non-zero so that the check below proves a successful wrap writes 0.
    uint32_t err = 7;
    EXPECT_EQ(1, rig.wrap(c.text, &err)) << c.text;
    EXPECT_EQ(0u, err);
    EXPECT_EQ(c.lines, rig.lines()) << c.text;
    EXPECT_TRUE(rig.list.base.flags & UI_ELEMENT_TEXT_KEPT);
  }
}

// Every glyph overflows a width of 5. Cutting before the overflowing character would leave an
// empty line and make no progress, so each line must take at least one character.
TEST(UiListWrap, AFirstCharacterWiderThanTheWidthStaysOnItsLine) {
  ListRig rig(5.0f);
  uint32_t err = 0;
  EXPECT_EQ(1, rig.wrap("ABC", &err));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), rig.lines());
}

// A missing font is not a failure: the wrap still returns 1 and just leaves the list empty.
TEST(UiListWrap, WithoutAFontNothingIsAppended) {
  ListRig rig;
  rig.fonts.count = 0;
  uint32_t err = 0;
  EXPECT_EQ(1, rig.wrap("ABC", &err));
  EXPECT_EQ(0u, rig.list.line_count);
}

TEST(UiListLines, The65535thLineIsRefusedWith132) {
  ListRig rig;
  const uint16_t x[1] = {'x'};
  uint32_t err = 0;
  // ASSERT stops at the first refused push instead of reporting every later one as well.
  for (uint32_t i = 0; i < UI_LIST_MAX_LINES; ++i) ASSERT_EQ(1, ui_list_push_line(&rig.list, x, 1, &err)) << i;
  EXPECT_EQ(0, ui_list_push_line(&rig.list, x, 1, &err));
  EXPECT_EQ(132u, err);
  // A refused push leaves the count where it was.
  EXPECT_EQ(UI_LIST_MAX_LINES, rig.list.line_count);
  // A wrap that would need another line fails the same way.
  EXPECT_EQ(0, rig.wrap("a", &err));
  EXPECT_EQ(132u, err);
  ui_list_clear(&rig.list);
  EXPECT_EQ(0u, rig.list.line_count);
  EXPECT_EQ(0u, rig.list.top);
}

// Builds a list node: a 32-byte common part, then font, own-colour switch, entry count and a zero
// byte, the text key at 36, four colour bytes at 40 and one 32-bit value per entry from 44. With
// drop, bytes are cut off the end while the count stays, giving a node shorter than it claims.
Bytes list_node(uint8_t font, uint8_t own, uint8_t count, uint32_t key, const std::vector<uint8_t>& colour,
                size_t drop = 0) {
  Bytes b = lui::node(32, 99, 0x200);
  b.push_back(font);
  b.push_back(own);
  b.push_back(count);
  b.push_back(0);
  lui::put32(b, key);
  for (uint8_t c : colour) b.push_back(c);
  for (uint8_t i = 0; i < count; ++i) lui::put32(b, 1000u + i);
  b.resize(b.size() - drop);
  return b;
}

TEST(UiListConfigure, RefusesShortNodesAndNodesShorterThanTheirEntries) {
  ListRig rig;
  uint32_t err = 0;
  // The smallest valid node: 32 + 4 + 4 + 4 = 44 bytes, with no entries.
  Bytes ok = list_node(1, 1, 0, 0, {255, 0, 51, 102});
  ASSERT_EQ(44u, ok.size());
  struct Case {
    Bytes node;
    uint32_t error;
  } cases[] = {
      {list_node(0, 0, 0, 0, {0, 0, 0, 0}, 1), 22},       // 43 bytes
      {list_node(0, 0, 2, 0, {0, 0, 0, 0}, 1), 22},       // two entries, one byte short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, ui_list_configure(&rig.list, c.node.data(), c.node.size(), &err));
    EXPECT_EQ(c.error, err);
  }
  // The length alone would be enough here, so the refusal comes from the null pointer.
  EXPECT_EQ(0, ui_list_configure(&rig.list, nullptr, 44, &err));
  EXPECT_EQ(22u, err);
  // Two entries need 44 + 2 * 4 = 52 bytes. The same node at 51 was refused above, which pins the
  // bound exactly.
  Bytes two = list_node(0, 0, 2, 0, {0, 0, 0, 0});
  EXPECT_EQ(1, ui_list_configure(&rig.list, two.data(), two.size(), &err));
  EXPECT_EQ(1, ui_list_configure(&rig.list, ok.data(), ok.size(), &err));
  // The font number sits one bit up in the flags, hence the shift.
  EXPECT_EQ(1, (rig.list.flags & UI_LIST_FONT_MASK) >> 1);
  EXPECT_TRUE(rig.list.flags & UI_LIST_OWN_COLOUR);
  EXPECT_FLOAT_EQ(1.0f, rig.list.own_colour[0]);
  EXPECT_FLOAT_EQ(0.0f, rig.list.own_colour[1]);
  // Colour bytes are divided by 255: 51 / 255 = 0.2 and 102 / 255 = 0.4.
  EXPECT_FLOAT_EQ(0.2f, rig.list.own_colour[2]);
  EXPECT_FLOAT_EQ(0.4f, rig.list.own_colour[3]);
}

TEST(UiListConfigure, ATextKeyReplacesTheLinesWithItsWrappedText) {
  ListRig rig;
  LoctBuildShape shape;
  shape.rows = {{40, "ABCD EFGH"}, {41, "XY"}};
  std::vector<uint8_t> bytes = loct_build(shape);
  int32_t e = 0;
  ASSERT_EQ(1, loct_table_load_bytes(&rig.texts, 0, bytes.data(), bytes.size(), &e));
  uint32_t err = 0;
  // Puts a line in place first, to show that configuring with a key discards it.
  ASSERT_EQ(1, rig.wrap("OLD", &err));
  Bytes node = list_node(0, 0, 0, 40, {0, 0, 0, 0});
  EXPECT_EQ(1, ui_list_configure(&rig.list, node.data(), node.size(), &err));
  EXPECT_EQ((std::vector<std::string>{"ABCD", "EFGH"}), rig.lines());
  EXPECT_EQ(40u, rig.list.text_key);
  // Appending keeps the earlier lines, unlike configuring, but moves the remembered key on to 41.
  EXPECT_EQ(1, ui_list_append_text(&rig.list, 41, &err));
  EXPECT_EQ((std::vector<std::string>{"ABCD", "EFGH", "XY"}), rig.lines());
  // A refresh rebuilds from the last key appended.
  EXPECT_EQ(1, ui_list_refresh(&rig.list, &err));
  EXPECT_EQ((std::vector<std::string>{"XY"}), rig.lines());
  int32_t unload = 0;
  // Unloaded here while the bytes are still alive: the vector is declared after the rig and so is
  // destroyed before it.
  EXPECT_EQ(1, loct_table_unload(&rig.texts, 0, nullptr, &unload));
}

// Adds n lines of one glyph each. The text has no terminator because its length is passed. A
// failed ASSERT leaves just this helper, and the calling test carries on.
void fill(ListRig& rig, int n) {
  uint32_t err = 0;
  const uint16_t x[1] = {'x'};
  for (int i = 0; i < n; ++i) ASSERT_EQ(1, ui_list_push_line(&rig.list, x, 1, &err));
}

TEST(UiListScroll, SelectableListsMoveTheCursorAndKeepItInView) {
  ListRig rig;  // 39 / (10 + 3): three visible lines
  ASSERT_EQ(3u, ui_list_visible_lines(&rig.list));
  fill(rig, 8);
  rig.list.flags |= UI_LIST_SELECTABLE;
  rig.list.cursor = 6;
  int moved = 0;
  // A step of 0 moves nothing but still pulls the top along: with the cursor at 6 and three lines
  // visible, 6 - 3 + 1 = 4 puts the cursor on the last visible row.
  ui_list_scroll(&rig.list, 0, &moved);
  EXPECT_EQ(0, moved);
  EXPECT_EQ(4u, rig.list.top);  // cursor - visible + 1
  rig.list.cursor = 1;
  ui_list_scroll(&rig.list, 0, &moved);
  EXPECT_EQ(0, moved);
  // When the cursor lies above the view, the top jumps to the cursor itself.
  EXPECT_EQ(1u, rig.list.top);
  ui_list_scroll(&rig.list, -1, &moved);
  EXPECT_EQ(1, moved);
  EXPECT_EQ(0u, rig.list.cursor);
  EXPECT_EQ(0u, rig.list.top);
  // The cursor is unsigned, so stepping up from 0 has to clamp instead of wrapping to a huge
  // index.
  ui_list_scroll(&rig.list, -1, &moved);
  EXPECT_EQ(0u, rig.list.cursor);
  rig.list.cursor = 7;
  ui_list_scroll(&rig.list, 1, &moved);
  EXPECT_EQ(7u, rig.list.cursor);  // not past the last line
}

TEST(UiListScroll, VisibleLinesAreWholeLinesOfHeightPlusThree) {
  const struct {
    float height;
    uint32_t lines;
  } cases[] = {{12.0f, 0}, {13.0f, 1}, {25.9f, 1}, {26.0f, 2}, {30.0f, 2}, {39.0f, 3}};
  for (const auto& c : cases) {
    ListRig rig(40.0f, c.height);
    EXPECT_EQ(c.lines, ui_list_visible_lines(&rig.list)) << c.height;
  }
  // The scale shrinks the line height but not the gap of 3: 30 / 8 gives 3 lines, where scaling
  // both would give 30 / 6.5, so 4.
  ListRig scaled(40.0f, 30.0f);
  scaled.list.base.scale[1] = 0.5f;  // 5 + 3 per line
  EXPECT_EQ(3u, ui_list_visible_lines(&scaled.list));
}

TEST(UiListScroll, PlainListsMoveTheTopWithinTheLines) {
  ListRig rig;
  fill(rig, 5);
  int moved = 0;
  ui_list_scroll(&rig.list, 0, &moved);
  EXPECT_EQ(0, moved);
  // Five lines with three visible allow a top of at most 2, so the last two of these four steps
  // hit the limit.
  for (int i = 0; i < 4; ++i) ui_list_scroll(&rig.list, 1, &moved);
  EXPECT_EQ(1, moved);
  EXPECT_EQ(2u, rig.list.top);  // count - visible
  for (int i = 0; i < 4; ++i) ui_list_scroll(&rig.list, -1, &moved);
  EXPECT_EQ(0u, rig.list.top);
}

TEST(UiListInput, UpAndDownScrollThroughTheMenuActions) {
  ListRig rig;
  fill(rig, 6);
  int handled = 0;
  uint32_t err = 0;
  EXPECT_EQ(1, rig.press(uiwidget::BTN_DOWN, &rig.list.base, &handled, &err));
  EXPECT_EQ(1, handled);
  EXPECT_EQ(1u, rig.list.top);
  EXPECT_EQ(1, rig.press(uiwidget::BTN_UP, &rig.list.base, &handled, &err));
  EXPECT_EQ(0u, rig.list.top);
  // Other buttons leave it alone and unhandled.
  handled = 0;
  EXPECT_EQ(1, rig.press(uiwidget::BTN_NEXT, &rig.list.base, &handled, &err));
  EXPECT_EQ(0, handled);
}

TEST(UiListDraw, AlignmentFlagsPlaceEachLineCorner) {
  struct Case {
    uint32_t flags;
    float dx_right;   // the last glyph's right edge minus x
    float dy_top;     // the first glyph's top minus y
  } cases[] = {
      {0x8000u | 0x40000u, 0.0f, -10.0f},  // bottom-right at the list position
      {0x2000u | 0x10000u, 17.0f, 0.0f},   // top-left: "AB" is 17 wide
      {0x0u, 8.5f, -5.0f},                 // centred both ways
  };
  for (const Case& c : cases) {
    ListRig rig;
    uint32_t err = 0;
    ASSERT_EQ(1, rig.wrap("AB\\\\AB", &err));
    // The mask clears bits 8 to 18, which hold both the alignment and the 5-bit value set to 3
    // here, so no default alignment mixes with the case's flags.
    rig.list.base.flags = (rig.list.base.flags & ~0x7FF00u) | c.flags | (3u << 8) | UI_ELEMENT_VISIBLE;
    rig.list.base.position[0] = 300.0f;
    rig.list.base.position[1] = 200.0f;
    ASSERT_EQ(1, ui_list_draw(&rig.list.base, rig.d(), &rig.text.list, 0.0f, 0.0f));
    ASSERT_EQ(16u, rig.vertex_count());  // two lines of two glyphs
    const FrameVertex* v = rig.vertices();
    // Glyphs are 8 wide on an advance of 9, so "AB" spans 9 + 8 = 17, and centring puts its right
    // edge 8.5 past x.
    EXPECT_FLOAT_EQ(300.0f + c.dx_right, uirig::glyph_left(v, 1) + 8.0f) << c.flags;
    EXPECT_FLOAT_EQ(200.0f + c.dy_top, uirig::glyph_top(v, 0)) << c.flags;
    // Glyph 2 starts the second line. It sits 10 + 3 below the first under every alignment, so the
    // vertical flags shift by one line's height, not by that of the whole block.
    EXPECT_FLOAT_EQ(200.0f + c.dy_top + 13.0f, uirig::glyph_top(v, 2)) << c.flags;
    EXPECT_EQ(13u, rig.d()->state->control >> 26);  // flag bits 8-12 + 10
  }
}

TEST(UiListDraw, ShowsTheVisibleLinesFromTheTopAndUpdatesTheScrollBar) {
  ListRig rig;
  fill(rig, 5);
  rig.list.top = 1;
  UiScrollBar bar;
  ui_scrollbar_init(&bar, rig.page, uirig::UiRig::kOrigin);
  rig.list.scrollbar = &bar;
  ASSERT_EQ(1, ui_list_draw(&rig.list.base, rig.d(), &rig.text.list, 0.0f, 0.0f));
  EXPECT_EQ(12u, rig.vertex_count());  // three lines of one glyph
  EXPECT_EQ(1, bar.top);
  EXPECT_EQ(3, bar.visible);
  EXPECT_EQ(5, bar.count);
  // The rig destroys its own list but not this bar, which the test made itself.
  bar.base.klass->destroy(&bar.base);
}

TEST(UiListDraw, AClearedTextFlagRebuildsTheLinesFirst) {
  ListRig rig;
  LoctBuildShape shape;
  shape.rows = {{40, "ABCD EFGH"}};
  std::vector<uint8_t> bytes = loct_build(shape);
  int32_t e = 0;
  ASSERT_EQ(1, loct_table_load_bytes(&rig.texts, 0, bytes.data(), bytes.size(), &e));
  uint32_t err = 0;
  ASSERT_EQ(1, ui_list_append_text(&rig.list, 40, &err));
  // At width 40 the text took two lines; its nine characters need about 81 and fit into 100.
  // Clearing the flag is what makes the draw wrap again.
  rig.list.base.size[0] = 100.0f;
  rig.list.base.flags &= ~UI_ELEMENT_TEXT_KEPT;
  ASSERT_EQ(1, ui_list_draw(&rig.list.base, rig.d(), &rig.text.list, 0.0f, 0.0f));
  EXPECT_EQ((std::vector<std::string>{"ABCD EFGH"}), rig.lines());
  int32_t unload = 0;
  EXPECT_EQ(1, loct_table_unload(&rig.texts, 0, nullptr, &unload));
}

}  // namespace
