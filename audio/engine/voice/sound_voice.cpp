/*
 * Runs streamed voices in the engine's record table: claims one record per channel, computes
 * gains, and mixes each channel into the output buffers. A voice is created from a stream, bound
 * to its owner, set up, then started; releasing returns its records, and destroying also hands the
 * stream back. Setters compute target gains and flag a ramp, and the mixing code moves the current
 * gains to those targets. Calls that find the mix or a reader at work mostly answer ZARN_EBUSY and
 * expect to be repeated, so several keep their progress in the voice. The instance table's shared
 * block supplies the handle serial, the record choice scratch and the tail that takes a released
 * voice's last output.
 */
#include "audio/engine/voice/sound_voice.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/voice/mix_native.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_mix.h"
#include "audio/engine/voice/voice_gain.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Counts every failure, including those past the log cap, so the suppressed number can be derived
// from it. Relaxed order is enough because the counter guards no other data.
std::atomic<uint64_t> g_voice_failure_lines{0};

// The record table is split into three consecutive ranges and stream voices live in the third.
// With sizes 8, 4 and 16 they start at record 12 and end before 28.
uint64_t stream_range_start(const SoundEngine* e) { return e->range_sizes[0] + e->range_sizes[1]; }

// Must hold before records of the third range are indexed, since the scan in choose_record does no
// bounds check of its own.
bool ranges_fit(const SoundEngine* e) {
  return e->range_sizes[0] + e->range_sizes[1] + e->range_sizes[2] <= e->record_count;
}

bool walking(const SoundEngine* e) { return e->render_pass || e->voice_mix_pass; }

// Mixed, or a render or walk between steps: gains and filters must not move under it.
bool mix_busy(const SoundVoice* v) { return v->mixing || v->mix.busy || walking(v->engine); }

// sound_voice_bind stores its three owner pointers together, so testing one of them stands for
// all.
bool bound(const SoundVoice* v) { return v->owner_busy != nullptr; }

// A non-null scratch marks a read that has not finished. Retuning or releasing the channel then
// would change state the reader still needs.
bool reader_busy(const StreamChannelReader* r) { return r->scratch != nullptr; }

// The table holds 256 entries per speaker, indexed by the high byte of the angle. Angle 0x4000 on
// speaker 1 reads entry 256 + 64 = 320, and an entry of 255 gives gain 1.0.
float pan_gain(const SoundEngine* e, uint32_t speaker, uint16_t angle) {
  return x87_expr_div(x87_u32_to_f32(e->pan_table[speaker * 256u + (angle >> 8)]), 255.0f);
}

void pan_gains_of(SoundVoice* v, uint32_t c, uint16_t angle) {
  for (uint32_t j = 0; j < SOUND_VOICE_PANNED; ++j) v->pan_gains[c][j] = pan_gain(v->engine, j, angle);
}

// The release's refusals: the owner, the mix or a reader still works with the voice.
int release_checks(const SoundVoice* v) {
  // An unbound voice has no busy counter to consult, so it can be neither released nor destroyed
  // through these checks.
  if (!v->engine || !v->owner_busy) return ZARN_EINVAL;
  if (*v->owner_busy != 0 || mix_busy(v)) return ZARN_EBUSY;
  for (uint32_t c = 0; c < v->channel_count; ++c) {
    if (reader_busy(&v->readers[c])) return ZARN_EBUSY;
  }
  return ZARN_OK;
}

// Covers all channel slots, also unused ones and those whose filters sound_voice_free_records
// already freed, so it relies on the two free calls accepting such filters.
void free_filters(SoundVoice* v) {
  for (uint32_t c = 0; c < SOUND_VOICE_CHANNELS; ++c) {
    low_pass_free(&v->low_pass[c]);
    high_pass_free(&v->high_pass[c]);
  }
}

// The free record of [start, end) not yet chosen with the smallest age stamp, else the
// stealable one of lowest priority and then smallest stamp; UINT64_MAX for none.
uint64_t choose_record(const SoundEngine* e, uint64_t start, uint64_t end, const uint16_t* chosen, uint32_t n,
                       uint8_t priority) {
  // Records picked for earlier channels are still unclaimed in the table, so without this test two
  // channels of one voice could get the same record.
  auto taken = [&](uint64_t i) {
    for (uint32_t k = 0; k < n; ++k) {
      if (chosen[k] == i) return true;
    }
    return false;
  };
  uint64_t best = UINT64_MAX;
  for (uint64_t i = start; i < end; ++i) {
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind != SOUND_RECORD_FREE || taken(i)) continue;
    if (best == UINT64_MAX || r->age_stamp < e->records[best].age_stamp) best = i;
  }
  if (best != UINT64_MAX) return best;
  // Signed arithmetic lets the limit fall below zero. Priority 10 with bias 1 gives limit 10, so
  // equals can be stolen; with bias 0 it gives 9, and priority 0 with bias 0 gives -1, so nothing
  // can.
  int32_t limit = (int32_t)priority + (int32_t)e->steal_bias - 1;
  for (uint64_t i = start; i < end; ++i) {
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind == SOUND_RECORD_FREE || taken(i)) continue;
    // A record with a priority above SOUND_INSTANCE_MAX_PRIORITY is never stolen, whatever the
    // request's priority and the bias.
    if (r->priority > SOUND_INSTANCE_MAX_PRIORITY || (int32_t)r->priority > limit) continue;
    if (best != UINT64_MAX) {
      const SoundEngineVoiceRecord* b = &e->records[best];
      if (r->priority > b->priority || (r->priority == b->priority && r->age_stamp >= b->age_stamp)) continue;
    }
    best = i;
  }
  return best;
}

