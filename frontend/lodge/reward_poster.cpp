// The reward poster: an owned picture over the gallery, in the square, horizontal or
// vertical frame its own width and height ask for. UIPrevious closes it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/reward_table.h"
#include "files/scene_assets.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge_internal.h"
#include "frontend/lodge/rewards.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_resources.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;

namespace {

// Both tables run in the order of the POSTER_ values, so entry k, bitmaps[k], shapes[k] and an
// orientation of k all mean the same frame. element_config finds the page's elements by the hash
// of these strings, so a changed spelling would leave that frame without its element.
const char* const kBitmaps[3] = {"Square bitmap", "Horizontal bitmap", "Vertical bitmap"};
const char* const kShapes[3] = {"Square shape", "Horizontal shape", "Vertical shape"};

// The cast holds because base is the first member of RewardPosterScreen, and the identity test
// keeps other screens out. Null comes back for a null or foreign screen, so the handlers that use
// the result test it first.
RewardPosterScreen* poster_of(UiScreen* s) {
  return s && s->identity == SCREEN_REWARDPOSTER ? reinterpret_cast<RewardPosterScreen*>(s) : nullptr;
}

// Categories 3, 4, 5 and 7 in that order, or -1.
int32_t slot_of_category(uint32_t category) {
  // The result indexes kIcons and kTitles in element_config: category 5 gives 2, which picks "art
  // icon" and "kT_OVRCMNArt". rewardposter_create refuses a category that gives -1.
  switch (category) {
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 7: return 3;
    default: return -1;
  }
}

// Joins two events that may come in either order: the picture getting ready in picture_step and
// the page's elements arriving in element_config. Both call here, and nothing happens until the
// picture is ready and both elements of its orientation are known, so whichever comes last makes
// the frame visible.
void show_rule(RewardPosterScreen* r) {
  if (!r->picture_shown || r->orientation > 2) return;
  UiElement* bitmap = r->bitmaps[r->orientation];
  UiElement* shape = r->shapes[r->orientation];
  if (!bitmap || !shape) return;
  UiImage* image = reinterpret_cast<UiImage*>(bitmap);
  image->record = nullptr;
  image->texture = r->picture.selector;
  ui_element_set_visible(shape, 1);
}

int activate(UiScreen* s, uint32_t* err) {
  RewardPosterScreen* r = poster_of(s);
  if (err) *err = 0;
  if (!r || !r->process) return fail(err, 22);
  if (!lodgeu::open_page(s, &r->page, &r->activation, 0, "130rewardposter", err)) return 0;
  // The menu is silenced only while activation stands at 2, and storing 3 ends the step. A page
  // without a "Menu" element passes too, while one of the wrong type fails before 3 is stored.
  if (r->activation == 2) {
    if (UiElement* menu = lodgeu::find(r->page, "Menu")) {
      if (!ui_is_menu(menu)) return fail(err, 22);
      reinterpret_cast<UiMenu*>(menu)->options |= UI_MENU_SILENT;
    }
    r->activation = 3;
  }
  return 1;
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  return lodgeu::enter_remembered(s, poster_of(s), SCREEN_REWARDPOSTER, err);
}

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, poster_of(s), SCREEN_REWARDPOSTER); }

int release(UiScreen* s, uint32_t* err) {
  if (err) *err = 0;
  ui_screen_free_pages(s);
  // The element pointers belong to the pages just freed, so they are cleared before show_rule
  // could touch them again. The picture and picture_shown stay, so elements configured later still
  // get the picture at once.
  if (RewardPosterScreen* r = poster_of(s)) {
    r->page = nullptr;
    memset(r->bitmaps, 0, sizeof r->bitmaps);
    memset(r->shapes, 0, sizeof r->shapes);
  }
  return 1;
}

