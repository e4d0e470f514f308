// The two records that configure the reverb: the creation block, which fixes the line
// lengths and the starting value of everything else, and the live update.
#pragma once

#include <stdint.h>

enum : uint32_t {
  REVERB_PARAMS_WORDS = 93,
  REVERB_UPDATE_WORDS = 66,
  REVERB_LINE_MAX = 0x400000,  // samples
};

// Word indexes of the creation block (little-endian 32-bit words).
enum : uint32_t {
  RP_LINE_LENGTHS = 0,     // 14 line lengths in samples, 1..0x400000, multiples of 4
  RP_TAP_DELAYS = 14,      // 31 tap delays in samples, multiples of 4, taken unsigned
  RP_FILTER_PAIRS = 45,    // 10 (coefficient, gain) pairs
  RP_MATRIX = 65,          // 7 values of the short reverb's feedback matrix
  RP_INPUT_GAINS = 72,     // 8 gains of taps 5..12 into the short reverb
  RP_FEEDBACK = 80,        // 4 comb feedback gains of lines 4..7
  RP_LONG_GAIN = 84,
  RP_CROSSFEED = 85,
  RP_OUTPUT_GAINS = 86,    // reflections 0..3, short reverb, long reverb; 1/128 of real
  RP_FOUR_CHANNEL = 92,    // 0 or 1
};

// Word indexes of the update (every word a 24-bit field; delays in bytes).
enum : uint32_t {
  RU_REFLECTION_DELAYS = 0,  // taps 0..4, pending
  RU_SHORT_DELAY = 5,        // base delay of taps 5..12, pending
  RU_LONG_DELAYS = 6,        // taps 13..20, each relative to its own line, at once
  RU_COMB_DELAYS = 14,       // taps 21..24, pending
  RU_LOOP_DELAY = 18,        // taps 29 and 30, pending
  RU_INPUT_GAINS = 19,       // 8
  RU_LONG_GAIN = 27,
  RU_CROSSFEED = 28,
  RU_OUTPUT_GAINS = 29,      // 6 targets of the output-gain ramp
  RU_CHANNELS = 35,          // 4 selects four outputs
  RU_FILTERS = 36,           // 10 records: state, coefficient, gain
};

struct ReverbParams {
  uint32_t words[REVERB_PARAMS_WORDS];
};

struct ReverbUpdate {
  uint32_t words[REVERB_UPDATE_WORDS];
};

// Writes the built-in creation block; an empty pointer is ignored.
void reverb_params_default(ReverbParams* params);

// 0 when the creation block is acceptable, -1 otherwise (or for an empty pointer).
int reverb_params_check(const ReverbParams* params);

// The checks of an update that need no reverb: every word a 24-bit field (low 24 bits
// kept in fields), and the pending delays U0..U5, U14..U18 non-negative. 0 or -1; fields
// is written only on success. The tap range of U6..U13 is the reverb's own check.
int reverb_update_check(const ReverbUpdate* update, uint32_t fields[REVERB_UPDATE_WORDS]);
