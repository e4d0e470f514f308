// The course load's landed checks and the game module's course tables, over plain records
// and a file service whose owner is the test's thread.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "game/course/course_checks.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_mode_rules.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/effect_textures.h"
#include "host/common/status.h"
#include "tests/support/file_service_rig.h"

namespace {

// Builds zeroed records, wires them into a module with a course under way, spoils one field for
// each table row and compares the status a check returns with the row's. The fixture starts in the
// state the open check accepts, so the tests of the other checks first adjust it to what theirs
// wants and then apply the row. Later tests call through the landed operation tables and follow a
// lock or record from held to released, looking also at what a refused call leaves in place.
// g_word lends its address wherever a field needs a non-null pointer or a foreign owner.
uint64_t g_word;

// The records come from calloc, so a field the constructor does not set is zero or null. A row
// therefore departs from a known state in the one thing it changes.
struct ChecksFixture {
  // Declared first, so it exists before the constructor takes its context and service, and it is
  // destroyed last, after the module has been unregistered.
  FileServiceRig files{file_service_one_file()};
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  DrawContext* draw = (DrawContext*)calloc(1, sizeof(DrawContext));
  int8_t selectors[EFFECT_TEXTURE_TABLE_SIZE] = {};
  ModuleLinks links{};
  EventMode events{};
  CourseLoader loader{};
  RenderSettings settings{};
  uint8_t sound = 0, host = 0;

  // Links the records both ways: the module names the context and the context names the module.
  // The open check compares the two, so clearing one side is enough for ZARN_EINVAL.
  ChecksFixture() {
    module->created = 1;
    module->host = &files.context;
    module->links = &links;
    module->gameplay_context = context;
    module->event_mode = &events;
    events.current = (EventRecord*)&g_word;
    links.services.file_service = files.service;
    links.services.game_data = (GameDataService*)&g_word;
    links.services.draw_context = draw;
    links.services.renderer = (GameRenderer*)&g_word;
    draw->effect_textures = selectors;
    // The reset is needed although the array starts zeroed: a zeroed selector counts as taken, and
    // the players begin check would then answer ZARN_EBUSY.
    effect_textures_reset(selectors);
    context->module = module;
    context->bound = 1;
    context->course_slots.open = 1;
    context->course_slots.world = holder;
    holder->render_settings = &settings;
    loader.link.context = context;
    context->course_slots.loader = &loader.link;
    // Registering makes this module the current one, which the open check also requires. The
    // destructor undoes it, so fixtures can follow one another within a test.
    EXPECT_EQ(game_module_register(module), 0);
  }
  ~ChecksFixture() {
    module->gameplay_context = nullptr;  // a module lets go only of a context it no longer holds
    // Unregistering comes before the frees, so the registration does not outlast the module's
    // memory.
    EXPECT_EQ(game_module_unregister(module), 0);
    free(draw);
    free(holder);
    free(context);
    free(module);
  }
  int open() { return course_open_check_run(context, &loader.course, &sound, &host); }
  // Points the players load and the holder at the same course, since the begin check refuses a
  // holder that names a different one. Call it before a row's change, or it overwrites that
  // change. The result points into the fixture and must not be freed.
  PlayersLoad* players() {
    loader.players.context = context;
    loader.players.course = &loader.course;
    holder->course = &loader.course;
    return &loader.players;
  }
};

// One row: a label for the trace, a change to a ready fixture and the status expected after it.
// The change is a std::function because some rows capture a local of their test, which a plain
// function pointer could not hold.
struct Case {
  const char* what;
  std::function<void(ChecksFixture&)> set;
  int expected;
};

}  // namespace

