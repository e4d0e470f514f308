// The trace writer: every queued line written by stop, the size limits, the direct
// fallback to standard error and the per-thread switch cache.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <poll.h>
#endif

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"
#include "tests/support/manual_clock.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

TEST(TraceWriter, EveryLineQueuedBeforeStopIsWritten) {
  FILE* out = test_tmpfile();
  ASSERT_EQ(trace_writer_start(out), 1);
  EXPECT_EQ(trace_writer_start(out), 0);  // already running
  const int kThreads = 4, kLines = 3000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; t++) {
    producers.emplace_back([t] {
      for (int i = 0; i < kLines; i++) {
        char line[128];
        int n = snprintf(line, sizeof line, "NATIVE_TEST producer=%d line=%d monotonic_ns=%d padding=%064d\n", t, i, i, 0);
        ASSERT_EQ(trace_writer_enqueue(line, (size_t)n), 1);
      }
    });
  }
  for (std::thread& p : producers) p.join();
  ASSERT_EQ(trace_writer_stop(), 1);
  EXPECT_EQ(trace_writer_stop(), 0);  // nothing runs any more
  EXPECT_EQ(trace_writer_enqueue("x\n", 2), 0);
  std::string text = file_read_all(out);
  fclose(out);
  std::set<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    lines.insert(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(lines.size(), (size_t)(kThreads * kLines));
}

#if !defined(_WIN32)  // a pipe read with a deadline
// A line offered while the writer sleeps on its empty buffer wakes it: the line reaches the
// stream long before stop. The hand-stepped clock lets the writer's 4 ms gathering pass at
// once and shows when the writer has gone to sleep.
TEST(TraceWriter, FirstLineIntoAnEmptyBufferWakesTheWriter) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(trace_writer_start(out), 1);
  ASSERT_TRUE(clock.wait_idle_waits(1));  // asleep on the empty buffer
  const char kLine[] = "NATIVE_WAKE monotonic_ns=1\n";
  ASSERT_EQ(trace_writer_enqueue(kLine, sizeof kLine - 1), 1);
  std::string got;
  while (got.size() < sizeof kLine - 1) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) break;  // a writer left asleep: nothing comes
    char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, (size_t)n);
  }
  EXPECT_EQ(got, kLine);
  EXPECT_EQ(trace_writer_stop(), 1);
  fclose(out);
  close(fds[0]);
}
#endif

TEST(TraceWriter, BufferSizedLineFitsOneByteMoreDoesNot) {
  std::vector<char> big(TRACE_WRITER_BUFFER_BYTES + 1, 'a');
  FILE* out = test_tmpfile();
  ASSERT_EQ(trace_writer_start(out), 1);
  EXPECT_EQ(trace_writer_enqueue(big.data(), big.size()), 0);
  EXPECT_EQ(trace_writer_enqueue(big.data(), TRACE_WRITER_BUFFER_BYTES), 1);
  EXPECT_EQ(trace_writer_enqueue(nullptr, 1), 0);
  ASSERT_EQ(trace_writer_stop(), 1);
  EXPECT_EQ(file_read_all(out).size(), (size_t)TRACE_WRITER_BUFFER_BYTES);
  fclose(out);
}

TEST(TraceWriter, AFailedWriteMakesStopAnswerZero) {
  FILE* read_only = fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  ASSERT_EQ(trace_writer_start(read_only), 1);
  EXPECT_EQ(trace_writer_enqueue("NATIVE_LOST\n", 12), 1);
  EXPECT_EQ(trace_writer_stop(), 0);
  fclose(read_only);
  FILE* out = test_tmpfile();
  ASSERT_EQ(trace_writer_start(out), 1);  // a new start clears the failure
  EXPECT_EQ(trace_writer_stop(), 1);
  fclose(out);
}

TEST(TraceWriter, LinesTheWriterCannotTakeGoToStandardError) {
  std::string long_field(1100, 'z');
  FILE* out = test_tmpfile();
  std::string err;
  {
    StderrCapture capture;
    trace_write_line("NATIVE_NO_WRITER value=%d\n", 1);  // no writer yet
    ASSERT_EQ(trace_writer_start(out), 1);
    trace_write_line("NATIVE_SHORT value=%d\n", 2);
    trace_write_line("NATIVE_LONG value=%s\n", long_field.c_str());  // over 1023 bytes
    ASSERT_EQ(trace_writer_stop(), 1);
    err = capture.text();
  }
  std::string written = file_read_all(out);
  fclose(out);
  EXPECT_NE(err.find("NATIVE_NO_WRITER value=1\n"), std::string::npos);
  EXPECT_NE(err.find("NATIVE_LONG value=" + long_field + "\n"), std::string::npos);
  EXPECT_EQ(err.find("NATIVE_SHORT"), std::string::npos);
  EXPECT_EQ(written, "NATIVE_SHORT value=2\n");
}

TEST(TraceSwitch, ReadOncePerThread) {
  int first = -1, later = -1, other = -1;
  std::thread([&] {
    test_env_set("ZARN_PROFILE_TIMESERIES", "1");
    first = trace_switch_enabled();
    test_env_set("ZARN_PROFILE_TIMESERIES", "0");
    later = trace_switch_enabled();
  }).join();
  std::thread([&] { other = trace_switch_enabled(); }).join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(later, 1);  // the cached answer
  EXPECT_EQ(other, 0);  // "0" is off; only exactly "1" is on
  int cache = -1;
  test_env_set("ZARN_TEST_SWITCH", "11");
  EXPECT_EQ(trace_switch_read(&cache, "ZARN_TEST_SWITCH"), 0);
  test_env_unset("ZARN_TEST_SWITCH");
}

// A stage mark is one line with the moment on the monotonic clock, written only where the
// switch is on, and it keeps errno.
TEST(TraceSwitch, AStageMarkIsOneTimedLineOnlyWithTheSwitchOn) {
  std::string on, off;
  uint64_t before = 0, after = 0;
  int kept_errno = 0;
  {
    StderrCapture capture;
    std::thread([&] {
      test_env_set("ZARN_PROFILE_TIMESERIES", "1");
      ASSERT_EQ(monotonic_now_ns(&before), 0);
      errno = 34;
      trace_stage_mark("NATIVE_TEST_STAGE", "fonts");
      kept_errno = errno;
      ASSERT_EQ(monotonic_now_ns(&after), 0);
    }).join();
    on = capture.text();
  }
  {
    StderrCapture capture;
    std::thread([&] {
      test_env_set("ZARN_PROFILE_TIMESERIES", "0");
      trace_stage_mark("NATIVE_TEST_STAGE", "fonts");
    }).join();
    off = capture.text();
  }
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(kept_errno, 34);
  unsigned long long ns = 0;
  ASSERT_EQ(sscanf(on.c_str(), "NATIVE_TEST_STAGE stage=fonts monotonic_ns=%llu", &ns), 1) << on;
  EXPECT_EQ(on, "NATIVE_TEST_STAGE stage=fonts monotonic_ns=" + std::to_string(ns) + "\n");
  EXPECT_GE(ns, before);
  EXPECT_LE(ns, after);
  EXPECT_EQ(off, "");
}

}  // namespace
