// The trick shop screen over the shop rules: the grab menu, the trick rows with their
// check images, the instruction line, the cost line and the purchase after the popup.
#include "frontend/lodge/trick_shop.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "files/gamedata/trick_slots.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/menus/fe_rider_screens.h"
#include "frontend/scene/char_scene.h"
#include "frontend/scene/fe_preview.h"
#include "frontend/scene/fe_rider_stage.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;
using lodgeu::find;
using lodgeu::show;

namespace {

const float kShopFov = 0.4363323f;
const uint32_t kTextLimit = 128;
// Parts of the page that belong to a grab; they are hidden while "done" is highlighted.
const char* const kGroup[6] = {"To Execute info", "Checkboxes", "MenuTrick", "InstBtn0", "InstBtn1", "InstBtn2"};
// Cost line elements, visible only while the focus is on the trick rows.
const char* const kCost[6] = {"cost_num", "cost_text", "have_num", "have_text", "btext5", "xby"};

// The identity is what makes the cast valid, so each handler goes through here and treats null as
// a foreign screen.
TrickShopScreen* of(UiScreen* s) {
  return s && s->identity == SCREEN_TRICKSHOP ? reinterpret_cast<TrickShopScreen*>(s) : nullptr;
}

UiMenu* menu(UiElement* e) { return e && ui_is_menu(e) ? reinterpret_cast<UiMenu*>(e) : nullptr; }

// The highlighted grab: the left menu's current item, mute when there is none.
int32_t current_grab(TrickShopScreen* t) {
  UiMenu* m = menu(t->menu_main);
  const UiElement* cur = m ? m->current : nullptr;
  for (uint32_t i = 0; cur && i < TRICK_SHOP_GRABS; ++i)
    if (cur->identifier == name_hash(trick_shop_grab(i)->element)) return trick_shop_grab(i)->grab;
  // Grab 1 is mute. The loop stops before the "done" entry, so a highlighted "done" also ends up
  // here.
  return 1;
}

int grab_state(TrickShopScreen* t, int32_t grab, const TrickLevel** levels, uint32_t* count, AttributeSlot** state,
               uint32_t* err) {
  int ge = 0;
  if (grab < 0) return fail(err, 22);
  // A failure that leaves no error code is reported as 5, so the caller never gets a failure with
  // error 0.
  if (!game_data_rider_attribute_get(lodgeu::data_of(t->process), t->player, (uint32_t)grab, levels, count, state,
                                     &ge))
    return fail(err, ge ? (uint32_t)ge : 5u);
  return 1;
}

int32_t cash_of(TrickShopScreen* t) {
  GameDataService* d = lodgeu::data_of(t->process);
  // The rider is -1 until activation has found it, and careers is indexed with it, so cash reads
  // as 0 until then.
  if (!d || !d->profile || t->rider < 0 || t->rider > 9) return 0;
  return d->profile->careers[t->player][t->rider].money;
}

// The candidate of the highlighted trick row, or -1.
int32_t current_candidate(TrickShopScreen* t) {
  UiMenu* m = menu(t->menu_trick);
  // A row at or past row_count may hold a candidate left from an earlier grab, so it counts as no
  // selection.
  if (!m || m->cursor == UI_MENU_NO_CURSOR || m->cursor >= t->row_count) return -1;
  // The cursor is a row, not a candidate: with rows 0, 2, 3, 5, cursor 1 gives candidate 2.
  return t->rows[m->cursor];
}

int set_money(TrickShopScreen* t, const char* name, int32_t value, uint32_t* err) {
  char text[FE_MONEY_TEXT + 8];
  if (!fe_format_money(lodgeu::data_of(t->process), value, text, err)) return 0;
  return lodgeu::set_label(t->page, name, text, kTextLimit, err);
}

int help(TrickShopScreen* t, const char* name, const char* key, uint32_t* err) {
  UiElement* e = find(t->page, name);
  // A page without this label is accepted and counts as success.
  return e ? lodgeu::set_label_key(e, key, err) : 1;
}

// Keeps the two sides exclusive: the highlight and help text of one side are shown exactly when
// those of the other are hidden. It changes visibility only; item_event activates the menus.
void focus(TrickShopScreen* t, int right) {
  t->focus = right ? 1 : 0;
  show(t->page, "hilite right", right);
  show(t->page, "helptext_custom", right);
  show(t->page, "hilite left", !right);
  show(t->page, "helptext_choose", !right);
  for (const char* n : kCost) show(t->page, n, right);
}

// The button follows its text: its left edge at the text's right edge.
void place_after(TrickShopScreen* t, const char* text, const char* button, float gap) {
  UiElement* l = find(t->page, text);
  UiElement* b = find(t->page, button);
  float rect[4] = {};
  // If either element is missing or the text has no bounds, the button keeps its position.
  if (!l || !b || !ui_is_label(l) || !ui_label_bounds(reinterpret_cast<UiLabel*>(l), rect)) return;
  b->position[0] = rect[2] + gap;
}

int instruction_line(TrickShopScreen* t, int32_t grab, uint32_t* err) {
  GameDataService* d = lodgeu::data_of(t->process);
  int32_t bit = 0, scheme = 0;
  int ge = 0;
  if (!game_data_get_local_player_options(d, t->player, &bit, &scheme, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  // Three bits give 0 to 7, and trick_shop_buttons has no trigger images for values past 3.
  const uint32_t language = d && d->options ? (d->options->words[0] >> 22) & 7u : 0;
  TrickButton b[3];
  trick_shop_buttons(bit != 0, language, grab, b);
  const char* names[3] = {"InstBtn0", "InstBtn1", "InstBtn2"};
  // Images are set before anything is placed, because setting one also sets the button's size,
  // which the second button's position depends on.
  for (uint32_t i = 0; i < 3; ++i)
    if (!trick_shop_set_button(t, names[i], b[i].image, b[i].scale, err)) return 0;
  place_after(t, "inst0", "InstBtn0", 0.0f);
  // The second button follows the first with a gap of 10. A first button at 100 with width 40 puts
  // it at 150.
  if (UiElement* b0 = find(t->page, "InstBtn0"))
    if (UiElement* b1 = find(t->page, "InstBtn1")) b1->position[0] = b0->position[0] + b0->size[0] + 10.0f;
  place_after(t, "inst2_xbox", "InstBtn2", 0.0f);
  return 1;
}

// Works through numbered steps, and activate_step moves on only when a part is finished, so a
// later call does not repeat it. The first failure is kept in error and returned by every further
// call until release clears it.
int activate(UiScreen* s, uint32_t* err) {
  TrickShopScreen* t = of(s);
  if (err) *err = 0;
  if (!t || !t->process) return fail(err, 22);
  if (t->error) return fail(err, t->error);
  uint32_t e = 0;
  FrontEndProcess* p = t->process;
  if (!lodgeu::open_page(s, &t->page, &t->activate_step, 0, "66ut_btnmap", &e)) goto failed;
  if (t->activate_step == 2) {
    GameDataService* d = lodgeu::data_of(p);
    int ge = 0;
    // The lookups depend on each other: the local player gives a position, the position gives a
    // player through player_order, and that player gives the rider. The short-circuit keeps a
    // negative position from being used as an index.
    int32_t position = -1, rider = -1;
    if (!game_data_find_local_player(d, t->player, &position, &ge) || position < 0 ||
        !game_data_get_player_character(d, (uint32_t)d->profile->player_order[position], &rider, &ge) ||
        !game_data_load_players(d, &ge)) {
      e = ge ? (uint32_t)ge : 22u;
      goto failed;
    }
    // cash_of indexes the careers with the rider, and only 0 to 9 are accepted there too.
    if (rider < 0 || rider > 9) {
      e = 22;
      goto failed;
    }
    t->rider = rider;
    int32_t k = 0;
    // A player whose kind cannot be read is treated as being in a career.
    t->play_kind = profile_get_player_kind(d->profile, (uint32_t)position, &k) ? k : PLAY_CAREER;
    if (!fe_rider_select(p, t->player, rider, &e)) goto failed;
    // The rider stays hidden until pose_rider finds its scene and shows it.
    fe_rider_show(p, t->player, 0);
    t->activate_step = 3;
  }
  if (t->activate_step == 3) {
    // Without a stage the camera is left alone and activation goes on.
    if (FeRiderStage* stage = fe_rider_stage(p)) {
      if (!stage->view || !fe_camera_place_far(&p->camera, stage->view, nullptr)) {
        e = 34;
        goto failed;
      }
      p->camera.fov = kShopFov;
    }
    t->activate_step = 4;
  }
  if (t->activate_step == 4) {
    if (!lodgeu::play_theme(p, 5, &e)) goto failed;
    t->activate_step = 5;
  }
  if (t->activate_step == 5) {
    // The focus starts on the grab menu, where the cost line is not shown.
    for (const char* n : kCost) show(t->page, n, 0);
    t->activate_step = 6;
  }
  return 1;
failed:
  t->error = e ? e : 5u;
  return fail(err, t->error);
}

int show_step(UiScreen* s, int first, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  TrickShopScreen* t = of(s);
  // The rows are filled on the first call of a showing only; later calls return 1 at once.
  if (!t || !first) return 1;
  return trick_shop_refresh(t, err);
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  TrickShopScreen* t = of(s);
  if (err) *err = 0;
  if (!t) return fail(err, 22);
  uint32_t e = 0;
  // Only the grab menu is made active here; item_event activates the trick menu when a grab is
  // chosen.
  if (t->menu_main && !ui_element_set_active(t->menu_main, 1, &e)) return fail(err, e ? e : 5u);
  return 1;
}

void close_scene(UiScreen* s, uint32_t) {
  if (TrickShopScreen* t = of(s)) fe_rider_show(t->process, t->player, 0);
}

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  TrickShopScreen* t = of(s);
  // A popup that is not linked is closed first, and if that fails nothing has been freed yet, so
  // release can be called again.
  if (t && t->popup && !t->popup->base.linked && !buy_popup_close(&t->popup, err)) return 0;
  ui_screen_free_pages(s);
  if (t) {
    // These pointers led into the freed pages. Setting the step back to 0 makes the next
    // activation open the page again, and clearing the error lets it run.
    t->page = nullptr;
    t->menu_main = t->menu_trick = nullptr;
    t->activate_step = 0;
    t->error = 0;
  }
  return 1;
}

// Once the rider is ready: the equipment cue and the scene shown. The flag is set first
// so that a failure is not retried every frame.
void pose_rider(TrickShopScreen* t) {
  if (t->pose_done) return;
  CharacterScene* scene = fe_rider_scene(t->process, t->player);
  // No scene yet means the rider is not ready; pose_done stays 0 and the next input update tries
  // again.
  if (!scene) return;
  t->pose_done = 1;
  scene->equipment_cue = 1;
  character_scene_show(scene, 1);
}

int input_update(UiInputContext* input, UiScreen* s) {
  TrickShopScreen* t = of(s);
  // The input update serves as the regular tick that waits for the rider.
  if (t) pose_rider(t);
  return fe_player_input_update(input, s, t ? t->process : nullptr, t ? t->player : 0);
}

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, of(s), context, argument); }

