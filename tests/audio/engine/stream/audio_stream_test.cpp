// Audio streams end to end through the real stream reader and a file service holding
// items made by the stream writer: decoded samples, item positions, format changes,
// holds, ids, the channel reader, and stop, reset and destroy resumed after a refusal.
#include "audio/engine/stream/audio_stream.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

using Samples = std::vector<float>;

// Items of one format play through one decoder per channel: the history carries on.
std::vector<Samples> expected_run(const std::vector<AdpcmTestItem>& items) {
  // The list must not be empty, and the first item's channel count is used for the whole run.
  std::vector<Samples> out(items[0].channels);
  for (uint32_t c = 0; c < items[0].channels; ++c) {
    // Declared outside the item loop, so the predictor history of one item's last block feeds the
    // first block of the next.
    BlockAdpcmDecoder d = {};
    for (const AdpcmTestItem& item : items) {
      for (uint32_t b = 0; b < item.blocks.size(); ++b) {
        std::vector<uint8_t> data = adpcm_test_channel(item, b, c);
        // Each block count stands for 28 samples: a count of 3 gives 84.
        uint64_t n = (uint64_t)item.blocks[b] * 28, got = 0;
        // The last argument is 1 for items below revision 3, whose channel data carries history
        // prefixes.
        EXPECT_EQ(block_adpcm_start(&d, data.data(), data.size(), n, item.revision < 3 ? 1 : 0), 0);
        Samples s(n);
        EXPECT_EQ(block_adpcm_read(&d, s.data(), n, n, &got), 0);
        out[c].insert(out[c].end(), s.begin(), s.begin() + (long)got);
      }
    }
  }
  return out;
}

// A single item on fresh decoders, which is what a stream gives after a format change.
std::vector<Samples> expected(const AdpcmTestItem& item) { return expected_run({item}); }

// The count is read under the reader's own lock, because the reader can be working on another
// thread.
int64_t reader_live(StreamReader* r) {
  recursive_lock_take(&r->lock);
  int64_t n = r->live;
  recursive_lock_drop(&r->lock);
  return n;
}

