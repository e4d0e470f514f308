/*
 * Drives the title screen through its handler table and checks the notice shown while a controller
 * is missing. A title is created in the rig's factory slot and then activated, which loads the
 * page that showing, entering, closing and drawing work on. Counters in the rig's shared context
 * steer it: counter 0 holds back the prompt, and setting counter 1 to 1 makes the draw handler add
 * the notice. ConnectRig supplies a usable font, so that the notice can be checked by counting and
 * reading vertices.
 */
#include <gtest/gtest.h>

#include "frontend/core/fe_title.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "host/common/name_hash.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"

namespace {

using ferig::FeRig;

FeTitleScreen* make_title(FeRig& rig) {
  uint32_t err = 0;
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. A failed creation is therefore reported, but the caller carries on.
  EXPECT_EQ(1, fe_title_screen_create(&rig.p->title, rig.p, &err));
  return reinterpret_cast<FeTitleScreen*>(rig.p->title);
}

// The title activated by hand (page loaded), as the framework does before the show phase.
FeTitleScreen* activated_title(FeRig& rig) {
  FeTitleScreen* t = make_title(rig);
  uint32_t err = 0;
  EXPECT_EQ(1, t->base.handlers->activate(&t->base, &err)) << err;
  return t;
}

UiElement* element(FeTitleScreen* t, const char* name) {
  // The lookup goes through the loaded page, so the title must be activated first.
  return ui_page_find_element(&t->page->table, name_hash(name));
}

TEST(FeTitle, CreatedWithItsLinksAndTwelveHandlers) {
  FeRig rig;
  // Starting at 2 proves that creating a title resets this counter to -1.
  rig.ctx.counters[1] = 2;
  FeTitleScreen* t = make_title(rig);
  EXPECT_EQ(0u, t->base.identity);
  EXPECT_EQ(255, t->base.player);
  EXPECT_EQ(0x0F, t->base.pad_mask);
  EXPECT_EQ(-1, rig.ctx.counters[1]);
  EXPECT_EQ(&rig.p->screen_hooks, t->base.destroy_data);
  EXPECT_EQ(0, t->cursor_index);
  const void* const* slots = reinterpret_cast<const void* const*>(t->base.handlers);
  for (int i = 0; i < 25; ++i) {
    const bool filled = i == 1 || i == 2 || i == 3 || i == 4 || i == 5 || i == 7 || i == 8 || i == 10 || i == 14 ||
                        i == 15 || i == 16 || i == 19;
    EXPECT_EQ(filled, slots[i] != nullptr) << i;
  }
  uint32_t result = 0, err = 0;
  EXPECT_EQ(1, t->base.handlers->menu_scroll(&t->base, nullptr, 6, 0, &result, &err));
  // The two events give results that differ only in the lowest bit: 0x101 for event 6 and 0x100
  // for event 7.
  EXPECT_EQ(0x101u, result);
  EXPECT_EQ(1, t->base.handlers->menu_scroll(&t->base, nullptr, 7, 0, &result, &err));
  EXPECT_EQ(0x100u, result);
}

TEST(FeTitle, ThePromptShowsWhenTheSharedCounterRunsOut) {
  struct Case {
    int32_t counter;
    int calls;  // the show call that reports done
  } cases[] = {{300, 300}, {1, 1}, {0, 1}, {2, 2}};
  // The counter is lowered before it is tested. From 2, the first call leaves 1 and is not done,
  // and the second reaches 0 and shows the prompt. A counter of 0 finishes on the first call and
  // stays at 0.
  for (const Case& c : cases) {
    FeRig rig;
    rig.ctx.counters[0] = c.counter;
    FeTitleScreen* t = activated_title(rig);
    UiElement* prompt = element(t, "tReal");
    ASSERT_NE(nullptr, prompt);
    // The prompt is hidden by hand so that its visible flag can only come back through the show
    // step.
    prompt->flags &= ~UI_ELEMENT_VISIBLE;
    int done = 0, n = 0;
    uint32_t err = 0;
    // The bound of 1000 ends the loop if done never comes. The second argument is 1 on the first
    // call only.
    while (!done && n < 1000) {
      ASSERT_EQ(1, t->base.handlers->show_step(&t->base, n == 0, &done, &err));
      ++n;
      if (!done) {
        EXPECT_FALSE(prompt->flags & UI_ELEMENT_VISIBLE);
      }
    }
    EXPECT_EQ(c.calls, n) << c.counter;
    EXPECT_TRUE(prompt->flags & UI_ELEMENT_VISIBLE);
    EXPECT_TRUE(element(t, "Menu0000")->flags & UI_ELEMENT_ACTIVE);
    EXPECT_EQ(0, rig.ctx.counters[0]);
    // The next title shows its prompt on its first call.
    done = 0;
    // The counter lives in the shared context and stays at 0, so a new show does not wait again.
    ASSERT_EQ(1, t->base.handlers->show_step(&t->base, 1, &done, &err));
    EXPECT_EQ(1, done);
  }
}

TEST(FeTitle, ShowWithoutAPageFails) {
  FeRig rig;
  FeTitleScreen* t = make_title(rig);
  // Done starts at 1 so that the failing call has to clear it. Otherwise a caller could take the
  // failure for a finished show.
  int done = 1;
  uint32_t err = 0;
  EXPECT_EQ(0, t->base.handlers->show_step(&t->base, 1, &done, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, done);
}

TEST(FeTitle, ALongIdleSpellAsksForTheIntroMovieAndAPadChangeRestartsIt) {
  FeRig rig;
  FeTitleScreen* t = activated_title(rig);
  UiScreen* s = &t->base;
  // Reaching the limit is not enough: after exactly that many passes the count equals it and
  // nothing is asked for. The next pass requests the movie and sets the count back to 0.
  for (int i = 0; i < FE_TITLE_IDLE_LIMIT; ++i) ASSERT_EQ(1, s->handlers->input_update(&rig.input, s));
  EXPECT_EQ(0u, rig.ctx.movie_bits & SHELL_MOVIE_INTRO);
  EXPECT_EQ(FE_TITLE_IDLE_LIMIT, t->idle);
  ASSERT_EQ(1, s->handlers->input_update(&rig.input, s));  // the 1801st pass
  EXPECT_EQ(SHELL_MOVIE_INTRO, rig.ctx.movie_bits & SHELL_MOVIE_INTRO);
  EXPECT_EQ(0, t->idle);
  // A change on any pad restarts the count.
  for (uint32_t pad : {0u, 3u}) {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(1, s->handlers->input_update(&rig.input, s));
    EXPECT_EQ(100, t->idle);
    InputPortFrame frame = {};
    frame.count = 4;
    frame.entries[2].went_up = 1;
    // The pad record is saved and put back because frame is local to this round, and the pointer
    // to it would dangle afterwards.
    const UiPadRecord saved = rig.pads[pad];
    rig.pads[pad].input_state = &frame;
    ASSERT_EQ(1, s->handlers->input_update(&rig.input, s));
    rig.pads[pad] = saved;
    EXPECT_EQ(0, t->idle) << pad;
  }
}

TEST(FeTitle, TheRememberedCursorSurvivesACloseAndReEntry) {
  FeRig rig;
  FeTitleScreen* t = activated_title(rig);
  UiMenu* menu = reinterpret_cast<UiMenu*>(element(t, "Menu"));
  ASSERT_TRUE(ui_is_menu(&menu->base));
  uint32_t err = 0;
  menu->cursor = 1;
  // Close stores the cursor under the screen's identity, which is 0 for the title, hence byte 0
  // below.
  t->base.handlers->close(&t->base, 0);
  EXPECT_EQ(1, rig.ctx.menu_memory.bytes[0]);
  // Both places that can hold a cursor are reset, so a 1 seen after entering must come from the
  // menu memory.
  menu->cursor = 0;
  menu->pending = UI_MENU_NO_CURSOR;
  ASSERT_EQ(1, t->base.handlers->enter(&t->base, 0, &err)) << err;
  // The menu may move to the remembered entry at once or keep it pending for later, and either
  // counts as restored.
  EXPECT_EQ(1, menu->cursor == 1 || menu->pending == 1);
  EXPECT_TRUE(t->page->root.flags & UI_ELEMENT_ACTIVE);
}

TEST(FeTitle, SetUpGivesThePromptItsKeyAndRefusesAPromptThatIsNoLabel) {
  FeRig rig;
  FeTitleScreen* t = activated_title(rig);
  UiLabel* prompt = reinterpret_cast<UiLabel*>(element(t, "tReal"));
  ASSERT_TRUE(ui_is_label(&prompt->base));
  EXPECT_EQ(name_hash("kT_FEPressSTARTXBOX"), prompt->text_id);  // set while the page was built
  EXPECT_FALSE(prompt->base.flags & UI_ELEMENT_TEXT_KEPT);
  EXPECT_EQ(0u, prompt->base.sound_second);
  uint32_t err = 0;
  // The two fields are spoiled by hand and the set-up is run again, to show that it clears them
  // itself and does not rely on how the page was built.
  prompt->base.flags |= UI_ELEMENT_TEXT_KEPT;
  prompt->base.sound_second = 6;
  ASSERT_EQ(1, t->base.handlers->element_config(&t->base, &prompt->base, &err));
  EXPECT_FALSE(prompt->base.flags & UI_ELEMENT_TEXT_KEPT);
  EXPECT_EQ(0u, prompt->base.sound_second);
  UiElement group = {};
  ui_group_init(&group, uirig::UiRig::kOrigin);
  // The group has the prompt's name but is no label, so it is refused. Under another name the same
  // element passes, because only the prompt's class is checked.
  group.identifier = name_hash("tReal");
  EXPECT_EQ(0, t->base.handlers->element_config(&t->base, &group, &err));
  EXPECT_EQ(22u, err);
  group.identifier = name_hash("Other");
  EXPECT_EQ(1, t->base.handlers->element_config(&t->base, &group, &err));
  EXPECT_EQ(0, t->base.handlers->element_config(&t->base, nullptr, &err));
  EXPECT_EQ(22u, err);
}

TEST(FeTitle, AShowStepWithoutDoneStaysInPhase4UntilThePageEntersIt) {
  for (uint16_t enter_frame : {0, 3}) {
    FeRig rig(enter_frame);
    // Thirteen frames are run in all, far fewer than this counter, so the show step never reports
    // done. Only the page's own enter at frame 3 can move the screen on to running, and with 0 it
    // stays in showing.
    rig.ctx.counters[0] = 100000;  // the prompt never shows
    FeTitleScreen* t = make_title(rig);
    ASSERT_EQ(0, ui_screen_open_next(&rig.manager, &t->base));
    uint32_t err = 0;
    ASSERT_EQ(0, rig.frame(&err)) << err;
    EXPECT_EQ((uint32_t)SCREEN_PHASE_SHOWING, ui_screen_phase(&t->base));
    for (int i = 0; i < 12; ++i) ASSERT_EQ(0, rig.frame(&err)) << err;
    EXPECT_EQ(enter_frame ? (uint32_t)SCREEN_PHASE_RUNNING : (uint32_t)SCREEN_PHASE_SHOWING,
              ui_screen_phase(&t->base))
        << enter_frame;
  }
}

struct ConnectRig : FeRig {
  ConnectRig() {
    // The notice finds its font by this hash, so changing the entry is how later tests make the
    // lookup fail.
    fonts.entries[0].hash = name_hash("fefont");
    font.font.usable = 1;
    font.font.style.reserved[0] = font.font.style.reserved[1] = 1.0f;
  }
  int draw(uint32_t mask, uint32_t* err) {
    return ui_draw_connect_controller(&services, &manager, d(), &text.list, mask, err);
  }
};

TEST(FeConnectController, PadNumbersAndTheFormatter) {
  // The number is mostly the lowest set bit plus one: mask 12 has bits 2 and 3 and gives 3. Masks
  // 0 and 10 do not follow this and give 1.
  const uint32_t expected[16] = {1, 1, 2, 1, 3, 1, 2, 1, 4, 1, 1, 1, 3, 1, 2, 1};
  for (uint32_t m = 0; m < 16; ++m) EXPECT_EQ(expected[m], connect_pad_number(m)) << m;
  struct Case {
    const char* format;
    const char* text;
    int result;
  } cases[] = {{"PAD %d", "PAD 3", 0}, {"%i/%u", "3/3", 0}, {"100%%", "100%", 0},
               {"PAD %s", "", 129},    {"PAD %", "", 129},   {"", "", 0}};
  for (const Case& c : cases) {
    std::vector<uint16_t> f = uirig::wide(c.format);
    // The formatter reads 16-bit text up to a zero, which has to be appended here.
    f.push_back(0);
    uint16_t* out = nullptr;
    EXPECT_EQ(c.result, connect_text_format_pad(f.data(), 3, &out)) << c.format;
    if (c.result == 0) {
      std::string s;
      for (uint16_t* p = out; *p; ++p) s.push_back((char)*p);
      EXPECT_EQ(c.text, s);
    } else {
      EXPECT_EQ(nullptr, out);
    }
    // On success the text belongs to the caller. After a failure out is null, and freeing null
    // does nothing.
    free(out);
  }
}

TEST(FeConnectController, DrawsBothLinesOverABlackBand) {
  ConnectRig rig;
  rig.load_texts();
  rig.output(640, 480);
  uint32_t err = 0;
  // Only bit 2 is set, so the second line reads "PAD 3".
  ASSERT_EQ(1, rig.draw(1u << 2, &err)) << err;
  // "CONNECT" and "PAD 3" as glyph quads, then the band's strip.
  const uint32_t glyphs = 7 + 5;
  ASSERT_EQ(4 * glyphs + 4, rig.vertex_count());
  const FrameVertex* v = rig.vertices();
  const FrameVertex* band = v + 4 * glyphs;
  EXPECT_EQ(0.0f, band[0].x);
  EXPECT_EQ(270.0f, band[0].y);
  // Strip order: top left, top right, bottom left, bottom right. The band spans the full 640 and
  // is 80 high.
  const float corners[4][2] = {{0, 270}, {640, 270}, {0, 350}, {640, 350}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i][0], band[i].x) << i;
    EXPECT_EQ(corners[i][1], band[i].y) << i;
    EXPECT_EQ(0xFF000000u, band[i].colour) << i;
  }
  // The second line 30 below the first.
  EXPECT_FLOAT_EQ(uirig::glyph_top(v, 0) + 30.0f, uirig::glyph_top(v, 7));
  // Centred on 320 at 0.7 of the base scale: "CONNECT" is 6 x 9 + 8 wide.
  const float width = (6 * 9 + 8) * 0.7f;
  EXPECT_NEAR(320.0f - width * 0.5f, uirig::glyph_left(v, 0) * 1.0f, 1.5f);
}

