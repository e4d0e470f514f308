// The render stream over the scripted device: opening, filling, commands, the change of
// default device and recovery from lost devices.
#include <gtest/gtest.h>

#include <atomic>

#include "audio/engine/output/wasapi_stream.h"
#include "tests/support/render_port_doubles.h"

namespace {

struct Rig {
  ScriptedPort port;
  ScriptedRender render;
  RenderDevicePort table{};
  WasapiStream* stream = nullptr;

  int start() {
    table = port.port();
    return wasapi_start_on(&stream, &table, scripted_render, scripted_commit, scripted_abort, &render);
  }
  // Frames delivered in the current epoch, or the query's failure.
  int state(uint64_t* epoch, uint64_t* frames) { return wasapi_stream_state(stream, epoch, frames); }
  ~Rig() {
    if (!stream) return;
    if (wasapi_exit(stream) != 0) (void)wasapi_exit(stream);
    EXPECT_EQ(wasapi_destroy(&stream), 0);
  }
};

uint64_t blocks_released(ScriptedPort& port) {
  std::lock_guard<std::mutex> guard(port.lock);
  return port.blocks.size();
}

}  // namespace

// The period and buffer the device offers decide the target; what it refuses ends the start.
TEST(RenderStreamOpen, PeriodAndBufferSizeTable) {
  struct Case {
    int64_t period_100ns;
    uint32_t buffer_frames;  // 0: as asked
    int start;
    uint64_t first_fill_blocks;
  } cases[] = {
      {100000, 0, 0, 4},           // d = 480, target 1216
      {100000, 736, 0, 2},         // the smallest buffer taken lowers the target
      {100000, 735, WASAPI_REFUSED, 0},
      {100001, 737, 0, 2},         // a period of 480.0048 frames is 481
      {100001, 736, WASAPI_REFUSED, 0},
      {0, 0, WASAPI_REFUSED, 0},
      {-1, 0, WASAPI_REFUSED, 0},
      {10000000, 0, 0, 376},       // one second: d = 48000, target 96256
      {10000001, 0, WASAPI_REFUSED, 0},
      {1, 0, 0, 1},                // d = 1, target 258
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period_100ns);
    SCOPED_TRACE(c.buffer_frames);
    Rig rig;
    rig.port.period_100ns = c.period_100ns;
    rig.port.buffer_frames = c.buffer_frames;
    ASSERT_EQ(rig.start(), c.start);
    if (c.start != 0) {
      EXPECT_EQ(rig.stream, nullptr);
      EXPECT_EQ(rig.port.left, 1);
      EXPECT_EQ(rig.port.destroyed, 1);
      continue;
    }
    if (c.period_100ns == 100000 && c.buffer_frames == 0) {
      EXPECT_EQ(rig.port.initialized_duration, 253334);
    }
    EXPECT_EQ(blocks_released(rig.port), 0u);  // ready, not running
    ASSERT_EQ(wasapi_run(rig.stream), 0);
    ASSERT_TRUE(rig.port.settle());
    EXPECT_EQ(blocks_released(rig.port), c.first_fill_blocks);
    EXPECT_EQ(rig.port.started, 1);
  }
}

