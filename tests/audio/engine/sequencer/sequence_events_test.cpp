// Events and their commands over written banks: timing of waits and command deadlines,
// conditions with their block roles and inversion, the active list and the command budget,
// event switches, retirement, ramps and the per-track operations on the stream doubles.
#include "audio/engine/sequencer/sequence_events.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/common/status.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sequence_rig.h"

namespace {

constexpr uint32_t kTrack0 = 0x11000001u;

uint32_t op(uint32_t operation, uint32_t extra = 0) { return operation << 8 | extra; }
// A condition: subject (0 always true, 6 always false), block role, inversion, comparison.
uint32_t cond(uint32_t subject, uint32_t role = 0, bool invert = false, uint32_t comparison = 0) {
  return op(SEQUENCE_OP_CONDITION) | subject << 16 | role << 20 | (invert ? 1u << 22 : 0) | comparison << 23;
}

SequenceBankSpec bank_with(std::vector<SequenceQueueSpec> queues) {
  SequenceBankSpec s;
  SequenceSegmentSpec a;
  a.kind = 1;
  a.ranges = {{0, 127, 0}};
  s.entry = a;
  s.segments = {a};
  s.queues = std::move(queues);
  s.streams = {{0, 4000}};
  return s;
}

SequenceQueueSpec queue_of(std::vector<SequenceCommandSpec> commands, uint32_t lifetime = 0) {
  SequenceQueueSpec q;
  q.lifetime = lifetime;
  q.commands = std::move(commands);
  return q;
}

QueueInstance* post(SequenceRig& rig, uint32_t event, int32_t expect_result = 0) {
  int32_t result = 1, error = 0;
  EXPECT_EQ(sound_sequencer_post_event(rig.seq, kTrack0, event, &result, &error), 1) << error;
  EXPECT_EQ(result, expect_result);
  SequenceBank& b = rig.seq->banks[0];
  return b.active_count ? b.active[b.active_count - 1] : nullptr;
}

uint32_t cursor(const QueueInstance* q) { return (q->word3 & SEQUENCE_CURSOR_MASK) >> SEQUENCE_CURSOR_SHIFT; }

TEST(SequenceEvents, WaitCountsFromTheLastCompletedCommand) {
  SequenceRig rig;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of({{kTrack0, 0, op(0), 0}, {kTrack0, 0, op(2), 500}})}))),
            0);
  rig.track(0, 0);
  rig.at(1000);
  QueueInstance* q = post(rig, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(rig.dispatch(), 1u);  // the first completes at 1000, the wait holds
  EXPECT_EQ(q->last_step, 1000u);
  rig.at(1499);
  EXPECT_EQ(rig.dispatch(), 0u);
  rig.at(1500);
  EXPECT_EQ(rig.dispatch(), 1u);
  EXPECT_EQ(cursor(q), 2u);
  rig.at(1517);
  EXPECT_EQ(rig.dispatch(), 0u);  // retired
  EXPECT_EQ(rig.seq->banks[0].active_count, 0u);
}

TEST(SequenceEvents, ARelativeCommandTimeBecomesADeadline) {
  SequenceRig rig;
  // A wait that cannot finish: only its deadline ends it.
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of({{kTrack0, 200, op(2), 100000}})}))), 0);
  rig.track(0, 0);
  rig.at(5000);
  QueueInstance* q = post(rig, 0);
  EXPECT_EQ(rig.dispatch(), 0u);
  EXPECT_EQ(q->commands[0].time, 5200u);
  rig.at(5200);
  EXPECT_EQ(rig.dispatch(), 0u);
  rig.at(5201);
  EXPECT_EQ(rig.dispatch(), 1u);  // skipped without running
  EXPECT_EQ(cursor(q), 1u);
}

