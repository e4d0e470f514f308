// Avalanche runs: the start with its group checks, the per-update advance of every chunk
// along its member's recorded path, the fade, the trail particles, the chunk release and
// the resumable stop that gives back everything a run holds. Runs must repeat exactly for
// replays, so every value goes through the strict single-precision helpers.
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_internal.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "host/common/status.h"

namespace {

// Drives a run from its start to its stop. avalanche_run_start takes a free slot, links one pool
// chunk to each member of the group and borrows the world and the sound. avalanche_run_advance
// then adds one step to the run's time and takes each chunk through chunk_at, walk and arrive: the
// first finds the target path point, the second accumulates position and matrix up to it, the
// third derives the display values. Advance and stop may return before they are through; their
// progress stays in the run and the chunks, so the caller repeats the same call. Once a run sits
// in the slot table, avalanche_run_stop_step is where its memory is freed.
const float kTrailStep = x87_from_bits32(0x3C888889u);  // 1/60
const float kRotation = 2.0943952f;                      // 120 degrees per full byte

// The first non-zero value wins: later errors do not replace it, and a zero value never clears it.
void keep(uint32_t* slot, int value) {
  if (!*slot && value) *slot = (uint32_t)value;
}

bool refused_now(const AvalancheSystem* s) { return s->restore_busy && !s->restore_allowed; }

// Does no range check. Callers keep i within the whole frames of the member, and
// avalanche_group_validate has checked that this many points lie inside the data.
const uint8_t* point_at(const AvalancheMember* m, int64_t i) { return m->path + AVALANCHE_POINT_SIZE * i; }

// The byte is signed, so 0xFF is a step of -1 and the range is -128..127.
float step_of(const uint8_t* p, int k) { return (float)(int8_t)p[k]; }

// position + (2 x frac x step) per lane, w unchanged.
void offset(const float position[4], const uint8_t* p, float frac, float out[4]) {
  // With frac 1 this gives exactly the full double step that walk adds to the stored position, so
  // a chunk crosses from one point to the next without a jump. With frac 0.5 and a step of 10 the
  // lane moves by 10 of its 20.
  const float twice = avalanche_mul(2.0f, frac);
  for (int k = 0; k < 3; ++k) out[k] = avalanche_add(position[k], avalanche_mul(twice, step_of(p, k)));
  out[3] = position[3];
}

// (p x w + n x frac) / 128 x colour_scale per colour, alpha x colour_scale.
void blend(const uint8_t* p, const uint8_t* n, float w, float frac, float alpha, float out[4]) {
  const float scale = avalanche_control_get()->colour_scale;
  for (int k = 0; k < 3; ++k) {
    // Callers pass w as 1 - frac, so the weights sum to one. Colour bytes 128 and 64 at frac 0.5
    // give (64 + 32) / 128 = 0.75 before the scale; bytes above 128 go beyond 1.
    const float mix = avalanche_add(avalanche_mul((float)p[3 + k], w), avalanche_mul((float)n[3 + k], frac));
    out[k] = avalanche_mul(avalanche_div(mix, 128.0f), scale);
  }
  out[3] = avalanche_mul(alpha, scale);
}

// Turns m in place about the axis held in the point, so a caller that must keep its matrix passes
// a copy.
int rotate(float m[16], const uint8_t* p, float angle, const float reference[4]) {
  float axis[4];
  avalanche_axis_decode(axis, p);
  return mat4_rotate_axis(m, axis, angle, reference) ? ZARN_OK : ZARN_ENOTSUP;
}

// The emitter is given the fixed kTrailStep, whatever step the control holds, and its status goes
// back unchanged.
int emit(const AvalancheRun* run, AvalancheChunk* c, const float position[4], const float colour[4]) {
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  return n->trail_emit(n->context, c->emitter, c->alpha, position, colour, run->settings->origin, kTrailStep);
}

// The catch-up trail of one path point: every trail time s whose frame is the cursor's.
int catch_up_trail(const AvalancheRun* run, AvalancheChunk* c, float* s, int64_t frames_n) {
  const AvalancheMember* m = c->member;
  // The trail time moves by one update of this member, its speed included, so the catch-up places
  // particles at the spacing of live updates.
  const float e = avalanche_mul(avalanche_control_get()->step, m->speed);
  // The length of the path in seconds at 30 frames per second: 90 frames give 3.0.
  const float limit = avalanche_div(m->frames, 30.0f);
  while (x87_f32_to_int(avalanche_mul(*s, 30.0f)) == c->cursor) {
    const float f2 = avalanche_mul(*s, 30.0f);
    const int64_t j = x87_f32_to_int(f2);
    float fr = avalanche_sub(f2, (float)j);
    // From the last point on there is no following point to blend with, so the last pair is used
    // at its far end: with 90 frames, j = 89 gives fr = 1 on the pair 88 and 89.
    if (j >= frames_n - 1) fr = 1.0f;
    const float w2 = avalanche_sub(1.0f, fr);
    float next = avalanche_add(e, *s);
    // The time stops at the end of the path instead of running past it.
    if (avalanche_lt(limit, next)) next = limit;
    // Compared by bits: next equals *s when the step is too small to change the float or when the
    // time already stands at the limit.
    const bool moved = x87_bits32(next) != x87_bits32(*s);
    *s = next;
    // Tested after *s has been moved on, and before the emit, so a time at or past the path's end
    // leaves no particle.
    if (!avalanche_lt(f2, m->frames)) break;
    // The cap keeps the point after q inside the path too, since blend reads both.
    const uint8_t* q = point_at(m, j < frames_n - 2 ? j : frames_n - 2);
    float at[4], colour[4];
    offset(c->position, q, fr, at);
    // The alpha is the one chunk_at computed for the target time, not for the trail time, so all
    // particles of one catch-up share it.
    blend(q, q + AVALANCHE_POINT_SIZE, w2, fr, c->alpha, colour);
    const int rc = emit(run, c, at, colour);
    if (rc != ZARN_OK) return rc;
    if (!moved) break;  // a time that cannot advance would never leave the frame
  }
  return ZARN_OK;
}

}  // namespace

