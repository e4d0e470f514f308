/*
 * Exercises a block reverb through its create, update and process calls, partly against fixed
 * numbers and partly word for word against a separate model. Blocks::process() feeds a state one
 * frame at a time and the reverb is added to whatever the output blocks already hold. An update
 * sets long delays and input gains at once, while output gains glide and other delay taps move in
 * turn over the next 324 frames, so many checks count frames. Snapshot keeps the state and its
 * delay lines to show that a refused call changed nothing.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "audio/engine/dsp/reverb.h"
#include "tests/audio/engine/dsp/reverb_model.h"
#include "tests/support/split_mix.h"

namespace {

// One frame of audio. process() spreads the struct over the five pointers the library takes and
// passes back its code, 0 for accepted and -1 for refused. The library writes to the input block
// as well, so a test that needs the original input must copy the struct before the call.
struct Blocks {
  int32_t in[REVERB_BLOCK];
  int32_t out[4][REVERB_BLOCK];
  int process(ReverbState* s) { return reverb_process(s, in, out[0], out[1], out[2], out[3]); }
};

Blocks silent_blocks() {
  Blocks b;
  memset(&b, 0, sizeof b);
  return b;
}

// Owns one state for the length of a test. A refused parameter block leaves s null, and the
// destructor passes that on to reverb_destroy() too. Copying is deleted because two owners would
// destroy the same state twice.
struct ReverbFixture {
  ReverbState* s = nullptr;
  // A null p stands for the default block, so a test that wants reverb_create() itself to see null
  // has to call it directly.
  explicit ReverbFixture(const ReverbParams* p = nullptr) {
    ReverbParams d;
    reverb_params_default(&d);
    s = reverb_create(p ? p : &d);
  }
  ~ReverbFixture() { reverb_destroy(s); }
  ReverbFixture(const ReverbFixture&) = delete;
  ReverbFixture& operator=(const ReverbFixture&) = delete;
};

// The whole state, lines included, to compare after a refused call.
struct Snapshot {
  ReverbState state;
  std::vector<uint32_t> lines[REVERB_LINES];
  explicit Snapshot(const ReverbState* s) {
    memcpy(&state, s, sizeof state);  // padding too, for the byte comparison
    // The state holds pointers to the samples, not the samples, so the contents of the lines need
    // copies of their own.
    for (uint32_t i = 0; i < REVERB_LINES; ++i) lines[i].assign(s->lines[i].samples, s->lines[i].samples + s->lines[i].length);
  }
  bool same_as(const ReverbState* s) const {
    // The state has to be compared first. Once it matches, the line pointers and lengths are the
    // ones seen at the snapshot, and the loop below can read lines[i].size() words from each line
    // without running past its end.
    if (memcmp(&state, s, sizeof state) != 0) return false;
    for (uint32_t i = 0; i < REVERB_LINES; ++i) {
      if (memcmp(lines[i].data(), s->lines[i].samples, lines[i].size() * sizeof(uint32_t)) != 0) return false;
    }
    return true;
  }
};

// An update that keeps the default block's sound: the defaults' delays, gains and filters.
ReverbUpdate default_update() {
  ReverbUpdate u;
  memset(&u, 0, sizeof u);
  ReverbParams p;
  reverb_params_default(&p);
  // Creation counts delays in samples and an update counts them in bytes, 4 to a sample: the 168
  // samples of tap 0 become 672.
  for (int i = 0; i < 5; ++i) u.words[RU_REFLECTION_DELAYS + i] = 4 * p.words[RP_TAP_DELAYS + i];
  // One word serves eight taps. The library derives the pending delays 5 to 8 from it by fixed
  // offsets and repeats them in 9 to 12, so only tap 5 is read here.
  u.words[RU_SHORT_DELAY] = 4 * p.words[RP_TAP_DELAYS + 5];
  // Taps 13..20 sit at their creation delays behind a write position of 0.
  for (int i = 0; i < 8; ++i) u.words[RU_LONG_DELAYS + i] = 4 * p.words[RP_TAP_DELAYS + 13 + i];
  for (int i = 0; i < 4; ++i) u.words[RU_COMB_DELAYS + i] = 4 * p.words[RP_TAP_DELAYS + 21 + i];
  u.words[RU_LOOP_DELAY] = 4 * p.words[RP_TAP_DELAYS + 29];
  for (int i = 0; i < 8; ++i) u.words[RU_INPUT_GAINS + i] = p.words[RP_INPUT_GAINS + i];
  u.words[RU_LONG_GAIN] = p.words[RP_LONG_GAIN];
  u.words[RU_CROSSFEED] = p.words[RP_CROSSFEED];
  for (int i = 0; i < 6; ++i) u.words[RU_OUTPUT_GAINS + i] = p.words[RP_OUTPUT_GAINS + i];
  u.words[RU_CHANNELS] = 4;
  // A filter takes three words in an update, its state first, against two in the creation block.
  // The state word keeps the 0 from the memset, so applying this update also clears what the
  // filters have stored.
  for (int f = 0; f < 10; ++f) {
    u.words[RU_FILTERS + 3 * f + 1] = p.words[RP_FILTER_PAIRS + 2 * f];
    u.words[RU_FILTERS + 3 * f + 2] = p.words[RP_FILTER_PAIRS + 2 * f + 1];
  }
  return u;
}

// Evenly spread signed values of the given width: 12 bits give -2048 to 2047, and 24 bits give
// -0x800000 to 0x7FFFFF, exactly the range the blocks accept. Wider values would be refused.
int32_t noise(SplitMix64* rng, uint32_t bits) {
  uint32_t range = 1u << bits;
  return (int32_t)rng->below(range) - (int32_t)(range / 2);
}

uint32_t line_samples(const ReverbState* s) {
  uint32_t total = 0;
  for (const ReverbLine& l : s->lines) total += l.length;
  return total;
}

TEST(ReverbCreate, DefaultBlockBuildsFourteenSilentLines) {
  ReverbFixture r;
  ASSERT_NE(r.s, nullptr);
  EXPECT_EQ(line_samples(r.s), 82248u);
  for (const ReverbLine& l : r.s->lines) {
    EXPECT_EQ(l.write, 0u);
    for (uint32_t n = 0; n < l.length; ++n) ASSERT_EQ(l.samples[n], 0u);
  }
  // Tap 0 reads 168 samples behind the write; the short loops read their full lines.
  EXPECT_EQ(r.s->taps[0].read, 6000u - 168);
  // A read position equal to the write position means a whole line of delay: the oldest sample is
  // read just before it is overwritten.
  EXPECT_EQ(r.s->taps[16].read, 0u);
  EXPECT_EQ(r.s->taps[25].read, 0u);
  EXPECT_EQ(r.s->taps[29].read, 24000u - 23292);
  for (uint32_t j = 0; j < REVERB_TAPS; ++j) EXPECT_EQ(r.s->taps[j].line, kReverbTapLine[j]) << j;
  // These are the resting values that an update also ends on after its 324 frames: ramp -1 for no
  // gain glide, fade_index 20 for no tap left to move.
  EXPECT_EQ(r.s->ramp, -1);
  EXPECT_EQ(r.s->fade_index, 20u);
  EXPECT_EQ(r.s->four_channel, 1u);
  EXPECT_EQ(r.s->gains[4], 26090);
  // Gains start out equal to their targets, so a new state does not glide towards its own
  // defaults.
  EXPECT_EQ(r.s->targets[4], 26090);
  EXPECT_EQ(r.s->input_gains[1], -0x7FFFFF);
  EXPECT_EQ(r.s->matrix[3], 0x400000);
  EXPECT_EQ(r.s->filters[0].coefficient, 1104729);
  EXPECT_EQ(r.s->filters[9].gain, 37948);
  reverb_destroy(nullptr);
}

TEST(ReverbCreate, BlocksAndTapPlacement) {
  // Each row replaces one word of the default block. tap and read count only where created is
  // true, and read is (length - delay % length) % length: a delay of 620 on the line of 612 leaves
  // 8, so the read starts at 604. The unsigned row tells two readings apart: 0xFFFFFFFC % 6000 is
  // 5292 and gives 708, where a signed -4 would give 4. The gain 0x800000 is refused here although
  // an update takes the same word as -1.0.
  struct {
    const char* name;
    uint32_t word;
    uint32_t value;
    bool created;
    uint32_t tap;
    uint32_t read;
  } const cases[] = {
      {"line length 0", RP_LINE_LENGTHS + 2, 0, false, 0, 0},
      {"line length 0x400004", RP_LINE_LENGTHS, 0x400004, false, 0, 0},
      {"line length 6002", RP_LINE_LENGTHS + 12, 6002, false, 0, 0},
      {"line length 0x400000", RP_LINE_LENGTHS, 0x400000, true, 0, 0x400000 - 168},
      {"tap delay 6", RP_TAP_DELAYS + 3, 6, false, 0, 0},
      {"channel flag 2", RP_FOUR_CHANNEL, 2, false, 0, 0},
      {"gain word outside 24 bits", RP_OUTPUT_GAINS + 5, 0x800000, false, 0, 0},
      {"delay of a whole line", RP_TAP_DELAYS + 21, 680, true, 21, 0},
      {"delay longer than the line wraps", RP_TAP_DELAYS + 22, 612 + 8, true, 22, 612 - 8},
      {"delay of two whole lines", RP_TAP_DELAYS + 23, 1280, true, 23, 0},
      {"delay taken unsigned", RP_TAP_DELAYS + 0, 0xFFFFFFFCu, true, 0, 6000 - 0xFFFFFFFCu % 6000},
      {"delay 0", RP_TAP_DELAYS + 30, 0, true, 30, 0},
  };
  for (const auto& c : cases) {
    ReverbParams p;
    reverb_params_default(&p);
    p.words[c.word] = c.value;
    ReverbFixture r(&p);
    EXPECT_EQ(r.s != nullptr, c.created) << c.name;
    // Testing both keeps a wrong result to one reported failure: a state that is unexpectedly null
    // is not dereferenced, and one that should not exist has no expected read position.
    if (r.s && c.created) {
      EXPECT_EQ(r.s->taps[c.tap].read, c.read) << c.name;
    }
  }
  EXPECT_EQ(reverb_create(nullptr), nullptr);
}

// Counts what the library asks of its allocator. The struct is passed as the context pointer, so
// it has to outlive the state created with it.
struct CountingHeap {
  int calls = 0;
  int fail_at = 0;  // 1-based call that fails; 0 never
  int live = 0;
};

void* counting_zeroed(void* context, size_t count, size_t size) {
  CountingHeap* h = (CountingHeap*)context;
  // The count goes up on the failing call too, so just one call per run fails and later ones would
  // succeed. With fail_at 0 the comparison is never true, since the first call already counts as
  // 1.
  if (++h->calls == h->fail_at) return nullptr;
  ++h->live;
  return calloc(count, size);
}

void counting_release(void* context, void* block) {
  CountingHeap* h = (CountingHeap*)context;
  // The count drops even for a null block, so releasing a slot that was never filled would leave
  // live at -1 and fail the test.
  --h->live;
  free(block);
}

TEST(ReverbCreate, EveryFailedAllocationLeavesNothingAllocated) {
  ReverbParams p;
  reverb_params_default(&p);
  // Creation makes 15 allocations, one for the state and one for each of the 14 lines. Failing
  // them in turn covers each point at which a half-built state has to be taken down again.
  for (int fail = 1; fail <= 1 + (int)REVERB_LINES; ++fail) {
    CountingHeap heap;
    heap.fail_at = fail;
    ReverbAllocator a = {counting_zeroed, counting_release, &heap};
    EXPECT_EQ(reverb_create_with(&p, &a), nullptr) << fail;
    EXPECT_EQ(heap.live, 0) << fail;
  }
  CountingHeap heap;
  ReverbAllocator a = {counting_zeroed, counting_release, &heap};
  ReverbState* s = reverb_create_with(&p, &a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(heap.live, 15);
  Blocks b = silent_blocks();
  // An update before each of the 40 frames keeps a ramp and a crossfade running, so the call count
  // below also covers those paths and not just steady processing.
  for (int f = 0; f < 40; ++f) {
    ReverbUpdate u = default_update();
    EXPECT_EQ(reverb_apply_update(s, &u), 0);
    EXPECT_EQ(b.process(s), 0);
  }
  EXPECT_EQ(heap.calls, 15);  // nothing after creation
  // No allocator is passed here, so the state must have kept the one it was created with; live
  // falling to 0 shows that it used it.
  reverb_destroy(s);
  EXPECT_EQ(heap.live, 0);
}

TEST(ReverbProcess, SilenceLeavesTheOutputsAsTheyWere) {
  ReverbFixture r;
  SplitMix64 rng{7};
  // A frame moves the lines on by 16 samples, so 1600 frames write 25600, past the 24000 of the
  // longest line. Each stored sample has then been read at least once, and one that was not 0
  // would have shown in the outputs.
  for (int frame = 0; frame < 1600; ++frame) {  // longer than the longest line
    Blocks b = silent_blocks();
    // Noise in the outputs tells adding apart from overwriting: a reverb that stored its own
    // silence would wipe it.
    for (auto& o : b.out) {
      for (int32_t& v : o) v = noise(&rng, 24);
    }
    Blocks before = b;
    ASSERT_EQ(b.process(r.s), 0);
    ASSERT_EQ(memcmp(b.out, before.out, sizeof b.out), 0) << frame;
    ASSERT_EQ(memcmp(b.in, before.in, sizeof b.in), 0) << frame;
  }
}

TEST(ReverbProcess, ImpulseReachesTheOutputsFirstThroughTheReflections) {
  ReverbFixture r;
  std::vector<int32_t> heard[4];
  for (int frame = 0; frame < 40; ++frame) {
    Blocks b = silent_blocks();
    if (frame == 0) b.in[0] = 0x400000;
    ASSERT_EQ(b.process(r.s), 0);
    for (int c = 0; c < 4; ++c) heard[c].insert(heard[c].end(), b.out[c], b.out[c] + REVERB_BLOCK);
  }
  for (int c = 0; c < 4; ++c) {
    size_t first = 0;
    while (first < heard[c].size() && heard[c][first] == 0) ++first;
    // Reflection tap 0 lies 168 reverb samples behind the write, and the reverb runs at half the
    // output rate, so the first sound comes at 2 * 168 = 336, which is sample 16 of frame 10.
    EXPECT_EQ(first, 336u) << "output " << c;
    ASSERT_LT(first + 1, heard[c].size());
    EXPECT_EQ(heard[c][first + 1], heard[c][first]) << "each reverb sample covers two output samples";
  }
}

TEST(ReverbProcess, InputBlockComesBackAsTheFilteredInput) {
  ReverbFixture r;
  Blocks b = silent_blocks();
  SplitMix64 rng{3};
  for (int32_t& v : b.in) v = noise(&rng, 24);
  Blocks before = b;
  ASSERT_EQ(b.process(r.s), 0);
  // Halved and low-passed by the default input filter, sample by sample.
  DspFilter f = {0, 1104729, 7283878};
  int32_t y[32];
  // The shift halves the input and rounds down, so -3 becomes -2. Expected values must be halved
  // before the filter and not after it, or the low bits would differ.
  for (int n = 0; n < 32; ++n) y[n] = dsp_filter_step(&f, before.in[n] >> 1);
  // The first half of the block comes back holding the even filtered samples, those kept at the
  // reverb's rate, while the second half keeps its full-rate values. in[3] is y[6], but in[20] is
  // y[20].
  for (int k = 0; k < 16; ++k) EXPECT_EQ(b.in[k], y[2 * k]) << k;
  for (int n = 16; n < 32; ++n) EXPECT_EQ(b.in[n], y[n]) << n;
  // The line keeps the reverb-rate samples, masked.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(r.s->lines[0].samples[k], dsp_mask24(y[2 * k])) << k;
}

TEST(ReverbProcess, RefusedFramesChangeNothing) {
  ReverbFixture r;
  SplitMix64 rng{11};
  // Some sound in the lines first, so an unwanted change would show.
  for (int frame = 0; frame < 30; ++frame) {
    Blocks b = silent_blocks();
    for (int32_t& v : b.in) v = noise(&rng, 22);
    ASSERT_EQ(b.process(r.s), 0);
  }
  // Five blocks are in use and the sixth is room to spare: the input that starts on the last word
  // of the fourth output runs from word 159 to word 190 and still lies inside the buffer.
  int32_t buffer[6 * REVERB_BLOCK];
  for (int32_t& v : buffer) v = noise(&rng, 20);
  int32_t* in = buffer;
  int32_t* o[4] = {buffer + 32, buffer + 64, buffer + 96, buffer + 128};
  // 64 bytes are left before the end of the address space and a block needs 128, so its end wraps
  // round. The call has to refuse it from the address alone.
  int32_t* wrapping = (int32_t*)(UINTPTR_MAX - 63);  // never read
  // blocks lists the input and then outputs 0 to 3. poke_block names the one that gets a bad word,
  // with -1 for rows whose fault lies in the pointers. Block words must be sign-extended:
  // 0x00800000 is refused although its low 24 bits are a valid field, and 0xFF7FFFFF is one below
  // the lowest value, -0x800000.
  struct {
    const char* name;
    int32_t* blocks[5];
    int poke_block;
    uint32_t poke_word;
    int32_t poke_value;
  } const cases[] = {
      {"input word 0x00800000", {in, o[0], o[1], o[2], o[3]}, 0, 5, 0x00800000, },
      {"output word 0xFF7FFFFF", {in, o[0], o[1], o[2], o[3]}, 3, 31, (int32_t)0xFF7FFFFFu},
      {"output block over the input's last word", {in, in + 31, o[1], o[2], o[3]}, -1, 0, 0},
      {"input over the last output block's last word", {o[3] + 31, o[0], o[1], o[2], o[3]}, -1, 0, 0},
      {"two output blocks one word apart", {in, o[0], o[0] + 1, o[2], o[3]}, -1, 0, 0},
      {"blocks 2 and 3 the same", {in, o[0], o[1], o[2], o[2]}, -1, 0, 0},
      {"missing input", {nullptr, o[0], o[1], o[2], o[3]}, -1, 0, 0},
      {"missing fourth output", {in, o[0], o[1], o[2], nullptr}, -1, 0, 0},
      {"block wrapping past the end of the address space", {in, o[0], o[1], wrapping, o[3]}, -1, 0, 0},
  };
  for (const auto& c : cases) {
    int32_t saved[6 * REVERB_BLOCK];
    // The copy is taken before the poke, so that the row can be undone for the next one. A second
    // copy taken after the poke is what the buffer must still equal once the call has been
    // refused.
    memcpy(saved, buffer, sizeof buffer);
    if (c.poke_block >= 0) c.blocks[c.poke_block][c.poke_word] = c.poke_value;
    int32_t poked[6 * REVERB_BLOCK];
    memcpy(poked, buffer, sizeof buffer);
    Snapshot snap(r.s);
    EXPECT_EQ(reverb_process(r.s, c.blocks[0], c.blocks[1], c.blocks[2], c.blocks[3], c.blocks[4]), -1) << c.name;
    EXPECT_TRUE(snap.same_as(r.s)) << c.name;
    EXPECT_EQ(memcmp(poked, buffer, sizeof buffer), 0) << c.name;
    memcpy(buffer, saved, sizeof buffer);
  }
  // The most negative word is accepted, and blocks may touch without overlapping.
  in[0] = (int32_t)0xFF800000u;
  // The input ends at word 32, just where output 0 begins, and the outputs follow on in the same
  // way, so an overlap check that is off by one word would refuse this call.
  EXPECT_EQ(reverb_process(r.s, in, o[0], o[1], o[2], o[3]), 0);
  EXPECT_EQ(reverb_process(nullptr, in, o[0], o[1], o[2], o[3]), -1);
}

TEST(ReverbProcess, TwoChannelModeLeavesBlocksTwoAndThreeAlone) {
  ReverbParams p;
  reverb_params_default(&p);
  p.words[RP_FOUR_CHANNEL] = 0;
  ReverbFixture r(&p);
  SplitMix64 rng{5};
  bool sounded = false;
  for (int frame = 0; frame < 300; ++frame) {
    Blocks b;
    for (int32_t& v : b.in) v = noise(&rng, 23);
    for (auto& o : b.out) {
      for (int32_t& v : o) v = noise(&rng, 16);
    }
    Blocks before = b;
    if (frame == 150) {
      // An update that asks for two channels too.
      ReverbUpdate u = default_update();
      // default_update() asks for 4 channels, so this word has to be replaced to keep the state in
      // two-channel mode after the update.
      u.words[RU_CHANNELS] = 2;
      ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
    }
    ASSERT_EQ(b.process(r.s), 0);
    ASSERT_EQ(memcmp(b.out[2], before.out[2], sizeof b.out[2]), 0) << frame;
    ASSERT_EQ(memcmp(b.out[3], before.out[3], sizeof b.out[3]), 0) << frame;
    // Without sound in block 0, a reverb that did nothing at all would pass the two comparisons
    // above.
    if (memcmp(b.out[0], before.out[0], sizeof b.out[0]) != 0) sounded = true;
  }
  EXPECT_TRUE(sounded);
}

TEST(ReverbProcess, LoudReverbSaturatesBothOutputSamplesItCovers) {
  ReverbParams p;
  reverb_params_default(&p);
  // With the other output gains at 0, one tap is heard, and in output 0 alone. That is why output
  // 1 can be checked over the whole run.
  for (int i = 0; i < 6; ++i) p.words[RP_OUTPUT_GAINS + i] = 0;
  p.words[RP_OUTPUT_GAINS] = 0x7FFFFF;  // reflection 0 only, at the most the block holds
  ReverbFixture r(&p);
  int hits = 0;
  for (int frame = 0; frame < 12; ++frame) {
    Blocks b = silent_blocks();
    if (frame == 0) b.in[0] = 0x30000;
    for (auto& o : b.out) {
      // A start value of 1 shows the three outcomes apart: 1 for nothing added, 0x7FFFFF for a sum
      // held at full scale, and 0 for a block that was overwritten.
      for (int32_t& v : o) v = 1;
    }
    ASSERT_EQ(b.process(r.s), 0);
    for (int n = 0; n < 32; ++n) {
      int sample = frame * 32 + n;
      // These are the two output samples covered by the reverb sample at 168. Samples after 337
      // carry the tail of the filters and are left unchecked in output 0.
      if (sample == 336 || sample == 337) {
        EXPECT_EQ(b.out[0][n], 0x7FFFFF) << sample;
        ++hits;
      } else if (sample < 336) {
        EXPECT_EQ(b.out[0][n], 1) << sample;
      }
      EXPECT_EQ(b.out[1][n], 1) << sample;
    }
  }
  EXPECT_EQ(hits, 2);
}

TEST(ReverbUpdate, DerivedShortReverbDelays) {
  // The four delays are the base plus 0, 232, 536 and 928 bytes, each held at 0x7FFFFF, the
  // largest positive 24-bit value. From 0x7FFF00 the second still fits at 0x7FFFE8, and the third
  // would be 0x800118 and is cut.
  struct {
    uint32_t base;
    uint32_t delays[4];
  } const cases[] = {
      {0x7FFF00, {0x7FFF00, 0x7FFFE8, 0x7FFFFF, 0x7FFFFF}},
      {1712, {1712, 1944, 2248, 2640}},
      {0, {0, 232, 536, 928}},
      {0x7FFFFF, {0x7FFFFF, 0x7FFFFF, 0x7FFFFF, 0x7FFFFF}},
  };
  for (const auto& c : cases) {
    ReverbFixture r;
    ReverbUpdate u = default_update();
    u.words[RU_SHORT_DELAY] = c.base;
    ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r.s->pending[5 + k], c.delays[k]) << std::hex << c.base << " " << k;
      // The second group of four taps gets the same delays as the first.
      EXPECT_EQ(r.s->pending[9 + k], c.delays[k]) << std::hex << c.base << " " << k;
    }
  }
}

TEST(ReverbUpdate, AppliesAtOnceWhatIsNotCrossfaded) {
  ReverbFixture r;
  Blocks b = silent_blocks();
  for (int f = 0; f < 5; ++f) ASSERT_EQ(b.process(r.s), 0);  // write positions at 80
  ReverbUpdate u = default_update();
  // Pending delays are stored as given, in bytes and without rounding, which is why the comb
  // values 201 to 203 below come back unchanged. Rounding to whole groups of samples happens when
  // a tap moves.
  for (int i = 0; i < 5; ++i) u.words[i] = 100 + 4 * (uint32_t)i;
  u.words[RU_LONG_DELAYS + 0] = 64;          // tap 13, line 0
  u.words[RU_LONG_DELAYS + 2] = 0xFFFFFFC0u; // tap 15, line 1: 64 bytes ahead
  u.words[RU_LONG_DELAYS + 7] = 0x00800000u; // tap 20, line 3: ahead by 2^23 bytes... refused
  EXPECT_EQ(reverb_apply_update(r.s, &u), -1);
  // Only this word changes between the refused call and the accepted one, which pins the refusal
  // on the negative delay that reaches far beyond the line.
  u.words[RU_LONG_DELAYS + 7] = 4 * 8000;    // tap 20: a delay longer than the line wraps
  for (int i = 0; i < 4; ++i) u.words[RU_COMB_DELAYS + i] = 200 + (uint32_t)i;
  u.words[RU_LOOP_DELAY] = 300;
  // Negative fields are taken in two forms, masked to 24 bits as here or sign-extended as in the
  // next line. Both are stored sign-extended.
  u.words[RU_INPUT_GAINS + 3] = 0x00800000u;  // -1.0
  u.words[RU_LONG_GAIN] = 0xFFC00000u;
  u.words[RU_OUTPUT_GAINS + 5] = 0x00FFFFFFu;  // -1 unit, stored masked
  u.words[RU_CHANNELS] = 2;
  u.words[RU_FILTERS + 3 * 4] = 0xFFFFF000u;  // state of filter 4
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  // The write position is 80 samples, or 320 bytes. A delay of 64 bytes puts the read at 256 / 4 =
  // 64, and a delay of -64 puts it at 96.
  EXPECT_EQ(r.s->taps[13].read, (80u * 4 - 64) / 4);
  EXPECT_EQ(r.s->taps[15].read, (80u * 4 + 64) / 4);
  // Two line lengths of 24000 bytes are added to bring the position back above 0: 320 - 32000 +
  // 48000 = 16320 bytes, which is sample 4080.
  EXPECT_EQ(r.s->taps[20].read, (uint32_t)((80 * 4 - 32000 + 2 * 24000) / 4));
  // An update has no word for these taps, so their read positions just follow the write position.
  EXPECT_EQ(r.s->taps[25].read, 80u);  // short loops stay a whole line behind
  EXPECT_EQ(r.s->taps[28].read, 80u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.s->pending[i], 100u + 4 * (uint32_t)i);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.s->pending[13 + i], 200u + (uint32_t)i);
  EXPECT_EQ(r.s->pending[17], 300u);
  EXPECT_EQ(r.s->pending[18], 300u);
  EXPECT_EQ(r.s->input_gains[3], -0x800000);
  EXPECT_EQ(r.s->long_gain, -0x400000);
  EXPECT_EQ(r.s->targets[5], -1);
  EXPECT_EQ(r.s->gains[5], 26090);  // glides, not set
  EXPECT_EQ(r.s->four_channel, 0u);
  EXPECT_EQ(r.s->filters[4].state, -0x1000);
  // An accepted update starts the gain ramp and the tap crossfade from the beginning, ready for
  // the next process call to advance them.
  EXPECT_EQ(r.s->ramp, 0);
  EXPECT_EQ(r.s->fade_index, 0u);
  EXPECT_EQ(r.s->fade_pos, 0u);
  // Taps the crossfade has not reached yet are untouched.
  EXPECT_EQ(r.s->taps[0].read, (6000u - 168 + 80) % 6000);
}

TEST(ReverbUpdate, RefusedUpdateLeavesTheStateByteForByte) {
  ReverbFixture r;
  SplitMix64 rng{13};
  for (int frame = 0; frame < 20; ++frame) {
    Blocks b = silent_blocks();
    for (int32_t& v : b.in) v = noise(&rng, 22);
    ASSERT_EQ(b.process(r.s), 0);
  }
  ReverbUpdate start = default_update();
  start.words[RU_OUTPUT_GAINS] = 9000;
  ASSERT_EQ(reverb_apply_update(r.s, &start), 0);  // a ramp and a crossfade under way
  for (int frame = 0; frame < 3; ++frame) {
    Blocks b = silent_blocks();
    ASSERT_EQ(b.process(r.s), 0);
  }
  // A word is a 24-bit field if its top byte is 0, or 0xFF with bit 23 set. 0xFF7FFFFF has the
  // 0xFF but not the bit. The other rows are proper fields with values out of range: a long delay
  // may be negative but not by a whole line, as -24000 bytes is, and the remaining delays may not
  // be negative in either form.
  struct {
    const char* name;
    uint32_t word;
    uint32_t value;
  } const cases[] = {
      {"first word not a 24-bit field", 0, 0x01000000u},
      {"last word not a 24-bit field", 65, 0xFF7FFFFFu},
      {"channel word not a 24-bit field", RU_CHANNELS, 0x80000004u},
      {"long-reverb delay beyond the line", RU_LONG_DELAYS + 1, 0xFF800000u},
      {"last long-reverb delay beyond the line", RU_LONG_DELAYS + 7, (uint32_t)-4 * 6000},
      {"negative reflection delay", 0, 0xFFFFFFFCu},
      {"negative fourth reflection delay", 3, 0x00FFFFFCu},
      {"negative short-reverb delay", RU_SHORT_DELAY, 0x00800000u},
      {"negative comb delay", RU_COMB_DELAYS + 1, 0xFFFFFFF0u},
      {"negative loop delay", RU_LOOP_DELAY, 0xFFFFFFF0u},
  };
  for (const auto& c : cases) {
    ReverbUpdate u = default_update();
    for (int i = 0; i < 66; ++i) u.words[i] ^= (uint32_t)i & 0x3;  // every field different
    // The faulty word goes in after the XOR, so it reaches the call exactly as listed.
    u.words[c.word] = c.value;
    // The snapshot includes the ramp and crossfade counters, so a refused update that restarted
    // them would be caught as well.
    Snapshot snap(r.s);
    EXPECT_EQ(reverb_apply_update(r.s, &u), -1) << c.name;
    EXPECT_TRUE(snap.same_as(r.s)) << c.name;
  }
  Snapshot snap(r.s);
  EXPECT_EQ(reverb_apply_update(r.s, nullptr), -1);
  EXPECT_EQ(reverb_apply_update(nullptr, &start), -1);
  EXPECT_TRUE(snap.same_as(r.s));
  // The same update without the faulty word is taken.
  ReverbUpdate good = default_update();
  for (int i = 0; i < 66; ++i) good.words[i] ^= (uint32_t)i & 0x3;
  EXPECT_EQ(reverb_apply_update(r.s, &good), 0);
}

TEST(ReverbCrossfade, PendingDelayOfZeroMovesItsTapOneFrameBehind) {
  ReverbFixture r;
  Blocks b = silent_blocks();
  for (int f = 0; f < 7; ++f) ASSERT_EQ(b.process(r.s), 0);
  ReverbUpdate u = default_update();
  u.words[0] = 0;
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  // Tap 0 moves in the 9th frame, halfway through its fade.
  for (int f = 1; f <= 8; ++f) ASSERT_EQ(b.process(r.s), 0);
  // 15 frames in all have passed, so the tap has simply run on and wrapped: 5832 + 240 = 6072,
  // which is sample 72.
  EXPECT_EQ(r.s->taps[0].read, (6000u - 168 + 15 * 16) % 6000);
  ASSERT_EQ(b.process(r.s), 0);
  const ReverbLine& line = r.s->lines[0];
  // A frame is 16 reverb samples, the shortest distance a moved tap gets even when the update asks
  // for 0. Adding the length first keeps the unsigned subtraction from going below 0 when the
  // write position is under 16.
  EXPECT_EQ(r.s->taps[0].read, (line.write + line.length - 16) % line.length);
  // These frames outlast the crossfade and carry the write position past 6000 and round to the
  // start, so the distance is also checked across a wrap.
  for (int f = 0; f < 400; ++f) ASSERT_EQ(b.process(r.s), 0);
  EXPECT_EQ(r.s->taps[0].read, (line.write + line.length - 16) % line.length);
}

TEST(ReverbCrossfade, PendingTapsMoveByTheirDelayInBytes) {
  // The word is the one changed in the update and tap the one it moves. Delays are in bytes and
  // round up to groups of 4 samples: 404 bytes are 101 samples and become 104, and 70 bytes are
  // 17.5 and become 20.
  struct {
    uint32_t word;
    uint32_t tap;
    uint32_t delay_bytes;
    uint32_t samples_behind;
  } const cases[] = {
      {0, 0, 400, 100}, {1, 1, 404, 104},   // rounded up to whole groups of 4 samples
      {2, 2, 70, 20},   {3, 3, 64, 16},
      {RU_COMB_DELAYS + 2, 23, 4 * 600, 600},
      {RU_LOOP_DELAY, 30, 4 * 30000, 30000 - 24000},  // wraps modulo the line
  };
  for (const auto& c : cases) {
    ReverbFixture r;
    Blocks b = silent_blocks();
    for (int f = 0; f < 3; ++f) ASSERT_EQ(b.process(r.s), 0);
    ReverbUpdate u = default_update();
    u.words[c.word] = c.delay_bytes;
    ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
    // Taps move one after another, and the last has moved by frame 324. 330 frames are therefore
    // enough for each row, including the late loop tap.
    for (int f = 0; f < 330; ++f) ASSERT_EQ(b.process(r.s), 0);
    const ReverbLine& line = r.s->lines[kReverbTapLine[c.tap]];
    uint32_t behind = (line.write + line.length - r.s->taps[c.tap].read) % line.length;
    EXPECT_EQ(behind, c.samples_behind) << "tap " << c.tap;
  }
}

TEST(ReverbCrossfade, OutputGainRampAndTheEndOfTheList) {
  ReverbFixture r;
  Blocks b = silent_blocks();
  ReverbUpdate u = default_update();
  // Three gains fall and three rise, by small and by very large steps, to show that the glide
  // follows the gap and not a fixed step.
  const int32_t targets[6] = {590 - 5000, 538 + 5000, 559 - 300000, 621 + 300000, 0x7FFFFF, -0x700000};
  for (int i = 0; i < 6; ++i) u.words[RU_OUTPUT_GAINS + i] = dsp_mask24(targets[i]);
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  int32_t gap0[6];
  for (int i = 0; i < 6; ++i) gap0[i] = r.s->gains[i] - targets[i];
  ASSERT_EQ(b.process(r.s), 0);
  for (int i = 0; i < 6; ++i) {
    double ratio = (double)(r.s->gains[i] - targets[i]) / gap0[i];
    // A frame closes about 2.9 percent of the gap, whatever its size or sign.
    EXPECT_NEAR(ratio, 0.971, 0.001) << i;
  }
  int32_t before_last[6];
  for (int frame = 2; frame <= 324; ++frame) {
    if (frame == 324) memcpy(before_last, r.s->gains, sizeof before_last);
    ASSERT_EQ(b.process(r.s), 0);
    if (frame == 323) {
      // The 19 pending delays, 0 to 18, have had their turns by frame 323. One more frame takes
      // the index from 19 to 20 and ends the ramp with it.
      EXPECT_EQ(r.s->fade_index, 19u);
      EXPECT_EQ(r.s->ramp, 323);
    }
  }
  EXPECT_EQ(r.s->fade_index, 20u);
  EXPECT_EQ(r.s->ramp, -1);
  EXPECT_NE(memcmp(before_last, r.s->gains, sizeof before_last), 0) << "frame 324 still ramps";
  EXPECT_EQ(r.s->gains[0], targets[0]);  // falling gains close their gap
  EXPECT_GE(r.s->gains[1] - targets[1], -34);  // rising ones stall just short
  EXPECT_LT(r.s->gains[1] - targets[1], 0);
  int32_t held[6];
  memcpy(held, r.s->gains, sizeof held);
  for (int frame = 0; frame < 50; ++frame) ASSERT_EQ(b.process(r.s), 0);
  // The end of the ramp does not snap gains to their targets: a rising gain that stalled short
  // stays there until the next update.
  EXPECT_EQ(memcmp(held, r.s->gains, sizeof held), 0);

  // A second update restarts both halfway.
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  // 100 frames leave the ramp and the crossfade well short of their end, so the zeros checked next
  // come from the restart and not from a finished run.
  for (int frame = 0; frame < 100; ++frame) ASSERT_EQ(b.process(r.s), 0);
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  EXPECT_EQ(r.s->ramp, 0);
  EXPECT_EQ(r.s->fade_index, 0u);
  EXPECT_EQ(r.s->fade_pos, 0u);
  for (int frame = 1; frame <= 324; ++frame) {
    ASSERT_EQ(b.process(r.s), 0);
    ASSERT_EQ(r.s->ramp, frame == 324 ? -1 : frame) << frame;
  }
}

TEST(ReverbCrossfade, RisingGainStallsAtAGapOf34) {
  ReverbParams p;
  reverb_params_default(&p);
  p.words[RP_OUTPUT_GAINS] = 1000;
  ReverbFixture r(&p);
  Blocks b = silent_blocks();
  ReverbUpdate u = default_update();
  // The step is about 0.029 of the gap, rounded down. A gap of 34 gives 0.99 and so 0, which
  // leaves the gain at 1000; a gap of 35 gives 1.02 and moves it by 1. A gap of -1 gives -0.03,
  // which rounds down to -1, so falling gains do arrive.
  u.words[RU_OUTPUT_GAINS] = 1034;
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  ASSERT_EQ(b.process(r.s), 0);
  EXPECT_EQ(r.s->gains[0], 1000);
  u.words[RU_OUTPUT_GAINS] = 1035;
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  ASSERT_EQ(b.process(r.s), 0);
  EXPECT_EQ(r.s->gains[0], 1001);
  u.words[RU_OUTPUT_GAINS] = 1001 - 1;  // falling by one unit closes it
  ASSERT_EQ(reverb_apply_update(r.s, &u), 0);
  ASSERT_EQ(b.process(r.s), 0);
  EXPECT_EQ(r.s->gains[0], 1000);
}

// A random update: mostly valid words, now and then a refused one.
ReverbUpdate random_update(SplitMix64* rng, uint32_t channels) {
  ReverbUpdate u;
  for (uint32_t& w : u.words) {
    w = rng->below(0x1000000);
    if (rng->below(2)) w = (uint32_t)dsp_sext24(w);  // either stored form
  }
  // These words would be refused if negative, so they are drawn again as positive values. The
  // usual range runs to 30000 samples, past the longest line of 24000, so that wrapping is
  // exercised; one draw in eight is 0 and one spans the whole positive range.
  const uint32_t delays[] = {0, 1, 2, 3, 4, 5, 14, 15, 16, 17, 18};
  for (uint32_t i : delays) {
    uint32_t pick = rng->below(8);
    u.words[i] = pick == 0 ? rng->below(0x800000) : pick == 1 ? 0 : rng->below(4 * 30000);
  }
  for (uint32_t i = 6; i < 14; ++i) {
    uint32_t pick = rng->below(8);
    // Long delays may be a little negative, up to 3999 bytes ahead, which stays well inside a line
    // of 24000 bytes. The usual range runs to 7000 samples and passes the end of a 6000-sample
    // line.
    u.words[i] = pick == 0 ? (uint32_t) - (int32_t)rng->below(4000) : rng->below(pick == 1 ? 0x800000 : 4 * 7000);
  }
  // Output gains and filters mostly in the range the listener conversion gives.
  // Halves and quarters make exact ties for the rounding, where the order of the steps
  // shows; full-scale gains take the output sum beyond its 17 bits.
  const int32_t ties[6] = {0x400000, -0x400000, 0x200000, 0x100000, 0x7FFFFF, -0x800000};
  for (uint32_t i = RU_OUTPUT_GAINS; i < RU_CHANNELS; ++i) {
    uint32_t pick = rng->below(8);
    // The gain at index 4 draws a tie value half of the time, the others a quarter. Picks of 6 and
    // 7 leave the full-range word from the first loop in place.
    if (pick < 2 || (i == RU_OUTPUT_GAINS + 4 && pick < 4)) {
      u.words[i] = dsp_mask24(ties[rng->below(6)]);
    } else if (pick < 6) {
      u.words[i] = dsp_mask24(noise(rng, 17));
    }
  }
  for (uint32_t f = 0; f < 10; ++f) {
    if (rng->below(4)) {
      u.words[RU_FILTERS + 3 * f] = dsp_mask24(noise(rng, 20));
      u.words[RU_FILTERS + 3 * f + 1] = rng->below(0x7F0000);
      // The third word is bounded by what the second leaves, so the two stay below 0x7FFFFF
      // together. The second is under 0x7F0000, so at least 0x10000 is left and the bound is never
      // 0.
      u.words[RU_FILTERS + 3 * f + 2] = rng->below(0x7FFFFF - u.words[RU_FILTERS + 3 * f + 1]);
    }
  }
  u.words[RU_CHANNELS] = channels;
  // The bad word goes in last, or the steps above could overwrite it. A top byte of 1 is not a
  // valid 24-bit field, whichever word it lands in.
  if (rng->below(16) == 0) u.words[rng->below(66)] = 0x01000000u | rng->below(0x1000000);
  return u;
}

void run_against_model(uint32_t four_channel, uint64_t seed, const uint32_t* output_gains = nullptr,
                       int frames = 15000, bool updates = true) {
  ReverbParams p;
  reverb_params_default(&p);
  p.words[RP_FOUR_CHANNEL] = four_channel;
  if (output_gains) {
    for (int i = 0; i < 6; ++i) p.words[RP_OUTPUT_GAINS + i] = output_gains[i];
  }
  ReverbFixture r(&p);
  ASSERT_NE(r.s, nullptr);
  ReverbModel* m = new ReverbModel;
  model_create(m, p.words);
  SplitMix64 rng{seed};
  int refused = 0;
  for (int frame = 0; frame < frames; ++frame) {
    if (updates && frame % 750 == 749) {  // every 500 ms
      // In two-channel runs the update asks for 2 or 6, in four-channel runs for 4, so the mode
      // set at creation is kept to the end.
      ReverbUpdate u = random_update(&rng, four_channel ? 4 : rng.below(2) ? 2 : 6);
      int want = model_update(m, u.words);
      // The model decides whether an update should be refused. Both sides must agree, because one
      // that took an update the other refused would drift apart from then on.
      ASSERT_EQ(reverb_apply_update(r.s, &u), want) << frame;
      refused += want != 0;
    }
    Blocks lib;
    // The loudness changes every 97 frames and steps from 12 to 24 bits, a cycle of 1261 frames.
    // Even the runs of 1500 frames therefore pass through all widths, from quiet rounding to
    // saturation.
    uint32_t bits = 12 + (uint32_t)((frame / 97) % 13);
    for (int32_t& v : lib.in) v = noise(&rng, bits);
    for (auto& o : lib.out) {
      for (int32_t& v : o) v = noise(&rng, bits);
    }
    // The copy gives the model the same input and the same prior output contents, since both sides
    // add to their outputs.
    Blocks mod = lib;
    int32_t* outs[4] = {mod.out[0], mod.out[1], mod.out[2], mod.out[3]};
    ASSERT_EQ(model_process(m, mod.in, outs), 0);
    ASSERT_EQ(lib.process(r.s), 0);
    for (int c = 0; c < 4; ++c) {
      for (int n = 0; n < 32; ++n) ASSERT_EQ(lib.out[c][n], mod.out[c][n]) << "frame " << frame << " out " << c << " sample " << n;
    }
    for (int n = 0; n < 32; ++n) ASSERT_EQ(lib.in[n], mod.in[n]) << "frame " << frame << " input " << n;
  }
  // 15000 frames hold 20 updates, so at least one has to be accepted for the run to count.
  EXPECT_LT(refused, 20);
  delete m;
}

TEST(ReverbModelCheck, FourChannelsAgreeWordForWord) { run_against_model(1, 0x5EED0001); }
TEST(ReverbModelCheck, TwoChannelsAgreeWordForWord) { run_against_model(0, 0x5EED0002); }

// Output gains of one half make every odd product an exact tie, so the outputs depend on
// the order of the steps of the rounding chain.
TEST(ReverbModelCheck, TiesFollowTheOrderOfTheOutputSteps) {
  const uint32_t short_only[6] = {0, 0, 0, 0, 0x400000, 0};
  const uint32_t mixed[6] = {0x400000, 0xFFC00000u, 0x400000, 0x200000, 0x400000, 0x400000};
  for (uint32_t four = 0; four < 2; ++four) {
    // Without updates the chosen gains stay in force for the whole run.
    run_against_model(four, 0x7135 + four, short_only, 1500, false);
    run_against_model(four, 0x7137 + four, mixed, 1500, false);
  }
}

TEST(ReverbProperty, RandomUpdatesAndBlocksEitherWorkOrChangeNothing) {
  ReverbFixture r;
  SplitMix64 rng{99};
  int32_t buffer[8 * REVERB_BLOCK];
  int ok = 0, refused = 0;
  for (int call = 0; call < 1500; ++call) {
    if (rng.below(4) == 0) {
      ReverbUpdate u;
      // One word in three is any 32-bit value, so nearly all of these updates are refused. Half of
      // the updates are replaced on the next line by mostly valid ones to keep both results coming
      // up.
      for (uint32_t& w : u.words) w = rng.below(3) ? rng.below(0x1000000) : (uint32_t)rng.next();
      if (rng.below(2)) u = random_update(&rng, rng.below(2) ? 4 : 2);
      Snapshot snap(r.s);
      int rc = reverb_apply_update(r.s, &u);
      ASSERT_TRUE(rc == 0 || rc == -1);
      if (rc == -1) {
        ASSERT_TRUE(snap.same_as(r.s)) << call;
      }
      continue;
    }
    for (int32_t& v : buffer) v = noise(&rng, 24);
    if (rng.below(3) == 0) {
      // A stray word may fall in a block that this call does not use, so its presence alone does
      // not mean that a refusal is due; the checks go by the returned code.
      for (uint32_t k = 1 + rng.below(3); k > 0; --k) buffer[rng.below(8 * REVERB_BLOCK)] = (int32_t)rng.next();
    }
    int32_t* blocks[5];
    for (int i = 0; i < 5; ++i) {
      uint32_t pick = rng.below(40);
      if (pick == 0) {
        blocks[i] = nullptr;
      } else if (pick == 1) {
        // Between 3 and 123 bytes are taken off, so at most 124 remain where a block needs 128,
        // and each of these pointers wraps. Taking off the 3 keeps the address a multiple of 4.
        blocks[i] = (int32_t*)(UINTPTR_MAX - 4 * rng.below(31) - 3);  // wraps
      } else if (pick < 8) {
        // The start is at most word 223, so a block of 32 words still ends inside the 256 of the
        // buffer.
        blocks[i] = buffer + rng.below(7 * REVERB_BLOCK);  // anywhere: may overlap
      } else {
        blocks[i] = buffer + REVERB_BLOCK * (uint32_t)i;  // apart
      }
    }
    int32_t before[8 * REVERB_BLOCK];
    memcpy(before, buffer, sizeof buffer);
    Snapshot snap(r.s);
    int rc = reverb_process(r.s, blocks[0], blocks[1], blocks[2], blocks[3], blocks[4]);
    ASSERT_TRUE(rc == 0 || rc == -1);
    if (rc == -1) {
      ++refused;
      ASSERT_TRUE(snap.same_as(r.s)) << call;
      ASSERT_EQ(memcmp(before, buffer, sizeof buffer), 0) << call;
    } else {
      ++ok;
    }
  }
  // Both results must turn up often enough, or the loop would have tested one side only.
  EXPECT_GT(ok, 50);
  EXPECT_GT(refused, 50);
}

}  // namespace