TEST(SequenceEvents, ConditionsSkipHoldAndWait) {
  struct Case {
    const char* name;
    std::vector<SequenceCommandSpec> commands;
    uint32_t executed_first;  // commands done at the first dispatch
    uint32_t cursor_first;
  };
  const uint32_t kSet = op(SEQUENCE_OP_REGISTER);
  std::vector<Case> cases = {
      // A false block opener skips to the next condition, ends done; that one (true) runs at once.
      {"false block opener", {{kTrack0, 0, cond(6, 1), 0}, {kTrack0, 0, kSet, 0x0101}, {kTrack0, 0, cond(0), 0},
                              {kTrack0, 0, kSet, 0x0202}},
       4, 4},
      // An inverted always-true condition without a role holds its instance.
      {"inverted true", {{kTrack0, 0, cond(0, 0, true), 0}, {kTrack0, 0, kSet, 0x0101}}, 0, 0},
      // A false condition without a role skips to the next condition and waits there on itself.
      {"false waits", {{kTrack0, 0, cond(6), 0}, {kTrack0, 0, kSet, 0x0101}, {kTrack0, 0, cond(6), 0}},
       0, 0},
      // A true block opener runs its block and skips the other branch up to the next closer.
      {"true block", {{kTrack0, 0, cond(0, 1), 0}, {kTrack0, 0, kSet, 0x0101}, {kTrack0, 0, cond(0, 2), 0},
                      {kTrack0, 0, kSet, 0x0202}, {kTrack0, 0, cond(0, 2), 0}, {kTrack0, 0, kSet, 0x0303}},
       6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRig rig;
    ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of(c.commands, 2000)}))), 0);
    rig.track(0, 0);
    rig.at(100);
    QueueInstance* q = post(rig, 0);
    EXPECT_EQ(rig.dispatch(), c.executed_first);
    if (rig.seq->banks[0].active_count) {
      EXPECT_EQ(cursor(q), c.cursor_first);
    }
    const int16_t* r = rig.seq->banks[0].registers;
    if (std::string(c.name) == "false block opener") {
      EXPECT_EQ(r[1], 0);  // skipped
      EXPECT_EQ(r[2], 0x0202);
    }
    if (std::string(c.name) == "true block") {
      EXPECT_EQ(r[1], 0x0101);
      EXPECT_EQ(r[2], 0);  // the other branch
      EXPECT_EQ(r[3], 0x0303);
    }
    if (std::string(c.name) == "inverted true") {
      rig.at(2100);
      EXPECT_EQ(rig.dispatch(), 0u);
      EXPECT_EQ(rig.seq->banks[0].active_count, 1u);  // still held: 100 + 2000 is not below now
      rig.at(2101);
      rig.dispatch();
      EXPECT_EQ(rig.seq->banks[0].active_count, 0u);  // expired
      EXPECT_EQ(r[1], 0);
    }
    if (std::string(c.name) == "false waits") {
      EXPECT_TRUE(q->commands[1].operation & SEQUENCE_COMMAND_DONE);  // skipped at once
      EXPECT_FALSE(q->commands[0].operation & SEQUENCE_COMMAND_DONE);
      EXPECT_EQ(rig.dispatch(), 0u);  // waits on itself
      EXPECT_EQ(r[1], 0);
    }
  }
}

TEST(SequenceEvents, ACommandWithoutATargetTrackWaits) {
  SequenceRig rig;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of({{0x11000002u, 0, op(0), 0}})}))), 0);
  rig.track(0, 0);  // slot 1 has no track
  QueueInstance* q = post(rig, 0);
  EXPECT_EQ(rig.dispatch(), 0u);
  EXPECT_EQ(cursor(q), 0u);
  rig.track(0, 1);
  EXPECT_EQ(rig.dispatch(), 1u);
}

