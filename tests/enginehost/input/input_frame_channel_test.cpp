/*
 * Drives a frame channel through a rig that pairs it with a sample ring. A test pushes samples
 * into the ring, acquires a lease on the next frame, reads the frame through that lease, and then
 * either commits it, which makes it the current frame, or releases it, which keeps it prepared.
 * One lease can be out at a time, and it has to go back before the channel will close. Some
 * refusals leave the channel usable while others latch an error that later calls repeat, so the
 * tests look at the returned code and at input_frame_channel_error.
 */
#include "enginehost/input/input_frame_channel.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/common/status.h"
#include "tests/support/input_channel_rig.h"

namespace {

// Sample times are in nanoseconds, so this is one millisecond. The loops below start sample i at
// 16 * i ms and end it 1 ms later; sample 2 covers 32 to 33 ms.
const uint64_t kMs = 1000000;

struct ChannelTest : ::testing::Test {
  InputChannelRig rig;
  void SetUp() override { ASSERT_EQ(input_channel_rig_open(&rig), 0); }
  void TearDown() override { input_channel_rig_close(&rig); }
  // A failed ASSERT leaves this helper but not the test that called it, so the test body still
  // runs on without the sample.
  void push(uint64_t start, uint64_t end, uint32_t present, uint8_t level) {
    InputSample s = input_sample_make(start, end, present, level);
    ASSERT_EQ(input_sample_ring_push(rig.ring, &s), 0);
  }
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. The pointer
  // starts null and stays null when the lease is refused, so a caller that dereferences the result
  // relies on the lease being good.
  const InputFrame* get(const InputFrameLease& lease) {
    const InputFrame* f = nullptr;
    EXPECT_EQ(input_frame_lease_get(rig.channel, &lease, &f), 0);
    return f;
  }
};

TEST_F(ChannelTest, FramesFollowSamplesWithHoldOffEdgesAndCommitAcknowledges) {
  for (uint64_t i = 0; i < 5; ++i) push(i * 16 * kMs, i * 16 * kMs + kMs, 0x1, 255);
  InputFrameLease lease = {};
  // The first sample ends at 1 ms and the time given is one nanosecond earlier, so its frame is
  // not due. The lease stays free and serves again in the loop below.
  EXPECT_EQ(input_frame_acquire_next(rig.channel, kMs - 1, &lease), ZARN_EAGAIN);
  EXPECT_EQ(input_frame_channel_error(rig.channel), 0) << "11 is never latched";
  for (uint64_t i = 0; i < 5; ++i) {
    ASSERT_EQ(input_frame_acquire_next(rig.channel, i * 16 * kMs + kMs, &lease), 0) << i;
    const InputFrame* f = get(lease);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->channel_id, rig.ring->id);
    EXPECT_EQ(f->sequence, i);
    EXPECT_EQ(f->start_ns, i * 16 * kMs);
    EXPECT_EQ(f->end_ns, i * 16 * kMs + kMs);
    EXPECT_EQ(f->port_present[0], 1);
    EXPECT_EQ(f->port_present[1], 0);
    EXPECT_EQ(f->ports[0].count, 24u);
    EXPECT_EQ(f->ports[1].count, 0u);
    // A fresh entry sits out the hold-off before it can go down.
    EXPECT_EQ(f->ports[0].entries[0].went_down, i == 3 ? 1 : 0) << i;
    // Samples 0, 1 and 2 use up the hold-off, so sample 3 is the fourth update and the first that
    // may press. The edge lasts one frame, while held stays on for sample 4.
    EXPECT_EQ(f->ports[0].entries[0].held, i >= 3 ? 1 : 0) << i;
    ASSERT_EQ(input_frame_commit(rig.channel, &lease), 0);
    // Commit has to clear the serial, because the next round passes the same variable and an
    // acquire refuses a lease that is not free.
    EXPECT_EQ(lease.serial, 0u);
    EXPECT_EQ(rig.channel->current_frame.sequence, i);
  }
  // Every sample acknowledged: the reader no longer holds the ring back.
  EXPECT_EQ(rig.ring->low_water, 5u);
  // With the largest possible time no frame can be too early, so this answer means that the ring
  // has no further sample.
  EXPECT_EQ(input_frame_acquire_next(rig.channel, UINT64_MAX, &lease), ZARN_EAGAIN);
}

