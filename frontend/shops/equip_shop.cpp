/*
 * Runs the equipment shop screen, where the player browses lists to wear gear or buy more. The
 * handlers in kTable do the work: activate loads the page, element_config remembers its elements
 * and fills rows, menu_query and item_event answer the menu, and input_update advances pictures
 * and camera. They share the EquipShopScreen, whose list, folder stack, row deltas and load total
 * feed the rows, bars and help text. Handlers return 1, or 0 with *err, while the gear_list and
 * gear_selection calls return 0 or a code. Release drops the page; equip_shop_destroy drops the
 * rest.
 */
#include "frontend/shops/equip_shop.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/game/ui_audio.h"
#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/core/fe_title.h"
#include "frontend/scene/fe_rider_stage.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_set.h"
#include "game/rider/input/input_action.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// The load bar is empty up to a load of 1500 and full at 1500 + 1892 = 3392.
const float kBarBase = 1500.0f;
const float kBarSpan = 1892.0f;
const uint16_t kScreenFlagInput = 0x08;  // cleared while a child other than the popup is up
// The shop's view of the turning rider: no tilt, the camera's eye height and target.
const GearShowcase kShowcase = {0.0f, 0.0f, 80.0f, 10.0f, 60.0f};
const char* const kSwitchButtons[3] = {"ps2sq", "xby", "ngcy"};
const char* const kHidden[4] = {"barandpoints", "overbar", "overbar2", "equip btm left"};

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The manager keeps the first error it is given; a missing code is stored as 5 so that a failure
// cannot look like success.
void latch(UiScreen* s, uint32_t e) {
  if (s && s->manager && !s->manager->error) s->manager->error = e ? e : 5u;
}

// The cast relies on the UiScreen base lying at the start of EquipShopScreen, and the identity
// test keeps other screens out. Handlers get null for those.
EquipShopScreen* of(UiScreen* s) {
  return s && s->identity == SCREEN_EQUIPSHOP ? reinterpret_cast<EquipShopScreen*>(s) : nullptr;
}

using festeps::data_of;
using festeps::find;
using festeps::routing_of;
using festeps::show;

CharacterScene* scene_of(EquipShopScreen* q) { return fe_rider_scene(q->process, q->player); }

UiMenu* menu_of(EquipShopScreen* q) {
  return q->menu && ui_is_menu(q->menu) ? reinterpret_cast<UiMenu*>(q->menu) : nullptr;
}

const BoltOnContent* content_of(EquipShopScreen* q) { return &q->selection->catalogue->content; }

// The listed entry at list position i, or null.
const BoltOnEntry* listed(EquipShopScreen* q, uint64_t i) {
  // list.entries holds catalogue indexes, not ids: a position goes through it to the entry, and
  // gear_entry_id turns the index into the id that the selection and purchase calls take.
  return i < q->list.count ? &content_of(q)->entries[q->list.entries[i]] : nullptr;
}

uint32_t child_count(const UiElement* e) {
  uint32_t n = 0;
  for (const UiElement* c = e->first_child; c; c = c->next) ++n;
  return n;
}

// The dynamic-item menu's counts are bytes: longer lists show their first 255 entries.
uint8_t byte_count(uint64_t n) { return (uint8_t)(n > 255 ? 255 : n); }

// A missing element counts as success here and in the two label functions below, so a page without
// it still works. The kept flag goes with text written by text_label, so it is cleared when a key
// takes over.
int key_label(UiElement* e, const char* key, uint32_t* err) {
  if (!e) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  reinterpret_cast<UiLabel*>(e)->text_id = name_hash(key);
  e->flags &= ~(uint32_t)UI_ELEMENT_TEXT_KEPT;
  return 1;
}

int text_label(EquipShopScreen* q, UiElement* e, const char* text, uint32_t* err) {
  if (!e) return 1;
  const UiTextStyle* font = q->base.manager ? q->base.manager->text_style : nullptr;
  if (!ui_is_label(e) || !font) return fail(err, 22);
  uint16_t wide[64];
  const size_t n = strlen(text);
  // The buffer has room for 63 characters and the closing zero; 64 or more is refused, not cut.
  if (n >= sizeof wide / sizeof wide[0]) return fail(err, 132);
  // Goes through an unsigned byte so that a character such as 0xE9 widens to 0x00E9 and not, as a
  // negative char would, to 0xFFE9.
  for (size_t i = 0; i < n; ++i) wide[i] = (uint8_t)text[i];
  wide[n] = 0;
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  l->text_id = 0;
  e->flags |= UI_ELEMENT_TEXT_KEPT;
  uint32_t le = 0;
  if (!ui_label_set_text(l, wide, (uint32_t)n, font, &le)) return fail(err, le ? le : 5u);
  return 1;
}

int money_label(EquipShopScreen* q, UiElement* e, int32_t amount, uint32_t* err) {
  if (!e) return 1;
  char text[FE_MONEY_TEXT + 8] = {};
  if (!fe_format_money(data_of(q->process), amount, text, err)) return 0;
  return text_label(q, e, text, err);
}

const char* view_key(int buy) { return buy ? "kT_CMNBuyGear" : "kT_CMNEquipGear"; }

void set_camera_mode(EquipShopScreen* q, uint32_t mode) { q->camera.mode = mode; }

