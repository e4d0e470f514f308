// Both run on a key press in the equipment shop: a page of a 525-entry group built with
// its folder tests under 0.3 ms, one equip toggle (six rows' trial deltas, the toggle with
// its default rules, the commit) under 0.5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frontend/shops/gear_list.h"
#include "tests/support/gamedata_builder.h"

namespace {

// 25 folders of 20 items each under the top level, every fourth item filling a part with
// a default row per part.
struct BigShop {
  BoltOnCatalogue catalogue = {};
  BoltOnSelection selection = {};
  bool ok = false;
  BigShop() {
    BoltOnFileSpec spec;
    spec.id_count = 1024;
    for (uint16_t f = 0; f < 25; ++f) {
      BoltOnItem folder;
      folder.id = (uint16_t)(1 + f);
      folder.price = 0;
      folder.flags = GEAR_ENTRY_FOLDER;
      folder.strings = {"kT_Folder" + std::to_string(f)};
      folder.x2 = (int16_t)(25 - f);
      spec.items.push_back(folder);
    }
    for (uint16_t f = 0; f < 25; ++f) {
      for (uint16_t k = 0; k < 20; ++k) {
        BoltOnItem it;
        it.id = (uint16_t)(100 + f * 20 + k);
        it.parent = (int16_t)(1 + f);
        it.price = (int16_t)(k % 3 == 0 ? 0 : 10 + k);
        it.flags = GEAR_ENTRY_ITEM | (k % 4 == 0 ? GEAR_ENTRY_FILLS : 0u);
        it.strings = {"Item " + std::to_string(it.id)};
        it.x1 = (int16_t)(f % 5);
        it.x2 = (int16_t)((k * 7) % 20);
        it.x3 = (int16_t)(10 + k);
        it.e1 = (uint8_t)(k % 3);
        spec.items.push_back(it);
      }
    }
    for (int16_t part = 0; part < 5; ++part) spec.defaults.push_back({0, 0, part, 0, (int16_t)(100 + part * 20)});
    for (uint8_t g = 1; g < BOLT_ON_GROUPS; ++g) {
      BoltOnItem it;
      it.group = g;
      it.id = 1;
      it.flags = GEAR_ENTRY_ITEM;
      spec.items.push_back(it);
    }
    const std::vector<uint8_t> bytes = bolt_on_file_build(spec);
    ok = bolt_on_catalogue_parse(&catalogue, bytes.data(), bytes.size()) == GAMEDATA_OK &&
         bolt_on_selection_build(&selection, &catalogue, 0) == GAMEDATA_OK;
  }
  ~BigShop() {
    bolt_on_selection_release(&selection);
    bolt_on_catalogue_free(&catalogue, nullptr);
  }
};

void GearListBuildTopLevel(benchmark::State& state) {
  BigShop shop;
  if (!shop.ok) {
    state.SkipWithError("no catalogue");
    return;
  }
  uint64_t out[GEAR_LIST_CAPACITY];
  uint64_t n = 0;
  int failed = 0;
  for (auto _ : state) {
    failed |= gear_list_build(&shop.selection, -1, (int)state.range(0), 1, out, GEAR_LIST_CAPACITY, &n);
    benchmark::DoNotOptimize(n);
  }
  if (failed) state.SkipWithError("a build failed");
}
BENCHMARK(GearListBuildTopLevel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void GearEquipToggle(benchmark::State& state) {
  BigShop shop;
  if (!shop.ok) {
    state.SkipWithError("no catalogue");
    return;
  }
  int failed = 0;
  for (auto _ : state) {
    for (int32_t row = 0; row < GEAR_ROWS; ++row) {
      int32_t delta = 0;
      int possible = 0;
      failed |= gear_selection_trial_delta(&shop.selection, 100 + row * 3, &delta, &possible);
    }
    int changed = 0;
    failed |= gear_selection_toggle(&shop.selection, 103, &changed);
  }
  if (failed) state.SkipWithError("a toggle failed");
}
BENCHMARK(GearEquipToggle)->Unit(benchmark::kMicrosecond);

}  // namespace
