// The voice sample readers and their commits over a scripted read hook that behaves like the
// sample pool's reader (a view of bytes; -4 past its end) and can misbehave on one call.
#include <gtest/gtest.h>

#include <string.h>

#include <utility>
#include <vector>

#include "audio/engine/output/adpcm_decode.h"
#include "audio/engine/output/voice_reader.h"
#include "tests/support/adpcm_writer.h"
#include "tests/support/split_mix.h"

namespace {

// Drives the six-channel and mono voice readers over bytes held in memory and checks what they
// deliver and how their commits move the cursor. A read takes a source and a cursor, pulls bytes
// through the hook and fills a result whose snapshot ties it to that source, cursor and
// generation. A commit then takes that snapshot and a count and moves the cursor, so a read has to
// come before its commit. The views hold values computed from their index, or reference-decoded
// ADPCM, so an output sample can be traced to its position. The last test compares random reads
// and commits with a model that steps one frame at a time.
struct ScriptedView {
  std::vector<uint8_t> bytes;
  int calls = 0;
  int fault_call = -1;   // the call that misbehaves
  int fault_code = 0;    // what it returns
  int64_t fault_delta = 0;  // bytes it reports beyond (> 0) or short of (< 0) the length asked
  std::vector<std::pair<uint64_t, uint64_t>> asked;  // offset, length of every call
};

// Logs the call before it checks the range, so refused calls are counted and listed too. Calls
// count from 0, so the default fault_call of -1 matches none of them and the hook then behaves.
int scripted_read(void* argument, uint64_t offset, void* destination, uint64_t length, uint64_t* bytes_read) {
  ScriptedView* v = (ScriptedView*)argument;
  const int call = v->calls++;
  v->asked.push_back({offset, length});
  *bytes_read = 0;
  // Compares by subtraction because offset + length could wrap. A request that only partly fits is
  // refused whole: offset 1190 with length 20 in 1200 bytes gives -4 and copies nothing.
  if (offset > v->bytes.size() || length > v->bytes.size() - offset) return -4;
  uint64_t n = length;
  const bool fault = call == v->fault_call;
  // A negative delta shortens the copy and stops at 0 when it exceeds the length. Adding it to the
  // unsigned n wraps to a subtraction: 1872 with -30 leaves 1842.
  if (fault && v->fault_delta < 0) n = (uint64_t)-v->fault_delta > n ? 0 : n + v->fault_delta;
  // Copies n bytes even when more are to be reported, so an overstated count never writes past the
  // length asked.
  memcpy(destination, v->bytes.data() + offset, n);
  *bytes_read = n + (fault && v->fault_delta > 0 ? (uint64_t)v->fault_delta : 0);
  return fault ? v->fault_code : 0;
}

// Has the hook's signature but another address. It is only put into a source after a read, where
// the changed pointer alone must make the commit refuse.
int other_read(void*, uint64_t, void*, uint64_t, uint64_t* bytes_read) {
  *bytes_read = 0;
  return 0;
}

// Frame f, channel c of a 6-channel view holds f * 6 + c (as 16 bits), so every frame read
// tells where it came from.
int16_t frame_value(uint32_t f, uint32_t c) { return (int16_t)(uint16_t)(f * 6 + c); }

// Stores 12 bytes per frame, low byte first. The largest view used here has 3000 frames, so the
// values stay below 18000 and no two samples of a view are equal.
ScriptedView frames_view(uint32_t frames) {
  ScriptedView v;
  v.bytes.resize((size_t)frames * 12);
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < 6; ++c) {
      const uint16_t x = (uint16_t)frame_value(f, c);
      v.bytes[(f * 6 + c) * 2] = (uint8_t)x;
      v.bytes[(f * 6 + c) * 2 + 1] = (uint8_t)(x >> 8);
    }
  }
  return v;
}

// Mono counterpart of frames_view, with i * 3 at sample i. It must stay in step with sample_value,
// which gives the expected side of the comparisons.
ScriptedView samples_view(uint32_t samples) {
  ScriptedView v;
  v.bytes.resize((size_t)samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    v.bytes[2 * i] = (uint8_t)(i * 3);
    v.bytes[2 * i + 1] = (uint8_t)((i * 3) >> 8);
  }
  return v;
}
int16_t sample_value(uint32_t i) { return (int16_t)(uint16_t)(i * 3); }

// Keeps only the pointer to the view, so the view must outlive the source. The frame count is
// passed separately and is not taken from the view's size.
VoiceSource6 source6(ScriptedView* v, uint32_t frame_count, uint32_t last, uint32_t loop_start, uint32_t loop) {
  return VoiceSource6{v, scripted_read, frame_count, last, loop_start, loop};
}

// Takes the byte length from the view as it is now, so bytes added to the view later would not be
// covered by the source.
VoiceSourceMono mono(ScriptedView* v, uint32_t encoding, uint32_t last, uint32_t loop_start, uint32_t loop) {
  return VoiceSourceMono{v, scripted_read, v->bytes.size(), last, loop_start, 0, encoding, loop};
}

// Gives an active cursor that is not held. Generation 7 is an ordinary value, away from 0 and all
// ones, which the readers refuse.
VoiceCursor cursor_at(uint32_t position, uint64_t generation = 7) { return VoiceCursor{position, 1, 0, generation}; }

