// The UI draw pass: the margins, the shift table, page drawing with its wide-screen rules,
// the default draw's button hints, the manager's pass with its pushes and restores, element
// input and the window-to-UI mapping, over pages built from layout files.
#include <gtest/gtest.h>

#include "enginehost/input/host_input_mailbox.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/ui_draw_rig.h"
#include "ui/core/ui_input.h"

namespace {

using lui::Bytes;
using uirig::UiRig;

// The texture rectangle spans the whole texture, 0 to 1 both ways. The hash is what image data in
// a layout is bound by, so elements built by image() below need a record with hash 0x51.
UiImageRecord record(uint32_t hash, int32_t texture) { return UiImageRecord{texture, 1, 1, 0, 0, 1, 1, hash}; }

// Node type 17 is an image, and its picture name is fixed at 0x51. Bit 0x200 in the flags makes
// the element visible; a test that passes 0 gets an element that is loaded but not drawn.
Bytes image(uint32_t id, uint32_t flags = 0x200) { return lui::node(17, id, flags, uirig::image_data(0x51)); }
Bytes image(const char* name, uint32_t flags = 0x200) { return image(name_hash(name), flags); }

// Works on the loaded element, so it must follow the page load. Only x and y are written; the
// third component of position and size keeps its loaded value.
void place(UiElement* e, float x, float y, float w = 10, float h = 10) {
  e->position[0] = x;
  e->position[1] = y;
  e->size[0] = w;
  e->size[1] = h;
}

TEST(UiMargins, FromTheOutputSize) {
  struct Case {
    uint32_t w, h;
    float uncapped, capped;
  };
  // The expected margin is half of what a 480-high picture gains over a width of 640. For 1920 x
  // 1080 that is 480 x 1920 / 1080 = 853.33, and (853.33 - 640) / 2 = 106.67. For 2560 x 1080 it
  // is 248.89, which the margin used for drawing caps at 108. The 0 x 0 row pins the answer for an
  // output without a size.
  const Case cases[] = {
      {1920, 1080, 106.666672f, 106.666672f}, {1280, 720, 106.666672f, 106.666672f}, {1920, 1200, 64.0f, 64.0f},
      {2560, 1080, 248.888885f, 108.0f},      {1024, 768, 0.0f, 0.0f},               {640, 480, 0.0f, 0.0f},
      {0, 0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_NEAR(c.uncapped, ui_widescreen_margin_uncapped(c.w, c.h), 1e-3);
    UiRig rig;
    rig.output(c.w, c.h);
    EXPECT_NEAR(c.capped, ui_widescreen_margin(rig.d()), 1e-3);
  }
  // Narrower than 4:3 is a negative margin, which places nothing.
  EXPECT_LT(ui_widescreen_margin_uncapped(1080, 1920), 0.0f);
  // The uncapped value here is (270 - 640) / 2 = -185, and the drawing margin must turn it into
  // exactly 0 so that no element is moved inward.
  UiRig rig;
  rig.output(1080, 1920);
  EXPECT_EQ(0.0f, ui_widescreen_margin(rig.d()));
  // Not current: another target selected.
  rig.output(1280, 720);
  // 1280 x 720 alone would give 106.67, so the 0 expected next comes from the changed target and
  // not from the size.
  rig.text.rig.batcher->colour_target = 0;
  EXPECT_EQ(0.0f, ui_widescreen_margin(rig.d()));
}

TEST(UiShiftTable, Cases) {
  const float m169 = ui_widescreen_margin_uncapped(1920, 1080);
  struct Case {
    const char* page_name;
    uint32_t page;
    const char* element_name;
    uint32_t element;
    float m;
    float shift;
  };
  // Shifts are not all proportional to the margin: "Locks" on page 0x5380 goes 4.48 left at a
  // margin of 16 but 48 right at 100, so it needs two rows. "Menu" on the pause page is -1.8 m,
  // which gives -192 at 16:9 and -194.4 at the cap of 108.
  const Case cases[] = {
      {"31paus_freeride", 0, "Menu", 0, m169, -192.0f},
      {"31paus_freeride", 0, "Menu", 0, 108.0f, -194.4f},
      {"31paus_freeride", 0, nullptr, 0x3253174, 100.0f, -80.0f},
      {"31paus_freeride", 0, "buttons", 0, 100.0f, 92.0f},
      {nullptr, 0x5380, "Locks", 0, 16.0f, -4.48f},
      {nullptr, 0x5380, "Locks", 0, 100.0f, 48.0f},
      {nullptr, 0x5380, "HelpText", 0, 100.0f, -86.0f},
      {"18options", 0, nullptr, 0x91ba3d3, 100.0f, -86.0f},
      {"146Bonusmat", 0, "vertical dash", 0, 100.0f, 92.0f},
      {"37beoptions", 0, nullptr, 0x68996e3, 100.0f, 52.0f},
      {nullptr, 0x8065fde, nullptr, 0, 100.0f, -86.0f},
      {nullptr, 0x8065fde, "Menu", 0, 100.0f, 39.0f},
      {nullptr, 0xc23e1a2, nullptr, 14178, 100.0f, 78.0f},  // 0x3762: low byte 0x62
      {nullptr, 0xc23e1a2, nullptr, 14179, 100.0f, 0.0f},
      {nullptr, 0xc23e1a2, nullptr, 15970, 100.0f, 0.0f},   // 0x3e62, past the range
      {"PDATemplate", 0, nullptr, 0x8fd646e, 100.0f, 92.0f},
      {"31paus_freeride", 0, "Locks", 0, 100.0f, 0.0f},     // unlisted element of a listed page
      {"99nowhere", 0, "Menu", 0, 100.0f, 0.0f},            // unlisted page
  };
  for (const Case& c : cases) {
    // A row names its page and element either by text, hashed here, or by the raw hash when the
    // name is null. A raw element of 0 is passed on as it stands.
    const uint32_t page = c.page_name ? name_hash(c.page_name) : c.page;
    const uint32_t element = c.element_name ? name_hash(c.element_name) : c.element;
    SCOPED_TRACE(std::to_string(page) + " " + std::to_string(element));
    EXPECT_NEAR(c.shift, ui_widescreen_shift(page, element, c.m), 1e-3);
  }
}

TEST(UiPageDraw, ElementsMoveByTheirShiftOnWideOutput) {
  struct Case {
    uint32_t w, h;
    float menu_x, other_x;
  };
  // The 2560 x 1080 row shows that page drawing uses the capped margin: 1.8 x 108 = 194.4, where
  // the uncapped 248.89 would move the menu by 448. On 640 x 480 the margin is 0 and both elements
  // stay.
  const Case cases[] = {{640, 480, 200, 300}, {1920, 1080, 200 - 192.0f, 300}, {2560, 1080, 200 - 194.4f, 300}};
  for (const Case& c : cases) {
    UiRig rig;
    rig.set_images({record(0x51, 3)});
    ASSERT_EQ(UI_PAGE_OK, rig.load("31paus_freeride", {image("Menu"), image("Locks")}));
    place(rig.find("Menu"), 200, 10);
    place(rig.find("Locks"), 300, 10);
    rig.output(c.w, c.h);
    ASSERT_EQ(1, ui_page_draw(rig.page, rig.d(), &rig.text.list, 0, 0));
    ASSERT_EQ(8u, rig.vertex_count());
    // Each image adds four vertices in page order, so vertex 0 is the top left corner of "Menu"
    // and vertex 4 that of "Locks".
    EXPECT_NEAR(c.menu_x, rig.vertices()[0].x, 1e-3);
    EXPECT_EQ(c.other_x, rig.vertices()[4].x);
  }
}

TEST(UiPageDraw, HelpLinesInvisibleElementsAndOffsets) {
  UiRig rig;
  rig.set_images({record(0x51, 3)});
  ASSERT_EQ(UI_PAGE_OK, rig.load("99nowhere", {image(0x3253174), image(0x3277174), image(9, 0)}));
  place(rig.find(0x3253174u), 48, 400);
  place(rig.find(0x3277174u), 48, 401);  // not on the help line's row
  rig.output(1920, 1080);
  const float m = ui_widescreen_margin(rig.d());
  // The page offset of (1, 2) is added to what is drawn, but the row rule looks at the element's
  // own y: 400 matches although the line is drawn at 402, and 401 does not.
  ASSERT_EQ(1, ui_page_draw(rig.page, rig.d(), &rig.text.list, 1, 2));
  ASSERT_EQ(8u, rig.vertex_count());  // the invisible one is not drawn
  // With a margin of 106.67 the help line moves left by 0.86 x 106.67 x 0.76 = 69.72, from 49 to
  // about -20.72.
  EXPECT_NEAR(49.0f - 0.86f * m * 0.76f, rig.vertices()[0].x, 1e-3);
  EXPECT_EQ(402.0f, rig.vertices()[0].y);
  EXPECT_EQ(49.0f, rig.vertices()[4].x);
}

TEST(UiPageDraw, CornerBadgeIsScaledIntoTheCorner) {
  UiRig rig;
  rig.set_images({record(0x7af8b5, 3)});
  std::vector<Bytes> nodes = {lui::node(17, 0x6884d63, 0x200, uirig::image_data(0x7af8b5)),
                              lui::group_node(0xb626874, 0x200, {})};
  ASSERT_EQ(UI_PAGE_OK, rig.load("99nowhere", nodes));
  UiElement* badge = rig.find(0x6884d63u);
  place(badge, 5, -50, 27, 24);
  rig.output(1920, 1080);
  const float m = ui_widescreen_margin(rig.d());
  ASSERT_EQ(1, ui_page_draw(rig.page, rig.d(), &rig.text.list, 0, 0));
  ASSERT_EQ(4u, rig.vertex_count());
  // The badge is drawn at twice its size, 27 x 24 becoming 54 x 48, and its left edge lands at 22
  // - 0.86 x 106.67 = -69.73 whatever the layout position says.
  EXPECT_NEAR(-0.86f * m + 22.0f, rig.vertices()[0].x, 1e-3);
  EXPECT_NEAR(13.0f, rig.vertices()[0].y, 1e-4);
  EXPECT_NEAR(-0.86f * m + 22.0f + 54.0f, rig.vertices()[1].x, 1e-3);
  EXPECT_NEAR(13.0f + 48.0f, rig.vertices()[2].y, 1e-4);
  // The doubling is done through the element's own scale for the length of the draw. If it were
  // not put back, the badge would grow again with every frame.
  EXPECT_EQ(1.0f, badge->scale[0]);  // restored
  // With a badge a label at the title's place moves by -0.86 m + 40; without one it keeps
  // its shift of 0.
  for (bool with_badge : {true, false}) {
    UiRig r;
    // Without a record for 0x7af8b5 the element keeps its id and place but stays unbound, so the
    // badge is recognised by its bound picture. An unbound image still draws its quad, so four
    // vertices come before the label in both cases.
    r.set_images({record(with_badge ? 0x7af8b5 : 0x1, 3)});
    ASSERT_EQ(UI_PAGE_OK, r.load("99nowhere", {lui::node(17, 0x6884d63, 0x200, uirig::image_data(0x7af8b5)),
                                               lui::group_node(0xb626874, 0x200, {}),
                                               lui::node(23, 5, 0x200, uirig::label_data())}));
    place(r.find(0x6884d63u), 5, -50, 27, 24);
    UiLabel* l = (UiLabel*)r.find(5u);
    place(&l->base, 66, 42);
    uint32_t err = 0;
    std::vector<uint16_t> t = uirig::wide("A");
    ASSERT_EQ(1, ui_label_set_text(l, t.data(), 1, &r.style, &err));
    r.output(1920, 1080);
    ASSERT_EQ(1, ui_page_draw(r.page, r.d(), &r.text.list, 0, 0));
    const uint32_t first_glyph = with_badge ? 4 : 4;  // the badge or the plain image first
    // The 0.86 m move to the left is expected in both cases and only the extra 40 depends on the
    // badge. With m = 106.67 the glyph starts at 14.27 with a badge and at -25.73 without one.
    EXPECT_NEAR(66.0f - 0.86f * m + (with_badge ? 40.0f : 0.0f),
                uirig::glyph_left(r.vertices() + first_glyph, 0), 1e-3);
  }
}

TEST(UiPageDraw, AFailedDrawStopsTheWalks) {
  for (bool wide : {false, true}) {
    UiRig rig;
    rig.set_images({record(0x51, 3)});
    // Elements 11 and 12 are children of the group and 13 stands on the page itself, so a failure
    // in 11 has to stop the group's walk as well as the page's.
    ASSERT_EQ(UI_PAGE_OK, rig.load("18options", {image(11), image(12), lui::group_node(1, 0x200, {11, 12}), image(13)}));
    for (uint32_t id : {11u, 12u, 13u}) place(rig.find(id), 0, 0);
    rig.find(11u)->rotation[2] = 1e30f;  // refused by the processor
    // The elements after the failed one are not asked to draw at all.
    static uint32_t asked;
    asked = 0;
    // The counter and the class copy are static because a lambda used as a plain function pointer
    // can't capture locals. The copy is refreshed each round and differs from the image class only
    // in its draw slot.
    static UiElementClass counting;
    counting = *ui_image_class();
    counting.draw = [](UiElement*, void*, void*, float, float) -> int {
      ++asked;
      return 1;
    };
    rig.find(12u)->klass = &counting;
    rig.find(13u)->klass = &counting;
    // Both shapes are run so that the stop is checked with a margin of 0 and with the wide-screen
    // rules at work.
    rig.output(wide ? 1920 : 640, wide ? 1080 : 480);
    EXPECT_EQ(0, ui_page_draw(rig.page, rig.d(), &rig.text.list, 0, 0));
    EXPECT_TRUE(draw_context_failed(rig.d()));
    EXPECT_EQ(0u, rig.vertex_count());
    EXPECT_EQ(0u, asked);
    rig.find(12u)->klass = ui_image_class();
    rig.find(13u)->klass = ui_image_class();
  }
}

TEST(UiDefaultDraw, ButtonHintsArePairedFromTheTop) {
  UiRig rig;
  rig.set_images({record(0x51, 3)});
  std::vector<Bytes> nodes = {image(11), image(12), lui::node(23, 21, 0x200, uirig::label_data()),
                              lui::node(23, 22, 0x200, uirig::label_data()),
                              lui::group_node(102329075, 0x200, {11, 12}),
                              lui::group_node(6925556, 0x200, {21, 22})};
  ASSERT_EQ(UI_PAGE_OK, rig.load("18options", nodes));
  UiElement* icons = rig.find(102329075u);
  UiElement* labels = rig.find(6925556u);
  place(icons, 430, 370);
  place(labels, 430, 370);
  // The layout's rows are 16 apart: icons at 10 and 26, labels at 15 and 31. The placement pairs
  // the upper icon with the upper label and sets its own rows 20 apart.
  place(rig.find(11u), 0, 10, 20, 20);
  place(rig.find(12u), 0, 26, 20, 20);
  for (uint32_t id : {21u, 22u}) {
    UiLabel* l = (UiLabel*)rig.find(id);
    place(&l->base, 0, id == 21 ? 15 : 31);
    uint32_t err = 0;
    std::vector<uint16_t> t = uirig::wide("AB");
    ASSERT_EQ(1, ui_label_set_text(l, t.data(), 2, &rig.style, &err));
  }
  ui_default_draw(rig.screen->screen(), rig.d(), &rig.text.list);
  ASSERT_FALSE(draw_context_failed(rig.d()));
  // Icons first (the icon group is first in the page), then the labels' glyphs.
  ASSERT_EQ(2u * 4 + 4u * 4, rig.vertex_count());
  const FrameVertex* v = rig.vertices();
  // The upper pair is stepped 18.67 to the right of the lower one, which starts at 448. The
  // group's own x of 430 plays no part once the placement applies.
  const float x0 = 448.0f + 18.666666f;
  EXPECT_NEAR(x0, v[0].x, 1e-3);
  EXPECT_NEAR(370.0f + 16.0f, v[0].y, 1e-3);
  EXPECT_NEAR(x0 + 22.0f, v[1].x, 1e-3);  // grown by 1.1
  EXPECT_NEAR(448.0f, v[4].x, 1e-3);
  EXPECT_NEAR(370.0f + 36.0f, v[4].y, 1e-3);
  // The two icons take vertices 0 to 7, so the first label's glyphs start at 8. Its text begins 27
  // right of its icon's left edge, at about 493.67, and 4 below the icon's top.
  EXPECT_NEAR(x0 + 27.0f, uirig::glyph_left(v + 8, 0), 1e-3);
  EXPECT_NEAR(370.0f + 20.0f, uirig::glyph_top(v + 8, 0), 1e-3);
  // Everything moved is back.
  EXPECT_EQ(10.0f, rig.find(11u)->position[1]);
  // Position and scale are changed on the elements themselves while drawing, so both must return
  // to the layout's values or the next draw would start from moved ones.
  EXPECT_EQ(1.0f, rig.find(11u)->scale[0]);
  EXPECT_EQ(15.0f, rig.find(21u)->position[1]);
  // A visible child of the icon group that is no icon cancels the placement.
  rig.find(12u)->size[0] = 30;
  // Resetting the count makes the second draw record from vertex 0 again, so the check below reads
  // the new corner and not the one from the first draw.
  rig.d()->frame_vertex_count = 0;
  ui_default_draw(rig.screen->screen(), rig.d(), &rig.text.list);
  EXPECT_EQ(430.0f, rig.vertices()[0].x);
}

TEST(UiGroupDraw, PauseHintsAreLaidOutInsideTheButtons) {
  UiRig rig;
  rig.set_images({record(0x51, 3)});
  std::vector<Bytes> nodes = {image(11), image(12), lui::group_node(135836755, 0x200, {11, 12}),
                              lui::group_node(name_hash("buttons"), 0x200, {135836755})};
  ASSERT_EQ(UI_PAGE_OK, rig.load("31paus_freeride", nodes));
  place(rig.find("buttons"), 0, 0);
  place(rig.find(135836755u), 100, 200);
  // Both icons lie at the same point, so the different places expected below come from the hint
  // layout alone.
  place(rig.find(11u), 0, 0);
  place(rig.find(12u), 0, 0);
  rig.output(1920, 1080);
  const float m = ui_widescreen_margin(rig.d());
  ASSERT_EQ(1, ui_page_draw(rig.page, rig.d(), &rig.text.list, 0, 0));
  ASSERT_EQ(8u, rig.vertex_count());
  const float gx = 0.92f * m + 100.0f;  // "buttons" itself is shifted by the table
  // With a margin of 106.67, gx is 98.13 + 100 = 198.13. The first icon starts at 242.13 and the
  // second 18.67 further left and 20 lower. Widths grow by 1.2222, so 10 becomes 12.22, unlike the
  // 1.1 used by the default draw's placement.
  EXPECT_NEAR(gx + 44.0f, rig.vertices()[0].x, 1e-3);
  EXPECT_NEAR(218.0f, rig.vertices()[0].y, 1e-3);
  EXPECT_NEAR(gx + 44.0f - 18.666666f, rig.vertices()[4].x, 1e-3);
  EXPECT_NEAR(238.0f, rig.vertices()[4].y, 1e-3);
  EXPECT_NEAR(gx + 44.0f + 10.0f * 1.2222222f, rig.vertices()[1].x, 1e-3);
  EXPECT_EQ(0.0f, rig.find(11u)->position[0]);
  // Elsewhere a hint group at the hint place inside a group moves 0.92 m right.
  UiRig other;
  other.set_images({record(0x51, 3)});
  ASSERT_EQ(UI_PAGE_OK, other.load("18options", {image(11), lui::group_node(6925556, 0x200, {11}),
                                                 lui::group_node(77, 0x200, {6925556})}));
  place(other.find(77u), 0, 0);
  // (425, 370) is the hint place the rule tests for, and group 77 supplies the enclosing group.
  // The move is 0.92 x 106.67 = 98.13, so the icon lands at 523.13.
  place(other.find(6925556u), 425, 370);
  place(other.find(11u), 0, 0);
  other.output(1920, 1080);
  ASSERT_EQ(1, ui_page_draw(other.page, other.d(), &other.text.list, 0, 0));
  EXPECT_NEAR(425.0f + 0.92f * m, other.vertices()[0].x, 1e-3);
}

// A rig whose screen is open and flagged as drawn, both of which the manager's pass needs before
// it calls the draw slot. The other fields hold what that slot saw during the pass.
struct PassRig : UiRig {
  uint32_t draws = 0;
  RenderStateRecord seen = {};
  BatcherViewport viewport = {};
  float ortho[4] = {};
  PassRig() {
    ui_screen_open(&manager, screen->screen(), 1, 0);
    screen->base.flags |= UI_SCREEN_DRAWN;
  }
};

// The pass rig of the running test; the draw slot has no user pointer of its own.
PassRig* g_pass = nullptr;
// Copies state, viewport and ortho by value while the pass is running, because they are restored
// by the time the pass returns. It dereferences g_pass, so a test must set that before it installs
// this function and draws.
void pass_draw(UiScreen* s, void* context, void* target) {
  DrawContext* d = (DrawContext*)context;
  ++g_pass->draws;
  g_pass->seen = *d->state;
  g_pass->viewport = d->batcher->viewport;
  memcpy(g_pass->ortho, d->view->ortho, sizeof g_pass->ortho);
  ui_default_draw(s, context, target);
}

// A snapshot of how deep each stack is. The state and view pointers point at the current top, so
// equal pointers mean balanced pushes and pops; the viewport has no such pointer here and is
// compared by value.
struct Stacks {
  RenderStateRecord* state;
  ViewRecord* view;
  uint64_t matrix_top;
  BatcherViewport viewport;
};
Stacks stacks_of(UiRig& rig) {
  return Stacks{rig.d()->state, rig.d()->view, rig.text.rig.stack.top, rig.text.rig.batcher->viewport};
}
void expect_same(const Stacks& a, const Stacks& b) {
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.view, b.view);
  EXPECT_EQ(a.matrix_top, b.matrix_top);
  EXPECT_EQ(0, memcmp(&a.viewport, &b.viewport, sizeof a.viewport));
}

TEST(UiManagerDraw, SetsUpTheViewAndRestoresEverything) {
  for (uint32_t w : {640u, 1280u}) {
    PassRig rig;
    g_pass = &rig;
    rig.screen->table.draw = pass_draw;
    rig.set_images({record(0x51, 3)});
    ASSERT_EQ(UI_PAGE_OK, rig.load("18options", {image(11)}));
    place(rig.find(11u), 0, 0);
    rig.output(w, w == 640 ? 480 : 720);
    // The odd depth range is a marker. On 640 x 480 the draw slot must still see 0.25, which shows
    // that the pass left the viewport alone; on wide output it sees the pass's own 640 x 480
    // viewport.
    graphics_batcher_set_viewport(rig.text.rig.batcher, 0, 0, (int32_t)w, w == 640 ? 480 : 720, 0.25f, 0.75f);
    // Fills the current blend word with ones, so that a pass inheriting it instead of starting
    // from the defaults would fail the check on the recorded state.
    rig.d()->state->blend = 0xFFFFFFFFu;
    const Stacks before = stacks_of(rig);
    ASSERT_EQ(1, ui_manager_draw(&rig.manager, rig.d(), &rig.text.list, &rig.text.rig.stack));
    EXPECT_EQ(1u, rig.draws);
    expect_same(before, stacks_of(rig));
    // The base UI state with the pass's mode bits.
    const RenderStateRecord base = rig.d()->state_block->defaults;
    // The mask keeps bits 0, 1 and 21 to 31 of the default blend word. Bits 2 to 20 are replaced
    // by the pass's own value.
    EXPECT_EQ((base.blend & 0xFFE00003u) | 0x00120A14u, rig.seen.blend);
    EXPECT_EQ(3u, rig.seen.state & 3u);
    // The ortho carries the renderer's calibration, as window points mapped back do.
    const float* cal = rig.text.rig.settings.calibration;
    EXPECT_FLOAT_EQ(640.0f * cal[2], rig.ortho[2]);
    EXPECT_FLOAT_EQ(480.0f * cal[3], rig.ortho[3]);
    if (w == 1280) {
      EXPECT_EQ(640, rig.viewport.width);  // the wide pass's own viewport
      EXPECT_EQ(480, rig.viewport.height);
    } else {
      EXPECT_EQ(640, rig.viewport.width);
      EXPECT_EQ(0.25f, rig.viewport.depth_min);  // untouched on 4:3
    }
    EXPECT_EQ(4u, rig.vertex_count());
  }
}

TEST(UiManagerDraw, RefusalsLeaveTheStacksAsTheyWere) {
  {
    // A drawn screen without slot 14 ends the pass with 0.
    PassRig rig;
    rig.screen->table.draw = nullptr;
    const Stacks before = stacks_of(rig);
    EXPECT_EQ(0, ui_manager_draw(&rig.manager, rig.d(), &rig.text.list, &rig.text.rig.stack));
    expect_same(before, stacks_of(rig));
  }
  {
    // A screen without the drawn flag is not asked.
    PassRig rig;
    g_pass = &rig;
    rig.screen->table.draw = pass_draw;
    rig.screen->base.flags &= ~UI_SCREEN_DRAWN;
    EXPECT_EQ(1, ui_manager_draw(&rig.manager, rig.d(), &rig.text.list, &rig.text.rig.stack));
    EXPECT_EQ(0u, rig.draws);
  }
  // Each round exhausts one stack: state, view, then matrix. The matrix loop ends with capacity
  // minus top at 1, and the pass must already refuse there. In each round it has to return 0
  // before the screen is asked, with nothing left pushed.
  for (int full = 0; full < 3; ++full) {
    SCOPED_TRACE(full);
    PassRig rig;
    g_pass = &rig;
    rig.screen->table.draw = pass_draw;
    DrawContext* d = rig.d();
    MatrixStack* stack = &rig.text.rig.stack;
    if (full == 0) {
      while (draw_context_state_can_push(d)) draw_context_state_push(d);
    } else if (full == 1) {
      // The view pointer is set straight to the last record rather than pushed there, so the
      // cleanup below sets it back by hand.
      d->view = &d->renderer->views[VIEW_STACK_DEPTH - 1];
    } else {
      while (stack->capacity - stack->top > 1) draw_matrix_push(d, stack);
    }
    const Stacks before = stacks_of(rig);
    EXPECT_EQ(0, ui_manager_draw(&rig.manager, d, &rig.text.list, stack));
    EXPECT_EQ(0u, rig.draws);
    expect_same(before, stacks_of(rig));
    if (full == 0) {
      // The two pops report differently: the state pop returns 0 while it succeeds, the matrix pop
      // returns nonzero, so the loops test opposite conditions.
      while (draw_context_state_pop(d) == 0) {
      }
    } else if (full == 1) {
      d->view = &d->renderer->views[0];
    } else {
      while (draw_matrix_pop(d, stack)) {
      }
    }
  }
  UiRig rig;
  EXPECT_EQ(0, ui_manager_draw(nullptr, rig.d(), &rig.text.list, &rig.text.rig.stack));
  EXPECT_EQ(0, ui_manager_draw(&rig.manager, rig.d(), &rig.text.list, nullptr));
}

TEST(UiInput, PagesAndElements) {
  UiRig rig;
  ASSERT_EQ(UI_PAGE_OK, rig.load("18options", {lui::group_node(1, 0x200, {})}));
  uint32_t err = 0;
  int handled = 7;
  EXPECT_EQ(0, ui_element_input(nullptr, nullptr, &handled, &err));
  EXPECT_EQ(22u, err);
  UiElement* g = rig.find(1u);
  static int offered;
  offered = 0;
  static UiElementClass klass;
  klass = *g->klass;
  // Stands in for an element that consumes the input: it sets handled and counts the offers, which
  // shows whether the page passed the input on.
  klass.input = [](UiElement*, UiInputContext*, int* h, uint32_t*) -> int {
    ++offered;
    *h = 1;
    return 1;
  };
  g->klass = &klass;
  handled = 0;
  EXPECT_EQ(1, ui_page_input(rig.page, nullptr, &handled, &err));
  EXPECT_EQ(1, handled);
  EXPECT_EQ(1, offered);
  rig.page->root.flags |= UI_ELEMENT_NO_INPUT;  // the page takes no input
  EXPECT_EQ(1, ui_page_input(rig.page, nullptr, &handled, &err));
  // handled still holds 1 from the call before, so this also checks that a page taking no input
  // writes 0 and does not merely leave the value alone.
  EXPECT_EQ(0, handled);
  EXPECT_EQ(1, offered);
  g->klass = ui_group_class();
}

TEST(UiWindowPoint, LetterboxThenCalibration) {
  UiRig rig;
  RenderModule* holder = &rig.text.rig.module;
  float* cal = holder->renderer->settings->calibration;
  // Entries 0 and 1 are added to x and y, entries 2 and 3 scale them. All four differ, so swapped
  // axes or a scale applied after the offset would show.
  cal[0] = 10;
  cal[1] = 20;
  cal[2] = 2;
  cal[3] = 0.5f;
  HostInputEvent ev = {};
  ev.geometry = HostInputGeometry{1, 1280, 720, 1280, 720, 4, 3, 1, 0};
  float x = 0, y = 0;
  // A 960-wide picture in the middle of 1280: its left edge is at 160.
  ASSERT_EQ(0, ui_window_to_ui_point(holder, &ev, 160 + 480, 360, &x, &y));
  // The picture is 720 x 4 / 3 = 960 wide. A point 480 into it is halfway, which is 320 of 640,
  // and calibration makes that 2 x 320 + 10 = 650. For y, 360 of 720 is 240 of 480, giving 140.
  EXPECT_FLOAT_EQ(2 * 320.0f + 10, x);
  EXPECT_FLOAT_EQ(0.5f * 240.0f + 20, y);
  // x = 100 falls in the bar left of the picture, which starts at 160. That is answered with 34,
  // while a missing pointer is answered with 22.
  EXPECT_EQ(34, ui_window_to_ui_point(holder, &ev, 100, 360, &x, &y));
  EXPECT_EQ(22, ui_window_to_ui_point(nullptr, &ev, 100, 360, &x, &y));
  EXPECT_EQ(22, ui_window_to_ui_point(holder, &ev, 100, 360, nullptr, &y));
}

}  // namespace

