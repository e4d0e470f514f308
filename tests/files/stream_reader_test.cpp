/*
 * Feeds the stream reader built chunk streams, from files and from shared memory, and checks that
 * packets reach their channels whole and in order, through ring wraps, damaged data, refused
 * arguments and teardown. An entry is added or queued, stream_reader_start_next() begins it, and
 * packets are popped and consumed until the channel is idle. consume_all() does this for one
 * channel, on its own thread where two channels are read at once, and sleeps on a Bell that the
 * reader rings. Readers from make() are stopped and destroyed in TearDown, before the base class
 * tears down.
 */
#include "files/stream_reader.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "host/common/status.h"
#include "tests/files/files_fixture.h"
#include "tests/support/stream_builder.h"

namespace {

const uint32_t kEnd = stream_tag('E', 'N', 'D', '!');
// Tags whose first byte is 'M' go to channel 1, tags starting "SC" to channel 2.
const StreamChannelSpec kRules[] = {{0xFF, 0x4D, 1, {}}, {0xFFFF, 0x4353, 2, {}}};

// Wakes consumers when the reader queued packets or changed state.
struct Bell {
  std::mutex m;
  std::condition_variable cv;
  uint64_t rings = 0;
  static void ring(StreamReader*, void* user) {
    Bell* b = (Bell*)user;
    std::lock_guard<std::mutex> g(b->m);
    b->rings++;
    b->cv.notify_all();
  }
  // Returns at once if the bell rang since seen was read. The 20 ms limit lets the caller look at
  // its own deadline again.
  void wait_after(uint64_t seen) {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::milliseconds(20), [&] { return rings != seen; });
  }
  uint64_t count() {
    std::lock_guard<std::mutex> g(m);
    return rings;
  }
};

struct Consumer {
  uint32_t channel;
  size_t hold;  // packets kept before the oldest is consumed
  std::vector<uint32_t> numbers;
  int error = 0;
  bool damaged = false;
  bool finished = false;
};

// Pops and consumes until the channel is idle, at most 30 s.
void consume_all(StreamReader* reader, Bell* bell, Consumer* c) {
  std::deque<StreamPacket*> held;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  StreamResult result;
  while (std::chrono::steady_clock::now() < deadline) {
    // Read before the pop. A packet queued between the pop and the wait then changes the count,
    // and the wait doesn't sleep through it.
    uint64_t seen = bell->count();
    StreamPacket* p = nullptr;
    int rc = stream_reader_pop_packet(reader, c->channel, &p);
    if (p) {
      // The packet is read before it is consumed, as its ring space may be used again afterwards.
      c->numbers.push_back(stream_chunk_number(p->data));
      if (!stream_chunk_intact(p->data)) c->damaged = true;
      held.push_back(p);
      // With hold = 3 the fourth packet makes the oldest go, so up to three keep their ring space
      // while the reader goes on.
      if (held.size() > c->hold) {
        stream_packet_consume(held.front(), &result);
        held.pop_front();
      }
      continue;
    }
    if (rc != 0) {
      c->error = rc;
      break;
    }
    // Held packets may be what fills the ring, so waiting here without giving one back could stall
    // the reader for good.
    if (!held.empty()) {
      // Nothing new: the slow consumer catches up by one.
      stream_packet_consume(held.front(), &result);
      held.pop_front();
      continue;
    }
    // Asked only once nothing is held, so finished also means that this consumer has given back
    // what it popped.
    int32_t idle = 0;
    stream_reader_channel_idle(reader, c->channel, &idle);
    if (idle) {
      c->finished = true;
      break;
    }
    bell->wait_after(seen);
  }
  // Packets are left here only after an error or at the deadline.
  for (StreamPacket* p : held) stream_packet_consume(p, &result);
}

