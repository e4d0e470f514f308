// The rewards table "data/be/rwrdxbx.dat" and the rider records of the character database
// "data/be/charDB.dbl": small read-only game files read once, at the first game-data load.
//
// rwrdxbx.dat: nine headers {u32 table index, u32 row count}, each followed by its rows
// when the index is 0..8 and the count non-zero (12-byte rows for tables 0 and 1, 8 for
// table 2, 16 for tables 3..8), a trailer word, then a pool of NUL-ended strings. Row
// columns are 1-based pool offsets (0: none); a 16-byte row ends with a value word.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

enum : uint32_t {
  REWARD_TABLES = 9,
  REWARD_STRINGS = 3,
  RIDER_COUNT = 10,
  CHARACTER_RECORD_SIZE = 136,
  CHARACTER_DATABASE_SIZE = RIDER_COUNT * CHARACTER_RECORD_SIZE,  // 1360; more is ignored
  RIDER_NAME_SIZE = 16,
};

// Results of reward_table_load (its own order: a file failure before memory).
enum : int {
  REWARD_OK = 0,
  REWARD_FAILED = 1,       // bad argument, already loaded, malformed file
  REWARD_READ_FAILED = 2,
  REWARD_NO_MEMORY = 3,
};

// One character database record, every byte kept; the fields only carried here belong to
// the roster and rider-profile code.
struct RiderRecord {
  uint8_t block_a[32];
  char name[RIDER_NAME_SIZE];  // NUL-ended
  uint8_t block_b[16];
  uint8_t block_d[16];
  uint8_t block_e[16];
  uint8_t block_g[16];
  uint32_t c1;
  uint32_t c2;
  uint32_t c3;
  uint32_t f;
  uint32_t h1;
  uint32_t h2;
};

struct RewardRow {
  const char* strings[REWARD_STRINGS];  // into the pool; null for none (and column 3 of table 2)
  int32_t value;                        // the last word of a 16-byte row, else 0
};

struct RewardTableView {
  RewardRow* rows;
  uint64_t count;
};

// Zeroed before first use.
struct RewardTable {
  RewardTableView tables[REWARD_TABLES];
  char* pool;            // private copy, at least one byte
  uint64_t pool_size;
  uint8_t* file_buffer;  // while parsing
  FileHandle* handle;    // left by a read that could not close
  FileStatus status;
  FileService* service;  // non-null: loaded or loading
  int32_t priority;
};

int reward_table_load(RewardTable* table, FileService* service, int32_t priority);
// Parses a whole file image into an empty table (no rows, no pool): REWARD_OK, or
// REWARD_FAILED for a malformed file, REWARD_NO_MEMORY. What was allocated before a failure
// stays for reward_table_free.
int reward_table_parse(RewardTable* table, const uint8_t* data, uint64_t size);
// 1 when done (also for null); 0 when the left-open handle could not be closed, with the
// table untouched.
int reward_table_free(RewardTable* table);

// Copies the ten records of a character database image into riders, in memory field order.
// Each record's name must hold a NUL; records before a bad one stay copied. 1, or 0 on
// failure (also for an image shorter than CHARACTER_DATABASE_SIZE).
int character_records_parse(RiderRecord* riders, const uint8_t* data, uint64_t size);
