#include <stdlib.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/worldjobs/world_jobs_internal.h"
#include "host/common/status.h"

namespace {

uint32_t bucket_count_unbuilt(void*) { return 0; }
int refuses_unbuilt(void*, uint32_t) { return 1; }
int insert_unbuilt(void*, uint32_t, EffectNode*) { return ZARN_ENOTSUP; }
int unlink_unbuilt(void*, EffectNode*) { return ZARN_ENOTSUP; }
int walking_unbuilt(void*) { return 0; }
int holds_unbuilt(void*, uint32_t, const EffectNode*) { return 0; }
int reload_source_unbuilt(void*, uint32_t*, const char**) { return ZARN_ENOTSUP; }
int reload_unbuilt(void*, AvalancheSystem*, const char*) { return ZARN_ENOTSUP; }
int run_links_unbuilt(void*, void**, void**, void**, void**) { return ZARN_ENOTSUP; }
int free_points_unbuilt(void*, void*) { return ZARN_ENOTSUP; }
int zone_set_unbuilt(void*, uint32_t, uint32_t, const float**) { return ZARN_ENOTSUP; }
int plain_unbuilt(void*) { return ZARN_ENOTSUP; }
int record_unbuilt(void*, const EffectDrawArgs*) { return ZARN_ENOTSUP; }
int emitter_draw_unbuilt(void*, void*, uint32_t, const AvalancheDrawOptions*) { return ZARN_ENOTSUP; }
int patch_command_unbuilt(void*, const EffectDrawArgs*, uint32_t) { return ZARN_ENOTSUP; }
int tint_begin_unbuilt(void*, const EffectDrawArgs*, float, float) { return ZARN_ENOTSUP; }
int tint_quad_unbuilt(void*, const EffectDrawArgs*, const TintQuad*) { return ZARN_ENOTSUP; }

// Filled by position, so the order must follow WorldJobNeighbours exactly. Several slots share a
// signature, and a swap between those would still compile.
const WorldJobNeighbours kUnbuilt = {
    nullptr,          bucket_count_unbuilt, refuses_unbuilt,   insert_unbuilt,        unlink_unbuilt,
    walking_unbuilt,  holds_unbuilt,        reload_source_unbuilt, reload_unbuilt,    run_links_unbuilt,
    free_points_unbuilt, zone_set_unbuilt,  plain_unbuilt,     plain_unbuilt,         record_unbuilt,
    record_unbuilt,   emitter_draw_unbuilt, record_unbuilt,    patch_command_unbuilt, tint_begin_unbuilt,
    tint_quad_unbuilt, record_unbuilt,      plain_unbuilt,
};

const WorldJobNeighbours* g_installed = &kUnbuilt;

// The cast holds only while node stays the first member of IdleJob.
EffectResult idle_node_release(EffectNode* node) { return idle_job_release((IdleJob*)node); }
const EffectNodeOps kIdleOps = {idle_node_release, world_job_done, world_job_done,
                                [](EffectNode* n, const EffectDrawArgs*) { return world_job_step(n); },
                                [](EffectNode* n, const EffectUpdateRecord*) { return world_job_step(n); },
                                world_job_step};

}  // namespace

const WorldJobNeighbours* world_job_neighbours_unbuilt(void) { return &kUnbuilt; }
const WorldJobNeighbours* world_job_neighbours(void) { return g_installed; }
const WorldJobNeighbours* world_job_neighbours_install(const WorldJobNeighbours* ops) {
  const WorldJobNeighbours* old = g_installed;
  g_installed = ops ? ops : &kUnbuilt;
  return old;
}
const EffectNodeOps* idle_job_ops(void) { return &kIdleOps; }