// Reads bytes 6 to 8 of a path point as a signed direction and scales it to length one, with w at
// 0. Bytes 127, 0, 0 give the axis (1, 0, 0).
int avalanche_axis_decode(float out[4], const uint8_t* p) {
  if (!out || !p) return ZARN_EINVAL;
  const float a = avalanche_div(step_of(p, 6), 127.0f);
  const float b = avalanche_div(step_of(p, 7), 127.0f);
  const float c = avalanche_div(step_of(p, 8), 127.0f);
  // The three squares are added through the x87 helpers and turned into a float once, at the end.
  // Rounding after each addition could change the last bit of the length.
  const float sum = avalanche_S(x87_add(x87_add(x87_mul_f32_f32(a, a), x87_mul_f32_f32(b, b)), x87_mul_f32_f32(c, c)));
  const float len = x87_sqrt_f32(sum);
  // Three zero bytes have no direction. The zero axis is passed on as it is, since the reciprocal
  // below would divide by zero.
  if (x87_bits32(len) == 0) {
    out[0] = a, out[1] = b, out[2] = c, out[3] = 0.0f;
    return ZARN_OK;
  }
  // One reciprocal is multiplied into the lanes; dividing each lane by len could round
  // differently.
  const float r = avalanche_div(1.0f, len);
  out[0] = avalanche_mul(r, a);
  out[1] = avalanche_mul(r, b);
  out[2] = avalanche_mul(r, c);
  out[3] = 0.0f;
  return ZARN_OK;
}

// Sets alpha and scale for time t. With 90 frames, a fade-in of 15 and a fade-out of 30, frame 5
// has alpha 1/3 at scale 1, frames 15 to 59 have both at 1, and frame 75 has alpha 0.5 at scale
// 0.7071. A persistent member gets no fade-out: both values stay as last written.
int avalanche_chunk_fade(AvalancheChunk* c, float t) {
  if (!c || !c->member) return ZARN_EINVAL;
  const AvalancheMember* m = c->member;
  const float f = avalanche_mul(t, 30.0f);
  // The strict comparison also keeps a fade-in of zero away from the division, because no frame
  // from 0 up is below it.
  if (avalanche_lt(f, m->fade_in)) {
    c->scale = 1.0f;
    c->alpha = avalanche_div(f, m->fade_in);
  } else if (avalanche_lt(f, avalanche_sub(m->frames, m->fade_out))) {
    c->alpha = 1.0f;
    c->scale = 1.0f;
  } else if (!m->persistent) {
    if (!avalanche_lt(0.0f, m->fade_out)) {
      // Without a fade-out length the chunk is gone once the fade-out is reached, instead
      // of dividing by zero into the matrix the actors read.
      c->alpha = 0.0f;
      c->scale = 0.0f;
      return ZARN_OK;
    }
    const float e = avalanche_div(avalanche_sub(m->frames, f), m->fade_out);
    c->alpha = e;
    c->scale = e;
    // Past the last frame e is negative and has no square root; the scale then keeps e itself.
    if (avalanche_lt(0.0f, e)) c->scale = x87_sqrt_f32(e);
  }
  return ZARN_OK;
}

