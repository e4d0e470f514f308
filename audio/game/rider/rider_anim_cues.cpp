#include "audio/game/rider/rider_anim_cues.h"

#include "audio/game/audio_services.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/rider/anim/anim_bank.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

namespace {

// The first failure stays with the request until its finish reports it.
int keep(SoundRequest* q, int rc) {
  if (rc != 0 && q->latched_error == 0 && q->start_error == 0) q->latched_error = rc;
  return rc;
}

bool is_cue(uint32_t id) { return id >= SOUND_REQUEST_EVENT_FIRST && id <= SOUND_REQUEST_EVENT_LAST; }

// Starts the cue of a sound event id through the rider's request, handing the rider's own
// link so that the start may take the voice while it is closing. A rider whose sound system
// is not live plays nothing.
int play_cue(Rider* rider, SoundRequest* q, uint32_t id) {
  if (static_cast<void*>(q) != static_cast<void*>(rider->embedded.sound_request)) return ZARN_EINVAL;
  SoundSystem* s = sound_system_live(static_cast<AudioServices*>(rider->embedded.params.sound_system));
  if (!s) return ZARN_OK;
  const SoundRequestLink link = {1, rider, rider_voice_ref(rider)};
  int32_t handle = -1;
  return sound_request_anim_event(s, rider, static_cast<int32_t>(id), &link, q, &handle);
}

// The request of a rider whose cues may sound: null with *rc 0 for a rider that is not a
// local player, null with 22 or 120 when it cannot.
SoundRequest* request_of(Rider* rider, int* rc) {
  *rc = ZARN_OK;
  if (!rider) {
    *rc = ZARN_EINVAL;
    return nullptr;
  }
  if (!rider_is_local_player(rider)) return nullptr;
  SoundRequest* q = static_cast<SoundRequest*>(rider->links.sound_request);
  if (!q) *rc = ZARN_ENODATA;
  return q;
}

struct ClipRange {
  uint32_t first;
  uint32_t count;
};

// The clip the track names and its event range, read under the bank lock.
int clip_range(AnimBankSlots* set, uint32_t location, ClipRange* out) {
  if ((location & 0xFFu) == ANIM_BANK_NO_SLOT) return ZARN_ENODATA;
  const AnimBank* bank = anim_bank_slot(set, location & 0xFFu);
  const AnimClip* clip = bank ? anim_bank_clip(bank, location >> 8) : nullptr;
  if (!clip) return ZARN_ENODATA;
  if ((uint64_t)clip->first_event + clip->event_count > bank->event_count) return ZARN_EINVAL;
  *out = {clip->first_event, clip->event_count};
  return ZARN_OK;
}

// The event word i of the clip, read again under the lock: the bank may have been replaced
// since the range was taken.
int event_word(AnimBankSlots* set, uint32_t location, uint32_t i, int16_t* out) {
  int rc = anim_bank_lock(set);
  if (rc != 0) return rc;
  ClipRange range = {};
  rc = clip_range(set, location, &range);
  if (rc == 0 && i >= range.count) rc = ZARN_EINVAL;
  if (rc == 0) *out = anim_bank_slot(set, location & 0xFFu)->events[range.first + i].code;
  anim_bank_unlock(set);
  return rc == ZARN_ENODATA ? ZARN_EINVAL : rc;
}

}  // namespace

int rider_anim_sound_cues(AnimBankSlots* set, AnimNode* track, Rider* rider) {
  if (!set || !track) return ZARN_EINVAL;
  int rc = ZARN_OK;
  SoundRequest* q = request_of(rider, &rc);
  if (!q) return rc;
  if ((rc = anim_bank_lock(set)) != 0) return keep(q, rc);
  const uint32_t location = track->instances[0].location;
  ClipRange range = {};
  rc = clip_range(set, location, &range);
  anim_bank_unlock(set);
  if (rc != 0) return keep(q, rc);
  const uint64_t fresh = track->fired & track->fired_frame;
  for (uint32_t i = 0; i < range.count && i < RIDER_ANIM_EVENTS; ++i) {
    const uint64_t bit = 1ull << i;
    if (!(fresh & bit)) continue;
    int16_t word = 0;
    if ((rc = event_word(set, location, i, &word)) != 0) return keep(q, rc);
    const uint32_t bits = static_cast<uint16_t>(word);
    if (!(bits & RIDER_ANIM_SOUND_BIT)) continue;
    track->fired &= ~bit;
    if (!is_cue(bits & ~RIDER_ANIM_SOUND_BIT)) continue;
    if ((rc = play_cue(rider, q, bits & ~RIDER_ANIM_SOUND_BIT)) != 0) return keep(q, rc);
  }
  return ZARN_OK;
}

int rider_anim_sound_codes(Rider* rider, const int16_t* codes, uint32_t count) {
  if (!codes && count) return ZARN_EINVAL;
  int rc = ZARN_OK;
  SoundRequest* q = request_of(rider, &rc);
  if (!q) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bits = static_cast<uint16_t>(codes[i]);
    if (!(bits & RIDER_ANIM_SOUND_BIT) || !is_cue(bits & ~RIDER_ANIM_SOUND_BIT)) continue;
    if ((rc = play_cue(rider, q, bits & ~RIDER_ANIM_SOUND_BIT)) != 0) return keep(q, rc);
  }
  return ZARN_OK;
}
