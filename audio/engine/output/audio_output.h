// The audio output: voices that play sample data out of the shared sample pool into 32
// summing mixbins, a DSP stage behind hooks that turns the mixbins into 16-bit stereo, and
// the render stream that pulls blocks of 256 frames through render, commit and abort.
//
// Codes: 0 success, -1 bad argument, -2 unsupported format, value or data state, -3 wrong
// state (closing, busy, not ready), -4 pool, buffer or device failure, -5 thread or system
// failure, -6 out of memory, -7 internal inconsistency. Positive values are told per call.
//
// Lock order: the output lock, then the pool's lock (the lease). A successful render keeps
// both until its commit or abort, so the hand-off of a block is one critical section.
// Voices here have no pitch resampler and no filter: their pitch stays 0.
#pragma once

#include <stdint.h>

#include "audio/engine/output/render_device_port.h"
#include "audio/engine/output/voice_reader.h"
#include "host/platform/sync.h"

enum : uint32_t {
  OUTPUT_BLOCK_FRAMES = 256,
  OUTPUT_MIXBINS = 32,
  OUTPUT_CHUNK_FRAMES = 32,
  OUTPUT_MIX_VALUES = OUTPUT_BLOCK_FRAMES * OUTPUT_MIXBINS,  // chunk * 1024 + mixbin * 32 + frame
  OUTPUT_SENDS_MAX = 8,
  OUTPUT_RATE = 48000,
  OUTPUT_ATTENUATION_SILENT = 4095,  // 1/64 dB
  OUTPUT_SAMPLES_MAX = 1u << 24,
  OUTPUT_FORMAT_PCM = 0,
  OUTPUT_FORMAT_ADPCM = 1,
  OUTPUT_PLAY_LOOP = 1u << 0,
  OUTPUT_PLAY_RESTART = 1u << 8,
};

enum : uint64_t { OUTPUT_POSITION_VALID = 1ull << 63 };

// A piece of a pool buffer.
struct OutputRegion {
  void* buffer;
  uint64_t offset;
  uint64_t length;
};

// The sample pool: the provider and its five operations, in this order. Codes are the
// provider's own (negative on failure).
struct OutputPoolLink {
  void* provider;
  int (*open_view)(void* provider, const OutputRegion* region, void** out_view);
  int (*lock)(void* provider, void** out_lease);
  int (*read)(void* provider, void* lease, const void* view, uint64_t offset, void* destination,
              uint64_t length, uint64_t* bytes_read);
  void (*unlock)(void* provider, void* lease);
  int (*close_view)(void* provider, void* view);
};

// The DSP stage: headroom per mixbin (0..31) and one block from the 8192-value mix block
// into 256 stereo frames. Both answer 0 or a failure.
struct OutputDspLink {
  void* link;
  int (*headroom)(void* link, uint8_t out[OUTPUT_MIXBINS]);
  int (*process)(void* link, const float* mix, uint32_t values, int16_t* device, uint32_t frames);
};

struct VoiceFormat {
  uint32_t kind;  // OUTPUT_FORMAT_*
  uint16_t channels;
  uint16_t bits;
  uint16_t block_align;
  uint32_t rate;
  uint16_t samples_per_block;
};

// The accepted formats; samples_per_block 0 is also taken for PCM.
extern const VoiceFormat output_voice_formats[3];

struct MixbinSend {
  uint32_t mixbin;
  int32_t volume;  // millibels
};

struct MixbinLevels {
  int32_t volume;  // millibels, -600 at creation
  uint32_t count;  // 1..8
  uint32_t sets;   // 1 mono, 3 six channels
  uint8_t list[OUTPUT_SENDS_MAX];
  int32_t mixbin_volume[OUTPUT_MIXBINS];  // millibels, by mixbin number
};

struct MixbinEntry {
  uint8_t mixbin;
  uint16_t attenuation;  // 1/64 dB, 4095 silent
};

struct WasapiStream;
struct AudioOutput;

