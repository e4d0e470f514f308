/*
 * Checks the input sample path stage by stage: a pad record becomes shaped values, four pads are
 * sampled between two clock readings, and the set is published to a ring and a history. Ring
 * readers take a sample, then commit it, and the slowest commit limits how far the writer may go.
 * The history instead overwrites its oldest entries and has a single read position. Backlogs carry
 * a reader's uncommitted samples into a new ring. The fixtures detach their readers before
 * destroying a ring, which is refused while one is attached.
 */
#include "enginehost/input/input_samples.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "enginehost/input/input_service.h"
#include "host/common/status.h"
#include "tests/support/manual_clock.h"
#include "tests/support/stderr_capture.h"

namespace {

// ---- pad values ------------------------------------------------------------------------------

PadDeadZoneTable defaults() {
  PadDeadZoneTable t;
  // Filled with a non-zero pattern first, so a field the init leaves unset shows up as a wrong
  // default instead of passing as 0.
  memset(&t, 0xCC, sizeof(t));
  pad_dead_zone_table_init(&t);
  return t;
}

std::vector<float> values_of(const PadRecord& r) {
  PadDeadZoneTable t = defaults();
  // -9 lies outside the valid range of 0 to 1, so a value the conversion does not write fails the
  // range check in the caller.
  std::vector<float> v(PAD_VALUE_COUNT, -9.0f);
  pad_values_from_record(&r, &t, v.data());
  return v;
}

// Turns a fraction of the half-axis into a raw reading: 0.7 gives 22937.6, rounded to 22938. A
// fraction that rounds to 32768 does not fit the type, so full right is written as 32767 in the
// cases.
int16_t axis_of(double fraction) { return (int16_t)lround(fraction * 32768.0); }

// Values 0 to 7 are the digital buttons, those from 8 the analog ones, and from 16 each axis takes
// two, positive then negative. Axis 2 pushed left is thus 16 + 2 * 2 + 1 = 21. Past a zone the
// rest is stretched to 0..1: analog 204 is 0.8, giving (0.8 - 0.3) / 0.7. Analog 50 is about
// 0.196, inside the zone, so it reads the floor 0.001, while 0 stays 0.
TEST(PadValues, DeadZonesShapeSticksAndButtons) {
  struct Case {
    const char* what;
    void (*set)(PadRecord*);
    uint32_t index;
    float expected;
    float tolerance;
  } cases[] = {
      {"stick at 0.39 reads 0", [](PadRecord* r) { r->axes[0] = axis_of(0.39); }, 16, 0.0f, 0.0f},
      {"stick at 0.7 reads 0.5", [](PadRecord* r) { r->axes[0] = axis_of(0.7); }, 16, 0.5f, 1e-4f},
      {"stick left at 0.7", [](PadRecord* r) { r->axes[2] = (int16_t)-axis_of(0.7); }, 21, 0.5f, 1e-4f},
      {"stick left end", [](PadRecord* r) { r->axes[0] = -32768; }, 17, 1.0f, 0.0f},
      {"stick right end", [](PadRecord* r) { r->axes[3] = 32767; }, 22, 1.0f, 1e-4f},
      {"stick right gives no left", [](PadRecord* r) { r->axes[1] = 32767; }, 19, 0.0f, 0.0f},
      {"light button reads barely pressed", [](PadRecord* r) { r->analog[0] = 50; }, 8, 0.001f, 0.0f},
      {"button 0 reads 0", [](PadRecord* r) { r->analog[5] = 0; }, 13, 0.0f, 0.0f},
      {"button full", [](PadRecord* r) { r->analog[3] = 255; }, 11, 1.0f, 0.0f},
      {"button past the zone", [](PadRecord* r) { r->analog[1] = 204; }, 9, (0.8f - 0.3f) / 0.7f, 1e-5f},
      {"trigger without a zone", [](PadRecord* r) { r->analog[6] = 51; }, 14, 0.2f, 1e-6f},
      {"digital", [](PadRecord* r) { r->digital[7] = 9; }, 7, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    PadRecord r{};
    c.set(&r);
    std::vector<float> v = values_of(r);
    // A tolerance of 0 marks cases that must match exactly, such as floors, zeros and full
    // deflection.
    if (c.tolerance == 0.0f) {
      EXPECT_EQ(v[c.index], c.expected) << c.what;
    } else {
      EXPECT_NEAR(v[c.index], c.expected, c.tolerance) << c.what;
    }
    // Checks the whole record and not just the case's index, so a conversion that spills into
    // another value is caught if it leaves the range.
    for (uint32_t i = 0; i < PAD_VALUE_COUNT; ++i) {
      EXPECT_TRUE(v[i] >= 0.0f && v[i] <= 1.0f) << c.what << " value " << i << " = " << v[i];
    }
  }
}

TEST(PadValues, DefaultTableAndTheDoubleRoundedProducts) {
  PadDeadZoneTable t = defaults();
  for (uint32_t i = 0; i < PAD_VALUE_COUNT; ++i) {
    // Only analog buttons 0 to 5 (values 8 to 13) and the stick halves (16 and up) have a zone.
    // Only those buttons have a floor, so a light press still differs from no press.
    float threshold = i >= 8 && i <= 13 ? 0.3f : (i >= 16 ? 0.4f : 0.0f);
    float floor = i >= 8 && i <= 13 ? 0.001f : 0.0f;
    EXPECT_EQ(t.entries[i].threshold, threshold) << i;
    EXPECT_EQ(t.entries[i].floor, floor) << i;
  }
  // Without dead zones the values are the plain single-precision products.
  PadDeadZoneTable none{};
  PadRecord r{};
  r.analog[2] = 77;
  r.axes[1] = -12345;
  float v[PAD_VALUE_COUNT];
  pad_values_from_record(&r, &none, v);
  // The expected value multiplies by the single-precision reciprocal. In double that product is
  // exact, so the cast rounds once; dividing 77 by 255 need not give the same float, and the
  // comparison is exact.
  EXPECT_EQ(v[10], (float)(77.0 * (double)(1.0f / 255.0f)));
  EXPECT_EQ(v[19], 12345.0f / 32768.0f);
  // Axis 1 is negative, so its magnitude appears in value 19 and the positive half in 18 stays 0.
  EXPECT_EQ(v[18], 0.0f);
}

// ---- the sample set ------------------------------------------------------------------------------

TEST(SampleSet, ClockTimesBracketThePadsAndAClockFailureLeavesItIncomplete) {
  ManualClock clock;
  // The clock moves on its own as it is read. If it stood still, the start and end times could not
  // be told apart below.
  clock.read_step_ns = 1000;
  ManualClockScope scope(&clock);
  // A closed queue refuses every pad's request at once, so sampling never waits.
  InputRequestQueue queue{};
  ASSERT_EQ(platform_mutex_init(&queue.mutex), 0);
  queue.closed = 1;
  PadSet set{};
  int32_t r = 0;
  for (PadState*& p : set.pads) ASSERT_EQ(pad_state_create(&p, &queue, 16, 100, &r), 1);
  PadSampleSet out;
  pad_sample_all(&set, &out);
  EXPECT_EQ(out.sampled, PAD_PORTS);
  // Every pad's request was refused, yet the set is complete: completeness means that all pads
  // were visited and the clock worked, while a pad's failure stays in its own status.
  EXPECT_EQ(out.complete, 1u);
  EXPECT_EQ(out.clock_error, 0);
  EXPECT_LT(out.start_ns, out.end_ns);
  EXPECT_NE(out.status[3].host_error, 0);
  EXPECT_EQ(out.status[3].record_size, 0u);

  // Copies only the pointers; the pads still belong to set, which destroys them at the end.
  PadSet gap = set;
  gap.pads[2] = nullptr;
  pad_sample_all(&gap, &out);
  // Sampling stops at the missing pad, so only ports 0 and 1 count and the set is incomplete.
  EXPECT_EQ(out.sampled, 2u);
  EXPECT_EQ(out.complete, 0u);

  clock.counter_error = 1;
  pad_sample_all(&set, &out);
  EXPECT_EQ(out.clock_error, ZARN_EIO);
  EXPECT_EQ(out.complete, 0u);
  // With no start time no pad is sampled at all.
  EXPECT_EQ(out.sampled, 0u);
  clock.counter_error = 0;
  // The pads were created over the queue, so they go before its mutex is destroyed.
  for (PadState*& p : set.pads) {
    PadStatus st;
    EXPECT_EQ(pad_state_destroy(&p, &st), 1);
  }
  EXPECT_EQ(platform_mutex_destroy(&queue.mutex), 0);
}

// ---- the ring ----------------------------------------------------------------------------------

InputSample sample(uint64_t start, uint64_t end, uint8_t mark = 0) {
  // Zeroed first, so the ports other than 0 have no record. The mark in port 0's first analog byte
  // lets a test recognise the sample later.
  InputSample s{};
  s.start_ns = start;
  s.end_ns = end;
  s.records[0].analog[0] = mark;
  s.status[0].record_size = PAD_RECORD_SIZE;
  return s;
}

int push_sample(InputSampleRing* ring, uint64_t start, uint64_t end, uint8_t mark = 0) {
  InputSample s = sample(start, end, mark);
  return input_sample_ring_push(ring, &s);
}

// Owns one ring and the readers attached to it. Tests that detach a reader themselves drop it from
// the list or leave the repeated detach in TearDown to be refused.
class Ring : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(input_sample_ring_create(&ring_), 0); }
  void TearDown() override {
    // The result is ignored because a test may already have detached the reader. Any reader still
    // attached would make the destroy below fail with ZARN_EBUSY.
    for (InputSampleReader& r : readers_) input_sample_ring_detach(ring_, &r);
    EXPECT_EQ(input_sample_ring_destroy(&ring_), 0);
    EXPECT_EQ(ring_, nullptr);
  }
  // Pushes samples ending at 10, 20, 30, ... marked with their index.
  void push(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      // Counts on from the ring's own write count, so repeated calls keep the end times rising.
      // The sample with sequence 0 has k = 1: start 5, end 10, mark 1.
      uint64_t k = ring_->write_count + 1;
      ASSERT_EQ(push_sample(ring_, k * 10 - 5, k * 10, (uint8_t)k), 0);
    }
  }
  // The returned reference stays valid when more readers are attached, because a deque does not
  // move its elements on emplace_back. A vector could.
  InputSampleReader& attach(uint64_t sequence = 0, uint32_t mode = INPUT_ATTACH_AT_END,
                            uint64_t start = 0, uint64_t end = 0) {
    readers_.emplace_back();
    EXPECT_EQ(input_sample_ring_attach(ring_, sequence, mode, start, end, &readers_.back()), 0);
    return readers_.back();
  }
  InputSampleRing* ring_ = nullptr;
  std::deque<InputSampleReader> readers_;
};

