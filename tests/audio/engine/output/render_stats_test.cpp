// The render stream's statistics: when a snapshot is taken, who prints it, and where the
// NATIVE_WASAPI line goes. Each case runs on a fresh thread, which reads the trace switch
// anew.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/output/wasapi_stream.h"
#include "tests/support/manual_clock.h"
#include "tests/support/render_port_doubles.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

std::mutex g_lines_lock;
std::vector<std::string> g_lines;
std::atomic<int> g_refuse{0};

int sink(const void* bytes, size_t length) {
  errno = 77;  // a writer that changes errno must not leak it
  if (g_refuse.load()) return 0;
  std::lock_guard<std::mutex> guard(g_lines_lock);
  g_lines.emplace_back((const char*)bytes, length);
  return 1;
}

std::vector<std::string> take_lines() {
  std::lock_guard<std::mutex> guard(g_lines_lock);
  std::vector<std::string> out;
  out.swap(g_lines);
  return out;
}

// The value of name=... in a NATIVE_WASAPI line, or -1.
long long field(const std::string& line, const char* name) {
  std::string key = std::string(" ") + name + "=";
  size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(line.substr(at + key.size()));
}

struct StatsRig {
  ScriptedPort port;
  ScriptedRender render;
  RenderDevicePort table{};
  WasapiStream* stream = nullptr;
  WasapiTraceEnqueueFn previous = nullptr;
  StatsRig() {
    previous = wasapi_trace_sink_install(sink);
    take_lines();
    g_refuse = 0;
  }
  ~StatsRig() {
    if (stream) {
      (void)wasapi_exit(stream);
      (void)wasapi_destroy(&stream);
    }
    wasapi_trace_sink_install(previous);
  }
  int start() {
    table = port.port();
    return wasapi_start_on(&stream, &table, scripted_render, scripted_commit, scripted_abort, &render);
  }
};

void on_fresh_thread(const std::function<void()>& body) {
  std::thread t(body);
  t.join();
}

}  // namespace

