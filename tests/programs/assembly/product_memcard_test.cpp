// The save-device screens in the product: the save manager's memory-card entries, the save
// services record the front-end link set-up prepares and the module's release of it, over
// the real manager and primary store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "files/saves/save_neighbours.h"
#include "frontend/saves/memcard_screens.h"
#include "frontend/saves/memcard_ui.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/saves_fixture.h"
#include "tests/support/save_fixture.h"

namespace {

// Stands in for the display refresh in the screen's table. It clears the error and returns 1, the
// same success convention the bind, update and step calls are checked by, so drawing cannot fail
// the test.
int refresh(MemcardScreen*, int* error) {
  *error = 0;
  return 1;
}

// Walks one services record through its life without opening a screen: link set-up makes it, the
// front end's getter hands out the same pointer, and the release leaves both getters returning
// null. The entries are compared as function pointers, so a wrapper around one of the memcard
// functions would fail here even if it behaved the same.
TEST(ProductMemcard, TheManagersEntriesAreTheScreensAndTheRecordFollowsTheLinks) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SaveNeighbours* n = save_neighbours();
  EXPECT_EQ(n->memcard_attach_manager, memcard_ui_link_manager);
  EXPECT_EQ(n->memcard_detach_manager, memcard_ui_unlink_manager);
  EXPECT_EQ(n->memcard_load_start, memcard_ui_read_begin);
  EXPECT_EQ(n->memcard_save_start, memcard_ui_write_begin);
  EXPECT_EQ(n->memcard_transfer_finish, memcard_ui_transfer_finish);

  const GameUiOps* ui = product_state()->game.neighbours.ui;
  const GameFrontendOps* fe = product_state()->game.neighbours.frontend;
  // The record keeps a pointer to the services inside these links, so they have to stay in place
  // until the release further down.
  ModuleLinks links = {};
  // Sixteen different bytes, so a key that arrives shortened, shifted or reordered fails the
  // memcmp.
  const uint8_t key[SAVE_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  links.save_key = key;
  links.save_key_length = SAVE_KEY_SIZE;
  int holder = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  MemcardServices* v = product_memcard_services();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->module, &links.services);
  EXPECT_EQ(v->saves.module, &links.services);
  EXPECT_EQ(v->key_length, (uint32_t)SAVE_KEY_SIZE);
  EXPECT_EQ(memcmp(v->key, key, SAVE_KEY_SIZE), 0);
  EXPECT_EQ(memcard_screens_services(), v) << "the front end's save screens share the record";
  // The module's start fills its services after the link set-up: the screens find them.
  EXPECT_EQ(v->game_data, nullptr);
  // Three locals lend distinct non-null addresses for the pointer comparisons; a mix-up between
  // the game data, text and file fields would show as a mismatch.
  int data = 0, texts = 0, files = 0;
  links.services.game_data = reinterpret_cast<GameDataService*>(&data);
  links.services.texts = reinterpret_cast<decltype(links.services.texts)>(&texts);
  links.services.file_service = reinterpret_cast<FileService*>(&files);
  // The record is fetched again once the links are filled, and the checks below apply to what this
  // call returns.
  v = memcard_screens_services();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->game_data, links.services.game_data);
  EXPECT_EQ(v->texts, links.services.texts);
  EXPECT_EQ(v->saves.game_data, links.services.game_data);
  EXPECT_EQ(v->saves.texts, links.services.texts);
  EXPECT_EQ(v->saves.file_service, links.services.file_service);
  EXPECT_EQ(v->key_length, (uint32_t)SAVE_KEY_SIZE) << "the key stays";
  // Starting at -1 means the 0 expected below must have been written by the release.
  int status = -1;
  EXPECT_TRUE(fe->memory_card_release(fe->context, &links, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(product_memcard_services(), nullptr);
  EXPECT_EQ(memcard_screens_services(), nullptr);
  // Links it never prepared have nothing to release.
  ModuleLinks other = {};
  EXPECT_TRUE(fe->memory_card_release(fe->context, &other, &status));
}

// The release works as a poll. While a screen holds the manager it returns false with ZARN_EBUSY,
// one step of the screen then leaves manager and store null, and the second call returns true.
// Stepping the screen between the two calls is what lets the retirement finish.
TEST(ProductMemcard, TheReleaseWaitsForTheScreenAndThenClosesTheManagerAndStore) {
  ASSERT_EQ(product_assembly_install(), 0);
  LoadedGameData game;
  ASSERT_TRUE(game.start(true));
  SaveFixture saves;
  save_fixture_open(&saves, "product_memcard");
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  const GameFrontendOps* fe = product_state()->game.neighbours.frontend;
  ModuleLinks links = {};
  links.services.game_data = game.service;
  links.services.file_service = game.files;
  int holder = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  MemcardServices* v = product_memcard_services();
  ASSERT_NE(v, nullptr);
  // No user data is open in the tests: the record takes the fixture's folders.
  v->saves_folder = saves.saves_handle;
  v->user_data = saves.user_data;

  MemoryCardUiOps ops = {};
  memcard_ops_shared_fill(&ops);
  // Set after the shared fill, so the stub is what stays in the table.
  ops.refresh_display = refresh;
  // Zeroed storage owned by the test: memcard_ui_free ends the screen's use of it, and the memory
  // itself still needs the free that follows.
  MemcardScreen* s = (MemcardScreen*)calloc(1, sizeof(MemcardScreen));
  UiManager ui_record = {};
  int error = 0;
  ASSERT_TRUE(memcard_ui_bind(s, nullptr, v, &ui_record, nullptr, MEMCARD_TARGET_OPTIONS, 0, &ops, &error))
      << error;
  ASSERT_NE(v->manager, nullptr);
  ASSERT_NE(v->store, nullptr);
  EXPECT_TRUE(memcard_ui_update(s, &error)) << error;

  int status = 0;
  EXPECT_FALSE(fe->memory_card_release(fe->context, &links, &status));
  EXPECT_EQ(status, ZARN_EBUSY) << "a screen still holds the manager";
  ASSERT_TRUE(memcard_ui_step(s, &error)) << error;
  EXPECT_EQ(v->manager, nullptr);
  EXPECT_EQ(v->store, nullptr);
  EXPECT_TRUE(fe->memory_card_release(fe->context, &links, &status)) << status;
  memcard_ui_free(s);
  free(s);
  save_fixture_close(&saves);
}

}  // namespace
