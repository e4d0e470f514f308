/*
 * Opens bank samples as channel sources and resamples them to the output rate. A source borrows
 * its bank blob and decodes ADPCM, LPC or direct 16-bit data, wrapping loops itself so that a
 * reader sees one continuous stream. A resampler claims one source channel through an in_use bit,
 * keeps its last input samples as history and continues from them in the next block. It has two
 * position schemes: a 16.16 step, and for the first range a pitched rate counted against the
 * output rate. Resamplers must be released before their source can close, since a claimed channel
 * blocks the close.
 */
#include "audio/engine/voice/voice_source.h"

#include <string.h>

#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_memory.h"
#include "host/common/status.h"
#include "host/float/native_block.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Bytes from p to the end of the bank's source, or -1 when p lies outside it.
int64_t bytes_after(const BankBlob* blob, const uint8_t* p) {
  if (!p || !blob->data) return -1;
  uintptr_t base = (uintptr_t)blob->data, at = (uintptr_t)p;
  uint64_t size = bank_blob_size(blob);
  if (at < base || at - base >= size) return -1;
  return (int64_t)(size - (uint64_t)(at - base));
}

void free_decoders(VoiceSource* s) {
  for (uint32_t c = 0; c < VOICE_SOURCE_CHANNELS; ++c) {
    sound_memory_release(s->lpc[c]);
    s->lpc[c] = nullptr;
  }
}

// Stores the code and returns 0, the failure result of the open functions, so a check can fail in
// one statement.
int fail(int* out_error, int code) {
  *out_error = code;
  return 0;
}

// Opening over a source that still holds a blob, a decoder or a claimed channel would lose them,
// so the open calls demand an empty one.
bool source_empty(const VoiceSource* s) { return !s->blob && !s->lpc[0] && !s->lpc[1] && !s->in_use; }

// Raises the fill mark of the engine scratch buffer that [out, out + n) lies in.
void mark_scratch(SoundEngine* engine, const float* out, uint64_t n) {
  if (!engine) return;
  for (uint32_t k = 0; k < 2; ++k) {
    uintptr_t base = (uintptr_t)engine->scratch[k], at = (uintptr_t)out;
    if (at < base || at >= base + sizeof(engine->scratch[k])) continue;
    // The mark counts floats from the start of the buffer and only rises. 100 samples written at
    // offset 8 bring it to at least 108.
    uint64_t end = (uint64_t)(at - base) / sizeof(float) + n;
    if (end > engine->scratch_fill[k]) engine->scratch_fill[k] = end;
  }
}

int read_direct(VoiceSource* s, uint32_t c, float* out, uint64_t count, uint64_t* produced) {
  uint64_t done = 0;
  // loop_end is one past the last loop sample, so both limits are exclusive.
  uint32_t limit = s->looping ? s->loop_end : s->sample_count;
  while (done < count) {
    // A looping source goes back to loop_start as often as the request needs; one without a loop
    // stops here with a short read, which still counts as success.
    if (s->position[c] >= limit) {
      if (!s->looping) break;
      s->position[c] = s->loop_start;
    }
    uint64_t n = limit - s->position[c];
    if (n > count - done) n = count - done;
    const uint8_t* p = s->direct_data[c] + 2 * (uint64_t)s->position[c];
    for (uint64_t i = 0; i < n; ++i, p += 2) {
      // Two bytes, low one first, form a signed sample, whatever the byte order of the host. Bytes
      // 0x00 0xC0 give -16384 and an output of -0.5.
      int16_t v = (int16_t)(uint16_t)(p[0] | p[1] << 8);
      out[done + i] = x87_expr_mul(x87_i32_to_f32(v), 1.0f / 32768.0f);
    }
    s->position[c] += (uint32_t)n;
    done += n;
  }
  *produced = done;
  return 1;
}

int restart_lpc(VoiceSource* s, uint32_t c) {
  // Drops the predictor state of the previous pass, since the loop is a stream of its own that
  // holds loop_end - loop_start samples.
  memset(s->lpc[c], 0, sizeof(LpcDecoder));
  return lpc_decoder_start_sample(s->lpc[c], s->lpc_loop[c].data, s->lpc_loop[c].length, s->loop_end - s->loop_start,
                                  s->type);
}

