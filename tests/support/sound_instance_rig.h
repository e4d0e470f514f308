// A started sound engine with an attached instance table, a blob table of synthetic banks,
// a patch listener that records what it hears, and counted sound memory: the rig's end
// checks that no voice record is in use, no instance is left and nothing leaked.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_memory.h"
#include "audio/engine/voice/sound_play.h"

// One layer of a synthetic instrument; -1 (or empty) leaves a tag out.
struct SoundLayerSpec {
  uint32_t channels = 1;
  int32_t priority = 50;
  int32_t requirement = -1;  // the flags word; -1: none (the first range)
  int32_t velocity_low = -1, velocity_high = -1, note_low = -1, note_high = -1;
  std::vector<std::pair<int32_t, int32_t>> envelope;  // {ticks, target}; empty: the default
  int32_t start_level = -1;
  int32_t release_segment = -128;  // -128: no tag
  std::vector<int8_t> volume_sequence;
  int32_t volume_wrap = -1, volume_random = -1;
  std::vector<int8_t> pitch_sequence;
  int32_t pitch_wrap = -1, pitch_depth = -1, pitch_random = -1;
  int32_t detune_range = -1, pitch_spread = -1, pan_spread = -1, volume_spread = -1;
  int32_t bend_range = -1, send = -1, pan = -1;
  std::vector<std::vector<uint8_t>> sub_records;
  uint32_t sample_count = 112;
  int32_t loop_start = 0, loop_end = 0;  // a loop end above 0 loops the sample
};

// A bank of instruments, each a list of layers, over block ADPCM samples.
std::vector<uint8_t> sound_instrument_bank(const std::vector<std::vector<SoundLayerSpec>>& instruments);

struct SoundHeard {
  int32_t state;
  std::vector<uint8_t> data;
};

struct SoundInstanceRig {
  const SoundMemoryOps* before = nullptr;
  SoundEngine* engine = nullptr;
  SoundInstanceShared shared = {};
  SoundInstanceTable table = {};
  BankBlobTable blobs = {};
  PatchListeners listeners = {};
  GameRandom random = {};
  std::vector<SoundHeard> heard;
  void (*on_event)(SoundInstanceRig* rig, const PatchEvent* event) = nullptr;

  SoundInstanceRig();
  ~SoundInstanceRig();
  // The blob table index of a bank.
  int32_t add_bank(const std::vector<uint8_t>& bank);
  BankBlob* blob(int32_t index) { return blobs.entries[index].blob; }
  uint32_t records_in_use() const;
  uint32_t instances() const;
  // Stops everything still playing (every stop must succeed).
  void stop_all();
};

// Live blocks of sound memory and a countdown to the next refused one (0: none refused).
int64_t sound_memory_live(void);
void sound_memory_fail_after(uint32_t allocations);
