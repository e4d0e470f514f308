// Drawing a front-end rider: its light set, the draw layer for the draw only, the model.
#include <string.h>

#include "frontend/scene/char_lights.h"
#include "frontend/scene/char_scene.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_draw.h"
#include "gfx/model/model_pose.h"
#include "gfx/world/light_table.h"
#include "host/float/x87.h"

namespace {

float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }

// NaN fails the first test. An infinity passes it but fails the second, because infinity minus
// infinity is NaN.
bool finite(float v) { return v == v && v - v == 0.0f; }

// The posed position of the body's "hips" bone, from the first part of part number 0.
bool hips_position(const ModelInstance* m, float out[4]) {
  const ModelPart* part = rider_model_part_of_kind(m, 0);
  if (!part || !part->nodes || !m->world) return false;
  int32_t at = model_data_find_node(part->nodes, "hips");
  if (at < 0) return false;
  // The index found is local to the part, so first_node shifts it into the instance's world array.
  // The sum is made in 64 bits so that it cannot wrap before the bound check.
  uint64_t bone = (uint64_t)part->first_node + (uint64_t)at;
  if (bone >= m->node_count) return false;
  memcpy(out, m->world[bone].position, sizeof(float) * 4);
  return true;
}

}  // namespace

// Scales ten rows of four floats. Only the first three of a row take the colour: with scale 2 and
// colour 0.5, a stored 0.5 becomes 0.5 there but 1.0 in the fourth place.
int light_env_blend(float out[40], const LightRecord* set, float scale, const float colour[4]) {
  if (!out || !set || !colour) return 0;
  for (uint32_t i = 0; i < 10; ++i) {
    for (uint32_t k = 0; k < 3; ++k) out[i * 4 + k] = mul(mul(set->c[i][k], scale), colour[k]);
    out[i * 4 + 3] = mul(set->c[i][3], scale);
  }
  return 1;
}

int rider_model_draw(DrawContext* draw, float environment[40], const float position[4], float scale,
                     const float parameters[4]) {
  if (!draw || !environment || !position || !parameters || !finite(scale)) return 0;
  for (int k = 0; k < 4; ++k) {
    if (!finite(position[k])) return 0;
  }
  return 1;
}

void character_scene_draw(CharacterScene* s, DrawContext* draw, DrawCommandList* list, const WorldLightTable* lights,
                          const CharSceneLighting* lighting, int posed) {
  if (!draw || draw_context_failed(draw) || !s) return;
  // These states skip the rider without failing the draw context; the checks after them do fail
  // it.
  if (s->switch_deadline >= 0 || !s->instance || !s->pose_published) return;
  if (s->unload_step != 0 || !s->handle || !draw->view || !list || !draw->state || !lighting) {
    draw_context_fail(draw);
    return;
  }
  const LightRecord* set = light_set_find(lights, character_scene_light_name(s));
  float environment[40];
  // The retain comes last in the chain, so a failure here leaves no reference to give back. Every
  // exit below must release it.
  if (!set || !light_env_blend(environment, set, 1.0f, lighting->colour) || !model_handle_retain_live(s->handle)) {
    draw_context_fail(draw);
    return;
  }
  ModelHandle* held = s->handle;
  ModelInstance* m = s->instance;
  float hips[4];
  // The hips are read from the instance but the draw goes through the handle, so both must mean
  // the same model.
  if (model_handle_instance(held) != m || !hips_position(m, hips) ||
      !rider_model_draw(draw, environment, hips, 1.0f, lighting->parameters)) {
    draw_context_fail(draw);
    model_handle_release(&held);
    return;
  }
  draw_context_set_lights(draw, environment);
  const uint32_t key = draw->state->control;
  // The layer fills the top six bits and the low 26 stay: layer 3 gives 0x0C000000 plus the old
  // low bits. A negative layer leaves the key alone.
  if (s->draw_layer >= 0) draw->state->control = ((uint32_t)s->draw_layer << 26) | (key & 0x03FFFFFFu);
  if (posed) {
    PoseBuffer* pose = model_instance_pose_retain(m);
    if (pose) {
      model_draw_posed(held, draw, list, 0, 0, 0, pose);
      pose_buffer_release(&pose);
    } else {
      draw_context_fail(draw);
    }
  } else {
    model_draw(held, draw, list, 0, 0, 0);
  }
  // The key goes back even after a failure, so that later draws keep their layer.
  draw->state->control = key;
  model_handle_release(&held);
}
