// Choices over pages built from layout files: entries, steps in both orientations, the
// UIPrevious press and the draw through a temporary label.
#include <gtest/gtest.h>

#include "tests/support/ui_widget_rig.h"

namespace {

using lui::Bytes;
using namespace uiwidget;
using Calls = std::vector<std::string>;

struct ChoiceRig : WidgetRig {
  UiChoice* c = nullptr;
  void build(uint32_t flags = 0x200) {
    ASSERT_EQ(UI_PAGE_OK, load(0x4321, {choice(50, flags)}));
    c = (UiChoice*)find(50);
    ASSERT_TRUE(ui_is_choice(&c->base));
    name(0, &c->base);
  }
  void fill(uint32_t n) {
    static const char* kNames[] = {"a", "b", "c", "d", "e", "f"};
    uint32_t err = 0;
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(1, ui_choice_add_ascii(c, kNames[i % 6], (int32_t)i, &err));
  }
};

TEST(UiChoice, ConstructionAndEntries) {
  ChoiceRig rig;
  rig.build();
  EXPECT_EQ(UI_CHOICE_SHADOW & 0, rig.c->options & UI_CHOICE_SHADOW);  // the node's shadow flag is clear
  EXPECT_TRUE(rig.c->base.flags & UI_ELEMENT_OPTION2);                 // always wraps
  EXPECT_EQ(0.5f, rig.c->dim_colour[0]);
  EXPECT_EQ(0.0f, rig.c->dim_colour[1]);
  uint32_t err = 0;
  // Without a text table the count grows and the entry stays empty.
  rig.manager.texts = nullptr;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(1, ui_choice_add(rig.c, 7, i, &err));
  EXPECT_EQ(nullptr, rig.c->entries[0].text);
  EXPECT_EQ(0u, rig.c->entries[0].text_id);
  EXPECT_EQ(0, ui_choice_add(rig.c, 7, 33, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(32, rig.c->count);
  EXPECT_EQ(0, ui_choice_add_ascii(rig.c, "x", 0, &err));
  EXPECT_EQ(22u, err);
  ui_choice_clear(rig.c);
  EXPECT_EQ(0, rig.c->count);
  // Plain texts: bytes are widened as signed values.
  ASSERT_EQ(1, ui_choice_add_ascii(rig.c, "A\xE9", 4, &err));
  EXPECT_EQ(u'A', rig.c->entries[0].text[0]);
  EXPECT_EQ(0xFFE9, rig.c->entries[0].text[1]);
  EXPECT_EQ(0, rig.c->entries[0].text[2]);
  EXPECT_EQ(4, rig.c->entries[0].value);
  EXPECT_EQ(0, ui_choice_add_ascii(rig.c, nullptr, 0, &err));
  rig.fill(4);
  ui_choice_select(rig.c, 5);
  EXPECT_EQ(0, rig.c->current);
  ui_choice_select(rig.c, 4);
  EXPECT_EQ(4, rig.c->current);
  ui_choice_select(rig.c, 5);
  EXPECT_EQ(4, rig.c->current);
}

TEST(UiChoice, StepsAndTheirEvents) {
  struct Case {
    const char* what;
    uint32_t node_flags;
    uint32_t entries;
    uint8_t start;
    uint32_t button;
    uint8_t current;
    Calls calls;
  };
  const Case cases[] = {
      {"horizontal right", 0x200, 3, 0, BTN_RIGHT, 1, {"16:9@0", "18:1/257"}},
      {"horizontal left wraps", 0x200, 3, 0, BTN_LEFT, 2, {"16:9@0", "18:0/257"}},
      {"horizontal ignores up", 0x200, 3, 0, BTN_UP, 0, {}},
      {"vertical up is forward", 0x240, 3, 0, BTN_UP, 1, {"16:9@0", "18:2/257"}},
      {"vertical down is back", 0x240, 3, 1, BTN_DOWN, 0, {"16:9@0", "18:3/257"}},
      {"vertical ignores left", 0x240, 3, 1, BTN_LEFT, 1, {}},
      {"one entry", 0x200, 1, 0, BTN_LEFT, 0, {"18:0/257"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChoiceRig rig;
    rig.build(k.node_flags);
    rig.fill(k.entries);
    ui_choice_select(rig.c, k.start);
    int handled = 0;
    uint32_t err = 0;
    ASSERT_EQ(1, rig.press(k.button, &rig.c->base, &handled, &err)) << err;
    EXPECT_EQ(k.current, rig.c->current);
    EXPECT_EQ(k.calls, rig.log.take());
    EXPECT_EQ(k.calls.empty() ? 0 : 1, handled);
    // Flags 0x101 back from slot 18: UI sound position 1 (event 2).
    EXPECT_EQ(k.calls.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{2}, rig.log.sounds);
  }
}

TEST(UiChoice, SequencesSoundsAndThePress) {
  ChoiceRig rig;
  ASSERT_EQ(UI_PAGE_OK, rig.load(0x4321, {lui::node(18, 50, 0x200, Bytes(8, 0), {0xFFFF, 0xFFFF, 0xFFFF, 7, 0xFFFF,
                                                                                 0xFFFF, 0xFFFF, 0xFFFF, 8, 9})}));
  rig.c = (UiChoice*)rig.find(50);
  rig.name(0, &rig.c->base);
  rig.fill(1);
  auto requests = [&] {
    uint32_t n = 0;
    for (UiSequenceRequest* r = rig.page->requests.first; r; r = r->next) ++n;
    return n;
  };
  // One entry: no slot 16 event, but slot 18, the back sequence and the sound.
  ASSERT_EQ(1, rig.press(BTN_LEFT, &rig.c->base));
  EXPECT_EQ((Calls{"18:0/257"}), rig.log.take());
  EXPECT_EQ(1u, requests());
  EXPECT_EQ((std::vector<uint32_t>{2}), rig.log.sounds);
  // Slot 18 answers bit 4 without bit 8: the first position (event 13), no sequence.
  rig.log.choice_flags = 0x10;
  rig.log.sounds.clear();
  ASSERT_EQ(1, rig.press(BTN_RIGHT, &rig.c->base));
  EXPECT_EQ(1u, requests());
  EXPECT_EQ((std::vector<uint32_t>{13}), rig.log.sounds);
  // Without slot 18 the sequence always starts.
  rig.screen->table.choice_changed = nullptr;
  rig.log.sounds.clear();
  ASSERT_EQ(1, rig.press(BTN_RIGHT, &rig.c->base));
  EXPECT_EQ(2u, requests());
  // UIPrevious: slot 16 event 6, sequence slot 3, the second position (event 3).
  rig.screen->table.choice_changed = slot18;
  rig.log.choice_flags = 0x101;
  rig.log.sounds.clear();
  rig.log.take();
  int handled = 0;
  ASSERT_EQ(1, rig.press(BTN_PREVIOUS, &rig.c->base, &handled));
  EXPECT_EQ(1, handled);
  EXPECT_EQ((Calls{"16:6@0", "18:4/257"}), rig.log.take());
  EXPECT_EQ(3u, requests());
  EXPECT_EQ((std::vector<uint32_t>{3}), rig.log.sounds);
  // Nothing pressed: not handled.
  ASSERT_EQ(1, rig.press(BTN_OPTION, &rig.c->base, &handled));
  EXPECT_EQ(0, handled);
  // A sound record without function: 129.
  rig.sound.hook.play = nullptr;
  uint32_t err = 0;
  EXPECT_EQ(0, rig.press(BTN_RIGHT, &rig.c->base, &handled, &err));
  EXPECT_EQ(129u, err);
}

TEST(UiChoice, DrawsTheCurrentEntryAsOneLine) {
  ChoiceRig rig;
  rig.build();
  uint32_t err = 0;
  ASSERT_EQ(1, ui_choice_add_ascii(rig.c, "ab\rcd", 0, &err));
  DrawContext* d = rig.d();
  const uint32_t before = rig.vertex_count();
  ASSERT_EQ(1, rig.c->base.klass->draw(&rig.c->base, d, &rig.text.list, 0, 0));
  const uint32_t drawn = rig.vertex_count() - before;
  EXPECT_GT(drawn, 0u);
  // All glyphs on one line: the same top for every sprite.
  const FrameVertex* v = rig.vertices() + before;
  for (uint32_t i = 1; i < drawn / 4; ++i) EXPECT_FLOAT_EQ(uirig::glyph_top(v, 0), uirig::glyph_top(v, i));
  // The entry's text is not taken over by the label.
  EXPECT_NE(nullptr, rig.c->entries[0].text);
  // Nothing without entries or past the count.
  ui_choice_clear(rig.c);
  const uint32_t after = rig.vertex_count();
  ASSERT_EQ(1, rig.c->base.klass->draw(&rig.c->base, d, &rig.text.list, 0, 0));
  EXPECT_EQ(after, rig.vertex_count());
}

}  // namespace
