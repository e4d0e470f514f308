// The race session's per-frame-position records of the computer riders' decisions: at 90
// Hz a computer rider decides once per 60 Hz step and its later sub-steps replay that
// decision from here, so the game's random generator advances as it does at 60 Hz. The
// six blocks lie in the session's computer block; the rider control code fills them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/loop/race_session.h"

// One decision, unpacked: the flags and axes in the bit order of the submode's layout.
struct AiInputFields {
  uint8_t flags[8];
  int8_t axes[4];  // -32..31
  int16_t index;   // the grind or trick index, -1 none
  int8_t press;    // -2..1
  uint8_t spare;
};
static_assert(sizeof(AiInputFields) == 16, "the unpacked decision is 16 bytes");

struct AiSessionBlock {
  const void* rider;        // the rider that filled the block
  const void* step_record;  // the session's step record at capture
  uint64_t step_counters[2];
  int32_t step_number;
  int32_t submode;  // at capture
  int32_t error;    // sticky for the rest of the step
  uint32_t computed;
  uint32_t has_result;
  uint32_t airborne_marks;  // bit 0: more than 1 s of flight left, bit 1: more than 3 s
  float spin, flip;
  uint32_t press_hint;
  const void* press_line;
  int32_t press_words[3];
  uint32_t jump_event;
  float jump_range[2];
  float jump_spin, jump_flip;
  int32_t jump_value;
  uint8_t jump_flags[4];  // wanted, random mode, fresh jump, hold
  uint8_t jump_lean;
  uint32_t jump_taken;
  uint32_t attack_taken;
  AiInputFields fields;
};
enum : uint32_t { AI_SESSION_BLOCKS = 6 };
static_assert(sizeof(AiSessionBlock) * AI_SESSION_BLOCKS <= sizeof(RaceSession::computer_block),
              "the decision blocks fit the session's computer block");
static_assert(offsetof(RaceSession, computer_block) % alignof(AiSessionBlock) == 0,
              "the computer block holds pointers");

// Block 0..5 of the session; null for a null session or a position above 5.
AiSessionBlock* ai_session_block(RaceSession* session, uint32_t position);
// Zeroes all six; null does nothing.
void ai_session_reset(RaceSession* session);
