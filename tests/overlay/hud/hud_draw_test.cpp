// The HUD's draw frame: the two layout tables and their widening, the money text, the
// shared line wrapping, and a frame over a real draw context with the save and restore of
// render state, view and matrix, the panels' order and the draw slot's failure latch.
#include "overlay/hud/hud_draw.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/frame_vertices.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "host/platform/thread.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_layout.h"
#include "overlay/hud/hud_text_widgets.h"
#include "overlay/hud/hud_text_wrap.h"
#include "game/loop/event_mode.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/world_types.h"
#include "tests/support/hud_frame_rig.h"
#include "tests/support/text_rig.h"
#include "ui/core/ui_layout.h"

namespace {

// Just a count of 1 selects the first table; 0, 2 and 3 all give the second. The rows take cells
// from both tables, including slots such as 29, 60 and 79 whose values differ between them.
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
  // Fields are compared one by one so that a failure names the field and padding plays no part.
  // The colours go through memcmp, which demands identical bits.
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
  // Relative to 4:3, 1920 x 1080 is 1.3333 times as wide. The extra 0.3333 of half the 640-unit
  // layout width, 320, gives 106.67 units to add on each side.
  const float wide = hud_aspect_inset(1920, 1080);
  EXPECT_NEAR(wide, 106.6667f, 1e-3f);
  // The exact comparison pins the order of the rounded steps as well: divide, subtract 1, then
  // multiply by 320. Merging steps could change the last bit.
  EXPECT_EQ(wide, x87_expr_mul(x87_expr_sub(x87_expr_div(1.0f, 0.75f), 1.0f), 320.0f));
  EXPECT_EQ(hud_aspect_inset(1024, 768), 0.0f);
  EXPECT_EQ(hud_aspect_inset(640, 480), 0.0f);
  // A zero width or height gives no inset instead of a division by zero.
  EXPECT_EQ(hud_aspect_inset(0, 1080), 0.0f);
  EXPECT_EQ(hud_aspect_inset(1920, 0), 0.0f);
  EXPECT_LT(hud_aspect_inset(480, 640), 0.0f) << "narrower than 4:3";
}

TEST(HudLayout, OneViewWideningMovesTheEdgesOutwards) {
  // The array can stay uninitialised because widening fills it from the table for the given view
  // count and then moves the positions.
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
  // Slot 23 starts at x -20, and -20 - 106.67 = -126.67 rounds to -127. Slot 17 starts at 660 and
  // goes to 767. Vertical moves are 40 units, as for slot 49 from 116 to 76, and a slot that keeps
  // its x, such as 26, keeps its y too.
  for (const Want& w : wants) {
    SCOPED_TRACE(w.slot);
    EXPECT_EQ(t[w.slot].x, w.x);
    EXPECT_EQ(t[w.slot].y, w.y);
  }
  // Slot 52 starts at x 20 in this table: 20 - 106.67 = -86.67, rounded to -87. Its size is not
  // stretched along with the move.
  EXPECT_EQ(t[52].x, -87);
  EXPECT_EQ(t[52].y, 210);
  EXPECT_EQ(t[52].h, 220);
  EXPECT_EQ(t[52].w, 80);
  // Everything but the positions is the table's.
  EXPECT_EQ(t[17].sx, 1.3f);
  EXPECT_EQ(t[17].layer, 20);
  // Rounding half away from zero, and saturation.
  hud_layout_widen(t, 1, 0.5f);
  // -20 - 0.5 = -20.5 becomes -21, and 660.5 becomes 661. The array held -127 here before the
  // call, so this also shows that widening restarts from the table and does not add to an earlier
  // result.
  EXPECT_EQ(t[23].x, -21);
  EXPECT_EQ(t[17].x, 661);
  hud_layout_widen(t, 1, 1.0e6f);
  // A move of a million units does not fit the 16-bit fields. The value stops at the end of the
  // range, where wrapping would throw the slot back across the screen.
  EXPECT_EQ(t[23].x, INT16_MIN);
  EXPECT_EQ(t[17].x, INT16_MAX);
}

TEST(HudLayout, TwoViewWideningMovesTheLeftHalf) {
  HudLayoutSlot t[HUD_LAYOUT_SLOTS];
  const float inset = hud_aspect_inset(1920, 1080);
  hud_layout_widen(t, 2, inset);
  const HudLayoutSlot* two = hud_layout_select(2);
  // The shift depends on the slot's own x: 20 - 106.67 rounds to -87, but 110 - 53.33 rounds to 57
  // because slots further in move by half. Slots in the right half stay put, and no y changes.
  EXPECT_EQ(t[23].x, -87) << "x 20: by the inset";
  EXPECT_EQ(t[3].x, -64) << "x 43";
  EXPECT_EQ(t[0].x, 57) << "x 110: by half the inset";
  EXPECT_EQ(t[1].x, 107) << "x 160";
  EXPECT_EQ(t[52].x, 320) << "right of 239: stays";
  EXPECT_EQ(t[24].x, 310);
  for (uint32_t i = 0; i < HUD_LAYOUT_SLOTS; ++i) EXPECT_EQ(t[i].y, two[i].y) << i;
  // Any other count is a plain copy of its table.
  hud_layout_widen(t, 0, inset);
  // The whole array matches the two-view table, so the inset is ignored for a count of 0 even
  // though it is not zero.
  EXPECT_EQ(memcmp(t, two, sizeof t), 0);
}

// The language sits in the options word from bit 22 up, hence the shift by 22. Languages 1 and 3
// put the currency sign last, 0 and 2 put it first. Value 5 is binary 101, so it sets bits 22 and
// 24: it groups with blanks as 1 does, but the sign moves to the front.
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
    // The longest text here is the one for INT32_MIN: 16 characters and a terminator. That value
    // has no positive counterpart in 32 bits, so it can't be formatted by simply negating it.
    char out[HUD_MONEY_CHARS];
    ASSERT_EQ(hud_money_text(c.language << 22, c.value, out), 0);
    EXPECT_STREQ(out, c.want) << c.language << " " << c.value;
  }
  EXPECT_EQ(hud_money_text(0, 1, nullptr), ZARN_EINVAL);
}