TEST(SequenceEvents, TheActiveListAndTheBudget) {
  SequenceRig rig;
  std::vector<SequenceCommandSpec> big(63, SequenceCommandSpec{kTrack0, 0, op(2), 100000});
  std::vector<SequenceCommandSpec> small = {{kTrack0, 0, op(2), 100000}};
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of(small), queue_of(big), queue_of({})}))), 0);
  rig.track(0, 0);
  for (int i = 0; i < 16; ++i) post(rig, 0);
  EXPECT_EQ(sound_sequence_budget_used(&rig.seq->banks[0]), 16u * 32u);
  post(rig, 0, SEQUENCER_FULL);  // a 17th
  EXPECT_EQ(rig.seq->banks[0].active_count, 16u);
  // Removing one moves the later ones down by its size.
  QueueInstance* last = rig.seq->banks[0].active[15];
  EXPECT_EQ(last->budget_start, 15u * 32u);
  sound_sequence_queue_remove(&rig.seq->banks[0], 3);
  EXPECT_EQ(last->budget_start, 14u * 32u);
  while (rig.seq->banks[0].active_count) sound_sequence_queue_remove(&rig.seq->banks[0], 0);

  post(rig, 1);  // 1024 bytes
  int32_t result = 0, error = 0;
  // 1024 + 1008 is not below 2032: no room.
  EXPECT_EQ(sound_sequencer_post_event(rig.seq, kTrack0, 1, &result, &error), 0);
  EXPECT_EQ(error, ZARN_ENOSPC);
  EXPECT_EQ(rig.seq->banks[0].active_count, 1u);
  // A queue out of range and a refused post.
  EXPECT_EQ(sound_sequencer_post_event(rig.seq, kTrack0, 9, &result, &error), 1);
  EXPECT_EQ(result, SEQUENCER_FULL);
  rig.seq->dispatch_mask = 1;
  EXPECT_EQ(sound_sequencer_post_event(rig.seq, kTrack0, 0, &result, &error), 1);
  EXPECT_EQ(result, SEQUENCER_BUSY);
  rig.seq->dispatch_mask = 0;
  // A queue without commands is retired at its first dispatch, with the callback told.
  while (rig.seq->banks[0].active_count) sound_sequence_queue_remove(&rig.seq->banks[0], 0);
  post(rig, 2);
  EXPECT_EQ(rig.dispatch(), 0u);
  EXPECT_EQ(rig.seq->banks[0].active_count, 0u);
}

TEST(SequenceEvents, EventSwitches) {
  SequenceRig rig;
  SequenceQueueSpec off = queue_of({{kTrack0, 0, op(13), 0x0100 | 1}});  // disables queue 1's link (2)
  off.linked = 0;
  SequenceQueueSpec linker = queue_of({});
  linker.linked = 2;
  SequenceQueueSpec target = queue_of({});
  target.disabled = true;
  SequenceQueueSpec all = queue_of({{kTrack0, 0, op(14), 255}});
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({off, linker, target, all}))), 0);
  rig.track(0, 0);
  SequenceBank& b = rig.seq->banks[0];
  post(rig, 2);  // disabled: skipped
  EXPECT_EQ(b.active_count, 0u);
  post(rig, 3);
  rig.dispatch();
  EXPECT_FALSE(b.queues[2].word3 & SEQUENCE_QUEUE_DISABLED);
  post(rig, 0);
  rig.dispatch();
  EXPECT_TRUE(b.queues[2].word3 & SEQUENCE_QUEUE_DISABLED);
}

TEST(SequenceEvents, TrackOperations) {
  SequenceRig rig;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of({
                {kTrack0, 0, op(SEQUENCE_OP_VOLUME_RAMP), 40u | 2u << 8 | 3000u << 16},
                {kTrack0, 0, op(SEQUENCE_OP_SEND), 0x0305},
                {kTrack0, 0, op(SEQUENCE_OP_LEVEL), 77},
                {kTrack0, 0, op(SEQUENCE_OP_PAUSE), 1},
                {kTrack0, 0, op(SEQUENCE_OP_REGISTER), 0x05FF},
                {kTrack0, 0, op(SEQUENCE_OP_REGISTER), 0x1401},  // register 20: nothing
                {kTrack0, 0, op(SEQUENCE_OP_START_EVENT), 1},
            }),
                                                    queue_of({{kTrack0, 0, op(2), 100000}})}))),
            0);
  SequenceTrack* t = rig.track(0, 0);
  t->stream.volume = 90;
  rig.at(700);
  post(rig, 0);
  EXPECT_EQ(rig.dispatch(), 7u);
  SequenceBank& b = rig.seq->banks[0];
  EXPECT_EQ(b.ramp_duration[0], 3000u);
  EXPECT_EQ(b.ramp_curve[0], 2);
  EXPECT_EQ(t->play.ramps[0].start, 700u);
  EXPECT_EQ(t->play.ramps[0].start_value, 90);
  EXPECT_EQ(t->play.ramps[0].end_value, 40);
  EXPECT_EQ(t->play.volume, 40);
  EXPECT_EQ(t->stream.send, 5);
  EXPECT_EQ(t->stream.gain, 77);
  EXPECT_EQ(t->play.paused, 1);
  EXPECT_EQ(b.registers[5], (int16_t)0x05FF);
  EXPECT_EQ(b.active_count, 2u);  // the started event joined the list
}

