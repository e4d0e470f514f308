// The HUD's draw frame: the two layout tables and their widening, the money text, the
// shared line wrapping, and a frame over a real draw context with the save and restore of
// render state, view and matrix, the panels' order and the draw slot's failure latch.
#include "overlay/hud/hud_draw.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "host/platform/thread.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_layout.h"
#include "overlay/hud/hud_text_wrap.h"
#include "tests/support/text_rig.h"

namespace {

TEST(HudLayout, TablesHoldTheirCellsAndTheSelectionFollowsTheViewCount) {
  const HudLayoutSlot* one = hud_layout_select(1);
  const HudLayoutSlot* two = hud_layout_select(2);
  EXPECT_EQ(hud_layout_select(0), two);
  EXPECT_EQ(hud_layout_select(3), two);
  struct Cell {
    const HudLayoutSlot* table;
    uint32_t slot;
    HudLayoutSlot want;
  } cells[] = {
      {one, 0, {270, 164, -1, -1, 0.6f, 0.6f, {1, 1, 1, 1}, 1, 0, 13}},
      {two, 0, {110, 164, -1, -1, 0.3f, 0.3f, {1, 1, 1, 1}, 1, 0, 13}},
      {one, 6, {582, 392, 50, 242, 1, 1, {0.7f, 0, 1, 0}, 0, 1, 15}},
      {one, 29, {320, 450, 360, -1, 0.7f, 0.7f, {1, 1, 1, 0}, 0, 1, 11}},
      {two, 29, {160, 450, 180, -1, 0.5f, 0.5f, {1, 1, 1, 0}, 0, 1, 11}},
      {one, 30, {558, 90, 12, 18, 1, 1, {1, 0, 0.4f, 0.65098f}, 0, 0, 13}},
      {two, 52, {320, 440, 80, 320, 1, 1, {1, 1, 0, 0}, 1, 1, 11}},
      {one, 60, {20, 460, -1, -1, 0.9f, 0.9f, {0.5f, 0, 0, 0}, -1, 1, 20}},
      {two, 60, {320, 460, -1, -1, 0.9f, 0.9f, {0.5f, 0, 0, 0}, 0, 1, 20}},
      {one, 79, {583, 408, 24, 22, 1, 1, {1, 1, 1, 1}, 0, 0, 12}},
      {two, 79, {44, 398, 24, 22, 1, 1, {1, 1, 1, 1}, 0, 0, 12}},
  };
  for (const Cell& c : cells) {
    const HudLayoutSlot& s = c.table[c.slot];
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(s.x, c.want.x);
    EXPECT_EQ(s.y, c.want.y);
    EXPECT_EQ(s.w, c.want.w);
    EXPECT_EQ(s.h, c.want.h);
    EXPECT_EQ(s.sx, c.want.sx);
    EXPECT_EQ(s.sy, c.want.sy);
    EXPECT_EQ(memcmp(s.colour, c.want.colour, sizeof s.colour), 0);
    EXPECT_EQ(s.halign, c.want.halign);
    EXPECT_EQ(s.valign, c.want.valign);
    EXPECT_EQ(s.layer, c.want.layer);
  }
}

TEST(HudLayout, AspectInsetForWideNarrowAndSquareTargets) {
  const float wide = hud_aspect_inset(1920, 1080);
  EXPECT_NEAR(wide, 106.6667f, 1e-3f);
  EXPECT_EQ(wide, x87_expr_mul(x87_expr_sub(x87_expr_div(1.0f, 0.75f), 1.0f), 320.0f));
  EXPECT_EQ(hud_aspect_inset(1024, 768), 0.0f);
  EXPECT_EQ(hud_aspect_inset(640, 480), 0.0f);
  EXPECT_EQ(hud_aspect_inset(0, 1080), 0.0f);
  EXPECT_EQ(hud_aspect_inset(1920, 0), 0.0f);
  EXPECT_LT(hud_aspect_inset(480, 640), 0.0f) << "narrower than 4:3";
}

TEST(HudLayout, OneViewWideningMovesTheEdgesOutwards) {
  HudLayoutSlot t[HUD_LAYOUT_SLOTS];
  hud_layout_widen(t, 1, hud_aspect_inset(1920, 1080));
  struct Want {
    uint32_t slot;
    int16_t x, y;
  } wants[] = {
      {23, -127, -20},  // left edge, near the top
      {17, 767, -20},   // right edge, near the top
      {0, 270, 164},    // between 160 and 480: stays
      {49, -127, 76},   // script line 2 moves up although its y is 116
      {48, -127, 60},
      {25, -127, 500},  // near the bottom: down
      {77, 767, 500},
      {3, 729, 127},    // right, y in the middle: x only
      {24, -127, -20},
      {26, 320, 20},    // not moved: its y stays too
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.slot);
    EXPECT_EQ(t[w.slot].x, w.x);
    EXPECT_EQ(t[w.slot].y, w.y);
  }
  EXPECT_EQ(t[52].x, -87);
  EXPECT_EQ(t[52].y, 210);
  EXPECT_EQ(t[52].h, 220);
  EXPECT_EQ(t[52].w, 80);
  // Everything but the positions is the table's.
  EXPECT_EQ(t[17].sx, 1.3f);
  EXPECT_EQ(t[17].layer, 20);
  // Rounding half away from zero, and saturation.
  hud_layout_widen(t, 1, 0.5f);
  EXPECT_EQ(t[23].x, -21);
  EXPECT_EQ(t[17].x, 661);
  hud_layout_widen(t, 1, 1.0e6f);
  EXPECT_EQ(t[23].x, INT16_MIN);
  EXPECT_EQ(t[17].x, INT16_MAX);
}

