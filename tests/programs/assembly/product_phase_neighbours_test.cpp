// The course phase record's filter, course, player value, goal timer and pre-race entries
// through the table the product installs, each over the landed object it reads or changes:
// the script host's filter state, the course script control, the module's course table, a
// loaded game-data service's session records, the event mode's record and the race session.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "game/loop/course_phase.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/script_modules.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/course/course_script_control.h"
#include "script/host/script_host.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/synthetic_volume.h"

namespace {

const CoursePhaseNeighbours* installed() {
  // An ASSERT can't be used in a function that returns a value, so a failed install is recorded
  // here and the test goes on.
  EXPECT_EQ(product_assembly_install(), 0);
  return course_phase_neighbours();
}

// ---- the script host's filters -----------------------------------------------------------

TEST(ProductPhaseNeighbours, TheFiltersAnswerTheHostsFilterState) {
  const CoursePhaseNeighbours* n = installed();
  static char token;
  FileRequest* pending = reinterpret_cast<FileRequest*>(&token);  // only tested for null
  // Each row gives the host's state and what both calls must answer. A table of 3 groups with no
  // request pending is ready, with load status 2; a pending request makes begin answer 0 with
  // EBUSY, while the load still succeeds with status 1. A latched error fails both calls even
  // though the table is in.
  struct Case {
    const char* name;
    int32_t latched;
    bool loading;
    uint32_t groups;
    int begin;         // the begin's answer
    int begin_code;
    int32_t ready;
    int load;          // slot 1's load answer
    int load_code;
    int32_t status;
  } cases[] = {
      {"nothing asked for", 0, false, 0, 1, 0, 1, 1, 0, 0},
      {"the table loads", 0, true, 0, 0, ZARN_EBUSY, 0, 1, 0, 1},
      {"the table is in", 0, false, 3, 1, 0, 1, 1, 0, 2},
      {"a latched failure", ZARN_EIO, false, 3, 0, ZARN_EIO, 0, 0, ZARN_EIO, 0},
  };
  for (const Case& c : cases) {
    ScriptHost host;
    // A fresh host for each row keeps a latched error from reaching the next one.
    script_host_init(&host);
    host.filter_error = c.latched;
    host.filter.request = c.loading ? pending : nullptr;
    host.filter.table.count = c.groups;
    // The answers start at -1, a value no row expects, so an answer left unwritten shows up.
    int32_t ready = -1;
    int code = -1;
    EXPECT_EQ(n->filter_begin(n->context, &host, &ready, &code), c.begin) << c.name;
    EXPECT_EQ(code, c.begin_code) << c.name;
    EXPECT_EQ(ready, c.ready) << c.name;
    int32_t status = -1;
    // Both calls report through the same variable, so it is put back before the second.
    code = -1;
    EXPECT_EQ(n->filter_load(n->context, &host, 1, &status, &code), c.load) << c.name;
    EXPECT_EQ(code, c.load_code) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    // The request is only an address and the count has no groups behind it, so both are cleared
    // before the host goes out of scope.
    host.filter.request = nullptr;
    host.filter.table.count = 0;
  }
  ScriptHost host;
  script_host_init(&host);
  int32_t value = -1;
  int code = 0;
  EXPECT_EQ(n->filter_load(n->context, &host, 2, &value, &code), 0) << "the player slots are 0 and 1";
  EXPECT_EQ(code, ZARN_EINVAL);
  EXPECT_EQ(n->filter_begin(n->context, nullptr, &value, &code), 0);
  EXPECT_EQ(code, ZARN_EINVAL);
  EXPECT_EQ(value, 0);
}

// ---- the course --------------------------------------------------------------------------

struct CourseRig {
  // Both blocks come zeroed from calloc without any constructor running, and so go back through
  // free. The rig owns them by plain pointer, so a copy of it would free them twice.
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  CourseRig() {
    // The defaults supply the world names, such as course05 at index 5, that the table test looks
    // up.
    game_course_tables_defaults(&module->course_tables);
    context->module = module;
  }
  ~CourseRig() {
    free(context);
    free(module);
  }
};

TEST(ProductPhaseNeighbours, TheCourseWordsTellWhetherTheContextsControlHasItsInstance) {
  const CoursePhaseNeighbours* n = installed();
  CourseRig rig;
  // Starting at 7 shows that the zeros below are written even when no control is attached.
  uint32_t special = 7, has_script = 7;
  EXPECT_EQ(n->course_words(n->context, rig.context, &special, &has_script), ZARN_OK) << "no control: no script";
  EXPECT_EQ(special, 0u);
  EXPECT_EQ(has_script, 0u);

  ScriptInstance in = {};
  ScriptValueTable values = {};
  std::unique_ptr<CourseWorld> world{new CourseWorld()};
  WorldScriptModuleSet set = {};
  set.world = world.get();
  set.values = &values;
  script_instance_reset(&in);
  CourseScriptControl c = {};
  c.modules = &set;
  c.values = &values;
  ASSERT_EQ(product_course_script_attach(rig.context, &c), ZARN_OK);
  EXPECT_EQ(n->course_words(n->context, rig.context, &special, &has_script), ZARN_OK);
  EXPECT_EQ(has_script, 0u) << "a control without its instance";
  // The control is already attached and isn't attached again. The next call still sees the
  // instance, so the words are read through the control's pointer at the time of the call.
  c.instance = &in;
  EXPECT_EQ(n->course_words(n->context, rig.context, &special, &has_script), ZARN_OK);
  EXPECT_EQ(has_script, 1u);
  EXPECT_EQ(special, 0u);
  // Another context's words are its own.
  CourseRig other;
  EXPECT_EQ(n->course_words(n->context, other.context, &special, &has_script), ZARN_OK);
  EXPECT_EQ(has_script, 0u);
  // Attaching null takes the control away again. It lives on this test's stack, so the attachment
  // must not outlast it.
  EXPECT_EQ(product_course_script_attach(rig.context, nullptr), ZARN_OK);
  // Both answers are required; a null pointer for either word here is an invalid argument.
  EXPECT_EQ(n->course_words(n->context, rig.context, nullptr, &has_script), ZARN_EINVAL);
  script_value_table_clear(&values);
}

TEST(ProductPhaseNeighbours, TheCourseTableEntryIsTheCoursesWorldName) {
  const CoursePhaseNeighbours* n = installed();
  CourseRig rig;
  // Six bytes take in the terminator after the five letters.
  memcpy(rig.module->course_tables.world_names[6], "lodge", 6);
  // Index 21 is the last with a world, so 22 is a range error, while an index in range whose name
  // is empty answers that there is no data.
  struct Case {
    const char* name;
    uint32_t index;
    int want;
    const char* entry;
  } cases[] = {
      {"a shipped name", 5, ZARN_OK, "course05"},
      {"a renamed world", 6, ZARN_OK, "lodge"},
      {"the last world", 21, ZARN_OK, "course21"},
      {"course 22 has no world", 22, ZARN_ERANGE, ""},
      {"an empty name", 3, ZARN_ENODATA, ""},
  };
  rig.module->course_tables.world_names[3][0] = 0;
  for (const Case& c : cases) {
    char name[16];
    // With the buffer full of x, an empty string after a refusal proves that the call wrote a
    // terminator.
    memset(name, 'x', sizeof name);
    // The mark must come back 0 on refusals as well as on success.
    uint32_t mark = 9;
    EXPECT_EQ(n->course_table_entry(n->context, rig.context, c.index, name, &mark), c.want) << c.name;
    EXPECT_STREQ(name, c.entry) << c.name;
    EXPECT_EQ(mark, 0u) << c.name;
  }
  // A name filling all 16 bytes cannot name a filter table.
  memset(rig.module->course_tables.world_names[7], 'a', GAME_COURSE_NAME_BYTES);
  char name[16];
  uint32_t mark = 0;
  EXPECT_EQ(n->course_table_entry(n->context, rig.context, 7, name, &mark), ZARN_ENODATA);
  // Without a module there is no course table to look in, which gives the same answer as an
  // unusable name.
  rig.context->module = nullptr;
  EXPECT_EQ(n->course_table_entry(n->context, rig.context, 5, name, &mark), ZARN_ENODATA);
}

// ---- the game data -----------------------------------------------------------------------

XisoInputFile game_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// The settings object belongs to the front end: for the load the link answers kind 1.
struct SettingsKindScope {
  // Starting from a copy of the current link leaves its other entries as they were; only the
  // settings kind is replaced.
  GameModuleLink link = *game_module_link();
  const GameModuleLink* before = nullptr;
  SettingsKindScope() {
    link.settings_kind = [](GameModule*, int32_t* kind) {
      *kind = 1;
      return 1;
    };
    // The installed link is this object's own member, so the scope must stay alive while the link
    // is in use. The destructor puts the earlier one back.
    before = game_module_link_install(&link);
  }
  ~SettingsKindScope() { game_module_link_install(before); }
};

// A loaded game-data service on this thread, reached through the context's module links.
struct DataRig {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext host = {};
  FileService* files = nullptr;
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<ModuleLinks> links{new ModuleLinks{}};
  std::unique_ptr<EventMode> mode{new EventMode{}};
  std::unique_ptr<GameplayContext> context{new GameplayContext{}};
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;

