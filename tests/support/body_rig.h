// A course of terrain patches under one octree root for the body tests: a player world
// bound to a holder whose render settings are a stand-in, and patches facing up.
#pragma once

#include <string.h>

#include <memory>

#include "game/rider/body/rider_probes.h"
#include "game/world/world_holder.h"
#include "gfx/world/terrain_patch.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"
#include "tests/support/collision_builders.h"

struct BodyWorld {
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  alignas(16) unsigned char settings[64] = {};
  WorldOctreeNode root = {};
  PlayerWorld world = {};
  BodyWorld() {
    holder->octree.roots[0].cell = {12, 0, 0, 0};  // 0..4096 on each axis
    holder->octree.roots[0].node = &root;
    holder->render_settings = (RenderSettings*)settings;
    world.holder = holder.get();
    EXPECT_EQ(terrain_sample_cache_create(&world.cache), ZARN_OK);
  }
  ~BodyWorld() { terrain_sample_cache_free(&world.cache); }
  void link(OctreeLink* link, uint32_t list) {
    link->prev = nullptr;
    link->next = root.head[list];
    if (link->next) link->next->prev = link;
    root.head[list] = link;
  }
  // z = a u + b v over (x0 .. x0 + 1000, y0 .. y0 + 1000), its triangles facing up.
  void patch(TerrainPatch* p, uint32_t id, float x0, float y0, float a, float b, uint16_t surface = 7) {
    collision_patch_plane(p, id, x0, y0, b, a, surface);
    // u and v swapped: x follows v and y follows u, which turns the triangles over.
    p->coefficients[3][2][0] = 0.0f;
    p->coefficients[2][3][0] = 1000.0f;
    p->coefficients[2][3][1] = 0.0f;
    p->coefficients[3][2][1] = 1000.0f;
    link(&p->link, 1);
  }
};
