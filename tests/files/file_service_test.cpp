/*
 * Tests the file service through its jobs. A job is filled in, submitted, run by its volume's
 * worker in key order, waited for and then finished, which returns it to idle; refusals, cancels,
 * priorities, pins and the exclusive gate are checked along that path. Timing is controlled by
 * opening a missing path, which runs the error handler on the worker: a handler that blocks on a
 * Gate stops what is queued behind it until the test lets go. Callbacks write to small structs
 * that the test reads once the job is over.
 */
#include "files/file_service.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "files/file_service_internal.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/files/files_fixture.h"
#include "tests/support/synthetic_volume.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<XisoInputFile> game_files() {
  return {synthetic_generated_file("data/big.bin", 5000, 7), synthetic_text_file("data/a.txt", "alpha"),
          synthetic_text_file("b.txt", "bravo"), synthetic_generated_file("data/second/c.bin", 300, 2)};
}

// A latch the worker's callbacks block on; every wait is bounded.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Stays true once released, so a Gate serves for one hold; a second hold needs a new Gate.
  bool open = false;
  int entered = 0;
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  // Counts the entry before it waits, so wait_entered() can see that the worker has arrived.
  // Returns false when ten seconds pass without a release.
  bool block() {
    std::unique_lock<std::mutex> g(m);
    entered++;
    cv.notify_all();
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return open; });
  }
  bool wait_entered(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return entered >= n; });
  }
};

void block_in_handler(void* user) { ((Gate*)user)->block(); }

struct Order {
  std::mutex m;
  std::vector<int> ids;
};
// The job must stay the first member: record_order() gets a FileJob pointer and casts it back to
// the Tagged around it. With another member in front, order and id would be read from the wrong
// address.
struct Tagged {
  FileJob job = {};
  Order* order = nullptr;
  int id = 0;
};
void record_order(FileJob* job, void*) {
  Tagged* t = (Tagged*)job;
  std::lock_guard<std::mutex> g(t->order->m);
  t->order->ids.push_back(t->id);
}

int g_handler_calls = 0;
void count_handler(void*) { g_handler_calls++; }

class FileServiceTest : public FilesTest {
 public:
  void SetUp() override {
    start(game_files());
    g_handler_calls = 0;
  }
  FileHandle* open_path(const char* path) {
    FileStatus s = open(path);
    EXPECT_EQ(s.kind, FILE_STATUS_OK) << path;
    return s.handle;
  }
  void close_handle(FileHandle* handle) { close(handle); }
  // Occupies a volume's worker until the gate opens: the media error handler of a missing
  // path runs on the worker, and the job is held there before anything else can run.
  void hold_worker(FileJob* job, Gate* gate, FileVolume* on = nullptr) {
    // The handler is set before the submit so that the failing open cannot miss it. The job and
    // the gate must outlive the hold, which ends in release_worker().
    set_handler(block_in_handler, gate);
    job->kind = FILE_JOB_OPEN;
    job->target = "missing/hold.bin";
    job->volume = on;
    ASSERT_TRUE(file_service_submit(service, job));
    ASSERT_TRUE(gate->wait_entered(1));
  }
  // Opens the gate, retires the holding job and removes the handler.
  void release_worker(FileJob* job, Gate* gate) {
    // The order matters: the gate has to open before the job can settle, and the handler is
    // removed only after that because the job was held inside it.
    gate->release();
    finish_open(job);
    set_handler(nullptr, nullptr);
  }
  // Settles an open job, returns it to idle through the finish call and closes the handle if the
  // open brought one, so it serves for opens that failed as well.
  void finish_open(FileJob* job) {
    ASSERT_TRUE(settle(job));
    FileFinishResult r;
    ASSERT_EQ(file_service_finish_status(service, job, &r), 0);
    if (r.status.handle) close_handle(r.status.handle);
  }

};