// Row r shows list position top + r: with top 3, row 2 shows position 5. Past the end it does
// nothing, which is why equip_shop_fill_rows hides the rows first. Before the menu element is
// known, top counts as 0. The fill also stores the row's load change in deltas[r].
int fill_one(EquipShopScreen* q, uint32_t r, uint32_t* err) {
  const UiMenu* m = menu_of(q);
  const uint64_t i = (uint64_t)(m ? m->top : 0) + r;
  if (i >= q->list.count) return 1;
  const UiLayoutLoader* res = q->base.manager ? q->base.manager->resources : nullptr;
  return gear_row_fill(q->selection, q->list.entries[i], q->list.buy_mode, q->cash, q->labels[r], q->checks[r],
                       res ? res->images : nullptr, res ? res->image_count : 0,
                       q->base.manager ? q->base.manager->text_style : nullptr, &q->deltas[r], err);
}

int rebuild_top(EquipShopScreen* q, uint32_t* err) {
  // Folder -1 is the top list; back_event later reads it from stack[0] to restore the heading.
  q->list.depth = 0;
  for (int32_t& s : q->list.stack) s = -1;
  if (!equip_shop_set_heading(q, -1, err)) return 0;
  const int rc = gear_list_open_folder(&q->list, -1);
  if (rc != 0) return fail(err, (uint32_t)rc);
  return equip_shop_fill_rows(q, 1, 0, err);
}

// Activation step 2: the rider's idle clip from the start, when the rider is ready.
int idle_pose(EquipShopScreen* q, uint32_t* err) {
  FeRiderStage* stage = fe_rider_stage(q->process);
  // A scene comes out of the stage, so past the null test below the stage is set as well and needs
  // no check of its own.
  CharacterScene* scene = scene_of(q);
  if (!scene) return 1;
  scene->draw_layer = 18;
  scene->equipment_cue = 0;
  if (character_scene_ready(scene) && scene->player) {
    if (!stage->view || !stage->animation_set || !stage->animation_bank) return fail(err, 22);
    anim_player_reset(scene->player, stage->view->rig);
    // A pick that leaves CHAR_SCENE_NO_CLIP is a success: nothing is started and the player stays
    // reset.
    uint32_t clip = CHAR_SCENE_NO_CLIP;
    if (anim_set_pick_weighted(stage->animation_set, CHAR_SCENE_IDLE_GROUP, scene->anim_mask, stage->view->random,
                               &clip) != 0)
      return fail(err, 5);
    scene->anim_selection = clip;
    uint32_t playing = 0;
    if (clip != CHAR_SCENE_NO_CLIP &&
        !anim_player_start_locked(stage->animation_bank, scene->player, CHAR_SCENE_IDLE_GROUP, clip, 0, -1.0f,
                                  stage->view->rig, &playing))
      return fail(err, 5);
  }
  return 1;
}

int camera_step(EquipShopScreen* q, uint32_t* err) {
  FeRiderStage* stage = fe_rider_stage(q->process);
  CharacterScene* scene = scene_of(q);
  // Without the rider stage the shop runs its lists alone.
  if (!stage || !scene || !stage->view) return 1;
  return gear_camera_step(&q->camera, &q->showcase, scene, stage->view, &q->process->camera, err);
}

int activate(UiScreen* s, uint32_t* err) {
  EquipShopScreen* q = of(s);
  if (err) *err = 0;
  if (!q || !q->process) return fail(err, 22);
  // A failed activation repeats its error until release clears it.
  if (q->error) return fail(err, q->error);
  uint32_t e = 0;
  // activate_step names the next step to run, and the ifs follow on from one another so that a
  // single call can run them in order. At 5 nothing is left and a further call succeeds at once.
  if (q->activate_step == 0) {
    if (!festeps::load_page(s, &q->page, "12equ_char", &e)) goto failed;
    q->activate_step = 1;
  }
  if (q->activate_step == 1) {
    // element_config must have seen the menu and the elements of the rows while the page loaded; a
    // page lacking one of them is refused with 120 before the opening is queued.
    bool all = q->menu != nullptr;
    for (uint32_t r = 0; r < GEAR_ROWS; ++r) all = all && q->labels[r] && q->checks[r];
    if (!all) {
      e = 120;
      goto failed;
    }
    if (!festeps::queue_opening(q->page, &e)) goto failed;
    q->activate_step = 2;
  }
  if (q->activate_step == 2) {
    if (!idle_pose(q, &e)) goto failed;
    q->camera.zoom = 0.0f;
    q->camera.pan = -1.0f;
    q->camera.yaw = 0.0f;
    q->activate_step = 3;
  }
  if (q->activate_step == 3) {
    if (!camera_step(q, &e)) goto failed;
    q->activate_step = 4;
  }
  if (q->activate_step == 4) {
    UiSoundEvents* audio = q->process->ctx && q->process->ctx->sound ? q->process->ctx->sound->ui_sound_events : nullptr;
    int32_t me = 0;
    if (!audio) {
      e = 19;
      goto failed;
    }
    if (!ui_music_play_theme(audio, 2, &me)) {
      e = me ? (uint32_t)me : 5u;
      goto failed;
    }
    q->activate_step = 5;
  }
  return 1;
failed:
  q->error = e ? e : 5u;
  return fail(err, q->error);
}

int show_step(UiScreen* s, int, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  if (EquipShopScreen* q = of(s))
    if (CharacterScene* scene = scene_of(q)) scene->draw_layer = -1;
  return 1;
}

