// Packet queues and the feed set over packets of the real stream reader: blocks go back to
// the reader once every channel took its segment, played samples move item positions, and
// every packet is consumed and released exactly once.
#include "audio/engine/stream/stream_feed.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "files/stream_reader.h"
#include "host/common/status.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/audio_stream_writer.h"

namespace {

const StreamChannelSpec kAll[] = {{0, 0, 1, {}}};
const int32_t kEnd = 0x6C454353;  // "SCEl"

// A reader over one memory entry of n data blocks of 64 bytes each.
struct FeedRig {
  // The destructor looks at ring, entries and reader to learn how far SetUp came, so these members
  // start out zeroed and a SetUp that stops half way is still torn down.
  StreamServiceRig files;
  StreamReader* reader = nullptr;
  StreamFeedSet set = {};
  StreamPacketQueue queue = {};
  StreamItemList items = {};
  StreamItem storage[4] = {};

  // ASSERT_* returns from the function it stands in and so needs a void one, which a constructor
  // is not. A report of -1 means no report channel.
  void SetUp(uint32_t blocks, uint32_t capacity, uint32_t channels, int32_t report) {
    ASSERT_TRUE(files.open({synthetic_text_file("a.txt", "a")}));
    ASSERT_EQ(stream_reader_create(&reader, files.service, 1 << 16, 4, kAll, 1, 1), 0);
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < blocks; ++i) {
      StreamTestData d;
      d.sample_count = 28;
      d.offsets = {0};
      // 56 bytes of data follow a 12-byte header and one 4-byte offset, so the data starts at byte
      // 16 and a packet is 72 bytes long.
      d.data.assign(56, (uint8_t)i);
      std::vector<uint8_t> b = stream_data_block(d);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> end = stream_end_block();
    bytes.insert(bytes.end(), end.begin(), end.end());
    SharedBuffer* buffer = stream_shared_buffer(bytes);
    int32_t added = 0;
    ASSERT_EQ(stream_reader_add_memory(reader, buffer, 0, kEnd, &added), 0);
    shared_buffer_release(&buffer);
    ASSERT_EQ(stream_reader_start_next(reader), 0);
    ASSERT_EQ(stream_feed_set_init(&set, 8), 0);
    for (StreamItem& it : storage) stream_item_list_push_free(&items, &it);
    ASSERT_EQ(stream_packet_queue_init(&queue, &set, capacity, 0, -1, &items), 0);
    ASSERT_EQ(stream_packet_queue_configure(&queue, channels, report), 0);
  }
  // The order matters: the set refuses to go while a queue is registered with it, and the queue's
  // packets must be back before the reader's live count can reach 0.
  ~FeedRig() {
    StreamStepResult step;
    if (queue.ring) {
      // A flush gives ZARN_EBUSY while a packet is still referenced elsewhere. The limit of 100
      // keeps a reference that never goes away from hanging the run.
      for (int i = 0; i < 100 && stream_packet_queue_flush(&queue, &step) == ZARN_EBUSY; ++i) {
      }
      EXPECT_EQ(stream_packet_queue_destroy(&queue), 0);
    }
    if (set.entries) {
      EXPECT_EQ(stream_feed_set_destroy(&set), 0);
    }
    if (reader) {
      StreamResult rest;
      for (StreamPacket* p = next(); p; p = next()) stream_packet_consume(p, &rest);
      // Every packet went back: the reader stops at once and is freed.
      EXPECT_EQ(live(), 0);
      StreamResult result;
      FileStatus status;
      EXPECT_EQ(stream_reader_stop(reader, &result), 0);
      EXPECT_EQ(stream_reader_destroy(&reader, &status, &result), 0);
    }
  }
  int64_t live() {
    recursive_lock_take(&reader->lock);
    int64_t n = reader->live;
    recursive_lock_drop(&reader->lock);
    return n;
  }
  StreamPacket* next() {
    StreamPacket* p = nullptr;
    EXPECT_EQ(stream_reader_pop_packet(reader, 0, &p), 0);
    return p;
  }
  // Pushes the next packet with its data split in channel halves.
  int push(uint32_t channels, StreamPacket** out = nullptr) {
    StreamPacket* p = next();
    if (!p) return -1;
    if (out) *out = p;
    const uint8_t* ptr[6] = {};
    // Three channels get 56 / 3 = 18 bytes each, starting at 16, 34 and 52. The last segment runs
    // to the packet's end at 72, so it picks up the 2 left over and is 20 long.
    uint32_t per = 56 / channels;
    for (uint32_t c = 0; c < channels; ++c) ptr[c] = p->data + 16 + c * per;
    int rc = stream_packet_queue_push(&queue, p, ptr, 28, 0);
    if (rc != 0) {
      // Refused: it stays ours to hand back.
      StreamResult result;
      stream_packet_consume(p, &result);
    }
    return rc;
  }
  // Folds result and flag into one number: 1 for a segment, 0 for nothing waiting, a negative code
  // for an error. The segment is copied out in every case, so read it only after a 1.
  int pop(uint32_t channel, StreamSegment* seg = nullptr) {
    StreamSegment s;
    int32_t has = 0;
    int rc = stream_packet_queue_pop(&queue, channel, &s, &has);
    if (seg) *seg = s;
    return rc == 0 ? has : -rc;
  }
  // Needs a free item; the rig has four and a test uses at most two. Taking the last one must
  // clear free_tail too, or the free list would keep pointing at an active item.
  StreamItem* activate(uint32_t total, uint32_t buffered) {
    StreamItem* it = items.free_head;
    items.free_head = it->next;
    if (!items.free_head) items.free_tail = nullptr;
    items.free_count--;
    stream_item_list_push_active(&items, it);
    it->total = total;
    it->buffered = buffered;
    it->played = 0;
    return it;
  }
};

}  // namespace

