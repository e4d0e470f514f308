/*
 * Checks how bank names are read from an INF text: loading it, and then stepping through its world
 * banks one call at a time. A test writes the text, serves it at BANK_LIST_PATH through a rig,
 * loads it into a zeroed BankList and compares what the list holds. World banks are not in the
 * loaded list. They come from walk(), which repeats bank_list_next_world_bank and carries the
 * cursor between calls, so errors in world values appear there and not at load.
 */
#include "audio/engine/stream/bank_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"

namespace {

struct Bank {
  int32_t slot;
  std::string path;
};

class BankListTest : public ::testing::Test {
 public:
  // Runs after each fixture test, so bank_list_free must also return 1 for a list whose walk ended
  // in an error. The list is freed before the rig that served it stops.
  void TearDown() override {
    EXPECT_EQ(bank_list_free(&list), 1);
    EXPECT_TRUE(rig.stop());
  }
  // A failed ASSERT here leaves only serve(), not the calling test.
  void serve(const std::string& text) { ASSERT_TRUE(rig.start({inf_file(BANK_LIST_PATH, text)})); }

  // Walks the world banks as the game audio does: "data/" + base path + name per bank,
  // the negative slots left out of the loads but kept here to be checked.
  int walk(std::vector<Bank>* banks) {
    // These three are the walk's whole state: the call gets their addresses each time, so they
    // live outside the loop and start at zero or null.
    uint64_t offset = 0;
    int32_t in_world = 0;
    char* base = nullptr;
    char* name = nullptr;
    int rc = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      // Set anew before each call to a value that is not the end mark, so the loop ends only if
      // the call itself writes the slot.
      int32_t slot = 7;
      // Each name belongs to the caller and is released before the next call; base is kept, since
      // later banks still use it.
      free(name);
      name = nullptr;
      rc = bank_list_next_world_bank(&list, &offset, &in_world, &base, &name, &slot);
      if (rc != 0 || (slot == BANK_SLOT_NONE && !name)) break;
      // A BASEPATH row inside the world section only changes base; it is no bank, and its slot is
      // skipped.
      if (slot == BANK_SLOT_WORLD_BASE) continue;
      banks->push_back({slot, std::string("data/") + base + name});
    }
    free(base);
    free(name);
    return rc;
  }

  InfFileRig rig;
  BankList list = {};
};

}  // namespace

// Five world rows give four banks, because BASEPATH only switches the folder for the rows after
// it: main.bnk stays under snd/, board.bnk falls under snd/world/. Keys match in any case, so
// "board" is slot 1 and "Land" slot 10, and CRLF line ends and comments do not disturb the values.
TEST_F(BankListTest, FrontendAndWorldBanksWithTwoBasePaths) {
  serve(inf_write(banks_inf_sections("snd/", {"fe1.bnk", "fe2.bnk"},
                                     {{"MAIN", "main.bnk"},
                                      {"SPUBOARD", "spu.bnk"},
                                      {"BASEPATH", "snd/world/"},
                                      {"board", "board.bnk"},
                                      {"Land", "land.bnk"}}),
                  {.comments = true, .mixed_case_keys = true, .line_end = "\r\n"}));
  ASSERT_EQ(bank_list_load_fe(&list, rig.service, 20), 1) << bank_list_error(&list);
  ASSERT_STREQ(list.global_base_path, "snd/");
  ASSERT_EQ(list.frontend_count, 2u);
  EXPECT_STREQ(list.frontend_entries[0], "fe1.bnk");
  EXPECT_STREQ(list.frontend_entries[1], "fe2.bnk");
  std::vector<Bank> banks;
  ASSERT_EQ(walk(&banks), 0);
  ASSERT_EQ(banks.size(), 4u);
  EXPECT_EQ(banks[0].slot, 0);
  EXPECT_EQ(banks[0].path, "data/snd/main.bnk");
  EXPECT_EQ(banks[1].slot, -2);
  EXPECT_EQ(banks[1].path, "data/snd/spu.bnk");
  EXPECT_EQ(banks[2].slot, 1);
  EXPECT_EQ(banks[2].path, "data/snd/world/board.bnk");
  EXPECT_EQ(banks[3].slot, 10);
  EXPECT_EQ(banks[3].path, "data/snd/world/land.bnk");
}

