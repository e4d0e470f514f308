/*
 * Builds and fills the loading pages: a LoadingUi is initialised, loaded with the race or the menu
 * layouts, used to create a page, and at the end unloaded, which releases the screens left in its
 * manager. Each page is a UiScreen with a handler table; activation loads its layout and fills
 * elements found by hashed name, the config handlers fill further elements one at a time, and the
 * percent step copies the loop's meter to the page. Activation and unloading both keep a step
 * counter, so a call repeated after a failure resumes at the failed step. Handlers answer 1 or 0,
 * creators true or false, with the code in *err.
 */
#include "ui/shell/loading_page_screens.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/trick_slots.h"
#include "game/loop/event_publish.h"
#include "game/loop/game_module.h"
#include "game/loop/module_results.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "game/loop/game_loop.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_parts.h"
#include "ui/text/loc_text.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/loading_pages.h"

namespace {

constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};

bool fail(int* err, int code) {
  if (err) *err = code;
  return false;
}

// The handlers' counterpart of fail: 0 means failure here, so a handler can return this call
// directly. A null err drops the code but still reports the failure.
int handler_fail(uint32_t* err, int code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// Answers null at the first missing link, so callers can pass a null game data on and report the
// failure through their usual error path.
const ModuleServices* services_of(const LoadingUi* ui) {
  return ui && ui->shell ? ui->shell->services : nullptr;
}

// The cast holds only while the screen is the first member of LoadingPageBase and the base is the
// first member of each page type. Moving either one breaks the handlers and the free in
// loading_page_screen_free.
LoadingPageBase* base_of(UiScreen* screen) { return reinterpret_cast<LoadingPageBase*>(screen); }

const UiTextStyle* style_of(const LoadingPageBase* page) {
  return page->ui && page->ui->facts ? page->ui->facts->style : nullptr;
}

// ui_page_load's failure as the pages report it.
int page_load_error(const UiManager* manager, int rc) {
  // An error recorded in the manager is more precise than the load's return code, so it wins;
  // otherwise the code is 12 for lack of memory and 5 for anything else.
  if (manager->error) return (int)manager->error;
  return rc == UI_PAGE_NO_MEMORY ? 12 : 5;
}

// Steps 0 and 1 of every activation: the page, then its main action from frame 0.
int load_and_request(LoadingPageBase* page, const char* layout, uint32_t* err) {
  // The step moves on only after success. An activation repeated after a failed action request
  // therefore skips the load and does not load the page a second time.
  if (page->activation_step == 0) {
    int rc = ui_page_load(&page->ui->manager, &page->page, &page->screen, name_hash(layout), kOrigin);
    if (rc != UI_PAGE_OK) return handler_fail(err, page_load_error(&page->ui->manager, rc));
    page->activation_step = 1;
  }
  if (page->activation_step == 1) {
    // A load can succeed and still leave no page; the request is then skipped and the step
    // advances. The code that follows has to accept a null page too.
    if (page->page && ui_page_request_action(&page->page->requests, 0, 0) != 0) return handler_fail(err, 12);
    page->activation_step = 2;
  }
  return 1;
}

// Null stands for both a missing page and a layout without that element. Most fills take it as
// nothing to show, not as an error.
UiElement* find(const LoadingPageBase* page, const char* name) {
  return page->page ? ui_page_find_element(&page->page->table, name_hash(name)) : nullptr;
}

void show(const LoadingPageBase* page, const char* name) {
  if (UiElement* e = find(page, name)) ui_element_set_visible(e, 1);
}

// A present image shows the texture of a selector that is set; a present element of
// another kind is 22.
int show_image(UiElement* e, int32_t selector, uint32_t* err) {
  // A negative selector means that there is no picture, so the element keeps what the layout gave
  // it. This is tested before the kind, so an element of another kind passes when there is nothing
  // to show.
  if (!e || selector < 0) return 1;
  if (!ui_is_image(e)) return handler_fail(err, 22);
  UiImage* image = (UiImage*)e;
  // The image's own record is cleared before the selector is stored, leaving the texture as the
  // only source set here.
  image->record = nullptr;
  image->texture = selector;
  return 1;
}

int show_picture(const LoadingPageBase* page, const char* name, int32_t selector, uint32_t* err) {
  return show_image(find(page, name), selector, err);
}

// The common slots.
int enter_first_page(UiScreen* screen, uint32_t, uint32_t* err) {
  UiPage* page = base_of(screen)->page;
  if (!page) return 1;
  return ui_page_set_active(page, 1, err);
}
// Reports success but never completion, so the end of a hide has to be decided outside the page.
int never_done(UiScreen*, int* done, uint32_t*) {
  *done = 0;
  return 1;
}
void close_nothing(UiScreen*, uint32_t) {}
int release_pages(UiScreen* screen, uint32_t*) {
  ui_screen_free_pages(screen);
  // The pages have just been freed, so the pointer is cleared; find and the percent step then see
  // no page instead of a stale one.
  base_of(screen)->page = nullptr;
  return 1;
}
int child_ok(UiScreen*, UiScreen*, uint32_t, uint32_t*) { return 1; }
uint8_t layout_event_unhandled(UiScreen*, UiPage*, uint32_t) { return 0; }
int scroll_ok(UiScreen*, void*, uint32_t, int32_t, uint32_t* flags, uint32_t*) {
  *flags = 0x101;
  return 1;
}
int item_ok(UiScreen*, void*, uint32_t, uint32_t*) { return 1; }
int toggle_ok(UiScreen*, void*, int32_t, uint32_t* flags, uint32_t*) {
  *flags = 0x101;
  return 1;
}
int choice_ok(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t*) {
  *flags = 0x101;
  return 1;
}
void draw_wide(UiScreen* screen, void* draw, void* target) { loading_page_draw_wide(screen, draw, target); }

// Fills one table with the common slots; a page chooses only its activation, its show step and, if
// it fills elements one by one, its config handler. Slots not set here stay null from the
// initialiser.
ScreenHandlerTable page_table(int (*activate)(UiScreen*, uint32_t*),
                              int (*show_step)(UiScreen*, int, int*, uint32_t*) = loading_page_percent_step,
                              int (*config)(UiScreen*, void*, uint32_t*) = nullptr) {
  ScreenHandlerTable t = {};
  t.activate = activate;
  t.show_step = show_step;
  t.element_config = config;
  t.enter = enter_first_page;
  t.hide_step = never_done;
  t.close = close_nothing;
  t.release = release_pages;
  t.child_event = child_ok;
  t.input_update = ui_default_input_update;
  t.layout_event = layout_event_unhandled;
  t.draw = draw_wide;
  t.menu_scroll = scroll_ok;
  t.item_event = item_ok;
  t.toggle_changed = toggle_ok;
  t.choice_changed = choice_ok;
  return t;
}

// Screens keep a pointer to their table, not a copy, so the tables live at namespace scope and
// outlast every page.
const ScreenHandlerTable kMatchTable =
    page_table(loading_match_activate, loading_match_percent_step, loading_match_config);
const ScreenHandlerTable kControllerTable = page_table(loading_controller_activate);
const ScreenHandlerTable kHintsTable = page_table(loading_hints_activate);
const ScreenHandlerTable kStatsTable =
    page_table(loading_stats_activate, loading_page_percent_step, loading_stats_config);

const GameModule* game_of(const LoadingPageBase* page) {
  const ModuleServices* s = services_of(page->ui);
  return s ? s->module : nullptr;
}

// A match of two players (event mode 2).
bool match_of_two(const LoadingPageBase* page) {
  // Without a game module the answer is false, so the pages fall back to the one-player layout.
  const GameModule* g = game_of(page);
  return g && g->session == 2;
}

bool is(const UiElement* e, const char* name) { return e->identifier == name_hash(name); }

// The player option record of a result position forces the levels to 1; positions past
// the three records are 129.
int option_forced(const LoadingPageBase* page, uint32_t position, int* forced) {
  // Checked before the index is used, since only positions 0 to 2 have a record. Bit 1 of the
  // record's first entry is the one that forces the levels.
  if (position > 2) return 129;
  *forced = (page->ui->facts->player_options[position][0] & 2u) != 0;
  return 0;
}

// Returns 1 so that a config handler can show the element and report success in one expression.
int set_visible(UiElement* e) {
  ui_element_set_visible(e, 1);
  return 1;
}

int label_number(const LoadingPageBase* page, UiElement* e, int32_t n, uint32_t* err) {
  int code = 0;
  if (!loading_label_set_number(e, style_of(page), n, &code)) return handler_fail(err, code);
  return 1;
}

int label_localized(const LoadingPageBase* page, UiElement* e, const char* name, int32_t n, uint32_t* err) {
  int code = 0;
  if (!loading_label_set_localized_number(e, style_of(page), page->ui->manager.texts, name, n, &code)) {
    return handler_fail(err, code);
  }
  return 1;
}

// The peak's name, "-" and the course's display name.
int location_text(const LoadingPageBase* page, UiElement* e, const GameModule* g, uint32_t course, uint32_t* err) {
  static const char* const kPeaks[3] = {"kT_Peak1name", "kT_Peak2name", "kT_Peak3name"};
  // The caller has to check the course against LOADING_COURSES first; here it indexes both the
  // peak and the display name tables.
  const uint32_t peak = g->course_peak[course];
  if (peak > 2) return handler_fail(err, 129);
  const LocTextSet* texts = page->ui->manager.texts;
  if (!texts) return handler_fail(err, 22);
  const uint16_t* text = nullptr;
  int32_t lookup = 0;
  // A lookup that fails without a code, or succeeds without a text, is reported as 5.
  if (!loct_lookup(texts, name_hash(kPeaks[peak]), &text, &lookup) || !text) return handler_fail(err, lookup ? lookup : 5);
  uint16_t out[LOADING_TEXT_UNITS];
  uint32_t n = 0;
  for (; text[n]; ++n) {
    // Stops early enough to leave three units: the dash, at least one character of the course name
    // and the closing zero. A longer name fails with 132 rather than being cut.
    if (n >= LOADING_TEXT_UNITS - 3) return handler_fail(err, 132);
    out[n] = text[n];
  }
  out[n++] = '-';
  const char* name = g->course_display_names[course];
  // The display name may fill its whole array without a closing zero, so the loop is bounded by
  // the array size as well as by the zero.
  for (uint32_t i = 0; i < GAME_MODULE_DISPLAY_NAME_BYTES && name[i]; ++i) {
    if (n >= LOADING_TEXT_UNITS - 1) return handler_fail(err, 132);
    out[n++] = (uint16_t)(int16_t)(int8_t)name[i];
  }
  out[n] = 0;
  int code = 0;
  if (!loading_label_set_wide(e, style_of(page), out, n, &code)) return handler_fail(err, code);
  return 1;
}

// The creators' common preconditions and allocation.
template <typename Page>
bool page_begin(LoadingUi* ui, UiScreen** out, const ScreenHandlerTable* table, Page** made, int* err) {
  // A slot that already holds a screen is refused, because storing a new page there would lose the
  // old one. The slot itself is written by the creator, after this has succeeded.
  if (!ui || !ui->shell || !ui->manager.layout_data || !ui->shell->ui_data || !ui->shell->loop || !out || *out) {
    return fail(err, 22);
  }
  // Zeroed memory matters: the activation step has to start at 0 and the page pointer at null for
  // load_and_request to load the layout.
  Page* page = (Page*)calloc(1, sizeof(Page));
  if (!page) return fail(err, 12);
  ui_screen_init(&page->base.screen, &ui->manager);
  page->base.ui = ui;
  page->base.screen.handlers = table;
  page->base.screen.destroy = loading_page_screen_free;
  // The screen is registered as its own destroy data, which lets loading_page_screen_free confirm
  // that it is freeing the object it was set up for.
  page->base.screen.destroy_data = &page->base.screen;
  *made = page;
  return true;
}

}  // namespace

