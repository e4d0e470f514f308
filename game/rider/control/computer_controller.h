// The computer rider controller: the second RiderController. Its sample slot fills the
// same packed input word a pad fills, from the rider's course line, the other riders, the
// tuning values and the game's random generator: the speed factor with the rubber band,
// the reset check, the cruise attacks and reactions, and the line score the physics uses
// to choose among course lines. At 90 Hz the decision is taken once per 60 Hz step and
// replayed from the session's decision block by the later sub-steps.
//
// The session's step state, the game data, the course lines, the relations and the
// behaviours and controls of the other submodes are reached through ComputerControllerOps,
// whose unbuilt entries answer 129. Engine thread only, inside the rider's control stage.
#pragma once

#include <stdint.h>

#include "game/loop/ai_session.h"
#include "game/rider/control/rider_controller.h"

// The AI values of a computer rider, laid out in its driving record's decision bytes.
struct AiRiderState {
  float speed_factor;
  uint32_t rubber_mode;  // bit 1 the lead rule, bit 0 the trail rule
  float lead_distance, trail_distance;
  int32_t rival_slot;
  int32_t last_attack_step;
  float skill;       // 0..100
  float aggression;  // 0..1
  int32_t stuck_count, wrong_way_count;
  float reaction_timer;
  float trick_window;  // trick request: a new trick may begin below this flight time left
  int32_t behaviour;  // 1..4: behaviour slot + 1; 0 the start behaviour
  uint16_t lane;
  uint8_t rival_mode;
  uint8_t special_lines;
  uint8_t random_lines;
  uint8_t reaction_attack;
  uint8_t has_target;  // the behaviour follows a target rider
  uint8_t jump_hold;   // trick request: hold the jump
};
AiRiderState* ai_state(Rider* rider);
// The start values the computer rider set-up gives: speed factor 1, no rival (slot -1),
// the start behaviour, lane 0 and everything else 0. 22 for a foreign rider.
int ai_state_start(Rider* rider);

// What a behaviour (RiderBehaviourFn) receives as its context; its rider is the RiderControl.
struct AiBehaviourCall {
  const RiderControlContext* ctx;
  uint64_t* word;
};

// The packed word's bits the controller sets itself.
enum : uint64_t {
  AI_RESET_PATH = 1ull << 12,
  AI_ATTACK_LEFT = 1ull << 18,
  AI_ATTACK_RIGHT = 1ull << 19,
};

// The tuning values of the computer riders not laid out by name in RiderTuning.
struct AiTuning {
  float line_reach_near, line_reach_far;  // x 100
  float reaction_chance;
  float prewind_lead;  // the prewind's look-ahead distance
  // The trick plan: the trick speed factor's gain and base, the rotation window's stat
  // gain and its divisor while the spin boost runs.
  float trick_speed_gain, trick_speed_base, spin_time_scale, spin_rate_boost;
};
AiTuning* ai_tuning(void);

// What the session says about the current step for one rider.
struct AiStepState {
  uint32_t split;          // the session steps in split sub-steps
  uint32_t pending;        // its step is still marked as pending
  char rate;               // '<' 60 Hz, 'Z' 90 Hz
  uint32_t prepared;       // prepared, in its third phase, with the current step record
  int32_t frame_check;     // the player frame's step check (0 passes)
  int32_t frame_position;  // the rider's position in the frame list, -1 none
  uint8_t frame_valid;
  uint8_t control_stage;   // the session's control stage runs for exactly this rider
  const void* step_record;
  uint64_t counters[2];
  int32_t step_number;
};

// A jump event ahead on the rider's line.
struct AiJumpEvent {
  float start, end;
  int32_t value;
};

struct ComputerControllerOps {
  void* context;
  int (*step_state)(void* context, RiderControl* c, AiStepState* out);
  int (*event_kind)(void* context, const RiderControlContext* ctx, int32_t* out);
  int (*relation_get)(void* context, const RiderControlContext* ctx, uint32_t i, uint32_t j, int32_t* out);
  int (*empty_text)(void* context, const RiderControlContext* ctx);
  // A course line's flags word and segment count (the CoursePath's own, built here), and the
  // distance along it of a point projected in full four-component mode.
  int (*line_flags)(void* context, const void* line, uint32_t* flags, uint32_t* segments);
  int (*line_project)(void* context, const void* line, const float point[4], float* along);
  // The controls of the other submodes; word may be null for the sub-step forms.
  int (*control)(void* context, int32_t submode, RiderControl* c, const RiderControlContext* ctx, uint64_t* word,
                 int counting);
  int (*substep)(void* context, int32_t submode, RiderControl* c, const RiderControlContext* ctx, uint64_t* word,
                 AiSessionBlock* block);
  int (*jump_event_ahead)(void* context, RiderControl* c, float range, AiJumpEvent* out, int* found);
  int (*press_hint_ahead)(void* context, RiderControl* c, float range, const void** line, int32_t words[3],
                          int* found);
  // The trick clips: the weighted variant pick of a clip id for the rider's rig (33 an
  // empty group, 22 another failure) and, under the bank's lock, entry index of the
  // variant's clip record time list in frames (-1 when the list is shorter; 120 without
  // the record or its list). The game's current course row.
  int (*clip_variant)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t clip,
                      uint32_t* variant);
  int (*clip_frames)(void* context, const RiderControlContext* ctx, uint32_t variant, uint32_t index,
                     int32_t* frames);
  int (*course_row)(void* context, const RiderControlContext* ctx, int32_t* row);
  // The physics share's line choice (a rider tailing a slower computer rider on its line).
  int (*line_choose)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t flag);
};
const ComputerControllerOps* computer_controller_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const ComputerControllerOps* computer_controller_ops_install(const ComputerControllerOps* ops);
const ComputerControllerOps* computer_controller_ops(void);

extern const RiderController COMPUTER_RIDER_CONTROLLER;
// Stores the computer table in the rider's controller link.
int rider_controller_install_computer(RiderControl* c);

// Fills the control operations' computer jump mark with the 90 Hz cache's.
void computer_controller_control_ops_fill(RiderControlOps* ops);
// The computer table for a rider through its control record (22 without one).
int rider_computer_controller_install(Rider* rider);

uint8_t computer_controller_is_computer(const RiderControl* c);
void computer_controller_reset(RiderControl* c);
void computer_controller_rumble_pulse(RiderControl* c, float strength);
void computer_controller_rumble_decay(RiderControl* c, float level);
int computer_controller_rumble_apply(RiderControl* c, GameplayContext* gameplay);

// Slot 4: fills the packed word at 60 Hz, and at 90 Hz from the step's decision block.
int ai_controller_update(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
// The full decision of one step.
int ai_controller_step(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
int ai_speed_factor_target(RiderControl* c, const RiderControlContext* ctx, float* out);
float ai_slew(float a, float b, float s);
int ai_reset_path_check(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, int counting);
int ai_cruise_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
// Slot 2: the score of a course line for this rider.
int ai_speed_target(RiderControl* c, const void* line, const RiderControlContext* ctx, float* out);

int ai_cache_jump_taken(RiderControl* c, const RiderControlContext* ctx);
int ai_cache_attack_taken(RiderControl* c, const RiderControlContext* ctx);
int ai_input_unpack(uint32_t submode, uint64_t word, AiInputFields* out);
int ai_input_pack(uint32_t submode, const AiInputFields* fields, uint64_t* out);
