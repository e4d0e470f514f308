/*
 * Draws points over terrain patches from a deferred command. Patches gather in a TerrainJobList,
 * their grid nodes are bound and pinned during the patch drain, terrain_job_emit queues a slot as
 * the command, and terrain_job_handler later runs the installed draw and empties the list. The
 * list's users count covers commands emitted but not yet run, cancelled or released, and a command
 * gives its count back once. With terrain_job_draw installed, the path goes on through draw_points
 * and draw_patch to terrain_job_submit.
 */
#include "gfx/world/terrain_jobs.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/graphics_batcher.h"
#include "game/actors/actor_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

void terrain_job_list_init(TerrainJobList* l) {
  if (!l) return;
  *l = TerrainJobList{};
  l->enabled = 1;
  l->density = 8.0f;
  l->scale = 10.0f;
  l->parameters[0] = 0.0f;
  l->parameters[1] = 3.0f;
  l->turn_rate = -0.01f;
}

// Returns what the entries hold: the node pins, then the patch references. The set is forgotten
// last, because unpinning needs it. The settings and the users count stay.
void terrain_job_list_clear(TerrainJobList* l) {
  if (!l) return;
  for (uint32_t i = 0; i < TERRAIN_JOB_PATCHES; ++i) {
    if (l->nodes[i] && l->set) terrain_patch_node_unpin(l->set, l->nodes[i]);
    l->nodes[i] = nullptr;
    terrain_patch_release(&l->patches[i]);
  }
  l->count = 0;
  l->set = nullptr;
}

int terrain_job_list_add(TerrainJobList* l, TerrainPatch* p) {
  if (!l) return 0;
  // A list that is off or suspended reports success but also drops what it had gathered.
  if (!l->enabled || l->suspended) {
    terrain_job_list_clear(l);
    return 1;
  }
  // The capacity is tested first, so a full list takes no reference.
  if (l->count >= TERRAIN_JOB_PATCHES || !terrain_patch_retain(p)) return 0;
  l->patches[l->count] = p;
  l->nodes[l->count] = nullptr;
  ++l->count;
  return 1;
}

// Gives a patch's entries their grid node; a patch that is not in the list is fine and returns 1.
// Entries with the same key each take a pin, which matches the one unpin per entry in
// terrain_job_list_clear.
int terrain_job_bind_node(TerrainJobList* l, TerrainPatchSet* s, TerrainPatchNode* n, const TerrainPatch* p) {
  if (!l || !s || !n || !p || n->key != (int32_t)p->key || (l->set && l->set != s)) return 0;
  for (uint32_t i = 0; i < l->count; ++i) {
    if (!l->patches[i] || l->patches[i]->key != p->key) continue;
    if (!l->nodes[i]) {
      if (!terrain_patch_node_pin(s, n)) return 0;
      l->set = s;
      l->nodes[i] = n;
    } else if (l->nodes[i] != n) {
      return 0;
    }
  }
  return 1;
}

namespace {

int unbuilt_draw(DrawContext*, TerrainJobList*) { return 129; }
const TerrainJobDrawOps kUnbuiltDraw = {unbuilt_draw};
const TerrainJobDrawOps* g_draw = &kUnbuiltDraw;

const DrawHandler kJobHandler[1] = {terrain_job_handler};

TerrainJobList* renderer_list(const DrawContext* d) {
  return d && d->renderer && d->renderer->settings ? (TerrainJobList*)d->renderer->settings->terrain_jobs : nullptr;
}

void slot_release(DrawCommand* command) {
  TerrainJobSlot* s = (TerrainJobSlot*)command;
  if (!s) return;
  // A command that ran or was cancelled has already given its user back; one dropped unrun does it
  // here, and the last user empties the list.
  if (!s->done && !s->cancelled && s->list && s->list->users > 0 && --s->list->users == 0)
    terrain_job_list_clear(s->list);
  s->list = nullptr;
  s->pending = s->done = s->cancelled = 0;
}

}  // namespace

const TerrainJobDrawOps* terrain_job_draw_ops_unbuilt(void) { return &kUnbuiltDraw; }
const TerrainJobDrawOps* terrain_job_draw_ops(void) {
  static const TerrainJobDrawOps ops = {terrain_job_draw};
  return &ops;
}
const TerrainJobDrawOps* terrain_job_draw_ops_install(const TerrainJobDrawOps* ops) {
  const TerrainJobDrawOps* old = g_draw;
  g_draw = ops ? ops : &kUnbuiltDraw;
  return old;
}