bool loading_ui_init(LoadingUi* ui, ShellContext* shell, const LoadingPageFacts* facts, int* err) {
  if (!err) return false;
  *err = 0;
  // A set shell marks an interface already in use, so the caller must pass a zeroed LoadingUi.
  // Unloading clears the whole struct, after which it can be initialised again. The facts are kept
  // by pointer and have to outlive the interface.
  if (!ui || ui->shell || !shell || !shell->services || !shell->services->file_service ||
      !shell->services->draw_context || !shell->services->read_priority || !facts || !facts->style) {
    return fail(err, 22);
  }
  memset(ui, 0, sizeof *ui);
  ui_manager_init(&ui->manager);
  ui->shell = shell;
  ui->facts = facts;
  return true;
}

bool loading_ui_load(LoadingUi* ui, uint32_t kind, int* err) {
  if (!err) return false;
  *err = 0;
  if (!ui || !ui->shell || kind > LOADING_UI_MENU || ui->loaded) return fail(err, 22);
  // Set before the loader is opened, so a failed load also counts as loaded. A second attempt
  // answers 22 until loading_ui_unload has cleared the struct.
  ui->loaded = 1;
  ui->kind = kind;
  ui->manager.text_style = const_cast<UiTextStyle*>(ui->facts->style);
  const ModuleServices* s = services_of(ui);
  if (ui_layout_loader_open(&ui->loader, &ui->manager, s->draw_context, s->file_service,
                            kind == LOADING_UI_RACE ? "data/ui/gl" : "data/ui/fl", s->read_priority)) {
    // Texts and fonts are attached only once the layouts have opened. After a failure the manager
    // keeps none, and location_text reports missing texts as 22.
    ui->manager.texts = s->texts;
    ui->manager.fonts = s->fonts;
    return true;
  }
  // The code comes from the loader first, then from the draw context's sticky error, and is 5 if
  // neither holds one.
  int code = ui->loader.error ? ui->loader.error : (s->draw_context->sticky_error ? s->draw_context->sticky_error : 5);
  ui->error = (uint32_t)code;
  // Only the first such error is kept. It does not change this call's result but is reported when
  // the interface is unloaded.
  if (ui->second_error == 0) ui->second_error = (uint32_t)ui->loader.lui.sticky_error;
  return fail(err, code);
}

