/*
 * Reads a voice's frames through the source's hook and, as a separate step, moves the voice's
 * cursor over what was consumed. A read leaves the cursor alone and records in the result's
 * snapshot the source, the starting position, the generation and the frames delivered. The commit
 * takes that snapshot back, compares it with the live source and cursor, and only then advances
 * the cursor, so a block that is not committed can be read again from the same place. Six-channel
 * frames go straight to the destination, mono PCM16 and ADPCM through a small stage. No lock is
 * taken here: the caller keeps source and cursor still during a call.
 */
#include "audio/engine/output/voice_reader.h"

#include <string.h>

#include "audio/engine/output/adpcm_decode.h"
#include "host/common/ranges.h"

namespace {

// Neither end of the counter is a valid generation. A zeroed cursor is refused, and one whose
// count reaches all ones is refused from then on instead of wrapping round to numbers that old
// snapshots may hold.
const uint64_t kGenerationNone = 0;
const uint64_t kGenerationSpent = ~0ull;
// Samples per hook call for PCM16: a read of 256 samples takes at least four calls.
const uint32_t kMonoStage = 64;

template <typename T>
bool aligned(const T* p) {
  // Null counts as aligned, so callers test for null separately.
  return ((uintptr_t)p % alignof(T)) == 0;
}

bool generation_valid(uint64_t g) { return g != kGenerationNone && g != kGenerationSpent; }

bool flag_valid(uint32_t f) { return f <= 1; }

// Up to four ranges, none of which may be missing, wrap or share a byte with another.
struct Span {
  const void* at;
  uint64_t length;
};

bool spans_apart(const Span* spans, int n) {
  for (int i = 0; i < n; ++i) {
    // Span i is tested before it is compared, and the earlier ones were tested in their own
    // rounds, so the overlap test gets only ranges that do not wrap.
    if (!spans[i].at || range_wraps(spans[i].at, spans[i].length)) return false;
    for (int j = 0; j < i; ++j) {
      if (ranges_overlap(spans[i].at, spans[i].length, spans[j].at, spans[j].length)) return false;
    }
  }
  return true;
}

// A refusal writes only the status, and only into a result that is usable itself.
int refuse(VoiceReadResult* result, bool result_usable) {
  if (result_usable) result->status = VOICE_READ_REFUSED;
  return VOICE_READ_REFUSED;
}

// Tells whether a refusal may write its status: a result lying over the source or the cursor would
// damage them. Source and cursor may be null here, which skips their test; the callers refuse null
// themselves.
bool result_usable(const VoiceReadResult* result, const void* source, uint64_t source_size,
                   const VoiceCursor* cursor) {
  if (!result || !aligned(result)) return false;
  if (source && ranges_overlap(result, sizeof *result, source, source_size)) return false;
  if (cursor && ranges_overlap(result, sizeof *result, cursor, sizeof *cursor)) return false;
  return !range_wraps(result, sizeof *result);
}

bool cursor_valid(const VoiceCursor* c, uint32_t last) {
  // The position may equal last, which is inclusive. This keeps last - position + 1 at 1 or more,
  // so the read loops make progress and the subtraction cannot wrap.
  return flag_valid(c->active) && flag_valid(c->hold) && c->position <= last && generation_valid(c->generation);
}

bool source6_valid(const VoiceSource6* s, const VoiceCursor* c) {
  // With loop_start <= last_frame the loop holds at least one frame, so the commit's modulo does
  // not divide by zero.
  return s->read && s->frame_count >= 1 && s->frame_count <= VOICE_FRAME_COUNT_MAX && s->loop_start <= s->last_frame &&
         s->last_frame < s->frame_count && flag_valid(s->loop) && cursor_valid(c, s->last_frame);
}

void begin(VoiceReadResult* result, int32_t status) {
  // Clearing everything leaves a null source in the snapshot, so the result of an ended or held
  // read cannot be committed.
  memset(result, 0, sizeof *result);
  result->status = status;
}

// Keeps addresses as well as values: a commit must name the same source and cursor objects, not
// equal copies. The frame count stays 0 until finish fills it in.
void take_snapshot(VoiceReadSnapshot* s, const void* source, const VoiceCursor* cursor, void* argument,
                   VoiceReadHook read, uint64_t length, uint32_t last, uint32_t loop_start, int32_t pitch,
                   uint32_t encoding, uint32_t loop) {
  s->source = source;
  s->cursor = cursor;
  s->reader_argument = argument;
  s->read = read;
  s->generation = cursor->generation;
  s->start = cursor->position;
  s->length = length;
  s->last = last;
  s->loop_start = loop_start;
  s->pitch = pitch;
  s->encoding = encoding;
  s->loop = loop;
  s->frames = 0;
}

// The count also goes into the snapshot, where it caps the commit. This holds for errors too:
// frames delivered before a failure can still be committed.
void finish(VoiceReadResult* result, int32_t status, int32_t hook_code, uint64_t frames, uint64_t bytes) {
  result->status = status;
  result->hook_code = hook_code;
  result->frames = frames;
  result->bytes = bytes;
  result->snapshot.frames = frames;
}

// The live descriptor as a commit compares it with the snapshot.
struct LiveSource {
  const void* source;
  void* argument;
  VoiceReadHook read;
  uint64_t length;
  uint32_t last, loop_start;
  int32_t pitch;
  uint32_t encoding, loop;
};

// The cursor arithmetic shared by both commits: b the start, d the last, e the loop start.
int commit_common(VoiceReadResult* result, const LiveSource* live, VoiceCursor* cursor,
                  const VoiceReadSnapshot* snapshot_in, uint64_t consumed) {
  // The result may hold the snapshot: read it all before writing anything.
  const VoiceReadSnapshot s = *snapshot_in;
  // The generation makes a snapshot good for one commit: a second try is refused even when a loop
  // has brought the position back to where it was.
  if (s.source != live->source || s.cursor != cursor || s.reader_argument != live->argument ||
      s.read != live->read || s.generation != cursor->generation || s.start != cursor->position ||
      s.length != live->length || s.last != live->last || s.loop_start != live->loop_start ||
      s.pitch != live->pitch || s.encoding != live->encoding || s.loop != live->loop)
    return refuse(result, true);
  // Stopping or holding a voice between read and commit need not change the generation, so both
  // flags are tested on their own.
  if (!cursor->active || cursor->hold) return refuse(result, true);
  // Never past what the read delivered: that would skip sound the device never got.
  if (consumed > s.frames) return refuse(result, true);
  const uint64_t b = s.start, d = s.last, e = s.loop_start;
  // Frames from the start through the last one, both included: start 90 and last 99 give 10.
  const uint64_t g = d - b + 1;
  uint64_t position;
  bool ended = false;
  if (consumed < g) {
    position = b + consumed;
  } else if (s.loop) {
    // With start 90, last 99 and loop start 20, g is 10 and the loop 80 long: 10 consumed lands on
    // 20, and 100 consumed on 20 + 90 % 80 = 30.
    position = e + (consumed - g) % (d - e + 1);
  } else if (consumed == g) {
    // The cursor rests on the last frame, not one past it, because a position above last would
    // make it invalid; the cleared active flag says that frame has been played.
    position = d;
    ended = true;
  } else {
    // A read without a loop stops at the last frame, so a snapshot it filled does not get here.
    return refuse(result, true);
  }
  cursor->position = (uint32_t)position;
  if (ended) cursor->active = 0;
  cursor->generation += 1;
  result->status = ended ? VOICE_READ_ENDED : VOICE_READ_OK;
  result->ended = ended ? 1 : 0;
  return result->status;
}

// The result is checked against source and cursor but not against the snapshot, which may lie
// inside it. The caller tests the source's alignment, as its type is gone here.
bool commit_pointers_ok(VoiceReadResult* result, const void* source, uint64_t source_size, VoiceCursor* cursor,
                        const VoiceReadSnapshot* snapshot, bool source_aligned) {
  if (!source_aligned || !cursor || !aligned(cursor) || !snapshot || !aligned(snapshot)) return false;
  const Span spans[3] = {{source, source_size}, {cursor, sizeof *cursor}, {snapshot, sizeof *snapshot}};
  return spans_apart(spans, 3) && result_usable(result, source, source_size, cursor);
}

bool mono_source_valid(const VoiceSourceMono* s, const VoiceCursor* c) {
  if (!s->read || s->byte_length == 0 || !flag_valid(s->loop)) return false;
  if (s->loop_start > s->last_sample || s->last_sample > VOICE_SAMPLE_LAST_MAX) return false;
  if (!cursor_valid(c, s->last_sample)) return false;
  if (s->encoding == VOICE_ENCODING_ADPCM) {
    // The last sample's block must exist: with 64 samples to a block, sample 130 lies in block 2,
    // so three blocks are needed.
    return s->byte_length % ADPCM_BLOCK_BYTES == 0 &&
           s->last_sample / VOICE_ADPCM_BLOCK_SAMPLES < s->byte_length / ADPCM_BLOCK_BYTES;
  }
  if (s->encoding == VOICE_ENCODING_PCM16) {
    // A last sample of 99 needs 200 bytes.
    return s->byte_length % 2 == 0 && s->byte_length / 2 >= (uint64_t)s->last_sample + 1;
  }
  return false;
}

bool mono_pointers_ok(const VoiceSourceMono* source, const VoiceCursor* cursor) {
  return source && aligned(source) && cursor && aligned(cursor);
}

// Each chunk is cut to what is still wanted, what is left before the last sample, and the stage.
// From position 90 with last 99, loop start 20 and 100 wanted, the reads are 10, 64, 16 and 10
// samples.
int read_pcm16(VoiceReadResult* result, const VoiceSourceMono* s, uint32_t wanted, int16_t* out) {
  int16_t stage[kMonoStage];
  uint32_t p = result->snapshot.start;
  uint64_t produced = 0, bytes = 0;
  int32_t code = 0;
  while (produced < wanted) {
    uint64_t chunk = wanted - produced;
    if (chunk > (uint64_t)s->last_sample - p + 1) chunk = (uint64_t)s->last_sample - p + 1;
    if (chunk > kMonoStage) chunk = kMonoStage;
    const uint64_t ask = chunk * 2;
    uint64_t got = 0;
    code = s->read(s->reader_argument, (uint64_t)p * 2, stage, ask, &got);
    // A count above what was asked cannot be believed, so nothing of this chunk is counted.
    if (got > ask) {
      finish(result, VOICE_READ_IO_ERROR, code, produced, bytes);
      return VOICE_READ_IO_ERROR;
    }
    bytes += got;
    // Half a sample at the end of a short read is dropped here, though its byte stays in the byte
    // count.
    memcpy(out + produced, stage, (size_t)(got / 2) * 2);
    produced += got / 2;
    if (code != 0 || got < ask) {
      finish(result, VOICE_READ_IO_ERROR, code, produced, bytes);
      return VOICE_READ_IO_ERROR;
    }
    if (p + chunk - 1 == s->last_sample) {
      // The read ends with OK and fewer samples than wanted; the rest of the destination is left
      // untouched.
      if (!s->loop) break;
      p = s->loop_start;
    } else {
      p += (uint32_t)chunk;
    }
  }
  finish(result, VOICE_READ_OK, code, produced, bytes);
  return VOICE_READ_OK;
}

int read_adpcm(VoiceReadResult* result, const VoiceSourceMono* s, uint32_t wanted, int16_t* out) {
  uint8_t block[ADPCM_BLOCK_BYTES];
  int16_t decoded[ADPCM_BLOCK_FRAMES];
  uint32_t p = result->snapshot.start;
  // The starting value of cached matches no block, since an index derived from a 32-bit position
  // is far smaller.
  uint64_t produced = 0, bytes = 0, cached = ~0ull;
  int32_t code = 0;
  while (produced < wanted) {
    const uint64_t index = p / VOICE_ADPCM_BLOCK_SAMPLES;
    // A block is read and decoded whole even when play starts in its middle, as ADPCM samples
    // build on those before them. It is kept until the position leaves it, so a loop inside one
    // block reads it once.
    if (index != cached) {
      uint64_t got = 0;
      code = s->read(s->reader_argument, index * ADPCM_BLOCK_BYTES, block, ADPCM_BLOCK_BYTES, &got);
      if (got <= ADPCM_BLOCK_BYTES) bytes += got;
      if (got != ADPCM_BLOCK_BYTES) {
        finish(result, VOICE_READ_IO_ERROR, code, produced, bytes);
        return VOICE_READ_IO_ERROR;
      }
      if (adpcm_decode_block(1, block, sizeof block, decoded, sizeof decoded) != 0) {
        finish(result, VOICE_READ_DECODE_ERROR, code, produced, bytes);
        return VOICE_READ_DECODE_ERROR;
      }
      cached = index;
    }
    // The 65th decoded value is the next block's header sample: never played from here.
    out[produced++] = decoded[p % VOICE_ADPCM_BLOCK_SAMPLES];
    // A failure code that came with a full block is reported only after one sample of it has been
    // stored and counted.
    if (code != 0) {
      finish(result, VOICE_READ_IO_ERROR, code, produced, bytes);
      return VOICE_READ_IO_ERROR;
    }
    if (p == s->last_sample) {
      if (!s->loop) break;
      p = s->loop_start;
    } else {
      p += 1;
    }
  }
  finish(result, VOICE_READ_OK, code, produced, bytes);
  return VOICE_READ_OK;
}

}  // namespace

