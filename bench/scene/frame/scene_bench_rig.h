// What the scene frame benchmarks share: snapshots kept in memory behind the save
// neighbours' stream entries, and one section of world objects over a created game module.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "files/saves/save_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "scene/frame/scene_objects.h"

struct MemorySnapshot {
  std::vector<uint8_t> bytes;
  uint64_t cursor = 0;
  SaveNeighbours saves = {};
  // The stream entries write to and read from the snapshot last installed.
  void install();
  void uninstall();
  SnapshotStream* snapshot() { return reinterpret_cast<SnapshotStream*>(this); }
};

inline MemorySnapshot* g_memory_snapshot = nullptr;

inline int memory_snapshot_write(SnapshotStream*, const void* data, uint64_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  g_memory_snapshot->bytes.insert(g_memory_snapshot->bytes.end(), b, b + n);
  return 0;
}

inline int memory_snapshot_read(SnapshotStream*, void* data, uint64_t n) {
  MemorySnapshot* s = g_memory_snapshot;
  if (n > s->bytes.size() - s->cursor) return 120;
  memcpy(data, s->bytes.data() + s->cursor, n);
  s->cursor += n;
  return 0;
}

inline void MemorySnapshot::install() {
  saves = *save_neighbours();
  saves.snapshot_stream_write = memory_snapshot_write;
  saves.snapshot_stream_read = memory_snapshot_read;
  save_neighbours_install(&saves);
  g_memory_snapshot = this;
}

inline void MemorySnapshot::uninstall() {
  save_neighbours_install(nullptr);
  g_memory_snapshot = nullptr;
}

// N objects in one section, each a unit transform one step further along x, with a handle
// pool and a created game module whose loop steps 60 times a second.
template <uint32_t N>
struct ObjectSection {
  WorldObject objects[N] = {};
  WorldObject* list[N] = {};
  WorldObjectTable section = {};
  SceneObjectTables tables = {};
  WorldObjectPool pool = {};
  GameLoop loop = {};
  ModuleLinks links = {};
  std::vector<uint8_t> module_bytes = std::vector<uint8_t>(sizeof(GameModule));
  GameModule* module = reinterpret_cast<GameModule*>(module_bytes.data());

  ObjectSection() {
    for (uint32_t i = 0; i < N; ++i) {
      WorldObject& o = objects[i];
      o.lit.transform[0] = o.lit.transform[5] = o.lit.transform[10] = o.lit.transform[15] = 1.0f;
      o.lit.transform[12] = (float)i;
      list[i] = &o;
    }
    section.objects = list;
    section.object_count = N;
    tables.sections = &section;
    tables.section_count = 1;
    pool.tag = 0x80;
    loop.step_rate = 60;
    links.loop = &loop;
    module->created = 1;
    module->links = &links;
  }
  ObjectSection(const ObjectSection&) = delete;
  ObjectSection& operator=(const ObjectSection&) = delete;
};
