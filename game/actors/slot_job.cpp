/*
 * Makes flat world objects wave in the wind by drawing each as a finer grid mesh. Objects of the
 * same world with identical wave descriptions share a slot, and with it one mesh, one set of
 * phases and one scroll. Each update moves the wind, advances the phases and computes new vertices
 * while keeping the previous ones; the draw blends the two sets by the clock. A mesh the renderer
 * won't give up leaves an addition or removal half done, and most other calls then answer busy
 * until it is finished.
 */
#include "game/actors/slot_job.h"

#include "game/actors/slot_job_internal.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/controller_internal.h"
#include "game/actors/mesh_neighbours.h"
#include "game/actors/model_quad.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"

using namespace ctl;

namespace {

const float kTwoPi = 6.2831855f;
const float kPi = 3.1415927f;
const float kSmall = 0.01f;
const uint32_t kCourses = 23;

// ---- parameters --------------------------------------------------------------------------------

uint32_t word_at(const uint8_t* p, uint32_t n) {
  uint32_t w;
  memcpy(&w, p + 4 * n, 4);
  return w;
}
float float_at(const uint8_t* p, uint32_t n) {
  float f;
  memcpy(&f, p + 4 * n, 4);
  return f;
}

// ---- the sine table ----------------------------------------------------------------------------

uint32_t angle_index(float angle) {
  // Maps a full turn onto 512 entries: pi/2 gives 128. The mask wraps angles outside one turn,
  // negative ones too, so -pi/2 becomes -128 and then 384.
  return (uint32_t)x87_f32_to_int(div(mul(angle, 256.0f), kPi)) & 511u;
}
float table_sin(const float* sine, float angle) { return sine[angle_index(angle)]; }
// A quarter turn ahead of the sine and not masked again, so the table must hold at least 640
// entries: the highest index is 511 + 128 = 639.
float table_cos(const float* sine, float angle) { return sine[angle_index(angle) + 128]; }

bool attached_one(const WaveDescription* d) { return (d->attach_first != 0) != (d->attach_last != 0); }
bool attached_both(const WaveDescription* d) { return d->attach_first && d->attach_last; }
// Held at the last column only. The wave is then computed from that edge and its columns are
// stored in reverse.
bool mirrored(const WaveDescription* d) { return !d->attach_first && d->attach_last; }

// The column falloff: full swing where no edge holds the mesh.
float falloff(const WaveDescription* d, float u) {
  // With both edges held the weight peaks in the middle: columns 3 and 4 of 8 both get 3/7, the
  // outer ones 0.
  if (attached_both(d)) return greater(u, 0.5f) ? sub(1.0f, u) : u;
  if (attached_one(d)) return u;
  return 1.0f;
}

// Share of full movement at this wind. A base of 0.2 and a wind of 0.5 give 0.2 + 0.8 * 0.5 = 0.6;
// a wind of 1 gives 1 whatever the base.
float response(const WaveDescription* d, float wind) {
  return add(d->base_response, mul(sub(1.0f, d->base_response), wind));
}

// The first two waves and the lean differ only by column, so two rows can carry them. Waves 2 and
// 3 also vary down the mesh and need the five rows.
uint32_t rows_for(const WaveDescription* d) {
  // Unordered amplitudes count as large.
  for (int k = 2; k < 4; ++k)
    if (!less(d->amplitudes[k], kSmall)) return 5;
  return 2;
}

// ---- slots -------------------------------------------------------------------------------------

bool slot_free(const WaveSlot* s) { return s->object_count == 0 && !s->mesh && !s->grid; }

// Entries counted but none linked: what a restore leaves before its objects are back.
bool slot_hollow(const WaveSlot* s) {
  if (s->object_count == 0 || s->mesh || s->grid) return false;
  for (uint64_t i = 0; i < s->object_count && i < WAVE_SLOT_OBJECTS; ++i)
    if (s->objects[i]) return false;
  return true;
}

// Entries may be null after a restore, so each is tested. The loop is bounded by the array size as
// well as the count.
void borrows_return(WaveSlot* s) {
  for (uint64_t i = 0; i < s->object_count && i < WAVE_SLOT_OBJECTS; ++i) {
    if (s->objects[i]) world_object_return(s->objects[i]);
    s->objects[i] = nullptr;
    s->handles[i] = 0;
  }
  s->object_count = 0;
}

// False means the mesh couldn't be released yet; the caller must keep the slot as it is and try
// again later.
bool mesh_release(WaveSlot* s) {
  if (!s->mesh) return true;
  const MeshNeighbourOps* n = mesh_neighbours();
  return n->mesh_release(n->context, &s->mesh);
}

// Back to an empty slot once its mesh is gone: the grid, the key and the animation go.
void slot_reset(WaveSlot* s) {
  // Mesh and borrows must be gone by now, since the memset wipes their pointers. The parity
  // survives because it belongs to the slot's place in the upload alternation, not to its
  // contents.
  free(s->grid);
  uint32_t parity = s->parity;
  memset((void*)s, 0, sizeof *s);
  s->world_id = WAVE_WORLD_NONE;
  s->parity = parity;
}

int32_t slot_index(const SlotJob* job, const WaveSlot* s) { return (int32_t)(s - job->slots); }

GameRandom* random_of(const SlotJob* job) {
  const WorldConstants* w = job->draw_record ? *job->draw_record : nullptr;
  return w ? w->random : nullptr;
}

// Lets slot_job_object_add refuse an object that is already linked, so no object is borrowed or
// drawn twice.
bool holds(const SlotJob* job, const WorldObject* o) {
  for (const WaveSlot& s : job->slots)
    for (uint64_t i = 0; i < s.object_count && i < WAVE_SLOT_OBJECTS; ++i)
      if (s.objects[i] == o) return true;
  return false;
}

// Either index at 0 or above marks work waiting on a mesh release; -1 means none. Adding,
// updating, drawing and releasing the job all refuse meanwhile.
bool pending(const SlotJob* job) { return job->pending_slot >= 0 || job->release_slot >= 0; }

// ---- the mesh ----------------------------------------------------------------------------------

float lerp(float a, float b, float s) { return add(a, mul(sub(b, a), s)); }

// Builds the grid by blending the object's four corners, then evaluates the wave once so that the
// mesh starts in its waving shape. On failure the mesh and grid made so far stay in the slot, and
// the caller must undo them, as setup_undo does.
int mesh_build(SlotJob* job, WaveSlot* s, const WorldObject* o) {
  const WaveDescription* d = &s->description;
  s->columns = WAVE_COLUMNS;
  s->rows = rows_for(d);
  s->columns_less_one = 7.0f;
  s->rows_less_one = x87_u32_to_f32(s->rows - 1);
  ModelQuad q;
  int rc = model_quad_extract(o, 0, &q);
  if (rc != ZARN_OK) return rc;
  const MeshNeighbourOps* n = mesh_neighbours();
  const WorldConstants* w = *job->draw_record;
  // The mesh belongs to this draw context, which is why slot_job_draw refuses a request for
  // another one.
  if (!n->mesh_create(n->context, w->draw_context, s->columns, s->rows, &s->mesh)) {
    s->mesh = nullptr;
    return ZARN_EIO;
  }
  uint32_t count = s->rows * WAVE_COLUMNS;
  s->grid = (float*)calloc(count, 3 * sizeof(float));
  if (!s->grid) return ZARN_ENOMEM;
  float colours[WAVE_VERTICES_MAX][4];
  float uvs[WAVE_VERTICES_MAX][2];
  for (uint32_t j = 0; j < s->rows; ++j) {
    float t = div(x87_u32_to_f32(j), s->rows_less_one);
    for (uint32_t k = 0; k < WAVE_COLUMNS; ++k) {
      float u = div(x87_u32_to_f32(k), s->columns_less_one);
      uint32_t v = j * WAVE_COLUMNS + k;
      // Corners 0 and 1 span the first row and 2 and 3 the last. In a five-row grid, row 1 has t =
      // 0.25, so its first vertex lies a quarter of the way from corner 0 to corner 2.
      for (int a = 0; a < 3; ++a)
        s->grid[3 * v + a] =
            lerp(lerp(q.positions[0][a], q.positions[1][a], u), lerp(q.positions[2][a], q.positions[3][a], u), t);
      for (int a = 0; a < 2; ++a)
        uvs[v][a] = lerp(lerp(q.uvs[0][a], q.uvs[1][a], u), lerp(q.uvs[2][a], q.uvs[3][a], u), t);
      // The first component is fixed at 1; only the other three are taken from the object's
      // corners.
      colours[v][0] = 1.0f;
      for (int a = 1; a < 4; ++a)
        colours[v][a] = lerp(lerp(q.colours[0][a], q.colours[1][a], u), lerp(q.colours[2][a], q.colours[3][a], u), t);
    }
  }
  wave_evaluate(s, job->wind, job->module->waves.amplitude_scale, job->module->sine, s->current);
  if (!n->mesh_fill(n->context, s->mesh, &s->current[0][0], count * 12, &colours[0][0], count * 16, &uvs[0][0],
                    count * 8))
    return ZARN_EIO;
  // Equal previous and current positions keep a draw before the next update from blending with
  // leftover data.
  memcpy(s->previous, s->current, count * 12);
  s->vertex_count = count;
  return ZARN_OK;
}

// A slot's first object: fresh phases, no scroll, and the mesh from the object's quad.
void phases_new(SlotJob* job, WaveSlot* s) {
  // Takes four numbers from the world's shared generator, so each set-up changes what later users
  // of that generator get.
  GameRandom* r = random_of(job);
  for (int k = 0; k < 3; ++k) s->phases[k] = random_float(r, 0.0f, 1.0f);
  s->phases[3] = random_float(r, 0.0f, 1.0f);
}

int slot_setup(SlotJob* job, WaveSlot* s, const WorldObject* o) {
  phases_new(job, s);
  s->vertex_count = 0;
  s->offsets[0] = s->offsets[1] = 0.0f;
  return mesh_build(job, s, o);
}

// Takes a failed first set-up back. A mesh the renderer still holds keeps the addition
// pending for the retire's cancel to finish.
void setup_undo(SlotJob* job, WaveSlot* s, bool hollow) {
  // Returning here leaves pending_slot and pending_object set, so slot_job_pending_cancel can run
  // the same steps again.
  if (!mesh_release(s)) return;
  free(s->grid);
  s->grid = nullptr;
  // A restored slot still counts objects that are to come back, so its key and count must outlive
  // the failed set-up.
  if (!hollow) slot_reset(s);
  job->pending_slot = -1;
  job->pending_object = nullptr;
}

bool job_usable(const SlotJob* job) {
  return job && job->module && job->draw_record && *job->draw_record && random_of(job);
}

}  // namespace

