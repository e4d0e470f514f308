// The course world's plain records that libraries below the world embed or read: the
// parsed world database and the stream pacer. Records that need the graphics' slot tables
// or octree (the course world itself) live with the world.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

enum : uint32_t {
  XDB_HEADER_SIZE = 80,
  XDB_ROW_SIZE = 88,
  XDB_NODE_SIZE = 96,
  XDB_SECTION_SIZE = 68,
  XDB_POOLS = 28,
  XDB_ROWS_MAX = 255,
  XDB_ROW_HEAD = 28,    // name, 8 kept bytes, section index
  XDB_NODE_VOLUME = 64, // box, then further node data
};

struct XdbSection {
  uint16_t record_count;    // property records of the section, and its lease capacity
  uint16_t stream_section;  // the section to stream for this record
  uint32_t offset;          // of its first chunk in the section file
};

struct XdbNode {
  uint8_t volume[XDB_NODE_VOLUME];  // min x, y, z at 0, 4, 8; max at 16, 20, 24
  const XdbNode* child;
  const XdbNode* sibling;
  const XdbSection* section;
};

struct XdbRow {
  uint8_t head[XDB_ROW_HEAD];  // 16-byte name, 8 bytes, section index (i32)
  int16_t pool_sizes[XDB_POOLS];
  const XdbNode* root;
};

// Owns its three arrays; all null while empty.
struct XdbTable {
  XdbRow* rows;
  XdbNode* nodes;
  XdbSection* sections;
  uint64_t row_count;
  uint64_t node_count;
  uint64_t section_count;
  uint32_t header_word;
  int16_t shared_sizes[XDB_POOLS];
};

enum : uint32_t {
  WORLD_STREAM_RATE_MIN = 32768,      // bytes per second; lower rates are raised to it
  WORLD_STREAM_RATE_OPEN = 102400,
};

// Paces the section file's chunks over game ticks: a chunk every ticks_per_chunk ticks
// while throttled. Holds one pacer borrow of the running game module.
struct WorldStreamPacer {
  struct GameModule* module;    // whose borrow the pacer holds
  const uint32_t* ticks;        // the module's tick counter
  uint32_t throttle;
  uint32_t rate;                // bytes per second
  float ticks_per_chunk;
  float budget;        // ticks still to wait before the next chunk
  uint32_t last_tick;  // the tick counter at the last budget update
};

// A data block holder as a course world counts it: usable once loaded.
struct WorldBlockHolder {
  uint32_t loaded;
  uint32_t references;  // full at UINT32_MAX
};

// ---- course data sets ---------------------------------------------------------------------------

enum : uint32_t {
  COURSE_DATA_SETS = 50,
  COURSE_SET_SHARED = 43,
  COURSE_SET_VARIANT_FIRST = 44,
  COURSE_SET_VARIANT_LAST = 48,
  COURSE_SET_DEBUG = 49,
  COURSE_CODE_ROWS = 28,     // course rows with an own data set
  COURSE_SECTION_ROWS = 23,  // course rows with a section selection
  COURSE_ROW_NONE = 22,      // the row word at creation: the set of row 22 only
  COURSE_GROUP_NAME = 24,
};

// One group record of the streamed world: a name field, then the group's own words.
struct CourseSoundGroup {
  char name[COURSE_GROUP_NAME];
  uint32_t kind;
  uint64_t object_count;
  void* objects;  // object_count CourseStreamObject records
};

struct CourseGroupList {
  const CourseSoundGroup* records;
  uint64_t count;
};

// One object of a group's object array: its kind index into the world's object kind table
// (top bit set: none), the group that holds it and its light layers, which the ground light
// sample reads.
struct CourseStreamObject {
  uint32_t kind_index;
  uint32_t group;
  const void* light;
};

// Data set id -> streamer group index (negative: the set has no data), then the current
// course row.
struct CourseSetGroups {
  int32_t group[COURSE_DATA_SETS];
  int32_t row;
};

// ---- the streamed course world ------------------------------------------------------------------

// The streamed course world the world holder embeds. Its loader belongs to the game audio
// and is reached through the holder's streamer table; these are the fields the course
// side reads.
struct CourseSoundWorld {
  struct CourseWorld* world;  // the streamed world's own course world, once it is built
  const XdbTable* table;      // its parsed database, once loaded
  CourseGroupList groups;
  const uint32_t* object_kinds;  // the object kind table, null until loaded
  uint64_t object_kind_count;
  uint32_t initialised;
  uint32_t closing;
  uint32_t bound;        // bound to a world octree
  uint32_t views_ready;  // the streaming views are set up (after the load)
  void* streamer;        // the loader's own state
  // The stream binding made before the world loads: the world takes the reader and the
  // section buffer over once it is built; whatever is still here at the close is released
  // by it (course_sound_world_stream_release).
  struct RenderSettings* render_settings;  // null: not bound
  struct FileService* file_service;
  struct StreamReader* stream_reader;
  uint8_t* section_buffer;  // COURSE_SECTION_BUFFER bytes, not cleared
  WorldStreamPacer pacing;
  uint32_t block_counts[3];
  uint32_t block_sizes[3];
  int32_t priority;
  int32_t closed;
};

enum : uint32_t {
  COURSE_STREAM_RING = 352372,
  COURSE_SECTION_BUFFER = 81920,
};

// ---- course streaming by course row -------------------------------------------------------------

