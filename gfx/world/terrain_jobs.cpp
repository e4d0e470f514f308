#include "gfx/world/terrain_jobs.h"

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
