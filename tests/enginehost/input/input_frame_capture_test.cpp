/*
 * Freezes a frame channel into a capture, writes it as a byte record, reads it back and rebuilds a
 * channel that must hand out the same frames. Times inside a capture are relative, and the base
 * given on restoring puts them back on a clock. Comparisons are mostly bytewise over whole
 * structs, so captures come zeroed from calloc and ring ids are evened out before frames are
 * compared. The remaining tests pin the record's exact bytes and check that damaged records,
 * inconsistent captures and unsuitable channels are refused.
 */
#include "enginehost/input/input_frame_capture.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "host/common/status.h"
#include "tests/support/input_channel_rig.h"

namespace {

// Times are in nanoseconds. The rig's samples start 16 ms apart and last 1 ms, which the expected
// values below build on.
const uint64_t kMs = 1000000;
const uint64_t kSecond = 1000000000;
const uint64_t kStart = 5 * kSecond;

struct CaptureFree {
  void operator()(InputFrameCapture* c) const { free(c); }
};
using CapturePtr = std::unique_ptr<InputFrameCapture, CaptureFree>;
// calloc also zeroes any padding, which the memcmp calls on whole captures need; its memory has to
// go back through free, hence CaptureFree.
CapturePtr new_capture() { return CapturePtr(static_cast<InputFrameCapture*>(calloc(1, sizeof(InputFrameCapture)))); }

// bytes must start as null, because the writer refuses an output pointer that is already set. The
// buffer it returns belongs to the caller and is freed here after the copy.
std::vector<uint8_t> write_record(const InputFrameCapture* c) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  EXPECT_EQ(input_frame_capture_write(c, &bytes, &size), 0);
  std::vector<uint8_t> out(bytes, bytes + size);
  free(bytes);
  return out;
}

// The frames a channel hands out until it has to wait, without their ring identity.
std::vector<InputFrame> drain(InputFrameChannel* channel) {
  std::vector<InputFrame> frames;
  for (;;) {
    InputFrameLease lease = {};
    int rc = input_frame_acquire_next(channel, UINT64_MAX, &lease);
    if (rc != 0) {
      EXPECT_EQ(rc, ZARN_EAGAIN);
      return frames;
    }
    frames.push_back(*lease.frame);
    // Two channels have different ring ids, so the id is cleared to let their frames be compared
    // with memcmp.
    frames.back().channel_id = 0;
    EXPECT_EQ(input_frame_commit(channel, &lease), 0);
  }
}

// A channel three frames in, with the fourth prepared and released and six more pending.
struct Captured : ::testing::Test {
  InputChannelRig rig;
  void SetUp() override {
    ASSERT_EQ(input_channel_rig_open(&rig), 0);
    ASSERT_EQ(input_channel_rig_push(&rig, kStart, 10, 0x5), 0);
    ASSERT_EQ(input_channel_rig_steps(rig.channel, UINT64_MAX, 3), 0);
    InputFrameLease lease = {};
    // The three steps before this made sequence 2 the current frame. Acquiring builds sequence 3,
    // and releasing it without a commit leaves it as the prepared next frame.
    ASSERT_EQ(input_frame_acquire_next(rig.channel, UINT64_MAX, &lease), 0);
    ASSERT_EQ(input_frame_release(rig.channel, &lease), 0);
  }
  void TearDown() override { input_channel_rig_close(&rig); }
};