// The assertion returns from this helper only, so the calling test carries on after a mismatch.
void expect_frames_from(const std::vector<int16_t>& out, size_t at, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t c = 0; c < 6; ++c) {
      ASSERT_EQ(out[(at + i) * 6 + c], frame_value(first + i, c)) << "frame " << at + i << " channel " << c;
    }
  }
}

TEST(VoiceRead6, LoopWrapsInsideOneReadAndTheCommitFollows) {
  ScriptedView v = frames_view(2400);
  const VoiceSource6 s = source6(&v, 2400, 2399, 0, 1);
  VoiceCursor c = cursor_at(2300);
  std::vector<int16_t> out(256 * 6);
  VoiceReadResult r;
  // The capacity of voice_read6 is in bytes, hence size() * 2. Frames 2300 to 2399 give 100, and
  // the loop supplies the other 156 from frame 0, which makes two hook calls.
  ASSERT_EQ(voice_read6(&r, &s, &c, 256, out.data(), out.size() * 2), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.frames, 256u);
  EXPECT_EQ(r.bytes, 256u * 12);
  EXPECT_EQ(r.snapshot.frames, 256u);
  EXPECT_EQ(r.snapshot.start, 2300u);
  EXPECT_EQ(r.snapshot.generation, 7u);
  EXPECT_EQ(r.snapshot.source, (const void*)&s);
  EXPECT_EQ(r.snapshot.cursor, &c);
  ASSERT_EQ(v.asked.size(), 2u);
  EXPECT_EQ(v.asked[0], std::make_pair(uint64_t(2300 * 12), uint64_t(100 * 12)));
  EXPECT_EQ(v.asked[1], std::make_pair(uint64_t(0), uint64_t(156 * 12)));
  expect_frames_from(out, 0, 2300, 100);
  expect_frames_from(out, 100, 0, 156);
  EXPECT_EQ(c.position, 2300u) << "a read never moves the cursor";

  // The result passed in also holds the snapshot, so the commit has to work with its input inside
  // its output. The position becomes 2300 + 256 - 2400 = 156.
  EXPECT_EQ(voice_commit6(&r, &s, &c, &r.snapshot, 256), 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.ended, 0u);
  EXPECT_EQ(c.position, 156u);
  EXPECT_EQ(c.active, 1u);
  EXPECT_EQ(c.generation, 8u);
  // The snapshot is spent: the same commit again sees the new generation.
  EXPECT_EQ(voice_commit6(&r, &s, &c, &r.snapshot, 256), -1);
  EXPECT_EQ(c.position, 156u);
}

TEST(VoiceRead6, NonLoopingRegionEndsShortAndTheCommitStopsTheVoice) {
  ScriptedView v = frames_view(2400);
  const VoiceSource6 s = source6(&v, 2400, 2399, 0, 0);
  VoiceCursor c = cursor_at(2390);
  std::vector<int16_t> out(256 * 6);
  VoiceReadResult r;
  // Only frames 2390 to 2399 are left. A read cut short by the end of the region still returns 0;
  // the end is reported by the commit.
  ASSERT_EQ(voice_read6(&r, &s, &c, 256, out.data(), out.size() * 2), 0);
  EXPECT_EQ(r.frames, 10u);
  EXPECT_EQ(v.calls, 1);
  expect_frames_from(out, 0, 2390, 10);
  VoiceReadResult commit;
  // Consuming the last frame of a region that does not loop returns 2 and clears active. The
  // position stays on 2399, the last frame, and does not step past it.
  EXPECT_EQ(voice_commit6(&commit, &s, &c, &r.snapshot, 10), 2);
  EXPECT_EQ(commit.status, 2);
  EXPECT_EQ(commit.ended, 1u);
  EXPECT_EQ(c.position, 2399u);
  EXPECT_EQ(c.active, 0u);
  EXPECT_EQ(c.generation, 8u);
  // Inactive now: nothing more is read.
  EXPECT_EQ(voice_read6(&r, &s, &c, 256, out.data(), out.size() * 2), 2);
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(v.calls, 1);
}

