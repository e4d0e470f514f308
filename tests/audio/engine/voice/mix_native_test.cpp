// The mix's loops give the same bytes, and leave the same flags, on the native path as on
// the strict one: block by block over a corpus of ordinary, extreme and damaged blocks, and
// over whole renders of the engine.
#include <gtest/gtest.h>
#include <string.h>
#include <xmmintrin.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/engine/voice/mix_native.h"
#include "audio/engine/voice/sound_mix.h"
#include "audio/engine/voice/voice_filters.h"
#include "host/float/native_block.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_instance_rig.h"

namespace {

// Copies the pattern as it is, so NaN payloads, signs and denormals arrive exactly as written.
float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

// The name ends up in failure messages, and some tests also use it to confirm they picked the
// right block.
struct NamedBlock {
  std::string name;
  std::vector<float> v;
};

// Splits evenly into the runs of 160 and 240 samples that the filter tests use.
const uint32_t kBlock = 480;

// Ordinary sound, values over the whole float range, the edges of the normal range, and
// blocks with a denormal, an infinity or a NaN at their first or last sample.
std::vector<NamedBlock> corpus() {
  // A fixed seed, so each call returns the same blocks and a failure can be repeated.
  std::mt19937 gen(186);
  std::vector<NamedBlock> out;
  auto block = [&](const std::string& name, auto f) {
    NamedBlock b{name, std::vector<float>(kBlock)};
    for (uint32_t i = 0; i < kBlock; ++i) b.v[i] = f(i);
    out.push_back(b);
  };
  std::uniform_real_distribution<float> sound(-32768.0f, 32767.0f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // The order matters: later tests take blocks by position, such as 1 for sound, 2 for whole, 3
  // for unit and 5 for quiet. All blocks also draw from one generator, so inserting one changes
  // the samples of those after it.
  block("silence", [](uint32_t) { return 0.0f; });
  block("sound", [&](uint32_t) { return sound(gen); });
  block("whole", [&](uint32_t) { return (float)(int16_t)(gen() & 0xFFFF); });
  block("unit", [&](uint32_t) { return unit(gen); });
  block("loud", [&](uint32_t) { return sound(gen) * 2048.0f; });
  block("quiet", [&](uint32_t) { return unit(gen) * 1e-30f; });
  // Starts from the smallest normal float and changes only the low 16 bits, with the sign
  // alternating from sample to sample.
  block("near_min", [&](uint32_t i) { return from_bits(0x00800000u + (gen() & 0xFFFF)) * (i & 1 ? -1.0f : 1.0f); });
  // The largest pattern possible is 0x7F7FFFFF, the greatest finite float, so no sample becomes
  // infinite.
  block("near_max", [&](uint32_t i) { return from_bits(0x7F7F0000u + (gen() & 0xFFFF)) * (i & 1 ? -1.0f : 1.0f); });
  block("any_finite", [&](uint32_t) {
    uint32_t b = gen();
    // An exponent of all ones means infinity or NaN. Clearing its top bit turns 255 into 127, so
    // the sample lands between 1 and 2 in size: 0x7F800000 becomes 0x3F800000, which is 1.0.
    if ((b & 0x7F800000u) == 0x7F800000u) b &= ~0x40000000u;
    return from_bits(b);
  });
  // Must stay in the same order as edge_names. The last pattern has its top fraction bit clear,
  // which makes it a signalling NaN.
  const float edges[] = {from_bits(0x00000001u), from_bits(0x807FFFFFu), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), from_bits(0x7FC00000u), from_bits(0xFFC12345u),
                         from_bits(0x7F812345u)};
  const char* edge_names[] = {"denormal", "neg_denormal", "inf", "neg_inf", "nan", "neg_nan", "snan"};
  for (int e = 0; e < 7; ++e) {
    // Each edge gives two neighbouring blocks, first then last, so the matching block of the next
    // edge is always two places on.
    for (int at_end = 0; at_end < 2; ++at_end) {
      NamedBlock b{std::string(edge_names[e]) + (at_end ? "_last" : "_first"), std::vector<float>(kBlock)};
      for (uint32_t i = 0; i < kBlock; ++i) b.v[i] = sound(gen);
      b.v[at_end ? kBlock - 1 : 0] = edges[e];
      out.push_back(b);
    }
  }
  return out;
}

// Runs f on a fresh environment and returns the flags it left in MXCSR.
template <typename F>
uint32_t flags_of(int native, F f) {
  // Chooses the path for this run only. It is switched back to native below, so one test's choice
  // doesn't leak into the next.
  native_blocks_enable(native);
  // A thread that has worked a while: its mirror holds inexact, so blocks may run natively.
  EXPECT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
  f();
  // Has to be read before the environment is set up again below, or the flags f left could be
  // lost.
  uint32_t flags = _mm_getcsr() & X87_FLAG_ALL;
  native_blocks_enable(1);
  EXPECT_EQ(x87_environment_init(), 1);
  return flags;
}

// Compares bytes instead of values, since a NaN never equals itself and 0.0 equals -0.0. The
// length check returns early on a mismatch, so memcmp can't read past the shorter one.
template <typename T>
void expect_same_bytes(const T& a, const T& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(a[0])), 0) << what;
}

