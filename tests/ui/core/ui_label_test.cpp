// Labels: line breaking, wrapping, configuration, style choice, the draw's placement of
// every line and the bounds, over a page built from a layout file and the recording draw
// context.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gfx/draw/draw_context.h"
#include "tests/support/loct_builder.h"
#include "tests/support/ui_draw_rig.h"

namespace {

using lui::Bytes;
using uirig::UiRig;
using uirig::wide;

// Loads a page holding a single label with the identifier 7, so the tests work on a label made by
// the real loader. The element is the label's base member, which is what lets find()'s result be
// cast.
struct LabelRig : UiRig {
  UiLabel* label = nullptr;
  explicit LabelRig(uint32_t text_id = 0, uint32_t flags = 0x200) {
    EXPECT_EQ(UI_PAGE_OK, load("18options", {lui::node(23, 7, flags, uirig::label_data(text_id))}));
    label = (UiLabel*)find(7u);
  }
  int set(const std::vector<uint16_t>& t, uint32_t* err) {
    // An exact-size copy: a read past the given length is caught.
    uint16_t* exact = (uint16_t*)malloc(t.size() * sizeof(uint16_t) + 1);
    // The guard keeps a null source away from memcpy when the vector is empty. The extra byte in
    // the allocation keeps its size above zero but is less than one unit, so reading a further
    // character still crosses the end.
    if (!t.empty()) memcpy(exact, t.data(), t.size() * sizeof(uint16_t));
    int ok = ui_label_set_text(label, exact, (uint32_t)t.size(), &style, err);
    // Freed before the caller looks at the label, so the label has to hold its own copy of the
    // characters.
    free(exact);
    return ok;
  }
  int draw() { return label->base.klass->draw(&label->base, d(), &text.list, 0.0f, 0.0f); }
};

// Breaks go between the letters and not after the last, so n letters make n lines. 127 lines take
// 253 units, well below the 800 character limit, which leaves the line limit as the only one under
// test.
std::vector<uint16_t> lines_of(uint32_t n) {
  std::vector<uint16_t> t;
  for (uint32_t i = 0; i < n; ++i) {
    if (i) t.push_back(13);
    t.push_back('A');
  }
  return t;
}

TEST(UiLabelText, LengthsAndLineBreaks) {
  struct Case {
    const char* name;
    std::vector<uint16_t> text;
    int ok;
    uint32_t err;
    int32_t lines;
  };
  // The two limits answer differently. 801 characters return 1 with no error and leave the label
  // without text, while 128 lines return 0 with error 132. A single bar is an ordinary character;
  // two together are one break, and a break at the end still opens an empty last line.
  const Case cases[] = {
      {"801 characters", std::vector<uint16_t>(801, 'A'), 1, 0, 0},
      {"800 characters", std::vector<uint16_t>(800, 'A'), 1, 0, 1},
      {"empty", {}, 1, 0, 1},
      {"carriage return", {'A', 13, 'B'}, 1, 0, 2},
      {"doubled break", {'A', '|', '|', 'B'}, 1, 0, 2},
      {"single break", {'A', '|', 'B'}, 1, 0, 1},
      {"trailing doubled break", {'A', '|', '|'}, 1, 0, 2},
      {"127 lines", lines_of(127), 1, 0, 127},
      {"128 lines", lines_of(128), 0, 132, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelRig rig;
    uint32_t err = 0;
    EXPECT_EQ(c.ok, rig.set(c.text, &err));
    EXPECT_EQ(c.err, err);
    EXPECT_EQ(c.lines, rig.label->line_count);
    // The flag is set even when the text was turned down, so a later draw does not look the text
    // up by its id.
    EXPECT_TRUE(rig.label->base.flags & UI_ELEMENT_TEXT_KEPT);
    if (c.lines == 0) {
      EXPECT_EQ(nullptr, rig.label->text);
    }
  }
}

TEST(UiLabelText, LineTableSplitsAtTheBreaks) {
  LabelRig rig;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.set({'A', 'B', '|', '|', 'C', 13, 'D', 'E'}, &err));
  ASSERT_EQ(3, rig.label->line_count);
  EXPECT_EQ(3, rig.label->line_table_length);
  // The first line reads as "AB" alone, so each line is terminated where its break stood and can
  // be used as a string of its own.
  EXPECT_EQ(std::u16string(u"AB"), std::u16string((const char16_t*)rig.label->text));
  EXPECT_EQ(std::u16string(u"C"), std::u16string((const char16_t*)rig.label->lines[1]));
  EXPECT_EQ(std::u16string(u"DE"), std::u16string((const char16_t*)rig.label->lines[2]));
  // A new text replaces the old one whole.
  ASSERT_EQ(1, rig.set(wide("X"), &err));
  EXPECT_EQ(1, rig.label->line_count);
  // A single line has no line table, so code that walks the lines must take the first one from
  // text and not from lines[0].
  EXPECT_EQ(nullptr, rig.label->lines);
}

TEST(UiLabelText, WrapsAtTheLastBlankThatFits) {
  struct Case {
    const char* text;
    float width;
    const char16_t* first;
    int32_t lines;
  };
  // Advance 9 a letter: four letters are 36 wide.
  const Case cases[] = {
      {"ABCD EFGH", 40.0f, u"ABCD", 2},
      {"ABCDEFGH", 40.0f, u"ABCDEFGH", 1},  // no blank: an overlong line
      {"ABCD EFGH", 90.0f, u"ABCD EFGH", 1},
      {"AB CD EF GH", 50.0f, u"AB CD", 2},
      {"ABCD||EFGH IJ", 40.0f, u"ABCD", 3},  // the doubled break starts the width again
      {"AB CD", 45.0f, u"AB CD", 1},         // exactly the width still fits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LabelRig rig;
    // The element's width is the wrapping width and must be set before the text, because the
    // breaks are chosen while the text is being set. With 50, "AB CD" takes 45 and fits, and "EF
    // GH" becomes the second line.
    rig.label->base.size[0] = c.width;
    std::vector<uint16_t> t = wide(c.text);
    uint32_t err = 0;
    ASSERT_EQ(1, ui_label_set_text_wrapped(rig.label, t.data(), t.size(), &rig.style, &err));
    EXPECT_EQ(c.lines, rig.label->line_count);
    EXPECT_EQ(std::u16string(c.first), std::u16string((const char16_t*)rig.label->text));
  }
  LabelRig rig;
  uint32_t err = 0;
  const uint16_t one[1] = {'A'};
  // The buffer holds one unit, so this length has to be refused on its value alone, before the
  // characters are read.
  EXPECT_EQ(0, ui_label_set_text_wrapped(rig.label, one, 0x80000000ull, &rig.style, &err));
  EXPECT_EQ(132u, err);
  // Without the font the text stays as it was.
  rig.fonts.count = 0;
  std::vector<uint16_t> t = wide("NEW");
  ASSERT_EQ(1, rig.set(wide("OLD"), &err));
  EXPECT_EQ(1, ui_label_set_text_wrapped(rig.label, t.data(), t.size(), &rig.style, &err));
  EXPECT_EQ(std::u16string(u"OLD"), std::u16string((const char16_t*)rig.label->text));
}

TEST(UiLabelConfigure, ShadowNeedsTheLongerRecord) {
  {
    UiRig rig;
    // The shadow is asked for but no shadow colour is supplied, and that fails the whole page
    // instead of dropping the shadow.
    EXPECT_EQ(UI_PAGE_BAD, rig.load("18options", {lui::node(23, 7, 0, uirig::label_data(0, 0, true))}));
  }
  UiRig rig;
  ASSERT_EQ(UI_PAGE_OK,
            rig.load("18options", {lui::node(23, 7, 0x283, uirig::label_data(55, 2, true, {0, 255, 51, 0}))}));
  UiLabel* l = (UiLabel*)rig.find(7u);
  ASSERT_TRUE(ui_is_label(&l->base));
  EXPECT_EQ(UI_LABEL_SHADOW | 2, l->options);
  EXPECT_EQ(55u, l->text_id);
  // Colour bytes are divided by 255, so 255 becomes 1.0 and 51 becomes 0.2. Index 0 is the alpha
  // and the colours start at 1.
  EXPECT_EQ(1.0f, l->shadow_colour[1]);
  EXPECT_FLOAT_EQ(0.2f, l->shadow_colour[2]);
  // 0x283 shifted right by 8 is 2, so the 3 found here is not a plain copy of the flags given to
  // the node.
  EXPECT_EQ(3u, (l->base.flags >> 8) & 0x1F);
  // Loading the page stores only the text id; the text itself is fetched by the first draw.
  EXPECT_FALSE(l->base.flags & UI_ELEMENT_TEXT_KEPT);
  // Without a text style no label is made.
  UiRig bare;
  bare.manager.text_style = nullptr;
  EXPECT_EQ(UI_PAGE_BAD, bare.load("18options", {lui::node(23, 7, 0, uirig::label_data())}));
}

TEST(UiLabelStyle, ColourFollowsTheState) {
  LabelRig rig;
  UiLabel* l = rig.label;
  const float element[4] = {0.5f, 0.1f, 0.2f, 0.3f};
  memcpy(l->base.color, element, sizeof element);
  l->colour_a[1] = 0.7f;
  l->colour_b[1] = 0.9f;
  struct Case {
    uint8_t options;
    uint32_t set, clear;
    float red;
  };
  // Colour A applies while the element takes no input and colour B while bit 0x08 is clear. With
  // both conditions met A wins, as the last row shows with 0.7; with neither, the element's own
  // red of 0.1 is used.
  const Case cases[] = {
      {UI_LABEL_COLOUR_A, UI_ELEMENT_NO_INPUT, 0, 0.7f},
      {UI_LABEL_COLOUR_A, 0, 0, 0.1f},
      {UI_LABEL_COLOUR_B, 0, 0x08, 0.9f},
      {UI_LABEL_COLOUR_B, 0, 0, 0.1f},
      {UI_LABEL_COLOUR_A | UI_LABEL_COLOUR_B, UI_ELEMENT_NO_INPUT, 0x08, 0.7f},
  };
  for (const Case& c : cases) {
    l->options = c.options;
    l->base.flags = (l->base.flags | 0x08 | c.set) & ~c.clear;
    // The rows share one label, so NO_INPUT left over from an earlier row is removed unless this
    // row sets it. Without this the second row would still read 0.7.
    l->base.flags &= ~(UI_ELEMENT_NO_INPUT & ~c.set);
    TextStyle out = {};
    ui_label_fill_style(l, &out, 2.0f, 3.0f, &rig.style);
    EXPECT_EQ(c.red, out.colour[1]);
    EXPECT_EQ(2.0f, out.scale[0]);
    EXPECT_EQ(3.0f, out.scale[1]);
    EXPECT_EQ(0.0f, out.shadow[0]);  // no shadow option
  }
  l->options = UI_LABEL_SHADOW;
  l->shadow_colour[1] = 0.25f;
  // The shadow's offset comes from the shared style, while its colour comes from the label.
  rig.style.shadow_offset[0] = 2.0f;
  TextStyle out = {};
  ui_label_fill_style(l, &out, 1.0f, 1.0f, &rig.style);
  EXPECT_EQ(0.5f, out.shadow_colour[0]);  // the element's alpha
  EXPECT_EQ(0.25f, out.shadow_colour[1]);
  EXPECT_EQ(2.0f, out.shadow[0]);
}

TEST(UiLabelDraw, CentredLinesAdvanceByLineHeightPlusThree) {
  LabelRig rig;
  UiLabel* l = rig.label;
  l->base.flags &= ~(0x2000u | 0x10000u);  // centred both ways
  l->base.position[0] = 100.0f;
  l->base.position[1] = 50.0f;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.set({'A', 'B', 13, 'A', 'B', 'C', 'D'}, &err));
  ASSERT_EQ(1, rig.draw());
  // Each glyph is a quad of four vertices, and the break produces none, so glyph 2 is the first
  // letter of the second line.
  ASSERT_EQ(6u * 4, rig.vertex_count());
  const FrameVertex* v = rig.vertices();
  // "AB" measures 17, "ABCD" 35; each line is 10 high.
  EXPECT_FLOAT_EQ(100.0f - 8.5f, uirig::glyph_left(v, 0));
  // Only the first line is centred on the anchor: 50 - 10 / 2 = 45. Centring the block of 23 would
  // give 38.5, so further lines grow downwards from the first. Horizontally each line is centred
  // by its own width.
  EXPECT_FLOAT_EQ(45.0f, uirig::glyph_top(v, 0));
  EXPECT_FLOAT_EQ(100.0f - 17.5f, uirig::glyph_left(v, 2));
  EXPECT_FLOAT_EQ(45.0f + 13.0f, uirig::glyph_top(v, 2));
  // The layer of the key word is the element layer + 10.
  for (const DrawListEntry* e : rig.text.entries()) EXPECT_EQ(10u, e->state.control >> 26);
}

