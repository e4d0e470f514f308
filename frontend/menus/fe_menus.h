// The main menu with its "Settings" entry for display and performance, the bonus material
// screen with its three trailer movies, the movie screen that plays one movie over the
// screen that opened it, and the credits that scroll the team's names endlessly. Engine
// thread only; handlers and factories return 1, or 0 with the code in *err.
#pragma once

#include <stdint.h>

#include "frontend/core/fe_screen_base.h"

struct ChannelGroup;
struct DrawCommandList;
struct DrawContext;
struct FileService;
struct FrontEndProcess;
struct HostInputMailbox;
struct MatrixStack;
struct MoviePlayer;
struct MusicPlayer;
struct TickThread;
struct UiLabel;
struct UiList;
struct UiMenu;
struct VideoSettingsPage;

// ---- main menu ------------------------------------------------------------------------------

enum : uint32_t {
  MAIN_MENU_HINT_TEMPLATE = 77905315u,  // the hint label the settings hint copies
  MAIN_MENU_VALUE_CONQUER = 11,
  MAIN_MENU_VALUE_QUICK = 9,
  MAIN_MENU_VALUE_MULTI = 22,
  MAIN_MENU_VALUE_BONUS = 5,
  MAIN_MENU_VALUE_ONLINE = 49,
  MAIN_MENU_MISC_UNLOCK = 7,  // UIMisc presses that free quick play and multiplayer
};

struct MainMenu {
  UiScreen base;
  FrontEndProcess* process;
  UiPage* page;  // "07main_men"
  UiLabel* settings_item;
  UiLabel* settings_hint;
  VideoSettingsPage* settings_page;  // the open child page; its destroy clears this
  uint8_t mode_chosen;
  int8_t misc_count;
  uint8_t connected_pads;
  int32_t mailbox_in_use;
  uint32_t error;  // the first activation error
  int32_t activation;  // 0..4
};

// Into the process's main-menu slot: 22 for a slot that is not that one, an unlinked
// screen in it, or a process without manager, services or missing-controller index; 12.
int main_menu_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
int main_menu_destroy(void* hooks, UiScreen* screen);
// 1 freed (or nothing to free); 16 while the settings page is open; the mailbox clear's error.
int main_menu_free(UiScreen** slot, uint32_t* err);
const ScreenHandlerTable* main_menu_handlers(void);
MainMenu* main_menu_of(UiScreen* screen);
// The connected pads of the front-end input context: 1, or 0 with 22 without one.
int main_menu_count_pads(MainMenu* menu, uint32_t* err);
int main_menu_add_settings_item(MainMenu* menu, uint32_t* err);
int main_menu_layout_settings_item(MainMenu* menu, uint32_t* err);
// The window's keyboard and pointer mailbox the menu reads, null when the input has none.
HostInputMailbox* main_menu_mailbox(FrontEndProcess* process);
// The hint shown while the settings entry is highlighted, and the entry's caption.
extern const char kMainMenuSettingsHint[];
extern const char kMainMenuSettingsCaption[];

// ---- bonus material and the movie screen ----------------------------------------------------

struct BonusScreen {
  UiScreen base;
  FrontEndProcess* process;
  UiPage* page;  // "146Bonusmat"
  int32_t activation;  // 0 load, 1 start, 2 done
};

int bonus_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
int bonus_destroy(void* hooks, UiScreen* screen);
const ScreenHandlerTable* bonus_handlers(void);
// The movie of a bonus item value 0..2, else null.
const char* bonus_movie_path(uint32_t value);

enum : uint32_t { MOVIE_PATH_BYTES = 256 };

struct MovieScreen {
  UiScreen base;
  FrontEndProcess* process;
  MoviePlayer* player;
  char path[MOVIE_PATH_BYTES];
  int32_t activation;  // 0 create player, 1 pause music, 2 open movie, 3 playing
  int32_t leave;       // 0 playing, 1 hiding asked after the music resumed, 2 hidden
  uint32_t error;      // the first close error
  int32_t skippable;
  int32_t updated;
  int32_t drawn;
  int32_t skip_requested;
  int32_t music_held;  // the menu music paused by this screen and not yet resumed
};

// Into the process's movie slot as parent's child (the caller opens it): 22 for a wrong
// slot, a missing parent or path, a parent of another manager, an unlinked screen in the
// slot; 38 for a path of 256 bytes or more; 12.
int movie_screen_create(UiScreen** slot, FrontEndProcess* process, UiScreen* parent, const char* path,
                        uint32_t* err);
int movie_screen_destroy(void* hooks, UiScreen* screen);
// 1 freed; 0 not yet (16 while linked or closing, 11 busy) or failed.
int movie_screen_free_step(UiScreen** slot, uint32_t* err);
const ScreenHandlerTable* movie_screen_handlers(void);

// What the movie screen plays through; the default holds the movie and music players' own
// functions. Each returns 0 or the error; close gives 1 once done with *code its result.
struct MovieScreenOps {
  int (*create)(MoviePlayer** slot, TickThread* ticks, FileService* files, DrawContext* draw);
  int (*open)(MoviePlayer* player, TickThread* ticks, ChannelGroup* sound, FileService* files, DrawContext* draw,
              const char* path, uint32_t flags);
  int (*update)(MoviePlayer* player, int32_t* finished);
  int (*draw)(MoviePlayer* player, DrawCommandList* list, MatrixStack* matrices);
  int (*close_step)(MoviePlayer** slot, int32_t* code);
  int (*music_paused)(MusicPlayer* music, int paused);
};
const MovieScreenOps* movie_screen_ops_default(void);
const MovieScreenOps* movie_screen_ops_install(const MovieScreenOps* ops);  // null restores

// ---- credits --------------------------------------------------------------------------------

enum : int32_t { CREDITS_START = -100, CREDITS_SPEED_LIMIT = 8 };

struct CreditsScreen {
  UiScreen base;
  UiScreen** slot;
  FrontEndProcess* process;
  UiPage* page;  // "26credits"
  UiElement* marker;  // "Bitmap0001"
  UiList* list;       // "TextScroll"
  uint8_t* cursor;    // the remembered byte of ScreenId 36
  int32_t position;
  int32_t speed;
  uint32_t error;
  int32_t activation;
  int32_t leave;
};

int credits_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
int credits_destroy(void* hooks, UiScreen* screen);
const ScreenHandlerTable* credits_handlers(void);
// The credits' text keys in their order (name hashes): the count, and key i.
uint32_t credits_key_count(void);
uint32_t credits_key(uint32_t index);
// One draw pass of the lines over the list (the default draw not included): 1, or 0 with
// the code latched (33 for a line height below 1).
int credits_draw_lines(CreditsScreen* credits, DrawContext* draw, DrawCommandList* list);

// ---- the shell's table ------------------------------------------------------------------------

int fe_menus_kind(uint32_t kind);
int fe_menus_screen_create(uint32_t kind, UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* fe_menus_screen_cast(uint32_t kind, UiScreen* const* slot);
