/*
 * Runs recorded draw commands and supplies the pools and emitters that record them. An emitter
 * takes a record from the current bank of its kind's pool, fills it and attaches it to a draw list
 * entry. The record's first word points at a slot of draw_command_handlers, so the handler is
 * reached with the record and the context. Handlers typically refresh the matrices, prepare a
 * DrawRequest and hand it to the batcher. A failure latches the context's sticky error, and
 * handlers that test it then draw nothing. Banks follow frame_index mod 2, so draw_pools_select
 * has to run after the index changes and before records are taken.
 */
#include "gfx/draw/draw_kinds.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/present_image_quad.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// ---- common steps ---------------------------------------------------------------------------

void latch(DrawContext* d, int32_t code) {
  // The first code wins: a later failure must not overwrite the one that stopped drawing.
  if (d && d->sticky_error == 0) d->sticky_error = code;
}

// The matrix refresh of a dirty view; false (latched) when the upload fails.
bool refresh(DrawContext* d) {
  // view_dirty is cleared before the upload, so after a failed upload it is the sticky error, not
  // the flag, that keeps later handlers from drawing with old rows.
  if (!d->view_dirty) return true;
  draw_matrix_state_refresh(d);
  d->view_dirty = 0;
  if (draw_matrix_rows_upload(d)) return true;
  draw_context_fail(d);
  return false;
}

// May be null. Most switch tests below read a null block as nothing hidden, but terrain_patch
// draws nothing without one.
const RenderStateBlock* block_of(const DrawContext* d) { return d->state_block; }

const uint8_t* frame_buffer(const DrawContext* d) {
  // The cast to unsigned comes before the remainder, so a negative frame_index still yields a
  // valid slot. The slot may hold null, which the callers turn into a latched error.
  return (const uint8_t*)d->frame_vertex_buffers[(uint32_t)d->frame_index % FRAME_VERTEX_BUFFERS];
}

// The transform matrix (world-view) and the view matrix (world-view-projection): the host
// projects a screen vertex by the second, and moves a billboard's centre by the first.
void transform_block(const DrawContext* d, TransformBlock* t) {
  // The block is copied out by value, but requests keep a pointer to it, so the caller's
  // TransformBlock has to stay alive until its last queue call returns.
  memcpy(t->matrix, d->m.transposed_world_view, sizeof t->matrix);
  memcpy(t->view, d->m.transposed_wvp, sizeof t->view);
  memcpy(t->vectors[0], d->viewport_scale, 16);
  memcpy(t->vectors[1], d->viewport_offset, 16);
}

// Zero is the resting value: handlers that set a fog depth clear it again, so that it does not
// leak into the next command.
void clear_fog_depth(DrawContext* d) { memset(d->fog_depth, 0, sizeof d->fog_depth); }

void set_fog_depth(DrawContext* d, float depth) {
  // Uses the projection held in d->m, so callers refresh first. With projection[10] at 0.5 and a
  // depth of 8 the vector becomes {4, 8, 0, 0}.
  d->fog_depth[0] = x87_expr_mul(d->m.projection[10], depth);
  d->fog_depth[1] = depth;
  d->fog_depth[2] = 0.0f;
  d->fog_depth[3] = 0.0f;
}

// Latches the failure itself; a caller only has to stop, not report again.
bool queue(DrawContext* d, const DrawRequest* r, const BatcherBindings* bind) {
  if (graphics_batcher_draw(d->batcher, r, bind)) return true;
  draw_context_fail(d);
  return false;
}

// A colour channel 0..1 as a byte: x 255, clamped, truncated.
uint32_t byte_of(float v) {
  // For example 0.5 gives 127.5 and so 127. The test is written as !(s > 0.0) so that a NaN also
  // ends as 0 instead of reaching the integer conversion.
  const double s = x87_mul_f32(x87_load_f32(v), 255.0f);
  if (!(s > 0.0)) return 0;
  if (s >= 255.0) return 255;
  return (uint32_t)x87_trunc64(s);
}

// ---- handlers ------------------------------------------------------------------------------

void screen_quad(void* c, DrawContext* d) {
  // A false refresh has already latched its error, so the handler just leaves.
  if (draw_context_failed(d) || !refresh(d)) return;
  if (!screen_quad_submit(d, ((ScreenQuadCommand*)c)->quad)) draw_context_fail(d);
}

// Draws a chain of four-vertex sprites linked by next. The head record's mode decides whether the
// hide switch and the refresh apply to the whole chain, while the stride and request kind follow
// each record's own mode.
void sprites(void* c, DrawContext* d) {
  if (draw_context_failed(d)) return;
  SpriteCommand* s = (SpriteCommand*)c;
  clear_fog_depth(d);
  if (s->mode != 0) {
    // World sprites draw under the scene's transforms, which the next refresh restores.
    d->view_dirty = 1;
  } else {
    // Tested before the refresh, so a hidden chain leaves view_dirty set for the next command that
    // draws.
    if (block_of(d) && (block_of(d)->switches_sprites & 2u)) return;
    if (!refresh(d)) return;
  }
  const uint8_t* buffer = frame_buffer(d);
  if (!buffer) {
    draw_context_fail(d);
    return;
  }
  TransformBlock t;
  transform_block(d, &t);
  for (; s; s = s->next) {
    // World sprites count their first vertex in 48-byte sprite vertices.
    const uint32_t stride = s->mode ? 48 : 24;
    // The whole quad has to lie inside the frame buffer. With first at 10, a screen sprite needs
    // 240 + 96 = 336 bytes and a world sprite 480 + 192 = 672. The sums are 64-bit so that they
    // cannot wrap.
    if (s->first < 0 || (uint64_t)s->first * stride + 4ull * stride > FRAME_VERTEX_BYTES) {
      draw_context_fail(d);
      return;
    }
    DrawRequest r = {};
    if (!draw_request_prepare(d, &r)) {
      draw_context_fail(d);
      return;
    }
    r.vertices = buffer + (uint64_t)s->first * stride;
    r.vertex_count = 4;
    // The kind tells the batcher which vertex layout it reads: 2 goes with the 48-byte vertices, 1
    // with the 24-byte ones.
    r.kind = s->mode ? 2 : 1;
    r.topology = 4;
    r.program = 0;
    r.blocks[DRAW_BLOCK_KIND1_2] = &t;
    // One binding, stage 0; the remaining stage numbers are filler that the count excludes.
    const BatcherBindings bind = {1, {0, 0, 0}};
    if (!queue(d, &r, &bind)) return;
  }
}

void target_clear(void* c, DrawContext* d) {
  if (draw_context_failed(d)) return;
  const TargetClearCommand* t = (const TargetClearCommand*)c;
  // The command stores alpha first, the clear wants it last: {1, 0.5, 0, 0} becomes the bytes
  // {127, 0, 0, 255}.
  const uint8_t rgba[4] = {(uint8_t)byte_of(t->colour[1]), (uint8_t)byte_of(t->colour[2]),
                           (uint8_t)byte_of(t->colour[3]), (uint8_t)byte_of(t->colour[0])};
  if (!graphics_clear(d, rgba, 1.0f, 0)) draw_context_fail(d);
}

