// A gameplay slot job over scripted neighbours: the script-actor rig's world, module (60
// steps per second, a real sine table) and draw double, the mesh double with flat quad
// models, a gameplay context and the course's world draw record.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/actors/slot_job.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "tests/support/mesh_doubles.h"
#include "tests/support/script_actor_rig.h"

// The script's wave parameters, as words of the 224-byte record.
struct WaveParams {
  int32_t attach_first = 0, attach_last = 0, pinned = 0, key = 0;
  float speed[4] = {};     // per second
  float amplitude[4] = {};
  float number[4] = {};
  float calm[3] = {};
  float full[3] = {};
  float base = 0.0f;
  float scroll[2] = {};    // per second
  std::vector<uint8_t> bytes() const;
};
// A lively wave: all four waves and both offsets in use.
WaveParams wave_params_lively(float variant = 0.0f);

struct SlotJobRig {
  std::vector<std::unique_ptr<QuadModel>> models;  // outlive the rig's objects
  ScriptActorRig actors;
  MeshDouble mesh;
  std::unique_ptr<GameplayContext> gameplay;
  GameRandom random = {};
  int draw_context = 0;
  int effects = 0;
  const WorldConstants* record = nullptr;  // the job's world draw record slot
  std::vector<WorldObject*> objects;

  // Creates the job into gameplay->slot_job unless told not to.
  explicit SlotJobRig(bool create = true);
  ~SlotJobRig();
  SlotJob* job() const { return gameplay->slot_job; }
  GameModule* module() const { return actors.world.module.get(); }
  // A new object in table 0 whose model is a flat quad of w x h.
  WorldObject* object(float width = 100.0f, float height = 50.0f);
  SlotJobObject ref(const WorldObject* o) const;
  int add(WorldObject* o, const WaveParams& p, int* out = nullptr);
  int remove(WorldObject* o, int* out = nullptr);
  void tick() { ++gameplay->session.tick; }
  SlotJobDrawRequest request(uint64_t time = 0) { return {&draw_context, &effects, nullptr, time}; }
  // Retires every actor and frees the job, whatever state a test left it in.
  void teardown();
};
