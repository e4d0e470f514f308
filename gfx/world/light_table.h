// The course's named base lights ("data/worlds/irr.dat"): each a 160-byte record of ten
// colour vectors that give a quadratic irradiance of the surface normal, and the named
// references by which regions and objects choose one. Engine thread only.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"

enum : uint32_t {
  LIGHT_NAME_BYTES = 8,
  LIGHT_RECORD_BYTES = 160,
  LIGHT_REF_INDEX_MARKER = 0x00123400u,  // a file reference {index, marker} names a light by index
};

// C0 constant, C1 x^2, C2 y^2, C3 z^2, C4 xy, C5 xz, C6 yz, C7 x, C8 y, C9 z; each
// (red, green, blue, fourth lane).
struct LightRecord {
  float c[10][4];
};
static_assert(sizeof(LightRecord) == LIGHT_RECORD_BYTES, "light record");

// A light chosen by name or index; the index is cached once resolved.
struct LightRef {
  uint8_t name[LIGHT_NAME_BYTES];
  int32_t index;
  int32_t resolved;
};

struct WorldLightTable {
  uint32_t count;
  char* name_block;  // private copy of the file's name block
  const char** names;  // count pointers into it
  LightRecord* records;
  uint32_t loaded;
};

// One loaded world's table and the file it came from. Load and unload are refused while
// users is not 0.
struct WorldLights {
  AssetFile file;
  FileService* service;  // the load's, for the release
  WorldLightTable table;
  uint32_t users;
};

// 1, or 0 for a file shorter than its count says, a negative count or a name without its
// zero byte (the table is then left empty and unloaded). n = 0 gives an empty loaded table.
int world_light_table_parse(WorldLightTable* table, const uint8_t* data, uint64_t size);
void world_light_table_free(WorldLightTable* table);

// Loads and parses "data/worlds/irr.dat", then frees the file's bytes; 1 or 0. Refused while
// users, a loaded table or loaded bytes exist.
int world_lights_load(WorldLights* lights, FileService* service, int32_t priority);
// Releases the file (the release may need further calls: 0 until it is done) and frees the
// table; 1 when done.
int world_lights_unload(WorldLights* lights);

// The record of a query: a resolved query uses its index, otherwise the name (which must end
// within its 8 bytes) is looked up, the first match or light 0, and cached. An index past the
// table gives the last light; null when the table has none.
const LightRecord* world_light_find(const WorldLightTable* table, LightRef* query);
// As world_light_find, but an unresolved query with an empty name gives default_index
// (not cached).
const LightRecord* world_light_find_or_default(const WorldLightTable* table, LightRef* query,
                                               int32_t default_index);
// The record of min(index, count - 1); null when the table has none.
const LightRecord* world_light_record(const WorldLightTable* table, uint32_t index);
// Whether a reference names a light: resolved with a non-zero index, or unresolved with a
// name whose first four bytes are not all zero.
int light_ref_set(const LightRef* ref);
