/*
 * Counts the references that voices hold on a rider and turns positions into the distance, angles,
 * volume and pitch a listener hears. A reference is opened with the rider's own count of 1,
 * retained and released around it, then closed; closing is raised before the last count is taken,
 * so new checked retains stop first. The listener choice compares squared distances to the two
 * views, while the positional path moves a point into one view's space and derives distance and
 * angles there. Intermediate floats are rounded at fixed points, so reordering the arithmetic can
 * change results.
 */
#include "audio/game/rider/rider_voice.h"

#include <stddef.h>

#include <atomic>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/core/sound_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "scene/camera/camera_view.h"

static_assert(sizeof(RiderVoiceRef) == RIDER_VOICE_REF_BYTES, "the voice reference fills the rider's room for it");
static_assert(alignof(RiderVoiceRef) <= 8 && alignof(RiderVoiceRef) <= alignof(RiderEmbedded),
              "the rider's room for the voice reference is 8-aligned");
// With 8-byte pointers the four leading fields take 32 bytes, the copied position 16 and the two
// links 16, which puts closing at 64. Adding or reordering fields breaks this layout.
static_assert(offsetof(RiderVoiceRef, position_copy) == 32 && offsetof(RiderVoiceRef, closing) == 64,
              "the source block sits where voices look for it");
static_assert(std::atomic_ref<int64_t>::is_always_lock_free, "the count is changed by locked operations only");

namespace {

std::atomic_ref<int64_t> count_of(RiderVoiceRef* h) { return std::atomic_ref<int64_t>(h->count); }
std::atomic_ref<int32_t> closing_of(RiderVoiceRef* h) { return std::atomic_ref<int32_t>(h->closing); }

void reset_release(void*, RiderVoiceRef* handle) { rider_voice_ref_reset(handle); }

// The increment loop both retains share.
int retain_count(RiderVoiceRef* h) {
  // A failed exchange reloads c, so both limits are tested again on each pass. A count of 0 is
  // never raised, which keeps a finished reference dead, and -1 is refused because one more would
  // wrap to 0.
  std::atomic_ref<int64_t> count = count_of(h);
  int64_t c = count.load();
  for (;;) {
    if (c == -1) return ZARN_EOVERFLOW;
    if (c == 0) return ZARN_EINVAL;
    if (count.compare_exchange_weak(c, c + 1)) return ZARN_OK;
  }
}

void drop(RiderVoiceRef* h) {
  // fetch_sub returns the value before the decrement, so exactly one caller sees the step from 1
  // to 0 and runs the release routine.
  if (count_of(h).fetch_sub(1) - 1 == 0 && h->release) h->release(h->argument, h);
}

// ---- strict float pieces ---------------------------------------------------------------------

float diff_squared4(const float a[4], const float b[4]) {
  // All four components count, w included. Each difference is rounded to float before squaring,
  // but the running sum is rounded only once, at the end.
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    float d = x87_store_f32(x87_sub_f32(x87_load_f32(a[i]), b[i]));
    double sq = x87_mul_f32(x87_load_f32(d), d);
    sum = i == 0 ? sq : x87_add(sum, sq);
  }
  return x87_store_f32(sum);
}

// 16 bits of trunc(atan2(y, x) x 65536 / 2pi).
int32_t angle_units(float y, float x) {
  // The factor is 65536 / 2pi, so a quarter turn is about 16384 (0x4000). Negative angles wrap
  // through the mask: about -16384 becomes 0xC000.
  float scaled = x87_store_f32(x87_mul_f32(x87_load_f32(x87_atan2_f32(y, x)), 10430.378f));
  return x87_low32(x87_f32_to_int(scaled)) & 0xFFFF;
}

// nearer_listener dereferences both views without a test, so this check must pass before it is
// called.
bool rider_listener_views(const CameraViewSet* views) {
  return views->view_count >= 2 && views->views[0] && views->views[1];
}

// Listener 0 only when it is strictly nearer.
int32_t nearer_listener(const CameraViewSet* views, const float position[4]) {
  float d0 = diff_squared4(position, views->views[0]->params.eye);
  float d1 = diff_squared4(position, views->views[1]->params.eye);
  return x87_compare_f32(d0, d1) == X87_LESS ? 0 : 1;
}