// Both paths of one loop over one block: out holds the bytes it left (samples and state).
template <typename F>
void same_bits(const std::string& what, F run) {
  // The loop is run twice, so it has to build its state and copy its input anew each time;
  // otherwise the native run would start from what the strict one left.
  std::vector<uint8_t> strict, native;
  uint32_t strict_flags = flags_of(0, [&] { strict = run(); });
  uint32_t native_flags = flags_of(1, [&] { native = run(); });
  expect_same_bytes(strict, native, what);
  EXPECT_EQ(strict_flags, native_flags) << what;
}

// Adds the raw bytes of n values, so return codes, samples and filter state can all be compared as
// one run of bytes. It suits only plain data without pointers.
template <typename T>
void append(std::vector<uint8_t>& out, const T* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  out.insert(out.end(), b, b + n * sizeof(T));
}

TEST(MixNative, VoiceFilterSameBits) {
  const int32_t values[] = {0, 32, 1000, 4000, 8000};
  const float inf = std::numeric_limits<float>::infinity();
  // Damage can also sit in the filter's state instead of the block, so the starts include
  // infinities and NaNs beside ordinary values.
  const float starts[][2] = {{0.0f, 0.0f},   {0.5f, -0.25f}, {1e-38f, 1e-38f},
                             {-3.0f, 2.0f},  {1e20f, 0.0f},  {inf, 0.0f},
                             {0.0f, -inf},   {from_bits(0x7FC00001u), from_bits(0xFFC12345u)}};
  for (const NamedBlock& b : corpus()) {
    for (int32_t value : values) {
      for (const auto& s : starts) {
        same_bits(b.name + " value=" + std::to_string(value) + " low=" + std::to_string(s[0]), [&] {
          VoiceFilterState* state = nullptr;
          EXPECT_EQ(voice_filter_setup(&state, value), 0);
          state->low = s[0];
          state->band = s[1];
          std::vector<float> v = b.v;
          std::vector<uint8_t> out;
          int rc = 0;
          // Three runs of 160 make up the block, so the state left by one run feeds the next. The
          // codes are joined so that a failure in any of them shows.
          for (uint32_t at = 0; at < kBlock; at += 160) rc |= voice_filter_run(state, v.data() + at, 160);
          append(out, &rc, 1);
          append(out, v.data(), v.size());
          // The state is compared as well: a difference there might not be heard until a later
          // block.
          append(out, state, 1);
          voice_filter_free(&state);
          return out;
        });
      }
    }
  }
}

