/*
 * Turns a rider's player record, race place and world position into the masks, indices and volumes
 * that sound requests carry. Voice selection runs from the rider's selection slot through the
 * profile's order table to a player record, while rider_speech_place_mask collects its inputs from
 * the game module and leaves the decision to speech_place_mask. Functions with an out pointer
 * store a default before their other checks, so a failed call still leaves a defined value.
 * Distances and curves go through the x87 helpers, where the points of storing to float are part
 * of the result.
 */
#include "audio/game/rider/rider_sound_tables.h"

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "scene/camera/camera_view.h"

namespace {

// Each entry is a single bit, indexed by character. The two tables differ only at characters 7 and
// 9, whose bits 64 and 128 are swapped, so one cannot stand in for the other.
const uint16_t kSpeakerMask[SOUND_CHARACTERS] = {4, 16, 512, 2, 32, 256, 1, 64, 8, 128};
const uint16_t kSubjectMask[SOUND_CHARACTERS] = {4, 16, 512, 2, 32, 256, 1, 128, 8, 64};
const uint16_t kTwoPlayerPlace[5] = {1, 2, 4, 8, 16};
// Indexed by standing. Standings 5 and 9 share 512, so the mask cannot be turned back into a
// standing.
const uint16_t kPlace[10] = {1, 2, 4, 8, 16, 512, 64, 128, 256, 512};

bool table_character(int32_t character, int32_t option) {
  return option == 0 && character >= 0 && character < SOUND_CHARACTERS;
}

}  // namespace

int rider_voice_select_profile(const ProfileState* profile, const SessionState* players, const Rider* rider,
                               uint32_t which, int8_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!players || !rider || which > 1) return ZARN_EINVAL;
  // The unsigned cast makes a negative slot large, so this one comparison rejects both ends before
  // the slot indexes player_order.
  uint32_t slot = (uint32_t)rider->select.selection;
  if (slot >= PROFILE_PLAYERS) return ZARN_ERANGE;
  if (!profile) return ZARN_ENODATA;
  uint32_t record = (uint32_t)profile->player_order[slot];
  if (record >= PROFILE_PLAYERS) return ZARN_ERANGE;
  const PlayerRecord& p = players->players[record];
  *out = which == 0 ? p.character : p.option;
  return ZARN_OK;
}

int rider_voice_select(GameDataService* game_data, const SessionState* players, const Rider* rider, uint32_t which,
                       int8_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!game_data || !players || !rider || which > 1) return ZARN_EINVAL;
  // Tested ahead of the profile read so that a bad slot reports its range error even when the
  // profile cannot be read.
  if ((uint32_t)rider->select.selection >= PROFILE_PLAYERS) return ZARN_ERANGE;
  ProfileState* profile = nullptr;
  int error = 0;
  if (!game_data_get_profile(game_data, &profile, &error)) return error ? error : ZARN_EIO;
  return rider_voice_select_profile(profile, players, rider, which, out);
}

int32_t rider_voice_character(int32_t character, int32_t option) {
  if (option == 0) return character;
  return option == 14 || option == 16 || option == 21 ? 6 : 7;
}

uint32_t character_speech_mask(int32_t character, int32_t option) {
  return table_character(character, option) ? kSpeakerMask[character] : 0;
}

uint32_t character_sound_mask(int32_t character, int32_t option) {
  return table_character(character, option) ? kSubjectMask[character] : (uint32_t)SOUND_MASK_NONE;
}

uint32_t speech_place_mask(uint8_t players_byte, uint8_t mode_byte, int32_t event_kind, int32_t place,
                           int32_t standing) {
  if (players_byte == 2) {
    // Here only leading or not leading counts: any place but 0, -1 included, gives 2. Place 3 with
    // kind 5 and mode 1 gives 2, but with kind 4 it takes the table's 8.
    if (event_kind >= 5 && mode_byte != 0 && mode_byte != 5) return place == 0 ? 1 : 2;
    return place >= 0 && place <= 4 ? kTwoPlayerPlace[place] : (uint32_t)PLACE_MASK_BEYOND;
  }
  // Without two local players the rider's own place is ignored and the standing word decides:
  // standing 2 gives 4, and -1 gives 0.
  return standing >= 0 && standing <= 9 ? kPlace[standing] : 0;
}

