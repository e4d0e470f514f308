/*
 * Keeps particle emitters as fixed-length rings of points, together with the trails that add a
 * colour per point and the sets that own emitters by slot. An ops table in the emitter picks plain
 * or trail behaviour for releasing, allocating, freeing and resetting points, and a null entry
 * falls back to the built-in function where one exists. Set-up turns an emitter definition into a
 * ring length and allocates the points. Emission then overwrites one point per call, moving down
 * the ring, and drawing patches the emitter's render state just before it is pushed. Sets share
 * one definition library, which the first set opens and the last one closes through a release that
 * can be resumed.
 */
#include "scene/effects/particle_emitter.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_random.h"
#include "gfx/draw/draw_state.h"
#include "gfx/effects/trails.h"
#include "gfx/model/model_pose.h"
#include "gfx/texture/effect_textures.h"
#include "host/float/x87.h"

namespace {

void copy4(float to[4], const float from[4]) { memcpy(to, from, 16); }

// Tests the word's bit pattern read as a float, not as an integer: 0xBF800000 (-1.0f) is negative,
// while a phase in 0..0x7FFF reads as zero or a tiny positive number and is not.
bool word_is_negative(uint32_t word) { return x87_from_bits32(word) < 0.0f; }

// ---- Trail table ----

int trail_release_op(ParticleEmitter** slot) {
  // The colours belong to the trail but are reached here through the emitter, so they go before
  // the default release frees the emitter. Nulling the pointer keeps particle_trail_delete from
  // freeing them twice.
  if (slot && *slot && (*slot)->trail) {
    free((*slot)->trail->colours);
    (*slot)->trail->colours = nullptr;
  }
  return particle_emitter_release_default(slot);
}

// The colours must end up null as well as freed, because trail_alloc_points_op refuses a trail
// that still has some.
void trail_free_points_op(ParticleEmitter* e) {
  if (e && e->trail) {
    free(e->trail->colours);
    e->trail->colours = nullptr;
  }
  particle_emitter_free_points_builtin(e);
}

// A 0 may leave the points allocated; they stay with the emitter until its points are freed or it
// is released.
int trail_alloc_points_op(ParticleEmitter* e) {
  if (!particle_emitter_alloc_points_builtin(e)) return 0;
  if (!e->trail || e->trail->colours) return 0;
  e->trail->colours = (float(*)[4])malloc((size_t)e->count * 16u);
  return e->trail->colours ? 1 : 0;
}

int trail_reset_points_op(ParticleEmitter* e, const float v[4]) {
  if (!particle_emitter_reset_points_builtin(e, v)) return 0;
  // An emitter without a ring has no colours to clear, so this succeeds just as the built-in reset
  // does for a count of 0 or less.
  if (e->count <= 0) return 1;
  if (!e->trail || !e->trail->colours) return 0;
  memset(e->trail->colours, 0, (size_t)e->count * 16u);
  return 1;
}

// The set's table releases a set slot in the form of an emitter slot; both records begin
// with their table.
int set_release_op(ParticleEmitter** slot) {
  return particle_emitter_set_release_step(reinterpret_cast<ParticleEmitterSet**>(slot));
}

const ParticleEmitterOps kPlain = {particle_emitter_release_default, nullptr, nullptr, nullptr};
const ParticleEmitterOps kTrail = {trail_release_op, trail_free_points_op, trail_alloc_points_op,
                                   trail_reset_points_op};
const ParticleEmitterOps kSet = {set_release_op, nullptr, nullptr, nullptr};

int alloc_points(ParticleEmitter* e) {
  return e->ops && e->ops->alloc_points ? e->ops->alloc_points(e) : particle_emitter_alloc_points_builtin(e);
}

// The ring length of a life: ceil(life x 60), 0 for a life that gives no usable ring.
int64_t ring_length(float life) {
  const float points = life * 60.0f;
  if (!(points > 0.0f) || points > 4294967296.0f) return points > 0.0f ? (int64_t)PARTICLE_RING_MAX + 1 : 0;
  return x87_ceil_f32_to_int(points);
}

}  // namespace

