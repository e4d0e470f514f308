// The course camera set over a world holder's octree and a real view's shot controller:
// load, placement, defaults and activity, and the triggers a rider rides through.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "scene/camera/course_camera_set.h"
#include "tests/support/camera_view_rig.h"
#include "tests/support/course_camera_block.h"

namespace {

// The context and the render settings below come from calloc, so they must go back through free;
// the default deleter of unique_ptr would call delete on them, which is undefined.
struct Freed {
  void operator()(void* p) const { free(p); }
};

// Centres sit at y 2000 and z 100, the line that ride() moves along, so only x decides whether the
// rider is inside. The size is a half width: volume(1, 2000, 300, ...) covers x 1700 to 2300 on
// that line. Flags are left at the writer's default, which holds bit 1, so these cameras are
// placed on load.
CourseCameraBlockCamera volume(int32_t id, float x, float size, uint32_t enter_code, uint32_t exit_code) {
  CourseCameraBlockCamera c;
  c.id = id;
  c.centre[0] = x;
  c.centre[1] = 2000;
  c.centre[2] = 100;
  c.extents[0] = c.extents[1] = c.extents[2] = size;
  c.enter = course_camera_code_shot(enter_code, 0.0f);
  c.exit = course_camera_code_shot(exit_code, 0.0f);
  return c;
}

// Course codes of the three chosen-shot distances ('<', '=', '>').
constexpr uint32_t k_near = 62, k_mid = 63, k_far = 64;

// Owns all that a set needs and wires it with raw pointers: the context points at the view set,
// the holder and the race, and the holder at the settings. The rig must therefore stay where it
// was built. The destructor body runs before any member goes, so the set is closed while the world
// and the context still exist.
struct SetRig {
  CameraViewCourse course;
  CameraViewSet views{};
  CameraViewRig view;
  std::unique_ptr<GameplayContext, Freed> ctx{static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)))};
  std::unique_ptr<RenderSettings, Freed> settings{static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)))};
  CourseCameraStore store{};
  // A reference into store, so it must be declared after it. Tests pass store.ref next to this set
  // on each evaluation.
  CourseCameraSet& set = store.set;
  uint32_t tick = 0;

  SetRig() {
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix; calloc has zeroed the other
    // elements, so this makes an identity.
    for (int i = 0; i < 4; i++) settings->base_matrix[5 * i] = 1.0f;
    course.holder->render_settings = settings.get();
    course.holder->open = 1;
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor. A failure here is recorded and the test body still runs.
    EXPECT_EQ(0, camera_view_set_init(&views, view.renderer.get(), &view.view.params, nullptr, 1));
    EXPECT_EQ(0, view.open(&course.world, &views, 0));
    ctx->view_set = &views;
    ctx->world_holder_link = course.holder.get();
    ctx->session_link = view.race.get();
  }
  ~SetRig() {
    // A test that stops before it opens the set has nothing to close.
    if (set.open) {
      EXPECT_EQ(0, course_cameras_close(&set));
    }
  }
  // Opens the set and then loads it, giving back the first error. It can be used once per rig,
  // since opening a set that is already open answers 16. The block is a local that dies on return,
  // so the set must not keep pointers into it.
  int load(const std::vector<CourseCameraBlockCamera>& cameras) {
    if (int rc = course_cameras_open(&set, ctx.get())) return rc;
    const std::vector<uint8_t> b = course_camera_block(cameras);
    return course_cameras_load(&set, course.holder.get(), b.data(), b.size());
  }
  // One step of the rider at x (y 2000, z 100), then the view so a switch completes.
  int ride(float x) {
    const float p[4] = {x, 2000, 100, 1};
    // The result is kept until the view has stepped, so the view advances on a refused evaluation
    // too and the caller still sees the set's own answer.
    int rc = course_cameras_evaluate_at(&set, ctx.get(), &store.ref, 0, 0, p);
    ++tick;
    EXPECT_EQ(0, view.step(tick, 600.0f)) << tick;
    return rc;
  }
  // Read from the shot controller and not from the set's bookkeeping, so a test sees the switch
  // that really reached the view.
  int32_t shown() const { return view.shot.override_code; }
};

