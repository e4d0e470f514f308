// The lodge's trophy rooms: the mountain with a marker for every race and freestyle goal,
// the peak pass that changes as peaks open, each peak's four trophies and each trophy's
// goal entries with the medal won and the player's figures. The rules the three rooms share
// and the small picture set a room loads from the reward archive sit beside them. Engine
// thread only; functions with an err out return 1, or 0 with the code in *err.
#pragma once

#include <stdint.h>

#include "gfx/draw/texture_slots.h"
#include "ui/core/ui_manager.h"

struct DrawContext;
struct FileService;
struct FrontEndProcess;
struct GameDataService;
struct PeakEventTable;
struct ProfileState;
struct RewardRow;
struct SceneAssetTable;
struct UiElement;
struct UiPage;
struct UiTextStyle;

// ---- medals, trophies and goal entries -------------------------------------------------------

enum : int32_t {
  ROOM_MEDAL_NONE = -1,
  ROOM_MEDAL_PLATINUM = 0,
  ROOM_MEDAL_BRONZE = 3,
};

enum : uint32_t {
  ROOM_GOAL_RACE = 0,
  ROOM_GOAL_FREESTYLE = 1,
  ROOM_GOAL_FREERIDE = 2,
  ROOM_GOAL_EARNINGS = 3,
  ROOM_ENTRIES = 5,
  ROOM_NAME_LIMIT = 127,  // characters of a built entry name
  ROOM_PICTURES = 5,
  ROOM_PICTURE_PRIORITY = 10,
};

// The short name of a peak 0..2 (null beyond).
const char* room_peak_short_name(uint32_t peak);
// The number of leading non-empty pairs of the goal list of (peak, goal kind), 0..5.
uint32_t room_entry_count(const PeakEventTable* table, uint32_t peak, uint32_t goal_kind);

// Table 0's record goal kind * 3 + peak and whether the player slot's rider has earned it.
int trophy_lookup(GameDataService* data, const PeakEventTable* table, uint32_t player, uint32_t peak,
                  uint32_t goal_kind, const RewardRow** record, int32_t* earned, uint32_t* err);
// The medal of goal entry 0..4; *count starts the entry counting at its value (pass 0) and
// receives the count.
int trophy_entry_rank(GameDataService* data, const PeakEventTable* table, uint32_t player, uint32_t peak,
                      uint32_t goal_kind, uint32_t entry, uint32_t* count, int32_t* rank, uint32_t* err);
// The figures of goal entry 0..4: a best time or score, the earnings, or done of total.
int trophy_entry_counts(GameDataService* data, const PeakEventTable* table, uint32_t player, uint32_t peak,
                        uint32_t goal_kind, uint32_t entry, int32_t* count, int32_t* total, uint32_t* err);
// The display name of goal entry 0..4 into a text label.
int trophy_entry_name(UiManager* manager, UiElement* label, const PeakEventTable* table, uint32_t peak,
                      uint32_t goal_kind, uint32_t entry, uint32_t* err);

// ---- a room's pictures ---------------------------------------------------------------------

struct RoomPicture {
  int32_t asset;     // -1 none
  int32_t selector;  // -1 none
  int32_t requested;
  int32_t done;
};

struct RoomTextureSet {
  SceneAssetTable* assets;  // null: idle
  DrawContext* draw;        // owns the textures
  RoomPicture pictures[ROOM_PICTURES];
  uint32_t group;  // the rider, 0..9
  uint32_t pending;
  int32_t error;  // the first failure, latched
  TextureCreateReport scratch;
};

void room_textures_init(RoomTextureSet* set);
// Picture 0 the trophy of (peak, goal kind), pictures 1..4 the medals present of the goal
// kind (platinum .. bronze).
int room_textures_load_trophy(RoomTextureSet* set, SceneAssetTable* assets, FileService* files, DrawContext* draw,
                              ProfileState* profile, uint32_t rider, uint32_t peak, uint32_t goal_kind,
                              const int32_t* read_priority, uint32_t* err);
int room_textures_load_single(RoomTextureSet* set, SceneAssetTable* assets, FileService* files, DrawContext* draw,
                              uint32_t group, const char* path, const int32_t* read_priority, uint32_t* err);
