// The course being played, the course-load part of the gameplay loader and the players
// load: plain records, zero-filled by their owner and driven by course_load.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/loop/gameplay_blocks.h"
#include "game/world/course_script_bind.h"
#include "game/world/course_setting.h"
#include "game/world/fog_pass.h"
#include "game/world/types/world_types.h"
#include "gfx/texture/effect_textures.h"

struct FileService;
struct GameplayContext;
struct PlayersLoad;

enum : uint32_t {
  COURSE_IDS = 22,            // course ids with a world name: 0..21
  COURSE_NAME_SIZE = 16,      // one world name of the course name table
  COURSE_WORLD_PATH = 64,
  COURSE_ARCHIVE_PATH = 72,
  COURSE_EVENT_SLOTS = 50,
  COURSE_BUILT = 19,          // the build state of a built course
  COURSE_MOUNT_PRIORITY = 100,
  COURSE_LOAD_DONE = 26,
};

// The loading meter while the course loads: its time scale and the share it eases toward.
constexpr float COURSE_METER_TIME_SCALE = 13.2f;
constexpr float COURSE_METER_TARGET = 43.5f;
constexpr float PLAYERS_METER_TARGET = 55.0f;  // once the riders are set up

// The course's first section load, paced off until its sections are resident.
struct CourseInitialLoad {
  uint32_t state;   // 0 idle, 1..5
  int32_t course;   // the course id the load asked for
  uint32_t begun;
};

struct Course {
  GameplayContext* context;  // set by course_world_open; null while no course is open
  FileService* file_service;
  void* own_archive_cell;    // the archive cell when the context has none
  void** archive_cell;       // where the mounted archive is kept
  void* sound;
  void* script_host;
  void* const* world_source;
  uint64_t world_source_count;
  int32_t event_slots[COURSE_EVENT_SLOTS];
  char world_path[COURSE_WORLD_PATH];
  char archive_path[COURSE_ARCHIVE_PATH];
  uint32_t course_id;
  uint32_t step_tenth;  // the loop's step rate x 0.1, truncated
  int32_t error;        // first error, latched
  int32_t error2;       // first secondary error of the close
  uint32_t state;       // build state 0..19
  uint32_t closing;
  uint32_t host_counted;
  uint32_t sound_borrowed;
  PlayersLoad* players;
  uint32_t placement_count;  // riders' placement indices lie below it
  CourseInitialLoad initial;
  // What the build creates beside the context's slots, for the close to undo.
  struct EmitterListenerSet* emitter_set;  // the emitter-listener set of state 11
  uint32_t emitter_registered;  // handed to the course world at state 12
  uint32_t paths_bound;         // state 4
  uint32_t world_sound_borrowed;  // state 5
  GameplayFog fog;              // state 16
  GameplayCourseSetting setting;  // state 18
};

// The players load, embedded in the gameplay loader; zeroed by players_load_close.
struct PlayersLoad {
  Course* course;
  GameplayContext* context;
  void* links;
  void* module_link_a;
  void* roster;
  RiderStepContext step_context;
  void* draw_context;
  FileService* file_service;
  int32_t* module_link_b;
  EffectTextureLoadStatus texture_load;  // the effect texture load record
  int32_t error, error2;
  uint32_t state;  // 1..10, 51, 90..97
  uint32_t cancelled;
  uint32_t renderer_claimed;
  uint32_t reset_done;
  uint32_t replay_session_done;
  uint32_t event_held;
  uint32_t setup_result;
  uint8_t replay_requested;
  void* replay_data;
  uint64_t replay_size;
  uint32_t replay_kind;
  uint32_t replay_words[2];
  uint32_t replay_taken;
  uint32_t reset_step;  // the reset's step 1..7 under way
};

// The context's world handle table: 64 entries chained into a free list.
enum : uint32_t { COURSE_HANDLES = 64, COURSE_HANDLE_TAG = 128 };
struct CourseHandleEntry {
  void* object;
  uint32_t next;  // the next free entry, COURSE_HANDLES at the end
  uint32_t tag;
};
struct CourseHandleTable {
  CourseHandleEntry entries[COURSE_HANDLES];
  uint32_t free_head;
  uint32_t capacity;
  uint32_t used;
};

// The course-load part of the gameplay loader.
struct CourseLoader {
  GameplayLoaderLink link;  // context, job, worker and retiring, as the module start reads them
  uint32_t load_state;      // 1..26
  int32_t error, error2;
  uint32_t world_opened;
  uint32_t lights_loaded;
  void* world_holder;   // the holder storage installed at state 14
  void* region_record;
  void* sound;
  void* script_host;
  const void* identity_a;
  const void* identity_b;
  CourseScriptBind script_bind;     // state 5
  struct DebugFont* debug_font;     // state 8
  CourseHandleTable* handle_table;  // state 20
  struct PlayerWorld* player_world;  // state 6, attached at build state 13
  uint32_t player_world_state;       // 0 none, 1 open, 2 attached
  void** archive_cell;              // state 23: the context's archive cell
  Course course;
  PlayersLoad players;
};

// The game module's course record: the course that is open, once one is.
struct CourseModuleRecord {
  Course* course;
  uint32_t initialised;
};