// Failures of the thread's set-up come back from the start, mapped.
TEST(RenderStreamOpen, SetUpFailuresAreMapped) {
  struct Case {
    ScriptCall call;
    int32_t code;
    int start;
  } cases[] = {
      {SCRIPT_THREAD_ENTER, RENDER_E_FAIL, WASAPI_SYSTEM_FAILURE},
      {SCRIPT_OPEN, RENDER_E_OUTOFMEMORY, WASAPI_NO_MEMORY},
      {SCRIPT_OPEN, RENDER_E_NOT_FOUND, WASAPI_SYSTEM_FAILURE},
      {SCRIPT_INITIALIZE, RENDER_E_UNSUPPORTED_FORMAT, WASAPI_REFUSED},
      {SCRIPT_CLOCK_FREQUENCY, RENDER_E_FAIL, WASAPI_SYSTEM_FAILURE},
      {SCRIPT_WATCH, RENDER_E_FAIL, WASAPI_SYSTEM_FAILURE},
      {SCRIPT_CREATE, RENDER_E_FAIL, WASAPI_SYSTEM_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Rig rig;
    rig.port.hook = [&](ScriptCall call, uint64_t, int32_t* code, uint64_t*) {
      if (call != c.call) return false;
      *code = c.code;
      return true;
    };
    EXPECT_EQ(rig.start(), c.start);
    EXPECT_EQ(rig.stream, nullptr);
    if (c.call != SCRIPT_CREATE) {
      EXPECT_EQ(rig.port.destroyed, 1);
    }
  }
  Rig zero_frequency;
  zero_frequency.port.frequency = 0;
  EXPECT_EQ(zero_frequency.start(), WASAPI_SYSTEM_FAILURE);
  Rig bad;
  WasapiStream* occupied = (WasapiStream*)&bad;
  RenderDevicePort table = bad.port.port();
  EXPECT_EQ(wasapi_start_on(&occupied, &table, scripted_render, scripted_commit, scripted_abort, nullptr),
            WASAPI_BAD_ARGUMENT);
  WasapiStream* none = nullptr;
  EXPECT_EQ(wasapi_start_on(&none, &table, nullptr, scripted_commit, scripted_abort, nullptr), WASAPI_BAD_ARGUMENT);
  EXPECT_EQ(wasapi_start_on(nullptr, &table, scripted_render, scripted_commit, scripted_abort, nullptr),
            WASAPI_BAD_ARGUMENT);
}

// What the render callback answers for the first block of a run.
TEST(RenderStreamFill, RenderAnswersTable) {
  struct Case {
    const char* name;
    int answer;
    uint32_t frames;
    int run;             // wasapi_run's answer
    int played;          // wasapi_frames_played's answer after it
    uint64_t aborts;
    uint64_t commits;    // of the first block
    int first_silent;    // the first block released (-1: none released)
  } cases[] = {
      {"full block", 0, 256, 0, 0, 0, 1, 0},
      {"nothing to play", 1, 0, 0, 0, 0, 0, 1},
      {"short block", 0, 100, 0, 0, 0, 1, 0},
      {"257 frames", 0, 257, WASAPI_SYSTEM_FAILURE, WASAPI_FAILED, 1, 0, -1},
      {"frames with nothing to play", 1, 10, WASAPI_SYSTEM_FAILURE, WASAPI_FAILED, 1, 0, -1},
      {"failure with no frame", -7, 0, WASAPI_SYSTEM_FAILURE, WASAPI_FAILED, 0, 0, 1},
      {"failure after frames", -7, 50, WASAPI_SYSTEM_FAILURE, WASAPI_FAILED, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.render.script = [&](uint64_t n, int* answer, uint32_t* frames) {
      if (n != 0) return;
      *answer = c.answer;
      *frames = c.frames;
    };
    ASSERT_EQ(rig.start(), 0);
    EXPECT_EQ(wasapi_run(rig.stream), c.run);
    ASSERT_TRUE(rig.port.settle());
    uint64_t frames = 0;
    EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), c.played);
    EXPECT_EQ(rig.render.aborts, c.aborts);
    std::lock_guard<std::mutex> guard(rig.port.lock);
    EXPECT_EQ(rig.port.guard_breaks, 0u);
    if (c.first_silent < 0) {
      EXPECT_TRUE(rig.port.blocks.empty());
      EXPECT_EQ(rig.render.commits, 0u);
      continue;
    }
    ASSERT_FALSE(rig.port.blocks.empty());
    const ScriptedBlock& first = rig.port.blocks[0];
    EXPECT_EQ(first.frames, 256u);
    EXPECT_EQ(first.silent, c.first_silent);
    if (c.played == 0) {
      EXPECT_EQ(rig.port.blocks.size(), 4u);
      EXPECT_EQ(frames, 1024u);
      EXPECT_EQ(rig.render.commits, c.commits + 3);
    } else {
      EXPECT_EQ(rig.port.blocks.size(), 1u);  // nothing after a latched failure
      EXPECT_EQ(rig.render.commits, c.commits);
    }
    // The frames past those written are silence.
    uint32_t written = c.frames <= 256 ? c.frames : 0;
    for (uint32_t i = 0; i < 256; ++i) {
      int16_t want = i < written ? counting_sample(i) : 0;
      if (first.samples[2 * i] != want || first.samples[2 * i + 1] != (int16_t)-want) {
        ADD_FAILURE() << "frame " << i;
        break;
      }
    }
  }
}

