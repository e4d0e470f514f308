/*
 * Answers the results announcer's fixed questions from constant tables and single-bit shifts,
 * keeping no state between calls, so a caller may ask again at any time and get the same answer.
 */
#include "audio/game/rider/results_commentary.h"

namespace {

const uint8_t kClassMask[22] = {1, 1, 2, 2, 4, 1, 2, 4, 1, 2, 4, 1, 2, 4, 1, 2, 4, 1, 1, 2, 2, 4};
const uint32_t kEventMask[17] = {1,    2,    4,    8,     16,    64,    128,   256,   512,
                                 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
const int32_t kChatter[RESULTS_CHATTER_SLOTS] = {8394, 8425, 8392, 8459, 8492, 8423, 8424, 8393};
const uint8_t kPriority[RESULTS_REACTIONS - 1] = {7, 11, 8, 10, 9, 12, 13, 2, 3, 4, 5, 0, 1};

struct KindValueMask {
  int32_t kind;
  int32_t value;
  uint32_t mask;
};
const KindValueMask kKindValue[] = {
    {17, 14, 1},  {17, 15, 64},   {17, 16, 512},  {18, 14, 2},    {18, 17, 4096},  {19, 14, 4},
    {19, 16, 1024}, {19, 17, 8192}, {20, 14, 8}, {20, 15, 128}, {21, 14, 16},  {21, 15, 256},
    {21, 16, 2048}, {21, 17, 16384},
};

}  // namespace

uint32_t results_event_class_mask(int32_t kind) {
  return kind >= 0 && kind < 22 ? kClassMask[kind] : 0u;
}

uint32_t results_event_mask(int32_t kind, int32_t value) {
  if (kind >= 0 && kind <= 16) return kEventMask[kind];
  if (value == -1) return 0;
  // Both kind and value must match a row: kind 18 with value 17 gives 4096, while kind 18 with
  // value 15 has no row and falls through to 0.
  for (const KindValueMask& k : kKindValue)
    if (k.kind == kind && k.value == value) return k.mask;
  return 0;
}

int32_t results_chatter_line(int32_t slot) {
  return slot >= 0 && slot < (int32_t)RESULTS_CHATTER_SLOTS ? kChatter[slot] : 0;
}

int32_t results_reaction_next(const uint8_t* triggers, uint8_t track_announced) {
  for (uint32_t i = 0; i < RESULTS_REACTIONS - 1; ++i) {
    const uint8_t code = kPriority[i];
    // Code 13 lies past the last trigger, 12, so it must be told apart before triggers is indexed.
    // Nothing is cleared here: the same code comes back until the caller resets it.
    const bool pending = code == 13 ? track_announced != 0 : triggers && triggers[code] != 0;
    if (pending) return code;
  }
  return RESULTS_NO_REACTION;
}

void results_track_words(int32_t value, int32_t out[3]) {
  out[0] = 3;
  out[1] = 0;
  out[2] = 0;
  if (value < 0 || value == 999) return;
  // value + 28 in 64 bits: a value near the top of the range must not wrap.
  if (value <= 99) {
    out[1] = (int32_t)(1u << (uint32_t)(value % 32));
  } else {
    // Adding 28 makes 100 start again at bit 0: 128 mod 32 is 0, giving 1, and 101 gives 2.
    out[2] = (int32_t)(1u << (uint32_t)(((int64_t)value + 28) % 32));
  }
}