int menu_query(UiScreen* s, void* m, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  TrickShopScreen* t = of(s);
  if (!t || !flags) return fail(err, 22);
  // 256 is the animation alone and 257 adds the confirm sound. The menus differ only for kind 8,
  // which is silent outside the trick menu.
  if (m && m == t->menu_trick) *flags = kind == 9 ? 256u : 257u;
  else *flags = kind == 8 || kind == 9 ? 256u : 257u;
  return 1;
}

int leave(TrickShopScreen* t, uint32_t* err) {
  // An existing next screen is reused, so a repeated call after a failed opening does not make a
  // second one.
  if (!t->next && !fe_navigate(t->process, &t->base, 0, &t->next, err)) return 0;
  if (t->next && !t->next->linked) return lodgeu::open_next(&t->base, t->next, err);
  return 1;
}

int offer_buy(TrickShopScreen* t, int32_t grab, uint32_t j, uint32_t cost, const TrickLevel* levels,
              uint32_t* err) {
  // Grab, candidate and cost are fixed at the moment of the press, and purchase works from this
  // copy once the popup has closed. The two zeros at the end are its step and cash.
  t->purchase = {t->player, (uint32_t)t->rider, grab, j, cost, 0, 0};
  t->purchase_step = 0;
  const char* name = game_data_trick_name(levels[j].trick_id);
  const BuyRequest request = {name ? name : "", "kT_OVRCMNUbertrick", "kT_OVRCMNBuyThisUber", (int32_t)cost,
                              cash_of(t), 0};
  return buy_popup_open(&t->popup, t->process, &t->base, t->player, &request, err);
}