int read_decoded(VoiceSource* s, uint32_t c, float* out, uint64_t count, uint64_t capacity, uint64_t* produced) {
  uint64_t done = 0;
  while (done < count) {
    uint64_t n = count - done;
    if (s->codec == VOICE_CODEC_ADPCM) {
      if (s->looping && s->position[c] >= s->loop_end) {
        // ADPCM decoding depends on the samples before, so the position alone can't be moved back.
        // The snapshot holds the decoder as it stood on reaching loop_start.
        s->adpcm[c] = s->loop_snapshot[c];
        s->position[c] = s->loop_start;
      }
      // Stops the piece at the loop end so that the next round restores the snapshot before more
      // is decoded.
      if (s->looping && n > s->loop_end - s->position[c]) n = s->loop_end - s->position[c];
      uint64_t got = 0;
      if (block_adpcm_read(&s->adpcm[c], out + done, n, capacity - done, &got) != 0) return 0;
      s->position[c] += (uint32_t)got;
      done += got;
      // The decoder has run out of data; asking again would make no progress.
      if (got < n) break;
    } else {
      // A looping LPC sample is two streams. With loop_start 300 and loop_end 1000 the first ends
      // at sample 300, then the loop stream supplies samples 300 to 999 on each later pass.
      uint32_t pass_end = s->second_pass[c] ? s->loop_end : (s->looping ? s->loop_start : s->sample_count);
      if (s->looping && s->position[c] >= pass_end) {
        if (restart_lpc(s, c) != 0) return 0;
        // The position counts in the whole sample, not in the loop stream, so it goes to
        // loop_start although the decoder starts afresh.
        s->position[c] = s->loop_start;
        s->second_pass[c] = 1;
        pass_end = s->loop_end;
      }
      if (s->looping && n > pass_end - s->position[c]) n = pass_end - s->position[c];
      uint64_t got = 0;
      if (lpc_decoder_read(s->lpc[c], out + done, n, &got) != 0) return 0;
      s->position[c] += (uint32_t)got;
      done += got;
      if (got < n) break;
    }
  }
  *produced = done;
  return 1;
}

void resampler_clear(VoiceResampler* r) { memset(r, 0, sizeof(*r)); }

int resampler_take(VoiceResampler* r, VoiceSource* source, uint32_t channel, uint32_t output_rate) {
  // A resampler that still has a source is refused: clearing it would leave its old channel marked
  // as claimed for good.
  if (!r || r->source || !source || !source->blob || output_rate == 0) return 0;
  if (channel >= source->channels || channel >= VOICE_SOURCE_CHANNELS || (source->in_use & (1u << channel))) return 0;
  resampler_clear(r);
  r->source = source;
  r->channel = channel;
  // The bit keeps a second resampler from moving the same channel's position and keeps the source
  // from closing under this one.
  source->in_use |= (uint8_t)(1u << channel);
  return 1;
}

// Reads n samples after the history into work + at, zero-filling a short read; the
// source position is recorded in played.
int fill_work(VoiceResampler* r, float* work, uint64_t at, uint64_t n, uint64_t capacity, uint64_t* got) {
  *got = 0;
  if (n > 0 && !voice_source_read(r->source, r->channel, work + at, n, capacity - at, got)) return 0;
  // For a loop this is the wrapped position within the sample; otherwise it is the running total
  // of samples read. It includes samples read ahead into the history that have not been heard yet.
  r->played = r->source->looping ? r->source->position[r->channel] : r->played + (uint32_t)*got;
  for (uint64_t i = at + *got; i < at + n; ++i) work[i] = 0.0f;
  return 1;
}

int run_first_range(VoiceResampler* r, uint32_t count, float* out, float* work, uint64_t capacity, uint64_t* produced);

// The same walk as the strict loop below in plain single precision, positions in integers
// as there; out of line, so that all of its arithmetic lies within the flag window.
struct FirstRangeWalk {
  uint64_t index, made;
  uint32_t phase;
};