int hide_step(UiScreen*, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  return 1;
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  EquipShopScreen* q = of(s);
  if (err) *err = 0;
  if (!q || !q->page) return fail(err, 22);
  if (!equip_shop_refresh_view(q, err) || !equip_shop_set_bar(q, "overbar", 0, 0, err) ||
      !equip_shop_set_bar(q, "overbar2", 0, 1, err) || !equip_shop_fill_rows(q, 1, 1, err))
    return 0;
  uint8_t* cursor = nullptr;
  if (q->process->ctx && q->process->ctx->menu_memory.bytes)
    ui_menu_memory_get(&q->process->ctx->menu_memory, SCREEN_EQUIPSHOP, &cursor);
  return fe_screen_enter(s, q->page, cursor, err);
}

void close_scene(UiScreen* s, uint32_t) {
  if (EquipShopScreen* q = of(s))
    if (CharacterScene* scene = scene_of(q)) character_scene_show(scene, 0);
}

void forget_elements(EquipShopScreen* q) {
  q->menu = q->title = q->help = q->heading = q->picture_large = q->icon_small = q->loading = nullptr;
  for (uint32_t r = 0; r < GEAR_ROWS; ++r) q->labels[r] = q->checks[r] = nullptr;
}

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  EquipShopScreen* q = of(s);
  // A popup that is still linked is left alone here; equip_shop_destroy closes it. A failed close
  // returns before the page goes, so the call can be repeated.
  if (q && q->popup && !q->popup->base.linked && !buy_popup_close(&q->popup, err)) return 0;
  ui_screen_free_pages(s);
  if (q) {
    q->page = nullptr;
    q->activate_step = 0;
    q->error = 0;
    // The remembered elements belong to the page freed above, so they must be forgotten with it.
    // The icons, the list and the selection stay for the next activation.
    forget_elements(q);
  }
  return 1;
}

int child_event(UiScreen* s, UiScreen* child, uint32_t event, uint32_t* err) {
  if (err) *err = 0;
  if (event == UI_CHILD_ACTIVATED && child && child->identity != SCREEN_BUY_POPUP) s->flags &= ~kScreenFlagInput;
  return 1;
}

int child_step(UiScreen* s, UiScreen* child, uint32_t event, int* done, uint32_t* err) {
  EquipShopScreen* q = of(s);
  if (done) *done = 1;
  if (err) *err = 0;
  if (!q) return fail(err, 22);
  if (event != UI_CHILD_CLOSED) return 1;
  s->flags |= kScreenFlagInput;
  // Pays only for the shop's own popup closed with a confirmation. At step 3 the purchase is
  // finished, and a further closing event must not repeat it.
  const bool ours = q->popup && child == buy_popup_identity(q->popup);
  if (!ours || !buy_popup_confirmed(q->popup) || q->purchase_step >= 3) return 1;
  return equip_shop_purchase(q, err);
}

int input_update(UiInputContext* input, UiScreen* s) {
  EquipShopScreen* q = of(s);
  if (!fe_player_input_update(input, s, q ? q->process : nullptr, q ? q->player : 0)) return 0;
  if (!q) return 1;
  uint32_t e = 0;
  int32_t changed = 0;
  // A changed picture or icon file does not show by itself; equip_shop_refresh_selection has to
  // hand the new selector to the image element.
  if (!gear_icons_poll(&q->icons, q->list.buy_mode, &changed, &e) ||
      (changed && !equip_shop_refresh_selection(q, &e))) {
    latch(s, e);
    return 0;
  }
  if (q->loading) {
    CharacterScene* scene = scene_of(q);
    // Buy view: a picture is scheduled or loading. Equip view: a rider exists whose pose has not
    // been published yet; without a scene there is nothing to wait for.
    const bool waiting = q->list.buy_mode ? q->icons.countdown >= 0 || q->icons.loader.started
                                          : scene != nullptr && !scene->pose_published;
    ui_element_set_visible(q->loading, waiting);
  }
  if (!camera_step(q, &e)) {
    latch(s, e);
    return 0;
  }
  return 1;
}

uint8_t page_event(UiScreen*, UiPage*, uint32_t) { return 0; }

void draw(UiScreen* s, void* context, void* argument) {
  EquipShopScreen* q = of(s);
  festeps::draw_with_notice(s, q ? q->process : nullptr, context, argument);
}

int menu_query(UiScreen* s, void*, uint32_t kind, int32_t value, uint32_t* flags, uint32_t* err) {
  EquipShopScreen* q = of(s);
  if (err) *err = 0;
  if (!q || !flags) return fail(err, 22);
  *flags = 257;
  // The menu has few row elements for a longer list, so these kinds refill the same elements from
  // the menu's present top, without moving the cursor.
  if (kind == 2 || kind == 3) {
    if (!equip_shop_fill_rows(q, 0, 0, err)) return 0;
    *flags = 1;
    return 1;
  }
  if (kind == 0 || kind == 1 || kind == 7 || kind == 9) {
    const int rc = gear_list_query(&q->list, kind, value, flags);
    return rc == 0 ? 1 : fail(err, (uint32_t)rc);
  }
  if (kind == 6) {
    const UiMenu* m = menu_of(q);
    if (!m) return fail(err, 22);
    const int rc = gear_list_accept_feedback(&q->list, m, q->deltas, q->load_total, flags);
    return rc == 0 ? 1 : fail(err, (uint32_t)rc);
  }
  if (kind == 8) {
    if (!q->switch_allowed) {
      *flags = 256;
      return 1;
    }
    // Flipped before the two calls below, since labels and visibility are chosen from it.
    q->list.buy_mode = q->list.buy_mode ? 0 : 1;
    if (!equip_shop_refresh_view(q, err) || !rebuild_top(q, err)) return 0;
    *flags = 257;
    return 1;
  }
  return 1;
}