TEST_F(Captured, WriteReadRestoreHandsOutTheSameFramesAndABaseMovesEveryTime) {
  // The current frame starts at kStart + 32 ms, so the shift is 200 - 32 = 168 ms. A restored time
  // is base - shift + relative time: the same base gives the old times, and a base 1 s later moves
  // them by 1 s.
  const uint64_t base = kStart + 200 * kMs;
  CapturePtr captured = new_capture();
  ASSERT_EQ(input_frame_channel_capture(rig.channel, base, captured.get()), 0);
  // Sequences 3 to 9: the sample behind the prepared frame still counts as backlog.
  EXPECT_EQ(captured->backlog.count, 7u);
  EXPECT_EQ(captured->has_next, 1u);
  EXPECT_EQ(captured->current_frame.start_ns, 0u) << "relative to the earliest time";
  EXPECT_EQ(captured->time_shift, base - kStart - 2 * 16 * kMs);
  std::vector<uint8_t> record = write_record(captured.get());
  // Header 16, fixed payload 1792, the next port frames 1552, current and next frame 1580 each,
  // seven samples of 232 and the hash of 4 make 8148 bytes.
  EXPECT_EQ(record.size(), 16u + 1792 + 1552 + 2 * 1580 + 7 * 232 + 4);

  CapturePtr read = new_capture();
  ASSERT_EQ(input_frame_capture_read(record.data(), record.size(), read.get()), 0);
  EXPECT_EQ(memcmp(read.get(), captured.get(), sizeof(InputFrameCapture)), 0);

  InputFrameChannel* same = nullptr;
  InputFrameChannel* later = nullptr;
  ASSERT_EQ(input_frame_channel_from_capture(&same, read.get(), base), 0);
  ASSERT_EQ(input_frame_channel_from_capture(&later, read.get(), base + kSecond), 0);
  EXPECT_TRUE(same->owns_ring);
  // The restored channel has a ring of its own, and its frames carry that ring's id. The copy
  // below takes the id over so that it cannot make the comparison fail.
  EXPECT_EQ(same->current_frame.channel_id, same->reader.ring_id);
  InputFrame current = rig.channel->current_frame;
  current.channel_id = same->current_frame.channel_id;
  EXPECT_EQ(memcmp(&current, &same->current_frame, sizeof(current)), 0);
  EXPECT_EQ(later->current_frame.start_ns, current.start_ns + kSecond);
  EXPECT_EQ(later->current_frame.end_ns, current.end_ns + kSecond);
  for (uint64_t s = 3; s < 10; ++s) {
    const InputSample& a = same->ring->entries[s];
    const InputSample& b = later->ring->entries[s];
    EXPECT_EQ(a.start_ns, kStart + s * 16 * kMs) << s;
    EXPECT_EQ(b.start_ns, a.start_ns + kSecond) << s;
    EXPECT_EQ(b.end_ns, a.end_ns + kSecond) << s;
  }
  EXPECT_EQ(later->ring->last_end_ns, same->ring->last_end_ns + kSecond);

  // The rebuilt channel freezes to the very capture it came from.
  CapturePtr again = new_capture();
  ASSERT_EQ(input_frame_channel_capture(same, base, again.get()), 0);
  EXPECT_EQ(memcmp(again.get(), captured.get(), sizeof(InputFrameCapture)), 0);

  // Draining consumes the channels, so it has to come after the second capture above.
  std::vector<InputFrame> expected = drain(rig.channel);
  std::vector<InputFrame> got = drain(same);
  std::vector<InputFrame> moved = drain(later);
  ASSERT_EQ(expected.size(), 7u);
  ASSERT_EQ(got.size(), expected.size());
  ASSERT_EQ(moved.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(memcmp(&got[i], &expected[i], sizeof(InputFrame)), 0) << i;
    InputFrame shifted = moved[i];
    EXPECT_EQ(shifted.start_ns, expected[i].start_ns + kSecond) << i;
    EXPECT_EQ(shifted.end_ns, expected[i].end_ns + kSecond) << i;
    // With the times put back, a bytewise match proves that the shift touched nothing else.
    shifted.start_ns = expected[i].start_ns;
    shifted.end_ns = expected[i].end_ns;
    EXPECT_EQ(memcmp(&shifted, &expected[i], sizeof(InputFrame)), 0) << i;
  }
  EXPECT_EQ(input_frame_channel_close(&same), 0);
  EXPECT_EQ(input_frame_channel_close(&later), 0);
}

