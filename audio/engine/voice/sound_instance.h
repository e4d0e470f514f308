// The sound instance table: a bank layer playing on one engine voice record (mono) or two
// (stereo), with its source, a resampler per channel, volume, envelope, step sequences,
// pitch, pan, filters and send.
//
// Instances are reached by handle: the first record's index in the low byte, a serial
// above it that advances by 256 on every start, so a handle kept after its sound ended
// finds nothing instead of somebody else's sound. Instances started together may share a
// group id on their first records; a stop or a setter on one then reaches them all. A
// group's flagged last member keeps its record held (active 2) once it has stopped, so the
// group id stays taken until the group has one other member left; both go together.
//
// Every operation runs under the engine lock. The plain names take it themselves; the
// _held forms are for callers that hold it already (the lookup is the other way round:
// sound_instance_lookup expects the lock, sound_instance_lookup_locked takes it).
#pragma once

#include <stdint.h>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/voice_filters.h"
#include "audio/engine/voice/voice_gain.h"
#include "audio/engine/voice/voice_source.h"
#include "game/loop/game_random.h"

enum : uint32_t {
  SOUND_INSTANCE_CHANNELS = 2,
  SOUND_INSTANCE_OUTPUTS = 6,
  SOUND_INSTANCE_MAX_RECORDS = 256,
  SOUND_DECLICK_SAMPLES = 16,
  SOUND_INSTANCE_MAX_PRIORITY = 100,  // records above it are never stolen
};

enum : int32_t {
  SOUND_HANDLE_NONE = -1,
  SOUND_SERIAL_STEP = 256,
  SOUND_CODE_NONE = -8,       // no such bank, blob, instrument or item
  SOUND_CODE_NOTHING = -9,    // nothing could be played
};

enum : uint16_t { SOUND_RECORD_UNSET = 0xFFFF };

typedef int32_t SoundInstanceHandle;

// The first fields of the sound device: what the instance table shares with stream voices.
struct SoundInstanceShared {
  int32_t serial;
  uint16_t scratch[6];  // the records a creation picks, one per channel of a stream voice
  float declick[SOUND_INSTANCE_OUTPUTS];
  float tail[6];        // what released stream voices last sent and played per panned speaker
  uint8_t group_counter;
};

// The play parameters of one bank sound (defaults: sound_play_params_init).
struct SoundPlayParams {
  int8_t volume;
  int8_t gain;
  int8_t send;
  int16_t pan;
  int16_t note;
  uint16_t pitch;      // 1/4096
  uint16_t cutoff;     // Hz, 0xFFFF open
  uint16_t high_pass;  // Hz, 0 off
  uint8_t bend;        // 64 none
  int32_t velocity;
  int32_t detune;      // cents
  uint8_t selection_velocity;
  uint8_t selection_note;
};

void sound_play_params_init(SoundPlayParams* params);

// Where a channel's mix of one block stands, so a failed call resumes (with the same
// arguments) instead of mixing twice.
struct SoundChannelMix {
  uint8_t busy;
  uint8_t ramp_done;
  uint32_t frames;
  uint32_t buffer_count;
  float* buffers[SOUND_INSTANCE_OUTPUTS];
};

struct SoundInstanceChannel {
  float send_previous;
  float send;
  float last_sample;
  float gains[SOUND_INSTANCE_OUTPUTS];
  float previous_gains[SOUND_INSTANCE_OUTPUTS];
  float pan_gains[SOUND_INSTANCE_OUTPUTS];
  SoundStepBlock steps;
  uint8_t started;
  LowPassState* low_pass;
  HighPassState* high_pass;
  VoiceFilterState* voice_filter;
  uint8_t active;
  uint8_t gains_changed;  // the next block ramps from the previous gains
  SoundChannelMix mix;
};

