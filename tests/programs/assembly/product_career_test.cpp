// The finish results through the product's tables: a real game-data service over the
// synthetic databases, a game module with its event mode and set-up record, a gameplay
// context and a rider with its trick feedback, joined only by the installed career and
// game-module links.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/gamedata/career_access.h"
#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "files/gamedata/career_results.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/score_targets.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "files/file_service.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/synthetic_volume.h"
#include "tests/support/stderr_capture.h"

namespace {

XisoInputFile game_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// A file service over a synthetic package holding the three game databases.
struct GameDataVolume {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
  void start() {
    RewardFileBuilder b;
    uint32_t gold = b.str("Gold"), board = b.str("Board");
    b.table(0, {{gold, board, 0}});
    b.table(3, {{board, 0, gold, 250}});
    ASSERT_TRUE(media.open({game_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
                            game_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
                            game_file("data/be/rwrdxbx.dat", b.finish())}));
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&context, actor);
    FileStatus status;
    ASSERT_TRUE(file_service_create(&service, media.filesystem, &context, &status));
  }
  ~GameDataVolume() {
    FileStatus status;
    if (service) {
      EXPECT_TRUE(file_service_destroy(&service, &status)) << status.kind;
    }
    int error = 0;
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
    }
  }
};

constexpr int32_t kCourse = 6;
constexpr uint8_t kEventKind = 1;  // a score event: the higher score is kept

// The settings object belongs to the front end, which does not exist yet: for the load
// alone the product's game-module link answers a settings kind of 1; every other entry
// stays the product's.
struct SettingsKindScope {
  GameModuleLink link = *game_module_link();
  const GameModuleLink* before = nullptr;
  SettingsKindScope() {
    link.settings_kind = [](GameModule*, int32_t* kind) {
      *kind = 1;
      return 1;
    };
    before = game_module_link_install(&link);
  }
  ~SettingsKindScope() { game_module_link_install(before); }
};

// Nor do the replays: the gameplay context has no replay running.
struct ReplayStateScope {
  CareerLink link = *career_link();
  const CareerLink* before = nullptr;
  ReplayStateScope() {
    link.replay_state = [](void*, int32_t* state) {
      *state = 0;
      return 1;
    };
    before = career_link_install(&link);
  }
  ~ReplayStateScope() { career_link_install(before); }
};

// A loaded service whose lead player (record 0 at position 0) finishes an event of kind 2
// (which has no result handler of its own) of event kind 1 on course row 6.
struct CareerRig {
  GameDataVolume volume;
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  std::unique_ptr<EventMode> mode = std::make_unique<EventMode>();
  std::unique_ptr<EventMode> second = std::make_unique<EventMode>();
  std::unique_ptr<GameplayContext> gameplay = std::make_unique<GameplayContext>();
  std::unique_ptr<Rider> rider = std::make_unique<Rider>();
  TrickFeedback feedback = {};
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;
  std::unique_ptr<SettingsKindScope> settings;
  std::unique_ptr<ReplayStateScope> replay;

