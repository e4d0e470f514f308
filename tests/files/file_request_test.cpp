/*
 * Checks file requests, which load a whole file by chaining jobs on the file service: open, size,
 * reads in steps, close. An observer called from the completions logs the kind of step and the
 * running total, so the tests can compare the order of the chain as well as the bytes delivered.
 * Where timing matters, opening a missing path first blocks the worker in the error handler, so
 * that a request can get its observer, or be cancelled, before its next job runs.
 */
#include "files/file_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "host/common/status.h"
#include "tests/files/files_fixture.h"
#include "tests/support/worker_latch.h"

namespace {

struct Step {
  int32_t kind;
  uint64_t total;
};

// User data of observe(). Presetting inner_wait_kind to 0 turns off the wait and query made from
// inside the open completion, since they run only while it is negative.
struct Trace {
  std::vector<Step> steps;
  // Filled from inside the completion.
  int32_t inner_wait_kind = -1;
  int32_t inner_wait_code = -1;
  int inner_query = -1;
  // A blocking job submitted at the size step, so the first read waits behind it.
  FileService* service = nullptr;
  FileJob* blocker = nullptr;
};

// Runs inside the request's own completion, so a wait made here would wait for the very step it is
// part of; it has to come back with an error instead of hanging.
void observe(FileRequest* request, int32_t kind, void* user) {
  Trace* t = (Trace*)user;
  t->steps.push_back({kind, request->total});
  if (kind == FILE_JOB_OPEN && t->inner_wait_kind < 0) {
    FileStatus status;
    uint64_t total = 0;
    EXPECT_FALSE(file_request_wait(request, &total, &status));
    t->inner_wait_kind = status.kind;
    t->inner_wait_code = status.code;
    FileRequestResult result;
    t->inner_query = file_request_query(request, &result);
  }
  if (kind == FILE_JOB_SIZE && t->blocker) {
    EXPECT_TRUE(file_service_submit(t->service, t->blocker));
  }
}

class FileRequestTest : public FilesTest {
 public:
  void SetUp() override {
    // The sizes sit around the 262144-byte read step: 524288 is exactly two steps, 300000 is one
    // step plus 37856 bytes, and the empty file has nothing to read.
    start({synthetic_generated_file("data/half.bin", 524288, 7), synthetic_generated_file("data/odd.bin", 300000, 8),
           synthetic_text_file("empty.txt", ""), synthetic_text_file("b.txt", "bravo")});
  }
  void TearDown() override {
    // A successful close sets the pointer to null, so this runs only for a request the test left
    // behind. It comes before the base teardown because the request was made on the fixture's
    // service. A refused close passes if the status says why.
    if (request) {
      FileStatus s;
      EXPECT_TRUE(file_request_close(&request, &s) || s.kind != FILE_STATUS_OK);
    }
    FilesTest::TearDown();
  }
  // Holds the worker in the media error handler, so what is submitted next waits.
  void hold_worker() {
    // The path is in none of the fixture's files, so the open fails and the error handler blocks
    // the worker. Without the wait for entry the caller could not know that the worker is already
    // held.
    set_handler(WorkerLatch::block, &latch);
    held.kind = FILE_JOB_OPEN;
    held.target = "data/held.bin";
    ASSERT_TRUE(file_service_submit(service, &held));
    ASSERT_TRUE(latch.wait_entered());
  }
  void let_go() {
    latch.release();
    ASSERT_TRUE(settle(&held));
    file_service_finish(service, &held);
  }
  // Rebuilds the start of a generated file from its seed. The seed must be the one given in
  // SetUp(): 7 for half.bin, 8 for odd.bin.
  std::vector<uint8_t> expected(uint32_t seed, uint64_t size) {
    std::vector<uint8_t> b(size);
    xiso_generated_bytes(seed, 0, b.data(), size);
    return b;
  }
  FileRequest* request = nullptr;
  Trace trace;
  WorkerLatch latch;
  FileJob held = {};
};

}  // namespace