// A failed stream stays failed: frames_played keeps answering -4 and run is refused.
TEST(RenderStreamFill, LatchedFailureStays) {
  Rig rig;
  rig.render.script = [](uint64_t n, int*, uint32_t* frames) {
    if (n == 5) *frames = 257;
  };
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_TRUE(rig.port.settle_after(1));
  uint64_t frames = 0;
  EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_FAILED);
  EXPECT_EQ(rig.port.started, 0);
  EXPECT_EQ(wasapi_run(rig.stream), WASAPI_FAILED);
  EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_FAILED);
  EXPECT_EQ(blocks_released(rig.port), 5u);
  EXPECT_EQ(wasapi_exit(rig.stream), 0);
}

// The device played everything it had: a new epoch starts, counted as an underflow.
TEST(RenderStreamFill, DryDeviceRaisesTheEpoch) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_TRUE(rig.port.settle());
  uint64_t epoch0 = 0, frames = 0;
  ASSERT_EQ(rig.state(&epoch0, &frames), 0);
  EXPECT_EQ(frames, 1024u);
  ASSERT_TRUE(rig.port.settle_after(1));  // 480 played: two more blocks
  uint64_t epoch = 0;
  ASSERT_EQ(rig.state(&epoch, &frames), 0);
  EXPECT_EQ(epoch, epoch0);
  EXPECT_EQ(frames, 1536u);
  {
    std::lock_guard<std::mutex> guard(rig.port.lock);
    rig.port.drain_per_event = 5000;
  }
  ASSERT_TRUE(rig.port.settle_after(1));
  ASSERT_EQ(rig.state(&epoch, &frames), 0);
  EXPECT_EQ(epoch, epoch0 + 1);
  EXPECT_EQ(frames, 1024u);  // the count restarted, then a full target was filled
}

// Padding or a clock the device cannot have is a fault of the device, latched.
TEST(RenderStreamFill, ImpossiblePaddingOrClockLatches) {
  struct Case {
    ScriptCall call;
    uint64_t value;
    int before_run;  // from the first fill, where nothing was written yet
  } cases[] = {
      {SCRIPT_PADDING, 5000, 0},  // above the buffer
      {SCRIPT_PADDING, 100, 1},   // above the frames written
      {SCRIPT_CLOCK_POSITION, 0, 0},  // behind the last position
      {SCRIPT_CLOCK_POSITION, UINT64_MAX / 48000 + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    SCOPED_TRACE(c.value);
    Rig rig;
    std::atomic<int> armed{c.before_run};
    rig.port.hook = [&](ScriptCall call, uint64_t, int32_t* code, uint64_t* value) {
      if (call != c.call || !armed.load()) return false;
      *code = 0;
      *value = c.value;
      armed = 0;
      return true;
    };
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), c.before_run ? WASAPI_SYSTEM_FAILURE : 0);
    if (!c.before_run) {
      ASSERT_TRUE(rig.port.settle_after(1));
      armed = 1;
      ASSERT_TRUE(rig.port.settle_after(1));
    }
    uint64_t frames = 0;
    EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_FAILED);
  }
}