TEST(CaptureEmpty, NothingPreparedNothingPendingRestoresToAChannelThatWaits) {
  InputChannelRig rig;
  ASSERT_EQ(input_channel_rig_open(&rig), 0);
  ASSERT_EQ(input_channel_rig_push(&rig, kStart, 4, 0x1), 0);
  ASSERT_EQ(input_channel_rig_steps(rig.channel, UINT64_MAX, 4), 0);
  CapturePtr c = new_capture();
  ASSERT_EQ(input_frame_channel_capture(rig.channel, kStart, c.get()), 0);
  EXPECT_EQ(c->backlog.count, 0u);
  EXPECT_EQ(c->has_next, 0u);
  std::vector<uint8_t> record = write_record(c.get());
  // Without a next frame and pending samples, their parts are absent and just the current frame's
  // 1580 bytes follow the fixed payload: 3392 in total.
  EXPECT_EQ(record.size(), 16u + 1792 + 1580 + 4);
  CapturePtr read = new_capture();
  ASSERT_EQ(input_frame_capture_read(record.data(), record.size(), read.get()), 0);
  InputFrameChannel* restored = nullptr;
  ASSERT_EQ(input_frame_channel_from_capture(&restored, read.get(), kStart), 0);
  InputFrameLease lease = {};
  EXPECT_EQ(input_frame_acquire_next(restored, UINT64_MAX, &lease), ZARN_EAGAIN);
  ASSERT_EQ(input_frame_acquire_replay(restored, UINT64_MAX, &lease), 0);
  EXPECT_EQ(lease.frame->sequence, 3u);
  EXPECT_EQ(lease.frame->end_ns, rig.channel->current_frame.end_ns);
  EXPECT_EQ(input_frame_release(restored, &lease), 0);
  // Its own ring no longer holds the current sample, yet rebinding to that same frame is
  // accepted; the same sequence with other times is not.
  InputFrame same = restored->current_frame;
  same.channel_id = 0;
  EXPECT_EQ(input_frame_channel_rebind(restored, &same), 0);
  EXPECT_EQ(input_frame_channel_error(restored), 0);
  // A sample pushed to the private ring afterwards is the next frame.
  InputSample s = input_sample_make(kStart + kSecond, kStart + kSecond + 1, 0x1, 0);
  ASSERT_EQ(input_sample_ring_push(restored->ring, &s), 0);
  ASSERT_EQ(input_channel_rig_steps(restored, UINT64_MAX, 1), 0);
  // Numbering continues after the captured sequence 3 instead of starting again at 0.
  EXPECT_EQ(restored->current_frame.sequence, 4u);
  same = restored->current_frame;
  same.channel_id = 0;
  // One nanosecond off is enough for a refusal, and the error stays latched in the channel until
  // close returns it.
  same.end_ns++;
  EXPECT_EQ(input_frame_channel_rebind(restored, &same), ZARN_NOT_NOW);
  EXPECT_EQ(input_frame_channel_close(&restored), ZARN_NOT_NOW) << "close reports the latched error";
  input_channel_rig_close(&rig);
}

// Without a current frame the earliest time is the first sample's start. That becomes 0, and the
// shift is base - kStart = 1 s.
TEST(CaptureUnread, AChannelThatReadNothingIsRelativeToItsFirstSample) {
  InputChannelRig rig;
  ASSERT_EQ(input_channel_rig_open(&rig), 0);
  ASSERT_EQ(input_channel_rig_push(&rig, kStart, 3, 0x2), 0);
  CapturePtr c = new_capture();
  ASSERT_EQ(input_frame_channel_capture(rig.channel, kStart + kSecond, c.get()), 0);
  EXPECT_EQ(c->has_current, 0u);
  ASSERT_EQ(c->backlog.count, 3u);
  EXPECT_EQ(c->backlog.samples[0].start_ns, 0u);
  // The third sample starts at 2 * 16 ms and lasts 1 ms, so the last end is 33 ms.
  EXPECT_EQ(c->backlog.last_end_ns, 2 * 16 * kMs + kMs);
  EXPECT_EQ(c->time_shift, kSecond);
  InputFrameChannel* restored = nullptr;
  ASSERT_EQ(input_frame_channel_from_capture(&restored, c.get(), kStart + kSecond), 0);
  std::vector<InputFrame> expected = drain(rig.channel);
  std::vector<InputFrame> got = drain(restored);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(memcmp(&got[i], &expected[i], sizeof(InputFrame)), 0) << i;
  EXPECT_EQ(input_frame_channel_close(&restored), 0);
  input_channel_rig_close(&rig);
}

