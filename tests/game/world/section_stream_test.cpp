/*
 * Tests that a section of property records, read from a file in chunks, ends up as claimed and
 * bound entries in a course world, and that damaged or refused input leaves claims balanced. Each
 * streaming test builds record bytes, cuts them into chunks, hands the file to a Streamer, opens a
 * section and steps it until it answers something other than ZARN_EAGAIN. Record creation goes
 * through a replaced operations table that logs payloads, so tests compare bytes, addresses and
 * entry objects. Teardown is part of the checking: the Streamer's destructor finishes the section
 * and expects idle staging and no pending claims.
 */
#include "game/world/section_stream.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "files/stream_reader.h"
#include "game/world/section_streamer.h"
#include "game/world/world_registration.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/status.h"
#include "tests/support/course_world_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/section_file_builder.h"

namespace {

const char* kPath = "data/worlds/t.xsb";

// Records of kind 0 become these objects; their payloads are kept to check the copies.
struct Creator {
  // Only the addresses matter: a test compares an entry's object with &objects[index]. Entries
  // with the same index in different rows or pools get the same address, so the comparison proves
  // the index but not the row.
  static int objects[8];
  std::vector<std::vector<uint8_t>> payloads;
  // Kept as integers because the tests look only at alignment and do not read through them; the
  // bytes themselves are compared through payloads.
  std::vector<uint64_t> payload_addresses;
  int create_code = 0;
  WorldPropertyOps ops{};
  // The table that was installed before this one, put back by the destructor so that one test's
  // operations do not reach the next.
  const WorldPropertyOps* before;
  static int create_fn(void* c, CourseWorld*, uint32_t, uint32_t slot, const uint8_t* p, uint64_t n, uint32_t,
                       void** out, uint32_t*) {
    Creator* r = (Creator*)c;
    // A nonzero code returns before anything is logged, so payloads holds accepted records only,
    // in the order they were created.
    if (r->create_code) return r->create_code;
    r->payloads.emplace_back(p, p + n);
    r->payload_addresses.push_back((uint64_t)(uintptr_t)p);
    *out = &objects[(slot >> 8) & 7];
    return 0;
  }
  static int discard_fn(void*, CourseWorld*, uint32_t, void*) { return 0; }
  Creator() {
    // Starts from the unbuilt table and replaces just create and discard, so the other operations
    // keep that table's behaviour. The context is this object's own address, so a Creator must
    // stay where it was constructed while its table is installed.
    ops = *world_property_ops_unbuilt();
    ops.context = this;
    ops.create = create_fn;
    ops.discard = discard_fn;
    before = world_property_ops_install(&ops);
  }
  ~Creator() { world_property_ops_install(before); }
};
int Creator::objects[8];

// Bytes step by 7 modulo 256, so seed 1 gives 1, 8, 15 and so on. Neighbouring bytes differ and
// the sequence repeats only after 256 bytes, which exposes a payload that was shifted, or joined
// wrongly at a chunk boundary.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i * 7);
  return v;
}

// The file carries kPath, the same path the tests pass when they open a section.
XisoInputFile xsb(const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = kPath;
  f.data = bytes;
  return f;
}

// Only its address is used, as a nonnull module for the pacer. OpenAndStepRefusals clears that
// pointer to show that a step then answers ZARN_ENODATA.
int fake_module;

// A world of rows 0 and 1 (pools of 8 entries; row 0 in the block pools) and the shared row,
// reading the file through a real stream reader.
struct Streamer {
  // Declared first, so it is constructed before the other members and destroyed after them: the
  // replaced operations stay installed through the whole teardown.
  Creator creator;
  FileServiceRig files;
  CourseWorldRig f;
  StreamReader* reader = nullptr;
  SlotBlockPools pools{};
  WorldStreamPacer pacer{};
  uint32_t ticks = 0;
  uint32_t steps = 0;