TEST_F(ChannelTest, LeaseRulesOfTheStepPattern) {
  push(0, kMs, 0x1, 255);
  push(16 * kMs, 17 * kMs, 0x1, 255);
  InputFrameLease lease = {}, second = {};
  ASSERT_EQ(input_frame_acquire_next(rig.channel, kMs, &lease), 0);
  EXPECT_EQ(input_frame_acquire_next(rig.channel, kMs, &second), ZARN_EBUSY);
  // Two reasons to refuse hold at once here: a lease is out and this variable is in use. The
  // answer shows that the variable is checked first.
  EXPECT_EQ(input_frame_acquire_next(rig.channel, kMs, &lease), ZARN_EINVAL) << "lease not free";

  // A released next frame stays prepared and comes back without another take.
  ASSERT_EQ(input_frame_release(rig.channel, &lease), 0);
  EXPECT_EQ(rig.channel->has_next, 1u);
  InputFrame bound;
  memset(&bound, 0, sizeof(bound));
  EXPECT_EQ(input_frame_channel_set_current(rig.channel, &bound), ZARN_EBUSY) << "next prepared";
  // Being prepared does not waive the time check: the frame ends at 1 ms and is refused one
  // nanosecond before that.
  EXPECT_EQ(input_frame_acquire_next(rig.channel, kMs - 1, &lease), ZARN_EAGAIN);
  ASSERT_EQ(input_frame_acquire_next(rig.channel, kMs, &lease), 0) << "due at its end";
  EXPECT_EQ(get(lease)->sequence, 0u);
  EXPECT_EQ(input_frame_channel_error(rig.channel), 0);

  // A lease whose frame sequence was altered is refused everywhere and changes nothing.
  InputFrameLease altered = lease;
  altered.sequence++;
  const InputFrame* f = nullptr;
  EXPECT_EQ(input_frame_lease_get(rig.channel, &altered, &f), ZARN_EINVAL);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(input_frame_release(rig.channel, &altered), ZARN_EINVAL);
  EXPECT_EQ(input_frame_commit(rig.channel, &altered), ZARN_EINVAL);
  // Each entry changes one field of a good lease, so a commit that stopped comparing that field
  // would fail under its name. The frame entry needs the channel because it points at
  // current_frame, a real frame of this channel but not the leased one.
  struct Alter {
    const char* what;
    void (*apply)(InputFrameLease*, const InputFrameChannel*);
  } alters[] = {
      {"serial", [](InputFrameLease* l, const InputFrameChannel*) { l->serial++; }},
      {"ring", [](InputFrameLease* l, const InputFrameChannel*) { l->ring_id++; }},
      {"key", [](InputFrameLease* l, const InputFrameChannel*) { l->reader_key++; }},
      {"kind", [](InputFrameLease* l, const InputFrameChannel*) { l->kind = INPUT_LEASE_REPLAY; }},
      {"frame", [](InputFrameLease* l, const InputFrameChannel* c) { l->frame = &c->current_frame; }},
  };
  for (const Alter& a : alters) {
    // A fresh copy per round keeps the changes from adding up and leaves the real lease fit for
    // the commit below.
    InputFrameLease bad = lease;
    a.apply(&bad, rig.channel);
    EXPECT_EQ(input_frame_commit(rig.channel, &bad), ZARN_EINVAL) << a.what;
  }
  EXPECT_EQ(rig.channel->has_current, 0u);
  ASSERT_EQ(input_frame_commit(rig.channel, &lease), 0);

  // The replay lease shows the current frame again and cannot be committed, not even
  // while a next frame is prepared.
  ASSERT_EQ(input_frame_acquire_next(rig.channel, UINT64_MAX, &lease), 0);
  ASSERT_EQ(input_frame_release(rig.channel, &lease), 0);
  // Frame 1 is prepared at this point, yet the time is compared with the current frame: frame 0
  // ended at 1 ms, so 1 ms is late enough.
  ASSERT_EQ(input_frame_acquire_replay(rig.channel, kMs, &lease), 0);
  EXPECT_EQ(get(lease)->sequence, 0u);
  EXPECT_EQ(input_frame_commit(rig.channel, &lease), ZARN_EINVAL);
  EXPECT_EQ(rig.channel->current_frame.sequence, 0u);
  ASSERT_EQ(input_frame_release(rig.channel, &lease), 0);
  ASSERT_EQ(input_frame_channel_error(rig.channel), 0);
  // Frame 1 can still be stepped, so neither the replay nor its refused commit disturbed the
  // prepared frame.
  ASSERT_EQ(input_channel_rig_steps(rig.channel, UINT64_MAX, 1), 0);
}

