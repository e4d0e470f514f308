// The player frame's per-rider work over the rider's own animation player: the physics
// stage's animation advance and its trace view, the pose-only frame's play, the ground
// stages' state word, and the rider steps' look layers, wait timer and boost fade and the
// scope's previous speed. The player's layers 3, 4 and 5 are the three look layers (one
// per look channel, seven animations each); its state word is the body layer's (2)
// current animation; the traces read the arm layer (1) and the body layer as the two
// air-layer lists.
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_rider_drive.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

constexpr uint32_t kLookLayer = 3, kArmLayer = 1, kBodyLayer = 2;
// The bones of the three look channels.
constexpr uint32_t kLookBones[3] = {RIDER_BONE_HEAD, RIDER_BONE_MIDDLE_SPINE, RIDER_BONE_HIPS};

PlayerFrameStageOps g_frame;

AnimPlayer* player_of(const Rider* r) { return r ? static_cast<AnimPlayer*>(r->skeleton.anim.player) : nullptr; }

// What an update of the rider's player takes: its control context (the clip directory,
// the sets, the random source and the rig it composes on) and the rider's drive values.
struct AnimCall {
  AnimPlayer* player;
  RiderControlContext ctx;
  AnimRig rig;
  AnimRiderDrive drive;
};

int anim_call_of(Rider* r, const RiderStepContext* step, AnimCall* out) {
  if (!r || !step) return ZARN_EINVAL;
  out->player = player_of(r);
  RiderControl* c = rider_control_of(r);
  if (!out->player || !c) return ZARN_ENODATA;
  int rc = rider_control_context_from_step(c, step, &out->ctx);
  if (rc != ZARN_OK) return rc;
  if (!out->ctx.anim_bank || !out->ctx.anim_sets) return ZARN_ENODATA;
  if (!out->ctx.random) {
    GameModule* m = out->ctx.gameplay ? out->ctx.gameplay->module : nullptr;
    if (!m) return ZARN_ENODATA;
    out->ctx.random = &m->random;
  }
  out->rig = out->ctx.anim_root_record ? *static_cast<const AnimRig*>(out->ctx.anim_root_record) : out->player->rig;
  rc = anim_rider_drive_of(r, &out->drive);
  out->drive.sound = r;
  out->drive.sound_ops = product_anim_sound_ops();
  return rc;
}

// Phase 3 of the physics stage: the player advances by the rider's animation speed (its
// time scale) at the step's rate, with its pick flags and restricted-evaluation byte.
int animation_advance(void*, Rider* r, const RiderStepContext* step) {
  if (!r || !step) return ZARN_EINVAL;
  if (!player_of(r) || !rider_render_settings_of(step->context)) return ZARN_ENODATA;
  AnimCall a;
  int rc = anim_call_of(r, step, &a);
  if (rc != ZARN_OK) return rc;
  float dt = 0.0f;
  if ((rc = physics_rate_scale_dt(step, r->motion.time_scale, &dt)) != ZARN_OK) return rc;
  return anim_player_update_step(a.player, a.ctx.anim_bank, a.ctx.anim_sets, static_cast<GameRandom*>(a.ctx.random),
                                 r->skeleton.anim_flags, r->ground.anim_flag, dt, &a.rig, &a.drive);
}

// The pose-only frame's play: one frame tick of the same update.
int animation_play(void*, Rider* r, const RiderStepContext* step, const void*) {
  AnimCall a;
  const int rc = anim_call_of(r, step, &a);
  if (rc != ZARN_OK) return rc;
  return anim_player_play(a.player, a.ctx.anim_bank, a.ctx.anim_sets, static_cast<GameRandom*>(a.ctx.random),
                          r->skeleton.anim_flags, r->ground.anim_flag, 1.0f, &a.rig, &a.drive);
}

void trace_nodes(const AnimLayer& layer, PhysicsTraceNode* out, uint32_t* count) {
  *count = 0;
  for (const AnimNode* n = layer.head; n && *count < PHYSICS_TRACE_NODES; n = n->next) {
    PhysicsTraceNode& t = out[(*count)++];
    t.clip = n->instances[0].location >> 8;
    t.time = n->instances[0].time;
    t.gain = n->weight;
    t.target = n->target;
    t.remaining = n->blend_left;
  }
}

int anim_view(void*, const Rider* r, PhysicsAnimView* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  const AnimPlayer* p = player_of(r);
  if (!p) return ZARN_ENODATA;
  out->has_bank = r->skeleton.anim.directory != nullptr;
  out->arm = (uint32_t)p->current[kArmLayer];
  out->base = (uint32_t)p->current[kBodyLayer];
  const AnimNode* first = p->layers[0].head;
  out->first_layer = first != nullptr;
  out->first_layer_time = first ? first->instances[0].time : 0.0f;
  trace_nodes(p->layers[kArmLayer], out->nodes[0], &out->node_count[0]);
  trace_nodes(p->layers[kBodyLayer], out->nodes[1], &out->node_count[1]);
  return ZARN_OK;
}

