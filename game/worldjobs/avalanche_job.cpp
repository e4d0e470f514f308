/*
 * Runs the avalanche system as one job node. Opening checks the site and the chunks' emitters,
 * links the node and fills the vertex table; update then steps a small state machine, draw emits
 * the particles of the current runs, and release retires the avalanche before it frees the job.
 * Requests arrive through the shared avalanche control: enabled, reload, trigger and run. The
 * state and run cursor live in the job, so an update that stops early resumes where it stood.
 * Update and release keep separate error words.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/avalanche/avalanche.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/tuning/world_job_defaults.h"
#include "game/worldjobs/world_jobs_internal.h"
#include "host/common/status.h"

namespace {

const AvalancheDrawOptions kChunkDrawOptions = {{7, 5, 9, 1, 1, 1, -1}};
const uint32_t kChunkDrawKind = 7;

AvalancheSystem* system_of(GameModule* g) { return g ? (AvalancheSystem*)(void*)g->avalanche : nullptr; }

// The casts from node to job hold only while node is the first member of AvalancheJob.
EffectResult node_release(EffectNode* n) { return avalanche_job_release((AvalancheJob*)n); }
EffectResult node_draw(EffectNode* n, const EffectDrawArgs* r) { return avalanche_job_draw((AvalancheJob*)n, r); }
EffectResult node_update(EffectNode* n, const EffectUpdateRecord* r) {
  return avalanche_job_update((AvalancheJob*)n, r);
}
const EffectNodeOps kOps = {node_release, world_job_done, world_job_done, node_draw, node_update, world_job_step};

// The first code passed through here stays in the job and makes avalanche_job_update refuse from
// then on. Codes returned without it, such as busy in state 1, leave the next update free to try
// again.
int latch(AvalancheJob* job, int rc) {
  if (rc && !job->error) job->error = (uint32_t)rc;
  return rc;
}

bool any_run(const AvalancheSystem* s) {
  for (const AvalancheRun* r : s->runs)
    if (r) return true;
  return false;
}

// States 1 to 4 of one update; 0 when the pass ran through.
int update_states(AvalancheJob* job, GameModule* g) {
  AvalancheSystem* s = system_of(g);
  AvalancheControl* ctl = avalanche_control_get();
  const WorldJobNeighbours* o = world_jobs_ops(job->site);
  // One call runs through as many states as it can. Each state is stored before the next begins,
  // so an early return resumes at the step that gave it.
  for (;;) {
    switch (job->state) {
      case 0:
        // States 1 to 3 do not look at enabled, so a pass that stopped there carries on even if
        // the avalanche has been disabled since.
        if (!ctl->enabled) return ZARN_OK;
        job->state = 1;
        break;
      case 1:
        if (ctl->reload_request) {
          // A reload needs a system without groups and without runs; the two cases answer
          // different codes, and the request stays pending in both.
          if (s->groups) return ZARN_ENOTSUP;
          if (any_run(s)) return ZARN_EBUSY;
          uint32_t course = 0;
          const char* world = nullptr;
          int rc = o->reload_source(o->context, &course, &world);
          if (rc) return rc;
          if (course >= AVALANCHE_RELOAD_COURSES || !world) return ZARN_ENODATA;
          char name[AVALANCHE_RELOAD_NAME];
          int n = snprintf(name, sizeof name, "%s.xav", world);
          // snprintf returns the length without the terminator, so a result equal to the array
          // size is already cut short. A world named dunes gives dunes.xav, 9 characters, which
          // needs 10 bytes.
          if (n < 0 || (size_t)n >= sizeof name) return ZARN_ERANGE;
          rc = o->reload(o->context, s, name);
          if (rc) return latch(job, rc);
          // Cleared only once the reload has succeeded, so every earlier return leaves the request
          // standing.
          ctl->reload_request = 0;
          s->no_data = 0;
        }
        job->state = 2;
        break;
      case 2: {
        int rc = avalanche_data_apply(s);
        if (rc) return latch(job, rc);
        job->state = 3;
        break;
      }
      case 3:
        if (ctl->trigger_request != 0) {
          void *gameplay = nullptr, *settings = nullptr, *sound = nullptr, *rumble = nullptr;
          int rc = o->run_links(o->context, &gameplay, &settings, &sound, &rumble);
          uint32_t slot = AVALANCHE_NO_SLOT;
          if (!rc) rc = avalanche_run_start(s, ctl->trigger_group, gameplay, settings, sound, (AvalancheRumble*)rumble, &slot);
          if (rc) return latch(job, rc);
          // The sign chooses how long a trigger lasts: -1 starts one run and goes back to 0, while
          // 1 stays and starts another on each pass.
          if (ctl->trigger_request < 0) ctl->trigger_request = 0;
        }
        job->state = 4;
        job->run_cursor = 0;
        break;
      case 4:
        // A run value of 0 holds the runs still, a negative one lets them advance for a single
        // pass, and a positive one keeps them advancing.
        if (ctl->enabled && s->applied && ctl->run != 0) {
          for (; job->run_cursor < AVALANCHE_RUNS; job->run_cursor++) {
            if (!s->runs[job->run_cursor]) continue;
            int rc = avalanche_run_advance(s, job->run_cursor);
            if (rc) return latch(job, rc);  // the cursor stays on the failed run
          }
          if (ctl->run < 0) ctl->run = 0;
        }
        job->state = 0;
        job->run_cursor = 0;
        return ZARN_OK;
      default:
        return ZARN_EINVAL;
    }
  }
}

}  // namespace

const EffectNodeOps* avalanche_job_ops(void) { return &kOps; }

void avalanche_vertex_table_init(GameModule* g) {
  if (!g) return;
  avalanche_vertex_table_fill(g->job_vertices.avalanche);
  // Members registered into groups keep their places: the groups list them, and the
  // member cap holds only while the table matches them.
  AvalancheSystem* s = system_of(g);
  if (s->groups) return;
  memset((void*)s->members, 0, sizeof s->members);
  s->member_count = 0;
}

int world_job_avalanche_open(WorldJobSite* site) {
  int rc = world_jobs_open_check(site, site ? site->avalanche : nullptr, WORLD_JOB_STATE_AVALANCHE,
                                 AVALANCHE_JOB_BUCKET);
  if (rc) return rc;
  GameModule* g = world_jobs_module(site);
  const AvalancheSystem* s = system_of(g);
  if (!s->initialised) return ZARN_ENODATA;
  // Release stops at a chunk without an emitter, so a job opened with one missing could not be
  // taken down again.
  for (const AvalancheChunk& c : s->chunks)
    if (!c.emitter) return ZARN_ENODATA;
  AvalancheJob* job = (AvalancheJob*)calloc(1, sizeof(AvalancheJob));
  if (!job) return ZARN_ENOMEM;
  job->node.ops = &kOps;
  job->site = site;
  const WorldJobNeighbours* o = world_jobs_ops(site);
  rc = o->insert(o->context, AVALANCHE_JOB_BUCKET, &job->node);
  // The node is not in the list after a refused insert, so the job can be freed directly.
  if (rc) {
    free(job);
    return rc;
  }
  site->avalanche = job;
  // From here a failure leaves the job linked for the presentation close.
  AvalancheJobData* data = (AvalancheJobData*)calloc(1, sizeof(AvalancheJobData));
  if (!data) return ZARN_ENOMEM;
  job->data = data;
  // The single byte serves as a mark that opening got this far: update refuses without it, and
  // release skips the retire.
  data->buffer = (uint8_t*)calloc(1, 1);
  if (!data->buffer) return ZARN_ENOMEM;
  avalanche_vertex_table_init(g);
  return ZARN_OK;
}

EffectResult avalanche_job_update(AvalancheJob* job, const EffectUpdateRecord* record) {
  if (!job) return effect_result_make(ZARN_EINVAL, 0, false);
  GameModule* g = world_jobs_module(job->site);
  if (!job->data || !job->data->buffer || !record || !g) return effect_result_make(ZARN_ENODATA, 0, false);
  if (job->error) return effect_result_make((int)job->error, 0, false);
  if (job->state > 4) return effect_result_make(ZARN_EINVAL, 0, false);
  return effect_result_make(update_states(job, g), 0, false);
}

EffectResult avalanche_job_draw(AvalancheJob* job, const EffectDrawArgs* record) {
  if (!job || !record) return effect_result_make(ZARN_EINVAL, 0, false);
  const WorldJobNeighbours* o = world_jobs_ops(job->site);
  int rc = o->draw_check(o->context, record);
  if (rc) return effect_result_make(rc, 0, false);
  GameModule* g = world_jobs_module(job->site);
  if (!g) return effect_result_make(ZARN_ENODATA, 0, false);
  AvalancheSystem* s = system_of(g);
  // Nothing to show is a success, answered before the draw is begun so that no end is owed.
  if (!avalanche_control_get()->enabled || !s->applied) return effect_result_make(0, 0, false);
  rc = o->avalanche_draw_begin(o->context, record);
  if (rc) return effect_result_make(rc, 0, false);
  for (const AvalancheRun* run : s->runs) {
    if (!run || !run->group || !run->chunk_array) continue;
    for (uint64_t i = 0; i < run->chunk_count && !rc; i++) {
      const AvalancheChunk* c = run->chunk_array[i];
      if (c && c->member && c->member->has_particles)
        rc = o->emitter_draw(o->context, c->emitter, kChunkDrawKind, &kChunkDrawOptions);
    }
    if (rc) break;
  }
  // Runs after a failed emitter too, so that each begin gets its end. The emitter's code takes
  // precedence over the end's.
  int end = o->draw_end(o->context, record);
  return effect_result_make(rc ? rc : end, 0, false);
}

EffectResult avalanche_job_release(AvalancheJob* job) {
  if (!job || !job->site) return effect_result_make(ZARN_EINVAL, 0, false);
  WorldJobSite* site = job->site;
  AvalancheSystem* s = system_of(world_jobs_module(site));
  if (!s) return effect_result_make(ZARN_EINVAL, 0, false);
  // Retiring can take several calls, and nothing is freed until it is done. The retired flag keeps
  // a release repeated after a later refusal from retiring a second time.
  if (job->data && job->data->buffer && !job->retired) {
    int done = 0;
    int rc = avalanche_retire_self(s, &done);
    if (s->retire_first_error && !job->release_error) job->release_error = s->retire_first_error;
    if (!done) return effect_result_make(rc ? rc : ZARN_EBUSY, 0, false);
    job->retired = 1;
    if (rc && !job->release_error) job->release_error = (uint32_t)rc;
  }
  s->no_data = 0;
  const WorldJobNeighbours* o = world_jobs_ops(site);
  for (AvalancheChunk& c : s->chunks) {
    if (!c.emitter) return effect_result_make(ZARN_ENODATA, 0, false);
    o->emitter_free_points(o->context, c.emitter);
  }
  if (job->data) free(job->data->buffer);
  free(job->data);
  // The node lies inside the job, so it must leave the list before the job's memory goes.
  o->unlink(o->context, &job->node);
  if (site->avalanche == job) site->avalanche = nullptr;
  // The job is reported released even when an error was collected on the way; the code only tells
  // what went wrong.
  int error = (int)job->release_error;
  free(job);
  return effect_result_make(error, 0, true);
}

int world_job_avalanche_close(WorldJobSite* site) {
  return world_jobs_close(site, site && site->avalanche ? &site->avalanche->node : nullptr, AVALANCHE_JOB_BUCKET);
}