// Adds modulo 32768, in unsigned arithmetic so that a negative step wraps without signed overflow:
// 5 plus -9 gives 0x7FFC, or 32764.
void angle15_add(int32_t* word, int32_t step) {
  if (word) *word = (int32_t)(((uint32_t)*word + (uint32_t)step) & 0x7FFFu);
}

const ParticleEmitterOps* particle_emitter_plain_ops(void) { return &kPlain; }
const ParticleEmitterOps* particle_trail_ops(void) { return &kTrail; }
const ParticleEmitterOps* particle_emitter_set_ops(void) { return &kSet; }

// ---- Emitters ----

int particle_emitter_create(ParticleEmitter** slot) {
  if (!slot || *slot) return 0;
  // Zero-filled, so the spin phase word starts at 0 and a spawn keeps that phase.
  ParticleEmitter* e = (ParticleEmitter*)calloc(1, sizeof(ParticleEmitter));
  if (!e) return 0;
  e->ops = &kPlain;
  // No real ring length equals -1, so the first successful length in set-up counts as a change and
  // allocates the points.
  e->count = -1;
  e->render_state.textures[0] = e->render_state.textures[1] = -1;
  e->render_state.textures[2] = e->render_state.textures[3] = -1;
  e->enabled = 1;
  *slot = e;
  return 1;
}

// Refuses to run over existing arrays, so the old points have to be freed first. If just one of
// the two allocations succeeds the result is 0 and that array stays with the emitter for a later
// free.
int particle_emitter_alloc_points_builtin(ParticleEmitter* e) {
  if (!e || e->positions || e->velocities || e->count < 1 || (uint32_t)e->count > PARTICLE_POINTS_MAX) return 0;
  e->positions = (float(*)[4])malloc((size_t)e->count * 16u);
  e->velocities = (float(*)[4])malloc((size_t)e->count * 16u);
  e->capacity = (uint64_t)e->count;
  return e->positions && e->velocities ? 1 : 0;
}

void particle_emitter_free_points_builtin(ParticleEmitter* e) {
  if (!e) return;
  free(e->positions);
  free(e->velocities);
  e->positions = nullptr;
  e->velocities = nullptr;
  e->capacity = 0;
}

// Copies the vector into positions and velocities alike, which makes its fourth float the
// visibility mark of all the points: above 0 they count as visible, otherwise none do.
int particle_emitter_reset_points_builtin(ParticleEmitter* e, const float v[4]) {
  if (!e || !v) return 0;
  e->write_index = 0;
  if (e->count <= 0) return 1;
  if (!e->positions || !e->velocities || e->capacity < (uint64_t)e->count) return 0;
  for (int32_t i = 0; i < e->count; ++i) {
    copy4(e->positions[i], v);
    copy4(e->velocities[i], v);
  }
  // The count follows the marks the points now carry, so later emissions over them keep it
  // in step (and never below 0) whatever the vector's fourth float is.
  e->visible_count = v[3] > 0.0f ? e->count : 0;
  return 1;
}

// Follows the table's convention of 1 for done, with an empty slot counting as done. The trail
// pointer is not followed, since the trail belongs to its own holder.
int particle_emitter_release_default(ParticleEmitter** slot) {
  if (!slot || !*slot) return 1;
  ParticleEmitter* e = *slot;
  free(e->positions);
  free(e->velocities);
  free(e);
  *slot = nullptr;
  return 1;
}

int particle_emitter_reset_points(ParticleEmitter* e, const float v[4]) {
  if (!e) return 0;
  return e->ops && e->ops->reset_points ? e->ops->reset_points(e, v) : particle_emitter_reset_points_builtin(e, v);
}

void particle_emitter_free_points(ParticleEmitter* e) {
  if (!e) return;
  if (e->ops && e->ops->free_points)
    e->ops->free_points(e);
  else
    particle_emitter_free_points_builtin(e);
}

// Turns the table's 1 or 0 into a status: 0 when released or already empty, 16 when the release
// did not finish, 22 for a null slot or a table with no release.
int particle_emitter_release(ParticleEmitter** slot) {
  if (!slot) return 22;
  if (!*slot) return 0;
  ParticleEmitter* e = *slot;
  const ParticleEmitterOps* ops = e->ops ? e->ops : &kPlain;
  if (!ops->release) return 22;
  return ops->release(slot) ? 0 : 16;
}