__attribute__((noinline)) void first_range_walk(const float* work, uint64_t w, uint32_t count, float* out,
                                                uint64_t rate, uint32_t pitched_rate, FirstRangeWalk* walk) {
  const float out_rate = (float)(int32_t)rate;
  uint64_t index = 0, made = 0;
  uint32_t phase = walk->phase;
  while (made < count && index < w) {
    float x = work[index];
    // The last valid sample is blended toward silence, as nothing follows it.
    float next = index + 1 < w ? work[index + 1] : 0.0f;
    float frac = (float)(int32_t)phase / out_rate;
    out[made++] = (next - x) * frac + x;
    // With an output rate of 48000 and a pitched rate of 72000, phase goes 0, 24000, 0 while index
    // goes 0, 1, 3: an average advance of 1.5 samples.
    uint64_t p = (uint64_t)phase + pitched_rate;
    // Small advances are reduced by at most seven subtractions in place of two divisions. Both
    // branches leave the same index and phase.
    if (p < 8 * rate) {
      while (p >= rate) {
        p -= rate;
        ++index;
      }
    } else {
      index += p / rate;
      p %= rate;
    }
    phase = (uint32_t)p;
  }
  walk->index = index;
  walk->made = made;
  walk->phase = phase;
}

// 1 with the block made natively, 0 with nothing changed when it does not hold. Rates and
// phases below 2^24 convert exactly.
int first_range_native(VoiceResampler* r, uint32_t count, float* out, const float* work, uint64_t w, uint64_t* index,
                       uint64_t* made) {
  if (!native_blocks_enabled() || r->output_rate >= (1u << 24) || !native_finite(work, w)) return 0;
  // The walk works on a copy of the phase. If the block is rejected at its end, r is still as it
  // was and the strict loop can write the whole output again.
  FirstRangeWalk walk = {0, 0, r->phase};
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  first_range_walk(work, w, count, out, r->output_rate, r->pitched_rate, &walk);
  if (!native_block_end(&block)) return 0;
  r->phase = walk.phase;
  *index = walk.index;
  *made = walk.made;
  return 1;
}

int run_first_range_once(VoiceResampler* r, uint32_t count, float* out, float* work, uint64_t need,
                         uint64_t* produced) {
  uint32_t hc = r->history_count > VOICE_HISTORY ? VOICE_HISTORY : r->history_count;
  for (uint32_t i = 0; i < hc; ++i) work[i] = r->history[i];
  uint64_t got = 0;
  // need already includes the history, so only the remainder is read from the source.
  uint64_t rest = need > hc ? need - hc : 0;
  if (!fill_work(r, work, hc, rest, need, &got)) return 0;
  // A full read leaves VOICE_HISTORY samples after the last output. A shorter, non-empty history
  // therefore means that an earlier read fell short, and only those last samples still play.
  uint64_t w = (hc == VOICE_HISTORY || hc == 0) ? hc + got : hc;
  uint64_t index = 0, made = 0;
  if (first_range_native(r, count, out, work, w, &index, &made)) {
    // The samples from index on are the ones not yet passed. They open the next block, so
    // interpolation runs across the block border without a gap.
    uint64_t keep = index < w ? w - index : 0;
    if (keep > VOICE_HISTORY) keep = VOICE_HISTORY;
    for (uint64_t i = 0; i < keep; ++i) r->history[i] = work[index + i];
    r->history_count = (uint32_t)keep;
    *produced = made;
    return 1;
  }
  const float out_rate = x87_u32_to_f32(r->output_rate);
  while (made < count && index < w) {
    float x = work[index];
    float next = index + 1 < w ? work[index + 1] : 0.0f;
    float frac = x87_expr_div(x87_u32_to_f32(r->phase), out_rate);
    out[made++] = x87_expr_mul_add(x87_expr_sub(next, x), frac, x);
    // Same advance as in the native walk, with a division each time. The two must agree bit for
    // bit in index and phase, as a voice may change between them from block to block.
    uint64_t phase = (uint64_t)r->phase + r->pitched_rate;
    index += phase / r->output_rate;
    r->phase = (uint32_t)(phase % r->output_rate);
  }
  uint64_t keep = index < w ? w - index : 0;
  if (keep > VOICE_HISTORY) keep = VOICE_HISTORY;
  for (uint64_t i = 0; i < keep; ++i) r->history[i] = work[index + i];
  r->history_count = (uint32_t)keep;
  *produced = made;
  return 1;
}

