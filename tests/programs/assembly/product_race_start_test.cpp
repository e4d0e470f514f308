// How far a race start goes in the product: the switchboard's race start queues the
// race-bound loading module over the product's installed tables, and the real game loop
// runs it, the loading page and the gameplay module it makes, step by step, until the start
// stops. The test names the stop, so a start that goes further shows as a change here.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "files/boot/boot_service.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"
#include "tests/support/loading_page_rig.h"
#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/loading_page_module.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// The product's begin words entry, watched: how often the gameplay asked and what it answered.
int (*g_begin_words)(GameplayModuleCourse*, GameplayModule*, GameplayLoaderBegin*) = nullptr;
int g_begin_asks = 0;
int g_begin_answer = -1;
int watched_begin_words(GameplayModuleCourse* c, GameplayModule* m, GameplayLoaderBegin* out) {
  ++g_begin_asks;
  return g_begin_answer = g_begin_words(c, m, out);
}

// The course load's begin check, watched the same way: the first record the course load
// asks for after the begin words.
int (*g_begin_check)(void*, CourseLoader*, GameplayContext*) = nullptr;
int g_check_asks = 0;
int g_check_answer = -1;
int watched_begin_check(void* c, CourseLoader* loader, GameplayContext* g) {
  ++g_check_asks;
  return g_check_answer = g_begin_check(c, loader, g);
}

EngineBridge* const kBridge = reinterpret_cast<EngineBridge*>(0x2000);

// Where a start stopped: the loop's failure status, how far the hand-over went and the
// first line the run printed.
struct RaceStop {
  int frames = 0;
  int status = 0;
  bool page_seen = false;
  bool gameplay_made = false;
  bool gameplay_current = false;
  uint32_t gameplay_boot_linked = 0;
  int32_t load_error = 0;
  uint32_t page_start_step = 0;
  uint32_t page_error = 0;
  std::string err;
};

// The page rig's records as the product's loop sees them: the product's loading page creator
// (the gameplay module over the product's request), the game module registered with its
// links, a boot record and the front end the switchboard starts the race from. The loading
// sound stays the rig's double: the rig has no sound system.
struct RaceRig {
  // Before the rig, so its doubles go in over the product's tables.
  bool installed = product_assembly_install() == 0;
  ManualClock clock;
  ManualClockScope scope{&clock};
  std::unique_ptr<PageRig> r{new PageRig()};
  FrameParts frame{r->draw};
  LoopLinksDouble links;
  ModuleLinks module_links = {};
  BootService* boot = static_cast<BootService*>(calloc(1, sizeof(BootService)));
  std::unique_ptr<FrontEndProcess> fe{new FrontEndProcess()};
  // What the begin words hand on and the rig has no system for: the boot service's sound
  // services and bank slot tables, the game module's script host and the session's event
  // set-up. Nothing reads them before the course load opens its world.
  alignas(16) uint8_t audio[64] = {}, anim_slots[64] = {}, sound_slots[64] = {}, setup[64] = {};
  ScriptHost* host = static_cast<ScriptHost*>(calloc(1, sizeof(ScriptHost)));
  int32_t quit = 0;
  bool ok = true;

  RaceRig() {
    ok = installed && r->ok && frame.ok;
    GameplayModuleCourse& course = product_state()->gameplay_course;
    g_begin_words = course.begin_words;
    course.begin_words = watched_begin_words;
    g_begin_asks = 0;
    g_begin_answer = -1;
    CourseOps& course_ops = product_state()->course;
    g_begin_check = course_ops.load_begin_check;
    course_ops.load_begin_check = watched_begin_check;
    g_check_asks = 0;
    g_check_answer = -1;
    loading_page_ops_install(r->old_ops);  // the product's creator, not the rig's double
    GameLoop& loop = r->bridge.loop;
    loop_links_double_init(&links, &clock);
    links.worker = &r->worker_record;
    links.frames_per_event = 1;
    ok = ok && game_loop_init(&loop, kBridge, &r->host);
    loop.links = &links.links;
    loop.neighbours = &product_state()->game.neighbours;  // the product loop's own
    loop.stop_request = &quit;
    ok = ok && game_loop_bind_source(&loop);
    module_links.services = r->services;
    module_links.host = &r->host;
    module_links.loop = &loop;
    module_links.boot = boot;
    r->shell.services = &module_links.services;
    r->module->links = &module_links;
    r->module->created = 1;
    r->module->start_complete = 1;
    ok = ok && game_module_register(r->module) == 0;
    r->lc.boot = boot;
    boot->sound.system = reinterpret_cast<AudioServices*>(audio);
    boot->anim_slots = reinterpret_cast<AnimBankSlots*>(anim_slots);
    boot->sound_slots = reinterpret_cast<SoundBankSlots*>(sound_slots);
    r->module->script_host = host;
    r->session.event_setup = reinterpret_cast<EventSetup*>(setup);
    r->shell.launch = &r->lc;
    r->launch.images.loaded = 0x1F;
    for (int32_t& selector : r->launch.images.selectors) selector = -1;
    fe->ctx = &r->shell;
  }
  // The loop's processes closed through their destroy slots, as the engine's retirement
  // closes them; the number that never reported done.
  int close() {
    int left = 0;
    GameLoop& loop = r->bridge.loop;
    for (EngineProcess** slot : {&loop.next, &loop.current}) {
      EngineProcess* p = *slot;
      bool done = p == nullptr;
      for (int i = 0; !done && p->ops && i < 1000; ++i) done = p->ops->destroy(p) >> ENGINE_RESULT_DONE_SHIFT & 1;
      left += done ? 0 : 1;
      *slot = nullptr;
    }
    return left;
  }
  ~RaceRig() {
    close();
    // The module's retirement gives back what the gameplay's event mode reset made.
    game_module_event_mode_retire(r->module);
    r->module->script_host = nullptr;
    r->session.event_setup = nullptr;
    game_module_unregister(r->module);
    free(boot);
    free(host);
    product_state()->gameplay_course.begin_words = g_begin_words;
    product_state()->course.load_begin_check = g_begin_check;
  }

