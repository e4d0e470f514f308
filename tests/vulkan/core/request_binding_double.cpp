/*
 * Fills a ScriptedBinding whose two callbacks find the struct through the user pointer, count
 * their calls and answer from its fields, so a test changes an answer by setting a field between
 * calls. The draw states built here rely on the sizes the initialiser gives its two material
 * entries, so selector and entry index must stay in step.
 */
#include "tests/vulkan/core/request_binding_double.h"

#include <string.h>

#include "tests/support/image_fixtures.h"

namespace {

int validate(void* user, const TargetRequestBinding*) {
  ScriptedBinding* s = (ScriptedBinding*)user;
  s->validate_calls++;
  return s->valid;
}

int registry(void* user, const TargetRequestBinding*, uint64_t token, const TargetRequestDescription* description,
             const TargetRequest** registered, LoadingMaterial* material) {
  ScriptedBinding* s = (ScriptedBinding*)user;
  s->registry_calls++;
  s->last_token = token;
  s->last = *description;
  // The call is recorded before this return, so a scripted refusal still shows its token and
  // description; both outputs are left untouched.
  if (s->registry_code) return s->registry_code;
  *registered = s->registered ? s->registered : s->request;
  *material = s->material;
  return 0;
}

}  // namespace

void scripted_binding_init(ScriptedBinding* s, const RenderTarget* target) {
  TargetRequestBinding* b = &s->binding;
  b->owner = 8;
  // The binding holds its own address and that of s, so the struct must not be copied or moved
  // once set up.
  b->self = b;
  b->identity = 0x1001;
  b->second_identity = 0x2002;
  b->frame_identity = 0x3003;
  b->resource_generation = target->resource_generation;
  b->validate = validate;
  b->registry = registry;
  b->user = s;
  const uint8_t opaque[4] = {200, 100, 50, 255}, clear_texel[4] = {0, 255, 0, 0};
  s->pixels[0] = rgba_checkerboard(32, 32, 4, opaque, clear_texel);
  s->pixels[1] = rgba_indexed(128, 128, 1);
  for (uint32_t e = 0; e < 2; e++) {
    LoadingMaterialEntry& m = s->material.entries[e];
    const uint32_t side = e ? 128 : 32;
    for (const void*& h : m.handles) h = s;
    m.material_id = 0x40 + e;
    m.index = e;
    m.width = m.height = side;
    m.stride = side * 4;
    // Points into the vector's storage, so resizing pixels[e] later would leave the entry
    // dangling.
    m.pixels = s->pixels[e].data();
    m.bytes = s->pixels[e].size();
  }
}

LoadingDrawState loading_quad_state(uint32_t selector, uint32_t material_id) {
  LoadingDrawState d{};
  d.selector = selector;
  d.material_id = material_id;
  d.state[0] = selector ? 0x2C00003u : 0x2C00000u;
  d.state[1] = 0x100A14u;
  d.state[2] = 0x80000000u;
  d.state[3] = 0xFFFF0000u | material_id;
  d.state[4] = 0xFFFFFFFFu;
  const float side = selector ? 128.0f : 32.0f;
  const float xs[2] = {80, 400}, ys[2] = {80, 320};
  for (int i = 0; i < 4; i++) {
    LoadingVertex& v = d.vertices[i];
    v.x = xs[i & 1];
    v.y = ys[i >> 1];
    v.z = 8388608.0f;
    memset(v.bgra, 255, 4);
    // One texel per target pixel: the 32-pixel width spans u 0 to 1 in the 32-texel entry and 0 to
    // 0.25 in the 128-texel one.
    v.u = (i & 1) ? 32.0f / side : 0.0f;
    v.v = (i >> 1) ? 24.0f / side : 0.0f;
  }
  for (int i = 0; i < 4; i++) d.matrix1[i * 5] = d.matrix2[i * 5] = 1.0f;
  for (int i = 0; i < 3; i++) d.viewport_scale[i] = 1.0f;
  d.variant[0] = d.variant[1] = selector ? 3 : 1;
  return d;
}