int trick_pressed(TrickShopScreen* t, uint32_t* err) {
  const int32_t j = current_candidate(t);
  // No valid row is highlighted, so the press is accepted without effect.
  if (j < 0) return 1;
  const int32_t grab = current_grab(t);
  const TrickLevel* levels = nullptr;
  uint32_t count = 0;
  AttributeSlot* state = nullptr;
  if (!grab_state(t, grab, &levels, &count, &state, err)) return 0;
  // j is a candidate number, so it indexes levels directly. It belongs to the current grab because
  // highlighting a grab refills the rows.
  const uint32_t cost = levels[j].cost;
  switch (trick_shop_press(state, count, (uint32_t)j, t->play_kind, cash_of(t), cost)) {
    case TRICK_PRESS_REFUSE: return lodgeu::play_sound(&t->base, 4, err);
    case TRICK_PRESS_OFFER: return offer_buy(t, grab, (uint32_t)j, cost, levels, err);
    case TRICK_PRESS_ASSIGN: {
      int ge = 0;
      if (!trick_shop_assign(lodgeu::data_of(t->process), t->player, grab, (uint32_t)j, &ge))
        return fail(err, ge ? (uint32_t)ge : 5u);
      // The refresh moves the checkbox image to the newly assigned row.
      return trick_shop_refresh(t, err);
    }
    default: return 1;
  }
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  TrickShopScreen* t = of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!t || !e) return fail(err, 22);
  // Both menus send their events here, and the group of the element tells them apart.
  const bool in_trick = e->group == t->menu_trick;
  const bool is_done = e->identifier == name_hash("done");
  CharacterScene* scene = fe_rider_scene(t->process, t->player);
  // Event 1 updates what depends on the highlighted item: the cost line for a trick row, or the
  // rows and buttons for a grab.
  if (event == 1) {
    if (scene) scene->other_light = 1;
    if (in_trick) return trick_shop_refresh_cost(t, err);
    if (is_done) {
      for (const char* n : kGroup) show(t->page, n, 0);
      return help(t, "helptext_choose", "kT_FEHELPAcceptTrick", err);
    }
    if (!t->menu_trick) return 1;
    // Must come before the refresh: this shows all three buttons, and the refresh then hides those
    // for which the grab has no image.
    for (const char* n : kGroup) show(t->page, n, 1);
    if (!trick_shop_refresh(t, err)) return 0;
    return help(t, "helptext_choose", "kT_66HELPChooseCat", err);
  }
  if (event == 2) {
    if (scene) scene->other_light = 0;
    return 1;
  }
  uint32_t ue = 0;
  if (event == 5) {
    if (in_trick) return trick_pressed(t, err);
    if (is_done) return leave(t, err);
    if (!t->menu_trick) return 1;
    // The grab menu is switched off before the trick menu is switched on, so the two are not
    // active together. The reverse move below keeps the same order.
    if (!ui_element_set_active(t->menu_main, 0, &ue) || !ui_element_set_active(t->menu_trick, 1, &ue))
      return fail(err, ue ? ue : 5u);
    // Starts on the first row, so that current_candidate has a row to read.
    if (UiMenu* m = menu(t->menu_trick)) m->cursor = 0;
    focus(t, 1);
    return 1;
  }
  if (event == 6) {
    if (!in_trick) return leave(t, err);
    UiMenu* m = menu(t->menu_trick);
    if (m && m->current) ui_element_set_color(m->current, 1.0f, 0.0f, 0.0f, 0.0f);
    // Without a cursor current_candidate returns -1, so no trick counts as selected while the
    // focus is on the grabs.
    if (m) m->cursor = UI_MENU_NO_CURSOR;
    if (!ui_element_set_active(t->menu_trick, 0, &ue) || !ui_element_set_active(t->menu_main, 1, &ue))
      return fail(err, ue ? ue : 5u);
    focus(t, 0);
    return 1;
  }
  return 1;
}