std::vector<uint16_t> wide(const std::string& s) {
  std::vector<uint16_t> out;
  // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into 0xFF80 and above
  // where char is signed.
  for (char c : s) out.push_back((uint8_t)c);
  out.push_back(0);
  return out;
}

// With the test font a run of n characters is 9 (n - 1) + 8 wide at scale 1.
TEST(HudWrap, BlockLinesTableOfCases) {
  // A run has to stay strictly below the limit. Five characters are 9 x 4 + 8 = 44 wide, so they
  // fit a limit of 50, but a limit of 44 cuts after four (35 wide). A line that cannot take its
  // first character ends the block with success and no lines.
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
      {"a run reaching the limit exactly is cut", "abcdefghij", 44.0f, 0, {{0, 4}, {4, 4}, {8, 2}}},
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
    // The count starts at 99 so that the rows expecting no lines prove that the call wrote 0.
    uint32_t count = 99;
    const std::vector<uint16_t> t = wide(c.text);
    // The 49 caps the characters of the block and the 5 is the room in lines. In the row of 60
    // letters the first cap ends the text and the last 11 letters are dropped without an error.
    ASSERT_EQ(hud_wrap_block(&font.font.glyphs, 1.0f, t.data(), c.limit, 49, lines, 5, &count), c.rc);
    // After an overflow neither the count nor the lines are checked, so callers should not count
    // on them.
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
  // The three codes without a glyph add no width: a and b together are 17 wide, below 20. They
  // still count as characters, so the line's length is 5, not 2.
  const uint16_t odd[] = {'a', 0x2000, 0x2000, 0x2000, 'b', 0};
  ASSERT_EQ(hud_wrap_block(&font.font.glyphs, 1.0f, odd, 20.0f, 49, lines, 5, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(lines[0].length, 5u);
}

TEST(HudWrap, TextBoxLineTableOfCases) {
  TestFontObject font;
  TextStyle style = font.font.style;
  style.font = &font.font;
  // A zero shadow keeps the limits in the table exact, since the offset is taken off the line
  // width.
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
  // A null rest means that the text is finished. A rest equal to the start of the text means that
  // nothing was consumed, so a caller looping on it must stop there or it would never end. A
  // buffer of 4 holds three characters and the terminator, and what doesn't fit is lost.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    // The start value is neither null nor inside the text, so both kinds of row can tell that the
    // call set it.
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
  // The limit 59 less the shadow's 9 leaves 50, enough for five characters (44). Without the
  // reduction a sixth (53) would fit, and adding the negative offset the wrong way would widen the
  // line.
  ASSERT_EQ(hud_text_wrap_line(&style, 1.0f, "abcdefghij", 59.0f, out, sizeof out, &rest), 0);
  EXPECT_STREQ(out, "abcde");
  // A buffer of one byte has room for the terminator alone and is refused.
  EXPECT_EQ(hud_text_wrap_line(&style, 1.0f, "a", 9.0f, out, 1, &rest), ZARN_EINVAL);
  EXPECT_EQ(hud_text_wrap_line(nullptr, 1.0f, "a", 9.0f, out, 8, &rest), ZARN_EINVAL);
}



// The depths a frame must leave as it found them.
struct Depths {
  // These are positions in the context's stacks, compared as addresses. They show that pushes and
  // pops balance but not that the contents survived, so a test that cares about contents keeps its
  // own copy.
  const RenderStateRecord* state;
  const ViewRecord* view;
  uint64_t top;
  const float (*matrix)[16];
};
Depths depths(HudFrameRig& r) {
  DrawContext* d = r.text.d();
  return Depths{d->state, d->view, d->renderer->matrices->top, d->matrix};
}
void expect_same(const Depths& a, const Depths& b) {
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.view, b.view);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.matrix, b.matrix);
}

TEST(HudDrawFrame, PanelsDrawAndTheSaveIsUndone) {
  HudFrameRig rig;
  const Depths before = depths(rig);
  // A copy of the record itself, because the depths compare only where the state pointer stands.
  const RenderStateRecord saved = *rig.text.d()->state;
  ASSERT_EQ(rig.frame(), 0) << "nothing to draw";
  expect_same(before, depths(rig));
  EXPECT_EQ(rig.entries(), 0u);
  rig.text_a("HELLO THERE");
  ASSERT_EQ(rig.frame(), 0);
  const size_t a = rig.entries();
  EXPECT_GT(a, 0u);
  rig.text_b("SECOND");
  rig.radio();
  rig.skip();
  ASSERT_EQ(rig.frame(), 0);
  // Entries add up over the frames of one rig. This total holds the first frame's a, the same
  // again for line A in this frame, and more for line B, the radio box and the skip prompt.
  EXPECT_GT(rig.entries(), 2 * a);
  expect_same(before, depths(rig));
  EXPECT_EQ(memcmp(rig.text.d()->state, &saved, sizeof saved), 0) << "the caller's render state is untouched";
  EXPECT_FALSE(draw_context_failed(rig.text.d()));
  // The fonts are back at their base scale.
  EXPECT_EQ(rig.fe.font.style.scale[0], rig.fe.font.style.reserved[0]);
  EXPECT_EQ(rig.hudf.font.style.scale[1], rig.hudf.font.style.reserved[1]);
}

// Entries of one frame over a fresh rig set up by the given steps.
template <typename F>
size_t one_frame(F setup) {
  // A new rig for each call, since entries add up within a rig and the returned count must be that
  // of a single frame.
  HudFrameRig rig;
  setup(rig);
  EXPECT_EQ(rig.frame(), 0);
  return rig.entries();
}