TEST(SequenceEvents, APauseNotDoneHoldsAndAMissingStreamFails) {
  SequenceRig rig;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of({{kTrack0, 0, op(SEQUENCE_OP_PAUSE), 1}})}))), 0);
  SequenceTrack* t = rig.track(0, 0);
  rig.doubles.pause_busy = 1;
  QueueInstance* q = post(rig, 0);
  EXPECT_EQ(rig.dispatch(), 0u);
  EXPECT_EQ(t->play.paused, 0);
  rig.doubles.pause_busy = 0;
  EXPECT_EQ(rig.dispatch(), 1u);
  EXPECT_EQ(cursor(q), 1u);
  // The stream left the set: 22, and the dispatch ends there.
  post(rig, 0);
  rig.holder.set.slots[t->stream_index] = nullptr;
  EXPECT_EQ(rig.dispatch_error(), ZARN_EINVAL);
}

TEST(SequenceEvents, ATransitionStartsTheSegmentARegisterNames) {
  // Register 0 holds 1 (the register number is part of the stored word); n = -16 reads it.
  SequenceBankSpec spec = bank_with({queue_of({{kTrack0, 0, op(SEQUENCE_OP_REGISTER), 0x0001},
                                               {kTrack0, 0, op(SEQUENCE_OP_TRANSITION), 0x00FFFFF0u}})});
  SequenceSegmentSpec second = spec.segments[0];
  second.kind = 2;
  second.link = 1;
  spec.segments.push_back(second);
  spec.streams.push_back({64, 2000});
  SequenceRig rig;
  ASSERT_EQ(rig.load(sequence_bank_write(spec)), 0);
  SequenceTrack* t = rig.track(0, 0);
  rig.at(300);
  QueueInstance* q = post(rig, 0);
  EXPECT_EQ(rig.dispatch(), 2u);
  EXPECT_EQ(cursor(q), 2u);
  EXPECT_EQ(t->play.segment, 1);
  EXPECT_EQ(t->current_command, -1);
  EXPECT_EQ(t->current_queue, nullptr);
  std::vector<SequenceStreamCall> queued = sequence_stream_calls(&rig.doubles, 'q');
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].value, 64 * 128);
  EXPECT_EQ(queued[0].hold, 1);  // nothing buffered on a long-lead track: held
  EXPECT_EQ(t->play.pending_start, 300u);
  // A transition through a segment of no known kind is 129.
  SequenceRig bad;
  spec.segments[1].kind = -5;
  ASSERT_EQ(bad.load(sequence_bank_write(spec)), 0);
  bad.track(0, 0);
  post(bad, 0);
  EXPECT_EQ(bad.dispatch_error(), ZARN_ENOTSUP);
}

TEST(SequenceEvents, RetirementWaitsForATrackRunningOneOfItsCommands) {
  SequenceRig rig;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_with({queue_of({{kTrack0, 0, op(0), 0}})}))), 0);
  SequenceTrack* t = rig.track(0, 0);
  std::vector<int32_t> reasons;
  rig.seq->retire_callback = [](void* data, QueueInstance*, int32_t reason) {
    ((std::vector<int32_t>*)data)->push_back(reason);
  };
  rig.seq->callback_data = &reasons;
  QueueInstance* q = post(rig, 0);
  EXPECT_EQ(rig.dispatch(), 1u);
  t->current_queue = q;  // held for a command that is still running
  t->current_command = 0;
  ++q->refcount;
  EXPECT_EQ(rig.dispatch_error(), ZARN_EBUSY);
  EXPECT_EQ(rig.seq->banks[0].active_count, 1u);
  EXPECT_EQ(rig.seq->dispatch_mask, 0u);
  t->current_queue = nullptr;
  t->current_command = -1;
  --q->refcount;
  rig.dispatch();
  EXPECT_EQ(rig.seq->banks[0].active_count, 0u);
  EXPECT_TRUE(reasons.empty());  // the bank's own active instance: no callback
}

TEST(SequenceEvents, CompareTable) {
  struct {
    uint32_t a, b, cmp;
    int want;
  } cases[] = {{1, 1, 1, 1}, {1, 2, 2, 1}, {3, 2, 3, 1}, {0xFFFFFFFFu, 1, 4, 0}, {2, 2, 5, 1}, {2, 3, 6, 1},
               {2, 3, 0, 0}, {2, 2, 7, 1}};
  for (const auto& c : cases) EXPECT_EQ(sound_sequence_compare(c.a, c.b, c.cmp), c.want) << c.cmp;
}

}  // namespace