int run_first_range(VoiceResampler* r, uint32_t count, float* out, float* work, uint64_t capacity, uint64_t* produced) {
  *produced = 0;
  // A paused resampler succeeds with 0 samples and reads nothing, so its position stays put.
  if (r->paused || count == 0) return 1;
  // The whole samples the block passes, plus the history kept for the next. 480 outputs at 72000
  // over 48000 from phase 0 need 720 + VOICE_HISTORY.
  uint64_t need = ((uint64_t)count * r->pitched_rate + r->phase) / r->output_rate + VOICE_HISTORY;
  if (capacity >= need) return run_first_range_once(r, count, out, work, need, produced);
  if (capacity <= VOICE_HISTORY) return 0;
  // Pieces that fit the work buffer, each continuing from the last.
  uint64_t done = 0;
  while (done < count) {
    // The input room in units of 1/output_rate. Less the present phase and divided by the pitched
    // rate, it gives the outputs that one piece can make.
    uint64_t room = (capacity - VOICE_HISTORY) * r->output_rate;
    uint64_t piece = room > r->phase ? (room - r->phase) / r->pitched_rate : 0;
    while (piece > 0 && ((piece * r->pitched_rate + r->phase) / r->output_rate + VOICE_HISTORY) > capacity) --piece;
    // When no further output fits, the pieces already made are delivered; with none made the call
    // fails.
    if (piece == 0) return done > 0 ? (*produced = done, 1) : 0;
    if (piece > count - done) piece = count - done;
    uint64_t piece_need = (piece * r->pitched_rate + r->phase) / r->output_rate + VOICE_HISTORY;
    uint64_t made = 0;
    if (!run_first_range_once(r, (uint32_t)piece, out + done, work, piece_need, &made)) return 0;
    done += made;
    // Fewer outputs than asked for mean the input ended, so another piece would add nothing.
    if (made < piece) break;
  }
  *produced = done;
  return 1;
}

// The stepped loop of run_fixed in plain single precision, out of line so that all of its
// arithmetic lies within the flag window; *v and *w carry the position.
__attribute__((noinline)) void fixed_walk(const float* work, uint32_t count, float* out, uint64_t step16, uint32_t* v_io,
                                          uint64_t* w_io) {
  uint32_t v = *v_io;
  uint64_t w = *w_io;
  for (uint32_t i = 0; i < count; ++i) {
    float x = work[w];
    // v is the fraction in 1/2^32. Halving it first keeps it within a signed 32-bit integer, and
    // 1/2^31 scales it back to 0..1.
    float frac = (float)(int32_t)(v >> 1) * (1.0f / 2147483648.0f);  // rounded as the strict conversion
    out[i] = (work[w + 1] - x) * frac + x;
    // step16 is the step with 32 fraction bits, and the carry out of v moves w. A step of 1.5 from
    // 0 takes w through 0, 1, 3, 4 while the fraction alternates between 0 and 0.5.
    w += (step16 + v) >> 32;
    v = (uint32_t)(v + step16);
  }
  *v_io = v;
  *w_io = w;
}

// 1 with the block made natively (out, *v and *w set), 0 with nothing changed.
int fixed_native(const float* work, uint64_t available, uint32_t count, float* out, uint64_t step16, uint32_t* v,
                 uint64_t* w) {
  if (!native_blocks_enabled() || !native_finite(work, available)) return 0;
  // Worked on as copies, so a rejected block leaves the caller's position as it was for the strict
  // loop.
  uint32_t v_end = *v;
  uint64_t w_end = *w;
  NativeBlock block;
  if (!native_block_begin(&block)) return 0;
  fixed_walk(work, count, out, step16, &v_end, &w_end);
  if (!native_block_end(&block)) return 0;
  *v = v_end;
  *w = w_end;
  return 1;
}

int run_fixed(VoiceResampler* r, uint32_t count, float* out, float* work, uint64_t capacity, uint64_t* produced) {
  *produced = 0;
  // Refuses a block whose total advance would not fit 32 bits with its 16 fraction bits, before
  // anything is read.
  if ((uint64_t)count * r->step + r->phase >= ((uint64_t)1 << 32)) return 0;
  // The sum shifted by 16 is exactly where w ends, so the last VOICE_HISTORY samples of work are
  // the next history. 480 outputs at step 0x18000 from phase 0 need 720 + VOICE_HISTORY.
  uint64_t need = r->step == VOICE_STEP_UNITY ? (uint64_t)count + VOICE_HISTORY
                                              : (((uint64_t)r->phase + (uint64_t)r->step * count) >> 16) + VOICE_HISTORY;
  if (capacity < need) return 0;
  int valid = r->history_valid;
  uint64_t at = 0;
  // Without a valid history the block starts with the first samples of the source and reads
  // VOICE_HISTORY more of them than a later block does.
  if (valid) {
    for (uint32_t i = 0; i < VOICE_HISTORY; ++i) work[i] = r->history[i];
    at = VOICE_HISTORY;
  }
  uint64_t got = 0;
  if (!fill_work(r, work, at, need - at, capacity, &got)) return 0;
  // No input and no history: there is nothing to play, so the call succeeds with 0 samples. In the
  // other cases the full count is made, with zeros standing in for missing input.
  if (got == 0 && !valid) {
    r->history_valid = 0;
    for (float& h : r->history) h = 0.0f;
    return 1;
  }
  uint64_t w = 0;
  if (r->step != VOICE_STEP_UNITY) {
    // The 16-bit phase goes to the top of v, and shifting back afterwards loses nothing because
    // step16 has its low 16 bits clear.
    uint32_t v = r->phase << 16;
    uint64_t step16 = (uint64_t)r->step << 16;
    if (!fixed_native(work, need, count, out, step16, &v, &w)) {
      for (uint32_t i = 0; i < count; ++i) {
        float x = work[w];
        float frac = x87_expr_mul(x87_u32_to_f32(v >> 1), 1.0f / 2147483648.0f);
        out[i] = x87_expr_mul_add(x87_expr_sub(work[w + 1], x), frac, x);
        w += (step16 + v) >> 32;
        v = (uint32_t)(v + step16);
      }
    }
    r->phase = v >> 16;
  } else {
    // At unity the input is copied without interpolation, and the phase is neither used nor
    // changed.
    for (uint32_t i = 0; i < count; ++i) out[i] = work[i];
    w = count;
  }
  for (uint32_t i = 0; i < VOICE_HISTORY; ++i) r->history[i] = work[w + i];
  r->history_valid = 1;
  SoundEngine* engine = r->source->engine;
  if (engine) {
    // voice_source_read marks only what it wrote itself. A block fed by history alone would leave
    // the mark too low, so it is raised to 4 here.
    for (uint32_t k = 0; k < 2; ++k)
      if (work == engine->scratch[k] && engine->scratch_fill[k] <= 3) engine->scratch_fill[k] = 4;
  }
  *produced = count;
  return 1;
}

}  // namespace

int voice_source_open(VoiceSource* source, BankBlob* blob, uint32_t instrument, uint32_t layer, int* out_error) {
  if (!out_error) return 0;
  *out_error = 0;
  if (!source || !blob || !source_empty(source)) return fail(out_error, ZARN_EINVAL);
  int error = 0;
  BankEntry* entry = bank_blob_entry(blob, instrument, &error);
  if (!entry) return fail(out_error, error ? error : ZARN_EINVAL);
  if (layer >= entry->layer_count) return fail(out_error, ZARN_EINVAL);
  const SampleHeader* h = &entry->layers[layer].sample;
  // A header loop_end of 0 means no loop. The header counts the last loop sample itself, so 999 is
  // stored as 1000 below.
  bool looping = h->loop_end > 0;
  bool framed = h->type == VOICE_TYPE_FRAMED && (h->codec == VOICE_CODEC_ADPCM || h->codec == VOICE_CODEC_LPC);
  bool plain = h->type == VOICE_TYPE_PLAIN && h->codec == VOICE_CODEC_ADPCM && !looping;
  if (!framed && !plain) return fail(out_error, ZARN_ENOTSUP);
  if (h->rate == 0 || h->sample_count <= 0 || h->channels < 1 || h->channels > 2) return fail(out_error, ZARN_ENOTSUP);
  if (looping && (h->loop_start < 0 || h->loop_end < h->loop_start || h->loop_end > h->sample_count - 1))
    return fail(out_error, ZARN_EINVAL);

  // Everything is built in a local source and copied out at the end, so a failure leaves the
  // caller's source empty. Until that copy, each failing path must free the decoders already made.
  VoiceSource s;
  memset(&s, 0, sizeof(s));
  s.looping = looping ? 1 : 0;
  s.loop_start = looping ? (uint32_t)h->loop_start : 0;
  s.loop_end = looping ? (uint32_t)h->loop_end + 1 : 0;
  s.type = h->type;
  s.codec = h->codec;
  for (uint32_t c = 0; c < h->channels; ++c) {
    const uint8_t* data = h->channel_data[c];
    int64_t size = bytes_after(blob, data);
    if (size <= 0) {
      free_decoders(&s);
      return fail(out_error, ZARN_EINVAL);
    }
    if (h->codec == VOICE_CODEC_LPC) {
      s.lpc[c] = (LpcDecoder*)sound_memory_zeroed(sizeof(LpcDecoder));
      if (!s.lpc[c]) {
        free_decoders(&s);
        return fail(out_error, ZARN_ENOMEM);
      }
      // For a loop the first stream holds only the samples before loop_start; the loop has
      // separate data, found below.
      uint32_t first = looping ? s.loop_start : (uint32_t)h->sample_count;
      if (lpc_decoder_start_sample(s.lpc[c], data, (uint64_t)size, first, h->type) != 0) {
        free_decoders(&s);
        return fail(out_error, ZARN_EINVAL);
      }
      if (looping) {
        // The loop data is counted from channel 0's data.
        const uint8_t* base = h->channel_data[0];
        int64_t base_left = bytes_after(blob, base);
        int64_t off = h->loop_offsets[c];
        if (off < 0 || off >= base_left) {
          free_decoders(&s);
          return fail(out_error, ZARN_EINVAL);
        }
        s.lpc_loop[c].data = base + off;
        s.lpc_loop[c].length = (uint64_t)(base_left - off);
      }
    } else {
      if (h->type == VOICE_TYPE_FRAMED && data[0] != BLOCK_ADPCM_RAW_MARK) {
        free_decoders(&s);
        return fail(out_error, ZARN_ENOTSUP);
      }
      // A looping decoder need never go past the loop end, so samples after it are left out of its
      // count.
      uint64_t frames_for = looping ? s.loop_end : (uint64_t)h->sample_count;
      // The type is the codec revision: plain data starts with the history words.
      uint32_t prefix = h->type < VOICE_TYPE_FRAMED ? 1u : 0u;
      if (block_adpcm_start(&s.adpcm[c], data, (uint64_t)size, frames_for, prefix) != 0) {
        free_decoders(&s);
        return fail(out_error, ZARN_ENOTSUP);
      }
      if (looping) {
        // Decodes a throwaway copy up to loop_start and keeps its state for the wrap, while
        // s.adpcm stays at the beginning. The cost is one decode of the lead-in per channel at
        // open.
        BlockAdpcmDecoder copy = s.adpcm[c];
        float piece[VOICE_LOOP_PIECE];
        uint64_t left = s.loop_start;
        while (left > 0) {
          uint64_t n = left < VOICE_LOOP_PIECE ? left : (uint64_t)VOICE_LOOP_PIECE;
          uint64_t got = 0;
          if (block_adpcm_read(&copy, piece, n, VOICE_LOOP_PIECE, &got) != 0 || got < n) {
            free_decoders(&s);
            return fail(out_error, ZARN_EINVAL);
          }
          left -= n;
        }
        s.loop_snapshot[c] = copy;
      }
    }
  }
  // Borrowed last, so the earlier failure paths have no borrow to give back. A successful one is
  // returned in voice_source_close.
  if (!bank_blob_borrow(blob)) {
    free_decoders(&s);
    return fail(out_error, ZARN_EOVERFLOW);
  }
  s.blob = blob;
  s.sample_count = (uint32_t)h->sample_count;
  s.rate = h->rate;
  s.channels = h->channels;
  *source = s;
  return 1;
}