TEST(HudLayout, TwoViewWideningMovesTheLeftHalf) {
  HudLayoutSlot t[HUD_LAYOUT_SLOTS];
  const float inset = hud_aspect_inset(1920, 1080);
  hud_layout_widen(t, 2, inset);
  const HudLayoutSlot* two = hud_layout_select(2);
  EXPECT_EQ(t[23].x, -87) << "x 20: by the inset";
  EXPECT_EQ(t[3].x, -64) << "x 43";
  EXPECT_EQ(t[0].x, 57) << "x 110: by half the inset";
  EXPECT_EQ(t[1].x, 107) << "x 160";
  EXPECT_EQ(t[52].x, 320) << "right of 239: stays";
  EXPECT_EQ(t[24].x, 310);
  for (uint32_t i = 0; i < HUD_LAYOUT_SLOTS; ++i) EXPECT_EQ(t[i].y, two[i].y) << i;
  // Any other count is a plain copy of its table.
  hud_layout_widen(t, 0, inset);
  EXPECT_EQ(memcmp(t, two, sizeof t), 0);
}

TEST(HudLayout, MoneyTextsByLanguage) {
  struct Case {
    uint32_t language;
    int32_t value;
    const char* want;
  } cases[] = {
      {2, -5, "$ -5"},
      {3, 1000, "1 000 $"},
      {0, 1234567, "$ 1,234,567"},
      {1, 1234567, "1 234 567 $"},
      {2, 1234567, "$ 1.234.567"},
      {0, 0, "$ 0"},
      {0, 999, "$ 999"},
      {5, 1000, "$ 1 000"},  // bit 24 set: the sign goes first
      {0, INT32_MIN, "$ -2,147,483,648"},
      {1, INT32_MAX, "2 147 483 647 $"},
  };
  for (const Case& c : cases) {
    char out[HUD_MONEY_CHARS];
    ASSERT_EQ(hud_money_text(c.language << 22, c.value, out), 0);
    EXPECT_STREQ(out, c.want) << c.language << " " << c.value;
  }
  EXPECT_EQ(hud_money_text(0, 1, nullptr), ZARN_EINVAL);
}

std::vector<uint16_t> wide(const std::string& s) {
  std::vector<uint16_t> out;
  for (char c : s) out.push_back((uint8_t)c);
  out.push_back(0);
  return out;
}