int child_accept(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

// Runs from each input_update until picture_shown is set. A result of 1 covers both "done" and
// "still waiting"; 0 means a real error.
int picture_step(RewardPosterScreen* r, uint32_t* err) {
  if (r->picture_shown) return 1;
  ShapeTextureLoader* l = &r->picture;
  // The orientation is read from the raw shape file before the poll below, so it is set by the
  // time a ready texture lets show_rule pick a frame. The group and entry are checked first
  // because they index the asset table directly.
  if (!l->made) {
    if (!l->assets || l->group < 0 || l->group >= (int32_t)SCENE_ASSET_GROUPS || l->entry < 0 ||
        l->entry >= (int32_t)SCENE_ASSET_ENTRIES)
      return fail(err, 5);
    const SceneAsset& a = l->assets->groups[l->group][l->entry];
    // A file still on its way is no error: returning 1 leaves all as it is, and the next update
    // looks again. Any other state but SCENE_ASSET_IN_USE ends with 5.
    if (a.state == SCENE_ASSET_LOADING || a.state == SCENE_ASSET_CLAIMED) return 1;
    if (a.state != SCENE_ASSET_IN_USE) return fail(err, 5);
    if (!reward_poster_orientation(a.data, a.size, &r->orientation, err)) return 0;
  }
  int32_t ready = 0;
  if (!shape_texture_load_poll(l, &ready, err)) return 0;
  if (ready) {
    r->picture_shown = 1;
    show_rule(r);
  }
  return 1;
}

int input_update(UiInputContext* input, UiScreen* s) {
  RewardPosterScreen* r = poster_of(s);
  if (!r) return 0;
  uint32_t e = 0;
  // This handler has no err to fill, so a failed load is latched in the manager, and the player's
  // input is skipped for this update.
  if (!picture_step(r, &e)) {
    lodgeu::latch(s->manager, e);
    return 0;
  }
  return fe_player_input_update(input, s, r->process, s->player);
}

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, poster_of(s), context, argument); }

int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  // Only UIPrevious confirms with a sound.
  if (flags) *flags = kind == 6 ? 0x101u : 0x100u;
  return 1;
}