  // The ASSERTs return from this function only, not from the test that calls it, so the caller has
  // to check for a fatal failure before using the rig.
  void start() {
    RewardFileBuilder b;
    uint32_t gold = b.str("Gold");
    b.table(0, {{gold, 0, 0}});
    // The load gets three files on a synthetic volume: the bolt-ons, the character database, and a
    // reward file with a single entry.
    ASSERT_TRUE(media.open({game_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
                            game_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
                            game_file("data/be/rwrdxbx.dat", b.finish())}));
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    FileStatus status;
    ASSERT_TRUE(file_service_create(&files, media.filesystem, &host, &status));
    // The module's state is filled in before the service is created, since the service is handed
    // the module.
    module->created = 1;
    module->event_mode = mode.get();
    mode->setup_present = 1;
    ASSERT_EQ(game_data_create(&service, files, &priority, module.get(), &options, &session, &high_scores,
                               &locations, &error),
              1);
    {
      // The replaced link lasts for the load alone and is taken back at the end of this block.
      SettingsKindScope settings;
      ASSERT_EQ(game_data_ensure_loaded(service, &error), 1) << error;
    }
    // This completes the path the store takes: context to module, module to links, links to the
    // game-data service.
    module->links = links.get();
    links->services.game_data = service;
    context->module = module.get();
  }
  // Teardown runs against the order of creation: the service uses the file service, which in turn
  // was made over the host and its actor. The null checks let it clean up after a start that
  // stopped halfway.
  ~DataRig() {
    int error = 0;
    if (service) {
      EXPECT_EQ(game_data_destroy(&service, &error), 1) << error;
    }
    event_mode_storage_release(mode.get());
    FileStatus status;
    if (files) {
      EXPECT_TRUE(file_service_destroy(&files, &status));
    }
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error));
    }
  }
};

