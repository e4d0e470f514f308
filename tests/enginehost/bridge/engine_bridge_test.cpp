/*
 * Drives the engine bridge through its C calls with published pad samples and checks return codes,
 * out values and some bridge fields. Most tests follow one path: a rig publishes an entry, an
 * engine step consumes it, the bridge records a binding of end time and token, and frame sets,
 * channels or captures are then taken from that state. The test thread plays the engine thread;
 * host-side calls go through bridge_rig_on_host and wrong-thread calls through short-lived
 * threads. Teardown order matters: channels are closed before their rig. Many refusals are
 * followed by the same call in a valid state, which shows that the refusal changed nothing.
 */
#include "enginehost/bridge/engine_bridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/runtime/timer_service.h"
#include "tests/support/bridge_rig.h"

namespace {

// Nanoseconds in a millisecond. The 64-bit type matters: 1000 * kMs is already 1,000,000,000, and
// the capture tests go up to 10,000 * kMs, which does not fit in 32 bits.
const uint64_t kMs = 1000000ull;
// Entry k (1-based) starts at k * 16 ms and lasts 1 ms.
uint64_t start_of(uint32_t k) { return 1000 * kMs + k * 16 * kMs; }
// For k = 1 the start is 1000 + 16 = 1016 ms and the end 1017 ms, so consecutive entries never
// overlap and leave 15 ms between them.
uint64_t end_of(uint32_t k) { return start_of(k) + kMs; }

// The rig opens with input attached, ports open and the bridge bound, so tests start in the state
// where steps work. Tests that want another state undo those parts themselves, and closing the rig
// must still succeed afterwards.
class Bridge : public ::testing::Test {
 public:
  // A fatal failure here makes gtest skip the test body, so b() is not used on a rig that did not
  // open.
  void SetUp() override { ASSERT_EQ(bridge_rig_open(&rig_), 0); }
  void TearDown() override { EXPECT_EQ(bridge_rig_close(&rig_), 0); }
  EngineBridge* b() { return rig_.bridge; }
  // Publishes entry k; level alternates so the ports see edges.
  void publish(uint32_t k, uint32_t present = 0xF) {
    // The level is 0 for k = 1 and 2, 200 for 3 to 5, 0 again for 6 to 8, and so on. The ASSERT
    // only leaves this helper, so the calling test carries on after a failed publish.
    ASSERT_EQ(bridge_rig_publish(&rig_, start_of(k), end_of(k), present, (k / 3) % 2 ? 200 : 0, k), 0);
  }
  uint32_t step() {
    // Starts at 9, a count no test expects, so a step that returns 0 without writing the count is
    // noticed.
    uint32_t consumed = 9;
    EXPECT_EQ(engine_bridge_sample_step(b(), &consumed), 0);
    return consumed;
  }
  int query(uint64_t* end = nullptr, uint64_t* token = nullptr) {
    // Both out values are copied whatever the return code, so a caller must look at rc before it
    // trusts end or token.
    uint64_t e = 0, t = 0;
    int rc = engine_bridge_query_binding(b(), &e, &t);
    if (end) *end = e;
    if (token) *token = t;
    return rc;
  }
  BridgeRig rig_;
};

// ---- lifecycle -------------------------------------------------------------------------------

TEST(BridgeLifecycle, CreateOnTheHostThreadOrIntoAFilledSlotIsRefused) {
  TitleHost title{};
  EngineBridge* slot = nullptr;
  BridgeCallResult out{};
  // Creation belongs to the engine side: on the host thread it gives ZARN_EPERM and the slot stays
  // null.
  bridge_rig_on_host([&] { engine_bridge_create(&slot, &title, &out); });
  EXPECT_EQ(out.ok, 0);
  EXPECT_EQ(out.error, ZARN_EPERM);
  EXPECT_EQ(slot, nullptr);
  // The cast only makes the slot non-null. No bridge lies behind the pointer, so the refusal has
  // to come from the slot being filled and not from anything read through it.
  EngineBridge* filled = reinterpret_cast<EngineBridge*>(&title);
  EXPECT_EQ(engine_bridge_create(&filled, &title, &out), 0);
  EXPECT_EQ(out.error, ZARN_EINVAL);
  EXPECT_EQ(engine_bridge_create(&slot, nullptr, &out), 0);
  EXPECT_EQ(out.error, ZARN_EINVAL);
}


TEST(BridgeLifecycle, SourceStartsOnceBindsFromTheWorkersJobAndStops) {
  BridgeRig rig;
  // Opened with false because this test does the binding itself, from a job on the source worker.
  ASSERT_EQ(bridge_rig_open(&rig, false), 0);
  EngineBridge* b = rig.bridge;
  // Cleared by hand so that the valid start below counts as the first one; the repeated start
  // after it then gets ZARN_EBUSY.
  b->source_started = 0;
  // The rig's pads are never sampled: the ticks must not run the job.
  input_sample_job_disable(&b->sample_job);
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  BridgeCallResult out;
  // A null timer service and a rate of 0 are both argument errors. They must leave nothing
  // started, or the valid start that follows would be refused as busy.
  EXPECT_EQ(engine_bridge_start_source(b, nullptr, 60, &out), 0);
  EXPECT_EQ(out.error, ZARN_EINVAL);
  EXPECT_EQ(engine_bridge_start_source(b, timers, 0, &out), 0);
  EXPECT_EQ(out.error, ZARN_EINVAL);
  ASSERT_EQ(engine_bridge_start_source(b, timers, 60, &out), 1) << out.error;
  ASSERT_NE(engine_bridge_source_worker(b), nullptr);
  EXPECT_EQ(engine_bridge_start_source(b, timers, 60, &out), 0);
  EXPECT_EQ(out.error, ZARN_EBUSY);

  // Bind is only for the job the worker runs right now.
  BridgeBindJob job{{bridge_bind_from_worker, 0}, b, {}, {0}};
  // The job exists but has not been submitted, so the worker is not running it and the bind is
  // refused. The same job object succeeds once it is submitted.
  EXPECT_EQ(engine_bridge_bind(b, &job.job, &out), 0);
  EXPECT_EQ(out.error, ZARN_EPERM);
  ASSERT_TRUE(source_worker_submit(b->source_worker, &job.job, &error)) << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The job finishes on its own time, so this thread services the worker's calls until the atomic
  // flag is set. The ten-second limit turns a job that never runs into a failed assertion instead
  // of a hang.
  while (!job.ran.load() && std::chrono::steady_clock::now() < deadline) {
    source_worker_service_call(b->source_worker, &error);
    std::this_thread::yield();
  }
  ASSERT_EQ(job.ran.load(), 1);
  EXPECT_EQ(job.result.ok, 1) << job.result.error;
  EXPECT_EQ(b->bound, 1u);

  // The host refuses destruction while the source runs; nothing changes.
  ASSERT_EQ(engine_bridge_unbind(b, &out), 1);
  // Unbinding and closing the engine side first removes the other grounds for refusal, so the
  // ZARN_EBUSY from the host's destroy can only be due to the running source.
  ASSERT_EQ(engine_bridge_close(b, &out), 1) << out.error;
  EngineBridgeHostResult r;
  int rc = 0;
  bridge_rig_on_host([&] { rc = engine_bridge_host_destroy(&rig.bridge, &rig.title, &r); });
  EXPECT_EQ(rc, ZARN_EBUSY);
  EXPECT_EQ(rig.bridge, b);
  // A refused destroy must not leave the bridge half closed: the slot still holds the bridge and
  // the closing mark is not set, so the stop that follows works normally.
  EXPECT_EQ(b->host_closing, 0u);

  SourceWorkerErrors detail;
  // Stopping works after the engine side has closed. It clears the worker pointer, and a second
  // stop is refused as busy because no source is left to stop.
  ASSERT_EQ(engine_bridge_stop_source(b, &out, &detail), 1) << out.error;
  EXPECT_EQ(engine_bridge_source_worker(b), nullptr);
  EXPECT_EQ(engine_bridge_stop_source(b, &out, &detail), 0);
  EXPECT_EQ(out.error, ZARN_EBUSY);
  EXPECT_EQ(bridge_rig_close(&rig), 0);
  EXPECT_EQ(rig.bridge, nullptr);
  // Destroyed last, since the bridge's source was started on this service.
  ASSERT_TRUE(timer_service_destroy(&timers, &error));
}

// Takes away one ground for refusal at a time: first the started source, then the binding. What
// remains is the open input, which still blocks the host.
TEST_F(Bridge, HostDestroyRefusesWhileBoundOrInputOpenAndChangesNothing) {
  EngineBridgeHostResult r;
  int rc = 0;
  // Everything is captured by reference and rc is read straight after the call, so the helper has
  // to finish the lambda on the host thread before it returns.
  auto destroy = [&] { bridge_rig_on_host([&] { rc = engine_bridge_host_destroy(&rig_.bridge, &rig_.title, &r); }); };
  b()->source_started = 0;
  publish(1);
  EXPECT_EQ(step(), 1u);
  destroy();
  EXPECT_EQ(rc, ZARN_EBUSY) << "bound";
  ASSERT_EQ(rig_.bridge, b());
  BridgeCallResult out;
  ASSERT_EQ(engine_bridge_unbind(b(), &out), 1);
  destroy();
  EXPECT_EQ(rc, ZARN_EBUSY) << "input open, engine side not closed";
  EXPECT_EQ(b()->host_closing, 0u);
  // The ring is still there after the refusal, so the input was not partly taken down.
  EXPECT_NE(b()->sample_channel.ring, nullptr);
  // Another title host, or close input before the engine side closed, is refused too.
  TitleHost other{};
  bridge_rig_on_host([&] { rc = engine_bridge_host_destroy(&rig_.bridge, &other, &r); });
  EXPECT_EQ(rc, ZARN_EBUSY);
  bridge_rig_on_host([&] { rc = engine_bridge_host_close_input(&rig_.bridge, &rig_.title, &r); });
  EXPECT_EQ(rc, ZARN_EBUSY);
  // And the engine thread is not the host thread.
  EXPECT_EQ(engine_bridge_host_destroy(&rig_.bridge, &rig_.title, &r), ZARN_EPERM);
}

// Walks the states in order: attached, open and bound, then unbound, then closed. Each call is
// tried where it does not fit, and the close is terminal here: steps are cancelled and the input
// cannot be attached again.
TEST_F(Bridge, StateRulesOfAttachOpenBindAndClose) {
  BridgeCallResult out;
  EXPECT_EQ(engine_bridge_attach_input(b(), &out), 0) << "attached already";
  EXPECT_EQ(out.error, ZARN_EINVAL);
  EXPECT_EQ(engine_bridge_open_ports(b(), &out), 0) << "open already";
  EXPECT_EQ(out.error, ZARN_EINVAL);
  EXPECT_EQ(engine_bridge_close(b(), &out), 0) << "bound";
  EXPECT_EQ(out.error, ZARN_EBUSY);
  // The join comes before out is read, so the two threads do not touch it at once. The unbind on
  // the engine thread then succeeds, which proves that the refused one left the binding in place.
  std::thread([&] { engine_bridge_unbind(b(), &out); }).join();
  EXPECT_EQ(out.error, ZARN_EPERM) << "off the engine thread";
  ASSERT_EQ(engine_bridge_unbind(b(), &out), 1);
  EXPECT_EQ(engine_bridge_unbind(b(), &out), 0);
  EXPECT_EQ(out.error, ZARN_EINVAL);
  ASSERT_EQ(engine_bridge_close(b(), &out), 1);
  EXPECT_EQ(b()->service, nullptr);
  // Closing drops the service but not the port storage, so a reader that still looks at port 0
  // gets the same address as before.
  EXPECT_EQ(engine_bridge_port_frame(b(), 0), &b()->live_ports[0]) << "ports stay readable";
  uint32_t consumed = 0;
  EXPECT_EQ(engine_bridge_sample_step(b(), &consumed), ZARN_ECANCELED);
  EXPECT_EQ(engine_bridge_attach_input(b(), &out), 0);
  EXPECT_EQ(out.error, ZARN_EINVAL);
}

// ---- per-step input and the binding ----------------------------------------------------------

TEST_F(Bridge, AStepConsumesOneEntryBindsItAndAStepWithoutOneKeepsTheBinding) {
  uint64_t end = 0, token = 0;
  EXPECT_EQ(step(), 0u) << "nothing published";
  // A bridge can be bound and still have no binding to report: that needs a step which consumed an
  // entry.
  EXPECT_EQ(query(), ZARN_NOT_NOW);
  publish(1);
  publish(2);
  // Two entries wait, but a step takes one, and the older one first. The binding is therefore
  // entry 1 although entry 2 is already in the ring.
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(query(&end, &token), 0);
  EXPECT_EQ(end, end_of(1));
  EXPECT_EQ(token, 1u);
  // Sequences count from 0 while tokens count from 1, so entry k of a fresh rig has sequence k - 1
  // and token k.
  EXPECT_EQ(b()->bound_frame.sequence, 0u) << "the ring's sequence of the sample";
  EXPECT_EQ(b()->bound_frame.start_ns, start_of(1));
  // Not the newest entry yet: the strict form refuses.
  EXPECT_EQ(engine_bridge_bound_frame(b(), &end, &token), ZARN_NOT_NOW);
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(engine_bridge_bound_frame(b(), &end, &token), 0);
  EXPECT_EQ(token, 2u);
  uint64_t tag = 0;
  ASSERT_EQ(engine_bridge_query_binding_tagged(b(), &end, &token, &tag), 0);
  // The tag is the value that publish() passed along as its last argument, here 2 for entry 2.
  EXPECT_EQ(tag, 2u);
  EXPECT_EQ(step(), 0u);
  ASSERT_EQ(query(&end, &token), 0) << "a step without an entry keeps the binding";
  EXPECT_EQ(token, 2u);
  EXPECT_EQ(end, end_of(2));
}

TEST_F(Bridge, TwoEntriesPassedBetweenStepsRecordNoBindingUntilAStepConsumesOne) {
  publish(1);
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(query(), 0);
  publish(2);
  publish(3);
  // The skip reports how many entries it passed, here 2 and 3. They go by without a step, so the
  // entry the next step consumes does not follow directly on the one bound before.
  EXPECT_EQ(engine_bridge_skip_to_latest(b()), 2u);
  publish(4);
  EXPECT_EQ(step(), 1u);
  EXPECT_EQ(query(), ZARN_NOT_NOW) << "entries 2 and 3 went by outside the steps";
  // Entry 5 directly follows the entry of the previous step, so the sequence is whole again and
  // the binding returns by itself; no reset call is needed.
  publish(5);
  EXPECT_EQ(step(), 1u);
  uint64_t token = 0;
  ASSERT_EQ(query(nullptr, &token), 0);
  EXPECT_EQ(token, 5u);
}

TEST_F(Bridge, AStepWhileATickHoldsTheInputReadsNothingAndDropsTheBinding) {
  publish(1);
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(query(), 0);
  publish(2);
  // Locked on the test's own thread, so a bridge call that waited for this lock would never
  // return. Each call has to give up at once, and how it reports that differs: the step succeeds
  // with 0 consumed, others return ZARN_EBUSY or ZARN_EAGAIN.
  ASSERT_EQ(platform_mutex_lock(&b()->input_lock), 0);
  EXPECT_EQ(step(), 0u);
  EXPECT_EQ(query(), ZARN_EBUSY);
  uint64_t end = 0;
  EXPECT_EQ(engine_bridge_next_sample_end(b(), &end), ZARN_EBUSY);
  // Deadline 0 has long passed and gives 0 when the lock is free, so this ZARN_EAGAIN comes from
  // the held lock alone.
  EXPECT_EQ(engine_bridge_deadline_passed(b(), 0), ZARN_EAGAIN);
  uint32_t consumed = 0;
  EXPECT_EQ(engine_bridge_take_sample(b(), UINT64_MAX, &consumed), ZARN_EAGAIN);
  EXPECT_EQ(engine_bridge_skip_to_latest(b()), 0u);
  ASSERT_EQ(platform_mutex_unlock(&b()->input_lock), 0);
  // With the lock free the answer changes from busy to no binding: the step that could not read
  // the input has dropped the binding of entry 1. Entry 2 is still pending and the next step binds
  // it.
  EXPECT_EQ(query(), ZARN_NOT_NOW);
  EXPECT_EQ(engine_bridge_binding_state(b()), 0) << "nothing latched";
  EXPECT_EQ(step(), 1u);
  uint64_t token = 0;
  ASSERT_EQ(query(nullptr, &token), 0);
  EXPECT_EQ(token, 2u);
}

// As the tick's sample job does: input_lock held on its own thread while a step runs. The
// step must neither wait for it nor bind: once the lock is free the binding reads stale.
TEST_F(Bridge, AStepWhileAnotherThreadHoldsTheInputBindsNothing) {
  publish(1);
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(query(), 0);
  publish(2);
  // Two flags order the threads: held tells the test that the lock is taken, stepped tells the
  // holder that the step is over. Without the first, the step could run before the lock is held
  // and simply consume entry 2.
  std::atomic<int> held{0};
  std::atomic<int> stepped{0};
  std::thread holder([&] {
    if (platform_mutex_lock(&b()->input_lock) != 0) return;
    held.store(1);
    // Let go once the step is over; a step that waits for the lock gets it after the
    // deadline and is caught by what it then binds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stepped.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    platform_mutex_unlock(&b()->input_lock);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!held.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(held.load(), 1);
  uint32_t consumed = 9;
  // The result is kept and checked only after the join, so the holder is told to let go before
  // anything is compared.
  int rc = engine_bridge_sample_step(b(), &consumed);
  stepped.store(1);
  holder.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(query(), ZARN_NOT_NOW);
  EXPECT_EQ(engine_bridge_binding_state(b()), 0);
  // The next step takes up the entry the held one left.
  uint64_t token = 0;
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(query(nullptr, &token), 0);
  EXPECT_EQ(token, 2u);
}

TEST_F(Bridge, ALivePortWithACountOtherThanZeroOrTwentyFourPreventsTheBinding) {
  publish(1);
  // write_index names the slot to be written next, so the newest entry lies one before it. Adding
  // the history length before subtracting 1 avoids unsigned wraparound: index 0 gives the last
  // slot.
  uint32_t newest = (b()->sample_channel.write_index + INPUT_SAMPLE_HISTORY - 1) % INPUT_SAMPLE_HISTORY;
  // Changes the stored entry after it was published and before the step reads it. The step still
  // consumes it and latches no error; it just records no binding, and the next good entry binds.
  b()->history[newest].ports[2].count = 7;
  EXPECT_EQ(step(), 1u);
  EXPECT_EQ(query(), ZARN_NOT_NOW);
  EXPECT_EQ(engine_bridge_binding_state(b()), 0);
  publish(2);
  EXPECT_EQ(step(), 1u);
  EXPECT_EQ(query(), 0);
}

TEST_F(Bridge, APortThatGaveNoRecordIsBoundAbsent) {
  // The mask 0x5 has bits 0 and 2 set, so ports 0 and 2 delivered a record and ports 1 and 3 did
  // not. A missing port does not prevent the binding; it is recorded as absent with a count of 0.
  publish(1, 0x5);
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(query(), 0);
  const InputFrame& f = b()->bound_frame;
  EXPECT_EQ(f.port_present[0], 1u);
  EXPECT_EQ(f.port_present[1], 0u);
  EXPECT_EQ(f.ports[1].count, 0u);
  EXPECT_EQ(f.ports[2].count, INPUT_PORT_VALUES);
}

TEST_F(Bridge, TakeSampleWaitsForTheDeadlineAndNeverLatchesNotYet) {
  uint32_t consumed = 9;
  EXPECT_EQ(engine_bridge_take_sample(b(), UINT64_MAX, &consumed), ZARN_EAGAIN) << "nothing pending";
  EXPECT_EQ(consumed, 0u);
  uint64_t end = 0;
  EXPECT_EQ(engine_bridge_next_sample_end(b(), &end), ZARN_EAGAIN);
  publish(1);
  ASSERT_EQ(engine_bridge_next_sample_end(b(), &end), 0);
  EXPECT_EQ(end, end_of(1));
  // The limit is inclusive. Entry 1 ends at 1,017,000,000 ns: a time one nanosecond earlier gives
  // ZARN_EAGAIN and consumes nothing, and exactly that time takes the sample.
  EXPECT_EQ(engine_bridge_take_sample(b(), end_of(1) - 1, &consumed), ZARN_EAGAIN);
  EXPECT_EQ(consumed, 0u);
  // Not being due is an ordinary answer and must not stick, or the take that follows would be
  // refused as well.
  EXPECT_EQ(engine_bridge_binding_state(b()), 0);
  ASSERT_EQ(engine_bridge_take_sample(b(), end_of(1), &consumed), 0);
  EXPECT_EQ(consumed, 1u);
  uint64_t token = 0;
  ASSERT_EQ(query(&end, &token), 0);
  EXPECT_EQ(token, 1u);
  EXPECT_EQ(end, end_of(1));
}

TEST_F(Bridge, DeadlinePassedReadsTheClock) {
  // The two extremes make the result independent of when the test runs: 0 lies behind any clock
  // reading and UINT64_MAX ahead of it.
  EXPECT_EQ(engine_bridge_deadline_passed(b(), 0), 0);
  EXPECT_EQ(engine_bridge_deadline_passed(b(), UINT64_MAX), ZARN_EAGAIN);
  BridgeCallResult out;
  ASSERT_EQ(engine_bridge_unbind(b(), &out), 1);
  ASSERT_EQ(engine_bridge_close(b(), &out), 1);
  EXPECT_EQ(engine_bridge_deadline_passed(b(), 0), ZARN_EBUSY) << "no service";
}

TEST_F(Bridge, ALatchedErrorIsReturnedByEveryStepCallUntilThePortsReopen) {
  publish(1);
  EXPECT_EQ(step(), 1u);
  // Set directly, on top of a valid binding and with the ports open, so the refusals below can
  // only come from the latched error. It also hides the good binding of entry 1 from the query.
  b()->binding_error.store(ZARN_EOVERFLOW);
  uint32_t consumed = 0;
  uint64_t end = 0, token = 0;
  EXPECT_EQ(engine_bridge_sample_step(b(), &consumed), ZARN_EOVERFLOW);
  EXPECT_EQ(engine_bridge_take_sample(b(), UINT64_MAX, &consumed), ZARN_EOVERFLOW);
  EXPECT_EQ(engine_bridge_query_binding(b(), &end, &token), ZARN_EOVERFLOW);
  InputFrameSet* set = nullptr;
  EXPECT_EQ(engine_bridge_acquire_frame_set(b(), &set), ZARN_EOVERFLOW);
  InputFrameChannel* channel = nullptr;
  EXPECT_EQ(engine_bridge_open_channel(b(), end_of(1), 1, &channel), ZARN_EOVERFLOW);
  EXPECT_EQ(channel, nullptr);
  EXPECT_EQ(engine_bridge_binding_state(b()), ZARN_EOVERFLOW);
  EXPECT_EQ(engine_bridge_binding_state(nullptr), ZARN_EINVAL);
}

// ---- frame sets, borrows and rumble ----------------------------------------------------------

TEST_F(Bridge, FrameSetsCarryThePortsOfEachStep) {
  InputFrameSet* set = nullptr;
  EXPECT_EQ(engine_bridge_acquire_frame_set(b(), &set), ZARN_EAGAIN) << "nothing published";
  // Entry 4 has level 200, since 4 / 3 = 1 is odd, while entries 1 and 2 have level 0. The value
  // of 1.0 checked below thus shows that the set holds a recent step and not the first.
  for (uint32_t k = 1; k <= 4; ++k) {
    publish(k);
    EXPECT_EQ(step(), 1u);
  }
  ASSERT_EQ(engine_bridge_acquire_frame_set(b(), &set), 0);
  InputFrameSet* again = set;
  // An out pointer that already holds a set is refused, since overwriting it would lose the
  // reference that still has to be released.
  EXPECT_EQ(engine_bridge_acquire_frame_set(b(), &again), ZARN_EINVAL);
  const InputPortFrame* port = nullptr;
  ASSERT_EQ(engine_bridge_frame_set_port(b(), set, 3, &port), 0);
  EXPECT_EQ(memcmp(port, engine_bridge_port_frame(b(), 3), sizeof(*port)), 0);
  EXPECT_EQ(port->entries[0].value, 1.0f) << "button 0 of entry 4";
  input_frame_set_release(&set);
  EXPECT_EQ(engine_bridge_port_frame(b(), 4), nullptr);
}

// A reference reads its ports only while its set is the current one: once a later step
// published, the reader learns that the input moved under it.
TEST_F(Bridge, AReferencedSetIsReadOnlyWhileItIsTheCurrentOne) {
  InputFrameSet* set = nullptr;
  EXPECT_EQ(engine_bridge_input_ref_take(b(), &set), ZARN_EAGAIN) << "nothing published";
  publish(1);
  EXPECT_EQ(step(), 1u);
  ASSERT_EQ(engine_bridge_input_ref_take(b(), &set), 0);
  // A copy of the handle serves as the filled slot, so the real reference stays in set for the
  // release later on.
  InputFrameSet* in_use = set;
  EXPECT_EQ(engine_bridge_input_ref_take(b(), &in_use), ZARN_EINVAL);
  const InputPortFrame* port = nullptr;
  ASSERT_EQ(engine_bridge_input_port_record(b(), set, 2, &port), 0);
  EXPECT_EQ(memcmp(port, engine_bridge_port_frame(b(), 2), sizeof(*port)), 0);
  const InputPortFrame* again = port;
  EXPECT_EQ(engine_bridge_input_port_record(b(), set, 2, &again), ZARN_EINVAL) << "a filled out";
  const InputPortFrame* none = nullptr;
  EXPECT_EQ(engine_bridge_input_port_record(b(), set, 4, &none), ZARN_EINVAL);
  EXPECT_EQ(engine_bridge_input_port_record(b(), nullptr, 0, &none), ZARN_EINVAL);

  int off_take = 0, off_record = 0;
  std::thread other([&] {
    InputFrameSet* mine = nullptr;
    const InputPortFrame* seen = nullptr;
    off_take = engine_bridge_input_ref_take(b(), &mine);
    // The other thread uses a set that is valid and current, so ZARN_EPERM depends on the thread
    // alone.
    off_record = engine_bridge_input_port_record(b(), set, 0, &seen);
  });
  other.join();
  EXPECT_EQ(off_take, ZARN_EPERM);
  EXPECT_EQ(off_record, ZARN_EPERM);

  publish(2);
  EXPECT_EQ(step(), 1u);
  // The reference keeps the set alive but not current. The out pointer stays null, so a reader
  // cannot go on with ports of an older step by mistake.
  EXPECT_EQ(engine_bridge_input_port_record(b(), set, 2, &none), ZARN_EXDEV) << "a later step published";
  EXPECT_EQ(none, nullptr);
  // An outdated set must still be released. The take on the next line passes the same variable,
  // which works only if the release has emptied it.
  input_frame_set_release(&set);
  ASSERT_EQ(engine_bridge_input_ref_take(b(), &set), 0);
  b()->binding_error.store(ZARN_EOVERFLOW);
  EXPECT_EQ(engine_bridge_input_port_record(b(), set, 0, &none), ZARN_EOVERFLOW);
  // Cleared by hand so that the error does not outlast this check.
  b()->binding_error.store(0);
  input_frame_set_release(&set);
}

TEST_F(Bridge, UnbindWaitsForBorrowedPorts) {
  EXPECT_EQ(engine_bridge_port_return(b()), ZARN_EINVAL);
  ASSERT_EQ(engine_bridge_port_borrow(b()), 0);
  BridgeCallResult out;
  // A borrowed port blocks the unbind without changing the binding: bound stays 1, and the same
  // call succeeds once the borrow is returned. A new borrow after that is refused, because
  // borrowing needs a bound bridge.
  EXPECT_EQ(engine_bridge_unbind(b(), &out), 0);
  EXPECT_EQ(out.error, ZARN_EBUSY);
  EXPECT_EQ(b()->bound, 1u);
  ASSERT_EQ(engine_bridge_port_return(b()), 0);
  EXPECT_EQ(engine_bridge_unbind(b(), &out), 1);
  EXPECT_EQ(engine_bridge_port_borrow(b()), ZARN_EBUSY) << "not bound";
}

TEST_F(Bridge, RumbleSetsTheMotorsAndStopAllResumesAtItsCursor) {
  BridgeCallResult out;
  ASSERT_EQ(engine_bridge_rumble_set(b(), 1, 0.5f, 1.0f, &out), 1);
  EXPECT_EQ(rig_.pads[1]->requested_low.load(), pad_rumble_value(0.5f));
  EXPECT_EQ(rig_.pads[1]->requested_high.load(), pad_rumble_value(1.0f));
  EXPECT_EQ(engine_bridge_rumble_set(b(), 4, 1.0f, 1.0f, &out), 0);
  EXPECT_EQ(out.error, ZARN_EINVAL);
  std::thread([&] { engine_bridge_rumble_set(b(), 0, 1.0f, 1.0f, &out); }).join();
  EXPECT_EQ(out.error, ZARN_EPERM);
  int32_t error = 0;
  EXPECT_EQ(engine_bridge_rumble_check(b(), rig_.pads[2], &error), rig_.pads[2]);
  // The pointer is not one of the bridge's pads, so the check has to compare addresses and must
  // not read through it.
  EXPECT_EQ(engine_bridge_rumble_check(b(), reinterpret_cast<PadState*>(&out), &error), nullptr);
  EXPECT_EQ(error, ZARN_ENODEV);
  EXPECT_EQ(engine_bridge_port_rumble(b(), 3), rig_.pads[3]);
  EXPECT_EQ(engine_bridge_port_rumble(b(), 4), nullptr);

  // Every motor is set to full first, so that a motor the stop passes over can be told from one it
  // has stopped.
  for (PadState* p : rig_.pads) {
    pad_state_set_rumble(p, 0, 1.0f);
    pad_state_set_rumble(p, 1, 1.0f);
  }
  // The cursor counts motors, two for each of four ports: port * 2 for the low motor and one more
  // for the high. 8 means done and succeeds without stopping anything; 9 is out of range.
  uint32_t cursor = 9;
  EXPECT_EQ(engine_bridge_rumble_stop_all(b(), &cursor), ZARN_EINVAL);
  cursor = 8;
  EXPECT_EQ(engine_bridge_rumble_stop_all(b(), &cursor), 0);
  EXPECT_EQ(rig_.pads[3]->requested_high.load(), pad_rumble_value(1.0f)) << "cursor 8 is done";
  cursor = 3;  // port 1's high motor onwards
  EXPECT_EQ(engine_bridge_rumble_stop_all(b(), &cursor), 0);
  EXPECT_EQ(cursor, 8u);
  // Cursor 3 is 1 * 2 + 1, the high motor of port 1. The low motor of that port is cursor 2, lies
  // before the start and keeps running.
  EXPECT_EQ(rig_.pads[1]->requested_low.load(), pad_rumble_value(1.0f));
  EXPECT_EQ(rig_.pads[1]->requested_high.load(), 0u);
  for (uint32_t p = 2; p < PAD_PORTS; ++p) {
    EXPECT_EQ(rig_.pads[p]->requested_low.load(), 0u) << p;
    EXPECT_EQ(rig_.pads[p]->requested_high.load(), 0u) << p;
  }
  // With no session input the rumble calls find no device, even for ports and pads that worked a
  // moment ago.
  b()->session_input = 0;
  cursor = 0;
  EXPECT_EQ(engine_bridge_rumble_stop_all(b(), &cursor), ZARN_ENODEV);
  EXPECT_EQ(engine_bridge_rumble_set(b(), 0, 1.0f, 1.0f, &out), 0);
  EXPECT_EQ(out.error, ZARN_ENODEV);
  EXPECT_EQ(engine_bridge_port_rumble(b(), 0), nullptr);
}

// ---- channels from the binding ---------------------------------------------------------------

class BridgeChannel : public Bridge {
 public:
  // Channels are closed while their bridge still exists, then the base class closes the rig. Null
  // entries are skipped because open() stores its result even when opening failed.
  void TearDown() override {
    for (InputFrameChannel*& c : channels_) {
      if (c != nullptr) {
        EXPECT_EQ(input_frame_channel_close(&c), 0);
      }
    }
    Bridge::TearDown();
  }
  // A channel at the current binding.
  InputFrameChannel* open() {
    uint64_t end = 0, token = 0;
    EXPECT_EQ(query(&end, &token), 0);
    InputFrameChannel* c = nullptr;
    EXPECT_EQ(engine_bridge_open_channel(b(), end, token, &c), 0);
    channels_.push_back(c);
    return c;
  }
  // The next frame of the channel, committed; false when none was due.
  bool next(InputFrameChannel* c, InputFrame* out) {
    // Passing UINT64_MAX as the time makes any published sample due, so false means that nothing
    // is pending. The frame is copied before the commit, because its pointer comes from the lease.
    // The commit moves the channel on; a release would leave the same frame to be read again.
    InputFrameLease lease = {};
    if (input_frame_acquire_next(c, UINT64_MAX, &lease) != 0) return false;
    const InputFrame* f = nullptr;
    EXPECT_EQ(input_frame_get(b(), c, &lease, &f), 0);
    if (f == nullptr) return false;
    *out = *f;
    EXPECT_EQ(input_frame_commit(c, &lease), 0);
    return true;
  }
  std::vector<InputFrameChannel*> channels_;
};

TEST_F(BridgeChannel, AChannelFromTheBindingHandsOutWhatTheLivePortsSee) {
  publish(1);
  EXPECT_EQ(step(), 1u);
  uint64_t end = 0, token = 0;
  ASSERT_EQ(query(&end, &token), 0);
  InputFrameChannel* stale = nullptr;
  // Token and end must both match the current binding. A wrong value in either gives ZARN_NOT_NOW,
  // while a token of 0 is refused as an invalid argument.
  EXPECT_EQ(engine_bridge_open_channel(b(), end, token + 1, &stale), ZARN_NOT_NOW);
  EXPECT_EQ(engine_bridge_open_channel(b(), end + 1, token, &stale), ZARN_NOT_NOW);
  EXPECT_EQ(engine_bridge_open_channel(b(), end, 0, &stale), ZARN_EINVAL);
  EXPECT_EQ(stale, nullptr);
  InputFrameChannel* c = open();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->current_frame.channel_id, b()->sample_channel.ring->id);
  // Entries 2 to 12 include the level changes at 3, 6, 9 and 12, so edges in both directions are
  // compared. Entry 7 has mask 0x3, which leaves out ports 2 and 3.
  for (uint32_t k = 2; k <= 12; ++k) {
    publish(k, k == 7 ? 0x3 : 0xF);
    EXPECT_EQ(step(), 1u);
    InputFrame f;
    ASSERT_TRUE(next(c, &f)) << k;
    EXPECT_EQ(f.sequence, k - 1) << k;
    EXPECT_EQ(f.end_ns, end_of(k));
    for (uint32_t p = 0; p < PAD_PORTS; ++p) {
      const InputPortFrame* live = engine_bridge_port_frame(b(), p);
      if (f.port_present[p]) {
        // The channel's frames and the live ports are built separately from the same samples, so
        // the byte comparison shows that both work out the same port state, edges included.
        EXPECT_EQ(memcmp(&f.ports[p], live, sizeof(*live)), 0) << "entry " << k << " port " << p;
      } else {
        EXPECT_EQ(f.ports[p].count, 0u);
      }
    }
  }
  InputFrame none;
  EXPECT_FALSE(next(c, &none)) << "no sample beyond the last";
}

TEST_F(BridgeChannel, FramesAreOnlyGivenForChannelsOfThisBridge) {
  publish(1);
  EXPECT_EQ(step(), 1u);
  InputFrameChannel* c = open();
  publish(2);
  InputFrameLease lease = {};
  ASSERT_EQ(input_frame_acquire_next(c, UINT64_MAX, &lease), 0);
  const InputFrame* f = nullptr;
  BridgeRig other;
  ASSERT_EQ(bridge_rig_open(&other), 0);
  EXPECT_EQ(input_frame_get(other.bridge, c, &lease, &f), ZARN_EINVAL);
  // The other rig has consumed nothing, so it has no binding that a channel could be moved to.
  EXPECT_EQ(engine_bridge_restore_channel(other.bridge, c, end_of(1)), ZARN_NOT_NOW);
  EXPECT_EQ(bridge_rig_close(&other), 0);
  int rc = 0;
  std::thread([&] { rc = input_frame_get(b(), c, &lease, &f); }).join();
  EXPECT_EQ(rc, ZARN_EBUSY);
  // The lease itself is checked, not just the channel: a sequence one too high is refused. The
  // attempt does no harm to the original lease, which is accepted right after.
  InputFrameLease altered = lease;
  altered.sequence++;
  EXPECT_EQ(input_frame_get(b(), c, &altered, &f), ZARN_EINVAL);
  EXPECT_EQ(input_frame_get(b(), c, &lease, &f), 0);
  EXPECT_EQ(f, lease.frame);
  // The lease is given back before the teardown closes the channel.
  EXPECT_EQ(input_frame_release(c, &lease), 0);
}

TEST_F(BridgeChannel, RestoreMovesAChannelToTheNewerBindingExactly) {
  publish(1);
  EXPECT_EQ(step(), 1u);
  InputFrameChannel* c = open();
  for (uint32_t k = 2; k <= 5; ++k) {
    publish(k);
    EXPECT_EQ(step(), 1u);
  }
  EXPECT_EQ(engine_bridge_restore_channel(b(), c, end_of(4)), ZARN_NOT_NOW) << "not the binding's end";
  // The channel was opened at entry 1 and read nothing since. The restore jumps over entries 2 to
  // 4 straight to the binding of entry 5, which has sequence 4, and takes over its port state.
  ASSERT_EQ(engine_bridge_restore_channel(b(), c, end_of(5)), 0);
  EXPECT_EQ(c->current_frame.sequence, 4u);
  EXPECT_EQ(memcmp(c->current_ports, b()->live_ports, sizeof(c->current_ports)), 0);
  publish(6);
  EXPECT_EQ(step(), 1u);
  InputFrame f;
  ASSERT_TRUE(next(c, &f));
  EXPECT_EQ(f.sequence, 5u) << "resumes at the sample after the binding, not one off";
  EXPECT_EQ(f.start_ns, start_of(6));
  EXPECT_EQ(memcmp(f.ports, b()->live_ports, sizeof(f.ports)), 0);
  // The binding of the frame the channel already holds changes nothing.
  EXPECT_EQ(engine_bridge_restore_channel(b(), c, end_of(6)), 0);
  EXPECT_EQ(c->current_frame.sequence, 5u);
}

// ---- captures of several channels ------------------------------------------------------------

struct CaptureSet {
  BridgeRig rigs[ENGINE_BRIDGE_CAPTURE_MAX];
  InputFrameChannel* channels[ENGINE_BRIDGE_CAPTURE_MAX] = {};
  InputFrameCapture* captures[ENGINE_BRIDGE_CAPTURE_MAX] = {};
  EngineBridgeCaptureItem items[ENGINE_BRIDGE_CAPTURE_MAX];
  // Each bridge has bound its first entry, opened a channel there, and has `pending`
  // further samples (of its own times) that the channel has not read.
  void open(uint32_t pending) {
    // A failed ASSERT returns from open() only, so callers test HasFatalFailure before they use
    // the set.
    for (uint32_t i = 0; i < ENGINE_BRIDGE_CAPTURE_MAX; ++i) {
      BridgeRig& r = rigs[i];
      ASSERT_EQ(bridge_rig_open(&r), 0);
      // Bridge i has its own time range, from 1000 ms for the first to 6000 ms for the last, so
      // samples mixed up between bridges would show in their times.
      uint64_t base = (i + 1) * 1000 * kMs;
      ASSERT_EQ(bridge_rig_publish(&r, base, base + kMs, 0xF, 200), 0);
      uint32_t consumed = 0;
      ASSERT_EQ(engine_bridge_sample_step(r.bridge, &consumed), 0);
      uint64_t end = 0, token = 0;
      ASSERT_EQ(engine_bridge_query_binding(r.bridge, &end, &token), 0);
      ASSERT_EQ(engine_bridge_open_channel(r.bridge, end, token, &channels[i]), 0);
      for (uint32_t k = 1; k <= pending; ++k) {
        uint64_t s = base + k * 16 * kMs;
        // The first entry has level 200 and the pending ones alternate from 0, so each sample
        // differs from the one before it.
        ASSERT_EQ(bridge_rig_publish(&r, s, s + kMs, 0xF, k % 2 ? 0 : 200), 0);
      }
      captures[i] = static_cast<InputFrameCapture*>(calloc(1, sizeof(InputFrameCapture)));
      items[i] = EngineBridgeCaptureItem{r.bridge, channels[i], captures[i]};
    }
  }
  // Runs after a partly failed open() too: channels that were never opened are null and skipped,
  // and free accepts null. Each channel is closed before its rig.
  ~CaptureSet() {
    for (uint32_t i = 0; i < ENGINE_BRIDGE_CAPTURE_MAX; ++i) {
      if (channels[i] != nullptr) input_frame_channel_close(&channels[i]);
      bridge_rig_close(&rigs[i]);
      free(captures[i]);
    }
  }
};

TEST(BridgeCapture, SixChannelsAreCapturedAllOrNone) {
  CaptureSet s;
  s.open(3);
  if (::testing::Test::HasFatalFailure()) return;
  // A fill pattern instead of zeros, so that even a write of zero into a capture is noticed by
  // untouched().
  for (InputFrameCapture* c : s.captures) memset(c, 0xAB, sizeof(*c));
  auto untouched = [&] {
    for (InputFrameCapture* c : s.captures) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(c);
      for (size_t i = 0; i < sizeof(*c); ++i) {
        if (p[i] != 0xAB) return false;
      }
    }
    return true;
  };
  struct Case {
    const char* what;
    void (*edit)(EngineBridgeCaptureItem* items);
    uint32_t count;
    uint64_t not_before;
    int expected;
  } cases[] = {
      {"a channel of another bridge", [](EngineBridgeCaptureItem* it) { std::swap(it[4].channel, it[5].channel); },
       6, 0, ZARN_NOT_NOW},
      {"a repeated bridge", [](EngineBridgeCaptureItem* it) { it[3].bridge = it[0].bridge; }, 6, 0, ZARN_EINVAL},
      {"a repeated buffer", [](EngineBridgeCaptureItem* it) { it[5].capture = it[2].capture; }, 6, 0, ZARN_EINVAL},
      {"no channel", [](EngineBridgeCaptureItem* it) { it[1].channel = nullptr; }, 6, 0, ZARN_EINVAL},
      {"not before is ahead", [](EngineBridgeCaptureItem*) {}, 6, UINT64_MAX, ZARN_EAGAIN},
      {"no items", [](EngineBridgeCaptureItem*) {}, 0, 0, ZARN_EINVAL},
      {"seven items", [](EngineBridgeCaptureItem*) {}, 7, 0, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh copy, so one edit does not carry over into the next. The seventh
    // item repeats the first just to keep a count of 7 inside the array.
    EngineBridgeCaptureItem items[7];
    memcpy(items, s.items, sizeof(s.items));
    items[6] = items[0];
    c.edit(items);
    EXPECT_EQ(engine_bridge_capture_channels(items, c.count, 5000 * kMs, c.not_before), c.expected) << c.what;
    EXPECT_TRUE(untouched()) << c.what;
  }
  // A tick in progress on one bridge: nothing now.
  ASSERT_EQ(platform_mutex_lock(&s.rigs[2].bridge->input_lock), 0);
  // The locked bridge is the third of six, so captures for the two before it must not have been
  // filled either.
  EXPECT_EQ(engine_bridge_capture_channels(s.items, 6, 5000 * kMs, 0), ZARN_EBUSY);
  ASSERT_EQ(platform_mutex_unlock(&s.rigs[2].bridge->input_lock), 0);
  EXPECT_TRUE(untouched());
  // Fewer than six.
  EngineBridgeCaptureItem five[5];
  memcpy(five, s.items, sizeof(five));
  ASSERT_EQ(engine_bridge_capture_channels(five, 5, 5000 * kMs, 0), 0);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.captures[i]->has_current, 1u) << i;
    // The three pending samples that open() published and the channel has not read.
    EXPECT_EQ(s.captures[i]->backlog.count, 3u) << i;
  }
  EXPECT_EQ(s.captures[5]->version, 0xABABABABu) << "the sixth was not asked for";
}