int anim_state(void*, void* player, int32_t* state) {
  if (!player || !state) return ZARN_EINVAL;
  *state = static_cast<const AnimPlayer*>(player)->current[kBodyLayer];
  return ZARN_OK;
}

// ---- the rider steps --------------------------------------------------------------------------

int scope_speed(void*, Rider* r, float** speed) {
  if (!speed) return ZARN_EINVAL;
  *speed = nullptr;
  RiderScope* s = r ? rider_scope_of(r) : nullptr;
  if (!s) return ZARN_EINVAL;
  *speed = &s->previous_speed;
  return ZARN_OK;
}

// The wait timer is the boost time left, the fade state the trick meter level, the fade
// kind the boost mode and the fade value the boost gauge; kinds 1 and 2 drain at the game
// module's two rates.
int wait_fade(void*, Rider* r, const RiderStepContext* step, float step_length) {
  if (!r || !step) return ZARN_EINVAL;
  RiderGroundValues& g = r->ground;
  const int32_t mode = r->mode.mode, submode = r->mode.submode;
  constexpr float kFrame = 0.016666668f;
  if (mode == 1 || submode == 12) {
    if (g.boost_time_left > 0.0f && g.boost_time_left <= kFrame)
      g.boost_time_left = kFrame;
  } else if (g.boost_time_left > 0.0f) {
    g.boost_time_left = float_approach(g.boost_time_left, 0.0f, step_length);
    if (g.boost_time_left == 0.0f) {
      RiderControl* c = rider_control_of(r);
      if (!c) return ZARN_ENODATA;
      const int rc = rider_event_post(c, step->session, 6, 0.0f);
      if (rc != ZARN_OK) return rc;
    }
  }
  if (g.trick_meter_level == 10) {
    g.boost_gauge = 1.0f;
    if (g.boost_time_left == 0.0f) {
      g.trick_meter_level = 5;
      g.boost_time_left = 20.0f;
    }
  } else if ((g.boost_mode == 1 || g.boost_mode == 2) && submode != 6) {
    const GameModule* m = step->context ? step->context->module : nullptr;
    if (!m) return ZARN_ENODATA;
    const float rate = g.boost_mode == 1 ? m->one : m->five;
    g.boost_gauge = float_approach(g.boost_gauge, 0.0f, x87_store_f32(x87_mul_f32(x87_load_f32(step_length), rate)));
  } else if (g.boost_mode == 0) {
    g.boost_gauge = 1.0f;
  }
  return ZARN_OK;
}

// Every node of the look layers plays at the rate; 120 without a player.
int look_rate(void*, Rider* r, float rate) {
  AnimPlayer* p = player_of(r);
  if (!p) return ZARN_ENODATA;
  for (uint32_t l = kLookLayer; l < kLookLayer + 3; ++l)
    for (AnimNode* n = p->layers[l].head; n; n = n->next) n->speed = rate;
  return ZARN_OK;
}

// The look step turns a channel by its bone only while the rider moves faster than a walk
// over the ground (or in submode 11); standing, the channel looks ahead without one.
bool looks_around(const Rider* r) {
  float v[4];
  for (int i = 0; i < 4; ++i) v[i] = r->ground.velocity.v[i] - r->motion.ground_velocity.v[i];
  const float speed = float_sqrt((v[0] * v[0] + v[1] * v[1]) + (v[2] * v[2] + v[3] * v[3]));
  return speed > 138.88889f || r->mode.submode == 11;
}

int look_channel(void*, Rider* r, uint32_t channel, RiderLookChannel* out) {
  if (!r || !out || channel >= 3) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  const AnimPlayer* p = player_of(r);
  if (!p) return ZARN_ENODATA;
  out->enabled = r->skeleton.part_flags[channel] != 0;
  out->playing = p->current[kLookLayer + channel];
  if (!out->enabled || !looks_around(r)) return ZARN_OK;
  const ModelInstance* m = r->visuals.model ? model_handle_instance((const ModelHandle*)r->visuals.model) : nullptr;
  const int32_t bone = r->skeleton.bones[kLookBones[channel]];
  if (!m || !m->world || bone < 0 || (uint32_t)bone >= m->node_count) return ZARN_ENODATA;
  memcpy(out->bone_orientation, m->world[bone].rotation, sizeof out->bone_orientation);
  const RiderReferencePose* ref = rider_reference_of(&r->skeleton);
  const float* offset = r->ground.travel_stance ? ref->idle[channel] : ref->rest[channel];
  memcpy(out->offset, offset, sizeof out->offset);
  return ZARN_OK;
}