class StreamReaderTest : public FilesTest {
 public:
  void TearDown() override {
    // By reference, so that a successful destroy clears the pointer in the vector as well.
    for (StreamReader*& r : readers) {
      if (!r) continue;
      StreamResult result;
      stop_all(r);
      FileStatus status;
      for (int i = 0; i < 1000 && r; ++i) {
        int rc = stream_reader_destroy(&r, &status, &result);
        // ZARN_EAGAIN means the reader still has work to wind up: wait, then ask again, up to
        // 1,000 times. Another code ends the loop.
        if (rc != ZARN_EAGAIN) {
          EXPECT_EQ(rc, 0);
          break;
        }
        int32_t waited = 0;
        stream_reader_wait(r, &waited);
      }
      EXPECT_EQ(r, nullptr);
    }
    FilesTest::TearDown();
  }
  void stop_all(StreamReader* r) {
    StreamResult result;
    EXPECT_EQ(stream_reader_stop_wait(r, &result), 0);
  }
  StreamReader* make(uint64_t ring, uint32_t capacity = 8, const StreamChannelSpec* rules = kRules,
                     uint32_t count = 2, uint32_t channels = 2) {
    StreamReader* r = nullptr;
    EXPECT_EQ(stream_reader_create(&r, service, ring, capacity, rules, count, channels), 0);
    readers.push_back(r);
    return r;
  }
  // A stream of mixed tags: expected numbers per channel.
  std::vector<uint8_t> mixed(uint32_t chunks, uint32_t seed, std::vector<uint32_t> expect[2]) {
    StreamBuilder b;
    std::mt19937 rng(seed);
    const uint32_t tags[] = {stream_tag('M', 'V', 'I', 'D'), stream_tag('S', 'C', 'A', 'U'),
                             stream_tag('S', 'D', 'x', 'x'), stream_tag('M', 'x', 'y', 'z')};
    for (uint32_t n = 0; n < chunks; ++n) {
      uint32_t t = tags[rng() % 4];
      b.chunk(t, 4 + rng() % 1800, n);
      if ((t & 0xFF) == 0x4D) expect[0].push_back(n);
      if ((t & 0xFFFF) == 0x4353) expect[1].push_back(n);
    }
    b.chunk(kEnd, 4, chunks);
    return b.bytes;
  }
  std::vector<StreamReader*> readers;
  Bell bell;
};

}  // namespace

TEST_F(StreamReaderTest, MixedTagsReachTheirChannelsInOrderThroughManyWraps) {
  std::vector<uint32_t> expect[2];
  std::vector<uint8_t> bytes = mixed(600, 3, expect);
  start({bytes_file("data/movie.mad", bytes)});
  // The 600 chunks average about 900 bytes, so the stream is many times the smallest ring but
  // usually fits the ring of 1 MiB without a wrap.
  for (uint64_t ring : {(uint64_t)STREAM_RING_MIN, (uint64_t)1 << 20}) {
    StreamReader* r = make(ring);
    stream_reader_set_notify(r, Bell::ring, &bell);
    StreamEntry* entry = nullptr;
    ASSERT_EQ(stream_reader_add_file(r, "data/movie.mad", 0, (int32_t)kEnd, &entry), 0);
    ASSERT_EQ(stream_reader_start_next(r), 0);
    // Both channels draw on one ring, so they are consumed side by side; a channel left alone
    // would keep its space and hold up the other.
    Consumer fast{0, 0, {}}, slow{1, 3, {}};
    std::thread a(consume_all, r, &bell, &fast);
    std::thread b(consume_all, r, &bell, &slow);
    a.join();
    b.join();
    EXPECT_TRUE(fast.finished && slow.finished) << ring;
    EXPECT_EQ(fast.error, 0);
    EXPECT_EQ(slow.error, 0);
    EXPECT_FALSE(fast.damaged || slow.damaged);
    EXPECT_EQ(fast.numbers, expect[0]) << ring;
    EXPECT_EQ(slow.numbers, expect[1]) << ring;
    FileStatus status;
    EXPECT_EQ(stream_reader_status(r, &status), 0);
    // The caller's hold on the entry has to go before TearDown, as a destroy answers ZARN_EBUSY
    // while it lasts.
    EXPECT_EQ(stream_reader_release_file(r, &entry), 0);
  }
}

