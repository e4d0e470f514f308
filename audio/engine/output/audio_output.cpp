/*
 * Mixes playing voices into blocks for a render stream and tracks their positions. The stream
 * calls audio_output_render, which leases the pool, reads and mixes the voices and hands the mix
 * to the DSP; audio_output_commit then advances the cursors, or audio_output_abort leaves them
 * where they were. A successful render returns with the output lock held, and commit or abort
 * releases it, so control calls cannot change a voice in between. To be heard, a voice needs a
 * buffer and mixbins, and the output an attached DSP, before output_voice_play. Voices must be
 * destroyed before their output.
 */
#include "audio/engine/output/audio_output.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/output/wasapi_stream.h"
#include "host/float/x87_exp.h"

// A 36-byte ADPCM block counts as 64 samples here, and six channels of 16 bits make a 12-byte
// frame. The position arithmetic below relies on these sizes.
const VoiceFormat output_voice_formats[3] = {
    {OUTPUT_FORMAT_PCM, 1, 16, 2, OUTPUT_RATE, 1},
    {OUTPUT_FORMAT_PCM, 6, 16, 12, OUTPUT_RATE, 1},
    {OUTPUT_FORMAT_ADPCM, 1, 4, 36, OUTPUT_RATE, 64},
};

namespace {

constexpr long double kLog2Ten = 3.321928094887362347870319429489390175864831393L;
constexpr float kSampleScale = 1.0f / 32768.0f;

void lock(AudioOutput* o) { (void)platform_mutex_lock(&o->lock); }
void unlock(AudioOutput* o) { (void)platform_mutex_unlock(&o->lock); }

// The mix thread reads the report without the output lock: always whole.
void report_store(OutputVoice* v, uint64_t value) { __atomic_store_n(&v->position, value, __ATOMIC_RELEASE); }
uint64_t report_load(const OutputVoice* v) { return __atomic_load_n(&v->position, __ATOMIC_ACQUIRE); }

// Skips 0 and the all-ones value, so neither is ever handed out as a generation.
uint64_t next_generation(uint64_t g) {
  ++g;
  return (g == 0 || g == ~0ull) ? 1 : g;
}

// Playing cleared, both cursors inactive and a new generation for each, so that a read
// still in flight cannot commit.
void halt(OutputVoice* v) {
  v->playing = 0;
  v->cursor6.active = 0;
  v->cursor_mono.active = 0;
  v->cursor6.generation = next_generation(v->cursor6.generation);
  v->cursor_mono.generation = next_generation(v->cursor_mono.generation);
}

int is_adpcm(const OutputVoice* v) { return v->format.kind == OUTPUT_FORMAT_ADPCM; }

int format_accepted(const VoiceFormat* f) {
  for (const VoiceFormat& a : output_voice_formats) {
    if (f->kind != a.kind || f->channels != a.channels || f->bits != a.bits || f->block_align != a.block_align ||
        f->rate != a.rate)
      continue;
    // PCM callers may leave samples_per_block at 0 or 1; ADPCM must state exactly 64.
    if (a.kind == OUTPUT_FORMAT_PCM ? f->samples_per_block <= 1 : f->samples_per_block == a.samples_per_block)
      return 1;
  }
  return 0;
}

int in_list(const AudioOutput* o, const OutputVoice* v) {
  for (const OutputVoice* w = o->voices; w; w = w->next)
    if (w == v) return 1;
  return 0;
}

// The lease back to the pool and every voice's part in the block forgotten.
void release_block(AudioOutput* o) {
  if (o->lease) {
    o->pool.unlock(o->pool.provider, o->lease);
    o->lease = nullptr;
  }
  for (OutputVoice* v = o->voices; v; v = v->next) {
    v->frames_read = 0;
    v->block_mixed = 0;
  }
}

// For failures inside render after the lock is taken. Codes of 0 or above become -7, since render
// uses 0 for a mixed block and 1 for nothing to play.
int fail_block(AudioOutput* o, int code) {
  release_block(o);
  unlock(o);
  return code >= 0 ? -7 : code;
}

// A stopped voice is left untouched by the refusal. A playing one is marked failed, and mix_voice
// then fails the next block with -2.
int refuse_play(OutputVoice* v) {
  if (v->playing) {
    v->failed = 1;
    v->error = -2;
  }
  return -2;
}

int create_output(AudioOutput** slot, const OutputPoolLink* pool, const RenderDevicePort* port) {
  if (!slot || *slot || !pool || !pool->provider || !pool->open_view || !pool->lock || !pool->read ||
      !pool->unlock || !pool->close_view)
    return -1;
  AudioOutput* o = (AudioOutput*)calloc(1, sizeof *o);
  if (!o) return -6;
  // The lock must exist before the stream is started, because the stream is given callbacks that
  // take it.
  if (platform_mutex_init(&o->lock) != 0) {
    free(o);
    return -5;
  }
  o->pool = *pool;
  int r = port ? wasapi_start_on(&o->stream, port, audio_output_render, audio_output_commit, audio_output_abort, o)
               : wasapi_start(&o->stream, audio_output_render, audio_output_commit, audio_output_abort, o);
  if (r != 0) {
    (void)platform_mutex_destroy(&o->lock);
    free(o);
    return r == WASAPI_REFUSED ? -2 : -5;
  }
  r = wasapi_run(o->stream);
  if (r == 0) {
    *slot = o;
    return 0;
  }
  int exited = wasapi_exit(o->stream);
  int destroyed = exited == 0 ? wasapi_destroy(&o->stream) : -1;
  if (exited != 0 || destroyed != 0) {
    // The stream could not be stopped: the caller destroys the output later.
    o->closing = 1;
    // Remembers how far the shutdown got, so audio_output_destroy does not stop an already stopped
    // stream again. The slot is filled although the result is -5, and the caller owns the output.
    o->device_stopped = exited == 0;
    *slot = o;
    return -5;
  }
  (void)platform_mutex_destroy(&o->lock);
  free(o);
  return r == WASAPI_REFUSED ? -2 : -5;
}

}  // namespace