// These wrappers open the file-local steps to users of slot_job_internal.h, so the slot rules stay
// in one copy.
int slot_job_mesh_build(SlotJob* job, WaveSlot* s, const WorldObject* o) { return mesh_build(job, s, o); }
bool slot_job_mesh_release(WaveSlot* s) { return mesh_release(s); }
void slot_job_borrows_return(WaveSlot* s) { borrows_return(s); }
void slot_job_slot_reset(WaveSlot* s) { slot_reset(s); }
void slot_job_phases_new(SlotJob* job, WaveSlot* s) { phases_new(job, s); }
bool slot_job_pending(const SlotJob* job) { return pending(job); }
bool slot_job_usable(const SlotJob* job) { return job_usable(job); }

// ---- public ------------------------------------------------------------------------------------

int wave_description_build(const uint8_t* p, uint64_t size, int32_t rate, WaveDescription* out) {
  // Zeroing the whole struct also clears any padding, which matters because slot_job_object_add
  // compares descriptions with memcmp.
  if (out) memset((void*)out, 0, sizeof *out);
  if (!p || !out || size < WAVE_PARAMETERS_READ || rate <= 0) return ZARN_EINVAL;
  float r = x87_i32_to_f32(rate);
  out->attach_first = word_at(p, 1) != 0;
  out->attach_last = word_at(p, 2) != 0;
  out->first_row_pinned = word_at(p, 3) != 0;
  out->key_word = word_at(p, 25) != 0;
  for (uint32_t k = 0; k < 4; ++k) {
    // Speeds come per second and are kept per step: 3 at a rate of 60 becomes 0.05. The scroll
    // below is treated alike. A changed rate therefore gives a different description, which no
    // longer matches an existing slot.
    out->speeds[k] = div(float_at(p, 4 + 3 * k), r);
    out->amplitudes[k] = float_at(p, 5 + 3 * k);
    out->numbers[k] = float_at(p, 6 + 3 * k);
  }
  for (uint32_t a = 0; a < 3; ++a) {
    out->calm[a] = float_at(p, 16 + a);
    out->full[a] = float_at(p, 19 + a);
  }
  out->base_response = float_at(p, 22);
  out->scroll[0] = div(float_at(p, 23), r);
  out->scroll[1] = div(float_at(p, 24), r);
  return ZARN_OK;
}

