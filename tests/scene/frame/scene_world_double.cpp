/*
 * Builds a world of fixed objects reachable by section list, shared list or pool handle, plus an
 * in-memory snapshot stream. The constructor wires pointers between the struct's own members, so
 * the tables it fills point at storage the struct owns. The stream swaps two entries in a copy of
 * the current neighbour table, installs the copy, and reinstalls the previous table on
 * destruction.
 */
#include "tests/scene/frame/scene_world_double.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

MemorySnapshotStream* of(SnapshotStream* s) { return reinterpret_cast<MemorySnapshotStream*>(s); }

int stream_write(SnapshotStream* s, const void* data, uint64_t length) {
  MemorySnapshotStream* m = of(s);
  if (!m || (!data && length)) return ZARN_EINVAL;
  // Reads and writes share this count, which starts at 0 and rises on a failing call too:
  // fail_call 2 fails the third call, and -1 matches none.
  if (m->calls++ == m->fail_call) return m->fail_error;
  const uint8_t* b = static_cast<const uint8_t*>(data);
  m->bytes.insert(m->bytes.end(), b, b + length);
  return ZARN_OK;
}

int stream_read(SnapshotStream* s, void* data, uint64_t length) {
  MemorySnapshotStream* m = of(s);
  if (!m || (!data && length)) return ZARN_EINVAL;
  if (m->calls++ == m->fail_call) return m->fail_error;
  // The cursor moves only after this check, so reads keep it within the bytes and the subtraction
  // does not wrap; a refused read copies nothing.
  if (length > m->bytes.size() - m->cursor) return ZARN_ENODATA;
  if (length) memcpy(data, m->bytes.data() + m->cursor, length);
  m->cursor += length;
  return ZARN_OK;
}

}  // namespace

SceneWorldDouble::SceneWorldDouble() {
  model.node_count = 1;
  for (uint32_t s = 0; s < 3; ++s) {
    for (uint32_t i = 0; i < kPerList; ++i) {
      objects[s][i].model_link = &model;
      lists[s][i] = &objects[s][i];
      place(&objects[s][i], (float)i, (float)s, 0.0f);
    }
    sections[s].objects = lists[s];
    sections[s].object_count = kPerList;
  }
  for (uint32_t i = 0; i < kPerList; ++i) {
    shared_objects[i].model_link = &model;
    shared_list[i] = &shared_objects[i];
    place(&shared_objects[i], (float)i, 10.0f, 0.0f);
  }
  shared.objects = shared_list;
  shared.object_count = kPerList;
  tables.sections = sections;
  tables.section_count = 3;
  tables.shared = &shared;
  for (uint32_t i = 0; i < 8; ++i) {
    instances[i].object.model_link = &model;
    instances[i].handle = SCENE_HANDLE_POOL_TAG | i << 8;
    place(&instances[i].object, (float)i, 20.0f, 0.0f);
    entries[i].instance = &instances[i];
    entries[i].in_use = 1;
    // The pool starts full: no entry is free, and -1 ends the list both here and in free_head.
    entries[i].next_free = -1;
  }
  pool.entries = entries;
  pool.capacity = 8;
  pool.free_head = -1;
  pool.tag = SCENE_HANDLE_POOL_TAG;
  loop.step_rate = 60;
  links.loop = &loop;
  module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  module->created = 1;
  module->links = &links;
}

SceneWorldDouble::~SceneWorldDouble() { free(module); }

WorldObject* SceneWorldDouble::object(uint32_t h) { return scene_object_resolve(&tables, &pool, h); }

void SceneWorldDouble::place(WorldObject* o, float x, float y, float z) {
  // Indices 0, 5, 10 and 15 are the diagonal, so this is an identity matrix before the translation
  // goes into 12 to 14.
  for (int i = 0; i < 16; ++i) o->lit.transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
  o->lit.transform[12] = x;
  o->lit.transform[13] = y;
  o->lit.transform[14] = z;
}

MemorySnapshotStream::MemorySnapshotStream() {
  table = *save_neighbours();
  table.snapshot_stream_write = stream_write;
  table.snapshot_stream_read = stream_read;
  before = save_neighbours_install(&table);
}

MemorySnapshotStream::~MemorySnapshotStream() { save_neighbours_install(before); }
