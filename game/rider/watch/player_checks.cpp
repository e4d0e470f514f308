/*
 * Runs one gated pass over a session's riders: both entries end in checks, which refuses bad or
 * busy calls and then, on a due tick, ranks the riders, walks the pairs and sets the rival marks,
 * in that order. Errors raised once a due pass has begun are latched in the session's watch words
 * and stop later passes. A failed rank speech can leave sound links in those same words, which
 * player_checks_sound_stop works off.
 */
#include "game/rider/watch/player_checks.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

namespace {

RiderWatchWords* words(RaceSession* s) { return &rider_session_blocks(s)->watch; }

// Keeps only the first failure in check_error but returns the current one, so a later error never
// hides the cause. Success clears nothing.
int latch(RaceSession* s, int rc) {
  if (rc != ZARN_OK && words(s)->check_error == 0) words(s)->check_error = rc;
  return rc;
}

int relation(RaceSession* s, const RiderStepContext* c, uint32_t i, uint32_t j, int32_t* out) {
  const WatchOps* w = watch_ops();
  RiderRelationSources src = {};
  int rc = w->relation_sources(w->context, s, c, &src);
  if (rc != ZARN_OK) return rc;
  return rider_relation_get(&src, i, j, out);
}

int checks(RaceSession* s, const RiderStepContext* c, const PhysicsStepRecord* guard) {
  if (!s) return ZARN_EINVAL;
  if (player_frame_stage_guard(s, guard) != ZARN_OK) return ZARN_EBUSY;
  if (!c || c->session != s || !c->context || !c->context->module || c->context != s->context || !s->initialised)
    return ZARN_EINVAL;
  if (race_session_is_busy(s)) return ZARN_EBUSY;
  RiderWatchWords* ww = words(s);
  // Read before the period test, so a latched error is also returned on the ticks between passes.
  // Without one, ticks 0, 6 and 12 run a pass and tick 7 returns 0.
  if (ww->check_error) return ww->check_error;
  if (s->tick % PLAYER_CHECK_PERIOD != 0) return ZARN_OK;
  if (ww->ranking_mode != RANKING_NONE) {
    int rc = player_ranks_update(s, c);
    if (rc != ZARN_OK) return latch(s, rc);
  }
  const int32_t n = s->rider_count;
  if (n < 0 || n > (int32_t)RACE_MAX_RIDERS || s->event_rider_count < 0 || s->event_rider_count > n)
    return latch(s, ZARN_ERANGE);
  for (int32_t i = 0; i < n; ++i)
    if (!s->riders[i]) return latch(s, ZARN_ENODATA);
  // Only the first m riders are paired: with 6 riders, 2 of them event riders, i and j stay within
  // 0 to 3. With m below 2 the pass ends before the rival marks.
  const int32_t m = n - s->event_rider_count;
  if (m < 2) return ZARN_OK;
  const WatchOps* w = watch_ops();
  for (int32_t i = 0; i < m; ++i) {
    float pace[2] = {};
    int rc = w->pace_values(w->context, s, pace);
    if (rc != ZARN_OK) return latch(s, rc);
    Rider* r = s->riders[i];
    for (int k = 0; k < 2; ++k) r->pace.pace[k] = x87_store_f32(x87_mul_f32_f32(pace[k], 100.0f));
    for (int32_t j = i + 1; j < m; ++j) {
      rc = rider_pair_update(r, s->riders[j], (uint32_t)i, (uint32_t)j, c);
      if (rc != ZARN_OK) return latch(s, rc);
    }
  }
  return latch(s, rider_rival_marks_update(s, c));
}

}  // namespace

int player_checks_step(RaceSession* s, const RiderStepContext* c, const PhysicsStepRecord* guard) {
  return checks(s, c, guard);
}

int player_checks_run(RaceSession* s, const RiderStepContext* c) { return checks(s, c, nullptr); }

