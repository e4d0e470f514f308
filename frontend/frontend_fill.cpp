/*
 * Plugs the front end's screens, transition, list element, time formatter and map graphics into
 * the function tables that the shell, the game module and the widget code call through. The game,
 * screen and widget fills start from the unbuilt table, so entries not set here keep its answers.
 * In the screen table, screen_create builds the object for a kind and screen_cast reads a slot
 * back as its base screen. Screen, transition and list calls answer 1, or 0 with *err, while map,
 * time and career calls answer 0 for success.
 */
#include "frontend/frontend_fill.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_title.h"
#include "frontend/core/ui_list.h"
#include "frontend/lodge/audio_screen.h"
#include "frontend/lodge/lodge.h"
#include "frontend/lodge/lodge_rooms.h"
#include "frontend/lodge/trick_shop.h"
#include "frontend/lodge/rewards.h"
#include "frontend/map/brag_rights.h"
#include "frontend/map/event_rules.h"
#include "frontend/map/mapgfx.h"
#include "frontend/map/peakmap_screen.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "frontend/menus/fe_charselect.h"
#include "frontend/menus/fe_menus.h"
#include "frontend/menus/fe_options.h"
#include "frontend/menus/fe_outfits.h"
#include "frontend/menus/fe_ridersetup.h"
#include "frontend/saves/memcard_screens.h"
#include "frontend/scene/char_scene_ops.h"
#include "frontend/shops/equip_shop.h"
#include "frontend/shops/rider_profile.h"
#include "ui/core/ui_widget_neighbours.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

const float kOrigin[3] = {0.0f, 0.0f, 0.0f};

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Turns a page-load result into an error number: 12 for want of memory, 129 for other failures.
uint32_t load_error(int rc) { return rc == UI_PAGE_NO_MEMORY ? 12u : 129u; }

