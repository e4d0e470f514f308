// The debug launcher's menu logic: the track list built from the course world database
// against the module's course table, the track kinds and searches the menu steps through,
// the menu cursor and calibration picture cycles, and the dot trail animated behind the
// menu. All arithmetic of the dots goes through the strict single-precision operations, so
// that every build moves them by the same bits.
#pragma once

#include <stdint.h>

enum : uint32_t {
  LAUNCHER_COURSES = 22,
  LAUNCHER_NAME_BYTES = 16,
  LAUNCHER_RECORD_NAME_BYTES = 24,
  LAUNCHER_ROWS = 13,
  LAUNCHER_DOTS = 64,
  LAUNCHER_EVENT_TYPES = 7,
};

struct LauncherTrack {
  char name[LAUNCHER_NAME_BYTES];
  int32_t course;  // the course index 0..21
  int32_t word;    // the course word
  uint8_t selectable;
};
static_assert(sizeof(LauncherTrack) == 28, "a track entry is 28 bytes");

struct LauncherTrackList {
  LauncherTrack entries[LAUNCHER_COURSES];
  uint32_t count;
  uint32_t present;
};

// The module's course table as the list reads it.
struct LauncherCourse {
  char name[LAUNCHER_NAME_BYTES];
  int32_t word;
};

// The list from the world database's bytes: 0, or 22 for a course name without its zero
// or a record name without a zero within 24 bytes (the list then stays empty). A file
// shorter than 2 bytes, one whose first two bytes are not 0x00 0x36, or one that does not
// parse leaves the list empty with 0 (a parse failure of a well-headed file is 22).
int launcher_tracks_build(LauncherTrackList* list, const uint8_t* data, uint64_t size,
                          const LauncherCourse courses[LAUNCHER_COURSES]);

// Whether an entry fits an event type (0..6); nothing fits outside the list or above 6.
bool launcher_track_fits(const LauncherTrackList* list, int32_t entry, uint32_t type);
// The next selectable entry from "from" in direction +1 or -1: 0 with *out; -1 for an
// absent list; 22 when none in a full turn or for bad arguments.
int launcher_track_next_selectable(const LauncherTrackList* list, int32_t from, int32_t direction, int32_t* out);
// The next entry fitting the type: 0 with *out; -1 when none; 33 for an empty list.
int launcher_track_next_of_type(const LauncherTrackList* list, int32_t from, uint32_t type, int32_t direction,
                                int32_t* out);

// The menu cursor over the 13 rows: direction 0 up, 1 down; other directions keep it.
uint32_t launcher_cursor_move(uint32_t cursor, int32_t direction);
// The calibration index through -1, 0 .. n - 1 (right +1, left -1); an index at or past n
// becomes -1. 132 for n above 2^31 - 2, else 0.
int launcher_calibration_step(int32_t* index, uint32_t pictures, bool right);
// The rider count maximum of an event type: 1 for 0..2, 0 for 3..5, 1 for 6.
int32_t launcher_rider_maximum(uint32_t type);

// The menu rows' steps on left (right false) and right. The event mode cycles 0..2, mode 0
// only with a track list (without one a step onto 0 goes on to the next mode); the
// character index cycles 0..9; the rider count cycles 0..maximum from min(count, maximum);
// the playlist index cycles 0..count-1 (33 for no playlists, 132 above 2^31 - 1).
uint32_t launcher_mode_step(uint32_t mode, bool right, bool list_present);
uint32_t launcher_character_step(uint32_t index, bool right);
int32_t launcher_count_step(int32_t count, int32_t maximum, bool right);
int launcher_playlist_step(uint32_t* index, uint32_t count, bool right);

// The track row's text into 256 bytes: "%s (%s-%s)" with the course's long, second and
// short names when the track came from the list, else "%s (%s)" with the short name twice.
// 0, or 132 when the text does not fit (the text is then empty).
int launcher_track_text(char* text, uint32_t size, bool from_list, const char* long_name,
                        const char* second_name, const char* name);