enum : uint8_t {
  COURSE_SET_ABSENT = 0,
  COURSE_SET_RESIDENT = 1,
  COURSE_SET_ACTIVE = 2,
  COURSE_SET_LOAD_WANTED = 3,
  COURSE_SET_ACTIVATE_WANTED = 4,
  COURSE_SET_RELEASE_WANTED = 5,
  COURSE_SET_LOADING = 6,
  COURSE_SET_RELEASING = 7,
  COURSE_SET_LOADING_ACTIVE = 8,
  COURSE_SET_STATE_MAX = 8,
  COURSE_QUEUE_END = 255,
};

// One state byte per data set, the queue of sets with pending work, the walk over it, the
// pending load of a row and the course-switch handshake.
struct CourseStreaming {
  struct GameplayContext* context;
  CourseSetGroups* groups;
  uint8_t state[COURSE_DATA_SETS];
  uint8_t next[COURSE_DATA_SETS];
  uint8_t queued[COURSE_DATA_SETS];
  uint8_t head, tail;
  uint8_t queue_length;
  uint8_t cursor, previous;
  uint8_t work_pending, started, wanted, forced;
  uint8_t walking;
  uint8_t release_pending;
  uint8_t activation_stage;  // 0 none, 1 check, 2 activate
  uint8_t activate_after_load;
  uint8_t step_stage;  // 0 walk, 1 course switch, 2 rate
  uint8_t activating;
  uint8_t activating_set;
  uint8_t load_stage;  // 0 idle, 1..5
  uint8_t load_cursor;
  uint8_t load_side;
  uint8_t load_row;
  uint8_t commit_prepared;
  uint8_t cancel_block;
  uint8_t commit_argument;
  int32_t load_mode;
  int32_t switch_state;  // 0 idle, 1 wanted, 2 begun (background), 3 wanted, 4 begun (activate)
  int32_t switch_mode;
  uint8_t refresh_wanted;
  uint8_t variant_selected;
  uint8_t group_kind;
  uint8_t side;
  uint8_t stream_settled;
  uint8_t variant_release;
  uint8_t saved_link;
  uint32_t variant_activations, variant_drops;
  int32_t rate_index;
  int32_t current_variant;  // 44..48, -1 none
  StepResult result;
  // The records the streaming drives: the world holder with its streamed world, and the
  // course sky.
  struct WorldHolder* holder;
  struct CourseSky* sky;
};

// The world object of the active variant's sky row, borrowed from the holder.
struct CourseSky {
  struct WorldHolder* holder;  // while an object is borrowed
  struct WorldObject* object;
  int32_t row;  // -1 none
  int32_t error;
};

// ---- the gameplay context's course slots --------------------------------------------------------

enum : int32_t { GAMEPLAY_COURSE_ROW_NONE = 23 };

// The course transport a course script starts: its state 1..9 and what it holds.
struct CourseTransport {
  uint32_t kind;
  uint32_t state;  // 0 none under way
  int32_t error;   // latched
  uint32_t word;   // handed to the race session's transport step
  StepResult result;
  uint32_t event_held;
  int32_t area;  // the course area word; 14..16 are the transport areas
};

// The course streaming record: the section sets by course row with their set-to-group
// table, and the course transport.
struct CourseStreamingRecord {
  CourseStreaming sections;
  CourseSetGroups groups;
  uint8_t section_busy;
  uint8_t initial_load;  // the course load's first section load is running
  CourseTransport transport;
};

// What the module-start check reads of the course load driver: the context it loads, its
// job on the source worker and the worker, and its retiring mark.
struct GameplayLoaderLink {
  struct GameplayContext* context;
  const struct SourceJob* job;
  struct SourceWorker* worker;
  uint32_t retiring;
};

enum : uint32_t { GAMEPLAY_VIEWS = 2, GAMEPLAY_VIEW_EXTRAS = 8, GAMEPLAY_LENS_MODES = 3 };

// The course environment: its enabled word and, per selection slot, the push record the
// riders' environment push reads (a record of kind 12 with a heading and a speed; null for
// none). Made by the course's load.
enum : uint32_t { COURSE_ENVIRONMENT_SLOTS = 8 };
struct CourseEnvironment {
  uint32_t enabled;
  const void* pushes[COURSE_ENVIRONMENT_SLOTS];
};

// The slots of the gameplay context that the course lifecycle owns.
struct GameplayCourseSlots {
  int32_t course_row;  // of the game flow's section requests; 23 none
  uint32_t leaving;    // set by the game flow when the context is being left
  uint32_t detached;
  GameplayLoaderLink* loader;
  struct LensBatch* lens;
  // Camera views 0 and 1 while the view set is open, and the view-side objects handed to
  // the riders' visual set-up.
  struct CameraView* views[GAMEPLAY_VIEWS];
  void* view_extras[GAMEPLAY_VIEW_EXTRAS];
  struct WorldHolder* world;
  CourseSky* sky;
  void* surfaces;
  void* parked_surfaces;  // the set parked for the last rider
  uint32_t players_released;
  uint32_t rider_borrows;  // full at UINT32_MAX
  uint32_t world_borrows;
  uint32_t open;
  const CourseEnvironment* environment;  // null until the course's load makes it
  // The in-game menu's skin slots, the "loading" label with its entries, the course script
  // instance and its open mark, the prefix buckets' retirement record and its open mark,
  // and the mark the activation sets once the module's texture set is committed.
  struct GameplayMenuSkin* menu_skin;
  struct LoadingText* loading_text;
  const struct LoadingTextOps* loading_text_ops;
  // The frozen square of the last loading picture, made by the course load's state 12.
  struct StreamBlit* stream_blit;
  void* script;
  uint32_t script_open;
  uint32_t textures_committed;
  struct PrefixRetire* prefix;
  uint32_t prefix_open;
};
