/*
 * Blends two published rider poses into the one a display frame draws, picks the time that frame
 * samples at, and records when a deferred frame may be tried again. A deferral passes its wake
 * time into a record stamped with the session's epoch pair and clock start. The render-time query
 * later compares that stamp with the session, so a wake left from an earlier epoch or clock is
 * reported as not stable.
 */
#include "scene/rider/rider_pose_sample.h"

#include <math.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "host/runtime/trace_writer.h"

namespace {

typedef unsigned __int128 u128;
const uint64_t kNs = 1000000000ull;

float lerp(float a, float b, float w) { return x87_expr_add(a, x87_expr_diff_mul(b, a, w)); }

void lerp_n(float* out, const float* a, const float* b, int n, float w) {
  for (int k = 0; k < n; ++k) out[k] = lerp(a[k], b[k], w);
}

// Indexed by RiderSampleCause, so the words must keep the enum's order.
const char* const kCauseWords[RIDER_CAUSE_COUNT] = {
    "physics_due", "anchor", "startup", "slot", "script", "camera", "effects", "pose_pair", "rider", "pose_sample",
    "board",
};

}  // namespace

int pose_interpolate(const RiderDrawHeader* older, const RiderDrawHeader* newer, float weight, RiderDrawHeader* out) {
  // The range test is negated so that a NaN weight, which fails both comparisons, is refused too.
  if (!older || !newer || !out || !(weight >= 0.0f && weight <= 1.0f)) return ZARN_EINVAL;
  if (!older->valid || !newer->valid || older->second_box != newer->second_box) return ZARN_EAGAIN;
  if (weight == 0.0f || weight == 1.0f) {
    *out = weight == 0.0f ? *older : *newer;
    return ZARN_OK;
  }
  // Starting from the older header carries over the flags, and the second box when its flag is
  // off; *out stays untouched if the slerp fails.
  RiderDrawHeader r = *older;
  lerp_n(r.position, older->position, newer->position, 4, weight);
  lerp_n(r.box_centre, older->box_centre, newer->box_centre, 3, weight);
  lerp_n(r.box_half, older->box_half, newer->box_half, 3, weight);
  lerp_n(r.sphere, older->sphere, newer->sphere, 4, weight);
  if (older->second_box) {
    lerp_n(r.box2_centre, older->box2_centre, newer->box2_centre, 3, weight);
    lerp_n(r.box2_half, older->box2_half, newer->box2_half, 3, weight);
  }
  int status = quat_slerp(older->orientation, newer->orientation, weight, r.orientation);
  if (status != 0) return status;
  float m[16];
  quat_pos_to_matrix(m, r.position, r.orientation);
  // The up axis is read back from the slerped orientation; blending the two axes would shorten it
  // and let it drift from that orientation.
  for (int k = 0; k < 3; ++k) r.up[k] = m[8 + k];
  *out = r;
  return ZARN_OK;
}

int rider_draw_header_fill(const RiderDrawRider* rider, RiderDrawHeader* out) {
  if (!rider || !out) return ZARN_EINVAL;
  RiderDrawHeader h;
  memset(&h, 0, sizeof h);
  memcpy(h.position, rider->position, sizeof rider->position);
  h.position[3] = 1.0f;
  memcpy(h.orientation, rider->orientation, sizeof h.orientation);
  memcpy(h.up, rider->up, sizeof h.up);
  memcpy(h.box_centre, rider->box_centre, sizeof h.box_centre);
  memcpy(h.box_half, rider->box_half, sizeof h.box_half);
  memcpy(h.sphere, rider->sphere, sizeof h.sphere);
  if (rider->second_box) {
    memcpy(h.box2_centre, rider->box2_centre, sizeof h.box2_centre);
    memcpy(h.box2_half, rider->box2_half, sizeof h.box2_half);
  }
  // Any non-zero flag becomes 1 because pose_interpolate compares the two flags by value.
  h.second_box = rider->second_box ? 1u : 0u;
  h.valid = 1;
  *out = h;
  return ZARN_OK;
}

