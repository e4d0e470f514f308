// Four computer riders with their real behaviours on a line of speed events, press hints
// and jumps, through 600 steps: the full decision per 60 Hz step (budget: 3% of the 11.1 ms
// step on average) and, at 90 Hz, the two sub-steps that replay a step's decision from the
// session's block (budget: 1%).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "game/loop/race_session.h"
#include "game/rider/control/computer_behaviours.h"
#include "game/rider/control/computer_tricks.h"
#include "game/rider/control/pair_contacts.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/course_path_types.h"
#include "game/world/types/rider_tuning.h"

namespace {

constexpr int kRiders = 4;
constexpr uint32_t kSteps = 600;

struct Race;
Race* g_race = nullptr;

struct Race {
  std::unique_ptr<Rider> rider[kRiders];
  std::unique_ptr<RiderBody> body[kRiders];
  RiderControl c[kRiders];
  AirborneMotion flight[kRiders] = {};
  std::unique_ptr<RaceSession> session{new RaceSession()};
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderBodyConstants k;
  RiderControlContext ctx = {};
  RiderControlOps control = *rider_control_ops_unbuilt();
  RiderPairOps pair = *rider_pair_ops_unbuilt();
  ComputerControllerOps ai = *computer_controller_ops_unbuilt();
  const RiderControlOps* control_before;
  const RiderPairOps* pair_before;
  const ComputerControllerOps* ai_before;
  CoursePathSegment segment = {{0.0f, 1.0f, 0.0f}, 1e7f};
  CoursePath line = {};
  CoursePathEvent events[12];
  AiStepState step = {};
  int gameplay = 0, bank = 0, player = 0, game_data = 0, path_set = 0, record = 0;
  uint32_t draw = 12345;
  uint64_t errors = 0;