int voice_source_check_direct(const BankBlob* blob, const SampleHeader* h) {
  if (!blob || !h) return ZARN_EINVAL;
  if (h->codec != VOICE_CODEC_LPC || h->type != VOICE_TYPE_FRAMED || h->rate == 0) return ZARN_ENOTSUP;
  if (h->sample_count == 0) return ZARN_ENOTSUP;
  if (h->channels < 1 || h->channels > 2) return ZARN_ENOTSUP;
  // loop_end is the last loop sample here, so it must lie below the sample count.
  if (h->loop_end > 0 && !(h->loop_end < h->sample_count && h->loop_end >= h->loop_start)) return ZARN_EINVAL;
  // Catches a negative count, which the cast turns into a value from 2^31 up, before it is used
  // for a size.
  if ((uint32_t)h->sample_count >= 0x80000000u) return ZARN_EOVERFLOW;
  for (uint32_t c = 0; c < h->channels; ++c) {
    int64_t left = bytes_after(blob, h->channel_data[c]);
    // Two bytes per sample: 1000 samples need 2000 bytes from the channel's start to the end of
    // the blob.
    if (left < 0 || (uint64_t)left < (uint64_t)h->sample_count * 2) return ZARN_ENODATA;
  }
  return ZARN_OK;
}

int voice_source_open_direct(VoiceSource* source, BankBlob* blob, const SampleHeader* h, int* out_error) {
  if (!out_error) return 0;
  *out_error = 0;
  if (!source || !blob || !h || !source_empty(source)) return fail(out_error, ZARN_EINVAL);
  int rc = voice_source_check_direct(blob, h);
  if (rc != 0) return fail(out_error, rc);
  if (!bank_blob_borrow(blob)) return fail(out_error, ZARN_EOVERFLOW);
  // This also clears the engine pointer, so scratch marks are kept only if the engine is set after
  // opening.
  memset(source, 0, sizeof(*source));
  source->blob = blob;
  for (uint32_t c = 0; c < h->channels; ++c) source->direct_data[c] = h->channel_data[c];
  source->sample_count = (uint32_t)h->sample_count;
  source->rate = h->rate;
  source->channels = h->channels;
  source->codec = VOICE_CODEC_LPC;
  source->type = h->type;
  source->looping = h->loop_end > 0 ? 1 : 0;
  source->loop_start = source->looping ? (uint32_t)h->loop_start : 0;
  source->loop_end = source->looping ? (uint32_t)h->loop_end + 1 : 0;
  source->direct = 1;
  return 1;
}

int voice_source_read(VoiceSource* source, uint32_t channel, float* out, uint64_t count, uint64_t capacity,
                      uint64_t* produced) {
  if (!produced) return 0;
  *produced = 0;
  if (!source || !source->blob || channel >= source->channels || count > capacity || (!out && count > 0)) return 0;
  int ok;
  // Must be tested first: a direct source carries the LPC codec but has no decoder, so the next
  // test would refuse it.
  if (source->direct) ok = read_direct(source, channel, out, count, produced);
  else if (source->codec == VOICE_CODEC_LPC && !source->lpc[channel]) ok = 0;
  else ok = read_decoded(source, channel, out, count, capacity, produced);
  if (!ok) return 0;
  mark_scratch(source->engine, out, *produced);
  return 1;
}

int voice_source_close(VoiceSource* source) {
  // The samples and decoders are still in use while a resampler holds a channel, so the close
  // fails until each one is released.
  if (!source || source->in_use) return 0;
  // If the blob refuses the return, the source is kept whole and the close can be tried again. A
  // source without a blob closes successfully.
  if (source->blob && !bank_blob_return(source->blob)) return 0;
  free_decoders(source);
  memset(source, 0, sizeof(*source));
  return 1;
}