TEST_F(StreamReaderTest, MemoryEntriesEndAtTheEndTagOrAnEndOfDataSize) {
  start({synthetic_text_file("b.txt", "bravo")});
  // A mask of 0 matches any tag, so the end chunks come out as packets too.
  const StreamChannelSpec all[] = {{0, 0, 1, {}}};
  StreamReader* r = make(STREAM_RING_MIN, 4, all, 1, 1);
  StreamBuilder s;
  s.chunk(stream_tag('A', 'A', 'A', 'A'), 100, 1);
  s.header(0, 0xFFFFFFFF);             // ends the data like an end chunk
  s.chunk(stream_tag('B', 'B', 'B', 'B'), 20, 2);  // never reached
  s.chunk(stream_tag('C', 'C', 'C', 'C'), 30, 3);
  s.chunk(kEnd, 4, 4);
  SharedBuffer* buffer = shared_buffer_create(s.bytes.size());
  memcpy(shared_buffer_data(buffer), s.bytes.data(), s.bytes.size());
  int32_t added = 0;
  ASSERT_EQ(stream_reader_add_memory(r, buffer, 0, (int32_t)kEnd, &added), 0);
  // Skips the first chunk (8 + 100), the bare header (8) and the B chunk (8 + 20), so this entry
  // starts at offset 144.
  uint64_t second = 108 + 8 + 28;  // the C chunk
  ASSERT_EQ(stream_reader_add_memory(r, buffer, second, (int32_t)kEnd, &added), 0);
  // A third entry over bytes without the end tag is refused.
  EXPECT_EQ(stream_reader_add_memory(r, buffer, second, 0x12345678, &added), ZARN_EINVAL);
  // The entries keep the buffer alive from here on; reading starts only after this.
  shared_buffer_release(&buffer);
  ASSERT_EQ(stream_reader_start_next(r), 0);
  std::vector<std::pair<int32_t, uint64_t>> seen;
  StreamPacket* p = nullptr;
  StreamResult result;
  StreamPacket* kept = nullptr;
  int32_t done = 0;
  // Stops at the first empty pop, so both entries have to come through without a wait.
  while (stream_reader_pop_packet(r, 0, &p) == 0 && p) {
    seen.push_back({p->tag, p->length});
    if (!kept) {
      ASSERT_EQ(stream_packet_retain(p, &done), 0);  // outlives its ring space
      kept = p;
    }
    ASSERT_EQ(stream_packet_consume(p, &result), 0);
  }
  EXPECT_EQ(kept->tag, -2);  // consumed, still readable
  EXPECT_EQ(kept->length, 108u);
  EXPECT_EQ(stream_packet_release(kept, &done), 0);
  // An end packet also covers the padding up to the next multiple of 128: 108 + 20 for the first
  // entry, 38 + 90 for the second.
  std::vector<std::pair<int32_t, uint64_t>> expect = {
      {(int32_t)stream_tag('A', 'A', 'A', 'A'), 108}, {(int32_t)kEnd, 20},  // padded to 128
      {(int32_t)stream_tag('C', 'C', 'C', 'C'), 38}, {(int32_t)kEnd, 128 - 38}};
  EXPECT_EQ(seen, expect);
  int32_t idle = 0;
  EXPECT_EQ(stream_reader_channel_idle(r, 0, &idle), 0);
  EXPECT_EQ(idle, 1);
}

TEST_F(StreamReaderTest, ADamagedStreamStopsOnlyItsOwnReader) {
  StreamBuilder bad;
  bad.chunk(stream_tag('M', 'A', 'A', 'A'), 40, 0);
  bad.header(stream_tag('M', 'B', 'B', 'B'), 7);  // shorter than its header
  bad.chunk(kEnd, 4, 1);
  std::vector<uint32_t> expect[2];
  std::vector<uint8_t> good = mixed(80, 9, expect);
  start({bytes_file("bad.str", bad.bytes), bytes_file("good.str", good), synthetic_text_file("b.txt", "bravo")});
  StreamReader* broken = make(STREAM_RING_MIN);
  StreamReader* healthy = make(STREAM_RING_MIN);
  stream_reader_set_notify(broken, Bell::ring, &bell);
  stream_reader_set_notify(healthy, Bell::ring, &bell);
  int32_t added = 0;
  ASSERT_EQ(stream_reader_queue_file(broken, "bad.str", 0, (int32_t)kEnd, &added), 0);
  ASSERT_EQ(stream_reader_queue_file(healthy, "good.str", 0, (int32_t)kEnd, &added), 0);
  ASSERT_EQ(stream_reader_start_next(broken), 0);
  ASSERT_EQ(stream_reader_start_next(healthy), 0);
  Consumer c{0, 0, {}};
  consume_all(broken, &bell, &c);
  EXPECT_EQ(c.error, ZARN_EINVAL);
  // The chunk ahead of the damaged header is still delivered.
  EXPECT_EQ(c.numbers, std::vector<uint32_t>{0});
  FileStatus status;
  EXPECT_EQ(stream_reader_status(broken, &status), ZARN_EINVAL);
  // The healthy reader was started before the other one failed and has to deliver its whole
  // stream. The shared bell may wake a consumer for the wrong reader, which costs it one more pop.
  Consumer v{0, 0, {}}, a{1, 0, {}};
  std::thread t(consume_all, healthy, &bell, &a);
  consume_all(healthy, &bell, &v);
  t.join();
  EXPECT_EQ(v.numbers, expect[0]);
  EXPECT_EQ(a.numbers, expect[1]);
  EXPECT_EQ(contents("b.txt"), "bravo");  // the service goes on
  // A stop clears the broken reader's error; it can read again.
  StreamResult result;
  EXPECT_EQ(stream_reader_stop_wait(broken, &result), 0);
  EXPECT_EQ(result.done, 1);
  EXPECT_EQ(stream_reader_status(broken, &status), 0);
}