  Race() {
    g_race = this;
    rider_tuning_defaults(tuning.get());
    rider_tuning_engine_defaults(tuning.get());
    ai_behaviours_install(tuning.get());
    rider_body_constants_default(&k);
    ctx.settings = &k;
    ctx.tuning = tuning.get();
    ctx.gameplay = (GameplayContext*)&gameplay;
    ctx.session = session.get();
    ctx.anim_bank = reinterpret_cast<AnimDirectory*>(&bank);
    ctx.anim_sets = reinterpret_cast<const AnimSet*>(&bank);
    ctx.random = &bank;
    ctx.path_set = (const CoursePathSet*)&path_set;
    line.start[3] = 1.0f;
    line.segments = &segment;
    line.segment_count = 1;
    // Every 1000 units: a speed event, a press hint and a jump over 300.
    for (uint32_t i = 0; i < 4; ++i) {
      const float b = 1000.0f * (float)i;
      events[3 * i] = CoursePathEvent{AI_EVENT_SPEED, 50 + 5 * i, b, b + 600.0f};
      events[3 * i + 1] = CoursePathEvent{AI_EVENT_PRESS, i & 1u, b + 600.0f, b + 650.0f};
      events[3 * i + 2] = CoursePathEvent{AI_EVENT_JUMP, (60u << 4) | (i & 3u), b + 700.0f, b + 1000.0f};
    }
    line.events = events;
    line.event_count = 12;
    control.random_value = [](void*, void*, uint32_t* out) {
      g_race->draw = g_race->draw * 1103515245u + 12345u;
      *out = g_race->draw >> 8;
      return 0;
    };
    control.game_data_has_section = [](void*, void*, uint32_t, int32_t* loaded) {
      *loaded = 1;
      return 0;
    };
    control.anim_layer_kind = [](void*, void*, uint32_t, int32_t* kind) {
      *kind = 0;
      return 0;
    };
    pair.session_rider = [](void*, RaceSession*, uint32_t slot, RiderControl** out) {
      *out = slot < kRiders ? &g_race->c[slot] : nullptr;
      return *out ? 0 : 120;
    };
    pair.session_rider_count = [](void*, RaceSession*, int32_t* out) {
      *out = kRiders;
      return 0;
    };
    computer_behaviours_ops_fill(&ai);
    ai.step_state = [](void*, RiderControl* c, AiStepState* out) {
      *out = g_race->step;
      out->frame_position = c->rider->select.selection;
      return 0;
    };
    ai.event_kind = [](void*, const RiderControlContext*, int32_t* out) {
      *out = 0;
      return 0;
    };
    ai.relation_get = [](void*, const RiderControlContext*, uint32_t, uint32_t, int32_t* out) {
      *out = 1;
      return 0;
    };
    ai.empty_text = [](void*, const RiderControlContext*) { return 0; };
    ai.line_choose = [](void*, RiderControl*, const RiderControlContext*, int32_t) { return 0; };
    control_before = rider_control_ops_install(&control);
    pair_before = rider_pair_ops_install(&pair);
    ai_before = computer_controller_ops_install(&ai);
    for (int i = 0; i < kRiders; ++i) {
      rider[i].reset(new Rider());
      body[i].reset(new RiderBody());
      RiderCreateParams params = {};
      rider_record_init(rider[i].get(), RIDER_KIND_COMPUTER, &params);
      rider[i]->life.active = 1;
      rider[i]->lifecycle.load_state = 7;
      rider[i]->select.selection = i;
      rider[i]->links.race_session = session.get();
      rider[i]->path.path = &line;
      rider_control_init(&c[i], rider[i].get(), body[i].get());
      rider_controller_install_computer(&c[i]);
      ai_state_start(rider[i].get());
      ai_request_start(&c[i], tuning.get());
      c[i].physics_open = c[i].physics_ready = 1;
      c[i].anim_player = &player;
      c[i].game_data = &game_data;
      c[i].airborne_motion = &flight[i];
      rider[i]->mode.mode = 0;
      rider[i]->mode.submode = 0;
      body[i]->position[0] = 40.0f * (float)i;
      body[i]->position[3] = 1.0f;
      body[i]->velocity[1] = 800.0f + 200.0f * (float)i;
      body[i]->forward_axis[1] = 1.0f;
      body[i]->world_matrix[10] = 1.0f;
      ai_state(rider[i].get())->skill = 60.0f;
      ai_state(rider[i].get())->aggression = 0.5f;
      for (int j = 0; j < kRiders; ++j) {
        rider[i]->nearby.pair[j] = RiderPairEntry{300.0f * (float)(j - i), 1.5707964f, {0, 0}, 0, (uint8_t)(i != j), 0, 0};
      }
    }
  }
  ~Race() {
    computer_controller_ops_install(ai_before);
    rider_pair_ops_install(pair_before);
    rider_control_ops_install(control_before);
    g_race = nullptr;
  }
  // The riders move on along the line (a stand-in for the physics).
  void advance(uint32_t n) {
    for (int i = 0; i < kRiders; ++i) {
      RiderPathState& p = rider[i]->path;
      const float y = (float)((n * (8 + i)) % 4000u);
      p.path_distance_previous = p.path_distance;
      p.path_distance = y;
      p.path_point = RiderVec4{{0.0f, y, 0.0f, 1.0f}};
      p.path_ahead = RiderVec4{{0.0f, y + 796.0f, 0.0f, 1.0f}};
      p.path_heading = 1.5707964f;
      body[i]->position[1] = y;
    }
  }
  void step_begin(uint32_t n, char rate) {
    session->tick = n;
    ai_session_reset(session.get());
    step = AiStepState{};
    step.rate = rate;
    step.step_number = (int32_t)n;
    step.counters[0] = n;
    step.step_record = &record;
    if (rate == 'Z') step.split = step.prepared = step.frame_valid = step.control_stage = 1;
  }
};

void BM_ComputerDecisions600Steps(benchmark::State& state) {
  Race r;
  for (auto _ : state) {
    for (uint32_t n = 0; n < kSteps; ++n) {
      r.step_begin(n, '<');
      for (int i = 0; i < kRiders; ++i) {
        uint64_t word = 0;
        if (ai_controller_update(&r.c[i], &r.ctx, &word) != 0) ++r.errors;
        benchmark::DoNotOptimize(word);
      }
      r.advance(n);
    }
  }
  state.counters["errors"] = (double)r.errors;
  state.counters["per_step_us"] = benchmark::Counter((double)state.iterations() * kSteps,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputerDecisions600Steps)->Unit(benchmark::kMillisecond);

// Only the two replaying sub-steps of each step are timed.
void BM_ComputerSubsteps90Hz600Steps(benchmark::State& state) {
  Race r;
  for (auto _ : state) {
    std::chrono::duration<double> spent{0};
    for (uint32_t n = 0; n < kSteps; ++n) {
      r.step_begin(n, 'Z');
      for (int i = 0; i < kRiders; ++i) {
        uint64_t word = 0;
        benchmark::DoNotOptimize(ai_controller_update(&r.c[i], &r.ctx, &word));
      }
      const auto t0 = std::chrono::steady_clock::now();
      for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < kRiders; ++i) {
          uint64_t word = 0;
          if (ai_controller_update(&r.c[i], &r.ctx, &word) != 0) ++r.errors;
          benchmark::DoNotOptimize(word);
        }
      }
      spent += std::chrono::steady_clock::now() - t0;
      r.advance(n);
    }
    state.SetIterationTime(spent.count());
  }
  state.counters["errors"] = (double)r.errors;
  state.counters["per_step_us"] = benchmark::Counter((double)state.iterations() * kSteps,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputerSubsteps90Hz600Steps)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
