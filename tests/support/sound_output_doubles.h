// A scripted audio output installed through the sound neighbours: one looping voice whose
// play cursor moves only when the test advances its clock, and which copies what it plays
// through the shared block views into a sink the test can hash or write as a WAV file.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/stream/shared_block.h"

struct SoundOutputDouble {
  SoundOutputOps ops = {};
  SoundNeighbours neighbours = {};
  const SoundNeighbours* before = nullptr;
  SharedBlockProvider* provider = nullptr;  // what the voice reads its buffer through
  // The voice.
  int voice_token = 0;
  bool created = false, playing = false, looping = false;
  SoundOutputFormat format = {};
  SharedBlock* block = nullptr;
  uint64_t buffer_length = 0;
  int32_t volume[2] = {-1, -1};
  std::vector<SoundMixbinSend> mixbins;
  // Bytes into the buffer: the test thread moves it while the mix thread reads it.
  std::atomic<uint32_t> cursor{0};
  uint64_t frames_played = 0;
  std::vector<int16_t> played;  // interleaved samples, in play order
  // Scripted answers.
  int create_result = 0;
  int position_result = 0;
  std::vector<std::string> calls;
  void* user = nullptr;  // the device double that extends this one

  explicit SoundOutputDouble(SharedBlockProvider* provider);
  ~SoundOutputDouble();
  SoundOutputDouble(const SoundOutputDouble&) = delete;
  SoundOutputDouble& operator=(const SoundOutputDouble&) = delete;
  // Plays frames of the looping buffer (copying them into played) and moves the cursor.
  bool advance(uint64_t frames);
  // The played samples as a 16-bit PCM WAV file.
  bool write_wav(const std::string& path) const;
};
