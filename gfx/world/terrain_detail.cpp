/*
 * Chooses the detail of terrain patch edges by camera distance, queues patches and turns the queue
 * into draw commands. terrain_detail_word makes a word from a patch's corners, terrain_patch_queue
 * stores its stitch mask with a held patch, and terrain_patches_draw later drains the queue
 * through the prepare entry, using the installed world's rows. queue_busy is raised by queueing
 * and lowered when a drain completes. The module functions open and close the patch set together
 * with its job list and command slots.
 */
#include "gfx/world/terrain_detail.h"

#include <stdlib.h>

#include "game/actors/actor_math.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/world/terrain_jobs.h"
#include "host/float/x87_expr.h"
#include "host/float/x87_lanes.h"

namespace {

int unbuilt_rows(TerrainWorldRows* out) {
  if (out) *out = TerrainWorldRows{};
  return 129;
}
const TerrainWorldOps kUnbuiltWorld = {unbuilt_rows};
// Not null at any time, so prepare can call through it unchecked; installing null puts the unbuilt
// entry back.
const TerrainWorldOps* g_world = &kUnbuiltWorld;

int pin_node(void* owner, void* object) {
  return terrain_patch_node_pin((TerrainPatchSet*)owner, (TerrainPatchNode*)object);
}
void unpin_node(void* owner, void* object) {
  terrain_patch_node_unpin((TerrainPatchSet*)owner, (TerrainPatchNode*)object);
}
const DrawPinOps kNodePins = {pin_node, unpin_node, nullptr};

int prepare(void* patches, DrawContext* d, DrawCommandList* l) {
  TerrainWorldRows rows{};
  g_world->rows(&rows);  // unbuilt: no rows, so only cached grids can be drawn
  return terrain_patches_draw((TerrainPatchSet*)patches, &rows, d, l);
}
const TerrainPrepareOps kPrepare = {prepare};

// Solves for the line that gives 2 at e = 2 * d * d and 1 at e = 2 * (d + 1) * (d + 1), e being a
// sum of two squared corner distances. For d = 10 that is 200 and 242, so the scale is -1/42 and
// the offset about 6.76.
void pair_of(float d, float* scale, float* offset) {
  const float dd = x87_expr_mul(d, d);
  const float a = x87_expr_add(dd, dd);
  const float d1 = x87_expr_add(d, 1.0f);
  const float ee = x87_expr_mul(d1, d1);
  const float b = x87_expr_add(ee, ee);
  *scale = x87_expr_div(-1.0f, x87_expr_sub(b, a));
  *offset = x87_expr_sub_product(2.0f, *scale, a);
}

uint32_t word_of(float scale, float offset, const float e[4]) {
  const X87Lanes v = x87_lanes_add(x87_lanes_set1(offset), x87_lanes_mul(x87_lanes_set1(scale), x87_lanes_load(e)));
  float m[4];
  // After the clamp to 1..2 the integer cast leaves 1 for a value short of 2, so an edge counts as
  // full when its e is at or below the nearer limit of pair_of.
  x87_lanes_store(m, x87_lanes_max(x87_lanes_min(v, x87_lanes_set1(2.0f)), x87_lanes_set1(1.0f)));
  const uint32_t m0 = (uint32_t)(int32_t)m[0], m1 = (uint32_t)(int32_t)m[1], m2 = (uint32_t)(int32_t)m[2],
                 m3 = (uint32_t)(int32_t)m[3];
  // Each value moves up two bits within its byte: 2 becomes 8 (full) and 1 becomes 4. Bytes 0 to 3
  // hold e[0], e[3], e[2], e[1]; four full edges give 0x08080808, the same as TERRAIN_DETAIL_FULL.
  return (((m0 & 63u) << 2) + ((m3 << 10) & 0xFFFFu)) | ((m2 & 63u) << 18) | (m1 << 26);
}

// The low byte of a patch key is the row; the bits above it are the index within the row's pool.
WorldSlotTable* row_table(const TerrainWorldRows* rows, uint32_t key) {
  const uint32_t row = key & 0xFFu;
  return rows && rows->tables && row < rows->count ? rows->tables[row] : nullptr;
}

}  // namespace

