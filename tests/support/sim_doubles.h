// A scripted world for the fixed-step simulation: a gameplay context with its race
// session, riders whose words the tests set, input channels over real frame channels and
// sample rings, a replay manager that records what it is given, a world whose step count
// the double raises, and a player frame that runs one whole step through the staging the
// way the rider frame does.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "game/loop/sim_step.h"
#include "tests/support/input_channel_rig.h"
#include "tests/support/sim_capture_builder.h"

struct SimTestRider {
  SimRiderInfo info{};
  InputPortBinding binding{};
  SimPacketQueue queue{};
  TestInputMap map;
  int area = 0;
  int model = 0;
};

struct SimTestChannel {
  InputChannelRig rig;
  uint64_t base = 0, token = 0;  // its binding
  int32_t binding_error = 0;
  int32_t passed_error = 0;      // answered by the deadline check
  uint32_t opens = 0, closes = 0, commits = 0;
  uint64_t fed_until = 0;  // end of the newest sample pushed
};

struct SimRecordedStep {
  SimStepRecord record;
  std::vector<uint64_t> words;
  uint32_t closed = 0;
};

struct SimRig {
  GameplayContext* ctx = nullptr;
  RaceSession* session = nullptr;
  SimNeighbours neighbours{};
  SimRiderOps rider_ops{};
  SimBridgeOps bridge_ops{};
  SimReplayOps replay_ops{};
  SimWorldOps world_ops{};
  SimSceneOps scene_ops{};

  std::vector<std::unique_ptr<SimTestRider>> riders;
  std::vector<std::unique_ptr<SimTestChannel>> channels;
  std::vector<std::string> journal;  // "model_reset", "step_ready", ...

  // The engine's own bridge.
  uint64_t now = 0;
  uint64_t base = 1000000000ull, token = 7;
  int32_t engine_binding_error = 0;
  uint64_t feed_period = 11000000ull;  // of the samples sim_rig_feed pushes

  // Player frame.
  SimFrameRecord frame{};
  int32_t lock_error = 0;
  int32_t pack_error = 0;
  int32_t split_open_error = 0, physics_error = 0, tick_half_error = 0;
  int32_t step_ready_error = 0, contact_error = 0, player_release_error = 0;
  uint32_t player_release_done = 1;
  int32_t player_error = 0, physics_latched = 0;
  uint32_t full_frames = 0;  // steps the scripted player frame ran
  std::vector<uint64_t> frame_words;  // the words its control stage gave the riders last
  bool skip_finish = false;   // the physics stage leaves the step claimed

  // Replay manager.
  int manager_word = 0;
  bool has_manager = true;
  SimReplayState replay{};
  std::vector<SimRecordedStep> steps;
  int32_t step_open_error = 0;
  int64_t offset_skew = 0;
  // The step captures and the start check in call order: "commit", "open", "begin",
  // "drop", "start 0" / "start 1", "release".
  std::vector<std::string> replay_calls;
  int32_t capture_commit_error = 0, capture_begin_error = 0, start_check_error = 0, capture_release_error = 0;

  // World.
  int registry_word = 0;
  SimWorldState world{};
  int32_t world_step_error = 0;
  int world_step_done = 1;
  int32_t release_accept_error = 0;
  int32_t stepping_close_error = 0;
  uint32_t stepping_close_done = 1;
  uint64_t world_steps = 0;
  // Called at each world step (the stub actors move here).
  void (*on_world_step)(SimRig* rig) = nullptr;
  void* world_data = nullptr;
  // When set, runs a human rider's control stage in place of the scripted pack and record;
  // it gives the rider's word and must have the staging mark the rider read.
  int (*control_rider)(SimRig* rig, uint32_t position, Rider* rider, uint64_t* word) = nullptr;
  void* control_data = nullptr;
  bool owns_ctx = false;
};

// A context with an initialised session at 90 Hz, the owner the gameplay's own block.
std::unique_ptr<SimRig, void (*)(SimRig*)> sim_rig_make();
// The same over a context the caller owns (a gameplay module's), which must outlive it.
std::unique_ptr<SimRig, void (*)(SimRig*)> sim_rig_make_on(GameplayContext* ctx);

// Adds a human rider on a new channel (or the given one) and port; the channel reads
// samples every 11 ms from before the base and has one frame current.
SimTestRider* sim_rig_add_human(SimRig* rig, SimTestChannel* channel, uint32_t port, int32_t selection);
SimTestRider* sim_rig_add_computer(SimRig* rig, int32_t selection);
SimTestChannel* sim_rig_add_channel(SimRig* rig);
// Pushes samples on every channel up to the time (one per 11 ms).
void sim_rig_feed(SimRig* rig, uint64_t until_ns);

ActorRegistry* sim_rig_registry(SimRig* rig);
// Opens the split for the owner and claims the world at rate 90 for it.
void sim_rig_enter_step_mode(SimRig* rig);
// The scripted player frame's whole step: claim, prepare, world step, commit, the control
// stage over every rider, input commit, physics and finish. 0 or the first failure.
int sim_rig_step(SimRig* rig, uint64_t* deadline);

// Stub actors the world step moves from the riders' recorded input words: a world heavy
// enough that one bit of the simulation's arithmetic shows in a digest.
struct SimStubActor {
  float position[3];
  float velocity[3];
  uint32_t state;
};
struct SimStubWorld {
  std::vector<SimStubActor> actors;
  std::vector<uint64_t> last_words;
};
// Seeds count actors and hooks them into the rig's world step.
void sim_stub_world_init(SimRig* rig, SimStubWorld* world, uint32_t seed, uint32_t count);
// After a step: hands the step's words to the stub world and returns the FNV-1a digest of
// the step (its replay record, or without a recording manager the staged deadline, row and
// index), the words, the clock, the committed counts, the world's step count and the
// actors.
uint64_t sim_rig_step_digest(SimRig* rig, SimStubWorld* world);
