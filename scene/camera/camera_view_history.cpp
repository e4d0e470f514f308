/*
 * Keeps the latest lenses of the active views with their step times, and rebuilds a lens for a
 * moment between two steps. A capture reads the live view set into a snapshot, a push stores it in
 * a history whose entries share one layout and one base matrix, and a sample finds the two entries
 * around a delayed display time and blends them. The tick sample chooses between a step-aligned
 * path for 90 Hz and the general one. The samplers build their result in a local and write it out
 * on success, so a refused sample leaves the caller's copy alone.
 */
#include "scene/camera/camera_view_history.h"

#include <math.h>
#include <string.h>

#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/scene_state.h"

namespace {

typedef unsigned __int128 u128;

constexpr uint64_t kTick = 1000000000ull;  // one tick in tick-position units

bool rate_ok(uint32_t rate) { return rate == 60 || rate == 90; }

// Exact, since a 64-bit time by a 32-bit rate needs at most 96 bits. A tick is 1e9 units long at
// either rate: 16666667 ns at 60 Hz is 1000000020, just past tick 1.
u128 pos(uint64_t time, uint32_t rate) { return (u128)time * rate; }

// floor(time x 90 / 1e9): the 90 Hz tick a time falls in.
uint64_t tick90_of(uint64_t time) { return (uint64_t)(pos(time, 90) / kTick); }

bool finite_f(float v) { return isfinite(v) != 0; }

// The view's layout apart from the moving lens: source, viewport and the three limits.
bool same_layout(const CameraViewSnapshot* a, const CameraViewSnapshot* b) {
  if (a->count != b->count) return false;
  for (uint32_t v = 0; v < a->count && v < 2; v++) {
    if (a->source_kind[v] != b->source_kind[v]) return false;
    if (memcmp(a->viewport[v], b->viewport[v], sizeof a->viewport[v]) != 0) return false;
    const CameraViewParams* p = &a->params[v];
    const CameraViewParams* q = &b->params[v];
    // Bytes are compared, not values: 0 and -0 make two layouts, while a NaN matches the same NaN.
    if (memcmp(&p->fov_limit, &q->fov_limit, sizeof(float)) != 0 ||
        memcmp(&p->plane_floor, &q->plane_floor, sizeof(float)) != 0 ||
        memcmp(&p->far_limit, &q->far_limit, sizeof(float)) != 0)
      return false;
  }
  return true;
}

float lerp_d(float a, float b, float w) { return (float)((double)a + (double)w * ((double)b - (double)a)); }

}  // namespace

// The history is the scene record's byte area seen through a cast, so a larger snapshot or more
// entries must still fit that area.
static_assert(sizeof(CameraViewHistory) <= SCENE_CAMERA_HISTORY_BYTES, "the scene record's history area");
static_assert(alignof(CameraViewHistory) <= 16, "the scene record's history area alignment");

CameraViewHistory* camera_view_history_of(const GameplayContext* gameplay) {
  SceneGameplayState* st = scene_state_of(gameplay);
  return st ? reinterpret_cast<CameraViewHistory*>(st->camera_history) : nullptr;
}

uint32_t* camera_view_history_valid_of(const GameplayContext* gameplay) {
  SceneGameplayState* st = scene_state_of(gameplay);
  return st ? &st->camera_history_valid : nullptr;
}

int camera_view_set_capture(const CameraViewSet* set, CameraViewSnapshot* out) {
  if (!set || !out) return ZARN_EINVAL;
  if (set->busy) return ZARN_EBUSY;
  if (set->error) return set->error;
  // The counts index two-element arrays, so they are checked before the loop. Zero active views
  // pass and give count 0, which the push refuses.
  if (set->view_count > 2 || set->active_count > set->view_count || set->active_count < 0 || set->view_count < 0)
    return ZARN_ERANGE;
  // Cleared ahead of the per-view checks, so a failure on the second view leaves the first one's
  // lens in out.
  memset(out, 0, sizeof(*out));
  out->count = (uint32_t)set->active_count;
  for (int32_t v = 0; v < set->active_count; v++) {
    const CameraView* view = set->views[v];
    if (!view || !view->initialised || !view->ready || set->params[v] != &view->params) return ZARN_ENODATA;
    if (view->owner != set->owner) return ZARN_NOT_NOW;
    out->params[v] = view->params;
    out->source_kind[v] = view->source_kind;
    memcpy(out->viewport[v], set->viewport[v], sizeof out->viewport[v]);
  }
  return ZARN_OK;
}