int frame_distance(CameraView* const* listeners, uint32_t count, const SoundParams* p, int32_t f, int32_t mode,
                   float* out) {
  if (!p || !out || f < 0 || f >= SOUND_PARAMS_FRAMES) return ZARN_EINVAL;
  *out = 0.0f;
  if (!p->attachment || !p->listener_index || !p->listener_option || !p->listener_value) return ZARN_EINVAL;
  const SoundAttachment* a = p->attachment[f];
  if (!a || !a->data.source) return ZARN_ENODATA;
  int32_t index = p->listener_index[f];
  // The index is checked against both the two possible listeners and the number present, before
  // the array is read.
  if (index < 0 || index > 1 || (uint32_t)index >= count || !listeners[index]) return ZARN_ENODATA;
  uint16_t azimuth = 0;
  int16_t elevation = 0;
  return sound_position_relative(listeners[index], (const float*)a->data.source, mode, p->listener_option[f],
                                 p->listener_value[f], &azimuth, &elevation, out);
}

}  // namespace

// ---- the voice reference ----------------------------------------------------------------------

RiderVoiceRef* rider_voice_ref(Rider* rider) {
  return rider ? static_cast<RiderVoiceRef*>(rider->links.voice_ref) : nullptr;
}

int rider_voice_ref_open(RiderVoiceRef* h, Rider* rider) {
  if (!h || !rider || h->rider) return ZARN_EINVAL;
  // A handle can be opened again only after a reset has cleared its rider. The release routine and
  // its argument are set before the count becomes 1, so they are in place for whoever drops it.
  // The position link points at the rider's live position, so no copy has to be refreshed.
  h->rider = rider;
  h->release = reset_release;
  h->argument = h;
  for (float& v : h->position_copy) v = 0.0f;
  count_of(h).store(1);
  closing_of(h).store(0);
  h->position_link = rider->position.bounds.position.v;
  h->counter_link = &h->count;
  return ZARN_OK;
}

void rider_voice_ref_reset(RiderVoiceRef* h) {
  if (!h) return;
  // The count, closing flag and release routine stay as they are. The null rider is what later
  // tells a finished close from a dead count that still names a rider.
  h->rider = nullptr;
  h->counter_link = nullptr;
  h->position_link = nullptr;
}

int rider_voice_ref_retain(RiderVoiceRef* h) {
  if (!h || closing_of(h).load()) return ZARN_EBUSY;
  if (!h->release) return ZARN_EINVAL;
  int rc = retain_count(h);
  if (rc != ZARN_OK) return rc;
  // A close that came meanwhile wins: the reference goes back at once.
  if (closing_of(h).load()) {
    // Example: this retain raises 1 to 2, a close sets closing and fails because it finds 2, then
    // this drop returns the count to 1 and a repeated close can succeed.
    drop(h);
    return ZARN_EBUSY;
  }
  return ZARN_OK;
}

int rider_voice_ref_retain_any(RiderVoiceRef* h) {
  if (!h || !h->release) return ZARN_EINVAL;
  return retain_count(h);
}

void rider_voice_ref_release(RiderVoiceRef* h) {
  if (h) drop(h);
}

int rider_voice_ref_mark_closing(RiderVoiceRef* h) {
  if (!h) return ZARN_EINVAL;
  if (count_of(h).load() != 0) {
    closing_of(h).store(1);
    return ZARN_OK;
  }
  return h->rider ? ZARN_EINVAL : ZARN_OK;
}

int rider_voice_ref_close(RiderVoiceRef* h) {
  if (!h) return ZARN_EINVAL;
  std::atomic_ref<int64_t> count = count_of(h);
  // Raised before the exchange, so checked retains are refused even when this close fails. It
  // stays set until the handle is opened again.
  if (count.load() != 0) closing_of(h).store(1);
  int64_t own = 1;
  // Whoever brings the count to 0 runs the release routine; here that is the close.
  if (count.compare_exchange_strong(own, 0)) {
    if (h->release)
      h->release(h->argument, h);
    else
      rider_voice_ref_reset(h);
    return ZARN_OK;
  }
  // The failed exchange has put the actual count in own. With 0 there is nothing to take back;
  // with 2, say, the rider's own reference is still held, so close must be called again once the
  // other holder has released.
  if (own == 0) return h->rider ? ZARN_EINVAL : ZARN_OK;
  return ZARN_EBUSY;
}

