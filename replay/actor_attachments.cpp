/*
 * Saves and restores an actor's attachments as one block of a replay stream. The writer checks the
 * whole set first, then emits the header and the payloads. Reading takes two calls that share an
 * AttachmentReadProgress: the first reads the header and the controller, the second everything
 * behind them. The block puts no marker between payloads, so both directions must keep the same
 * order. Actor records reach these functions through the op wrappers that
 * replay_attachment_ops_fill puts in a table, and failures go through fail, which logs them and
 * returns the code.
 */
#include "replay/actor_attachments.h"

#include <stdio.h>
#include <stdlib.h>

#include "game/actors/attachments.h"
#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "game/actors/particle_attachment.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"

namespace {

// Indexes kStages, so the two lists must keep the same order and length.
enum Stage { STAGE_HEADER, STAGE_CONTROLLER, STAGE_UV, STAGE_TEXTURE, STAGE_IMPULSE, STAGE_PARTICLE, STAGE_SPLINE };
const char* const kStages[] = {"header", "controller", "uv", "texture", "impulse", "particle", "spline"};

// Accepts null for o and stream, so argument checks can report through it too, and returns rc so
// that a caller can log and leave in one statement. Callers with no particle kind to report pass
// 0.
int fail(const WorldObject* o, const SnapshotStream* stream, Stage stage, int rc, int32_t controller,
         uint32_t kind) {
  const Actor* a = o ? o->actor : nullptr;
  fprintf(stderr,
          "REPLAY_ATTACHMENT_FAILURE stage=%s error=%d bytes=%u class=%u id=%u controller=%d particle_kind=%u\n",
          kStages[stage], rc, stream ? (unsigned)stream->used : 0u, a ? (unsigned)a->klass : 0u,
          a ? (unsigned)a->id : 0u, controller, (unsigned)kind);
  return rc;
}

// The controller type a header's code names, -1 for none or an unknown code.
int32_t type_of_code(const AttachmentReadProgress* p) {
  // The result goes into log lines alone; the restore itself works from the raw code.
  if (!(p->flags & ATTACHMENT_HAS_CONTROLLER)) return -1;
  for (uint32_t t = 0; t < CONTROLLER_TYPE_COUNT; ++t)
    if (controller_replay_code(t) == p->code) return (int32_t)t;
  return -1;
}

// The restored particles went in at the head one by one; the first count of them turn
// back into list order.
void reverse_head(ActorAttachments* set, uint32_t count) {
  // With count 3 and a list of c, b, a, x, the loop builds a, b, c in done and stops with n at x,
  // which is then joined behind c. A list shorter than count ends the loop early.
  ParticleAttachment* done = nullptr;
  ParticleAttachment* n = set->particles;
  for (uint32_t i = 0; i < count && n; ++i) {
    ParticleAttachment* next = n->next;
    n->next = done;
    done = n;
    n = next;
  }
  // A count of 0 or an empty list leaves the set as it was.
  if (!done) return;
  ParticleAttachment* tail = done;
  while (tail->next) tail = tail->next;
  tail->next = n;
  set->particles = done;
}

struct OpsContext {
  void* effects;
};
// One context serves all tables: a later replay_attachment_ops_fill replaces effects for those
// filled earlier as well. The pointer is borrowed and not freed here.
OpsContext g_context = {nullptr};

// The three wrappers turn the table's untyped stream back into a SnapshotStream. They ignore their
// first argument, since the particle restore reads g_context directly.
int op_write(void*, const ActorAttachments* set, const WorldObject* o, const ActorSpawnContext* course,
             void* stream) {
  return actor_attachments_write(set, o, course, static_cast<SnapshotStream*>(stream));
}
int op_begin(void*, ActorAttachments** set, ActorController** controller, Actor* actor, WorldObject* o,
             const ActorScriptContext* actors, void* stream, AttachmentReadProgress* p) {
  return actor_attachments_read_begin(set, controller, actor, o, actors, static_cast<SnapshotStream*>(stream), p);
}
int op_finish(void*, ActorAttachments* set, WorldObject* o, const ActorScriptContext* actors, void* stream,
              AttachmentReadProgress* p) {
  return actor_attachments_read_rest(set, o, actors, static_cast<SnapshotStream*>(stream), p);
}

}  // namespace