// Passes each kind to its module's create with the arguments that kind takes. The count is tested
// before an entry of args is read, and many indexes are refused below zero, since -1 cast to
// uint32_t would become 4294967295. A kind that no test takes goes on to the unbuilt table.
int screen_create(void* context, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t* args,
                  uint32_t n, uint32_t* err) {
  if (kind == FE_SCREEN_TITLE) return fe_title_screen_create(slot, p, err);
  if (fe_options_kind(kind)) return fe_options_screen_create(kind, slot, p, err);
  // The movie kind is kept out even if fe_menus_kind accepts it, so it runs on to the unbuilt
  // table at the end; screen_cast makes no such exception.
  if (fe_menus_kind(kind) && kind != FE_SCREEN_MOVIE) return fe_menus_screen_create(kind, slot, p, err);
  if (kind == FE_SCREEN_MEMCARD) return memcard_card_create(slot, p, err);
  if (kind == FE_SCREEN_SAVELOAD) return saveload_menu_create(slot, p, err);
  if (kind == FE_SCREEN_PROFILELOAD) {
    // The switchboard passes the mode and the pad mask.
    if (!args || n < 2) return fail(err, 22);
    return profile_screen_create(slot, p, (uint32_t)args[0], (uint8_t)args[1], err);
  }
  if (kind == FE_SCREEN_CARDSELECT) {
    // The switchboard passes target, save mode and exit flag.
    if (!args || n < 3) return fail(err, 22);
    // Compared with 0 before narrowing, because a plain cast to uint8_t would turn 256 into 0.
    return card_select_create(slot, p, (uint32_t)args[0], (uint8_t)(args[1] != 0), (uint8_t)(args[2] != 0), err);
  }
  if (kind == FE_SCREEN_PEAKMAP) {
    // The switchboard gives the player slot; the map graphics are the game module's.
    GameModule* m = p && p->ctx && p->ctx->services ? p->ctx->services->module : nullptr;
    if (!args || n < 1) return fail(err, 22);
    // If the process, context, services or module is absent, the map goes in as null and the call
    // is still made.
    return peakmap_create(slot, p, m ? m->map : nullptr, (uint8_t)args[0], err);
  }
  if (kind == FE_SCREEN_CHARSELECT) {
    // The switchboard passes the player.
    if (!args || n < 1 || args[0] < 0) return fail(err, 22);
    return charselect_create(slot, p, (uint32_t)args[0], err);
  }
  if (kind == FE_SCREEN_RIDERSETUP) {
    // The switchboard passes the player and the details flag.
    if (!args || n < 2 || args[0] < 0) return fail(err, 22);
    return ridersetup_create(slot, p, (uint32_t)args[0], args[1] != 0, err);
  }
  if (kind == FE_SCREEN_MYRULES) return rules_create(slot, p, err);
  if (kind == FE_SCREEN_BRAGRIGHTS) return bragrights_create(slot, p, err);
  if (kind == FE_SCREEN_LODGE) return lodge_create(slot, p, err);
  if (kind == FE_SCREEN_CAREERDETAILS) return riderdetails_create(slot, p, err);
  if (kind == FE_SCREEN_BUYATTRIBUTES) return buyattribs_create(slot, p, err);
  if (kind == FE_SCREEN_CAREERSTATS) return carstats_create(slot, p, err);
  // The switchboard passes the player, then the peak, then the goal kind.
  if (kind == FE_SCREEN_MOUNTAINROOM)
    return args && n >= 1 ? mountainroom_create(slot, p, (uint32_t)args[0], err) : fail(err, 22);
  if (kind == FE_SCREEN_PEAKROOM)
    return args && n >= 2 ? peakroom_create(slot, p, (uint32_t)args[0], (uint32_t)args[1], err) : fail(err, 22);
  if (kind == FE_SCREEN_TROPHYROOM)
    return args && n >= 3 ? trophyroom_create(slot, p, (uint32_t)args[0], (uint32_t)args[1], (uint32_t)args[2], err)
                          : fail(err, 22);
  if (kind == FE_SCREEN_AUDIOMENU) {
    // The switchboard passes the player, the song-list flag and the purchases flag.
    if (!args || n < 3 || args[0] < 0) return fail(err, 22);
    return audio_screen_create(slot, p, (uint32_t)args[0], (uint32_t)args[1], args[2] != 0, err);
  }
  if (kind == FE_SCREEN_TRICKSHOP) {
    if (!args || n < 1 || args[0] < 0) return fail(err, 22);
    return trick_shop_create(slot, p, (uint32_t)args[0], err);
  }
  if (kind == FE_SCREEN_EQUIPSHOP) {
    // The switchboard passes the player, the buy view flag and the view-switch flag.
    if (!args || n < 3 || args[0] < 0) return fail(err, 22);
    return equip_shop_create(slot, p, (uint32_t)args[0], args[1] != 0, args[2] != 0, err);
  }
  if (kind == FE_SCREEN_RIDERPROFILE) {
    // The switchboard passes the player.
    if (!args || n < 1 || args[0] < 0) return fail(err, 22);
    return rider_profile_create(slot, p, (uint32_t)args[0], err);
  }
  if (kind == FE_SCREEN_REWARDSROOM) {
    // The switchboard passes the player.
    if (!args || n < 1 || args[0] < 0) return fail(err, 22);
    return rewardsroom_create(slot, p, (uint32_t)args[0], err);
  }
  if (kind == FE_SCREEN_REWARDGALLERY) {
    // The switchboard passes the player, the category and the career flag.
    if (!args || n < 3 || args[0] < 0 || args[1] < 0) return fail(err, 22);
    return rewardgallery_create(slot, p, (uint32_t)args[0], (uint32_t)args[1], args[2] != 0, err);
  }
  const FrontScreenOps* unbuilt = front_screen_ops_unbuilt();
  return unbuilt->screen_create(context, kind, slot, p, args, n, err);
}

