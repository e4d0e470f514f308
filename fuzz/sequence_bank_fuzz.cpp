// A sound sequence bank over outside bytes: loaded into a sequencer's bank slot from an
// exact-size copy and, when accepted, every parsed array walked (segments with their range
// entries, the entry segment, queues with their commands and runtimes, remap tables,
// streams and cues) and the bank freed. Nothing may read outside the copy or leak.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/sequencer/sequence_bank.h"
#include "audio/engine/sequencer/sequencer.h"

static uint64_t walk_segment(const SequenceBank* b, const SegmentInfo* s) {
  uint64_t sum = (uint64_t)(uint16_t)s->kind + s->stream_slot + s->group + s->remap + s->link;
  for (uint32_t w = 0; w < 4; ++w) sum += s->words[w];
  if (s->range_count && !s->ranges) abort();
  if (s->remap > b->remap_count) abort();
  for (uint64_t r = 0; r < s->range_count; ++r)
    sum += (uint64_t)(uint8_t)s->ranges[r].low + (uint8_t)s->ranges[r].high + (uint16_t)s->ranges[r].target;
  if (s->kind > 0 && s != &b->entry && (uint64_t)s->kind > b->stream_count) abort();
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  static SoundSequencer sequencer;
  memset(&sequencer, 0, sizeof sequencer);
  int32_t kind = 0, error = 0;
  static const uint8_t none = 0;
  int ok = sound_sequencer_load_bank(&sequencer, size ? copy.data() : &none, copy.size(), &kind, &error);
  if (!ok && error != 12) abort();
  SequenceBank* b = &sequencer.banks[0];
  if (kind < 0) {
    if (b->data) abort();
    return 0;
  }
  if (kind > 3 || !b->data || b->size != size || b->targets != (0x01000000u << kind | 0x10000000u)) abort();
  uint64_t sum = 0;
  for (uint64_t i = 0; i < b->segment_count; ++i) sum += walk_segment(b, &b->segments[i]);
  if (b->entry_present) sum += walk_segment(b, &b->entry);
  for (uint64_t q = 0; q < b->queue_count; ++q) {
    const QueueTemplate* t = &b->queues[q];
    if (t->command_count > 63 || b->queue_runtimes[q].template_ != t || !b->queue_runtimes[q].is_static) abort();
    for (uint64_t c = 0; c < t->command_count; ++c)
      sum += t->commands[c].targets + t->commands[c].time + t->commands[c].operation + t->commands[c].argument;
  }
  for (uint64_t r = 0; r < b->remap_count; ++r)
    for (uint64_t e = 0; e < b->remaps[r].count; ++e) sum += b->remaps[r].entries[e].from + b->remaps[r].entries[e].to;
  for (uint64_t s = 0; s < b->stream_count; ++s) sum += b->streams[s].start + b->streams[s].length;
  for (uint64_t c = 0; c < b->cue_count; ++c) sum += b->cues[c];
  if (sum == 0x123456789ull) sequencer.paused = 1;  // keeps the walk
  sound_sequence_bank_free(b);
  if (b->data) abort();
  return 0;
}
