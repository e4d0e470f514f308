// The rider-side entries the product fills last, each reached from its landed caller: the
// script's stop through the race stop, and the rival notices and decay over the rival links.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_stop.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "tests/programs/assembly/crash_stage_rig.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/rider_builder.h"

namespace {

// ---- the race stop ------------------------------------------------------------------------------

// The sound and capture stops are their owners' (game audio, replays): these record them.
struct StopRecorder {
  static StopRecorder* current;
  std::vector<std::string> calls;
  int capture_answer = 0;
  RiderRaceStopOps table = *rider_race_stop_ops_unbuilt();
  const RiderRaceStopOps* before = nullptr;
  StopRecorder() {
    current = this;
    table.sounds_stop = [](void*, RiderControl*, void*) {
      current->calls.push_back("sounds");
      return 0;
    };
    table.capture_stop = [](void*, void*, int32_t selection) {
      current->calls.push_back("capture " + std::to_string(selection));
      return current->capture_answer;
    };
    before = rider_race_stop_ops_install(&table);
  }
  ~StopRecorder() {
    rider_race_stop_ops_install(before);
    current = nullptr;
  }
};
StopRecorder* StopRecorder::current = nullptr;

// A running rider whose script's stop event goes through the product's race stop (the rest
// of the control table is the rig's recording doubles).
struct StopRig : ControlRig {
  StopRig() {
    rider->embedded.params.gameplay = ctx.gameplay;
    rider->links.race_session = session.get();
    rider->motion.time_scale = 1.0f;
    ops.race_stop = before->race_stop;
    rider_control_ops_install(&ops);
    state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  }
  int stop_event() { return rider_script_event(&c, &ctx, ctx.script_instance, 5, 0.0f); }
};

TEST(ProductRiderWiring, AScriptsStopEventStopsTheRiderThroughTheRaceStop) {
  ASSERT_EQ(product_assembly_install(), 0);
  StopRecorder stops;
  StopRig r;
  ASSERT_NE(r.ops.race_stop, rider_control_ops_unbuilt()->race_stop);
  ASSERT_EQ(r.stop_event(), 0);
  EXPECT_EQ(r.mode(), RIDER_MODE_POSED);
  EXPECT_EQ(r.submode(), RIDER_SUB_STOPPED);
  EXPECT_EQ(r.c.fade_on_stop, 1) << "a script's stop is a typed stop";
  ASSERT_FALSE(r.d.log.empty());
  EXPECT_EQ(r.d.log.front(), "commit") << "the running trick is committed first";
  EXPECT_EQ(stops.calls, (std::vector<std::string>{"sounds", "capture 2"}));
}

TEST(ProductRiderWiring, TheRaceStopsRefusalIsLatchedAndReturned) {
  ASSERT_EQ(product_assembly_install(), 0);
  StopRecorder stops;
  stops.capture_answer = 5;
  StopRig r;
  EXPECT_EQ(r.stop_event(), 5);
  EXPECT_EQ(r.c.control_error, 5);
  // A latched error comes back before anything else is stopped.
  stops.calls.clear();
  EXPECT_EQ(rider_control_ops()->race_stop(rider_control_ops()->context, &r.c, &r.ctx, 0, 4), 5);
  EXPECT_TRUE(stops.calls.empty());
}

// ---- the rival links ----------------------------------------------------------------------------

// Loaded game data on this thread, linked from the gameplay's module, over a profile whose
// lead player is record 0 (mode 0, character 0); the event mode's current event is a race.
struct RivalRig {
  RivalRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.active_context = &data_context;
    data.game_module = gameplay.module.get();
    data.profile = people.profile.get();
    data.session = people.session.get();
    for (auto& s : data.sections) s = &present;
    gameplay.links->services.game_data = &data;
    event.kind = 0;
    mode->current = &event;
    gameplay.module->event_mode = mode.get();
    random_seed(&gameplay.module->random, 11);
    ctx.gameplay = gameplay.ctx.get();
    ctx.profile = people.profile.get();
  }
  ~RivalRig() { gameplay.module->event_mode = nullptr; }
  int links(RivalLinks* out) { return rider_pair_ops()->rival_links(rider_pair_ops()->context, &ctx, out); }
  CareerBlock& lead() { return people.profile->careers[0][0]; }
  uint8_t present = 1;
  RiderProfileFixture people = rider_profile_build();
  GameDataService data = {};
  GameDataContext data_context = {};
  GameplayRig gameplay;
  std::unique_ptr<EventMode> mode = std::make_unique<EventMode>();
  EventRecord event = {};
  RiderControlContext ctx = {};
};