TEST(VoiceRead6, CommitRefusesWhatNoLongerMatches) {
  ScriptedView v = frames_view(100);
  ScriptedView other = frames_view(100);
  struct Case {
    const char* name;
    // Runs between the read and the commit, so a row alters what the snapshot was taken from. The
    // first two rows change nothing and vary only the count committed.
    void (*change)(VoiceSource6* s, VoiceCursor* c, ScriptedView* other);
    uint64_t frames;
  } cases[] = {
      {"a commit of 0", [](VoiceSource6*, VoiceCursor*, ScriptedView*) {}, 0},
      {"more than was read", [](VoiceSource6*, VoiceCursor*, ScriptedView*) {}, 33},
      {"a stop between read and commit", [](VoiceSource6*, VoiceCursor* c, ScriptedView*) { c->generation++; }, 32},
      {"the position moved", [](VoiceSource6*, VoiceCursor* c, ScriptedView*) { c->position++; }, 32},
      {"inactive", [](VoiceSource6*, VoiceCursor* c, ScriptedView*) { c->active = 0; }, 32},
      {"held", [](VoiceSource6*, VoiceCursor* c, ScriptedView*) { c->hold = 1; }, 32},
      {"loop flag", [](VoiceSource6* s, VoiceCursor*, ScriptedView*) { s->loop = 0; }, 32},
      {"loop start", [](VoiceSource6* s, VoiceCursor*, ScriptedView*) { s->loop_start = 1; }, 32},
      {"last frame", [](VoiceSource6* s, VoiceCursor*, ScriptedView*) { s->last_frame = 98; }, 32},
      {"frame count", [](VoiceSource6* s, VoiceCursor*, ScriptedView*) { s->frame_count = 99; }, 32},
      {"reader argument", [](VoiceSource6* s, VoiceCursor*, ScriptedView* o) { s->reader_argument = o; }, 32},
      {"read hook", [](VoiceSource6* s, VoiceCursor*, ScriptedView*) { s->read = other_read; }, 32},
      {"generation spent", [](VoiceSource6*, VoiceCursor* c, ScriptedView*) { c->generation = ~0ull; }, 32},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VoiceSource6 s = source6(&v, 100, 99, 0, 1);
    VoiceCursor c = cursor_at(90);
    std::vector<int16_t> out(32 * 6);
    VoiceReadResult r;
    // From frame 90 of 100 with a loop, this reads 10 frames and then 22 from the start, so the
    // snapshot covers 32.
    ASSERT_EQ(voice_read6(&r, &s, &c, 32, out.data(), out.size() * 2), 0);
    k.change(&s, &c, &other);
    const VoiceCursor before = c;
    VoiceReadResult commit;
    // A marker value: a refused commit writes its status but must leave ended as it was.
    commit.ended = 77;
    EXPECT_EQ(voice_commit6(&commit, &s, &c, &r.snapshot, k.frames), -1);
    EXPECT_EQ(commit.status, -1);
    EXPECT_EQ(commit.ended, 77u);
    EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
  }
  // A snapshot of another voice's source or cursor.
  VoiceSource6 s = source6(&v, 100, 99, 0, 1), twin = s;
  // The twins equal the originals in value and differ only in address, so a commit that compared
  // contents alone would wrongly accept them.
  VoiceCursor c = cursor_at(90), twin_cursor = c;
  std::vector<int16_t> out(32 * 6);
  VoiceReadResult r;
  ASSERT_EQ(voice_read6(&r, &s, &c, 32, out.data(), out.size() * 2), 0);
  EXPECT_EQ(voice_commit6(&r, &twin, &c, &r.snapshot, 32), -1);
  EXPECT_EQ(voice_commit6(&r, &s, &twin_cursor, &r.snapshot, 32), -1);
  // The two refusals wrote their status into r, and the snapshot inside it must still be good. The
  // accepted commit moves the cursor to 90 + 32 - 100 = 22.
  EXPECT_EQ(voice_commit6(&r, &s, &c, &r.snapshot, 32), 0);
  EXPECT_EQ(c.position, 22u);
}

TEST(VoiceRead6, HookFaultsGiveSourceErrorsWithTheFramesSoFar) {
  struct Case {
    const char* name;
    int call;
    int code;
    int64_t delta;
    // What must be reported when the read stops. The chunks asked for are 1200 and 1872 bytes. A
    // chunk with an overstated count is dropped whole. A short one counts its whole frames: 1842
    // bytes hold 153, giving 253 frames, while bytes keeps the odd 6 as well, giving 3042. With an
    // error code and a full chunk, that chunk still counts.
    uint64_t frames, bytes;
  } cases[] = {
      {"more than asked, second chunk", 1, 0, 12, 100, 1200},
      {"more than asked, first chunk", 0, 0, 1, 0, 0},
      {"short second chunk", 1, 0, -30, 100 + (1872 - 30) / 12, 1200 + 1872 - 30},
      {"short first chunk", 0, 0, -1200, 0, 0},
      {"hook error on the last frame", 0, -4, 0, 100, 1200},
      {"hook error with everything read", 1, -5, 0, 256, 3072},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh view per case, since the fault is chosen by call number and the counter must start
    // at 0.
    ScriptedView v = frames_view(2400);
    v.fault_call = k.call;
    v.fault_code = k.code;
    v.fault_delta = k.delta;
    const VoiceSource6 s = source6(&v, 2400, 2399, 0, 1);
    VoiceCursor c = cursor_at(2300);
    // One frame more than asked for. The second chunk overstated by 12 bytes comes to 3084,
    // exactly the capacity, so it must be refused against the length asked and not against the
    // room left.
    std::vector<int16_t> out(256 * 6 + 6);
    VoiceReadResult r;
    EXPECT_EQ(voice_read6(&r, &s, &c, 256, out.data(), out.size() * 2), -2);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.hook_code, k.code);
    EXPECT_EQ(r.frames, k.frames);
    EXPECT_EQ(r.snapshot.frames, k.frames);
    EXPECT_EQ(r.bytes, k.bytes);
    EXPECT_EQ(v.calls, k.call + 1) << "the read stops at the fault";
  }
}