// Each test calls open() and then queues items; service_until() and play() drive the stream from
// the test's thread while the file service reads behind it. Both start the stream as soon as its
// format is known, so tests need not do it. The members are destroyed in reverse order, which
// keeps the rig and its service alive until last.
class AudioStreamTest : public ::testing::Test {
 public:
  // The floating-point environment belongs to a thread, so this covers the test's thread alone; a
  // test that decodes on another thread sets it up there again.
  void SetUp() override { x87_environment_init(); }
  // The items default is the free count that tests expect once everything is returned. Feed is the
  // number of entries in the feed set, which one test makes tiny to fill it.
  void open(const std::vector<XisoInputFile>& files, uint32_t items = 4, uint32_t feed = 96, uint32_t capacity = 8) {
    ASSERT_TRUE(rig.open(files));
    ASSERT_EQ(stream_feed_set_init(&set, feed), 0);
    ASSERT_EQ(audio_stream_create(&stream, rig.service, &set, 1 << 16, items, capacity), 0);
  }
  void TearDown() override {
    // A test that destroyed the stream itself leaves null here, and nothing is repeated.
    if (stream) {
      StreamStepResult step;
      FileStatus status;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      int rc = ZARN_EBUSY;
      while (stream && std::chrono::steady_clock::now() < deadline) {
        rc = audio_stream_destroy(&stream, &status, &step, 1);
        // These two codes mean that the destroy has to be called again, for example after a test
        // left it half done. Any other code ends the loop and is checked below.
        if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
      }
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(stream, nullptr);
    }
    // Goes after the stream, which was created over this set. There are no entries if open()
    // failed before the set was made.
    if (set.entries) {
      EXPECT_EQ(stream_feed_set_destroy(&set), 0);
    }
  }
  // Services (starting the stream once the format is known) until done() or 2 minutes.
  template <class F>
  bool service_until(F done, int32_t* last = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      int rc = audio_stream_service(stream);
      // Written before the exits below, so the caller also sees the code that ended the loop.
      if (last) *last = rc;
      if (rc != 0 && rc != ZARN_EINVAL) return done();
      // Invalid is tolerated only while an item is current and the stream is not started, the
      // state in which the start below is still to come. Otherwise it is a real error and ends the
      // wait.
      if (rc == ZARN_EINVAL && !(stream->current && !stream->started)) return done();
      if (stream->format_known && !stream->started) {
        EXPECT_EQ(audio_stream_start(stream, 0), 0);
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }
  // Plays until no item is active: service, one pull per channel, the feed pass.
  std::vector<Samples> play(uint32_t pull = 100, std::vector<int32_t>* positions_ok = nullptr) {
    // One list per possible channel; those the format does not use stay empty.
    std::vector<Samples> out(STREAM_AUDIO_CHANNELS);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (audio_stream_has_items(stream) && std::chrono::steady_clock::now() < deadline) {
      int rc = audio_stream_service(stream);
      // The same tolerated case as in service_until(): there is an item, but the stream is not
      // started yet.
      if (rc == ZARN_EINVAL && stream->current && !stream->started) rc = 0;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      if (stream->format_known && !stream->started) {
        EXPECT_EQ(audio_stream_start(stream, 0), 0);
        continue;
      }
      if (!stream->started) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      // The channels are pulled by equal amounts in each pass, so they move through the packets
      // together.
      for (uint32_t c = 0; c < stream->format.channel_count; ++c) {
        // The filler would show up in the compared samples if a decode counted samples that it had
        // not written.
        Samples buf(pull, 99.0f);
        uint64_t got = 0;
        EXPECT_EQ(audio_stream_decode(stream, c, buf.data(), pull, &got), 0);
        out[c].insert(out[c].end(), buf.begin(), buf.begin() + (long)got);
      }
      // Runs after the pulls so that their sample counts can be reported; without this pass the
      // positions would stand still.
      EXPECT_EQ(stream_feed_set_update(&set), 0);
      if (positions_ok && stream->items.active_first && stream->items.active_first->has_data) {
        // The first item's position is what the report channel reported as played.
        StreamItem* first = stream->items.active_first;
        StreamItemQuery q;
        EXPECT_EQ(audio_stream_query_item(stream, first->id, &q), 0);
        EXPECT_EQ(q.state, 2);
        // Widened to 64 bits before multiplying: at 48000 samples per second a 32-bit product
        // would overflow after about 89 seconds.
        EXPECT_EQ(q.position_ms, (uint32_t)((uint64_t)first->played * 1000 / first->sample_rate));
        positions_ok->push_back((int32_t)first->played);
      }
      // The old format must be played out before it is replaced. The flush comes first because a
      // pending format is refused while the stream is started; the next passes then start the
      // stream again with the new format.
      if (audio_stream_has_pending_format(stream) && audio_stream_buffered(stream) == 0) {
        StreamStepResult step;
        EXPECT_EQ(audio_stream_flush(stream, &step), 0);
        EXPECT_EQ(audio_stream_apply_pending_format(stream), 0);
      }
    }
    return out;
  }

  StreamServiceRig rig;
  StreamFeedSet set = {};
  AudioStream* stream = nullptr;
};

Samples cat(const Samples& a, const Samples& b) {
  Samples out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

TEST_F(AudioStreamTest, FileAndMemoryItemsDecodeToTheirBlocksSamples) {
  AdpcmTestItem item;
  item.channels = 2;
  item.rate = 44100;
  // 11 blocks in all, so 11 x 28 = 308 samples per channel.
  item.blocks = {3, 1, 5, 2};
  // Places the item at offset 40 of the file, the offset given when it is queued.
  item.before = std::vector<uint8_t>(40, 0x5A);
  std::vector<uint8_t> bytes = adpcm_test_item(item);
  AdpcmTestItem prefixed = item;  // below revision 3: history prefixes
  prefixed.revision = 2;
  prefixed.seed = 9;
  prefixed.before.clear();
  std::vector<uint8_t> memory = adpcm_test_item(prefixed);
  open({bytes_file_of("music/a.str", bytes)});
  // The low part of each id is this base and the serial moves in steps of 0x100, which gives 0x103
  // and then 0x203.
  audio_stream_set_id_base(stream, 3);
  StreamQueueResult a = audio_stream_queue_file(stream, "music/a.str", 40, 0);
  EXPECT_EQ(a.code, 0);
  EXPECT_EQ(a.id, 0x103);
  EXPECT_EQ(a.id_again, 0x103);
  EXPECT_EQ(a.done, 1);
  SharedBuffer* buffer = stream_shared_buffer(memory);
  StreamQueueResult b = audio_stream_queue_memory(stream, buffer, 0, 0);
  // The test gives up its reference before anything has played, so the queued item has to keep the
  // memory alive.
  shared_buffer_release(&buffer);
  EXPECT_EQ(b.id, 0x203);
  // These are sample counts of whichever item is first. When the second item takes over, the count
  // falls back to at most one pull of 100, which the check below allows.
  std::vector<int32_t> positions;
  std::vector<Samples> got = play(100, &positions);
  // Separate runs are right here although the format is shared: the second item's prefixes bring
  // its own history, so nothing carries over from the first.
  std::vector<Samples> want_a = expected(item), want_b = expected(prefixed);
  for (uint32_t c = 0; c < 2; ++c) {
    ASSERT_EQ(got[c].size(), want_a[c].size() + want_b[c].size()) << c;
    EXPECT_EQ(got[c], cat(want_a[c], want_b[c])) << c;
  }
  EXPECT_FALSE(audio_stream_has_pending_format(stream));
  // Positions only ever advance, by the report channel's pulls.
  for (size_t i = 1; i < positions.size(); ++i) EXPECT_TRUE(positions[i] >= positions[i - 1] || positions[i] <= 100);
  EXPECT_EQ(stream->items.free_count, 4u);
  EXPECT_EQ(stream->first_error, 0);
}

TEST_F(AudioStreamTest, PositionsAdvanceByExactlyTheReportedSamples) {
  AdpcmTestItem item;
  item.rate = 1000;  // 1 sample per ms
  // 8 blocks x 28 samples make 224 samples, which last 224 ms at this rate.
  item.blocks = {4, 4};
  open({bytes_file_of("x.str", adpcm_test_item(item))});
  StreamQueueResult a = audio_stream_queue_file(stream, "x.str", 0, 0);
  // Both blocks must be in the queue first, so that no pull comes up short and the buffered time
  // covers the whole item.
  ASSERT_TRUE(service_until([&] { return stream->started && stream->queue.pushed == 2; }));
  float buf[50];
  uint64_t got = 0;
  uint32_t pulled = 0;
  // Four pulls of 37 decode 148 samples, while the positions seen are 0, 37, 74 and 111: one pull
  // behind.
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(audio_stream_decode(stream, 0, buf, 37, &got), 0);
    ASSERT_EQ(got, 37u);
    ASSERT_EQ(stream_feed_set_update(&set), 0);
    StreamItemQuery q;
    ASSERT_EQ(audio_stream_query_item(stream, a.id, &q), 0);
    // The pull before this one has been reported; this one is reported by the next.
    EXPECT_EQ(q.position_ms, pulled) << round;
    EXPECT_EQ(q.remaining_ms, 224 - pulled);
    EXPECT_EQ(q.buffered_ms, 224 - pulled);
    pulled += 37;
  }
  StreamQuery sq;
  ASSERT_EQ(audio_stream_query(stream, &sq), 0);
  EXPECT_EQ(sq.active, 1u);
  EXPECT_EQ(sq.first_id, a.id);
  EXPECT_EQ(sq.buffered_ms, 224u - 111u);
  StreamItemQuery none;
  // An id that names no item is no error: the call succeeds and reports state 3.
  EXPECT_EQ(audio_stream_query_item(stream, a.id + 0x100, &none), 0);
  EXPECT_EQ(none.state, 3);
  // A flush reports the last pull first: the item counts every sample decoded.
  StreamStepResult step;
  ASSERT_EQ(audio_stream_flush(stream, &step), 0);
  EXPECT_EQ(step.done, 1);
  StreamItemQuery q;
  ASSERT_EQ(audio_stream_query_item(stream, a.id, &q), 0);
  // The position is now 148, up from 111, because the flush delivered the pull that was still
  // waiting.
  EXPECT_EQ(q.position_ms, pulled);
  EXPECT_EQ(stream->started, 0);
}

TEST_F(AudioStreamTest, UnsupportedAndMalformedItemsFailTheService) {
  AdpcmTestItem seven;
  seven.channels = 7;
  seven.blocks = {1};
  AdpcmTestItem codec8;
  codec8.codec = 8;
  codec8.blocks = {1};
  std::vector<uint8_t> headerless = stream_data_block(stream_data_channels(28, {std::vector<uint8_t>(15, 0)}, false));
  // Both hand-made items are given an end block, because memory without one is refused at queueing
  // and would not reach the service.
  std::vector<uint8_t> end = stream_end_block();
  headerless.insert(headerless.end(), end.begin(), end.end());
  StreamTestHeader broken;
  broken.items = stream_item_int(0x82, 1, 1);
  broken.end = false;  // no end byte in the block
  std::vector<uint8_t> bad = stream_header_block(broken);
  bad.insert(bad.end(), end.begin(), end.end());
  struct Case { const char* name; std::vector<uint8_t> bytes; int rc; } cases[] = {
      {"7 channels", adpcm_test_item(seven), ZARN_ENOTSUP},
      {"codec 8", adpcm_test_item(codec8), ZARN_ENOTSUP},
      {"data before any header", headerless, ZARN_EINVAL},
      {"header without its end byte", bad, ZARN_EINVAL},
  };
  open({synthetic_text_file("a.txt", "a")});
  for (const Case& c : cases) {
    SharedBuffer* buffer = stream_shared_buffer(c.bytes);
    StreamQueueResult q = audio_stream_queue_memory(stream, buffer, 0, 0);
    shared_buffer_release(&buffer);
    ASSERT_EQ(q.code, 0) << c.name;
    int32_t last = 0;
    // The condition is never met, so the wait ends on the service's error, or on the deadline. Its
    // result is ignored and the code left in last is checked.
    service_until([&] { return false; }, &last);
    EXPECT_EQ(last, c.rc) << c.name;
    EXPECT_EQ(stream->first_error, c.rc) << c.name;
    StreamStepResult step;
    ASSERT_EQ(audio_stream_stop(stream, &step, 1), 0) << c.name;
    EXPECT_EQ(step.done, 1);
    EXPECT_EQ(step.first_error, c.rc);
    // A stopped stream takes new items only after a reset, so each case leaves it ready for the
    // next.
    ASSERT_EQ(audio_stream_reset(stream, &step), 0);
    // Cleared by hand so that the next case cannot pass on this one's code: neighbouring cases
    // expect the same value.
    stream->first_error = 0;
  }
  // Memory without an end block is refused by the reader at queueing.
  SharedBuffer* buffer = stream_shared_buffer(adpcm_test_item(codec8));
  // Hides the end block by shortening the buffer. The length is put back before the release, so
  // the buffer is given up as it was made.
  buffer->length -= 8;
  StreamQueueResult q = audio_stream_queue_memory(stream, buffer, 0, 0);
  buffer->length += 8;
  shared_buffer_release(&buffer);
  EXPECT_EQ(q.code, ZARN_EINVAL);
  EXPECT_EQ(q.id, -1);
  // The refused item took no place in the table.
  EXPECT_EQ(stream->items.free_count, 4u);
}

TEST_F(AudioStreamTest, SameFormatPlaysOnAnotherRateWaitsForTheFirstToPlayOut) {
  AdpcmTestItem a, b, c;
  a.blocks = {2, 2};
  b.blocks = {1};
  b.seed = 2;
  c.blocks = {3};
  c.seed = 3;
  c.rate = 32000;
  open({bytes_file_of("a.str", adpcm_test_item(a)), bytes_file_of("b.str", adpcm_test_item(b)),
        bytes_file_of("c.str", adpcm_test_item(c))});
  for (const char* p : {"a.str", "b.str", "c.str"}) ASSERT_EQ(audio_stream_queue_file(stream, p, 0, 0).code, 0);
  // a and b share a format: b's header needs no change; c's waits.
  ASSERT_TRUE(service_until([&] { return audio_stream_has_pending_format(stream); }));
  EXPECT_EQ(stream->format.sample_rate, 48000);
  EXPECT_EQ(stream->pending.sample_rate, 32000);
  // The current item is the last one queued, the one whose format has to wait.
  EXPECT_EQ(stream->current, stream->items.active_last);
  // The first two items still have samples to play, so the amount left is not yet 0 and the change
  // cannot go ahead.
  EXPECT_EQ(audio_stream_buffered(stream), ZARN_EAGAIN);
  EXPECT_EQ(audio_stream_apply_pending_format(stream), ZARN_EINVAL);  // still started
  uint32_t pushed = stream->queue.pushed;
  EXPECT_EQ(audio_stream_service(stream), 0);
  EXPECT_EQ(stream->queue.pushed, pushed);  // nothing taken while the format waits
  std::vector<Samples> got = play(64);
  // The new format starts new decoders.
  std::vector<Samples> wab = expected_run({a, b}), wc = expected(c);
  EXPECT_EQ(got[0], cat(wab[0], wc[0]));
  EXPECT_EQ(stream->format.sample_rate, 32000);
}

TEST_F(AudioStreamTest, NegativeHoldKeepsTheStreamSilentWithoutLosingItsPlace) {
  AdpcmTestItem item;
  item.blocks = {2, 3};
  open({bytes_file_of("h.str", adpcm_test_item(item))});
  // A negative hold has no end of its own: the item waits until the hold is changed.
  StreamQueueResult q = audio_stream_queue_file(stream, "h.str", 0, -1);
  ASSERT_TRUE(service_until([&] { return stream->started; }));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(audio_stream_service(stream), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(stream->queue.pushed, 0u);
  float buf[16];
  // Makes every float a large non-zero number, so a zero written as padding would be noticed.
  memset(buf, 0x7F, sizeof buf);
  uint64_t got = 5;
  // A pull from the empty queue produces nothing and leaves the output alone.
  EXPECT_EQ(audio_stream_decode(stream, 0, buf, 16, &got), 0);
  EXPECT_EQ(got, 0u);
  for (float f : buf) EXPECT_NE(f, 0.0f);
  // Returns 0 when no item has the id and 1 when the hold was set.
  EXPECT_EQ(audio_stream_set_item_hold(stream, q.id + 0x100, 0), 0);
  // Only the low 16 bits are kept, so 0x10000 becomes 0 and releases the item.
  EXPECT_EQ(audio_stream_set_item_hold(stream, q.id, 0x10000), 1);  // 16 bits: 0
  EXPECT_EQ(stream->items.active_first->hold, 0);
  std::vector<Samples> out = play(50);
  // All 5 blocks, 140 samples, arrive from the first one on, so the silent period used up nothing.
  EXPECT_EQ(out[0], expected(item)[0]);
}

TEST_F(AudioStreamTest, PositiveHoldWaitsForBufferedTimeUnlessTheReaderIsDone) {
  AdpcmTestItem item;
  // 28 samples last less than a millisecond at the default rate, so buffering alone cannot satisfy
  // the hold.
  item.blocks = {1};
  open({bytes_file_of("p.str", adpcm_test_item(item))});
  // Far more than the item holds: the hold ends once the reader has read the file through.
  audio_stream_queue_file(stream, "p.str", 0, 30000);
  std::vector<Samples> out = play(50);
  EXPECT_EQ(out[0], expected(item)[0]);
}

TEST_F(AudioStreamTest, FullItemsIdsAndSerialWrap) {
  // Room for two items, so that the third one queued finds the table full.
  open({synthetic_text_file("a.txt", "a")}, 2);
  AdpcmTestItem item;
  item.blocks = {1};
  SharedBuffer* buffer = stream_shared_buffer(adpcm_test_item(item));
  audio_stream_set_id_base(stream, 7);
  // One step before the last serial: the next item gets the last one and the item after it wraps
  // to 0.
  stream->serial = (int32_t)AUDIO_STREAM_SERIAL_LAST - 0x100;
  StreamQueueResult a = audio_stream_queue_memory(stream, buffer, 0, 0);
  StreamQueueResult b = audio_stream_queue_memory(stream, buffer, 0, 0);
  StreamQueueResult c = audio_stream_queue_memory(stream, buffer, 0, 0);
  EXPECT_EQ(a.id, (int32_t)AUDIO_STREAM_SERIAL_LAST | 7);
  EXPECT_EQ(b.id, 7);  // the serial after 0x7FFFFF00 is 0
  // A full table is not an error: the code is 0 and only done and the id tell that nothing was
  // queued, so a caller must look at those as well.
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.id, AUDIO_STREAM_ID_NO_ITEM);
  EXPECT_EQ(c.done, 0);
  EXPECT_EQ(audio_stream_queue_memory(stream, nullptr, 0, 0).code, ZARN_EINVAL);
  // One character more than the longest path accepted.
  std::string longest(AUDIO_STREAM_PATH_MAX + 1, 'a');
  EXPECT_EQ(audio_stream_queue_file(stream, longest.c_str(), 0, 0).code, ZARN_ENOTSUP);
  shared_buffer_release(&buffer);
  StreamStepResult step;
  ASSERT_EQ(audio_stream_stop(stream, &step, 1), 0);
  EXPECT_EQ(stream->items.free_count, 2u);
  EXPECT_EQ(stream->items.active_count, 0u);
}

TEST_F(AudioStreamTest, ChannelReaderStepsAndResumes) {
  AdpcmTestItem item;
  item.blocks = {6};
  item.rate = 32000;
  // A feed set of two entries, small enough for the test to fill by hand.
  open({bytes_file_of("r.str", adpcm_test_item(item))}, 4, 2);
  audio_stream_queue_file(stream, "r.str", 0, 0);
  ASSERT_TRUE(service_until([&] { return stream->queue.pushed == 1; }));
  Samples in = expected(item)[0];
  StreamChannelReader r;
  // The step is a 16.16 fixed-point count of input samples per output sample, with 0x1000 as
  // normal pitch: 64000 / 32000 = 2, or 0x20000.
  ASSERT_EQ(stream_channel_reader_init(&r, stream, 0, 64000, 32000, 0x1000), 0);
  EXPECT_EQ(r.step, 0x20000u);
  // A ratio too large for the step is cut to the maximum instead of failing, while an output rate
  // of 0 below is refused.
  ASSERT_EQ(stream_channel_reader_init(&r, stream, 0, 65535, 1, 0x1000), 0);
  EXPECT_EQ(r.step, (uint32_t)STREAM_READER_STEP_MAX);
  EXPECT_EQ(stream_channel_reader_init(&r, stream, 0, 1, 0, 0x1000), ZARN_EINVAL);
  ASSERT_EQ(stream_channel_reader_init(&r, stream, 0, 64000, 32000, 0x1000), 0);
  float scratch[64], other[64], out[16];
  uint32_t made = 0;
  // 16 outputs at double speed need 32 input samples and the 4-sample tail, 36 in all, so a
  // scratch of 35 is one short.
  EXPECT_EQ(stream_channel_reader_read(&r, 16, out, scratch, 35, &made), ZARN_ENOSPC);
  // Double speed: two input samples per output sample.
  ASSERT_EQ(stream_channel_reader_read(&r, 10, out, scratch, 64, &made), 0);
  ASSERT_EQ(made, 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], in[2 * i]) << i;
  EXPECT_EQ(stream->pending_consumed[0], 24);  // 20 stepped over and the 4-sample tail
  // The next read starts from the tail: input 20 on.
  ASSERT_EQ(stream_channel_reader_read(&r, 5, out, scratch, 64, &made), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in[20 + 2 * i]) << i;
  // The feed set (2 entries) fills up: the read stops in progress and resumes only with
  // the same arguments.
  ASSERT_EQ(stream_feed_set_update(&set), 0);
  // Marks the set as full without queueing anything, so the next read cannot report what it
  // consumes.
  set.length = set.capacity;
  EXPECT_EQ(stream_channel_reader_read(&r, 5, out, scratch, 64, &made), ZARN_ENOSPC);
  EXPECT_EQ(stream_channel_reader_read(&r, 5, out, other, 64, &made), ZARN_EBUSY);
  EXPECT_EQ(stream_channel_reader_read(&r, 6, out, scratch, 64, &made), ZARN_EBUSY);
  // The pitch is locked too, since a new step would change how much input the unfinished read
  // needs.
  EXPECT_EQ(stream_channel_reader_set_pitch(&r, 32000, 32000, 0x1000), ZARN_EBUSY);
  set.length = 0;
  ASSERT_EQ(stream_channel_reader_read(&r, 5, out, scratch, 64, &made), 0);
  // Continues at input 30, straight after the last completed read: the interrupted attempts
  // neither lost nor repeated a sample.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in[30 + 2 * i]) << i;
  // 1.25 speed: linear interpolation with a 16-bit fraction.
  ASSERT_EQ(stream_channel_reader_set_pitch(&r, 32000, 32000, 0x1400), 0);
  EXPECT_EQ(r.step, 0x14000u);
  ASSERT_EQ(stream_channel_reader_read(&r, 8, out, scratch, 64, &made), 0);
  for (int i = 0; i < 8; ++i) {
    // Input 40 is where the reads so far have ended. For i = 1 the position is 41.25: index 41 and
    // fraction 0x4000.
    uint32_t pos = 40 * 0x10000 + (uint32_t)i * 0x14000;
    float s0 = in[pos >> 16], s1 = in[(pos >> 16) + 1];
    // Turns the 16-bit fraction into a weight from 0 up to 1: 0x4000 shifted by 15 is 2^29, and
    // times 2^-31 that is 0.25. The order of operations matters because the floats are compared
    // exactly.
    float w = (float)((pos & 0xFFFF) << 15) * 4.656612873077393e-10f;
    EXPECT_EQ(out[i], (s1 - s0) * w + s0) << i;
  }
  // Eight steps of 1.25 advance 10 whole samples, so the fraction returns to 0.
  EXPECT_EQ(r.fraction, (8u * 0x4000u) & 0xFFFFu);
  // A span past 32 bits is refused.
  r.step = STREAM_READER_STEP_MAX;
  EXPECT_EQ(stream_channel_reader_read(&r, 0x4000, out, scratch, 64, &made), ZARN_EOVERFLOW);
}