// A take hands out the oldest uncommitted sample only if its end is at or before the deadline: 9
// is too early for an end of 10, and 10 is enough. The commit must name exactly the sequence
// taken, and a second take before it is refused.
TEST_F(Ring, ReaderTakesByDeadlineAndCommitsExactlyTheTakenSequence) {
  InputSampleReader& r = attach();
  InputSample s;
  EXPECT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), ZARN_EAGAIN);
  push(2);
  EXPECT_EQ(input_sample_ring_take(ring_, &r, 9, &s), ZARN_EAGAIN) << "ends at 10";
  ASSERT_EQ(input_sample_ring_take(ring_, &r, 10, &s), 0);
  EXPECT_EQ(s.sequence, 0u);
  EXPECT_EQ(s.ring_id, ring_->id);
  EXPECT_EQ(s.start_ns, 5u);
  EXPECT_EQ(s.records[0].analog[0], 1);
  EXPECT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), ZARN_EBUSY);
  EXPECT_EQ(input_sample_ring_commit(ring_, &r, 1), ZARN_EINVAL);
  ASSERT_EQ(input_sample_ring_commit(ring_, &r, 0), 0);
  EXPECT_EQ(input_sample_ring_commit(ring_, &r, 1), ZARN_EINVAL) << "nothing taken";
  ASSERT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), 0);
  EXPECT_EQ(s.sequence, 1u);
  EXPECT_EQ(s.records[0].analog[0], 2);
  EXPECT_EQ(input_sample_ring_commit(ring_, &r, 0), ZARN_EINVAL) << "an older sequence";
  EXPECT_EQ(input_sample_ring_commit(ring_, &r, 1), 0);
}

TEST_F(Ring, PushRefusals) {
  EXPECT_EQ(push_sample(ring_, 6, 5), ZARN_EINVAL);
  EXPECT_EQ(ring_->write_count, 0u);
  push(1);
  // The last pushed sample ended at 10, so an end of 9 would go back in time. An equal end is
  // accepted on the next line.
  EXPECT_EQ(push_sample(ring_, 1, 9), ZARN_ERANGE);
  EXPECT_EQ(push_sample(ring_, 10, 10), 0) << "the same end is no step back";
  InputSample late = sample(20, 30);
  // Preset to 9 so the test sees the call write the output: 2 on success and 0 on the refusal
  // further down.
  uint64_t sequence = 9;
  ASSERT_EQ(input_sample_ring_push_sequence(ring_, &late, &sequence), 0);
  EXPECT_EQ(sequence, 2u);
  ring_->write_count = UINT64_MAX;
  // Moved together with the write count, so the ring looks empty and the push gets as far as the
  // overflow check instead of failing as full.
  ring_->low_water = UINT64_MAX;
  EXPECT_EQ(input_sample_ring_push_sequence(ring_, &late, &sequence), ZARN_EOVERFLOW);
  EXPECT_EQ(sequence, 0u);
  // Back to the three samples really pushed, so the final check can tell that the refused pushes
  // added nothing.
  ring_->write_count = 3;
  ring_->low_water = 3;
  EXPECT_EQ(push_sample(nullptr, 20, 30), ZARN_EINVAL);
  EXPECT_EQ(ring_->write_count, 3u);
}

