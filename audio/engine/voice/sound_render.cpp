/*
 * Renders one block by clearing the caller's float buffers, adding the sounding channels of the
 * engine's voice records and converting the sum to 16-bit samples. sound_engine_render takes the
 * lock and calls sound_engine_mix_voices, which walks the records and passes instance channels to
 * sound_engine_mix_instance_channel. There the samples travel through the resampler and filters in
 * the engine's second scratch buffer, which the channels share one after another. Arguments and
 * progress are kept in the engine and in the channel's mix state, so a block interrupted by an
 * error can go on without adding a finished record twice.
 */
#include <string.h>

#include <atomic>

#include "audio/engine/voice/mix_native.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_mix.h"
#include "audio/engine/voice/sound_voice.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

namespace {

std::atomic<uint64_t> g_failure_lines{0};

void failure_line(const SoundInstance* in, uint32_t channel, int error) {
  if (g_failure_lines.fetch_add(1, std::memory_order_relaxed) >= ZARN_LOG_CAP_MOST) return;
  zarn_log("sound instance channel failed: handle=%d channel=%u error=%d", (int)in->handle, channel, error);
}

// 0 passes too; the render refuses it with its own lower bound of one ramp.
bool frames_ok(uint32_t frames) { return frames % SOUND_MIX_RAMP_SAMPLES == 0; }

bool buffers_ok(float* const* buffers, uint32_t count) {
  if (!buffers) return false;
  for (uint32_t j = 0; j < count; ++j) {
    if (!buffers[j]) return false;
  }
  return true;
}

bool same_buffers(float* const* saved, float* const* buffers, uint32_t count) {
  for (uint32_t j = 0; j < count; ++j) {
    if (saved[j] != buffers[j]) return false;
  }
  return true;
}

// Ready to mix, or finished (stopped: a group's held member); 0 for neither.
int instance_state(const SoundInstance* in) {
  // Tested first, so a stopped instance counts as finished even if it is locked.
  if (in->stopped) return 2;
  return in->started && !in->locked ? 1 : 0;
}

// Asked before a pass begins, so an instance that cannot be mixed refuses the block before any
// channel is added to it.
int records_mixable(const SoundEngine* e) {
  for (uint64_t i = 0; i < e->record_count; ++i) {
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind == SOUND_RECORD_INSTANCE && (!r->instance || instance_state(r->instance) == 0)) return 0;
  }
  return 1;
}

int any_record_used(const SoundEngine* e) {
  for (uint64_t i = 0; i < e->record_count; ++i) {
    if (e->records[i].kind != SOUND_RECORD_FREE) return 1;
  }
  return 0;
}

void add_scaled(float* buffer, const float* samples, uint64_t n, float gain) {
  mix_add_scaled(buffer, samples, n, gain);
}

// The source of a channel has nothing more to give.
int source_finished(const VoiceSource* s, uint32_t channel) {
  if (s->looping) return 0;
  // Positions are kept per channel, so one channel of a pair can finish before the other.
  return s->position[channel] >= s->sample_count;
}

// Reads n output samples of the channel into the second scratch buffer and runs its
// filters. 0 with *produced, or the failure (5 a failed read, 33 a sample the voice filter
// refused).
int read_channel(SoundInstanceTable* t, SoundInstance* in, uint32_t c, uint32_t n, uint64_t* produced) {
  SoundEngine* e = t->engine;
  // The first scratch buffer is work space for the resampler and then for the high-pass, so
  // nothing in it can be relied on after this call.
  float* samples = e->scratch[1];
  if (!voice_resampler_run(&in->resamplers[c], n, samples, e->scratch[0], SOUND_ENGINE_SCRATCH_FLOATS, produced)) {
    return ZARN_EIO;
  }
  SoundInstanceChannel* ch = &in->channel[c];
  // Nothing to filter, and last_sample keeps its value: the index produced - 1 would wrap.
  if (*produced == 0) return ZARN_OK;
  if (in->first_range) {
    int rc = voice_filter_run(ch->voice_filter, samples, *produced);
    // A channel without a voice filter is no failure, so the code returned for it is dropped.
    if (rc != 0 && ch->voice_filter) return rc;
  } else {
    sound_mix_post_channel(e, samples, *produced, ch->high_pass, ch->low_pass);
  }
  ch->last_sample = samples[*produced - 1];
  return ZARN_OK;
}

// A failed source, decoder or filter ends its channel rather than the render.
int end_failed_channel(SoundInstanceTable* t, SoundInstance* in, uint32_t c, int error) {
  // The first failure of the instance is the one kept; later ones show only in the log line.
  if (in->error == 0) in->error = error;
  failure_line(in, c, error);
  in->channel[c].mix.busy = 0;
  in->locked = 0;
  // The caller gets the result of ending the channel, not the failure itself, so when that is 0
  // the walk goes on with the next record.
  return sound_instance_channel_end_held(t, in, c);
}

}  // namespace

void sound_mix_post_channel(SoundEngine* engine, float* samples, uint64_t count, HighPassState* high_pass,
                            LowPassState* low_pass) {
  if (!engine || !samples) return;
  for (uint32_t k = 0; k < 2; ++k) {
    uintptr_t base = (uintptr_t)engine->scratch[k], at = (uintptr_t)samples;
    // Only the scratch buffer that holds samples has its mark raised, and the mark never falls
    // here. Samples starting 16 floats into a buffer with a count of 240 raise it to at least 256.
    if (at < base || at >= base + sizeof(engine->scratch[k])) continue;
    uint64_t end = (uint64_t)(at - base) / sizeof(float) + count;
    if (end > engine->scratch_fill[k]) engine->scratch_fill[k] = end;
  }
  // The filter reads from the first scratch buffer and writes to samples, so the input is copied
  // there first. A block that starts that buffer itself, or is too long for it, goes on without
  // the high-pass.
  if (high_pass && count <= SOUND_ENGINE_SCRATCH_FLOATS && samples != engine->scratch[0]) {
    memcpy(engine->scratch[0], samples, count * sizeof(float));
    high_pass_run(high_pass, engine->scratch[0], samples, count);
    if (count > engine->scratch_fill[0]) engine->scratch_fill[0] = count;
  }
  low_pass_run(low_pass, samples, count);
}

uint64_t sound_mix_failures_suppressed(void) {
  uint64_t n = g_failure_lines.load(std::memory_order_relaxed);
  return n > ZARN_LOG_CAP_MOST ? n - ZARN_LOG_CAP_MOST : 0;
}

int sound_engine_mix_instance_channel(SoundInstanceTable* t, SoundInstance* in, uint32_t c, float* const* buffers,
                                      uint32_t count, uint32_t frames) {
  if (!t || !t->engine || !in || c >= in->channels || c >= SOUND_INSTANCE_CHANNELS) return ZARN_EINVAL;
  if (count == 0 || count != t->output_channels || count > SOUND_INSTANCE_OUTPUTS || !frames_ok(frames) ||
      frames > SOUND_MIX_MAX_FRAMES || !buffers_ok(buffers, count)) {
    return ZARN_EINVAL;
  }
  SoundInstanceChannel* ch = &in->channel[c];
  SoundChannelMix* mix = &ch->mix;
  if (mix->busy) {
    // ramp_done speaks of samples already added to these very buffers; going on with others would
    // split the block between them.
    if (mix->frames != frames || mix->buffer_count != count || !same_buffers(mix->buffers, buffers, count)) {
      return ZARN_EBUSY;
    }
  } else {
    if (in->locked || !ch->active) return ZARN_ENOTSUP;
    mix->busy = 1;
    mix->ramp_done = 0;
    mix->frames = frames;
    mix->buffer_count = count;
    for (uint32_t j = 0; j < count; ++j) mix->buffers[j] = buffers[j];
  }
  // While this is set, instance_state gives 0 for an instance that is not stopped, so no new pass
  // can begin on it. Each return below clears it first.
  in->locked = 1;
  const float* samples = t->engine->scratch[1];
  uint32_t start = 0;
  if (ch->gains_changed && frames >= SOUND_MIX_RAMP_SAMPLES) {
    // The rest starts at frame 16 even if the ramp is already done. A block of 256 frames is read
    // as 16 for the ramp and 240 after it; a block of 16 is the ramp alone.
    start = SOUND_MIX_RAMP_SAMPLES;
    if (!mix->ramp_done) {
      uint64_t produced = 0;
      int rc = read_channel(t, in, c, SOUND_MIX_RAMP_SAMPLES, &produced);
      if (rc != 0) return end_failed_channel(t, in, c, rc);
      // sound_mix_ramp16 reads 16 samples whatever was produced, so a short read would otherwise
      // mix in leftovers from earlier use of the buffer.
      for (uint64_t k = produced; k < SOUND_MIX_RAMP_SAMPLES; ++k) t->engine->scratch[1][k] = 0.0f;
      for (uint32_t j = 0; j < count; ++j) {
        float old_gain = ch->previous_gains[j], new_gain = ch->gains[j];
        if (old_gain == new_gain) {
          if (new_gain != 0.0f) add_scaled(buffers[j], samples, produced, new_gain);
        } else {
          sound_mix_ramp16(buffers[j], samples, old_gain, new_gain);
        }
        // The ramp ends one step short of the new gain; from here on the old gain equals it, so
        // the next change ramps from there.
        ch->previous_gains[j] = new_gain;
      }
      if (produced == 0) ch->send_previous = ch->send;
      ch->gains_changed = 0;
      mix->ramp_done = 1;
    }
  }
  bool ran_dry = false;
  if (frames > start) {
    // The fixed-point resampler keeps a valid history once its source ran dry and so never
    // comes back empty: a block read after the source's end is the channel's last.
    ran_dry = source_finished(&in->source, c) != 0;
    // ran_dry has to be settled before this read, which may itself reach the end of the source; in
    // that case the channel gets one more block.
    uint64_t produced = 0;
    int rc = read_channel(t, in, c, frames - start, &produced);
    if (rc != 0) return end_failed_channel(t, in, c, rc);
    if (produced == 0) {
      mix->busy = 0;
      in->locked = 0;
      if (in->resamplers[c].paused) return ZARN_OK;  // pitch 0: silent, keeping its place
      // An empty read with source samples left and no pause is reported as an error, as ending the
      // channel here would cut the sound short.
      if (!source_finished(&in->source, c)) return ZARN_ENOTSUP;
      return sound_instance_channel_end_held(t, in, c);
    }
    for (uint32_t j = 0; j < count; ++j) {
      if (ch->gains[j] != 0.0f) add_scaled(buffers[j] + start, samples, produced, ch->gains[j]);
    }
  }
  // Clears busy and ramp_done together, so the next call begins a new block.
  memset(mix, 0, sizeof(*mix));
  in->locked = 0;
  // A first-range channel is not ended by ran_dry; it ends through the empty read above.
  if (ran_dry && !in->first_range) return sound_instance_channel_end_held(t, in, c);
  return ZARN_OK;
}

int sound_engine_mix_voices(SoundEngine* e, float* const* buffers, uint32_t count, uint32_t frames) {
  if (!e || !frames_ok(frames) || count < 1 || count > SOUND_ENGINE_BUFFERS) return ZARN_EINVAL;
  if (!e->output_started && any_record_used(e)) return ZARN_ENOTSUP;
  if (!buffers_ok(buffers, count)) return ZARN_EINVAL;
  if (e->voice_mix_pass) {
    if (e->voice_mix_frames != frames || e->voice_mix_buffer_count != count ||
        !same_buffers(e->voice_mix_buffers, buffers, count)) {
      return ZARN_EBUSY;
    }
  } else {
    // Checked only when a pass begins; a resumed one goes straight to its cursor.
    if (!records_mixable(e)) return ZARN_ENOTSUP;
    e->voice_mix_pass = 1;
    e->voice_mix_cursor = 0;
    e->voice_mix_frames = frames;
    e->voice_mix_buffer_count = count;
    for (uint32_t j = 0; j < count; ++j) e->voice_mix_buffers[j] = buffers[j];
  }
  SoundInstanceTable* t = e->instance_table;
  // The cursor lives in the engine, so a return from inside the loop leaves it on the failing
  // record. The next call tries that record again and does not repeat those before it.
  for (; e->voice_mix_cursor < e->record_count; ++e->voice_mix_cursor) {
    uint64_t i = e->voice_mix_cursor;
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind == SOUND_RECORD_FREE) continue;
    if (r->kind == SOUND_RECORD_VOICE) {
      SoundVoice* v = r->voice;
      if (!v || v->engine != e) return ZARN_EINVAL;
      // The channel is the place of i in the voice's own list: records {5, 9} make record 9
      // channel 1. A record its voice does not list is refused.
      uint32_t channel = 0;
      while (channel < v->channel_count && v->records[channel] != i) ++channel;
      if (channel == v->channel_count) return ZARN_EINVAL;
      if (!v->playing) continue;
      int rc = sound_voice_mix_channel(v, channel, buffers, count, frames);
      if (rc != 0) return rc;
      continue;
    }
    if (r->kind != SOUND_RECORD_INSTANCE) return ZARN_ENOTSUP;
    SoundInstance* in = r->instance;
    int state = in ? instance_state(in) : 0;
    if (state == 2) continue;
    // The state is asked again here because a resumed pass skips records_mixable.
    if (state == 0 || !t || t->output_channels != count) return ZARN_ENOTSUP;
    uint32_t channel;
    if (in->records[0] == i) {
      channel = 0;
    } else if (in->channels == 2 && in->records[1] == i) {
      channel = 1;
    } else {
      return ZARN_EINVAL;
    }
    // One channel of a pair may have ended while the other still plays.
    if (!in->channel[channel].active) continue;
    int rc = sound_engine_mix_instance_channel(t, in, channel, buffers, count, frames);
    if (rc != 0) return rc;
  }
  e->voice_mix_pass = 0;
  return ZARN_OK;
}

