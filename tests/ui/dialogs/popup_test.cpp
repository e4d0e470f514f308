// The popup box over a built "popup" page: its layout of texts and options, the cursor it
// starts on, the answers it sends to its parent's slot 8 (the nested confirmation first),
// the text-entry mode with its keyboard, and the overlay layer references of the gameplay
// form.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "game/loop/race_session.h"
#include "tests/support/popup_page.h"
#include "tests/support/ui_widget_rig.h"
#include "ui/core/shell_context.h"
#include "ui/dialogs/osk.h"
#include "ui/dialogs/popup.h"
#include "ui/dialogs/ui_overlay_ops.h"

namespace {

using lui::Bytes;
using uiwidget::label;
using uiwidget::menu;

// Drives popups over a built page and collects what they send to the parent's child_event slot in
// one static list, since the recording callback has no rig to write to. PopupRig clears that list
// on construction, so a second rig in a test starts it afresh. bring_up sets the content and then
// calls activate, show_step and enter in that order, without the manager; lay_out stops after the
// first show step, so that part sizes can be set beforehand. The flow test runs the same path
// through the manager's frames, and the last test swaps the overlay layer operations for counting
// ones.
std::vector<uint32_t>& answers() {
  static std::vector<uint32_t> a;
  return a;
}

// Records whatever event arrives, not just the answers, so tests that run through the manager must
// filter the list. It reports success with the error cleared.
int record_answer(UiScreen*, UiScreen*, uint32_t event, uint32_t* err) {
  *err = 0;
  answers().push_back(event);
  return 1;
}

uint32_t h(const char* s) { return name_hash(s); }

std::vector<Bytes> popup_nodes(bool with_entry_box = true) { return popuppage::nodes(with_entry_box); }

// The layout file is a member so that its bytes stay in place while the manager has them attached.
// The block behind ui_data is only an int: its address is what popup_init needs.
struct PopupRig : uiwidget::WidgetRig {
  ShellContext shell{};
  int ui_block = 0;  // the page-load data a popup requires
  PopupBox* p = nullptr;
  Bytes popup_file;

