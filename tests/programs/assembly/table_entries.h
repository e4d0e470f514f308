// The entry names of the product's tables, generated from their headers at build time.
#pragma once

#include <stdint.h>

struct TableEntries {
  const char* table;
  uint32_t count;
  const char* const* names;
  const char* kinds;  // per entry: 'c' the context, 'f' an operation, 't' a table or data pointer
};

extern const TableEntries kTableEntries[];
extern const uint32_t kTableEntryCount;
