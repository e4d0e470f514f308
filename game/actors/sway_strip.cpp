/*
 * Runs a mesh strip that swings sideways in place of a world object's flat quad. Creation borrows
 * the script instance and the object, registers and binds the actor, then builds a mesh of two
 * rows from the quad. Contacts feed the spring; each update moves the sway, damps it at every
 * turning point and uploads the vertices that draw later uses. A strong swing travels to linked
 * neighbours after a countdown. At rest the script's handler runs, or the strip is retired.
 * Retirement may need several calls, as the renderer can still hold the mesh.
 */
#include "game/actors/sway_strip.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/controller_internal.h"
#include "game/actors/mesh_neighbours.h"
#include "game/actors/model_quad.h"
#include "game/actors/script_actor_neighbours.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

// sin(k pi / 8) for k = 0..3, mirrored: the bulge across the columns.
const float kProfile[SWAY_STRIP_COLUMNS] = {0.0f, 0.38267f, 0.7071f, 0.92387f, 0.92387f, 0.7071f, 0.38267f, 0.0f};
const float kRestLimit = 0.01f;
const float kPassShare = 0.4f;
const float kPassMinimum = 0.25f;
const float kBulgeScale = 200.0f;
const float kVelocityScale = 0.1f;

// Answers that mean "try again"; latch does not keep them as errors.
bool busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// False when either value is NaN, because an unordered compare is neither less nor equal.
bool at_most(float a, float b) {
  int c = x87_compare_f32(a, b);
  return c == X87_LESS || c == X87_EQUAL;
}

// Clears the sign bit and leaves the rest of the pattern alone.
float magnitude(float x) { return x87_from_bits32(x87_bits32(x) & 0x7FFFFFFFu); }

bool context_ok(const ActorScriptContext* c) {
  return c && c->spawn && c->registry && c->registry->context && c->spawn->constants && c->spawn->tables &&
         c->script_instance;
}

// The first lasting error sticks and entry_check returns it from then on, so updates and draws
// stop. Retiring does not ask for it, so a failed strip can still be taken down.
void latch(SwayStrip* s, int rc) {
  if (rc != ZARN_OK && !busy(rc) && !s->error) s->error = rc;
}

// The lifetime's release, also called directly by make when the object cannot be borrowed. The
// strip may therefore be half made: the bound and held flags decide what is given back, and left
// and right may be null.
void sway_strip_free(void* user) {
  SwayStrip* s = (SwayStrip*)user;
  actor_unlink(&s->actor);
  if (s->actor.bound) actor_unbind(&s->actor);
  world_object_release(s->left);
  world_object_release(s->right);
  if (s->object_held) world_object_return(s->object);
  if (s->script_held) {
    const ScriptActorNeighbourOps* n = script_actor_neighbours();
    n->script_return(n->context, s->script_instance);
  }
  free(s);
}

// Two rows from corner 2r to corner 2r + 1, eight columns each.
void setup_from_quad(SwayStrip* s, const ModelQuad* q) {
  // Eight columns have seven gaps between them. From 0 to 14, column 3 lands on 14 * 3 / 7 = 6.
  const float seventh = S(x87_div_f32(1.0, 7.0f));
  for (uint32_t r = 0; r < SWAY_STRIP_ROWS; ++r) {
    uint32_t from = 2 * r, to = 2 * r + 1;
    for (uint32_t i = 0; i < SWAY_STRIP_COLUMNS; ++i) {
      float step = x87_u32_to_f32(i);
      uint32_t v = r * SWAY_STRIP_COLUMNS + i;
      auto along = [&](float a, float b) { return add(a, mul(mul(sub(b, a), step), seventh)); };
      for (int k = 0; k < 3; ++k) s->base[v][k] = along(q->positions[from][k], q->positions[to][k]);
      for (int k = 0; k < 2; ++k) s->uvs[v][k] = along(q->uvs[from][k], q->uvs[to][k]);
      for (int k = 0; k < 4; ++k) s->colours[v][k] = along(q->colours[from][k], q->colours[to][k]);
    }
  }
  s->columns = SWAY_STRIP_COLUMNS;
}