TEST(CourseCameraSet, LoadPlacesByFlagsDefaultsAndMask) {
  SetRig rig;
  CourseCameraBlockCamera hidden = volume(2, 3000, 100, k_near, k_far);
  // Value 4 lacks bit 1 (value 2), so load keeps the camera without placing it, and it is the bit
  // that the mask 0x4 picks out further down.
  hidden.flags = 0x4;
  ASSERT_EQ(0, rig.load({volume(1, 2000, 300, k_near, k_far), hidden}));
  ASSERT_EQ(2u, rig.set.count);
  EXPECT_EQ(1, rig.set.cameras[0]->placed);
  EXPECT_EQ(0, rig.set.cameras[1]->placed) << "no bit 1: loaded, not placed";
  EXPECT_EQ(1u, rig.course.holder->trigger) << "the set holds the world";
  EXPECT_EQ(1u, rig.course.holder->octree.changes);
  EXPECT_EQ(COURSE_CAMERA_OBJECT_KIND, rig.set.cameras[0]->kind);
  EXPECT_EQ(0x11, rig.set.header_a);

  // Both are progress values that the calls read and write. They start from 0, and index is set
  // back to 0 before each new pass, because a call begins at the index it is given.
  uint32_t phase = 0;
  uint64_t index = 0;
  ASSERT_EQ(0, course_cameras_restore_defaults(&rig.set, &phase, &index));
  EXPECT_EQ(3u, phase);
  EXPECT_EQ(0, rig.set.cameras[1]->placed) << "restoring defaults leaves it out";
  index = 0;
  ASSERT_EQ(0, course_cameras_set_active(&rig.set, 0x4, &index));
  EXPECT_EQ(1, rig.set.cameras[1]->placed) << "a mask sharing a bit with its flags places it";
  EXPECT_EQ(0, rig.set.cameras[0]->placed) << "flags 2 share nothing with mask 4";
  // The count so far: load placed camera 0 (1), then the mask placed camera 1 and removed camera 0
  // (3). The next restore places camera 0 and removes camera 1 (5). The last mask places camera 1
  // again, while camera 0's repeated removal adds nothing (6).
  EXPECT_EQ(3u, rig.course.holder->octree.changes) << "placed twice, one removal counted";
  phase = 0;
  index = 0;
  ASSERT_EQ(0, course_cameras_restore_defaults(&rig.set, &phase, &index));
  EXPECT_EQ(1, rig.set.cameras[0]->placed);
  EXPECT_EQ(0, rig.set.cameras[1]->placed);
  EXPECT_EQ(5u, rig.course.holder->octree.changes);
  index = 0;
  ASSERT_EQ(0, course_cameras_set_active(&rig.set, 0x4, &index));
  EXPECT_EQ(6u, rig.course.holder->octree.changes) << "a second removal of a camera is not counted again";
  index = 3;
  EXPECT_EQ(22, course_cameras_set_active(&rig.set, 0x4, &index)) << "an index beyond the count";

  // Unloading gives back the hold on the world taken by load, so the holder's trigger count
  // returns to 0, and takes the cameras that are still placed out of the octree.
  ASSERT_EQ(0, course_cameras_unload(&rig.set));
  EXPECT_EQ(0u, rig.course.holder->trigger);
  EXPECT_EQ(0u, rig.set.count);
  EXPECT_EQ(nullptr, rig.course.holder->octree.roots[0].node->head[OCTREE_QUERY_SLOT]) << "nothing left in the tree";
  EXPECT_EQ(0, course_cameras_unload(&rig.set)) << "again: nothing to do";
}

