/*
 * Runs the closing stages of a rider frame, and the effect driver on top of them, against scripted
 * neighbours, and checks call order, waits and kept errors. Closing installs two callback tables
 * that write calls to a journal; a test sets the script, begins a frame, calls a stage and
 * compares the journal as one line of text. The stages rest on one another in the order course,
 * surface, post, wake, spark and effect modules, so a call on a late stage first runs those below
 * it. Progress and errors live in the session's tail words, which the tests also read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"
#include "tests/game/rider/frame/journal_text.h"
#include "tests/support/step_session.h"

namespace {

// The neighbours of the closing stages and the driver as one journal of "what:position".
struct Closing {
  StepSession* rig;
  std::vector<std::string> journal;
  // Holds a full journal word such as "m3:1". The call that writes exactly this word returns
  // fail_rc, and other calls that go through note return 0.
  std::string fail_at;
  int fail_rc = 0;
  int32_t ids[SURFACE_TABLE_ENTRIES] = {};
  uint32_t table_current = 1;
  int32_t effect_value = 0;
  uint32_t sound_done_after = 0;  // sound steps that wait before the step is done
  // Counts over all riders, so the waits fall on the first rider stepped: with sound_done_after at
  // 2, steps 0 and 1 wait and step 2 onwards is done.
  uint32_t sound_steps = 0;
  int course_rc = 0;
  uint32_t course_done = 1;
  uint32_t course_stop_waits = 0;  // course stop calls that answer before they are done
  int32_t course_stop_error2 = 0;  // the second error of the next course stop call only
  uint32_t collect_count = 0xFFFFFFFFu;  // leave the collection to the rig's order
  PostStageOps post = {};
  EffectDriverOps driver = {};
  const PostStageOps* post_before = nullptr;
  const EffectDriverOps* driver_before = nullptr;
  static Closing* of(void* c) { return static_cast<Closing*>(c); }
  // Writes the word and gives the scripted answer. The position is the rider's index in the
  // session, found by address, or -1 for a rider the session does not hold.
  int note(const std::string& what, const Rider* r) {
    int pos = -1;
    for (size_t i = 0; i < rig->riders.size(); ++i)
      if (rig->riders[i].get() == r) pos = (int)i;
    std::string w = what + ":" + std::to_string(pos);
    journal.push_back(w);
    return w == fail_at ? fail_rc : 0;
  }
  // Starts from the unbuilt table, so callbacks not replaced here keep that table's entries. The
  // installed tables carry this object's address as their context, so it must stay in place until
  // the destructor runs.
  explicit Closing(StepSession* s) : rig(s) {
    // Ids start at 100, so a smaller id such as 0x55 (85) is found only if a test writes it into
    // the table.
    for (int i = 0; i < (int)SURFACE_TABLE_ENTRIES; ++i) ids[i] = 100 + i;
    post = *post_stage_ops_unbuilt();
    post.context = this;
    post.step_context = [](void* c, RaceSession*, RiderStepContext* out) {
      *out = of(c)->rig->context_of_step();
      return 0;
    };
    // The course belongs to no rider, so its word has no position and its answer comes from
    // course_rc instead of fail_at.
    post.course_run = [](void* c, RaceSession*, uint32_t* done, uint32_t) {
      of(c)->journal.push_back("course");
      *done = of(c)->course_done;
      return of(c)->course_rc;
    };
    post.course_stop = [](void* c, RaceSession*, StepResult* out) {
      Closing* d = of(c);
      d->journal.push_back("course_stop");
      *out = {};
      // Worked out before the count goes down: with course_stop_waits at 2, two calls answer
      // unfinished and the third is done.
      out->done = d->course_stop_waits == 0;
      out->error2 = d->course_stop_error2;
      // Given once and then cleared, so a later answer that still carries the error must have been
      // remembered by the stop under test.
      d->course_stop_error2 = 0;
      if (d->course_stop_waits) --d->course_stop_waits;
      return 0;
    };
    post.surface_table = [](void* c, RaceSession*, const int32_t** ids, uint32_t* current) {
      *ids = of(c)->ids;
      *current = of(c)->table_current;
      return 0;
    };
    post.surface_effect_update = [](void* c, RaceSession*, Rider* r, uint32_t, int32_t* value) {
      *value = of(c)->effect_value;
      return of(c)->note("surface", r);
    };
    post.surface_effect_reset = [](void*, Rider*) {};
    // The handle is the double itself and serves only as a non-null token; the sound callbacks
    // ignore it and work from their context.
    post.sound_system = [](void* c, Rider*, void** out) {
      *out = c;
      return 0;
    };
    post.sound_step = [](void* c, void*, Rider* r, RiderSoundStepResult* out) {
      Closing* d = of(c);
      *out = {};
      // A waiting step still returns 0. Only done tells the stage to wait, and the stage itself
      // turns that into ZARN_EBUSY.
      out->done = d->sound_steps++ >= d->sound_done_after;
      return d->note("sound", r);
    };
    post.sound_stop = [](void* c, void*, Rider* r, StepResult* out) {
      *out = {};
      out->done = 1;
      return of(c)->note("sound_stop", r);
    };
    post.alert_update = [](void* c, Rider* r, RaceSession*) { return of(c)->note("alert", r); };
    post.wake_ready = [](void*, Rider*, const RiderStepContext*) { return 0; };
    post.wake_update = [](void* c, Rider* r, const RiderStepContext*) { return of(c)->note("wake", r); };
    post_before = post_stage_ops_install(&post);

    driver = *effect_driver_ops_unbuilt();
    driver.context = this;
    // One callback can serve both tables because both carry this object as their context.
    driver.step_context = post.step_context;
    driver.links = [](void*, RaceSession*, const RiderStepContext*) { return 0; };
    driver.spark = [](void* c, Rider* r, const RiderStepContext*) { return of(c)->note("spark", r); };
    driver.trail = module<0>;
    driver.boost = module<1>;
    driver.planes = module<2>;
    driver.air_ribbon = module<3>;
    driver.anger = module<4>;
    driver.pulse = module<5>;
    driver.spray = module<6>;
    driver.glow = module<7>;
    driver.sequence = module<8>;
    driver_before = effect_driver_ops_install(&driver);
  }
  // Puts back the tables found at construction. Doubles nest: a d2 inside a loop covers the
  // fixture's d and uncovers it again, which holds only while they are destroyed in reverse order.
  ~Closing() {
    post_stage_ops_install(post_before);
    effect_driver_ops_install(driver_before);
  }
  // A table entry is a plain function pointer and cannot capture anything, so the module number
  // travels as a template argument.
  template <uint32_t M>
  static int module(void* c, Rider* r, const RiderStepContext*) {
    return of(c)->note("m" + std::to_string(M), r);
  }
  std::string text() const { return journal_text(journal); }
};

struct ClosingStages : ::testing::Test {
  StepSession rig;
  // Declared after rig, so the double is destroyed first and does not outlive the session it
  // points to.
  Closing d{&rig};
  alignas(16) uint8_t hub[16] = {};
  std::vector<Rider*> riders;
  // n riders (the first two human) of the session with the hub, in a begun frame.
  void make_on(StepSession* on, int n, std::vector<Rider*>* out) {
    for (int i = 0; i < n; ++i) {
      Rider* r = i < 2 ? on->add_human() : on->add_computer();
      r->ground.character_index = 3;
      r->select.selection = i;
      if (out) out->push_back(r);
    }
    rider_session_blocks(on->s)->watch.hub = hub;
    on->frame_begin();
  }
  void make(int n) { make_on(&rig, n, &riders); }
  StageTailWords& tail() { return rider_session_blocks(rig.s)->tail; }
};

// Only the low byte of an id is compared. An id found nowhere gets SURFACE_TABLE_ENTRIES, one past
// the last valid index, and a negative id leaves the index alone. The effect update still runs for
// all three riders.
TEST_F(ClosingStages, SurfaceIdsMapIntoTheWorldTable) {
  make(3);
  d.ids[3] = 7;
  riders[0]->ground.surface_id = 0x1207;  // low byte 7 sits at position 3
  riders[1]->ground.surface_id = 0x55;    // not in the table
  riders[2]->ground.surface_id = -1;      // no ground: keeps its index
  riders[2]->ground.surface_index = 12;
  uint32_t done = 0;
  ASSERT_EQ(player_frame_surface_stage(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(riders[0]->ground.surface_index, 3);
  EXPECT_EQ(riders[1]->ground.surface_index, (int32_t)SURFACE_TABLE_ENTRIES);
  EXPECT_EQ(riders[2]->ground.surface_index, 12);
  EXPECT_EQ(d.text(), "course surface:0 surface:1 surface:2");
}

// The first case ends after the course, before any rider's update. The second hands the update's
// value 9 on as the stage's result. The repeated call must answer the same without adding a word
// to the journal.
TEST_F(ClosingStages, SurfaceFailuresAreKept) {
  struct Case {
    const char* name;
    uint32_t current;
    int32_t value;
    int want;
    const char* journal;
  } cases[] = {
      {"table of another world", 0, 0, ZARN_ENODATA, "course"},
      {"update reports a value", 1, 9, 9, "course surface:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepSession rig2;
    Closing d2(&rig2);
    d2.table_current = c.current;
    d2.effect_value = c.value;
    Rider* r = rig2.add_human();
    r->ground.surface_id = 4;
    rig2.frame_begin();
    uint32_t done = 0;
    EXPECT_EQ(player_frame_surface_stage(rig2.s, &done), c.want);
    EXPECT_EQ(player_frame_surface_stage(rig2.s, &done), c.want);  // sticky
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(d2.text(), c.journal);
  }
}

// The first two calls each step the sound of rider 0 and wait; the third finishes it, then runs
// alert:0 and rider 1. The course and surface words appear once, because the stage resumes at its
// own wait instead of running the chain again.
TEST_F(ClosingStages, APostStageWaitingOnASoundIsNotAFailure) {
  make(2);
  d.sound_done_after = 2;
  uint32_t done = 0;
  EXPECT_EQ(player_frame_post_stage(rig.s, &done), ZARN_EBUSY);
  EXPECT_EQ(player_frame_post_stage(rig.s, &done), ZARN_EBUSY);
  // The wait has its own word apart from error. Stored as an error, it would be returned by later
  // calls like any kept failure, and the stage could not resume.
  EXPECT_EQ(tail().post.error, 0);
  EXPECT_EQ(tail().post.wait, 1u);
  ASSERT_EQ(player_frame_post_stage(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(d.text(), "course surface:0 surface:1 sound:0 sound:0 sound:0 alert:0 sound:1 alert:1");
  EXPECT_EQ(tail().post.state, 0u);
}

// One call out of five waits leaves the sound open. The stop closes it before the course beneath,
// then clears state and wait, so no later call resumes the abandoned sound.
TEST_F(ClosingStages, ThePostStopStopsTheWaitingSoundFirst) {
  make(1);
  d.sound_done_after = 5;
  uint32_t done = 0;
  ASSERT_EQ(player_frame_post_stage(rig.s, &done), ZARN_EBUSY);
  d.journal.clear();
  StepResult out = {};
  ASSERT_EQ(player_frame_post_stop(rig.s, &out), ZARN_OK);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(d.text(), "sound_stop:0 course_stop");
  EXPECT_EQ(tail().post.state, 0u);
  EXPECT_EQ(tail().post.wait, 0u);
  EXPECT_EQ(rig.s->physics.post_stop, 0u);
}

// While a replay rider joins or a stop holds the session, the surface and wake stages wait
// before they run anything, keep no failure and run once the session is free.
TEST_F(ClosingStages, TheRiderStagesWaitWhileTheSessionIsHeld) {
  struct Case {
    const char* name;
    int (*stage)(RaceSession*, uint32_t*);
    bool replay;  // else a stop holds the session
    const char* journal;
  } cases[] = {
      {"surface, replay", player_frame_surface_stage, true, "course surface:0"},
      {"surface, stop", player_frame_surface_stage, false, "course surface:0"},
      {"wake, replay", player_frame_wake_stage, true, "course surface:0 sound:0 alert:0 wake:0"},
      {"wake, stop", player_frame_wake_stage, false, "course surface:0 sound:0 alert:0 wake:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepSession rig2;
    Closing d2(&rig2);
    make_on(&rig2, 1, nullptr);
    if (c.replay) {
      rig2.s->replay_state = 1;
    } else {
      rig2.s->physics.watch_hub_busy = 1;
    }
    uint32_t done = 0;
    EXPECT_EQ(c.stage(rig2.s, &done), ZARN_EBUSY);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(d2.text(), "");
    const StageTailWords& t = rider_session_blocks(rig2.s)->tail;
    EXPECT_EQ(t.surface.state + t.wake.state, 0u);
    EXPECT_EQ(t.surface.error | t.wake.error, 0);
    // Both holds are cleared whichever one the case set. The same call then runs the chain from
    // the course upwards.
    rig2.s->replay_state = 0;
    rig2.s->physics.watch_hub_busy = 0;
    ASSERT_EQ(c.stage(rig2.s, &done), ZARN_OK);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(d2.text(), c.journal);
  }
}

// The stops of the closing chain, each resting on the course stop.
struct StopCase {
  const char* name;
  bool post_running;  // the post stage waits on a sound when the stop begins
  int (*stop)(RaceSession*, StepResult*);
};
const StopCase kStops[] = {
    {"surface", false, player_frame_surface_stop},
    {"post", true, player_frame_post_stop},
    {"wake", true, player_frame_wake_stop},
    {"spark", false, rider_spark_stage_stop},
    {"effects", false, rider_effects_stage_stop},
};

// Every stop of the closing chain waits, without being done, while the course stop at its
// root waits, and keeps its stop record open until a later call finishes.
TEST_F(ClosingStages, EveryStopWaitsForTheCourseStopBeneathIt) {
  for (const StopCase& c : kStops) {
    SCOPED_TRACE(c.name);
    StepSession rig2;
    Closing d2(&rig2);
    make_on(&rig2, 1, nullptr);
    // Leaves the post stage in the middle of its work, so the stop has something of its own to
    // undo before it reaches the course.
    if (c.post_running) {
      d2.sound_done_after = 5;
      uint32_t done = 0;
      ASSERT_EQ(player_frame_post_stage(rig2.s, &done), ZARN_EBUSY);
    }
    d2.course_stop_waits = 2;
    StepResult out = {};
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(c.stop(rig2.s, &out), ZARN_EBUSY) << call;
      EXPECT_EQ(out.done, 0u) << call;
    }
    uint32_t open = 0;
    // Counts the active records instead of naming one, so the test does not depend on which record
    // a given stop uses.
    for (const QuiesceRecord& q : rig2.s->quiesce) open += q.active;
    if (c.stop == player_frame_post_stop) {
      EXPECT_EQ(rider_session_blocks(rig2.s)->tail.post.stop, 1u);  // the post stage keeps its own
    } else {
      EXPECT_GT(open, 0u);
    }
    EXPECT_EQ(c.stop(rig2.s, &out), ZARN_OK);
    EXPECT_EQ(out.done, 1u);
    // A finished stop leaves no record active, including those of the stops it called beneath
    // itself.
    for (size_t q = 0; q < RACE_QUIESCE_RECORDS; ++q) EXPECT_EQ(rig2.s->quiesce[q].active, 0u) << q;
    EXPECT_EQ(rider_session_blocks(rig2.s)->tail.post.state, 0u);
  }
}

// A second error the course stop gave on a call that still waited is the stop's answer once
// a later call finishes it.
TEST_F(ClosingStages, EveryStopKeepsTheSecondErrorOfAWaitingCall) {
  for (const StopCase& c : kStops) {
    SCOPED_TRACE(c.name);
    StepSession rig2;
    Closing d2(&rig2);
    make_on(&rig2, 1, nullptr);
    if (c.post_running) {
      d2.sound_done_after = 5;
      uint32_t done = 0;
      ASSERT_EQ(player_frame_post_stage(rig2.s, &done), ZARN_EBUSY);
    }
    d2.course_stop_waits = 1;
    // Only the first course stop call carries this error, and that call also waits. The second is
    // done with error2 at 0, so a final ZARN_EIO can come only from what was kept between the
    // calls.
    d2.course_stop_error2 = ZARN_EIO;
    StepResult out = {};
    EXPECT_EQ(c.stop(rig2.s, &out), ZARN_EBUSY);
    EXPECT_EQ(out.error2, ZARN_EIO);
    EXPECT_EQ(c.stop(rig2.s, &out), ZARN_EIO);
    EXPECT_EQ(out.done, 1u);
    EXPECT_EQ(out.error2, ZARN_EIO);
  }
}

// The first case sits on both upper limits at once, slot 7 and character 18. Each of the others
// goes one past a single limit.
TEST_F(ClosingStages, WakeRefusesSlotsAndCharactersOutOfRange) {
  struct Case {
    const char* name;
    int32_t selection;
    int32_t character;
    int want;
  } cases[] = {
      {"slot 7", 7, 18, ZARN_OK},
      {"slot 8", 8, 3, ZARN_ERANGE},
      {"character 19", 0, 19, ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepSession rig2;
    Closing d2(&rig2);
    Rider* r = rig2.add_human();
    r->select.selection = c.selection;
    r->ground.character_index = c.character;
    rider_session_blocks(rig2.s)->watch.hub = hub;
    rig2.frame_begin();
    uint32_t done = 0;
    EXPECT_EQ(player_frame_wake_stage(rig2.s, &done), c.want);
    EXPECT_EQ(done, c.want == ZARN_OK ? 1u : 0u);
    if (c.want != ZARN_OK) {
      EXPECT_EQ(rider_session_blocks(rig2.s)->tail.wake.error, c.want);
      StepResult out = {};
      // The stop itself succeeds. It hands the kept failure over in out.error and clears it from
      // the session.
      EXPECT_EQ(player_frame_wake_stop(rig2.s, &out), ZARN_OK);
      EXPECT_EQ(out.done, 1u);
      EXPECT_EQ(out.error, c.want);
      EXPECT_EQ(rider_session_blocks(rig2.s)->tail.wake.error, 0);
    }
  }
}

// ---- the driver -----------------------------------------------------------------------------------

std::string walk(int riders) {
  std::string out;
  for (int r = 0; r < riders; ++r) out += " spark:" + std::to_string(r);
  for (int m = 0; m < (int)EFFECT_MODULES; ++m)
    for (int r = 0; r < riders; ++r) out += " m" + std::to_string(m) + ":" + std::to_string(r);
  return out;
}

TEST_F(ClosingStages, OneDriverCallRunsTheChainThenSparksThenModulesModuleByModule) {
  make(2);
  uint32_t done = 0;
  ASSERT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(d.text(), "course surface:0 surface:1 sound:0 alert:0 sound:1 alert:1 wake:0 wake:1" + walk(2));
  // Both words are back at 0 after a complete walk, so the next call starts from the course with
  // newly captured riders.
  EXPECT_EQ(tail().effects_state, 0u);
  EXPECT_EQ(tail().walk.captured, 0u);
}

// The course runs even without riders. The walks over riders have nothing to visit, and done must
// be set in this call and not in a following one.
TEST_F(ClosingStages, WithNoRidersTheWalkCompletesInTheSameCall) {
  rig.frame_begin();
  uint32_t done = 0;
  ASSERT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(d.text(), "course");
}

// The failure leaves the walk at module 3, rider 1. The journal is cleared once and compared after
// both the repeated run and the stop, so its single word shows that neither called a module. After
// the stop, a run starts over at the course.
TEST_F(ClosingStages, AFailedModuleKeepsItsPlaceUntilTheStop) {
  make(2);
  d.fail_at = "m3:1";
  d.fail_rc = ZARN_EIO;
  uint32_t done = 0;
  EXPECT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_EIO);
  EXPECT_EQ(tail().walk.module, 3u);
  EXPECT_EQ(tail().walk.rider, 1u);
  d.journal.clear();
  EXPECT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_EIO);  // kept
  StepResult out = {};
  ASSERT_EQ(rider_effects_stage_stop(rig.s, &out), ZARN_OK);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(d.text(), "course_stop");  // no module during the stop
  for (size_t q = 0; q < RACE_QUIESCE_RECORDS; ++q) EXPECT_EQ(rig.s->quiesce[q].active, 0u) << q;
  d.fail_at.clear();
  d.journal.clear();
  ASSERT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(d.text(), "course surface:0 surface:1 sound:0 alert:0 sound:1 alert:1 wake:0 wake:1" + walk(2));
}

// ZARN_EBUSY from the course passes up through the stages without being stored by any of them, so
// the next call can go on once the course is done.
TEST_F(ClosingStages, AWaitingChainIsNotKeptAndResumes) {
  make(1);
  d.course_done = 0;
  d.course_rc = ZARN_EBUSY;
  uint32_t done = 0;
  EXPECT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_EBUSY);
  EXPECT_EQ(tail().effects_error, 0);
  EXPECT_EQ(tail().spark_error, 0);
  EXPECT_EQ(tail().wake.error, 0);
  d.course_done = 1;
  d.course_rc = 0;
  ASSERT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  // A failing chain is kept by every stage it passes.
  d.course_rc = ZARN_EIO;
  // The run before this one completed, so this call begins at the course again and meets the error
  // there.
  EXPECT_EQ(rider_effects_stage_run(rig.s, &done), ZARN_EIO);
  EXPECT_EQ(tail().surface.error, ZARN_EIO);
  EXPECT_EQ(tail().wake.error, ZARN_EIO);
  EXPECT_EQ(tail().spark_error, ZARN_EIO);
  EXPECT_EQ(tail().effects_error, ZARN_EIO);
}

TEST_F(ClosingStages, ASplitFrameWalksTheFramesCapturedRiders) {
  make(2);
  PlayerFrameState& f = rig.s->player_frame;
  f.split = 1;
  // The frame's order is now the reverse of the session's. Journal positions are session
  // positions, so each module must read 1 and then 0; a walk over the session's own list would
  // read 0 first.
  std::swap(f.riders[0], f.riders[1]);
  f.count = 2;
  // Only the walk is asked here: the chain of a split frame is the split frame's own.
  uint32_t done = 0;
  ASSERT_EQ(rider_effect_modules_run(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  std::string want;
  for (int m = 0; m < (int)EFFECT_MODULES; ++m)
    want += std::string(want.empty() ? "" : " ") + "m" + std::to_string(m) + ":1 m" + std::to_string(m) + ":0";
  EXPECT_EQ(d.text(), want);
}

}  // namespace