struct SoundInstance {
  SoundInstance* next;
  VoiceSource source;
  VoiceResampler resamplers[SOUND_INSTANCE_CHANNELS];
  SoundInstanceChannel channel[SOUND_INSTANCE_CHANNELS];
  const PatchEnvelopeSegment* envelope;  // the layer's table; null once stopped
  int32_t envelope_level;                // 16.16
  int32_t envelope_step;
  int32_t envelope_ticks;
  int32_t volume;                        // 16.16
  int32_t volume_step;                   // 0: no ramp
  int32_t volume_target;
  uint32_t sample_count;
  uint16_t pitch_ratio;                  // 1/4096
  uint16_t pitch_multiplier;
  uint16_t final_pitch;
  int8_t gain;
  int8_t velocity_volume;
  int8_t layer_send;
  int8_t send;
  float level;
  SoundInstanceHandle handle;
  int32_t error;
  int16_t bank_index;
  int16_t pan;
  int16_t pitch_cents;
  int16_t bend_range;
  uint8_t bend;
  SoundVolumeSequence pitch_sequence;
  int16_t pitch_depth;
  uint8_t volume_wrap;
  uint8_t pitch_wrap;
  uint8_t pitch_step;
  uint16_t records[SOUND_INSTANCE_CHANNELS];  // ascending
  int8_t segment_count;
  int8_t segment;
  int8_t release_segment;
  uint8_t channels;
  uint8_t stopped;
  uint8_t started;
  uint8_t first_range;
  uint8_t locked;  // a render is working on it
};

struct SoundInstanceTable {
  SoundEngine* engine;
  SoundEngineVoiceRecord* records;
  SoundInstance* instances;  // newest first
  uint64_t record_count;
  SoundInstanceShared* shared;
  uint8_t output_channels;
  uint8_t attached;
};

// 22 for null arguments, a bound table or one holding instances, an engine without records
// or with more than 256; 16 while the engine has a table or a render or walk is between
// steps.
int sound_instance_table_attach(SoundInstanceTable* table, SoundEngine* engine, SoundInstanceShared* shared);
int sound_instance_table_attach_held(SoundInstanceTable* table, SoundEngine* engine, SoundInstanceShared* shared);
// 16 while instances exist or a render or walk is between steps; 22 when not attached.
int sound_instance_table_detach(SoundInstanceTable* table);
int sound_instance_table_detach_held(SoundInstanceTable* table);

// Starts layer `layer` of entry `instrument` of the bank on records [range_start,
// range_end), which must be the first range or the second. 0 with *out the instance; 22
// bad arguments, 129 an unusable layer or range, 28 no record free or stealable, 12
// memory, 2 no such instrument, 16 engine busy. A failure after the instance existed stops
// it again; when that stop fails too, the instance comes back in *out with its error.
int sound_instance_start(SoundInstanceTable* table, BankBlob* bank, int32_t bank_index, uint32_t instrument,
                         uint32_t layer, uint64_t range_start, uint64_t range_end, uint8_t priority,
                         const SoundPlayParams* params, GameRandom* random, SoundInstance** out);
int sound_instance_start_held(SoundInstanceTable* table, BankBlob* bank, int32_t bank_index, uint32_t instrument,
                              uint32_t layer, uint64_t range_start, uint64_t range_end, uint8_t priority,
                              const SoundPlayParams* params, GameRandom* random, SoundInstance** out);

// Stops the instance, or its whole group. 22 for an instance that is not this table's, 16
// while busy or while a source cannot be released yet (retried by the next stop), 129 while
// a group member is locked.
int sound_instance_stop(SoundInstanceTable* table, SoundInstance* instance);
int sound_instance_stop_held(SoundInstanceTable* table, SoundInstance* instance);
// Every instance of a bank; the first error, after trying them all.
int sound_instance_table_stop_bank(SoundInstanceTable* table, int32_t bank_index);
int sound_instance_table_stop_bank_held(SoundInstanceTable* table, int32_t bank_index);

// The instance of a handle, or null when it is stale.
SoundInstance* sound_instance_lookup(SoundInstanceTable* table, SoundInstanceHandle handle);
SoundInstance* sound_instance_lookup_locked(SoundInstanceTable* table, SoundInstanceHandle handle);

int sound_instance_update_send(SoundInstanceTable* table, SoundInstance* instance);
int sound_instance_update_send_held(SoundInstanceTable* table, SoundInstance* instance);