// The ring holds 128 entries and does not overwrite one a reader has yet to commit. Taking the
// oldest sample does not free its entry; the commit does, and it frees exactly one.
TEST_F(Ring, ASlowReaderStopsTheWriterAt128Behind) {
  InputSampleReader& slow = attach();
  push(128);
  EXPECT_EQ(push_sample(ring_, 5000, 5000), ZARN_ENOBUFS);
  EXPECT_EQ(ring_->write_count, 128u);
  InputSample s;
  ASSERT_EQ(input_sample_ring_take(ring_, &slow, UINT64_MAX, &s), 0);
  EXPECT_EQ(s.records[0].analog[0], 1) << "the oldest sample is still there";
  EXPECT_EQ(push_sample(ring_, 5000, 5000), ZARN_ENOBUFS) << "taken is not committed";
  ASSERT_EQ(input_sample_ring_commit(ring_, &slow, 0), 0);
  EXPECT_EQ(push_sample(ring_, 5000, 5000), 0);
  // Detaching the slow reader frees the writer as well.
  push(0);
  // The push above used the one freed entry: 129 written and 1 committed is again 128 behind.
  EXPECT_EQ(push_sample(ring_, 5000, 5000), ZARN_ENOBUFS);
  ASSERT_EQ(input_sample_ring_detach(ring_, &slow), 0);
  // Drops the detached reader from the list and ends the life of slow, which must not be used
  // after this.
  readers_.clear();
  // With no reader left, the low-water mark follows the write count, so nothing holds the writer
  // back.
  EXPECT_EQ(ring_->low_water, ring_->write_count);
  EXPECT_EQ(push_sample(ring_, 5000, 5000), 0);
}

// A plain attach by position works only at the current write count. Attaching further back needs
// proof: the start and end of the sample just before the wanted position, which must match what
// the ring still holds.
TEST_F(Ring, AttachModes) {
  push(3);  // sequences 0..2, sample k ends at 10 (k + 1)
  InputSampleReader r;
  EXPECT_EQ(input_sample_ring_attach(ring_, 2, INPUT_ATTACH_AT, 0, 0, &r), ZARN_NOT_NOW);
  // The reader was not initialised, so a key of 0 shows that a refused attach clears it.
  EXPECT_EQ(r.key, 0u);
  EXPECT_EQ(input_sample_ring_attach(ring_, 0, 3, 0, 0, &r), ZARN_EINVAL);
  // After sample 1 (start 15, end 20): start or end off by one is a mismatch.
  EXPECT_EQ(input_sample_ring_attach_after(ring_, 2, 14, 20, &r), ZARN_NOT_NOW);
  EXPECT_EQ(input_sample_ring_attach_after(ring_, 2, 16, 20, &r), ZARN_NOT_NOW);
  EXPECT_EQ(input_sample_ring_attach_after(ring_, 2, 15, 21, &r), ZARN_NOT_NOW);
  EXPECT_EQ(input_sample_ring_attach_after(ring_, 4, 35, 40, &r), ZARN_NOT_NOW) << "not pushed yet";
  // Position 0 has no sample before it, so there is nothing to prove it with.
  EXPECT_EQ(input_sample_ring_attach_after(ring_, 0, 0, 0, &r), ZARN_NOT_NOW);
  InputSampleReader& after = attach(2, INPUT_ATTACH_AFTER, 15, 20);
  InputSample s;
  ASSERT_EQ(input_sample_ring_take(ring_, &after, UINT64_MAX, &s), 0);
  EXPECT_EQ(s.sequence, 2u);
  InputSampleReader& at = attach(3, INPUT_ATTACH_AT);
  InputSampleReader& end = attach();
  // Slots are handed out from the lowest free one and keys count up with each attach, so two
  // readers do not share a key.
  EXPECT_EQ(at.slot, 1u);
  EXPECT_EQ(end.slot, 2u);
  EXPECT_EQ(end.key, at.key + 1);
  EXPECT_EQ(input_sample_ring_take(ring_, &at, UINT64_MAX, &s), ZARN_EAGAIN);
  // Right after the last sample is fine; the ring keeps 128 entries.
  attach(3, INPUT_ATTACH_AFTER, 25, 30);
  // The low-water mark is the position of the slowest reader, here the one attached after sample
  // 1.
  EXPECT_EQ(ring_->low_water, 2u);
}

TEST_F(Ring, AttachAfterAnOverwrittenSampleIsRefused) {
  InputSampleReader& r = attach();
  push(1);
  InputSample s;
  ASSERT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), 0);
  // Without this commit the reader would stay at 0 and the last of the 128 pushes below would be
  // refused as full.
  ASSERT_EQ(input_sample_ring_commit(ring_, &r, 0), 0);
  push(128);  // sample 0's entry now holds sample 128
  InputSampleReader late;
  // These are sample 0's true times, but entry 0 is reused for sequence 128, so the proof finds
  // other times and fails.
  EXPECT_EQ(input_sample_ring_attach_after(ring_, 1, 5, 10, &late), ZARN_NOT_NOW);
}

// A reader handle is checked by ring id, slot and key together, so a changed, stale or foreign
// handle is refused by every operation. Eight readers fill the slots, and the ninth gets
// ZARN_ENOSPC.
TEST_F(Ring, NinthReaderAndForeignReaders) {
  for (int i = 0; i < 8; ++i) attach();
  InputSampleReader r;
  EXPECT_EQ(input_sample_ring_attach(ring_, 0, INPUT_ATTACH_AT_END, 0, 0, &r), ZARN_ENOSPC);
  push(1);
  // A copy, so it can still be used as a stale handle after the list entry is erased.
  InputSampleReader good = readers_[3];
  InputSample s;
  InputSampleReader bad[] = {good, good, good, good};
  bad[0].key++;
  bad[1].ring_id++;
  bad[2].slot = 8;
  bad[3].slot = 4;  // attached, under another key
  for (const InputSampleReader& b : bad) {
    EXPECT_EQ(input_sample_ring_take(ring_, &b, UINT64_MAX, &s), ZARN_EINVAL);
    EXPECT_EQ(input_sample_ring_seek(ring_, &b, 1, 5, 10), ZARN_EINVAL);
    EXPECT_EQ(input_sample_ring_detach(ring_, &b), ZARN_EINVAL);
    InputSampleBacklog* backlog = new InputSampleBacklog;
    EXPECT_EQ(input_sample_ring_export(ring_, &b, backlog), ZARN_EINVAL);
    delete backlog;
  }
  ASSERT_EQ(input_sample_ring_detach(ring_, &good), 0);
  EXPECT_EQ(input_sample_ring_take(ring_, &good, UINT64_MAX, &s), ZARN_EINVAL) << "detached";
  readers_.erase(readers_.begin() + 3);
  InputSampleReader& again = attach();
  EXPECT_EQ(again.slot, 3u);
  // The slot is reused, but under a new key. That is what keeps the old handle from acting on the
  // new reader.
  EXPECT_NE(again.key, good.key);
  // Puts the counter at its last usable value. A slot is then freed, so the attach below fails for
  // want of a key and not for want of a slot.
  ring_->key_counter = UINT64_MAX - 1;
  ASSERT_EQ(input_sample_ring_detach(ring_, &again), 0);
  readers_.pop_back();
  EXPECT_EQ(input_sample_ring_attach(ring_, 0, INPUT_ATTACH_AT_END, 0, 0, &r), ZARN_EOVERFLOW);
}