// Row 0 (and row 1 when both rows bend) pushed sideways by the current sway, uploaded.
int apply_sway(SwayStrip* s) {
  if (!s->mesh || s->columns != SWAY_STRIP_COLUMNS) return ZARN_EINVAL;
  // With a sway of 0.1 and a scale of 1, d is 20 and column 2 moves by 20 * 0.7071, about 14.1.
  // Columns 0 and 7 have profile 0 and stay fixed.
  float d = mul(mul(s->sway, s->setup.scale), kBulgeScale);
  // Starts from the resting shape each time, so displacements never add up from one update to the
  // next, and row 1 is flat unless both_rows is exactly 1.
  memcpy(s->vertices, s->base, sizeof s->vertices);
  for (uint32_t i = 0; i < SWAY_STRIP_COLUMNS; ++i) {
    float dx = mul(d, kProfile[i]);
    s->vertices[i][0] = add(s->base[i][0], dx);
    if (s->setup.both_rows == 1) s->vertices[SWAY_STRIP_COLUMNS + i][0] = add(s->base[SWAY_STRIP_COLUMNS + i][0], dx);
  }
  const MeshNeighbourOps* g = mesh_neighbours();
  return g->mesh_update(g->context, s->mesh, &s->vertices[0][0], sizeof s->vertices) ? ZARN_OK : ZARN_EIO;
}

int build_mesh(SwayStrip* s, const ModelQuad* q) {
  setup_from_quad(s, q);
  const MeshNeighbourOps* g = mesh_neighbours();
  void* dc = s->draw_record->draw_context;
  if (!g->mesh_create(g->context, dc, SWAY_STRIP_COLUMNS, SWAY_STRIP_ROWS, &s->mesh) || !s->mesh) return ZARN_EIO;
  // Kept so that draw can refuse the mesh under another draw context. If filling fails below, the
  // mesh stays in the strip and make's retire releases it.
  s->mesh_context = dc;
  memcpy(s->vertices, s->base, sizeof s->vertices);
  if (!g->mesh_fill(g->context, s->mesh, &s->vertices[0][0], sizeof s->vertices, &s->colours[0][0],
                    sizeof s->colours, &s->uvs[0][0], sizeof s->uvs))
    return ZARN_EIO;
  // A restored strip already has its recorded sway here and starts bent; a new one has sway 0 and
  // starts flat.
  return apply_sway(s);
}

// Can be called again after ZARN_EBUSY: retiring stays set, so other entry points refuse the strip
// while it waits for the renderer. The actor leaves its lists and its object only once the mesh is
// gone.
int retire_strip(SwayStrip* s, int* done) {
  *done = 0;
  Actor* a = &s->actor;
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  a->retire_waiting = 0;
  s->retiring = 1;
  if (s->mesh) {
    const MeshNeighbourOps* g = mesh_neighbours();
    if (!g->mesh_release(g->context, &s->mesh) || s->mesh) {
      a->retire_waiting = 1;
      return ZARN_EBUSY;
    }
  }
  actor_unlink(a);
  actor_unbind(a);
  world_object_return(s->object);
  // Cleared because sway_strip_free would otherwise return the object a second time.
  s->object_held = 0;
  *done = 1;
  // This may free the strip, so nothing after it may touch s.
  actor_lifetime_release(&s->lifetime);
  return ZARN_OK;
}

