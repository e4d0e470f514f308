// The models of six riders of 40 parts each, loaded through the file service from files
// the page cache holds (the race load waits for it): names, reads at most ten at a time,
// pack scans, texture decodes and binding, the model build and the release. Target: well
// under 0.5 s for all six.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/rider/model/rider_files.h"
#include "game/rider/model/rider_model.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/texture_names.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/lz_builder.h"
#include "tests/support/model_pack_writer.h"
#include "tests/support/shpx_builder.h"

namespace {

// Two parts share a file, so kParts must stay twice kFiles: part 39 is looked up in file 39 / 2 =
// 19, the last one written.
constexpr uint32_t kRiders = 6, kParts = 40, kFiles = 20;

struct Fixture {
  std::vector<XisoInputFile> inputs;
  std::vector<std::string> strings;
  std::vector<RiderPartRecord> records;
  std::vector<const RiderPartRecord*> pointers;
  Fixture() {
    // Records keep c_str() pointers into these strings, and a growing vector would move them and
    // leave the pointers dangling. parts() pushes 40 * 3 = 120 strings a call and clear() keeps
    // the capacity, so the 720 reserved here are never exceeded.
    strings.reserve(kRiders * kParts * 3);
    for (uint32_t r = 0; r < kRiders; ++r) {
      for (uint32_t f = 0; f < kFiles; ++f) {
        ModelPackSpec spec;
        for (uint32_t k = 0; k < 2; ++k) {
          uint32_t part = f * 2 + k;
          // The last argument is 1 for parts 0, 8, 16, 24 and 32 and 0 for the others. The pack
          // holds lower case names such as part5, while parts() asks for PART5.
          spec.parts.push_back(model_pack_part("part" + std::to_string(part), (uint8_t)part, 1, part % 8 == 0 ? 1 : 0));
        }
        inputs.push_back({"data/char/r" + std::to_string(r) + "/m" + std::to_string(f) + ".mdl", model_pack_bytes(spec)});
        ShpxTestImage image;
        image.width = image.height = 64;
        // The seed differs for every texture, as f stays below 100: rider 2, file 3 uses 203.
        image.data = shpx_test_pattern(64 * 64 * 4, r * 100 + f);
        ShpxTestEntry entry;
        entry.block = shpx_image_block(image);
        ShpxTestFile file;
        file.entries = {entry};
        inputs.push_back({"data/char/r" + std::to_string(r) + "/t" + std::to_string(f) + ".xsh", lz_compress(shpx_file(file))});
      }
    }
  }
  // The returned list only borrows: its records, names and pointer array belong to the fixture,
  // and the next call overwrites them. One rider must therefore be loaded and released before the
  // parts of the next are asked for.
  RiderPartList parts(uint32_t rider) {
    records.clear();
    strings.clear();
    for (uint32_t p = 0; p < kParts; ++p) {
      std::string dir = "data/char/r" + std::to_string(rider) + "/";
      strings.push_back(dir + "m" + std::to_string(p / 2) + ".mdl");
      const char* model = strings.back().c_str();
      strings.push_back(dir + "t" + std::to_string(p / 2) + ".xsh");
      const char* texture = strings.back().c_str();
      strings.push_back("PART" + std::to_string(p));
      RiderPartRecord rec = {};
      rec.model = model;
      rec.texture = texture;
      rec.meshes[0] = strings.back().c_str();
      records.push_back(rec);
    }
    // Addresses are taken only once records is complete, because a push_back above may move its
    // elements.
    pointers.clear();
    for (const RiderPartRecord& r : records) pointers.push_back(&r);
    RiderPartList list = {};
    list.parts = pointers.data();
    list.count = pointers.size();
    list.outfit = 1;
    return list;
  }
};

void BM_SixRiderModels(benchmark::State& state) {
  Fixture fixture;
  FileServiceRig files(fixture.inputs);
  if (!files.started) {
    state.SkipWithError("no file service");
    return;
  }
  DrawContext* context = (DrawContext*)calloc(1, sizeof(DrawContext));
  int32_t env[MODEL_ENV_SELECTORS] = {};
  float frame[4] = {0, 0, 0, 1};
  for (auto _ : state) {
    for (uint32_t r = 0; r < kRiders; ++r) {
      RiderPartList parts = fixture.parts(r);
      std::unique_ptr<RiderFileList> list(new RiderFileList());
      // The table starts zeroed and is new for each rider, so no texture name carries over from
      // the rider before.
      TextureNameTable* table = (TextureNameTable*)calloc(1, sizeof(TextureNameTable));
      ModelInstance* instance = nullptr;
      RiderModel* model = nullptr;
      model_instance_create(&instance);
      rider_model_attach(instance, RIDER_MODEL_MASK_BITS, 1, &model);
      bool ok = rider_file_names_build(list.get(), &parts) == 0;
      int32_t done = 0;
      // Polls until the load reports done. Results 0 and 16 both mean another step may follow; any
      // other clears ok, which ends the loop and skips the bind and the model load.
      while (ok && !done) {
        int32_t waiting = 0;
        int s = rider_files_load_step(list.get(), files.service, &parts, &model->assembly, &done, &waiting, nullptr,
                                      nullptr);
        ok = s == 0 || s == 16;
      }
      // Binding fills the table that the model load below is given, so it has to come first.
      ok = ok && rider_textures_bind(list.get(), table) == 0;
      RiderModelStatus status = {};
      int32_t partial = -1;
      ok = ok && rider_model_load(model, context, table, env, frame, &status, &partial) == 0;
      if (!ok) state.SkipWithError("load failed");
      // The release runs after a failure too, and in steps: it is called until it sets done. The
      // table is an argument of every step and can be freed only afterwards.
      StepResult released = {};
      while (!released.done) rider_file_list_release(list.get(), table, &released);
      // The model's entry is released while the instance it is attached to still exists.
      rider_model_release_entry(nullptr, instance);
      model_instance_free(instance);
      free(table);
    }
  }
  free(context);
}
BENCHMARK(BM_SixRiderModels)->Unit(benchmark::kMillisecond);

}  // namespace