// Frees a chosen record from whoever holds it.
int clear_record(SoundEngine* e, uint64_t i) {
  SoundEngineVoiceRecord* r = &e->records[i];
  if (r->kind == SOUND_RECORD_FREE) return ZARN_OK;
  if (r->kind == SOUND_RECORD_VOICE) {
    if (!r->voice) return ZARN_ENOTSUP;
    return sound_voice_release(r->voice);
  }
  if (r->kind == SOUND_RECORD_INSTANCE) {
    if (!r->instance || !e->instance_table) return ZARN_ENOTSUP;
    int rc = sound_instance_stop_held(e->instance_table, r->instance);
    if (rc != 0) return rc;
    // A successful stop does not by itself prove that the record was given up, so its kind is read
    // again before the caller may claim it.
    return r->kind == SOUND_RECORD_FREE ? ZARN_OK : ZARN_EBUSY;
  }
  return ZARN_ENOTSUP;
}

// Combines level, base gain and pan gains into one target per speaker. It leaves current_gains
// alone and sets the ramp flag, so the next mixed block glides to the new value instead of
// jumping.
void compute_targets(SoundVoice* v) {
  float g = x87_expr_int_scale(v->level, v->base_gain, 127);
  for (uint32_t c = 0; c < v->channel_count; ++c) {
    for (uint32_t j = 0; j < SOUND_VOICE_PANNED; ++j) v->target_gains[c][j] = x87_expr_mul(g, v->pan_gains[c][j]);
    v->ramp[c] = 1;
  }
}

void compute_send(SoundVoice* v) {
  // The shift brings the product of three levels into 16-bit range: 127 * 127 * 127 = 2048383, and
  // shifted right by 6 that is 32005, just under the scale of 32767.
  int32_t product = (int32_t)v->send_level * (int32_t)v->volume * (int32_t)v->engine->send_level;
  float send = x87_expr_int_scale((int16_t)(product >> 6), v->base_gain, 32767);
  for (uint32_t c = 0; c < v->channel_count; ++c) {
    v->send_target[c] = send;
    v->ramp[c] = 1;
  }
}

// fade_volume is 16.16 fixed point, so the curve gets its integer part: 6553600 gives 100. The
// result is written straight into the voice's base_gain.
int base_gain_of(SoundVoice* v) {
  SoundStepBlock block = {};
  return sound_volume_curve(&block, v->fade_volume >> 16, 127, 127, v->engine->master_volume, &v->base_gain);
}

// The checks come first so that a refused release leaves the voice playing and unchanged.
int release_now(SoundVoice* v) {
  int rc = release_checks(v);
  if (rc != 0) return rc;
  v->playing = 0;
  return sound_voice_free_records(v);
}

void failure_line(const SoundVoice* v, uint32_t channel, int error) {
  if (g_voice_failure_lines.fetch_add(1, std::memory_order_relaxed) >= ZARN_LOG_CAP_MOST) return;
  zarn_log("sound stream voice channel failed: handle=%d channel=%u error=%d", (int)v->handle, channel, error);
}

}  // namespace

// Picks capabilities in two independent groups, placement and control. A group the request leaves
// empty puts no limit on the choice. Set A is tried first and set B is the fallback; 0 means
// neither fits.
uint32_t sound_engine_caps_select(uint32_t request, uint32_t kind) {
  uint32_t place_req = request & SOUND_CAPS_PLACEMENT, control_req = request & SOUND_CAPS_CONTROL;
  uint32_t place = (uint32_t)SOUND_ENGINE_CAPS_A & SOUND_CAPS_PLACEMENT, control = (uint32_t)SOUND_ENGINE_CAPS_A & SOUND_CAPS_CONTROL;
  if (place_req) place &= place_req;
  if (control_req) control &= control_req;
  // Each requested group must keep at least one bit, and control bit 0x80 is accepted here for
  // kind 1 alone. Any other kind that ends up with that bit falls through to set B.
  if ((!place_req || place) && (!control_req || control) && (!(control & 0x80) || kind == 1) && (place | control)) {
    return place | control;
  }
  place = (uint32_t)SOUND_ENGINE_CAPS_B & SOUND_CAPS_PLACEMENT;
  control = (uint32_t)SOUND_ENGINE_CAPS_B & SOUND_CAPS_CONTROL;
  if (place_req) place &= place_req;
  if (control_req) control &= control_req;
  // Unlike the first set, this one must yield a bit in both groups, even in a group the request
  // left empty.
  if (!place || !control) return 0;
  return place | control;
}

