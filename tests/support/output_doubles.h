// Doubles around the audio output: a sample pool over plain byte buffers that checks every
// read against its view and can answer any operation with a code, and a DSP stage that
// keeps the mix blocks it was given and writes mixbins 0 and 1 as the two device channels.
#pragma once

#include <stdint.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "audio/engine/output/audio_output.h"

struct PoolDoubleView {
  OutputRegion region;
  int open;
};

struct PoolDouble {
  std::mutex lock;            // the lease: held from lock to unlock
  std::mutex counts_lock;     // guards the counters below against the test's reads
  std::vector<std::vector<uint8_t>*> buffers;
  std::vector<PoolDoubleView*> views;
  int open_code = 0;          // answers instead of acting when non-zero
  int open_empty = 0;         // answers 0 without a view
  int close_code = 0;
  int lock_code = 0;
  int read_code = 0;
  uint64_t opens = 0, closes = 0, locks = 0, unlocks = 0, reads = 0;
  uint64_t outside_reads = 0;  // refused: beyond the view
  int leased = 0;
  // The lock that must be held around every lease (the output's); a lease taken while it
  // is free counts as a break of the lock order.
  PlatformMutex* outer = nullptr;
  uint64_t order_breaks = 0;

  ~PoolDouble();
  // A buffer of size bytes filled by the caller; the pointer is its pool handle.
  std::vector<uint8_t>* buffer(uint64_t size);
  OutputPoolLink link();
  uint64_t open_views();
};

// Fills a 16-bit buffer with frames of channels samples, sample (frame, channel) given.
template <typename F>
void pool_fill16(std::vector<uint8_t>* buffer, uint32_t channels, F sample) {
  uint64_t frames = buffer->size() / (2 * channels);
  for (uint64_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c) {
      int16_t s = sample(f, c);
      memcpy(buffer->data() + (f * channels + c) * 2, &s, 2);
    }
}

struct DspDouble {
  std::mutex lock;
  uint8_t headroom[OUTPUT_MIXBINS] = {};
  int headroom_code = 0;
  int process_code = 0;
  uint64_t headroom_calls = 0;
  uint64_t process_calls = 0;
  std::vector<float> last_mix;   // 8192 values
  std::vector<std::vector<float>> mixes;  // every block, with keep_mixes
  int keep_mixes = 0;

  OutputDspLink link();
  // Value of mixbin m at frame f of the last block.
  float mix_at(uint32_t mixbin, uint32_t frame);
};

// The sound device's headroom: 1 for mixbins 0..30, 0 for 31.
void dsp_double_device_headroom(DspDouble* dsp);