// ---- the golden record ---------------------------------------------------------------------

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((uint8_t)(x >> (8 * i)));
}
void put64(std::vector<uint8_t>& v, uint64_t x) {
  put32(v, (uint32_t)x);
  put32(v, (uint32_t)(x >> 32));
}
// Copies the bit pattern, since a cast would convert the value; 0.5f gives 0x3F000000.
uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// Builds the expected record by hand, without the writer, so that a change to the layout shows up
// even if writer and reader change together.
TEST(CaptureRecord, GoldenRecordWithoutFramesOrSamples) {
  CapturePtr c = new_capture();
  c->version = 1;
  c->time_shift = 0x0102030405060708ull;
  pad_dead_zone_table_init(&c->dead_zones);
  InputPortFrameEntry& e = c->current_ports[2].entries[5];
  c->current_ports[2].count = 24;
  // This entry is the one that is not zero. Its flags alternate 0, 1, 0, 1 and its last two fields
  // differ, so swapped neighbours or a wrong port would show.
  e = {0.5f, 0, 1, 0, 1, -7, 3};
  c->backlog.first_sequence = 0x1122334455ull;
  c->backlog.last_end_ns = 0xA0B0C0D0E0F0ull;
  c->backlog.non_empty = 1;

  std::vector<uint8_t> want = {'Z', 'A', 'R', 'N', 'D', 'I', '0', '1', 1, 0, 0, 0};
  // Total size with header and hash: 16 + 1792 + 4 = 1812. The payload begins right after it, at
  // offset 16, with its own version.
  put32(want, 1812);
  put32(want, 1);
  put32(want, 0);
  put32(want, 0);
  for (const PadDeadZone& z : c->dead_zones.entries) {
    put32(want, bits(z.threshold));
    put32(want, bits(z.floor));
  }
  // Four port frames of 4 + 24 * 16 = 388 bytes. Entries beyond a port's count are written too, so
  // the size does not depend on the count.
  for (uint32_t p = 0; p < 4; ++p) {
    put32(want, p == 2 ? 24 : 0);
    for (uint32_t i = 0; i < 24; ++i) {
      bool set = p == 2 && i == 5;
      put32(want, set ? 0x3F000000u : 0);
      want.push_back(0);
      want.push_back(set ? 1 : 0);
      want.push_back(0);
      want.push_back(set ? 1 : 0);
      put32(want, set ? 0xFFFFFFF9u : 0);
      put32(want, set ? 3 : 0);
    }
  }
  put64(want, 0x0102030405060708ull);
  put64(want, 0x1122334455ull);
  put64(want, 0xA0B0C0D0E0F0ull);
  put32(want, 0);
  put32(want, 0);
  put32(want, 1);
  // 32-bit FNV-1a over the bytes so far, header included, appended as the trailer.
  uint32_t h = 2166136261u;
  for (uint8_t b : want) h = (h ^ b) * 16777619u;
  put32(want, h);
  ASSERT_EQ(want.size(), 1812u);

  std::vector<uint8_t> got = write_record(c.get());
  EXPECT_EQ(got, want);
  CapturePtr read = new_capture();
  ASSERT_EQ(input_frame_capture_read(want.data(), want.size(), read.get()), 0);
  EXPECT_EQ(memcmp(read.get(), c.get(), sizeof(InputFrameCapture)), 0);

  // A non-null marker that is not followed: the writer refuses it instead of overwriting it, and
  // sets size to 0.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  size_t size = 9;
  EXPECT_EQ(input_frame_capture_write(c.get(), &out, &size), ZARN_EINVAL) << "out not empty";
  EXPECT_EQ(size, 0u);
}