// The event selection the launcher changes: over the game data by default (context: the
// GameDataService); each entry answers 1, or 0 with *err.
struct LauncherEventOps {
  void* context;
  int (*select_type)(void* context, int32_t type, int32_t* available, int* err);
  int (*select_slot)(void* context, int32_t slot, int32_t* match, int* err);
  int (*set_count)(void* context, int32_t count, int32_t* within, int* err);
  int (*apply)(void* context, int* err);
  // The event slot and rider count in force.
  int (*current)(void* context, int32_t* slot, int32_t* count, int* err);
  int (*select_mode)(void* context, int32_t mode, int* err);
};
LauncherEventOps launcher_event_ops_game_data(void* game_data);

// What the fix moves: the track cursor over the list and the module's track with its
// from-list byte.
struct LauncherSelection {
  const LauncherTrackList* tracks;
  int32_t track_cursor;
  int32_t* module_track;
  uint8_t* from_list;
};

// Keeps the event consistent after a change, in up to 8 passes: an available event type
// from the given one (stepped first when asked; +1, or +6 for a negative direction, modulo
// 7), a track of that type (a pass without one goes on to the next type), the setup
// applied, an available event slot from the current one (+1 modulo 14) and the rider count
// clamped to the type's maximum. 0 with *type_out the type taken, 33 when a search finds
// nothing, else the failing entry's error (5 without one). An absent track list keeps the
// track as it is.
int launcher_setup_fix(const LauncherEventOps* ops, LauncherSelection* selection, int32_t direction, uint32_t type,
                       bool step_first, uint32_t* type_out);

// The player's settings the rows 3, 5, 6, 7 and 11 change: over the game data and the sound
// system in the launcher. Each entry answers 0 or an error code.
struct LauncherSettingOps {
  void* context;
  int (*first_time_set)(void* context, int32_t value);
  int (*character_set)(void* context, uint32_t index);  // player 0's rider
  int (*character_get)(void* context, int32_t* index);
  int (*control_map_store)(void* context, int32_t value);
  int (*board_get)(void* context, int32_t* board);
  int (*board_set)(void* context, int32_t board);
  int (*playlist_count)(void* context, uint32_t* count);
  int (*playlist_select)(void* context, uint32_t index);
};

// The menu the input moves: the cursor (row 0..12), the event mode and type in force with
// the type remembered for each mode, the calibration index (-1 off) over its pictures, the
// track selection, and the player's settings with the table that keeps them (none: the
// settings rows do nothing).
struct LauncherMenu {
  uint32_t cursor;
  uint32_t mode;
  uint32_t type;
  uint32_t remembered[3];
  int32_t calibration;
  uint32_t pictures;
  LauncherSelection selection;
  uint32_t character;    // 0..9
  int32_t control_map;   // 0 or 1
  int32_t board;         // 0: the rider's own board
  uint32_t playlist;
  const LauncherSettingOps* settings;
};

enum : int32_t { LAUNCHER_UP = 0, LAUNCHER_DOWN = 1, LAUNCHER_LEFT = 2, LAUNCHER_RIGHT = 3 };

// One update's input: confirm (the start action) and the direction value truncated to
// 0 up, 1 down, 2 left, 3 right (others nothing). Confirm on row 12 sets *start; on any
// other row it is 129. With the calibration index at -1, up and down move the cursor over
// the 13 rows; otherwise the cursor row's handler runs, and after a left or right the board
// and the character are read back from where they are kept. 0, or the error (33 when a
// search finds nothing).
int launcher_menu_input(LauncherMenu* menu, const LauncherEventOps* ops, bool confirm, float direction, bool* start);

struct LauncherDots {
  float phase[2];
  float path[2];
  float ring[LAUNCHER_DOTS][2];
  uint32_t index;
};
void launcher_dots_step(LauncherDots* dots);

// The trail behind the menu, oldest first so that newer dots cover older ones: the 63
// older points as 6 x 6 squares brightening with their age order, then the newest as a
// 12 x 12 square. emit gets two corners and the colour (r, g, b, a); null emits through the
// 2D rectangle of the draw context, whose texture the caller has set.
struct DrawCommandList;
struct DrawContext;
typedef void (*LauncherRectEmit)(void* user, const float corner0[2], const float corner1[2], const float colour[4]);
void launcher_dots_emit(const LauncherDots* dots, LauncherRectEmit emit, void* user);
void launcher_dots_draw_rects(const LauncherDots* dots, DrawContext* draw, DrawCommandList* list);