EffectResult world_job_done(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
EffectResult world_job_step(EffectNode*) { return effect_result_make(0, 0, false); }

// Looked up afresh on each call, so a site without its own table follows a later install. A job
// could then be unlinked through another table than the one that linked it; keep the table
// unchanged while jobs are open.
const WorldJobNeighbours* world_jobs_ops(const WorldJobSite* site) {
  return site && site->ops ? site->ops : g_installed;
}

GameModule* world_jobs_module(const WorldJobSite* site) {
  if (!site || !site->presentation || !site->presentation->context) return nullptr;
  return site->presentation->context->module;
}

// The module test comes first because it also proves the site and its presentation non-null for
// the lines below. The bucket is an index: with a count of 4, bucket 4 gives ZARN_ENODATA and only
// 0 to 3 go on.
int world_jobs_open_check(const WorldJobSite* site, const void* link, uint32_t state, uint32_t bucket) {
  if (!world_jobs_module(site)) return ZARN_EINVAL;
  if (link) return ZARN_EBUSY;
  const PresentationRecord* p = site->presentation;
  if (p->state != state || p->closing) return ZARN_EINVAL;
  const WorldJobNeighbours* o = world_jobs_ops(site);
  if (o->bucket_count(o->context) <= bucket) return ZARN_ENODATA;
  if (o->bucket_refuses(o->context, bucket)) return ZARN_ENOTSUP;
  return ZARN_OK;
}

int world_jobs_close(WorldJobSite* site, EffectNode* node, uint32_t bucket) {
  if (!site || !site->presentation || !site->presentation->context) return ZARN_EINVAL;
  if (!node) return ZARN_OK;
  const WorldJobNeighbours* o = world_jobs_ops(site);
  // The release frees the node, so it must not run while a walk over the buckets could still be
  // standing on it.
  if (!site->presentation->closing || o->buckets_walking(o->context) || !o->bucket_holds(o->context, bucket, node))
    return ZARN_EBUSY;
  EffectResult r = node->ops->release(node);
  if (effect_result_error(r)) return effect_result_error(r);
  return effect_result_done(r) ? ZARN_OK : ZARN_EBUSY;
}

int world_job_idle_open(WorldJobSite* site) {
  int rc = world_jobs_open_check(site, site ? site->idle : nullptr, WORLD_JOB_STATE_IDLE, IDLE_JOB_BUCKET);
  if (rc) return rc;
  const WorldJobNeighbours* o = world_jobs_ops(site);
  IdleJob* job = (IdleJob*)calloc(1, sizeof(IdleJob));
  if (!job) return ZARN_ENOMEM;
  job->node.ops = &kIdleOps;
  job->site = site;
  // Linked before the data is allocated. If this fails, neither a bucket nor the site knows the
  // job, so a plain free is enough.
  rc = o->insert(o->context, IDLE_JOB_BUCKET, &job->node);
  if (rc) {
    free(job);
    return rc;
  }
  site->idle = job;
  // One byte will do: here only its address counts, as the module's marker.
  job->data = (uint8_t*)calloc(1, 1);
  if (!job->data) return ZARN_ENOMEM;  // the job stays linked for the close
  world_jobs_module(site)->idle_marker = job->data;
  return ZARN_OK;
}

EffectResult idle_job_release(IdleJob* job) {
  if (!job || !job->site) return effect_result_make(ZARN_EINVAL, 0, false);
  WorldJobSite* site = job->site;
  // The marker would otherwise name freed memory.
  GameModule* g = world_jobs_module(site);
  // Compared first, so that a marker which has since been set to something else is left alone.
  if (g && job->data && g->idle_marker == job->data) g->idle_marker = nullptr;
  free(job->data);
  const WorldJobNeighbours* o = world_jobs_ops(site);
  // Must come before the free of the job, because the node lies inside it and the bucket would
  // keep a dangling pointer.
  o->unlink(o->context, &job->node);
  if (site->idle == job) site->idle = nullptr;
  free(job);
  return effect_result_make(0, 0, true);
}

int world_job_idle_close(WorldJobSite* site) {
  return world_jobs_close(site, site && site->idle ? &site->idle->node : nullptr, IDLE_JOB_BUCKET);
}
