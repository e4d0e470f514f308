/*
 * Hangs emitters and rotating sprites on a part of a world object, steps and draws them, and turns
 * them into save records and back. The attach functions build a node, create the actor's
 * attachment block on first use and push the node at the head of its particle list. After that the
 * owner works on one node at a time; emitter_step and sprite_draw read the part's transform anew,
 * so the effect follows the part. Spawning, emitting, projecting and drawing go through the
 * controller_neighbours() table. An emitter told to stop is still stepped until its particles are
 * gone, and only then counts as finished.
 */
#include "game/actors/particle_attachment.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller_internal.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

using namespace ctl;

namespace {

// The time step handed to every emit call, 1/60 rounded to single, whatever the simulation rate.
const float kEmitStep = 0.016666668f;

// local x the part's current transform, for a point (w 1) and a direction (w 0).
int world_emission(EmitterAttachment* e, WorldObject* o, int32_t part) {
  // The transform is fetched before either vector is written, so a failure leaves the old world
  // position and direction in place.
  float m[16];
  int rc = world_object_part_transform_get(o, part, m);
  if (rc != ZARN_OK) return rc;
  x87_vec4_mul_mat4(e->world_position, e->local_position, m);
  x87_vec4_mul_mat4(e->world_direction, e->local_direction, m);
  return ZARN_OK;
}

int attachments_of(ActorAttachments** slot) {
  if (*slot) return ZARN_OK;
  *slot = (ActorAttachments*)calloc(1, sizeof(ActorAttachments));
  return *slot ? ZARN_OK : ZARN_ENOMEM;
}

// The cast turns a delta of -1 into 0xFFFFFFFF, and unsigned wrap-around makes adding it a
// subtraction: 5 becomes 4. The kind must be set before the call, since it decides whether sprites
// moves too.
void count(ParticleAttachment* n, int delta) {
  if (!n->counters) return;
  n->counters->all += (uint32_t)delta;
  if (n->kind == PARTICLE_SPRITE) n->counters->sprites += (uint32_t)delta;
}

// particle_restore relies on the newest node being the head to find the sprite it has just
// attached.
void push(ActorAttachments* a, ParticleAttachment* n) {
  n->next = a->particles;
  a->particles = n;
  count(n, 1);
}

// Builds a node that is not yet in a list or counted. *out stays null on failure, and both
// allocations and a spawned emitter are given back. The description is copied, but counters and
// the object are kept as pointers that later calls read, so they must outlive the node.
int emitter_build(ParticleAttachment** out, GameModule* module, ParticleCounters* counters, void* effects,
                  WorldObject* o, const EmitterDescription* d) {
  *out = nullptr;
  ParticleAttachment* n = (ParticleAttachment*)calloc(1, sizeof *n);
  EmitterAttachment* e = (EmitterAttachment*)calloc(1, sizeof *e);
  if (!n || !e) {
    free(n);
    free(e);
    return ZARN_ENOMEM;
  }
  n->module = module;
  n->counters = counters;
  n->kind = PARTICLE_EMITTER;
  n->payload = e;
  n->object = o;
  n->part = d->part;
  e->description = *d;
  e->effects = effects;
  memcpy(e->local_position, d->position, 12);
  // The direction's w stays at calloc's 0, so the part's translation moves the position but not
  // the direction.
  e->local_position[3] = 1.0f;
  memcpy(e->local_direction, d->direction, 12);
  const ControllerNeighbourOps* c = controller_neighbours();
  int rc = c->emitter_spawn(c->context, effects, d->definition, &module->random, &e->emitter);
  // Filling the world vectors now makes an unreadable part transform fail the build instead of the
  // first step.
  if (rc == ZARN_OK) rc = world_emission(e, o, d->part);
  if (rc != ZARN_OK) {
    if (e->emitter) c->emitter_release(c->context, e->emitter);
    free(e);
    free(n);
    return rc == ZARN_ENOMEM ? rc : (rc == ZARN_OK ? ZARN_ENOTSUP : rc);
  }
  *out = n;
  return ZARN_OK;
}

void put_f(uint8_t* p, float v) { store_le32(p, x87_bits32(v)); }
float get_f(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }

}  // namespace

