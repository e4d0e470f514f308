/*
 * Runs a screen on which two players each set up stakes for an event, such as a head start given
 * to the other side. Activation loads the page, which must already have handed its menus and
 * choices to the panels through the element setup, and then fills the rows from the event rules.
 * Input goes to the menu of a panel that is not ready, and changed choices are written straight
 * back to the rules. Once both panels are ready the next screen is created and opened; going back
 * opens another screen and resets the choices. Steps and errors are kept in the screen object, so
 * a repeated call continues or reports the same failure.
 */
#include "frontend/map/brag_rights.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/input/pad_state.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/map/event_rules.h"
#include "frontend/map/map_screen_common.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using femap::fail;
using femap::find;

namespace {

// Tells where a stake is kept: as a number or a flag bit in the opponent's handicap record, or as
// a flag bit in the player's own. Something given lands on the opponent, something taken lands on
// the player.
enum : uint8_t { STAKE_OTHER_WORD, STAKE_OTHER_BIT, STAKE_OWN_BIT };
struct StakeItem {
  const char* key;
  uint8_t store;
  uint8_t bit;  // the flag bit; for words 0 head start, 1 start-in-hole points
};
// Indexed by item number, so the order is fixed: bragrights_entries treats items 0 and 7 as the
// two numeric stakes, and the slot lists below hold these same indices.
const StakeItem kItems[BRAG_ITEMS] = {
    {"kT_OVRCMNGiveHeadStart", STAKE_OTHER_WORD, 0}, {"kT_FEGiveFullBoost", STAKE_OTHER_BIT, 3},
    {"kT_OVRCMNGiveFastRec", STAKE_OTHER_BIT, 0},    {"kT_OVRCMNTakeNoUber", STAKE_OWN_BIT, 4},
    {"kT_OVRCMNTakeLeakAd", STAKE_OWN_BIT, 5},       {"kT_OVRCMNTakeBaseChar", STAKE_OWN_BIT, 1},
    {"kT_OVRCMNTakeHalfPts", STAKE_OWN_BIT, 2},      {"kT_OVRCMNStartInHole", STAKE_OTHER_WORD, 1},
};
// Each entry holds a text, the value stored in the rules and a keyed mark: 1 means the text is a
// name to be hashed, 0 means it is shown as plain ASCII. The zero value comes first because
// fill_items falls back to entry 0.
const BragEntry kHeadStart[5] = {{"kT_CMNOff", 0, 1}, {"5s", 5, 0}, {"10s", 10, 0}, {"15s", 15, 0}, {"20s", 20, 0}};
const BragEntry kNoYes[2] = {{"kT_CMNNo", 0, 1}, {"kT_CMNYes", 1, 1}};
const BragEntry kHole[5] = {
    {"kT_CMNOff", 0, 1}, {"3000", 3000, 0}, {"5000", 5000, 0}, {"10000", 10000, 0}, {"15000", 15000, 0}};

// Row position to item number, per event slot. The elements must stay one byte wide, since the
// counts are taken with sizeof.
const uint8_t kSlotZero[] = {0, 1, 2, 3, 4, 5};
const uint8_t kSlotMost[] = {1, 2, 3, 4, 5, 6, 7};
const uint8_t kSlotFour[] = {1, 2, 3, 4, 5};

const float kCursorColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float kSetColour[4] = {1.0f, 0.5921569f, 0.0431373f, 0.0f};
const float kPlainColour[4] = {1.0f, 0.1450980f, 0.0274510f, 0.0196078f};

}  // namespace

// An unknown slot gives a null list with count 0, which later turns into an empty mask and no
// filled rows. With slot 4 the list starts at item 1, so row 0 shows item 1 and not item 0.
const uint8_t* bragrights_items_for_slot(uint32_t slot, uint32_t* count) {
  const uint8_t* list = nullptr;
  uint32_t n = 0;
  switch (slot) {
    case 0: list = kSlotZero, n = sizeof kSlotZero; break;
    case 1:
    case 2:
    case 3:
    case 5: list = kSlotMost, n = sizeof kSlotMost; break;
    case 4: list = kSlotFour, n = sizeof kSlotFour; break;
    default: break;
  }
  if (count) *count = n;
  return list;
}

