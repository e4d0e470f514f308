// The gameplay's own object table that course scripts may name by handle: a table tag (the
// low byte of the handles that select it) and entries of an object and an in-use word.
// Engine thread only.
#pragma once

#include <stdint.h>

struct WorldObject;

struct GameplayObjectEntry {
  WorldObject* object;
  uint32_t in_use;
};

struct GameplayObjectTable {
  uint32_t tag;
  uint32_t count;
  GameplayObjectEntry* entries;
};

// The tag and entry count: 22 for nulls, 120 for a table without entries but a count.
int gameplay_objects_view(const GameplayObjectTable* table, uint32_t* tag, uint32_t* count);
// An entry's object and in-use word: 22 for nulls, 34 for a slot past the count, 120 for a
// table without entries.
int gameplay_object_entry(const GameplayObjectTable* table, uint32_t slot, WorldObject** object, uint32_t* in_use);