int voice_read6(VoiceReadResult* result, const VoiceSource6* source, const VoiceCursor* cursor, uint32_t frames,
                int16_t* destination, uint64_t capacity_bytes) {
  // Worked out first because each refusal below needs it to know whether the status may be
  // written.
  const bool usable = result_usable(result, source, sizeof *source, cursor);
  if (!usable || !source || !aligned(source) || !cursor || !aligned(cursor) || !destination || !aligned(destination))
    return refuse(result, usable);
  if (frames == 0 || capacity_bytes < (uint64_t)frames * VOICE_FRAME_BYTES6) return refuse(result, usable);
  const Span spans[4] = {{source, sizeof *source},
                         {cursor, sizeof *cursor},
                         {destination, capacity_bytes},
                         {result, sizeof *result}};
  // The whole stated capacity must be clear of the other objects, not just the part the frames
  // fill.
  if (!spans_apart(spans, 4)) return refuse(result, usable);
  if (!source6_valid(source, cursor)) return refuse(result, usable);
  // Active is tested before hold, so a cursor that is both ended and held answers ended.
  if (!cursor->active) {
    begin(result, VOICE_READ_ENDED);
    return VOICE_READ_ENDED;
  }
  if (cursor->hold) {
    begin(result, VOICE_READ_HELD);
    return VOICE_READ_HELD;
  }

  begin(result, VOICE_READ_OK);
  take_snapshot(&result->snapshot, source, cursor, source->reader_argument, source->read, source->frame_count,
                source->last_frame, source->loop_start, 0, 0, source->loop);
  // The loop works from a copy, so its bounds stay fixed whatever the hook does; a source changed
  // meanwhile is caught by the commit's comparison.
  const VoiceSource6 s = *source;
  uint32_t p = cursor->position;
  uint64_t r = 0, bytes = 0;
  int32_t code = 0;
  while (r < frames) {
    uint64_t chunk = frames - r;
    if (chunk > (uint64_t)s.last_frame - p + 1) chunk = (uint64_t)s.last_frame - p + 1;
    const uint64_t ask = chunk * VOICE_FRAME_BYTES6;
    uint64_t got = 0;
    code = s.read(s.reader_argument, (uint64_t)p * VOICE_FRAME_BYTES6, destination + r * 6, ask, &got);
    if (got > ask) {
      finish(result, VOICE_READ_SOURCE_ERROR, code, r, bytes);
      return VOICE_READ_SOURCE_ERROR;
    }
    bytes += got;
    // Only whole frames count. Bytes of a broken frame may already be in the destination, past the
    // counted ones.
    r += got / VOICE_FRAME_BYTES6;
    if (code != 0 || got < ask) {
      finish(result, VOICE_READ_SOURCE_ERROR, code, r, bytes);
      return VOICE_READ_SOURCE_ERROR;
    }
    if (p + chunk - 1 == s.last_frame) {
      if (!s.loop) break;
      p = s.loop_start;
    } else {
      p += (uint32_t)chunk;
    }
  }
  finish(result, VOICE_READ_OK, code, r, bytes);
  return VOICE_READ_OK;
}