// A group id 1..255 no active record uses, or 0.
uint8_t sound_instance_group_new(SoundInstanceTable* table);
uint8_t sound_instance_group_new_held(SoundInstanceTable* table);
// 22 unless every instance is live, playing and listed once.
int sound_instance_group_link(SoundInstanceTable* table, SoundInstance* const* instances, uint64_t count,
                              uint8_t group_id);
int sound_instance_group_link_held(SoundInstanceTable* table, SoundInstance* const* instances, uint64_t count,
                                   uint8_t group_id);

// The render's call when a channel's data ran out.
int sound_instance_channel_end(SoundInstanceTable* table, SoundInstance* instance, uint32_t channel);
int sound_instance_channel_end_held(SoundInstanceTable* table, SoundInstance* instance, uint32_t channel);

// The 10 ms tick: sequences, ramps and envelopes.
int sound_instance_table_tick(SoundInstanceTable* table);
int sound_instance_table_tick_held(SoundInstanceTable* table);

// Before each block: the first 16 samples of each of the table's output buffers fade out
// what stopped instances last played.
int sound_instance_table_declick(SoundInstanceTable* table, float* const* buffers);
int sound_instance_table_declick_held(SoundInstanceTable* table, float* const* buffers);

// 0..127 (22 outside).
int sound_engine_set_master_volume(SoundEngine* engine, int32_t volume);
int sound_engine_set_master_volume_held(SoundEngine* engine, int32_t volume);

// Setters by handle. They reach every member of the handle's group. A stale handle returns
// 0 and changes nothing. *out: the instance's first record, -8 for none, 0 when nothing
// changed. 129 while a member is not started, stopped or locked.
// The pan, filter and ramp setters also reach stream voices, named by the handle or met in
// the group: the voice's pan offset, low-pass and fade, with their own refusals (*out the
// voice's first record). The other setters refuse a voice's handle with 129 and pass over
// voices in a group. A ramp to -1 fades the sound out and ends it.
int sound_instance_set_bend(SoundInstanceTable* table, SoundInstanceHandle handle, uint8_t bend, int32_t* out);
int sound_instance_set_pan(SoundInstanceTable* table, SoundInstanceHandle handle, int16_t angle, int32_t second,
                           int32_t* out);
int sound_instance_release(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t* out);
int sound_instance_set_volume(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t volume, int32_t* out);
int sound_instance_ramp_volume(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t ticks, int32_t target,
                               int32_t* out);
int sound_instance_set_gain(SoundInstanceTable* table, SoundInstanceHandle handle, int8_t gain, int32_t* out);
int sound_instance_set_send(SoundInstanceTable* table, SoundInstanceHandle handle, int8_t send, int32_t* out);
int sound_instance_set_send_selector(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t selector,
                                     int8_t send, int32_t* out);
int sound_instance_set_filter(SoundInstanceTable* table, SoundInstanceHandle handle, uint16_t cutoff, int32_t* out);
int sound_instance_set_pitch(SoundInstanceTable* table, SoundInstanceHandle handle, uint16_t multiplier,
                             int32_t* out);

int sound_instance_set_bend_held(SoundInstanceTable* table, SoundInstanceHandle handle, uint8_t bend, int32_t* out);
int sound_instance_set_pan_held(SoundInstanceTable* table, SoundInstanceHandle handle, int16_t angle,
                                int32_t second, int32_t* out);
int sound_instance_release_held(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t* out);
int sound_instance_set_volume_held(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t volume,
                                   int32_t* out);
int sound_instance_ramp_volume_held(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t ticks,
                                    int32_t target, int32_t* out);
int sound_instance_set_gain_held(SoundInstanceTable* table, SoundInstanceHandle handle, int8_t gain, int32_t* out);
int sound_instance_set_send_held(SoundInstanceTable* table, SoundInstanceHandle handle, int8_t send, int32_t* out);
int sound_instance_set_send_selector_held(SoundInstanceTable* table, SoundInstanceHandle handle, int32_t selector,
                                          int8_t send, int32_t* out);
int sound_instance_set_filter_held(SoundInstanceTable* table, SoundInstanceHandle handle, uint16_t cutoff,
                                   int32_t* out);
int sound_instance_set_pitch_held(SoundInstanceTable* table, SoundInstanceHandle handle, uint16_t multiplier,
                                  int32_t* out);