int audio_output_create(AudioOutput** slot, const OutputPoolLink* pool) { return create_output(slot, pool, nullptr); }

int audio_output_create_on(AudioOutput** slot, const OutputPoolLink* pool, const RenderDevicePort* port) {
  if (!port) return -1;
  return create_output(slot, pool, port);
}

// Can be repeated after a failure: closing stays set, so other calls keep being refused, and
// device_stopped lets the next attempt skip the pause and exit.
int audio_output_destroy(AudioOutput** slot) {
  if (!slot || !*slot) return -1;
  AudioOutput* o = *slot;
  lock(o);
  if (o->voices) {
    unlock(o);
    return -3;
  }
  o->closing = 1;
  unlock(o);
  // Not under the output lock: the stream's thread may be waiting for it in a render.
  if (!o->device_stopped) {
    // The pause result is reported only after the exit has been tried, so a failed pause does not
    // keep the stream from being stopped.
    int paused = wasapi_pause(o->stream);
    if (wasapi_exit(o->stream) != 0) return -5;
    o->device_stopped = 1;
    if (paused != 0) return -5;
  }
  lock(o);
  int busy = o->lease != nullptr || o->block_in_flight;
  unlock(o);
  if (busy) return -7;
  if (o->stream && wasapi_destroy(&o->stream) != 0) return -5;
  (void)platform_mutex_destroy(&o->lock);
  free(o);
  *slot = nullptr;
  return 0;
}