void target_begin(void* c, DrawContext* d) {
  if (draw_context_failed(d) || !d->batcher) return;
  const TargetBeginCommand* t = (const TargetBeginCommand*)c;
  // Stays at 15 for the draws inside the target; target_end puts 7 back.
  d->batcher->pipeline.colour_write_mask = 15;
  // A texture slot takes precedence over an image cell. The image is read now, not when the
  // command was recorded, so an image given to the slot in between is the one used; no image at
  // all is an error.
  const uint64_t image = t->slot ? t->slot->image : t->image_cell ? *t->image_cell : 0;
  if (image == 0 || !graphics_select_image_target(d, image)) draw_context_fail(d);
}

void target_end(void*, DrawContext* d) {
  // The record carries nothing this handler needs: the way back is to the context's main colour
  // and depth views.
  if (draw_context_failed(d) || !d->batcher) return;
  d->batcher->pipeline.colour_write_mask = 7;
  if (!graphics_select_targets(d, (uint64_t)(uintptr_t)d->main_colour_view, (uint64_t)(uintptr_t)d->main_depth_view))
    draw_context_fail(d);
}

// Kinds 5 and 6: coloured runs of the frame vertex buffer.
bool vertex_runs(DrawContext* d, const uint8_t* buffer, uint32_t count, uint32_t first, uint32_t topology,
                 uint32_t program, const TransformBlock* t) {
  // An empty run counts as an error like one past the end. The addition is 64-bit, so a huge first
  // cannot wrap round into range.
  if ((uint64_t)first + count > FRAME_VERTEX_CAPACITY || count == 0) {
    draw_context_fail(d);
    return false;
  }
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) {
    draw_context_fail(d);
    return false;
  }
  r.vertices = buffer + (uint64_t)first * sizeof(FrameVertex);
  r.vertex_count = count;
  r.kind = 1;
  r.topology = topology;
  r.program = program;
  r.blocks[DRAW_BLOCK_KIND1_2] = t;
  const BatcherBindings textured = {1, {0, 0, 0}}, plain = {0, {0, 0, 0}};
  // Program 0 samples stage 0; the other program used here, 7, gets no binding.
  return queue(d, &r, program == 0 ? &textured : &plain);
}

// Walks a chain of untextured runs, stopping at the first that fails; vertex_runs has latched the
// error by then.
void vertex_range(void* c, DrawContext* d) {
  if (draw_context_failed(d) || !refresh(d)) return;
  const uint8_t* buffer = frame_buffer(d);
  if (!buffer) {
    draw_context_fail(d);
    return;
  }
  TransformBlock t;
  transform_block(d, &t);
  // These vertices are projected by the view matrix alone, so the world-view part is zeroed rather
  // than left with the scene's values.
  memset(t.matrix, 0, sizeof t.matrix);
  for (const VertexRangeCommand* v = (const VertexRangeCommand*)c; v; v = v->next)
    if (!vertex_runs(d, buffer, v->count, v->first, 2, 7, &t)) return;
}

// Draws a chain of 2D runs under one fog depth, the head record's; the depths of later records are
// not read.
void prims_2d(void* c, DrawContext* d) {
  if (draw_context_failed(d)) return;
  if (block_of(d) && (block_of(d)->prims_2d_switches & PRIMS_2D_DRAW_OFF)) return;
  if (!refresh(d)) return;
  // Fetched before the fog depth is set, so this early return has nothing to clear.
  const uint8_t* buffer = frame_buffer(d);
  if (!buffer) {
    draw_context_fail(d);
    return;
  }
  const Prims2dCommand* p = (const Prims2dCommand*)c;
  set_fog_depth(d, p->depth);
  TransformBlock t;
  transform_block(d, &t);
  memset(t.matrix, 0, sizeof t.matrix);
  // Chosen once for the chain from the applied stage-0 selector: a negative one means no texture,
  // and program 7 draws without a binding.
  const uint32_t program = d->applied.textures[0] >= 0 ? 0 : 7;
  // Leaves by break, not return, so that the fog depth is cleared after a failure too.
  for (; p; p = (const Prims2dCommand*)(uintptr_t)p->next)
    if (!vertex_runs(d, buffer, p->count, p->first, 4, program, &t)) break;
  clear_fog_depth(d);
}

// The record is written here: its depth_vector is filled from the context just before the submit
// reads it. The fog depth is cleared whether or not the submit succeeds.
void immediate_mesh(void* c, DrawContext* d) {
  if (draw_context_failed(d) || !refresh(d)) return;
  ImmediateMeshCommand* m = (ImmediateMeshCommand*)c;
  set_fog_depth(d, m->depth);
  memcpy(m->depth_vector, d->fog_depth, sizeof m->depth_vector);
  if (!immediate_mesh_submit(d, m)) draw_context_fail(d);
  clear_fog_depth(d);
}

void mist(void* c, DrawContext* d) {
  if (draw_context_failed(d) || !refresh(d)) return;
  const RenderSettings* s = d->renderer ? d->renderer->settings : nullptr;
  if (!s || !s->mist_vertices) {
    draw_context_fail(d);
    return;
  }
  // Built on first use and kept for later frames. The last index serves as the built mark, since
  // it is four times the last quad's number. There is no lock, because handlers run on the owner
  // thread.
  static uint16_t indices[MIST_INDICES];
  if (indices[MIST_INDICES - 1] == 0) {
    for (uint16_t k = 0; k < MIST_QUADS; k++) {
      // Two triangles per quad; quad 1 gives 5, 6, 4 and 6, 7, 4.
      const uint16_t q[6] = {(uint16_t)(4 * k + 1), (uint16_t)(4 * k + 2), (uint16_t)(4 * k),
                             (uint16_t)(4 * k + 2), (uint16_t)(4 * k + 3), (uint16_t)(4 * k)};
      memcpy(indices + 6 * k, q, sizeof q);
    }
  }
  MistBlock b = {};
  memcpy(b.words, ((const MistCommand*)c)->words, sizeof b.words);
  memcpy(b.camera, d->m.eye, sizeof b.camera);
  memcpy(b.scene, d->scene_values, sizeof b.scene);
  memcpy(b.view, d->m.transposed_world_view, sizeof b.view);
  memcpy(b.vectors[0], d->viewport_scale, 16);
  memcpy(b.vectors[1], d->viewport_offset, 16);
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) {
    draw_context_fail(d);
    return;
  }
  // The vertices belong to the settings and are only borrowed; they have to outlive the draw.
  r.vertices = s->mist_vertices;
  r.vertex_count = MIST_VERTICES;
  r.indices = indices;
  r.index_count = MIST_INDICES;
  r.kind = 3;
  r.topology = 3;
  r.program = 6;
  r.blocks[DRAW_BLOCK_KIND3] = &b;
  const BatcherBindings bind = {1, {0, 0, 0}};
  // The result can be dropped: nothing follows, and queue has latched any failure.
  queue(d, &r, &bind);
}

// Does not refresh, because the mesh brings its own transform in its constants. Marking the view
// dirty afterwards, also after a failure, makes the next refreshing handler upload the scene's
// matrices again.
void dynamic_mesh(void* c, DrawContext* d) {
  if (draw_context_failed(d)) return;
  if (block_of(d) && (block_of(d)->models_off & 2u)) return;
  if (!dynamic_mesh_submit(d, (const DynamicMeshCommand*)c)) draw_context_fail(d);
  d->view_dirty = 1;
}

void occlusion_quad(void* c, DrawContext* d) {
  if (draw_context_failed(d) || !refresh(d) || !d->batcher) return;
  OcclusionQuadCommand* o = (OcclusionQuadCommand*)c;
  // A record without a query has nobody to report to and is skipped without an error.
  if (!o->query) return;
  // Without an installed hook the command cannot be drawn, which latches its own code instead of
  // the general failure.
  if (!draw_kind_hooks()->occlusion_submit) {
    latch(d, DRAW_CMD_UNBUILT);
    return;
  }
  d->batcher->pipeline.colour_write_mask = 8;
  const int ok = draw_kind_hooks()->occlusion_submit(d, o);
  // Put back before the result is looked at, so a failed submit does not leave mask 8 for the next
  // draw.
  d->batcher->pipeline.colour_write_mask = 7;
  // The query moves to state 2 only once its quad was accepted.
  if (ok) o->query->state = 2;
  else draw_context_fail(d);
}

// Draws a chain of patches from one vertex buffer, chosen once up front. Each patch binds its own
// offset into that buffer and then submits its index set.
void terrain_patch(void* c, DrawContext* d) {
  if (draw_context_failed(d) || !refresh(d)) return;
  const uint8_t* buffer = nullptr;
  uint64_t bytes = 0;
  if (!terrain_source_select(d, &buffer, &bytes)) {
    draw_context_fail(d);
    return;
  }
  const RenderStateBlock* sb = block_of(d);
  for (const TerrainPatchCommand* t = (const TerrainPatchCommand*)c; t; t = t->next) {
    // With the switch off, or without a state block, the chain is still walked but nothing is
    // drawn.
    if (sb && (sb->terrain_drawing & 0xFFu) != 0) {
      // first_vertex is a pointer read at draw time, so it must stay valid until the list has run,
      // and a value changed after recording is the one used.
      if (!t->first_vertex ||
          !terrain_source_bind(d, buffer, bytes, (uint64_t)*t->first_vertex * TERRAIN_VERTEX_BYTES, t->clamp, nullptr)) {
        draw_context_fail(d);
        // Break instead of return: the texture reset and the unbind after the loop must also
        // happen on failure.
        break;
      }
      d->batcher->pipeline.words[2] = 0;
      const int ok = terrain_request_submit(d, t->index_set);
      // Restored before the result is tested, so later draws see 1 whatever happened.
      d->batcher->pipeline.words[2] = 1;
      if (!ok) {
        draw_context_fail(d);
        break;
      }
    }
  }
  // The stages were bound behind the state tracker's back: every stage rebinds next time.
  for (int16_t& s : d->applied.textures) s = 0x7FFF;
  terrain_source_unbind(d);
}

void terrain_xform(void* c, DrawContext* d) {
  if (draw_context_failed(d) || !refresh(d)) return;
  const TerrainXformCommand* t = (const TerrainXformCommand*)c;
  const uint8_t* buffer = nullptr;
  uint64_t bytes = 0;
  // The steps depend on each other from left to right and the first refusal skips the rest. Mode 2
  // is the one that carries a projection.
  if (!terrain_source_select(d, &buffer, &bytes) || !t->first_vertex ||
      !terrain_source_bind(d, buffer, bytes, (uint64_t)*t->first_vertex * TERRAIN_VERTEX_BYTES, 2, t->projection) ||
      !terrain_request_submit(d, t->index_set))
    draw_context_fail(d);
  // Runs after a failure as well, since the bind may already have succeeded; unbinding twice does
  // no harm.
  terrain_source_unbind(d);
}

// Draws the main image into a texture slot's image, then returns to the main targets. Mask,
// sampler addressing and targets are restored even when a step in the middle fails.
void present_image(void* c, DrawContext* d) {
  if (draw_context_failed(d)) return;
  const PresentImageCommand* p = (const PresentImageCommand*)c;
  // The slot was looked up when the command was recorded; if the selector now leads to another
  // slot, the recorded pointer is not used.
  if (p->selector > 2047 || texture_slot_at(&d->textures, (int32_t)p->selector) != p->slot || !p->slot) {
    latch(d, DRAW_CMD_UNBUILT);
    return;
  }
  GraphicsBatcher* b = d->batcher;
  if (!b || b->output_width == 0 || b->output_height == 0 || d->main_image == 0) {
    draw_context_fail(d);
    return;
  }
  bool ok = true;
  // A slot without an image skips the quad, yet the command still succeeds and sets present_skip.
  if (p->slot->image) {
    b->pipeline.colour_write_mask = 15;
    ok = graphics_select_image_target(d, p->slot->image) != 0;
    // Saved before stage 0 is changed; the batcher's samplers are shared with the draws that
    // follow.
    const uint32_t u = b->samplers.address_u[0], v = b->samplers.address_v[0];
    if (ok) {
      b->samplers.address_u[0] = 2;
      b->samplers.address_v[0] = 2;
      ok = graphics_batcher_bind_stage(b, 0, d->main_image) != 0;
    }
    if (ok) {
      // The whole slot image; the whole source as the batcher last bound it.
      PresentImageQuad q;
      // The fill gets the slot's size; the third and fourth components of the far corners are then
      // replaced by the output size. With a 1280 by 720 output, v[1][2] and v[3][2] become 1280,
      // v[2][3] and v[3][3] become 720.
      present_image_quad_fill(&q, (int32_t)p->slot->width, (int32_t)p->slot->height);
      const float sw = x87_u32_to_f32(b->output_width);
      const float sh = x87_u32_to_f32(b->output_height);
      q.v[1][2] = sw;
      q.v[3][2] = sw;
      q.v[2][3] = sh;
      q.v[3][3] = sh;
      const float(*quad)[4] = q.v;
      DrawRequest r = {};
      ok = draw_request_prepare(d, &r) != 0;
      if (ok) {
        r.vertices = quad;
        r.vertex_count = 4;
        r.kind = 4;
        r.topology = 4;
        r.program = 2;
        const BatcherBindings bind = {1, {0, 0, 0}};
        ok = graphics_batcher_draw(b, &r, &bind) != 0;
      }
      // Releases the main image from stage 0 whether or not the quad was drawn; it is about to be
      // a target again.
      if (!graphics_batcher_bind_stage(b, 0, 0)) ok = false;
    }
    b->samplers.address_u[0] = u;
    b->samplers.address_v[0] = v;
  }
  b->pipeline.colour_write_mask = 7;
  if (!graphics_select_targets(d, (uint64_t)(uintptr_t)d->main_colour_view, (uint64_t)(uintptr_t)d->main_depth_view))
    ok = false;
  if (!ok) {
    draw_context_fail(d);
    return;
  }
  // Reached only when each step succeeded, so a failed copy does not set the flag.
  d->present_skip = 1;
}

// Changes the record in place: the 64-byte block is transposed and one component is scaled. A
// record may therefore run once per recording; a second run would transpose the block back and
// scale twice.
void world_job_effect(void* c, DrawContext* d) {
  if (draw_context_failed(d)) return;
  WorldJobEffectCommand* w = (WorldJobEffectCommand*)c;
  float m[16];
  // mat4_transpose needs a source apart from its destination here, hence the copy.
  memcpy(m, w->block, sizeof m);
  mat4_transpose((float*)w->block, m);
  const RenderStateBlock* sb = block_of(d);
  w->vectors1[0][3] = x87_expr_mul(w->vectors1[0][3], sb ? sb->effect_scale : 1.0f);
  WorldJobEffectPayload payload;
  // The payload is taken from the record after the two changes above. When refresh has already
  // latched an error, the second latch changes nothing.
  if (!world_job_effect_payload(&payload, w) || !refresh(d)) {
    draw_context_fail(d);
    return;
  }
  if (!world_job_effect_submit(d, &payload, w)) draw_context_fail(d);
}

// The default has a null hook, so draw_kind_hooks never answers null and callers test the member
// instead.
const DrawKindHooks kUnbuiltHooks = {nullptr};
const DrawKindHooks* g_hooks = &kUnbuiltHooks;
DrawHandler g_skinned = nullptr;

void skinned_model(void* c, DrawContext* d) {
  // The table below is constant, so a replaceable handler is reached through this step. The sticky
  // error is not tested here.
  if (!g_skinned) {
    latch(d, DRAW_CMD_UNBUILT);
    return;
  }
  g_skinned(c, d);
}

}  // namespace

void draw_command_unbuilt(void*, DrawContext* d) { latch(d, DRAW_CMD_UNBUILT); }

// Indexed by command kind, in step with draw_pool_bank_records and kRecordBytes: index 9, for
// example, is skinned_model here and has record size 0 there. Pool records hold the address of an
// entry of this table, so its order and the kinds must change together.
const DrawHandler draw_command_handlers[DRAW_CMD_MAIN_KINDS] = {
    screen_quad,    sprites,       target_clear,  target_begin,         target_end,    vertex_range,
    prims_2d,       immediate_mesh, mist,         skinned_model,        dynamic_mesh,  occlusion_quad,
    terrain_patch,  terrain_xform, present_image, world_job_effect,     draw_command_unbuilt, draw_command_unbuilt,
};

// Answers the handler that was installed before, so a caller can put it back. Null uninstalls,
// after which skinned models latch DRAW_CMD_UNBUILT.
DrawHandler draw_skinned_handler_install(DrawHandler h) {
  DrawHandler before = g_skinned;
  g_skinned = h;
  return before;
}

const DrawKindHooks* draw_kind_hooks(void) { return g_hooks; }
const DrawKindHooks* draw_kind_hooks_install(const DrawKindHooks* h) {
  const DrawKindHooks* before = g_hooks;
  // Null brings back the default hooks. The pointer is kept, not the contents, so the caller's
  // hooks have to stay alive while installed.
  g_hooks = h ? h : &kUnbuiltHooks;
  return before;
}

// ---- pools ---------------------------------------------------------------------------------

const uint32_t draw_pool_bank_records[DRAW_CMD_MAIN_KINDS] = {
    160, 6144, 6, 7, 7, 4096, 6144, 64, 512, 256, 256, 256, 2560, 512, 1, 10, 1024, 256,
};

namespace {

// Record sizes of the kinds whose pools live here; 0 for the kinds their owners pool.
const uint32_t kRecordBytes[DRAW_CMD_MAIN_KINDS] = {
    sizeof(ScreenQuadCommand),  sizeof(SpriteCommand),       sizeof(TargetClearCommand),
    sizeof(TargetBeginCommand), sizeof(TargetEndCommand),    sizeof(VertexRangeCommand),
    sizeof(Prims2dCommand),     sizeof(ImmediateMeshCommand), sizeof(MistCommand),
    0,                          sizeof(DynamicMeshCommand),  sizeof(OcclusionQuadCommand),
    sizeof(TerrainPatchCommand), sizeof(TerrainXformCommand), sizeof(PresentImageCommand),
    sizeof(WorldJobEffectCommand), 0, 0,
};

// Each record starts with its slot word; the pool stores records of a kind's own size.
uint8_t* bank_start(const DrawContext* d, const DrawPool* p) { return (uint8_t*)p->bank[(uint32_t)d->frame_index & 1u]; }

}  // namespace

// Null for a null context or a kind without a pool. The pool may still be empty; callers test
// bank[0].
DrawPool* draw_pool_of(DrawContext* d, uint32_t kind) {
  if (!d) return nullptr;
  switch (kind) {
    case DRAW_CMD_SPRITES: return &d->pools_first[0];
    case DRAW_CMD_VERTEX_RANGE: return &d->pools_first[1];
    case DRAW_CMD_PRIMS_2D: return &d->pools_first[2];
    case DRAW_CMD_TERRAIN_PATCH_XFORM: return &d->pools_first[3];
    case DRAW_CMD_TERRAIN_PATCH: return &d->pools_first[4];
    case DRAW_CMD_SCREEN_QUAD: return &d->pools_first[5];
    case DRAW_CMD_OCCLUSION_QUAD: return &d->pools_first[8];
    case DRAW_CMD_DYNAMIC_MESH: return &d->pools_second[0];
    case DRAW_CMD_TARGET_BEGIN: return &d->pools_second[2];
    case DRAW_CMD_SKINNED_MODEL: return &d->pools_second[3];
    case DRAW_CMD_TRAIL: return &d->pools_second[4];
    case DRAW_CMD_ANIMATED_POINTS: return &d->pools_second[5];
    case DRAW_CMD_WORLD_JOB_EFFECT: return &d->pools_second[6];
    case DRAW_CMD_MIST_BILLBOARDS: return &d->pools_second[7];
    case DRAW_CMD_PRESENT_IMAGE: return &d->pools_second[8];
    case DRAW_CMD_TARGET_END: return &d->pools_second[9];
    case DRAW_CMD_TARGET_CLEAR: return &d->pools_second[10];
    case DRAW_CMD_IMMEDIATE_MESH: return &d->immediate_mesh;
    default: return nullptr;
  }
}

