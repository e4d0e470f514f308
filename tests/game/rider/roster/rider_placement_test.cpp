// The start-position query and the player and computer placements over doubled neighbours.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/roster/rider_placement.h"
#include "game/rider/scope/rider_scope.h"
#include "game/world/types/collision_types.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"
#include "tests/support/step_log.h"

namespace {

// What the neighbours answer and what they were handed.
struct World : StepLog {
  // The defaults describe the path where everything succeeds: an active call, a node of the
  // expected kind and a probe that hits. Each test changes only what it needs.
  int32_t call_count = 1;
  RiderPlacementNode node = {RIDER_PLACEMENT_CALL_NODE, 0};
  bool has_node = true;
  RiderStartWorld start = {};
  float entry[3] = {100.0f, 200.0f, 300.0f};
  // Minus one marks an entry that was never read, which the modes without a start entry are
  // checked against.
  int32_t entry_kind = -1, entry_index = -1;
  bool hit = true;
  float hit_t = 0.25f;
  // Does not lie at hit_t along the segment. For the entry at height 300, a quarter of the way is
  // 300 - 7000 + 0.25 * 7200 = -4900, so a result of 250 can only come from this point.
  float hit_point[4] = {110.0f, 210.0f, 250.0f, 1.0f};
  MotionSegment segment = {};
  RiderPlacementLinks links = {};
  float object_transform[16] = {};
  uint32_t fade_state = 1;
  // Starts at a value the placement is not expected to pass, so a step that did not run cannot
  // look like a match. The other -1 fields work the same way.
  int32_t trick_flag = -1;
  float pose_position[4] = {}, pose_direction[4] = {};
  float pose_value = -1.0f;
  int32_t pose_anim = -1;
  uint32_t shot_tick = 0;
  int32_t hold_selection = -1;
  // The placement marker as it stood when the start gate submode was requested, which shows
  // whether it was set before that step or after.
  int32_t marker_at_submode6 = -1;
};
World* w = nullptr;

// Each op fills its outputs first and then journals its name, so a step told to fail has still
// written what it would have answered.
RiderPlacementOps placement_double() {
  RiderPlacementOps o = {};
  o.scope_call = [](void*, Rider*, int32_t* calls, const RiderPlacementNode** node) {
    *calls = w->call_count;
    *node = w->has_node ? &w->node : nullptr;
    return w->step("scope_call");
  };
  o.start_entry = [](void*, Rider*, int32_t kind, int32_t index, float out[3]) {
    w->entry_kind = kind;
    w->entry_index = index;
    memcpy(out, w->entry, sizeof w->entry);
    return w->step("start_entry");
  };
  o.start_world = [](void*, GameplayContext*, RiderStartWorld* out) {
    *out = w->start;
    return w->step("start_world");
  };
  // A miss is a negative t, and the point is then left untouched. The segment is copied so that a
  // test can check where the probe ran.
  o.surface_probe = [](void*, PlayerWorld*, MotionSegment* s, float point[4], float* t) {
    w->segment = *s;
    *t = w->hit ? w->hit_t : -1.0f;
    if (w->hit) memcpy(point, w->hit_point, sizeof w->hit_point);
    return w->step("probe");
  };
  o.placement_links = [](void*, Rider*, const RiderStepContext*, RiderPlacementLinks* out) {
    *out = w->links;
    return w->step("links");
  };
  o.camera_check = [](void*, GameplayContext*, int32_t) { return w->step("camera_check"); };
  o.transform_get = [](void*, const WorldObject*, float out[16]) {
    memcpy(out, w->object_transform, sizeof w->object_transform);
    return w->step("transform_get");
  };
  o.replay_hold_clear = [](void*, const void*, RaceSession*, int32_t selection) {
    w->hold_selection = selection;
    return w->step("hold_clear");
  };
  o.trick_commit = [](void*, Rider*, int32_t flag) {
    w->trick_flag = flag;
    return w->step("trick_commit");
  };
  // The mode changes only when the step succeeds, so a failed step leaves the rider in its old
  // mode. The number is part of the journalled name, as in "mode 3".
  o.set_mode = [](void*, Rider* r, int32_t mode) {
    int rc = w->step(("mode " + std::to_string(mode)).c_str());
    if (rc == 0) r->mode.mode = mode;
    return rc;
  };
  o.set_submode = [](void*, Rider* r, int32_t submode) {
    // Read before the step is journalled and before the submode changes.
    if (submode == RIDER_SUB_START_GATE) w->marker_at_submode6 = r->mode.placement_marker;
    int rc = w->step(("submode " + std::to_string(submode)).c_str());
    if (rc == 0) r->mode.submode = submode;
    return rc;
  };
  o.place_pose = [](void*, Rider* r, const float p[4], const float d[4], float value, int32_t anim) {
    memcpy(w->pose_position, p, sizeof w->pose_position);
    memcpy(w->pose_direction, d, sizeof w->pose_direction);
    w->pose_value = value;
    // The computer placement's speed test relies on this turn, because the kept speed is laid
    // along the new heading.
    w->pose_anim = anim;
    // The pose turns the rider to the direction, as the landed pose does.
    memcpy(r->frame.axis_y.v, d, sizeof r->frame.axis_y.v);
    // Clears the marker, so a placement that set it before the pose would lose it. It has to be
    // set between the pose and the start gate submode.
    r->mode.placement_marker = 0;
    return w->step("place_pose");
  };
  // The address of the state serves as the fade handle. The state alone decides whether
  // fade_update follows.
  o.fade_get = [](void*, GameplayContext*, int32_t, void** fade, uint32_t* state) {
    *fade = &w->fade_state;
    *state = w->fade_state;
    return w->step("fade_get");
  };
  o.fade_update = [](void*, void*) { return w->step("fade_update"); };
  o.visual_reset = [](void*, Rider*, const RiderPlacementLinks*) { return w->step("visual_reset"); };
  o.effect_switch_clear = [](void*, Rider*) { return w->step("switch_clear"); };
  o.camera_shot_reset = [](void*, GameplayContext*, int32_t, uint32_t tick) {
    w->shot_tick = tick;
    return w->step("shot_reset");
  };
  return o;
}

// Only the addresses of these are used, to fill links that the placement requires to be non-null.
int feedback_stand_in = 0, effects_stand_in = 0, draw_stand_in = 0, params_stand_in = 0, settings_stand_in = 0;
uint32_t replay_manager_stand_in = 0;

class RiderPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = &world;
    ops = placement_double();
    // The table in force before the test is kept and put back in TearDown.
    old = rider_placement_ops_install(&ops);
    gameplay = std::make_unique<GameplayContext>();
    gameplay->replay_manager = &replay_manager_stand_in;
    gameplay->session.tick = 4321;
    // Up is +z, so the probe and the lift change only the height.
    world.start.up[2] = 1.0f;
    world.start.collision_world = reinterpret_cast<PlayerWorld*>(&world);
    // Used by placement mode 4 alone; the other modes expect no lift.
    world.start.start_lift = 50.0f;
    world.start.start_probe_radius = 0.75f;
    world.links.render_settings = &settings_stand_in;
    world.links.forward[1] = 1.0f;  // the forward vector (0, 1, 0, 0)
    world.links.draw = reinterpret_cast<DrawContext*>(&draw_stand_in);
    world.links.effect_params = &params_stand_in;
    human = make(RIDER_KIND_HUMAN, 0);
    computer = make(RIDER_KIND_COMPUTER, -1);
  }
  void TearDown() override {
    // The riders are members, so they are destroyed after this, with the earlier table back in
    // force.
    rider_placement_ops_install(old);
    w = nullptr;
  }

  // Builds a rider that passes every check of the placements. The refusal tests then spoil one
  // thing at a time, so the code they get belongs to that one thing.
  RiderHandle make(int32_t kind, int32_t player) {
    RiderCreateParams p = {};
    p.gameplay = gameplay.get();
    RiderHandle r = rider_build(kind, p);
    RiderScope* s = rider_scope_of(r.get());
    s->initialised = 1;
    s->rider = r.get();
    // Differs from the start entry in every coordinate, so a result shows which of the two it came
    // from.
    r->position.bounds.position = RiderVec4{{5.0f, 6.0f, 7.0f, 1.0f}};
    r->select.selection = 2;
    r->select.player_index = player;
    r->load.load_context_set = 1;
    r->load.scope_bound = 1;
    r->load.step_context.context = gameplay.get();
    r->load.step_context.session = &gameplay->session;
    r->links.race_session = &gameplay->session;
    // The placements refuse a rider in any other load state tested here, such as 6.
    r->lifecycle.load_state = RIDER_ACTIVE_STATE;
    r->attached.trick_feedback = &feedback_stand_in;
    r->attach.owner_effects = &effects_stand_in;
    return r;
  }

  // A transform turned a quarter about z: first axis (0, 1, 0), second (-1, 0, 0).
  static RiderPlacementTarget turned_target() {
    RiderPlacementTarget t = {};
    // Rows are the axes and the fourth row is the position. Multiplying the forward vector (0, 1,
    // 0, 0) by it picks the second row, so the rider faces (-1, 0, 0).
    const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1000, 2000, 300, 1};
    memcpy(t.transform, m, sizeof m);
    return t;
  }

  World world;
  RiderPlacementOps ops = {};
  const RiderPlacementOps* old = nullptr;
  std::unique_ptr<GameplayContext> gameplay;
  // Declared after the gameplay context, so the riders are destroyed before the context they point
  // to.
  RiderHandle human, computer;
};