// ---- bad records ---------------------------------------------------------------------------

void reseal(std::vector<uint8_t>& r) {
  uint32_t size = (uint32_t)r.size();
  for (int i = 0; i < 4; ++i) r[12 + i] = (uint8_t)(size >> (8 * i));
  uint32_t h = input_capture_hash(r.data(), r.size() - 4);
  for (int i = 0; i < 4; ++i) r[r.size() - 4 + i] = (uint8_t)(h >> (8 * i));
}

TEST_F(Captured, BadRecordsAreRefusedAndLeaveTheCaptureAlone) {
  CapturePtr c = new_capture();
  ASSERT_EQ(input_frame_channel_capture(rig.channel, kStart, c.get()), 0);
  const std::vector<uint8_t> good = write_record(c.get());
  const size_t n = c->backlog.count;
  // Counts back from the end: 4 bytes of hash, seven samples of 232, then three 32-bit words for
  // count, taken and non_empty. For 8148 bytes this gives 6508, with the first sample at 6520.
  const size_t count_at = good.size() - 4 - n * 232 - 12;
  const size_t first_sample = count_at + 12;
  // Byte offset of the first current port frame's entry 0 flags.
  const size_t port_flags = 16 + 12 + 192 + 4 + 4;
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&, size_t count_at, size_t first_sample, size_t port_flags);
    int expected;
  } cases[] = {
      {"19 bytes", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r.resize(19); }, ZARN_EILSEQ},
      {"65,537 bytes, trailer not looked at",
       [](std::vector<uint8_t>& r, size_t, size_t, size_t) {
         // The size field agrees with the new length while the hash is left wrong. ZARN_EILSEQ
         // instead of ZARN_EBADMSG shows that the length limit is checked before the hash.
         r.resize(65537);
         for (int i = 0; i < 4; ++i) r[12 + i] = (uint8_t)(65537u >> (8 * i));
       },
       ZARN_EILSEQ},
      {"65,536 bytes reach the trailer",
       [](std::vector<uint8_t>& r, size_t, size_t, size_t) {
         // One byte less is within the limit, so the reader gets as far as the hash, which no
         // longer fits.
         r.resize(65536);
         for (int i = 0; i < 4; ++i) r[12 + i] = (uint8_t)(65536u >> (8 * i));
       },
       ZARN_EBADMSG},
      {"magic", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r[7] = '2'; reseal(r); }, ZARN_EILSEQ},
      {"version word", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r[10] = 1; reseal(r); }, ZARN_EILSEQ},
      {"size field",
       [](std::vector<uint8_t>& r, size_t, size_t, size_t) {
         // The hash is redone by hand because reseal() would also correct the size field.
         r[12]++;
         uint32_t h = input_capture_hash(r.data(), r.size() - 4);
         memcpy(&r[r.size() - 4], &h, 4);
       },
       ZARN_EILSEQ},
      {"cut by one byte", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r.pop_back(); }, ZARN_EILSEQ},
      {"last byte", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r.back() ^= 1; }, ZARN_EBADMSG},
      {"payload byte", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r[100] ^= 1; }, ZARN_EBADMSG},
      {"129 samples", [](std::vector<uint8_t>& r, size_t at, size_t, size_t) { r[at] = 129; reseal(r); }, ZARN_EILSEQ},
      {"flag byte 2", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r[20] = 2; reseal(r); }, ZARN_EILSEQ},
      {"taken flag 2", [](std::vector<uint8_t>& r, size_t at, size_t, size_t) { r[at + 4] = 2; reseal(r); }, ZARN_EILSEQ},
      {"port flag 2", [](std::vector<uint8_t>& r, size_t, size_t, size_t f) { r[f + 2] = 2; reseal(r); }, ZARN_EILSEQ},
      {"payload runs past the trailer",
       [](std::vector<uint8_t>& r, size_t at, size_t, size_t) { r[at]++; reseal(r); }, ZARN_EILSEQ},
      {"payload ends before the trailer",
       [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r.insert(r.end() - 4, 8, 0); reseal(r); }, ZARN_EILSEQ},
      {"payload version", [](std::vector<uint8_t>& r, size_t, size_t, size_t) { r[16] = 2; reseal(r); }, ZARN_EILSEQ},
      {"sample out of order",
       [](std::vector<uint8_t>& r, size_t, size_t s, size_t) { r[s] ^= 1; reseal(r); }, ZARN_EILSEQ},
      {"next frame that the sample does not build",
       [](std::vector<uint8_t>& r, size_t, size_t s, size_t) { r[s + 24] ^= 1; reseal(r); }, ZARN_EILSEQ},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> r = good;
    k.edit(r, count_at, first_sample, port_flags);
    CapturePtr out = new_capture();
    // A recognisable pattern: an output that was cleared or partly filled before the refusal would
    // differ from the copy.
    memset(out.get(), 0x5A, sizeof(InputFrameCapture));
    CapturePtr before = new_capture();
    memcpy(before.get(), out.get(), sizeof(InputFrameCapture));
    EXPECT_EQ(input_frame_capture_read(r.data(), r.size(), out.get()), k.expected) << k.what;
    EXPECT_EQ(memcmp(out.get(), before.get(), sizeof(InputFrameCapture)), 0) << k.what;
  }
  CapturePtr out = new_capture();
  EXPECT_EQ(input_frame_capture_read(nullptr, good.size(), out.get()), ZARN_EINVAL);
  EXPECT_EQ(input_frame_capture_read(good.data(), good.size(), nullptr), ZARN_EINVAL);
}

