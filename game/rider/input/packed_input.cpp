/*
 * Packs a rider's input for one step into a 64-bit word and decodes axes from it. A table per
 * submode lists the fields; packed_input_build walks the row the submode picks, evaluates its
 * actions against a local copy of the port record and inserts each result at its bits.
 * packed_input_axis reverses the axis encoding, and its caller must know the submode to pass the
 * right half and shift. packed_input_binding_check also accepts a binding with a channel but no
 * frame, which build refuses for a submode that has fields.
 */
#include "game/rider/input/packed_input.h"

#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

constexpr PackedInputField flag(uint8_t action, uint8_t word, uint8_t bit) {
  return {PACKED_FIELD_FLAG, action, word, bit, 1};
}
constexpr PackedInputField axis(uint8_t action, uint8_t word, uint8_t shift) {
  return {PACKED_FIELD_AXIS, action, word, shift, 6};
}
// The action stays 0 because packed_input_build picks the range to scan from the kind. Eight bits
// have room for PACKED_INPUT_NONE, 255, as well as the indexes.
constexpr PackedInputField index_of(uint8_t kind, uint8_t shift) { return {kind, 0, 0, shift, 8}; }

// Fields of a row must not overlap, and those in word 0 start at bit 12 or above to leave the
// repeat count free. Here the turn axis fills bits 20 to 25 and the crouch axis 26 to 31, so the
// last two axes go to word 1.
const PackedInputField kCruise[] = {
    flag(ACTION_RESET_PATH, 0, 12),       flag(ACTION_HANDPLANT, 0, 13),     flag(ACTION_JUMP_PRESSED, 0, 14),
    flag(ACTION_JUMP_HELD, 0, 15),        flag(ACTION_BOOST_PRESSED, 0, 16), flag(ACTION_BOOST_HELD, 0, 17),
    flag(ACTION_ATTACK_LEFT, 0, 18),      flag(ACTION_ATTACK_RIGHT, 0, 19),  axis(ACTION_CRUISE_TURN, 0, 20),
    axis(ACTION_CRUISE_CROUCH, 0, 26),    axis(ACTION_CRUISE_BRAKE, 1, 0),   axis(ACTION_BOARD_PRESS, 1, 6),
};
const PackedInputField kSubmode1[] = {
    flag(ACTION_RESET_PATH, 0, 12),    flag(ACTION_BOOST_PRESSED, 0, 13), flag(ACTION_BOOST_HELD, 0, 14),
    flag(ACTION_JUMP_PRESSED, 0, 16),  flag(ACTION_JUMP_HELD, 0, 15),     flag(ACTION_OLLIE_HELD, 0, 17),
    axis(ACTION_RAIL_BALANCE, 0, 24),  axis(ACTION_CRUISE_TURN, 0, 18),   axis(ACTION_BOARD_PRESS, 1, 0),
    axis(ACTION_BOARD_PIVOT, 1, 6),
};
const PackedInputField kSubmode2[] = {
    flag(ACTION_RESET_PATH, 0, 12),   flag(ACTION_JUMP_HELD, 0, 13),    flag(ACTION_BOOST_HELD, 0, 14),
    axis(ACTION_PREWIND_SPIN, 0, 15), axis(ACTION_PREWIND_FLIP, 0, 21), axis(ACTION_PREWIND_TURN, 1, 0),
    axis(ACTION_RAIL_BALANCE, 1, 6),
};
const PackedInputField kSubmode3[] = {
    flag(ACTION_RESET_PATH, 0, 12), flag(ACTION_BOOST_PRESSED, 0, 13), flag(ACTION_BOOST_HELD, 0, 14),
    axis(ACTION_CRUISE_TURN, 0, 15), axis(ACTION_RAIL_BALANCE, 0, 21),
};
const PackedInputField kSubmode4[] = {
    flag(ACTION_RESET_PATH, 0, 12),  flag(ACTION_HANDPLANT, 0, 13),        flag(ACTION_ATTACK_LEFT, 0, 14),
    flag(ACTION_ATTACK_RIGHT, 0, 15), index_of(PACKED_FIELD_TRICK, 16),    axis(ACTION_CRUISE_TURN, 0, 24),
    axis(ACTION_CRUISE_CROUCH, 1, 0),
};
// Board press is kept here as a 2-bit direction, not as the 6-bit axis of other rows.
const PackedInputField kSubmode5[] = {
    flag(ACTION_RESET_PATH, 0, 12),     flag(ACTION_HANDPLANT, 0, 13),     flag(ACTION_TWEAK, 0, 14),
    flag(ACTION_LATE_SPIN, 0, 15),      index_of(PACKED_FIELD_TRICK, 16),  axis(ACTION_SPIN, 0, 24),
    axis(ACTION_FLIP, 1, 0),            axis(ACTION_AIR_ADJ_ROT_LR, 1, 12), axis(ACTION_AIR_ADJ_ROT_FB, 1, 6),
    {PACKED_FIELD_PRESS, ACTION_BOARD_PRESS, 1, 18, 2},
};
const PackedInputField kSubmode6[] = {axis(ACTION_GATE_ANTICIPATE, 0, 12)};
const PackedInputField kSubmode7[] = {
    flag(ACTION_RESET_PATH, 0, 12),    flag(ACTION_JUMP_PRESSED, 0, 13),       flag(ACTION_JUMP_HELD, 0, 14),
    flag(ACTION_BOOST_PRESSED, 0, 15), flag(ACTION_BOOST_HELD, 0, 16),         index_of(PACKED_FIELD_UBERGRIND, 17),
    axis(ACTION_RAIL_BALANCE, 0, 25),  axis(ACTION_RAIL_SPIN, 1, 0),           axis(ACTION_BOARD_PRESS, 1, 6),
};
const PackedInputField kSubmode8[] = {flag(ACTION_RESET_PATH, 0, 12), flag(ACTION_WIPEOUT_RECOVER, 0, 13)};
const PackedInputField kSubmode10[] = {axis(ACTION_CRUISE_TURN, 0, 12)};
const PackedInputField kSubmode11[] = {
    flag(ACTION_RESET_PATH, 0, 12), flag(ACTION_HANDPLANT, 0, 13), axis(ACTION_HANDPLANT_BALANCE, 0, 14),
};
const PackedInputField kSubmode12[] = {
    flag(ACTION_RESET_PATH, 0, 12), flag(ACTION_BOOST_PRESSED, 0, 13), flag(ACTION_BOOST_HELD, 0, 14),
    index_of(PACKED_FIELD_UBERGRIND, 15), axis(ACTION_RAIL_BALANCE, 0, 23),
};

