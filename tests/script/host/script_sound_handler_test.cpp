/*
 * Exercises the sound part of the script host against a rig of doubles that log sound calls, count
 * references and can be told to fail or wait. A request is started, which links a sound bank and a
 * script user, then updated, which makes script calls, stops, cues and instrument starts, and at
 * last finished, which runs the recorded end calls and returns what was taken. Ticks between
 * updates carry out marked stops and pending speech. Most tests build a fresh rig for each table
 * row, but the weather hold is read through free functions and outlives a rig, so its test sets it
 * explicitly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "game/loop/weather_hold.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "script/host/script_sound_handler.h"
#include "tests/script/host/script_sound_rig.h"

namespace {

// Kind 1 flags drive the instrument nodes of part 3. The weather hold answers to the kind 2 flags
// instead, and its test passes both of these to show that they leave it alone.
constexpr uint32_t kStarted = SCRIPT_EVENT_KIND1_STARTED;
constexpr uint32_t kEnded = SCRIPT_EVENT_KIND1_ENDED;

// A rig with a course whose module 3 (and 7, the fixed slot's) carry the marker functions.
struct Course {
  ScriptSoundRig rig;
  ScriptSoundCourse course;
  // Baselines taken once the course is built. The tables already carry references at that point,
  // so leaks are judged against these counts and not against zero.
  uint64_t refs3 = 0, refs7 = 0;
  // The numbers in failing are marker numbers, not function identifiers: Course c({6}) makes the
  // call of script_sound_fn(6) fail, which the tests see as status 33. The rig is given pointers
  // into this object's own course, so a copied Course would still point at the one it was copied
  // from.
  explicit Course(std::vector<uint32_t> failing = {}) : course({3, 7}, failing) {
    rig.doubles.instance = &course.instance;
    rig.doubles.modules = &course.modules;
    refs3 = course.table_refs(3);
    refs7 = course.table_refs(7);
  }
  // Everything a request takes is back.
  void expect_all_given_back() {
    // Valid only once a finish or poll has completed, because a finish that is still waiting
    // legitimately holds sounds and references.
    ScriptSoundDoubles& d = rig.doubles;
    EXPECT_EQ(course.instance.borrows, 0);
    EXPECT_EQ(course.instance.host_marker, 0u);
    // Looks at every module row, not just 3 and 7, so an activity count raised on the wrong module
    // is caught as well.
    for (uint32_t m = 0; m < SCRIPT_MODULE_ROWS; ++m) EXPECT_EQ(course.instance.module_activity[m], 0u) << m;
    EXPECT_EQ(course.table_refs(3), refs3);
    EXPECT_EQ(course.table_refs(7), refs7);
    EXPECT_EQ(d.bank_refs(), 0u);
    EXPECT_EQ(d.users, 0u);
    EXPECT_EQ(d.underflows, 0) << "nothing is given back twice";
    EXPECT_TRUE(d.playing.empty()) << "every started sound is stopped";
    EXPECT_EQ(d.depth, 0u);
    EXPECT_EQ(d.locks, 0);
    const ScriptSoundState& st = rig.set.sound;
    EXPECT_EQ(st.sound, nullptr);
    EXPECT_EQ(st.bank_slot, nullptr);
    EXPECT_EQ(st.instance, nullptr);
    EXPECT_EQ(st.end_count, 0u);
    EXPECT_EQ(st.start.pending, 0);
    // An id of -1 marks an empty slot.
    for (const ScriptSoundSlot& s : st.slots) EXPECT_EQ(s.id, -1);
  }
};

// Ties the constant to the hash of the name, so a change to either one shows here. The other tests
// pass this constant as the end identifier that asks for no end call.
TEST(ScriptSoundHandler, NoScriptIdentifierIsTheNameHash) {
  EXPECT_EQ(name_hash("NoScript"), (uint32_t)SCRIPT_SOUND_NO_SCRIPT);
}

TEST(ScriptSoundHandler, AcceptsSoundRequestsOnly) {
  ScriptSoundRig rig;
  for (uint32_t type = 0; type < 10; ++type) {
    // Both begin at -1, which is neither answer, so a handler that leaves accept unwritten fails
    // the comparison below.
    int accept = -1, status = -1;
    // The return value 1 only says that the question was answered. The answer itself comes back
    // through accept, and so a refused type also returns 1.
    EXPECT_EQ(script_sound_handler_accept(rig.member(), nullptr, type, &accept, &status), 1);
    EXPECT_EQ(accept, type == 7 ? 1 : 0) << type;
  }
  EXPECT_EQ(rig.member()->ops->accept, script_sound_handler_accept) << "installed with the set";
  EXPECT_EQ(rig.group()->ops->finish, script_sound_group_finish);
}

// The request is started while well formed and bent out of shape afterwards, so the refusals seen
// here come from the update and not from the start.
TEST(ScriptSoundHandler, RequestShapeIsChecked) {
  struct Case {
    const char* what;
    int part3_kind;
    uint32_t part_count;
    int code;
  };
  const Case cases[] = {
      {"five parts", SCRIPT_PART_EVENT1, 5, 0},
      {"part 3 an event track of kind 2", SCRIPT_PART_EVENT2, 5, ZARN_ENOTSUP},
      {"part 3 a timed list", SCRIPT_PART_TIMED, 5, ZARN_ENOTSUP},
      {"four parts", SCRIPT_PART_EVENT1, 4, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptSoundRig rig;
    ScriptSoundRequest r;
    int status = -1;
    ASSERT_EQ(rig.start(&r, &status), 1) << status;
    r.parts[3].kind = c.part3_kind;
    r.set.part_count = c.part_count;
    // An update returns 1 to go on and 0 when it stops, with the reason in status. The same
    // pairing is used by the start and the tick.
    EXPECT_EQ(rig.update(&r, 0.0f, 0, &status), c.code ? 0 : 1);
    EXPECT_EQ(status, c.code);
    // The part count is put back before the finish, which is handed the same request. The kind of
    // part 3 stays changed, and the script user must still come back.
    r.set.part_count = 5;
    rig.finish(&r);
    EXPECT_EQ(rig.doubles.users, 0u);
  }
}

// A missing or unused bank is not a failure at this point: the start succeeds with a script user
// and no bank reference, and the lack of a bank only matters once an instrument is to be played.
TEST(ScriptSoundHandler, GroupStartTakesItsLinksOnlyWhenIdle) {
  struct Case {
    const char* what;
    void (*setup)(ScriptSoundRig*, ScriptSoundRequest*);
    int code;
    // The bank's total after the start, not the change. In the last row the count is already at
    // its maximum and must stay there, where one more reference would wrap it to 0.
    uint64_t bank_refs;
  };
  const Case cases[] = {
      {"ready", [](ScriptSoundRig*, ScriptSoundRequest*) {}, 0, 1},
      {"no bank slot of that id", [](ScriptSoundRig*, ScriptSoundRequest* r) { r->payload[0] = 99; }, 0, 0},
      {"bank slot of that id not in use", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.banks[0].in_use = 0; }, 0, 0},
      {"not a sound request", [](ScriptSoundRig*, ScriptSoundRequest* r) { r->set.kind = 4; }, ZARN_ENOTSUP, 0},
      {"no frame context", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->host.frame = nullptr; }, ZARN_ENOTSUP, 0},
      {"no sound system", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->frame.sound = nullptr; }, ZARN_ENODATA, 0},
      {"not the owner", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.state.current_owner = 0; }, ZARN_EBUSY, 0},
      {"busy", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.state.busy = 1; }, ZARN_EBUSY, 0},
      {"changing", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.state.changing = 1; }, ZARN_EBUSY, 0},
      {"script users full", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.users_max = 0; }, ZARN_EOVERFLOW, 0},
      {"bank references full", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.banks[0].refs = UINT64_MAX; },
       ZARN_EOVERFLOW, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptSoundRig rig;
    ScriptSoundRequest r;
    c.setup(&rig, &r);
    int status = -1;
    EXPECT_EQ(rig.start(&r, &status), c.code ? 0 : 1);
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(rig.doubles.bank_refs(), c.bank_refs);
    // Together with the bank count above, this shows that a refused start leaves neither half
    // behind: full script users leave no bank reference, and full bank references leave no script
    // user.
    EXPECT_EQ(rig.doubles.users, c.code ? 0u : 1u) << "a refused start keeps no script user";
    if (c.code) continue;
    // The refused second start must not take links of its own. If it did, the single finish below
    // would leave a bank reference or a script user over.
    EXPECT_EQ(rig.start(&r, &status), 0) << "a second start while linked";
    EXPECT_EQ(status, ZARN_EBUSY);
    StepResult result = rig.finish(&r);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(rig.doubles.bank_refs(), 0u);
    EXPECT_EQ(rig.doubles.users, 0u);
  }
}

// An end call is recorded once for each pair of module and end function. Of the three calls here
// the first asks for none, the second records function 5 in module 3, and the third repeats that
// pair and adds nothing.
TEST(ScriptSoundHandler, ScriptCallsRecordTheirEndCallsOnce) {
  Course c;
  ScriptSoundRequest r;
  r.call(script_sound_fn(0), SCRIPT_SOUND_NO_SCRIPT);
  r.call(script_sound_fn(1), script_sound_fn(5));
  r.call(script_sound_fn(2), script_sound_fn(5));  // same end function, same module
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  ASSERT_EQ(c.rig.update(&r, 0.0f, 0, &status), 1) << status;
  EXPECT_EQ(c.course.markers(), (std::vector<uint32_t>{0, 1, 2})) << "every start function runs";
  const ScriptSoundState& st = c.rig.set.sound;
  ASSERT_EQ(st.end_count, 1u);
  EXPECT_EQ(st.end_calls[0].end_id, script_sound_fn(5));
  EXPECT_EQ(st.end_calls[0].module, 3u);
  EXPECT_EQ(c.course.instance.borrows, 1) << "one borrow for all end calls";
  EXPECT_EQ(c.course.instance.host_marker, 1u);
  // A recorded end call keeps its module active and holds one reference on the module's table
  // until the finish, so the table is still there when the end function runs.
  EXPECT_EQ(c.course.instance.module_activity[3], 1u);
  EXPECT_EQ(c.course.table_refs(3), c.refs3 + 1);
  EXPECT_EQ(c.course.instance.outer_call, 0u) << "the outer call is restored";
  EXPECT_EQ(c.course.instance.outer_owner, nullptr);
  StepResult result = c.rig.finish(&r);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.error2, 0);
  // The end function's marker comes last because it runs in the finish, after the start functions
  // of the update.
  EXPECT_EQ(c.course.markers(), (std::vector<uint32_t>{0, 1, 2, 5})) << "one end call, none for NoScript";
  c.expect_all_given_back();
}

TEST(ScriptSoundHandler, NoScriptOnlyRecordsNothing) {
  Course c;
  ScriptSoundRequest r;
  r.call(script_sound_fn(4), SCRIPT_SOUND_NO_SCRIPT);
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  ASSERT_EQ(c.rig.update(&r, 0.0f, 0, &status), 1) << status;
  EXPECT_EQ(c.rig.set.sound.end_count, 0u);
  EXPECT_EQ(c.course.instance.borrows, 0) << "no end call, no borrow";
  c.rig.finish(&r);
  EXPECT_EQ(c.course.markers(), (std::vector<uint32_t>{4}));
  c.expect_all_given_back();
}

TEST(ScriptSoundHandler, TheFixedSlotFlagChoosesTheCourseEventModule) {
  Course c;
  // The second argument sets the flag. With it the end call is recorded against module 7, where
  // the default request in the test above gets module 3.
  ScriptSoundRequest r(10, 1);
  r.call(script_sound_fn(1), script_sound_fn(2));
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  ASSERT_EQ(c.rig.update(&r, 0.0f, 0, &status), 1) << status;
  EXPECT_EQ(c.rig.set.sound.end_calls[0].module, 7u);
  EXPECT_EQ(c.course.instance.module_activity[7], 1u);
  c.rig.finish(&r);
  c.expect_all_given_back();
}

TEST(ScriptSoundHandler, TheTwentyFirstEndCallIsRefused) {
  Course c;
  ScriptSoundRequest r;
  // The end identifiers run from 0x2000 to 0x2014 and are all different, so none is merged with an
  // earlier one. The calls for i from 0 to 19 fill the list and i = 20 finds it full.
  for (uint32_t i = 0; i < 21; ++i) r.call(script_sound_fn(0), 0x2000 + i);
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  EXPECT_EQ(c.rig.update(&r, 0.0f, 0, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);
  EXPECT_EQ(c.rig.set.sound.end_count, 20u);
  EXPECT_EQ(c.rig.set.sound.sticky, ZARN_ENOTSUP);
  // One activity count for each recorded end call: the refused one must not have raised it.
  EXPECT_EQ(c.course.instance.module_activity[3], 20u);
  EXPECT_EQ(c.course.markers().size(), 20u) << "the refused call's start function does not run";
  StepResult result = c.rig.finish(&r);
  EXPECT_EQ(result.error, ZARN_ENOTSUP) << "the sticky error";
  EXPECT_EQ(c.course.markers().size(), 20u) << "no end call runs while the sticky error is set";
  // The end calls are skipped under the sticky error, yet the 20 activity counts and table
  // references they held must still be given back.
  c.expect_all_given_back();
}

// Each setup is applied before the start, which succeeds all the same: the course is looked at
// only when an update has a script call to make.
TEST(ScriptSoundHandler, CourseTargetsAreChecked) {
  struct Case {
    const char* what;
    void (*setup)(Course*);
    int code;
  };
  const Case cases[] = {
      {"module above 49", [](Course* c) { c->rig.doubles.module = 50; }, ZARN_ENODATA},
      {"module without a value table", [](Course* c) { c->rig.doubles.module = 4; }, ZARN_ENODATA},
      {"instance of another module set", [](Course* c) { c->rig.doubles.modules = nullptr; }, ZARN_ENODATA},
      {"instance without its owner binding", [](Course* c) { c->course.instance.owner = nullptr; }, ZARN_ENODATA},
      {"no gameplay context", [](Course* c) { c->rig.host.gameplay = nullptr; }, ZARN_ENODATA},
      {"course script refused", [](Course* c) { c->rig.doubles.fail["course_script"] = 34; }, 34},
      {"function missing", [](Course* c) { c->rig.doubles.module = 3; c->course.natives.status[5] = 0;
         // Storing nil under the function's key takes the function out of module 3's table. The
         // module and its table are still found, so the refusal comes from the function lookup
         // alone.
         ScriptTable* t = script_value_table_get(&c->course.values, 3);
         ScriptValue key = script_value_id(script_sound_fn(1)), nil = script_value_nil();
         script_table_set(t, &key, &nil); }, ZARN_ENODATA},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Course c;
    ScriptSoundRequest r;
    r.call(script_sound_fn(1), script_sound_fn(2));
    k.setup(&c);
    int status = -1;
    ASSERT_EQ(c.rig.start(&r, &status), 1);
    EXPECT_EQ(c.rig.update(&r, 0.0f, 0, &status), 0);
    EXPECT_EQ(status, k.code);
    // The two pointers that some setups clear are restored here, so that the finish runs against a
    // complete context and only the update sees the gap.
    c.rig.host.gameplay = c.rig.gameplay;
    c.course.instance.owner = &c.course.binding;
    c.rig.finish(&r);
    c.expect_all_given_back();
  }
  // A missing payload or one shorter than the end identifier.
  Course c;
  ScriptSoundRequest r;
  r.call(script_sound_fn(1), script_sound_fn(2));
  // Three bytes are one short of a 32-bit identifier.
  r.payloads[0][0].resize(3);
  r.link();
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  EXPECT_EQ(c.rig.update(&r, 0.0f, 0, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA);
  r.owner.busy = 0;
  r.set.owner = nullptr;
  EXPECT_EQ(c.rig.update(&r, 0.0f, 0, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA) << "no owner";
  // The owner is put back before the finish, which gets the same request.
  r.set.owner = &r.owner;
  c.rig.finish(&r);
  c.expect_all_given_back();
}

// A failing end call is reported apart from the request's own error: the failure lands in error2
// while error stays 0. The end calls that follow it are dropped, but what they held is still
// returned.
TEST(ScriptSoundHandler, AFailingEndCallIsToldToTheSoundSystem) {
  Course c({6});
  ScriptSoundRequest r;
  r.call(script_sound_fn(1), script_sound_fn(6));
  r.call(script_sound_fn(2), script_sound_fn(3));
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  ASSERT_EQ(c.rig.update(&r, 0.0f, 0, &status), 1) << status;
  // Makes the report of the failed call come back as not done. The first finish below therefore
  // returns ZARN_EBUSY with done at 0, and the finish has to be called again to complete.
  c.rig.doubles.call_end_waits = 2;
  StepResult result;
  step_result_clear(&result);
  EXPECT_EQ(script_sound_group_finish(c.rig.group(), &r.set, 1, &result), ZARN_EBUSY);
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(result.error, 0) << "waiting is not an error";
  result = c.rig.finish(&r);
  EXPECT_EQ(result.error2, 33) << "the end call's failure";
  EXPECT_EQ(result.error, 0);
  ASSERT_EQ(c.rig.doubles.call_ends.size(), 1u);
  // Start and end calls are numbered together: functions 1 and 2 are calls one and two, and the
  // end function 6 is the third.
  EXPECT_EQ(c.rig.doubles.call_ends[0], 3u) << "the third call of the member failed";
  // Marker 6 is absent because that call failed, and marker 3 because the second end call was
  // never reached.
  EXPECT_EQ(c.course.markers(), (std::vector<uint32_t>{1, 2})) << "no end call after the failed one";
  c.expect_all_given_back();
}

TEST(ScriptSoundHandler, AStoppedCourseEndsTheEndCallsWithItsStartStatus) {
  Course c;
  ScriptSoundRequest r;
  r.call(script_sound_fn(1), script_sound_fn(2));
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  ASSERT_EQ(c.rig.update(&r, 0.0f, 0, &status), 1) << status;
  c.course.instance.start_status = 105;
  c.course.instance.run_phase = 3;
  // With the stop word set and the course out of its running phase, the finish takes the course's
  // start status as its error and does not enter the script.
  c.rig.doubles.stop_word = 1;
  StepResult result = c.rig.finish(&r);
  EXPECT_EQ(result.error, 105);
  EXPECT_EQ(result.error2, 0);
  EXPECT_EQ(c.course.markers(), (std::vector<uint32_t>{1}));
  c.expect_all_given_back();
  // Without the stop word, an end call while the course is starting is busy.
  ScriptTable* t = script_value_table_get(&c.course.values, 3);
  // The run phase is still 3 from above, so clearing the stop word alone turns the outcome from
  // the start status into busy.
  c.rig.doubles.stop_word = 0;
  EXPECT_EQ(script_sound_handler_call(c.rig.member(), &c.course.instance, 3, script_sound_fn(2), &t), ZARN_EBUSY);
  // The address of a null table stands for an end call that has lost its reference. The phase is
  // moved to 6 first, so the busy result cannot come from the phase.
  ScriptTable* none = nullptr;
  c.course.instance.run_phase = 6;
  EXPECT_EQ(script_sound_handler_call(c.rig.member(), &c.course.instance, 3, script_sound_fn(2), &none), ZARN_EBUSY)
      << "an end call without its reference";
  // Module numbers end at 49, so 50 is refused as having no data although the course is now able
  // to run calls.
  EXPECT_EQ(script_sound_handler_call(c.rig.member(), &c.course.instance, 50, script_sound_fn(2), nullptr),
            ZARN_ENODATA);
  // With phase 6, a valid module and a table at hand the same call goes through. The count below
  // shows that the call itself leaves the table's references as they were.
  EXPECT_EQ(script_sound_handler_call(c.rig.member(), &c.course.instance, 3, script_sound_fn(2), &t), 0);
  EXPECT_EQ(c.course.table_refs(3), c.refs3);
}

TEST(ScriptSoundHandler, CueCodesWithoutEffect) {
  // Codes without an action are accepted with status 0, and that includes 40, which lies beyond
  // the codes that the other tests give an effect.
  for (uint32_t code : {4u, 6u, 9u, 11u, 13u, 17u, 18u, 40u}) {
    SCOPED_TRACE(code);
    ScriptSoundRig rig;
    rig.doubles.fail["game_sound_state"] = 5;  // any sound work would fail
    EXPECT_EQ(script_sound_handler_cue(&rig.set, code), 0);
    EXPECT_TRUE(rig.doubles.log.empty());
    EXPECT_TRUE(rig.doubles.speech.empty());
    EXPECT_EQ(rig.set.sound.speech_pending, 0);
  }
}

// Three steps in order: the announcer line, the playlist, then the schedule. The two ZARN_EBUSY
// results show that the cue does not pass over a step that is not done.
TEST(ScriptSoundHandler, AnnouncerCue) {
  ScriptSoundRig rig;
  EXPECT_EQ(script_sound_handler_cue(&rig.set, 0), 0);
  EXPECT_EQ(rig.doubles.log, (std::vector<std::string>{"announce", "playlist", "schedule 10 3 1"}));
  rig.doubles.log.clear();
  rig.doubles.state.hold = 1;
  EXPECT_EQ(script_sound_handler_cue(&rig.set, 0), 0);
  EXPECT_EQ(rig.doubles.log, (std::vector<std::string>{"announce"})) << "the hold byte stops after the line";
  // The hold byte is still 1, so the busy result here comes from the announcer line itself, the
  // one step taken under hold.
  rig.doubles.handled = 0;
  EXPECT_EQ(script_sound_handler_cue(&rig.set, 0), ZARN_EBUSY);
  rig.doubles.handled = 1;
  // The hold has to be cleared to reach the playlist. Left at 1, the cue would end after the
  // announcer line with status 0 and the unfinished playlist would go unnoticed.
  rig.doubles.state.hold = 0;
  rig.doubles.playlist_done = 0;
  EXPECT_EQ(script_sound_handler_cue(&rig.set, 0), ZARN_EBUSY);
}

// A frame context with a race of two riders and a game-data record.
struct SpeechRig {
  ScriptSoundRig rig;
  // Owned by this rig and deleted in the destructor. A SpeechRig must not be copied, since both
  // copies would delete the same session.
  RaceSession* session = new RaceSession();
  // Plain integers whose addresses serve as rider pointers. They tell the riders apart by address,
  // and no field of a Rider may be read through them.
  uint64_t riders[2] = {};
  uint64_t record = 0;
  SpeechRig() {
    session->riders[0] = (Rider*)&riders[0];
    session->riders[1] = (Rider*)&riders[1];
    session->rider_count = 2;
    rig.frame.session = session;
    rig.frame.game_data_record = &record;
  }
  ~SpeechRig() { delete session; }
  // Gives a zeroed request when nothing was spoken, so a test that expected speech fails on its
  // comparisons and does not read the back of an empty vector.
  ScriptSpeechRequest last() const {
    return rig.doubles.speech.empty() ? ScriptSpeechRequest{} : rig.doubles.speech.back();
  }
};

TEST(ScriptSoundHandler, SpeechCueRequests) {
  // In these rows codes up to 12 speak event 8384 plus the code, so code 3 gives 8387 and code 12
  // gives 8396. Codes 14 and 15 do not follow that sum: they give 8378 and 8379.
  struct Case {
    uint32_t code;
    // For code 3 the first selector is bit c + 1: entry 5 gives 64 and entry 16 gives 131072,
    // while entry 17 gives 0. Code 8 maps the same entries differently, with 16 giving 4 and 17
    // giving 1.
    int32_t entry;  // the course's entry c
    uint32_t event, priority, selector1, selector2, slots;
  };
  // Rider 0's voice bytes are 2 and 0: character bit 512.
  const Case cases[] = {
      {1, 0, 8385, 11, 512, 0, 2},       {2, 0, 8386, 11, 512, 0, 2},     {3, 16, 8387, 11, 131072, 0, 2},
      {3, 17, 8387, 11, 0, 0, 2},        {3, 5, 8387, 11, 64, 0, 2},      {8, 16, 8392, 10, 4, 0, 2},
      {8, 17, 8392, 10, 1, 0, 2},        {8, 22, 8392, 10, 0, 0, 2},      {10, 3, 8394, 10, 512, 2, 3},
      {12, 4, 8396, 10, 16, 3, 3},       {14, 2, 8378, 10, 2, 0, 2},      {15, 1, 8379, 11, 2, 0, 2},
      {7, 0, 8391, 11, 512, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " c " << c.entry);
    SpeechRig s;
    s.rig.doubles.voice[0] = 2;
    s.rig.doubles.entry = c.entry;
    // The language sits in the options from bit 22 up, and field 2 becomes mask 1 << 2 = 4.
    s.rig.doubles.options = 2u << 22;  // language field 2
    EXPECT_EQ(script_sound_handler_cue(&s.rig.set, c.code), 0);
    ASSERT_EQ(s.rig.doubles.speech.size(), 1u);
    const ScriptSpeechRequest r = s.last();
    // The request carries the event number with 0x1000000 added, while the admission check below
    // is asked with the bare number.
    EXPECT_EQ(r.event_code, 0x1000000u | c.event);
    EXPECT_EQ(r.language_mask, 4u);
    EXPECT_EQ(r.selector1, c.selector1);
    EXPECT_EQ(r.selector2, c.selector2);
    // Rows with a second selector use 3 slots and rows without one use 2.
    EXPECT_EQ(r.slot_count, c.slots);
    // The double logs two numbers for each admission, so a match with two elements also proves
    // that admission was asked for only once.
    EXPECT_EQ(s.rig.doubles.admits, (std::vector<uint32_t>{c.event, c.priority}));
    EXPECT_EQ(s.rig.doubles.locks, 0);
  }
}

// Languages 0 to 3 select their own bit, and 4 and 7 fall back to bit 0. The character bit is not
// a shift of the voice byte: 0 gives 4, 1 gives 16, 6 gives 1 and 9 gives 64.
TEST(ScriptSoundHandler, SpeechLanguageAndCharacterMasks) {
  struct Case {
    uint32_t language;
    uint8_t voice0, voice1;
    uint32_t mask, selector;
  };
  const Case cases[] = {{0, 0, 0, 1, 4}, {1, 9, 0, 2, 64}, {3, 6, 0, 8, 1}, {4, 1, 0, 1, 16},
                        {7, 3, 1, 1, 4096}, {0, 10, 0, 1, 4096}};
  for (const Case& c : cases) {
    SpeechRig s;
    s.rig.doubles.options = c.language << 22;
    s.rig.doubles.voice[0] = c.voice0;
    s.rig.doubles.voice[1] = c.voice1;
    EXPECT_EQ(script_sound_handler_speech(&s.rig.set, 8385), 0);
    EXPECT_EQ(s.last().language_mask, c.mask) << c.language;
    EXPECT_EQ(s.last().selector1, c.selector) << (int)c.voice0;
  }
}

// Status and speech are checked separately because a gate can act in two ways. Silent levels, a
// refused admission or a replay focus drop the line and return 0, while a missing object or a busy
// sound system returns an error. The last row has both: the line was spoken and the unlock failed
// afterwards.
TEST(ScriptSoundHandler, SpeechCueGates) {
  struct Case {
    const char* what;
    // The code matters as much as the setup, since gates differ by code: the second change flag
    // stops code 15 but not code 1, and level B silences code 8 but not code 1.
    uint32_t code;
    void (*setup)(SpeechRig*);
    int status;
    bool spoken;
  };
  const Case cases[] = {
      {"level A silent", 1, [](SpeechRig* s) { s->rig.doubles.state.level_a = 0.0f; }, 0, false},
      {"level B leaves code 1", 1, [](SpeechRig* s) { s->rig.doubles.state.level_b = 0.0f; }, 0, true},
      {"level B silent", 8, [](SpeechRig* s) { s->rig.doubles.state.level_b = 0.0f; }, 0, false},
      {"not admitted", 3, [](SpeechRig* s) { s->rig.doubles.admitted = 0; }, 0, false},
      {"off the owner thread", 1, [](SpeechRig* s) { s->rig.doubles.state.on_owner = 0; }, ZARN_EPERM, false},
      {"no lock", 1, [](SpeechRig* s) { s->rig.doubles.state.lock = 0; }, ZARN_ENODATA, false},
      {"busy", 1, [](SpeechRig* s) { s->rig.doubles.state.busy = 1; }, ZARN_EBUSY, false},
      {"second change flag leaves code 1", 1, [](SpeechRig* s) { s->rig.doubles.state.changing2 = 1; }, 0, true},
      {"second change flag stops code 15", 15, [](SpeechRig* s) { s->rig.doubles.state.changing2 = 1; }, ZARN_EBUSY,
       false},
      {"replay focus", 3, [](SpeechRig* s) { s->rig.doubles.focus = 9; }, 0, false},
      {"replay focus leaves code 1", 1, [](SpeechRig* s) { s->rig.doubles.focus = 4; }, 0, true},
      {"focus 10 speaks", 12, [](SpeechRig* s) { s->rig.doubles.focus = 10; }, 0, true},
      {"no game module", 8, [](SpeechRig* s) { s->rig.gameplay->module = nullptr; }, ZARN_ENODEV, false},
      {"no section 0", 14, [](SpeechRig* s) { s->rig.doubles.sections = 0; }, ZARN_ENODATA, false},
      {"course above 22", 3, [](SpeechRig* s) { s->rig.doubles.course = 23; }, ZARN_ERANGE, false},
      {"course 22", 3, [](SpeechRig* s) { s->rig.doubles.course = 22; }, 0, true},
      {"no rider 0", 2, [](SpeechRig* s) { s->session->rider_count = 0; }, ZARN_ENODATA, false},
      {"no game-data record", 10, [](SpeechRig* s) { s->rig.frame.game_data_record = nullptr; }, ZARN_ENODATA, false},
      {"voice selection refused", 1, [](SpeechRig* s) { s->rig.doubles.fail["rider_voice_select"] = 34; }, 34, false},
      {"unlock failure after success", 1, [](SpeechRig* s) { s->rig.doubles.fail["sound_engine_unlock"] = 5; }, 5,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpeechRig s;
    c.setup(&s);
    EXPECT_EQ(script_sound_handler_cue(&s.rig.set, c.code), c.status);
    EXPECT_EQ(s.rig.doubles.speech.size(), c.spoken ? 1u : 0u);
    EXPECT_EQ(s.rig.doubles.locks, 0) << "the lock is given back";
  }
}

TEST(ScriptSoundHandler, ResultSpeechNamesTheRiderAndItsResult) {
  struct Case {
    // With flow 2 the two results are compared, the lower one is ahead and a tie goes to rider 0.
    // With flow 0 only rider 0's result counts, and the marker is needed as well.
    int32_t flow;
    int32_t results[2];
    int32_t marker_index, marker_set;
    // One bit for each section present: 1u | (1u << 13) offers sections 0 and 13. Flow 0 needs
    // section 13, and without it the cue ends with ZARN_ENODATA.
    uint32_t sections;
    int status;
    // The bit of the spoken result, 1 << result: 0 gives 1, 1 gives 2 and 2 gives 4. Result 5
    // gives 0, and marker index 0 gives 8 in place of the 2 that result 1 would give.
    uint32_t mask;
    uint8_t rider;  // whose voice: rider 0 has voice 0, rider 1 voice 1
  };
  const Case cases[] = {
      {2, {1, 0}, 1, 1, 1, 0, 1, 1},      // rider 1 ahead: its result 0
      {2, {0, 1}, 1, 1, 1, 0, 1, 0},      // rider 0 ahead
      {2, {2, 2}, 1, 1, 1, 0, 4, 0},
      {0, {1, 0}, 1, 1, 1u | (1u << 13), 0, 2, 0},
      {0, {5, 0}, 1, 1, 1u | (1u << 13), 0, 0, 0},
      {0, {1, 0}, 0, 1, 1u | (1u << 13), 0, 8, 0},  // marker index 0
      {0, {1, 0}, 1, 0, 1u | (1u << 13), ZARN_ENODATA, 0, 0},
      {0, {1, 0}, 1, 1, 1u, ZARN_ENODATA, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flow " << c.flow << " results " << c.results[0] << "," << c.results[1]);
    SpeechRig s;
    s.rig.doubles.flow = c.flow;
    s.rig.doubles.results[0] = c.results[0];
    s.rig.doubles.results[1] = c.results[1];
    s.rig.doubles.marker_index = c.marker_index;
    s.rig.doubles.marker_set = c.marker_set;
    s.rig.doubles.sections = c.sections;
    // The voice byte a rider has selects its character bit; rider 1 is told apart by its record.
    s.rig.doubles.voice[0] = 0;
    EXPECT_EQ(script_sound_handler_cue(&s.rig.set, 7), c.status);
    if (c.status) continue;
    EXPECT_EQ(s.last().selector2, c.mask);
    // Three slots even when the mask is 0, so the slot count does not depend on a result bit being
    // found.
    EXPECT_EQ(s.last().slot_count, 3u);
  }
}

TEST(ScriptSoundHandler, InstrumentNodesStartInTheirSlots) {
  ScriptSoundRig rig;
  ScriptSoundRequest r;
  int status = -1;
  ASSERT_EQ(rig.start(&r, &status), 1);
  // The arguments are part, slot, instrument, start time and volume: instrument 5 on slot 2 at
  // time 10 with volume 90.
  r.node(3, 2, 5, 10, 90);
  ASSERT_EQ(rig.update(&r, 10.0f, kStarted, &status), 1) << status;
  ASSERT_EQ(rig.doubles.starts.size(), 1u);
  const ScriptSoundStartRecord first = rig.doubles.starts[0];
  EXPECT_EQ(first.instrument, 5u);
  EXPECT_EQ(first.bank_slot, 0) << "bank 10 in slot 0, record in state 1";
  EXPECT_EQ(first.volume, 90);
  EXPECT_EQ(first.scale, 0.5f) << "scaled by the instrument level";
  EXPECT_EQ(rig.set.sound.slots[2].id, first.id);
  EXPECT_EQ(rig.set.sound.slots[2].instrument, 5);
  EXPECT_EQ(rig.doubles.slotted, (std::vector<int32_t>{first.id}));
  EXPECT_EQ(rig.doubles.depth, 0u) << "the parameter frame is popped";
  EXPECT_EQ(rig.doubles.locks, 0);

  // The same instrument starting again on slot 2 keeps its sound.
  r.clear();
  r.node(3, 2, 5, 20);
  ASSERT_EQ(rig.update(&r, 20.0f, kStarted, &status), 1) << status;
  EXPECT_EQ(rig.doubles.starts.size(), 1u);
  EXPECT_EQ(rig.doubles.playing, (std::vector<int32_t>{first.id}));
  // Another instrument there replaces it.
  r.clear();
  // The earlier sound is stopped when its slot gets instrument 6, so the list of playing sounds
  // below holds the new one alone.
  r.node(3, 2, 6, 30, -4);
  ASSERT_EQ(rig.update(&r, 30.0f, kStarted, &status), 1) << status;
  ASSERT_EQ(rig.doubles.starts.size(), 2u);
  EXPECT_EQ(rig.doubles.starts[1].volume, 0) << "a volume below 1 is 0";
  EXPECT_EQ(rig.doubles.playing, (std::vector<int32_t>{rig.doubles.starts[1].id}));
  // Only the nodes that this advance started: an older node is not started again.
  r.clear();
  // Both nodes are active at time 40 and the started flag does not say which one is new. The start
  // time decides: 5 lies before the previous update at 30, so that node is passed over and slot 0
  // stays empty, while the node at 40 is started.
  r.node(3, 0, 7, 5);
  r.node(3, 1, 8, 40);
  ASSERT_EQ(rig.update(&r, 40.0f, kStarted, &status), 1) << status;
  ASSERT_EQ(rig.doubles.starts.size(), 3u);
  EXPECT_EQ(rig.doubles.starts[2].instrument, 8u);
  EXPECT_EQ(rig.set.sound.slots[0].id, -1);
  StepResult result = rig.finish(&r);
  EXPECT_EQ(result.error, 0);
  EXPECT_TRUE(rig.doubles.playing.empty());
  EXPECT_EQ(rig.doubles.users, 0u);
  EXPECT_EQ(rig.doubles.bank_refs(), 0u);
}

TEST(ScriptSoundHandler, InstrumentStartRefusals) {
  struct Case {
    const char* what;
    void (*setup)(ScriptSoundRig*, ScriptSoundRequest*);
    uint16_t slot;
    // The last two rows inject the raw numbers 12 and 19, which reach the caller unchanged as
    // ZARN_ENOMEM and ZARN_ENODEV.
    int code;
  };
  const Case cases[] = {
      {"slot above 3", [](ScriptSoundRig*, ScriptSoundRequest*) {}, 4, ZARN_ERANGE},
      {"bank index at the bank count", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.bank_count = 0; }, 0,
       ZARN_ERANGE},
      {"no bank slot", [](ScriptSoundRig*, ScriptSoundRequest* r) { r->payload[0] = 99; }, 0, ZARN_ENODATA},
      {"bank not loaded", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.banks[0].loaded = 0; }, 0,
       ZARN_ENODATA},
      {"game sound not idle", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.fail["game_sound_lock_idle"] = 12; },
       0, ZARN_ENOMEM},
      {"no engine", [](ScriptSoundRig* g, ScriptSoundRequest*) { g->doubles.fail["sound_engine_bank_count"] = 19; }, 0,
       ZARN_ENODEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptSoundRig rig;
    ScriptSoundRequest r;
    c.setup(&rig, &r);
    int status = -1;
    // The start succeeds in each row, even with no bank of that id. The refusal comes when the
    // update tries to play the node.
    ASSERT_EQ(rig.start(&r, &status), 1);
    r.node(3, c.slot, 5, 0);
    EXPECT_EQ(rig.update(&r, 0.0f, kStarted, &status), 0);
    EXPECT_EQ(status, c.code);
    // Some refusals come up while the sound lock is taken, so the lock count is checked in each
    // row.
    EXPECT_EQ(rig.doubles.locks, 0);
    EXPECT_TRUE(rig.doubles.starts.empty());
    rig.finish(&r);
  }
  // The bank record in another state plays without its slot.
  ScriptSoundRig rig;
  ScriptSoundRequest r;
  rig.doubles.banks[0].state = 2;
  int status = -1;
  ASSERT_EQ(rig.start(&r, &status), 1);
  r.node(3, 0, 5, 0);
  ASSERT_EQ(rig.update(&r, 0.0f, kStarted, &status), 1) << status;
  ASSERT_EQ(rig.doubles.starts.size(), 1u);
  EXPECT_EQ(rig.doubles.starts[0].bank_slot, -1);
  rig.finish(&r);
}

// An ending is handled in two stages. The update compares the slots with the nodes still active
// and marks those that no node names, and the stops themselves are done by later ticks, which may
// need several passes.
TEST(ScriptSoundHandler, AnEndedNodeStopsOnlyTheSlotsNoActiveNodeNames) {
  ScriptSoundRig rig;
  ScriptSoundRequest r;
  int status = -1;
  ASSERT_EQ(rig.start(&r, &status), 1);
  r.node(3, 0, 5, 0);
  r.node(3, 1, 6, 0);
  ASSERT_EQ(rig.update(&r, 0.0f, kStarted, &status), 1) << status;
  ASSERT_EQ(rig.doubles.playing.size(), 2u);
  const int32_t kept = rig.set.sound.slots[1].id;
  // The node of slot 0 ended; slot 1's is still active.
  r.clear();
  r.node(3, 1, 6, 0);
  ASSERT_EQ(rig.update(&r, 10.0f, kEnded, &status), 1) << status;
  EXPECT_EQ(rig.set.sound.stop_marks[0], 1);
  EXPECT_EQ(rig.set.sound.stop_marks[1], 0);
  // The first tick finds the stop still waiting and must keep the slot's id, or the sound could no
  // longer be stopped. The second tick completes it.
  rig.doubles.stop_waits = 1;
  ASSERT_EQ(rig.tick(&status), 1) << status;
  EXPECT_NE(rig.set.sound.slots[0].id, -1) << "the stop is not done yet";
  ASSERT_EQ(rig.tick(&status), 1) << status;
  EXPECT_EQ(rig.set.sound.slots[0].id, -1);
  EXPECT_EQ(rig.doubles.playing, (std::vector<int32_t>{kept}));
  // A sound that is gone clears its slot without a stop.
  rig.doubles.gone.push_back(kept);
  ASSERT_EQ(rig.tick(&status), 1) << status;
  EXPECT_EQ(rig.set.sound.slots[1].id, -1);
  // The double still lists the sound because the slot was cleared without a stop, so the list is
  // emptied by hand.
  rig.doubles.playing.clear();
  // An active node naming a slot above 3.
  r.clear();
  r.node(3, 4, 6, 0);
  EXPECT_EQ(rig.update(&r, 10.0f, kEnded, &status), 0);
  EXPECT_EQ(status, ZARN_ERANGE);
  rig.finish(&r);
}

// Cue 16 only sets a flag, and the next tick acts on it. A speech state above 0 pauses the active
// slot, as 0.5 and 1.0 show, and a state of 0 pauses nothing.
TEST(ScriptSoundHandler, SpeechPendingPausesTheActiveSlot) {
  struct Case {
    float state;
    int32_t active_slot;
    int ok;
    int status;
    const char* logged;
  };
  const Case cases[] = {{0.0f, 0, 1, 0, nullptr}, {1.0f, 1, 1, 0, "pause 1 1 1"}, {0.5f, 0, 1, 0, "pause 0 1 1"},
                        {1.0f, 2, 0, ZARN_ENOTSUP, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active_slot);
    ScriptSoundRig rig;
    EXPECT_EQ(script_sound_handler_cue(&rig.set, 16), 0);
    EXPECT_EQ(rig.set.sound.speech_pending, 1);
    rig.doubles.speech_state = c.state;
    rig.host.active_slot.store(c.active_slot);
    int status = -1;
    EXPECT_EQ(rig.tick(&status), c.ok);
    EXPECT_EQ(status, c.status);
    // The flag is cleared in the refused case too, so an unsupported slot is reported once and not
    // on each later tick.
    EXPECT_EQ(rig.set.sound.speech_pending, 0);
    EXPECT_EQ(rig.doubles.log, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
    EXPECT_EQ(rig.doubles.locks, 0);
  }
}

TEST(ScriptSoundHandler, StopsAndCuesRunInEntryOrder) {
  ScriptSoundRig rig;
  ScriptSoundRequest r;
  int status = -1;
  ASSERT_EQ(rig.start(&r, &status), 1);
  r.stop(7);
  // A stop of 255 does nothing: the log below goes straight from 7 to 3.
  r.stop(255);
  r.stop(3);
  r.cue(5);
  // Code 9 has no effect, so cue 5 alone adds to the log.
  r.cue(9);
  rig.frame.session = new RaceSession();
  uint64_t rider = 0;
  rig.frame.session->riders[0] = (Rider*)&rider;
  rig.frame.session->rider_count = 1;
  ASSERT_EQ(rig.update(&r, 0.0f, 0, &status), 1) << status;
  EXPECT_EQ(rig.doubles.log, (std::vector<std::string>{"slot-stop 7", "slot-stop 3", "rider-cue 1"}));
  // A failing cue does not keep the later ones from running; its error is returned.
  rig.doubles.log.clear();
  r.clear();
  // Without a rider cue 5 fails with ZARN_ENODATA. Cue 16 comes after it and must still set its
  // flag.
  rig.frame.session->rider_count = 0;
  r.cue(5);
  r.cue(16);
  EXPECT_EQ(rig.update(&r, 0.0f, 0, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA);
  EXPECT_EQ(rig.set.sound.speech_pending, 1);
  delete rig.frame.session;
  rig.frame.session = nullptr;
  rig.set.sound.speech_pending = 0;
  // The frame context's sound system must be the linked one.
  rig.frame.sound = (AudioServices*)&rider;
  EXPECT_EQ(rig.update(&r, 0.0f, 0, &status), 0);
  EXPECT_EQ(status, ZARN_ENODATA);
  // The linked sound system is restored before the finish, which has the bank reference and the
  // script user to give back.
  rig.frame.sound = rig.sound();
  rig.finish(&r);
}

TEST(ScriptSoundHandler, WeatherHoldFollowsTheHoldTrack) {
  struct Case {
    uint32_t flags;
    // The value before the update is chosen so that a change, or the lack of one, can be seen.
    // When the track both starts and ends in one update the start wins, and with neither flag the
    // hold keeps its value.
    uint8_t before, after;
  };
  const Case cases[] = {{SCRIPT_EVENT_KIND2_STARTED, 0, 1}, {SCRIPT_EVENT_KIND2_ENDED, 1, 0},
                        {SCRIPT_EVENT_KIND2_STARTED | SCRIPT_EVENT_KIND2_ENDED, 0, 1}, {0, 1, 1}, {0, 0, 0},
                        {kStarted | kEnded, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    ScriptSoundRig rig;
    ScriptSoundRequest r;
    int status = -1;
    ASSERT_EQ(rig.start(&r, &status), 1);
    // The hold is not part of the rig, so a value left by an earlier case would carry over without
    // this line.
    weather_hold_set(c.before);
    ASSERT_EQ(rig.update(&r, 0.0f, c.flags, &status), 1) << status;
    EXPECT_EQ(weather_hold_get(), c.after);
    rig.finish(&r);
    EXPECT_EQ(weather_hold_get(), c.after) << "no active hold node: the finish leaves it";
  }
  ScriptSoundRig rig;
  ScriptSoundRequest r;
  int status = -1;
  ASSERT_EQ(rig.start(&r, &status), 1);
  // A node on part 4 makes the hold track active when the request ends. That is the one difference
  // from the table rows, where the finish leaves the hold alone.
  r.node(4, 0, 0, 0);
  ASSERT_EQ(rig.update(&r, 0.0f, SCRIPT_EVENT_KIND2_STARTED, &status), 1) << status;
  EXPECT_EQ(weather_hold_get(), 1);
  rig.finish(&r);
  EXPECT_EQ(weather_hold_get(), 0) << "a request that ends while holding lets go";
}

// Every step of an update failing in turn, then the finish: whatever was taken comes back
// exactly once and every started sound is stopped.
TEST(ScriptSoundHandler, TheFinishGivesEverythingBackWhicheverStepFailed) {
  struct Case {
    // Either the name of the double to fail or, for the script call and the end call, a mere
    // label: those two fail through the marker number given to the course.
    const char* fail;
    int code;
    // Marker 2 is a start function of the second update, so its failure stops that update. Marker
    // 6 is an end function recorded there, so the update succeeds and the failure shows only in
    // the finish.
    uint32_t failing_marker;  // 8: none
  };
  const Case cases[] = {
      {nullptr, 0, 8},
      {"script call", 33, 2},
      {"end call", 0, 6},
      {"course_module", 34, 8},
      {"game_sound_slot_stop", 5, 8},
      {"game_sound_announce", 16, 8},
      {"game_sound_lock_idle", 12, 8},
      {"sound_params_push", 22, 8},
      {"sound_params_volume", 5, 8},
      {"sound_instrument_play", 5, 8},
      {"sound_slot_acquire", 28, 8},
      {"sound_params_pop", 22, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail ? c.fail : "none");
    Course k({c.failing_marker});
    ScriptSoundRequest r;
    int status = -1;
    ASSERT_EQ(k.rig.start(&r, &status), 1);
    // A first update that records end calls and starts a sound in slot 0.
    r.call(script_sound_fn(0), script_sound_fn(1));
    r.node(3, 0, 3, 0);
    ASSERT_EQ(k.rig.update(&r, 0.0f, kStarted, &status), 1) << status;
    // The second one fails at its step.
    r.clear();
    r.call(script_sound_fn(2), script_sound_fn(6));
    r.call(script_sound_fn(3), script_sound_fn(4));
    r.stop(9);
    r.cue(0);
    r.node(3, 1, 4, 10);
    // Set only after the first update, so each case already holds an end call and a playing sound
    // when its step fails.
    if (c.fail && c.failing_marker == 8) k.rig.doubles.fail[c.fail] = c.code;
    if (c.fail && std::string(c.fail) == "game_sound_announce") k.rig.doubles.handled = 0;
    const int ok = k.rig.update(&r, 10.0f, kStarted, &status);
    EXPECT_EQ(ok, c.code ? 0 : 1);
    EXPECT_EQ(status, c.code);
    // The finish runs with no injected failures, so the errors it reports are those that the
    // update left behind.
    k.rig.doubles.fail.clear();
    // Both waits make the finish take more than one pass, and a repeated pass must not give
    // anything back twice.
    k.rig.doubles.stop_waits = 1;
    k.rig.doubles.list_waits = 1;
    StepResult result = k.rig.finish(&r);
    const std::string f = c.fail ? c.fail : "";
    // These four steps come after the parameter frame is pushed, when a start is pending that the
    // finish has to clean up and report. A failed lock or push leaves no pending start, so its
    // error is returned by the update alone.
    const bool start_failed = f == "sound_params_volume" || f == "sound_instrument_play" ||
                              f == "sound_slot_acquire" || f == "sound_params_pop";
    int error = 0, error2 = 0;
    if (start_failed) error = c.code;  // the pending start's error
    // A start function that fails sets the sticky error. A refused course module does not: its 34
    // comes back from the update and the finish reports 0.
    if (c.failing_marker == 2) error = 33;  // the sticky error
    if (c.failing_marker == 6) error2 = 33;  // the end call's error
    EXPECT_EQ(result.error, error);
    EXPECT_EQ(result.error2, error2);
    k.expect_all_given_back();
    EXPECT_TRUE(k.rig.doubles.slotted.empty()) << "the slots' sounds are stopped";
  }
}

TEST(ScriptSoundHandler, PollReportsTheFinish) {
  Course c({6});
  ScriptSoundRequest r;
  r.call(script_sound_fn(1), script_sound_fn(6));
  int status = -1;
  ASSERT_EQ(c.rig.start(&r, &status), 1);
  ASSERT_EQ(c.rig.update(&r, 0.0f, 0, &status), 1) << status;
  c.course.instance.start_status = 5;
  c.course.instance.run_phase = 2;
  // The course counts as stopped, so the end function is not run and its failure 33 cannot appear.
  // The poll reports the start status 5 in its place.
  c.rig.doubles.stop_word = 1;
  c.rig.doubles.stop_waits = 0;
  EXPECT_EQ(script_sound_group_poll(c.rig.group(), &r.set, 1, &status), 0);
  EXPECT_EQ(status, 5) << "done with the stop status as its error";
  ASSERT_EQ(c.rig.start(&r, &status), 1) << "idle again";
  // The course is still stopped with start status 5, but this request made no script call and so
  // has no end call to give up. The poll returns 1 with status 0, and the links of the new start
  // are back as well.
  EXPECT_EQ(script_sound_group_poll(c.rig.group(), &r.set, 1, &status), 1);
  EXPECT_EQ(status, 0);
  c.expect_all_given_back();
}

TEST(ScriptSoundHandler, ThroughTheRegistry) {
  ScriptSoundRig rig;
  ScriptSoundRequest r;
  ScriptHandlerMember* found = nullptr;
  int status = -1;
  // Type 7 is the one the member accepts, so the lookup leads to the sound handler and the request
  // then goes through the registry's own start and finish.
  ASSERT_EQ(script_object_registry_find(&rig.host.registry, 3, &r.set, 7, &found, &status), 1) << status;
  ASSERT_EQ(found, rig.member());
  ASSERT_EQ(script_object_registry_request_start(&rig.host.registry, found, &r.set, 3, &status), 1) << status;
  EXPECT_EQ(rig.doubles.users, 1u);
  StepResult result;
  // With no stop left waiting, a single finish call is enough and must return 0 with done set.
  rig.doubles.stop_waits = 0;
  EXPECT_EQ(script_object_registry_request_finish(&rig.host.registry, found, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(rig.doubles.users, 0u);
  EXPECT_EQ(rig.doubles.bank_refs(), 0u);
}

}  // namespace