int particle_emitter_setup(ParticleEmitter* e, const EmitterDefinition* d, uint32_t start_phase,
                           const float matrix[16], const float position[4], const RenderStateRecord* rs,
                           GameRandom* random) {
  if (!e || !d || !matrix || !position || !rs || !random) return 0;
  // A stop time of 0 or more is the life itself; a negative one selects the mean. With a mean of 1
  // and a range of 1 the mean becomes 1.5, so a stop time of -1 gives a ring of 90 points and a
  // stop time of 2 gives 120.
  const float mean = d->lifetime_range * 0.5f + d->lifetime_mean;
  const float life = d->stop_time >= 0.0f ? d->stop_time : mean;
  const int64_t n = ring_length(life);
  // Longer rings are refused before anything changes.
  if (n > (int64_t)PARTICLE_RING_MAX) return 0;
  if (n < 1) {
    // A life that gives no ring (NaN, infinite, zero or negative) leaves the emitter
    // unusable until a good set-up.
    particle_emitter_free_points(e);
    e->count = -1;
    e->started = 0;
    return 0;
  }

  e->frame_count = d->frame_count;
  e->frame_rate = d->frame_rate;
  e->layer_index = (int32_t)d->blend_index;
  e->first_texture = (int32_t)d->texture_selector;
  if (d->frame_count >= 2) {
    const uint32_t r = random_next(random);
    // Puts 23 random bits under the exponent of 1.0, giving a float in [1, 2), so the start frame
    // falls in [0, frame_count). Low bits of 0x400000 give 1.5, which for 4 frames starts at 2.0.
    // The generator is advanced here only for definitions with two or more frames.
    const float f = x87_from_bits32((r & 0x7FFFFFu) | 0x3F800000u);
    e->frame = (f - 1.0f) * (float)d->frame_count + 0.0f;
  } else {
    e->frame = 0.0f;
  }
  // The sign is what emission reads: a negative stop time is carried over and makes each emitted
  // point turn the phase.
  e->spin_mode = d->stop_time < 0.0f ? d->stop_time : mean + d->stop_time;

  const bool changed = n != (int64_t)e->count;
  if (changed) e->count = (int32_t)n;
  // An emission given a null vector repeats these values, so they need a start before the first
  // one.
  copy4(e->last_position, position);
  copy4(e->last_velocity, position);
  copy4(e->last_colour, position);

  emitter_state_setup(&e->state, (uint32_t)e->count * d->count, d->ghosts, life, d->ghost_spacing, d->drift,
                      d->time_scale, position);
  // The landed configuration takes the start phase as a float: -1 asks for a draw, and a
  // kept phase goes in as its 15-bit value.
  const float seed = word_is_negative(start_phase) ? -1.0f : (float)(start_phase & 0x7FFFu);
  emitter_state_apply_definition(&e->state, d, matrix, position, seed, random);
  emitter_state_bounds(&e->state);
  for (int i = 0; i < 3; ++i) {
    e->bounds_min[i] = e->state.bounds_min[i];
    e->bounds_max[i] = e->state.bounds_max[i];
  }
  e->bounds_min[3] = e->bounds_max[3] = 0.0f;

  // A set-up that keeps the ring length also keeps the old points and their visibility marks; a
  // caller wanting a fresh ring must reset it. When the length changes, the order is free,
  // allocate, reset, as allocation refuses existing arrays and the reset writes into the new ones.
  if (changed) {
    particle_emitter_free_points(e);
    if (!alloc_points(e)) return 0;
    if (!particle_emitter_reset_points(e, position)) return 0;
  }
  e->started = 1;
  e->render_state = *rs;
  // Forces blend bits 15 to 17 to 4 and control bits 5 to 25 to 0x100000. The draw preparation
  // later writes blend bits 2 to 6 and control bits 26 to 31, so neither step disturbs the other's
  // fields.
  e->render_state.blend = (e->render_state.blend & ~(7u << 15)) | (4u << 15);
  e->render_state.control = (e->render_state.control & ~(0x1FFFFFu << 5)) | (0x100000u << 5);
  return 1;
}