int audio_output_attach_dsp(AudioOutput* o, const OutputDspLink* dsp) {
  if (!o || !dsp || !dsp->link || !dsp->headroom || !dsp->process) return -1;
  lock(o);
  int r = 0;
  // The link can be replaced until the first block has been rendered; from then on it is fixed.
  if (o->closing || o->started) {
    r = -3;
  } else {
    o->dsp = *dsp;
    o->dsp_attached = 1;
  }
  unlock(o);
  return r;
}

// The callback runs with the output lock held, so no render can begin until it returns. Its own
// result is passed back.
int audio_output_call_idle(AudioOutput* o, int (*callback)(void* argument), void* argument) {
  if (!o || !callback) return -1;
  lock(o);
  int r = (o->closing || o->block_in_flight || o->lease) ? -3 : callback(argument);
  unlock(o);
  return r;
}

int output_voice_create(AudioOutput* o, const VoiceFormat* format, OutputVoice** slot) {
  if (!o || !format || !slot || *slot) return -1;
  if (!format_accepted(format)) return -2;
  OutputVoice* v = (OutputVoice*)calloc(1, sizeof *v);
  if (!v) return -6;
  v->format = *format;
  v->output = o;
  v->six_channel = format->channels == 6;
  // Volumes are in hundredths of a decibel, so a new voice starts at -6 dB, a gain of about 0.5.
  v->levels.volume = -600;
  // A six-channel voice splits its sends into three sets, one for each pair of channels; a mono
  // voice has a single set.
  v->levels.sets = v->six_channel ? 3 : 1;
  lock(o);
  if (o->closing) {
    unlock(o);
    free(v);
    return -3;
  }
  v->next = o->voices;
  o->voices = v;
  unlock(o);
  *slot = v;
  return 0;
}

int output_voice_set_buffer(OutputVoice* v, const OutputRegion* region) {
  if (!v || !region) return -1;
  AudioOutput* o = v->output;
  lock(o);
  int r = 0;
  if (o->closing || o->lease) {
    // Lengths stay below 2^32 because the loop length and byte cursor are kept in 32 bits.
    r = -3;
  } else if (region->length >= (1ull << 32)) {
    r = -1;
  } else if (!region->buffer && region->length != 0) {
    // Attaching the region already in place does nothing, so a playing voice carries on. After a
    // failed attach the same region answers -4 without another try; attaching an empty region
    // first clears that.
    r = -2;
  } else if (region->buffer == v->region.buffer && region->offset == v->region.offset &&
             region->length == v->region.length) {
    // The region of a failed attach is kept for this comparison, without a view.
    r = v->region_failed ? -4 : 0;
  } else {
    // The position is withdrawn and the voice halted before its view is closed, so nothing goes on
    // reading through the old view.
    report_store(v, 0);
    if (v->playing) halt(v);
    if (v->view) {
      // If the close fails, the voice keeps its old view and region but is stopped and marked
      // failed.
      int c = o->pool.close_view(o->pool.provider, v->view);
      if (c != 0) {
        v->failed = 1;
        v->error = c;
        unlock(o);
        return -4;
      }
      v->view = nullptr;
    }
    v->byte_cursor = 0;
    v->loop_start = 0;
    if (region->length == 0) {
      memset(&v->region, 0, sizeof v->region);
      v->region_length = 0;
      v->loop_length = 0;
      v->failed = 0;
      v->error = 0;
      v->region_failed = 0;
    } else {
      v->region = *region;
      v->region_length = region->length;
      v->loop_length = (uint32_t)region->length;
      void* view = nullptr;
      int c = o->pool.open_view(o->pool.provider, &v->region, &view);
      if (c != 0 || !view) {
        v->region_failed = 1;
        v->failed = 1;
        v->error = c != 0 ? c : -4;
        r = -4;
      } else {
        v->view = view;
        v->region_failed = 0;
        v->failed = 0;
        v->error = 0;
      }
    }
  }
  unlock(o);
  return r;
}

