/*
 * Puts a rider on straight synthetic paths and checks how it follows one and when it picks
 * another. A step projects the position onto the current path, updates distance, offset and
 * look-ahead point, and asks for a new choice when the rider is far off, near the end or past a
 * fork marker. The choice queries the paths near a look-ahead point and ranks them by score for a
 * human or by the controller's value for a computer. A double supplies the near paths and records
 * the queries, so a test can tell a kept path from one never questioned.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/path_follow.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_contact_rig.h"

namespace {

const std::vector<float> kAlongX = {1, 0, 0};

// A rider on path A (along x from the origin, 2000 long) in a gameplay with a look-ahead
// of 796 and a controller.
struct PathWorld {
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  RiderStepContext step = {};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  ContactNeighboursDouble n;
  const float origin[3] = {0, 0, 0};
  const float beside[3] = {0, 300, 0};
  const float far_off[3] = {0, 900, 0};
  PathRig a{origin, {{kAlongX, 1000.0f}, {kAlongX, 1000.0f}}};
  PathRig b{beside, {{kAlongX, 3000.0f}}};
  PathRig c{far_off, {{kAlongX, 3000.0f}}};
  // Only the address is used, as a controller that is not null. The constructor stores this and
  // other member addresses, so the object must stay where it was built.
  int controller = 0;

  PathWorld() {
    module->tuning.ai_look_ahead = 796.0f;
    gameplay->module = module.get();
    step.context = gameplay.get();
    step.session = &gameplay->session;
    step.world_path = &controller;
    rider->links.controller = &controller;
    rider->path.path = &a.path;
    // -1 means that no segment is known yet; a step replaces it with a real index.
    rider->path.path_hint.segment = -1;
    // Must not be 0, since a rider with nothing remaining counts as finished and chooses no path.
    rider->path.remaining_previous = 5000.0f;
    place(100, 0);
  }
  void place(float x, float y, float vx = 0.0f) {
    const float p[4] = {x, y, 0, 1}, v[4] = {vx, 0, 0, 0};
    memcpy(rider->position.bounds.position.v, p, sizeof p);
    memcpy(rider->ground.velocity.v, v, sizeof v);
  }
  void tick(uint32_t t) { gameplay->session.tick = t; }
};

TEST(RiderPathStep, TracksTheNearestPointTheLookAheadAndTheHeading) {
  PathWorld w;
  w.place(400, 120);
  ASSERT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_OK);
  const RiderPathState& p = w.rider->path;
  // The path runs along x, so (400, 120) projects to (400, 0): 400 along it and 120 beside it.
  EXPECT_FLOAT_EQ(p.path_distance, 400.0f);
  EXPECT_FLOAT_EQ(p.path_offset, 120.0f);
  EXPECT_FLOAT_EQ(p.path_ahead.v[0], 400.0f + 796.0f);
  EXPECT_EQ(memcmp(p.path_ahead.v, p.path_ahead_copy.v, 16), 0);
  EXPECT_FLOAT_EQ(p.path_heading, 0.0f);
  EXPECT_GE(p.path_hint.segment, 0);
  w.place(500, 0);
  ASSERT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_OK);
  // The old distance is saved before the new one is written, giving the stretch in which markers
  // are looked for.
  EXPECT_FLOAT_EQ(w.rider->path.path_distance_previous, 400.0f);
  EXPECT_TRUE(w.n.log.empty()) << "nothing to re-choose: " << w.n.log.size();
}

TEST(RiderPathStep, RechoosesFarOffOnlyEverySixtiethTickAndNearTheEndWithoutItsOwnPath) {
  struct Case {
    const char* name;
    float x, y;
    uint32_t tick;
    bool with_b;
    float remaining;
    // The near search is recorded by the double, which separates a choice that ended on A again
    // from no choice at all.
    const char* expect;  // "a", "b" or "a-untried" (no choice at all)
    float vx;
  } cases[] = {
      {"6 m off on tick 120", 300, 600, 120, true, 5000, "b", 0},
      {"6 m off on tick 121", 300, 600, 121, true, 5000, "a-untried", 0},
      {"4 m off on tick 120", 300, 400, 120, true, 5000, "a-untried", 0},
      {"in the last 2 m another path is taken", 1850, 0, 7, true, 5000, "b", 0},
      {"in the last 2 m, looking back along its own path, still another", 1850, 0, 7, true, 5000, "b", -1000},
      {"in the last 2 m alone the path is kept", 1850, 0, 7, false, 5000, "a", 0},
      {"finished riders choose nothing", 1850, 0, 7, true, 0, "a-untried", 0},
  };
  // 100 units are 1 m. At x = 1850 the path of 2000 has 150 left, inside the last 200, and there
  // the choice does not wait for a tick: 7 works as well as 120. Being 600 off on tick 121 has to
  // wait, since 121 is no multiple of 60.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PathWorld w;
    w.n.near = {&w.a.path};
    if (k.with_b) w.n.near.push_back(&w.b.path);
    w.rider->path.remaining_previous = k.remaining;
    w.place(k.x, k.y, k.vx);
    w.tick(k.tick);
    ASSERT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_OK);
    const std::string e = k.expect;
    EXPECT_EQ(w.rider->path.path, e == "b" ? &w.b.path : &w.a.path);
    EXPECT_EQ(w.n.near_points.empty(), e == "a-untried");
    if (e == "b") {
      // Both distances must be measured along B after the switch; one left over from A would mean
      // nothing on the new path.
      EXPECT_EQ(w.rider->path.path_distance_previous, w.rider->path.path_distance);
      EXPECT_FLOAT_EQ(w.rider->path.path_point.v[1], 300.0f);
    }
  }
}

TEST(RiderPathStep, CrossingAForkMarkerRechoosesWithTheCurrentPathIncluded) {
  PathWorld w;
  w.a.events = {{PATH_MARKER_FORK_B, 0, 200.0f, 200.0f}};
  // The pointer is taken after the assignment above, which may move the vector's storage.
  w.a.path.events = w.a.events.data();
  w.a.path.event_count = 1;
  w.n.near = {&w.a.path, &w.b.path};
  w.place(150, 0);
  ASSERT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_OK);
  EXPECT_TRUE(w.n.near_points.empty());
  // Going from 150 to 250 passes the marker at 200, so the near search runs once.
  w.place(250, 0);
  ASSERT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_OK);
  EXPECT_EQ(w.n.near_points.size(), 1u);
  EXPECT_EQ(w.rider->path.path, &w.a.path) << "its own path is still the nearest";
  // The search now fails whenever it is asked, so the success of the next step proves that it was
  // not asked.
  w.n.rc["paths_near"] = ZARN_EIO;
  w.place(150, 0);
  ASSERT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_OK) << "moving back crosses nothing";
  w.place(250, 0);
  EXPECT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_EIO) << "the choice's error stops the step";
}

TEST(RiderPathChoose, LooksAheadAlongTheVelocityAndRanksByScoreOrControllerValue) {
  {
    SCOPED_TRACE("a rider standing still looks from its own position");
    PathWorld w;
    w.place(250, 40);
    ASSERT_EQ(rider_path_choose(w.rider.get(), &w.step, 0), ZARN_OK);
    ASSERT_EQ(w.n.near_points.size(), 1u);
    EXPECT_FLOAT_EQ(w.n.near_points[0][0], 250.0f);
    EXPECT_FLOAT_EQ(w.n.near_points[0][1], 40.0f);
  }
  {
    SCOPED_TRACE("a moving rider looks 796 ahead along its velocity");
    PathWorld w;
    w.place(250, 40, 1234.0f);
    ASSERT_EQ(rider_path_choose(w.rider.get(), &w.step, 0), ZARN_OK);
    // Only the direction of the velocity counts: at a speed of 1234 the point is still 796 ahead.
    EXPECT_FLOAT_EQ(w.n.near_points[0][0], 250.0f + 796.0f);
  }
  {
    SCOPED_TRACE("a human keeps the smallest score, the first of equal ones");
    PathWorld w;
    PathRig twin{w.beside, {{kAlongX, 3000.0f}}};
    w.place(300, 280);
    // At y = 280 path B and its twin are both 20 away, C is 620 and A is 280. B is listed before
    // the twin and wins the tie.
    w.n.near = {&w.c.path, &w.b.path, &twin.path, &w.a.path};
    ASSERT_EQ(rider_path_choose(w.rider.get(), &w.step, 0), ZARN_OK);
    EXPECT_EQ(w.rider->path.path, &w.b.path);
    EXPECT_EQ(w.rider->path.path_hint.segment, 0) << "searched again from a reset hint";
  }
  {
    SCOPED_TRACE("a computer keeps the value its controller likes most, above -1");
    PathWorld w;
    w.n.computer = 1;
    PathRig twin{w.beside, {{kAlongX, 3000.0f}}};
    w.n.near = {&w.b.path, &w.c.path, &twin.path};
    // C and the twin share the highest value and C is listed first. Distance plays no part here,
    // as B is nearer than C.
    w.n.speed_targets = {{&w.b.path, 2.0f}, {&w.c.path, 3.0f}, {&twin.path, 3.0f}};
    ASSERT_EQ(rider_path_choose(w.rider.get(), &w.step, 0), ZARN_OK);
    EXPECT_EQ(w.rider->path.path, &w.c.path);
    // Back to A, so that keeping the path can be told from choosing C again.
    w.rider->path.path = &w.a.path;
    w.n.speed_targets = {{&w.b.path, -1.0f}, {&w.c.path, -1.0f}, {&twin.path, -3.0f}};
    ASSERT_EQ(rider_path_choose(w.rider.get(), &w.step, 0), ZARN_OK);
    EXPECT_EQ(w.rider->path.path, &w.a.path) << "no value above -1: the path stays";
  }
  {
    SCOPED_TRACE("a candidate whose look-ahead lies in its last 2 m is skipped");
    PathWorld w;
    // The path runs from x = -500 to 500. The rider stands still at 350, which is 850 along it and
    // leaves 150, less than the 200 needed.
    const float end[3] = {-500, 300, 0};
    PathRig short_path{end, {{kAlongX, 1000.0f}}};
    w.place(350, 280);
    w.n.near = {&short_path.path};
    ASSERT_EQ(rider_path_choose(w.rider.get(), &w.step, 0), ZARN_OK);
    EXPECT_EQ(w.rider->path.path, &w.a.path);
  }
}

TEST(RiderPathChoose, RefusesBadCandidatesControllersAndContexts) {
  PathWorld w;
  PathRig empty{w.origin, {}};
  struct Case {
    const char* name;
    std::vector<const CoursePath*> near;
    const char* failing;
    int failing_rc;
    int rc;
  } cases[] = {
      {"an empty entry", {&w.b.path, nullptr}, "", 0, ZARN_ENODATA},
      {"a candidate without segments", {&empty.path}, "", 0, ZARN_ENOTSUP},
      {"the controller lacks is_computer", {&w.b.path}, "is_computer", ZARN_EINVAL, ZARN_EINVAL},
      {"the near search fails", {&w.b.path}, "paths_near", ZARN_EIO, ZARN_EIO},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PathWorld v;
    v.n.near = k.near;
    // An empty name means that no call of the double is made to fail.
    if (*k.failing) v.n.rc[k.failing] = k.failing_rc;
    EXPECT_EQ(rider_path_choose(v.rider.get(), &v.step, 0), k.rc);
  }
  {
    PathWorld v;
    // The speed target is asked for only when a computer rides, so its error needs this flag to
    // appear.
    v.n.computer = 1;
    v.n.near = {&v.b.path};
    v.n.rc["path_speed_target"] = ZARN_ENOTSUP;
    EXPECT_EQ(rider_path_choose(v.rider.get(), &v.step, 0), ZARN_ENOTSUP);
  }
  RiderStepContext bare = {};
  EXPECT_EQ(rider_path_choose(w.rider.get(), &bare, 0), ZARN_EINVAL);
  EXPECT_EQ(rider_path_step(w.rider.get(), &bare), ZARN_EINVAL);
  // Done last on this rider, because a step has nothing to project onto without a path.
  w.rider->path.path = nullptr;
  EXPECT_EQ(rider_path_step(w.rider.get(), &w.step), ZARN_EINVAL);
  EXPECT_EQ(rider_path_choose(nullptr, &w.step, 0), ZARN_EINVAL);
}

TEST(PathMarkerCrossed, ForkMarkersWhoseRangeMeetsTheStep) {
  const float o[3] = {0, 0, 0};
  // Kinds 18 and 20 count as forks and 12 does not. The last marker spans the whole path, so any
  // stretch would be reported if the kind were ignored.
  PathRig p{o, {{kAlongX, 5000.0f}}, {{18, 0, 100.0f, 200.0f}, {20, 0, 900.0f, 900.0f}, {12, 0, 0.0f, 5000.0f}}};
  struct Case {
    float from, to;
    int crossed;
  } cases[] = {
      {50, 99, 0},   {50, 100, 1},  {150, 160, 1}, {200, 250, 1}, {201, 250, 0},
      {899, 900, 1}, {900, 901, 1}, {901, 950, 0}, {300, 800, 0},
  };
  // Both ends are inclusive: a stretch ending at 100 or starting at 200 meets the first marker.
  // The point marker at 900 is therefore met by 899 to 900 and again by 900 to 901.
  for (const Case& k : cases) EXPECT_EQ(path_marker_crossed(&p.path, k.from, k.to), k.crossed) << k.from << " " << k.to;
  EXPECT_EQ(path_marker_crossed(nullptr, 0, 1), 0);
}

}  // namespace
