// The results commentary's fixed rules: which pending reaction the announcer takes next,
// the event masks its lines carry, the chatter lines, and the words of the track line.
// Pure functions over their arguments; the commentary blocks that use them keep the state.
#pragma once

#include <stdint.h>

enum : uint32_t {
  RESULTS_REACTIONS = 14,  // codes 0..12 are the speech runtime's triggers, 13 the track announcement
  RESULTS_CHATTER_SLOTS = 8,
  RESULTS_CHATTER_SHORT = 5,
};

enum : int32_t {
  RESULTS_NO_REACTION = -1,
  RESULTS_CUE_TRACK = 8399,
};

// The class mask of an event kind (A 1, B 2, C 4); 0 outside 0..21.
uint32_t results_event_class_mask(int32_t kind);
// The event kind's own mask for kinds 0..16 (32 is not used); for kinds 17..21 the mask of
// the value; value -1 and everything else 0.
uint32_t results_event_mask(int32_t kind, int32_t value);
// The chatter line of slot 0..7; 0 outside.
int32_t results_chatter_line(int32_t slot);
// The first pending reaction in priority order (7, 11, 8, 10, 9, 12, 13, 2, 3, 4, 5, 0, 1):
// triggers[0..12] and, for 13, the track announcement flag. RESULTS_NO_REACTION when none.
int32_t results_reaction_next(const uint8_t* triggers, uint8_t track_announced);
// The three words after the language mask of the track line for an announced value: 3,
// then for 0..99 the bit of value mod 32 and 0; for 100 and above (999 excepted) 0 and the
// bit of (value + 28) mod 32, computed in 64 bits; negative values and 999 two zeros.
void results_track_words(int32_t value, int32_t out[3]);
