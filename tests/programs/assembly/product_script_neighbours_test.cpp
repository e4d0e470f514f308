// The script host's sound and sequence entries the product fills over the course, the
// gameplay context, the event mode and the current game's players, called through the
// installed tables: the module of a sound request, the stop word, the course with its
// music byte, a rider's result word and the event player's award facts.
#include <gtest/gtest.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "game/world/types/world_types.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_sequences.h"
#include "script/host/script_sound_handler.h"

namespace {

// A gameplay context of a module with links, a course streaming record and an event mode;
// section 0 of the game data answers through a doubled service table.
struct CourseRig {
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  std::unique_ptr<EventMode> mode{new EventMode{}};
  ModuleLinks links{};
  CourseStreamingRecord streaming{};
  int data_stand_in = 0;
  GameplayServiceOps services{};
  const GameplayServiceOps* previous = nullptr;
  static int32_t section0;
  CourseRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    links.services.game_data = reinterpret_cast<GameDataService*>(&data_stand_in);
    module->links = &links;
    module->event_mode = mode.get();
    g->module = module.get();
    g->course_slots.open = 1;
    g->streaming = &streaming;
    for (int32_t& group : streaming.groups.group) group = -1;
    section0 = 1;
    services = *gameplay_service_ops();
    services.data_has_section = [](void*, GameplayContext*, uint32_t section, int32_t* present) {
      *present = section == 0 ? section0 : 1;
      return 0;
    };
    previous = gameplay_service_ops_install(&services);
  }
  ~CourseRig() { gameplay_service_ops_install(previous); }
};
int32_t CourseRig::section0 = 1;

const ScriptSoundNeighbours* sound() { return script_sound_neighbours(); }
const ScriptSequenceNeighbours* sequences() { return script_sequence_neighbours(); }

// The module of a request: a fixed element runs in the shared set's group, any other in the
// group of the course's own set, found by the course id (not by the streaming's row).
TEST(ProductScriptNeighbours, ARequestsModuleIsTheGroupOfTheSharedSetOrOfTheCoursesOwnSet) {
  struct Case {
    const char* name;
    int32_t fixed;
    int32_t course_id;
    int32_t section0;
    int rc;
    uint32_t module;
  } cases[] = {
      {"fixed: the shared set 43", 1, 5, 1, 0, 9},
      {"course 2: its own set 2", 0, 2, 1, 0, 12},
      {"course 22: set 49", 0, 22, 1, 0, 31},
      {"course 23 is past the rows", 0, 23, 1, ZARN_ENOTSUP, 0},
      {"course 4: its set has no data", 0, 4, 1, ZARN_ENODATA, 0},
      {"no section 0: no course id", 0, 2, 0, ZARN_ENODATA, 0},
      {"fixed needs no course id", 1, 2, 0, 0, 9},
  };
  for (const Case& c : cases) {
    CourseRig rig;
    rig.streaming.groups.group[43] = 9;
    rig.streaming.groups.group[2] = 12;
    rig.streaming.groups.group[49] = 31;
    rig.streaming.groups.group[0] = 3;
    rig.streaming.groups.row = 0;  // another row than the course's
    rig.module->course_id = c.course_id;
    CourseRig::section0 = c.section0;
    uint32_t module = 77;
    EXPECT_EQ(sound()->course_module(sound()->context, rig.g.get(), c.fixed, &module), c.rc) << c.name;
    EXPECT_EQ(module, c.module) << c.name;
  }
  CourseRig rig;
  rig.g->streaming = nullptr;
  uint32_t module = 77;
  EXPECT_EQ(sound()->course_module(sound()->context, rig.g.get(), 1, &module), ZARN_ENODATA);
  EXPECT_EQ(sound()->course_module(sound()->context, nullptr, 1, &module), ZARN_ENODATA);
  EXPECT_EQ(sound()->course_module(sound()->context, rig.g.get(), 1, nullptr), ZARN_EINVAL);
}