const BragEntry* bragrights_entries(uint32_t item, uint32_t* count) {
  const BragEntry* e = nullptr;
  uint32_t n = 0;
  if (item == 0) {
    e = kHeadStart, n = 5;
  } else if (item == 7) {
    e = kHole, n = 5;
  } else if (item < BRAG_ITEMS) {
    e = kNoYes, n = 2;
  }
  if (count) *count = n;
  return e;
}

const char* bragrights_item_key(uint32_t item) { return item < BRAG_ITEMS ? kItems[item].key : nullptr; }

// Player must be 0 or 1, so XOR with 1 yields the opponent. Player 0 with item 1 reads bit 3 of
// players[1].flags, while player 0 with item 3 reads bit 4 of players[0].flags. Bad arguments give
// -1, which matches no entry value.
int32_t bragrights_get(const EventRules* rules, uint32_t player, uint32_t item) {
  if (!rules || player > 1 || item >= BRAG_ITEMS) return -1;
  const StakeItem& it = kItems[item];
  const EventHandicap& other = rules->players[player ^ 1u];
  if (it.store == STAKE_OTHER_WORD) return (int32_t)(it.bit ? other.hole_points : other.head_start);
  const uint32_t flags = it.store == STAKE_OTHER_BIT ? other.flags : rules->players[player].flags;
  return (int32_t)((flags >> it.bit) & 1u);
}

// Mirrors bragrights_get, so both must pick the same record and bit. Numeric stakes are stored
// unchecked as given; for flags just the lowest bit of the value counts. Bad arguments leave the
// rules untouched.
void bragrights_set(EventRules* rules, uint32_t player, uint32_t item, int32_t value) {
  if (!rules || player > 1 || item >= BRAG_ITEMS) return;
  const StakeItem& it = kItems[item];
  EventHandicap& other = rules->players[player ^ 1u];
  if (it.store == STAKE_OTHER_WORD) {
    (it.bit ? other.hole_points : other.head_start) = (uint32_t)value;
    return;
  }
  uint32_t& flags = it.store == STAKE_OTHER_BIT ? other.flags : rules->players[player].flags;
  if (value & 1) {
    flags |= 1u << it.bit;
  } else {
    flags &= ~(1u << it.bit);
  }
}

// Keeps the ready mark and the input lock of the choices in step. Clearing it also unlocks rows
// outside the mask, so a caller that clears it later has to run brag_panel_hide_spare again.
void brag_panel_set_ready(BragPanel* panel, uint8_t ready) {
  if (!panel) return;
  panel->ready = ready;
  for (UiChoice* c : panel->items)
    if (c) femap::set_no_input(&c->base, ready != 0);
}

// Returns the row position, not the item number; the screen's list translates one into the other.
// -1 means the element is not a choice of this panel.
int32_t brag_panel_item_index(const BragPanel* panel, const UiElement* e) {
  if (!panel || !e) return -1;
  for (uint32_t i = 0; i < BRAG_ITEMS; ++i)
    if (panel->items[i] && &panel->items[i]->base == e) return (int32_t)i;
  return -1;
}

// The cursor colour wins over the colour for a non-zero stake, so a row set to "5s" shows the
// latter only after the cursor has left it. Without a menu no row counts as current.
void brag_panel_colour(BragPanel* panel) {
  if (!panel) return;
  const UiElement* current = panel->menu ? ui_menu_current_row(panel->menu) : nullptr;
  for (uint32_t i = 0; i < BRAG_ITEMS; ++i) {
    UiChoice* c = panel->items[i];
    if (!(panel->mask & (1u << i)) || !c) continue;
    const float* colour = kPlainColour;
    if (&c->base == current) {
      colour = kCursorColour;
    } else if (c->current < c->count && c->entries[c->current].value != 0) {
      colour = kSetColour;
    }
    ui_element_set_color(&c->base, colour[0], colour[1], colour[2], colour[3]);
  }
}

// The base has to stay the first member, because the code casts between UiScreen and BragScreen
// pointers.
struct BragScreen {
  UiScreen base;
  // The caller's slot holding this screen; destruction clears it if it still points here.
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  BragPanel panels[BRAG_PANELS];
  // Points into one of the constant slot tables, so it is not freed. It stays null until
  // activation has read the event slot.
  const uint8_t* list;
  uint32_t count;
  uint32_t event_error;  // latched by the element event handler
  // Created or navigated to by event_step. Until it has been opened, this screen must release it
  // on destruction.
  UiScreen* next;
  // 0 waits for a decision, 1 creates the next screen, 2 opens it, 3 means opened, 4 means the
  // choices were also reset after going back.
  uint32_t item_step;
  // 0 loads the page, 1 queues the opening, 2 reads the slot and fills the rows, 3 is finished.
  uint32_t activate_step;
  uint32_t error;  // latched by the activation
  uint32_t went_back;
};