int camera_view_history_push(CameraViewHistory* history, const CameraViewSnapshot* snapshot, uint64_t time,
                             const float base_matrix[16]) {
  if (!history || !snapshot || !base_matrix) return ZARN_EINVAL;
  if ((snapshot->count != 1 && snapshot->count != 2) || history->count > CAMERA_VIEW_HISTORY_ENTRIES)
    return ZARN_EINVAL;
  uint32_t n = history->count;
  if (n > 0 && time < history->times[n - 1]) return ZARN_ERANGE;
  // Comparing with the newest entry is enough, as the entries behind it passed the same test when
  // they were joined. The n > 0 test must come first, because an empty history has no entries[n -
  // 1].
  bool appends = n > 0 && memcmp(history->base_matrix, base_matrix, sizeof history->base_matrix) == 0 &&
                 same_layout(&history->entries[n - 1], snapshot);
  if (!appends) {
    memcpy(history->base_matrix, base_matrix, sizeof history->base_matrix);
    history->entries[0] = *snapshot;
    history->times[0] = time;
    history->count = 1;
    return ZARN_OK;
  }
  // Replacing at an equal time keeps the times strictly rising; the gap between two entries is a
  // divisor when sampling.
  if (time == history->times[n - 1]) {
    history->entries[n - 1] = *snapshot;
    return ZARN_OK;
  }
  if (n == CAMERA_VIEW_HISTORY_ENTRIES) {
    for (uint32_t i = 1; i < n; i++) {
      history->entries[i - 1] = history->entries[i];
      history->times[i - 1] = history->times[i];
    }
    n--;
  }
  history->entries[n] = *snapshot;
  history->times[n] = time;
  history->count = n + 1;
  return ZARN_OK;
}

int camera_tick_time(uint64_t tick, uint32_t rate, uint64_t* out) {
  if (!out || rate == 0) return ZARN_EINVAL;
  // Adding rate - 1 rounds up: tick 1 at 60 Hz is (1000000000 + 59) / 60 = 16666667. Multiplying
  // back and flooring then gives tick 1 again, where 16666666 would give tick 0.
  u128 t = ((u128)tick * kTick + (rate - 1)) / rate;
  if (t > (u128)UINT64_MAX) return ZARN_EOVERFLOW;
  *out = (uint64_t)t;
  return ZARN_OK;
}

int camera_view_history_push_tick(CameraViewHistory* history, const CameraViewSnapshot* snapshot, uint64_t tick,
                                  uint32_t rate, const float base_matrix[16]) {
  if (!rate_ok(rate)) return ZARN_EINVAL;
  uint64_t time = 0;
  if (int rc = camera_tick_time(tick, rate, &time)) return rc;
  return camera_view_history_push(history, snapshot, time, base_matrix);
}

int camera_view_params_blend(const CameraViewParams* a, const CameraViewParams* b, const float base_matrix[16],
                             float w, CameraViewParams* out) {
  if (!a || !b || !base_matrix || !out) return ZARN_EINVAL;
  if (w == 0.0f) {
    *out = *a;
    return ZARN_OK;
  }
  if (w == 1.0f) {
    *out = *b;
    return ZARN_OK;
  }
  // Fields not blended below keep b's values. Working in r also lets out be the same object as a
  // or b.
  CameraViewParams r = *b;
  float* fields[6][3] = {
      {&r.eye[0], (float*)&a->eye[0], (float*)&b->eye[0]},
      {&r.fov, (float*)&a->fov, (float*)&b->fov},
      {&r.eye[1], (float*)&a->eye[1], (float*)&b->eye[1]},
      {&r.near_distance, (float*)&a->near_distance, (float*)&b->near_distance},
      {&r.eye[2], (float*)&a->eye[2], (float*)&b->eye[2]},
      {&r.far_distance, (float*)&a->far_distance, (float*)&b->far_distance},
  };
  for (int k = 0; k < 6; k += 2) {
    *fields[k][0] = lerp_d(*fields[k][1], *fields[k][2], w);
    *fields[k + 1][0] = lerp_d(*fields[k + 1][1], *fields[k + 1][2], w);
    if (!finite_f(*fields[k][0]) || !finite_f(*fields[k + 1][0])) return ZARN_EDOM;
  }
  if (int rc = quat_slerp(a->orientation, b->orientation, (double)w, r.orientation)) return rc;
  // Must follow the eye and orientation above, because the matrix is built from them. The forward
  // vector is then read out of the new matrix instead of being blended on its own.
  if (int rc = camera_lens_set_transform(&r, base_matrix)) return rc;
  const float* m = r.view_matrix;
  const float forward[4] = {m[2], m[6], m[10], 0.0f};
  memcpy(r.forward, forward, sizeof forward);
  *out = r;
  return ZARN_OK;
}