// On success the stream moves from owner_record into the voice and the voice into slot, which must
// be empty on entry. On any error both pointers stay as they were, so the caller still owns the
// stream.
int sound_voice_create(SoundVoice** slot, AudioStream** owner_record, SoundEngine* e, uint32_t request,
                       uint8_t priority, uint16_t pitch) {
  if (!slot || *slot || !owner_record || !*owner_record || !e || !e->records) return ZARN_EINVAL;
  if (walking(e)) return ZARN_EBUSY;
  if (!e->output_started) return ZARN_ENOTSUP;
  AudioStream* stream = *owner_record;
  const StreamHeaderInfo* format = audio_stream_format(stream);
  if (!format || !stream->format_known) return ZARN_ENOTSUP;
  uint32_t channels = format->channel_count;
  if (channels < 1 || channels > SOUND_VOICE_CHANNELS || (format->codec != 4 && format->codec != 10) ||
      e->output_rate == 0) {
    return ZARN_ENOTSUP;
  }
  if (!ranges_fit(e)) return ZARN_EINVAL;
  uint32_t grants = sound_engine_caps_select(request, format->codec);
  // The voice needs grant 0x004 and cannot work with 0x010 or 0x400, so any other outcome of the
  // selection is refused before records are touched.
  if (!(grants & 0x004) || (grants & 0x010) || (grants & 0x400)) return ZARN_ENOTSUP;
  SoundInstanceTable* t = e->instance_table;
  if (!t || !t->shared) return ZARN_EINVAL;
  SoundInstanceShared* shared = t->shared;
  for (uint32_t c = 0; c < channels; ++c) shared->scratch[c] = SOUND_RECORD_UNSET;
  // The serial makes handles differ when a record is used again. It starts over at 0 once it
  // reaches the last value.
  shared->serial = shared->serial >= (int32_t)SOUND_VOICE_SERIAL_LAST ? 0 : shared->serial + SOUND_SERIAL_STEP;

  uint64_t start = stream_range_start(e), end = start + e->range_sizes[2];
  // Every channel gets its record chosen before any is cleared, so running out of records disturbs
  // no current holder.
  for (uint32_t c = 0; c < channels; ++c) {
    uint64_t i = choose_record(e, start, end, shared->scratch, c, priority);
    if (i == UINT64_MAX) return ZARN_ENOSPC;
    shared->scratch[c] = (uint16_t)i;
  }
  // An insertion sort puts the records in ascending order, because the first one goes into the
  // handle. Choices 9 and 5 become 5 and 9, and the handle carries 5.
  for (uint32_t a = 1; a < channels; ++a) {
    for (uint32_t b = a; b > 0 && shared->scratch[b] < shared->scratch[b - 1]; --b) {
      uint16_t s = shared->scratch[b];
      shared->scratch[b] = shared->scratch[b - 1];
      shared->scratch[b - 1] = s;
    }
  }
  // Stealing happens here. If one holder refuses, creation stops with that error, and records
  // cleared before it stay free.
  for (uint32_t c = 0; c < channels; ++c) {
    int rc = clear_record(e, shared->scratch[c]);
    if (rc != 0) return rc;
  }

  // The zeroed memory is part of the initial state: unbound, not set up, no pending change, no
  // channel given back, and all gains at 0.
  SoundVoice* v = (SoundVoice*)calloc(1, sizeof(SoundVoice));
  if (!v) return ZARN_ENOMEM;
  for (uint32_t c = 0; c < channels; ++c) {
    int rc = stream_channel_reader_init(&v->readers[c], stream, (int32_t)c, format->sample_rate, e->output_rate, pitch);
    if (rc != 0) {
      free(v);
      return rc;
    }
  }
  if (!stream->started) {
    int rc = audio_stream_start(stream, 0);
    if (rc != 0) {
      free(v);
      return rc;
    }
  }
  v->stream = stream;
  v->engine = e;
  v->channel_count = channels;
  v->handle = shared->serial | (int32_t)shared->scratch[0];
  // The records are claimed last, when nothing can fail any more, so no error path has to take a
  // freed voice out of the table.
  for (uint32_t c = 0; c < channels; ++c) {
    uint16_t i = shared->scratch[c];
    v->records[c] = i;
    SoundEngineVoiceRecord* r = &e->records[i];
    r->kind = SOUND_RECORD_VOICE;
    r->voice = v;
    r->instance = nullptr;
    r->age_stamp = (uint32_t)e->mix_tick;
    r->priority = priority;
    r->active = 1;
    r->group_id = 0;
    r->last_member = 0;
  }
  v->pitch = pitch;
  *owner_record = nullptr;
  *slot = v;
  return ZARN_OK;
}