namespace {

// The identity is checked before the cast, so a foreign or null screen yields null and each
// handler can refuse it.
BragScreen* brag_of(UiScreen* s) {
  return s && s->identity == SCREEN_BRAGRIGHTS ? reinterpret_cast<BragScreen*>(s) : nullptr;
}

EventRules* rules_of(BragScreen* b) { return b->process ? fe_event_rules(b->process->ctx) : nullptr; }

void hide_named(UiPage* page, const char* format, uint32_t n) {
  char name[32];
  snprintf(name, sizeof name, format, n);
  femap::show(page, name, 0);
}

// Fills the visible rows of both panels from the current rules. Row captions are named "1", "2"
// and so on and exist once for both panels; a missing caption is tolerated, a missing choice is a
// failure.
int fill_items(BragScreen* b, uint32_t* err) {
  EventRules* rules = rules_of(b);
  for (uint32_t pos = 0; pos < b->count; ++pos) {
    const uint32_t item = b->list[pos];
    if (item >= BRAG_ITEMS) return fail(err, 22);
    char name[16];
    snprintf(name, sizeof name, "%u", pos + 1);
    if (UiElement* l = find(b->page, name)) {
      if (!ui_is_label(l)) return fail(err, 22);
      reinterpret_cast<UiLabel*>(l)->text_id = name_hash(kItems[item].key);
      l->flags &= ~UI_ELEMENT_TEXT_KEPT;
    }
    for (uint32_t player = 0; player < BRAG_PANELS; ++player) {
      UiChoice* c = b->panels[player].items[pos];
      if (!c) return fail(err, 22);
      // Entries are appended below, so the choice is emptied first to avoid doubled rows.
      ui_choice_clear(c);
      uint32_t n = 0;
      const BragEntry* entries = bragrights_entries(item, &n);
      const int32_t value = bragrights_get(rules, player, item);
      uint32_t at = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const int ok = entries[i].keyed ? ui_choice_add(c, name_hash(entries[i].text), entries[i].value, err)
                                        : ui_choice_add_ascii(c, entries[i].text, entries[i].value, err);
        if (!ok) return 0;
        // Index 0 stands both for the first entry and for no match. A stored 10000 for item 7
        // gives index 3; a value outside the table, or -1 for missing rules, selects entry 0.
        if (entries[i].value == value && at == 0) at = i;
      }
      ui_choice_select(c, at);
    }
  }
  return 1;
}

// Each step number is stored after its work has succeeded. The first failure is latched in error
// and returned by later calls, and a finished activation returns success at once.
int brag_activate(UiScreen* s, uint32_t* err) {
  BragScreen* b = brag_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  if (b->error) return fail(err, b->error);
  if (b->activate_step > 2) return 1;
  uint32_t e = 0;
  if (b->activate_step == 0) {
    if (!femap::load_page(s, &b->page, "65bragrights", &e)) goto failed;
    b->activate_step = 1;
  }
  if (b->activate_step == 1) {
    if (!femap::queue_opening(b->page, &e)) goto failed;
    if (s->flags & UI_SCREEN_FIRST_STEP)
      for (BragPanel& p : b->panels) brag_panel_set_ready(&p, 0);
    b->activate_step = 2;
  }
  {
    GameDataService* data = femap::data_of(b->process);
    uint8_t slot = 0;
    int ge = 0;
    if (!data) {
      e = 22;
      goto failed;
    }
    if (!game_data_get_event_slot(data, &slot, &ge)) {
      e = ge ? (uint32_t)ge : 5u;
      goto failed;
    }
    // The list, then the mask, must be set before the next calls: brag_panel_hide_spare reads the
    // mask and fill_items reads the list.
    b->list = bragrights_items_for_slot(slot, &b->count);
    for (uint32_t p = 0; p < BRAG_PANELS; ++p) {
      // One bit per used row: 5 rows give 0x1F, 7 rows give 0x7F, and 0 rows give 0, which hides
      // every row that has a choice.
      b->panels[p].mask = (1u << b->count) - 1u;
      if (!brag_panel_hide_spare(s, p)) {
        e = 22;
        goto failed;
      }
    }
    if (!fill_items(b, &e)) goto failed;
    femap::show(b->page, "ongroup", 0);
    b->activate_step = 3;
  }
  return 1;
failed:
  b->error = e ? e : 5u;
  return fail(err, b->error);
}