namespace {

// Where time t puts a chunk on its member's path.
struct ChunkAt {
  // f is the time in frames and is not clamped; frac is the way from point index to the next one,
  // and w is the remaining share, 1 - frac.
  float f, frac, w;
  // frames_n is the whole number of frames, index the first point of the pair the time falls
  // between.
  int64_t frames_n, index;
};

// Also updates the fade, so the alpha is already that of t when walk and arrive use it.
ChunkAt chunk_at(AvalancheChunk* c, float t, const AvalancheRenderView* v) {
  const AvalancheMember* m = c->member;
  avalanche_chunk_fade(c, t);
  ChunkAt at;
  at.f = avalanche_mul(t, 30.0f);
  const int64_t i = x87_f32_to_int(at.f);
  at.frac = avalanche_sub(at.f, (float)i);
  at.frames_n = x87_f32_to_int(m->frames);
  at.index = i;
  // At or past the last point the final pair is held at its far end. With 90 frames, f = 89 gives
  // index 88 and frac 1. This needs at least two frames, or index would be negative.
  if (i >= at.frames_n - 1) {
    at.index = at.frames_n - 2;
    at.frac = 1.0f;
  }
  at.w = avalanche_sub(1.0f, at.frac);
  // Position and matrix are sums over the points passed and cannot be undone step by step. When
  // time has moved back, the chunk restarts from the member's start and the base matrix and walks
  // forward again.
  if (at.index < c->cursor) {
    c->cursor = 0;
    memcpy(c->position, m->start, sizeof c->position);
    memcpy(c->matrix, v->base, sizeof c->matrix);
  }
  return at;
}

// Steps the chunk's cursor towards at.index, at most `most` path points; *s is the
// catch-up trail time carried from point to point. The points stepped in *stepped.
int walk(AvalancheRun* run, AvalancheChunk* c, const ChunkAt& at, float* s, uint64_t most, uint64_t* stepped) {
  const AvalancheMember* m = c->member;
  const AvalancheRenderView* v = run->settings;
  const bool catching = c->catch_up;
  *stepped = 0;
  // Ends at the target or when the allowance is used up; the caller compares cursor with at.index
  // to tell which.
  while (c->cursor < at.index && *stepped < most) {
    const uint8_t* p = point_at(m, c->cursor);
    // The trail of this point comes before the move below, because its particles are offset from
    // the position at the cursor.
    if (catching) {
      const int rc = catch_up_trail(run, c, s, at.frames_n);
      if (rc != ZARN_OK) return rc;
    }
    for (int k = 0; k < 3; ++k) c->position[k] = avalanche_add(c->position[k], avalanche_mul(2.0f, step_of(p, k)));
    // The byte is a share of 120 degrees: 255 is the full turn and 85 is 40 degrees.
    const float angle = avalanche_div(avalanche_mul((float)p[9], kRotation), 255.0f);
    const int rc = rotate(c->matrix, p, angle, v->reference);
    if (rc != ZARN_OK) return rc;
    // From here cursor, position and matrix again describe the same point, which the next pass and
    // the next call build on.
    c->cursor += 1;
    *stepped += 1;
  }
  return ZARN_OK;
}

// The chunk standing at its path point: its display values at t, published if asked.
int arrive(AvalancheRun* run, AvalancheChunk* c, const ChunkAt& at, int check_end, int publish, int* finished) {
  const AvalancheMember* m = c->member;
  const AvalancheRenderView* v = run->settings;
  const uint8_t* p = point_at(m, at.index);
  const uint8_t* n = p + AVALANCHE_POINT_SIZE;
  float position[4], colour[4], matrix[16];
  // The part step goes into a local copy. c->position must stay exactly on the path point, or the
  // fraction would be added again on the next update.
  offset(c->position, p, at.frac, position);
  blend(p, n, at.w, at.frac, c->alpha, colour);
  // The accumulated matrix is kept for the same reason; the partial turn is applied to this copy.
  memcpy(matrix, c->matrix, sizeof matrix);
  // The turn is scaled by the fraction: byte 255 at frac 0.5 gives 60 degrees.
  const float angle = avalanche_div(avalanche_mul(avalanche_mul((float)p[9], at.frac), kRotation), 255.0f);
  int rc = rotate(matrix, p, angle, v->reference);
  if (rc != ZARN_OK) return rc;
  // Uses the unclamped frame, since index and frac look the same for any time past the end. A
  // finished chunk returns before publishing, so it keeps the display values of its previous
  // update.
  if (check_end && !avalanche_lt(at.f, m->frames)) {
    *finished = 1;
    return ZARN_OK;
  }
  if (!publish) return ZARN_OK;
  memcpy(c->display_position, position, sizeof position);
  memcpy(c->display_colour, colour, sizeof colour);
  memcpy(c->display_matrix, matrix, sizeof matrix);
  // Persistent members leave no trail here, even when they have particles.
  if (m->has_particles && !m->persistent) return emit(run, c, position, colour);
  return ZARN_OK;
}

}  // namespace

