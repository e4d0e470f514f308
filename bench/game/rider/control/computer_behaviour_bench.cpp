// Four computer riders with their real behaviours on a line of speed events, press hints
// and jumps, through 600 steps: the full decision per 60 Hz step (budget: 3% of the 11.1 ms
// step on average) and, at 90 Hz, the two sub-steps that replay a step's decision from the
// session's block (budget: 1%).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/game/rider/control/computer_riders.h"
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
// The table entries below are plain function pointers and cannot capture the race, so they reach
// it here. A second Race alive at once would redirect them.
Race* g_race = nullptr;

struct Race : ComputerRiders<kRiders> {
  AirborneMotion flight[kRiders] = {};
  // One straight segment along +y, far longer than the 4000 units within which advance() keeps the
  // riders.
  CoursePathSegment segment = {{0.0f, 1.0f, 0.0f}, 1e7f};
  CoursePath line = {};
  CoursePathEvent events[12];
  // Written by step_begin() and copied out by the step_state entry, so it must be set before the
  // controllers of that step run.
  AiStepState step = {};
  int path_set = 0, record = 0;
  uint64_t errors = 0;

  Race() {
    g_race = this;
    ai_behaviours_install(tuning.get());
    ctx.anim_sets = reinterpret_cast<const AnimSet*>(&bank);
    ctx.path_set = (const CoursePathSet*)&path_set;
    line.start[3] = 1.0f;
    line.segments = &segment;
    line.segment_count = 1;
    // Every 1000 units: a speed event, a press hint and a jump over 300.
    for (uint32_t i = 0; i < 4; ++i) {
      // With i = 2 the speed event carries 60 and covers 2000 to 2600, the press hint carries 0
      // and covers 2600 to 2650, and the jump covers 2700 to 3000.
      const float b = 1000.0f * (float)i;
      events[3 * i] = CoursePathEvent{AI_EVENT_SPEED, 50 + 5 * i, b, b + 600.0f};
      events[3 * i + 1] = CoursePathEvent{AI_EVENT_PRESS, i & 1u, b + 600.0f, b + 650.0f};
      // The jump's value packs 60 above the low four bits and the event's index in them: for i = 2
      // it is 960 + 2 = 962.
      events[3 * i + 2] = CoursePathEvent{AI_EVENT_JUMP, (60u << 4) | (i & 3u), b + 700.0f, b + 1000.0f};
    }
    line.events = events;
    line.event_count = 12;
    // Comes before the two replacements below; filling the table afterwards could put its own
    // entries back over them.
    computer_behaviours_ops_fill(&ai);
    ai.step_state = [](void*, RiderControl* c, AiStepState* out) {
      *out = g_race->step;
      // The riders share one step state but differ in this field, which takes the slot number that
      // rider_make stored as the selection.
      out->frame_position = c->rider->select.selection;
      return 0;
    };
    ai.line_choose = [](void*, RiderControl*, const RiderControlContext*, int32_t) { return 0; };
    install();
    for (int i = 0; i < kRiders; ++i) {
      rider_make(i, &line, 800.0f + 200.0f * (float)i);
      ai_state_start(rider[i].get());
      ai_request_start(&c[i], tuning.get());
      c[i].airborne_motion = &flight[i];
      body[i]->world_matrix[10] = 1.0f;
      // Set after ai_state_start, so that starting the state cannot overwrite the chosen skill and
      // aggression.
      ai_state(rider[i].get())->skill = 60.0f;
      ai_state(rider[i].get())->aggression = 0.5f;
      for (int j = 0; j < kRiders; ++j) {
        // Distances are signed by slot order: rider 1 sees rider 0 at -300 and rider 3 at 600. The
        // i != j flag is zero for a rider's entry about itself.
        rider[i]->nearby.pair[j] = RiderPairEntry{300.0f * (float)(j - i), 1.5707964f, {0, 0}, 0, (uint8_t)(i != j), 0, 0};
      }
    }
  }
  ~Race() { g_race = nullptr; }
  // The riders move on along the line (a stand-in for the physics).
  void advance(uint32_t n) {
    for (int i = 0; i < kRiders; ++i) {
      RiderPathState& p = rider[i]->path;
      // Rider i covers 8 + i units a step and wraps at 4000: rider 0 is back at 0 on step 500.
      // Within 600 steps every rider wraps once, and on that step the previous distance is greater
      // than the new one.
      const float y = (float)((n * (8 + i)) % 4000u);
      p.path_distance_previous = p.path_distance;
      p.path_distance = y;
      p.path_point = RiderVec4{{0.0f, y, 0.0f, 1.0f}};
      p.path_ahead = RiderVec4{{0.0f, y + 796.0f, 0.0f, 1.0f}};
      p.path_heading = 1.5707964f;
      body[i]->position[1] = y;
    }
  }
  // The rate is a number held in a char: '<' is code 60 and 'Z' is code 90. The session's computer
  // state is cleared first, so no decision carries over from the step before, and only the 90 rate
  // sets the split-step flags.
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
  // Rate and invert together give seconds per step: an iteration of 1.2 ms over 600 steps reads as
  // 2 us.
  state.counters["per_step_s"] = benchmark::Counter((double)state.iterations() * kSteps,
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
      // This untimed pass makes the decisions that the two timed sub-steps replay. Without it the
      // first sub-step would meet a session that step_begin has just cleared.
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
      // Adds up the sub-steps alone; step_begin, the deciding pass and advance fall outside the
      // clock.
      spent += std::chrono::steady_clock::now() - t0;
      r.advance(n);
    }
    state.SetIterationTime(spent.count());
  }
  state.counters["errors"] = (double)r.errors;
  // Based on the manual time and counted per step, so the figure covers both sub-steps of four
  // riders, not one call.
  state.counters["per_step_s"] = benchmark::Counter((double)state.iterations() * kSteps,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputerSubsteps90Hz600Steps)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