namespace {

// Random element values (NaN, huge and ordinary positions, scales, sizes and angles) and
// random texts: the pass never writes past the frame vertices and never leaves a stack
// pushed.
TEST(UiManagerDraw, RandomValuesKeepTheBuffersAndStacks) {
  // The seed is fixed, so a failing round repeats exactly. Adding or removing a call to next()
  // changes every value drawn after it.
  uint32_t seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The low eight bits are dropped because the low bits of a generator that wraps at a power of
    // two repeat after very short periods.
    return seed >> 8;
  };
  const float specials[] = {0.0f, 1.0f, -1.0f, 640.0f, 1e30f, -1e30f, __builtin_nanf(""), 3.0e38f, 1e-30f, 90.0f};
  auto value = [&]() -> float {
    // The modulus must match the number of entries in specials. Otherwise the result is a whole
    // number from -1000 to 999.
    if (next() % 3 == 0) return specials[next() % 10];
    return (float)(int32_t)(next() % 2000) - 1000.0f;
  };
  for (uint32_t round = 0; round < 40; ++round) {
    UiRig rig;
    rig.set_images({record(0x51, 3)});
    std::vector<Bytes> nodes;
    for (uint32_t i = 0; i < 6; ++i) nodes.push_back(lui::node(23, 10 + i, 0x200 | (next() & 0x1F), uirig::label_data()));
    for (uint32_t i = 0; i < 6; ++i) nodes.push_back(image(20 + i));
    nodes.push_back(lui::group_node(30, 0x200, {10, 11, 20, 21}));
    ASSERT_EQ(UI_PAGE_OK, rig.load(round % 2 ? "31paus_freeride" : "18options", nodes));
    for (uint64_t i = 0; i < rig.page->table.count; ++i) {
      UiElement* e = rig.page->table.elements[i];
      if (!e) continue;
      for (int k = 0; k < 3; ++k) {
        e->position[k] = value();
        e->size[k] = value();
        e->scale[k] = value();
        // A refused angle such as 1e30 fails the draw and stops the walk, so leaving about half
        // the angles at 0 lets more of the page reach the vertex buffer.
        e->rotation[k] = next() % 2 ? value() : 0.0f;
      }
      // 0x3F shifted by 13 covers exactly the mask 0x7E000, the alignment bits. Any mix can come
      // up, including ones that ask for two alignments on the same axis.
      e->flags = (e->flags & ~0x7E000u) | ((next() & 0x3F) << 13);
      if (ui_is_label(e)) {
        std::vector<uint16_t> t(next() % 900);
        // About one character in seven is a carriage return and some of the rest are '|'. The
        // others run from 32 to 131, so a few lie past ASCII. The text can also be empty or up to
        // 899 long.
        for (uint16_t& u : t) u = (uint16_t)(next() % 7 == 0 ? 13 : next() % 5 == 0 ? '|' : 32 + next() % 100);
        uint32_t err = 0;
        ((UiLabel*)e)->options = (uint8_t)(next() & 0x77);
        if (next() % 2) ui_label_set_text_wrapped((UiLabel*)e, t.data(), t.size(), &rig.style, &err);
        else ui_label_set_text((UiLabel*)e, t.data(), (uint32_t)t.size(), &rig.style, &err);
      }
    }
    ui_screen_open(&rig.manager, rig.screen->screen(), 1, 0);
    rig.screen->base.flags |= UI_SCREEN_DRAWN;
    rig.output(round % 3 == 0 ? 640 : 2560, round % 3 == 0 ? 480 : 1080);
    const Stacks before = stacks_of(rig);
    // The result is not checked, since a refused value may rightly fail the pass. The stacks and
    // the vertex limit must hold either way.
    ui_manager_draw(&rig.manager, rig.d(), &rig.text.list, &rig.text.rig.stack);
    expect_same(before, stacks_of(rig));
    EXPECT_LE(rig.vertex_count(), (uint32_t)FRAME_VERTEX_CAPACITY);
  }
}

}  // namespace