TEST_F(Captured, TimesThatLeaveTheRangeAreRefused) {
  CapturePtr later = new_capture();
  ASSERT_EQ(input_frame_channel_capture(rig.channel, kStart + kSecond, later.get()), 0);
  InputFrameChannel* ch = nullptr;
  const uint64_t shift = later->time_shift;
  ASSERT_EQ(shift, kSecond - 2 * 16 * kMs);
  // The current frame's relative start is 0, so a base one below the shift would put it at -1.
  EXPECT_EQ(input_frame_channel_from_capture(&ch, later.get(), shift - 1), ZARN_ERANGE);
  EXPECT_EQ(ch, nullptr);
  ASSERT_EQ(input_frame_channel_from_capture(&ch, later.get(), shift), 0) << "exactly 0 is fine";
  EXPECT_EQ(ch->current_frame.start_ns, 0u);
  EXPECT_EQ(input_frame_channel_close(&ch), 0);

  CapturePtr early = new_capture();
  // With base 0 nothing is subtracted, so the times stay absolute and the last end decides how
  // large a base still fits.
  ASSERT_EQ(input_frame_channel_capture(rig.channel, 0, early.get()), 0);
  EXPECT_EQ(early->time_shift, 0u);
  EXPECT_EQ(early->current_frame.start_ns, kStart + 2 * 16 * kMs) << "a base before every time moves nothing";
  uint64_t last = early->backlog.last_end_ns;
  // last + (UINT64_MAX - last + 1) is 2^64, one too many; a base one smaller lands exactly on
  // UINT64_MAX.
  EXPECT_EQ(input_frame_channel_from_capture(&ch, early.get(), UINT64_MAX - last + 1), ZARN_EOVERFLOW);
  ASSERT_EQ(input_frame_channel_from_capture(&ch, early.get(), UINT64_MAX - last), 0);
  EXPECT_EQ(ch->ring->last_end_ns, UINT64_MAX);
  EXPECT_EQ(input_frame_channel_close(&ch), 0);
}

