// How near the running avalanches are, and the rumble: one looping sound per sound system,
// started by the first running avalanche, placed at the chunks' mean position and faded by
// the distance to the listened rider, stopped by the last.
#include <string.h>

#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_internal.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "host/common/status.h"
#include "host/float/x87_estimate.h"

namespace {

void keep(uint32_t* slot, int value) {
  if (!*slot && value) *slot = (uint32_t)value;
}

// Refreshes the proximity and sound position for one rider: pick 1 when the rumble starts, pick 0
// on updates. Both calls must succeed before the record changes, so a failure leaves the previous
// values in place.
int query_at_rider(AvalancheRumble* r, int pick) {
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  float position[4] = {0, 0, 0, 1}, origin[4] = {0, 0, 0, 0};
  const int rc = n->rumble_rider(n->context, r, pick, position, origin);
  if (rc != ZARN_OK) return rc;
  AvalancheProximity p = {};
  const int q = avalanche_proximity_query(r->system, position, origin, &p);
  if (q != ZARN_OK) return q;
  r->proximity = p;
  // With nothing counted the mean is not a number: the sound keeps its last place.
  if (p.count) memcpy(r->position, p.mean, sizeof r->position);
  return ZARN_OK;
}

}  // namespace

int avalanche_proximity_query(const AvalancheSystem* s, const float position[3], const float base[4],
                              AvalancheProximity* out) {
  if (!s || !position || !base || !out || !s->initialised) return ZARN_EINVAL;
  const float point[4] = {position[0], position[1], position[2], 1.0f};
  // The sum starts at base but base is not counted. With base x 10 and chunks at x 100 and 200,
  // the mean x is (10 + 100 + 200) / 2 = 155.
  float sum[4] = {base[0], base[1], base[2], base[3]};
  float scale_sum = 0.0f;
  // Stays at this value when no chunk is counted.
  float nearest = 999999.0f;
  uint32_t count = 0;
  uint8_t persistent = 0;
  for (const AvalancheRun* run : s->runs) {
    if (!run || !run->group) continue;
    for (const AvalancheChunk* c = run->chunks; c; c = c->next) {
      if (!c->member) continue;
      float v[4];
      for (int k = 0; k < 4; ++k) v[k] = avalanche_sub(point[k], c->display_position[k]);
      const float d = x87_sqrt_f32(avalanche_add(avalanche_add(avalanche_mul(v[0], v[0]), avalanche_mul(v[1], v[1])),
                                                 avalanche_add(avalanche_mul(v[2], v[2]), avalanche_mul(v[3], v[3]))));
      if (!avalanche_lt(d, 225000000.0f)) continue;
      for (int k = 0; k < 4; ++k) sum[k] = avalanche_add(sum[k], c->display_position[k]);
      scale_sum = avalanche_add(scale_sum, c->scale);
      if (avalanche_lt(d, nearest)) nearest = d;
      count += 1;
      persistent |= c->member->persistent;
    }
  }
  const float n = (float)count;
  const float r0 = x87_rcp_estimate_f32(n);
  // One Newton step sharpens the reciprocal estimate: for n = 4 and an estimate of 0.249, 0.498 -
  // 0.248004 gives 0.249996.
  const float r = avalanche_sub(avalanche_add(r0, r0), avalanche_mul(avalanche_mul(n, r0), r0));
  for (int k = 0; k < 4; ++k) out->mean[k] = avalanche_mul(sum[k], r);
  out->mean_scale = avalanche_div(scale_sum, n);
  out->nearest = nearest;
  out->count = count;
  out->persistent = persistent;
  memset(out->pad, 0, sizeof out->pad);
  return ZARN_OK;
}

int32_t avalanche_rumble_volume(const AvalancheProximity* p) {
  if (!p) return 0;
  // Fades linearly to 0 at distance 10000. At 5000 with mean scale 1, a is 63.5 and the result
  // 63.5 * 127 / 15 = 537.6 is clamped to 127; with scale 0.1 it is about 53.8. Beyond 10000 a
  // positive scale gives a negative value, clamped to 0.
  const float a = avalanche_mul(avalanche_div(avalanche_sub(100.0f, avalanche_div(p->nearest, 100.0f)), 100.0f), 127.0f);
  const float b = avalanche_mul(a, p->mean_scale);
  // The processor's conversion: a NaN (no chunk counted) gives the integer indefinite,
  // which the clamp turns into 0.
  const int64_t v = x87_f32_to_int(avalanche_div(avalanche_mul(b, 127.0f), 15.0f));
  if (v < 0) return 0;
  return v > 127 ? 127 : (int32_t)v;
}