int sound_engine_render(SoundEngine* e, float* const* buffers, uint32_t count, uint32_t frames, int16_t* out,
                        uint64_t capacity) {
  if (!e) return ZARN_EINVAL;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  int result = ZARN_OK;
  if (!buffers || !out || (count != 2 && count != 4 && count != 6) || frames < SOUND_MIX_RAMP_SAMPLES ||
      frames > SOUND_MIX_MAX_FRAMES || !frames_ok(frames) || capacity < (uint64_t)frames * count ||
      !buffers_ok(buffers, count)) {
    result = ZARN_EINVAL;
  } else if (!e->records || (!e->output_started && any_record_used(e))) {
    result = ZARN_ENOTSUP;
  } else if (e->range_sizes[0] + e->range_sizes[1] + e->range_sizes[2] > e->record_count) {
    result = ZARN_EINVAL;
  } else if (!e->render_pass && !records_mixable(e)) {
    result = ZARN_ENOTSUP;
  } else if (e->render_pass) {
    // A resume leaves the buffers alone, since they hold the channels mixed so far; other
    // arguments would mean another block.
    if (e->render_output != out || e->render_capacity != capacity || e->render_frames != frames ||
        e->render_buffer_count != count || !same_buffers(e->render_buffers, buffers, count)) {
      result = ZARN_EBUSY;
    }
  } else if (e->voice_mix_pass) {
    // A voice pass begun outside a render is still open, and clearing the buffers could wipe what
    // it has added.
    result = ZARN_EBUSY;
  } else {
    for (uint32_t j = 0; j < count; ++j) memset(buffers[j], 0, frames * sizeof(float));
    SoundInstanceTable* t = e->instance_table;
    if (t && t->output_channels != count) result = ZARN_ENOTSUP;
    if (result == 0 && t) result = sound_instance_table_declick_held(t, buffers);
    if (result == 0) {
      // Set only once the clearing and the declick are through: a failure before this point makes
      // the next call clear again, while one in the mix below resumes.
      e->render_pass = 1;
      e->render_output = out;
      e->render_capacity = capacity;
      e->render_frames = frames;
      e->render_buffer_count = count;
      for (uint32_t j = 0; j < count; ++j) e->render_buffers[j] = buffers[j];
    }
  }
  if (result == 0) result = sound_engine_mix_voices(e, buffers, count, frames);
  // The arguments passed the same tests above, so the conversion does not fail here and leave a
  // finished mix to be repeated.
  if (result == 0) result = sound_mix_to_pcm16(buffers, count, frames, out, capacity);
  if (result == 0) e->render_pass = 0;
  int unlocked = sound_engine_unlock(e);
  // An unlock error shows only after a successful render. By then out is complete and render_pass
  // is 0, so another call renders a new block.
  return result != 0 ? result : unlocked;
}