// Writes rows * 8 positions to out, in the grid's order. It first works out one offset per column,
// then adds it to every row together with the two diagonal waves. It reads the slot without
// changing it, and rows_less_one and columns_less_one must not be 0.
void wave_evaluate(const WaveSlot* s, float wind, float scale, const float* sine, float out[][3]) {
  const WaveDescription* d = &s->description;
  float g = response(d, wind);
  float ga[4], phi[4];
  for (int k = 0; k < 4; ++k) {
    ga[k] = mul(g, d->amplitudes[k]);
    // The negative sign makes the crests travel away from position 0 as the phase grows. A phase
    // step of 1 is a full turn, so the update can wrap phases without a visible jump.
    phi[k] = mul(neg(kTwoPi), s->phases[k]);
  }
  bool both = attached_both(d);
  bool mirror = mirrored(d);
  float columns[WAVE_COLUMNS][3];
  // Per column: its position across the mesh, the same mirrored, and its weight.
  float ups[WAVE_COLUMNS], weights[WAVE_COLUMNS];
  float s0 = 0.0f, s1 = 0.0f;
  float calm = sub(1.0f, g);
  for (uint32_t k = 0; k < WAVE_COLUMNS; ++k) {
    float u = div(x87_u32_to_f32(k), s->columns_less_one);
    float w = falloff(d, u);
    ups[k] = mirror ? sub(1.0f, u) : u;
    weights[k] = mirror ? sub(1.0f, u) : w;
    float t0 = add(mul(mul(kTwoPi, u), d->numbers[0]), phi[0]);
    float t1 = add(mul(mul(kTwoPi, u), d->numbers[1]), phi[1]);
    if (!both) {
      // Running sums: each column adds its own slope to those of the columns before it, so height
      // builds up outwards from the held edge. This is why a mesh held at its last column has to
      // be walked from that side. With both edges held the sums stay 0.
      s0 = add(s0, mul(mul(mul(scale, ga[0]), table_cos(sine, t0)), w));
      s1 = add(s1, mul(mul(mul(scale, ga[1]), table_cos(sine, t1)), w));
    }
    // Step k fills column 7 - k when mirrored: step 0 has weight 0 and lands on column 7, the held
    // one.
    float* c = columns[mirror ? 7 - k : k];
    float base[3];
    // Leans from the calm offset to the full one as the response grows: at 0.6 it is 0.4 of calm
    // plus 0.6 of full, scaled by the column's weight.
    for (int a = 0; a < 3; ++a) base[a] = mul(w, add(mul(d->calm[a], calm), mul(d->full[a], g)));
    c[0] = add(add(base[0], mul(mul(w, ga[0]), table_sin(sine, t0))), mul(mul(w, ga[1]), table_sin(sine, t1)));
    c[1] = add(add(base[1], s0), s1);
    c[2] = base[2];
  }
  // Tests the amplitude after scaling by the response, so a light wind can switch a wave off:
  // 0.015 at a response of 0.6 is 0.009, below the limit, though the mesh still has its five rows.
  bool secondary[4] = {false, false, greater(ga[2], kSmall), greater(ga[3], kSmall)};
  for (uint32_t j = 0; j < s->rows; ++j) {
    float v = div(x87_u32_to_f32(j), s->rows_less_one);
    float below = sub(1.0f, v);
    for (uint32_t k = 0; k < WAVE_COLUMNS; ++k) {
      uint32_t i = j * WAVE_COLUMNS + k;
      const float* b = &s->grid[3 * i];
      float* o = out[i];
      // Pinned vertices are copied from the grid unchanged, so neither the lean nor any wave
      // reaches them.
      if (d->first_row_pinned && j == 0) {
        memcpy(o, b, 12);
        continue;
      }
      for (int a = 0; a < 3; ++a) o[a] = add(b[a], columns[k][a]);
      float up = ups[k];
      float c = weights[k];
      // The column at position 0 gets no diagonal waves, even on a mesh that no edge holds.
      if (!greater(up, 0.0f) || !(secondary[2] || secondary[3])) continue;
      // Both secondary waves run along the same diagonal of the mesh.
      float along = mul(kTwoPi, mul(add(up, v), 0.5f));
      float q = mul(add(c, v), 0.5f);
      for (int wave = 2; wave < 4; ++wave) {
        if (!secondary[wave]) continue;
        float t = add(mul(along, d->numbers[wave]), phi[wave]);
        float sn = table_sin(sine, t);
        float sg = mul(sn, ga[wave]);
        o[0] = add(o[0], mul(sg, c));
        o[1] = add(o[1], mul(mul(table_cos(sine, t), q), ga[wave]));
        // Along the third axis wave 2 grows towards the last row and wave 3 towards the first: at
        // v = 0.25 their factors are 0.25 and 0.75.
        o[2] = add(o[2], wave == 2 ? mul(sg, v) : mul(mul(below, sn), ga[wave]));
      }
    }
  }
}