TEST_F(StreamReaderTest, RefusedCreationsAndFullPlaylists) {
  start({synthetic_text_file("b.txt", "bravo")});
  StreamReader* r = nullptr;
  const StreamChannelSpec zero[] = {{0, 0, 0, {}}};
  const StreamChannelSpec low[] = {{0, 0, -3, {}}};
  const StreamChannelSpec high[] = {{0, 0, 2, {}}};
  // Each case spoils one thing in a valid call: no service, ring size, capacity, rules, rule
  // count, channel count or a rule's channel. The count of 17 has to be refused before the rules
  // are read, as kRules has two.
  struct Case {
    FileService* service;
    uint64_t ring;
    uint32_t capacity;
    const StreamChannelSpec* rules;
    uint32_t count, channels;
  } cases[] = {
      {nullptr, 6144, 2, kRules, 2, 2}, {service, 6143, 2, kRules, 2, 2}, {service, 0x80000000ull, 2, kRules, 2, 2},
      {service, 6144, 1, kRules, 2, 2}, {service, 6144, 257, kRules, 2, 2}, {service, 6144, 2, nullptr, 2, 2},
      {service, 6144, 2, kRules, 0, 1}, {service, 6144, 2, kRules, 17, 1}, {service, 6144, 2, kRules, 2, 3},
      {service, 6144, 2, zero, 1, 1},   {service, 6144, 2, low, 1, 1},   {service, 6144, 2, high, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_reader_create(&r, c.service, c.ring, c.capacity, c.rules, c.count, c.channels), ZARN_EINVAL);
    EXPECT_EQ(r, nullptr);
  }
  // The capacity limits the playlist: two entries fit, the third is refused. The reader isn't
  // started, so the file's content plays no part.
  r = make(STREAM_RING_MIN, 2);
  int32_t added = 0;
  EXPECT_EQ(stream_reader_queue_file(r, "b.txt", 0, 1, &added), 0);
  EXPECT_EQ(stream_reader_queue_file(r, "b.txt", 0, 1, &added), 0);
  EXPECT_EQ(stream_reader_queue_file(r, "b.txt", 0, 1, &added), ZARN_ENOSPC);
  EXPECT_EQ(added, 0);
  StreamPacket* p = nullptr;
  EXPECT_EQ(stream_reader_pop_packet(r, 0, &p), 0);  // nothing yet, healthy
  // Two channels are popped as 0 and 1.
  EXPECT_EQ(stream_reader_pop_packet(r, 2, &p), ZARN_EINVAL);
}