int folder_event(EquipShopScreen* q, const BoltOnEntry* e, uint64_t index, uint32_t* err) {
  // The limit is tested before depth grows, since stack[depth] is written right after: opening a
  // folder at depth 1 stores its id in stack[2].
  if (q->list.depth >= GEAR_DEPTH_MAX) return fail(err, 132);
  const int32_t id = gear_entry_id(content_of(q), q->list.entries[index]);
  q->list.depth++;
  q->list.stack[q->list.depth] = id;
  if (!key_label(q->heading, gear_entry_name(e), err)) return 0;
  const int rc = gear_list_open_folder(&q->list, id);
  if (rc != 0) return fail(err, (uint32_t)rc);
  // The camera folder gets the close view; back_event starts the glide back when it leaves the
  // same id.
  if (id == (int32_t)EQUIP_SHOP_FOLDER_CAMERA) set_camera_mode(q, GEAR_CAMERA_TO_CLOSE);
  return equip_shop_fill_rows(q, 1, 0, err);
}

int buy_event(EquipShopScreen* q, const BoltOnEntry* e, uint64_t index, uint32_t* err) {
  const int32_t cost = gear_entry_cost(e);
  // Too little cash is not an error here: the press has no effect, and the help key chosen in
  // equip_shop_refresh_selection covers the case.
  if (q->cash < cost) return 1;
  const char* name = gear_entry_name(e);
  if (!name) return 1;
  // Remembers the item and rewinds purchase_step; the shop takes no money until child_step sees
  // the popup closed and confirmed.
  q->pending_item = gear_entry_id(content_of(q), q->list.entries[index]);
  q->purchase_step = 0;
  const BuyRequest request = {name, "kT_CMNItemColon", "kT_OVRCMNBuyItem", cost, q->cash, 0};
  // The last purchase's popup, closed, makes way for this one.
  if (q->popup && !buy_popup_close(&q->popup, err)) return 0;
  return buy_popup_open(&q->popup, q->process, &q->base, q->player, &request, err);
}

int equip_event(EquipShopScreen* q, uint32_t r, uint64_t index, uint32_t* err) {
  // Judges the load as it would be after the toggle: load_total plus the row's delta. Exactly at
  // the limit is accepted, one more is ignored without an error. The sum is 64-bit so that it
  // cannot overflow.
  if ((int64_t)q->deltas[r] + q->load_total > GEAR_LOAD_LIMIT) return 1;
  int changed = 0;
  int rc = gear_selection_toggle(q->selection, gear_entry_id(content_of(q), q->list.entries[index]), &changed);
  if (rc != 0) return fail(err, (uint32_t)rc);
  if (!changed) return 1;
  rc = gear_load_total(q->selection, &q->load_total);
  if (rc != 0) return fail(err, (uint32_t)rc);
  // The rows are filled before overbar2 is set, because the toggle changed the load and the bar
  // needs the row's fresh delta, not the one tested above.
  if (!equip_shop_fill_rows(q, 0, 1, err) || !equip_shop_set_bar(q, "overbar", 0, 0, err)) return 0;
  const int32_t again = q->deltas[r] == GEAR_NO_DELTA ? 0 : q->deltas[r];
  if (!equip_shop_set_bar(q, "overbar2", again, 1, err)) return 0;
  rc = fe_character_apply_gear(q->process, q->player, q->selection);
  return rc == 0 ? 1 : fail(err, (uint32_t)rc);
}

int back_event(EquipShopScreen* q, uint32_t* err) {
  if (q->list.depth > 0) {
    if (q->list.stack[q->list.depth] == (int32_t)EQUIP_SHOP_FOLDER_CAMERA) set_camera_mode(q, GEAR_CAMERA_TO_NORMAL);
    // Names the enclosing folder: from depth 1 this is stack[0], the top list's -1, which gives
    // the categories heading.
    if (!equip_shop_set_heading(q, q->list.stack[q->list.depth - 1], err)) return 0;
    const int rc = gear_list_refresh_parent(&q->list, nullptr);
    if (rc != 0) return fail(err, (uint32_t)rc);
    return equip_shop_fill_rows(q, 1, 0, err);
  }
  if (CharacterScene* scene = scene_of(q)) {
    scene->chosen_cue = 1;
    scene->equipment_cue = 0;
  }
  if (!q->next && !fe_navigate(q->process, &q->base, 0, &q->next, err)) return 0;
  if (!q->next || q->next->linked) return 1;
  if (ui_screen_open_next(q->base.manager, q->next) != 0)
    return fail(err, q->base.manager->error ? q->base.manager->error : 22u);
  return 1;
}

int item_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  EquipShopScreen* q = of(s);
  if (err) *err = 0;
  if (!q) return fail(err, 22);
  UiMenu* m = menu_of(q);
  if (event == 1) {
    const BoltOnEntry* e = m ? listed(q, m->cursor) : nullptr;
    if (q->list.buy_mode && e) {
      const char* icon = gear_entry_icon(e);
      // A move asks anew and puts the countdown back to 20, so running down the list starts no
      // load until the cursor has rested for about twenty polls.
      if (icon && !gear_icons_request_large(&q->icons, icon, 1, err)) return 0;
    }
    return equip_shop_refresh_selection(q, err);
  }
  if (event == 6) return back_event(q, err);
  if (event != 5) return 1;
  // The pressed row's number is its place among the remembered row labels.
  uint32_t r = GEAR_ROWS;
  for (uint32_t k = 0; k < GEAR_ROWS; ++k)
    if (element && q->labels[k] == element) r = k;
  // An element that is not a row label falls back to the cursor: with top 3 and cursor 5 that is
  // row 2. A cursor smaller than top gives GEAR_ROWS, which the next test drops.
  if (r == GEAR_ROWS) r = m && m->cursor >= m->top ? (uint32_t)(m->cursor - m->top) : (uint32_t)GEAR_ROWS;
  if (!m || r >= GEAR_ROWS) return 1;
  const uint64_t index = (uint64_t)m->top + r;
  const BoltOnEntry* e = listed(q, index);
  if (!e) return 1;
  if (e->flags & GEAR_ENTRY_FOLDER) return folder_event(q, e, index, err);
  if (!(e->flags & GEAR_ENTRY_ITEM)) return 1;
  if (q->list.buy_mode) return buy_event(q, e, index, err);
  return equip_event(q, r, index, err);
}