// The cases share one reader, so their order matters. It starts at 0, moves to 3 with the proof
// 25..30, and is then refused a step back to 2 even with a correct proof. Seeking to its own
// position succeeds, and so does 4, the write count.
TEST_F(Ring, SeekMovesForwardToAProvenBoundary) {
  InputSampleReader& r = attach();
  push(4);  // sample k: start 10k + 5, end 10k + 10
  struct Case {
    uint64_t sequence, start, end;
    int expected;
  } cases[] = {
      {0, 0, 0, ZARN_EINVAL},     {2, 9, 8, ZARN_EINVAL},   {5, 45, 50, ZARN_ERANGE},
      {2, 15, 21, ZARN_NOT_NOW},  {3, 25, 30, 0},           {2, 15, 20, ZARN_EALREADY},
      {3, 25, 30, 0},             {4, 35, 40, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(input_sample_ring_seek(ring_, &r, c.sequence, c.start, c.end), c.expected)
        << "seek to " << c.sequence;
  }
  InputSample s;
  EXPECT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), ZARN_EAGAIN) << "at the write count";
  push(1);
  ASSERT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), 0);
  // The boundary 45..50 is correct, but sample 4 is taken and not committed, and a seek would
  // leave it behind.
  EXPECT_EQ(input_sample_ring_seek(ring_, &r, 5, 45, 50), ZARN_EBUSY);
}

TEST_F(Ring, DestroyWaitsForReaders) {
  InputSampleReader& r = attach();
  // The refused destroy leaves the ring and its holder intact; TearDown detaches the reader and
  // destroys it then.
  EXPECT_EQ(input_sample_ring_destroy(&ring_), ZARN_EBUSY);
  EXPECT_NE(ring_, nullptr);
  EXPECT_EQ(input_sample_ring_destroy(nullptr), ZARN_EINVAL);
  InputSampleRing* other = ring_;
  // Create refuses a holder that already points at a ring, since writing over it would lose that
  // ring.
  EXPECT_EQ(input_sample_ring_create(&other), ZARN_EINVAL) << "holder not empty";
  (void)r;
}

// An export describes one reader's position and does not change it, so afterwards the original and
// the copy can be read side by side and compared.
TEST_F(Ring, ExportedBacklogImportsIntoARingThatHandsOutTheSameSamples) {
  InputSampleReader& r = attach();
  push(7);
  InputSample s;
  for (uint64_t q = 0; q < 2; ++q) {
    ASSERT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), 0);
    ASSERT_EQ(input_sample_ring_commit(ring_, &r, q), 0);
  }
  InputSampleBacklog* b = new InputSampleBacklog;
  ASSERT_EQ(input_sample_ring_export(ring_, &r, b), 0);
  // Seven samples with sequences 0 and 1 committed leave 2 to 6, five in all, the last ending at
  // 70.
  EXPECT_EQ(b->first_sequence, 2u);
  EXPECT_EQ(b->count, 5u);
  EXPECT_EQ(b->last_end_ns, 70u);
  EXPECT_EQ(b->taken, 0u);
  EXPECT_EQ(b->non_empty, 1u);
  // A ring id means nothing outside its own ring, so exported samples carry 0 and get the new
  // ring's id when they are taken from it.
  for (uint32_t i = 0; i < b->count; ++i) EXPECT_EQ(b->samples[i].ring_id, 0u);

  InputSampleRing* copy = nullptr;
  InputSampleReader cr{};
  ASSERT_EQ(input_sample_ring_import(&copy, &cr, b), 0);
  EXPECT_NE(copy->id, ring_->id);
  EXPECT_EQ(cr.ring_id, copy->id);
  EXPECT_EQ(cr.key, 1u);
  for (uint64_t q = 2; q < 7; ++q) {
    InputSample original, again;
    ASSERT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &original), 0);
    ASSERT_EQ(input_sample_ring_take(copy, &cr, UINT64_MAX, &again), 0);
    EXPECT_EQ(again.ring_id, copy->id);
    // The id is the one field meant to differ, so it is made equal before the bytes are compared.
    again.ring_id = original.ring_id;
    EXPECT_EQ(memcmp(&original, &again, sizeof(original)), 0) << "sample " << q;
    ASSERT_EQ(input_sample_ring_commit(ring_, &r, q), 0);
    ASSERT_EQ(input_sample_ring_commit(copy, &cr, q), 0);
  }
  EXPECT_EQ(input_sample_ring_take(copy, &cr, UINT64_MAX, &s), ZARN_EAGAIN);
  // The copy took over 70 as its last end, so 69 is refused there just as in the original.
  EXPECT_EQ(push_sample(copy, 60, 69), ZARN_ERANGE) << "the last end carried over";
  EXPECT_EQ(push_sample(copy, 70, 80), 0);
  // Sequences carry on across the import: 0 to 6 came from the original, and the new sample is
  // number 7.
  EXPECT_EQ(copy->write_count, 8u);

  // A taken sample travels as taken: the copy's reader commits it without taking again.
  push(1);
  ASSERT_EQ(input_sample_ring_take(ring_, &r, UINT64_MAX, &s), 0);
  ASSERT_EQ(input_sample_ring_export(ring_, &r, b), 0);
  EXPECT_EQ(b->taken, 1u);
  InputSampleRing* taken = nullptr;
  InputSampleReader tr{};
  EXPECT_EQ(input_sample_ring_import(&taken, &cr, b), ZARN_EINVAL) << "reader not empty";
  EXPECT_EQ(input_sample_ring_import(&copy, &tr, b), ZARN_EINVAL) << "holder not empty";
  ASSERT_EQ(input_sample_ring_import(&taken, &tr, b), 0);
  EXPECT_EQ(input_sample_ring_take(taken, &tr, UINT64_MAX, &s), ZARN_EBUSY);
  // The original reader took sequence 7 just before the export, so that is the number the copy's
  // reader has to commit.
  EXPECT_EQ(input_sample_ring_commit(taken, &tr, 7), 0);

  // These rings are not the fixture's, so they are detached and destroyed here, readers first.
  EXPECT_EQ(input_sample_ring_detach(copy, &cr), 0);
  EXPECT_EQ(input_sample_ring_destroy(&copy), 0);
  EXPECT_EQ(input_sample_ring_detach(taken, &tr), 0);
  EXPECT_EQ(input_sample_ring_destroy(&taken), 0);
  delete b;
}

