// The avalanche section of a replay snapshot and its restore. The section comes from
// files other players send, so the restore checks every slot before it stops a single
// run; then it stops every run and starts the recorded groups again at their recorded
// times. While it is in progress the system's restore_busy flag refuses every other
// avalanche operation; the calls the restore makes itself set restore_allowed.
#include <string.h>

#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_internal.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "host/common/status.h"

namespace {

const float kTimeMost = x87_from_bits32(0x4ADA740Cu);  // 7158278.0 seconds

void keep(int32_t* slot, int value) {
  if (!*slot && value) *slot = value;
}

uint32_t get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = (uint8_t)(v >> (8 * k));
}

bool busy(const AvalancheSystem* s) { return s->restore_busy || s->retiring || s->active_request; }

// A member with particles catches its trail up in steps of the control step x speed;
// a step below the float spacing at its path's end would never get there.
bool catch_up_possible(const AvalancheMember* m) {
  const float d = avalanche_mul(avalanche_control_get()->step, m->speed);
  const float e = avalanche_div(m->frames, 30.0f);
  const float g = avalanche_sub(x87_from_bits32(x87_bits32(e) + 1), e);
  return avalanche_finite(d) && avalanche_finite(e) && avalanche_finite(g) && avalanche_lt(0.0f, e) &&
         !avalanche_lt(d, g) && avalanche_lt(0.0f, d);
}

int section_check(const AvalancheSystem* s, const uint8_t* section) {
  for (uint32_t i = 0; i < AVALANCHE_RUNS; ++i) {
    const int32_t id = (int32_t)get32(section + 4 * i);
    if (id < 0) continue;
    const float t = x87_from_bits32(get32(section + 64 + 4 * i));
    if (!avalanche_finite(t) || avalanche_lt(t, 0.0f) || avalanche_lt(kTimeMost, t)) return ZARN_ENOTSUP;
    if (x87_bits32(t) == 0 || x87_bits32(t) == 0x80000000u) continue;
    const AvalancheGroup* g = s->groups;
    while (g && g->id != id) g = g->next;
    if (!g) continue;
    for (const AvalancheMember* m = g->members; m; m = m->next)
      if (m->has_particles && !catch_up_possible(m)) return ZARN_ENOTSUP;
  }
  return ZARN_OK;
}

int latch(AvalancheRestore* r, int value) {
  if (!r->error && value) r->error = (uint32_t)value;
  return (int)r->error;
}

int holds_return(AvalancheRestore* r) {
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  if (r->holds & 1) {
    const int rc = n->sound_return(n->context, r->sound);
    if (rc != ZARN_OK) return rc;
    r->holds &= (uint8_t)~1u;
  }
  if (r->holds & 2) {
    if (r->race_counters && r->race_counters->running) r->race_counters->running -= 1;
    r->holds &= (uint8_t)~2u;
  }
  if (r->holds & 4) {
    const int rc = n->world_return(n->context, r->context);
    if (rc != ZARN_OK) return rc;
    r->holds &= (uint8_t)~4u;
  }
  r->system->restore_busy = 0;
  r->phase = 0;
  r->system = nullptr;
  return ZARN_OK;
}

int stop_allowed(AvalancheSystem* s, uint32_t slot, StepResult* out) {
  s->restore_allowed = 1;
  const int rc = avalanche_run_stop_result(s, slot, out);
  s->restore_allowed = 0;
  return rc;
}