TEST(HudDrawFrame, HideDepthKeepsTextLinesAndSkipPromptButNotTheRadioBox) {
  auto lines = [](HudFrameRig& r) {
    r.text_a("LINE A");
    r.text_b("LINE B");
    r.skip();
  };
  const size_t plain = one_frame(lines);
  const size_t radio = one_frame([&](HudFrameRig& r) {
    lines(r);
    r.radio();
  });
  const size_t hidden = one_frame([&](HudFrameRig& r) {
    lines(r);
    r.radio();
    r.hud.hide_depth = 1;
  });
  const size_t no_skip = one_frame([&](HudFrameRig& r) {
    lines(r);
    // A negative pulse switches the skip prompt off while the rest of the set-up stays the same.
    r.hud.skip_pulse = -1.0f;
  });
  const size_t only_a = one_frame([&](HudFrameRig& r) { r.text_a("LINE A"); });
  EXPECT_GT(radio, plain);
  EXPECT_EQ(hidden, plain) << "the radio box is hidden, the rest is drawn";
  EXPECT_LT(no_skip, plain);
  EXPECT_LT(only_a, no_skip);
  EXPECT_GT(only_a, 0u);
  // Line A has its backing box, line B none.
  const size_t only_b = one_frame([&](HudFrameRig& r) { r.text_b("LINE A"); });
  // Both frames draw the same string, so their glyph entries cancel out and the one entry left
  // over is the box behind line A.
  EXPECT_EQ(only_a, only_b + 1);
}

TEST(HudDrawFrame, FailuresEndTheFrameAndStillRestore) {
  HudFrameRig rig;
  const Depths before = depths(rig);
  rig.text_a("A");
  // The line is switched on but its text is marked invalid, which makes the frame fail partway,
  // after its saves. The comparison below then shows that the error path undoes them.
  rig.hud.text_a_valid = 0;
  EXPECT_EQ(rig.frame(), ZARN_ENODATA);
  expect_same(before, depths(rig));
  rig.hud.text_a_valid = 1;
  rig.text_b("B");
  rig.hud.text_b_valid = 0;
  EXPECT_EQ(rig.frame(), ZARN_ENODATA);
  expect_same(before, depths(rig));
  rig.hud.text_b_valid = 1;
  // Six lines: nothing of the block is queued.
  rig.hud.flags &= ~HUD_FLAG_TEXT_B;
  rig.text_a("A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A A");
  HudLayoutSlot narrow[HUD_LAYOUT_SLOTS];
  // The selected table is shared and read-only, so the test narrows a copy.
  memcpy(narrow, hud_layout_select(1), sizeof narrow);
  narrow[29].w = 12;
  const HudLayoutRef layout = {narrow, 1};
  const size_t n = rig.entries();
  EXPECT_EQ(hud_draw_text_block(&rig.hud, rig.text.d(), &rig.text.list, &rig.fe_entry, &layout, 62, rig.hud.text_a,
                                0, nullptr),
            ZARN_EOVERFLOW);
  // The block is wrapped completely before its first glyph is queued, so too many lines leave the
  // entry count as it was and no half-drawn text behind.
  EXPECT_EQ(rig.entries(), n);
  // A missing view set: 120, restored.
  rig.g->view_set = nullptr;
  EXPECT_EQ(rig.frame(), ZARN_ENODATA);
  expect_same(before, depths(rig));
  rig.g->view_set = rig.dummy;
  // No replay manager: 120 unless the HUD is hidden.
  rig.g->replay_manager = nullptr;
  rig.hud.flags = 0;
  EXPECT_EQ(rig.frame(), ZARN_ENODATA);
  // The same missing manager is no error once the HUD is hidden, so the hidden flag is honoured
  // before the manager is needed.
  rig.hud.hidden = 1;
  EXPECT_EQ(rig.frame(), 0);
  // A full state stack or a foreign matrix is refused before anything moves.
  rig.hud.hidden = 0;
  rig.g->replay_manager = &rig.replay_state;
  DrawContext* d = rig.text.d();
  RenderStateRecord* s = d->state;
  // Pointing at the last entry of the state stack leaves no room for the frame's own save. After
  // the pointer is put back the next frame succeeds, so the refusal left nothing half done.
  d->state = &d->renderer->states[RENDER_STATE_DEPTH - 1];
  EXPECT_EQ(rig.frame(), ZARN_EINVAL);
  d->state = s;
  EXPECT_EQ(rig.frame(), 0);
  expect_same(before, depths(rig));
}

TEST(HudDrawFrame, TextBackingGrowsTheBoundsOneLayerBelowLineA) {
  HudFrameRig rig;
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  const HudTextBounds b = {100.0f, 200.0f, 50.0f, 20.0f};
  // The bounds are x, y, width and height, and the box grows by 5 on every side: 100 - 5 = 95 on
  // the left and 100 + 50 + 5 = 155 on the right, 195 at the top and 225 at the bottom.
  ASSERT_EQ(hud_draw_text_backing(&rig.hud, rig.text.d(), &rig.text.list, &layout, &b), 0);
  // The layer is kept in the state's control word from bit 26 up.
  EXPECT_EQ(rig.text.d()->state->control >> 26, 26u) << "slot 62's layer 27 minus 1";
  EXPECT_EQ(rig.text.d()->state->textures[0], -1);
  const FrameVertex* v = static_cast<const FrameVertex*>(rig.text.d()->frame_vertices);
  EXPECT_EQ(v[0].x, 95.0f);
  EXPECT_EQ(v[0].y, 195.0f);
  EXPECT_EQ(v[3].x, 155.0f);
  EXPECT_EQ(v[3].y, 225.0f);
  // 0.700706 x 128 = 89.69, cut to 89 and doubled to 178 in the top byte. The product is formed
  // before the shift, and the three colour bytes stay 0.
  EXPECT_EQ(v[0].colour, 2u * 89u << 24) << "alpha trunc(0.700706 x 128), black";
}

TEST(HudDrawFrame, ReplayPlaybackDrawsOnlyThePanels) {
  HudFrameRig rig;
  rig.text_a("REPLAY");
  for (uint32_t state : {1u, 9u, 0u, 10u}) {
    // The rig's replay manager points at this number, so writing it switches the state between
    // frames. Just the return code is checked here, not what is drawn.
    rig.replay_state = state;
    EXPECT_EQ(rig.frame(), 0) << state;
  }
}