TEST(UiLabelDraw, AlignmentFlagsAndTheEllipsis) {
  struct Case {
    uint32_t flags;
    float x, y;
  };
  // Right and bottom: the anchor is the far corner.
  const Case cases[] = {{0x2000 | 0x10000, 100, 50}, {0x8000 | 0x40000, 100 - 17, 40}, {0x2000 | 0x40000, 83, 50}};
  for (const Case& c : cases) {
    LabelRig rig;
    UiLabel* l = rig.label;
    // 0x7E000 covers bits 13 to 18, both alignment groups, so the loaded alignment cannot mix with
    // the row's.
    l->base.flags = (l->base.flags & ~0x7E000u) | c.flags;
    l->base.position[0] = 100.0f;
    l->base.position[1] = 50.0f;
    uint32_t err = 0;
    ASSERT_EQ(1, rig.set(wide("AB"), &err));
    ASSERT_EQ(1, rig.draw());
    EXPECT_FLOAT_EQ(c.x, uirig::glyph_left(rig.vertices(), 0));
    EXPECT_FLOAT_EQ(c.y, uirig::glyph_top(rig.vertices(), 0));
  }
  LabelRig rig;
  rig.label->options |= UI_LABEL_ELLIPSIS;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.set({'A', 'B', 13, 'C', 'D'}, &err));
  ASSERT_EQ(1, rig.draw());
  ASSERT_EQ(5u * 4, rig.vertex_count());  // "AB..." and nothing of the second line
  const FrameVertex* v = rig.vertices();
  EXPECT_FLOAT_EQ(9.0f * 4, uirig::glyph_left(v, 4));
}