int phase_stop(AvalancheRestore* r) {
  AvalancheSystem* s = r->system;
  for (; r->cursor < AVALANCHE_RUNS; ++r->cursor) {
    const uint32_t slot = (uint32_t)r->cursor;
    if (AvalancheRun* run = s->runs[slot]) {
      if (run->rumble) run->rumble->stop_clean = 0;
      if (run->chunks) run->chunks->release_flag = 0;
    }
    StepResult stop = {};
    const int rc = stop_allowed(s, slot, &stop);
    keep(&r->result.error, stop.error);
    keep(&r->result.error2, stop.error2);
    if (const AvalancheRun* left = s->runs[slot]) latch(r, (int)left->first_error);
    if (!stop.done) {
      r->clean = stop.clean && !r->result.error && !r->result.error2;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    const int first = stop.error ? stop.error : (stop.error2 ? stop.error2 : rc);
    if (first) {
      r->cursor += 1;
      return latch(r, first);
    }
  }
  r->cursor = 0;
  r->phase = 2;
  return ZARN_OK;
}

// Brings the run being restarted to its recorded time within *budget chunk steps (taken
// off it): ZARN_OK with r->restart_run cleared once it stands there, ZARN_OK with it still
// set when the budget ran out first, or the first error.
int restart_continue(AvalancheRestore* r, float t, uint32_t* budget) {
  AvalancheRun* run = r->restart_run;
  while (AvalancheChunk* c = r->restart_chunk) {
    if (!c->member) {
      r->restart_chunk = c->next;
      continue;
    }
    if (!r->restart_entered) {
      if (c->member->has_particles) c->catch_up = 1;
      r->restart_carry = AvalancheChunkCatchUp{};
      r->restart_entered = 1;
    }
    if (*budget == 0) return ZARN_OK;
    // The recorded time itself, not scaled by the member's speed, and nothing published:
    // the display keeps its start values until the next advance.
    int reached = 0;
    const int rc = avalanche_chunk_step_bounded(run, c, t, &r->restart_carry, budget, &reached);
    if (rc != ZARN_OK) return rc;
    if (!reached) return ZARN_OK;
    r->restart_chunk = c->next;
    r->restart_entered = 0;
  }
  // The cursor compares the run's seconds with the events' frames; the next advance
  // moves it on to the frame the run has reached.
  const AvalancheGroup* g = run->group;
  while (g && run->event_cursor < g->event_count &&
         !avalanche_lt(run->time, (float)g->events[run->event_cursor].frame))
    run->event_cursor += 1;
  r->restart_run = nullptr;
  return ZARN_OK;
}

// Starts the recorded runs and brings each to its time, within one step's budget: ZARN_OK
// with the cursor (or the run being restarted) where it stopped when the budget ran out.
int phase_start(AvalancheRestore* r, uint32_t* budget) {
  AvalancheSystem* s = r->system;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  for (; r->cursor < AVALANCHE_RUNS; ++r->cursor) {
    const uint32_t i = (uint32_t)r->cursor;
    if (!r->restart_run) {
      if (r->ids[i] < 0) continue;
      if (*budget == 0) return ZARN_OK;
      if (!r->sound) return latch(r, ZARN_ENODATA);
      AvalancheRumble* rumble = n->sound_rumble(n->context, r->sound);
      uint32_t slot = AVALANCHE_NO_SLOT;
      s->restore_allowed = 1;
      int rc = avalanche_run_start(s, r->ids[i], r->context, r->settings, r->sound, rumble, &slot);
      s->restore_allowed = 0;
      if (rc != ZARN_OK) return latch(r, rc);
      *budget -= 1;
      if (slot >= AVALANCHE_RUNS || !s->runs[slot]) continue;
      AvalancheRun* run = s->runs[slot];
      run->time = r->times[i];
      if (x87_bits32(run->time) == 0 || x87_bits32(run->time) == 0x80000000u) continue;
      r->restart_run = run;
      r->restart_chunk = run->chunks;
      r->restart_entered = 0;
    }
    const int rc = restart_continue(r, r->times[i], budget);
    if (rc != ZARN_OK) {
      r->restart_run = nullptr;
      r->cursor += 1;
      return latch(r, rc);
    }
    if (r->restart_run) return ZARN_OK;
  }
  return ZARN_OK;
}

}  // namespace

int avalanche_replay_capture(const AvalancheSystem* s, uint8_t out[AVALANCHE_REPLAY_BYTES]) {
  if (!s || !out || !s->initialised) return ZARN_EINVAL;
  if (busy(s)) return ZARN_EBUSY;
  for (const AvalancheRun* run : s->runs)
    if (run && (run->stopping || run->stepping || !run->group)) return ZARN_EBUSY;
  for (uint32_t i = 0; i < AVALANCHE_RUNS; ++i) {
    const AvalancheRun* run = s->runs[i];
    put32(out + 4 * i, run ? (uint32_t)run->group->id : 0xFFFFFFFFu);
    put32(out + 64 + 4 * i, run ? x87_bits32(run->time) : 0u);
  }
  return ZARN_OK;
}