int32_t rider_place_get(const Rider* rider) { return rider ? rider->ground.rank : -1; }

int32_t game_module_standing_word(const GameModule* module) {
  const EventMode* e = module ? module->event_mode : nullptr;
  // The rank is read only once the standings are valid; before that -1 leads speech_place_mask to
  // 0 outside two-player sessions.
  if (!e || !e->standings_valid) return -1;
  return e->standings.rank[0];
}

int rider_speech_place_mask(GameModule* module, const Rider* rider, uint32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!module || !rider) return ZARN_EINVAL;
  GameDataService* data = module->links ? module->links->services.game_data : nullptr;
  if (!data) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(data, 0, &present);
  if (rc != 0) return rc;
  if (!present || !module->event_mode) return ZARN_ENODATA;
  if (module->event_mode->course_index > 22) return ZARN_ERANGE;
  // The event mode keeps the kind of the event being played in its record, not per event.
  int32_t kind = 0;
  rc = event_mode_kind_get(module->event_mode, &kind);
  if (rc != 0) return rc;
  // A depth beyond the stack reads as mode 0, which in a two-player session selects the place
  // table.
  const uint32_t mode = module->mode_depth < GAME_MODULE_MODE_ENTRIES ? module->modes[module->mode_depth] : 0;
  *out = speech_place_mask(module->session, (uint8_t)mode, kind, rider_place_get(rider),
                           game_module_standing_word(module));
  return ZARN_OK;
}

int sound_listener_pick(const CameraViewSet* set, const float position[4], float range, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = -1;
  if (!set || !position) return ZARN_EINVAL;
  if (set->busy) return ZARN_EBUSY;
  if (set->error) return set->error;
  const uint32_t capacity = sizeof set->views / sizeof set->views[0];
  const uint32_t count = (uint32_t)set->view_count;
  if (count > 2 || count > capacity) return ZARN_ERANGE;
  // All counted views are checked before any distance is measured, so a missing second view fails
  // the call even where the first would have heard the position.
  for (uint32_t i = 0; i < count; ++i)
    if (!set->views[i]) return ZARN_ENODATA;
  // Comparing squares avoids a root: range 60 becomes 6000 and then a limit of 36000000. A
  // distance exactly at the limit, or an unordered one, is not heard.
  float scaled = x87_store_f32(x87_mul_f32(x87_load_f32(range), 100.0f));
  float limit = x87_store_f32(x87_mul_f32(x87_load_f32(scaled), scaled));
  for (uint32_t i = 0; i < count; ++i) {
    const float* eye = set->views[i]->params.eye;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
      float d = x87_store_f32(x87_sub_f32(x87_load_f32(position[k]), eye[k]));
      double sq = x87_mul_f32(x87_load_f32(d), d);
      sum = k == 0 ? sq : x87_add(sum, sq);
    }
    if (x87_compare_f32(x87_store_f32(sum), limit) == X87_LESS) {
      *out = (int32_t)i;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

float sound_volume_curve(const SoundVolumeCurve* c, float x) {
  if (!c) return 0.0f;
  int first = x87_compare_f32(x, c->x[0]);
  if (first == X87_UNORDERED) return 0.0f;
  if (first == X87_LESS) return c->y[0];
  if (x87_compare_f32(x, c->x[4]) != X87_LESS) return c->y[4];
  for (int k = 0; k < 4; ++k) {
    int low = x87_compare_f32(c->x[k], x);
    if ((low != X87_LESS && low != X87_EQUAL) || x87_compare_f32(x, c->x[k + 1]) != X87_LESS) continue;
    double t = x87_sub_f32(x87_load_f32(x), c->x[k]);
    double rise = x87_sub_f32(x87_load_f32(c->y[k + 1]), c->y[k]);
    double run = x87_sub_f32(x87_load_f32(c->x[k + 1]), c->x[k]);
    // With x {100, 300, 800, 1200, 2000} and y {10, 28, 34, 80, 127}, x = 550 falls between 300
    // and 800: 250 * 6 / 500 + 28 = 31.
    return x87_store_f32(x87_add_f32(x87_div(x87_mul(t, rise), run), c->y[k]));
  }
  return c->y[4];
}