// Brings a chunk to time t in one call, however many points lie between. finished can become 1
// only when check_end is set.
int avalanche_chunk_step(AvalancheRun* run, AvalancheChunk* c, float t, int check_end, int publish, int* finished) {
  if (finished) *finished = 0;
  if (!run || !c || !finished || !c->member || !run->settings) return ZARN_EINVAL;
  const ChunkAt at = chunk_at(c, t, run->settings);
  // A catch-up starts its trail at time zero, which belongs to cursor 0; walk then carries the
  // time on from point to point.
  float s = 0.0f;
  uint64_t stepped = 0;
  const int rc = walk(run, c, at, &s, UINT64_MAX, &stepped);
  if (rc != ZARN_OK) return rc;
  // The catch-up ends once at least one point has been walked. If the target is still the current
  // point, the flag stays for a later step.
  if (c->catch_up && stepped) c->catch_up = 0;
  return arrive(run, c, at, check_end, publish, finished);
}

// The same move spread over several calls. Each call walks at most *budget points and lowers the
// budget by the number walked, while carry keeps the trail time in between. *reached becomes 1
// only once the chunk stands at t.
int avalanche_chunk_step_bounded(AvalancheRun* run, AvalancheChunk* c, float t, AvalancheChunkCatchUp* carry,
                                 uint32_t* budget, int* reached) {
  if (reached) *reached = 0;
  if (!run || !c || !carry || !budget || !reached || !c->member || !run->settings) return ZARN_EINVAL;
  const ChunkAt at = chunk_at(c, t, run->settings);
  uint64_t stepped = 0;
  const int rc = walk(run, c, at, &carry->trail_time, *budget, &stepped);
  *budget -= (uint32_t)stepped;
  // Remembered across calls, so that the call that arrives knows about points walked by earlier
  // ones.
  if (stepped) carry->applied = 1;
  if (rc != ZARN_OK) return rc;
  // The budget ran out. ZARN_OK with *reached at 0 tells the caller to go on with the same t and
  // carry.
  if (c->cursor < at.index) return ZARN_OK;
  if (c->catch_up && carry->applied) c->catch_up = 0;
  int finished = 0;
  // Called without end check and without publishing: a turn that fails is still reported, but the
  // display values do not change and no particle is emitted.
  const int arrived = arrive(run, c, at, 0, 0, &finished);
  if (arrived == ZARN_OK) *reached = 1;
  return arrived;
}

// Works in two stages: detach the chunk from its member, then reset the emitter. reset_pending
// marks a chunk between the two, so a call after a failed reset goes straight to the second stage.
// While *done is 0 the chunk is not free.
int avalanche_chunk_release(AvalancheChunk* c, int force, const AvalancheRenderView* settings, int* done) {
  if (done) *done = 0;
  if (!c || !settings || !done) return ZARN_EINVAL;
  c->release_flag = 0;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  if (c->member) {
    AvalancheMember* m = c->member;
    // Without force a persistent chunk is reported as done although it stays attached to its
    // member.
    if (!force && m->persistent) {
      *done = 1;
      return ZARN_OK;
    }
    if (m->object && m->object->actor) {
      int retired = 0;
      uint32_t errors[2] = {0, 0};
      uint32_t flag = 0;
      const int rc = n->object_actor_retire(n->context, m->object, &retired, errors, &flag);
      // Kept before the retired check, so errors of an attempt that has to be repeated are not
      // lost.
      keep(&c->second_error, (int)errors[0]);
      keep(&c->third_error, (int)errors[1]);
      if (!retired) {
        c->release_flag = flag;
        return rc != ZARN_OK ? rc : ZARN_EBUSY;
      }
      // An error from a completed retire does not stop the release; it is returned once the
      // emitter has been reset too.
      keep(&c->first_error, rc);
    }
    // Both directions of the link are cut together. From here reset_pending alone keeps
    // avalanche_run_start from taking the chunk.
    m->chunk = nullptr;
    c->member = nullptr;
    c->reset_pending = 1;
  } else if (!c->reset_pending) {
    *done = 1;
    // The error is handed out once and cleared. Clearing matters, because a chunk with first_error
    // set counts as in use.
    const int first = (int)c->first_error;
    c->first_error = 0;
    return first;
  }
  if (!c->emitter || n->emitter_reset(n->context, c->emitter, settings->origin) != ZARN_OK) return ZARN_EIO;
  c->reset_pending = 0;
  c->particles_ready = 0;
  *done = 1;
  const int first = (int)c->first_error;
  c->first_error = 0;
  return first;
}

