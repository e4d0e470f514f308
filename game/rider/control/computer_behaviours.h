// The computer rider's ground behaviours (approach a jump, follow the line, tail a
// slower computer rider, chase the rival) with their target choice and the path event
// finders, the steering and speed operations every control shares, and the controls of
// the press, prewind, start gate and grind submodes with their 90 Hz sub-step forms.
// The air controls and the trick choice are in computer_tricks.h. All of them write the
// packed input word a pad would fill. Engine thread only, inside the rider's control stage.
#pragma once

#include <stdint.h>

#include "game/rider/control/computer_controller.h"

struct CoursePath;
struct RiderTuning;

// Behaviours 0..3: jump, line, follow, chase; behaviour 1 is the start behaviour.
void ai_behaviours_install(RiderTuning* tuning);
int ai_behaviour_jump(void* rider, void* call);
int ai_behaviour_line(void* rider, void* call);
int ai_behaviour_follow(void* rider, void* call);
int ai_behaviour_chase(void* rider, void* call);
// The start values of the request: the start behaviour (id 1; its function from the
// tuning, null without one), no target, no trick, zeroed use counts. 22 for a null record.
int ai_request_start(RiderControl* c, const RiderTuning* tuning);

int ai_behaviour_transition(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, int chasing);
int ai_target_select(RiderControl* c, const RiderControlContext* ctx, int* found, int* rival);

// Path events of the rider's line whose range meets [distance before, distance now + lead],
// in line order, at most AI_PATH_EVENTS.
enum : int32_t { AI_EVENT_JUMP = 16, AI_EVENT_SPEED = 17, AI_EVENT_PRESS = 19 };
enum : uint32_t { AI_PATH_EVENTS = 12 };
struct AiPathEvent {
  int32_t kind, value;
  float start, end;
};
int ai_path_events(const RiderControl* c, float lead, AiPathEvent out[AI_PATH_EVENTS], uint32_t* count);
// The point of a line at a distance (the end point beyond it).
int ai_line_point_at(const CoursePath* line, float distance, float out[4]);

struct AiJumpFind {
  uint32_t found;
  uint8_t reached;
  uint8_t flip, spin, lean, hold;  // event bits 0..3
  AiPathEvent event;
};
int ai_jump_event_find(RiderControl* c, AiJumpFind* out);
int ai_speed_event_find(RiderControl* c, int* found, float* speed, int* inside);
int ai_press_hint_probe(RiderControl* c, int* found, int* positive);
int ai_press_hint_ahead(RiderControl* c, AiPathEvent* out);

float ai_steer_to_point(RiderControl* c, const RiderControlContext* ctx, const float point[4]);
float ai_steer_to_line(RiderControl* c, const RiderControlContext* ctx);
void ai_tuck(RiderControl* c, uint64_t* word);
void ai_crouch(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
// The low six bits of trunc(v x 31) (strict conversion) into half at shift.
void ai_input_field_set(uint32_t* half, uint32_t mask, uint32_t shift, float v);
// Field access of a submode's layout by action (or by kind for the index fields); a
// field the layout lacks is left alone.
void ai_word_axis(uint64_t* word, int32_t submode, uint8_t action, float v);
void ai_word_flag(uint64_t* word, int32_t submode, uint8_t action, int on);
void ai_word_index(uint64_t* word, int32_t submode, uint32_t value);
int ai_word_axis_bits(uint64_t word, int32_t submode, uint8_t action, uint32_t* bits);

int ai_cruise_substep(RiderControl* c, const RiderControlContext* ctx, AiSessionBlock* block, uint64_t* word);
int ai_press_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
int ai_prewind_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
int ai_start_gate_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, int counting);
int ai_grind_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
int ai_grind_substep(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, AiSessionBlock* block);

// Fills the controller table's control, sub-step, jump event and press hint entries.
void computer_behaviours_ops_fill(ComputerControllerOps* ops);