TEST(HudDrawFrame, TheDrawSlotLatchesTheHudsOwnFailure) {
  HudFrameRig rig;
  rig.text_a("A");
  rig.hud.text_a_valid = 0;
  const ScreenHandlerTable* t = hud_element_handlers();
  testing::internal::CaptureStderr();
  // The draw slot's result is not used here, so the failure shows through the message and
  // draw_error. Two calls inside one capture prove that the second stays silent.
  t->draw(&rig.hud.screen, rig.text.d(), &rig.text.list);
  t->draw(&rig.hud.screen, rig.text.d(), &rig.text.list);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "HUD_DRAW_FAILURE error=120 step=text_a\n") << "printed once";
  EXPECT_EQ(rig.hud.draw_error, ZARN_ENODATA);
  EXPECT_FALSE(draw_context_failed(rig.text.d())) << "the rest of the picture draws on";
  rig.hud.text_a_valid = 1;
  // Repairing the text is not enough: the stored error keeps the slot from drawing, so the entry
  // count stays 0.
  t->draw(&rig.hud.screen, rig.text.d(), &rig.text.list);
  EXPECT_EQ(rig.entries(), 0u) << "nothing more until the next set-up";
}

TEST(HudDrawFrame, SkipPromptAlphaFollowsThePulse) {
  struct Case {
    float pulse;
    float alpha;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {0.75f, 0.5f}, {1.0f, 0.0f}};
  for (const Case& c : cases) {
    HudFrameRig rig;
    rig.skip();
    rig.hud.skip_pulse = c.pulse;
    ASSERT_EQ(hud_draw_skip_prompt(&rig.hud, rig.text.d(), &rig.text.list), 0);
    EXPECT_EQ(rig.fe.font.style.colour[0], c.alpha) << c.pulse;
    EXPECT_EQ(rig.fe.font.style.shadow[0], 2.0f);
  }
}

TEST(HudDrawFrame, CountdownPicksTheSecondAndFadesIn) {
  HudFrameRig rig;
  UiImageRecord digits[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    digits[i].texture = -1;
    // The three digit images lie in a row from index 27. A null entry would draw nothing, so the
    // entry count below depends on them.
    rig.hud.images[27 + i] = &digits[i];
  }
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  // Zero ticks is a valid state that draws nothing, unlike 16 seconds, which is refused at the end
  // of the test.
  EXPECT_EQ(hud_draw_countdown(&rig.hud, 0, rig.text.d(), &rig.text.list, &layout), 0);
  EXPECT_EQ(rig.entries(), 0u);
  ASSERT_EQ(hud_draw_countdown(&rig.hud, 61, rig.text.d(), &rig.text.list, &layout), 0);
  EXPECT_EQ(rig.entries(), 1u);
  // Two seconds: slot 10 (320, 120; 52 x 50), alpha 1/60 / 0.1, scale 0.6 x 1/60 + 0.4.
  const FrameVertex* v = static_cast<const FrameVertex*>(rig.text.d()->frame_vertices);
  EXPECT_EQ(v[0].colour >> 24, 2u * 21u) << "trunc(0.1667 x 128) on the 0..128 scale";
  // The digit is centred on x 320 but hangs from y 120: 52 x 0.41 = 21.32 wide, so the left edge
  // is at 309.34, while the top does not move as the digit grows.
  EXPECT_NEAR(v[0].x, 320.0f - 52.0f * 0.41f * 0.5f, 1e-3f);
  EXPECT_NEAR(v[0].y, 120.0f, 1e-4f);
  EXPECT_NEAR(v[3].x - v[0].x, 52.0f * 0.41f, 1e-3f);
  EXPECT_NEAR(v[3].y - v[0].y, 50.0f * 0.41f, 1e-3f);
  EXPECT_EQ(v[1].x, v[3].x) << "corners TL, TR, BL, BR";
  EXPECT_EQ(v[2].y, v[3].y);
  EXPECT_EQ(hud_draw_countdown(&rig.hud, 16 * 60, rig.text.d(), &rig.text.list, &layout), ZARN_ERANGE);
}


TEST(HudTextWidgets, SpeedInBothUnits) {
  // The factor 0.036 turns the velocity's length into km/h, so dividing by it gives a velocity
  // that should read 99.6. Bit 0x80000 of the options word selects km/h and its absence miles.
  const float v[4] = {x87_expr_div(99.6f, 0.036f), 0.0f, 0.0f, 0.0f};
  const float km = hud_speed_value(v, 0x80000u);
  EXPECT_NEAR(km, 99.6f, 1e-3f);
  // Adding 0.5 before the cut rounds to the nearest whole number: 100.1 becomes 100.
  EXPECT_EQ((int32_t)x87_expr_add(km, 0.5f), 100);
  const float miles = hud_speed_value(v, 0);
  EXPECT_EQ((int32_t)x87_expr_add(miles, 0.5f), 62) << "61.85 + 0.5, truncated";
  // All four components count.
  const float w[4] = {3.0f, 4.0f, 12.0f, 84.0f};
  EXPECT_EQ(hud_speed_value(w, 0x80000u), x87_expr_mul(85.0f, 0.036f));
  HudFrameRig rig;
  std::unique_ptr<Rider> rider(new Rider());
  memcpy(rider->ground.velocity.v, v, sizeof v);
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  rig.options.words[0] = 0x80000u;
  ASSERT_EQ(hud_speed_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout, 0, rider.get()), 0);
  EXPECT_EQ(rig.entries(), 7u) << "one entry a glyph: KM/H and 100";
  EXPECT_EQ(rig.hudf.font.style.scale[0], rig.hudf.font.style.reserved[0]);
  rig.hud.hud_font = nullptr;
  EXPECT_EQ(hud_speed_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout, 0, rider.get()), ZARN_ENODATA);
}

