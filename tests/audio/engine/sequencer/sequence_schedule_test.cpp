// Segment scheduling over written banks and the stream doubles: control segments and their
// events, loop counters, range choice, remaps, resolution limits, beat-synchronised starts
// with their deferral, the position record, and long-lead queueing in the host refresh.
#include "audio/engine/sequencer/sequence_schedule.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/engine/sequencer/sequence_events.h"
#include "host/common/status.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/sequence_rig.h"

namespace {

// A positive kind is the number of a stream, counted from one: 1 plays the first stream of the
// bank and 2 the second. Each range holds a low value, a high value and the segment to go to next.
// One bar of four beats makes the 4000 ms stream run in beats of 1000 ms.
SequenceSegmentSpec playable(int16_t stream, uint8_t slot = 0, std::vector<SequenceRangeSpec> ranges = {}) {
  SequenceSegmentSpec s;
  s.kind = stream;
  s.slot = slot;
  s.bars = 1;
  s.beats = 4;
  s.ranges = std::move(ranges);
  return s;
}

// Kinds of zero and below play no stream; resolving passes through them to another segment. The
// tests use 0 for a notify cue, -1 for a loop counter and -2 for a random choice. Bars and beats
// stay at their defaults because no stream length is divided by them.
SequenceSegmentSpec control(int16_t kind, std::vector<SequenceRangeSpec> ranges, uint8_t slot = 0) {
  SequenceSegmentSpec s;
  s.kind = kind;
  s.slot = slot;
  s.ranges = std::move(ranges);
  return s;
}

// Needs at least one segment. The first is copied into the entry before the vector is moved away,
// so a test that later edits spec.segments[0] leaves the entry as it was. Both streams are there
// whether used or not: 4000 ms at offset 0 and 2000 ms at offset 64.
SequenceBankSpec bank_of(std::vector<SequenceSegmentSpec> segments) {
  SequenceBankSpec b;
  b.has_entry = true;
  b.entry = segments[0];
  b.segments = std::move(segments);
  SequenceQueueSpec q;
  b.queues = {q};
  b.streams = {{0, 4000}, {64, 2000}};
  b.cues = {0x00, 0x80};
  return b;
}

// Resolving from -1 runs the notify control on the way to segment 1, and its side effect is an
// event in the active list. The clock is set first because the command's time is reckoned from it:
// 1000 + 9632 = 10632.
TEST(SequenceSchedule, ANotifyCueBuildsItsRampEvent) {
  SequenceRig rig;
  SequenceSegmentSpec notify = control(0, {{0, 127, 1}});
  notify.cue = 2;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({notify, playable(1)}))), 0);
  SequenceTrack* t = rig.track(0, 0);
  rig.at(1000);
  int32_t next = 0;
  ASSERT_EQ(sound_sequence_resolve_next(rig.seq, &rig.seq->banks[0], -1, 0, 5, &next), 0);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(t->play.section, &rig.seq->banks[0].segments[0]);
  SequenceBank& b = rig.seq->banks[0];
  ASSERT_EQ(b.active_count, 1u);
  const QueueInstance* q = b.active[0];
  EXPECT_EQ(q->lifetime, 9632u);
  const SequenceCommand& c = q->commands[0];
  // The low 24 bits name track slots, so bit 0 is the track in slot 0. The top byte keeps instance
  // 1 and sets all four kind bits.
  EXPECT_EQ(c.targets, 0x1F000001u);
  EXPECT_EQ(c.time, 1000u + 9632u);
  EXPECT_EQ(c.operation, (SEQUENCE_OP_VOLUME_RAMP << 8) | 0xFFu);
  // One word carries the whole ramp: the end value in the low byte, the curve in the seven bits
  // from bit 8, and the duration in the upper half. The dispatch below has to unpack the same 100,
  // 1 and 9632.
  EXPECT_EQ(c.argument & 0xFF, 100u);
  EXPECT_EQ((c.argument >> 8) & 0x7F, 1u);
  EXPECT_EQ(c.argument >> 16, 9632u);
  // The event runs as a ramp of the track.
  rig.dispatch();
  EXPECT_EQ(t->play.ramps[0].end_value, 100);
  EXPECT_EQ(b.ramp_duration[0], 9632u);
  EXPECT_EQ(b.ramp_curve[0], 1);
}