TEST(UiLabelDraw, TooManyLinesDrawNothing) {
  LabelRig rig;
  uint32_t err = 0;
  EXPECT_EQ(0, rig.set(lines_of(128), &err));
  // The refused text counts as kept, so the draw finds nothing to show and succeeds. A failed
  // lookup of the text, in contrast, fails the draw.
  EXPECT_EQ(1, rig.draw());
  EXPECT_EQ(0u, rig.vertex_count());
  EXPECT_FALSE(draw_context_failed(rig.d()));
}

TEST(UiLabelDraw, LoadsItsTextOnceFromTheTextSet) {
  LoctBuildShape shape;
  shape.rows = {{40, "HI"}, {41, "ABCD EFGH"}};
  std::vector<uint8_t> bytes = loct_build(shape);
  for (uint32_t flags : {0x200u, 0x280u}) {
    LabelRig rig(41, flags);
    int32_t e = 0;
    ASSERT_EQ(1, loct_table_load_bytes(&rig.texts, 0, bytes.data(), bytes.size(), &e));
    // Needed before the first draw, which both fetches and wraps the text. "ABCD EFGH" is wider
    // than 40, so the 0x280 label gets two lines. Row 40 would give one, so that label's second
    // count also shows that the new id was ignored.
    rig.label->base.size[0] = 40.0f;
    ASSERT_EQ(1, rig.draw());
    EXPECT_TRUE(rig.label->base.flags & UI_ELEMENT_TEXT_KEPT);
    EXPECT_EQ(flags & 0x80 ? 2 : 1, rig.label->line_count);  // option 2 wraps
    rig.label->text_id = 40;  // kept: not looked up again
    ASSERT_EQ(1, rig.draw());
    EXPECT_EQ(flags & 0x80 ? 2 : 1, rig.label->line_count);
    int32_t err = 0;
    EXPECT_EQ(1, loct_table_unload(&rig.texts, 0, nullptr, &err));
  }
}

