/*
 * Writes small animation bank files in memory and takes them through unpacking, parsing, sampling
 * and freeing. A file is either plain or compressed; unpacking yields a decoded buffer only for
 * the second kind, and parsing builds a bank with its own copy of the bytes. Most tests break one
 * size or count and expect a refusal that leaves the bank empty, which is also what a parse needs
 * to start from. The last test covers the slot table's initialisation and its recursive lock.
 */
#include "game/rider/anim/anim_bank.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "tests/support/anim_bank_writer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Two ways to detect a sanitizer: predefined macros here, __has_feature below. The second test is
// nested because a preprocessor without __has_feature could not parse the call on the same line.
#define ANIM_TEST_ALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ANIM_TEST_ALLOC_HOOKS 1
#endif
#endif
#ifdef ANIM_TEST_ALLOC_HOOKS
#include <atomic>

// The sanitizer runtimes' hook entry (their header is not installed everywhere).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

#ifdef ANIM_TEST_ALLOC_HOOKS
// The largest allocation since the last reset, seen through the sanitizer's hooks (installed
// once; they stay for the process and only record).
std::atomic<size_t> g_largest{0};
// Keeps a running maximum without a lock. A failed exchange reloads seen, so the loop ends once
// another thread has stored something at least as large: with 100 stored, a 200 that loses to a
// 300 gives up. It runs inside malloc and so must not allocate.
void on_malloc(const volatile void*, size_t size) {
  size_t seen = g_largest.load();
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}
// The hooks are installed as a pair, so the free side needs a function even though frees are not
// recorded.
void on_free(const volatile void*) {}
#endif

const uint32_t kClip = 0x0683D41Bu;

// The state a refused parse and a free both have to leave: no pointer and no count.
bool empty(const AnimBank& b) {
  return !b.clips && !b.tracks && !b.events && !b.blob && !b.clip_count && !b.track_count && !b.event_count;
}

// A negative count means the one in the file's header. Cases too short for that pass their own. If
// the header is refused, its -1 becomes 0xFFFFFFFF here, a count no small file can satisfy.
int parse(AnimBank* bank, const std::vector<uint8_t>& bytes, int32_t count = -1) {
  uint32_t c = count >= 0 ? (uint32_t)count : (uint32_t)anim_bank_file_clip_count(bytes.data(), bytes.size());
  return anim_bank_parse(bank, bytes.data(), bytes.size(), c);
}

TEST(AnimBank, ValidBankParsesPlainAndCompressed) {
  // Two groups of two segments make four tracks, stored group by group: tracks 0 and 1 carry tag
  // 1, tracks 2 and 3 tag 2, hence 1 + t / 2 below.
  const std::vector<uint8_t> plain = anim_bank_bytes(anim_bank_sample(kClip, 2, 2));
  const std::vector<uint8_t> packed = anim_bank_compressed(plain);
  for (const std::vector<uint8_t>* file : {&plain, &packed}) {
    uint8_t* decoded = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(anim_bank_unpack(file->data(), file->size(), &decoded, &length), 0);
    // A plain file gives no buffer, and the caller goes on with the file's own bytes.
    EXPECT_EQ(decoded != nullptr, file == &packed);
    std::vector<uint8_t> bytes = decoded ? std::vector<uint8_t>(decoded, decoded + length) : *file;
    // The decoded buffer belongs to the caller and is released with free; its contents have been
    // copied by now.
    free(decoded);
    AnimBank bank = {};
    ASSERT_EQ(parse(&bank, bytes), 0);
    ASSERT_EQ(bank.clip_count, 1u);
    EXPECT_EQ(bank.clips[0].id, kClip);
    EXPECT_EQ(bank.track_count, 4u);
    ASSERT_EQ(bank.event_count, 1u);
    EXPECT_EQ(bank.events[0].frame, 1);
    EXPECT_EQ(bank.events[0].code, 7);
    for (uint64_t t = 0; t < 4; ++t) {
      ASSERT_TRUE(bank.tracks[t].decoded);
      EXPECT_EQ(bank.tracks[t].node_tag, 1 + t / 2);
      // Tracks point into the bank's single blob, so they are valid only as long as the bank is.
      EXPECT_EQ(bank.tracks[t].track.blob, bank.blob);
      EXPECT_EQ(bank.tracks[t].track.channel_count, 6u);
    }
    EXPECT_NE(bank.blob, bytes.data());
    anim_bank_free(&bank);
    EXPECT_TRUE(empty(bank));
  }
}