// ---- the sound rider ----------------------------------------------------------------------------

int rider_is_local_player(const Rider* r) {
  return r && r->embedded.kind == (int32_t)RIDER_KIND_HUMAN && r->life.active != 0;
}

int race_session_pick_sound_rider(const RaceSession* s, int32_t a, int32_t b, Rider** out) {
  if (!s || !out || !s->initialised) return ZARN_EINVAL;
  const int32_t count = s->rider_count, humans = s->human_count;
  if (count < 0 || count > (int32_t)RACE_MAX_RIDERS || humans < 0 || humans > (int32_t)RACE_MAX_HUMANS)
    return ZARN_ERANGE;
  // Slot 0 is the fallback for each search below, and it may be null, as may the focus rider.
  Rider* pick = s->riders[0];
  if (a != 0 && a <= 9) {
    pick = s->focus_rider;
  } else if (b == -1) {
    if (humans > 0) {
      if (!s->riders[0]) return ZARN_ENODATA;
      // A lower rank leads. With ranks 2 and 1 in slots 0 and 1, best becomes 2 and slot 1 wins;
      // if slot 0 is not a local player, best stays 30000 and an active human in slot 1 wins with
      // any rank below that.
      int32_t best = 30000;
      if (rider_is_local_player(s->riders[0]) && s->riders[0]->ground.rank < best) best = s->riders[0]->ground.rank;
      if (humans > 1) {
        Rider* second = s->riders[1];
        if (!second) return ZARN_ENODATA;
        if (rider_is_local_player(second) && second->ground.rank < best) pick = second;
      }
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      Rider* r = s->riders[i];
      if (!r) return ZARN_ENODATA;
      if (b == -2 ? rider_is_local_player(r) != 0 : r->select.player_index == b) {
        pick = r;
        break;
      }
    }
  }
  *out = pick;
  return ZARN_OK;
}

// ---- listeners --------------------------------------------------------------------------------

int sound_listener_for_rider(const GameplayContext* context, const CameraViewSet* views, const Rider* rider,
                             int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!context) return ZARN_OK;
  if (!rider) return ZARN_EINVAL;
  // Answered before the views are looked at, so a local player needs no view set.
  if (rider_is_local_player(rider)) {
    *out = rider->select.player_index;
    return ZARN_OK;
  }
  if (!views) return ZARN_ENODATA;
  if (views->active_count <= 1) return ZARN_OK;
  if (!rider_listener_views(views)) return ZARN_ENODATA;
  *out = nearer_listener(views, rider->position.bounds.position.v);
  return ZARN_OK;
}

int sound_listener_for_position(const GameplayContext* context, const CameraViewSet* views, const float position[4],
                                int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!context) return ZARN_OK;
  if (!views || !position) return ZARN_ENODATA;
  if (views->active_count <= 1) return ZARN_OK;
  if (!rider_listener_views(views)) return ZARN_ENODATA;
  *out = nearer_listener(views, position);
  return ZARN_OK;
}

// ---- positions ----------------------------------------------------------------------------------