int avalanche_replay_restore_begin(AvalancheRestore* r, AvalancheSystem* s, void* context, void* settings, void* sound,
                                   const uint8_t section[AVALANCHE_REPLAY_BYTES]) {
  if (!r || !s || !section || !s->initialised || r->phase != 0 || r->system) return ZARN_EINVAL;
  if (busy(s)) return ZARN_EBUSY;
  // A run caught between its time advance and its chunk pass cannot advance while the
  // restore holds the system, so its stop could never be waited for.
  for (const AvalancheRun* run : s->runs)
    if (run && run->stepping) return ZARN_EBUSY;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  AvalancheRaceCounters* counters = context ? n->race_counters(n->context, context) : nullptr;
  if (!counters || !settings || !sound) return ZARN_ENODATA;
  AvalancheRumble* rumble = n->sound_rumble(n->context, sound);
  const AvalancheRenderView* view = nullptr;
  if (!rumble || n->run_links(n->context, context, settings, sound, rumble, &view) != ZARN_OK || !view)
    return ZARN_ENODATA;
  if (counters->running == 0xFFFFFFFFu) return ZARN_EOVERFLOW;
  int rc = section_check(s, section);
  if (rc != ZARN_OK) return rc;
  rc = n->world_borrow(n->context, context);
  if (rc != ZARN_OK) return rc;
  rc = n->sound_borrow(n->context, sound);
  if (rc != ZARN_OK) {
    n->world_return(n->context, context);
    return rc;
  }
  counters->running += 1;
  for (uint32_t i = 0; i < AVALANCHE_RUNS; ++i) {
    r->ids[i] = (int32_t)get32(section + 4 * i);
    r->times[i] = x87_from_bits32(get32(section + 64 + 4 * i));
  }
  r->system = s;
  r->context = context;
  r->settings = settings;
  r->sound = sound;
  r->race_counters = counters;
  r->holds = 7;
  r->cursor = r->abort_cursor = 0;
  r->error = 0;
  r->clean = 0;
  r->abort_started = 0;
  r->restart_run = nullptr;
  r->restart_chunk = nullptr;
  r->restart_entered = 0;
  step_result_clear(&r->result);
  s->restore_busy = 1;
  r->phase = 1;
  return ZARN_OK;
}

int avalanche_replay_restore_step(AvalancheRestore* r, uint32_t* done) {
  if (done) *done = 0;
  if (!r || !done || !r->system) return ZARN_EINVAL;
  r->clean = 0;
  if (r->phase == 3) return ZARN_EBUSY;
  if (r->error) return (int)r->error;
  if (r->phase == 1) {
    const int rc = phase_stop(r);
    if (rc != ZARN_OK || r->phase != 2) return rc;
  }
  if (r->phase != 2) return ZARN_EINVAL;
  uint32_t budget = r->step_budget ? r->step_budget : (uint32_t)AVALANCHE_RESTORE_STEPS;
  const int rc = phase_start(r, &budget);
  if (rc != ZARN_OK) return rc;
  if (r->restart_run || r->cursor < AVALANCHE_RUNS) return ZARN_OK;  // not there yet
  return avalanche_replay_restore_finish(r, done);
}

int avalanche_replay_restore_finish(AvalancheRestore* r, uint32_t* done) {
  if (done) *done = 0;
  if (!r || !done || !r->system) return ZARN_EINVAL;
  const int rc = holds_return(r);
  if (rc != ZARN_OK) return rc;
  *done = 1;
  return ZARN_OK;
}

int avalanche_replay_restore_abort(AvalancheRestore* r, StepResult* out) {
  if (out) step_result_clear(out);
  if (!out || !r || !r->system) return ZARN_EINVAL;
  AvalancheSystem* s = r->system;
  StepResult& res = r->result;
  if (!r->abort_started) {
    keep(&res.error, (int)r->error);
    for (; r->abort_cursor < AVALANCHE_RUNS; ++r->abort_cursor) {
      AvalancheRun* run = s->runs[r->abort_cursor];
      if (!run) continue;
      if (run->stepping) {
        *out = res;
        out->done = 0;
        return ZARN_EBUSY;
      }
      keep(&res.error, (int)run->first_error);
      run->first_error = 0;
      for (AvalancheChunk* c = run->chunks; c; c = c->next) {
        keep(&res.error, (int)c->first_error);
        c->first_error = 0;
      }
      AvalancheRumble* rumble = run->rumble;
      if (rumble && rumble->sound) {
        keep(&res.error, (int)rumble->start_error);
        keep(&res.error, (int)rumble->cleanup_error);
        keep(&res.error, (int)rumble->release_error);
        rumble->cleanup_error = 0;
        rumble->release_error = 0;
      }
    }
    r->abort_started = 1;
    r->phase = 3;
    r->cursor = 0;
  }
  for (; r->cursor < AVALANCHE_RUNS; ++r->cursor) {
    const uint32_t slot = (uint32_t)r->cursor;
    StepResult stop = {};
    const int rc = stop_allowed(s, slot, &stop);
    keep(&res.error, stop.error);
    keep(&res.error2, stop.error2);
    if (const AvalancheRun* left = s->runs[slot]) keep(&res.error2, (int)left->first_error);
    if (!stop.done) {
      *out = res;
      out->done = 0;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    keep(&res.error2, rc);
  }
  const int rc = holds_return(r);
  *out = res;
  out->done = 0;
  if (rc != ZARN_OK) return rc;
  out->done = 1;
  return out->error2;
}