// ---- the start position ----------------------------------------------------------------------

TEST_F(RiderPlacementTest, WithoutAnActiveCallTheCurrentPositionIsAnsweredWithoutAProbe) {
  // Zero and a negative count both mean that no call is active.
  for (int32_t calls : {0, -1}) {
    world.call_count = calls;
    world.calls.clear();
    float out[4] = {};
    ASSERT_EQ(rider_start_position_get(human.get(), out), 0);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 6.0f);
    EXPECT_EQ(out[2], 7.0f);
    EXPECT_EQ(out[3], 1.0f);
    // The single entry shows that neither the start world nor the probe was asked.
    EXPECT_EQ(world.calls, std::vector<std::string>{"scope_call"});
  }
}

TEST_F(RiderPlacementTest, PlacementModesPickTheStartEntryAndTheLift) {
  struct Case {
    uint8_t mode;
    int32_t course;
    int32_t kind;   // -1: no start entry read
    int32_t index;
    float lift;
  };
  // The course matters only in mode 3, and the values sit at the edges: 18 and 20 give index 2, 21
  // and 25 give 0, while 17 and 26 on either side give 1.
  const Case cases[] = {
      {1, 0, 1, 2, 0.0f},  {2, 0, 2, 0, 0.0f},  {3, 18, 2, 2, 0.0f}, {3, 20, 2, 2, 0.0f},
      {3, 21, 2, 0, 0.0f}, {3, 25, 2, 0, 0.0f}, {3, 17, 2, 1, 0.0f}, {3, 26, 2, 1, 0.0f},
      {4, 0, 2, 2, 50.0f}, {0, 0, -1, -1, 0.0f}, {5, 0, -1, -1, 0.0f},
  };
  // With no hit the unsnapped point comes back, which leaves the choice of entry and the lift
  // visible in the result.
  world.hit = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " course " << c.course);
    world.node.mode = c.mode;
    world.start.course_index = c.course;
    // Reset for each case, or modes 0 and 5 would see the entry read by the case before.
    world.entry_kind = world.entry_index = -1;
    float out[4] = {};
    ASSERT_EQ(rider_start_position_get(human.get(), out), 0);
    EXPECT_EQ(world.entry_kind, c.kind);
    EXPECT_EQ(world.entry_index, c.index);
    // A missed probe keeps the unsnapped point: the entry, or the current position.
    const float* base = c.kind < 0 ? human->position.bounds.position.v : world.entry;
    EXPECT_EQ(out[0], base[0]);
    EXPECT_EQ(out[1], base[1]);
    // Only mode 4 adds the lift: 300 + 50 = 350.
    EXPECT_EQ(out[2], base[2] + c.lift);
    EXPECT_EQ(out[3], 1.0f);
    // The probe runs from 7000 below to 200 above the point along up.
    EXPECT_EQ(world.segment.start[2], base[2] - 7000.0f);
    EXPECT_EQ(world.segment.delta[2], 7200.0f);
    EXPECT_EQ(world.segment.reference, 0.75f);
    EXPECT_EQ(world.segment.surface_mode, 2u);
  }
}

