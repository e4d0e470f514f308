// Sound banks and voice sources.
//
// BankFirstUse: the first lookup of every entry of a synthetic bank of about 2 MB holding
// 500 patches (layers and sample headers parsed), reported per whole bank. Budget: under
// 5 ms in all, as the lookups run on the engine thread inside a frame.
// SourceResample/<codec>: a source read plus the fixed-point resampler (24000 Hz at pitch
// 4096 to 48000 Hz) per output sample (ns_per_sample), for block ADPCM (codec 10), linear
// prediction (codec 4) and plain 16-bit read directly. With libsamplerate present the same
// run also times its linear converter over the same samples, already decoded, and reports
// the ratio (ratio_to_libsamplerate: ours over theirs).
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/voice_source.h"
#include "files/shared_buffer.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_bank_writer.h"

#if ZARN_BENCH_HAVE_SAMPLERATE
#include <samplerate.h>
#endif

namespace {

struct BenchBank {
  SoundEngine* engine = nullptr;
  BankBlobTable table = {};
  BankBlob* blob = nullptr;
  SharedBuffer* buffer = nullptr;
  bool open(const std::vector<uint8_t>& bank) {
    x87_environment_init();
    int error = 0;
    if (sound_engine_create(&engine) != 0 || !bank_blob_table_init(&table, engine, 1, &error)) return false;
    buffer = shared_buffer_create(bank.size());
    memcpy(shared_buffer_data(buffer), bank.data(), bank.size());
    uint32_t index = 0;
    if (!bank_blob_table_add_shared(&table, buffer, bank.size(), &index, &error)) return false;
    blob = table.entries[index].blob;
    return true;
  }
  void close() {
    if (blob) {
      table.entries[0].blob = nullptr;
      bank_blob_detach(blob);
      blob = nullptr;
    }
    int error = 0;
    bank_blob_table_destroy(&table, &error);
    shared_buffer_release(&buffer);
    sound_engine_destroy(&engine);
  }
};

std::vector<uint8_t> big_bank() {
  std::vector<SoundBankTestEntry> entries;
  for (int i = 0; i < 500; ++i) {
    SoundPatchWriter p;
    for (int layer = 0; layer < 3; ++layer) {
      SoundSampleTags t;
      t.sample_count = 7560;
      t.loop_start = 100;
      t.loop_end = 3000;
      t.data = {"d"};
      p.number(1, layer * 40, 1).number(2, layer * 40 + 39, 1).number(7, 60, 1).number(14, 100, 1);
      p.item(20, {1, 2, 3, 4}).offset(29, "v").number(30, 8, 1);
      sound_sample_tags(p, t);
      if (layer < 2) p.end_layer();
    }
    p.end();
    p.place("v", {1, 2, 3, 4, 5, 6, 7, 8}).place("d", sound_adpcm_coded(270, (uint32_t)i, true));
    entries.push_back(sound_bank_patch(p));
  }
  return sound_bank_build(entries);
}

void BankFirstUse(benchmark::State& state) {
  std::vector<uint8_t> bank = big_bank();
  for (auto _ : state) {
    state.PauseTiming();
    BenchBank b;
    if (!b.open(bank)) {
      state.SkipWithError("no bank");
      return;
    }
    state.ResumeTiming();
    int error = 0;
    for (uint32_t i = 0; i < 500; ++i) benchmark::DoNotOptimize(bank_blob_entry(b.blob, i, &error));
    state.PauseTiming();
    b.close();
    state.ResumeTiming();
  }
  state.counters["bank_bytes"] = (double)bank.size();
}
BENCHMARK(BankFirstUse)->Unit(benchmark::kMillisecond);

enum { CODEC_ADPCM, CODEC_LPC, CODEC_DIRECT };

void SourceResample(benchmark::State& state) {
  const int kind = (int)state.range(0);
  const uint32_t samples = 432 * 40;
  SoundSampleTags t;
  t.sample_count = samples;
  t.loop_start = 0;
  t.loop_end = samples - 1;
  t.data = {"d"};
  SoundPatchWriter p;
  std::vector<int16_t> pcm(samples);
  for (uint32_t i = 0; i < samples; ++i) pcm[i] = (int16_t)((int32_t)(i * 7919 % 20000) - 10000);
  if (kind == CODEC_ADPCM) {
    sound_sample_tags(p, t).end();
    p.place("d", sound_adpcm_coded(samples / 28 + 1, 5, true));
  } else if (kind == CODEC_LPC) {
    t.codec = 4;
    t.loop_offsets = {0};
    sound_sample_tags(p, t).end();
    p.place("d", sound_lpc_sample(samples / 432, 5));
  } else {
    t.codec = 4;
    sound_sample_tags(p, t).end();
    p.place("d", sound_pcm16(pcm));
  }
  BenchBank b;
  if (!b.open(sound_bank_build({sound_bank_patch(p)}))) {
    state.SkipWithError("no bank");
    return;
  }
  VoiceSource src = {};
  int error = 0;
  int opened = kind == CODEC_DIRECT ? voice_source_open_direct(&src, b.blob, &bank_blob_entry(b.blob, 0, &error)->header, &error)
                                    : voice_source_open(&src, b.blob, 0, 0, &error);
  if (!opened) {
    state.SkipWithError(("no source: " + std::to_string(error)).c_str());
    b.close();
    return;
  }
  VoiceResampler r = {};
  voice_resampler_setup(&r, &src, 0, 48000, 4096);
  std::vector<float> out(512), work(1024);
  uint64_t produced = 0, total = 0;
  double ours_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    voice_resampler_run(&r, 512, out.data(), work.data(), work.size(), &produced);
    ours_ns += (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    total += produced;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_sample"] = total ? ours_ns / (double)total : 0.0;
#if ZARN_BENCH_HAVE_SAMPLERATE
  // The same decoded samples through libsamplerate's linear converter, 512 outputs a call.
  std::vector<float> decoded(samples);
  VoiceSource again = {};
  int ok = kind == CODEC_DIRECT ? voice_source_open_direct(&again, b.blob, &bank_blob_entry(b.blob, 0, &error)->header, &error)
                                : voice_source_open(&again, b.blob, 0, 0, &error);
  uint64_t got = 0;
  if (ok) voice_source_read(&again, 0, decoded.data(), samples, samples, &got);
  if (ok) voice_source_close(&again);
  int src_error = 0;
  SRC_STATE* converter = src_new(SRC_LINEAR, 1, &src_error);
  if (converter && got > 0) {
    uint64_t theirs = 0, at = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (theirs < total) {
      SRC_DATA d = {};
      d.data_in = decoded.data() + at;
      d.input_frames = (long)(256 < got - at ? 256 : got - at);
      d.data_out = out.data();
      d.output_frames = 512;
      d.src_ratio = 2.0;
      if (src_process(converter, &d) != 0) break;
      at += (uint64_t)d.input_frames_used;
      if (at >= got) at = 0;
      theirs += (uint64_t)d.output_frames_gen;
      if (d.output_frames_gen == 0 && d.input_frames_used == 0) break;
    }
    double their_ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    if (theirs > 0 && their_ns > 0) state.counters["ratio_to_libsamplerate"] = (ours_ns / (double)total) / (their_ns / (double)theirs);
  }
  if (converter) src_delete(converter);
#endif
  voice_resampler_release(&r);
  voice_source_close(&src);
  b.close();
}
BENCHMARK(SourceResample)->Arg(CODEC_ADPCM)->Arg(CODEC_LPC)->Arg(CODEC_DIRECT);

}  // namespace
