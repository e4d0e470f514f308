/*
 * Builds one rider with skeleton, model instance, animation player, effect view and tables, and
 * wires them together by pointers into the same heap block, so the rig has to stay at the address
 * where it was created. effect_rig_create fills in the whole state; effect_rig_bone and
 * effect_rig_velocity then change pose and motion in place, and effect_rig_free releases it.
 */
#include "tests/support/rider_effect_rig.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/model/rider_binding.h"

namespace {

void identity(float m[16]) {
  memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

RiderEffectRig* effect_rig_create(int index) {
  RiderEffectRig* g = new RiderEffectRig();
  g->rider = static_cast<Rider*>(calloc(1, sizeof(Rider)));
  Rider* r = g->rider;
  r->links.self = r;
  for (uint32_t b = 0; b < RIDER_SKELETON_BONES; b++) {
    r->skeleton.bones[b] = (int32_t)b;
    identity(g->bones[b]);
    // Elements 12 to 14 hold the position: bone 2 of rider 1 stands at x = 20 + 100 = 120, y = 6,
    // z = 52.
    g->bones[b][12] = 10.0f * (float)b + 100.0f * (float)index;
    g->bones[b][13] = 3.0f * (float)b;
    g->bones[b][14] = 50.0f + (float)b;
    memcpy(g->skins[b], g->bones[b], sizeof g->skins[b]);
  }
  g->instance.bones = g->bones;
  g->instance.skins = g->skins;
  g->instance.node_count = RIDER_SKELETON_BONES;
  g->handle = new ModelHandle();
  g->handle->instance = &g->instance;
  r->visuals.model = g->handle;
  for (int32_t& c : g->player.current) c = (int32_t)ANIM_ID_NONE;
  r->skeleton.anim.player = &g->player;
  g->bank = static_cast<AnimDirectory*>(calloc(1, sizeof(AnimDirectory)));
  // The remainder keeps the selection in 0..7 for a non-negative index, so rider 9 gets 1.
  r->select.selection = index % 8;
  r->ground.ground_normal.v[2] = 1.0f;
  r->ground.contact_point.v[0] = 100.0f * (float)index;
  r->ground.contact_point.v[2] = 0.0f;
  r->frame.axis_x.v[0] = 1.0f;
  g->random = 12345u;
  for (uint32_t s = 0; s < RIDER_COLOUR_SLOTS; s++) {
    g->colours[s].effect[0] = 1.0f;
    g->colours[s].effect[1] = 0.1f * (float)(s + 1);
    g->colours[s].effect[2] = 0.2f;
    g->colours[s].effect[3] = 0.5f;
  }
  g->view.random = &g->random;
  g->view.colours = g->colours;
  for (int i = 0; i < 4; i++) g->view.rsqrt_three[i] = 3.0f, g->view.rsqrt_half[i] = 0.5f;
  g->view.transform_row[3] = 1.0f;
  static int dummy;
  g->view.view_transforms = &dummy;
  g->view.particle_context = &dummy;
  g->view.world_params = &dummy;
  // Rock (7), rails (9, 10) and ice (11) throw sparks; rails also in mode 4.
  for (uint32_t k : {7u, 9u, 10u, 11u}) g->surfaces[k].sparks = 1;
  g->surfaces[9].mode4_sparks = g->surfaces[10].mode4_sparks = 1;
  rider_effect_params_defaults(&g->params);
  g->trail = *rider_trail_params_of(&g->params);
  return g;
}

void effect_rig_free(RiderEffectRig* g) {
  if (!g) return;
  // The bank and the rider came from calloc and go to free; the handle and the rig came from new
  // and need delete.
  free(g->bank);
  free(g->rider);
  delete g->handle;
  delete g;
}

void effect_rig_bone(RiderEffectRig* g, uint32_t bone, const float r0[3], const float r2[3], const float pos[3]) {
  // Both tables get the same values, so they agree for this bone. Elements 4 to 6 are not written:
  // after creation they still hold the identity's second axis.
  for (float(*t)[16] : {g->bones, g->skins}) {
    float* m = t[bone];
    memcpy(m, r0, 3 * sizeof(float));
    memcpy(m + 8, r2, 3 * sizeof(float));
    memcpy(m + 12, pos, 3 * sizeof(float));
    m[15] = 1.0f;
  }
}

void effect_rig_velocity(RiderEffectRig* g, float x, float y, float z) {
  float* v = g->rider->ground.velocity.v;
  v[0] = x, v[1] = y, v[2] = z, v[3] = 0.0f;
}
