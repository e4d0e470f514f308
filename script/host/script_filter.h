// The script filter table: per command number a group of candidate script masters with
// conditions on the characters taking part, and the draw among the passing candidates of
// the lowest play count. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"
#include "script/host/script_master_entry.h"

enum : uint32_t {
  SCRIPT_FILTER_RECORD_BYTES = 48,
  SCRIPT_FILTER_CONDITIONS = 21,
  SCRIPT_FILTER_BEST_START = 65535,
};

struct ScriptFilterGroup {
  int64_t count;
  uint8_t* records;  // count records of 48 bytes in the file's layout, null when none
};

struct ScriptFilterTable {
  ScriptFilterGroup* groups;
  uint32_t count;
};

// 21 words, each 0 (no rider at that position) or 1 << character.
struct ScriptConditionMask {
  uint32_t words[SCRIPT_FILTER_CONDITIONS];
};

// Parses a filter file into a fresh table: 22 for counts or offsets beyond the file, 12
// when memory fails; nothing is left allocated on failure.
int script_filter_table_parse(const uint8_t* data, uint64_t length, ScriptFilterTable* out);
// Parses and, only on success, replaces the table's groups; a failure keeps the old ones.
int script_filter_table_install(ScriptFilterTable* table, const uint8_t* data, uint64_t length);
void script_filter_table_free(ScriptFilterGroup* groups, uint32_t count);

// Every condition 0 or sharing a bit with its mask word.
int script_filter_record_matches(const uint8_t* record, const ScriptConditionMask* mask);

// The draw for one group: *out_master is the chosen master index or -1 for none. 34 for a
// group or master index out of range.
int script_filter_choose(const ScriptFilterTable* table, uint32_t group, const ScriptConditionMask* mask,
                         const ScriptMasterEntry* masters, uint32_t master_count, GameRandom* random,
                         int32_t* out_master);