TEST(MixNative, PassFiltersSameBits) {
  const uint32_t cutoffs[] = {20, 1000, 8000, 23000};
  // 1e-39 is below the smallest normal float and 3e38 is close to the largest, so the history
  // alone can lead a filter to the edges of the range.
  const float histories[] = {0.0f, 123.5f, 1e-39f, 3e38f};
  for (const NamedBlock& b : corpus()) {
    for (uint32_t cutoff : cutoffs) {
      for (float h : histories) {
        std::string what = b.name + " cutoff=" + std::to_string(cutoff) + " h=" + std::to_string(h);
        same_bits("low " + what, [&] {
          LowPassState* state = nullptr;
          EXPECT_EQ(low_pass_setup(&state, 48000, cutoff), 0);
          std::vector<uint8_t> out;
          // A failed setup is reported by the check above, and the loop is then skipped instead of
          // using a null state.
          if (state) {
            state->output = h;
            std::vector<float> v = b.v;
            for (uint32_t at = 0; at < kBlock; at += 240) low_pass_run(state, v.data() + at, 240);
            append(out, v.data(), v.size());
            append(out, state, 1);
          }
          low_pass_free(&state);
          return out;
        });
        same_bits("high " + what, [&] {
          HighPassState* state = nullptr;
          EXPECT_EQ(high_pass_setup(&state, 48000, cutoff), 0);
          // Signs alternate along the history, so its terms don't all pull the same way.
          for (int j = 0; j < 8; ++j) state->history[j] = j & 1 ? -h : h;
          std::vector<float> v = b.v, o(kBlock);
          high_pass_run(state, v.data(), o.data(), 96);
          // The first 96 samples went to a separate buffer, and the other 384 are written over
          // their input with the state carried on, so one pass covers both ways of calling.
          high_pass_run(state, v.data() + 96, v.data() + 96, kBlock - 96);  // in place
          std::vector<uint8_t> out;
          append(out, o.data(), 96);
          append(out, v.data() + 96, kBlock - 96);
          append(out, state, 1);
          high_pass_free(&state);
          return out;
        });
      }
    }
  }
}

TEST(MixNative, GainAndOutputSameBits) {
  std::vector<NamedBlock> blocks = corpus();
  // The last gain is a denormal, half of the smallest normal float; the others reach from zero
  // through ordinary gains to very small and very large ones.
  const float gains[] = {0.0f, 0.7071f, 1.0f, 3e-20f, 1e30f, from_bits(0x00400000u)};
  for (size_t i = 0; i < blocks.size(); ++i) {
    const NamedBlock& s = blocks[i];
    // Pairs each block with a partner. The corpus has 23 blocks and 7 shares no factor with 23, so
    // each one serves as the accumulator exactly once: block 0 goes onto block 3, block 1 onto
    // block 10.
    const NamedBlock& acc = blocks[(i * 7 + 3) % blocks.size()];
    for (float g : gains) {
      same_bits("add " + s.name + " onto " + acc.name + " g=" + std::to_string(g), [&] {
        std::vector<float> buffer = acc.v;
        mix_add_scaled(buffer.data(), s.v.data(), kBlock, g);
        std::vector<uint8_t> out;
        append(out, buffer.data(), buffer.size());
        return out;
      });
      // Onto silence: a product too small for a float must still leave its sign on the zero.
      same_bits("add " + s.name + " onto silence g=" + std::to_string(g), [&] {
        std::vector<float> buffer(kBlock, 0.0f);
        mix_add_scaled(buffer.data(), s.v.data(), kBlock, g);
        std::vector<uint8_t> out;
        append(out, buffer.data(), buffer.size());
        return out;
      });
    }
    if (s.name == "nan_last") {
      // Two NaNs meet, each way round: the processor and the strict rules choose between
      // them differently.
      const NamedBlock& other = blocks[i + 2];
      EXPECT_EQ(other.name, "neg_nan_last");
      for (int swap = 0; swap < 2; ++swap) {
        same_bits("add two NaNs swap=" + std::to_string(swap), [&] {
          std::vector<float> buffer = swap ? s.v : other.v;
          mix_add_scaled(buffer.data(), swap ? other.v.data() : s.v.data(), kBlock, 0.5f);
          std::vector<uint8_t> out;
          append(out, buffer.data(), buffer.size());
          return out;
        });
      }
    }
    same_bits("pcm " + s.name, [&] {
      // Works on copies, so the corpus blocks stay as they were for the other path and for later
      // pairs.
      std::vector<float> b0 = s.v, b1 = acc.v;
      float* buffers[2] = {b0.data(), b1.data()};
      std::vector<int16_t> pcm(2 * kBlock);
      int rc = sound_mix_to_pcm16(buffers, 2, kBlock, pcm.data(), pcm.size());
      std::vector<uint8_t> out;
      append(out, &rc, 1);
      append(out, pcm.data(), pcm.size());
      return out;
    });
  }
}