TEST(HudTextWidgets, TextBoxLimits) {
  HudFrameRig rig;
  HudLayoutSlot narrow[HUD_LAYOUT_SLOTS];
  memcpy(narrow, hud_layout_select(1), sizeof narrow);
  narrow[29].w = 30;
  // With both scales at 1 the test font's widths apply directly, so the widths set below can be
  // compared with 8 for one character and 17 for two.
  narrow[29].sx = narrow[29].sy = 1.0f;
  const HudLayoutRef layout = {narrow, 1};
  DrawContext* d = rig.text.d();
  const std::string long_word(200, 'x');
  // At 30 units a line takes at most three letters (26 wide), so five lines hold no more than 15
  // of the 200.
  EXPECT_EQ(hud_hint_text_draw(&rig.hud, d, &rig.text.list, &layout, 0, long_word.c_str()), ZARN_EOVERFLOW);
  // The first letter is already 8 wide, so no line could ever take anything. This is reported as
  // its own error, distinct from too many lines.
  narrow[29].w = 5;
  EXPECT_EQ(hud_hint_text_draw(&rig.hud, d, &rig.text.list, &layout, 0, "ab"), ZARN_ENOTSUP) << "too wide at once";
  narrow[29].w = -1;
  EXPECT_EQ(hud_hint_text_draw(&rig.hud, d, &rig.text.list, &layout, 0, ""), ZARN_ENOTSUP);
  EXPECT_EQ(hud_hint_text_draw(&rig.hud, d, &rig.text.list, &layout, 0, "  a"), ZARN_ENOTSUP);
  EXPECT_EQ(rig.entries(), 0u);
  narrow[29].w = 100;
  // Ten characters are 89 wide and fit 100, so the text breaks into lines of 7, 10 and 8
  // characters, 25 in all. Blanks inside a line are entries too, but the blanks at the two breaks
  // are not.
  ASSERT_EQ(hud_hint_text_draw(&rig.hud, d, &rig.text.list, &layout, 1, "one two three four five six"), 0);
  EXPECT_EQ(rig.entries(), 25u) << "one entry a glyph: \"one two\", \"three four\", \"five six\"";
  EXPECT_EQ(rig.fe.font.style.scale[0], rig.fe.font.style.reserved[0]);
  EXPECT_EQ(hud_text_box_draw(&rig.hud, d, &rig.text.list, &layout, 0, "a", &rig.fe_entry, 80), ZARN_EINVAL);
  // Five lines fit, a sixth does not.
  narrow[29].w = 10;
  // Entries from the earlier draw remain, so the next checks count from here.
  const size_t before = rig.entries();
  ASSERT_EQ(hud_hint_text_draw(&rig.hud, d, &rig.text.list, &layout, 0, "a a a a a"), 0);
  EXPECT_EQ(rig.entries(), before + 5);
  EXPECT_EQ(hud_hint_text_draw(&rig.hud, d, &rig.text.list, &layout, 0, "a a a a a a"), ZARN_EOVERFLOW);
  EXPECT_EQ(rig.entries(), before + 5) << "nothing of it is drawn";
}

TEST(HudTextWidgets, ClockGroupsAndWidths) {
  HudFrameRig rig;
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  rig.hud.time_separator = ":";
  rig.hud.time[0] = 1;
  rig.hud.time[1] = 11;
  rig.hud.time[2] = 5;
  rig.hud.time[3] = 42;
  ASSERT_EQ(hud_clock_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout), 0);
  EXPECT_EQ(rig.entries(), 8u) << "one entry a glyph: 01:11:05";
  // This flag adds the hundredths group. Its three extra glyphs make 11, on top of the 8 from the
  // first draw.
  rig.hud.flags |= 0x8u;
  ASSERT_EQ(hud_clock_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout), 0);
  EXPECT_EQ(rig.entries(), 8u + 11u) << "01:11:05.42";
  // 1000 needs four digits, more than a group has room for, and is refused instead of being cut.
  rig.hud.time[2] = 1000;
  EXPECT_EQ(hud_clock_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout), ZARN_EOVERFLOW);
  rig.hud.time_separator = nullptr;
  // The seconds are still 1000 here, so getting this error and not the overflow shows that the
  // separator is checked first.
  EXPECT_EQ(hud_clock_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout), ZARN_EINVAL);
}


TEST(HudDrawPanels, MissionSuccessGoMailAndAMirroredIcon) {
  HudFrameRig rig;
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  DrawContext* d = rig.text.d();
  rig.hud.kind_fade = 0.3f;
  // A reward of 0 leaves out the money line, so the 15 entries are the heading alone, its blank
  // included.
  rig.hud.kind_value = 0;
  ASSERT_EQ(hud_draw_mission_success(&rig.hud, d, &rig.text.list, &layout), 0);
  EXPECT_EQ(rig.entries(), 15u) << "MISSION SUCCESS, no reward";
  rig.hud.kind_value = 1234567;
  ASSERT_EQ(hud_draw_mission_success(&rig.hud, d, &rig.text.list, &layout), 0);
  EXPECT_EQ(rig.entries(), 15u + 15u + 11u) << "and \"$ 1,234,567\"";
  EXPECT_EQ(rig.hudf.font.style.scale[0], rig.hudf.font.style.reserved[0]);
  // The go image grows from 0.4 and fades after 0.6.
  UiImageRecord images[3] = {};
  for (UiImageRecord& im : images) im.texture = -1;
  rig.hud.images[26] = &images[0];
  rig.hud.images[4] = &images[1];
  rig.hud.images[41] = &images[2];
  const FrameVertex* v = static_cast<const FrameVertex*>(d->frame_vertices);
  // Vertices pile up in one array over the draws. Taking the count before a draw gives the index
  // of its first vertex, and first + 3 is the opposite corner of that quad.
  uint32_t first = d->frame_vertex_count;
  rig.hud.kind_fade = 0.9f;
  ASSERT_EQ(hud_draw_go(&rig.hud, d, &rig.text.list, &layout), 0);
  // The scale at 0.9 is 0.4 + 0.6 x 0.9 = 0.94 of the 164-unit image width.
  EXPECT_NEAR(v[first + 3].x - v[first].x, 164.0f * 0.94f, 1e-3f);
  EXPECT_EQ(v[first].colour >> 24, 2u * 64u) << "alpha 1 - (0.9 - 0.6) / 0.6";
  // The mail icon blinks between its two colours.
  first = d->frame_vertex_count;
  rig.hud.mail_blink = 0.7f;
  ASSERT_EQ(hud_draw_mail_notice(&rig.hud, d, &rig.text.list, &layout), 0);
  // The colour is copied before the second draw; the two blink values lie in different halves of
  // the blink and must not give the same colour.
  const uint32_t b = v[first].colour;
  first = d->frame_vertex_count;
  rig.hud.mail_blink = 0.2f;
  ASSERT_EQ(hud_draw_mail_notice(&rig.hud, d, &rig.text.list, &layout), 0);
  EXPECT_NE(v[first].colour, b);
  // Slot 79 (583, 24 wide, centred) mirrored: 640 - 583 - 12.
  first = d->frame_vertex_count;
  ASSERT_EQ(hud_draw_slot_icon(&rig.hud, 1, 79, 41, d, &rig.text.list, &layout), 0);
  EXPECT_EQ(v[first].x, 45.0f);
  first = d->frame_vertex_count;
  ASSERT_EQ(hud_draw_slot_icon(&rig.hud, 0, 79, 41, d, &rig.text.list, &layout), 0);
  EXPECT_EQ(v[first].x, 571.0f);
  rig.hud.images[41] = nullptr;
  first = d->frame_vertex_count;
  EXPECT_EQ(hud_draw_slot_icon(&rig.hud, 0, 79, 41, d, &rig.text.list, &layout), 0);
  EXPECT_EQ(d->frame_vertex_count, first) << "a missing image draws nothing";
}