TEST(CourseLoadChecks, OpenRefusesAContextThatCannotTakeTheCourse) {
  // Lives outside the loop because one row captures it by reference and hangs it on the fixture's
  // holder.
  CourseWorld world{};
  const Case cases[] = {
      {"ready", [](ChecksFixture&) {}, 0},
      {"unbound context", [](ChecksFixture& f) { f.context->bound = 0; }, ZARN_EINVAL},
      {"not the module's gameplay", [](ChecksFixture& f) { f.module->gameplay_context = nullptr; }, ZARN_EINVAL},
      {"another script host", [](ChecksFixture& f) { f.context->script_host = (ScriptHost*)&g_word; }, ZARN_EINVAL},
      {"no current event", [](ChecksFixture& f) { f.events.current = nullptr; }, ZARN_ENOTSUP},
      {"no event mode", [](ChecksFixture& f) { f.module->event_mode = nullptr; }, ZARN_ENOTSUP},
      {"path set active", [](ChecksFixture& f) { f.module->paths.active = 1; }, ZARN_EBUSY},
      {"path set attaching", [](ChecksFixture& f) { f.module->paths.attaching = 1; }, ZARN_EBUSY},
      {"path set closed", [](ChecksFixture& f) { f.module->paths.closed = 1; }, ZARN_EBUSY},
      {"path set holds a session", [](ChecksFixture& f) { f.module->paths.session = &f.context->session; },
       ZARN_EBUSY},
      {"world bound to its owner",
       [&world](ChecksFixture& f) {
         // A streamed world whose paths still name this module counts as bound, so a new course
         // must wait even though the module's own path set is idle.
         world.paths.module = f.module;
         f.holder->stream.world.world = &world;
       },
       ZARN_EBUSY},
      {"no file service", [](ChecksFixture& f) { f.links.services.file_service = nullptr; }, ZARN_EPERM},
      {"no game data", [](ChecksFixture& f) { f.links.services.game_data = nullptr; }, ZARN_EPERM},
      {"no holder", [](ChecksFixture& f) { f.context->course_slots.world = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new fixture for each row keeps one row's damage from reaching the next; its destructor
    // unregisters the module before the next one registers.
    ChecksFixture f;
    ASSERT_TRUE(f.files.started);
    k.set(f);
    EXPECT_EQ(f.open(), k.expected);
  }
  ChecksFixture f;
  // Another module current: the context's module is not the one the game runs.
  f.module->gameplay_context = nullptr;
  // The module must not hold a context when it is unregistered, so the link is cleared for this
  // call and restored right after. Context and module then agree again, and only the missing
  // registration can cause the refusal.
  ASSERT_EQ(game_module_unregister(f.module), 0);
  f.module->gameplay_context = f.context;
  EXPECT_EQ(f.open(), ZARN_EINVAL);
  f.module->gameplay_context = nullptr;
  // Registered again because the fixture's destructor expects its own unregister to succeed.
  ASSERT_EQ(game_module_register(f.module), 0);
}

TEST(CourseLoadChecks, LoadBeginWantsTheServicesAndAContextWithoutCourseRecords) {
  static int32_t priority = 0;
  // Two kinds of refusal: a missing service or link gives ZARN_ENODATA, while something left from
  // another course gives ZARN_EBUSY.
  const Case cases[] = {
      {"ready", [](ChecksFixture&) {}, 0},
      {"no loop", [](ChecksFixture& f) { f.links.loop = nullptr; }, ZARN_ENODATA},
      {"no texts", [](ChecksFixture& f) { f.links.services.texts = nullptr; }, ZARN_ENODATA},
      {"no light table", [](ChecksFixture& f) { f.links.light_table = nullptr; }, ZARN_ENODATA},
      {"not the module's gameplay", [](ChecksFixture& f) { f.module->gameplay_context = nullptr; }, ZARN_ENODATA},
      {"loader linked", [](ChecksFixture& f) { f.context->course_slots.loader = &f.loader.link; }, ZARN_EBUSY},
      {"holder on the context", [](ChecksFixture& f) { f.context->course_slots.world = f.holder; }, ZARN_EBUSY},
      {"stream blit held", [](ChecksFixture& f) { f.context->course_slots.stream_blit = (struct StreamBlit*)&g_word; },
       ZARN_EBUSY},
      {"script host linked", [](ChecksFixture& f) { f.context->script_host = (ScriptHost*)&g_word; }, ZARN_EBUSY},
      {"race session", [](ChecksFixture& f) { f.context->session_link = &f.context->session; }, ZARN_EBUSY},
      {"holder storage open", [](ChecksFixture& f) { f.holder->open = 1; }, ZARN_EBUSY},
      {"path set holds a session", [](ChecksFixture& f) { f.module->paths.session = &f.context->session; },
       ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChecksFixture f;
    f.links.loop = (GameLoop*)&g_word;
    f.links.services.texts = (LocTextSet*)&g_word;
    f.links.services.read_priority = &priority;
    f.links.light_table = &g_word;
    // The fixture starts with a loader and a holder on the context, and either one makes this
    // check answer ZARN_EBUSY. Both are removed before the row runs, so that a row can put one
    // back as its only fault.
    f.context->course_slots.loader = nullptr;
    f.context->course_slots.world = nullptr;
    f.holder->render_settings = nullptr;
    // The holder is now reached through the loader instead of the context, which is how the row
    // that opens its storage is noticed.
    f.loader.world_holder = f.holder;
    k.set(f);
    EXPECT_EQ(course_load_begin_check_run(&f.loader, f.context), k.expected);
    f.links.loop = nullptr;  // only its presence is read
  }
}

TEST(CourseLoadChecks, LoadsRunOnTheirThreadOnly) {
  ChecksFixture f;
  EXPECT_EQ(course_load_thread_check_run(&f.loader), 0);
  // players() also fills the players load inside the loader, which the later calls use directly.
  EXPECT_EQ(course_players_thread_check_run(f.players()), 0);
  int off_thread[2] = {-1, -1};
  std::thread other([&] {
    off_thread[0] = course_load_thread_check_run(&f.loader);
    off_thread[1] = course_players_thread_check_run(&f.loader.players);
  });
  // The join orders the other thread's writes before the reads below, so the array needs no lock.
  other.join();
  EXPECT_EQ(off_thread[0], ZARN_EPERM);
  EXPECT_EQ(off_thread[1], ZARN_EPERM);
  // The engine thread alone is not enough: the file service must be its own too.
  f.links.services.file_service = nullptr;
  EXPECT_EQ(course_load_thread_check_run(&f.loader), ZARN_EPERM);
  EXPECT_EQ(course_players_thread_check_run(&f.loader.players), ZARN_EPERM);
  // Restored so that the next refusals can come only from the recorded job.
  f.links.services.file_service = f.files.service;
  // A loader that records a job runs only while that job is the worker's current one.
  f.loader.link.job = (const SourceJob*)&g_word;
  EXPECT_EQ(course_load_thread_check_run(&f.loader), ZARN_EPERM);
  EXPECT_EQ(course_players_thread_check_run(&f.loader.players), ZARN_EPERM);
}

TEST(CourseLoadChecks, PlayersBeginNeedsTheCoursesHolderPathsAndFreeSelectors) {
  // A selector takes four bytes. With 81 of them the last fills bytes 320 to 323, and zeroing it
  // gives ZARN_EBUSY; bytes 324 to 327 lie just past the range, so zeroing them still gives 0.
  const Case cases[] = {
      {"ready", [](ChecksFixture&) {}, 0},
      {"holder of another course", [](ChecksFixture& f) { f.holder->course = &g_word; }, ZARN_EINVAL},
      {"no render settings", [](ChecksFixture& f) { f.holder->render_settings = nullptr; }, ZARN_EINVAL},
      {"no renderer", [](ChecksFixture& f) { f.links.services.renderer = nullptr; }, ZARN_EINVAL},
      {"paths not active", [](ChecksFixture& f) { f.module->paths.active = 0; }, ZARN_ENODATA},
      {"paths attaching", [](ChecksFixture& f) { f.module->paths.attaching = 1; }, ZARN_ENODATA},
      {"no selector table", [](ChecksFixture& f) { f.draw->effect_textures = nullptr; }, ZARN_ENODATA},
      {"last selector taken", [](ChecksFixture& f) { memset(f.selectors + 4 * (EFFECT_TEXTURE_TAGS - 1), 0, 4); },
       ZARN_EBUSY},
      // Entries past the 81 selectors are the environment copies, not the load's.
      {"copy entry set", [](ChecksFixture& f) { memset(f.selectors + 4 * EFFECT_TEXTURE_TAGS, 0, 4); }, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChecksFixture f;
    PlayersLoad* p = f.players();
    // The begin check needs the active path set that the open check refuses: paths become active
    // between the two steps.
    f.module->paths.active = 1;
    k.set(f);
    EXPECT_EQ(course_players_begin_check_run(p), k.expected);
  }
}

TEST(CourseLoadChecks, ReleaseWaitsForEverythingThePlayersLoadMade) {
  // Any row that borrows this needs it non-zero, since the check reads the word behind the pointer
  // and not just the pointer.
  uint64_t pending = 1;
  const Case cases[] = {
      {"nothing left", [](ChecksFixture&) {}, 0},
      {"presentation", [](ChecksFixture& f) { f.context->presentation_record = (PresentationRecord*)&g_word; },
       ZARN_EBUSY},
      {"holder", [](ChecksFixture& f) { f.context->course_slots.world = f.holder; }, ZARN_EBUSY},
      {"course", [](ChecksFixture& f) { f.loader.players.course = &f.loader.course; }, ZARN_EBUSY},
      {"race session", [](ChecksFixture& f) { f.context->session_link = &f.context->session; }, ZARN_EBUSY},
      {"replay manager", [](ChecksFixture& f) { f.context->replay_manager = (const uint32_t*)&g_word; }, ZARN_EBUSY},
      {"replay control", [](ChecksFixture& f) { f.context->replay_control = &g_word; }, ZARN_EBUSY},
      {"pending frame", [&pending](ChecksFixture& f) { f.context->pending_finish = &pending; }, ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChecksFixture f;
    PlayersLoad* p = f.players();
    // players() sets the course and the fixture sets the holder, and either one blocks the
    // release. Both are cleared first so that each row brings back a single leftover.
    p->course = nullptr;
    f.context->course_slots.world = nullptr;
    k.set(f);
    EXPECT_EQ(course_release_check_run(p), k.expected);
  }
  ChecksFixture f;
  uint64_t finished = 0;
  f.context->pending_finish = &finished;  // a pending word of 0 holds nothing
  PlayersLoad* p = f.players();
  p->course = nullptr;
  f.context->course_slots.world = nullptr;
  EXPECT_EQ(course_release_check_run(p), 0);
}

TEST(CourseTables, TheModuleNamesEveryCourseButTheLast) {
  GameCourseTables tables;
  // Filled with a non-zero byte so that any padding the defaults fail to write shows up in the
  // byte loop below.
  memset(&tables, 0x7f, sizeof tables);
  game_course_tables_defaults(&tables);
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  // The names are looked up through the context's module, so the tables must be copied into it
  // before the first call.
  module->course_tables = tables;
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  context->module = module;
  const CourseOps* o = course_ops_landed();
  EXPECT_STREQ(o->course_name(o->context, context, 0), "course00");
  EXPECT_STREQ(o->course_name(o->context, context, 21), "course21");
  EXPECT_EQ(o->course_name(o->context, context, 22), nullptr);  // a course row without a world
  const CourseEventName* events = o->event_names(o->context, context);
  ASSERT_NE(events, nullptr);
  EXPECT_STREQ(events[0], "event00");
  EXPECT_STREQ(events[49], "event49");
  // Every name is zero-padded to its 16 bytes, so a world folder compares to it whole.
  for (uint32_t i = 0; i < GAME_COURSE_WORLDS; ++i) {
    // A name such as course00 has 8 characters, which leaves bytes 8 to 15 to be checked for zero.
    EXPECT_EQ(strlen(tables.world_names[i]), 8u);
    for (uint32_t b = 8; b < GAME_COURSE_NAME_BYTES; ++b) EXPECT_EQ(tables.world_names[i][b], 0);
  }
  uint32_t riders = 0;
  PlayersLoad players{};
  players.context = context;
  EXPECT_EQ(o->session_rider_count(o->context, &players, &riders), ZARN_EINVAL);  // no session yet
  // The session is embedded in the context, but it counts as present only once this link points at
  // it; before that the rider count is refused.
  context->session_link = &context->session;
  context->session.rider_count = 2;
  EXPECT_EQ(o->session_rider_count(o->context, &players, &riders), 0);
  EXPECT_EQ(riders, 2u);
  free(context);
  free(module);
}

TEST(CourseLoadChecks, TheEventEndLetsGoOnlyOfThisRecordsBegin) {
  ChecksFixture f;
  PlayersLoad* p = f.players();
  const CourseOps* o = course_ops_landed();
  // The lock belongs to the module's event mode, and event_end reaches it from the players load
  // through its context.
  EventBeginLock* lock = &f.events.lock;
  lock->owner = &g_word;  // another owner's begin stays
  EXPECT_EQ(o->event_end(o->context, p), 0);
  EXPECT_EQ(lock->owner, (const void*)&g_word);
  lock->owner = p;
  lock->setup_running = 1;
  // While setup runs the end is refused and the owner stays, so the caller can try again later.
  EXPECT_EQ(o->event_end(o->context, p), ZARN_EBUSY);
  EXPECT_EQ(lock->owner, (const void*)p);
  lock->setup_running = 0;
  lock->latched = ZARN_EIO;
  EXPECT_EQ(o->event_end(o->context, p), ZARN_EIO);  // the begin's failure comes back once
  EXPECT_EQ(lock->owner, nullptr);
  // The lock has no owner now, so this is the same quiet 0 as for another owner's begin, and the
  // latched error is not reported again.
  EXPECT_EQ(o->event_end(o->context, p), 0);
}

TEST(GameplayLoadLanded, TheCourseLoadsOwnRecordsCloseOnceAndAnswerZeroWhenGone) {
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  context->course_slots.open = 1;
  loader->load.link.context = context;
  const GameplayLoadOps* o = gameplay_load_ops_landed();
  // Each of these closes must accept a record that was never opened, so that a load that stopped
  // early can be undone with the same calls.
  const GameplayCall closes[] = {GC_FOG_DESTROY, GC_LENS_DESTROY, GC_COURSE_SETTING_CLOSE,
                                 GC_DEBUG_FONT_CLOSE, GC_HANDLE_TABLE_CLOSE, GC_ARCHIVE_CELL_FREE};
  for (GameplayCall which : closes) {
    StepResult r{};
    EXPECT_EQ(gameplay_load_call(o, loader.get(), which, 0, &r), 0) << which;  // nothing was made
  }
  ASSERT_EQ(course_handle_table_open(&loader->load), 0);
  // Allocated on the heap because the free call below takes it over; the test does not free it
  // itself.
  loader->load.archive_cell = (void**)calloc(1, sizeof(void*));
  *loader->load.archive_cell = &g_word;  // still mounted
  StepResult r{};
  // The cell's content decides: while it is non-null the free is refused and the loader keeps its
  // pointer, so the mount can still be reached.
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_ARCHIVE_CELL_FREE, 0, &r), ZARN_EBUSY);
  EXPECT_NE(loader->load.archive_cell, nullptr);
  *loader->load.archive_cell = nullptr;
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_ARCHIVE_CELL_FREE, 0, &r), 0);
  EXPECT_EQ(loader->load.archive_cell, nullptr);
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_HANDLE_TABLE_CLOSE, 0, &r), 0);
  EXPECT_EQ(loader->load.handle_table, nullptr);
  free(context);
}