// Fills both riders' entries for each other from one offset, a minus b in x and y. With a at (3,
// 4) and b at the origin, both distances are 5, b's bearing is atan2(4, 3), about 0.927, and a's
// is that plus pi, 4.069 before wrapping.
int rider_pair_update(Rider* a, Rider* b, uint32_t i, uint32_t j, const RiderStepContext* c) {
  if (!a || !b || !c || i == j || i > 5 || j > 5) return ZARN_EINVAL;
  RiderPairEntry& pa = a->nearby.pair[j];
  // The flag in a's entry decides for both sides: when it is clear, neither entry is written and
  // the old values stay.
  if (!pa.pair_active) return ZARN_OK;
  RiderPairEntry& pb = b->nearby.pair[i];
  const float* p = a->position.bounds.position.v;
  const float* q = b->position.bounds.position.v;
  const float vx = x87_store_f32(x87_sub_f32_f32(p[0], q[0]));
  const float vy = x87_store_f32(x87_sub_f32_f32(p[1], q[1]));
  const float d = float_sqrt(x87_store_f32(x87_add_f32(x87_mul_f32_f32(vy, vy), x87_store_f32(x87_mul_f32_f32(vx, vx)))));
  const float theta = float_atan2(vy, vx);
  pa.distance = d;
  pb.bearing = theta;
  pa.bearing = float_wrap_angle(x87_store_f32(x87_add_f32(x87_load_f32(theta), 3.1415927f)));
  pb.distance = d;
  RaceSession* s = c->session;
  if (!s) return ZARN_EINVAL;
  int32_t v = 0;
  int rc = relation(s, c, i, j, &v);
  if (rc == ZARN_OK) pa.zero = v > 1 ? 1 : 0;
  return rc;
}

int rider_rival_marks_update(RaceSession* s, const RiderStepContext* c) {
  if (!s) return ZARN_EINVAL;
  const int32_t n = s->rider_count;
  if (s->opponent_count <= 0 || n <= 0) return ZARN_OK;
  if (n > (int32_t)RACE_MAX_RIDERS) return ZARN_ERANGE;
  for (int32_t i = 0; i < n; ++i) {
    Rider* r = s->riders[i];
    if (!r) return ZARN_ENODATA;
    // Cleared before the scan so that a rival from an earlier pass does not survive. With relation
    // 4 towards riders 2 and 5 the index ends as 5, since later matches overwrite earlier ones.
    r->pace.rival_mark = 0;
    r->pace.rival_index = -1;
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      int32_t v = 0;
      int rc = relation(s, c, (uint32_t)i, (uint32_t)j, &v);
      if (rc != ZARN_OK) return rc;
      if (v == 4) {
        r->pace.rival_mark = 1;
        r->pace.rival_index = j;
      }
      r->ground.relation = v;
    }
  }
  return ZARN_OK;
}

