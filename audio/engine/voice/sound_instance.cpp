/*
 * Plays bank layers as sound instances on the engine's voice records, from claiming the records to
 * giving them back. A start chooses records in one of two ranges, stops whatever holds them, links
 * a zeroed instance into the table's list and fills it in start_body; ticks and setters then
 * change its fields and derive level, gains and resampler steps again. An instance is freed when
 * its last record lets go of it, so a pointer to it may be dead after a successful stop, release
 * or tick. Functions ending in _held expect the caller to hold the engine lock, and their
 * namesakes take it around them. A table must be attached to an engine first and can be detached
 * only when its instance list is empty.
 */
#include "audio/engine/voice/sound_instance.h"

#include "audio/engine/voice/sound_voice.h"

#include <string.h>

#include "audio/engine/voice/sound_memory.h"
#include "audio/engine/voice/sound_voice.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// A render or a voice walk between its resumable steps owns the records.
int engine_busy(const SoundEngine* e) { return e->render_pass != 0 || e->voice_mix_pass != 0; }

// Runs body only if the lock was taken. The unlock happens whatever body returns, and body's error
// wins over an unlock error, so the caller sees the first failure.
template <typename F>
int locked_call(SoundEngine* engine, F body) {
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  int result = body();
  int unlocked = sound_engine_unlock(engine);
  return result != 0 ? result : unlocked;
}

// Whole units to 16.16 fixed point. The shift is done on the unsigned value so that negative input
// keeps its bits: 127 gives 8323072 and -1 gives -65536, the below-silence level a ramp may aim
// for.
int32_t fixed16(int32_t v) { return (int32_t)((uint32_t)v << 16); }

int32_t clamp_target(int32_t t) { return t < 0 ? 0 : t > 127 ? 127 : t; }

// With range sizes 186, 0 and 32 this is 186, and the second range runs from there to the last
// record.
uint64_t second_range_start(const SoundEngine* e) { return e->range_sizes[0] + e->range_sizes[1]; }

// The instance whose first record is index i, or null.
SoundInstance* first_record_instance(const SoundInstanceTable* t, uint64_t i) {
  // A stereo instance sits on two records but is reported only for the one in records[0]. Walks
  // over all records therefore meet each instance once and do not tick, count or stop it twice.
  const SoundEngineVoiceRecord* r = &t->records[i];
  if (r->kind != SOUND_RECORD_INSTANCE || !r->instance || r->instance->records[0] != i) return nullptr;
  return r->instance;
}

// The pan table has 256 columns per speaker, and the angle's high byte picks the column: speaker 2
// at angle 0x4000 reads byte 2 * 256 + 64 = 576. A byte of 255 becomes gain 1.0. The table must
// exist, which layer_playable checks before a start.
float pan_gain(const SoundEngine* e, uint32_t speaker, uint16_t angle) {
  return x87_expr_div(x87_u32_to_f32(e->pan_table[speaker * 256u + (angle >> 8)]), 255.0f);
}

// Level from volume, envelope, velocity volume and the master volume; then every channel's
// gains by the rule of the instance's range.
int recompute_gains(SoundInstanceTable* t, SoundInstance* in) {
  SoundEngine* e = t->engine;
  float level = 0.0f;
  // Volume and envelope level are 16.16, so the shifts pass whole units. Channel 0's step block
  // serves every channel: all channels start on the same step with the same sequence and
  // tick_instance advances them by the same rule.
  int rc = sound_volume_curve(&in->channel[0].steps, in->volume >> 16, in->envelope_level >> 16, in->velocity_volume,
                              e->master_volume, &level);
  if (rc != 0) return rc;
  in->level = level;
  uint32_t speakers = e->panned_speakers;
  for (uint32_t c = 0; c < in->channels; ++c) {
    SoundInstanceChannel* ch = &in->channel[c];
    if (in->first_range) {
      for (uint32_t k = 0; k < speakers; ++k) {
        rc = sound_gain_first_range(level, in->gain, ch->pan_gains[k], &ch->gains[k]);
        if (rc != 0) return rc;
      }
      // This range marks its gains as changed every time, while the plain rule below is handed the
      // flag to set itself.
      ch->gains_changed = 1;
    } else {
      rc = sound_gains_plain(level, ch->pan_gains, ch->gains, &ch->gains_changed, in->gain, speakers);
      if (rc != 0) return rc;
    }
  }
  return ZARN_OK;
}

// The send gain is worked out from in->level, so where both are needed recompute_gains has to run
// first. Each channel gets the same value.
int recompute_send(SoundInstanceTable* t, SoundInstance* in) {
  float send = 0.0f;
  int rc = sound_instance_send_gain(in->first_range, in->layer_send, in->send, t->engine->send_level, in->level, &send);
  if (rc != 0) return rc;
  for (uint32_t c = 0; c < in->channels; ++c) {
    in->channel[c].send = send;
    in->channel[c].gains_changed = 1;
  }
  return ZARN_OK;
}

// Ratio from cents, bend and pitch step; final pitch; every resampler's step.
int recompute_pitch(SoundInstanceTable* t, SoundInstance* in) {
  // The multiplier is fixed point with 12 fraction bits, so 4096 leaves the ratio alone: ratio
  // 4096 with multiplier 8192 gives 33554432 >> 12 = 8192. A result above 65535 is held at 65535,
  // because cutting it to 16 bits would wrap it to a low pitch.
  in->pitch_ratio = sound_pitch_ratio(in->pitch_cents, in->bend_range, in->bend, in->pitch_sequence.data,
                                      in->pitch_step, in->pitch_depth);
  uint32_t final_pitch = ((uint32_t)in->pitch_ratio * in->pitch_multiplier) >> 12;
  in->final_pitch = (uint16_t)(final_pitch > 0xFFFFu ? 0xFFFFu : final_pitch);
  for (uint32_t c = 0; c < in->channels; ++c) {
    VoiceResampler* r = &in->resamplers[c];
    // A channel whose resampler has no source has no step to set; it is passed over so that the
    // other channel still gets its pitch.
    if (!r->source) continue;
    int ok = in->first_range ? voice_resampler_set_pitch_first_range(r, t->engine->output_rate, in->final_pitch)
                             : voice_resampler_set_pitch(r, t->engine->output_rate, in->final_pitch);
    if (!ok) return ZARN_ENOTSUP;
  }
  return ZARN_OK;
}

void unlink_instance(SoundInstanceTable* t, SoundInstance* in) {
  // Walking the links rather than the nodes lets the head of the list be removed like any other
  // entry. An instance that is not on the list changes nothing.
  for (SoundInstance** p = &t->instances; *p; p = &(*p)->next) {
    if (*p == in) {
      *p = in->next;
      return;
    }
  }
}

// The stamp is set to the present tick, so the record counts as the youngest free one and
// pick_record reuses it after the records that have been free for longer.
void clear_record(SoundInstanceTable* t, uint64_t i) {
  SoundEngineVoiceRecord* r = &t->records[i];
  r->kind = SOUND_RECORD_FREE;
  r->instance = nullptr;
  r->voice = nullptr;
  r->active = 0;
  r->group_id = 0;
  r->last_member = 0;
  r->age_stamp = (uint32_t)t->engine->mix_tick;
}

// The instance goes once no record points to it any more.
void release_if_unowned(SoundInstanceTable* t, SoundInstance* in) {
  // Only the channels in use are checked, and a record counts only while it still points back at
  // this instance. After the release below, in is a dead pointer, so callers must not read it
  // again unless they know that another record holds it.
  for (uint32_t c = 0; c < in->channels; ++c) {
    uint16_t i = in->records[c];
    if (i < t->record_count && t->records[i].instance == in) return;
  }
  unlink_instance(t, in);
  sound_memory_release(in);
}

void free_plain(SoundInstanceTable* t, uint64_t i) {
  // The instance pointer is read before clear_record wipes it; without the copy the instance could
  // not be checked for release.
  SoundInstance* in = t->records[i].instance;
  clear_record(t, i);
  if (in) release_if_unowned(t, in);
}