// Adds a user and starts the sound for the first one. A refusal before the count is raised leaves
// the record unchanged. A start that fails afterwards leaves the user counted and starting set, so
// further acquires get ZARN_EBUSY until avalanche_rumble_release has cleaned up.
int avalanche_rumble_acquire(AvalancheRumble* r, void* sound, AvalancheSystem* s) {
  if (!r || !sound || !s) return ZARN_EINVAL;
  const AvalancheNeighbourOps* sn = avalanche_neighbours();
  const int checked = sn->rumble_sound_check(sn->context, sound, 1);
  if (checked != ZARN_OK) return checked;
  if (s->retiring || s->active_request) return ZARN_EBUSY;
  if (r->starting || r->stop_phase) return ZARN_EBUSY;
  if (r->sound && r->sound != sound) return ZARN_EBUSY;
  r->users += 1;
  if (r->users > 1) return ZARN_OK;
  r->sound = sound;
  r->system = s;
  r->starting = 1;
  r->pending_id = -1;
  int rc = query_at_rider(r, 1);
  if (rc == ZARN_OK) {
    r->position_link_word = 0;
    // Points into the record itself, so the record must stay at its address until the release
    // clears the link.
    r->position_link = r->position;
    const AvalancheNeighbourOps* n = avalanche_neighbours();
    int32_t id = -1;
    rc = n->rumble_play(n->context, r, avalanche_rumble_volume(&r->proximity), &id);
    // Set even if the play call failed, because it may still have given an id that the release has
    // to stop.
    r->play_started = 1;
    r->pending_id = id;
  }
  if (rc != ZARN_OK) {
    keep(&r->start_error, rc);
    return rc;
  }
  r->sound_id = r->pending_id;
  r->slot = nullptr;
  r->play_started = 0;
  r->starting = 0;
  r->params_pushed = 0;
  r->playing = 1;
  return ZARN_OK;
}

// The result packs two words: the upper is 1 when there is no error, and a failed query or volume
// call puts its code in the lower word with the upper 0. The volume goes to the slot passed in,
// not to r->slot.
uint64_t avalanche_rumble_update(AvalancheRumble* r, void* slot) {
  if (!r || !slot || !r->system || !r->sound) return ZARN_EINVAL;
  const int rc = query_at_rider(r, 0);
  if (rc == 1) return 1ull << 32;  // the rider is gone: nothing changes
  if (rc != ZARN_OK) return (uint32_t)rc;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  const int v = n->rumble_volume_set(n->context, slot, avalanche_rumble_volume(&r->proximity));
  if (v != ZARN_OK) return (uint32_t)v;
  return 1ull << 32;
}

// Drops one user and stops the sound with the last. While *done is 0 the caller must call again;
// starting, stop_phase and playing record how far the release has come.
int avalanche_rumble_release(AvalancheRumble* r, int* done) {
  if (done) *done = 0;
  if (!done || !r || !r->sound) return ZARN_EINVAL;
  r->stop_clean = 0;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  if (n->rumble_sound_check(n->context, r->sound, 0) != ZARN_OK) return ZARN_EPERM;
  if (r->starting) {
    // An unfinished start: stop what it began before the users are counted down.
    keep(&r->start_error_kept, (int)r->start_error);
    // The start error goes in before the cleanup error, so it is the one reported if both
    // occurred.
    keep(&r->release_error, (int)r->start_error);
    if (r->play_started && r->pending_id >= 0) {
      int stopped = 0;
      const int rc = n->rumble_stop(n->context, r, r->pending_id, &stopped);
      keep(&r->cleanup_error, rc);
      if (!stopped) {
        keep(&r->cleanup_error_kept, (int)r->cleanup_error);
        keep(&r->release_error, (int)r->cleanup_error);
        return rc != ZARN_OK ? rc : ZARN_EBUSY;
      }
      r->pending_id = -1;
    }
    keep(&r->cleanup_error_kept, (int)r->cleanup_error);
    keep(&r->release_error, (int)r->cleanup_error);
    // Cleared so the next start begins without old errors; the kept fields still hold the first
    // ones.
    r->start_error = 0;
    r->cleanup_error = 0;
    r->play_started = 0;
    r->starting = 0;
  }
  if (r->stop_phase == 0) {
    // Guarded by stop_phase, so repeated calls during a slow stop do not count the same user
    // twice. From 2 users the call is done at once and the sound plays on; from 1 it goes on to
    // stop it.
    if (r->users) r->users -= 1;
    if (r->users) {
      *done = 1;
      return ZARN_OK;
    }
    r->stop_phase = 1;
  }
  // A start that failed never set playing, so it goes straight to clearing the record.
  if (r->playing) {
    int stopped = 0;
    const int rc = n->rumble_stop(n->context, r, r->sound_id, &stopped);
    if (!stopped) {
      // Tells a stop that is merely still running from one that returned an error.
      r->stop_clean = rc == ZARN_OK;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    keep(&r->release_error, rc);
    r->playing = 0;
  }
  r->stop_phase = 0;
  r->sound = nullptr;
  r->system = nullptr;
  r->position_link = nullptr;
  r->position_link_word = 0;
  *done = 1;
  // A finished release can return an error with *done 1. It is reported once and then cleared for
  // the next use of the record.
  const int first = (int)r->release_error;
  r->release_error = 0;
  return first;
}
