/*
 * Saves and restores an actor's attachment set as one block through three installed callbacks. The
 * write callback sums the set up in a header and then saves the parts. Reading takes two calls on
 * the same stream: read_begin checks the header, allocates the set and restores the controller,
 * then read_finish restores the rest. AttachmentReadProgress carries flags, counts and kinds from
 * the first call to the second. A failed read leaves what it has built so far in place.
 */
#include "tests/support/attachment_record_double.h"

#include <stdio.h>
#include <stdlib.h>

#include "game/actors/attachments.h"
#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/particle_attachment.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

enum Stage { STAGE_HEADER, STAGE_CONTROLLER, STAGE_UV, STAGE_TEXTURE, STAGE_IMPULSE, STAGE_PARTICLE, STAGE_SPLINE };
// Indexed by Stage, so both lists must keep the same order.
const char* const kStages[] = {"header", "controller", "uv", "texture", "impulse", "particle", "spline"};

AttachmentRecordDouble* of(void* c) { return static_cast<AttachmentRecordDouble*>(c); }

// Hands rc back unchanged, so a caller can report and return in one statement. The byte count
// stays 0 when the neighbour table has no stream_remaining, and class and id print as 0 without an
// actor.
int fail(const WorldObject* o, void* stream, Stage stage, int rc, int32_t controller, uint32_t kind) {
  uint64_t bytes = 0;
  const ControllerNeighbourOps* n = controller_neighbours();
  if (n->stream_remaining) n->stream_remaining(n->context, stream, &bytes);
  const Actor* a = o ? o->actor : nullptr;
  fprintf(stderr,
          "REPLAY_ATTACHMENT_FAILURE stage=%s error=%d bytes=%u class=%u id=%u controller=%d particle_kind=%u\n",
          kStages[stage], rc, (unsigned)bytes, a ? (unsigned)a->klass : 0u, a ? (unsigned)a->id : 0u, controller,
          (unsigned)kind);
  return rc;
}

// The controller type a header's code names, -1 for none.
int32_t type_of_code(const AttachmentReadProgress* p) {
  // Also ends in -1 when the flag is set but no type has the code. The result is used for failure
  // lines only; the restore works from the code itself.
  if (!(p->flags & ATTACHMENT_HAS_CONTROLLER)) return -1;
  for (uint32_t t = 0; t < CONTROLLER_TYPE_COUNT; ++t)
    if (controller_replay_code(t) == p->code) return (int32_t)t;
  return -1;
}