TEST_F(Captured, CaptureRefusesAChannelItCannotFreeze) {
  CapturePtr c = new_capture();
  struct Case {
    const char* what;
    void (*edit)(InputFrameChannel*);
    int expected;
  } cases[] = {
      {"stopped", [](InputFrameChannel* ch) { ch->stopped = 1; }, ZARN_ECANCELED},
      {"latched", [](InputFrameChannel* ch) { ch->error = ZARN_EIO; }, ZARN_EIO},
      {"lease out", [](InputFrameChannel* ch) { ch->lease_kind = INPUT_LEASE_REPLAY; }, ZARN_EBUSY},
      {"reader detached", [](InputFrameChannel* ch) { ch->reader_detached = 1; }, ZARN_EBUSY},
      {"current of another ring", [](InputFrameChannel* ch) { ch->current_frame.channel_id++; }, ZARN_NOT_NOW},
      {"next of another ring", [](InputFrameChannel* ch) { ch->next_frame.channel_id = 0; }, ZARN_NOT_NOW},
  };
  for (const Case& k : cases) {
    // Copying the struct back undoes whatever field the case changed, so the cases do not add up
    // and the fixture can close the channel as usual.
    InputFrameChannel saved = *rig.channel;
    k.edit(rig.channel);
    EXPECT_EQ(input_frame_channel_capture(rig.channel, kStart, c.get()), k.expected) << k.what;
    *rig.channel = saved;
  }
  EXPECT_EQ(input_frame_channel_capture(rig.channel, kStart, nullptr), ZARN_EINVAL);
  EXPECT_EQ(input_frame_channel_capture(rig.channel, kStart, c.get()), 0);
}

// Each case breaks one value or one agreement between parts of the capture. Raising the current
// sequence from 2 to 3, for example, collides with the first pending sample.
TEST_F(Captured, CheckRefusesACaptureThatDisagreesWithItself) {
  CapturePtr good = new_capture();
  ASSERT_EQ(input_frame_channel_capture(rig.channel, kStart, good.get()), 0);
  ASSERT_EQ(input_frame_capture_check(good.get()), 0);
  struct Case {
    const char* what;
    void (*edit)(InputFrameCapture*);
  } cases[] = {
      {"threshold 1", [](InputFrameCapture* c) { c->dead_zones.entries[3].threshold = 1.0f; }},
      {"negative threshold", [](InputFrameCapture* c) { c->dead_zones.entries[3].threshold = -0.1f; }},
      {"floor not finite", [](InputFrameCapture* c) { c->dead_zones.entries[0].floor = INFINITY; }},
      {"current sequence", [](InputFrameCapture* c) { c->current_frame.sequence++; }},
      {"current ends after the first sample",
       [](InputFrameCapture* c) { c->current_frame.end_ns = c->backlog.samples[0].end_ns + 1; }},
      {"current ports differ", [](InputFrameCapture* c) { c->current_ports[0].entries[1].age ^= 1; }},
      {"current frame port differs", [](InputFrameCapture* c) { c->current_frame.ports[2].entries[0].held ^= 1; }},
      {"next ports differ", [](InputFrameCapture* c) { c->next_ports[2].entries[0].repeat_countdown++; }},
      {"next frame differs", [](InputFrameCapture* c) { c->next_frame.ports[0].entries[0].value = 0.25f; }},
      {"next end", [](InputFrameCapture* c) { c->next_frame.end_ns++; }},
      {"next without taken", [](InputFrameCapture* c) { c->backlog.taken = 0; }},
      {"channel id", [](InputFrameCapture* c) { c->next_frame.channel_id = 1; }},
      {"present flag", [](InputFrameCapture* c) { c->current_frame.port_present[1] = 1; }},
      {"version", [](InputFrameCapture* c) { c->version = 2; }},
  };
  for (const Case& k : cases) {
    CapturePtr c = new_capture();
    memcpy(c.get(), good.get(), sizeof(InputFrameCapture));
    k.edit(c.get());
    EXPECT_EQ(input_frame_capture_check(c.get()), ZARN_EILSEQ) << k.what;
    InputFrameChannel* ch = nullptr;
    // Restoring refuses the capture by itself, so a caller that skips the check still gets no
    // channel from contradictory data.
    EXPECT_EQ(input_frame_channel_from_capture(&ch, c.get(), kStart), ZARN_EILSEQ) << k.what;
    EXPECT_EQ(ch, nullptr);
  }
}