int answer_257(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = 257;
  return 1;
}

// A row element's number 1..6 from its name (format "%u" or "check%u"), or 0.
uint32_t row_number(uint32_t id, const char* format) {
  char name[16];
  for (uint32_t n = 1; n <= GEAR_ROWS; ++n) {
    snprintf(name, sizeof name, format, n);
    if (id == name_hash(name)) return n;
  }
  return 0;
}

int element_config(UiScreen* s, void* element, uint32_t* err) {
  EquipShopScreen* q = of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!q || !e) return fail(err, 22);
  const uint32_t id = e->identifier;
  const int buy = q->list.buy_mode;
  if (id == name_hash("title equip character")) {
    q->title = e;
    return key_label(e, view_key(buy), err);
  }
  if (id == name_hash("helptext")) {
    q->help = e;
    ui_element_set_visible(e, 0);
    return 1;
  }
  if (id == name_hash("btext5")) {
    if (!q->switch_allowed) {
      ui_element_set_visible(e, 0);
      return 1;
    }
    // The button text names the view one would switch to, hence the inverted flag.
    return key_label(e, view_key(!buy), err);
  }
  for (const char* b : kSwitchButtons)
    if (id == name_hash(b)) {
      if (!q->switch_allowed) ui_element_set_visible(e, 0);
      return 1;
    }
  if (id == name_hash("heading")) {
    q->heading = e;
    return equip_shop_set_heading(q, q->list.stack[q->list.depth], err);
  }
  if (id == name_hash("MnuGroups")) {
    if (!ui_is_menu(e)) return fail(err, 22);
    q->menu = e;
    UiMenu* m = reinterpret_cast<UiMenu*>(e);
    // count is the list's length, capped at 255, while visible is the number of child elements, so
    // the two differ when the list is longer than the page.
    m->options |= UI_MENU_VIRTUAL;
    m->cursor = 0;
    m->count = byte_count(q->list.count);
    m->visible = (uint8_t)child_count(e);
    m->top = 0;
    return 1;
  }
  if (id == name_hash("largeshape")) {
    q->picture_large = e;
    return 1;
  }
  if (id == name_hash("bolt01")) {
    q->icon_small = e;
    return 1;
  }
  if (id == name_hash("loading text")) {
    q->loading = e;
    return 1;
  }
  if (const uint32_t n = row_number(id, "%u")) {
    q->labels[n - 1] = e;
    // The label may come before its check; then the row is filled here without it and once more
    // when the check arrives. If the check comes first, the test for the label there leaves the
    // filling to this branch.
    if ((uint64_t)(n - 1) < q->list.count) return fill_one(q, n - 1, err);
    ui_element_set_visible(e, 0);
    return 1;
  }
  if (const uint32_t n = row_number(id, "check%u")) {
    q->checks[n - 1] = e;
    if ((uint64_t)(n - 1) < q->list.count && q->labels[n - 1]) return fill_one(q, n - 1, err);
    return 1;
  }
  for (const char* h : kHidden)
    if (id == name_hash(h)) {
      ui_element_set_visible(e, 0);
      return 1;
    }
  if (id == name_hash("2right") || id == name_hash("points")) return text_label(q, e, "", err);
  if (id == name_hash("1right")) return money_label(q, e, q->cash, err);
  if (id == name_hash("buytotals")) ui_element_set_visible(e, buy);
  return 1;
}

// The camera sticks through the handled pad's input map.
struct StickInput {
  const InputMapProgram* program;
  const InputPortFrame* port;
};

// Answers 0 for success, as GearInput asks, the reverse of the screen handlers. An inactive action
// is a success with the value 0.
int stick_value(void* context, uint32_t action, float* value) {
  const StickInput* in = static_cast<const StickInput*>(context);
  *value = 0.0f;
  uint32_t active = 0;
  if (!input_action_test(in->program, in->port, action, &active)) return 5;
  if (active && !input_action_eval(in->program, in->port, action, value)) return 5;
  return 0;
}

int input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  EquipShopScreen* q = of(s);
  if (err) *err = 0;
  if (handled) *handled = 0;
  const UiPadRecord* pad = input ? input->current : nullptr;
  if (!q || !handled) return fail(err, 22);
  if (!pad || !pad->input_map || !pad->input_state) return fail(err, 19);
  // Lives on the stack: gear_camera_input uses the pointer during the call and does not keep it.
  StickInput sticks = {static_cast<const InputMapProgram*>(pad->input_map),
                       static_cast<const InputPortFrame*>(pad->input_state)};
  const GearInput in = {&sticks, stick_value};
  return gear_camera_input(&q->camera, &in, q->list.buy_mode, handled, err);
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = activate;
  t.show_step = show_step;
  t.enter = enter;
  t.hide_step = hide_step;
  t.close = close_scene;
  t.release = release;
  t.child_event = child_event;
  t.child_event_step = child_step;
  t.input_update = input_update;
  t.layout_event = page_event;
  t.draw = draw;
  t.menu_scroll = menu_query;
  t.item_event = item_event;
  t.toggle_changed = answer_257;
  t.element_config = element_config;
  t.input_pre = input_pre;
  return t;
}
const ScreenHandlerTable kTable = make_table();

