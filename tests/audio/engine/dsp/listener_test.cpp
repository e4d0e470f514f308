#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "audio/engine/dsp/listener.h"
#include "audio/engine/dsp/reverb.h"
#include "tests/support/listener_builder.h"

namespace {

I3dl2Listener listener_of(const ListenerSpec& spec) {
  std::vector<uint8_t> bytes = listener_record(spec);
  I3dl2Listener l;
  EXPECT_EQ(bytes.size(), sizeof l);
  memcpy(&l, bytes.data(), sizeof l);
  return l;
}

ReverbParams default_params() {
  ReverbParams p;
  reverb_params_default(&p);
  return p;
}

int convert(const ListenerSpec& spec, ReverbUpdate* u) {
  ReverbParams p = default_params();
  I3dl2Listener l = listener_of(spec);
  return i3dl2_to_reverb_update(&p, &l, u);
}

uint32_t neg(int32_t v) { return (uint32_t)v; }

struct WordCase {
  const char* name;
  void (*edit)(ListenerSpec*);
  std::vector<std::pair<uint32_t, uint32_t>> words;  // index, expected word
};

TEST(ListenerConversion, TableOfListenersAndWords) {
  const WordCase cases[] = {
      {"room_hf 0 passes the input just below unity", [](ListenerSpec* s) { s->room_hf = 0; },
       {{RU_FILTERS + 1, 0}, {RU_FILTERS + 2, 0x7FFFFF}}},
      {"full diffusion", [](ListenerSpec* s) { s->diffusion = 100; },
       {{19, 0x7FFFFF}, {20, neg(-0x7FFFFF)}, {21, neg(-0x7FFFFF)}, {22, 0x7FFFFF}, {23, 0x7FFFFF}, {24, 0x7FFFFF},
        {25, neg(-0x7FFFFF)}, {26, neg(-0x7FFFFF)}, {27, 0}, {28, 1677721}}},
      {"no diffusion", [](ListenerSpec* s) { s->diffusion = 0; },
       {{19, 0}, {20, 0}, {21, 0}, {22, 0}, {23, 0}, {24, 0}, {25, 0}, {26, 0}, {27, 0x7FFFFF}, {28, 0}}},
      // s = 2.45, p = 0.9706: 23294 samples, aligned to 23292, in bytes.
      {"density 100 and decay 1.49", [](ListenerSpec* s) { s->decay_time = 1.49f; }, {{RU_LOOP_DELAY, 4 * 23292}}},
      // s limited to 1, p = 0.1176: 2823 samples, aligned to 2824.
      {"decay 1.2 meets the lower shape limit", [](ListenerSpec* s) { s->decay_time = 1.2f; },
       {{RU_LOOP_DELAY, 4 * 2824}, {RU_LONG_DELAYS, 4 * 112}}},
      {"decay 0.5 gives the same shape", [](ListenerSpec* s) { s->decay_time = 0.5f; },
       {{RU_LOOP_DELAY, 4 * 2824}, {RU_LONG_DELAYS, 4 * 112}}},
      // U0 = 168 samples; U5 = 264 counts from it.
      {"short reverb base from the reflections delay", [](ListenerSpec* s) { s->reverb_delay = 0.011f; },
       {{RU_REFLECTION_DELAYS, 4 * 168}, {RU_SHORT_DELAY, 4 * (168 + 264)}, {1, 4 * (168 + 28)}, {2, 4 * (168 + 16)},
        {3, 4 * (168 + 44)}, {4, 4 * (168 + 64)}}},
      {"comb delay limited to its line", [](ListenerSpec* s) { s->reverb_delay = 0.1f; }, {{RU_COMB_DELAYS, 2716}}},
      // p = 1: taps 960, 508 | 6916, 9008 | 14488, 14964 | 20444, 18220 after alignment;
      // line 1 reaches 8500 samples past its start and is scaled into 5999.
      {"long taps relative to their lines", [](ListenerSpec* s) { s->decay_time = 10.0f; },
       {{6, 4 * 960}, {7, 4 * 508}, {8, 4 * 4520}, {9, 4 * 6000}, {10, 4 * 5480}, {11, 4 * 5956}, {12, 4 * 5480},
        {13, 4 * 3256}, {RU_LOOP_DELAY, 4 * 23999}}},
      {"fixed words", [](ListenerSpec*) {},
       {{RU_CHANNELS, 4}, {36, 0}, {39, 0}, {42, 0}, {45, 0}, {48, 0}, {51, 0}, {54, 0}, {57, 0}, {60, 0}, {63, 0}}},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerSpec spec = listener_setup();
    c.edit(&spec);
    ReverbUpdate u;
    ASSERT_EQ(convert(spec, &u), 0);
    for (const auto& w : c.words) EXPECT_EQ(u.words[w.first], w.second) << "word " << w.first;
  }
}

// The built-in creation block describes the environment the sound services start with:
// converting that listener gives back its delays and gains word for word, and its loop
// filters to within a few units of the last place.
TEST(ListenerConversion, SetupListenerGivesBackTheBuiltInBlock) {
  ReverbParams p = default_params();
  ReverbUpdate u;
  ASSERT_EQ(convert(listener_setup(), &u), 0);
  const uint32_t* w = p.words;
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(u.words[RU_LONG_DELAYS + i], 4 * w[RP_TAP_DELAYS + 13 + i]) << i;
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(u.words[RU_COMB_DELAYS + i], 4 * w[RP_TAP_DELAYS + 21 + i]) << i;
  EXPECT_EQ(u.words[RU_LOOP_DELAY], 4 * w[RP_TAP_DELAYS + 29]);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(u.words[RU_INPUT_GAINS + i], w[RP_INPUT_GAINS + i]) << i;
  EXPECT_EQ(u.words[RU_LONG_GAIN], w[RP_LONG_GAIN]);
  EXPECT_EQ(u.words[RU_CROSSFEED], w[RP_CROSSFEED]);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(u.words[RU_OUTPUT_GAINS + i], w[RP_OUTPUT_GAINS + i]) << i;
  for (uint32_t f = 1; f < REVERB_FILTERS; ++f) {
    EXPECT_NEAR((double)u.words[RU_FILTERS + 3 * f + 1], (double)w[RP_FILTER_PAIRS + 2 * f], 16.0) << f;
    EXPECT_NEAR((double)u.words[RU_FILTERS + 3 * f + 2], (double)w[RP_FILTER_PAIRS + 2 * f + 1], 16.0) << f;
  }
}

TEST(ListenerConversion, RefusalsLeaveTheUpdateUntouched) {
  struct Refusal {
    const char* name;
    void (*edit)(ListenerSpec*, ReverbParams*);
    int expected;
  };
  const Refusal cases[] = {
      {"line length 0", [](ListenerSpec*, ReverbParams* p) { p->words[RP_LINE_LENGTHS + 7] = 0; }, 129},
      {"line length above 30 bits", [](ListenerSpec*, ReverbParams* p) { p->words[RP_LINE_LENGTHS] = 0x40000000; }, 129},
      {"reflections + room below -100000",
       [](ListenerSpec* s, ReverbParams*) {
         s->reflections = -60000;
         s->room = -50000;
       },
       129},
      {"reverb + room above 100000",
       [](ListenerSpec* s, ReverbParams*) {
         s->reverb = 60000;
         s->room = 50000;
       },
       129},
      {"hf reference above 96000", [](ListenerSpec* s, ReverbParams*) { s->hf_reference = 96001.0f; }, 129},
      {"NaN diffusion", [](ListenerSpec* s, ReverbParams*) { s->diffusion = __builtin_nanf(""); }, 129},
      {"infinite reverb delay", [](ListenerSpec* s, ReverbParams*) { s->reverb_delay = __builtin_inff(); }, 129},
      {"NaN in an unread word", [](ListenerSpec* s, ReverbParams*) { s->room_rolloff_factor = __builtin_nanf(""); }, 129},
      // 2.4e10 samples: no 32-bit word holds it.
      {"reflections delay of 1e6 s", [](ListenerSpec* s, ReverbParams*) { s->reflections_delay = 1e6f; }, 129},
      {"diffusion beyond 32 bits", [](ListenerSpec* s, ReverbParams*) { s->diffusion = 1e9f; }, 129},
      // 1.2e9 samples fit 32 bits, but not once turned into bytes.
      {"reflections delay that wraps as bytes", [](ListenerSpec* s, ReverbParams*) { s->reflections_delay = 50000.0f; },
       129},
      // The reflection taps scale the short delay read unsigned: -24 samples is 2^32 - 24,
      // and the last tap then needs more than 32 bits of bytes.
      {"negative reverb delay", [](ListenerSpec* s, ReverbParams*) { s->reverb_delay = -0.001f; }, 129},
      {"decay time that makes a loop gain", [](ListenerSpec* s, ReverbParams*) { s->decay_time = -1e-30f; }, 129},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ListenerSpec spec = listener_setup();
    ReverbParams p = default_params();
    c.edit(&spec, &p);
    I3dl2Listener l = listener_of(spec);
    ReverbUpdate u, before;
    memset(&u, 0xA5, sizeof u);
    before = u;
    EXPECT_EQ(i3dl2_to_reverb_update(&p, &l, &u), c.expected);
    EXPECT_EQ(memcmp(&u, &before, sizeof u), 0);
  }
  ReverbParams p = default_params();
  I3dl2Listener l = listener_of(listener_setup());
  ReverbUpdate u;
  EXPECT_EQ(i3dl2_to_reverb_update(nullptr, &l, &u), 22);
  EXPECT_EQ(i3dl2_to_reverb_update(&p, nullptr, &u), 22);
  EXPECT_EQ(i3dl2_to_reverb_update(&p, &l, nullptr), 22);
}

// A decay time of 0 asks for an infinitely fast decay: every loop filter silences its loop.
TEST(ListenerConversion, ZeroDecayTimeSilencesTheLoops) {
  ListenerSpec spec = listener_setup();
  spec.decay_time = 0.0f;
  ReverbUpdate u;
  ASSERT_EQ(convert(spec, &u), 0);
  for (uint32_t f = 1; f < REVERB_FILTERS; ++f) {
    EXPECT_EQ(u.words[RU_FILTERS + 3 * f + 1], 0u) << f;
    EXPECT_EQ(u.words[RU_FILTERS + 3 * f + 2], 0u) << f;
  }
}

// The loop filters lose more the longer their loop and the shorter the decay; a low
// high-frequency ratio makes them darker (a larger feedback coefficient).
TEST(ListenerConversion, DampingFollowsTheDecay) {
  ListenerSpec spec = listener_setup();
  spec.decay_hf_ratio = 1.0f;
  ReverbUpdate flat, dark, short_decay;
  ASSERT_EQ(convert(spec, &flat), 0);
  spec.decay_hf_ratio = 0.3f;
  ASSERT_EQ(convert(spec, &dark), 0);
  spec.decay_hf_ratio = 1.0f;
  spec.decay_time = 0.8f;
  ASSERT_EQ(convert(spec, &short_decay), 0);
  for (uint32_t f = 1; f < REVERB_FILTERS; ++f) {
    SCOPED_TRACE(f);
    const uint32_t coef = RU_FILTERS + 3 * f + 1, gain = coef + 1;
    EXPECT_EQ(flat.words[coef], 0u);  // no extra high-frequency loss
    EXPECT_GT(flat.words[gain], 0u);
    EXPECT_LT(flat.words[gain], 0x7FFFFFu);
    EXPECT_GT(dark.words[coef], 0u);
    // Loops 4..7 keep their line lengths; the others shorten with the decay shape.
    if (f >= 4 && f <= 7) {
      EXPECT_LT(short_decay.words[gain], flat.words[gain]);
    }
  }
  // Loops 4..7 follow line lengths 1392 < 1684 < 2044 < 2476: longer loops lose more.
  for (uint32_t f = 4; f < 7; ++f) EXPECT_GT(flat.words[RU_FILTERS + 3 * f + 2], flat.words[RU_FILTERS + 3 * (f + 1) + 2]);
}

TEST(ListenerConversion, ServiceListenersApplyToTheReverb) {
  const ListenerSpec specs[] = {listener_setup(), listener_retirement()};
  for (const ListenerSpec& spec : specs) {
    ReverbParams p = default_params();
    ReverbState* s = reverb_create(&p);
    ASSERT_NE(s, nullptr);
    ReverbUpdate u;
    EXPECT_EQ(convert(spec, &u), 0);
    EXPECT_EQ(reverb_apply_update(s, &u), 0);
    reverb_destroy(s);
  }
}

// 0.3 s is 7200 samples, longer than the 6000-sample input line: the reverb takes it
// modulo the line, so once tap 0 has moved it reads 1200 samples behind the writes.
TEST(ListenerConversion, LongReflectionDelayWrapsAroundTheInputLine) {
  ListenerSpec spec = listener_setup();
  spec.reflections_delay = 0.3f;
  ReverbUpdate u;
  ASSERT_EQ(convert(spec, &u), 0);
  EXPECT_EQ(u.words[RU_REFLECTION_DELAYS], 4u * 7200);
  ReverbParams p = default_params();
  ReverbState* s = reverb_create(&p);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(reverb_apply_update(s, &u), 0);
  int32_t in[REVERB_BLOCK] = {}, out[4][REVERB_BLOCK] = {};
  for (int frame = 0; frame < 100 && s->fade_index == 0; ++frame) {
    ASSERT_EQ(reverb_process(s, in, out[0], out[1], out[2], out[3]), 0);
  }
  ASSERT_GT(s->fade_index, 0u);
  const ReverbLine& line = s->lines[kReverbTapLine[0]];
  EXPECT_EQ(line.length, 6000u);
  EXPECT_EQ((line.write + line.length - s->taps[0].read) % line.length, 1200u);
  reverb_destroy(s);
}

}  // namespace