// Works once per voice, after creation: the owner's slot must already hold this voice and the
// owner's record must no longer hold its stream. The busy counter is kept by pointer and read at
// each later release, so it must outlive the voice.
int sound_voice_bind(SoundVoice* v, SoundVoice** owner_slot, AudioStream** owner_record, const uint32_t* busy,
                     int32_t volume) {
  if (!v || !owner_slot || *owner_slot != v || !owner_record || *owner_record == v->stream || !busy || bound(v)) {
    return ZARN_EINVAL;
  }
  v->owner_slot = owner_slot;
  v->owner_record = owner_record;
  v->owner_busy = busy;
  // Converts to 16.16, so 100 becomes 6553600. Shifting as unsigned keeps a negative volume well
  // defined.
  v->fade_volume = (int32_t)((uint32_t)volume << 16);
  return ZARN_OK;
}

// Expects one angle per voice channel. The values and setup_done are stored before the bound
// check, so an unbound voice keeps them although the call returns ZARN_EINVAL.
int sound_voice_setup(SoundVoice* v, int8_t volume, int8_t level, int8_t send_level, const uint16_t* angles,
                      uint32_t output_channels) {
  if (!v || !angles || output_channels < 1 || output_channels > SOUND_VOICE_CHANNELS) return ZARN_EINVAL;
  v->volume = volume;
  v->level = level;
  v->send_level = send_level;
  for (uint32_t c = 0; c < v->channel_count; ++c) v->base_angles[c] = angles[c];
  v->output_channels = (uint8_t)output_channels;
  v->setup_done = 1;
  if (!bound(v)) return ZARN_EINVAL;
  int rc = base_gain_of(v);
  if (rc != 0) return rc;
  if (!v->engine->pan_table || output_channels < SOUND_VOICE_PANNED) return ZARN_EINVAL;
  if (mix_busy(v)) return ZARN_EBUSY;
  for (uint32_t c = 0; c < v->channel_count; ++c) pan_gains_of(v, c, angles[c]);
  compute_send(v);
  compute_targets(v);
  return ZARN_OK;
}

int sound_voice_start(SoundVoice* v) {
  if (!v || !v->setup_done) return ZARN_EINVAL;
  if (mix_busy(v)) return ZARN_EBUSY;
  // Makes the current gains equal to the targets and drops the ramp, so the first block plays at
  // its full gain instead of fading in from 0.
  for (uint32_t c = 0; c < v->channel_count; ++c) {
    memcpy(v->current_gains[c], v->target_gains[c], sizeof v->current_gains[c]);
    v->send_current[c] = v->send_target[c];
    v->ramp[c] = 0;
  }
  v->playing = 1;
  return ZARN_OK;
}

int sound_voice_set_pan_offset(SoundVoice* v, int32_t offset) {
  if (!v || !bound(v) || !v->setup_done) return ZARN_EINVAL;
  if (mix_busy(v)) return ZARN_EBUSY;
  if (v->channel_count != 1) return ZARN_OK;  // several channels keep their own angles
  if (!v->engine->pan_table) return ZARN_EINVAL;
  // The sum wraps at 16 bits like a full turn: 0xF000 plus 0x2000 gives 0x1000. base_angles stays
  // unchanged, so each offset counts from the setup angle and offsets do not add up.
  uint16_t angle = (uint16_t)(v->base_angles[0] + (uint32_t)offset);
  pan_gains_of(v, 0, angle);
  compute_targets(v);
  return ZARN_OK;
}

// Replaces the pan gains but not the targets, so the new angles are heard after a later call
// recomputes the targets. base_angles keeps the setup values.
int sound_voice_set_angles(SoundVoice* v, const uint16_t* angles, uint32_t output_channels) {
  if (!v || !angles || output_channels < 1 || output_channels > SOUND_VOICE_CHANNELS ||
      output_channels < SOUND_VOICE_PANNED || !v->engine->pan_table) {
    return ZARN_EINVAL;
  }
  if (mix_busy(v)) return ZARN_EBUSY;
  for (uint32_t c = 0; c < v->channel_count; ++c) pan_gains_of(v, c, angles[c]);
  // sound_voice_mix_channel demands exactly this number of buffers from now on.
  v->output_channels = (uint8_t)output_channels;
  return ZARN_OK;
}