// Allocation, borrows, registration (under the recorded id when restoring), the object's
// state and the mesh. A strip whose mesh failed is retired again before the answer.
int make(Actor** out, const ActorScriptContext* c, WorldObject* o, uint32_t handle, const SwayStripSetup* setup,
         const SwayStripRecord* record, SwayStrip** made) {
  *made = nullptr;
  // Extracted before anything is allocated or borrowed, so an object without a usable quad needs
  // no undoing.
  ModelQuad quad;
  int rc = model_quad_extract(o, 0, &quad);
  if (rc != ZARN_OK) return rc;
  SwayStrip* s = (SwayStrip*)calloc(1, sizeof *s);
  if (!s) return ZARN_ENOMEM;
  s->lifetime = {1, sway_strip_free, s};
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  rc = n->script_borrow(n->context, c->script_instance);
  if (rc != ZARN_OK) {
    // Nothing has been borrowed at this point, so a plain free is enough.
    free(s);
    return rc;
  }
  s->script_held = 1;
  s->script_instance = c->script_instance;
  if (!world_object_borrow(o)) {
    sway_strip_free(s);
    return ZARN_EBUSY;
  }
  s->object = o;
  s->object_held = 1;
  s->context = c;
  s->draw_record = c->spawn->constants;
  s->setup = *setup;
  s->handle = handle;
  s->left_handle = s->right_handle = WORLD_HANDLE_SELF;
  rc = record ? actor_register_as(c->registry, &s->actor, SWAY_STRIP_BUCKET, SWAY_STRIP_CLASS, record->id)
              : actor_register(c->registry, &s->actor, SWAY_STRIP_BUCKET, SWAY_STRIP_CLASS);
  if (rc == ZARN_OK) rc = actor_bind(&s->actor, SWAY_STRIP_KIND, s, o, &s->lifetime);
  if (rc != ZARN_OK) {
    // Drops the lifetime's first and only count, which runs sway_strip_free and gives back both
    // borrows.
    actor_lifetime_release(&s->lifetime);
    return rc;
  }
  uint32_t state = o->lit.state;
  if (record) {
    s->actor.flags = record->flags;
    s->sway = record->sway;
    s->spring = record->spring;
    // The recorded state replaces the object's own, except for the WORLD_OBJECT_BINDING_KEEP bits,
    // which stay as they are on the live object.
    state = (record->object_state & ~WORLD_OBJECT_BINDING_KEEP) | (state & WORLD_OBJECT_BINDING_KEEP);
  }
  // Remembered without the change made on the next line, because sway_strip_end puts this state
  // back.
  s->created_state = state;
  // Clears the bit of value 2 and sets the one of value 4: a state of 3 becomes 5.
  world_object_state_set(o, (state & ~6u) | 4u);
  rc = build_mesh(s, &quad);
  if (rc != ZARN_OK) {
    latch(s, rc);
    int done = 0;
    retire_strip(s, &done);  // a mesh the renderer holds keeps the strip until a later retire
    return rc;
  }
  *out = &s->actor;
  *made = s;
  return ZARN_OK;
}

// A strong enough swing carries over to the strip on one side, or makes one there.
int pass_hit(SwayStrip* s, bool left) {
  WorldObject* n = left ? s->left : s->right;
  if (!s->mesh || !n) return ZARN_OK;
  // The neighbour is kicked against the direction of this strip's velocity with 0.4 of the
  // amplitude. An amplitude of 1 passes 0.4 on; 0.5 would give 0.2, below the minimum of 0.25, and
  // the swing ends here.
  float x = mul(s->spring.amplitude, at_least(s->spring.velocity, 0.0f) ? neg(kPassShare) : kPassShare);
  if (less(magnitude(x), kPassMinimum)) return ZARN_OK;
  Actor* na = n->actor;
  // The new strip takes over this one's setup except word0. Both its countdowns start, but it has
  // no neighbours until sway_strip_links_set is called, and without them pass_hit does nothing.
  if (!na) {
    SwayStripSetup setup = s->setup;
    setup.word0 = -1;
    Actor* made = nullptr;
    SwayStrip* t = nullptr;
    int rc = make(&made, s->context, n, left ? s->left_handle : s->right_handle, &setup, nullptr, &t);
    if (rc != ZARN_OK) return rc;
    sway_spring_kick(&t->spring, x);
    t->spring.left = t->spring.right = SWAY_PASS_COUNTDOWN;
    return ZARN_OK;
  }
  if (na->klass != SWAY_STRIP_CLASS) return ZARN_OK;
  SwayStrip* t = sway_strip_of(na);
  if (!t) return ZARN_ENOTSUP;
  if (t->retiring) return ZARN_EBUSY;
  if (t->error) return t->error;
  sway_spring_kick(&t->spring, x);
  // Only the countdown on the far side starts, so the swing travels on in the same direction. One
  // that is already running is not restarted.
  int32_t* countdown = left ? &t->spring.left : &t->spring.right;
  if (*countdown == 0) *countdown = SWAY_PASS_COUNTDOWN;
  return ZARN_OK;
}