TEST(GameplayLoadLanded, ThePlayerWorldGivesItsBorrowBackBeforeItGoes) {
  std::unique_ptr<GameplayLoader> loader(new GameplayLoader());
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  context->course_slots.open = 1;
  loader->load.link.context = context;
  const GameplayLoadOps* o = gameplay_load_ops_landed();
  StepResult r{};
  ASSERT_EQ(player_world_open(&loader->load), 0);
  PlayerWorld* w = loader->load.player_world;
  // The attached state is set by hand in three places that must agree: the holder's count, the
  // record's holder pointer and the loader's state.
  holder->open = 1;
  holder->player = 1;  // the link's count
  w->holder = holder;
  loader->load.player_world_state = 2;  // attached
  // Freeing does not detach by itself. A linked record has to be closed first, or the holder would
  // go on counting a borrower that is gone.
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_PLAYER_WORLD_FREE, 0, &r), ZARN_EBUSY);
  EXPECT_EQ(loader->load.player_world, w);
  // Until the unlink is filled the record stays linked.
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_PLAYER_WORLD_CLOSE, 0, &r), ZARN_ENOTSUP);
  EXPECT_EQ(w->holder, holder);
  EXPECT_EQ(holder->player, 1u);
  // Installs a course table with just the unlink filled in, and its destructor puts the previous
  // table back even if an assertion ends the test early. The table is a member, so it lives as
  // long as it is installed.
  struct Unlink {
    CourseOps ops = *course_ops_unbuilt();
    const CourseOps* before;
    Unlink() {
      // Gives back both halves of the link. The count goes down first because it is reached
      // through the holder pointer that the next line clears.
      ops.player_world_unlink = [](void*, PlayerWorld* pw) {
        --pw->holder->player;
        pw->holder = nullptr;
        return 0;
      };
      before = course_ops_install(&ops);
    }
    ~Unlink() { course_ops_install(before); }
  } unlink;
  // The same call that was refused above now succeeds, and the count goes from 1 to 0.
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_PLAYER_WORLD_CLOSE, 0, &r), 0);
  EXPECT_EQ(holder->player, 0u);
  // A second close must not reach the unlink again: the holder pointer is null by now and the
  // unlink reads through it.
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_PLAYER_WORLD_CLOSE, 0, &r), 0);  // once only
  EXPECT_EQ(holder->player, 0u);
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_PLAYER_WORLD_FREE, 0, &r), 0);
  EXPECT_EQ(loader->load.player_world, nullptr);
  // The loader's pointer is already null, so a repeated free has nothing to do and answers 0.
  EXPECT_EQ(gameplay_load_call(o, loader.get(), GC_PLAYER_WORLD_FREE, 0, &r), 0);
  free(holder);
  free(context);
}