// The glyph quads' frame vertices of one clock or speed draw, over a fresh rig.
std::vector<FrameVertex> glyph_vertices(HudFrameRig& rig) {
  const FrameVertex* v = static_cast<const FrameVertex*>(rig.text.d()->frame_vertices);
  // Copied out because the rig, and with it the context that holds the vertices, is gone once the
  // calling lambda returns.
  return std::vector<FrameVertex>(v, v + rig.text.d()->frame_vertex_count);
}

TEST(HudTextWidgets, NarrowOnesShiftTheClockAndTheNumberScaleFollowsItsDigits) {
  auto clock = [](int32_t minutes) {
    HudFrameRig rig;
    const HudLayoutRef layout = {hud_layout_select(1), 1};
    rig.hud.time_separator = ":";
    rig.hud.digit_kerning = 3.0f;
    rig.hud.time[1] = minutes;
    EXPECT_EQ(hud_clock_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout), 0);
    return glyph_vertices(rig);
  };
  const std::vector<FrameVertex> zeros = clock(0), ones = clock(11);
  ASSERT_EQ(zeros.size(), ones.size());
  ASSERT_EQ(zeros.size() % 8, 0u);
  // The number of vertices per glyph is worked out, not assumed, so the loop can map a vertex back
  // to its glyph whatever a glyph takes.
  const size_t per = zeros.size() / 8;  // 00:00:00, eight glyphs
  for (size_t i = 0; i < zeros.size(); ++i) {
    const size_t glyph = i / per;
    // Glyphs 3 and 4 are the minutes digits of 00:11:00. The correction shifts just that group, so
    // the colons and the seconds stay where they are and the clock does not jitter.
    const float shift = glyph == 3 || glyph == 4 ? 6.0f : 0.0f;  // two narrow ones x 3 x slot scale 1
    EXPECT_EQ(ones[i].x, zeros[i].x + shift) << glyph;
    EXPECT_EQ(ones[i].y, zeros[i].y) << glyph;
  }
  auto speed = [](float kmh) {
    HudFrameRig rig;
    const HudLayoutRef layout = {hud_layout_select(1), 1};
    rig.options.words[0] = 0x80000u;
    std::unique_ptr<Rider> rider(new Rider());
    // One component carries the whole speed, so the vector's length equals it.
    rider->ground.velocity.v[1] = x87_expr_div(kmh, 0.036f);
    EXPECT_EQ(hud_speed_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout, 0, rider.get()), 0);
    return glyph_vertices(rig);
  };
  // Glyph 4 is the number's first; its height is 10 x the slot's sy (1) x the factor.
  for (auto [kmh, glyphs, factor] : {std::tuple{99.6f, 7u, 1.121412f}, std::tuple{42.0f, 6u, 1.362368f}}) {
    // KM/H takes glyphs 0 to 3 and the number follows. 99.6 rounds to 100, three digits and 7
    // glyphs, while 42 has two digits, 6 glyphs and a larger factor.
    const std::vector<FrameVertex> v = speed(kmh);
    ASSERT_EQ(v.size() % glyphs, 0u);
    const size_t per = v.size() / glyphs;
    float top = 1e9f, bottom = -1e9f;
    // The height is taken over all vertices of this one glyph, so it does not depend on their
    // order.
    for (size_t i = 4 * per; i < 5 * per; ++i) {
      top = v[i].y < top ? v[i].y : top;
      bottom = v[i].y > bottom ? v[i].y : bottom;
    }
    EXPECT_NEAR(bottom - top, 10.0f * factor, 1e-3f) << kmh;
  }
}


TEST(HudTextWidgets, PulseScaleIndexesItsSineTableAndSettlesAtOne) {
  float sine[512];
  // A ramp stands in for the sine so that a value reveals which entry was read.
  for (uint32_t i = 0; i < 512; ++i) sine[i] = (float)i / 512.0f;
  struct Case {
    float a;
    uint32_t index;
  };
  // a x 3216.991 / pi is a x 1024 to within rounding; the index wraps at 512.
  for (const Case& c : {Case{0.0f, 0}, Case{0.1f, 102}, Case{0.25f, 256}, Case{0.75f, 768 & 511}}) {
    // The swing fades with the square of a. For 0.25 it is 0.2 x 0.9375 = 0.1875, and entry 256
    // holds 0.5, so the scale is 1.09375. For 0.75 index 768 wraps to the same entry, but the
    // swing is down to 0.0875.
    const float swing = x87_expr_mul(0.2f, x87_expr_sub(1.0f, x87_expr_mul(c.a, c.a)));
    EXPECT_EQ(hud_pulse_scale(sine, c.a, 0.2f), x87_expr_mul_add(swing, sine[c.index], 1.0f)) << c.a;
  }
  // At a = 1 the swing is 0, so the result is exactly 1 whatever the table holds.
  EXPECT_EQ(hud_pulse_scale(sine, 1.0f, 0.2f), 1.0f);
}