// The largest backlog: a reader exactly 128 behind exports all 128 samples, and the
// imported ring hands out every one in order and is full until the reader moves on.
TEST_F(Ring, AReaderExactly128BehindCarriesItsWholeBacklog) {
  InputSampleReader& slow = attach();
  push(128);
  ASSERT_EQ(push_sample(ring_, 5000, 5000), ZARN_ENOBUFS);
  InputSampleBacklog* b = new InputSampleBacklog;
  ASSERT_EQ(input_sample_ring_export(ring_, &slow, b), 0);
  EXPECT_EQ(b->first_sequence, 0u);
  EXPECT_EQ(b->count, 128u);
  EXPECT_EQ(b->last_end_ns, 1280u);
  for (uint32_t i = 0; i < 128; ++i) {
    EXPECT_EQ(b->samples[i].sequence, i) << i;
    EXPECT_EQ(b->samples[i].records[0].analog[0], (uint8_t)(i + 1)) << i;
  }
  ASSERT_EQ(input_sample_backlog_check(b), 0);
  InputSampleRing* copy = nullptr;
  InputSampleReader cr{};
  ASSERT_EQ(input_sample_ring_import(&copy, &cr, b), 0);
  // The reader's position travels with the samples, so the copy starts 128 behind and refuses a
  // push at once.
  EXPECT_EQ(push_sample(copy, 5000, 5000), ZARN_ENOBUFS) << "the copy is as full as the original";
  InputSample s;
  for (uint64_t q = 0; q < 128; ++q) {
    ASSERT_EQ(input_sample_ring_take(copy, &cr, UINT64_MAX, &s), 0) << q;
    EXPECT_EQ(s.sequence, q);
    EXPECT_EQ(s.end_ns, (q + 1) * 10);
    ASSERT_EQ(input_sample_ring_commit(copy, &cr, q), 0);
    if (q == 0) {
      // This adds sequence 128 to the copy. The loop ends at 127, so that sample is still untaken
      // when the reader is detached, which is allowed.
      EXPECT_EQ(push_sample(copy, 5000, 5000), 0) << "one committed frees one entry";
    }
  }
  EXPECT_EQ(input_sample_ring_detach(copy, &cr), 0);
  EXPECT_EQ(input_sample_ring_destroy(&copy), 0);
  // The original reader, still 128 behind, can skip to the newest boundary it proves.
  EXPECT_EQ(input_sample_ring_seek(ring_, &slow, 128, 1275, 1280), 0);
  EXPECT_EQ(push_sample(ring_, 5000, 5000), 0);
  delete b;
}

TEST_F(Ring, EmptyBacklogsCarryTheirPosition) {
  InputSampleReader& fresh = attach();
  InputSampleBacklog* b = new InputSampleBacklog;
  ASSERT_EQ(input_sample_ring_export(ring_, &fresh, b), 0);
  // The flag tells whether the ring has had a sample at all, not whether the backlog has any: the
  // second export also has a count of 0, but the flag is 1.
  EXPECT_EQ(b->non_empty, 0u);
  EXPECT_EQ(b->count, 0u);
  EXPECT_EQ(input_sample_backlog_check(b), 0);
  push(3);
  InputSampleReader& caught_up = attach();
  ASSERT_EQ(input_sample_ring_export(ring_, &caught_up, b), 0);
  EXPECT_EQ(b->first_sequence, 3u);
  EXPECT_EQ(b->non_empty, 1u);
  // The last end is kept without any samples, so the imported ring can still refuse an end before
  // 30.
  EXPECT_EQ(b->last_end_ns, 30u);
  InputSampleRing* copy = nullptr;
  InputSampleReader cr{};
  ASSERT_EQ(input_sample_ring_import(&copy, &cr, b), 0);
  EXPECT_EQ(copy->write_count, 3u);
  EXPECT_EQ(push_sample(copy, 20, 29), ZARN_ERANGE);
  EXPECT_EQ(input_sample_ring_detach(copy, &cr), 0);
  EXPECT_EQ(input_sample_ring_destroy(&copy), 0);
  delete b;
}

TEST(Backlog, MalformedBacklogsAreRefused) {
  // Three consistent samples: sequences 10 to 12, starts 100, 110, 120 and ends 105, 115, 125. The
  // case edits below are made against these numbers.
  InputSampleBacklog* good = new InputSampleBacklog;
  memset(good, 0, sizeof(*good));
  good->first_sequence = 10;
  good->count = 3;
  good->non_empty = 1;
  for (uint32_t i = 0; i < 3; ++i) {
    good->samples[i] = sample(100 + 10 * i, 105 + 10 * i);
    good->samples[i].ring_id = 0;
    good->samples[i].sequence = 10 + i;
  }
  good->last_end_ns = 125;
  ASSERT_EQ(input_sample_backlog_check(good), 0);
  struct Case {
    const char* what;
    void (*edit)(InputSampleBacklog*);
  } cases[] = {
      {"129 samples", [](InputSampleBacklog* b) { b->count = 129; }},
      {"taken flag 2", [](InputSampleBacklog* b) { b->taken = 2; }},
      {"non-empty flag 2", [](InputSampleBacklog* b) { b->non_empty = 2; }},
      {"gap in the sequences", [](InputSampleBacklog* b) { b->samples[2].sequence = 13; }},
      {"end before start", [](InputSampleBacklog* b) { b->samples[1].start_ns = 116; }},
      {"end before the previous end", [](InputSampleBacklog* b) { b->samples[1].end_ns = 104; b->samples[1].start_ns = 100; }},
      {"record size 12", [](InputSampleBacklog* b) { b->samples[0].status[3].record_size = 12; }},
      {"ring id kept", [](InputSampleBacklog* b) { b->samples[0].ring_id = 4; }},
      {"last end differs", [](InputSampleBacklog* b) { b->last_end_ns = 126; }},
      {"non-empty wrong", [](InputSampleBacklog* b) { b->non_empty = 0; }},
      {"taken without samples", [](InputSampleBacklog* b) { b->count = 0; b->taken = 1; b->last_end_ns = 0; }},
      {"sequences overflow", [](InputSampleBacklog* b) { b->first_sequence = UINT64_MAX - 1; }},
      {"empty with a last end", [](InputSampleBacklog* b) { b->first_sequence = 0; b->count = 0; b->non_empty = 0; }},
  };
  InputSampleBacklog* b = new InputSampleBacklog;
  for (const Case& c : cases) {
    *b = *good;
    // The backlog was just restored from the good one, so edits do not add up from case to case.
    c.edit(b);
    EXPECT_EQ(input_sample_backlog_check(b), ZARN_EILSEQ) << c.what;
    InputSampleRing* ring = nullptr;
    InputSampleReader r{};
    // The import applies the same check before it builds anything, so the ring stays null and the
    // reader stays empty.
    EXPECT_EQ(input_sample_ring_import(&ring, &r, b), ZARN_EILSEQ) << c.what;
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(r.key, 0u);
  }
  delete b;
  delete good;
}

// ---- the channel -------------------------------------------------------------------------------

// Pads over stand-in queues: the channel only compares them, and nothing here samples.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pads share one queue, as an open requires; a pad over another queue is refused in the
    // first test below.
    for (PadState*& p : pads_) {
      int32_t r = 0;
      ASSERT_EQ(pad_state_create(&p, &queue_, 16, 100, &r), 1);
    }
    pad_dead_zone_table_init(&zones_);
    ASSERT_EQ(input_sample_channel_open(&channel_, history_, pads_, PAD_PORTS, &zones_), 0);
  }
  void TearDown() override {
    // The readers go first, because closing the channel is refused while one is attached to its
    // ring.
    for (InputSampleReader& r : readers_) input_sample_ring_detach(channel_.ring, &r);
    if (channel_.ring != nullptr) {
      EXPECT_EQ(input_sample_channel_close(&channel_), 0);
    }
    for (PadState*& p : pads_) {
      PadStatus s;
      EXPECT_EQ(pad_state_destroy(&p, &s), 1);
    }
  }
  // A complete, clean set of four pads with records, ending at end.
  static PadSampleSet clean_set(uint64_t start, uint64_t end) {
    PadSampleSet set{};
    for (uint32_t i = 0; i < PAD_PORTS; ++i) {
      set.status[i].record_size = PAD_RECORD_SIZE;
      // Port i presses digital button i and holds analog 0 at 100, 140, 180 or 220, so values that
      // end up on the wrong port are noticed.
      set.records[i].digital[i] = 1;
      set.records[i].analog[0] = (uint8_t)(40 * i + 100);
    }
    set.start_ns = start;
    set.end_ns = end;
    set.tag = end + 1000;
    set.sampled = PAD_PORTS;
    set.complete = 1;
    return set;
  }
  // Returns 1 when an entry was stored and 0 when the set was refused. Tests that do not look at
  // the status leave result out.
  int publish(const PadSampleSet& set, PadStatus* result = nullptr) {
    PadStatus ignored;
    return input_sample_channel_publish(&channel_, &set, result ? result : &ignored);
  }
  void publish_clean(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      // Derived from the channel's sequence, so repeated calls keep moving forward in time: the
      // first set runs from 100 to 150, the second from 200 to 250.
      uint64_t k = channel_.sequence + 1;
      ASSERT_EQ(publish(clean_set(k * 100, k * 100 + 50)), 1);
    }
  }
  InputSampleReader& attach() {
    readers_.emplace_back();
    EXPECT_EQ(input_sample_ring_attach(channel_.ring, 0, INPUT_ATTACH_AT_END, 0, 0, &readers_.back()), 0);
    return readers_.back();
  }
  InputRequestQueue queue_{};
  PadState* pads_[PAD_PORTS] = {};
  PadDeadZoneTable zones_;
  InputSampleHistoryEntry history_[INPUT_SAMPLE_HISTORY];
  InputSampleChannel channel_{};
  std::deque<InputSampleReader> readers_;
};

