/*
 * Builds and runs a screen that lists a rider's outfits as up to six pictures and stores the
 * picked one as a player option. cheatchar_create copies reward rows into temporary records and
 * builds the outfit list from them, and the screen then works through the handler table.
 * Activation loads the page, cc_config_element caches pointers to its elements, and the scroll and
 * item events turn a picture slot into a list entry by adding the menu's top. Those cached
 * pointers belong to the page, so release clears them. Picking or cancelling hides the screen,
 * after which cheatchar_result tells the two apart until the screen is destroyed.
 */
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_rewards.h"
#include "frontend/core/fe_routing.h"
#include "frontend/menus/fe_charselect.h"
#include "frontend/menus/fe_outfits.h"
#include "frontend/menus/fe_rider_screens.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// Index of the outfit rows among the profile's reward tables; cheatchar_create reads its records
// from there.
enum : uint32_t { kOutfitCategory = 8 };

// Returns 0 so that a caller can set the error and leave in one statement; a null err is accepted.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Declared ahead of its body because the handlers need it, while the body needs kTable, which is
// built from those handlers.
CheatCharScreen* of(UiScreen* s);
const CheatCharScreen* of(const UiScreen* s) { return of(const_cast<UiScreen*>(s)); }

uint32_t layout_hash() { return name_hash("131cheat_char"); }

// The remembered cursor's index: the low byte of the screen's identity as a signed char.
uint32_t memory_index() { return (uint32_t)(int32_t)(int8_t)(layout_hash() & 0xFF); }

// Null means there is no remembered cursor. cc_enter treats that as error 22, while cc_close just
// skips storing.
uint8_t* memory_cursor(FrontEndProcess* p) {
  uint8_t* cursor = nullptr;
  if (!p || !p->ctx || !p->ctx->menu_memory.bytes || !ui_menu_memory_get(&p->ctx->menu_memory, memory_index(), &cursor))
    return nullptr;
  return cursor;
}

void set_size(UiElement* e, float w, float h) {
  if (!e) return;
  e->size[0] = w;
  e->size[1] = h;
  e->size[2] = 0.0f;
}

// List entry shown in the first picture slot. It is 0 until the menu has been configured, so slot
// and entry are then the same number.
uint32_t list_top(const CheatCharScreen* c) {
  return c->list_menu && ui_is_menu(c->list_menu) ? reinterpret_cast<const UiMenu*>(c->list_menu)->top : 0u;
}

// Gives the slot used to index the pictures array, or -1 for an element that is not one of the
// pictures.
int picture_slot(const UiElement* e) {
  static const char* const kPictures[OUTFIT_VISIBLE] = {"pic1", "pic2", "pic3", "pic4", "pic5", "pic6"};
  uint32_t k = 0;
  return fe_rider_item_value(e, kPictures, OUTFIT_VISIBLE, 0, &k) ? (int)k : -1;
}

int cc_activate(UiScreen* s, uint32_t* err) {
  CheatCharScreen* c = of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  // A repeated call after setup succeeds without loading the page again.
  if (c->activation.state >= FE_ACTIVATE_SETUP) return 1;
  if (!fe_screen_activate_page(s, &c->activation, &c->page, layout_hash(), err)) return 0;
  // Known by its layout from now on; the parent looks for that identity when it closes.
  s->identity = layout_hash();
  return 1;
}