// Each finished part advances purchase_step, so a call after a failure resumes at the failed part.
// Within the first part, trick_shop_purchase keeps its own step and does not charge again. At 4
// all is done and child_step no longer calls this.
int purchase(TrickShopScreen* t, uint32_t* err) {
  if (t->purchase_step <= 1) {
    int ge = 0;
    if (!trick_shop_purchase(lodgeu::data_of(t->process), t->play_kind, &t->purchase, &ge))
      return fail(err, ge ? (uint32_t)ge : 5u);
    t->purchase_step = 2;
  }
  if (t->purchase_step == 2) {
    if (!help(t, "helptext_custom", "kT_66HELPCustomUber", err) || !trick_shop_refresh_cost(t, err)) return 0;
    t->purchase_step = 3;
  }
  // The whole list is rebuilt because the purchase changed two check images: the bought trick gets
  // the checkbox and the one assigned before loses it.
  if (t->purchase_step == 3) {
    if (!trick_shop_refresh(t, err)) return 0;
    t->purchase_step = 4;
  }
  return 1;
}

int child_step(UiScreen* s, UiScreen* child, uint32_t event, int* done, uint32_t* err) {
  TrickShopScreen* t = of(s);
  if (done) *done = 1;
  if (err) *err = 0;
  if (!t) return fail(err, 22);
  if (event != UI_CHILD_CLOSED) return 1;
  const bool ours = t->popup && child == buy_popup_identity(t->popup);
  // Only our own popup, closed with a confirmation, leads to a purchase. Any other closed child,
  // or a purchase already finished, just refreshes the page.
  if (ours && buy_popup_confirmed(t->popup) && t->purchase_step < 4) return purchase(t, err);
  return trick_shop_refresh(t, err);
}

