// The rider body's entries over the rider its block holds: the animation player's queued
// roots, reset, clip plays, evaluation and per-frame play; the published pose snapshots of
// the rider's model; the rider's bounds, nearby cache and lighting; and the rider
// controller's reset. The body reaches its rider through its rider link and the rider's
// control record; a body whose rider does not name it back is refused. The collision
// spheres and the particle sets stay with scene drawing.
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_rows.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderBodyOps g_body;

// The body's control record: 22 unless the body's rider and its control record name it.
int control_of(RiderBody* b, RiderControl** out) {
  *out = nullptr;
  if (!b || !b->rider) return ZARN_EINVAL;
  RiderControl* c = rider_control_of(b->rider);
  if (!c || c->body != b) return ZARN_EINVAL;
  *out = c;
  return ZARN_OK;
}

// The player the control record holds: 120 while it has none.
int player_of(RiderBody* b, RiderControl** c, AnimPlayer** out) {
  *out = nullptr;
  const int rc = control_of(b, c);
  if (rc != ZARN_OK) return rc;
  *out = static_cast<AnimPlayer*>((*c)->anim_player);
  return *out ? ZARN_OK : ZARN_ENODATA;
}

// The random source a step of the rider draws from: its own context's, else its game
// module's (as the step context gives it).
GameRandom* random_of(const RiderControl* c) {
  const RiderControlContext* own = c->own_context;
  if (!own) return nullptr;
  if (own->random) return static_cast<GameRandom*>(own->random);
  GameModule* m = own->gameplay ? own->gameplay->module : nullptr;
  return m ? &m->random : nullptr;
}

const AnimRig* rig_of(const AnimPlayer* p, const void* root_record) {
  return root_record ? static_cast<const AnimRig*>(root_record) : &p->rig;
}

// Every queued node's root becomes {origin, rotation} o (root about origin).
int queue_compose(void*, RiderBody* b, const float origin[4], const float rotation[4]) {
  if (!origin || !rotation) return ZARN_EINVAL;
  RiderControl* c = nullptr;
  AnimPlayer* p = nullptr;
  const int rc = player_of(b, &c, &p);
  if (rc != ZARN_OK) return rc;
  Transform t;
  memcpy(t.position, origin, sizeof t.position);
  memcpy(t.orientation, rotation, sizeof t.orientation);
  return anim_player_root_apply(p, &t, origin);
}

int anim_reset(void*, RiderBody* b, const void* root_record) {
  RiderControl* c = nullptr;
  AnimPlayer* p = nullptr;
  const int rc = player_of(b, &c, &p);
  if (rc != ZARN_OK) return rc;
  anim_player_reset(p, static_cast<const AnimRig*>(root_record));
  return ZARN_OK;
}

// A clip of the animation id picked with the rider's animation flags; 33 for an id outside
// the records.
int anim_play_clip(void*, RiderBody* b, void* bank, const void* sets, void* random, int32_t clip,
                   const void* root_record) {
  if (!bank || !sets || !random) return ZARN_EINVAL;
  RiderControl* c = nullptr;
  AnimPlayer* p = nullptr;
  const int rc = player_of(b, &c, &p);
  if (rc != ZARN_OK) return rc;
  return product_rider_anim_play(c->rider, p, static_cast<AnimDirectory*>(bank), static_cast<const AnimSet*>(sets),
                                 static_cast<GameRandom*>(random), clip, rig_of(p, root_record), 0.0f);
}

int anim_evaluate(void*, RiderBody* b, int32_t flag, int code, int code_for_2) {
  RiderControl* c = nullptr;
  AnimPlayer* p = nullptr;
  const int rc = player_of(b, &c, &p);
  if (rc != ZARN_OK) return rc;
  const int status = flag == RIDER_ANIM_EVAL_DEFAULT ? anim_player_evaluate_default(p) : anim_player_evaluate(p, flag);
  return anim_player_status(p, status, code, code_for_2);
}