int output_voice_set_volume(OutputVoice* v, int32_t a, int32_t b) {
  if (!v) return -1;
  lock(v->output);
  int r = 0;
  if (v->output->closing)
    r = -3;
  else
    v->levels.volume = (int32_t)((uint32_t)a - (uint32_t)b);
  unlock(v->output);
  return r;
}

int output_voice_set_mixbins(OutputVoice* v, const MixbinSend* sends, uint32_t count) {
  if (!v || !sends || count < 1 || count > OUTPUT_SENDS_MAX) return -1;
  // The whole list is checked before the old sends are cleared, so a refused call changes nothing.
  for (uint32_t i = 0; i < count; ++i)
    if (sends[i].mixbin >= OUTPUT_MIXBINS) return -2;
  lock(v->output);
  int r = 0;
  if (v->output->closing) {
    r = -3;
  } else {
    MixbinLevels* l = &v->levels;
    memset(l->list, 0, sizeof l->list);
    memset(l->mixbin_volume, 0, sizeof l->mixbin_volume);
    for (uint32_t i = 0; i < count; ++i) {
      l->list[i] = (uint8_t)sends[i].mixbin;
      // Volumes are stored by mixbin, not by send: if a mixbin is named twice, both sends use the
      // last volume given.
      l->mixbin_volume[sends[i].mixbin] = sends[i].volume;
    }
    l->count = count;
    v->mixbins_set = 1;
  }
  unlock(v->output);
  return r;
}

namespace {

// The caller holds the output lock. Positions here are in samples or frames while the region, loop
// and byte cursor are in bytes: 3600 bytes of ADPCM are 100 blocks, or 6400 samples.
int play_locked(OutputVoice* v, uint32_t flags) {
  AudioOutput* o = v->output;
  if (o->closing || !v->view || v->region_failed || !o->dsp_attached || !v->mixbins_set) return -3;
  const uint64_t L = v->region_length;
  const uint64_t align = v->format.block_align;
  const uint64_t per_block = is_adpcm(v) ? (uint64_t)VOICE_ADPCM_BLOCK_SAMPLES : 1u;
  if (L < 1 || L >= (1ull << 32) || align == 0 || L % align != 0) return -2;
  const uint64_t n = (L / align) * per_block;
  if (n > OUTPUT_SAMPLES_MAX) return -2;
  VoiceCursor* cursor = v->six_channel ? &v->cursor6 : &v->cursor_mono;
  // The byte cursor of a stopped voice is only dropped once the play is accepted.
  uint64_t p = v->playing ? cursor->position : (v->byte_cursor / align) * per_block;
  const int loop = (flags & OUTPUT_PLAY_LOOP) != 0;
  uint64_t start = 0, end = n;
  if (loop) {
    // Testing the start first and then comparing by subtraction avoids a sum that could wrap.
    if (v->loop_start > L || L - v->loop_start < v->loop_length) return refuse_play(v);
    start = (v->loop_start / align) * per_block;
    end = (((uint64_t)v->loop_start + v->loop_length) / align) * per_block;
  }
  if (flags & OUTPUT_PLAY_RESTART)
    p = 0;
  else if (p >= OUTPUT_SAMPLES_MAX)
    return refuse_play(v);
  // A voice whose cursor has reached the end needs the restart flag to play again.
  if (start >= end || p >= end) return refuse_play(v);
  // Refusals above leave the old report in place. From here until the new one is stored,
  // output_voice_position answers 1.
  report_store(v, 0);
  if (v->six_channel) {
    v->source6.reader_argument = v;
    v->source6.read = output_voice_read;
    v->source6.frame_count = (uint32_t)(L / VOICE_FRAME_BYTES6);
    // The readers take the last playable index, not the end; end is at least 1 here because start
    // < end was checked.
    v->source6.last_frame = (uint32_t)(end - 1);
    v->source6.loop_start = (uint32_t)start;
    v->source6.loop = (uint32_t)loop;
  } else {
    v->source_mono.reader_argument = v;
    v->source_mono.read = output_voice_read;
    v->source_mono.byte_length = L;
    v->source_mono.last_sample = (uint32_t)(end - 1);
    v->source_mono.loop_start = (uint32_t)start;
    v->source_mono.pitch = v->pitch;
    v->source_mono.encoding = is_adpcm(v) ? VOICE_ENCODING_ADPCM : VOICE_ENCODING_PCM16;
    v->source_mono.loop = (uint32_t)loop;
  }
  cursor->position = (uint32_t)p;
  cursor->active = 1;
  cursor->hold = 0;
  // A read taken under the old generation can no longer commit against this new position.
  cursor->generation = next_generation(cursor->generation);
  // Rounded down to a whole ADPCM block: sample 130 lies in block 2, so the cursor is byte 72.
  v->byte_cursor = is_adpcm(v) ? (uint32_t)((p / 64) * 36) : (uint32_t)(p * align);
  // A voice that starts moves to the head of the list, so it is mixed and committed before those
  // started earlier. One already playing keeps its place.
  if (!v->playing) {
    OutputVoice** link = &o->voices;
    while (*link && *link != v) link = &(*link)->next;
    if (!*link) {
      v->failed = 1;
      v->error = -7;
      return -7;
    }
    *link = v->next;
    v->next = o->voices;
    o->voices = v;
  }
  v->playing = 1;
  report_store(v, OUTPUT_POSITION_VALID | v->byte_cursor);
  return 0;
}

}  // namespace

