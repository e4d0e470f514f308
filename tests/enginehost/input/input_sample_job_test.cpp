/*
 * Drives the input sample job over virtual controllers: one step samples the pads and publishes
 * them to the channel's ring and history, and the tests read both back. Pad requests are served by
 * the test thread, so a step advanced on another thread finishes only while this thread pumps. The
 * fixture owns the channel, its mutex, the dead zones and the history storage, and the job reaches
 * the channel through a pointer a test can clear. The last tests corrupt one pad's readings and
 * run the job from a real 60 Hz worker.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "enginehost/input/input_samples.h"
#include "host/common/status.h"
#include "host/runtime/timer_service.h"
#include "tests/support/input_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The sample job over an input service whose host thread is the test's own thread: steps
// run on a second thread (as on the source worker) while this thread pumps.
class Job : public ::testing::Test {
 public:
  // The order follows the pointers: the channel is opened over the rig's pads, the zones and the
  // history, and the job is then given the addresses of the channel pointer and the mutex.
  void SetUp() override {
    ASSERT_TRUE(input_rig_open(&rig_));
    ASSERT_EQ(platform_mutex_init(&input_mutex_), 0);
    pad_dead_zone_table_init(&zones_);
    ASSERT_EQ(input_sample_channel_open(&channel_, history_, rig_.set.pads, PAD_PORTS, &zones_), 0);
    field_ = &channel_;
    input_sample_job_init(&job_, &field_, &input_mutex_);
  }
  // The channel goes before the rig whose pads it was opened over. The null check covers a SetUp
  // that stopped before the open, where a close would be refused with an error.
  void TearDown() override {
    if (channel_.ring != nullptr) {
      EXPECT_EQ(input_sample_channel_close(&channel_), 0);
    }
    EXPECT_EQ(platform_mutex_destroy(&input_mutex_), 0);
    input_rig_close(&rig_);
  }
  // One tick with the given deadline, advanced on another thread while this one pumps.
  void tick(uint64_t deadline) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      job_.accumulator.deadline = deadline;
      step_accumulator_advance(&job_.accumulator);
      // Set last, once the step has returned, so the loop below keeps pumping as long as the step
      // may still be waiting for this thread.
      done.store(true);
    });
    auto end = Clock::now() + std::chrono::seconds(20);
    while (!done.load() && Clock::now() < end) input_rig_pump(&rig_, 1);
    worker.join();
    ASSERT_TRUE(done.load()) << "the step never finished";
  }
  // The flag is shared with the threads that use the queue, so it is changed under the queue's own
  // mutex.
  void set_queue_closed(uint32_t closed) {
    InputRequestQueue* q = input_service_queue(rig_.service);
    platform_mutex_lock(&q->mutex);
    q->closed = closed;
    platform_mutex_unlock(&q->mutex);
  }

  InputRig rig_;
  PlatformMutex input_mutex_;
  PadDeadZoneTable zones_;
  InputSampleHistoryEntry history_[INPUT_SAMPLE_HISTORY];
  InputSampleChannel channel_{};
  // The job holds the address of this pointer, so setting it to null takes the channel away
  // without initialising the job again.
  InputSampleChannel* field_ = nullptr;
  InputSampleJob job_;
};

// The first tick only opens the controllers. Input set after it therefore shows in the second
// sample, which has history sequence 2 and mark index 1.
TEST_F(Job, EachTickPublishesTheFourPadsTaggedWithItsDeadline) {
  VirtualPad* first = input_rig_attach(&rig_);
  VirtualPad* second = input_rig_attach(&rig_);
  InputSampleReader reader;
  ASSERT_EQ(input_sample_ring_attach(channel_.ring, 0, INPUT_ATTACH_AT_END, 0, 0, &reader), 0);
  tick(1000);  // opens both controllers
  virtual_pad_button(first, SDL_CONTROLLER_BUTTON_A, 1);
  virtual_pad_axis(second, SDL_CONTROLLER_AXIS_LEFTX, 22938);  // 0.7 of the half-axis
  tick(2000);
  EXPECT_EQ(job_.accumulator.stop_error, 0);
  EXPECT_EQ(job_.accumulator.advance_count, 2u);
  ASSERT_EQ(channel_.sequence, 2u);
  EXPECT_EQ(channel_.marks[0].tag, 1000u);
  EXPECT_EQ(channel_.marks[1].tag, 2000u);
  EXPECT_EQ(channel_.marks[1].complete, 1u);
  EXPECT_LE(channel_.marks[0].end_ns, channel_.marks[1].start_ns);
  EXPECT_LE(channel_.marks[1].start_ns, channel_.marks[1].end_ns);

  ASSERT_EQ(input_sample_channel_skip_to_latest(&channel_), 2u);
  const InputPortValues* p0 = input_sample_channel_port_values(&channel_, 0);
  const InputPortValues* p1 = input_sample_channel_port_values(&channel_, 1);
  ASSERT_EQ(p0->count, PAD_VALUE_COUNT);
  ASSERT_EQ(p1->count, PAD_VALUE_COUNT);
  EXPECT_EQ(p0->values[8], 1.0f);
  // 22938 / 32768 is about 0.7, and past the stick zone of 0.4 that becomes (0.7 - 0.4) / 0.6 =
  // 0.5. Index 16 is the positive half of the first axis.
  EXPECT_NEAR(p1->values[16], 0.5f, 1e-4f);
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 2)->count, 0u) << "no controller";

  InputSample s;
  ASSERT_EQ(input_sample_ring_take(channel_.ring, &reader, UINT64_MAX, &s), 0);
  // A reader holds one taken sample at a time, so the first tick's sample has to be committed
  // before the next take can reach the second tick's.
  ASSERT_EQ(input_sample_ring_commit(channel_.ring, &reader, 0), 0);
  ASSERT_EQ(input_sample_ring_take(channel_.ring, &reader, UINT64_MAX, &s), 0);
  EXPECT_EQ(s.end_ns, channel_.marks[1].end_ns);
  // The virtual button is on or off, but its analog byte reads full pressure, which is why value 8
  // above is exactly 1.
  EXPECT_EQ(s.records[0].analog[0], 255);
  EXPECT_EQ(s.status[1].record_size, PAD_RECORD_SIZE);
  EXPECT_EQ(s.status[3].record_size, 0u);
  ASSERT_EQ(input_sample_ring_detach(channel_.ring, &reader), 0);
}

// A null channel pointer and a disabled job both make the step return 1, the result for carrying
// on, with no entry published and no error set.
TEST_F(Job, DisabledOrUnattachedJobDoesNothing) {
  field_ = nullptr;
  job_.accumulator.deadline = 5;
  EXPECT_EQ(step_accumulator_advance(&job_.accumulator), 1);
  field_ = &channel_;
  input_sample_job_disable(&job_);
  EXPECT_EQ(step_accumulator_advance(&job_.accumulator), 1);
  EXPECT_EQ(channel_.sequence, 0u);
  EXPECT_EQ(job_.accumulator.stop_error, 0);
}

// A failing step returns 0, keeps its error in stop_error and writes one line. Both cases fail
// before anything reaches the ring, so its write count stays 0.
TEST_F(Job, FailuresStopTheJobWithOneLine) {
  struct Case {
    const char* what;
    void (*arm)(Job*);
    int error;
    void (*disarm)(Job*);
  } cases[] = {
      {"closed queue", [](Job* j) { j->set_queue_closed(1); }, ZARN_ECANCELED,
       [](Job* j) { j->set_queue_closed(0); }},
      {"history sequence exhausted", [](Job* j) { j->channel_.sequence = UINT64_MAX; }, ZARN_EOVERFLOW,
       [](Job* j) { j->channel_.sequence = 0; }},
  };
  for (const Case& c : cases) {
    c.arm(this);
    // Cleared for each case, so the error checked below is this case's own and not left from the
    // one before.
    job_.accumulator.stop_error = 0;
    uint32_t tick_before = job_.accumulator.advance_count;
    StderrCapture capture;
    // This thread is the host thread, so the request runs at once.
    EXPECT_EQ(step_accumulator_advance(&job_.accumulator), 0) << c.what;
    std::string err = capture.text();
    EXPECT_EQ(job_.accumulator.stop_error, c.error) << c.what;
    char expected[160];
    snprintf(expected, sizeof expected,
             "native input sample stopped: tick=%u host=0 map=0 rumble=0 absent=0 cleanup=0 error=%d count=0\n",
             tick_before + 1, c.error);
    EXPECT_EQ(err, expected) << c.what;
    EXPECT_EQ(channel_.ring->write_count, 0u) << c.what;
    c.disarm(this);
  }
}

// The backend's readings of one controller made malformed (a connected value of 2), which
// the registry refuses with 1.
struct Corruption {
  // The real callback, kept so that the replacement can forward to it and the test can put it
  // back.
  int (*read)(void*, void*, InputDeviceReading*);
  InputDeviceIdentity target;
  bool on;
};
Corruption g_corruption{};

// Forwards each read and alters only successful ones for the target device, matched by kind and
// value together. Other controllers and failed reads pass through unchanged.
int corrupting_read(void* user, void* handle, InputDeviceReading* out) {
  int rc = g_corruption.read(user, handle, out);
  if (rc == 0 && g_corruption.on && out->identity.kind == g_corruption.target.kind &&
      out->identity.value == g_corruption.target.value) {
    out->connected = 2;
  }
  return rc;
}

TEST_F(Job, APadWithMalformedReadingsReadsAsDisconnectedWhileTheOthersGoOn) {
  VirtualPad* first = input_rig_attach(&rig_);
  input_rig_attach(&rig_);
  VirtualPad* third = input_rig_attach(&rig_);
  InputSampleReader reader;
  ASSERT_EQ(input_sample_ring_attach(channel_.ring, 0, INPUT_ATTACH_AT_END, 0, 0, &reader), 0);
  tick(1000);  // opens the three controllers
  ASSERT_TRUE(input_pad_connected(rig_.set.pads[1]));
  // The real callback must be saved before the next line replaces it; saved afterwards,
  // corrupting_read would call itself without end.
  g_corruption = {rig_.registry->ops.read, rig_.set.pads[1]->identity, true};
  rig_.registry->ops.read = corrupting_read;
  virtual_pad_button(first, SDL_CONTROLLER_BUTTON_A, 1);
  virtual_pad_button(third, SDL_CONTROLLER_BUTTON_A, 1);
  std::string err;
  {
    StderrCapture capture;
    // Five bad ticks with deadlines 2000 to 6000 follow the opening one, which gives sequence 6
    // below. One log line for five failures shows that only the change to failing is reported.
    for (uint64_t t = 2; t <= 6; ++t) tick(1000 * t);
    err = capture.text();
  }
  EXPECT_EQ(job_.accumulator.stop_error, 0);
  EXPECT_EQ(err.find("native input sample stopped"), std::string::npos) << err;
  size_t at = err.find("native input pad failed: port=1 host=1 ");
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("native input pad failed", at + 1), std::string::npos) << "one line: " << err;
  EXPECT_EQ(job_.status.host_error, INPUT_BAD_ARGUMENT);
  ASSERT_EQ(channel_.sequence, 6u);
  EXPECT_EQ(channel_.ring->write_count, 6u);
  for (uint32_t i = 1; i < 6; ++i) EXPECT_EQ(channel_.marks[i].complete, 1u) << i;
  input_sample_channel_skip_to_latest(&channel_);
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 0)->values[8], 1.0f);
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 1)->count, 0u);
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 2)->values[8], 1.0f);

  // Readings good again: the pad comes back on its own.
  g_corruption.on = false;
  tick(7000);
  tick(8000);
  EXPECT_EQ(job_.accumulator.stop_error, 0);
  EXPECT_EQ(channel_.failed_ports, 0u);
  input_sample_channel_skip_to_latest(&channel_);
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 1)->count, PAD_VALUE_COUNT);
  // The real callback is back in place before TearDown closes the rig.
  rig_.registry->ops.read = g_corruption.read;
  ASSERT_EQ(input_sample_ring_detach(channel_.ring, &reader), 0);
}

// The job on the real source worker at 60 ticks per second, read as the bridge reads it:
// under the input mutex, taken without waiting so that a tick in progress is never held up.
TEST_F(Job, RealSourceWorkerCommitsAnEntryPerTick) {
  input_rig_attach(&rig_);
  TimerService* timers = nullptr;
  SourceWorker* worker = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error)) << error;
  ASSERT_TRUE(source_worker_create(&worker, timers, &job_.accumulator, 60, &error)) << error;
  std::vector<InputSampleHistoryMark> seen;
  uint64_t last_read = 0;
  bool gap = false;
  // Reads until the history has no unread entry. The marks are copied out because history slots
  // are reused, and a sequence that is not the previous one plus one records a gap.
  auto drain = [&] {
    while (input_sample_channel_advance(&channel_)) {
      gap = gap || channel_.read_sequence != last_read + 1;
      last_read = channel_.read_sequence;
      seen.push_back(channel_.marks[channel_.read_index]);
    }
  };
  auto end = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < end) {
    // Waiting for the mutex here could deadlock: a tick holding it may itself be waiting for this
    // thread to pump. When the lock is taken, the entries wait for a later round.
    if (platform_mutex_trylock(&input_mutex_) == 0) {
      drain();
      platform_mutex_unlock(&input_mutex_);
    }
    input_rig_pump(&rig_, 1);
  }
  input_sample_job_disable(&job_);
  // A tick already under way finishes only once this thread pumps for it.
  auto give_up = Clock::now() + std::chrono::seconds(20);
  bool quiet = false;
  while (!quiet && Clock::now() < give_up) {
    input_rig_pump(&rig_, 1);
    if (platform_mutex_trylock(&input_mutex_) == 0) {
      // Getting the mutex after the disable means no tick is inside it, so this last drain also
      // collects the entry of a tick that was under way.
      drain();
      platform_mutex_unlock(&input_mutex_);
      quiet = true;
    }
  }
  ASSERT_TRUE(quiet);
  // The worker was created on the timer service, so it is destroyed first.
  EXPECT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
  EXPECT_TRUE(timer_service_destroy(&timers, &error)) << error;
  EXPECT_EQ(job_.accumulator.stop_error, 0);
  EXPECT_FALSE(gap);
  // About 120; a loaded machine may drop ticks, which the worker does not catch up.
  EXPECT_GE(seen.size(), 60u);
  // Two seconds at 60 ticks give 120; the margin of five allows for ticks at the edges of the
  // measured time.
  EXPECT_LE(seen.size(), 125u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].complete, 1u) << i;
    EXPECT_LE(seen[i].start_ns, seen[i].end_ns) << i;
    if (i == 0) continue;
    EXPECT_GE(seen[i].end_ns, seen[i - 1].end_ns) << i;
    // Tags are tick deadlines: a whole number of 1/60 s apart, rounded to the nanosecond.
    uint64_t d = seen[i].tag - seen[i - 1].tag;
    ASSERT_GT(seen[i].tag, seen[i - 1].tag) << i;
    // Rounds d to the nearest whole number of ticks. For d = 16666667, d * 60 is 1000000020, which
    // gives 1 tick and an off of 20.
    uint64_t ticks = (d * 60 + 500000000) / 1000000000;
    EXPECT_GE(ticks, 1u) << i;
    int64_t off = (int64_t)(d * 60) - (int64_t)(ticks * 1000000000);
    // An error of 1 ns in d counts as 60 here, so 120 allows the two rounded deadlines to differ
    // by 2 ns in all.
    EXPECT_LE(off < 0 ? -off : off, 120) << i << " d=" << d;
  }
}

}  // namespace