int emitter_attach(ActorAttachments** slot, GameModule* module, ParticleCounters* counters, void* effects,
                   WorldObject* o, const EmitterDescription* d) {
  if (!slot || !module || !o || !d || !o->model_link) return ZARN_EINVAL;
  // A part past the model's nodes is no error: with 5 nodes, part 5 returns ZARN_OK with nothing
  // attached and *slot untouched, so success does not prove that a node was added.
  if (d->part >= (int32_t)o->model_link->node_count) return ZARN_OK;
  ParticleAttachment* n;
  int rc = emitter_build(&n, module, counters, effects, o, d);
  if (rc != ZARN_OK) return rc;
  rc = attachments_of(slot);
  if (rc != ZARN_OK) {
    particle_release(n);
    return rc;
  }
  push(*slot, n);
  return ZARN_OK;
}

int sprite_attach(ActorAttachments** slot, GameModule* module, ParticleCounters* counters, WorldObject* o,
                  const SpriteDescription* d) {
  if (!slot || !module || !o || !d) return ZARN_EINVAL;
  ParticleAttachment* n = (ParticleAttachment*)calloc(1, sizeof *n);
  if (!n) return ZARN_ENOMEM;
  n->module = module;
  n->counters = counters;
  n->kind = PARTICLE_SPRITE;
  n->object = o;
  // The sprite number is stored unchecked; sprite_draw refuses one above PARTICLE_SPRITE_MAX.
  n->sprite = d->sprite;
  n->sprite_part = d->part;
  n->rotation_speed = d->rotation_speed;
  memcpy(n->colour, d->colour, sizeof n->colour);
  n->size = d->size;
  int rc = attachments_of(slot);
  if (rc != ZARN_OK) {
    free(n);
    return rc;
  }
  push(*slot, n);
  return ZARN_OK;
}

int emitter_step(ParticleAttachment* n) {
  if (!n || n->kind != PARTICLE_EMITTER || !n->payload) return ZARN_EINVAL;
  EmitterAttachment* e = n->payload;
  if (e->finished) return ZARN_OK;
  int rc = world_emission(e, n->object, n->part);
  if (rc != ZARN_OK) return rc;
  const ControllerNeighbourOps* c = controller_neighbours();
  EmitterStateView state = {};
  // A stopping emitter is stepped with the emit flag at 0. The count is read before the emit, so
  // when the last particle goes during one step, the next step sets finished.
  if (e->stop) {
    rc = c->emitter_state(c->context, e->emitter, &state);
    if (rc != ZARN_OK) return rc;
    if ((int32_t)state.count <= 0) {
      e->finished = 1;
      return ZARN_OK;
    }
    return c->emitter_emit(c->context, e->emitter, e->world_position, e->world_direction, 0, kEmitStep) == ZARN_OK
               ? ZARN_OK
               : ZARN_ENOTSUP;
  }
  if (c->emitter_emit(c->context, e->emitter, e->world_position, e->world_direction, 1, kEmitStep) != ZARN_OK)
    return ZARN_ENOTSUP;
  rc = c->emitter_state(c->context, e->emitter, &state);
  if (rc != ZARN_OK) return rc;
  // A running emitter ends by itself when the lifetime read after the emit is no longer above 0;
  // later steps and draws then return at once.
  if (!greater(state.lifetime, 0.0f)) e->finished = 1;
  return ZARN_OK;
}

void emitter_stop(ParticleAttachment* n) {
  if (n && n->kind == PARTICLE_EMITTER && n->payload) n->payload->stop = 1;
}

// Does not unlink the node: the owner must take it off the list first, or the list keeps a pointer
// to freed memory.
void particle_release(ParticleAttachment* n) {
  if (!n) return;
  if (n->payload) {
    const ControllerNeighbourOps* c = controller_neighbours();
    if (n->payload->emitter) c->emitter_release(c->context, n->payload->emitter);
    free(n->payload);
  }
  // Reads the node's kind and counters, so it has to come before the free.
  count(n, -1);
  free(n);
}

int emitter_draw(ParticleAttachment* n, void* dc) {
  if (!n || !dc || n->kind != PARTICLE_EMITTER || !n->payload) return ZARN_EINVAL;
  if (n->payload->finished) return ZARN_OK;
  const ControllerNeighbourOps* c = controller_neighbours();
  int rc = c->emitter_draw(c->context, dc, n->payload->emitter, PARTICLE_EMITTER_TEXTURE);
  if (rc != ZARN_OK) return rc;
  int status = c->draw_status(c->context, dc);
  return status;
}

