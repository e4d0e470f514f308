/*
 * Turns a request to draw a model into lit object records. lit_model_draw_entry translates an
 * actor's request using the installed LitDrawEntry, model_instance_draw_lit finds the light and
 * composes the part matrices, and lit_object_emit_part makes and inserts one record for each mesh
 * part. The context's current render state serves as working space: it is altered for each record,
 * copied by the insertion and put back afterwards. The record bank must have been emptied for the
 * frame before the first record is taken, which the entry does itself.
 */
#include "gfx/world/lit_model.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Borrowed, not owned: an installed entry must stay alive until another one, or null, replaces it.
LitDrawEntry* g_entry = nullptr;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

enum : uint32_t {
  kDepthMax = 0x7FFFF,
  kSortShift = 24,
  kDepthShift = 5,
  // Covers bits 5 to 25: 19 bits of depth from bit 5 and two bits of sort above them, so sort
  // outranks depth.
  kSortKeyMask = 0x03FFFFE0u,
  kStateDecalBit = 0x20000u,  // bit 1 of the record's byte 6
};

uint32_t model_flags(const ModelPartSet* m) { return m->word4 & 0xFFu; }
uint32_t lighting_flags(const ModelPartSet* m) { return (m->word4 >> 8) & 0xFFu; }
float model_scale(const ModelPartSet* m) {
  float s;
  memcpy(&s, &m->words[2], sizeof s);
  return s;
}

void fail(DrawContext* d) { draw_context_fail(d); }

// A failure with its own code, kept when it is the first.
void fail_with(DrawContext* d, int32_t code) {
  if (d && d->sticky_error == 0) d->sticky_error = code;
}

bool binding_ok(const LitDrawOptions* o, const LitInstanceDraw* s) {
  const ModelPartSet* m = s->model;
  // Both the part set and its part table must be the model's own; otherwise the options' check
  // decides, and without one the binding is refused.
  if (s->binding == m && s->binding_parts == m->parts) return true;
  return o->binding_check && o->binding_check(o->binding_context, s->binding, m) == 1;
}

// |v| truncated toward zero.
int32_t abs_trunc(float v) {
  // For example, -12.7 gives 12. The sign is changed in 64 bits, where the lowest 32-bit value can
  // still be negated.
  const int64_t i = x87_f32_to_int(v);
  return (int32_t)(i < 0 ? -i : i);
}

}  // namespace

int mesh_owner_flag(const ModelPartSet* m) {
  if (!m || !m->owner || !m->owner->renderer) return 1;
  return m->owner->renderer->retired ? 0 : 1;
}

int lit_object_emit_part(DrawContext* d, DrawCommandList* l, LitDrawState* st, LitDrawOptions* o,
                         const LitPartDraw* pd) {
  if (!d || !l || !st || !o || !pd || !pd->instance || !pd->instance->model || !d->state) return 0;
  const LitInstanceDraw* in = pd->instance;
  const ModelPartSet* m = in->model;
  if (!binding_ok(o, in) || pd->part >= (uint32_t)m->part_count) {
    fail(d);
    return 0;
  }
  const MeshPartList* list = m->lists ? &m->lists[pd->part] : nullptr;
  // An empty part counts as drawn. It leaves before the marked counter is looked at, so it does
  // not spend it.
  if (!list || list->count <= 0 || !list->entries) return 1;

  // The marked part draws while its counter lasts; a counter of 2 or more is spent at once.
  if ((int32_t)pd->part == o->marked_part) {
    uint32_t* counter = o->marked_external ? o->marked_external : &o->marked_counter;
    if (*counter == 0) {
      fail(d);
      return 0;
    }
    // A counter of 3 draws now and becomes 0, so the next draw of the marked part fails; a counter
    // of 1 is left alone and keeps drawing.
    if (*counter >= 2) *counter = 0;
  }

  float world[16];
  memcpy(world, in->world, sizeof world);
  // The matrix is chosen by the instance's own position, so the lookup has to come before the part
  // matrix changes the translation in world.
  if (o->sway && (model_flags(m) & LIT_MODEL_SWAY)) {
    uint32_t i = 0;
    if (!o->sway_table || !sway_matrix_index(o->sway_table, world[12], world[13], &i)) {
      fail(d);
      return 0;
    }
    // Local deformations come first, as the actors' part transforms compose them.
    mat4_premul(world, o->sway_table->matrices[i]);
  }
  if (pd->composed) mat4_premul(world, pd->composed);

  const uint32_t part_flags = list->word8;
  const bool decal = (part_flags & LIT_PART_DECAL) != 0;
  const RenderStateRecord saved = *d->state;
  if (decal && draw_context_state_push(d) != 0) {
    fail(d);
    return 0;
  }

  const float s = model_scale(m);
  // Scales the vertices only, for example model scale 2 and part scale 1.5 give 3. Translations of
  // model-composed parts received the model scale in model_instance_draw_lit.
  const float diag[16] = {x87_expr_mul(s, in->part_scale[0]), 0, 0, 0, 0, x87_expr_mul(s, in->part_scale[1]), 0, 0,
                          0, 0, x87_expr_mul(s, in->part_scale[2]), 0, 0, 0, 0, 1};
  mat4_premul(world, diag);
  float view_world[16], clip[16];
  mat4_mul(view_world, world, d->m.world_view);
  mat4_mul(clip, view_world, d->m.projection);
  // One depth serves the whole part, so its mesh parts can share a sort key and chain. A view z of
  // -200.5 gives 4799.5 and so 4799.
  const int32_t object_depth = abs_trunc(x87_expr_add(view_world[14], 5000.0f));
  const bool lit = pd->lit || (lighting_flags(m) & LIT_MODEL_WORLD_LIGHT);

  // Failures inside the loop leave by break, never by return, so that the decal pop, the state
  // restore and the error latch below still run.
  bool ok = true;
  for (int32_t k = 0; ok && k < list->count; ++k) {
    const MeshPartEntry& e = list->entries[k];
    *d->state = saved;
    // The material: the instance's override of that index, else the model's.
    if (in->override_count > LIT_MATERIAL_OVERRIDES || e.material >= m->material_count) {
      ok = false;
      break;
    }
    // The limit of eight tested above protects the record's fixed override arrays, filled further
    // down. The material index must lie within the model's count even when overridden, because
    // draw_record tests it again.
    LitObjectRecord* r = lit_object_take(d, st);
    if (!r) {
      ok = false;
      break;
    }
    int16_t textures[2];
    int32_t flags = 0;
    // Overrides replace the first override_count materials by index: with a count of 2, materials
    // 0 and 1 are overridden and material 2 is the model's.
    if (e.material < in->override_count) {
      memcpy(textures, in->override_materials[e.material], 4);
      memcpy(&flags, in->override_materials[e.material] + 4, 4);
    } else {
      const MeshMaterial* mat = m->materials ? m->materials[e.material] : nullptr;
      if (!mat) {
        ok = false;
        break;
      }
      memcpy(textures, mat->textures, 4);
      flags = mat->flags;
    }
    if (o->strip_translucency) flags &= ~(int32_t)LIT_MATERIAL_TRANSLUCENT;
    const uint32_t uf = (uint32_t)flags;
    int32_t lighting = lit ? ((uf & LIT_MATERIAL_TRANSLUCENT) ? LIT_CLASS_LIT_TRANSLUCENT : LIT_CLASS_LIT)
                           : ((uf & LIT_MATERIAL_TRANSLUCENT) ? LIT_CLASS_UNLIT_TRANSLUCENT : LIT_CLASS_UNLIT);

    if (lit) {
      if (!pd->light) {
        ok = false;
        break;
      }
      // The tint below is applied to this copy; the light table's record is shared and stays
      // unchanged.
      memcpy(r->light_block, pd->light->c, sizeof r->light_block);
      if (model_flags(m) & LIT_MODEL_TINTED) {
        const LitColourSource* src = in->colour_source;
        if (!src && o->colour_provider) src = o->colour_provider(o->provider_context, m);
        if (!src) {
          fail_with(d, LIT_ERROR_NO_COLOUR_SOURCE);
          ok = false;
          break;
        }
        float colour[4];
        lit_object_colour(src, o->default_colour, o->colour_factor, colour);
        light_block_tint(r->light_block, colour);
      }
    }

    RenderStateRecord* state = d->state;
    // Flag bit 20 becomes state bit 0 and flag bit 19 becomes state bit 1: flags 0x180000 give 3.
    state->state = (state->state & ~3u) | ((uf >> 20) & 1u) | ((uf >> 18) & 2u);
    int32_t depth = object_depth;
    uint32_t sort = 0;
    int32_t program = 0;
    // Decal is tested first, so a decal part ignores its translucency flags; all decals get sort 2
    // and the same, largest depth.
    if (decal) {
      state->blend = (state->blend & ~0x7FFCu) | kStateDecalBit | (7u << 2);
      program = 6;
      depth = kDepthMax;
      sort = 2;
    } else if ((uf & 0x60000u) || in->alpha < 1.0f || (e.kept & LIT_MESH_PART_TRANSLUCENT)) {
      sort = (uf & 0x40000u) ? 2 : (in->alpha < 1.0f ? 2 : 1);
      // The depth is turned round so that the order within translucent records is the reverse of
      // the opaque one: 4799 becomes 524287 - 4799 = 519488.
      depth = abs_trunc(x87_expr_sub(x87_i32_to_f32((int32_t)kDepthMax), x87_i32_to_f32(depth)));
      // Bit 21 wins when both translucent material bits are set: 0x600000 gives program 4,
      // 0x400000 gives 5.
      program = (uf & 0x200000u) ? 4 : (uf & LIT_MATERIAL_TRANSLUCENT) ? 5 : 0;
      // The added values lie wholly inside the field just cleared, so the additions cannot carry
      // into other bits.
      state->blend = (state->blend & ~0x1FFFCu) + (sort < 2 ? 0x4000u : 0u) + 0x18014u;
    } else {
      program = (uf & 0x200000u) ? 1 : (uf & LIT_MATERIAL_TRANSLUCENT) ? 2 : 0;
      state->blend = (state->blend & ~0x1807Cu) | 4u;
    }
    // Must follow the choice above, whose program it replaces, and precede the sources below,
    // which depend on the lighting class.
    if (in->flags & LIT_DRAW_NO_LIGHTING) {
      lighting = LIT_CLASS_NONE;
      program = 0;
      state->blend &= ~0x7F80u;
    }

    r->position_source = MeshSource{m->node, 0};
    // Lit records read slot 0 for both sources; the others read slot 1. The colour base follows
    // from this, and its -1 tells draw_record to load the light block.
    r->normal_source = MeshSource{m->node, (lighting == LIT_CLASS_LIT || lighting == LIT_CLASS_LIT_TRANSLUCENT) ? 0u : 1u};
    r->vertex_base = e.index_kept;
    r->colour_base = r->normal_source.slot == 0 ? -1 : (int32_t)e.index_kept;
    r->part_index = (uint32_t)k;
    r->alpha = in->alpha;
    r->parts = list;
    r->materials = m->materials;
    r->material_count = m->material_count;
    for (uint32_t i = 0; i < in->override_count; ++i) {
      // The words are copied because the record is drawn after this call returns. The pointers
      // refer into the record itself, so a record must not be moved or copied.
      memcpy(r->override_words[i], in->override_materials[i], 8);
      r->overrides[i] = r->override_words[i];
    }
    memcpy(r->textures, textures, sizeof textures);
    r->material_flags = flags;
    r->material_index = e.material;
    r->single_material = 1;
    r->scroll[0] = in->scroll ? in->scroll[0] : 0.0f;
    r->scroll[1] = in->scroll ? in->scroll[1] : 0.0f;
    mat4_transpose(r->world, world);
    mat4_transpose(r->clip, clip);
    r->lighting_class = lighting;
    r->program_class = program;
    // Only the first texture enters the state. Records differing in the second may still chain,
    // since draw_record binds both for each record.
    state->textures[0] = textures[0];
    // The mask keeps a large depth out of the sort bits. Sort 1 with depth 5200 gives 0x1028A00.
    state->control = (state->control & ~kSortKeyMask) | (sort << kSortShift) |
                     (((uint32_t)depth & kDepthMax) << kDepthShift);
    ok = lit_object_insert(d, l, r) == 1;
    if (ok) st->primitives += e.index_count / 3u;
  }
  if (decal) draw_context_state_pop(d);
  *d->state = saved;
  if (!ok) fail(d);
  return ok ? 1 : 0;
}

int model_instance_draw_lit(DrawContext* d, DrawCommandList* l, LitDrawState* st, LitDrawOptions* o,
                            const LitInstanceDraw* in) {
  if (!d || !o || !in || !in->model || !in->world) return 0;
  // A skipped or fully transparent instance succeeds before its binding, light or parts are
  // checked.
  if (o->skip || in->alpha == 0.0f) return 1;
  const ModelPartSet* m = in->model;
  if (!l || !st || !m->node || !m->parts || !mesh_owner_flag(m) || !binding_ok(o, in)) {
    fail(d);
    return 0;
  }
  uint32_t lit = 0;
  const LightRecord* light = nullptr;
  if (lighting_flags(m) & LIT_MODEL_WORLD_LIGHT) {
    LitObject object{in->light_key, 0, {in->world[12], in->world[13], in->world[14], 1.0f}, nullptr};
    // Looked up once at the instance's position and shared by all its parts.
    light = world_object_light_update(o->light.cache, o->light.slots, o->light.regions, o->light.region_state,
                                      &object, nullptr, 1.0f, o->light.stamp);
    if (!light) {
      fail(d);
      return 0;
    }
    lit = 1;
  }

  const uint32_t parts = (uint32_t)m->part_count;
  float* composed = nullptr;
  if (in->part_matrices) {
    if (in->part_count < parts) {
      fail(d);
      return 0;
    }
  } else if (parts) {
    composed = (float*)malloc((size_t)parts * 64);
    if (!composed) {
      fail(d);
      return 0;
    }
    const float s = model_scale(m);
    for (uint32_t p = 0; p < parts; ++p) {
      float mat[16];
      memcpy(mat, m->parts[p].matrix ? m->parts[p].matrix : kIdentity, sizeof mat);
      // Only the translation is scaled, so the joints move apart as far as the vertices grow.
      for (int c = 0; c < 3; ++c) mat[12 + c] = x87_expr_mul(mat[12 + c], s);
      const int32_t parent = m->parts[p].parent;
      // A parent is used only if it comes earlier, since its composed matrix must already exist.
      // Part 3 with parent 1 is multiplied by matrix 1; with parent -1 or 5 it is treated as a
      // root.
      if (parent >= 0 && (uint32_t)parent < p) mat4_mul(composed + 16 * p, mat, composed + 16 * parent);
      else memcpy(composed + 16 * p, mat, sizeof mat);
    }
  }
  int ok = 1;
  for (uint32_t p = 0; ok && p < parts; ++p) {
    const LitPartDraw pd{in, p, in->part_matrices ? in->part_matrices + 16 * p : composed + 16 * p, lit, light};
    // The first failing part ends the loop; records inserted before it stay in the list.
    ok = lit_object_emit_part(d, l, st, o, &pd);
  }
  free(composed);
  return ok;
}