  // The switchboard's race start, then the loop until the start stops or the bound runs out.
  RaceStop run(int bound) {
    RaceStop s;
    GameLoop& loop = r->bridge.loop;
    uint32_t err = 0;
    if (!fe_start_race(fe.get(), &err)) {
      s.status = (int)err;
      return s;
    }
    testing::internal::CaptureStderr();
    int status = -1;
    if (!game_loop_begin(&loop, loop.next, &status)) {
      s.status = status;
      s.err = testing::internal::GetCapturedStderr();
      return s;
    }
    for (; s.frames < bound; ++s.frames) {
      clock.now_ns += 16700000;
      loop_links_deliver(&links, 1);
      int running = 0;
      status = 0;
      const int drew = game_loop_frame(&loop, &running, &status);
      GameplayModule* g = nullptr;
      for (EngineProcess* p : {loop.current, loop.next}) {
        if (p && p->ops == loading_page_race_ops()) {
          const LoadingPageModule* page = reinterpret_cast<const LoadingPageModule*>(p);
          s.page_seen = true;
          s.page_start_step = page->start_step;
          s.page_error = page->error;
        }
        if (p && p->job.run == gameplay_load_entry) g = reinterpret_cast<GameplayModule*>(p);
      }
      if (g) {
        s.gameplay_made = true;
        s.gameplay_current = loop.current == &g->header;
        s.load_error = g->header.job.error;
        s.gameplay_boot_linked = g->boot_linked;
      }
      if (!drew && status != 0) {
        s.status = status;
        break;
      }
    }
    s.err = testing::internal::GetCapturedStderr();
    return s;
  }
};

// Where the start stops today: the loading module hands over to the race-bound loading
// page, whose load (the race's pictures and portraits) runs to its end; its start queues
// the gameplay module (the event mode reset through the product loop's neighbours passes),
// whose load preparation takes the product's begin words (the world holder storage, the
// region record, the link block, the roster selection, the module links and the two owner
// identities) and begins the gameplay loader. The loader's link check passes; the course
// load's begin check then wants what the rig's services and links do not have (the texts and
// the world light table): 120, latched by the page's start at its gameplay step, and the loop
// stops with it before any course load step. The gameplay module it queued still closes.
TEST(ProductRaceStart, TheStartStopsAtTheCourseLoadsBeginCheck) {
  RaceRig rig;
  ASSERT_TRUE(rig.ok);
  const RaceStop s = rig.run(3000);
  const std::string where = testing::PrintToString(s.frames) + " frames, stderr:\n" + s.err;
  EXPECT_EQ(s.status, ZARN_ENODATA) << where;
  EXPECT_TRUE(s.page_seen) << where;
  EXPECT_EQ(s.page_start_step, 1u) << "the page's gameplay step; " << where;
  EXPECT_EQ(s.page_error, (uint32_t)ZARN_ENODATA) << where;
  EXPECT_TRUE(s.gameplay_made) << where;
  EXPECT_FALSE(s.gameplay_current) << where;
  EXPECT_EQ(g_begin_asks, 1) << where;
  EXPECT_EQ(g_begin_answer, 0) << "the begin words are the product's; " << where;
  EXPECT_EQ(g_check_asks, 1) << "the loader's own checks passed; " << where;
  EXPECT_EQ(g_check_answer, ZARN_ENODATA) << where;
  EXPECT_EQ(rig.r->services.texts, nullptr) << "the rig has no texts";
  EXPECT_EQ(rig.module_links.light_table, nullptr) << "nor a world light table";
  EXPECT_EQ(s.gameplay_boot_linked, 0u) << "the load preparation failed; " << where;
  EXPECT_EQ(product_state()->gameplay_course.module, nullptr) << "no loader was begun";
  EXPECT_EQ(product_state()->gameplay_course.loader.phase, 0u) << "the failed begin left the loader idle";
  EXPECT_EQ(s.load_error, 0) << "no course load ran; " << where;
  EXPECT_EQ(s.err.find("native gameplay load failed"), std::string::npos) << where;
  EXPECT_EQ(rig.close(), 0) << "every process the start made closes";
  EXPECT_EQ(rig.r->module->gameplay_process, nullptr);
  EXPECT_EQ(rig.r->module->gameplay_context, nullptr);
  EXPECT_EQ(game_module_event_mode_retire(rig.r->module), 0);
}

}  // namespace
