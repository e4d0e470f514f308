/*
 * Interprets the bytecode of one input action over a local set of float registers until a return
 * instruction hands back register 0. An instruction's 16-bit source becomes a float from a
 * register or, through input_port_channel_read, from the port record, and each computed result
 * goes into a register for later instructions. Arithmetic runs through the x87 and float helpers.
 * input_action_test reduces the same result to 0 or 1.
 */
#include "game/rider/input/input_action.h"

#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_exp.h"

namespace {

// Continues the INPUT_OP_ numbering between 3 and 32. The evaluator recognises two-operand
// instructions by the range 4 to 19, so a new binary operation has to fall inside it.
enum : uint8_t {
  OP_OR = 4,
  OP_AND = 5,
  OP_GREATER = 6,
  OP_GREATER_EQUAL = 7,
  OP_LESS = 8,
  OP_LESS_EQUAL = 9,
  OP_EQUAL = 10,
  OP_NOT_EQUAL = 11,
  OP_ADD = 12,
  OP_SUBTRACT = 13,
  OP_MULTIPLY = 14,
  OP_DIVIDE = 15,
  OP_MAX = 16,
  OP_MIN = 17,
  OP_POW = 18,
  OP_ATAN2 = 19,
  OP_ATAN = 20,
  OP_SIN = 21,
  OP_COS = 22,
  OP_EXP = 23,
  OP_LOG = 24,
  OP_FLOOR = 25,
  OP_CEIL = 26,
  OP_ABS = 27,
  OP_SQRT = 28,
  OP_MINRADIAN = 29,
  OP_NEGATE = 30,
  OP_NOT = 31,
};

struct Eval {
  const InputPortFrame* port;
  float reg[INPUT_MAP_MAX_REGISTERS];
};

// False for the reserved operands 65..95, which fail the whole evaluation.
bool operand(const Eval& e, uint16_t x, float* out) {
  if (x < INPUT_OPERAND_PADTYPE) {
    *out = e.reg[x];
    return true;
  }
  if (x == INPUT_OPERAND_PADTYPE) {
    *out = 0.0f;
    return true;
  }
  if (x < INPUT_OPERAND_CHANNEL_BASE) return false;
  if (x >= INPUT_OPERAND_CHANNEL_BASE + 6u * INPUT_MAP_MAX_CHANNEL) {
    *out = 0.0f;
    return true;
  }
  // Undoes base + 6 * channel + part: operand 157 gives n = 61, so channel 10 and part 1, the held
  // byte. Part 5 resolves to the value part.
  uint32_t n = x - INPUT_OPERAND_CHANNEL_BASE;
  *out = input_port_channel_read(e.port, n / 6, n % 6, INPUT_PART_VALUE);
  return true;
}

bool nonzero(float v) { return !x87_equal_f32(v, 0.0f); }
float truth(bool b) { return b ? 1.0f : 0.0f; }
// Keeps the bits in mask, then inverts those in flip. For -2.0, which is 0xC0000000, the abs mask
// leaves 0x40000000, which is 2.0.
float with_bits(float v, uint32_t mask, uint32_t flip) { return x87_from_bits32((x87_bits32(v) & mask) ^ flip); }

}  // namespace

float input_port_channel_read(const InputPortFrame* port, uint32_t channel, uint32_t part, uint32_t default_part) {
  // Resolved before the range check, so a default_part that is itself 5 or more ends in 0.0.
  if (part == INPUT_PART_DEFAULT) part = default_part;
  if (port == nullptr || part > INPUT_PART_REPEAT) return 0.0f;
  int32_t count = (int32_t)port->count;
  // The slots end at 24 whatever a corrupt count claims.
  if (count <= 0 || channel >= (uint32_t)count || channel >= INPUT_PORT_VALUES) return 0.0f;
  const InputPortFrameEntry& c = port->entries[channel];
  switch (part) {
    case INPUT_PART_VALUE:
      return x87_reload_f32(c.value);
    case INPUT_PART_HELD:
      return x87_u32_to_f32(c.held);
    case INPUT_PART_PRESSED:
      return x87_u32_to_f32(c.went_down);
    case INPUT_PART_RELEASED:
      return x87_u32_to_f32(c.went_up);
    default:
      return x87_u32_to_f32(c.repeat);
  }
}