  // False on any failure.
  bool start() {
    if (product_assembly_install() != 0) return false;
    settings = std::make_unique<SettingsKindScope>();
    replay = std::make_unique<ReplayStateScope>();
    volume.start();
    if (::testing::Test::HasFatalFailure()) return false;
    module->created = 1;
    module->event_mode = mode.get();
    mode->setup_present = 1;
    int error = 0;
    if (game_data_create(&service, volume.service, &priority, module.get(), &options, &session, &high_scores,
                         &locations, &error) != 1)
      return false;
    if (game_data_ensure_loaded(service, &error) != 1) {
      ADD_FAILURE() << "load error " << error;
      return false;
    }
    RiderCreateParams params = {};
    params.gameplay = gameplay.get();
    if (rider_record_init(rider.get(), 0, &params) != 0) return false;
    rider->links.race_session = &gameplay->session;
    rider->attached.trick_feedback = &feedback;
    rider->select.selection = 0;
    feedback.rider = rider.get();
    module->gameplay_context = gameplay.get();
    module->event_results.second_mode = second.get();
    // The event in force: kind 2 with its results ready (the rank flag).
    EventRecord* record = nullptr;
    if (event_mode_record_get(mode.get(), &record) != 0) return false;
    record->kind = 2;
    record->results_ready = 1;
    mode->current = record;
    // The selection the profile keeps, and the set-up copied from it as a load does.
    ProfileState* p = profile();
    p->player_order[EVENT_SETUP_COURSE_WORD] = kCourse;
    p->player_order[EVENT_SETUP_BYTES_WORD] = (int32_t)((uint32_t)kEventKind << 16);
    if (game_data_copy_section_state(&session, p, 0) != 1) return false;
    return mode->setup.course_row == kCourse && mode->setup.event_kind == kEventKind;
  }
  ProfileState* profile() { return service->profile; }
  // The rider record the trick feedback names, as the career rules reach it.
  const void* link_rider() { return career_link()->feedback_rider(&feedback); }
  PlayerRecord& lead_player() { return profile()->players[profile()->player_order[0]]; }
  CareerBlock& lead_block(uint32_t set) { return profile()->careers[set][(uint32_t)lead_player().character]; }
  int finish(std::string* line = nullptr) {
    StderrCapture capture;
    int rc = game_data_finish_result(service, rider.get());
    if (line) *line = capture.text();
    return rc;
  }
  ~CareerRig() {
    module->gameplay_context = nullptr;
    int error = 0;
    if (service) {
      EXPECT_TRUE(game_data_destroy(&service, &error)) << error;
    }
    event_mode_storage_release(mode.get());
    replay.reset();
    settings.reset();
  }
};

// The score comes from the module's score value of the position, the rank from its place
// and score values: with the course's target (5,000 points) reached the place recorded is
// the goal's (0), below it the place given (2 is third). The rider's totals land in the
// module's score owner. The notices the rank queues draw on the module's generator; a game
// type of 1..9 keeps the ranking's own notices back.
TEST(ProductCareer, AFinishedEventPublishesItsScoreAndRankIntoTheProfile) {
  struct Case {
    int32_t rank_score;
    int8_t place;
    int32_t game_type;
    uint32_t notices;  // queued on the lead's block
  };
  for (const Case& c : {Case{6000, 0, 0, 4}, Case{4000, 2, 0, 3}, Case{6000, 0, 3, 2}}) {
    SCOPED_TRACE(c.rank_score);
    CareerRig r;
    ASSERT_TRUE(r.start());
    ASSERT_EQ(r.session.event_setup, &r.mode->setup);
    r.mode->events.course_targets[kCourse] = 50;
    r.feedback.stats.score = 999;
    // The other positions hold a record without a controller port: only the lead's run counts.
    ASSERT_NE(r.profile()->player_order[0], 5);
    r.profile()->player_order[1] = 5;
    r.profile()->players[5].port = -1;
    r.module->event_results.position_values[0][0] = 4321;
    r.module->event_results.position_values[0][1] = 2;
    r.module->event_results.position_values[0][2] = c.rank_score;
    r.module->event_results.game_type = c.game_type;
    GameRandom random_before = r.module->random;
    std::string line;
    EXPECT_EQ(r.finish(&line), 0) << line;
    EXPECT_EQ(line, "");
    EXPECT_NE(memcmp(&random_before, &r.module->random, sizeof random_before), 0) << "the module's generator draws";
    int32_t kind = -1;
    ASSERT_TRUE(profile_get_player_kind(r.profile(), 0, &kind));
    EventResult* record = career_find_event_record(&r.lead_block((uint32_t)kind), kCourse, kEventKind);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->best_score, 4321);
    EXPECT_EQ(record->best_place, c.place);
    EXPECT_EQ(record->played, 1);
    EXPECT_EQ(r.module->event_results.scores.stats[kind].score, 999);
    EXPECT_EQ(r.lead_block((uint32_t)kind).award_notice_count, c.notices);
  }
}