int write(void* c, const ActorAttachments* set, const WorldObject* o, const ActorSpawnContext* course, void* stream) {
  // Counts attempts, so a write that fails below is included.
  ++of(c)->writes;
  const ActorController* ctl = set->controller;
  const int32_t type = ctl ? (int32_t)ctl->type : -1;
  uint32_t state_only = 0;
  int rc = actor_record_stream_check(stream, &state_only);
  if (rc != ZARN_OK) return fail(o, stream, STAGE_HEADER, rc, type, 0);
  uint8_t h[ATTACHMENT_HEADER_SIZE] = {};
  uint64_t particles = 0, splines = 0;
  uint32_t bad_kind = 0;
  // Counting goes on past the maximum so the true length can be judged afterwards, while the bound
  // on the store keeps kinds inside the header. They start at byte 20 of 52, which leaves room for
  // 32.
  for (const ParticleAttachment* n = set->particles; n; n = n->next, ++particles) {
    if (n->kind < PARTICLE_EFFECT || n->kind > PARTICLE_SPRITE) {
      // Zero means no bad kind was found, so a node of kind 0 is noted as 0xFF. The first bad kind
      // is the one reported.
      if (!bad_kind) bad_kind = n->kind ? n->kind : 0xFFu;
    } else if (particles < ATTACHMENT_PARTICLES_MAX) {
      h[20 + particles] = (uint8_t)n->kind;
    }
  }
  for (const CarriedSpline* n = set->splines; n; n = n->next) ++splines;
  // These checks come before the first byte goes out, so a refused set writes nothing. A list that
  // is both too long and holds a bad kind reports ZARN_ENOTSUP.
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
  // The bytes between the fields stay zero from the initialiser.
  h[0] = flags;
  // A missing controller writes code 0, so readers must go by the flag and not by the code.
  h[4] = ctl ? (uint8_t)controller_replay_code(ctl->type) : 0;
  h[8] = set->impulse ? 1 : 0;
  store_le32(h + 12, (uint32_t)particles);
  store_le32(h + 16, (uint32_t)splines);
  rc = controller_record_write(stream, h, sizeof h);
  if (rc != ZARN_OK) return fail(o, stream, STAGE_HEADER, rc, type, 0);
  // The order of the parts is the format: read_begin takes the controller right after the header,
  // and read_finish expects the others in this same sequence.
  if (ctl && (rc = controller_save(ctl, course, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_CONTROLLER, rc, type, 0);
  if (set->uv_scroll && (rc = uv_scroll_save(set->uv_scroll, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_UV, rc, type, 0);
  if (set->texture && (rc = texture_animation_save(set->texture, course, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_TEXTURE, rc, type, 0);
  if (set->impulse && (rc = impulse_save(set->impulse, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_IMPULSE, rc, type, 0);
  for (const ParticleAttachment* n = set->particles; n; n = n->next)
    if ((rc = particle_save(n, course, stream)) != ZARN_OK) return fail(o, stream, STAGE_PARTICLE, rc, type, n->kind);
  for (const CarriedSpline* n = set->splines; n; n = n->next)
    if ((rc = spline_carry_save(n, course, stream)) != ZARN_OK) return fail(o, stream, STAGE_SPLINE, rc, type, 0);
  return ZARN_OK;
}

int read_begin(void* c, ActorAttachments** set, ActorController** controller, Actor* actor, WorldObject* o,
               const ActorScriptContext* actors, void* stream, AttachmentReadProgress* p) {
  ++of(c)->begins;
  uint8_t h[ATTACHMENT_HEADER_SIZE];
  int rc = controller_record_read(stream, h, sizeof h);
  if (rc != ZARN_OK) return fail(o, stream, STAGE_HEADER, rc, -1, 0);
  p->flags = h[0];
  p->code = h[4];
  p->impulse = h[8];
  p->particle_count = load_le32(h + 12);
  p->spline_count = load_le32(h + 16);
  const int32_t type = type_of_code(p);
  // Must precede the loop over kinds, which uses the count to index the header. The signed test
  // refuses spline counts from 0x80000000 up, matching the writer's INT32_MAX limit.
  if (p->particle_count > ATTACHMENT_PARTICLES_MAX || (int32_t)p->spline_count < 0)
    return fail(o, stream, STAGE_HEADER, ZARN_ERANGE, type, 0);
  const bool particles = (p->flags & ATTACHMENT_HAS_PARTICLES) != 0, splines = (p->flags & ATTACHMENT_HAS_SPLINES) != 0;
  // Flag and count have to agree: a particle flag with count 0 is refused, and so is a count of 3
  // without the flag.
  if (p->flags > ATTACHMENT_FLAGS_MAX || particles != (p->particle_count != 0) || splines != (p->spline_count != 0))
    return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, type, 0);
  if ((p->flags & ATTACHMENT_HAS_IMPULSE) && p->impulse != 1) return fail(o, stream, STAGE_HEADER, ZARN_ENOTSUP, type, 0);
  for (uint32_t i = 0; i < p->particle_count; ++i) {
    p->kinds[i] = h[20 + i];
    if (p->kinds[i] < PARTICLE_EFFECT || p->kinds[i] > PARTICLE_SPRITE)
      return fail(o, stream, STAGE_HEADER, ZARN_ENOTSUP, type, p->kinds[i]);
  }
  *set = static_cast<ActorAttachments*>(calloc(1, sizeof(ActorAttachments)));
  // The zeroed memory matters, because read_finish refuses a set that already has a part.
  if (!*set) return fail(o, stream, STAGE_HEADER, ZARN_ENOMEM, type, 0);
  if ((p->flags & ATTACHMENT_HAS_CONTROLLER) &&
      (rc = controller_restore(controller, actors->spawn, actor, p->code, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_CONTROLLER, rc, type, 0);
  return ZARN_OK;
}

// The restored nodes went in at the head one by one; the first count of them turn back
// into list order.
void reverse_head(ActorAttachments* set, uint32_t count) {
  // Nodes A, B, C put in at the head stand as C, B, A and come out as A, B, C. With a count of 2
  // only C and B turn, giving B, C, A.
  ParticleAttachment* done = nullptr;
  ParticleAttachment* n = set->particles;
  for (uint32_t i = 0; i < count && n; ++i) {
    ParticleAttachment* next = n->next;
    n->next = done;
    done = n;
    n = next;
  }
  // A count of 0 or an empty list leaves the set untouched.
  if (!done) return;
  ParticleAttachment* tail = done;
  while (tail->next) tail = tail->next;
  // Joins the turned nodes to those beyond the count, which would otherwise be lost.
  tail->next = n;
  set->particles = done;
}

int read_finish(void* c, ActorAttachments* set, WorldObject* o, const ActorScriptContext* actors, void* stream,
                AttachmentReadProgress* p) {
  AttachmentRecordDouble* d = of(c);
  ++d->finishes;
  const int32_t type = type_of_code(p);
  Actor* a = o->actor;
  ActorSpawnContext* spawn = actors->spawn;
  // The controller is left out of this test because read_begin may already have restored it.
  if (!a || !spawn || set->uv_scroll || set->texture || set->impulse || set->particles || set->splines)
    return fail(o, stream, STAGE_HEADER, ZARN_EINVAL, type, 0);
  int rc;
  if ((p->flags & ATTACHMENT_HAS_UV_SCROLL) && (rc = uv_scroll_restore(&set->uv_scroll, spawn, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_UV, rc, type, 0);
  GameRandom* random = spawn->module ? &spawn->module->random : nullptr;
  if ((p->flags & ATTACHMENT_HAS_TEXTURE) &&
      (rc = texture_animation_restore(&set->texture, spawn, random, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_TEXTURE, rc, type, 0);
  if ((p->flags & ATTACHMENT_HAS_IMPULSE) &&
      (rc = impulse_restore(&set->impulse, spawn, p->impulse, stream)) != ZARN_OK)
    return fail(o, stream, STAGE_IMPULSE, rc, type, 0);
  // particle_restore takes the address of a set pointer, so it gets a local copy and set stays
  // usable for the reversal.
  ActorAttachments* slot = set;
  uint32_t made = 0;
  rc = ZARN_OK;
  // The increment also runs after a failing call. If the third particle fails, made is 3: two
  // nodes are turned back and kinds[2] is the one reported.
  for (; rc == ZARN_OK && made < p->particle_count; ++made)
    rc = particle_restore(&slot, spawn, actors->counters, d->effects, a, p->kinds[made], stream);
  if (rc != ZARN_OK) {
    reverse_head(set, made - 1);
    return fail(o, stream, STAGE_PARTICLE, rc, type, p->kinds[made - 1]);
  }
  reverse_head(set, made);
  // Splines are appended through the last link, so they keep stream order and need no reversal.
  CarriedSpline** tail = &set->splines;
  for (uint32_t i = 0; i < p->spline_count; ++i) {
    rc = spline_carry_restore(tail, spawn, a, stream);
    if (*tail) tail = &(*tail)->next;
    if (rc != ZARN_OK) return fail(o, stream, STAGE_SPLINE, rc, type, 0);
  }
  return ZARN_OK;
}

}  // namespace

// The table holds this object's address, so the double must stay where it was built while
// installed.
AttachmentRecordDouble::AttachmentRecordDouble() : ops{this, write, read_begin, read_finish} {
  before = attachment_record_ops_install(&ops);
}
// Puts back the table found at construction, so nested doubles have to end in reverse order of
// creation.
AttachmentRecordDouble::~AttachmentRecordDouble() { attachment_record_ops_install(before); }
