/*
 * Reads one byte of a rider's sound identity and widens it to 32 bits.
 */
#include "audio/game/rider/rider_character.h"

#include "audio/game/audio_services.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"

int rider_sound_character(SoundSystem* s, Rider* rider, uint32_t which, int32_t* out) {
  *out = 0;
  int8_t v = 0;
  const RiderCreateParams& p = rider->embedded.params;
  // The sound system is touched only when the rider has neither a profile nor game data of its
  // own.
  int rc = p.profile ? rider_voice_select_profile(p.profile, p.session_state, rider, which, &v)
                     : rider_voice_select(p.game_data ? p.game_data : s->services->game_data, p.session_state,
                                          rider, which, &v);
  *out = v;
  return rc;
}