// The mark goes on only while the second flag byte of the event mode and the set-up's
// no-results byte are both clear; the goal row bit lands in the row the profile's course
// row and the offset name.
TEST(ProductCareer, TheLeadPlayerMarkAndTheGoalRowBitFollowTheSetUp) {
  struct Case {
    const char* name;
    uint8_t mode_first;
    uint8_t mode_second;
    uint8_t no_results;
    bool marked;
  };
  const Case cases[] = {
      {"both clear", 0, 0, 0, true},
      {"the first flag byte is not the mark's", 1, 0, 0, true},
      {"mode flag", 0, 1, 0, false},
      {"no results", 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CareerRig r;
    ASSERT_TRUE(r.start());
    r.mode->flag_bytes[0] = c.mode_first;
    r.mode->flag_bytes[1] = c.mode_second;
    r.mode->setup.no_results = c.no_results;
    r.module->event_results.first_mark = 5;
    int32_t lead = r.profile()->player_order[0];
    r.session.players[lead].flags &= ~(1u << 3);
    EXPECT_EQ(game_data_mark_lead_player(r.service, r.module.get()), 0);
    EXPECT_EQ(r.module->event_results.first_mark, c.marked ? 0 : 5);
    EXPECT_EQ((r.session.players[lead].flags >> 3) & 1u, c.marked ? 1u : 0u);
    int32_t taken = -1;
    EXPECT_EQ(game_data_take_lead_first_flag(r.service, r.module.get(), &taken), 0);
    EXPECT_EQ(taken, 1);
  }
  CareerRig r;
  ASSERT_TRUE(r.start());
  r.module->event_results.first_mark = -1;
  int32_t taken = -1;
  EXPECT_EQ(game_data_take_lead_first_flag(r.service, r.module.get(), &taken), 0);
  EXPECT_EQ(taken, 2);
  ASSERT_EQ(game_data_set_goal_row_bit(r.service, 1, 5), 0);
  int found = 0;
  for (uint32_t set = 0; set < PROFILE_MODES; ++set)
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider)
      for (uint32_t row = 0; row < CAREER_GOAL_ROWS; ++row)
        if (r.profile()->careers[set][rider].goal_rows[row].mask[0] & (1u << 5)) {
          EXPECT_EQ(row, (uint32_t)kCourse + 1);
          ++found;
        }
  EXPECT_EQ(found, 1);
  r.profile()->player_order[EVENT_SETUP_COURSE_WORD] = 22;
  EXPECT_EQ(game_data_set_goal_row_bit(r.service, 1, 5), ZARN_ERANGE);
}

// Where the module's words, the gameplay context and the rider end a finish.
TEST(ProductCareer, AFinishStopsWhereTheModuleAndTheRiderSaySo) {
  struct Case {
    const char* name;
    void (*change)(CareerRig& r);
    int rc;
    const char* line;
  };
  const Case cases[] = {
      {"a course without scores", [](CareerRig& r) { r.module->event_results.course_values[kCourse] = 17; }, 0, ""},
      {"no second event mode", [](CareerRig& r) { r.module->event_results.second_mode = nullptr; }, ZARN_ENODATA,
       "FINISH_RESULT_FAILURE stage=selected handler handler=2 player=0 error=120\n"},
      {"another race session", [](CareerRig& r) { r.rider->links.race_session = nullptr; }, ZARN_EINVAL,
       "FINISH_RESULT_FAILURE stage=admission handler=-1 player=0 error=22\n"},
      {"a result owned by another rider", [](CareerRig& r) { r.feedback.rider = nullptr; }, ZARN_EINVAL,
       "FINISH_RESULT_FAILURE stage=admission handler=-1 player=0 error=22\n"},
      {"no result", [](CareerRig& r) { r.rider->attached.trick_feedback = nullptr; }, ZARN_ENODATA,
       "FINISH_RESULT_FAILURE stage=admission handler=-1 player=0 error=120\n"},
      {"a position past the finishes", [](CareerRig& r) { r.rider->select.selection = 10; }, ZARN_ERANGE,
       "FINISH_RESULT_FAILURE stage=selected handler handler=2 player=10 error=34\n"},
      {"a course past the table", [](CareerRig& r) { r.mode->course_index = 23; }, ZARN_ERANGE,
       "FINISH_RESULT_FAILURE stage=course/replay handler=2 player=0 error=34\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CareerRig r;
    ASSERT_TRUE(r.start());
    r.mode->course_index = kCourse;
    r.module->event_results.position_values[0][0] = 4321;
    c.change(r);
    std::string line;
    EXPECT_EQ(r.finish(&line), c.rc);
    EXPECT_EQ(line, c.line);
    int32_t kind = -1;
    ASSERT_TRUE(profile_get_player_kind(r.profile(), 0, &kind));
    EventResult* record = career_find_event_record(&r.lead_block((uint32_t)kind), kCourse, kEventKind);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->best_score, 0) << "no score without a finish";
  }
}