TEST_F(AudioStreamTest, UnitStepCopiesAndKeepsATail) {
  AdpcmTestItem item;
  item.blocks = {2};
  open({bytes_file_of("u.str", adpcm_test_item(item))});
  audio_stream_queue_file(stream, "u.str", 0, 0);
  ASSERT_TRUE(service_until([&] { return stream->queue.pushed == 1; }));
  Samples in = expected(item)[0];
  StreamChannelReader r;
  // Equal rates at normal pitch give a step of exactly one sample.
  ASSERT_EQ(stream_channel_reader_init(&r, stream, 0, 48000, 48000, 0x1000), 0);
  float scratch[64], out[40];
  uint32_t made = 0;
  ASSERT_EQ(stream_channel_reader_read(&r, 20, out, scratch, 64, &made), 0);
  EXPECT_EQ(Samples(out, out + 20), Samples(in.begin(), in.begin() + 20));
  // The first read took 24 samples for its 20 outputs; this one begins with the 4 it kept, so the
  // outputs join at input 20.
  ASSERT_EQ(stream_channel_reader_read(&r, 30, out, scratch, 64, &made), 0);
  ASSERT_EQ(made, 30u);
  EXPECT_EQ(Samples(out, out + 30), Samples(in.begin() + 20, in.begin() + 50));
  // The item has 56 samples: this read gets the last 2 after the tail, zero padded.
  ASSERT_EQ(stream_channel_reader_read(&r, 10, out, scratch, 64, &made), 0);
  EXPECT_EQ(made, 10u);
  // 50 samples are out already, so outputs 0 to 5 are inputs 50 to 55 and the rest of the 10 is
  // padding.
  EXPECT_EQ(out[5], in[55]);
  EXPECT_EQ(out[6], 0.0f);
  // Nothing more decodes: 0 frames.
  ASSERT_EQ(stream_channel_reader_read(&r, 10, out, scratch, 64, &made), 0);
  EXPECT_EQ(made, 0u);
}