// Both resamplers over a bank sample at several pitches, in blocks of several sizes.
TEST(MixNative, ResamplerSameBits) {
  SoundInstanceRig rig;
  SoundLayerSpec layer;
  layer.sample_count = 4088;
  int32_t bank = rig.add_bank(sound_instrument_bank({{layer}}));
  const uint32_t pitches[] = {4096, 4095, 2048, 3001, 6007, 8192, 12345, 65535};
  for (int first = 0; first < 2; ++first) {
  for (uint32_t pitch : pitches) {
    same_bits("first=" + std::to_string(first) + " pitch=" + std::to_string(pitch), [&] {
      VoiceSource src = {};
      int error = 0;
      EXPECT_EQ(voice_source_open(&src, rig.blob(bank), 0, 0, &error), 1);
      VoiceResampler r = {};
      EXPECT_EQ(first ? voice_resampler_setup_first_range(&r, &src, 0, 48000, pitch)
                      : voice_resampler_setup(&r, &src, 0, 48000, pitch),
                1);
      // The block holds 512 samples, the largest size asked for below.
      std::vector<float> work(SOUND_ENGINE_SCRATCH_FLOATS), block(512);
      std::vector<uint8_t> out;
      const uint32_t sizes[] = {16, 480, 512, 64, 480};
      // Each round asks for 1552 samples, so six rounds ask for 9312 from a layer of 4088, with
      // the position carried across blocks of uneven size.
      for (int round = 0; round < 6; ++round) {
        for (uint32_t n : sizes) {
          uint64_t produced = 0;
          int ok = voice_resampler_run(&r, n, block.data(), work.data(), work.size(), &produced);
          append(out, &ok, 1);
          append(out, &produced, 1);
          // A run may produce fewer samples than asked, so only that many are compared; the rest
          // of the block is left over from earlier runs.
          append(out, block.data(), (size_t)produced);
        }
      }
      // The final phase is compared too, since a drift there would affect the blocks that come
      // next.
      append(out, &r.phase, 1);
      voice_resampler_release(&r);
      EXPECT_EQ(voice_source_close(&src), 1);
      return out;
    });
  }
  }
}

// Ordinary blocks take the native path: without that the tests above would compare the
// strict path with itself.
TEST(MixNative, OrdinaryBlocksRunNatively) {
  ASSERT_EQ(x87_environment_init(), 1);
  // These calls aren't wrapped in flags_of, so the inexact flag that lets blocks run natively has
  // to be raised here.
  ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
  std::vector<NamedBlock> blocks = corpus();
  std::vector<float> sound = blocks[1].v, unit = blocks[3].v, acc = blocks[2].v;
  VoiceFilterState* vf = nullptr;
  ASSERT_EQ(voice_filter_setup(&vf, 1000), 0);
  // The native functions answer 1 when they handled the block and 0 when they declined it, so
  // these checks show which path was taken.
  EXPECT_EQ(mix_native_voice_filter(vf, sound.data(), kBlock), 1);
  voice_filter_free(&vf);
  LowPassState* lp = nullptr;
  ASSERT_EQ(low_pass_setup(&lp, 48000, 1000), 0);
  EXPECT_EQ(mix_native_low_pass(lp, unit.data(), kBlock), 1);
  low_pass_free(&lp);
  HighPassState* hp = nullptr;
  ASSERT_EQ(high_pass_setup(&hp, 48000, 1000), 0);
  // Input and output are the same buffer, so filtering in place must be possible natively as well.
  EXPECT_EQ(mix_native_high_pass(hp, unit.data(), unit.data(), kBlock), 1);
  high_pass_free(&hp);
  EXPECT_EQ(mix_native_add_scaled(acc.data(), blocks[1].v.data(), kBlock, 0.5f), 1);
  // A block that would underflow or meets a NaN does not.
  std::vector<float> quiet = blocks[5].v;
  ASSERT_EQ(blocks[5].name, "quiet");
  // Samples of at most 1e-30 times 1e-20 give about 1e-50, far below the smallest denormal of
  // about 1.4e-45, so the block is declined.
  EXPECT_EQ(mix_native_add_scaled(quiet.data(), blocks[5].v.data(), kBlock, 1e-20f), 0);
  std::vector<float> damaged = blocks[1].v;
  // One NaN in the very last of 480 samples is enough for the whole block to be declined.
  damaged[kBlock - 1] = from_bits(0x7FC00000u);
  EXPECT_EQ(mix_native_add_scaled(acc.data(), damaged.data(), kBlock, 0.5f), 0);
  native_blocks_enable(0);
  // The same source and gain were accepted above, so this refusal comes from the switch.
  EXPECT_EQ(mix_native_add_scaled(acc.data(), blocks[1].v.data(), kBlock, 0.5f), 0);
  native_blocks_enable(1);
}

