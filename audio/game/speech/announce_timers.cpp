/*
 * Puts announcement payloads into the sound host's timer table and takes them out again. The three
 * wrappers fix a kind and a delay and go through announce_schedule, which files the entry under
 * announce_callback and the sound system. Cancelling looks for that same pair, so both places must
 * stay alike.
 */
#include "audio/game/speech/announce_timers.h"

#include <string.h>

#include "audio/engine/bank/sound_timer.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"

int announce_schedule(SoundSystem* s, int32_t kind, int32_t value, int32_t delay, int32_t* scheduled) {
  if (scheduled) *scheduled = 0;
  if (!s || !s->services || !s->services->owner_context || !scheduled) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  const AnnouncePayload payload = {kind, value, {0, 0}};
  uint8_t bytes[SOUND_TIMER_PAYLOAD];
  // The copy is sized by the table's payload, so AnnouncePayload may not be smaller than that.
  memcpy(bytes, &payload, sizeof bytes);
  int32_t index = -1;
  int rc = sound_timer_schedule(&s->host.timers, delay, announce_callback, s, nullptr, bytes, &index);
  // A return of 0 with a negative index is reported as success with *scheduled 0.
  if (rc != 0) return rc;
  *scheduled = index >= 0 ? 1 : 0;
  return ZARN_OK;
}

int announce_schedule_finish(SoundSystem* s, int32_t value, int32_t* scheduled) {
  return announce_schedule(s, ANNOUNCE_KIND_FINISH, value, ANNOUNCE_DELAY_MS, scheduled);
}

int announce_schedule_track(SoundSystem* s, int32_t value, int32_t* scheduled) {
  return announce_schedule(s, ANNOUNCE_KIND_TRACK, value, ANNOUNCE_DELAY_MS, scheduled);
}

int announce_schedule_handover(SoundSystem* s, int32_t value, int32_t* scheduled) {
  return announce_schedule(s, ANNOUNCE_KIND_FINISH, value, ANNOUNCE_HANDOVER_DELAY_MS, scheduled);
}

int announce_timers_cancel(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  return sound_timer_cancel(&s->host.timers, announce_callback, s, done);
}
