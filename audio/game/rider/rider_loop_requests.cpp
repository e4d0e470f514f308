// The per-rider loop forms over sound_request_start. Split screen fixes each local player's
// loops to its own side unless a replay view has the focus.
#include "audio/game/rider/rider_loop_requests.h"

#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

constexpr uint32_t kLoopBus = 6;

// base has no surface class, local also has a form for remote riders, and three is for local
// players only.
enum class Kind { base, local, three };

// The rider's own service wins; the sound system's is the fallback, and null means neither has
// one.
GameDataService* game_data_of(SoundSystem* s, Rider* rider) {
  if (rider->embedded.params.game_data) return rider->embedded.params.game_data;
  return s->services ? s->services->game_data : nullptr;
}

// 0..2 human players; two of them and no replay view: split screen.
int split_screen(Rider* rider, int32_t* out) {
  *out = 0;
  const RaceSession* session = rider->links.race_session;
  const int32_t humans = session ? session->human_count : 0;
  // No session counts as 0 humans and so as no split. A negative count or one above 2 is refused
  // rather than treated as a full screen.
  if (humans < 0 || humans > 2) return ZARN_ENOTSUP;
  if (humans != 2) return ZARN_OK;
  GameplayContext* g = rider->embedded.params.gameplay;
  if (g) {
    void* set = nullptr;
    const uint32_t* replay = nullptr;
    int rc = gameplay_focus_records_get(g, &set, &replay);
    if (rc != 0) return rc;
    // The same 1..9 range by which the loop hooks detect a replay view; here it leaves the split
    // off even with two humans.
    if (replay && *replay >= 1 && *replay <= 9) return ZARN_OK;
  }
  *out = 1;
  return ZARN_OK;
}

// Sets the handle to -1 before any test, so a failure and a deliberately skipped loop both leave
// it there. After the checks it picks instrument, flags and range by kind and by whether the rider
// is a local player, then hands over to sound_request_start.
int start(SoundSystem* s, Rider* rider, Kind kind, int32_t cls, SoundRequest* q, int32_t* out_handle) {
  if (out_handle) *out_handle = -1;
  if (!rider || !q || !out_handle) return ZARN_EINVAL;
  if (!s) return ZARN_ENODATA;
  if (kind != Kind::base && (cls < 0 || cls >= RIDER_LOOP_CLASSES)) return ZARN_ERANGE;
  GameDataService* gd = game_data_of(s, rider);
  if (!gd) return ZARN_ENODATA;
  int32_t ready = 0;
  int rc = game_data_has_section(gd, 0, &ready);
  if (rc != 0) return rc;
  if (!game_module_current_get()) return ZARN_ENOTSUP;
  int32_t split = 0;
  rc = split_screen(rider, &split);
  if (rc != 0) return rc;
  const RiderSoundTuning& t = rider_sound_block(s)->tuning;
  float* gain = &s->mix.bus[kLoopBus].final_gain;
  SoundRequestArgs a = {RIDER_LOOP_BANK, 0, 0, gain, nullptr, 1, split, rider->select.player_index,
                        nullptr, nullptr, 0};
  float distance = t.sound_range;
  if (!rider_is_local_player(rider)) {
    // Success without a sound: the caller tells it from a started loop by the handle of -1.
    if (kind != Kind::local) return ZARN_OK;
    distance = t.remote_sound_range;
    // For class 3 the remote loop is 3 x 8 + 6 = 30, where the local one is 28 and the third kind
    // 27.
    a.instrument = cls * 8 + RIDER_LOOP_REMOTE_OFFSET;
    a.positional = 0;
    a.side_fixed = 0;
    a.side = 0;
    a.flags = RIDER_LOOP_FLAGS_REMOTE;
  } else if (kind == Kind::base) {
    a.instrument = RIDER_LOOP_BASE_INSTRUMENT;
    a.flags = RIDER_LOOP_FLAGS_BASE;
  } else if (kind == Kind::local) {
    a.instrument = cls * 8 + RIDER_LOOP_LOCAL_OFFSET;
    a.flags = RIDER_LOOP_FLAGS_LOCAL;
  } else {
    a.instrument = cls * 8 + RIDER_LOOP_THREE_OFFSET;
    a.flags = RIDER_LOOP_FLAGS_THREE;
  }
  // Points at a local variable, so the pointer is good only until sound_request_start returns.
  a.distance = &distance;
  return sound_request_start(s, rider, rider_voice_ref(rider), &a, q, out_handle);
}

}  // namespace

int sound_request_rider_base(SoundSystem* s, Rider* rider, SoundRequest* q, int32_t* out_handle) {
  return start(s, rider, Kind::base, 0, q, out_handle);
}
int sound_request_rider_character_4(SoundSystem* s, Rider* rider, int32_t cls, SoundRequest* q, int32_t* out_handle) {
  return start(s, rider, Kind::local, cls, q, out_handle);
}
int sound_request_rider_character_3(SoundSystem* s, Rider* rider, int32_t cls, SoundRequest* q, int32_t* out_handle) {
  return start(s, rider, Kind::three, cls, q, out_handle);
}

int rider_sound_board_update(SoundSystem* s, Rider* rider, int has_board) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  const int32_t slot = rider->select.selection;
  // A selection outside the player slots is no error; it has no entry in last_class to change.
  if (slot < 0 || slot >= (int32_t)BOARD_CURVE_PLAYERS) return ZARN_OK;
  RiderSoundBlock* b = rider_sound_block(s);
  for (uint32_t v = 0; v < 2; ++v) {
    int32_t* last = &b->last_class[v][slot];
    // Both rows are handled alike. With a board a stored 2 becomes -1, which equals no class in
    // 0..8. Without one a stored 5 becomes 9, while 2, -1 and 9 stay as they are.
    if (has_board)
      *last = -1;
    else if (*last >= 4 && *last <= 8)
      *last = RIDER_LOOP_CLASSES;
  }
  return ZARN_OK;
}