TEST(VoiceRead6, RefusalsTouchNothing) {
  ScriptedView v = frames_view(64);
  struct Case {
    const char* name;
    // Gets pointers to all four inputs so that a row can spoil one of them while the others stay
    // valid.
    void (*change)(VoiceSource6* s, VoiceCursor* c, uint32_t* frames, uint64_t* capacity);
  } cases[] = {
      {"no hook", [](VoiceSource6* s, VoiceCursor*, uint32_t*, uint64_t*) { s->read = nullptr; }},
      {"frame count 0", [](VoiceSource6* s, VoiceCursor*, uint32_t*, uint64_t*) { s->frame_count = 0; }},
      {"frame count above 2^24",
       [](VoiceSource6* s, VoiceCursor*, uint32_t*, uint64_t*) { s->frame_count = (1u << 24) + 1; }},
      {"last at the frame count", [](VoiceSource6* s, VoiceCursor*, uint32_t*, uint64_t*) { s->last_frame = 64; }},
      {"loop start past last", [](VoiceSource6* s, VoiceCursor*, uint32_t*, uint64_t*) { s->loop_start = 64; }},
      {"loop flag 2", [](VoiceSource6* s, VoiceCursor*, uint32_t*, uint64_t*) { s->loop = 2; }},
      {"position past last", [](VoiceSource6*, VoiceCursor* c, uint32_t*, uint64_t*) { c->position = 64; }},
      {"active 2", [](VoiceSource6*, VoiceCursor* c, uint32_t*, uint64_t*) { c->active = 2; }},
      {"hold 2", [](VoiceSource6*, VoiceCursor* c, uint32_t*, uint64_t*) { c->hold = 2; }},
      {"generation 0", [](VoiceSource6*, VoiceCursor* c, uint32_t*, uint64_t*) { c->generation = 0; }},
      {"generation all ones", [](VoiceSource6*, VoiceCursor* c, uint32_t*, uint64_t*) { c->generation = ~0ull; }},
      {"count 0", [](VoiceSource6*, VoiceCursor*, uint32_t* n, uint64_t*) { *n = 0; }},
      {"destination too small", [](VoiceSource6*, VoiceCursor*, uint32_t* n, uint64_t* cap) { *cap = *n * 12ull - 1; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VoiceSource6 s = source6(&v, 64, 63, 0, 1);
    VoiceCursor c = cursor_at(10);
    uint32_t frames = 16;
    uint64_t capacity = 16 * 12;
    k.change(&s, &c, &frames, &capacity);
    std::vector<int16_t> out(16 * 6, 0x1234);
    VoiceReadResult r;
    // Fills the result with a pattern so that any field written on a refusal shows up.
    memset(&r, 0xEE, sizeof r);
    v.calls = 0;
    EXPECT_EQ(voice_read6(&r, &s, &c, frames, out.data(), capacity), -1);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.frames, 0xEEEEEEEEEEEEEEEEull) << "nothing but the status is written";
    EXPECT_EQ(v.calls, 0);
    EXPECT_EQ(out, std::vector<int16_t>(16 * 6, 0x1234));
  }

  // Pointers: missing, misaligned, overlapping.
  VoiceSource6 s = source6(&v, 64, 63, 0, 1);
  VoiceCursor c = cursor_at(10);
  alignas(8) int16_t out[16 * 6 + 8];
  VoiceReadResult r;
  EXPECT_EQ(voice_read6(nullptr, &s, &c, 16, out, 16 * 12), -1);
  EXPECT_EQ(voice_read6(&r, nullptr, &c, 16, out, 16 * 12), -1);
  EXPECT_EQ(voice_read6(&r, &s, nullptr, 16, out, 16 * 12), -1);
  EXPECT_EQ(voice_read6(&r, &s, &c, 16, nullptr, 16 * 12), -1);
  EXPECT_EQ(voice_read6(&r, &s, &c, 16, (int16_t*)((uint8_t*)out + 1), 16 * 12), -1);
  // raw + 4 is a multiple of 4 but not of 8, which is too little for structs holding pointers or
  // 64-bit fields. The bytes there are never set, so the refusal has to come from the address.
  alignas(8) uint8_t raw[sizeof(VoiceSource6) + sizeof(VoiceCursor) + 16];
  EXPECT_EQ(voice_read6(&r, (const VoiceSource6*)(raw + 4), &c, 16, out, 16 * 12), -1) << "misaligned source";
  EXPECT_EQ(voice_read6(&r, &s, (const VoiceCursor*)(raw + 4), 16, out, 16 * 12), -1) << "misaligned cursor";
  // The destination's range covering the cursor or the source.
  struct Block {
    VoiceCursor cursor;
    int16_t samples[16 * 6];
  } block;
  block.cursor = c;
  // The destination starts at the block and so covers the cursor inside it. The next call writes
  // only to the samples and passes a separate cursor, which is accepted.
  EXPECT_EQ(voice_read6(&r, &s, &block.cursor, 16, (int16_t*)&block, sizeof block), -1);
  EXPECT_EQ(voice_read6(&r, &s, &c, 16, block.samples, sizeof block.samples), 0);
  // One frame needs just 12 bytes and both structs are larger than that, so the overlap is the
  // reason for the refusal and not the capacity.
  EXPECT_EQ(voice_read6(&r, &s, &c, 1, (int16_t*)&s, sizeof s), -1);
  EXPECT_EQ(voice_read6(&r, &s, &c, 1, (int16_t*)&r, sizeof r), -1);
  // The single hook call belongs to the one accepted read above; the refused ones added none.
  EXPECT_EQ(v.calls, 1);
}

TEST(VoiceRead6, InactiveAndHeldReadNothing) {
  ScriptedView v = frames_view(64);
  const VoiceSource6 s = source6(&v, 64, 63, 0, 1);
  std::vector<int16_t> out(16 * 6);
  VoiceReadResult r;
  // The fields are position, active, hold and generation. An inactive cursor reads as 2 and a held
  // one as 1; neither is an error, and neither reaches the hook.
  VoiceCursor inactive = {10, 0, 0, 5}, held = {10, 1, 1, 5};
  EXPECT_EQ(voice_read6(&r, &s, &inactive, 16, out.data(), out.size() * 2), 2);
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(voice_read6(&r, &s, &held, 16, out.data(), out.size() * 2), 1);
  EXPECT_EQ(r.frames, 0u);
  EXPECT_EQ(v.calls, 0);
  EXPECT_EQ(voice_commit6(&r, &s, &held, &r.snapshot, 1), -1);
}

// The ADPCM source of the mono tests: blocks of seeded random codes, so the 65th value of a
// block differs from the next block's header sample.
ScriptedView adpcm_view(uint32_t blocks, std::vector<int16_t>* played) {
  ScriptedView v;
  // Seeded with the block count, so the same count gives the same bytes on every run.
  SplitMix64 rng{blocks};
  played->clear();
  for (uint32_t b = 0; b < blocks; ++b) {
    AdpcmHeader h = {(int16_t)(rng.below(20000) - 10000), (uint8_t)rng.below(60), 0};
    uint8_t codes[64];
    for (uint8_t& k : codes) k = (uint8_t)rng.below(16);
    std::vector<uint8_t> block = adpcm_pack_block(1, &h, codes);
    int16_t frames[65];
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(adpcm_reference_decode(1, block.data(), block.size(), frames));
    // The reference decoder gives 65 values per block but a voice plays 64, so the last is
    // dropped. Position p therefore lies in block p / 64, and played[p] is its expected sample.
    played->insert(played->end(), frames, frames + 64);
    v.bytes.insert(v.bytes.end(), block.begin(), block.end());
  }
  return v;
}

TEST(VoiceReadMono, AdpcmReadAcrossABlockEdge) {
  std::vector<int16_t> played;
  ScriptedView v = adpcm_view(4, &played);
  int16_t block0[65];
  ASSERT_TRUE(adpcm_reference_decode(1, v.bytes.data(), 36, block0));
  ASSERT_NE(block0[64], played[64]) << "the fixture must tell the 65th value from the next header";
  const VoiceSourceMono s = mono(&v, VOICE_ENCODING_ADPCM, 255, 0, 0);
  VoiceCursor c = cursor_at(60);
  int16_t out[8];
  VoiceReadResult r;
  // The capacity of the mono reader counts samples, not bytes as in voice_read6. Positions 60 to
  // 63 come from block 0 and 64 to 67 from block 1, so two whole 36-byte blocks are read for 8
  // samples.
  ASSERT_EQ(voice_read_mono(&r, &s, &c, 8, out, 8), 0);
  EXPECT_EQ(r.frames, 8u);
  EXPECT_EQ(r.bytes, 72u);
  ASSERT_EQ(v.asked.size(), 2u);
  EXPECT_EQ(v.asked[0], std::make_pair(uint64_t(0), uint64_t(36)));
  EXPECT_EQ(v.asked[1], std::make_pair(uint64_t(36), uint64_t(36)));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], played[60 + i]) << "sample " << 60 + i;
  EXPECT_EQ(voice_commit_mono(&r, &s, &c, &r.snapshot, 8), 0);
  EXPECT_EQ(c.position, 68u);
}

