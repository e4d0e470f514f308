/*
 * Starts loaded game data with an extra icon file, edits one player and career set in its profile,
 * builds a record from that and stores icon and record under the saves folder. The icon copy goes
 * first, the record is written under the same name, and then the slot folder is looked up and the
 * store closed. Later steps run only while the earlier ones succeeded, so out->failure keeps the
 * first thing that went wrong. Two readers at the end pick the careers' checksum and the player's
 * name out of a finished record.
 */
#include "tests/support/game_save_builder.h"

#include <string.h>

#include <chrono>

#include "files/saves/save_icon_copy.h"
#include "host/platform/text.h"
#include "host/platform/thread.h"
#include "host/saves/save_store.h"
#include "host/userdata/user_files.h"
#include "tests/support/save_fixture.h"
#include "tests/support/saves_fixture.h"

namespace {

// Where a game record keeps its player's name and its career blocks.
const size_t kRecordBlocks = 12;
const size_t kRecordCareers = (size_t)RIDER_COUNT * SAVE_CAREER_BLOCK_SIZE;

// The counters a career's progress moves, each rider's own.
void progress(CareerBlock* b, uint32_t seed, uint32_t rider) {
  b->started = 1;
  // With seed 31, rider 3 gets 4031 money, 311 points earned, a career value of 34 and 5313 as the
  // last number of the first event result.
  b->money = (int32_t)(1000 * (rider + 1) + seed);
  b->points_earned = (int32_t)(70 * (rider + 1) + seed);
  b->career_value = (int32_t)(seed + rider);
  b->event_results[0] = {1, 0, 1, (int32_t)(5000 + seed * 10 + rider)};
}

// Steps the icon copy on the file service's owner thread (this one) to its end.
bool copy_icon(LoadedGameData* game, SaveStore* store, const char16_t* name, std::string* failure) {
  SaveIconCopy copy = {};
  int rc = save_icon_copy_begin(&copy, game->files, store, name, SAVE_ICON_GAME);
  if (rc != 0) {
    *failure = "icon copy begin: " + std::to_string(rc);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int done = 0;
  // Each round steps the copy and then pumps the file service, because this thread is the
  // service's owner. The loop ends when the copy is done, a step fails or two minutes have passed.
  while (!done && rc == 0 && std::chrono::steady_clock::now() < deadline) {
    rc = save_icon_copy_step(&copy, &done);
    int32_t pair[2] = {};
    int32_t error = 0;
    file_service_pump_owner(game->files, &error, pair);
  }
  // Reaching the end is not enough: the copy can be done and still carry an error or a store
  // result that was not committed.
  const bool ok = done && rc == 0 && copy.result_error == 0 && copy.store_result.committed;
  if (!ok) {
    *failure = "icon copy: step " + std::to_string(rc) + " done " + std::to_string(done) + " error " +
               std::to_string(copy.result_error);
  }
  // A copy that did not end is driven to its end, so nothing of it outlives the store.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !done && std::chrono::steady_clock::now() < until;) {
    SaveIconResult r = {};
    // Abort is asked for again each round until it returns 0 with done set, and the service is
    // pumped in between. This wait has its own two-minute limit.
    if (save_icon_copy_abort(&copy, &r) == 0 && r.done) break;
    int32_t pair[2] = {};
    int32_t error = 0;
    file_service_pump_owner(game->files, &error, pair);
    platform_thread_yield();
  }
  save_icon_copy_free(&copy);
  return ok;
}

// Borrows both folder handles, which the caller closes. The store is opened and closed here, and
// nothing returns early between the two.
bool write_with(LoadedGameData* game, PlatformHandle user_data, PlatformHandle saves, const GameSaveSpec& spec,
                GameSave* out) {
  ProfileState* profile = game->profile;
  PlayerRecord& player = profile->players[spec.set];
  // Cleared first so that a shorter name leaves nothing of the old one behind it. The length was
  // checked by game_save_write before the copy below.
  memset(player.name, 0, sizeof player.name);
  memcpy(player.name, spec.player.data(), spec.player.size());
  player.character = spec.rider;
  if (spec.seed != 0) {
    for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
      CareerBlock* b = &profile->careers[spec.set][r];
      // Steps of 7 give each rider a seed of its own: 31, 38, 45 and so on from seed 31.
      if (spec.scribble) career_block_scribble(b, spec.seed + 7 * r);
      else progress(b, spec.seed, r);
    }
  }
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  if (!save_record_build_game(profile, &game->session, spec.set, &data, &length, &error)) {
    out->failure = "record build: " + std::to_string(error);
    return false;
  }
  out->record.assign(data, data + length);