TEST_F(ChannelTest, ReplayFrameHasNoEdgesAndWaitsForTheCurrentFrame) {
  InputFrameLease lease = {};
  // Nothing has been committed, so there is no frame to replay; the huge time rules out a frame
  // that is merely early.
  EXPECT_EQ(input_frame_acquire_replay(rig.channel, UINT64_MAX, &lease), ZARN_ENODATA);
  for (uint64_t i = 0; i < 4; ++i) push(i * 16 * kMs, i * 16 * kMs + kMs, 0x3, 255);
  ASSERT_EQ(input_channel_rig_steps(rig.channel, UINT64_MAX, 4), 0);
  const InputFrame& cur = rig.channel->current_frame;
  // These two checks guard the test itself. The current frame must carry edges, which the fourth
  // sample gives it, or the replay frame would have none for a trivial reason.
  ASSERT_EQ(cur.ports[0].entries[0].went_down, 1);
  ASSERT_EQ(cur.ports[1].entries[0].repeat, 1);
  EXPECT_EQ(input_frame_acquire_replay(rig.channel, cur.end_ns - 1, &lease), ZARN_EAGAIN);
  ASSERT_EQ(input_frame_acquire_replay(rig.channel, cur.end_ns, &lease), 0);
  const InputFrame* f = get(lease);
  // The loop covers all entries of all four ports, including ports 2 and 3, which the present mask
  // 0x3 leaves out.
  for (uint32_t p = 0; p < 4; ++p) {
    for (const InputPortFrameEntry& e : f->ports[p].entries) {
      EXPECT_EQ(e.went_down | e.went_up | e.repeat, 0) << p;
    }
  }
  EXPECT_EQ(f->ports[0].entries[0].held, 1);
  EXPECT_EQ(input_frame_release(rig.channel, &lease), 0);
}

TEST_F(ChannelTest, PortThatDropsOutKeepsItsHeldState) {
  for (uint64_t i = 0; i < 4; ++i) push(i * 16 * kMs, i * 16 * kMs + kMs, 0x1, 255);
  // The first four samples press port 0 on the last of them; this fifth one reports no port at
  // all. The steps below stop after four, so the press is still the latest state when this frame
  // is built.
  push(64 * kMs, 65 * kMs, 0x0, 0);
  ASSERT_EQ(input_channel_rig_steps(rig.channel, UINT64_MAX, 4), 0);
  InputFrameLease lease = {};
  ASSERT_EQ(input_frame_acquire_next(rig.channel, UINT64_MAX, &lease), 0);
  const InputFrame* f = get(lease);
  EXPECT_EQ(f->ports[0].count, 0u);
  EXPECT_EQ(f->port_present[0], 0);
  EXPECT_EQ(f->ports[0].entries[0].went_down, 0) << "edges cleared in the frame's copy";
  EXPECT_EQ(rig.channel->next_ports[0].entries[0].held, 1);
  EXPECT_EQ(rig.channel->next_ports[0].entries[0].went_down, 1) << "the ports themselves untouched";
  EXPECT_EQ(input_frame_release(rig.channel, &lease), 0);
}

