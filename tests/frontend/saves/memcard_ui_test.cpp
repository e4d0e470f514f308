/*
 * Drives the memory-card screens frame by frame over the real save manager and store on a
 * temporary folder, and checks their popups, transfers, teardown and files on disk. MemcardRig
 * holds the shared services and owns the screens; the other rigs add loading, the autoload, card
 * select and profile screens, or a loaded page. A test binds a screen, sets the request fields a
 * player's choice would set, then alternates the screen's update with pump() until a message or
 * state appears. One screen at a time holds the manager, so a screen must be stepped through its
 * teardown before another can bind. Several tests start this program again as a child on the same
 * folder, guided by environment variables.
 */
#include "frontend/saves/memcard_ui.h"
#include "frontend/core/frontend_neighbours.h"

#include <SDL2/SDL_hints.h>
#include <SDL2/SDL_version.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/gamedata/game_module_link.h"
#include "game/loop/race_session.h"
#include "replay/replay_manager.h"
#include "files/saves/save_record.h"
#include "host/common/name_hash.h"
#include "host/platform/save_fs.h"
#include "host/platform/thread.h"
#include "tests/support/game_save_builder.h"
#include "tests/support/saves_fixture.h"
#include "tests/support/files.h"
#include "tests/support/save_fixture.h"

namespace {

// Texts by key; a key without one looks up as the blank text.
std::map<uint32_t, std::u16string>& texts() {
  // One map for the whole process, cleared in SetUp. lookup() hands out pointers into the strings
  // held here, so a pointer is good only until its key is set again or the map is cleared.
  static std::map<uint32_t, std::u16string> t;
  return t;
}

int lookup(LocTextSet*, uint32_t id, const uint16_t** text, int* error) {
  *error = 0;
  // A missing key is not a failure: the call still returns 1 with error 0, and only the null text
  // tells the caller that nothing was found.
  auto it = texts().find(id);
  *text = it == texts().end() ? nullptr : (const uint16_t*)it->second.c_str();
  return 1;
}

// Stored under the key's hash because lookup() is given nothing but the hashed id. Setting a key a
// second time replaces its text.
void text(const char* key, const char16_t* value) { texts()[name_hash(key)] = value; }

std::u16string wide(const PlatformWChar* s) { return std::u16string(s); }

// What the screen's own slots were asked.
struct OpsLog {
  int finishes = 0;
  int refreshes = 0;
  // The hints start at -1 because the tests expect 0 or 1 from the screen, so a hint that was not
  // given can be told from one given as 0.
  int hint_a = -1;
  int hint_b = -1;
  int delete_hint = -1;
};
// A global, since the recording slots below get no context pointer of their own. SetUp resets it,
// and a test may reset it again before the calls it wants to count.
OpsLog g_log;

int refresh_display(MemcardScreen*, int* error) {
  *error = 0;
  g_log.refreshes++;
  return 1;
}
int finish(MemcardScreen*, int* error, void*) {
  *error = 0;
  g_log.finishes++;
  return 1;
}
int delete_hint(MemcardScreen*, int flag, int* error) {
  *error = 0;
  g_log.delete_hint = flag;
  return 1;
}
int confirm_hint(MemcardScreen*, int a, int b, int* error) {
  *error = 0;
  g_log.hint_a = a;
  g_log.hint_b = b;
  return 1;
}

// The shared fill runs first, so the four recording functions stand whatever it put into those
// slots. The screens bound with this table therefore do the shared work but only count their
// refreshes and finishes.
MemoryCardUiOps screen_ops() {
  MemoryCardUiOps o = {};
  memcard_ops_shared_fill(&o);
  o.refresh_display = refresh_display;
  o.finish = finish;
  o.delete_hint = delete_hint;
  o.confirm_hint = confirm_hint;
  return o;
}

// Begins from the support library's table and lets the memory-card code fill in its entries over
// it, so the manager's calls reach the real screens under test.
SaveNeighbours screen_table() {
  SaveNeighbours t = neighbour_table();
  memcard_save_neighbours_fill(&t);
  return t;
}

// Zeroed plain memory, the state the bind expects of a new screen. It has to be given back with
// free(), after memcard_ui_free has released what the screen itself holds.
MemcardScreen* new_screen() { return (MemcardScreen*)calloc(1, sizeof(MemcardScreen)); }

// The real manager and primary store on a temporary user-data folder, under the screens.
struct MemcardRig : ::testing::Test {
  // As the first member this scope is constructed before the game data and the save folder and
  // destroyed after them, so the table is in place for their whole life.
  NeighbourScope neighbours{screen_table()};
  LoadedGameData game;
  SaveFixture saves;
  GameModuleLink link = {};
  const GameModuleLink* link_before = nullptr;
  MemcardServices services = {};
  MemoryCardUiOps ops = screen_ops();
  UiManager ui_record = {};
  UiManager* ui = &ui_record;
  // The rig owns these screens. Derived rigs push the MemcardScreen inside a larger calloc block,
  // and TearDown passes that same pointer to free(); this works only while the embedded screen is
  // the first member of the larger struct.
  std::vector<MemcardScreen*> screens;

