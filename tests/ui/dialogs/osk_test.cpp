// The on-screen keyboard: its grid, the keys' effects on the 64-byte text, the highlight's
// moves, the field's scrolling over a built "Fullkeyboard" page, and a random walk that
// checks the buffer's bounds.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>
#include <string>

#include "tests/support/ui_widget_rig.h"
#include "files/boot/boot_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "ui/core/shell_context.h"
#include "ui/dialogs/osk.h"

namespace {

using lui::Bytes;

// Builds a keyboard over a widget rig's manager and parent screen, then works it mostly by key
// number and reads back its text, cursor, highlight and flags. The constructor passes the address
// of k to osk_init, and the destructor must hand the same address to osk_destroy, after the pages
// are freed. Tests call press for single keys and type for strings; both go through osk_press_key,
// while osk_move shifts the highlight. Several tests write current_key, last_direction or
// load_state directly to start from a chosen state instead of reaching it by moves or phases.
struct OskRig : uiwidget::WidgetRig {
  ShellContext shell{};
  OnScreenKeyboard* k = nullptr;
  OskRig() {
    // Starts at 99 so that the check for 0 proves osk_init writes the error on success too.
    uint32_t err = 99;
    EXPECT_EQ(1, osk_init(&k, nullptr, &shell, nullptr, &manager, screen->screen(), &err));
    EXPECT_EQ(0u, err);
  }
  ~OskRig() {
    uint32_t err = 0;
    // k is null here after the test whose destroy callback clears the slot.
    if (k) {
      ui_screen_free_pages(&k->base);
      // The page was freed on the line above, so the pointer is cleared before osk_destroy can see
      // it.
      k->page = nullptr;
      osk_destroy(&k, &err);
    }
  }
  // Success says only that the press was processed: a disabled key also returns 1. A failed ASSERT
  // leaves this helper, not the calling test.
  void press(int32_t key) {
    uint32_t err = 0;
    ASSERT_EQ(1, osk_press_key(k, key, &err)) << key << " err " << err;
  }
  // The string picks keys, not letter cases. The case that lands in the text depends on Caps Lock
  // and Shift, so "ABCDEFGH" comes out in capitals only because Caps Lock starts on.
  void type(const char* s) {
    for (; *s; ++s) press(key_of(*s));
  }
  // The key whose character in either set is c.
  static int32_t key_of(char c) {
    // Both character sets are searched, so '1' and '!' lead to the same key, 15. The lowest
    // matching key wins.
    for (int32_t key = 0; key < (int32_t)OSK_KEYS; ++key)
      if (osk_key_char(key, 0) == c || osk_key_char(key, 1) == c) return key;
    // press would pass this -1 on to osk_press_key, so callers must use characters that exist on
    // the grid.
    return -1;
  }
};

// Keys are numbered row by row, 14 to a row, from 0 to 83. Kind 0 is a hole with no key; the other
// kinds are real keys.
TEST(OskGrid, KeysNamesAndInitialFlags) {
  EXPECT_EQ(0, osk_key_kind(1));
  EXPECT_EQ(0, osk_key_kind(54));
  EXPECT_EQ(2, osk_key_kind(OSK_KEY_ENTER));
  EXPECT_EQ(1, osk_key_kind(OSK_KEY_SPACE));
  EXPECT_EQ(' ', osk_key_char(OSK_KEY_SPACE, 1));
  EXPECT_EQ('!', osk_key_char(15, 1));
  EXPECT_EQ('"', osk_key_char(53, 1));
  EXPECT_EQ('|', osk_key_char(41, 1));
  char name[32];
  const struct {
    int32_t key;
    const char* name;
  } cases[] = {{0, "keyboard_ESC"}, {4, "keyboard_Q1"}, {13, "keyboard_Q10"}, {43, "keyboard_A"},
               {41, "keyboard_\\"}, {56, "keyboard_Lshift"}, {75, "keyboard_space"}, {83, "keyboard_arrRight"}};
  for (const auto& c : cases) {
    ASSERT_EQ(1, osk_key_element_name(c.key, "keyboard_", name, sizeof name));
    EXPECT_STREQ(c.name, name);
  }
  // Key 2 is a hole, so there is no element name to build, whatever the prefix.
  EXPECT_EQ(0, osk_key_element_name(2, "cursor_", name, sizeof name));

  OskRig r;
  EXPECT_EQ(OSK_KEY_Q, r.k->current_key);
  EXPECT_EQ(1, r.k->caps_lock);
  EXPECT_EQ(63, r.k->max_length);
  for (int32_t key = 0; key < (int32_t)OSK_KEYS; ++key) {
    // The whole top row (0 to 13, ESC included) starts disabled, along with five keys further
    // down. Tests that need one of these must enable it first.
    bool want = osk_key_kind(key) && key >= 14 && key != 28 && key != 41 && key != 69 && key != 75 && key != 79;
    EXPECT_EQ(want, r.k->enabled[0][key] != 0) << key;
    EXPECT_EQ(want, r.k->enabled[1][key] != 0) << key;
  }
  // 84 is one past the last key, and the last argument may be at most 2. Key 2 below is in range,
  // so the call succeeds although the hole stays off.
  EXPECT_EQ(0, osk_set_key_enabled(r.k, 84, 1, 0));
  EXPECT_EQ(0, osk_set_key_enabled(r.k, 20, 1, 3));
  EXPECT_EQ(1, osk_set_key_enabled(r.k, 2, 1, 2));
  EXPECT_EQ(0, r.k->enabled[0][2]) << "a hole is never enabled";
}

TEST(OskInit, RefusesBadArguments) {
  uiwidget::WidgetRig rig;
  ShellContext shell{};
  OnScreenKeyboard* k = nullptr;
  uint32_t err = 0;
  EXPECT_EQ(0, osk_init(nullptr, nullptr, &shell, nullptr, &rig.manager, rig.screen->screen(), &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, osk_init(&k, nullptr, nullptr, nullptr, &rig.manager, rig.screen->screen(), &err));
  EXPECT_EQ(22u, err);
  // This manager is properly initialised, but the parent screen belongs to the rig's manager. The
  // mismatch alone is refused.
  UiManager other;
  ui_manager_init(&other);
  EXPECT_EQ(0, osk_init(&k, nullptr, &shell, nullptr, &other, rig.screen->screen(), &err));
  EXPECT_EQ(22u, err);
  // None of the refused calls stored anything in the slot, so there is nothing to destroy.
  EXPECT_EQ(nullptr, k);
}

TEST(OskConfigure, NameEntryRules) {
  OskRig r;
  uint32_t err = 0;
  // Configuring moves the highlight from Q to Enter, lowers the maximum from 63 to 8 and stores
  // the argument as the pad mask.
  ASSERT_EQ(1, osk_configure(r.k, 0x01, &err));
  EXPECT_EQ(OSK_KEY_ENTER, r.k->current_key);
  EXPECT_EQ(8, r.k->max_length);
  EXPECT_EQ(0x01, r.k->base.pad_mask);
  // Seven characters fit the maximum of 8, and a text that is not empty leaves Enter enabled.
  ASSERT_EQ(1, osk_set_text(r.k, "Player1", &err));
  EXPECT_TRUE(osk_key_enabled(r.k, OSK_KEY_ENTER));
  // The first letter replaces the preset name.
  r.press(r.key_of('B'));
  EXPECT_STREQ("B", osk_get_text(r.k));
  EXPECT_EQ(1, r.k->cursor);
  // Clear, then space cannot start a name and Enter waits for a character.
  r.press(OSK_KEY_CLEAR);
  EXPECT_STREQ("", osk_get_text(r.k));
  EXPECT_FALSE(osk_key_enabled(r.k, OSK_KEY_SPACE));
  EXPECT_FALSE(osk_key_enabled(r.k, OSK_KEY_ENTER));
  r.press(OSK_KEY_SPACE);
  EXPECT_STREQ("", osk_get_text(r.k));
  // Enter is disabled while the text is empty, so the press succeeds but nothing is accepted.
  r.press(OSK_KEY_ENTER);
  EXPECT_EQ(0, osk_accepted(r.k));
  r.press(r.key_of('Z'));
  EXPECT_TRUE(osk_key_enabled(r.k, OSK_KEY_SPACE));
  EXPECT_TRUE(osk_key_enabled(r.k, OSK_KEY_ENTER));
  // Disabled punctuation changes nothing.
  r.press(r.key_of('-'));
  EXPECT_STREQ("Z", osk_get_text(r.k));

  OskRig any;
  // Set before configuring, to show that the any-pad form leaves an existing minimum alone. The
  // mask 0x0F has one bit for each of four pads.
  any.k->min_length = 3;
  ASSERT_EQ(1, osk_configure_any_pad(any.k, &err));
  EXPECT_EQ(0x0F, any.k->base.pad_mask);
  EXPECT_EQ(3, any.k->min_length);
  EXPECT_EQ(0, any.k->replace_preset);
}

TEST(OskText, PresetBoundsAndMaximum) {
  OskRig r;
  uint32_t err = 0;
  char long_text[65];
  // 64 characters are one too many: the 64-byte buffer holds 63 and the terminator. Cutting the
  // same array at index 63 below gives the longest text that is accepted.
  memset(long_text, 'a', 64);
  long_text[64] = 0;
  EXPECT_EQ(0, osk_set_text(r.k, long_text, &err));
  EXPECT_EQ(132u, err);
  EXPECT_STREQ("", osk_get_text(r.k)) << "a refused text leaves the keyboard unchanged";
  long_text[63] = 0;
  ASSERT_EQ(1, osk_set_text(r.k, long_text, &err));
  // After a preset the cursor stands behind the last character, at index 63, where the terminator
  // is.
  EXPECT_EQ(63, r.k->cursor);
  EXPECT_EQ(0, osk_set_text(r.k, nullptr, &err));
  EXPECT_EQ(22u, err);

  OskRig m;
  ASSERT_EQ(1, osk_configure(m.k, 1, &err));
  m.type("ABCDEFGH");
  EXPECT_STREQ("ABCDEFGH", osk_get_text(m.k));
  // When typing fills the text, the cursor stays on the last character instead of moving to 8. The
  // next key therefore writes index 7 and turns ABCDEFGH into ABCDEFGX.
  EXPECT_EQ(7, m.k->cursor);
  m.press(m.key_of('X'));
  EXPECT_STREQ("ABCDEFGX", osk_get_text(m.k)) << "the ninth key overwrites the last character";
  EXPECT_EQ(7, m.k->cursor);
}

TEST(OskText, ShiftCapsAndDigits) {
  OskRig r;
  r.press(r.key_of('A'));
  EXPECT_STREQ("A", osk_get_text(r.k)) << "Caps Lock starts on";
  // With Caps Lock on, Shift gives the small letter: the two inputs cancel out. The second press
  // below is a capital again because the first one used Shift up.
  r.press(OSK_KEY_SHIFT);
  r.press(r.key_of('A'));
  r.press(r.key_of('A'));
  EXPECT_STREQ("AaA", osk_get_text(r.k)) << "Shift applies to one key";
  r.press(OSK_KEY_CAPS);
  r.press(r.key_of('A'));
  r.press(r.key_of('A'));
  EXPECT_STREQ("AaAaa", osk_get_text(r.k)) << "Caps Lock stays until toggled";
  r.press(15);
  EXPECT_STREQ("AaAaa1", osk_get_text(r.k)) << "the digit row ignores Caps Lock";
  // Shift turns key 15 into '!' for one press, and the press after it gives '1' again.
  r.press(OSK_KEY_SHIFT);
  r.press(15);
  r.press(15);
  EXPECT_STREQ("AaAaa1!1", osk_get_text(r.k)) << "and follows Shift";
  // A disabled key still releases Shift.
  r.press(OSK_KEY_SHIFT);
  // The key is disabled after Shift was pressed, so this press adds no character and still uses
  // Shift up.
  osk_set_key_enabled(r.k, 16, 0, 2);
  r.press(16);
  EXPECT_EQ(0, r.k->shift);
  // Pressing a disabled Shift does not even release Shift.
  r.press(OSK_KEY_SHIFT);
  osk_set_key_enabled(r.k, OSK_KEY_SHIFT, 0, 2);
  r.press(OSK_KEY_SHIFT);
  EXPECT_EQ(1, r.k->shift);
}

TEST(OskText, InertKeysAndBackspace) {
  OskRig r;
  uint32_t err = 0;
  ASSERT_EQ(1, osk_set_text(r.k, "ABCD", &err));
  for (int32_t key : {28, 69, 79, 4, 5, 13}) {
    // These keys start disabled. Enabling them first shows that they have no effect of their own,
    // and not merely that disabled keys are ignored.
    osk_set_key_enabled(r.k, key, 1, 2);
    r.press(key);
    EXPECT_STREQ("ABCD", osk_get_text(r.k)) << key;
    EXPECT_EQ(4, r.k->cursor) << key;
  }
  // The cursor is at 4, behind the text, so Backspace removes the D at index 3.
  r.press(OSK_KEY_BACK);
  EXPECT_STREQ("ABC", osk_get_text(r.k));
  EXPECT_EQ(3, r.k->cursor);
  r.press(OSK_KEY_ARR_LEFT);
  EXPECT_EQ(2, r.k->cursor);
  // Now the cursor is at 2, on the C. Backspace removes index 1, the B, and the cursor follows to
  // 1.
  r.press(OSK_KEY_BACK);
  EXPECT_STREQ("AC", osk_get_text(r.k)) << "in the middle the character before the cursor goes";
  EXPECT_EQ(1, r.k->cursor);
  // The text is two characters long, so 1 is the last index. The arrow does not reach the place
  // behind the text, where the cursor stands after a preset.
  r.press(OSK_KEY_ARR_RIGHT);
  EXPECT_EQ(1, r.k->cursor) << "the cursor stays on the last character";
  r.press(r.key_of('Z'));
  EXPECT_STREQ("AZ", osk_get_text(r.k)) << "typing overwrites at the cursor";
}

TEST(OskMoves, ReturnMemoryAndGrid) {
  OskRig r;
  EXPECT_EQ(OSK_KEY_Q, r.k->current_key);
  osk_move(r.k, OSK_MOVE_RIGHT);
  EXPECT_EQ(30, r.k->current_key);
  // One row down adds 14 to the key number: 30 becomes 44.
  osk_move(r.k, OSK_MOVE_DOWN);
  EXPECT_EQ(44, r.k->current_key);
  osk_move(r.k, OSK_MOVE_LEFT);
  EXPECT_EQ(43, r.k->current_key);
  osk_move(r.k, OSK_MOVE_RIGHT);
  EXPECT_EQ(44, r.k->current_key) << "right after left returns to where the highlight came from";
  // Left after right returns even to a key disabled since.
  r.k->current_key = 30;
  // Setting the last direction by hand keeps the next move from counting as the reverse of an
  // earlier one, which would return to a remembered key.
  r.k->last_direction = OSK_MOVE_UP;
  osk_move(r.k, OSK_MOVE_RIGHT);
  EXPECT_EQ(31, r.k->current_key);
  // This separates the return from an ordinary step: a plain move left would pass over the
  // disabled 30, but the remembered key is taken without that check.
  osk_set_key_enabled(r.k, 30, 0, 2);
  osk_move(r.k, OSK_MOVE_LEFT);
  EXPECT_EQ(30, r.k->current_key);
  // Row wrap, holes skipped: from tab (28) left reaches backslash (41) only when enabled,
  // else the key before it.
  r.k->current_key = 55;
  r.k->last_direction = OSK_MOVE_UP;
  osk_move(r.k, OSK_MOVE_LEFT);
  EXPECT_EQ(53, r.k->current_key) << "the hole at 54 is skipped";
  // 42 is column 0 of the same row, so moving left wraps within the row and does not go to 41 in
  // the row above.
  r.k->current_key = 42;
  r.k->last_direction = OSK_MOVE_UP;
  osk_move(r.k, OSK_MOVE_LEFT);
  EXPECT_EQ(55, r.k->current_key) << "column 0 wraps to column 13";
  // Down from the letters of row 4 lands on space, or falls back up the column.
  r.k->current_key = 58;
  r.k->last_direction = OSK_MOVE_DOWN;
  // Space starts disabled and would not be a landing place without this.
  osk_set_key_enabled(r.k, OSK_KEY_SPACE, 1, 2);
  osk_move(r.k, OSK_MOVE_DOWN);
  EXPECT_EQ(OSK_KEY_SPACE, r.k->current_key);
  // From 75, one row down wraps to key 5 in the top row. That key is disabled, so the move goes on
  // to 19 in the same column.
  osk_move(r.k, OSK_MOVE_DOWN);
  EXPECT_EQ(19, r.k->current_key) << "space goes down to the digit row";
  // Up from row 1 with ESC disabled wraps to the bottom row.
  r.k->current_key = 24;
  r.k->last_direction = OSK_MOVE_UP;
  osk_move(r.k, OSK_MOVE_UP);
  EXPECT_EQ(66, r.k->current_key) << "arrDown is disabled: the column from 80 up to 66";
}

TEST(OskEvents, EnterEscAndParentSlot) {
  OskRig r;
  uint32_t err = 0;
  // Drops whatever the rig's set-up has logged, so that the counts below start from zero.
  r.log.calls.clear();
  ASSERT_EQ(1, osk_set_text(r.k, "AB", &err));
  r.press(OSK_KEY_ENTER);
  EXPECT_EQ(1, osk_accepted(r.k));
  ASSERT_EQ(1u, r.log.calls.size());
  EXPECT_EQ("16:13@0", r.log.calls[0]);
  // ESC is in the top row, which starts disabled; without this the press would send nothing.
  osk_set_key_enabled(r.k, OSK_KEY_ESC, 1, 2);
  r.press(OSK_KEY_ESC);
  ASSERT_EQ(2u, r.log.calls.size());
  EXPECT_EQ("16:14@0", r.log.calls[1]);
  // Without a handler in the parent's slot the event cannot be delivered, and the press reports
  // 129 instead of dropping it silently.
  r.screen->table.item_event = nullptr;
  EXPECT_EQ(0, osk_press_key(r.k, OSK_KEY_ESC, &err));
  EXPECT_EQ(129u, err);
}

TEST(OskDestroy, SlotAndToken) {
  OskRig r;
  uint32_t err = 0;
  // The same keyboard through a different variable: osk_destroy compares the address of the slot,
  // not only the pointer in it.
  OnScreenKeyboard* other = r.k;
  EXPECT_EQ(0, osk_destroy(&other, &err));
  EXPECT_EQ(22u, err) << "only the registered slot destroys";
  EXPECT_EQ(0, osk_destroy_callback(nullptr, osk_as_screen(r.k)));
  // The keyboard's own destroy_data is the token the callback needs. It finds the registered slot
  // through it and clears r.k.
  ASSERT_EQ(1, osk_destroy_callback(r.k->base.destroy_data, osk_as_screen(r.k)));
  EXPECT_EQ(nullptr, r.k);
  // Destroying an empty slot succeeds, so a second destroy is harmless.
  EXPECT_EQ(1, osk_destroy(&r.k, &err));
}

TEST(OskField, ScrollsAndShowsTheArrows) {
  OskRig r;
  std::vector<Bytes> nodes;
  // Only one key has its pair of elements here, so the set-up must cope with a page that lacks the
  // others.
  for (const char* s : {"EnterValue", "CharacterCursor", "ExtendCursorLeft", "ExtendCursorRight", "StaticValue",
                        "keyboard_A", "cursor_A"})
    nodes.push_back(uiwidget::label(name_hash(s)));
  Bytes file = lui::file({{name_hash("Fullkeyboard"), lui::block(lui::node_list(nodes), lui::sequence_table({})), false}});
  ASSERT_TRUE(ui_manager_attach_layouts(&r.manager, file.data(), file.size()));
  uint32_t err = 0;
  static const uint16_t kCaption[] = {'N', 'a', 'm', 'e', 0};
  ASSERT_EQ(1, osk_set_caption(r.k, kCaption, &err));
  ASSERT_NE(nullptr, r.k->caption) << "kept until the page exists";
  // Loads the page directly instead of through the manager's phases, which is why load_state is
  // then set by hand.
  ASSERT_EQ(UI_PAGE_OK, ui_page_load(&r.manager, &r.k->page, &r.k->base, name_hash("Fullkeyboard"), uirig::UiRig::kOrigin));
  r.k->load_state = 3;
  int done = 0;
  ASSERT_EQ(1, osk_handlers()->show_step(&r.k->base, 1, &done, &err)) << err;
  EXPECT_TRUE(done);
  EXPECT_EQ(nullptr, r.k->caption) << "the stored caption is shown and freed";
  auto find = [&](const char* s) { return ui_page_find_element(&r.k->page->table, name_hash(s)); };
  auto shown = [&](const char* s) { return (find(s)->flags & UI_ELEMENT_VISIBLE) != 0; };
  // buffer_length counts the terminator, hence the 1 taken off: "Name" is stored as 5 units.
  EXPECT_EQ(4u, ((UiLabel*)find("StaticValue"))->buffer_length - 1u);
  EXPECT_EQ('A', ((UiLabel*)find("keyboard_A"))->text[0]);
  ASSERT_EQ(1, osk_set_caption_bytes(r.k, "Replay", &err));
  EXPECT_EQ(6u, ((UiLabel*)find("StaticValue"))->buffer_length - 1u) << "with the page the label is set at once";
  r.k->field_size[0] = 60.0f;  // 60 wide: five 9-wide glyphs beside a 9-wide cursor
  r.k->cursor_size[0] = 9.0f;
  // 60 less the 9-wide cursor leaves 51, enough for five glyphs of 9. The window therefore shows
  // the last five of ten characters, from 5 to 10.
  ASSERT_EQ(1, osk_set_text(r.k, "ABCDEFGHIJ", &err)) << err;
  EXPECT_EQ(5, r.k->window_start);
  EXPECT_EQ(10, r.k->window_end);
  EXPECT_STREQ("FGHIJ", r.k->window);
  EXPECT_TRUE(shown("ExtendCursorLeft"));
  EXPECT_FALSE(shown("ExtendCursorRight"));
  // Five glyphs of 9 put the cursor at 45. With "ABC" below everything fits, the window starts at
  // 0 and the cursor is at 27.
  EXPECT_EQ(45.0f, find("CharacterCursor")->position[0]) << "the cursor sits after the window's text";
  ASSERT_EQ(1, osk_set_text(r.k, "ABC", &err));
  EXPECT_EQ(0, r.k->window_start);
  EXPECT_FALSE(shown("ExtendCursorLeft"));
  EXPECT_EQ(27.0f, find("CharacterCursor")->position[0]);
  // A caption given between activation and set-up (the popup's, on event 21) survives the
  // set-up.
  ASSERT_EQ(1, osk_handlers()->release(&r.k->base, &err));
  ASSERT_EQ(UI_PAGE_OK, ui_page_load(&r.manager, &r.k->page, &r.k->base, name_hash("Fullkeyboard"), uirig::UiRig::kOrigin));
  ASSERT_EQ(1, osk_set_caption_bytes(r.k, "Entry", &err));
  ASSERT_EQ(1, osk_handlers()->show_step(&r.k->base, 1, &done, &err)) << err;
  EXPECT_EQ(5u, ((UiLabel*)find("StaticValue"))->buffer_length - 1u);
  ui_screen_free_pages(&r.k->base);
  r.k->page = nullptr;
}

// The pad's actions: moves, press, UIPrevious with its cancel and sound 6, UIMisc first.
TEST(OskPad, ActionsAndSounds) {
  OskRig r;
  r.log.calls.clear();
  // Runs one input pass with a single button down, then releases it so the next call starts from
  // no input.
  auto pre = [&](uint32_t button) {
    for (auto& entry : r.port.entries) entry.value = 0;
    r.port.entries[button].value = 1;
    int handled = 0;
    uint32_t err = 0;
    EXPECT_EQ(1, osk_input_pre(&r.input, &r.k->base, &handled, &err)) << err;
    EXPECT_EQ(1, handled);
    r.port.entries[button].value = 0;
  };
  pre(uiwidget::BTN_RIGHT);
  EXPECT_EQ(30, r.k->current_key);
  // The highlight is on 30 after the move, so pressing types W.
  pre(uiwidget::BTN_NEXT);
  EXPECT_STREQ("W", osk_get_text(r.k));
  // This button is handled but neither changes the text nor makes a sound: four presses give three
  // sounds below.
  pre(uiwidget::BTN_MISC);
  EXPECT_STREQ("W", osk_get_text(r.k));
  pre(uiwidget::BTN_PREVIOUS);
  ASSERT_EQ(1u, r.log.calls.size());
  EXPECT_EQ("16:14@0", r.log.calls[0]);
  // Positions 1, 1 and 6 through the front end's callback: UI sound events 2, 2 and 3.
  EXPECT_EQ((std::vector<uint32_t>{2, 2, 3}), r.log.sounds);
}

// The keyboard runs its input only inside the context it belongs to.
TEST(OskGuard, InputOnlyInItsOwnContext) {
  OskRig r;
  UiPadRecord pads[4] = {r.record, {}, {}, {}};
  r.input.pads = pads;
  const ScreenHandlerTable* t = osk_handlers();
  // The checks run in order, and each step below supplies what the previous failure lacked. The
  // first needs the game module, reached through the shell's services.
  EXPECT_EQ(0, t->input_update(&r.input, &r.k->base));
  EXPECT_EQ(22u, r.manager.error) << "no game module link";
  // Zeroed memory gives a module with no gameplay running, the state the next two checks need.
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* own = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  GameplayContext* other = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  struct Free {
    void* a;
    void* b;
    void* c;
    ~Free() {
      free(a);
      free(b);
      free(c);
    }
  } freed{module, own, other};
  ModuleServices services{};
  services.module = module;
  r.shell.services = &services;
  r.manager.error = 0;
  r.k->base.spare[1] = 0;
  EXPECT_EQ(0, t->input_update(&r.input, &r.k->base));
  EXPECT_EQ(129u, r.manager.error) << "no gameplay and not marked for the front end";
  r.manager.error = 0;
  // The 0x80 bit in spare[1] marks a front-end keyboard, which may run while no gameplay exists.
  r.k->base.spare[1] = 0x80;
  EXPECT_EQ(1, t->input_update(&r.input, &r.k->base));
  EXPECT_EQ(0u, r.manager.error);
  // With gameplay running, the module's context must be the keyboard's own one.
  module->gameplay_context = other;
  r.k->gameplay = own;
  EXPECT_EQ(0, t->input_update(&r.input, &r.k->base));
  EXPECT_EQ(22u, r.manager.error) << "another gameplay's keyboard";
  r.manager.error = 0;
  module->gameplay_context = own;
  own->overlay_input_hold = 1;
  EXPECT_EQ(1, t->input_update(&r.input, &r.k->base)) << "held input: nothing, successfully";
  EXPECT_EQ(0u, r.manager.error);
  // The contexts are freed before the rig is destroyed, because locals go in reverse order.
  // Clearing the link keeps osk_destroy from using the freed gameplay.
  r.k->gameplay = nullptr;
}

// Random presses, moves and presets through a configured and an unconfigured keyboard:
// the buffer stays terminated, the cursor and window inside it, and a disabled key never
// changes the text.
TEST(OskProperty, RandomWalkKeepsBounds) {
  for (int configured = 0; configured < 2; ++configured) {
    OskRig r;
    r.screen->table.item_event = [](UiScreen*, void*, uint32_t, uint32_t*) { return 1; };
    uint32_t err = 0;
    if (configured) {
      ASSERT_EQ(1, osk_configure(r.k, 1, &err));
    }
    // Fixed seeds, 1234 and 1235, make a failing step repeatable.
    std::mt19937 rng(1234u + (unsigned)configured);
    for (int step = 0; step < 20000; ++step) {
      // Out of ten steps on average, two move, one sets a preset, one switches a key and six
      // press.
      const uint32_t what = rng() % 10;
      if (what < 2) {
        osk_move(r.k, (int32_t)(rng() % 4));
      } else if (what == 2) {
        char preset[70];
        // Lengths run from 0 to 69: the terminator still fits the 70-byte array, and lengths from
        // 64 up must be refused.
        const uint32_t n = rng() % 70;
        for (uint32_t i = 0; i < n; ++i) preset[i] = (char)('a' + rng() % 26);
        preset[n] = 0;
        const int ok = osk_set_text(r.k, preset, &err);
        ASSERT_EQ(n < 64, ok == 1) << n;
      } else if (what == 3) {
        osk_set_key_enabled(r.k, (int32_t)(rng() % OSK_KEYS), (int)(rng() % 2), (int32_t)(rng() % 3));
      } else {
        const int32_t key = (int32_t)(rng() % OSK_KEYS);
        char before[OSK_TEXT_BYTES];
        memcpy(before, r.k->text, sizeof before);
        const bool disabled = !osk_key_enabled(r.k, key);
        // The first key after a preset may clear it even when that key is disabled, so such a
        // press is left out of the comparison. Enter and Clear do not count as replacing.
        const bool replaces = r.k->replace_preset && key != OSK_KEY_ENTER && key != OSK_KEY_CLEAR;
        ASSERT_EQ(1, osk_press_key(r.k, key, &err)) << err;
        if (disabled && !replaces) {
          ASSERT_EQ(0, memcmp(before, r.k->text, sizeof before)) << key;
        }
      }
      // The bounded length makes a missing terminator show up as 64 and fail the next check,
      // instead of reading past the buffer.
      const int32_t len = (int32_t)strnlen(r.k->text, OSK_TEXT_BYTES);
      ASSERT_LT(len, (int32_t)OSK_TEXT_BYTES);
      ASSERT_GE(r.k->cursor, 0);
      ASSERT_LE(r.k->cursor, len);
      ASSERT_LE(r.k->cursor, 63);
      ASSERT_GE(r.k->window_start, 0);
      // The extra 1 allows a window with nothing in it.
      ASSERT_LE(r.k->window_start, r.k->window_end + 1);
      ASSERT_LE(r.k->window_end, 64);
      ASSERT_GE(r.k->current_key, 0);
      ASSERT_LT(r.k->current_key, (int32_t)OSK_KEYS);
      // The highlight may rest on a disabled key, but never on a hole.
      ASSERT_NE(0, osk_key_kind(r.k->current_key));
    }
  }
}

}  // namespace
