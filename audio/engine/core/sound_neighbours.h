// What the sound core reaches above itself, through tables of operations installed by the
// product. Until the output's looping voices exist the table comes from
// sound_neighbours_unbuilt(), whose entries answer 129; the tests install scripted doubles.
#pragma once

#include <stdint.h>

struct SharedBlock;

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
};

struct SoundNeighbours {
  const SoundOutputOps* output;
};

const SoundNeighbours* sound_neighbours_unbuilt(void);
// Installs the tables (null: the unbuilt ones) and returns what was installed before.
const SoundNeighbours* sound_neighbours_install(const SoundNeighbours* neighbours);
const SoundNeighbours* sound_neighbours(void);
