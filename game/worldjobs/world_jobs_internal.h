// Shared by the three jobs: the neighbours in use, the set-up guard, the bucket checks
// and the close.
#pragma once

#include "game/worldjobs/world_jobs.h"

const WorldJobNeighbours* world_jobs_ops(const WorldJobSite* site);
GameModule* world_jobs_module(const WorldJobSite* site);
// 22 / 16 / 22 of every open: a missing presentation, context or module; the job exists;
// another load state or a cancelled presentation. Then 120 with too few buckets, 129 when
// the bucket refuses nodes.
int world_jobs_open_check(const WorldJobSite* site, const void* link, uint32_t state, uint32_t bucket);
// The close of a job of bucket: 0 without it, 16 while the presentation is not cancelled,
// the buckets walk or retire, or the bucket does not hold it; the release's error, or 16
// when it did not report done.
int world_jobs_close(WorldJobSite* site, EffectNode* node, uint32_t bucket);
EffectResult world_job_done(EffectNode* staged, EffectNode* live);
EffectResult world_job_step(EffectNode* node);