TEST(ProductPhaseNeighbours, ThePlayerValuesGoIntoThatPlayersSessionRecordOnly) {
  const CoursePhaseNeighbours* n = installed();
  DataRig rig;
  rig.start();
  // Stops here if the rig failed to start, as the service may be null.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  ASSERT_EQ(game_data_get_state(rig.service, &profile, &session), 0);
  struct Case {
    const char* name;
    uint32_t index;
    int32_t character, option;
    int want;
  } cases[] = {
      {"a competitor", 3, 7, 21, ZARN_OK},
      {"the last record", 5, 2, 14, ZARN_OK},
      {"the lead record", 0, 4, 11, ZARN_OK},
      {"beyond the six records", 6, 1, 1, ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    // The snapshot is taken anew for each row, because earlier rows have already changed the
    // session.
    PlayerRecord before[PROFILE_PLAYERS];
    memcpy(before, session->players, sizeof before);
    EXPECT_EQ(n->store_player_values(n->context, rig.context.get(), c.index, c.character, c.option), c.want)
        << c.name;
    // All the records are compared, not just the target. For index 3 with 7 and 21, record 3 must
    // differ from the snapshot in those two fields alone and the rest must match it; for index 6
    // nothing may change.
    for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) {
      PlayerRecord want = before[i];
      if (i == c.index && c.want == ZARN_OK) {
        // The record keeps both values as signed bytes, so the expected values are narrowed the
        // same way.
        want.character = (int8_t)c.character;
        want.option = (int8_t)c.option;
      }
      EXPECT_EQ(memcmp(&session->players[i], &want, sizeof want), 0) << c.name << " record " << i;
    }
  }
  // Only the link is cut. The rig keeps its own pointer to the service and still destroys it.
  rig.links->services.game_data = nullptr;
  EXPECT_EQ(n->store_player_values(n->context, rig.context.get(), 1, 1, 1), ZARN_ENODATA) << "no game data";
}

