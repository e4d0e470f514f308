/*
 * Drives rider_race_stop and two object-contact helpers on a control rig, with the sound and
 * capture stops replaced by lambdas that record their calls. StopRig installs its own table when
 * built and puts the earlier one back when destroyed; the lambdas reach its StopRecord through the
 * table's context pointer. A test sets answers in the record, makes the call, then compares the
 * recorded order and arguments with the rider's mode and error fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "game/rider/control/rider_object_contact.h"
#include "game/rider/control/rider_race_stop.h"
#include "game/rider/record/rider_utils.h"
#include "tests/game/rider/control/control_rig.h"

namespace {

struct StopRecord {
  std::vector<std::string> calls;
  void* sound = nullptr;
  void* replay = nullptr;
  // Starts at a value no test expects, so the slot 2 checked later can only come from a capture
  // call.
  int32_t selection = -9;
  int sounds_answer = 0, capture_answer = 0;
};
StopRecord* rec(void* c) { return static_cast<StopRecord*>(c); }

struct StopRig : ControlRig {
  StopRecord r;
  RiderRaceStopOps stops = {};
  const RiderRaceStopOps* before_stops;
  StopRig() {
    stops.context = &r;
    stops.sounds_stop = [](void* c, RiderControl*, void* sound) {
      rec(c)->calls.push_back("sounds");
      rec(c)->sound = sound;
      return rec(c)->sounds_answer;
    };
    stops.capture_stop = [](void* c, void* replay, int32_t selection) {
      rec(c)->calls.push_back("capture");
      rec(c)->replay = replay;
      rec(c)->selection = selection;
      return rec(c)->capture_answer;
    };
    before_stops = rider_race_stop_ops_install(&stops);
    c.sound_system = &sound;
    state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  }
  // The installed table is a member of this rig, so it has to be withdrawn before the rig's
  // storage goes away.
  ~StopRig() { rider_race_stop_ops_install(before_stops); }
  bool logged(const char* s) const { return std::find(d.log.begin(), d.log.end(), s) != d.log.end(); }
};

TEST(RiderRaceStop, ATypedStopCommitsTheTrickStopsTheRiderItsSoundsAndItsCapture) {
  struct Case {
    int32_t flag, type;
    bool commit;
  } cases[] = {{0, 1, true}, {0, 4, true}, {0, 2, false}, {0, 3, false}, {1, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "flag " << k.flag << " type " << k.type);
    StopRig s;
    int done = 0;
    ASSERT_EQ(rider_race_stop(&s.c, &s.ctx, k.flag, k.type, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(s.logged("commit"), k.commit);
    EXPECT_EQ(s.submode(), RIDER_SUB_STOPPED);
    EXPECT_EQ(s.mode(), RIDER_MODE_POSED);
    EXPECT_EQ(s.c.fade_on_stop, k.type != 0 ? 1 : 0) << "only a typed stop fades the view";
    EXPECT_EQ(s.r.calls, (std::vector<std::string>{"sounds", "capture"}));
    EXPECT_EQ(s.r.sound, &s.sound);
    EXPECT_EQ(s.r.replay, &s.replay);
    EXPECT_EQ(s.r.selection, 2) << "the rider's selection slot";
    EXPECT_EQ(s.c.control_error, 0);
  }
}

TEST(RiderRaceStop, NothingToStopWithoutAFlagOrTypeAndStickyErrorsComeFirst) {
  StopRig s;
  // The odd start value shows that the call writes 0 to done even when there is nothing to stop.
  int done = 7;
  EXPECT_EQ(rider_race_stop(&s.c, &s.ctx, 0, 0, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s.submode(), RIDER_SUB_CRUISE);
  EXPECT_TRUE(s.r.calls.empty());
  // Both errors are set together to fix their order: 16 is returned first, and 120 appears only
  // once reset_error is cleared.
  s.c.reset_error = 16;
  s.c.control_error = 120;
  EXPECT_EQ(rider_race_stop(&s.c, &s.ctx, 0, 1, &done), 16);
  s.c.reset_error = 0;
  EXPECT_EQ(rider_race_stop(&s.c, &s.ctx, 0, 1, &done), 120);
  EXPECT_EQ(s.submode(), RIDER_SUB_CRUISE);
  EXPECT_EQ(rider_race_stop(&s.c, nullptr, 0, 1, &done), ZARN_EINVAL);
  EXPECT_EQ(rider_race_stop(&s.c, &s.ctx, 0, 1, nullptr), ZARN_EINVAL);
}

TEST(RiderRaceStop, ARiderWithoutSoundsOrAContextWithoutReplaysSkipsThoseStops) {
  StopRig s;
  s.c.sound_bound = 0;
  s.ctx.replay_manager = nullptr;
  int done = 0;
  ASSERT_EQ(rider_race_stop(&s.c, &s.ctx, 0, 2, &done), 0);
  // The stop still counts as done when neither outside call was made; both are optional steps.
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(s.r.calls.empty());
}

TEST(RiderRaceStop, AFailingStopIsLatchedAndNotDone) {
  struct Case {
    const char* name;
    void (*spoil)(StopRig&);
    int code;
  } cases[] = {
      {"sounds", [](StopRig& s) { s.r.sounds_answer = 129; }, 129},
      {"capture", [](StopRig& s) { s.r.capture_answer = 5; }, 5},
      {"commit", [](StopRig& s) { s.d.answer = 11; }, 11},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StopRig s;
    k.spoil(s);
    // Starts at 1, so the 0 expected below must have been written by the failing call.
    int done = 1;
    EXPECT_EQ(rider_race_stop(&s.c, &s.ctx, 0, 1, &done), k.code);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(s.c.control_error, k.code);
  }
  // The unbuilt table answers for its owners.
  StopRig s;
  rider_race_stop_ops_install(nullptr);
  int done = 0;
  // Type 2 commits nothing, so this answer comes from the stop table and not from the trick
  // commit.
  EXPECT_EQ(rider_race_stop(&s.c, &s.ctx, 0, 2, &done), ZARN_ENOTSUP);
}

TEST(RiderObjectContact, TheHintIsDroppedAndTheStuckAccumulatorGrowsByFiniteAmounts) {
  ControlRig s;
  SurfaceHint* pair[2] = {nullptr, nullptr};
  ASSERT_EQ(surface_hints_create(pair), 0);
  SurfaceHint* head = nullptr;
  int patch = 0;
  // Both hints hang on one patch list, so dropping the first must leave head at pair[1] with its
  // patch intact.
  surface_hint_set(pair[0], &patch, &head, 3, 4, 5, 6);
  surface_hint_set(pair[1], &patch, &head, 7, 8, 9, 10);
  s.body->surface_hints = pair;
  EXPECT_EQ(rider_surface_hint_update(&s.c), 0);
  EXPECT_EQ(pair[0]->patch, nullptr) << "the ground hint";
  EXPECT_EQ(pair[1]->patch, &patch) << "the other hint stays";
  EXPECT_EQ(head, pair[1]);
  s.body->surface_hints = nullptr;
  EXPECT_EQ(rider_surface_hint_update(&s.c), 0) << "no hints yet";
  // The body's pointer was cleared above, so it no longer refers to the pair when the hints are
  // freed.
  surface_hints_free(pair);
  EXPECT_EQ(rider_surface_hint_update(nullptr), ZARN_EINVAL);

  EXPECT_EQ(rider_stuck_add(&s.c, 1.5f), 0);
  EXPECT_EQ(rider_stuck_add(&s.c, 0.25f), 0);
  EXPECT_EQ(s.c.stuck, 1.75f);
  EXPECT_EQ(rider_stuck_add(&s.c, std::numeric_limits<float>::quiet_NaN()), ZARN_EINVAL);
  EXPECT_EQ(rider_stuck_add(&s.c, std::numeric_limits<float>::infinity()), ZARN_EINVAL);
  // Only the argument's finiteness is at stake here: 1.75 + 3.0e38 still lies under the float
  // limit of about 3.4e38.
  EXPECT_EQ(rider_stuck_add(&s.c, 3.0e38f), 0) << "large but finite";
  EXPECT_EQ(rider_stuck_add(nullptr, 1.0f), ZARN_EINVAL);
}

}  // namespace