// How far the draw lies between two updates, from 0 to 1. At a rate of 60, a draw 8,000,000 ns
// after the update gives 0.48. A missing time, a draw earlier than the update or a full step gone
// by gives 1, which shows the current positions.
float clock_progress(uint64_t update, uint64_t draw, int32_t rate) {
  if (update == 0 || draw == 0 || draw < update || rate <= 0) return 1.0f;
  uint64_t elapsed = draw - update;
  if (elapsed >= 1000000000ull / (uint64_t)rate) return 1.0f;
  // The check above keeps elapsed * rate below about 1e9, so the product can't overflow.
  return x87_store_f32((double)(elapsed * (uint64_t)rate) / 1e9);
}

// Keeps the address of the caller's slot, which must stay valid until the release clears it. *slot
// must be null on entry and is set only on success.
int slot_job_create(SlotJob** slot, GameplayContext* ctx, const WorldConstants* const* draw_record, void* effects) {
  if (!slot || *slot || !ctx || !ctx->initialised || !ctx->module || !draw_record) return ZARN_EINVAL;
  SlotJob* job = (SlotJob*)calloc(1, sizeof *job);
  if (!job) return ZARN_ENOMEM;
  job->node.ops = slot_job_node_ops();
  job->context = ctx;
  job->module = ctx->module;
  job->draw_record = draw_record;
  job->effects = effects;
  job->wind_base = 0.5f;
  job->wind_delta = 0.25f;
  job->pending_slot = -1;
  job->release_slot = -1;
  const ActorNeighbourOps* a = actor_neighbours();
  // Done before the parity toggle is touched, so a failed insertion needs nothing but the free.
  int rc = a->effect_insert(a->context, effects, SLOT_JOB_BUCKET, &job->node);
  if (rc != ZARN_OK) {
    free(job);
    return rc;
  }
  WaveSettings* waves = &job->module->waves;
  for (uint32_t i = 0; i < WAVE_SLOTS; ++i) {
    job->slots[i].world_id = WAVE_WORLD_NONE;
    // Neighbouring slots get opposite parities, which spreads mesh uploads over alternate ticks.
    // The toggle lives in the module, so the next job carries on the alternation.
    job->slots[i].parity = waves->parity_toggle & 1u;
    waves->parity_toggle = (waves->parity_toggle & 1u) ^ 1u;
  }
  job->slot = slot;
  *slot = job;
  return ZARN_OK;
}

