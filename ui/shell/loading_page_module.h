// The loading page modules: the second half of every hand-over between the menus and a
// race. While a lead-in module animates, the page module's load entry builds a whole
// loading page on the SourceWorker (its own UI manager over the loading layouts, the page
// chosen for the event, one or two pictures); the loop then switches to it. Its start
// creates the process that follows (the front end, or the gameplay module) and plays the
// loading sound; the page stays, its percent following the loop's load meter, until that
// process has loaded, then fades out and the module releases what it made, in order.
//
// What the load entry needs of engine-thread state (the page choice, the portrait names,
// the lodge-exit byte) is computed by callbacks run on the renderer's owner thread. Every
// slot runs on the engine thread and answers 1 off it.
#pragma once

#include <stdint.h>

#include "game/loop/engine_process.h"
#include "gfx/renderer/screen_fades.h"
#include "ui/core/ui_label.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/loading_page_screens.h"
#include "ui/shell/loading_pictures.h"

struct ProfileState;
struct SessionState;

enum : uint32_t {
  // Menu-bound pages.
  LOADING_PAGE_LODGE_IN = 0,
  LOADING_PAGE_HINTS = 1,
  LOADING_PAGE_STATS = 2,
  // Race-bound pages.
  LOADING_PAGE_MATCH = 0,
  LOADING_PAGE_CONTROLLER = 1,
  LOADING_PAGE_LODGE_OUT = 2,

  LOADING_PICTURE_NAME_BYTES = 64,
  LOADING_PORTRAIT_WORDS = 10,
  LOADING_PORTRAIT_WORD_BYTES = 16,
  LOADING_PAGE_STEPS_DONE = 4,
};

// The portrait archive's member stems, one per character 0..9, read from the ten-line file
// "ui/portraits.txt" beside the program. Without it no portrait is loaded.
struct LoadingPortraitWords {
  uint32_t present;
  char words[LOADING_PORTRAIT_WORDS][LOADING_PORTRAIT_WORD_BYTES];
};
// Ten lines of 1..15 lower-case letters, digits or '_' (a final line end is optional, a
// "\r" before each line end is dropped): 0, else 22 with nothing present.
int loading_portrait_words_parse(const uint8_t* data, uint64_t size, LoadingPortraitWords* out);
// The file beside the program: 0 present, 2 (no file) or the parse's or reader's code, each
// but 2 with one line on stderr; words stays absent on any failure.
int loading_portrait_words_read(LoadingPortraitWords* out);

struct LoadingPageModule {
  EngineProcess header;
  LaunchContext launch;
  LoadingUi ui;
  LoadingPageFacts facts;
  UiTextStyle style;
  LoadingSound sound;
  PictureSet pictures;
  char picture_names[PICTURE_SET_MAX][LOADING_PICTURE_NAME_BYTES];
  const char* picture_name_links[PICTURE_SET_MAX];
  uint32_t picture_count;
  LoadingPortraitWords portraits;
  ModuleFade fade;
  UiInputContext input;
  UiScreen* page;
  ProfileState* profile;
  SessionState* session;
  uint32_t direction;  // LOADING_MENU or LOADING_RACE
  uint32_t start_step;
  uint32_t retire_step;
  uint32_t page_opened;
  uint32_t textures_committed;
  uint32_t started;
  uint32_t drawn;
  uint32_t page_mode;
  uint32_t error;
  uint32_t retire_error;
};

// What the race-bound start creates above the shell: the gameplay module from the launch,
// queued as the loop's next process (0, or its error). The default creates it over the
// gameplay module's stand-in neighbours.
struct LoadingPageOps {
  void* context;
  int (*gameplay_create)(void* context, const LaunchContext* launch);
};
const LoadingPageOps* loading_page_ops_default(void);
// Null restores the default; returns the table replaced.
const LoadingPageOps* loading_page_ops_install(const LoadingPageOps* ops);

// True, or false with *err: 22 for missing links or a filled slot, 129 (menu-bound) for a
// next-screen request or event set-up the loading pages do not show, 12 without memory.
bool loading_page_create_menu(EngineProcess** slot, const LaunchContext* launch, int* err);
bool loading_page_create_race(EngineProcess** slot, const LaunchContext* launch, int* err);

const EngineProcessOps* loading_page_menu_ops(void);
const EngineProcessOps* loading_page_race_ops(void);

// The load entries (SourceWorker).
void loading_page_load_menu(SourceJob* job);
void loading_page_load_race(SourceJob* job);

// The owner-thread choices: each writes the page mode, the picture names and count or the
// module's latched error.
void loading_page_choose_menu(void* module);
void loading_page_choose_race(void* module);
void loading_page_portraits_menu(void* module);
void loading_page_portraits_race(void* module);
void loading_page_course_picture(void* module);
void loading_page_clear_lodge_exit(void* module);

int32_t loading_page_start(EngineProcess* process);
uint64_t loading_page_update(EngineProcess* process);
uint64_t loading_page_quiesce(EngineProcess* process);
uint64_t loading_page_draw(EngineProcess* process);
uint64_t loading_page_stop(EngineProcess* process);
uint64_t loading_page_destroy(EngineProcess* process);
