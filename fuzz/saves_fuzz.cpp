// Feeds arbitrary bytes as each of the three save records (options, game of each career set,
// replay header) to the readers, over a profile whose thirty career blocks have their
// selections built from the standard catalogue. Each record is read twice: as the bytes
// came, and cut or padded to the record's size with its CRC made to match, so the checks
// after the CRC (rider bytes, selection counts, groups and slots) are reached too.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "files/saves/save_record.h"
#include "host/common/bytes.h"
#include "tests/support/gamedata_builder.h"

namespace {

struct EventSetupBytes {
  uint8_t bytes[64];
};

void read_all(ProfileState* profile, SessionState* session, GameOptions* options, HighScoreTables* scores,
              const uint8_t* data, size_t size) {
  int applied = 0;
  int error = 0;
  uint32_t words[SAVE_REPLAY_WORDS];
  save_record_read_options(options, scores, profile, session, data, size, &applied, &error);
  for (uint32_t set = 0; set < PROFILE_MODES; ++set) {
    save_record_read_game(profile, session, set, data, size, &applied, &error);
  }
  save_record_read_replay_header(profile, session, words, data, size, &applied, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> catalogue_bytes = bolt_on_file_build(bolt_on_standard_spec());
  BoltOnCatalogue catalogue = {};
  if (bolt_on_catalogue_parse(&catalogue, catalogue_bytes.data(), catalogue_bytes.size()) != GAMEDATA_OK) abort();
  ProfileState* profile = (ProfileState*)calloc(1, sizeof(ProfileState));
  SessionState* session = (SessionState*)calloc(1, sizeof(SessionState));
  if (!profile || !session) abort();
  profile_init_defaults(profile);
  for (uint32_t m = 0; m < PROFILE_MODES; ++m) {
    for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
      if (bolt_on_selection_build(&profile->careers[m][r].selection, &catalogue, r) != GAMEDATA_OK) abort();
    }
  }
  static EventSetupBytes setup;
  session->event_setup = (EventSetup*)&setup;
  GameOptions options = {};
  static HighScoreTables scores;

  read_all(profile, session, &options, &scores, data, size);
  const uint32_t sizes[] = {SAVE_OPTIONS_RECORD_SIZE, SAVE_GAME_RECORD_SIZE, SAVE_REPLAY_HEADER_SIZE};
  for (uint32_t record_size : sizes) {
    std::vector<uint8_t> record(record_size, 0);
    memcpy(record.data(), data, size < record_size ? size : record_size);
    store_le32(record.data() + record_size - 4, save_crc16(record.data(), record_size - 4));
    read_all(profile, session, &options, &scores, record.data(), record.size());
  }

  free(session->last_record);
  for (uint32_t m = 0; m < PROFILE_MODES; ++m) {
    for (uint32_t r = 0; r < RIDER_COUNT; ++r) bolt_on_selection_release(&profile->careers[m][r].selection);
  }
  free(profile);
  free(session);
  if (bolt_on_catalogue_free(&catalogue, nullptr) != GAMEDATA_OK) abort();
  return 0;
}