TEST(CourseCameraSet, RefusedLoadsLeaveTheSetEmpty) {
  SetRig rig;
  CourseCameraBlockCamera bad = volume(2, 3000, 100, k_near, k_far);
  // The first camera is valid and only the second is not. The whole block is refused all the same,
  // so no camera of a partly good block stays in the set or the tree.
  bad.volume_type = 2;
  ASSERT_EQ(0, course_cameras_open(&rig.set, rig.ctx.get()));
  const std::vector<uint8_t> b = course_camera_block({volume(1, 2000, 300, k_near, k_far), bad});
  EXPECT_EQ(129, course_cameras_load(&rig.set, rig.course.holder.get(), b.data(), b.size()));
  EXPECT_EQ(0u, rig.set.count);
  EXPECT_EQ(0u, rig.course.holder->trigger);
  // A refused load leaves the set open: opening again answers 16, and a later load can still
  // succeed without a new open.
  EXPECT_EQ(16, course_cameras_open(&rig.set, rig.ctx.get())) << "already open";
  const std::vector<uint8_t> empty = course_camera_block({});
  rig.course.holder->closing = 1;
  EXPECT_EQ(22, course_cameras_load(&rig.set, rig.course.holder.get(), empty.data(), empty.size()));
  rig.course.holder->closing = 0;
  // A block with no cameras is a valid load. It still ties the set to the holder, so it has to be
  // unloaded like any other.
  ASSERT_EQ(0, course_cameras_load(&rig.set, rig.course.holder.get(), empty.data(), empty.size()));
  EXPECT_EQ(0u, rig.set.count);
  EXPECT_EQ(rig.course.holder.get(), rig.set.holder);
  ASSERT_EQ(0, course_cameras_unload(&rig.set));
  // Load adds one to this count, and at the largest value there is no room for it. It answers 132
  // instead of wrapping to 0, and leaves the set without a holder.
  rig.course.holder->trigger = UINT32_MAX;
  EXPECT_EQ(132, course_cameras_load(&rig.set, rig.course.holder.get(), empty.data(), empty.size()));
  EXPECT_EQ(nullptr, rig.set.holder);
  rig.course.holder->trigger = 0;
}

TEST(CourseCameraTriggers, NestedVolumesReturnToTheCameraEnteredBefore) {
  SetRig rig;
  // A around B: leaving B shows A's enter shot again, leaving A its exit shot.
  ASSERT_EQ(0, rig.load({volume(1, 2000, 1000, k_near, k_far), volume(2, 2000, 200, k_mid, k_far)}));
  // The controller's code before any trigger is not assumed; it is read so that the step outside
  // both volumes can be shown to change nothing.
  const int32_t before = rig.shown();
  ASSERT_EQ(0, rig.ride(5000));
  EXPECT_EQ(before, rig.shown());
  // A covers x 1000 to 3000 and B 1800 to 2200, so 2700 is in A alone, 2000 is in both and 5000 is
  // in neither.
  ASSERT_EQ(0, rig.ride(2700));
  // Shots are compared by mapped code: course code 62 comes out as 60, which is '<'. The raw
  // course value must not be compared with shown(), as 62 is itself the character '>'.
  EXPECT_EQ('<', rig.shown());
  EXPECT_EQ(1, rig.set.recent_count[0]);
  ASSERT_EQ(0, rig.ride(2000));
  EXPECT_EQ('=', rig.shown());
  EXPECT_EQ(2, rig.set.current_id[0]);
  ASSERT_EQ(0, rig.ride(2700));
  EXPECT_EQ('<', rig.shown()) << "back to A";
  EXPECT_EQ(2, rig.set.current_id[0]) << "going back leaves the current id";
  ASSERT_EQ(0, rig.ride(2750));
  EXPECT_EQ('<', rig.shown()) << "still inside A: nothing new";
  ASSERT_EQ(0, rig.ride(5000));
  EXPECT_EQ('>', rig.shown()) << "A's exit shot";
  EXPECT_EQ(0, rig.set.recent_count[0]);
  EXPECT_EQ(nullptr, rig.set.candidates[0]);
}

