/*
 * Drives a rider's scope through its whole life: set-up and registration, binding a script object,
 * stepping motion, animation and voices, requesting speech, and leaving again. Each test builds a
 * ScopeRig and steers the outside world through scope_double(), whose fields choose failures and
 * script values and record what was played, stopped or said. A bind climbs through numbered phases
 * up to 6, and an unbind has to undo whatever was reached. Most calls report plain error numbers,
 * either as the return value or through an error argument beside a 0 or 1 result.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/scope_rig.h"
#include "tests/support/anim_player_rig.h"

namespace {

// Folds the two results into one: 0 for a successful bind, otherwise the error number.
int bind(ScopeRig& r) {
  int error = 0;
  return rider_scope_object_bind(r.scope, &r.object, nullptr, &error) ? 0 : error;
}

int unbind(ScopeRig& r) {
  int error = 0;
  return rider_scope_object_unbind(r.scope, &r.object, nullptr, &error) ? 0 : error;
}

// The state every finished unbind must restore, whatever phase the bind reached: no driving flags
// on the rider, empty voice slots, no selected sets, no borrow, and as many releases as retains.
// Something new that a bind acquires belongs in this list too.
void expect_left_clean(ScopeRig& r) {
  EXPECT_EQ(r.rider->ground.scope_driven, 0);
  EXPECT_EQ(r.rider->ground.bone_origin, 0);
  EXPECT_EQ(r.rider->ground.scope_second, 0);
  for (int32_t v : r.scope->voices) EXPECT_EQ(v, -1);
  EXPECT_TRUE(scope_double().playing.empty());
  EXPECT_EQ(r.scope->row_set, nullptr);
  EXPECT_EQ(r.scope->cue_set, nullptr);
  EXPECT_EQ(r.rows[1].refs, 0);
  EXPECT_EQ(r.scope->bind_phase, 0);
  EXPECT_EQ(r.rider->load.scope_bound, 0);
  EXPECT_EQ(scope_double().borrow, 0);
  EXPECT_EQ(scope_double().retained, scope_double().released);
}

TEST(RiderScopeLife, InitRegisterAndDestroy) {
  ScopeRig r;
  // The rig arrives with its scope already set up and registered in slot 0, so a second init and a
  // bind to another registry both answer 16.
  EXPECT_EQ(rider_scope_init(r.scope, r.rider, r.render), 16);
  EXPECT_EQ(r.scope->registry_slot, 0);
  ScriptObjectRegistry other;
  script_object_registry_init(&other);
  EXPECT_EQ(rider_scope_bind(r.scope, &other), 16);

  // A second rider lands in the next free slot.
  ScopeRig second;
  // The registration made by the second rig is cleared by hand, since a scope that still has a
  // registry would be refused.
  second.scope->registry = nullptr;
  second.scope->registry_slot = -1;
  ASSERT_EQ(rider_scope_bind(second.scope, &r.registry), 0);
  EXPECT_EQ(second.scope->registry_slot, 1);

  RiderScope* out = nullptr;
  EXPECT_EQ(rider_scope_get(r.rider, &out), 0);
  EXPECT_EQ(out, r.scope);
  r.rider->life.closing = 1;
  EXPECT_EQ(rider_scope_get(r.rider, &out), 105);
  r.rider->life.closing = 0;

  // Order matters when taking a scope down: with an object bound, both release and destroy answer
  // 16 and done stays false. Once unbound, destroy finishes in one call, empties the registry slot
  // and clears the rider pointer.
  ASSERT_EQ(bind(r), 0);
  EXPECT_EQ(rider_scope_release_begin(r.scope), 16) << "an object is bound";
  StepResult res{};
  EXPECT_EQ(rider_scope_destroy(r.scope, &res), 16);
  EXPECT_FALSE(res.done);
  ASSERT_EQ(unbind(r), 0);
  ASSERT_EQ(rider_scope_destroy(r.scope, &res), 0);
  EXPECT_TRUE(res.done);
  EXPECT_EQ(r.registry.slots[0], nullptr);
  EXPECT_EQ(r.scope->initialised, 0);
  EXPECT_EQ(r.scope->rider, nullptr);
}

TEST(RiderScopeLife, ScriptBindTakesTheLockAndABorrow) {
  ScopeRig r;
  r.scope->object = &r.object;
  // No borrow is available, so the bind fails after taking the lock and has to give it back. Next,
  // lock_rc makes the lock itself fail, and that error is passed on unchanged.
  scope_double().borrow_limit = 0;
  EXPECT_EQ(rider_scope_script_bind(r.scope), 132);
  EXPECT_EQ(scope_double().locked, 0) << "the lock is given back";
  EXPECT_EQ(r.rider->load.scope_bound, 0);
  scope_double().borrow_limit = 1;
  scope_double().lock_rc = 129;
  EXPECT_EQ(rider_scope_script_bind(r.scope), 129);
  scope_double().lock_rc = 0;
  ASSERT_EQ(rider_scope_script_bind(r.scope), 0);
  // The lock is held only during the call, while the borrow lasts until the unbind, which also
  // clears the pointers placed in scope_binding.
  EXPECT_EQ(scope_double().locked, 0);
  EXPECT_EQ(scope_double().borrow, 1);
  EXPECT_EQ(r.rider->embedded.scope_binding[0][1], r.gameplay);
  EXPECT_EQ(r.rider->embedded.scope_binding[0][5], &r.sound_system);
  EXPECT_EQ(r.rider->embedded.scope_binding[1][2], &r.sound_system);
  EXPECT_EQ(rider_scope_script_unbind(r.scope), 0);
  EXPECT_EQ(scope_double().borrow, 0);
  EXPECT_EQ(r.rider->embedded.scope_binding[0][1], nullptr);
  r.rider->load.load_context_set = 0;
  EXPECT_EQ(rider_scope_script_bind(r.scope), 120);
}

TEST(RiderScopeLife, PoseResetDropsOnlyHeldReferences) {
  ScopeRig r;
  // A reset that dropped references without checking would leave the counts at -1 here.
  rider_scope_pose_reset(r.scope);  // never bound: nothing held
  EXPECT_EQ(r.rows[1].refs, 0);
  EXPECT_EQ(r.cues[0].refs, 0);
  ASSERT_EQ(rider_scope_select_sets(r.scope, 7), 0);
  EXPECT_EQ(r.scope->row_set, &r.rows[1]) << "the first present set";
  // A second select while sets are held is refused, since it would take references that one reset
  // could not give back.
  EXPECT_EQ(rider_scope_select_sets(r.scope, 7), 16);
  rider_scope_pose_reset(r.scope);
  EXPECT_EQ(r.rows[1].refs, 0);
  EXPECT_EQ(r.cues[0].refs, 0);
  // A count that already stands at -1 fails the select with 132.
  r.rows[1].refs = -1;
  EXPECT_EQ(rider_scope_select_sets(r.scope, 7), 132);
}

TEST(RiderScopeHandlers, ClosingAnswers16) {
  ScopeRig r;
  // A closing scope turns down all four entry points the same way: the result is 0 and the reason,
  // 16, is in error.
  r.scope->closing = 1;
  int match = 0, error = 0;
  ScopeQueryNode node{0, 0};
  EXPECT_EQ(rider_scope_query(&r.scope->script_iface, &node, 5, &match, &error), 0);
  EXPECT_EQ(error, 16);
  EXPECT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x10, &error), 0);
  EXPECT_EQ(error, 16);
  EXPECT_EQ(rider_scope_drive(&r.scope->script_iface, nullptr, 0, 0, 0, &error), 0);
  EXPECT_EQ(error, 16);
  EXPECT_EQ(rider_scope_object_bind(r.scope, &r.object, nullptr, &error), 0);
  EXPECT_EQ(error, 16);
}

TEST(RiderScopeHandlers, QueryAndPlayerReferences) {
  ScopeRig r;
  Rider other{};
  r.session->riders[1] = &other;
  r.session->rider_count = 2;
  // References 0 to 2 index these values. With 1 both riders match, with -1 only the second rider
  // does, and with 7 neither.
  int32_t values[3] = {1, -1, 7};
  r.object.values = values;
  r.object.value_count = 3;
  r.scope->object = &r.object;
  // match starts at 7 so that the 0 checked below must have been written by the call. The return
  // value says that the query was answered, match holds the answer.
  int match = 7, error = 0;
  ScopeQueryNode node{0, 16};  // 15 + 1: rider slot 0
  EXPECT_EQ(rider_scope_query(&r.scope->script_iface, &node, 4, &match, &error), 1);
  EXPECT_EQ(match, 0);
  EXPECT_EQ(error, 0);
  r.rider->lifecycle.load_state = 7;
  EXPECT_EQ(rider_scope_query(&r.scope->script_iface, nullptr, 5, &match, &error), 0);
  EXPECT_EQ(error, 22);

  // Reference 3 is past the three values and gives 34. From 16 on a reference names a rider slot
  // as reference - 16, so 16 is the first rider, 17 the second, and 22 matches nobody.
  struct Case {
    int32_t ref;
    const Rider* rider;
    int want;
    int error;
  } cases[] = {
      {0, r.rider, 1, 0},  {0, &other, 1, 0},  {1, &other, 1, 0},   {1, r.rider, 0, 0},
      {2, r.rider, 0, 0},  {2, &other, 0, 0},  {3, r.rider, 0, 34}, {16, r.rider, 1, 0},
      {17, &other, 1, 0},  {16, &other, 0, 0}, {22, r.rider, 0, 0},
  };
  for (const Case& c : cases) {
    int e = 0;
    EXPECT_EQ(scope_player_ref_matches(r.session, &r.object, c.ref, c.rider, &e), c.want) << c.ref;
    EXPECT_EQ(e, c.error) << c.ref;
  }
  // An opponent count of 6 is rejected with 34 before any match. With one opponent, reference 6 is
  // that opponent, and 7 is past the team: no match, but no error either.
  r.session->opponent_count = 6;
  int e = 0;
  EXPECT_EQ(scope_player_ref_matches(r.session, &r.object, 6, r.rider, &e), 0);
  EXPECT_EQ(e, 34);
  r.session->opponent_count = 1;
  r.session->opponents[0] = &other;
  EXPECT_EQ(scope_player_ref_matches(r.session, &r.object, 6, &other, &e), 1);
  EXPECT_EQ(scope_player_ref_matches(r.session, &r.object, 7, &other, &e), 0) << "past the team";
}

TEST(RiderScopeHandlers, EventsRequestSpeech) {
  ScopeRig r;
  int error = 0;
  // Event 0x8 is accepted without being acted on: the result is 1 and event_seen stays 0.
  EXPECT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x8, &error), 1);
  EXPECT_EQ(r.scope->event_seen, 0);
  // Five commands lead to exactly three speech requests, so a command that asks for no speech is
  // passed over without an error.
  ScopeCommand list[] = {{102, 0}, {2, 0}, {100, 16}, {101, 15}, {5, 0}};
  scope_double().values[0] = ScopeCallValue{SCOPE_VALUE_LIST, 0, list, 5};
  EXPECT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x10, &error), 1);
  EXPECT_EQ(error, 0);
  std::vector<uint32_t> want = {8377 + 0x1000000, 8403 + 0x1000000, 8404 + 0x1000000};
  EXPECT_EQ(scope_double().speech, want);
  EXPECT_EQ(r.scope->event_seen, 1);
  ScopeCommand missing[] = {{101, 17}};  // slot 1 is empty
  scope_double().values[0] = ScopeCallValue{SCOPE_VALUE_LIST, 0, missing, 1};
  EXPECT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x10, &error), 0);
  EXPECT_EQ(error, 120);
  // A value that is not a list gives 22, and a list with a count but no data gives 120, so the
  // pointer is checked before the commands are walked.
  scope_double().values[0] = ScopeCallValue{SCOPE_VALUE_NUMBER, 0, nullptr, 0};
  EXPECT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x10, &error), 0);
  EXPECT_EQ(error, 22);
  scope_double().values[0] = ScopeCallValue{SCOPE_VALUE_LIST, 0, nullptr, 2};
  EXPECT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x10, &error), 0);
  EXPECT_EQ(error, 120);
  // The event is refused with 1 while off_owner is set, although the list itself is valid.
  scope_double().off_owner = 1;
  scope_double().values[0] = ScopeCallValue{SCOPE_VALUE_LIST, 0, list + 1, 1};
  EXPECT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x10, &error), 0);
  EXPECT_EQ(error, 1);
}

TEST(RiderScopeBind, BindTwiceAndUnboundUnbind) {
  ScopeRig r;
  // Leaving without a bind succeeds and does no work, so a caller may unbind without tracking
  // whether the bind happened.
  EXPECT_EQ(unbind(r), 0) << "never bound";
  EXPECT_EQ(scope_double().reset_calls, 0);
  // Position first, then angles in degrees: the 90 in fourth place ends up in target[4] as
  // 1.5707963 radians.
  const float six[6] = {10, 20, 30, 90, 0, 0};
  scope_values_bind(six);
  ASSERT_EQ(bind(r), 0);
  EXPECT_EQ(r.scope->bind_phase, 6);
  EXPECT_EQ(r.rider->ground.scope_driven, 1);
  EXPECT_EQ(r.rows[1].refs, 1);
  EXPECT_FLOAT_EQ(r.rider->position.bounds.position.v[0], 10.0f);
  EXPECT_FLOAT_EQ(r.rider->position.bounds.position.v[2], 30.0f);
  EXPECT_FLOAT_EQ(r.scope->target[4], 1.5707963f);
  EXPECT_EQ(bind(r), 16);
  ASSERT_EQ(unbind(r), 0);
  expect_left_clean(r);
  EXPECT_EQ(scope_double().reset_calls, 1);
}

// A bind that stops at each phase, and one stopped mid-script with voices playing, leaves
// the rider as it was.
TEST(RiderScopeBind, LeaveFromEveryPhase) {
  // Each pass needs a new ScopeRig, because the double must start over: reset_calls is expected to
  // be 1 every time, and the values[4] change from pass 3 must not reach pass 4.
  for (int fail = 2; fail <= 6; ++fail) {
    ScopeRig r;
    r.object.placement.root_offset = 1;
    r.object.placement.second = 1;
    if (fail == 3) scope_double().values[4].kind = SCOPE_VALUE_NONE;
    scope_double().fail_at = fail;
    int rc = bind(r);
    // Failing at 4 leaves the phase at 3, and the other values of fail equal the phase reached. At
    // 6 the bind has gone all the way, so no error is demanded there.
    int want_phase = fail == 4 ? 3 : fail;  // the graphics set-up ends phase 3
    EXPECT_EQ(r.scope->bind_phase, want_phase) << fail;
    if (fail < 6) {
      EXPECT_NE(rc, 0) << fail;
    }
    if (fail == 6) {
      // A voice in each of the four slots.
      ScopeAnimNode cues[4] = {};
      uint8_t flags[4] = {0, 0, 0, 9};
      for (int k = 0; k < 4; ++k) {
        cues[k].flags = flags;
        cues[k].flag_count = 4;
        cues[k].voice_slot = 3 - k;
        cues[k].next = k < 3 ? &cues[k + 1] : nullptr;
      }
      ASSERT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, cues, 0.0f, 1), 0);
      EXPECT_EQ(r.scope->voices[3], 100);
      EXPECT_EQ(r.scope->voices[0], 103);
      EXPECT_EQ(scope_double().playing.size(), 4u);
    }
    ASSERT_EQ(unbind(r), 0) << fail;
    expect_left_clean(r);
    EXPECT_EQ(scope_double().reset_calls, 1) << fail;
  }
  ScopeRig r;
  // With no voice handle the bind ends with 120 at phase 0. The unbind that follows must still
  // find the rider and all counts as they were before.
  scope_double().voice_handle = 0;
  EXPECT_EQ(bind(r), 120);
  EXPECT_EQ(r.scope->bind_phase, 0);
  ASSERT_EQ(unbind(r), 0);
  expect_left_clean(r);
}

TEST(RiderScopeBind, LeaveWaitsOffTheAudioThread) {
  ScopeRig r;
  ASSERT_EQ(bind(r), 0);
  // The unbind step cannot finish while off_owner is set. It returns 0 with error 1 and keeps
  // phase 6, so the same call can simply be repeated later, and the second one completes.
  scope_double().off_owner = 1;
  StepResult res{};
  EXPECT_EQ(rider_scope_object_unbind_step(r.scope, &r.object, nullptr, &res), 0);
  EXPECT_EQ(res.error, 1);
  EXPECT_EQ(r.scope->bind_phase, 6) << "kept for the next step";
  scope_double().off_owner = 0;
  EXPECT_EQ(rider_scope_object_unbind_step(r.scope, &r.object, nullptr, &res), 1);
  EXPECT_TRUE(res.done);
  expect_left_clean(r);
}

// Joins a ScopeRig to the animation rig it owns. r has to be declared before anim, because members
// are initialised in declaration order and anim is taken from *r.anim.
struct DriveRig {
  ScopeRig r;
  AnimPlayerRig& anim = *r.anim;
  ScopeDrive drive{};
  DriveRig() {
    drive.directory = &anim.directory;
    drive.anim_set = anim.set;
    drive.random = &anim.random;
    drive.rig = anim.rig;
  }
  // The drive is attached after the bind, and the bind's result is handed back so that tests can
  // assert on it.
  int bind_driven() {
    int rc = bind(r);
    r.scope->drive = &drive;
    return rc;
  }
};

TEST(RiderScopeDrive, MotionAndRootVelocity) {
  DriveRig d;
  ASSERT_EQ(d.bind_driven(), 0);
  Rider* rider = d.r.rider;
  const float six[6] = {5, -3, 2, 0, 0, 0};
  scope_values_drive(nullptr, six);
  ASSERT_EQ(rider_scope_drive_step(d.r.scope, &d.r.object, 0.0f, 0.5f, 0, &d.drive), 0);
  EXPECT_FLOAT_EQ(rider->position.bounds.position.v[0], 5.0f);
  EXPECT_FLOAT_EQ(rider->position.bounds.position.v[1], -3.0f);
  EXPECT_FLOAT_EQ(rider->ground.velocity.v[0], 5.0f);
  EXPECT_FLOAT_EQ(rider->ground.velocity.v[2], 2.0f);

  rider->ground.bone_origin = 1;
  // The root bone moves from (1, 1, 1) to (3, 5, 1), a difference of 2 and 4. A frame time of 0.5
  // makes that a velocity of 4 and 8. A frame time of 0 must not divide, so the plain difference 2
  // and 4 is kept.
  scope_double().bone[0] = Transform{{1, 1, 1, 1}, {0, 0, 0, 1}};
  scope_double().bone[1] = Transform{{3, 5, 1, 1}, {0, 0, 0, 1}};
  for (float ft : {0.5f, 0.0f}) {
    // Set back before each step so that both frame times start from the same bone reads.
    scope_double().bone_reads = 0;
    ASSERT_EQ(rider_scope_drive_step(d.r.scope, &d.r.object, 0.0f, ft, 0, &d.drive), 0);
    EXPECT_FLOAT_EQ(rider->ground.velocity.v[0], ft > 0 ? 4.0f : 2.0f) << ft;
    EXPECT_FLOAT_EQ(rider->ground.velocity.v[1], ft > 0 ? 8.0f : 4.0f) << ft;
  }
  scope_double().values[3].kind = SCOPE_VALUE_NONE;
  EXPECT_EQ(rider_scope_drive_step(d.r.scope, &d.r.object, 0.0f, 0.5f, 0, &d.drive), 22);
  scope_double().values[0].kind = SCOPE_VALUE_NUMBER;
  EXPECT_EQ(rider_scope_drive_step(d.r.scope, &d.r.object, 0.0f, 0.5f, 0, &d.drive), 22);
  ASSERT_EQ(unbind(d.r), 0);
  // The unusable script values are still in place, so a 0 here means that the step returns before
  // reading them.
  EXPECT_EQ(rider_scope_drive_step(d.r.scope, &d.r.object, 0.0f, 0.5f, 0, &d.drive), 0) << "no longer driven";
}

TEST(RiderScopeDrive, NodePlay) {
  DriveRig d;
  auto rows = std::make_unique<AnimRows>();
  rows->banks = &d.anim.slots;
  for (uint32_t i = 0; i < ANIM_DIRECTORY_CLIPS; ++i) rows->clips[i] = d.anim.location(i);
  // Puts the scope's row on layer 2, which is why the played clip is looked for in layers[2]
  // below.
  rows->rows[SCOPE_ROW].layer = 2;
  d.drive.rows = rows.get();
  d.drive.axis[2] = 1.0f;
  ASSERT_EQ(d.bind_driven(), 0);
  // Two flags are too few for a node. The call must fail with 22 before it changes anything, so
  // turned and the position are compared with their earlier values.
  uint8_t two[2] = {1, 0};
  ScopeAnimNode node{};
  node.anim_index = 0;
  node.flags = two;
  node.flag_count = 2;
  node.speed = 1.0f;
  float before = d.r.rider->position.bounds.position.v[0];
  EXPECT_EQ(rider_scope_anim_node_play(d.r.scope, &node, &d.drive), 22);
  EXPECT_EQ(d.r.scope->turned, 0);
  EXPECT_EQ(d.r.rider->position.bounds.position.v[0], before);

  // The first flag asks for the turn. It is carried out once and remembered in turned, so playing
  // the same node again does not turn the rider further. A node with that flag at 0 clears the
  // memory.
  uint8_t turn[3] = {1, 0, 0};
  node.flags = turn;
  node.flag_count = 3;
  ASSERT_EQ(rider_scope_anim_node_play(d.r.scope, &node, &d.drive), 0);
  EXPECT_EQ(d.r.scope->turned, 1);
  const AnimNode* head = d.anim.player->layers[2].head;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->instances[0].location, 3u * 256u);
  ASSERT_EQ(rider_scope_anim_node_play(d.r.scope, &node, &d.drive), 0);
  EXPECT_EQ(d.r.scope->turned, 1) << "turned once";
  turn[0] = 0;
  ASSERT_EQ(rider_scope_anim_node_play(d.r.scope, &node, &d.drive), 0);
  EXPECT_EQ(d.r.scope->turned, 0);
}

}  // namespace

namespace {

TEST(RiderScopeCues, StartStopAndChecks) {
  ScopeRig r;
  ASSERT_EQ(bind(r), 0);
  uint8_t flags[4] = {0, 0, 0, 1};
  ScopeAnimNode a{}, b{};
  a.flags = b.flags = flags;
  a.flag_count = b.flag_count = 4;
  a.voice_slot = 0;
  a.start_frame = 10;
  b.voice_slot = 1;
  // Both cues start at frame 10, the frame passed in the first step, so one call fills slots 0 and
  // 1 with handles 100 and 101.
  b.start_frame = 10;
  a.next = &b;
  ASSERT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &a, 10.0f, 1), 0);
  EXPECT_EQ(r.scope->voices[0], 100);
  EXPECT_EQ(r.scope->voices[1], 101);
  // From node b on only slot 1 is used: slot 0's voice stops.
  ASSERT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &b, 11.0f, 2), 0);
  EXPECT_EQ(r.scope->voices[0], -1);
  EXPECT_EQ(r.scope->voices[1], 101);
  EXPECT_EQ(scope_double().stopped, std::vector<int32_t>{100});
  // A voice that ended by itself is pruned.
  scope_double().playing.clear();
  // Even with no cues and mode 0, the step compares the slots with what is still playing and frees
  // slot 1.
  ASSERT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, nullptr, 0.0f, 0), 0);
  EXPECT_EQ(r.scope->voices[1], -1);

  // Slots run from 0 to 3. Slot 4 is refused in both modes but with different errors, 22 when
  // starting and 34 when stopping.
  b.voice_slot = 4;
  EXPECT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &b, 10.0f, 1), 22);
  EXPECT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &b, 10.0f, 2), 34);
  b.voice_slot = 1;
  b.cue_index = -1;
  EXPECT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &b, 10.0f, 1), 34);
  b.cue_index = 0;
  // The voice flag is the fourth entry, flags[3], so a count of 3 must be refused before it is
  // read.
  b.flag_count = 3;
  EXPECT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &b, 10.0f, 1), 22);
  scope_double().busy = 16;
  EXPECT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &b, 10.0f, 1), 16);
  scope_double().busy = 0;
  scope_double().off_owner = 1;
  EXPECT_EQ(rider_scope_cues_step(r.scope, &r.sound_system, &b, 10.0f, 1), 1);
}

TEST(RiderScopeDrive, EventFlagsSwitchGroup11) {
  DriveRig d;
  ScopeEquipmentGroup group{};
  group.id = 11;
  group.mask = 1ull << 11;
  ScopeEquipmentScene scene{&group, 1, 0};
  scope_double().scene = &scene;
  ASSERT_EQ(d.bind_driven(), 0);
  const float six[6] = {0, 0, 0, 0, 0, 0};
  scope_values_drive(nullptr, six);
  // Both bits are pending, and one step handles one bit, the lowest first. Step one shows group 11
  // and leaves 2 pending with 1 handled; step two hides the group and brings handled to 1 + 2 = 3.
  d.drive.events_pending = 3;
  ASSERT_EQ(rider_scope_drive_step(d.r.scope, &d.r.object, 0.0f, 0.0f, 0, &d.drive), 0);
  EXPECT_EQ(scene.visible, 1ull << 11) << "bit 0 first";
  EXPECT_EQ(d.drive.events_pending, 2u);
  EXPECT_EQ(d.drive.events_handled, 1u);
  ASSERT_EQ(rider_scope_drive_step(d.r.scope, &d.r.object, 0.0f, 0.0f, 0, &d.drive), 0);
  EXPECT_EQ(scene.visible, 0u);
  EXPECT_EQ(d.drive.events_handled, 3u);
  ASSERT_EQ(unbind(d.r), 0);
  // scene is a local of this test, so the double must not keep its address after the test returns.
  scope_double().scene = nullptr;
}

}  // namespace

namespace {

TEST(RiderScopeSpeech, ArgumentsAndQuietCases) {
  ScopeRig r;
  Rider partner{};
  partner.select.selection = 1;
  r.session->riders[1] = &partner;
  r.session->rider_count = 2;
  ScopeCommand list[] = {{2, 0}, {100, 16}, {101, 16}};
  int error = 0;
  scope_double().values[0] = ScopeCallValue{SCOPE_VALUE_LIST, 0, list, 3};
  ASSERT_EQ(rider_scope_on_event(&r.scope->script_iface, &r.object, nullptr, 0x10, &error), 1) << error;
  ASSERT_EQ(scope_double().speech_args.size(), 3u);
  // Arguments depend on the command: all three begin with 0x100, commands 100 and 101 add 0x201,
  // and 100 also carries a 4.
  EXPECT_EQ(scope_double().speech_args[0], (std::vector<uint32_t>{0x100, 1}));
  EXPECT_EQ(scope_double().speech_args[1], (std::vector<uint32_t>{0x100, 0x201, 4}));
  EXPECT_EQ(scope_double().speech_args[2], (std::vector<uint32_t>{0x100, 0x201}));

  // Nothing is said without volume, while a replay is shown, without a listener or when
  // the gate refuses.
  for (int quiet = 0; quiet < 4; ++quiet) {
    // Each pass spoils one condition and sets the other three to their normal values. Staying
    // quiet counts as success, so the result is 0 and only the empty speech list shows that
    // nothing was requested.
    ScopeDouble& d = scope_double();
    d.volume = quiet == 0 ? 0.0f : 1.0f;
    d.focus = quiet == 1 ? 9 : 0;
    d.listener = quiet == 2 ? -1 : 0;
    d.admit = quiet == 3 ? 0 : 1;
    d.speech.clear();
    EXPECT_EQ(rider_scope_speech_event(r.scope, SCOPE_EVENT_SINGLE, nullptr), 0) << quiet;
    EXPECT_TRUE(d.speech.empty()) << quiet;
  }
  // The last pass left the gate refusing. It has to be opened again, or the failures below would
  // be hidden behind a quiet 0.
  scope_double().admit = 1;
  scope_double().profile = 0;
  EXPECT_EQ(rider_scope_speech_event(r.scope, SCOPE_EVENT_PAIR_A, &partner), 5);
  scope_double().rules.flag = 2;
  scope_double().rules.course_index = 23;
  EXPECT_EQ(rider_scope_speech_event(r.scope, SCOPE_EVENT_SINGLE, nullptr), 34);
  r.gameplay->module = nullptr;
  EXPECT_EQ(rider_scope_speech_event(r.scope, SCOPE_EVENT_SINGLE, nullptr), 19);
}

TEST(RiderScopeSpeech, ModeValue) {
  // Mode 1 gives 1 and mode 3 gives 2 in every case listed. Modes 2 and 4 give 4 with flag 0 or 1,
  // but flag 2 brings mode 2 down to 2.
  struct Case {
    int32_t mode;
    uint8_t type, flag;
    uint32_t want;
  } cases[] = {{1, 4, 2, 1}, {3, 4, 0, 2}, {3, 5, 0, 2}, {2, 0, 0, 4}, {4, 0, 1, 4}, {2, 0, 2, 2}, {3, 0, 0, 2}};
  for (const Case& c : cases) {
    ScopeSpeechRules rules{};
    rules.type = c.type;
    rules.flag = c.flag;
    EXPECT_EQ(scope_speech_mode_value(c.mode, &rules), c.want) << c.mode << " " << int(c.type) << " " << int(c.flag);
  }
}

}  // namespace