namespace {

// A page of a label, an image and a group holding an image and a label, loaded from a
// built layout and drawn by the manager's pass at 640 x 480 and 1280 x 720: the recorded
// entries in order (layer, texture selector) and the corners the layout and the wide-screen
// rules give.
TEST(UiManagerDraw, PageReferenceList) {
  // One expected list entry. A texture of -1 means that the selector is not compared, which is
  // used for the glyphs.
  struct Entry {
    uint32_t layer;
    int16_t texture;
  };
  for (uint32_t w : {640u, 1280u}) {
    SCOPED_TRACE(w);
    PassRig rig;
    rig.screen->table.draw = ui_default_draw;
    rig.set_images({record(0x51, 3), record(0x52, 6)});
    std::vector<Bytes> nodes = {lui::node(23, 1, 0x202, uirig::label_data()),
                                lui::node(17, 2, 0x201, uirig::image_data(0x52)),
                                lui::node(17, 3, 0x204, uirig::image_data(0x51)),
                                lui::node(23, 4, 0x200, uirig::label_data()),
                                lui::group_node(name_hash("Menu"), 0x200, {3, 4})};
    ASSERT_EQ(UI_PAGE_OK, rig.load("31paus_freeride", nodes));
    place(rig.find(1u), 100, 20);
    place(rig.find(2u), 0, 0, 640, 480);
    place(rig.find(name_hash("Menu")), 300, 200);
    place(rig.find(3u), 10, 10, 20, 20);
    place(rig.find(4u), 40, 10);
    uint32_t err = 0;
    std::vector<uint16_t> t = uirig::wide("OK");
    ASSERT_EQ(1, ui_label_set_text((UiLabel*)rig.find(1u), t.data(), 2, &rig.style, &err));
    t = uirig::wide("GO");
    ASSERT_EQ(1, ui_label_set_text((UiLabel*)rig.find(4u), t.data(), 2, &rig.style, &err));
    rig.output(w, w == 640 ? 480 : 720);
    ASSERT_EQ(1, ui_manager_draw(&rig.manager, rig.d(), &rig.text.list, &rig.text.rig.stack));
    std::vector<const DrawListEntry*> got = rig.text.entries();
    // Entries keep the order of drawing and are not sorted by layer: two glyphs of "OK", the
    // full-screen picture, then the group's image and the two glyphs of "GO". The layer is 10 plus
    // the low bits of the node's flags, so 0x202 gives 12 and 0x204 gives 14.
    const Entry want[] = {{12, -1}, {12, -1}, {11, 6}, {14, 3}, {10, -1}, {10, -1}};
    ASSERT_EQ(6u, got.size());
    for (uint32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(want[i].layer, got[i]->state.control >> 26) << i;
      if (want[i].texture >= 0) {
        EXPECT_EQ(want[i].texture, got[i]->state.textures[0]) << i;
      }
    }
    // Four vertices per entry: "OK" takes 0 to 7, the picture 8 to 11, the group's image 12 to 15
    // and "GO" 16 to 23. At 1280 x 720 the group moves 192 left, putting its image at 118 and "GO"
    // at 148.
    const FrameVertex* v = rig.vertices();
    ASSERT_EQ(6u * 4, rig.vertex_count());
    const float m = ui_widescreen_margin(rig.d());
    EXPECT_FLOAT_EQ(100.0f, uirig::glyph_left(v, 0));
    EXPECT_FLOAT_EQ(20.0f, uirig::glyph_top(v, 0));
    // The full-screen picture reaches the margins of the pass's own 640-wide viewport.
    EXPECT_FLOAT_EQ(w == 640 ? 0.0f : -m, v[8].x);
    EXPECT_FLOAT_EQ(w == 640 ? 640.0f : 640.0f + m, v[9].x);
    // "Menu" moves 1.8 m left with its children.
    EXPECT_NEAR(310.0f - 1.8f * m, v[12].x, 1e-3);
    EXPECT_NEAR(210.0f, v[12].y, 1e-3);
    EXPECT_NEAR(340.0f - 1.8f * m, uirig::glyph_left(v + 16, 0), 1e-3);
  }
}

TEST(UiBoundsWidescreen, RowRuleAndGroupShift) {
  UiRig rig;
  ASSERT_EQ(UI_PAGE_OK,
            rig.load("07main_men", {lui::node(23, 7, 0x200, uirig::label_data()), lui::group_node(0x6ec, 0x200, {7})}));
  UiLabel* l = (UiLabel*)rig.find(7u);
  place(&l->base, 100, 50);
  uint32_t err = 0;
  std::vector<uint16_t> t = uirig::wide("AB");
  ASSERT_EQ(1, ui_label_set_text(l, t.data(), 2, &rig.style, &err));
  float plain[4], wide_rect[4];
  rig.output(640, 480);
  // The second argument is the row. On 4:3 output the margin is 0, so even row 2 leaves the box at
  // the label's own position.
  ASSERT_EQ(1, ui_element_bounds_widescreen(&l->base, 2, rig.d(), plain));
  EXPECT_FLOAT_EQ(100.0f, plain[0]);
  EXPECT_FLOAT_EQ(50.0f, plain[1]);
  rig.output(1920, 1080);
  const float m = ui_widescreen_margin(rig.d());
  ASSERT_EQ(1, ui_element_bounds_widescreen(&l->base, 2, rig.d(), wide_rect));
  // "07main_men" (0x8065fde): y + 0.09 m per row, x + 0.064 m, the box grown by
  // 1 + 0.00065 m, and the edges moved by the group 0x6ec's shift of 0.39 m.
  EXPECT_EQ(0x8065fdeu, name_hash("07main_men"));
  // With a margin of 106.67 the left edge is 100 + 6.83 + 41.6 = 148.43 and the top 50 + 2 x 9.6 =
  // 69.2. The 17 wide text becomes 18.18.
  EXPECT_NEAR(100.0f + 0.064f * m + 0.39f * m, wide_rect[0], 1e-3);
  EXPECT_NEAR(50.0f + 0.09f * m * 2, wide_rect[1], 1e-3);
  EXPECT_NEAR(17.0f * (1 + 0.00065f * m), wide_rect[2] - wide_rect[0], 1e-3);
  EXPECT_EQ(100.0f, l->base.position[0]);  // restored
  EXPECT_EQ(1.0f, l->base.scale[0]);
  // On "18options" the group 0x6ec is shifted by 0.92 m and the row step is 0.06 m.
  UiRig other;
  ASSERT_EQ(UI_PAGE_OK, other.load("18options",
                                   {lui::node(23, 7, 0x200, uirig::label_data()), lui::group_node(0x6ec, 0x200, {7})}));
  UiLabel* o = (UiLabel*)other.find(7u);
  place(&o->base, 100, 50);
  ASSERT_EQ(1, ui_label_set_text(o, t.data(), 2, &other.style, &err));
  other.output(1920, 1080);
  ASSERT_EQ(1, ui_element_bounds_widescreen(&o->base, 1, other.d(), wide_rect));
  // This page adds no x step of its own, so the left edge is 100 + 98.13 = 198.13. Row 1 moves the
  // top by 6.4 to 56.4.
  EXPECT_NEAR(100.0f + 0.92f * m, wide_rect[0], 1e-3);
  EXPECT_NEAR(50.0f + 0.06f * m, wide_rect[1], 1e-3);
}

}  // namespace