TEST(CourseCameraTriggers, LeavingWhileTheTopIsCurrentAppliesNothing) {
  SetRig rig;
  // Two cameras of one id, one inside the other: leaving the inner takes one entry and
  // the top is still the current id.
  ASSERT_EQ(0, rig.load({volume(5, 2000, 1000, k_near, k_mid), volume(5, 2000, 200, k_far, k_mid)}));
  // At 2700 only the outer volume holds the rider; at 2000 both do. On the way back the entry left
  // on top has id 5, equal to the current id, so neither the inner's exit shot '=' nor the outer's
  // enter shot '<' replaces '>'.
  ASSERT_EQ(0, rig.ride(2700));
  ASSERT_EQ(0, rig.ride(2000));
  EXPECT_EQ('>', rig.shown());
  EXPECT_EQ(2, rig.set.recent_count[0]);
  ASSERT_EQ(0, rig.ride(2700));
  EXPECT_EQ('>', rig.shown()) << "nothing applied";
  EXPECT_EQ(1, rig.set.recent_count[0]);
}

TEST(CourseCameraTriggers, OneStepIntoTwoShowsTheFirstFound) {
  SetRig rig;
  ASSERT_EQ(0, rig.load({volume(1, 2000, 1000, k_near, k_far), volume(2, 2000, 200, k_mid, k_far)}));
  ASSERT_EQ(0, rig.ride(2000));
  ASSERT_EQ(2, rig.set.recent_count[0]);
  // The order in which the query finds the two volumes is not assumed. With two entries, slot 1
  // holds the one found first, and the current id and the shot must both belong to it: id 1 goes
  // with '<' and id 2 with '='.
  const int32_t first = rig.set.recent[0][1];
  EXPECT_EQ(first, rig.set.current_id[0]);
  EXPECT_EQ(first == 1 ? '<' : '=', rig.shown());
}

TEST(CourseCameraTriggers, ASeventhNestedTriggerStopsTheSet) {
  SetRig rig;
  std::vector<CourseCameraBlockCamera> rings;
  for (int k = 7; k >= 1; k--) {
    CourseCameraBlockCamera c = volume(k, 2000, 100.0f * (float)k, 0, 0);
    // With no shot on either side the controller is never asked to switch, so only the list of
    // entered cameras is under test.
    c.enter.type = c.exit.type = COURSE_SHOT_NONE;
    rings.push_back(c);
  }
  ASSERT_EQ(0, rig.load(rings));
  // Each step enters exactly one more ring. For k = 7 the rider is at 2650, inside radius 700 but
  // outside 600; for k = 2 it is at 2150, inside radii 200 to 700. That makes six entries, and
  // 2000 then adds the ring of radius 100 as the seventh.
  for (int k = 7; k >= 2; k--) ASSERT_EQ(0, rig.ride(2000.0f + 100.0f * (float)k - 50.0f)) << k;
  EXPECT_EQ(6, rig.set.recent_count[0]);
  EXPECT_EQ(132, rig.ride(2000));
  // Unlike a busy controller, a full list is latched: later steps answer 120 without trying again,
  // until the reset clears the error.
  EXPECT_EQ(132, rig.set.update_error);
  EXPECT_EQ(120, rig.ride(2000)) << "the set is stopped";
  ASSERT_EQ(0, course_cameras_reset_and_unload(&rig.set));
  EXPECT_EQ(0, rig.set.update_error);
}