// Gives a record back while keeping its group's id taken until the last member ends. Take members
// A, B and C with C flagged as last: C ends first and its record is held with active 2; A ends and
// is simply freed; B ends with two members counted and C held, so B and C are freed together.
void free_record(SoundInstanceTable* t, uint64_t i) {
  SoundEngineVoiceRecord* r = &t->records[i];
  uint8_t group = r->group_id;
  // Linking marks only an instance's first record, so the second record of a stereo member has
  // group 0 and is freed here without the member count.
  if (group == 0) {
    free_plain(t, i);
    return;
  }
  uint32_t members = 0;
  uint64_t flagged = UINT64_MAX;
  for (uint64_t j = 0; j < t->record_count; ++j) {
    const SoundEngineVoiceRecord* m = &t->records[j];
    // Held members have active 2 and still count; only records with active 0 are left out.
    if (m->group_id != group || m->active == 0 || !first_record_instance(t, j)) continue;
    ++members;
    if (m->last_member) flagged = j;
  }
  if (members == 2 && flagged != UINT64_MAX && flagged != i && t->records[flagged].active == 2) {
    free_plain(t, i);
    free_plain(t, flagged);
  } else if (members > 1 && flagged == i && r->active == 1) {
    r->active = 2;  // held: the group id stays taken while the others play
  } else {
    free_plain(t, i);
  }
}

// What a channel last played fades out through the declick levels; the first range is
// mixed without them.
void channel_release(SoundInstanceTable* t, SoundInstance* in, uint32_t c) {
  SoundInstanceChannel* ch = &in->channel[c];
  // Adds the channel's last output, sample times gain, to each speaker's declick level, so several
  // stops before the next declick sum up: a last sample of 1000 at gain 0.5 adds 500. Since active
  // is cleared below, releasing the same channel again adds nothing. The caller must have checked
  // output_channels against SOUND_INSTANCE_OUTPUTS, as the gain array is indexed up to it.
  if (ch->active && !in->first_range) {
    for (uint32_t k = 0; k < t->output_channels; ++k) {
      t->shared->declick[k] = x87_expr_mul_add(ch->last_sample, ch->previous_gains[k], t->shared->declick[k]);
    }
  }
  ch->active = 0;
  ch->started = 0;
  voice_resampler_release(&in->resamplers[c]);
  low_pass_free(&ch->low_pass);
  high_pass_free(&ch->high_pass);
  voice_filter_free(&ch->voice_filter);
}

// Stops this instance alone, without its group. A locked one is refused before anything is
// touched, and one already stopped, such as a held group member, succeeds without a second
// release.
int stop_one(SoundInstanceTable* t, SoundInstance* in) {
  if (in->locked) return ZARN_EBUSY;
  if (in->stopped) return ZARN_OK;
  if (t->output_channels > SOUND_INSTANCE_OUTPUTS) return ZARN_ENOTSUP;
  for (uint32_t c = 0; c < in->channels; ++c) channel_release(t, in, c);
  // stopped is set only after the source has closed. If the close is refused, the records stay
  // claimed and a later stop tries again, by then with channels that add nothing more to the
  // declick levels.
  if (!voice_source_close(&in->source)) return ZARN_EBUSY;
  in->envelope = nullptr;
  in->stopped = 1;
  // The indexes and the channel count are copied because freeing the last record also frees the
  // memory they are read from.
  uint16_t records[SOUND_INSTANCE_CHANNELS] = {in->records[0], in->records[1]};
  uint32_t channels = in->channels;
  for (uint32_t c = 0; c < channels; ++c) {
    // An earlier record's free may have freed the instance with its last record.
    if (records[c] < t->record_count && t->records[records[c]].instance == in) free_record(t, records[c]);
  }
  return ZARN_OK;
}

// Tells whether the first record still points back at the instance. That record carries the group
// id, so stop_group_or_one may only be used when this holds.
bool owned_record(const SoundInstanceTable* t, const SoundInstance* in) {
  return in->channels != 0 && in->records[0] < t->record_count && t->records[in->records[0]].instance == in &&
         t->records[in->records[0]].kind == SOUND_RECORD_INSTANCE;
}

// A stream voice on a record an instance needs gives all its records back.
int stream_record_stop(SoundInstanceTable* t, uint64_t i) {
  SoundVoice* v = t->records[i].voice;
  if (!v) return ZARN_ENOTSUP;
  return sound_voice_release(v);
}

// The stream voice whose first record is i, or null.
SoundVoice* first_record_voice(const SoundInstanceTable* t, uint64_t i) {
  const SoundEngineVoiceRecord* r = &t->records[i];
  if (r->kind != SOUND_RECORD_VOICE || !r->voice || !sound_voice_owns_record(r->voice, i)) return nullptr;
  return r->voice;
}

// Stops every playing member of the instance's group, or just the instance when it has no group.
// The caller must have checked owned_record, since the group is read from the first record.
int stop_group_or_one(SoundInstanceTable* t, SoundInstance* in) {
  uint8_t group = t->records[in->records[0]].group_id;
  if (group == 0) return stop_one(t, in);
  for (uint64_t j = 0; j < t->record_count; ++j) {
    SoundInstance* m = t->records[j].group_id == group ? first_record_instance(t, j) : nullptr;
    // All members are checked for a lock before the first one is stopped, so a locked member
    // leaves the whole group playing rather than half of it.
    if (m && t->records[j].active != 0 && m->locked) return ZARN_ENOTSUP;
  }
  int first_error = ZARN_OK;
  for (uint64_t j = 0; j < t->record_count; ++j) {
    const SoundEngineVoiceRecord* r = &t->records[j];
    // Only records with active 1 are stopped here. A held member is already stopped and goes when
    // free_record frees the last other one. Each member is looked up by record as the walk reaches
    // it, because earlier stops free instances.
    if (r->group_id != group || r->active != 1) continue;
    SoundInstance* m = first_record_instance(t, j);
    if (!m) continue;
    int rc = stop_one(t, m);
    // One member's failure does not end the walk; the others are still stopped and the first error
    // is returned.
    if (rc != 0 && first_error == 0) first_error = rc;
  }
  return first_error;
}

// Oldest free record of the range not yet taken (lowest index on ties), else the stealable
// one of lowest priority, then oldest, then lowest index.
int pick_record(SoundInstanceTable* t, uint64_t start, uint64_t end, uint8_t priority, uint16_t taken,
                uint16_t* out) {
  // taken is the record already chosen for the first channel, so that a stereo start gets two
  // different ones; for the first channel it is SOUND_RECORD_UNSET. The strict comparison of
  // stamps keeps the lowest index among equals.
  uint64_t best = UINT64_MAX;
  for (uint64_t i = start; i < end; ++i) {
    const SoundEngineVoiceRecord* r = &t->records[i];
    if (i == taken || r->kind != SOUND_RECORD_FREE) continue;
    if (best == UINT64_MAX || r->age_stamp < t->records[best].age_stamp) best = i;
  }
  if (best == UINT64_MAX) {
    // With a steal bias of 1 the limit equals the new sound's priority, so priority 64 may take
    // records up to and including 64. With a bias of 0 it could take only those up to 63.
    int32_t limit = (int32_t)priority + (int32_t)t->engine->steal_bias - 1;
    for (uint64_t i = start; i < end; ++i) {
      const SoundEngineVoiceRecord* r = &t->records[i];
      // Records above SOUND_INSTANCE_MAX_PRIORITY are out of reach even for a new sound of higher
      // priority.
      if (i == taken || r->priority > SOUND_INSTANCE_MAX_PRIORITY || (int32_t)r->priority > limit) continue;
      if (best != UINT64_MAX) {
        const SoundEngineVoiceRecord* b = &t->records[best];
        if (r->priority > b->priority || (r->priority == b->priority && r->age_stamp >= b->age_stamp)) continue;
      }
      best = i;
    }
  }
  if (best == UINT64_MAX) return ZARN_ENOSPC;
  *out = (uint16_t)best;
  return ZARN_OK;
}