  explicit PopupRig(bool with_entry_box = true) : PopupRig(popup_nodes(with_entry_box)) {}
  explicit PopupRig(const std::vector<Bytes>& nodes) {
    answers().clear();
    // Must come before popup_init, which refuses a shell whose ui_data is null.
    shell.ui_data = &ui_block;
    screen->table.child_event = record_answer;
    popup_file = lui::file({{h("popup"), lui::block(lui::node_list(nodes), lui::sequence_table({})), false}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, popup_file.data(), popup_file.size()));
    uint32_t err = 0;
    EXPECT_EQ(1, popup_init(&p, nullptr, &shell, nullptr, &manager, screen->screen(), &err));
  }
  ~PopupRig() {
    uint32_t err = 0;
    // The nested popup is reached only through p, so its pages and its link go first, while p
    // still exists.
    if (p && p->nested) {
      ui_screen_free_pages(&p->nested->base);
      ui_screen_unlink(&p->nested->base);
    }
    if (p) {
      ui_screen_free_pages(&p->base);
      ui_screen_unlink(&p->base);
      // Freed with the pages above; cleared so that popup_destroy does not meet a stale pointer.
      p->page = nullptr;
      popup_destroy(&p, &err);
    }
  }
  // Activation, the show steps and the menu start, as the phase machine runs them.
  void bring_up(PopupBox* box, const PopupContent& c) {
    uint32_t err = 0;
    ASSERT_EQ(1, popup_set_content(box, &c, &err)) << err;
    const ScreenHandlerTable* t = popup_handlers();
    ASSERT_EQ(1, t->activate(&box->base, &err)) << err;
    int done = 0;
    // The second argument is 1 only on the first call, which does the layout. The limit of 100
    // stops the loop if the show never finishes.
    for (int i = 0; i < 100 && !done; ++i) ASSERT_EQ(1, t->show_step(&box->base, i == 0, &done, &err)) << err;
    ASSERT_TRUE(done);
    ASSERT_EQ(1, t->enter(&box->base, 0, &err)) << err;
  }
  UiElement* part(const char* name) { return ui_page_find_element(&p->page->table, h(name)); }
  bool visible(const char* name) { return (part(name)->flags & UI_ELEMENT_VISIBLE) != 0; }
  UiMenu* popup_menu() { return (UiMenu*)part("Menu0000"); }
  // The cursor, or the one kept for when the menu's screen becomes active.
  uint32_t cursor() {
    UiMenu* m = popup_menu();
    return m->pending != UI_MENU_NO_CURSOR ? m->pending : m->cursor;
  }
  uint32_t query(uint32_t event) {
    // 77 is no expected answer, so a query that leaves the flags unwritten cannot pass for a
    // result of 0.
    uint32_t flags = 77, err = 0;
    EXPECT_EQ(1, popup_menu_query(&p->base, popup_menu(), event, 0, &flags, &err));
    return flags;
  }
  // A null row sends the event without an element, as the keyboard's accepted event arrives.
  int item(const char* row, uint32_t event, uint32_t* err) {
    return popup_item_event(&p->base, row ? part(row) : nullptr, event, err);
  }
};

// All five texts are filled in whatever the count, so a test also shows that options from count
// upwards stay hidden.
PopupContent options(int32_t count) {
  static const char* const kTexts[] = {"One", "Two", "Three", "Four", "Five"};
  PopupContent c{};
  c.body = ui_text_bytes("Overwrite the save?");
  c.title = ui_text_bytes("Save");
  for (int i = 0; i < 5; ++i) c.options[i] = ui_text_bytes(kTexts[i]);
  c.option_count = count;
  c.cancellable = 1;
  return c;
}

std::vector<uint16_t> label_text(UiElement* e) {
  std::vector<uint16_t> out;
  // A label that was never given a text may have a null pointer; the result is then empty.
  const UiLabel* l = (const UiLabel*)e;
  for (const uint16_t* t = l->text; t && *t; ++t) out.push_back(*t);
  return out;
}

std::string narrow(const std::vector<uint16_t>& w) {
  std::string s;
  // Keeps only the low byte, which is enough for the ASCII texts used here.
  for (uint16_t c : w) s.push_back((char)c);
  return s;
}

TEST(PopupInit, DefaultsAndRefusals) {
  PopupRig r;
  EXPECT_EQ(-1, r.p->initial_cursor);
  EXPECT_EQ(1, r.p->cancellable);
  EXPECT_EQ(63, r.p->max_entry);
  EXPECT_EQ(-1, r.p->answer);
  EXPECT_EQ(1.0f, r.p->target_scale[0]);
  EXPECT_EQ(1.0f, r.p->focused_colour[1]);
  EXPECT_EQ(0.0f, r.p->normal_colour[1]);
  uint32_t err = 0;
  // A slot that already holds a popup is refused, so a live one cannot be overwritten and lost.
  PopupBox* other = r.p;
  EXPECT_EQ(0, popup_init(&other, nullptr, &r.shell, nullptr, &r.manager, r.screen->screen(), &err));
  EXPECT_EQ(22u, err) << "the slot must be empty";
  PopupBox* fresh = nullptr;
  EXPECT_EQ(0, popup_init(&fresh, nullptr, &r.shell, nullptr, &r.manager, nullptr, &err));
  EXPECT_EQ(22u, err);
  // A shell whose ui_data is null, unlike the rig's.
  ShellContext bare{};
  EXPECT_EQ(0, popup_init(&fresh, nullptr, &bare, nullptr, &r.manager, r.screen->screen(), &err));
  EXPECT_EQ(22u, err) << "a shell without its page-load data";
  EXPECT_EQ(nullptr, fresh);
  EXPECT_EQ(0, popup_open(r.p, &err));
  EXPECT_EQ(22u, err) << "no content yet";
  int32_t value = 0;
  EXPECT_EQ(0, popup_get_value(r.p, &value)) << "not laid out";
}

TEST(PopupLayout, OptionsCursorAndButtons) {
  PopupRig r;
  PopupContent c = options(2);
  // Menu rows are one higher than option numbers, because the entry row comes first: option 1 is
  // row 2.
  c.initial_cursor = 1;
  c.user_value = 4242;
  r.bring_up(r.p, c);
  EXPECT_EQ(2u, r.cursor()) << "initial cursor 1 starts on Option1, row 2";
  EXPECT_TRUE(r.visible("buttons"));
  EXPECT_TRUE(r.visible("Option1"));
  EXPECT_FALSE(r.visible("Option2"));
  // A hidden option also stops taking input, so the cursor cannot land on it.
  EXPECT_TRUE(r.part("Option2")->flags & UI_ELEMENT_NO_INPUT);
  EXPECT_FALSE(r.visible("TextBoxPair"));
  EXPECT_EQ("Two", narrow(label_text(r.part("Option1"))));
  int32_t value = 0;
  ASSERT_EQ(1, popup_get_value(r.p, &value));
  EXPECT_EQ(4242, value);

  PopupRig far;
  PopupContent c7 = options(3);
  // The starting option is limited to 0 up to count - 1 before the row is worked out. With three
  // options, 7 and 3 both give option 2, row 3; with two options, -5 gives option 0, row 1.
  c7.initial_cursor = 7;
  far.bring_up(far.p, c7);
  EXPECT_EQ(3u, far.cursor()) << "limited to the last option";
  PopupRig edge;
  PopupContent c3 = options(3);
  c3.initial_cursor = 3;
  edge.bring_up(edge.p, c3);
  EXPECT_EQ(3u, edge.cursor()) << "one past the last option";
  PopupRig low;
  PopupContent cl = options(2);
  cl.initial_cursor = -5;
  low.bring_up(low.p, cl);
  EXPECT_EQ(1u, low.cursor()) << "raised to the first option";
}

TEST(PopupLayout, TitleKindZeroAndMissingText) {
  PopupRig r;
  PopupContent c = options(1);
  c.title = ui_text_none();
  // No text has this id, so the label shows a placeholder made of "String " and the id as eight
  // hexadecimal digits.
  c.body = ui_text_id(0xbeef);
  r.bring_up(r.p, c);
  EXPECT_FALSE(r.visible("popupTitle"));
  UiElement* body = r.part("popupText");
  EXPECT_EQ(r.p->part_position[POPUP_TITLE][1], body->position[1]) << "the body starts at the title's place";
  EXPECT_EQ("String 0000beef", narrow(label_text(body)));
  float w = 0, hgt = 0;
  uint32_t err = 0;
  ASSERT_EQ(1, popup_measure_text(&r.manager, body, &c.body, &w, &hgt, &err));
  std::vector<uint16_t> expect = uirig::wide("String 0000beef");
  expect.push_back(0);
  float one = 0, unused = 0;
  UiTextValue x = ui_text_bytes("x");
  ASSERT_EQ(1, popup_measure_text(&r.manager, body, &x, &one, &unused, &err));
  EXPECT_EQ(15.0f * one, w) << "fifteen characters of the test font's one advance";
  // Exactly large enough: 7 characters, 8 digits and the terminator.
  char missing[16];
  dialog_missing_text(0xbeef, missing);
  EXPECT_STREQ("String 0000beef", missing);
  // An 8-bit text over 510 bytes is ignored.
  std::vector<char> huge(600, 'x');
  huge.back() = 0;
  UiTextValue v = ui_text_bytes(huge.data());
  ASSERT_EQ(1, ui_label_set_text_value(&r.manager, r.part("popupPost"), &v, &err));
  EXPECT_TRUE(label_text(r.part("popupPost")).empty());
}

TEST(PopupLayout, BreaksLayersAndCentring) {
  PopupRig r;
  PopupContent c = options(2);
  // In the source this is two backslashes and one carriage return, so the text has three lines.
  c.body = ui_text_bytes("First\\\\Second\rThird");
  c.layer_offset = 30;
  r.bring_up(r.p, c);
  const UiLabel* body = (const UiLabel*)r.part("popupText");
  EXPECT_EQ(3, body->line_count) << "a doubled backslash and CR end lines of 8-bit texts";
  // The layer is a 5-bit field at bit 8 of the flags, which is why adding the offset wraps at 32.
  auto layer = [&](const char* name) { return (r.part(name)->flags >> 8) & 0x1Fu; };
  const uint32_t base = (r.part("buttons")->flags >> 8) & 0x1Fu;
  EXPECT_EQ((base + 30) % 32, layer("popupText"));
  EXPECT_EQ((base + 30) % 32, layer("Option1"));
  EXPECT_EQ(base, layer("Menu0000")) << "the menu and its entry row keep their layer";
  EXPECT_EQ(base, layer("TextBoxPair"));
  // The widest option is centred on the 640-wide screen.
  const float widest = r.p->widest_option;
  EXPECT_EQ(3.0f * 9.0f, widest) << "\"One\" and \"Two\" of the test font";
  EXPECT_EQ((640.0f - widest) / 2.0f, r.part("Menu0000")->position[0]);
  // The menu starts below the title (10 + 5) and the body's three lines (10 + 3 each, then 10).
  EXPECT_EQ(r.p->part_position[POPUP_MENU][1] + 15.0f + 39.0f + 10.0f, r.part("Menu0000")->position[1]);
  // New content takes the previous offset away before adding its own.
  PopupContent d = options(2);
  // Had the old offset stayed, the layer would be base + 33, which wraps to base + 1. base + 3
  // shows that 30 was taken away first.
  d.layer_offset = 3;
  uint32_t err = 0;
  ASSERT_EQ(1, popup_set_content(r.p, &d, &err)) << err;
  EXPECT_EQ((base + 3) % 32, layer("popupText"));
}

TEST(PopupLayout, CentredFollowsTheWidestLine) {
  PopupRig r;
  PopupContent c = options(2);
  c.centred = 1;
  c.centre_options = 1;
  // The first line is 40 characters of 9, so 360 wide. The doubled backslash ends it, and the
  // second line is shorter.
  c.body = ui_text_bytes("A line of forty characters, each 9 wide!\\\\short");
  r.bring_up(r.p, c);
  uint32_t err = 0;
  const float option_x = r.part("Option0")->position[0];
  // The same content again: the second layout starts from boxes that the first one changed, so
  // leftovers from it would show in the sizes and positions.
  ASSERT_EQ(1, popup_set_content(r.p, &c, &err)) << err;  // now over 472-wide boxes
  EXPECT_EQ(40.0f * 9.0f, r.part("popupText")->size[0]) << "the widest line, not the wrapped width";
  EXPECT_EQ(40.0f * 9.0f, r.part("popupTitle")->size[0]);
  EXPECT_EQ(0x22000u, r.part("popupText")->flags & 0x7E000u) << "top, centred";
  // Half of the 640-wide screen.
  EXPECT_EQ(320.0f, r.part("popupText")->position[0]);
  EXPECT_EQ(0x24000u, r.part("Option0")->flags & 0x7E000u) << "rows centred both ways";
  // The centring shift must be worked out from the rows' original place; applied on top of itself,
  // it would push them further each time.
  EXPECT_EQ(option_x, r.part("Option0")->position[0]) << "new content does not move the rows further";
  EXPECT_EQ(40.0f * 9.0f, r.p->width);
}

TEST(PopupEvents, NoOptionsIgnoresSelect) {
  PopupRig r;
  r.bring_up(r.p, options(0));
  EXPECT_FALSE(r.visible("buttons"));
  uint32_t err = 0;
  // Before the select the query gives its normal flags. The ignored select sets select_ignored,
  // and the same query then gives 0, so the order of these calls matters.
  EXPECT_EQ(0x101u, r.query(6));
  ASSERT_EQ(1, r.item("Option0", 5, &err));
  EXPECT_EQ(1, r.p->select_ignored);
  EXPECT_EQ(0u, r.query(6)) << "no press sequence or sound follows";
  EXPECT_TRUE(answers().empty());
}

TEST(PopupEvents, CancelOnlyWhenCancellable) {
  PopupRig r;
  PopupContent c = options(2);
  c.cancellable = 0;
  r.bring_up(r.p, c);
  uint32_t err = 0;
  // Item event 6 cancels. With cancellable 0 it succeeds but sends nothing, and the queries that
  // go with it give 0 as well.
  ASSERT_EQ(1, r.item("Option0", 6, &err));
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(0u, r.query(7));
  EXPECT_EQ(0u, r.query(8));
  EXPECT_EQ(0u, r.query(9));

  // Building this rig empties the shared answer list.
  PopupRig yes;
  yes.bring_up(yes.p, options(2));
  EXPECT_EQ(0x101u, yes.query(7));
  ASSERT_EQ(1, yes.item("Option0", 6, &err));
  ASSERT_EQ(1, yes.item("Option1", 5, &err));
  // Cancelling sends 20 and selecting sends 15 plus the option number, so option 1 gives 16. Five
  // options reach 19 at most and never collide with the cancel.
  EXPECT_EQ((std::vector<uint32_t>{20, 16}), answers());
  // An answer that cannot be delivered is an error, not a silent loss.
  yes.screen->table.child_event = nullptr;
  EXPECT_EQ(0, yes.item("Option1", 5, &err));
  EXPECT_EQ(129u, err);
}

TEST(PopupEvents, ConfirmationAnswersAfterTheNestedPopupCloses) {
  // The nested popup's own answers: 15 is its first option, Yes; 16 is No; 20 is a cancel. Only
  // Yes may lead to an answer from the outer popup.
  for (uint32_t reply : {15u, 16u, 20u}) {
    PopupRig r;
    PopupContent c = options(3);
    c.confirmations[2].question = ui_text_bytes("Sure?");
    c.layer_offset = 4;
    r.bring_up(r.p, c);
    uint32_t err = 0;
    ASSERT_EQ(1, r.item("Option2", 5, &err)) << err;
    ASSERT_NE(nullptr, r.p->nested);
    PopupBox* nested = r.p->nested;
    EXPECT_EQ(2, nested->content.option_count);
    // The nested box is drawn 3 layers above its parent's 4, and it is moved by 30 and 40 so that
    // it does not cover the parent exactly.
    EXPECT_EQ(7, nested->content.layer_offset);
    EXPECT_EQ(30.0f, nested->content.x_offset);
    EXPECT_EQ(40.0f, nested->content.y_offset);
    EXPECT_EQ(h("kT_CMNYes"), nested->content.options[0].id);
    EXPECT_EQ(h("kT_CMNNo"), nested->content.options[1].id);
    EXPECT_EQ(0, r.item("Option2", 5, &err)) << "a second nested popup is refused";
    EXPECT_EQ(22u, err);
    const ScreenHandlerTable* t = popup_handlers();
    // The reply is only remembered here. The parent acts on it when the closed event arrives, so
    // the caller never gets an answer while the nested popup is still up.
    ASSERT_EQ(1, t->child_event(&r.p->base, &nested->base, reply, &err));
    EXPECT_TRUE(answers().empty()) << "nothing before the nested popup has closed";
    ASSERT_EQ(1, t->child_event(&r.p->base, &nested->base, UI_CHILD_CLOSED, &err));
    EXPECT_EQ(nullptr, r.p->nested);
    // 15 plus the confirmed option 2. The nested popup's own number, 15, is not passed on.
    if (reply == 15) EXPECT_EQ((std::vector<uint32_t>{17}), answers());
    else EXPECT_TRUE(answers().empty()) << reply;
    // Once closed, the parent has let go of the nested popup without freeing it, so the test
    // unlinks and destroys it through the pointer saved earlier.
    ui_screen_unlink(&nested->base);
    PopupBox* local = nested;
    ASSERT_EQ(1, popup_destroy(&local, &err)) << err;
  }
}

TEST(PopupEntry, KeyboardTextAndEllipsis) {
  PopupRig r;
  PopupContent c{};
  // A count of -1 selects text entry: the entry row is shown and options[0] becomes the button
  // under it, where the cursor starts (row 1).
  c.option_count = -1;
  c.entry_label = ui_text_bytes("Name");
  c.entry_text = ui_text_bytes("Rider");
  c.options[0] = ui_text_bytes("Done");
  c.max_entry = 8;
  c.user_value = 9;
  r.bring_up(r.p, c);
  EXPECT_TRUE(r.visible("TextBoxPair"));
  EXPECT_EQ(1u, r.cursor());
  uint32_t err = 0;
  // Set by hand because the parent was not opened through the manager in this test.
  r.screen->base.flags |= UI_SCREEN_ACTIVE;
  ASSERT_EQ(1, r.item("TextBoxPair", 5, &err)) << err;
  ASSERT_NE(nullptr, r.p->keyboard);
  EXPECT_EQ(8, r.p->keyboard->max_length);
  EXPECT_STREQ("Name", r.p->caption);
  const ScreenHandlerTable* t = popup_handlers();
  // The preset is handed over when the keyboard reports that it is active, not when it is created.
  ASSERT_EQ(1, t->child_event(&r.p->base, osk_as_screen(r.p->keyboard), UI_CHILD_ACTIVATED, &err)) << err;
  EXPECT_STREQ("Rider", osk_get_text(r.p->keyboard));
  ASSERT_EQ(1, osk_set_text(r.p->keyboard, "Quinn", &err));
  // Accepting copies the keyboard's text into the popup's entry_text and into the label on the
  // page.
  ASSERT_EQ(1, r.item(nullptr, OSK_EVENT_ACCEPTED, &err)) << err;
  EXPECT_STREQ("Quinn", r.p->entry_text);
  EXPECT_EQ("Quinn", narrow(label_text(r.part("EnterTextBox"))));
  int32_t value = 0;
  ASSERT_EQ(1, popup_get_value(r.p, &value));
  EXPECT_EQ(9, value);
  // A text wider than the field is cut and ends in "...".
  r.part("EnterTextBox")->size[0] = 60.0f;
  // The popup owns entry_text as heap memory, so a replacement must be freed and allocated in the
  // same way.
  free(r.p->entry_text);
  r.p->entry_text = strdup("ABCDEFGHIJ");
  ASSERT_EQ(1, popup_fit_entry_text(r.p, &err)) << err;
  const std::string shown = narrow(label_text(r.part("EnterTextBox")));
  EXPECT_EQ("ABC...", shown) << "60 wide: 27 for the dots, 1 spare, three 9-wide glyphs";
  free(r.p->entry_text);
  // 14 characters against a limit of 8 + 3 = 11. The 10 characters used before were over the entry
  // maximum but within this limit.
  r.p->entry_text = strdup("ABCDEFGHIJKLMN");
  EXPECT_EQ(0, popup_fit_entry_text(r.p, &err));
  EXPECT_EQ(132u, err) << "longer than the maximum + 3";
  // Saved first, because the closed event clears p->keyboard. The keyboard itself is then
  // destroyed through its own callback.
  UiScreen* k = osk_as_screen(r.p->keyboard);
  ui_screen_unlink(k);
  ASSERT_EQ(1, t->child_event(&r.p->base, k, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(nullptr, r.p->keyboard);
  ASSERT_EQ(1, k->destroy(k->destroy_data, k));
}

TEST(PopupContentChange, LaysOutAgainWithoutGrowing) {
  PopupRig r;
  PopupContent c = options(2);
  c.frame_style = 1;
  r.bring_up(r.p, c);
  const int32_t frames = r.p->grow_frame;
  // The frame counter starts at 0, so the 25th frame leaves it at 24.
  EXPECT_EQ(24, frames) << "25 frames without a Start sequence";
  EXPECT_EQ(1.0f, r.part("Option0")->color[0]) << "the menu start shows the rows again";
  PopupContent d = options(4);
  uint32_t err = 0;
  // The popup is already up, so the new content is laid out at once, without activation or show
  // steps.
  ASSERT_EQ(1, popup_set_content(r.p, &d, &err)) << err;
  EXPECT_TRUE(r.visible("Option3"));
  EXPECT_EQ(4, r.p->option_count);
  EXPECT_EQ(frames, r.p->grow_frame) << "no grow animation";
  EXPECT_EQ(1u, r.cursor());
}

TEST(PopupShow, ShapedFrameGrowsOverTheFrames) {
  PopupRig r;
  PopupContent c = options(2);
  c.frame_style = 1;
  uint32_t err = 0;
  ASSERT_EQ(1, popup_set_content(r.p, &c, &err));
  const ScreenHandlerTable* t = popup_handlers();
  ASSERT_EQ(1, t->activate(&r.p->base, &err));
  int done = 0, steps = 0;
  ASSERT_EQ(1, t->show_step(&r.p->base, 1, &done, &err));
  EXPECT_EQ(0.0f, r.part("Option0")->color[0]) << "hidden while the frame grows";
  // One call was made before the loop and steps starts at 1, so it equals the total number of
  // calls when the loop ends.
  for (steps = 1; !done && steps < 100; ++steps) ASSERT_EQ(1, t->show_step(&r.p->base, 0, &done, &err));
  EXPECT_EQ(25, steps) << "done on the 25th call";
}

TEST(PopupLayout, MissingEntryBoxOutsideTextEntry) {
  PopupRig r(false);
  uint32_t err = 0;
  PopupContent c = options(2);
  // Setting the content and activating both succeed: the missing entry box is found only during
  // layout, even though an option popup never shows it.
  ASSERT_EQ(1, popup_set_content(r.p, &c, &err));
  const ScreenHandlerTable* t = popup_handlers();
  ASSERT_EQ(1, t->activate(&r.p->base, &err));
  int done = 0;
  EXPECT_EQ(0, t->show_step(&r.p->base, 1, &done, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, popup_set_content(r.p, &c, &err)) << "the failure latches";
  EXPECT_EQ(22u, err);
}

// Activation, then the first show step (the layout) after the page's parts were given the
// box sizes listed: 1, or 0 with *err.
int lay_out(PopupRig& r, const PopupContent& c, const std::vector<std::pair<const char*, std::vector<float>>>& sizes,
            uint32_t* err) {
  if (!popup_set_content(r.p, &c, err)) return 0;
  const ScreenHandlerTable* t = popup_handlers();
  if (!t->activate(&r.p->base, err)) return 0;
  // The parts exist only once activation has loaded the page, and the first show step reads their
  // sizes, so the sizes must be set between the two.
  for (const auto& s : sizes) {
    UiElement* e = r.part(s.first);
    // A wrong part name returns 0 without touching the error; calls that expect a failure must
    // check the code as well.
    if (!e) return 0;
    for (int i = 0; i < 3; ++i) e->size[i] = s.second[i];
  }
  int done = 0;
  return t->show_step(&r.p->base, 1, &done, err);
}

std::vector<Bytes> with_nodes(std::vector<Bytes> n, const std::vector<Bytes>& more) {
  // The extra nodes go in front of the popup's own.
  n.insert(n.begin(), more.begin(), more.end());
  return n;
}

// An image element answers the size query the frame layout relies on; a label does not, as the
// last case of the frame test shows.
Bytes image_node(const char* name) { return lui::node(17, h(name), 0x200, uirig::image_data(0x51)); }

TEST(PopupLayout, RowsAndTheHiddenEntryBoxTakeTheirRoom) {
  PopupRig r;
  PopupContent c = options(2);
  c.centred = 1;
  uint32_t err = 0;
  ASSERT_EQ(1, lay_out(r, c, {{"EnterTextBox", {200, 17, 0}}, {"Option0", {350, 20, 0}}, {"Option1", {80, 20, 0}}},
                       &err))
      << err;
  EXPECT_EQ(350.0f, r.p->width) << "the widest row box";
  // Title 10 + 5, the body's line 13 + 10, the hidden entry box 17, two rows of 20, then 10.
  EXPECT_EQ(15.0f + 23.0f + 17.0f + 40.0f + 10.0f, r.p->height);
  EXPECT_EQ(r.p->part_position[POPUP_MENU][1] + 38.0f, r.part("Menu0000")->position[1])
      << "the menu starts below the texts, above the entry box's room";
  // A row that is neither a label nor has a size query cannot be laid out; hidden, it is
  // never read.
  std::vector<Bytes> nodes = popup_nodes();
  // Finds the label by comparing its bytes and puts a group in its place, a kind of element whose
  // size the layout cannot read.
  for (Bytes& n : nodes)
    if (n == label(h("Option1"))) n = lui::group_node(h("Option1"), 0x200, {});
  PopupRig group(nodes);
  ASSERT_EQ(0, lay_out(group, options(2), {}, &err));
  EXPECT_EQ(129u, err);
  PopupRig one(nodes);
  // With one option, Option1 stays hidden and its size is never asked for.
  EXPECT_EQ(1, lay_out(one, options(1), {}, &err)) << err;
}

TEST(PopupLayout, TheFrameFollowsItsFace) {
  // The face's box, read through its size query, scales the frame around the texts.
  PopupRig r(with_nodes(popup_nodes(), {image_node("whitefg"), image_node("redbg")}));
  PopupContent c = options(2);
  c.x_offset = 30.0f;
  c.y_offset = 40.0f;
  uint32_t err = 0;
  ASSERT_EQ(1, lay_out(r, c, {{"whitefg", {100, 50, 1}}, {"redbg", {110, 60, 1}}}, &err)) << err;
  EXPECT_EQ(100.0f, r.p->face_size[0]);
  const float w = r.p->width, hh = r.p->height;
  // The frame is 15 wider and 10 higher than the texts, and the scale is that size over the face's
  // own 100 by 50.
  EXPECT_EQ((w + 15.0f) / 100.0f, r.p->target_scale[0]);
  EXPECT_EQ((hh + 10.0f) / 50.0f, r.p->target_scale[1]);
  // The face is placed by its middle: half the content's height below the title's place, plus the
  // content's offset of 40, less 5, which is half of the extra 10.
  const float y = hh * 0.5f + r.p->part_position[POPUP_TITLE][1] + 40.0f - 5.0f;
  EXPECT_EQ(y, r.part("whitefg")->position[1]);
  EXPECT_EQ(y, r.part("redbg")->position[1]) << "the border shares the face's y";
  EXPECT_EQ(r.p->part_position[POPUP_REDBG][0] + 30.0f, r.part("redbg")->position[0]);

  // A face with no box leaves the scale at 1 instead of dividing by zero.
  PopupRig flat(with_nodes(popup_nodes(), {image_node("whitefg")}));
  // A zero size would be the divisor here, for both frame styles.
  ASSERT_EQ(1, lay_out(flat, options(2), {{"whitefg", {0, 0, 0}}}, &err)) << err;
  EXPECT_EQ(1.0f, flat.p->target_scale[0]);
  EXPECT_EQ(1.0f, flat.p->target_scale[1]);
  PopupRig shaped(with_nodes(popup_nodes(), {image_node("Small shape")}));
  PopupContent sc = options(2);
  sc.frame_style = 1;
  ASSERT_EQ(1, lay_out(shaped, sc, {{"Small shape", {0, 0, 0}}}, &err)) << err;
  EXPECT_EQ(1.0f, shaped.p->target_scale[0]) << "the shaped frame's face too";
  EXPECT_EQ(1.0f, shaped.p->target_scale[1]);

  // A border without its face is refused; a page with neither is laid out.
  PopupRig faceless(with_nodes(popup_nodes(), {image_node("redbg")}));
  // The border is sized after the face, so a border alone has nothing to follow.
  EXPECT_EQ(0, lay_out(faceless, options(2), {}, &err));
  EXPECT_EQ(22u, err);
  PopupRig bare;
  EXPECT_EQ(1, lay_out(bare, options(2), {}, &err)) << err;
  EXPECT_EQ(1.0f, bare.p->target_scale[0]);

  // The face's size is read through its class's query: a label face has none.
  PopupRig labelled(with_nodes(popup_nodes(), {label(h("whitefg"))}));
  EXPECT_EQ(0, lay_out(labelled, options(2), {}, &err));
  EXPECT_EQ(129u, err);
}

TEST(PopupContentChange, EveryFramePartGoesBackToItsPlaceAndScale) {
  PopupRig r(with_nodes(popup_nodes(), {image_node("whitefg"), image_node("Small shape"), image_node("EnterBackground")}));
  PopupContent entry{};
  entry.option_count = -1;
  entry.entry_label = ui_text_bytes("Name");
  entry.entry_text = ui_text_bytes("Rider");
  entry.options[0] = ui_text_bytes("Done");
  entry.max_entry = 8;
  entry.frame_style = 1;
  uint32_t err = 0;
  // Text entry also scales EnterBackground, so this layout leaves two scaled parts for the next
  // content to reset.
  ASSERT_EQ(1, lay_out(r, entry, {{"whitefg", {100, 50, 1}}, {"Small shape", {90, 40, 1}}, {"EnterBackground", {64, 20, 1}}},
                       &err))
      << err;
  // This part does not belong to the shaped style in use, so the value is restored only if the
  // reset goes over the parts of both styles.
  r.part("whitefg")->scale[0] = 7.0f;  // left over from an earlier style
  ASSERT_NE(1.0f, r.part("EnterBackground")->scale[0]);
  PopupContent d = options(2);
  d.frame_style = 1;
  ASSERT_EQ(1, popup_set_content(r.p, &d, &err)) << err;
  EXPECT_EQ(1.0f, r.part("whitefg")->scale[0]) << "a part of the other style too";
  EXPECT_EQ(1.0f, r.part("EnterBackground")->scale[0]);
  // Content changed on an open popup does not grow again, so the face gets its final scale
  // immediately.
  EXPECT_EQ(r.p->target_scale[0], r.part("Small shape")->scale[0]) << "the style's face at its target at once";
}

// Through the manager's phase machine with pad input on the widget rig's port: the parent
// opens a confirmation popup, the player selects the option and answers Yes; the parent's
// slot 8 sees exactly one answer, 15 + option, after the nested popup has closed.
TEST(PopupFlow, ConfirmedThroughTheManager) {
  PopupRig r;
  ScreenDouble& parent = *r.screen;
  UiPadRecord pads[4] = {r.record, {}, {}, {}};
  r.input.pads = pads;
  ASSERT_EQ(0, ui_screen_open(&r.manager, parent.screen(), 1, 0));
  uint32_t err = 0;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      uint32_t e = 0;
      ASSERT_EQ(UI_FRAME_OK, ui_manager_frame(&r.manager, &r.input, &e)) << e;
    }
  };
  // Lets the parent get through its opening phases before a child is opened on it.
  frames(3);
  PopupContent c = options(2);
  c.initial_cursor = 1;
  c.confirmations[1].question = ui_text_bytes("Really quit?");
  ASSERT_EQ(1, popup_set_content(r.p, &c, &err));
  ASSERT_EQ(1, popup_open(r.p, &err)) << err;
  // More frames than the show needs; the phase check below confirms that the popup is running
  // before input is sent.
  frames(40);
  ASSERT_EQ((uint32_t)SCREEN_PHASE_RUNNING, ui_screen_phase(&r.p->base));
  // One frame with the button down and one with it up, so that the next press is seen as a new
  // one.
  auto press = [&](uint32_t button) {
    r.port.entries[button].value = 1;
    frames(1);
    r.port.entries[button].value = 0;
    frames(1);
  };
  press(uiwidget::BTN_NEXT);
  ASSERT_NE(nullptr, r.p->nested) << "the option asks first";
  PopupBox* nested = r.p->nested;
  frames(40);
  ASSERT_EQ((uint32_t)SCREEN_PHASE_RUNNING, ui_screen_phase(&nested->base));
  std::vector<uint32_t> seen;
  // The list also holds events such as a child's activation or closing, so only the answer range,
  // 15 to 20, is kept.
  for (uint32_t a : answers())
    if (a >= 15 && a <= 20) seen.push_back(a);
  EXPECT_TRUE(seen.empty());
  press(uiwidget::BTN_NEXT);  // Yes
  frames(40);
  EXPECT_EQ(nullptr, r.p->nested);
  seen.clear();
  for (uint32_t a : answers())
    if (a >= 15 && a <= 20) seen.push_back(a);
  EXPECT_EQ((std::vector<uint32_t>{16}), seen);
  // Closes the screens through the manager and runs the frames that takes, so the rig's destructor
  // does not free pages still in use.
  ASSERT_EQ(0, ui_close_all(&r.manager));
  frames(40);
}

// fail_retain is an error code: while it is not 0, a retain returns it and is not counted.
struct LayerCounts {
  int retains = 0, releases = 0, fail_retain = 0;
};
// Static because the operations receive only the gameplay context, with no pointer to a test
// object. Each test must reset it.
LayerCounts& layer() {
  static LayerCounts c;
  return c;
}
int retain(GameplayContext*) {
  if (layer().fail_retain) return layer().fail_retain;
  ++layer().retains;
  return 0;
}
int release_layer(GameplayContext*) {
  ++layer().releases;
  return 0;
}
const UiOverlayOps kLayerDouble = {retain, release_layer};

TEST(PopupGameplay, OneLayerReferencePerDialog) {
  PopupRig r;
  layer() = {};
  // Installing returns the table used before. The Restore object puts it back even when an ASSERT
  // leaves the test early, so later tests do not use the double.
  const UiOverlayOps* saved = ui_overlay_ops_install(&kLayerDouble);
  struct Restore {
    const UiOverlayOps* ops;
    ~Restore() { ui_overlay_ops_install(ops); }
  } restore{saved};
  GameplayContext* g = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  struct Free {
    void* p;
    ~Free() { free(p); }
  } free_g{g};
  PopupBox* gp = nullptr;
  OnScreenKeyboard* gk = nullptr;
  uint32_t err = 0;
  // Refused before a reference is taken: the count below is exactly 2, one for each successful
  // create.
  EXPECT_EQ(0, popup_create_gameplay(&gp, g, r.screen->screen(), &err));
  EXPECT_EQ(22u, err) << "no shell link";
  g->shell_link = &r.shell;
  g->ui_manager = &r.manager;
  ASSERT_EQ(1, popup_create_gameplay(&gp, g, r.screen->screen(), &err));
  ASSERT_EQ(1, osk_create_gameplay(&gk, g, r.screen->screen(), &err));
  EXPECT_EQ(2, layer().retains);
  EXPECT_EQ(0, layer().releases);
  ASSERT_EQ(1, popup_destroy(&gp, &err));
  ASSERT_EQ(1, osk_destroy(&gk, &err));
  EXPECT_EQ(2, layer().releases);
  // Released at once: the destroy callback frees it and clears the caller's slot.
  ASSERT_EQ(1, popup_create_gameplay(&gp, g, r.screen->screen(), &err));
  // Frees the popup at once and still gives back its layer reference, so the third retain is
  // matched by a third release.
  ASSERT_EQ(1, popup_release_now(&gp, &err)) << err;
  EXPECT_EQ(nullptr, gp);
  EXPECT_EQ(3, layer().releases);
  // This popup came from popup_init and has no gameplay, so it holds no layer reference to give
  // back.
  PopupBox* front = r.p;
  EXPECT_EQ(0, popup_release_now(&front, &err));
  EXPECT_EQ(22u, err) << "gameplay popups only";
  // The retain's own error code reaches the caller, and the slot stays empty.
  layer().fail_retain = 132;
  EXPECT_EQ(0, popup_create_gameplay(&gp, g, r.screen->screen(), &err));
  EXPECT_EQ(132u, err);
  EXPECT_EQ(nullptr, gp);
  // The unbuilt table fails its retain with 129 rather than pretending that a layer exists.
  EXPECT_EQ(129, ui_overlay_ops_unbuilt()->overlay_layer_retain(g));
}

}  // namespace
