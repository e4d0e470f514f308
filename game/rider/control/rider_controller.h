// The rider controller: the eight operations through which the physics and the control
// handlers take a rider's input, impulses, path speed targets and rumble without knowing
// who controls it, and the human controller over the rider's own pad, the input staged
// for a 90 Hz step or a replay's recorded words, with the pad vibration driven from the
// same rider. The human controller keeps its state in the Rider (the rumble components,
// the port binding, the input stream with its slot pair, the packet queue) and in the body
// (the human flag). The player frame's input fetch and the replay manager are reached
// through RiderControllerOps, whose unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/sim_packet_queue.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/input/input_record_stream.h"

struct EngineBridge;
struct GameDataService;
struct GameModule;

// The rider's controller table, stored in the Rider's controller link.
struct RiderController {
  int (*add_impulse)(RiderControl* c, const RiderControlContext* ctx, const float vector[4]);
  uint8_t (*is_computer)(const RiderControl* c);
  int (*path_speed_target)(RiderControl* c, const void* node, const RiderControlContext* ctx, float* out);
  void (*reset)(RiderControl* c);
  int (*sample_input)(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
  void (*rumble_pulse)(RiderControl* c, float strength);
  void (*rumble_decay)(RiderControl* c, float level);
  int (*rumble_apply)(RiderControl* c, GameplayContext* gameplay);
};
extern const RiderController HUMAN_RIDER_CONTROLLER;

// The rider's controller table; null when it has none.
const RiderController* rider_controller_of(const RiderControl* c);

// What the player frame hands over for one sample: the staged source (a binding), the
// packet link, the step rate (60 or 90) and the staged step's deadline.
struct RiderInputFetch {
  InputPortBinding source;
  const void* packet;
  uint32_t rate;
  uint64_t deadline;
};

// The replay manager of a gameplay context as the controller sees it.
struct RiderReplayLink {
  void* manager;
  InputStreamSlots* slots;  // its stream slot pair
  int32_t state;            // 1..9: playback and its stop requests
};

// The services of the game module the rumble reads.
struct RiderModuleLinks {
  GameDataService* game_data;
  EngineBridge* bridge;
};

struct RiderControllerOps {
  void* context;
  // The player frame's input for the current step: 0 staged (source filled), 2 the rider
  // reads its own pad, any other code a failure.
  int (*input_fetch)(void* context, Rider* rider, RaceSession* session, RiderInputFetch* out);
  // The gameplay context's replay manager; 120 when it has none.
  int (*replay_link)(void* context, GameplayContext* gameplay, RiderReplayLink* out);
  // Records the word into the stream or replaces it with the recorded one (*taken 1).
  int (*input_exchange)(void* context, void* manager, InputRecordStream* stream, uint64_t* word, int* taken);
  // The module's game-data service and engine bridge (null members when missing).
  int (*module_links)(void* context, GameModule* module, RiderModuleLinks* out);
  // The vibration option of a selection (game_data_player_rumble_enabled's style).
  int (*rumble_enabled)(void* context, GameDataService* game_data, uint32_t selection, int32_t* flag, int* error);
  // The bridge's check of a port's rumble cell: the cell back, else null with the error.
  PadState* (*rumble_check)(void* context, EngineBridge* bridge, const PadState* cell, int32_t* error);
};
// The unbuilt table; its module_links, rumble_enabled and rumble_check are the built
// readers of the module's own links, the game data and the engine bridge.
const RiderControllerOps* rider_controller_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderControllerOps* rider_controller_ops_install(const RiderControllerOps* ops);
const RiderControllerOps* rider_controller_ops(void);

// 22 for a null record or rider; the packet queue's code (16 not empty, 132 ids spent).
// Stores the human table, clears the port binding and both rumble components, sets the
// human flag.
int rider_controller_install_human(RiderControl* c);

int rider_add_impulse(RiderControl* c, const RiderControlContext* ctx, const float vector[4]);
uint8_t human_controller_is_computer(const RiderControl* c);
int human_controller_path_speed_target(RiderControl* c, const void* node, const RiderControlContext* ctx,
                                       float* out);
int rider_input_sample(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);

// The rumble components of a rider (kinds 0 and 2).
void rider_rumble_reset(Rider* rider);
// strength := x unless the current strength is greater (a NaN on either side takes x).
void rider_rumble_pulse(Rider* rider, float x);
void rider_rumble_sustain_set(Rider* rider, float x);
// Decays both components and drives the two motors of the rider's pad; a rider without a
// pad binding is left alone.
int rider_rumble_apply(Rider* rider, GameplayContext* gameplay);
// One frame of the decay: the strength and sustain level in and out, and the two motor
// levels they give (0 and above).
void rider_rumble_decay_step(float* strength, float* sustain, float levels[2]);

// The rider's stream from the replay manager's slot pair (none while both are taken).
int rider_input_stream_attach(Rider* rider, InputStreamSlots* slots);
int rider_input_stream_detach(Rider* rider);

// The race session's input binding: pad -1 leaves the rider without a pad; otherwise the
// set's rider port with the scheme. 22 bad arguments, 16 a binding held, the set's code.
int rider_input_bind(Rider* rider, InputMapSet* set, int32_t pad, int32_t scheme);

// Fills the race session's rumble and input binding entries with the above.
void rider_controller_race_ops_fill(RaceSessionOps* ops);
// Fills the control operations' rumble pulse with the rider's own controller slot.
void rider_controller_control_ops_fill(RiderControlOps* ops);
