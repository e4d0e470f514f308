// The peak map rebuilds its numbers on every cursor move: the mountain totals with the
// completion percentage over a full profile, and one event detail with its time text,
// together under 20 us. And a reward gallery's 180-image icon container turned into textures
// on the recording draw context: under 2 ms, so the gallery opens within one frame.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/gamedata/game_data.h"
#include "files/scene_assets.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_rewards.h"
#include "game/loop/event_mode.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/draw_rig.h"
#include "tests/support/game_module_double.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/loaded_game_data.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/synthetic_volume.h"

namespace {

struct LoadedService {
  ModuleDouble module;
  LoadedGameDataService data;
  GameDataService* service = nullptr;
  bool ok = false;

  LoadedService() {
    int error = 0;
    if (!data.start(&module, &error)) return;
    service = data.service;
    ok = game_data_ensure_loaded(service, &error) == 1;
  }
};

// Every row, course and challenge in use, every record medalled.
void fill_table(PeakEventTable* t) {
  for (uint32_t i = 0; i < PEAK_EVENT_ROWS; ++i) {
    t->rows[i].course = i % 17;
    t->rows[i].kind = peak_event_default_kind(i % 17);
  }
  for (uint32_t c = 0; c < PEAK_TABLE_COURSES; ++c) {
    t->course_peak[c] = c % 3;
    t->course_collectables[c] = 20;
  }
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) {
    t->challenge_peak[i] = i % 3;
    t->challenge_course[i] = i % 22;
  }
}

void PeakTotalsPercentAndDetail(benchmark::State& state) {
  LoadedService s;
  if (!s.ok) {
    state.SkipWithError("no game data");
    return;
  }
  auto mode = std::make_unique<EventMode>();
  auto table = std::make_unique<PeakEventTable>();
  *table = PeakEventTable{};
  fill_table(table.get());
  ProfileState* p = s.service->profile;
  CareerBlock& base = p->careers[0][4];
  CareerBlock& kind = p->careers[1][4];
  for (EventResult& r : base.event_results) r.best_place = 1;
  for (uint32_t i = 0; i < PEAK_CHALLENGES; i += 2) base.event_rows[i] = CAREER_EVENT_ROW_COMPLETED;
  for (CollectedEntry& e : kind.collected) e.count = 7;
  const PeakEventRow* row = &table->rows[2];
  int failed = 0;
  for (auto _ : state) {
    GameInfoTotals totals = {};
    failed |= peak_game_totals(table.get(), &kind, &base, &totals);
    int32_t percent = peak_game_percent(&totals);
    EventDetail detail = {};
    uint32_t err = 0;
    failed |= !peak_event_detail(s.service, mode.get(), table.get(), &kind, &base, row, 0, &detail, &err);
    benchmark::DoNotOptimize(percent);
    benchmark::DoNotOptimize(detail.time_text);
  }
  if (failed) state.SkipWithError("a query failed");
}
BENCHMARK(PeakTotalsPercentAndDetail)->Unit(benchmark::kMicrosecond);

void RewardIconsPollOf180Images(benchmark::State& state) {
  DrawRig rig;
  auto assets = std::make_unique<SceneAssetTable>();
  scene_asset_table_init(assets.get());
  ShpxTestFile f;
  for (uint32_t i = 0; i < REWARD_ICONS_MAX; ++i) {
    ShpxTestEntry e;
    char tag[16];
    snprintf(tag, sizeof tag, "%04u", i);
    e.tag = tag;
    ShpxTestImage image;
    image.width = image.height = 32;
    e.block = shpx_image_block(image);
    f.entries.push_back(e);
  }
  std::vector<uint8_t> bytes = shpx_file(f);
  SceneAsset& a = assets->groups[0][0];
  strcpy(a.path, "icons");
  a.data = bytes.data();
  a.size = (int32_t)bytes.size();
  a.type = 0;
  auto set = std::make_unique<RewardIconSet>();
  int failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The release of the last reference may drop the entry's data: stand it up again.
    a.data = bytes.data();
    a.size = (int32_t)bytes.size();
    a.state = SCENE_ASSET_IN_USE;
    a.references = 1;
    reward_icons_init(set.get());
    set->assets = assets.get();
    set->draw = rig.d;
    set->asset_index = 0;
    set->requested = 1;
    state.ResumeTiming();
    int32_t ready = 0;
    uint32_t err = 0;
    failed |= !reward_icons_poll(set.get(), &ready, &err) || !ready;
    state.PauseTiming();
    failed |= !reward_icons_release(set.get(), &err);
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("the icons did not load");
}
BENCHMARK(RewardIconsPollOf180Images)->Unit(benchmark::kMillisecond);

}  // namespace
