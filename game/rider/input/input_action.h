// The input action evaluator: runs the compiled program of one input action against one
// controller port's record of the current input frame and yields a float. Pure: no state
// between calls, no allocation, a fixed local register file.
#pragma once

#include <stdint.h>

#include "enginehost/input/input_frames.h"
#include "game/rider/input/input_map.h"

// How a rider, camera, replay or screen reads its pad: the map, the port record of the
// step, the rumble cell of the port and the input channel the record comes from (null for
// the engine's own bridge).
struct InputPortBinding {
  const InputMap* map;
  const InputPortFrame* frame;
  const void* aux;
  void* channel;
  uint32_t port;  // 0..3
};

// 1 with the action's value in *out, 0 (out unwritten) for a null argument, an action
// above 204 or without a program, a program reading an operand in 65..95, or a failed
// exponential.
int input_action_eval(const InputMapProgram* program, const InputPortFrame* port, uint32_t action, float* out);
// 1 with *out 1 when the value is not equal to 0 (a NaN is not), else *out 0; 0 without
// writing when out is null or the evaluation fails.
int input_action_test(const InputMapProgram* program, const InputPortFrame* port, uint32_t action, uint32_t* out);
// A part of a channel as a float: part 0 the value, 1..4 the held, pressed, released and
// repeat bytes; part 5 stands for default_part. 0.0 for a null record, a channel beyond the
// record's count (or its 24 slots) or a part above 4.
float input_port_channel_read(const InputPortFrame* port, uint32_t channel, uint32_t part, uint32_t default_part);