TEST(FeConnectController, ABadSecondTextFailsWith129AndDrawsNothingOfIt) {
  ConnectRig rig;
  rig.load_texts("PAD %s");
  rig.output(640, 480);
  uint32_t err = 0;
  EXPECT_EQ(0, rig.draw(1, &err));
  EXPECT_EQ(129u, err);
  // Not even the good first line is drawn, so the second text has to be formatted before any glyph
  // is put out.
  EXPECT_EQ(0u, rig.vertex_count());
}

TEST(FeConnectController, WideOutputUsesThePixelViewAndARefusedOneFailsWith5) {
  {
    ConnectRig rig;
    rig.load_texts();
    rig.output(1280, 720);
    uint32_t err = 0;
    ASSERT_EQ(1, rig.draw(1, &err)) << err;
    EXPECT_EQ(4u * 12 + 4, rig.vertex_count());
  }
  {
    ConnectRig rig;
    rig.load_texts();
    rig.output(1280, 720);
    // A perspective view makes the pixel view fail. The texts are already out by then and are not
    // taken back, so a failed call can leave 48 vertices behind.
    rig.d()->view->type = VIEW_PERSPECTIVE;
    uint32_t err = 0;
    EXPECT_EQ(0, rig.draw(1, &err));
    EXPECT_EQ(5u, err);
    EXPECT_EQ(4u * 12, rig.vertex_count());  // the texts, no band
  }
  {
    // A 4:3 output never asks for the pixel view.
    ConnectRig rig;
    rig.load_texts();
    rig.output(640, 480);
    rig.d()->view->type = VIEW_PERSPECTIVE;
    uint32_t err = 0;
    EXPECT_EQ(1, rig.draw(1, &err)) << err;
    EXPECT_EQ(4u * 12 + 4, rig.vertex_count());
  }
}

