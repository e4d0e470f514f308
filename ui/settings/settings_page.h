// The PC video settings page: a UI screen over the "19game_opt" layout where the player
// picks the display, window mode, resolutions, VSync, image quality, terrain detail, the
// physics rate and the frame limit.
//
// The page never writes preferences itself: every value change stores an edited record in
// the engine host's video settings controller, Apply starts the change, and the controller's
// 15-second confirmation brings a bad mode back by itself. Keyboard and mouse events come
// from the host input mailbox, pads through the default input update. Engine thread only.
#pragma once

#include <stdint.h>

#include "enginehost/input/host_input_mailbox.h"
#include "enginehost/present/display_list.h"
#include "enginehost/session/video_settings.h"
#include "host/video/video_prefs.h"
#include "ui/core/ui_manager.h"

struct RenderModule;
struct UiElement;
struct UiImage;
struct UiLabel;
struct VideoSettingsPage;

enum : uint32_t {
  SETTINGS_PAGE_IDENTITY = 0x80000000u,
  SETTINGS_LABELS = 21,
  SETTINGS_TEXT_BYTES = 128,
  SETTINGS_ROWS_MAX = 9,
  SETTINGS_PAGES = 5,
};

// Label slots.
enum : uint32_t {
  SETTINGS_LABEL_TITLE = 0,
  SETTINGS_LABEL_NAME0 = 1,    // 1..9
  SETTINGS_LABEL_VALUE0 = 10,  // 10..16
  SETTINGS_LABEL_DESCRIPTION = 17,
  SETTINGS_LABEL_SUBTITLE = 18,
  SETTINGS_LABEL_SELECT_HINT = 19,
  SETTINGS_LABEL_BACK_HINT = 20,
};

// What the page needs of its owner: the controller it edits, the mailbox it reads, the
// renderer whose calibration turns window pixels into UI units (null: the mailbox's
// letterboxing alone) and the owner's slot that remembers the open page.
struct SettingsPageRoute {
  VideoSettings* controller;
  HostInputMailbox* mailbox;
  const RenderModule* render;
  VideoSettingsPage** link;
};

struct VideoSettingsPage {
  UiScreen base;
  UiScreen* owner;
  SettingsPageRoute route;
  UiPage* page;
  UiElement* group;
  UiLabel* labels[SETTINGS_LABELS];
  float list_left, list_right;
  float value_x;
  float title_x;
  float description_width;
  float hint_x;
  float name_right;
  float text_scale;
  float row_height;
  uint32_t glyph_count;
  UiImage* glyphs[2];
  DisplayList displays;
  uint64_t display_generation;
  uint64_t fitted_generation;
  uint64_t refresh_second;
  uint64_t apply_serial;
  uint32_t selected;
  uint32_t closing;
  uint32_t pointer_input;
  uint32_t notice_dismissed;
  uint64_t notice_key;
  uint32_t page_index;
  uint32_t remembered_height;
  uint32_t load_phase;
  uint32_t labels_made;
  uint32_t load_error;
  uint32_t previous_state;
  uint32_t error;
  uint32_t wide;
  uint32_t row_count;  // rows of the current text build
  uint32_t refresh_known;  // refresh_second holds a second
  // The texts of the last build, and the last text set on each label.
  char wanted[SETTINGS_LABELS][SETTINGS_TEXT_BYTES];
  char cache[SETTINGS_LABELS][SETTINGS_TEXT_BYTES];
  float description_cache_width;
};

// The main menu's caption of the entry that opens the page.
const uint16_t* settings_menu_caption(void);

// Creates the page as the owner's child. 1, or 0 with *err: 16 without a controller or
// with a page already open, 12 out of memory, 5 when the child cannot be opened.
int settings_page_create(UiScreen* owner, const SettingsPageRoute* route, VideoSettingsPage** out, uint32_t* err);
// 0 when the page may be released now; 16 while a change is pending (a cancel is asked);
// 22 for a screen that is not the page.
int settings_page_close_check(UiScreen* screen);
bool settings_page_is_kind(const UiScreen* screen);
// The screen's destroy callback: frees the page only while the controller is idle.
int settings_page_destroy(void* data, UiScreen* screen);
const ScreenHandlerTable* settings_page_handlers(void);

// The text build: snapshot, display refresh and copy, fit, placement values, texts, and
// the labels (when made). 0 or a status.
int settings_page_draw(VideoSettingsPage* page);
// One set of actions; 0, or the sound hook's failure. Refusals become the page error.
int settings_page_action(VideoSettingsPage* page, int up, int down, int left, int right, int accept, int back);
// -3 back hint, -2 select hint, a row index, else -1.
int settings_page_hit_test(const VideoSettingsPage* page, float x, float y);
// The mailbox reader key of the page in a controller state.
uint64_t settings_page_reader_key(const VideoSettingsPage* page, uint32_t state);
// Acts on one mailbox event as the input update does. 0 or a status.
int settings_page_event(VideoSettingsPage* page, const HostInputEvent* event);
// The rows of a page index (2 in state 3) and their texts.
uint32_t settings_page_row_count(uint32_t page_index);
const char* settings_page_row_name(uint32_t page_index, uint32_t row);
const char* settings_page_row_help(uint32_t page_index, uint32_t row);
// The row of Apply on a page index.
uint32_t settings_page_apply_row(uint32_t page_index);