// Whole renders: first-range instances through their resamplers and voice filters, and
// second-range ones through their low- and high-pass, at several pitches and cutoffs.
std::vector<int16_t> render_run(int native) {
  native_blocks_enable(native);
  std::vector<int16_t> all;
  {
    // Each run gets its own rig, so both start alike, and the inner scope destroys it before
    // native blocks are switched back on.
    SoundInstanceRig rig;
    SoundLayerSpec first;
    first.sample_count = 4088;
    SoundLayerSpec second = first;
    second.requirement = 0x0004;
    int32_t bank = rig.add_bank(sound_instrument_bank({{first}, {second}}));
    const uint16_t pitches[] = {4096, 3000, 5555, 8191, 1234};
    const uint16_t cutoffs[] = {0xFFFF, 300, 2500, 6000, 20};
    // Odd and even i alternate between the two instruments. Pitches repeat every five and cutoffs
    // change every two, so each instrument meets each pitch and each cutoff exactly once.
    for (int i = 0; i < 10; ++i) {
      SoundPlayParams p;
      sound_play_params_init(&p);
      p.velocity = 40 + 8 * i;
      p.pitch = pitches[i % 5];
      p.cutoff = cutoffs[(i / 2) % 5];
      // Instances 0, 3, 6 and 9 get 0; the others rise with i, from 150 at i = 1 to 1200 at i = 8.
      p.high_pass = (uint16_t)(i % 3 == 0 ? 0 : 150 * i);
      p.pan = (int16_t)(i * 2000);
      uint32_t instrument = (uint32_t)(i & 1);
      // Instrument 0 is given the first range of instance records and instrument 1 the rest, which
      // decides the set of filters its instances go through.
      uint64_t range_start = instrument == 0 ? (uint64_t)0 : (uint64_t)SOUND_ENGINE_INSTANCE_RANGE;
      uint64_t range_end = instrument == 0 ? (uint64_t)SOUND_ENGINE_INSTANCE_RANGE : (uint64_t)SOUND_ENGINE_RECORDS;
      SoundInstance* in = nullptr;
      EXPECT_EQ(sound_instance_start(&rig.table, rig.blob(bank), bank, instrument, 0, range_start, range_end, 50, &p,
                                     &rig.random, &in),
                0);
    }
    std::vector<float> data[6];
    float* buffers[6];
    // The pointer is taken after the assign, which may move the vector's storage.
    for (int j = 0; j < 6; ++j) data[j].assign(480, 0.0f), buffers[j] = data[j].data();
    std::vector<int16_t> out(6 * 480);
    for (int block = 0; block < 24; ++block) {
      EXPECT_EQ(sound_engine_render(rig.engine, buffers, 6, 480, out.data(), out.size()), 0);
      // Every block is kept: 24 blocks of 6 times 480 samples give 69120 to compare.
      all.insert(all.end(), out.begin(), out.end());
    }
    rig.stop_all();
  }
  native_blocks_enable(1);
  return all;
}

TEST(MixNative, RenderSameBits) {
  std::vector<int16_t> strict = render_run(0), native = render_run(1);
  // Two silent renders would match as well, so at least one sample must differ from zero for the
  // comparison to mean anything.
  bool heard = false;
  for (int16_t s : strict) heard = heard || s != 0;
  EXPECT_TRUE(heard);
  expect_same_bytes(strict, native, "render");
}

}  // namespace