int output_voice_play(OutputVoice* v, uint32_t flags) {
  if (!v) return -1;
  lock(v->output);
  int r = play_locked(v, flags);
  unlock(v->output);
  return r;
}

int output_voice_stop(OutputVoice* v) {
  if (!v) return -1;
  lock(v->output);
  int r = 0;
  if (v->output->closing) {
    r = -3;
  } else {
    // The byte cursor is kept, so a later play without the restart flag resumes near where the
    // voice stopped.
    report_store(v, 0);
    halt(v);
  }
  unlock(v->output);
  return r;
}

int output_voice_destroy(OutputVoice** slot) {
  if (!slot || !*slot) return -1;
  OutputVoice* v = *slot;
  AudioOutput* o = v->output;
  lock(o);
  // A playing voice has to be stopped first.
  if (o->closing || !in_list(o, v) || o->lease || v->playing) {
    unlock(o);
    return -3;
  }
  if (v->view) {
    int c = o->pool.close_view(o->pool.provider, v->view);
    if (c != 0) {
      v->failed = 1;
      v->error = c;
      unlock(o);
      // The voice stays in the list and the slot stays set, so the call can be repeated.
      return -4;
    }
    v->view = nullptr;
  }
  OutputVoice** link = &o->voices;
  while (*link != v) link = &(*link)->next;
  *link = v->next;
  unlock(o);
  free(v);
  *slot = nullptr;
  return 0;
}

// Takes no output lock, so it does not wait for a block being mixed. The stream is asked only
// whether it has failed; the answer in out is a byte offset into the region, not a count of
// frames.
int output_voice_position(OutputVoice* v, uint32_t* out) {
  if (!v || !out) return -1;
  uint64_t frames = 0;
  if (wasapi_frames_played(v->output->stream, &frames) == WASAPI_FAILED) return -4;
  uint64_t report = report_load(v);
  if (!(report & OUTPUT_POSITION_VALID)) return 1;
  *out = (uint32_t)report;
  return 0;
}