// Checks what the rest of a start relies on, before any record is claimed or any playing sound is
// stopped for it.
int layer_playable(const SoundInstanceTable* t, const PatchLayer* layer) {
  const SoundEngine* e = t->engine;
  if (layer->unsupported) return 0;
  if (layer->pan_spread == 0 && layer->pan < 0) return 0;
  if (layer->sample.channels < 1 || layer->sample.channels > SOUND_INSTANCE_CHANNELS) return 0;
  if (layer->segment_count < 1 || !layer->envelope) return 0;
  // Without a pan table, which exists only once the output has started, pan_gain would have
  // nothing to read.
  if (e->output_rate == 0 || !e->pan_table || e->panned_speakers == 0) return 0;
  // This also bounds panned_speakers by SOUND_INSTANCE_OUTPUTS. recompute_gains indexes the gains
  // by speaker up to panned_speakers with no limit of its own.
  return t->output_channels <= SOUND_INSTANCE_OUTPUTS && t->output_channels >= e->panned_speakers;
}

// ticks = duration; step toward the target from the level, in 64 bits (targets clamped to
// 0..127, so a bad bank cannot drive the level beyond full scale). 34 when the step does
// not fit.
int envelope_segment_enter(SoundInstance* in, int8_t segment) {
  const PatchEnvelopeSegment* s = &in->envelope[segment];
  if (s->duration == 0) return ZARN_ENOTSUP;
  // From level 100 to target 0 in 50 ticks the step is -6553600 / 50 = -131072, or -2 units a
  // tick. The division drops any remainder, so a segment can end slightly off its target; the next
  // one starts from the level really reached, so the error does not build up.
  int64_t step = ((int64_t)clamp_target(s->target) * 65536 - in->envelope_level) / s->duration;
  // The instance is written only after both checks, so a refused segment leaves the running one as
  // it was.
  if (step > INT32_MAX || step < INT32_MIN) return ZARN_EOVERFLOW;
  in->segment = segment;
  in->envelope_ticks = s->duration;
  in->envelope_step = (int32_t)step;
  return ZARN_OK;
}

// The rest of a start once the instance holds its records (steps 7..13). *fatal is set
// for failures that stop the instance.
int start_body(SoundInstanceTable* t, SoundInstance* in, BankBlob* bank, uint32_t instrument, uint32_t layer_index,
               const PatchLayer* layer, const SoundPlayParams* params, GameRandom* random) {
  // Fills an instance that already holds its records. Any error leaves it partly set up, and
  // sound_instance_start_held then stops it; the zeroed memory is what makes the untouched
  // channels count as inactive there.
  SoundEngine* e = t->engine;
  SoundLayerTune tune;
  patch_layer_tune(layer, &tune);
  SoundLayerValues values = {};
  int rc = sound_layer_values(&values, &tune, random, params->note, params->pan, params->velocity, params->detune);
  if (rc != 0) return rc;
  // Keeps the layer's own share of the angle, without the pan asked for, so that member_pan can
  // add a new one: angle 0x5000 with pan 0x4000 stores 0x1000, and a later pan of 0x8000 gives
  // 0x9000. The sums wrap at 16 bits, like a full turn.
  in->pan = (int16_t)(uint16_t)(values.angle - (uint16_t)params->pan);
  in->pitch_cents = values.cents;
  in->volume = fixed16(params->volume);
  in->gain = params->gain;
  in->velocity_volume = values.velocity_volume;
  in->layer_send = layer->send;
  in->send = params->send;

  in->envelope = layer->envelope;
  // Checked before the division below, which would otherwise divide by zero.
  if (layer->envelope[0].duration == 0) return ZARN_ENOTSUP;
  in->envelope_level = fixed16(layer->start_level);
  in->envelope_ticks = layer->envelope[0].duration;
  // The same sum as in envelope_segment_enter, but from the layer's start level: 0 to 127 in 100
  // ticks gives 8323072 / 100 = 83230 a tick. The product is formed in 64 bits before dividing.
  in->envelope_step =
      (int32_t)(((int64_t)clamp_target(layer->envelope[0].target) - layer->start_level) * 65536 / in->envelope_ticks);
  in->segment = 0;
  in->segment_count = layer->segment_count;
  in->release_segment = layer->release_segment;

  in->volume_wrap = layer->volume_wrap;
  in->pitch_wrap = layer->pitch_wrap;
  in->pitch_sequence = layer->pitch_sequence;
  in->pitch_depth = layer->pitch_depth;
  uint32_t volume_start = 0;
  // A negative volume_random draws from all 256 steps, zero draws nothing and starts at step 0,
  // and otherwise the start lies in 0 to volume_random - 1. The draws come in a fixed order, layer
  // values, then volume, then pitch; changing it changes what a given random state produces.
  uint32_t volume_range = layer->volume_random < 0 ? 256u : (uint32_t)layer->volume_random;
  if (volume_range != 0) volume_start = sound_random_next(random) % volume_range;
  if (layer->pitch_random != 0) {
    // A wrap of zero would make the modulo below divide by zero.
    if (layer->pitch_wrap == 0) return ZARN_EINVAL;
    in->pitch_step = (uint8_t)(sound_random_next(random) % layer->pitch_wrap);
  }
  for (uint32_t c = 0; c < in->channels; ++c) {
    // Both channels get the same start step, which recompute_gains needs because it reads channel
    // 0's only.
    in->channel[c].steps.step_index = (uint8_t)volume_start;
    in->channel[c].steps.sequence = layer->volume_sequence;
  }

  int error = 0;
  // An LPC sample in the first range is opened directly from its sample description; every other
  // case opens through the bank by instrument and layer.
  int opened = in->first_range && layer->sample.codec == VOICE_CODEC_LPC
                   ? voice_source_open_direct(&in->source, bank, &layer->sample, &error)
                   : voice_source_open(&in->source, bank, instrument, layer_index, &error);
  if (!opened) return error != 0 ? error : ZARN_ENOENT;
  in->sample_count = in->source.sample_count;
  if (!in->first_range) in->source.engine = e;

  // Brings the bend range to cents, the unit of pitch_cents: a range of 2 becomes 200.
  in->bend_range = (int16_t)(layer->bend_range * 100);
  in->bend = params->bend;
  in->pitch_multiplier = params->pitch;
  // The same sums as recompute_pitch, made here because the resamplers are not set up yet and take
  // the final pitch as an argument.
  in->pitch_ratio = sound_pitch_ratio(in->pitch_cents, in->bend_range, in->bend, in->pitch_sequence.data,
                                      in->pitch_step, in->pitch_depth);
  uint32_t final_pitch = ((uint32_t)in->pitch_ratio * in->pitch_multiplier) >> 12;
  in->final_pitch = (uint16_t)(final_pitch > 0xFFFFu ? 0xFFFFu : final_pitch);

  for (uint32_t c = 0; c < in->channels; ++c) {
    SoundInstanceChannel* ch = &in->channel[c];
    int ok = in->first_range
                 ? voice_resampler_setup_first_range(&in->resamplers[c], &in->source, c, e->output_rate, in->final_pitch)
                 : voice_resampler_setup(&in->resamplers[c], &in->source, c, e->output_rate, in->final_pitch);
    if (!ok) return ZARN_ENOTSUP;
    uint16_t angle;
    // A mono sound uses the angle worked out for this play. Stereo channels sit at the engine's
    // two stereo angles, moved by the layer's offset except in speaker mode 2, which ignores it.
    if (in->channels == 1) {
      angle = values.angle;
    } else {
      uint16_t offset = e->speaker_mode == 2 ? 0 : (uint16_t)layer->channel_pans[c];
      angle = (uint16_t)(offset + e->pan_block.stereo_angles[c]);
    }
    for (uint32_t k = 0; k < e->panned_speakers && k < SOUND_INSTANCE_OUTPUTS; ++k) ch->pan_gains[k] = pan_gain(e, k, angle);
    if (in->first_range) {
      rc = voice_filter_setup(&ch->voice_filter, params->cutoff);
    } else {
      rc = low_pass_setup(&ch->low_pass, e->output_rate, params->cutoff);
      if (rc == 0) rc = high_pass_setup(&ch->high_pass, e->output_rate, params->high_pass);
    }
    if (rc != 0) return rc;
    // Set only after the channel's resampler and filters are ready, so a failed start does not
    // count a half-made channel as active and adds nothing from it to the declick levels.
    ch->started = 1;
    ch->active = 1;
  }

  in->started = 1;
  // Gains come first because they store the level that the send gain is computed from.
  rc = recompute_gains(t, in);
  if (rc == 0) rc = recompute_send(t, in);
  if (rc != 0) return rc;
  for (uint32_t c = 0; c < in->channels; ++c) {
    SoundInstanceChannel* ch = &in->channel[c];
    // With previous and current values equal and the flag cleared, the first gains do not count as
    // a change. channel_release also reads previous_gains, so they have to be valid from the
    // start.
    memcpy(ch->previous_gains, ch->gains, sizeof(ch->gains));
    ch->send_previous = ch->send;
    ch->gains_changed = 0;
  }
  return ZARN_OK;
}

