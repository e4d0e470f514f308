// The riders' sphere sets in the rider tables: creation with the board entry, binding with
// the rider's graphics, posing with the body, moves, the pair contact and the release; and
// the board wake: its record with the rider's graphics and its update in the wake stage.
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/collision_spheres.h"
#include "scene/effects/rider_wake.h"
#include "scene/rider/rider_wake_stage.h"

namespace {

RiderBodyOps g_spheres_body;
RiderContactNeighbours g_spheres_contacts;
RiderControlOps g_spheres_control;
RiderSceneOps g_spheres_scene;
RiderCrashOps g_spheres_crash;
RiderPairOps g_spheres_pair;
TumbleOps g_spheres_tumble;
RiderGraphicsReleaseOps g_spheres_release;
RiderScopeOps g_spheres_scope;
PostStageOps g_spheres_post;

RiderPositionBlock* owner_of(Rider* r) { return r ? &r->position : nullptr; }
RiderPositionBlock* owner_of(RiderControl* c) { return c ? owner_of(c->rider) : nullptr; }

int body_pose(void*, RiderBody* body, ModelInstance*) {
  return body ? collision_spheres_pose(owner_of(body->rider)) : ZARN_EINVAL;
}

// The board entry's list: both sets, the body set as the control record's.
int list_create(void*, RiderControl* c) {
  RiderPositionBlock* o = owner_of(c);
  int rc = collision_spheres_create_body(o);
  if (rc == 0) rc = collision_spheres_create_board(o);
  if (rc == 0) c->collision_spheres = o->collision_spheres;
  return rc;
}
void list_free(void*, RiderControl* c) { collision_spheres_free_ext(owner_of(c)); }

// The assembly hands the position block that owns the sets.
int scene_spheres_init(void* owner, ModelInstance* model, float scale) {
  RiderPositionBlock* o = static_cast<RiderPositionBlock*>(owner);
  const int rc = collision_spheres_create_body(o);
  return rc ? rc : collision_spheres_bind_body(o, model, scale);
}
// The model carries the rider's scale in x once the assembly scaled it.
int scene_spheres_bind(void* owner, ModelInstance* model) {
  if (model == nullptr) return ZARN_EINVAL;
  return collision_spheres_bind_body(static_cast<RiderPositionBlock*>(owner), model, model->scale[0]);
}

int contacts_translate(void*, Rider* r, const float offset[4]) {
  return collision_spheres_translate(owner_of(r), offset);
}
int control_translate(void*, RiderControl* c, const float by[4]) {
  return collision_spheres_translate(owner_of(c), by);
}

int pair_contact(void*, RiderControl* a, RiderControl* b, const RiderControlContext*, float push[4], int* touch) {
  RiderPositionBlock* oa = owner_of(a);
  RiderPositionBlock* ob = owner_of(b);
  if (oa == nullptr || ob == nullptr || push == nullptr || touch == nullptr) return ZARN_EINVAL;
  static const float k[4] = {3.0f, 3.0f, 3.0f, 3.0f};
  static const float h[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float point[4];
  return collision_spheres_contact(static_cast<const CollisionSpheres*>(oa->collision_spheres),
                                   static_cast<const CollisionSpheres*>(ob->collision_spheres), k, h, push, point,
                                   touch);
}

int board_move(void*, Rider* r, const float offset[4]) { return collision_spheres_move_board(owner_of(r), offset); }

int release_spheres(Rider* r) {
  if (r == nullptr) return ZARN_EINVAL;
  collision_spheres_free_body(&r->position);
  collision_spheres_free_ext(&r->position);
  return 0;
}

// The frame vectors from the body's rows around the rider's position, then the body set on the
// posed bones; a rider whose set is not bound yet (no graphics) has nothing to place.
int publish_frame(Rider* r) {
  RiderControl* c = rider_control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  const RiderBody* b = c->body;
  rider_frame_vectors_compute(&r->position.bounds, &r->frame.sphere, &b->world_matrix[0], &b->world_matrix[4],
                              &b->world_matrix[8], nullptr);
  const CollisionSpheres* s = static_cast<const CollisionSpheres*>(r->position.collision_spheres);
  if (s == nullptr || s->bones == nullptr) return 0;
  return collision_spheres_pose(&r->position);
}

// The wake lives in the rider's strands record, made with the rider's graphics and placed
// again with the rider.
int wake_create(void* strands, int32_t view, float width, const float position[4]) {
  return rider_wake_create(static_cast<RiderWake*>(strands), view, width, position);
}
int wake_reset(void* strands, int32_t view, float width, const float position[4]) {
  return rider_strands_reset(static_cast<RiderWake*>(strands), view, width, position);
}

int wake_ready(void*, Rider* r, const RiderStepContext* step) { return rider_wake_stage_ready(r, step); }
int wake_update(void*, Rider* r, const RiderStepContext* step) { return rider_wake_stage_update(r, step); }

// The wake's blocks go with the rider's graphics (a wake never made holds none).
int wake_release(void* strands) {
  if (strands == nullptr) return ZARN_EINVAL;
  rider_wake_free(static_cast<RiderWake*>(strands));
  return 0;
}

}  // namespace

// Each table as installed now, with the sphere entries over it (after every other install,
// so none of theirs is lost).
void product_spheres_install(ProductState*) {
  g_spheres_body = *rider_body_ops();
  g_spheres_body.spheres_pose = body_pose;
  rider_body_ops_install(&g_spheres_body);

  g_spheres_control = *rider_control_ops();
  g_spheres_control.spheres_list_create = list_create;
  g_spheres_control.spheres_list_free = list_free;
  rider_control_ops_install(&g_spheres_control);

  g_spheres_scene = *rider_scene_ops();
  g_spheres_scene.spheres_init = scene_spheres_init;
  g_spheres_scene.spheres_bind = scene_spheres_bind;
  g_spheres_scene.strands_init = wake_create;
  g_spheres_scene.strands_reset = wake_reset;
  g_spheres_scene.strands_release = wake_release;
  rider_scene_ops_install(&g_spheres_scene);

  g_spheres_contacts = *rider_contact_neighbours();
  g_spheres_contacts.spheres_translate = contacts_translate;
  rider_contact_neighbours_install(&g_spheres_contacts);

  g_spheres_crash = *rider_crash_ops();
  g_spheres_crash.spheres_translate = control_translate;
  rider_crash_ops_install(&g_spheres_crash);

  g_spheres_pair = *rider_pair_ops();
  g_spheres_pair.spheres_contact = pair_contact;
  g_spheres_pair.spheres_translate = control_translate;
  rider_pair_ops_install(&g_spheres_pair);

  g_spheres_tumble = *tumble_ops();
  g_spheres_tumble.board_spheres_move = board_move;
  tumble_ops_install(&g_spheres_tumble);

  g_spheres_scope = *rider_scope_ops();
  g_spheres_scope.publish_frame = publish_frame;
  rider_scope_ops_install(&g_spheres_scope);

  g_spheres_post = *post_stage_ops();
  g_spheres_post.wake_ready = wake_ready;
  g_spheres_post.wake_update = wake_update;
  post_stage_ops_install(&g_spheres_post);

  g_spheres_release = *rider_graphics_release_ops();
  g_spheres_release.spheres_free = release_spheres;
  rider_graphics_release_ops_install(&g_spheres_release);
}
