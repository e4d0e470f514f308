/*
 * Tests the link that joins the reverb and the speaker stage, through its create, process,
 * set-params, headroom and destroy calls. LinkSetup supplies accepted arguments that a test can
 * spoil one at a time, and CountingAllocator shows whether a path gives back what it took.
 * LinkFixture builds a fresh link for each of its tests and checks on teardown that no block is
 * live. Some tests reach into dsp->speaker, dsp->reverb and dsp->lock, so they depend on the
 * link's layout too.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/dsp/output_dsp.h"
#include "tests/support/thread_runner.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Counts live blocks; fails the allocation numbered fail_at (1-based) when set.
struct CountingAllocator {
  int live = 0;
  int calls = 0;
  int fail_at = 0;
  ReverbAllocator ops() {
    return ReverbAllocator{
        [](void* c, size_t n, size_t size) -> void* {
          CountingAllocator* a = (CountingAllocator*)c;
          // The counter rises before the comparison, so fail_at 0 never matches and 3 refuses the
          // third request. A refused request counts in calls but not in live.
          if (++a->calls == a->fail_at) return nullptr;
          void* p = calloc(n, size);
          if (p) ++a->live;
          return p;
        },
        [](void* c, void* block) {
          if (!block) return;
          --((CountingAllocator*)c)->live;
          free(block);
        },
        this};
  }
};

struct LinkSetup {
  ReverbParams params;
  MixbinSelection selection;
  SpeakerParams speaker{SPEAKER_STEREO, 0, 0, 0};
  uint8_t headroom[DSP_MIXBINS];
  LinkSetup() {
    reverb_params_default(&params);
    mixbin_selection_default(&selection);
    for (uint32_t i = 0; i < DSP_MIXBINS; ++i) headroom[i] = i == 31 ? 0 : 1;
  }
  // The context inside the table is the CountingAllocator itself, so it must outlive the link:
  // output_dsp_destroy lowers live through it.
  int create(OutputDsp** slot, CountingAllocator* a) {
    ReverbAllocator ops = a->ops();
    return output_dsp_create_with(slot, &params, &selection, &speaker, headroom, &ops);
  }
};

TEST(OutputDspLink, RangeRefusalsAllocateNothing) {
  struct Case {
    const char* name;
    void (*edit)(LinkSetup*);
  };
  const Case cases[] = {
      {"two equal mixbins", [](LinkSetup* s) { s->selection.reverb_outputs[2] = s->selection.reverb_outputs[1]; }},
      {"mixbin 32", [](LinkSetup* s) { s->selection.reverb_input = 32; }},
      {"gain 0x800000", [](LinkSetup* s) { s->speaker.gain = 0x800000; }},
      {"gain below -0x800000", [](LinkSetup* s) { s->speaker.gain = -0x800001; }},
      {"gain enable 2", [](LinkSetup* s) { s->speaker.gain_enable = 2; }},
      {"headroom 32", [](LinkSetup* s) { s->headroom[17] = 32; }},
      {"mode 3", [](LinkSetup* s) { s->speaker.mode = 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkSetup s;
    c.edit(&s);
    CountingAllocator a;
    OutputDsp* dsp = nullptr;
    EXPECT_EQ(s.create(&dsp, &a), -1);
    EXPECT_EQ(dsp, nullptr);
    EXPECT_EQ(a.calls, 0);
  }
  LinkSetup s;
  CountingAllocator a;
  // Only the pointer being non-null matters: it aims at a LinkSetup, so creation has to refuse an
  // occupied slot without reading through it.
  OutputDsp* filled = (OutputDsp*)&s;
  EXPECT_EQ(s.create(&filled, &a), -1);
  EXPECT_EQ(s.create(nullptr, &a), -1);
  EXPECT_EQ(a.calls, 0);
  // The surround level is passed on unchecked.
  s.speaker.surround_level = 0xFFFFFFFFu;
  OutputDsp* dsp = nullptr;
  EXPECT_EQ(s.create(&dsp, &a), 0);
  output_dsp_destroy(&dsp);
  EXPECT_EQ(a.live, 0);
}

TEST(OutputDspLink, FailuresFreeWhatWasMade) {
  LinkSetup refused;
  // A zero line length is reported as -7, not as the -1 of the range checks above. Allocations may
  // happen before this refusal, but none may stay live.
  refused.params.words[RP_LINE_LENGTHS + 3] = 0;
  CountingAllocator r;
  OutputDsp* dsp = nullptr;
  EXPECT_EQ(refused.create(&dsp, &r), -7);
  EXPECT_EQ(dsp, nullptr);
  EXPECT_EQ(r.live, 0);

  LinkSetup s;
  CountingAllocator count;
  ASSERT_EQ(s.create(&dsp, &count), 0);
  const int total = count.calls;  // link, reverb state and lines, speaker buffer
  output_dsp_destroy(&dsp);
  EXPECT_EQ(dsp, nullptr);
  EXPECT_EQ(count.live, 0);
  // Each request fails once, from the first to the last, with a fresh allocator each time. dsp has
  // to be null after each pass, because a filled slot would be refused with -1 before any
  // allocation.
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    CountingAllocator a;
    a.fail_at = n;
    EXPECT_EQ(s.create(&dsp, &a), -6);
    EXPECT_EQ(dsp, nullptr);
    EXPECT_EQ(a.live, 0);
  }
}

struct LinkFixture : ::testing::Test {
  LinkSetup setup;
  CountingAllocator alloc;
  OutputDsp* dsp = nullptr;
  std::vector<float> mix = std::vector<float>(OUTPUT_DSP_BLOCK_VALUES, 0.0f);
  std::vector<int16_t> device = std::vector<int16_t>(2 * SPEAKER_BLOCK_FRAMES, 0x5555);
  void SetUp() override { ASSERT_EQ(setup.create(&dsp, &alloc), 0); }
  void TearDown() override {
    output_dsp_destroy(&dsp);
    EXPECT_EQ(alloc.live, 0);
  }
  // The block is cut into chunks of 32 frames, and a chunk holds 32 consecutive values for each of
  // 32 mixbins. Frame 100 of mixbin 3 is at 3 * 1024 + 3 * 32 + 4 = 3172.
  float& at(uint32_t frame, uint32_t mixbin) { return mix[(frame / 32) * 1024 + mixbin * 32 + frame % 32]; }
};

TEST_F(LinkFixture, HooksAndHeadroom) {
  OutputDspHooks hooks{};
  output_dsp_hooks(dsp, &hooks);
  EXPECT_EQ(hooks.link, dsp);
  EXPECT_EQ(hooks.headroom, &output_dsp_headroom);
  EXPECT_EQ(hooks.process, &output_dsp_process);
  uint8_t got[DSP_MIXBINS];
  // 0xEE matches no headroom value of the setup, so a byte left unwritten fails the comparison.
  memset(got, 0xEE, sizeof got);
  EXPECT_EQ(hooks.headroom(hooks.link, got), 0);
  EXPECT_EQ(memcmp(got, setup.headroom, sizeof got), 0);
  EXPECT_EQ(output_dsp_headroom(nullptr, got), -1);
  EXPECT_EQ(output_dsp_headroom(dsp, nullptr), -1);
}

// One sine in mixbin 0 (front left) with a silent reverb send: the left side carries it at
// 0x7FFFFF/2^23 of its 24-bit value, the right stays silent.
TEST_F(LinkFixture, ProcessRendersOneDeviceBlock) {
  std::vector<int32_t> words(SPEAKER_BLOCK_FRAMES);
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    at(f, 0) = (float)(0.6 * sin(2 * kPi * 1000.0 * f / 48000.0));
    // Full scale is 2^23. At the first peak, frame 12, the float nearest 0.6 becomes 5033165; the
    // gain takes that to 5033164, and the shift by 8 below leaves 19660 for the device.
    words[f] = (int32_t)((double)at(f, 0) * 8388608.0);
  }
  OutputDspHooks hooks{};
  output_dsp_hooks(dsp, &hooks);
  ASSERT_EQ(hooks.process(hooks.link, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), SPEAKER_BLOCK_FRAMES), 0);
  for (uint32_t f = 0; f < SPEAKER_BLOCK_FRAMES; ++f) {
    const int32_t left = dsp_round(dsp_product(0x7FFFFF, words[f]));
    ASSERT_EQ(device[2 * f], (int16_t)(left >> 8)) << f;
    ASSERT_EQ(device[2 * f + 1], 0) << f;
  }
  EXPECT_EQ(dsp->speaker->fill, 0u);
  // The next block renders from the same sine again.
  std::vector<int16_t> first = device;
  ASSERT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), SPEAKER_BLOCK_FRAMES), 0);
  EXPECT_EQ(device, first);
}

TEST_F(LinkFixture, ProcessRefusals) {
  EXPECT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), 255), -1);
  EXPECT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES - 1, device.data(), 256), -1);
  EXPECT_EQ(output_dsp_process(dsp, nullptr, OUTPUT_DSP_BLOCK_VALUES, device.data(), 256), -1);
  EXPECT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, nullptr, 256), -1);
  EXPECT_EQ(output_dsp_process(nullptr, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), 256), -1);
  for (int16_t s : device) ASSERT_EQ(s, 0x5555);
  // A bad value in the fourth chunk fails the block; the next one still lines up.
  at(100, 3) = __builtin_nanf("");
  EXPECT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), 256), -1);
  at(100, 3) = 0.0f;
  at(5, 0) = 0.5f;
  EXPECT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), 256), 0);
  // 0.5 is 0x400000; times 0x7FFFFF/2^23 it is 4194303.5, which rounds up to 0x400000 and gives
  // 0x4000. Truncation would give 0x3FFF. Index 10 is the left sample of frame 5.
  EXPECT_EQ(device[10], 0x4000);
}

// A chunk that comes back short of the block is an inconsistency, not a success.
TEST_F(LinkFixture, MisalignedSpeakerBlockIsInternal) {
  // Pretends that one chunk of 32 frames is already buffered, so the speaker block fills a chunk
  // early. The second call returning 0 shows that the failure leaves the buffer aligned again.
  dsp->speaker->fill = 32;
  EXPECT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), 256), -7);
  EXPECT_EQ(output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), 256), 0);
}

TEST_F(LinkFixture, SetParamsAppliesUnderTheLock) {
  ReverbUpdate bad;
  memset(&bad, 0xFF, sizeof bad);
  bad.words[0] = 0x7FFFFFFF;
  const ReverbState before = *dsp->reverb;
  EXPECT_EQ(output_dsp_set_params(dsp, &bad), -1);
  EXPECT_EQ(memcmp(&before, dsp->reverb, sizeof before), 0);
  EXPECT_EQ(output_dsp_set_params(dsp, nullptr), -1);
  EXPECT_EQ(output_dsp_set_params(nullptr, &bad), -1);
  ReverbUpdate good;
  memset(&good, 0, sizeof good);
  for (uint32_t i = 0; i < 6; ++i) good.words[RU_OUTPUT_GAINS + i] = 1000;
  good.words[RU_CHANNELS] = 4;
  for (uint32_t i = 0; i < REVERB_UPDATE_WORDS; ++i) {
    if (i <= RU_LOOP_DELAY) good.words[i] = 256;
  }
  EXPECT_EQ(output_dsp_set_params(dsp, &good), 0);
  // The default block starts this gain at 590, so 1000 can only come from the update.
  EXPECT_EQ(dsp->reverb->targets[0], 1000);
}

// Processing, updates and the headroom query all wait for the link lock: while the test
// holds it, none of them gets through (a slow machine can only make this pass).
TEST_F(LinkFixture, EveryEntryWaitsForTheLinkLock) {
  ReverbUpdate update;
  memset(&update, 0, sizeof update);
  update.words[RU_CHANNELS] = 4;
  for (uint32_t i = 0; i <= RU_LOOP_DELAY; ++i) update.words[i] = 256;
  uint8_t headroom[DSP_MIXBINS];
  int rc = 99;
  const std::function<void()> calls[] = {
      [&] { rc = output_dsp_process(dsp, mix.data(), OUTPUT_DSP_BLOCK_VALUES, device.data(), SPEAKER_BLOCK_FRAMES); },
      [&] { rc = output_dsp_set_params(dsp, &update); },
      [&] { rc = output_dsp_headroom(dsp, headroom); },
  };
  // The calls need a thread of their own: made from the test thread, they would wait for a lock
  // that it holds itself.
  ThreadRunner runner;
  for (const auto& call : calls) {
    rc = 99;
    ASSERT_EQ(platform_mutex_lock(&dsp->lock), 0);
    ASSERT_TRUE(runner.start(call));
    EXPECT_FALSE(runner.wait_done(std::chrono::milliseconds(50)));
    EXPECT_EQ(rc, 99);
    // The lock has to be released before the second wait, since the worker cannot finish without
    // it; two minutes is only an upper limit.
    ASSERT_EQ(platform_mutex_unlock(&dsp->lock), 0);
    ASSERT_TRUE(runner.wait_done(std::chrono::minutes(2)));
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace
