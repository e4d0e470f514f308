// The crash code's, the contact code's, the pair contacts' and the computer rider's
// entries over the rider's own records: the body layer's clip record and aligned plays, the
// race stop, the object hit's hint and stuck accumulator, the catch of a rail through the
// nearby cache with the grind's hold test and the ride it starts; the curve parts of
// objects and actors, the reaction to a world hit and the push out of a wall, the rail
// grab test and the step world; the upper layer's clip, the module's options, the
// attacker's hit count; and the computer rider's step state, event kind, course row and
// character relations.
//
// During physics the body owns position, velocity and orientation while the contact code
// works on the Rider record (product_rider_contacts.cpp copies them in and back): the
// entries that hand a contact to rider control copy the record's values into the body
// first and the body's back after.
#include <string.h>

#include "files/gamedata/profile_state.h"
#include "game/actors/controller.h"
#include "game/actors/physics_rate.h"
#include "game/actors/world_object.h"
#include "game/actors/world_step.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_clip_root.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_rows.h"
#include "game/rider/anim/anim_set.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/curve_parts.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/world_hits.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/computer_step_state.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_object_contact.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/control/rider_race_stop.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/rider_mode4_start.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/collision/collision_object.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

constexpr uint32_t kBodyLayer = 2;
constexpr uint32_t kUpperLayer = 1;
// A catch is tested with the grind's widest hold, the board coming onto the rail.
constexpr float kCatchHold = 1.0f;

// The rider's own player, as the other animation entries take it (product_rider9.cpp).
int player_of(RiderControl* c, AnimPlayer** out) {
  if (!c || !c->rider) return ZARN_EINVAL;
  AnimPlayer* p = static_cast<AnimPlayer*>(c->anim_player);
  if (!p) return ZARN_ENODATA;
  if (c->rider->skeleton.anim.player != p) return ZARN_EINVAL;
  *out = p;
  return ZARN_OK;
}

// A layer's clip record is the head of its queue: its flags are the events 0..3 its clip
// fired (grab reached, hold point, catch allowed, chain), its motion flag the end marker
// passed.
uint32_t clip_flags_of(const AnimNode* head) { return (uint32_t)(head->fired & 0xFu); }
uint8_t clip_motion_of(const AnimNode* head) { return (uint8_t)((head->fired >> ANIM_END_MARKER) & 1u); }

// ---- the crash code ---------------------------------------------------------------------------

// The surface rows carry no reset mark: no surface resets a rider.
int surface_resets(void*, const RiderControlContext* ctx, int32_t surface, int* reset) {
  if (reset) *reset = 0;
  if (!ctx || !reset) return ZARN_EINVAL;
  if (surface < 0 || surface >= (int32_t)RIDER_SURFACE_ROWS) return ZARN_ERANGE;
  return ZARN_OK;
}

int anim_pick(void*, RiderControl* c, const RiderControlContext* ctx, int32_t group, int32_t* index) {
  if (index) *index = -1;
  if (!c || !c->rider || !ctx || !index) return ZARN_EINVAL;
  if (!ctx->anim_sets || !ctx->random) return ZARN_ENODATA;
  if (group < 0 || group > (int32_t)ANIM_ID_MAX) return ZARN_ERANGE;
  uint32_t clip = 0;
  const int rc = anim_set_pick_weighted(ctx->anim_sets, (uint32_t)group, c->rider->skeleton.anim_flags,
                                        static_cast<GameRandom*>(ctx->random), &clip);
  if (rc == 2) return 33;  // an empty group
  if (rc != 0) return ZARN_EINVAL;
  *index = (int32_t)clip;
  return ZARN_OK;
}

int anim_root_pose(void*, RiderControl* c, const RiderControlContext* ctx, int32_t clip, Transform* out) {
  if (!ctx || !out || !ctx->settings || clip < 0) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  if (!ctx->anim_bank) return ZARN_ENODATA;
  return anim_clip_root_first(p, ctx->anim_bank, (uint32_t)clip, static_cast<const AnimRig*>(ctx->anim_root_record),
                              ctx->settings->origin_point, out);
}

int anim_pivot_rest(void*, RiderControl* c, Transform* out) {
  if (!c || !c->body || !out) return ZARN_EINVAL;
  if (!c->model) return ZARN_ENODATA;
  return anim_model_pivot_rest(c->model, c->body->pivot_bone, out);
}