TEST(StreamFeed, InitAndConfigureRefuseBadValues) {
  StreamFeedSet set = {};
  EXPECT_EQ(stream_feed_set_init(nullptr, 4), ZARN_EINVAL);
  EXPECT_EQ(stream_feed_set_init(&set, 0), ZARN_EINVAL);
  EXPECT_EQ(stream_feed_set_init(&set, UINT64_MAX / 8), ZARN_EINVAL);
  ASSERT_EQ(stream_feed_set_init(&set, 4), 0);
  EXPECT_EQ(set.sequence, 1u);
  StreamItemList items = {};
  StreamPacketQueue q = {};
  struct Case { uint32_t capacity, channels; int32_t report; StreamItemList* items; int rc; } cases[] = {
      {1, 1, 0, &items, ZARN_EINVAL}, {32768, 1, 0, &items, ZARN_EINVAL}, {4, 7, 0, &items, ZARN_EINVAL},
      {4, 2, 2, &items, ZARN_EINVAL}, {4, 0, 0, &items, ZARN_EINVAL}, {4, 2, -2, &items, ZARN_EINVAL},
      {4, 2, 1, nullptr, ZARN_EINVAL}, {2, 0, -1, &items, 0},
  };
  // Every refused row must leave the queue as it was, since the same one is used again. The
  // accepted row has to stay last: once it has set the queue up, further inits fail. A report
  // channel must be -1 or below the channel count.
  for (const Case& c : cases) EXPECT_EQ(stream_packet_queue_init(&q, &set, c.capacity, c.channels, c.report, c.items), c.rc) << c.capacity;
  EXPECT_EQ(set.queues, 1u);
  EXPECT_EQ(stream_packet_queue_init(&q, &set, 4, 0, -1, &items), ZARN_EINVAL);  // already set up
  EXPECT_EQ(stream_packet_queue_room(&q), 0u);
  EXPECT_EQ(stream_packet_queue_configure(&q, 0, -1), ZARN_EINVAL);
  EXPECT_EQ(stream_packet_queue_configure(&q, 3, 3), ZARN_EINVAL);
  EXPECT_EQ(stream_packet_queue_configure(&q, 3, -1), 0);
  // A ring of 2 has room for 1 packet: one place stays empty. Before configure gave it channels
  // the room was 0.
  EXPECT_EQ(stream_packet_queue_room(&q), 1u);
  EXPECT_EQ(stream_feed_set_destroy(&set), ZARN_EBUSY);  // a queue is registered
  EXPECT_EQ(stream_packet_queue_destroy(&q), 0);
  EXPECT_EQ(stream_feed_set_destroy(&set), 0);
  EXPECT_EQ(stream_feed_set_destroy(&set), ZARN_EINVAL);
}