// Fires once, on the step from 1 to 0. A countdown of 2 passes nothing on this update and hits on
// the next; zero or less means idle.
int countdown_step(SwayStrip* s, bool left) {
  int32_t* countdown = left ? &s->spring.left : &s->spring.right;
  if (*countdown <= 0) return ZARN_OK;
  if (--*countdown != 0) return ZARN_OK;
  return pass_hit(s, left);
}

int entry_check(SwayStrip* s) {
  if (!s || !s->actor.bound) return ZARN_EINVAL;
  if (s->retiring) return ZARN_EBUSY;
  return s->error;
}

// WORLD_HANDLE_SELF stands for "no neighbour" here, so null is an expected answer for it and a
// failure for any other handle.
WorldObject* link_resolve(SwayStrip* s, uint32_t handle) {
  if (handle == WORLD_HANDLE_SELF) return nullptr;
  return world_handle_object(s->context->spawn, handle, nullptr);
}

// ---- the kind table ----

int k_retire(Actor* a, int* done) {
  *done = 0;
  SwayStrip* s = sway_strip_of(a);
  return s ? retire_strip(s, done) : ZARN_EINVAL;
}
int k_ok(Actor*) { return ZARN_OK; }
int k_update(Actor* a, const EffectUpdateRecord*, int, float) {
  int rest = 0;
  int rc = sway_strip_update(a, &rest);
  // A strip at rest ends within the same update, so the actor may be gone when this returns.
  if (rc == ZARN_OK && rest) rc = sway_strip_end(a);
  return rc;
}
int k_draw(Actor* a, void* draw_context, void* view, void*) { return sway_strip_draw(a, draw_context, view); }
int k_pre_step(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int k_motion(Actor*, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  return ZARN_OK;
}
int k_contact(Actor*, void*, float*, float) { return ZARN_OK; }
ActorController* k_controller(Actor*) { return nullptr; }
int k_step(Actor*, const PhysicsStepRate*, int* moved) {
  *moved = 0;
  return ZARN_OK;
}
int k_stage(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int k_references(Actor*, void*, void*) { return ZARN_OK; }
int k_part(const Actor* a, const WorldObject* o, int32_t part, float out[16]) {
  SwayStrip* s = sway_strip_of(a);
  if (!s) return ZARN_ENOTSUP;
  if (s->retiring) return ZARN_EBUSY;
  if (s->error) return s->error;
  return world_object_model_part_transform(o, part, out);
}
int k_motion_get(Actor*, void*) { return ZARN_OK; }
float k_swing(Actor*) { return 0.0f; }

// Filled by position, so the entries have to keep the field order of ActorKindOps. The strip takes
// no part in physics steps: those entries do nothing, and contacts come in through
// sway_strip_contact instead of k_contact.
const ActorKindOps kSwayKind = {k_retire,     k_ok,      k_update,     k_draw, k_pre_step, k_motion, k_contact,
                                k_controller, k_step,    k_stage,      k_references, k_part, k_motion_get, k_swing};

}  // namespace

// The cast works only while the actor lies at the very start of the strip, which the compare with
// actor_kind_object confirms. Kind and release function are checked before, so another kind of
// actor yields null.
SwayStrip* sway_strip_of(const Actor* a) {
  if (!a || a->kind != SWAY_STRIP_KIND || !a->lifetime || a->lifetime->release != sway_strip_free) return nullptr;
  if (actor_kind_object(a) != a) return nullptr;
  return (SwayStrip*)(uintptr_t)a;
}

int sway_strip_create(Actor** out, const ActorScriptContext* c, WorldObject* o, uint32_t handle,
                      const SwayStripSetup* setup) {
  if (!out || *out) return ZARN_EINVAL;
  if (!o || !setup || !context_ok(c) || o->actor) return ZARN_EINVAL;
  SwayStrip* made = nullptr;
  return make(out, c, o, handle, setup, nullptr, &made);
}

// Takes the same path as a fresh strip, with the id, flags, sway and spring from the record.
// Neighbour links start out empty and have to be set afterwards.
int sway_strip_restore_create(Actor** out, const ActorScriptContext* c, WorldObject* o, const SwayStripRecord* r) {
  if (!out || *out) return ZARN_EINVAL;
  if (!o || !r || !context_ok(c) || o->actor) return ZARN_EINVAL;
  SwayStrip* made = nullptr;
  return make(out, c, o, r->handle, &r->setup, r, &made);
}

int sway_strip_links_set(Actor* a, uint32_t left_handle, uint32_t right_handle) {
  SwayStrip* s = sway_strip_of(a);
  int rc = entry_check(s);
  if (rc != ZARN_OK) return rc;
  WorldObject* left = link_resolve(s, left_handle);
  WorldObject* right = link_resolve(s, right_handle);
  if ((left_handle != WORLD_HANDLE_SELF && !left) || (right_handle != WORLD_HANDLE_SELF && !right))
    return ZARN_ENODATA;
  if (left == s->object || right == s->object) return ZARN_EINVAL;
  if ((left && !world_object_retain(left)) || (right && !world_object_retain(right))) {
    if (left && right) world_object_release(left);
    return ZARN_EOVERFLOW;
  }
  // The new neighbours were retained above, before the old ones are let go, so setting the same
  // object again cannot drop its last reference in between.
  world_object_release(s->left);
  world_object_release(s->right);
  s->left = left;
  s->right = right;
  s->left_handle = left_handle;
  s->right_handle = right_handle;
  return ZARN_OK;
}

int sway_strip_contact(Actor* a, const ControllerContact* contact) {
  SwayStrip* s = sway_strip_of(a);
  if (!s || !contact) return ZARN_EINVAL;
  if (s->retiring) return ZARN_EBUSY;
  if (s->error) return s->error;
  // Only the spring is told; the vertices follow at the next update.
  sway_spring_contact(&s->spring, contact);
  return ZARN_OK;
}

int sway_strip_update(Actor* a, int* rest) {
  if (rest) *rest = 0;
  SwayStrip* s = sway_strip_of(a);
  if (!rest) return ZARN_EINVAL;
  int rc = entry_check(s);
  if (rc != ZARN_OK) return rc;
  // The countdowns run before the movement, so a hit passed on uses the amplitude and velocity
  // left by the previous update or by contacts since.
  rc = countdown_step(s, true);
  if (rc == ZARN_OK) rc = countdown_step(s, false);
  if (rc != ZARN_OK) {
    latch(s, rc);
    return rc;
  }
  SwaySpring& k = s->spring;
  s->sway = add(s->sway, k.velocity);
  // Both must be small: a strip crossing the middle of a wide swing has a tiny sway but is not at
  // rest.
  if (less(k.amplitude, kRestLimit) && less(magnitude(s->sway), kRestLimit)) {
    *rest = 1;
    return ZARN_OK;
  }
  // At a turning point the sway is clamped, the amplitude halved and the velocity reversed to a
  // tenth of the new amplitude. From amplitude 1 the strip turns at 1 with amplitude 0.5 and
  // velocity -0.05, then at -0.5 with 0.25 and 0.025. Seven halvings bring 1 below the rest limit
  // of 0.01.
  if (at_least(k.velocity, 0.0f)) {
    if (at_least(s->sway, k.amplitude)) {
      s->sway = k.amplitude;
      k.amplitude = mul(k.amplitude, 0.5f);
      k.velocity = mul(k.amplitude, neg(kVelocityScale));
    }
  } else if (at_most(s->sway, neg(k.amplitude))) {
    s->sway = neg(k.amplitude);
    k.amplitude = mul(k.amplitude, 0.5f);
    k.velocity = mul(k.amplitude, kVelocityScale);
  }
  rc = apply_sway(s);
  latch(s, rc);
  return rc;
}

int sway_strip_end(Actor* a) {
  SwayStrip* s = sway_strip_of(a);
  int rc = entry_check(s);
  if (rc != ZARN_OK) return rc;
  // The handler or the retire below may drop the strip's own count; this hold keeps the memory
  // valid for the reads that follow.
  if (actor_lifetime_hold(&s->lifetime) != ZARN_OK) return ZARN_EBUSY;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  int ran = 0;
  rc = n->handler4(n->context, s->script_instance, s->object, &ran);
  // If the handler ran, the object's state and the strip are left as the script has them.
  // Otherwise the state from creation comes back, with the current WORLD_OBJECT_BINDING_KEEP bits,
  // and the strip is retired.
  if (rc == ZARN_OK && !ran) {
    WorldObject* o = s->object;
    uint32_t keep = o->lit.state & WORLD_OBJECT_BINDING_KEEP;
    world_object_state_set(o, (s->created_state & ~WORLD_OBJECT_BINDING_KEEP) | keep);
    Actor* slot = a;
    rc = sway_strip_retire(&slot);
  }
  // A completed retire has unbound the actor, and then there is no strip left to carry an error.
  if (a->bound) latch(s, rc);
  actor_lifetime_release(&s->lifetime);
  return rc;
}

int sway_strip_retire(Actor** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  int done = 0;
  int rc = k_retire(*slot, &done);
  // The caller's pointer survives an unfinished retire, so the same call can be made again.
  if (done) *slot = nullptr;
  return rc;
}

int sway_strip_draw(Actor* a, void* dc, void* command_list) {
  SwayStrip* s = sway_strip_of(a);
  int rc = entry_check(s);
  if (rc != ZARN_OK) return rc;
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  const MeshNeighbourOps* g = mesh_neighbours();
  WorldObject* o = s->object;
  // A hidden section or a box out of view is a success that draws nothing.
  if (!n->section_shown(n->context, o)) return ZARN_OK;
  if (!dc || dc != s->draw_record->draw_context) return ZARN_ENODATA;
  if (!n->box_in_view(n->context, dc, o->bounds)) return ZARN_OK;
  rc = n->render_state_push(n->context, dc, 5);
  // A full render state stack is reported as busy, which callers can take as a reason to try
  // again.
  if (rc != ZARN_OK) return rc == ZARN_ENOSPC ? ZARN_EBUSY : rc;
  // Once the state is pushed, failures travel in rc rather than returning, so that the pop below
  // always runs. A strip without a mesh draws the object's own model.
  if (s->mesh) {
    void* texture = nullptr;
    rc = s->mesh_context == dc ? g->object_texture(g->context, o, &texture) : ZARN_EINVAL;
    if (rc == ZARN_OK && !g->mesh_draw_plain(g->context, dc, s->mesh, texture, o->lit.transform)) rc = ZARN_EIO;
  } else if (!world_object_draw(o, dc, command_list, nullptr, nullptr, nullptr, nullptr, 0)) {
    rc = ZARN_EIO;
  }
  n->render_state_pop(n->context, dc);
  if (rc == ZARN_EIO) {
    // The draw context's own error, if it has one, says more than ZARN_EIO and takes its place.
    int sticky = n->draw_error(n->context, dc);
    return sticky ? sticky : ZARN_EIO;
  }
  return rc;
}

const ActorKindOps* sway_strip_kind_ops(void) { return &kSwayKind; }
