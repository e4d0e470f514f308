// The traced entry: a program's main function runs inside the trace writer when
// time-series tracing is on, and the entry stops the writer afterwards.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>

#include "host/entry/trace_run.h"
#include "host/runtime/trace_writer.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

int traced_main(int, char**, const ReleaseIdentity*) {
  trace_write_line("NATIVE_TRACED monotonic_ns=%d\n", 42);
  return 7;
}

TEST(TraceSwitch, TracedEntryRunsMainInsideTheWriter) {
  std::string err;
  int code = -1;
  {
    StderrCapture capture;
    std::thread([&] {
      test_env_set("ZARN_PROFILE_TIMESERIES", "1");
      code = host_run_traced(traced_main, 0, nullptr, nullptr);
      test_env_unset("ZARN_PROFILE_TIMESERIES");
    }).join();
    err = capture.text();
  }
  EXPECT_EQ(code, 7);
  EXPECT_EQ(err, "NATIVE_TRACED monotonic_ns=42\n");
  EXPECT_EQ(trace_writer_stop(), 0);  // the entry stopped it
}

}  // namespace
