// The DSP link of the audio output: the reverb and the speaker stage behind one lock,
// reached by the output through its hooks (headroom query and block processing) and by
// the reverb environment change through output_dsp_set_params between two blocks.
// Codes: -1 bad argument, -5 lock failure, -6 out of memory, -7 internal inconsistency.
#pragma once

#include <stdint.h>

#include "audio/engine/dsp/reverb.h"
#include "audio/engine/dsp/speaker.h"
#include "host/platform/sync.h"

enum : uint32_t {
  OUTPUT_DSP_CHUNKS = SPEAKER_BLOCK_FRAMES / DSP_CHUNK_FRAMES,
  OUTPUT_DSP_BLOCK_VALUES = OUTPUT_DSP_CHUNKS * DSP_CHUNK_VALUES,  // chunk * 1024 + mixbin * 32 + frame
  OUTPUT_DSP_HEADROOM_MAX = 31,
};

struct OutputDsp {
  PlatformMutex lock;
  ReverbState* reverb;
  SpeakerOutBuffer* speaker;
  MixbinSelection selection;
  SpeakerParams params;
  uint8_t headroom[DSP_MIXBINS];  // per mixbin, 0..31
  ReverbAllocator allocator;
};

// What the audio output calls; link is the OutputDsp.
struct OutputDspHooks {
  void* link;
  int (*headroom)(void* link, uint8_t out[DSP_MIXBINS]);
  int (*process)(void* link, const float* mix, uint32_t values, int16_t* device, uint32_t frames);
};

// 0 with the slot filled. -1 for an empty or filled slot, a missing block or any value
// out of range (nothing allocated); -5 lock, -6 memory, -7 when the reverb refuses its
// creation block; everything made so far is freed. The first form allocates from the C
// library; the link, the speaker buffer and the reverb all come from the allocator.
int output_dsp_create(OutputDsp** slot, const ReverbParams* params, const MixbinSelection* selection,
                      const SpeakerParams* speaker, const uint8_t headroom[DSP_MIXBINS]);
int output_dsp_create_with(OutputDsp** slot, const ReverbParams* params, const MixbinSelection* selection,
                           const SpeakerParams* speaker, const uint8_t headroom[DSP_MIXBINS],
                           const ReverbAllocator* allocator);

// Fills {link, output_dsp_headroom, output_dsp_process}; nothing for empty arguments.
void output_dsp_hooks(OutputDsp* link, OutputDspHooks* hooks);

// The headroom table copied under the link lock: 0, -1, -5.
int output_dsp_headroom(void* link, uint8_t out[DSP_MIXBINS]);

// One device block: 8192 values and 256 frames, or -1. Eight chunks under the link lock;
// 0 with 256 stereo frames written. A chunk's negative result is returned as it is, any
// other departure from 32 frames taken (and 256 written by the eighth) gives -7. After a
// failure the next block starts from an empty speaker block.
int output_dsp_process(void* link, const float* mix, uint32_t values, int16_t* device, uint32_t frames);

// Applies a reverb update under the link lock: the update's result (0 or -1), -5.
int output_dsp_set_params(OutputDsp* link, const ReverbUpdate* update);

// Frees the reverb, the speaker buffer and the link, and empties the slot.
void output_dsp_destroy(OutputDsp** slot);
