// The riders' voice references, the sound rider and its listener, and the positional
// formulas of game audio behind the sound host's slots, the roster, the rider scope, the
// script host's speech and the trick code.
//
// The sound host knows a listener only as opaque: it is the scene's CameraView. A voice's
// source is the position it follows (x, y, z, w), and the focus record's world word names
// the sound system's output mode (a 32-bit word).
#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_voice.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "script/host/script_sound_handler.h"

namespace {

RiderRosterOps g_roster;
RiderScopeOps g_scope;
TrickNeighbourOps g_tricks;

// ---- the sound host's slots -------------------------------------------------------------------

int listener_view(void*, SoundListener* listener, const void* source, void* world, uint8_t option, int32_t value,
                  uint16_t* pan, int16_t* second, float* distance) {
  if (!world) return ZARN_EINVAL;
  return sound_position_relative((const CameraView*)(void*)listener, (const float*)source,
                                 *(const int32_t*)world, option, value, pan, second, distance);
}

int attachment_distance(void*, const SoundFocus* focus, const SoundParams* params, int32_t frame, void* world,
                        float* distance) {
  if (!world) return ZARN_EINVAL;
  return sound_focus_voice_distance(focus, params, frame, *(const int32_t*)world, distance);
}

int distance_volume(void*, int32_t volume, float distance, float range, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = sound_distance_volume(volume, distance, range);
  return ZARN_OK;
}

int doppler_factor(void*, float change, float divisor, float* out) {
  if (!out) return ZARN_EINVAL;
  *out = sound_doppler_factor(change, divisor);
  return ZARN_OK;
}

// ---- the roster: open at creation, closing first in teardown, closed last ---------------------

int voice_open(void*, Rider* r) { return rider_voice_ref_open(rider_voice_ref(r), r); }
int voice_close(void*, Rider* r) { return rider_voice_ref_mark_closing(rider_voice_ref(r)); }
int voice_release(void*, Rider* r) { return rider_voice_ref_close(rider_voice_ref(r)); }

// ---- the rider scope ----------------------------------------------------------------------------

int slot_handle(Rider* r, void** out) {
  if (!out) return ZARN_EINVAL;
  *out = rider_voice_ref(r);
  return r ? ZARN_OK : ZARN_EINVAL;
}
int slot_retain(void* handle) { return rider_voice_ref_retain(static_cast<RiderVoiceRef*>(handle)); }
int slot_release(void* handle) {
  rider_voice_ref_release(static_cast<RiderVoiceRef*>(handle));
  return ZARN_OK;
}

int listener_pick(void*, Rider* r, float range, int32_t* listener) {
  if (!listener) return ZARN_EINVAL;
  *listener = -1;
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(r->embedded.params.gameplay, &set, &replay);
  if (rc != 0) return rc;
  if (!set) return ZARN_ENODATA;
  return sound_listener_pick(static_cast<CameraViewSet*>(set), r->position.bounds.position.v, range, listener);
}

// The focused view's value is the replay manager's focus word (1..9 while a replay is
// shown); without a replay manager no replay is shown.
int view_focus(Rider* r, int32_t* focus) {
  if (!focus) return ZARN_EINVAL;
  *focus = 0;
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  if (int rc = gameplay_focus_records_get(r->embedded.params.gameplay, &set, &replay)) return rc;
  if (replay) *focus = (int32_t)replay[0];
  return ZARN_OK;
}

// The first voice byte is the speech priority; the masks come from both bytes.
int voice_masks(Rider* r, uint8_t* priority, uint32_t* speech, uint32_t* sound) {
  if (!priority || !speech || !sound) return ZARN_EINVAL;
  *priority = 0;
  *speech = 0;
  *sound = SOUND_MASK_NONE;
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  const RiderCreateParams& p = r->embedded.params;
  int8_t character = 0, option = 0;
  int rc = rider_voice_select(p.game_data, p.session_state, r, 0, &character);
  if (rc == 0) rc = rider_voice_select(p.game_data, p.session_state, r, 1, &option);
  if (rc != 0) return rc;
  *priority = (uint8_t)character;
  *speech = character_speech_mask(character, option);
  *sound = character_sound_mask(character, option);
  return ZARN_OK;
}

// ---- the script host's speech: its game-data record is the profile ------------------------------

int script_voice_select(void*, void* record, const Rider* r, uint32_t which, uint8_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (rider_check_self(r) != 0) return ZARN_EINVAL;
  int8_t value = 0;
  int rc = rider_voice_select_profile(static_cast<const ProfileState*>(record), r->embedded.params.session_state, r,
                                      which, &value);
  if (rc == 0) *out = (uint8_t)value;
  return rc;
}

// ---- the trick code: the view's focused riders --------------------------------------------------

int focus_rider(void*, const RiderStepContext* step, uint32_t index, Rider** out, uint32_t* shown) {
  if (!out || !shown) return ZARN_EINVAL;
  *out = nullptr;
  *shown = 0;
  if (!step || index > 1) return ZARN_EINVAL;
  GameplayContext* g = step->context;
  if (!g) return ZARN_ENODATA;
  RaceSession* session = step->session ? step->session : &g->session;
  void* records = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &records, &replay);
  if (rc != 0) return rc;
  const CameraViewSet* set = static_cast<const CameraViewSet*>(records);
  if (!set) return ZARN_ENODATA;
  if (set->busy) return ZARN_EBUSY;
  if (set->error) return set->error;
  const int32_t focus = replay ? (int32_t)replay[0] : 15;
  Rider* pick = nullptr;
  rc = race_session_pick_sound_rider(session, focus, (int32_t)index, &pick);
  if (rc != 0) return rc;
  *out = pick;
  *shown = set->active_count < 0 ? 0u : set->active_count > 2 ? 2u : (uint32_t)set->active_count;
  return ZARN_OK;
}

}  // namespace

void product_rider_voice_install(ProductState* p) {
  p->sound_host.listener_view = listener_view;
  p->sound_host.attachment_distance = attachment_distance;
  p->sound_host.distance_volume = distance_volume;
  p->sound_host.doppler_factor = doppler_factor;

  g_roster = *rider_roster_ops();
  g_roster.voice_open = voice_open;
  g_roster.voice_close = voice_close;
  g_roster.voice_release = voice_release;
  rider_roster_ops_install(&g_roster);

  g_scope = *rider_scope_ops();
  g_scope.voice_slot_handle = slot_handle;
  g_scope.voice_slot_retain = slot_retain;
  g_scope.voice_slot_release = slot_release;
  g_scope.listener_pick = listener_pick;
  g_scope.voice_masks = voice_masks;
  g_scope.view_focus = view_focus;
  rider_scope_ops_install(&g_scope);

  p->script_sound.rider_voice_select = script_voice_select;
  script_sound_neighbours_install(&p->script_sound);

  g_tricks = *trick_neighbours();
  g_tricks.focus_rider = focus_rider;
  trick_neighbours_install(&g_tricks);
}