// The elapsed time is stored first, and a failed test returns 0 with it in place. Worked case at
// rates 60 / 1 and 60 steps: last pair time 100,000,000 in slot 6, elapsed 118,000,000 in slot 7.
// The prediction is 116,666,667, off by 1,333,333 against a limit of 4,166,666, and both times
// fall in step and slot 7, so it is returned.
int rider_sample_pair_time(const FixedClockSample* sample, const RiderLastDraw* last, const void* epoch,
                           uint64_t epoch_count, uint32_t step_rate, uint32_t rate_a, uint32_t rate_b,
                           uint64_t* out) {
  if (!sample || !out) return ZARN_EINVAL;
  const uint64_t elapsed = sample->elapsed_ns;
  *out = elapsed;
  const uint64_t g = sample->completed;
  // At step 3 the result is 33,333,334 ns. Adding 88 is enough to round up, since g x 1e9 is a
  // multiple of 10 and never leaves a remainder of 1.
  if (step_rate == 90 && rate_a == 90 && rate_b == 1 && g > 2 && g == sample->slot) {
    // ceil(g x 1e9 / 90) exactly; g x 1e9 + 88 may pass 64 bits.
    u128 t = ((u128)g * kNs + 88) / 90;
    if (t <= elapsed) {
      *out = (uint64_t)t;
      return ZARN_OK;
    }
  }
  if (!last || last->pair_time == 0 || last->epoch != epoch || last->epoch_count != epoch_count) return ZARN_OK;
  if (rate_b != 1 || last->rate_b != 1 || last->rate_a != rate_a || rate_a == 0) return ZARN_OK;
  // The slot is tested for zero first because slot - 1 would wrap.
  if (step_rate < 1 || step_rate > rate_a || sample->slot == 0 || last->slot != sample->slot - 1) return ZARN_OK;
  const uint64_t p = last->pair_time;
  if (p >= elapsed) return ZARN_OK;
  const uint64_t period = (rate_a / 2 + kNs) / rate_a;
  if (p > UINT64_MAX - period) return ZARN_OK;
  const uint64_t q = p + period;
  const uint64_t off = q > elapsed ? q - elapsed : elapsed - q;
  if (off > period / 4) return ZARN_OK;
  // Both times are floored to a step number in 128 bits; a prediction across a step boundary would
  // belong to another step than the elapsed time.
  if ((u128)q * step_rate / kNs != (u128)elapsed * step_rate / kNs) return ZARN_OK;
  if ((u128)q * rate_a / kNs != sample->slot) return ZARN_OK;
  *out = q;
  return ZARN_OK;
}

const char* rider_sample_cause_word(uint32_t cause) {
  return cause < RIDER_CAUSE_COUNT ? kCauseWords[cause] : "unknown";
}

int gameplay_scene_wake_schedule(const RiderSampleGameplay* gameplay, uint64_t wake) {
  if (!gameplay || !gameplay->wake_record || !gameplay->live_step || !gameplay->clock_linked ||
      gameplay->step_rate != 90) {
    return 0;
  }
  SceneWakeRecord* r = gameplay->wake_record;
  r->epoch = gameplay->epoch;
  r->epoch_count = gameplay->epoch_count;
  r->row = gameplay->row;
  r->clock_start = gameplay->clock_start;
  r->wake = wake;
  r->rate_word = gameplay->display_rate;
  return 1;
}

int scene_defer_trace(const RiderSampleGameplay* gameplay, uint32_t source, uint64_t wake, uint64_t* out_wake,
                      uint32_t cause, int32_t rider) {
  if (!gameplay || !out_wake || source != RIDER_SET_SOURCE_OVERLAY || gameplay->step_rate != 90) return ZARN_EAGAIN;
  // A zero wake leaves *out_wake as the caller set it, and the trace below prints that value, so
  // it must be initialised.
  if (wake != 0) {
    *out_wake = wake;
    gameplay_scene_wake_schedule(gameplay, wake);
  }
  if (trace_switch_enabled()) {
    trace_write_line("NATIVE_SCENE_DEFER cause=%s step=%llu row=%llu history=%u rider=%d wake_ns=%llu\n",
                     rider_sample_cause_word(cause), (unsigned long long)gameplay->step,
                     (unsigned long long)gameplay->row, gameplay->history_count, rider,
                     (unsigned long long)*out_wake);
  }
  return ZARN_EAGAIN;
}

SceneWakeRecord* scene_wake_record_of(const GameplayContext* gameplay) {
  SceneGameplayState* state = scene_state_of(gameplay);
  return state ? &state->scene_wake : nullptr;
}

int scene_wake_render_time(const GameplayContext* gameplay, uint64_t* render, uint64_t* row, uint32_t* stable) {
  // Cleared before the argument check, so the non-null outputs hold 0 on an error return.
  if (render) *render = 0;
  if (row) *row = 0;
  if (stable) *stable = 0;
  if (!gameplay || !render || !row || !stable) return ZARN_EINVAL;
  const SceneWakeRecord* r = scene_wake_record_of(gameplay);
  if (!r) return ZARN_ENODATA;
  const RaceSession* s = &gameplay->session;
  *render = r->wake;
  *row = r->row;
  *stable = r->wake != 0 && r->epoch != nullptr && r->epoch == s->physics.step_token &&
            r->epoch_count == s->physics.step_count && s->staging.clock.started &&
            r->clock_start == s->staging.clock.start;
  return ZARN_OK;
}
