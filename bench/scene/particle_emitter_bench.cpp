// Particle emitters at race load: 330 emitters (six riders with 21 each and 200 actor
// emitters), one emission each per step (target: under 0.5% of the 11.1 ms step), the draw
// preparation of all 330 in one view (target: under 0.3% of the 16.7 ms frame), and a
// set-up with an unchanged ring, which must rebuild no ring (counted as rings_rebuilt).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "game/loop/game_random.h"
#include "scene/effects/particle_emitter.h"
#include "tests/support/draw_rig.h"

namespace {

const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr int kEmitters = 6 * 21 + 200;

struct Emitters {
  EmitterDefinitionLibrary library = {};
  GameRandom random = {};
  RenderStateRecord state = {};
  std::vector<ParticleEmitter*> emitters;
  Emitters() : emitters(kEmitters, nullptr) {
    emitter_definition_library_open(&library);
    random_seed(&random, 11);
    const float start[4] = {0, 0, 0, 0};
    for (int i = 0; i < kEmitters; ++i) {
      particle_emitter_create(&emitters[i]);
      // A copy is taken so that capping the stop time leaves the library's own entry as it was.
      // The modulo cycles through the definitions when there are more emitters than entries.
      EmitterDefinition d = *emitter_definition_get(&library, (uint32_t)(i % EMITTER_DEFINITIONS));
      // Long definitions are cut to two seconds and shorter ones keep their time: 5.0 becomes 2.0,
      // 0.5 stays 0.5.
      if (d.stop_time > 2.0f) d.stop_time = 2.0f;
      particle_emitter_setup(emitters[i], &d, 0, kMatrix, start, &state, &random);
      // Written after set-up, so that set-up cannot overwrite these values.
      emitters[i]->visible_count = 1;
      emitters[i]->first_texture = 0;
      emitters[i]->frame = 0.0f;
      emitters[i]->layer_index = 0;
    }
  }
  ~Emitters() {
    // The loop variable is a reference, so release receives the address of the vector's own
    // element. The emitters go before the library whose definitions they were set up from.
    for (ParticleEmitter*& e : emitters) particle_emitter_release(&e);
    emitter_definition_library_close(&library);
  }
};

void BM_ParticleEmission330(benchmark::State& state) {
  Emitters s;
  float p[4] = {1, 2, 3, 0};
  const float v[4] = {0, 1, 0, 0};
  for (auto _ : state) {
    int ok = 1;
    // Moving x by half a unit per pass gives successive emissions different positions; the first
    // is at 1.5.
    p[0] = p[0] + 0.5f;
    for (ParticleEmitter* e : s.emitters) ok &= particle_emitter_emit(e, p, v, 1, 1.0f / 60.0f);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ParticleEmission330)->Unit(benchmark::kMicrosecond);

void BM_ParticleDrawPrepare330(benchmark::State& state) {
  Emitters s;
  DrawRig rig;
  // The index runs from 0 to the maximum inclusive, hence the + 1, with four bytes cleared per
  // index. The check matters because memset must not be given a null pointer.
  if (rig.d->effect_textures) memset(rig.d->effect_textures, 0, 4 * (PARTICLE_TEXTURE_INDEX_MAX + 1));
  const uint32_t values[4] = {1, 2, 3, 4};
  const ParticleLayerTable layers = {values, 4};
  for (auto _ : state) {
    int drawn = 0;
    int total = 0;
    for (ParticleEmitter* e : s.emitters) {
      particle_emitter_draw_prepare(e, 7, rig.d, &layers, &drawn);
      total += drawn;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ParticleDrawPrepare330)->Unit(benchmark::kMicrosecond);

void BM_ParticleSetupUnchangedRing(benchmark::State& state) {
  Emitters s;
  EmitterDefinition d = *emitter_definition_get(&s.library, 0);
  d.frame_count = 1;
  d.stop_time = 0.5f;
  const float start[4] = {0, 0, 0, 0};
  ParticleEmitter* e = s.emitters[0];
  // This untimed call brings emitter 0 to the definition used below. Its ring was last set up from
  // the unmodified entry, so without this the first timed call could count as a rebuild.
  particle_emitter_setup(e, &d, 0, kMatrix, start, &s.state, &s.random);
  uint64_t rebuilt = 0;
  for (auto _ : state) {
    const void* ring = e->positions;
    benchmark::DoNotOptimize(particle_emitter_setup(e, &d, 0, kMatrix, start, &s.state, &s.random));
    // The comparison adds 1 when the ring's address changed across the call, and 0 otherwise. The
    // counter is a total over the run and not a rate, so the wanted value is 0.
    rebuilt += e->positions != ring;
  }
  state.counters["rings_rebuilt"] = (double)rebuilt;
}
BENCHMARK(BM_ParticleSetupUnchangedRing);

}  // namespace