// The channel's look animation started on its layer with the record's blend.
int look_switch(void*, Rider* r, const RiderStepContext* step, uint32_t channel, int32_t id) {
  if (channel >= 3) return ZARN_EINVAL;
  AnimCall a;
  const int rc = anim_call_of(r, step, &a);
  if (rc != ZARN_OK) return rc;
  return product_rider_anim_play(r, a.player, a.ctx.anim_bank, a.ctx.anim_sets, static_cast<GameRandom*>(a.ctx.random),
                                 id, &a.rig, 0.0f);
}

// The ground probe's segment against the rider's nearby objects and terrain in the
// collision world of its own steps (its control context's player world over the course).
// The hit nearest the probe's base (a third of the way up) is kept: its parameter along the
// segment times the segment's length is the distance; the surface is the collision layer's
// surface word, the handle the hit's mesh record and the value the word's low 16 bits.
int probe(void*, Rider* r, const float from[4], const float to[4], RiderProbeHit* out) {
  if (!r || !from || !to || !out) return ZARN_EINVAL;
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  RiderControlContext ctx;
  const RiderStepContext& step = r->load.step_context;
  int rc = rider_control_context_from_step(c, &step, &ctx);
  if (rc != ZARN_OK) return rc;
  if (!ctx.world || !step.context || !step.context->course) return ZARN_ENODATA;
  RiderCollisionWorld world;
  world.samples = &ctx.world->cache;
  world.world = step.context->course;
  MotionSegment segment;
  if ((rc = motion_segment_init(&segment, from, to, 0.33333334f, 2)) != ZARN_OK) return rc;
  CollisionHit hit = {};
  float t = -1.0f;
  if ((rc = nearby_sweep_nearest(rider_nearby_cache(r), &segment, &world, nullptr, &hit, &t)) != ZARN_OK) return rc;
  out->found = t >= 0.0f ? 1 : 0;
  out->distance = -1.0f;
  out->surface_kind = -1;
  if (!out->found) return ZARN_OK;
  float d[4];
  for (int i = 0; i < 4; ++i) d[i] = to[i] - from[i];
  out->distance = t * float_sqrt((d[0] * d[0] + d[1] * d[1]) + (d[2] * d[2] + d[3] * d[3]));
  memcpy(out->point, hit.point, sizeof out->point);
  memcpy(out->normal, hit.normal, sizeof out->normal);
  memset(out->surface_velocity, 0, sizeof out->surface_velocity);
  if ((rc = product_hit_velocity(&hit, out->surface_velocity)) != ZARN_OK) return rc;
  out->surface_kind = hit.surface < 0 ? -1 : hit.surface;
  out->surface_object = hit.object;
  out->surface_id = hit.surface;
  out->surface_handle = hit.mesh_record;
  out->surface_value = (uint16_t)(hit.surface & 0xFFFF);
  return ZARN_OK;
}

// ---- the finish --------------------------------------------------------------------------------

// Before its time is taken the finished rider leaves the race: no checkpoint passes any more.
int finish_prepare(void*, Rider* r) {
  const int rc = rider_check_active(r, ZARN_EINVAL);
  if (rc != ZARN_OK) return rc;
  r->ground.racing = 0;
  return ZARN_OK;
}

// With its time taken the rider comes to its stop, through its control record and the
// context of its own steps.
int finish_commit(void*, Rider* r) {
  int rc = rider_check_active(r, ZARN_EINVAL);
  if (rc != ZARN_OK) return rc;
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  RiderControlContext ctx;
  if ((rc = rider_control_context_from_step(c, &r->load.step_context, &ctx)) != ZARN_OK) return rc;
  return rider_stop_begin(c, &ctx);
}

CourseTrackingOps g_tracking;

}  // namespace

void product_frame_stages_install(ProductState* p) {
  g_tracking = *course_tracking_ops();
  g_tracking.finish_prepare = finish_prepare;
  g_tracking.finish_commit = finish_commit;
  course_tracking_ops_install(&g_tracking);
  p->physics_stage = *physics_stage_ops();
  p->physics_stage.animation_advance = animation_advance;
  p->physics_stage.anim_view = anim_view;
  physics_stage_ops_install(&p->physics_stage);
  g_frame = *player_frame_stage_ops();
  g_frame.animation_play = animation_play;
  player_frame_stage_ops_install(&g_frame);
  p->ground.anim_state = anim_state;
  ground_ops_install(&p->ground);
  p->rider_steps = *rider_step_ops();
  p->rider_steps.scope_speed = scope_speed;
  p->rider_steps.wait_fade = wait_fade;
  p->rider_steps.look_rate = look_rate;
  p->rider_steps.look_channel = look_channel;
  p->rider_steps.look_switch = look_switch;
  p->rider_steps.probe = probe;
  rider_step_ops_install(&p->rider_steps);
}
