// The peak map view: the record every peak map host fills in, and the front end's share of
// its operations: the peak list, the goal kinds and the event lists with their colours and
// locks, the focus of the view's menu, the event view with its details, the panel switches,
// the view changes and the player's choices on the items. Engine thread only; 1 done, 0
// failed with the code in *err. The first failure ends an operation; what it changed so far
// stays changed.
#pragma once

#include <stdint.h>

#include "frontend/core/fe_peak.h"
#include "frontend/map/peakmap_gfx.h"

struct CareerBlock;
struct EventMode;
struct GameDataService;
struct LocTextSet;
struct MapGraphics;
struct UiElement;
struct UiImage;
struct UiPage;

enum : uint32_t {
  PEAKMAP_GROUPS = 3,  // race, freestyle, freeride
  PEAKMAP_POSITIONS = 8,
  PEAKMAP_VIEW_LIST = 0,
  PEAKMAP_VIEW_GOALS = 1,
  PEAKMAP_VIEW_EVENTS = 2,
};

struct PeakMapAvailability {
  uint8_t peak_open[PEAK_COUNT];
  uint8_t goal_open[PEAK_GOAL_KINDS];  // race, freestyle, freeride, earnings
  uint8_t event_open[PEAK_COUNT][PEAKMAP_GROUPS][PEAKMAP_POSITIONS];
  uint8_t event_completed[PEAK_COUNT][PEAKMAP_GROUPS][PEAKMAP_POSITIONS];
  uint8_t spare;
};
static_assert(sizeof(PeakMapAvailability) == 152, "the availability flags are 152 bytes");

struct PeakMapView {
  UiPage* map_page;       // "Map"
  UiPage* template_page;  // "femap_template"
  const PeakEventTable* table;
  GameDataService* data;
  EventMode* mode;  // its map fields hold the view state
  const LocTextSet* texts;
  MapGfxView* gfx_view;
  MapGraphics* gfx;
  UiImage* picture;  // "MapPic"
  PeakMapAvailability flags;
  uint32_t info_toggle;
  uint32_t art_flag;  // hides the list art in the front end
  int32_t confirm_mode;
  uint32_t confirm_style;
  int32_t choice_made;
};

using PeakMapEventFlags = uint8_t[PEAK_COUNT][PEAKMAP_GROUPS][PEAKMAP_POSITIONS];

// The row of a peak, group and position (null out of range or past the group's rows).
const PeakEventRow* peakmap_row(const PeakEventTable* table, uint32_t peak, uint32_t group, uint32_t position);
// The positions of a group: 4 race, 5 freestyle, 8 freeride.
uint32_t peakmap_group_size(uint32_t group);

int peakmap_highlight_group(UiPage* page, const PeakEventTable* table, uint32_t peak, const char* location,
                            uint32_t* err);
int peakmap_colour_peaks(UiPage* page, const uint8_t peak_open[PEAK_COUNT], const uint8_t goal_open[PEAK_GOAL_KINDS],
                         uint32_t map_mode, uint32_t* err);
int peakmap_maptab_set(UiPage* page, uint32_t* info_toggle, uint32_t value, uint32_t* err);
int peakmap_view_reset(UiPage* page, int32_t* view_field, uint32_t* info_toggle, uint32_t view, uint32_t* err);
int peakmap_view_focus(UiPage* page, uint32_t view, uint32_t peak, uint32_t group, uint32_t map_mode,
                       int32_t confirm_mode, uint32_t confirm_style, uint32_t* err);
int peakmap_event_lists_build(UiPage* page, const PeakEventTable* table, const CareerBlock* kind_block,
                              CareerBlock* base_block, uint32_t map_mode, PeakMapAvailability* flags,
                              uint32_t* err);
int peakmap_peak_goals_show(UiPage* page, UiPage* template_page, const PeakEventTable* table, GameDataService* data,
                            uint32_t peak, uint32_t view, uint32_t map_mode, uint32_t* err);
int peakmap_game_info_show(UiPage* page, UiPage* template_page, const PeakEventTable* table,
                           const CareerBlock* kind_block, CareerBlock* base_block, uint32_t* err);