// The stop word is set only by the first closing word (the gameplay's stop or teardown).
TEST(ProductScriptNeighbours, TheStopWordIsTheGameplaysFirstClosingWord) {
  struct Case {
    uint32_t closing0, closing1;
    int32_t set;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {7, 1, 1}};
  for (const Case& c : cases) {
    CourseRig rig;
    rig.g->closing[0] = c.closing0;
    rig.g->closing[1] = c.closing1;
    int32_t set = -1;
    EXPECT_EQ(sound()->gameplay_stop_word(sound()->context, rig.g.get(), &set), 0);
    EXPECT_EQ(set, c.set) << c.closing0 << " " << c.closing1;
  }
  int32_t set = -1;
  EXPECT_EQ(sound()->gameplay_stop_word(sound()->context, nullptr, &set), ZARN_EINVAL);
  EXPECT_EQ(set, 0);
}

// The course is the event's course (not the module's course id) and its entry that course's
// music byte; a course past the table keeps entry 0.
TEST(ProductScriptNeighbours, TheCourseEntryIsTheEventCoursesMusicByte) {
  struct Case {
    uint32_t course;
    int32_t entry;
  } cases[] = {{0, 100}, {13, 113}, {22, 122}, {23, 0}, {40, 0}};
  for (const Case& c : cases) {
    CourseRig rig;
    for (uint32_t k = 0; k < GAME_MODULE_COURSES; ++k) rig.module->course_music[k] = 100 + (int32_t)k;
    rig.module->course_id = 5;
    rig.mode->course_index = c.course;
    uint32_t course = 99;
    int32_t entry = -1;
    EXPECT_EQ(sound()->course_entry(sound()->context, rig.g.get(), &course, &entry), 0) << c.course;
    EXPECT_EQ(course, c.course);
    EXPECT_EQ(entry, c.entry) << c.course;
  }
  CourseRig rig;
  rig.module->event_mode = nullptr;
  uint32_t course = 99;
  int32_t entry = -1;
  EXPECT_EQ(sound()->course_entry(sound()->context, rig.g.get(), &course, &entry), ZARN_ENODATA);
  EXPECT_EQ(course, 0u);
  EXPECT_EQ(entry, 0);
  EXPECT_EQ(sound()->course_entry(sound()->context, nullptr, &course, &entry), ZARN_ENODATA);
  EXPECT_EQ(sound()->course_entry(sound()->context, rig.g.get(), nullptr, &entry), ZARN_EINVAL);
}

// Riders 0 and 1 read their places in the sorted standings; nothing before the sort.
TEST(ProductScriptNeighbours, ARidersResultWordIsItsPlaceInTheSortedStandings) {
  struct Case {
    const char* name;
    uint32_t rider;
    uint8_t valid;
    int rc;
    int32_t word;
  } cases[] = {
      {"rider 0", 0, 1, 0, 2},
      {"rider 1", 1, 1, 0, 0},
      {"rider 2 has no word", 2, 1, ZARN_ERANGE, 0},
      {"standings not sorted", 0, 0, ZARN_ENODATA, 0},
  };
  for (const Case& c : cases) {
    CourseRig rig;
    rig.mode->standings.rank[0] = 2;
    rig.mode->standings.rank[1] = 0;
    rig.mode->standings.rank[2] = 1;
    rig.mode->standings.order[0] = 1;  // the order is not the word
    rig.mode->standings_valid = c.valid;
    int32_t word = -1;
    EXPECT_EQ(sound()->event_result_word(sound()->context, rig.g.get(), c.rider, &word), c.rc) << c.name;
    EXPECT_EQ(word, c.word) << c.name;
  }
  CourseRig rig;
  rig.module->event_mode = nullptr;
  int32_t word = -1;
  EXPECT_EQ(sound()->event_result_word(sound()->context, rig.g.get(), 0, &word), ZARN_ENODATA);
  EXPECT_EQ(sound()->event_result_word(sound()->context, nullptr, 0, &word), ZARN_ENODATA);
  EXPECT_EQ(sound()->event_result_word(sound()->context, rig.g.get(), 0, nullptr), ZARN_EINVAL);
}