// A controller still busy with a staged switch answers 16: nothing is latched, and the
// next step tries the same switch again.
TEST(CourseCameraTriggers, ABusyControllerIsTriedAgainNextStep) {
  SetRig rig;
  ASSERT_EQ(0, rig.load({volume(1, 2000, 1000, k_near, k_far)}));
  const float in[4] = {2000, 2000, 100, 1}, out[4] = {5000, 2000, 100, 1};
  // The flag is set by hand, and the set is evaluated directly instead of through ride(), because
  // ride() would also step the view.
  rig.view.shot.switching = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(16, course_cameras_evaluate_at(&rig.set, rig.ctx.get(), &rig.store.ref, 0, 0, in));
  const std::string line = testing::internal::GetCapturedStderr();
  // The number after camera= is the mapped shot code, 60 for '<', and not the camera's id, which
  // is 1.
  EXPECT_NE(std::string::npos, line.find("COURSE_CAMERA_FAILURE tick=0 rider=0 type=0 camera=60 error=16")) << line;
  EXPECT_EQ(0, rig.set.update_error);
  // If the entry stayed, the next step would take the rider as already inside and the enter shot
  // would never be shown.
  EXPECT_EQ(0, rig.set.recent_count[0]) << "the entry is undone";
  rig.view.shot.switching = 0;
  ASSERT_EQ(0, rig.ride(2000));
  EXPECT_EQ('<', rig.shown()) << "entered on the next step";
  EXPECT_EQ(1, rig.set.recent_count[0]);

  rig.view.shot.switching = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(16, course_cameras_evaluate_at(&rig.set, rig.ctx.get(), &rig.store.ref, 0, 0, out));
  // The text is not needed here, but the capture has to be ended before another can start.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, rig.set.update_error);
  // The kept candidate is what lets the next step notice that the rider has left and ask for the
  // exit shot again.
  EXPECT_NE(nullptr, rig.set.candidates[0]) << "the candidate stays";
  rig.view.shot.switching = 0;
  ASSERT_EQ(0, rig.ride(5000));
  EXPECT_EQ('>', rig.shown()) << "left on the next step";
  EXPECT_EQ(nullptr, rig.set.candidates[0]);
  (void)out;
}

// Forty cameras from the writer along a line, each box inside an ellipsoid: a rider
// riding through them for 1,800 steps sees the outer's enter shot, the inner's, the outer's
// again and the outer's exit shot, step for step as the volumes say, and two runs agree.
TEST(CourseCameraTriggers, ARideThroughFortyCamerasShowsTheirShots) {
  std::vector<int32_t> shown[2];
  for (int run = 0; run < 2; run++) {
    SetRig rig;
    std::vector<CourseCameraBlockCamera> cams;
    for (int i = 0; i < 20; i++) {
      // Centres are 380 apart and the outer volumes reach 150 to each side, which leaves a gap of
      // 80 between neighbours. A step of 4.3 cannot jump over a gap or a volume.
      const float x = 400.0f + 380.0f * (float)i;
      cams.push_back(volume(2 * i + 1, x, 150, k_near, k_far));
      CourseCameraBlockCamera inner = volume(2 * i + 2, x, 60, k_mid, k_near);
      inner.volume_type = 1;
      cams.push_back(inner);
    }
    ASSERT_EQ(0, rig.load(cams));
    const int32_t before = rig.shown();
    for (int t = 0; t < 1800; t++) {
      const float x = 4.3f * (float)t + 3.0f;
      ASSERT_EQ(0, rig.ride(x)) << t;
      shown[run].push_back(rig.shown());
      // What the volumes say: the nearest centre decides.
      const int i = (int)floorf((x - 400.0f + 190.0f) / 380.0f);
      // Adding half the spacing before the floor picks the nearest centre: x = 600 gives 390 /
      // 380, so i = 1, centre 780 and distance 180, which is in a gap. At x = 3 the index is -1
      // and is clamped to the first camera.
      const float off = fabsf(x - (400.0f + 380.0f * (float)(i < 0 ? 0 : i > 19 ? 19 : i)));
      // Up to 250, the near edge of the first outer volume, nothing has been entered and the
      // starting code stands. In later gaps the last exit shot is still showing.
      int32_t want = x < 250.0f ? before : '>';
      if (off <= 60.0f) {
        want = '=';
      } else if (off <= 150.0f) {
        want = '<';
      }
      ASSERT_EQ(want, rig.shown()) << "step " << t << " at " << x;
    }
    EXPECT_EQ(0, rig.set.update_error);
  }
  EXPECT_EQ(shown[0], shown[1]);
}