// Each queued node's root becomes by o root.
int anim_rebase(void*, RiderControl* c, const Transform* by) {
  if (!by) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  const float origin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  return anim_player_root_apply(p, by, origin);
}

int anim_clip(void*, RiderControl* c, RiderClipState* out) {
  if (out) *out = RiderClipState{};
  if (!out) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  const AnimNode* head = p->layers[kBodyLayer].head;
  if (!head) return ZARN_ENODATA;
  out->position = head->instances[0].time;
  out->length = head->instances[0].duration;
  out->rate = head->speed;
  out->motion = clip_motion_of(head);
  return ZARN_OK;
}

int race_stop(void*, RiderControl* c, const RiderControlContext* ctx, int32_t flag, int32_t type, int* done) {
  return rider_race_stop(c, ctx, flag, type, done);
}

int surface_hint_update(void*, RiderControl* c) { return rider_surface_hint_update(c); }
int stuck_add(void*, RiderControl* c, float amount) { return rider_stuck_add(c, amount); }

int catch_query(void*, RiderControl* c, const RiderControlContext* ctx, const float probe[4], RiderCatchObject* out,
                int* found) {
  if (found) *found = 0;
  if (out) memset(out, 0, sizeof *out);
  if (!c || !c->rider || !ctx || !ctx->settings || !probe || !out || !found) return ZARN_EINVAL;
  WorldConstants k;
  product_world_constants_of(ctx->settings, &k);
  RailContact rail;
  int32_t hit = 0;
  const int rc = nearby_cache_query(rider_nearby_cache(c->rider), &k, probe, (float)RIDER_CATCH_SEARCH,
                                    CURVE_MASK_RAIL, &rail, &hit);
  if (rc != ZARN_OK || !hit) return rc;
  out->object = rail.object;
  memcpy(out->position, rail.point, sizeof out->position);
  memcpy(out->direction, rail.tangent, sizeof out->direction);
  out->surface = rail.surface;
  out->is_actor = rail.object && rail.object->actor ? 1 : 0;
  const AnimPlayer* p = static_cast<const AnimPlayer*>(c->anim_player);
  const AnimNode* head = p ? p->layers[kBodyLayer].head : nullptr;
  out->clip_flags = head ? clip_flags_of(head) : 0u;
  *found = 1;
  return ZARN_OK;
}

int catch_test(void*, RiderControl* c, const RiderControlContext* ctx, const RiderCatchObject* object,
               const float probe[4], int* caught) {
  if (caught) *caught = 0;
  if (!c || !c->rider || !c->body || !ctx || !ctx->settings || !object || !probe || !caught) return ZARN_EINVAL;
  const ModelInstance* m = c->model;
  const int32_t bone = c->body->root_bone;
  if (!m || !m->world || bone < 0 || (uint32_t)bone >= m->node_count) return ZARN_ENODATA;
  GrindContact rail = {};
  memcpy(rail.point, object->position, sizeof rail.point);
  memcpy(rail.tangent, object->direction, sizeof rail.tangent);
  rail.surface = object->surface;
  rail.object = object->object;
  const RiderPhysicsContext physics = {nullptr, ctx};
  const RailHoldSearch search = {c->rider, &physics};
  const int32_t side = (int32_t)c->body->press_side;
  return nearby_catch_test(&search, ctx->settings, m->world[bone].position, m->world[bone].rotation, c->body_origin,
                           kCatchHold, side, &rail, caught);
}

// The caught actor takes the impulse as a contact of side 1 at the step's rate.
int actor_push(void*, void* object, const float impulse[4], uint32_t rate) {
  WorldObject* o = static_cast<WorldObject*>(object);
  if (!o || !impulse || (rate != 60 && rate != 90)) return ZARN_EINVAL;
  if (!o->actor) return ZARN_OK;
  ControllerContact m = {};
  m.object = o;
  m.part = -1;
  m.segment = -1;
  float by[4];
  memcpy(by, impulse, sizeof by);
  PhysicsStepRate r;
  physics_rate_init(&r, rate == 90 ? (uint32_t)PHYSICS_RATE_90 : (uint32_t)PHYSICS_RATE_60);
  return actor_contact_apply(o->actor, &m, by, 1, &r);
}