int config_element(UiScreen* s, void* element, uint32_t* err) {
  TrickShopScreen* t = of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!t || !e) return fail(err, 22);
  // Grab labels take their text from the table in the rules. "done" lies outside this range and
  // keeps the text it has.
  for (uint32_t i = 0; i < TRICK_SHOP_GRABS; ++i) {
    const TrickGrab* g = trick_shop_grab(i);
    if (e->identifier != name_hash(g->element)) continue;
    if (!ui_is_label(e)) return fail(err, 22);
    return fe_label_set_text_bytes(e, g->label, err);
  }
  if (e->identifier == name_hash("MenuMain") || e->identifier == name_hash("MenuTrick")) {
    if (!ui_is_menu(e)) return fail(err, 22);
    (e->identifier == name_hash("MenuMain") ? t->menu_main : t->menu_trick) = e;
  }
  return 1;
}

ScreenHandlerTable make_table() {
  // Starts from the lodge's common page table and replaces only the handlers in which this screen
  // differs.
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_scene, release, input_update, draw);
  t.show_step = show_step;
  t.hide_step = lodgeu::hide_zero;
  t.child_event_step = child_step;
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.element_config = config_element;
  return t;
}
const ScreenHandlerTable kTable = make_table();

int destroy_callback(void* anchor, UiScreen* s) {
  TrickShopScreen* t = of(s);
  if (!t || !t->process || anchor != &t->process->screen_hooks) return 0;
  // The local copy serves as the holder that destroy sets to null; the creator's slot is cleared
  // through owner.
  UiScreen* held = s;
  uint32_t e = 0;
  return trick_shop_destroy(&held, &e);
}

}  // namespace

const ScreenHandlerTable* trick_shop_handlers(void) { return &kTable; }
TrickShopScreen* trick_shop_of(UiScreen* s) { return of(s); }
UiScreen* trickshop_as_screen(UiScreen* const* slot) { return slot && of(*slot) ? *slot : nullptr; }

int trick_shop_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  // The player indexes pad_masks below, which is why only 0 and 1 pass.
  if (player > 1 || !routing || !lodgeu::data_of(p)) return fail(err, 22);
  // The zeroed memory is the starting state: all steps at 0, no popup, no next screen and the
  // focus on the grab menu.
  TrickShopScreen* t = static_cast<TrickShopScreen*>(calloc(1, sizeof *t));
  if (!t) return fail(err, 12);
  fe_screen_setup(&t->base, p, SCREEN_TRICKSHOP, &kTable, 0);
  t->base.player = (uint8_t)player;
  t->base.destroy = destroy_callback;
  t->base.pad_mask = routing->pad_masks[player];
  t->player = (uint8_t)player;
  t->rider = -1;
  // The slot has to outlive the screen, because destroy reads it again to clear it.
  t->owner = slot;
  t->process = p;
  *slot = &t->base;
  return 1;
}

int trick_shop_destroy(UiScreen** holder, uint32_t* err) {
  if (err) *err = 0;
  if (!holder || !*holder) return 1;
  TrickShopScreen* t = of(*holder);
  if (!t) return fail(err, 22);
  // A screen still linked or on the stack is in use; 16 tells the caller to try again later.
  if (t->base.linked || t->base.in_stack) return fail(err, 16);
  if (t->popup && !buy_popup_close(&t->popup, err)) return 0;
  UiScreen* self = &t->base;
  ui_screen_detach(self);
  // The owner's slot is cleared only if it still points at this screen. Both pointers are handled
  // before the free, so neither is left dangling.
  if (t->owner && *t->owner == self) *t->owner = nullptr;
  if (*holder == self) *holder = nullptr;
  free(t);
  return 1;
}