int draw_pool_create(DrawContext* d, uint32_t kind) {
  DrawPool* p = draw_pool_of(d, kind);
  // Refuses a second creation, which would lose the first allocation, and the kinds whose owners
  // make their pools.
  if (!p || p->bank[0] || kRecordBytes[kind] == 0) return 0;
  const uint32_t size = kRecordBytes[kind], n = draw_pool_bank_records[kind];
  // One allocation holds both banks. Target clears have 6 records per bank, so 12 are made and
  // bank 1 starts at the seventh.
  uint8_t* pool = (uint8_t*)calloc(2ull * n, size);
  if (!pool) return 0;
  for (uint64_t i = 0; i < 2ull * n; i++) {
    const DrawHandler* slot = &draw_command_handlers[kind];
    // The first word of each record is set once, here. Taking a record does not write it again, so
    // emitters must leave it alone.
    memcpy(pool + i * size, &slot, sizeof slot);
  }
  p->bank[0] = pool;
  p->bank[1] = pool + (uint64_t)n * size;
  p->cursor = bank_start(d, p);
  return 1;
}

void draw_pool_free(DrawContext* d, uint32_t kind) {
  DrawPool* p = draw_pool_of(d, kind);
  if (!p || kRecordBytes[kind] == 0) return;
  // bank[1] points into the same allocation and must not be freed on its own. Clearing the pool
  // afterwards lets it be created again.
  free(p->bank[0]);
  *p = DrawPool{};
}

// Hands out the next record of the current bank, or null without latching an error. Apart from its
// first word, a record keeps what its last use left, so the caller has to set the fields its
// handler reads.
void* draw_pool_take(DrawContext* d, uint32_t kind) {
  DrawPool* p = draw_pool_of(d, kind);
  if (!p || !p->bank[0] || kRecordBytes[kind] == 0) return nullptr;
  uint8_t* base = bank_start(d, p);
  uint8_t* cursor = (uint8_t*)p->cursor;
  const uint64_t size = kRecordBytes[kind];
  // Catches a full bank, such as a seventh target clear in one frame, and also a cursor still in
  // the other bank because draw_pools_select has not run since frame_index changed.
  if (cursor < base || cursor >= base + size * draw_pool_bank_records[kind]) return nullptr;
  p->cursor = cursor + size;
  return cursor;
}

// Rewinds the pools to the start of the bank for the current frame_index. The records there are
// handed out again, so commands recorded into that bank earlier must have run.
void draw_pools_select(DrawContext* d) {
  if (!d) return;
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) {
    DrawPool* p = draw_pool_of(d, k);
    // Needs no record size, so pools laid out by their owners are rewound here too.
    if (p && p->bank[0]) p->cursor = bank_start(d, p);
  }
  // The morph-model kind has a handler table of its own; its owner lays out the pool.
  DrawPool* morph = &d->pools_second[1];
  if (morph->bank[0]) morph->cursor = bank_start(d, morph);
}

int draw_pool_create_sprites(DrawContext* d) { return draw_pool_create(d, DRAW_CMD_SPRITES); }
int draw_pool_create_clear(DrawContext* d) { return draw_pool_create(d, DRAW_CMD_TARGET_CLEAR); }
int draw_pool_create_end(DrawContext* d) { return draw_pool_create(d, DRAW_CMD_TARGET_END); }
int draw_pool_create_terrain(DrawContext* d) { return draw_pool_create(d, DRAW_CMD_TERRAIN_PATCH); }
void draw_pool_free_sprites(DrawContext* d) { draw_pool_free(d, DRAW_CMD_SPRITES); }
void draw_pool_free_clear(DrawContext* d) { draw_pool_free(d, DRAW_CMD_TARGET_CLEAR); }
void draw_pool_free_end(DrawContext* d) { draw_pool_free(d, DRAW_CMD_TARGET_END); }
void draw_pool_free_terrain(DrawContext* d) { draw_pool_free(d, DRAW_CMD_TERRAIN_PATCH); }

// ---- sprites -------------------------------------------------------------------------------

bool sprite_vertices_room(DrawContext* d, uint32_t n) {
  if (!d) return false;
  // A missing buffer is an error; a full one is only a false answer, left to the caller.
  if (!d->frame_vertices) {
    draw_context_fail(d);
    return false;
  }
  // The limit on n is tested first so that the subtraction is reached with a small n. The
  // comparison is strict, so a run that would end exactly at the capacity is refused.
  return n <= SPRITE_VERTEX_LIMIT && d->frame_vertex_count < FRAME_VERTEX_CAPACITY - n;
}

// On refusal neither the count nor out_first changes.
int sprite_vertices_take(DrawContext* d, uint32_t n, uint32_t* out_first) {
  if (!out_first || !sprite_vertices_room(d, n)) return 0;
  *out_first = d->frame_vertex_count;
  d->frame_vertex_count += n;
  return 1;
}

SpriteCommand* sprite_record_take(DrawContext* d) { return (SpriteCommand*)draw_pool_take(d, DRAW_CMD_SPRITES); }

// The same bounds as draw_pool_take without moving the cursor, so a caller can make sure of a
// record before it spends vertices.
bool sprite_pool_room(DrawContext* d) {
  DrawPool* p = draw_pool_of(d, DRAW_CMD_SPRITES);
  if (!p || !p->bank[0]) return false;
  const SpriteCommand* base = (const SpriteCommand*)bank_start(d, p);
  const SpriteCommand* cursor = (const SpriteCommand*)p->cursor;
  return cursor >= base && cursor < base + draw_pool_bank_records[DRAW_CMD_SPRITES];
}

void frame_triangles_add(DrawContext* d) {
  // A sprite quad is two triangles; the terrain emitters add their patch triangles to the same
  // word.
  if (d) d->frame_vertex_words[0] += 2;
}

// ---- render-target commands ------------------------------------------------------------------

namespace {

uint32_t target_control(uint32_t control, int32_t slot, uint32_t sub_order) {
  // Bits 5 to 25 are rewritten, the others kept: sub-order in 5 to 12, slot in 13 to 23, group
  // from 24. Slot 3 with sub-order 1 gives 0x6000 + 0x20 = 0x6020 below the group.
  return (control & ~0x03FFFFE0u) | (sub_order & 0xFFu) << 5 | ((uint32_t)slot & 0x7FFu) << 13 |
         CONTROL_GROUP_TARGET << 24;
}

// The view push's three stacks come back together.
void view_pop(DrawContext* d, MatrixStack* stack) {
  // If the view stack refuses, the other two are left alone so that the three stay at the same
  // depth.
  if (draw_view_pop(d) != 0) return;
  draw_context_state_pop(d);
  draw_matrix_pop(d, stack);
}

// Asked before an emitter changes any state, so that the later draw_pool_take, whose answer is
// used untested, cannot be null.
bool pool_has_room(DrawContext* d, uint32_t kind) {
  DrawPool* p = draw_pool_of(d, kind);
  if (!p || !p->bank[0]) return false;
  const uint8_t* base = bank_start(d, p);
  const uint8_t* cursor = (const uint8_t*)p->cursor;
  return cursor >= base && cursor < base + (uint64_t)kRecordBytes[kind] * draw_pool_bank_records[kind];
}

}  // namespace

