// Start-up cost of the input maps: loading and compiling both synthetic maps (205
// definitions each, three levels of includes) from the file service, and the decimal
// conversion against the C library's strtof on the same strings. Targets: both maps
// under 20 ms in all; parse_decimal_f32 within 3x of strtof.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "files/file_service.h"
#include "game/rider/input/input_map.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/split_mix.h"
#include "tests/support/synthetic_volume.h"

namespace {

// One definition per action (every fourth through a helper name), spread over the root and three
// nested includes.
std::vector<XisoInputFile> map_files(const char* root, const char* tag) {
  // Action a goes into files[a % 4], and only multiples of four take the helper form below, so the
  // root file holds all the helpers and the three included files hold plain button conditions.
  std::string files[4];
  for (uint32_t a = 0; a < INPUT_ACTION_COUNT; ++a) {
    std::string& out = files[a % 4];
    std::string n = std::to_string(a);
    // Button numbers wrap at 40, and j runs three ahead of k, so the two buttons of a definition
    // always differ: action 38 uses button38 and button1.
    std::string k = std::to_string(a % 40), j = std::to_string((a + 3) % 40);
    if (a % 4 != 0) {
      out += std::string(input_map_action_name(a)) + " = button" + k + ".pressed && !button" + j + ".held;\n";
      continue;
    }
    // The tag prefix keeps the helper names of the two maps apart, and the helper is written on
    // the line before the action that reads it.
    out += std::string(tag) + "h" + n + " = button" + k + ".pressed || button" + j + ".repeat; // helper\n";
    out += std::string(input_map_action_name(a)) + " = " + tag + "h" + n + " ? max(button" + j +
           ", 0.25) * 2.5 - 1 : button" + k + " / 4;\n";
  }
  std::string base = std::string("data/config/") + tag;
  // The include lines are put in front only after the loop has filled the bodies. They form a
  // chain, not a fan: for tag p the root includes p1.map, that includes p2.map, and that includes
  // p3.map, which includes nothing. The directives carry the bare name, while the volume entries
  // below carry the full data/config/ path.
  files[0] = "/* the " + std::string(tag) + " map */\n#include \"" + tag + "1.map\"\n" + files[0];
  files[1] = "#include \"" + std::string(tag) + "2.map\"\n" + files[1];
  files[2] = "#include \"" + std::string(tag) + "3.map\"\n" + files[2];
  return {synthetic_text_file(root, files[0].c_str()), synthetic_text_file((base + "1.map").c_str(), files[1].c_str()),
          synthetic_text_file((base + "2.map").c_str(), files[2].c_str()),
          synthetic_text_file((base + "3.map").c_str(), files[3].c_str())};
}

void BM_LoadBothMaps(benchmark::State& state) {
  std::vector<XisoInputFile> files = map_files("data/config/input.map", "p");
  for (const XisoInputFile& f : map_files("data/config/input2.map", "q")) files.push_back(f);
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context{};
  FileService* service = nullptr;
  FileStatus status;
  int error = 0;
  if (!media.open(files) || !native_actor_create(&actor, &error)) {
    state.SkipWithError("no media");
    return;
  }
  host_context_init(&context, actor);
  if (!file_service_create(&service, media.filesystem, &context, &status)) {
    state.SkipWithError("no file service");
    return;
  }
  for (auto _ : state) {
    // Both maps start zeroed in every iteration and are freed inside the timed region, so an
    // iteration measures two complete loads and their teardown.
    InputMap first{}, second{};
    // The && stops at the first failure: if the first map does not load, the second is never tried
    // and still holds its zero-initialised error and kind in the message below.
    bool ok = input_map_load(&first, service, 20, "data/config/input.map", 1) &&
              input_map_load(&second, service, 20, "data/config/input2.map", 0);
    // Index 204 is the last of the 205 definitions, so this also catches a load that reports
    // success but compiled a shorter program.
    if (!ok || first.program.entries[204] == nullptr) {
      fprintf(stderr, "INPUT_MAP_BENCH_FAILURE error=%d/%d kind=%d/%d\n", first.error, second.error,
              first.preprocessor.status.kind, second.preprocessor.status.kind);
      state.SkipWithError("map failed");
    }
    benchmark::DoNotOptimize(second.program.count);
    input_map_free(&first);
    input_map_free(&second);
  }
  file_service_destroy(&service, &status);
  native_actor_destroy(&actor, &error);
}
BENCHMARK(BM_LoadBothMaps)->Unit(benchmark::kMillisecond);

std::vector<std::string> decimal_strings() {
  // The fixed seed makes both decimal benchmarks convert the same 1024 strings, which the
  // comparison between them depends on.
  SplitMix64 rng{2026};
  std::vector<std::string> out;
  for (int i = 0; i < 1024; ++i) {
    char text[48];
    // The cast to int comes before the subtraction, so the exponent runs from -30 to 29. Draws of
    // 12, 5 and 40 print as "12.5e10". The values stay below about 1e35 and, when not zero, at or
    // above 1e-31, so they neither overflow a float nor become denormal.
    snprintf(text, sizeof text, "%llu.%llue%d", (unsigned long long)(rng.next() % 100000),
             (unsigned long long)(rng.next() % 1000000), (int)(rng.next() % 60) - 30);
    out.push_back(text);
  }
  return out;
}

void BM_ParseDecimal(benchmark::State& state) {
  std::vector<std::string> texts = decimal_strings();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      float f;
      parse_decimal_f32(t.c_str(), &f);
      benchmark::DoNotOptimize(f);
    }
  }
  // Counting strings rather than iterations gives a rate per conversion, directly comparable with
  // the strtof benchmark.
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)texts.size());
}
BENCHMARK(BM_ParseDecimal);

void BM_Strtof(benchmark::State& state) {
  std::vector<std::string> texts = decimal_strings();
  for (auto _ : state) {
    for (const std::string& t : texts) benchmark::DoNotOptimize(strtof(t.c_str(), nullptr));
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)texts.size());
}
BENCHMARK(BM_Strtof);

}  // namespace