// Takes the base gain from the caller instead of deriving it from the fade volume. The next volume
// update computes base_gain anew and replaces it.
int sound_voice_apply_volume(SoundVoice* v, int8_t level, float base_gain) {
  if (!v) return ZARN_EINVAL;
  v->level = level;
  v->base_gain = base_gain;
  compute_targets(v);
  return ZARN_OK;
}

int sound_voice_update_volume(SoundVoice* v) {
  if (!v || !v->engine) return ZARN_EINVAL;
  int rc = base_gain_of(v);
  if (rc != 0) return rc;
  if (mix_busy(v)) return ZARN_EBUSY;
  compute_targets(v);
  // Cleared on success alone, so a pending update that was refused as busy is tried again by the
  // next tick.
  v->volume_pending = 0;
  return ZARN_OK;
}

int sound_voice_set_level(SoundVoice* v, int8_t level) {
  if (!v || !v->engine) return ZARN_EINVAL;
  // Stored before the busy check, so after a refusal the new level still takes effect with the
  // next recomputation of the targets.
  v->level = level;
  if (mix_busy(v)) return ZARN_EBUSY;
  compute_targets(v);
  return ZARN_OK;
}

int sound_voice_set_send(SoundVoice* v, int8_t send_level) {
  if (!v || !v->engine) return ZARN_EINVAL;
  v->send_level = send_level;
  return sound_voice_update_send(v);
}

int sound_voice_update_send(SoundVoice* v) {
  if (!v || !v->engine) return ZARN_EINVAL;
  if (mix_busy(v)) return ZARN_EBUSY;
  compute_send(v);
  return ZARN_OK;
}

// Can be resumed: pitch_next remembers the first channel not yet retuned. If channel 0 succeeds
// and channel 1 fails, repeating the call with the same pitch goes on at channel 1, while another
// pitch gets ZARN_EBUSY until this one is complete.
int sound_voice_set_pitch(SoundVoice* v, uint16_t pitch) {
  if (!v || !v->engine || !v->stream) return ZARN_EINVAL;
  if (!v->pitch_pending) {
    if (pitch == v->pitch) return ZARN_OK;
    v->pitch = pitch;
    v->pitch_pending = 1;
    v->pitch_pending_value = pitch;
    v->pitch_next = 0;
  } else if (pitch != v->pitch_pending_value) {
    return ZARN_EBUSY;
  }
  uint32_t rate = v->stream->format.sample_rate;
  for (; v->pitch_next < v->channel_count; ++v->pitch_next) {
    int rc = stream_channel_reader_set_pitch(&v->readers[v->pitch_next], rate, v->engine->output_rate, pitch);
    if (rc != 0) return rc;
  }
  v->pitch_pending = 0;
  return ZARN_OK;
}

// Resumes like the pitch change, but has no shortcut for an unchanged value, so every completed
// call sets the filters up again.
int sound_voice_set_lowpass(SoundVoice* v, uint32_t cutoff) {
  if (!v || !v->engine) return ZARN_EINVAL;
  if (!v->low_pass_pending) {
    v->low_pass_pending = 1;
    v->low_pass_pending_value = cutoff;
    v->low_pass_next = 0;
  } else if (cutoff != v->low_pass_pending_value) {
    return ZARN_EBUSY;
  }
  for (; v->low_pass_next < v->channel_count; ++v->low_pass_next) {
    uint32_t c = v->low_pass_next;
    // A channel given back has had its filters freed, and setting one up again would attach it to
    // a channel that has no record.
    if (v->given_back[c]) continue;
    // Looks at this channel alone, so a filter can change while another channel of the voice is
    // partway through its mix.
    if (reader_busy(&v->readers[c]) || (v->mix.busy && v->mix.channel == c)) return ZARN_EBUSY;
    int rc = low_pass_setup(&v->low_pass[c], v->engine->output_rate, cutoff);
    if (rc != 0) return rc;
  }
  v->low_pass_pending = 0;
  return ZARN_OK;
}