// Advances one instance by a tick: pitch step, volume steps, volume ramp, then envelope, with the
// gains worked out once at the end. A stop can free the instance, so each stop returns straight
// away.
int tick_instance(SoundInstanceTable* t, SoundInstance* in) {
  int changed = 0;
  int rc;
  if (in->pitch_sequence.data) {
    uint32_t next = (uint32_t)in->pitch_step + 1;
    // With a wrap of 4 the steps run 0, 1, 2, 3, 0. A wrap of 0 or 1 stays on step 0.
    in->pitch_step = (uint8_t)(next >= in->pitch_wrap ? 0 : next);
    rc = recompute_pitch(t, in);
    if (rc != 0) return rc;
  }
  for (uint32_t c = 0; c < in->channels; ++c) {
    SoundStepBlock* s = &in->channel[c].steps;
    if (!s->sequence.data) continue;
    uint32_t next = (uint32_t)s->step_index + 1;
    s->step_index = (uint8_t)(next >= in->volume_wrap ? 0 : next);
    changed = 1;
  }
  if (in->volume_step != 0) {
    changed = 1;
    int64_t v = (int64_t)in->volume + in->volume_step;
    // A step that reaches or passes the target lands on it exactly and ends the ramp, which
    // absorbs the remainder lost when the step was divided. The 64-bit sum cannot overflow on the
    // way.
    if ((in->volume_step > 0 && v >= in->volume_target) || (in->volume_step < 0 && v <= in->volume_target)) {
      v = in->volume_target;
      in->volume_step = 0;
    }
    in->volume = (int32_t)v;
    // Only a level below zero stops the sound. Ramping from 127 to -1 in 128 ticks steps by
    // -65536: after 127 ticks the volume is 0 and still playing, and the next tick gives -65536
    // and stops it. A ramp to 0 leaves it running silently.
    if (in->volume < 0) return stop_one(t, in);
  }
  if (in->envelope) {
    if (in->envelope_step != 0) changed = 1;
    in->envelope_ticks -= 1;
    in->envelope_level += in->envelope_step;
    // A negative duration from a bad bank counts as run out rather than as 2^31 ticks.
    if (in->envelope_ticks <= 0) {
      int next = in->segment + 1;
      // The end of the last segment is the end of the sound. A segment count of 1 therefore stops
      // it as soon as the first duration has run out.
      if (next >= in->segment_count) return stop_one(t, in);
      rc = envelope_segment_enter(in, (int8_t)next);
      if (rc != 0) return rc == ZARN_EOVERFLOW ? ZARN_ENOTSUP : rc;
    }
  }
  // A tick that moved neither steps, ramp nor envelope keeps the gains it has.
  return changed ? recompute_gains(t, in) : ZARN_OK;
}

// ---- setters -----------------------------------------------------------------------------------

typedef int (*MemberFn)(SoundInstanceTable* t, SoundInstance* in, const int32_t* args, int* changed);
// A setter's form for stream voices; null where a setter has no meaning for a stream.
typedef int (*VoiceMemberFn)(SoundVoice* v, const int32_t* args);

// The handle's instance and, with a group id on its first record, every playing member.
// Every instance member must be started, not stopped and not locked; then fn runs on
// each. A stream voice, named by the handle or met in the group, gets voice_fn; a setter
// without one refuses a voice's handle and passes over voices in a group.
int apply_setter(SoundInstanceTable* t, SoundInstanceHandle handle, MemberFn fn, VoiceMemberFn voice_fn,
                 const int32_t* args, int32_t* out) {
  // The result code has three outcomes: SOUND_CODE_NONE when the handle names nothing, which still
  // returns success; the first record's index when something changed; and 0 when nothing did.
  if (!t || !out) return ZARN_EINVAL;
  *out = SOUND_CODE_NONE;
  if (!t->attached) return ZARN_EINVAL;
  SoundInstance* in = sound_instance_lookup(t, handle);
  if (!in) {
    SoundVoice* v = sound_engine_voice_lookup(t->engine, handle);
    if (!v) return ZARN_OK;
    if (!voice_fn) return ZARN_ENOTSUP;
    int rc = voice_fn(v, args);
    if (rc == 0) *out = (int32_t)v->records[0];
    return rc;
  }
  // These arrays cannot overflow: attach refuses an engine with more than
  // SOUND_INSTANCE_MAX_RECORDS records, and each record adds at most one entry to each.
  SoundInstance* members[SOUND_INSTANCE_MAX_RECORDS];
  SoundVoice* voices[SOUND_INSTANCE_MAX_RECORDS];
  uint32_t count = 0, voice_count = 0;
  uint8_t group = t->records[in->records[0]].group_id;
  if (group == 0) {
    members[count++] = in;
  } else {
    for (uint64_t j = 0; j < t->record_count; ++j) {
      // Held members are left out, so a handle that names a held member still steers those that
      // play.
      if (t->records[j].group_id != group || t->records[j].active != 1) continue;
      SoundInstance* m = first_record_instance(t, j);
      if (m) members[count++] = m;
      SoundVoice* v = voice_fn ? first_record_voice(t, j) : nullptr;
      if (v) voices[voice_count++] = v;
    }
    // Reached when the handle's instance is held and no other instance plays. The check below then
    // refuses it, because a held instance is stopped.
    if (count == 0) members[count++] = in;
  }
  // All members are checked before the first is changed, so a member that cannot take the setting
  // does not leave the group partly changed.
  for (uint32_t i = 0; i < count; ++i) {
    if (!members[i]->started || members[i]->stopped || members[i]->locked) return ZARN_ENOTSUP;
  }
  // A member's stop may free the instance: its first record is kept first.
  int32_t first = (int32_t)in->records[0];
  int changed = 0;
  // fn may stop a member, as member_release does. That can free the member itself or a held one
  // this loop has already passed, but not one still ahead, since those have active 1.
  for (uint32_t i = 0; i < count; ++i) {
    int rc = fn(t, members[i], args, &changed);
    if (rc != 0) return rc;
  }
  for (uint32_t i = 0; i < voice_count; ++i) {
    int rc = voice_fn(voices[i], args);
    if (rc != 0) return rc;
    changed = 1;
  }
  *out = changed ? first : 0;
  return ZARN_OK;
}

// The stream voice forms of the pan, filter and ramp setters.
int voice_pan(SoundVoice* v, const int32_t* a) { return sound_voice_set_pan_offset(v, (int16_t)a[0]); }
int voice_filter(SoundVoice* v, const int32_t* a) { return sound_voice_set_lowpass(v, (uint32_t)a[0]); }
int voice_ramp(SoundVoice* v, const int32_t* a) { return sound_voice_fade_to(v, a[0], a[1]); }

int member_bend(SoundInstanceTable* t, SoundInstance* in, const int32_t* a, int* changed) {
  uint8_t bend = (uint8_t)a[0];
  // With no bend range the bend cannot alter the pitch, so it is neither stored nor reported as a
  // change.
  if (bend == in->bend || in->bend_range == 0) return ZARN_OK;
  in->bend = bend;
  *changed = 1;
  return recompute_pitch(t, in);
}

int member_pan(SoundInstanceTable* t, SoundInstance* in, const int32_t* a, int* changed) {
  SoundEngine* e = t->engine;
  // Only mono sounds move. Stereo channels keep the angles they were given at the start, though
  // the call still reports a change.
  if (in->channels == 1) {
    uint16_t angle = (uint16_t)((uint16_t)a[0] + (uint16_t)in->pan);
    for (uint32_t k = 0; k < e->panned_speakers && k < SOUND_INSTANCE_OUTPUTS; ++k) {
      in->channel[0].pan_gains[k] = pan_gain(e, k, angle);
    }
  }
  *changed = 1;
  return recompute_gains(t, in);
}