int slot_job_release(SlotJob* job, int* done) {
  if (done) *done = 0;
  if (!job || !done) return ZARN_EINVAL;
  if (job->members || job->restoring || pending(job)) return ZARN_EBUSY;
  // Stays set if a mesh is still held, which bars new members, objects and updates. A later call
  // resumes, since the slots already emptied pass through without effect.
  job->closing = 1;
  for (WaveSlot& s : job->slots) {
    if (!mesh_release(&s)) return ZARN_EBUSY;
    borrows_return(&s);
    slot_reset(&s);
  }
  const ActorNeighbourOps* a = actor_neighbours();
  a->effect_unlink(a->context, job->effects, &job->node);
  // Both outside pointers are cleared only if they still name this job, and before it is freed.
  if (job->context && job->context->slot_job == job) job->context->slot_job = nullptr;
  if (job->slot && *job->slot == job) *job->slot = nullptr;
  free(job);
  *done = 1;
  return ZARN_OK;
}

int slot_job_destroy(SlotJob** slot) {
  if (!slot) return ZARN_EINVAL;
  // An empty slot counts as destroyed, so a repeated call succeeds.
  if (!*slot) return ZARN_OK;
  int done = 0;
  int rc = slot_job_release(*slot, &done);
  if (rc != ZARN_OK) return rc;
  if (!done) return ZARN_EBUSY;
  *slot = nullptr;
  return ZARN_OK;
}

// Empties the slots but keeps the job. *progress holds the slot reached, so a call that answered
// busy can be repeated with the same counter and goes on from there. Unfinished additions and
// removals end along with their slot.
int slot_job_clear(SlotJob* job, uint32_t* progress, int* out) {
  if (out) *out = 0;
  if (!job || !progress || !out || *progress > WAVE_SLOTS) return ZARN_EINVAL;
  if (job->closing || job->restoring) return ZARN_EBUSY;
  for (uint32_t i = *progress; i < WAVE_SLOTS; ++i) {
    WaveSlot* s = &job->slots[i];
    *progress = i;
    if (!mesh_release(s)) return ZARN_EBUSY;
    borrows_return(s);
    slot_reset(s);
    if (job->pending_slot == (int32_t)i) {
      job->pending_slot = -1;
      job->pending_object = nullptr;
    }
    if (job->release_slot == (int32_t)i) job->release_slot = -1;
  }
  *progress = WAVE_SLOTS;
  *out = 1;
  return ZARN_OK;
}

// Each join must be matched by a leave, because slot_job_release refuses while members remain.
int slot_job_member_join(SlotJob* job) {
  if (!job) return ZARN_EINVAL;
  if (job->closing || job->members == UINT64_MAX) return ZARN_ENODATA;
  if (job->restoring) return ZARN_EBUSY;
  ++job->members;
  return ZARN_OK;
}

int slot_job_member_leave(SlotJob* job) {
  if (!job || job->members == 0) return ZARN_EINVAL;
  --job->members;
  return ZARN_OK;
}

