// One frame of the rider effect modules for six riders: sparks, board trail, boost streaks,
// planes, air ribbon, anger halo, pulse and hand glow, the riders moving so that the trail
// keeps adding segments. Target: under 1.5% of a 16.7 ms frame (about 250 us) for all
// six, with no allocation once the records are built ("allocs" per frame, -1 where the
// allocator cannot be counted).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "bench/support/alloc_count.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/effects/emitter_state.h"
#include "tests/support/rider_effect_rig.h"
#include "tests/support/rider_trail_double.h"

namespace {

// The scene callbacks report success without drawing, so the modules' own record keeping is what
// gets timed.
int texture(RiderTrail*, uint32_t, const float*) { return 0; }
int setup(void*, const void*, const RiderEffectView*) { return 0; }
int emit(void*, const float*, const float*, const float*, int, float) { return 0; }
const RiderEffectSceneOps kScene = {texture, setup, emit};

Rider* g_local;
int32_t g_state = 0;
int g_record;
// Describes a single local player. The list and the player's record share one address, and the
// rider is linked through the address of g_local, so the rider itself can be filled in after the
// table is installed.
int players(GameplayContext*, AngerLocalPlayers* out) {
  out->list = &g_record;
  out->state_word = &g_state;
  out->count = 1;
  out->players[0].record = &g_record;
  out->players[0].rider_link = &g_local;
  return 0;
}
// Gives pairs a fixed spread of relations from 0 to 4 that is the same in both directions: riders
// 2 and 4 give 1, riders 0 and 5 give 0.
int relation(const RiderStepContext*, uint32_t i, uint32_t j, int32_t* out) {
  *out = (int32_t)((i + j) % 5);
  return 0;
}
int context(GameplayContext*, RiderStepContext*) { return 0; }
const RiderHaloOps kHalo = {players, relation, context};

// The records that one rider's modules keep from frame to frame. Some of them point at others in
// the same set, such as the spark at its flare and the boost at its ring, so a set must not be
// copied or moved once it is wired.
struct RiderSet {
  RiderEffectRig* rig;
  RiderTrail trail;
  SparkRecord spark;
  EmitterState flare;
  int emitter;
  BoostStreaks boost;
  float ring[BOOST_RING][2][4];
  PlanesRecord planes;
  RiderTintList tints;
  float ribbon_entries[AIR_RIBBON_ENTRIES][2][4];
  AirRibbon ribbon;
  AngerHalo halos[2];
  PulseRecord pulse;
  GlowRecord glow;
};

void BM_EffectModulesSixRiders(benchmark::State& state) {
  rider_effect_scene_ops_install(&kScene);
  rider_halo_ops_install(&kHalo);
  GameplayContext* gameplay = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  gameplay->module = module;
  // Static, so a second call of this function finds the previous run's contents, including
  // pointers that were freed at its end. The memset below is what makes each run start clean.
  static RiderSet set[6];
  for (int i = 0; i < 6; i++) {
    RiderSet& s = set[i];
    memset(&s, 0, sizeof s);
    s.rig = effect_rig_create(i);
    Rider* r = s.rig->rider;
    // Has to follow the memset, which would wipe the trail's own pointers.
    rider_trail_double_create(&s.trail);
    s.spark.flare = &s.flare;
    s.spark.emitter = &s.emitter;
    s.flare.time_scale = 1.0f;
    s.flare.interval = 1.0f;
    s.boost.ring = s.ring;
    s.boost.ring_max = 20;
    s.ribbon = {s.ribbon_entries, 0, 0, 0.0f, 25};
    // Riders 1, 3 and 5 get surface 9 and the others 0, so neighbouring riders differ in what the
    // modules see.
    r->ground.surface_index = i % 2 ? 9 : 0;
    // Only the last rider is in mode 1.
    r->mode.mode = i == 5 ? 1 : 0;
    r->ground.push_factor = 1.0f;
    r->ground.punch_charge = 0.5f;
    r->ground.second_timer = 1.0f;
    s.rig->player.current[0] = 326;
    // The first component runs from 1500 to 2000 and the second from 0 to 200 across the six
    // riders.
    effect_rig_velocity(s.rig, 1500.0f + 100.0f * i, 40.0f * i, 0);
  }
  // Set only now because the rig that owns the rider is created in the loop above; the halo
  // callback reads it through its address.
  g_local = set[0].rig->rider;
  const RiderSparkParams spark = {1.2f, 0.25f, {0, 0}};
  // One generator state shared by the six riders and started from a fixed value, so the draws are
  // repeatable from run to run.
  uint32_t random = 12345;
  uint32_t tick = 0;
  double allocations = 0;
  int status = 0;
  for (auto _ : state) {
    const double before = bench_allocations();
    for (int i = 0; i < 6; i++) {
      RiderSet& s = set[i];
      s.rig->view.random = &random;
      // Contact point, board bone and board skin advance by the same 30 units so they stay
      // together. This loop runs before the others, so every later module sees the position of the
      // current frame.
      s.rig->rider->ground.contact_point.v[0] += 30.0f;
      s.rig->bones[RIDER_BONE_BOARD_CHILD][12] += 30.0f;
      s.rig->skins[RIDER_BONE_BOARD_CHILD][12] += 30.0f;
      status |= rider_sparks_update(&s.spark, s.rig->rider, &spark, &s.rig->view, 60, s.rig->surfaces, 19);
    }
    for (int i = 0; i < 6; i++) {
      RiderSet& s = set[i];
      status |= rider_board_trail_update(&s.trail, s.rig->rider, s.rig->bank, &s.rig->trail, &s.rig->view);
    }
    for (int i = 0; i < 6; i++) {
      RiderSet& s = set[i];
      status |= rider_boost_update(&s.boost, s.rig->rider, s.rig->bank,
                                   reinterpret_cast<const RiderBoostParams*>(s.rig->params.streaks), &s.rig->view);
    }
    for (int i = 0; i < 6; i++) {
      RiderSet& s = set[i];
      // Emptied before each update, so entries from the last frame do not pile up in the list.
      s.tints.count = 0;
      status |= rider_planes_update(&s.planes, s.rig->rider, reinterpret_cast<const RiderPlanesParams*>(s.rig->params.planes),
                                    &s.tints);
    }
    for (int i = 0; i < 6; i++) {
      RiderSet& s = set[i];
      status |= rider_air_ribbon_update(&s.ribbon, s.rig->rider, tick,
                                        reinterpret_cast<const RiderPlanesParams*>(s.rig->params.planes));
    }
    for (int i = 0; i < 6; i++) {
      RiderSet& s = set[i];
      // The update takes the address of a pointer. The local starts at the set's own halos on
      // every frame, so a change the callee makes to the pointer is not kept.
      AngerHalo* block = s.halos;
      // The data service is a non-null marker that must never be dereferenced.
      status |= rider_anger_halo_update(&block, s.rig->rider, reinterpret_cast<const RiderAngerParams*>(s.rig->params.anger),
                                        gameplay, reinterpret_cast<GameDataService*>(1));
    }
    // One full turn, 2 pi, is passed for every rider; this call adds nothing to status.
    for (int i = 0; i < 6; i++) rider_pulse_update(&set[i].pulse, set[i].rig->rider, 6.2831855f);
    for (int i = 0; i < 6; i++) {
      RiderSet& s = set[i];
      status |= rider_glow_update(&s.glow, s.rig->rider, s.rig->bank,
                                  reinterpret_cast<const RiderGlowParams*>(s.rig->params.glow), &s.rig->view);
    }
    tick++;
    benchmark::ClobberMemory();
    // tick is already 1 at the end of the first frame, so that frame, in which the records are
    // built, is left out of the count.
    if (tick > 1) allocations += bench_allocations() - before;
  }
  // The statuses are combined with OR, so one failure in one frame is enough to mark the whole
  // run, without a branch after each call.
  if (status) state.SkipWithError("a module failed");
  state.counters["allocs"] = bench_allocations() < 0 ? -1.0 : allocations;
  for (RiderSet& s : set) {
    rider_trail_double_free(&s.trail);
    effect_rig_free(s.rig);
  }
  // Starts null from calloc, and free accepts null if nothing filled it in. It must go before the
  // module, which holds the pointer.
  free(module->empty_text);
  free(module);
  free(gameplay);
  rider_effect_scene_ops_install(nullptr);
  rider_halo_ops_install(nullptr);
}
BENCHMARK(BM_EffectModulesSixRiders);

}  // namespace