TEST(AnimBank, DamagedStreamsAreBadData) {
  std::vector<uint8_t> packed = anim_bank_compressed(anim_bank_bytes(anim_bank_sample(kClip)));
  // Half of the stream keeps the header and its declared size but runs out of input during
  // decoding.
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
  uint8_t* decoded = nullptr;
  uint64_t length = 0;
  EXPECT_EQ(anim_bank_unpack(cut.data(), cut.size(), &decoded, &length), 4);
  EXPECT_EQ(decoded, nullptr);
}

TEST(AnimBank, ADeclaredSizeTheFileCannotHoldIsRefusedBeforeAnyAllocation) {
#ifdef ANIM_TEST_ALLOC_HOOKS
  // A static initialiser runs once, so repeating the test in one process does not install the
  // hooks again.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  (void)installed;
#endif
  const std::vector<uint8_t> packed = anim_bank_compressed(anim_bank_bytes(anim_bank_sample(kClip, 2, 2)));
  ASSERT_GE(packed.size(), 5u);
  ASSERT_EQ(packed[0] & 0xFE, 0x10);  // a 3-byte size field at bytes 2-4
  struct Case {
    const char* name;
    uint8_t type;
    std::vector<uint8_t> size;
  };
  // A 4-byte size of 2 GiB - 1, and a 3-byte one past what 1028 bytes per stream byte reach.
  const Case cases[] = {{"2 GiB", 0x90, {0x7F, 0xFF, 0xFF, 0xFF}}, {"16 MiB", 0x10, {0xFF, 0xFF, 0xFF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the type byte and the size field are replaced. The stream starts at byte 5 of the
    // original, after its 3-byte size.
    std::vector<uint8_t> file = {c.type, packed[1]};
    file.insert(file.end(), c.size.begin(), c.size.end());
    file.insert(file.end(), packed.begin() + 5, packed.end());
    uint8_t* decoded = nullptr;
    uint64_t length = 0;
#ifdef ANIM_TEST_ALLOC_HOOKS
    // Reset right before the call, so building the vectors above does not count.
    g_largest = 0;
#endif
    EXPECT_EQ(anim_bank_unpack(file.data(), file.size(), &decoded, &length), 4);
#ifdef ANIM_TEST_ALLOC_HOOKS
    // 1 MiB leaves room for small allocations, while a buffer of either declared size would exceed
    // it.
    EXPECT_LT(g_largest.load(), (size_t)1 << 20);
#endif
    EXPECT_EQ(decoded, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

// Each case breaks one rule of an otherwise good file, mostly by a single byte, so a check that is
// off by one lets its case through.
TEST(AnimBank, EachSizeRuleBrokenIsRefusedWithTheBankLeftEmpty) {
  AnimBankLayout layout;
  const AnimBankSpec base = anim_bank_sample(kClip, 2, 2);
  const std::vector<uint8_t> good = anim_bank_bytes(base, &layout);
  const int64_t length = (int64_t)good.size();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t count;
  };
  std::vector<Case> cases;
  // One byte less than the 16 that come before the clip entries. The count of 0 keeps the clip
  // entry rule out of it.
  cases.push_back({"15 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 15), 0});
  cases.push_back({"clip entries past the end", std::vector<uint8_t>(good.begin(), good.begin() + 16 + 19), 1});
  {
    AnimBankSpec s = base;
    s.track_table = length + 1;
    cases.push_back({"T past the length", anim_bank_bytes(s), -1});
    s = base;
    s.event_table = length + 1;
    cases.push_back({"E past the length", anim_bank_bytes(s), -1});
    s = base;
    s.data_area = length + 1;
    cases.push_back({"D past the length", anim_bank_bytes(s), -1});
    s = base;
    // Four entries of 8 bytes need 32, and this start leaves 31.
    s.track_table = length - 8 * 4 + 1;  // room for 3 of the 4 entries
    cases.push_back({"short track table", anim_bank_bytes(s), -1});
    s = base;
    s.clips[0].event_count = 2;
    s.event_table = length - 4;
    cases.push_back({"short event table", anim_bank_bytes(s), -1});
    s = base;
    // Track offsets count from the data area, so its size is the first offset without data and
    // this one lies a byte beyond.
    s.tracks[3].offset = (int64_t)(good.size() - layout.data_area) + 1;
    cases.push_back({"track offset past the data", anim_bank_bytes(s), -1});
    s = base;
    // The offset itself is within bounds, but zero bytes are left to decode.
    s.tracks[1].offset = (int64_t)(good.size() - layout.data_area);  // no bytes left for the track
    cases.push_back({"track at the very end", anim_bank_bytes(s), -1});
    s = base;
    s.tracks[2].keys = 0;
    cases.push_back({"no keys per segment", anim_bank_bytes(s), -1});
  }
  for (const Case& c : cases) {
    AnimBank bank = {};
    EXPECT_EQ(parse(&bank, c.bytes, c.count), 1) << c.name;
    EXPECT_TRUE(empty(bank)) << c.name;
  }
  AnimBank bank = {};
  EXPECT_EQ(anim_bank_parse(&bank, nullptr, 64, 0), 1);
  ASSERT_EQ(parse(&bank, good), 0);
  // Parsing over a filled bank is refused, since replacing its pointers would leak the first set.
  EXPECT_EQ(parse(&bank, good), 1);  // not empty
  anim_bank_free(&bank);
}

TEST(AnimBank, EmptyClipEntriesTakeNoPartInTheRules) {
  AnimBankSpec s = anim_bank_sample(kClip, 1, 1);
  // An id of 0 marks the entry as empty. Its other fields are set so high that the parse would
  // fail if they were counted.
  AnimClipSpec hollow;
  hollow.id = 0;
  hollow.first_track = 0xFFFFFFF0u;
  hollow.groups = 0xFFFF;
  hollow.segments = 0xFFFF;
  hollow.first_event = 0xFFFF;
  hollow.event_count = 0xFFFF;
  s.clips.insert(s.clips.begin(), hollow);
  AnimBank bank = {};
  ASSERT_EQ(parse(&bank, anim_bank_bytes(s)), 0);
  EXPECT_EQ(bank.clip_count, 2u);
  // The one track comes from the real clip. The hollow entry still takes up index 0, so clip
  // indices keep their place in the file.
  EXPECT_EQ(bank.track_count, 1u);
  EXPECT_EQ(anim_bank_clip(&bank, 0), nullptr);
  EXPECT_NE(anim_bank_clip(&bank, 1), nullptr);
  anim_bank_free(&bank);
}

// A total that wrapped to 0 would look like a bank that needs no entries and pass the size checks.
// The same bank is used twice, as a refusal leaves it empty.
TEST(AnimBank, CountsThatWouldWrapAreCheckedInSixtyFourBits) {
  AnimBankSpec s = anim_bank_sample(kClip, 1, 1);
  s.clips[0].first_track = 0xFFFFFFFFu;  // + 1 x 1 wraps 32 bits to 0
  AnimBank bank = {};
  EXPECT_EQ(parse(&bank, anim_bank_bytes(s)), 1);
  EXPECT_TRUE(empty(bank));
  s = anim_bank_sample(kClip, 1, 1);
  s.clips[0].first_event = 0xFFFF;
  s.clips[0].event_count = 1;  // 0x10000 events do not wrap a u16 sum either
  EXPECT_EQ(parse(&bank, anim_bank_bytes(s)), 1);
  EXPECT_TRUE(empty(bank));
}

TEST(AnimBank, SharedTracksAreDecodedOnceAndFreedOnce) {
  AnimBankSpec s = anim_bank_sample(kClip, 1, 2);
  AnimClipSpec second = s.clips[0];
  second.id = 0x07EAA253u;
  second.segments = 1;
  // The clips use tracks 0 to 1 and track 1, so the bank needs max(0 + 2, 1 + 1) = 2 tracks, not
  // the sum of 3.
  second.first_track = 1;  // the first clip's second segment
  s.clips.push_back(second);
  AnimBank bank = {};
  ASSERT_EQ(parse(&bank, anim_bank_bytes(s)), 0);
  EXPECT_EQ(bank.track_count, 2u);
  const AnimChannel* channels = bank.tracks[1].track.channels;
  EXPECT_NE(channels, nullptr);
  anim_bank_free(&bank);  // a second free of the shared track would fail under the sanitizer
  EXPECT_TRUE(empty(bank));
}

TEST(AnimBank, ClipCountFieldRefusesBitFifteen) {
  std::vector<uint8_t> bytes = anim_bank_bytes(anim_bank_sample(kClip));
  EXPECT_EQ(anim_bank_file_clip_count(bytes.data(), bytes.size()), 1);
  // Byte 3 is the high byte of the count, so this turns 1 into 0x8001.
  bytes[3] |= 0x80;
  EXPECT_EQ(anim_bank_file_clip_count(bytes.data(), bytes.size()), -1);
}

// Sampling a clip: 3 segments of 3 frames (2 frame steps each), 7 frames in all.
struct ClipRig {
  AnimBank bank = {};
  ClipRig() {
    AnimBankSpec s = anim_bank_sample(kClip, 1, 3);
    // The file bytes are a temporary that is gone after this line, which works because the bank
    // copies them.
    EXPECT_EQ(parse(&bank, anim_bank_bytes(s)), 0);
  }
  ~ClipRig() { anim_bank_free(&bank); }
  // Channel 2 is 0.25 x local frame + segment, so it shows both.
  float at(float seconds) {
    float out[6] = {0};
    uint32_t n = 0;
    EXPECT_EQ(anim_bank_sample_channels(&bank, 0, 0, 0, 6, seconds, out, &n), 1) << seconds;
    EXPECT_EQ(n, 6u);
    return out[2];
  }
};

// Time runs at 30 frames a second and a segment covers 2 steps. Frame 5 is segment 5 / 2 = 2 at
// local frame 1, so 0.25 + 2 = 2.25. Frame 6 would be segment 3, so it is held at segment 2, local
// frame 2, giving 2.5.
TEST(AnimBank, ClipSamplingFindsTheSegmentAndHoldsTheEnd) {
  ClipRig rig;
  struct Case {
    float seconds;
    float value;
  } cases[] = {
      {0.0f, 0.0f},
      {1.0f / 30, 0.25f},
      {2.0f / 30, 1.0f},         // frame 2 starts segment 1
      {5.0f / 30, 2.0f + 0.25f},  // segment 2, local frame 1
      {6.0f / 30, 2.5f},          // the last frame
      {10.0f, 2.5f},              // past the end: the last frame of the last segment
      {-1.0f, 0.0f},              // before the start: frame 0
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(rig.at(c.seconds), c.value) << c.seconds;
  float out[6];
  uint32_t n = 0;
  EXPECT_EQ(anim_bank_sample_channels(&rig.bank, 0, 1, 0, 6, 0.0f, out, &n), 0);  // no group 1
  EXPECT_EQ(anim_bank_sample_channels(&rig.bank, 1, 0, 0, 6, 0.0f, out, &n), 0);  // no clip 1
  // Channels 4 to 9 are asked for and six exist; the request is refused whole instead of cut
  // short.
  EXPECT_EQ(anim_bank_sample_channels(&rig.bank, 0, 0, 4, 6, 0.0f, out, &n), 0);  // past the channels
  ASSERT_EQ(anim_bank_sample_channels(&rig.bank, 0, 0, 0, 3, 0.0f, out, &n), 1);
  EXPECT_EQ(n, 3u);
}

TEST(AnimBankSlots, InitOnceAndLockOnlyWhenInitialised) {
  AnimBankSlots slots;
  EXPECT_EQ(anim_bank_lock(&slots), 22);
  EXPECT_EQ(anim_bank_lock(nullptr), 22);
  // Users or a bank still in a slot block the initialisation, because it would pull the table from
  // under them. Both are undone in turn to show that each blocks alone.
  slots.users = 1;
  EXPECT_EQ(anim_bank_slots_init(&slots), 16);
  slots.users = 0;
  AnimBank bank = {};
  slots.banks[7] = &bank;
  EXPECT_EQ(anim_bank_slots_init(&slots), 16);
  slots.banks[7] = nullptr;
  EXPECT_EQ(anim_bank_slots_init(&slots), 0);
  EXPECT_EQ(anim_bank_slots_init(&slots), 22);
  EXPECT_EQ(anim_bank_lock(&slots), 0);
  EXPECT_EQ(anim_bank_lock(&slots), 0);  // recursive
  // The lock was taken twice, so it has to be given back twice.
  EXPECT_EQ(anim_bank_unlock(&slots), 0);
  EXPECT_EQ(anim_bank_unlock(&slots), 0);
}

}  // namespace