void draw_emit_target_clear(DrawContext* d, DrawCommandList* l, const float colour[4]) {
  if (!d || !l || !colour || !d->state || draw_context_failed(d)) return;
  if (!pool_has_room(d, DRAW_CMD_TARGET_CLEAR)) {
    draw_context_fail(d);
    return;
  }
  // Written to the current state itself, not to a copy, so draws recorded afterwards keep these
  // control bits until they set their own.
  d->state->control = target_control(d->state->control, d->target_selector, TARGET_SUBORDER_CLEAR);
  TargetClearCommand* c = (TargetClearCommand*)draw_pool_take(d, DRAW_CMD_TARGET_CLEAR);
  memcpy(c->colour, colour, sizeof c->colour);
  if (!draw_list_add(d, l, (DrawCommand*)c, d->state)) draw_context_fail(d);
}

// Opens a render target: saves the state, pushes a 128 by 128 view and records the begin command.
// On success the view stays pushed until draw_emit_target_end; on failure all of it is undone and
// 0 is returned.
int draw_emit_target_begin(DrawContext* d, DrawCommandList* l, int32_t selector, int inset) {
  if (!d || !l || !d->state || !d->renderer || !d->renderer->target || !pool_has_room(d, DRAW_CMD_TARGET_BEGIN))
    return 0;
  MatrixStack* stack = d->renderer->matrices;
  if (!stack) return 0;
  // Copied before the push, which also moves the state stack, and stored in target_record only
  // once the push succeeded.
  const RenderStateRecord saved = *d->state;
  if (draw_view_push(d, stack) != 0) return 0;
  memcpy(d->target_record, &saved, sizeof saved);
  // The inset form leaves a border of 2 on each side (2 + 124 + 2 = 128), while the projection
  // covers 128 by 128 in both forms.
  if (inset) draw_view_set_viewport(d, 2, 2, 124, 124, 0);
  else draw_view_set_viewport(d, 0, 0, 128, 128, 0);
  draw_view_set_ortho(d, 0, 0, 128, 128, 0.0f, 1.0f, 0, 0);
  bool ok = false;
  // The viewport and projection calls are not tested one by one; an error they latched shows here.
  if (!draw_context_failed(d)) {
    d->target_selector = selector;
    // The template of the draws inside the target; begin sorts first.
    RenderStateRecord begin = *d->state;
    begin.control = target_control(begin.control, selector, TARGET_SUBORDER_BEGIN);
    d->state->control = begin.control;
    TargetBeginCommand* c = (TargetBeginCommand*)draw_pool_take(d, DRAW_CMD_TARGET_BEGIN);
    // Pooled records keep old pointers, so both are cleared; target_begin takes the image from
    // slot, which is set once the list has accepted the entry.
    c->image_cell = nullptr;
    c->slot = nullptr;
    TextureSlot* slot = nullptr;
    if (draw_list_add_target(d, l, (DrawCommand*)c, &begin, selector, &slot)) {
      c->slot = slot;
      ok = true;
    }
  }
  if (ok) return 1;
  // The state is copied back first, then the stacks are popped, and the selector returns to -1 for
  // no open target.
  memcpy(d->state, d->target_record, sizeof *d->state);
  view_pop(d, stack);
  d->target_selector = -1;
  return 0;
}

int draw_emit_target_end(DrawContext* d, DrawCommandList* l) {
  if (!d || !l || !d->state || !d->renderer || !pool_has_room(d, DRAW_CMD_TARGET_END)) return 0;
  // Brings back the state from before the begin, so the end entry does not inherit what the draws
  // inside the target changed.
  memcpy(d->state, d->target_record, sizeof *d->state);
  RenderStateRecord end = *d->state;
  // Needs the open target's selector, so it comes before the reset to -1.
  end.control = target_control(end.control, d->target_selector, TARGET_SUBORDER_END);
  TargetEndCommand* c = (TargetEndCommand*)draw_pool_take(d, DRAW_CMD_TARGET_END);
  const bool ok = draw_list_add(d, l, (DrawCommand*)c, &end) != nullptr;
  d->target_selector = -1;
  // Popped even when the entry was refused, to balance the push of the begin.
  if (d->renderer->matrices) view_pop(d, d->renderer->matrices);
  return ok ? 1 : 0;
}

// ---- terrain -------------------------------------------------------------------------------

int terrain_source_select(DrawContext* d, const uint8_t** out_buffer, uint64_t* out_bytes) {
  if (!d || !out_buffer || !out_bytes) return 0;
  *out_buffer = nullptr;
  *out_bytes = 0;
  const TerrainSource* s = d->terrain_source;
  if (!s) return 0;
  // A triple source has one buffer per frame copy, so frame 7 reads buffer 1; otherwise buffer 0
  // serves each frame.
  const uint32_t i = s->triple ? (uint32_t)d->frame_index % 3 : 0;
  if (!s->buffers[i]) return 0;
  *out_buffer = s->buffers[i];
  *out_bytes = s->buffer_bytes[i];
  return 1;
}

// Stores pointers to the source and buffer in the batcher, so both must stay alive until the
// unbind. The projection is copied, and zeroed when none is given. An offset equal to bytes passes
// here, but terrain_request_submit then finds no room for a vertex.
int terrain_source_bind(DrawContext* d, const uint8_t* buffer, uint64_t bytes, uint64_t offset, uint32_t mode,
                        const float projection[8]) {
  if (!d || !d->batcher || !d->terrain_source || !buffer || mode > 2 || offset > bytes) return 0;
  TerrainBinding& t = d->batcher->terrain;
  t.source = d->terrain_source;
  t.buffer = buffer;
  t.buffer_bytes = bytes;
  t.offset = offset;
  t.mode = mode;
  if (projection) memcpy(t.projection, projection, sizeof t.projection);
  else memset(t.projection, 0, sizeof t.projection);
  return 1;
}

void terrain_source_unbind(DrawContext* d) {
  // With the source gone, terrain_request_submit refuses until the next bind.
  if (d && d->batcher) d->batcher->terrain = TerrainBinding{};
}

uint32_t terrain_stage_bindings(uint32_t mode, uint32_t out[3]) {
  if (!out) return 0;
  // The stages are always listed in full; the returned count says how many are used: 2, 3 and 1
  // for modes 0, 1 and 2.
  out[0] = 0;
  out[1] = 1;
  out[2] = 2;
  switch (mode) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 1;
    default: return 0;
  }
}

