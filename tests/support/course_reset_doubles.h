// The course reset over scripted neighbours: a race-flow rig whose table carries a scripted
// course-reset table, a scripted actors table behind the loop's neighbours and a scripted
// world table behind the simulation's. Every call is logged by name ("scene 1", "duck 3")
// and answers what the gameplay rig's fail and busy maps say for that name. The sound
// system's words, its quiesce operation and the riders' loop voices are plain fields.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "game/loop/course_reset.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/sim_neighbours.h"
#include "tests/support/race_flow_doubles.h"

struct CourseResetRig {
  CourseResetRig();
  ~CourseResetRig();
  CourseResetRig(const CourseResetRig&) = delete;
  CourseResetRig& operator=(const CourseResetRig&) = delete;

  RaceFlowRig f;
  CourseResetOps reset{};
  GameActorsOps actors{};
  GameNeighbours game{};
  SimWorldOps world{};
  SimRiderOps riders{};
  SimNeighbours sim{};
  EventRecord event_record{};
  std::unique_ptr<EventMode> event_mode;

  CourseResetWorldWords world_words{1, 0, 0, 1, 0, 1, 1};
  CourseResetSoundWords sound_words{1, 1, 1, 0, 0, 0, 0, 0, 0, 1};  // the cue counter at the stage
  RaceSoundQuiesce quiesce{};
  std::map<Rider*, std::vector<uint32_t>> voices;  // two ids per rider
  std::vector<uint32_t> stopped;                    // ids stopped
  std::vector<float> fades;
  float duck_seconds = 0, duck_level = 0;
  uint32_t duck_mode = 0;
  uint32_t queued = 0;        // kind-0 commands on the ring
  int32_t slot_release_holds = 0;
  int32_t rewind_owned = 1;
  int32_t rewind_steps = 1;  // calls until the rewind is done
  bool ring_busy_after_push = false;
  RaceSession* rider_session = nullptr;  // null: the rig's session
  int32_t shot_restored = 0;
  int32_t closed_done = 1;    // the registry's stepping close completes
  uint8_t registry_word = 0;

  GameplayContext* ctx() { return f.ctx(); }
  GameModule* module() { return f.module(); }
  AudioServices* sound() { return f.g.links->sound_system; }
  int named(const std::string& name) { return f.named(name); }
  // Runs the reset for an owner until it is done or refused; the last status.
  int run(const void* owner, StepResult* out, int calls = 64);
};