namespace {

TEST(UiManagerDraw, StackThenSideScreens) {
  PassRig rig;
  g_pass = &rig;
  static std::vector<std::string> order;
  // The list is static so that the captureless draw lambda can reach it, and it therefore outlives
  // one run of the test. Without the clear a repeated run would find the earlier names still in
  // it.
  order.clear();
  rig.screen->table.draw = [](UiScreen* s, void*, void*) { order.push_back(screen_double_of(s)->name); };
  ScreenDouble side(&rig.manager, "side", &rig.log);
  side.table.draw = rig.screen->table.draw;
  ASSERT_EQ(0, ui_side_append(&rig.manager, side.screen()));
  side.base.flags |= UI_SCREEN_DRAWN;
  ScreenDouble hidden(&rig.manager, "hidden", &rig.log);
  hidden.table.draw = rig.screen->table.draw;
  ASSERT_EQ(0, ui_side_append(&rig.manager, hidden.screen()));
  // The hidden screen has a working draw slot and is linked like the other one, so only the
  // missing flag can keep its name out of the list.
  hidden.base.flags &= ~UI_SCREEN_DRAWN;
  EXPECT_EQ(1, ui_manager_draw(&rig.manager, rig.d(), &rig.text.list, &rig.text.rig.stack));
  EXPECT_EQ((std::vector<std::string>{"a", "side"}), order);
  // Both side screens are locals declared after the rig and are destroyed before it. Unlinking
  // them first keeps the manager from holding pointers to screens that are gone.
  ui_screen_unlink(side.screen());
  ui_screen_unlink(hidden.screen());
}

}  // namespace
