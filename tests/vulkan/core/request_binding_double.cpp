#include "tests/vulkan/core/request_binding_double.h"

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
  if (s->registry_code) return s->registry_code;
  *registered = s->registered ? s->registered : s->request;
  *material = s->material;
  return 0;
}

}  // namespace

void scripted_binding_init(ScriptedBinding* s, const RenderTarget* target) {
  TargetRequestBinding* b = &s->binding;
  b->owner = 8;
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
    m.pixels = s->pixels[e].data();
    m.bytes = s->pixels[e].size();
  }
}