// An open needs exactly four pads, none missing and all over the same queue, along with history
// storage and a dead-zone table. A refused open leaves the channel without a ring.
TEST_F(Channel, OpenAndCloseRefusals) {
  InputSampleChannel other{};
  EXPECT_EQ(input_sample_channel_open(&other, history_, pads_, 3, &zones_), ZARN_EINVAL);
  PadState* gap[PAD_PORTS] = {pads_[0], pads_[1], nullptr, pads_[3]};
  EXPECT_EQ(input_sample_channel_open(&other, history_, gap, PAD_PORTS, &zones_), ZARN_EINVAL);
  EXPECT_EQ(input_sample_channel_open(&other, nullptr, pads_, PAD_PORTS, &zones_), ZARN_EINVAL);
  EXPECT_EQ(input_sample_channel_open(&other, history_, pads_, PAD_PORTS, nullptr), ZARN_EINVAL);
  InputRequestQueue second{};
  PadState* stray = nullptr;
  int32_t r = 0;
  ASSERT_EQ(pad_state_create(&stray, &second, 16, 100, &r), 1);
  PadState* mixed[PAD_PORTS] = {pads_[0], pads_[1], stray, pads_[3]};
  EXPECT_EQ(input_sample_channel_open(&other, history_, mixed, PAD_PORTS, &zones_), ZARN_EINVAL);
  EXPECT_EQ(other.ring, nullptr);
  PadStatus s;
  EXPECT_EQ(pad_state_destroy(&stray, &s), 1);

  EXPECT_EQ(input_sample_channel_open(&channel_, history_, pads_, PAD_PORTS, &zones_), ZARN_EBUSY);
  EXPECT_EQ(input_sample_channel_close(&other), ZARN_EINVAL);
  attach();
  EXPECT_EQ(input_sample_channel_close(&channel_), ZARN_EBUSY);
  // The refused close keeps the ring, so TearDown can detach the reader and close the channel
  // properly.
  EXPECT_NE(channel_.ring, nullptr);
}

TEST_F(Channel, CleanSetReachesRingAndHistory) {
  InputSampleReader& r = attach();
  uint64_t end = 0;
  EXPECT_EQ(input_sample_channel_peek_end(&channel_, &end), ZARN_EAGAIN);
  PadStatus result;
  ASSERT_EQ(publish(clean_set(100, 150), &result), 1);
  EXPECT_EQ(result.record_size, 0u) << "a clean publish carries no status";
  // Peeking shows the end of the next unread entry without moving the reader; the advance below is
  // what consumes it.
  ASSERT_EQ(input_sample_channel_peek_end(&channel_, &end), 0);
  EXPECT_EQ(end, 150u);
  EXPECT_EQ(channel_.marks[0].tag, 1150u);
  EXPECT_EQ(channel_.marks[0].sequence, 1u);
  EXPECT_EQ(channel_.marks[0].in_ring, 1u);
  // History sequences start at 1 and ring sequences at 0, so the first sample is 1 in one and 0 in
  // the other.
  EXPECT_EQ(channel_.marks[0].ring_sequence, 0u);
  ASSERT_EQ(input_sample_channel_advance(&channel_), 1);
  EXPECT_EQ(input_sample_channel_advance(&channel_), 0);
  EXPECT_EQ(input_sample_channel_peek_end(&channel_, &end), ZARN_EAGAIN);
  for (uint32_t p = 0; p < PAD_PORTS; ++p) {
    const InputPortValues* v = input_sample_channel_port_values(&channel_, p);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->count, PAD_VALUE_COUNT);
    float expected[PAD_VALUE_COUNT];
    PadSampleSet set = clean_set(100, 150);
    pad_values_from_record(&set.records[p], &zones_, expected);
    // The history holds values already shaped by the channel's dead zones, byte for byte what the
    // direct conversion gives, while the ring keeps the raw record.
    EXPECT_EQ(memcmp(v->values, expected, sizeof(expected)), 0) << "port " << p;
  }
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 4), nullptr);
  InputSample s;
  ASSERT_EQ(input_sample_ring_take(channel_.ring, &r, 150, &s), 0);
  EXPECT_EQ(s.start_ns, 100u);
  EXPECT_EQ(s.records[2].analog[0], 180);
}

TEST_F(Channel, StoppedSamplingKeepsNothing) {
  attach();
  publish_clean(1);
  // Sampling stopped at the third pad, or at the last one.
  for (uint32_t stopped_at : {3u, 4u}) {
    PadSampleSet set = clean_set(200, 250);
    set.sampled = stopped_at;
    set.complete = 0;
    set.status[stopped_at - 1].cleanup_error = 77;
    set.status[stopped_at - 1].record_size = 0;
    PadStatus result;
    EXPECT_EQ(publish(set, &result), 0);
    EXPECT_EQ(memcmp(&result, &set.status[stopped_at - 1], sizeof(result)), 0) << stopped_at;
    EXPECT_EQ(channel_.ring->write_count, 1u) << stopped_at;
    EXPECT_EQ(channel_.sequence, 1u) << stopped_at;
    EXPECT_EQ(channel_.write_index, 1u) << stopped_at;
  }
}