int sound_voice_set_highpass(SoundVoice* v, uint32_t cutoff) {
  if (!v || !v->engine) return ZARN_EINVAL;
  if (v->playing) return ZARN_EBUSY;
  // All channels are checked before the first filter is touched, so this refusal never leaves them
  // with different cutoffs.
  for (uint32_t c = 0; c < v->channel_count; ++c) {
    if (v->given_back[c]) return 16385;
  }
  for (uint32_t c = 0; c < v->channel_count; ++c) {
    int rc = high_pass_setup(&v->high_pass[c], v->engine->output_rate, cutoff);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int sound_voice_set_fade_volume(SoundVoice* v, int32_t volume) {
  if (!v || !v->engine) return ZARN_EINVAL;
  // Setting a volume directly cancels a running fade, even when the value turns out to be
  // unchanged.
  v->fade_step = 0;
  int32_t fixed = (int32_t)((uint32_t)volume << 16);
  if (fixed == v->fade_volume && !v->volume_pending) return ZARN_OK;
  v->fade_volume = fixed;
  return sound_voice_update_volume(v);
}

// Only computes the step; the movement happens in sound_voice_tick. A target below 0 makes the
// fade end in a release, and a target equal to the present volume gives step 0, so no fade runs.
int sound_voice_fade_to(SoundVoice* v, int32_t ticks, int32_t target) {
  if (!v || !v->engine || !bound(v)) return ZARN_EINVAL;
  if (mix_busy(v) || v->stopping) return ZARN_EBUSY;
  if (ticks < 2) ticks = 1;
  v->fade_target = (int32_t)((uint32_t)target << 16);
  // The difference is taken in 64 bits because it can exceed 32. From 100 to 0 in 4 ticks the step
  // is -1638400, or -25 per tick. Division drops the remainder: 65536 over 3 ticks gives 21845,
  // which reaches 65535 after three ticks and the target on the fourth.
  v->fade_step = (int32_t)(((int64_t)v->fade_target - (int64_t)v->fade_volume) / ticks);
  return ZARN_OK;
}

// Does one thing per call, in this order: retry an unfinished release, retry a pending volume
// update, or advance the fade by a step. A retry therefore delays the fade and skips none of its
// steps.
int sound_voice_tick(SoundVoice* v) {
  if (!v || !v->engine || !bound(v)) return ZARN_EINVAL;
  if (v->stopping) {
    int rc = release_now(v);
    if (rc == 0) v->stopping = 0;
    return rc;
  }
  if (v->volume_pending) return sound_voice_update_volume(v);
  if (v->fade_step == 0) return ZARN_OK;
  v->fade_volume += v->fade_step;
  // Tests both directions because a step can pass the target; the volume is then set exactly to it
  // and the fade ends.
  if ((v->fade_step < 0 && v->fade_volume <= v->fade_target) || (v->fade_step > 0 && v->fade_volume >= v->fade_target)) {
    v->fade_volume = v->fade_target;
    v->fade_step = 0;
  }
  if (v->fade_volume >= 0) {
    // Set before the update, so that a busy refusal leaves the flag standing and the next tick
    // applies this volume before stepping on.
    v->volume_pending = 1;
    return sound_voice_update_volume(v);
  }
  // Stays set until the release succeeds. Meanwhile later ticks retry it and sound_voice_fade_to
  // refuses new fades.
  v->stopping = 1;
  int rc = release_now(v);
  if (rc == 0) v->stopping = 0;
  return rc;
}

// Gives the records back but keeps the voice's memory and its stream, which stay until
// sound_voice_destroy.
int sound_voice_release(SoundVoice* v) {
  if (!v) return ZARN_EINVAL;
  return release_now(v);
}

// Does no busy check; callers must have made it or have ended the mix. given_back marks finished
// channels, so a repeated call, such as destroying after a release, neither adds to the tail nor
// frees twice.
int sound_voice_free_records(SoundVoice* v) {
  if (!v || !v->engine) return ZARN_EINVAL;
  SoundEngine* e = v->engine;
  SoundInstanceTable* t = e->instance_table;
  if (!t || !t->attached || !t->shared || t->output_channels < e->panned_speakers) return ZARN_EINVAL;
  float* tail = t->shared->tail;
  for (uint32_t c = 0; c < v->channel_count; ++c) {
    if (v->given_back[c]) continue;
    uint16_t i = v->records[c];
    if (i >= e->record_count) return ZARN_EINVAL;
    SoundEngineVoiceRecord* r = &e->records[i];
    // The record must still name this voice. Otherwise freeing it would take it from another
    // holder.
    if (r->kind != SOUND_RECORD_VOICE || r->voice != v) return ZARN_EINVAL;
    float last = v->last_sample[c];
    // The channel's last output level is added to the shared tail: slot 0 takes the send and slot
    // 1 + j speaker j. A last sample of 0.5 at gain 0.4 adds 0.2.
    tail[0] = x87_expr_mul_add(v->send_current[c], last, tail[0]);
    for (uint32_t j = 0; j < SOUND_VOICE_PANNED; ++j) {
      tail[1 + j] = x87_expr_mul_add(last, v->current_gains[c][j], tail[1 + j]);
    }
    low_pass_free(&v->low_pass[c]);
    high_pass_free(&v->high_pass[c]);
    v->given_back[c] = 1;
    r->kind = SOUND_RECORD_FREE;
    r->voice = nullptr;
    r->active = 0;
    r->group_id = 0;
    r->last_member = 0;
    // Stamps the moment of freeing, so choose_record prefers records that have been free for
    // longer.
    r->age_stamp = (uint32_t)e->mix_tick;
  }
  return ZARN_OK;
}

// owner_record must be empty, because it receives the stream back. out[0] becomes 1 once the voice
// is gone and out[1] then holds the flush result; both are 0 on every earlier return.
int sound_voice_destroy(SoundVoice** slot, AudioStream** owner_record, int64_t* out) {
  if (!out) return ZARN_EINVAL;
  out[0] = out[1] = 0;
  if (!slot || !*slot || !owner_record || *owner_record) return ZARN_EINVAL;
  SoundVoice* v = *slot;
  int rc = release_checks(v);
  if (rc != 0) return rc;
  v->playing = 0;
  rc = sound_voice_free_records(v);
  if (rc != 0) return rc;
  StreamStepResult step = {};
  rc = audio_stream_flush(v->stream, &step);
  // An unfinished flush keeps the voice alive with its records already returned, and the call can
  // be repeated. A flush that finished with an error still destroys the voice, and the error is
  // returned.
  if (!step.done) return rc != 0 ? rc : ZARN_EBUSY;
  *owner_record = v->stream;
  free_filters(v);
  free(v);
  *slot = nullptr;
  out[0] = 1;
  out[1] = rc;
  return rc;
}

int sound_voice_destroy_simple(SoundVoice** slot, AudioStream** owner_record) {
  int64_t out[2];
  int rc = sound_voice_destroy(slot, owner_record, out);
  return rc != 0 ? rc : (int)out[1];
}

AudioStream* sound_voice_stream(const SoundVoice* v) { return v ? v->stream : nullptr; }

int32_t sound_voice_handle(const SoundVoice* v) { return v ? v->handle : SOUND_HANDLE_NONE; }

int sound_voice_get_volume(const SoundVoice* v, int32_t* out) {
  if (!v || !out || !bound(v)) return ZARN_EINVAL;
  *out = v->fade_volume >> 16;
  return ZARN_OK;
}

// The first record alone identifies a voice, so the record of a second channel does not count as
// owned here.
int sound_voice_owns_record(const SoundVoice* v, uint64_t record) {
  return v && v->channel_count > 0 && v->records[0] == record;
}

SoundVoice* sound_engine_voice_lookup(SoundEngine* e, int32_t handle) {
  if (!e || !e->records || handle < 0) return nullptr;
  // The low byte of a handle is the record index: 0x305 points to record 5.
  uint32_t i = (uint32_t)handle & 0xFF;
  if (i >= e->record_count) return nullptr;
  const SoundEngineVoiceRecord* r = &e->records[i];
  if (r->kind != SOUND_RECORD_VOICE || !r->active || !r->voice) return nullptr;
  SoundVoice* v = r->voice;
  // Comparing the whole handle turns away an old one whose record now belongs to a newer voice,
  // since the serial differs.
  if (v->handle != handle || !sound_voice_owns_record(v, i)) return nullptr;
  return v;
}

// ---- mixing --------------------------------------------------------------------------------------

namespace {

void add_scaled(float* buffer, const float* samples, uint64_t n, float gain) {
  mix_add_scaled(buffer, samples, n, gain);
}

// Argument and resume errors fail the render; what the stream's data did ends the voice.
bool render_error(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EINVAL; }

// Leaves the filtered samples in scratch[1], where the mixing code picks them up, and lends
// scratch[0] to the reader as work space. Fewer samples than asked for, or none, is not an error.
int read_channel(SoundVoice* v, uint32_t c, uint32_t n, uint32_t* produced) {
  SoundEngine* e = v->engine;
  float* samples = e->scratch[1];
  // Pitch 0 is a pause: silent, keeping its place (a reader stepping 0 would repeat its
  // current sample as a constant level).
  if (v->readers[c].step == 0) {
    *produced = 0;
    return ZARN_OK;
  }
  int rc = stream_channel_reader_read(&v->readers[c], n, samples, e->scratch[0], SOUND_ENGINE_SCRATCH_FLOATS, produced);
  if (rc != 0) return rc;
  if (*produced == 0) return ZARN_OK;
  sound_mix_post_channel(e, samples, *produced, v->high_pass[c], v->low_pass[c]);
  // Taken after the filters, so the tail on release continues from what was really mixed.
  v->last_sample[c] = samples[*produced - 1];
  return ZARN_OK;
}

// Skips the release checks, which would refuse a voice in the middle of a mix, and clears the busy
// state itself. One failed channel ends all of them. The result is that of freeing the records, so
// the render goes on if that works; the first stream error stays in v->error.
int end_failed_voice(SoundVoice* v, uint32_t c, int error) {
  if (v->error == 0) v->error = error;
  failure_line(v, c, error);
  v->readers[c].scratch = nullptr;  // the read is abandoned with the voice
  memset(&v->mix, 0, sizeof v->mix);
  v->mixing = 0;
  v->playing = 0;
  return sound_voice_free_records(v);
}

}  // namespace

// Adds one voice channel to every output buffer, with a gain per output. When a gain change is
// due, the first SOUND_MIX_RAMP_SAMPLES frames glide from old to new gain and the rest runs at a
// constant one. Frames must be a multiple of the ramp length.
int sound_voice_mix_channel(SoundVoice* v, uint32_t c, float* const* buffers, uint32_t count, uint32_t frames) {
  if (!v || !v->engine || c >= v->channel_count) return ZARN_EINVAL;
  if (count == 0 || count != v->output_channels || count > SOUND_VOICE_CHANNELS ||
      frames % SOUND_MIX_RAMP_SAMPLES != 0 || frames > SOUND_MIX_MAX_FRAMES || !buffers) {
    return ZARN_EINVAL;
  }
  for (uint32_t j = 0; j < count; ++j) {
    if (!buffers[j]) return ZARN_EINVAL;
  }
  SoundVoiceMix* mix = &v->mix;
  if (mix->busy) {
    // After a refused read the caller must repeat the same request; other arguments would split
    // one block between different places.
    if (mix->channel != c || mix->frames != frames || mix->buffer_count != count) return ZARN_EBUSY;
    for (uint32_t j = 0; j < count; ++j) {
      if (mix->buffers[j] != buffers[j]) return ZARN_EBUSY;
    }
  } else {
    mix->busy = 1;
    mix->ramp_done = 0;
    mix->channel = c;
    mix->frames = frames;
    mix->buffer_count = count;
    for (uint32_t j = 0; j < count; ++j) mix->buffers[j] = buffers[j];
  }
  v->mixing = 1;
  const float* samples = v->engine->scratch[1];
  uint32_t start = 0;
  // As frames is a multiple of the ramp length, the second condition fails for an empty block
  // alone, and the ramp then stays due.
  if (v->ramp[c] && frames >= SOUND_MIX_RAMP_SAMPLES) {
    start = SOUND_MIX_RAMP_SAMPLES;
    if (!mix->ramp_done) {
      uint32_t produced = 0;
      int rc = read_channel(v, c, SOUND_MIX_RAMP_SAMPLES, &produced);
      if (rc != 0) {
        if (render_error(rc)) {
          // mix.busy stays set, so gain changes and releases are still refused while the block is
          // unfinished.
          v->mixing = 0;
          return rc;
        }
        return end_failed_voice(v, c, rc);
      }
      // The ramp takes no sample count, so the part the reader did not fill must be silent instead
      // of holding samples from an earlier read.
      for (uint32_t k = produced; k < SOUND_MIX_RAMP_SAMPLES; ++k) v->engine->scratch[1][k] = 0.0f;
      for (uint32_t j = 0; j < count; ++j) {
        float old_gain = v->current_gains[c][j], new_gain = v->target_gains[c][j];
        // Without a change there is nothing to glide: the produced samples are added at the
        // constant gain, or skipped when it is 0.
        if (old_gain == new_gain) {
          if (new_gain != 0.0f) add_scaled(buffers[j], samples, produced, new_gain);
        } else {
          sound_mix_ramp16(buffers[j], samples, old_gain, new_gain);
        }
        v->current_gains[c][j] = new_gain;
      }
      if (produced == 0) v->send_current[c] = v->send_target[c];
      v->ramp[c] = 0;
      mix->ramp_done = 1;
    }
  }
  if (frames > start) {
    uint32_t produced = 0;
    int rc = read_channel(v, c, frames - start, &produced);
    if (rc != 0) {
      if (render_error(rc)) {
        v->mixing = 0;
        return rc;
      }
      return end_failed_voice(v, c, rc);
    }
    for (uint32_t j = 0; j < count; ++j) {
      // Every change of a target sets the ramp flag, so by here current and target gains agree.
      // Outputs beyond the panned speakers keep gain 0 and are skipped.
      if (v->target_gains[c][j] != 0.0f) add_scaled(buffers[j] + start, samples, produced, v->target_gains[c][j]);
    }
  }
  memset(mix, 0, sizeof *mix);
  v->mixing = 0;
  return ZARN_OK;
}

// The count of failures beyond the cap: 0 as long as every line could be logged.
uint64_t sound_voice_failures_suppressed(void) {
  uint64_t n = g_voice_failure_lines.load(std::memory_order_relaxed);
  return n > ZARN_LOG_CAP_MOST ? n - ZARN_LOG_CAP_MOST : 0;
}