uint32_t voice_resampler_step(uint32_t rate, uint32_t output_rate, uint32_t pitch) {
  if (output_rate == 0) return 0;
  // pitch is in 1/4096, so the product carries 12 more fraction bits than a 16.16 step. Rate 24000
  // to 48000 at pitch 4096 gives 32768 x 4096 = 2^27, and >> 12 yields 32768, a step of 0.5. A
  // 32-bit product of 2^30, which stands for 4.0, or more gives VOICE_STEP_MAX.
  uint32_t s = (uint32_t)(((uint64_t)rate * 65536u / output_rate) * pitch);
  return s < (1u << 30) ? s >> 12 : (uint32_t)VOICE_STEP_MAX;
}

uint32_t voice_resampler_pitched_rate(uint32_t rate, uint32_t pitch) {
  // The input samples per second at this pitch: 44100 at pitch 6144 gives 66150. The result is
  // then held between the two limits.
  float f = x87_expr_mul(x87_u32_to_f32(rate * pitch), 1.0f / 4096.0f);
  int64_t v = x87_f32_to_int(f);
  if (v > VOICE_PITCHED_RATE_MAX) return VOICE_PITCHED_RATE_MAX;
  if (v < VOICE_PITCHED_RATE_MIN) return VOICE_PITCHED_RATE_MIN;
  return (uint32_t)v;
}

int voice_resampler_setup(VoiceResampler* r, VoiceSource* source, uint32_t channel, uint32_t output_rate,
                          uint32_t pitch) {
  if (!resampler_take(r, source, channel, output_rate)) return 0;
  r->step = voice_resampler_step(source->rate, output_rate, pitch);
  r->output_rate = output_rate;
  return 1;
}

int voice_resampler_setup_first_range(VoiceResampler* r, VoiceSource* source, uint32_t channel,
                                      uint32_t output_rate, uint32_t pitch) {
  if (!resampler_take(r, source, channel, output_rate)) return 0;
  r->first_range = 1;
  r->output_rate = output_rate;
  r->pitched_rate = voice_resampler_pitched_rate(source->rate, pitch);
  // The rate limits would otherwise decide the speed at pitch 0, so a separate flag stops the
  // voice.
  r->paused = pitch == 0 ? 1 : 0;
  return 1;
}

int voice_resampler_set_pitch(VoiceResampler* r, uint32_t output_rate, uint32_t pitch) {
  if (!r || !r->source || output_rate == 0) return 0;
  // The phase is a fraction of an input sample and does not depend on the output rate, so playback
  // goes on from the same point without rescaling.
  r->step = voice_resampler_step(r->source->rate, output_rate, pitch);
  r->output_rate = output_rate;
  return 1;
}

int voice_resampler_set_pitch_first_range(VoiceResampler* r, uint32_t output_rate, uint32_t pitch) {
  if (!r || !r->source || output_rate == 0) return 0;
  r->pitched_rate = voice_resampler_pitched_rate(r->source->rate, pitch);
  r->paused = pitch == 0 ? 1 : 0;
  // Here the phase is counted in 1/output_rate and must be rescaled before the old rate is
  // overwritten: 24000 of 48000 becomes 22050 of 44100, still half a sample.
  if (output_rate != r->output_rate && r->output_rate != 0)
    r->phase = (uint32_t)((uint64_t)r->phase * output_rate / r->output_rate);
  r->output_rate = output_rate;
  return 1;
}

int voice_resampler_run(VoiceResampler* r, uint32_t count, float* out, float* work, uint64_t work_capacity,
                        uint64_t* produced) {
  if (!produced) return 0;
  *produced = 0;
  if (!r || !r->source || !work || (!out && count > 0)) return 0;
  // The two schemes use different phase units and history fields, so a resampler stays with the
  // one its set-up chose.
  if (r->first_range) return run_first_range(r, count, out, work, work_capacity, produced);
  return run_fixed(r, count, out, work, work_capacity, produced);
}

void voice_resampler_release(VoiceResampler* r) {
  if (!r) return;
  // Gives the channel back so that it can be claimed again or the source closed. The clear below
  // drops the source pointer, so a second release does nothing to the source.
  if (r->source && r->channel < VOICE_SOURCE_CHANNELS) r->source->in_use &= (uint8_t)~(1u << r->channel);
  resampler_clear(r);
}