// Draws one index set from the vertices bound by terrain_source_bind. It answers 0 without
// latching; the handlers do that.
int terrain_request_submit(DrawContext* d, uint32_t i) {
  if (!d || !d->batcher) return 0;
  const TerrainBinding& t = d->batcher->terrain;
  const TerrainSource* s = t.source;
  if (!s || s != d->terrain_source || t.mode > 2 || i >= s->set_count || !s->sets || !s->indices) return 0;
  const TerrainIndexSet set = s->sets[i];
  if (set.n < 2) return 0;
  // A set stores only n, and its length follows: n = 17 gives 2 x 17 x 16 = 544 indices. Below 2
  // the product would be empty.
  const uint64_t count = 2ull * set.n * (set.n - 1);
  // Compared by subtraction, after first is known to be in range, so the check cannot overflow.
  if (set.first > s->index_count || count > s->index_count - set.first) return 0;
  const uint16_t* indices = s->indices + set.first;
  // The set does not state its vertex count, so the highest index gives it: 288 means 289
  // vertices, which must all fit between the offset and the buffer's end.
  uint32_t high = 0;
  for (uint64_t k = 0; k < count; k++)
    if (indices[k] > high) high = indices[k];
  const uint64_t vertices = (uint64_t)high + 1;
  if (t.offset > t.buffer_bytes || vertices * TERRAIN_VERTEX_BYTES > t.buffer_bytes - t.offset) return 0;
  TerrainBlock b = {};
  memcpy(b.view, d->m.transposed_world_view, sizeof b.view);
  memcpy(b.vectors[0], d->viewport_scale, 16);
  memcpy(b.vectors[1], d->viewport_offset, 16);
  if (t.mode == 2) memcpy(b.projection, t.projection, sizeof b.projection);
  b.fog = d->scene_fog;
  b.half = 0.5f;
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) return 0;
  r.vertices = t.buffer + t.offset;
  r.vertex_count = (uint32_t)vertices;
  r.indices = indices;
  r.index_count = (uint32_t)count;
  r.topology = 4;
  // Kind and program step with the mode: mode 0 is kind 5 with program 3, mode 2 is kind 7 with
  // program 5.
  r.kind = 5 + t.mode;
  r.program = 3 + t.mode;
  r.blocks[DRAW_BLOCK_KIND5_7] = &b;
  BatcherBindings bind = {};
  bind.count = terrain_stage_bindings(t.mode, bind.stages);
  return graphics_batcher_draw(d->batcher, &r, &bind);
}

void terrain_patch_emit(DrawContext* d, DrawCommandList* l, const TerrainPatchDraw* p) {
  if (!d || draw_context_failed(d)) return;
  const RenderStateBlock* sb = block_of(d);
  // Hidden terrain is dropped quietly, before the arguments are looked at; bad arguments latch an
  // error. The ranges below match the widths of the control fields.
  if (sb && sb->terrain_hidden) return;
  if (!l || !p || !d->state || !p->first_vertex || p->edge_type > 3 || p->layer > 63 || p->view > 31 ||
      p->sub_order > 255 || p->clamp > 1) {
    draw_context_fail(d);
    return;
  }
  // Edge types clamp the stage-0 addressing of the sides drawn at full detail.
  static const uint32_t kAddress[4] = {0, 2, 1, 3};
  // Replaces the two low bits of the current state, so they stay set after the call. Edge type 1
  // writes 2 and type 2 writes 1.
  d->state->state = (d->state->state & ~3u) | kAddress[p->edge_type];
  DrawListEntry* e = draw_list_entry_alloc(d, l, d->state);
  if (!e) {
    draw_context_fail(d);
    return;
  }
  // Only bits 24 and 25 survive from the template. Layer 2 with sub-order 3 gives 0x08000000 +
  // 0x60, with the view in the low bits. The entry is changed, not d->state.
  e->state.control = (e->state.control & 0x03000000u) | (p->layer & 63u) << 26 | (p->sub_order & 0xFFu) << 5 |
                     (p->view & RENDER_CONTROL_VIEW_MASK);
  for (uint32_t k = 0; k < 3; k++) e->state.textures[k] = p->selectors[k];
  TerrainPatchCommand* c = (TerrainPatchCommand*)draw_pool_take(d, DRAW_CMD_TERRAIN_PATCH);
  if (!c) {
    draw_context_fail(d);
    return;
  }
  // The record may come from an earlier frame, and a stale next would make terrain_patch walk into
  // old records.
  c->next = nullptr;
  c->first_vertex = p->first_vertex;
  c->index_set = p->index_set;
  c->clamp = p->clamp;
  d->frame_vertex_words[0] += TERRAIN_PATCH_TRIANGLES;
  if (!draw_entry_attach_patch(e, (DrawCommand*)c, p->patch_set, p->patch, p->pin)) draw_context_fail(d);
}

void draw_emit_patch_xform(DrawContext* d, DrawCommandList* l, const TerrainXformDraw* x) {
  if (!d || draw_context_failed(d)) return;
  if (!l || !x || !x->patch_set || !x->node || !x->first_vertex || !x->matrix || x->index_set > 15 ||
      x->view > 31 || x->sub_order > 255 || !d->renderer || !d->renderer->settings || !d->state) {
    draw_context_fail(d);
    return;
  }
  const DrawPool* pool = draw_pool_of(d, DRAW_CMD_TERRAIN_PATCH_XFORM);
  if (!pool || !pool->bank[0]) {
    draw_context_fail(d);
    return;
  }
  TerrainXformCommand* c = (TerrainXformCommand*)draw_pool_take(d, DRAW_CMD_TERRAIN_PATCH_XFORM);
  // A full pool just drops the patch, while a missing pool was an error above.
  if (!c) return;
  // The state is replaced below, so it is pushed here and popped at the end on both paths.
  if (draw_context_state_push(d) != 0) {
    draw_context_fail(d);
    return;
  }
  // Starts from the settings' defaults, so whatever the caller had set in the current state has no
  // effect on this patch.
  const RenderStateRecord def = d->renderer->settings->state.defaults;
  RenderStateRecord r = def;
  r.state |= 3u;
  r.control = (def.control & 0x1Fu) | 0x0A000000u | (x->sub_order & 0xFFu) << 5;
  r.blend = (def.blend & 0xFFE20003u) | 0x00058A24u;
  r.textures[0] = x->selectors[0];
  r.textures[1] = x->selectors[1];
  *d->state = r;
  DrawListEntry* e = draw_list_entry_alloc(d, l, d->state);
  if (!e) {
    draw_context_fail(d);
  } else {
    draw_entry_set_view(e, x->view);
    c->first_vertex = x->first_vertex;
    c->index_set = x->index_set;
    c->tag = x->tag & 0xFFFFu;
    memcpy(c->matrix, x->matrix, sizeof c->matrix);
    // Takes the leading floats of the same matrix; this is the copy terrain_xform passes to the
    // bind.
    memcpy(c->projection, x->matrix, sizeof c->projection);
    // Triangles are counted only for a patch that was attached.
    if (!draw_entry_attach_patch(e, (DrawCommand*)c, x->patch_set, x->node, x->pin)) draw_context_fail(d);
    else d->frame_vertex_words[0] += TERRAIN_PATCH_TRIANGLES;
  }
  draw_context_state_pop(d);
}