int zero_step(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

int cc_enter(UiScreen* s, uint32_t, uint32_t* err) {
  CheatCharScreen* c = of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  const uint8_t* cursor = memory_cursor(c->process);
  if (!cursor) return fail(err, 22);
  return fe_screen_enter(s, c->page, cursor, err);
}

void cc_close(UiScreen* s, uint32_t) {
  CheatCharScreen* c = of(s);
  if (!c) return;
  uint8_t* cursor = memory_cursor(c->process);
  if (cursor) fe_screen_close_store(s, c->page, cursor);
}

// The pages go first, then every pointer into them is cleared. Resetting the activation state lets
// a later cc_activate load the page afresh; the outfit list and the choice are kept.
int cc_release(UiScreen* s, uint32_t* err) {
  CheatCharScreen* c = of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (c) {
    c->activation = FeActivation{0, 0};
    c->page = nullptr;
    c->list_menu = nullptr;
    c->name_label = nullptr;
    memset(c->pictures, 0, sizeof c->pictures);
    memset(c->arrows, 0, sizeof c->arrows);
  }
  return 1;
}

int cc_input_update(UiInputContext* input, UiScreen* s) {
  CheatCharScreen* c = of(s);
  if (!c) {
    fe_rider_latch(s, 22);
    return 0;
  }
  return fe_player_input_update(input, s, c->process, (uint32_t)c->player);
}

uint8_t page_event_zero(UiScreen*, UiPage*, uint32_t) { return 0; }

void cc_draw(UiScreen* s, void* draw, void* list) {
  CheatCharScreen* c = of(s);
  if (c) fe_rider_draw(s, c->process, draw, list);
}

// Recognises an element by its name hash and remembers it for the later events. Elements that
// match nothing are left alone and count as success.
int cc_config_element(UiScreen* s, void* element, uint32_t* err) {
  CheatCharScreen* c = of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!c || !e) return fail(err, 22);
  const uint32_t count = c->list.count;
  OutfitLayout layout;
  outfit_layout(count, &layout);
  if (e->identifier == name_hash("6pics")) {
    if (!ui_is_menu(e)) return fail(err, 22);
    c->list_menu = e;
    e->flags &= ~(uint32_t)UI_ELEMENT_OPTION1;
    if (layout.scrolls) {
      UiMenu* menu = reinterpret_cast<UiMenu*>(e);
      // The menu gets the full outfit count although there are six picture elements, so its top
      // can move along the list. cheatchar_menu_scroll then refills the pictures.
      menu->options |= UI_MENU_VIRTUAL;
      menu->cursor = 0;
      menu->count = (uint8_t)count;
      menu->top = 0;
    }
    return 1;
  }
  const bool left = e->identifier == name_hash("arrowleft");
  if (left || e->identifier == name_hash("arrowright")) {
    c->arrows[left ? 0 : 1] = e;
    ui_element_set_visible(e, layout.arrows);
    return 1;
  }
  if (e->identifier == name_hash("nametext")) {
    c->name_label = e;
    // The name stays blank until a focus event in cheatchar_menu_event writes one.
    return fe_label_set_text_bytes(e, "", err);
  }
  const int k = picture_slot(e);
  if (k < 0) return 1;
  c->pictures[k] = e;
  // The first picture starts at the focused size, matching a cursor that starts at 0.
  if (k == 0) set_size(e, OUTFIT_PICTURE_FOCUSED_W, OUTFIT_PICTURE_FOCUSED_H);
  // The list is still at its top here, so slot k shows entry k.
  if (layout.picture_shown[k]) return cheatchar_show_picture(c, (uint32_t)k, (uint32_t)k, err);
  // A slot without an outfit is hidden and also barred from input, so that it cannot be picked.
  e->flags |= UI_ELEMENT_NO_INPUT;
  ui_element_set_visible(e, 0);
  return 1;
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = cc_activate;
  t.show_step = [](UiScreen*, int, int* done, uint32_t* err) {
    if (done) *done = 0;
    if (err) *err = 0;
    return 1;
  };
  t.enter = cc_enter;
  t.hide_step = zero_step;
  t.close = cc_close;
  t.release = cc_release;
  t.input_update = cc_input_update;
  t.layout_event = page_event_zero;
  t.draw = cc_draw;
  t.menu_scroll = cheatchar_menu_scroll;
  t.item_event = cheatchar_menu_event;
  t.element_config = cc_config_element;
  return t;
}
// The address of this table doubles as the type tag that of() compares, so a screen of this type
// must point at this very object.
const ScreenHandlerTable kTable = make_table();

// Null for a null screen or one with another handler table. The cast relies on base being the
// first member of CheatCharScreen.
CheatCharScreen* of(UiScreen* s) { return s && s->handlers == &kTable ? reinterpret_cast<CheatCharScreen*>(s) : nullptr; }

// The stack's top goes: the outfit screen closes over its parent.
int hide_top(UiScreen* s, uint32_t* err) {
  if (ui_screen_stack_hide(s->manager, 1) != 0) return fail(err, 22);
  return 1;
}

}  // namespace

