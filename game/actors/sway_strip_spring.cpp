#include "game/actors/controller_internal.h"
#include "game/actors/sway_strip.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

const float kVelocityScale = 0.1f;
const float kContactScale = 0.001f;

int unbuilt_quad(void*, const WorldObject*, SwayQuad*) { return ZARN_ENOTSUP; }
void* unbuilt_record_context(void*, const WorldConstants*) { return nullptr; }
bool unbuilt_create(void*, void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return false;
}
bool unbuilt_fill(void*, void*, const float*, uint32_t, const float*, uint32_t, const float*, uint32_t) {
  return false;
}
bool unbuilt_update(void*, void*, const float*, uint32_t) { return false; }
bool unbuilt_release(void*, void** slot) {
  if (slot) *slot = nullptr;
  return true;
}
void* unbuilt_mesh_context(void*, const void*) { return nullptr; }
int unbuilt_ready(void*, const WorldObject*) { return ZARN_ENOTSUP; }
bool unbuilt_draw(void*, void*, void*, void*, const WorldObject*) { return false; }

const SwayStripNeighbourOps kUnbuilt = {nullptr,         unbuilt_quad,   unbuilt_record_context, unbuilt_create,
                                        unbuilt_fill,    unbuilt_update, unbuilt_release,        unbuilt_mesh_context,
                                        unbuilt_ready,   unbuilt_draw};
const SwayStripNeighbourOps* g_ops = &kUnbuilt;

}  // namespace

const SwayStripNeighbourOps* sway_strip_neighbours_unbuilt(void) { return &kUnbuilt; }

const SwayStripNeighbourOps* sway_strip_neighbours_install(const SwayStripNeighbourOps* ops) {
  const SwayStripNeighbourOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const SwayStripNeighbourOps* sway_strip_neighbours(void) { return g_ops; }

void sway_spring_kick(SwaySpring* s, float x) {
  if (!s) return;
  float a = add(s->amplitude, x87_from_bits32(x87_bits32(x) & 0x7FFFFFFFu));
  if (greater(a, 1.0f)) a = 1.0f;
  s->amplitude = a;
  bool negative = x87_equal_f32(s->velocity, 0.0f) ? less(x, 0.0f) : less(s->velocity, 0.0f);
  s->velocity = mul(a, negative ? neg(kVelocityScale) : kVelocityScale);
}

void sway_spring_contact(SwaySpring* s, const ControllerContact* k) {
  if (!s || !k) return;
  int c = x87_compare_f32(s->amplitude, 1.0f);
  if (c != X87_LESS && c != X87_UNORDERED) return;
  float d = mul(k->axis[0], k->velocity[0]);
  for (int i = 1; i < 4; ++i) d = add(d, mul(k->axis[i], k->velocity[i]));
  sway_spring_kick(s, mul(mul(d, k->scalar), kContactScale));
  if (s->left == 0) s->left = SWAY_PASS_COUNTDOWN;
  if (s->right == 0) s->right = SWAY_PASS_COUNTDOWN;
}