// The award facts of the first result slot whose player has a controller: the record in
// that slot, its flags and character from the current game's players, the profile's count
// of built career blocks as the layout.
struct AwardRig {
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  std::unique_ptr<ProfileState> profile{new ProfileState{}};
  std::unique_ptr<SessionState> session{new SessionState{}};
  AwardRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    g->profile = profile.get();
    g->session_state = session.get();
    profile->blocks_built = 30;
    const int32_t order[PROFILE_PLAYERS] = {4, 2, 5, 0, 1, 3};
    for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) {
      profile->player_order[i] = order[i];
      session->players[i].port = -1;
      session->players[i].character = (int8_t)(i + 1);
      profile->players[i].port = 0;  // the profile's own records are not the game's
    }
  }
};

TEST(ProductScriptNeighbours, TheAwardFactsAreThoseOfTheFirstResultSlotWithAController) {
  struct Case {
    const char* name;
    int32_t port_record;  // the player record given a controller, -1 none
    uint32_t flags;
    int32_t bad_slot;     // a result slot holding record 9, -1 none
    int rc;
    ScriptAwardFacts facts;
  } cases[] = {
      {"slot 1 holds record 2", 2, 1, -1, 0, {1, 2, 0, 1, 3, 30}},
      {"slot 3 holds record 0, kind 0", 0, 6, -1, 0, {3, 0, 0, 6, 1, 30}},
      {"nobody has a controller", -1, 0, -1, 0, {-1, -1, 1, 0, -1, 30}},
      {"a slot before it holds record 9", 0, 0, 2, ZARN_ERANGE, {-1, -1, 1, 0, -1, 30}},
  };
  for (const Case& c : cases) {
    AwardRig rig;
    if (c.port_record >= 0) {
      rig.session->players[c.port_record].port = 1;
      rig.session->players[c.port_record].flags = c.flags;
    }
    if (c.bad_slot >= 0) rig.profile->player_order[c.bad_slot] = 9;
    ScriptAwardFacts a{};
    EXPECT_EQ(sequences()->award_facts(sequences()->context, rig.g.get(), &a), c.rc) << c.name;
    EXPECT_EQ(a.result_slot, c.facts.result_slot) << c.name;
    EXPECT_EQ(a.character_slot, c.facts.character_slot) << c.name;
    EXPECT_EQ(a.slot_empty, c.facts.slot_empty) << c.name;
    EXPECT_EQ(a.slot_class_word, c.facts.slot_class_word) << c.name;
    EXPECT_EQ(a.character, c.facts.character) << c.name;
    EXPECT_EQ(a.layout, c.facts.layout) << c.name;
  }
  AwardRig rig;
  rig.profile->blocks_built = 12;
  rig.session->players[5].port = 0;
  ScriptAwardFacts a{};
  EXPECT_EQ(sequences()->award_facts(sequences()->context, rig.g.get(), &a), 0);
  EXPECT_EQ(a.result_slot, 2);
  EXPECT_EQ(a.layout, 12) << "a partly built profile is passed on for the sequence to refuse";
  rig.g->session_state = nullptr;
  EXPECT_EQ(sequences()->award_facts(sequences()->context, rig.g.get(), &a), ZARN_ENODATA);
  rig.g->session_state = rig.session.get();
  rig.g->profile = nullptr;
  EXPECT_EQ(sequences()->award_facts(sequences()->context, rig.g.get(), &a), ZARN_ENODATA);
  EXPECT_EQ(sequences()->award_facts(sequences()->context, nullptr, &a), ZARN_ENODATA);
  EXPECT_EQ(sequences()->award_facts(sequences()->context, rig.g.get(), nullptr), ZARN_EINVAL);
}

}  // namespace
