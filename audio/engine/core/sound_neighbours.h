// What the sound core reaches above itself, through tables of operations installed by the
// product. Until the output's looping voices exist the table comes from
// sound_neighbours_unbuilt(), whose entries answer 129; the tests install scripted doubles.
// The unbuilt module table registers no retirement hook and reports that without an error.
#pragma once

#include <stdint.h>

struct GameModule;
struct SharedBlock;
struct SharedBlockProvider;

// The DSP's parameter records, opaque here: the DSP fills them and reads them back.
enum : uint32_t {
  SOUND_DSP_STATE_BYTES = 4096,
  SOUND_DSP_PARAMS_BYTES = 2048,
};

struct SoundDspState {
  alignas(8) uint8_t bytes[SOUND_DSP_STATE_BYTES];
};

struct SoundDspParams {
  alignas(8) uint8_t bytes[SOUND_DSP_PARAMS_BYTES];
};

// The I3DL2 listener properties in their standard order, after the mask of valid fields.
struct SoundI3dl2 {
  uint32_t mask;
  int32_t room;
  int32_t room_hf;
  float room_rolloff_factor;
  float decay_time;
  float decay_hf_ratio;
  int32_t reflections;
  float reflections_delay;
  int32_t reverb;
  float reverb_delay;
  float diffusion;
  float density;
  float hf_reference;
};

// What the output calls of its DSP: the headroom query and the block processing.
struct SoundDspLink {
  void* link;
  int (*headroom)(void* link, uint8_t* out);
  int (*process)(void* link, const float* mix, uint32_t values, int16_t* device, uint32_t frames);
};

struct SoundOutputFormat {
  uint16_t tag;            // 0 PCM
  uint16_t channels;
  uint16_t bits;
  uint16_t block_align;    // bytes per frame
  uint32_t rate;
  uint32_t samples_per_block;
};

struct SoundMixbinSend {
  uint32_t mixbin;
  int32_t millibels;
};

// One looping voice of the audio output playing a shared block.
struct SoundOutputOps {
  void* context;
  int (*output_voice_create)(void* context, const SoundOutputFormat* format, void** out_voice);
  int (*output_voice_set_buffer)(void* context, void* voice, SharedBlock* block, uint64_t offset, uint64_t length);
  // The start offset of the two values as a level in millibels.
  int (*output_voice_set_volume)(void* context, void* voice, int32_t first, int32_t second);
  int (*output_voice_set_mixbins)(void* context, void* voice, const SoundMixbinSend* sends, uint32_t count);
  int (*output_voice_play)(void* context, void* voice, uint32_t flags);  // 1 looping
  // The play cursor in bytes of the buffer; 1 while it is not available yet.
  int (*output_voice_position)(void* context, void* voice, uint32_t* out_bytes);
  int (*output_voice_stop)(void* context, void* voice);
  int (*output_voice_destroy)(void* context, void* voice);
  // The output the sound device attaches, over the device's block provider.
  int (*audio_output_create)(void* context, SharedBlockProvider* provider, void** out_output);
  int (*audio_output_destroy)(void* context, void** output);
  // Negative codes are the output's own.
  int (*audio_output_attach_dsp)(void* context, void* output, const SoundDspLink* link);
  // Runs the callback between two blocks of the output; its result.
  int (*audio_output_call_idle)(void* context, void* output, int (*callback)(void* argument), void* argument);
  int (*output_dsp_create)(void* context, const SoundDspState* state, void** out_dsp);
  int (*output_dsp_hooks)(void* context, void* dsp, SoundDspLink* out);
  int (*output_dsp_set_params)(void* context, void* dsp, const SoundDspParams* params);
  int (*output_dsp_destroy)(void* context, void** dsp);
  int (*dsp_state_defaults)(void* context, const void* settings, SoundDspState* state);
  int (*dsp_mix_defaults)(void* context, SoundDspState* state);
  int (*dsp_compute_reverb)(void* context, const SoundDspState* state, const SoundI3dl2* listener,
                            SoundDspParams* out);
};

typedef int (*SoundRetireFn)(void* argument);

// The game module the sound device belongs to: its retirement hook table.
struct SoundModuleOps {
  void* context;
  // *registered 0 when the module's table is full (not an error).
  int (*add_retire_hook)(void* context, GameModule* module, SoundRetireFn fn, void* argument, int* registered);
  int (*remove_retire_hook)(void* context, GameModule* module, SoundRetireFn fn, void* argument);
};

struct SoundNeighbours {
  const SoundOutputOps* output;
  const SoundModuleOps* module;  // null: the unbuilt one
};

const SoundNeighbours* sound_neighbours_unbuilt(void);
// Installs the tables (null: the unbuilt ones) and returns what was installed before.
const SoundNeighbours* sound_neighbours_install(const SoundNeighbours* neighbours);
const SoundNeighbours* sound_neighbours(void);
// The installed module table, or the unbuilt one.
const SoundModuleOps* sound_neighbours_module(void);