TEST_F(RiderPlacementTest, AHitSnapsThePointToTheGroundBeforeTheLift) {
  world.node.mode = 4;
  // A hit right at the segment's start counts as well.
  for (float t : {0.25f, 0.0f, -0.0f}) {
    SCOPED_TRACE(t);
    world.hit_t = t;
    float out[4] = {};
    ASSERT_EQ(rider_start_position_get(human.get(), out), 0);
    // The sideways position comes from the hit as well: 110 and 210, not the entry's 100 and 200.
    EXPECT_EQ(out[0], 110.0f);
    EXPECT_EQ(out[1], 210.0f);
    EXPECT_EQ(out[2], 300.0f);  // the hit at 250 lifted by 50
  }
}

TEST_F(RiderPlacementTest, StartPositionRefusals) {
  float out[4] = {};
  EXPECT_EQ(rider_start_position_get(nullptr, out), ZARN_EINVAL);
  EXPECT_EQ(rider_start_position_get(human.get(), nullptr), ZARN_EINVAL);
  {
    RiderHandle r = make(RIDER_KIND_HUMAN, 0);
    // The record names another rider as itself, so it is refused as an argument error before any
    // step.
    r->links.self = human.get();
    EXPECT_EQ(rider_start_position_get(r.get(), out), ZARN_EINVAL);
  }
  struct Case {
    const char* name;
    void (*spoil)(Rider*, World*);
    // A rider that is not active or is closing answers 105 and a missing prerequisite answers 120.
    // A failing step's own code, such as 16385, is passed on unchanged.
    int code;
  };
  const Case cases[] = {
      {"inactive", [](Rider* r, World*) { r->life.active = 0; }, 105},
      {"closing", [](Rider* r, World*) { r->life.closing = 1; }, 105},
      {"scope not initialised", [](Rider* r, World*) { rider_scope_of(r)->initialised = 0; }, 120},
      {"no call record", [](Rider*, World* x) { x->has_node = false; }, 120},
      {"node of another kind", [](Rider*, World* x) { x->node.kind = 4; }, 120},
      {"no gameplay", [](Rider* r, World*) { r->embedded.params.gameplay = nullptr; }, 120},
      {"no collision world", [](Rider*, World* x) { x->start.collision_world = nullptr; }, 120},
      {"no binding context", [](Rider* r, World*) { r->load.scope_bound = 0; }, 120},
      {"start world missing", [](Rider*, World* x) { x->fail["start_world"] = 120; }, 120},
      {"entry missing", [](Rider*, World* x) { x->fail["start_entry"] = 120; }, 120},
      {"probe fails", [](Rider*, World* x) { x->fail["probe"] = 16385; }, 16385},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy of the world, so what one case spoils does not reach the
    // next. The global pointer moves to the copy because the ops read only through it.
    World fresh = world;
    World* saved = w;
    w = &fresh;
    // Mode 1 reads a start entry, without which the "entry missing" case would never reach its
    // step.
    fresh.node.mode = 1;
    RiderHandle r = make(RIDER_KIND_HUMAN, 0);
    c.spoil(r.get(), &fresh);
    EXPECT_EQ(rider_start_position_get(r.get(), out), c.code);
    // Restored before the copy goes out of scope, so the pointer is not left dangling.
    w = saved;
  }
}