bool loading_ui_unload(LoadingUi* ui, int* err) {
  if (!err) return false;
  *err = 0;
  if (!ui || !ui->shell) return fail(err, 22);
  if (ui->second_error == 0) ui->second_error = (uint32_t)ui->loader.lui.sticky_error;
  // Nothing has been released yet at this point, so a busy manager can be left alone and the call
  // repeated later.
  if (ui->manager.busy) return fail(err, 16);
  const ModuleServices* s = services_of(ui);
  int32_t priority = *s->read_priority;
  // The steps run in a fixed order: unload the layout data, destroy the loader, then release the
  // screens and detach the layouts. unload_step records the finished ones, so a call after a
  // failure does not repeat them.
  if (ui->unload_step == 0) {
    if (!ui_layout_loader_unload(&ui->loader, &ui->manager, s->file_service, priority)) {
      // One more try when the first one let go of its pending file.
      if (ui->loader.lui.handle || !ui_layout_loader_unload(&ui->loader, &ui->manager, s->file_service, priority)) {
        return fail(err, ui->loader.error ? ui->loader.error : 5);
      }
    }
    ui->unload_step = 1;
  }
  if (ui->unload_step == 1) {
    // Tried twice within one call; only if both attempts fail is the step left at 1 for a later
    // call.
    if (!ui_layout_loader_destroy(&ui->loader, s->draw_context, s->file_service, priority) &&
        !ui_layout_loader_destroy(&ui->loader, s->draw_context, s->file_service, priority)) {
      int code = ui->loader.error ? ui->loader.error : s->draw_context->sticky_error;
      return fail(err, code ? code : 16);
    }
    ui->unload_step = 2;
  }
  if (ui->unload_step == 2) {
    // A failed release ends the loop only if the same screen is still first; otherwise the list
    // has moved on and the loop can continue. Without that test, a screen that refuses release
    // would be tried forever.
    while (UiScreen* top = ui->manager.stack_first) {
      if (!ui_screen_release(top) && ui->manager.stack_first == top) return fail(err, 16);
    }
    while (UiScreen* side = ui->manager.side_first) {
      if (!ui_screen_release(side) && ui->manager.side_first == side) return fail(err, 16);
    }
    if (!ui_retire_flush(&ui->manager) || !ui_manager_detach_layouts(&ui->manager)) return fail(err, 16);
  }
  // Copied out before the struct is cleared. When an earlier error was held, the result is false
  // although everything has been released; the shell is null by then, so another unload would
  // answer 22.
  int code = (int)ui->second_error;
  memset(ui, 0, sizeof *ui);
  if (code) return fail(err, code);
  return true;
}