int sprite_step(ParticleAttachment* n) {
  if (!n || n->kind != PARTICLE_SPRITE) return ZARN_EINVAL;
  n->angle = add(n->angle, x87_i32_to_f32(n->rotation_speed));
  // A full turn restarts at 0 and drops the excess: 350 with a speed of 15 gives 365, which
  // becomes 0 and not 5. After a step the angle is strictly between -360 and 360.
  if (at_least(n->angle, 360.0f) || !greater(n->angle, -360.0f)) n->angle = 0.0f;
  return ZARN_OK;
}

int sprite_draw(ParticleAttachment* n, void* dc) {
  if (!n || !dc || n->kind != PARTICLE_SPRITE) return ZARN_EINVAL;
  float m[16];
  int rc = world_object_part_transform_get(n->object, n->sprite_part, m);
  if (rc != ZARN_OK) return rc;
  const ControllerNeighbourOps* c = controller_neighbours();
  // Elements 12 to 14 are the translation, so the sprite sits at the part's origin.
  const float point[4] = {m[12], m[13], m[14], 1.0f};
  float clip[4];
  rc = c->sprite_project(c->context, dc, point, clip);
  if (rc != ZARN_OK) return rc;
  // Outside the clip volume, behind the camera included, nothing is drawn.
  float w = clip[3];
  // The limits count as inside: with w 2, an x of 2 is drawn and 2.5 is not. Only the centre is
  // tested, so the whole sprite disappears when its centre leaves the view.
  auto outside = [w](float v) { return greater(v, w) || less(v, neg(w)); };
  if (!greater(w, 0.0f) || outside(clip[0]) || outside(clip[1])) return ZARN_OK;
  if (n->sprite > PARTICLE_SPRITE_MAX) return ZARN_ERANGE;
  float size = mul(c->sprite_scale(c->context, dc), n->size);
  const float k = 0.017453292f;
  float turn = x87_equal_f32(n->angle, 0.0f) ? 0.0f : mul(k, n->angle);
  rc = c->sprite_emit(c->context, dc, point, n->sprite, size, n->colour, turn);
  // Sprites 1 and 4 are drawn a second time turned the other way; at turn 0 both would coincide,
  // so one is enough.
  if (rc == ZARN_OK && !x87_equal_f32(turn, 0.0f) && (n->sprite == 1 || n->sprite == 4))
    rc = c->sprite_emit(c->context, dc, point, n->sprite, size, n->colour, neg(turn));
  // The context's status is asked even after a failed emit and takes precedence; an emit failure
  // alone becomes ZARN_EIO.
  int status = c->draw_status(c->context, dc);
  if (status != ZARN_OK) return status;
  return rc == ZARN_OK ? ZARN_OK : ZARN_EIO;
}

// ---- records ---------------------------------------------------------------------------------------

int particle_save(const ParticleAttachment* n, const ActorSpawnContext* ctx, void* stream) {
  if (!n || !ctx || !stream) return ZARN_EINVAL;
  uint32_t id = 0;
  if (!world_object_identity(ctx, n->object, &id)) return ZARN_ENODATA;
  if (n->kind == PARTICLE_SPRITE) {
    // The fields fill the first 40 bytes and the rest of the record stays zero.
    uint8_t b[SPRITE_RECORD_SIZE] = {};
    store_le32(b, id);
    for (int k = 0; k < 4; ++k) store_le32(b + 4 + 4 * k, n->colour[k]);
    put_f(b + 20, n->size);
    store_le32(b + 24, n->sprite);
    store_le32(b + 28, (uint32_t)n->sprite_part);
    store_le32(b + 32, (uint32_t)n->rotation_speed);
    put_f(b + 36, n->angle);
    return controller_record_write(stream, b, sizeof b);
  }
  if (n->kind != PARTICLE_EMITTER || !n->payload) return ZARN_ENOTSUP;
  const EmitterAttachment* e = n->payload;
  uint8_t b[EMITTER_RECORD_SIZE + EMITTER_STATE_RECORD_SIZE] = {};
  store_le32(b, id);
  store_le32(b + 4, (uint32_t)n->part);
  store_le32(b + 8, e->stop);
  store_le32(b + 12, e->finished);
  // This order is part of the record layout: the vectors start at bytes 16, 32, 48 and 64.
  // particle_restore repeats it and also reads offsets 16 and 64 directly.
  const float* vecs[4] = {e->local_position, e->world_position, e->world_direction, e->local_direction};
  for (int v = 0; v < 4; ++v)
    for (int k = 0; k < 4; ++k) put_f(b + 16 + 16 * v + 4 * k, vecs[v][k]);
  uint32_t size = EMITTER_RECORD_SIZE;
  // Only an unfinished emitter carries state, giving 84 + 232 = 316 bytes instead of 84. The
  // finished word at byte 12 tells the reader whether to expect it.
  if (!e->finished) {
    const ControllerNeighbourOps* c = controller_neighbours();
    EmitterStateView state = {};
    int rc = c->emitter_state(c->context, e->emitter, &state);
    if (rc != ZARN_OK) return rc;
    uint8_t* s = b + EMITTER_RECORD_SIZE;
    memcpy(s, e->description.definition, EMITTER_DEFINITION_SIZE);
    put_f(s + 216, state.lifetime);
    store_le32(s + 220, state.count);
    s[224] = state.flags[0];
    s[225] = state.flags[1];
    store_le32(s + 228, state.value);
    size += EMITTER_STATE_RECORD_SIZE;
  }
  return controller_record_write(stream, b, size);
}

