/*
 * Tests course tracking: how far a rider is along its path, the keys it passes, path switches, the
 * finish, and queued contacts resolved in one order. Doubles install callback tables with scripted
 * answers, journal the calls and put the former tables back when destroyed. A typical test builds
 * a straight path, places a rider with a previous remaining distance, begins the frame, runs the
 * pass and reads the journal, the rider and the session's course words. Those words carry errors
 * and the finish step from call to call, so several tests call again. Checkpoint speech and the
 * landed entries come last.
 */
#include "game/rider/frame/course_tracking.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/frame/rider_frame_links.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/types/course_path_types.h"
#include "host/common/status.h"
#include "tests/game/rider/frame/journal_text.h"
#include "tests/support/step_session.h"
#include "tests/support/test_env.h"

namespace {

// A straight path along +x from x0, one segment, its finish at its length.
struct PathFixture {
  CoursePathSegment segment = {};
  std::vector<CoursePathEvent> events;
  std::vector<CoursePathKey> keys;
  CoursePath path = {};
  // Distance follows from x alone: with x0 at 0 and length 1000, a rider at x 400 has travelled
  // 400 and has 600 left. y only moves the path sideways.
  PathFixture(float x0, float length, float y = 0.0f) {
    segment = {{1.0f, 0.0f, 0.0f}, length};
    path.start[0] = x0;
    path.start[1] = y;
    path.start[3] = 1.0f;
    path.finish = length;
  }
  // Fill events before this call: it takes the address of the vector's data, which a later
  // push_back may move. The path also points at the fixture's own segment, so the fixture must
  // stay in place while a rider uses the path.
  const CoursePath* get() {
    path.segments = &segment;
    path.segment_count = 1;
    path.events = events.data();
    path.event_count = (uint32_t)events.size();
    return &path;
  }
};

// Tracking's neighbours as a journal of "what:detail" words, with scripted answers.
struct TrackingDouble {
  StepSession* rig;
  std::vector<std::string> journal;
  CourseInfo info = {};
  CourseEventInfo event = {};
  // One entry for each course id from 0 to 22. BadInputIsKept uses 23, the first id beyond it.
  int32_t kinds[23] = {};
  std::vector<const CoursePath*> near;
  // Paths are matched by address. A path that is not listed here has no keys.
  std::vector<std::pair<const CoursePath*, std::vector<CoursePathKey>*>> keys;
  uint32_t sound_waits = 0;  // finish sound calls that wait
  int camera_rc = 0;
  CourseTrackingOps ops = {};
  const CourseTrackingOps* before = nullptr;
  static TrackingDouble* of(void* c) { return static_cast<TrackingDouble*>(c); }
  void note(const std::string& w) { journal.push_back(w); }
  // The defaults let a pass run through without waiting: the physics is done at once, the data
  // slot is ready and a checkpoint test hits. The callbacks read info, event, near and keys when
  // called, so a test may change them up to the run.
  explicit TrackingDouble(StepSession* s) : rig(s) {
    info.course_id = 3;
    info.has_game_data = 1;
    info.config3 = 1;
    info.course_kinds = kinds;
    ops = *course_tracking_ops_unbuilt();
    ops.context = this;
    ops.step_context = [](void* c, RaceSession*, RiderStepContext* out) {
      *out = of(c)->rig->context_of_step();
      return 0;
    };
    ops.physics_run = [](void* c, RaceSession*, uint32_t* done) {
      of(c)->note("physics");
      *done = 1;
      return 0;
    };
    ops.physics_stop = [](void* c, RaceSession*, StepResult* out) {
      of(c)->note("physics_stop");
      *out = {};
      out->done = 1;
      return 0;
    };
    ops.contacts_apply = [](void*, RaceSession*, Rider*, const RiderStepContext*) { return 0; };
    ops.course_info = [](void* c, RaceSession*, CourseInfo* out) {
      *out = of(c)->info;
      return 0;
    };
    ops.event_get = [](void* c, RaceSession*, CourseEventInfo* out) {
      *out = of(c)->event;
      return 0;
    };
    ops.event_finish_flag = [](void*, RaceSession*, uint8_t* out) {
      *out = 0;
      return 0;
    };
    ops.data_slot_ready = [](void*, Rider*, int32_t* ready) {
      *ready = 1;
      return 0;
    };
    ops.path_keys = [](void* c, const CoursePath* p, const CoursePathKey** out, uint32_t* n) {
      *out = nullptr;
      *n = 0;
      for (auto& k : of(c)->keys) {
        if (k.first == p) {
          *out = k.second->data();
          *n = (uint32_t)k.second->size();
        }
      }
      return 0;
    };
    // Returns the scripted candidates whatever the position, so the choice among them is left to
    // the tracking.
    ops.paths_near = [](void* c, const RiderStepContext*, const float*, const CoursePath** out, uint32_t* n) {
      of(c)->note("near");
      *n = 0;
      for (const CoursePath* p : of(c)->near) out[(*n)++] = p;
      return 0;
    };
    ops.lookahead = [](void*, const RiderStepContext*) { return 100.0f; };
    ops.path_step = [](void*, Rider*, const RiderStepContext*) { return 0; };
    // Reads the key index from the session's course words, so the journal shows which key the
    // tracking had stored there before it asked.
    ops.checkpoint_test = [](void* c, RaceSession* s, int32_t, int32_t, int32_t* hit) {
      of(c)->note("checkpoint:" + std::to_string(rider_session_blocks(s)->tail.course.key_index));
      *hit = 1;
      return 0;
    };
    ops.hud_show = [](void*, Rider*, int32_t, float) { return 0; };
    // No sound object is to be had here, and passes that reach checkpoints are still expected to
    // return ZARN_OK. The speech has its own test further down.
    ops.module_sound = [](void*, RaceSession*, void** out) -> int {
      *out = nullptr;
      return ZARN_ENODATA;
    };
    ops.split_record = [](void* c, RaceSession*, int32_t slot, int32_t value) {
      of(c)->note("split:" + std::to_string(slot) + "/" + std::to_string(value));
      return 0;
    };
    ops.finish_prepare = [](void* c, Rider*) {
      of(c)->note("prepare");
      return 0;
    };
    ops.finish_commit = [](void* c, Rider*) {
      of(c)->note("commit");
      return 0;
    };
    ops.camera_finish = [](void* c, RaceSession*, int32_t player, uint32_t tick) {
      of(c)->note("camera:" + std::to_string(player) + "@" + std::to_string(tick));
      return of(c)->camera_rc;
    };
    ops.camera_release = [](void* c, RaceSession*, int32_t, StepResult* out) {
      of(c)->note("release");
      *out = {};
      out->done = 1;
      return 0;
    };
    // done is worked out before the count goes down: with sound_waits at 2, the first two calls
    // wait and the third is done. The return value is 0 each time, so only done tells of the wait.
    ops.finish_sound = [](void* c, Rider*, uint32_t* done, uint32_t* bound) {
      TrackingDouble* d = of(c);
      d->note("finish_sound");
      *bound = 1;
      *done = d->sound_waits == 0;
      if (d->sound_waits) --d->sound_waits;
      return 0;
    };
    ops.finish_sound_stop = [](void* c, Rider*, StepResult* out) {
      of(c)->note("finish_sound_stop");
      *out = {};
      out->done = 1;
      return 0;
    };
    ops.sound_cue = [](void* c, Rider*, uint32_t cue) {
      of(c)->note("cue:" + std::to_string(cue));
      return 0;
    };
    ops.feedback_step = [](void*, Rider*) { return 0; };
    ops.position_publish = [](void*, Rider*) {};
    before = course_tracking_ops_install(&ops);
  }
  ~TrackingDouble() { course_tracking_ops_install(before); }
  std::string text() const { return journal_text(journal); }
};

// A human rider on the path, at x along it and y beside it, that was `previous` from the
// end before this step.
Rider* rider_on(StepSession* rig, const CoursePath* path, float x, float y, float previous) {
  Rider* r = rig->add_human();
  r->path.course_path = path;
  r->path.course_hint.segment = -1;
  // Tracking compares this with the new remaining distance. With 800 before and 400 now, the step
  // covered 400 units, and the keys between the two were passed.
  r->path.remaining_previous = previous;
  r->position.bounds.position = {{x, y, 0.0f, 1.0f}};
  return r;
}

// A session of its own with its tracking double, for one case of a table.
struct TrackingSession : StepSession {
  // The base session is built before this member and destroyed after it, so the double has a live
  // session throughout. Inside a fixture test it covers the fixture's own double until the case
  // ends.
  TrackingDouble d{this};
  explicit TrackingSession(uint8_t* module) { context->module = reinterpret_cast<GameModule*>(module); }
};

struct CourseTracking : ::testing::Test {
  StepSession rig;
  TrackingDouble d{&rig};
  alignas(16) uint8_t module[64] = {};
  alignas(16) uint8_t feedback[16] = {};
  Rider* r = nullptr;
  void SetUp() override { rig.context->module = reinterpret_cast<GameModule*>(module); }
  // One human rider placed by rider_on, racing, with the frame begun.
  Rider* place(const CoursePath* path, float x, float y, float previous) {
    r = rider_on(&rig, path, x, y, previous);
    r->attached.trick_feedback = feedback;
    r->ground.racing = 1;
    // A timer below zero is what permits a finish. Tests whose rider must not finish set 1
    // instead.
    r->ground.contact_timer = -1.0f;
    r->select.selection = 0;
    rig.frame_begin();
    return r;
  }
  int run() {
    uint32_t done = 0;
    int rc = course_tracking_run(rig.s, &done);
    // done is tied to the result in both directions: set on success, and left at 0 by a wait or a
    // failure.
    EXPECT_EQ(done, rc == ZARN_OK ? 1u : 0u);
    return rc;
  }
  CourseTrackingWords& words() { return rider_session_blocks(rig.s)->tail.course; }
  // Lists the markers as kind/value in their stored order. Only the first path_marker_count
  // entries count.
  std::string markers() const {
    std::string out;
    for (uint32_t i = 0; i < r->motion.path_marker_count; ++i)
      out += (out.empty() ? "" : " ") + std::to_string(r->path.markers[i].kind) + "/" +
             std::to_string((int)r->path.markers[i].value);
    return out;
  }
};

// Remaining distances decide the outcome. In the second case 800 shrinks to 400, so the keys at
// 700 (index 1) and 500 (index 2) are passed in that order, and the stretch travelled, 200 to 600,
// meets both events. In the first case previous and current are both 600, so no key is passed and
// only the event around 400 gives a marker.
TEST_F(CourseTracking, PathFixtures) {
  struct Case {
    const char* name;
    float x, y, previous;
    uint32_t tick;
    // Adds an event of kind 18 from 450 to 460. The rider goes from 400 to 500 travelled and
    // crosses it, which makes the tracking look for other paths although neither the tick nor the
    // distance to the end would.
    bool fork;
    bool both_near;  // the other path is a candidate too
    const char* journal;
    const char* markers;
    float remaining;
    bool on_other;
  } cases[] = {
      {"no advance: markers around the position, no key", 400, 0, 600, 1, false, false, "", "5/1", 600, false},
      {"two keys in one step: two checkpoints in order", 600, 0, 800, 1, false, false, "checkpoint:1 checkpoint:2",
       "5/1 6/2", 400, false},
      {"separation 600 on a tick divisible by 60 tries the switch", 500, 600, 500, 60, false, false, "near", "6/2",
       500, false},
      {"separation 600 on another tick does not", 500, 600, 500, 61, false, false, "", "6/2", 500, false},
      {"near the end the current path is left out", 900, 0, 150, 1, false, true, "near", "8/4", 600, true},
      {"a fork between the distances switches and recomputes", 500, 50, 600, 1, true, true, "checkpoint:2 near",
       "7/3", 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackingSession rig2(module);
    PathFixture main(0.0f, 1000.0f);
    main.events = {{5, 1, 350, 450}, {6, 2, 500, 600}};
    if (c.fork) main.events.push_back({18, 0, 450, 460});
    main.keys = {{900, 0}, {700, 0}, {500, 0}, {300, 0}, {0, 0}};
    // On this path x 500 is 1000 travelled with 1000 left, and x 900 is 1400 travelled with 600
    // left. The markers expected after a switch fit the distance left on the old path instead:
    // 2000 - 500 = 1500 lies in event 7, and 2000 - 100 = 1900 lies in event 8.
    PathFixture other(-500.0f, 2000.0f, 50.0f);
    other.events = {{7, 3, 1450, 1550}, {8, 4, 1850, 1950}};
    const CoursePath* mp = main.get();
    const CoursePath* op = other.get();
    rig2.d.keys = {{mp, &main.keys}, {op, &other.keys}};
    rig2.d.near = {mp};
    // In the case near the end, the main path runs right through the rider and this one lies 50 to
    // the side. It is chosen all the same, because the current path is no candidate there.
    if (c.both_near) rig2.d.near.push_back(op);
    rig2.s->tick = c.tick;
    Rider* rr = rider_on(&rig2, mp, c.x, c.y, c.previous);
    rr->attached.trick_feedback = feedback;
    rr->ground.racing = 1;
    rr->ground.contact_timer = 1.0f;  // not finishing here
    rig2.frame_begin();
    uint32_t done = 0;
    ASSERT_EQ(course_tracking_run(rig2.s, &done), ZARN_OK);
    EXPECT_EQ(done, 1u);
    std::string j;
    // The physics runs in every case, so its word is dropped and the table lists only what
    // differs.
    for (const std::string& w : rig2.d.journal)
      if (w != "physics") j += (j.empty() ? "" : " ") + w;
    EXPECT_EQ(j, c.journal);
    // markers() reads the fixture's r. It now points into rig2 and is good only until this case
    // ends.
    r = rr;
    EXPECT_EQ(markers(), c.markers);
    EXPECT_FLOAT_EQ(rr->path.remaining, c.remaining);
    EXPECT_EQ(rr->path.course_path == op, c.on_other);
    EXPECT_EQ(rider_session_blocks(rig2.s)->tail.course.state, 0u);  // words cleared after the pass
  }
}

// A rider that reaches the finish region, times out or is disqualified, by its contact timer.
TEST_F(CourseTracking, OnlyARiderWithoutContactTimeFinishes) {
  struct Case {
    const char* name;
    float contact;
    bool region, timeout, disqualified;
    bool finishes;
  } cases[] = {
      {"region", -1.0f, true, false, false, true},
      {"time-out", -1.0f, false, true, false, true},
      {"disqualified", -1.0f, false, false, true, true},
      {"contact 0, every reason", 0.0f, true, true, true, false},
      {"contact 5, every reason", 5.0f, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackingSession rig2(module);
    PathFixture main(0.0f, 1000.0f);
    // The rider has travelled 400, inside 300 to 500. An event of kind 1 is a finish region.
    if (c.region) main.events = {{1, 0, 300, 500}};
    const CoursePath* mp = main.get();
    rig2.d.near = {mp};
    rig2.d.event.flag_a = c.timeout;
    rig2.d.event.elapsed = 60;
    // An elapsed value of 60 gives a limit of 60 ticks, and 500 is well past it. Only flag_a then
    // decides whether the time-out applies.
    rig2.s->race_clock = 500;
    rig2.d.info.game_state = 4;
    Rider* rr = rider_on(&rig2, mp, 400.0f, 0.0f, 600);
    rr->ground.racing = 1;
    rr->ground.contact_timer = c.contact;
    rr->ground.disqualified = c.disqualified;
    rr->select.player_index = 0;
    rig2.frame_begin();
    uint32_t done = 0;
    ASSERT_EQ(course_tracking_run(rig2.s, &done), ZARN_OK);
    const bool prepared = rig2.d.text().find("prepare") != std::string::npos;
    EXPECT_EQ(prepared, c.finishes) << rig2.d.text();
    if (c.finishes) {
      EXPECT_EQ(rr->motion.finish_time, 500u);
      // The finish itself sets the timer to 0, a value that no longer permits a finish, so a
      // following pass does not finish the rider a second time.
      EXPECT_EQ(rr->ground.contact_timer, 0.0f);
    }
  }
}

// The limit is elapsed rounded down to a multiple of 60, and the clock must be beyond it. 125
// gives 120, so 120 ticks go on and 121 finish; 119 gives 60; 59 gives 0, so the first tick
// already ends the race.
TEST_F(CourseTracking, TheTimeOutFallsOneTickAfterTheWholeMinutes) {
  struct Case {
    uint32_t elapsed, ticks;
    bool finishes;
  } cases[] = {{125, 120, false}, {125, 121, true}, {119, 60, false}, {119, 61, true}, {59, 1, true}, {180, 180, false},
               {180, 181, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elapsed) + "/" + std::to_string(c.ticks));
    TrackingSession rig2(module);
    PathFixture main(0.0f, 1000.0f);
    const CoursePath* mp = main.get();
    // The path has no events and the rider starts without a disqualification, so the clock is the
    // only reason left to finish.
    rig2.d.event.flag_a = 1;
    rig2.d.event.elapsed = c.elapsed;
    rig2.s->race_clock = c.ticks;
    rig2.s->tick = 9;
    Rider* rr = rider_on(&rig2, mp, 400.0f, 0.0f, 600);
    rr->ground.racing = 1;
    rr->ground.contact_timer = -1.0f;
    // The finish time is this base plus the race clock: 1000 + 121 = 1121.
    rr->motion.finish_base = 1000;
    rr->select.player_index = 1;
    rig2.frame_begin();
    uint32_t done = 0;
    ASSERT_EQ(course_tracking_run(rig2.s, &done), ZARN_OK);
    if (c.finishes) {
      // These are the finish steps in their order. The camera word carries player index 1 and the
      // session's tick 9.
      EXPECT_EQ(rig2.d.text(), "physics prepare commit camera:1@9 finish_sound cue:2");
      // Nothing in the setup sets this flag; the time-out itself disqualifies the rider.
      EXPECT_EQ(rr->ground.disqualified, 1);
      EXPECT_EQ(rr->motion.finish_time, 1000u + c.ticks);
    } else {
      EXPECT_EQ(rig2.d.text(), "physics");
      EXPECT_EQ(rr->ground.disqualified, 0);
    }
  }
}

// Two calls wait and the third succeeds. finish_state stays at 5, the sound step, from call to
// call, so physics, prepare, commit and camera stand in the journal once and only finish_sound
// repeats.
TEST_F(CourseTracking, AWaitingFinishSoundIsNotKept) {
  PathFixture main(0.0f, 1000.0f);
  main.events = {{1, 0, 300, 500}};
  d.sound_waits = 2;
  place(main.get(), 400.0f, 0.0f, 600.0f);
  r->select.player_index = 0;
  r->ground.disqualified = 1;
  r->ground.disqualified_companion = 1;
  uint32_t done = 0;
  EXPECT_EQ(course_tracking_run(rig.s, &done), ZARN_EBUSY);
  EXPECT_EQ(words().error, 0);
  EXPECT_EQ(words().finish_state, 5u);
  EXPECT_EQ(course_tracking_run(rig.s, &done), ZARN_EBUSY);
  // This flag is cleared only when the finish completes, so a call that waits must leave it set.
  EXPECT_EQ(r->ground.disqualified_companion, 1);
  ASSERT_EQ(course_tracking_run(rig.s, &done), ZARN_OK);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(r->ground.disqualified_companion, 0);
  EXPECT_EQ(d.text(), "physics prepare commit camera:0@40 finish_sound finish_sound finish_sound");
  // A finish state past the last step is refused.
  words().finish_state = 7;
  EXPECT_EQ(rider_finish_step(rig.s, r, nullptr), ZARN_EINVAL);
}

// The clock at 121 is past the limit of 120 that elapsed 125 gives. player=2 is the selection, not
// the player index, and disqualified=0 shows that the line is written before the time-out marks
// the rider.
TEST_F(CourseTracking, TheFinishReasonLineNamesTheTimeOut) {
  PathFixture main(0.0f, 1000.0f);
  d.event.flag_a = 1;
  d.event.elapsed = 125;
  d.info.data_flag_word = 0x1c;
  rig.s->race_clock = 121;
  rig.s->tick = 9;
  place(main.get(), 400.0f, 0.0f, 600.0f);
  r->select.selection = 2;
  test_env_set("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE", "1");
  testing::internal::CaptureStderr();
  const int rc = run();
  const std::string err = testing::internal::GetCapturedStderr();
  // Removed before anything is compared, so a mismatch cannot leave the trace on for later tests.
  test_env_unset("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE");
  EXPECT_EQ(rc, ZARN_OK);
  EXPECT_EQ(err,
            "HUD47_FINISH_REASON reason=timeout tick=9 state_ticks=121 manager_state=0 game_state=0 player=2 "
            "contact=-1 disqualified=0 category=0 current=0 round=0 flag_a=1 elapsed=125 flags=0000001c "
            "position=400/0/0\n");
}

// The two cases break off at different finish steps and so leave different things to undo: the
// camera step with release, the waiting sound with finish_sound_stop. Either one comes before the
// stop of the physics beneath.
TEST_F(CourseTracking, TheStopReleasesWhatTheFinishHolds) {
  struct Case {
    const char* name;
    int camera_rc;
    uint32_t sound_waits;
    const char* journal;
    int32_t error;
  } cases[] = {
      {"camera failed at step 4", ZARN_EIO, 0, "release physics_stop", ZARN_EIO},
      {"sound waiting at step 5", 0, 3, "finish_sound_stop physics_stop", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackingSession rig2(module);
    rig2.d.camera_rc = c.camera_rc;
    rig2.d.sound_waits = c.sound_waits;
    PathFixture main(0.0f, 1000.0f);
    main.events = {{1, 0, 300, 500}};
    Rider* rr = rider_on(&rig2, main.get(), 400.0f, 0.0f, 600);
    rr->ground.racing = 1;
    rr->ground.contact_timer = -1.0f;
    rr->select.player_index = 0;
    rig2.frame_begin();
    uint32_t done = 0;
    // The first case returns ZARN_EIO and the second ZARN_EBUSY, so only "not finished" is checked
    // for both.
    EXPECT_NE(course_tracking_run(rig2.s, &done), ZARN_OK);
    rig2.d.journal.clear();
    StepResult out = {};
    EXPECT_EQ(course_tracking_stop(rig2.s, &out), ZARN_OK);
    EXPECT_EQ(out.done, 1u);
    // The stop returns ZARN_OK and hands the kept failure over here. A wait is not a failure, so
    // the second case reads 0.
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(rig2.d.text(), c.journal);
    const CourseTrackingWords& w = rider_session_blocks(rig2.s)->tail.course;
    EXPECT_EQ(w.finish_state, 0u);
    EXPECT_EQ(w.error, 0);
    EXPECT_EQ(rig2.s->quiesce[RACE_QUIESCE_COURSE_STOP].active, 0u);
  }
}

TEST_F(CourseTracking, BadInputIsKept) {
  struct Case {
    const char* name;
    uint32_t markers;
    bool path;
    int32_t course;
    int want;
  } cases[] = {
      {"13 markers", 13, true, 3, ZARN_ERANGE},
      {"no path", 0, false, 3, ZARN_ENODATA},
      {"course 23", 0, true, 23, ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackingSession rig2(module);
    rig2.d.info.course_id = c.course;
    PathFixture main(0.0f, 1000.0f);
    main.events = {{5, 0, 300, 500}};
    Rider* rr = rider_on(&rig2, c.path ? main.get() : nullptr, 400.0f, 0.0f, 600);
    // Set before the run to bring in a count that is already too high. The event from 300 to 500
    // covers the rider's 400, so the pass would have a marker to add.
    rr->motion.path_marker_count = c.markers;
    rig2.frame_begin();
    uint32_t done = 0;
    EXPECT_EQ(course_tracking_run(rig2.s, &done), c.want);
    // The words of the first run are dropped, so an empty journal shows that the second call
    // returns the kept error before even the physics runs.
    rig2.d.journal.clear();
    EXPECT_EQ(course_tracking_run(rig2.s, &done), c.want);
    EXPECT_EQ(rig2.d.text(), "");  // kept: nothing runs again
  }
}

// The first row meets both conditions, and each of the others changes one: the tick to 1 or the
// course to 10.
TEST_F(CourseTracking, TheCourseStartLineIsWrittenOnlyAtTickZeroOnCourseEleven) {
  struct Case {
    uint32_t tick;
    int32_t course;
    bool line;
  } cases[] = {{0, 11, true}, {1, 11, false}, {0, 10, false}};
  test_env_set("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE", "yes");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tick) + "/" + std::to_string(c.course));
    TrackingSession rig2(module);
    rig2.d.info.course_id = c.course;
    rig2.s->tick = c.tick;
    PathFixture main(0.0f, 1000.0f);
    // Both events cover the rider's 400, and one of them is of kind 1, which gives regions=2 and
    // finish_regions=1 in the line.
    main.events = {{1, 0, 350, 450}, {5, 0, 300, 500}};
    Rider* rr = rider_on(&rig2, main.get(), 400.0f, 0.0f, 600);
    // A timer above zero keeps the rider from finishing although it stands in a finish region. A
    // finish would add its own reason line to the captured text.
    rr->ground.contact_timer = 1.0f;
    rr->select.selection = 2;
    rig2.frame_begin();
    uint32_t done = 0;
    testing::internal::CaptureStderr();
    const int rc = course_tracking_run(rig2.s, &done);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, ZARN_OK);
    if (c.line) {
      EXPECT_EQ(err,
                "HUD47_COURSE_START player=2 game_state=0 length=1000 previous=600 current=600 travelled=400 "
                "regions=2 finish_regions=1\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
  test_env_unset("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE");
}

TEST_F(CourseTracking, TheProgressMarkTakesTheRemainingDistance) {
  RaceSessionOps ops = *race_session_ops_unbuilt();
  course_tracking_race_ops_fill(&ops);
  PathFixture main(0.0f, 1000.0f);
  place(main.get(), 400.0f, 0.0f, 600.0f);
  // Written by hand without a run. A mark of 321.5 instead of 600 shows that the stored distance
  // is copied and not measured again.
  r->path.remaining = 321.5f;
  r->path.last_contact = 2;
  ASSERT_EQ(ops.rider_progress_mark(ops.context, r), ZARN_OK);
  EXPECT_EQ(r->path.progress_mark, 321.5f);
  EXPECT_EQ(r->path.last_contact, -1);
  Rider copy = *r;  // a record that is not itself
  EXPECT_EQ(ops.rider_progress_mark(ops.context, &copy), ZARN_EINVAL);
  EXPECT_EQ(ops.rider_progress_mark(ops.context, nullptr), ZARN_EINVAL);
}

// ---- ordered contacts ------------------------------------------------------------------------------

TEST_F(CourseTracking, ThePickTakesTheEarliestEligibleContact) {
  const RaceSession* s = rig.s;
  RaceSession other = {};
  // A contact is due when its serial is below the given one, or equal to it with an order not
  // above the caller's. Of those due, the lowest serial wins, then the lowest order. With serial 3
  // and order 1, {3, 2} waits and {3, 1} is picked.
  struct Case {
    const char* name;
    std::vector<PeekedContact> contacts;
    // An entry without its flag is skipped before its content is judged. The one with a null
    // session would otherwise be refused like a contact of another session.
    std::vector<uint8_t> flags;
    // A flagged contact with a later serial makes the whole pick busy: 4 against 3 gives
    // ZARN_EBUSY although the contact of serial 1 beside it is due.
    uint64_t serial;
    // The caller's order must be below the number of contacts, so order 1 with a single contact is
    // refused. A contact's own order is held to 5 instead: order 5 is accepted among three
    // contacts.
    uint32_t order;
    int want;
    int32_t pick;
  } cases[] = {
      {"earliest serial", {{s, 2, 4}, {s, 1, 5}, {s, 2, 0}}, {1, 1, 1}, 3, 0, ZARN_OK, 1},
      {"same serial, lower order", {{s, 2, 4}, {s, 2, 1}}, {1, 1}, 3, 0, ZARN_OK, 1},
      {"given serial above the caller's order waits", {{s, 3, 2}, {s, 3, 1}}, {1, 1}, 3, 1, ZARN_OK, 1},
      {"nothing eligible", {{s, 3, 2}}, {1}, 3, 0, ZARN_OK, -1},
      {"unflagged contacts are skipped", {{s, 1, 0}, {nullptr, 0, 9}}, {1, 0}, 3, 0, ZARN_OK, 0},
      {"one serial and order twice", {{s, 2, 1}, {s, 2, 1}}, {1, 1}, 3, 0, ZARN_EEXIST, -1},
      {"a later serial", {{s, 4, 0}, {s, 1, 0}}, {1, 1}, 3, 0, ZARN_EBUSY, -1},
      {"another session", {{&other, 1, 0}}, {1}, 3, 0, ZARN_EINVAL, -1},
      {"zero serial", {{s, 0, 0}}, {1}, 3, 0, ZARN_EINVAL, -1},
      {"order above 5", {{s, 1, 6}}, {1}, 3, 0, ZARN_EINVAL, -1},
      {"order beyond the count", {{s, 1, 0}}, {1}, 3, 1, ZARN_EINVAL, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 7, which no case expects, so the comparison shows that the pick is also written on
    // a refusal, as -1.
    int32_t out = 7;
    EXPECT_EQ(contact_pick_earliest(s, c.serial, c.order, c.contacts.data(), c.flags.data(),
                                    (uint32_t)c.contacts.size(), &out),
              c.want);
    EXPECT_EQ(out, c.pick);
  }
  // None of the seven is flagged, so the refusal rests on their number alone.
  PeekedContact seven[7] = {};
  uint8_t flags[7] = {};
  int32_t out = 0;
  EXPECT_EQ(contact_pick_earliest(s, 3, 0, seven, flags, 7, &out), ZARN_EINVAL);
}

// Each rider's queued contacts as (serial, order); applying pops the front.
struct ContactQueues {
  StepSession* rig;
  // Indexed by the rider's position in the session. A test must supply one queue for each rider
  // before it resolves anything.
  std::vector<std::vector<PeekedContact>> queues;
  std::vector<std::string> journal;
  OrderedContactOps ops = {};
  const OrderedContactOps* before = nullptr;
  static ContactQueues* of(void* c) { return static_cast<ContactQueues*>(c); }
  int position(const Rider* r) const {
    for (size_t i = 0; i < rig->riders.size(); ++i)
      if (rig->riders[i].get() == r) return (int)i;
    return -1;
  }
  explicit ContactQueues(StepSession* s) : rig(s) {
    ops.context = this;
    // Looks at the front without taking it. For an empty queue flagged is 0 and out is left as it
    // was.
    ops.peek = [](void* c, Rider* r, PeekedContact* out, uint8_t* flagged) {
      auto& q = of(c)->queues[of(c)->position(r)];
      *flagged = !q.empty();
      if (!q.empty()) *out = q.front();
      return 0;
    };
    // Journals the front contact and then removes it, so the next peek shows the one behind it.
    // Without the removal the same contact would stay the earliest. " halted" is added when the
    // session is halted during the call.
    ops.apply = [](void* c, Rider* r, const RiderStepContext*) {
      ContactQueues* d = of(c);
      auto& q = d->queues[d->position(r)];
      d->journal.push_back(std::to_string(d->position(r)) + ":" + std::to_string(q.front().serial) + "/" +
                           std::to_string(q.front().order) + (d->rig->s->physics.halted ? " halted" : ""));
      q.erase(q.begin());
      return 0;
    };
    before = ordered_contact_ops_install(&ops);
  }
  ~ContactQueues() { ordered_contact_ops_install(before); }
};

// Rider a resolves at serial 3, order 0. The fronts are 2/0 and 1/1, and 1/1 goes first although
// it belongs to b; then a's own 2/0 and 3/0 follow. The 3/1 of b stays queued until b resolves at
// order 1.
TEST_F(CourseTracking, ContactsResolveInSerialAndOrderWhileTheSessionIsHalted) {
  Rider* a = rig.add_human();
  Rider* b = rig.add_human();
  rig.frame_begin();
  rig.s->physics.last_finished = 1;
  rig.s->physics.last_finished_serial = 3;
  ContactQueues q(&rig);
  const RaceSession* s = rig.s;
  q.queues = {{{s, 2, 0}, {s, 3, 0}}, {{s, 1, 1}, {s, 3, 1}}};
  RiderStepContext c = rig.context_of_step();
  ASSERT_EQ(rider_contacts_resolve_ordered(rig.s, a, &c), ZARN_OK);
  std::string j;
  for (const std::string& w : q.journal) j += (j.empty() ? "" : ", ") + w;
  // The caller is at order 0: the contact of serial 3 and order 1 is not yet due.
  EXPECT_EQ(j, "1:1/1 halted, 0:2/0 halted, 0:3/0 halted");
  // The session is halted only while contacts are applied and is released before the call returns.
  EXPECT_EQ(rig.s->physics.halted, 0u);
  q.journal.clear();
  ASSERT_EQ(rider_contacts_resolve_ordered(rig.s, b, &c), ZARN_OK);
  ASSERT_EQ(q.journal.size(), 1u);
  EXPECT_EQ(q.journal[0], "1:3/1 halted");
  // Refusals.
  rig.s->physics.halted = 1;
  // Both queues are empty by now, so this refusal and the next ones come from the session and the
  // context, not from a contact.
  EXPECT_EQ(rider_contacts_resolve_ordered(rig.s, a, &c), ZARN_EBUSY);
  rig.s->physics.halted = 0;
  rig.s->physics.last_finished = 0;
  EXPECT_EQ(rider_contacts_resolve_ordered(rig.s, a, &c), ZARN_ENODATA);
  rig.s->physics.last_finished = 1;
  RiderStepContext foreign = c;
  foreign.session = nullptr;
  EXPECT_EQ(rider_contacts_resolve_ordered(rig.s, a, &foreign), ZARN_EINVAL);
}

}  // namespace

namespace {

// The sound system and the speech gate of the checkpoint speech, as a journal.
struct SpeechDouble {
  // The values are, in order: complete, on the owner thread, busy, level and focus, as the cases
  // below name them. These defaults let the speech through.
  CheckpointSoundState state = {1, 1, 0, 1.0f, 0};
  int32_t admitted = 1;
  std::vector<std::string> journal;
  CheckpointSoundOps ops = {};
  const CheckpointSoundOps* before = nullptr;
  static SpeechDouble* of(void* c) { return static_cast<SpeechDouble*>(c); }
  SpeechDouble() {
    ops.context = this;
    ops.state = [](void* c, void*, RaceSession*, CheckpointSoundState* out) {
      *out = of(c)->state;
      return 0;
    };
    ops.lock = [](void* c, void*) {
      of(c)->journal.push_back("lock");
      return 0;
    };
    ops.unlock = [](void* c, void*) { of(c)->journal.push_back("unlock"); };
    // A refusal is told by admitted at 0 with a return value of 0, so the caller does not see it
    // as an error.
    ops.admit = [](void* c, void*, uint32_t cue, uint32_t group, uint8_t priority, Rider*, int32_t* admitted) {
      of(c)->journal.push_back("admit:" + std::to_string(cue) + "/" + std::to_string(group) + "/" +
                               std::to_string(priority));
      *admitted = of(c)->admitted;
      return 0;
    };
    ops.request = [](void* c, void*, uint32_t event, const uint32_t* words, uint32_t count) {
      char text[64];
      // Writes the event as eight hex digits, then the first word, or 0 when there is none, then
      // the number of words.
      snprintf(text, sizeof text, "request:%08x/%u/%u", event, count ? words[0] : 0u, count);
      of(c)->journal.push_back(text);
      return 0;
    };
    before = checkpoint_sound_ops_install(&ops);
  }
  ~SpeechDouble() { checkpoint_sound_ops_install(before); }
};

// Two sorts of gate come before the cue. An unusable sound system or a missing game module returns
// an error, while level 0, contact time or a focus on another player skips the speech with
// ZARN_OK. Both leave the journal empty, so the lock is not even taken.
TEST(CheckpointSpeech, TheGatesBeforeTheCue) {
  struct Case {
    const char* name;
    CheckpointSoundState state;
    // As with the finish, only a timer below zero lets the speech go on; 0 already counts as
    // contact time.
    float contact;
    bool module;
    // This answer comes after the lock has been taken, so the unlock must follow even when no
    // request is made.
    int32_t admitted;
    int want;
    const char* journal;
  } cases[] = {
      {"spoken", {1, 1, 0, 1.0f, 0}, -1.0f, true, 1, ZARN_OK,
       "lock admit:8361/0/12 request:010020a9/1/1 unlock"},
      {"not admitted", {1, 1, 0, 1.0f, 0}, -1.0f, true, 0, ZARN_OK, "lock admit:8361/0/12 unlock"},
      {"incomplete", {0, 1, 0, 1.0f, 0}, -1.0f, true, 1, ZARN_EINVAL, ""},
      {"off the owner thread", {1, 0, 0, 1.0f, 0}, -1.0f, true, 1, ZARN_EPERM, ""},
      {"busy", {1, 1, 1, 1.0f, 0}, -1.0f, true, 1, ZARN_EBUSY, ""},
      {"level 0", {1, 1, 0, 0.0f, 0}, -1.0f, true, 1, ZARN_OK, ""},
      {"contact time", {1, 1, 0, 1.0f, 0}, 0.0f, true, 1, ZARN_OK, ""},
      {"no game module", {1, 1, 0, 1.0f, 0}, -1.0f, false, 1, ZARN_ENODEV, ""},
      {"focus on player 3", {1, 1, 0, 1.0f, 3}, -1.0f, true, 1, ZARN_OK, ""},
      {"focus on 10", {1, 1, 0, 1.0f, 10}, -1.0f, true, 1, ZARN_OK,
       "lock admit:8361/0/12 request:010020a9/1/1 unlock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepSession rig;
    alignas(16) uint8_t module[64] = {};
    if (c.module) rig.context->module = reinterpret_cast<GameModule*>(module);
    SpeechDouble d;
    d.state = c.state;
    d.admitted = c.admitted;
    // The only rider of the session. A focus of 3 mutes its speech, while 10 lets it through just
    // as 0 does.
    Rider* r = rig.add_human();
    r->ground.contact_timer = c.contact;
    // Gives an address to pass as the sound system; the double does not read it.
    int sound = 0;
    EXPECT_EQ(rider_checkpoint_sound(&sound, rig.s, r), c.want);
    std::string j;
    for (const std::string& w : d.journal) j += (j.empty() ? "" : " ") + w;
    EXPECT_EQ(j, c.journal);
  }
}

}  // namespace

namespace {

// The product's entries over the landed libraries refuse what they cannot reach.
TEST(CourseTrackingLinks, TheLandedEntriesRefuseMissingLinks) {
  // The fill must replace the unbuilt handler, and the new one must refuse a call without session,
  // rider and context.
  RiderControlHandlers h = *rider_control_handlers_unbuilt();
  course_contacts_handlers_fill(&h);
  EXPECT_NE(h.session_contacts_resolve, rider_control_handlers_unbuilt()->session_contacts_resolve);
  EXPECT_EQ(h.session_contacts_resolve(nullptr, nullptr, nullptr), ZARN_EINVAL);
  const CourseTrackingOps* ops = course_tracking_ops_landed();
  EXPECT_EQ(ops->physics_run, course_tracking_ops_unbuilt()->physics_run);  // the tracking's own
  StepSession rig;
  Rider* r = rig.add_human();  // no control record
  RiderStepContext c = rig.context_of_step();
  // Starts at 7, so the 0 read afterwards shows that the entry writes its answer even when it
  // fails. hit is used the same way below.
  int32_t ready = 7;
  EXPECT_EQ(ops->contacts_apply(ops->context, rig.s, r, &c), ZARN_ENODATA);
  EXPECT_EQ(ops->data_slot_ready(ops->context, r, &ready), ZARN_ENODATA);
  EXPECT_EQ(ready, 0);
  CourseEventInfo e = {};
  EXPECT_EQ(ops->event_get(ops->context, rig.s, &e), ZARN_ENODATA);  // no game module
  int32_t hit = 7;
  EXPECT_EQ(ops->checkpoint_test(ops->context, rig.s, 0, 0, &hit), ZARN_ENODATA);
  EXPECT_EQ(hit, 0);
  PeekedContact p = {};
  uint8_t flagged = 9;
  const OrderedContactOps* contacts = ordered_contact_ops_landed();
  // An empty queue is a normal answer for peek, with flagged brought from 9 to 0. apply on the
  // same rider returns ZARN_ENODATA.
  EXPECT_EQ(contacts->peek(contacts->context, r, &p, &flagged), ZARN_OK);
  EXPECT_EQ(flagged, 0);  // an empty queue
  EXPECT_EQ(contacts->apply(contacts->context, r, &c), ZARN_ENODATA);
}

// The checkpoint's message is a plain post to the rider's own trick feedback.
TEST(CourseTrackingLinks, TheHudMessageGoesToTheRidersFeedback) {
  const CourseTrackingOps* ops = course_tracking_ops_landed();
  ASSERT_NE(ops->hud_show, course_tracking_ops_unbuilt()->hud_show);
  StepSession rig;
  Rider* r = rig.add_human();
  // A rider without feedback and a null rider get the same code, so a caller cannot tell the two
  // apart by the result.
  EXPECT_EQ(ops->hud_show(ops->context, r, 41, 2.5f), ZARN_ENODATA) << "no feedback";
  EXPECT_EQ(ops->hud_show(ops->context, nullptr, 41, 2.5f), ZARN_ENODATA);
  // The test owns this zeroed block and frees it at the end. The slots on the stack are only lent
  // to it.
  TrickFeedback* tf = static_cast<TrickFeedback*>(calloc(1, sizeof(TrickFeedback)));
  HudMessageSlot slots[HUD_DYNAMIC_FIRST + 2] = {};
  for (HudMessageSlot& slot : slots) slot.id = HUD_EMPTY;
  tf->rider = r;
  tf->slots = slots;
  tf->slot_count = HUD_DYNAMIC_FIRST + 2;
  r->attached.trick_feedback = tf;
  ASSERT_EQ(ops->hud_show(ops->context, r, 41, 2.5f), ZARN_OK);
  int posted = 0;
  // Searches all slots, so the test does not depend on which one is chosen, yet still demands
  // exactly one post.
  for (const HudMessageSlot& slot : slots) {
    if (slot.id != 41) continue;
    ++posted;
    EXPECT_EQ(slot.time, 2.5f);
    EXPECT_EQ(slot.number, 0);
    EXPECT_EQ(slot.value, 0);
    EXPECT_EQ(slot.fresh, 1);
  }
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(ops->hud_show(ops->context, r, 64, 1.0f), ZARN_EINVAL) << "the feedback's own refusal";
  // Detached before the free because the rider lives on until rig goes out of scope and would
  // otherwise hold a freed pointer.
  r->attached.trick_feedback = nullptr;
  free(tf);
}

}  // namespace
