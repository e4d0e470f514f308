// The lazy load of the game data (once per run, failures latched) and its release.
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/gamedata_results.h"
#include "host/common/status.h"

namespace {

// Loads the game data on first demand and tears it down again. game_data_load_error is the gate:
// it answers from the state flags or runs load, which reads the bolt-on catalogue, then the
// profile that needs it, then fills the sections and the contexts. loaded is set last, so a call
// made during the load gets busy, not half the data. The first failure is latched, and later calls
// get that error instead of a new attempt. Release clears loaded before it frees anything.
int map_status(const FileStatus& status) {
  if (status.code != 0) return status.code;
  static const int kByKind[] = {ZARN_EIO, ZARN_ENOENT, ZARN_EIO, ZARN_ENOMEM, ZARN_EIO, ZARN_ENOTSUP, ZARN_ECANCELED, ZARN_EAGAIN};
  // Reached only when the status has no code: kind 3 gives ZARN_ENOMEM, while 0 or anything above
  // 7 falls to ZARN_EIO.
  if (status.kind >= 1 && status.kind <= 7) return kByKind[status.kind];
  return ZARN_EIO;
}

// A reader's result as the service's error; a failed file operation leaves its status in
// the failure record.
int map_reader(GameDataService* s, int result, const FileStatus& status) {
  switch (result) {
    case GAMEDATA_OK: return 0;
    case GAMEDATA_NO_MEMORY: return ZARN_ENOMEM;
    case GAMEDATA_BUSY: return ZARN_EBUSY;
    case GAMEDATA_READ_FAILED:
      s->load_failure.status = status;
      return map_status(status);
    default: return ZARN_EINVAL;
  }
}

int latch(GameDataService* s, int error) {
  if (s->sticky_error == 0) s->sticky_error = error;
  return s->sticky_error;
}

uint8_t* section_alloc(uint32_t section) {
  if (section == 10) return (uint8_t*)calloc(1, sizeof(SectionValueRecord));
  if (section == 13) {
    MarkerSection* m = (MarkerSection*)calloc(1, sizeof(MarkerSection));
    // Index 0 would name a real entry, so an empty marker needs -1 over the zeroed block.
    if (m) m->marker.index = -1;
    return (uint8_t*)m;
  }
  return (uint8_t*)calloc(1, 1);
}

int load(GameDataService* s) {
  s->loading = 1;
  // game_data_release refuses while this is set, which keeps a call pumped during the read from
  // freeing the catalogue under it.
  s->catalogue.busy = 1;
  int result = bolt_on_catalogue_load(&s->catalogue, s->file_service, s->read_priority);
  s->catalogue.busy = 0;
  if (result != GAMEDATA_OK) return latch(s, map_reader(s, result, s->catalogue.status));
  // An error latched while the read was waiting stops the load here even though the read itself
  // succeeded.
  if (s->sticky_error) return s->sticky_error;

  if (!s->profile) {
    s->profile = (ProfileState*)malloc(sizeof(ProfileState));
    if (!s->profile) return latch(s, ZARN_ENOMEM);
    // malloc leaves the block undefined, so the defaults go in before the reader gets it.
    profile_init_defaults(s->profile);
  }
  FileStatus failed = {};
  s->catalogue.busy = 1;
  result = profile_load_status(s->profile, &s->catalogue, s->file_service, *s->read_priority, &failed);
  s->catalogue.busy = 0;
  if (result != GAMEDATA_OK) return latch(s, map_reader(s, result, failed));
  if (s->sticky_error) return s->sticky_error;

  memcpy(&s->high_scores, s->high_score_defaults, sizeof s->high_scores);
  const GameModuleLink* link = game_module_link();
  for (uint32_t section = 0; section < GAME_DATA_SECTIONS; ++section) {
    if (!s->sections[section]) {
      s->sections[section] = section_alloc(section);
      if (!s->sections[section]) return latch(s, ZARN_ENOMEM);
    }
    // Section 4 is the options, which start from defaults chosen by the module's settings kind,
    // not from the profile.
    if (section == 4) {
      int32_t kind = 0;
      if (!link->settings_kind(s->game_module, &kind)) return latch(s, ZARN_EFAULT);
      link->game_options_set_defaults(s->options, kind);
    } else if (!game_data_copy_section_state(s->session, s->profile, section)) {
      return latch(s, ZARN_EINVAL);
    }
    if (s->sticky_error) return s->sticky_error;
  }
  if (!s->contexts) {
    s->contexts = (GameDataContext*)calloc(GAME_DATA_CONTEXTS, sizeof(GameDataContext));
    if (!s->contexts) return latch(s, ZARN_ENOMEM);
  }
  // All contexts share the same options and profile; they borrow the pointers, and the profile is
  // freed once, through s->profile.
  for (uint32_t i = 0; i < GAME_DATA_CONTEXTS; ++i) s->contexts[i] = {s->options, s->profile};
  s->active_context = &s->contexts[0];
  game_data_enable_context(s, 0);
  s->loading = 0;
  s->loaded = 1;
  return 0;
}

void copy_players(SessionState* session, const ProfileState* profile) {
  memcpy(session->players, profile->players, sizeof session->players);
}

}  // namespace