const TerrainWorldOps* terrain_world_ops_unbuilt(void) { return &kUnbuiltWorld; }
const TerrainWorldOps* terrain_world_ops_install(const TerrainWorldOps* ops) {
  const TerrainWorldOps* old = g_world;
  g_world = ops ? ops : &kUnbuiltWorld;
  return old;
}
const TerrainPrepareOps* terrain_prepare_ops(void) { return &kPrepare; }
const DrawPinOps* terrain_node_pin_ops(void) { return &kNodePins; }

// Base and draw pairs start equal; modes 1 and 2 replace the draw pair. A bad mode returns 0 and
// leaves the detail as it was.
int terrain_detail_setup(TerrainDetail* t, float distance, int32_t mode) {
  if (!t || mode < 0 || mode > 3) return 0;
  t->mode = mode;
  pair_of(distance, &t->base_scale, &t->base_offset);
  t->draw_scale = t->base_scale;
  t->draw_offset = t->base_offset;
  if (mode == 1 || mode == 2)
    pair_of(x87_expr_mul(distance, mode == 1 ? 0.5f : 1.5f), &t->draw_scale, &t->draw_offset);
  return 1;
}

void terrain_detail_word(const TerrainDetail* t, const float c[4][3], const float camera[4], uint32_t* out_draw,
                         uint32_t* out_base, float* out_distance) {
  if (!t || !c || !camera) return;
  float s[4];
  for (uint32_t k = 0; k < 4; ++k) {
    const float dx = c[k][0] - camera[0], dy = c[k][1] - camera[1], dz = c[k][2] - camera[2];
    s[k] = (dy * dy + dx * dx) + dz * dz;
  }
  // Each edge uses its own two corners alone, in the order 0-1, 1-3, 0-2, 2-3, so a neighbour with
  // the same two corner points gets the same sum.
  const float e[4] = {s[1] + s[0], s[3] + s[1], s[0] + s[2], s[2] + s[3]};
  const uint32_t base = word_of(t->base_scale, t->base_offset, e);
  uint32_t draw = base;
  if (t->mode == 3) draw = TERRAIN_DETAIL_FULL;
  else if (t->mode == 1 || t->mode == 2) draw = word_of(t->draw_scale, t->draw_offset, e);
  if (out_base) *out_base = base;
  if (out_draw) *out_draw = draw;
  // This is the squared distance to corner 1, with no root taken.
  if (out_distance) *out_distance = s[1];
}

uint32_t terrain_stitch_mask(uint32_t w) {
  return (w >> 3 & 1u) | (w >> 11 & 1u) << 1 | (w >> 19 & 1u) << 2 | (w >> 27 & 1u) << 3;
}

void terrain_patch_set_distance(TerrainPatchSet* s, float value) {
  if (s) s->distance = value;
}

float terrain_patch_sub_order(const TerrainPatchSet* s) {
  if (!s || !s->settings) return 0.0f;
  const float v = x87_expr_mul(s->distance, s->settings->terrain_order_factor);
  if (v < 0.0f) return 0.0f;
  if (v > 255.0f) return 255.0f;
  return v;
}

// Takes a reference on the patch that the queue slot then owns until the drain releases it. Hidden
// terrain counts as success but queues nothing.
int terrain_patch_queue(TerrainPatchSet* s, DrawContext* d, TerrainPatch* p, uint32_t word) {
  if (!s || !d || !s->settings || !p || !d->state_block || !d->state || draw_context_failed(d)) return 0;
  if (s->settings->state.terrain_hidden) return 1;
  if (!s->queue || s->queue_count >= s->queue_capacity || __atomic_load_n(&p->retired, __ATOMIC_ACQUIRE)) return 0;
  if (!terrain_patch_retain_any(p)) return 0;
  const uint32_t busy = s->queue_busy;
  s->queue_busy = 1;
  TerrainQueueItem& item = s->queue[s->queue_count];
  TerrainPatch* previous = item.patch;
  item.patch = p;
  item.stitch = (uint8_t)terrain_stitch_mask(word);
  item.sort_key = d->sort_key;
  item.layer = (uint8_t)(d->state->control >> 26 & 63u);
  item.view = (uint8_t)(draw_view_snapshot_index(d) & 31);
  // Taking the view index may have latched the error: the slot's old patch and the busy flag go
  // back and the new reference is dropped. The count has not moved yet.
  if (draw_context_failed(d)) {
    item.patch = previous;
    s->queue_busy = busy;
    terrain_patch_release(&p);
    return 0;
  }
  terrain_patch_release(&previous);
  item.sub_order = (uint8_t)(int32_t)terrain_patch_sub_order(s);
  ++s->queue_count;
  return 1;
}

