// The rider body's entries the product fills: each reaches the rider through the body's
// rider link and refuses a body its rider does not name; the animation entries run the
// rider's real player, the pose reset its pose timeline, the bounds, nearby cache and
// lighting its records, and the controller reset its controller table.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>

#include "game/rider/body/rider_body.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/frame/pose_timeline.h"
#include "programs/assembly/product_assembly.h"
#include "tests/programs/assembly/anim_rider.h"

namespace {

// A rider of the shared fixture whose own context gives the rig's random source, after the
// load handed the player to the control record.
struct BodyRider : AnimRider {
  BodyRider() {
    o = rider_body_ops();
    own.random = &rig.random;
    c.own_context = &own;
    load_reset();
    EXPECT_EQ(c.anim_player, rig.player);
  }
  // The controller test points this link at controllers on its own stack. They are gone before the
  // rider is, so the link is cleared ahead of the base class's teardown.
  ~BodyRider() { rider->links.controller = nullptr; }
  const RiderBodyOps* o = nullptr;
  RiderControlContext own = {};
};

// Serves two roles below: as an offset it is the point zero with w = 1, and as an orientation it
// is the identity quaternion in x, y, z, w order.
const float kOrigin[4] = {0, 0, 0, 1};
const float kHalfTurn[4] = {0, 0, 1, 0};  // half a turn about z

// Every filled entry over one body, with its success-free arguments.
using Entry = std::function<int(const RiderBodyOps*, RiderBody*)>;
// needs_player marks the entries that must answer 120 once the control record has no player. The
// others are left out of that check.
struct Named {
  const char* name;
  Entry call;
  bool needs_player;
};
using O = const RiderBodyOps*;
const Named kEntries[] = {
    {"anim_queue_compose", [](O o, RiderBody* b) { return o->anim_queue_compose(o->context, b, kOrigin, kHalfTurn); },
     true},
    {"anim_reset", [](O o, RiderBody* b) { return o->anim_reset(o->context, b, nullptr); }, true},
    {"anim_evaluate", [](O o, RiderBody* b) { return o->anim_evaluate(o->context, b, RIDER_ANIM_EVAL_DEFAULT, 5, 9); },
     true},
    {"anim_play", [](O o, RiderBody* b) { return o->anim_play(o->context, b, 0, 1.0f, nullptr); }, true},
    {"model_pose_reset",
     [](O o, RiderBody* b) {
       // A blank instance is enough here, because the table is only called with bodies that are
       // refused and this entry is skipped in the player check.
       ModelInstance m = {};
       return o->model_pose_reset(o->context, b, &m);
     },
     false},
    {"bounds_update", [](O o, RiderBody* b) { return o->bounds_update(o->context, b); }, false},
    {"nearby_refresh", [](O o, RiderBody* b) { return o->nearby_refresh(o->context, b); }, false},
    {"controller_reset", [](O o, RiderBody* b) { return o->controller_reset(o->context, b, 1); }, false},
};

TEST(ProductBody, EntriesRefuseABodyItsRiderDoesNotNameAndThePlayerEntriesARiderWithoutOne) {
  BodyRider a;
  RiderBody loose = {};
  RiderBody foreign = {};
  foreign.rider = a.rider.get();  // the rider's control record holds another body
  // The rider still has its player during this loop, so the 22 can only come from the body check.
  // A link from body to rider is not enough: the rider's control record must hold that same body.
  for (const Named& e : kEntries) {
    EXPECT_EQ(e.call(a.o, nullptr), 22) << e.name;
    EXPECT_EQ(e.call(a.o, &loose), 22) << e.name << ": no rider link";
    EXPECT_EQ(e.call(a.o, &foreign), 22) << e.name << ": a foreign body";
  }
  // The body is now the right one, so 120 tells a missing player apart from a refused body.
  a.c.anim_player = nullptr;
  for (const Named& e : kEntries) {
    if (!e.needs_player) continue;
    EXPECT_EQ(e.call(a.o, a.body.get()), 120) << e.name << ": no player";
  }
}

// The steps build on each other. The clip played first creates the layer-2 node that compose,
// evaluate and play then work on, and the reset at the end empties the layer, so n must not be
// read after it.
TEST(ProductBody, AnimationEntriesPlayComposeEvaluateAndResetTheRidersPlayer) {
  BodyRider a;
  const RiderBodyOps* o = a.o;
  RiderBody* b = a.body.get();
  AnimPlayer* p = a.rig.player;
  AnimDirectory* d = &a.rig.directory;
  // One past the highest id and one below zero: both ends of the id range answer 33, while a
  // missing directory answers 22.
  EXPECT_EQ(o->anim_play_clip(o->context, b, d, &a.set, &a.rig.random, (int32_t)ANIM_ID_MAX + 1, nullptr), 33);
  EXPECT_EQ(o->anim_play_clip(o->context, b, d, &a.set, &a.rig.random, -1, nullptr), 33);
  EXPECT_EQ(o->anim_play_clip(o->context, b, nullptr, &a.set, &a.rig.random, kBodyId, nullptr), 22);
  {
    AnimPlayerRig other;  // a control record whose player is not the one its rider's binding holds
    a.c.anim_player = other.player;
    EXPECT_EQ(o->anim_play_clip(o->context, b, d, &a.set, &a.rig.random, kBodyId, nullptr), 22);
    // The refusal comes before anything starts, so the other player's layer stays empty.
    EXPECT_EQ(other.player->layers[2].head, nullptr);
    a.c.anim_player = p;
  }
  ASSERT_EQ(o->anim_play_clip(o->context, b, d, &a.set, &a.rig.random, kBodyId, nullptr), 0);
  EXPECT_EQ(p->current[2], kBodyId);
  EXPECT_EQ(a.rider->skeleton.anim.clip, kBodyClip);
  AnimNode* n = p->layers[2].head;
  ASSERT_NE(n, nullptr);

  // The queued root turned half a turn about the origin.
  const float offset[4] = {10, 20, 30, 1};
  // The root is written by hand so that the expected result does not depend on the clip. Half a
  // turn about z negates x and y and keeps z: (10, 20, 30) becomes (-10, -20, 30), and the
  // identity orientation becomes (0, 0, 1, 0).
  memcpy(n->root_offset, offset, sizeof offset);
  memcpy(n->root_orientation, kOrigin, sizeof kOrigin);
  // The refused call must leave the root alone. Had it turned the root as well, the second half
  // turn would bring x back to 10.
  EXPECT_EQ(o->anim_queue_compose(o->context, b, nullptr, kHalfTurn), 22);
  ASSERT_EQ(o->anim_queue_compose(o->context, b, kOrigin, kHalfTurn), 0);
  EXPECT_FLOAT_EQ(n->root_offset[0], -10.0f);
  EXPECT_FLOAT_EQ(n->root_offset[1], -20.0f);
  EXPECT_FLOAT_EQ(n->root_offset[2], 30.0f);
  EXPECT_FLOAT_EQ(n->root_orientation[2], 1.0f);
  EXPECT_FLOAT_EQ(n->root_orientation[3], 0.0f);

  EXPECT_EQ(o->anim_evaluate(o->context, b, RIDER_ANIM_EVAL_DEFAULT, 5, 129), 0);
  EXPECT_EQ(o->anim_evaluate(o->context, b, 0, 5, 129), 0);
  // The busy model makes the evaluation fail, and the caller gets back the 5 it passed in, not the
  // inner status.
  a.rig.model.busy = 1;
  EXPECT_EQ(o->anim_evaluate(o->context, b, RIDER_ANIM_EVAL_DEFAULT, 5, 129), 5) << "a failure takes the code";
  a.rig.model.busy = 0;

  const float before = n->instances[0].time;
  ASSERT_EQ(o->anim_play(o->context, b, 0, 1.0f, nullptr), 0);
  EXPECT_GT(n->instances[0].time, before) << "one frame played on";
  // anim_play takes no random source as an argument. It uses the one in the control record's own
  // context, so clearing that is enough to stop it.
  a.own.random = nullptr;
  EXPECT_EQ(o->anim_play(o->context, b, 0, 1.0f, nullptr), 120) << "no random source";
  a.own.random = &a.rig.random;

  const AnimRig root = {{1, 2, 3, 1}, {0, 0, 0, 1}};
  ASSERT_EQ(o->anim_reset(o->context, b, &root), 0);
  EXPECT_EQ(p->layers[2].head, nullptr);
  EXPECT_EQ(p->current[2], (int32_t)ANIM_ID_NONE);
  EXPECT_FLOAT_EQ(p->rig.offset[1], 2.0f);
}

TEST(ProductBody, PoseResetDropsTheRidersTimelineSnapshotsOfItsModelOnly) {
  BodyRider a;
  const RiderBodyOps* o = a.o;
  RiderBody* b = a.body.get();
  ModelInstance model = {}, other = {};
  EXPECT_EQ(o->model_pose_reset(o->context, b, &model), 0) << "a rider without a timeline has nothing published";
  PoseTimeline t = {};
  t.instance = &model;
  a.rider->visuals.pose_timeline = &t;
  EXPECT_EQ(o->model_pose_reset(o->context, b, nullptr), 22);
  EXPECT_EQ(o->model_pose_reset(o->context, b, &other), 22) << "not the rider's model";
  EXPECT_EQ(t.generation, 0u);
  ASSERT_EQ(o->model_pose_reset(o->context, b, &model), 0);
  EXPECT_EQ(t.generation, 1u);
  // A reset that succeeds adds one to the generation. At the largest value the next step would
  // wrap to 0, so the call answers 132 instead.
  t.generation = UINT64_MAX;
  EXPECT_EQ(o->model_pose_reset(o->context, b, &model), 132);
  // The timeline is a local that goes away before the rider, so the rider must not keep pointing
  // at it.
  a.rider->visuals.pose_timeline = nullptr;
}

TEST(ProductBody, BoundsFollowTheBodyAndTheNearbyCacheAndLightUseThem) {
  BodyRider a;
  const RiderBodyOps* o = a.o;
  RiderBody* b = a.body.get();
  const float position[4] = {100, 200, 300, 1};
  memcpy(b->position, position, sizeof position);
  memset(b->world_matrix, 0, sizeof b->world_matrix);
  // With an identity matrix the box stays aligned to the axes. Around (100, 200, 300) it reaches
  // 100 each way in x, 150 each way in y, and 50 down but 250 up in z.
  b->world_matrix[0] = b->world_matrix[5] = b->world_matrix[10] = b->world_matrix[15] = 1.0f;
  ASSERT_EQ(o->bounds_update(o->context, b), 0);
  const RiderBounds& s = a.rider->position.bounds;
  const float min[3] = {0, 50, 250}, max[3] = {200, 350, 550};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(s.min.v[i], min[i]) << i;
    EXPECT_FLOAT_EQ(s.max.v[i], max[i]) << i;
  }
  EXPECT_FLOAT_EQ(a.rider->frame.sphere.centre[2], 300.0f);
  EXPECT_FLOAT_EQ(a.rider->frame.sphere.radius, 250.0f);