// Loaded pictures into textures; *ready 1 when one became a texture in this call.
int room_textures_poll(RoomTextureSet* set, int32_t* ready, uint32_t* err);
// Frees everything and resets the set; a texture still in use stops it (16) with the set
// unchanged. 1 only without a latched error.
int room_textures_release(RoomTextureSet* set, uint32_t* err);

// ---- the mountain room ("125mountainroom", ScreenId 43) --------------------------------------

enum : uint32_t {
  MOUNTAIN_MARKER_GROUPS = 6,
  MOUNTAIN_MARKERS = 5,
  MOUNTAIN_ELEMENTS = 4 + MOUNTAIN_MARKER_GROUPS * MOUNTAIN_MARKERS,  // 34
};

struct MountainRoomScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  RoomTextureSet pass;
  uint32_t rider;
  uint32_t pass_level;  // 0..2
  int32_t rider_level;
  UiElement* pass_group;  // "Group peak pass"
  UiElement* front;       // "Front"
  UiElement* pass_image;  // "peak pass"
  UiElement* help;        // "helptext"
  UiElement* markers[MOUNTAIN_MARKER_GROUPS][MOUNTAIN_MARKERS];
  uint32_t used[MOUNTAIN_MARKER_GROUPS];
  int32_t activation;  // 0..4
  int32_t enter_phase;  // 0..2
  int32_t option_phase;
  UiScreen* next;
  uint32_t error;
};

// The rider, the pass level (0 both upper peaks locked, 1 peak 2 open, 2 peak 3 open), the
// pass record of table 2 and the rider level of a player slot.
int peak_pass_lookup(GameDataService* data, uint32_t player, uint32_t* rider, uint32_t* pass_level,
                     const RewardRow** record, int32_t* rider_level, uint32_t* err);
int mountainroom_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t* err);
UiScreen* mountainroom_as_screen(UiScreen* const* slot);
int mountainroom_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* mountainroom_handlers(void);
// Enter phase 0: every goal entry's marker from fresh counts.
int mountainroom_place_markers(MountainRoomScreen* room, uint32_t* err);

// ---- the peak room ("126peakroom", ScreenId 44) ----------------------------------------------

enum : uint32_t { PEAKROOM_ENTRY_PARTS = 6 };

struct PeakRoomScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  UiElement* trophies[4];
  // Per entry: medal image, medal background, name label, text block, check, no-check.
  UiElement* entries[ROOM_ENTRIES][PEAKROOM_ENTRY_PARTS];
  UiElement* help;
  uint32_t peak;
  int32_t activation;
  int32_t option_phase;
  UiScreen* next;
  uint32_t error;
};

int peakroom_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t peak, uint32_t* err);
UiScreen* peakroom_as_screen(UiScreen* const* slot);
int peakroom_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* peakroom_handlers(void);
// The entry list of a goal kind, rebuilt on every focus.
int peakroom_show_entries(PeakRoomScreen* room, uint32_t goal_kind, uint32_t* err);

// ---- the trophy room ("127trophyroom", ScreenId 45) ------------------------------------------

enum : uint32_t { TROPHYROOM_TEXT_LIMIT = 511 };

struct TrophyRoomScreen {
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  RoomTextureSet pictures;
  UiElement* bitmap;
  UiElement* stats;
  uint32_t peak;
  uint32_t goal_kind;
  int32_t focus;  // -1 before the first focus
  int32_t activation;
  int32_t option_phase;
  UiScreen* next;
  uint32_t error;
};

int trophyroom_create(UiScreen** slot, FrontEndProcess* process, uint32_t player, uint32_t peak, uint32_t goal_kind,
                      uint32_t* err);
UiScreen* trophyroom_as_screen(UiScreen* const* slot);
int trophyroom_destroy_callback(void* anchor, UiScreen* screen);
const ScreenHandlerTable* trophyroom_handlers(void);
// The picture of the focused item: 0 the trophy when earned, 1..5 the entry's medal.
int trophy_bitmap_show(UiElement* bitmap, const RoomTextureSet* pictures, GameDataService* data,
                       const PeakEventTable* table, uint32_t player, uint32_t peak, uint32_t goal_kind, int32_t focus,
                       uint32_t* err);
// The player's figures of the focused entry into the stats label.
int trophy_stats_show(UiElement* stats, UiManager* manager, UiTextStyle* style, GameDataService* data,
                      const PeakEventTable* table, uint32_t player, uint32_t peak, uint32_t goal_kind, int32_t focus,
                      uint32_t* err);
