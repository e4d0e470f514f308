// The course's gameplay sound load over a created sound system on the scripted output: one
// whole load (mix levels, banks.inf read and walked, both stream buffers, the "WORLD" leaf,
// the two grunt banks read at once), timed whole; its unload is not timed. The world banks'
// own reads are the file worker's, so the queue here only takes them (budget: each load
// call, the time over calls_per_load, under 1 ms of engine time). Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=CourseSound
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank_loader.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_gameplay.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/inf_writer.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

struct CourseRig {
  SoundSystemRig rig;
  CurrentModule module;
  SoundSystem* s = nullptr;
  BankLoader loader = {};
  SoundCourseOps course = {this, [](void* c, SoundBankLoader*, BankLoader** out) {
                             *out = &static_cast<CourseRig*>(c)->loader;
                             return 0;
                           }};
  SoundFrameOps frame = *sound_frame_ops_unbuilt();
  const SoundFrameOps* kept_frame = nullptr;
  const SoundCourseOps* kept_course = nullptr;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  std::unique_ptr<SessionState> players{new SessionState()};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  uint8_t section = 1;
  GameModule* current = nullptr;

  bool open() {
    if (x87_environment_init() != 1) return false;
    std::vector<XisoInputFile> files = sound_system_files();
    files.push_back(inf_file(BANK_LIST_PATH, inf_write(banks_inf_sections("audio/", {}, {{"MAIN", "main.bnk"},
                                                                                         {"BOARD", "board.bnk"},
                                                                                         {"LAND", "land.bnk"}}))));
    std::vector<std::vector<SoundLayerSpec>> six(6, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
    files.push_back({rider_grunt_bank_path(3), sound_instrument_bank(six)});
    files.push_back({RIDER_GRUNT_SHARED_PATH, sound_instrument_bank(six)});
    if (!rig.start(files) || rig.create() != 0) return false;
    s = rig.audio->sound_system;
    if (sound_bank_loader_init(&loader) != 0) return false;
    // The file worker's queue: taken, read later.
    frame.bank_load = [](void*, SoundBankLoader*, BankSlotTable*, FileService*, uint32_t, const char*, int32_t,
                         int32_t* taken) {
      *taken = 1;
      return 0;
    };
    kept_frame = sound_frame_ops_install(&frame);
    kept_course = sound_course_ops_install(&course);
    current = module.enter(&rig.device.context);
    if (!current) return false;
    current->gameplay_context = gameplay.get();
    gameplay->module = current;
    gameplay->session_state = players.get();
    gameplay->session.rider_count = 1;
    gameplay->session.riders[0] = gameplay->session.humans[0] = rider.get();
    rider->select.selection = 0;
    profile->player_order[0] = 0;
    players->players[0].character = 3;
    rig.data->profile = profile.get();
    rig.data_context.profile = profile.get();
    rig.data->sections[0] = &section;
    return true;
  }
  ~CourseRig() {
    if (s) {
      StepResult r = {};
      for (int i = 0; i < 1000 && (s->world_load.phase != 0 || s->world_banks.state != 0) && !r.done; ++i)
        sound_world_unload(s, &r);
    }
    StepResult r = {};
    for (int i = 0; i < 100000 && !r.done; ++i) sound_bank_loader_close(&loader, &r);
    sound_bank_loader_destroy(&loader);
    if (kept_course) sound_course_ops_install(kept_course);
    if (kept_frame) sound_frame_ops_install(kept_frame);
    rig.data->sections[0] = nullptr;
    rig.data->profile = nullptr;
    rig.data_context.profile = nullptr;
    gameplay->session.riders[0] = gameplay->session.humans[0] = nullptr;
    module.restore();
  }
};

void CourseSoundLoad(benchmark::State& state) {
  CourseRig r;
  if (!r.open()) {
    state.SkipWithError("no sound system");
    return;
  }
  uint64_t calls = 0;
  for (auto _ : state) {
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i, ++calls) rc = sound_gameplay_load(r.s, r.gameplay.get());
    if (rc != 0) {
      state.SkipWithError("the load did not finish");
      break;
    }
    state.PauseTiming();
    StepResult u = {};
    for (int i = 0; i < 1000 && !u.done; ++i) sound_world_unload(r.s, &u);
    state.ResumeTiming();
  }
  // The time above is per whole load; each call takes its share.
  state.counters["calls_per_load"] = benchmark::Counter((double)calls / (double)state.iterations());
}
BENCHMARK(CourseSoundLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