// ---- the player placement ----------------------------------------------------------------------

TEST_F(RiderPlacementTest, PlayerPlacementRunsItsStepsInOrder) {
  RiderPlacementTarget t = turned_target();
  ASSERT_EQ(rider_place_player(human.get(), &t), 0);
  // The pose comes between the two submodes. The checks in "links" and "camera_check" come before
  // the first step that changes anything.
  const std::vector<std::string> expected = {
      "links",   "camera_check", "hold_clear", "trick_commit", "mode 3",       "submode 13", "place_pose",
      "submode 6", "fade_get",   "fade_update", "visual_reset", "switch_clear", "shot_reset"};
  EXPECT_EQ(world.calls, expected);
  // The pose clears the marker, so a set marker at this point shows that it was written after the
  // pose and before the submode.
  EXPECT_EQ(world.marker_at_submode6, RIDER_PLACEMENT_MARKER);
  EXPECT_EQ(human->mode.placement_marker, RIDER_PLACEMENT_MARKER);
  EXPECT_EQ(human->mode.mode, RIDER_MODE_POSED);
  EXPECT_EQ(human->mode.submode, RIDER_SUB_START_GATE);
  EXPECT_EQ(human->operation.placement_busy, 0);
  EXPECT_EQ(human->operation.placement_error, 0);
  EXPECT_EQ(world.trick_flag, 1);
  // The rider's selection, not its player index, is handed to the hold clear; the fixture gives
  // them different values, 2 and 0.
  EXPECT_EQ(world.hold_selection, 2);
  EXPECT_EQ(world.shot_tick, 4321u);
  // At the fourth row, facing the forward vector through the transform, with 0 and 5.
  const float position[4] = {1000, 2000, 300, 1}, direction[4] = {-1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(world.pose_position[i], position[i]);
    EXPECT_EQ(world.pose_direction[i], direction[i]);
  }
  EXPECT_EQ(world.pose_value, 0.0f);
  EXPECT_EQ(world.pose_anim, 5);
}