int input_action_eval(const InputMapProgram* program, const InputPortFrame* port, uint32_t action, float* out) {
  if (program == nullptr || port == nullptr || out == nullptr || action >= INPUT_ACTION_COUNT) return 0;
  const InputMapInstruction* i = program->entries[action];
  if (i == nullptr) return 0;
  Eval e;
  e.port = port;
  // There is no step limit: the loop ends because jump targets lie later in the program and a
  // return is reached, so a program has to keep to both.
  for (;;) {
    const uint8_t op = i->opcode;
    if (op == INPUT_OP_RETURN) {
      *out = x87_reload_f32(e.reg[0]);
      return 1;
    }
    // Opcodes above 32 are stepped over without effect.
    if (op > INPUT_OP_RETURN) {
      ++i;
      continue;
    }
    if (op == INPUT_OP_JUMP) {
      i = i->target;
      continue;
    }
    if (op == INPUT_OP_LOAD) {
      e.reg[i->dst] = i->imm;
      ++i;
      continue;
    }
    float a = 0.0f, b = 0.0f;
    if (!operand(e, i->a, &a)) return 0;
    if (op == INPUT_OP_JUMP_IF_ZERO) {
      i = nonzero(a) ? i + 1 : i->target;
      continue;
    }
    const bool binary = (op >= OP_OR && op <= OP_ATAN2);
    if (binary && !operand(e, i->b, &b)) return 0;
    float r = 0.0f;
    int status = 0;
    switch (op) {
      case INPUT_OP_COPY: r = x87_reload_f32(a); break;
      case OP_OR: r = truth(nonzero(a) || nonzero(b)); break;
      case OP_AND: r = truth(nonzero(a) && nonzero(b)); break;
      case OP_GREATER: r = truth(x87_compare_f32(a, b) == X87_GREATER); break;
      case OP_GREATER_EQUAL: {
        int c = x87_compare_f32(a, b);
        // Tests for the two accepted results, so a comparison that comes out as neither gives 0.
        r = truth(c == X87_GREATER || c == X87_EQUAL);
        break;
      }
      case OP_LESS: r = truth(x87_compare_f32(a, b) == X87_LESS); break;
      case OP_LESS_EQUAL: {
        int c = x87_compare_f32(a, b);
        r = truth(c == X87_LESS || c == X87_EQUAL);
        break;
      }
      case OP_EQUAL: r = truth(x87_equal_f32(a, b)); break;
      case OP_NOT_EQUAL: r = truth(!x87_equal_f32(a, b)); break;
      // The second operand goes to the operation first: it decides which of two NaNs wins.
      case OP_ADD: r = x87_store_f32(x87_add_f32(x87_load_f32(b), a)); break;
      case OP_SUBTRACT: r = x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); break;
      case OP_MULTIPLY: r = x87_store_f32(x87_mul_f32(x87_load_f32(b), a)); break;
      case OP_DIVIDE: r = x87_store_f32(x87_div_f32(x87_load_f32(a), b)); break;
      // One comparison, then the chosen operand read again from its source.
      case OP_MAX:
        // b is taken unless a compares greater, so for 3 and 3 the result comes from b. The second
        // read cannot fail, as both operands were already read above.
        if (!operand(e, x87_compare_f32(a, b) == X87_GREATER ? i->a : i->b, &r)) return 0;
        break;
      case OP_MIN:
        if (!operand(e, x87_compare_f32(a, b) == X87_LESS ? i->a : i->b, &r)) return 0;
        break;
      case OP_POW:
        // Power as exp(log(a) * b): for 2 and 3 that is exp(2.079), about 8.
        if (!x87_exp_f64(x87_mul_f32_f32(float_log(a), b), &r, &status)) return 0;
        break;
      case OP_ATAN2: r = float_atan2(a, b); break;
      case OP_ATAN: r = float_atan(a); break;
      case OP_SIN: r = float_sin(a); break;
      case OP_COS: r = float_cos(a); break;
      case OP_EXP:
        if (!x87_exp_f32(a, &r, &status)) return 0;
        break;
      case OP_LOG: r = float_log(a); break;
      case OP_FLOOR: r = float_floor(a); break;
      case OP_CEIL: r = float_ceil(a); break;
      case OP_ABS: r = with_bits(a, 0x7FFFFFFFu, 0); break;
      case OP_SQRT: r = float_sqrt(a); break;
      case OP_MINRADIAN: r = float_wrap_angle(a); break;
      case OP_NEGATE: r = with_bits(a, 0xFFFFFFFFu, 0x80000000u); break;
      default: r = truth(!nonzero(a)); break;  // OP_NOT
    }
    // Written after the operands are read, so dst may name the same register as a or b. It is not
    // range checked here and has to be below 64.
    e.reg[i->dst] = r;
    ++i;
  }
}

int input_action_test(const InputMapProgram* program, const InputPortFrame* port, uint32_t action, uint32_t* out) {
  if (out == nullptr) return 0;
  float v = 0.0f;
  if (!input_action_eval(program, port, action, &v)) return 0;
  *out = nonzero(v) ? 1 : 0;
  return 1;
}