int loading_page_screen_free(void* data, UiScreen* screen) {
  // A screen still linked into a manager is refused, since freeing it would leave the manager's
  // list pointing at freed memory. The caller has to unlink it first.
  if (!screen || data != screen || screen->linked) return 0;
  ui_screen_detach(screen);
  // Frees the whole page, not just the screen: page_begin allocated them as one block that starts
  // with the screen.
  free(screen);
  return 1;
}

bool loading_match_page_create(LoadingUi* ui, const int32_t* selectors, ProfileState* profile,
                               SessionState* session, UiScreen** screen, int* err) {
  if (!err) return false;
  *err = 0;
  if (!ui || ui->kind != LOADING_UI_RACE || !selectors || !profile || !session) return fail(err, 22);
  MatchInfoPage* page = nullptr;
  if (!page_begin(ui, screen, &kMatchTable, &page, err)) return false;
  // The selectors, the profile and the session are borrowed, not copied. They are read during
  // activation, config and the first show step, so they must stay valid as long as the page.
  page->selectors = selectors;
  page->profile = profile;
  page->session = session;
  *screen = &page->base.screen;
  return true;
}

bool loading_controller_page_create(LoadingUi* ui, uint32_t kind, UiScreen** screen, int* err) {
  if (!err) return false;
  *err = 0;
  // The lodge-in page belongs to the menu layouts and the other kinds to the race layouts. The
  // upper limit on kind also protects the layout table that loading_controller_activate indexes
  // with it.
  bool fits = kind == LOADING_CONTROLLER_LODGE_IN ? ui && ui->kind == LOADING_UI_MENU
                                                  : kind <= LOADING_CONTROLLER_RACE && ui && ui->kind == LOADING_UI_RACE;
  if (!fits) return fail(err, 22);
  ControllerPage* page = nullptr;
  if (!page_begin(ui, screen, &kControllerTable, &page, err)) return false;
  page->kind = kind;
  *screen = &page->base.screen;
  return true;
}

bool loading_hints_page_create(LoadingUi* ui, uint8_t* hint_counter, const int32_t* selectors, UiScreen** screen,
                               int* err) {
  if (!err) return false;
  *err = 0;
  // The counter is checked here but the hint is taken only on activation, so creating a page that
  // is never activated uses up no hint. Both pointers are borrowed for the life of the page.
  if (!ui || ui->kind != LOADING_UI_MENU || !hint_counter || !selectors ||
      *hint_counter > LOADING_HINT_LAST_COUNTER) {
    return fail(err, 22);
  }
  HintsPage* page = nullptr;
  if (!page_begin(ui, screen, &kHintsTable, &page, err)) return false;
  page->hint_counter = hint_counter;
  page->selectors = selectors;
  *screen = &page->base.screen;
  return true;
}

bool loading_stats_page_create(LoadingUi* ui, const int32_t* selectors, UiScreen** screen, int* err) {
  if (!err) return false;
  *err = 0;
  // The module is required up front because the page would otherwise take its absence for a
  // one-player event and only fail later, in its config handler.
  if (!ui || ui->kind != LOADING_UI_MENU || !selectors || !ui->shell || !ui->shell->services ||
      !ui->shell->services->module) {
    return fail(err, 22);
  }
  StatsPage* page = nullptr;
  if (!page_begin(ui, screen, &kStatsTable, &page, err)) return false;
  page->selectors = selectors;
  *screen = &page->base.screen;
  return true;
}

// Never reports completion: the page goes on following the meter until something outside it ends
// the show. A missing page is accepted and simply shows no percent.
int loading_page_percent_step(UiScreen* screen, int, int* done, uint32_t* err) {
  *done = 0;
  LoadingPageBase* page = base_of(screen);
  if (!page->page) return 1;
  int code = 0;
  if (!loading_page_set_percent(page->page, style_of(page), page->ui->shell->loop->meter.shown, &code)) {
    return handler_fail(err, code);
  }
  return 1;
}

int loading_controller_activate(UiScreen* screen, uint32_t* err) {
  ControllerPage* page = reinterpret_cast<ControllerPage*>(screen);
  // Indexed by the page's kind, so the order has to match the LOADING_CONTROLLER values.
  static const char* const kLayouts[3] = {"117loadinlodge", "118loadoutlodge", "110ctrl_load"};
  if (!load_and_request(&page->base, kLayouts[page->kind], err)) return 0;
  // The two lodge pages are finished once loaded; the race page alone goes on to show the control
  // scheme of local player 0.
  if (page->kind != LOADING_CONTROLLER_RACE) return 1;
  int32_t bit = 0, scheme = 0;
  int code = 0;
  const ModuleServices* s = services_of(page->base.ui);
  if (!game_data_get_local_player_options(s ? s->game_data : nullptr, 0, &bit, &scheme, &code)) {
    return handler_fail(err, code ? code : 5);
  }
  // Scheme 0 shows the default picture and its text, any other value the pro pair. The pair not
  // chosen is left as the layout has it.
  if (scheme == 0) {
    show(&page->base, "CtrlXBOX_default");
    show(&page->base, "default text");
  } else {
    show(&page->base, "CtrlXBOX_pro");
    show(&page->base, "pro text");
  }
  return 1;
}