TEST_F(RiderPlacementTest, TheFadeStepsOnlyInStateOneAndRidersWithoutALocalPlayerSkipFadeAndCamera) {
  RiderPlacementTarget t = turned_target();
  // In state 2 the fade is still looked up but not stepped.
  world.fade_state = 2;
  ASSERT_EQ(rider_place_player(human.get(), &t), 0);
  // A reference to the journal, so after the clear below it shows the second rider's steps.
  const std::vector<std::string>& calls = world.calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fade_get"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fade_update"), 0);

  world.calls.clear();
  // Player index -1 means no local player. The visual reset still runs, since it does not depend
  // on one.
  RiderHandle r = make(RIDER_KIND_HUMAN, -1);
  ASSERT_EQ(rider_place_player(r.get(), &t), 0);
  for (const char* step : {"camera_check", "fade_get", "fade_update", "shot_reset"})
    EXPECT_EQ(std::count(calls.begin(), calls.end(), step), 0) << step;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "visual_reset"), 1);
}

TEST_F(RiderPlacementTest, AnObjectPlacementReadsTheObjectsTransform) {
  RiderPlacementTarget t = turned_target();
  memcpy(world.object_transform, t.transform, sizeof t.transform);
  // Changed after the copy, so the result can be told apart from the target's own position of
  // 1000.
  world.object_transform[12] = -40.0f;
  // With the target's own matrix zeroed, a correct pose can only come from the object.
  memset(t.transform, 0, sizeof t.transform);
  t.object = reinterpret_cast<const WorldObject*>(&world);
  ASSERT_EQ(rider_place_player(human.get(), &t), 0);
  EXPECT_EQ(world.pose_position[0], -40.0f);
  EXPECT_EQ(world.pose_direction[0], -1.0f);

  world.fail["transform_get"] = ZARN_EBUSY;
  EXPECT_EQ(rider_place_player(human.get(), &t), ZARN_EBUSY);
  // The busy mark is dropped on this failure too, or the next placement would be refused as still
  // in progress.
  EXPECT_EQ(human->operation.placement_busy, 0);
}