// With the test font a run of n characters is 9 (n - 1) + 8 wide at scale 1.
TEST(HudWrap, BlockLinesTableOfCases) {
  TestFontObject font;
  struct Case {
    const char* name;
    std::string text;
    float limit;
    int rc;
    std::vector<std::pair<uint32_t, uint32_t>> lines;  // start, length
  } cases[] = {
      {"a word wider than the line is split inside", "abcdefghij", 50.0f, 0, {{0, 5}, {5, 5}}},
      {"a break ends after the word, the next starts at a non-blank", "ab   cd ef", 30.0f, 0, {{0, 2}, {5, 2}, {8, 2}}},
      {"one line", "ab cd", 100.0f, 0, {{0, 5}}},
      {"M characters end the last line", std::string(60, 'a'), 1000.0f, 0, {{0, 49}}},
      {"a first character as wide as the line gives nothing", "abc", 8.0f, 0, {}},
      {"an empty text", "", 100.0f, 0, {}},
      {"a leading blank with no width", " ab", 0.0f, 0, {}},
      {"six lines are too many", "a a a a a a", 10.0f, ZARN_EOVERFLOW, {}},
      {"five lines fit", "a a a a a", 10.0f, 0, {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HudWrapLine lines[5];
    uint32_t count = 99;
    const std::vector<uint16_t> t = wide(c.text);
    ASSERT_EQ(hud_wrap_block(&font.font.glyphs, 1.0f, t.data(), c.limit, 49, lines, 5, &count), c.rc);
    if (c.rc != 0) continue;
    ASSERT_EQ(count, c.lines.size());
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(lines[i].start, c.lines[i].first) << i;
      EXPECT_EQ(lines[i].length, c.lines[i].second) << i;
    }
  }
  // A character without a glyph adds nothing.
  HudWrapLine lines[5];
  uint32_t count = 0;
  const uint16_t odd[] = {'a', 0x2000, 0x2000, 0x2000, 'b', 0};
  ASSERT_EQ(hud_wrap_block(&font.font.glyphs, 1.0f, odd, 20.0f, 49, lines, 5, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(lines[0].length, 5u);
}

TEST(HudWrap, TextBoxLineTableOfCases) {
  TestFontObject font;
  TextStyle style = font.font.style;
  style.font = &font.font;
  style.shadow[0] = 0.0f;
  const std::string long_word(200, 'x');
  struct Case {
    const char* name;
    const char* text;
    float limit;
    uint32_t size;
    const char* line;
    int rest;  // offset into the text, -1 none
  } cases[] = {
      {"empty, with width", "", 50.0f, 50, "", -1},
      {"empty, without width", "", 0.0f, 50, "", 0},
      {"blanks without width", "  ab", 0.0f, 50, "", 2},
      {"a first character too wide", "ab", 5.0f, 50, "", 0},
      {"no blank: split", long_word.c_str(), 50.0f, 50, "xxxxx", 5},
      {"a break", "ab   cd ef", 30.0f, 50, "ab", 5},
      {"fits", "ab cd", 100.0f, 50, "ab cd", -1},
      {"a full buffer drops the rest", "abcdefg", 1000.0f, 4, "abc", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    const char* rest = reinterpret_cast<const char*>(1);
    ASSERT_EQ(hud_text_wrap_line(&style, 1.0f, c.text, c.limit, out, c.size, &rest), 0);
    EXPECT_STREQ(out, c.line);
    if (c.rest < 0) EXPECT_EQ(rest, nullptr);
    else EXPECT_EQ(rest, c.text + c.rest);
  }
  // The shadow offset narrows the line either way.
  style.shadow[0] = -9.0f;
  char out[64];
  const char* rest = nullptr;
  ASSERT_EQ(hud_text_wrap_line(&style, 1.0f, "abcdefghij", 59.0f, out, sizeof out, &rest), 0);
  EXPECT_STREQ(out, "abcde");
  EXPECT_EQ(hud_text_wrap_line(&style, 1.0f, "a", 9.0f, out, 1, &rest), ZARN_EINVAL);
  EXPECT_EQ(hud_text_wrap_line(nullptr, 1.0f, "a", 9.0f, out, 8, &rest), ZARN_EINVAL);
}

}  // namespace