int destroy_callback(void* anchor, UiScreen* s) {
  EquipShopScreen* q = of(s);
  if (!q || !q->process || anchor != &q->process->screen_hooks) return 0;
  uint32_t e = 0;
  return equip_shop_destroy(q, &e);
}

// Picks the list's category. INT32_MIN reports failure because -1 is a valid answer, given for the
// equip view without switching. Otherwise the career value decides: 19 and 20 give 2, 21 gives 3,
// and another value such as 5 gives 1.
int32_t category_of(GameDataService* data, uint32_t player, int buy, int switching, uint32_t* err) {
  if (!buy && !switching) return -1;
  int32_t location = 0;
  int ge = 0;
  if (!game_data_get_local_career_value(data, player, &location, &ge)) {
    fail(err, ge ? (uint32_t)ge : 5u);
    return INT32_MIN;
  }
  return location == 19 || location == 20 ? 2 : location == 21 ? 3 : 1;
}

}  // namespace

const ScreenHandlerTable* equip_shop_handlers(void) { return &kTable; }
EquipShopScreen* equip_shop_of(UiScreen* s) { return of(s); }
UiScreen* equip_shop_as_screen(UiScreen* const* slot) { return slot && of(*slot) ? *slot : nullptr; }

int equip_shop_create(UiScreen** slot, FrontEndProcess* p, uint32_t player, int buy_view, int switch_allowed,
                      uint32_t* err) {
  if (err) *err = 0;
  // A screen that exists but is neither linked nor stacked still has to be destroyed before the
  // slot can be used again.
  if (slot && *slot && !(*slot)->linked && !(*slot)->in_stack) return fail(err, 16);
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  ModuleServices* sv = p->ctx->services;
  FeInputRouting* routing = routing_of(p);
  GameDataService* data = data_of(p);
  if (player > 1 || !routing || !data || !sv->draw_context || !sv->file_service) return fail(err, 22);
  EquipShopScreen* q = static_cast<EquipShopScreen*>(calloc(1, sizeof *q));
  if (!q) return fail(err, 12);
  // Comes ahead of the first jump to failed: in the zeroed memory selector 0 would count as a live
  // texture, and gear_icons_release would try to free it.
  gear_icons_reset(&q->icons);
  gear_camera_init(&q->camera);
  q->showcase = kShowcase;
  fe_screen_setup(&q->base, p, SCREEN_EQUIPSHOP, &kTable, 0);
  q->base.player = (uint8_t)player;
  q->base.destroy = destroy_callback;
  q->base.pad_mask = routing->pad_masks[player];
  q->owner = slot;
  q->process = p;
  q->player = (uint8_t)player;
  q->switch_allowed = switch_allowed ? 1 : 0;
  q->pending_item = -1;
  for (int32_t& d : q->deltas) d = GEAR_NO_DELTA;
  // Declared before the gotos, as C++ forbids a jump past an initialised variable in the same
  // scope.
  uint32_t e = 0;
  int rc = 0;
  int32_t category = -1;
  const char* path = nullptr;
  if (!gear_selection_of_player(data, player, &q->rider, &q->selection, &q->cash, &e)) goto failed;
  if (CharacterScene* scene = fe_rider_scene(p, player)) {
    FeRiderStage* stage = fe_rider_stage(p);
    character_scene_select_rider(scene, q->rider, 1, stage->frame ? *stage->frame : 0);
  }
  rc = gear_selection_commit(q->selection);
  if (rc == 0) rc = gear_load_total(q->selection, &q->load_total);
  if (rc != 0) {
    e = (uint32_t)rc;
    goto failed;
  }
  category = category_of(data, player, buy_view, switch_allowed, &e);
  if (category == INT32_MIN) goto failed;
  rc = gear_list_init(&q->list, q->selection, buy_view, category);
  if (rc != 0) {
    e = (uint32_t)rc;
    goto failed;
  }
  path = gear_icon_shape_path((uint32_t)q->rider);
  if (!path) {
    e = 22;
    goto failed;
  }
  if (!gear_icons_open(&q->icons, &p->assets, sv->file_service, sv->draw_context, (uint32_t)q->rider, path,
                       sv->read_priority, &e))
    goto failed;
  *slot = &q->base;
  return 1;
failed: {
  // The icon release's own error is dropped, since the one that led here is reported. The slot is
  // not written until success, so the caller gets no pointer to the freed screen.
  uint32_t ignored = 0;
  gear_icons_release(&q->icons, &ignored);
  gear_list_release(&q->list);
  ui_screen_detach(&q->base);
  free(q);
  return fail(err, e ? e : 5u);
}
}