// ---- the event mode and the race session -------------------------------------------------

TEST(ProductPhaseNeighbours, TheGoalTimeAddsNothingToTheTimedEventsLimit) {
  const CoursePhaseNeighbours* n = installed();
  std::unique_ptr<GameModule> module(new GameModule{});
  std::unique_ptr<EventMode> mode(new EventMode{});
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  g->module = module.get();
  // The context is built up one step at a time: first no event mode, then a mode without a current
  // event, then a complete one.
  EXPECT_EQ(n->goal_time_add(n->context, g.get()), ZARN_ENODATA) << "no event mode";
  module->event_mode = mode.get();
  EXPECT_EQ(n->goal_time_add(n->context, g.get()), ZARN_ENODATA) << "no current event";
  EventRecord* record = nullptr;
  ASSERT_EQ(event_mode_record_get(mode.get(), &record), 0);
  mode->current = record;
  record->kind = 0;
  record->round = 1;
  // The limit of 600 and the clock of 300 are nonzero and different, so a sum or a mix-up of the
  // two would show in the checks after the call.
  record->time_limit = 600;
  g->session.race_clock = 300;
  // The successful call below depends on the object for kind 0; without it the answer is the
  // not-supported one tested at the end.
  ASSERT_NE(mode->kinds[0], nullptr);
  EXPECT_EQ(n->goal_time_add(n->context, g.get()), ZARN_OK);
  EXPECT_EQ(record->time_limit, 600u);
  EXPECT_EQ(g->session.race_clock, 300u);
  EventKindObject* made = mode->kinds[0];
  mode->kinds[0] = nullptr;
  EXPECT_EQ(n->goal_time_add(n->context, g.get()), ZARN_ENOTSUP) << "the kind's object is not made";
  // The object goes back into its place so that the mode holds it again when its storage is
  // released.
  mode->kinds[0] = made;
  event_mode_storage_release(mode.get());
}

// The set-up is completed in steps, and each refusal must leave the phase at game init. Once the
// session is initialised and has a pool and a tracker, the call moves both phase words, keeps the
// old phase as the previous one and sets the name.
TEST(ProductPhaseNeighbours, ThePreRaceKindPutsAnUsableSessionInThePreRacePhase) {
  const CoursePhaseNeighbours* n = installed();
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  RaceSession& s = g->session;
  int pool = 0, tracker = 0;
  s.phase = s.phase_check = RACE_PHASE_GAME_INIT;
  EXPECT_EQ(n->session_prerace_kind_set(n->context, g.get()), ZARN_EINVAL) << "not initialised";
  EXPECT_EQ(s.phase, (uint32_t)RACE_PHASE_GAME_INIT);
  s.initialised = 1;
  EXPECT_EQ(n->session_prerace_kind_set(n->context, g.get()), ZARN_EINVAL) << "no pool or tracker";
  EXPECT_EQ(s.phase, (uint32_t)RACE_PHASE_GAME_INIT);
  // These are addresses of plain integers, good only for a test against null; nothing may read
  // through them.
  s.pool = reinterpret_cast<RacePool*>(&pool);
  s.tracker = reinterpret_cast<RacePositionTracker*>(&tracker);
  EXPECT_EQ(n->session_prerace_kind_set(n->context, g.get()), ZARN_OK);
  EXPECT_EQ(s.phase, (uint32_t)RACE_PHASE_PRERACE);
  EXPECT_EQ(s.phase_check, (uint32_t)RACE_PHASE_PRERACE);
  EXPECT_EQ(s.previous_phase, (uint32_t)RACE_PHASE_GAME_INIT);
  EXPECT_STREQ(s.phase_name, "PreRace");
  // The pointers are cleared before the context is destroyed, so that no cleanup can take the
  // integers for a pool or a tracker.
  s.pool = nullptr;
  s.tracker = nullptr;
}

}  // namespace
