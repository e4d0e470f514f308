// Fonts: loading (parse codes, replacement artwork, texture), glyph advances, measuring
// with its edge rule and shadow widening, and the shadow and text passes of drawing.
#include "gfx/font/font.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "files/font_renderer.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/font_builder.h"
#include "tests/support/media_identity.h"
#include "tests/support/png_builder.h"
#include "tests/support/text_rig.h"
#include "tests/support/user_env.h"

namespace {

// The layer is the top six bits of the control word, so it ranges from 0 to 63.
uint32_t layer(const DrawListEntry* e) { return e->state.control >> 26; }

// Keeps the low 26 bits as they are. A value of 64 or more would lose its upper bits in the shift.
void set_layer(DrawContext* d, uint32_t l) { d->state->control = (d->state->control & 0x03FFFFFFu) | l << 26; }

// ---- glyphs and measuring --------------------------------------------------------------

TEST(FontGlyphs, DenseRangeBisectionAndBytesWidenedWithoutSign) {
  std::vector<TestGlyphRecord> records;
  // Codes 32 to 126 have no gap, which makes them the dense range; 200 and 0xE9 lie outside it and
  // have to be found by searching the records.
  for (uint16_t c = 32; c <= 126; c++) records.push_back({c, 8, 10, 9, 0, 0});
  records.push_back({200, 6, 10, 4, 0, 0});
  records.push_back({0xE9, 6, 10, 7, 0, 0});
  std::sort(records.begin(), records.end(), [](auto& a, auto& b) { return a.code < b.code; });
  TestFontObject f(records);
  EXPECT_EQ(f.font.glyphs.first, 32);
  EXPECT_EQ(f.font.glyphs.last, 126);
  EXPECT_EQ(font_glyph_advance(&f.font, 200), 4.0f);
  // 31 is just below the dense range and 201 just above a code that exists. A code without a glyph
  // advances by 0, so a search that settled for a neighbour would show up here.
  EXPECT_EQ(font_glyph_advance(&f.font, 31), 0.0f);
  EXPECT_EQ(font_glyph_advance(&f.font, 201), 0.0f);
  EXPECT_EQ(font_glyph_advance(&f.font, 'A'), 9.0f);
  // Read as a signed byte, 0xE9 would be negative and widen to 0xFFE9, which has no glyph; it must
  // stay 233.
  EXPECT_EQ(font_glyph_advance_byte(&f.font, 0xE9), 7.0f);
  EXPECT_EQ(font_glyph_advance(nullptr, 'A'), 0.0f);
}

TEST(FontMeasure, NothingToMeasureGivesZeroBounds) {
  TestFontObject f;
  const uint16_t empty[] = {0};
  const uint16_t no_glyphs[] = {20, 300, 5, 0};
  for (const uint16_t* text : {empty, no_glyphs}) {
    // Filled with 9 so that the zeros must have been written by the call and are not just left
    // over.
    float b[4] = {9, 9, 9, 9};
    EXPECT_EQ(font_measure_text(&f.font.style, 1.0f, 1.0f, text, b, false), 0.0f);
    for (float v : b) EXPECT_EQ(v, 0.0f);
  }
  // With no text and nowhere to store bounds the call still returns 0.
  EXPECT_EQ(font_measure_text(&f.font.style, 1.0f, 1.0f, nullptr, nullptr, true), 0.0f);
}

TEST(FontMeasure, FarEdgesAreSumsAndShadowsWidenBySide) {
  // 'A': 8 wide, x offset -3, y offset -2, height 10, advance 9.
  TestFontObject f({{'A', 8, 10, 9, -3, -2}});
  // Code 7 has no glyph, so it neither draws nor moves the pen: the second 'A' starts at 9, one
  // advance after the first.
  const uint16_t text[] = {'A', 7, 'A', 0};
  // In the advance row the width is two advances, 18, so right is -3 + 18 = 15. In the scaled row
  // the x values double, giving left -6 and right -6 + 28 = 22, while the y values halve, giving
  // top -1 and bottom -1 + 4 = 3. A shadow of 2 and 3 adds to the far edges only: 11 + 2 = 13 and
  // 6 + 3 = 9.
  struct Case {
    const char* name;
    float xs, ys;
    bool use_advance;
    float shadow_x, shadow_y;
    float left, top, right, bottom;
  } cases[] = {
      // left -3; right max(5, 9 + 5) = 14, then -3 + 14; bottom 8, then -2 + 8.
      {"extent", 1, 1, false, 0, 0, -3, -2, 11, 6},
      {"advance", 1, 1, true, 0, 0, -3, -2, 15, 6},
      {"scaled", 2, 0.5f, false, 0, 0, -6, -1, 22, 3},
      {"shadow right down", 1, 1, false, 2, 3, -3, -2, 13, 9},
      {"shadow left up", 1, 1, false, -2, -1, -1, -1, 13, 7},
  };
  for (const Case& c : cases) {
    f.font.style.shadow[0] = c.shadow_x;
    f.font.style.shadow[1] = c.shadow_y;
    float b[4] = {};
    // The return value is the right edge, not the width: the first row returns 11 although its
    // left edge is at -3.
    EXPECT_EQ(font_measure_text(&f.font.style, c.xs, c.ys, text, b, c.use_advance), c.right) << c.name;
    EXPECT_EQ(b[0], c.left) << c.name;
    EXPECT_EQ(b[1], c.top) << c.name;
    EXPECT_EQ(b[2], c.right) << c.name;
    EXPECT_EQ(b[3], c.bottom) << c.name;
  }
}

// ---- drawing --------------------------------------------------------------------------------

TEST(FontDraw, NoShadowOffsetDrawsOnePassInTheTextColour) {
  TextRig t;
  TestFontObject f;
  f.font.style.selector = 12;
  f.font.style.colour[1] = 0.5f;
  set_layer(t.d(), 5);
  font_draw_text(t.d(), &t.list, &f.font.style, 100, 50, "AB");
  ASSERT_EQ(t.d()->sticky_error, 0);
  // Two letters and two entries: without a shadow offset there is no second pass under the text.
  ASSERT_EQ(t.entries().size(), 2u);
  for (const DrawListEntry* e : t.entries()) {
    EXPECT_EQ(layer(e), 5u);
    EXPECT_EQ(e->state.textures[0], 12);
  }
  const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
  // 0.5 x 255 = 127.5 is cut to 0x7F, and colour component 1 lands in bits 16 to 23 of the packed
  // word.
  EXPECT_EQ(v[0].colour, 0xFF7FFFFFu);
  EXPECT_EQ(t.d()->state->textures[0], 12);  // the render state keeps the page
}

TEST(FontDraw, TheShadowGoesOneLayerBelowAndTheLayerComesBack) {
  struct Case {
    uint32_t layer, shadow_layer;
  } cases[] = {{5, 4}, {1, 0}, {0, 0}, {63, 62}};
  for (const Case& c : cases) {
    TextRig t;
    TestFontObject f;
    f.font.style.shadow[0] = 2.0f;
    set_layer(t.d(), c.layer);
    // Sets bits below the layer field, so the later comparison also catches a shadow pass that
    // disturbs the rest of the control word.
    t.d()->state->control |= 0x00ABCDE0u;
    const uint32_t before = t.d()->state->control;
    const uint16_t text[] = {'A', 0};
    font_draw_text_wide(t.d(), &t.list, &f.font.style, 100, 50, text);
    ASSERT_EQ(t.entries().size(), 2u) << c.layer;
    // The shadow is listed first and one layer down, 5 to 4. Layer 0 has nothing below it and
    // stays 0, since taking 1 from an unsigned 0 would wrap round.
    EXPECT_EQ(layer(t.entries()[0]), c.shadow_layer);
    EXPECT_EQ(layer(t.entries()[1]), c.layer);
    EXPECT_EQ(t.d()->state->control, before);
    const FrameVertex* v = (const FrameVertex*)t.d()->frame_vertices;
    // A glyph takes four vertices, so vertex 0 belongs to the shadow and vertex 4 to the text at
    // the same corner.
    EXPECT_EQ(v[0].x - v[4].x, 2.0f);        // the shadow 2 to the right of the text
    EXPECT_EQ(v[0].colour, 0xFF000000u);     // opaque black
    EXPECT_EQ(v[4].colour, 0xFFFFFFFFu);     // opaque white
  }
}

TEST(FontDraw, ALatchedFailureStopsBeforeTheTextPass) {
  TextRig t;
  TestFontObject f;
  f.font.style.shadow[1] = 1.0f;
  DrawPool* p = draw_pool_of(t.d(), DRAW_CMD_SPRITES);
  // The cursor is moved to the end of the bank without drawing anything, so the first sprite of
  // the shadow pass already fails. With the error latched, the text pass adds no entry either.
  p->cursor = (SpriteCommand*)p->bank[0] + 6144;  // the sprite pool is used up
  font_draw_text(t.d(), &t.list, &f.font.style, 0, 0, "A");
  EXPECT_EQ(t.d()->sticky_error, 1);
  EXPECT_TRUE(t.entries().empty());
}

TEST(FontDraw, TheFontOffsetsMoveThePenByTheStyleScale) {
  TextRig t;
  TestFontObject f;
  f.font.x_offset = 3.0f;
  f.font.y_offset = -1.0f;
  f.font.style.scale[0] = 2.0f;
  font_draw_text(t.d(), &t.list, &f.font.style, 100, 50, "A");
  TextRig u;
  TestFontObject g;
  g.font.style.scale[0] = 2.0f;
  // The offset is scaled before it moves the pen: 3 x 2 = 6, so drawing at 100 with the offset
  // matches drawing at 106 without it. A second rig keeps the two sets of vertices apart.
  font_draw_text(u.d(), &u.list, &g.font.style, 106, 50, "A");
  const FrameVertex* a = (const FrameVertex*)t.d()->frame_vertices;
  const FrameVertex* b = (const FrameVertex*)u.d()->frame_vertices;
  EXPECT_EQ(a[0].x, b[0].x);
  EXPECT_NE(a[0].y, b[0].y);
}

// ---- loading ------------------------------------------------------------------------------

class FontLoad : public ::testing::Test {
 public:
  // The settings are loaded only once the user environment is open, and the parent folder is made
  // before the one inside it. font_init comes last and leaves an empty font that is ready to load.
  void SetUp() override {
    user_env_open(&env);
    ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    folder_make(env.program + "/mods");
    folder_make(env.program + "/mods/fonts");
    font_init(&font);
  }
  // The unload must succeed after every test, including those whose load failed or that already
  // unloaded, so unloading an empty font counts as success. It runs while the rig is alive, as
  // fixture members are destroyed after TearDown.
  void TearDown() override {
    EXPECT_TRUE(font_unload(t.d(), &font));
    user_settings_close(&settings);
    user_env_close(&env);
  }
  // Each glyph here is a code, a height and a y offset. The code 172 is present to serve as the
  // default glyph.
  std::string file() {
    TestFontShape shape;  // 16 x 8 pixels: a 16-texel atlas
    shape.glyphs = {{32, 2, 1}, {33, 4, 3}, {172, 1, 1}};
    return font_build(shape);
  }
  // Tests pass a temporary string and read the glyphs afterwards, so the loaded font must not keep
  // pointers into these bytes. The name also selects the replacement picture, mods/fonts/hud.png
  // for the default.
  bool load(const std::string& bytes, const char* name = "hud") {
    return font_load(t.d(), &font, name, (const uint8_t*)bytes.data(), bytes.size(), &report);
  }
  // Looks the page up afresh on each call, because the selector changes with load and unload; the
  // result is null when no page is held.
  TextureSlot* slot() { return texture_slot_at(&t.d()->textures, font.selector); }