TEST_F(RiderPlacementTest, PlayerPlacementRefusalsRunNoStep) {
  struct Case {
    const char* name;
    void (*spoil)(Rider*, World*);
    // The wrong kind answers 129, a rider that is closing or already being placed 16, a missing
    // link 120 and a wrong session or load state 22. An earlier failure comes back as its own
    // code.
    int code;
  };
  const Case cases[] = {
      {"computer rider", [](Rider* r, World*) { r->embedded.kind = RIDER_KIND_COMPUTER; }, 129},
      {"replay rider", [](Rider* r, World*) { r->embedded.kind = RIDER_KIND_REPLAY; }, 129},
      {"inactive", [](Rider* r, World*) { r->life.active = 0; }, 16},
      {"tearing down", [](Rider* r, World*) { r->life.teardown_phase = 1; }, 16},
      {"closing", [](Rider* r, World*) { r->life.closing = 1; }, 16},
      {"placing", [](Rider* r, World*) { r->operation.placement_busy = 1; }, 16},
      {"latched", [](Rider* r, World*) { r->operation.placement_error = 5; }, 5},
      {"no load context", [](Rider* r, World*) { r->load.load_context_set = 0; }, 120},
      {"another gameplay", [](Rider* r, World*) { r->load.step_context.context = nullptr; }, 120},
      {"no replay manager", [](Rider* r, World*) { r->embedded.params.gameplay->replay_manager = nullptr; }, 120},
      {"no session", [](Rider* r, World*) { r->load.step_context.session = nullptr; }, 120},
      {"links missing", [](Rider*, World* x) { x->fail["links"] = 120; }, 120},
      {"no render settings", [](Rider*, World* x) { x->links.render_settings = nullptr; }, 120},
      {"no draw context", [](Rider*, World* x) { x->links.draw = nullptr; }, 120},
      {"no effect params", [](Rider*, World* x) { x->links.effect_params = nullptr; }, 120},
      {"no trick feedback", [](Rider* r, World*) { r->attached.trick_feedback = nullptr; }, 120},
      {"no effect set", [](Rider* r, World*) { r->attach.owner_effects = nullptr; }, 120},
      {"another session", [](Rider* r, World*) { r->links.race_session = nullptr; }, 22},
      {"not loaded", [](Rider* r, World*) { r->lifecycle.load_state = 6; }, 22},
      {"player index 2", [](Rider* r, World*) { r->select.player_index = 2; }, 120},
      {"camera busy", [](Rider*, World* x) { x->fail["camera_check"] = 16; }, 16},
  };
  RiderPlacementTarget t = turned_target();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World fresh = world;
    World* saved = w;
    w = &fresh;
    RiderHandle r = make(RIDER_KIND_HUMAN, 0);
    c.spoil(r.get(), &fresh);
    EXPECT_EQ(rider_place_player(r.get(), &t), c.code);
    // These two only query. A refusal has to come before hold_clear, the first step with an
    // effect, so the rider is left as it was.
    for (const std::string& step : fresh.calls)
      EXPECT_TRUE(step == "links" || step == "camera_check") << step;
    // A refused call neither sets nor clears the mark of a placement already running, and it
    // records no error of its own. Only the values the case put there remain.
    EXPECT_EQ(r->operation.placement_busy, strcmp(c.name, "placing") == 0 ? 1 : 0);
    EXPECT_EQ(r->operation.placement_error, strcmp(c.name, "latched") == 0 ? 5 : 0);
    // One case clears the manager in the gameplay context, which all the riders share, so it is
    // put back for the cases that follow.
    gameplay->replay_manager = &replay_manager_stand_in;
    w = saved;
  }
  EXPECT_EQ(rider_place_player(nullptr, &t), ZARN_EINVAL);
  EXPECT_EQ(rider_place_player(human.get(), nullptr), ZARN_EINVAL);
}