int particle_emitter_emit(ParticleEmitter* e, const float position[4], const float velocity[4], uint8_t visible,
                          float time_step) {
  if (!e) return 0;
  // A disabled emitter reports success and leaves the ring, phase and frame untouched.
  if (!e->enabled) return 1;
  if (e->count <= 0 || e->write_index < 0 || e->write_index >= e->count || e->capacity < (uint64_t)e->count ||
      !e->positions || !e->velocities)
    return 0;
  const int32_t i = e->write_index;
  // Compares the mark of the point about to be overwritten with the new one, so it must run before
  // the copies below. Visible replaced by hidden takes one off, hidden replaced by visible adds
  // one, and like for like changes nothing.
  if (e->velocities[i][3] > 0.0f) {
    if (!visible) e->visible_count -= 1;
  } else if (visible) {
    e->visible_count += 1;
  }
  if (position) copy4(e->last_position, position);
  if (velocity) copy4(e->last_velocity, velocity);
  copy4(e->positions[i], e->last_position);
  e->positions[i][3] = 0.0f;
  copy4(e->velocities[i], e->last_velocity);
  // The fourth float is replaced by the mark in the ring only; last_velocity keeps the caller's
  // value.
  e->velocities[i][3] = visible ? 1.0f : 0.0f;
  // Steps the phase back by 9 for every whole ring length contained in state.count: 360 over a
  // ring of 90 gives 4, so the step is -36 and a phase of 0 becomes 32732.
  if (e->spin_mode < 0.0f) angle15_add(&e->state.random_index, -9 * (int32_t)(e->state.count / (uint32_t)e->count));
  // The ring is written downwards, so the newest point sits just above write_index and older ones
  // follow at rising indices, wrapping at count.
  e->write_index = i == 0 ? e->count - 1 : i - 1;
  e->frame = time_step * e->frame_rate + e->frame;
  if (x87_f32_to_int(e->frame) >= (int64_t)e->frame_count) e->frame = 0.0f;
  return 1;
}

// A return of 0 with drawn still 0 means there is nothing to draw, not an error: the emitter is
// disabled, has no visible point, or its texture selector is negative. Callers must test drawn
// before using the render state.
int particle_emitter_draw_prepare(ParticleEmitter* e, uint32_t pass, DrawContext* d, const ParticleLayerTable* layers,
                                  int* drawn) {
  if (drawn) *drawn = 0;
  if (!e || !d || !drawn) return 22;
  if (!e->enabled || e->visible_count == 0) return 0;
  // The frame offsets the definition's first texture: first texture 12 at frame 3.0 asks for index
  // 15.
  const int64_t index = x87_f32_to_int(e->frame) + (int64_t)e->first_texture;
  if (index < 0 || index > (int64_t)PARTICLE_TEXTURE_INDEX_MAX || !d->effect_textures) {
    draw_context_fail(d);
    return 22;
  }
  const int32_t selector = effect_texture_selector(d, (uint32_t)index);
  if (selector < 0) return 0;
  if (!layers || !layers->values || e->layer_index < 0 || (uint32_t)e->layer_index >= layers->count) {
    draw_context_fail(d);
    return 22;
  }
  RenderStateRecord* st = &e->render_state;
  st->blend = (st->blend & ~(0x1Fu << 2)) | ((layers->values[e->layer_index] & 0x1Fu) << 2);
  st->control = (st->control & 0x03FFFFFFu) | ((pass & 0x3Fu) << 26);
  st->textures[0] = (int16_t)((uint32_t)selector & 0xFFFFu);
  *drawn = 1;
  return 0;
}

// ---- Trails ----

int particle_trail_create(ParticleTrail* t) {
  if (!t || t->emitter || t->colours) return 22;
  if (!particle_emitter_create(&t->emitter)) return 12;
  t->emitter->ops = &kTrail;
  // The emitter keeps the trail's address, so the trail must not be moved or copied to another
  // place while the emitter lives.
  t->emitter->trail = t;
  return 0;
}