TEST(UiLabelDraw, TestModeDrawsTheRowOfW) {
  LabelRig rig;
  rig.texts.test_mode = 1;
  rig.label->base.size[0] = 40.0f;  // 4 W of 9
  uint32_t err = 0;
  ASSERT_EQ(1, rig.set(wide("A"), &err));
  ASSERT_EQ(1, rig.draw());
  EXPECT_EQ(std::u16string(u"WWWW"), std::u16string((const char16_t*)rig.style.placeholder));
  EXPECT_EQ(4u * 4, rig.vertex_count());
  // The row of W is worked out again on each draw: 40 / 9 gives four, and a width of 0 leaves an
  // empty placeholder.
  rig.label->base.size[0] = 0.0f;
  ASSERT_EQ(1, rig.draw());
  EXPECT_EQ(0, rig.style.placeholder[0]);
}

TEST(UiLabelBounds, OwnerChainAndFontOffset) {
  UiRig rig;
  rig.font.font.x_offset = 1.0f;
  rig.font.font.y_offset = 2.0f;
  ASSERT_EQ(UI_PAGE_OK, rig.load("18options", {lui::node(23, 7, 0x200, uirig::label_data()),
                                               lui::group_node(8, 0x200, {7})}));
  UiLabel* l = (UiLabel*)rig.find(7u);
  UiElement* g = rig.find(8u);
  g->position[0] = 10.0f;
  g->position[1] = 20.0f;
  l->base.position[0] = 5.0f;
  l->base.position[1] = 6.0f;
  uint32_t err = 0;
  std::vector<uint16_t> t = wide("AB");
  ASSERT_EQ(1, ui_label_set_text(l, t.data(), 2, &rig.style, &err));
  float r[4];
  ASSERT_EQ(1, ui_label_bounds(l, r));
  // Left is group 10 + label 5 + font offset 1 = 16, and top is 20 + 6 + 2 = 28. The box runs
  // left, top, right, bottom, with the measured size of 17 by 10 added for the far corner.
  EXPECT_FLOAT_EQ(16.0f, r[0]);
  EXPECT_FLOAT_EQ(28.0f, r[1]);
  EXPECT_FLOAT_EQ(16.0f + 17.0f, r[2]);
  EXPECT_FLOAT_EQ(28.0f + 10.0f, r[3]);
  g->flags |= UI_ELEMENT_NO_INPUT;  // an owner that takes no input hides the box
  EXPECT_EQ(0, ui_label_bounds(l, r));
  g->flags &= ~UI_ELEMENT_NO_INPUT;
  t = wide("A||B");
  ASSERT_EQ(1, ui_label_set_text(l, t.data(), 4, &rig.style, &err));
  EXPECT_EQ(0, ui_label_bounds(l, r));  // two lines
}

}  // namespace