int mode4_setup(void*, RiderControl* c, const RiderControlContext* ctx) {
  return ctx ? rider_mode4_setup(c, ctx->settings) : ZARN_EINVAL;
}
int mode4_state_start(void*, RiderControl* c, const RiderControlContext* ctx) {
  return ctx ? rider_mode4_state_start(c, ctx->settings) : ZARN_EINVAL;
}

// ---- the contact code ----------------------------------------------------------------------------

int actor_curve(void*, const void* part, const void*, const float*, const float*, const float position[4],
                int32_t mask, float* best, int32_t* found, RailContact* contact) {
  return actor_curve_closest(static_cast<const ActorCurvePart*>(part), position, mask, best, found, contact);
}
int object_curve(void*, const void* part, const void*, const float*, const float*, const float position[4],
                 int32_t mask, float* best, int32_t* found, RailContact* contact) {
  return object_curve_closest(static_cast<const ObjectCurvePart*>(part), position, mask, best, found, contact);
}

// The response record becomes the impact rider control reads: rows 0 and 1 the point and
// normal, the word the strength, and the unit velocity of row 2 as the direction.
void impact_of(const RiderContactResponse* r, const RiderBodyConstants* k, RiderImpact* out) {
  memset(out, 0, sizeof *out);
  memcpy(out->point, r->rows[0], sizeof out->point);
  memcpy(out->normal, r->rows[1], sizeof out->normal);
  out->strength = rider_response_speed(r);
  const float* v = r->rows[2];
  if (control_math::gt(control_math::dot4(v, v), 0.0f)) control_math::unit4(v, out->direction, k);
}

int impact_react(void*, Rider* rider, const RiderStepContext* step, const RiderContactResponse* response,
                 int32_t surface) {
  RiderControl* c = rider_control_of(rider);
  if (!c || !c->body || !step || !response) return ZARN_EINVAL;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != ZARN_OK) return rc;
  if (!ctx.settings) return ZARN_EINVAL;
  RiderImpact impact;
  impact_of(response, ctx.settings, &impact);
  RiderBody* b = c->body;
  memcpy(b->velocity, rider->ground.velocity.v, sizeof b->velocity);
  memcpy(b->orientation, rider->frame.orientation.v, sizeof b->orientation);
  rc = rider_impact_react(c, &ctx, &impact, surface);
  memcpy(rider->ground.velocity.v, b->velocity, sizeof b->velocity);
  memcpy(rider->frame.orientation.v, b->orientation, sizeof b->orientation);
  return rc;
}

int hit_response(void*, Rider* rider, const WorldConstants* settings, const float reference[4],
                 const CollisionHit* hit, RiderContactResponse* out) {
  return rider_hit_response(rider, settings, reference, hit, out);
}

// The push moves the record and the body with it: the body's position is not copied back
// after the step.
int hit_push(void*, Rider* rider, const RiderStepContext* step, const CollisionHit* hit,
             const RiderContactResponse* response, float distance) {
  if (!rider || !step || !hit || !response) return ZARN_EINVAL;
  const float before[4] = {rider->position.bounds.position.v[0], rider->position.bounds.position.v[1],
                           rider->position.bounds.position.v[2], rider->position.bounds.position.v[3]};
  const int rc = rider_hit_push(rider, response, distance);
  RiderControl* c = rider_control_of(rider);
  if (rc == ZARN_OK && c && c->body) {
    for (int i = 0; i < 3; ++i) c->body->position[i] += rider->position.bounds.position.v[i] - before[i];
  }
  return rc;
}

// The board bone's world position of the posed model.
int rail_grab_test(void*, Rider* rider, ModelInstance* model, const WorldConstants* settings, int32_t* out) {
  if (out) *out = 0;
  if (!rider || !model || !settings || !out) return ZARN_EINVAL;
  const int32_t bone = rider->skeleton.bones[RIDER_BONE_BOARD_ROOT];
  if (!model->world || bone < 0 || (uint32_t)bone >= model->node_count) return ZARN_ENODATA;
  return rider_rail_grab_test(rider, model->world[bone].position, settings, out);
}