TEST(StreamFeed, TwoChannelBlockGoesBackOnlyAfterBothChannelsTookIt) {
  FeedRig r;
  r.SetUp(3, 8, 2, -1);
  ASSERT_EQ(r.push(2), 0);
  ASSERT_EQ(r.push(2), 0);
  EXPECT_EQ(r.live(), 4);  // three data blocks and the end block
  StreamSegment s;
  ASSERT_EQ(r.pop(0, &s), 1);
  // Channel 0 runs to channel 1's pointer, channel 1 to the packet's end.
  EXPECT_EQ(s.data, s.packet->data + 16);
  EXPECT_EQ(s.length, 28u);
  EXPECT_EQ(s.samples, 28u);
  ASSERT_EQ(r.pop(0), 1);
  EXPECT_EQ(r.pop(0), 0);
  EXPECT_EQ(r.set.length, 0u);
  ASSERT_EQ(r.pop(1, &s), 1);
  EXPECT_EQ(s.data, s.packet->data + 44);
  EXPECT_EQ(s.length, 28u);
  // Of the 56 pushed samples 28 still wait for channel 1 and 28 are in the block it just took.
  // That block stays out of the set although both channels took it, because the last segment still
  // points into it.
  EXPECT_EQ(r.queue.queued_samples, 28u);
  EXPECT_EQ(r.queue.decoder_samples, 28u);
  EXPECT_EQ(r.set.length, 0u);
  // The next pop hands the first block back.
  ASSERT_EQ(r.pop(1), 1);
  ASSERT_EQ(r.set.length, 1u);
  EXPECT_EQ(r.set.entries[0].kind, (uint32_t)STREAM_FEED_RELEASE);
  EXPECT_EQ(r.set.entries[0].sequence, 1u);
  // released moves when the entry is queued; the update then empties the set and brings live from
  // 4 to 3.
  EXPECT_EQ(r.queue.released, 1u);
  EXPECT_EQ(stream_feed_set_update(&r.set), 0);
  EXPECT_EQ(r.set.length, 0u);
  EXPECT_EQ(r.live(), 3);
}