TEST(VoiceReadMono, ReadsFollowTheRegion) {
  std::vector<int16_t> played;
  ScriptedView adpcm = adpcm_view(4, &played);
  ScriptedView pcm = samples_view(300);
  struct Case {
    const char* name;
    ScriptedView* view;
    // In the first PCM row, positions 90 to 99 take 20 bytes and 40 to 59 take 40. In the second,
    // 151 samples are 302 bytes, fetched as 128, 128 and 46, since a PCM request carries at most
    // 64 samples. Where the loop is a single sample, each repeat is its own 2-byte request.
    uint32_t encoding, last, loop_start, loop, position, wanted;
    // An ADPCM request is one whole block. From 190 to 200 and then 30 to 68, the read passes
    // through blocks 2, 3, 0 and 1, hence four requests. The loop from 130 to 140 stays in block
    // 2, which is fetched once and reused on each wrap.
    std::vector<uint32_t> calls;  // lengths asked of the hook
  } cases[] = {
      {"PCM loop wraps inside one read", &pcm, VOICE_ENCODING_PCM16, 99, 40, 1, 90, 30, {20, 40}},
      {"PCM through the stage", &pcm, VOICE_ENCODING_PCM16, 150, 0, 0, 0, 200, {128, 128, 46}},
      {"PCM last sample only", &pcm, VOICE_ENCODING_PCM16, 299, 299, 1, 299, 3, {2, 2, 2}},
      {"ADPCM loop back into the first block", &adpcm, VOICE_ENCODING_ADPCM, 200, 30, 1, 190, 50, {36, 36, 36, 36}},
      {"ADPCM loop inside one block", &adpcm, VOICE_ENCODING_ADPCM, 140, 130, 1, 135, 30, {36}},
      {"ADPCM end of a non-looping region", &adpcm, VOICE_ENCODING_ADPCM, 255, 0, 0, 250, 30, {36}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The rows share two views, so the log and the counter are cleared or earlier rows would show
    // up in the lengths.
    k.view->asked.clear();
    k.view->calls = 0;
    const VoiceSourceMono s = mono(k.view, k.encoding, k.last, k.loop_start, k.loop);
    VoiceCursor c = cursor_at(k.position);
    std::vector<int16_t> out(k.wanted, 0x7777);
    VoiceReadResult r;
    ASSERT_EQ(voice_read_mono(&r, &s, &c, k.wanted, out.data(), out.size()), 0);
    // The positions a voice plays, one by one.
    std::vector<uint32_t> positions;
    // Walks the region one position at a time. It ends when enough are listed or, without a loop,
    // right after the last sample.
    for (uint32_t p = k.position; positions.size() < k.wanted;) {
      positions.push_back(p);
      if (p == k.last) {
        if (!k.loop) break;
        p = k.loop_start;
      } else {
        ++p;
      }
    }
    ASSERT_EQ(r.frames, positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
      const int16_t want = k.encoding == VOICE_ENCODING_PCM16 ? sample_value(positions[i]) : played[positions[i]];
      ASSERT_EQ(out[i], want) << "sample " << i << " from " << positions[i];
    }
    std::vector<uint32_t> lengths;
    for (auto& a : k.view->asked) lengths.push_back((uint32_t)a.second);
    EXPECT_EQ(lengths, k.calls);
  }
}

TEST(VoiceReadMono, FaultsGiveReadAndDecodeErrors) {
  std::vector<int16_t> played;
  struct Case {
    const char* name;
    uint32_t encoding;
    int call, code;
    int64_t delta;
    bool damage_second_header;
    int status;
    // Samples delivered before the stop. From position 60, block 0 gives 4. A second block of the
    // wrong length or with a bad header adds none, while a whole block that comes with a hook code
    // still adds one, making 5. PCM cut by 3 bytes has 13 of 16, which is 6 whole samples.
    uint64_t frames;
    int hook_code;
  } cases[] = {
      {"damaged header", VOICE_ENCODING_ADPCM, -1, 0, 0, true, -4, 4, 0},
      {"short block", VOICE_ENCODING_ADPCM, 1, 0, -1, false, -3, 4, 0},
      {"long block", VOICE_ENCODING_ADPCM, 1, 0, 1, false, -3, 4, 0},
      {"hook code on a whole block", VOICE_ENCODING_ADPCM, 1, -4, 0, false, -3, 5, -4},
      {"PCM hook code", VOICE_ENCODING_PCM16, 0, -4, 0, false, -3, 8, -4},
      {"PCM short", VOICE_ENCODING_PCM16, 0, 0, -3, false, -3, 6, 0},
      {"PCM more than asked", VOICE_ENCODING_PCM16, 0, 0, 2, false, -3, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedView v = k.encoding == VOICE_ENCODING_ADPCM ? adpcm_view(4, &played) : samples_view(256);
    // Byte 2 of the second block's header. The first block is left intact, so its 4 samples are
    // kept, and the status is -4 for a decode error, apart from -3 for a failed read.
    if (k.damage_second_header) v.bytes[36 + 2] = 89;
    v.fault_call = k.call;
    v.fault_code = k.code;
    v.fault_delta = k.delta;
    const VoiceSourceMono s = mono(&v, k.encoding, 255, 0, 1);
    VoiceCursor c = cursor_at(60);
    int16_t out[16];
    VoiceReadResult r;
    EXPECT_EQ(voice_read_mono(&r, &s, &c, 8, out, 16), k.status);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.frames, k.frames);
    EXPECT_EQ(r.snapshot.frames, k.frames);
    EXPECT_EQ(r.hook_code, k.hook_code);
  }
}

TEST(VoiceReadMono, SourceCheckRefusesEachCondition) {
  ScriptedView v = samples_view(100);
  std::vector<int16_t> played;
  ScriptedView a = adpcm_view(2, &played);
  struct Case {
    const char* name;
    bool adpcm;
    void (*change)(VoiceSourceMono* s, VoiceCursor* c);
  } cases[] = {
      {"no hook", false, [](VoiceSourceMono* s, VoiceCursor*) { s->read = nullptr; }},
      {"length 0", false, [](VoiceSourceMono* s, VoiceCursor*) { s->byte_length = 0; }},
      {"loop flag 2", false, [](VoiceSourceMono* s, VoiceCursor*) { s->loop = 2; }},
      {"loop start past last", false, [](VoiceSourceMono* s, VoiceCursor*) { s->loop_start = s->last_sample + 1; }},
      {"last above 0xFFFFFF", false,
       [](VoiceSourceMono* s, VoiceCursor*) {
         // 0x2000002 bytes are 0x1000001 samples, so sample 0x1000000 lies within the length and
         // only the limit on last_sample can refuse it.
         s->byte_length = 0x2000002;
         s->last_sample = 0x1000000;
       }},
      {"active 2", false, [](VoiceSourceMono*, VoiceCursor* c) { c->active = 2; }},
      {"hold 2", false, [](VoiceSourceMono*, VoiceCursor* c) { c->hold = 2; }},
      {"position past last", false, [](VoiceSourceMono* s, VoiceCursor* c) { c->position = s->last_sample + 1; }},
      {"generation 0", false, [](VoiceSourceMono*, VoiceCursor* c) { c->generation = 0; }},
      {"generation all ones", false, [](VoiceSourceMono*, VoiceCursor* c) { c->generation = ~0ull; }},
      {"PCM odd length", false, [](VoiceSourceMono* s, VoiceCursor*) { s->byte_length = 199; }},
      {"PCM last beyond the length", false, [](VoiceSourceMono* s, VoiceCursor*) { s->last_sample = 100; }},
      {"ADPCM length not of whole blocks", true, [](VoiceSourceMono* s, VoiceCursor*) { s->byte_length = 71; }},
      {"ADPCM last beyond the blocks", true, [](VoiceSourceMono* s, VoiceCursor*) { s->last_sample = 128; }},
      {"encoding 3", false, [](VoiceSourceMono* s, VoiceCursor*) { s->encoding = 3; }},
  };
  {
    VoiceSourceMono s = mono(&v, VOICE_ENCODING_PCM16, 99, 0, 1);
    VoiceCursor c = cursor_at(0);
    // The unaltered sources must pass first; otherwise the refusals below would prove nothing. Two
    // ADPCM blocks hold 128 samples, so 127 is the highest last sample.
    EXPECT_EQ(voice_source_check(&s, &c), 1);
    VoiceSourceMono sa = mono(&a, VOICE_ENCODING_ADPCM, 127, 0, 1);
    EXPECT_EQ(voice_source_check(&sa, &c), 1);
    EXPECT_EQ(voice_source_check(nullptr, &c), 0);
    EXPECT_EQ(voice_source_check(&s, nullptr), 0);
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VoiceSourceMono s = k.adpcm ? mono(&a, VOICE_ENCODING_ADPCM, 127, 0, 1) : mono(&v, VOICE_ENCODING_PCM16, 99, 0, 1);
    VoiceCursor c = cursor_at(0);
    k.change(&s, &c);
    EXPECT_EQ(voice_source_check(&s, &c), 0);
    // The reader refuses the same source before any byte is read (-2 for the encoding).
    v.calls = a.calls = 0;
    int16_t out[4];
    VoiceReadResult r;
    // The check answers 0 for any bad source, but the reader tells an unknown encoding (-2) from
    // other bad input (-1).
    EXPECT_EQ(voice_read_mono(&r, &s, &c, 4, out, 4), s.encoding == 3 ? -2 : -1);
    EXPECT_EQ(v.calls + a.calls, 0);
  }
}

TEST(VoiceReadMono, PitchHoldAndPointers) {
  ScriptedView v = samples_view(100);
  VoiceSourceMono s = mono(&v, VOICE_ENCODING_PCM16, 99, 0, 1);
  VoiceCursor c = cursor_at(5);
  int16_t out[8];
  VoiceReadResult r;
  s.pitch = 1;
  EXPECT_EQ(voice_read_mono(&r, &s, &c, 8, out, 8), -2) << "no resampler behind this output";
  s.pitch = 0;
  VoiceCursor inactive = {5, 0, 0, 3}, held = {5, 1, 1, 3};
  EXPECT_EQ(voice_read_mono(&r, &s, &inactive, 8, out, 8), 2);
  EXPECT_EQ(voice_read_mono(&r, &s, &held, 8, out, 8), 1);
  EXPECT_EQ(voice_read_mono(&r, &s, &c, 0, out, 8), -1);
  EXPECT_EQ(voice_read_mono(&r, &s, &c, 8, out, 7), -1);
  EXPECT_EQ(voice_read_mono(&r, &s, &c, 8, (int16_t*)((uint8_t*)out + 1), 7), -1);
  EXPECT_EQ(voice_read_mono(&r, &s, &c, 8, nullptr, 8), -1);
  EXPECT_EQ(voice_read_mono(&r, &s, &c, 8, (int16_t*)&c, 8), -1);
  EXPECT_EQ(v.calls, 0);
  // A commit needs the same pitch and encoding.
  ASSERT_EQ(voice_read_mono(&r, &s, &c, 8, out, 8), 0);
  // Holds the good source despite its name; s is restored from it after each alteration.
  VoiceSourceMono changed = s;
  VoiceReadResult k;
  s.encoding = VOICE_ENCODING_ADPCM;
  // 72 bytes are two whole ADPCM blocks, or 128 samples, enough for last sample 99. The altered
  // source is thus valid in itself and is refused for not matching the snapshot.
  s.byte_length = 72;
  EXPECT_EQ(voice_commit_mono(&k, &s, &c, &r.snapshot, 8), -1);
  s = changed;
  s.pitch = 4096;
  EXPECT_EQ(voice_commit_mono(&k, &s, &c, &r.snapshot, 8), -1);
  s = changed;
  EXPECT_EQ(voice_commit_mono(&k, &s, &c, &r.snapshot, 0), -1);
  EXPECT_EQ(c.position, 5u);
  // The refused commits spent nothing, so the same snapshot still works and moves the cursor from
  // 5 to 13.
  EXPECT_EQ(voice_commit_mono(&k, &s, &c, &r.snapshot, 8), 0);
  EXPECT_EQ(c.position, 13u);
}

// The position a voice stands at after consuming a frames from b, one frame at a time: the
// closed form of the commit must agree with it.
struct ModelCommit {
  // 0 when the voice goes on, 2 when it ended, -1 when the commit is refused and the position
  // stays put.
  int status;
  uint32_t position;
  bool ended;
};
ModelCommit model_commit(uint32_t b, uint32_t last, uint32_t loop_start, bool loop, uint64_t a, uint64_t read) {
  if (a == 0 || a > read) return {-1, b, false};
  uint32_t p = b;
  for (uint64_t i = 0; i < a; ++i) {
    // Standing on last means that frame is still to be played, so the end comes on consuming it.
    // With b 8, last 9 and no loop, a = 1 stops at 9 with status 0 and a = 2 ends there with
    // status 2. With b 98, last 99 and a loop to 40, a = 3 goes 99, 40, 41.
    if (p == last) {
      if (!loop) return i + 1 == a ? ModelCommit{2, last, true} : ModelCommit{-1, b, false};
      p = loop_start;
    } else {
      ++p;
    }
  }
  return {0, p, false};
}

TEST(VoiceReaderProperty, CursorArithmeticMatchesAStepModel) {
  // A fixed seed, so a failing trial number can be reproduced.
  SplitMix64 rng{20261228};
  for (int trial = 0; trial < 300; ++trial) {
    const bool six = trial % 2 == 0;
    const uint32_t count = 1 + rng.below(3000);
    ScriptedView v = six ? frames_view(count) : samples_view(count);
    const uint32_t last = rng.below(count);
    // Drawn up to and including last, so that loop_start <= last < count holds and the sources are
    // valid. A loop of one frame can occur.
    const uint32_t loop_start = rng.below(last + 1);
    const uint32_t loop = rng.below(2);
    VoiceSource6 s6 = source6(&v, count, last, loop_start, loop);
    VoiceSourceMono sm = mono(&v, VOICE_ENCODING_PCM16, last, loop_start, loop);
    VoiceCursor c = cursor_at(rng.below(last + 1), 1 + rng.below(1000));
    for (int round = 0; round < 12 && c.active; ++round) {
      // Mixes short requests with ones that may be longer than the whole region, so a read can
      // wrap many times or run into the end.
      const uint32_t wanted = 1 + rng.below(rng.below(2) ? 300 : 4000);
      std::vector<int16_t> out((size_t)wanted * (six ? 6 : 1));
      VoiceReadResult r;
      const int rc = six ? voice_read6(&r, &s6, &c, wanted, out.data(), out.size() * 2)
                         : voice_read_mono(&r, &sm, &c, wanted, out.data(), out.size());
      ASSERT_EQ(rc, 0);
      // What the model plays.
      std::vector<uint32_t> positions;
      for (uint32_t p = c.position; positions.size() < wanted;) {
        positions.push_back(p);
        if (p == last) {
          if (!loop) break;
          p = loop_start;
        } else {
          ++p;
        }
      }
      ASSERT_EQ(r.frames, positions.size());
      for (size_t i = 0; i < positions.size(); ++i) {
        // The last channel alone is compared; its value, position * 6 + 5, already identifies the
        // frame.
        if (six)
          ASSERT_EQ(out[i * 6 + 5], frame_value(positions[i], 5)) << i;
        else
          ASSERT_EQ(out[i], sample_value(positions[i])) << i;
      }
      // Commits of 0, of too many, then of a random count up to what was read.
      const uint64_t tries[3] = {rng.below(8) == 0 ? 0 : r.frames + 1 + rng.below(3),
                                 r.frames ? 1 + rng.below((uint32_t)r.frames) : 0, 0};
      // The first try is always refused, being 0 or 1 to 3 more than was read. The second lies
      // between 1 and r.frames and must succeed on the same snapshot, which shows that the refusal
      // did no harm.
      for (int t = 0; t < 2; ++t) {
        const uint64_t a = tries[t];
        // Worked out before the commit, because a successful commit changes c.position.
        const ModelCommit want = model_commit(c.position, last, loop_start, loop, a, r.frames);
        const VoiceCursor before = c;
        VoiceReadResult k;
        const int got = six ? voice_commit6(&k, &s6, &c, &r.snapshot, a) : voice_commit_mono(&k, &sm, &c, &r.snapshot, a);
        ASSERT_EQ(got, want.status) << "trial " << trial << " a " << a;
        if (want.status < 0) {
          ASSERT_EQ(memcmp(&c, &before, sizeof c), 0);
          continue;
        }
        ASSERT_EQ(c.position, want.position) << "trial " << trial << " a " << a;
        ASSERT_EQ(k.ended, want.ended ? 1u : 0u);
        ASSERT_EQ(c.active, want.ended ? 0u : 1u);
        ASSERT_EQ(c.generation, before.generation + 1);
        // The snapshot is spent by the success, so the next round reads again from the new
        // position, often partway through what was just read.
        break;
      }
    }
  }
}

}  // namespace