TEST_F(ChannelTest, BuildRefusesAPortReportingOtherCounts) {
  InputSample s = input_sample_make(0, kMs, 0x1, 9);
  // Port 2 is not in the present mask 0x1, so the size is checked for absent ports as well. The
  // ring accepts the sample; the refusal comes when the frame is built.
  s.status[2].record_size = 12;
  ASSERT_EQ(input_sample_ring_push(rig.ring, &s), 0);
  InputFrameLease lease = {};
  EXPECT_EQ(input_frame_acquire_next(rig.channel, kMs, &lease), ZARN_EINVAL);
  EXPECT_EQ(rig.channel->has_next, 0u);
  // This EINVAL latches because the sample is at fault. The EINVAL for an altered lease does not,
  // since there the caller's argument is.
  EXPECT_EQ(input_frame_channel_error(rig.channel), ZARN_EINVAL);
}

TEST_F(ChannelTest, RingRefusingTheCommitLatches) {
  push(0, kMs, 0x1, 1);
  InputFrameLease lease = {};
  ASSERT_EQ(input_frame_acquire_next(rig.channel, kMs, &lease), 0);
  // Clearing the ring's record of what this reader has taken leaves the commit with nothing to
  // acknowledge, so the ring refuses it.
  rig.ring->readers[rig.channel->reader.slot].taken = 0;
  EXPECT_EQ(input_frame_commit(rig.channel, &lease), ZARN_EINVAL);
  EXPECT_EQ(input_frame_channel_error(rig.channel), ZARN_EINVAL);
  EXPECT_EQ(rig.channel->has_current, 0u);
  EXPECT_EQ(input_frame_release(rig.channel, &lease), 0) << "the lease can still go back";
}

TEST_F(ChannelTest, LeaseCounterAtItsMarkLatches132) {
  push(0, kMs, 0x1, 1);
  rig.channel->lease_count = UINT64_MAX;
  InputFrameLease lease = {};
  EXPECT_EQ(input_frame_acquire_next(rig.channel, kMs, &lease), ZARN_EOVERFLOW);
  EXPECT_EQ(lease.serial, 0u);
  // With no current frame this would otherwise be ZARN_ENODATA, so the overflow is reported ahead
  // of that check.
  EXPECT_EQ(input_frame_acquire_replay(rig.channel, kMs, &lease), ZARN_EOVERFLOW);
  EXPECT_EQ(input_frame_channel_error(rig.channel), ZARN_EOVERFLOW);
}

// Builds a frame that set_current accepts as it stands: port 0 is present with 24 values and the
// other ports are absent with none. The channel id stays 0 for the channel to fill in, and the
// held entry 3 is a mark to look for afterwards.
InputFrame bound_frame(uint64_t sequence, uint64_t start, uint64_t end) {
  InputFrame f;
  memset(&f, 0, sizeof(f));
  f.sequence = sequence;
  f.start_ns = start;
  f.end_ns = end;
  f.ports[0].count = 24;
  f.ports[0].entries[3].held = 1;
  f.port_present[0] = 1;
  return f;
}

TEST_F(ChannelTest, SetCurrentChecksTheBoundFrame) {
  // Each edit breaks one rule of a good frame. With start 10 the second sets the end to 9, and the
  // last two show that port_present and count must agree in both directions.
  struct Case {
    const char* what;
    void (*edit)(InputFrame*);
  } bad[] = {
      {"channel id", [](InputFrame* f) { f->channel_id = 4; }},
      {"end before start", [](InputFrame* f) { f->end_ns = f->start_ns - 1; }},
      {"count 25", [](InputFrame* f) { f->ports[0].count = 25; }},
      {"present without values", [](InputFrame* f) { f->port_present[1] = 1; }},
      {"values without present", [](InputFrame* f) { f->port_present[0] = 0; }},
  };
  for (const Case& c : bad) {
    InputFrame f = bound_frame(3, 10, 20);
    c.edit(&f);
    EXPECT_EQ(input_frame_channel_set_current(rig.channel, &f), ZARN_EINVAL) << c.what;
  }
  EXPECT_EQ(rig.channel->has_current, 0u);
  InputFrame f = bound_frame(3, 10, 20);
  ASSERT_EQ(input_frame_channel_set_current(rig.channel, &f), 0);
  EXPECT_EQ(rig.channel->current_frame.channel_id, rig.ring->id);
  // The held state of the bound frame also seeds the port states.
  EXPECT_EQ(rig.channel->current_ports[0].entries[3].held, 1);
  EXPECT_EQ(input_frame_channel_set_current(rig.channel, &f), ZARN_EBUSY);
  // None of the refusals above latched, unlike those of rebind below.
  EXPECT_EQ(input_frame_channel_error(rig.channel), 0);
}