TEST(StreamFeed, PlayedSamplesFinishItemsAndCarryOn) {
  FeedRig r;
  r.SetUp(1, 8, 1, 0);
  StreamItem* a = r.activate(28, 28);
  StreamItem* b = r.activate(56, 56);
  // The first 28 of the 40 samples finish a, which goes back to the free list; the other 12 carry
  // over to b and leave 56 - 12 = 44 buffered there.
  EXPECT_EQ(stream_packet_queue_report(&r.queue, 0, 40), 0);
  EXPECT_EQ(stream_feed_set_update(&r.set), 0);
  EXPECT_EQ(a->played, 28u);
  EXPECT_EQ(r.items.active_first, b);
  EXPECT_EQ(r.items.active_count, 1u);
  EXPECT_EQ(r.items.free_count, 3u);
  EXPECT_EQ(b->played, 12u);
  EXPECT_EQ(b->buffered, 44u);
  // The last item leaves, then a report finds nothing active: 22 latched, the entry stays.
  EXPECT_EQ(stream_packet_queue_report(&r.queue, 0, 44), 0);
  EXPECT_EQ(stream_feed_set_update(&r.set), 0);
  EXPECT_EQ(r.items.active_count, 0u);
  EXPECT_EQ(stream_packet_queue_report(&r.queue, 0, 5), 0);
  EXPECT_EQ(stream_feed_set_update(&r.set), ZARN_EINVAL);
  EXPECT_EQ(r.set.length, 1u);
  EXPECT_EQ(r.set.entries[0].samples, 5u);
  EXPECT_EQ(r.set.second_error, ZARN_EINVAL);
  // A failed entry is kept and tried again, so the same error comes back, and the waiting entry
  // also keeps the queue from being destroyed.
  EXPECT_EQ(stream_feed_set_update(&r.set), ZARN_EINVAL);
  EXPECT_EQ(stream_packet_queue_destroy(&r.queue), ZARN_EBUSY);
  // A flush's final pass drops it so the queue can go.
  StreamStepResult step;
  EXPECT_EQ(stream_packet_queue_flush(&r.queue, &step), 0);
  EXPECT_EQ(step.done, 1);
  EXPECT_EQ(step.first_error, ZARN_EINVAL);
  EXPECT_EQ(r.set.length, 0u);
}

TEST(StreamFeed, ReportOnlyCountsTheReportChannel) {
  FeedRig r;
  r.SetUp(1, 8, 2, 1);
  // Reports on another channel succeed without queueing anything, so a two-channel stream does not
  // count its samples twice.
  EXPECT_EQ(stream_packet_queue_report(&r.queue, 0, 40), 0);
  EXPECT_EQ(r.set.length, 0u);
  EXPECT_EQ(stream_packet_queue_report(&r.queue, 1, 40), 0);
  EXPECT_EQ(r.set.length, 1u);
  EXPECT_EQ(r.set.entries[0].kind, (uint32_t)STREAM_FEED_PLAYED);
  // An item must be active before the update: with none, the waiting report would end in
  // ZARN_EINVAL.
  r.activate(100, 100);
  EXPECT_EQ(stream_feed_set_update(&r.set), 0);
}