// Only exactly "1" turns the lines on.
TEST(RenderStreamStats, SwitchMustBeExactlyOne) {
  struct Case {
    const char* value;  // null: unset
    bool lines;
  } cases[] = {{nullptr, false}, {"0", false}, {"1 ", false}, {"true", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      test_env_set("ZARN_PROFILE_TIMESERIES", c.value);
    else
      test_env_unset("ZARN_PROFILE_TIMESERIES");
    on_fresh_thread([&] {
      StatsRig rig;
      rig.render.script = [](uint64_t n, int*, uint32_t* frames) {
        if (n == 1) *frames = 100;  // a short block: a snapshot at once
      };
      StderrCapture err;
      ASSERT_EQ(rig.start(), 0);
      ASSERT_EQ(wasapi_run(rig.stream), 0);
      ASSERT_TRUE(rig.port.settle());
      uint64_t frames = 0;
      ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
      std::vector<std::string> lines = take_lines();
      EXPECT_EQ(lines.size(), c.lines ? 1u : 0u);
      ASSERT_EQ(wasapi_exit(rig.stream), 0);
      ASSERT_EQ(wasapi_destroy(&rig.stream), 0);
      EXPECT_EQ(err.text(), "");
    });
  }
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// A snapshot waits for 250 ms of running, and a query on another thread prints it; the
// stream's own thread never does.
TEST(RenderStreamStats, SnapshotAfterAQuarterSecondPrintedByQueries) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  ManualClock clock;
  ManualClockScope scope(&clock);
  on_fresh_thread([&] {
    StatsRig rig;
    // The render callback queries the stream from the stream's thread.
    std::atomic<WasapiStream*> query{nullptr};
    rig.render.script = [&](uint64_t, int*, uint32_t*) {
      uint64_t frames = 0;
      if (WasapiStream* s = query.load()) (void)wasapi_frames_played(s, &frames);
    };
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), 0);
    uint64_t t0 = clock.now();
    ASSERT_TRUE(rig.port.settle_after(3));
    uint64_t frames = 0;
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
    EXPECT_TRUE(take_lines().empty());
    {
      // The device plays faster once: the smallest padding comes late.
      std::lock_guard<std::mutex> guard(rig.port.lock);
      rig.port.drain_per_event = 600;
    }
    clock.advance(249999999);
    ASSERT_TRUE(rig.port.settle_after(1));
    {
      std::lock_guard<std::mutex> guard(rig.port.lock);
      rig.port.drain_per_event = 480;
    }
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
    EXPECT_TRUE(take_lines().empty());
    clock.advance(1);
    ASSERT_TRUE(rig.port.settle_after(1));  // the snapshot
    query = rig.stream;
    ASSERT_TRUE(rig.port.settle_after(1));  // blocks rendered with it pending
    EXPECT_TRUE(take_lines().empty());
    query = nullptr;
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
    std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.rfind("NATIVE_WASAPI start_ns=", 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(field(line, "start_ns"), (long long)t0);
    EXPECT_EQ(field(line, "monotonic_ns"), (long long)(t0 + 250000000));
    EXPECT_EQ(field(line, "blocks"), 4 + 2 + 2 + 2 + 2 + 2);
    EXPECT_EQ(field(line, "idle"), 0);
    EXPECT_EQ(field(line, "short_blocks"), 0);
    EXPECT_EQ(field(line, "target"), 1216);
    EXPECT_EQ(field(line, "capacity"), 1217);
    EXPECT_EQ(field(line, "padding_valid"), 1);
    EXPECT_EQ(field(line, "min_padding"), 520);
    EXPECT_EQ(field(line, "read_error"), 0);
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
    EXPECT_TRUE(take_lines().empty());  // printed once
  });
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// A short block or an idle one shows in the counts; a short one makes a snapshot at once.
TEST(RenderStreamStats, ShortAndIdleBlocksAreCounted) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  ManualClock clock;
  ManualClockScope scope(&clock);
  on_fresh_thread([&] {
    StatsRig rig;
    rig.render.script = [](uint64_t n, int* answer, uint32_t* frames) {
      if (n == 0) {
        *answer = 1;
        *frames = 0;
      }
      if (n == 4) *frames = 1;
    };
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), 0);
    uint64_t frames = 0;
    ASSERT_TRUE(rig.port.settle());
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
    EXPECT_TRUE(take_lines().empty());
    clock.advance(1000);
    ASSERT_TRUE(rig.port.settle_after(1));
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
    std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(lines[0], "blocks"), 6);
    EXPECT_EQ(field(lines[0], "idle"), 1);
    EXPECT_EQ(field(lines[0], "short_blocks"), 1);
    EXPECT_GT(field(lines[0], "last_short_ns"), 0);
    EXPECT_EQ(field(lines[0], "read_underflows"), 1);
    EXPECT_EQ(field(lines[0], "empty"), 0);
  });
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// A device that ran dry shows as an empty fill and an underflow.
TEST(RenderStreamStats, DryDeviceIsEmptyAndAnUnderflow) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  ManualClock clock;
  ManualClockScope scope(&clock);
  on_fresh_thread([&] {
    StatsRig rig;
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), 0);
    {
      std::lock_guard<std::mutex> guard(rig.port.lock);
      rig.port.drain_per_event = 5000;
    }
    clock.advance(1000);
    ASSERT_TRUE(rig.port.settle_after(1));
    uint64_t frames = 0;
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
    std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(lines[0], "empty"), 1);
    EXPECT_EQ(field(lines[0], "last_empty_ns"), (long long)clock.now());
    EXPECT_EQ(field(lines[0], "read_underflows"), 1);
    EXPECT_EQ(field(lines[0], "min_padding"), 0);
    EXPECT_EQ(field(lines[0], "blocks"), 8);
  });
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// A render callback that claims 257 frames is latched as -1 and reported so.
TEST(RenderStreamStats, ProtocolErrorIsReportedAsMinusOne) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  on_fresh_thread([&] {
    StatsRig rig;
    rig.render.script = [](uint64_t n, int*, uint32_t* frames) {
      if (n == 1) *frames = 100;  // a snapshot waits for the query
      if (n == 4) *frames = 257;
    };
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), 0);
    ASSERT_TRUE(rig.port.settle_after(1));
    uint64_t frames = 0;
    ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), WASAPI_FAILED);
    std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(lines[0], "read_error"), -1);
  });
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// A writer that does not take the line sends it to standard error; errno is the caller's.
TEST(RenderStreamStats, RefusedLineGoesToStandardErrorAndErrnoStays) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  on_fresh_thread([&] {
    StatsRig rig;
    rig.render.script = [](uint64_t n, int*, uint32_t* frames) {
      if (n == 2) *frames = 7;
    };
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), 0);
    ASSERT_TRUE(rig.port.settle());
    g_refuse = 1;
    std::string text;
    {
      StderrCapture err;
      uint64_t frames = 0;
      errno = 42;
      ASSERT_EQ(wasapi_frames_played(rig.stream, &frames), 0);
      EXPECT_EQ(errno, 42);
      text = err.text();
    }
    EXPECT_TRUE(take_lines().empty());
    EXPECT_EQ(text.rfind("NATIVE_WASAPI start_ns=", 0), 0u) << text;
    EXPECT_EQ(field(text, "short_blocks"), 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  });
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// Freeing prints what is pending and a last snapshot of the window.
TEST(RenderStreamStats, FreeingPrintsTheLastWindow) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  on_fresh_thread([&] {
    StatsRig rig;
    rig.render.script = [](uint64_t n, int*, uint32_t* frames) {
      if (n == 1) *frames = 7;
    };
    ASSERT_EQ(rig.start(), 0);
    ASSERT_EQ(wasapi_run(rig.stream), 0);  // a snapshot pending, not printed
    ASSERT_TRUE(rig.port.settle_after(1));  // two blocks in a new window
    ASSERT_EQ(wasapi_exit(rig.stream), 0);
    EXPECT_TRUE(take_lines().empty());
    ASSERT_EQ(wasapi_destroy(&rig.stream), 0);
    std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(field(lines[0], "short_blocks"), 1);
    EXPECT_EQ(field(lines[1], "blocks"), 2);
    EXPECT_EQ(field(lines[1], "short_blocks"), 0);
  });
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}