TEST_F(ChannelTest, RebindMovesForwardAndRefusesWhatDoesNotFollow) {
  for (uint64_t i = 0; i < 6; ++i) push(i * 16 * kMs, i * 16 * kMs + kMs, 0x1, 255);
  // Three steps make sample 2 the current frame, with sequence 2 and an end of 33 ms. The older
  // frame below has sequence 1 and that same end, 2 * 16 + 1 = 33 ms.
  ASSERT_EQ(input_channel_rig_steps(rig.channel, UINT64_MAX, 3), 0);
  InputFrameChannel before = *rig.channel;

  // An older frame with the current end time changes nothing.
  InputFrame older = bound_frame(1, 0, 2 * 16 * kMs + kMs);
  ASSERT_EQ(input_frame_channel_rebind(rig.channel, &older), 0);
  EXPECT_EQ(memcmp(&before, rig.channel, sizeof(before)), 0);

  // A newer retained sample moves the reader just past it.
  InputFrame newer = bound_frame(4, 4 * 16 * kMs, 4 * 16 * kMs + kMs);
  ASSERT_EQ(input_frame_channel_rebind(rig.channel, &newer), 0);
  EXPECT_EQ(rig.channel->current_frame.sequence, 4u);
  EXPECT_EQ(rig.channel->current_frame.channel_id, rig.ring->id);
  InputFrameLease lease = {};
  ASSERT_EQ(input_frame_acquire_next(rig.channel, UINT64_MAX, &lease), 0);
  // The reader moved from sample 3 to just past sample 4, so sample 3 is skipped.
  EXPECT_EQ(get(lease)->sequence, 5u);
  EXPECT_EQ(input_frame_channel_rebind(rig.channel, &newer), ZARN_EBUSY) << "next prepared";
  EXPECT_EQ(input_frame_channel_error(rig.channel), ZARN_EBUSY);
  EXPECT_EQ(input_frame_release(rig.channel, &lease), 0);
}