int actor_attachments_write(const ActorAttachments* set, const WorldObject* o, const ActorSpawnContext* course,
                            SnapshotStream* stream) {
  if (!set || !o || !course || !stream) return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, -1, 0);
  const ActorController* ctl = set->controller;
  const int32_t type = ctl ? (int32_t)ctl->type : -1;
  if (stream->format != SNAPSHOT_FORMAT_CURRENT) return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, type, 0);
  uint8_t h[ATTACHMENT_HEADER_SIZE] = {};
  uint64_t particles = 0, splines = 0;
  uint32_t bad_kind = 0;
  // Kinds take one byte each from offset 20, so kinds 1, 3, 2 fill bytes 20 to 22. Particles past
  // the limit get no byte but are still counted, which lets the overflow check below see them.
  for (const ParticleAttachment* n = set->particles; n; n = n->next, ++particles) {
    if (n->kind < PARTICLE_EFFECT || n->kind > PARTICLE_SPRITE) {
      // The first bad kind is kept for the log. Kind 0 is recorded as 255, because 0 in bad_kind
      // means that none was found.
      if (!bad_kind) bad_kind = n->kind ? n->kind : 0xFFu;
    } else if (particles < ATTACHMENT_PARTICLES_MAX) {
      h[20 + particles] = (uint8_t)n->kind;
    }
  }
  for (const CarriedSpline* n = set->splines; n; n = n->next) ++splines;
  // This check and the next come before the first write, so a refused set leaves the stream
  // untouched. The controller type must also be in range before controller_replay_code gets it.
  if ((ctl && ctl->type >= CONTROLLER_TYPE_COUNT) || bad_kind)
    return fail(o, stream, STAGE_HEADER, ZARN_ENOTSUP, type, bad_kind);
  if (particles > ATTACHMENT_PARTICLES_MAX || splines > INT32_MAX)
    return fail(o, stream, STAGE_HEADER, ZARN_EOVERFLOW, type, 0);
  uint8_t flags = 0;
  if (ctl) flags |= ATTACHMENT_HAS_CONTROLLER;
  if (set->uv_scroll) flags |= ATTACHMENT_HAS_UV_SCROLL;
  if (set->texture) flags |= ATTACHMENT_HAS_TEXTURE;
  if (set->impulse) flags |= ATTACHMENT_HAS_IMPULSE;
  if (particles) flags |= ATTACHMENT_HAS_PARTICLES;
  if (splines) flags |= ATTACHMENT_HAS_SPLINES;
  h[0] = flags;
  h[4] = ctl ? (uint8_t)controller_replay_code(ctl->type) : 0;
  h[8] = set->impulse ? 1 : 0;
  store_le32(h + 12, (uint32_t)particles);
  store_le32(h + 16, (uint32_t)splines);
  // From here on a failure leaves the parts already written in the stream; nothing is rolled back
  // here.
  int rc = snapshot_stream_write(stream, h, sizeof h);
  if (rc != ZARN_OK) return fail(o, stream, STAGE_HEADER, rc, type, 0);
  if (ctl && (rc = controller_save(ctl, course, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_CONTROLLER, rc, type, 0);
  if (set->uv_scroll && (rc = uv_scroll_save(set->uv_scroll, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_UV, rc, type, 0);
  if (set->texture && (rc = texture_animation_save(set->texture, course, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_TEXTURE, rc, type, 0);
  if (set->impulse && (rc = impulse_save(set->impulse, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_IMPULSE, rc, type, 0);
  // Walks the same order as the kind bytes in the header, since the reader restores particle i by
  // kind byte i.
  for (const ParticleAttachment* n = set->particles; n; n = n->next)
    if ((rc = particle_save(n, course, stream)) != ZARN_OK) return fail(o, stream, STAGE_PARTICLE, rc, type, n->kind);
  for (const CarriedSpline* n = set->splines; n; n = n->next)
    if ((rc = spline_carry_save(n, course, stream)) != ZARN_OK) return fail(o, stream, STAGE_SPLINE, rc, type, 0);
  return ZARN_OK;
}

int actor_attachments_read_begin(ActorAttachments** set, ActorController** controller, Actor* actor,
                                 WorldObject* o, const ActorScriptContext* actors, SnapshotStream* stream,
                                 AttachmentReadProgress* p) {
  // *set must come in null: the new set is stored there without releasing an old one.
  if (!set || *set || !controller || !actor || !o || !actors || !actors->spawn || !stream || !p)
    return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, -1, 0);
  *p = {};
  if (stream->format != SNAPSHOT_FORMAT_CURRENT) return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, -1, 0);
  uint8_t h[ATTACHMENT_HEADER_SIZE];
  int rc = snapshot_stream_read(stream, h, sizeof h);
  if (rc != ZARN_OK) return fail(o, stream, STAGE_HEADER, rc, -1, 0);
  p->flags = h[0];
  p->code = h[4];
  p->impulse = h[8];
  p->particle_count = load_le32(h + 12);
  p->spline_count = load_le32(h + 16);
  const int32_t type = type_of_code(p);
  // The particle limit must hold before the loop below indexes h and kinds. A spline count of
  // 0x80000000 or more turns negative in the cast, which matches the writer's INT32_MAX limit.
  if (p->particle_count > ATTACHMENT_PARTICLES_MAX || (int32_t)p->spline_count < 0)
    return fail(o, stream, STAGE_HEADER, ZARN_ERANGE, type, 0);
  const bool particles = (p->flags & ATTACHMENT_HAS_PARTICLES) != 0;
  const bool splines = (p->flags & ATTACHMENT_HAS_SPLINES) != 0;
  // Flag and count must agree both ways: the particle flag with a count of 0 is refused, and so is
  // a count of 2 without the flag.
  if (p->flags > ATTACHMENT_FLAGS_MAX || particles != (p->particle_count != 0) || splines != (p->spline_count != 0))
    return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, type, 0);
  for (uint32_t i = 0; i < p->particle_count; ++i) {
    p->kinds[i] = h[20 + i];
    if (p->kinds[i] < PARTICLE_EFFECT || p->kinds[i] > PARTICLE_SPRITE)
      return fail(o, stream, STAGE_HEADER, ZARN_ENOTSUP, type, p->kinds[i]);
  }
  if ((p->flags & ATTACHMENT_HAS_CONTROLLER) && (p->code < 1 || p->code > CONTROLLER_TYPE_COUNT))
    return fail(o, stream, STAGE_CONTROLLER, ZARN_ENOTSUP, type, 0);
  *set = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  if (!*set) return fail(o, stream, STAGE_HEADER, ZARN_ENOMEM, type, 0);
  // If this fails, *set stays allocated and is the caller's to release. The controller comes back
  // through its own pointer; set->controller is not assigned here.
  if ((p->flags & ATTACHMENT_HAS_CONTROLLER) &&
      (rc = controller_restore(controller, actors->spawn, actor, p->code, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_CONTROLLER, rc, type, 0);
  return ZARN_OK;
}

// The stream must stand where actor_attachments_read_begin left it, just behind the controller,
// and p must be the progress which that call filled in.
int actor_attachments_read_rest(ActorAttachments* set, WorldObject* o, const ActorScriptContext* actors,
                                SnapshotStream* stream, AttachmentReadProgress* p) {
  if (!set || !o || !actors || !stream || !p) return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, -1, 0);
  const int32_t type = type_of_code(p);
  Actor* a = o->actor;
  ActorSpawnContext* spawn = actors->spawn;
  // Apart from a controller the set must still be empty, as the code below builds both lists from
  // nothing. The particle count is tested again because p has been through the caller's hands and
  // the count bounds the index into kinds.
  if (!a || !spawn || set->uv_scroll || set->texture || set->impulse || set->particles || set->splines ||
      p->particle_count > ATTACHMENT_PARTICLES_MAX)
    return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, type, 0);
  int rc;
  if ((p->flags & ATTACHMENT_HAS_UV_SCROLL) && (rc = uv_scroll_restore(&set->uv_scroll, spawn, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_UV, rc, type, 0);
  GameRandom* random = spawn->module ? &spawn->module->random : nullptr;
  if ((p->flags & ATTACHMENT_HAS_TEXTURE) &&
      (rc = texture_animation_restore(&set->texture, spawn, random, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_TEXTURE, rc, type, 0);
  if (p->flags & ATTACHMENT_HAS_IMPULSE) {
    // The impulse byte matters only under its flag; without the flag it is not looked at.
    if (p->impulse != 1) return fail(o, stream, STAGE_IMPULSE, ZARN_ENOTSUP, type, 0);
    if ((rc = impulse_restore(&set->impulse, spawn, p->impulse, stream)) != ZARN_OK)
      return fail(o, stream, STAGE_IMPULSE, rc, type, 0);
  }
  ActorAttachments* slot = set;
  uint32_t made = 0;
  for (; made < p->particle_count; ++made) {
    const uint32_t kind = p->kinds[made];
    rc = kind < PARTICLE_EFFECT || kind > PARTICLE_SPRITE
             ? ZARN_ENOTSUP
             : particle_restore(&slot, spawn, actors->counters, g_context.effects, a, kind, stream);
    if (rc != ZARN_OK) {
      // On failure too, the finished particles are put in list order and stay in the set. made
      // does not include the one that failed.
      reverse_head(set, made);
      return fail(o, stream, STAGE_PARTICLE, rc, type, kind);
    }
  }
  reverse_head(set, made);
  // Splines are appended through the address of the last next pointer, so they keep stream order
  // and need no reversal.
  CarriedSpline** tail = &set->splines;
  for (uint32_t i = 0; i < p->spline_count; ++i) {
    rc = spline_carry_restore(tail, spawn, a, stream);
    if (*tail) tail = &(*tail)->next;
    if (rc != ZARN_OK) return fail(o, stream, STAGE_SPLINE, rc, type, 0);
  }
  return ZARN_OK;
}

void replay_attachment_ops_fill(AttachmentRecordOps* ops, void* effects) {
  if (!ops) return;
  g_context.effects = effects;
  *ops = {&g_context, op_write, op_begin, op_finish};
}