// The record does not hold its kind, so the caller must supply the one it was saved with. The
// saved identity must be that of the actor's own object.
int particle_restore(ActorAttachments** slot, ActorSpawnContext* ctx, ParticleCounters* counters, void* effects,
                     Actor* actor, uint32_t kind, void* stream) {
  if (!slot || !ctx || !ctx->module || !actor || !stream) return ZARN_EINVAL;
  WorldObject* o = actor_object(actor);
  uint32_t mine = 0;
  if (!o || !world_object_identity(ctx, o, &mine)) return ZARN_EINVAL;
  if (kind == PARTICLE_SPRITE) {
    uint8_t b[SPRITE_RECORD_SIZE];
    int rc = controller_record_read(stream, b, sizeof b);
    if (rc != ZARN_OK) return rc;
    if (load_le32(b) != mine) return ZARN_ENOTSUP;
    SpriteDescription d = {};
    for (int k = 0; k < 4; ++k) d.colour[k] = load_le32(b + 4 + 4 * k);
    d.size = get_f(b + 20);
    d.sprite = load_le32(b + 24);
    d.part = (int32_t)load_le32(b + 28);
    d.rotation_speed = (int32_t)load_le32(b + 32);
    rc = sprite_attach(slot, ctx->module, counters, o, &d);
    // sprite_attach starts the angle at 0, so the saved one can only be set afterwards.
    if (rc == ZARN_OK) (*slot)->particles->angle = get_f(b + 36);
    return rc;
  }
  if (kind != PARTICLE_EMITTER) return ZARN_ENOTSUP;
  uint8_t b[EMITTER_RECORD_SIZE];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  if (load_le32(b) != mine) return ZARN_ENOTSUP;
  uint32_t finished = load_le32(b + 12);
  uint8_t s[EMITTER_STATE_RECORD_SIZE] = {};
  if (!finished) {
    rc = controller_record_read(stream, s, sizeof s);
    if (rc != ZARN_OK) return rc;
  }
  EmitterDescription d = {};
  memcpy(d.definition, s, EMITTER_DEFINITION_SIZE);
  d.part = (int32_t)load_le32(b + 4);
  for (int k = 0; k < 3; ++k) {
    d.position[k] = get_f(b + 16 + 4 * k);
    d.direction[k] = get_f(b + 64 + 4 * k);
  }
  ParticleAttachment* n;
  // The build computes world vectors from the part's present transform, so the saved flags, state
  // and vectors must be written after it.
  rc = emitter_build(&n, ctx->module, counters, effects, o, &d);
  if (rc != ZARN_OK) return rc;
  EmitterAttachment* e = n->payload;
  e->stop = load_le32(b + 8);
  e->finished = finished;
  if (!finished) {
    EmitterStateView state = {get_f(s + 216), load_le32(s + 220), {s[224], s[225]}, load_le32(s + 228)};
    const ControllerNeighbourOps* c = controller_neighbours();
    rc = c->emitter_state_set(c->context, e->emitter, &state);
    float* vecs[4] = {e->local_position, e->world_position, e->world_direction, e->local_direction};
    for (int v = 0; v < 4; ++v)
      for (int k = 0; k < 4; ++k) vecs[v][k] = get_f(b + 16 + 16 * v + 4 * k);
  }
  if (rc == ZARN_OK) rc = attachments_of(slot);
  if (rc != ZARN_OK) {
    particle_release(n);
    return rc;
  }
  // The node joins the list only once everything has succeeded, so a failed restore leaves no
  // half-built emitter there.
  push(*slot, n);
  return ZARN_OK;
}