  UserEnv env;
  UserSettings settings;
  TextRig t;
  GameFont font = {};
  FontLoadReport report = {};
};

TEST_F(FontLoad, OwnAtlasMakesAPageOfItsSideAndStyleSelector) {
  ASSERT_TRUE(load(file())) << report.result;
  EXPECT_EQ(report.result, 0);
  ASSERT_NE(font.selector, -1);
  EXPECT_GE(font.selector, 1536);
  EXPECT_EQ(font.style.selector, font.selector);
  ASSERT_NE(slot(), nullptr);
  EXPECT_EQ(slot()->width, 16u);
  EXPECT_EQ(slot()->format, 3u);
  // Once the page exists, the font no longer holds a copy of the atlas pixels.
  EXPECT_EQ(font.atlas, nullptr);
  EXPECT_EQ(font.atlas_bytes, 0u);
  EXPECT_EQ(font.texel_size, 1.0f / 16);
  EXPECT_EQ(font.line_height, 7u);  // glyph 33: y offset 3 + height 4
  ASSERT_NE(font.glyphs.default_glyph, nullptr);
  EXPECT_EQ(font.glyphs.default_glyph->code, 172);
  // The dense range ends at 33; 172 stands apart from it and is reached through the search or as
  // the default.
  EXPECT_EQ(font.glyphs.first, 32);
  EXPECT_EQ(font.glyphs.last, 33);
  // A second load of a font that holds a page is refused.
  EXPECT_FALSE(load(file()));
  EXPECT_EQ(report.result, 1);
}

TEST_F(FontLoad, AReplacementAtScaleFourMakesAPageFourTimesTheSide) {
  std::string bytes = file();
  ASSERT_TRUE(load(bytes)) << report.result;
  // Copied out before the unload, so the glyphs of the two loads can be compared byte for byte.
  std::vector<FontGlyph> own(font.glyphs.glyphs, font.glyphs.glyphs + font.glyphs.count);
  ASSERT_TRUE(font_unload(t.d(), &font));
  file_put(env.program + "/mods/fonts/hud.png", png_build(64, 64));
  ASSERT_TRUE(load(bytes)) << report.result;
  ASSERT_NE(slot(), nullptr);
  EXPECT_EQ(slot()->width, 64u);
  EXPECT_EQ(slot()->height, 64u);
  EXPECT_EQ(slot()->format, 0u);
  // The page is now 64 texels wide, but a texel is still 1/16 of it: glyph records stay in units
  // of the font's own atlas, so new artwork changes neither layout nor measurements.
  EXPECT_EQ(font.texel_size, 1.0f / 16);
  ASSERT_EQ(font.glyphs.count, own.size());
  EXPECT_EQ(memcmp(font.glyphs.glyphs, own.data(), own.size() * sizeof(FontGlyph)), 0);
}

TEST_F(FontLoad, ParseCodesAndUnusableArtworkAreReported) {
  std::string bytes = file();
  std::string bad_magic = bytes;
  bad_magic[0] = 'X';
  EXPECT_FALSE(load(bad_magic));
  EXPECT_EQ(report.result, 2);
  // Twenty bytes keep the right magic but cut the data short, which is reported as 3 and not as 2.
  EXPECT_FALSE(load(bytes.substr(0, 20)));
  EXPECT_EQ(report.result, 3);
  EXPECT_FALSE(font_load(t.d(), &font, "hud", nullptr, 0, &report));
  EXPECT_EQ(report.result, 1);
  // A picture that is not a multiple of the side is artwork the font cannot use.
  file_put(env.program + "/mods/fonts/hud.png", png_build(20, 20));
  EXPECT_FALSE(load(bytes));
  EXPECT_EQ(report.result, 2);
  EXPECT_EQ(font.selector, -1);
  EXPECT_EQ(font.glyphs.glyphs, nullptr);
  EXPECT_EQ(font.atlas, nullptr);
  // Zeroed but never passed through font_init, this font is refused by both load and unload. The
  // result is 1 although the bad picture is still in place, so the font is checked before the
  // artwork.
  GameFont unusable = {};
  EXPECT_FALSE(font_load(t.d(), &unusable, "hud", (const uint8_t*)bytes.data(), bytes.size(), &report));
  EXPECT_EQ(report.result, 1);
  EXPECT_FALSE(font_unload(t.d(), &unusable));
}

TEST_F(FontLoad, UnloadReleasesThePageOnceAndOffTheOwnerIsRefused) {
  ASSERT_TRUE(load(file()));
  const int32_t selector = font.selector;
  // Starts as true, so the false seen after the join must come from the refused call on the other
  // thread. The join also has to come before the read, or the two threads would race on it.
  bool off_owner = true;
  std::thread other([&] { off_owner = font_unload(t.d(), &font); });
  other.join();
  EXPECT_FALSE(off_owner);
  EXPECT_EQ(font.selector, selector);
  ASSERT_TRUE(font_unload(t.d(), &font));
  EXPECT_EQ(font.selector, -1);
  // The style holds its own copy of the selector, so unloading has to reset both, or text drawn
  // with the style would name a page that is gone.
  EXPECT_EQ(font.style.selector, -1);
  EXPECT_EQ(texture_slot_at(&t.d()->textures, selector), nullptr);
}

TEST_F(FontLoad, TheFontSetTableBuildsAndDropsThroughTheFontCalls) {
  const FontRendererOps* ops = gfx_font_renderer_ops();
  // The table takes the context as an opaque type, so the draw context is cast on the way in.
  RendererContext* context = reinterpret_cast<RendererContext*>(t.d());
  GameFont* f = ops->font_new(context);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->usable, 1u);
  EXPECT_EQ(f->selector, -1);
  std::string bytes = file();
  int32_t status = -1;
  // Ten bytes are too few to parse. The same font object is used again below, so a failed create
  // must leave it fit for another try.
  EXPECT_FALSE(ops->font_create(context, f, "hud", (const uint8_t*)bytes.data(), 10, &status));
  EXPECT_EQ(status, 3);
  ASSERT_TRUE(ops->font_create(context, f, "hud", (const uint8_t*)bytes.data(), bytes.size(), &status));
  EXPECT_EQ(status, 0);
  // Saved because the font's own copy cannot be relied on once the page has been destroyed.
  const int32_t selector = f->selector;
  EXPECT_TRUE(ops->font_destroy(context, f));
  EXPECT_EQ(texture_slot_at(&t.d()->textures, selector), nullptr);
  // font_destroy gives up the page and font_delete the object itself, so delete comes last and f
  // must not be used after it.
  ops->font_delete(context, f);
}

}  // namespace
