// The mix ring: 2400 frames of 6-channel 16-bit PCM at 48000 Hz that one looping output
// voice plays over and over, kept mixed 960 frames ahead of its play cursor in chunks of at
// most 512 frames that never wrap. A fill that fails part-way resumes on the next call,
// writing a chunk that was already mixed without mixing it again.
#pragma once

#include <stdint.h>

#include "audio/engine/stream/shared_block.h"
#include "audio/engine/voice/sound_engine.h"

enum : uint32_t {
  MIX_RING_FRAMES = 2400,
  MIX_RING_CHANNELS = 6,
  MIX_RING_FRAME_BYTES = 12,
  MIX_RING_BYTES = MIX_RING_FRAMES * MIX_RING_FRAME_BYTES,
  MIX_RING_LEAD = 960,
  MIX_RING_CHUNK = 512,
  MIX_RING_MARGIN_BYTES = 384,  // the mix runs from 32 frames past the play cursor
};

typedef int (*MixRingRenderFn)(SoundEngine* engine, float* const* buffers, uint32_t count, uint32_t frames,
                               int16_t* out, uint64_t capacity);

struct MixRing {
  MixRingRenderFn render;        // sound_engine_render
  void* voice;
  SharedBlock* block;
  SoundEngine* engine;
  uint32_t write_position;
  uint32_t target;
  uint32_t remaining;
  uint8_t fill_in_progress;
  uint8_t chunk_mixed;
  uint64_t chunk_frames;
  uint64_t frames;               // counted while profiling
  uint64_t full_scale_samples;
  uint64_t first_rail_ns;
  uint64_t last_rail_ns;
  uint64_t lead_exceeded;
  uint8_t profiled_chunk;        // a chunk was counted
  float mix_buffers[MIX_RING_CHANNELS][MIX_RING_CHUNK];
  int16_t staging[MIX_RING_CHUNK * MIX_RING_CHANNELS];
};

// 22 bad arguments or a full slot, 12 memory; the block provider's or output's error. A
// failure leaves nothing made and the slot empty.
int mix_ring_create(MixRing** slot, SharedBlockProvider* provider, SoundEngine* engine);
// Mixes up to 960 frames past the play offset (bytes; the engine lock held by the caller).
// 22 without voice or block or for an offset above 28799; the render's or block's error.
int mix_ring_fill(MixRing* ring, uint32_t play_offset);
// The offset a fill runs from for a play cursor in bytes.
uint32_t mix_ring_offset_of_cursor(uint32_t cursor);
// 22 bad arguments, 16 while a fill is in progress.
int mix_ring_destroy(MixRing** slot);