// The squared box diagonal sets the count: a cube with sides of 1000 gives 3000000 / 3000000 = 1,
// so parameter 1 and density 8 make 8 points.
int32_t terrain_job_point_count(const TerrainPatch* p, float parameter, float density) {
  if (!p) return 0;
  float d2 = 0.0f;
  for (uint32_t k = 0; k < 3; ++k) {
    const float d = x87_expr_sub(p->box_min[k], p->box_max[k]);
    d2 = x87_expr_mul_add(d, d, d2);
  }
  const float n = x87_expr_mul(x87_expr_mul(x87_expr_div(d2, 3000000.0f), parameter), density);
  // Written as a negation so that a NaN gives 0 too; the cap below comes before the cast to keep
  // it in range.
  if (!(n > 0.0f)) return 0;
  if (n >= (float)TERRAIN_JOB_POINTS_MAX) return (int32_t)TERRAIN_JOB_POINTS_MAX;
  return (int32_t)n;
}

int terrain_job_slots_create(DrawContext* d) {
  if (!d || d->terrain_job_slots) return 0;
  TerrainJobSlot* s = (TerrainJobSlot*)calloc(TERRAIN_JOB_SLOTS, sizeof(TerrainJobSlot));
  if (!s) return 0;
  for (uint32_t i = 0; i < TERRAIN_JOB_SLOTS; ++i) s[i].handler = kJobHandler;
  d->terrain_job_slots = s;
  return 1;
}

int terrain_job_slots_free(DrawContext* d) {
  if (!d) return 0;
  TerrainJobSlot* s = (TerrainJobSlot*)d->terrain_job_slots;
  if (!s) return 1;
  for (uint32_t i = 0; i < TERRAIN_JOB_SLOTS; ++i)
    if (s[i].pending) return 0;
  free(s);
  d->terrain_job_slots = nullptr;
  return 1;
}

// Two slots serve each frame parity: frame 7 uses slots 2 and 3. Having neither free latches the
// context's error.
void terrain_job_emit(DrawContext* d, DrawCommandList* l) {
  if (!d || draw_context_failed(d)) return;
  TerrainJobList* list = renderer_list(d);
  TerrainJobSlot* slots = (TerrainJobSlot*)d->terrain_job_slots;
  TerrainJobSlot* s = nullptr;
  if (slots && list && l && d->state) {
    // The bank's two slots; a pending one still belongs to an earlier frame's entry.
    TerrainJobSlot* bank = slots + 2 * ((uint32_t)d->frame_index & 1u);
    s = !bank[0].pending ? &bank[0] : !bank[1].pending ? &bank[1] : nullptr;
  }
  if (!s) {
    draw_context_fail(d);
    return;
  }
  RenderStateRecord r = *d->state;
  r.textures[3] = r.textures[0];
  DrawListEntry* e = draw_list_entry_alloc(d, l, &r);
  if (!e) {
    draw_context_fail(d);
    return;
  }
  // Counting up from -1 would give 0, and a list in use would look free.
  if (list->users == -1) {
    s->list = nullptr;
    draw_context_fail(d);
    return;
  }
  s->list = list;
  ++list->users;
  s->pending = 1;
  s->done = s->cancelled = 0;
  // The slot is marked pending and counted before this, so slot_release can undo both if attaching
  // fails.
  if (!draw_entry_attach_textures_release(e, (DrawCommand*)s, slot_release)) {
    slot_release((DrawCommand*)s);
    draw_context_fail(d);
  }
}

void terrain_job_handler(void* command, DrawContext* d) {
  TerrainJobSlot* s = (TerrainJobSlot*)command;
  if (!s || !d) return;
  // A cancelled command no longer counts among the list's users: it does nothing, even
  // once the cancel has left the list without users.
  if (s->pending && !s->done && s->cancelled) return;
  if (!s->pending || s->done || !s->list || s->list->users <= 0 || s->list != renderer_list(d)) {
    draw_context_fail(d);
    return;
  }
  // While this is set terrain_job_cancel refuses, so it does not empty the list under the draw.
  s->running = 1;
  if (draw_context_failed(d)) {
    terrain_job_list_clear(s->list);
  } else if (!s->list->count || !s->list->enabled) {
    terrain_job_list_clear(s->list);
  } else {
    const int status = g_draw->draw(d, s->list);
    terrain_job_list_clear(s->list);  // pins and references always go back
    if (status != 0) draw_context_fail(d);
  }
  // Pending stays set until slot_release, so the slot is not reused while its entry exists; done
  // keeps that release from giving the user back twice.
  s->done = 1;
  s->running = 0;
  --s->list->users;
}