// A read that finds the stream dry neither drops the look-ahead tail (the item's last
// samples) nor, before any data, puts zeros ahead of the first sample.
TEST_F(AudioStreamTest, UnitStepDryReadsKeepTheItemWhole) {
  AdpcmTestItem item;
  item.blocks = {2};
  open({bytes_file_of("d.str", adpcm_test_item(item))});
  audio_stream_queue_file(stream, "d.str", 0, 0);
  ASSERT_TRUE(service_until([&] { return stream->started; }));
  // The stream is started but no block has been queued yet, which is the dry moment this test
  // needs.
  ASSERT_EQ(stream->queue.pushed, 0u);
  Samples in = expected(item)[0];
  StreamChannelReader r;
  ASSERT_EQ(stream_channel_reader_init(&r, stream, 0, 48000, 48000, 0x1000), 0);
  float scratch[64], out[40];
  ASSERT_EQ(in.size(), 56u);
  // Preset to a non-zero value, to show that a dry read writes its count.
  uint32_t made = 7;
  ASSERT_EQ(stream_channel_reader_read(&r, 10, out, scratch, 64, &made), 0);
  EXPECT_EQ(made, 0u);
  ASSERT_TRUE(service_until([&] { return stream->queue.pushed == 1; }));
  ASSERT_EQ(stream_channel_reader_read(&r, 20, out, scratch, 64, &made), 0);
  ASSERT_EQ(made, 20u);
  EXPECT_EQ(Samples(out, out + 20), Samples(in.begin(), in.begin() + 20));
  // The 56 samples are all decoded: the last 4 wait in the tail.
  ASSERT_EQ(stream_channel_reader_read(&r, 32, out, scratch, 64, &made), 0);
  ASSERT_EQ(made, 32u);
  EXPECT_EQ(Samples(out, out + 32), Samples(in.begin() + 20, in.begin() + 52));
  // Nothing is left to decode, yet the tail still has to come out: 4 real samples followed by 4
  // zeros.
  ASSERT_EQ(stream_channel_reader_read(&r, 8, out, scratch, 64, &made), 0);
  ASSERT_EQ(made, 8u);
  EXPECT_EQ(Samples(out, out + 4), Samples(in.begin() + 52, in.end()));
  EXPECT_EQ(Samples(out + 4, out + 8), Samples(4, 0.0f));
  ASSERT_EQ(stream_channel_reader_read(&r, 8, out, scratch, 64, &made), 0);
  EXPECT_EQ(made, 0u);
}