int particle_trail_create_phase0(ParticleTrail* t) {
  const int rc = particle_trail_create(t);
  if (rc == 0) t->emitter->state.random_index = 0;
  return rc;
}

int particle_trail_new(ParticleTrail** holder) {
  if (!holder || *holder) return 22;
  ParticleTrail* t = (ParticleTrail*)calloc(1, sizeof(ParticleTrail));
  if (!t) return 12;
  if (particle_trail_create(t) != 0) {
    free(t);
    return 12;
  }
  *holder = t;
  return 0;
}

int particle_trail_delete(ParticleTrail** holder) {
  if (!holder) return 22;
  ParticleTrail* t = *holder;
  if (!t) return 0;
  if (t->emitter) {
    const ParticleEmitterOps* ops = t->emitter->ops ? t->emitter->ops : &kPlain;
    // An unfinished release returns 16 with the trail and holder intact, so the call can be
    // repeated.
    if (!ops->release || !ops->release(&t->emitter)) return 16;
  }
  free(t->colours);
  free(t);
  *holder = nullptr;
  return 0;
}

int particle_trail_emit(ParticleTrail* t, const float position[4], const float velocity[4], const float colour[4],
                        uint8_t visible, float time_step) {
  if (!t || !t->emitter) return 22;
  ParticleEmitter* e = t->emitter;
  if (e->count <= 0 || e->write_index < 0 || e->write_index >= e->count || e->capacity < (uint64_t)e->count ||
      !t->colours)
    return 22;
  if (colour) copy4(e->last_colour, colour);
  // The colour goes in before the emission, which moves write_index on; afterwards it would land
  // on the wrong point. With a disabled emitter the index stays put and the next call overwrites
  // this colour.
  copy4(t->colours[e->write_index], e->last_colour);
  return particle_emitter_emit(e, position, velocity, visible, time_step) ? 0 : 5;
}

int particle_trail_draw(ParticleTrail* t, uint32_t pass, DrawContext* d, DrawCommandList* list,
                        const ParticleLayerTable* layers) {
  if (!t || !list || !d || !t->emitter) return 22;
  int drawn = 0;
  const int rc = particle_emitter_draw_prepare(t->emitter, pass, d, layers, &drawn);
  if (rc != 0) return rc;
  if (!drawn) return 0;
  // Past this test the state has been pushed, and both drawing branches run on to the single pop
  // below, which keeps the stack balanced even when drawing fails.
  if (!d->renderer || !draw_context_state_can_push(d) || draw_context_state_push(d) != 0) {
    draw_context_fail(d);
    return 22;
  }
  *d->state = t->emitter->render_state;
  // A ribbon carries the trail's colours; particles draw as the renderer draws them.
  if (t->emitter->draw_flag)
    trail_draw(d, list, t->emitter);
  else
    trail_emit(d, list, t->emitter, t);
  draw_context_state_pop(d);
  return draw_context_failed(d) ? 5 : 0;
}

// ---- Emitter sets ----

namespace {

int set_create(ParticleEmitterSet** slot, EmitterDefinitionLibrary* l, void* rider, void* scene, bool for_scene) {
  if (!slot || *slot || !l || (!for_scene && !rider) || l->closing) return 22;
  // The user count and the live library must agree: with users it has to be open already, and with
  // none it must not be.
  if (l->users > 0 ? !l->live : l->live != nullptr) return 22;
  ParticleEmitterSet* s = (ParticleEmitterSet*)calloc(1, sizeof(ParticleEmitterSet));
  if (!s) return 12;
  if (l->users <= 0 && (!emitter_definition_library_open(l) || !l->live)) {
    free(s);
    return 12;
  }
  // Counted only after the library is open, so a failed creation leaves the count as it was.
  l->users += 1;
  s->ops = &kSet;
  s->library = l;
  s->owner_rider = rider;
  s->scene = scene;
  *slot = s;
  return 0;
}

}  // namespace

int particle_emitter_set_create(ParticleEmitterSet** slot, EmitterDefinitionLibrary* library, void* rider) {
  return set_create(slot, library, rider, nullptr, false);
}