int loading_hints_activate(UiScreen* screen, uint32_t* err) {
  HintsPage* page = reinterpret_cast<HintsPage*>(screen);
  if (!load_and_request(&page->base, "101QPMPHints", err)) return 0;
  if (page->base.activation_step == 2) {
    // The hint is taken once and stored in the page. If a later label fails and activation is
    // repeated, step 3 skips this block and the same hint is used again.
    uint32_t hint = 0;
    if (loading_hint_take(page->hint_counter, &hint) != 0) return handler_fail(err, 22);
    page->hint = hint;
    page->base.activation_step = 3;
  }
  // Each element is paired with the stem of its text name, to which the hint number is added: hint
  // 7 gives "kT_FEHINTTitle7" and "kT_FEHINTDES7".
  static const char* const kNames[2][2] = {{"hint title", "kT_FEHINTTitle"}, {"hint body", "kT_FEHINTDES"}};
  for (const auto& pair : kNames) {
    UiElement* e = find(&page->base, pair[0]);
    if (!e) continue;
    if (!ui_is_label(e)) return handler_fail(err, 22);
    char name[40];
    int written = snprintf(name, sizeof name, "%s%u", pair[1], page->hint);
    if (written < 0 || written > 39) return handler_fail(err, 132);
    // The label looks the text up on its next draw.
    ((UiLabel*)e)->text_id = name_hash(name);
    e->flags &= ~(uint32_t)UI_ELEMENT_TEXT_KEPT;
  }
  return show_picture(&page->base, "Bitmap0000", page->selectors[0], err);
}

int loading_rider_panel_fill(UiScreen* screen, uint32_t n, uint32_t* err) {
  MatchInfoPage* page = reinterpret_cast<MatchInfoPage*>(screen);
  LoadingPageBase* base = &page->base;
  // The walk gives two different indices for the nth result: the position selects the option
  // record, the slot the player record. They must not be exchanged.
  uint32_t position = 0, slot = 0;
  int rc = loading_result_slot_walk(page->profile, page->session, n, &position, &slot);
  if (rc) return handler_fail(err, rc);
  const PlayerRecord* player = &page->profile->players[slot];
  // Tested while still signed, because the character is cast to unsigned for the loadout query and
  // a negative one would become a huge index.
  if (player->character < 0 || player->character > 9) return handler_fail(err, 22);
  int8_t values[LOADING_LEVEL_VALUES] = {};
  int code = 0;
  const ModuleServices* s = services_of(base->ui);
  if (!game_data_get_loadout(s ? s->game_data : nullptr, loading_rider_mode(player), (uint32_t)player->character,
                             values, &code)) {
    return handler_fail(err, code ? code : 5);
  }
  int forced = 0;
  rc = option_forced(base, position, &forced);
  if (rc) return handler_fail(err, rc);
  // The level still comes from the values read; the bars show 5 each.
  int8_t shown[LOADING_LEVEL_VALUES];
  for (uint32_t i = 0; i < LOADING_LEVEL_VALUES; ++i) shown[i] = forced ? 5 : values[i];
  char name[32];
  snprintf(name, sizeof name, "ranking0%u", n);
  if (UiElement* e = find(base, name)) {
    if (!label_number(base, e, loading_rider_level(values, forced), err)) return 0;
  }
  for (uint32_t i = 0; i < LOADING_LEVEL_VALUES; ++i) {
    // Labels count riders from 1 and bars from 0: for the second rider (n = 1) and value 2, the
    // label is "202" and the bar "12pb". A pair with either element missing is skipped.
    char number[32], bar[32];
    snprintf(number, sizeof number, "%u0%u", n + 1, i);
    snprintf(bar, sizeof bar, "%u%upb", n, i);
    UiElement* label = find(base, number);
    UiElement* meter = find(base, bar);
    if (!label || !meter) continue;
    if (!ui_is_meter(meter)) return handler_fail(err, 22);
    // Five points make one level: a value of 23 is shown as level 4, while its bar stands at 23 of
    // 55. Forced values of 5 show level 1.
    if (!label_localized(base, label, "kT_CMNLvNum", shown[i] / 5, err)) return 0;
    ui_element_set_visible(label, 1);
    UiMeter* m = (UiMeter*)meter;
    m->maximum = 55;
    ui_meter_set_value(m, shown[i]);
  }
  snprintf(name, sizeof name, "%u", n);
  // The rider's picture element is named by n alone, "0" or "1", and takes the selector with the
  // same index.
  return show_picture(base, name, page->selectors[n], err);
}

int loading_match_percent_step(UiScreen* screen, int first, int* done, uint32_t* err) {
  if (!loading_page_percent_step(screen, first, done, err)) return 0;
  MatchInfoPage* page = reinterpret_cast<MatchInfoPage*>(screen);
  // Activation has already filled both panels; the first show step fills them again from the
  // current profile and session. Later steps update only the percent.
  if (!first || !page->base.page || !match_of_two(&page->base)) return 1;
  return loading_rider_panel_fill(screen, 0, err) && loading_rider_panel_fill(screen, 1, err);
}