TEST_F(RiderPlacementTest, AFailedStepStopsTheRestAndStaysLatched) {
  RiderPlacementTarget t = turned_target();
  // Picks steps from the start, the middle and the end of the sequence, including those that run
  // only with a local player.
  for (const char* failing : {"hold_clear", "mode 3", "place_pose", "submode 6", "fade_update", "shot_reset"}) {
    SCOPED_TRACE(failing);
    World fresh = world;
    World* saved = w;
    w = &fresh;
    fresh.fail[failing] = 5;
    RiderHandle r = make(RIDER_KIND_HUMAN, 0);
    EXPECT_EQ(rider_place_player(r.get(), &t), 5);
    // The failing step is the last one journalled, so nothing ran after it.
    EXPECT_EQ(fresh.calls.back(), failing);
    EXPECT_EQ(r->operation.placement_error, 5);
    EXPECT_EQ(r->operation.placement_busy, 0);
    // Every later placement answers the kept failure without running a step.
    fresh.fail.clear();
    fresh.calls.clear();
    EXPECT_EQ(rider_place_player(r.get(), &t), 5);
    // The kept error belongs to the rider, not to the entry point, so the computer placement
    // answers it as well.
    r->embedded.kind = RIDER_KIND_COMPUTER;
    EXPECT_EQ(rider_place_computer(r.get(), &t), 5);
    // The error is answered before even the links are asked for.
    EXPECT_TRUE(fresh.calls.empty());
    w = saved;
  }
}

// ---- the computer placement ----------------------------------------------------------------------

TEST_F(RiderPlacementTest, ComputerRidersLandAtTheirSlotsOffset) {
  // The transform's first axis is world y, its second world -x.
  struct Case {
    int32_t slot;
    float x, y;
  };
  // Slot 4 moves 100 along the first axis and -200 along the second: 2000 + 100 = 2100 in y and
  // 1000 + 200 = 1200 in x. Slots 6 and -1 have no offset and land on the target itself.
  const Case cases[] = {
      {0, 1000, 2200}, {1, 1000, 2100}, {2, 1200, 2200}, {3, 800, 2200},
      {4, 1200, 2100}, {5, 900, 2200},  {6, 1000, 2000}, {-1, 1000, 2000},
  };
  RiderPlacementTarget t = turned_target();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    computer->select.selection = c.slot;
    // Cleared in each round, so the comparison after the loop sees the steps of the last slot
    // only.
    world.calls.clear();
    ASSERT_EQ(rider_place_computer(computer.get(), &t), 0);
    EXPECT_EQ(world.pose_position[0], c.x);
    EXPECT_EQ(world.pose_position[1], c.y);
    EXPECT_EQ(world.pose_position[2], 300.0f);
    EXPECT_EQ(world.pose_position[3], 1.0f);
  }
  // Unlike the player's sequence there is no camera, fade or effect switch step, and no second
  // submode after the pose.
  const std::vector<std::string> expected = {"links",      "hold_clear", "trick_commit", "mode 0",
                                             "submode 0",  "place_pose", "visual_reset"};
  EXPECT_EQ(world.calls, expected);
  EXPECT_EQ(computer->mode.mode, RIDER_MODE_GROUND);
  EXPECT_EQ(computer->mode.submode, RIDER_SUB_CRUISE);
  // The pose clears the marker and this placement does not set it again.
  EXPECT_EQ(computer->mode.placement_marker, 0);
  EXPECT_EQ(world.pose_direction[0], -1.0f);
}