TEST(FeConnectController, RefusalsBeforeAnythingIsDrawn) {
  ConnectRig rig;
  rig.load_texts();
  uint32_t err = 0;
  // An empty service table has no font to offer, so the call must fail before drawing.
  ModuleServices other = {};
  EXPECT_EQ(0, ui_draw_connect_controller(&other, &rig.manager, rig.d(), &rig.text.list, 1, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, ui_draw_connect_controller(&rig.services, &rig.manager, rig.d(), nullptr, 1, &err));
  EXPECT_EQ(22u, err);
  // With the entry renamed, "fefont" is not found, which is error 120 and not the 22 used for bad
  // arguments.
  rig.fonts.entries[0].hash = name_hash("hudfont");
  EXPECT_EQ(0, rig.draw(1, &err));
  EXPECT_EQ(120u, err);
  EXPECT_EQ(0u, rig.vertex_count());
  EXPECT_EQ(0, fe_draw_connect_controller(nullptr, rig.d(), &rig.text.list, 1, &err));
  EXPECT_EQ(22u, err);
}

TEST(FeConnectController, TheTitleDrawsItWhileAControllerIsMissing) {
  ConnectRig rig;
  rig.load_texts();
  rig.output(640, 480);
  FeTitleScreen* t = activated_title(rig);
  t->base.handlers->draw(&t->base, rig.d(), &rig.text.list);
  // Vertices pile up over the draws, so this count of one plain page is the base for the sum
  // below: two pages plus the notice's 52.
  const uint32_t without = rig.vertex_count();
  rig.ctx.counters[1] = 1;
  t->base.handlers->draw(&t->base, rig.d(), &rig.text.list);
  EXPECT_EQ(2 * without + 4u * 12 + 4, rig.vertex_count()) << without;  // the page twice, then the notice
  EXPECT_FALSE(draw_context_failed(rig.d()));
  // A failed message latches in the draw context.
  rig.fonts.entries[0].hash = 0;
  t->base.handlers->draw(&t->base, rig.d(), &rig.text.list);
  EXPECT_TRUE(draw_context_failed(rig.d()));
  EXPECT_EQ(120, rig.d()->sticky_error);
}

}  // namespace
