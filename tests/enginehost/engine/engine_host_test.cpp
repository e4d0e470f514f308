// The engine host: its host-side defaults and refusals in this process, and the whole
// run (start-up stages, main loop, retirement, exit rules) as a program whose neighbours
// follow a script.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "enginehost/engine/engine_host.h"
#include "host/common/status.h"
#include "host/media/media_open.h"
#include "host/services/engine_services.h"
#include "host/services/source_worker.h"
#include "tests/support/check_media.h"
#include "tests/support/engine_doubles.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/program_sandbox.h"
#include "tests/support/xbe_builder.h"
#include "tests/support/xiso_builder.h"

namespace {

VideoPreferences prefs(uint32_t aa, uint32_t w, uint32_t h) {
  VideoPreferences p = {};
  p.antialiasing = aa;
  p.render_width = w;
  p.render_height = h;
  p.window_width = 800;
  p.window_height = 600;
  p.frame_limit = 75;
  return p;
}

TEST(HostConfigDefaults, OutputSizeAndRecords) {
  struct Case {
    VideoPreferences prefs;
    uint32_t use;
    uint32_t w, h;
  } cases[] = {
      {prefs(0, 1920, 1080), 1, 1920, 1080}, {prefs(0, 1920, 1080), 0, 1280, 960},
      {prefs(1, 1024, 768), 1, 1280, 960},   {prefs(0, 2048, 2048), 1, 2048, 2048},
      {prefs(0, 2049, 1080), 1, 1280, 960},  {prefs(0, 1920, 2049), 1, 1280, 960},
  };
  for (const Case& c : cases) {
    EngineHostConfig config;
    memset(&config, 0xAB, sizeof config);
    host_config_fill_defaults(&config, &c.prefs, c.use);
    const EngineHostRenderParams& r = config.render;
    EXPECT_EQ(r.render.width, c.w);
    EXPECT_EQ(r.render.height, c.h);
    EXPECT_EQ(r.executor.output_width, c.w);
    EXPECT_EQ(r.presenter.output_height, c.h);
    EXPECT_EQ(r.render.colour_format, 37u);
    EXPECT_EQ(r.render.depth_format, 130u);
    EXPECT_EQ(r.render.samples, 1u);
    EXPECT_EQ(r.title.version, 1u);
    EXPECT_EQ(r.title.request_wait_ms, 50u);
    EXPECT_EQ(r.session.mode, 1u);
    EXPECT_EQ(r.executor.caller_word, 0xABABABABu);  // left as it was
    EXPECT_EQ(r.executor.channel.slots, 8u);
    EXPECT_EQ(r.executor.channel.payload_per_slot, 134217728ull);
    EXPECT_EQ(r.executor.channel.payload_total, 1073741824ull);
    EXPECT_EQ(r.executor.device_budget, 2147483648ull);
    EXPECT_EQ(r.presenter.window_width, 800u);
    EXPECT_EQ(r.presenter.window_height, 600u);
    EXPECT_EQ(r.presenter.frame_limit, 75u);
    EXPECT_EQ(r.presenter.virtual_width, 640u);
    EXPECT_EQ(r.presenter.virtual_height, 480u);
  }
}

int record_slot(void* data) {
  std::vector<int>* order = (std::vector<int>*)((void**)data)[0];
  int slot = (int)(intptr_t)((void**)data)[1];
  order->push_back(slot);
  return slot == 5 && order->size() < 3 ? ZARN_EBUSY : 0;
}

TEST(CleanupTable, RunsNewestFirstAndKeepsAFailingSlot) {
  std::vector<int> order;
  CleanupTable table = {};
  void* data[64][2];
  for (int slot : {0, 5, 63}) {
    data[slot][0] = &order;
    data[slot][1] = (void*)(intptr_t)slot;
    table.slots[slot] = CleanupSlot{record_slot, data[slot]};
  }
  EXPECT_EQ(cleanup_table_run(&table), ZARN_EBUSY);
  EXPECT_EQ(order, (std::vector<int>{63, 5}));
  EXPECT_EQ(table.slots[63].callback, nullptr);
  EXPECT_NE(table.slots[5].callback, nullptr);
  EXPECT_NE(table.slots[0].callback, nullptr);
  EXPECT_EQ(cleanup_table_run(&table), 0);
  EXPECT_EQ(order, (std::vector<int>{63, 5, 5, 0}));
  for (const CleanupSlot& s : table.slots) EXPECT_EQ(s.callback, nullptr);
}

TEST(EngineHostCreate, RefusesBadConfigurations) {
  static const uint8_t key[16] = {};
  static const uint8_t blob[4] = {};
  static const AudioOutputConfig audio = {};
  static const uint8_t block[256] = {};
  EngineHostConfig good = {};
  good.filesystem = (XisoFilesystem*)&good;
  good.table_blob = blob;
  good.table_blob_size = sizeof blob;
  good.console_block = block;
  good.console_block_size = sizeof block;
  good.saves_folder = 3;
  good.audio = &audio;
  good.value_1500 = 1500;
  struct Case {
    const char* name;
    void (*edit)(EngineHostConfig*);
  } cases[] = {
      {"no file system", [](EngineHostConfig* c) { c->filesystem = nullptr; }},
      {"no blob", [](EngineHostConfig* c) { c->table_blob = nullptr; }},
      {"no blob size", [](EngineHostConfig* c) { c->table_blob_size = 0; }},
      {"no console block", [](EngineHostConfig* c) { c->console_block = nullptr; }},
      {"no console block size", [](EngineHostConfig* c) { c->console_block_size = 0; }},
      {"no audio", [](EngineHostConfig* c) { c->audio = nullptr; }},
      {"saves 0", [](EngineHostConfig* c) { c->saves_folder = 0; }},
      {"saves all ones", [](EngineHostConfig* c) { c->saves_folder = UINTPTR_MAX; }},
      {"save key length without key", [](EngineHostConfig* c) { c->save_key_length = 16; }},
      {"save key of 15", [](EngineHostConfig* c) { c->save_key = key, c->save_key_length = 15; }},
      {"console key length without key", [](EngineHostConfig* c) { c->console_key_length = 1; }},
      {"console key of 17", [](EngineHostConfig* c) { c->console_key = key, c->console_key_length = 17; }},
      {"no 1500", [](EngineHostConfig* c) { c->value_1500 = 0; }},
  };
  EngineDoubles* doubles = engine_doubles_create(EngineScript());
  const EngineNeighbours* n = engine_doubles_neighbours(doubles);
  for (const Case& c : cases) {
    EngineHostConfig config = good;
    c.edit(&config);
    EngineHost* host = nullptr;
    int error = 0;
    EXPECT_EQ(engine_host_create_with(&host, &config, n, &error), 0) << c.name;
    EXPECT_EQ(error, ZARN_EINVAL) << c.name;
    EXPECT_EQ(host, nullptr) << c.name;
  }
  int error = 0;
  EngineHost* occupied = (EngineHost*)&good;
  EXPECT_EQ(engine_host_create_with(&occupied, &good, n, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(engine_host_create_with(nullptr, &good, n, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  engine_doubles_free(doubles);
}

// A wake is refused while the engine is not waiting for one.
TEST(EngineHostWake, RefusedUnlessTheEngineWaits) {
  EngineHost* host = (EngineHost*)calloc(1, sizeof(EngineHost));
  ASSERT_EQ(platform_mutex_init(&host->mutex), 0);
  ASSERT_EQ(platform_cond_init(&host->cond, nullptr), 0);
  int error = 0;
  EXPECT_EQ(engine_host_wake(host, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  host->retirement.store(ZARN_EAGAIN);
  EXPECT_EQ(engine_host_wake(host, &error), 1);
  EXPECT_EQ(host->woken, 1u);
  host->finished.store(1);
  EXPECT_EQ(engine_host_wake(host, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  platform_cond_destroy(&host->cond);
  platform_mutex_destroy(&host->mutex);
  free(host);
}

TEST(EngineImageRead, InsideTheImageOnly) {
  std::vector<uint8_t> exe = xbe_build();
  std::vector<uint8_t> blob = xbe_native_table(exe);
  EngineHost* host = (EngineHost*)calloc(1, sizeof(EngineHost));
  host->config.table_blob = blob.data();
  host->config.table_blob_size = blob.size();
  uint8_t bytes[256];
  EXPECT_EQ(engine_image_read(host, ENGINE_IMAGE_BYTES_ADDRESS, bytes, sizeof bytes), 1);
  uint32_t value = 0;
  EXPECT_EQ(engine_image_read(host, ENGINE_IMAGE_VALUE_ADDRESS, &value, sizeof value), 1);
  EXPECT_EQ(engine_image_read(host, XBE_RDATA_ADDRESS - 4, bytes, 8), 0);
  EXPECT_EQ(engine_image_read(host, 0x10000000, bytes, 4), 0);
  std::vector<uint8_t> broken = blob;
  memset(broken.data(), 0, 8);
  host->config.table_blob = broken.data();
  EXPECT_EQ(engine_image_read(host, ENGINE_IMAGE_VALUE_ADDRESS, &value, sizeof value), 0);
  free(host);
}

// The program: the synthetic disc beside it, portable user data, the script in a file.
class EngineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    program_sandbox_open_with(&box_, ZARN_ENGINE_SCRIPT_PATH, ZARN_SYNTHETIC_CHECK_PATH, ZARN_SYNTHETIC_IMPORT_PATH);
    disc_ = box_.root + "/game.iso";
    ASSERT_TRUE(xiso_write(disc_, check_media_files(), XisoBuildOptions()));
  }
  void TearDown() override { program_sandbox_close(&box_); }

  ProcessResult run(const std::string& script, uint32_t time_limit_ms = 10000) {
    const std::string path = box_.root + "/script.txt";
    file_put(path, script);
    ProcessOptions options = box_.options;
    options.time_limit_ms = time_limit_ms;
    return run_process(box_.game, {path, "--portable", disc_, "--", "-nohud"}, options);
  }

  ProgramSandbox box_;
  std::string disc_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(EngineRun, QuitExitsCleanly) {
  ProcessResult r = run("quit\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "game start count=12 value=1500 limits=16/100 focused=1 argc=2 argv1=-nohud language=1 "
                         "audio=1 image_value="))
      << r.out;
  EXPECT_TRUE(has(r.out, "bridge open input focused=1 limits=16/100\n")) << r.out;
  // Retirement in its order, the host answering the bridge's requests.
  EXPECT_TRUE(has(r.out, "bridge retire input\nbridge release\nframe close\nproducer close\nservices destroy\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
}

// A window closed during start-up stops the engine before the game module starts: an
// orderly quit, retired and ended quietly.
TEST_F(EngineRun, AWindowCloseBeforeTheGameIsAQuietQuit) {
  ProcessResult r = run("close_at 2\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(has(r.out, "frame open")) << r.out;
  EXPECT_FALSE(has(r.out, "game start")) << r.out;
  EXPECT_TRUE(has(r.out, "bridge release\nservices destroy\n")) << r.out;
}

// A stop that finds the tick source's worker failed ends with the worker's error, and the
// failed worker is stopped and retired like any other.
TEST_F(EngineRun, AStopDuringStartUpEndsWithTheWorkersError) {
  ProcessResult r = run("close_at 2\nworker_error 28\n");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "native source stopped: stage=engine startup error=28 ")) << r.err;
  EXPECT_TRUE(has(r.err, "native retirement outcomes: operation_error=28 cleanup_error=0\n")) << r.err;
  EXPECT_TRUE(has(r.err, "native title error: No space left on device (28)\n")) << r.err;
  EXPECT_FALSE(has(r.err, "cleanup blocked")) << r.err;
  EXPECT_FALSE(has(r.out, "game start")) << r.out;
  EXPECT_TRUE(has(r.out, "bridge release\n")) << r.out;
  EXPECT_TRUE(has(r.out, "services destroy\n")) << r.out;
  EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
}

// An interrupt while the game runs closes the title host at once and ends the game as a
// window close does: an orderly quit, retired, exit 0.
TEST_F(EngineRun, AnInterruptIsAQuitWithTheTitleHostClosed) {
#if defined(_WIN32)
  GTEST_SKIP() << "an interrupt is a console event there, which a program without a console cannot raise";
#endif
  ProcessResult r = run("pumps 50\ninterrupt_at 3\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "title close at pump 3\n")) << r.out;
  EXPECT_TRUE(has(r.out, "bridge release\n")) << r.out;
  EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
}

// After an interrupt closed the title host at once, what the close cut short is the quit's:
// a title failure that follows it, and the 105 the game's own steps record. Without the
// interrupt the same failure is reported and fails the run.
TEST_F(EngineRun, WhatTheInterruptsCloseCutShortEndsWithTheQuit) {
#if defined(_WIN32)
  GTEST_SKIP() << "an interrupt is a console event there, which a program without a console cannot raise";
#endif
  for (const char* script : {"pumps 50\ninterrupt_at 3\ntitle_fail pump 5 7 1\n",
                             "pumps 50\ninterrupt_at 3\ngame_errors 105 105 105\n",
                             // the loop ends with 105 after the interrupt, without the holder's stop
                             "pumps 50\ninterrupt_at 3\ninterrupt_after_open\nfail loop 105\n"}) {
    SCOPED_TRACE(script);
    ProcessResult r = run(script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
  }
  ProcessResult failed = run("pumps 50\ntitle_fail pump 5 7 1\n");
  EXPECT_NE(failed.exit_code, 0) << failed.err;
  EXPECT_TRUE(has(failed.err, "NATIVE_TITLE_GRAPHICS_FAILURE code=7 native=1 ")) << failed.err;
}

// The title host closed at once has stopped the producer, whose closing frame then answers
// stopped: there is no frame left to close, and the retirement goes on in order. Without
// the interrupt a stopped closing frame still blocks the retirement.
TEST_F(EngineRun, AnInterruptsStoppedProducerHasNoClosingFrameToWaitFor) {
#if defined(_WIN32)
  GTEST_SKIP() << "an interrupt is a console event there, which a program without a console cannot raise";
#endif
  ProcessResult r = run("pumps 50\ninterrupt_at 3\ninterrupt_after_open\nclosing_frame 11 105\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "frame close\nproducer close\n")) << r.out;
  EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
  ProcessResult blocked = run("quit\nclosing_frame 11 105\n");
  EXPECT_EQ(blocked.exit_code, 1) << blocked.err;
  EXPECT_TRUE(has(blocked.err, "native cleanup blocked: error=105 ")) << blocked.err;
  EXPECT_FALSE(has(blocked.out, "producer close\n")) << blocked.out;
}

TEST_F(EngineRun, AFailureAtEachStageIsReportedAndRetired) {
  struct Case {
    const char* script;
    const char* stage;
    int error;
  } cases[] = {
      {"fail thread 5", "thread initialization", 5}, {"fail actor 12", "actor creation", 12},
      {"fail clock 11", "clock creation", 11},        {"fail files 19", "file service creation", 19},
      {"fail startup 22", "engine startup", 22},      {"fail outer 42", "outer construction", 42},
      {"fail loop 34", "game loop", 34},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(std::string(c.script) + "\n");
    EXPECT_EQ(r.exit_code, 1) << c.script;
    std::string expected = "native source stopped: stage=" + std::string(c.stage) + " error=" +
                           std::to_string(c.error) +
                           " outer_complete=0 worker=0 start=0 movie_error=0 renderer_frame=0 startup_complete=0 "
                           "images=0 image_error=0 mode_prepared=0\n";
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << c.script << "\n" << r.err;
    EXPECT_TRUE(has(r.err, "native title error: ")) << r.err;
    EXPECT_TRUE(has(r.err, std::string("(").append(std::to_string(c.error)).append(")\n"))) << r.err;
    EXPECT_FALSE(has(r.err, "retirement")) << r.err;
    EXPECT_TRUE(has(r.out, "title destroy\n")) << c.script;
    if (c.error != 5 && c.error != 12) {
      EXPECT_TRUE(has(r.out, "services destroy\n")) << c.script;
    }
  }
}

// A first frame that fails ends start-up with its native error, 5 when it gave none. The
// producer answering 11 (stopped) is an orderly end: the engine prints no stop line of its
// own, but the end is no quit and the program fails with that error.
TEST_F(EngineRun, AFailedFirstFrameEndsStartUpWithItsErrorOr5) {
  struct Case {
    const char* script;
    int error;
    bool stop_line;
  } cases[] = {
      {"first_frame 11 0", 5, false},
      {"first_frame 11 28", 28, false},
      {"first_frame 7 0", 5, true},
      {"first_frame 7 28", 28, true},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(std::string(c.script) + "\n");
    EXPECT_EQ(r.exit_code, 1) << c.script << "\n" << r.err;
    std::string line = "native source stopped: stage=engine startup error=" + std::to_string(c.error) + " ";
    EXPECT_EQ(has(r.err, line), c.stop_line) << c.script << "\n" << r.err;
    EXPECT_TRUE(has(r.err, std::string("native title error: ").append(zarn_strerror(c.error)).append(" (").append(
                    std::to_string(c.error)).append(")\n")))
        << c.script << "\n" << r.err;
    EXPECT_FALSE(has(r.out, "game start")) << c.script;
    EXPECT_TRUE(has(r.out, "frame close\nproducer close\n")) << c.script << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "services destroy\n")) << c.script;
  }
}

// A quit is an exit with 0 only while retirement met no error: an operation error, the
// game's own error or a cleanup error latched on the way down becomes the program's.
TEST_F(EngineRun, AnErrorLatchedWhileAQuitRetiresIsTheExitCode) {
  struct Case {
    const char* script;
    int error;
    const char* lines;
  } cases[] = {
      {"outer_error 0 28", 28, "native retirement outcomes: operation_error=28 cleanup_error=0\n"},
      {"outer_error 34 0", 0, ""},  // the error of a game that did not end on a quit
      {"game_errors 28 0 0", 28, "native retirement outcomes: operation_error=28 cleanup_error=0\n"},
      {"game_errors 0 0 34", 34, ""},
      {"game_errors 0 7 0", 7,
       "native retirement outcomes: operation_error=0 cleanup_error=7\n"
       "native retirement completed with error=7\n"},
      // The first error that applies wins: the operation error over the game's and the
      // cleanup error.
      {"game_errors 28 7 34", 28,
       "native retirement outcomes: operation_error=28 cleanup_error=7\n"
       "native retirement completed with error=7\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(std::string("quit\n") + c.script + "\n");
    std::string expected = c.lines;
    if (c.error != 0) {
      expected += std::string("native title error: ") + zarn_strerror(c.error) + " (" + std::to_string(c.error) +
                  ")\n";
    }
    EXPECT_EQ(r.exit_code, c.error != 0 ? 1 : 0) << c.script << "\n" << r.err;
    EXPECT_EQ(r.err, expected) << c.script;
    EXPECT_TRUE(has(r.out, "services destroy\n")) << c.script << "\n" << r.out;
  }
}

TEST_F(EngineRun, StatusElevenIsAnsweredWithAWake) {
  ProcessResult r = run("quit\nretire_busy 5\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "game retired after 5 busy answers\n")) << r.out;
}

// A retirement step or release answering 16 is still under way, frames outstanding or not:
// it is called again on later passes, in its place in the order, and the quit still ends
// cleanly.
TEST_F(EngineRun, ABusyRetirementStepIsCalledAgainUntilItEnds) {
  struct Case {
    const char* script;
    const char* lines;
  } cases[] = {
      {"retire_busy 3 idle", "game retired after 3 busy answers\n"},
      {"release_busy 3", "bridge release\nobjects released after 3 busy answers\nframe close\n"},
      {"detach_busy 3", "bridge release\nsound detached after 3 busy answers\nframe close\n"},
      {"release_busy 2\ndetach_busy 4",
       "bridge release\nobjects released after 2 busy answers\nsound detached after 4 busy answers\nframe close\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(std::string("quit\n") + c.script + "\n");
    EXPECT_EQ(r.exit_code, 0) << c.script << "\n" << r.err;
    EXPECT_EQ(r.err, "") << c.script;
    EXPECT_TRUE(has(r.out, c.lines)) << c.script << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "services destroy\n")) << c.script << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "title destroy\n")) << c.script << "\n" << r.out;
  }
}

// Each busy step has its own deadline from its own first 16: two releases busy for longer
// than the deadline together, each well under it, still end cleanly.
TEST_F(EngineRun, EachBusyStepHasTheDeadlineFromItsOwnFirstBusyAnswer) {
  const std::string ms = std::to_string(ENGINE_BUSY_DEADLINE_MS * 3 / 5);
  ProcessResult r = run("quit\nrelease_busy_ms " + ms + "\ndetach_busy_ms " + ms + "\n", 120000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "objects released after " + ms + " ms busy\nsound detached after " + ms + " ms busy\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
}

// A release that fails is blocked at once, with its error; it is not called again.
TEST_F(EngineRun, AFailingReleaseBlocksAtOnce) {
  ProcessResult r = run("quit\nrelease_busy 1 5\n");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "native cleanup blocked: error=5 ")) << r.err;
  EXPECT_FALSE(has(r.out, "objects released")) << r.out;
  EXPECT_FALSE(has(r.out, "title destroy")) << r.out;
}

// A release that stays busy is blocked once the release deadline has passed.
TEST_F(EngineRun, ABlockedStepRetainsTheEngineThread) {
  ProcessResult r = run("quit\ndetach_busy\n", 120000);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "native cleanup blocked: error=16 renderer=0 quiesced=0 outer_retirement=0 outer_close=0 "
            "sound_retiring=0 frontend=0\ntitle cleanup retained: 16\n");
  EXPECT_FALSE(has(r.out, "title destroy")) << r.out;
}

TEST_F(EngineRun, ABusyCleanupCallbackRunsAgainNextPass) {
  ProcessResult r = run("quit\ncleanup 0 0\ncleanup 5 1\ncleanup 63 0\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "cleanup 63\ncleanup 5 busy\ncleanup 5\ncleanup 0\n")) << r.out;
}

// The real title host and producer, pumped by nothing but the engine host's main loop:
// every frame is served and its present confirmed, and the whole title comes down.
TEST_F(EngineRun, TheMainLoopCarriesARealTitleFromOpenToClose) {
  ProcessResult r = run("quit\npumps 4\nreal_title\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, "frame open 1024x768 code=0 finished=1\n"
                         "frame draw parity=0 code=0 presented=1\n"
                         "frame draw parity=1 code=0 presented=1\n"
                         "frame draw parity=0 code=0 presented=1\n"
                         "command 11 code=0 result=0\n"
                         "frame resize code=0 finished=1\n"
                         "frame draw parity=0 code=0 presented=1\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "frame close code=0 finished=1\nproducer close\n")) << r.out;
  EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
}

TEST_F(EngineRun, ALatchedTitleFailureIsPrintedOnce) {
  const std::string fields =
      "queue=11 result=13 window=14 window_cause=21 session=22 events=23 frame_code=24 frame_stage=25 "
      "frame_source=26 input_host=31 input_rumble=32 input_map=35 input_absent=33 input_cleanup=34 input_errno=36 "
      "input_samples=37 ";
  ProcessResult r = run("quit\npumps 6\ntitle_fail pump 2 8 0\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "NATIVE_TITLE_GRAPHICS_FAILURE code=8 native=0 cleanup=12 " + fields +
                       "vk_status=51 vk_result=-52 vk_has_result=53 vk_operation=window-op vk_detail=\"window "
                       "detail\" sdk=\"sdk text\"\nnative title error: Input/output error (5)\n");
  // The status's own renderer block, when it has one, wins over the window's.
  r = run("quit\npumps 6\ntitle_fail represent 3 7 28 render\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "NATIVE_TITLE_GRAPHICS_FAILURE code=7 native=28 cleanup=12 " + fields +
                       "vk_status=41 vk_result=-42 vk_has_result=1 vk_operation=vkQueueSubmit vk_detail=\"device "
                       "lost\" sdk=\"sdk text\"\nnative title error: No space left on device (28)\n");
}

// The console settings the game receives follow settings.toml: language English, French,
// German, Spanish as 1, 2, 4, 3; stereo output as audio mode 1.
TEST_F(EngineRun, ConsoleSettingsFollowTheUserSettings) {
  struct Case {
    const char* language;
    const char* output;
    const char* expected;
  } cases[] = {
      {"en", "stereo", "language=1 audio=1"}, {"fr", "mono", "language=2 audio=0"},
      {"de", "stereo", "language=4 audio=1"}, {"es", "mono", "language=3 audio=0"},
  };
  folder_make(box_.program_dir + "/userdata");
  for (const Case& c : cases) {
    file_put(box_.program_dir + "/userdata/settings.toml", std::string("[system]\nlanguage = \"") + c.language +
                                                                "\"\n\n[audio]\noutput = \"" + c.output + "\"\n");
    ProcessResult r = run("quit\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.expected)) << c.language << "\n" << r.out;
  }
}

TEST_F(EngineRun, ALatchedCleanupFailureEndsTheLoop) {
  ProcessResult r = run("quit\nretire_busy 1000000\ntitle_fail release 1 8 7\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "graphics retirement retained: 8/7\ntitle cleanup retained: 16\n");
}

TEST_F(EngineRun, AMissingWindowFailsCreation) {
  ProcessResult r = run("no_window\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "native title error: Input/output error (5)\n");
  EXPECT_TRUE(has(r.out, "title destroy\n")) << r.out;
}

}  // namespace

namespace {

TEST(EngineStopCheck, WorkerThenContextErrorThenAnOrderlyQuit) {
  EngineHost* host = (EngineHost*)calloc(1, sizeof(EngineHost));
  EngineServices* services = (EngineServices*)calloc(1, sizeof(EngineServices));
  int error = -1;
  int quit = -1;
  EXPECT_EQ(engine_stop_check(host, &error, &quit), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(quit, 0);
  host->stop_requested.store(1);
  EXPECT_EQ(engine_stop_check(host, &error, &quit), 1);
  EXPECT_EQ(error, ZARN_ECANCELED);
  EXPECT_EQ(quit, 1);
  host->services = services;
  services->context.first_error.store(ZARN_ENOMEM);
  EXPECT_EQ(engine_stop_check(host, &error, &quit), 1);
  EXPECT_EQ(error, ZARN_ENOMEM);
  EXPECT_EQ(quit, 0);
  free(services);
  free(host);
}

SourceWorker* g_stop_worker = nullptr;
SourceWorker* stop_check_worker(void*, EngineBridge*) { return g_stop_worker; }
void fail_with_28(SourceJob* job) { job->error = ZARN_ENOSPC; }
void no_step(StepAccumulator*) {}
const StepAccumulatorOps kNoStep = {no_step};

// The tick source's worker failed: its error is the stop's, whether or not the engine's
// host context holds one too.
TEST(EngineStopCheck, TheWorkersErrorComesBeforeTheContexts) {
  EngineServices* services = nullptr;
  int error = 0;
  ASSERT_TRUE(engine_services_create(&services, &error)) << error;
  ASSERT_TRUE(engine_services_start_clock(services, &error)) << error;
  StepAccumulator accumulator = {};
  accumulator.ops = &kNoStep;
  accumulator.steps_per_tick = 1.0f;
  ASSERT_TRUE(source_worker_create(&g_stop_worker, services->timers, &accumulator, 60, &error)) << error;
  SourceJob job = {fail_with_28, 0};
  ASSERT_TRUE(source_worker_submit(g_stop_worker, &job, &error)) << error;
  for (int i = 0; i < 100000 && source_worker_error(g_stop_worker) == 0; ++i) {
    source_worker_wait_event(g_stop_worker, &error);
  }
  ASSERT_EQ(source_worker_error(g_stop_worker), ZARN_ENOSPC);

  EngineBridgeNeighbours neighbours = *engine_bridge_neighbours_unbuilt();
  neighbours.bridge_source_worker = stop_check_worker;
  EngineHost* host = (EngineHost*)calloc(1, sizeof(EngineHost));
  host->bridge.neighbours = &neighbours;
  host->bridge.bridge = (EngineBridge*)&neighbours;
  host->services = services;
  host->stop_requested.store(1);
  int quit = -1;
  EXPECT_EQ(engine_stop_check(host, &error, &quit), 1);
  EXPECT_EQ(error, ZARN_ENOSPC);
  EXPECT_EQ(quit, 0);
  services->context.first_error.store(ZARN_ENOMEM);
  EXPECT_EQ(engine_stop_check(host, &error, &quit), 1);
  EXPECT_EQ(error, ZARN_ENOSPC);
  EXPECT_EQ(quit, 0);
  services->context.first_error.store(0);
  free(host);

  SourceWorkerErrors errors = {};
  source_worker_destroy(&g_stop_worker, &error, &errors);
  EXPECT_EQ(g_stop_worker, nullptr);
  int done = 0;
  EXPECT_TRUE(engine_services_stop(services, &error, &done)) << error;
  EXPECT_TRUE(engine_services_destroy(&services, &error)) << error;
}

// Destroying while the engine thread runs is refused and changes nothing.
TEST(EngineHostDestroy, RefusedWhileTheEngineRuns) {
  EngineHost* host = (EngineHost*)calloc(1, sizeof(EngineHost));
  host->thread_started = 1;
  EngineHost* slot = host;
  int error = 0;
  EXPECT_EQ(engine_host_destroy(&slot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(slot, host);
  EXPECT_EQ(host->thread_joined, 0u);
  free(host);
}

}  // namespace

namespace {

// "engine startup" over a real opened disc: a console settings block of the wrong size,
// or a table blob whose executable does not parse, ends it with 22, and the engine
// retires completely (destroy succeeds, nothing is left running).
TEST(EngineStartupBadInput, EndsTheStageAndRetires) {
  TempDir dir("engine_bad_input");
  std::vector<XisoInputFile> files = check_media_files();
  const std::string disc = dir.path + "/game.iso";
  ASSERT_TRUE(xiso_write(disc, files, XisoBuildOptions()));
  ReleaseIdentity identity = synthetic_identity(files);
  RetailMedia media = {};
  ASSERT_EQ(media_open(&media, disc.c_str(), 0, &identity), 0);
  std::vector<uint8_t> broken(media.native_table, media.native_table + media.native_table_size);
  memset(broken.data(), 0, 8);
  static const uint8_t block[CONSOLE_SETTINGS_BLOCK_SIZE + 1] = {};
  static const AudioOutputConfig audio = {};
  struct Case {
    const char* name;
    uint64_t block_size;
    const uint8_t* blob;
  } cases[] = {
      {"console block of 257 bytes", sizeof block, media.native_table},
      {"executable that does not parse", CONSOLE_SETTINGS_BLOCK_SIZE, broken.data()},
  };
  for (const Case& c : cases) {
    EngineHostConfig config = {};
    config.filesystem = media.filesystem;
    config.table_blob = c.blob;
    config.table_blob_size = media.native_table_size;
    config.console_block = block;
    config.console_block_size = c.block_size;
    config.saves_folder = 3;
    config.audio = &audio;
    config.value_1500 = 1500;
    VideoPreferences p = prefs(0, 640, 480);
    host_config_fill_defaults(&config, &p, 0);
    EngineDoubles* doubles = engine_doubles_create(EngineScript());
    EngineHost* host = nullptr;
    int error = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_EQ(engine_host_create_with(&host, &config, engine_doubles_neighbours(doubles), &error), 1) << error;
    int result = engine_host_main_loop(host);
    EXPECT_EQ(engine_host_destroy(&host, &error), 1) << c.name << " " << error;
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, ZARN_EINVAL) << c.name;
    EXPECT_TRUE(has(err, "native source stopped: stage=engine startup error=22 ")) << c.name << "\n" << err;
    engine_doubles_free(doubles);
  }
  media_close(&media);
}

}  // namespace

namespace {

// The main loop over the engine thread in this process: the scripted neighbours around
// the synthetic disc.
class EngineLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<XisoInputFile> files = check_media_files();
    const std::string disc = dir_.path + "/game.iso";
    ASSERT_TRUE(xiso_write(disc, files, XisoBuildOptions()));
    ReleaseIdentity identity = synthetic_identity(files);
    ASSERT_EQ(media_open(&media_, disc.c_str(), 0, &identity), 0);
    config_.filesystem = media_.filesystem;
    config_.table_blob = media_.native_table;
    config_.table_blob_size = media_.native_table_size;
    config_.console_block = block_;
    config_.console_block_size = sizeof block_;
    config_.saves_folder = 3;
    config_.audio = &audio_;
    config_.value_1500 = 1500;
    config_.input_first_limit = 16;
    config_.input_second_limit = 100;
    VideoPreferences p = prefs(0, 640, 480);
    host_config_fill_defaults(&config_, &p, 0);
  }
  void TearDown() override {
    if (host_) destroy();
    engine_doubles_free(doubles_);
    media_close(&media_);
  }
  // Creates the host over a script; the doubles' lines are kept out of the test's output.
  bool create(const std::string& script) {
    EngineScript parsed;
    if (engine_script_parse(script, &parsed) != 0) return false;
    doubles_ = engine_doubles_create(parsed);
    int error = 0;
    testing::internal::CaptureStdout();
    capturing_ = true;
    bool ok = engine_host_create_with(&host_, &config_, engine_doubles_neighbours(doubles_), &error) == 1;
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  std::string destroy() {
    int error = 0;
    EXPECT_EQ(engine_host_destroy(&host_, &error), 1) << error;
    if (!capturing_) return "";
    capturing_ = false;
    return testing::internal::GetCapturedStdout();
  }

  TempDir dir_{"engine_loop"};
  RetailMedia media_ = {};
  uint8_t block_[CONSOLE_SETTINGS_BLOCK_SIZE] = {};
  AudioOutputConfig audio_ = {};
  EngineHostConfig config_ = {};
  EngineDoubles* doubles_ = nullptr;
  EngineHost* host_ = nullptr;
  bool capturing_ = false;
};

// The pump can read the retirement's 11 just before the engine's last pass ends; the wake
// that follows then finds the engine finished and is refused with 16. That refusal is no
// failure: the loop goes on and ends as the engine did. The race is made certain here by
// putting back into the status word the 11 that the engine's last wait published.
TEST_F(EngineLoop, AWakeRefusedBecauseTheEngineFinishedIsNoFailure) {
  ASSERT_TRUE(create("quit\nretire_busy 3\n"));
  EXPECT_EQ(engine_host_main_loop(host_), 0);
  ASSERT_EQ(host_->finished.load(), 1u);
  int error = 0;
  host_->retirement.store(ZARN_EAGAIN);
  EXPECT_EQ(engine_host_wake(host_, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(engine_host_main_loop(host_), 0);
  std::string out = destroy();
  EXPECT_TRUE(has(out, "game retired after 3 busy answers\n")) << out;
}

}  // namespace
