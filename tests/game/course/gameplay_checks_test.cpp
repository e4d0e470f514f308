// The gameplay loader's landed checks over plain records, a file service whose owner is
// the test's thread and a worker whose current job the cases set.
#include <stdlib.h>

#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "files/boot/boot_neighbours.h"
#include "game/course/gameplay_checks.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/services/source_worker.h"
#include "tests/support/file_service_rig.h"

namespace {

// Each row builds a new Fixture, lets a small lambda alter it, and compares what
// gameplay_check_run returns with the expected code. The loader, module, context, services and
// worker are joined by plain pointers, so breaking one link or word reaches one refusal. Rows
// about the calling thread run the check on a helper thread instead. The second test gives every
// check a loader with no context at all. The address of g_word fills service pointers that must be
// non-null, without building those services.
uint64_t g_word;

// A context that every check passes: loaded, presented, handed over on this thread.
struct Fixture {
  // Declared first, so it is destroyed last, after the loader. The thread that builds the fixture
  // is the one the retire rows count as the file thread.
  FileServiceRig files{file_service_one_file()};
  // The calloc records start as zero bytes, so whatever the constructor does not set reads as null
  // or 0: the worker has no current job and no transition runs. The destructor must free each of
  // them by hand.
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  DrawContext* draw = (DrawContext*)calloc(1, sizeof(DrawContext));
  GameLoop* loop = (GameLoop*)calloc(1, sizeof(GameLoop));
  SourceWorker* worker = (SourceWorker*)calloc(1, sizeof(SourceWorker));
  std::unique_ptr<GameplayLoader> loader{new GameplayLoader()};
  ModuleLinks links{};
  RenderSettings settings{};
  // Two distinct jobs: the loader is linked to job, while other_job is some other work. A current
  // job equal to job makes the job check busy, and other_job leaves it at 0, though the attach
  // check refuses either way round.
  SourceJob job{}, other_job{};
  // Only the addresses of these bytes are used. The roster's address also doubles as the wrong
  // game data and the wrong script host in later rows.
  uint8_t script_host = 0, roster = 0;

  Fixture() {
    // The worker is raw zeroed memory, so its mutex has to be initialised before a check can lock
    // it. EXPECT is used because a fatal assertion cannot return from a constructor.
    EXPECT_EQ(platform_mutex_init(&worker->mutex), 0);
    module->host = &files.context;
    module->links = &links;
    module->gameplay_context = context;
    module->script_host = (ScriptHost*)&script_host;
    links.loop = loop;
    loop->source = worker;
    links.services.file_service = files.service;
    links.services.game_data = (GameDataService*)&g_word;
    links.services.draw_context = draw;
    links.services.renderer = (GameRenderer*)&g_word;
    links.services.texts = (LocTextSet*)&g_word;
    context->module = module;
    context->course_slots.world = holder;
    // The script host is stored in the module, the context and the loader. The handover refuses
    // when the context's is null or the loader's differs.
    context->script_host = (ScriptHost*)&script_host;
    // The pending state and the loader's replay_requested word go together: normal with 0, replay
    // with 1. Either mixed pair makes the handover answer ZARN_ENOTSUP.
    context->pending = GAMEPLAY_PENDING_NORMAL;
    holder->render_settings = &settings;
    // The render settings must be bound to the draw context that the services hold, or the
    // handover answers ZARN_ENODATA.
    settings.bound = draw;
    GameplayLoader* l = loader.get();
    l->load.link.context = context;
    l->load.link.job = &job;
    l->load.link.worker = worker;
    l->load.script_host = &script_host;
    l->load.players.context = context;
    // Has to be the same pointer as the services' game data, because the begin check compares the
    // two.
    l->links.game_data = links.services.game_data;
    l->roster = &roster;
    l->presentation.record.open = 1;
    // Links the players' load to the presentation record. Without it the handover answers
    // ZARN_ENODATA, not the ZARN_ENOTSUP that a closed or closing record gives.
    l->presentation.record.load = &l->presentation.load;
  }
  ~Fixture() {
    // The mutex lies inside the worker's block, so it is destroyed before that block is freed.
    platform_mutex_destroy(&worker->mutex);
    free(worker);
    free(loop);
    free(draw);
    free(holder);
    free(context);
    free(module);
  }
  // Runs one check on the calling thread or on a new one. The thread captures rc by reference, so
  // the join must come before the return: it keeps rc alive and makes the thread's write visible.
  int run(GameplayCheck which, bool off_thread) {
    if (!off_thread) return gameplay_check_run(loader.get(), which);
    int rc = -1;
    std::thread t([&] { rc = gameplay_check_run(loader.get(), which); });
    t.join();
    return rc;
  }
};

// One row: set edits a fresh fixture before the check runs. off_thread stays last with a default,
// so that most rows can leave it out.
struct Case {
  const char* what;
  GameplayCheck check;
  std::function<void(Fixture&)> set;
  int expected;
  bool off_thread = false;
};

}  // namespace