TEST(PortFrameForm, RoundTripAndRefusals) {
  InputPortFrame f;
  memset(&f, 0, sizeof(f));
  f.count = 24;
  for (uint32_t i = 0; i < 24; ++i) f.entries[i] = {i / 24.0f, (uint8_t)(i & 1), 0, 1, 0, (int32_t)i - 12, 3};
  uint8_t bytes[INPUT_PORT_FRAME_BYTES];
  ASSERT_EQ(input_port_frame_write(&f, bytes), 0);
  InputPortFrame back;
  ASSERT_EQ(input_port_frame_read(bytes, &back), 0);
  EXPECT_EQ(memcmp(&back, &f, sizeof(f)), 0);
  // The infinite value sits in entry 9 of a frame whose count is 0: unused entries are checked as
  // well.
  struct Case {
    const char* what;
    void (*edit)(InputPortFrame*);
  } cases[] = {
      {"count 25", [](InputPortFrame* p) { p->count = 25; }},
      {"NaN", [](InputPortFrame* p) { p->entries[23].value = NAN; }},
      {"infinite beyond the count", [](InputPortFrame* p) { p->count = 0; p->entries[9].value = -INFINITY; }},
      {"went down 2", [](InputPortFrame* p) { p->entries[0].went_down = 2; }},
      {"went up 2", [](InputPortFrame* p) { p->entries[0].went_up = 2; }},
      {"held 2", [](InputPortFrame* p) { p->entries[0].held = 2; }},
      {"repeat 2", [](InputPortFrame* p) { p->entries[0].repeat = 2; }},
  };
  for (const Case& k : cases) {
    InputPortFrame bad = f;
    k.edit(&bad);
    uint8_t out[INPUT_PORT_FRAME_BYTES];
    // The first byte must still be 0xEE after the refusal, so validation has to come before any
    // output.
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(input_port_frame_write(&bad, out), ZARN_EILSEQ) << k.what;
    EXPECT_EQ(out[0], 0xEE) << k.what << ": nothing written";
    // The same frame in bytes is refused by the reader.
    InputPortFrame raw = bad;
    uint8_t in[INPUT_PORT_FRAME_BYTES];
    raw.count = 0;
    // The writer refuses the bad frame, so a valid one is written first and the bad fields are
    // then patched into its bytes.
    for (InputPortFrameEntry& e : raw.entries) e.went_down = e.went_up = e.held = e.repeat = 0, e.value = 0;
    ASSERT_EQ(input_port_frame_write(&raw, in), 0);
    memcpy(in, &bad.count, 4);
    for (uint32_t i = 0; i < 24; ++i) {
      // Entry i starts at 4 + 16 * i with a four-byte value, followed by four flag bytes. For
      // entry 23 the value is at 372 and went_down at 376.
      memcpy(in + 4 + 16 * i, &bad.entries[i].value, 4);
      in[8 + 16 * i] = bad.entries[i].went_down;
      in[9 + 16 * i] = bad.entries[i].went_up;
      in[10 + 16 * i] = bad.entries[i].held;
      in[11 + 16 * i] = bad.entries[i].repeat;
    }
    InputPortFrame kept;
    memset(&kept, 0x33, sizeof(kept));
    EXPECT_EQ(input_port_frame_read(in, &kept), ZARN_EILSEQ) << k.what;
    EXPECT_EQ(kept.count, 0x33333333u) << k.what;
  }
}

}  // namespace
