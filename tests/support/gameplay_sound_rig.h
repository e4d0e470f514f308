// A race for the gameplay sound update: a created sound system whose bank slots 0, 8 and 9
// play a bank with an instrument for every id up to 123, a current module with a gameplay
// context in its racing state, its race session with one to six riders (the first one or
// two local players), an event record, and the rider and race reads of the update served
// from per-rider records the test sets: the motion record (mode, state and three times),
// zone, progress, countdown, state, sound record and attribute of each rider. The session
// gives a rider step context.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "audio/game/gameplay_sound.h"
#include "game/loop/event_mode.h"
#include "game/loop/race_session.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

// A rider in mode 1 whose motion record runs with the times given: the first is the motion
// value a fresh record gives, the second and third the peak and the threshold's span.
GameplayRiderFacts speed_loop_motion(float value, float peak = 0.5f, float span_end = 1.5f);

struct GameplaySoundRig {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<EventMode> event{new EventMode()};
  EventRecord record = {};
  std::vector<RiderHandle> riders;
  GameplayRiderFacts facts[6] = {};
  GameplayRaceWords words = {0, 1, 0, 0, 0};
  uint32_t replay_state = 0;  // 0: no replay manager (focus word 15)
  int facts_code = 0;
  uint8_t section3 = 1;
  // What the rider step context reads: the session's table, its pool and tracker words and
  // each rider's creation parameters.
  RaceSessionOps race_ops = {};
  RiderCreationParams params = {};
  alignas(16) uint8_t session_words[64] = {};
  GameplaySoundOps ops = {};
  const GameplaySoundOps* before = nullptr;

  // Riders 0 and (with two local players) 1 are the humans; the rest computers.
  bool start(uint32_t rider_count = 1, uint32_t local_players = 1);
  // Takes down the sound system; true when its teardown finished cleanly.
  bool stop();
  Rider* rider(uint32_t i) { return riders[i].get(); }
  // The sound slots playing an instrument of id, and those keyed by a hook.
  uint32_t playing(int32_t instrument) const;
  uint32_t keyed(SoundFrameFn key) const;
  // The timer entries that will play cue id.
  uint32_t timed(int32_t cue) const;
  void stop_slots();
  void cancel_timers();
};
