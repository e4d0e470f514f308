// The loading pages as screens: the LoadingUi (a private UI manager over one of the two
// loading layout files) and the page kinds that show on it: the match information page,
// the controller pages, the hints page and the statistics page. A loading page never
// leaves its show phase: the show step rewrites the "%" label from the loop's load meter
// on every pass and never reports done; the page module releases the pages when it retires.
// Engine thread, except that the init, load, creators and first open run in the page
// module's load entry. Bool results clear *err first; a null err gives false.
#pragma once

#include <stdint.h>

#include "ui/core/ui_manager.h"
#include "ui/core/ui_resources.h"

struct GameModule;
struct PictureSet;
struct RunStats;
struct ProfileState;
struct SessionState;
struct ShellContext;
struct UiTextStyle;

enum : uint32_t {
  LOADING_UI_RACE = 0,  // "data/ui/gl", before races
  LOADING_UI_MENU = 1,  // "data/ui/fl", toward the menus
  LOADING_CONTROLLER_LODGE_IN = 0,
  LOADING_CONTROLLER_LODGE_OUT = 1,
  LOADING_CONTROLLER_RACE = 2,
};

// What the pages read besides the ShellContext: the labels' text style and the three
// player option records (bit 1 of the first word: levels always show as 1).
struct LoadingPageFacts {
  const UiTextStyle* style;
  uint32_t player_options[3][3];
};

struct LoadingUi {
  UiManager manager;
  UiLayoutLoader loader;
  ShellContext* shell;
  const LoadingPageFacts* facts;
  uint32_t loaded;
  uint32_t unload_step;
  uint32_t kind;
  uint32_t error;
  uint32_t second_error;
};

struct LoadingPageBase {
  UiScreen screen;
  LoadingUi* ui;
  UiPage* page;
  uint32_t activation_step;
};

struct MatchInfoPage {
  LoadingPageBase base;
  const int32_t* selectors;
  ProfileState* profile;
  SessionState* session;
};

struct ControllerPage {
  LoadingPageBase base;
  uint32_t kind;
};

struct HintsPage {
  LoadingPageBase base;
  uint8_t* hint_counter;
  const int32_t* selectors;
  uint32_t hint;
};

struct StatsPage {
  LoadingPageBase base;
  const int32_t* selectors;
};

// 22 unless unbound and the shell has its file service, draw context, read priority and
// the facts their text style.
bool loading_ui_init(LoadingUi* ui, ShellContext* shell, const LoadingPageFacts* facts, int* err);
bool loading_ui_load(LoadingUi* ui, uint32_t kind, int* err);
// Resumable: 16 means call again.
bool loading_ui_unload(LoadingUi* ui, int* err);

bool loading_match_page_create(LoadingUi* ui, const int32_t* selectors, ProfileState* profile,
                               SessionState* session, UiScreen** screen, int* err);
bool loading_controller_page_create(LoadingUi* ui, uint32_t kind, UiScreen** screen, int* err);
bool loading_hints_page_create(LoadingUi* ui, uint8_t* hint_counter, const int32_t* selectors, UiScreen** screen,
                               int* err);
bool loading_stats_page_create(LoadingUi* ui, const int32_t* selectors, UiScreen** screen, int* err);

// Every page's destroy callback: frees the screen when data is its own token and it is
// not linked (1); otherwise 0.
int loading_page_screen_free(void* data, UiScreen* screen);
// Slot 2 of every page.
int loading_page_percent_step(UiScreen* screen, int first, int* done, uint32_t* err);
int loading_controller_activate(UiScreen* screen, uint32_t* err);
int loading_hints_activate(UiScreen* screen, uint32_t* err);
int loading_match_activate(UiScreen* screen, uint32_t* err);
// The match page's slot 2: the percent, and on the first pass of a match of two both rider
// panels.
int loading_match_percent_step(UiScreen* screen, int first, int* done, uint32_t* err);
// Rider panel n (0 or 1) of the two-player match page: the n-th placed rider's level, its
// seven loadout bars and numbers and its portrait.
int loading_rider_panel_fill(UiScreen* screen, uint32_t n, uint32_t* err);
// Slot 19 of the match page: the course, event and rider facts by element.
int loading_match_config(UiScreen* screen, void* element, uint32_t* err);
int loading_stats_activate(UiScreen* screen, uint32_t* err);
// Slot 19 of the statistics page: outside a match of two, the first placed rider's name,
// level, counters and grab time by element.
int loading_stats_config(UiScreen* screen, void* element, uint32_t* err);
// The n-th placed rider (n = 0 first) once game data sections 1, 2 (0 in a match of two,
// which also needs its event record) and 3, then 8, are there: 0 with the profile, session,
// position and slot, else a section's code or 120, a stored slot above 5 22, none 120.
int loading_result_slot(UiScreen* screen, uint32_t n, ProfileState** profile, SessionState** session,
                        uint32_t* position, uint32_t* slot);
// The session's record of the run of the rider at a result position below 2: the local
// player's run statistics (its index in *record); null for a position or player without one.
const RunStats* loading_result_stats(GameModule* module, const ProfileState* profile, uint32_t position,
                                     uint32_t* record);