TEST_F(StreamReaderTest, DestroyWaitsForTheCallersEntry) {
  StreamBuilder s;
  s.chunk(stream_tag('M', 'A', 'A', 'A'), 40, 0);
  s.chunk(kEnd, 4, 1);
  start({bytes_file("one.str", s.bytes)});
  StreamReader* r = nullptr;
  // Created directly and not through make(), so that TearDown doesn't destroy it a second time.
  ASSERT_EQ(stream_reader_create(&r, service, STREAM_RING_MIN, 4, kRules, 2, 2), 0);
  stream_reader_set_notify(r, Bell::ring, &bell);
  StreamEntry* entry = nullptr;
  ASSERT_EQ(stream_reader_add_file(r, "one.str", 0, (int32_t)kEnd, &entry), 0);
  ASSERT_EQ(stream_reader_start_next(r), 0);
  Consumer c{0, 0, {}};
  consume_all(r, &bell, &c);
  EXPECT_EQ(c.numbers, std::vector<uint32_t>{0});
  FileStatus status;
  StreamResult result;
  // Refused while the caller holds the entry; the reader stays usable, and the release below needs
  // it.
  EXPECT_EQ(stream_reader_destroy(&r, &status, &result), ZARN_EBUSY);
  ASSERT_EQ(stream_reader_release_file(r, &entry), 0);
  EXPECT_EQ(entry, nullptr);
  int rc = ZARN_EAGAIN;
  for (int i = 0; i < 100 && rc == ZARN_EAGAIN; ++i) {
    rc = stream_reader_destroy(&r, &status, &result);
    int32_t waited = 0;
    if (rc == ZARN_EAGAIN) stream_reader_wait(r, &waited);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(volume->open_handles, 0);
}

// In a ring of 6,144 bytes: a chunk of 1,100 bytes, one of 5,000 and the end. The first fill
// copies 6,016 bytes (the ring less its guard), 4,916 of them the start of the long chunk.
// Once the first packet is consumed, those bytes wrap to offset 76 and leave 1,024 bytes free:
// less than a read's minimum, with no packet left whose consumption could free more, while
// the chunk needs only 84.
TEST_F(StreamReaderTest, ALongChunkCompletesWhenNoPacketIsLeftToFreeSpace) {
  start({synthetic_text_file("b.txt", "bravo")});
  const StreamChannelSpec all[] = {{0, 0, 1, {}}};
  StreamReader* r = make(STREAM_RING_MIN, 4, all, 1, 1);
  StreamBuilder s;
  // The 8 bytes taken off are the chunk's header, which the builder adds.
  s.chunk(stream_tag('A', 'A', 'A', 'A'), 1100 - 8, 1);
  s.chunk(stream_tag('B', 'B', 'B', 'B'), 5000 - 8, 2);
  s.chunk(kEnd, 4, 3);
  SharedBuffer* buffer = shared_buffer_create(s.bytes.size());
  memcpy(shared_buffer_data(buffer), s.bytes.data(), s.bytes.size());
  int32_t added = 0;
  ASSERT_EQ(stream_reader_add_memory(r, buffer, 0, (int32_t)kEnd, &added), 0);
  shared_buffer_release(&buffer);
  ASSERT_EQ(stream_reader_start_next(r), 0);
  StreamPacket* p = nullptr;
  ASSERT_EQ(stream_reader_pop_packet(r, 0, &p), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->length, 1100u);
  StreamPacket* none = nullptr;
  EXPECT_EQ(stream_reader_pop_packet(r, 0, &none), 0);
  EXPECT_EQ(none, nullptr);
  // A pop without a packet returns 0 here as well as at the end, so the state is what tells the
  // two apart.
  EXPECT_EQ(r->state, STREAM_WAITING_FOR_SPACE);
  StreamResult result;
  // The 4,916 bytes moved to offset 76 end at 4,992, and 6,016 - 4,992 leaves the 1,024 free. The
  // loop below passes only if the reader goes on with that.
  ASSERT_EQ(stream_packet_consume(p, &result), 0);
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 8; ++i) {
    p = nullptr;
    ASSERT_EQ(stream_reader_pop_packet(r, 0, &p), 0);
    if (!p) break;
    EXPECT_TRUE(stream_chunk_intact(p->data));
    numbers.push_back(stream_chunk_number(p->data));
    ASSERT_EQ(stream_packet_consume(p, &result), 0);
  }
  // The long chunk and then the end chunk, which the catch-all rule delivers as well.
  EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 3}));
  int32_t idle = 0;
  EXPECT_EQ(stream_reader_channel_idle(r, 0, &idle), 0);
  EXPECT_EQ(idle, 1);
}