TEST(RenderStreamCommands, StatesAndRefusals) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  uint64_t epoch0 = 0, frames = 0;
  ASSERT_EQ(rig.state(&epoch0, &frames), 0);
  EXPECT_EQ(wasapi_pause(rig.stream), 0);  // pausing a stream that never ran
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  EXPECT_EQ(wasapi_run(rig.stream), WASAPI_WRONG_STATE);
  ASSERT_TRUE(rig.port.settle());
  uint64_t epoch = 0;
  ASSERT_EQ(rig.state(&epoch, &frames), 0);
  EXPECT_EQ(frames, 1024u);
  EXPECT_EQ(wasapi_destroy(&rig.stream), WASAPI_WRONG_STATE);
  ASSERT_NE(rig.stream, nullptr);
  ASSERT_EQ(wasapi_pause(rig.stream), 0);
  EXPECT_EQ(rig.port.started, 0);
  uint64_t paused_epoch = 0;
  ASSERT_EQ(rig.state(&paused_epoch, &frames), 0);
  EXPECT_GT(paused_epoch, epoch);
  EXPECT_EQ(frames, 0u);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_TRUE(rig.port.settle());
  EXPECT_EQ(rig.port.started, 1);
  EXPECT_EQ(rig.port.opens, 1u);  // the same device all along
  ASSERT_EQ(wasapi_exit(rig.stream), 0);
  EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_WRONG_STATE);
  EXPECT_EQ(wasapi_run(rig.stream), WASAPI_WRONG_STATE);
  EXPECT_EQ(wasapi_pause(rig.stream), WASAPI_WRONG_STATE);
  EXPECT_EQ(wasapi_exit(rig.stream), WASAPI_WRONG_STATE);
  EXPECT_EQ(rig.port.watching, 0);
  EXPECT_EQ(rig.port.left, 1);
  ASSERT_EQ(wasapi_destroy(&rig.stream), 0);
  EXPECT_EQ(rig.stream, nullptr);
  EXPECT_EQ(wasapi_destroy(&rig.stream), WASAPI_BAD_ARGUMENT);
}

// A refused unregistration answers the exit with -3 and keeps the thread going; only
// exit is taken after that.
TEST(RenderStreamCommands, RefusedExitKeepsTheLoop) {
  Rig rig;
  rig.port.hook = [](ScriptCall call, uint64_t nth, int32_t* code, uint64_t*) {
    if (call != SCRIPT_UNWATCH || nth != 0) return false;
    *code = RENDER_E_FAIL;
    return true;
  };
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  EXPECT_EQ(wasapi_exit(rig.stream), WASAPI_SYSTEM_FAILURE);
  ASSERT_TRUE(rig.port.settle_after(2));  // still filling
  EXPECT_EQ(blocks_released(rig.port), 8u);
  EXPECT_EQ(wasapi_pause(rig.stream), WASAPI_WRONG_STATE);
  EXPECT_EQ(wasapi_destroy(&rig.stream), WASAPI_WRONG_STATE);
  EXPECT_EQ(wasapi_exit(rig.stream), 0);
  EXPECT_EQ(rig.port.count(SCRIPT_UNWATCH), 2u);
  EXPECT_EQ(rig.port.watching, 0);
}

// The last stop failing: the exit answers it and the stream is not taken as exited until
// an exit finds the failure latched.
TEST(RenderStreamCommands, FailedFinalStopNeedsASecondExit) {
  Rig rig;
  std::atomic<int> fail_stop{0};
  rig.port.hook = [&](ScriptCall call, uint64_t, int32_t* code, uint64_t*) {
    if (call != SCRIPT_STOP || !fail_stop.load()) return false;
    *code = RENDER_E_FAIL;
    return true;
  };
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  fail_stop = 1;
  EXPECT_EQ(wasapi_exit(rig.stream), WASAPI_SYSTEM_FAILURE);
  EXPECT_EQ(wasapi_destroy(&rig.stream), WASAPI_WRONG_STATE);
  uint64_t frames = 0;
  EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_FAILED);
  EXPECT_EQ(wasapi_run(rig.stream), WASAPI_WRONG_STATE);
  EXPECT_EQ(wasapi_exit(rig.stream), 0);
  EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_WRONG_STATE);
}