struct OutputVoice {
  OutputVoice* next;
  OutputRegion region;
  uint64_t region_length;
  void* view;
  uint32_t byte_cursor;
  uint32_t loop_start;   // bytes
  uint32_t loop_length;  // bytes
  VoiceFormat format;
  int failed;
  int32_t error;
  int playing;
  int region_failed;
  AudioOutput* output;
  int block_mixed;
  VoiceSource6 source6;
  VoiceCursor cursor6;
  VoiceReadSnapshot snapshot6;
  VoiceSourceMono source_mono;
  VoiceCursor cursor_mono;
  VoiceReadSnapshot snapshot_mono;
  int32_t pitch;  // always 0 here
  uint64_t frames_read;
  int six_channel;
  int mixbins_set;
  int16_t read_buffer[OUTPUT_BLOCK_FRAMES * 6];
  MixbinLevels levels;
  uint64_t position;  // OUTPUT_POSITION_VALID | byte cursor; read and written whole
};

struct AudioOutput {
  PlatformMutex lock;
  OutputPoolLink pool;
  WasapiStream* stream;
  OutputVoice* voices;
  int closing;
  int device_stopped;
  int dsp_attached;
  int started;
  int block_in_flight;
  OutputDspLink dsp;
  void* lease;  // held from a successful render to its commit or abort
};

// Starts the render stream on the system's device (or on port) and runs it. 0 with the
// slot filled; -1; -6; -5; -2 when the device refuses the format. When the stream cannot be
// stopped after a failed run, the output is still handed out with its closing flag set and
// -5 is returned, for a later audio_output_destroy.
int audio_output_create(AudioOutput** slot, const OutputPoolLink* pool);
int audio_output_create_on(AudioOutput** slot, const OutputPoolLink* pool, const RenderDevicePort* port);
// 0 and the slot emptied; -1; -3 while voices exist (nothing changes); -5 when the device
// cannot be stopped or its thread still runs; -7 while a block is in flight. May be called
// again after -5 or -7: the stop commands are sent once.
int audio_output_destroy(AudioOutput** slot);
// 0; -1; -3 when closing or already started.
int audio_output_attach_dsp(AudioOutput* output, const OutputDspLink* dsp);
// Runs callback(argument) under the output lock, between two blocks: its result; -1; -3
// when closing, a block is in flight or the lease is held.
int audio_output_call_idle(AudioOutput* output, int (*callback)(void* argument), void* argument);

int output_voice_create(AudioOutput* output, const VoiceFormat* format, OutputVoice** slot);
int output_voice_set_buffer(OutputVoice* voice, const OutputRegion* region);
// volume = a - b millibels.
int output_voice_set_volume(OutputVoice* voice, int32_t a, int32_t b);
int output_voice_set_mixbins(OutputVoice* voice, const MixbinSend* sends, uint32_t count);
// flags: OUTPUT_PLAY_LOOP, OUTPUT_PLAY_RESTART.
int output_voice_play(OutputVoice* voice, uint32_t flags);
int output_voice_stop(OutputVoice* voice);
int output_voice_destroy(OutputVoice** slot);
// Takes no output lock. 0 with the byte cursor last committed or started; 1 before any;
// -4 once the stream has failed; -1.
int output_voice_position(OutputVoice* voice, uint32_t* out_byte_cursor);

// One record of 8 entries per channel set; -1 for sets outside 1..6, a count above 8 or a
// used mixbin above 31.
int voice_mixbin_levels(const MixbinLevels* levels, MixbinEntry out[][OUTPUT_SENDS_MAX]);
// The gain of an attenuation at a headroom: 10^(-attenuation / 1280) / 2^headroom, exactly
// 0 at 4095. 0 with *out written, -1 when it is not finite.
int output_mixbin_gain(uint32_t attenuation, uint32_t headroom, float* out);

// The read hook of a voice's sources: the pool read under the render's lease.
int output_voice_read(void* voice, uint64_t offset, void* destination, uint64_t length, uint64_t* bytes_read);

// The render stream's callbacks (its thread only).
int audio_output_render(void* output, int16_t* device, uint32_t frames, uint32_t* frames_written);
int audio_output_commit(void* output, uint32_t frames);
void audio_output_abort(void* output);