int trick_shop_set_button(TrickShopScreen* t, const char* name, const char* image, float scale, uint32_t* err) {
  if (err) *err = 0;
  UiElement* e = t ? find(t->page, name) : nullptr;
  if (!e) return 1;
  if (!ui_is_image(e)) return fail(err, 22);
  UiImage* img = reinterpret_cast<UiImage*>(e);
  UiLayoutLoader* r = t->base.manager ? t->base.manager->resources : nullptr;
  if (image && r && r->images && ui_image_set(img, r->images, r->image_count, name_hash(image)) && img->record) {
    // The size follows the image's own extent, halved and scaled: 64 units wide at 0.8 gives 25.6.
    ui_element_set_size(e, (img->record->right - img->record->left) * scale * 0.5f,
                        (img->record->bottom - img->record->top) * scale * 0.5f,
                        e->size[2]);
    ui_element_set_visible(e, 1);
    return 1;
  }
  // No image name, or one that cannot be set, hides the button and still counts as success.
  img->record = nullptr;
  ui_element_set_visible(e, 0);
  return 1;
}

int trick_shop_refresh(TrickShopScreen* t, uint32_t* err) {
  if (err) *err = 0;
  if (!t || !t->menu_main || !t->menu_trick) return fail(err, 22);
  char name[16];
  // Clears all nine rows first, because the new grab may fill fewer than the last one. Hidden rows
  // also refuse input.
  for (uint32_t i = 0; i < TRICK_SHOP_ROWS; ++i) {
    snprintf(name, sizeof name, "Trick%02u", i);
    if (UiElement* e = find(t->page, name)) {
      ui_element_set_visible(e, 0);
      lodgeu::set_no_input(e, 1);
    }
    snprintf(name, sizeof name, "ck%02u", i);
    show(t->page, name, 0);
    t->checks[i] = nullptr;
  }
  // Stays 0 until every row is filled, so after a failure in between current_candidate finds no
  // row to act on.
  t->row_count = 0;
  const int32_t grab = current_grab(t);
  const TrickLevel* levels = nullptr;
  uint32_t count = 0;
  AttributeSlot* state = nullptr;
  if (!grab_state(t, grab, &levels, &count, &state, err)) return 0;
  uint32_t n = 0;
  const int rc = trick_shop_list(state, count, t->rows, &n);
  if (rc != 0) return fail(err, (uint32_t)rc);
  for (uint32_t i = 0; i < n; ++i) {
    const char* trick = game_data_trick_name(levels[t->rows[i]].trick_id);
    // A trick without a name ends the refresh with 120.
    if (!trick) return fail(err, 120);
    snprintf(name, sizeof name, "Trick%02u", i);
    if (UiElement* e = find(t->page, name)) {
      if (!fe_label_set_text_bytes(e, trick, err)) return 0;
      ui_element_set_visible(e, 1);
      lodgeu::set_no_input(e, 0);
    }
    // Remembers which check image the row was given, alongside setting it on the element.
    t->checks[i] = trick_shop_check_image(state, t->rows[i]);
    snprintf(name, sizeof name, "ck%02u", i);
    if (UiElement* e = find(t->page, name)) {
      UiLayoutLoader* r = t->base.manager ? t->base.manager->resources : nullptr;
      if (ui_is_image(e) && r && r->images)
        ui_image_set(reinterpret_cast<UiImage*>(e), r->images, r->image_count, name_hash(t->checks[i]));
      ui_element_set_visible(e, 1);
    }
  }
  t->row_count = n;
  return instruction_line(t, grab, err);
}

int trick_shop_refresh_cost(TrickShopScreen* t, uint32_t* err) {
  if (err) *err = 0;
  if (!t) return fail(err, 22);
  const int32_t j = current_candidate(t);
  // Nothing is highlighted, so the old cost line stays as it is.
  if (j < 0) return 1;
  const TrickLevel* levels = nullptr;
  uint32_t count = 0;
  AttributeSlot* state = nullptr;
  if (!grab_state(t, current_grab(t), &levels, &count, &state, err)) return 0;
  const char* key = nullptr;
  const int rc = trick_shop_cost_help(state, count, (uint32_t)j, t->play_kind, cash_of(t), levels[j].cost, &key);
  if (rc != 0) return fail(err, (uint32_t)rc);
  // A null key means that the present help text is to be kept.
  if (key && !help(t, "helptext_custom", key, err)) return 0;
  return set_money(t, "cost_num", levels[j].cost, err) && set_money(t, "have_num", cash_of(t), err);
}