// Bit i is set for an extra view whose frustum test does not answer 1; at most eight views are
// tested. The drain looks at the first six bits.
uint32_t terrain_patch_view_mask(const DrawContext* d, const float box_min[3], const float box_max[3]) {
  if (!d || !box_min || !box_max) return 0;
  uint32_t mask = 0;
  const uint32_t n = d->extra_view_count < 8 ? d->extra_view_count : 8;
  for (uint32_t i = 0; i < n; ++i)
    if (box_frustum_classify(box_min, box_max, d->extra_views[i].clip) != 1) mask |= 1u << i;
  return mask;
}

// Drains from the last item to the first. An item leaves the queue after its commands are emitted,
// so a failure keeps it and those before it, along with their references.
int terrain_patches_draw(TerrainPatchSet* s, const TerrainWorldRows* rows, DrawContext* d, DrawCommandList* l) {
  if (!s || !d || !l || !d->renderer || !s->queue || !d->state || !d->state_block ||
      s->settings != d->renderer->settings || !s->settings || s->queue_count > s->queue_capacity ||
      draw_context_failed(d))
    return 0;
  const int32_t saved = d->sort_key;
  *d->state = s->settings->state.defaults;
  // The drain's own reference, beside the one the queue slot holds; the failure exit returns it.
  TerrainPatch* extra = nullptr;
  bool failed = false;
  while (s->queue_count > 0 && !failed) {
    const uint32_t at = s->queue_count - 1;
    TerrainQueueItem& item = s->queue[at];
    d->sort_key = item.sort_key;
    TerrainPatch* p = item.patch;
    if (!p || !terrain_patch_retain_any(p)) {
      failed = true;
      break;
    }
    extra = p;
    const int32_t key = (int32_t)p->key;
    WorldSlotTable* table = row_table(rows, p->key);
    TerrainPatchNode* node = terrain_patch_node_touch(s, key);
    if (!node) node = terrain_patch_node_get(s, table, key, p->selectors);
    // Ties the node to the job list's entry for this patch, if there is one, so the grid stays
    // pinned until the list is cleared.
    if (!node || (s->settings->terrain_jobs &&
                  !terrain_job_bind_node((TerrainJobList*)s->settings->terrain_jobs, s, node, p))) {
      failed = true;
      break;
    }
    const uint32_t* first = (const uint32_t*)&node->vertex_base;
    // Hiding skips the main view's draw; the extra views below are still drawn.
    if (!s->settings->state.terrain_hidden) {
      const WorldSlotEntry* e = world_slot_entry(row_table(rows, (uint32_t)node->key), WORLD_SLOT_POOL_PATCHES,
                                                 (uint32_t)node->key >> 8);
      const TerrainPatch* held = e ? (const TerrainPatch*)e->object : nullptr;
      if (!held) {
        failed = true;
        break;
      }
      TerrainPatchDraw draw{};
      draw.patch_set = s;
      draw.patch = node;
      draw.first_vertex = first;
      draw.selectors[0] = (int16_t)(node->selectors[0] & 0xFFFFu);
      draw.selectors[1] = (int16_t)(node->selectors[0] >> 16);
      draw.selectors[2] = (int16_t)(node->selectors[1] & 0xFFFFu);
      draw.edge_type = held->draw_flags >> 19 & 3u;
      draw.layer = item.layer;
      draw.view = item.view;
      draw.sub_order = item.sub_order;
      draw.index_set = item.stitch;
      draw.clamp = (held->draw_flags >> 21 & 3u) != 0;
      draw.pin = &kNodePins;
      terrain_patch_emit(d, l, &draw);
      if (draw_context_failed(d)) {
        failed = true;
        break;
      }
    }
    const uint32_t views = terrain_patch_view_mask(d, p->box_min, p->box_max);
    for (uint32_t v = 0; v < TERRAIN_EXTRA_VIEWS_DRAWN && !failed; ++v) {
      if (!(views & (1u << v))) continue;
      TerrainXformDraw x{};
      x.patch_set = s;
      x.node = node;
      x.first_vertex = first;
      x.index_set = item.stitch;
      x.view = item.view;
      x.sub_order = item.sub_order;
      x.tag = d->extra_views[v].tag;
      x.matrix = d->extra_views[v].transform;
      x.selectors[0] = (int16_t)(node->selectors[0] & 0xFFFFu);
      x.selectors[1] = (int16_t)(node->selectors[0] >> 16);
      x.pin = &kNodePins;
      draw_emit_patch_xform(d, l, &x);
      failed = draw_context_failed(d);
    }
    if (failed) break;
    terrain_patch_release(&extra);
    terrain_patch_release(&item.patch);
    s->queue_count = at;
  }
  d->sort_key = saved;
  if (failed) {
    terrain_patch_release(&extra);
    draw_context_fail(d);
    return 0;
  }
  s->queue_count = 0;
  s->queue_busy = 0;
  return 1;
}

