// The gameplay module under the real game loop at physics 90 for ten seconds, with the
// simulation step driving real player frames over the session's six riders: every step
// begins a step-owned frame under the module's actor-call lock, stages the step, runs its
// physics and ends the frame. Two runs give the same digests.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "game/rider/frame/player_frame.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "tests/support/gameplay_run_rig.h"
#include "tests/support/rider_builder.h"

namespace {

// The race's real riders and the frame's neighbours, whose physics is the scripted
// simulation's own control and physics pass.
struct RealFrames {
  GameplayRunRig* rig = nullptr;
  std::vector<RiderHandle> riders;
  SimRiderOps scripted = {};  // the simulation double's entries, before the frame's
  PlayerFrameStageOps ops = {};
  const PlayerFrameStageOps* before = nullptr;
  decltype(GameplayModuleNeighbours::load_step) load = nullptr;
  decltype(GameplayModuleNeighbours::context_destroy) destroy = nullptr;
  uint32_t physics_steps = 0, frames_in_lock = 0;
  int frame_error = 0;
  inline static RealFrames* g_self = nullptr;

  explicit RealFrames(GameplayRunRig* r) : rig(r) {
    g_self = this;
    ops = *player_frame_stage_ops_unbuilt();
    ops.render_settings = [](void*, const RiderStepContext*) -> const void* { return g_self; };
    ops.step_context = [](void*, RaceSession*, RiderStepContext* out) {
      *out = {};
      return 0;
    };
    ops.watchers_present = [](void*, RaceSession*) { return 1; };
    ops.stage_words = [](void*, RaceSession*, PlayerFrameStageWords* out) { *out = {}; };
    // The stops of stages that never ran are done at once.
    auto stopped = [](void*, RaceSession*, StepResult* out) {
      *out = {};
      out->done = 1;
      out->clean = 1;
      return 0;
    };
    ops.driver_stop = stopped;
    ops.tracker_stop = stopped;
    ops.hub_stop = stopped;
    ops.physics = [](void*, RaceSession* s, uint32_t* done) {
      RealFrames* f = g_self;
      // The step runs inside the frame's entry, under the lock.
      if (s->split_frame_busy != 0 && s->frame_call != nullptr) ++f->frames_in_lock;
      int32_t ready = 0;
      int rc = f->scripted.physics(f->scripted.context, s, &f->rig->module->context.sim, 0, &ready);
      *done = ready != 0 ? 1u : 0u;
      if (rc == 0) ++f->physics_steps;
      return rc;
    };
    before = player_frame_stage_ops_install(&ops);
    load = rig->ops.load_step;
    rig->ops.load_step = [](void* c, GameplayModule* m, int32_t* done, GameplayLoadReport* report) {
      RealFrames* f = g_self;
      int rc = f->load(c, m, done, report);
      if (rc == 0 && f->rig->sim && f->riders.empty()) f->race(m);
      return rc;
    };
    // The session gives its slots back before the simulation double releases it.
    destroy = rig->ops.context_destroy;
    rig->ops.context_destroy = [](void* c, GameplayModule* m) {
      RaceSession* s = &m->context.session;
      memset(s->humans, 0, sizeof(s->humans));
      memset(s->opponents, 0, sizeof(s->opponents));
      s->human_count = 0;
      s->opponent_count = 0;
      s->opponents_placed = 0;
      return g_self->destroy(c, m);
    };
  }
  ~RealFrames() {
    player_frame_stage_ops_install(before);
    g_self = nullptr;
  }

  // Two humans and four computer riders in the session's slots; the simulation's entries of
  // the split frame become the player frame's.
  void race(GameplayModule* m) {
    RaceSession* s = &m->context.session;
    for (int i = 0; i < 6; ++i) {
      riders.push_back(rider_build(i < 2 ? RIDER_KIND_HUMAN : RIDER_KIND_COMPUTER));
      Rider* r = riders.back().get();
      r->links.race_session = s;
      if (i < 2) {
        s->humans[s->human_count++] = r;
      } else {
        s->opponents[s->opponent_count++] = r;
      }
    }
    s->opponents_placed = 1;
    SimRiderOps* ops = &rig->sim->rider_ops;
    scripted = *ops;
    player_frame_sim_fill(ops);
    // The scripted riders stand for the staging's view of the same race; the simulation's
    // start takes its clock outside a frame entry, so the lock check stays the double's.
    ops->collect_riders = scripted.collect_riders;
    ops->rider_info = scripted.rider_info;
    ops->frame_lock_held = scripted.frame_lock_held;
    ops->frame_record = scripted.frame_record;
  }
};

TEST(PlayerFrameRun, TenSecondsOfRealSplitFramesAtNinetyGiveTheSameDigestsTwice) {
  std::vector<uint64_t> runs[2];
  for (auto& digests : runs) {
    GameplayRunRig rig;
    RealFrames frames(&rig);
    rig.run();
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_GE(rig.digests.size(), 899u);
    EXPECT_LE(rig.digests.size(), 901u);
    EXPECT_EQ(frames.physics_steps, rig.digests.size());
    EXPECT_EQ(frames.frames_in_lock, frames.physics_steps);
    digests = rig.digests;
  }
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
