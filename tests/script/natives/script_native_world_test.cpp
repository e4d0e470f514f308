// The world natives: object queries with the window test, rider speed, touched list and
// gate test, object sounds with the native-31 record, camera shakes, contact messages,
// scene objects, effect groups and the rest.
#include <gtest/gtest.h>

#include <stdio.h>

#include "tests/support/world_native_doubles.h"

namespace {

// Takes the low 32 bits as signed, so an answer of -1 compares as -1.
int32_t int_of(const ScriptValue& v) { return (int32_t)v.payload.bits; }
float float_of(const ScriptValue& v) { return wfloat((uint32_t)v.payload.bits); }

TEST(ScriptWorldNatives, WindowTestByKindAndClass) {
  struct Case {
    uint32_t kind, klass;
    float a, b;
    // Used by the case with kind 3 and class 1, whose answer comes from the segments: its own
    // window, 5 to 6, does not hold t.
    uint32_t segments;
    int want_rc;
    // Compared only when want_rc is 0, so the 0 in the failing rows says nothing about the answer.
    int32_t want;
  } cases[] = {
      {2, 4, 0.5f, 2.0f, 0, 0, 1},
      {2, 4, 2.0f, 0.5f, 0, 0, 1},
      {2, 4, 0.5f, 1.0f, 0, 0, 0},   // the upper bound is outside
      {2, 4, 1.0f, 2.0f, 0, 0, 1},   // the lower bound is inside
      {2, 4, 1.0f, 1.0f, 0, 0, 0},   // equal bounds
      {2, 4, 1.0e10f, 0.5f, 0, 0, 0},  // an unset window, though t lies between
      {2, 5, 0.5f, 2.0f, 0, 129, 0},  // class
      {3, 2, 0.5f, 2.0f, 0, 0, 1},
      {3, 4, 0.5f, 2.0f, 0, 129, 0},
      {3, 1, 5.0f, 6.0f, 2, 0, 1},    // the second segment holds t
      {6, 13, 0.0f, 0.0f, 0, 0, 0},   // a matching class gives 0
      {6, 14, 0.0f, 0.0f, 0, 129, 0},
      {0, 20, 0.0f, 0.0f, 0, 0, 0},
      {7, 9, 0.0f, 0.0f, 0, 129, 0},
      {11, 4, 0.0f, 0.0f, 0, 129, 0},
  };
  for (const Case& c : cases) {
    WorldRig r;
    WorldObject* o = r.object();
    Actor* a = r.attach(o, c.kind, c.klass);
    ScriptActorPayload p = {};
    p.has_payload = 1;
    p.registered = 1;
    p.main = o;
    p.window[0] = c.a;
    p.window[1] = c.b;
    p.segment_count = c.segments;
    p.segments[0][0] = 1.0e10f;  // skipped
    p.segments[0][1] = 0.0f;
    // Holds t = 1. The first segment has the unset mark 1.0e10 as its lower bound, so this one has
    // to give the answer.
    p.segments[1][0] = 0.5f;
    p.segments[1][1] = 1.5f;
    r.payloads[a] = p;
    ScriptValue v = script_value_nil();
    // Key 1 counts thirtieths of a second, so 30.0 is tested as t = 1.0. That is why a window of
    // 0.5 to 1.0 fails and one of 1.0 to 2.0 holds.
    EXPECT_EQ(r.call(55, {wkey(0, (int32_t)r.handle(o)), wkeyf(1, 30.0f)}, &v), c.want_rc) << c.kind << " " << c.klass;
    if (c.want_rc == 0) {
      EXPECT_EQ(int_of(v), c.want) << c.kind << " " << c.klass << " " << c.a << " " << c.b;
    }
  }
  // The actor must be registered with this object as its main one.
  WorldRig r;
  WorldObject* o = r.object();
  Actor* a = r.attach(o, 2, 4);
  // registered stays 0 while the payload and the main object are in place, so the 22 comes from
  // the registration alone.
  r.payloads[a] = {};
  r.payloads[a].has_payload = 1;
  r.payloads[a].main = o;
  EXPECT_EQ(r.call(55, {wkey(0, (int32_t)r.handle(o))}), 22);
}

TEST(ScriptWorldNatives, StrictResolutionOfObjectQueries) {
  WorldRig r;
  WorldObject* o = r.object();
  ScriptValue v = script_value_nil();
  ASSERT_EQ(r.call(52, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(int_of(v), 0);
  // The same handle answered 0 before the object had an actor, and with this one it answers 1.
  r.attach(o, 7, 16);
  ASSERT_EQ(r.call(52, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(int_of(v), 1);
  // The low byte 0 picks a table that exists, and index 5 lies beyond it. That is an error, while
  // a table that is not there at all, as for handle 9 below, counts as no object.
  EXPECT_EQ(r.call(52, {wkey(0, 5 << 8)}), 129);  // past the table's count
  r.d.tables[3] = {};
  EXPECT_EQ(r.call(52, {wkey(0, 3)}), 129);  // a table without entries
  ASSERT_EQ(r.call(52, {wkey(0, 9)}, &v), 0);  // no such table: no object
  EXPECT_EQ(int_of(v), 0);
  ASSERT_EQ(r.call(44, {wkey(0, (int32_t)r.handle(o))}), 0);
  EXPECT_EQ(r.in.event_object, o);
  // A handle without an object is stored as null, which replaces the event object set just before.
  ASSERT_EQ(r.call(44, {wkey(0, 9)}), 0);
  EXPECT_EQ(r.in.event_object, nullptr);
  r.binding.world = nullptr;
  EXPECT_EQ(r.call(52, {}), 120);
}

TEST(ScriptWorldNatives, ClockDirectionAndEventObjectId) {
  WorldRig r;
  WorldObject* o = r.object();
  Actor* a = r.attach(o, 3, 3);
  ScriptActorPayload p = {};
  p.has_payload = 1;
  p.clock = 2.0f;
  p.speed = 1.0f;
  p.second_speed = -1.0f;
  p.second_speed_set = 1;
  r.payloads[a] = p;
  ScriptValue v = script_value_nil();
  // The clock is 2.0 and the answer is in thirtieths, so 2.0 * 30 = 60.0.
  ASSERT_EQ(r.call(54, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(float_of(v), 60.0f);
  ASSERT_EQ(r.call(109, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(int_of(v), -1);  // class 3 with the second speed set
  // The payload is unchanged. Class 2 ignores the second speed, so the direction now follows
  // speed, 1.0.
  a->klass = 2;
  ASSERT_EQ(r.call(109, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(int_of(v), 1);
  // Kind 7 gives direction 0 even though the payload still holds speeds.
  a->kind = 7;
  ASSERT_EQ(r.call(109, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(int_of(v), 0);
  ASSERT_EQ(r.call(61, {}, &v), 0);
  EXPECT_EQ(int_of(v), -1);
  r.in.event_object = o;
  ASSERT_EQ(r.call(61, {}, &v), 0);
  EXPECT_EQ((uint32_t)int_of(v), r.ids[o]);
}

TEST(ScriptWorldNatives, RiderSpeedAndTouchedList) {
  WorldRig r;
  ScriptValue v = script_value_nil();
  ASSERT_EQ(r.call(60, {}, &v), 0);
  EXPECT_EQ(float_of(v), 0.0f);  // at rest
  r.riders[0].velocity[0] = 3.0f;
  // Components 0 and 3 give sqrt(9 + 16) = 5, so a length taken over the first three would show 3.
  r.riders[0].velocity[3] = 4.0f;  // all four components count
  ASSERT_EQ(r.call(60, {}, &v), 0);
  EXPECT_EQ(float_of(v), 5.0f);
  ASSERT_EQ(r.call(59, {}, &v), 0);
  // Native 59 is the speed of native 60 for one sixtieth of a second. The comparison is exact, so
  // the expected value is written as a product with the reciprocal and not as a division by 60,
  // which could round differently.
  EXPECT_EQ(float_of(v), 5.0f * (1.0f / 60.0f));
  // A failed rider lookup is returned as the native's own status.
  r.rider_status[0] = 22;
  EXPECT_EQ(r.call(59, {}), 22);
  r.rider_status[0] = 0;
  r.in.player = 6;
  EXPECT_EQ(r.call(60, {}), 34);
  EXPECT_EQ(r.call(65, {}), 34);
  r.in.player = 0;

  WorldObject* o = r.object();
  WorldObject* other = r.object();
  const uint32_t id = r.ids[o];
  // The list is read in pairs, here (7, id) and (end mark, id). The object is first found at index
  // 1, the second place of its pair.
  const uint32_t list[] = {7, id, 0xFFFFFFFFu, id};
  memcpy(r.riders[0].touched, list, sizeof list);
  r.riders[0].touched_count = 4;
  ASSERT_EQ(r.call(65, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(int_of(v), 1);  // second in its pair
  ASSERT_EQ(r.call(65, {wkey(0, (int32_t)r.handle(other))}, &v), 0);
  EXPECT_EQ(int_of(v), 0);
  // The id is left only at index 3. The count of 4 still covers it, so the answer 0 shows that the
  // end mark stops the search.
  r.riders[0].touched[1] = 8;  // now only past the end mark
  ASSERT_EQ(r.call(65, {wkey(0, (int32_t)r.handle(o))}, &v), 0);
  EXPECT_EQ(int_of(v), 0);
}

TEST(ScriptWorldNatives, GateTestOutcomes) {
  struct Case {
    const char* what;
    bool touched;
    float g;  // the rider on the line through a (0), b (100) and c (200)
    // Without a or c the native gets handle -1 for it, and the limit around b grows from 1.1 to
    // 1.5 times the one known distance.
    bool with_a, with_c;
    int32_t want;
    int want_rc;
  } cases[] = {
      {"touched", true, 0.0f, true, true, 1, 0},
      {"near a", false, 105.0f, true, true, 0, 0},  // within 1.1 |b - a| of a
      {"past b, near c", false, 150.0f, true, true, 0, 0},
      {"far past b", false, 300.0f, true, true, -1, 0},
      {"past b, beyond 1.1 |c - b|", false, 230.0f, true, true, -1, 0},
      {"a only, within 1.5 |b - a| of b", false, 240.0f, true, false, 0, 0},
      {"a only, far", false, 260.0f, true, false, -1, 0},
      {"c only, within 1.5 |c - b| of b", false, 240.0f, false, true, 0, 0},
      {"c only, far", false, 400.0f, false, true, -1, 0},
      {"neither", false, 900.0f, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    WorldRig r;
    WorldObject* a = r.object();
    WorldObject* b = r.object();
    WorldObject* cc = r.object();
    // Both gaps are 100, so the limits are 110 and 150. At 150 the rider is 50 from b and gets 0.
    // At 230 he is 130 from b, over 110, and gets -1, though c is only 30 away.
    r.positions[a] = {0, 0, 0, 1};
    r.positions[b] = {100, 0, 0, 1};
    r.positions[cc] = {200, 0, 0, 1};
    r.riders[0].position[0] = c.g;
    r.riders[0].position[3] = 1.0f;
    if (c.touched) {
      // Only b is in the list. A touch decides before any distance: the rider stands on a, which
      // would give 0, and still the answer is 1 and a sound is played on b.
      r.riders[0].touched[0] = r.ids[b];
      r.riders[0].touched_count = 1;
    }
    ScriptValue v = script_value_nil();
    const int32_t ha = c.with_a ? (int32_t)r.handle(a) : -1;
    const int32_t hc = c.with_c ? (int32_t)r.handle(cc) : -1;
    EXPECT_EQ(r.call(107, {wkey(0, ha), wkey(1, (int32_t)r.handle(b)), wkey(2, hc)}, &v), c.want_rc) << c.what;
    EXPECT_EQ(int_of(v), c.want) << c.what;
    EXPECT_EQ(r.log, c.touched ? std::vector<std::string>{"sound-event o1 92"} : std::vector<std::string>{})
        << c.what;
  }
  WorldRig r;
  r.object();
  EXPECT_EQ(r.call(107, {}), 120);  // B is required
  WorldObject* b = r.object();
  // b is valid this time, so the 120 comes from the missing player.
  r.in.player = 0xFFFFFFFFu;
  EXPECT_EQ(r.call(107, {wkey(1, (int32_t)r.handle(b))}), 120);
}

TEST(ScriptWorldNatives, RiderActionsAndPlacement) {
  WorldRig r;
  WorldObject* o = r.object();
  const int32_t h = (int32_t)r.handle(o);
  EXPECT_EQ(r.call(27, {wkey(0, 6)}), 34);
  // Key 0 is left out. The 0.5 shows up in the log as its bit pattern, 3f000000.
  ASSERT_EQ(r.call(27, {wkey(1, 3), wkeyf(2, 0.5f)}), 0);
  ASSERT_EQ(r.call(34, {wkey(0, h)}), 0);
  ASSERT_EQ(r.call(64, {wkey(0, h)}), 0);
  ASSERT_EQ(r.call(85, {wkey(0, 1)}), 0);
  // Six calls are accepted but five entries are expected, so at least one of them returns 0
  // without reaching a double.
  ASSERT_EQ(r.call(85, {wkey(0, 2)}), 0);
  ASSERT_EQ(r.call(74, {}), 0);
  EXPECT_EQ(r.log, (std::vector<std::string>{"rider-action 0 3 3f000000", "rider-place 0 o0 cruise",
                                              "rider-place 0 o0 gate", "replay-hold 0", "rider-flag 0"}));
  r.log.clear();
  // Player 7 is refused by all four natives, but with two codes: 120 from 34 and 85, 34 from 64
  // and 74.
  r.in.player = 7;
  EXPECT_EQ(r.call(34, {wkey(0, h)}), 120);
  EXPECT_EQ(r.call(64, {wkey(0, h)}), 34);
  EXPECT_EQ(r.call(85, {wkey(0, 1)}), 120);
  EXPECT_EQ(r.call(74, {}), 34);
  r.in.player = 0xFFFFFFFFu;
  EXPECT_EQ(r.call(27, {}), 34);  // -1 without a player
  // With no player at all, natives 34 and 74 succeed quietly, while native 27 above fails. The
  // empty log covers the refused calls too.
  EXPECT_EQ(r.call(34, {wkey(0, h)}), 0);
  EXPECT_EQ(r.call(74, {}), 0);
  EXPECT_TRUE(r.log.empty());
  // Height above the object.
  r.in.player = 0;
  // Component 2 is the height, so the answer is 5.0 - 1.5 = 3.5.
  r.riders[0].position[2] = 5.0f;
  r.positions[o] = {0, 0, 1.5f, 1};
  ScriptValue v = script_value_nil();
  ASSERT_EQ(r.call(86, {wkey(0, h)}, &v), 0);
  EXPECT_EQ(float_of(v), 3.5f);
  // Unlike native 59, native 86 hides the failed lookup and answers 0.0 with status 0.
  r.rider_status[0] = 34;
  ASSERT_EQ(r.call(86, {wkey(0, h)}, &v), 0);
  EXPECT_EQ(float_of(v), 0.0f);
}

TEST(ScriptWorldNatives, SoundsShakesAndFlash) {
  WorldRig r;
  WorldObject* o = r.object();
  const int32_t h = (int32_t)r.handle(o);
  ASSERT_EQ(r.call(30, {wkey(0, h), wkey(1, 4)}), 0);
  ASSERT_EQ(r.call(30, {wkey(0, 0x7F00), wkey(1, 4)}), 0);  // no object: nothing
  EXPECT_EQ(r.call(73, {wkey(0, h)}), 129);                // outside a numbered call
  r.in.outer_call = 3;
  ASSERT_EQ(r.call(73, {wkey(0, h), wkey(1, 2)}), 0);
  // A sound that did not start gives 16 only while it is held. With held back at 0 the same call
  // returns 0, and each of these calls reaches the sound double.
  r.started = 0;
  r.held = 1;
  EXPECT_EQ(r.call(73, {wkey(0, h), wkey(1, 2)}), 16);
  r.held = 0;
  EXPECT_EQ(r.call(73, {wkey(0, h), wkey(1, 2)}), 0);
  EXPECT_EQ(r.log, (std::vector<std::string>{"sound-event o0 4", "sound-call o0 2", "sound-call o0 2",
                                              "sound-call o0 2"}));

  r.log.clear();
  int v0 = 0, v1 = 0;
  r.views[0] = &v0;
  r.views[1] = &v1;
  r.riders[1].view = &v1;
  r.riders[0].position[0] = 30.0f;
  r.riders[1].position[0] = -40.0f;
  ASSERT_EQ(r.call(91, {wkey(0, 1)}), 0);  // key 0 set: nothing
  EXPECT_TRUE(r.log.empty());
  // Both views shake. The riders are 30 and 40 from the origin, and the factor 2.0 turns that into
  // 60.0 (42700000) and 80.0 (42a00000), with the default strength 1.0 (3f800000).
  ASSERT_EQ(r.call(91, {wkey(2, h), wkeyf(3, 2.0f)}), 0);
  r.in.player = 1;
  // With player 1 and key 1 at 0, only that rider's view shakes, and no distance is passed on.
  ASSERT_EQ(r.call(91, {wkey(1, 0)}), 0);
  EXPECT_EQ(r.log, (std::vector<std::string>{"shake 0 0 3f800000 42700000", "shake 1 0 3f800000 42a00000",
                                              "shake 1 0 3f800000 0"}));
  r.log.clear();
  ASSERT_EQ(r.call(92, {}), 0);
  // The second call succeeds but must not flash, so the log holds one entry for two calls.
  r.human = 0;
  ASSERT_EQ(r.call(92, {}), 0);
  EXPECT_EQ(r.log, std::vector<std::string>{"flash"});
}

TEST(ScriptWorldNatives, Native31PrintsItsRecordOnAFailedSoundCall) {
  WorldRig r;
  WorldObject* o = r.object();
  Actor* a = r.attach(o, 3, 2);
  (void)a;
  // Native 31 takes its object from the event object and not from a key, so this must be set
  // before the call.
  r.in.event_object = o;
  ASSERT_EQ(r.call(31, {wkey(1, 5), wkey(2, 2)}), 0);
  r.sound_status = 7;
  // The counter takes no instance, so a new rig does not reset it. The exact line is compared only
  // when nothing had been dropped before.
  const uint64_t dropped = script_native31_suppressed();
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.call(31, {wkey(1, 5), wkey(2, 2)}), 7);
  const std::string err = testing::internal::GetCapturedStderr();
  char want[128];
  snprintf(want, sizeof want, "NATIVE31_DIAG error=7 object=%08x actor=3 class=2 id=5 part=2 current=1\n", r.ids[o]);
  // Once the cap is spent the lines are counted instead.
  if (dropped == 0) {
    EXPECT_EQ(err, want);
  }
  // Two calls more than the largest cap guarantee that some lines are dropped, however many were
  // printed earlier.
  for (uint32_t i = 0; i < ZARN_LOG_CAP_MOST + 2; ++i) r.call(31, {wkey(1, 5)});
  EXPECT_GT(script_native31_suppressed(), dropped);
  testing::internal::CaptureStderr();
  // Prints the count and sets it back to 0, which the last check relies on.
  script_native31_suppressed_report();
  const std::string report = testing::internal::GetCapturedStderr();
  // rfind with position 0 can only match at the start, so this tests the prefix and leaves the
  // count open.
  EXPECT_EQ(report.rfind("NATIVE31_DIAG_SUPPRESSED count=", 0), 0u) << report;
  EXPECT_EQ(script_native31_suppressed(), 0u);
}

TEST(ScriptWorldNatives, ContactMessagesNeedTheObjectUnderItsOwnId) {
  WorldRig r;
  WorldObject* o = r.object();
  const int32_t h = (int32_t)r.handle(o);
  ASSERT_EQ(r.call(101, {wkey(0, h)}), 0);
  ASSERT_EQ(r.call(102, {wkey(0, h)}), 0);
  ASSERT_EQ(r.call(103, {wkey(0, h), wkey(1, 4)}), 0);
  ASSERT_EQ(r.call(104, {wkey(0, h)}), 0);
  ASSERT_EQ(r.call(104, {wkey(0, 0x7F00)}), 0);  // no object: nothing
  // 447a0000 is 1000.0, the value native 101 sends by itself. The 4 in the third entry is key 1 of
  // native 103.
  EXPECT_EQ(r.log, (std::vector<std::string>{"contact 0 o0 447a0000 0", "contact 1 o0 0 0", "contact 2 o0 4 0",
                                              "contact 3 o0 0 0"}));
  WorldObject* twin = r.object();
  // The object's id now leads to another object. The native notices that the two differ, returns
  // 120 and sends nothing.
  r.registered[r.ids[o]] = twin;
  r.log.clear();
  EXPECT_EQ(r.call(101, {wkey(0, h)}), 120);
  EXPECT_TRUE(r.log.empty());
}

TEST(ScriptWorldNatives, SceneEffectsWatchAndCommands) {
  struct Case {
    uint32_t id;
    // Each case runs in a new rig with two objects in table 0: handle 0 has class 16, and handle 1
    // << 8 is the second one with class 4.
    std::vector<ScriptNativeArg> args;
    int want;
    // An empty list with want 0 means that the native accepted the keys and did nothing, as native
    // 80 does for value 2.
    std::vector<std::string> log;
  } cases[] = {
      {80, {wkey(0, 0), wkey(1, 1)}, 0, {"scene o0 1"}},
      {80, {wkey(0, 0), wkey(1, 2)}, 0, {}},
      {88, {wkey(0, 0), wkey(1, 0), wkey(2, 3), wkey(3, 4)}, 0, {"highlight 0 o0 3 4"}},
      {88, {wkey(0, 0), wkey(1, 1)}, 0, {}},
      {88, {wkey(0, 0), wkey(1, 3)}, 0, {"highlight 3 o0 0 0"}},
      {105, {wkey(54, -1)}, 34, {}},
      {105, {wkey(54, 2)}, 0, {"group-start 2 128"}},
      {105, {wkey(57, 2)}, 34, {}},
      {106, {wkey(1, 5)}, 0, {"group-attach 0 5 0"}},
      {48, {wkey(0, 0)}, 0, {}},
      {48, {wkey(0, 0), wkey(1, 0), wkey(2, 1)}, 0, {"child 0 0 1 0"}},
      {35, {wkey(0, 0)}, 0, {"watch 0 o0 1"}},
      {35, {wkey(0, 0), wkey(1, 2)}, 0, {}},
      {35, {}, 0, {}},
      {36, {wkey(0, 12), wkey(1, 1)}, 0, {"host 12 1"}},
      {36, {wkey(0, 12), wkey(1, 3)}, 0, {}},
      {32, {wkey(0, 0), wkey(1, 1)}, 0, {}},  // class 16 stays
      {32, {wkey(0, 1 << 8), wkey(1, 1)}, 0, {"dismiss o1 1"}},
      {32, {wkey(0, 0), wkey(1, 2)}, 0, {}},
      {33, {wkey(0, 0)}, 0, {"message-release o0"}},
  };
  for (const Case& c : cases) {
    WorldRig r;
    WorldObject* o = r.object();
    r.attach(o, 7, 16);
    r.attach(r.object(), 2, 4);
    EXPECT_EQ(r.call(c.id, c.args), c.want) << c.id;
    EXPECT_EQ(r.log, c.log) << c.id;
  }
  WorldRig r;
  // Effects are looked up through the binding, so native 105 fails without them even when no key
  // is given.
  r.binding.effects = nullptr;
  EXPECT_EQ(r.call(105, {}), 120);
  ScriptValue v = script_value_nil();
  ASSERT_EQ(r.call(77, {wkeyf(0, 2.0f), wkeyf(1, 3.0f)}, &v), 0);
  EXPECT_EQ(v.type, (uint32_t)SCRIPT_VALUE_FLOAT);
  // The answer is only held to its range: 2.0 is allowed and 3.0 is not.
  EXPECT_GE(float_of(v), 2.0f);
  EXPECT_LT(float_of(v), 3.0f);
}

}  // namespace