  // Builds the world from the bottom up: file service, reader, rows, block pools, stream, pacer.
  // The block argument is the size of one pool block; the failure cases pass 128 so that small
  // payloads can overflow or exhaust the pool.
  explicit Streamer(const std::vector<uint8_t>& file, uint64_t block = 4096) : files({xsb(file)}) {
    EXPECT_TRUE(files.started);
    StreamChannelSpec all{};
    all.target = 1;
    EXPECT_EQ(stream_reader_create(&reader, files.service, 352372, 2, &all, 1, 1), 0);
    // Two rows and two sections, which makes row 2 and section 2 the first values out of range in
    // the refusal tests.
    EXPECT_TRUE(f.create(2, 2));
    int16_t sizes[28];
    for (int i = 0; i < 28; ++i) sizes[i] = 8;
    EXPECT_EQ(course_world_row_create(&f.world, 0, sizes), 1);
    EXPECT_EQ(course_world_row_create(&f.world, 1, sizes), 1);
    // The rig's database has an empty shared row: give it pools too.
    EXPECT_EQ(world_slot_table_destroy(f.world.shared_row), 1);
    free(f.world.shared_row);
    f.world.shared_row = nullptr;
    EXPECT_EQ(course_world_shared_row_create(&f.world, sizes), 1);
    // Only the third size class has blocks, two of them. With 128-byte blocks and 100-byte
    // payloads in row 0, each block holds one payload, so a third record finds none free.
    const uint32_t counts[3] = {0, 0, 2};
    const uint32_t block_sizes[3] = {0, 0, (uint32_t)block};
    EXPECT_EQ(slot_block_pools_create(&pools, counts, block_sizes), 0);
    EXPECT_EQ(slot_block_pool_select(&pools, 0, "ROW0"), 0);
    EXPECT_EQ(slot_block_pool_select(&pools, 1, "ROW1"), 0);
    EXPECT_EQ(course_world_set_block_pools(&f.world, &pools), 1);
    // The section buffer comes back through course_world_close_take_reader in the destructor,
    // which frees it, so it has to be a malloc block. The staging starts zeroed.
    EXPECT_EQ(course_world_set_stream(&f.world, reader, (uint8_t*)malloc(WORLD_SECTION_BUFFER_SIZE),
                                      calloc(1, sizeof(WorldPropertyStaging))),
              1);
    pacer.module = (GameModule*)&fake_module;
    // The pacer reads the test's own counter, so time passes only when run() adds to it. Throttle
    // stays 0 here, which is why files of several chunks still finish while ticks stand still.
    pacer.ticks = &ticks;
    pacer.ticks_per_chunk = 19.2f;
    EXPECT_EQ(course_world_set_stream_pacer(&f.world, &pacer), 1);
  }
  WorldPropertyStaging* staging() { return (WorldPropertyStaging*)f.world.staging; }
  WorldSlotEntry& entry(uint32_t row, uint32_t pool, uint32_t index) {
    return course_world_row(&f.world, row)->entries[pool][index];
  }
  // Reserves room for four entries more than the record count, then returns the answer of the open
  // itself so that the caller can assert on it.
  int open(uint64_t records, uint64_t offset = 0, uint64_t section = 0) {
    EXPECT_EQ(course_world_section_reserve(&f.world, section, records + 4), 1);
    return course_world_section_open(&f.world, section, kPath, offset, records, 7);
  }
  // Steps until the section answers something other than 11, within a generous deadline.
  int run(uint32_t tick_step = 0) {
    // On a timeout the loop breaks with rc still ZARN_EAGAIN, so a stuck stream shows up as a
    // failed comparison and not as a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int rc;
    while ((rc = course_world_section_step(&f.world)) == ZARN_EAGAIN) {
      // Counts only the steps that answered ZARN_EAGAIN; the step that ends the loop is not
      // included.
      ++steps;
      ticks += tick_step;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return rc;
  }
  // Every claim and pending count back: the staging idle and no first claim unfinished.
  void expect_settled() {
    EXPECT_EQ(world_staging_idle(staging()), 1);
    for (uint64_t s = 0; s < f.world.section_count; ++s) EXPECT_EQ(f.world.sections[s].pending, 0u);
    EXPECT_EQ(f.world.payload_buffer, nullptr);
  }
  // Order matters here: the section is finished first, then the world gives up its reader and
  // buffer, then the block pools are returned and destroyed, and the reader goes last. Tests that
  // already finished their section run finish again here, so a repeated finish must answer 0, also
  // after a section that failed.
  ~Streamer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int rc;
    while ((rc = course_world_section_finish(&f.world)) == ZARN_EBUSY || rc == ZARN_EAGAIN) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(rc, 0);
    expect_settled();
    StreamReader* taken = nullptr;
    uint8_t* buffer = nullptr;
    GameStepResult res{};
    // Closing goes in steps, so it is repeated until done is set. The limit of 64 turns a close
    // that makes no progress into a failed check on res.done.
    for (int i = 0; i < 64 && !res.done; ++i) course_world_close_take_reader(&f.world, &taken, &buffer, &res);
    EXPECT_EQ(res.done, 1u);
    free(buffer);
    EXPECT_EQ(sky_pool_return(&pools, 0), 0);
    EXPECT_EQ(sky_pool_return(&pools, 1), 0);
    EXPECT_EQ(slot_block_pools_destroy(&pools), 0);
    FileStatus status{};
    StreamResult sr{};
    // The reader's worker may still be handing in its last completion (busy for a moment);
    // both answers are asked again until the deadline.
    const auto destroy_deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // A successful destroy clears reader and ends the loop. Any answer other than the two retry
    // codes breaks out, and the check below then prints that code.
    while (reader) {
      rc = stream_reader_destroy(&reader, &status, &sr);
      if (rc != ZARN_EAGAIN && rc != ZARN_EBUSY) break;
      if (std::chrono::steady_clock::now() > destroy_deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(reader, nullptr) << rc;
  }
};

// The same three records must give the same result wherever the chunks are cut. A header takes 8
// bytes, so the stream is 3 * 8 + 12 + 5 + 1 = 42 bytes. The cut at 8 + 12 + 3 = 23 leaves three
// bytes of the second header in one chunk and five in the next; the cuts at 13 and 30 fall inside
// the first and second payloads.
TEST(SectionStream, RecordsCutAtEveryByteParseAsWhole) {
  RecordStreamBuilder b;
  b.record(0, 0, 0, pattern(12, 1)).record(0, 255, 1, pattern(5, 2)).record(0, 1, 2, pattern(1, 3));
  struct Case {
    const char* what;
    std::vector<size_t> cuts;
  };
  const Case cases[] = {
      {"one chunk", {}},
      {"header 3 + 5", {8 + 12 + 3}},
      {"every byte", section_cuts_every(b.bytes.size(), 1)},
      {"payload split", {8 + 5, 8 + 12 + 8 + 2}},
  };
  for (const Case& c : cases) {
    Streamer s(section_file_build(b.bytes, c.cuts, 256));
    // The section starts 256 bytes into the file, matching the offset given to the builder, so a
    // nonzero start offset is covered as well.
    ASSERT_EQ(s.open(3, 256), 0) << c.what;
    EXPECT_EQ(s.run(), 0) << c.what;
    ASSERT_EQ(s.creator.payloads.size(), 3u) << c.what;
    EXPECT_EQ(s.creator.payloads[0], pattern(12, 1)) << c.what;
    EXPECT_EQ(s.creator.payloads[1], pattern(5, 2)) << c.what;
    EXPECT_EQ(s.creator.payloads[2], pattern(1, 3)) << c.what;
    EXPECT_EQ(s.entry(0, 0, 0).object, &Creator::objects[0]) << c.what;
    EXPECT_EQ(s.entry(255, 0, 1).object, &Creator::objects[1]) << c.what;
    EXPECT_EQ(s.entry(1, 0, 2).object, &Creator::objects[2]) << c.what;
    EXPECT_EQ(s.f.world.sections[0].pushed, 3u) << c.what;
    // Row 0's payload lives in its pool block.
    EXPECT_NE(s.pools.slots[0].taken, nullptr) << c.what;
    EXPECT_EQ(s.creator.payload_addresses[0] % 4, 0u) << c.what;
    EXPECT_EQ(s.f.world.section_streaming, nullptr) << c.what;
    s.expect_settled();
  }
}

TEST(SectionStream, AnEntryHeldElsewhereCostsNoPayloadMemory) {
  RecordStreamBuilder b;
  b.record(0, 0, 3, pattern(100, 4)).record(0, 1, 4, pattern(4, 5));
  // The cut at 50 falls inside the skipped payload: 8 header bytes and 42 payload bytes come
  // first, and the other 58 arrive in the next chunk. The skip must carry over so that the second
  // record is still found at byte 108.
  Streamer s(section_file_build(b.bytes, {50}));
  ASSERT_TRUE(s.f.claim(0, 0, 3, 1, &Creator::objects[7]));
  ASSERT_EQ(s.open(2), 0);
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.entry(0, 0, 3).claims, 2);
  EXPECT_EQ(s.entry(0, 0, 3).object, &Creator::objects[7]);
  EXPECT_EQ(s.pools.slots[0].taken, nullptr);  // no block taken for the skipped payload
  ASSERT_EQ(s.creator.payloads.size(), 1u);
  EXPECT_EQ(s.creator.payloads[0], pattern(4, 5));
  EXPECT_EQ(s.f.world.sections[0].pushed, 2u);  // the shared lease is recorded
}

TEST(SectionStream, TheTerminalAvalancheRecordLeavesAPlaceholder) {
  RecordStreamBuilder b;
  b.record(0, 1, 0, pattern(9, 6)).header(22, 0, 1, 5);
  // The cut at 4 splits the first header in half. The last record is a bare header of kind 22 for
  // row 1, index 5; it takes a claim and counts as pushed, but binds no object and is not marked
  // resolved.
  Streamer s(section_file_build(b.bytes, {4}));
  ASSERT_EQ(s.open(2), 0);
  EXPECT_EQ(s.run(), 0);
  const WorldSlotEntry& e = s.entry(1, 22, 5);
  EXPECT_EQ(e.claims, 1);
  EXPECT_EQ(e.object, nullptr);
  EXPECT_FALSE(e.flags & WORLD_SLOT_RESOLVED);
  EXPECT_EQ(s.f.world.sections[0].pushed, 2u);
  s.expect_settled();
}

TEST(SectionStream, DamagedSectionsFailAndGiveTheirClaimsBack) {
  struct Case {
    const char* what;
    std::vector<uint8_t> decoded;
    std::vector<size_t> cuts;
    uint64_t records;
    int expect;
    uint64_t block;
  };
  const std::vector<uint8_t> one = RecordStreamBuilder().record(0, 1, 0, pattern(9, 1)).bytes;
  std::vector<uint8_t> half = one;
  // Adds three bytes of a second header, which needs eight, while the case asks for two records.
  half.insert(half.end(), {0, 1, 0});
  // With its 8-byte header this record decodes to 81921 bytes, one more than a chunk may hold; the
  // 81912-byte payload below comes to exactly 81920 and passes. Both use the shared row, where the
  // 4096-byte pool blocks do not limit the payload.
  const std::vector<uint8_t> oversized = RecordStreamBuilder().record(0, 255, 0, pattern(81913, 2)).bytes;
  const std::vector<uint8_t> largest = RecordStreamBuilder().record(0, 255, 0, pattern(81912, 2)).bytes;
  const std::vector<uint8_t> cut_payload = RecordStreamBuilder().record(0, 1, 1, pattern(40, 1), 60).bytes;
  const Case cases[] = {
      {"records missing", one, {}, 3, ZARN_EINVAL, 4096},
      {"half a header", half, {}, 2, ZARN_EINVAL, 4096},
      {"payload cut short", cut_payload, {}, 1, ZARN_EINVAL, 4096},
      {"81921 decoded bytes", oversized, {}, 1, 130, 4096},
      {"81920 decoded bytes", largest, {}, 1, 0, 4096},
      {"kind 19", RecordStreamBuilder().record(19, 1, 0, {1}).bytes, {}, 1, 130, 4096},
      {"kind 25", RecordStreamBuilder().record(25, 1, 0, {1}).bytes, {}, 1, 130, 4096},
      {"kind 27", RecordStreamBuilder().record(27, 1, 0, {1}).bytes, {}, 1, 130, 4096},
      {"row beyond the count", RecordStreamBuilder().record(0, 2, 0, {1}).bytes, {}, 1, ZARN_EINVAL, 4096},
      {"entry outside its pool", RecordStreamBuilder().record(0, 1, 8, {1}).bytes, {}, 1, ZARN_EINVAL, 4096},
      {"empty record of a counted kind", RecordStreamBuilder().header(2, 0, 1, 0).record(0, 1, 1, {1}).bytes, {}, 2,
       130, 4096},
      {"row without block pool", RecordStreamBuilder().record(0, 1, 0, {1, 2}).bytes, {}, 1, ZARN_ENODEV, 4096},
      {"block smaller than the record", RecordStreamBuilder().record(0, 0, 0, pattern(200, 1)).bytes, {}, 1,
       ZARN_EOVERFLOW, 128},
      {"no block free", RecordStreamBuilder().record(0, 0, 0, pattern(100, 1)).record(0, 0, 1, pattern(100, 1))
                            .record(0, 0, 2, pattern(100, 1)).bytes, {}, 3, ZARN_ENOSPC, 128},
  };
  for (const Case& c : cases) {
    Streamer s(section_file_build(c.decoded, c.cuts), c.block);
    if (strcmp(c.what, "row without block pool") == 0) {
      // Takes row 1's pool away before the section opens, so its record has nowhere to put a
      // payload. The destructor returns pool 1 a second time and expects 0, so returning a pool
      // twice has to be accepted.
      EXPECT_EQ(sky_pool_return(&s.pools, 1), 0);
    }
    ASSERT_EQ(s.open(c.records), 0) << c.what;
    EXPECT_EQ(s.run(), c.expect) << c.what;
    if (c.expect) {
      // A failed section repeats its error on the next step and does not carry on with the
      // following record.
      EXPECT_EQ(course_world_section_step(&s.f.world), c.expect) << c.what << ": latched";
    }
    EXPECT_EQ(course_world_section_finish(&s.f.world), 0) << c.what;
    s.expect_settled();
    // Only completed records keep their entries.
    for (uint32_t row : {0u, 1u, 255u})
      for (uint32_t i = 0; i < 8; ++i) {
        const WorldSlotEntry& e = s.entry(row, 0, i);
        // After finish an entry has one claim if its object was bound and none otherwise. In the
        // "no block free" case, entries 0 and 1 of row 0 keep their claims and entry 2 has given
        // its claim back.
        EXPECT_EQ(e.claims, e.object ? 1 : 0) << c.what << " row " << row << " entry " << i;
      }
  }
}

TEST(SectionStream, ARegistrationFailureReportsTheKindsCode) {
  RecordStreamBuilder b;
  b.record(0, 1, 0, {1, 2}).record(20, 1, 1, {}).record(0, 1, 2, {3});
  Streamer s(section_file_build(b.bytes, {}));
  ASSERT_EQ(s.open(3), 0);
  // The empty sound bank has no sound link.
  EXPECT_EQ(s.run(), ZARN_ENODEV);
  // The failing record still holds its claim after the error; finish is what gives it back. The
  // error code itself stays in first_stream_error after that.
  EXPECT_EQ(s.entry(1, 20, 1).claims, 1);
  EXPECT_EQ(course_world_section_finish(&s.f.world), 0);
  EXPECT_EQ(s.entry(1, 20, 1).claims, 0);
  EXPECT_EQ(s.f.world.first_stream_error, ZARN_ENODEV);
}

TEST(SectionStream, ThrottledStreamingTakesOneChunkPerPacerPeriod) {
  RecordStreamBuilder b;
  for (uint32_t i = 0; i < 4; ++i) b.record(0, 255, i, pattern(16, (uint8_t)i));
  // Each record is 8 + 16 = 24 bytes, so cutting every 24 bytes gives four chunks of one record
  // each.
  Streamer s(section_file_build(b.bytes, section_cuts_every(b.bytes.size(), 24)));
  s.pacer.throttle = 1;
  ASSERT_EQ(s.open(4), 0);
  // Ticks go up by 5 a call: a chunk at most every fourth call, the first at once.
  EXPECT_EQ(s.run(5), 0);
  EXPECT_EQ(s.creator.payloads.size(), 4u);
  // At 5 ticks a step, four steps give 20 ticks, the first multiple to reach 19.2. The three waits
  // between four chunks therefore need at least 3 * 4 = 12 steps. It is a lower bound because
  // waiting for the reader can add more.
  EXPECT_GE(s.steps, 12u);
}

TEST(SectionStream, ThePacerWaitsItsTicksPerChunk) {
  struct Case {
    float ticks_per_chunk;
    std::vector<uint32_t> taken;
  };
  const Case cases[] = {
      {19.2f, {1000, 1020, 1040, 1060, 1080}},  // 102,400 bytes a second at 60 steps
      {20.0f, {1000, 1020, 1040, 1060, 1080}},  // a budget of exactly 0 is ready
      {40.5f, {1000, 1041, 1082}},
  };
  for (const Case& c : cases) {
    WorldStreamPacer p{};
    uint32_t ticks = 1000;
    p.ticks = &ticks;
    p.ticks_per_chunk = c.ticks_per_chunk;
    std::vector<uint32_t> taken;
    for (uint32_t t = 1000; t < 1100; ++t) {
      ticks = t;
      if (world_stream_pacer_ready(&p)) {
        taken.push_back(t);
        // Taking a chunk sets the budget afresh, so ticks beyond the period are not carried over.
        // With 19.2, tick 1019 leaves 0.2 and is not ready, while 1020 is; the next wait again
        // counts from 1020, giving 1040 and not 1039. With 40.5 the waits round up to 41 ticks.
        p.budget = p.ticks_per_chunk;
      }
    }
    EXPECT_EQ(taken, c.taken) << c.ticks_per_chunk;
  }
}

// Puts a header without payload at the very end of the section. Kind 22 is accepted there, while
// kinds 13 and 26 are treated as a payload that did not arrive.
TEST(SectionStream, OnlyTheAvalancheRecordMayEndASectionWithoutPayload) {
  struct Case {
    uint32_t kind;
    int expect;
  };
  for (const Case& c : {Case{22, 0}, Case{13, ZARN_EINVAL}, Case{26, ZARN_EINVAL}}) {
    RecordStreamBuilder b;
    b.record(0, 1, 0, {1}).header(c.kind, 0, 1, 2);
    Streamer s(section_file_build(b.bytes, {}));
    ASSERT_EQ(s.open(2), 0);
    EXPECT_EQ(s.run(), c.expect) << c.kind;
  }
}

// The streamer's read over this world: a corrupt chunk is answered once with its error, the
// read is cancelled (no load in progress any more) and the error stays latched for the world.
TEST(SectionStream, TheStreamersReadCancelsAFailedSectionAndAnswersOnce) {
  Streamer s(section_file_build(RecordStreamBuilder().record(19, 1, 0, {1}).bytes, {}));
  ASSERT_EQ(s.open(1), 0);
  // Goes through the streamer's operations table and not course_world_section_step, because the
  // cancel after a failure belongs to read_continue.
  const SectionWorldOps* o = section_world_ops_landed();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc;
  while ((rc = o->read_continue(o->context, &s.f.world)) == ZARN_EAGAIN) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(rc, 130);
  // The cancel may still be busy for a moment; it ends with the same error, then nothing.
  while (o->loading(o->context, &s.f.world)) {
    rc = o->read_continue(o->context, &s.f.world);
    if (rc != ZARN_EAGAIN) {
      EXPECT_EQ(rc, 130);
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(o->loading(o->context, &s.f.world), 0);
  EXPECT_EQ(o->load_error(o->context, &s.f.world), 130);
  EXPECT_EQ(s.f.world.file_entry, nullptr);
  EXPECT_EQ(course_world_section_open(&s.f.world, 0, kPath, 0, 1, 7), 130);  // no new read
}

TEST(SectionStream, AnEmptyRecordOnAnEntryHeldElsewhereIsMalformed) {
  RecordStreamBuilder b;
  b.header(13, 0, 1, 3).record(0, 1, 0, {1});
  Streamer s(section_file_build(b.bytes, {}));
  // The entry is claimed by someone else before the section opens. The section must fail with 130
  // and leave that claim as it was, so the count is still 1 after finish.
  ASSERT_TRUE(s.f.claim(1, 13, 3, 1, nullptr, 1));
  ASSERT_EQ(s.open(2), 0);
  EXPECT_EQ(s.run(), 130);
  EXPECT_EQ(course_world_section_finish(&s.f.world), 0);
  EXPECT_EQ(s.entry(1, 13, 3).claims, 1);
}

TEST(SectionStream, CoursePathPayloadsLiveOnTheHeapEvenInOrdinaryRows) {
  RecordStreamBuilder b;
  b.record(14, 0, 1, pattern(200, 1)).record(0, 1, 0, {1});
  // A 200-byte payload in a 128-byte block would answer ZARN_EOVERFLOW, as the damaged-section
  // case shows. Success here, with no block taken, shows that the payload of kind 14 bypasses the
  // pool.
  Streamer s(section_file_build(b.bytes, {}), 128);  // row 0's blocks are too small for it
  s.creator.ops.path_busy = [](void*, CourseWorld*, int32_t* busy) {
    *busy = 0;
    return 0;
  };
  s.creator.ops.path_applies = [](void*, CourseWorld*, uint32_t, uint32_t* count) {
    *count = 0;
    return 0;
  };
  static int links[4];
  // The links are only distinct nonnull addresses. They are cleared again at the end of the test,
  // before the Streamer's destructor closes the world.
  s.f.world.paths.runtime = (CoursePathSet*)&links[0];
  s.f.world.paths.module = (GameModule*)&links[1];
  s.f.world.paths.state = &links[2];
  s.f.world.paths.data = &links[3];
  ASSERT_EQ(s.open(2), 0);
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.pools.slots[0].taken, nullptr);
  uint32_t* record = (uint32_t*)s.entry(0, 14, 1).object;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(*record, 0u);
  // The test frees the heap record itself and clears the entry's object, so that teardown does not
  // meet a pointer to freed memory.
  free(record);
  s.entry(0, 14, 1).object = nullptr;
  s.f.world.paths = {};
}

// Kinds 9 and 10 take 128-byte boundaries in a row's pool block and kind 1 a 16-byte one,
// whatever the record before them left.
TEST(SectionStream, PoolPayloadsLandOnTheirKindsBoundaries) {
  RecordStreamBuilder b;
  // Payloads of 3, 5 and 1 bytes come before the aligned kinds so that the next free position is
  // unlikely to fit by chance. Kinds 9, 1 and 10 are the second, fourth and sixth records, hence
  // the indexes 1, 3 and 5 in the checks.
  b.record(0, 0, 0, pattern(3, 1))
      .record(9, 0, 0, pattern(20, 2))
      .record(0, 0, 1, pattern(5, 3))
      .record(1, 0, 0, pattern(5, 4))
      .record(0, 0, 2, pattern(1, 5))
      .record(10, 0, 0, pattern(7, 6));
  Streamer s(section_file_build(b.bytes, {}));
  ASSERT_EQ(s.open(6), 0);
  EXPECT_EQ(s.run(), 0);
  ASSERT_EQ(s.creator.payload_addresses.size(), 6u);
  EXPECT_EQ(s.creator.payload_addresses[1] % 128, 0u);
  EXPECT_EQ(s.creator.payload_addresses[3] % 16, 0u);
  EXPECT_EQ(s.creator.payload_addresses[5] % 128, 0u);
  EXPECT_EQ(s.creator.payloads[5], pattern(7, 6));
}

TEST(SectionStream, AnEmptyRecordOfAKindThatRegistersEmptyIsBound) {
  RecordStreamBuilder b;
  // The empty record is followed by another one, so this is not the end-of-section case. Kind 18
  // is created with no bytes and gets an object, unlike the kind 2 record in the damaged cases,
  // which fails with 130.
  b.header(18, 0, 1, 4).record(0, 1, 0, {1});
  Streamer s(section_file_build(b.bytes, {}));
  ASSERT_EQ(s.open(2), 0);
  EXPECT_EQ(s.run(), 0);
  const WorldSlotEntry& e = s.entry(1, 18, 4);
  EXPECT_EQ(e.claims, 1);
  EXPECT_EQ(e.object, &Creator::objects[4]);  // registered without payload
  EXPECT_EQ(s.f.world.sections[0].pushed, 2u);
  s.expect_settled();
}

// The terminal avalanche record must end on a claim of its own: an entry another section
// holds is refused when the record begins, before it could be left as a placeholder.
TEST(SectionStream, ATerminalRecordOnAnEntryHeldElsewhereIsRefused) {
  RecordStreamBuilder b;
  b.record(0, 1, 0, pattern(9, 6)).header(22, 0, 1, 5);
  Streamer s(section_file_build(b.bytes, {}));
  ASSERT_TRUE(s.f.claim(1, 22, 5, 1, nullptr, 1));
  ASSERT_EQ(s.open(2), 0);
  EXPECT_EQ(s.run(), 130);
  EXPECT_EQ(course_world_section_step(&s.f.world), 130);  // latched
  EXPECT_EQ(course_world_section_finish(&s.f.world), 0);
  EXPECT_EQ(s.entry(1, 22, 5).claims, 1);
}

// A reference the world cannot give back is fatal for its releases, and the packet stays
// its own until a release succeeds.
TEST(SectionStream, APacketReleaseFailureIsFatalAndKeepsThePacket) {
  Streamer s(section_file_build(RecordStreamBuilder().record(0, 1, 0, {1}).bytes, {}));
  // Built by hand as delivered and consumed with no references, so the drop has nothing to release
  // and must fail.
  StreamPacket p{};
  p.reader = s.reader;
  p.delivered = 1;
  p.consumed = 1;
  p.references = 0;  // nothing left to release
  s.f.world.packet = &p;
  s.f.world.record.packet_retained = 1;
  EXPECT_EQ(course_world_packet_drop(&s.f.world), ZARN_EINVAL);
  EXPECT_EQ(s.f.world.first_release_error, ZARN_EINVAL);
  EXPECT_EQ(s.f.world.fatal_release_error, ZARN_EINVAL);
  EXPECT_EQ(s.f.world.packet, &p);
  EXPECT_EQ(s.f.world.record.packet_retained, 1);
  // p was declared after s and so is destroyed before it. The world must let go of the pointer,
  // and the recorded errors are cleared, before the Streamer's destructor finishes and closes the
  // world.
  s.f.world.packet = nullptr;
  s.f.world.record.packet_retained = 0;
  s.f.world.first_release_error = s.f.world.fatal_release_error = 0;
}

TEST(SectionStream, OpenAndStepRefusals) {
  Streamer s(section_file_build(RecordStreamBuilder().record(0, 255, 0, {1}).bytes, {}));
  EXPECT_EQ(course_world_section_step(&s.f.world), ZARN_EINVAL);  // nothing open
  EXPECT_EQ(course_world_section_open(&s.f.world, 2, kPath, 0, 1, 0), ZARN_EINVAL);
  ASSERT_EQ(s.open(1), 0);
  // Section 1 is in range and is refused only because section 0 is open. The final run still
  // answers 0, so a refused open leaves the open section undisturbed.
  EXPECT_EQ(course_world_section_open(&s.f.world, 1, kPath, 0, 1, 0), ZARN_EINVAL);  // one at a time
  s.pacer.module = nullptr;
  // Unlike an error in the data, a missing module is not latched: once the pointer is back, the
  // same section streams to its end.
  EXPECT_EQ(course_world_section_step(&s.f.world), ZARN_ENODATA);
  s.pacer.module = (GameModule*)&fake_module;
  EXPECT_EQ(s.run(), 0);
}

}  // namespace