int loading_match_activate(UiScreen* screen, uint32_t* err) {
  MatchInfoPage* page = reinterpret_cast<MatchInfoPage*>(screen);
  const bool two = match_of_two(&page->base);
  if (!load_and_request(&page->base, two ? "102MPMatch" : "99QPEvent", err)) return 0;
  // A one-player event has no rider panels, so its page is complete once loaded;
  // loading_match_config fills its elements.
  if (!page->base.page || !two) return 1;
  // Each panel has its own step, so if the second one fails, a repeated activation does not fill
  // the first again.
  if (page->base.activation_step == 2) {
    if (!loading_rider_panel_fill(screen, 0, err)) return 0;
    page->base.activation_step = 3;
  }
  if (page->base.activation_step == 3) {
    if (!loading_rider_panel_fill(screen, 1, err)) return 0;
    page->base.activation_step = 4;
  }
  return 1;
}

int loading_match_config(UiScreen* screen, void* element, uint32_t* err) {
  MatchInfoPage* page = reinterpret_cast<MatchInfoPage*>(screen);
  LoadingPageBase* base = &page->base;
  UiElement* e = static_cast<UiElement*>(element);
  const GameModule* g = game_of(base);
  if (!e || !g) return handler_fail(err, 22);
  const uint32_t course = (uint32_t)g->course_id;
  // Checked before anything else because the course indexes the name, peak, difficulty, drop and
  // length tables below.
  if (course >= LOADING_COURSES) return handler_fail(err, 129);
  const bool two = g->session == 2;
  if (is(e, two ? "Location Text" : "Location")) return location_text(base, e, g, course, err);
  // One row per event type: the two-player title, the one-player title and the one-player type
  // marker. Type 4 shares the race titles and has no marker; types 5 and 6 share titles but differ
  // in marker.
  static const char* const kTitles[7][3] = {
      {"Title Multi Race", "Title Quick Race", "et_race"}, {"Title Multi SS", "Title Quick SS", "et_SS"},
      {"Title Multi BA", "Title Quick BA", "et_BA"},       {"Title Multi SP", "Title Quick SP", "et_SP"},
      {"Title Multi Race", "Title Quick Race", nullptr},   {"Title Multi BC", "Title Quick BC", "et_TChal"},
      {"Title Multi BC", "Title Quick BC", "et_PChal"}};
  // Only the low byte counts, taken as signed: 0xFF reads as -1, which is unknown, so no title is
  // shown.
  const int32_t type = (int8_t)g->category;
  const bool known = type >= 0 && type <= 6;
  // A two-player page needs only its location and title from this handler, so every other element
  // is left untouched here.
  if (two) return known && is(e, kTitles[type][0]) ? set_visible(e) : 1;
  if (known && (is(e, kTitles[type][1]) || (kTitles[type][2] && is(e, kTitles[type][2])))) return set_visible(e);
  static const char* const kDifficulty[3] = {"ec_beg", "ec_inter", "ec_expert"};
  const uint32_t difficulty = g->course_difficulty[course];
  if (difficulty <= 2 && is(e, kDifficulty[difficulty])) return set_visible(e);
  if (is(e, "vert drop percent")) {
    return label_localized(base, e, "kT_OVRCMNNumberOfFeet", (int32_t)kLoadingVerticalDrop[course], err);
  }
  if (is(e, "cou leng percent")) {
    return label_localized(base, e, "kT_OVRCMNNumberOfFeet", (int32_t)kLoadingCourseLength[course], err);
  }
  if (is(e, "map box")) return show_image(e, page->selectors[0], err);
  const bool name = is(e, "rider name"), rank = is(e, "player rank num");
  if (!name && !rank) return 1;
  uint32_t position = 0, slot = 0;
  // The one-player page describes the first result only, hence index 0. The name and the forced
  // option are then read by position, but the player record by slot.
  int rc = loading_result_slot_walk(page->profile, page->session, 0, &position, &slot);
  if (rc) return handler_fail(err, rc);
  int code = 0;
  if (name) {
    const char* text = profile_get_player_display_name(page->profile, position);
    if (!text) return handler_fail(err, 120);
    if (!loading_label_set_narrow(e, style_of(base), text, &code)) return handler_fail(err, code);
    return 1;
  }
  int forced = 0;
  rc = option_forced(base, position, &forced);
  if (rc) return handler_fail(err, rc);
  const PlayerRecord* player = &page->session->players[slot];
  int32_t level = 0;
  // This level is worked out from the session, unlike the rider panels, which read the game data's
  // loadout.
  rc = loading_session_level(page->session, loading_rider_mode(player), player->character, forced, &level);
  if (rc) return handler_fail(err, rc);
  return label_localized(base, e, "kT_OVRCMNLevelNum", level, err);
}

int loading_result_slot(UiScreen* screen, uint32_t n, ProfileState** profile, SessionState** session,
                        uint32_t* position, uint32_t* slot) {
  LoadingPageBase* page = base_of(screen);
  const ModuleServices* s = page ? services_of(page->ui) : nullptr;
  GameModule* g = s ? s->module : nullptr;
  if (!g || !profile || !session || !position || !slot) return 22;
  const bool two = g->session == 2;
  // Each section has to be present before the state is read, and the first one missing decides the
  // code. A two-player match needs section 0 where a one-player event needs section 2; section 8
  // is checked last for both.
  const uint32_t sections[3] = {1u, two ? 0u : 2u, 3u};
  for (uint32_t section : sections) {
    int rc = game_data_require_section(s->game_data, section);
    if (rc) return rc;
  }
  if (two) {
    // The record itself is not used; the test only ensures that a two-player match has one,
    // answering 120 if not.
    EventRecord* record = nullptr;
    int rc = g->event_mode ? event_mode_record_get(g->event_mode, &record) : 120;
    if (rc) return rc;
    if (!record) return 120;
  }
  int rc = game_data_require_section(s->game_data, 8);
  if (rc) return rc;
  // The profile and session pointers may be written although the walk below still fails, so
  // callers may rely on the outputs only after a result of 0.
  rc = game_data_get_state(s->game_data, profile, session);
  if (rc) return rc;
  if (!*profile || !*session) return 120;
  return loading_result_slot_walk(*profile, *session, n, position, slot);
}

