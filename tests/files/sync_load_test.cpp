/*
 * Runs blocking file loads against a test volume and checks what they return, which status they
 * leave and whether the handle slot ends up empty. The plain tests call from the test thread while
 * the worker is free. The last test instead parks the worker inside the error handler, queues
 * twenty opens behind it and lets a load at a lower priority number go first. That test needs a
 * strict order: hold the worker, fill the queue, start the load, and release the worker once the
 * load is at the head.
 */
#include "files/sync_load.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "files/file_service_internal.h"
#include "host/common/status.h"
#include "tests/files/files_fixture.h"

namespace {

// A latch the worker blocks on inside the media error handler; every wait is bounded.
struct Latch {
  // m guards both open and entered, because the worker and the test thread touch them.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  // Counts the entry before sleeping, so wait_entered() can tell that the worker has arrived. The
  // wait gives up m while it sleeps, which lets release() take the lock. After ten seconds the
  // handler returns even if nobody opened the latch.
  static void block(void* user) {
    Latch* l = (Latch*)user;
    std::unique_lock<std::mutex> g(l->m);
    l->entered++;
    l->cv.notify_all();
    l->cv.wait_for(g, std::chrono::seconds(10), [&] { return l->open; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  // Returns false on a timeout. entered is never reset, so a call made after the worker arrived
  // returns at once.
  bool wait_entered() {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return entered > 0; });
  }
};

class SyncTest : public FilesTest {
 public:
  void SetUp() override {
    start({synthetic_generated_file("data/hundred.bin", 100, 4), synthetic_text_file("b.txt", "bravo")});
    expect.resize(100);
    // The same 4 that generates the synthetic file is used here from offset 0, so expect holds the
    // file's 100 bytes.
    xiso_generated_bytes(4, 0, expect.data(), 100);
  }
  std::vector<uint8_t> expect;
};

// Runs inside file_service_run_exclusive with a gate of 10. Priority 100 lies above the gate and
// is refused, while 10 equals it and passes, so the bound is inclusive. The returned 1 comes back
// as the result of the exclusive run.
int32_t nested_sync(void* user, int32_t) {
  FileService* service = (FileService*)user;
  uint8_t buf[8];
  FileHandle* slot = nullptr;
  FileStatus status;
  EXPECT_FALSE(file_service_read_upto_sync(service, "b.txt", buf, 8, 100, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_SYNC_REFUSED);
  EXPECT_TRUE(file_service_read_upto_sync(service, "b.txt", buf, 8, 10, &slot, &status));
  return 1;
}

}  // namespace

TEST_F(SyncTest, ShortFilesAgainstEachReadMode) {
  std::vector<uint8_t> buf(200, 0xEE);
  FileHandle* slot = nullptr;
  FileStatus status;
  // The file has 100 bytes and 200 are asked for, so the exact read fails.
  EXPECT_FALSE(file_service_read_exact_sync(service, "data/hundred.bin", buf.data(), 200, 20, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_READ_FAILED);
  EXPECT_EQ(slot, nullptr);

  EXPECT_TRUE(file_service_read_sync(service, "data/hundred.bin", buf.data(), 200, 20, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_READ_FAILED);  // the steps ran; the caller checks

  // Refilled because the earlier reads may have written to the buffer; the check of buf[100] then
  // proves that the short read stopped after the 100 bytes it had.
  buf.assign(200, 0xEE);
  EXPECT_TRUE(file_service_read_upto_sync(service, "data/hundred.bin", buf.data(), 200, 20, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_OK);
  EXPECT_EQ(status.transferred, 100u);
  EXPECT_EQ(memcmp(buf.data(), expect.data(), 100), 0);
  EXPECT_EQ(buf[100], 0xEE);

  // The minimum decides: 100 bytes miss 150 and fail, but meet a minimum of 100 in the next call.
  EXPECT_FALSE(file_service_read_min_sync(service, "data/hundred.bin", buf.data(), 200, 150, 20, &slot, &status));
  EXPECT_EQ(status.code, ZARN_EIO);
  EXPECT_TRUE(file_service_read_min_sync(service, "data/hundred.bin", buf.data(), 200, 100, 20, &slot, &status));

  EXPECT_TRUE(file_service_read_exact_sync(service, "data/hundred.bin", buf.data(), 100, 20, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_OK);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(volume->open_handles, 0);

  // A missing file: strict runs fail, lenient ones report it and succeed.
  EXPECT_FALSE(file_service_read_exact_sync(service, "none.bin", buf.data(), 10, 20, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_NOT_FOUND);
  EXPECT_TRUE(file_service_read_upto_sync(service, "none.bin", buf.data(), 10, 20, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_NOT_FOUND);
  // A minimum of 0 does not make a missing file acceptable.
  EXPECT_FALSE(file_service_read_min_sync(service, "none.bin", buf.data(), 10, 0, 20, &slot, &status));
}

TEST_F(SyncTest, RefusedArguments) {
  uint8_t buf[8];
  FileHandle* slot = nullptr;
  FileHandle* busy = (FileHandle*)buf;  // any non-empty slot is refused before it is used
  struct Case {
    FileService* service;
    const char* path;
    void* buffer;
    uint64_t length;
    int32_t priority;
    FileHandle** slot;
    int32_t kind;
  } cases[] = {
      {service, "b.txt", buf, 8, 0, &slot, FILE_STATUS_SYNC_REFUSED},
      {service, "b.txt", buf, 8, 256, &slot, FILE_STATUS_SYNC_REFUSED},
      {nullptr, "b.txt", buf, 8, 20, &slot, FILE_STATUS_SYNC_REFUSED},
      {service, nullptr, buf, 8, 20, &slot, FILE_STATUS_BAD_REQUEST},
      {service, "b.txt", nullptr, 8, 20, &slot, FILE_STATUS_BAD_REQUEST},
      {service, "b.txt", buf, 0, 20, &slot, FILE_STATUS_BAD_REQUEST},
      {service, "b.txt", buf, 0x80000000ull, 20, &slot, FILE_STATUS_BAD_REQUEST},
      {service, "b.txt", buf, 8, 20, &busy, FILE_STATUS_BAD_REQUEST},
      {service, "b.txt", buf, 8, 20, nullptr, FILE_STATUS_BAD_REQUEST},
  };
  for (const Case& c : cases) {
    FileStatus status;
    // The garbage fill ensures that the kind compared below was written by the refused call and
    // was not left over.
    memset(&status, 0x55, sizeof status);
    EXPECT_FALSE(file_service_read_upto_sync(c.service, c.path, c.buffer, c.length, c.priority, c.slot, &status));
    EXPECT_EQ(status.kind, c.kind) << c.length << " " << c.priority;
  }
  FileStatus status;
  // The minimum of 5 exceeds the length of 4, so the request could never be met.
  EXPECT_FALSE(file_service_read_min_sync(service, "b.txt", buf, 4, 5, 20, &slot, &status));
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
  EXPECT_EQ(volume->jobs, 0);  // nothing was submitted
  EXPECT_FALSE(file_service_read_upto_sync(service, "b.txt", buf, 8, 20, &slot, nullptr));
}

TEST_F(SyncTest, CloseOfTheSlot) {
  FileHandle* slot = nullptr;
  FileStatus status;
  FileCloseResult result;
  // Closing an empty slot counts as success and reports closed as 1.
  EXPECT_EQ(file_service_close_status_sync(service, 20, &slot, &status, &result), 0);
  EXPECT_EQ(result.closed, 1);
  FileStatus opened = open("b.txt");
  ASSERT_EQ(opened.kind, FILE_STATUS_OK);
  slot = opened.handle;
  // Priority 0 is refused before the close happens, so the slot keeps its handle and the next call
  // can still close it.
  EXPECT_EQ(file_service_close_status_sync(service, 0, &slot, &status, &result), ZARN_EIO);
  EXPECT_EQ(status.kind, FILE_STATUS_SYNC_REFUSED);
  EXPECT_EQ(slot, opened.handle);
  EXPECT_TRUE(file_service_close_sync(service, 20, &slot, &status));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(volume->open_handles, 0);
}

TEST_F(SyncTest, GateBelowThePriorityRefusesTheRun) {
  EXPECT_EQ(file_service_run_exclusive(service, 10, nested_sync, service), 1);
}

TEST_F(SyncTest, OvertakesQueuedWorkWithoutCancellingIt) {
  Latch latch;
  set_handler(Latch::block, &latch);
  FileJob holder = {};
  holder.kind = FILE_JOB_OPEN;
  // The missing target sends the worker into the error handler, where the latch holds it while the
  // queue fills.
  holder.target = "missing/hold.bin";
  ASSERT_TRUE(file_service_submit(service, &holder));
  ASSERT_TRUE(latch.wait_entered());

  std::mutex m;
  std::vector<int> order;
  // Open handles of the volume when each queued job's callback ran: its own and those of
  // the queued jobs before it, plus the load's while the load has its file open.
  std::vector<int32_t> handles;
  struct Tagged {
    FileJob job;
    std::mutex* m;
    std::vector<int>* order;
    std::vector<int32_t>* handles;
    FileService* service;
    FileVolume* volume;
    int id;
  };
  // Sized once and never grown, because the service is given the addresses of the jobs inside it.
  std::vector<Tagged> queued(20);
  for (int i = 0; i < 20; ++i) {
    queued[i] = Tagged{FileJob{}, &m, &order, &handles, service, volume, i};
    queued[i].job.kind = FILE_JOB_OPEN;
    queued[i].job.target = "b.txt";
    queued[i].job.priority = 50;
    ASSERT_TRUE(file_service_submit(service, &queued[i].job));
    // Setting the callback after the submit works because the worker is still held, so the job
    // cannot have run yet.
    ASSERT_TRUE(file_service_set_callback(
        service, &queued[i].job,
        [](FileJob* job, void*) {
          // The cast relies on job being the first member of Tagged.
          Tagged* t = (Tagged*)job;
          file_service_relock(t->service);
          int32_t open = t->volume->open_handles;
          file_service_unlock(t->service);
          std::lock_guard<std::mutex> g(*t->m);
          t->order->push_back(t->id);
          t->handles->push_back(open);
        },
        nullptr));
  }
  // Opens the latch once the load's first job is queued ahead of the twenty.
  std::thread opener([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      file_service_relock(service);
      // The priority sits above the low 24 bits of the key. The load's 20 is below 50, whereas a
      // queue holding just the twenty opens gives 50.
      bool ahead = volume->queue && (volume->queue->key >> 24) < 50;
      file_service_unlock(service);
      if (ahead) break;
      std::this_thread::yield();
    }
    latch.release();
  });
  std::vector<uint8_t> buf(100);
  FileHandle* slot = nullptr;
  FileStatus status;
  bool loaded = file_service_read_exact_sync(service, "data/hundred.bin", buf.data(), 100, 20, &slot, &status);
  // Joined before the ASSERTs below, since returning early with a joinable thread would end in
  // std::terminate.
  opener.join();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(buf, expect);
  FileFinishResult r;
  ASSERT_TRUE(settle(&holder));
  file_service_finish_status(service, &holder, &r);
  std::vector<FileHandle*> opened;
  for (Tagged& t : queued) {
    ASSERT_TRUE(settle(&t.job));
    ASSERT_EQ(file_service_finish_status(service, &t.job, &r), 0);
    EXPECT_EQ(r.status.kind, FILE_STATUS_OK);
    EXPECT_EQ(r.cancelled, 0);
    opened.push_back(r.status.handle);
  }
  // Closed only after the last job has settled; an earlier close could lower the count that a
  // later callback records.
  for (FileHandle* h : opened) close(h);
  // None ran while the load had its file open.
  EXPECT_EQ(order.size(), 20u);
  for (int i = 0; i < 20 && i < (int)order.size(); ++i) {
    EXPECT_EQ(order[i], i);
    // Job 0 sees its own handle, so 1, and job 19 sees 20. A load file still open would add one.
    EXPECT_EQ(handles[i], i + 1) << i;
  }
}
