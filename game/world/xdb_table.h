// The world database: how a streamed course world is cut into rows, a tree of volume
// nodes and sections. The whole file is checked before anything is kept; a file that
// fails any check leaves the table empty.
#pragma once

#include <stdint.h>

#include "game/world/types/world_types.h"

// The node records' offset for a row count: after the header and rows, rounded up to 16.
inline uint64_t xdb_node_offset(uint64_t row_count) {
  return (XDB_ROW_SIZE * row_count + 95) & 0xFFF0u;
}

// 1 with the table filled, or 0 (table left empty) for a missing or non-empty table, a
// short or inconsistent file, a negative pool size, a link out of range or a cycle in
// the node links.
int xdb_table_parse(XdbTable* table, const uint8_t* data, uint64_t size);
// Frees the arrays and zeroes the table; null is ignored.
void xdb_table_free(XdbTable* table);
