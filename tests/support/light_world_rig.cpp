/*
 * Wires the rig's own arrays into a light table, a zone table and a streamed world, so the tables
 * point back into the rig and it has to stay in place while they are used.
 */
#include "tests/support/light_world_rig.h"

#include <string.h>

void light_rig_fill(LightWorldRig* rig, uint32_t light, float value) {
  for (auto& v : rig->records[light].c)
    for (float& c : v) c = value;
}

LightWorldRig::LightWorldRig() {
  memset(name_block, 0, sizeof name_block);
  // The 15 characters and the closing zero make 16 bytes, and the names start at offsets 0, 3, 6
  // and 9.
  memcpy(name_block, "LA\0LB\0LS\0TRANSP", 16);
  names[0] = name_block;
  names[1] = name_block + 3;
  names[2] = name_block + 6;
  names[3] = name_block + 9;
  for (uint32_t i = 0; i < LIGHT_RIG_LIGHTS; ++i) light_rig_fill(this, i, 0.0f);
  lights = {};
  lights.count = LIGHT_RIG_LIGHTS;
  lights.name_block = name_block;
  lights.names = names;
  lights.records = records;
  lights.loaded = 1;
  region_table_init(&zone, &lights);
  region_table_resize(&zone, 4);
  object_kinds[0] = 3;
  object_kinds[1] = 2;
  object_kinds[2] = 3;
  // The first value picks an entry of object_kinds, giving kinds 3 and 2; 0x80000000 marks the
  // object without a kind.
  group0[0] = {0, 0, nullptr};
  group0[1] = {1, 0, nullptr};
  group0[2] = {0x80000000u, 0, nullptr};
  group1[0] = {2, 1, nullptr};
  memset(groups, 0, sizeof groups);
  groups[0].kind = 6;
  groups[0].object_count = 3;
  groups[0].objects = group0;
  groups[1].kind = 1;
  groups[1].object_count = 1;
  groups[1].objects = group1;
  world = {};
  world.groups.records = groups;
  world.groups.count = 2;
  world.object_kinds = object_kinds;
  world.object_kind_count = 3;
  for (int32_t& g : set_groups.group) g = -1;
  set_groups.row = 0;
}

LightWorldRig::~LightWorldRig() { region_table_destroy(&zone); }