int camera_view_snapshot_blend(const CameraViewSnapshot* a, const CameraViewSnapshot* b, const float base_matrix[16],
                               float w, CameraViewSnapshot* out) {
  if (!a || !b || !base_matrix || !out) return ZARN_EINVAL;
  if ((a->count != 1 && a->count != 2) || !finite_f(w) || w < 0.0f || w > 1.0f) return ZARN_EINVAL;
  if (!same_layout(a, b)) return ZARN_NOT_NOW;
  CameraViewSnapshot r = *b;
  for (uint32_t v = 0; v < a->count; v++)
    if (int rc = camera_view_params_blend(&a->params[v], &b->params[v], base_matrix, w, &r.params[v])) return rc;
  *out = r;
  return ZARN_OK;
}

int camera_view_history_sample(const CameraViewHistory* h, uint64_t time, int interpolate, uint32_t rate,
                               CameraViewSample* out) {
  if (!h || !out || h->count > CAMERA_VIEW_HISTORY_ENTRIES || !rate_ok(rate)) return ZARN_EINVAL;
  if (h->count < 2) return ZARN_EAGAIN;
  // Sampling behind the display time lets a recorded step lie on both sides of it. At 60 Hz with
  // steps 10 and 11 recorded (166666667 and 183333334 ns), time 191666667 is position 11500000020;
  // less one tick it is 10500000020, which gives tick 10 and a w and fraction of about 0.5.
  const u128 lag = (u128)(rate == 90 ? 2 : 1) * kTick;
  const u128 at = pos(time, rate);
  // The positions are unsigned, so an earlier time would wrap to a huge one.
  if (at < lag) return ZARN_EAGAIN;
  u128 p = at - lag;
  const u128 newest = pos(h->times[h->count - 1], rate);
  // A position past the newest entry is pulled back to it, which ends in w = 1. Without
  // interpolation this is allowed for one tick at most.
  if (p > newest) {
    if (!interpolate && p - newest > kTick) return ZARN_EAGAIN;
    p = newest;
  }
  // Finds the first entry, from the second on, that is not before p, so that entries j - 1 and j
  // enclose it. A position before the oldest entry is refused below.
  uint32_t j = 1;
  while (j < h->count && pos(h->times[j], rate) < p) j++;
  if (j == h->count || pos(h->times[j - 1], rate) > p) return ZARN_EAGAIN;
  const uint32_t i = j - 1;
  if (h->times[i] >= h->times[j]) return ZARN_EILSEQ;
  const CameraViewSnapshot* ei = &h->entries[i];
  const CameraViewSnapshot* ej = &h->entries[j];
  if (ei->count != ej->count || (ei->count != 1 && ei->count != 2)) return ZARN_EILSEQ;
  const double w =
      (double)(p - pos(h->times[i], rate)) / ((double)rate * (double)(h->times[j] - h->times[i]));
  CameraViewSample s;
  memset(&s, 0, sizeof s);
  s.tick = (uint64_t)(p / kTick);
  s.fraction = (float)((double)(uint64_t)(p - (u128)s.tick * kTick) / (double)kTick);
  // The reported time is that of a recorded step, not of the sampled moment: the newer step's once
  // p has reached it, else the older one's.
  const u128 back = (p + rate - 1) / rate;  // ceil(P / R): the sampled position as a time
  s.time = back >= h->times[j] ? h->times[j] : h->times[i];
  s.snapshot = *ej;
  for (uint32_t v = 0; v < ej->count; v++)
    if (int rc = camera_view_params_blend(&ei->params[v], &ej->params[v], h->base_matrix, (float)w,
                                          &s.snapshot.params[v]))
      return rc;
  *out = s;
  return ZARN_OK;
}