TEST(GameplayChecks, EachCheckRefusesWithItsCode) {
  const auto none = [](Fixture&) {};
  // The off-thread rows change nothing in the fixture, so the thread alone explains their
  // ZARN_EPERM. The starting row also uses the untouched fixture, whose zeroed module was never
  // marked as starting.
  const Case cases[] = {
      {"begin: all present", GAMEPLAY_CHECK_BEGIN_LINKS, none, 0},
      {"begin: before the course load links the context", GAMEPLAY_CHECK_BEGIN_LINKS,
       [](Fixture& f) {
         // With no context on the course load's link, the begin check falls back to the one in the
         // loader's links. The next row leaves both empty and gets ZARN_EINVAL.
         f.loader->load.link.context = nullptr;
         f.loader->links.context = f.context;
       },
       0},
      {"begin: no context anywhere", GAMEPLAY_CHECK_BEGIN_LINKS,
       [](Fixture& f) { f.loader->load.link.context = nullptr; }, ZARN_EINVAL},
      {"begin: no services", GAMEPLAY_CHECK_BEGIN_LINKS, [](Fixture& f) { f.module->links = nullptr; }, ZARN_EINVAL},
      {"begin: another game data", GAMEPLAY_CHECK_BEGIN_LINKS, [](Fixture& f) { f.loader->links.game_data = &f.roster; },
       ZARN_EINVAL},
      {"begin: no roster", GAMEPLAY_CHECK_BEGIN_LINKS, [](Fixture& f) { f.loader->roster = nullptr; }, ZARN_EINVAL},
      {"begin: no script host", GAMEPLAY_CHECK_BEGIN_LINKS, [](Fixture& f) { f.module->script_host = nullptr; },
       ZARN_EINVAL},
      {"attach: idle worker", GAMEPLAY_CHECK_ATTACH, none, 0},
      {"attach: no worker", GAMEPLAY_CHECK_ATTACH, [](Fixture& f) { f.loop->source = nullptr; }, ZARN_EINVAL},
      {"attach: off the engine thread", GAMEPLAY_CHECK_ATTACH, none, ZARN_EPERM, true},
      {"attach: worker runs a job", GAMEPLAY_CHECK_ATTACH, [](Fixture& f) { f.worker->current = &f.other_job; },
       ZARN_EBUSY},
      {"starting: the module is not starting", GAMEPLAY_CHECK_STARTING, none, ZARN_EPERM},
      {"phase 2: no services", GAMEPLAY_CHECK_PHASE2, [](Fixture& f) { f.module->links = nullptr; }, ZARN_EINVAL},
      {"ready: current context", GAMEPLAY_CHECK_READY_WORDS, none, 0},
      {"ready: another context is current", GAMEPLAY_CHECK_READY_WORDS,
       [](Fixture& f) { f.module->gameplay_context = nullptr; }, ZARN_EBUSY},
      {"job: ended", GAMEPLAY_CHECK_JOB_RUNNING, none, 0},
      {"job: another job runs", GAMEPLAY_CHECK_JOB_RUNNING, [](Fixture& f) { f.worker->current = &f.other_job; }, 0},
      {"job: still running", GAMEPLAY_CHECK_JOB_RUNNING, [](Fixture& f) { f.worker->current = &f.job; }, ZARN_EBUSY},
      {"job: not the loading worker", GAMEPLAY_CHECK_JOB_RUNNING, [](Fixture& f) { f.loop->source = nullptr; },
       ZARN_EBUSY},
      {"detach: engine thread", GAMEPLAY_CHECK_DETACH, none, 0},
      {"detach: off the engine thread", GAMEPLAY_CHECK_DETACH, none, ZARN_EPERM, true},
      {"detach: no services", GAMEPLAY_CHECK_DETACH, [](Fixture& f) { f.module->links = nullptr; }, ZARN_EINVAL},
      {"handover: normal load", GAMEPLAY_CHECK_ACTIVATION_HANDOVER, none, 0},
      {"handover: replay load", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) {
         // Both words change together here. The two rows after this change one each and are
         // refused.
         f.loader->load.players.replay_requested = 1;
         f.context->pending = GAMEPLAY_PENDING_REPLAY;
       },
       0},
      {"handover: replay load at the normal pending state", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.loader->load.players.replay_requested = 1; }, ZARN_ENOTSUP},
      {"handover: normal load at the replay pending state", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.context->pending = GAMEPLAY_PENDING_REPLAY; }, ZARN_ENOTSUP},
      {"handover: not the module's context", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.module->gameplay_context = nullptr; }, ZARN_ENOTSUP},
      {"handover: presentation closing", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.loader->presentation.record.closing = 1; }, ZARN_ENOTSUP},
      {"handover: presentation not open", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.loader->presentation.record.open = 0; }, ZARN_ENOTSUP},
      {"handover: a transition runs", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.context->transition_busy = 1; }, ZARN_ENOTSUP},
      {"handover: no render settings", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.holder->render_settings = nullptr; }, ZARN_ENOTSUP},
      {"handover: no texts", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.links.services.texts = nullptr; }, ZARN_ENOTSUP},
      {"handover: no script host", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.context->script_host = nullptr; }, ZARN_ENOTSUP},
      {"handover: another script host", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.loader->load.script_host = &f.roster; }, ZARN_ENOTSUP},
      {"handover: no players load", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.loader->presentation.record.load = nullptr; }, ZARN_ENODATA},
      {"handover: another draw context", GAMEPLAY_CHECK_ACTIVATION_HANDOVER,
       [](Fixture& f) { f.settings.bound = nullptr; }, ZARN_ENODATA},
      {"activation: presentation open", GAMEPLAY_CHECK_ACTIVATION_CALL, none, 0},
      {"activation: presentation gone", GAMEPLAY_CHECK_ACTIVATION_CALL,
       [](Fixture& f) { f.loader->presentation.record.open = 0; }, ZARN_EBUSY},
      {"activation: presentation closing", GAMEPLAY_CHECK_ACTIVATION_CALL,
       [](Fixture& f) { f.loader->presentation.record.closing = 1; }, ZARN_EBUSY},
      {"retire: engine and file thread", GAMEPLAY_CHECK_RETIRE_CALL, none, 0},
      {"retire: no host", GAMEPLAY_CHECK_RETIRE_CALL, [](Fixture& f) { f.module->host = nullptr; }, ZARN_EINVAL},
      {"retire: no file service", GAMEPLAY_CHECK_RETIRE_CALL,
       [](Fixture& f) { f.links.services.file_service = nullptr; }, ZARN_EINVAL},
      {"retire: off the engine thread", GAMEPLAY_CHECK_RETIRE_CALL, none, ZARN_EPERM, true},
      {"retire: no merge", GAMEPLAY_CHECK_RETIRE_MERGE, none, 0},
      {"retire idle: nothing runs", GAMEPLAY_CHECK_RETIRE_IDLE, none, 0},
      {"retire idle: context busy", GAMEPLAY_CHECK_RETIRE_IDLE, [](Fixture& f) { f.context->busy_word = 1; },
       ZARN_EBUSY},
      {"retire idle: replay restore", GAMEPLAY_CHECK_RETIRE_IDLE,
       [](Fixture& f) { f.context->replay_restore_hold[1] = 1; }, ZARN_EBUSY},
      {"retire idle: sound start runs", GAMEPLAY_CHECK_RETIRE_IDLE,
       [](Fixture& f) { f.loader->activation.sound_starting = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each row keeps one row's edits out of the next.
    Fixture f;
    c.set(f);
    EXPECT_EQ(f.run(c.check, c.off_thread), c.expected);
  }
}

TEST(GameplayChecks, ALoaderWithoutContextIsRefused) {
  GameplayLoader loader{};
  // The missing context comes before any other reason: even the merge check, which passes on the
  // fixture, and the starting check, which answers ZARN_EPERM there, give ZARN_EINVAL here. The
  // streamed index tells which check failed.
  for (uint32_t i = 0; i < GAMEPLAY_CHECK_COUNT; ++i) {
    EXPECT_EQ(gameplay_check_run(&loader, (GameplayCheck)i), ZARN_EINVAL) << i;
  }
}