// Returns 1 once the list is unused and emptied. The first pass looks for a running slot before
// the second changes anything; cancelled slots stay pending until their entries are released.
int terrain_job_cancel(GameRenderer* r) {
  if (!r || !r->settings) return 0;
  TerrainJobList* list = (TerrainJobList*)r->settings->terrain_jobs;
  TerrainJobSlot* slots = (TerrainJobSlot*)r->draw.terrain_job_slots;
  if (!list) return 0;
  if (slots) {
    for (uint32_t i = 0; i < TERRAIN_JOB_SLOTS; ++i)
      if (slots[i].running) return 0;
    for (uint32_t i = 0; i < TERRAIN_JOB_SLOTS; ++i) {
      TerrainJobSlot& s = slots[i];
      if (!s.pending || s.done || s.cancelled || s.list != list) continue;
      if (list->users <= 0) return 0;
      s.cancelled = 1;
      --list->users;
    }
  }
  if (list->users > 0) return 0;
  terrain_job_list_clear(list);
  return 1;
}

void world_job_effect_emit(DrawContext* d, DrawCommandList* l, const uint8_t parameters[136]) {
  if (!d || draw_context_failed(d)) return;
  uint8_t* c = (l && parameters && d->state) ? (uint8_t*)draw_pool_take(d, DRAW_CMD_WORLD_JOB_EFFECT) : nullptr;
  if (!c) {
    draw_context_fail(d);
    return;
  }
  // The parameters follow the command's leading pointer, which is left as the pool gave it.
  memcpy(c + sizeof(void*), parameters, 136);
  RenderStateRecord r = *d->state;
  r.textures[3] = r.textures[0];
  if (!draw_list_add(d, l, (DrawCommand*)c, &r)) draw_context_fail(d);
}

// ---- drawing the points -----------------------------------------------------------------------

namespace {

const float kTurn = 6.2831855f;

// t x rate wrapped into one turn (keeping its sign).
float turn_angle(float t, float rate) {
  // For t 1000 and rate -0.01, v is -10 and q about -1.59; dropping the whole turn leaves about
  // -3.72.
  const float v = x87_expr_mul(t, rate);
  const float q = x87_expr_div(v, kTurn);
  return x87_expr_diff_mul(q, (float)x87_trunc64_f32(q), kTurn);
}

// The patch's points once it is held; 0 drawn or skipped, else the failure.
int draw_patch(DrawContext* d, TerrainJobList* l, uint32_t i, TerrainPatchSet* set, const uint8_t* buffer,
               uint64_t bytes, float parameter, TerrainJobBlock* block) {
  const TerrainPatch* p = l->patches[i];
  const int32_t n = terrain_job_point_count(p, parameter, l->density);
  // Comes before the node checks, so a patch too small for points needs no node.
  if (n <= 0) return 0;
  const TerrainPatchNode* node = l->nodes[i];
  if (l->set != set || !node || node->key != (int32_t)p->key) return 22;
  int32_t base = -1;
  if (!terrain_patch_node_vertex_base(set, (int32_t)p->key, &base) || base < 0) return 22;
  const uint64_t at = (uint64_t)base * sizeof(TerrainVertex);
  // Subtracting after the first test avoids a sum that could overflow.
  if (at > bytes || bytes - at < TERRAIN_GRID_BYTES) return 22;
  TerrainVertex grid[TERRAIN_GRID_VERTICES];
  memcpy(grid, buffer + at, sizeof grid);
  terrain_job_grid_positions(grid, block);
  const float* values = nullptr;
  const uint16_t* indices = nullptr;
  if (!effect_random_window((const EffectRandomTable*)d->effect_random, terrain_job_random_first(p), (uint32_t)n,
                            TERRAIN_JOB_POINT_STRIDE, &values, &indices))
    return 22;
  return terrain_job_submit(d, values, (uint32_t)n, block) ? 0 : 5;
}

int draw_points(DrawContext* d, TerrainJobList* l) {
  if (!l->count || !l->enabled) return 0;
  RenderSettings* s = d->renderer ? d->renderer->settings : nullptr;
  TerrainPatchSet* set = s ? (TerrainPatchSet*)s->terrain_patches : nullptr;
  if (!set || !d->effect_random) return 22;
  // The matrices must be current before terrain_job_projection and the block read them.
  if (d->view_dirty) {
    draw_matrix_state_refresh(d);
    d->view_dirty = 0;
    if (!draw_matrix_rows_upload(d)) return 5;
  }
  float projection[16];
  if (!terrain_job_projection(d, s, l->turn_rate, projection)) return 33;
  if (!terrain_patch_set_attach(set, d) || !d->terrain_source) return 22;
  const TerrainSource* src = d->terrain_source;
  // With three buffers the frame number picks one: frame 7 reads buffer 1.
  const uint32_t b = src->triple ? (uint32_t)d->frame_index % 3u : 0u;
  const uint8_t* buffer = src->buffers[b];
  const uint64_t bytes = src->buffer_bytes[b];
  if (!buffer || !bytes) return 22;
  // Filled once for the list; draw_patch then replaces the positions for each patch it draws.
  TerrainJobBlock block;
  if (!terrain_job_block_fill(d, l, projection, &block)) return 22;
  const float parameter = draw_context_parameter_value(d);
  for (uint32_t i = 0; i < l->count; ++i) {
    // Releasing goes through this local copy, so the list keeps its pointer and its own reference.
    TerrainPatch* held = l->patches[i];
    if (!terrain_patch_retain_any(held)) return 132;
    const int status = draw_patch(d, l, i, set, buffer, bytes, parameter, &block);
    terrain_patch_release(&held);
    if (status) return status;
  }
  return 0;
}

}  // namespace