// The item count over a real streaming record and the profile's collected entries.
struct ItemCountRig {
  HudFrameRig rig;
  CourseStreamingRecord streaming = {};
  std::unique_ptr<Rider> rider{new Rider()};
  UiImageRecord icon = {-1, 1, 1, 0, 0, 1, 1, 0};
  uint8_t course = 0;
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  // The rig keeps pointers into this object (streaming, course, icon), and streaming points at its
  // own groups. The object must therefore stay where it was built; a copy would still refer to the
  // first one.
  ItemCountRig() {
    streaming.sections.groups = &streaming.groups;
    for (int32_t& g : streaming.groups.group) g = -1;
    memset(streaming.sections.state, COURSE_SET_ACTIVE, sizeof streaming.sections.state);
    rig.g->streaming = &streaming;
    rig.g->course = &course;
    rig.hud.images[5] = &icon;
    streaming.groups.row = 4;
    rig.module->course_id = 9;  // the module's own course id is not the streaming's row
    // Were this id used as the row, totals[9] and collected[9] would be read in place of the
    // entries filled in for row 4.
    rig.module->item_totals.set = 1;
    rig.module->item_totals.totals[4] = 17;
    rig.module->sine[0] = 0.0f;
    ProfileState* p = rig.profile.get();
    // The count is reached in steps: selection 1 gives player_order[1] = 3, player 3 has kind 1
    // and character 2, and so careers[1][2].collected[4] supplies the 12. Changing one link sends
    // the lookup to another entry.
    p->player_order[1] = 3;
    p->players[3].port = 0;
    p->players[3].flags = 1;  // kind 1
    p->players[3].character = 2;
    p->careers[1][2].collected[4].count = 12;
    rider->select.selection = 1;
  }
  int draw(float x = 10.0f) {
    return hud_item_count_draw(&rig.hud, rig.text.d(), &rig.text.list, &layout, 0, rider.get(), x);
  }
};

TEST(HudTextWidgets, ItemCountTableOfCases) {
  struct Case {
    const char* name;
    void (*arrange)(ItemCountRig&);
    int rc;
    // The number also shows how far the draw got. Rows with 0 stop before the icon is queued,
    // while failures with 1 come after it, so an error does not mean that nothing was drawn.
    size_t entries;  // the icon and one per character
  };
  static const Case kCases[] = {
      {"found 12 of 17", [](ItemCountRig&) {}, 0, 1 + 5},
      {"streaming busy", [](ItemCountRig& r) { r.streaming.sections.walking = 1; }, 0, 0},
      {"sets not loaded", [](ItemCountRig& r) { memset(r.streaming.sections.state, 0, COURSE_DATA_SETS); }, 0, 0},
      {"course not loaded", [](ItemCountRig& r) { r.rig.g->course = nullptr; }, 0, 0},
      {"row 23", [](ItemCountRig& r) { r.streaming.groups.row = 23; }, ZARN_ERANGE, 0},
      {"negative row", [](ItemCountRig& r) { r.streaming.groups.row = -1; }, ZARN_ERANGE, 0},
      {"no streaming record", [](ItemCountRig& r) { r.rig.g->streaming = nullptr; }, ZARN_EINVAL, 0},
      {"no totals", [](ItemCountRig& r) { r.rig.module->item_totals.set = 0; }, ZARN_ENODATA, 1},
      {"no hud font", [](ItemCountRig& r) { r.rig.hud.hud_font = nullptr; }, ZARN_ENODATA, 1},
      {"no race slot", [](ItemCountRig& r) { r.rider->select.selection = -1; }, ZARN_ERANGE, 1},
      {"the slot's rider out of range", [](ItemCountRig& r) { r.rig.profile->players[3].character = 10; },
       ZARN_ENODATA, 1},
      {"a computer kind", [](ItemCountRig& r) {
         // Port -1 makes the player a computer one, whose kind is 2. The count then comes from
         // careers[2], giving 7 of 17 in four characters, and the 12 under careers[1] is ignored.
         r.rig.profile->players[3].port = -1;
         r.rig.profile->careers[2][2].collected[4].count = 7;
       }, 0, 1 + 4},
      {"a wide total", [](ItemCountRig& r) { r.rig.module->item_totals.totals[4] = -100; }, 0, 1 + 7},
  };
  for (const Case& c : kCases) {
    // A new rig for each row, because the arrange step breaks it in a way that later rows must not
    // inherit.
    ItemCountRig r;
    c.arrange(r);
    EXPECT_EQ(r.draw(), c.rc) << c.name;
    EXPECT_EQ(r.rig.entries(), c.entries) << c.name;
    // This is checked on the failing rows as well: the font is shared and has to return to its
    // base scale on the error paths too.
    EXPECT_EQ(r.rig.hudf.font.style.scale[0], r.rig.hudf.font.style.reserved[0]) << c.name;
  }
}

TEST(HudTextWidgets, ItemCountPulsesAndHighlightsWhileYoung) {
  ItemCountRig r;
  const FrameVertex* v = static_cast<const FrameVertex*>(r.rig.text.d()->frame_vertices);
  // Settled: slot 57's 50 x 64 icon at (20, 20).
  ASSERT_EQ(r.draw(1.0f), 0);
  EXPECT_EQ(v[0].x, 20.0f);
  EXPECT_EQ(v[3].x, 70.0f);
  EXPECT_EQ(v[3].y, 84.0f);
  // The text starts right of the icon and sits in its middle: line height 20 at scale 1.
  float left = 1e9f, top = 1e9f, bottom = -1e9f;
  // The first four vertices are the icon's corners, so the text begins at 4.
  for (uint32_t i = 4; i < r.rig.text.d()->frame_vertex_count; ++i) {
    left = v[i].x < left ? v[i].x : left;
    top = v[i].y < top ? v[i].y : top;
    bottom = v[i].y > bottom ? v[i].y : bottom;
  }
  EXPECT_GE(left, 70.0f);
  EXPECT_LT(left, 72.0f);
  EXPECT_GE(top, 20.0f + (64.0f - 20.0f) / 2.0f);
  EXPECT_LE(bottom, 20.0f + (64.0f + 20.0f) / 2.0f);
  const uint32_t settled = v[4].colour;
  // Young: the icon grows by the pulse of x / time, the text takes the highlight.
  ItemCountRig young;
  // With the table filled with 1 the pulse is above 1 whichever entry is read, so the test does
  // not depend on the index.
  for (uint32_t i = 0; i < GAME_MODULE_SINE_ENTRIES; ++i) young.rig.module->sine[i] = 1.0f;
  // item_count_pulse[1] is the time by which the age is divided, and item_count_pulse[0] is the
  // size of the swing.
  const float x = 0.1f, time = young.rig.tuning.item_count_pulse[1];
  const float a = x87_expr_div(x, time);
  const float b = hud_pulse_scale(young.rig.module->sine, a, young.rig.tuning.item_count_pulse[0]);
  ASSERT_GT(b, 1.0f);
  ASSERT_EQ(young.draw(x), 0);
  const FrameVertex* w = static_cast<const FrameVertex*>(young.rig.text.d()->frame_vertices);
  // The left edge stays at 20 and the width becomes 50 times the pulse, so the icon grows to the
  // right and the text has to move along with it.
  EXPECT_EQ(w[3].x, x87_expr_mul_add(x87_expr_mul(1.0f, b), 50.0f, 20.0f));
  // The text follows the grown icon.
  float young_left = 1e9f;
  for (uint32_t i = 4; i < young.rig.text.d()->frame_vertex_count; ++i)
    young_left = w[i].x < young_left ? w[i].x : young_left;
  EXPECT_GE(young_left, w[3].x);
  EXPECT_NE(w[4].colour, settled);
}

