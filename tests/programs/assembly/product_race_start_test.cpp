// How far a race start goes in the product: the switchboard's race start queues the
// race-bound loading module over the product's installed tables, and the real game loop
// runs it, the loading page and the gameplay module it makes, step by step, until the start
// stops. The test names the stop, so a start that goes further shows as a change here.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/game/audio_services.h"
#include "files/archive_set.h"
#include "files/boot/boot_service.h"
#include "files/font_renderer.h"
#include "files/read_queue.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/font/font.h"
#include "gfx/world/stream_blit.h"
#include "gfx/world/light_table.h"
#include "game/world/world_holder.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/services/source_worker.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"
#include "script/host/script_host_tables.h"
#include "tests/support/font_builder.h"
#include "tests/support/loading_page_rig.h"
#include "tests/support/loct_builder.h"
#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"
#include "tests/support/poll.h"
#include "tests/support/script_archive.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/loading_page_module.h"
#include "ui/shell/screen_switchboard.h"
#include "ui/text/loc_text.h"

namespace {

// The draw context's slots with that name.
int slots_named(const DrawContext* d, const char* name) {
  int n = 0;
  for (const TextureSlot* slot : d->textures.slots)
    n += slot && slot->name && strcmp(slot->name, name) == 0 ? 1 : 0;
  return n;
}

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

// What the race's disc holds beside the loading pages: the overlay text table, the script
// archive and the debug font the course load reads.
std::vector<XisoInputFile> race_disc() {
  LoctBuildShape overlay;
  overlay.rows = {{name_hash("kT_OVRCMNLoading"), "LOADING"}};
  // The script archive with one master and a main package the course's bind opens.
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> names = script_master_debug_bytes({"intro"}, &offsets);
  ScriptArchive scripts;
  scripts.master(script_master_bytes({{1, 100, offsets[0]}}));
  scripts.master_debug(names);
  scripts.main_package(big_build({big_member("notes", "course")}));
  // The debug font the course load opens.
  const std::string font = font_build(TestFontShape{});
  return {{"data/locale/ovamer.loc", loct_build(overlay)},
          {archive_set_path(4), scripts.build()},
          {"data/fonts/debugfnt.ffn", std::vector<uint8_t>(font.begin(), font.end())}};
}

// The double runs a submitted job's load entry at once, on the test's thread; while it runs
// that thread is the rig's worker with the job current, as the worker's own thread is.
SourceWorker* g_worker = nullptr;
int (*g_submit)(void*, SourceWorker*, EngineProcess*, int*) = nullptr;
int submit_on_worker(void* c, SourceWorker* w, EngineProcess* p, int* error) {
  g_worker->worker_identity = platform_thread_identity();
  g_worker->worker_started = 1;
  g_worker->current = &p->job;
  const int submitted = g_submit(c, w, p, error);
  g_worker->current = nullptr;
  g_worker->worker_started = 0;
  g_worker->worker_identity = 0;
  return submitted;
}

// The course load's states, watched: the last one asked and its answer.
int (*g_load_state)(void*, CourseLoader*, uint32_t) = nullptr;
uint32_t g_last_state = 0;
int g_state_answer = -1;
int watched_load_state(void* c, CourseLoader* loader, uint32_t state) {
  g_last_state = state;
  return g_state_answer = g_load_state(c, loader, state);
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
  std::unique_ptr<PageRig> r{new PageRig(true, true, race_disc())};
  FrameParts frame{r->draw};
  LoopLinksDouble links;
  ModuleLinks module_links = {};
  BootService* boot = static_cast<BootService*>(calloc(1, sizeof(BootService)));
  std::unique_ptr<FrontEndProcess> fe{new FrontEndProcess()};
  // What the begin words hand on and the rig has no system for: the boot service's bank slot
  // tables (the script host's leaf targets) and the session's event set-up, whose contents
  // nothing reads before the course load opens its world, and its sound services, whole but
  // with no live sound system (so the retire has no sound to stop); they carry the renderer
  // and its owner link, as the boot's sound start leaves them.
  alignas(16) uint8_t anim_slots[64] = {}, sound_slots[64] = {}, setup[64] = {};
  std::unique_ptr<AudioServices> audio{new AudioServices()};
  // A loaded game data holds every section, as its load leaves them: one enable byte each,
  // the value record and the marker record.
  uint8_t section_bytes[GAME_DATA_SECTIONS][4] = {};
  SectionValueRecord section_values = {};
  MarkerSection section_marker = {};
  // The game module's script host as the boot's bind leaves it: open over the script
  // archive the boot's archive set mounted from the disc, its package loader linked over a
  // read queue, its leaf targets the boot's bank slot tables.
  MountedArchive* archive_slots[ARCHIVE_SET_SLOTS] = {};
  ScriptHost* host = new ScriptHost();
  AsyncReadQueue reads = {};
  ScriptPackageQueue packages = {};
  int32_t channel = 10;
  // The module's light record, which the product's start hands the links as a whole (its
  // table is loaded by the course load itself).
  WorldLights lights = {};
  // The render module's open installs the graphics' fonts; the rig's renderer is not opened
  // through it.
  const FontRendererOps* old_fonts = font_renderer_install(gfx_font_renderer_ops());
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
    g_load_state = course_ops.load_state;
    course_ops.load_state = watched_load_state;
    g_last_state = 0;
    g_state_answer = -1;
    loading_page_ops_install(r->old_ops);  // the product's creator, not the rig's double
    GameLoop& loop = r->bridge.loop;
    loop_links_double_init(&links, &clock);
    links.worker = &r->worker_record;
    links.frames_per_event = 1;
    g_worker = &r->worker_record;
    g_submit = links.links.source_worker_submit;
    links.links.source_worker_submit = submit_on_worker;
    ok = ok && game_loop_init(&loop, kBridge, &r->host);
    loop.links = &links.links;
    loop.neighbours = &product_state()->game.neighbours;  // the product loop's own
    loop.stop_request = &quit;
    ok = ok && game_loop_bind_source(&loop);
    module_links.services = r->services;
    module_links.host = &r->host;
    module_links.loop = &loop;
    module_links.boot = boot;
    module_links.light_table = &lights;
    // The module's text set, made as the boot's link set-up makes it: the product's own
    // creator through the loop's neighbours.
    int texts_ready = 0;
    ok = ok && module_texts_prepare(&module_links, &texts_ready) == 0 && texts_ready == 1;
    r->shell.services = &module_links.services;
    r->shell.lights = &lights;
    r->module->links = &module_links;
    r->module->created = 1;
    r->module->start_complete = 1;
    ok = ok && game_module_register(r->module) == 0;
    r->lc.boot = boot;
    boot->sound.system = audio.get();
    // The boot's sound start leaves the renderer and its owner link on the services.
    audio->renderer = r->services.renderer;
    audio->draw = r->services.draw_context;
    boot->anim_slots = reinterpret_cast<AnimBankSlots*>(anim_slots);
    boot->sound_slots = reinterpret_cast<SoundBankSlots*>(sound_slots);
    for (uint32_t i = 0; i < GAME_DATA_SECTIONS; ++i) r->data.sections[i] = section_bytes[i];
    r->data.sections[10] = reinterpret_cast<uint8_t*>(&section_values);
    section_marker.marker.index = -1;
    r->data.sections[13] = reinterpret_cast<uint8_t*>(&section_marker);
    boot->archives.slots = archive_slots;
    boot->archives.service = r->files.service;
    ok = ok && archive_set_mount_one(&boot->archives, archive_set_path(4), 0, 4);
    script_host_init(host);
    int32_t status = 0;
    ok = ok && script_host_open(host, r->files.service, r->priority, &status);
    host->targets.set = 1;
    host->targets.animation = boot->anim_slots;
    host->targets.sound = boot->sound_slots;
    host->targets.slot_count = &channel;
    int32_t error = 0;
    ok = ok && async_read_queue_init(&reads, r->files.service, &error);
    ok = ok && script_host_loader_link(host, &packages, &reads) == 0;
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
    // The module's release frees the world holder its record holds.
    world_holder_record_release(r->module->world_holder);
    r->module->script_host = nullptr;
    r->session.event_setup = nullptr;
    game_module_unregister(r->module);
    if (host->files) {
      StepResult done = {};
      poll_until_done([&] {
        script_host_close(host, &done);
        return done.done != 0;
      });
    }
    int32_t error = 0;
    if (reads.service) async_read_queue_shutdown(&reads, &error);
    if (boot->archives.service) archive_set_unmount_one(&boot->archives, 4);
    free(boot);
    delete host;
    font_renderer_install(old_fonts);
    if (module_links.services.texts) {
      int32_t e = 0;
      loct_unload_all(module_links.services.texts, module_links.services.file_service, &e);
      free(module_links.services.texts);
    }
    product_state()->gameplay_course.begin_words = g_begin_words;
    product_state()->course.load_begin_check = g_begin_check;
    product_state()->course.load_state = g_load_state;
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
// the gameplay module (the event mode reset through the product loop's neighbours passes)
// and ends. The gameplay's load preparation takes the product's begin words and begins the
// gameplay loader; the course load's begin check finds the module's texts and light record,
// and its job, run as the worker's current one, goes through the course load's states: the
// meter, the overlay texts read from the disc into the module's set, the texture marks, the
// script host's bind (the package, its main archive and masters from the disc's script
// archive), the player world, game data section 0, the debug font from the disc, the game
// data's pending load, the prefix buckets, the course cameras, the stream blit (its texture
// slot made and named on the renderer), the world actor list, the world open (the module's
// world holder, made by the begin words in the module's record, opens over the render
// settings the sound services lend) and the region bind. The course script open (state 16)
// answers 129: it is unbuilt; the job ends with it and the loop stops on it. The module close
// retires the course load from the engine thread to its end: the world holder closes, the
// stream blit's slot is given back, the script host comes apart from the freed context, and
// every process closes.
TEST(ProductRaceStart, TheStartStopsAtTheCourseLoadsScriptOpen) {
  RaceRig rig;
  ASSERT_TRUE(rig.ok);
  const RaceStop s = rig.run(3000);
  const std::string where = testing::PrintToString(s.frames) + " frames, stderr:\n" + s.err;
  EXPECT_EQ(s.status, ZARN_ENOTSUP) << where;
  EXPECT_TRUE(s.page_seen) << where;
  EXPECT_EQ(s.page_start_step, (uint32_t)LOADING_PAGE_STEPS_DONE) << "the page's start ended; " << where;
  EXPECT_EQ(s.page_error, 0u) << where;
  EXPECT_TRUE(s.gameplay_made) << where;
  EXPECT_FALSE(s.gameplay_current) << where;
  EXPECT_EQ(g_begin_asks, 1) << where;
  EXPECT_EQ(g_begin_answer, 0) << "the begin words are the product's; " << where;
  EXPECT_EQ(g_check_asks, 1) << where;
  EXPECT_EQ(g_check_answer, 0) << "the module's services and links are whole; " << where;
  EXPECT_EQ(g_last_state, 16u) << "the script open, past the world open and the region bind; " << where;
  EXPECT_EQ(g_state_answer, ZARN_ENOTSUP) << "the script open is unbuilt; " << where;
  EXPECT_EQ(s.gameplay_boot_linked, 1u) << "the load preparation passed; " << where;
  EXPECT_EQ(s.load_error, ZARN_ENOTSUP) << where;
  EXPECT_NE(s.err.find("native gameplay load failed: error=129 loader=1 prefix=16 course=0"), std::string::npos)
      << where;

  // What the states before it made, still held until the close.
  const GameplayModuleCourse& course = product_state()->gameplay_course;
  ASSERT_NE(course.module, nullptr) << "the loader was begun";
  EXPECT_EQ(course.loader.phase, 1u) << "in its course load";
  EXPECT_EQ(course.loader.load.load_state, 16u);
  EXPECT_EQ(course.loader.load.world_opened, 1u);
  WorldHolder* holder = world_holder_of_record(rig.r->module->world_holder);
  ASSERT_NE(holder, nullptr) << "the begin words made the module's world holder";
  EXPECT_EQ(course.module->context.course_slots.world, holder) << "the context's world is the module's holder";
  EXPECT_EQ(holder->open, 1u);
  EXPECT_EQ(holder->render_settings, rig.r->draw.renderer()->settings) << "the sound services' renderer's settings";
  EXPECT_EQ(holder->bound, 1u) << "the region bind bound it";
  EXPECT_EQ(course.loader.load.lights_loaded, 0u);
  EXPECT_EQ(course.loader.load.script_bind.stage, 5u) << "the script host's bind ran to its end";
  EXPECT_EQ(rig.host->gameplay, &course.module->context);
  LocTextSet* texts = rig.module_links.services.texts;
  ASSERT_NE(texts, nullptr);
  ASSERT_NE(texts->tables[LOCT_GROUP_OVERLAY * 4], nullptr);
  EXPECT_EQ(texts->tables[LOCT_GROUP_OVERLAY * 4]->loaded, 1u) << "the overlay texts came from the disc";
  const uint16_t* text = nullptr;
  int32_t e = 0;
  ASSERT_EQ(loct_lookup(texts, name_hash("kT_OVRCMNLoading"), &text, &e), 1);
  EXPECT_EQ(text[0], 'L');
  const StreamBlit* blit = course.module->context.course_slots.stream_blit;
  ASSERT_NE(blit, nullptr) << "the stream blit was made";
  DrawContext* draw = rig.module_links.services.draw_context;
  ASSERT_NE(draw, nullptr);
  ASSERT_GE(blit->slot, 0);
  const TextureSlot* blit_slot = texture_slot_at(&draw->textures, blit->slot);
  ASSERT_NE(blit_slot, nullptr);
  EXPECT_EQ(blit_slot->width, 256u);
  EXPECT_EQ(blit_slot->height, 256u);
  EXPECT_EQ(slots_named(draw, "StreamBlitTex"), 1);
  EXPECT_EQ(blit->captured, 0u) << "nothing was captured";

  EXPECT_EQ(rig.close(), 0) << "every process the start made closes";
  EXPECT_EQ(slots_named(draw, "StreamBlitTex"), 0) << "the retire gave the stream blit's slot back";
  EXPECT_EQ(holder->open, 0u) << "the retire closed the world holder";
  EXPECT_EQ(holder->render_settings, nullptr);
  EXPECT_EQ(rig.r->module->gameplay_process, nullptr);
  EXPECT_EQ(rig.r->module->gameplay_context, nullptr);
  EXPECT_EQ(course.module, nullptr) << "the close retired the course load to its end";
  EXPECT_EQ(rig.host->gameplay, nullptr) << "the script host came apart from the context";
  EXPECT_EQ(rig.host->registry.owner, nullptr);
  EXPECT_EQ(rig.host->slots_open, 0);
  EXPECT_EQ(game_module_event_mode_retire(rig.r->module), 0);
}

// The module close gives back what the course load's states took, so the start goes as far
// each time: more starts than the product keeps course camera sets for.
TEST(ProductRaceStart, EachStartStopsAtTheSameStateAndGivesBackWhatItTook) {
  for (int i = 0; i < 6; ++i) {
    RaceRig rig;
    ASSERT_TRUE(rig.ok) << "start " << i;
    const RaceStop s = rig.run(3000);
    EXPECT_EQ(g_last_state, 16u) << "start " << i << ", stderr:\n" << s.err;
    EXPECT_EQ(s.status, ZARN_ENOTSUP) << "start " << i;
    EXPECT_EQ(product_state()->gameplay_course.loader.load.load_state, 16u) << "start " << i;
    EXPECT_EQ(rig.close(), 0) << "start " << i;
    EXPECT_EQ(product_state()->gameplay_course.module, nullptr) << "start " << i;
    EXPECT_EQ(slots_named(rig.module_links.services.draw_context, "StreamBlitTex"), 0) << "start " << i;
  }
}

}  // namespace
