#include "files/saves/save_manager.h"

#include <gtest/gtest.h>
#include <string.h>
#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <string>
#include <vector>

#include "files/saves/save_entries.h"
#include "host/common/bytes.h"
#include "host/common/name_hash.h"
#include "host/platform/save_fs.h"
#include "host/platform/thread.h"
#include "tests/files/saves/memcard_double.h"
#include "tests/support/saves_fixture.h"
#include "tests/support/files.h"
#include "tests/support/save_fixture.h"

namespace {

std::u16string wide(const PlatformWChar* s) { return std::u16string(s); }

// The manager over a loaded service, the primary store and the scripted screen.
struct ManagerRig {
  NeighbourScope neighbours{memcard_table()};
  LoadedGameData game;
  SaveFixture saves;
  SaveStore* store = nullptr;
  SaveServices services = {};
  LocTextDouble texts;
  MemcardScreen screen;
  SaveManager* m = nullptr;

  // shared: the parent's package and save folders, for a forked child.
  bool open(XisoFilesystem* shared = nullptr, const SaveFixture* folders = nullptr) {
    for (const char* kind : {"Replay", "Game", "Options"}) {
      XisoInputFile f;
      f.path = std::string("data/icon/") + kind + "/SaveImage.xbx";
      f.data = save_pattern(kind[0], 900);
      game.extra.push_back(f);
    }
    if (!game.start(true, shared)) return false;
    set_player_name("Pat");
    if (folders) {
      saves = *folders;
    } else {
      save_fixture_open(&saves, "manager");
    }
    store = save_fixture_primary(&saves, 2);
    if (!store) return false;
    texts.set("Name");
    services = {game.service, texts.texts(), game.files, {}, 0, 0, nullptr};
    screen.store = store;
    screen.services = &services;
    m = (SaveManager*)calloc(1, sizeof(SaveManager));
    if (save_manager_init(m, &services, store, &screen) != 0) return false;
    save_manager_enable_messages(m);
    return true;
  }
  void close() {
    if (m) {
      SaveOpStatus st;
      EXPECT_EQ(save_manager_destroy(m, &st), 0);
      free(m);
      m = nullptr;
    }
    if (store) {
      EXPECT_EQ(save_store_close_checked(&store), 0);
    }
  }
  void set_player_name(const char* name) {
    memset(game.profile->players[0].name, 0, 12);
    memcpy(game.profile->players[0].name, name, strlen(name));
    memcpy(game.session.players[0].name, game.profile->players[0].name, 12);
  }
  // Runs frames until the condition holds; false after too many.
  bool frames_until(const std::function<bool()>& done, int limit = 3000) {
    for (int i = 0; i < limit; ++i) {
      save_manager_run(m);
      if (done()) return true;
      int32_t pair[2] = {};
      int32_t error = 0;
      file_service_pump_owner(game.files, &error, pair);
      platform_thread_yield();
    }
    return false;
  }
  bool rested() { return m->step == 0 && m->rescan == 1; }
  // A whole save flow of a kind into a listed position; overwrite answers the question.
  bool save(uint32_t kind, uint32_t slot, bool overwrite = false) {
    size_t before = screen.messages.size();
    m->saved = 0;
    if (save_manager_select_kind_for_slot(m, kind, (int32_t)slot) != 0) return false;
    if (save_manager_begin(m) != 0) return false;
    screen.script = {{-1, MEMCARD_RESCAN, 0}, {7, MEMCARD_SLOT_CHOSEN, slot}};
    if (overwrite) screen.script.push_back({9, MEMCARD_CONFIRMED, 0});
    bool ok = frames_until([&] { return m->saved && rested(); });
    (void)before;
    return ok;
  }
  bool load(uint32_t kind, uint32_t slot) {
    screen.actions.clear();
    if (save_manager_select_kind(m, kind) != 0) return false;
    if (save_manager_begin(m) != 0) return false;
    screen.script = {{-1, MEMCARD_RESCAN, 0}, {29, MEMCARD_LIST_READY | MEMCARD_ACCEPTED, slot}, {30, MEMCARD_ACCEPTED, 0}};
    return frames_until([&] {
      return (m->step == 36) || (rested() && !screen.actions.empty() && screen.actions.back() == MEMCARD_ACTION_LOAD_DONE);
    });
  }
  std::string slot_file(const char16_t* name, const char* file) {
    char folder[SAVE_SLOT_FOLDER_SIZE];
    if (save_store_find_slot(store, name, folder) != 0) return "";
    std::string bytes;
    file_get(saves.saves + "/" + folder + "/" + file, &bytes);
    return bytes;
  }
};

struct ManagerTest : ::testing::Test, ManagerRig {
  void SetUp() override { ASSERT_TRUE(open()); }
  void TearDown() override {
    close();
    save_fixture_close(&saves);
  }
};

TEST_F(ManagerTest, SettingsSaveThenLoadBringsTheOptionsBack) {
  game.options.words[1] = 0x01020304;
  ASSERT_TRUE(save(SAVE_KIND_SETTINGS, 0)) << "step " << m->step << " error " << m->first_error;
  EXPECT_TRUE(screen.shown("kT_MEMOVSaveDone"));
  EXPECT_EQ(m->first_error, 0);
  std::string data = slot_file(u"Settings", "Data.zrn");
  ASSERT_EQ(data.size(), SAVE_OPTIONS_RECORD_SIZE + 20u);
  EXPECT_EQ(load_le32((const uint8_t*)data.data() + 4), 0x01020304u);
  EXPECT_FALSE(slot_file(u"Settings", "SaveImage.xbx").empty()) << "the icon was copied";

  game.options.words[1] = 0;
  ASSERT_TRUE(load(SAVE_KIND_SETTINGS, 0)) << "step " << m->step;
  EXPECT_EQ(m->step, 0);
  EXPECT_EQ(game.options.words[1], 0x01020304u);
  EXPECT_EQ(neighbour_script().language_calls, 1u);
  EXPECT_EQ(screen.applied_outcome, SAVE_OUTCOME_APPLIED);
}

TEST_F(ManagerTest, ReplaySaveIntoTheThirdPositionLoadsBack) {
  game.profile->players[0].character = 3;
  game.profile->players[1].character = -1;
  uint32_t words[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  const uint8_t* header = nullptr;
  uint64_t length = 0;
  int error = 0;
  ASSERT_EQ(save_record_build_replay_header(game.profile, words, &game.session, &header, &length, &error), 1);
  screen.replay_image = save_pattern(5, 0x100000);
  memcpy(screen.replay_image.data(), header, length);

  screen.target_refused = 1;
  ASSERT_EQ(save_manager_select_kind_for_slot(m, SAVE_KIND_REPLAY, 2), 0);
  ASSERT_EQ(save_manager_begin(m), 0);
  screen.script = {{-1, MEMCARD_RESCAN, 0}, {7, MEMCARD_SLOT_CHOSEN, 2}};
  ASSERT_TRUE(frames_until([&] { return m->step == 20; })) << m->step;
  EXPECT_TRUE(screen.shown("kT_MEMOVSaveFailedNonPull")) << "a refused replay target";

  screen.target_refused = 0;
  ASSERT_TRUE(save(SAVE_KIND_REPLAY, 2)) << "step " << m->step << " error " << m->first_error;
  char folder[SAVE_SLOT_FOLDER_SIZE];
  ASSERT_EQ(save_store_find_slot(store, u"Replay 3", folder), 0);

  game.profile->players[0].character = 7;
  ASSERT_TRUE(load(SAVE_KIND_REPLAY, 2)) << "step " << m->step << " error " << m->first_error;
  EXPECT_EQ(m->step, 0);
  EXPECT_EQ(game.profile->players[0].character, 3);
  EXPECT_EQ(services.replay_words[0], 9u);
  EXPECT_EQ(game.session.image_used, 0x100000u);
}

TEST_F(ManagerTest, OverwritingSettingsReplacesTheFileInPlace) {
  ASSERT_TRUE(save(SAVE_KIND_SETTINGS, 0));
  game.options.words[1] = 0xAABBCCDD;
  screen.messages.clear();
  ASSERT_TRUE(save(SAVE_KIND_SETTINGS, 0, true)) << "step " << m->step;
  EXPECT_TRUE(screen.shown("kT_MEMOVOverWriteFile"));
  std::string data = slot_file(u"Settings", "Data.zrn");
  EXPECT_EQ(load_le32((const uint8_t*)data.data() + 4), 0xAABBCCDDu);
  EXPECT_FALSE(slot_file(u"Settings", "Data.zrn.bak1").empty()) << "the old file became the first backup";
}

TEST_F(ManagerTest, GameSaveUnderAnotherNameRemovesTheOldSlotOnlyAfterTheCommit) {
  ASSERT_TRUE(save(SAVE_KIND_GAME, 0));
  EXPECT_FALSE(slot_file(u"game Pat", "Data.zrn").empty());
  set_player_name("Kim");
  ASSERT_TRUE(save(SAVE_KIND_GAME, 0, true)) << "step " << m->step << " error " << m->first_error;
  EXPECT_FALSE(slot_file(u"game Kim", "Data.zrn").empty());
  char folder[SAVE_SLOT_FOLDER_SIZE];
  EXPECT_NE(save_store_find_slot(store, u"game Pat", folder), 0) << "the replaced slot is gone";
}

TEST_F(ManagerTest, TheChosenSelectionReachesTheScreenOnSaveAndLoad) {
  // A game save for player 1 builds that player's record set; a load hands the chooser's pick on.
  ASSERT_TRUE(save(SAVE_KIND_GAME, 1)) << "step " << m->step << " error " << m->first_error;
  EXPECT_EQ(screen.selection, 1u);
  ASSERT_EQ(save_manager_set_selection(m, 2), 0);
  ASSERT_TRUE(load(SAVE_KIND_GAME, 0)) << "step " << m->step << " error " << m->first_error;
  EXPECT_EQ(screen.selection, 2u);
  EXPECT_EQ(save_manager_set_selection(m, SAVE_MANAGER_SLOTS), ZARN_EINVAL);
  // The replay room check gets the save's selection too.
  screen.replay_image = save_pattern(3, 0x80000);
  ASSERT_TRUE(save(SAVE_KIND_REPLAY, 2)) << "step " << m->step << " error " << m->first_error;
  EXPECT_EQ(screen.selection, 2u);
}

TEST_F(ManagerTest, FailedGameLoadChangesNothingAndMarksTheSlot) {
  ASSERT_TRUE(save(SAVE_KIND_GAME, 0));
  // A signed record whose career no longer fits the profile.
  game.profile->careers[0][4].selection.group = 7;
  std::vector<uint8_t> before = profile_bytes(game.profile);
  ASSERT_TRUE(load(SAVE_KIND_GAME, 0));
  EXPECT_EQ(m->step, 36);
  EXPECT_TRUE(screen.shown("kT_MEMOVLoadContentFailed"));
  EXPECT_EQ(m->slots[0].valid, 0);
  EXPECT_EQ(profile_bytes(game.profile), before);
  game.profile->careers[0][4].selection.group = 4;
}

TEST_F(ManagerTest, ALoadWhoseReadFailsEndsTheTransferAndReportsIt) {
  ASSERT_TRUE(save(SAVE_KIND_SETTINGS, 0));
  screen.step_error = ZARN_EACCES;
  game.options.words[1] = 0x5555;
  ASSERT_TRUE(load(SAVE_KIND_SETTINGS, 0)) << "step " << m->step;
  EXPECT_EQ(m->step, 36);
  EXPECT_TRUE(screen.shown("kT_MEMOVLoadContentFailed"));
  EXPECT_EQ(m->first_error, ZARN_EACCES);
  EXPECT_EQ(m->transfer_running, 0);
  EXPECT_FALSE(screen.running);
  EXPECT_EQ(save_store_busy(store), 0) << "the read was finished";
  EXPECT_EQ(game.options.words[1], 0x5555u);
}

TEST_F(ManagerTest, ASaveWhoseFinishFailsOrLeavesNothingCommittedShowsSaveFailed) {
  struct Case {
    int error;
    bool uncommitted;
  };
  for (Case c : {Case{ZARN_EIO, false}, Case{0, true}}) {
    SCOPED_TRACE(c.error);
    ASSERT_EQ(save_manager_restart(m), 0);
    screen.messages.clear();
    screen.finish_error = c.error;
    screen.finish_uncommitted = c.uncommitted;
    ASSERT_EQ(save_manager_select_kind_for_slot(m, SAVE_KIND_SETTINGS, 0), 0);
    ASSERT_EQ(save_manager_begin(m), 0);
    screen.script = {{-1, MEMCARD_RESCAN, 0}, {7, MEMCARD_SLOT_CHOSEN, 0}, {9, MEMCARD_CONFIRMED, 0}};
    ASSERT_TRUE(frames_until([&] { return m->step == 20; })) << "step " << m->step;
    EXPECT_TRUE(screen.shown("kT_MEMOVSaveFailedNonPull"));
    EXPECT_FALSE(screen.shown("kT_MEMOVSaveDone"));
    EXPECT_EQ(m->transfer_running, 0);
    EXPECT_EQ(save_store_busy(store), 0) << "the write was finished";
    screen.finish_error = 0;
    screen.finish_uncommitted = false;
  }
}

TEST_F(ManagerTest, ACardStoreSavesUnderTheLocalizedNameAndSweepsItsDevices) {
  SaveOpStatus st;
  ASSERT_EQ(save_manager_destroy(m, &st), 0);
  SaveStore* card = save_fixture_card(&saves);
  ASSERT_NE(card, nullptr);
  SaveStore* primary = store;
  store = card;
  screen.store = card;
  texts.set("Options");
  ASSERT_EQ(save_manager_init(m, &services, card, &screen), 0);
  save_manager_enable_messages(m);
  EXPECT_EQ(m->device_change_mask, 0x000F000Fu);
  ASSERT_TRUE(save(SAVE_KIND_SETTINGS, 0)) << "step " << m->step << " error " << m->first_error;
  EXPECT_EQ(texts.last_id, name_hash("kT_OVGameOptions"));
  char folder[SAVE_SLOT_FOLDER_SIZE];
  EXPECT_EQ(save_store_find_slot(card, u"Options", folder), 0);
  for (uint32_t d = 1; d < SAVE_MANAGER_DEVICES; ++d) EXPECT_EQ(m->device_state[d], SAVE_DEVICE_ABSENT) << d;
  // The same name again on a card: the slot exists, and the save goes through it in place.
  ASSERT_TRUE(save(SAVE_KIND_SETTINGS, 0, true)) << "step " << m->step << " error " << m->first_error;
  // Resting in the slot choice, the sweep visits the changed devices one at a time.
  ASSERT_EQ(save_manager_select_kind_for_slot(m, SAVE_KIND_SETTINGS, 0), 0);
  ASSERT_EQ(save_manager_begin(m), 0);
  screen.script = {{-1, MEMCARD_RESCAN, 0}};
  ASSERT_TRUE(frames_until([&] { return m->step == 7; }));
  ASSERT_TRUE(frames_until([&] { return m->device_change_mask == 0; }, 200)) << std::hex << m->device_change_mask;
  EXPECT_EQ(m->step, 7);
  EXPECT_EQ(m->sweep_device, 8);
  ASSERT_EQ(save_manager_destroy(m, &st), 0);
  EXPECT_EQ(save_store_close_checked(&card), 0);
  store = primary;
  screen.store = primary;
  ASSERT_EQ(save_manager_init(m, &services, primary, &screen), 0);
}

TEST(SaveManagerNoFolder, AnAbsentDeviceShowsThePulledOutMessage) {
  NeighbourScope neighbours{memcard_table()};
  GameModuleDoubleScope module;
  SaveStore* store = nullptr;
  ASSERT_EQ(save_store_open(&store, 0), 0);
  SaveServices services = {};
  LocTextDouble texts;
  texts.set("Gone");
  services.texts = texts.texts();
  MemcardScreen screen;
  screen.store = store;
  screen.services = &services;
  SaveManager* m = (SaveManager*)calloc(1, sizeof(SaveManager));
  ASSERT_EQ(save_manager_init(m, &services, store, &screen), 0);
  save_manager_enable_messages(m);
  ASSERT_EQ(save_manager_select_kind_for_slot(m, SAVE_KIND_SETTINGS, 0), 0);
  ASSERT_EQ(save_manager_begin(m), 0);
  EXPECT_EQ(m->device_state[0], SAVE_DEVICE_ABSENT);
  screen.script = {{-1, MEMCARD_RESCAN, 0}, {4, MEMCARD_DISMISS, 0}};
  for (int i = 0; i < 200 && !screen.shown("kT_MEMOVPulledOutXBOX"); ++i) save_manager_run(m);
  EXPECT_TRUE(screen.shown("kT_MEMOVPulledOutXBOX"));
  EXPECT_EQ(m->step, 4);
  save_manager_run(m);
  EXPECT_EQ(m->step, 0) << "dismissed: back to the start";
  EXPECT_EQ(m->rescan, 1);
  SaveOpStatus st;
  EXPECT_EQ(save_manager_destroy(m, &st), 0);
  free(m);
  EXPECT_EQ(save_store_destroy(&store), 0);
}

TEST_F(ManagerTest, GameListShowsSixNewestFirstAndASeventhFails) {
  save_manager_select_kind(m, SAVE_KIND_GAME);
  SaveIoResult r;
  std::vector<uint8_t> data(SAVE_GAME_RECORD_SIZE, 1);
  const char16_t* names[] = {u"game A", u"game B", u"game C", u"game D", u"game E", u"game F", u"gamer G"};
  for (int i = 0; i < 6; ++i) {
    int created = 0;
    ASSERT_EQ(save_store_create_slot(store, names[i], &created), 0);
    ASSERT_EQ(save_write(store, names[i], data, &r), 0);
  }
  ASSERT_EQ(save_manager_list_slots(m), 0);
  EXPECT_EQ(m->slot_count, 6u);
  for (int i = 1; i < 6; ++i) EXPECT_GE(m->slots[i - 1].info.modified, m->slots[i].info.modified) << i;
  EXPECT_EQ(m->slots[0].valid, 0) << "no icon: not valid";
  int created = 0;
  ASSERT_EQ(save_store_create_slot(store, names[6], &created), 0);
  EXPECT_EQ(save_manager_list_slots(m), ZARN_EOVERFLOW);
  EXPECT_EQ(m->first_error, ZARN_EOVERFLOW);
}

TEST_F(ManagerTest, TwoSlotsOfOneReplayNumberAreNeitherLoadableNorOverwritable) {
  save_manager_select_kind(m, SAVE_KIND_REPLAY);
  // Two folders whose meta files both name "Replay 2": the second is a copy of the first.
  int created = 0;
  ASSERT_EQ(save_store_create_slot(store, u"Replay 2", &created), 0);
  SaveIoResult r;
  ASSERT_EQ(save_write(store, u"Replay 2", std::vector<uint8_t>(0x80000, 3), &r), 0);
  ASSERT_EQ(save_write_image(store, u"Replay 2", std::vector<uint8_t>(100, 1), &r), 0);
  ASSERT_EQ(save_manager_list_slots(m), 0);
  ASSERT_EQ(m->slots[1].present, 1);
  EXPECT_EQ(m->slots[1].valid, 1);
  char folder[SAVE_SLOT_FOLDER_SIZE];
  ASSERT_EQ(save_store_find_slot(store, u"Replay 2", folder), 0);
  std::string copy = saves.replays + "/Copy";
  ASSERT_TRUE(folder_copy_files(saves.replays + "/" + folder, copy));
  ASSERT_EQ(save_manager_list_slots(m), 0);
  EXPECT_EQ(m->slots[1].present, 1);
  EXPECT_EQ(m->slots[1].valid, 0) << m->slot_count << " " << m->slots[0].present << m->slots[2].present;
  // Chosen for a save it is reported corrupt; accepted for a load it is refused.
  m->rescan = 0;
  m->saving = 1;
  m->step = 7;
  screen.script = {{7, MEMCARD_SLOT_CHOSEN, 1}};
  save_manager_run(m);
  EXPECT_EQ(m->selectable, 0);
  EXPECT_EQ(m->step, 22);
  m->saving = 0;
  m->step = 29;
  screen.script = {{29, MEMCARD_LIST_READY | MEMCARD_ACCEPTED, 1}};
  save_manager_run(m);
  EXPECT_EQ(m->step, 37);
  EXPECT_TRUE(screen.shown("kT_MEMOVGameCorruptXBOX"));
}

TEST_F(ManagerTest, SavingIntoAnEmptyPositionUnderATakenNameShowsNameExists) {
  ASSERT_TRUE(save(SAVE_KIND_GAME, 0));
  save_manager_set_name(m, "Pat");
  ASSERT_EQ(save_manager_select_kind_for_slot(m, SAVE_KIND_GAME, 1), 0);
  ASSERT_EQ(save_manager_begin(m), 0);
  screen.script = {{-1, MEMCARD_RESCAN, 0}, {7, MEMCARD_SLOT_CHOSEN, 1}};
  ASSERT_TRUE(frames_until([&] { return m->step == 55; })) << m->step << " " << m->first_error;
  EXPECT_TRUE(screen.shown("kT_FENameAlreadyExists"));
}

TEST_F(ManagerTest, DeleteFlowRemovesTheSlotAndListsAgain) {
  ASSERT_TRUE(save(SAVE_KIND_SETTINGS, 0));
  ASSERT_EQ(save_manager_select_kind_for_slot(m, SAVE_KIND_SETTINGS, 0), 0);
  ASSERT_EQ(save_manager_begin(m), 0);
  screen.script = {{-1, MEMCARD_RESCAN, 0}, {7, MEMCARD_DELETE_CHOSEN, 0}, {24, MEMCARD_DELETE_CHOSEN, 0}};
  ASSERT_TRUE(frames_until([&] { return screen.shown("kT_MEMDeleteSuccess") && m->step == 6; })) << m->step;
  EXPECT_TRUE(screen.shown("kT_MEMConfirmDeleteXBOX"));
  EXPECT_EQ(m->slots[0].present, 0);
  char folder[SAVE_SLOT_FOLDER_SIZE];
  EXPECT_NE(save_store_find_slot(store, u"Settings", folder), 0);
}

TEST_F(ManagerTest, FirstSaveWithoutRoomShowsTheTooBigMessage) {
  ASSERT_EQ(save_manager_select_kind_for_slot(m, SAVE_KIND_SETTINGS, 0), 0);
  m->saving = 1;
  ASSERT_EQ(save_manager_set_step(m, 6), 0);
  m->free_blocks[0] = 3;  // a first settings save needs 4
  m->free_known[0] = 1;
  m->timer = 0;
  m->rescan = 0;
  save_manager_run(m);
  EXPECT_EQ(m->step, 21);
  EXPECT_TRUE(screen.shown("kT_MEMOVTooBigHardDrive"));
}

TEST_F(ManagerTest, NamesAndSteps) {
  PlatformWChar name[SAVE_MANAGER_NAME_UNITS];
  ASSERT_EQ(save_manager_select_kind(m, SAVE_KIND_SETTINGS), 0);
  ASSERT_EQ(save_manager_display_name(m, name, SAVE_MANAGER_NAME_UNITS), 0);
  EXPECT_EQ(wide(name), u"Settings");
  ASSERT_EQ(save_manager_select_kind(m, SAVE_KIND_REPLAY), 0);
  m->selected_slot = 2;
  ASSERT_EQ(save_manager_display_name(m, name, SAVE_MANAGER_NAME_UNITS), 0);
  EXPECT_EQ(wide(name), u"Replay 3");
  m->selected_slot = 4;
  EXPECT_EQ(save_manager_display_name(m, name, SAVE_MANAGER_NAME_UNITS), ZARN_ERANGE);
  ASSERT_EQ(save_manager_select_kind(m, SAVE_KIND_GAME), 0);
  ASSERT_EQ(save_manager_make_final_name(m), 0);
  EXPECT_EQ(wide(m->final_name), u"game Pat");
  std::string long_name(260, 'x');
  EXPECT_EQ(save_manager_set_name(m, long_name.c_str()), ZARN_ENAMETOOLONG);
  for (int32_t step : {8, 10, 11, 12, 39, 48, 56}) {
    m->first_error = 0;
    EXPECT_EQ(save_manager_set_step(m, step), ZARN_ENOTSUP) << step;
  }
  m->step = 0;
  EXPECT_EQ(save_manager_set_step(m, 13), 0);
  EXPECT_EQ(m->step, 13);
}

TEST_F(ManagerTest, InitAndRetargetRules) {
  SaveManager other = {};
  EXPECT_EQ(save_manager_init(&other, &services, store, &screen), ZARN_EBUSY) << "the screen holds a manager";
  EXPECT_EQ(other.screen, nullptr);
  MemcardScreen second;
  second.store = store;
  second.services = &services;
  EXPECT_EQ(save_manager_retarget(m, &second), ZARN_EBUSY) << "a screen is attached";
  ASSERT_EQ(save_manager_detach_screen(m), 0);
  EXPECT_EQ(save_manager_run(m), ZARN_EINVAL);
  ASSERT_EQ(save_manager_retarget(m, &second), 0);
  EXPECT_EQ(second.manager, m);
  SaveOpStatus st;
  EXPECT_EQ(save_manager_cancel(m, &st), 0);
  EXPECT_EQ(st.done, 1);
  EXPECT_EQ(save_manager_run(m), ZARN_ECANCELED);
  ASSERT_EQ(save_manager_destroy(m, &st), 0);
  EXPECT_EQ(second.manager, nullptr);
}

}  // namespace

namespace {

#if !defined(_WIN32)
struct KillPlan {
  int fd;
  int countdown;
};

// Tells the parent where the child is and waits there for the kill.
int kill_hook(void* user, uint32_t) {
  KillPlan* plan = (KillPlan*)user;
  if (--plan->countdown == 0) {
    char k = 'K';
    if (write(plan->fd, &k, 1) != 1) _exit(3);
    for (;;) pause();
  }
  return 0;
}

// The child overwrites the "game Pat" save under the name "game Kim" with new money.
[[noreturn]] void overwrite_child(XisoFilesystem* shared, const SaveFixture* folders, int fd, int kill_at) {
  static ManagerRig rig;
  if (!rig.open(shared, folders)) _exit(4);
  rig.set_player_name("Kim");
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) rig.game.profile->careers[0][r].money = 222;
  static KillPlan plan;
  plan = {fd, kill_at};
  platform_save_hook_set(kill_hook, &plan);
  ManagerRig* x = &rig;
  SaveManager* m = x->m;
  if (save_manager_select_kind_for_slot(m, SAVE_KIND_GAME, 0) != 0 || save_manager_begin(m) != 0) _exit(5);
  x->screen.script = {{-1, MEMCARD_RESCAN, 0}, {7, MEMCARD_SLOT_CHOSEN, 0}, {9, MEMCARD_CONFIRMED, 0}};
  for (int i = 0; i < 5000 && !(m->saved && m->step == 0); ++i) {
    save_manager_run(m);
    int32_t pair[2] = {};
    int32_t error = 0;
    file_service_pump_owner(x->game.files, &error, pair);
    platform_thread_yield();
  }
  char e = m->saved ? 'E' : 'F';
  if (write(fd, &e, 1) != 1) _exit(3);
  _exit(0);
}

// The money of set 0 rider 0 in a loadable game save, -1 when the save does not load.
int32_t loadable_money(ManagerTest* t, const char16_t* name) {
  std::vector<uint8_t> back;
  uint8_t sig[SAVE_SIGNATURE_SIZE];
  SaveIoResult r;
  if (save_read(t->store, name, SAVE_GAME_RECORD_SIZE, 65536, &back, sig, &r) != 0 || r.error || !r.signature_valid ||
      r.short_transfer) {
    return -1;
  }
  SaveLoadApplyJob job = {};
  int error = 0;
  if (!save_load_apply_begin(&job, &t->services, SAVE_APPLY_GAME, 0, back.data(), back.size(), &r, &error)) return -1;
  if (!save_load_apply_step(&job, &error) || job.outcome != SAVE_OUTCOME_APPLIED) return -1;
  save_load_apply_reset(&job);
  return t->game.profile->careers[0][0].money;
}

#endif

TEST_F(ManagerTest, KilledOverwriteLeavesTheOldSaveLoadable) {
#if defined(_WIN32)
  GTEST_SKIP() << "the child continues from the parent's memory, which only fork gives";
#else
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "forks a process that has threads running";
#endif
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) game.profile->careers[0][r].money = 111;
  ASSERT_TRUE(save(SAVE_KIND_GAME, 0));
  ASSERT_EQ(save_store_close_checked(&store), 0);
  std::string pristine = saves.root + "/pristine";
  ASSERT_EQ(system(("cp -a '" + saves.saves + "' '" + pristine + "'").c_str()), 0);
  bool finished = false;
  int kills = 0;
  for (int kill_at = 1; kill_at < 120 && !finished; kill_at += 2) {
    ASSERT_EQ(system(("rm -rf '" + saves.saves + "'/* '" + saves.saves + "'/.[!.]* && cp -a '" + pristine + "'/. '" +
                      saves.saves + "'")
                         .c_str()),
              0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      overwrite_child(game.media.filesystem, &saves, fds[1], kill_at);
    }
    ::close(fds[1]);
    char kind = 0;
    struct pollfd p = {fds[0], POLLIN, 0};
    bool got = poll(&p, 1, 20000) > 0 && read(fds[0], &kind, 1) == 1;
    if (!got || kind == 'K') kill(pid, SIGKILL);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(got) << "kill at " << kill_at << " got stuck";
    ASSERT_NE(kind, 'F') << "the child's save failed";
    finished = kind == 'E';
    kills += kind == 'K';

    store = save_fixture_primary(&saves, 2);
    ASSERT_NE(store, nullptr);
    int32_t kim = loadable_money(this, u"game Kim");
    int32_t pat = loadable_money(this, u"game Pat");
    if (finished) {
      EXPECT_EQ(kim, 222);
      EXPECT_EQ(pat, -1) << "the replaced save is gone once the new one stands";
    } else {
      EXPECT_TRUE(pat == 111 || kim == 222) << "kill at " << kill_at << ": pat " << pat << " kim " << kim;
      if (kim != 222) {
        EXPECT_EQ(pat, 111) << "kill at " << kill_at;
      }
    }
    ASSERT_EQ(save_store_close_checked(&store), 0);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(kills, 3);
  store = save_fixture_primary(&saves, 2);
#endif
}

}  // namespace
