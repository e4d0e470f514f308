// Rider shadow records, the light view they are seen from and the view's projector list.
#include "scene/rider/rider_shadow.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/model/model_draw.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/float/x87.h"
#include "host/runtime/trace_writer.h"
#include "host/float/x87_expr.h"

namespace {

// Each helper stores its result back to single precision before the next call reads it, so the
// nesting and order of calls decide where rounding happens; keep both when changing an expression.
inline float fmul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
inline float fadd(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
inline float fsub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
inline float fdiv(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }

const float kFloatMax = 3.4028235e38f;

bool finite_f(float v) { return v == v && v - v == 0.0f; }

void transpose(const float in[16], float out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = in[r * 4 + c];
}

}  // namespace

// A zero vector is copied unchanged instead of dividing by zero. The three products are computed
// before the first store, so in and out may be the same array.
void shadow_vec3_normalize(const float in[3], float out[3]) {
  const float len = x87_sqrt_f32(fadd(fadd(fmul(in[0], in[0]), fmul(in[1], in[1])), fmul(in[2], in[2])));
  if (len == 0.0f) {
    memmove(out, in, 3 * sizeof(float));
    return;
  }
  const float inv = fdiv(1.0f, len);
  const float z = fmul(in[2], inv);
  const float y = fmul(in[1], inv);
  const float x = fmul(in[0], inv);
  out[2] = z;
  out[1] = y;
  out[0] = x;
}

int rider_shadow_init(RiderShadow* shadow, DrawContext* owner) {
  if (!shadow || !owner) return 22;
  // The owner is read before anything is written, so the record must start zeroed; a second init
  // gives 16 and changes nothing.
  if (shadow->owner) return 16;
  shadow->owner = owner;
  shadow->texture_slot = -1;
  shadow->target_width = SHADOW_TARGET_SIZE;
  shadow->target_height = SHADOW_TARGET_SIZE;
  shadow->valid = 0;
  return 0;
}

// Fits a box seen straight down around the bound bones and derives three matrices from it: clip,
// texture and target. Codes 120, 5 and 33 can leave fields half rewritten, which is why valid is
// cleared after the argument checks and set again only as the last step.
int rider_shadow_view_compute(RiderShadow* s, const float (*bones)[16], uint32_t bone_count, int32_t centre_a,
                              int32_t centre_b, const float light[3], float margin) {
  if (!s || !bones || !light) return 22;
  if (centre_a < 0 || centre_b < 0 || (uint32_t)centre_a >= bone_count || (uint32_t)centre_b >= bone_count)
    return 22;
  s->valid = 0;
  shadow_vec3_normalize(light, s->light);
  const float down_in[3] = {0.0f, 0.0f, -1.0f};
  shadow_vec3_normalize(down_in, s->down);
  const float* a = bones[centre_a] + 12;
  const float* b = bones[centre_b] + 12;
  // The down term is scaled by 0, so the centre is the midpoint: heights 1.0 and 1.4 give 1.2.
  for (int i = 2; i >= 0; --i) s->centre[i] = fsub(fmul(fadd(a[i], b[i]), 0.5f), fmul(s->down[i], 0.0f));
  const float up[3] = {-s->down[0], -s->down[1], -s->down[2]};
  s->plane_distance = x87_vec3_dot(up, s->centre);

  const bool along = s->light[0] == s->down[0] && s->light[1] == s->down[1] && s->light[2] == s->down[2];
  const bool against = s->light[0] == up[0] && s->light[1] == up[1] && s->light[2] == up[2];
  // A light parallel to down would make the cross product below zero and leave no x axis. Light
  // (0, 0, -1) becomes (0.01, 0, -1), whose cross product with down lies along y.
  if (along || against) s->light[0] = fadd(s->light[0], 0.01f);

  float l4[4] = {s->light[0], s->light[1], s->light[2], 0.0f};
  float d4[4] = {s->down[0], s->down[1], s->down[2], 0.0f};
  float cross[4], x_axis[3], y_axis[3];
  vec3_cross(l4, d4, cross);
  shadow_vec3_normalize(cross, x_axis);
  float x4[4] = {x_axis[0], x_axis[1], x_axis[2], 0.0f};
  vec3_cross(d4, x4, cross);
  shadow_vec3_normalize(cross, y_axis);

  float* v = s->light_view;
  memset(v, 0, 16 * sizeof(float));
  // The third row is down, not the light, so depth grows downward and the light only decides how
  // the view is turned about the vertical.
  for (int c = 0; c < 3; ++c) {
    v[c] = x_axis[c];
    v[4 + c] = y_axis[c];
    v[8 + c] = s->down[c];
  }
  v[15] = 1.0f;
  const float c4[4] = {s->centre[0], s->centre[1], s->centre[2], 1.0f};
  float t[4];
  // Runs while the translation elements are still 0; negating the rotated centre then puts the
  // centre at the view's origin.
  if (!x87_mat4_mul_vec4(t, c4, v)) return 5;
  v[3] = -t[0];
  v[7] = -t[1];
  v[11] = -t[2];

  float lo[3] = {kFloatMax, kFloatMax, kFloatMax};
  float hi[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
  for (uint32_t i = 0; i < SHADOW_BOUND_BONES; ++i) {
    const uint32_t bone = s->bound_bones[i];
    if ((int32_t)bone < 0 || bone >= bone_count) return 120;
    float p[4];
    // The fourth float of the bone's last row is used as w, so it has to be 1 for the view's
    // translation to apply.
    if (!x87_mat4_mul_vec4(p, bones[bone] + 12, v)) return 5;
    for (int k = 0; k < 3; ++k) {
      if (p[k] < lo[k]) lo[k] = p[k];
      if (p[k] > hi[k]) hi[k] = p[k];
    }
  }
  const float left = fsub(lo[0], margin), right = fadd(hi[0], margin);
  const float bottom = fsub(lo[1], margin), top = fadd(hi[1], margin);
  const float w = fsub(right, left), h = fsub(top, bottom);
  // Coinciding bones with no margin would divide by zero: nothing to project.
  if (!(w > 0.0f) || !(h > 0.0f) || !finite_f(w) || !finite_f(h) || !finite_f(left) || !finite_f(bottom))
    return 33;
  s->bounds[0] = left;
  s->bounds[1] = right;
  s->bounds[2] = top;
  s->bounds[3] = bottom;

  float clip[16] = {}, prod[16];
  // Maps left..right and bottom..top to -1..1: with left -0.6 and right 0.8, the scale is 2 / 1.4
  // and the offset -0.2 / 1.4, so -0.6 lands on -1.
  clip[0] = fdiv(2.0f, w);
  clip[3] = -fdiv(fadd(right, left), w);
  clip[5] = fdiv(2.0f, h);
  clip[7] = -fdiv(fadd(top, bottom), h);
  // Depth 1 maps to -1 and depth 9000 to 1: (2 - 9001) / 8999 and (18000 - 9001) / 8999.
  clip[10] = fdiv(2.0f, 8999.0f);
  clip[11] = -fdiv(9001.0f, 8999.0f);
  clip[15] = 1.0f;
  mat4_mul(prod, v, clip);
  // The matrices are built with translation in elements 3, 7 and 11; clip and target are stored
  // transposed, texture is not.
  transpose(prod, s->clip);

  float tex[16] = {};
  // Maps left..right to 0..1 and flips the vertical, so top gives 0 and bottom 1. The third output
  // is a constant 1.
  tex[0] = fdiv(1.0f, w);
  tex[3] = -fdiv(left, w);
  tex[5] = -fdiv(1.0f, h);
  tex[7] = fadd(fdiv(bottom, h), 1.0f);
  tex[11] = 1.0f;
  tex[15] = 1.0f;
  mat4_mul(s->texture, v, tex);

  float tgt[16] = {};
  tgt[0] = fdiv(2.0f, w);
  tgt[3] = -fdiv(fadd(right, left), w);
  // The vertical is flipped against clip: top lands on -1 and bottom on 1, with depth held at 1.
  tgt[5] = -fdiv(2.0f, h);
  tgt[7] = fdiv(fadd(top, bottom), h);
  tgt[11] = 1.0f;
  tgt[15] = 1.0f;
  mat4_mul(prod, v, tgt);
  transpose(prod, s->target);

  s->half_target[0] = fdiv(x87_u32_to_f32(s->target_width), 2.0f);
  s->half_target[1] = fdiv(x87_u32_to_f32(s->target_height), 2.0f);
  s->zero_a[0] = s->zero_a[1] = 0.0f;
  s->depth[0] = s->depth[1] = 8192.0f;
  s->zero_b[0] = s->zero_b[1] = 0.0f;
  s->valid = 1;
  return 0;
}

// Appends the shadow as an entry that stores a texture reference. The list grows before the
// reference is taken and the count rises after it, so running out of memory leaves no reference
// behind and a failed call leaves the count as it was.
int shadow_projector_add(const RiderShadow* s, DrawContext* context) {
  if (!s || !context) return 22;
  if (!s->valid || s->texture_slot < 0) return 120;
  if (context->projectors && context->projectors != context->projector_storage) return 129;
  if (context->projector_count >= context->projector_capacity) {
    const uint64_t cap = context->projector_capacity ? context->projector_capacity * 2 : (uint64_t)SHADOW_PROJECTORS_FIRST;
    if (cap < context->projector_capacity || cap > UINT32_MAX || cap > SIZE_MAX / sizeof(ShadowProjector)) return 132;
    void* grown = realloc(context->projector_storage, (size_t)cap * sizeof(ShadowProjector));
    if (!grown) return 12;
    context->projector_storage = (ShadowProjector*)grown;
    context->projector_capacity = cap;
  }
  context->projectors = context->projector_storage;
  TextureSlot* ref = nullptr;
  if (!texture_slot_ref(context, s->texture_slot, &ref)) return 5;
  if (!ref) return 120;
  ShadowProjector* p = &context->projector_storage[context->projector_count++];
  memset(p, 0, sizeof *p);
  memcpy(p->clip, s->clip, sizeof p->clip);
  memcpy(p->texture, s->texture, sizeof p->texture);
  p->slot16 = (uint16_t)s->texture_slot;
  p->slot = s->texture_slot;
  memcpy(p->centre, s->centre, sizeof p->centre);
  p->one = 1.0f;
  p->reference = ref;
  return 0;
}

void shadow_projectors_clear(DrawContext* context) { draw_context_projectors_clear(context); }

void shadow_projectors_free(DrawContext* context) { draw_context_projectors_free(context); }

bool shadow_key_equal(const HeldShadowKey* a, const HeldShadowKey* b) {
  if (!a || !b) return false;
  if (a->phase != SHADOW_PHASE_PRERACE && a->phase != SHADOW_PHASE_COUNTDOWN) return false;
  return a->rider == b->rider && a->instance == b->instance && a->pose == b->pose && a->row == b->row &&
         a->epoch[0] == b->epoch[0] && a->epoch[1] == b->epoch[1] && a->serial == b->serial &&
         a->mode == b->mode && a->phase == b->phase && a->source == b->source;
}

void gameplay_shadow_textures_release(HeldShadows* held) {
  if (!held) return;
  for (HeldShadow& h : held->records) texture_slot_unref(&h.reference);
}

namespace {

int unbuilt_begin(void*, DrawContext*, int32_t, int) { return 129; }
int unbuilt_step(void*, DrawContext*) { return 129; }
void unbuilt_undo(void*, DrawContext*) {}
int unbuilt_mesh(void*, DrawContext*, uint32_t, const float*, const float*) { return 129; }
// With this table rider_shadow_render stops at target_begin and returns the sticky error, or 5
// without one, instead of 129.
const ShadowRenderOps kUnbuiltRender = {nullptr, unbuilt_begin, unbuilt_step, unbuilt_step, unbuilt_undo, unbuilt_mesh};

}  // namespace

const ShadowRenderOps* shadow_render_ops_unbuilt(void) { return &kUnbuiltRender; }

void shadow_colours_set(int32_t mode, float first[4], float second[4]) {
  const float x = mode ? 0.3f : 0.0f;
  first[0] = 1.0f;
  first[1] = first[2] = first[3] = x;
  second[0] = 1.0f;
  second[1] = second[2] = second[3] = 0.3f;
}

// Draws the shadow mesh set into its texture slot in the order begin, clear, matrix, mesh, end.
// The state and matrix pushes are undone in reverse order on the way out, whether or not a step
// failed.
int rider_shadow_render(DrawContext* d, MatrixStack* stack, const RiderShadow* s, const ShadowRenderOps* ops,
                        int32_t mode) {
  if (!d || !stack || !s || !ops) return 120;
  if (!draw_context_state_can_push(d)) return 120;
  if (draw_context_state_push(d)) return 120;
  // Replaces bits 2 to 20 of the blend word and, on the next line, the top six bits of the control
  // word; the other bits keep their values.
  d->state->blend = (d->state->blend & 0xFFE00003u) | 0x00120A04u;
  d->state->control = (d->state->control & 0x03FFFFFFu) | 0x04000000u;
  if (!draw_matrix_push(d, stack)) {
    draw_context_state_pop(d);
    return 16;
  }
  // Collapses a step's own code to 5 unless the context has a sticky error, which is returned as
  // it is.
  auto failed = [d](int rc) { return d->sticky_error ? d->sticky_error : (rc ? 5 : 0); };
  int rc = 0;
  // A failed begin skips target_undo, so an implementation must leave nothing open when it fails.
  if (ops->target_begin(ops->context, d, s->texture_slot, 1)) {
    rc = failed(1);
  } else {
    float first[4], second[4];
    shadow_colours_set(mode, first, second);
    int step = ops->target_clear(ops->context, d);
    // The matrix helpers return non-zero on success, the opposite of the ops, hence the negation.
    if (!step && !draw_matrix_set(d, stack, s->target)) step = 5;
    if (!step) step = ops->mesh_draw(ops->context, d, SHADOW_MESH_SET, first, second);
    if (!step && d->sticky_error) step = d->sticky_error;
    if (!step) step = ops->target_end(ops->context, d);
    if (step) {
      rc = failed(step);
      ops->target_undo(ops->context, d);
      d->target_selector = -1;
    }
  }
  if (!draw_matrix_pop(d, stack) && !rc) rc = 5;
  draw_context_state_pop(d);
  return rc;
}

int rider_model_draw_shadow(DrawContext* d, ModelHandle* model, PoseBuffer* pose, uint32_t set, const float first[4],
                            const float second[4]) {
  if (!d || !d->renderer || !d->renderer->draw_list) return 120;
  model_draw_shadow_pass(model, d, (DrawCommandList*)d->renderer->draw_list, set, first, second, pose);
  return d->sticky_error ? 5 : 0;
}

namespace {

DrawCommandList* list_of(DrawContext* d) {
  return d && d->renderer ? (DrawCommandList*)d->renderer->draw_list : nullptr;
}

int model_begin(void*, DrawContext* d, int32_t slot, int border) {
  return draw_emit_target_begin(d, list_of(d), slot, border) == 1 ? 0 : 5;
}
int model_clear(void*, DrawContext* d) {
  static const float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (!list_of(d)) return 5;
  draw_emit_target_clear(d, list_of(d), kZero);
  return d->sticky_error ? 5 : 0;
}
int model_end(void*, DrawContext* d) { return draw_emit_target_end(d, list_of(d)) == 1 ? 0 : 5; }
// The viewport the begin saved, the view it pushed popped, no target.
void model_undo(void*, DrawContext* d) {
  if (!d) return;
  if (d->state) memcpy(d->state, d->target_record, sizeof *d->state);
  draw_view_pop(d);
  d->target_selector = -1;
}
int model_mesh(void* context, DrawContext* d, uint32_t set, const float first[4], const float second[4]) {
  const ShadowModelDraw* m = (const ShadowModelDraw*)context;
  if (!m) return 120;
  return rider_model_draw_shadow(d, m->model, m->pose, set, first, second);
}
// The null context makes model_mesh return 120; drawing needs a copy of this table whose context
// points at a ShadowModelDraw.
const ShadowRenderOps kModelRender = {nullptr, model_begin, model_clear, model_end, model_undo, model_mesh};

}  // namespace

const ShadowRenderOps* shadow_render_ops_model(void) { return &kModelRender; }

bool held_shadows_apply(uint32_t roster_count, int32_t human_count, uint32_t view_count, uint32_t hold_flag) {
  return roster_count > 1 && human_count == 1 && view_count == 1 && hold_flag == 0;
}

// A slot number alone could still match after the slot's texture was replaced, so the texture's
// pointer is compared with the held reference as well. A match copies the shadow without taking a
// new reference.
bool held_shadow_reuse(const HeldShadows* held, uint32_t position, const TextureSlot* texture,
                       const DrawContext* context, int32_t slot, const HeldShadowKey* key, RiderShadow* out) {
  if (!held || !out || !key || position >= SHADOW_HELD_RECORDS) return false;
  const HeldShadow& h = held->records[position];
  if (!h.reference || h.reference != texture || h.shadow.owner != context || h.shadow.texture_slot != slot ||
      !shadow_key_equal(&h.key, key))
    return false;
  *out = h.shadow;
  return true;
}

// Moves the texture references into the held records: the caller's pointer is nulled so that one
// reference isn't released twice. Incomplete entries are skipped and leave the older record in
// place, and the call still returns 0.
int held_shadows_store(HeldShadows* held, int32_t phase, const HeldShadowEntry* entries, uint32_t count) {
  if (!held || (count && !entries)) return 22;
  if (phase != SHADOW_PHASE_PRERACE && phase != SHADOW_PHASE_COUNTDOWN) return 22;
  // The countdown leaves record 0 alone: given 3 entries and room for them, it stores positions 1
  // and 2, while PreRace stores 0, 1 and 2.
  const uint32_t first = phase == SHADOW_PHASE_PRERACE ? 0u : 1u;
  for (uint32_t i = first; i < count && i < SHADOW_HELD_RECORDS; ++i) {
    const HeldShadowEntry& e = entries[i];
    if (!e.reference || !*e.reference || !e.shadow || !e.key) continue;
    HeldShadow& h = held->records[i];
    texture_slot_unref(&h.reference);
    h.reference = *e.reference;
    *e.reference = nullptr;
    h.shadow = *e.shadow;
    h.key = *e.key;
  }
  return 0;
}

void held_shadows_trace(int32_t phase, uint64_t row, uint64_t serial, uint32_t riders, uint32_t reused) {
  if (phase != SHADOW_PHASE_PRERACE && phase != SHADOW_PHASE_COUNTDOWN) return;
  if (!trace_switch_enabled()) return;
  trace_write_line("NATIVE_%s_SHADOWS row=%llu serial=%llu riders=%u reused=%u\n",
                   phase == SHADOW_PHASE_PRERACE ? "INTRO" : "COUNTDOWN", (unsigned long long)row,
                   (unsigned long long)serial, riders, reused);
}
