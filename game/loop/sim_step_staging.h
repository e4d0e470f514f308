// The staging of the fixed-step simulation at 90 steps per second: the step clock, the
// claim of one due step at a time, the input every rider reads in that step (leased from
// its input channel, taken from its packet queue or from a replay), the world step it
// prepares and commits, the replay manager it claims, and the hand-over of input when
// step mode ends.
//
// Every value a step reads from outside (clock, binding, session identity, rider list,
// replay state) is compared with what was recorded when the step was claimed; a
// difference answers 16385 and the step does not advance, so a step runs exactly as
// recorded or not at all. The first error latches until the owner releases the staging;
// 11 and 16 never latch. Engine thread only, inside the player frame.
#pragma once

#include <stdint.h>

#include "game/loop/sim_neighbours.h"
#include "game/loop/sim_step_capture.h"
#include "host/common/results.h"
#include "host/runtime/fixed_clock.h"

enum : uint32_t {
  SIM_STEP_RATE = 90,
  SIM_MAX_RIDERS = 6,
  SIM_MAX_CHANNELS = 6,
};

struct SimRiderBinding {
  void* input_area;
  InputPortBinding* binding;
  const InputMap* map;
  uint32_t port;
  uint32_t channel_index;
  SimPacketQueue pending;  // packets gathered by the hand-over
};

struct SimChannelRecord {
  void* channel;
  void* lease_handle;
  InputFrameLease lease;
  uint32_t used;
};

struct SimRiderInput {
  InputPortBinding* binding;
  const InputMap* map;
  void* channel;
  uint32_t port;
  uint32_t channel_index;
  void* replay_source;
  InputPortFrame recorded;
  uint64_t replay_index;
  const InputPortFrame* live;   // the leased frame's port record
  const InputPortFrame* frame;  // what the rider reads: live, its oldest packet or recorded
};

struct InputStagingRecord {
  SimRiderBinding bindings[SIM_MAX_RIDERS];
  SimChannelRecord channels[SIM_MAX_CHANNELS];
  SimRiderInput inputs[SIM_MAX_RIDERS];
  RaceSession* session;
  const void* owner;
  uint64_t session_id, session_generation;
  Rider* riders[SIM_MAX_RIDERS];
  uint32_t rider_count;
  uint32_t rider_serial;
  uint64_t staged_deadline;
  uint32_t staged;
  uint32_t closing;
  int32_t first_error;
  int32_t second_error;
  void* replay_handles[SIM_MAX_RIDERS];
  uint64_t dropped_replay;
};

struct SimStepStaging {
  FixedClock clock;
  InputStagingRecord* input;
  void* playback;
  ReplayManager* replay;
  int32_t player_bits;
  uint32_t read_mask;
  uint32_t recording;
  const void* owner;
  const void* prepared_world;
  uint64_t world_tick;
  uint32_t committed;
  uint64_t session_id, session_generation;
  uint64_t deadline;
  uint64_t step_number;
  uint64_t step_index;
  uint64_t base_time;
  uint64_t binding_token;
  uint32_t claimed;
  uint32_t closing;
  uint32_t input_failed;
  int32_t first_error;
  StepResult release_result;
};

// The race session's words of the simulation that outlive one staging.
struct SimSessionWords {
  uint64_t committed_steps;  // raised by the player frame when a step's physics ran
  uint64_t pending_steps;
  uint64_t dropped_packets;
  uint32_t rider_serial;     // raised whenever the rider list changes
  uint32_t input_failure;
  // The expected binding of the gameplay's own step block, recorded at its start request.
  const void* expected_owner;
  uint64_t expected_time, expected_token;
  // The race phase the flow moves to next (0 none), and what the release checks read.
  uint32_t pending_phase;
  uint32_t riders_to_hand_over;
  uint32_t groups_settled;
};

// Step life.
int sim_step_clock_start(RaceSession* session, const void* owner, int32_t* started);
int sim_step_next(RaceSession* session, const void* owner, uint64_t* deadline, int32_t* ready);
int sim_step_status_get(RaceSession* session, uint64_t deadline, uint64_t step_number);
int sim_step_prepare(RaceSession* session, ActorRegistry* world_step);
int sim_step_commit(RaceSession* session, ActorRegistry* world_step);
int sim_step_rider_input_record(RaceSession* session, Rider* rider, uint64_t packed);
int input_staging_commit(RaceSession* session, InputStagingRecord* record);
int sim_step_finish(RaceSession* session);
int sim_step_release(RaceSession* session, const void* owner, StepResult* out);
int sim_step_clock_pause(RaceSession* session, const void* owner, uint64_t time_ns);
int sim_step_clock_resume(RaceSession* session, const void* owner, uint64_t time_ns);
int sim_step_paused_poll(RaceSession* session, const void* owner, uint64_t time_ns);
int sim_step_rider_models_reset(RaceSession* session, const void* owner);

// Rider input.
int sim_step_rider_input_get(RaceSession* session, Rider* rider, uint64_t deadline, InputPortBinding* out);
int sim_step_rider_input_consume(RaceSession* session, Rider* rider);

// Drains the input channels up to the deadline into the riders' packet queues.
int input_staging_release(InputStagingRecord* record, uint64_t deadline);

// The rider code word: 3 bits per rider in frame order, the selection index + 1. 34 for
// more than 6 riders or selection slots; 16385 for an invalid rider or a selection out of
// range, repeated or not listed at its slot.
int sim_step_player_bits(const SimNeighbours* ops, Rider* const* riders, uint32_t count, Rider* const* slots,
                         uint32_t slot_count, int32_t* out);

// Captures of the staged input at a paused clock.
int sim_step_capture_build(RaceSession* session, const void* owner, uint64_t time_ns, SimStepCapture* out);
int sim_step_capture_compare(RaceSession* session, const void* owner, uint64_t time_ns,
                             const SimStepCapture* record);
