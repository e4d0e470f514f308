// An output play cursor that follows the monotonic clock at 48 kHz, and a listener that
// reads the mix ring as that cursor passes it, for benchmarks timing how long a sound
// takes to reach the output.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "audio/engine/core/mix_ring.h"
#include "audio/engine/stream/shared_block.h"
#include "host/runtime/monotonic.h"

inline uint64_t clocked_now_ns() {
  uint64_t ns = 0;
  monotonic_now_ns(&ns);
  return ns;
}

// The clock's frame 0; set before the output starts.
inline std::atomic<uint64_t> g_clock_start{0};

inline uint64_t clock_frames(uint64_t ns) { return (ns - g_clock_start.load()) * 48 / 1000000; }

// The clock's time of a frame, in nanoseconds.
inline double clock_frame_ns(uint64_t frame) { return (double)g_clock_start.load() + (double)frame * 1e9 / 48000.0; }

// An output_voice_position entry: the cursor where the clock is.
inline int clocked_position(void*, void*, uint32_t* out) {
  *out = (uint32_t)(clock_frames(clocked_now_ns()) % MIX_RING_FRAMES) * MIX_RING_FRAME_BYTES;
  return 0;
}

// Reads the ring as the clocked cursor passes it, noting the first frame with a non-zero
// sample at or after the frame it is armed at.
struct RingListener {
  SharedBlockProvider* provider = nullptr;
  SharedBlock* block = nullptr;
  std::atomic<bool> quit{false};
  std::atomic<uint64_t> armed_frame{UINT64_MAX};
  std::atomic<uint64_t> heard_frame{UINT64_MAX};
  std::atomic<bool> failed{false};

  void run() {
    SharedBlockViewRequest request = {block, 0, MIX_RING_BYTES};
    SharedBlockView* view = nullptr;
    if (shared_block_view_acquire(provider, &request, &view) != 0) {
      failed.store(true);
      return;
    }
    uint64_t played = clock_frames(clocked_now_ns());
    int16_t frame[MIX_RING_CHANNELS];
    while (!quit.load()) {
      uint64_t cursor = clock_frames(clocked_now_ns());
      void* token = nullptr;
      if (shared_block_provider_lock(provider, &token) != 0) {
        failed.store(true);
        break;
      }
      for (; played < cursor; ++played) {
        uint64_t read = 0;
        shared_block_view_read(provider, token, view, (played % MIX_RING_FRAMES) * MIX_RING_FRAME_BYTES, frame,
                               sizeof frame, &read);
        if (played < armed_frame.load() || heard_frame.load() != UINT64_MAX) continue;
        if (std::any_of(frame, frame + MIX_RING_CHANNELS, [](int16_t s) { return s != 0; })) heard_frame.store(played);
      }
      shared_block_provider_unlock(provider, token);
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    shared_block_view_release(provider, view);
  }
};