// The player's frame step over the directory and sets the rider was assembled with. No
// landed record keeps the motion drive values, so the drive carries only the body's stance
// (as the scope's play does).
int anim_play(void*, RiderBody* b, int32_t flag, float speed, const void* root_record) {
  RiderControl* c = nullptr;
  AnimPlayer* p = nullptr;
  const int rc = player_of(b, &c, &p);
  if (rc != ZARN_OK) return rc;
  const RiderAnimHandle& h = c->rider->skeleton.anim;
  GameRandom* random = random_of(c);
  if (!h.directory || !h.set || !random) return ZARN_ENODATA;
  AnimRiderDrive drive{};
  drive.stance = b->stance_flipped;
  const AnimRig rig = *rig_of(p, root_record);
  return anim_player_play(p, h.directory, h.set, random, c->rider->skeleton.anim_flags, flag, speed, &rig, &drive);
}

// The rider's pose timeline holds the model's published snapshots; a rider without one has
// none to drop. 22 for a model that is not the rider's.
int model_pose_reset(void*, RiderBody* b, ModelInstance* model) {
  RiderControl* c = nullptr;
  const int rc = control_of(b, &c);
  if (rc != ZARN_OK) return rc;
  if (!model) return ZARN_EINVAL;
  PoseTimeline* t = c->rider->visuals.pose_timeline;
  if (!t) return ZARN_OK;
  if (t->instance != model) return ZARN_EINVAL;
  return rider_model_pose_reset(t);
}

// The box and sphere around the body's position along its side, forward and up rows.
int bounds_update(void*, RiderBody* b) {
  RiderControl* c = nullptr;
  const int rc = control_of(b, &c);
  if (rc != ZARN_OK) return rc;
  Rider* r = c->rider;
  rider_frame_vectors_compute(&r->position.bounds, &r->frame.sphere, &b->world_matrix[0], &b->world_matrix[4],
                              &b->world_matrix[8], b->position);
  return ZARN_OK;
}

int nearby_refresh(void*, RiderBody* b) {
  RiderControl* c = nullptr;
  const int rc = control_of(b, &c);
  if (rc != ZARN_OK) return rc;
  const RiderBounds& s = c->rider->position.bounds;
  const float box[8] = {s.min.v[0], s.min.v[1], s.min.v[2], s.min.v[3], s.max.v[0], s.max.v[1], s.max.v[2], s.max.v[3]};
  return nearby_cache_refresh(rider_nearby_cache(c->rider), box);
}

int nearby_light(void*, RiderBody* b, const ModelPose* bone) {
  RiderControl* c = nullptr;
  const int rc = control_of(b, &c);
  if (rc != ZARN_OK) return rc;
  if (!bone) return ZARN_EINVAL;
  return nearby_cache_light_rider(rider_nearby_cache(c->rider), bone, &c->rider->skeleton.lighting);
}

int controller_reset(void*, RiderBody* b, int check) {
  RiderControl* c = nullptr;
  const int rc = control_of(b, &c);
  if (rc != ZARN_OK) return rc;
  const RiderController* k = rider_controller_of(c);
  if (!k || !k->reset) return ZARN_EINVAL;
  if (!check) k->reset(c);
  return ZARN_OK;
}

}  // namespace

void product_body_install(void) {
  g_body = *rider_body_ops_unbuilt();
  g_body.anim_queue_compose = queue_compose;
  g_body.anim_reset = anim_reset;
  g_body.anim_play_clip = anim_play_clip;
  g_body.anim_evaluate = anim_evaluate;
  g_body.anim_play = anim_play;
  g_body.model_pose_reset = model_pose_reset;
  g_body.bounds_update = bounds_update;
  g_body.nearby_refresh = nearby_refresh;
  g_body.nearby_light = nearby_light;
  g_body.controller_reset = controller_reset;
  rider_body_ops_install(&g_body);
}
