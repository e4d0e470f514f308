/*
 * Tests the step staging below the step block: a rig supplies riders, channels, world, replay
 * manager and time, and the tests call the staging's functions directly. A step goes through clock
 * start, claim, prepare, the world's step, commit and the riders' reads; pausing, capturing,
 * handing over and releasing build on that state. A refusal is mostly provoked by changing one rig
 * field just before the call. Some refusals are latched in first_error and answered again, while
 * others leave the staging ready for a retry, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/sim_step_staging.h"
#include "host/common/status.h"
#include "tests/support/sim_doubles.h"

namespace {

// The rig's base time of 1000000000 plus one period, 1011111112. The step after n committed ones
// is due at kFirstDeadline + 11111112 * n.
const uint64_t kFirstDeadline = 1000000000ull + 11111112ull;

// Holds two human riders on a channel each and one computer rider. The session, owner and rider
// pointers all point into the rig, so a test that swaps the rig has to set them again.
struct StagingFixture : ::testing::Test {
  // Stays the first member: the initialisers of session and owner below read it.
  std::unique_ptr<SimRig, void (*)(SimRig*)> rig = sim_rig_make();
  RaceSession* session = rig->session;
  // The staging is claimed in the name of this address. A call with another pointer is refused, as
  // the release test shows.
  const void* owner = &rig->ctx->sim;
  SimTestRider* a = nullptr;
  SimTestRider* b = nullptr;

  void SetUp() override {
    // Rider a has port 0 and selection 1, rider b port 2 and selection 0, so frame order and
    // selection order differ and a mix-up of the two shows in the player bits.
    a = sim_rig_add_human(rig.get(), nullptr, 0, 1);
    b = sim_rig_add_human(rig.get(), nullptr, 2, 0);
    sim_rig_add_computer(rig.get(), 3);
    sim_rig_enter_step_mode(rig.get());
  }
  // Moves the time and brings the channels' samples up to it. Setting rig->now alone moves the
  // clock without feeding the channels.
  void advance(uint64_t t) {
    rig->now = t;
    sim_rig_feed(rig.get(), t);
  }
  // Goes one unit past the base, because at exactly the base the channels' deadline has not passed
  // and the start answers ZARN_EAGAIN.
  int start() {
    advance(rig->base + 1);
    int32_t started = 0;
    int rc = sim_step_clock_start(session, owner, &started);
    // A return of 0 with the flag still 0 means nothing started. Turning it into an error lets
    // ASSERT_EQ(start(), 0) prove a running clock.
    if (rc == 0 && started == 0) rc = ZARN_EAGAIN;
    return rc;
  }
  // Same folding as in start(): a claim that returns 0 without being ready comes back as
  // ZARN_EAGAIN.
  int claim(uint64_t* deadline) {
    int32_t ready = 0;
    int rc = sim_step_next(session, owner, deadline, &ready);
    if (rc == 0 && ready == 0) rc = ZARN_EAGAIN;
    return rc;
  }
  // Claims the step due at the time, with the world step run and committed.
  int prepared(uint64_t t) {
    advance(t);
    uint64_t d = 0;
    int rc = claim(&d);
    if (rc == 0) rc = sim_step_prepare(session, sim_rig_registry(rig.get()));
    // Does the world's part of the step. The commit compares the world's count with the prepared
    // one and answers ZARN_EBUSY if it has not moved.
    if (rc == 0) ++rig->world.count;
    if (rc == 0) rc = sim_step_commit(session, sim_rig_registry(rig.get()));
    // The rider reads check themselves against this frame, so it gets the claimed step's identity.
    // It is filled after a failure too, so a caller has to look at the result first.
    rig->frame.step_index = session->staging.step_index;
    rig->frame.generation = session->epoch;
    rig->frame.deadline = session->staging.deadline;
    rig->frame.step_number = session->staging.step_number;
    rig->frame.rate = 90;
    rig->frame.race_tick = session->tick;
    return rc;
  }
  // Runs n complete steps and stops at the first error. The due time comes from the committed
  // count, so a later call carries on: with 2 committed, the next runs at kFirstDeadline +
  // 22222224 + 1.
  int steps(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      advance(kFirstDeadline + 11111112ull * (session->sim.committed_steps) + 1);
      uint64_t d = 0;
      int rc = sim_rig_step(rig.get(), &d);
      if (rc != 0) return rc;
    }
    return 0;
  }
};

// None of the three refusals below is latched, which is why the start() after them succeeds on the
// same staging.
TEST_F(StagingFixture, ClockStartsAtTheBindingBase) {
  // Before the split is held for the owner nothing runs.
  session->split_frame_active = 0;
  int32_t started = 0;
  EXPECT_EQ(sim_step_clock_start(session, owner, &started), ZARN_EBUSY);
  session->split_frame_active = 1;
  // The rig's answer to whether the frame lock is held; the start passes it on.
  rig->lock_error = ZARN_EBUSY;
  EXPECT_EQ(sim_step_clock_start(session, owner, &started), ZARN_EBUSY);
  rig->lock_error = 0;
  // The channels' deadline must have passed.
  rig->now = rig->base;
  EXPECT_EQ(sim_step_clock_start(session, owner, &started), ZARN_EAGAIN);
  EXPECT_EQ(session->staging.clock.started, 0u);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(session->staging.base_time, rig->base);
  EXPECT_EQ(session->staging.binding_token, rig->token);
  uint64_t next = 0;
  // The first deadline lies a full period after the base and does not depend on when the start was
  // called: 1000000000 + 11111112.
  ASSERT_EQ(fixed_clock_next_deadline(&session->staging.clock, &next), 0);
  EXPECT_EQ(next, kFirstDeadline);
  EXPECT_EQ(session->staging.input->staged, 0u);  // the base frames were given back
  // One open per channel in total, with the refused attempts above counted in.
  EXPECT_EQ(rig->channels[0]->opens, 1u);
  EXPECT_EQ(rig->channels[1]->opens, 1u);
}

TEST_F(StagingFixture, ExpectedBindingOfTheOwnBlock) {
  // Owner and time match the rig's binding and the token is one too high, so the token alone
  // causes the refusal.
  session->sim.expected_owner = owner;
  session->sim.expected_time = rig->base;
  session->sim.expected_token = rig->token + 1;
  EXPECT_EQ(start(), ZARN_NOT_NOW);
  EXPECT_EQ(session->staging.first_error, ZARN_NOT_NOW);
  EXPECT_EQ(start(), ZARN_NOT_NOW);  // latched
}

TEST_F(StagingFixture, AClosingRiderIsRefused) {
  // One closing rider refuses the start for all three, and the error is latched.
  b->info.closing = 1;
  EXPECT_EQ(start(), ZARN_ECANCELED);
  EXPECT_EQ(session->staging.first_error, ZARN_ECANCELED);
}

// The limit itself still fits and one packet more is refused, with the capture left empty and not
// partly filled.
TEST_F(StagingFixture, ACaptureTakesAtMost20560PacketsPerRider) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(steps(1), 0);
  InputPortFrame held = test_port_record(2, 1.0f);
  InputPortBinding key = a->binding;
  // The key keeps the rider's port and channel but points at the local record, so each push queues
  // that record under a's own binding.
  key.frame = &held;
  for (uint32_t i = 0; i < SIM_CAPTURE_QUEUE_LIMIT; ++i) ASSERT_EQ(sim_packet_queue_push(&a->queue, &key), 0);
  // 1022222324, which is 100 past the deadline of the second step. That step is not run; the
  // capture is taken at the pause time, not at a step's deadline.
  uint64_t at = kFirstDeadline + 11111112ull + 100;
  advance(at + 1);
  ASSERT_EQ(sim_step_clock_pause(session, owner, at), 0);
  // The step block leaves this at 0 between its steps, so the capture is built in the same state
  // here.
  session->split_frame_active = 0;
  SimCapturePtr c = sim_capture_alloc();
  ASSERT_EQ(sim_step_capture_build(session, owner, at, c.get()), 0);
  EXPECT_EQ(c->players[0].entry_count, (uint64_t)SIM_CAPTURE_QUEUE_LIMIT);
  ASSERT_EQ(sim_packet_queue_push(&a->queue, &key), 0);
  SimCapturePtr over = sim_capture_alloc();
  EXPECT_EQ(sim_step_capture_build(session, owner, at, over.get()), ZARN_ENOSPC);
  EXPECT_EQ(sim_step_capture_empty(over.get()), 1);
}

// A channel whose base is one unit off belongs to another binding. The error is latched in the
// input record and the clock stays unstarted, although channel 0 matches.
TEST_F(StagingFixture, AChannelBoundElsewhereIsRefused) {
  rig->channels[1]->base = rig->base + 1;
  EXPECT_EQ(start(), ZARN_NOT_NOW);
  EXPECT_EQ(session->staging.clock.started, 0u);
  EXPECT_EQ(session->staging.input->first_error, ZARN_NOT_NOW);
}

// With computer riders alone there are no samples to wait for, so the clock is the sole gate:
// 1011111111 is too early and 1011111112, the deadline itself, is enough.
TEST(SimStepStagingComputers, TheClaimWaitsForTheClockWithoutChannels) {
  auto rig = sim_rig_make();
  sim_rig_add_computer(rig.get(), 0);
  sim_rig_add_computer(rig.get(), 1);
  sim_rig_enter_step_mode(rig.get());
  rig->now = rig->base + 1;
  const void* owner = &rig->ctx->sim;
  int32_t ready = 0;
  uint64_t d = 0;
  // The ready variable takes the started flag here and is used again for the claims.
  ASSERT_EQ(sim_step_clock_start(rig->session, owner, &ready), 0);
  rig->now = kFirstDeadline - 1;
  EXPECT_EQ(sim_step_next(rig->session, owner, &d, &ready), ZARN_EAGAIN);
  EXPECT_EQ(rig->session->staging.claimed, 0u);
  rig->now = kFirstDeadline;
  ASSERT_EQ(sim_step_next(rig->session, owner, &d, &ready), 0);
  EXPECT_EQ(d, kFirstDeadline);
}

// A claim made too early leaves nothing behind. Once made, a claim holds until the step is
// finished or released, and asking again gives the same deadline and step number.
TEST_F(StagingFixture, ClaimWaitsForTheClockAndIsAnsweredAgain) {
  ASSERT_EQ(start(), 0);
  advance(kFirstDeadline - 1);
  uint64_t d = 0;
  EXPECT_EQ(claim(&d), ZARN_EAGAIN);
  EXPECT_EQ(session->staging.claimed, 0u);
  advance(kFirstDeadline + 1);
  ASSERT_EQ(claim(&d), 0);
  EXPECT_EQ(d, kFirstDeadline);
  EXPECT_EQ(session->staging.step_number, 1u);
  EXPECT_EQ(session->staging.step_index, 1u);
  InputStagingRecord* rec = session->staging.input;
  EXPECT_EQ(rec->staged, 1u);
  // The computer rider is counted as well, although it has no channel.
  EXPECT_EQ(rec->rider_count, 3u);
  uint64_t again = 0;
  // 30000000 is more than two periods of 11111112, so two later deadlines have gone by, and the
  // open claim still wins over them.
  advance(kFirstDeadline + 30000000ull);  // later still: the same step, not a new one
  ASSERT_EQ(claim(&again), 0);
  EXPECT_EQ(again, d);
  EXPECT_EQ(session->staging.step_number, 1u);
  // Deadline and step number both have to name the claimed step; one unit off in either gives
  // ZARN_EBUSY.
  EXPECT_EQ(sim_step_status_get(session, d, 1), 0);
  EXPECT_EQ(sim_step_status_get(session, d, 2), ZARN_EBUSY);
  EXPECT_EQ(sim_step_status_get(session, d + 1, 1), ZARN_EBUSY);
  // Each rider reads its own port of its channel.
  InputPortBinding got = {};
  ASSERT_EQ(sim_step_rider_input_get(session, reinterpret_cast<Rider*>(b), d, &got), 0);
  EXPECT_EQ(got.port, 2u);
  EXPECT_EQ(got.channel, b->binding.channel);
  EXPECT_NE(got.frame, nullptr);
  EXPECT_EQ(sim_step_rider_input_get(session, reinterpret_cast<Rider*>(b), d + 1, &got), ZARN_EBUSY);
}

// The control stage reads riders strictly in frame order: rider b (position 1) before
// rider a, and b claimed at a's position, are both refused and latched.
TEST_F(StagingFixture, RidersAreReadInFrameOrder) {
  for (uint32_t position : {1u, 0u}) {
    // The refusal is latched, so each position needs a fresh rig. After the swap, local owns the
    // old one and destroys it at the end of the pass.
    auto local = sim_rig_make();
    rig.swap(local);
    // These still point into the old rig after the swap and have to follow before SetUp() and
    // start() use them.
    session = rig->session;
    owner = &rig->ctx->sim;
    SetUp();
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(prepared(kFirstDeadline + 1), 0);
    rig->frame.control_rider_loop = 1;
    // At position 1 the rider is right but a has not been read yet; at position 0 the turn is a's
    // and b is the wrong rider.
    rig->frame.control_position = position;
    EXPECT_EQ(sim_step_rider_input_record(session, reinterpret_cast<Rider*>(b), 5), ZARN_NOT_NOW) << position;
    EXPECT_EQ(session->staging.first_error, ZARN_NOT_NOW);
    EXPECT_EQ(sim_step_status_get(session, session->staging.deadline, session->staging.step_number),
              ZARN_NOT_NOW);
  }
}

TEST_F(StagingFixture, StepsRecordAndCommit) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(steps(5), 0);
  EXPECT_EQ(session->sim.committed_steps, 5u);
  EXPECT_EQ(session->staging.clock.completed, 5u);
  EXPECT_EQ(session->staging.claimed, 0u);
  ASSERT_EQ(rig->steps.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rig->steps[i].record.step_index, i + 1u);
    EXPECT_EQ(rig->steps[i].record.world_tick, i + 1u);
    // Three bits per rider in frame order, holding selection + 1: a gives 2, b gives 1 << 3 = 8
    // and the computer rider 4 << 6 = 256, together 266.
    EXPECT_EQ(rig->steps[i].record.player_bits, (2 << 0) | (1 << 3) | (4 << 6));
    EXPECT_EQ(rig->steps[i].words.size(), 3u);
    EXPECT_EQ(rig->steps[i].closed, 1u);
  }
  // Five commits on a single open: the channel stays open from step to step.
  EXPECT_EQ(rig->channels[0]->commits, 5u);
  EXPECT_EQ(rig->channels[0]->opens, 1u);
  EXPECT_EQ(rig->replay.claimed, 0u);
}

TEST_F(StagingFixture, PrepareNeedsTheManager) {
  ASSERT_EQ(start(), 0);
  // Taken away after the start has succeeded, so a manager that was there at the start is not
  // enough for the step.
  rig->has_manager = false;
  EXPECT_EQ(prepared(kFirstDeadline + 1), ZARN_ENODATA);
  EXPECT_EQ(session->staging.first_error, ZARN_ENODATA);
}

TEST_F(StagingFixture, ManagerDeadlineOffsetMustAgree) {
  ASSERT_EQ(start(), 0);
  // The manager's offset is compared exactly; a difference of one unit already refuses the step.
  rig->offset_skew = 1;
  EXPECT_EQ(prepared(kFirstDeadline + 1), ZARN_NOT_NOW);
}

TEST_F(StagingFixture, WorldStepMustBeTheBlocksAtRate90) {
  ASSERT_EQ(start(), 0);
  advance(kFirstDeadline + 1);
  uint64_t d = 0;
  ASSERT_EQ(claim(&d), 0);
  // Refused without a latch, otherwise the second prepare below would repeat ZARN_EBUSY and not
  // reach the overflow check.
  rig->world.rate = 0;
  EXPECT_EQ(sim_step_prepare(session, sim_rig_registry(rig.get())), ZARN_EBUSY);
  rig->world.rate = 90;
  // The step would raise the count by one, and from UINT64_MAX that would wrap to 0.
  rig->world.count = UINT64_MAX;
  EXPECT_EQ(sim_step_prepare(session, sim_rig_registry(rig.get())), ZARN_EOVERFLOW);
}

TEST_F(StagingFixture, CommitNeedsTheStepToHaveRun) {
  ASSERT_EQ(start(), 0);
  advance(kFirstDeadline + 1);
  uint64_t d = 0;
  ASSERT_EQ(claim(&d), 0);
  ASSERT_EQ(sim_step_prepare(session, sim_rig_registry(rig.get())), 0);
  // The count still has its prepared value. The refusal is not latched, so the same commit goes
  // through once the count has moved by one.
  EXPECT_EQ(sim_step_commit(session, sim_rig_registry(rig.get())), ZARN_EBUSY);
  rig->world.count += 1;
  EXPECT_EQ(sim_step_commit(session, sim_rig_registry(rig.get())), 0);
}

TEST_F(StagingFixture, FinishNeedsEveryRiderRead) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(prepared(kFirstDeadline + 1), 0);
  rig->frame.control_rider_loop = 1;
  rig->frame.control_position = 0;
  ASSERT_EQ(sim_step_rider_input_record(session, reinterpret_cast<Rider*>(a), 5), 0);
  // Physics would normally do this and set the flag below. With both set by hand, what is missing
  // is the reads of b and the computer rider.
  ++session->sim.committed_steps;
  rig->frame.physics_done = 1;
  EXPECT_EQ(sim_step_finish(session), ZARN_ENODATA);
}

TEST_F(StagingFixture, ReleaseZeroesTheStaging) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(steps(2), 0);
  StepResult r = {};
  int other = 0;
  // Any address other than the owner's is refused, and the staging stays whole for the owner's own
  // release.
  EXPECT_EQ(sim_step_release(session, &other, &r), ZARN_EBUSY);
  ASSERT_EQ(sim_step_release(session, owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(session->staging.input, nullptr);
  EXPECT_EQ(session->staging.owner, nullptr);
  EXPECT_EQ(session->staging.clock.started, 0u);
  EXPECT_EQ(rig->channels[0]->closes, 1u);
  EXPECT_EQ(rig->channels[1]->closes, 1u);
  // Nothing recorded: done at once.
  ASSERT_EQ(sim_step_release(session, owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(StagingFixture, ReleaseInTheMiddleOfAStepDropsIt) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(prepared(kFirstDeadline + 1), 0);
  // The prepared step has opened its replay entry but not closed it, which is the state the
  // release has to undo.
  ASSERT_EQ(rig->steps.size(), 1u);
  StepResult r = {};
  ASSERT_EQ(sim_step_release(session, owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_TRUE(rig->steps.empty());  // the open step went with it
  EXPECT_EQ(rig->replay.claimed, 0u);
}

// The release passes the latched error on in both the return value and the result, yet still
// finishes: done is 1 and first_error is cleared, so the next run starts without it.
TEST_F(StagingFixture, LatchedFailureGoesIntoTheRelease) {
  ASSERT_EQ(start(), 0);
  rig->offset_skew = 3;
  EXPECT_EQ(prepared(kFirstDeadline + 1), ZARN_NOT_NOW);
  StepResult r = {};
  EXPECT_EQ(sim_step_release(session, owner, &r), ZARN_NOT_NOW);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_NOT_NOW);
  EXPECT_EQ(session->staging.first_error, 0);
}

TEST_F(StagingFixture, HandOverQueuesTheFramesBelowTheToken) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(steps(3), 0);
  // 50000000 past the deadline of the fourth step, which is not run. Advancing 60000000 further
  // gives the channels samples on both sides of the pause.
  uint64_t pause_at = kFirstDeadline + 11111112ull * 3 + 50000000ull;
  advance(pause_at + 60000000ull);
  ASSERT_EQ(sim_step_clock_pause(session, owner, pause_at), 0);
  session->split_frame_active = 0;
  // Both channels rebound at the pause; frames below the token belong to the old run.
  InputFrameChannel* ch0 = rig->channels[0]->rig.channel;
  // With the current frame at sequence s, the token is s + 4. Frames s + 1 to s + 3 lie below it
  // and are queued, hence the length of 3 and a final sequence of token - 1.
  uint64_t token = ch0->current_frame.sequence + 4;
  for (auto& ch : rig->channels) {
    ch->base = pause_at;
    ch->token = token;
  }
  rig->channels[1]->binding_error = ZARN_EAGAIN;
  EXPECT_EQ(input_staging_release(session->staging.input, pause_at), ZARN_EAGAIN);
  // Channel 0 was ready, yet a's queue is empty: no frame is queued until both bindings have
  // answered, so the retry does not queue anything twice.
  EXPECT_EQ(a->queue.length, 0u);
  rig->channels[1]->binding_error = 0;
  ASSERT_EQ(input_staging_release(session->staging.input, pause_at), 0);
  EXPECT_EQ(a->queue.length, 3u);
  EXPECT_EQ(b->queue.length, 3u);
  EXPECT_EQ(a->queue.head->key.port, 0u);
  EXPECT_EQ(b->queue.head->key.port, 2u);
  EXPECT_EQ(ch0->current_frame.sequence, token - 1);
  // A binding whose base is not the deadline is refused.
  rig->channels[0]->base = pause_at + 1;
  EXPECT_EQ(input_staging_release(session->staging.input, pause_at), ZARN_NOT_NOW);
  EXPECT_EQ(session->staging.input->first_error, ZARN_NOT_NOW);
}

TEST_F(StagingFixture, HandOverRefusesAQueueBoundTwice) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(steps(1), 0);
  // Both riders now name a's queue. Handing over would mix two ports' frames in it, so it is
  // refused.
  b->info.queue = a->info.queue;
  session->split_frame_active = 0;
  EXPECT_EQ(input_staging_release(session->staging.input, kFirstDeadline), ZARN_EEXIST);
}

TEST_F(StagingFixture, QueuedPacketIsReadAndPoppedAgainstTheLiveRecord) {
  ASSERT_EQ(start(), 0);
  InputPortFrame held = test_port_record(24, 3.0f);
  InputPortBinding key = a->binding;
  key.frame = &held;
  ASSERT_EQ(sim_packet_queue_push(&a->queue, &key), 0);
  ASSERT_EQ(sim_packet_queue_push(&a->queue, &key), 0);
  ASSERT_EQ(prepared(kFirstDeadline + 1), 0);
  InputPortBinding got = {};
  ASSERT_EQ(sim_step_rider_input_get(session, reinterpret_cast<Rider*>(a), session->staging.deadline, &got), 0);
  // A queued packet goes before the live record, and the frame returned points into the queue's
  // own entry.
  EXPECT_EQ(got.frame, &a->queue.head->record);
  const InputPortFrame* live = session->staging.input->inputs[0].live;
  // Here 0 means that the records differ, which the tail check below depends on.
  ASSERT_EQ(sim_port_record_equal(live, &held), 0);
  ASSERT_EQ(sim_step_rider_input_consume(session, reinterpret_cast<Rider*>(a)), 0);
  // The live record differs from the newest packet: it takes the tail, the length stays.
  EXPECT_EQ(a->queue.length, 2u);
  EXPECT_EQ(memcmp(&a->queue.tail->record, live, sizeof(*live)), 0);
}

TEST_F(StagingFixture, CaptureAtThePausedClock) {
  ASSERT_EQ(start(), 0);
  ASSERT_EQ(steps(2), 0);
  InputPortFrame held = test_port_record(5, 1.0f);
  InputPortBinding key = a->binding;
  key.frame = &held;
  ASSERT_EQ(sim_packet_queue_push(&a->queue, &key), 0);
  uint64_t pause_at = kFirstDeadline + 11111112ull * 2 + 100;
  SimCapturePtr c = sim_capture_alloc();
  session->split_frame_active = 0;
  // Neither this refusal nor the one for a wrong time below is latched, and the same capture
  // object can be used again.
  EXPECT_EQ(sim_step_capture_build(session, owner, pause_at, c.get()), ZARN_EBUSY);  // not paused
  advance(pause_at + 1);
  ASSERT_EQ(sim_step_clock_pause(session, owner, pause_at), 0);
  EXPECT_EQ(sim_step_capture_build(session, owner, pause_at + 1, c.get()), ZARN_EBUSY);
  ASSERT_EQ(sim_step_capture_build(session, owner, pause_at, c.get()), 0);
  EXPECT_EQ(c->player_count, 3u);
  EXPECT_EQ(c->channel_count, 2u);
  EXPECT_EQ(c->players[0].selection, 1);
  EXPECT_EQ(c->players[0].channel, 0);
  EXPECT_EQ(c->players[1].channel, 1);
  EXPECT_EQ(c->players[1].port, 2);
  // A computer rider has no channel and is marked so, while the humans carry the index of theirs.
  EXPECT_EQ(c->players[2].channel, SIM_CHANNEL_NONE);
  EXPECT_EQ(c->players[0].entry_count, 1u);
  EXPECT_EQ(sim_step_capture_compare(session, owner, pause_at, c.get()), 0);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(sim_step_capture_write(c.get(), &bytes, &size), 0);
  SimCapturePtr back = sim_capture_alloc();
  EXPECT_EQ(sim_step_capture_read(bytes, size, back.get()), 0);
  // The written bytes belong to the caller. The comparison after the free shows that the capture
  // read back does not depend on them.
  free(bytes);
  EXPECT_EQ(sim_step_capture_compare(session, owner, pause_at, back.get()), 0);
  back->players[1].port = 1;
  EXPECT_EQ(sim_step_capture_compare(session, owner, pause_at, back.get()), ZARN_NOT_NOW);
  // Puts the capture right again, so that the next mismatch comes from the live side: one bit
  // changed in a's input map.
  back->players[1].port = 2;
  a->map.map.program.instructions[0].a ^= 1;
  EXPECT_EQ(sim_step_capture_compare(session, owner, pause_at, back.get()), ZARN_NOT_NOW);
}

// The bits are built from riders in frame order, each of which has to be valid and stand in the
// slot of its selection. Here selections 2 and 0 give 3 | (1 << 3) = 11.
TEST(SimStepPlayerBits, Rules) {
  auto rig = sim_rig_make();
  SimTestRider* r0 = sim_rig_add_computer(rig.get(), 2);
  SimTestRider* r1 = sim_rig_add_computer(rig.get(), 0);
  Rider* riders[7] = {reinterpret_cast<Rider*>(r0), reinterpret_cast<Rider*>(r1)};
  Rider** slots = rig->session->riders;
  int32_t bits = -1;
  ASSERT_EQ(sim_step_player_bits(&rig->neighbours, riders, 2, slots, 6, &bits), 0);
  EXPECT_EQ(bits, 3 | (1 << 3));
  EXPECT_EQ(sim_step_player_bits(&rig->neighbours, riders, 7, slots, 6, &bits), ZARN_ERANGE);
  // A refusal overwrites the output with 0, so a caller cannot carry on with the bits of an
  // earlier call.
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(sim_step_player_bits(&rig->neighbours, riders, 2, slots, 7, &bits), ZARN_ERANGE);
  struct Case {
    const char* what;
    void (*edit)(SimTestRider* r0, SimTestRider* r1, Rider** slots);
  };
  const Case cases[] = {
      {"invalid", [](SimTestRider* r, SimTestRider*, Rider**) { r->info.valid = 0; }},
      {"selection 6", [](SimTestRider* r, SimTestRider*, Rider**) { r->info.selection = 6; }},
      {"selection -1", [](SimTestRider* r, SimTestRider*, Rider**) { r->info.selection = -1; }},
      {"repeated", [](SimTestRider*, SimTestRider* r, Rider** s) {
         // Two riders with selection 2 cannot both be in slot 2: whichever the slot holds, the
         // other one mismatches.
         r->info.selection = 2;
         s[2] = reinterpret_cast<Rider*>(r);
       }},
      {"not at its slot", [](SimTestRider*, SimTestRider*, Rider** s) { s[0] = nullptr; }},
  };
  for (const Case& c : cases) {
    // Each edit starts from the good state, because riders and slots are put back after the check.
    SimRiderInfo saved0 = r0->info, saved1 = r1->info;
    Rider* saved_slots[6];
    memcpy(saved_slots, slots, sizeof(saved_slots));
    c.edit(r0, r1, slots);
    EXPECT_EQ(sim_step_player_bits(&rig->neighbours, riders, 2, slots, 6, &bits), ZARN_NOT_NOW) << c.what;
    r0->info = saved0;
    r1->info = saved1;
    memcpy(slots, saved_slots, sizeof(saved_slots));
  }
}

// The unbuilt neighbours refuse or return null, so callers get an answer and not a missing
// function. The time is the exception and still runs.
TEST(SimStepStagingUnbuilt, StandInsRefuse) {
  const SimNeighbours* n = sim_neighbours_unbuilt();
  EXPECT_EQ(n->riders->frame_lock_held(n->riders->context, nullptr), ZARN_ENOTSUP);
  EXPECT_EQ(n->replay->manager(n->replay->context, nullptr), nullptr);
  EXPECT_GT(n->bridge->now(n->bridge->context), 0u);
}

}  // namespace