  NearbyActorCache* cache = rider_nearby_cache(a.rider.get());
  ASSERT_NE(cache, nullptr);
  ModelPose bone = {};
  // Both cache entries are tried before the attach on purpose: an unattached cache answers 22.
  EXPECT_EQ(o->nearby_refresh(o->context, b), 22) << "the cache is not attached";
  EXPECT_EQ(o->nearby_light(o->context, b, &bone), 22);
  NearbyWorld world = {};
  world.revision = 7;
  ASSERT_EQ(nearby_cache_attach(cache, &world), 0);
  ASSERT_EQ(o->nearby_refresh(o->context, b), 0);
  EXPECT_EQ(cache->revision, 7);
  EXPECT_EQ(o->nearby_light(o->context, b, nullptr), 22);
  // The copy is taken before the entry runs, so the direct call and the entry start from the same
  // lighting. Equal status and equal bytes afterwards show that the entry adds nothing of its own.
  RiderLightSet direct = a.rider->skeleton.lighting;
  const int expected = nearby_cache_light_rider(cache, &bone, &direct);
  EXPECT_EQ(o->nearby_light(o->context, b, &bone), expected) << "the rider lit as the cache lights it";
  EXPECT_EQ(memcmp(&direct, &a.rider->skeleton.lighting, sizeof direct), 0);
  // The cache belongs to the rider but is attached to a local world that goes away first, so it is
  // released here.
  nearby_cache_release(cache);
}

// The reset callback captures nothing, so it counts its calls in a global, which the test sets
// back to zero before use.
int g_resets = 0;

TEST(ProductBody, ControllerResetChecksOrCallsTheRidersController) {
  BodyRider a;
  const RiderBodyOps* o = a.o;
  RiderBody* b = a.body.get();
  // Checking (1) and calling (0) must refuse alike, so a passed check can be relied on before the
  // real reset.
  for (int check : {0, 1}) EXPECT_EQ(o->controller_reset(o->context, b, check), 22) << "no controller";
  RiderController none = {};
  a.rider->links.controller = &none;
  for (int check : {0, 1}) EXPECT_EQ(o->controller_reset(o->context, b, check), 22) << "no reset slot";
  RiderController k = {};
  k.reset = [](RiderControl*) { ++g_resets; };
  a.rider->links.controller = &k;
  g_resets = 0;
  EXPECT_EQ(o->controller_reset(o->context, b, 1), 0);
  EXPECT_EQ(g_resets, 0) << "the check calls nothing";
  EXPECT_EQ(o->controller_reset(o->context, b, 0), 0);
  EXPECT_EQ(g_resets, 1);
}

}  // namespace