// Picks the cast by kind. The helpers take the slot itself, except for the peak map, the rules and
// the brag rights, whose casts take the screen inside it.
UiScreen* screen_cast(void* context, uint32_t kind, UiScreen* const* slot) {
  if (fe_options_kind(kind)) return fe_options_screen_cast(kind, slot);
  if (fe_menus_kind(kind)) return fe_menus_screen_cast(kind, slot);
  if (kind == FE_SCREEN_MEMCARD) return memcard_card_as_screen(slot);
  if (kind == FE_SCREEN_SAVELOAD) return saveload_menu_as_screen(slot);
  if (kind == FE_SCREEN_CARDSELECT) return card_select_as_screen(slot);
  if (kind == FE_SCREEN_PROFILELOAD) return profile_screen_as_screen(slot);
  if (kind == FE_SCREEN_CHARSELECT) return charselect_as_screen(slot);
  if (kind == FE_SCREEN_RIDERSETUP) return ridersetup_as_screen(slot);
  // This cast gets *slot, so a null slot, an empty slot and a screen of another identity are
  // turned into null here first.
  if (kind == FE_SCREEN_PEAKMAP)
    return slot && *slot && (*slot)->identity == SCREEN_PEAKMAP ? peakmap_as_screen(*slot) : nullptr;
  if (kind == FE_SCREEN_MYRULES)
    return slot && *slot && (*slot)->identity == SCREEN_MYRULES ? rules_as_screen(*slot) : nullptr;
  if (kind == FE_SCREEN_BRAGRIGHTS)
    return slot && *slot && (*slot)->identity == SCREEN_BRAGRIGHTS ? bragrights_as_screen(*slot) : nullptr;
  if (kind == FE_SCREEN_LODGE) return lodge_as_screen(slot);
  if (kind == FE_SCREEN_CAREERDETAILS) return riderdetails_as_screen(slot);
  if (kind == FE_SCREEN_BUYATTRIBUTES) return buyattribs_as_screen(slot);
  if (kind == FE_SCREEN_CAREERSTATS) return carstats_as_screen(slot);
  if (kind == FE_SCREEN_MOUNTAINROOM) return mountainroom_as_screen(slot);
  if (kind == FE_SCREEN_PEAKROOM) return peakroom_as_screen(slot);
  if (kind == FE_SCREEN_TROPHYROOM) return trophyroom_as_screen(slot);
  if (kind == FE_SCREEN_AUDIOMENU) return audiomenu_as_screen(slot);
  if (kind == FE_SCREEN_TRICKSHOP) return trickshop_as_screen(slot);
  if (kind == FE_SCREEN_EQUIPSHOP) return equip_shop_as_screen(slot);
  if (kind == FE_SCREEN_RIDERPROFILE) return rider_profile_as_screen(slot);
  if (kind == FE_SCREEN_REWARDSROOM) return rewardsroom_as_screen(slot);
  if (kind == FE_SCREEN_REWARDGALLERY) return rewardgallery_as_screen(slot);
  return front_screen_ops_unbuilt()->screen_cast(context, kind, slot);
}

const ScreenHandlerTable* options_handlers(void*) { return optionsmenu_handlers(); }

// The transition screen and its routing record in one block, freed together by the
// shell's destroy hook. Without memory for it the spare record routes the pads alone.
struct TransitionBlock {
  FeTransitionScreen screen;
  // The controller handed to the shell points at this record, so it is gone once the screen's
  // block is freed.
  FeInputRouting routing;
};
static_assert(offsetof(TransitionBlock, screen) == 0, "the hook frees the block through the screen");
// A single static record: transitions made without memory share it, and it must not be freed.
FeInputRouting g_spare_routing;

// Builds the screen and its routing in one block. Without memory for the block the call can still
// succeed, with *controller pointing at the spare record.
int transition_create(void*, FrontEndProcess* p, UiManager* m, void*, UiScreen** screen, void** controller,
                      uint32_t* err) {
  if (err) *err = 0;
  // A filled *screen is refused, since overwriting it would lose the screen it holds.
  if (!p || !m || !screen || !controller || *screen) return fail(err, 22);
  TransitionBlock* b = static_cast<TransitionBlock*>(calloc(1, sizeof *b));
  FeInputRouting* routing = b ? &b->routing : &g_spare_routing;
  UiScreen* made = nullptr;
  int rc = fe_transition_init(routing, b ? &b->screen : nullptr, m, &p->screen_hooks, &made, kOrigin);
  if (rc != 0) {
    // A failed init may already have handed back a screen. It is unlinked and its pages are freed
    // before the block, because the screen lives inside that block.
    if (made) {
      ui_screen_unlink(made);
      ui_screen_free_pages(made);
    }
    free(b);
    return fail(err, rc == 1 ? 22u : load_error(rc));
  }
  // Set only after success, so a failed build is undone by the code above and not by the hook.
  if (made) made->destroy = p->screen_hooks.hooks[1];
  *screen = made;
  *controller = routing;
  return 1;
}