int voice_commit6(VoiceReadResult* result, const VoiceSource6* source, VoiceCursor* cursor,
                  const VoiceReadSnapshot* snapshot, uint64_t frames) {
  if (!commit_pointers_ok(result, source, sizeof *source, cursor, snapshot, source && aligned(source)))
    return refuse(result, result_usable(result, source, sizeof *source, cursor));
  // Committing zero frames is refused rather than ignored, so a caller that consumed nothing has
  // to skip the commit.
  if (frames == 0 || !source6_valid(source, cursor)) return refuse(result, true);
  const LiveSource live = {source,
                           source->reader_argument,
                           source->read,
                           source->frame_count,
                           source->last_frame,
                           source->loop_start,
                           0,
                           0,
                           source->loop};
  return commit_common(result, &live, cursor, snapshot, frames);
}

// Answers 1 or 0, not a read status. Pitch, active and hold are not judged: a source that passes
// can still get an error, ended or held from the read.
int voice_source_check(const VoiceSourceMono* source, const VoiceCursor* cursor) {
  if (!mono_pointers_ok(source, cursor)) return 0;
  return mono_source_valid(source, cursor) ? 1 : 0;
}

int voice_read_mono(VoiceReadResult* result, const VoiceSourceMono* source, const VoiceCursor* cursor,
                    uint32_t samples, int16_t* destination, uint64_t capacity_samples) {
  const bool usable = result_usable(result, source, sizeof *source, cursor);
  if (!usable || !mono_pointers_ok(source, cursor) || !destination || !aligned(destination))
    return refuse(result, usable);
  // The upper bound keeps capacity_samples * 2 below from overflowing.
  if (samples == 0 || capacity_samples < samples || capacity_samples > (~0ull >> 1)) return refuse(result, usable);
  const Span spans[4] = {{source, sizeof *source},
                         {cursor, sizeof *cursor},
                         {destination, capacity_samples * 2},
                         {result, sizeof *result}};
  if (!spans_apart(spans, 4)) return refuse(result, usable);
  // Has to come before the validity check, which would turn an unknown encoding into a refusal
  // instead of a source error.
  if (source->encoding != VOICE_ENCODING_PCM16 && source->encoding != VOICE_ENCODING_ADPCM) {
    begin(result, VOICE_READ_SOURCE_ERROR);
    return VOICE_READ_SOURCE_ERROR;
  }
  if (!mono_source_valid(source, cursor)) return refuse(result, usable);
  // Pitched voices go through the resampler, which this output does not offer.
  if (source->pitch != 0) {
    begin(result, VOICE_READ_SOURCE_ERROR);
    return VOICE_READ_SOURCE_ERROR;
  }
  if (!cursor->active) {
    begin(result, VOICE_READ_ENDED);
    return VOICE_READ_ENDED;
  }
  if (cursor->hold) {
    begin(result, VOICE_READ_HELD);
    return VOICE_READ_HELD;
  }

  begin(result, VOICE_READ_OK);
  const VoiceSourceMono s = *source;
  take_snapshot(&result->snapshot, source, cursor, s.reader_argument, s.read, s.byte_length, s.last_sample,
                s.loop_start, s.pitch, s.encoding, s.loop);
  if (s.encoding == VOICE_ENCODING_PCM16) return read_pcm16(result, &s, samples, destination);
  return read_adpcm(result, &s, samples, destination);
}

int voice_commit_mono(VoiceReadResult* result, const VoiceSourceMono* source, VoiceCursor* cursor,
                      const VoiceReadSnapshot* snapshot, uint64_t samples) {
  if (!commit_pointers_ok(result, source, sizeof *source, cursor, snapshot, source && aligned(source)))
    return refuse(result, result_usable(result, source, sizeof *source, cursor));
  // A pitched source gets no snapshot from the read, so there is nothing of it to commit.
  if (samples == 0 || source->pitch != 0 || !mono_source_valid(source, cursor)) return refuse(result, true);
  const LiveSource live = {source,           source->reader_argument, source->read,
                           source->byte_length, source->last_sample, source->loop_start,
                           source->pitch,    source->encoding,     source->loop};
  return commit_common(result, &live, cursor, snapshot, samples);
}