TEST(StreamFeed, PushIntoALaggingChannelGivesEagain) {
  FeedRig r;
  r.SetUp(5, 4, 2, -1);
  // A ring of 4 holds 3 packets. Channel 0 empties its side each time, but channel 1 takes none,
  // and the slowest channel decides the room.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(r.push(2), 0) << i;
    ASSERT_EQ(r.pop(0), 1);
  }
  EXPECT_EQ(r.queue.backlog[1], 3u);
  EXPECT_EQ(stream_packet_queue_room(&r.queue), 0u);
  EXPECT_EQ(r.push(2), ZARN_EAGAIN);
  // The bounds of a push.
  StreamPacket* p = r.queue.ring[0].packet;
  const uint8_t* inside[6] = {p->data + 8, p->data + 9};
  const uint8_t* outside[6] = {p->data + 8, p->data + p->length};
  // The queue is still full here, so ZARN_EINVAL instead of ZARN_EAGAIN shows that the arguments
  // are checked before the room. All three pushes are refused, so the ring's hold on p does not
  // change.
  EXPECT_EQ(stream_packet_queue_push(&r.queue, p, outside, 28, 0), ZARN_EINVAL);
  EXPECT_EQ(stream_packet_queue_push(&r.queue, p, inside, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(stream_packet_queue_push(&r.queue, nullptr, inside, 28, 0), ZARN_EINVAL);
  // Channel 1 catches up; blocks go back as it passes them.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(r.pop(1), 1);
  // An empty pop does work too: a pop hands back the block its channel took before, so the third
  // block goes back only on this fourth pop.
  EXPECT_EQ(r.pop(1), 0);
  EXPECT_EQ(r.queue.released, 3u);
  EXPECT_EQ(stream_feed_set_update(&r.set), 0);
  EXPECT_EQ(stream_packet_queue_room(&r.queue), 3u);
}

TEST(StreamFeed, FlushHoldsAPacketReferencedElsewhereAndFinishesLater) {
  FeedRig r;
  r.SetUp(3, 8, 1, -1);
  StreamPacket* first = nullptr;
  ASSERT_EQ(r.push(1, &first), 0);
  ASSERT_EQ(r.push(1), 0);
  int32_t done = 0;
  ASSERT_EQ(stream_packet_retain(first, &done), 0);
  StreamStepResult step;
  EXPECT_EQ(stream_packet_queue_flush(&r.queue, &step), ZARN_EBUSY);
  EXPECT_EQ(step.done, 0);
  EXPECT_EQ(stream_packet_queue_flush(&r.queue, &step), ZARN_EBUSY);
  int32_t pushed_while = r.push(1);
  EXPECT_EQ(pushed_while, ZARN_EBUSY);
  ASSERT_EQ(stream_packet_release(first, &done), 0);
  EXPECT_EQ(stream_packet_queue_flush(&r.queue, &step), 0);
  EXPECT_EQ(step.done, 1);
  EXPECT_EQ(step.first_error, 0);
  EXPECT_EQ(r.queue.pushed, 0u);
  // A finished flush leaves the queue without channels, as SetUp's init did, so it needs a
  // configure before the next push.
  EXPECT_EQ(r.queue.channels, 0u);
}

TEST(StreamFeed, RandomRunHandsEveryPacketBackExactlyOnce) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    FeedRig r;
    r.SetUp(40, 5, 1 + seed % 3, 0);
    // The mt19937 sequence is fixed by the standard and no distribution is used, so a failing seed
    // repeats everywhere.
    std::mt19937 rng(seed);
    uint32_t channels = r.queue.channels;
    // 40 blocks of 28 samples make 1120, far below 2^30, so the item never finishes and each
    // report finds it active.
    r.activate(1u << 30, 0);
    StreamItem* item = r.items.active_first;
    bool more = true;
    uint32_t reported = 0;
    for (int step = 0; step < 400; ++step) {
      uint32_t op = rng() % 4;
      if (op == 0 && more && stream_packet_queue_room(&r.queue) > 0) {
        int rc = r.push(channels);
        if (rc == -1) {
          more = false;
        } else {
          ASSERT_EQ(rc, 0);
          item->buffered += 28;
        }
      } else if (op == 1 || op == 2) {
        uint32_t c = rng() % channels;
        int got = r.pop(c);
        if (got == -ZARN_ENOSPC) {
          // The feed set's entries are full until its next pass.
          ASSERT_EQ(stream_feed_set_update(&r.set), 0);
          got = r.pop(c);
        }
        ASSERT_GE(got, 0);
        if (got && c == 0) {
          int rc = stream_packet_queue_report(&r.queue, 0, 28);
          if (rc == ZARN_ENOSPC) {
            ASSERT_EQ(stream_feed_set_update(&r.set), 0);
            rc = stream_packet_queue_report(&r.queue, 0, 28);
          }
          ASSERT_EQ(rc, 0);
          reported += 28;
        }
      } else {
        ASSERT_EQ(stream_feed_set_update(&r.set), 0);
      }
    }
    // Reports still in the set have not reached the item, so played is compared after one last
    // pass. The rig's destructor then checks that live is 0.
    ASSERT_EQ(stream_feed_set_update(&r.set), 0);
    EXPECT_EQ(item->played, reported) << seed;
    StreamStepResult step;
    ASSERT_EQ(stream_packet_queue_flush(&r.queue, &step), 0);
    EXPECT_EQ(step.first_error, 0);
    EXPECT_EQ(r.set.first_error, 0);
  }
}
