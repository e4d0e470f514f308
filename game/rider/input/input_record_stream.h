// The input record stream: the packed input words of one human or replay rider, one per
// sampled control step, run-length coded in up to 4,096 entries. Replays record a live
// rider's words into it and play them back from it. At most two riders hold a stream at a
// time: the replay manager keeps the pair of slots they come from.
//
// An entry is a packed word with its repeat count (1..4,095) in bits 0..11 of word 0, which
// no packed layout uses. Entries may come from a replay file: next and seek never read at
// or beyond the count, whatever the entries hold.
#pragma once

#include <stdint.h>

enum : uint32_t {
  INPUT_STREAM_ENTRIES = 4096,
  INPUT_STREAM_REPEAT_MAX = 0xFFF,
  INPUT_STREAM_OVERFLOW_NOTICE = 180,  // replay steps the overflow notice stays up
};

struct InputRecordStream {
  uint64_t* entries;  // INPUT_STREAM_ENTRIES words, word 0 in the low half
  uint32_t count;
  int32_t position;     // playback index of the current entry
  int32_t repeat_left;  // how many more times the current entry plays; 0 loads it
};

// The replay manager's pair of stream slots (null: empty).
struct InputStreamSlots {
  InputRecordStream* slot[2];
};

// The replay manager's words that recording touches.
struct InputStreamReplay {
  uint32_t initialised;
  uint32_t input_overflow;   // set by every dropped sample
  uint32_t overflow_notice;  // counted down by the replay manager once per replay step
};

void input_stream_slots_clear(InputStreamSlots* slots);
// 22 a null argument or a holder that has a stream; 0 with no stream when both slots are
// taken; 12. The stream goes to slot 0 when that is empty, else slot 1, and to *holder.
int input_stream_open(InputStreamSlots* slots, InputRecordStream** holder);
// Frees the holder's stream and clears its slot and the holder; nothing when an argument
// is null, the holder is empty or its stream is in neither slot.
void input_stream_close(InputStreamSlots* slots, InputRecordStream** holder);
// 22 null; 16 while either slot holds a stream; 0.
int input_stream_slots_busy(const InputStreamSlots* slots);
// Empties the stream for a fresh recording (the entries stay allocated).
int input_stream_rewind(InputRecordStream* stream);
// Records one sample: extends the last entry while the word is the same and its count is
// below 4,095, else adds an entry. A full stream drops the sample and raises the replay's
// overflow flag and notice (not an error). 22 bad arguments or states.
int input_stream_append(InputRecordStream* stream, InputStreamReplay* replay, const uint64_t* word);
// Plays one sample: the current entry as stored (its repeat count included) with
// *produced 1, or *produced 0 and a zero word past the end. 22 bad arguments or states.
int input_stream_next(InputRecordStream* stream, uint64_t* word, uint32_t* produced);
// Positions playback at sample n so the next call of next produces it; *found 0 (stream
// unchanged) when n is at or beyond the recorded samples. 22 bad arguments or states.
int input_stream_seek(InputRecordStream* stream, uint32_t n, uint32_t* found);