int terrain_job_projection(const DrawContext* d, const RenderSettings* s, float turn_rate, float out[16]) {
  if (!d || !s || !out) return 0;
  float m[16], inverse[16];
  memcpy(m, s->base_matrix, sizeof m);
  mat4_invert_rigid(d->m.world_view, inverse);
  float t[3];
  for (uint32_t k = 0; k < 3; ++k) t[k] = x87_expr_sub(inverse[12 + k], s->job_origin[k]);
  // The first two are swapped: axis 0 turns by the y offset and axis 1 by the x offset.
  const float offsets[3] = {t[1], t[0], t[2]};
  for (uint32_t k = 0; k < 3; ++k) {
    const float* axis = s->job_turn_axes[k];
    const float angle = turn_angle(offsets[k], turn_rate);
    // An angle that is not finite would turn the projection into NaNs without a refusal.
    float turn[16];
    if (!(x87_expr_sub(angle, angle) == 0.0f) || !mat4_from_axis_angle(turn, axis[0], axis[1], axis[2], angle))
      return 0;
    mat4_premul(m, turn);
  }
  memcpy(out, m, sizeof m);
  return 1;
}

int terrain_job_block_fill(const DrawContext* d, const TerrainJobList* l, const float projection[16],
                           TerrainJobBlock* b) {
  if (!d || !l || !projection || !b || !d->matrix) return 0;
  memset(b, 0, sizeof *b);
  b->scale = x87_expr_mul(d->pass.scale, l->scale);
  b->parameters[0] = l->parameters[0];
  b->parameters[1] = l->parameters[1];
  const float constants[4] = {1.5f, 6.9f, 8.0f, 9.0f};
  memcpy(b->constants, constants, sizeof constants);
  // With w 0 the view's translation does not enter the first product.
  const float forward[4] = {0.0f, 0.0f, 1.0f, 0.0f};
  float viewed[4];
  x87_vec4_mul_mat4(viewed, forward, d->m.world_view);
  x87_vec4_mul_mat4(b->direction, viewed, projection);
  memcpy(b->view_matrix, *d->matrix, sizeof b->view_matrix);
  memcpy(b->view_vectors[0], d->m.eye, 16);
  memcpy(b->view_vectors[1], d->viewport_scale, 16);
  memcpy(b->view_vectors[2], d->viewport_offset, 16);
  return 1;
}

void terrain_job_grid_positions(const TerrainVertex* grid, TerrainJobBlock* b) {
  if (!grid || !b) return;
  for (uint32_t i = 0; i < TERRAIN_GRID_VERTICES; ++i) {
    memcpy(b->positions[i], grid[i].position, 12);
    b->positions[i][3] = 1.0f;
  }
}

// Derives the first index from the patch's position, so it stays the same from frame to frame
// while box_min does. Minimum (10, -200, 300) gives -60000 + 10 = -59990, remainder -27222, index
// 27222; the range is 0..32767.
uint32_t terrain_job_random_first(const TerrainPatch* p) {
  if (!p) return 0;
  const int64_t k = x87_trunc64_f32(x87_expr_mul_add(p->box_min[1], p->box_min[2], p->box_min[0])) % 32768;
  return (uint32_t)(k < 0 ? -k : k);
}

int terrain_job_submit(DrawContext* d, const float* values, uint32_t count, const TerrainJobBlock* block) {
  if (!d || !d->batcher || !values || !block || count == 0 || count > TERRAIN_JOB_POINTS_MAX) return 0;
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) return 0;
  r.vertices = values;
  r.vertex_count = count;
  r.kind = TERRAIN_JOB_PACKET_KIND;
  r.program = TERRAIN_JOB_PROGRAM;
  r.topology = 0;
  r.blocks[DRAW_BLOCK_KIND16] = block;
  // The job command's state carries the stage-0 texture in stage 3, which the points read.
  const BatcherBindings bind = {1, {3, 0, 0}};
  return graphics_batcher_draw(d->batcher, &r, &bind);
}

int terrain_job_draw(DrawContext* d, TerrainJobList* l) {
  if (!d || !l) return 22;
  const int status = draw_points(d, l);
  // The handler clears the list as well; a second clear finds nothing left, and a direct caller of
  // this function is covered too.
  terrain_job_list_clear(l);  // pins and references always go back
  return status;
}