// *out is 1 only when the object was linked and borrowed. ZARN_OK with 0 means that no slot was
// left for a new description.
int slot_job_object_add(SlotJob* job, const SlotJobObject* ref, const uint8_t* parameters, uint64_t size, int* out) {
  if (out) *out = 0;
  if (!job || !ref || !ref->object || !parameters || size < WAVE_PARAMETERS_READ || !out || job->closing)
    return ZARN_EINVAL;
  if (!job_usable(job)) return ZARN_EINVAL;
  if (pending(job) || job->restoring) return ZARN_EBUSY;
  if (holds(job, ref->object)) return ZARN_EINVAL;  // one slot per object
  int32_t rate = 0;
  int rc = game_module_step_rate_get(job->module, &rate);
  if (rc != ZARN_OK) return rc;
  WaveDescription d;
  rc = wave_description_build(parameters, size, rate, &d);
  if (rc != ZARN_OK) return rc;

  WaveSlot* s = nullptr;
  // An occupied slot with the same world and description comes first; a free one is taken only if
  // none matches.
  for (WaveSlot& c : job->slots)
    if (c.object_count && c.world_id == ref->world_id && memcmp(&c.description, &d, sizeof d) == 0) {
      s = &c;
      break;
    }
  if (!s)
    for (WaveSlot& c : job->slots)
      if (slot_free(&c)) {
        s = &c;
        break;
      }
  if (!s) return ZARN_OK;  // not animated: drawn as it stands
  // A full matching slot is an error; no second slot is opened for the same description.
  if (s->object_count >= WAVE_SLOT_OBJECTS) return ZARN_ENOSPC;

  bool fresh = s->object_count == 0;
  bool hollow = slot_hollow(s);
  if (fresh || hollow) {
    if (fresh) {
      s->description = d;
      s->world_id = ref->world_id;
    }
    // Recorded before the set-up, so that a failure whose mesh can't be released still names the
    // slot and object to cancel.
    job->pending_slot = slot_index(job, s);
    job->pending_object = ref->object;
    rc = slot_setup(job, s, ref->object);
    // Borrowed last, so a failed set-up has no borrow to give back.
    if (rc == ZARN_OK && !world_object_borrow(ref->object)) rc = ZARN_EBUSY;
    if (rc != ZARN_OK) {
      setup_undo(job, s, hollow);
      return rc;
    }
  } else if (!world_object_borrow(ref->object)) {
    return ZARN_EBUSY;
  }
  s->objects[s->object_count] = ref->object;
  s->handles[s->object_count] = ref->handle;
  ++s->object_count;
  s->active = 1;
  job->pending_slot = -1;
  job->pending_object = nullptr;
  *out = 1;
  return ZARN_OK;
}