TEST_F(FileRequestTest, WholeFileInStepsThenAZeroLengthRead) {
  FileStatus status;
  trace.inner_wait_kind = 0;
  // The worker is held so that the observer is in place before the open can complete; otherwise
  // the first step could be missing from the trace.
  hold_worker();
  ASSERT_TRUE(file_request_load(&request, service, "data/half.bin", &status));
  ASSERT_EQ(file_request_set_observer(request, observe, &trace), 0);
  let_go();
  uint64_t total = 0;
  EXPECT_TRUE(file_request_wait(request, &total, &status));
  EXPECT_EQ(total, 524288u);
  EXPECT_TRUE(file_request_succeeded(request));
  EXPECT_TRUE(file_request_is_done(request));
  ASSERT_GE(trace.steps.size(), 2u);
  EXPECT_EQ(trace.steps[0].kind, FILE_JOB_OPEN);
  EXPECT_EQ(trace.steps[1].kind, FILE_JOB_SIZE);
  std::vector<Step> reads;
  for (const Step& s : trace.steps) {
    if (s.kind == FILE_JOB_READ) reads.push_back(s);
  }
  // 524288 is two full reads of 262144. A full read does not tell the chain that the file has
  // ended, so a third one follows and brings 0 bytes.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].total, 262144u);
  EXPECT_EQ(reads[1].total, 524288u);
  EXPECT_EQ(reads[2].total, 524288u);  // the zero-length read
  EXPECT_EQ(trace.steps.back().kind, FILE_JOB_CLOSE);
  uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_TRUE(file_request_take_data(request, &data, &size));
  EXPECT_EQ(size, 524288u);
  EXPECT_EQ(memcmp(data, expected(7, 524288).data(), 524288), 0);
  free(data);
  EXPECT_FALSE(file_request_take_data(request, &data, &size));  // forgotten once taken
  EXPECT_TRUE(file_request_close(&request, &status));
  EXPECT_EQ(request, nullptr);
  EXPECT_EQ(volume->open_handles, 0);
}