// The largest size a chunk may give is 0xFFFFFF; a chunk that large cannot fit this ring, so
// the reader fails instead of ending the entry as the sizes above do.
TEST_F(StreamReaderTest, AChunkOfTheLargestSizeIsAChunkNotTheEnd) {
  const uint32_t sizes[] = {0xFFFFFFu, 0x1000000u};
  std::vector<XisoInputFile> files;
  // The two streams differ only in the size of their second header. Chunk 1 behind it is delivered
  // in neither: the first reader fails there, the second takes it for the end.
  for (uint32_t size : sizes) {
    StreamBuilder s;
    s.chunk(stream_tag('M', 'A', 'A', 'A'), 40, 0);
    s.header(stream_tag('M', 'B', 'B', 'B'), size);
    s.chunk(stream_tag('M', 'C', 'C', 'C'), 40, 1);
    s.chunk(kEnd, 4, 2);
    files.push_back(bytes_file(size == 0xFFFFFF ? "largest.str" : "ended.str", s.bytes));
  }
  start(files);
  for (uint32_t size : sizes) {
    StreamReader* r = make(STREAM_RING_MIN);
    stream_reader_set_notify(r, Bell::ring, &bell);
    int32_t added = 0;
    ASSERT_EQ(stream_reader_queue_file(r, size == 0xFFFFFF ? "largest.str" : "ended.str", 0, (int32_t)kEnd, &added),
              0);
    ASSERT_EQ(stream_reader_start_next(r), 0);
    Consumer c{0, 0, {}};
    consume_all(r, &bell, &c);
    EXPECT_EQ(c.numbers, std::vector<uint32_t>{0}) << size;
    EXPECT_EQ(c.error, size == 0xFFFFFF ? ZARN_EINVAL : 0) << size;
    EXPECT_EQ(c.finished, size != 0xFFFFFF) << size;
  }
}

TEST(StreamChunks, HeadersAndMemoryScans) {
  StreamBuilder s;
  s.chunk(1, 0, 0);
  s.header(2, 0x1000000);  // end of data
  int32_t tag = 0;
  uint64_t size = 0;
  // 1 means a header was read, 0 that fewer than 8 bytes are there, and a negative value is an
  // error code.
  EXPECT_EQ(stream_chunk_header(s.bytes.data(), 7, 9, &tag, &size), 0);
  EXPECT_EQ(stream_chunk_header(s.bytes.data(), 8, 9, &tag, &size), 1);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(stream_chunk_header(s.bytes.data() + 8, 8, 9, &tag, &size), 1);
  // A header that ends the data reports the caller's end tag and a size of 8, not the tag and size
  // it holds.
  EXPECT_EQ(tag, 9);
  EXPECT_EQ(size, 8u);
  uint64_t end = 0;
  EXPECT_EQ(stream_memory_scan(s.bytes.data(), s.bytes.size(), 0, 9, &end), 0);
  // The end lies behind the closing header: 8 bytes of chunk and 8 of header.
  EXPECT_EQ(end, 16u);
  EXPECT_EQ(stream_memory_scan(s.bytes.data(), s.bytes.size(), 0, 5, &end), 0);  // end of data counts
  StreamBuilder cut;
  cut.header(1, 20);  // longer than the bytes
  EXPECT_EQ(stream_memory_scan(cut.bytes.data(), cut.bytes.size(), 0, 1, &end), ZARN_EINVAL);
  StreamBuilder tiny;
  tiny.header(1, 4);
  EXPECT_EQ(stream_chunk_header(tiny.bytes.data(), 8, 1, &tag, &size), -ZARN_EINVAL);
  // The ends of the sizes a chunk may give: 8 and 0xFFFFFF; 7 is an error, 0x1000000 the end.
  struct Case {
    uint32_t size;
    int result;
    int32_t tag;
    uint64_t size_out;
  } cases[] = {{7, -ZARN_EINVAL, 0, 0}, {8, 1, 3, 8}, {0xFFFFFF, 1, 3, 0xFFFFFF}, {0x1000000, 1, 9, 8},
               {0xFFFFFFFF, 1, 9, 8}};
  for (const Case& c : cases) {
    StreamBuilder h;
    h.header(3, c.size);
    EXPECT_EQ(stream_chunk_header(h.bytes.data(), 8, 9, &tag, &size), c.result) << c.size;
    EXPECT_EQ(tag, c.tag) << c.size;
    EXPECT_EQ(size, c.size_out) << c.size;
  }
  StreamBuilder largest;
  largest.header(3, 0xFFFFFF);  // a chunk far longer than the bytes, not their end
  EXPECT_EQ(stream_memory_scan(largest.bytes.data(), largest.bytes.size(), 0, 9, &end), ZARN_EINVAL);
}