TEST(HudDrawPanels, SwitchIconDimsOnTheNaturalStance) {
  HudFrameRig rig;
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  UiImageRecord image = {-1, 1, 1, 0, 0, 1, 1, 0};
  rig.hud.images[41] = &image;
  std::unique_ptr<Rider> rider(new Rider());
  // A rider without a control has no stance to read. This comes back as an error code, not as a
  // read through null.
  EXPECT_EQ(hud_draw_switch_icon(&rig.hud, 0, rider.get(), rig.text.d(), &rig.text.list, &layout), ZARN_ENODATA);
  std::unique_ptr<RiderControl> control(new RiderControl());
  std::unique_ptr<RiderBody> body(new RiderBody());
  control->body = body.get();
  rider->attached.control = control.get();
  const FrameVertex* v = static_cast<const FrameVertex*>(rig.text.d()->frame_vertices);
  auto alpha_of = [&](uint8_t flipped, uint8_t natural, uint32_t mirror) {
    body->stance_flipped = flipped;
    body->stance_default = natural;
    const uint32_t first = rig.text.d()->frame_vertex_count;
    EXPECT_EQ(hud_draw_switch_icon(&rig.hud, mirror, rider.get(), rig.text.d(), &rig.text.list, &layout), 0);
    EXPECT_EQ(v[first].x, mirror ? 45.0f : 571.0f);
    return v[first].colour >> 24;
  };
  // The icon is dim when the current stance equals the default one, for 1 and 1 as well as for 0
  // and 0, and full when they differ. The mirrored draw gives the same dim value, so the side does
  // not affect the alpha.
  const uint32_t full = alpha_of(1, 0, 0), dim = alpha_of(1, 1, 1), dim0 = alpha_of(0, 0, 0);
  EXPECT_EQ(dim, dim0);
  EXPECT_LT(dim, full);
  // The truncation to the 0 to 128 scale comes before the doubling, so the result is even.
  // Doubling first could give a different last bit.
  EXPECT_EQ(dim, (uint32_t)(x87_expr_mul(rig.tuning.switch_dim, 128.0f)) * 2u);
}

TEST(HudDrawPanels, FinishResultTimeOrScoreBelowTheImage) {
  struct Case {
    const char* name;
    uint8_t mode_class;
    uint32_t value;
    int32_t standing;
    int32_t slot;
    uint8_t section0;
    int rc;
    size_t entries;
  };
  static const Case kCases[] = {
      {"a time", 0, (3600u + 120u + 5u) * 60u + 59u, 0, 1, 1, 0, 1 + 8},  // "01:02:05"
      {"a time in class 5", 5, 61u * 60u, 0, 1, 1, 0, 1 + 8},             // "00:01:01"
      {"a score plus the standing", 2, 99u, 2, 1, 1, 0, 1 + 3},          // "101"
      {"race slot 10", 2, 99u, 2, 10, 1, ZARN_ERANGE, 1},
      {"no race slot", 2, 99u, 2, -1, 1, ZARN_ERANGE, 1},
      {"no section 0", 2, 99u, 2, 1, 0, ZARN_ENODATA, 1},
  };
  // Values are ticks of 1/60 second for a time: 3725 seconds and 59 ticks show as 01:02:05, with
  // the leftover ticks dropped. In class 2 the value is a score and the standing is added, 99 + 2
  // = 101. The race slot indexes the standings, so -1 and 10 are refused.
  for (const Case& c : kCases) {
    HudFrameRig rig;
    const HudLayoutRef layout = {hud_layout_select(1), 1};
    UiImageRecord image = {-1, 1, 1, 0, 0, 1, 1, 0};
    rig.hud.images[8] = &image;
    std::unique_ptr<EventMode> mode(new EventMode());
    rig.module->category = c.mode_class;  // the event's mode class
    mode->standings.value[1] = c.value;
    rig.module->event_mode = mode.get();
    static uint8_t enable = 1;
    // The section counts as present when its pointer is set. The flag it points at is static, so
    // it outlives each round of the loop.
    rig.data->sections[0] = c.section0 ? &enable : nullptr;
    std::unique_ptr<Rider> rider(new Rider());
    rider->select.selection = c.slot;
    HudViewportState viewport = {};
    viewport.standing = c.standing;
    EXPECT_EQ(hud_draw_finish_result(&rig.hud, 0, rider.get(), &viewport, rig.text.d(), &rig.text.list, &layout), c.rc)
        << c.name;
    EXPECT_EQ(rig.entries(), c.entries) << c.name;
    const FrameVertex* v = static_cast<const FrameVertex*>(rig.text.d()->frame_vertices);
    // The image is centred on 320, half of its 213 units to the left. This holds for the failing
    // rows too, because the image is queued before the text is worked out.
    EXPECT_EQ(v[0].x, 320.0f - 106.5f) << c.name;
    EXPECT_EQ(rig.hudf.font.style.scale[1], rig.hudf.font.style.reserved[1]) << c.name;
  }
}

}  // namespace