// particles_ready is set only after both the reset and the setup have succeeded. A failed reset
// gives ZARN_EIO, a failed setup ZARN_ENOTSUP.
int avalanche_chunk_particles_setup(AvalancheChunk* c, const AvalancheRenderView* settings) {
  if (!c || !settings || !c->member || !c->emitter || !settings->base_state || !settings->zone12) return ZARN_EINVAL;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  if (n->emitter_reset(n->context, c->emitter, settings->origin) != ZARN_OK) return ZARN_EIO;
  if (n->emitter_setup(n->context, c->emitter, c->member, settings) != ZARN_OK) return ZARN_ENOTSUP;
  c->particles_ready = 1;
  return ZARN_OK;
}

// Checks what the stepping code later relies on without testing again, and changes nothing, so
// avalanche_run_start can call it before it takes any hold.
int avalanche_group_validate(AvalancheSystem* s, const AvalancheGroup* g, void*, const AvalancheRenderView* v) {
  if (!s || !g || !v) return ZARN_EINVAL;
  uint32_t count = 0;
  // Events name their member by number, so the members are counted before the events are checked.
  for (const AvalancheMember* m = g->members; m; m = m->next) ++count;
  if (g->event_count > g->events_capacity || (g->event_count && !g->events)) return ZARN_ENODATA;
  for (uint32_t k = 0; k < g->event_count; ++k)
    if (g->events[k].member >= count) return ZARN_ENOTSUP;
  const AvalancheControl* control = avalanche_control_get();
  if (!avalanche_finite(control->step) || avalanche_lt(control->step, 0.0f) || !avalanche_finite(control->colour_scale))
    return ZARN_ENOTSUP;
  const float most = avalanche_frames_max();
  for (const AvalancheMember* m = g->members; m; m = m->next) {
    if (!m->object || m->object->retired || !m->borrowed || !m->path) return ZARN_ENODATA;
    // Two frames are the minimum because a chunk always stands between two path points.
    if (!avalanche_finite(m->frames) || avalanche_lt(m->frames, 2.0f) || avalanche_lt(most, m->frames) ||
        !avalanche_finite(m->fade_in) || !avalanche_finite(m->fade_out) || !avalanche_finite(m->speed) ||
        avalanche_lt(m->speed, 0.0f))
      return ZARN_ENOTSUP;
    const uint64_t n = (uint64_t)x87_f32_to_int(m->frames);
    if (m->path < s->data || s->data_size - (uint64_t)(m->path - s->data) < n * AVALANCHE_POINT_SIZE)
      return ZARN_ENODATA;
    if (!m->has_particles) continue;
    if (!v->base_state || !v->zone12) return ZARN_ENODATA;
    float rate, life, spread;
    // These elements hold the bits of floats and are copied, not converted; element 0 is used as
    // an integer.
    memcpy(&rate, &m->particle_params[2], 4);
    memcpy(&life, &m->particle_params[5], 4);
    memcpy(&spread, &m->particle_params[7], 4);
    if (!avalanche_finite(rate) || !avalanche_finite(life) || !avalanche_finite(spread)) return ZARN_ENOTSUP;
    // A negative rate is replaced by half the spread plus life: life 2 and spread 1 give 2.5,
    // hence 150 for per.
    if (avalanche_lt(rate, 0.0f)) rate = avalanche_add(avalanche_mul(spread, 0.5f), life);
    const float per = avalanche_mul(rate, 60.0f);
    if (!avalanche_finite(per) || !avalanche_lt(0.0f, per) || avalanche_lt(most, per)) return ZARN_ENOTSUP;
    const int32_t each = (int32_t)m->particle_params[0];
    const int64_t k = x87_ceil_f32_to_int(per);
    // k is bounded before the product is formed, so k * each fits 64 bits and can then be held to
    // the signed 32-bit range. A k of 150 with 4 each gives 600.
    if (each <= 0 || k < 1 || k > 0x0FFFFFFF || k * each > 0x7FFFFFFF) return ZARN_ENOTSUP;
  }
  return ZARN_OK;
}