void session_result_reset(int32_t* result) {
  if (!result) return;
  memset(result, 0, SESSION_RESULT_WORDS * sizeof *result);
  // These four words start at -1 and the rest at 0. Index 98 is the last of the 99 words, so a
  // shorter array would be overrun.
  result[1] = result[2] = result[50] = result[98] = -1;
}

int game_data_load_error(GameDataService* s) {
  if (!s) return ZARN_EINVAL;
  if (s->retiring) return ZARN_EBUSY;
  if (s->loaded) return 0;
  // Must come before the loading test: a failed load leaves loading at 1 and would otherwise read
  // as busy instead of giving its error.
  if (s->sticky_error) return s->sticky_error;
  // Entered again while the load runs: busy for now; the running load goes on.
  if (s->loading) return ZARN_EBUSY;
  return load(s);
}

int game_data_ensure_loaded_local(GameDataService* service) {
  return service && game_data_load_error(service) == 0 ? 1 : 0;
}

// Returns 1 also for sections with nothing to copy; 0 means a missing argument, a section above 13
// or, for section 0, no event set-up.
int game_data_copy_section_state(SessionState* session, ProfileState* profile, uint32_t section) {
  if (!session || !profile || section >= GAME_DATA_SECTIONS) return 0;
  const GameModuleLink* link = game_module_link();
  switch (section) {
    case 0:
      if (!session->event_setup) return 0;
      link->event_setup_from_profile(session->event_setup, profile);
      return 1;
    case 1:
      copy_players(session, profile);
      for (PlayerRecord& record : profile->players) {
        record.flags |= PLAYER_FLAG_SETTING;
        record.control_scheme = 0;
      }
      // Has to follow the loop, or the session would keep the flags and schemes the profile had
      // before it.
      copy_players(session, profile);
      return 1;
    case 3:
      for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
        for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
          memcpy(session->loadout[mode][rider], profile->careers[mode][rider].attributes, PROFILE_STATS);
        }
      }
      return 1;
    case 5:
      session->image_ready = 0;
      return 1;
    case 6:
      for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
        for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
          memcpy(session->attribute_slots[mode][rider], profile->careers[mode][rider].attribute_slots,
                 sizeof session->attribute_slots[mode][rider]);
        }
      }
      return 1;
    case 8:
      session_result_reset(session->result);
      return 1;
    default:
      return 1;
  }
}

int game_data_release(GameDataService* s, int* error) {
  if (error) *error = 0;
  if (!s) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  if (s->catalogue.busy) {
    if (error) *error = ZARN_EBUSY;
    return 0;
  }
  s->loaded = 0;
  s->active_context = nullptr;
  SessionState* session = s->session;
  for (uint32_t section = 0; section < GAME_DATA_SECTIONS; ++section) {
    if (section == 5 && s->sections[5]) {
      free(session->last_record);
      session->last_record = nullptr;
    }
    free(s->sections[section]);
    s->sections[section] = nullptr;
  }
  free(session->image);
  session->image = nullptr;
  session->image_used = 0;
  session->image_ready = 0;
  if (s->profile) {
    FileStatus status = {};
    // A failure here keeps the profile although the sections are already gone; the pointers freed
    // so far are null, so the call can be repeated.
    if (!profile_release(s->profile, &status)) {
      if (error) *error = map_status(status);
      return 0;
    }
    free(s->profile);
    s->profile = nullptr;
  }
  int rc = bolt_on_catalogue_free(&s->catalogue, s->file_service);
  if (rc != GAMEDATA_OK) {
    int code = ZARN_EINVAL;
    if (rc == GAMEDATA_READ_FAILED) {
      s->load_failure.status = s->catalogue.status;
      code = map_status(s->catalogue.status);
    } else if (rc == GAMEDATA_NO_MEMORY) {
      code = ZARN_ENOMEM;
    } else if (rc == GAMEDATA_BUSY) {
      code = ZARN_EBUSY;
    }
    if (error) *error = code;
    return 0;
  }
  free(s->contexts);
  s->contexts = nullptr;
  // The session outlives the service's data: its pointers are cut here, and neither the session
  // nor its event set-up is freed.
  session->service = nullptr;
  session->event_setup = nullptr;
  return 1;
}