// Answers 0 with q still allocated while something is in use, so the caller can repeat it; parts
// already released are passed over then. Success frees q, and the owner's slot is cleared if it
// still points here.
int equip_shop_destroy(EquipShopScreen* q, uint32_t* err) {
  if (err) *err = 0;
  if (!q) return 1;
  UiScreen* self = &q->base;
  if (self->linked || self->in_stack) return fail(err, 16);
  if (q->popup && !buy_popup_close(&q->popup, err)) return 0;
  uint32_t e = 0;
  if (!gear_icons_release(&q->icons, &e)) {
    // Textures still in use: called again later. Anything else is the manager's to know.
    if (e != 16) latch(self, e);
    // After a failure other than busy the icon set is already reset, so the next call gets past
    // this point.
    return fail(err, e ? e : 5u);
  }
  if (q->next && !q->next->linked && !q->next->in_stack) {
    if (!ui_screen_release(q->next)) return fail(err, 16);
    q->next = nullptr;
  }
  gear_list_release(&q->list);
  ui_screen_detach(self);
  if (q->owner && *q->owner == self) *q->owner = nullptr;
  free(q);
  return 1;
}

int equip_shop_refresh_view(EquipShopScreen* q, uint32_t* err) {
  if (err) *err = 0;
  if (!q) return fail(err, 22);
  const int buy = q->list.buy_mode;
  if (!money_label(q, find(q->page, "1right"), q->cash, err)) return 0;
  if (!key_label(q->title, view_key(buy), err)) return 0;
  if (q->switch_allowed && !key_label(find(q->page, "btext5"), view_key(!buy), err)) return 0;
  show(q->page, "buytotals", buy);
  if (q->picture_large) ui_element_set_visible(q->picture_large, 0);
  show(q->page, "equip btm left", !buy);
  if (buy) show(q->page, "barandpoints", 0);
  if (CharacterScene* scene = scene_of(q)) character_scene_show(scene, 1);
  // Sets the mode directly, so the equip view starts in place without a glide.
  if (!buy) set_camera_mode(q, GEAR_CAMERA_NORMAL);
  return 1;
}

int equip_shop_fill_rows(EquipShopScreen* q, int reset, int keep_cursor, uint32_t* err) {
  if (err) *err = 0;
  if (!q) return fail(err, 22);
  // The marker keeps a row without an item from lending its old delta to the bars and the help
  // text.
  for (uint32_t r = 0; r < GEAR_ROWS; ++r) {
    if (q->labels[r]) ui_element_set_visible(q->labels[r], 0);
    if (q->checks[r]) ui_element_set_visible(q->checks[r], 0);
    q->deltas[r] = GEAR_NO_DELTA;
  }
  UiMenu* m = menu_of(q);
  if (!m) return 1;
  if (reset) {
    m->cursor = 0;
    // An empty list still counts one row, for the label set below when nothing was filled.
    m->count = byte_count(q->list.count > 0 ? q->list.count : 1);
    m->visible = (uint8_t)child_count(&m->base);
    m->top = 0;
  }
  uint32_t filled = 0;
  for (uint32_t r = 0; r < GEAR_ROWS; ++r) {
    if ((uint64_t)m->top + r >= q->list.count) break;
    if (!fill_one(q, r, err)) return 0;
    filled++;
  }
  if (filled == 0) {
    if (q->labels[0]) {
      if (!key_label(q->labels[0], "kT_FEEmpty", err)) return 0;
      ui_element_set_visible(q->labels[0], 1);
    }
    m->count = 1;
    m->top = 0;
  }
  if (keep_cursor) {
    // Keeps the row within the page: with top 3 and cursor 8 the row is 5; if five rows are filled
    // now it becomes 4 and the cursor 7. After a reset it is the top row.
    int32_t c = (int32_t)m->cursor - (int32_t)m->top;
    if (filled > 0 && c >= (int32_t)filled) c = (int32_t)filled - 1;
    const uint32_t to = reset || c <= 0 ? m->top : (uint32_t)m->top + (uint32_t)c;
    uint32_t me = 0;
    if (!ui_menu_set_cursor(m, to, &me)) return fail(err, me ? me : 5u);
  }
  return 1;
}

int equip_shop_set_bar(EquipShopScreen* q, const char* element, int32_t delta, int colour, uint32_t* err) {
  if (err) *err = 0;
  if (!q || !element) return fail(err, 22);
  UiElement* e = find(q->page, element);
  if (!e) return 1;
  // The sum is made in 64 bits and then clamped for the conversion to float; the colour test below
  // uses the unclamped one. A load of 2446 gives (2446 - 1500) / 1892 = 0.5.
  const int64_t sum = (int64_t)q->load_total + delta;
  const int32_t held = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
  float x = x87_div_f32_store(x87_sub_f32(x87_load_f32(x87_i32_to_f32(held)), kBarBase), kBarSpan);
  // A load below 1500 would come out negative and flip the bar through the negated scale below.
  if (!(x > 0.0f)) x = 0.0f;
  if (colour) {
    if (sum >= GEAR_LOAD_LIMIT + 1)
      ui_element_set_color(e, 1.0f, 0.902f, 0.1176f, 0.1176f);
    else
      ui_element_set_color(e, 1.0f, 0.8627f, 0.3412f, 0.0f);
    // The coloured bar is capped at full length; the plain one is not.
    if (x > 1.0f) x = 1.0f;
  }
  ui_element_set_visible(e, 1);
  e->scale[0] = 1.0f;
  e->scale[1] = -x;
  e->scale[2] = 1.0f;
  return 1;
}

