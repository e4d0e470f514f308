/*
 * Loads the rewards table into memory and unpacks the character records. reward_table_load stores
 * the service in the table, sizes and reads the whole file, then hands the bytes to
 * reward_table_parse, which walks every header before it copies the string pool and builds rows
 * that point into it. A failure on the way can leave buffers or an open handle in the table, so
 * reward_table_free has to run before the next load. character_records_parse shares none of this
 * state and works on an image its caller already holds.
 */
#include "files/gamedata/reward_table.h"

#include <stdlib.h>
#include <string.h>

#include "files/gamedata/pool_string.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"
#include "host/common/bytes.h"

namespace {

const char REWARD_PATH[] = "data/be/rwrdxbx.dat";

uint32_t row_size(uint32_t table) { return table < 2 ? 12 : table == 2 ? 8 : 16; }

}  // namespace

int reward_table_parse(RewardTable* table, const uint8_t* data, uint64_t size) {
  if (!table || (!data && size) || table->pool) return REWARD_FAILED;
  for (const RewardTableView& v : table->tables) {
    if (v.rows) return REWARD_FAILED;
  }
  uint64_t at[REWARD_TABLES] = {};
  uint64_t counts[REWARD_TABLES] = {};
  uint64_t offset = 0;
  for (uint32_t h = 0; h < REWARD_TABLES; ++h) {
    // offset never passes size, so this subtraction cannot wrap.
    if (size - offset < 8) return REWARD_FAILED;
    uint32_t index = load_le32(data + offset);
    uint32_t n = load_le32(data + offset + 4);
    offset += 8;
    if (index >= REWARD_TABLES || n == 0) continue;
    // Dividing gives the whole rows that still fit: with 30 bytes left and 12-byte rows that is 2,
    // so a count of 3 fails.
    if ((size - offset) / row_size(index) < n) return REWARD_FAILED;
    at[index] = offset;
    counts[index] = n;  // a later header of the same index replaces the rows
    offset += (uint64_t)n * row_size(index);
  }
  if (size - offset < 4) return REWARD_FAILED;
  offset += 4;
  table->pool_size = size - offset;
  // At least one byte, because a non-null pool marks a parsed table even when the file has no
  // strings, and malloc(0) may return null.
  table->pool = (char*)malloc(table->pool_size ? table->pool_size : 1);
  if (!table->pool) return REWARD_NO_MEMORY;
  if (table->pool_size) memcpy(table->pool, data + offset, table->pool_size);
  for (uint32_t i = 0; i < REWARD_TABLES; ++i) {
    if (!counts[i]) continue;
    RewardTableView& v = table->tables[i];
    // calloc leaves the third string of table 2 null and the value of shorter rows 0.
    v.rows = (RewardRow*)calloc(counts[i], sizeof(RewardRow));
    if (!v.rows) return REWARD_NO_MEMORY;
    v.count = counts[i];
    uint32_t columns = i == 2 ? 2 : 3;
    for (uint64_t r = 0; r < counts[i]; ++r) {
      const uint8_t* p = data + at[i] + r * row_size(i);
      for (uint32_t k = 0; k < columns; ++k) {
        if (!pool_string_at(table->pool, table->pool_size, load_le32(p + 4 * k), &v.rows[r].strings[k]))
          return REWARD_FAILED;
      }
      if (row_size(i) == 16) v.rows[r].value = (int32_t)load_le32(p + 12);
    }
  }
  return REWARD_OK;
}

int reward_table_load(RewardTable* table, FileService* service, int32_t priority) {
  if (!table || !service || table->service) return REWARD_FAILED;
  // Set before any file call: it blocks a second load, and reward_table_free needs it to close a
  // leftover handle.
  table->service = service;
  table->priority = priority;
  uint32_t size = 0;
  if (!file_service_query_size(service, nullptr, REWARD_PATH, &size, &table->status)) return REWARD_READ_FAILED;
  table->file_buffer = (uint8_t*)malloc(size ? size : 1);
  if (!table->file_buffer) return REWARD_NO_MEMORY;
  // An empty file cannot be read (and is malformed anyway).
  if (size && !file_service_read_exact_sync(service, REWARD_PATH, table->file_buffer, size, priority,
                                            &table->handle, &table->status))
    return REWARD_READ_FAILED;
  int rc = reward_table_parse(table, table->file_buffer, size);
  if (rc == REWARD_OK) {
    // The strings point into the pool copy, not into this buffer.
    free(table->file_buffer);
    table->file_buffer = nullptr;
  }
  return rc;
}

int reward_table_free(RewardTable* table) {
  if (!table) return 1;
  if (table->handle) {
    // A priority outside 1..255, such as 0, becomes 255 for the close.
    int32_t priority = table->priority >= 1 && table->priority <= 255 ? table->priority : 255;
    if (!table->service || !file_service_close_sync(table->service, priority, &table->handle, &table->status))
      return 0;
  }
  for (RewardTableView& v : table->tables) free(v.rows);
  free(table->pool);
  free(table->file_buffer);
  // Clears the pointers that load and parse test, so the table can be filled again.
  memset(table, 0, sizeof *table);
  return 1;
}

int character_records_parse(RiderRecord* riders, const uint8_t* data, uint64_t size) {
  if (!riders || !data || size < CHARACTER_DATABASE_SIZE) return 0;
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
    const uint8_t* p = data + (uint64_t)CHARACTER_RECORD_SIZE * r;
    if (!memchr(p + 32, 0, RIDER_NAME_SIZE)) return 0;
    RiderRecord& out = riders[r];
    // The words lie between the blocks in the file: record 2 starts at byte 272, so its c1 is at
    // 336.
    memcpy(out.block_a, p, 32);
    memcpy(out.name, p + 32, 16);
    memcpy(out.block_b, p + 48, 16);
    memcpy(out.block_d, p + 76, 16);
    memcpy(out.block_e, p + 92, 16);
    memcpy(out.block_g, p + 112, 16);
    out.c1 = load_le32(p + 64);
    out.c2 = load_le32(p + 68);
    out.c3 = load_le32(p + 72);
    out.f = load_le32(p + 108);
    out.h1 = load_le32(p + 128);
    out.h2 = load_le32(p + 132);
  }
  return 1;
}