TEST_F(RiderPlacementTest, AComputerRiderKeepsItsSpeedAlongItsNewHeading) {
  RiderPlacementTarget t = turned_target();
  // The speed is the length of the first three components, sqrt(9 + 16) = 5. Counting the fourth
  // would give about 10.3.
  computer->ground.velocity = RiderVec4{{3.0f, 0.0f, 4.0f, 9.0f}};  // w is not part of the speed
  ASSERT_EQ(rider_place_computer(computer.get(), &t), 0);
  // The new heading is (-1, 0, 0), so a speed of 5 becomes -5 in x, and the old direction is
  // dropped.
  EXPECT_EQ(computer->ground.velocity.v[0], -5.0f);
  EXPECT_EQ(computer->ground.velocity.v[1], 0.0f);
  EXPECT_EQ(computer->ground.velocity.v[2], 0.0f);
  EXPECT_EQ(computer->ground.velocity.v[3], 0.0f);

  // A rider at rest has no direction to normalise. The comparison with zero would also fail on a
  // NaN from a division by zero.
  computer->ground.velocity = RiderVec4{{0.0f, 0.0f, 0.0f, 0.0f}};
  ASSERT_EQ(rider_place_computer(computer.get(), &t), 0);
  for (float v : computer->ground.velocity.v) EXPECT_EQ(v, 0.0f);
}

TEST_F(RiderPlacementTest, ComputerPlacementShareTheChecksButNotTheKind) {
  RiderPlacementTarget t = turned_target();
  computer->lifecycle.load_state = 6;
  EXPECT_EQ(rider_place_computer(computer.get(), &t), ZARN_EINVAL);
  computer->lifecycle.load_state = RIDER_ACTIVE_STATE;
  computer->operation.placement_busy = 1;
  EXPECT_EQ(rider_place_computer(computer.get(), &t), ZARN_EBUSY);
  // The refusal leaves the mark alone, so the test clears what it set by hand.
  computer->operation.placement_busy = 0;
  // The visual reset is the last step of this placement, and its failure is kept on the rider like
  // any other.
  world.fail["visual_reset"] = 129;
  EXPECT_EQ(rider_place_computer(computer.get(), &t), 129);
  EXPECT_EQ(computer->operation.placement_error, 129);
  EXPECT_TRUE(world.calls.size() > 0);
  // A human rider placed as a computer one takes no camera step.
  world.fail.clear();
  world.calls.clear();
  // The error kept above belongs to the computer rider, so the human one can still be placed.
  ASSERT_EQ(rider_place_computer(human.get(), &t), 0);
  EXPECT_EQ(std::count(world.calls.begin(), world.calls.end(), "shot_reset"), 0);
}

TEST(RiderPlacementOps, TheUnbuiltNeighboursAnswer129AndTheLandedOnesNeedTheControlRecord) {
  // No table is installed here, as this test does not use the fixture. The unbuilt entries answer
  // 129 with null arguments.
  const RiderPlacementOps* o = rider_placement_ops_unbuilt();
  EXPECT_EQ(o->scope_call(nullptr, nullptr, nullptr, nullptr), 129);
  EXPECT_EQ(o->placement_links(nullptr, nullptr, nullptr, nullptr), 129);
  EXPECT_EQ(o->camera_shot_reset(nullptr, nullptr, 0, 0), 129);
  // The landed steps run over the rider's control record, which a bare record lacks.
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(o->set_mode(nullptr, r.get(), RIDER_MODE_GROUND), ZARN_EINVAL);
  EXPECT_EQ(o->place_pose(nullptr, r.get(), r->frame.axis_y.v, r->frame.axis_y.v, 0.0f, 5), ZARN_EINVAL);
  // Installing returns the table that was in force. Getting the unbuilt one back shows that the
  // fixture's tests restored it, and installing null keeps it in force.
  EXPECT_EQ(rider_placement_ops_install(nullptr), rider_placement_ops_unbuilt());
  EXPECT_EQ(rider_placement_ops(), rider_placement_ops_unbuilt());
}

}  // namespace