const ScreenHandlerTable* cheatchar_handlers(void) { return &kTable; }

// Puts the picture of list entry `entry` into slot k. The entry is looked up before the element,
// so a bad entry fails even when the slot has no element; a missing element alone is not an error.
int cheatchar_show_picture(CheatCharScreen* c, uint32_t k, uint32_t entry, uint32_t* err) {
  if (err) *err = 0;
  if (!c || k >= OUTFIT_VISIBLE) return fail(err, 22);
  uint32_t hash = 0;
  if (!outfit_picture(&c->list, entry, &hash, err)) return 0;
  UiElement* e = c->pictures[k];
  if (!e) return 1;
  UiLayoutLoader* images = c->base.manager ? c->base.manager->resources : nullptr;
  if (!ui_is_image(e) || !images || !images->images) return fail(err, 22);
  UiImage* image = reinterpret_cast<UiImage*>(e);
  image->texture = -1;
  ui_image_set(image, images->images, images->image_count, hash);
  return 1;
}

int cheatchar_menu_scroll(UiScreen* s, void*, uint32_t kind, int32_t index, uint32_t* out, uint32_t* err) {
  CheatCharScreen* c = of(s);
  if (err) *err = 0;
  if (!c || !out) return fail(err, 22);
  if (kind == 5) {
    const uint32_t top = list_top(c);
    // With top 3 and 7 outfits, slots 0 to 3 are given entries 3 to 6, and the loop stops there
    // instead of reading past the list.
    for (uint32_t i = 0; i < OUTFIT_VISIBLE && top + i < c->list.count; ++i)
      if (!cheatchar_show_picture(c, i, top + i, err)) return 0;
    *out = 257;
    return 1;
  }
  if (kind == 1) {
    *out = index >= 0 && (uint32_t)index < c->list.count ? 1u : 0u;
    return 1;
  }
  *out = kind >= 7 && kind <= 9 ? 256u : 257u;
  return 1;
}

// Handles focus gained (1), focus lost (2), pick (5) and cancel (6); other kinds succeed without
// effect.
int cheatchar_menu_event(UiScreen* s, void* element, uint32_t kind, uint32_t* err) {
  CheatCharScreen* c = of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  const int k = picture_slot(e);
  // With top 4, slot 2 means entry 6. An element that is not a picture counts as slot 0.
  const uint32_t entry = list_top(c) + (uint32_t)(k < 0 ? 0 : k);
  if (kind == 1) {
    set_size(e, OUTFIT_PICTURE_FOCUSED_W, OUTFIT_PICTURE_FOCUSED_H);
    if (!c->name_label) return 1;
    if (entry >= c->list.count || !c->list.name[entry]) return fail(err, 22);
    // A name of 510 bytes still passes; 511 or more fails with 34 before the label is touched.
    if (strlen(c->list.name[entry]) >= 511) return fail(err, 34);
    return fe_label_set_text_bytes(c->name_label, c->list.name[entry], err);
  }
  if (kind == 2) {
    set_size(e, 200.0f, 128.0f);
    return 1;
  }
  if (kind == 5) {
    if (entry >= c->list.count) return fail(err, 34);
    // The outfit is noted before the player option is stored, but chosen becomes 1 only once
    // storing succeeded. A caller should therefore look at chosen before using the outfit.
    c->chosen_outfit = c->list.outfit[entry];
    GameDataService* data = fe_rider_data(c->process);
    int ge = 0;
    if (!data || !game_data_set_player_option(data, (uint32_t)c->player, c->chosen_outfit, &ge))
      return fail(err, ge ? (uint32_t)ge : 22u);
    c->chosen = 1;
    return hide_top(s, err);
  }
  if (kind == 6) {
    // Cancelling does not set chosen, which calloc started at 0.
    c->chosen_outfit = 0;
    return hide_top(s, err);
  }
  return 1;
}