// ---- text ----------------------------------------------------------------------------------

const FontGlyph* font_glyph_find(const Font* f, uint32_t code) {
  if (!f || !f->glyphs || code < f->first) return nullptr;
  // Codes first to last sit in the table without gaps, so the code is an index. Codes below first,
  // or past the table's count, have no glyph and do not get the default.
  if (code <= f->last) {
    const uint32_t i = code - f->first;
    return i < f->count ? &f->glyphs[i] : nullptr;
  }
  // Glyphs above last must be sorted by code. With first 32 and last 126 the search starts at
  // entry 94, the end of the gapless part, which cannot match and does no harm.
  uint32_t low = (uint32_t)(f->last - f->first), high = f->count;
  while (low < high) {
    const uint32_t middle = (low + high) / 2;
    const uint32_t c = f->glyphs[middle].code;
    if (c == code) return &f->glyphs[middle];
    if (c > code) high = middle;
    else low = middle + 1;
  }
  return f->default_glyph;
}

// Turns a zero-terminated string into one sprite quad and one list entry per glyph. Vertices go to
// the frame vertex buffer, the records to the sprite pool, and the sprites handler draws them
// later.
void text_run_emit(DrawContext* d, DrawCommandList* l, const GlyphRun* run) {
  if (!d || !l || !run || draw_context_failed(d)) return;
  const RenderStateBlock* sb = block_of(d);
  if ((sb && sb->text_hidden) || !run->text || !run->font) return;
  const RenderStateRecord* state = run->state ? run->state : d->state;
  const ViewRecord* view = d->view;
  if (!state || !view) return;
  // Factors from glyph size to half the quad's size. With a clipped width of 1280, projection[0]
  // at 2/1280 and scale 1, fx is 0.5, so a glyph 10 wide reaches 5 to each side. The vertical
  // factor is negated, which makes it positive when projection[5] is negative.
  const float fx = x87_expr_mul(x87_expr_mul(x87_expr_mul(view->clipped[2], view->projection[0]), run->scale[0]), 0.25f);
  const float fy =
      x87_expr_mul(x87_expr_mul(x87_expr_mul(view->clipped[3], view->projection[5]), run->scale[1]), -0.25f);
  const uint32_t colour = byte_of(run->colour[0]) << 24 | byte_of(run->colour[1]) << 16 |
                          byte_of(run->colour[2]) << 8 | byte_of(run->colour[3]);
  const uint32_t bank = (uint32_t)d->frame_index & 1u;
  float pen_x = run->pen[0];
  const float pen_y = run->pen[1];
  for (uint32_t i = 0;; i++) {
    const uint32_t code = run->wide ? ((const uint16_t*)run->text)[i] : ((const uint8_t*)run->text)[i];
    if (code == 0) return;
    const FontGlyph* g = font_glyph_find(run->font, code);
    // A code without a glyph is skipped and does not move the pen.
    if (!g) continue;
    // Running out of vertices or list room cuts the text short without an error; a full sprite
    // pool latches one. Both are tested before anything is taken, so the takes below need no
    // checks.
    if (!sprite_vertices_room(d, 4) || l->banks[bank].count >= TEXT_RUN_LIST_LIMIT) return;
    if (!sprite_pool_room(d)) {
      draw_context_fail(d);
      return;
    }
    // Centre of the glyph: width 10, offset 1, scale 2 and pen 100 give (5 + 1) x 2 + 100 = 112.
    // The pen advances only after this has been read.
    const float cx = x87_expr_add(
        x87_expr_mul(x87_expr_add(x87_expr_mul((float)g->width, 0.5f), (float)g->x_offset), run->scale[0]), pen_x);
    const float cy = x87_expr_add(
        x87_expr_mul(x87_expr_add(x87_expr_mul((float)g->height, 0.5f), (float)g->y_offset), run->scale[1]), pen_y);
    pen_x = x87_expr_add(pen_x, x87_expr_mul((float)g->advance, run->scale[0]));
    float centre[4] = {cx, cy, run->depth, 1.0f};
    float clip[4];
    x87_vec4_mul_mat4(clip, centre, d->m.world_view_projection);
    // A zero w would divide by zero, so 1 stands in for it.
    const float w = clip[3] != 0.0f ? clip[3] : 1.0f;
    const float hx = x87_expr_div(x87_expr_mul((float)g->width, fx), w);
    const float hy = x87_expr_div(x87_expr_mul((float)g->height, fy), w);
    uint32_t first = 0;
    sprite_vertices_take(d, 4, &first);
    FrameVertex* v = (FrameVertex*)d->frame_vertices + first;
    // Glyph cells are in texels: u = 64 and width 16 with texel 1/256 run from 0.25 to 0.3125.
    const float u0 = x87_expr_mul((float)g->u, run->texel[0]), v0 = x87_expr_mul((float)g->v, run->texel[1]);
    const float u1 = x87_expr_mul((float)(g->u + g->width), run->texel[0]);
    const float v1 = x87_expr_mul((float)(g->v + g->height), run->texel[1]);
    // Corner order is shared by the four arrays: low x low y, high x low y, low x high y, high x
    // high y. Changing one alone would twist the quad or its texture.
    const float sx[4] = {x87_expr_sub(cx, hx), x87_expr_add(cx, hx), x87_expr_sub(cx, hx), x87_expr_add(cx, hx)};
    const float sy[4] = {x87_expr_sub(cy, hy), x87_expr_sub(cy, hy), x87_expr_add(cy, hy), x87_expr_add(cy, hy)};
    const float su[4] = {u0, u1, u0, u1}, sv[4] = {v0, v0, v1, v1};
    for (uint32_t k = 0; k < 4; k++) v[k] = FrameVertex{sx[k], sy[k], run->depth, colour, su[k], sv[k]};
    SpriteCommand* s = sprite_record_take(d);
    // Set because the record is reused: each glyph is a chain of its own, and mode 0 makes the
    // handler read 24-byte screen vertices.
    s->next = nullptr;
    s->mode = 0;
    s->first = (int16_t)first;
    frame_triangles_add(d);
    DrawListEntry* e = draw_list_entry_alloc(d, l, state);
    if (!e || !draw_entry_attach_textures(e, (DrawCommand*)s)) {
      draw_context_fail(d);
      return;
    }
  }
}