  SaveStore* store = nullptr;
  int rc = save_store_open_primary(&store, saves, user_data, 1);
  if (rc != 0) {
    out->failure = "store open: " + std::to_string(rc);
    return false;
  }
  bool ok = copy_icon(game, store, out->name.c_str(), &out->failure);
  if (ok) {
    SaveIoResult result = {};
    rc = save_write(store, out->name.c_str(), out->record, &result);
    ok = rc == 0 && result.error == 0 && result.committed;
    if (!ok) out->failure = "data write: " + std::to_string(rc) + " error " + std::to_string(result.error);
  }
  char folder[SAVE_SLOT_FOLDER_SIZE] = {};
  if (ok && save_store_find_slot(store, out->name.c_str(), folder) != 0) {
    out->failure = "no slot folder";
    ok = false;
  }
  // Holds the bare slot folder name for now; game_save_write turns it into a full path, or empties
  // it on failure.
  out->folder = folder;
  rc = save_store_close_checked(&store);
  // The store is closed after a failure too, but a close error is reported only when nothing
  // failed earlier, so it cannot replace the first message.
  if (ok && rc != 0) {
    out->failure = "store close: " + std::to_string(rc);
    ok = false;
  }
  return ok;
}

}  // namespace

bool game_save_write(const std::string& user_data, const GameSaveSpec& spec, GameSave* out) {
  *out = GameSave();
  // The sizeof reads no memory through the null pointer; it only takes the size of the name field.
  // The set is checked here because write_with indexes the players and careers with it.
  if (spec.player.empty() || spec.player.size() > sizeof(((PlayerRecord*)nullptr)->name) || spec.rider < 0 ||
      spec.rider >= (int8_t)RIDER_COUNT || spec.set >= PROFILE_MODES) {
    out->failure = "spec out of range";
    return false;
  }
  out->name = save_name16(("game " + spec.player).c_str());
  LoadedGameData game;
  XisoInputFile icon;
  icon.path = save_icon_path(SAVE_ICON_GAME);
  icon.data = spec.icon.empty() ? save_pattern('G', 900) : spec.icon;
  out->icon = icon.data;
  game.extra.push_back(icon);
  if (!game.start(true)) {
    out->failure = "game data start";
    return false;
  }
  PlatformHandle root = 0, saves = 0;
  if (folder_open_create(user_data.c_str(), &root) != 0 || folder_child_open(root, "saves", &saves) != 0) {
    platform_handle_close(root);
    out->failure = "folders of " + user_data;
    return false;
  }
  const bool ok = write_with(&game, root, saves, spec, out);
  out->folder = ok ? user_data + "/saves/" + out->folder : std::string();
  platform_handle_close(saves);
  platform_handle_close(root);
  return ok;
}

uint16_t game_save_careers_crc(const std::vector<uint8_t>& record) {
  if (record.size() != SAVE_GAME_RECORD_SIZE) return 0;
  return save_crc16(record.data() + kRecordBlocks, kRecordCareers);
}

std::string game_save_record_player(const std::vector<uint8_t>& record) {
  if (record.size() != SAVE_GAME_RECORD_SIZE) return "";
  // The name may fill all 12 bytes without a NUL, and the career blocks follow directly, so the
  // search has to stop at kRecordBlocks.
  return std::string((const char*)record.data(), strnlen((const char*)record.data(), kRecordBlocks));
}
