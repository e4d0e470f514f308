// The live rider draw: roster order, hide stamps, visibility, the detail level, the far
// flag and the fifteen-stage walk over a recording stage table.
#include <gtest/gtest.h>

#include <math.h>
#include <memory>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

#include "gfx/texture/effect_textures.h"
#include "game/actors/world_occluder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/float/x87_env.h"
#include "scene/rider/rider_draw.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// Checks the rider draw from choosing the roster up to the full draw of a view, with hand-built
// riders and an identity matrix so that positions can be read directly as clip coordinates. Most
// tests run the real stage walk over a table in which visibility is the real stage and the others
// only record their calls, so order, rider sets and stopping points can be read back afterwards.
// The shadow, model and lighting stages are tested with small callbacks that count calls or leave
// marker values. Expected results are the exact return codes and, for failures and traces, the
// exact text on stderr.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

RiderDrawRider active_rider() {
  RiderDrawRider r{};
  r.enabled = 1;
  r.state = RIDER_STATE_ACTIVE;
  // -1 means no stamp has been taken; a stamp of 0 or more is kept as it is, which the hide stamp
  // test relies on.
  r.hide_stamp = -1;
  r.shadow_frame = -1;
  r.box_centre[2] = 0.5f;
  r.box_half[0] = r.box_half[1] = r.box_half[2] = 0.1f;
  r.box2_centre[2] = 0.5f;
  r.box2_half[0] = r.box2_half[1] = r.box2_half[2] = 0.1f;
  r.sphere[2] = 0.5f;
  r.sphere[3] = 0.1f;
  return r;
}

// One occluder, a box of planes |x|, |y|, |z| < 10, active in a prepared set.
struct Occluders {
  // The candidate in set points at node in the same object, so a copied or moved Occluders would
  // still refer to the old one's node.
  WorldOccluder node{};
  WorldOccluderSet set{};
  explicit Occluders(bool with_volume) {
    // Each row is a normal and a distance, with the inside where the sum is positive: the rider's
    // box near the origin gives about 10 for each plane and so lies wholly inside.
    const float planes[5][4] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10}, {0, -1, 0, 10}, {0, 0, 1, 10}};
    memcpy(node.planes, planes, sizeof planes);
    // Set even without a volume, because an empty prepared set is a valid answer while an
    // unprepared one is an error.
    set.prepared = 1;
    if (with_volume) {
      set.candidates[0].node = &node;
      set.candidate_count = 1;
      set.active_count = 1;
      set.active_mask = 1;
    }
  }
};

}  // namespace