TEST_F(FileServiceTest, OpenSizeReadClose) {
  FileHandle* h = open_path("data/big.bin");
  ASSERT_NE(h, nullptr);
  FileJob size = {};
  size.kind = FILE_JOB_SIZE;
  size.target = h;
  EXPECT_EQ(run(&size).size, 5000u);

  std::vector<uint8_t> expect(5000);
  xiso_generated_bytes(7, 0, expect.data(), expect.size());
  // A read is cut at the end of the file and still counts as OK: {4990, 100} delivers 10 of the
  // 5000 bytes, and an offset of 5000 or 9000 delivers none.
  struct Case {
    uint64_t offset, length, transferred;
  } cases[] = {{0, 5000, 5000}, {4990, 100, 10}, {100, 0, 0}, {5000, 10, 0}, {9000, 10, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    // One byte more than asked for, filled with 0xEE, gives every case a guard byte, even the
    // zero-length one.
    std::vector<uint8_t> buffer(c.length + 1, 0xEE);
    FileJob read = {};
    read.kind = FILE_JOB_READ;
    read.target = h;
    read.offset = c.offset;
    read.length = c.length;
    read.buffer = c.length ? buffer.data() : nullptr;
    FileStatus s = run(&read);
    EXPECT_EQ(s.kind, FILE_STATUS_OK) << c.offset;
    EXPECT_EQ(s.transferred, c.transferred) << c.offset;
    if (c.transferred) {
      EXPECT_EQ(memcmp(buffer.data(), expect.data() + c.offset, c.transferred), 0);
    }
    EXPECT_EQ(buffer[c.transferred], 0xEE);  // nothing past the delivered bytes
    // The offset is cut to the file size before the transfer is added: 9000 gives 5000 + 0, and
    // 4990 gives 4990 + 10 = 5000.
    EXPECT_EQ(h->position, (c.offset < 5000 ? c.offset : 5000) + c.transferred);
  }
  close_handle(h);
}

TEST_F(FileServiceTest, RefusedRequestsLeaveTheServiceUsable) {
  char buf[4];
  FileHandle* h = open_path("b.txt");
  // These are turned down at submit, before the worker sees them, so the job stays FILE_JOB_IDLE
  // and needs no finish. The offsets 0x80000000 and 0x100000000 are both past the largest one
  // accepted, 0x7FFFFFFF, which is tried further down.
  struct Case {
    int32_t kind;
    const void* target;
    const char* name;
    void* buffer;
    uint64_t length, offset;
    int32_t status;
  } cases[] = {
      {FILE_JOB_OPEN, nullptr, nullptr, nullptr, 0, 0, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_SIZE, nullptr, nullptr, nullptr, 0, 0, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_READ, h, nullptr, nullptr, 4, 0, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_READ, nullptr, nullptr, buf, 4, 0, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_READ, h, nullptr, buf, 4, 0x80000000ull, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_READ, h, nullptr, buf, 4, 0x100000000ull, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_CLOSE, nullptr, nullptr, nullptr, 0, 0, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_MOUNT, "b.txt", nullptr, nullptr, 0, 0, FILE_STATUS_BAD_REQUEST},
      {FILE_JOB_UNMOUNT, nullptr, nullptr, nullptr, 0, 0, FILE_STATUS_BAD_REQUEST},
  };
  for (const Case& c : cases) {
    FileJob job = {};
    job.kind = c.kind;
    job.target = c.target;
    job.name = c.name;
    job.buffer = c.buffer;
    job.length = c.length;
    job.offset = c.offset;
    EXPECT_FALSE(file_service_submit(service, &job)) << c.kind;
    EXPECT_EQ(job.status.kind, c.status) << c.kind;
    EXPECT_EQ(job.state, FILE_JOB_IDLE);
  }
  FileJob unknown = {};
  unknown.kind = 9;
  EXPECT_EQ(run(&unknown).kind, FILE_STATUS_UNSUPPORTED);
  // The largest offset the job carries is still read (past the end: nothing).
  FileJob last = {};
  last.kind = FILE_JOB_READ;
  last.target = h;
  last.buffer = buf;
  last.length = 4;
  last.offset = 0x7FFFFFFFull;
  FileStatus s = run(&last);
  EXPECT_EQ(s.kind, FILE_STATUS_OK);
  EXPECT_EQ(s.transferred, 0u);
  // A job that is not idle is refused without being touched.
  FileJob queued = {};
  queued.kind = FILE_JOB_SIZE;
  queued.target = h;
  // Done or still queued, the job is not idle until it is finished, so the second submit is
  // refused whatever the worker's pace.
  ASSERT_TRUE(file_service_submit(service, &queued));
  EXPECT_FALSE(file_service_submit(service, &queued));
  ASSERT_TRUE(settle(&queued));
  EXPECT_TRUE(file_service_finish(service, &queued));
  EXPECT_EQ(queued.status.size, 5u);
  close_handle(h);
  // Closing again: refused at submit; two close jobs queued for one handle, second fails.
  FileHandle* g = open_path("b.txt");
  FileJob c1 = {}, c2 = {};
  c1.kind = c2.kind = FILE_JOB_CLOSE;
  c1.target = c2.target = g;
  ASSERT_TRUE(file_service_submit(service, &c1));
  ASSERT_TRUE(file_service_submit(service, &c2));
  ASSERT_TRUE(settle(&c1) && settle(&c2));
  FileFinishResult r1, r2;
  file_service_finish_status(service, &c1, &r1);
  file_service_finish_status(service, &c2, &r2);
  EXPECT_EQ(r1.status.kind, FILE_STATUS_OK);
  EXPECT_EQ(r2.status.kind, FILE_STATUS_BAD_REQUEST);
  // A closed handle still held by an unfinished job refuses further jobs at submit.
  FileHandle* k = open_path("b.txt");
  // This size job is settled but not finished, so it still holds k after the close; that keeps the
  // pointer valid for the submits in the loop.
  FileJob held = {};
  held.kind = FILE_JOB_SIZE;
  held.target = k;
  ASSERT_TRUE(file_service_submit(service, &held));
  ASSERT_TRUE(settle(&held));
  close_handle(k);
  for (int32_t kind : {FILE_JOB_CLOSE, FILE_JOB_READ, FILE_JOB_SIZE}) {
    FileJob late = {};
    late.kind = kind;
    late.target = k;
    late.buffer = buf;
    late.length = 1;
    EXPECT_FALSE(file_service_submit(service, &late)) << kind;
    EXPECT_EQ(late.status.kind, FILE_STATUS_BAD_REQUEST) << kind;
  }
  EXPECT_TRUE(file_service_finish(service, &held));  // the last holder frees it
  FileJob idle = {};
  FileWaitResult w;
  EXPECT_EQ(file_service_wait_status(service, &idle, &w), ZARN_EINVAL);
  EXPECT_EQ(w.idle, 1);
  FileFinishResult fr;
  EXPECT_EQ(file_service_finish_status(service, &idle, &fr), ZARN_EINVAL);
}

TEST_F(FileServiceTest, MissingPathsAndTheErrorHandler) {
  set_handler(count_handler, nullptr, 7);
  // The handler runs for a plain path that cannot be found, but not for a path with a | in it. A
  // backslash works as a separator, so the last case opens data/a.txt.
  struct Case {
    const char* path;
    int32_t kind;
    int handler_calls;
  } cases[] = {{"data/none.bin", FILE_STATUS_NOT_FOUND, 1},
               {"data", FILE_STATUS_NOT_FOUND, 1},  // a folder falls through to the archives
               {"|data/a.txt", FILE_STATUS_NOT_FOUND, 0},
               {"x.big|data/a.txt", FILE_STATUS_NOT_FOUND, 0},
               {"data\\a.txt", FILE_STATUS_OK, 0}};
  for (const Case& c : cases) {
    g_handler_calls = 0;
    FileJob job = {};
    job.kind = FILE_JOB_OPEN;
    job.target = c.path;
    FileStatus s = run(&job);
    EXPECT_EQ(s.kind, c.kind) << c.path;
    EXPECT_EQ(g_handler_calls, c.handler_calls) << c.path;
    if (s.handle) close_handle(s.handle);
  }
  // The service refuses to go while a handler is installed.
  FileService* kept = service;
  FileStatus status;
  EXPECT_FALSE(file_service_destroy(&service, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
  // A refused destroy leaves the pointer as it was, so the fixture can go on using the service.
  EXPECT_EQ(service, kept);
  int32_t swapped = 0;
  EXPECT_EQ(file_service_swap_error_handler(service, nullptr, nullptr, nullptr, nullptr, 0, &swapped),
            ZARN_EINVAL);
  // The swap has to name the handler in place: null was refused above, and count_handler goes
  // through.
  EXPECT_EQ(file_service_swap_error_handler(service, count_handler, nullptr, nullptr, nullptr, 0, &swapped), 0);
  EXPECT_EQ(swapped, 1);
}

TEST_F(FileServiceTest, FailingReadIsRetriedThenReportedOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "an open image takes no writer on this system";
#endif
  FileHandle* h = open_path("data/a.txt");
  // Touching the image while it is open makes the reads that follow fail, which the cases below
  // depend on.
  ASSERT_TRUE(media.touch_image());
  char buf[5];
  // Retries count only with a handler installed: 7 retries then give 1 + 7 = 8 attempts, while the
  // same setting without a handler gives 1. The handler runs once per failed read, not once per
  // attempt.
  struct Case {
    bool handler;
    int32_t retries;
    uint64_t attempts;
  } cases[] = {{false, 7, 1}, {true, 7, 8}, {true, 0, 1}};
  for (const Case& c : cases) {
    set_handler(c.handler ? count_handler : nullptr, nullptr, c.retries);
    g_handler_calls = 0;
    uint64_t before = volume->read_attempts;
    FileJob read = {};
    read.kind = FILE_JOB_READ;
    read.target = h;
    read.buffer = buf;
    read.length = 5;
    FileStatus s = run(&read);
    EXPECT_EQ(s.kind, FILE_STATUS_READ_FAILED);
    EXPECT_NE(media_result_kind(s.reader_result), 0u);
    EXPECT_EQ(s.transferred, 0u);
    EXPECT_EQ(volume->read_attempts - before, c.attempts);
    EXPECT_EQ(g_handler_calls, c.handler ? 1 : 0);
  }
  set_handler(nullptr, nullptr);
  close_handle(h);
}

TEST_F(FileServiceTest, KeyOrderWithinAndAcrossPriorities) {
  Gate gate;
  FileJob holder = {};
  hold_worker(&holder, &gate);
  Order order;
  // {priority, id}: same priority keeps submission order; 256 counts as 0.
  int plan[][2] = {{50, 1}, {10, 2}, {50, 3}, {10, 4}, {256, 5}, {0, 6}, {255, 7}};
  Tagged jobs[7];
  for (int i = 0; i < 7; i++) {
    jobs[i].order = &order;
    jobs[i].id = plan[i][1];
    jobs[i].job.kind = FILE_JOB_OPEN;
    jobs[i].job.target = "b.txt";
    jobs[i].job.priority = plan[i][0];
    ASSERT_TRUE(file_service_submit(service, &jobs[i].job));
    // The holder keeps the worker busy, so the callback is attached while the job is still queued;
    // on a job already done it would run at once, on this thread.
    ASSERT_TRUE(file_service_set_callback(service, &jobs[i].job, record_order, nullptr));
  }
  // A priority change re-sorts a queued job by its new priority and old sequence.
  int32_t moved = 0;
  ASSERT_EQ(file_service_set_job_priority(service, &jobs[6].job, 10, &moved), 0);
  EXPECT_EQ(moved, 1);
  release_worker(&holder, &gate);
  for (Tagged& t : jobs) finish_open(&t.job);
  // Priority 0 leads with 5 and 6. Job 7 went from 255 to 10 and comes after 2 and 4, which share
  // that priority but were submitted earlier. Priority 50 ends the list with 1 and 3.
  EXPECT_EQ(order.ids, (std::vector<int>{5, 6, 2, 4, 7, 1, 3}));
  // A job that is no longer queued has no place to move to: the call still succeeds and sets moved
  // to 0.
  moved = 1;
  EXPECT_EQ(file_service_set_job_priority(service, &jobs[0].job, 1, &moved), 0);
  EXPECT_EQ(moved, 0);
}

TEST_F(FileServiceTest, SequenceWrapsPastZero) {
  // Set before the test submits anything, so the holder takes the last value, 0xFFFFFF, and the
  // next job gets 1, not 0. The three jobs have priority 0, which leaves their keys equal to the
  // sequence numbers.
  volume->next_sequence = 0xFFFFFF;
  Gate gate;
  FileJob holder = {};
  hold_worker(&holder, &gate);
  FileJob a = {}, b = {};
  a.kind = b.kind = FILE_JOB_OPEN;
  a.target = b.target = "b.txt";
  ASSERT_TRUE(file_service_submit(service, &a));
  ASSERT_TRUE(file_service_submit(service, &b));
  EXPECT_EQ(a.key, 1u);  // holder took 0xFFFFFF
  EXPECT_EQ(holder.key, 0xFFFFFFu);
  EXPECT_EQ(b.key, 2u);
  release_worker(&holder, &gate);
  finish_open(&a);
  finish_open(&b);
}

struct ExclusiveCase {
  FileServiceTest* test;
  FileService* service;
  FileJob* low;
  FileJob* high;
  FileJob* pinned;
  FilePin pin;
  int nested_called = 0;
  int32_t nested_result = -1;
  int32_t high_state_during = -1;
};

// Its result, 7, differs from the 0 that a refused run returns, so the two outcomes can be told
// apart.
int32_t nested_fn(void* user, int32_t) {
  ((ExclusiveCase*)user)->nested_called++;
  return 7;
}

TEST_F(FileServiceTest, ExclusiveGateHoldsBackHigherPriorities) {
  FileJob low = {}, high = {}, pinned = {};
  for (FileJob* j : {&low, &high, &pinned}) {
    j->kind = FILE_JOB_OPEN;
    j->target = "b.txt";
  }
  // With the bound at 10, low may run, high has to wait, and pinned gets through only because of
  // its pin. By key order high, at 50, would go before pinned, at 80; that it is still queued once
  // pinned is done shows the gate at work.
  low.priority = 10;
  high.priority = 50;
  pinned.priority = 80;
  ExclusiveCase ec{this, service, &low, &high, &pinned, {}};
  auto body = [](void* user, int32_t priority) -> int32_t {
    ExclusiveCase* c = (ExclusiveCase*)user;
    FileServiceTest* t = c->test;
    EXPECT_EQ(priority, 10);
    EXPECT_TRUE(file_service_submit(c->service, c->high));
    EXPECT_TRUE(file_service_submit(c->service, c->low));
    EXPECT_TRUE(file_service_submit(c->service, c->pinned));
    EXPECT_EQ(file_service_pin_job(c->service, c->pinned, &c->pin), 0);
    FilePin other = {};
    EXPECT_EQ(file_service_pin_job(c->service, c->high, &other), ZARN_EBUSY);
    EXPECT_TRUE(t->settle(c->low));
    EXPECT_TRUE(t->settle(c->pinned));
    c->high_state_during = file_service_job_state(c->service, c->high);
    // A run asking for a higher bound than the one in force is refused.
    c->nested_result = file_service_run_exclusive(c->service, 100, nested_fn, c);
    // A lower bound is allowed inside a run, and the function's own return value comes back
    // through the call.
    EXPECT_EQ(file_service_run_exclusive(c->service, 5, nested_fn, c), 7);
    return 42;
  };
  EXPECT_EQ(file_service_run_exclusive(service, 10, body, &ec), 42);
  EXPECT_EQ(ec.high_state_during, FILE_JOB_QUEUED);
  EXPECT_EQ(ec.nested_result, 0);
  EXPECT_EQ(ec.nested_called, 1);
  FilePin empty = {};
  EXPECT_EQ(file_service_unpin_job(service, &empty), 0);
  EXPECT_EQ(file_service_unpin_job(service, &ec.pin), 0);
  EXPECT_EQ(ec.pin.job, nullptr);
  // The exclusive run is over, so high can run now and be settled like the other two.
  finish_open(&low);
  finish_open(&pinned);
  finish_open(&high);
}

struct CancelProbe {
  int calls = 0;
  int32_t kind = -1;
  int32_t cancelled = -1;
  bool on_test_thread = false;
  bool clean_environment = false;
  uintptr_t test_thread = 0;
};
void cancel_probe(FileJob* job, void* user) {
  CancelProbe* p = (CancelProbe*)user;
  p->calls++;
  p->kind = job->status.kind;
  p->cancelled = job->status.cancelled;
  p->on_test_thread = platform_thread_identity() == p->test_thread;
  // The SSE control register belongs to the thread, so it has to be read here, where the callback
  // runs, and not in the test body.
  p->clean_environment = x87_read_mxcsr() == X87_MXCSR_CLEAN;
}

TEST_F(FileServiceTest, CancelQueuedRunsCallbackOnCanceller) {
  FileHandle* h = open_path("b.txt");
  Gate gate;
  FileJob holder = {};
  hold_worker(&holder, &gate);
  FileJob open = {};
  open.kind = FILE_JOB_OPEN;
  open.target = "b.txt";
  ASSERT_TRUE(file_service_submit(service, &open));
  CancelProbe probe;
  probe.test_thread = platform_thread_identity();
  ASSERT_TRUE(file_service_set_callback(service, &open, cancel_probe, &probe));
  int32_t result = -1;
  // The cancel takes the open out of the queue and runs the callback before it returns, so the
  // probe can be checked right away while the worker is still held.
  EXPECT_EQ(file_service_cancel(service, &open, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.kind, FILE_STATUS_CANCELLED);
  EXPECT_EQ(probe.cancelled, 1);
  EXPECT_TRUE(probe.on_test_thread);
  // Close jobs cannot be cancelled.
  FileJob close = {};
  close.kind = FILE_JOB_CLOSE;
  close.target = h;
  ASSERT_TRUE(file_service_submit(service, &close));
  // The call itself succeeds; a result of 0 says that nothing was cancelled, and the close later
  // runs to an OK status.
  EXPECT_EQ(file_service_cancel(service, &close, &result), 0);
  EXPECT_EQ(result, 0);
  release_worker(&holder, &gate);
  FileFinishResult r;
  // A cancelled job still has to be finished; the finish result carries the final status and the
  // cancelled flag.
  ASSERT_EQ(file_service_finish_status(service, &open, &r), 0);
  EXPECT_EQ(r.status.kind, FILE_STATUS_CANCELLED);
  EXPECT_EQ(r.cancelled, 1);
  ASSERT_TRUE(settle(&close));
  EXPECT_TRUE(file_service_finish(service, &close));
  EXPECT_EQ(close.status.kind, FILE_STATUS_OK);
  // A callback attached to a done job runs at once on the caller.
  FileJob done = {};
  done.kind = FILE_JOB_OPEN;
  done.target = "data/none.bin";
  ASSERT_TRUE(file_service_submit(service, &done));
  ASSERT_TRUE(settle(&done));
  CancelProbe late;
  late.test_thread = platform_thread_identity();
  ASSERT_TRUE(file_service_set_callback(service, &done, cancel_probe, &late));
  EXPECT_EQ(late.calls, 1);
  EXPECT_TRUE(late.on_test_thread);
  // A job takes one callback: after the first has run, attaching a second is refused.
  EXPECT_FALSE(file_service_set_callback(service, &done, cancel_probe, &late));
  EXPECT_TRUE(file_service_finish(service, &done));
  // On the worker the callback finds the floating-point environment set up.
  FileJob on_worker = {};
  on_worker.kind = FILE_JOB_OPEN;
  on_worker.target = "missing/x.bin";
  Gate hold;
  FileJob holder2 = {};
  hold_worker(&holder2, &hold);
  ASSERT_TRUE(file_service_submit(service, &on_worker));
  CancelProbe worker_probe;
  ASSERT_TRUE(file_service_set_callback(service, &on_worker, cancel_probe, &worker_probe));
  release_worker(&holder2, &hold);
  ASSERT_TRUE(settle(&on_worker));
  EXPECT_TRUE(file_service_finish(service, &on_worker));
  EXPECT_TRUE(worker_probe.clean_environment);
  EXPECT_FALSE(worker_probe.on_test_thread);
}

struct InCallback {
  FileService* service;
  FileVolume* other_volume;
  FileJob* other_job;
  int finish_ok = -1;
  int32_t state_after_finish = -1;
  int32_t wait_rc = -1;
  FileStatus close_status = {};
  bool resubmitted = false;
};
void finish_self(FileJob* job, void* user) {
  InCallback* c = (InCallback*)user;
  // Finishing a job from its own callback returns it to idle at once; the state is read here to
  // show that before the callback returns.
  c->finish_ok = file_service_finish(c->service, job);
  c->state_after_finish = job->state;
}
void wait_other_and_close(FileJob*, void* user) {
  InCallback* c = (InCallback*)user;
  FileWaitResult w;
  // Both calls would wait for the worker that is running this callback, so they have to come back
  // with an error.
  c->wait_rc = file_service_wait_status(c->service, c->other_job, &w);
  file_volume_close(&c->other_volume, &c->close_status);
}

TEST_F(FileServiceTest, FinishInsideOwnCallbackAndWorkerDeadlocksRefused) {
  FileJob job = {};
  job.kind = FILE_JOB_OPEN;
  job.target = "data/none.bin";
  Gate gate;
  FileJob holder = {};
  hold_worker(&holder, &gate);
  InCallback c{service, nullptr, nullptr};
  ASSERT_TRUE(file_service_submit(service, &job));
  ASSERT_TRUE(file_service_set_callback(service, &job, finish_self, &c));
  release_worker(&holder, &gate);
  // The callback finishes the job, which leaves the test nothing to wait on. It pumps and polls
  // the state until the job is idle or ten seconds are over.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (file_service_job_state(service, &job) != FILE_JOB_IDLE && Clock::now() < deadline) {
    int32_t e;
    file_service_pump(service, &e);
  }
  EXPECT_EQ(c.finish_ok, 1);
  EXPECT_EQ(c.state_after_finish, FILE_JOB_IDLE);
  EXPECT_EQ(file_service_job_state(service, &job), FILE_JOB_IDLE);

  // On a second volume: a wait for a queued job of the same volume and a close of the
  // volume from its own worker are refused instead of hanging.
  FileVolume* second = nullptr;
  FileStatus status;
  ASSERT_TRUE(file_volume_create(service, &second, media.filesystem, &status));
  FileJob first = {}, queued = {};
  queued.kind = FILE_JOB_OPEN;
  queued.target = "b.txt";
  queued.volume = second;
  // Priority 100 against the probe's 0 lets the probe run first although it is submitted later, so
  // this job is still waiting when the probe's callback asks for it.
  queued.priority = 100;
  InCallback d{service, second, &queued};
  Gate hold;
  hold_worker(&first, &hold, second);
  ASSERT_TRUE(file_service_submit(service, &queued));
  // The checks run from the callback of a job that goes ahead of the queued one.
  FileJob probe = {};
  probe.kind = FILE_JOB_OPEN;
  probe.target = "b.txt";
  probe.volume = second;
  probe.priority = 0;
  ASSERT_TRUE(file_service_submit(service, &probe));
  ASSERT_TRUE(file_service_set_callback(service, &probe, wait_other_and_close, &d));
  release_worker(&first, &hold);
  finish_open(&probe);
  finish_open(&queued);
  EXPECT_EQ(d.wait_rc, ZARN_EDEADLK);
  EXPECT_EQ(d.close_status.kind, FILE_STATUS_SYSTEM);
  EXPECT_EQ(d.close_status.code, ZARN_EDEADLK);
  EXPECT_TRUE(file_volume_close(&second, &status)) << status.kind;
  EXPECT_EQ(second, nullptr);
  FileVolume* def = volume;
  EXPECT_FALSE(file_volume_close(&def, &status));  // the default volume stays
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
}

struct OwnerCall {
  NativeActor* actor;
  uintptr_t owner_thread;
  int ran_on_owner = 0;
  int call_ok = 0;
};
void on_owner(void* data) {
  OwnerCall* c = (OwnerCall*)data;
  c->ran_on_owner = platform_thread_identity() == c->owner_thread;
}
void call_owner(FileJob*, void* user) {
  OwnerCall* c = (OwnerCall*)user;
  int error = 0;
  // This call needs an answer from the owner thread, which is sitting in file_service_wait() at
  // that moment. It can complete only because that wait serves calls to the actor.
  c->call_ok = native_actor_call(c->actor, on_owner, c, &error);
}

TEST_F(FileServiceTest, OwnerWaitServesCallsFromCallbacks) {
  FileJob job = {};
  job.kind = FILE_JOB_OPEN;
  job.target = "data/none.bin";
  Gate gate;
  FileJob holder = {};
  hold_worker(&holder, &gate);
  OwnerCall c{actor, platform_thread_identity()};
  ASSERT_TRUE(file_service_submit(service, &job));
  ASSERT_TRUE(file_service_set_callback(service, &job, call_owner, &c));
  release_worker(&holder, &gate);
  int32_t error = -1;
  EXPECT_TRUE(file_service_wait(service, &job, &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(file_service_finish(service, &job));
  EXPECT_EQ(c.call_ok, 1);
  EXPECT_EQ(c.ran_on_owner, 1);
}

TEST_F(FileServiceTest, DestroyRefusesWhileWorkRemains) {
  FileHandle* h = open_path("b.txt");
  FileStatus status;
  EXPECT_FALSE(file_service_destroy(&service, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
  FileJob size = {};
  size.kind = FILE_JOB_SIZE;
  size.target = h;
  ASSERT_TRUE(file_service_submit(service, &size));
  close_handle(h);  // the size job still holds the handle
  EXPECT_FALSE(file_service_destroy(&service, &status));
  ASSERT_TRUE(settle(&size));
  EXPECT_TRUE(file_service_finish(service, &size));
  // The size job was submitted before the close and keeps the handle until it is finished, which
  // is why it still ends with OK.
  EXPECT_EQ(size.status.kind, FILE_STATUS_OK);
  int32_t error = 0;
  EXPECT_FALSE(file_service_pump(nullptr, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
}

TEST(FileServiceCreate, RefusesBadArgumentsAndOffOwnerPumps) {
  SyntheticVolume media;
  ASSERT_TRUE(media.open(game_files(), false));
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  HostContext context;
  host_context_init(&context, actor);
  FileService* service = nullptr;
  FileStatus status;
  EXPECT_FALSE(file_service_create(&service, nullptr, &context, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
  EXPECT_FALSE(file_service_create(&service, media.filesystem, nullptr, &status));
  ASSERT_TRUE(file_service_create(&service, media.filesystem, &context, &status));
  // A slot that already holds a service is refused, so the pointer in it is not overwritten.
  FileService* other = service;
  EXPECT_FALSE(file_service_create(&other, media.filesystem, &context, &status));
  // Off the owner thread the pump refuses; a disc image serves like a package.
  int32_t pumped_error = 0;
  bool pumped = true;
  PlatformThread t = {};
  struct Arg {
    FileService* s;
    int32_t* e;
    bool* ok;
  } arg{service, &pumped_error, &pumped};
  ASSERT_EQ(platform_thread_start(&t, [](void* raw) {
              Arg* a = (Arg*)raw;
              *a->ok = file_service_pump(a->s, a->e);
            }, &arg), 0);
  // The thread is joined before its results are read, so pumped and pumped_error need no lock.
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_FALSE(pumped);
  EXPECT_EQ(pumped_error, ZARN_EINVAL);
  FileJob job = {};
  job.kind = FILE_JOB_OPEN;
  job.target = "data/a.txt";
  ASSERT_TRUE(file_service_submit(service, &job));
  int32_t werr = -1;
  EXPECT_TRUE(file_service_wait(service, &job, &werr));
  EXPECT_TRUE(file_service_finish(service, &job));
  ASSERT_EQ(job.status.kind, FILE_STATUS_OK);
  // Destroy refuses while a handle is open, so the handle is closed first.
  FileJob close = {};
  close.kind = FILE_JOB_CLOSE;
  close.target = job.status.handle;
  ASSERT_TRUE(file_service_submit(service, &close));
  EXPECT_TRUE(file_service_wait(service, &close, &werr));
  EXPECT_TRUE(file_service_finish(service, &close));
  EXPECT_TRUE(file_service_destroy(&service, &status));
  EXPECT_EQ(service, nullptr);
  // The actor goes last because the service's context was set up with it.
  EXPECT_TRUE(native_actor_destroy(&actor, &error));
}

}  // namespace