TEST_F(ChannelTest, RebindRefusalsLatch) {
  for (uint64_t i = 0; i < 3; ++i) push(i * 16 * kMs, i * 16 * kMs + kMs, 0x1, 255);
  ASSERT_EQ(input_channel_rig_steps(rig.channel, UINT64_MAX, 2), 0);
  // The current frame has sequence 1. The first two cases break the order of sequence and end
  // time, the third is later but matches no sample in the ring, and the last has a sequence with
  // no number after it.
  struct Case {
    const char* what;
    InputFrame frame;
    int expected;
  } cases[] = {
      {"older, other end", bound_frame(0, 0, 5), ZARN_NOT_NOW},
      {"newer, ends earlier", bound_frame(2, 0, 16 * kMs), ZARN_NOT_NOW},
      {"newer, not in the ring", bound_frame(2, 32 * kMs, 32 * kMs + 7), ZARN_NOT_NOW},
      {"last sequence", bound_frame(UINT64_MAX, 0, 1), ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    // A refused rebind latches, so each case needs a channel of its own; on a shared one the first
    // error would answer for the rest.
    InputChannelRig other;
    ASSERT_EQ(input_channel_rig_open(&other), 0);
    ASSERT_EQ(input_channel_rig_push(&other, 0, 3, 0x1), 0);
    ASSERT_EQ(input_channel_rig_steps(other.channel, UINT64_MAX, 2), 0);
    EXPECT_EQ(input_frame_channel_rebind(other.channel, &c.frame), c.expected) << c.what;
    EXPECT_EQ(input_frame_channel_error(other.channel), c.expected) << c.what;
    InputFrameLease lease = {};
    EXPECT_EQ(input_frame_acquire_next(other.channel, UINT64_MAX, &lease), c.expected) << c.what;
    input_channel_rig_close(&other);
  }
}

// Tells scripted_attach which of the two outputs to fill and what to return, so a test can pair a
// failure with a filled reader or a success with an empty one.
struct AttachScript {
  InputSampleRing* ring;
  int result;
  bool give_reader;
  bool give_ring;
};

int scripted_attach(void* context, InputSampleRing** ring, InputSampleReader* reader) {
  AttachScript* s = static_cast<AttachScript*>(context);
  if (s->give_reader) {
    int rc = input_sample_ring_attach(s->ring, 0, INPUT_ATTACH_AT_END, 0, 0, reader);
    if (rc != 0) return rc;
  }
  if (s->give_ring) *ring = s->ring;
  return s->result;
}

// The reader decides the outcome. Without one there is nothing to give back and no channel is
// handed out; with one, the channel is handed out even on failure, so that its owner can close it.
TEST_F(ChannelTest, OpenHandsOutOrFreesByWhatTheAttachGave) {
  struct Case {
    const char* what;
    int result;
    bool reader, ring;
    int expected;
    bool handed_out;
  } cases[] = {
      {"no reader, success", 0, false, false, ZARN_EPROTO, false},
      {"no reader, failure", ZARN_ENOSPC, false, false, ZARN_ENOSPC, false},
      {"reader without ring", 0, true, false, ZARN_EPROTO, true},
      {"reader with a failure", ZARN_EIO, true, true, ZARN_EIO, true},
      {"clean", 0, true, true, 0, true},
  };
  for (const Case& c : cases) {
    AttachScript script = {rig.ring, c.result, c.reader, c.ring};
    InputFrameChannel* ch = nullptr;
    EXPECT_EQ(input_frame_channel_open(&ch, &rig.zones, scripted_attach, &script), c.expected) << c.what;
    EXPECT_EQ(ch != nullptr, c.handed_out) << c.what;
    if (ch != nullptr) {
      EXPECT_EQ(input_frame_channel_error(ch), c.expected) << c.what;
      // The slot has to be noted now, because close frees the channel and empties ch.
      uint32_t slot = ch->reader.slot;
      // Close repeats the latched error yet still frees the channel, so a nonzero answer here does
      // not mean that the channel is left.
      EXPECT_EQ(input_frame_channel_close(&ch), c.expected) << c.what;
      EXPECT_EQ(ch, nullptr) << c.what;
      if (c.ring) {
        EXPECT_EQ(rig.ring->readers[slot].attached, 0u) << c.what;
      }
      // The reader handed out without a ring is the attach's to give back.
      if (!c.ring) rig.ring->readers[slot] = InputSampleReaderSlot{};
    }
  }
  InputFrameChannel* ch = nullptr;
  AttachScript script = {rig.ring, 0, true, true};
  EXPECT_EQ(input_frame_channel_open(&rig.channel, &rig.zones, scripted_attach, &script), ZARN_EINVAL)
      << "slot not empty";
  EXPECT_EQ(input_frame_channel_open(&ch, nullptr, scripted_attach, &script), ZARN_EINVAL);
}

// The first close fails but already stops the channel, so afterwards the lease can be released and
// no longer committed. Releasing it is what lets the second close succeed and detach the reader,
// which the ring needs before it can be destroyed.
TEST_F(ChannelTest, CloseWithALeaseOutStopsTheChannel) {
  push(0, kMs, 0x1, 1);
  InputFrameLease lease = {};
  ASSERT_EQ(input_frame_acquire_next(rig.channel, kMs, &lease), 0);
  EXPECT_EQ(input_frame_channel_close(&rig.channel), ZARN_EBUSY);
  ASSERT_NE(rig.channel, nullptr);
  EXPECT_EQ(input_frame_commit(rig.channel, &lease), ZARN_ECANCELED);
  InputFrameLease other = {};
  EXPECT_EQ(input_frame_acquire_replay(rig.channel, kMs, &other), ZARN_ECANCELED);
  ASSERT_EQ(input_frame_release(rig.channel, &lease), 0);
  EXPECT_EQ(input_frame_channel_close(&rig.channel), 0);
  EXPECT_EQ(rig.channel, nullptr);
  EXPECT_EQ(input_sample_ring_destroy(&rig.ring), 0) << "the reader was detached";
}

}  // namespace