const RunStats* loading_result_stats(GameModule* module, const ProfileState* profile, uint32_t position,
                                     uint32_t* record) {
  // Starts at 2, outside the accepted range, and only kinds 0 and 1 have run statistics. A player
  // of kind 1 gets stats[1] and a record of 1; for any other, the answer is null and *record is
  // left alone.
  int32_t kind = 2;
  RunResultSession* scores = module_score_owner(module);
  if (!scores || position >= 2 || !profile_get_player_kind(profile, position, &kind) || kind < 0 || kind > 1) {
    return nullptr;
  }
  *record = (uint32_t)kind;
  return &scores->stats[kind];
}

namespace {

// The facts of one placed rider the statistics show: its position, the player record of its
// slot, its run's record in the session's results and the game data's loadout level.
struct PlacedRider {
  ProfileState* profile;
  SessionState* session;
  // Indexes the standings and the display names, while the slot below indexes the player records.
  // The pointers are borrowed from the game data and the score owner.
  uint32_t position;
  uint32_t slot;
  const RunStats* stats;
  uint32_t record;  // the local player whose run it is
};

int placed_rider(LoadingPageBase* page, uint32_t n, PlacedRider* out) {
  *out = PlacedRider{};
  int rc = loading_result_slot(&page->screen, n, &out->profile, &out->session, &out->position, &out->slot);
  if (rc) return rc;
  // Run statistics exist for positions 0 and 1 only, so a later position is refused even though
  // the walk found it.
  if (out->position >= 2) return 129;
  out->stats = loading_result_stats(game_of(page) ? const_cast<GameModule*>(game_of(page)) : nullptr, out->profile,
                                    out->position, &out->record);
  return out->stats ? 0 : 129;
}

// The level of the rider from the game data's loadout of its mode and character.
int placed_level(const LoadingPageBase* page, const PlacedRider& r, int32_t* level) {
  const PlayerRecord* player = &r.profile->players[r.slot];
  if (player->character < 0 || player->character > 9) return 22;
  int8_t values[LOADING_LEVEL_VALUES] = {};
  int code = 0;
  const ModuleServices* s = services_of(page->ui);
  if (!game_data_get_loadout(s ? s->game_data : nullptr, loading_rider_mode(player), (uint32_t)player->character,
                             values, &code)) {
    return code ? code : 5;
  }
  *level = loading_rider_level(values, 0);
  return 0;
}

int32_t knockdowns_of(const LoadingPageBase* page, const PlacedRider& r) {
  // Used only after placed_rider has succeeded, which proves that the score owner exists and that
  // the record is 0 or 1. That is why neither is tested here or in uber_grinds_of.
  return module_score_owner(const_cast<GameModule*>(game_of(page)))->knockdowns[r.record];
}
int32_t uber_grinds_of(const LoadingPageBase* page, const PlacedRider& r) {
  return module_score_owner(const_cast<GameModule*>(game_of(page)))->uber_grinds[r.record];
}

// The time or score of the rider's position: the time (ticks) as minutes and seconds for
// the timed event types 0 and 5, else the score.
int stats_time(LoadingPageBase* page, UiElement* e, const PlacedRider& r, uint32_t* err) {
  if (!ui_is_label(e)) return handler_fail(err, 22);
  const GameModule* g = game_of(page);
  const uint32_t word = g->event_mode->standings.value[r.position];
  const int32_t type = (int8_t)g->category;
  if (type != 0 && type != 5) {
    // Makes the "Score" element visible, or "Time" below for timed events, so that the number's
    // heading matches its kind.
    show(page, "Score");
    return label_number(page, e, (int32_t)word, err);
  }
  show(page, "Time");
  // Sixty ticks make a second, and the result is brought to a whole number before formatting: 3600
  // ticks become 60 seconds.
  const float seconds = (float)x87_f32_to_int(x87_expr_mul((float)word, 1.0f / 60.0f));
  GameOptions* options = nullptr;
  int code = 0;
  const ModuleServices* s = services_of(page->ui);
  if (!game_data_get_options(s->game_data, &options, &code) || !options) return handler_fail(err, code ? code : 5);
  const FrontScreenOps* ops = front_screen_ops();
  char text[64];
  int rc = ops->fe_format_time(ops->context, g->event_mode, options, seconds, text, sizeof text);
  if (rc) return handler_fail(err, rc);
  code = 0;
  if (!loading_label_set_narrow(e, style_of(page), text, &code)) return handler_fail(err, code);
  return 1;
}

// One rider's column of the two-player statistics page (k = n + 1 in its element names).
int stats_column(StatsPage* page, uint32_t n, uint32_t* err) {
  LoadingPageBase* base = &page->base;
  PlacedRider r;
  // Everything the column shows comes from this one lookup; if it fails, no element of the column
  // has been touched.
  int rc = placed_rider(base, n, &r);
  if (rc) return handler_fail(err, rc);
  const uint32_t k = n + 1;
  char name[48];
  snprintf(name, sizeof name, "%u Player rank numb", k);
  if (UiElement* e = find(base, name)) {
    // Ranks are stored from 0 and shown from 1, so the winner's 0 appears as 1.
    if (!label_number(base, e, base->ui->shell->services->module->event_mode->standings.rank[r.position] + 1, err))
      return 0;
  }
  snprintf(name, sizeof name, "%u rank", k);
  if (UiElement* e = find(base, name)) {
    int32_t level = 0;
    rc = placed_level(base, r, &level);
    if (rc) return handler_fail(err, rc);
    if (!label_localized(base, e, "kT_OVRCMNLevelNum", level, err)) return 0;
  }
  snprintf(name, sizeof name, "%u time", k);
  if (UiElement* e = find(base, name)) {
    if (!stats_time(base, e, r, err)) return 0;
  }
  // The order must match kCounters below, since one index serves both. The first rider's wipeouts,
  // for instance, go to the element "1wipeouts".
  const int32_t counters[6] = {knockdowns_of(base, r), r.stats->wipeouts,    r.stats->tricks_landed,
                               r.stats->handplants,    r.stats->uber_tricks, uber_grinds_of(base, r)};
  static const char* const kCounters[6] = {"knockdowns", "wipeouts", "tricks", "handplants", "ubertricks",
                                           "ubergrinds"};
  for (uint32_t i = 0; i < 6; ++i) {
    snprintf(name, sizeof name, "%u%s", k, kCounters[i]);
    if (UiElement* e = find(base, name)) {
      if (!label_number(base, e, counters[i], err)) return 0;
    }
  }
  // The picture element counts from 0 while the labels count from 1: the first rider has "1 time"
  // but the picture "0".
  snprintf(name, sizeof name, "%u", n);
  return show_picture(base, name, page->selectors[n], err);
}

}  // namespace