int member_release(SoundInstanceTable* t, SoundInstance* in, const int32_t*, int* changed) {
  // A negative release segment means the layer has no release phase, so the sound stops at once.
  if (in->release_segment < 0) {
    *changed = 1;
    return stop_one(t, in);
  }
  // A release segment past the table is bank data that cannot be followed.
  if (in->release_segment >= in->segment_count) return ZARN_ENOTSUP;
  // Already in the release or past it: entering again would restart its duration, so a repeated
  // release does nothing.
  if (in->segment >= in->release_segment) return ZARN_OK;
  *changed = 1;
  // The segment starts from the level reached so far, so there is no jump: level 80 to target 0 in
  // 40 ticks falls by 2 units a tick.
  return envelope_segment_enter(in, in->release_segment);
}

int member_volume(SoundInstanceTable* t, SoundInstance* in, const int32_t* a, int* changed) {
  // Setting a volume cancels a running ramp, even when the volume is already the one asked for.
  in->volume_step = 0;
  int32_t v = fixed16(a[0]);
  if (v == in->volume) return ZARN_OK;
  in->volume = v;
  *changed = 1;
  int rc = recompute_gains(t, in);
  // The send gain follows the new level only when the three send factors multiply to at least 64:
  // 4 * 4 * 4 is enough, while 3 * 3 * 7 = 63 leaves the stored send as it is.
  if (rc == 0 && (int32_t)in->send * in->layer_send * t->engine->send_level >= 64) rc = recompute_send(t, in);
  return rc;
}

// Only sets up the ramp; tick_instance moves the volume. From 127 to 0 in 10 ticks the step is
// -832307, which leaves 2 fixed-point units after the tenth tick, so the eleventh lands on the
// target. Fewer than one tick counts as one, which also keeps the division from dividing by zero.
int member_ramp(SoundInstanceTable*, SoundInstance* in, const int32_t* a, int* changed) {
  int32_t ticks = a[0] < 1 ? 1 : a[0];
  in->volume_target = fixed16(a[1]);
  in->volume_step = (int32_t)(((int64_t)in->volume_target - in->volume) / ticks);
  *changed = 1;
  return ZARN_OK;
}

int member_gain(SoundInstanceTable* t, SoundInstance* in, const int32_t* a, int* changed) {
  in->gain = (int8_t)a[0];
  *changed = 1;
  return recompute_gains(t, in);
}

int member_send(SoundInstanceTable* t, SoundInstance* in, const int32_t* a, int* changed) {
  in->send = (int8_t)a[0];
  *changed = 1;
  return recompute_send(t, in);
}