void lit_draw_options_default(LitDrawOptions* o) {
  if (!o) return;
  *o = LitDrawOptions{};
  // Zero would mark part 0, and with the zeroed counter its draw would fail.
  o->marked_part = -1;
  for (float& c : o->default_colour) c = 1.0f;
  o->colour_factor = 1.0f;
}

LitDrawEntry* lit_model_entry_install(LitDrawEntry* entry) {
  LitDrawEntry* before = g_entry;
  g_entry = entry;
  return before;
}

bool lit_model_draw_entry(void*, void* draw_context, const LitDrawRequest* q) {
  DrawContext* d = (DrawContext*)draw_context;
  LitDrawEntry* e = g_entry;
  // A request without a model or placement is refused without latching, as the draw does.
  if (!d || !q || !q->lit || !q->transform || !q->lit->model || !q->lit->model->mesh_words[0]) return false;
  if (!e || !d->renderer || !d->renderer->draw_list) {
    fail(d);
    return false;
  }
  if (!e->state.pool && !lit_draw_state_create(&e->state)) {
    fail(d);
    return false;
  }
  // Emptying the bank twice in one frame would hand out records the list still refers to. The
  // framed flag covers the first draw, when the counter may equal the stored zero.
  if (!e->framed || e->frame_counter != d->frame_counter) {
    lit_draw_state_frame(&e->state, d);
    e->frame_counter = d->frame_counter;
    e->framed = 1;
  }
  const WorldLitRecord* lit = q->lit;
  // Colour source and scroll stay null, so a tinted model depends on the options' provider and the
  // scroll is zero.
  LitInstanceDraw in{};
  in.model = (const ModelPartSet*)(uintptr_t)lit->model->mesh_words[0];
  in.binding = (const void*)(uintptr_t)q->mesh_words[0];
  in.binding_parts = (const void*)(uintptr_t)q->mesh_words[1];
  in.world = q->transform;
  in.alpha = q->alpha;
  for (float& c : in.part_scale) c = lit->part_scale;
  in.part_matrices = q->part_matrices;
  in.part_count = q->part_count;
  in.flags = q->flags;
  in.light_key = lit->group;
  in.override_materials = e->override_materials;
  in.override_count = e->override_count;
  return model_instance_draw_lit(d, (DrawCommandList*)d->renderer->draw_list, &e->state, &e->options, &in) == 1;
}

void lit_model_fill_actor_neighbours(ActorNeighbourOps* t) {
  if (t) t->model_draw_lit = lit_model_draw_entry;
}