int voice_mixbin_levels(const MixbinLevels* l, MixbinEntry out[][OUTPUT_SENDS_MAX]) {
  if (!l || !out || l->sets < 1 || l->sets > 6 || l->count > OUTPUT_SENDS_MAX) return -1;
  // Sends left over when the count does not divide evenly are ignored: 7 sends in 3 sets use the
  // first 6.
  const uint32_t used = l->count - l->count % l->sets;
  for (uint32_t e = 0; e < used; ++e)
    if (l->list[e] >= OUTPUT_MIXBINS) return -1;
  const uint32_t n = l->count / l->sets;
  for (uint32_t s = 0; s < l->sets; ++s) {
    for (uint32_t e = 0; e < OUTPUT_SENDS_MAX; ++e) {
      uint32_t attenuation = OUTPUT_ATTENUATION_SILENT;
      // Each set owns a run of n sends and is silent for the others. With 6 sends in 3 sets, set 1
      // hears sends 2 and 3.
      if (s * n <= e && e < (s + 1) * n) {
        // Volumes are attenuations (0 or below); a positive sum wraps and caps.
        uint32_t sum = (uint32_t)l->volume + (uint32_t)l->mixbin_volume[l->list[e]];
        // Turns hundredths of a decibel into 64ths: a sum of -600 gives 600 x 64 / 100 = 384.
        uint32_t a = ((0u - sum) << 6) / 100u;
        attenuation = a > OUTPUT_ATTENUATION_SILENT ? OUTPUT_ATTENUATION_SILENT : a;
      }
      out[s][e].mixbin = l->list[e];
      out[s][e].attenuation = (uint16_t)attenuation;
    }
  }
  return 0;
}

int output_mixbin_gain(uint32_t attenuation, uint32_t headroom, float* out) {
  if (!out) return -1;
  // The capped attenuation means true silence; the formula below would still give a small gain.
  if (attenuation == OUTPUT_ATTENUATION_SILENT) {
    *out = 0.0f;
    return 0;
  }
  // 10^(-a / 1280) / 2^h as one power of two, evaluated and rounded once by the x87 unit.
  long double t = -(long double)attenuation * kLog2Ten / 1280.0L - (long double)headroom;
  float g = 0.0f;
  int status = 0;
  if (!x87_exp2_ext(t, &g, &status) || status != 0) return -1;
  // An exponent field of all ones is an infinity or NaN, which would spoil every sample it is
  // mixed into.
  if ((x87_bits32(g) & 0x7F800000u) == 0x7F800000u) return -1;
  *out = g;
  return 0;
}

// The callback the voice sources read through. It works only while render holds a lease, and reads
// through the voice's own view.
int output_voice_read(void* argument, uint64_t offset, void* destination, uint64_t length, uint64_t* bytes_read) {
  OutputVoice* v = (OutputVoice*)argument;
  if (!v || !v->output->lease) return -1;
  AudioOutput* o = v->output;
  return o->pool.read(o->pool.provider, o->lease, v->view, offset, destination, length, bytes_read);
}