// Segment 1 has no ranges, so each resolve from it leads back to the entry, which is the loop
// counter. With a count of 3 the first range's target is given three times, then the second
// range's target once. The value 100 lies outside both ranges, so the counter makes the choice
// here.
TEST(SequenceSchedule, ALoopCounterLoopsBackThenExits) {
  SequenceRig rig;
  SequenceSegmentSpec loop = control(-1, {{1, 15, 1}, {0, 0, 2}});
  loop.loop_count = 3;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({loop, playable(1), playable(2)}))), 0);
  rig.track(0, 0);
  std::vector<int32_t> got;
  for (int i = 0; i < 4; ++i) {
    // A preset that is no expected segment, so a call that leaves the output unwritten fails the
    // comparison.
    int32_t next = -7;
    ASSERT_EQ(sound_sequence_resolve_next(rig.seq, &rig.seq->banks[0], 1, 0, 100, &next), 0);
    got.push_back(next);
  }
  EXPECT_EQ(got, (std::vector<int32_t>{1, 1, 1, 2}));
}

// Control segments are followed until a playable one is found, and that one must have a track in
// its slot. Only slot 0 gets a track here, so slots 3 and 27 both fail, as does link 9 in a bank
// of two segments.
TEST(SequenceSchedule, ResolutionErrors) {
  struct Case {
    const char* name;
    std::vector<SequenceSegmentSpec> segments;
    int32_t want;
  };
  SequenceSegmentSpec far = playable(1);
  far.slot = 27;  // a 5-bit slot past the 24 tracks
  // In the first case each choice points at the other, 0 to 1 to 0, so no playable segment is ever
  // reached and the search gives up with 114 instead of running on.
  std::vector<Case> cases = {
      {"control loop", {control(-2, {{0, 127, 1}}), control(-2, {{0, 127, 0}})}, 114},
      {"unknown control kind", {control(-5, {{0, 127, 1}}), playable(1)}, ZARN_ENOTSUP},
      {"slot without a track", {control(-2, {{0, 127, 1}}), playable(1, 3)}, ZARN_EINVAL},
      {"slot above 23", {control(-2, {{0, 127, 1}}), far}, ZARN_EINVAL},
      {"link past the segments", {control(-2, {{0, 127, 9}}), playable(1)}, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceRig rig;
    ASSERT_EQ(rig.load(sequence_bank_write(bank_of(c.segments))), 0);
    rig.track(0, 0);
    int32_t next = 0;
    EXPECT_EQ(sound_sequence_resolve_next(rig.seq, &rig.seq->banks[0], -1, 0, 0, &next), c.want);
  }
}

// Outside the ranges the nearest edge decides. The results fit a search that starts at distance
// 127 and accepts only something strictly nearer: 30 is 10 from both 20 and 40, so the first
// stays, and -127 is exactly 127 from 0, so entry 0 is used. The value -100 is 200 and 210 away,
// which is too far for both.
TEST(SequenceSchedule, RangeChoice) {
  struct Case {
    std::vector<SequenceRangeSpec> ranges;
    int32_t value;
    int32_t want;
  };
  std::vector<Case> cases = {
      {{{10, 20, 1}, {40, 50, 2}}, 15, 1},    // inside
      {{{10, 20, 1}, {40, 50, 2}}, 35, 2},    // nearest: 5 below 15
      {{{10, 20, 1}, {40, 50, 2}}, 30, 1},    // a tie: the first
      {{{100, 120, 1}, {110, 127, 2}}, -100, 1},  // 127 or more away: entry 0
      {{{100, 120, 1}, {0, 0, 2}}, -127, 1},      // exactly 127 away does not count
      {{{0, 127, -1}}, 5, -1},                // the entry segment
      {{{0, 9, -3}, {20, 30, 2}}, 5, -3},     // a negative target: nearest, read signed
      {{}, 5, -1},                            // no entries
  };
  for (const Case& c : cases) {
    SequenceRig rig;
    ASSERT_EQ(rig.load(sequence_bank_write(bank_of({playable(1, 0, c.ranges), playable(1), playable(2)}))), 0);
    rig.track(0, 0);
    int32_t next = 99;
    // The choice succeeds even for a target of -3, so the caller has to check that the segment it
    // gets exists.
    EXPECT_EQ(sound_sequence_segment_choose(&rig.seq->banks[0], 0, c.value, &next), 0);
    EXPECT_EQ(next, c.want) << c.value;
  }
}

// Remap 1 selects the first list, and each word holds the old segment in its upper half and the
// new one in its lower half. The entries run in order on the running result, so 1 becomes 2 and
// then 0.
TEST(SequenceSchedule, RemapsChain) {
  SequenceRig rig;
  SequenceBankSpec spec = bank_of({playable(1), playable(1), playable(2)});
  spec.segments[0].remap = 1;
  spec.remaps = {{0x00010002u, 0x00020000u}};  // 1 -> 2, then 2 -> 0
  ASSERT_EQ(rig.load(sequence_bank_write(spec)), 0);
  int32_t out = 0;
  EXPECT_EQ(sound_sequence_remap(rig.seq, 0x11000000u, 0, 1, &out), 0);
  EXPECT_EQ(out, 0);
  // The entry was copied before segment 0 got its remap, so from -1 the target 1 comes back
  // unchanged.
  EXPECT_EQ(sound_sequence_remap(rig.seq, 0x11000000u, -1, 1, &out), 0);
  EXPECT_EQ(out, 1);
  // Segment 7 is past the three in the bank, and no loaded bank has the kind in 0x12000000.
  EXPECT_EQ(sound_sequence_remap(rig.seq, 0x11000000u, 7, 1, &out), ZARN_EINVAL);
  EXPECT_EQ(sound_sequence_remap(rig.seq, 0x12000000u, 0, 1, &out), ZARN_EINVAL);
}

// The record is worked out from the stream's position and the segment's bars and beats. The item
// is queued at 100 and read at 2600, so it is 2500 ms in: beat 2 of 1000 ms each, 500 ms before
// the next beat and 1500 ms before the end, which is also the end of the single bar.
TEST(SequenceSchedule, ThePositionRecord) {
  SequenceRig rig;
  SequenceSegmentSpec barless = playable(1);
  barless.bars = 0;
  SequenceSegmentSpec four = playable(1);
  four.flags = 0x5;
  SequenceSegmentSpec repeating = playable(1);
  repeating.repeats = 1;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({four, barless, repeating}))), 0);
  SequenceTrack* t = rig.track(0, 0);
  int32_t id = 0;
  rig.at(100);
  ASSERT_EQ(rig.doubles.ops.queue_file(&t->stream, "", 0, 0, 4000, &id), 0);
  rig.at(2600);
  t->play.segment = 0;
  SequencePosition p = {};
  ASSERT_EQ(sound_sequence_track_position(rig.seq, &rig.seq->banks[0], t, &p), 0);
  EXPECT_EQ(p.flags, 0x54);
  EXPECT_EQ(p.beat_length, 1000);
  EXPECT_EQ(p.bar_length, 4000);
  EXPECT_EQ(p.length, 4000);
  EXPECT_EQ(p.beat_index, 2);
  EXPECT_EQ(p.to_next_beat, 500);
  EXPECT_EQ(p.left, 1500);
  EXPECT_EQ(p.to_bar_end, 1500);
  // Counting repeats: three beats to go after this one's 1500 ms.
  t->play.segment = 2;
  t->play.beat_length = 1000;
  // Bits 4 to 8 of the flags are the repeat counter; the mask clears those five bits and leaves
  // the rest alone.
  t->play.flags = (t->play.flags & ~(0x1Fu << 4)) | (2u << 4);
  ASSERT_EQ(sound_sequence_track_position(rig.seq, &rig.seq->banks[0], t, &p), 0);
  // With 4500 ms left of a 4000 ms length, the position comes out as -500, which is where the
  // truncated beat index below gets its value.
  EXPECT_EQ(p.left, 3 * 1000 + 1500);
  EXPECT_EQ(p.beat_index, 0);  // -500 / 1000, truncated
  t->play.segment = 1;
  // Without bars there is no beat length to compute, so the call answers 33 instead of dividing by
  // zero.
  EXPECT_EQ(sound_sequence_track_position(rig.seq, &rig.seq->banks[0], t, &p), 33);
  t->play.segment = -1;
  EXPECT_EQ(sound_sequence_track_position(rig.seq, &rig.seq->banks[0], t, &p), ZARN_EINVAL);
}