int loading_stats_activate(UiScreen* screen, uint32_t* err) {
  StatsPage* page = reinterpret_cast<StatsPage*>(screen);
  const bool two = match_of_two(&page->base);
  if (!load_and_request(&page->base, two ? "103MPStat" : "100QPStat", err)) return 0;
  if (!page->base.page || !two) return 1;
  // Tested before any column is filled, because the rank and the time are read straight from the
  // event mode's standings without a further check.
  if (!game_of(&page->base)->event_mode) return handler_fail(err, 120);
  if (page->base.activation_step == 2) {
    if (!stats_column(page, 0, err)) return 0;
    page->base.activation_step = 3;
  }
  if (page->base.activation_step == 3) {
    if (!stats_column(page, 1, err)) return 0;
    page->base.activation_step = 4;
  }
  return 1;
}

int loading_stats_config(UiScreen* screen, void* element, uint32_t* err) {
  StatsPage* page = reinterpret_cast<StatsPage*>(screen);
  LoadingPageBase* base = &page->base;
  UiElement* e = static_cast<UiElement*>(element);
  if (!e) return handler_fail(err, 22);
  // The position in this list drives the switch below, and entries 2 to 7 also index its array of
  // values. Adding or moving a name means changing both.
  static const char* const kNames[] = {"results_rider",      "results_ranking",    "results_knockdown",
                                       "results_wipeouts",   "results_ubertricks", "results_ubergrinds",
                                       "results_handplants", "results_best combo", "results_grabtime"};
  uint32_t which = 0;
  while (which < 9 && !is(e, kNames[which])) ++which;
  // Elements with other names succeed untouched, before any game data is needed.
  if (which == 9) return 1;
  if (!game_of(base)) return handler_fail(err, 22);
  // In a two-player match the statistics are filled by stats_column during activation, so there is
  // nothing to do here.
  if (match_of_two(base)) return 1;
  PlacedRider r;
  int rc = placed_rider(base, 0, &r);
  if (rc) return handler_fail(err, rc);
  int code = 0;
  switch (which) {
    case 0: {
      const char* text = profile_get_player_display_name(r.profile, r.position);
      if (!text) return handler_fail(err, 120);
      // Checked before the text is handed to the label, so that an overlong name gives 132.
      if (strlen(text) > LOADING_NARROW_MAX) return handler_fail(err, 132);
      if (!loading_label_set_narrow(e, style_of(base), text, &code)) return handler_fail(err, code);
      return 1;
    }
    case 1: {
      int32_t level = 0;
      rc = placed_level(base, r, &level);
      if (rc) return handler_fail(err, rc);
      return label_localized(base, e, "kT_OVRCMNLevelNum", level, err);
    }
    case 8: {
      // Whole seconds as minutes and seconds.
      const int64_t s = x87_f32_to_int(r.stats->hold_time_total);
      char text[80];
      // Both parts are padded to two digits: 125 seconds become "02:05". Minutes are not turned
      // into hours, so an hour shows as "60:00".
      const int written = snprintf(text, sizeof text, "%02.0f:%02.0f", (double)(s / 60), (double)(s % 60));
      if (written < 0 || written > 79) return handler_fail(err, 132);
      if (!loading_label_set_narrow(e, style_of(base), text, &code)) return handler_fail(err, code);
      return 1;
    }
    default: {
      // Follows the order of kNames from entry 2 on, which differs from the order in stats_column:
      // "results_handplants" is entry 6 and so takes values[4].
      const int32_t values[6] = {knockdowns_of(base, r), r.stats->wipeouts,   r.stats->uber_tricks,
                                 uber_grinds_of(base, r), r.stats->handplants, r.stats->best_combo_count};
      return label_number(base, e, values[which - 2], err);
    }
  }
}
