/*
 * Runs the save icon copy from begin to free against a started game data service and a real save
 * store. A copy moves on when it is stepped, so the fixture's run() alternates a step with a pump
 * of the file service until the copy reports done. The tests then compare three things: the copy's
 * own state and result, the slot folder on disk, and whether the store is still busy. Cancelling
 * is tried both before the first step and with the file worker held on another job, which fixes
 * the point the copy has reached.
 */
#include "files/saves/save_icon_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/platform/thread.h"
#include "tests/support/saves_fixture.h"
#include "tests/support/files.h"
#include "tests/support/save_fixture.h"
#include "tests/support/thread_runner.h"
#include "tests/support/worker_latch.h"

namespace {

// The game data holds icons for options and game saves and none for replays; the missing-icon test
// depends on that gap. The two icons differ in pattern and length (3000 and 1200 bytes), so
// copying the wrong kind can't compare equal.
struct IconTest : ::testing::Test {
  LoadedGameData game;
  SaveFixture saves;
  SaveStore* store = nullptr;
  std::vector<uint8_t> options_icon = save_pattern(3, 3000);
  std::vector<uint8_t> game_icon = save_pattern(4, 1200);

  void SetUp() override {
    XisoInputFile a;
    a.path = "data/icon/Options/SaveImage.xbx";
    a.data = options_icon;
    XisoInputFile b;
    b.path = "data/icon/Game/SaveImage.xbx";
    b.data = game_icon;
    game.extra = {a, b};
    ASSERT_TRUE(game.start(false));
    save_fixture_open(&saves, "icon");
    store = save_fixture_primary(&saves, 1);
    ASSERT_NE(store, nullptr);
  }
  void TearDown() override {
    // The store is still null when SetUp stopped at an earlier assertion. Otherwise the checked
    // close must return 0, so a test has to bring its copies to an end first.
    if (store) {
      EXPECT_EQ(save_store_close_checked(&store), 0);
    }
    save_fixture_close(&saves);
  }
  // Holds the volume's worker in the media error handler (called for a plain path that
  // names nothing), so what is submitted next waits behind it.
  void hold_worker(WorkerLatch* latch, FileJob* held) {
    // The handler has to be in place before the job is submitted, and the wait for the latch
    // proves that the worker is inside it. Returning earlier would let a following load run ahead
    // of the hold.
    set_handler(WorkerLatch::block, latch);
    held->kind = FILE_JOB_OPEN;
    held->target = "data/held.bin";
    ASSERT_TRUE(file_service_submit(game.files, held));
    ASSERT_TRUE(latch->wait_entered());
  }
  void let_go(WorkerLatch* latch, FileJob* held) {
    // Release comes before the wait, because the held job can't end while its worker is blocked.
    // The handler is removed last, once the job is finished, since it points at a latch that
    // belongs to the caller.
    latch->release();
    int32_t error = 0;
    file_service_wait(game.files, held, &error);
    file_service_finish(game.files, held);
    set_handler(nullptr, nullptr);
  }
  void set_handler(MediaErrorFn fn, void* user) {
    MediaErrorFn old_fn;
    void* old_user;
    int32_t old_retries, installed;
    EXPECT_EQ(file_service_set_error_handler(game.files, fn, user, 0, &old_fn, &old_user, &old_retries, &installed), 0);
  }
  // Steps until done; false when the deadline passes or a step fails.
  bool run(SaveIconCopy* copy, int* last = nullptr) {
    // The 20 second limit turns a stuck copy into a failed test instead of a hang. The last step's
    // code goes out through last, so a caller can tell a failed step (nonzero) from a timeout (0).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int done = 0;
      int rc = save_icon_copy_step(copy, &done);
      if (last) *last = rc;
      if (rc != 0) return false;
      if (done) return true;
      int32_t pair[2] = {};
      int32_t error = 0;
      file_service_pump_owner(game.files, &error, pair);
    }
    return false;
  }
  // The icon file of a save's slot, empty when it has none.
  std::vector<uint8_t> slot_icon(const char16_t* name) {
    char folder[SAVE_SLOT_FOLDER_SIZE];
    if (save_store_find_slot(store, name, folder) != 0) return {};
    std::string path = saves.saves + "/" + folder + "/SaveImage.xbx";
    std::string bytes;
    if (!file_get(path, &bytes)) return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  bool slot_exists(const char16_t* name) {
    char folder[SAVE_SLOT_FOLDER_SIZE];
    return save_store_find_slot(store, name, folder) == 0;
  }
};

TEST_F(IconTest, CopiesTheIconOfTheKindIntoTheNewSlot) {
  struct Case {
    uint32_t kind;
    const char16_t* name;
    const std::vector<uint8_t>* icon;
  } cases[] = {{SAVE_ICON_OPTIONS, u"Settings", &options_icon}, {SAVE_ICON_GAME, u"game Pat", &game_icon}};
  for (const Case& c : cases) {
    SaveIconCopy copy = {};
    ASSERT_EQ(save_icon_copy_begin(&copy, game.files, store, c.name, c.kind), 0);
    // A copy that has begun can't be freed: it answers busy until it has finished. The same call
    // returns 0 after the run and puts the state back to idle.
    EXPECT_EQ(save_icon_copy_free(&copy), ZARN_EBUSY);
    ASSERT_TRUE(run(&copy));
    EXPECT_EQ(copy.result_error, 0);
    EXPECT_EQ(copy.state, SAVE_ICON_FINISHED);
    EXPECT_EQ(copy.icon_data, nullptr);
    EXPECT_EQ(copy.store_result.committed, 1);
    EXPECT_EQ(slot_icon(c.name), *c.icon);
    EXPECT_EQ(save_icon_copy_free(&copy), 0);
    EXPECT_EQ(copy.state, SAVE_ICON_IDLE);
  }
  EXPECT_STREQ(save_icon_path(SAVE_ICON_REPLAY), "data/icon/Replay/SaveImage.xbx");
  EXPECT_EQ(save_icon_path(3), nullptr);
}

TEST_F(IconTest, MissingIconEndsWithTheLoadErrorAndTheSlotCreated) {
  SaveIconCopy copy = {};
  ASSERT_EQ(save_icon_copy_begin(&copy, game.files, store, u"Replay 1", SAVE_ICON_REPLAY), 0);
  ASSERT_TRUE(run(&copy));
  // The run itself succeeds, since steps return 0 even though the icon can't be loaded; the load
  // error is kept in result_error. The slot is created before the load, so it stays behind without
  // an image.
  EXPECT_NE(copy.result_error, 0);
  EXPECT_EQ(copy.writing, 0);
  EXPECT_EQ(copy.request, nullptr);
  EXPECT_TRUE(slot_exists(u"Replay 1"));
  EXPECT_TRUE(slot_icon(u"Replay 1").empty());
  EXPECT_EQ(save_icon_copy_free(&copy), 0);
}

TEST_F(IconTest, TitleAndArgumentChecks) {
  // 259 characters plus the terminator is a title that begin accepts. The 300 characters further
  // down have no terminator at all, so begin must give up with an overflow inside the array.
  std::u16string longest(259, u'a');
  SaveIconCopy copy = {};
  ASSERT_EQ(save_icon_copy_begin(&copy, game.files, store, longest.c_str(), SAVE_ICON_OPTIONS), 0);
  EXPECT_EQ(save_icon_copy_begin(&copy, game.files, store, u"x", SAVE_ICON_OPTIONS), ZARN_EINVAL) << "not idle";
  SaveIconResult result;
  // No step has run yet, so one abort call is enough to finish and return to idle. The checks
  // below reuse the same copy and need that idle state.
  ASSERT_EQ(save_icon_copy_abort(&copy, &result), 0);
  EXPECT_EQ(result.done, 1);
  EXPECT_EQ(copy.state, SAVE_ICON_IDLE);
  std::vector<char16_t> unterminated(300, u'b');
  EXPECT_EQ(save_icon_copy_begin(&copy, game.files, store, unterminated.data(), SAVE_ICON_OPTIONS), ZARN_EOVERFLOW);
  EXPECT_EQ(save_icon_copy_begin(&copy, game.files, store, u"x", 3), ZARN_EINVAL);
  int done = 0;
  EXPECT_EQ(save_icon_copy_step(&copy, &done), ZARN_EINVAL) << "idle";
  // Starts at a value that begin isn't expected to return, so the check below can pass only if the
  // call really ran on the other thread.
  int rc = -1;
  ThreadRunner runner;
  ASSERT_TRUE(runner.run([&] { rc = save_icon_copy_begin(&copy, game.files, store, u"x", 0); }));
  EXPECT_EQ(rc, ZARN_EPERM);
}

TEST_F(IconTest, CancelledCopyWritesNoImage) {
  // Cancelled before anything ran, and cancelled once the load is under way.
  for (int after_first_step : {0, 1}) {
    const char16_t* name = after_first_step ? u"game B" : u"game A";
    SaveIconCopy copy = {};
    ASSERT_EQ(save_icon_copy_begin(&copy, game.files, store, name, SAVE_ICON_GAME), 0);
    int done = 0;
    // The worker is held on a job queued first, so the first step stops at the load
    // however fast the machine is.
    WorkerLatch latch;
    FileJob held = {};
    if (after_first_step) {
      hold_worker(&latch, &held);
      ASSERT_EQ(save_icon_copy_step(&copy, &done), 0);
      ASSERT_EQ(done, 0);
    }
    SaveIconResult result;
    ASSERT_EQ(save_icon_copy_cancel(&copy, &result), 0);
    // The worker has to be let go before run(), or the cancelled load could not end and the copy
    // would reach the deadline.
    if (after_first_step) let_go(&latch, &held);
    int last = 0;
    ASSERT_TRUE(run(&copy, &last)) << last;
    EXPECT_EQ(copy.icon_data, nullptr);
    EXPECT_EQ(copy.writing, 0);
    EXPECT_TRUE(slot_icon(name).empty()) << after_first_step;
    // The first step creates the slot and then waits for the load. Cancelling before it leaves no
    // slot; cancelling after it leaves a slot without an image.
    EXPECT_EQ(slot_exists(name), after_first_step == 1);
    EXPECT_EQ(save_icon_copy_free(&copy), 0);
  }
}

TEST_F(IconTest, AbortDrivesAStartedCopyToIdle) {
  SaveIconCopy copy = {};
  ASSERT_EQ(save_icon_copy_begin(&copy, game.files, store, u"Settings", SAVE_ICON_OPTIONS), 0);
  int done = 0;
  ASSERT_EQ(save_icon_copy_step(&copy, &done), 0);
  SaveIconResult result = {};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Abort returns nonzero while work it started is still under way, so it is repeated until it
  // returns 0. Yielding gives the worker time to finish.
  while (save_icon_copy_abort(&copy, &result) != 0 && std::chrono::steady_clock::now() < deadline) {
    platform_thread_yield();
  }
  EXPECT_EQ(result.done, 1);
  EXPECT_EQ(copy.state, SAVE_ICON_IDLE);
  EXPECT_EQ(copy.request, nullptr);
  EXPECT_EQ(save_store_busy(store), 0);
}

}  // namespace
