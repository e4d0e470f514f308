// The render stream against a device that answers at random: codes of every class,
// impossible paddings, clocks going backwards, time-outs, and a render callback that
// misbehaves. Whatever happens, the thread settles, never writes past a block, and ends up
// running, or stopped with its failure reported.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "audio/engine/output/wasapi_stream.h"
#include "tests/support/render_port_doubles.h"

namespace {

const int32_t kCodes[] = {
    RENDER_E_FAIL,          RENDER_E_UNEXPECTED,           RENDER_E_OUTOFMEMORY,
    RENDER_E_NOT_FOUND,     RENDER_E_DEVICE_INVALIDATED,   RENDER_E_SERVICE_NOT_RUNNING,
    RENDER_E_RESOURCES_INVALIDATED, RENDER_E_UNSUPPORTED_FORMAT, RENDER_E_BUFFER_SIZE_ERROR,
    RENDER_E_INVALID_DEVICE_PERIOD, RENDER_E_BUFFER_TOO_LARGE,   (int32_t)0x80070006,
};

struct RandomDevice {
  std::mt19937_64 rng;
  uint64_t budget = 300;  // random answers left; then the device behaves
  std::atomic<int> done{0};
  std::atomic<int> armed{0};

  explicit RandomDevice(uint64_t seed) : rng(seed) {}
  uint64_t pick(uint64_t n) { return rng() % n; }

  bool answer(ScriptedPort* port, ScriptCall call, int32_t* code, uint64_t* value) {
    if (call == SCRIPT_CREATE || call == SCRIPT_SIGNAL || !armed.load()) return false;
    if (budget == 0) return false;
    if (--budget == 0) {
      port->auto_buffer_events = 0;
      done = 1;
      return false;
    }
    if (pick(12) != 0) return false;
    *code = 0;
    switch (call) {
      case SCRIPT_PADDING:
        *value = pick(3000);
        break;
      case SCRIPT_CLOCK_POSITION:
        *value = pick(2) ? pick(5000) : UINT64_MAX - pick(1000);
        break;
      case SCRIPT_PERIOD:
        *value = pick(300000);
        break;
      case SCRIPT_BUFFER_SIZE:
        *value = pick(3000);
        break;
      case SCRIPT_CLOCK_FREQUENCY:
        *value = pick(3) * 48000;
        break;
      case SCRIPT_WAIT:
        *value = RENDER_WAKE_CHANGE + pick(3);  // never a command nobody sent
        break;
      case SCRIPT_OPEN:
        *value = 0;
        if (pick(2)) {
          *code = 1;
          return true;
        }
        break;
      default:
        break;
    }
    if (pick(2) != 0) *code = kCodes[pick(sizeof kCodes / sizeof kCodes[0])];
    return true;
  }
};

}  // namespace

TEST(RenderStreamProperty, RandomDeviceAnswersSettle) {
  for (uint64_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(seed);
    ScriptedPort port;
    port.keep_samples = 0;
    port.auto_buffer_events = 1;
    RandomDevice device(seed);
    device.budget = seed % 3 == 0 ? 300 : 10 + seed % 40;
    device.armed = seed % 5 == 0;  // some runs are random from the thread's set-up on
    port.hook = [&](ScriptCall call, uint64_t, int32_t* code, uint64_t* value) {
      return device.answer(&port, call, code, value);
    };
    ScriptedRender render;
    std::mt19937_64 render_rng(seed * 7919);
    render.script = [&](uint64_t, int* answer, uint32_t* frames) {
      uint64_t r = render_rng() % 40;
      if (r == 0) *answer = 1 + (int)(render_rng() % 2) * -6;  // 1 or -5
      if (r == 1) *frames = (uint32_t)(render_rng() % 300);
      if (r == 2) {
        *answer = 1;
        *frames = 0;
      }
    };
    RenderDevicePort table = port.port();
    WasapiStream* stream = nullptr;
    int started = wasapi_start_on(&stream, &table, scripted_render, scripted_commit, scripted_abort, &render);
    if (started != 0) {
      EXPECT_LT(started, 0);
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(port.destroyed, 1);
      continue;
    }
    device.armed = 1;
    (void)wasapi_run(stream);
    ASSERT_TRUE(port.wait_until([&] { return device.done.load() || port.left || port.blocked; }));
    {
      // The device behaves from here on, so the end of the run is clean.
      std::lock_guard<std::mutex> guard(port.lock);
      device.budget = 0;
      port.auto_buffer_events = 0;
    }
    int run = wasapi_run(stream);
    ASSERT_TRUE(port.wait_until([&] { return (port.blocked && !port.command_flag) || port.left; }));
    uint64_t frames = 0;
    int played = wasapi_frames_played(stream, &frames);
    {
      std::lock_guard<std::mutex> guard(port.lock);
      EXPECT_EQ(port.guard_breaks, 0u);
      EXPECT_EQ(port.oversize_releases, 0u);
      for (const ScriptedBlock& b : port.blocks) EXPECT_EQ(b.frames, 256u);
      if (port.left) {
        EXPECT_EQ(played, WASAPI_FAILED);  // a failed wait ended the thread, latched
      } else if (played == 0) {
        EXPECT_TRUE(run == 0 || run == WASAPI_WRONG_STATE) << run;
        EXPECT_EQ(port.started, 1);
      } else {
        EXPECT_EQ(played, WASAPI_FAILED);
        EXPECT_EQ(port.started, 0);
      }
    }
    int exited = wasapi_exit(stream);
    if (exited != 0) exited = wasapi_exit(stream);
    EXPECT_EQ(exited, 0);
    EXPECT_EQ(wasapi_destroy(&stream), 0);
  }
}