  void SetUp() override {
    // Adds an icon file for each of the three kinds to the game data's files. This has to come
    // before game.start, and the first letter of the kind goes into the pattern, so the three
    // icons differ from one another.
    for (const char* kind : {"Replay", "Game", "Options"}) {
      XisoInputFile f;
      f.path = std::string("data/icon/") + kind + "/SaveImage.xbx";
      f.data = save_pattern(kind[0], 900);
      game.extra.push_back(f);
    }
    ASSERT_TRUE(game.start(true));
    // Three bytes are copied without a terminator, so the rest of each name field must already be
    // zero. Both the profile and the session get the name, and the saves made by the tests are
    // then called "game Pat".
    memcpy(game.profile->players[0].name, "Pat", 3);
    memcpy(game.session.players[0].name, "Pat", 3);
    // Works on a copy of the current link with just the text lookup exchanged. The install returns
    // the link it replaced, which TearDown puts back.
    link = *game_module_link();
    link.loct_lookup = lookup;
    link_before = game_module_link_install(&link);
    // The texts and the log are process-wide, so what an earlier test left in them has to go
    // before this one starts.
    texts().clear();
    g_log = OpsLog();
    // A child process started by one of the tests below finds the parent's folder here and
    // attaches to it instead of making a new one. In an ordinary run the variable is unset and the
    // fixture opens its own folder.
    const char* child_root = getenv("ZARN_MEMCARD_CHILD_ROOT");
    if (child_root) {
      ASSERT_TRUE(save_fixture_attach(&saves, child_root));
    } else {
      save_fixture_open(&saves, "memcard");
    }
    services.saves = {game.service, nullptr, game.files, {}, 0, 0, nullptr};
    services.game_data = game.service;
    services.saves_folder = saves.saves_handle;
    services.user_data = saves.user_data;
    // Two backups, the same count the tests pass when they open the primary store on this folder
    // themselves.
    services.backup_count = 2;
  }
  // The order matters: the screens let go of the services first, then the services close, then the
  // text link is restored, and the folder goes last, when nothing has a file open in it any more.
  void TearDown() override {
    for (MemcardScreen* s : screens) {
      int error = 0;
      // Only the screen that still holds the services needs stepping. A step may answer busy while
      // a transfer ends, so pump() gives the file service a turn in between, and the limit of 3000
      // keeps a stuck teardown from hanging the whole run.
      for (int i = 0; i < 3000 && services.holder == s; ++i) {
        if (memcard_ui_step(s, &error)) break;
        pump();
      }
      memcard_ui_free(s);
      free(s);
    }
    int error = 0;
    for (int i = 0; i < 3000 && !memcard_services_close_step(&services, &error); ++i) pump();
    game_module_link_install(link_before);
    // A child closes its own handles and leaves the folder alone, since the parent goes on using
    // the files in it after the child has ended.
    if (getenv("ZARN_MEMCARD_CHILD_ROOT")) {
      platform_handle_close(saves.saves_handle);
      platform_handle_close(saves.user_data);
      platform_handle_close(saves.other);
    } else {
      save_fixture_close(&saves);
    }
  }
  // The returned pointer stays good when more screens are added, because the vector holds pointers
  // to separate blocks and not the screens themselves.
  MemcardScreen* screen() {
    screens.push_back(new_screen());
    return screens.back();
  }
  // Drops the error code and answers only yes or no. Tests that check why a bind was refused, or
  // that need another seventh argument, call memcard_ui_bind directly.
  bool bind(MemcardScreen* s, uint32_t target, void* gameplay = nullptr) {
    int error = 0;
    return memcard_ui_bind(s, nullptr, &services, ui, gameplay, target, 0, &ops, &error) != 0;
  }
  // One turn of the file service's owner side, followed by a yield so that worker threads get to
  // run. The outcome is not looked at; the waiting loops judge progress by the screen's state
  // instead.
  void pump() {
    int32_t pair[2] = {};
    int32_t error = 0;
    file_service_pump_owner(game.files, &error, pair);
    platform_thread_yield();
  }
  // Runs the screen's per-frame step until the condition holds; false on a failed step or
  // after too many frames.
  bool frames_until(MemcardScreen* s, const std::function<bool()>& done, int* failure = nullptr, int limit = 4000) {
    // The condition is tested after the update, so at least one frame runs even when it holds at
    // the start. Conditions may also act, for instance answer a popup, as they are called once per
    // frame.
    for (int i = 0; i < limit; ++i) {
      int error = 0;
      if (!memcard_ui_update(s, &error)) {
        // Busy and try-again are ordinary answers of a frame and the loop goes on, but they are
        // still written to *failure. A caller that gets true can therefore find such a code there;
        // only a false result makes it a real failure.
        if (failure) *failure = error;
        if (error != ZARN_EBUSY && error != ZARN_EAGAIN) return false;
      }
      if (done()) return true;
      pump();
    }
    return false;
  }
  // Answers the popup as the player would.
  void answer(MemcardScreen* s, uint32_t option) {
    int error = 0;
    // An assertion in a helper leaves just the helper, so after a refused answer the calling test
    // carries on with the failure recorded.
    ASSERT_TRUE(memcard_ui_handle_result(s, nullptr, MEMCARD_EVENT_OPTION0 + option, &error)) << error;
  }
  // Starts a save of the screen's kind into the position and runs it to its done message.
  bool save(MemcardScreen* s, uint32_t slot) {
    // The manager is pointed at the kind and slot before the request flags are set, because the
    // next frame may already act on them. save_requested says what is wanted and pending that
    // something is.
    if (save_manager_select_kind_for_slot(s->manager, (uint32_t)s->manager->kind, (int32_t)slot) != 0) return false;
    s->cursor = slot;
    s->req.save_requested = 1;
    s->req.pending = 1;
    return frames_until(s, [&] {
      // Answers an overwrite question once: message_step 0 means the popup is completely built,
      // and overwrite_confirmed keeps the later frames from answering again while the same message
      // kind is still set.
      if (s->message_kind == MEMCARD_KIND_OVERWRITE && s->message_step == 0 && !s->req.overwrite_confirmed) answer(s, 0);
      return s->message_kind == MEMCARD_KIND_SAVE_DONE;
    });
  }
  // An empty string means that there is no slot of this name or that the file could not be read;
  // the two cases look the same to the caller. The services' store must be open, so this is of no
  // use after the teardown.
  std::string slot_file(const char16_t* name, const char* file) {
    char folder[SAVE_SLOT_FOLDER_SIZE];
    if (save_store_find_slot(services.store, name, folder) != 0) return "";
    std::string bytes;
    file_get(saves.saves + "/" + folder + "/" + file, &bytes);
    return bytes;
  }
};

// There is a single manager and services.holder names its screen. The test follows the hand-over:
// the first screen binds, the second is turned away with busy, the first tears down, and then the
// second can attach.
TEST_F(MemcardRig, OneScreenHoldsTheManagerUntilItHasTornDown) {
  MemcardScreen* a = screen();
  MemcardScreen* b = screen();
  ASSERT_TRUE(bind(a, MEMCARD_TARGET_OPTIONS));
  ASSERT_NE(a->manager, nullptr);
  EXPECT_EQ(services.holder, a);
  EXPECT_EQ(a->manager->kind, (int32_t)SAVE_KIND_SETTINGS);
  EXPECT_EQ(a->manager->data_size, SAVE_OPTIONS_RECORD_SIZE);
  // Copied out as raw bits so that the floats are compared exactly and not within a tolerance;
  // 0x3F800000 is 1.0f.
  uint32_t bits[2];
  memcpy(bits, a->manager->fade, sizeof bits);
  EXPECT_EQ(bits[0], 0x3F800000u);
  EXPECT_EQ(bits[1], 0x3C888F86u);
  EXPECT_EQ(wide(a->save_name), u"Settings");

  int error = 0;
  // The refusal concerns only the manager: the second screen keeps the set-up given here, which is
  // why memcard_ui_attach alone is enough for it once the first screen has gone.
  EXPECT_FALSE(memcard_ui_bind(b, nullptr, &services, ui, nullptr, 0, 0, &ops, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_FALSE(memcard_ui_attach(b, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(b->manager, nullptr);

  // No transfer is under way, so a single step carries the teardown to its end. With work in
  // flight it would have to be repeated with pump() between the tries.
  ASSERT_TRUE(memcard_ui_step(a, &error)) << error;
  EXPECT_EQ(services.holder, nullptr);
  EXPECT_EQ(a->manager, nullptr);
  EXPECT_EQ(services.manager, nullptr) << "the services' close frees the manager";
  EXPECT_EQ(services.close_error, 0);

  ASSERT_TRUE(memcard_ui_attach(b, &error)) << error;
  EXPECT_EQ(services.holder, b);
  EXPECT_NE(b->manager, nullptr);
}

TEST_F(MemcardRig, BindRefusesBadArgumentsAndAKeyOfAnotherLength) {
  MemcardScreen* s = screen();
  int error = 0;
  // A length of 8 is refused before the manager is taken, which the null holder shows. Setting it
  // back to 0 lets the later binds of this test fail or succeed on their own arguments.
  services.key_length = 8;
  EXPECT_FALSE(memcard_ui_bind(s, nullptr, &services, ui, nullptr, 0, 0, &ops, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(services.holder, nullptr);
  services.key_length = 0;
  EXPECT_FALSE(memcard_ui_bind(s, nullptr, &services, ui, nullptr, 3, 0, &ops, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_FALSE(memcard_ui_bind(s, nullptr, &services, nullptr, nullptr, 0, 0, &ops, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  ASSERT_TRUE(memcard_ui_bind(s, nullptr, &services, ui, nullptr, 0, 0, &ops, &error)) << error;
  EXPECT_EQ(s->manager->data_size, SAVE_GAME_RECORD_SIZE);
  // Later binds must name the same screen set-up.
  EXPECT_FALSE(memcard_ui_bind(s, nullptr, &services, ui, nullptr, 2, 0, &ops, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  // Repeating the bind with the same arguments succeeds, so a caller may bind again without first
  // asking whether the screen is bound.
  EXPECT_TRUE(memcard_ui_bind(s, nullptr, &services, ui, nullptr, 0, 0, &ops, &error));
}

TEST_F(MemcardRig, TheCheckingTextIsOneBlankOnThePrimaryStore) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  // The text is installed on purpose so that it could be found; the single blank in the result
  // shows that the primary store does not use it.
  text("kT_MEMOVCheckingCardXBOX", u"Checking");
  PlatformWChar out[MEMCARD_TEXT_UNITS];
  int error = 0;
  ASSERT_TRUE(memcard_ui_checking_text(s, out, &error));
  EXPECT_EQ(wide(out), u" ");
}

TEST_F(MemcardRig, TextsOfSavesDevicesAndConversions) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  SaveManager* m = s->manager;
  text("kT_MEMEmpty", u"(empty)");
  text("kT_MEM50KFreeXBOX", u"50K free");
  text("kT_MEMFree", u"%d free");
  text("kT_TestX", u"bad %x");
  text("kT_TestPercent", u"100%");
  text("kT_TestBoth", u"%s and %ls: 50%%");
  PlatformWChar out[MEMCARD_TEXT_UNITS];
  int error = 0;

  // The label drops the prefix "game " including its blank. "gameAnna" has no blank and stays
  // whole, an empty name shows the text for an empty slot, and "game " alone leaves an empty label
  // instead of that text.
  struct Label {
    const char16_t* name;
    const char16_t* shown;
  } labels[] = {{u"game Anna", u"Anna"}, {u"gameAnna", u"gameAnna"}, {u"", u"(empty)"}, {u"game ", u""}};
  for (const Label& l : labels) {
    std::u16string n(l.name);
    // Cleared before each copy because the names are copied without a terminator; otherwise the
    // tail of a longer earlier name would show behind a shorter one.
    memset(m->slots[0].name, 0, sizeof m->slots[0].name);
    memcpy(m->slots[0].name, n.data(), n.size() * 2);
    ASSERT_TRUE(memcard_ui_device_label(s, 0, out, MEMCARD_NAME_UNITS, &error)) << error;
    EXPECT_EQ(wide(out), l.shown);
  }
  // A label keeps within its capacity.
  memcpy(m->slots[0].name, u"game Annabel", 24);
  // "Annabel" has seven units and needs an eighth for the terminator, so a capacity of 7 is
  // refused and 8 is just enough.
  EXPECT_FALSE(memcard_ui_device_label(s, 0, out, 7, &error));
  EXPECT_EQ(error, ZARN_ENAMETOOLONG);
  EXPECT_TRUE(memcard_ui_device_label(s, 0, out, 8, &error));
  EXPECT_EQ(wide(out), u"Annabel");

  m->device_state[0] = SAVE_DEVICE_READY;
  // The fixed text appears only above 50000 free blocks. At 50001 it is shown, and at exactly
  // 50000 the number itself is printed.
  m->free_blocks[0] = 50001;
  ASSERT_TRUE(memcard_ui_free_space_text(s, 0, out, MEMCARD_NAME_UNITS, &error));
  EXPECT_EQ(wide(out), u"50K free");
  m->free_blocks[0] = 50000;
  ASSERT_TRUE(memcard_ui_free_space_text(s, 0, out, MEMCARD_NAME_UNITS, &error));
  EXPECT_EQ(wide(out), u"50000 free");
  // An absent device has no free space to name, so the text is a single blank, and no error is
  // reported.
  m->device_state[3] = SAVE_DEVICE_ABSENT;
  ASSERT_TRUE(memcard_ui_free_space_text(s, 3, out, MEMCARD_NAME_UNITS, &error));
  EXPECT_EQ(wide(out), u" ");

  // Of the conversions tried here %x is the one the formatter does not take. It refuses the whole
  // text instead of leaving the conversion out.
  EXPECT_FALSE(memcard_ui_format_text(s, "kT_TestX", nullptr, 0, 0, out, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  // A percent sign at the very end of the text starts no conversion and is printed as it is.
  ASSERT_TRUE(memcard_ui_format_text(s, "kT_TestPercent", nullptr, 0, 0, out, &error));
  EXPECT_EQ(wide(out), u"100%");
  // Both string conversions, %s and %ls, take the same single string argument, and %% gives one
  // percent sign.
  ASSERT_TRUE(memcard_ui_format_text(s, "kT_TestBoth", u"A", 0, 0, out, &error));
  EXPECT_EQ(wide(out), u"A and A: 50%");
  // %s wants a string and no number; %d a number.
  EXPECT_FALSE(memcard_ui_format_text(s, "kT_TestBoth", nullptr, 0, 0, out, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_FALSE(memcard_ui_format_text(s, "kT_MEMFree", nullptr, 0, 0, out, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  // More than 799 units is 132.
  std::u16string big(790, u'x');
  // The string is put in twice, so the result would be 790 + 5 + 790 + 5 = 1590 units, far beyond
  // the limit, although the string by itself would fit.
  EXPECT_FALSE(memcard_ui_format_text(s, "kT_TestBoth", (const PlatformWChar*)big.c_str(), 0, 0, out, &error));
  EXPECT_EQ(error, ZARN_EOVERFLOW);
  // Exactly 799 units fit.
  text("kT_TestFit", u"%s");
  std::u16string filled(799, u'z');
  ASSERT_TRUE(memcard_ui_format_text(s, "kT_TestFit", (const PlatformWChar*)filled.c_str(), 0, 0, out, &error));
  EXPECT_EQ(wide(out).size(), 799u);
  filled.push_back(u'z');
  EXPECT_FALSE(memcard_ui_format_text(s, "kT_TestFit", (const PlatformWChar*)filled.c_str(), 0, 0, out, &error));

  // The status text of another device than 0 is unsupported except at step 4.
  text("kT_MEMOVNoCardsErrorXBOX", u"no card %s in %c");
  m->selected_device = 3;
  // With device 3 selected, step 7 is refused but step 4 works. Its %s then comes out empty, which
  // explains the two blanks in the expected text, and %c gives the letter A; for device 0 the same
  // text names the disk and the digit 0.
  m->step = 7;
  EXPECT_FALSE(memcard_status_text(s, out, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  m->step = 4;
  ASSERT_TRUE(memcard_status_text(s, out, &error)) << error;
  EXPECT_EQ(wide(out), u"no card  in A");
  m->selected_device = 0;
  text("kT_MEMHardDisk", u"disk");
  ASSERT_TRUE(memcard_status_text(s, out, &error));
  EXPECT_EQ(wide(out), u"no card disk in 0");
  // Step 45 has no status text, and the answer is an empty string with success.
  m->step = 45;
  ASSERT_TRUE(memcard_status_text(s, out, &error));
  EXPECT_EQ(wide(out), u"");
}

TEST_F(MemcardRig, ConfirmHintFlagBSaysWhenTheDeviceLacksRoom) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  SaveManager* m = s->manager;
  // The expected need is worked out with the same function as the manager's block counts. A device
  // with exactly this many blocks free counts as having room, as the cases with need show.
  const uint64_t need = save_size_blocks(SAVE_GAME_RECORD_SIZE);
  struct Case {
    int32_t state;
    uint64_t free;
    int b;
  } cases[] = {{0, 0, 1}, {2, 0, 1}, {3, 0, 1}, {5, 0, 1}, {6, 0, 1}, {1, 0, 1}, {4, 0, 0}, {7, 0, 0},
               {0, need, 0}, {2, need, 0}};
  // Eight units of two bytes. The slot must have a save in it for the hint to be about a row that
  // is in use.
  memcpy(m->slots[0].name, u"game Pat", 16);
  for (const Case& c : cases) {
    m->device_state[0] = c.state;
    m->free_blocks[0] = c.free;
    // Starts the update at step 7, the one that gives the confirm hint, instead of running through
    // the earlier steps. When the step succeeds the counter returns to 0 for the next frame.
    s->update_step = 7;
    int error = 0;
    ASSERT_TRUE(memcard_ui_update(s, &error)) << error;
    EXPECT_EQ(g_log.hint_b, c.b) << "state " << c.state << " free " << c.free;
    // The first flag follows the device state alone and is 1 for an absent device, whatever its
    // free space.
    EXPECT_EQ(g_log.hint_a, c.state == SAVE_DEVICE_ABSENT ? 1 : 0);
    EXPECT_EQ(s->update_step, 0u);
  }
  s->update_step = 7;
  // Entry 6 lies past the slots, so the step fails. The counter stays at 7, and the next frame
  // would take up the same step again.
  s->cursor = 6;
  int error = 0;
  EXPECT_FALSE(memcard_ui_update(s, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(s->update_step, 7u) << "a failed step is resumed";
}

TEST_F(MemcardRig, InModeSixAStartedTransferIsFinishedOnlyAtManagerStepOne) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  int error = 0;
  // One ordinary update brings the screen and the manager past their start before the test writes
  // the mode and the steps by hand.
  ASSERT_TRUE(memcard_ui_update(s, &error)) << error;
  SaveManager* m = s->manager;
  s->mode = MEMCARD_MODE_FINISHED;
  s->req.transfer_started = 1;
  m->rescan = 0;
  // At steps 6, 29 and 2 the manager still has something to do, so finish must not be called. The
  // mode is set again before each update because the update itself may change it.
  for (int32_t step : {6, 29, 2}) {
    m->step = step;
    s->mode = MEMCARD_MODE_FINISHED;
    memcard_ui_update(s, &error);
    EXPECT_EQ(g_log.finishes, 0) << "step " << step;
  }
  // At step 1 the screen finishes at once. The manager's own step is not run in that frame, as its
  // step number staying at 1 shows.
  m->step = 1;
  m->rescan = 0;
  s->mode = MEMCARD_MODE_FINISHED;
  ASSERT_TRUE(memcard_ui_update(s, &error)) << error;
  EXPECT_EQ(g_log.finishes, 1);
  EXPECT_EQ(m->step, 1) << "the manager was not run";
}

TEST_F(MemcardRig, TheManagersKeysShowTheirMessages) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  // The messages are sent through the neighbour table, the way the manager sends them, with a text
  // key in place of a message number.
  const SaveNeighbours* n = save_neighbours();
  text("kT_MEMInvalidCardXBOX", u"bad card %s");
  text("kT_MEMHardDisk", u"disk");
  s->manager->device_state[0] = SAVE_DEVICE_ERROR;
  n->memcard_message(s, "kT_MEMOVDeviceNotUsable");
  EXPECT_EQ(s->message_kind, MEMCARD_KIND_INVALID_CARD);
  EXPECT_EQ(wide(s->message[s->message_current]), u"bad card disk");
  EXPECT_EQ(s->content.option_count, 2);
  EXPECT_EQ(s->content.options[0].id, name_hash("kT_MEMOVRetry"));
  EXPECT_EQ(s->content.options[1].id, name_hash("kT_BTNCancel"));
  EXPECT_EQ(s->event_error, 0);
  // Retry: the manager takes it once.
  answer(s, 0);
  uint32_t slot = 9;
  // Reading the answers takes them: the first read gives the continue bit and the second no longer
  // has it. Without this the manager would retry again on every later step.
  EXPECT_EQ(n->memcard_answers(s, &slot) & MEMCARD_CONTINUE, MEMCARD_CONTINUE);
  EXPECT_EQ(n->memcard_answers(s, &slot) & MEMCARD_CONTINUE, 0u);
  // Cancel: back to browsing with a dismiss.
  n->memcard_message(s, "kT_MEMOVDeviceNotUsable");
  answer(s, 1);
  // The second option leaves the mode at back and gives the manager a dismiss instead of a
  // continue.
  EXPECT_EQ(s->mode, MEMCARD_MODE_BACK);
  EXPECT_EQ(n->memcard_answers(s, &slot) & MEMCARD_DISMISS, MEMCARD_DISMISS);

  n->memcard_message(s, "kT_MEMOVSaveDone");
  EXPECT_EQ(s->message_kind, MEMCARD_KIND_SAVE_DONE);
  EXPECT_EQ(s->content.options[0].id, name_hash("kT_CMNContinue"));
  EXPECT_EQ(s->event_error, 0);
  // A key that belongs to no message is not ignored: the failure lands in event_error and stays
  // there.
  n->memcard_message(s, "kT_NoSuchMessage");
  EXPECT_EQ(s->event_error, ZARN_ENOTSUP);
  // A latched event error is given for every later event.
  int error = 0;
  EXPECT_FALSE(memcard_ui_handle_result(s, nullptr, MEMCARD_EVENT_OPTION0, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
}

TEST_F(MemcardRig, AMessageBeingBuiltRefusesAnotherAndAnAnswerAnotherEvent) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  int error = 0;
  // Puts the screen in the middle of building a message by hand. The id and the kind have to
  // belong together, since the builder compares them to tell a continued message from a new one.
  s->message_step = 1;
  s->message_id = 3;
  s->message_kind = MEMCARD_KIND_SAVE_DONE;
  EXPECT_FALSE(memcard_msg_delete_failed(s, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_TRUE(memcard_msg_save_done(s, &error)) << "the same message goes on";
  EXPECT_EQ(s->message_step, 0u);
  // While an event is being handled, the same event may come again to carry it on, but another one
  // is answered busy. Otherwise a second option could act on a popup whose first answer is half
  // done.
  s->event_busy = 1;
  s->last_event = MEMCARD_EVENT_OPTION0;
  EXPECT_FALSE(memcard_ui_handle_result(s, nullptr, MEMCARD_EVENT_OPTION0 + 1, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_TRUE(memcard_ui_handle_result(s, nullptr, MEMCARD_EVENT_OPTION0, &error));
  EXPECT_EQ(s->mode, MEMCARD_MODE_FINISHED);
  // The device-0-only messages.
  s->manager->selected_device = 2;
  // Selecting device 2 makes both messages fail with 129, because their texts exist only for
  // device 0.
  EXPECT_FALSE(memcard_msg_corrupt_save(s, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_FALSE(memcard_msg_no_space(s, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
}

TEST_F(MemcardRig, TransferArgumentsAndRecordsOfTheWrongSize) {
  MemcardScreen* g = screen();
  ASSERT_TRUE(bind(g, MEMCARD_TARGET_GAME));
  int error = 0;
  // 3 is no valid last argument for a game record in either direction; the read begin below
  // refuses it in the same way.
  EXPECT_FALSE(memcard_ui_write_begin(g, SAVE_KIND_GAME, 3, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_FALSE(memcard_ui_write_begin(g, SAVE_KIND_SETTINGS, 0, &error)) << "not the manager's kind";
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_FALSE(memcard_ui_read_begin(g, SAVE_KIND_GAME, u"game Pat", 3, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  // A record held for another career mode.
  g->record_buffer = (uint8_t*)malloc(SAVE_GAME_RECORD_SIZE);
  g->record_size = SAVE_GAME_RECORD_SIZE;
  g->record_kind = SAVE_KIND_GAME;
  g->record_argument = 0;
  // The record in memory was built for argument 0. A write for argument 1 must not send it out,
  // and it is not silently replaced either: the answer is busy until the held record is gone.
  EXPECT_FALSE(memcard_ui_write_begin(g, SAVE_KIND_GAME, 1, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  // Frees the record put there by hand, so that the teardown in the next step has nothing left
  // over from this half of the test.
  memcard_ui_free(g);
  int step_error = 0;
  ASSERT_TRUE(memcard_ui_step(g, &step_error)) << step_error;

  MemcardScreen* r = screen();
  // A gameplay linking its replay manager, as the race's replays do.
  std::unique_ptr<GameplayContext, decltype(&free)> gameplay(
      static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext))), &free);
  std::unique_ptr<ReplayManager, decltype(&free)> replays(
      static_cast<ReplayManager*>(calloc(1, sizeof(ReplayManager))), &free);
  // The gameplay points at the state inside the replay manager, not at the manager itself, so the
  // block behind replays has to live as long as the screen may ask for a replay.
  gameplay->replay_manager = &replays->state;
  ASSERT_TRUE(bind(r, MEMCARD_TARGET_REPLAY, gameplay.get()));
  EXPECT_EQ(r->manager->kind, (int32_t)SAVE_KIND_REPLAY);
  // The accepted sizes run from 0x80000 to 0x800000 with both ends included; one byte less or one
  // more is refused as a malformed record.
  struct Case {
    uint64_t size;
    int rc;
  } cases[] = {{0x7FFFF, ZARN_EILSEQ}, {0x80000, 0}, {0x800000, 0}, {0x800001, ZARN_EILSEQ}};
  for (const Case& c : cases) {
    // Only sixteen bytes are allocated although record_size claims up to 0x800001. The check goes
    // by the recorded size and never reads the bytes, and a change that did read them would run
    // past this buffer.
    r->record_buffer = (uint8_t*)malloc(16);
    r->record_size = c.size;
    r->record_kind = SAVE_KIND_REPLAY;
    r->record_argument = 1;
    // Starts at -1 so that the expected 0 proves the call wrote to it.
    int32_t refused = -1;
    EXPECT_EQ(memcard_ui_replay_prepare(r, 1, &refused), c.rc) << c.size;
    EXPECT_EQ(refused, 0);
    if (c.rc == 0) {
      EXPECT_EQ(r->manager->data_size, c.size);
    }
    EXPECT_EQ(memcard_ui_replay_prepare(r, 2, &refused), ZARN_EBUSY) << "held for another argument";
    memcard_ui_free(r);
  }
  // Without a gameplay there is no replay to save.
  r->gameplay = nullptr;
  EXPECT_EQ(memcard_ui_replay_prepare(r, 1, nullptr), ZARN_ENODATA);
  r->gameplay = gameplay.get();
}

TEST_F(MemcardRig, AReplayThatCannotBeBuiltIsDroppedForAReplaySourceAndReturnedOtherwise) {
  std::unique_ptr<GameplayContext, decltype(&free)> gameplay(
      static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext))), &free);
  std::unique_ptr<ReplayManager, decltype(&free)> replays(
      static_cast<ReplayManager*>(calloc(1, sizeof(ReplayManager))), &free);
  gameplay->replay_manager = &replays->state;
  MemcardScreen* r = screen();
  int error = 0;
  // The seventh argument is 1 here, which makes the screen a replay source. That decides what
  // happens to an image that cannot be built, and the rig's own bind() always passes 0.
  ASSERT_TRUE(memcard_ui_bind(r, nullptr, &services, ui, gameplay.get(), MEMCARD_TARGET_REPLAY, 1, &ops, &error))
      << error;
  // A manager that is not set up is the builder's bad argument, not one to drop.
  int32_t refused = -1;
  // The zeroed replay manager is not initialised. Its error comes back as the return value,
  // refused stays 0, and the image counts as held, so it has to be released or prepared again.
  EXPECT_EQ(memcard_ui_replay_prepare(r, 0, &refused), ZARN_EINVAL);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(r->image_held, 1);
  EXPECT_EQ(memcard_ui_ready(r), 0) << "no image came out";
  // Nothing captured (120): the replay source drops the image and tells the manager.
  replays->initialised = 1;
  // With a record to write to, the call itself succeeds and the reason goes into refused. The
  // caller therefore has to look at both: a return of 0 alone does not mean that there is an
  // image.
  EXPECT_EQ(memcard_ui_replay_prepare(r, 0, &refused), 0);
  EXPECT_EQ(refused, ZARN_ENODATA);
  EXPECT_EQ(r->image_held, 0);
  EXPECT_EQ(r->replay_error, ZARN_ENODATA);
  EXPECT_EQ(replays->save_record, nullptr) << "the builder's record is released";
  EXPECT_EQ(r->record_buffer, nullptr);
  // Asked without a record, the failure is the answer and the builder keeps it latched.
  EXPECT_EQ(memcard_ui_replay_prepare(r, 0, nullptr), ZARN_ENODATA);
  EXPECT_NE(replays->save_record, nullptr);
  EXPECT_EQ(memcard_ui_replay_prepare(r, 0, nullptr), ZARN_ENODATA) << "latched until released";
  MemcardResult out = {};
  // The release succeeds and reports the builder's old failure in first_error. That clears the
  // latch, after which the manager's save_record is null again.
  ASSERT_EQ(memcard_ui_replay_release(r, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(out.first_error, ZARN_ENODATA);
  EXPECT_EQ(replays->save_record, nullptr);
  EXPECT_EQ(r->image_held, 0);
  int done = 0;
  EXPECT_TRUE(memcard_ui_replay_status(r, &done, &error)) << "nothing held is done at once";
  EXPECT_EQ(done, 1);
  // A held image of the right size is sound; one of another screen's kind is refused.
  r->image_held = 1;
  r->replay_error = 0;
  r->record_buffer = (uint8_t*)malloc(16);
  // The smallest size that is accepted, again over a buffer of sixteen bytes. Readiness is judged
  // by size, kind and the latched error, and the change of replay_error below is enough to turn it
  // to 0.
  r->record_size = MEMCARD_REPLAY_MIN;
  r->record_kind = SAVE_KIND_REPLAY;
  EXPECT_EQ(memcard_ui_ready(r), 1);
  r->replay_error = ZARN_ENODATA;
  EXPECT_EQ(memcard_ui_ready(r), 0);
  ASSERT_EQ(memcard_ui_replay_release(r, &out), 0);
  EXPECT_EQ(r->record_buffer, nullptr) << "the release frees the held image";
  // Taken out of the replay-source role by hand, the screen may no longer release an image, though
  // one is marked as held.
  r->replay_source = 0;
  r->image_held = 1;
  EXPECT_EQ(memcard_ui_replay_release(r, &out), ZARN_EINVAL);
  // A screen that is no replay source is told the builder's failure even with a record.
  EXPECT_EQ(memcard_ui_replay_prepare(r, 0, &refused), ZARN_ENODATA);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(r->image_held, 1);
  // The role is given back so that the release works again and the rig's TearDown does not meet a
  // held image.
  r->replay_source = 1;
  ASSERT_EQ(memcard_ui_replay_release(r, &out), 0);
  EXPECT_EQ(r->image_held, 0);
}

// Covers the saving half of a transfer. The done message leaves the screen in browse mode, its
// answer finishes the screen, and by then neither the record nor a read buffer may still be
// allocated.
TEST_F(MemcardRig, GameSaveAndLoadRoundTripThroughTheScreen) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  career_block_scribble(&game.profile->careers[0][0], 7);
  std::vector<uint8_t> saved_profile = profile_bytes(game.profile);
  ASSERT_TRUE(save(s, 0)) << "step " << s->manager->step << " error " << s->manager->first_error;
  EXPECT_EQ(s->mode, MEMCARD_MODE_BROWSE);
  answer(s, 0);
  EXPECT_EQ(s->mode, MEMCARD_MODE_FINISHED);
  EXPECT_EQ(s->read_buffer, nullptr);
  EXPECT_EQ(s->record_buffer, nullptr) << "a finished write frees its record";
  EXPECT_EQ(s->transfer_running, 0u);
}

}  // namespace

namespace {

// Adds what the whole-transfer tests need on top of the rig: the packed form of a career for
// comparisons, and a load that runs like the rig's save().
struct MemcardFlow : MemcardRig {
  // The saved form of a rider's career block of set 0.
  std::vector<uint8_t> packed(uint32_t rider) {
    std::vector<uint8_t> out(SAVE_CAREER_BLOCK_SIZE);
    // Comparing the packed bytes looks only at what a save file carries, so fields of the career
    // block that are not saved cannot make two careers differ.
    career_block_pack(out.data(), &game.profile->careers[0][rider]);
    return out;
  }
  // Starts a load of the position and runs it until the load is done or has failed.
  bool load(MemcardScreen* s, uint32_t slot) {
    // Selecting the kind and beginning again takes the manager out of whatever step the last save
    // left it in, so that the load request is taken up from the start.
    if (save_manager_select_kind(s->manager, (uint32_t)s->manager->kind) != 0) return false;
    if (save_manager_begin(s->manager) != 0) return false;
    s->mode = MEMCARD_MODE_BROWSE;
    s->cursor = slot;
    s->req.load_requested = 1;
    s->req.pending = 1;
    // A message kind left from an earlier load would end the wait below in its first frame, before
    // anything was read.
    s->message_kind = 0;
    // Stops at a failure message as well as at success, so a true result means only that the load
    // is over. The caller has to look at message_kind to learn how it went.
    return frames_until(s, [&] {
      uint32_t k = s->message_kind;
      return k == MEMCARD_KIND_LOAD_DONE || k == MEMCARD_KIND_LOAD_FAILED || k == MEMCARD_KIND_GAME_CORRUPT ||
             k == MEMCARD_KIND_CORRUPT_SAVE;
    });
  }
  void corrupt(const char16_t* name, const std::function<void(std::string*)>& change) {
    char folder[SAVE_SLOT_FOLDER_SIZE];
    ASSERT_EQ(save_store_find_slot(services.store, name, folder), 0);
    std::string path = saves.saves + "/" + folder + "/Data.zrn";
    std::string bytes;
    ASSERT_TRUE(file_get(path, &bytes));
    change(&bytes);
    file_put(path, bytes);
  }
};

TEST_F(MemcardFlow, AGameSavedThroughTheScreenLoadsBackWhole) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  career_block_scribble(&game.profile->careers[0][0], 7);
  std::vector<uint8_t> saved = packed(0);
  ASSERT_TRUE(save(s, 0)) << "step " << s->manager->step << " error " << s->manager->first_error;
  answer(s, 0);
  // The file on disk is the game record plus 20 more bytes.
  EXPECT_EQ(slot_file(u"game Pat", "Data.zrn").size(), SAVE_GAME_RECORD_SIZE + 20u);

  // Overwrites the career in memory with other contents, and the check after it makes sure that
  // they really differ. Without both, a load that did nothing would pass.
  career_block_scribble(&game.profile->careers[0][0], 99);
  ASSERT_NE(packed(0), saved);
  ASSERT_TRUE(load(s, 0)) << "step " << s->manager->step << " error " << s->manager->first_error;
  EXPECT_EQ(s->message_kind, MEMCARD_KIND_LOAD_DONE);
  EXPECT_EQ(packed(0), saved);
  EXPECT_EQ(s->data_kept, 1);
  // The request and the read buffer are used up by the time the done message appears; a request
  // that stayed set would start the load over.
  EXPECT_EQ(s->req.load_requested, 0);
  EXPECT_EQ(s->read_buffer, nullptr);
  EXPECT_EQ(s->transfer_running, 0u);
}

TEST_F(MemcardFlow, AFileCutShortOrChangedIsRefusedAndTheProfileStays) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  ASSERT_TRUE(save(s, 0));
  answer(s, 0);
  char folder[SAVE_SLOT_FOLDER_SIZE];
  ASSERT_EQ(save_store_find_slot(services.store, u"game Pat", folder), 0);
  const std::string path = saves.saves + "/" + folder + "/Data.zrn";
  std::string good;
  ASSERT_TRUE(file_get(path, &good));
  // Two kinds of damage: a file one byte too short, and a file of the right length with a single
  // bit flipped at byte 1000. The length check alone would find just the first.
  std::string shorter = good.substr(0, good.size() - 1);
  std::string changed = good;
  changed[1000] ^= 0x20;
  for (const std::string* bad : {&shorter, &changed}) {
    file_put(path, *bad);
    // Gives the profile contents that are in neither file, so that even a partial load would show
    // in the comparison of the whole profile.
    career_block_scribble(&game.profile->careers[0][0], 42);
    std::vector<uint8_t> before = profile_bytes(game.profile);
    // Each round begins with a restarted manager, so the second file is not judged in a state left
    // by the first refusal.
    ASSERT_EQ(save_manager_restart(s->manager), 0);
    ASSERT_TRUE(load(s, 0)) << "step " << s->manager->step;
    // Which of the two messages appears is left open; what counts is that the load is refused.
    EXPECT_TRUE(s->message_kind == MEMCARD_KIND_GAME_CORRUPT || s->message_kind == MEMCARD_KIND_LOAD_FAILED)
        << s->message_kind;
    EXPECT_EQ(profile_bytes(game.profile), before) << "nothing of a refused file is applied";
    EXPECT_EQ(s->read_buffer, nullptr);
    EXPECT_EQ(s->transfer_running, 0u);
    // The popup is answered and the good file put back, so the next round starts from the same
    // screen and disk state.
    answer(s, 0);
    file_put(path, good);
  }
}

// Holds the store's worker at its first disk change after the write is confirmed, as a slow
// disk would, until the test lets it go; a cancel passed through the table lets it go too.
// The wait ends by itself after minutes so a manager that blocks on the held write fails
// the test instead of hanging it.
struct CommitHold {
  // Guards the four flags below, which the test thread and the store's worker both use. The
  // condition variable announces entered to the test and released to the worker.
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false;
  bool entered = false;
  bool released = false;
  bool gave_up = false;
  const SaveNeighbours* before = nullptr;
  SaveNeighbours table = {};

  // The two table functions are plain pointers without a user argument, so they find the hold
  // through this static. Only one hold can therefore exist at a time.
  static CommitHold*& current() {
    static CommitHold* hold = nullptr;
    return hold;
  }
  static int hook(void* user, uint32_t) {
    CommitHold* h = static_cast<CommitHold*>(user);
    std::unique_lock<std::mutex> lock(h->mu);
    // Lets everything through before the confirm, and everything after the first held change. Just
    // one disk change is stopped, and once it is let go the rest of the commit runs at full speed.
    if (!h->armed || h->entered) return 0;
    h->entered = true;
    h->cv.notify_all();
    // Waiting gives the mutex up, so the test can look at entered and call release() meanwhile.
    // The predicate also covers a release that came before the wait began.
    if (!h->cv.wait_for(lock, std::chrono::minutes(2), [h] { return h->released; })) h->gave_up = true;
    return 0;
  }
  // Arms the hook before passing the confirm on, because the worker may reach the disk before the
  // call returns. The lock ends with the inner block, so that a worker entering the hook is not
  // kept out during the call.
  static int confirm(MemcardScreen* s, int* error) {
    CommitHold* h = current();
    {
      std::lock_guard<std::mutex> lock(h->mu);
      h->armed = true;
    }
    return h->before->memcard_write_confirm(s, error);
  }
  // The cancel is passed on first and the worker let go afterwards, so by the time the worker
  // wakes the request to cancel is already there for it to find.
  static int cancel(MemcardScreen* s, int* requested, SaveOpStatus* status) {
    CommitHold* h = current();
    int rc = h->before->memcard_transfer_cancel(s, requested, status);
    h->release();
    return rc;
  }
  // Copies the table in use and exchanges two entries, so the other calls go on as before.
  // current() is set first, since the new functions need it from the moment they are installed.
  CommitHold() {
    current() = this;
    before = save_neighbours();
    table = *before;
    table.memcard_write_confirm = confirm;
    table.memcard_transfer_cancel = cancel;
    save_neighbours_install(&table);
    platform_save_hook_set(hook, this);
  }
  // Lets the worker go before the hook and the table are taken back, so it does not stay blocked
  // in a hold that is being destroyed. current() is cleared last, when the functions that use it
  // are no longer installed.
  ~CommitHold() {
    release();
    platform_save_hook_set(nullptr, nullptr);
    save_neighbours_install(before);
    current() = nullptr;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }
  // False after two minutes without the worker arriving, which the caller turns into a failed
  // test.
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::minutes(2), [this] { return entered; });
  }
};

// Saves the game into position 0 while the worker is held after the confirm; many frames
// pass in the write's finish step, then the hold is let go or the save is cancelled.
void held_save(MemcardFlow* t, bool cancel) {
  MemcardScreen* s = t->screen();
  ASSERT_TRUE(t->bind(s, MEMCARD_TARGET_GAME));
  // Declared after the bind and local to this function, so its destructor runs even when an
  // assertion returns early. The worker is then free before the rig's TearDown waits for the
  // services to close.
  CommitHold hold;
  ASSERT_EQ(save_manager_select_kind_for_slot(s->manager, SAVE_KIND_GAME, 0), 0);
  s->cursor = 0;
  s->req.save_requested = 1;
  s->req.pending = 1;
  // Step 18 is where the manager sits while a confirmed write finishes. It is set before the
  // worker has necessarily reached the disk, hence the separate wait for the hook.
  ASSERT_TRUE(t->frames_until(s, [&] { return s->manager->step == 18; })) << "step " << s->manager->step;
  ASSERT_TRUE(hold.wait_entered());
  // The write is confirmed but its disk work has not run: many frames change nothing.
  for (int i = 0; i < 200; ++i) {
    int error = 0;
    memcard_ui_update(s, &error);
    // Two hundred frames must neither move the manager nor produce a failure message: a slow disk
    // is not an error, and there is no limit counted in frames.
    ASSERT_EQ(s->manager->step, 18) << "frame " << i;
    t->pump();
  }
  EXPECT_NE(s->message_kind, MEMCARD_KIND_SAVE_FAILED);
  EXPECT_EQ(s->manager->transfer_running, 1);
  if (!cancel) {
    hold.release();
    ASSERT_TRUE(t->frames_until(s, [&] { return s->message_kind == MEMCARD_KIND_SAVE_DONE; }))
        << "step " << s->manager->step << " error " << s->manager->first_error;
    // Had the hold timed out by itself, the save would have gone on without the release, and the
    // frames above would prove nothing.
    EXPECT_FALSE(hold.gave_up);
    EXPECT_EQ(s->manager->last_result.committed, 1);
    EXPECT_EQ(t->slot_file(u"game Pat", "Data.zrn").size(), SAVE_GAME_RECORD_SIZE + 20u);
    return;
  }
  SaveOpStatus st = {};
  // The cancel answers busy as long as the worker is still in its operation, so it is repeated
  // with pump() between the calls. The wrapper lets the worker go during the first of them.
  for (int i = 0; i < 3000 && save_manager_cancel(s->manager, &st) == ZARN_EBUSY; ++i) t->pump();
  ASSERT_TRUE(st.done);
  EXPECT_FALSE(hold.gave_up);
  EXPECT_EQ(s->manager->transfer_running, 0);
  // The folder and its icon are made before the data is committed. A save cancelled here thus
  // leaves a slot with SaveImage.xbx and without Data.zrn.
  EXPECT_NE(t->slot_file(u"game Pat", "SaveImage.xbx"), "") << "the slot was made";
  EXPECT_EQ(t->slot_file(u"game Pat", "Data.zrn"), "") << "a cancelled save commits nothing";
}

TEST_F(MemcardFlow, ASaveStillCommittingIsWaitedForNotCancelled) { held_save(this, false); }

TEST_F(MemcardFlow, ACancelDuringTheCommitStillCancelsTheSave) { held_save(this, true); }

TEST_F(MemcardFlow, ACancelledReadIsNotAppliedAndFreesItsBuffer) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  ASSERT_TRUE(save(s, 0));
  answer(s, 0);
  // The profile is changed after the save, so applying the cancelled read would bring the old
  // career back and show in the comparison at the end.
  career_block_scribble(&game.profile->careers[0][0], 3);
  std::vector<uint8_t> before = profile_bytes(game.profile);
  int error = 0;
  // Starts the read on the screen directly, without the manager's steps, and the test then has to
  // cancel and finish it itself. The read buffer exists from here until the finish.
  ASSERT_TRUE(memcard_ui_read_begin(s, SAVE_KIND_GAME, u"game Pat", 0, &error)) << error;
  EXPECT_NE(s->read_buffer, nullptr);
  EXPECT_FALSE(memcard_ui_read_begin(s, SAVE_KIND_GAME, u"game Pat", 0, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  int requested = 0;
  SaveOpStatus st = {};
  // A cancel is a request and not an immediate stop, so it is repeated until the status says that
  // the operation has ended.
  for (int i = 0; i < 3000 && !st.done; ++i) {
    memcard_ui_transfer_cancel(s, &requested, &st);
    if (!st.done) pump();
  }
  SaveIoResult r = {};
  // Starts at 1 so that the expected 0 must have been written by the finish.
  int applied = 1;
  bool finished = false;
  for (int i = 0; i < 3000 && !finished; ++i) {
    // The loop ends on success or on any error other than busy. In the second case finished is
    // true as well, and the checks below decide whether the state is right.
    finished = memcard_ui_transfer_finish(s, &r, &applied, &error) || error != ZARN_EBUSY;
    if (!finished) pump();
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(s->read_buffer, nullptr);
  EXPECT_EQ(s->transfer_running, 0u);
  EXPECT_EQ(profile_bytes(game.profile), before);
}

TEST_F(MemcardFlow, ADeleteAsksItsQuestionBeforeItDeletes) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  ASSERT_TRUE(save(s, 0));
  answer(s, 0);
  // A screen restarts the manager before a question may wait (the device sweep runs then).
  ASSERT_EQ(save_manager_restart(s->manager), 0);
  ASSERT_EQ(save_manager_select_kind_for_slot(s->manager, SAVE_KIND_GAME, 0), 0);
  ASSERT_EQ(save_manager_begin(s->manager), 0);
  s->mode = MEMCARD_MODE_BROWSE;
  // Drops the flags left from the save before asking for the delete, so that it is the only
  // request the manager finds.
  s->req = MemcardRequests{};
  s->req.delete_requested = 1;
  s->req.pending = 1;
  s->cursor = 0;
  int32_t asked_at = -1;
  ASSERT_TRUE(frames_until(s, [&] {
    // Notes the manager's step at the first sight of the question. Later frames do not overwrite
    // it, as asked_at is then no longer negative.
    if (s->message_kind == MEMCARD_KIND_CONFIRM_DELETE && asked_at < 0) asked_at = s->manager->step;
    return asked_at >= 0;
  }));
  EXPECT_EQ(asked_at, 24);
  // Unanswered, the question stays.
  for (int i = 0; i < 10; ++i) {
    int error = 0;
    memcard_ui_update(s, &error);
    pump();
  }
  EXPECT_EQ(s->manager->step, 24);
  EXPECT_FALSE(slot_file(u"game Pat", "Data.zrn").empty());
  answer(s, 0);
  ASSERT_TRUE(frames_until(s, [&] { return s->message_kind == MEMCARD_KIND_DELETE_DONE; }))
      << "step " << s->manager->step << " kind " << s->message_kind << " error " << s->manager->first_error
      << " event " << s->event_error << " pending " << (int)s->req.pending << " del " << (int)s->req.delete_requested;
  EXPECT_TRUE(slot_file(u"game Pat", "Data.zrn").empty());
}

TEST_F(MemcardFlow, ATeardownDuringAWriteWaitsWithoutLatchingAnything) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  ASSERT_EQ(save_manager_select_kind_for_slot(s->manager, SAVE_KIND_GAME, 0), 0);
  s->cursor = 0;
  s->req.save_requested = 1;
  s->req.pending = 1;
  // Stops at the first frame in which a transfer runs, so the teardown below meets a write that
  // has begun.
  ASSERT_TRUE(frames_until(s, [&] { return s->transfer_running != 0; }));
  MemcardResult r = {};
  for (int i = 0; i < 3000; ++i) {
    // Called once per frame like the real screens do. Until done is set the answer has to be busy,
    // and no busy answer may end up in teardown_errors, where it would be reported later as a
    // fault.
    int rc = memcard_ui_teardown(s, &r);
    if (r.done) break;
    EXPECT_EQ(rc, ZARN_EBUSY) << "a busy manager only means again next frame";
    EXPECT_EQ(s->teardown_errors[1], 0);
    pump();
  }
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.first_error, 0);
  EXPECT_EQ(r.second_error, 0);
  EXPECT_EQ(services.close_error, 0);
  EXPECT_EQ(services.manager, nullptr);
  EXPECT_EQ(services.holder, nullptr);
  // The cancelled first save left no file behind.
  char folder[SAVE_SLOT_FOLDER_SIZE];
  SaveStore* store = nullptr;
  // The teardown has closed the services' store, so the folder is looked at through a store opened
  // just for this check.
  ASSERT_EQ(save_store_open_primary(&store, saves.saves_handle, saves.user_data, 2), 0);
  // Neither a missing slot nor a missing file is a fault. If the write got as far as a Data.zrn,
  // it must have the full length of a record plus 20 bytes, never a part of it.
  if (save_store_find_slot(store, u"game Pat", folder) == 0) {
    std::string data;
    if (file_get(saves.saves + "/" + folder + "/Data.zrn", &data)) {
      EXPECT_EQ(data.size(), SAVE_GAME_RECORD_SIZE + 20u);
    }
  }
  EXPECT_EQ(save_store_close_checked(&store), 0);
}

TEST_F(MemcardFlow, ATeardownOfABusyManagerAnswers16EveryFrameAndLatchesNothing) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  int error = 0;
  ASSERT_TRUE(memcard_ui_update(s, &error)) << error;
  SaveManager* m = s->manager;
  // An icon copy in the middle of its step: the manager's close waits for it.
  m->icon_running = 1;
  // Any state above idle together with busy makes the icon copy look unfinished. No worker stands
  // behind it, so it stays that way until the test changes the fields back.
  m->icon_job.state = SAVE_ICON_IDLE + 1;
  m->icon_job.busy = 1;
  for (int i = 0; i < 20; ++i) {
    MemcardResult r = {};
    EXPECT_EQ(memcard_ui_teardown(s, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0);
    // A latched busy would be reported as a failure at the end. Twenty frames in a row must leave
    // both error records at 0 and the screen as the holder.
    EXPECT_EQ(s->teardown_errors[1], 0);
    EXPECT_EQ(services.close_error, 0);
    EXPECT_EQ(services.holder, s);
  }
  // With the copy idle again a single call completes the teardown and reports no error from the
  // waiting.
  m->icon_job.busy = 0;
  m->icon_job.state = SAVE_ICON_IDLE;
  m->icon_running = 0;
  MemcardResult r = {};
  EXPECT_EQ(memcard_ui_teardown(s, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.first_error, 0);
  EXPECT_EQ(r.second_error, 0);
  EXPECT_EQ(services.holder, nullptr);
}

TEST_F(MemcardFlow, TheFirstListActionRunsOnceTheManagersStepHasReturned) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  int error = 0;
  // Exactly one update, because the test is about what happens within one frame: the list action
  // runs after the manager's step has returned, in the same update.
  ASSERT_TRUE(memcard_ui_update(s, &error)) << error;
  // Step 49 moved to 50, whose action cycled the devices: on the primary store device 0
  // is opened again and the manager waits at step 54.
  EXPECT_EQ(s->manager->step, 54);
  EXPECT_EQ(s->manager->selected_device, 0u);
  EXPECT_EQ(s->action_pending, 0u);
}

}  // namespace

namespace {

// The child of the kill test: saves a game with other money through the screen and kills
// itself with SIGKILL at the frame the parent names.
TEST_F(MemcardFlow, KillChildSavesUntilItsFrame) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX only";
#else
  const char* at = getenv("ZARN_MEMCARD_KILL_AT");
  // In an ordinary run of the test program both variables are unset and the test skips itself.
  // Only the kill test below sets them for its child.
  if (!at || !getenv("ZARN_MEMCARD_CHILD_ROOT")) GTEST_SKIP() << "run by the kill test only";
  const int kill_at = atoi(at);
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  // The parent saves 111 for each rider and the child 222, so the two files have the same length
  // but differ in content.
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) game.profile->careers[0][r].money = 222;
  ASSERT_EQ(save_manager_select_kind_for_slot(s->manager, SAVE_KIND_GAME, 0), 0);
  s->cursor = 0;
  s->req.save_requested = 1;
  s->req.pending = 1;
  int frame = 0;
  ASSERT_TRUE(frames_until(s, [&] {
    // The count goes up after the frame's update, so the value 2 kills the process after its
    // second frame. SIGKILL cannot be caught: no destructor runs and no file is closed in order,
    // as in a real crash.
    if (++frame == kill_at) kill(getpid(), SIGKILL);
    if (s->message_kind == MEMCARD_KIND_OVERWRITE && s->message_step == 0 && !s->req.overwrite_confirmed) answer(s, 0);
    return s->message_kind == MEMCARD_KIND_SAVE_DONE;
  }));
#endif
}

TEST_F(MemcardFlow, ASaveKilledDuringItsWriteLeavesTheOldSaveOrTheNewWhole) {
#if defined(_WIN32) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "runs children of the test program under POSIX";
#else
  // Keeps a child from starting children of its own.
  if (getenv("ZARN_MEMCARD_CHILD_ROOT")) GTEST_SKIP() << "not inside a child";
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) game.profile->careers[0][r].money = 111;
  ASSERT_TRUE(save(s, 0));
  answer(s, 0);
  int error = 0;
  // The screen and the services are closed before any child starts, so the parent has no store
  // open on the folder while a child writes to it.
  ASSERT_TRUE(memcard_ui_step(s, &error)) << error;
  ASSERT_TRUE(memcard_services_close_step(&services, &error)) << error;
  char folder[SAVE_SLOT_FOLDER_SIZE];
  // Opened for a moment only, to learn the folder that belongs to the name; the path is then used
  // directly.
  SaveStore* store = save_fixture_primary(&saves, 2);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(save_store_find_slot(store, u"game Pat", folder), 0);
  ASSERT_EQ(save_store_close_checked(&store), 0);
  const std::string path = saves.saves + "/" + folder + "/Data.zrn";
  std::string old_file;
  ASSERT_TRUE(file_get(path, &old_file));

  // Runs this same program with a filter for the child test. The path goes through the parent's
  // process id, since /proc/self would mean the shell or whatever it starts. The result is the raw
  // wait status and has to be taken apart with WIFEXITED and WEXITSTATUS.
  auto run_child = [&](int kill_at) {
    std::string cmd = "ZARN_MEMCARD_CHILD_ROOT='" + saves.root + "' ZARN_MEMCARD_KILL_AT=" + std::to_string(kill_at) +
                      " /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=MemcardFlow.KillChildSavesUntilItsFrame >/dev/null 2>&1";
    return system(cmd.c_str());
  };
  // The whole new save, from a child that is never killed.
  int status = run_child(1000000);
  // The unkilled child must end normally, otherwise there would be no whole new file to compare
  // the later results with.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string new_file;
  ASSERT_TRUE(file_get(path, &new_file));
  // Equal length matters: a mix of old and new bytes could not be noticed by size, so the
  // comparison below is made on the contents.
  ASSERT_EQ(new_file.size(), old_file.size());
  ASSERT_NE(new_file, old_file);

  int olds = 0;
  int news = 0;
  // Goes through 2, 9, 16 and so on up to 296, which makes 43 runs. The old file is put back
  // before each, so every child begins from the same data.
  for (int kill_at = 2; kill_at <= 300; kill_at += 7) {
    file_put(path, old_file);
    status = run_child(kill_at);
    std::string now;
    ASSERT_TRUE(file_get(path, &now)) << "kill at " << kill_at;
    EXPECT_TRUE(now == old_file || now == new_file) << "kill at " << kill_at << ": a mix of " << now.size() << " bytes";
    // Adds one for a match and nothing otherwise. As the two files differ, a run can count for one
    // side at most.
    olds += now == old_file;
    news += now == new_file;
  }
  EXPECT_GT(olds, 0);
  // The folder still opens and the save still loads through a screen.
  MemcardScreen* t = screen();
  // The parent's services were closed above, so this bind opens the store again, on a folder the
  // children have left in whatever state the last kill gave it.
  ASSERT_TRUE(bind(t, MEMCARD_TARGET_GAME));
  ASSERT_TRUE(load(t, 0)) << "step " << t->manager->step;
  EXPECT_EQ(t->message_kind, MEMCARD_KIND_LOAD_DONE);
  const int32_t money = game.profile->careers[0][0].money;
  EXPECT_TRUE(money == 111 || money == 222) << money;
  // The sum of 43 says that each run ended with one of the two whole files.
  EXPECT_EQ(olds + news, 43);
  EXPECT_GT(news, 0) << "some kills came after the commit";
  // Written to the test report, to show how the kills were spread between the time before the
  // commit and the time after it.
  RecordProperty("olds", olds);
  RecordProperty("news", news);
#endif
}

}  // namespace

namespace {

TEST_F(MemcardRig, TheSharedHandlerSlots) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  ScreenHandlerTable table = {};
  memcard_handlers_fill(&table);
  int done = 0;
  // Preset to 7 so that the 0 checked below must have been written by the call.
  uint32_t err = 7;
  ASSERT_TRUE(table.show_step(&s->base, 1, &done, &err));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(err, 0u);
  // Hiding waits for the finished mode.
  for (uint32_t mode = 0; mode <= MEMCARD_MODE_FINISHED; ++mode) {
    s->mode = mode;
    ASSERT_TRUE(table.hide_step(&s->base, &done, &err));
    // Goes through each mode from 0 up to finished. In the earlier ones the call succeeds but says
    // not done, so the caller has to ask again in a later frame.
    EXPECT_EQ(done, mode == MEMCARD_MODE_FINISHED ? 1 : 0) << mode;
  }
  EXPECT_EQ(table.layout_event(&s->base, nullptr, 1), 0);
  // The popup's answer comes through the child event.
  s->message_kind = MEMCARD_KIND_OVERWRITE;
  s->mode = MEMCARD_MODE_BROWSE;
  ASSERT_TRUE(table.child_event(&s->base, nullptr, MEMCARD_EVENT_OPTION0, &err)) << err;
  // The answer arrives as a child event and has the same effect as memcard_ui_handle_result: the
  // screen goes to save mode with the overwrite confirmed.
  EXPECT_EQ(s->mode, MEMCARD_MODE_SAVE);
  EXPECT_EQ(s->req.overwrite_confirmed, 1);
  // The release runs the teardown until it is done.
  ASSERT_TRUE(table.release(&s->base, &err)) << err;
  EXPECT_EQ(services.holder, nullptr);
  EXPECT_TRUE(table.release(&s->base, &err)) << "a finished teardown stays done";
}

}  // namespace

namespace {

TEST_F(MemcardRig, TheManagerLinksOnlyToItsScreenAndStaysWhileATransferRuns) {
  MemcardScreen* s = screen();
  MemcardScreen* other = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  SaveManager* m = s->manager;
  const SaveNeighbours* n = save_neighbours();
  int error = 0;
  EXPECT_FALSE(n->memcard_attach_manager(s, m, &error)) << "already linked";
  EXPECT_EQ(error, ZARN_EBUSY);
  // The other screen is given the services by hand, so that the refusal comes from the manager
  // naming a different screen and not from missing services.
  other->services = &services;
  EXPECT_FALSE(n->memcard_attach_manager(other, m, &error)) << "the manager names another screen";
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_FALSE(n->memcard_detach_manager(other, m, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  // Marks a transfer as running without starting one. A detach at this point would take the
  // manager from under the transfer, so it is refused; the flag is cleared again further down so
  // that TearDown can detach.
  s->transfer_running = 1;
  EXPECT_FALSE(n->memcard_detach_manager(s, m, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(s->manager, m);
  s->transfer_running = 0;
  EXPECT_EQ(n->memcard_manager(s), m);
  EXPECT_EQ(n->memcard_signature(s), s->signature);
}

}  // namespace

namespace {

// Counts the calls of the pause check; the test sets it to 0 itself, as the rig does not.
int g_pause_checks = 0;
// Reports a pause only when it is called with force 1, so the test also depends on the screen
// passing that value.
int lost_pad(void*, void*, int32_t force, int32_t* paused, uint32_t* err) {
  *err = 0;
  *paused = force == 1 ? 1 : 0;
  g_pause_checks++;
  return 1;
}

TEST_F(MemcardRig, InGameALostPadSkipsTheDefaultInputAndTheStepStillRuns) {
  MemcardScreen* s = screen();
  // A plain int is enough for the gameplay here: its address serves as an identity, and the
  // replaced pause check does not look at it.
  int gameplay = 0;
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS, &gameplay));
  // A copy of the default table with a single entry replaced, installed for this test alone and
  // put back at its end.
  FrontendNeighbours n = *frontend_neighbours_unbuilt();
  n.pause_check = lost_pad;
  const FrontendNeighbours* before = frontend_neighbours_install(&n);
  UiInputContext input = {};
  int error = 0;
  g_pause_checks = 0;
  g_log = OpsLog();
  EXPECT_TRUE(memcard_ui_input_update(s, &input, &error)) << error;
  EXPECT_EQ(g_pause_checks, 1);
  // The pause keeps the player's input from the screen but not the frame's work, so a running
  // transfer still moves on while the pad is away.
  EXPECT_EQ(g_log.refreshes, 1) << "the per-frame step ran";
  EXPECT_EQ(s->update_step, 0u);
  // Another gameplay than the screen's is refused.
  int other = 0;
  services.game = &other;
  EXPECT_FALSE(memcard_ui_input_update(s, &input, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  services.game = nullptr;
  // The screen's own work holds the step.
  s->busy = 1;
  EXPECT_TRUE(memcard_ui_input_update(s, &input, &error));
  EXPECT_EQ(g_log.refreshes, 1);
  // A busy screen answers success and stays at step 1 without a refresh. The work is put off to a
  // later frame, not dropped.
  EXPECT_EQ(s->update_step, 1u);
  frontend_neighbours_install(before);
}

}  // namespace

namespace {

TEST_F(MemcardRig, TheNoSpaceMessageCountsTheMissingBlocks) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_GAME));
  SaveManager* m = s->manager;
  text("kT_MEMOVTooBigHardDrive", u"need %d");
  // A shortage the manager has recorded is shown as it is, limited to 2147483647, the largest
  // 32-bit signed number. With none recorded the number is the need minus the free blocks and not
  // below 0: 6 - 2 = 4, and 6 - 100 gives 0.
  struct Case {
    uint64_t shortage;
    uint64_t free;
    const char16_t* shown;
  } cases[] = {{5000000000ull, 0, u"need 2147483647"}, {7, 0, u"need 7"}, {0, 2, u"need 4"}, {0, 100, u"need 0"}};
  ASSERT_EQ(save_size_blocks(SAVE_GAME_RECORD_SIZE), 6u) << "the cases count on a six-block game save";
  for (const Case& c : cases) {
    m->blocks_missing = c.shortage;
    m->free_blocks[0] = c.free;
    int error = 0;
    ASSERT_TRUE(memcard_msg_no_space(s, &error)) << error;
    EXPECT_EQ(wide(s->message[s->message_current]), c.shown);
    EXPECT_EQ(s->content.layer_offset, 3);
    EXPECT_EQ(s->message_kind, MEMCARD_KIND_NO_SPACE);
  }
}

}  // namespace

#include "frontend/saves/memcard_screens.h"
#include "host/userdata/user_files.h"
#include "ui/core/ui_page.h"
#include "host/userdata/user_settings.h"
#include "ui/shell/screen_switchboard.h"

namespace {

// The autoload screen over the real manager and store, without a front end: its hand-over
// then finds no process and latches 22, which is how the tests see it was reached.
struct AutoloadRig : MemcardFlow {
  // Builds the larger autoload struct in one zeroed block and registers the screen inside it with
  // the rig, which frees the block through that pointer. The screen uses the autoload's own
  // operations, not the recording ones.
  MemcardAutoload* autoload() {
    MemcardAutoload* a = static_cast<MemcardAutoload*>(calloc(1, sizeof(MemcardAutoload)));
    screens.push_back(&a->mc);
    a->mc.base.identity = SCREEN_MEMCARD;
    // Starts both masks with every bit set, meaning that all kinds count as missing until the
    // search has found a save of them.
    a->kinds = a->kinds_at_end = 0xFFFFFFFFu;
    int error = 0;
    EXPECT_TRUE(memcard_ui_bind(&a->mc, nullptr, &services, ui, nullptr, MEMCARD_TARGET_OPTIONS, 0, memcard_card_ops(),
                                &error))
        << error;
    // Quiet mode and the autoload message are part of this screen's starting state; the factory
    // test further down checks that the factory sets the same two.
    a->mc.req.quiet = 1;
    a->mc.message_kind = MEMCARD_KIND_AUTOLOAD;
    return a;
  }
  // Runs frames until the screen hands over (or the frame limit); the last step's error.
  int run_to_handover(MemcardAutoload* a, int limit = 4000) {
    // Three ways out: a hard step error, the latched hand-over error, or -1 at the frame limit. In
    // this rig 22 is the expected result, because without a front-end process it is the sign that
    // the hand-over was reached.
    for (int i = 0; i < limit; ++i) {
      int error = 0;
      if (!memcard_ui_update(&a->mc, &error) && error != ZARN_EBUSY && error != ZARN_EAGAIN) return error;
      // Prints one line per frame when AUTOLOAD_TRACE is set, and has no effect on the run
      // otherwise.
      if (getenv("AUTOLOAD_TRACE"))
        fprintf(stderr, "f%d step %d dev %u cur %u phase %u kinds %x end %x mode %u cond %x slots %d err %d\n", i,
                a->mc.manager->step, a->mc.manager->selected_device, a->mc.manager->current_device, a->phase, a->kinds,
                a->kinds_at_end, a->mc.mode, a->mc.manager->condition, save_manager_newest_slot(a->mc.manager), error);
      if (a->handover_error) return a->handover_error;
      pump();
    }
    return -1;
  }
  // A game save made through a plain game screen, which is then torn down.
  void make_game_save() {
    MemcardScreen* g = screen();
    ASSERT_TRUE(bind(g, MEMCARD_TARGET_GAME));
    ASSERT_TRUE(save(g, 0)) << "step " << g->manager->step;
    answer(g, 0);
    int error = 0;
    // The game screen has to give the manager back, or the autoload screen made afterwards could
    // not bind. Being an assertion in a helper, the check that follows returns only from the
    // helper.
    for (int i = 0; i < 3000 && !memcard_ui_step(g, &error); ++i) pump();
    ASSERT_EQ(services.holder, nullptr);
  }
};

TEST_F(AutoloadRig, WithoutAGameSaveItHandsOverWithoutLoading) {
  MemcardAutoload* a = autoload();
  EXPECT_EQ(run_to_handover(a), ZARN_EINVAL) << "phase " << a->phase << " step " << a->mc.manager->step;
  EXPECT_EQ(a->phase, 3u);
  // A set bit means that no save of the kind was found. With the folder empty the three lowest
  // bits all stay set.
  EXPECT_EQ(a->kinds_at_end & 7u, 7u) << "no options, game or replay save";
  // With nothing saved, the needed space is the sum of one save of each kind, each rounded up to
  // whole blocks by itself.
  EXPECT_EQ(a->mc.needed_blocks, save_size_blocks(2636) + save_size_blocks(39777) + save_size_blocks(0x80000));
  EXPECT_EQ(a->mc.req.load_requested, 0);
  EXPECT_EQ(a->mc.data_kept, 0);
  EXPECT_EQ(a->mc.mode, MEMCARD_MODE_FINISHED);
}

TEST_F(AutoloadRig, WithAGameSaveTheNewestIsLoadedBeforeTheHandOver) {
  career_block_scribble(&game.profile->careers[0][0], 7);
  std::vector<uint8_t> saved = packed(0);
  make_game_save();
  career_block_scribble(&game.profile->careers[0][0], 99);
  ASSERT_NE(packed(0), saved);
  MemcardAutoload* a = autoload();
  EXPECT_EQ(run_to_handover(a), ZARN_EINVAL) << "phase " << a->phase << " step " << a->mc.manager->step;
  // The game bit is cleared because a game save was found; the options and replay bits stay set.
  EXPECT_EQ(a->kinds_at_end & MEMCARD_KIND_BIT_GAME, 0u);
  EXPECT_EQ(a->kinds_at_end & 7u, MEMCARD_KIND_BIT_OPTIONS | MEMCARD_KIND_BIT_REPLAY);
  // Phase 5 is reached by way of a load, while the run without a game save ends at phase 3.
  EXPECT_EQ(a->phase, 5u);
  EXPECT_EQ(a->mc.data_kept, 1);
  EXPECT_EQ(packed(0), saved) << "the saved career is back";
}

// A game save written from outside (as an earlier run of the game leaves one) is what the
// autoload finds and loads: the player's name and rider, and every rider's career of the set.
void written_save_loads(AutoloadRig* rig, const GameSaveSpec& spec) {
  GameSave written;
  // The writer puts the save straight into the folder without using the manager. The checks that
  // follow make sure the files hold what was asked for, so a later mismatch can be blamed on the
  // loading side.
  ASSERT_TRUE(game_save_write(rig->saves.root, spec, &written)) << written.failure;
  ASSERT_EQ(written.record.size(), SAVE_GAME_RECORD_SIZE);
  EXPECT_EQ(game_save_record_player(written.record), spec.player);
  std::string icon, data, meta;
  ASSERT_TRUE(file_get(written.folder + "/SaveImage.xbx", &icon));
  ASSERT_TRUE(file_get(written.folder + "/Data.zrn", &data));
  ASSERT_TRUE(file_get(written.folder + "/SaveMeta.xbx", &meta));
  EXPECT_EQ(std::vector<uint8_t>(icon.begin(), icon.end()), written.icon);
  if (!spec.icon.empty()) {
    EXPECT_EQ(written.icon, spec.icon);
  }
  // Data.zrn holds the record in its signed form, so it is compared with the output of that
  // function and not with the bare record.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), save_signed_primary(written.record));
  PlatformWChar meta_name[SAVE_NAME_UNITS_MAX + 1] = {};
  size_t units = 0;
  ASSERT_EQ(save_meta_parse((const uint8_t*)meta.data(), meta.size(), meta_name, &units), 0);
  // The listing goes by the name in the meta file, so it must be "game " followed by the player's
  // name.
  EXPECT_EQ(wide(meta_name), save_name16(("game " + spec.player).c_str()));

  // Packs every rider's career in order. This gives the same layout as the stretch of the record
  // it is compared with.
  auto careers = [&] {
    std::vector<uint8_t> all;
    for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
      std::vector<uint8_t> one = rig->packed(r);
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  };
  // The careers begin at byte 12 of the record and follow each other without gaps, one block per
  // rider.
  const std::vector<uint8_t> saved(written.record.begin() + 12,
                                   written.record.begin() + 12 + (size_t)RIDER_COUNT * SAVE_CAREER_BLOCK_SIZE);
  ASSERT_NE(careers(), saved) << "the saved careers are not those of a fresh profile";
  MemcardAutoload* a = rig->autoload();
  EXPECT_EQ(rig->run_to_handover(a), ZARN_EINVAL) << "phase " << a->phase << " step " << a->mc.manager->step;
  EXPECT_EQ(a->kinds_at_end & MEMCARD_KIND_BIT_GAME, 0u) << "the game save was listed";
  EXPECT_EQ(a->phase, 5u);
  EXPECT_EQ(a->mc.data_kept, 1);
  EXPECT_EQ(careers(), saved) << "every rider's career is back";
  const PlayerRecord& player = rig->game.profile->players[0];
  // A name of the full field length has no terminator, so the length is limited by the size of the
  // field.
  EXPECT_EQ(std::string(player.name, strnlen(player.name, sizeof player.name)), spec.player);
  EXPECT_EQ(player.character, spec.rider);
}

TEST_F(AutoloadRig, AGameSaveWrittenFromOutsideIsFoundAndLoadedWhole) {
  GameSaveSpec spec;
  spec.player = "Zed";
  spec.rider = 6;
  // Asks the writer for careers other than its usual ones, and the icon is given as well, so the
  // icon check in the helper applies to this case.
  spec.scribble = true;
  spec.icon = save_pattern(77, 640);
  written_save_loads(this, spec);
}

// The save the window journey starts with: a player's progress under a name of all 12 bytes.
TEST_F(AutoloadRig, AGameSaveOfAPlayersProgressWrittenFromOutsideIsLoaded) {
  GameSaveSpec spec;
  // Exactly twelve characters, the length at which the stored name has no room for a terminator.
  spec.player = "Twelve Bytes";
  written_save_loads(this, spec);
}

TEST_F(AutoloadRig, TheNeededBlocksCountOnlyTheMissingKinds) {
  // One save of each kind in blocks. Bit 1 stands for the game, 2 for the options and 4 for the
  // replay, so a mask of 3 costs o + g.
  const uint64_t o = save_size_blocks(2636), g = save_size_blocks(39777), r = save_size_blocks(0x80000);
  const struct {
    uint32_t kinds;
    uint64_t blocks;
  } cases[] = {{0, 0}, {1, g}, {2, o}, {4, r}, {3, o + g}, {7, o + g + r}, {0xFFFFFFFFu, o + g + r}};
  // Bits above the three known ones add nothing: the mask of all ones gives the same sum as 7.
  for (const auto& c : cases) EXPECT_EQ(memcard_needed_blocks(c.kinds), c.blocks) << c.kinds;
}

TEST_F(AutoloadRig, AShortDiskShowsTheMessageAndContinueGoesOnAsIfItSufficed) {
  MemcardAutoload* a = autoload();
  MemcardScreen* s = &a->mc;
  // Phase 3 is where the search for saves has ended, so the needed blocks are known before the
  // disk is made too small.
  ASSERT_TRUE(frames_until(s, [&] { return a->phase == 3; }));
  // The disk is now too small for what is missing.
  SaveManager* m = s->manager;
  ASSERT_EQ(a->space_done, 0);
  // Marks the free space as known and sets it to three blocks, fewer than one save of each kind
  // takes up.
  m->free_known[0] = 1;
  m->free_blocks[0] = 3;
  int error = 0;
  // Calls the idle slot directly at manager step 29. It moves the manager to step 23 and sets
  // space_done, so the space check is made once and not in each idle frame.
  m->step = 29;
  ASSERT_TRUE(memcard_card_ops()->idle(s, &error)) << error;
  EXPECT_EQ(m->step, 23);
  EXPECT_EQ(a->space_done, 1);
  ASSERT_TRUE(memcard_msg_no_space_exit(s, &error)) << error;
  EXPECT_EQ(s->message_kind, MEMCARD_KIND_NO_SPACE_EXIT);
  // The popup carries the needed blocks as its tag. The options compare it with the screen's own
  // number when they are chosen.
  EXPECT_EQ((uint32_t)s->content.user_value, s->needed_blocks);
  // Continue: the hand-over follows (no game save), as it would with room enough.
  uint32_t err = 0;
  // The option itself is accepted; the call fails because the hand-over finds no front-end
  // process, and its 22 is passed on. The busy mark must be gone all the same.
  EXPECT_FALSE(memcard_card_handlers()->child_event(&s->base, nullptr, MEMCARD_EVENT_OPTION0, &err));
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  EXPECT_EQ(a->handover_error, ZARN_EINVAL) << "the hand-over was reached";
  EXPECT_EQ(s->busy, 0);
}

TEST_F(AutoloadRig, TheHideStepIsDoneOnlyAfterThirtyFiveFramesOnceFinished) {
  MemcardAutoload* a = autoload();
  const ScreenHandlerTable* t = memcard_card_handlers();
  int done = 1;
  uint32_t err = 0;
  // These fifty calls are made before the screen has finished and must not be counted, otherwise
  // the count below would come out shorter than 35.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(t->hide_step(&a->mc.base, &done, &err));
    ASSERT_EQ(done, 0) << "not finished yet";
  }
  a->mc.mode = MEMCARD_MODE_FINISHED;
  int frames = 0;
  for (; frames < 100; ++frames) {
    ASSERT_TRUE(t->hide_step(&a->mc.base, &done, &err));
    if (done) break;
  }
  // Calls 1 to 35 answer not done and the 36th is done, which leaves frames at 35.
  EXPECT_EQ(frames, 35);
  uint32_t flags = 0;
  for (uint32_t kind : {5u, 6u, 8u, 9u}) {
    ASSERT_TRUE(t->menu_scroll(&a->mc.base, nullptr, kind, 0, &flags, &err));
    // 256 without the lowest bit for each of these kinds: the autoload screen offers the player
    // none of them.
    EXPECT_EQ(flags, 256u);
  }
}

struct UriLog {
  std::vector<std::string> uris;
  int answer = 0;
};
// Notes the address and returns the answer the test has chosen, so both a desktop that opens the
// folder and one that refuses can be played through.
int record_uri(void* user, const char* uri) {
  UriLog* log = static_cast<UriLog*>(user);
  log->uris.push_back(uri);
  return log->answer;
}

// Installs the recording hook for the life of the scope and puts the earlier one back afterwards,
// so no folder window is opened on the machine that runs the test.
struct UriHookScope {
  UriLog log;
  UserDataUriHook before;
  UriHookScope() { before = user_data_open_uri_hook(record_uri, &log); }
  ~UriHookScope() { user_data_open_uri_hook(before, nullptr); }
};

TEST_F(AutoloadRig, TheFolderUriBufferDoublesUntilItFits) {
  UriHookScope hook;
  // A saves folder whose URI passes 1,024 bytes within a short path: 120 three-byte
  // characters percent-encode to 9 bytes each (so no long-path support is needed).
  std::string name;
  // 60 characters of three bytes make a folder name of 180 bytes, and two levels of it give 120
  // characters. Encoded these take 120 x 9 = 1080 bytes, more than the first buffer. Common file
  // systems limit a single name to 255 bytes, so one level could not hold them all.
  for (int i = 0; i < 60; ++i) name += "\xE9\x9B\xAA";
#if defined(_WIN32)
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  std::string deep = saves.root + sep + name;
  PlatformHandle outer = 0;
  // The outer folder is made first, because the inner one can only be created inside a folder that
  // exists.
  ASSERT_EQ(folder_open_create(deep.c_str(), &outer), 0);
  platform_handle_close(outer);
  deep += sep + name;
  PlatformHandle folder = 0;
  ASSERT_EQ(folder_open_create(deep.c_str(), &folder), 0);
  SaveStore* store = nullptr;
  ASSERT_EQ(save_store_open_primary(&store, folder, saves.user_data, 0), 0);
  uint64_t capacity = 0;
  EXPECT_EQ(memcard_open_saves_folder(store, &capacity), 0);
  // The capacity comes back as that of the buffer that was enough: 1024 was too small and was
  // doubled once.
  EXPECT_EQ(capacity, 2048u);
  ASSERT_EQ(hook.log.uris.size(), 1u);
  EXPECT_EQ(hook.log.uris[0].rfind("file:///", 0), 0u) << hook.log.uris[0];
  EXPECT_GT(hook.log.uris[0].size(), 1023u);
  // A desktop that refuses: the error comes back for the screen's fallback text.
  hook.log.answer = ZARN_EIO;
  EXPECT_EQ(memcard_open_saves_folder(store, &capacity), ZARN_EIO);
  EXPECT_EQ(memcard_open_saves_folder(nullptr, &capacity), ZARN_EINVAL);
  ASSERT_EQ(save_store_close_checked(&store), 0);
  platform_handle_close(folder);
}

TEST_F(AutoloadRig, OpeningTheFolderFromTheSpaceMessageFallsBackToRetry) {
  UriHookScope hook;
  hook.log.answer = ZARN_EIO;
  MemcardAutoload* a = autoload();
  MemcardScreen* s = &a->mc;
  ASSERT_TRUE(frames_until(s, [&] { return a->phase == 3; }));
  // A number of blocks chosen by the test. The popup built next takes it as its tag, and both have
  // to agree when an option is chosen.
  s->needed_blocks = 40;
  int error = 0;
  ASSERT_TRUE(memcard_msg_no_space_exit(s, &error)) << error;
  // The capture starts right before the event, so that the text searched below was written while
  // the option was handled.
  testing::internal::CaptureStderr();
  uint32_t err = 0;
  EXPECT_TRUE(memcard_card_handlers()->child_event(&s->base, nullptr, MEMCARD_EVENT_OPTION0 + 1, &err)) << err;
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("Cannot open save folder (error 5)"), std::string::npos) << lines;
  EXPECT_EQ(hook.log.uris.size(), 1u);
  // A third option has been added and the cursor stands on it, index 2. The body changes from a
  // looked-up text to plain bytes.
  EXPECT_EQ(s->content.option_count, 3);
  EXPECT_EQ(s->content.initial_cursor, 2);
  EXPECT_EQ(s->content.options[2].id, name_hash("kT_MEMOVRetry"));
  ASSERT_EQ(s->content.body.kind, (uint32_t)UI_TEXT_BYTES);
  EXPECT_STREQ(s->content.body.bytes, "Could not open the save folder. Free disk space, then choose Retry.");
  // Retry asks the manager to look again.
  EXPECT_TRUE(memcard_card_handlers()->child_event(&s->base, nullptr, MEMCARD_EVENT_OPTION2, &err)) << err;
  EXPECT_EQ(s->req.retry_requested, 1);
  // A content tag other than the needed blocks is refused.
  s->content.user_value = 7;
  // The tag shows whether a popup still belongs to the screen's present state. With 7 in place of
  // 40 the option is refused before the folder is opened.
  EXPECT_FALSE(memcard_card_handlers()->child_event(&s->base, nullptr, MEMCARD_EVENT_OPTION0 + 1, &err));
  EXPECT_EQ(err, 22u);
}

// A URI source that needs a buffer of `needed` bytes (38 below), or answers `fixed`.
struct UriSource {
  uint64_t needed = 0;
  int fixed = 0;
  std::vector<uint64_t> sizes;
};
int source_uri(void* user, char* buffer, uint64_t size) {
  UriSource* u = static_cast<UriSource*>(user);
  // Every size asked for is noted, including those that are refused, so the whole search can be
  // compared with the expected list.
  u->sizes.push_back(size);
  if (u->fixed) return u->fixed;
  if (size < u->needed) return ZARN_ENAMETOOLONG;
  // Fills exactly needed bytes with the terminator included: for 1500 the text is 1499 characters
  // long. The scheme is written over the start, so needed must be larger than 8; the case with 0
  // is answered by fixed before it gets here.
  memset(buffer, 'a', (size_t)u->needed - 1);
  memcpy(buffer, "file:///", 8);
  buffer[u->needed - 1] = 0;
  return 0;
}

// The allocator of the URI buffers fails from its n-th call on (1-based).
int g_alloc_calls = 0;
// 0 switches the failures off. With 2, the first call still succeeds and the second and all later
// ones return null.
int g_alloc_fail_from = 0;
void* failing_alloc(size_t size) {
  ++g_alloc_calls;
  if (g_alloc_fail_from && g_alloc_calls >= g_alloc_fail_from) return nullptr;
  return malloc(size);
}
// Resets the counter and installs the failing allocator until the end of the scope, so each case
// of a test counts its allocations from 1.
struct AllocScope {
  MemcardUriAlloc before;
  explicit AllocScope(int fail_from) {
    g_alloc_calls = 0;
    g_alloc_fail_from = fail_from;
    before = memcard_uri_alloc_install(failing_alloc);
  }
  ~AllocScope() { memcard_uri_alloc_install(before); }
};

TEST_F(AutoloadRig, TheUriBufferNeverPassesItsLargestSizeAndAFailedAllocationIs12) {
  UriHookScope hook;
  // Ten sizes, each double the one before. 524288 is the last, and a source that needs a single
  // byte more gets the error for a name that is too long.
  const std::vector<uint64_t> all = {1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288};
  const struct {
    uint64_t needed;
    int fixed;
    int fail_from;
    int rc;
    std::vector<uint64_t> sizes;
    size_t opened;
  } cases[] = {
      {1500, 0, 0, 0, {1024, 2048}, 1},
      {1024, 0, 0, 0, {1024}, 1},
      {1025, 0, 0, 0, {1024, 2048}, 1},
      {524288, 0, 0, 0, all, 1},
      {524289, 0, 0, ZARN_ENAMETOOLONG, all, 0},  // too long for every buffer: 38, no bigger one
      {0, ZARN_EIO, 0, ZARN_EIO, {1024}, 0},      // the store's own error ends the search
      {1500, 0, 1, ZARN_ENOMEM, {}, 0},
      {1500, 0, 2, ZARN_ENOMEM, {1024}, 0},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so one case's allocation count does not carry over into the next.
    AllocScope alloc(c.fail_from);
    hook.log.uris.clear();
    UriSource u;
    u.needed = c.needed;
    u.fixed = c.fixed;
    uint64_t capacity = 1;
    EXPECT_EQ(memcard_open_folder_uri(source_uri, &u, &capacity), c.rc) << c.needed << " fail " << c.fail_from;
    EXPECT_EQ(u.sizes, c.sizes) << c.needed << " fail " << c.fail_from;
    // The capacity is that of the last buffer tried, also when the search fails. It is 0 when not
    // even the first could be allocated, and its starting value of 1 shows that this 0 was
    // written.
    EXPECT_EQ(capacity, c.sizes.empty() ? 0u : c.sizes.back()) << c.needed;
    ASSERT_EQ(hook.log.uris.size(), c.opened) << c.needed;
    if (c.opened) {
      EXPECT_EQ(hook.log.uris[0].size(), c.needed - 1);
    }
  }
}

TEST_F(AutoloadRig, WithoutMemoryForTheUriThePopupStaysAsItWas) {
  UriHookScope hook;
  MemcardAutoload* a = autoload();
  MemcardScreen* s = &a->mc;
  ASSERT_TRUE(frames_until(s, [&] { return a->phase == 3; }));
  s->needed_blocks = 40;
  int error = 0;
  ASSERT_TRUE(memcard_msg_no_space_exit(s, &error)) << error;
  // A copy of the whole popup content to compare with later. content_handed is kept as well, since
  // handing over the same content again would change it without changing the fields.
  const PopupContent before = s->content;
  const uint32_t handed = s->content_handed;
  // Fails from the first allocation, so the desktop call is never reached and the address log
  // stays empty.
  AllocScope alloc(1);
  uint32_t err = 0;
  EXPECT_FALSE(memcard_card_handlers()->child_event(&s->base, nullptr, MEMCARD_EVENT_OPTION0 + 1, &err));
  EXPECT_EQ(err, (uint32_t)ZARN_ENOMEM);
  EXPECT_TRUE(hook.log.uris.empty());
  EXPECT_EQ(s->content_handed, handed);
  EXPECT_EQ(s->content.option_count, before.option_count);
  EXPECT_EQ(s->content.body.kind, before.body.kind);
  EXPECT_EQ(s->message_kind, (uint32_t)MEMCARD_KIND_NO_SPACE_EXIT);
}

// No hook: the real desktop call under SDL's dummy driver, as the suite runs, fails, and
// the player is told so and offered Retry.
TEST_F(AutoloadRig, TheRealDesktopCallFailsWithoutADesktopAndRetryIsOffered) {
  // The override priority makes the hint win over an SDL_VIDEODRIVER set in the environment.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
  struct Reset {
    // Runs also when an assertion ends the test early. SDL before 2.24 has no call to reset one
    // hint, so there all hints are cleared.
    ~Reset() {
#if SDL_VERSION_ATLEAST(2, 24, 0)
      SDL_ResetHint(SDL_HINT_VIDEODRIVER);
#else
      SDL_ClearHints();
#endif
    }
  } reset;
  MemcardAutoload* a = autoload();
  MemcardScreen* s = &a->mc;
  ASSERT_TRUE(frames_until(s, [&] { return a->phase == 3; }));
  s->needed_blocks = 40;
  int error = 0;
  ASSERT_TRUE(memcard_msg_no_space_exit(s, &error)) << error;
  testing::internal::CaptureStderr();
  uint32_t err = 0;
  EXPECT_TRUE(memcard_card_handlers()->child_event(&s->base, nullptr, MEMCARD_EVENT_OPTION0 + 1, &err)) << err;
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("Cannot open save folder (error 5)\n"), std::string::npos) << lines;
  EXPECT_EQ(s->content.option_count, 3);
  EXPECT_EQ(s->content.initial_cursor, 2);
  EXPECT_EQ(s->content.options[2].id, name_hash("kT_MEMOVRetry"));
  ASSERT_EQ(s->content.body.kind, (uint32_t)UI_TEXT_BYTES);
  EXPECT_STREQ(s->content.body.bytes, "Could not open the save folder. Free disk space, then choose Retry.");
  EXPECT_EQ(s->message_kind, (uint32_t)MEMCARD_KIND_NO_SPACE_EXIT) << "the popup stays for the Retry";
}

}  // namespace

namespace {

struct CardSelectRig : MemcardRig {
  // Makes a card select on a manager whose state is written by hand: device 0 selected and ready.
  // Tests can then fill in rows without running the device search first.
  CardSelect* card(uint32_t target, uint8_t save_mode) {
    CardSelect* c = static_cast<CardSelect*>(calloc(1, sizeof(CardSelect)));
    screens.push_back(&c->mc);
    c->mc.base.identity = SCREEN_CARDSELECT;
    int error = 0;
    EXPECT_TRUE(memcard_ui_bind(&c->mc, nullptr, &services, ui, nullptr, target, save_mode, card_select_ops(), &error))
        << error;
    c->save_mode = save_mode;
    SaveManager* m = c->mc.manager;
    m->selected_device = m->current_device = 0;
    m->device_state[0] = SAVE_DEVICE_READY;
    c->mc.req.confirm_allowed = 1;
    return c;
  }
  void name(CardSelect* c, uint32_t entry, const char16_t* n) {
    SaveSlotEntry& e = c->mc.manager->slots[entry];
    // The whole field is cleared first because the new name is copied without its terminator.
    memset(e.name, 0, sizeof e.name);
    memcpy(e.name, n, std::u16string(n).size() * 2);
  }
  UiElement row(uint32_t r) {
    UiElement e = {};
    // Rows are named from 1 and entries counted from 0, so row(3), "3memory card", belongs to
    // entry 2.
    e.identifier = name_hash((std::to_string(r) + "memory card").c_str());
    return e;
  }
};

TEST_F(CardSelectRig, TheOptionsTargetOffersOnlyItsFirstRowAndLoadsRefuseEmptyRows) {
  CardSelect* save = card(MEMCARD_TARGET_OPTIONS, 1);
  EXPECT_EQ(card_select_row_offered(save, 0), 1) << "an empty row to save into";
  for (uint32_t entry = 1; entry < 4; ++entry) EXPECT_EQ(card_select_row_offered(save, entry), 0) << entry;
  name(save, 1, u"Settings");
  EXPECT_EQ(card_select_row_offered(save, 1), 0) << "rows 2..4 are never used for the options";
  int error = 0;
  // Lets go of the manager, which the second card select of this test needs for its own bind.
  ASSERT_TRUE(memcard_ui_step(&save->mc, &error)) << error;

  CardSelect* load = card(MEMCARD_TARGET_REPLAY, 0);
  name(load, 2, u"replay Run");
  const struct {
    uint32_t entry;
    int32_t state;
    int32_t no_space;
    int offered;
  } cases[] = {{0, SAVE_DEVICE_READY, 0, 0}, {2, SAVE_DEVICE_READY, 0, 1}, {2, SAVE_DEVICE_READY, 1, 0},
               {2, SAVE_DEVICE_UNUSABLE, 0, 0}, {2, SAVE_DEVICE_ERROR, 0, 1}, {3, SAVE_DEVICE_READY, 0, 0}};
  // The free-space mark is cleared after each case because the slots are shared by all of them;
  // the device state is set anew each time.
  for (const auto& c : cases) {
    load->mc.manager->device_state[0] = c.state;
    load->mc.manager->slots[c.entry].no_space = c.no_space;
    EXPECT_EQ(card_select_row_offered(load, c.entry), c.offered) << c.entry << " state " << c.state;
    load->mc.manager->slots[c.entry].no_space = 0;
  }
}

TEST_F(CardSelectRig, InLoadModeAnEmptyRowShowsTheStatusAndDeleteDoesNothing) {
  CardSelect* c = card(MEMCARD_TARGET_REPLAY, 0);
  const ScreenHandlerTable* t = card_select_handlers();
  SaveManager* m = c->mc.manager;
  UiElement r3 = row(3);
  uint32_t err = 0;
  name(c, 2, u"replay Run");
  int32_t step = m->step;
  c->mc.mode = MEMCARD_MODE_BROWSE;
  // Event 7 is the delete button. In load mode it is taken without an error and changes neither
  // the mode, the request nor the manager's step.
  ASSERT_TRUE(t->item_event(&c->mc.base, &r3, 7, &err)) << err;
  EXPECT_EQ(c->mc.mode, MEMCARD_MODE_BROWSE);
  EXPECT_EQ(c->mc.req.pending, 0);
  EXPECT_EQ(m->step, step) << "no delete question in load mode";

  UiElement r1 = row(1);
  // Event 5 confirms the row. Row 1 is empty, so the cursor moves there and the status is shown,
  // whereas row 3 with its save leads to the question.
  ASSERT_TRUE(t->item_event(&c->mc.base, &r1, 5, &err)) << err;
  EXPECT_EQ(c->confirmed, 1);
  EXPECT_EQ(c->mc.cursor, 0u);
  EXPECT_EQ(c->mc.status_shown, 1) << "the status, not a question";
  EXPECT_NE(c->mc.message_kind, (uint32_t)MEMCARD_KIND_LOAD_CONFIRM);
  ASSERT_TRUE(t->item_event(&c->mc.base, &r3, 5, &err)) << err;
  EXPECT_EQ(c->mc.cursor, 2u);
  EXPECT_EQ(c->mc.message_kind, (uint32_t)MEMCARD_KIND_LOAD_CONFIRM) << "a row with a save asks to load it";
  // An element that is no row is refused.
  UiElement other = {};
  other.identifier = name_hash("xba");
  EXPECT_FALSE(t->item_event(&c->mc.base, &other, 5, &err));
  EXPECT_EQ(err, 22u);
}

TEST_F(CardSelectRig, TheQueryAndTheFinishValue) {
  CardSelect* c = card(MEMCARD_TARGET_REPLAY, 0);
  const ScreenHandlerTable* t = card_select_handlers();
  // The lowest bit says that the action is offered: 257 is 256 + 1. Kinds 6 and 8 need a usable
  // device, kind 5 is offered even with the device absent, and kind 9 is not offered on a ready
  // one.
  const struct {
    uint32_t kind;
    int32_t state;
    uint32_t flags;
  } cases[] = {{6, SAVE_DEVICE_READY, 257}, {8, SAVE_DEVICE_READY, 257}, {6, SAVE_DEVICE_ABSENT, 256},
               {8, SAVE_DEVICE_STATE7, 256}, {9, SAVE_DEVICE_READY, 256},  {5, SAVE_DEVICE_ABSENT, 257}};
  for (const auto& q : cases) {
    c->mc.manager->device_state[0] = q.state;
    uint32_t flags = 0, err = 0;
    ASSERT_TRUE(t->menu_scroll(&c->mc.base, nullptr, q.kind, 0, &flags, &err)) << err;
    EXPECT_EQ(flags, q.flags) << q.kind << " state " << q.state;
  }
  c->mc.manager->device_state[0] = SAVE_DEVICE_READY;
  EXPECT_EQ(card_select_exit_value(c), 0u) << "nothing loaded";
  c->mc.data_kept = 1;
  EXPECT_EQ(card_select_exit_value(c), 1u) << "a loaded replay";
  uint32_t err = 0;
  UiElement r1 = row(1);
  // Event 6 is back. It finishes the screen and marks it as cancelled, which from then on
  // outweighs the loaded data in the exit value.
  ASSERT_TRUE(t->item_event(&c->mc.base, &r1, 6, &err)) << err;
  EXPECT_EQ(c->mc.mode, MEMCARD_MODE_FINISHED);
  EXPECT_EQ(card_select_exit_value(c), 0u) << "a cancelled one";
  // The exit flag comes before the other two: the value is 2 although the screen was cancelled and
  // still has data_kept set.
  c->exit_flag = 1;
  EXPECT_EQ(card_select_exit_value(c), 2u);
}

TEST_F(CardSelectRig, ConfirmingTheOptionsRowStartsASave) {
  CardSelect* c = card(MEMCARD_TARGET_OPTIONS, 1);
  UiElement r1 = row(1);
  uint32_t err = 0;
  // The first options row is empty, so there is nothing to overwrite and the save begins without a
  // question.
  ASSERT_TRUE(card_select_handlers()->item_event(&c->mc.base, &r1, 5, &err)) << err;
  EXPECT_EQ(c->mc.req.save_requested, 1);
  EXPECT_EQ(c->mc.req.pending, 1);
  EXPECT_EQ(c->mc.mode, MEMCARD_MODE_SAVE);
  EXPECT_EQ(c->mc.manager->kind, (int32_t)SAVE_KIND_SETTINGS);
  // Back while the save is pending does nothing.
  ASSERT_TRUE(card_select_handlers()->item_event(&c->mc.base, &r1, 6, &err));
  EXPECT_EQ(c->mc.mode, MEMCARD_MODE_SAVE);
  EXPECT_EQ(c->cancelled, 0);
}

}  // namespace

namespace {

struct ProfileRig : MemcardRig {
  // Like the card select's helper, this binds the screen and then writes the device state by hand.
  // The mode is set after the bind and may be changed later on the same screen.
  ProfileScreen* profile(uint32_t mode) {
    ProfileScreen* p = static_cast<ProfileScreen*>(calloc(1, sizeof(ProfileScreen)));
    screens.push_back(&p->mc);
    p->mc.base.identity = SCREEN_PROFILELOAD;
    int error = 0;
    EXPECT_TRUE(memcard_ui_bind(&p->mc, nullptr, &services, ui, nullptr, MEMCARD_TARGET_GAME, 0, profile_screen_ops(),
                                &error))
        << error;
    p->screen_mode = mode;
    SaveManager* m = p->mc.manager;
    m->selected_device = m->current_device = 0;
    m->device_state[0] = SAVE_DEVICE_READY;
    p->mc.req.confirm_allowed = 1;
    return p;
  }
  void name(ProfileScreen* p, uint32_t entry, const char16_t* n) {
    SaveSlotEntry& e = p->mc.manager->slots[entry];
    memset(e.name, 0, sizeof e.name);
    memcpy(e.name, n, std::u16string(n).size() * 2);
  }
  std::vector<int> offered(ProfileScreen* p) {
    std::vector<int> out;
    // Shared by the calls for all rows, which have to go from entry 0 upward: it carries over
    // whether the first empty row has been met already.
    int first = 0;
    for (uint32_t e = 0; e < PROFILE_ROWS; ++e) out.push_back(profile_row_offered(p, e, &first));
    return out;
  }
};

TEST_F(ProfileRig, ThePadIsTheLowestBitOfTheMask) {
  // Only bits 0 to 4 count. A mask with several bits gives the lowest, 0b110000 gives 4, and a
  // mask without any of the five gives 5 for no pad.
  const struct {
    uint8_t mask;
    uint32_t pad;
  } cases[] = {{0b100, 2}, {0b101, 0}, {0b1, 0}, {0b110000, 4}, {0, 5}, {0b11000000, 5}, {0b100000, 5}};
  for (const auto& c : cases) EXPECT_EQ(profile_pad_of_mask(c.mask), c.pad) << (int)c.mask;
}

TEST_F(ProfileRig, SavingOffersOnlyTheFirstEmptyRowAndLoadingRefusesEmptyRows) {
  ProfileScreen* save = profile(PROFILE_MODE_SAVE);
  name(save, 0, u"game Ann");
  name(save, 2, u"game Bob");
  EXPECT_EQ(offered(save), (std::vector<int>{1, 1, 1, 0, 0, 0})) << "rows with saves, and row 2 the first empty";
  // The first empty row is withdrawn without the next one taking its place, and row 2 loses its
  // offer because of the missing space.
  save->mc.manager->slots[2].no_space = 1;
  EXPECT_EQ(offered(save), (std::vector<int>{1, 1, 0, 0, 0, 0}));
  save->mc.manager->slots[2].no_space = 0;
  save->screen_mode = PROFILE_MODE_LOAD;
  // The same names in load mode: just the two rows with a save remain, and the empty one between
  // them is refused.
  EXPECT_EQ(offered(save), (std::vector<int>{1, 0, 1, 0, 0, 0}));
  save->mc.manager->device_state[0] = SAVE_DEVICE_UNUSABLE;
  EXPECT_EQ(offered(save), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST_F(ProfileRig, AnEmptyKeyboardNameSavesUnderTheDefaultName) {
  ProfileScreen* p = profile(PROFILE_MODE_NEW);
  p->mc.req.quiet = 1;
  int error = 0;
  // The screen runs on the game data's own thread; so does this test, for these calls.
  auto owner = game.service->owner;
  // The calls below must come from the thread that owns the game data, so this thread is entered
  // as the owner for now. The guard gives the ownership back even if an assertion leaves the test
  // early.
  game.service->owner = platform_thread_identity();
  struct Back {
    GameDataService* s;
    decltype(owner) o;
    ~Back() { s->owner = o; }
  } back{game.service, owner};
  text("kT_MEMPlayerName", u"PLAYER %d");
  char expected[100];
  // Formats the default name separately, so that the result can be checked against the text as
  // well as against the literal. Player index 0 is shown as number 1.
  ASSERT_TRUE(game_data_format_player_name(services.game_data, services.texts, 0, expected, sizeof expected, &error));
  ASSERT_TRUE(profile_screen_name_entered(p, "", &error)) << error;
  EXPECT_EQ(p->mc.req.save_requested, 1);
  EXPECT_EQ(p->mc.req.pending, 1);
  EXPECT_EQ(p->mc.mode, MEMCARD_MODE_SAVE);
  const char* now = nullptr;
  ASSERT_TRUE(game_data_get_player_name(services.game_data, services.texts, 0, &now, &error));
  EXPECT_GT(strlen(now), 0u);
  EXPECT_STREQ(now, "PLAYER 1");
  EXPECT_STREQ(expected, "PLAYER 1");
  // The manager needs the name too, because the save's folder is looked up by it. Both must change
  // together.
  EXPECT_EQ(wide(p->mc.manager->custom_name), u"PLAYER 1") << "the save goes under the default name too";
  EXPECT_NE(std::string(now), "Pat");
  // A typed name is kept.
  ASSERT_TRUE(profile_screen_name_entered(p, "Zed", &error)) << error;
  ASSERT_TRUE(game_data_get_player_name(services.game_data, services.texts, 0, &now, &error));
  EXPECT_STREQ(now, "Zed");
}

TEST_F(ProfileRig, BackWhilePendingDoesNothingAndTheQueryFollowsTheMode) {
  ProfileScreen* p = profile(PROFILE_MODE_LOAD);
  const ScreenHandlerTable* t = profile_screen_handlers();
  p->mc.req.pending = 1;
  p->mc.mode = MEMCARD_MODE_LOAD;
  uint32_t err = 0;
  // The row element is null here: back does not depend on a row. While an operation is pending the
  // event succeeds without an effect and does not even ask for a cancel.
  ASSERT_TRUE(t->item_event(&p->mc.base, nullptr, 6, &err)) << err;
  EXPECT_EQ(p->mc.mode, MEMCARD_MODE_LOAD);
  EXPECT_EQ(p->mc.req.cancel_requested, 0);
  p->mc.req.pending = 0;
  ASSERT_TRUE(t->item_event(&p->mc.base, nullptr, 6, &err)) << err;
  EXPECT_EQ(p->mc.mode, MEMCARD_MODE_FINISHED);
  uint32_t flags = 0;
  // Deleting is allowed by this flag, yet load mode does not offer it; the same query in save mode
  // does.
  p->mc.req.delete_allowed = 1;
  ASSERT_TRUE(t->menu_scroll(&p->mc.base, nullptr, 8, 0, &flags, &err));
  EXPECT_EQ(flags, 256u) << "no delete in load mode";
  p->screen_mode = PROFILE_MODE_SAVE;
  ASSERT_TRUE(t->menu_scroll(&p->mc.base, nullptr, 8, 0, &flags, &err));
  EXPECT_EQ(flags, 257u);
  ASSERT_TRUE(t->menu_scroll(&p->mc.base, nullptr, 6, 0, &flags, &err));
  EXPECT_EQ(flags, 257u);
  p->mc.manager->device_state[0] = SAVE_DEVICE_ABSENT;
  ASSERT_TRUE(t->menu_scroll(&p->mc.base, nullptr, 6, 0, &flags, &err));
  EXPECT_EQ(flags, 256u);
  // The exit mode: 22 above 2, 16 once finished.
  EXPECT_FALSE(profile_screen_set_exit(&p->mc.base, 3, &err));
  EXPECT_EQ(err, 22u);
  // 2 is the largest exit mode that is accepted. Once the screen has finished, even a valid mode
  // is refused, because the exit has been taken by then.
  EXPECT_TRUE(profile_screen_set_exit(&p->mc.base, 2, &err));
  p->mc.req.finished = 1;
  EXPECT_FALSE(profile_screen_set_exit(&p->mc.base, 0, &err));
  EXPECT_EQ(err, 16u);
}

TEST_F(ProfileRig, DatesOfTheRowsAndTimesOutOfRange) {
  char date[64], time[64];
  // 2020-02-29 13:05 UTC as a Windows file time; the host's zone may move the day.
  const uint64_t t = (1582981500ull + 11644473600ull) * 10000000ull;
  // A Windows file time counts units of 100 nanoseconds from 1601, and 11644473600 seconds lie
  // between that and the Unix epoch. Only the year and the shape of the time are checked, as the
  // local zone may shift the rest.
  ASSERT_EQ(profile_date_texts(t, date, sizeof date, time, sizeof time), 0);
  EXPECT_NE(strstr(date, "/2020"), nullptr) << date;
  EXPECT_EQ(strlen(time), 5u) << time;
  EXPECT_EQ(time[2], ':');
  EXPECT_NE(profile_date_texts(~0ull, date, sizeof date, time, sizeof time), 0) << "outside the converter's range";
  // Four bytes cannot hold the date, and the call reports it instead of cutting the text.
  EXPECT_EQ(profile_date_texts(t, date, 4, time, sizeof time), ZARN_EOVERFLOW);
}

}  // namespace

#include "game/loop/game_module.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/shell/front_screen_ops.h"

namespace {

// What the switchboard asked the screen table for after the autoload screen.
std::vector<uint32_t>* g_kinds = nullptr;
// Makes a bare screen with the default handlers and notes which kind was asked for. Its destroy
// refuses while the screen is linked, so callers must unlink first; afterwards it detaches and
// frees the block.
int made_screen(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t*, uint32_t, uint32_t*) {
  g_kinds->push_back(kind);
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  s->identity = 1000 + kind;
  s->handlers = ui_default_handlers();
  s->destroy = [](void*, UiScreen* screen) {
    if (screen->linked) return 0;
    ui_screen_detach(screen);
    free(screen);
    return 1;
  };
  *slot = s;
  return 1;
}
UiScreen* made_cast(void*, uint32_t, UiScreen* const* slot) { return *slot; }

// The source function takes no argument, so the services it returns have to be reachable through
// this global.
MemcardServices* g_autoload_services = nullptr;
MemcardServices* autoload_services() { return g_autoload_services; }

// The autoload screen made by its factory for a front-end process, over the real manager
// and store, handing over through the real switchboard.
struct AutoloadProcessRig : AutoloadRig {
  ferig::FeRig fe;
  FrontScreenOps table = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_table = nullptr;
  MemcardServicesSource old_source = nullptr;
  std::vector<uint32_t> kinds;
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module = nullptr;
  int ui_data_token = 0;

  void SetUp() override {
    // The base goes first: the services installed at the end of this function are filled in there.
    AutoloadRig::SetUp();
    int e = 0;
    ASSERT_TRUE(native_actor_create(&actor, &e));
    host_context_init(&host, actor);
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    module->host = &host;
    fe.services.module = module;
    fe.ctx.ui_data = &ui_data_token;
    table.screen_create = made_screen;
    table.screen_cast = made_cast;
    g_kinds = &kinds;
    old_table = front_screen_ops_install(&table);
    g_autoload_services = &services;
    old_source = memcard_screens_services_install(autoload_services);
  }
  void TearDown() override {
    UiScreen*& card = fe.p->screens[FE_SCREEN_MEMCARD];
    // The autoload screen may need several frames to let go of the manager, so its destroy is
    // called again until it says that it is done. This must happen while the services are still
    // open, before the base TearDown.
    for (int i = 0; card && i < 3000; ++i) {
      if (card->linked) ui_screen_unlink(card);
      if (card->destroy(card->destroy_data, card)) break;
      pump();
    }
    EXPECT_EQ(card, nullptr) << "the destroy frees the screen and clears its slot";
    for (UiScreen*& s : fe.p->screens) {
      // The slot of the screen already destroyed is empty by now and is passed over, as is any
      // screen without a destroy function.
      if (!s || !s->destroy) continue;
      if (s->linked) ui_screen_unlink(s);
      s->destroy(s->destroy_data, s);
    }
    memcard_screens_services_install(old_source);
    front_screen_ops_install(old_table);
    // The module goes after the screens, and the actor after the module whose host context was
    // made from it.
    free(module);
    int e = 0;
    native_actor_destroy(&actor, &e);
    AutoloadRig::TearDown();
  }
};

TEST_F(AutoloadProcessRig, TheFactoryMakesTheScreenAndItLoadsTheCareerThenOpensTheMainMenu) {
  career_block_scribble(&game.profile->careers[0][0], 7);
  std::vector<uint8_t> saved = packed(0);
  make_game_save();
  career_block_scribble(&game.profile->careers[0][0], 99);
  uint32_t err = 0;
  UiScreen** slot = &fe.p->screens[FE_SCREEN_MEMCARD];
  // Only its own slot, and only an empty one.
  EXPECT_FALSE(memcard_card_create(&fe.p->screens[FE_SCREEN_SAVELOAD], fe.p, &err));
  EXPECT_EQ(err, 22u);
  ASSERT_TRUE(memcard_card_create(slot, fe.p, &err)) << err;
  UiScreen* screen = memcard_card_as_screen(slot);
  ASSERT_NE(screen, nullptr);
  EXPECT_FALSE(memcard_card_create(slot, fe.p, &err));
  EXPECT_EQ(err, 22u);
  // The cast relies on the screen being at the very start of the autoload struct.
  MemcardAutoload* a = reinterpret_cast<MemcardAutoload*>(screen);
  EXPECT_EQ(a->mc.req.quiet, 1);
  EXPECT_EQ(a->mc.message_kind, (uint32_t)MEMCARD_KIND_AUTOLOAD);
  EXPECT_EQ(a->mc.target, (uint32_t)MEMCARD_TARGET_OPTIONS);
  // Stops at either outcome of the hand-over. Step errors are not looked at here, because a
  // lasting one would show as a hand-over that never came.
  for (int i = 0; i < 4000 && !a->handover_done && !a->handover_error; ++i) {
    int error = 0;
    memcard_ui_update(&a->mc, &error);
    pump();
  }
  EXPECT_EQ(a->handover_error, 0);
  ASSERT_EQ(a->handover_done, 1);
  EXPECT_EQ(packed(0), saved) << "the career on disk is loaded";
  // One request in all: the main menu and nothing before it or twice.
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0], (uint32_t)FE_SCREEN_MAINMENU);
  EXPECT_EQ(a->next, fe.p->screens[FE_SCREEN_MAINMENU]);
}


// The card select's finish through the real switchboard: after a cancelled replay load it
// navigates with 0 (back to the save and load menu), after a loaded one with 1 (a replay
// race, which this process cannot start: 22, latched), and with the exit flag with 2
// (nothing opens).
TEST_F(AutoloadProcessRig, TheCardSelectsFinishNavigatesWithItsValue) {
  // Here the screens belong to the front end's manager, so that navigation and latched errors
  // arrive in fe.manager.
  ui = &fe.manager;
  fe.p->return_flag = 1;
  const struct {
    uint8_t kept, cancel, exit_flag;
    bool ok;
    std::vector<uint32_t> made;
  } cases[] = {{0, 1, 0, true, {FE_SCREEN_SAVELOAD}}, {1, 0, 0, false, {}}, {1, 0, 1, true, {}}};
  for (const auto& c : cases) {
    kinds.clear();
    fe.manager.error = 0;
    CardSelect* cs = static_cast<CardSelect*>(calloc(1, sizeof(CardSelect)));
    screens.push_back(&cs->mc);
    ui_screen_init(&cs->mc.base, &fe.manager);
    cs->mc.base.identity = SCREEN_CARDSELECT;
    int error = 0;
    ASSERT_TRUE(memcard_ui_bind(&cs->mc, nullptr, &services, ui, nullptr, MEMCARD_TARGET_REPLAY, 0, card_select_ops(),
                                &error))
        << error;
    cs->mc.owner_process = fe.p;
    cs->mc.data_kept = c.kept;
    cs->mc.req.cancel_requested = c.cancel;
    cs->exit_flag = c.exit_flag;
    // Calls the finish slot directly with the outcome written into the screen's fields. No load
    // has to run for the three results to be told apart.
    EXPECT_EQ(card_select_ops()->finish(&cs->mc, &error, nullptr) != 0, c.ok)
        << (int)c.kept << " exit " << (int)c.exit_flag << " error " << error;
    if (!c.ok) {
      EXPECT_EQ(error, ZARN_EINVAL);
      EXPECT_EQ(fe.manager.error, (uint32_t)ZARN_EINVAL) << "the race start's failure is latched";
    }
    EXPECT_EQ(kinds, c.made) << (int)c.kept << " exit " << (int)c.exit_flag;
    // A navigation that failed does not count as finished.
    EXPECT_EQ(cs->mc.req.finished, c.ok ? 1 : 0);
    EXPECT_EQ(cs->next, fe.p->screens[FE_SCREEN_SAVELOAD]);
    // The screen opened by this round is destroyed and its slot emptied, since the next round
    // expects to find the slot free.
    UiScreen*& made = fe.p->screens[FE_SCREEN_SAVELOAD];
    if (made) {
      if (made->linked) ui_screen_unlink(made);
      made->destroy(made->destroy_data, made);
      made = nullptr;
    }
    // Gives the manager back, so that the next round's card select can bind.
    for (int i = 0; i < 3000 && !memcard_ui_step(&cs->mc, &error); ++i) pump();
  }
  fe.manager.error = 0;
}

}  // namespace

#include "game/loop/race_session.h"
#include "gfx/draw/draw_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/dialogs/osk.h"

namespace {

using lui::Bytes;

// A screen over a loaded page of the widget rig's manager: the two menus, the message box
// and the displays' actions at frames 10, 20 and 30.
struct MemcardPageRig : MemcardRig {
  ferig::FeRig fe;
  Bytes file;
  MemcardScreen* s = nullptr;

  void SetUp() override {
    // The base has to be set up first, as this function replaces its ui pointer by the front end's
    // manager and then binds through it.
    MemcardRig::SetUp();
    std::vector<Bytes> nodes;
    std::vector<uint32_t> rows;
    for (const char* r : {"row0", "row1", "row2"}) {
      nodes.push_back(uiwidget::label(name_hash(r)));
      rows.push_back(name_hash(r));
    }
    // The menu is built from the ids of the three row labels made above, so its entries are those
    // labels.
    nodes.push_back(uiwidget::menu(name_hash("onmenu"), 0x200, rows));
    nodes.push_back(uiwidget::label(name_hash("offmenu")));
    nodes.push_back(uiwidget::label(name_hash("text box message")));
    nodes.push_back(uiwidget::label(name_hash("exclam")));
    file = lui::file({{name_hash("mcpage"),
                       lui::block(lui::node_list(nodes),
                                  lui::sequence_table({lui::sequence(1, 0, {}), lui::sequence(name_hash("on"), 10, {}),
                                                       lui::sequence(name_hash("off"), 20, {}),
                                                       lui::sequence(name_hash("file display"), 30, {})}))}});
    // The layouts the rig came with are detached before the new file is attached. The file is a
    // member because the attached bytes must stay in place while the page is in use.
    ui_manager_detach_layouts(&fe.manager);
    ASSERT_TRUE(ui_manager_attach_layouts(&fe.manager, file.data(), file.size()));
    ui = &fe.manager;
    s = screen();
    ui_screen_init(&s->base, &fe.manager);
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    UiPage* page = nullptr;
    // The page is loaded onto the screen's base, which therefore has to be initialised before
    // this, and the elements exist by the time the screen is bound.
    ASSERT_EQ(UI_PAGE_OK, ui_page_load(&fe.manager, &page, &s->base, name_hash("mcpage"), kOrigin));
    s->page = page;
    ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  }
  UiElement* element(const char* name) {
    return ui_page_find_element(&static_cast<UiPage*>(s->page)->table, name_hash(name));
  }
  bool active(const char* name) { return (element(name)->flags & UI_ELEMENT_ACTIVE) != 0; }
  // The frame of the page's last requested action; -1 none.
  int last_action() {
    // The four sequences start at frames 0, 10, 20 and 30, so the frame of the newest request
    // tells which one was asked for.
    UiSequenceRequest* r = static_cast<UiPage*>(s->page)->requests.last;
    return r ? r->current : -1;
  }
  // The units the message box holds (a blank wider than the box becomes its line break).
  int box_units() {
    UiLabel* l = reinterpret_cast<UiLabel*>(element("text box message"));
    // The buffer length includes the terminator, so a text of one blank gives 2 - 1 = 1. Without a
    // text the answer is -1, which cannot be mistaken for an empty one.
    return l->text ? (int)l->buffer_length - 1 : -1;
  }
};

TEST_F(MemcardPageRig, TheStartAndTheDisplaysTurnTheMenusShowTheCheckingTextAndPlayTheirActions) {
  int error = 0;
  ASSERT_TRUE(memcard_ui_start(s, &error)) << error;
  EXPECT_FALSE(active("onmenu"));
  EXPECT_TRUE(active("offmenu"));
  // Frame 20 belongs to the sequence "off", which goes with the menu being inactive.
  EXPECT_EQ(20, last_action());
  EXPECT_EQ(1, box_units()) << "the one-blank checking text of the primary store";
  EXPECT_TRUE(element("text box message")->flags & UI_ELEMENT_VISIBLE);
  // The list on: the menus swap and "on" plays; asked again while shown, nothing moves.
  ASSERT_TRUE(memcard_ui_command(s, 3, &error)) << error;
  EXPECT_EQ((uint32_t)MEMCARD_DISPLAY_PRESENT, s->display);
  EXPECT_TRUE(active("onmenu"));
  EXPECT_FALSE(active("offmenu"));
  EXPECT_EQ(10, last_action());
  // Moves the request one frame on, as playing would. If the second call started "on" again, the
  // frame would be back at 10 instead of 11.
  static_cast<UiPage*>(s->page)->requests.last->current = 11;
  ASSERT_TRUE(memcard_ui_menu_on(s, &error));
  EXPECT_EQ(11, last_action());
  // The file display: off with its own action; then off again.
  ASSERT_TRUE(memcard_ui_menu_files(s, &error));
  EXPECT_EQ((uint32_t)MEMCARD_DISPLAY_FILES, s->display);
  EXPECT_FALSE(active("onmenu"));
  EXPECT_EQ(30, last_action());
  // Command 1 turns the display off and command 3 turns it on; these two are the ones the screen
  // takes.
  ASSERT_TRUE(memcard_ui_command(s, 1, &error));
  EXPECT_EQ((uint32_t)MEMCARD_DISPLAY_ABSENT, s->display);
  EXPECT_EQ(20, last_action());
  EXPECT_EQ(0u, s->display_step);
  // Other commands are refused; without a page every command is a bad argument.
  EXPECT_FALSE(memcard_ui_command(s, 2, &error));
  EXPECT_EQ(ZARN_ENOTSUP, error);
  // The page pointer is put aside and restored, because TearDown still has to release the page.
  void* page = s->page;
  s->page = nullptr;
  EXPECT_FALSE(memcard_ui_command(s, 3, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  s->page = page;
}

TEST_F(MemcardPageRig, TheMessageClearBlanksTheBoxAndTheEnterHidesIt) {
  int error = 0;
  UiLabel* box_label = reinterpret_cast<UiLabel*>(element("text box message"));
  const uint16_t old_text[] = {'o', 'l', 'd', 0};
  uint32_t ue = 0;
  // Fills the box with three units, so that the single blank afterwards is known to come from the
  // clear.
  ASSERT_TRUE(ui_label_set_text(box_label, old_text, 3, nullptr, &ue)) << ue;
  s->mode = MEMCARD_MODE_LOAD;
  ASSERT_TRUE(memcard_ui_message_clear(s, &error)) << error;
  EXPECT_EQ((uint32_t)MEMCARD_MODE_BROWSE, s->mode);
  EXPECT_EQ(1, box_units());
  EXPECT_TRUE(element("text box message")->flags & UI_ELEMENT_VISIBLE);
  uint32_t err = 0;
  // Entering the screen hides the box but is not the same as clearing it: the clear leaves it
  // visible with a blank.
  ASSERT_TRUE(memcard_enter(&s->base, 0, &err)) << err;
  EXPECT_FALSE(element("text box message")->flags & UI_ELEMENT_VISIBLE);
  // A message box of another kind is refused.
  element("text box message")->identifier = 0;
  // Gives the box's name to the menu, so the search finds an element of the wrong type. Writing to
  // that as a label would damage it, hence the refusal.
  element("onmenu")->identifier = name_hash("text box message");
  EXPECT_FALSE(memcard_ui_message_clear(s, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
}

TEST_F(MemcardPageRig, TheMenuRestoreTakesTheMenusCursorAndTheLoadAnimationPlays) {
  int error = 0;
  UiMenu* menu = reinterpret_cast<UiMenu*>(element("onmenu"));
  menu->cursor = 2;
  // 255 stands for no pending cursor, and the menu's own cursor, 2, is taken.
  menu->pending = 255;
  s->cursor = 0;
  ASSERT_TRUE(memcard_ui_menu_restore(s, &error)) << error;
  EXPECT_EQ(2u, s->cursor);
  // A cursor placed while the menu was not active is the one it shows.
  menu->pending = 1;
  ASSERT_TRUE(memcard_ui_menu_restore(s, &error)) << error;
  EXPECT_EQ(1u, s->cursor);
  menu->pending = 255;
  // With neither a pending nor a current cursor the screen falls back to row 0.
  menu->cursor = 255;
  ASSERT_TRUE(memcard_ui_menu_restore(s, &error)) << error;
  EXPECT_EQ(0u, s->cursor);
  // "onmenu" that is no menu is refused; none at all is nothing to do.
  menu->base.identifier = 0;
  s->cursor = 4;
  ASSERT_TRUE(memcard_ui_menu_restore(s, &error));
  EXPECT_EQ(4u, s->cursor);
  // Now a label goes by the menu's name. That is an error, unlike a page with no such element,
  // where the cursor of 4 was simply kept.
  element("offmenu")->identifier = name_hash("onmenu");
  EXPECT_FALSE(memcard_ui_menu_restore(s, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  // The animation of a page without it plays nothing and succeeds; no page: 22.
  EXPECT_TRUE(memcard_ui_play_loadanim(s, &error)) << error;
  void* page = s->page;
  s->page = nullptr;
  EXPECT_FALSE(memcard_ui_play_loadanim(s, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  s->page = page;
}

TEST_F(MemcardPageRig, TheTeardownFreesThePagesAndAHudInTheFrontEndIsAFault) {
  UiScreen hud = {};
  ui_screen_init(&hud, &fe.manager);
  hud.identity = name_hash("hud");
  // Puts the HUD screen on the manager's side list by hand. It lives on the stack, so the list has
  // to be emptied again before the test ends.
  fe.manager.side_first = &hud;
  MemcardResult r = {};
  for (int i = 0; i < 3000 && !r.done; ++i) {
    memcard_ui_teardown(s, &r);
    pump();
  }
  ASSERT_EQ(1, r.done);
  // The fault is reported but does not stop the teardown: done is set, the pages are gone, and the
  // code is also kept in the services' close_error.
  EXPECT_EQ(ZARN_ENOTSUP, r.second_error);
  EXPECT_EQ(ZARN_ENOTSUP, services.close_error);
  EXPECT_EQ(nullptr, s->base.pages_first);
  EXPECT_EQ(nullptr, s->page);
  fe.manager.side_first = nullptr;
}

TEST_F(MemcardRig, AMessageThatAnswers16IsShownByTheNextFrame) {
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS));
  SaveNeighbours table = {};
  memcard_save_neighbours_fill(&table);
  // Another message being built: the manager's overwrite question waits.
  s->message_step = 1;
  s->message_id = 99;
  // The overwrite question cannot be built while message 99 is in progress. It is kept as pending
  // and not counted as an error, as the manager would not send it a second time.
  table.memcard_message(s, "kT_MEMOVOverWriteFile");
  EXPECT_EQ(0, s->event_error);
  EXPECT_NE((uint32_t)MEMCARD_KIND_OVERWRITE, s->message_kind);
  ASSERT_NE(nullptr, s->message_pending);
  int error = 0;
  memcard_ui_update(s, &error);
  EXPECT_NE(nullptr, s->message_pending) << "still refused while the other is built";
  // As soon as the other message is complete, the next frame builds the pending one and clears the
  // mark.
  s->message_step = 0;
  memcard_ui_update(s, &error);
  EXPECT_EQ(nullptr, s->message_pending);
  EXPECT_EQ((uint32_t)MEMCARD_KIND_OVERWRITE, s->message_kind);
  EXPECT_EQ(0, s->event_error);
}

TEST_F(MemcardRig, TheDrawFailsAForeignGameplayAndLatchesTheNoticesFailure) {
  GameplayContext mine = {}, other = {};
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS, &mine));
  ui_screen_init(&s->base, ui);
  DrawContext d = {};
  // In the front end, or in game with every pad there, only the default draw.
  memcard_ui_draw(&s->base, &d, nullptr);
  // Naming the screen's own gameplay makes this the in-game case. With no pad lost the draw adds
  // nothing that could fail.
  services.game = &mine;
  memcard_ui_draw(&s->base, &d, nullptr);
  EXPECT_EQ(0, d.sticky_error);
  EXPECT_EQ(0u, ui->error);
  // A lost pad: the notice, whose failure (no game services here) latches in both.
  mine.lost_pads = 2;
  memcard_ui_draw(&s->base, &d, nullptr);
  EXPECT_EQ(ZARN_EINVAL, d.sticky_error);
  EXPECT_EQ((uint32_t)ZARN_EINVAL, ui->error);
  // Another gameplay than the screen's fails the draw context.
  DrawContext d2 = {};
  services.game = &other;
  memcard_ui_draw(&s->base, &d2, nullptr);
  EXPECT_NE(0, d2.sticky_error);
  services.game = nullptr;
}

struct OverlayCalls {
  int views = 0;
  int session_calls = 0;
  std::vector<uint32_t> hud_commands;
};
// Set at the start of the overlay test and cleared at its end; the functions below write through
// it and must not be called outside that time.
OverlayCalls* g_overlay = nullptr;
int apply_view(void*, void*, DrawContext*, uint32_t* err) {
  *err = 0;
  g_overlay->views++;
  return 1;
}
// The session screen closes on its second call.
int session_close(void*, UiScreen*, int32_t* done, uint32_t* err) {
  *err = 0;
  *done = ++g_overlay->session_calls >= 2;
  return 1;
}
// Notes the command and reports success, so the test can see which commands the teardown sent to
// the HUD.
int hud_command(UiScreen*, uint32_t command, uint32_t, uint32_t* result, uint32_t* err) {
  *err = 0;
  *result = 0;
  g_overlay->hud_commands.push_back(command);
  return 1;
}

TEST_F(MemcardRig, AnOverlaysTeardownShowsTheHudAppliesTheViewAndClosesTheSessionScreenOnce) {
  OverlayCalls calls;
  g_overlay = &calls;
  FrontendNeighbours n = *frontend_neighbours_unbuilt();
  n.overlay_layer_apply_view = apply_view;
  n.session_screen_close = session_close;
  const FrontendNeighbours* before = frontend_neighbours_install(&n);
  ScreenHandlerTable hud_table = {};
  hud_table.command = hud_command;
  UiScreen hud = {};
  ui_screen_init(&hud, ui);
  hud.identity = name_hash("hud");
  hud.handlers = &hud_table;
  ui->side_first = &hud;
  GameplayContext mine = {};
  MemcardScreen* s = screen();
  ASSERT_TRUE(bind(s, MEMCARD_TARGET_OPTIONS, &mine));
  services.game = &mine;
  // The three marks name what an overlay has changed in the game and what the teardown has to
  // undo: the view, the hidden HUD and the open session screen.
  s->view_changed = 1;
  s->hud_hidden = 1;
  s->session_screen = 1;
  MemcardResult r = {};
  int frames = 0;
  for (; frames < 3000 && !r.done; ++frames) {
    memcard_ui_teardown(s, &r);
    pump();
  }
  ASSERT_EQ(1, r.done);
  EXPECT_EQ(0, r.first_error);
  EXPECT_EQ(0, r.second_error) << "the session screen's wait is not an error";
  // The teardown runs for several frames because of the session screen, yet the view is applied
  // once and the HUD gets one command. Each mark is cleared when its part is done.
  EXPECT_EQ(1, calls.views);
  EXPECT_EQ(std::vector<uint32_t>{4}, calls.hud_commands);
  EXPECT_EQ(2, calls.session_calls);
  EXPECT_EQ(0, s->view_changed);
  EXPECT_EQ(0u, s->hud_hidden);
  EXPECT_EQ(0u, s->session_screen);

  // Another gameplay than the screen's, or a HUD without its command slot: 129 kept.
  GameplayContext other = {};
  MemcardScreen* t = screen();
  ASSERT_TRUE(bind(t, MEMCARD_TARGET_OPTIONS, &mine));
  services.game = &other;
  // The result has to be reset, because the loop would end at once on the done flag of the
  // teardown before.
  r = {};
  for (int i = 0; i < 3000 && !r.done; ++i) {
    memcard_ui_teardown(t, &r);
    pump();
  }
  EXPECT_EQ(1, r.done);
  EXPECT_EQ(ZARN_ENOTSUP, r.second_error);
  services.game = &mine;
  MemcardScreen* u = screen();
  ASSERT_TRUE(bind(u, MEMCARD_TARGET_OPTIONS, &mine));
  u->hud_hidden = 1;
  // The HUD is still there but has no command function. Trying again could not help, so the
  // teardown reports the fault and goes on to its end.
  hud_table.command = nullptr;
  r = {};
  for (int i = 0; i < 3000 && !r.done; ++i) {
    memcard_ui_teardown(u, &r);
    pump();
  }
  EXPECT_EQ(1, r.done) << "a fault no retry mends is reported once";
  EXPECT_EQ(ZARN_ENOTSUP, r.second_error);
  EXPECT_EQ(0, r.first_error);
  // These pointers lead to objects on this test's stack, so they are taken back before the rig's
  // TearDown runs.
  ui->side_first = nullptr;
  services.game = nullptr;
  frontend_neighbours_install(before);
  g_overlay = nullptr;
}

TEST_F(MemcardRig, TheFrontEndAndInGameBindsTakeTheSharedServicesAndCheckTheirCaller) {
  ferig::FeRig fe;
  g_autoload_services = &services;
  MemcardServicesSource old_source = memcard_screens_services_install(autoload_services);
  int error = 0;
  MemcardScreen* a = screen();
  EXPECT_FALSE(memcard_ui_bind_front_end(a, nullptr, MEMCARD_TARGET_OPTIONS, 0, &ops, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  ASSERT_TRUE(memcard_ui_bind_front_end(a, fe.p, MEMCARD_TARGET_OPTIONS, 0, &ops, &error)) << error;
  EXPECT_EQ(&fe.manager, a->ui);
  EXPECT_EQ(fe.p, a->owner_process);
  EXPECT_EQ(&services, a->services);
  EXPECT_EQ(a, services.holder);
  // The front-end screen gives the manager up, so the refusals below come from their own arguments
  // and not from a manager in use.
  ASSERT_TRUE(memcard_ui_step(a, &error)) << error;

  // In game: the gameplay's module must have a host context this thread owns.
  NativeActor* actor = nullptr;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  HostContext host = {};
  host_context_init(&host, actor);
  std::unique_ptr<GameModule, decltype(&free)> module(static_cast<GameModule*>(calloc(1, sizeof(GameModule))),
                                                       &free);
  GameplayContext g = {};
  MemcardScreen* b = screen();
  EXPECT_FALSE(memcard_ui_bind_in_game(b, nullptr, ui, MEMCARD_TARGET_OPTIONS, 0, &ops, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  EXPECT_FALSE(memcard_ui_bind_in_game(b, &g, nullptr, MEMCARD_TARGET_OPTIONS, 0, &ops, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  EXPECT_FALSE(memcard_ui_bind_in_game(b, &g, ui, MEMCARD_TARGET_OPTIONS, 0, &ops, &error));
  EXPECT_EQ(ZARN_EPERM, error) << "no module";
  g.module = module.get();
  EXPECT_FALSE(memcard_ui_bind_in_game(b, &g, ui, MEMCARD_TARGET_OPTIONS, 0, &ops, &error));
  EXPECT_EQ(ZARN_EPERM, error) << "no host context";
  module->host = &host;
  // Kept in a variable and checked at the end. A failed assertion here would leave the test before
  // the services source is restored and the actor destroyed.
  int owned = host_context_is_owner(&host);
  if (owned) {
    ASSERT_TRUE(memcard_ui_bind_in_game(b, &g, ui, MEMCARD_TARGET_OPTIONS, 0, &ops, &error)) << error;
    EXPECT_EQ(&g, b->gameplay);
    EXPECT_EQ(nullptr, b->owner_process);
    EXPECT_EQ(ui, b->ui);
    // Its teardown runs over the gameplay the services name.
    services.game = &g;
    ASSERT_TRUE(memcard_ui_step(b, &error)) << error;
    services.game = nullptr;
  }
  // Off the owner thread: 1.
  std::thread([&] {
    // Allocated directly and freed in the thread, because screen() would add it to the rig's list
    // from outside the test's own thread. The join follows at once, so the captured locals stay
    // alive.
    MemcardScreen* c = new_screen();
    int e = 0;
    EXPECT_FALSE(memcard_ui_bind_in_game(c, &g, ui, MEMCARD_TARGET_OPTIONS, 0, &ops, &e));
    EXPECT_EQ(ZARN_EPERM, e);
    EXPECT_EQ(0, c->bound) << "refused before the screen is touched";
    free(c);
  }).join();
  EXPECT_EQ(nullptr, services.holder);
  // Without the shared services neither form binds.
  memcard_screens_services_install(nullptr);
  // With no source installed there are no services to bind to, and both forms answer 22 although
  // the other arguments are valid.
  MemcardScreen* d = screen();
  EXPECT_FALSE(memcard_ui_bind_in_game(d, &g, ui, MEMCARD_TARGET_OPTIONS, 0, &ops, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  EXPECT_FALSE(memcard_ui_bind_front_end(d, fe.p, MEMCARD_TARGET_OPTIONS, 0, &ops, &error));
  EXPECT_EQ(ZARN_EINVAL, error);
  memcard_screens_services_install(old_source);
  native_actor_destroy(&actor, &error);
  EXPECT_TRUE(owned) << "the test thread owns the context it made";
}

}  // namespace

namespace {

// The profile screen or the card select over a loaded page of the front end's manager
// holding the elements their refresh and input touch, with the list live on device 0.
struct DevicePageRig : MemcardRig {
  ferig::FeRig fe;
  std::vector<Bytes> files;  // each page's layout file stays while its page does

  void SetUp() override {
    MemcardRig::SetUp();
    // The screens of this rig are bound to the front end's manager, as their pages are loaded
    // there.
    ui = &fe.manager;
  }
  // A page of labels; the rows make up "onmenu".
  UiPage* load_page(const char* layout, const std::vector<std::string>& rows, const std::vector<std::string>& others,
                    MemcardScreen* s) {
    std::vector<Bytes> nodes;
    std::vector<uint32_t> ids;
    for (const std::string& r : rows) {
      nodes.push_back(uiwidget::label(name_hash(r.c_str())));
      ids.push_back(name_hash(r.c_str()));
    }
    nodes.push_back(uiwidget::menu(name_hash("onmenu"), 0x200, ids));
    for (const std::string& o : others) nodes.push_back(uiwidget::label(name_hash(o.c_str())));
    files.push_back(lui::file({{name_hash(layout),
                                lui::block(lui::node_list(nodes),
                                           lui::sequence_table({lui::sequence(1, 0, {}),
                                                                lui::sequence(name_hash("on"), 10, {}),
                                                                lui::sequence(name_hash("off"), 20, {}),
                                                                lui::sequence(name_hash("left arr"), 40, {}),
                                                                lui::sequence(name_hash("right arr"), 50, {})}))}}));
    // Each page has a layout file of its own, so the one attached before is taken off first. It
    // stays in files, since an earlier page may still use it.
    ui_manager_detach_layouts(&fe.manager);
    EXPECT_TRUE(ui_manager_attach_layouts(&fe.manager, files.back().data(), files.back().size()));
    ui_screen_init(&s->base, &fe.manager);
    static const float kOrigin[3] = {0.0f, 0.0f, 0.0f};
    UiPage* page = nullptr;
    EXPECT_EQ(UI_PAGE_OK, ui_page_load(&fe.manager, &page, &s->base, name_hash(layout), kOrigin));
    s->page = page;
    return page;
  }
  // Writes the state of a manager that has finished looking at the given device, so a refresh has
  // a list to show without running the search.
  void live(MemcardScreen* s, uint32_t device) {
    SaveManager* m = s->manager;
    m->selected_device = m->current_device = device;
    m->device_state[device] = SAVE_DEVICE_READY;
    m->step = 2;
    m->device_poll[0] = 1;
    m->device_poll[1] = 0;
    s->mode = MEMCARD_MODE_BROWSE;
  }
  ProfileScreen* profile(uint32_t mode) {
    ProfileScreen* p = static_cast<ProfileScreen*>(calloc(1, sizeof(ProfileScreen)));
    screens.push_back(&p->mc);
    std::vector<std::string> rows, others = {"Memory card text", "1percentage", "arrw_left", "arrw_right", "offmenu",
                                             "text box message", "exclam"};
    for (int n = 1; n <= 6; ++n) {
      rows.push_back("player" + std::to_string(n));
      others.push_back("date" + std::to_string(n));
      others.push_back("time" + std::to_string(n));
    }
    // The page comes before the bind. Its elements carry the names the profile screen looks up:
    // six rows, each with a date and a time, plus the two arrows.
    load_page("93profile_load", rows, others, &p->mc);
    p->mc.base.identity = SCREEN_PROFILELOAD;
    int error = 0;
    EXPECT_TRUE(memcard_ui_bind(&p->mc, nullptr, &services, ui, nullptr, MEMCARD_TARGET_GAME, 0, profile_screen_ops(),
                                &error))
        << error;
    p->screen_mode = mode;
    p->mc.owner_process = fe.p;
    return p;
  }
  CardSelect* card(uint32_t target) {
    CardSelect* c = static_cast<CardSelect*>(calloc(1, sizeof(CardSelect)));
    screens.push_back(&c->mc);
    load_page("120MCselect", {"1memory card", "2memory card", "3memory card", "4memory card"},
              {"Memory card text", "1percentage", "arrow left", "arrow right", "offmenu", "text box message", "exclam"},
              &c->mc);
    c->mc.base.identity = SCREEN_CARDSELECT;
    int error = 0;
    EXPECT_TRUE(memcard_ui_bind(&c->mc, nullptr, &services, ui, nullptr, target, 0, card_select_ops(), &error)) << error;
    c->mc.owner_process = fe.p;
    return c;
  }
  // One screen holds the manager at a time: this one lets it go for the next.
  void let_go(MemcardScreen* s) {
    int error = 0;
    // A screen under a loaded page may need more than one step, so the loop goes on until the step
    // reports success or the limit is reached.
    for (int i = 0; i < 3000 && !memcard_ui_step(s, &error); ++i) pump();
    EXPECT_EQ(services.holder, nullptr);
  }
  bool visible(MemcardScreen* s, const char* name) {
    UiElement* e = ui_page_find_element(&static_cast<UiPage*>(s->page)->table, name_hash(name));
    // A name that is missing from the page is recorded as a failure and then counts as not
    // visible, so the pointer is not used.
    EXPECT_NE(e, nullptr) << name;
    return e && (e->flags & UI_ELEMENT_VISIBLE) != 0;
  }
  int last_action(MemcardScreen* s) {
    UiSequenceRequest* r = static_cast<UiPage*>(s->page)->requests.last;
    return r ? r->current : -1;
  }
};

TEST_F(DevicePageRig, TheArrowsShowWhereAnotherDeviceLies) {
  for (int which = 0; which < 2; ++which) {
    MemcardScreen* s = which == 0 ? &profile(PROFILE_MODE_LOAD)->mc : &card(MEMCARD_TARGET_REPLAY)->mc;
    const MemoryCardUiOps* ops = which == 0 ? profile_screen_ops() : card_select_ops();
    const char* left = which == 0 ? "arrw_left" : "arrow left";
    const char* right = which == 0 ? "arrw_right" : "arrow right";
    // The devices run from 0 to 8. At 0 there is nothing to the left and at 8 nothing to the
    // right; 1, 4 and 7 show both arrows.
    for (uint32_t device : {0u, 1u, 4u, 7u, 8u}) {
      live(s, device);
      int error = 0;
      ASSERT_TRUE(ops->refresh_display(s, &error)) << left << " device " << device << " error " << error;
      EXPECT_EQ(visible(s, left), device != 0) << left << " device " << device;
      EXPECT_EQ(visible(s, right), device != 8) << right << " device " << device;
    }
    // The second round binds the other screen type, which is possible only after this one has
    // given the manager back.
    let_go(s);
  }
}

TEST_F(DevicePageRig, LeftAndRightAskForTheNeighbouringDeviceWithTheirActions) {
  for (int which = 0; which < 2; ++which) {
    MemcardScreen* s = which == 0 ? &profile(PROFILE_MODE_LOAD)->mc : &card(MEMCARD_TARGET_REPLAY)->mc;
    const ScreenHandlerTable* t = which == 0 ? profile_screen_handlers() : card_select_handlers();
    ASSERT_NE(t->input_pre, nullptr);
    const struct {
      uint32_t button;
      int pending;
      int handled;
      uint8_t prev, next;
      int action;
    } cases[] = {{uiwidget::BTN_LEFT, 0, 1, 1, 0, 40},
                 {uiwidget::BTN_RIGHT, 0, 1, 0, 1, 50},
                 {uiwidget::BTN_LEFT, 1, 0, 0, 0, -1},  // nothing while an operation is pending
                 {uiwidget::BTN_NEXT, 0, 0, 0, 0, -1}};
    for (const auto& k : cases) {
      // The newest request before the press. A changed pointer proves that a new action was
      // started, even if it is the same one that was played earlier.
      UiSequenceRequest* before = static_cast<UiPage*>(s->page)->requests.last;
      s->req.prev_device = s->req.next_device = 0;
      s->req.pending = (uint8_t)k.pending;
      // Releases all buttons before pressing one, so a press of the round before cannot be taken
      // for this one.
      for (auto& entry : fe.port.entries) entry.value = 0;
      fe.port.entries[k.button].value = 1;
      int handled = -1;
      uint32_t err = 0;
      ASSERT_TRUE(t->input_pre(&fe.input, &s->base, &handled, &err)) << err;
      EXPECT_EQ(handled, k.handled) << k.button;
      EXPECT_EQ(s->req.prev_device, k.prev) << k.button;
      EXPECT_EQ(s->req.next_device, k.next) << k.button;
      // An action of -1 means that none may start, so the newest request must still be the same
      // object.
      if (k.action >= 0) {
        EXPECT_NE(static_cast<UiPage*>(s->page)->requests.last, before) << k.button;
        EXPECT_EQ(last_action(s), k.action) << k.button;
      } else {
        EXPECT_EQ(static_cast<UiPage*>(s->page)->requests.last, before) << k.button << ": no action";
      }
    }
    s->req.pending = 0;
    for (auto& entry : fe.port.entries) entry.value = 0;
    // An input that cannot be evaluated is 5.
    UiInputContext none = {};
    int handled = 0;
    uint32_t err = 0;
    // The empty context has no port to read from. The failure is returned, not treated as a frame
    // without a press.
    EXPECT_FALSE(t->input_pre(&none, &s->base, &handled, &err));
    EXPECT_EQ(err, 5u);
    let_go(s);
  }
}

// Time stamps come from the folder: a save's date and time show only for one the converter
// takes; an empty row shows none.
TEST_F(DevicePageRig, DatesShowOnlyForTimesTheConverterTakes) {
  ProfileScreen* p = profile(PROFILE_MODE_LOAD);
  MemcardScreen* s = &p->mc;
  live(s, 0);
  SaveManager* m = s->manager;
  const uint64_t good = (1582981500ull + 11644473600ull) * 10000000ull;
  const struct {
    const char16_t* name;
    uint64_t modified;
    bool dated;
  } rows[] = {{u"game Ann", good, true}, {u"game Bob", ~0ull, false}, {nullptr, good, false}, {u"game Cy", good, true}};
  for (uint32_t e = 0; e < 4; ++e) {
    // Cleared before the copy as before. The third row stays empty but gets a valid time, to show
    // that the time alone does not bring up a date.
    memset(m->slots[e].name, 0, sizeof m->slots[e].name);
    if (rows[e].name) memcpy(m->slots[e].name, rows[e].name, std::u16string(rows[e].name).size() * 2);
    m->slots[e].present = rows[e].name != nullptr;
    m->slots[e].info.modified = rows[e].modified;
  }
  int error = 0;
  ASSERT_TRUE(profile_screen_ops()->refresh_display(s, &error)) << error;
  for (uint32_t e = 0; e < 4; ++e) {
    // Labels are numbered from 1 and entries from 0. The date and the time appear or stay hidden
    // together.
    EXPECT_EQ(visible(s, ("date" + std::to_string(e + 1)).c_str()), rows[e].dated) << e;
    EXPECT_EQ(visible(s, ("time" + std::to_string(e + 1)).c_str()), rows[e].dated) << e;
  }
  UiLabel* date = reinterpret_cast<UiLabel*>(
      ui_page_find_element(&static_cast<UiPage*>(s->page)->table, name_hash("date1")));
  ASSERT_NE(date->text, nullptr);
  EXPECT_GT(date->buffer_length, 8u) << "a day/month/year text";
}

// The name keyboard takes at most 55 characters; the game data keeps 12 of them.
TEST_F(DevicePageRig, TheNameKeyboardTakes55CharactersAndTheProfileKeeps12) {
  auto owner = game.service->owner;
  // Taking the keyboard's name has to happen on the game data's own thread, so this thread is
  // entered as the owner for the test and the guard below restores the old one.
  game.service->owner = platform_thread_identity();
  struct Back {
    GameDataService* s;
    decltype(owner) o;
    ~Back() { s->owner = o; }
  } back{game.service, owner};
  text("kT_KEYUserName", u"NAME");
  ProfileScreen* p = profile(PROFILE_MODE_NEW);
  MemcardScreen* s = &p->mc;
  s->req.confirm_allowed = 1;
  s->req.quiet = 1;
  live(s, 0);
  UiElement row = {};
  row.identifier = name_hash("player1");
  uint32_t err = 0;
  // Confirming an empty row in the mode for a new profile opens the keyboard instead of starting a
  // save.
  ASSERT_TRUE(profile_screen_handlers()->item_event(&s->base, &row, 5, &err)) << err;
  ASSERT_NE(p->keyboard, nullptr);
  EXPECT_EQ(s->keyboard_open, 1);
  EXPECT_EQ(p->keyboard->max_length, 55);
  EXPECT_STREQ(osk_get_text(p->keyboard), "Pat") << "the player's name to start from";
  // "Pat" takes three of the places, so 52 presses fill the 55 and the other 18 succeed without
  // adding anything.
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(osk_press_key(p->keyboard, OSK_KEY_A, &err)) << err;
  const std::string typed = osk_get_text(p->keyboard);
  EXPECT_EQ(typed.size(), 55u);
  // Closing the keyboard hands its text over: the player keeps 12 characters.
  ASSERT_TRUE(profile_screen_handlers()->item_event(&s->base, &row, 13, &err)) << err;
  EXPECT_EQ(s->req.save_requested, 1);
  // Both names are read with a length of 12, as a name that fills its field has no terminator.
  EXPECT_EQ(std::string(game.session.players[0].name, 12), typed.substr(0, 12));
  int error = 0;
  const char* now = nullptr;
  ASSERT_TRUE(game_data_get_player_name(services.game_data, services.texts, 0, &now, &error)) << error;
  EXPECT_EQ(std::string(now, strnlen(now, 12)), typed.substr(0, 12));
  // The keyboard is unlinked if need be and destroyed here, before the rig's TearDown frees the
  // screen that opened it.
  UiScreen* keyboard = osk_as_screen(p->keyboard);
  if (keyboard->linked) ui_screen_unlink(keyboard);
  EXPECT_TRUE(osk_destroy(&p->keyboard, &err)) << err;
}

// The player's pad away: the profile screen draws the connect-controller message for it
// over its page; with the pad back nothing more is drawn.
TEST_F(DevicePageRig, TheDrawAsksForThePlayersPadWhileItIsAway) {
  // The message is drawn as text, so the font has to be found and marked usable and the texts
  // loaded before the first draw.
  fe.fonts.entries[0].hash = name_hash("fefont");
  fe.font.font.usable = 1;
  fe.font.font.style.reserved[0] = fe.font.font.style.reserved[1] = 1.0f;
  fe.load_texts();
  fe.output(640, 480);
  fe.ctx.pads = fe.pads;
  ProfileScreen* p = profile(PROFILE_MODE_LOAD);
  const ScreenHandlerTable* t = profile_screen_handlers();
  // Pad 0 is connected: the page alone.
  p->pad = 0;
  t->draw(&p->mc.base, fe.d(), &fe.text.list);
  // The vertices of the page alone, the measure for the counts below. The total is never reset, so
  // later checks add to it.
  const uint32_t page = fe.vertex_count();
  EXPECT_EQ(fe.d()->sticky_error, 0);
  // Pad 2 has no pad: the page, then "CONNECT" and "PAD 3" as glyph quads and the band.
  p->pad = 2;
  t->draw(&p->mc.base, fe.d(), &fe.text.list);
  // Two page draws by now, plus four vertices for each of the 7 + 5 characters of the message and
  // four for the band: 2 x page + 52.
  EXPECT_EQ(fe.vertex_count(), 2 * page + 4u * (7 + 5) + 4);
  EXPECT_EQ(fe.d()->sticky_error, 0);
  // Back: the page only.
  fe.pads[2] = fe.record;
  // Taken before the draw, so the difference is this draw's share alone, which must equal the page
  // again.
  const uint32_t before = fe.vertex_count();
  t->draw(&p->mc.base, fe.d(), &fe.text.list);
  EXPECT_EQ(fe.vertex_count(), before + page);
  EXPECT_EQ(fe.d()->sticky_error, 0);
  // No pad 4 or above can be asked for (22); a pad table that is not ready is 19.
  p->pad = 5;
  t->draw(&p->mc.base, fe.d(), &fe.text.list);
  EXPECT_EQ(fe.d()->sticky_error, ZARN_EINVAL);
  // The error stays until it is cleared, and it has to go before the next case can show its own.
  fe.d()->sticky_error = 0;
  p->pad = 1;
  fe.ctx.pads = nullptr;
  t->draw(&p->mc.base, fe.d(), &fe.text.list);
  EXPECT_EQ(fe.d()->sticky_error, 19);
}

}  // namespace

namespace {

// The saved set's career of every rider, packed, and the player's name.
std::vector<uint8_t> career_of(LoadedGameData& game) {
  // The packed careers come first and the name field last, at its full size. The reader can thus
  // find the name by counting back from the end.
  std::vector<uint8_t> out;
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
    uint8_t b[SAVE_CAREER_BLOCK_SIZE];
    career_block_pack(b, &game.profile->careers[0][r]);
    out.insert(out.end(), b, b + sizeof b);
  }
  const char* name = game.session.players[0].name;
  out.insert(out.end(), name, name + sizeof game.session.players[0].name);
  return out;
}

// The child of the fresh-process test: loads the first profile through the profile screen
// in load mode, as the player would choose it, and writes the career it got.
TEST_F(ProfileRig, FreshProcessChildLoadsTheFirstProfile) {
  const char* out = getenv("ZARN_PROFILE_CHILD_OUT");
  if (!out || !getenv("ZARN_MEMCARD_CHILD_ROOT")) GTEST_SKIP() << "run by the fresh-process test only";
  ProfileScreen* p = profile(PROFILE_MODE_LOAD);
  MemcardScreen* s = &p->mc;
  // Waits until the first slot has a name and the screen is browsing. An event sent sooner would
  // meet an empty list.
  ASSERT_TRUE(frames_until(s, [&] { return s->manager->slots[0].name[0] != 0 && s->mode == MEMCARD_MODE_BROWSE; }))
      << "step " << s->manager->step;
  UiElement row = {};
  row.identifier = name_hash("player1");
  uint32_t err = 0;
  ASSERT_TRUE(profile_screen_handlers()->item_event(&s->base, &row, 5, &err)) << err;
  ASSERT_EQ(s->message_kind, (uint32_t)MEMCARD_KIND_LOAD_CONFIRM);
  answer(s, 0);
  ASSERT_TRUE(frames_until(s, [&] {
    uint32_t k = s->message_kind;
    return k == MEMCARD_KIND_LOAD_DONE || k == MEMCARD_KIND_LOAD_FAILED || k == MEMCARD_KIND_GAME_CORRUPT;
  })) << "step " << s->manager->step;
  ASSERT_EQ(s->message_kind, (uint32_t)MEMCARD_KIND_LOAD_DONE);
  std::vector<uint8_t> career = career_of(game);
  // Written only after the load has succeeded, so for the parent the existence of the file already
  // means that something was loaded.
  file_put(out, std::string(career.begin(), career.end()));
}

// Saved through the profile screen over the real manager and store, then loaded by a second
// process of this program, which starts from nothing but the folder.
TEST_F(ProfileRig, ACareerSavedHereIsBackWholeInAFreshProcess) {
#if defined(_WIN32) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "runs a child of the test program under POSIX";
#else
  if (getenv("ZARN_MEMCARD_CHILD_ROOT")) GTEST_SKIP() << "not inside a child";
  const std::vector<uint8_t> fresh = career_of(game);
  // The value differs by rider, 31, 38, 45 and so on, so careers that were exchanged between
  // riders would be noticed.
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) career_block_scribble(&game.profile->careers[0][r], 31 + 7 * r);
  ProfileScreen* p = profile(PROFILE_MODE_NEW);
  MemcardScreen* s = &p->mc;
  s->req.quiet = 1;
  int error = 0;
  {
    // The keyboard's name is taken on the game data's own thread; so is it here.
    auto owner = game.service->owner;
    game.service->owner = platform_thread_identity();
    // The result is kept and the owner put back before the assertion, which could otherwise leave
    // the test with the wrong owner in place.
    const bool named = profile_screen_name_entered(p, "Zed", &error) != 0;
    game.service->owner = owner;
    ASSERT_TRUE(named) << error;
  }
  // Taken after the name was entered, so the bytes to compare end with the new name.
  const std::vector<uint8_t> saved = career_of(game);
  ASSERT_NE(saved, fresh);
  ASSERT_TRUE(frames_until(s, [&] {
    if (s->message_kind == MEMCARD_KIND_OVERWRITE && s->message_step == 0 && !s->req.overwrite_confirmed) answer(s, 0);
    return s->message_kind == MEMCARD_KIND_SAVE_DONE;
  })) << "step " << s->manager->step << " error " << s->manager->first_error;
  answer(s, 0);
  // Everything is closed before the child starts, so what the child loads comes from the disk
  // alone and no store of the parent is open on the folder.
  ASSERT_TRUE(memcard_ui_step(s, &error)) << error;
  ASSERT_TRUE(memcard_services_close_step(&services, &error)) << error;

  // Both files lie beside the save folder and not in it, so the child's search for saves does not
  // meet them.
  const std::string out = saves.root + ".career";
  const std::string log = saves.root + ".log";
  std::string cmd = "ZARN_MEMCARD_CHILD_ROOT='" + saves.root + "' ZARN_PROFILE_CHILD_OUT='" + out + "' /proc/" +
                    std::to_string(getpid()) + "/exe --gtest_filter=ProfileRig.FreshProcessChildLoadsTheFirstProfile >'" +
                    log + "' 2>&1";
  const int status = system(cmd.c_str());
  std::string child_log, loaded;
  file_get(log, &child_log);
  const bool got = file_get(out, &loaded);
  // Removed before the first assertion that could end the test, so a failed run leaves neither
  // file behind. Their contents have been read by then.
  remove(out.c_str());
  remove(log.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << child_log;
  ASSERT_TRUE(got) << "the child loaded nothing\n" << child_log;
  EXPECT_EQ(std::vector<uint8_t>(loaded.begin(), loaded.end()), saved) << "the career is back whole";
  // The name field is the last part of the bytes, so its start is found from the end, and the text
  // is read up to the zero behind "Zed".
  EXPECT_STREQ(loaded.c_str() + loaded.size() - sizeof game.session.players[0].name, "Zed");
#endif
}

}  // namespace
