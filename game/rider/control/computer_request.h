// The computer rider's ground behaviour and trick request values, kept in its control
// record: the behaviour it runs, its target, the press pump, the event speed and jump
// points, and what it plans for its air time (trick, spin and flip choices, release
// times and the race's trick use counts). Zero is the start of everything but the values
// the computer rider set-up gives (computer_behaviours.h).
#pragma once

#include <stdint.h>

enum : uint32_t { AI_TRICKS = 15, AI_TRICK_POOLS = 3 };

struct AiRequest {
  int (*behaviour_fn)(void* rider, void* context);  // the tuning's entry of behaviour_id
  uint16_t behaviour_id;
  int32_t target;  // slot 0..5, -1 none
  int32_t press_counter;
  float event_speed;
  float jump_start_point[4], jump_end_point[4];
  int32_t trick;  // 0..14, -1 none
  uint8_t rotation_wanted, random_tricks, fresh_jump, lean, natural_trick, tweak;
  float trick_end, trick_start;
  float spin, flip;  // -1, 0 or 1
  int32_t air_count;
  uint32_t trick_flags;  // bit 0: the rider may do its own trick variants
  int32_t trick_uses[AI_TRICK_POOLS][AI_TRICKS];  // random, natural, tweak picks
};
