// A sound world over a created sound system and the real sound host: "watrig.adl" from the
// given trigger records, attached to the services' owner view; bank slots 2 and 5 (the
// crowd's) loaded with an instrument bank of 20 instruments (6 and 7, the crowd's lane
// events, looping); a current game module whose
// gameplay context holds a race session of one rider (the named-bank and hook paths), a
// rider speech hook that answers as told, a crowd configuration the bend envelope reads,
// and world objects whose actors return scripted state values.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/game/world/crowd_config.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_triggers.h"
#include "files/gamedata/profile_state.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/world_emitters.h"
#include "tests/support/current_module.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_writer.h"

// A world object with a bound actor whose state value the test sets.
struct ScriptedObject {
  std::unique_ptr<WorldObject> object{new WorldObject()};
  Actor actor = {};
  explicit ScriptedObject(bool with_actor = true);
  void state(float value) { actor.value = value; }
  WorldObject* get() const { return object.get(); }
};

struct SoundSystem;
struct SoundWorldRig;

// The rig's scripted output, driven frame by frame: the mixer held, each tick the slot
// monitor, one mix tick and the ring's new frames played into the output's record (and its
// WAV file).
struct SoundWorldOutput {
  SoundWorldRig* w = nullptr;
  // False when the mixer cannot be held.
  bool start(SoundWorldRig* rig);
  // Runs ticks of `seconds` each: the non-zero samples played, -1 when a step failed.
  int run(int ticks, float seconds = 0.01f);
  // Writes what was played (false on failure).
  bool write_wav(const std::string& path) const;
};

struct SoundWorldRig {
  static constexpr int32_t kPlainBank = 2;
  static constexpr int32_t kInstruments = 20;

  SoundSystemRig rig;
  std::unique_ptr<FileServiceRig> files;
  SoundSystem* s = nullptr;
  SoundWorld world = {};
  EmitterListenerSet source = {};
  CurrentModule module;
  GameModule* current = nullptr;
  std::unique_ptr<GameplayContext> gameplay;
  std::unique_ptr<Rider> rider;
  CrowdSoundConfig config = {};
  // The game-data state the rider hook reads, put in by start and taken out by stop.
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  std::unique_ptr<SessionState> session{new SessionState()};
  uint32_t kept_loaded = 0;
  ProfileState* kept_profile = nullptr;
  SessionState* kept_session = nullptr;
  int32_t priority = 4;
  BankSlot saved[2] = {};
  // The rider speech hook: its calls and answers.
  SoundOwnerHooks hooks = {};
  int hook_calls = 0;
  int hook_answer = 0;
  int32_t hook_handled = 0;
  int32_t hook_listener = -7;
  // Objects the emitters may still hold when a test ends: they outlive the teardown.
  std::vector<std::unique_ptr<ScriptedObject>> objects;
  ScriptedObject& object(bool with_actor = true) {
    objects.emplace_back(new ScriptedObject(with_actor));
    return *objects.back();
  }

  SoundWorldRig() = default;
  SoundWorldRig(const SoundWorldRig&) = delete;
  SoundWorldRig& operator=(const SoundWorldRig&) = delete;

  // Trigger ids start at 2 in record order. False when any step failed.
  bool start(const std::vector<SoundTriggerRecord>& triggers);
  // The services' crowd, with `entries` entries on bank 5; the config's group 0 gets the
  // envelope values.
  int open_crowd(uint64_t entries, float attack = 0.5f, float decay = 1.0f, float max_bend = 32.0f);
  CrowdSound* crowd() const;
  // Frees the crowd (its members must be gone), without the retirement.
  void close_crowd();
  SoundWorldLeaf* leaf() const { return world.leaf; }
  SoundWorldEmitter* emitter(uint32_t i) const { return &world.leaf->emitters[i]; }
  // Refresh of shape `shape` for a listener at (1, 2, 3).
  int refresh(WorldObject* o, int32_t shape, int32_t id, int32_t listener = 0, float strength = 0.5f,
              uint8_t mode = 1);
  int update(uint32_t i);
  // Takes down the world, the module links and the system (once; a second call is true);
  // false when a step failed.
  bool stop();
  bool stopped = false;
};