// The slot must exist and be empty, rider must be 0 to 9 and player 0 or 1. Errors are 22 for bad
// arguments or missing services, 1 off the owner thread and 12 for no memory, besides those passed
// on from the helpers.
int cheatchar_create(UiScreen** slot, FrontEndProcess* p, UiScreen* parent, uint32_t player, uint32_t rider,
                     uint32_t* err) {
  if (err) *err = 0;
  if (!slot || *slot || !p || !p->ctx || !p->ctx->services || !p->ui || !parent || rider > 9 || player >= 2)
    return fail(err, 22);
  FeInputRouting* routing = fe_rider_routing(p);
  if (!routing || !fe_rider_missing_index(p)) return fail(err, 22);
  if (!fe_rider_on_owner(p)) return fail(err, 1);
  ProfileState* profile = fe_rider_profile(p, err);
  if (!profile) return 0;
  uint8_t mask = 0xFF;
  if (!fe_routing_get_pad_mask(routing, player, &mask, err)) return 0;
  // The outfits of the player's career for this rider, in the table's order.
  const RewardTableView& table = profile->rewards.tables[kOutfitCategory];
  // A table without rows gives n = 0. The records pointer then stays null without being a failure,
  // which is why the check below tests n as well.
  const uint32_t n = table.rows ? (uint32_t)table.count : 0u;
  OutfitRecord* records = n ? static_cast<OutfitRecord*>(calloc(n, sizeof *records)) : nullptr;
  CheatCharScreen* c = static_cast<CheatCharScreen*>(calloc(1, sizeof *c));
  if (!c || (n && !records)) {
    free(records);
    free(c);
    return fail(err, 12);
  }
  for (uint32_t i = 0; i < n; ++i)
    records[i] = OutfitRecord{(uint32_t)table.rows[i].value, table.rows[i].strings[0], table.rows[i].strings[1]};
  const uint8_t* owned = reinterpret_cast<const uint8_t*>(&profile->careers[player][rider].unlocks);
  const int built = outfit_list_build(rider, profile_get_rider_name(profile, rider, 0), records, n, owned,
                                      REWARD_OWNED_BITS, &c->list, err);
  // The records were needed just for building the list, so they go on success and failure alike.
  free(records);
  if (!built) {
    free(c);
    return 0;
  }
  // No step from here on can fail. The slot is written last, so a failed create leaves it null.
  fe_screen_setup(&c->base, p, SCREEN_CHEAT_CHARACTER, &kTable, 0);
  c->base.player = (uint8_t)player;
  c->base.parent = parent;
  c->base.pad_mask = mask;
  // The same slot address is kept in destroy_data and owner; cheatchar_destroy_callback compares
  // the two before it frees anything.
  c->base.destroy_data = slot;
  c->base.destroy = cheatchar_destroy_callback;
  c->owner = slot;
  c->process = p;
  c->player = (int32_t)player;
  *slot = &c->base;
  return 1;
}

UiScreen* cheatchar_as_screen(UiScreen* const* slot) { return slot && *slot && of(*slot) ? *slot : nullptr; }

int cheatchar_result(const UiScreen* s, int32_t* chosen, int32_t* outfit) {
  const CheatCharScreen* c = of(s);
  if (!c || !chosen || !outfit) return 0;
  *chosen = c->chosen;
  *outfit = c->chosen_outfit;
  return 1;
}

// An empty slot counts as success. A screen still linked is refused with 16 and left whole;
// otherwise it is released, detached and then freed, in that order.
int cheatchar_destroy(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  if (!slot) return fail(err, 22);
  if (!*slot) return 1;
  CheatCharScreen* c = of(*slot);
  if (!c) return fail(err, 22);
  if (!fe_rider_on_owner(c->process)) return fail(err, 1);
  if (c->base.linked) return fail(err, 16);
  if (c->activation.state > 0) cc_release(&c->base, nullptr);
  ui_screen_detach(&c->base);
  // The slot passed in may be a copy, as in cheatchar_destroy_callback, so the owner's slot is
  // cleared too and keeps no pointer to freed memory.
  if (c->owner && *c->owner == &c->base) *c->owner = nullptr;
  *slot = nullptr;
  free(c);
  return 1;
}

int cheatchar_destroy_callback(void* data, UiScreen* s) {
  CheatCharScreen* c = of(s);
  if (!c || data != c->owner) return 0;
  // A local copy stands in for the slot; cheatchar_destroy clears the real one through owner.
  UiScreen* held = s;
  uint32_t e = 0;
  return cheatchar_destroy(&held, &e);
}
