// The render stream on SDL's own audio, headless: the dummy driver, and the disk driver
// whose file shows what reached the device.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "audio/engine/output/wasapi_stream.h"
#include "tests/support/files.h"
#include "tests/support/render_port_doubles.h"
#include "tests/support/test_env.h"

namespace {

// As much thread-local data as the program carries and more: every thread SDL makes for the
// device must have room for it (a 64 KiB audio thread stack has not).
thread_local uint8_t t_program_data[128 * 1024];

// The counting pattern for `limit` frames, then nothing to play.
struct CountingSource {
  int64_t limit = INT64_MAX;
  std::atomic<int64_t> frames{0};
  std::atomic<uint64_t> idle_blocks{0};
  std::atomic<uint64_t> aborts{0};
};

int counting_render(void* argument, int16_t* buffer, uint32_t frames, uint32_t* written) {
  CountingSource* s = (CountingSource*)argument;
  int64_t at = s->frames.load();
  int64_t n = s->limit - at < (int64_t)frames ? s->limit - at : (int64_t)frames;
  if (n <= 0) {
    s->idle_blocks.fetch_add(1);
    *written = 0;
    return 1;
  }
  for (int64_t i = 0; i < n; ++i) {
    buffer[2 * i] = counting_sample(at + i);
    buffer[2 * i + 1] = (int16_t)-counting_sample(at + i);
  }
  s->frames.store(at + n);
  *written = (uint32_t)n;
  return 0;
}

int counting_commit(void*, uint32_t) { return 0; }
void counting_abort(void* argument) { ((CountingSource*)argument)->aborts.fetch_add(1); }

template <typename F>
bool eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST(RenderStreamSdl, DummyDriverRunsPausesAndExits) {
  test_env_set("SDL_AUDIODRIVER", "dummy");
  t_program_data[sizeof t_program_data - 1] = 1;
  CountingSource source;
  WasapiStream* stream = nullptr;
  ASSERT_EQ(wasapi_start(&stream, counting_render, counting_commit, counting_abort, &source), 0);
  ASSERT_EQ(wasapi_run(stream), 0);
  uint64_t epoch0 = 0, frames = 0;
  ASSERT_EQ(wasapi_stream_state(stream, &epoch0, &frames), 0);
  uint64_t first = frames;
  EXPECT_GE(first, 1024u);  // the first fill: 2 x 512 + 256 frames, in blocks
  ASSERT_TRUE(eventually([&] {
    uint64_t now = 0;
    return wasapi_frames_played(stream, &now) == 0 && now >= first + 4096;
  }));
  ASSERT_EQ(wasapi_pause(stream), 0);
  uint64_t epoch = 0;
  ASSERT_EQ(wasapi_stream_state(stream, &epoch, &frames), 0);
  EXPECT_GT(epoch, epoch0);
  EXPECT_EQ(frames, 0u);
  ASSERT_EQ(wasapi_run(stream), 0);
  ASSERT_TRUE(eventually([&] {
    uint64_t now = 0;
    return wasapi_frames_played(stream, &now) == 0 && now >= 4096;
  }));
  EXPECT_EQ(wasapi_exit(stream), 0);
  EXPECT_EQ(wasapi_destroy(&stream), 0);
  EXPECT_EQ(source.aborts.load(), 0u);
}

// Three seconds of the counting pattern reach the file whole and in order. The driver's
// silence (before the start, after the end, and in any underflow on a loaded machine) is
// cut out; the pattern itself is never 0.
TEST(RenderStreamSdl, DiskDriverFileHoldsEveryBlockOnce) {
  std::string dir = temp_dir_make("render_disk");
  std::string path = dir + "/out.raw";
  test_env_set("SDL_AUDIODRIVER", "disk");
  test_env_set("SDL_DISKAUDIOFILE", path.c_str());
  CountingSource source;
  source.limit = 3 * 48000;
  WasapiStream* stream = nullptr;
  ASSERT_EQ(wasapi_start(&stream, counting_render, counting_commit, counting_abort, &source), 0);
  ASSERT_EQ(wasapi_run(stream), 0);
  // Once a full device buffer of silent blocks followed the pattern, all of it was played.
  ASSERT_TRUE(eventually([&] { return source.idle_blocks.load() >= 24; }));
  EXPECT_EQ(wasapi_exit(stream), 0);
  EXPECT_EQ(wasapi_destroy(&stream), 0);
  test_env_set("SDL_AUDIODRIVER", "dummy");
  test_env_unset("SDL_DISKAUDIOFILE");

  std::vector<uint8_t> bytes = file_bytes(path);
  ASSERT_EQ(bytes.size() % 4, 0u);
  int64_t next = 0;
  size_t mismatches = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    int16_t left = (int16_t)(bytes[i] | bytes[i + 1] << 8);
    int16_t right = (int16_t)(bytes[i + 2] | bytes[i + 3] << 8);
    if (left == 0 && right == 0) continue;
    if (next >= source.limit || left != counting_sample(next) || right != (int16_t)-counting_sample(next)) {
      if (++mismatches == 1) ADD_FAILURE() << "frame " << next << " reads " << left << "," << right;
    }
    ++next;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(next, source.limit);
  temp_dir_remove(dir);
}
#endif
