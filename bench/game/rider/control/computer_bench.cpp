// One step of six riders: the pair contacts of their 15 pairs over 21-sphere sets, and six
// computer decisions with six line scores each. The budget is 3% of the 11.1 ms step.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/game/rider/control/computer_riders.h"
#include "game/loop/race_session.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/pair_contacts.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"
#include "host/float/float_math.h"

namespace {

constexpr int kRiders = 6, kSpheres = 21, kLines = 6;

struct Spheres {
  float centre[kSpheres][3];
  float radius[kSpheres];
};

struct Step;
// Serves the captureless entries below, which need both the sphere sets and the base address of
// the lines.
Step* g_step = nullptr;

struct Step : ComputerRiders<kRiders> {
  Spheres spheres[kRiders];
  // A line is known by its address: line_flags subtracts the array's start to recover the index,
  // so a path from elsewhere must not be passed to it.
  int lines[kLines] = {};

  Step() {
    g_step = this;
    tuning->ai_start_behaviour = [](void*, void*) { return 0; };
    pair.contact_stats = [](void*, RiderControl* r, const RiderControlContext*, RiderContactStats* out) {
      *out = RiderContactStats{0, r->rider->select.selection, r->rider->select.selection, 0, 30, 0.5, 0.2f, 0.5f};
      return 0;
    };
    // Tests every sphere of one rider against every sphere of the other, 21 x 21 = 441 tests with
    // no early exit, so the cost is the same for near and far pairs up to the overlap branch. The
    // push sums over overlapping pairs and points from a towards b.
    pair.spheres_contact = [](void*, RiderControl* a, RiderControl* b, const RiderControlContext*, float push[4],
                              int* touch) {
      const Spheres& sa = g_step->spheres[a->rider->select.selection];
      const Spheres& sb = g_step->spheres[b->rider->select.selection];
      *touch = 0;
      push[0] = push[1] = push[2] = push[3] = 0.0f;
      for (int i = 0; i < kSpheres; ++i) {
        for (int j = 0; j < kSpheres; ++j) {
          float d[3], s = 0.0f;
          for (int n = 0; n < 3; ++n) {
            d[n] = sb.centre[j][n] - sa.centre[i][n];
            s += d[n] * d[n];
          }
          const float r = sa.radius[i] + sb.radius[j];
          // Compares squares, so the root is taken only for an overlap. Coincident centres (s = 0)
          // are left out, as they give no direction to push in.
          if (s < r * r && s > 0.0f) {
            const float depth = r - float_sqrt(s);
            // Two spheres of radius 12 with centres 10 apart along x have r = 24 and depth = 14,
            // and add 10 * 14 / 24, about 5.83, to push[0].
            for (int n = 0; n < 3; ++n) push[n] += d[n] * depth / r;
            *touch = 1;
          }
        }
      }
      return 0;
    };
    // Leaves the sphere sets where the constructor put them, so every iteration tests the same
    // geometry.
    pair.spheres_translate = [](void*, RiderControl*, const float*) { return 0; };
    pair.upper_clip = [](void*, RiderControl*, const RiderControlContext*, int32_t* kind, uint32_t* flags, int* has) {
      *kind = 0;
      *flags = 0;
      *has = 1;
      return 0;
    };
    pair.module_options = [](void*, const RiderControlContext*, uint8_t* out) {
      *out = 0;
      return 0;
    };
    // This and the next two entries accept a contact's consequences without acting on them, so no
    // rider is changed through them between iterations.
    pair.stumble_start = [](void*, RiderControl*, const RiderControlContext*, const RiderImpact*, int) { return 0; };
    pair.wipeout_start = [](void*, RiderControl*, const RiderControlContext*, int32_t, int32_t, int32_t,
                            const RiderImpact*) { return 0; };
    pair.contact_speech = [](void*, RiderControl*, RiderControl*, const RiderControlContext*, int, int) { return 0; };
    pair.rival_links = [](void*, const RiderControlContext*, RivalLinks* out) {
      *out = RivalLinks{};
      return 0;
    };
    // Every call hands out a cleared state whose rate is '<', character code 60, so these
    // decisions never run as split steps.
    ai.step_state = [](void*, RiderControl*, AiStepState* out) {
      *out = AiStepState{};
      out->rate = '<';
      return 0;
    };
    ai.line_flags = [](void*, const void* line, uint32_t* flags, uint32_t* segments) {
      *flags = 46u | ((uint32_t)((const int*)line - g_step->lines) << 7);
      *segments = 8;
      return 0;
    };
    ai.line_project = [](void*, const void*, const float point[4], float* along) {
      *along = point[1] * 0.5f;
      return 0;
    };
    install();
    // Marks slot 0 as human in the pair entries only; rider_make still builds it as a computer
    // rider, which is why it can also take a decision in the loop.
    const uint8_t human[kRiders] = {1, 0, 0, 0, 0, 0};
    for (int i = 0; i < kRiders; ++i) {
      rider_make(i, &lines[i % kLines], 800.0f + 50.0f * (float)i);
      body[i]->ground_normal[2] = 1.0f;
      ai_state(rider[i].get())->speed_factor = 1.0f;
      ai_state(rider[i].get())->lane = 1;
      for (int j = 0; j < kRiders; ++j) {
        rider[i]->nearby.pair[j] = RiderPairEntry{RIDER_FAR_DISTANCE, 0, {0, 0}, 0, (uint8_t)(i != j), human[j], 0};
      }
      for (int s = 0; s < kSpheres; ++s) {
        // Reads the body's position, so it must follow rider_make. Sphere 20 of rider 1 lies at x
        // = 40 + 20 = 60, y = 60, z = 72.
        spheres[i].centre[s][0] = body[i]->position[0] + (float)(s % 3) * 10.0f;
        spheres[i].centre[s][1] = (float)(s / 3) * 10.0f;
        spheres[i].centre[s][2] = (float)(s % 7) * 12.0f;
        spheres[i].radius[s] = 12.0f;
      }
    }
  }
  ~Step() { g_step = nullptr; }
};

void BM_PairContactsAndComputerDecisions(benchmark::State& state) {
  Step s;
  uint32_t tick = 1;
  for (auto _ : state) {
    s.session->tick = tick++;
    // Contacts are resolved for all six riders before the first decision, so no decision falls
    // between two riders' contacts. Six riders make 6 * 5 / 2 = 15 distinct pairs.
    for (int i = 0; i < kRiders; ++i) benchmark::DoNotOptimize(rider_pair_contact_resolve(&s.c[i], &s.ctx));
    for (int i = 1; i < kRiders; ++i) {
      uint64_t word = 0;
      benchmark::DoNotOptimize(ai_controller_update(&s.c[i], &s.ctx, &word));
      // Each rider scores all six lines, not just the one it rides, which with the block below
      // makes 36 scores an iteration.
      for (int l = 0; l < kLines; ++l) {
        float score = 0.0f;
        benchmark::DoNotOptimize(ai_speed_target(&s.c[i], &s.lines[l], &s.ctx, &score));
      }
    }
    {
      // The sixth decision: the human slot's rider decides as a computer would.
      uint64_t word = 0;
      benchmark::DoNotOptimize(ai_controller_update(&s.c[0], &s.ctx, &word));
      for (int l = 0; l < kLines; ++l) {
        float score = 0.0f;
        benchmark::DoNotOptimize(ai_speed_target(&s.c[0], &s.lines[l], &s.ctx, &score));
      }
    }
  }
}
BENCHMARK(BM_PairContactsAndComputerDecisions);

}  // namespace