// The step's links: the constants and reference offset of the render settings bound to the
// gameplay's course world, the collision world over that course (its terrain sample cache
// is the rider's own and is not needed by the wall queries), and the step's rate. The
// step names no rider, so there is no rail tangent: a mode-4 hit keeps its normal.
struct StepWorldKeep {
  WorldConstants constants;
  RiderCollisionWorld collision;
  float reference[4];
};
StepWorldKeep g_step_world;

int step_world(void*, const RiderStepContext* step, RiderStepWorld* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!step || !out || !step->context || !step->context->module || !step->context->course) return ZARN_EINVAL;
  RiderWorldFrame wf;
  int rc = rider_world_frame_of(rider_render_settings_of(step->context), &wf);
  if (rc != ZARN_OK) return rc;
  PhysicsStepRate rate;
  if ((rc = physics_rate_get(step, &rate)) != ZARN_OK) return rc;
  RiderBodyConstants k;
  rider_body_constants_default(&k);
  memcpy(k.up_axis, wf.up, sizeof k.up_axis);
  memcpy(k.rsqrt_three, wf.three, sizeof k.rsqrt_three);
  memcpy(k.rsqrt_half, wf.half, sizeof k.rsqrt_half);
  product_world_constants_of(&k, &g_step_world.constants);
  g_step_world.collision.samples = nullptr;
  g_step_world.collision.world = step->context->course;
  memcpy(g_step_world.reference, wf.reference_offset, sizeof g_step_world.reference);
  out->settings = &g_step_world.constants;
  out->collision = &g_step_world.collision;
  out->reference = g_step_world.reference;
  out->rate = rate;
  out->steps_per_second = rate.code == PHYSICS_RATE_90 ? 90.0f : 60.0f;
  return ZARN_OK;
}

// The object's material table: 120 without one or for a surface index outside it. Wall
// hits carry no surface index (-1: the wall parts are those without a ground surface), so
// they read the table's first entry, the object's own material.
int surface_material(void*, const WorldObject* object, int32_t surface, SurfaceMaterial* out, int32_t* table_id) {
  if (out) memset(out, 0, sizeof *out);
  if (table_id) *table_id = -1;
  if (!object || !out || !table_id) return ZARN_EINVAL;
  const ObjectMaterialTable* t = object->collision ? object->collision->materials : nullptr;
  if (!t || !t->entries) return ZARN_ENODATA;
  *table_id = t->id;
  if (surface == -1) surface = 0;
  if (surface < 0 || (uint32_t)surface >= t->count) return ZARN_ENODATA;
  out->value = t->entries[surface].value;
  out->word = t->entries[surface].word;
  out->flags = t->entries[surface].flags;
  return ZARN_OK;
}

// ---- the pair contacts -------------------------------------------------------------------------

int upper_clip(void*, RiderControl* c, const RiderControlContext* ctx, int32_t* kind, uint32_t* flags,
               int* has_record) {
  if (kind) *kind = 0;
  if (flags) *flags = 0;
  if (has_record) *has_record = 0;
  if (!ctx || !kind || !flags || !has_record) return ZARN_EINVAL;
  AnimPlayer* p = nullptr;
  const int rc = player_of(c, &p);
  if (rc != ZARN_OK) return rc;
  if (!ctx->anim_bank || !anim_layer_kind_get(ctx->anim_bank, p, kUpperLayer, kind)) return ZARN_ENODATA;
  const AnimNode* head = p->layers[kUpperLayer].head;
  if (head) {
    *flags = clip_flags_of(head);
    *has_record = 1;
  }
  return ZARN_OK;
}

GameModule* module_of(const RiderControlContext* ctx) {
  return ctx && ctx->gameplay ? ctx->gameplay->module : nullptr;
}

// The game module's option byte is the low byte of its current mode flags.
int module_options(void*, const RiderControlContext* ctx, uint8_t* out) {
  if (out) *out = 0;
  if (!ctx || !out) return ZARN_EINVAL;
  const GameModule* m = module_of(ctx);
  if (!m) return ZARN_ENODATA;
  *out = (uint8_t)(m->flags & 0xFFu);
  return ZARN_OK;
}

