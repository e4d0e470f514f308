#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/world/course_sections.h"
#include "game/world/course_sets.h"
#include "game/world/world_holder.h"
#include "tests/support/course_streamer_double.h"

namespace {

// Releases finish at once; the game session is always ready.
int release_now(void* c, CourseStreaming*, int32_t g, StepResult* r, uint32_t* began, uint32_t* progress) {
  CourseStreamerDouble* d = (CourseStreamerDouble*)c;
  d->groups[g].state = CourseStreamerDouble::IDLE;
  *began = 1;
  *progress = 1;
  r->done = 1;
  return 0;
}
int accept(void*, CourseStreaming*, int32_t) { return 0; }
int begin(void*, GameplayContext*, uint32_t) { return 0; }
int ready(void*, GameplayContext*, int32_t* out) {
  *out = 1;
  return 0;
}
int commit(void*, GameplayContext*, uint8_t) { return 0; }
int course_id(void*, GameplayContext*, int32_t* id) {
  *id = 0;
  return 0;
}
int idle(void*, GameplayContext*) { return 0; }

// A holder over a scripted streamed world with one group per data set, and the streaming
// bound to it; the stream rate goes to a pacer of a running module.
struct Bench {
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  ModuleLinks links{};
  GameLoop loop{};
  WorldStreamPacer pacer{};
  std::vector<std::string> codes;
  std::unique_ptr<CourseStreamerDouble> streamer;
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  CourseSetGroups groups{};
  CourseStreaming s{};
  CourseSectionsOps ops{};
  const CourseSectionsOps* previous = nullptr;

  Bench() {
    for (uint32_t set = 0; set < COURSE_DATA_SETS; set++) codes.push_back(course_set_code(set));
    streamer = std::make_unique<CourseStreamerDouble>(codes, COURSE_DATA_SETS);
    memset((void*)module.get(), 0, sizeof(GameModule));
    loop.step_rate = 60;
    links.loop = &loop;
    module->links = &links;
    module->created = 1;
    pacer.module = module.get();
    streamer->world.pacer = &pacer;
    holder->open = holder->bound = 1;
    holder->stream.open = 1;
    holder->stream.world.world = &streamer->world;
    holder->stream.world.groups = {streamer->names.data(), streamer->names.size()};
    holder->stream.world.initialised = 1;
    holder->stream.world.views_ready = 1;
    CourseGroupList list{streamer->names.data(), streamer->names.size()};
    course_set_groups_build(&groups, &list);
    ops = {streamer.get(), release_now, accept, begin, ready, commit, course_id, idle};
    previous = course_sections_ops_install(&ops);
    course_sections_init(&s, nullptr, holder.get(), &groups, nullptr);
  }
  ~Bench() { course_sections_ops_install(previous); }
  void stream_in() {
    for (auto& g : streamer->groups)
      if (g.state == CourseStreamerDouble::REQUESTED) g.state = CourseStreamerDouble::LOADED;
  }
  void settle() {
    for (int i = 0; i < 64 && (s.head != COURSE_QUEUE_END || s.switch_state); i++) {
      course_sections_step(&s);
      stream_in();
    }
  }
};

// Per frame with nothing queued: under 0.05% of a 16.7 ms frame (8.3 us).
void BM_SectionsStepIdle(benchmark::State& state) {
  Bench b;
  for (auto _ : state) benchmark::DoNotOptimize(course_sections_step(&b.s));
}
BENCHMARK(BM_SectionsStepIdle);

// The holder's per-frame sound update: under 0.05% of a frame.
void BM_HolderSoundUpdate(benchmark::State& state) {
  Bench b;
  for (auto _ : state) benchmark::DoNotOptimize(world_holder_sound_update(b.holder.get(), 0, 0));
}
BENCHMARK(BM_HolderSoundUpdate);

// A switch from row 17 to row 21: no single step above 1% of a frame (167 us); the
// slowest step of each switch is reported as the iteration time.
void BM_SwitchRow17To21(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    state.PauseTiming();
    course_sections_load(&b.s, 17, 0, 0);
    b.settle();
    course_sections_load(&b.s, 21, 0, 0);
    double slowest = 0;
    state.ResumeTiming();
    for (int i = 0; i < 64 && (b.s.head != COURSE_QUEUE_END || b.s.walking); i++) {
      auto t0 = std::chrono::steady_clock::now();
      course_sections_step(&b.s);
      auto t1 = std::chrono::steady_clock::now();
      slowest = std::max(slowest, std::chrono::duration<double>(t1 - t0).count());
      b.stream_in();
    }
    state.SetIterationTime(slowest);
  }
}
BENCHMARK(BM_SwitchRow17To21)->UseManualTime();

}  // namespace
