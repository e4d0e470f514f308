// Feeds arbitrary bytes as each of the three save records (options, game of one career set
// chosen by the input's size, replay header) to the readers, over a profile whose thirty
// career blocks have their selections built from the standard catalogue. The bytes are
// read as they came, and once more cut or padded to the size of the record nearest their
// own with its CRC made to match, so the checks after the CRC (rider bytes, selection
// counts, groups and slots) are reached too; an edit of a record that keeps its size keeps
// its kind. A record a reader does not apply leaves the profile as it was.
//
// The catalogue and the 300 selections are built once per process: each input starts from
// the profile as built, its slots put back through the selection rules (which restore the
// item map and the records too) and every other byte copied from the first one.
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

// A record that is not applied leaves the profile as it was, byte for byte.
void check_kept(const ProfileState* profile, const ProfileState* before, int applied) {
  if (!applied && memcmp(profile, before, sizeof *profile) != 0) abort();
}

void read_all(ProfileState* profile, SessionState* session, GameOptions* options, HighScoreTables* scores,
              uint32_t set, const uint8_t* data, size_t size) {
  static ProfileState* before = (ProfileState*)malloc(sizeof(ProfileState));
  if (!before) abort();
  int applied = 0;
  int error = 0;
  uint32_t words[SAVE_REPLAY_WORDS];
  memcpy(before, profile, sizeof *before);
  save_record_read_options(options, scores, profile, session, data, size, &applied, &error);
  check_kept(profile, before, applied);
  memcpy(before, profile, sizeof *before);
  save_record_read_game(profile, session, set, data, size, &applied, &error);
  check_kept(profile, before, applied);
  memcpy(before, profile, sizeof *before);
  save_record_read_replay_header(profile, session, words, data, size, &applied, &error);
  check_kept(profile, before, applied);
}

struct Profiles {
  BoltOnCatalogue catalogue = {};
  ProfileState* built = nullptr;  // as built, never read into
  ProfileState* live = nullptr;   // what each input reads into
  SelectionSlot slots[PROFILE_MODES][RIDER_COUNT][BOLT_ON_SELECTION_SLOTS];

  Profiles() {
    static std::vector<uint8_t> bytes = bolt_on_file_build(bolt_on_standard_spec());
    if (bolt_on_catalogue_parse(&catalogue, bytes.data(), bytes.size()) != GAMEDATA_OK) abort();
    built = (ProfileState*)calloc(1, sizeof(ProfileState));
    live = (ProfileState*)calloc(1, sizeof(ProfileState));
    if (!built || !live) abort();
    profile_init_defaults(live);
    for (uint32_t m = 0; m < PROFILE_MODES; ++m) {
      for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
        BoltOnSelection* selection = &live->careers[m][r].selection;
        if (bolt_on_selection_build(selection, &catalogue, r) != GAMEDATA_OK) abort();
        memcpy(slots[m][r], selection->slots, sizeof slots[m][r]);
      }
    }
    memcpy(built, live, sizeof *built);
  }

  // The live profile as built: the selections keep their own arrays, whatever an input
  // rebound them to.
  ProfileState* fresh() {
    for (uint32_t m = 0; m < PROFILE_MODES; ++m) {
      for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
        if (bolt_on_selection_set_slots(&live->careers[m][r].selection, slots[m][r], BOLT_ON_SELECTION_SLOTS) !=
            GAMEDATA_OK)
          abort();
      }
    }
    static BoltOnSelection kept[PROFILE_MODES][RIDER_COUNT];
    for (uint32_t m = 0; m < PROFILE_MODES; ++m) {
      for (uint32_t r = 0; r < RIDER_COUNT; ++r) kept[m][r] = live->careers[m][r].selection;
    }
    memcpy(live, built, sizeof *live);
    for (uint32_t m = 0; m < PROFILE_MODES; ++m) {
      for (uint32_t r = 0; r < RIDER_COUNT; ++r) live->careers[m][r].selection = kept[m][r];
    }
    return live;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Profiles profiles;
  ProfileState* profile = profiles.fresh();
  SessionState* session = (SessionState*)calloc(1, sizeof(SessionState));
  if (!session) abort();
  static EventSetupBytes setup;
  memset(&setup, 0, sizeof setup);
  session->event_setup = (EventSetup*)&setup;
  GameOptions options = {};
  static HighScoreTables scores;
  memset(&scores, 0, sizeof scores);

  // The career sets differ only in which blocks a game record goes to: one per input.
  const uint32_t set = (uint32_t)(size % PROFILE_MODES);
  read_all(profile, session, &options, &scores, set, data, size);
  // The CRC of a whole record is most of the time of an input: one record is made.
  const uint32_t record_size = size < (SAVE_OPTIONS_RECORD_SIZE + SAVE_GAME_RECORD_SIZE) / 2  ? SAVE_OPTIONS_RECORD_SIZE
                               : size < (SAVE_GAME_RECORD_SIZE + SAVE_REPLAY_HEADER_SIZE) / 2 ? SAVE_GAME_RECORD_SIZE
                                                                                              : SAVE_REPLAY_HEADER_SIZE;
  std::vector<uint8_t> record(record_size, 0);
  memcpy(record.data(), data, size < record_size ? size : record_size);
  store_le32(record.data() + record_size - 4, save_crc16(record.data(), record_size - 4));
  read_all(profile, session, &options, &scores, set, record.data(), record.size());

  free(session->last_record);
  free(session);
  return 0;
}