namespace {

// Reads the voice's frames for this block and adds them into the mix; 0 or the code that
// fails the block.
int mix_voice(OutputVoice* v, float* mix, const uint8_t headroom[OUTPUT_MIXBINS]) {
  // One failed voice fails the whole block, not just its own share.
  if (v->failed) return v->error != 0 ? v->error : -7;
  if (!v->mixbins_set) return -2;
  MixbinEntry entries[6][OUTPUT_SENDS_MAX];
  if (voice_mixbin_levels(&v->levels, entries) != 0) return -2;
  const uint32_t sets = v->levels.sets;
  float gains[6][OUTPUT_SENDS_MAX];
  for (uint32_t s = 0; s < sets; ++s) {
    for (uint32_t e = 0; e < OUTPUT_SENDS_MAX; ++e) {
      uint32_t mixbin = entries[s][e].mixbin;
      // The level code checks only the sends it uses, so leftover list entries are checked here
      // before they index the headroom.
      if (mixbin >= OUTPUT_MIXBINS) return -1;
      if (output_mixbin_gain(entries[s][e].attenuation, headroom[mixbin], &gains[s][e]) != 0) return -1;
    }
  }
  v->block_mixed = 1;
  VoiceReadResult result;
  int status;
  if (v->six_channel) {
    status = voice_read6(&result, &v->source6, &v->cursor6, OUTPUT_BLOCK_FRAMES, v->read_buffer,
                         sizeof v->read_buffer);
    // The snapshot is what commit_voice later needs to advance the cursor; until then the block
    // can still be dropped.
    if (status >= 0) v->snapshot6 = result.snapshot;
  } else {
    status = voice_read_mono(&result, &v->source_mono, &v->cursor_mono, OUTPUT_BLOCK_FRAMES, v->read_buffer,
                             sizeof v->read_buffer / sizeof v->read_buffer[0]);
    if (status >= 0) v->snapshot_mono = result.snapshot;
  }
  // A code from the read hook is preferred to the reader's general status, so the cause reaches
  // the stream.
  if (status < 0) return result.hook_code != 0 ? result.hook_code : status;
  v->frames_read = result.frames > OUTPUT_BLOCK_FRAMES ? (uint64_t)OUTPUT_BLOCK_FRAMES : result.frames;
  const uint32_t channels = v->six_channel ? 6 : 1;
  const uint32_t frames = (uint32_t)v->frames_read;
  for (uint32_t c = 0; c * OUTPUT_CHUNK_FRAMES < frames; ++c) {
    uint32_t first = c * OUTPUT_CHUNK_FRAMES;
    uint32_t count = frames - first < OUTPUT_CHUNK_FRAMES ? frames - first : OUTPUT_CHUNK_FRAMES;
    for (uint32_t s = 0; s < sets; ++s) {
      for (uint32_t e = 0; e < OUTPUT_SENDS_MAX; ++e) {
        // Set s feeds channels 2s and 2s + 1, even sends taking the first and odd sends the
        // second. With 6 sends, sends 2 and 3 carry channels 2 and 3.
        uint32_t channel = v->six_channel ? 2 * s + (e & 1) : 0;
        float gain = gains[s][e];
        // The mix is laid out by chunk, then by mixbin, then by frame, so each mixbin has a
        // contiguous run within a chunk.
        float* bin = mix + c * (OUTPUT_MIXBINS * OUTPUT_CHUNK_FRAMES) + entries[s][e].mixbin * OUTPUT_CHUNK_FRAMES;
        const int16_t* src = v->read_buffer + (size_t)first * channels + channel;
        for (uint32_t f = 0; f < count; ++f) {
          float product = (float)src[(size_t)f * channels] * kSampleScale * gain;
          bin[f] = product + bin[f];
        }
      }
    }
  }
  return 0;
}

int commit_voice(OutputVoice* v) {
  // A voice that read no frames keeps its cursor and its report.
  if (v->frames_read == 0) return 0;
  VoiceReadResult result;
  if (v->six_channel) {
    int status = voice_commit6(&result, &v->source6, &v->cursor6, &v->snapshot6, v->frames_read);
    if (status < 0) return status;
    // The commit clears active when the voice has run out, and that is what ends playback.
    v->playing = v->cursor6.active != 0;
    v->byte_cursor = v->cursor6.position * VOICE_FRAME_BYTES6;
  } else {
    int status = voice_commit_mono(&result, &v->source_mono, &v->cursor_mono, &v->snapshot_mono, v->frames_read);
    if (status < 0) return status;
    v->playing = v->cursor_mono.active != 0;
    uint32_t p = v->cursor_mono.position;
    // Must match the conversion in play_locked, since a stopped voice resumes from this value.
    v->byte_cursor = is_adpcm(v) ? (p / 64) * 36 : p * 2;
  }
  report_store(v, OUTPUT_POSITION_VALID | v->byte_cursor);
  return 0;
}

}  // namespace