int slot_job_object_remove(SlotJob* job, const SlotJobObject* ref, int* out) {
  if (out) *out = 0;
  if (!job || !ref || !out) return ZARN_EINVAL;
  if (job->restoring) return ZARN_EBUSY;
  // An earlier removal emptied this slot but couldn't release its mesh. Only the same world and
  // handle may finish it; others are told to wait.
  if (job->release_slot >= 0) {
    if (job->release_world != ref->world_id || job->release_handle != ref->handle) return ZARN_EBUSY;
    WaveSlot* s = &job->slots[job->release_slot];
    if (!mesh_release(s)) return ZARN_EBUSY;
    slot_reset(s);
    job->release_slot = -1;
    *out = 1;
    return ZARN_OK;
  }
  for (WaveSlot& s : job->slots) {
    if (s.world_id != ref->world_id) continue;
    for (uint64_t i = 0; i < s.object_count && i < WAVE_SLOT_OBJECTS; ++i) {
      if (!s.objects[i] || s.handles[i] != ref->handle) continue;
      WorldObject* o = s.objects[i];
      uint64_t last = s.object_count - 1;
      // The last entry fills the gap, keeping the list packed so that object_count is the next
      // free index. Removing index 0 of three moves entry 2 to 0 and leaves a count of 2.
      s.objects[i] = s.objects[last];
      s.handles[i] = s.handles[last];
      s.objects[last] = nullptr;
      s.handles[last] = 0;
      s.object_count = last;
      world_object_return(o);
      *out = 1;
      if (s.object_count) return ZARN_OK;
      s.active = 0;
      if (!mesh_release(&s)) {
        // The object is already unlinked and returned, hence *out is 1 despite the busy answer.
        // Only the mesh is still owed, and repeating the call with the same reference releases it.
        job->release_slot = slot_index(job, &s);
        job->release_world = ref->world_id;
        job->release_handle = ref->handle;
        return ZARN_EBUSY;
      }
      slot_reset(&s);
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

int slot_job_pending_cancel(SlotJob* job, const WorldObject* o) {
  if (!job || !o) return ZARN_EINVAL;
  if (job->pending_slot < 0) return ZARN_OK;
  if (job->pending_object != o) return ZARN_EBUSY;
  WaveSlot* s = &job->slots[job->pending_slot];
  // A restored slot whose set-up got as far as a mesh or grid no longer counts as hollow, so its
  // count is tested too. Otherwise the undo would wipe its restored entries.
  setup_undo(job, s, slot_hollow(s) || s->object_count != 0);
  return job->pending_slot < 0 ? ZARN_OK : ZARN_EBUSY;
}

// The wind runs in straight lines, each lasting one second, from wind_base to wind_base +
// wind_delta. At the end of a line the target becomes the new base, so the wind has no jump there.
int slot_job_wind_step(SlotJob* job) {
  if (!job) return ZARN_EINVAL;
  if (job->closing || job->restoring || pending(job)) return ZARN_EBUSY;
  if (!job_usable(job)) return ZARN_EINVAL;
  GameModule* m = job->module;
  const MeshNeighbourOps* n = mesh_neighbours();
  int rc = n->course_data_ready(n->context, m);
  if (rc != ZARN_OK) return rc;
  if (m->course_id < 0 || (uint32_t)m->course_id >= kCourses) return ZARN_ERANGE;
  const WaveSettings* w = &m->waves;
  uint32_t klass = w->course_wind_class[m->course_id];
  // A class outside the table of three falls back to a fixed amplitude.
  float a = klass < 3 ? w->wind_amplitude[klass] : 0.15f;
  int32_t rate = 0;
  rc = game_module_step_rate_get(m, &rate);
  if (rc != ZARN_OK) return rc;
  // A rate of 0 would send the phase to infinity and every vertex to NaN.
  if (rate <= 0) return ZARN_EINVAL;
  job->step_rate = rate;
  job->wind_phase = add(job->wind_phase, div(1.0f, x87_i32_to_f32(rate)));
  if (at_least(job->wind_phase, 1.0f)) {
    job->wind_phase = sub(job->wind_phase, 1.0f);
    job->wind_base = add(job->wind_base, job->wind_delta);
    job->wind_delta = random_float(random_of(job), neg(a), a);
    float target = add(job->wind_base, job->wind_delta);
    // Trims the change so that the next target stays within the limits: with a base of 0.75, a
    // drawn change of 0.1 and a maximum of 0.8, the change becomes 0.05.
    if (less(target, w->wind_minimum)) job->wind_delta = sub(w->wind_minimum, job->wind_base);
    if (greater(target, w->wind_maximum)) job->wind_delta = sub(w->wind_maximum, job->wind_base);
  }
  job->wind = add(job->wind_base, mul(job->wind_delta, job->wind_phase));
  return ZARN_OK;
}

int slot_job_update(SlotJob* job) {
  int rc = slot_job_wind_step(job);
  if (rc != ZARN_OK) return rc;
  GameModule* m = job->module;
  const WaveSettings* w = &m->waves;
  // Cleared first, so with the animation off or the clock failing the draw gets a progress of 1
  // and doesn't blend.
  job->update_time = 0;
  if (!w->animate) return ZARN_OK;
  uint64_t now = 0;
  if (monotonic_now_ns(&now) == ZARN_OK) job->update_time = now;
  GameplayContext* ctx = job->context;
  uint32_t frame = race_session_tick_get(ctx->session_link ? ctx->session_link : &ctx->session);
  const MeshNeighbourOps* n = mesh_neighbours();
  for (WaveSlot& s : job->slots) {
    if (!s.object_count || !s.mesh) continue;
    const WaveDescription* d = &s.description;
    float g = response(d, job->wind);
    for (int k = 0; k < 4; ++k) {
      // Phases run faster in stronger wind, since the response scales the speed as well as the
      // swing.
      s.phases[k] = add(s.phases[k], mul(g, d->speeds[k]));
      if (at_least(s.phases[k], 1.0f)) s.phases[k] = sub(s.phases[k], 1.0f);
    }
    // wave_evaluate divides by the rows less one and sizes its output by the rows, so only the two
    // layouts that mesh_build makes are let through.
    if (!s.grid || (s.rows != 2 && s.rows != 5)) return ZARN_EINVAL;
    uint32_t count = s.rows * WAVE_COLUMNS;
    memcpy(s.previous, s.current, sizeof s.current);
    wave_evaluate(&s, job->wind, w->amplitude_scale, m->sine, s.current);
    // With a different vertex count the old positions belong to no matching layout, so blending
    // starts afresh from the current ones.
    if (s.vertex_count != count) memcpy(s.previous, s.current, sizeof s.current);
    s.vertex_count = count;
    // Positions are computed on each update but uploaded only on ticks whose lowest bit equals the
    // slot's parity, every second one.
    if ((frame & 1u) == s.parity && !n->mesh_update(n->context, s.mesh, &s.current[0][0], count * 12))
      return ZARN_EIO;
    // One component above the limit moves both. The limit is per step: at a rate of 60 a scroll
    // must exceed about 0.06 per second.
    if (greater(d->scroll[0], 0.001f) || greater(d->scroll[1], 0.001f))
      for (int k = 0; k < 2; ++k) {
        s.offsets[k] = add(s.offsets[k], d->scroll[k]);
        if (at_least(s.offsets[k], 1.0f)) s.offsets[k] = sub(s.offsets[k], 1.0f);
      }
  }
  return ZARN_OK;
}

namespace {

// A failed draw call: the draw context's sticky error, or 5.
int draw_failure(void* draw_context) {
  const ScriptActorNeighbourOps* sn = script_actor_neighbours();
  int rc = sn->draw_error(sn->context, draw_context);
  return rc != ZARN_OK ? rc : ZARN_EIO;
}

// Blends the vertices once per slot, then draws them for each visible object with that object's
// own transform and texture.
int slot_draw(const WaveSlot* s, const SlotJobDrawRequest* r, float t) {
  const ScriptActorNeighbourOps* sn = script_actor_neighbours();
  const MeshNeighbourOps* n = mesh_neighbours();
  float vertices[WAVE_VERTICES_MAX][3];
  if (s->vertex_count > WAVE_VERTICES_MAX) return ZARN_ERANGE;
  if (at_least(t, 1.0f)) {
    memcpy(vertices, s->current, s->vertex_count * 12);
  } else {
    for (uint32_t i = 0; i < s->vertex_count; ++i)
      for (int a = 0; a < 3; ++a) vertices[i][a] = lerp(s->previous[i][a], s->current[i][a], t);
  }
  int rc = sn->render_state_push(sn->context, r->draw_context, WAVE_RENDER_BLEND);
  // A full render-state stack is reported as busy. Nothing was pushed, so returning without the
  // pop is right.
  if (rc != ZARN_OK) return rc == ZARN_ENOSPC ? ZARN_EBUSY : rc;
  for (uint64_t i = 0; i < s->object_count && i < WAVE_SLOT_OBJECTS && rc == ZARN_OK; ++i) {
    const WorldObject* o = s->objects[i];
    if (!o || !sn->section_shown(sn->context, o) || sn->box_in_view(sn->context, r->draw_context, o->bounds) != 1)
      continue;
    if (!s->mesh) {
      if (!world_object_draw(o, r->draw_context, r->view, nullptr, nullptr, nullptr, nullptr, 0))
        rc = draw_failure(r->draw_context);
      continue;
    }
    void* texture = nullptr;
    rc = n->object_texture(n->context, o, &texture);
    // Leaves the loop instead of returning, so that the pop below still balances the push.
    if (rc != ZARN_OK) break;
    if (!n->mesh_draw(n->context, r->draw_context, s->mesh, texture, o->lit.transform, s->offsets, &vertices[0][0],
                      s->vertex_count))
      rc = draw_failure(r->draw_context);
  }
  sn->render_state_pop(sn->context, r->draw_context);
  return rc;
}

}  // namespace

int slot_job_draw(SlotJob* job, const SlotJobDrawRequest* r) {
  if (!job || !r) return ZARN_EINVAL;
  if (job->closing || job->restoring || pending(job)) return ZARN_EBUSY;
  const WorldConstants* w = job->draw_record ? *job->draw_record : nullptr;
  if (!job->module || !w) return ZARN_EINVAL;
  if (!job->module->waves.draw) return ZARN_OK;
  if (!r->draw_context || r->draw_context != w->draw_context) return ZARN_ENODATA;
  float t = clock_progress(job->update_time, r->draw_time, job->step_rate);
  for (const WaveSlot& s : job->slots) {
    if (!s.object_count) continue;
    // The first failing slot ends the draw, and the slots after it are not drawn.
    int rc = slot_draw(&s, r, t);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

namespace {

// Valid only while node is the first member of SlotJob, so that both share one address.
SlotJob* job_of(EffectNode* node) { return (SlotJob*)(void*)node; }

EffectResult node_release(EffectNode* node) {
  int done = 0;
  int rc = slot_job_release(job_of(node), &done);
  // Once done is reported the job is freed and its node with it, so the caller must not touch the
  // node again.
  return effect_result_make(rc, 0, done != 0);
}
EffectResult node_done(EffectNode*, EffectNode*) { return effect_result_make(ZARN_OK, 0, true); }
EffectResult node_draw(EffectNode* node, const EffectDrawArgs* record) {
  if (!record) return effect_result_make(ZARN_EINVAL, 0, false);
  SlotJobDrawRequest r = {record->draw_context, record->view_setup, record->command_list, 0};
  // Without a clock reading the time is 0, for which clock_progress gives 1.
  if (monotonic_now_ns(&r.draw_time) != ZARN_OK) r.draw_time = 0;
  return effect_result_make(slot_job_draw(job_of(node), &r), 0, false);
}
EffectResult node_update(EffectNode* node, const EffectUpdateRecord*) {
  return effect_result_make(slot_job_update(job_of(node)), 0, false);
}
EffectResult node_step(EffectNode*) { return effect_result_make(ZARN_OK, 0, false); }

// Filled by position; node_done serves two entries, as the job has nothing to do for either.
const EffectNodeOps kOps = {node_release, node_done, node_done, node_draw, node_update, node_step};

}  // namespace

const EffectNodeOps* slot_job_node_ops(void) { return &kOps; }