// A pad whose status failed stops nothing: it reads as disconnected in the ring and the
// history while the other three pads' values stand, and the result carries its status.
TEST_F(Channel, CompleteSetWithAFailingPadKeepsTheOthers) {
  InputSampleReader& r = attach();
  PadSampleSet set = clean_set(200, 250);
  set.status[1] = PadStatus{INPUT_BAD_ARGUMENT, 0, 0, 0, 0, 0, 0};
  set.status[3].cleanup_error = 9;  // still with its record: a failed rumble close
  set.status[0].rumble_result = 2;  // noted only while nothing failed
  PadStatus result;
  StderrCapture capture;
  EXPECT_EQ(publish(set, &result), 1);
  std::string err = capture.text();
  // The result carries the first failing port's status as a whole, so port 3's cleanup error does
  // not appear in it.
  EXPECT_EQ(result.host_error, INPUT_BAD_ARGUMENT);
  EXPECT_EQ(result.cleanup_error, 0);
  EXPECT_EQ(err,
            "native input pad failed: port=1 host=1 map=0 rumble=0 absent=0 cleanup=0 error=0 (reads as disconnected)\n"
            "native input pad failed: port=3 host=0 map=0 rumble=0 absent=0 cleanup=9 error=0 (reads as disconnected)\n");
  // One bit for each failing port: ports 1 and 3 give 2 + 8 = 0xA.
  EXPECT_EQ(channel_.failed_ports, 0xAu);
  // Counts samples with a failing pad, not failing pads: two ports failed here, but in one sample.
  EXPECT_EQ(channel_.pad_failures, 1u);
  EXPECT_EQ(channel_.sequence, 1u);
  EXPECT_EQ(channel_.marks[0].complete, 1u);
  EXPECT_EQ(channel_.marks[0].in_ring, 1u);
  EXPECT_EQ(channel_.marks[0].end_ns, 250u);
  EXPECT_EQ(channel_.marks[0].tag, 1250u);
  uint64_t end = 0;
  EXPECT_EQ(input_sample_channel_peek_end(&channel_, &end), 0);
  ASSERT_EQ(input_sample_channel_advance(&channel_), 1);
  for (uint32_t p : {0u, 2u}) {
    const InputPortValues* v = input_sample_channel_port_values(&channel_, p);
    ASSERT_EQ(v->count, PAD_VALUE_COUNT) << p;
    EXPECT_EQ(v->values[p], 1.0f) << p;
  }
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 1)->count, 0u);
  EXPECT_EQ(input_sample_channel_port_values(&channel_, 3)->count, 0u) << "its record is not used";

  InputSample s;
  ASSERT_EQ(input_sample_ring_take(channel_.ring, &r, UINT64_MAX, &s), 0);
  const PadStatus disconnected{0, 0, INPUT_DISCONNECTED, 0, 0, 0, 0};
  const PadRecord none{};
  for (uint32_t p : {1u, 3u}) {
    // Readers of the ring see an ordinary disconnected pad with an empty record. The actual error
    // goes only to the log and the publish result.
    EXPECT_EQ(memcmp(&s.status[p], &disconnected, sizeof(disconnected)), 0) << p;
    EXPECT_EQ(memcmp(&s.records[p], &none, sizeof(none)), 0) << p;
  }
  EXPECT_EQ(memcmp(&s.status[0], &set.status[0], sizeof(PadStatus)), 0);
  EXPECT_EQ(memcmp(&s.records[2], &set.records[2], sizeof(PadRecord)), 0);
  ASSERT_EQ(input_sample_ring_commit(channel_.ring, &r, s.sequence), 0);

  // Still failing: no new line. Clean again, then failing again: one line.
  std::string later;
  {
    StderrCapture again;
    PadSampleSet still = clean_set(300, 350);
    still.status[1].host_error = INPUT_BAD_ARGUMENT;
    EXPECT_EQ(publish(still, &result), 1);
    EXPECT_EQ(channel_.failed_ports, 0x2u) << "port 3 sampled cleanly";
    // Two sets are stored by now, so this one runs from 300 to 350. Its end equals the last one,
    // which the ring accepts.
    publish_clean(1);
    EXPECT_EQ(channel_.failed_ports, 0u);
    PadSampleSet back = clean_set(500, 550);
    back.status[1].map_error = 3;
    EXPECT_EQ(publish(back, &result), 1);
    later = again.text();
  }
  EXPECT_EQ(later, "native input pad failed: port=1 host=0 map=3 rumble=0 absent=0 cleanup=0 error=0 (reads as disconnected)\n");
  // Three of the four sets had a failing pad: the first, the one still failing, and the one that
  // failed again.
  EXPECT_EQ(channel_.pad_failures, 3u);
  EXPECT_EQ(channel_.ring->write_count, 4u);
}

// A pad that fails and recovers on every other sample writes 32 lines, then one saying so.
TEST_F(Channel, AFlappingPadsLinesAreCapped) {
  StderrCapture capture;
  for (uint32_t i = 0; i < 80; ++i) {
    PadSampleSet set = clean_set(100 * (i + 1), 100 * (i + 1) + 50);
    // The clean set in between clears the port's failed bit, so each even round counts as a new
    // failure and would write a line of its own.
    if (i % 2 == 0) set.status[2].system_error = ZARN_EIO;
    ASSERT_EQ(publish(set), 1) << i;
  }
  std::string err = capture.text();
  size_t lines = 0, pos = 0;
  while ((pos = err.find("native input pad failed: port=2 ", pos)) != std::string::npos) {
    ++lines;
    ++pos;
  }
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find("native input pad failed: 32 lines written, later pad failures are not shown\n"),
            std::string::npos);
  // 32 failure lines and one closing notice. The other 8 of the 40 failures write nothing but are
  // still counted.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 33);
  EXPECT_EQ(channel_.pad_failures, 40u);
  EXPECT_EQ(channel_.sequence, 80u);
}

TEST_F(Channel, CleanPublishReportsTheFirstRumbleResult) {
  PadSampleSet set = clean_set(200, 250);
  set.status[2].rumble_result = 3;
  set.status[3].rumble_result = 4;
  // An inactive window leaves the port without a record but is not treated as a failure, so the
  // rumble result is still reported.
  set.status[1].host_error = INPUT_INACTIVE;
  set.status[1].record_size = 0;
  PadStatus result;
  EXPECT_EQ(publish(set, &result), 1);
  // Port 2 comes before port 3, so its 3 is reported and not the 4.
  EXPECT_EQ(result.rumble_result, 3);
  EXPECT_EQ(channel_.ring->write_count, 1u) << "an inactive window is no failure";
  EXPECT_EQ(channel_.marks[0].complete, 1u);
}

// Time running backwards, a clock error, an end before the last pushed one and an exhausted
// sequence each refuse the whole set, with the reason in system_error. Unlike a single failing
// pad, they leave neither a ring nor a history entry.
TEST_F(Channel, RefusedPublishesStoreNothing) {
  PadSampleSet backwards = clean_set(300, 200);
  PadStatus result;
  EXPECT_EQ(publish(backwards, &result), 0);
  EXPECT_EQ(result.system_error, ZARN_ERANGE);
  PadSampleSet clock = clean_set(100, 150);
  clock.clock_error = ZARN_EIO;
  EXPECT_EQ(publish(clock, &result), 0);
  EXPECT_EQ(result.system_error, ZARN_EIO);
  publish_clean(1);
  PadSampleSet early = clean_set(10, 20);  // ends before the last pushed sample
  EXPECT_EQ(publish(early, &result), 0);
  EXPECT_EQ(result.system_error, ZARN_ERANGE);
  EXPECT_EQ(channel_.sequence, 1u);
  channel_.sequence = UINT64_MAX;
  EXPECT_EQ(publish(clean_set(1000, 1001), &result), 0);
  EXPECT_EQ(result.system_error, ZARN_EOVERFLOW);
  // The sequence is checked before the push, so an exhausted history does not leave a sample in
  // the ring alone.
  EXPECT_EQ(channel_.ring->write_count, 1u);
}