// The player record index of the panel's player: the n-th of the profile's first six
// player positions whose record has a controller port.
int panel_player(BragScreen* b, uint32_t panel, uint32_t* position, uint32_t* err) {
  // Positions without a port are passed over without being counted. If the first three records
  // have ports -1, 0 and 1, panel 1 gets position 2. The result is a position in player_order, not
  // the record number, and is written only on success.
  GameDataService* data = femap::data_of(b->process);
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  int ge = data ? game_data_get_state_local(data, &profile, &session) : 22;
  if (ge || !profile) return fail(err, ge ? (uint32_t)ge : 5u);
  uint32_t seen = 0;
  for (uint32_t i = 0; i < 6; ++i) {
    const int32_t record = profile->player_order[i];
    if (record < 0 || record > 5) return fail(err, 22);
    int32_t port = -1;
    if (!game_data_get_player_port(data, (uint32_t)record, &port, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    if (port < 0) continue;
    if (seen++ == panel) {
      *position = i;
      return 1;
    }
  }
  return fail(err, 120);
}

int set_name(BragScreen* b, UiElement* e, uint32_t panel, uint32_t* err) {
  if (!ui_is_label(e)) return fail(err, 22);
  uint32_t position = 0;
  if (!panel_player(b, panel, &position, err)) return 0;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  game_data_get_state_local(femap::data_of(b->process), &profile, &session);
  const char* name = profile ? profile_get_player_display_name(profile, position) : nullptr;
  if (!name) return fail(err, 120);
  const size_t n = strlen(name);
  // The buffer holds 128 units, so 127 characters leave room for the terminating zero.
  if (n > 127) return fail(err, 132);
  uint16_t wide[128];
  // Going through uint8_t prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < n; ++i) wide[i] = (uint8_t)name[i];
  wide[n] = 0;
  const UiTextStyle* style = b->base.manager ? b->base.manager->text_style : nullptr;
  if (!style) return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  l->text_id = 0;
  return ui_label_set_text(l, wide, (uint32_t)n, style, err);
}

// Recognises elements by the hash of their name and stores them in the matching panel. Elements
// with other names are accepted without action, whereas a known name on the wrong kind of element
// fails.
int brag_element_setup(UiScreen* s, void* element, uint32_t* err) {
  BragScreen* b = brag_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!b || !e) return fail(err, 22);
  char name[32];
  for (uint32_t n = 1; n <= BRAG_PANELS; ++n) {
    BragPanel& panel = b->panels[n - 1];
    snprintf(name, sizeof name, "%uMenu", n);
    if (e->identifier == name_hash(name)) {
      if (!ui_is_menu(e)) return fail(err, 22);
      panel.menu = reinterpret_cast<UiMenu*>(e);
      uint32_t ae = 0;
      if (!ui_element_set_active(e, 1, &ae)) return fail(err, ae ? ae : 5);
      e->flags |= UI_ELEMENT_OPTION1;
      panel.menu->options |= UI_MENU_REQUEST;
      return 1;
    }
    snprintf(name, sizeof name, "player%u info", n);
    if (e->identifier == name_hash(name)) {
      panel.info = e;
      return 1;
    }
    snprintf(name, sizeof name, "Player%u title", n);
    const uint32_t title = name_hash(name);
    snprintf(name, sizeof name, "Player%u name", n);
    // Title and name elements both receive the player's display name.
    if (e->identifier == title || e->identifier == name_hash(name)) return set_name(b, e, n - 1, err);
    // The row count of the slot is not known yet while the page is loading, so every possible row
    // is collected here and spare ones are hidden later. The first digit is the panel and the
    // second the row: "23" is panel 2, row 3.
    for (uint32_t pos = 1; pos <= BRAG_ITEMS; ++pos) {
      snprintf(name, sizeof name, "%u%u", n, pos);
      if (e->identifier != name_hash(name)) continue;
      if (!ui_is_choice(e)) return fail(err, 22);
      UiChoice* c = reinterpret_cast<UiChoice*>(e);
      panel.items[pos - 1] = c;
      e->flags &= ~UI_ELEMENT_OPTION1;
      c->options |= UI_CHOICE_DIM;
      return 1;
    }
  }
  return 1;
}

// Shows the page, then brings back the wait prompt if just one panel is ready, and finally colours
// the rows by their current values.
int brag_enter(UiScreen* s, uint32_t, uint32_t* err) {
  BragScreen* b = brag_of(s);
  if (err) *err = 0;
  if (!b || !b->page) return fail(err, 22);
  uint32_t e = 0;
  if (!ui_page_set_active(b->page, 1, &e)) return fail(err, e ? e : 5);
  if (!bragrights_wait_refresh(s, err)) return 0;
  for (BragPanel& p : b->panels) brag_panel_colour(&p);
  return 1;
}

int brag_release(UiScreen* s, uint32_t* err) {
  BragScreen* b = brag_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (b) {
    b->page = nullptr;
    // The panels point at elements of the pages just freed, so they are cleared, along with the
    // masks and ready marks. With activate_step back at 0 a new activation loads the page again.
    memset(b->panels, 0, sizeof b->panels);
    b->activate_step = 0;
  }
  return 1;
}

int input_step(BragScreen* b, UiInputContext* input, uint32_t* err) {
  // Reset on each update, so a reconnected pad no longer counts as missing.
  if (int32_t* missing = femap::missing_index(b->process)) *missing = -1;
  GameDataService* data = femap::data_of(b->process);
  int ge = 0;
  if (!data || !game_data_ensure_loaded(data, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  ShellContext* ctx = b->process->ctx;
  uint32_t type = 0;
  if (!femap::session_type(b->process, &type, err)) return 0;
  // Runs for session type 2 only. Local players without a port are skipped, and the test for a
  // negative index keeps the first disconnected port when there are several.
  for (uint32_t local = 0; local < BRAG_PANELS && type == 2; ++local) {
    int32_t port = -1;
    if (!game_data_get_local_player_port(data, local, &port, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    if (port < 0) continue;
    if (port > 3) return fail(err, 19);
    const PadState* pad = ctx->pads ? static_cast<const PadState*>(ctx->pads[port].pad_state) : nullptr;
    if (!pad) return fail(err, 19);
    int32_t* missing = femap::missing_index(b->process);
    if (!input_pad_connected(pad) && missing && *missing < 0) *missing = port;
  }
  for (uint32_t player = 0; player < BRAG_PANELS; ++player) {
    int32_t port = -1;
    if (!game_data_get_player_port(data, player, &port, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
    // Here both players need a port from 0 to 3; unlike in the loop above, a missing one is a
    // failure.
    if (port < 0 || port > 3 || !input || !input->pads) return fail(err, 19);
    uint32_t any = 0;
    if (!ui_menu_input_any(input, (uint32_t)port, &any)) return fail(err, 5);
    BragPanel& panel = b->panels[player];
    // A panel that is not ready passes input to its menu. A ready panel reacts to nothing but
    // action 123, which takes the ready mark back.
    if (!panel.ready) {
      if (!any || !panel.menu) continue;
      int handled = 0;
      if (!ui_element_input(&panel.menu->base, input, &handled, err)) return 0;
      continue;
    }
    uint32_t back = 0;
    if (!ui_input_action_active(input, 123, &back)) return fail(err, 5);
    if (!back) continue;
    brag_panel_set_ready(&panel, 0);
    // Unlocking the panel also freed its spare rows for input, so they are locked and hidden again
    // before the cursor returns to the first row.
    if (!brag_panel_hide_spare(&b->base, player)) return fail(err, 22);
    if (panel.menu && !ui_menu_set_cursor(panel.menu, 0, err)) return 0;
    if (!femap::queue_action(b->page, player == 0 ? "11" : "21", 1, 0, err)) return 0;
  }
  return 1;
}

// This handler has no error argument, so failures are latched on the screen's manager instead.
int brag_input_update(UiInputContext* input, UiScreen* s) {
  BragScreen* b = brag_of(s);
  if (!b || !b->process || !b->process->ctx) {
    femap::latch(s ? s->manager : nullptr, 22);
    return 0;
  }
  uint32_t e = 0;
  if (!input_step(b, input, &e)) {
    femap::latch(s->manager, e);
    return 0;
  }
  return 1;
}

void brag_draw(UiScreen* s, void* context, void* argument) {
  BragScreen* b = brag_of(s);
  femap::draw_with_notice(s, b ? b->process : nullptr, context, argument);
}

int brag_menu_query(UiScreen* s, void* menu, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  BragScreen* b = brag_of(s);
  if (err) *err = 0;
  // The flags get a default before the screen is checked, so the caller has a value even on
  // failure.
  if (flags) *flags = kind == 8 || kind == 9 ? 0x100u : 0x101u;
  if (!b) return fail(err, 22);
  if (kind == 6) {
    // Kind 6 gets 0x101 only while both panels are ready, otherwise 0x01.
    if (flags) *flags = b->panels[0].ready && b->panels[1].ready ? 0x101u : 0x01u;
    return 1;
  }
  if (kind == 5) {
    for (BragPanel& p : b->panels)
      if (p.menu && &p.menu->base == menu) {
        brag_panel_colour(&p);
        return 1;
      }
    return fail(err, 22);
  }
  return 1;
}

int32_t panel_of(BragScreen* b, const UiElement* e) {
  for (uint32_t p = 0; p < BRAG_PANELS; ++p)
    if (brag_panel_item_index(&b->panels[p], e) >= 0) return (int32_t)p;
  return -1;
}

// Events 1 and 2 recolour a panel, 9 stores a changed choice, 5 marks a panel ready and 6 goes
// back. Once item_step has left 0, a further 5 or 6 continues at the stored step instead of taking
// a new decision.
int event_step(BragScreen* b, UiElement* e, uint32_t event, uint32_t* err) {
  UiScreen* s = &b->base;
  if (event == 1 || event == 2) {
    const int32_t p = panel_of(b, e);
    if (p < 0) return fail(err, 22);
    brag_panel_colour(&b->panels[p]);
    return 1;
  }
  if (event == 9) {
    const int32_t p = e && ui_is_choice(e) ? panel_of(b, e) : -1;
    if (p < 0) return fail(err, 22);
    const int32_t pos = brag_panel_item_index(&b->panels[p], e);
    // A panel can hold more rows than the slot uses: with slot 4, row 6 exists but the list has 5
    // entries, so the position is checked before indexing.
    if ((uint32_t)pos >= b->count) return fail(err, 22);
    const UiChoice* c = reinterpret_cast<const UiChoice*>(e);
    const int32_t value = c->current < c->count ? c->entries[c->current].value : 0;
    bragrights_set(rules_of(b), (uint32_t)p, b->list[pos], value);
    return 1;
  }
  if (event != 5 && event != 6) return 1;
  if (b->item_step == 0) {
    if (event == 5) {
      const int32_t p = panel_of(b, e);
      if (p < 0) return fail(err, 22);
      brag_panel_set_ready(&b->panels[p], 1);
      if (!bragrights_wait_refresh(s, err)) return 0;
      // The first player to confirm stops here with item_step still 0; the second one's event
      // moves on.
      if (!b->panels[0].ready || !b->panels[1].ready) return 1;
      b->item_step = 1;
    } else {
      if (!fe_navigate(b->process, s, 0, &b->next, err)) return 0;
      b->went_back = 1;
      b->item_step = 2;
    }
  }
  if (b->item_step == 1) {
    if (!fe_create_screen(b->process, s, 0, &b->next, err)) return 0;
    // Creation can succeed without delivering a screen. Going back to step 0 lets a later event
    // try again.
    if (!b->next) {
      b->item_step = 0;
      return 1;
    }
    b->item_step = 2;
  }
  if (b->item_step == 2) {
    if (!femap::open_next(s, b->next, err)) return 0;
    b->item_step = 3;
  }
  // The choices are reset only after the other screen has opened, and only when going back; moving
  // forward keeps the stakes. Step 4 keeps the reset from running twice.
  if (b->item_step == 3 && b->went_back) {
    event_choice_reset(rules_of(b));
    b->item_step = 4;
  }
  return 1;
}

int brag_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  BragScreen* b = brag_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  // After one failure later events are refused with the same code, so a half-finished transition
  // is not continued.
  if (b->event_error) return fail(err, b->event_error);
  uint32_t e = 0;
  if (!event_step(b, static_cast<UiElement*>(element), event, &e)) {
    b->event_error = e ? e : 5u;
    return fail(err, b->event_error);
  }
  return 1;
}

// The table starts zeroed, so handlers not assigned here stay null.
ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = brag_activate;
  t.show_step = femap::done_zero;
  t.enter = brag_enter;
  t.hide_step = femap::hide_zero;
  t.close = femap::close_nothing;
  t.release = brag_release;
  t.child_event = femap::accept_child;
  t.input_update = brag_input_update;
  t.layout_event = femap::page_event_zero;
  t.draw = brag_draw;
  t.menu_scroll = brag_menu_query;
  t.item_event = brag_element_event;
  t.element_config = brag_element_setup;
  return t;
}
const ScreenHandlerTable kBragTable = make_table();

}  // namespace

// Locks and hides the rows outside the mask together with their decoration. A row without a choice
// is skipped entirely.
int brag_panel_hide_spare(UiScreen* s, uint32_t index) {
  BragScreen* b = brag_of(s);
  if (!b || index >= BRAG_PANELS) return 0;
  BragPanel& panel = b->panels[index];
  for (uint32_t i = 0; i < BRAG_ITEMS; ++i) {
    UiChoice* c = panel.items[i];
    if ((panel.mask & (1u << i)) || !c) continue;
    femap::set_no_input(&c->base, 1);
    ui_element_set_visible(&c->base, 0);
    // Arrow names count from 0 and the other names from 1: spare row 5 hides "5arrw_left" but "6"
    // and "box6".
    for (const char* f : {"%uarrw_left", "%uarrw_right", "%uarrw_left1", "%uarrw_right1"}) hide_named(b->page, f, i);
    for (const char* f : {"%u", "box%u", "w1%u", "w2%u"}) hide_named(b->page, f, i + 1);
  }
  return 1;
}

// Queues a prompt only if exactly one panel is ready, naming the player still awaited: panel 0
// ready gives "wait 2".
int bragrights_wait_refresh(UiScreen* s, uint32_t* err) {
  BragScreen* b = brag_of(s);
  if (err) *err = 0;
  if (!b) return fail(err, 22);
  const bool first = b->panels[0].ready != 0, second = b->panels[1].ready != 0;
  if (first == second) return 1;
  return femap::queue_action(b->page, first ? "wait 2" : "wait 1", 1, 0, err);
}

// The pointer leads into the screen object and is valid no longer than the screen itself.
BragPanel* bragrights_panel(UiScreen* s, uint32_t panel) {
  BragScreen* b = brag_of(s);
  return b && panel < BRAG_PANELS ? &b->panels[panel] : nullptr;
}

// The zeroed allocation supplies the starting state: steps at 0, no latched error, panels empty.
// The slot is written last, so a failure leaves it as it was.
int bragrights_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  if (!p->ctx->counter_links[1] || !p->ctx->services || !p->ctx->services->game_data) return fail(err, 22);
  BragScreen* b = static_cast<BragScreen*>(calloc(1, sizeof *b));
  if (!b) return fail(err, 12);
  ui_screen_init(&b->base, p->ui);
  b->owner = slot;
  b->process = p;
  b->base.identity = SCREEN_BRAGRIGHTS;
  b->base.handlers = &kBragTable;
  // The destroy callback compares its user pointer with this address and refuses a different one.
  b->base.destroy_data = &p->screen_hooks;
  b->base.destroy = bragrights_destroy_callback;
  *p->ctx->counter_links[1] = -1;
  *slot = &b->base;
  return 1;
}

UiScreen* bragrights_as_screen(UiScreen* s) { return s; }

// Refuses a screen that is still linked. A next screen that was never opened is released first,
// and if that fails this screen stays alive so the call can be repeated.
int bragrights_destroy_callback(void* user, UiScreen* s) {
  BragScreen* b = brag_of(s);
  if (!b || !b->process || user != &b->process->screen_hooks || s->linked) return 0;
  if (b->next && b->item_step <= 2 && !b->next->linked) {
    if (!ui_screen_release(b->next)) return 0;
    b->next = nullptr;
  }
  ui_screen_detach(s);
  if (b->owner && *b->owner == s) *b->owner = nullptr;
  free(b);
  return 1;
}
