// Six key lights, one per rider of a race, added into their light environments. Target:
// under 0.2% of a 16.7 ms frame (about 33 us) for all six.
#include <benchmark/benchmark.h>
#include <string.h>

#include "game/rider/model/key_light.h"

namespace {

void BM_KeyLightSixRiders(benchmark::State& state) {
  KeyLightState light = {};
  const float pos[4] = {1200, -800, 2500, 1};
  memcpy(light.position, pos, sizeof pos);
  for (int i = 0; i < 4; i++) light.base[i * 5] = 1;
  light.pivot[3] = 1;
  light.elevation_axis[1] = 1;
  light.azimuth_axis[2] = 1;
  light.reference[0] = 1;
  float models[6][16] = {};
  for (int r = 0; r < 6; r++) {
    for (int i = 0; i < 4; i++) models[r][i * 5] = 1;
    models[r][12] = 150.0f * r;
    models[r][13] = -90.0f * r;
  }
  const float target[4] = {0, 0, 90, 1};
  float env[6][LIGHT_ENV_FLOATS] = {};
  for (auto _ : state) {
    for (int r = 0; r < 6; r++) benchmark::DoNotOptimize(character_light_add_key(&light, models[r], env[r], target, 0.8f, 1.0f));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KeyLightSixRiders);

}  // namespace
