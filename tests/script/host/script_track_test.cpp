/*
 * Checks curve tracks and event tracks from raw bytes to playback. Each test writes a blob, parses
 * it into a track, creates a player from an arena and moves it with advance, sometimes rewinding
 * it. A track counts its players, so the player is released before the track is freed, and before
 * the arena is destroyed. Tables of damaged blobs cover the parsers' refusals, each built to break
 * one particular rule.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/common/status.h"
#include "script/host/script_track.h"

namespace {

struct Blob {
  std::vector<uint8_t> bytes;
  // Values are written low byte first whatever the host's byte order, and only the low 16 bits of
  // v are kept.
  void u16(uint32_t v) {
    bytes.push_back((uint8_t)v);
    bytes.push_back((uint8_t)(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back((uint8_t)(v >> (8 * i)));
  }
  void f32(float v) {
    uint32_t b;
    memcpy(&b, &v, 4);
    u32(b);
  }
  // One curve record; extra payload bytes after the fixed part.
  void curve(int16_t key, float a, float b, float c, float d, uint32_t payload = 0) {
    // The length field counts itself, the key and the four floats: 2 + 2 + 16 = 20. A payload of 3
    // makes it 23, with bytes 0x40, 0x41, 0x42, so a test can tell which byte it reads.
    u16(20 + payload);
    u16((uint16_t)key);
    f32(a);
    f32(b);
    f32(c);
    f32(d);
    for (uint32_t i = 0; i < payload; ++i) bytes.push_back((uint8_t)(0x40 + i));
  }
  void event1(uint32_t slot, uint32_t start, uint32_t end, int32_t value, int32_t amount, float rate,
              uint32_t payload = 0) {
    // Four 16-bit and four 32-bit fields make 24 bytes. The amount is stored as an integer, though
    // the player keeps it as a float.
    u16(24 + payload);
    u16(slot);
    u16(start);
    u16(end);
    u32((uint32_t)value);
    u32((uint32_t)amount);
    f32(rate);
    u32(7);
    for (uint32_t i = 0; i < payload; ++i) bytes.push_back((uint8_t)i);
  }
  void event2(uint32_t slot, uint32_t start, uint32_t end, int32_t value) {
    // A kind-2 record has no amount or rate, which leaves 8 + 8 = 16 bytes, and no payload is
    // written here.
    u16(16);
    u16(slot);
    u16(start);
    u16(end);
    u32((uint32_t)value);
    u32(3);
  }
};

struct Arena {
  ScriptRecordArena arena = {};
  Arena() {
    int error = 0;
    EXPECT_EQ(script_arena_create(&arena, &error), 1);
  }
  // The destroy succeeds only once the players are back, so a test has to release its player
  // before this object goes out of scope.
  ~Arena() { EXPECT_EQ(script_arena_destroy(&arena), 1) << "every player given back"; }
};

TEST(ScriptCurveTrack, OneEntryEndsAtOnceWithD) {
  Blob b;
  b.u32(1);
  b.curve(0, 1.0f, 2.0f, 3.0f, 4.5f);
  ScriptCurveTrack track = {};
  int error = -1;
  ASSERT_EQ(script_curve_track_parse(&track, b.bytes.data(), b.bytes.size(), &error), 1);
  Arena a;
  ScriptCurvePlayer* player = nullptr;
  int more = -1;
  ASSERT_EQ(script_curve_player_create(&a.arena, &track, nullptr, &player, &more, &error), 1);
  // With a single entry there is no later key to reach, so nothing is left to play from the start.
  EXPECT_EQ(more, 0);
  EXPECT_EQ(track.users, 1u);
  EXPECT_EQ(script_curve_track_free(&track), 0) << "refused while a player uses it";
  EXPECT_EQ(script_curve_player_advance(player, 10.0f), 0);
  // The last entry holds its d and is not evaluated as a cubic: at 10 the cubic would give 1000 +
  // 200 + 30 + 4.5 = 1234.5.
  EXPECT_EQ(*script_curve_player_value(player), 4.5f);
  ASSERT_EQ(script_curve_player_release(&player), 1);
  EXPECT_EQ(player, nullptr);
  EXPECT_EQ(track.users, 0u);
  EXPECT_EQ(script_curve_track_free(&track), 1);
}

TEST(ScriptCurveTrack, CubicSegmentsPassOneEntryPerCall) {
  Blob b;
  b.u32(3);
  b.curve(0, 0.0f, 1.0f, 2.0f, 1.0f, 3);  // u² + 2u + 1
  b.curve(10, 0.0f, 0.0f, 1.0f, 50.0f);
  b.curve(20, 0.0f, 0.0f, 0.0f, 99.0f, 1);
  ScriptCurveTrack track = {};
  int error = 0;
  ASSERT_EQ(script_curve_track_parse(&track, b.bytes.data(), b.bytes.size(), &error), 1);
  ASSERT_EQ(track.count, 3u);
  EXPECT_EQ(track.entries[0].payload_length, 3u);
  EXPECT_EQ(track.entries[0].payload[2], 0x42);
  EXPECT_EQ(track.entries[1].payload, nullptr);
  Arena a;
  ScriptCurvePlayer* player = nullptr;
  int more = 0;
  ASSERT_EQ(script_curve_player_create(&a.arena, &track, nullptr, &player, &more, &error), 1);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(*script_curve_player_value(player), 1.0f);
  EXPECT_EQ(script_curve_player_advance(player, 3.0f), 1);
  // The cubic runs on the time since the entry's key: 3² + 2·3 + 1 = 16.
  EXPECT_EQ(*script_curve_player_value(player), 16.0f);
  // A jump past both later keys catches up over two calls.
  EXPECT_EQ(script_curve_player_advance(player, 25.0f), 1);
  EXPECT_EQ(player->entries_passed, 1u);
  // The first call moves on by one entry only, so the middle one is evaluated at 25 - 10 = 15,
  // giving 15 + 50 = 65. A caller that jumps must keep calling to reach the last entry.
  EXPECT_EQ(*script_curve_player_value(player), 65.0f);
  EXPECT_EQ(script_curve_player_payload(player), nullptr);
  EXPECT_EQ(script_curve_player_advance(player, 25.0f), 0);
  EXPECT_EQ(*script_curve_player_value(player), 99.0f);
  EXPECT_EQ(script_curve_player_payload(player)[0], 0x40);
  ASSERT_EQ(script_curve_player_rewind(player, &more, &error), 1);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(*script_curve_player_value(player), 1.0f);
  EXPECT_EQ(script_curve_player_advance(player, 10.0f), 1) << "a key time equal to t is passed";
  // The middle entry starts with u = 0 and gives 50, where the first would still give 100 + 20 + 1
  // = 121.
  EXPECT_EQ(*script_curve_player_value(player), 50.0f);
  ASSERT_EQ(script_curve_player_release(&player), 1);
  EXPECT_EQ(script_curve_track_free(&track), 1);
}

TEST(ScriptCurveTrack, BadBlobsGive22) {
  struct Case {
    const char* what;
    Blob blob;
  };
  std::vector<Case> cases;
  {
    Blob b;
    // Two bytes cannot hold the 4-byte count.
    b.u16(1);
    cases.push_back({"short", b});
  }
  {
    Blob b;
    b.u32(0);
    b.curve(0, 0, 0, 0, 0);
    cases.push_back({"zero count", b});
  }
  {
    Blob b;
    // Two records need at least 4 + 40 = 44 bytes, and the blob has 28.
    b.u32(2);
    b.curve(0, 0, 0, 0, 0);
    b.u32(0);
    cases.push_back({"count beyond the length", b});
  }
  {
    Blob b;
    // 0x40000000 records of 20 bytes come to 5 · 2^32, which is 0 in 32 bits. A size check in
    // 32-bit arithmetic would let this count through.
    b.u32(0x40000000u);
    b.curve(0, 0, 0, 0, 0);
    cases.push_back({"huge count", b});
  }
  {
    Blob b;
    // Cut to 44 bytes, the blob is just long enough for two records without payload. The failure
    // shows only on reaching the second record, which starts at byte 28 and has 16 of its 20
    // bytes.
    b.u32(2);
    b.curve(0, 0, 0, 0, 0, 4);
    b.curve(0, 0, 0, 0, 0);
    b.bytes.resize(b.bytes.size() - 4);
    cases.push_back({"record past the blob", b});
  }
  {
    Blob b;
    b.u32(1);
    b.curve(0, 0, 0, 0, 0);
    // Byte 4 is the low byte of the first record's length, right after the count.
    b.bytes[4] = 19;
    cases.push_back({"record shorter than 20", b});
  }
  for (auto& c : cases) {
    ScriptCurveTrack track = {};
    int error = 0;
    EXPECT_EQ(script_curve_track_parse(&track, c.blob.bytes.data(), c.blob.bytes.size(), &error), 0) << c.what;
    EXPECT_EQ(error, ZARN_EINVAL) << c.what;
    EXPECT_EQ(track.entries, nullptr) << c.what;
  }
}

TEST(ScriptEventTrack, StartZeroIsActiveAtCreateAndKind1AmountFollowsTheRate) {
  Blob b;
  // The header is the record count followed by the slot count.
  b.u16(2);
  b.u16(2);
  b.event1(0, 0, 5, 11, 0, 1.0f, 2);
  b.event1(1, 4, 9, 22, 10, 2.0f);
  ScriptEventTrack track = {};
  int error = -1;
  ASSERT_EQ(script_event_track_parse(&track, b.bytes.data(), b.bytes.size(), 1, &error), 1);
  Arena a;
  ScriptEventPlayer* player = nullptr;
  int more = 0;
  uint32_t flags = 0;
  ASSERT_EQ(script_event_player_create(&a.arena, &track, &player, &more, &flags, &error), 1);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(flags, SCRIPT_EVENT_KIND1_STARTED);
  ASSERT_EQ(script_event_player_active_count(player), 1u);
  EXPECT_EQ(script_event_player_active_list(player)->value, 11);
  EXPECT_EQ(script_event_player_active_list(player)->payload_length, 2u);
  // The nearest change counts, be it a start or an end: the second record starts at 4, before the
  // first ends at 5.
  EXPECT_EQ(script_event_player_next_time(player), 4);

  ASSERT_EQ(script_event_player_advance(player, 6.0f, 2.0f, &flags, &more, &error), 1);
  EXPECT_EQ(flags, SCRIPT_EVENT_KIND1_STARTED | SCRIPT_EVENT_KIND1_ENDED);
  ASSERT_EQ(script_event_player_active_count(player), 1u);
  // This pointer is used again after the next advance, which is fine as long as the record stays
  // active.
  ScriptEventNode* node = script_event_player_active_list(player);
  EXPECT_EQ(node->value, 22);
  // The step of 2 at rate 2 is added to the initial 10. In the next advance a step of 0.5 adds 1,
  // although the time moved by a full frame: the amount follows the step, not the time.
  EXPECT_EQ(node->amount, 14.0f);
  EXPECT_EQ(script_event_player_next_time(player), 9);
  ASSERT_EQ(script_event_player_advance(player, 7.0f, 0.5f, &flags, &more, &error), 1);
  EXPECT_EQ(node->amount, 15.0f) << "amount = step * rate + amount";
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(script_event_player_advance(player, 9.0f, 1.0f, &flags, &more, &error), 1);
  EXPECT_EQ(flags, SCRIPT_EVENT_KIND1_ENDED);
  EXPECT_EQ(more, 0);
  // No start or end remains, which is reported as -1.
  EXPECT_EQ(script_event_player_next_time(player), -1);

  ASSERT_EQ(script_event_player_rewind(player, &more, &flags, &error), 1);
  // Rewinding makes the record that starts at 0 active again, just as the create did.
  EXPECT_EQ(script_event_player_active_count(player), 1u);
  EXPECT_EQ(more, 1);
  ASSERT_EQ(script_event_player_release(&player), 1);
  EXPECT_EQ(track.users, 0u);
  EXPECT_EQ(script_event_track_free(&track), 1);
}

TEST(ScriptEventTrack, TwoRecordsOfOneSlotInOneAdvanceGive132) {
  Blob b;
  b.u16(3);
  b.u16(3);
  // The first and third records share slot 2 and overlap from 3 to 9, but a slot holds one active
  // record at a time.
  b.event2(2, 1, 9, 1);
  b.event2(0, 2, 9, 2);
  b.event2(2, 3, 9, 3);
  ScriptEventTrack track = {};
  int error = 0;
  ASSERT_EQ(script_event_track_parse(&track, b.bytes.data(), b.bytes.size(), 2, &error), 1);
  Arena a;
  ScriptEventPlayer* player = nullptr;
  int more = 0;
  uint32_t flags = 0;
  ASSERT_EQ(script_event_player_create(&a.arena, &track, &player, &more, &flags, &error), 1);
  EXPECT_EQ(script_event_player_active_count(player), 0u);
  EXPECT_EQ(script_event_player_advance(player, 5.0f, 1.0f, &flags, &more, &error), 0);
  // An advance to 5 takes all three starts at once. The clash refuses the whole batch, even the
  // record in slot 0.
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  EXPECT_EQ(script_event_player_active_count(player), 0u) << "nothing of the batch activated";
  // Taken one at a time, the third finds its slot held by the first.
  ASSERT_EQ(script_event_player_advance(player, 2.0f, 1.0f, &flags, &more, &error), 1);
  EXPECT_EQ(flags, SCRIPT_EVENT_KIND2_STARTED);
  EXPECT_EQ(script_event_player_active_count(player), 2u);
  EXPECT_EQ(script_event_player_advance(player, 3.0f, 1.0f, &flags, &more, &error), 0);
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  // The refusal is not latched, so the player goes on working.
  EXPECT_EQ(script_event_player_advance(player, -1.0f, 1.0f, &flags, &more, &error), 1) << "below 0 takes none";
  ASSERT_EQ(script_event_player_release(&player), 1);
  EXPECT_EQ(script_event_track_free(&track), 1);
}

TEST(ScriptEventTrack, BadBlobsGive22AndClearTheTrack) {
  auto head = [](uint32_t count, uint32_t slots) {
    Blob b;
    b.u16(count);
    b.u16(slots);
    return b;
  };
  struct Case {
    const char* what;
    Blob blob;
    uint32_t kind;
  };
  std::vector<Case> cases;
  {
    Blob b = head(1, 1);
    b.event2(0, 0, 1, 0);
    cases.push_back({"kind 3", b, 3});
  }
  {
    Blob b;
    b.u16(0);
    cases.push_back({"short", b, 1});
  }
  {
    Blob b = head(2, 1);
    b.event2(0, 0, 1, 0);
    cases.push_back({"count beyond the length", b, 2});
  }
  {
    // The 8 extra bytes make the blob long enough for one kind-1 record, so what is wrong is the
    // record's own length of 16, below 24.
    Blob b = head(1, 1);
    b.event2(0, 0, 1, 0);
    b.bytes.resize(b.bytes.size() + 8);
    cases.push_back({"kind-2 record read as kind 1", b, 1});
  }
  {
    // The record says 28 bytes and 26 are left. The minimum of 24 is met, so only the stated
    // length can reveal the cut.
    Blob b = head(1, 1);
    b.event1(0, 0, 1, 0, 0, 0.0f, 4);
    b.bytes.resize(b.bytes.size() - 2);
    cases.push_back({"record past the blob", b, 1});
  }
  {
    // Two slots allow the numbers 0 and 1. The first record is good, so the parse fails midway.
    Blob b = head(2, 2);
    b.event2(0, 0, 1, 0);
    b.event2(2, 0, 1, 0);
    cases.push_back({"slot not below the slot count", b, 2});
  }
  for (auto& c : cases) {
    ScriptEventTrack track = {};
    // A nonzero count beforehand shows that a failed parse also clears the track.
    track.users = 5;
    int error = 0;
    EXPECT_EQ(script_event_track_parse(&track, c.blob.bytes.data(), c.blob.bytes.size(), c.kind, &error), 0)
        << c.what;
    EXPECT_EQ(error, ZARN_EINVAL) << c.what;
    EXPECT_EQ(track.entries, nullptr) << c.what;
    EXPECT_EQ(track.users, 0u) << c.what;
  }
  // Unlike a curve track, an event track may be empty. Its player is created with nothing left to
  // play.
  Blob empty = head(0, 0);
  ScriptEventTrack track = {};
  int error = 0;
  ASSERT_EQ(script_event_track_parse(&track, empty.bytes.data(), empty.bytes.size(), 2, &error), 1);
  EXPECT_EQ(track.entries, nullptr);
  Arena a;
  ScriptEventPlayer* player = nullptr;
  int more = 1;
  uint32_t flags = 0;
  ASSERT_EQ(script_event_player_create(&a.arena, &track, &player, &more, &flags, &error), 1);
  EXPECT_EQ(more, 0);
  ASSERT_EQ(script_event_player_release(&player), 1);
  EXPECT_EQ(script_event_track_free(&track), 1);
}

TEST(ScriptEventTrack, NaNTakesNothingMinusZeroIsZeroInfinityTakesAll) {
  Blob b;
  b.u16(3);
  b.u16(3);
  // The first record starts later than the other two and holds them back, so at time 0 none is
  // active.
  b.event2(0, 1, 50, 1);
  b.event2(1, 0, 60, 2);
  b.event2(2, 0, 70, 3);
  ScriptEventTrack track = {};
  int error = 0;
  ASSERT_EQ(script_event_track_parse(&track, b.bytes.data(), b.bytes.size(), 2, &error), 1);
  Arena a;
  ScriptEventPlayer* player = nullptr;
  int more = 0;
  uint32_t flags = 0;
  ASSERT_EQ(script_event_player_create(&a.arena, &track, &player, &more, &flags, &error), 1);
  EXPECT_EQ(script_event_player_active_count(player), 0u) << "records are taken in order";
  ASSERT_EQ(script_event_player_advance(player, __builtin_nanf(""), 1.0f, &flags, &more, &error), 1);
  EXPECT_EQ(player->consumed, 0u);
  ASSERT_EQ(script_event_player_advance(player, -0.0f, 1.0f, &flags, &more, &error), 1);
  EXPECT_EQ(player->consumed, 0u) << "start 1 is above -0.0";
  ASSERT_EQ(script_event_player_advance(player, __builtin_inff(), 1.0f, &flags, &more, &error), 1);
  EXPECT_EQ(player->consumed, 3u);
  // Infinity is past the ends as well, yet records started by this call stay active. The next call
  // ends them.
  EXPECT_EQ(script_event_player_active_count(player), 3u);
  ASSERT_EQ(script_event_player_advance(player, __builtin_inff(), 1.0f, &flags, &more, &error), 1);
  EXPECT_EQ(flags, SCRIPT_EVENT_KIND2_ENDED);
  EXPECT_EQ(more, 0);
  ASSERT_EQ(script_event_player_release(&player), 1);
  EXPECT_EQ(script_event_track_free(&track), 1);
}

}  // namespace
