// The state entries over scripted neighbours: a race-flow rig (its gameplay context with a
// real race session) with a scripted state-entry table and a course phase record whose
// event and game-data calls are scripted too. Calls are logged by name ("transport_leave",
// "event_record 2") and answer what the gameplay rig's fail and busy maps say.
#pragma once

#include <stdint.h>

#include "game/loop/course_phase.h"
#include "game/loop/state_entries.h"
#include "tests/support/race_flow_doubles.h"

struct StateEntryRig {
  StateEntryRig();
  ~StateEntryRig();
  StateEntryRig(const StateEntryRig&) = delete;
  StateEntryRig& operator=(const StateEntryRig&) = delete;

  RaceFlowRig f;
  StateEntryOps ops{};
  CoursePhaseNeighbours phase_ops{};
  CoursePhase record{};

  // What the doubles answer.
  uint32_t replay_results = 0, replay_first_results = 0;
  int32_t cue_set = 0;
  int32_t cue_steps = 1;  // steps until the end-of-event cue is done
  StateHostWords host{-1, 0, 0};
  int32_t queued = 0;
  int32_t script_busy = 0;
  int32_t present = 0;
  int32_t ridden = 0;
  int32_t results_steps = 1;
  int course_reset_held = 0;
  int32_t slot_status[2] = {0, 0};  // the script host's player slots, by slot
  int screen_word = 0;
  uint32_t screens_open = 0;

  GameplayContext* ctx() { return f.ctx(); }
  GameModule* module() { return f.module(); }
  GameplayRig& g() { return f.g; }
  int named(const std::string& name) { return f.named(name); }
  // Runs an entry until it answers something other than 16, at most `limit` calls.
  int until_done(int (*entry)(GameplayContext*), int limit = 32);
};