int camera_view_history_sample_90hz(const CameraViewHistory* h, uint64_t time, int interpolate,
                                    uint64_t current_tick, uint64_t tick, uint64_t tick_time, CameraViewSample* out) {
  if (!h || !out || h->count > CAMERA_VIEW_HISTORY_ENTRIES) return ZARN_EINVAL;
  if (tick90_of(time) != current_tick) return ZARN_EAGAIN;
  uint32_t i = 0;
  while (i < h->count && h->times[i] < tick_time) i++;
  if (i == h->count || h->times[i] != tick_time) return ZARN_EAGAIN;
  const CameraViewSnapshot* ei = &h->entries[i];
  if (ei->count != 1 && ei->count != 2) return ZARN_EILSEQ;
  // Signed, as tick may lie after time. The distance is measured against three ticks: drawing tick
  // 10 at position 12.5 gives 2.5 / 3 = 0.833.
  const __int128 ahead = (__int128)pos(time, 90) - (__int128)((u128)tick * kTick);
  const double hpos = (double)ahead / (3.0 * (double)kTick);
  CameraViewSample s;
  memset(&s, 0, sizeof s);
  s.snapshot = *ei;
  s.tick = tick;
  s.time = tick_time;
  s.fraction = (float)hpos;
  if (i + 1 < h->count) {
    const uint64_t l = h->times[i + 1];
    if (tick_time >= l) return ZARN_EILSEQ;
    const uint64_t o = tick90_of(l);
    uint64_t o_time = 0;
    if (int rc = camera_tick_time(o, 90, &o_time)) return rc;
    // The later entry must lie after the drawn tick, no later than the current one, and exactly on
    // a tick's time, since w below counts whole ticks.
    if (tick >= o || current_tick < o || l != o_time) return ZARN_EAGAIN;
    const uint64_t t = tick90_of(tick_time);
    // With t = 10, o = 12, tick 11 and hpos 0.5, w is (1 + 0.5) / 2 = 0.75.
    const float w = (float)(((double)(tick - t) + hpos) / (double)(o - t));
    if (int rc = camera_view_snapshot_blend(ei, &h->entries[i + 1], h->base_matrix, w, &s.snapshot)) return rc;
  } else if (interpolate) {
    // Interpolation needs a later entry; a caller that did not ask for it gets the recorded lens
    // unblended.
    return ZARN_EAGAIN;
  }
  *out = s;
  return ZARN_OK;
}

int camera_view_history_sample_tick(const CameraViewHistory* h, uint64_t time, int interpolate, uint32_t rate,
                                    uint64_t current_tick, uint64_t tick, uint64_t tick_time, CameraViewSample* out) {
  if (!h || !out || h->count > CAMERA_VIEW_HISTORY_ENTRIES) return ZARN_EINVAL;
  if (rate == 90 && tick != 0 && tick < current_tick && current_tick - tick <= 2 && tick_time != 0) {
    const uint64_t g = tick90_of(tick_time);
    uint64_t g_time = 0;
    if (camera_tick_time(g, 90, &g_time) == 0 && (tick == g || tick == g + 1) && tick_time == g_time)
      return camera_view_history_sample_90hz(h, time, interpolate, current_tick, tick, tick_time, out);
  }
  if (interpolate && tick != 0 && rate_ok(rate)) {
    uint64_t at = 0;
    if (int rc = camera_tick_time(tick, rate, &at)) return rc;
    const uint64_t base = tick_time > at ? tick_time : at;
    // These are the sampler's lag in nanoseconds, rounded up: two ticks at 90 Hz, one at 60.
    // Raising time to base + step keeps the lagged position from falling before the drawn tick:
    // tick 10 at 60 Hz gives 183333334, whose position less one tick is 10000000040.
    const uint64_t step = rate == 90 ? 22222223ull : 16666667ull;
    if (base > UINT64_MAX - step) return ZARN_EOVERFLOW;
    const uint64_t m = base + step;
    if (time < m) time = m;
  }
  CameraViewSample s;
  if (int rc = camera_view_history_sample(h, time, interpolate, rate, &s)) return rc;
  // The test against current_tick comes before the subtraction, which would otherwise wrap.
  if (s.tick == 0 || s.tick < tick || s.tick >= current_tick || current_tick - s.tick > 2 || s.time < tick_time)
    return ZARN_EAGAIN;
  *out = s;
  return ZARN_OK;
}
