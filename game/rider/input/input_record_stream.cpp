/*
 * Records a rider's packed input words as run-length entries and plays them back in order. A
 * stream is allocated into the first empty slot of a pair and freed through that same pair, so the
 * slots must be cleared before the first open. Append works at the end of the entries, while next
 * and seek move a separate playback cursor made of position and repeat_left. Rewind resets both
 * before a new recording.
 */
#include "game/rider/input/input_record_stream.h"

#include <stdlib.h>

#include "host/common/status.h"

namespace {

constexpr uint64_t kRepeatMask = INPUT_STREAM_REPEAT_MAX;

// Append's access to entries[count - 1] and next's unsigned cast of position both rely on these
// bounds.
bool sound(const InputRecordStream* s) {
  return s != nullptr && s->entries != nullptr && s->count <= INPUT_STREAM_ENTRIES && s->position >= 0;
}

uint32_t repeat_of(uint64_t entry) { return (uint32_t)(entry & kRepeatMask); }

}  // namespace

void input_stream_slots_clear(InputStreamSlots* slots) {
  if (slots == nullptr) return;
  slots->slot[0] = nullptr;
  slots->slot[1] = nullptr;
}

int input_stream_open(InputStreamSlots* slots, InputRecordStream** holder) {
  if (slots == nullptr || holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  // A return of 0 doesn't prove a stream was given: the caller has to look at *holder.
  if (slots->slot[0] != nullptr && slots->slot[1] != nullptr) return 0;
  InputRecordStream* s = (InputRecordStream*)calloc(1, sizeof(InputRecordStream));
  if (s == nullptr) return ZARN_ENOMEM;
  s->entries = (uint64_t*)calloc(INPUT_STREAM_ENTRIES, sizeof(uint64_t));
  if (s->entries == nullptr) {
    free(s);
    return ZARN_ENOMEM;
  }
  slots->slot[slots->slot[0] == nullptr ? 0 : 1] = s;
  *holder = s;
  return 0;
}

void input_stream_close(InputStreamSlots* slots, InputRecordStream** holder) {
  if (slots == nullptr || holder == nullptr || *holder == nullptr) return;
  InputRecordStream* s = *holder;
  int which = slots->slot[0] == s ? 0 : slots->slot[1] == s ? 1 : -1;
  if (which < 0) return;
  free(s->entries);
  free(s);
  slots->slot[which] = nullptr;
  *holder = nullptr;
}

int input_stream_slots_busy(const InputStreamSlots* slots) {
  if (slots == nullptr) return ZARN_EINVAL;
  return slots->slot[0] != nullptr || slots->slot[1] != nullptr ? ZARN_EBUSY : 0;
}

int input_stream_rewind(InputRecordStream* stream) {
  if (stream == nullptr) return ZARN_EINVAL;
  stream->count = 0;
  stream->position = 0;
  stream->repeat_left = 0;
  return 0;
}

int input_stream_append(InputRecordStream* stream, InputStreamReplay* replay, const uint64_t* word) {
  if (!sound(stream) || replay == nullptr || word == nullptr || replay->initialised == 0) return ZARN_EINVAL;
  if (stream->count > 0) {
    uint64_t& last = stream->entries[stream->count - 1];
    // The new word is compared as given: a word with low bits set never extends an entry.
    if ((last & ~kRepeatMask) == *word && repeat_of(last) < INPUT_STREAM_REPEAT_MAX) {
      // The count is below 4,095 here, so adding 1 can't carry into the word: 0x5001 becomes
      // 0x5002.
      last += 1;
      return 0;
    }
  }
  // Tested after the extension, so a full stream still takes repeats of its last word.
  if (stream->count == INPUT_STREAM_ENTRIES) {
    replay->input_overflow = 1;
    replay->overflow_notice = INPUT_STREAM_OVERFLOW_NOTICE;
    return 0;
  }
  stream->entries[stream->count++] = (*word & ~kRepeatMask) | 1;
  return 0;
}

int input_stream_next(InputRecordStream* stream, uint64_t* word, uint32_t* produced) {
  if (!sound(stream) || word == nullptr || produced == nullptr) return ZARN_EINVAL;
  *word = 0;
  *produced = 0;
  if ((uint32_t)stream->position >= stream->count) return 0;
  const uint64_t entry = stream->entries[stream->position];
  if (stream->repeat_left <= 0) stream->repeat_left = (int32_t)repeat_of(entry);
  *word = entry;
  const int32_t before = stream->repeat_left--;
  // The test also steps past an entry whose stored count is 0, which would otherwise hold playback
  // in place.
  if (before <= 1) stream->position += 1;
  *produced = 1;
  return 0;
}

int input_stream_seek(InputRecordStream* stream, uint32_t n, uint32_t* found) {
  if (!sound(stream) || found == nullptr) return ZARN_EINVAL;
  *found = 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < stream->count; ++i) {
    sum += repeat_of(stream->entries[i]);
    if ((uint64_t)n < sum) {
      stream->position = (int32_t)i;
      // Samples left in the entry, sample n included: with counts 3 and 2, n = 3 gives position 1
      // and 5 - 3 = 2.
      stream->repeat_left = (int32_t)(sum - n);
      *found = 1;
      return 0;
    }
  }
  return 0;
}