// Returns 1 for success and 0 for failure, the reverse of the status that
// particle_emitter_set_create passes on.
int particle_emitter_set_create_for_scene(ParticleEmitterSet** slot, EmitterDefinitionLibrary* library,
                                          void* scene) {
  return set_create(slot, library, nullptr, scene, true) == 0 ? 1 : 0;
}

int particle_emitter_set_release(ParticleEmitterSet** slot) {
  if (!slot) return 0;
  if (!*slot) return 1;
  const int rc = particle_emitter_set_release_step(slot);
  if (rc == 1) *slot = nullptr;
  return rc;
}

// Returns 1 when the set is gone and 0 when it must be called again. The phase and the cursor live
// in the set, so a repeated call resumes where the last one stopped, and the releasing flag turns
// away a nested call made while one is running.
int particle_emitter_set_release_step(ParticleEmitterSet** slot) {
  if (!slot || !*slot) return 1;
  ParticleEmitterSet* s = *slot;
  if (!s->library || s->releasing) return 0;
  s->releasing = 1;
  EmitterDefinitionLibrary* l = s->library;
  if (s->release_phase == 0) {
    l->users -= 1;
    // With two sets on a library, the first release takes the count to 1 and skips to phase 2; the
    // second takes it to 0 and goes through phase 1, which closes the library. Leaving phase 0 at
    // once ensures a retry does not drop the count again.
    if (l->users <= 0) {
      s->release_phase = 1;
      l->closing = 1;
    } else {
      s->release_phase = 2;
    }
  }
  if (s->release_phase == 1) {
    if (!emitter_definition_library_close(l) || l->live) {
      s->releasing = 0;
      return 0;
    }
    l->closing = 0;
    s->release_phase = 2;
  }
  while (s->release_cursor < EMITTER_SET_SLOTS) {
    ParticleEmitter** e = &s->emitters[s->release_cursor];
    if (*e) {
      // The cursor advances only past an emptied slot, so an emitter that does not finish is tried
      // again on the next call.
      if (!(*e)->ops || !(*e)->ops->release || !(*e)->ops->release(e) || *e) {
        s->releasing = 0;
        return 0;
      }
    }
    s->release_cursor += 1;
  }
  model_handle_release(&s->model);
  free(s);
  *slot = nullptr;
  return 1;
}

int particle_emitter_spawn(ParticleEmitterSet* s, int32_t id, int32_t attach, const float matrix[16],
                           const float position[4], const RenderStateRecord* rs, GameRandom* random,
                           int32_t* out_slot) {
  if (!s || !out_slot) return 0;
  *out_slot = -1;
  int32_t index = -1;
  for (int32_t i = 0; i < (int32_t)EMITTER_SET_SLOTS; ++i)
    if (!s->emitters[i]) {
      index = i;
      break;
    }
  // A full set is not a failure: the result is 1 with out_slot at -1, so callers have to check the
  // slot as well as the result.
  if (index < 0) return 1;
  if (!s->library || !matrix || !position || !rs || !random || id < 0) return 0;
  const EmitterDefinition* d = emitter_definition_get(s->library, (uint32_t)id);
  if (!d) return 0;
  if (!particle_emitter_create(&s->emitters[index])) return 0;
  ParticleEmitter* e = s->emitters[index];
  e->attach_index = attach;
  e->definition = d;
  if (!particle_emitter_setup(e, d, (uint32_t)e->state.random_index, matrix, position, rs, random)) return 0;
  if (!particle_emitter_reset_points(e, position)) return 0;
  *out_slot = index;
  return 1;
}

// An empty slot counts as released. Otherwise success needs both a 1 from the emitter's own
// release and a slot it has set to null.
int particle_emitter_slot_release(ParticleEmitterSet* s, int32_t index) {
  if (!s || index < 0 || index > 9) return 0;
  ParticleEmitter** e = &s->emitters[index];
  if (!*e) return 1;
  if (!(*e)->ops || !(*e)->ops->release) return 0;
  return (*e)->ops->release(e) && !*e ? 1 : 0;
}