// The lead plays 4000 ms from time 0 in beats of 1000 ms. A start asked for at 2500 therefore
// waits for the beat at 3000, and is let through once less than 5 ms remain.
TEST(SequenceSchedule, AShortLeadLayerStartsOnTheLeadsBeat) {
  SequenceRig rig;
  SequenceSegmentSpec layer = playable(2, 1);
  layer.link = 1;
  layer.sync = 1;  // bit 8: deferred to the beat
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({playable(1), layer}))), 0);
  SequenceBank& b = rig.seq->banks[0];
  SequenceTrack* lead = rig.track(0, 0);
  SequenceTrack* t = rig.track(0, 1, 10, true);
  int32_t id = 0;
  rig.at(0);
  ASSERT_EQ(rig.doubles.ops.queue_file(&lead->stream, "", 0, 0, 4000, &id), 0);
  // The item was queued straight on the stream double, so the track and the bank know nothing of
  // it. Segment, section and lead slot must be filled in by hand before the layer can find a beat
  // to wait for.
  lead->play.segment = 0;
  lead->play.section = &b.segments[0];
  b.lead_slot = 0;
  rig.at(2500);  // beat index 2 of a 4-beat bar
  int32_t error = 0;
  // A deferral also returns 1; the id is what tells it from a real start. The caller is expected
  // to ask again, as the steps below do.
  ASSERT_EQ(sound_sequence_track_start(rig.seq, t, 1, &id, &error), 1) << error;
  EXPECT_EQ(id, SEQUENCER_DEFERRED);
  EXPECT_EQ(t->play.deferred_until, 3000u);
  rig.at(2995);  // 5 ms away
  ASSERT_EQ(sound_sequence_track_start(rig.seq, t, 1, &id, &error), 1);
  EXPECT_EQ(id, SEQUENCER_DEFERRED);
  EXPECT_TRUE(sequence_stream_calls(&rig.doubles, 'p').empty());
  rig.at(2996);  // 4 ms away: due
  ASSERT_EQ(sound_sequence_track_start(rig.seq, t, 1, &id, &error), 1) << error;
  std::vector<SequenceStreamCall> played = sequence_stream_calls(&rig.doubles, 'p');
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].value & 0xFF, 4);  // position 4
  // Zero means that no start is waiting, so the finished start has to clear the 3000 it stored.
  EXPECT_EQ(t->play.deferred_until, 0u);
  EXPECT_EQ(t->play.started_id, id);
  EXPECT_EQ(rig.seq->last_sync_start, 2996u);
  EXPECT_EQ(t->history[0].start_position, 4);
}

