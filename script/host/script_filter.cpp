/*
 * Parses a filter file into per-group copies of its 48-byte records and draws a script master from
 * one group. The parser builds a complete table before handing it out, so
 * script_filter_table_install can swap it in without losing the old one on failure.
 * script_filter_choose passes over records by play count and by script_filter_record_matches, then
 * uses the random source once to pick among those left.
 */
#include "script/host/script_filter.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

// Reads little-endian byte by byte, so the data needs no alignment: bytes 01 02 00 00 give 513.
static uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Also used on a half-filled table: groups come from calloc, so the records not yet reached are
// null and free accepts them.
void script_filter_table_free(ScriptFilterGroup* groups, uint32_t count) {
  if (!groups) return;
  for (uint32_t g = 0; g < count; ++g) free(groups[g].records);
  free(groups);
}

int script_filter_table_parse(const uint8_t* data, uint64_t length, ScriptFilterTable* out) {
  if (!out) return ZARN_EINVAL;
  out->groups = nullptr;
  out->count = 0;
  if (!data || length < 4) return ZARN_EINVAL;
  int32_t n = (int32_t)rd32(data);
  // A count word, then 8 bytes per group: 2 groups need 20 bytes. The 64-bit product cannot wrap.
  if (n < 0 || 4u + 8u * (uint64_t)n > length) return ZARN_EINVAL;
  ScriptFilterGroup* groups = nullptr;
  if (n > 0) {
    groups = (ScriptFilterGroup*)calloc((size_t)n, sizeof(ScriptFilterGroup));
    if (!groups) return ZARN_ENOMEM;
  }
  for (int32_t g = 0; g < n; ++g) {
    int32_t records = (int32_t)rd32(data + 4 + 8 * (uint64_t)g);
    uint32_t offset = rd32(data + 8 + 8 * (uint64_t)g);
    if (records < 0) {
      script_filter_table_free(groups, (uint32_t)n);
      return ZARN_EINVAL;
    }
    if (records == 0) continue;
    uint64_t bytes = (uint64_t)records * SCRIPT_FILTER_RECORD_BYTES;
    // Written as a subtraction so the sum of offset and size cannot overflow; the first test keeps
    // the subtraction from going below zero.
    if (offset >= length || bytes > length - offset) {
      script_filter_table_free(groups, (uint32_t)n);
      return ZARN_EINVAL;
    }
    uint8_t* copy = (uint8_t*)malloc((size_t)bytes);
    if (!copy) {
      script_filter_table_free(groups, (uint32_t)n);
      return ZARN_ENOMEM;
    }
    memcpy(copy, data + offset, (size_t)bytes);
    for (int32_t r = 0; r < records; ++r) {
      // Bytes 46 and 47 follow the master (0 to 3) and the 21 conditions (4 to 45) and are cleared
      // in the copy.
      copy[(uint64_t)r * SCRIPT_FILTER_RECORD_BYTES + 46] = 0;
      copy[(uint64_t)r * SCRIPT_FILTER_RECORD_BYTES + 47] = 0;
    }
    groups[g].count = records;
    groups[g].records = copy;
  }
  out->groups = groups;
  out->count = (uint32_t)n;
  return 0;
}

int script_filter_table_install(ScriptFilterTable* table, const uint8_t* data, uint64_t length) {
  if (!table) return ZARN_EINVAL;
  ScriptFilterTable fresh = {};
  int code = script_filter_table_parse(data, length, &fresh);
  if (code) return code;
  script_filter_table_free(table->groups, table->count);
  *table = fresh;
  return 0;
}

int script_filter_record_matches(const uint8_t* record, const ScriptConditionMask* mask) {
  for (uint32_t j = 0; j < SCRIPT_FILTER_CONDITIONS; ++j) {
    int16_t condition = (int16_t)(record[4 + 2 * j] | (record[5 + 2 * j] << 8));
    uint32_t bits = (uint32_t)(int32_t)condition;
    // The condition is sign extended, so 0x8000 accepts any mask bit from 15 up. A mask word of 0
    // fails every non-zero condition.
    if (bits && !(bits & mask->words[j])) return 0;
  }
  return 1;
}

int script_filter_choose(const ScriptFilterTable* table, uint32_t group, const ScriptConditionMask* mask,
                         const ScriptMasterEntry* masters, uint32_t master_count, GameRandom* random,
                         int32_t* out_master) {
  if (out_master) *out_master = -1;
  if (!table || !mask || !random || !out_master || (master_count && !masters)) return ZARN_EINVAL;
  if (group >= table->count) return ZARN_ERANGE;
  const ScriptFilterGroup* g = &table->groups[group];
  if (!g->records || g->count <= 0) return 0;
  uint32_t best = SCRIPT_FILTER_BEST_START;
  // The candidates are the matching records of the best priority, in file order.
  uint32_t candidates = 0;
  int32_t* list = (int32_t*)malloc((size_t)g->count * sizeof(int32_t));
  if (!list) return ZARN_ENOMEM;
  for (int64_t r = 0; r < g->count; ++r) {
    const uint8_t* record = g->records + r * SCRIPT_FILTER_RECORD_BYTES;
    int32_t master = (int32_t)rd32(record);
    if (master < 0 || (uint32_t)master >= master_count) {
      free(list);
      return ZARN_ERANGE;
    }
    uint32_t priority = masters[master].play_count;
    // Counts above 65535 never qualify, as best starts there. A strictly lower count restarts the
    // list; counts 2, 1, 1 leave the last two.
    if (priority > best) continue;
    if (!script_filter_record_matches(record, mask)) continue;
    if (priority < best) {
      best = priority;
      candidates = 0;
    }
    list[candidates++] = master;
  }
  if (candidates) {
    // Drawn only when there is a candidate, so an empty result does not advance the random
    // sequence.
    uint32_t draw = random_next(random);
    *out_master = list[draw % candidates];
  }
  free(list);
  return 0;
}
