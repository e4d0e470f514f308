// The per-world player checks: every sixth session tick the riders are ranked when the
// event ranks them (by course progress or by score), each pair of riders in the race gets
// its distance, bearings and rival byte, and each rider its rival mark. A rider whose rank
// changed says so through rider speech; a speech that failed while the sound system held
// pending work leaves that sound system to player_checks_sound_stop. The first error of
// the checks is sticky in the session until it is reset. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct PhysicsStepRecord;
struct RaceSession;
struct Rider;
struct RiderStepContext;

enum : uint32_t {
  PLAYER_CHECK_PERIOD = 6,
  RANKING_NONE = 0,
  RANKING_PROGRESS = 1,
  RANKING_SCORE = 2,
};

// 22 null session, 16 when the stage guard refuses (guard record: the physics step record
// the stage runs with, null outside a step); 22 for a context of another session or
// gameplay, 16 while the session is busy; then the sticky error; 0 off the period.
int player_checks_step(RaceSession* session, const RiderStepContext* context, const PhysicsStepRecord* guard);
int player_checks_run(RaceSession* session, const RiderStepContext* context);

int player_ranks_update(RaceSession* session, const RiderStepContext* context);
// a and b are the riders at positions i and j of the session's rider list.
int rider_pair_update(Rider* a, Rider* b, uint32_t i, uint32_t j, const RiderStepContext* context);
int rider_rival_marks_update(RaceSession* session, const RiderStepContext* context);

// The stop of the sound work the checks left: the first kept sound system's speech-slot
// stop, then the second's gameplay-cue stop, each until done. Not done: 0 with done clear
// or the step's error. Done: the collected errors, and the second error is returned. 22
// null; 16 while the session is busy with another operation.
int player_checks_sound_stop(RaceSession* session, StepResult* out);