// ZARN_OK does not mean that a run exists: an unknown group, a group already running, a full slot
// table or too few chunks also return it. The caller has to look at *slot, which stays
// AVALANCHE_NO_SLOT in those cases.
int avalanche_run_start(AvalancheSystem* s, int32_t group_id, void* context, void* settings, void* sound,
                        AvalancheRumble* rumble, uint32_t* slot) {
  if (slot) *slot = AVALANCHE_NO_SLOT;
  if (!s || !slot || !s->initialised) return ZARN_EINVAL;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  AvalancheRaceCounters* counters = n->race_counters(n->context, context);
  if ((counters && counters->busy) || s->retiring || s->active_request || refused_now(s)) return ZARN_EBUSY;
  // Comes before the group search, because the validation below needs the member paths that the
  // apply sets.
  int rc = avalanche_data_apply(s);
  if (rc != ZARN_OK) return rc;
  AvalancheGroup* g = s->groups;
  while (g && g->id != group_id) g = g->next;
  if (!g) return ZARN_OK;
  uint32_t free_slot = AVALANCHE_RUNS;
  // Goes through all slots even after a free one is found, since a run of the same group may sit
  // further on.
  for (uint32_t k = 0; k < AVALANCHE_RUNS; ++k) {
    if (s->runs[k] && s->runs[k]->group == g) return ZARN_OK;
    if (!s->runs[k] && free_slot == AVALANCHE_RUNS) free_slot = k;
  }
  if (free_slot == AVALANCHE_RUNS) return ZARN_OK;
  const AvalancheRenderView* view = nullptr;
  // Missing arguments become an error only here, once a run would really be started.
  if (!counters || !settings || !sound || !rumble) return ZARN_ENODATA;
  rc = n->run_links(n->context, context, settings, sound, rumble, &view);
  if (rc != ZARN_OK || !view) return ZARN_ENODATA;
  rc = avalanche_group_validate(s, g, context, view);
  if (rc != ZARN_OK) return rc;
  // Tested before anything is borrowed, so a full counter leaves nothing to give back.
  if (counters->running == 0xFFFFFFFFu) return ZARN_EOVERFLOW;
  AvalancheRun* run = (AvalancheRun*)calloc(1, sizeof *run);
  if (!run) return ZARN_ENOMEM;
  rc = n->world_borrow(n->context, context);
  if (rc != ZARN_OK) {
    free(run);
    return rc;
  }
  rc = n->sound_borrow(n->context, sound);
  if (rc != ZARN_OK) {
    n->world_return(n->context, context);
    free(run);
    return rc;
  }
  counters->running += 1;
  // One bit per thing held: 1 is the sound, 2 the running count, 4 the world.
  // avalanche_run_stop_step clears each bit as it gives that part back.
  run->holds = 7;
  run->group = g;
  run->context = context;
  run->sound = sound;
  run->rumble = rumble;
  run->race_counters = counters;
  run->settings = view;
  s->runs[free_slot] = run;
  // The search goes on behind the last chunk taken, so the pool is scanned once for all members
  // together.
  uint32_t search = 0;
  for (AvalancheMember* m = g->members; m; m = m->next) {
    while (search < AVALANCHE_CHUNKS) {
      const AvalancheChunk& c = s->chunks[search];
      if (!c.member && !c.reset_pending && !c.first_error) break;
      ++search;
    }
    if (search == AVALANCHE_CHUNKS) {
      // Too few chunks: those already linked are detached on both sides and the list is emptied.
      // The stop below then finds no chunks and gives back just the three holds.
      for (AvalancheChunk* c = run->chunks; c;) {
        AvalancheChunk* next = c->next;
        c->member->chunk = nullptr;
        c->member = nullptr;
        c->next = nullptr;
        c = next;
      }
      run->group = nullptr;
      run->chunks = nullptr;
      run->chunk_count = 0;
      run->stopping = 1;
      return avalanche_run_stop(s, free_slot);
    }
    AvalancheChunk* c = &s->chunks[search++];
    c->member = m;
    m->chunk = c;
    c->next = run->chunks;
    run->chunks = c;
    run->chunk_count += 1;
    memcpy(c->position, m->start, sizeof c->position);
    memcpy(c->matrix, view->base, sizeof c->matrix);
    memcpy(c->display_matrix, view->base, sizeof c->display_matrix);
    c->reset_pending = 0;
    c->catch_up = 0;
    c->cursor = 0;
    // Until the first step publishes a path position, the chunk is shown where its object stands.
    memcpy(c->display_position, m->object->lit.transform + 12, sizeof c->display_position);
    for (float& k : c->display_colour) k = 1.0f;
    rc = avalanche_chunk_fade(c, 0.0f);
    if (rc == ZARN_OK && m->has_particles) rc = avalanche_chunk_particles_setup(c, view);
    if (rc != ZARN_OK) return rc;
  }
  // At least one element is requested, because calloc may return null for a size of zero and that
  // would look like lack of memory.
  run->chunk_array = (AvalancheChunk**)calloc(run->chunk_count ? run->chunk_count : 1, sizeof(AvalancheChunk*));
  if (!run->chunk_array) return ZARN_ENOMEM;
  uint64_t k = 0;
  // The array is the worklist of avalanche_run_advance, which nulls entries as chunks go; the list
  // is what the stop releases from.
  for (AvalancheChunk* c = run->chunks; c; c = c->next) run->chunk_array[k++] = c;
  const uint32_t users = rumble->users;
  rc = avalanche_rumble_acquire(rumble, sound, s);
  // Joining is read from the user count and not from rc, so a failing acquire that still added a
  // user is released by the stop.
  if (rumble->users != users) run->rumble_joined = 1;
  if (rc != ZARN_OK) return rc;
  counters->started += 1;
  run->started_counted = 1;
  *slot = free_slot;
  return ZARN_OK;
}