// The rider's own result record is its finish through the game data: the module's score
// of its position lands in the profile, and a refusal of the finish comes back unchanged.
TEST(ProductCareer, ARidersResultRecordIsItsFinishInTheGameData) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "no result to record" : "recorded");
    CareerRig r;
    ASSERT_TRUE(r.start());
    r.mode->course_index = kCourse;
    r.module->event_results.position_values[0][0] = 4321;
    r.rider->life.active = 1;
    if (refused) r.rider->attached.trick_feedback = nullptr;
    RiderBody body = {};
    RiderControl c = {};
    c.rider = r.rider.get();
    c.body = &body;
    c.game_data = r.service;
    StderrCapture capture;
    EXPECT_EQ(rider_result_record(&c), refused ? ZARN_ENODATA : 0);
    int32_t kind = -1;
    ASSERT_TRUE(profile_get_player_kind(r.profile(), 0, &kind));
    EventResult* record = career_find_event_record(&r.lead_block((uint32_t)kind), kCourse, kEventKind);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->best_score, refused ? 0 : 4321);
    c.game_data = nullptr;
    EXPECT_EQ(rider_result_record(&c), ZARN_ENODATA);
  }
}

// The game data's own accessors over the record: the current high score by the profile's
// course row and the set-up's kind, the event row of a course item id, the option word and
// slot byte, and the copy back into the profile.
TEST(ProductCareer, TheGameDataReadsAndWritesTheSetUpRecord) {
  CareerRig r;
  ASSERT_TRUE(r.start());
  CareerBlock* any = &r.profile()->careers[0][0];
  EventResult* record = career_find_event_record(any, kCourse, kEventKind);
  ASSERT_NE(record, nullptr);
  r.service->high_scores.tables[record - any->event_results][0].score = 555;
  int32_t high = -1;
  EXPECT_EQ(game_data_get_current_high_score(r.service, &high), 0);
  EXPECT_EQ(high, 555);
  r.mode->setup.event_kind = EVENT_SETUP_KINDS;  // none
  EXPECT_EQ(game_data_get_current_high_score(r.service, &high), 0);
  EXPECT_EQ(high, 0);

  // The trick feedback's rider record names its position by the rider's selection slot.
  r.rider->select.selection = 3;
  int32_t position = -1;
  EXPECT_EQ(trick_feedback_position_get(r.link_rider(), &position), 0);
  EXPECT_EQ(position, 3);

  r.mode->row_ids[40] = 777;
  int32_t index = -1, state = -1;
  EXPECT_EQ(game_data_find_event_row(r.service, 777, &index, &state), 0);
  EXPECT_EQ(index, 40);

  int error = 0;
  ASSERT_EQ(game_data_set_event_option(r.service, 0xABCDu, &error), 1) << error;
  EXPECT_EQ(r.mode->setup.option, 0xABCDu);
  r.mode->setup.slot = 9;
  uint8_t slot = 0;
  ASSERT_EQ(game_data_get_event_slot(r.service, &slot, &error), 1) << error;
  EXPECT_EQ(slot, 9);

  r.mode->setup.course_row = 11;
  r.mode->setup.order[0] = 2;
  r.mode->setup.mode = 1;
  r.mode->setup.option_byte = 0x44;
  ASSERT_EQ(game_data_apply_event_setup(r.service, &error), 1) << error;
  EXPECT_EQ(r.profile()->player_order[0], 2);
  EXPECT_EQ(r.profile()->player_order[EVENT_SETUP_COURSE_WORD], 11);
  EXPECT_EQ((uint32_t)r.profile()->player_order[EVENT_SETUP_BYTES_WORD], 0x440C0001u);
}

