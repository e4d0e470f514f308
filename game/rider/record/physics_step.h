// The record of one physics step of a race session: the rate, the staged simulation step
// it belongs to, its identity, the per-rider pose samples, models and input bindings, and a
// copy of the roster as it was when the step was prepared. Every rider operation of the
// step reads the step through it, and the step check compares it with the session before
// and after every rider, so that a roster, tick, staged step or input frame that moved
// under the step stops it. Engine thread only.
#pragma once

#include <stdint.h>

#include "enginehost/input/input_frames.h"
#include "game/actors/physics_rate.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_packet_queue.h"

struct RiderStepContext;

// Which simulation step this is: the session's simulation (token and count), the physics
// step number within it, the rate and the session tick.
struct StepIdentity {
  const void* token;
  uint64_t count;
  uint64_t step_number;  // the session's step number + 1
  uint32_t rate;         // 60 or 90
  uint32_t tick;
};

// The physics sample part of a rider's pose entry.
struct PoseSample {
  float position[4];
  float orientation[4];
  uint32_t sampled;
  uint32_t submode;
  uint32_t animation;
  uint32_t stance;
  uint32_t trick;
  uint32_t air_layer;
  uint32_t reference_bone;  // bone index + 1, 0 for none
};

// One rider's input binding for the step.
struct PhysicsInputBinding {
  void* frame_ref;            // counted reference on the bridge's shared input frame
  InputPortBinding* binding;  // the rider's own binding record
  InputPortBinding copy;      // its content when the step was bound
  const void* rumble;         // the bridge's rumble cell of the port
  uint32_t service;           // 1 when the binding reads a live port frame
  uint32_t pad;               // port 0..3
};

// The roster of the session as the step saw it.
struct PhysicsRosterCopy {
  Rider* riders[RACE_MAX_RIDERS];
  Rider* humans[RACE_MAX_HUMANS];
  Rider* opponents[RACE_MAX_GROUP];
  Rider* event_riders[RACE_MAX_GROUP];
  Rider* replay_rider;
  int32_t rider_count;
  int32_t human_count;
  int32_t opponent_count;
  int32_t event_rider_count;
  uint32_t replay_rider_count;
  uint32_t pad;  // compared whole: no padding of the compiler's
};
static_assert(sizeof(PhysicsRosterCopy) == 19 * sizeof(void*) + 6 * sizeof(uint32_t), "no hidden padding");

enum : uint32_t {
  PHYSICS_STEP_IDLE = 0,
  PHYSICS_STEP_PREPARED = 1,  // the rider stage chain runs
  PHYSICS_STEP_LAST_PHASE = 7,
};

struct PhysicsStepRecord {
  PhysicsStepRate rate;
  // At 90 steps per second: the staged simulation step (its owner, deadline and number).
  const void* staged_owner;
  uint64_t staged_deadline;
  uint64_t staged_step;
  StepIdentity identity;
  PoseSample samples[RACE_MAX_RIDERS];
  void* published_models[RACE_MAX_RIDERS];
  PhysicsInputBinding inputs[RACE_MAX_RIDERS];
  uint32_t state;  // PHYSICS_STEP_*; 2..7 the current phase
  uint32_t index;
  uint32_t count;  // riders in the step, 0..6
  uint32_t frame_active;
  uint32_t running;
  uint32_t tick_continues;
  int32_t error;
  uint32_t tick;
  uint64_t serial;
  RaceSession* session;
  Rider* riders[RACE_MAX_RIDERS];
  PhysicsRosterCopy roster;
};

// The session's record (kept in the session's rider blocks); null for a null session.
PhysicsStepRecord* physics_step_record(RaceSession* session);

// Fills the copy with the session's roster as it stands (the pad word zeroed).
void physics_roster_take(const RaceSession* session, PhysicsRosterCopy* copy);

// What the input bindings read of the engine bridge: a port's live frame and rumble cell,
// counted references on the shared input frame, and the port record a reference sees (18
// when its snapshot is no longer the bridge's current one). The unbuilt entries answer 129
// (null frames and cells).
struct PhysicsInputOps {
  void* context;
  const InputPortFrame* (*port_frame)(void* context, uint32_t port);
  const void* (*port_rumble)(void* context, uint32_t port);
  int (*frame_ref_take)(void* context, void** out_ref);
  void (*frame_ref_drop)(void* context, void* ref);
  int (*port_record)(void* context, void* ref, uint32_t port, const InputPortFrame** out);
};

const PhysicsInputOps* physics_input_ops_unbuilt(void);
const PhysicsInputOps* physics_input_ops(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const PhysicsInputOps* physics_input_ops_install(const PhysicsInputOps* ops);

// Binds the input of every rider of the step. 22 unless the record belongs to its session,
// holds no binding, published model or sample, and count is at most 6; 16 while a binding
// slot is in use. A live binding must name a port 0..3 whose frame is the bridge's (else
// every binding is released and 22); a frame reference is taken unless the step runs at 90
// over recorded input (its error releases everything).
int physics_input_sources_bind(PhysicsStepRecord* record);
// 0 while every binding is as bound; 16 when one changed, 18 for a stale snapshot, 22 for
// a broken record.
int physics_input_sources_check(const PhysicsStepRecord* record);
// Drops the frame references and clears the binding slots.
void physics_input_sources_release(PhysicsStepRecord* record);

// 0 while the session's record still describes the session's current step; 16 when
// something moved; 22 on a broken record, 129 for an unknown rate, the staged step's code.
int player_frame_step_check(RaceSession* session);

// The rate of the step a rider operation belongs to: the step's rate inside a physics step
// (16 while it is not running or the step moved, 22 for a context of another session's
// record), 60 outside one (16 while the session's record is prepared or running, 22 for a
// context that carries a serial or token without a record).
int physics_rate_get(const RiderStepContext* context, PhysicsStepRate* out);
// value x step length.
int physics_rate_scale_dt(const RiderStepContext* context, float value, float* out);
// value at 60, value x the per-step power at 90.
int physics_rate_scale_factor(const RiderStepContext* context, float value, float* out);