int member_filter(SoundInstanceTable* t, SoundInstance* in, const int32_t* a, int* changed) {
  *changed = 1;
  // The range decides which filter a channel has, as in start_body. The second range's high-pass
  // filter is left as it was set at the start.
  for (uint32_t c = 0; c < in->channels; ++c) {
    int rc = in->first_range ? voice_filter_setup(&in->channel[c].voice_filter, a[0])
                             : low_pass_setup(&in->channel[c].low_pass, t->engine->output_rate, (uint32_t)a[0]);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int member_pitch(SoundInstanceTable* t, SoundInstance* in, const int32_t* a, int* changed) {
  uint16_t multiplier = (uint16_t)a[0];
  if (multiplier == in->pitch_multiplier) return ZARN_OK;
  in->pitch_multiplier = multiplier;
  *changed = 1;
  // The cents, bend and step are unchanged, so the stored ratio is reused and only the multiplier
  // is applied again.
  uint32_t final_pitch = ((uint32_t)in->pitch_ratio * multiplier) >> 12;
  in->final_pitch = (uint16_t)(final_pitch > 0xFFFFu ? 0xFFFFu : final_pitch);
  for (uint32_t c = 0; c < in->channels; ++c) {
    VoiceResampler* r = &in->resamplers[c];
    int ok = in->first_range ? voice_resampler_set_pitch_first_range(r, t->engine->output_rate, in->final_pitch)
                             : voice_resampler_set_pitch(r, t->engine->output_rate, in->final_pitch);
    if (!ok) return ZARN_ENOTSUP;
  }
  return ZARN_OK;
}

// A setter's locking form: its held form under the engine lock; refused without one.
template <typename F>
int setter_locked(SoundInstanceTable* t, int32_t* out, F held) {
  // Without an engine there is no lock to take, so the result code is cleared here instead of in
  // apply_setter.
  if (!t || !t->engine) {
    if (out) *out = SOUND_CODE_NONE;
    return ZARN_EINVAL;
  }
  return locked_call(t->engine, held);
}

}  // namespace

void sound_play_params_init(SoundPlayParams* p) {
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->volume = 127;
  p->gain = 127;
  p->send = 127;
  // 4096 is 1.0 in the 12-bit fixed point of the pitch multiplier, so by default the layer's own
  // pitch is kept.
  p->pitch = 4096;
  p->cutoff = 0xFFFF;
  p->bend = 64;
  p->selection_velocity = 127;
  p->selection_note = 60;
}

// ---- attach and detach -------------------------------------------------------------------------

int sound_instance_table_attach_held(SoundInstanceTable* t, SoundEngine* e, SoundInstanceShared* shared) {
  // Only a table that is not attached and has no instances is taken, so a second attach cannot
  // replace a live engine pointer.
  if (!t || !e || !shared || t->engine || t->attached || t->instances) return ZARN_EINVAL;
  // The record limit is what the fixed arrays in apply_setter and the bank stop are sized by.
  if (!e->records || e->record_count == 0 || e->record_count > SOUND_INSTANCE_MAX_RECORDS) return ZARN_EINVAL;
  if (e->instance_table || engine_busy(e)) return ZARN_EBUSY;
  t->engine = e;
  t->records = e->records;
  t->record_count = e->record_count;
  t->shared = shared;
  t->output_channels = SOUND_INSTANCE_OUTPUTS;
  t->attached = 1;
  e->instance_table = t;
  return ZARN_OK;
}

int sound_instance_table_attach(SoundInstanceTable* t, SoundEngine* e, SoundInstanceShared* shared) {
  if (!t || !e || !shared) return ZARN_EINVAL;
  return locked_call(e, [&] { return sound_instance_table_attach_held(t, e, shared); });
}

int sound_instance_table_detach_held(SoundInstanceTable* t) {
  if (!t || !t->engine || !t->attached) return ZARN_EINVAL;
  if (t->instances || engine_busy(t->engine)) return ZARN_EBUSY;
  if (t->engine->instance_table == t) t->engine->instance_table = nullptr;
  memset(t, 0, sizeof(*t));
  return ZARN_OK;
}

int sound_instance_table_detach(SoundInstanceTable* t) {
  if (!t || !t->engine) return ZARN_EINVAL;
  // The engine is copied out because the held form zeroes the table, and the lock must still be
  // released afterwards.
  SoundEngine* e = t->engine;
  return locked_call(e, [&] { return sound_instance_table_detach_held(t); });
}

// ---- start -------------------------------------------------------------------------------------

int sound_instance_start_held(SoundInstanceTable* t, BankBlob* bank, int32_t bank_index, uint32_t instrument,
                              uint32_t layer_index, uint64_t range_start, uint64_t range_end, uint8_t priority,
                              const SoundPlayParams* params, GameRandom* random, SoundInstance** out) {
  // The order keeps failures cheap. Arguments, bank entry and layer are checked first, then
  // records are chosen, then their holders are checked, and only then is anything stopped. From
  // that point a failure no longer brings back the sounds that were stopped.
  if (!t || !bank || !params || !random || !out) return ZARN_EINVAL;
  *out = nullptr;
  if (!t->engine || !t->attached) return ZARN_ENOTSUP;
  SoundEngine* e = t->engine;
  if (bank_index < 0 || bank_index > INT16_MAX || range_end < range_start || range_end > t->record_count ||
      !bank->data) {
    return ZARN_EINVAL;
  }
  // The range must be exactly one of two, not part of one: with sizes 186, 0 and 32 that is 0 to
  // 186 or 186 to 218. Which one it is decides the resampler, gain and filter rules for the
  // instance's whole life.
  bool first = range_start == 0 && range_end == e->range_sizes[0];
  bool second = range_start == second_range_start(e) && range_end == t->record_count;
  if ((!first && !second) || range_start == range_end) return ZARN_ENOTSUP;
  if (engine_busy(e)) return ZARN_EBUSY;
  int error = 0;
  BankEntry* entry = bank_blob_entry(bank, instrument, &error);
  if (!entry) return error != 0 ? error : ZARN_ENOENT;
  if (layer_index >= entry->layer_count) return ZARN_EINVAL;
  const PatchLayer* layer = &entry->layers[layer_index];
  if (!layer_playable(t, layer)) return ZARN_ENOTSUP;
  if (first && layer->sample.codec == VOICE_CODEC_LPC) {
    int rc = voice_source_check_direct(bank, &layer->sample);
    if (rc != 0) return rc;
  }

  SoundInstanceShared* shared = t->shared;
  shared->scratch[0] = shared->scratch[1] = SOUND_RECORD_UNSET;
  // Added in 64 bits so that running past the largest handle is seen, and the serial returns to 0
  // instead of overflowing.
  int64_t serial = (int64_t)shared->serial + SOUND_SERIAL_STEP;
  shared->serial = serial > INT32_MAX ? 0 : (int32_t)serial;

  uint32_t channels = layer->sample.channels;
  for (uint32_t c = 0; c < channels; ++c) {
    int rc = pick_record(t, range_start, range_end, priority, c == 0 ? (uint16_t)SOUND_RECORD_UNSET : shared->scratch[0],
                         &shared->scratch[c]);
    if (rc != 0) return rc;
  }
  // Keeps the lower index first. That record gives the handle its index and carries the group id.
  if (channels == 2 && shared->scratch[1] < shared->scratch[0]) {
    uint16_t swap = shared->scratch[0];
    shared->scratch[0] = shared->scratch[1];
    shared->scratch[1] = swap;
  }
  // Both holders are checked before either is stopped, so a locked holder of the second record
  // does not cost the first one its sound.
  for (uint32_t c = 0; c < channels; ++c) {
    const SoundEngineVoiceRecord* r = &t->records[shared->scratch[c]];
    if (r->kind == SOUND_RECORD_INSTANCE && r->instance && r->instance->locked) return ZARN_ENOTSUP;
    if (r->kind == SOUND_RECORD_INSTANCE && !r->instance) return ZARN_ENOTSUP;
    if (r->kind == SOUND_RECORD_VOICE && !r->voice) return ZARN_ENOTSUP;
  }
  for (uint32_t c = 0; c < channels; ++c) {
    uint16_t i = shared->scratch[c];
    // The record is read again here because the previous stop may have freed it: when both records
    // belong to one stereo sound, the first pass stops it and the second finds the record free.
    const SoundEngineVoiceRecord* r = &t->records[i];
    int rc = ZARN_OK;
    if (r->kind == SOUND_RECORD_INSTANCE) {
      SoundInstance* victim = r->instance;
      // Stealing one member stops its whole group. An instance that no longer holds its first
      // record has no group to read and is stopped alone.
      rc = owned_record(t, victim) ? stop_group_or_one(t, victim) : stop_one(t, victim);
    } else if (r->kind == SOUND_RECORD_VOICE) {
      rc = stream_record_stop(t, i);
    }
    if (rc != 0) return rc;
    // A successful stop can leave the record claimed, as when it is held for a group, and then it
    // must not be taken over.
    if (t->records[i].kind != SOUND_RECORD_FREE) return ZARN_EBUSY;
  }

  SoundInstance* in = (SoundInstance*)sound_memory_zeroed(sizeof(SoundInstance));
  if (!in) return ZARN_ENOMEM;
  in->next = t->instances;
  t->instances = in;
  // The index sits in the low byte and the serial above it. sound_instance_lookup splits them with
  // a mask of 0xFF, so the serial step must leave that byte clear.
  in->handle = (int32_t)shared->scratch[0] | shared->serial;
  in->bank_index = (int16_t)bank_index;
  in->first_range = first ? 1 : 0;
  in->channels = (uint8_t)channels;
  for (uint32_t c = 0; c < channels; ++c) {
    uint16_t i = shared->scratch[c];
    in->records[c] = i;
    SoundEngineVoiceRecord* r = &t->records[i];
    r->kind = SOUND_RECORD_INSTANCE;
    r->instance = in;
    r->voice = nullptr;
    r->active = 1;
    r->priority = priority;
    r->group_id = 0;
    r->last_member = 0;
    r->age_stamp = (uint32_t)e->mix_tick;
  }
  // The memory was zeroed, so without this the missing second channel would seem to own record 0.
  if (channels == 1) in->records[1] = SOUND_RECORD_UNSET;

  int rc = start_body(t, in, bank, instrument, layer_index, layer, params, random);
  if (rc == 0) {
    *out = in;
    return ZARN_OK;
  }
  // Normally the stop frees the instance and out stays null. If the stop is refused, the instance
  // still exists, so it is handed back with the stop's error in its error field while the start's
  // own error is returned.
  int stop_rc = stop_one(t, in);
  if (stop_rc != 0) {
    in->error = stop_rc;
    *out = in;
  }
  return rc;
}

int sound_instance_start(SoundInstanceTable* t, BankBlob* bank, int32_t bank_index, uint32_t instrument,
                         uint32_t layer, uint64_t range_start, uint64_t range_end, uint8_t priority,
                         const SoundPlayParams* params, GameRandom* random, SoundInstance** out) {
  if (!t || !t->engine) {
    if (out) *out = nullptr;
    return !t ? ZARN_EINVAL : ZARN_ENOTSUP;
  }
  return locked_call(t->engine, [&] {
    return sound_instance_start_held(t, bank, bank_index, instrument, layer, range_start, range_end, priority, params,
                                     random, out);
  });
}

// ---- stop --------------------------------------------------------------------------------------

int sound_instance_stop_held(SoundInstanceTable* t, SoundInstance* in) {
  // The instance's fields are read here, so in must not have been freed yet. After success it must
  // be treated as gone, along with the rest of its group.
  if (!t || !in || !t->engine || in->channels == 0) return ZARN_EINVAL;
  if (engine_busy(t->engine)) return ZARN_EBUSY;
  if (!owned_record(t, in)) return ZARN_EINVAL;
  return stop_group_or_one(t, in);
}

int sound_instance_stop(SoundInstanceTable* t, SoundInstance* in) {
  if (!t || !t->engine) return ZARN_EINVAL;
  return locked_call(t->engine, [&] { return sound_instance_stop_held(t, in); });
}

int sound_instance_table_stop_bank_held(SoundInstanceTable* t, int32_t bank_index) {
  if (!t || !t->engine || !t->attached) return ZARN_EINVAL;
  int first_error = ZARN_OK;
  // A stop frees members of its group too: each pass starts over at the newest, passing
  // the ones that refused.
  SoundInstance* refused[SOUND_INSTANCE_MAX_RECORDS];
  uint32_t refused_count = 0;
  for (;;) {
    SoundInstance* found = nullptr;
    for (SoundInstance* in = t->instances; in && !found; in = in->next) {
      // Stopped instances can still be on the list while a group holds them. Finding them again
      // would keep this loop from ending, because stopping them succeeds without removing them.
      if (in->bank_index != bank_index || in->stopped) continue;
      bool skip = false;
      for (uint32_t i = 0; i < refused_count; ++i) skip = skip || refused[i] == in;
      if (!skip) found = in;
    }
    if (!found) break;
    // An instance that has lost its first record would be refused by the held stop, so it is
    // stopped directly.
    int rc = owned_record(t, found) ? sound_instance_stop_held(t, found) : stop_one(t, found);
    if (rc != 0) {
      if (first_error == 0) first_error = rc;
      if (refused_count == SOUND_INSTANCE_MAX_RECORDS) break;
      refused[refused_count++] = found;
    }
  }
  return first_error;
}

int sound_instance_table_stop_bank(SoundInstanceTable* t, int32_t bank_index) {
  if (!t || !t->engine) return ZARN_EINVAL;
  return locked_call(t->engine, [&] { return sound_instance_table_stop_bank_held(t, bank_index); });
}

// ---- lookup, send, groups ----------------------------------------------------------------------

SoundInstance* sound_instance_lookup(SoundInstanceTable* t, SoundInstanceHandle handle) {
  // The low byte finds the record and the whole handle must then match: 0x0305 looks at record 5
  // and succeeds only if the instance there was given exactly that handle. An old handle to a
  // reused record fails on its serial. Held group members are still found.
  if (!t || !t->attached || handle < 0) return nullptr;
  uint32_t i = (uint32_t)handle & 0xFFu;
  if (i >= t->record_count) return nullptr;
  const SoundEngineVoiceRecord* r = &t->records[i];
  if (r->kind != SOUND_RECORD_INSTANCE || r->active == 0 || !r->instance) return nullptr;
  SoundInstance* in = r->instance;
  return in->handle == handle && in->records[0] == i ? in : nullptr;
}

// The lock is released before the pointer is returned, and another thread may then stop the
// instance. A caller that goes on to use the pointer should hold the lock around both steps; the
// lock is recursive.
SoundInstance* sound_instance_lookup_locked(SoundInstanceTable* t, SoundInstanceHandle handle) {
  if (!t || !t->engine) return nullptr;
  if (sound_engine_lock(t->engine) != 0) return nullptr;
  SoundInstance* in = sound_instance_lookup(t, handle);
  sound_engine_unlock(t->engine);
  return in;
}

int sound_instance_update_send_held(SoundInstanceTable* t, SoundInstance* in) {
  if (!t || !in || !t->engine) return ZARN_EINVAL;
  return recompute_send(t, in);
}

int sound_instance_update_send(SoundInstanceTable* t, SoundInstance* in) {
  if (!t || !t->engine) return ZARN_EINVAL;
  return locked_call(t->engine, [&] { return sound_instance_update_send_held(t, in); });
}

uint8_t sound_instance_group_new_held(SoundInstanceTable* t) {
  if (!t || !t->attached) return 0;
  // Ids run from 1 to 255, since 0 means no group, and the search starts after the last one given
  // out: 254 is followed by 255, then 1. Held records count as using their id. An id is not
  // reserved until it is linked, but the moved counter makes the next call try others first.
  uint8_t id = t->shared->group_counter;
  for (uint32_t n = 0; n < 255; ++n) {
    id = (uint8_t)(id == 255 ? 1 : id + 1);
    bool used = false;
    for (uint64_t i = 0; i < t->record_count && !used; ++i) {
      used = t->records[i].active != 0 && t->records[i].group_id == id;
    }
    if (!used) {
      t->shared->group_counter = id;
      return id;
    }
  }
  return 0;
}

uint8_t sound_instance_group_new(SoundInstanceTable* t) {
  if (!t || !t->engine) return 0;
  if (sound_engine_lock(t->engine) != 0) return 0;
  uint8_t id = sound_instance_group_new_held(t);
  sound_engine_unlock(t->engine);
  return id;
}

int sound_instance_group_link_held(SoundInstanceTable* t, SoundInstance* const* list, uint64_t count,
                                   uint8_t group_id) {
  if (!t || !t->attached || !list || count == 0 || count > SOUND_INSTANCE_MAX_RECORDS) return ZARN_EINVAL;
  for (uint64_t i = 0; i < count; ++i) {
    SoundInstance* in = list[i];
    // The whole list is checked before any record is marked, so a bad entry leaves every old group
    // as it was.
    if (!in || in->stopped || !owned_record(t, in) || sound_instance_lookup(t, in->handle) != in) return ZARN_EINVAL;
    for (uint64_t j = 0; j < i; ++j) {
      // The same instance twice would make the list look longer than the group free_record later
      // counts.
      if (list[j] == in) return ZARN_EINVAL;
    }
  }
  for (uint64_t i = 0; i < count; ++i) {
    SoundEngineVoiceRecord* r = &t->records[list[i]->records[0]];
    // A group of one is stored as no group, which spares free_record the holding of a last member.
    r->group_id = count == 1 ? 0 : group_id;
    // The flag goes to the last in the list; it marks the member that free_record holds if it ends
    // early.
    r->last_member = count >= 2 && i == count - 1 ? 1 : 0;
  }
  return ZARN_OK;
}

int sound_instance_group_link(SoundInstanceTable* t, SoundInstance* const* list, uint64_t count, uint8_t group_id) {
  if (!t || !t->engine) return ZARN_EINVAL;
  return locked_call(t->engine, [&] { return sound_instance_group_link_held(t, list, count, group_id); });
}

// ---- channel end, tick, declick ----------------------------------------------------------------

int sound_instance_channel_end_held(SoundInstanceTable* t, SoundInstance* in, uint32_t c) {
  // Ends one channel when its sound has run out. The record goes back at once, while the source
  // stays open as long as the other channel plays; the last channel to end also closes the source
  // and marks the instance stopped.
  if (!t || !in || !t->engine || c >= in->channels || c >= SOUND_INSTANCE_CHANNELS) return ZARN_EINVAL;
  if (!in->channel[c].active || in->locked || t->output_channels > SOUND_INSTANCE_OUTPUTS) return ZARN_EINVAL;
  channel_release(t, in, c);
  // Read before free_record, which may free the instance. The caller must not use in afterwards
  // unless another channel is still active.
  uint16_t record = in->records[c];
  bool other_active = false;
  for (uint32_t k = 0; k < in->channels; ++k) other_active = other_active || (k != c && in->channel[k].active);
  if (!other_active) {
    if (!voice_source_close(&in->source)) return ZARN_EBUSY;
    in->envelope = nullptr;
    in->stopped = 1;
  }
  if (record < t->record_count && t->records[record].instance == in) free_record(t, record);
  return ZARN_OK;
}

int sound_instance_channel_end(SoundInstanceTable* t, SoundInstance* in, uint32_t c) {
  if (!t || !t->engine) return ZARN_EINVAL;
  return locked_call(t->engine, [&] { return sound_instance_channel_end_held(t, in, c); });
}

int sound_instance_table_tick_held(SoundInstanceTable* t) {
  if (!t || !t->engine || !t->attached) return ZARN_EINVAL;
  SoundEngine* e = t->engine;
  if (engine_busy(e) || t->output_channels > SOUND_INSTANCE_OUTPUTS || t->output_channels < e->panned_speakers) {
    return ZARN_EBUSY;
  }
  for (uint64_t i = 0; i < t->record_count; ++i) {
    SoundInstance* in = first_record_instance(t, i);
    // This first pass changes nothing, so an instance that cannot be ticked stops the tick before
    // any other has moved.
    if (in && !in->stopped && (!in->started || in->locked)) return ZARN_ENOTSUP;
  }
  // The walk goes by record and looks each instance up when it gets there, because a tick can stop
  // an instance and free it.
  for (uint64_t i = 0; i < t->record_count; ++i) {
    const SoundEngineVoiceRecord* r = &t->records[i];
    if (r->kind == SOUND_RECORD_VOICE) {
      SoundVoice* v = first_record_voice(t, i);
      // A voice's further records are passed over, so a stream voice with several channels is
      // ticked once.
      if (!v) continue;
      int rc = sound_voice_tick(v);
      if (rc != 0) return rc;
      continue;
    }
    SoundInstance* in = first_record_instance(t, i);
    if (!in || in->stopped) continue;
    int rc = tick_instance(t, in);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int sound_instance_table_tick(SoundInstanceTable* t) {
  if (!t || !t->engine) return ZARN_EINVAL;
  return locked_call(t->engine, [&] { return sound_instance_table_tick_held(t); });
}

// Overwrites the start of each buffer and then writes the fade, so it must run before anything
// else is mixed into those samples.
int sound_instance_table_declick_held(SoundInstanceTable* t, float* const* buffers) {
  if (!t || !t->shared || !buffers || t->output_channels > SOUND_INSTANCE_OUTPUTS) return ZARN_EINVAL;
  for (uint32_t k = 0; k < t->output_channels; ++k) {
    if (!buffers[k]) return ZARN_EINVAL;
  }
  for (uint32_t k = 0; k < t->output_channels; ++k) {
    float* b = buffers[k];
    for (uint32_t j = 0; j < SOUND_DECLICK_SAMPLES; ++j) b[j] = 0.0f;
    float level = t->shared->declick[k];
    if (level == 0.0f) continue;
    for (uint32_t j = 0; j < SOUND_DECLICK_SAMPLES; ++j) {
      // Sample j gets level * (SOUND_DECLICK_SAMPLES - j) / 17, a straight line down: a level of
      // 1700 falls by 100 a sample and ends at 100.
      b[j] = x87_expr_mul_div_add(level, x87_u32_to_f32(SOUND_DECLICK_SAMPLES - j), 17.0f, b[j]);
    }
    // The level is used up here. Kept, the same fade would be heard again in the next block.
    t->shared->declick[k] = 0.0f;
  }
  return ZARN_OK;
}

int sound_instance_table_declick(SoundInstanceTable* t, float* const* buffers) {
  if (!t || !t->engine) return ZARN_EINVAL;
  return locked_call(t->engine, [&] { return sound_instance_table_declick_held(t, buffers); });
}

int sound_engine_set_master_volume_held(SoundEngine* e, int32_t volume) {
  if (!e || volume < 0 || volume > 127) return ZARN_EINVAL;
  // With no voice records there is nothing playing to update, and the value is simply kept for
  // later starts.
  if (!e->records || e->record_count == 0) {
    e->master_volume = (int8_t)volume;
    return ZARN_OK;
  }
  if (engine_busy(e)) return ZARN_EBUSY;
  SoundInstanceTable* t = e->instance_table;
  // This pass only checks, so a refusal leaves the old master volume and all gains in place.
  for (uint64_t i = 0; i < e->record_count; ++i) {
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind == SOUND_RECORD_VOICE && !r->voice) return ZARN_ENOTSUP;
    if (r->kind != SOUND_RECORD_INSTANCE || !t) continue;
    SoundInstance* in = first_record_instance(t, i);
    if (!in || in->stopped) continue;
    if (!in->started || in->locked) return ZARN_ENOTSUP;
    if (!in->first_range && i < second_range_start(e)) return ZARN_ENOTSUP;
    for (uint32_t c = 0; c < in->channels; ++c) {
      if (!in->channel[c].active) return ZARN_ENOTSUP;
    }
  }
  // Stored before the gains are worked out, because recompute_gains reads it from the engine.
  e->master_volume = (int8_t)volume;
  for (uint64_t i = 0; t && i < e->record_count; ++i) {
    SoundInstance* in = first_record_instance(t, i);
    if (!in || in->stopped) continue;
    int rc = recompute_gains(t, in);
    if (rc != 0) return rc;
  }
  for (uint64_t i = 0; t && i < e->record_count; ++i) {
    SoundVoice* v = first_record_voice(t, i);
    if (!v) continue;
    int rc = sound_voice_update_volume(v);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int sound_engine_set_master_volume(SoundEngine* e, int32_t volume) {
  if (!e) return ZARN_EINVAL;
  return locked_call(e, [&] { return sound_engine_set_master_volume_held(e, volume); });
}

// ---- setters -----------------------------------------------------------------------------------

int sound_instance_set_bend_held(SoundInstanceTable* t, SoundInstanceHandle h, uint8_t bend, int32_t* out) {
  int32_t a[1] = {bend};
  return apply_setter(t, h, member_bend, nullptr, a, out);
}
int sound_instance_set_pan_held(SoundInstanceTable* t, SoundInstanceHandle h, int16_t angle, int32_t second,
                                int32_t* out) {
  int32_t a[2] = {angle, second};
  return apply_setter(t, h, member_pan, voice_pan, a, out);
}
int sound_instance_release_held(SoundInstanceTable* t, SoundInstanceHandle h, int32_t* out) {
  return apply_setter(t, h, member_release, nullptr, nullptr, out);
}
int sound_instance_set_volume_held(SoundInstanceTable* t, SoundInstanceHandle h, int32_t volume, int32_t* out) {
  if (volume < 0 || volume > 127) {
    // apply_setter is not reached for a bad value, so the result code is cleared here to keep an
    // old one from being read as a result.
    if (out) *out = SOUND_CODE_NONE;
    return ZARN_EINVAL;
  }
  int32_t a[1] = {volume};
  return apply_setter(t, h, member_volume, nullptr, a, out);
}
int sound_instance_ramp_volume_held(SoundInstanceTable* t, SoundInstanceHandle h, int32_t ticks, int32_t target,
                                    int32_t* out) {
  // -1 ramps below silence, so the sound ends once the ramp has run.
  if (target < -1 || target > 127) {
    if (out) *out = SOUND_CODE_NONE;
    return ZARN_EINVAL;
  }
  // Both ramp forms, for instances and for stream voices, read the ticks from the first entry and
  // the target from the second.
  int32_t a[2] = {ticks, target};
  return apply_setter(t, h, member_ramp, voice_ramp, a, out);
}
int sound_instance_set_gain_held(SoundInstanceTable* t, SoundInstanceHandle h, int8_t gain, int32_t* out) {
  int32_t a[1] = {gain};
  return apply_setter(t, h, member_gain, nullptr, a, out);
}
int sound_instance_set_send_held(SoundInstanceTable* t, SoundInstanceHandle h, int8_t send, int32_t* out) {
  int32_t a[1] = {send};
  return apply_setter(t, h, member_send, nullptr, a, out);
}
int sound_instance_set_send_selector_held(SoundInstanceTable* t, SoundInstanceHandle h, int32_t selector, int8_t send,
                                          int32_t* out) {
  // Only selector 0 is supported, and it is the plain send setter.
  if (selector != 0) {
    if (out) *out = SOUND_CODE_NONE;
    return ZARN_ENOTSUP;
  }
  return sound_instance_set_send_held(t, h, send, out);
}
int sound_instance_set_filter_held(SoundInstanceTable* t, SoundInstanceHandle h, uint16_t cutoff, int32_t* out) {
  int32_t a[1] = {cutoff};
  return apply_setter(t, h, member_filter, voice_filter, a, out);
}
int sound_instance_set_pitch_held(SoundInstanceTable* t, SoundInstanceHandle h, uint16_t multiplier, int32_t* out) {
  int32_t a[1] = {multiplier};
  return apply_setter(t, h, member_pitch, nullptr, a, out);
}

// The setters from here on only add the lock to their held forms. If the lock cannot be taken they
// return its error with out untouched, so out may be read only after the return value has been
// checked.
int sound_instance_set_bend(SoundInstanceTable* t, SoundInstanceHandle h, uint8_t bend, int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_bend_held(t, h, bend, out); });
}
int sound_instance_set_pan(SoundInstanceTable* t, SoundInstanceHandle h, int16_t angle, int32_t second,
                           int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_pan_held(t, h, angle, second, out); });
}
int sound_instance_release(SoundInstanceTable* t, SoundInstanceHandle h, int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_release_held(t, h, out); });
}
int sound_instance_set_volume(SoundInstanceTable* t, SoundInstanceHandle h, int32_t volume, int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_volume_held(t, h, volume, out); });
}
int sound_instance_ramp_volume(SoundInstanceTable* t, SoundInstanceHandle h, int32_t ticks, int32_t target,
                               int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_ramp_volume_held(t, h, ticks, target, out); });
}
int sound_instance_set_gain(SoundInstanceTable* t, SoundInstanceHandle h, int8_t gain, int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_gain_held(t, h, gain, out); });
}
int sound_instance_set_send(SoundInstanceTable* t, SoundInstanceHandle h, int8_t send, int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_send_held(t, h, send, out); });
}
int sound_instance_set_send_selector(SoundInstanceTable* t, SoundInstanceHandle h, int32_t selector, int8_t send,
                                     int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_send_selector_held(t, h, selector, send, out); });
}
int sound_instance_set_filter(SoundInstanceTable* t, SoundInstanceHandle h, uint16_t cutoff, int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_filter_held(t, h, cutoff, out); });
}
int sound_instance_set_pitch(SoundInstanceTable* t, SoundInstanceHandle h, uint16_t multiplier, int32_t* out) {
  return setter_locked(t, out, [&] { return sound_instance_set_pitch_held(t, h, multiplier, out); });
}