// A full ring does not fail the publish: the sample is left out of the ring and counted, and its
// history entry is stored with in_ring set to 0.
TEST_F(Channel, LaggingRingReaderLosesSamplesButTheHistoryGoesOn) {
  InputSampleReader& lagging = attach();  // does not commit until the end
  publish_clean(128);
  EXPECT_EQ(channel_.ring->write_count, 128u);
  PadStatus result;
  ASSERT_EQ(publish(clean_set(12900, 12950), &result), 1);
  EXPECT_EQ(result.system_error, 0);
  EXPECT_EQ(channel_.ring->write_count, 128u);
  EXPECT_EQ(channel_.ring_refusals, 1u);
  EXPECT_EQ(channel_.sequence, 129u);
  // The live side keeps its newest sample.
  input_sample_channel_skip_to_latest(&channel_);
  EXPECT_EQ(channel_.read_sequence, 129u);
  const InputSampleHistoryMark& refused = channel_.marks[channel_.read_index];
  EXPECT_EQ(refused.end_ns, 12950u);
  EXPECT_EQ(refused.complete, 1u);
  EXPECT_EQ(refused.in_ring, 0u);
  // Once the reader catches up, ring and history sequences stay one sample apart.
  InputSample s;
  ASSERT_EQ(input_sample_ring_take(channel_.ring, &lagging, UINT64_MAX, &s), 0);
  ASSERT_EQ(input_sample_ring_commit(channel_.ring, &lagging, 0), 0);
  publish_clean(1);
  const InputSampleHistoryMark& next = channel_.marks[(channel_.read_index + 1) % INPUT_SAMPLE_HISTORY];
  EXPECT_EQ(next.sequence, 130u);
  EXPECT_EQ(next.in_ring, 1u);
  // History sequences 129 and 130 are one apart, but 129 never got a ring number. The distance
  // between the two numberings has grown from 1 to 2, so a mark's ring sequence must be read and
  // not computed.
  EXPECT_EQ(next.ring_sequence, 128u);
}

TEST_F(Channel, PeekEndReportsAReaderThatFellBehind) {
  publish_clean(29);
  uint64_t end = 0;
  EXPECT_EQ(input_sample_channel_peek_end(&channel_, &end), 0) << "29 behind";
  EXPECT_EQ(end, 150u);
  publish_clean(1);
  // The history has 30 entries. A reader 30 behind has no margin left before the writer, so the
  // peek reports it and sets the end to 0.
  EXPECT_EQ(input_sample_channel_peek_end(&channel_, &end), ZARN_EOVERFLOW) << "30 behind";
  EXPECT_EQ(end, 0u);
  // The result is a count modulo 30, so 0 can also mean a full round; the reader did move, as the
  // sequence of 30 shows.
  ASSERT_EQ(input_sample_channel_skip_to_latest(&channel_), 0u) << "30 entries, modulo 30";
  EXPECT_EQ(channel_.read_sequence, 30u);
  publish_clean(1);
  ASSERT_EQ(input_sample_channel_peek_end(&channel_, &end), 0);
  uint32_t next = (channel_.read_index + 1) % INPUT_SAMPLE_HISTORY;
  // The next mark should have sequence 31. At 61 the writer has gone round and reused the slot,
  // which counts as falling behind.
  channel_.marks[next].sequence += 30;  // written over
  EXPECT_EQ(input_sample_channel_peek_end(&channel_, &end), ZARN_EOVERFLOW);
  // 61 - 31 = 30 is below the expected 31. No amount of overwriting lowers a sequence, so this
  // gets an error of its own.
  channel_.marks[next].sequence -= 31;  // going backwards
  EXPECT_EQ(input_sample_channel_peek_end(&channel_, &end), ZARN_EPROTO);
}

TEST_F(Channel, SkipToLatestCountsModuloTheHistory) {
  EXPECT_EQ(input_sample_channel_skip_to_latest(&channel_), 0u);
  publish_clean(5);
  EXPECT_EQ(input_sample_channel_skip_to_latest(&channel_), 5u);
  EXPECT_EQ(channel_.read_sequence, 5u);
  EXPECT_EQ(input_sample_channel_advance(&channel_), 0);
  publish_clean(45);
  // The reader moves from 5 to 50, and 45 modulo 30 is 15.
  EXPECT_EQ(input_sample_channel_skip_to_latest(&channel_), 15u);
  EXPECT_EQ(channel_.read_sequence, 50u);
}

TEST_F(Channel, FeedingUpdatesTheFourPortsOncePerEntry) {
  InputSampleChannel* field = &channel_;
  InputPortFrame frames[PAD_PORTS]{};
  InputSamplePortView view = {&field, {&frames[0], &frames[1], &frames[2], &frames[3]}};
  // Preset to 7 so that the 0 below is known to come from the call, which succeeds even with
  // nothing to feed.
  uint32_t fed = 7;
  ASSERT_EQ(input_sample_channel_feed_frames(&view, &fed), 0);
  EXPECT_EQ(fed, 0u);
  PadSampleSet set = clean_set(100, 150);
  // The first entry has no record for port 2, so its frame must end up empty, and the second entry
  // must fill it again.
  set.status[2].record_size = 0;
  ASSERT_EQ(publish(set), 1);
  publish_clean(1);
  frames[1].count = 25;
  EXPECT_EQ(input_sample_channel_feed_frames(&view, &fed), ZARN_EINVAL);
  frames[1].count = 0;
  view.ports[3] = nullptr;
  EXPECT_EQ(input_sample_channel_feed_frames(&view, &fed), ZARN_EINVAL);
  view.ports[3] = &frames[3];
  // Frames are checked before the reader moves, so both entries are still waiting after the bad
  // count and the missing port.
  EXPECT_EQ(channel_.read_sequence, 0u) << "a refusal does not advance";
  ASSERT_EQ(input_sample_channel_feed_frames(&view, &fed), 0);
  // Each call feeds one entry at most, so the two waiting entries need two calls and the third
  // finds none.
  EXPECT_EQ(fed, 1u);
  EXPECT_EQ(frames[0].count, PAD_VALUE_COUNT);
  EXPECT_EQ(frames[2].count, 0u);
  EXPECT_EQ(frames[1].entries[1].value, 1.0f);
  // The first feed in which button 1 of port 1 is down gives it an age of 1.
  EXPECT_EQ(frames[1].entries[1].age, 1);
  ASSERT_EQ(input_sample_channel_feed_frames(&view, &fed), 0);
  EXPECT_EQ(frames[2].count, PAD_VALUE_COUNT);
  EXPECT_EQ(channel_.read_sequence, 2u);
  ASSERT_EQ(input_sample_channel_feed_frames(&view, &fed), 0);
  EXPECT_EQ(fed, 0u);
  field = nullptr;
  EXPECT_EQ(input_sample_channel_feed_frames(&view, &fed), ZARN_ENODATA);
  view.channel = nullptr;
  EXPECT_EQ(input_sample_channel_feed_frames(&view, &fed), ZARN_ENODATA);
  // The missing output is reported even though the view has no channel either, so the arguments
  // are checked first.
  EXPECT_EQ(input_sample_channel_feed_frames(&view, nullptr), ZARN_EINVAL);
}

}  // namespace