int terrain_module_patches_open(RenderModule* m, uint32_t patch_count) {
  if (!m || !m->settings || !m->renderer || patch_count < 1 || patch_count > TERRAIN_CAPACITY_MAX) return 22;
  RenderSettings* s = m->settings;
  if (m->terrain_patches || s->terrain_patches || s->terrain_jobs) return 16;
  TerrainPatchSet* set = (TerrainPatchSet*)calloc(1, sizeof(TerrainPatchSet));
  TerrainJobList* jobs = (TerrainJobList*)calloc(1, sizeof(TerrainJobList));
  // Slot creation comes last in the chain, so the failure path has no slots to free, and the set
  // is not attached yet, hence the null context.
  if (!set || !jobs || !terrain_patch_set_open(set, s, patch_count) || !terrain_job_slots_create(&m->renderer->draw)) {
    if (set) terrain_patch_set_close(set, nullptr);
    free(set);
    free(jobs);
    return 12;
  }
  terrain_job_list_init(jobs);
  terrain_patch_set_attach(set, &m->renderer->draw);
  s->terrain_jobs = jobs;
  s->terrain_ops = terrain_prepare_ops();
  m->terrain_patches = set;
  return 0;
}

// Order matters: the slots go first, as a pending command still uses the list; clearing the list
// then unpins its nodes, which would otherwise hold up closing the set. After a 16 from the set
// the call can be repeated, since missing slots and an empty list pass.
int terrain_module_patches_close(RenderModule* m) {
  if (!m) return 22;
  RenderSettings* s = m->settings;
  TerrainPatchSet* set = (TerrainPatchSet*)m->terrain_patches;
  if (!set && s) set = (TerrainPatchSet*)s->terrain_patches;
  if (!set) return 0;
  if (m->renderer && !terrain_job_slots_free(&m->renderer->draw)) return 16;
  TerrainJobList* jobs = s ? (TerrainJobList*)s->terrain_jobs : nullptr;
  if (jobs) terrain_job_list_clear(jobs);
  if (!terrain_patch_set_close(set, m->renderer ? &m->renderer->draw : nullptr)) return 16;
  free(set);
  if (m->terrain_patches == set) m->terrain_patches = nullptr;
  if (s) {
    if (s->terrain_ops == terrain_prepare_ops()) s->terrain_ops = nullptr;
    free(s->terrain_jobs);
    s->terrain_jobs = nullptr;
  }
  return 0;
}
