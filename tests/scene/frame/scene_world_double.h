// A small course world for the effect groups and the crowds: section lists, the shared
// list and a handle pool of tag 0x80 over fixed objects, a game module with a step rate,
// and a memory snapshot stream installed as the saves' stream entries. Engine thread only.
#pragma once

#include <stdint.h>

#include <vector>

#include "files/saves/save_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/loop/game_module.h"
#include "scene/frame/scene_objects.h"

struct SceneWorldDouble {
  static constexpr uint32_t kPerList = 48;
  // Sections 0..2, the shared list and the pool's copies.
  WorldObject objects[3][kPerList] = {};
  WorldObject* lists[3][kPerList] = {};
  WorldObject shared_objects[kPerList] = {};
  WorldObject* shared_list[kPerList] = {};
  WorldObjectTable sections[3] = {};
  WorldObjectTable shared = {};
  SceneObjectTables tables = {};
  ObjectInstance instances[8] = {};
  ObjectPoolEntry entries[8] = {};
  WorldObjectPool pool = {};
  WorldModel model = {};
  GameLoop loop = {};
  ModuleLinks links = {};
  GameModule* module = nullptr;

  SceneWorldDouble();
  ~SceneWorldDouble();
  SceneWorldDouble(const SceneWorldDouble&) = delete;
  SceneWorldDouble& operator=(const SceneWorldDouble&) = delete;
  static uint32_t handle(uint32_t tag, uint32_t index) { return tag | index << 8; }
  WorldObject* object(uint32_t handle);
  void place(WorldObject* object, float x, float y, float z);
};

// The bytes of one snapshot stream, read through a cursor; a call can be made to fail.
struct MemorySnapshotStream {
  std::vector<uint8_t> bytes;
  uint64_t cursor = 0;
  int64_t calls = 0;
  int64_t fail_call = -1;
  int fail_error = 28;
  SaveNeighbours table = {};
  const SaveNeighbours* before = nullptr;
  MemorySnapshotStream();
  ~MemorySnapshotStream();
  MemorySnapshotStream(const MemorySnapshotStream&) = delete;
  MemorySnapshotStream& operator=(const MemorySnapshotStream&) = delete;
  SnapshotStream* stream() { return reinterpret_cast<SnapshotStream*>(this); }
  void rewind() { cursor = 0; }
};