// Two segments take turns, 4000 and 2000 ms long. The first plays from 1000 to 5000 and the second
// to 7000, so a run to 9000 must queue at least three items.
TEST(SequenceSchedule, TheLongLeadQueueLeavesNoGap) {
  SequenceRig rig;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({playable(1, 0, {{0, 127, 1}}), playable(2, 0, {{0, 127, 0}})}))),
            0);
  SequenceBank& b = rig.seq->banks[0];
  SequenceTrack* t = rig.track(0, 0, 500);
  rig.at(1000);
  int32_t id = 0, error = 0;
  t->play.segment = 0;
  ASSERT_EQ(sound_sequence_track_start(rig.seq, t, 0, &id, &error), 1) << error;
  std::vector<SequenceStreamCall> queued = sequence_stream_calls(&rig.doubles, 'q');
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].hold, 1);  // nothing buffered: held until the refresh lets it go
  EXPECT_EQ(t->play.pending_start, 1000u);
  // A step of 83 ms stands for a slow, uneven host refresh; the 500 ms lead leaves room for
  // several of them before an item runs out.
  for (uint32_t now = 1000; now <= 9000; now += 83) {
    rig.at(now);
    ASSERT_EQ(sound_sequencer_bank_update(rig.seq, &b, now, SEQUENCE_KIND_HOST), 0) << now;
  }
  queued = sequence_stream_calls(&rig.doubles, 'q');
  ASSERT_GE(queued.size(), 3u);
  EXPECT_EQ(queued[1].value, 64 * 128);  // the second segment's stream
  EXPECT_EQ(queued[1].hold, 0);
  // Each item began where the one before ended.
  std::vector<SequenceStreamItemDouble>& items = rig.doubles.items;
  // Items not started yet have no start time to compare, so they are passed over.
  for (size_t i = 1; i < items.size(); ++i)
    if (items[i].started) {
      EXPECT_EQ(items[i].start, items[i - 1].start + (uint32_t)items[i - 1].length) << i;
    }
  // The second item falls due at 5000 - 500 = 4500. The window allows one step before that, from
  // 4417, and closes at 5000, when the first item ends and a later call would leave a gap.
  EXPECT_LE(queued[1].at, 1000u + 4000u - 0u);
  EXPECT_GE(queued[1].at, 1000u + 4000u - 500u - 83u);
}