TEST_F(BankListTest, EveryWorldKeyNamesItsSlot) {
  const std::vector<std::pair<std::string, int32_t>> keys = {{"MAIN", 0},  {"BOARD", 1},    {"SPUBOARD", -2},
                                                             {"CROWD", 5}, {"AUX", 6},      {"FLOXEN", 7},
                                                             {"MOUNTAIN", 2}, {"TRANSPORT", 4}, {"LAND", 10}};
  std::vector<std::pair<std::string, std::string>> world;
  for (const auto& k : keys) world.push_back({k.first, k.first + ".bnk"});
  // OTHER names no slot and is passed over, so the bank count must still equal the nine known
  // keys.
  world.push_back({"OTHER", "other.bnk"});
  serve(inf_write(banks_inf_sections("b/", {}, world)));
  ASSERT_EQ(bank_list_load(&list, rig.service, 20), 1);
  std::vector<Bank> banks;
  ASSERT_EQ(walk(&banks), 0);
  ASSERT_EQ(banks.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(banks[i].slot, keys[i].second) << keys[i].first;
    EXPECT_EQ(banks[i].path, "data/b/" + keys[i].first + ".bnk");
  }
}

TEST_F(BankListTest, MixedCaseWorldHeaderHasNoBanks) {
  std::vector<InfSection> s = banks_inf_sections("g/", {"fe.bnk"}, {{"MAIN", "m.bnk"}});
  // Lower-case "global" and "fe" are still found, but "World" is not taken for the world section.
  // The walk then ends with 0 and no banks, which is not an error.
  s[0].name = "global";
  s[1].name = "fe";
  s[2].name = "World";
  serve(inf_write(s));
  ASSERT_EQ(bank_list_load_fe(&list, rig.service, 20), 1);
  EXPECT_STREQ(list.global_base_path, "g/");
  ASSERT_EQ(list.frontend_count, 1u);
  std::vector<Bank> banks;
  EXPECT_EQ(walk(&banks), 0);
  EXPECT_TRUE(banks.empty());
}

TEST_F(BankListTest, WorldKeyTwiceGivesTwoBanksInFileOrder) {
  serve(inf_write(banks_inf_sections("g/", {}, {{"CROWD", "first.bnk"}, {"CROWD", "second.bnk"}})));
  ASSERT_EQ(bank_list_load(&list, rig.service, 20), 1);
  std::vector<Bank> banks;
  ASSERT_EQ(walk(&banks), 0);
  ASSERT_EQ(banks.size(), 2u);
  EXPECT_EQ(banks[0].slot, 5);
  EXPECT_EQ(banks[0].path, "data/g/first.bnk");
  EXPECT_EQ(banks[1].slot, 5);
  EXPECT_EQ(banks[1].path, "data/g/second.bnk");
}

TEST_F(BankListTest, NulInTheMiddleEndsTheText) {
  std::string text = inf_write(banks_inf_sections("g/", {"a.bnk"}, {{"MAIN", "m.bnk"}}));
  size_t world = text.find("[WORLD]");
  // The NUL replaces the '[' of the world header, so text_length equals that index and the walk
  // never sees the section behind it.
  text[world] = '\0';
  serve(text);
  ASSERT_EQ(bank_list_load_fe(&list, rig.service, 20), 1);
  EXPECT_EQ(list.text_length, world);
  EXPECT_EQ(list.frontend_count, 1u);
  std::vector<Bank> banks;
  EXPECT_EQ(walk(&banks), 0);
  EXPECT_TRUE(banks.empty());
}

TEST_F(BankListTest, GlobalValuesAndTheWorldNeedingABasePath) {
  // A BASEPATH without '=' is passed over; a later one replaces an earlier one.
  serve("[GLOBAL]\nBASEPATH\nBASEPATH = \"a/\"\nBASEPATH = \"b/\"\n[WORLD]\nMAIN = \"m\"\nMAIN\n");
  ASSERT_EQ(bank_list_load(&list, rig.service, 20), 1);
  EXPECT_STREQ(list.global_base_path, "b/");
  EXPECT_EQ(list.frontend_count, 0u);
  std::vector<Bank> banks;
  EXPECT_EQ(walk(&banks), 0);
  // The closing MAIN without '=' is passed over too, leaving one bank and a return of 0.
  ASSERT_EQ(banks.size(), 1u);
  EXPECT_EQ(banks[0].path, "data/b/m");
}