TEST(ProductRiderWiring, TheRivalLinksRaiseARivalNoticeOnTheLeadPlayersCareer) {
  RivalRig r;
  RivalLinks links;
  ASSERT_EQ(r.links(&links), 0);
  EXPECT_EQ(links.profile, r.people.profile.get());
  EXPECT_EQ(links.career, &r.lead());
  EXPECT_EQ(links.notice_flags, &r.lead().kept_word);
  EXPECT_EQ(links.random, &r.gameplay.module->random);
  EXPECT_EQ(links.event_kind, 0);
  EXPECT_EQ(links.section1_loaded, 1);
  EXPECT_EQ(links.player_count, (int32_t)PROFILE_POSITIONS);
  // Points far above the notice bar raise character 3's rival notice once.
  ASSERT_EQ(rival_notice_update(&links, 3, 30), 0);
  ASSERT_EQ(r.lead().award_notice_count, 1u);
  const uint32_t id = r.lead().award_notices[0].id;
  EXPECT_GE(id, 85u + 9u);
  EXPECT_LE(id, 85u + 11u);
  EXPECT_EQ(r.lead().kept_word, 1u << (12 + 3));
  ASSERT_EQ(rival_notice_update(&links, 3, 30), 0);
  EXPECT_EQ(r.lead().award_notice_count, 1u) << "raised once";
  // Low points clear the mark again.
  ASSERT_EQ(rival_notice_update(&links, 3, 4), 0);
  EXPECT_EQ(r.lead().kept_word, 0u);
}

TEST(ProductRiderWiring, TheRivalLinksFollowTheEventTheSectionAndTheProfilesPlayers) {
  struct Case {
    const char* what;
    void (*change)(RivalRig&);
    int32_t event_kind;
    int32_t section1;
    int notice;  // rival_notice_update's answer
    uint32_t notices;
  };
  const Case cases[] = {
      {"a race", [](RivalRig&) {}, 0, 1, 0, 1},
      {"a trick event raises none", [](RivalRig& r) { r.event.kind = 2; }, 2, 1, 0, 0},
      {"no current event raises none", [](RivalRig& r) { r.mode->current = nullptr; }, -1, 1, 0, 0},
      {"no section 1", [](RivalRig& r) { r.data.sections[1] = nullptr; }, 0, 0, ZARN_ENODATA, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RivalRig r;
    k.change(r);
    RivalLinks links;
    ASSERT_EQ(r.links(&links), 0);
    EXPECT_EQ(links.event_kind, k.event_kind);
    EXPECT_EQ(links.section1_loaded, k.section1);
    EXPECT_EQ(rival_notice_update(&links, 3, 30), k.notice);
    EXPECT_EQ(r.lead().award_notice_count, k.notices);
  }
  // The decay walks the positions that hold players, from the lead on.
  RivalRig r;
  r.people.profile->player_order[2] = -1;
  RivalLinks links;
  ASSERT_EQ(r.links(&links), 0);
  EXPECT_EQ(links.player_count, 2);
  r.people.profile->careers[0][1].relations[4].values[2] = 12;  // record 1: character 1
  r.people.profile->careers[0][2].relations[4].values[2] = 12;  // record 2: not walked
  RivalDecay decay = {};
  ASSERT_EQ(rival_table_decay_step(&decay, &links, r.people.profile.get()), 0);
  EXPECT_EQ(r.people.profile->careers[0][1].relations[4].values[2], 9);
  EXPECT_EQ(r.people.profile->careers[0][2].relations[4].values[2], 12);
}

TEST(ProductRiderWiring, TheRivalLinksRefuseWithoutTheirRecords) {
  RivalRig r;
  RivalLinks links;
  r.data.loaded = 0;
  EXPECT_EQ(r.links(&links), ZARN_EBUSY) << "the game data is not loaded yet";
  r.data.loaded = 1;
  r.gameplay.links->services.game_data = nullptr;
  EXPECT_EQ(r.links(&links), ZARN_ENODATA);
  EXPECT_EQ(links.profile, nullptr);
  r.gameplay.links->services.game_data = &r.data;
  r.ctx.gameplay = nullptr;
  EXPECT_EQ(r.links(&links), ZARN_ENODATA);
  EXPECT_EQ(rider_pair_ops()->rival_links(rider_pair_ops()->context, nullptr, &links), ZARN_EINVAL);
  // Without a profile of its own the context reads the gameplay's.
  r.ctx.gameplay = r.gameplay.ctx.get();
  r.ctx.profile = nullptr;
  r.gameplay.ctx->profile = r.people.profile.get();
  ASSERT_EQ(r.links(&links), 0);
  EXPECT_EQ(links.profile, r.people.profile.get());
}

}  // namespace