// A failed stop on pause is latched and answered mapped.
TEST(RenderStreamCommands, FailedStopOnPause) {
  Rig rig;
  rig.port.hook = [](ScriptCall call, uint64_t, int32_t* code, uint64_t*) {
    if (call != SCRIPT_STOP) return false;
    *code = RENDER_E_OUTOFMEMORY;
    return true;
  };
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  EXPECT_EQ(wasapi_pause(rig.stream), WASAPI_NO_MEMORY);
  uint64_t frames = 0;
  EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_FAILED);
  EXPECT_EQ(wasapi_run(rig.stream), WASAPI_FAILED);
  EXPECT_EQ(wasapi_exit(rig.stream), 0);  // the failure was latched before: exit is clean
}

TEST(RenderStreamDevice, ChangeWhilePausedIsTakenAtTheNextRun) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_EQ(wasapi_pause(rig.stream), 0);
  rig.port.change_default(2);
  ASSERT_TRUE(rig.port.settle());
  EXPECT_EQ(rig.port.opens, 1u);
  EXPECT_EQ(rig.port.opened_endpoint, 1);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_TRUE(rig.port.settle());
  EXPECT_EQ(rig.port.opens, 2u);
  EXPECT_EQ(rig.port.opened_endpoint, 2);
  EXPECT_EQ(rig.port.started, 1);
}

TEST(RenderStreamDevice, ChangeWhileRunningMovesToTheNewDevice) {
  Rig rig;
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_TRUE(rig.port.settle_after(1));
  uint64_t epoch0 = 0, frames = 0;
  ASSERT_EQ(rig.state(&epoch0, &frames), 0);
  rig.port.change_default(1);  // a change event for the device already open
  ASSERT_TRUE(rig.port.settle());
  uint64_t epoch = 0;
  ASSERT_EQ(rig.state(&epoch, &frames), 0);
  EXPECT_EQ(epoch, epoch0);
  EXPECT_EQ(rig.port.opens, 1u);
  rig.port.change_default(3);
  ASSERT_TRUE(rig.port.settle());
  ASSERT_EQ(rig.state(&epoch, &frames), 0);
  EXPECT_EQ(epoch, epoch0 + 1);
  EXPECT_EQ(frames, 1024u);  // the new device's first fill
  EXPECT_EQ(rig.port.opens, 2u);
  EXPECT_EQ(rig.port.opened_endpoint, 3);
  EXPECT_EQ(rig.port.started, 1);
}

// Lost devices are retried 100 ms apart, 30 in a row; the 31st latches. A good restart
// starts the count again.
TEST(RenderStreamDevice, LostDeviceRecoveryCount) {
  struct Case {
    const char* name;
    int32_t code;
    std::vector<int> open_failures;  // runs of failed reopens, a good restart after each but the last
    int latched;
  } cases[] = {
      {"30 in a row recover", RENDER_E_DEVICE_INVALIDATED, {29}, 0},
      {"31st latches", RENDER_E_DEVICE_INVALIDATED, {30}, 1},
      {"count restarts after a good restart", RENDER_E_SERVICE_NOT_RUNNING, {20, 29}, 0},
      {"resources", RENDER_E_RESOURCES_INVALIDATED, {30}, 1},
      {"not found", RENDER_E_NOT_FOUND, {3}, 0},
      {"not a lost device", RENDER_E_FAIL, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::atomic<int> lose{0};
    std::atomic<int> active{0};  // the script of opens starts with the first loss
    // Open answers after the first loss: failures and good opens in runs.
    std::vector<int> opens;
    for (size_t i = 0; i < c.open_failures.size(); ++i) {
      for (int k = 0; k < c.open_failures[i]; ++k) opens.push_back(0);
      if (i + 1 < c.open_failures.size()) opens.push_back(2);  // good, then lost again at once
    }
    size_t open_index = 0;
    int arm = 0;  // 1: a good reopen, the next wait brings a buffer event; 2: then lose it
    rig.port.hook = [&](ScriptCall call, uint64_t, int32_t* code, uint64_t* value) {
      if (call == SCRIPT_PADDING && (lose.exchange(0) || arm == 2)) {
        arm = 0;
        *code = c.code;
        return true;
      }
      if (call == SCRIPT_WAIT && arm == 1) {
        arm = 2;
        *code = 0;
        *value = RENDER_WAKE_BUFFER;
        return true;
      }
      if (call == SCRIPT_OPEN && active.load() && open_index < opens.size()) {
        int next = opens[open_index++];
        if (next == 0) {
          *code = c.code;
          return true;
        }
        arm = 1;
      }
      return false;
    };
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), 0);
    ASSERT_TRUE(rig.port.settle());
    uint64_t opens_before = rig.port.count(SCRIPT_OPEN);
    active = 1;
    lose = 1;
    ASSERT_TRUE(rig.port.settle_after(1));
    uint64_t frames = 0;
    EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), c.latched ? WASAPI_FAILED : 0);
    std::lock_guard<std::mutex> guard(rig.port.lock);
    EXPECT_EQ(rig.port.started, c.latched ? 0 : 1);
    uint64_t reopens = rig.port.calls[SCRIPT_OPEN] - opens_before;
    uint64_t expected = 0;
    if (!c.open_failures.empty()) {
      for (int n : c.open_failures) expected += (uint64_t)n;
      expected += c.open_failures.size() - 1;  // the good ones in between
      if (!c.latched) expected += 1;           // the one that recovered
    }
    EXPECT_EQ(reopens, expected);
    uint64_t recovery_waits = 0;
    for (const ScriptedWait& w : rig.port.waits) {
      if (w.buffer) continue;
      if (w.timeout_ms == RENDER_WAIT_INFINITE) continue;
      EXPECT_EQ(w.timeout_ms, 100u);
      ++recovery_waits;
    }
    EXPECT_EQ(recovery_waits, expected);
  }
}