TEST_F(AudioStreamTest, StopAndDestroyResumeAfterAPacketHeldElsewhere) {
  AdpcmTestItem item;
  item.channels = 2;
  item.blocks = {1, 1, 1};
  open({bytes_file_of("s.str", adpcm_test_item(item))});
  audio_stream_queue_file(stream, "s.str", 0, 0);
  ASSERT_TRUE(service_until([&] { return stream->queue.pushed == 3; }));
  float buf[40];
  uint64_t got = 0;
  // 40 samples per channel run past the first block's 28, so both channels stand inside the second
  // block.
  ASSERT_EQ(audio_stream_decode(stream, 0, buf, 40, &got), 0);
  ASSERT_EQ(audio_stream_decode(stream, 1, buf, 40, &got), 0);
  // Takes the packet at the queue's read position. The extra reference below stands for another
  // owner and keeps the stop from finishing.
  StreamPacket* held = stream->queue.ring[stream->queue.read].packet;
  int32_t done = 0;
  ASSERT_EQ(stream_packet_retain(held, &done), 0);
  StreamStepResult step;
  EXPECT_EQ(audio_stream_stop(stream, &step, 0), ZARN_EBUSY);
  EXPECT_EQ(step.done, 0);
  // Until the interrupted stop is finished, servicing, queueing and resetting are all turned away;
  // only another stop makes progress.
  EXPECT_EQ(audio_stream_service(stream), ZARN_EBUSY);
  EXPECT_EQ(audio_stream_queue_file(stream, "s.str", 0, 0).code, ZARN_EBUSY);
  EXPECT_EQ(audio_stream_reset(stream, &step), ZARN_EBUSY);
  EXPECT_EQ(audio_stream_stop(stream, &step, 0), ZARN_EBUSY);
  ASSERT_EQ(stream_packet_release(held, &done), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc = ZARN_EBUSY;
  // Repeated calls resume the same stop. Busy and try-again are the two codes allowed on the way.
  while (std::chrono::steady_clock::now() < deadline && (rc = audio_stream_stop(stream, &step, 0)) != 0) {
    ASSERT_TRUE(rc == ZARN_EBUSY || rc == ZARN_EAGAIN) << rc;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(step.done, 1);
  EXPECT_EQ(stream->items.free_count, 4u);
  // A finished stop leaves nothing behind: the items are free, the reader holds nothing live and
  // the format is forgotten.
  EXPECT_EQ(reader_live(stream->reader), 0);
  EXPECT_EQ(audio_stream_format(stream), nullptr);
  ASSERT_EQ(audio_stream_reset(stream, &step), 0);

  // Again, then destroy with a packet held elsewhere.
  audio_stream_queue_file(stream, "s.str", 0, 0);
  ASSERT_TRUE(service_until([&] { return stream->queue.pushed == 3; }));
  held = stream->queue.ring[stream->queue.read].packet;
  ASSERT_EQ(stream_packet_retain(held, &done), 0);
  FileStatus status;
  EXPECT_EQ(audio_stream_destroy(&stream, &status, &step, 0), ZARN_EBUSY);
  // A destroy that could not finish keeps the caller's pointer, which is needed to call it again.
  ASSERT_NE(stream, nullptr);
  // From here on the stream only accepts its own destruction, so queueing is refused.
  EXPECT_EQ(stream->closing, 1);
  EXPECT_EQ(audio_stream_queue_file(stream, "s.str", 0, 0).code, ZARN_EBUSY);
  ASSERT_EQ(stream_packet_release(held, &done), 0);
  // The fixture's teardown finishes it.
}

TEST_F(AudioStreamTest, StopWhileTheReaderIsStillOpeningFinishesOnALaterCall) {
  AdpcmTestItem item;
  // 120 blocks make a longer item, so the reader still has work to do when the stop arrives.
  item.blocks = {40, 40, 40};
  open({bytes_file_of("big.str", adpcm_test_item(item))});
  // Where the stop catches the reader depends on timing, so it is tried five times on one stream,
  // which also shows that a reset makes it usable again.
  for (int round = 0; round < 5; ++round) {
    audio_stream_queue_file(stream, "big.str", 0, 0);
    audio_stream_service(stream);
    StreamStepResult step;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int rc = ZARN_EBUSY;
    while (std::chrono::steady_clock::now() < deadline && (rc = audio_stream_stop(stream, &step, 0)) != 0) {
      ASSERT_TRUE(rc == ZARN_EBUSY || rc == ZARN_EAGAIN) << rc;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(stream->items.free_count, 4u);
    ASSERT_EQ(audio_stream_reset(stream, &step), 0);
  }
}

TEST_F(AudioStreamTest, QueryWithoutAByteRateUsesTheSamplesAlone) {
  AdpcmTestItem item;
  item.rate = 1;  // 136 x 1 / 256 rounds to a byte rate of 0
  item.blocks = {1};
  open({bytes_file_of("z.str", adpcm_test_item(item))});
  audio_stream_queue_file(stream, "z.str", 0, 0);
  ASSERT_TRUE(service_until([&] { return stream->format_known; }));
  // With a rate of 0 there is nothing to divide a byte count by, and the query must still succeed.
  EXPECT_EQ(stream->items.active_first->byte_rate, 0u);
  StreamQuery q;
  ASSERT_EQ(audio_stream_query(stream, &q), 0);
  EXPECT_EQ(q.active, 1u);
}

TEST_F(AudioStreamTest, PullLinesAreWrittenWhenTraceRecordsAreOn) {
  AdpcmTestItem item;
  item.blocks = {1};
  open({bytes_file_of("t.str", adpcm_test_item(item))});
  audio_stream_queue_file(stream, "t.str", 0, 0);
  ASSERT_TRUE(service_until([&] { return stream->queue.pushed == 1; }));
  std::string text;
  // A new thread is used so that the switch is read with its new value, whatever the test's own
  // thread has read before.
  std::thread traced([&] {
    // The switch is read once per thread.
    test_env_set("ZARN_PROFILE_TIMESERIES", "1");
    x87_environment_init();
    float buf[40];
    uint64_t got = 0;
    // The three pulls ask for 60 samples of an item with 28: they get 20, then 8 with 12 missing,
    // then none. That gives the one partial pull, 12 padded samples and one empty pull in the
    // line.
    EXPECT_EQ(audio_stream_decode(stream, 0, buf, 20, &got), 0);
    EXPECT_EQ(audio_stream_decode(stream, 0, buf, 20, &got), 0);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(audio_stream_decode(stream, 0, buf, 20, &got), 0);
    // Capturing starts just before the flush, which is the call that writes the line.
    StderrCapture capture;
    StreamStepResult step;
    EXPECT_EQ(audio_stream_flush(stream, &step), 0);
    text = capture.text();
    test_env_unset("ZARN_PROFILE_TIMESERIES");
  });
  // The text is filled in by the thread, so it is read only after the join.
  traced.join();
  char prefix[64];
  snprintf(prefix, sizeof prefix, "NATIVE_MUSIC_PULL stream=%p channel=0 codec=10 ", (void*)stream);
  EXPECT_EQ(text.find(prefix), 0u) << text;
  EXPECT_NE(text.find(" requested=60 decoded=28 partial=1 padded=12 empty=1 first_partial_ns="), std::string::npos) << text;
  EXPECT_NE(text.find(" first_remaining="), std::string::npos) << text;
  // One newline means that the three pulls are summed up in a single line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

namespace {

// A media error handler that keeps the failing read in the reader's hands until released.
struct BlockingHandler {
  // Both counters are atomic because the handler runs outside the test's thread.
  std::atomic<int> entered{0};
  std::atomic<int> release{0};
  static void run(void* user) {
    BlockingHandler* h = (BlockingHandler*)user;
    // Counted before the wait, so the test learns that the read is held while it is still held.
    h->entered.fetch_add(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Gives up after two minutes, so a test that fails before releasing it does not hang for good.
    while (!h->release.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The count adds up over the handler's life: the first held read is awaited with 1 and the
  // second with 2.
  bool wait_entered(int n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (entered.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return entered.load() >= n;
  }
};

}  // namespace

TEST_F(AudioStreamTest, StopResetAndDestroyWaitForABusyReaderAndFinishWhenCalledAgain) {
  AdpcmTestItem item;
  item.blocks = {4};
  open({bytes_file_of("busy.str", adpcm_test_item(item))});
  // Touching the open image is what makes the next read fail and enter the handler. Where that is
  // not possible there is nothing to hold the reader with.
  if (!rig.media.touch_image()) GTEST_SKIP() << "the open image takes no writer here";
  BlockingHandler handler;
  MediaErrorFn old_fn;
  void* old_user;
  int32_t old_retries, installed;
  // Installed before anything is queued, so that the first read already meets it.
  ASSERT_EQ(file_service_set_error_handler(rig.service, BlockingHandler::run, &handler, 0, &old_fn, &old_user,
                                           &old_retries, &installed),
            0);
  StreamStepResult step;
  ASSERT_EQ(audio_stream_queue_file(stream, "busy.str", 0, 0).code, 0);
  ASSERT_TRUE(handler.wait_entered(1));
  // The reader's read is still in flight: the stop waits in its last phase.
  EXPECT_EQ(audio_stream_stop(stream, &step, 0), ZARN_EAGAIN);
  EXPECT_EQ(step.done, 0);
  // Phase 3 is where the stop waits for the reader. The phase is kept between calls and returns to
  // 0 once the stop is done.
  EXPECT_EQ(stream->stop_phase, 3u);
  EXPECT_EQ(audio_stream_reset(stream, &step), ZARN_EBUSY);
  EXPECT_EQ(audio_stream_queue_file(stream, "busy.str", 0, 0).code, ZARN_EBUSY);
  EXPECT_EQ(audio_stream_stop(stream, &step, 0), ZARN_EAGAIN);
  // The item stays active while its read is in flight, and is freed only by the stop that
  // finishes.
  EXPECT_EQ(stream->items.active_count, 1u);
  handler.release.store(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc = ZARN_EAGAIN;
  while (std::chrono::steady_clock::now() < deadline && (rc = audio_stream_stop(stream, &step, 0)) == ZARN_EAGAIN) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(step.done, 1);
  EXPECT_EQ(stream->items.free_count, 4u);
  EXPECT_EQ(stream->stop_phase, 0u);
  ASSERT_EQ(audio_stream_reset(stream, &step), 0);

  // Destroy meets the same busy reader in its last phase.
  handler.release.store(0);
  ASSERT_EQ(audio_stream_queue_file(stream, "busy.str", 0, 0).code, 0);
  ASSERT_TRUE(handler.wait_entered(2));
  FileStatus status;
  EXPECT_EQ(audio_stream_destroy(&stream, &status, &step, 0), ZARN_EAGAIN);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->destroy_phase, 3u);
  // Unlike a destroy held up by a packet, this one has already closed the stream, so the stop
  // below is invalid instead of busy.
  EXPECT_EQ(stream->closed, 1);
  EXPECT_EQ(audio_stream_destroy(&stream, &status, &step, 0), ZARN_EAGAIN);
  EXPECT_EQ(audio_stream_stop(stream, &step, 0), ZARN_EINVAL);  // closed
  handler.release.store(1);
  deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The last call frees the stream and clears the pointer, so the loop must not call again after a
  // 0.
  while (std::chrono::steady_clock::now() < deadline && (rc = audio_stream_destroy(&stream, &status, &step, 0)) == ZARN_EAGAIN) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(step.done, 1);
  // The handler is a local object, so the service has to let go of it before the test returns.
  file_service_set_error_handler(rig.service, nullptr, nullptr, 0, &old_fn, &old_user, &old_retries, &installed);
}
