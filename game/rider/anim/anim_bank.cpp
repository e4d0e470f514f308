/*
 * Turns the bytes of a bank file into clips, events and decoded tracks, then samples those tracks
 * by time. Parsing copies the file, reads the clip table to learn how many tracks and events it
 * reaches, and decodes just the tracks that present clips use. The lookups return null for empty
 * or undecoded entries, and sampling goes through them. Only the lock and unlock calls touch the
 * mutex, so a caller working on a bank in a slot takes the lock first.
 */
#include "game/rider/anim/anim_bank.h"

#include <stdlib.h>
#include <string.h>

#include "game/rider/anim/anim_float.h"
#include "files/lz.h"
#include "host/common/status.h"

namespace {

uint32_t u16_at(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t u32_at(const uint8_t* p) { return u16_at(p) | u16_at(p + 2) << 16; }

// Usable at any stage of parsing after the blob exists, because pointers not yet allocated are
// still null. The bank ends up zeroed and can be parsed into again.
int fail(AnimBank* bank, int code) {
  anim_bank_free(bank);
  return code;
}

}  // namespace

void anim_bank_free(AnimBank* bank) {
  if (!bank) return;
  if (bank->tracks) {
    // Records that were never decoded are passed too; calloc left their tracks all zero.
    for (uint64_t i = 0; i < bank->track_count; ++i) anim_track_free(&bank->tracks[i].track);
  }
  free(bank->tracks);
  free(bank->clips);
  free(bank->events);
  free(bank->blob);
  // Zeroing lets anim_bank_parse accept the bank again and makes a second free harmless. The
  // AnimBank struct itself stays with the caller.
  memset(bank, 0, sizeof *bank);
}

int32_t anim_bank_file_clip_count(const uint8_t* data, uint64_t length) {
  if (!data || length < 4) return -1;
  uint32_t count = u16_at(data + 2);
  return (count & 0x8000u) ? -1 : (int32_t)count;
}

int anim_bank_parse(AnimBank* bank, const uint8_t* data, uint64_t length, uint32_t clip_count) {
  // A bank that still holds memory is refused, since overwriting its pointers would leak it.
  if (!bank || bank->clips || bank->tracks || bank->events || bank->blob) return 1;
  if (length < ANIM_BANK_HEADER || !data) return 1;
  // Dividing avoids an overflowing product: a 56-byte file has 40 bytes after the header, room for
  // 2 entries. The header check above keeps the subtraction from wrapping.
  if ((length - ANIM_BANK_HEADER) / ANIM_BANK_CLIP_ENTRY < clip_count) return 1;
  bank->blob = (uint8_t*)malloc(length);
  if (!bank->blob) return 2;
  memcpy(bank->blob, data, length);
  bank->blob_length = length;
  const uint8_t* b = bank->blob;
  const uint64_t t = u32_at(b + 4), e = u32_at(b + 8), d = u32_at(b + 12);
  // All three offsets count from the start of the file. Once they are within length, the later
  // subtractions from length cannot wrap.
  if (t > length || e > length || d > length) return fail(bank, 1);

  if (clip_count) {
    bank->clips = (AnimClip*)calloc(clip_count, sizeof(AnimClip));
    if (!bank->clips) return fail(bank, 2);
  }
  bank->clip_count = clip_count;
  uint64_t tracks_needed = 0, events_needed = 0;
  for (uint32_t i = 0; i < clip_count; ++i) {
    const uint8_t* p = b + ANIM_BANK_HEADER + (uint64_t)i * ANIM_BANK_CLIP_ENTRY;
    AnimClip* c = &bank->clips[i];
    c->id = u32_at(p);
    if (!c->id) continue;  // an empty entry takes no part in the rules
    c->first_track = u32_at(p + 4);
    c->groups = u16_at(p + 8);
    c->segments = u16_at(p + 10);
    c->frames = u16_at(p + 12);
    c->frames_per_segment = u16_at(p + 14);
    c->first_event = u16_at(p + 16);
    c->event_count = u16_at(p + 18);
    // One past the last track the clip uses, in 64 bits so the product cannot overflow. With
    // first_track 10, 3 groups and 2 segments it is 16, so records 0 to 15 must exist.
    uint64_t tracks = (uint64_t)c->first_track + (uint64_t)c->groups * c->segments;
    uint64_t events = (uint64_t)c->first_event + c->event_count;
    if (tracks > tracks_needed) tracks_needed = tracks;
    if (events > events_needed) events_needed = events;
  }
  // Both tables are checked against the file size before allocating, so damaged counts cannot ask
  // for more records than the file has room for.
  if ((length - t) / ANIM_BANK_TRACK_ENTRY < tracks_needed) return fail(bank, 1);
  if ((length - e) / ANIM_BANK_EVENT_ENTRY < events_needed) return fail(bank, 1);

  if (tracks_needed) {
    bank->tracks = (AnimTrackRecord*)calloc(tracks_needed, sizeof(AnimTrackRecord));
    if (!bank->tracks) return fail(bank, 2);
  }
  bank->track_count = tracks_needed;
  if (events_needed) {
    bank->events = (AnimEvent*)calloc(events_needed, sizeof(AnimEvent));
    if (!bank->events) return fail(bank, 2);
  }
  bank->event_count = events_needed;
  for (uint64_t i = 0; i < events_needed; ++i) {
    const uint8_t* p = b + e + i * ANIM_BANK_EVENT_ENTRY;
    bank->events[i] = {(int16_t)u16_at(p), (int16_t)u16_at(p + 2)};
  }

  for (uint32_t i = 0; i < clip_count; ++i) {
    const AnimClip* c = &bank->clips[i];
    if (!c->id) continue;
    const uint64_t span = (uint64_t)c->groups * c->segments;
    for (uint64_t j = 0; j < span; ++j) {
      // Tracks lie group by group with the segments of a group side by side, the same order
      // anim_bank_sample_channels computes.
      const uint64_t index = c->first_track + j;
      AnimTrackRecord* r = &bank->tracks[index];
      if (r->decoded) continue;  // shared by an earlier clip
      const uint8_t* p = b + t + index * ANIM_BANK_TRACK_ENTRY;
      const uint64_t offset = u32_at(p);
      // Track offsets count from the data area at d, not from the start of the file.
      if (offset > length - d) return fail(bank, 1);
      r->node_tag = p[4];
      const uint32_t keys = u16_at(p + 6);
      int rc = anim_track_decode(&r->track, b + d + offset, length - d - offset, keys);
      if (rc) return fail(bank, rc == 2 ? 2 : 1);
      r->track.blob = b;
      r->track.blob_length = length;
      // Stored relative to the whole file, to match the blob pointer set with it.
      r->track.data_offset = d + offset;
      r->decoded = 1;
    }
  }
  return 0;
}

int anim_bank_unpack(const uint8_t* data, uint64_t length, uint8_t** decoded, uint64_t* decoded_length) {
  *decoded = nullptr;
  *decoded_length = 0;
  uint64_t size = 0;
  int rc = lz_get_decoded_size(data, length, &size);
  // Not an error: the decoded pointer stays null and the caller goes on with the bytes it already
  // has.
  if (rc == LZ_NOT_STREAM) return 0;
  if (rc != LZ_OK || size == 0) return 4;
  // No command produces more than LZ_MAX_COPY bytes per stream byte: a larger declared size
  // cannot be reached, and a short damaged file must not cost an allocation of up to 2 GiB.
  if (size / LZ_MAX_COPY > length) return 4;
  uint8_t* buffer = (uint8_t*)malloc(size);
  if (!buffer) return 2;
  uint64_t produced = 0;
  if (lz_decode(data, length, buffer, size, &produced) != LZ_OK || produced != size) {
    free(buffer);
    return 4;
  }
  *decoded = buffer;
  *decoded_length = size;
  return 0;
}

int anim_bank_slots_init(AnimBankSlots* slots) {
  if (!slots) return ZARN_EINVAL;
  if (slots->initialised) return ZARN_EINVAL;
  if (slots->users) return ZARN_EBUSY;
  for (uint32_t i = 0; i < ANIM_BANK_SLOT_COUNT; ++i) {
    if (slots->banks[i]) return ZARN_EBUSY;
  }
  slots->initialised = 1;
  return 0;
}

int anim_bank_lock(AnimBankSlots* slots) {
  if (!slots || !slots->initialised) return ZARN_EINVAL;
  // The mutex is recursive, so a thread that holds it may lock again, but each lock needs its own
  // unlock.
  slots->mutex.lock();
  return 0;
}

int anim_bank_unlock(AnimBankSlots* slots) {
  if (!slots || !slots->initialised) return ZARN_EINVAL;
  slots->mutex.unlock();
  return 0;
}

AnimBank* anim_bank_slot(AnimBankSlots* slots, uint32_t slot) {
  if (!slots || slot >= ANIM_BANK_SLOT_COUNT) return nullptr;
  return slots->banks[slot];
}

const AnimClip* anim_bank_clip(const AnimBank* bank, uint32_t index) {
  if (!bank || index >= bank->clip_count || !bank->clips[index].id) return nullptr;
  return &bank->clips[index];
}

const AnimTrackRecord* anim_bank_track(const AnimBank* bank, uint64_t index) {
  if (!bank || index >= bank->track_count || !bank->tracks[index].decoded) return nullptr;
  return &bank->tracks[index];
}

// Finds the segment that covers the time, then samples its track at a frame counted from the
// segment's start. With 11 frames per segment, 0.5 seconds is frame 15, which is segment 1, local
// frame 5.
int anim_bank_sample_channels(const AnimBank* bank, uint32_t clip_index, uint32_t group, uint32_t first,
                              uint32_t max_count, float seconds, float* out, uint32_t* count_out) {
  const AnimClip* c = anim_bank_clip(bank, clip_index);
  if (!c || group >= c->groups || !c->frames || !c->segments || c->frames_per_segment <= 1) return 0;
  float frame = anim_mul(seconds, (float)ANIM_FRAMES_PER_SECOND);
  if (!(frame >= 0.0f)) frame = 0.0f;  // before the start (or unordered): the first frame
  const float last = (float)(c->frames - 1);
  // Segments start one frame less than their length apart. The check for frames_per_segment above
  // 1 keeps this divisor from being zero.
  const uint32_t span = c->frames_per_segment - 1;
  uint32_t segment = 0;
  // The end is clamped rather than divided: in a clip of 21 frames and 2 segments with a span of
  // 10, frame 20 would give segment 2, which does not exist.
  if (frame >= last) {
    segment = c->segments - 1;
    frame = last;
  } else {
    segment = (uint32_t)frame / span;
  }
  if (segment >= c->segments) return 0;
  const AnimTrackRecord* r = anim_bank_track(bank, (uint64_t)c->first_track + (uint64_t)group * c->segments + segment);
  if (!r) return 0;
  const float local = anim_sub(frame, (float)((uint64_t)span * segment));
  // A track with fewer channels than asked for yields a smaller count, so callers must check
  // count_out before using the values.
  uint32_t count = max_count < r->track.channel_count ? max_count : r->track.channel_count;
  if ((uint64_t)first + count > r->track.channel_count) return 0;
  if (!anim_track_sample(&r->track, first, count, local, out)) return 0;
  if (count_out) *count_out = count;
  return 1;
}
