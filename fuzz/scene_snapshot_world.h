// The fixture world of the scene snapshot target and its seeds: three course sections and
// the shared list of 16 objects each, a handle pool of 8 copies, a memory snapshot stream
// installed as the saves' stream entries, and the effect groups and the 2D and 3D crowds
// over them. Section 1's objects and the pool's first four copies are modelled spectators
// of crowd kind 1 (animated over 8 frames), section 2's of kind 2 (unanimated).
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/saves/save_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "scene/frame/crowd2d.h"
#include "scene/frame/crowd3d.h"
#include "scene/frame/effect_groups.h"

// Builds a small scene whose snapshot stream is a byte vector, so effect groups and both crowds
// can be read, resolved and written with nothing behind them but this struct. The constructor
// wires the tables, pool, skeletons and module together, then swaps the stream entries of the
// saves' table for its own read and write. Those two find their world through current(), so one
// world may live at a time. Many members point at siblings, so a world must stay where it was
// built. The destructor undoes the wiring, and quiet() tells whether any object is still borrowed.
struct SceneSnapshotWorld {
  static constexpr uint32_t kObjects = 16;
  WorldObject objects[4][kObjects] = {};  // sections 0..2, then the shared list
  WorldObject* lists[4][kObjects] = {};
  WorldObjectTable tables_[4] = {};
  SceneObjectTables tables = {};
  ObjectInstance instances[8] = {};
  ObjectPoolEntry entries[8] = {};
  WorldObjectPool pool = {};
  WorldModel model = {};
  // The spectators' skeletons: two bones, the root keyed over a second.
  float times[2] = {0.0f, 1.0f};
  float translations[2][4] = {{0, 0, 0, 1}, {8, 0, 0, 1}};
  float rotations[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  BoneChannel channel = {2, times, translations, rotations};
  // The root has parent -1 and carries the keyed channel; its child has parent 0, no channel, and
  // stays 4 along the third axis.
  WorldSkeletonBone bones[2] = {{-1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, &channel},
                                {0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 4, 1}, nullptr}};
  int32_t keys[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  WorldSkeletonTrack track = {1, keys, 8, 0};
  WorldSkeleton skeletons[2] = {};
  WorldModel spectators[2] = {};
  GameLoop loop = {};
  ModuleLinks links = {};
  GameModule* module = nullptr;
  Crowd3dWorld crowd3d_world = {};
  Crowd3d* crowd3d = nullptr;
  GameRandom random = {};
  EffectDrawRecord record = {};
  EffectGroups groups = {};
  Crowd2d crowd = {};
  // The stream: bytes and a read cursor.
  std::vector<uint8_t> bytes;
  uint64_t cursor = 0;
  SaveNeighbours table = {};
  const SaveNeighbours* before = nullptr;

  // A function-local static gives the header one shared pointer without a separate definition.
  static SceneSnapshotWorld*& current() {
    static SceneSnapshotWorld* w = nullptr;
    return w;
  }
  // Appends at the end wherever the cursor stands and leaves the cursor alone, so a caller that
  // wants the old input back must cut the vector to its former size.
  static int write(SnapshotStream*, const void* data, uint64_t n) {
    SceneSnapshotWorld* w = current();
    const uint8_t* b = static_cast<const uint8_t*>(data);
    w->bytes.insert(w->bytes.end(), b, b + n);
    return 0;
  }
  // Comparing with the bytes left, not cursor + n, keeps a huge n from wrapping; this relies on
  // the cursor never passing the end. With 10 bytes and the cursor at 8, asking for 3 returns 120,
  // copies nothing and leaves the cursor at 8.
  static int read(SnapshotStream*, void* data, uint64_t n) {
    SceneSnapshotWorld* w = current();
    if (n > w->bytes.size() - w->cursor) return 120;
    if (n) memcpy(data, w->bytes.data() + w->cursor, n);
    w->cursor += n;
    return 0;
  }
  // Only an opaque, non-null handle: read and write ignore it, and nothing may use it as a real
  // SnapshotStream.
  SnapshotStream* stream() { return reinterpret_cast<SnapshotStream*>(this); }

  SceneSnapshotWorld() {
    current() = this;
    model.node_count = 1;
    for (uint32_t s = 0; s < 4; ++s) {
      for (uint32_t i = 0; i < kObjects; ++i) {
        WorldObject& o = objects[s][i];
        o.model_link = &model;
        // Elements 0, 5, 10 and 15 are the diagonal, giving an identity matrix; element 12 then
        // moves object i to x = i, so object 5 stands at 5 in each list.
        o.lit.transform[0] = o.lit.transform[5] = o.lit.transform[10] = o.lit.transform[15] = 1.0f;
        o.lit.transform[12] = (float)i;
        o.bounds[4] = o.bounds[5] = o.bounds[6] = 1.0f;
        lists[s][i] = &o;
      }
      tables_[s].objects = lists[s];
      tables_[s].object_count = kObjects;
    }
    tables.sections = tables_;
    // The fourth table is left out of the count and is reached through shared alone.
    tables.section_count = 3;
    tables.shared = &tables_[3];
    for (uint32_t i = 0; i < 8; ++i) {
      instances[i].object.model_link = &model;
      // The low byte repeats the pool's tag and the index sits above it: copy 3 gets 0x380.
      instances[i].handle = 0x80u | i << 8;
      entries[i].instance = &instances[i];
      entries[i].in_use = 1;
      entries[i].next_free = -1;
    }
    pool.entries = entries;
    pool.capacity = 8;
    // Every entry is in use, so the free list is empty from the start.
    pool.free_head = -1;
    pool.tag = 0x80;
    // The crowd kind sits above the low byte, 0x100 and 0x200. Both skeletons share the same
    // bones; the second has no track.
    skeletons[0] = WorldSkeleton{1u << 8, 1, 2, 2, bones, 1.0f, 1.0f, 1, &track};
    skeletons[1] = WorldSkeleton{2u << 8, 1, 2, 2, bones, 1.0f, 0.0f, 0, nullptr};
    for (uint32_t k = 0; k < 2; ++k) {
      spectators[k].node_count = 1;
      spectators[k].skeleton = &skeletons[k];
    }
    // Must follow the loop that gave every object the plain model; section 0 and the shared list
    // keep that one.
    for (uint32_t i = 0; i < kObjects; ++i) {
      objects[1][i].model_link = &spectators[0];
      objects[2][i].model_link = &spectators[1];
      objects[1][i].draw_key = objects[2][i].draw_key = 0xFF;
    }
    for (uint32_t i = 0; i < 4; ++i) instances[i].object.model_link = &spectators[0];
    // A fixed seed makes the same input play the same way on each run.
    random_seed(&random, 7);
    loop.step_rate = 60;
    links.loop = &loop;
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    if (module) {
      module->created = 1;
      module->links = &links;
    }
    crowd3d_world.objects = &tables;
    crowd3d_world.handles = &pool;
    crowd3d_world.module = module;
    crowd3d_world.random = &random;
    crowd3d_create(&crowd3d, &crowd3d_world);
    record.random = &random;
    record.transform[0] = record.transform[5] = record.transform[10] = record.transform[15] = 1.0f;
    effect_groups_init(&groups, &tables, &record, &pool);
    crowd.open = 1;
    crowd.random = &random;
    crowd.texture.ready = 1;
    for (CrowdMember& m : crowd.members) m.handle = -1;
    // Starting from a copy of the current table keeps its other entries working. The copy is a
    // member because it has to outlive its installation.
    table = *save_neighbours();
    table.snapshot_stream_write = write;
    table.snapshot_stream_read = read;
    before = save_neighbours_install(&table);
  }
  ~SceneSnapshotWorld() {
    // The crowds and groups go while the objects, pool and random source they were given still
    // exist, and the former table returns before this world's own copy disappears.
    crowd3d_free(&crowd3d);
    free(module);
    crowd2d_release_actors(&crowd);
    effect_groups_destroy(&groups);
    save_neighbours_install(before);
    current() = nullptr;
  }
  // Every borrow given back.
  bool quiet() const {
    // Covers the shared list as well as the three sections; one borrow left anywhere is enough to
    // fail.
    for (const auto& list : objects)
      for (const WorldObject& o : list)
        if (o.borrows) return false;
    for (const ObjectInstance& in : instances)
      if (in.object.borrows) return false;
    return true;
  }
};

// An effect description that emits: a dozen points living a second.
inline EmitterStateDescription scene_snapshot_description(uint32_t count) {
  EmitterStateDescription d;
  // The local starts uninitialised, so this is what makes the fields not set below zero.
  memset(&d, 0, sizeof d);
  d.count = count;
  d.stop_time = -1.0f;
  d.time_scale = 1.0f;
  d.size_start = 2.0f;
  d.lifetime_mean = 1.0f;
  d.texture_selector = 3;
  d.blend_mode = 1;
  d.frame_count = 2;
  d.frame_rate = 10.0f;
  return d;
}