#define ROW(f) {f, sizeof(f) / sizeof(f[0])}

// The first set action of first..first+n-1, or 255; false when a test failed.
bool first_set(const InputMapProgram* p, const InputPortFrame* port, uint32_t first, uint32_t n, uint32_t* out) {
  *out = PACKED_INPUT_NONE;
  // The result is the offset from first, and the lowest set action wins: with the third and fifth
  // tricks both set, *out is 2.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t set = 0;
    if (!input_action_test(p, port, first + i, &set)) return false;
    if (set != 0) {
      *out = i;
      return true;
    }
  }
  return true;
}

}  // namespace

// A row's place is its submode number, so moving one changes what recorded words mean. Submode 9
// has a count of 0, which makes packed_input_build return early.
const PackedInputLayout PACKED_INPUT_LAYOUTS[PACKED_INPUT_SUBMODES] = {
    ROW(kCruise),    ROW(kSubmode1), ROW(kSubmode2),  ROW(kSubmode3),  ROW(kSubmode4),  ROW(kSubmode5), ROW(kSubmode6),
    ROW(kSubmode7),  ROW(kSubmode8), {nullptr, 0},    ROW(kSubmode10), ROW(kSubmode11), ROW(kSubmode12),
};

int packed_input_build(const InputPortBinding* source, uint32_t submode, uint64_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = 0;
  // Comes before the source check, so a submode without fields succeeds even with no binding.
  if (submode >= PACKED_INPUT_SUBMODES || PACKED_INPUT_LAYOUTS[submode].count == 0) return 0;
  if (source == nullptr || source->map == nullptr || source->frame == nullptr) return ZARN_ENODATA;
  // Must come before the memcpy, which takes its length from this count and writes into the
  // fixed-size local record.
  if (source->frame->count > INPUT_PORT_VALUES) return ZARN_EINVAL;
  InputPortFrame local;
  memset(&local, 0, sizeof local);
  local.count = source->frame->count;
  memcpy(local.entries, source->frame->entries, local.count * sizeof(InputPortFrameEntry));
  const InputMapProgram* program = &source->map->program;
  uint32_t words[2] = {0, 0};
  const PackedInputLayout& row = PACKED_INPUT_LAYOUTS[submode];
  int rc = 0;
  for (uint32_t i = 0; i < row.count; ++i) {
    const PackedInputField& f = row.fields[i];
    uint32_t value = 0;
    float v = 0.0f;
    bool ok = true;
    switch (f.kind) {
      case PACKED_FIELD_FLAG:
        ok = input_action_test(program, &local, f.action, &value) != 0;
        break;
      case PACKED_FIELD_AXIS:
        // The strict conversion: a NaN or huge product gives the integer indefinite, whose
        // low bits are 0, where a C cast would be undefined.
        ok = input_action_eval(program, &local, f.action, &v) != 0;
        // Full scale is 31: 1.0 packs as 31, and -1.0 as -31, whose low six bits are 33.
        // packed_input_axis turns 33 back into 33 - 64 = -31, or -1.0.
        if (ok) value = (uint32_t)x87_f32_to_int(x87_store_f32(x87_mul_f32(x87_load_f32(v), 31.0f)));
        break;
      case PACKED_FIELD_UBERGRIND:
        ok = first_set(program, &local, ACTION_UBER_GRIND1, PACKED_INPUT_GRINDS, &value);
        break;
      case PACKED_FIELD_TRICK:
        ok = first_set(program, &local, ACTION_TRICK1, PACKED_INPUT_TRICKS, &value);
        break;
      case PACKED_FIELD_PRESS:
        ok = input_action_eval(program, &local, f.action, &v) != 0;
        if (ok) {
          // The 2-bit mask below turns the all-ones value into 3, so the field holds 3 below -0.5,
          // 1 above 0.5 and 0 from -0.5 to 0.5.
          value = x87_compare_f32(v, -0.5f) == X87_LESS ? 0xFFFFFFFFu
                  : x87_compare_f32(v, 0.5f) == X87_GREATER ? 1u
                                                             : 0u;
        }
        break;
      default:
        break;
    }
    if (!ok) {
      // The failed field isn't inserted: it and the later ones stay 0, while the earlier ones
      // still reach *out.
      rc = ZARN_EIO;
      break;
    }
    const uint32_t shift = f.shift % 32u, width = f.width % 32u;
    const uint32_t mask = (uint32_t)((1ull << width) - 1);
    uint32_t& w = words[f.word != 0 ? 1 : 0];
    // Masking the value stops the high bits of a negative axis from spilling into neighbouring
    // fields.
    w = (w & ~(mask << shift)) | ((value & mask) << shift);
  }
  *out = (uint64_t)words[0] | ((uint64_t)words[1] << 32);
  return rc;
}

int packed_input_binding_check(const InputPortBinding* binding) {
  if (binding == nullptr) return ZARN_EINVAL;
  if (binding->map == nullptr || binding->map->program.instructions == nullptr) return ZARN_ENODATA;
  // A channel gives the staging each step's record; otherwise the binding holds it.
  if (binding->frame == nullptr && binding->channel == nullptr) return ZARN_ENODATA;
  return 0;
}

float packed_input_axis(uint32_t half, uint32_t shift) {
  int32_t n = (int32_t)((half >> (shift % 32u)) & 63u);
  // Bit 5 is the sign, so 32 to 63 stand for -32 to -1. Packing a value within -1.0 to 1.0 doesn't
  // give -32, which would decode to slightly below -1.0.
  if (n >= 32) n -= 64;
  return x87_store_f32(x87_div_f32(x87_load_f32(x87_i32_to_f32(n)), 31.0f));
}