int player_ranks_update(RaceSession* s, const RiderStepContext* c) {
  if (!s || !c) return ZARN_EINVAL;
  const uint32_t mode = words(s)->ranking_mode;
  if (mode == RANKING_NONE) return ZARN_OK;
  if (mode != RANKING_PROGRESS && mode != RANKING_SCORE) return ZARN_ENOTSUP;
  const int32_t n = s->rider_count;
  if (n < 0 || n > (int32_t)RACE_MAX_RIDERS) return ZARN_ERANGE;
  for (int32_t i = 0; i < n; ++i) {
    if (!s->riders[i]) return ZARN_ENODATA;
    // An inactive rider ends the ranking without an error, and the ranks keep their values.
    if (!s->riders[i]->life.active) return ZARN_OK;
  }
  const WatchOps* w = watch_ops();
  Rider* order[RACE_MAX_RIDERS] = {};
  float key[RACE_MAX_RIDERS] = {};
  for (int32_t i = 0; i < n; ++i) {
    Rider* r = s->riders[i];
    order[i] = r;
    if (mode == RANKING_SCORE) {
      if (r->ground.computer_group1) {
        key[i] = -65535.0f;
      } else {
        int rc = w->rider_score(w->context, r, &key[i]);
        if (rc != ZARN_OK) return rc;
      }
    } else if (r->ground.computer_group1) {
      key[i] = 65535.0f;
    } else {
      float progress = 0.0f;
      int rc = w->rider_progress(w->context, r, &progress);
      if (rc != ZARN_OK) return rc;
      // The old rank adds 20 per place, and a smaller sum ranks better. Progress 500 at rank 0 and
      // 490 at rank 1 give 500 and 510, so the order holds; at 470 the second sum is 490 and that
      // rider passes.
      const float penalty = (float)(20 * r->ground.rank);
      const float sum = x87_store_f32(x87_add_f32(x87_load_f32(progress), penalty));
      key[i] = -(float)x87_trunc64(sum);
    }
  }
  // Larger keys first; an entry passes only smaller keys, so equal keys keep their order.
  const int gaps[2] = {4, 1};
  // An insertion sort run per gap; fewer than five riders skip the gap of 4. Keys -510, -490, -500
  // end as -490, -500, -510, so rider 1 leads, then 2, then 0.
  for (int g = n >= 5 ? 0 : 1; g < 2; ++g) {
    const int gap = gaps[g];
    for (int i = gap; i < n; ++i) {
      Rider* r = order[i];
      const float k = key[i];
      int j = i;
      for (; j >= gap && x87_compare_f32(key[j - gap], k) == X87_LESS; j -= gap) {
        order[j] = order[j - gap];
        key[j] = key[j - gap];
      }
      order[j] = r;
      key[j] = k;
    }
  }
  for (int32_t p = 0; p < n; ++p) {
    Rider* r = order[p];
    const int32_t q = r->ground.rank;
    if (p == q) continue;
    int has = 0;
    int rc = w->game_data_has_section(w->context, c, 0, &has);
    if (rc != ZARN_OK) return rc;
    if (!has) return ZARN_ENODATA;
    bool speak = true;
    uint8_t kind = 0, style = 0;
    rc = w->event_params(w->context, c, &kind, &style);
    if (rc != ZARN_OK) return rc;
    if (kind != 0) {
      has = 0;
      rc = w->game_data_has_section(w->context, c, 0, &has);
      if (rc != ZARN_OK) return rc;
      if (!has) return ZARN_ENODATA;
      speak = style == 4;
    }
    if (speak) {
      uint32_t state = 0;
      rc = w->game_state(w->context, s->context, &state);
      if (rc != ZARN_OK) return rc;
      if (state == 4) {
        void* sound = w->rider_sound_system(w->context, r);
        uint32_t before[2] = {}, after[2] = {};
        // The pending flags are sampled before the speech so that, after a failure, only a flag
        // that rose during it is recorded in sound_links.
        w->sound_pending(w->context, sound, &before[0], &before[1]);
        rc = w->rank_speech(w->context, sound, r, p + 1 < n ? order[p + 1] : nullptr, p > 0 ? order[p - 1] : nullptr, q,
                            p, c);
        if (rc != ZARN_OK) {
          w->sound_pending(w->context, sound, &after[0], &after[1]);
          RiderWatchWords* ww = words(s);
          if (after[0] && !before[0]) ww->sound_links[0] = sound;
          if (after[1] && !before[1]) ww->sound_links[1] = sound;
          return rc;
        }
      }
    }
    // Written last for each rider, so a failure above leaves this rider's old rank in place while
    // riders handled earlier keep their new ones.
    r->ground.rank = p;
  }
  return ZARN_OK;
}

int player_checks_sound_stop(RaceSession* s, StepResult* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!s || !out) return ZARN_EINVAL;
  if (race_session_is_busy(s)) return ZARN_EBUSY;
  RiderWatchWords* ww = words(s);
  const WatchOps* w = watch_ops();
  // A link is cleared only once its stop reports done, so a repeated call resumes at the
  // unfinished one. Errors gather in the session's sound_stop across such calls, and the first of
  // each sort is kept.
  for (int k = 0; k < 2; ++k) {
    void* sound = ww->sound_links[k];
    if (!sound) continue;
    StepResult r = {};
    int rc = k == 0 ? w->speech_slot_stop(w->context, sound, &r) : w->gameplay_cue_stop(w->context, sound, &r);
    if (!r.done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
    const int32_t first = r.error ? r.error : rc;
    if (first && !ww->sound_stop.error) ww->sound_stop.error = first;
    if (r.error2 && !ww->sound_stop.error2) ww->sound_stop.error2 = r.error2;
    ww->sound_links[k] = nullptr;
  }
  *out = ww->sound_stop;
  out->done = 1;
  memset(&ww->sound_stop, 0, sizeof ww->sound_stop);
  return out->error2;
}