TEST(RiderDrawRoster, OrderCountsAndTheSingleRiderRule) {
  RiderDrawRider r[8] = {};
  RiderRosterSource s{};
  RiderDrawRider* out[RIDER_DRAW_MAX];
  // The odd start value shows that the call itself writes the count, here and again before the
  // overflow case.
  uint32_t n = 99;
  ASSERT_EQ(race_session_draw_roster(&s, out, &n), 0);
  EXPECT_EQ(n, 0u);
  s.humans[0] = &r[0];
  s.humans[1] = &r[1];
  s.human_count = 2;
  // Two humans and five computers make seven, one more than the draw takes. They are not counted
  // while computers_drawn is 0, so the same source first succeeds with 2 riders.
  for (int i = 0; i < 5; ++i) s.computers[i] = &r[2 + i];
  s.computer_count = 5;
  s.extras[0] = &r[7];
  s.extra_count = 1;
  // Computers and extras only by their flags.
  ASSERT_EQ(race_session_draw_roster(&s, out, &n), 0);
  EXPECT_EQ(n, 2u);
  s.computers_drawn = 1;
  n = 99;
  EXPECT_EQ(race_session_draw_roster(&s, out, &n), 34);  // a seventh rider
  EXPECT_EQ(n, 0u);
  // 2 humans, 3 computers and 1 extra fill the six places exactly, which is the largest roster
  // accepted.
  s.computer_count = 3;
  s.extras_drawn = 1;
  ASSERT_EQ(race_session_draw_roster(&s, out, &n), 0);
  ASSERT_EQ(n, 6u);
  // Humans come first, then computers, then extras. The index in this list is what the stages
  // later receive as the rider's index.
  const RiderDrawRider* order[] = {&r[0], &r[1], &r[2], &r[3], &r[4], &r[7]};
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i], order[i]) << i;
  // A null pointer inside the counted range is an error of its own, 120, and differs from the 34
  // given for bad counts.
  s.computers[1] = nullptr;
  EXPECT_EQ(race_session_draw_roster(&s, out, &n), 120);
  s.computers[1] = &r[3];
  RiderRosterSource bad = s;
  bad.human_count = 3;
  EXPECT_EQ(race_session_draw_roster(&bad, out, &n), 34);
  bad = s;
  bad.extra_count = -1;
  EXPECT_EQ(race_session_draw_roster(&bad, out, &n), 34);
  bad = s;
  // single_rider is taken as a strict 0 or 1; 2 is refused and not read as true.
  bad.single_rider = 2;
  EXPECT_EQ(race_session_draw_roster(&bad, out, &n), 34);

  // One rider: the replay rider without a replay control, else the first human at tick 0.
  RiderDrawRider replay{};
  s.single_rider = 1;
  s.replay_rider = &replay;
  ASSERT_EQ(race_session_draw_roster(&s, out, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(out[0], &replay);
  struct Tick {
    uint64_t tick;
    int rc;
  } tick{0, 0};
  // From here the tick decides: 0 selects the first human, 1 the replay rider. The roster's other
  // riders, though still set, are left out.
  s.replay_control = &tick;
  s.replay_tick = [](void* c, uint64_t* t) {
    *t = static_cast<Tick*>(c)->tick;
    return static_cast<Tick*>(c)->rc;
  };
  ASSERT_EQ(race_session_draw_roster(&s, out, &n), 0);
  EXPECT_EQ(out[0], &r[0]);
  tick.tick = 1;
  ASSERT_EQ(race_session_draw_roster(&s, out, &n), 0);
  EXPECT_EQ(out[0], &replay);
  // A failing tick callback ends the call with its own code, so 5 comes out unchanged.
  tick.rc = 5;
  EXPECT_EQ(race_session_draw_roster(&s, out, &n), 5);
  // The tick is still 1, so the replay rider is wanted and its absence is an error; there is no
  // fall back to the human.
  s.replay_rider = nullptr;
  tick.rc = 0;
  EXPECT_EQ(race_session_draw_roster(&s, out, &n), 120);
}

TEST(RiderDrawRoster, HideStampsCountFourFramesOnce) {
  RiderDrawRider a = active_rider(), b = active_rider(), c = active_rider();
  b.enabled = 0;
  c.enabled = 0;
  // An old stamp on a rider that is not enabled, to show that it is not renewed.
  c.hide_stamp = 3;
  // The repeats of a only pad the list to seven entries for the limit check below.
  RiderDrawRider* riders[7] = {&a, &b, &c, &a, &a, &a, &a};
  ASSERT_EQ(rider_hide_stamps_update(riders, 3, 100), 0);
  EXPECT_EQ(a.hide_stamp, -1);
  // Frame 100 plus 4. The later call at frame 200 leaves 104 in place, so the stamp marks the
  // first frame the rider was found disabled and does not slide along with the frames.
  EXPECT_EQ(b.hide_stamp, 104);
  EXPECT_EQ(c.hide_stamp, 3);
  ASSERT_EQ(rider_hide_stamps_update(riders, 3, 200), 0);
  EXPECT_EQ(b.hide_stamp, 104);
  EXPECT_EQ(rider_hide_stamps_update(riders, 7, 0), 34);
  riders[1] = nullptr;
  EXPECT_EQ(rider_hide_stamps_update(riders, 3, 0), 120);
}

TEST(RiderDrawVisibility, InvisibleCasesBoxesAndOccluders) {
  Occluders none(false), wall(true);
  // Each row changes one good rider and names the expected code and flag. A null set in a row
  // stands for the unprepared set below and is not passed on as null.
  struct Case {
    const char* name;
    void (*change)(RiderDrawRider&);
    const WorldOccluderSet* set;
    int rc;
    uint8_t visible;
  } cases[] = {
      {"on screen", [](RiderDrawRider&) {}, &none.set, 0, 1},
      {"not enabled", [](RiderDrawRider& r) { r.enabled = 0; }, &none.set, 0, 0},
      {"not active", [](RiderDrawRider& r) { r.state = 6; }, &none.set, 0, 0},
      {"reset", [](RiderDrawRider& r) { r.reset = 1; }, &none.set, 0, 0},
      {"error", [](RiderDrawRider& r) { r.error = 5; }, &none.set, 0, 0},
      {"hidden", [](RiderDrawRider& r) { r.hidden = 1; }, &none.set, 0, 0},
      {"off screen", [](RiderDrawRider& r) { r.box_centre[0] = 50; }, &none.set, 0, 0},
      {"inside an occluder", [](RiderDrawRider&) {}, &wall.set, 0, 0},
      {"second box never meets occluders", [](RiderDrawRider& r) { r.second_box = 1; }, &wall.set, 0, 1},
      {"second box decides when the first is culled",
       [](RiderDrawRider& r) { r.second_box = 1, r.box_centre[0] = 50; }, &wall.set, 0, 1},
      {"both boxes culled",
       [](RiderDrawRider& r) { r.second_box = 1, r.box_centre[0] = 50, r.box2_centre[1] = 50; }, &wall.set, 0, 0},
      {"second box ignored without its flag", [](RiderDrawRider& r) { r.box_centre[0] = 50; }, &none.set, 0, 0},
      {"occluder set not prepared", [](RiderDrawRider&) {}, nullptr, 120, 1},
  };
  WorldOccluderSet unprepared{};
  for (const Case& k : cases) {
    RiderDrawRider r = active_rider();
    // Starts at 1, so a result of 0 must have been written by the update.
    r.visible = 1;
    k.change(r);
    const WorldOccluderSet* set = k.set ? k.set : &unprepared;
    EXPECT_EQ(rider_visibility_update(&r, kIdentity, set), k.rc) << k.name;
    // The flag is compared only on success; the 1 in the failing row is not checked.
    if (k.rc == 0) {
      EXPECT_EQ(r.visible, k.visible) << k.name;
    }
  }
}

// The level follows from depth times the tangent of the angle, with the steps near 600 and 1000.
// With tan 1 a depth of 610 gives level 1; with tan 2 (angle 1.1071488) a depth of 400 counts as
// 800 and also gives 1. Negative depth gives 0, an angle of 0 makes even 5000 near, and NaN ends
// in the coarsest level, 2.
TEST(RiderDrawModel, DetailLevelFromDepthAndTheProjectionAngle) {
  // The floating point environment is set up first, since the results close to the steps depend on
  // how the numbers are computed.
  ASSERT_EQ(x87_environment_init(), 1);
  const float quarter = 0.7853982f;  // tan about 1
  struct Case {
    float z, angle;
    int32_t level;
  } cases[] = {{0, quarter, 0},      {590, quarter, 0},   {610, quarter, 1}, {990, quarter, 1},
               {1010, quarter, 2},   {-5000, quarter, 0}, {NAN, quarter, 2}, {5000, 0.0f, 0},
               {1000, 1.1071488f, 2}, {400, 1.1071488f, 1}};
  for (const Case& k : cases) {
    const float pos[3] = {3, 4, k.z};
    EXPECT_EQ(rider_lod_select(pos, kIdentity, k.angle), k.level) << k.z << " " << k.angle;
  }
  // The position goes through the current matrix first.
  float m[16];
  memcpy(m, kIdentity, sizeof m);
  // Moves z by 1000, so the point at depth 50 lands at 1050 and gets level 2; untransformed it
  // would get 0.
  m[14] = 1000;
  const float origin[3] = {0, 0, 50};
  EXPECT_EQ(rider_lod_select(origin, m, quarter), 2);
}

// View 0 starts the flag and view 1 can only clear it, so the views must be updated in order.
// Levels 0 then 2 give 0: a far second view does not bring the flag back. Only level 2 counts as
// far.
TEST(RiderDrawModel, FarFlagHoldsOnlyWhenEveryViewIsFar) {
  struct Case {
    int32_t first, second;
    uint8_t flag;
  } cases[] = {{2, 2, 1}, {2, 1, 0}, {0, 2, 0}, {1, 0, 0}};
  for (const Case& k : cases) {
    RiderDrawRider r = active_rider();
    r.far_every_view = 1;
    rider_far_flag_update(&r, 0, k.first);
    rider_far_flag_update(&r, 1, k.second);
    EXPECT_EQ(r.far_every_view, k.flag) << k.first << k.second;
  }
}

namespace {

// A stage table that records (stage, rider) and fails where told.
struct Recorder {
  std::vector<std::pair<uint32_t, int32_t>> calls;
  // One past the last stage index, so by default no stage fails.
  uint32_t fail_stage = RIDER_DRAW_STAGES;
  int fail_rc = 0;
  // Sets the context's sticky error when the chosen stage is reached, independently of fail_rc, so
  // a stage can return 0 and still leave an error behind.
  bool latch = false;
};

// One function per stage number, because the stage table holds plain functions that are not told
// which stage they are. The call is recorded before the failure is raised, so the failing rider
// shows up in the list too.
template <uint32_t Stage>
int record(RiderDrawFrame* f, RiderDrawRider*, int32_t index) {
  Recorder* rec = static_cast<Recorder*>(f->data);
  rec->calls.push_back({Stage, index});
  if (Stage == rec->fail_stage) {
    if (rec->latch) f->context->sticky_error = 1;
    return rec->fail_rc;
  }
  return 0;
}

// Expands to one assignment per table entry. Visibility stays real because the walk reads the flag
// it computes to decide which riders the later stages get; its own calls therefore never appear in
// the recorder.
template <uint32_t... S>
void fill(RiderDrawFrame* f, std::integer_sequence<uint32_t, S...>) {
  ((f->stages[S] = S == RIDER_STAGE_VISIBILITY ? rider_visibility_stage : record<S>), ...);
}

// A ready frame with count good riders. The frame points into this object (roster, occluders,
// recorder), so it has to stay where it was built.
struct Fixture {
  std::unique_ptr<DrawContext> d{new DrawContext()};
  Occluders occluders{false};
  Recorder rec;
  RiderDrawRider riders[6];
  RiderDrawFrame f{};
  explicit Fixture(uint32_t count) {
    // The defaults go in first, so that the recorders and pointers set below are what the run
    // sees.
    rider_draw_frame_defaults(&f);
    fill(&f, std::make_integer_sequence<uint32_t, RIDER_DRAW_STAGES>());
    f.context = d.get();
    f.occluders = &occluders.set;
    f.data = &rec;
    memcpy(f.clip, kIdentity, sizeof f.clip);
    for (uint32_t i = 0; i < count; ++i) {
      riders[i] = active_rider();
      f.roster[i] = &riders[i];
    }
    f.count = count;
  }
  // Lists the rider indices a stage was called with, in call order. Several runs on one fixture
  // add up, so two views over two riders read 0, 1, 0, 1.
  std::vector<int32_t> riders_of(uint32_t stage) const {
    std::vector<int32_t> out;
    for (auto& c : rec.calls)
      if (c.first == stage) out.push_back(c.second);
    return out;
  }
};

}  // namespace

// The choice is checked even with no rider to draw: 0 and 80 are the ends of the accepted range,
// 81 and -1 give 34. This refusal prints no failure line.
TEST(RiderDrawStages, EmptyRosterDrawsNothingUnlessTheTrailChoiceIsBad) {
  for (int32_t choice : {0, 80, 81, -1}) {
    Fixture x(0);
    x.f.trail_choice = choice;
    StderrCapture err;
    EXPECT_EQ(rider_draw_stages_run(&x.f), choice >= 0 && choice <= 80 ? 0 : 34) << choice;
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(x.rec.calls.empty());
  }
}

TEST(RiderDrawStages, EveryStageRunsOverEveryRiderBeforeTheNext) {
  Fixture x(3);
  x.riders[1].state = 6;   // invisible: only the stages of all riders
  // The visibility stage clears riders 1 and 2, which leaves rider 0 as the only one for the
  // stages limited to visible riders.
  x.riders[2].error = 5;
  x.f.stages[RIDER_STAGE_SHADOW] = record<RIDER_STAGE_SHADOW>;
  ASSERT_EQ(rider_draw_stages_run(&x.f), 0);
  // Stage numbers that never fall back prove that a stage finishes all its riders before the next
  // one begins; a walk rider by rider would jump back to a lower number.
  uint32_t last = 0;
  for (auto& c : x.rec.calls) {
    EXPECT_GE(c.first, last);
    last = c.first;
  }
  for (uint32_t stage = RIDER_STAGE_LIGHTING; stage < RIDER_DRAW_STAGES; ++stage) {
    const std::vector<int32_t> want =
        rider_draw_stage_visible_only(stage) ? std::vector<int32_t>{0} : std::vector<int32_t>{0, 1, 2};
    EXPECT_EQ(x.riders_of(stage), want) << rider_draw_stage_word(stage);
  }
  const uint32_t visible_only[] = {RIDER_STAGE_LIGHTING, RIDER_STAGE_MODEL, RIDER_STAGE_SHADOW, RIDER_STAGE_SPARK,
                                   RIDER_STAGE_ANGER,    RIDER_STAGE_SPRAY, RIDER_STAGE_GLOW};
  uint32_t count = 0;
  for (uint32_t s = 0; s < RIDER_DRAW_STAGES; ++s) count += rider_draw_stage_visible_only(s);
  // Equal counts together with the membership check below make the match exact: a stage added to
  // or dropped from the visible-only set fails one of the two.
  EXPECT_EQ(count, sizeof visible_only / sizeof visible_only[0]);
  for (uint32_t s : visible_only) EXPECT_TRUE(rider_draw_stage_visible_only(s));
}

TEST(RiderDrawStages, ModelFailureWithTheStickyErrorStopsTheView) {
  Fixture x(2);
  x.f.view_index = 1;
  x.f.frame = 77;
  x.rec.fail_stage = RIDER_STAGE_MODEL;
  x.rec.fail_rc = 5;
  x.rec.latch = true;
  StderrCapture err;
  EXPECT_EQ(rider_draw_stages_run(&x.f), 5);
  EXPECT_EQ(err.text(), "PLAYER_DRAW_FAILURE stage=model index=0 error=5 view=1 visible=1 frame=77 native=1\n");
  // Nothing after the model stage runs, and rider 1 does not get the model stage either: the
  // failure at rider 0 ends the whole view at once.
  for (auto& c : x.rec.calls) EXPECT_LE(c.first, (uint32_t)RIDER_STAGE_MODEL);
  EXPECT_EQ(x.riders_of(RIDER_STAGE_MODEL), std::vector<int32_t>{0});
}

TEST(RiderDrawStages, MissingStagesAnswerUnbuilt) {
  Fixture x(1);
  // An empty table entry is reported like a failing stage, with code 129 and a line, and is not
  // skipped.
  x.f.stages[RIDER_STAGE_PULSE] = nullptr;
  StderrCapture err;
  EXPECT_EQ(rider_draw_stages_run(&x.f), 129);
  EXPECT_EQ(err.text(), "PLAYER_DRAW_FAILURE stage=pulse index=0 error=129 view=0 visible=1 frame=0 native=0\n");
  EXPECT_TRUE(x.riders_of(RIDER_STAGE_WAKE).empty());
}

// The attached stage has two special cases. A returned 120 is passed on without a line on stderr.
// A return of 0 with the sticky error set still fails: the walk answers 1, prints a line that has
// no native field, and stops before rider 1.
TEST(RiderDrawStages, AttachedStageMissingSetAndStickyError) {
  {
    Fixture x(2);
    x.rec.fail_stage = RIDER_STAGE_ATTACHED;
    x.rec.fail_rc = 120;
    StderrCapture err;
    EXPECT_EQ(rider_draw_stages_run(&x.f), 120);
    EXPECT_EQ(err.text(), "");
  }
  {
    Fixture x(2);
    x.rec.fail_stage = RIDER_STAGE_ATTACHED;
    x.rec.latch = true;
    StderrCapture err;
    EXPECT_EQ(rider_draw_stages_run(&x.f), 1);
    EXPECT_EQ(err.text(), "PLAYER_DRAW_FAILURE stage=attached index=0 error=1 view=0 visible=1 frame=0\n");
    EXPECT_EQ(x.riders_of(RIDER_STAGE_ATTACHED), std::vector<int32_t>{0});
  }
}

TEST(RiderDrawStages, FailureLinesAreCappedPerStageWord) {
  // The failure counts outlive a single run, so they are closed before the capture starts;
  // otherwise lines left by other tests could change the numbers here.
  rider_draw_failures_close();
  Fixture x(1);
  x.rec.fail_stage = RIDER_STAGE_GLOW;
  x.rec.fail_rc = 34;
  StderrCapture err;
  // Forty failures against a cap of 32 lines: the remaining 8 appear only in the suppressed line
  // that the close prints. Each run still returns 34, as the cap affects only the printing.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(rider_draw_stages_run(&x.f), 34);
  // A different stage has its own count, so its line is printed although glow has reached its cap.
  x.rec.fail_stage = RIDER_STAGE_SPRAY;
  EXPECT_EQ(rider_draw_stages_run(&x.f), 34);
  rider_draw_failures_close();
  // Read after the close, because that call writes the suppressed line. The searches include the
  // word index, so this summary line is not counted as a failure line.
  const std::string text = err.text();
  size_t glow = 0, spray = 0;
  for (size_t at = 0; (at = text.find("stage=glow index", at)) != std::string::npos; ++at) ++glow;
  for (size_t at = 0; (at = text.find("stage=spray index", at)) != std::string::npos; ++at) ++spray;
  EXPECT_EQ(glow, 32u);
  EXPECT_EQ(spray, 1u);
  EXPECT_NE(text.find("PLAYER_DRAW_FAILURE stage=glow suppressed=8\n"), std::string::npos);
  EXPECT_EQ(text.find("stage=spray suppressed"), std::string::npos);
}

namespace {

struct ShadowRig {
  int prepares = 0, renders = 0;
  int prepare_rc = 0;
};

// Stands in for the model step that poses the bones. Bone 0 stays at the origin and bone 1 follows
// the rider's position, so the centre of the shadow view is half the position: x 100 gives 50.
int shadow_prepare(RiderDrawFrame* f, RiderDrawRider* r, int32_t) {
  ShadowRig* rig = static_cast<ShadowRig*>(f->data);
  ++rig->prepares;
  if (rig->prepare_rc) return rig->prepare_rc;
  float bones[2][16] = {};
  for (auto& b : bones) b[0] = b[5] = b[10] = b[15] = 1;
  bones[1][12] = r->position[0];
  bones[1][13] = r->position[1];
  // All bound entries name bone 1 and then the first is put back to bone 0, so both bones take
  // part and no entry points beyond the two given.
  for (uint32_t& i : r->shadow.bound_bones) i = 1;
  r->shadow.bound_bones[0] = 0;
  const float up[3] = {0, 0, 1};
  return rider_shadow_view_compute(&r->shadow, bones, 2, 0, 1, up, 70.0f);
}

int shadow_render(RiderDrawFrame* f, RiderDrawRider*, int32_t) {
  ++static_cast<ShadowRig*>(f->data)->renders;
  return 0;
}

}  // namespace

// Preparing and rendering happen once for a counted frame, in its first view, while the projector
// has to be added again in each view. Three frames of two views give 3 prepares and 3 renders but
// a projector every time.
TEST(RiderDrawShadow, PreparedOncePerCountedFrameAndProjectedInEveryView) {
  std::unique_ptr<DrawContext> d(new DrawContext());
  texture_slots_init(&d->textures);
  TextureSlot slot{};
  d->textures.slots[9] = &slot;
  ShadowRig rig;
  RiderDrawFrame f{};
  f.context = d.get();
  f.data = &rig;
  RiderDrawRider r = active_rider();
  ASSERT_EQ(rider_shadow_init(&r.shadow, d.get()), 0);
  r.shadow.texture_slot = 9;
  r.visible = 1;
  EXPECT_EQ(rider_shadow_stage_draw(&f, &r, 0), 129);  // no model steps
  f.shadow_prepare = shadow_prepare;
  f.shadow_render = shadow_render;
  float first_centre = 0;
  for (uint32_t frame = 10; frame < 13; ++frame) {
    f.counted_frame = frame;
    r.position[0] = (float)frame * 10;
    for (uint32_t view = 0; view < 2; ++view) {
      // The list is emptied for each view, so a count of 1 proves that this view added its own
      // projector, also in view 1 where nothing is prepared again.
      shadow_projectors_clear(d.get());
      f.view_index = view;
      ASSERT_EQ(rider_shadow_stage_draw(&f, &r, 0), 0);
      ASSERT_EQ(d->projector_count, 1u);
      if (frame == 10) first_centre = d->projectors[0].centre[0];
    }
    // Frames 10, 11 and 12 must leave 1, 2 and 3 prepares, after the second view as well as the
    // first.
    EXPECT_EQ(rig.prepares, (int)(frame - 9));
    EXPECT_EQ(rig.renders, (int)(frame - 9));
  }
  // The projector follows the rider: its centre is half way to the moving bone.
  EXPECT_EQ(first_centre, 50.0f);
  // At frame 12 the rider stands at 120, half of which is 60; a shadow view kept from frame 10
  // would still give 50.
  EXPECT_EQ(d->projectors[0].centre[0], 60.0f);
  EXPECT_EQ(r.shadow_prepared, 1);
  r.visible = 0;
  shadow_projectors_clear(d.get());
  EXPECT_EQ(rider_shadow_stage_draw(&f, &r, 0), 0);
  EXPECT_EQ(d->projector_count, 0u);
  r.visible = 1;
  // A frame number not yet seen forces a new prepare, which is the only way to reach the failing
  // callback.
  f.counted_frame = 20;
  rig.prepare_rc = 16;
  EXPECT_EQ(rider_shadow_stage_draw(&f, &r, 0), 16);
  // A failed prepare must leave no projector, not even one built from the earlier frame's shadow.
  EXPECT_EQ(d->projector_count, 0u);
  shadow_projectors_free(d.get());
  // After the free no projector may still count as a reader of the texture slot.
  EXPECT_EQ(slot.readers, 0u);
}

namespace {

// A view of the draw context the live draw starts from.
struct LiveView {
  Fixture x{0};
  ViewRecord view{};
  float matrix[1][16];
  RenderStateRecord state = render_state_default_record();
  // All zero, which gives a trail choice of 0, a valid one; tests that don't set the choice
  // therefore pass that check.
  int8_t selectors[EFFECT_TEXTURE_TABLE_SIZE] = {};
  RiderDrawRider humans[2], computers[5];
  RiderRosterSource roster{};
  RiderDrawRider* session[7];
  RiderDrawAll in{};
  explicit LiveView(int32_t humans_n, int32_t computers_n) {
    memcpy(view.projection, kIdentity, sizeof kIdentity);
    view.fov = 0.7853982f;
    memcpy(matrix[0], kIdentity, sizeof kIdentity);
    x.d->view = &view;
    x.d->matrix = matrix;
    x.d->state = &state;
    x.d->effect_textures = selectors;
    int n = 0;
    for (int i = 0; i < humans_n; ++i) {
      humans[i] = active_rider();
      roster.humans[i] = &humans[i];
      session[n++] = &humans[i];
    }
    for (int i = 0; i < computers_n; ++i) {
      computers[i] = active_rider();
      roster.computers[i] = &computers[i];
      session[n++] = &computers[i];
    }
    roster.human_count = humans_n;
    roster.computer_count = computers_n;
    // Without this flag the computers would belong to the session but not to the draw roster.
    roster.computers_drawn = 1;
    in.ready = 1;
    in.roster = &roster;
    in.session_riders = session;
    in.session_count = n;
  }
};

}  // namespace

TEST(RiderDrawAll, ChecksRosterAndTrailChoiceComeBeforeAnyStage) {
  {
    LiveView v(2, 5);  // seven riders
    // Lowered to 6 so that the session list passes its own limit and the 34 must come from the
    // seven riders in the roster.
    v.in.session_count = 6;
    EXPECT_EQ(rider_draw_all(&v.in, &v.x.f), 34);
    EXPECT_TRUE(v.x.rec.calls.empty());
  }
  struct Case {
    const char* name;
    void (*change)(LiveView&);
    int rc;
  } cases[] = {
      {"not ready", [](LiveView& v) { v.in.ready = 0; }, 22},
      {"no occluders", [](LiveView& v) { v.x.f.occluders = nullptr; }, 22},
      {"no view record", [](LiveView& v) { v.x.d->view = nullptr; }, 120},
      {"no current matrix", [](LiveView& v) { v.x.d->matrix = nullptr; }, 120},
      {"no render state", [](LiveView& v) { v.x.d->state = nullptr; }, 120},
      {"no selector table", [](LiveView& v) { v.x.d->effect_textures = nullptr; }, 120},
      {"trail choice above 80", [](LiveView& v) { effect_texture_choice_set(v.selectors, 95, 81); }, 34},
      {"trail choice unset", [](LiveView& v) { effect_texture_choice_set(v.selectors, 95, -1); }, 34},
      {"seven session riders", [](LiveView& v) { v.in.session_count = 7; }, 34},
  };
  for (const Case& k : cases) {
    // Only three session entries are filled here, so the row with a count of 7 also needs the
    // count refused before the entries are read.
    LiveView v(1, 2);
    k.change(v);
    EXPECT_EQ(rider_draw_all(&v.in, &v.x.f), k.rc) << k.name;
    // The trail choice is checked between the stages, after the shadows.
    const uint32_t last = k.rc == 34 && k.name[0] == 't' ? RIDER_STAGE_SHADOW : RIDER_STAGE_VISIBILITY;
    for (auto& c : v.x.rec.calls) EXPECT_LE(c.first, last) << k.name;
  }
  LiveView ok(1, 2);
  effect_texture_choice_set(ok.selectors, 95, 80);
  // The choice is its own entry: the selector of texture 23, whose high byte is the 95th
  // byte of the table, is not read as the choice.
  const int32_t selector23 = 0x51000017;
  // Fills bytes 92 to 95 of the table, with 0x51, which is 81, in the last one. Read as the choice
  // it would be above 80 and the draw would answer 34, so success with 80 shows that the two
  // entries are separate.
  memcpy(ok.selectors + 4 * 23, &selector23, 4);
  EXPECT_EQ(rider_draw_all(&ok.in, &ok.x.f), 0);
  EXPECT_EQ(ok.x.f.trail_choice, 80);
  EXPECT_EQ(ok.x.f.count, 3u);
  EXPECT_EQ(ok.x.riders_of(RIDER_STAGE_ATTACHED), (std::vector<int32_t>{0, 1, 2}));
}

TEST(RiderDrawAll, ModelStageChoosesTheLevelAndTheFarFlagOverTwoViews) {
  LiveView v(2, 0);
  v.x.f.stages[RIDER_STAGE_MODEL] = rider_model_stage_draw;
  v.x.f.model_draw = [](RiderDrawFrame* f, RiderDrawRider*, int32_t index) {
    // 100 lies outside the stage numbers, so these calls cannot be mixed up with those of the
    // recording stages.
    static_cast<Recorder*>(f->data)->calls.push_back({100, index});
    return 0;
  };
  // Only position moves away, which drives the detail level; the boxes used for visibility stay
  // near the origin, so both riders remain visible and reach the model stage.
  v.humans[0].position[2] = 2000;  // far in both views
  v.humans[1].position[2] = 2000;
  // The counter raises both model flags of rider 0, while rider 1 has only its own second draw
  // flag set and gets just that one: either source is enough.
  v.humans[0].draw_flag_counter = 11;
  v.humans[1].draw_flags[1] = 1;
  for (uint32_t view = 0; view < 2; ++view) {
    v.x.f.view_index = view;
    if (view == 1) v.humans[1].position[2] = 100;  // near in the second
    ASSERT_EQ(rider_draw_all(&v.in, &v.x.f), 0);
  }
  EXPECT_EQ(v.humans[0].detail, 2);
  EXPECT_EQ(v.humans[1].detail, 0);
  // The flag was 0 in the new rider, so view 0 must have written it and view 1 kept it. Rider 1
  // was far in view 0 and lost the flag when view 1 found it near.
  EXPECT_EQ(v.humans[0].far_every_view, 1);
  EXPECT_EQ(v.humans[1].far_every_view, 0);
  EXPECT_EQ(v.humans[0].model_flags[0], 1);
  EXPECT_EQ(v.humans[0].model_flags[1], 1);
  EXPECT_EQ(v.humans[1].model_flags[0], 0);
  EXPECT_EQ(v.humans[1].model_flags[1], 1);
  EXPECT_EQ(v.x.riders_of(100), (std::vector<int32_t>{0, 1, 0, 1}));
  // Without the draw the stage answers 129 and the view stops there.
  v.x.f.model_draw = nullptr;
  StderrCapture err;
  EXPECT_EQ(rider_draw_all(&v.in, &v.x.f), 129);
  EXPECT_NE(err.text().find("stage=model index=0 error=129"), std::string::npos);
}

TEST(RiderDrawAll, HideStampsOverTheWholeSession) {
  LiveView v(1, 2);
  // This rider is stamped with 40 + 4 and also turned invisible by the same draw, while the
  // enabled human keeps -1.
  v.computers[1].enabled = 0;
  v.x.f.counted_frame = 40;
  ASSERT_EQ(rider_draw_all(&v.in, &v.x.f), 0);
  EXPECT_EQ(v.computers[1].hide_stamp, 44);
  EXPECT_EQ(v.computers[1].visible, 0);
  EXPECT_EQ(v.humans[0].hide_stamp, -1);
}

// Both riders are traced, also the one off screen, and its visible=0 shows that the line is
// written after the visibility stage has run. Phase 3 prints, phase 4 does not.
TEST(RiderDrawAll, IntroTraceAfterVisibilityInPreRaceOnly) {
  LiveView v(1, 1);
  v.computers[0].box_centre[0] = 50;  // off screen
  v.humans[0].position[0] = 1.5f;
  v.humans[0].bones_named = 1;
  v.humans[0].head_z = 2.25f;
  v.humans[0].generation = 9;
  v.humans[0].up[2] = 1;
  v.x.f.counted_frame = 12;
  std::string pre, race;
  // The switch is read once per thread: a fresh thread sees it set.
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  // Both draws run in the same thread, so the switch is still on for the second and its silence
  // comes from the phase alone.
  std::thread t([&] {
    {
      // This capture ends with its block, before the next one starts, so each text holds the
      // output of one draw.
      StderrCapture err;
      v.in.phase = 3;
      EXPECT_EQ(rider_draw_all(&v.in, &v.x.f), 0);
      pre = err.text();
    }
    StderrCapture err;
    v.in.phase = 4;
    EXPECT_EQ(rider_draw_all(&v.in, &v.x.f), 0);
    race = err.text();
  });
  // The join comes before the variable is removed and the strings are read, as the thread uses
  // both.
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_EQ(pre,
            "NATIVE_INTRO_RIDER frame=12 view=0 index=0 roster=2 loaded=7 reset=0 error=0 enabled=1 scripted=0 "
            "hidden=0 visible=1 position=1.500,0.000,0.000 center=0.000,0.000,0.500 up_z=1.00000 bones=1 "
            "head_z=2.250 board_z=0.000 generation=9\n"
            "NATIVE_INTRO_RIDER frame=12 view=0 index=1 roster=2 loaded=7 reset=0 error=0 enabled=1 scripted=0 "
            "hidden=0 visible=0 position=0.000,0.000,0.000 center=0.000,0.000,0.500 up_z=0.00000 bones=0 "
            "head_z=0.000 board_z=0.000 generation=0\n");
  EXPECT_EQ(race, "");
}

namespace {

// Lighting callbacks that log their order and pass markers along in the environment. The context
// pointer refers to this object, so a rig must not be copied.
struct LightRig {
  int retained = 0, released = 0;
  bool retiring = false, bone_ok = true;
  int build_rc = 0, adjust_rc = 0;
  std::vector<std::string> steps;
  RiderLightingOps ops{};
  LightRig() {
    ops.context = this;
    ops.retain = [](void* c, RiderDrawRider*) {
      LightRig* r = static_cast<LightRig*>(c);
      // A refused retain is not counted, so no release may follow it.
      if (r->retiring) return false;
      ++r->retained;
      return true;
    };
    ops.release = [](void* c, RiderDrawRider*) { ++static_cast<LightRig*>(c)->released; };
    ops.light_bone_valid = [](void* c, const RiderDrawRider*) { return static_cast<LightRig*>(c)->bone_ok; };
    ops.environment_build = [](void* c, RiderDrawRider*, float env[40], float brightness) {
      LightRig* r = static_cast<LightRig*>(c);
      r->steps.push_back("build " + std::to_string((int)env[0]) + " " + std::to_string((int)brightness));
      // The attachments step logs this value, so "attachments 7" proves that it got the same
      // environment the build wrote.
      env[1] = 7;
      return r->build_rc;
    };
    ops.attachments_apply = [](void* c, RiderDrawRider*, float env[40]) {
      static_cast<LightRig*>(c)->steps.push_back("attachments " + std::to_string((int)env[1]));
      return 0;
    };
    ops.adjust = [](void* c, RiderDrawRider*, float env[40]) {
      LightRig* r = static_cast<LightRig*>(c);
      r->steps.push_back("adjust");
      // Looked for in the rider afterwards, to show that the adjusted environment is the one
      // stored.
      env[2] = 3;
      return r->adjust_rc;
    };
  }
};

}  // namespace

TEST(RiderDrawLighting, EntryOfTheSelectionBuiltThenAttachmentsThenAdjustment) {
  RiderLightSource lamp{RIDER_LIGHT_SOURCE_KIND}, other{6};
  RiderLightEntry table[RIDER_LIGHT_SELECTIONS] = {};
  for (uint32_t i = 0; i < RIDER_LIGHT_SELECTIONS; ++i) {
    table[i].source = &lamp;
    // Entry i carries 10 + i and brightness i, so the log names the entry used: selection 3 gives
    // "build 13 3".
    table[i].environment[0] = (float)(10 + i);
    table[i].brightness = (float)i;
  }
  // Only selection 4 has a source of the wrong kind, so the other rows are not affected.
  table[4].source = &other;
  struct Case {
    const char* name;
    int32_t selection;
    void (*change)(LightRig&, RiderDrawFrame&);
    int rc;
    int retained;
  } cases[] = {
      {"built", 3, [](LightRig&, RiderDrawFrame&) {}, 0, 1},
      {"selection above 7", 8, [](LightRig&, RiderDrawFrame&) {}, 120, 0},
      {"negative selection", -1, [](LightRig&, RiderDrawFrame&) {}, 120, 0},
      {"no table", 3, [](LightRig&, RiderDrawFrame& f) { f.light_table = nullptr; }, 120, 0},
      {"source of another kind", 4, [](LightRig&, RiderDrawFrame&) {}, 120, 1},
      {"bone out of range", 3, [](LightRig& l, RiderDrawFrame&) { l.bone_ok = false; }, 120, 1},
      {"retiring", 3, [](LightRig& l, RiderDrawFrame&) { l.retiring = true; }, 16, 0},
      {"build fails", 3, [](LightRig& l, RiderDrawFrame&) { l.build_rc = 22; }, 5, 1},
      {"six extra lights", 3, [](LightRig& l, RiderDrawFrame&) { l.adjust_rc = 34; }, 34, 1},
      {"no lighting steps", 3, [](LightRig&, RiderDrawFrame& f) { f.lighting = nullptr; }, 129, 0},
  };
  for (const Case& k : cases) {
    LightRig rig;
    RiderDrawFrame f{};
    f.light_table = table;
    f.lighting = &rig.ops;
    k.change(rig, f);
    RiderDrawRider r = active_rider();
    r.visible = 1;
    r.selection = k.selection;
    EXPECT_EQ(rider_lighting_update(&f, &r, 0), k.rc) << k.name;
    EXPECT_EQ(rig.retained, k.retained) << k.name;
    // Each successful retain needs its release, on the failing paths as well; a missing one would
    // show up here as a difference.
    EXPECT_EQ(rig.released, rig.retained) << k.name;
    if (k.rc == 0) {
      EXPECT_EQ(rig.steps, (std::vector<std::string>{"build 13 3", "attachments 7", "adjust"}));
      EXPECT_EQ(r.environment[0], 13.0f);
      EXPECT_EQ(r.environment[2], 3.0f);
    }
  }
  // Invisible riders get no lighting.
  LightRig rig;
  RiderDrawFrame f{};
  RiderDrawRider r = active_rider();
  // The frame has neither table nor lighting steps, which would be errors for a visible rider, so
  // the visibility check must come before both.
  EXPECT_EQ(rider_lighting_update(&f, &r, 0), 0);
}