int transition_attach(void*, UiManager* m, void* controller, uint32_t* err) {
  if (err) *err = 0;
  if (!m || !controller) return fail(err, 22);
  ui_manager_set_routing(static_cast<FeInputRouting*>(controller), m);
  return 1;
}

// play_step lives in the routing record, so a call that returns 0 leaves the place reached for the
// next call. Routing without a transition is done at once.
int transition_play(void*, void* controller, uint32_t* err, int32_t* done) {
  if (err) *err = 0;
  if (done) *done = 0;
  FeInputRouting* r = static_cast<FeInputRouting*>(controller);
  if (!r) return fail(err, 22);
  // The shell plays the transition's sound itself.
  if (r->transition && !fe_transition_play_step(r->transition, nullptr, &r->play_step, err)) return 0;
  // Back to the start, so the same transition can play again.
  r->play_step = 0;
  if (done) *done = 1;
  return 1;
}

int backdrop_finish(void*, UiScreen* backdrop, void*, uint32_t* err) {
  if (err) *err = 0;
  // The shell sets the side flags and appends the screen itself.
  int rc = fe_side_screen_load(backdrop, kOrigin, 0);
  if (rc == 0) return 1;
  return fail(err, rc == 1 ? 22u : rc == 2 ? 12u : load_error(rc));
}

// Makes the list on the heap and hands out its base. The caller has to free the block: the class's
// destroy hook frees the lines and children, not the list itself.
int list_init(void*, UiPage* page, const float base[3], UiElement** element, uint32_t* err) {
  if (err) *err = 0;
  if (!element) return fail(err, 22);
  *element = nullptr;
  UiList* l = static_cast<UiList*>(calloc(1, sizeof *l));
  if (!l) return fail(err, 12);
  ui_list_init(l, page, base);
  *element = &l->base;
  return 1;
}

int list_configure(void*, UiElement* list, const uint8_t* node, uint64_t length, uint32_t* err) {
  // The class check comes before the cast, because only a real UiList has the fields that
  // ui_list_configure writes. It turns away null as well.
  if (!ui_is_list(list)) return fail(err, 22);
  return ui_list_configure(reinterpret_cast<UiList*>(list), node, length, err);
}

// The shell's times come as seconds in single precision; whole seconds, truncated.
int format_time(void*, const void* event_mode, const void* options, float seconds, char* text, uint32_t size) {
  if (!text || !size) return ZARN_EINVAL;
  // Empty from the start, so an early return leaves a valid string.
  text[0] = 0;
  // The event mode's time buffer is the one piece of state the formatter keeps.
  EventMode* mode = const_cast<EventMode*>(static_cast<const EventMode*>(event_mode));
  const char* out = nullptr;
  int rc = fe_format_time(mode, static_cast<const GameOptions*>(options), (int32_t)x87_f32_to_int(seconds), &out);
  if (rc != 0) return rc;
  size_t n = strlen(out);
  // The terminator needs a place too: 5 characters fit a size of 6, not 5.
  if (n >= size) return ZARN_EOVERFLOW;
  memcpy(text, out, n + 1);
  return 0;
}

// Clears the totals before looking at the definitions, so a refusal leaves zeros and not old
// numbers.
int career_peak_totals(const CareerDefinitions* definitions, const CareerBlock* goal_block,
                       const CareerBlock* event_block, uint32_t peak, int32_t* goals, int32_t* goal_total,
                       int32_t* events, int32_t* event_count) {
  int32_t* outs[4] = {goals, goal_total, events, event_count};
  for (int32_t* o : outs)
    if (o) *o = 0;
  if (!definitions || !definitions->peaks) return ZARN_EINVAL;
  return peak_goal_totals(definitions->peaks, goal_block, event_block, peak, goals, goal_total, events, event_count);
}

}  // namespace

void frontend_fill_career_link(CareerLink* link) {
  if (link) link->peak_goal_totals = career_peak_totals;
}