TEST_F(FileRequestTest, SizesAndCallerBuffers) {
  FileStatus status;
  uint64_t total = 0;
  // An empty file: a 1-byte buffer, one zero-length read, size 0 handed over.
  ASSERT_TRUE(file_request_load(&request, service, "empty.txt", &status));
  EXPECT_TRUE(file_request_wait(request, &total, &status));
  uint8_t* data = nullptr;
  uint64_t size = 7;
  ASSERT_TRUE(file_request_take_data(request, &data, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_NE(data, nullptr);
  free(data);
  ASSERT_TRUE(file_request_close(&request, &status));

  // A file that is not a multiple of the step: the short read ends it.
  ASSERT_TRUE(file_request_load(&request, service, "data/odd.bin", &status));
  EXPECT_TRUE(file_request_wait(request, &total, &status));
  EXPECT_EQ(total, 300000u);
  ASSERT_TRUE(file_request_close(&request, &status));

  // A caller's buffer smaller than the file is filled and the chain stops there; the data
  // stays the caller's.
  std::vector<uint8_t> small(1000, 0xEE);
  // A capacity of 999 in a 1000-byte buffer leaves one guard byte: small[999] keeps its 0xEE
  // unless the read runs past the capacity.
  ASSERT_TRUE(file_request_load_into(&request, service, "data/odd.bin", small.data(), 999, &status));
  EXPECT_TRUE(file_request_wait(request, &total, &status));
  EXPECT_EQ(total, 999u);
  EXPECT_EQ(memcmp(small.data(), expected(8, 999).data(), 999), 0);
  EXPECT_EQ(small[999], 0xEE);
  EXPECT_FALSE(file_request_take_data(request, &data, &size));
  ASSERT_TRUE(file_request_close(&request, &status));
  EXPECT_EQ(volume->open_handles, 0);
}

TEST_F(FileRequestTest, MissingFileCallsTheHandlerOnce) {
  WorkerLatch counter;
  set_handler(WorkerLatch::count, &counter);
  FileStatus status;
  ASSERT_TRUE(file_request_load(&request, service, "data/none.bin", &status));
  uint64_t total = 5;
  int32_t complete = -1, done = -1;
  EXPECT_FALSE(file_request_wait_ex(request, &total, &status, &complete, &done, 0));
  EXPECT_EQ(status.kind, FILE_STATUS_NOT_FOUND);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(counter.call_count(), 1);
  EXPECT_FALSE(file_request_succeeded(request));
  int32_t d = 0;
  EXPECT_EQ(file_request_poll(request, &d, &status), ZARN_EIO);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(status.kind, FILE_STATUS_NOT_FOUND);
  FileRequestResult result;
  // The return value is about the close itself, 0 here, while status still carries the result of
  // the request.
  EXPECT_EQ(file_request_close_status(&request, &status, &result), 0);
  EXPECT_EQ(status.kind, FILE_STATUS_NOT_FOUND);
  EXPECT_EQ(result.done, 1);
  EXPECT_EQ(request, nullptr);
}

TEST_F(FileRequestTest, RefusedArguments) {
  FileStatus status;
  uint8_t buf[4];
  // Only the non-null value matters: a slot that already holds a pointer is refused. It points at
  // scratch bytes, not at a real request.
  FileRequest* busy = (FileRequest*)buf;
  // Each row breaks one argument and keeps the others valid, so a refusal can be tied to that
  // argument.
  struct Case {
    FileRequest** slot;
    FileService* service;
    const char* path;
    void* buffer;
    uint64_t capacity;
  } cases[] = {
      {nullptr, service, "b.txt", buf, 4},   {&busy, service, "b.txt", buf, 4},
      {&request, nullptr, "b.txt", buf, 4},  {&request, service, nullptr, buf, 4},
      {&request, service, "b.txt", nullptr, 4}, {&request, service, "b.txt", buf, 0x80000000ull},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(file_request_load_into(c.slot, c.service, c.path, c.buffer, c.capacity, &status));
    EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
    EXPECT_EQ(status.code, ZARN_EINVAL);
    EXPECT_EQ(request, nullptr);
  }
  EXPECT_FALSE(file_request_load(&busy, service, "b.txt", &status));
  EXPECT_EQ(status.code, ZARN_EINVAL);
}

TEST_F(FileRequestTest, CallsFromItsOwnCompletionAnswer36) {
  FileStatus status;
  hold_worker();
  ASSERT_TRUE(file_request_load(&request, service, "b.txt", &status));
  ASSERT_EQ(file_request_set_observer(request, observe, &trace), 0);
  // While the open is queued the request is busy and cannot be closed.
  FileRequestResult result;
  EXPECT_EQ(file_request_close_status(&request, &status, &result), ZARN_EBUSY);
  EXPECT_EQ(status.kind, FILE_STATUS_SYSTEM);
  EXPECT_EQ(status.code, ZARN_EBUSY);
  let_go();
  uint64_t total = 0;
  EXPECT_TRUE(file_request_wait(request, &total, &status));
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(trace.inner_wait_kind, FILE_STATUS_SYSTEM);
  EXPECT_EQ(trace.inner_wait_code, ZARN_EDEADLK);
  EXPECT_EQ(trace.inner_query, ZARN_EDEADLK);
}

// The worker is blocked twice. The first job stops it while the request gets its observer; after
// the release, open and size run, and the size step submits the blocker, which stops the worker
// again with the read in the queue.
TEST_F(FileRequestTest, CancelWhileAReadIsQueued) {
  set_handler(WorkerLatch::block, &latch);
  // The size step submits a job that holds the worker ahead of the first read.
  FileJob blocker = {};
  blocker.kind = FILE_JOB_OPEN;
  blocker.priority = 1;
  blocker.target = "data/nothing.bin";
  trace.service = service;
  trace.blocker = &blocker;
  trace.inner_wait_kind = 0;
  FileJob first = {};
  first.kind = FILE_JOB_OPEN;
  first.target = "data/nothing2.bin";
  ASSERT_TRUE(file_service_submit(service, &first));
  ASSERT_TRUE(latch.wait_entered(1));
  FileStatus status;
  ASSERT_TRUE(file_request_load(&request, service, "data/half.bin", &status));
  ASSERT_EQ(file_request_set_observer(request, observe, &trace), 0);
  EXPECT_FALSE(file_request_was_cancelled(request));
  latch.release();
  ASSERT_TRUE(latch.wait_entered(2));  // the read is queued behind the blocker now
  int32_t started = 0;
  FileRequestResult result;
  EXPECT_EQ(file_request_cancel(request, &started, &result), 0);
  // started is 1 for the cancel that took effect and -1 for a repeat, with a return value of 0
  // both times.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(file_request_cancel(request, &started, &result), 0);
  EXPECT_EQ(started, -1);  // only once
  latch.release();
  // The chain closes the file by itself once the cancelled read is back; no wait needed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!file_request_is_done(request) && std::chrono::steady_clock::now() < deadline) {
    int32_t error = 0;
    file_service_pump(service, &error);
  }
  EXPECT_TRUE(file_request_is_done(request));
  uint64_t total = 9;
  EXPECT_FALSE(file_request_wait(request, &total, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_CANCELLED);
  EXPECT_EQ(status.cancelled, 1);
  EXPECT_TRUE(file_request_was_cancelled(request));
  EXPECT_EQ(total, 0u);
  EXPECT_FALSE(file_request_succeeded(request));
  EXPECT_TRUE(file_request_is_done(request));
  EXPECT_EQ(trace.steps.back().kind, FILE_JOB_CLOSE);
  EXPECT_EQ(volume->open_handles, 0);
  ASSERT_TRUE(settle(&first));
  file_service_finish(service, &first);
  ASSERT_TRUE(settle(&blocker));
  file_service_finish(service, &blocker);
}
