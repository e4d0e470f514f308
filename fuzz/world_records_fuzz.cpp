// Feeds arbitrary bytes to the course world's record parsers; the first byte picks one:
// 0 marker volume, 1 zone volume, 2 emitter set (with a listener pass over the placed
// emitters), 3 parameter table, 4 collision volume with its run-length masks and every
// query, 5 data block, 6 script module, 7 volume definition, 8 linked volume chain, 9 actor
// placement records (each cut to the length its first byte gives), 10 a waving mesh's
// parameter record at a step rate from its first byte. Every record is released again, so
// a leak or a pointer the parser resolved wrongly shows.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/actors/actor_placements.h"
#include "game/actors/slot_job.h"
#include "game/actors/world_object.h"
#include "game/world/course_world.h"
#include "game/world/script_modules.h"
#include "game/world/types/world_types.h"
#include "game/world/world_data_block.h"
#include "game/world/world_emitters.h"

namespace {

void run_emitters(const uint8_t* data, size_t size) {
  WorldOctree tree;
  world_octree_init(&tree);
  CourseWorld world = {};
  WorldSlotTable row = {};
  WorldSlotTable* rows[1] = {&row};
  WorldSlotEntry entries[2] = {};
  WorldObject objects[2] = {};
  for (int i = 0; i < 2; ++i) {
    objects[i].refs = 1;
    objects[i].lit.transform[12] = 50.0f * (float)i;
    entries[i].object = &objects[i];
  }
  row.entries[3] = entries;
  row.counts[3] = 2;
  world.octree = &tree;
  world.rows = rows;
  world.row_count = 1;
  EmitterListenerSet set = {};
  WorldEmitterSet* r = nullptr;
  world_emitter_set_create(&r, &world, &set, data, size);
  if (r && r->ready) {
    float p[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    world_emitters_evaluate(&set, 0, &tree, p, nullptr);
  }
  if (r) world_emitter_set_release(r);
  for (WorldObject& o : objects)
    if (o.emitter) world_emitter_release(&o);
  emitter_listener_set_free(&set);
  world_octree_destroy(&tree);
}

void run_volume(const uint8_t* data, size_t size) {
  VolumeMaskCache cache = {};
  if (volume_mask_cache_open(&cache)) return;
  VolumeOctree v = {};
  uint64_t used = 0;
  if (volume_octree_parse(&v, 1, &cache, data, size, &used) == 0) {
    float push[4], point[4];
    int hit;
    VolumeSphereSet s = {};
    s.main = {{1.0f, 2.0f, 3.0f, 1.0f}, 4.0f};
    volume_octree_sphere_test(&v, &s, push, point, &hit);
    float lo[4] = {-5, -5, -5, 1}, hi[4] = {5, 5, 5, 1};
    volume_octree_box_test(&v, lo, hi, push, point, &hit);
    float a[4] = {-50, -50, 0, 1}, b[4] = {50, -50, 0, 1}, c[4] = {-50, 50, 0, 1}, n[4] = {0, 0, 1, 0};
    volume_octree_triangle_test(&v, a, b, c, n, push, point, &hit);
    volume_octree_volume_test(&v, &v, push, point, &hit);
  }
  volume_octree_destroy(&v);
  volume_mask_cache_close(&cache);
}

void run_block(const uint8_t* data, size_t size) {
  VolumeMaskCache cache = {};
  if (volume_mask_cache_open(&cache)) return;
  WorldDataBlock b = {};
  world_data_block_load(&b, 1, &cache, data, size);
  world_data_block_table_get(&b);
  world_data_block_destroy(&b);
  volume_mask_cache_close(&cache);
}

int reset_slot(void*, void*, uint32_t) { return 0; }

void run_module(const uint8_t* data, size_t size) {
  static const ScriptModuleOps ops = {nullptr, reset_slot};
  const ScriptModuleOps* before = script_module_ops_install(&ops);
  CourseWorld world = {};
  XdbTable table = {};
  if (size >= 16) memcpy(&table.header_word, data + 12, 4);
  int values = 0;
  WorldScriptModuleSet set = {};
  if (script_module_set_init(&set, &world, &table, &values) == 0) {
    script_module_install(&set, 0, data, size);
    script_module_item_clear(&set, 0);
    script_module_set_release(&set);
  }
  script_module_ops_install(before);
}

// Placement records newest first, each a copy of its payload's first 208 bytes; a short
// payload is refused and adds nothing.
void run_placements(const uint8_t* p, size_t n) {
  ActorPlacementList list = {};
  std::vector<ActorPlacementNode*> nodes;
  size_t at = 0;
  while (at < n && nodes.size() < 64) {
    size_t length = (size_t)p[at] * 2;
    ++at;
    if (length > n - at) length = n - at;
    ActorPlacementNode* node = nullptr;
    int rc = actor_placement_add(&list, &node, p + at, length);
    if ((rc == 0) != (length >= ACTOR_PLACEMENT_RECORD)) abort();
    if (rc == 0) {
      if (list.head != node || memcmp(node->record, p + at, ACTOR_PLACEMENT_RECORD) != 0) abort();
      nodes.push_back(node);
    } else if (node) {
      abort();
    }
    at += length;
  }
  if (list.count != nodes.size()) abort();
  // Out of order, so the middle of the list is unlinked too.
  for (size_t i = 0; i < nodes.size(); i += 2)
    if (actor_placement_remove(&list, &nodes[i]) != 0 || nodes[i]) abort();
  for (size_t i = 1; i < nodes.size(); i += 2)
    if (actor_placement_remove(&list, &nodes[i]) != 0) abort();
  if (list.head || list.count) abort();
}

// The description reads words 0..25 only: a record that holds them builds the same key
// however much follows it, and a shorter one is refused.
void run_wave(const uint8_t* p, size_t n) {
  if (n < 1) return;
  const int32_t rate = (int32_t)(int8_t)p[0];
  WaveDescription d, again;
  int rc = wave_description_build(p + 1, n - 1, rate, &d);
  bool usable = n - 1 >= WAVE_PARAMETERS_READ && rate > 0;
  if ((rc == 0) != usable) abort();
  if (!usable) return;
  if (wave_description_build(p + 1, WAVE_PARAMETERS_READ, rate, &again) != 0) abort();
  if (memcmp(&d, &again, sizeof d) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* p = data + 1;
  size_t n = size - 1;
  WorldOctree tree;
  switch (data[0]) {
    case 0: {
      world_octree_init(&tree);
      WorldMarkerVolume* m = nullptr;
      world_marker_volume_create(&m, p, n, &tree);
      if (m) world_marker_volume_release(m);
      world_octree_destroy(&tree);
      break;
    }
    case 1: {
      world_octree_init(&tree);
      WorldZoneVolume* z = nullptr;
      world_zone_volume_create(&z, p, n, &tree);
      if (z) world_zone_volume_release(z);
      world_octree_destroy(&tree);
      break;
    }
    case 2: run_emitters(p, n); break;
    case 3: {
      WorldParameterTable* t = nullptr;
      world_parameter_table_parse(&t, p, n);
      world_parameter_table_free(t);
      break;
    }
    case 4: run_volume(p, n); break;
    case 5: run_block(p, n); break;
    case 6: run_module(p, n); break;
    case 7: {
      static const float defaults[16] = {};
      WorldVolumeDefinition* d = nullptr;
      world_volume_definition_create(&d, p, n, defaults);
      world_volume_definition_release(d);
      break;
    }
    case 8: {
      world_octree_init(&tree);
      WorldLinkedChain* c = nullptr;
      world_linked_chain_create(&c, p, n, &tree);
      if (c) world_linked_chain_release(c);
      world_octree_destroy(&tree);
      break;
    }
    case 9: run_placements(p, n); break;
    case 10: run_wave(p, n); break;
    default: break;
  }
  return 0;
}