// Returns 0 with the output lock still held, and the caller must follow with commit or abort.
// Every other result has released the lock or never took it, and has written no frames.
int audio_output_render(void* argument, int16_t* device, uint32_t frames, uint32_t* frames_written) {
  AudioOutput* o = (AudioOutput*)argument;
  if (frames_written) *frames_written = 0;
  if (!o || !frames_written) return -1;
  lock(o);
  // Blocks have a fixed size, and a second render is refused until the first is settled.
  if (frames != OUTPUT_BLOCK_FRAMES || o->closing || o->block_in_flight) {
    unlock(o);
    return -7;
  }
  if (!device) {
    unlock(o);
    return -1;
  }
  int any_playing = 0;
  for (OutputVoice* v = o->voices; v; v = v->next)
    if (v->playing) any_playing = 1;
  float mix[OUTPUT_MIX_VALUES];
  uint8_t headroom[OUTPUT_MIXBINS] = {};
  if (any_playing) {
    if (!o->dsp_attached) {
      unlock(o);
      return -2;
    }
    memset(mix, 0, sizeof mix);
    // Fetched anew for each block with a playing voice, because the gains of its sends divide by 2
    // to the power of the headroom.
    int r = o->dsp.headroom(o->dsp.link, headroom);
    if (r != 0) {
      unlock(o);
      return r < 0 ? r : -7;
    }
    for (uint8_t h : headroom) {
      if (h >= 32) {
        unlock(o);
        return -2;
      }
    }
    void* lease = nullptr;
    r = o->pool.lock(o->pool.provider, &lease);
    if (r != 0 || !lease) return fail_block(o, -4);
    // Stored only once granted, since release_block gives back whatever is stored here;
    // output_voice_read also needs it set before mixing.
    o->lease = lease;
    for (OutputVoice* v = o->voices; v; v = v->next) {
      if (!v->playing) continue;
      int code = mix_voice(v, mix, headroom);
      if (code != 0) return fail_block(o, code);
    }
  } else {
    // Nothing has played yet: the device plays its own silence.
    if (!o->started) {
      unlock(o);
      return 1;
    }
    if (!o->dsp_attached) {
      unlock(o);
      return -2;
    }
    // The DSP still runs on silence, so the reverb tail plays out.
    memset(mix, 0, sizeof mix);
  }
  int r = o->dsp.process(o->dsp.link, mix, OUTPUT_MIX_VALUES, device, OUTPUT_BLOCK_FRAMES);
  // Nothing has been committed yet, so after a DSP failure the voices keep their positions.
  if (r != 0) return fail_block(o, r < 0 ? r : -7);
  // From now on silence goes through the DSP as well, and the DSP link can no longer be changed.
  o->started = 1;
  o->block_in_flight = 1;
  *frames_written = OUTPUT_BLOCK_FRAMES;
  return 0;
}

int audio_output_commit(void* argument, uint32_t frames) {
  AudioOutput* o = (AudioOutput*)argument;
  if (!o) return -1;
  // Only the render thread calls: a block in flight means it holds the output lock.
  if (!o->block_in_flight) return -7;
  int result = 0;
  if (frames != OUTPUT_BLOCK_FRAMES) {
    result = -7;
  } else {
    for (OutputVoice* v = o->voices; v; v = v->next) {
      // Skips voices that took no part in this block.
      if (!v->block_mixed) continue;
      result = commit_voice(v);
      if (result != 0) break;  // the voices after it keep their cursors
    }
  }
  // Runs on failure too, so the lease and lock are returned whatever the result. The unlock must
  // stay last, as both steps before it touch state the lock protects.
  release_block(o);
  o->block_in_flight = 0;
  unlock(o);
  return result;
}

// Drops a rendered block without moving any cursor, so the next render reads the same samples
// again. It does nothing when no block is in flight.
void audio_output_abort(void* argument) {
  AudioOutput* o = (AudioOutput*)argument;
  if (!o || !o->block_in_flight) return;
  release_block(o);
  o->block_in_flight = 0;
  unlock(o);
}
