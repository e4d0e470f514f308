// Stream voices: a streamed sound (music, speech, movie sound) playing through one engine
// voice record of the stream range per stream channel, with its own channel readers,
// gains, fade, pitch and filters.
//
// A voice is created from an owner's stream slot: on success the stream moves from the
// owner into the voice, and goes back to the owner when the voice is destroyed. Records
// are taken oldest-free first, then stolen from owners of priority 100 or less. Every call
// here runs under the engine lock, taken by the caller.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/audio_stream.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/engine/voice/voice_filters.h"

enum : uint32_t {
  SOUND_VOICE_CHANNELS = 6,
  SOUND_VOICE_PANNED = 5,
  SOUND_VOICE_SERIAL_LAST = 0x7FFFFF00,
  SOUND_VOICE_STEP_MAX = 0x40000,  // 4.0 in 16.16
};

// Where the mix of one channel of one block stands, so a failed call resumes.
struct SoundVoiceMix {
  uint8_t busy;
  uint8_t ramp_done;
  uint32_t channel;
  uint32_t frames;
  uint32_t buffer_count;
  float* buffers[SOUND_VOICE_CHANNELS];
};

struct SoundVoice {
  AudioStream* stream;
  SoundEngine* engine;
  uint16_t records[SOUND_VOICE_CHANNELS];  // ascending
  uint32_t channel_count;
  SoundVoice** owner_slot;
  AudioStream** owner_record;              // the owner's stream slot
  const uint32_t* owner_busy;              // non-zero while the owner works with the voice
  int32_t handle;
  int32_t fade_volume;                     // 16.16, integer part 0..127
  int32_t fade_step;
  int32_t fade_target;
  uint8_t stopping;                        // the fade ended below 0 and the release is due
  uint16_t base_angles[SOUND_VOICE_CHANNELS];
  int8_t volume;
  uint8_t output_channels;
  int8_t level;
  int8_t send_level;
  float base_gain;
  float send_current[SOUND_VOICE_CHANNELS];
  float send_target[SOUND_VOICE_CHANNELS];
  float last_sample[SOUND_VOICE_CHANNELS];
  uint8_t given_back[SOUND_VOICE_CHANNELS];
  uint8_t setup_done;
  uint8_t volume_pending;
  uint16_t pitch;                          // 1/4096
  uint8_t pitch_pending;
  uint16_t pitch_pending_value;
  uint32_t pitch_next;                     // the channel a pending change resumes at
  uint8_t low_pass_pending;
  uint32_t low_pass_pending_value;
  uint32_t low_pass_next;
  StreamChannelReader readers[SOUND_VOICE_CHANNELS];
  LowPassState* low_pass[SOUND_VOICE_CHANNELS];
  HighPassState* high_pass[SOUND_VOICE_CHANNELS];
  float target_gains[SOUND_VOICE_CHANNELS][SOUND_VOICE_CHANNELS];
  float current_gains[SOUND_VOICE_CHANNELS][SOUND_VOICE_CHANNELS];
  float pan_gains[SOUND_VOICE_CHANNELS][SOUND_VOICE_PANNED];
  uint8_t ramp[SOUND_VOICE_CHANNELS];
  SoundVoiceMix mix;
  uint8_t mixing;                          // a channel of it is being mixed
  uint8_t playing;
  int32_t error;                           // the first failure of a channel read
};

// The grants of a request mask for sample kind `kind` from the engine's capability words:
// the placement and control bits granted, or 0 when neither word satisfies the request.
uint32_t sound_engine_caps_select(uint32_t request, uint32_t kind);

// 0 with *slot the voice; 22 bad arguments, 16 busy, 129 unsupported stream or grants or
// an output not started, 28 no record free or stealable, 12 memory.
int sound_voice_create(SoundVoice** slot, AudioStream** owner_record, SoundEngine* engine, uint32_t request,
                       uint8_t priority, uint16_t pitch);
int sound_voice_bind(SoundVoice* voice, SoundVoice** owner_slot, AudioStream** owner_record, const uint32_t* busy,
                     int32_t volume);
int sound_voice_setup(SoundVoice* voice, int8_t volume, int8_t level, int8_t send_level, const uint16_t* angles,
                      uint32_t output_channels);
int sound_voice_start(SoundVoice* voice);
int sound_voice_set_pan_offset(SoundVoice* voice, int32_t offset);
int sound_voice_set_angles(SoundVoice* voice, const uint16_t* angles, uint32_t output_channels);
int sound_voice_apply_volume(SoundVoice* voice, int8_t level, float base_gain);
int sound_voice_update_volume(SoundVoice* voice);
int sound_voice_set_level(SoundVoice* voice, int8_t level);
int sound_voice_set_send(SoundVoice* voice, int8_t send_level);
int sound_voice_update_send(SoundVoice* voice);
// Resumable: 16 from a busy reader, and the next call continues at that channel.
int sound_voice_set_pitch(SoundVoice* voice, uint16_t pitch);
int sound_voice_set_lowpass(SoundVoice* voice, uint32_t cutoff);
// Only before the voice plays; 16385 when a channel was already given back.
int sound_voice_set_highpass(SoundVoice* voice, uint32_t cutoff);
int sound_voice_set_fade_volume(SoundVoice* voice, int32_t volume);
int sound_voice_fade_to(SoundVoice* voice, int32_t ticks, int32_t target);
int sound_voice_tick(SoundVoice* voice);
int sound_voice_release(SoundVoice* voice);
int sound_voice_free_records(SoundVoice* voice);
// Resumable while the stream is closing its voice side; out[0] done, out[1] the close error.
int sound_voice_destroy(SoundVoice** slot, AudioStream** owner_record, int64_t* out);
int sound_voice_destroy_simple(SoundVoice** slot, AudioStream** owner_record);

AudioStream* sound_voice_stream(const SoundVoice* voice);
int32_t sound_voice_handle(const SoundVoice* voice);
int sound_voice_get_volume(const SoundVoice* voice, int32_t* out);
int sound_voice_owns_record(const SoundVoice* voice, uint64_t record);
SoundVoice* sound_engine_voice_lookup(SoundEngine* engine, int32_t handle);

// One channel of a voice into buffers[0..count) (the lock held). Resumable with the same
// arguments. A channel whose stream read or filter fails releases the voice with its error
// kept and one line reported, and the block goes on.
int sound_voice_mix_channel(SoundVoice* voice, uint32_t channel, float* const* buffers, uint32_t count,
                            uint32_t frames);
// Lines about failed voice channels that were dropped past the cap.
uint64_t sound_voice_failures_suppressed(void);
