/*
 * Loads a file of named light records into a table that owns its copies, and finds records by name
 * or index. A LightRef starts with a name; the first lookup turns it into an index that later
 * lookups reuse.
 */
#include "gfx/world/light_table.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"

namespace {

const char kLightPath[] = "data/worlds/irr.dat";

bool name_ends(const uint8_t name[LIGHT_NAME_BYTES]) { return memchr(name, 0, LIGHT_NAME_BYTES) != nullptr; }

}  // namespace

int world_light_table_parse(WorldLightTable* t, const uint8_t* data, uint64_t size) {
  if (!t) return 0;
  // Freeing first means a failed parse leaves an empty table, not the previous one.
  world_light_table_free(t);
  if (!data || size < 4) return 0;
  const int32_t n = (int32_t)load_le32(data);
  // Dividing the size avoids multiplying an unchecked count, which keeps the sizes below within
  // the data.
  if (n < 0 || (size - 4) / (LIGHT_NAME_BYTES + LIGHT_RECORD_BYTES) < (uint64_t)n) return 0;
  const uint64_t names_size = (uint64_t)n * LIGHT_NAME_BYTES;
  const uint8_t* names = data + 4;
  // Each name may run into the slots after it, but must end inside the name block.
  for (int32_t i = 0; i < n; ++i)
    if (!memchr(names + (uint64_t)i * LIGHT_NAME_BYTES, 0, names_size - (uint64_t)i * LIGHT_NAME_BYTES)) return 0;
  if (n > 0) {
    t->name_block = (char*)malloc(names_size);
    t->names = (const char**)malloc(sizeof(char*) * (uint64_t)n);
    t->records = (LightRecord*)malloc(sizeof(LightRecord) * (uint64_t)n);
    if (!t->name_block || !t->names || !t->records) {
      world_light_table_free(t);
      return 0;
    }
    memcpy(t->name_block, names, names_size);
    // File bytes are copied straight into LightRecord, so its size must equal LIGHT_RECORD_BYTES.
    memcpy(t->records, names + names_size, sizeof(LightRecord) * (uint64_t)n);
    for (int32_t i = 0; i < n; ++i) t->names[i] = t->name_block + (uint64_t)i * LIGHT_NAME_BYTES;
  }
  t->count = (uint32_t)n;
  t->loaded = 1;
  return 1;
}

void world_light_table_free(WorldLightTable* t) {
  if (!t) return;
  free(t->name_block);
  free(t->names);
  free(t->records);
  memset(t, 0, sizeof(*t));
}

int world_lights_load(WorldLights* l, FileService* service, int32_t priority) {
  if (!l || !service || l->users || l->table.loaded || l->file.data || l->file.handle) return 0;
  if (!asset_file_load_lenient(&l->file, service, kLightPath, priority)) return 0;
  l->service = service;
  const int ok = world_light_table_parse(&l->table, l->file.data, l->file.size);
  // The table holds copies; the bytes go now (a release left pending finishes at unload).
  asset_file_release(&l->file, service);
  return ok;
}

// Refuses while there are users. A pending file release also returns 0 and keeps the table, so the
// caller has to try again.
int world_lights_unload(WorldLights* l) {
  if (!l || l->users) return 0;
  if ((l->file.data || l->file.handle || l->file.release_state) && l->service &&
      !asset_file_release(&l->file, l->service))
    return 0;
  world_light_table_free(&l->table);
  return 1;
}

const LightRecord* world_light_record(const WorldLightTable* t, uint32_t index) {
  if (!t || !t->count || !t->records) return nullptr;
  // Clamps to the last light: with 5 lights, index 9 gives record 4, and so does -1, which is
  // 4294967295 unsigned.
  return &t->records[index < t->count ? index : t->count - 1];
}

const LightRecord* world_light_find(const WorldLightTable* t, LightRef* q) {
  if (!t || !q) return nullptr;
  if (!q->resolved) {
    if (!name_ends(q->name)) return nullptr;
    // A name with no match resolves to light 0, and the first of duplicate names wins. The result
    // is stored in q, so it isn't searched again even with another table.
    int32_t index = 0;
    for (uint32_t i = 0; i < t->count; ++i) {
      if (strcmp(t->names[i], (const char*)q->name) == 0) {
        index = (int32_t)i;
        break;
      }
    }
    q->index = index;
    q->resolved = 1;
  }
  // An index from a file is unsigned: one past the table, negative or not, is the last light.
  return world_light_record(t, (uint32_t)q->index);
}

const LightRecord* world_light_find_or_default(const WorldLightTable* t, LightRef* q, int32_t default_index) {
  if (!t || !q) return nullptr;
  // The default isn't stored in q, so an empty name stays unresolved and each call may pass a
  // different default.
  if (!q->resolved && q->name[0] == 0) return world_light_record(t, (uint32_t)default_index);
  return world_light_find(t, q);
}

// Once resolved, only the index counts, and 0 reads as not set. Before that, any nonzero byte
// among the first four of the name is enough.
int light_ref_set(const LightRef* r) {
  if (!r) return 0;
  if (r->resolved) return r->index != 0;
  return (r->name[0] | r->name[1] | r->name[2] | r->name[3]) != 0;
}
