// The packed rider input word: one rider's input for one control step, reduced to the
// actions of its current submode as 1-bit flags, 6-bit signed axes, 8-bit indexes and a
// 2-bit press. The layout depends on the submode, so a word means something only together
// with the submode it was packed in. Bits 0..11 of word 0 are never used: the input record
// stream keeps its repeat count there.
#pragma once

#include <stdint.h>

#include "game/rider/input/input_action.h"

// The input actions the layouts read.
enum InputActionId : uint8_t {
  ACTION_CRUISE_TURN = 0,
  ACTION_CRUISE_CROUCH = 1,
  ACTION_CRUISE_BRAKE = 2,
  ACTION_BOARD_PRESS = 3,
  ACTION_BOARD_PIVOT = 4,
  ACTION_ATTACK_LEFT = 5,
  ACTION_ATTACK_RIGHT = 6,
  ACTION_PREWIND_TURN = 7,
  ACTION_PREWIND_SPIN = 8,
  ACTION_PREWIND_FLIP = 9,
  ACTION_AIR_ADJ_ROT_FB = 10,
  ACTION_AIR_ADJ_ROT_LR = 11,
  ACTION_LATE_SPIN = 12,
  ACTION_RAIL_SPIN = 13,
  ACTION_SPIN = 14,
  ACTION_FLIP = 15,
  ACTION_WIPEOUT_RECOVER = 16,
  ACTION_JUMP_PRESSED = 17,
  ACTION_JUMP_HELD = 18,
  ACTION_BOOST_PRESSED = 19,
  ACTION_BOOST_HELD = 20,
  ACTION_TWEAK = 21,
  ACTION_OLLIE_HELD = 22,
  ACTION_RAIL_BALANCE = 23,
  ACTION_HANDPLANT_BALANCE = 24,
  ACTION_HANDPLANT = 25,
  ACTION_GATE_ANTICIPATE = 26,
  ACTION_UBER_GRIND1 = 27,  // ..30 UberGrind4
  ACTION_TRICK1 = 31,       // ..45 Trick15
  ACTION_RESET_PATH = 46,
};

enum : uint8_t {
  PACKED_FIELD_FLAG = 0,
  PACKED_FIELD_AXIS = 1,
  PACKED_FIELD_UBERGRIND = 2,
  PACKED_FIELD_TRICK = 3,
  PACKED_FIELD_PRESS = 4,
};

enum : uint32_t {
  PACKED_INPUT_SUBMODES = 13,
  PACKED_INPUT_GRINDS = 4,
  PACKED_INPUT_TRICKS = 15,
  PACKED_INPUT_NONE = 255,  // an index field with no action set
};

struct PackedInputField {
  uint8_t kind;
  uint8_t action;  // flags, axes and the press; 0 for the indexes
  uint8_t word;    // 0 word 0, any other value word 1
  uint8_t shift;   // taken modulo 32
  uint8_t width;   // taken modulo 32
};

struct PackedInputLayout {
  const PackedInputField* fields;  // in evaluation order; null for none
  uint32_t count;
};

// Indexed by submode 0..12.
extern const PackedInputLayout PACKED_INPUT_LAYOUTS[PACKED_INPUT_SUBMODES];

// Packs the binding's actions of the submode into *out (word 0 low, word 1 high), which is
// cleared first. 22 a null out or more than 24 channels; 120 no binding, map or port
// record; 5 an evaluation failed (the word holds the fields packed so far). A submode of 9
// or above 12 gives 0 with the word 0. The actions read a copy of the port record.
int packed_input_build(const InputPortBinding* source, uint32_t submode, uint64_t* out);
// Whether a binding can be packed from: 0; 22 no binding; 120 no map, a map without a
// compiled program, or neither a port record nor an input channel to read one from.
int packed_input_binding_check(const InputPortBinding* binding);
// The 6-bit axis at bit shift of a half word, sign-extended and divided by 31.
float packed_input_axis(uint32_t half, uint32_t shift);