// The peak totals come from the event mode's table through the module's definitions: the
// freeride goal check answers from it instead of the stand-in's 129, and the score targets
// count the lead's completed challenges of each peak.
TEST(ProductCareer, PeakGoalTotalsAnswerFromTheEventModesTable) {
  CareerRig rig;
  ASSERT_TRUE(rig.start());
  PeakEventTable& table = rig.mode->peaks;
  for (uint32_t c = 0; c < PEAK_TABLE_COURSES; ++c) table.course_peak[c] = 9;
  for (uint32_t i = 0; i < PEAK_CHALLENGES; ++i) table.challenge_peak[i] = 9;
  table.course_peak[5] = 1;
  table.course_collectables[5] = 12;
  for (uint32_t i = 20; i < 24; ++i) table.challenge_peak[i] = 1;
  const CareerDefinitions* d = career_link()->event_definitions(rig.module.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->peaks, &rig.mode->peaks);
  CareerDefinitions& defs = rig.module->event_results.definitions;
  const int32_t goals[CAREER_THRESHOLDS] = {12, 9, 6, 3}, events[CAREER_THRESHOLDS] = {4, 3, 2, 1};
  for (uint32_t p = 0; p < CAREER_RANKS; ++p) {
    memcpy(defs.ranks[p].score_thresholds, goals, sizeof goals);
    memcpy(defs.ranks[p].event_thresholds, events, sizeof events);
  }
  CareerBlock& block = rig.lead_block(0);
  int32_t reached = 7;
  ASSERT_EQ(career_check_goal_totals(d, &block, &block, 1, &reached), ZARN_OK);
  EXPECT_EQ(reached, 0);
  block.collected[5].count = 3;
  block.event_rows[21] = CAREER_EVENT_ROW_COMPLETED;
  ASSERT_EQ(career_check_goal_totals(d, &block, &block, 1, &reached), ZARN_OK);
  EXPECT_EQ(reached, 1);
  int32_t collected = 0, total = 0, done = 0, count = 0;
  ASSERT_EQ(career_link()->peak_goal_totals(d, &block, &block, 1, &collected, &total, &done, &count), ZARN_OK);
  EXPECT_EQ(collected, 3);
  EXPECT_EQ(total, 12);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(count, 4);

  ASSERT_EQ(score_targets_refresh(rig.module.get(), rig.service), ZARN_OK);
  const int32_t first = rig.module->score_targets.events[1];
  for (uint32_t i = 20; i < 24; ++i) block.event_rows[i] = CAREER_EVENT_ROW_COMPLETED;
  ASSERT_EQ(score_targets_refresh(rig.module.get(), rig.service), ZARN_OK);
  EXPECT_NE(rig.module->score_targets.events[1], first);

  // A module without an event mode has no table to count from.
  rig.module->event_mode = nullptr;
  d = career_link()->event_definitions(rig.module.get());
  EXPECT_EQ(d->peaks, nullptr);
  EXPECT_EQ(career_check_goal_totals(d, &block, &block, 1, &reached), ZARN_EINVAL);
  rig.module->event_mode = rig.mode.get();
}

}  // namespace