TEST_F(BankListTest, WorldWithoutGlobalBasePathIs120) {
  serve("[WORLD]\nMAIN = \"m\"\n");
  // The load accepts a text without a global base path; 120 comes only when the walk meets a bank
  // that needs one.
  ASSERT_EQ(bank_list_load(&list, rig.service, 20), 1);
  std::vector<Bank> banks;
  EXPECT_EQ(walk(&banks), 120);
}

TEST_F(BankListTest, ParseErrors) {
  // An error of 0 marks a text that must load.
  struct Bad {
    const char* text;
    bool frontend;
    int32_t error;
  };
  const Bad cases[] = {
      {"[GLOBAL]\nBASEPATH = g/\n", false, 22},
      {"[GLOBAL]\nBASEPATH = \"g/\n", false, 22},
      {"[FE]\nMAIN = fe\n", true, 22},
      {"[OTHER\nBASEPATH = \"g\"\n", false, 22},
      {"[FE]\nMAIN = fe\n", false, 0},  // without FE the section is never read
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    // Every case has its own rig and list, because a loaded list refuses another load and the
    // fixture's pair is needed after the loop.
    InfFileRig one;
    ASSERT_TRUE(one.start({inf_file(BANK_LIST_PATH, b.text)}));
    BankList l = {};
    int ok = b.frontend ? bank_list_load_fe(&l, one.service, 20) : bank_list_load(&l, one.service, 20);
    EXPECT_EQ(ok, b.error == 0 ? 1 : 0);
    if (b.error) {
      EXPECT_EQ(bank_list_error(&l), b.error);
    }
    EXPECT_EQ(bank_list_free(&l), 1);
    EXPECT_TRUE(one.stop());
  }
  // An unquoted world value passes the load and gives 22 only when the walk reaches it.
  serve("[GLOBAL]\nBASEPATH = \"g\"\n[WORLD]\nMAIN = m\n");
  ASSERT_EQ(bank_list_load(&list, rig.service, 20), 1);
  std::vector<Bank> banks;
  EXPECT_EQ(walk(&banks), 22);
}

TEST(BankListFile, AbsentOrEmptyFileIs120) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "empty" : "absent");
    InfFileRig rig;
    // An unrelated file keeps the served set from being empty when the bank file is absent.
    std::vector<XisoInputFile> files = {inf_file("data/config/other.inf", "x")};
    if (present) files.push_back(inf_file(BANK_LIST_PATH, ""));
    ASSERT_TRUE(rig.start(files));
    BankList list = {};
    ASSERT_EQ(bank_list_load(&list, rig.service, 20), 0);
    // Both cases report error 120; only file_status tells a missing file from an empty one.
    EXPECT_EQ(list.file_status.kind, present ? FILE_STATUS_OK : FILE_STATUS_NOT_FOUND);
    EXPECT_EQ(bank_list_error(&list), 120);
    EXPECT_EQ(list.text, nullptr);
    EXPECT_EQ(bank_list_free(&list), 1);
    EXPECT_TRUE(rig.stop());
  }
}

TEST_F(BankListTest, RefusalsAndArguments) {
  serve(inf_write(banks_inf_sections("g/", {}, {{"MAIN", "m"}})));
  EXPECT_EQ(bank_list_load(nullptr, rig.service, 20), 0);
  EXPECT_EQ(bank_list_load(&list, nullptr, 20), 0);
  EXPECT_EQ(list.file_service, nullptr);
  ASSERT_EQ(bank_list_load(&list, rig.service, 20), 1);
  EXPECT_EQ(bank_list_load(&list, rig.service, 20), 0);  // already loaded
  // One past the end is refused with 22 and the slot is overwritten with -1, while an offset equal
  // to text_length is the ordinary end: 0 and no name.
  uint64_t offset = list.text_length + 1;
  int32_t in_world = 0, slot = 9;
  char* base = nullptr;
  char* name = nullptr;
  EXPECT_EQ(bank_list_next_world_bank(&list, &offset, &in_world, &base, &name, &slot), 22);
  EXPECT_EQ(slot, -1);
  offset = list.text_length;
  EXPECT_EQ(bank_list_next_world_bank(&list, &offset, &in_world, &base, &name, &slot), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(bank_list_next_world_bank(&list, &offset, nullptr, &base, &name, &slot), 22);
  EXPECT_EQ(bank_list_free(nullptr), 0);
}