namespace {

// Creation is not resumable: a failed one frees what it made, so a retried start meets an
// empty slot. The first load step has nothing requested yet; its result is the open's.
int map_open(void*, MapGraphics** slot, FileService* files, DrawContext* draw, const LocationTable* locations,
             const int32_t* read_priority) {
  if (!slot) return ZARN_EINVAL;
  // Creating over a filled slot would lose the object it holds.
  if (*slot) return ZARN_EBUSY;
  int rc = mapgfx_create(slot, files, draw, locations, read_priority);
  if (rc == 0) rc = mapgfx_load_step(*slot);
  // The tests run left to right: the normal destroy is tried first, and only when it reports an
  // error and leaves the object in the slot is the block freed directly. rc keeps the first
  // failure, so the caller learns the cause and not the cleanup's result.
  if (rc != 0 && *slot && mapgfx_destroy(slot) != 0 && *slot) {
    free(*slot);
    *slot = nullptr;
  }
  return rc;
}

// Every picture cleared and its texture released, then the object goes; 16 (or the
// step's 11) while a read is still pending.
int map_retire(void*, MapGraphics** slot) {
  if (!slot) return ZARN_EINVAL;
  if (!*slot) return 0;
  // Each step runs only if the one before gave 0. When the clear or the release fails, destroy is
  // not reached, and another call starts again from the clear.
  int rc = mapgfx_clear_all(*slot);
  if (rc == 0) rc = mapgfx_release_textures(*slot);
  if (rc == 0) rc = mapgfx_destroy(slot);
  return rc;
}

// Destroys without the clear and release steps of map_retire and passes on the result; an empty
// slot counts as closed.
int map_close(void*, MapGraphics** slot) {
  if (!slot) return ZARN_EINVAL;
  if (!*slot) return 0;
  return mapgfx_destroy(slot);
}

// Without a map there is nothing to load, which counts as success. The game table and the screen
// table share this function.
int map_step(void*, MapGraphics* map) { return map ? mapgfx_load_step(map) : 0; }

}  // namespace

// The defaults overwrite the whole table before the map entries are set, so whatever other code
// put into ops earlier is lost.
void frontend_fill_game_ops(GameFrontendOps* ops) {
  if (!ops) return;
  *ops = *game_neighbours_unbuilt()->frontend;
  ops->map_graphics_open = map_open;
  ops->map_graphics_retire = map_retire;
  ops->map_graphics_close = map_close;
  ops->map_graphics_step = map_step;
}

void frontend_fill_screen_ops(FrontScreenOps* ops) {
  if (!ops) return;
  *ops = *front_screen_ops_unbuilt();
  ops->screen_create = screen_create;
  ops->screen_cast = screen_cast;
  ops->options_handlers = options_handlers;
  ops->transition_create = transition_create;
  ops->transition_attach = transition_attach;
  ops->transition_play = transition_play;
  ops->backdrop_finish = backdrop_finish;
  ops->fe_format_time = format_time;
  ops->mapgfx_load_step = map_step;
  // Has to follow the copy of the defaults, which would wipe its entries. Being last, it also wins
  // over the lines above wherever both set the same entry.
  char_scene_fill_screen_ops(ops);
}

// The two list entries belong together: list_configure accepts only elements whose class
// ui_list_init has set.
void frontend_fill_widget_ops(UiWidgetNeighbourOps* ops) {
  if (!ops) return;
  *ops = *ui_widget_neighbours_unbuilt();
  ops->list_init = list_init;
  ops->list_configure = list_configure;
}

namespace {

int outfit_result(UiScreen* screen, int32_t* chosen, int32_t* outfit, uint32_t* err) {
  if (err) *err = 0;
  if (cheatchar_result(screen, chosen, outfit)) return 1;
  if (err) *err = ZARN_EINVAL;
  return 0;
}

}  // namespace

// ops must not be null. There is no copy of defaults here, so a field other than these three keeps
// its old value. Create and destroy go in directly; result needs the wrapper to report an error
// number.
void frontend_fill_lodge_outfit_ops(LodgeOutfitOps* ops) {
  ops->create = cheatchar_create;
  ops->destroy = cheatchar_destroy;
  ops->result = outfit_result;
}