int peakmap_peak_list_build_fe(UiPage* page, UiPage* template_page, const PeakEventTable* table,
                               GameDataService* data, const uint8_t peak_open[PEAK_COUNT], uint32_t view,
                               uint32_t map_mode, uint32_t art_flag, uint32_t* err);
int peakmap_event_info_show(UiPage* page, UiPage* template_page, const LocTextSet* texts, uint32_t group,
                            const EventDetail* detail, uint32_t* err);
// picture_flag 2 shows the help, the peak plate and the location highlight. Map modes 2..4
// need the completed flags; mode 2 shows a box per real event and a check per completed one.
int peakmap_event_view_show(PeakMapView* view, uint32_t peak, uint32_t group, uint32_t picture_flag,
                            uint32_t map_mode, uint32_t art_flag, const PeakMapEventFlags* completed, uint32_t* err);
// Without completed flags, the view's map mode and art flag.
int peakmap_event_view_show_fe(PeakMapView* view, uint32_t peak, uint32_t group, uint32_t picture_flag,
                               uint32_t* err);
// The event mode's map mode.
int peakmap_event_view_show_mode(PeakMapView* view, uint32_t peak, uint32_t group, uint32_t picture_flag,
                                 uint32_t art_flag, const PeakMapEventFlags* completed, uint32_t* err);
// in_game 0 for the front end (map modes 0 and 1), 1 for the run's refresh (modes up to 4),
// which also shows the map tab and its hints unless the view hides them.
int peakmap_panel_update(PeakMapView* view, int in_game, uint32_t* err);
int peakmap_panel_build(PeakMapView* view, uint32_t* err);
int peakmap_panel_refresh(PeakMapView* view, uint32_t* err);
int peakmap_confirm_hide(PeakMapView* view, uint32_t* err);
// Map modes 2..4; confirm style 1 offers a single OK.
int peakmap_confirm_show(PeakMapView* view, uint32_t* err);
int peakmap_view_enter_fe(PeakMapView* view, uint32_t map_view, uint32_t* err);
int peakmap_view_rebuild_fe(PeakMapView* view, uint32_t map_view, uint32_t* err);
// The in-game twins, for map modes 2..4 (others 22), with the goal checks of the run.
int peakmap_view_enter(PeakMapView* view, uint32_t map_view, uint32_t* err);
int peakmap_view_rebuild(PeakMapView* view, uint32_t map_view, uint32_t* err);

// The in-game builders. They read the lead player's profile and rider with the run's
// gameplay context (19 without one); the kind block is that of the lead player's kind.
int peakmap_peak_goals_build(UiPage* page, UiPage* template_page, const PeakEventTable* table, GameDataService* data,
                             const LocTextSet* texts, uint32_t peak, uint32_t view, uint32_t* err);
int peakmap_goal_events_show(UiPage* page, UiPage* template_page, const PeakEventTable* table,
                             CareerBlock* base_block, const LocTextSet* texts, uint32_t peak, int freestyle,
                             uint32_t* err);
int peakmap_freeride_goals_show(UiPage* page, UiPage* template_page, const PeakEventTable* table,
                                const CareerBlock* kind_block, CareerBlock* base_block, const LocTextSet* texts,
                                uint32_t peak, uint32_t* err);
int peakmap_earnings_goal_show(UiPage* page, UiPage* template_page, const PeakEventTable* table,
                               GameDataService* data, const CareerBlock* base_block, const LocTextSet* texts,
                               uint32_t peak, uint32_t* err);
int peakmap_peak_list_build(UiPage* page, UiPage* template_page, const PeakEventTable* table, GameDataService* data,
                            const LocTextSet* texts, const uint8_t peak_open[PEAK_COUNT], uint32_t view,
                            int32_t confirm_mode, uint32_t* err);
int peakmap_view_switch(PeakMapView* view, uint32_t map_view, int with_picture, uint32_t* err);
void peakmap_choice_done(PeakMapView* view);
int peakmap_play_ui_sound(PeakMapView* view, uint32_t sound, uint32_t* err);
// The menu item index of an item element: its position among its menu's rows.
int32_t peakmap_item_index(const UiElement* item);
int peakmap_item_event(PeakMapView* view, UiElement* item, uint32_t event, int* handled, uint32_t* err);