namespace {

TEST(UiLabelDraw, AFailedTextLookupFailsTheDraw) {
  LabelRig rig(41);
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int32_t e = 0;
  EXPECT_EQ(0, loct_table_load_bytes(&rig.texts, 0, junk, sizeof junk, &e));  // left failed in its slot
  EXPECT_EQ(0, rig.draw());
  // The failure is reported in three places: the draw's result, the manager's error and the draw
  // context's failed state.
  EXPECT_EQ(22u, rig.manager.error);
  EXPECT_TRUE(draw_context_failed(rig.d()));
  int32_t err = 0;
  loct_table_unload(&rig.texts, 0, nullptr, &err);
}

}  // namespace

namespace {

TEST(UiLabelDraw, HelpLinesOnWideOutput) {
  struct Case {
    const char* layout;
    const char* name;
    uint32_t id;
    float x, y;
    uint32_t w;
    float dx, dy;
    bool white;
  };
  const float m = ui_widescreen_margin_uncapped(1920, 1080);
  // The shift by 6 and the white colour need a wide output, the right layout and element, and the
  // expected position together. One unit off in x (49 for 48) or four in y (394 for 398) leaves
  // the label as it was placed.
  const Case cases[] = {
      {"18options", "HelpText", 0, 10, 398, 1920, 0, 6, true},
      {"18options", "HelpText", 0, 10, 398, 640, 0, 0, false},
      {"18options", "HelpText", 0, 10, 394, 1920, 0, 0, false},  // off the help row
      {"22control", nullptr, 9, 48, 400, 1920, -0.86f * 0.76f * m, 6, true},
      {"22control", nullptr, 9, 49, 400, 1920, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.x) + " " + std::to_string(c.w));
    UiRig rig;
    const uint32_t id = c.name ? name_hash(c.name) : c.id;
    ASSERT_EQ(UI_PAGE_OK, rig.load(c.layout, {lui::node(23, id, 0x200, uirig::label_data())}));
    UiLabel* l = (UiLabel*)rig.find(id);
    l->base.position[0] = c.x;
    l->base.position[1] = c.y;
    const float colour[4] = {1.0f, 0.5f, 0.5f, 0.5f};
    memcpy(l->base.color, colour, sizeof colour);
    uint32_t err = 0;
    std::vector<uint16_t> t = wide("A");
    ASSERT_EQ(1, ui_label_set_text(l, t.data(), 1, &rig.style, &err));
    rig.output(c.w, c.w == 640 ? 480 : 1080);
    ASSERT_EQ(1, l->base.klass->draw(&l->base, rig.d(), &rig.text.list, 0, 0));
    EXPECT_NEAR(c.x + c.dx, uirig::glyph_left(rig.vertices(), 0), 1e-3);
    EXPECT_NEAR(c.y + c.dy, uirig::glyph_top(rig.vertices(), 0), 1e-3);
    // The element's 0.5 becomes 127.5 and is cut to 0x7F, with the alpha of 1.0 in the top byte. A
    // help line on wide output ignores that colour.
    EXPECT_EQ(c.white ? 0xFFFFFFFFu : 0xFF7F7F7Fu, rig.vertices()[0].colour);
  }
}

}  // namespace