int equip_shop_refresh_selection(EquipShopScreen* q, uint32_t* err) {
  if (err) *err = 0;
  if (!q) return fail(err, 22);
  const int buy = q->list.buy_mode;
  UiMenu* m = menu_of(q);
  const uint64_t cursor = m ? m->cursor : 0;
  const BoltOnEntry* e = m ? listed(q, cursor) : nullptr;
  const bool folder = e && (e->flags & GEAR_ENTRY_FOLDER);
  const bool item = e && !folder;
  UiElement* cost = find(q->page, "2right");
  if (cost) ui_element_set_visible(cost, 0);
  if (buy && item && cost) {
    if (!money_label(q, cost, gear_entry_cost(e), err)) return 0;
    ui_element_set_visible(cost, 1);
  }
  if (!buy) {
    show(q->page, "barandpoints", 0);
    show(q->page, "points", 0);
  }
  // One picture element is in use per view and the other is hidden. The type check comes before
  // the cast to UiImage further down.
  UiElement* picture = buy ? q->picture_large : q->icon_small;
  if (UiElement* other = buy ? q->icon_small : q->picture_large) ui_element_set_visible(other, 0);
  if (picture && !ui_is_image(picture)) return fail(err, 22);
  int32_t texture = -1;
  if (buy) {
    texture = q->icons.current;
  } else if (item && (e->flags & GEAR_ENTRY_ITEM)) {
    show(q->page, "barandpoints", 1);
    if (const char* icon = gear_entry_icon(e))
      if (!gear_icons_small(&q->icons, icon, &texture, err)) return 0;
  }
  if (picture) {
    UiImage* image = reinterpret_cast<UiImage*>(picture);
    if (texture >= 0) {
      image->record = nullptr;
      image->texture = texture;
    }
    ui_element_set_visible(picture, texture >= 0);
  }
  const int32_t r = m ? (int32_t)m->cursor - (int32_t)m->top : -1;
  const int32_t delta = r >= 0 && r < GEAR_ROWS && q->deltas[r] != GEAR_NO_DELTA ? q->deltas[r] : 0;
  // The first case that fits wins: an empty list, then a folder, then price or load. With 500 in
  // cash, an item costing 600 picks the saving key and one costing 500 the available one.
  const char* key = nullptr;
  if (q->list.count == 0)
    key = buy ? "kT_HELPBoughtMaxItems" : q->switch_allowed ? "kT_HELPNoItemsCTM" : "kT_HELPBuyItemInCTM";
  else if (folder)
    key = "kT_FEHELPChooseCatContinue";
  else if (buy)
    key = e && q->cash < gear_entry_cost(e) ? "kT_129HELPSaveCashItem" : "kT_FEHELPItemAvailBuy";
  else
    key = (int64_t)delta + q->load_total > GEAR_LOAD_LIMIT ? "kT_FEHELPRemoveItems" : "kT_FEYourCurrentOutfit";
  if (q->help) {
    if (!key_label(q->help, key, err)) return 0;
    ui_element_set_visible(q->help, 1);
  }
  if (!buy) return equip_shop_set_bar(q, "overbar2", item && (e->flags & GEAR_ENTRY_ITEM) ? delta : 0, 1, err);
  return 1;
}

int equip_shop_set_heading(EquipShopScreen* q, int32_t id, uint32_t* err) {
  if (err) *err = 0;
  if (!q) return fail(err, 22);
  if (id < 0) return key_label(q->heading, "kT_FECategories", err);
  const BoltOnContent* c = content_of(q);
  for (uint64_t i = 0; i < c->count; ++i) {
    // An entry must match the selection's group as well as the id, so one of another group with
    // the same id is passed over. Finding none is error 22.
    if (c->entries[i].group != q->selection->group || gear_entry_id(c, i) != id) continue;
    const char* name = gear_entry_name(&c->entries[i]);
    if (!name) return fail(err, 22);
    return key_label(q->heading, name, err);
  }
  return fail(err, 22);
}

int equip_shop_purchase(EquipShopScreen* q, uint32_t* err) {
  if (err) *err = 0;
  if (!q) return fail(err, 22);
  // The step number moves on as each part finishes, so after a later failure a repeated call
  // resumes behind it and does not pay twice.
  if (q->purchase_step == 0) {
    int32_t left = q->cash;
    if (!gear_buy_with_cash(data_of(q->process), q->player, (uint32_t)q->rider, q->pending_item, 1, &left, err))
      return 0;
    q->cash = left;
    q->purchase_step = 1;
  }
  if (q->purchase_step == 1) {
    if (!money_label(q, find(q->page, "1right"), q->cash, err)) return 0;
    UiMenu* m = menu_of(q);
    if (!m) return fail(err, 22);
    int removed = 0;
    const int rc = gear_list_remove_row(&q->list, m->cursor, m, &removed);
    if (rc != 0) return fail(err, (uint32_t)rc);
    // If the list reports no removal, the rows need no refill and step 2 is skipped.
    q->purchase_step = removed ? 2 : 3;
  }
  if (q->purchase_step == 2) {
    if (!equip_shop_fill_rows(q, 0, 1, err)) return 0;
    q->purchase_step = 3;
  }
  return 1;
}

// Copies nothing: it checks that the selection is built and fits the rider. A player without a
// scene or a chosen rider is accepted, while a rider of another group gives 22. Success is 0 here,
// unlike in the handlers.
int fe_character_apply_gear(FrontEndProcess* p, uint32_t player, const BoltOnSelection* selection) {
  if (!p || player > 1 || !selection || !selection->built || !selection->catalogue) return 22;
  CharacterScene* scene = fe_rider_scene(p, player);
  if (!scene || scene->rider < 0) return 0;
  // The scene's equipment walk reads the selection's slots in place: the committed flags
  // are the outfit it publishes next.
  return scene->rider == (int32_t)selection->group ? 0 : 22;
}