// Checks a new time for all chunks before it is stored, and accepts only a run whose start went
// through completely.
int avalanche_run_time_validate(const AvalancheRun* run, float time) {
  if (!run || !run->group || run->stopping || !run->rumble_joined || !run->started_counted || !run->chunks ||
      !run->chunk_array)
    return ZARN_ENOTSUP;
  const AvalancheControl* control = avalanche_control_get();
  const float most = avalanche_frames_max();
  for (const AvalancheChunk* c = run->chunks; c; c = c->next) {
    const AvalancheMember* m = c->member;
    if (!m) continue;
    if (c->catch_up) {
      const float d = avalanche_div(m->frames, 30.0f);
      // The gap between d and the next larger float, about 0.00000024 for d = 3. A trail step
      // below it could leave the time unchanged near the path's end.
      const float g = avalanche_sub(x87_from_bits32(x87_bits32(d) + 1), d);
      const float e = avalanche_mul(control->step, m->speed);
      if (!avalanche_finite(d) || !avalanche_finite(g) || !avalanche_finite(e) || !avalanche_lt(0.0f, d) ||
          !avalanche_lt(0.0f, e) || avalanche_lt(e, g))
        return ZARN_ENOTSUP;
    }
    // The frame each chunk would reach at this time; the upper limit keeps its conversion to an
    // integer in range.
    const float f = avalanche_mul(avalanche_mul(time, m->speed), 30.0f);
    if (!avalanche_finite(f) || avalanche_lt(f, 0.0f) || avalanche_lt(most, f)) return ZARN_ENOTSUP;
  }
  return ZARN_OK;
}

