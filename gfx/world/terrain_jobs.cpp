#include "gfx/world/terrain_jobs.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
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
  if (!l->enabled || l->suspended) {
    terrain_job_list_clear(l);
    return 1;
  }
  if (l->count >= TERRAIN_JOB_PATCHES || !terrain_patch_retain(p)) return 0;
  l->patches[l->count] = p;
  l->nodes[l->count] = nullptr;
  ++l->count;
  return 1;
}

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
  if (!s->done && !s->cancelled && s->list && s->list->users > 0 && --s->list->users == 0)
    terrain_job_list_clear(s->list);
  s->list = nullptr;
  s->pending = s->done = s->cancelled = 0;
}

}  // namespace

const TerrainJobDrawOps* terrain_job_draw_ops_unbuilt(void) { return &kUnbuiltDraw; }
const TerrainJobDrawOps* terrain_job_draw_ops_install(const TerrainJobDrawOps* ops) {
  const TerrainJobDrawOps* old = g_draw;
  g_draw = ops ? ops : &kUnbuiltDraw;
  return old;
}

int32_t terrain_job_point_count(const TerrainPatch* p, float parameter, float density) {
  if (!p) return 0;
  float d2 = 0.0f;
  for (uint32_t k = 0; k < 3; ++k) {
    const float d = x87_expr_sub(p->box_min[k], p->box_max[k]);
    d2 = x87_expr_mul_add(d, d, d2);
  }
  const float n = x87_expr_mul(x87_expr_mul(x87_expr_div(d2, 3000000.0f), parameter), density);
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
  if (list->users == -1) {
    s->list = nullptr;
    draw_context_fail(d);
    return;
  }
  s->list = list;
  ++list->users;
  s->pending = 1;
  s->done = s->cancelled = 0;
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
  s->done = 1;
  s->running = 0;
  --s->list->users;
}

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
  memcpy(c + sizeof(void*), parameters, 136);
  RenderStateRecord r = *d->state;
  r.textures[3] = r.textures[0];
  if (!draw_list_add(d, l, (DrawCommand*)c, &r)) draw_context_fail(d);
}