int item_nothing(UiScreen*, void*, uint32_t, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

int set_name(RewardPosterScreen* r, UiElement* e, uint32_t* err) {
  if (r->category == 4) {
    ui_element_set_visible(e, 0);  // trading cards carry their name in the picture
    return 1;
  }
  const char* name = r->item ? r->item->strings[0] : nullptr;
  UiManager* m = r->base.manager;
  if (!ui_is_label(e) || !name || !m || !m->text_style) return fail(err, 22);
  const size_t n = strlen(name);
  // 511 characters and the closing zero fill wide exactly; a longer name is refused with 132 and
  // not cut.
  if (n > 511) return fail(err, 132);
  uint16_t wide[512];
  // Going through uint8_t keeps bytes above 127 positive where char is signed: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < n; ++i) wide[i] = (uint8_t)name[i];
  wide[n] = 0;
  UiLabel* l = reinterpret_cast<UiLabel*>(e);
  l->text_id = 0;
  uint32_t le = 0;
  if (!ui_label_set_text(l, wide, (uint32_t)n, m->text_style, &le)) return fail(err, le ? le : 5u);
  return 1;
}

// Takes one page element and picks out the ones the poster fills by identifier hash; an element it
// doesn't know is left alone and counts as success.
int element_config(UiScreen* s, void* element, uint32_t* err) {
  RewardPosterScreen* r = poster_of(s);
  if (err) *err = 0;
  UiElement* e = static_cast<UiElement*>(element);
  if (!r || !e) return fail(err, 22);
  const uint32_t id = e->identifier;
  for (uint32_t k = 0; k < 3; ++k) {
    if (id == name_hash(kBitmaps[k])) {
      if (!ui_is_image(e)) return fail(err, 22);
      r->bitmaps[k] = e;
      show_rule(r);
      return 1;
    }
    if (id == name_hash(kShapes[k])) {
      r->shapes[k] = e;
      // Each shape starts hidden, and show_rule then shows the one that fits the picture, so the
      // other two frames stay out of sight.
      ui_element_set_visible(e, 0);
      show_rule(r);
      return 1;
    }
  }
  const int32_t at = slot_of_category(r->category);
  if (id == name_hash("Poster icon")) {
    static const char* const kIcons[4] = {"poster icon", "trading card icon", "art icon", "toys icon"};
    UiLayoutLoader* images = s->manager ? s->manager->resources : nullptr;
    if (!ui_is_image(e) || !images || !images->images || at < 0) return fail(err, 22);
    UiImage* image = reinterpret_cast<UiImage*>(e);
    image->texture = -1;
    ui_image_set(image, images->images, images->image_count, name_hash(kIcons[at]));
    return 1;
  }
  if (id == name_hash("screentitle")) {
    static const char* const kTitles[4] = {"kT_OVRCMNPosters", "kT_OVRCMNTradeCard", "kT_OVRCMNArt",
                                           "kT_OVRCMNToys"};
    if (!ui_is_label(e) || at < 0) return fail(err, 22);
    return lodgeu::set_label_key(e, kTitles[at], err);
  }
  if (id == name_hash("reward name")) return set_name(r, e, err);
  return 1;
}

// Closing is a chain of steps, and close_step moves on only after a step has succeeded. If
// queueing "TransitionOut" fails, close_step stays at 2, and the next press resumes there without
// playing the sound again. At 4 every step is skipped and the call returns 1.
int close_steps(RewardPosterScreen* r, uint32_t* err) {
  UiScreen* s = &r->base;
  if (!r->page) return fail(err, 22);
  if (r->close_step == 0) {
    if (!lodgeu::play_sound(s, 3, err)) return 0;
    r->close_step = 1;
  }
  if (r->close_step == 1) {
    for (UiElement* shape : r->shapes)
      if (shape) ui_element_set_visible(shape, 0);
    r->close_step = 2;
  }
  if (r->close_step == 2) {
    if (!lodgeu::queue_action(r->page, "TransitionOut", err)) return 0;
    r->close_step = 3;
  }
  if (r->close_step == 3) {
    if (ui_screen_stack_hide(s->manager, 1) != 0) return fail(err, 22);
    r->close_step = 4;
  }
  return 1;
}

int input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  RewardPosterScreen* r = poster_of(s);
  if (err) *err = 0;
  if (handled) *handled = 0;
  if (!r) return fail(err, 22);
  uint32_t back = 0;
  if (!ui_input_action_active(input, 123, &back)) return fail(err, 5);
  if (!back) return 1;
  // The press counts as handled before the steps run, so it is taken even when one of them fails.
  if (handled) *handled = 1;
  return close_steps(r, err);
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.child_event = child_accept;
  t.menu_scroll = menu_query;
  t.item_event = item_nothing;
  t.element_config = element_config;
  t.input_pre = input_pre;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

const ScreenHandlerTable* rewardposter_handlers(void) { return &kTable; }

int reward_poster_orientation(const uint8_t* data, uint64_t size, uint32_t* orientation, uint32_t* err) {
  if (err) *err = 0;
  if (!orientation) return fail(err, 22);
  if (!data || size <= 23) return fail(err, 22);
  // Builds the offset from four bytes, lowest first: 40 01 00 00 in hex gives 0x140, or 320. The
  // casts to 64 bits keep a high byte of 0x80 or more from shifting into a sign bit.
  const uint64_t offset = (uint64_t)data[20] | (uint64_t)data[21] << 8 | (uint64_t)data[22] << 16 |
                          (uint64_t)data[23] << 24;
  // The first test keeps the subtraction from wrapping below zero. With an offset of 320, a size
  // of 328 leaves 8 bytes and passes, while 327 leaves 7 and fails.
  if (offset > size || size - offset < 8) return fail(err, 22);
  // Both are signed 16-bit values, low byte first: width bytes 00 02 give 512 and height bytes 00
  // 01 give 256, which makes the poster horizontal. Equal sides make it square.
  const int16_t width = (int16_t)(data[offset + 4] | data[offset + 5] << 8);
  const int16_t height = (int16_t)(data[offset + 6] | data[offset + 7] << 8);
  *orientation = height < width ? POSTER_HORIZONTAL : width < height ? POSTER_VERTICAL : POSTER_SQUARE;
  return 1;
}

// Needs an empty slot, a gallery on the same UI manager and an item with a picture name in
// strings[1]. The process, gallery, item and slot are kept as plain pointers, so they must outlive
// the poster. On success the poster is already open as the gallery's child.
int rewardposter_create(UiScreen** slot, FrontEndProcess* p, UiScreen* gallery, uint32_t player, uint32_t category,
                        const RewardRow* item, uint32_t* err) {
  if (err) *err = 0;
  if (!slot || *slot || !p || !p->ctx || !p->ui || !gallery || gallery->manager != p->ui || player > 1 ||
      slot_of_category(category) < 0 || !item || !item->strings[1])
    return fail(err, 22);
  FeInputRouting* routing = lodgeu::routing_of(p);
  GameDataService* data = lodgeu::data_of(p);
  ModuleServices* sv = p->ctx->services;
  if (!routing || !data || !sv) return fail(err, 22);
  int32_t rider = -1;
  int ge = 0;
  if (!game_data_get_player_character(data, player, &rider, &ge)) return fail(err, ge ? (uint32_t)ge : 22u);
  if (rider < 0 || rider > 9) return fail(err, 22);
  // The zeroed memory is the starting state: no page or elements, picture_shown off, activation
  // and close_step at 0.
  RewardPosterScreen* r = static_cast<RewardPosterScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  fe_screen_setup(&r->base, p, SCREEN_REWARDPOSTER, &kTable, 0);
  shape_texture_load_clear(&r->picture);
  r->base.player = (uint8_t)player;
  r->base.parent = gallery;
  r->base.destroy = rewardposter_destroy_callback;
  r->base.pad_mask = routing->pad_masks[player];
  r->owner = slot;
  r->process = p;
  r->item = item;
  r->category = category;
  // The load starts before the slot is filled, so a failure here frees the screen and leaves the
  // caller's slot empty.
  if (!shape_texture_load_start(&r->picture, &p->assets, sv->file_service, sv->draw_context, (uint32_t)rider,
                                item->strings[1], sv->read_priority, err)) {
    free(r);
    return 0;
  }
  *slot = &r->base;
  if (ui_screen_open_child(p->ui, &r->base) != 0) {
    // The manager's error is saved before the cleanup, which could change it, and the cleanup's
    // own error is dropped so that the caller learns why the open failed.
    const uint32_t e = p->ui->error ? p->ui->error : 22u;
    uint32_t ignored = 0;
    rewardposter_destroy(slot, &ignored);
    return fail(err, e);
  }
  return 1;
}

int rewardposter_destroy(UiScreen** slot, uint32_t* err) {
  if (err) *err = 0;
  RewardPosterScreen* r = slot ? poster_of(*slot) : nullptr;
  if (!r) return fail(err, 22);
  UiScreen* self = &r->base;
  // A screen still linked or in the stack is refused with 16 and left untouched.
  if (self->linked || self->in_stack) return fail(err, 16);
  uint32_t e = 0;
  if (!shape_texture_load_release(&r->picture, &e)) {
    // A loader that answers 16 keeps the whole screen alive, so destroying can be tried again.
    // Other errors are only latched, and the teardown goes on.
    if (e == 16) return fail(err, 16);
    lodgeu::latch(self->manager, e);
  }
  ui_screen_detach(self);
  // The owner's slot and the slot passed in can be different variables, as when the callback below
  // passes a local one. Both are cleared before the free so that neither keeps a dead pointer.
  if (r->owner && *r->owner == self) *r->owner = nullptr;
  if (*slot == self) *slot = nullptr;
  free(r);
  return 1;
}

int rewardposter_destroy_callback(void* anchor, UiScreen* s) {
  RewardPosterScreen* r = poster_of(s);
  // Only the hooks of the process that made the poster may destroy it; with another anchor nothing
  // is touched and 0 comes back.
  if (!r || !r->process || anchor != &r->process->screen_hooks) return 0;
  UiScreen* held = s;
  uint32_t e = 0;
  return rewardposter_destroy(&held, &e);
}
