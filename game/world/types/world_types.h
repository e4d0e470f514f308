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