// stepping marks an update that has begun but not ended. A repeated call then goes on at
// chunk_cursor and does not add the step to the time a second time.
int avalanche_run_advance(AvalancheSystem* s, uint32_t slot) {
  if (!s || slot >= AVALANCHE_RUNS || !s->runs[slot]) return ZARN_EINVAL;
  if (s->retiring || s->active_request || refused_now(s)) return ZARN_EBUSY;
  AvalancheRun* run = s->runs[slot];
  if (run->stopping) return avalanche_run_stop(s, slot);
  if (!run->stepping) {
    const float t = avalanche_add(run->time, avalanche_control_get()->step);
    // Validated before it is stored, so a refused time leaves the run as it was.
    const int rc = avalanche_run_time_validate(run, t);
    if (rc != ZARN_OK) return rc;
    run->time = t;
    run->chunk_cursor = 0;
    run->stepping = 1;
  }
  for (; run->chunk_cursor < run->chunk_count; ++run->chunk_cursor) {
    AvalancheChunk* c = run->chunk_array[run->chunk_cursor];
    if (!c) continue;
    if (!run->releasing) {
      int finished = 0;
      const int rc = avalanche_chunk_step(run, c, avalanche_mul(run->time, c->member->speed), 1, 1, &finished);
      if (rc != ZARN_OK) return rc;
      if (!finished || c->member->persistent) continue;
      // Noted in the run, so that a repeated call resumes the release and does not step this chunk
      // again.
      run->releasing = 1;
    }
    int done = 0;
    const int rc = avalanche_chunk_release(c, 0, run->settings, &done);
    keep(&run->first_error, (int)c->first_error);
    // The cursor stays on this chunk, which makes the next call try the same release again.
    if (!done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
    run->chunk_array[run->chunk_cursor] = nullptr;
    run->releasing = 0;
    // A released chunk is free for the next run to take: it leaves this run's list, or the
    // two lists would cross and this run's stop would release the other's chunks.
    for (AvalancheChunk** at = &run->chunks; *at; at = &(*at)->next) {
      if (*at != c) continue;
      *at = c->next;
      c->next = nullptr;
      break;
    }
    if (rc != ZARN_OK) {
      keep(&run->first_error, rc);
      // The chunk is already gone, so the cursor passes it before the error is returned; the next
      // call goes on with the one after it.
      ++run->chunk_cursor;
      return rc;
    }
  }
  const AvalancheGroup* g = run->group;
  const float frame = avalanche_mul(run->time, 30.0f);
  // Passes the events whose frame has been reached: at time 1.0 the frame is 30 and events up to
  // 30 are passed. A later event holds back those behind it, so this counts on rising frames.
  while (g && run->event_cursor < g->event_count && !avalanche_lt(frame, (float)g->events[run->event_cursor].frame))
    run->event_cursor += 1;
  run->stepping = 0;
  // A persistent chunk never leaves the array, so a run that has one goes on until it is stopped
  // from outside.
  for (uint64_t k = 0; k < run->chunk_count; ++k)
    if (run->chunk_array[k]) return ZARN_OK;
  return avalanche_run_stop(s, slot);
}

// Gives things back in a fixed order: chunks, rumble, started count, sound, running count, world,
// and last the run itself. Each stage clears its list entry, flag or bit when it is through, so a
// call after a busy or failed one resumes at the stage that stopped it.
int avalanche_run_stop_step(AvalancheSystem* s, uint32_t slot, int* done, StepResult* result) {
  if (done) *done = 0;
  if (!s || !done || slot >= AVALANCHE_RUNS) return ZARN_EINVAL;
  if (refused_now(s)) return ZARN_EBUSY;
  AvalancheRun* run = s->runs[slot];
  if (!run) {
    *done = 1;
    return ZARN_OK;
  }
  if (run->race_counters && run->race_counters->busy) return ZARN_EBUSY;
  if (!run->stopping) {
    free(run->chunk_array);
    run->chunk_array = nullptr;
    // From now on avalanche_run_advance only continues the stop.
    run->stopping = 1;
  }
  while (AvalancheChunk* c = run->chunks) {
    int released = 0;
    const int rc = avalanche_chunk_release(c, 1, run->settings, &released);
    keep(&run->first_error, (int)c->first_error);
    keep(&run->second_error, (int)c->second_error);
    keep(&run->third_error, (int)c->third_error);
    // Filled on each round, so the caller sees the errors so far even when this call returns
    // early.
    if (result) {
      result->error = (int32_t)run->second_error;
      result->error2 = (int32_t)run->third_error;
    }
    if (!released) {
      // The chunk's flag is passed on only while no error has been kept.
      if (result && !run->first_error && !run->second_error && !run->third_error) result->clean = c->release_flag;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    keep(&run->first_error, rc);
    c->first_error = c->second_error = c->third_error = 0;
    c->release_flag = 0;
    run->chunks = c->next;
    c->next = nullptr;
  }
  // avalanche_run_start compares this pointer, so the group may start again while this run is
  // still giving back its holds.
  run->group = nullptr;
  if (run->rumble_joined) {
    int released = 0;
    const int rc = avalanche_rumble_release(run->rumble, &released);
    // Copied into the run before the rumble's own copies are cleared below.
    keep(&run->first_error, (int)run->rumble->start_error_kept);
    keep(&run->second_error, (int)run->rumble->cleanup_error_kept);
    keep(&run->third_error, (int)run->rumble->release_error);
    if (!released) {
      if (result && !run->first_error && !run->second_error && !run->third_error)
        result->clean = run->rumble->stop_clean;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    run->rumble_joined = 0;
    run->rumble->cleanup_error_kept = 0;
    run->rumble->start_error_kept = 0;
    keep(&run->first_error, rc);
  }
  if (run->started_counted) {
    // The test for zero keeps the counter from wrapping around.
    if (run->race_counters && run->race_counters->started) run->race_counters->started -= 1;
    run->started_counted = 0;
  }
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  if (run->holds & 1) {
    const int rc = n->sound_return(n->context, run->sound);
    if (rc != ZARN_OK) return rc;
    run->holds &= (uint8_t)~1u;
  }
  if (run->holds & 2) {
    if (run->race_counters && run->race_counters->running) run->race_counters->running -= 1;
    run->holds &= (uint8_t)~2u;
  }
  if (run->holds & 4) {
    const int rc = n->world_return(n->context, run->context);
    if (rc != ZARN_OK) return rc;
    run->holds &= (uint8_t)~4u;
  }
  if (result) {
    result->error = (int32_t)run->second_error;
    // When only first_error is set it is reported here: a first error of 5 gives error 0 and
    // error2 5. With a second error but no third, error2 is 0.
    result->error2 = (int32_t)(run->third_error ? run->third_error
                                                : (run->second_error ? 0 : run->first_error));
  }
  // Read before the run is freed.
  const int first = (int)run->first_error;
  free(run);
  s->runs[slot] = nullptr;
  *done = 1;
  return first;
}

int avalanche_run_stop_result(AvalancheSystem* s, uint32_t slot, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  memset(result, 0, sizeof *result);
  int done = 0;
  const int rc = avalanche_run_stop_step(s, slot, &done, result);
  result->done = (uint32_t)done;
  return rc;
}

// Once the stop is done, the first non-zero of error and error2 is returned; until then it is the
// status of the stage that held it up.
int avalanche_run_stop(AvalancheSystem* s, uint32_t slot) {
  int done = 0;
  StepResult r = {};
  const int rc = avalanche_run_stop_step(s, slot, &done, &r);
  if (!done) return rc;
  return r.error ? r.error : r.error2;
}