int sound_position_relative(const CameraView* view, const float p[4], int32_t output_mode, uint8_t side_fixed,
                            int32_t side, uint16_t* azimuth, int16_t* elevation, float* distance) {
  if (!view || !p || !azimuth || !elevation || !distance) return ZARN_EINVAL;
  const float* m = view->params.view_matrix;
  float r[3];
  for (int c = 0; c < 3; ++c) {
    // The point is a row vector with w taken as 1: p[3] is not read, and m[12] to m[14] add the
    // translation.
    double v = x87_mul_f32(x87_load_f32(p[0]), m[c]);
    v = x87_add(v, x87_mul_f32(x87_load_f32(p[1]), m[4 + c]));
    v = x87_add(v, x87_mul_f32(x87_load_f32(p[2]), m[8 + c]));
    r[c] = x87_store_f32(x87_add_f32(v, m[12 + c]));
  }
  float rx = r[0], ry = r[1], rz = r[2];
  // The offsets are in world units and so come before the scaling by 0.01. A point at the view's
  // origin becomes (0, 0.25, -1), which gives a distance of about 1.03 rather than 0.
  rz = x87_store_f32(x87_sub_f32(x87_load_f32(rz), 100.0f));
  ry = x87_store_f32(x87_add_f32(x87_load_f32(ry), 25.0f));
  rx = x87_store_f32(x87_mul_f32(x87_load_f32(rx), 0.01f));
  ry = x87_store_f32(x87_mul_f32(x87_load_f32(ry), 0.01f));
  rz = x87_store_f32(x87_mul_f32(x87_load_f32(rz), 0.01f));
  double zz = x87_mul_f32(x87_load_f32(rz), rz);
  double xx = x87_mul_f32(x87_load_f32(rx), rx);
  float all = x87_store_f32(x87_add(x87_add(zz, x87_mul_f32(x87_load_f32(ry), ry)), xx));
  *distance = x87_sqrt_f32(all);
  if (output_mode == 0) {
    *azimuth = 0;
    *elevation = 0;
    return ZARN_OK;
  }
  if (side_fixed)
    *azimuth = side != 0 ? 0x4000 : 0xC000;
  else
    *azimuth = (uint16_t)angle_units(rx, rz);
  // The horizontal length is never negative, so the elevation stays within a quarter turn up or
  // down and fits the signed 16 bits.
  float ground = x87_sqrt_f32(x87_store_f32(x87_add(zz, xx)));
  *elevation = (int16_t)(uint16_t)angle_units(ry, ground);
  return ZARN_OK;
}

int sound_params_voice_distance(const CameraViewSet* views, const SoundParams* params, int32_t frame,
                                int32_t output_mode, float* out) {
  if (!views) return ZARN_EINVAL;
  // A negative count cast directly would become huge and let any index through; as 0 it leads to
  // ZARN_ENODATA.
  uint32_t count = views->view_count < 0 ? 0 : (uint32_t)views->view_count;
  return frame_distance(views->views, count, params, frame, output_mode, out);
}

int sound_focus_voice_distance(const SoundFocus* focus, const SoundParams* params, int32_t frame, int32_t output_mode,
                               float* out) {
  if (!focus) return ZARN_EINVAL;
  CameraView* listeners[2] = {(CameraView*)(void*)focus->listeners[0], (CameraView*)(void*)focus->listeners[1]};
  return frame_distance(listeners, focus->count, params, frame, output_mode, out);
}

int32_t sound_distance_volume(int32_t volume, float distance, float range) {
  float d = x87_store_f32(x87_sub_f32(x87_load_f32(distance), 0.5f));
  // Within half a unit the volume is full. Without this floor, r would exceed 1 and the result
  // would be louder than the volume passed in.
  if (x87_compare_f32(d, 0.0f) == X87_LESS) d = 0.0f;
  int by_range = x87_compare_f32(d, range);
  // Testing for anything but less also catches an unordered comparison, so a NaN distance or range
  // is silent.
  if (by_range != X87_LESS) return 0;
  if (x87_compare_f32(range, 0.0f) != X87_GREATER) return 0;
  // Example: volume 100, distance 10.5 and range 20 give d = 10 and r = 0.5, so the result is 100
  // x 0.25 = 25.
  float r = x87_store_f32(x87_div_f32(x87_sub_f32(x87_load_f32(range), d), range));
  double v = x87_mul_f32(x87_mul_f32(x87_load_f32(x87_i32_to_f32(volume)), r), r);
  return x87_low32(x87_f32_to_int(x87_store_f32(v)));
}

float sound_doppler_factor(float change, float divisor) {
  const float limit = 894.07996f;
  float c = x87_store_f32(x87_div_f32(x87_load_f32(change), divisor));
  int low = x87_compare_f32(c, -limit);
  // Tested before the clamps, since an unordered value passes both of them and would reach the
  // pitch.
  if (low == X87_UNORDERED) return 1.0f;
  if (low == X87_LESS) c = -limit;
  if (x87_compare_f32(c, limit) == X87_GREATER) c = limit;
  // Example: a change of 400 over a divisor of 0.5 gives c = 800 and a factor of 1.1. The clamp
  // keeps the factor between about 0.888 and 1.112.
  return x87_store_f32(x87_div_f32(x87_add_f32(x87_load_f32(c), 8000.0f), 8000.0f));
}
