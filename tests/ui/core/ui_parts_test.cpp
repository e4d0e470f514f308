// The two-part widgets over pages built from layout files: parts taken from the page, the
// pager's steps and input, the slider's steps and thumb, the meter's fill and the scroll
// bar's thumb and arrows.
#include <gtest/gtest.h>

#include "tests/support/ui_widget_rig.h"

namespace {

using lui::Bytes;
using namespace uiwidget;
using Calls = std::vector<std::string>;

// Flag word for the layout nodes of these tests. It is a value in the file's format, so the
// elements built from it are checked through the UI_ELEMENT_ constants instead.
enum : uint32_t { kShown = 0x200 };

// A group without children, the smallest element that a two-part widget can take. Its id is what a
// two_part node names as its first or second part.
Bytes part(uint32_t id) { return lui::group_node(id, kShown, {}); }

TEST(UiParts, BuilderTakesThePartsOutOfThePage) {
  WidgetRig rig;
  // In two_part the first number picks the kind (21 pager, 22 slider, 25 meter, 33 scroll bar),
  // the second is the widget's own id and the last two are the ids of its parts. No node has id
  // 99, and the load still succeeds with that part left empty.
  ASSERT_EQ(UI_PAGE_OK, rig.load(0x77, {part(1), part(2), two_part(21, 10, kShown, 1, 2), part(3),
                                        two_part(22, 11, kShown, 3, 99)}));
  UiPager* p = (UiPager*)rig.find(10);
  ASSERT_TRUE(ui_is_pager(&p->base));
  // Taken parts leave the tree but stay in the page's table, so a lookup by id still finds them.
  EXPECT_EQ(rig.find(1), p->part[0]);
  EXPECT_EQ(rig.find(2), p->part[1]);
  EXPECT_EQ(&p->base, p->part[0]->owner);
  EXPECT_EQ(nullptr, p->part[0]->in_page);
  EXPECT_FALSE(p->part[1]->flags & UI_ELEMENT_OPTION1);  // the body is not vertical
  EXPECT_TRUE(p->base.flags & 0x02);
  UiSlider* s = (UiSlider*)rig.find(11);
  ASSERT_TRUE(ui_is_slider(&s->base));
  EXPECT_EQ(rig.find(3), s->part[0]);
  EXPECT_EQ(nullptr, s->part[1]);  // not found: empty
  EXPECT_EQ(10, s->steps);
  EXPECT_EQ(0, s->value);
  // Only the widgets remain top-level.
  uint32_t top = 0;
  // Five nodes were loaded; parts 1, 2 and 3 now hang from their widgets, which leaves 10 and 11
  // under the root.
  for (UiElement* e = rig.page->root.first_child; e; e = e->next) ++top;
  EXPECT_EQ(2u, top);
  // Attaching in place destroys the old part (the sanitizer sees the free).
  UiElement* fresh = (UiElement*)calloc(1, sizeof(UiElement));
  const float base[3] = {0, 0, 0};
  ui_group_init(fresh, base);
  ui_slider_attach(s, 0, fresh);
  EXPECT_EQ(fresh, s->part[0]);
  // The index is the place in load order counted from 0 (ids 1, 2, 10, then 3), not the id. The
  // entry is cleared by hand because it would otherwise still point at the freed element.
  rig.page->table.elements[3] = nullptr;  // the table's entry of the freed part
}

TEST(UiParts, BuilderRefusals) {
  struct Case {
    const char* what;
    std::vector<Bytes> nodes;
  };
  // A part may have one owner. In the third row the pager has already taken 2 when the scroll bar
  // asks for it. In the last row the pager owns 1 and a group then lists it as a child.
  const Case cases[] = {
      {"same element twice", {part(1), two_part(25, 10, kShown, 1, 1)}},
      {"a pager's two parts the same element", {part(1), two_part(21, 10, kShown, 1, 1)}},
      {"part already owned", {part(1), part(2), two_part(25, 10, kShown, 1, 2), two_part(33, 11, kShown, 2, 3)}},
      {"owned part listed by a group", {part(1), two_part(21, 10, kShown, 1, 0), lui::group_node(12, kShown, {1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each row, so that a page refused halfway leaves nothing behind for the next
    // one.
    WidgetRig rig;
    EXPECT_EQ(UI_PAGE_BAD, rig.load(0x77, c.nodes));
  }
}

// A page with one pager, id 10, whose header is element 1 and whose body is element 2. The layout
// id can be chosen because the wide-screen offsets depend on it.
struct PagerRig : WidgetRig {
  UiPager* p = nullptr;
  PagerRig(uint32_t layout = 0x77) {
    // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand in a
    // constructor. A failed load is therefore reported without stopping the constructor.
    EXPECT_EQ(UI_PAGE_OK, load(layout, {part(1), part(2), two_part(21, 10, kShown, 1, 2)}));
    p = (UiPager*)find(10);
    // These numbers are what the log prints after the "@": 0 for the pager, 1 for the header, 2
    // for the body.
    name(0, &p->base);
    name(1, p->part[0]);
    name(2, p->part[1]);
  }
};

TEST(UiParts, PagerStepsAndInput) {
  PagerRig rig;
  int handled = 0;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.press(BTN_NEXT, &rig.p->base, &handled, &err));
  EXPECT_EQ(1, handled);
  // An entry reads slot, event, then the element's number: slot 16 got event 5 on the pager, and
  // slot 17 was called after it. take() also empties the log, so each check sees just the calls
  // made since the last one.
  EXPECT_EQ((Calls{"16:5@0", "17:0"}), rig.log.take());
  rig.log.toggle_flags = 0x01;
  ASSERT_EQ(1, rig.press(BTN_PREVIOUS, &rig.p->base, &handled, &err));
  EXPECT_EQ((Calls{"16:6@0", "17:1"}), rig.log.take());
  EXPECT_EQ((std::vector<uint32_t>{3}), rig.log.sounds);  // the second position, 6
  // Select reports event 4 through slot 16 and does not step, so no call to slot 17 follows.
  ASSERT_EQ(1, rig.press(BTN_SELECT, &rig.p->base, &handled, &err));
  EXPECT_EQ((Calls{"16:4@0"}), rig.log.take());
  // Anything else goes to the body (a group: not handled).
  ASSERT_EQ(1, rig.press(BTN_LEFT, &rig.p->base, &handled, &err));
  // The return value says that the input ran without error; whether anything used the button is
  // told separately through handled.
  EXPECT_EQ(0, handled);
  EXPECT_EQ(0, ui_pager_step(rig.p, 2, &err));
  EXPECT_EQ(22u, err);
  // No slot 17: 129 after slot 16 saw event 5.
  rig.screen->table.toggle_changed = nullptr;
  // The missing slot is noticed after the event has gone out, so a failed press can still have
  // been seen by the screen.
  EXPECT_EQ(0, rig.press(BTN_NEXT, &rig.p->base, &handled, &err));
  EXPECT_EQ(129u, err);
  EXPECT_EQ((Calls{"16:5@0"}), rig.log.take());
  // Activity reaches the header and the body, with the body's events.
  ASSERT_EQ(1, ui_element_set_active(&rig.p->base, 1, &err));
  EXPECT_TRUE(rig.p->part[0]->flags & UI_ELEMENT_ACTIVE);
  EXPECT_TRUE(rig.p->part[1]->flags & UI_ELEMENT_ACTIVE);
  ASSERT_EQ(1, ui_element_set_active(&rig.p->base, 0, &err));
  // Switching on and then off gives events 1 and 2, both logged on the body. The header's flag
  // changes too, but no event is logged for it.
  EXPECT_EQ((Calls{"16:1@2", "16:2@2"}), rig.log.take());
}

TEST(UiParts, PagerOffsetsOnWideOutput) {
  struct Case {
    const char* layout;
    // Shifts of the two parts as fractions of the wide-screen margin, negative to the left. A
    // layout with no entry of its own gets 0 for both.
    float header, body;
  };
  const Case cases[] = {{"19game_opt", -0.26f, 0.44f}, {"37beoptions", -0.52f, 0.52f}, {"00other", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    PagerRig rig(name_hash(c.layout));
    // Labels as parts show where each part is drawn.
    rig.output(1280, 720);
    // Read after the output size is set, since the margin follows from that size.
    const float m = ui_widescreen_margin(rig.d());
    UiLabel* h = (UiLabel*)calloc(1, sizeof(UiLabel));
    UiLabel* b = (UiLabel*)calloc(1, sizeof(UiLabel));
    const float base[3] = {0, 0, 0};
    ui_label_init(h, rig.page, base, rig.style.colour);
    ui_label_init(b, rig.page, base, rig.style.colour);
    uint32_t err = 0;
    const uint16_t a[1] = {'A'};
    ASSERT_EQ(1, ui_label_set_text(h, a, 1, &rig.style, &err));
    ASSERT_EQ(1, ui_label_set_text(b, a, 1, &rig.style, &err));
    // Attaching frees the parts that came from the file, so their table entries (0 and 1 in load
    // order) are cleared first.
    rig.page->table.elements[0] = rig.page->table.elements[1] = nullptr;
    ui_pager_attach(rig.p, 0, &h->base);
    ui_pager_attach(rig.p, 1, &b->base);
    ASSERT_EQ(1, rig.p->base.klass->draw(&rig.p->base, rig.d(), &rig.text.list, 100, 0));
    // One letter makes four vertices, so two labels give eight. The header is drawn first, which
    // makes it glyph 0 and the body glyph 1.
    ASSERT_EQ(8u, rig.vertex_count());
    const FrameVertex* v = rig.vertices();
    const float hx = uirig::glyph_left(v, 0), bx = uirig::glyph_left(v, 1);
    // Both labels hold the same letter at the same base, so bx less the body's shift is where an
    // unshifted letter would start. For 19game_opt the header lies 0.26 margins left of that point
    // and the body 0.44 right of it, 0.70 apart.
    EXPECT_NEAR(c.header * m, hx - (bx - c.body * m), 1e-3);
    EXPECT_NEAR((c.body - c.header) * m, bx - hx, 1e-3);
  }
}

struct SliderRig : WidgetRig {
  UiSlider* s = nullptr;
  SliderRig() {
    // The slider's node is written out by hand to fill its ten sequence slots: slots 0 to 7 hold
    // 0xFFFF, slot 8 holds 4 and slot 9 holds 5. The record before them is three words, the last
    // two being the part ids.
    EXPECT_EQ(UI_PAGE_OK, load(0x77, {part(1), part(2), lui::node(22, 10, kShown, [] {
                                        Bytes d;
                                        lui::put32(d, 0);
                                        lui::put32(d, 1);
                                        lui::put32(d, 2);
                                        return d;
                                      }(), {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 4, 5})}));
    s = (UiSlider*)find(10);
    name(0, &s->base);
  }
};

TEST(UiParts, SliderSteps) {
  SliderRig rig;
  int changed = 0;
  uint32_t err = 0;
  // Nothing at the ends.
  ASSERT_EQ(1, ui_slider_step(rig.s, -1, &changed, &err));
  // Reaching an end is not an error: the call returns 1 and reports through changed that nothing
  // happened. With 10 steps the values run from 0 to 9.
  EXPECT_EQ(0, changed);
  rig.s->value = 9;
  ASSERT_EQ(1, ui_slider_step(rig.s, 1, &changed, &err));
  EXPECT_EQ(0, changed);
  EXPECT_EQ(9, rig.s->value);
  EXPECT_TRUE(rig.log.take().empty());
  EXPECT_TRUE(rig.log.sounds.empty());
  ASSERT_EQ(1, rig.press(BTN_LEFT, &rig.s->base));
  EXPECT_EQ(8, rig.s->value);
  // A real step reports event 9, plays sound 2 and queues a sequence; the attempts at the ends
  // above did none of this.
  EXPECT_EQ((Calls{"16:9@0"}), rig.log.take());
  EXPECT_EQ((std::vector<uint32_t>{2}), rig.log.sounds);
  EXPECT_NE(nullptr, rig.page->requests.first);  // sequence slot 8
  ASSERT_EQ(1, rig.press(BTN_RIGHT, &rig.s->base));
  EXPECT_EQ(9, rig.s->value);
  // The step is a direction, -1 or 1. Any larger jump, here 2, is refused with error 22 and leaves
  // the value alone.
  EXPECT_EQ(0, ui_slider_step(rig.s, 2, &changed, &err));
  EXPECT_EQ(22u, err);
  // A failing sound after the change keeps the value.
  rig.sound.hook.play = nullptr;
  EXPECT_EQ(0, ui_slider_step(rig.s, -1, &changed, &err));
  EXPECT_EQ(129u, err);
  // The value moves from 9 to 8 before the sound is tried, so a caller that gets 0 back must not
  // assume that the slider stayed where it was.
  EXPECT_EQ(8, rig.s->value);
}

TEST(UiParts, SliderThumbPlacedAtEveryDraw) {
  struct Case {
    int32_t steps, value;
    float x;
  };
  // Track at x 5, 200 wide; thumb 20 wide.
  const Case cases[] = {{10, 3, 65.0f}, {10, 0, 5.0f}, {10, 9, 185.0f}, {2, 1, 185.0f}, {1, 0, 5.0f}, {0, 3, 5.0f}};
  for (const Case& c : cases) {
    // Packs both numbers into one for the failure message: steps 10 and value 3 print as 1003.
    SCOPED_TRACE(c.steps * 100 + c.value);
    SliderRig rig;
    rig.s->part[0]->position[0] = 5;
    rig.s->part[0]->size[0] = 200;
    rig.s->part[1]->size[0] = 20;
    // Set directly, without a step call, so the position checked below can come from the draw
    // alone.
    rig.s->steps = c.steps;
    rig.s->value = c.value;
    ASSERT_EQ(1, rig.s->base.klass->draw(&rig.s->base, rig.d(), &rig.text.list, 0, 0));
    EXPECT_FLOAT_EQ(c.x, rig.s->part[1]->position[0]);
  }
}

TEST(UiParts, MeterFill) {
  WidgetRig rig;
  // Meter 11 differs from meter 10 by node flag 0x40, which turns its fill from the width to the
  // height.
  ASSERT_EQ(UI_PAGE_OK, rig.load(0x77, {part(1), part(2), two_part(25, 10, kShown, 1, 2), part(3), part(4),
                                        two_part(25, 11, kShown | 0x40, 3, 4)}));
  UiMeter* m = (UiMeter*)rig.find(10);
  ASSERT_TRUE(ui_is_meter(&m->base));
  EXPECT_EQ(10, m->maximum);
  m->part[0]->size[0] = 100;
  m->part[0]->size[1] = 8;
  // The fill is the track's length times value over maximum, 100 * 5 / 10 = 50; the other
  // dimension is copied from the track.
  ui_meter_set_value(m, 5);
  EXPECT_FLOAT_EQ(50.0f, m->part[1]->size[0]);
  EXPECT_FLOAT_EQ(8.0f, m->part[1]->size[1]);
  ui_meter_set_value(m, 1000);  // far above the maximum: scaled as it stands
  EXPECT_FLOAT_EQ(10000.0f, m->part[1]->size[0]);
  // With a maximum of 0 there is no ratio to compute: the value is stored and the fill keeps its
  // size. The 7 is a marker that shows it was not written.
  m->maximum = 0;
  m->part[1]->size[0] = 7;
  ui_meter_set_value(m, 5);
  EXPECT_EQ(5, m->value);
  EXPECT_FLOAT_EQ(7.0f, m->part[1]->size[0]);
  // Flag 0x01: the height.
  UiMeter* v = (UiMeter*)rig.find(11);
  v->part[0]->size[0] = 10;
  v->part[0]->size[1] = 40;
  // 40 * 3 / 10 = 12, with the track's width of 10 copied.
  ui_meter_set_value(v, 3);
  EXPECT_FLOAT_EQ(10.0f, v->part[1]->size[0]);
  EXPECT_FLOAT_EQ(12.0f, v->part[1]->size[1]);
}

// A vertical scroll bar whose track is 100 long, so positions in the list turn into round numbers.
// The arrows and the extra element stay ordinary elements of the page; the bar merely points to
// them, unlike its two parts.
struct BarRig : WidgetRig {
  UiScrollBar* b = nullptr;
  BarRig() {
    EXPECT_EQ(UI_PAGE_OK, load(0x77, {part(1), part(2), two_part(33, 10, kShown | 0x40, 1, 2), part(3), part(4),
                                      part(5)}));
    b = (UiScrollBar*)find(10);
    b->arrow_up = find(3);
    b->arrow_down = find(4);
    b->extra = find(5);
    b->part[0]->position[0] = 4;
    b->part[0]->position[1] = 10;
    b->part[0]->size[0] = 6;
    b->part[0]->size[1] = 100;
  }
  bool shown(UiElement* e) { return (e->flags & UI_ELEMENT_VISIBLE) != 0; }
};

TEST(UiParts, ScrollBarWindow) {
  BarRig rig;
  uint32_t err = 0;
  // The arguments are the first line shown, the lines that fit and the total. The thumb starts at
  // 10 + 100 * 3 / 10 = 40 and is 100 * 5 / 10 = 50 long. Lines remain before 3 and after 3 + 5 =
  // 8, so both arrows show.
  ASSERT_EQ(1, ui_scrollbar_update(rig.b, 3, 5, 10, &err));
  UiElement* thumb = rig.b->part[1];
  EXPECT_FLOAT_EQ(4.0f, thumb->position[0]);
  EXPECT_FLOAT_EQ(40.0f, thumb->position[1]);
  EXPECT_FLOAT_EQ(6.0f, thumb->size[0]);
  EXPECT_FLOAT_EQ(50.0f, thumb->size[1]);
  EXPECT_TRUE(rig.shown(rig.b->arrow_up));
  EXPECT_TRUE(rig.shown(rig.b->arrow_down));
  // At the end: no down arrow; at the start: no up arrow.
  ASSERT_EQ(1, ui_scrollbar_update(rig.b, 5, 5, 10, &err));
  // 5 + 5 reaches the total of 10, so nothing is left below.
  EXPECT_FALSE(rig.shown(rig.b->arrow_down));
  ASSERT_EQ(1, ui_scrollbar_update(rig.b, 0, 5, 10, &err));
  EXPECT_FALSE(rig.shown(rig.b->arrow_up));
  // A window larger than the list is capped at the track.
  ASSERT_EQ(1, ui_scrollbar_update(rig.b, 0, 20, 10, &err));
  EXPECT_FLOAT_EQ(100.0f, thumb->size[1]);
}

TEST(UiParts, ScrollBarModesWhenEverythingFits) {
  struct Case {
    int32_t mode;
    bool arrows, extra, thumb, track;
  };
  // With 5 lines of 5 there is nothing to scroll, and the mode decides what stays visible: 0 hides
  // the whole bar, 1 keeps track and extra, 2 adds the arrows, 3 adds the thumb instead of the
  // arrows.
  const Case cases[] = {{0, false, false, false, false},
                        {1, false, true, false, true},
                        {2, true, true, false, true},
                        {3, false, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    BarRig rig;
    rig.b->mode = c.mode;
    uint32_t err = 0;
    ASSERT_EQ(1, ui_scrollbar_update(rig.b, 0, 5, 5, &err));
    EXPECT_EQ(c.arrows, rig.shown(rig.b->arrow_up));
    EXPECT_EQ(c.arrows, rig.shown(rig.b->arrow_down));
    EXPECT_EQ(c.extra, rig.shown(rig.b->extra));
    EXPECT_EQ(c.thumb, rig.shown(rig.b->part[1]));
    EXPECT_EQ(c.track, rig.shown(rig.b->part[0]));
  }
  // Count 0: the thumb takes the track's place and size.
  BarRig rig;
  rig.b->mode = 3;
  uint32_t err = 0;
  ASSERT_EQ(1, ui_scrollbar_update(rig.b, 0, 5, 0, &err));
  EXPECT_FLOAT_EQ(10.0f, rig.b->part[1]->position[1]);
  EXPECT_FLOAT_EQ(100.0f, rig.b->part[1]->size[1]);
  // An empty list differs from one that just fits: in mode 3 the arrow is hidden for 5 lines of 5
  // but still shown here.
  EXPECT_TRUE(rig.shown(rig.b->arrow_up));
}

TEST(UiParts, ScrollBarSequencesByName) {
  WidgetRig rig;
  // The file is put together here because load() takes nodes alone, and this test also needs a
  // sequence table whose entries can be found by the hash of their names.
  const Bytes file_nodes = lui::node_list({part(1), part(2), two_part(33, 10, kShown | 0x40, 1, 2)});
  rig.file = lui::file({{0x77, lui::block(file_nodes, lui::sequence_table({lui::sequence(name_hash("up"), 3, {}),
                                                                            lui::sequence(name_hash("down"), 6, {})})),
                         false}});
  ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, rig.file.data(), rig.file.size()));
  ASSERT_EQ(UI_PAGE_OK, ui_page_load(&rig.manager, &rig.page, rig.screen->screen(), 0x77, uirig::UiRig::kOrigin));
  UiScrollBar* b = (UiScrollBar*)ui_page_find_element(&rig.page->table, 10);
  strcpy(b->up_sequence, "up");
  strcpy(b->down_sequence, "down");
  uint32_t err = 0;
  ASSERT_EQ(1, ui_scrollbar_update(b, 2, 5, 10, &err));
  ASSERT_NE(nullptr, rig.page->requests.last);
  EXPECT_EQ(6, rig.page->requests.last->current);
  ASSERT_EQ(1, ui_scrollbar_update(b, 1, 5, 10, &err));
  EXPECT_EQ(3, rig.page->requests.last->current);
}

}  // namespace

namespace {

// The fuzz seed of the new kinds builds every one of them.
TEST(UiParts, FuzzSeedBuildsEveryKind) {
  uiwidget::WidgetRig rig;
  FILE* f = fopen(ZARN_TEST_SOURCE_DIR "/fuzz/corpus/lui/menus.lui", "rb");
  ASSERT_NE(nullptr, f);
  // 4096 is room for the read, and the second resize cuts the buffer to the bytes that were read.
  // A seed that outgrows it would be cut short, so raise the number with the file.
  rig.file.resize(4096);
  rig.file.resize(fread(rig.file.data(), 1, rig.file.size(), f));
  fclose(f);
  ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, rig.file.data(), rig.file.size()));
  // 13 is the layout's id inside the seed, and the numbers below are its element ids. They have to
  // change together with the seed.
  ASSERT_EQ(UI_PAGE_OK, ui_page_load(&rig.manager, &rig.page, rig.screen->screen(), 13, uirig::UiRig::kOrigin));
  auto at = [&](uint32_t id) { return ui_page_find_element(&rig.page->table, id); };
  EXPECT_TRUE(ui_is_menu(at(22)));
  EXPECT_TRUE(ui_is_choice(at(23)));
  EXPECT_TRUE(ui_is_pager(at(26)));
  EXPECT_TRUE(ui_is_slider(at(29)));
  EXPECT_TRUE(ui_is_meter(at(32)));
  EXPECT_TRUE(ui_is_scrollbar(at(35)));
  EXPECT_TRUE(ui_is_shape(at(36)));
  EXPECT_TRUE(ui_is_shape(at(37)));
}

}  // namespace