TEST(BridgeCapture, ChannelsRebuiltTogetherResumeAtTheExactFrame) {
  CaptureSet s;
  s.open(4);
  if (::testing::Test::HasFatalFailure()) return;
  // Each channel reads i of its samples; channel 0 also prepares its next and releases it.
  for (uint32_t i = 0; i < ENGINE_BRIDGE_CAPTURE_MAX; ++i) {
    // Channels 0 to 5 read 0, 1, 2, 3, 0 and 1 samples, so captures are taken at different
    // positions.
    for (uint32_t k = 0; k < i % 4; ++k) {
      InputFrameLease lease = {};
      ASSERT_EQ(input_frame_acquire_next(s.channels[i], UINT64_MAX, &lease), 0);
      ASSERT_EQ(input_frame_commit(s.channels[i], &lease), 0);
    }
  }
  InputFrameLease held = {};
  // Acquired and then released without a commit, so channel 0 stays where it was and must still
  // hand out four frames.
  ASSERT_EQ(input_frame_acquire_next(s.channels[0], UINT64_MAX, &held), 0);
  ASSERT_EQ(input_frame_release(s.channels[0], &held), 0);
  const uint64_t base = 9000 * kMs;
  ASSERT_EQ(engine_bridge_capture_channels(s.items, 6, base, 0), 0);

  // Through their records, as a replay carries them.
  InputFrameCapture* read[ENGINE_BRIDGE_CAPTURE_MAX];
  for (uint32_t i = 0; i < ENGINE_BRIDGE_CAPTURE_MAX; ++i) {
    uint8_t* record = nullptr;
    size_t size = 0;
    // The write allocates the record, and the test frees it after the read. The rebuilt channels
    // therefore depend only on what went through the bytes.
    ASSERT_EQ(input_frame_capture_write(s.captures[i], &record, &size), 0);
    read[i] = static_cast<InputFrameCapture*>(calloc(1, sizeof(InputFrameCapture)));
    ASSERT_EQ(input_frame_capture_read(record, size, read[i]), 0);
    free(record);
  }
  // Captured against 9000 ms and rebuilt against 10,000 ms, so each time has to move by exactly
  // 1000 ms while the distances between frames stay the same.
  const uint64_t later = base + 1000 * kMs;
  InputFrameChannel* rebuilt[ENGINE_BRIDGE_CAPTURE_MAX] = {};
  ASSERT_EQ(input_frame_channels_from_captures(rebuilt, read, 6, later), 0);
  for (uint32_t i = 0; i < ENGINE_BRIDGE_CAPTURE_MAX; ++i) {
    uint32_t frames = 0;
    for (;;) {
      InputFrameLease a = {}, c = {};
      int ra = input_frame_acquire_next(s.channels[i], UINT64_MAX, &a);
      int rc = input_frame_acquire_next(rebuilt[i], UINT64_MAX, &c);
      // Original and rebuilt channel are read in step and must run out at the same frame;
      // comparing the return codes first also catches one that ends early.
      ASSERT_EQ(ra, rc) << "channel " << i << " frame " << frames;
      if (ra != 0) break;
      EXPECT_EQ(a.frame->sequence, c.frame->sequence);
      EXPECT_EQ(c.frame->start_ns, a.frame->start_ns + 1000 * kMs) << "moved by exactly the base difference";
      EXPECT_EQ(c.frame->end_ns, a.frame->end_ns + 1000 * kMs);
      EXPECT_EQ(memcmp(a.frame->ports, c.frame->ports, sizeof(a.frame->ports)), 0) << "channel " << i;
      ASSERT_EQ(input_frame_commit(s.channels[i], &a), 0);
      ASSERT_EQ(input_frame_commit(rebuilt[i], &c), 0);
      ++frames;
    }
    // With four pending samples, channel 3 has one left and channels 0 and 4 have four.
    EXPECT_EQ(frames, 4u - i % 4) << "channel " << i;
  }
  for (InputFrameChannel*& c : rebuilt) EXPECT_EQ(input_frame_channel_close(&c), 0);

  // All or none: a capture that does not check leaves every slot empty.
  read[4]->has_next = 2;
  // The damaged capture is the fifth, so the four good ones before it must not leave channels
  // behind in their slots.
  EXPECT_EQ(input_frame_channels_from_captures(rebuilt, read, 6, later), ZARN_EILSEQ);
  for (InputFrameChannel* c : rebuilt) EXPECT_EQ(c, nullptr);
  for (InputFrameCapture* r : read) free(r);
}

}  // namespace
