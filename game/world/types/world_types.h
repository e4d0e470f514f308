// The course world's plain records that libraries below the world embed or read: the
// parsed world database and the stream pacer. Records that need the graphics' slot tables
// or octree (the course world itself) live with the world.
#pragma once

#include <stdint.h>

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
};

// The course paths' runtime of the game module: who borrows it and which session it serves.
struct CoursePathRuntime {
  uint32_t busy;
  uint64_t borrows;   // full at UINT64_MAX
  struct RaceSession* session;  // the attached race session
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
  void* objects;
};

struct CourseGroupList {
  const CourseSoundGroup* records;
  uint64_t count;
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
  uint32_t initialised;
  uint32_t closing;
  uint32_t bound;        // bound to a world octree
  uint32_t views_ready;  // the streaming views are set up (after the load)
  void* streamer;        // the loader's own state
};