// An event that starts itself again fills the list within one dispatch and settles: the
// refresh returns with the engine lock's holder free again.
TEST(SequenceSchedule, ASelfStartingEventSettles) {
  SequenceRig rig;
  SequenceBankSpec spec = bank_of({playable(1)});
  SequenceQueueSpec self;
  // The bank has a single queue, event 0, and its one command starts event 0 again.
  self.commands = {{0x11000001u, 0, SEQUENCE_OP_START_EVENT << 8, 0}};
  spec.queues = {self};
  ASSERT_EQ(rig.load(sequence_bank_write(spec)), 0);
  rig.track(0, 0);
  int32_t result = 0, error = 0;
  ASSERT_EQ(sound_sequencer_post_event(rig.seq, 0x11000001u, 0, &result, &error), 1);
  rig.at(500);
  EXPECT_EQ(sound_sequencer_bank_update(rig.seq, &rig.seq->banks[0], 500, SEQUENCE_KIND_HOST), 0);
  // The list, the dispatch mask and the budget must all be back at zero; a leftover in one of them
  // would hold up later work on this bank.
  EXPECT_EQ(rig.seq->banks[0].active_count, 0u);
  EXPECT_EQ(rig.seq->dispatch_mask, 0u);
  EXPECT_EQ(sound_sequence_budget_used(&rig.seq->banks[0]), 0u);
}

// Both segments repeat themselves, and the layer is started by the refresh instead of by a direct
// call.
TEST(SequenceSchedule, AShortLeadLayerStartsWithinAMixTickOfABeat) {
  SequenceRig rig;
  SequenceSegmentSpec main = playable(1, 0, {{0, 127, 0}});
  SequenceSegmentSpec layer = playable(2, 1, {{0, 127, 1}});
  layer.link = 1;
  layer.sync = 1;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({main, layer}))), 0);
  SequenceBank& b = rig.seq->banks[0];
  SequenceTrack* lead = rig.track(0, 0, 500);
  SequenceTrack* t = rig.track(0, 1, 10, true);
  rig.at(1000);
  int32_t id = 0;
  ASSERT_EQ(rig.doubles.ops.queue_file(&lead->stream, "", 0, 0, 4000, &id), 0);
  lead->play.segment = 0;
  lead->play.section = &b.segments[0];
  // Clears the repeat counter, which a track with a long lead starts at -1.
  lead->play.flags &= ~(0x1Fu << 4);
  t->play.segment = 1;
  t->play.section = &b.segments[1];
  // The ticks fall 3 ms after each multiple of ten, for example at 1993 and 2003, so none lands
  // exactly on a beat. A start may then miss the beat by up to one tick on either side.
  for (uint32_t now = 1003; now < 3500; now += 10) {
    rig.at(now);
    ASSERT_EQ(sound_sequencer_bank_update(rig.seq, &b, now, SEQUENCE_KIND_MIX), 0) << now;
  }
  std::vector<SequenceStreamCall> played = sequence_stream_calls(&rig.doubles, 'p');
  ASSERT_FALSE(played.empty());
  uint32_t into_beat = (played[0].at - 1000) % 1000;  // the lead's beats are 1000 ms
  EXPECT_TRUE(into_beat <= 10 || into_beat >= 990) << played[0].at;
  EXPECT_EQ(b.lead_slot, 0);
}