int feedback_hit(void*, RiderControl* attacker) {
  if (!attacker || !attacker->rider) return ZARN_EINVAL;
  TrickFeedback* tf = static_cast<TrickFeedback*>(attacker->rider->attached.trick_feedback);
  if (!tf) return ZARN_ENODATA;
  return trick_feedback_hit_count(tf);
}

// ---- the computer rider --------------------------------------------------------------------------

int step_state(void*, RiderControl* c, AiStepState* out) { return ai_step_state_get(c, out); }

const EventMode* event_mode_of(const RiderControlContext* ctx) {
  const GameModule* m = module_of(ctx);
  return m ? m->event_mode : nullptr;
}

int event_kind(void*, const RiderControlContext* ctx, int32_t* out) {
  if (out) *out = 0;
  if (!ctx || !out) return ZARN_EINVAL;
  const EventMode* e = event_mode_of(ctx);
  if (!e || !e->current) return ZARN_ENODATA;
  *out = (int32_t)e->current->kind;
  return ZARN_OK;
}

int course_row(void*, const RiderControlContext* ctx, int32_t* row) {
  if (row) *row = 0;
  if (!ctx || !row) return ZARN_EINVAL;
  const EventMode* e = event_mode_of(ctx);
  if (!e) return ZARN_ENODATA;
  if (e->course_index >= EVENT_COURSES) return ZARN_ERANGE;
  *row = (int32_t)e->course_index;
  return ZARN_OK;
}

// The relations read the context's profile and session set-up (else the gameplay's) and the
// course class of the event mode's current course.
int relation_get(void*, const RiderControlContext* ctx, uint32_t i, uint32_t j, int32_t* out) {
  if (out) *out = 0;
  if (!ctx || !out) return ZARN_EINVAL;
  const EventMode* e = event_mode_of(ctx);
  if (!e) return ZARN_ENODATA;
  int32_t classes[EVENT_COURSES];
  for (uint32_t k = 0; k < EVENT_COURSES; ++k) classes[k] = (int32_t)e->events.course_class[k];
  RiderRelationSources s = {};
  s.profile = static_cast<const ProfileState*>(ctx->profile ? ctx->profile
                                                            : ctx->gameplay ? ctx->gameplay->profile : nullptr);
  s.session = static_cast<const SessionState*>(ctx->options        ? ctx->options
                                               : ctx->gameplay ? ctx->gameplay->session_state
                                                               : nullptr);
  s.course_index = (int32_t)e->course_index;
  s.course_class = classes;
  return rider_relation_get(&s, i, j, out);
}

RiderContactNeighbours g_contacts;

}  // namespace

void product_crash_contacts_install(ProductState* p) {
  RiderCrashOps& k = p->rider_crash;
  k.surface_resets = surface_resets;
  k.anim_pick = anim_pick;
  k.anim_root_pose = anim_root_pose;
  k.anim_pivot_rest = anim_pivot_rest;
  k.anim_rebase = anim_rebase;
  k.anim_clip = anim_clip;
  k.race_stop = race_stop;
  k.surface_hint_update = surface_hint_update;
  k.stuck_add = stuck_add;
  k.catch_query = catch_query;
  k.catch_test = catch_test;
  k.actor_push = actor_push;
  k.mode4_setup = mode4_setup;
  k.mode4_state_start = mode4_state_start;
  rider_crash_ops_install(&k);
  g_contacts = *rider_contact_neighbours();
  g_contacts.actor_curve_closest = actor_curve;
  g_contacts.object_curve_closest = object_curve;
  g_contacts.impact_react = impact_react;
  g_contacts.hit_response = hit_response;
  g_contacts.hit_push = hit_push;
  g_contacts.rail_grab_test = rail_grab_test;
  g_contacts.step_world = step_world;
  g_contacts.surface_material = surface_material;
  rider_contact_neighbours_install(&g_contacts);
  p->rider_pair.upper_clip = upper_clip;
  p->rider_pair.module_options = module_options;
  p->rider_pair.feedback_hit = feedback_hit;
  rider_pair_ops_install(&p->rider_pair);
  p->computer_controller.step_state = step_state;
  p->computer_controller.event_kind = event_kind;
  p->computer_controller.course_row = course_row;
  p->computer_controller.relation_get = relation_get;
  computer_controller_ops_install(&p->computer_controller);
}