// 2 s without a buffer event: the device is taken as lost and opened again.
TEST(RenderStreamDevice, SilentDeviceCountsAsLost) {
  Rig rig;
  std::atomic<int> silent{0};
  rig.port.hook = [&](ScriptCall call, uint64_t, int32_t* code, uint64_t* value) {
    if (call != SCRIPT_WAIT || !silent.exchange(0)) return false;
    *code = 0;
    *value = RENDER_WAKE_TIMEOUT;
    return true;
  };
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_TRUE(rig.port.settle());
  uint64_t epoch0 = 0, frames = 0;
  ASSERT_EQ(rig.state(&epoch0, &frames), 0);
  silent = 1;
  ASSERT_TRUE(rig.port.settle_after(1));
  uint64_t epoch = 0;
  ASSERT_EQ(rig.state(&epoch, &frames), 0);
  EXPECT_GT(epoch, epoch0);
  EXPECT_EQ(rig.port.opens, 2u);
  EXPECT_EQ(rig.port.started, 1);
  std::lock_guard<std::mutex> guard(rig.port.lock);
  bool saw = false;
  for (const ScriptedWait& w : rig.port.waits)
    if (w.buffer && w.timeout_ms == 2000 && w.wake == RENDER_WAKE_TIMEOUT) saw = true;
  EXPECT_TRUE(saw);
}

// A wait that fails ends the thread with the failure latched.
TEST(RenderStreamDevice, FailedWaitEndsTheThread) {
  Rig rig;
  std::atomic<int> fail{0};
  rig.port.hook = [&](ScriptCall call, uint64_t, int32_t* code, uint64_t*) {
    if (call != SCRIPT_WAIT || !fail.load()) return false;
    *code = (int32_t)0x80070006;  // an invalid handle
    return true;
  };
  ASSERT_EQ(rig.start(), 0);
  ASSERT_EQ(wasapi_run(rig.stream), 0);
  ASSERT_TRUE(rig.port.settle());
  fail = 1;
  rig.port.grant(1);
  ASSERT_TRUE(rig.port.wait_until([&] { return rig.port.left == 1; }));
  EXPECT_EQ(wasapi_pause(rig.stream), WASAPI_SYSTEM_FAILURE);  // the thread's end, mapped
  uint64_t frames = 0;
  EXPECT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_FAILED);
  EXPECT_EQ(wasapi_exit(rig.stream), 0);
  EXPECT_EQ(rig.port.left, 1);
}