// Segment 0 repeats for parameters up to 63 and goes to segment 1 from 64. The second item is
// chosen near 4500, with the parameter still 0; the third near 8500, after it became 100. A change
// therefore takes effect at the next choice and does not touch what is already queued.
TEST(SequenceSchedule, AParameterChangesTheSegmentQueuedNext) {
  SequenceRig rig;
  SequenceSegmentSpec a = playable(1, 0, {{0, 63, 0}, {64, 127, 1}});
  SequenceSegmentSpec c = playable(2, 0, {{0, 127, 1}});
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({a, c}))), 0);
  SequenceBank& b = rig.seq->banks[0];
  SequenceTrack* t = rig.track(0, 0, 500);
  rig.at(1000);
  int32_t id = 0, error = 0;
  t->play.segment = 0;
  ASSERT_EQ(sound_sequence_track_start(rig.seq, t, 0, &id, &error), 1);
  for (uint32_t now = 1000; now <= 9000; now += 83) {
    if (now >= 5500) t->play.parameter = 100;  // set while the second bar plays
    rig.at(now);
    ASSERT_EQ(sound_sequencer_bank_update(rig.seq, &b, now, SEQUENCE_KIND_HOST), 0);
  }
  std::vector<SequenceStreamCall> queued = sequence_stream_calls(&rig.doubles, 'q');
  ASSERT_GE(queued.size(), 3u);
  EXPECT_EQ(queued[1].value, 0);        // the first segment again
  EXPECT_EQ(queued[2].value, 64 * 128);  // then the one the parameter chose
}

// The next segment belongs to slot 3, so the track in slot 0 cannot play it. It gives up its own
// segment and leaves an event of two commands, a wait and a transition, for the track in the other
// slot.
TEST(SequenceSchedule, ASegmentOfAnotherSlotIsHandedOver) {
  SequenceRig rig;
  SequenceSegmentSpec other = playable(2, 3);
  other.group = 5;
  ASSERT_EQ(rig.load(sequence_bank_write(bank_of({playable(1, 0, {{0, 127, 1}}), other}))), 0);
  SequenceBank& b = rig.seq->banks[0];
  SequenceTrack* t = rig.track(0, 0, 500);
  rig.track(0, 3, 500);
  rig.at(1000);
  int32_t id = 0;
  ASSERT_EQ(rig.doubles.ops.queue_file(&t->stream, "", 0, 0, 4000, &id), 0);
  t->play.segment = 0;
  t->play.section = &b.segments[0];
  b.lead_slot = 0;
  rig.at(3000);
  ASSERT_EQ(sound_sequence_track_advance(rig.seq, &b, t), 0);
  EXPECT_EQ(t->play.segment, -1);
  ASSERT_EQ(b.active_count, 1u);
  const QueueInstance* q = b.active[0];
  ASSERT_EQ((q->word3 >> SEQUENCE_COUNT_SHIFT) & 0x3F, 2u);
  // Bit 3 is the slot of the receiving track, not of the one handing over.
  EXPECT_EQ(q->commands[0].targets, 0x11000008u);
  EXPECT_EQ(q->commands[0].operation, SEQUENCE_OP_WAIT << 8);
  // The item runs from 1000 to 5000, so 2000 ms are left at 3000; the wait ends 10 ms early, after
  // 1990.
  EXPECT_EQ(q->commands[0].argument, 2000u - 10u);
  // The low byte carries the segment's group, 5, and the low half of the argument the segment, 1.
  EXPECT_EQ(q->commands[1].operation, SEQUENCE_OP_TRANSITION << 8 | 5u);
  EXPECT_EQ(q->commands[1].argument, 1u | 0xFFu << 16);
  // A slot past the 24 tracks is refused where it builds the target.
  SegmentInfo far = b.segments[1];
  far.stream_slot = 30;
  EXPECT_EQ(sound_sequence_track_hand_over(rig.seq, &b, 1, &far), ZARN_EINVAL);
}

// The rig's sequencer has no engine bound, so the full refresh is refused. That is why the tests
// above call the bank update directly.
TEST(SequenceSchedule, TheRefreshNeedsItsEngine) {
  SequenceRig rig;
  EXPECT_EQ(sound_sequencer_refresh(rig.seq, SEQUENCE_KIND_MIX), ZARN_EINVAL);
  EXPECT_EQ(sound_sequencer_refresh(nullptr, SEQUENCE_KIND_HOST), ZARN_EINVAL);
}

}  // namespace
