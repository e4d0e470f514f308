/*
 * Parses a sequence bank from little-endian bytes and installs it in a free slot of the sequencer.
 * The work has two passes: check_layout walks the bytes and records where each part lies, then
 * build allocates the arrays and fills them, relying on those checks. The bank keeps its own copy
 * of the bytes, and segment ranges and queue commands point into that copy, while remap entries,
 * streams and cues are decoded into separate arrays. The slot is written only after the whole bank
 * has been built.
 */
#include "audio/engine/sequencer/sequence_bank.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/sequencer/sequencer.h"
#include "host/common/status.h"

namespace {

// Allocations left until one fails: 3 lets two succeed and fails the third, after which the
// counter is 0 and nothing more is failed on purpose.
std::atomic<uint32_t> g_alloc_fault{0};

void* bank_alloc(uint64_t count, uint64_t size) {
  uint32_t left = g_alloc_fault.load();
  if (left > 0) {
    g_alloc_fault.store(left - 1);
    if (left == 1) return nullptr;
  }
  // An empty array still gets a block, so that a present array is never null.
  return calloc(count > 0 ? count : 1, size);
}

// Reading byte by byte needs no alignment and gives the same value on any host: 0x34 0x12 reads as
// 0x1234.
uint16_t rd16(const uint8_t* b, uint64_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }
uint32_t rd32(const uint8_t* b, uint64_t at) {
  return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

// Every sum below is of values far below 2^40, so none of them wraps in 64 bits.
bool fits(uint64_t at, uint64_t length, uint64_t size) { return at <= size && length <= size - at; }

// Five bits, so a segment has at most 31 ranges.
uint64_t range_count(uint32_t word1) { return (word1 >> 12) & 0x1F; }
// Six bits, so a queue has at most 63 commands.
uint64_t command_count(uint32_t word3) { return (word3 >> 16) & 0x3F; }

// The byte offset of a segment record and the byte after its range entries: false when the
// word offset has bit 15 set or the record with its ranges does not fit.
bool segment_bounds(const uint8_t* b, uint64_t size, uint16_t word_offset, uint64_t* at, uint64_t* end) {
  if (word_offset & SEQUENCE_OFFSET_NONE) return false;
  uint64_t off = (uint64_t)word_offset * 4;
  // The fixed part must fit before its second word is read for the range count; only then can the
  // full length be tested.
  if (!fits(off, SEQUENCE_SEGMENT_BYTES, size)) return false;
  uint64_t length = SEQUENCE_SEGMENT_BYTES + SEQUENCE_RANGE_BYTES * range_count(rd32(b, off + 4));
  if (!fits(off, length, size)) return false;
  *at = off;
  *end = off + length;
  return true;
}

// The segment record at `at`, its ranges pointing into the copy.
void segment_read(const uint8_t* copy, uint64_t at, bool words_only, SegmentInfo* out) {
  memset(out, 0, sizeof *out);
  for (uint32_t i = 0; i < 4; ++i) out->words[i] = rd32(copy, at + 4 * i);
  // Clearing the other words makes the range count 0 and the range pointer null, so ranges that
  // were not bounds-checked are not followed.
  if (words_only) out->words[1] = out->words[2] = out->words[3] = 0;
  uint32_t w0 = out->words[0];
  // The first word packs a signed kind, a 5-bit slot and a 6-bit group: 0x00430002 gives kind 2,
  // slot 3 and group 2.
  out->kind = (int16_t)(w0 & 0xFFFF);
  out->stream_slot = (uint8_t)((w0 >> 16) & 0x1F);
  out->group = (uint8_t)((w0 >> 21) & 0x3F);
  out->remap = (uint8_t)(out->words[1] & 0xFF);
  out->link = (uint16_t)(out->words[2] >> 20);
  out->range_count = range_count(out->words[1]);
  out->ranges = out->range_count ? (const SequenceRange*)(const void*)(copy + at + SEQUENCE_SEGMENT_BYTES) : nullptr;
}

// What the checks found: where every part lies in the bytes.
struct Layout {
  uint8_t kind;
  uint64_t segment_count;
  uint64_t queue_count;
  uint64_t remap_count;
  // The table positions from here on are byte offsets from the start of the bank, already
  // multiplied by 4 where the bank stores words.
  uint64_t queue_table;
  uint64_t remap_table;
  uint64_t stream_table;
  uint64_t stream_count;
  uint64_t cue_table;
  uint64_t cue_count;
  bool entry;
  uint64_t entry_at;
  // The entry's kind is positive, so only its first word counts and its ranges, remap and cue are
  // ignored.
  bool entry_words_only;
};

// The nine checks past the header and the free slot, in their order; false refuses.
bool check_layout(const uint8_t* b, uint64_t size, Layout* l) {
  l->segment_count = rd16(b, 18);
  l->queue_count = b[15];
  l->remap_count = b[16];
  if (l->segment_count == 0 || l->queue_count == 0) return false;
  if (!fits(SEQUENCE_BANK_HEADER_BYTES, 2 * l->segment_count, size)) return false;
  uint64_t at = 0, end = 0;
  // The queue table has no offset of its own: it begins right after the ranges of the segment
  // listed last, so that one is measured before the others.
  uint16_t last = rd16(b, SEQUENCE_BANK_HEADER_BYTES + 2 * (l->segment_count - 1));
  if (!segment_bounds(b, size, last, &at, &end)) return false;
  l->queue_table = end;
  if (!fits(l->queue_table, 2 * l->queue_count, size)) return false;

  // The entry segment is optional: a bad offset only means there is none.
  uint16_t entry = rd16(b, 30);
  l->entry = false;
  if (!(entry & SEQUENCE_OFFSET_NONE) && fits((uint64_t)entry * 4, SEQUENCE_SEGMENT_BYTES, size)) {
    uint64_t eat = (uint64_t)entry * 4;
    int16_t kind = (int16_t)rd16(b, eat);
    // A playable entry segment is read for its first word only.
    l->entry_words_only = kind > 0;
    uint64_t eend = 0;
    l->entry = l->entry_words_only || segment_bounds(b, size, entry, &eat, &eend);
    // A remap reference past the tables would be read past the remap array: no entry then.
    if (l->entry && !l->entry_words_only && (rd32(b, eat + 4) & 0xFF) > l->remap_count) l->entry = false;
    l->entry_at = eat;
  }

  uint64_t max_stream = 0, max_cue = 0;
  // The bank does not store how many streams and cues it has. They are taken from the highest
  // number in use, so a largest kind of 3 means three streams; a kind of 0 or below uses none.
  auto note = [&](uint64_t seg_at) {
    int16_t kind = (int16_t)rd16(b, seg_at);
    if (kind > 0 && (uint64_t)kind > max_stream) max_stream = (uint64_t)kind;
    uint64_t cue = (rd32(b, seg_at + 8) >> 10) & 0x1F;
    if (cue > max_cue) max_cue = cue;
  };
  for (uint64_t i = 0; i < l->segment_count; ++i) {
    if (!segment_bounds(b, size, rd16(b, SEQUENCE_BANK_HEADER_BYTES + 2 * i), &at, &end)) return false;
    if ((rd32(b, at + 4) & 0xFF) > l->remap_count) return false;
    note(at);
  }
  if (l->entry) {
    int16_t kind = (int16_t)rd16(b, l->entry_at);
    // A first-word-only entry still counts towards the streams, but its cue bits do not, because
    // segment_read will clear them.
    if (kind > 0 && (uint64_t)kind > max_stream) max_stream = (uint64_t)kind;
    if (!l->entry_words_only) note(l->entry_at);
  }

  uint64_t queue_end = 0;
  for (uint32_t q = 0; q < l->queue_count; ++q) {
    uint64_t qat = 0;
    if (!sound_sequence_queue_offset(b, size, l->queue_table, q, &qat)) return false;
    uint64_t length = SEQUENCE_QUEUE_BYTES + SEQUENCE_COMMAND_BYTES * command_count(rd32(b, qat + 12));
    if (!fits(qat, length, size)) return false;
    // Overwritten on each pass, so the value that remains is the end of the queue listed last, not
    // the highest end.
    queue_end = qat + length;  // the last queue's record ends where the remap table starts
  }

  l->remap_table = queue_end;
  // There is one word more than there are remaps, because remap r lies between word r - 1 and word
  // r.
  if (!fits(l->remap_table, 4 * (l->remap_count + 1), size)) return false;
  for (uint64_t r = 1; r <= l->remap_count; ++r) {
    uint64_t from = rd32(b, l->remap_table + 4 * (r - 1)), to = rd32(b, l->remap_table + 4 * r);
    // The bounds are word offsets. A range that ends at or before its start is accepted as an
    // empty remap, and build reads nothing for it.
    if (to > from && to * 4 > size) return false;
  }

  // The last remap word also says where the next section starts. With 100 there and 2 in byte 13,
  // the section is at 400, the word locating the cue table at 408 and the stream table at 412.
  uint64_t section = (uint64_t)rd32(b, l->remap_table + 4 * l->remap_count) * 4;
  uint64_t cue_word = section + 4 * (uint64_t)b[13];
  if (!fits(cue_word, 4, size)) return false;
  l->cue_table = (uint64_t)rd32(b, cue_word) * 4;
  l->stream_table = cue_word + 4;
  l->stream_count = max_stream;
  uint64_t stream_bytes = SEQUENCE_STREAM_BYTES * l->stream_count;
  // The streams must end at or before the cue table, so the two cannot overlap.
  if (!fits(l->stream_table, stream_bytes, size) || l->stream_table + stream_bytes > l->cue_table) return false;

  l->cue_count = max_cue;
  return fits(l->cue_table, 4 * l->cue_count, size);
}

// Builds the parsed bank over its copy; false when an allocation failed (the caller frees).
bool build(SequenceBank* bank, const uint8_t* bytes, uint64_t size, const Layout& l) {
  bank->data = (uint8_t*)bank_alloc(size, 1);
  if (!bank->data) return false;
  memcpy(bank->data, bytes, size);
  bank->size = size;
  const uint8_t* b = bank->data;
  bank->segments = (SegmentInfo*)bank_alloc(l.segment_count, sizeof(SegmentInfo));
  bank->queues = (QueueTemplate*)bank_alloc(l.queue_count, sizeof(QueueTemplate));
  // Each allocation in this chain is skipped once an earlier one has failed, and the single test
  // below catches every case. Pointers not reached stay null for bank_arrays_free.
  bank->queue_runtimes = bank->queues ? (QueueInstance*)bank_alloc(l.queue_count, sizeof(QueueInstance)) : nullptr;
  bank->remaps = bank->queue_runtimes ? (SequenceRemap*)bank_alloc(l.remap_count, sizeof(SequenceRemap)) : nullptr;
  bank->streams = bank->remaps ? (SequenceStream*)bank_alloc(l.stream_count, sizeof(SequenceStream)) : nullptr;
  bank->cues = bank->streams ? (uint32_t*)bank_alloc(l.cue_count, sizeof(uint32_t)) : nullptr;
  if (!bank->segments || !bank->queues || !bank->queue_runtimes || !bank->remaps || !bank->streams || !bank->cues)
    return false;

  bank->segment_count = l.segment_count;
  for (uint64_t i = 0; i < l.segment_count; ++i)
    segment_read(b, (uint64_t)rd16(b, SEQUENCE_BANK_HEADER_BYTES + 2 * i) * 4, false, &bank->segments[i]);
  bank->entry_present = l.entry ? 1 : 0;
  if (l.entry) segment_read(b, l.entry_at, l.entry_words_only, &bank->entry);

  bank->queue_count = l.queue_count;
  for (uint32_t q = 0; q < l.queue_count; ++q) {
    uint64_t at = 0;
    // The result needs no test: check_layout has accepted the same queue in the same bytes.
    sound_sequence_queue_offset(b, size, l.queue_table, q, &at);
    QueueTemplate* t = &bank->queues[q];
    t->lifetime = rd32(b, at + 4);
    t->word3 = rd32(b, at + 12);
    t->command_count = command_count(t->word3);
    // Points into the bank's own copy, so the commands live as long as the bank and are not freed
    // separately.
    t->commands = (SequenceCommand*)(void*)(bank->data + at + SEQUENCE_QUEUE_BYTES);
  }

  // Set before the entries are allocated, so that a failure half way still has bank_arrays_free
  // visit each remap; those not filled yet hold null.
  bank->remap_count = l.remap_count;
  for (uint64_t r = 1; r <= l.remap_count; ++r) {
    uint64_t from = rd32(b, l.remap_table + 4 * (r - 1)), to = rd32(b, l.remap_table + 4 * r);
    SequenceRemap* m = &bank->remaps[r - 1];
    // Bounds of 10 and 14 give four entries, read from words 10 to 13.
    uint64_t count = to > from ? to - from : 0;
    if (count == 0) continue;
    SequenceRemapEntry* entries = (SequenceRemapEntry*)bank_alloc(count, sizeof(SequenceRemapEntry));
    if (!entries) return false;
    for (uint64_t k = 0; k < count; ++k) {
      uint32_t word = rd32(b, (from + k) * 4);
      // The high half goes first: 0x00050007 becomes the pair 5, 7.
      entries[k] = SequenceRemapEntry{(uint16_t)(word >> 16), (uint16_t)(word & 0xFFFF)};
    }
    m->entries = entries;
    m->count = count;
  }
  bank->stream_count = l.stream_count;
  for (uint64_t s = 0; s < l.stream_count; ++s) {
    bank->streams[s].start = rd32(b, l.stream_table + 8 * s);
    bank->streams[s].length = rd32(b, l.stream_table + 8 * s + 4);
  }
  bank->cue_count = l.cue_count;
  for (uint64_t c = 0; c < l.cue_count; ++c) bank->cues[c] = rd32(b, l.cue_table + 4 * c);
  return true;
}

// Works on a half-built bank too, since the arrays are null or allocated and the remap count is
// nonzero only once the remap array exists.
void bank_arrays_free(SequenceBank* bank) {
  if (bank->remaps)
    for (uint64_t r = 0; r < bank->remap_count; ++r) free((void*)bank->remaps[r].entries);
  free(bank->cues);
  free(bank->streams);
  free(bank->remaps);
  free(bank->queue_runtimes);
  free(bank->queues);
  free(bank->segments);
  free(bank->data);
}

}  // namespace

void sound_sequence_alloc_fault_install(uint32_t countdown) { g_alloc_fault.store(countdown); }

// Turns a queue number into the byte offset of its record, for the checks and for build alike.
// Queue 3 needs the table's first 8 bytes to be present; a stored word of 16 gives offset 64. The
// fixed part of the record is checked here, its commands are not.
int sound_sequence_queue_offset(const uint8_t* bytes, uint64_t size, uint64_t table, uint32_t queue,
                                uint64_t* out_offset) {
  if (!bytes || !out_offset) return 0;
  *out_offset = 0;
  if (!fits(table, 2 * (uint64_t)queue + 2, size)) return 0;
  uint64_t at = table + 2 * (uint64_t)queue;
  uint16_t word = rd16(bytes, at);
  if (word & SEQUENCE_OFFSET_NONE) return 0;
  uint64_t offset = (uint64_t)word * 4;
  if (!fits(offset, SEQUENCE_QUEUE_BYTES, size)) return 0;
  *out_offset = offset;
  return 1;
}

void sound_sequence_queue_free(QueueInstance* instance) {
  // Instances inside a bank's runtime array are marked static: they are not blocks of their own
  // and their commands lie in the bank's copy, so neither may be freed here.
  if (!instance || instance->refcount != 0 || instance->is_static) return;
  free(instance->commands);
  free(instance);
}

void sound_sequence_bank_free(SequenceBank* bank) {
  if (!bank) return;
  bank_arrays_free(bank);
  // The null data pointer this leaves is what marks the slot as free to the loader. The lead slot
  // is then set back to -1, the value a new bank starts with.
  memset(bank, 0, sizeof *bank);
  bank->lead_slot = -1;
}

// Returns 1 whenever the call itself was sound, and the kind tells the outcome: the bank's kind
// when loaded, -1 when refused, SEQUENCER_BUSY while dispatching. It returns 0 with an error code
// for a null argument or when memory runs out. The caller may drop the bytes afterwards.
int sound_sequencer_load_bank(SoundSequencer* s, const uint8_t* bytes, uint64_t size, int32_t* out_kind,
                              int32_t* out_error) {
  if (out_kind) *out_kind = -1;
  if (out_error) *out_error = 0;
  if (!s || !bytes || !out_kind || !out_error) {
    if (out_error) *out_error = ZARN_EINVAL;
    return 0;
  }
  if (s->dispatch_mask != 0) {
    *out_kind = SEQUENCER_BUSY;
    return 1;
  }
  // 1: the header. A kind above 3 would name no kind bit of the target word.
  if (size < SEQUENCE_BANK_HEADER_BYTES || rd32(bytes, 0) != SEQUENCE_BANK_MAGIC ||
      bytes[4] != SEQUENCE_BANK_VERSION || bytes[12] >= SEQUENCE_BANK_KINDS)
    return 1;
  // 2: a free slot. The instance is the count of loaded banks of the same kind, or the
  // lowest one a bank unloaded out of order left free: two banks never share their bits.
  uint8_t kind = bytes[12];
  int32_t slot = -1;
  uint32_t taken = 0;
  for (uint32_t i = 0; i < SEQUENCER_BANKS; ++i) {
    if (!s->banks[i].data) {
      if (slot < 0) slot = (int32_t)i;
    } else if (s->banks[i].kind == kind) {
      // The top four bits of the target word hold the instance. If banks of this kind hold bits 1
      // and 4, taken is 5 and the new bank gets instance 1.
      taken |= s->banks[i].targets >> 28;
    }
  }
  uint32_t instance = 0;
  while (taken & (1u << instance)) ++instance;
  if (slot < 0) return 1;
  Layout layout = {};
  if (!check_layout(bytes, size, &layout)) return 1;

  SequenceBank parsed = {};
  if (!build(&parsed, bytes, size, layout)) {
    // The slot has not been touched yet, so freeing the local bank's arrays undoes everything.
    bank_arrays_free(&parsed);
    *out_error = ZARN_ENOMEM;
    return 0;
  }
  // The assignment hands the arrays to the slot, so the local bank must not be freed after it.
  SequenceBank* bank = &s->banks[slot];
  *bank = parsed;
  bank->kind = kind;
  // Kind 2 with instance 1 gives 0x04000000 and 0x20000000, together 0x24000000.
  bank->targets = (0x01000000u << kind) | (0x10000000u << instance);
  bank->lookahead[0] = SEQUENCE_LOOKAHEAD_HOST;
  bank->lookahead[1] = SEQUENCE_LOOKAHEAD_MIX;
  bank->lead_slot = -1;
  // Done after the copy because each runtime stores the address of its bank, which has to be the
  // slot and not the local. The lifetime and third-word references point at the template, whose
  // array stays where it was allocated.
  for (uint64_t q = 0; q < bank->queue_count; ++q) {
    QueueInstance* r = &bank->queue_runtimes[q];
    QueueTemplate* t = &bank->queues[q];
    r->template_ = t;
    r->commands = t->commands;
    r->lifetime = t->lifetime;
    r->word3 = t->word3;
    r->lifetime_ref = &t->lifetime;
    r->word3_ref = &t->word3;
    r->bank = bank;
    r->is_static = 1;
  }
  *out_kind = kind;
  return 1;
}
