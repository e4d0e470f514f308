// The rider loop curves and the grunt. LoopCurves24 evaluates the curves of 24 loop slots
// (six riders, four loops each) as one slot update does (budget: under 0.3% of the 16.7 ms
// frame, 50 us); LoopHooks24 calls the hooks of 24 real loop slots started by the rider
// loop forms (base, two character loops and the fixed-hook loop of six riders), as the
// slot update calls them, the surfaces unchanged (same budget). Grunt starts a bail grunt
// into a sound slot with its command ring record, then ends both (budget: under 0.25% of
// the frame, 42 us). LoopHooks24 and Grunt count the heap allocations of what they time
// (target: none; -1 per iteration where the build cannot count them: sanitizers, other C
// libraries); the grunt's three are the voice engine's own (its instrument play's layer
// handles, the instance record and its filter state). Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=Loop\|Grunt
#include <benchmark/benchmark.h>

#include "audio/engine/bank/sound_slot.h"
#include "bench/support/alloc_count.h"
#include "audio/game/rider/board_curves.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_loop_requests.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/loop/gameplay_blocks.h"
#include "tests/support/big_builder.h"
#include "tests/support/board_tuning.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

void LoopCurves24(benchmark::State& state) {
  float t[BOARD_TUNING_VALUES];
  board_tuning_build(t);
  float smooth[2][BOARD_CURVE_PLAYERS] = {};
  float load = 0.0f;
  for (auto _ : state) {
    int32_t v = 0, p = 0;
    for (int32_t player = 0; player < 6; ++player) {
      BoardMotion m = {0.6f, 0.8f, load, 0.1f, player};
      board_base_eval(t, 0, m.speed_fraction, &v, &p);
      board_curve0_eval(t, smooth[0], &m, 1, &v, &p);
      board_curve0_eval(t, smooth[0], &m, 2, &v, &p);
      board_curve1_eval(t, smooth[1], &m, 0, &v, &p);
    }
    benchmark::DoNotOptimize(v + p);
    load = load > 0.8f ? 0.0f : load + 0.05f;
  }
}
BENCHMARK(LoopCurves24);

int bench_motion(void*, Rider* rider, RiderLoopMotion* out) {
  *out = {0, 0.6f, 0.7f, 0.2f, 0.1f, -1.0f, rider->select.selection};
  return 0;
}
const RiderLoopOps kBenchMotion = {nullptr, bench_motion};

void LoopHooks24(benchmark::State& state) {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(80, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  SoundSystemRig rig;
  if (!rig.start(files) || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  const BankSlot saved[2] = {s->host.banks.slots[0], s->host.banks.slots[RIDER_LOOP_BANK]};
  for (int32_t b : {0, (int32_t)RIDER_LOOP_BANK}) {
    s->host.banks.slots[b].state = 1;
    s->host.banks.slots[b].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
  }
  board_tuning_build(rider_sound_block(s)->tuning.board);
  const RiderLoopOps* before = rider_loop_ops_install(&kBenchMotion);
  SoundSessionFixture session;
  for (int i = 0; i < 6; ++i) {
    SoundRiderSpec spec;
    spec.player_index = i < 2 ? i : 0;
    Rider* r = session.add(spec);
    r->select.selection = i;
    r->links.race_session = session.session.get();
    rider_voice_ref_open(rider_voice_ref(r), r);
  }
  session.session->initialised = 1;
  session.session->human_count = 1;
  std::vector<SoundSlot*> slots;
  for (RiderHandle& h : session.riders) {
    Rider* r = h.get();
    SoundRequest q = {};
    int32_t id[4] = {-1, -1, -1, -1};
    sound_request_rider_base(s, r, &q, &id[0]);
    sound_request_rider_character_4(s, r, 0, &q, &id[1]);
    sound_request_rider_character_3(s, r, 0, &q, &id[2]);
    sound_request_play_loop(s, r, 51, 100, &s->mix.bus[6].final_gain, 0, 0, &q, &id[3]);
  }
  auto collect = [&] {
    slots.clear();
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].frame_callback.callback)
        slots.push_back(&s->host.slots[i]);
  };
  // The first pass restarts the character loops into the riders' class; then they hold.
  for (int pass = 0; pass < 2; ++pass) {
    collect();
    for (SoundSlot* slot : slots) slot->frame_callback.callback(slot->frame_callback.user, slot, 0.016f);
  }
  collect();
  if (slots.size() != 24) {
    state.SkipWithError("not 24 loop slots");
  } else {
    const double before = bench_allocations();
    for (auto _ : state) {
      uint64_t all = 0;
      for (SoundSlot* slot : slots) all |= slot->frame_callback.callback(slot->frame_callback.user, slot, 0.016f);
      benchmark::DoNotOptimize(all);
    }
    const double counted = bench_allocations() < 0 ? -(double)state.iterations() : bench_allocations() - before;
    state.counters["allocations"] = benchmark::Counter(counted, benchmark::Counter::kAvgIterations);
  }
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundStopStatus st = {};
    for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
      sound_slot_stop(&s->host, &s->host.slots[i], &st);
  }
  rider_loop_ops_install(before);
  s->host.banks.slots[0] = saved[0];
  s->host.banks.slots[RIDER_LOOP_BANK] = saved[1];
}
BENCHMARK(LoopHooks24);

void Grunt(benchmark::State& state) {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(16, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  SoundSystemRig rig;
  if (!rig.start(files) || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  BankSlot saved = s->host.banks.slots[RIDER_GRUNT_BANK_OWN];
  s->host.banks.slots[RIDER_GRUNT_BANK_OWN].state = 1;
  s->host.banks.slots[RIDER_GRUNT_BANK_OWN].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
  s->mix.bus[4].final_gain = 1.0f;
  SoundSessionFixture session;
  RiderProfileFixture profile = rider_profile_build();
  Rider* rider = session.add(SoundRiderSpec{});
  session.session->initialised = 1;
  session.session->human_count = 1;
  rider_voice_ref_open(rider_voice_ref(rider), rider);
  rider->links.race_session = session.session.get();
  rider->embedded.params.profile = profile.profile.get();
  rider->embedded.params.session_state = profile.session.get();
  rider->select.selection = 0;
  RiderStepContext ctx = {};
  ctx.session = session.session.get();
  const RiderSoundFacts racing = {1, 0, 0.0f, -1.0f};
  double grunt_allocations = 0;
  const bool counting = bench_allocations() >= 0;
  for (auto _ : state) {
    const double before = bench_allocations();
    if (rider_grunt(s, rider, &ctx, &racing, RIDER_GRUNT_BAIL, 0) != 0) {
      state.SkipWithError("no grunt");
      break;
    }
    grunt_allocations += counting ? bench_allocations() - before : -1.0;
    state.PauseTiming();
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    sound_queue_cancel(s, SOUND_RING_KIND_GRUNT, 0);
    state.ResumeTiming();
  }
  state.counters["allocations"] = benchmark::Counter(grunt_allocations, benchmark::Counter::kAvgIterations);
  s->host.banks.slots[RIDER_GRUNT_BANK_OWN] = saved;
}
BENCHMARK(Grunt);

}  // namespace