TEST(CourseCameraTriggers, ChecksBeforeTheQuery) {
  SetRig rig;
  ASSERT_EQ(0, rig.load({volume(1, 2000, 1000, k_near, k_far)}));
  const float p[4] = {2000, 2000, 100, 1};
  EXPECT_EQ(34, course_cameras_evaluate_at(&rig.set, rig.ctx.get(), &rig.store.ref, 2, 0, p));
  WorldHolder other{};
  // The context must name the same holder that the set was loaded with; another one answers 22.
  // The link is put back before the rig closes.
  rig.ctx->world_holder_link = &other;
  EXPECT_EQ(22, course_cameras_evaluate_at(&rig.set, rig.ctx.get(), &rig.store.ref, 0, 0, p));
  rig.ctx->world_holder_link = rig.course.holder.get();
  EXPECT_EQ(0, rig.set.update_error) << "checks latch nothing";
}

TEST(CourseCameraTriggers, TheRiderStepEvaluatesOnlyEligibleRidersOfThisHolder) {
  SetRig rig;
  ASSERT_EQ(0, rig.load({volume(1, 2000, 1000, k_near, k_far)}));
  // Zeroed, so each rider and human slot is empty except the ones filled below. The slots are 3
  // and 1 on purpose, so that a mix-up of rider index and view index would show.
  RaceSession* race = static_cast<RaceSession*>(calloc(1, sizeof(RaceSession)));
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  rider->links.race_session = race;
  rider->select.player_index = 1;
  race->riders[3] = rider.get();
  race->humans[1] = rider.get();
  const float at[4] = {2000, 2000, 100, 1};
  memcpy(rider->position.bounds.position.v, at, sizeof at);
  CourseCameraRider r{};
  ASSERT_EQ(0, course_camera_rider_of(rider.get(), &r));
  EXPECT_EQ(1, r.eligible[0]);
  EXPECT_EQ(1, r.view_index);
  EXPECT_EQ(3, r.rider_index);
  EXPECT_EQ(2000.0f, r.position[0]);
  // The rider's kind is still human; what makes it ineligible is that the race no longer lists it
  // as a local player.
  race->humans[1] = nullptr;
  ASSERT_EQ(0, course_camera_rider_of(rider.get(), &r));
  EXPECT_EQ(0, r.eligible[0]) << "not a local player";
  // The null holder goes unnoticed because eligibility is looked at first. The 22 and 120 answers
  // below need both flags set.
  EXPECT_EQ(0, course_cameras_rider_update(&rig.set, nullptr, &r, &rig.store.ref)) << "ineligible: nothing";
  r.eligible[0] = r.eligible[1] = 1;
  // The rig opened a single view, index 0, so the rider is moved to it by hand.
  r.view_index = 0;
  EXPECT_EQ(22, course_cameras_rider_update(&rig.set, rig.course.holder.get(), nullptr, &rig.store.ref));
  EXPECT_EQ(120, course_cameras_rider_update(nullptr, rig.course.holder.get(), &r, &rig.store.ref));
  WorldHolder other{};
  EXPECT_EQ(120, course_cameras_rider_update(&rig.set, &other, &r, &rig.store.ref)) << "another holder";
  r.eligible[1] = 0;
  EXPECT_EQ(0, course_cameras_rider_update(&rig.set, rig.course.holder.get(), &r, &rig.store.ref));
  EXPECT_EQ(nullptr, rig.set.candidates[0]) << "one flag is not enough";
  r.eligible[1] = 1;
  ASSERT_EQ(0, course_cameras_rider_update(&rig.set, rig.course.holder.get(), &r, &rig.store.ref));
  // The rider index is still 3 while slot 0 is filled, so the set keeps its trigger state by view
  // and not by rider.
  ASSERT_NE(nullptr, rig.set.candidates[0]);
  EXPECT_EQ(1, rig.set.current_id[0]);
  r.view_index = 2;
  EXPECT_EQ(34, course_cameras_rider_update(&rig.set, rig.course.holder.get(), &r, &rig.store.ref));
  // The rider handle is released only at the end of the scope, after the race is freed, so its
  // link is cleared first.
  rider->links.race_session = nullptr;
  free(race);
}

}  // namespace
