// The rider state serialization's fixed runs over a live race session: slices with zeroed
// gaps, the track part against the game module's path tables, the session header with the
// phase setter's rule, the roster walk's order and failure lines, and the rider record's
// owner stage.
#include "replay/rider_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/airborne_motion.h"
#include "gfx/world/param_blend.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"

namespace {

// Runs the replay serializers forward and back on hand-built state and compares exact byte
// offsets, return codes and stderr lines. Session supplies a zeroed context with its embedded race
// session, path tables and riders, while Stream owns the buffer that a save fills and a load then
// reads from its own cursor. Most cases save a good image, patch a copy of it or spoil one field
// of the live state, and check that the refusal comes with the expected code. Checks on the used
// count and on preset field values then show whether a refused call had already moved anything.
struct Stream {
  SnapshotStream s;
  // The allocation is a fixed capacity that the tests do not grow, so the default must hold the
  // largest image a test writes, which is the session header plus the blend sets.
  explicit Stream(uint32_t size = 8192) {
    snapshot_stream_init(&s);
    EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
  }
  ~Stream() { snapshot_stream_release(&s); }
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(s.data, s.data + s.used); }
};

// Members initialize in declaration order, so g has to stay above r, which points into g's
// allocation. The path set gets three lines and two routes, so the valid indices are 0 to 2 for a
// line and 0 to 1 for a route.
struct Session {
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  CoursePath lines[3] = {};
  CoursePath routes[2] = {};
  std::vector<std::unique_ptr<Rider>> riders;
  RaceSession* r = &g->session;
  int course = 0;
  Session() {
    g->course = &course;
    EXPECT_EQ(race_session_init(r, g), 0);
    g->module = module.get();
    g->session_link = r;
    CoursePathSet& p = module->paths;
    p.active = 1;
    p.data.lines = lines;
    p.data.line_count = 3;
    p.data.routes = routes;
    p.data.route_count = 2;
  }
  // The module and the riders are members, so they are destroyed only after this body and still
  // exist while the session is released. The context is freed last because r points inside it.
  ~Session() {
    // The riders are the test's: the session's tables are emptied before its release.
    memset(r->humans, 0, sizeof r->humans);
    memset(r->human_handles, 0, sizeof r->human_handles);
    memset(r->opponents, 0, sizeof r->opponents);
    memset(r->opponent_handles, 0, sizeof r->opponent_handles);
    memset(r->event_riders, 0, sizeof r->event_riders);
    memset(r->event_rider_handles, 0, sizeof r->event_rider_handles);
    r->replay_rider = nullptr;
    r->human_count = r->opponent_count = r->event_rider_count = 0;
    r->replay_rider_count = 0;
    EXPECT_EQ(race_session_release(r), 0);
    free(g);
  }
  // Returns a rider that passes the owner stage of a save: linked to this session, load state 7
  // and physics set up. The selection is the creation index, so the first rider gets 0, the value
  // the failure line test expects. The Session keeps ownership, and the pointer stays valid when
  // the vector grows because the vector holds unique_ptrs.
  Rider* rider() {
    riders.push_back(std::make_unique<Rider>());
    Rider* x = riders.back().get();
    const RiderCreateParams params = {};
    EXPECT_EQ(rider_record_init(x, 0, &params), 0);
    x->links.race_session = r;
    x->lifecycle.load_state = 7;
    x->physics_setup = 1;
    x->select.selection = (int32_t)riders.size() - 1;
    return x;
  }
};

TEST(RiderState, SlicesAssembleAZeroedImageAndScatterBack) {
  Stream s;
  uint32_t a = 0x11223344;
  uint8_t b[3] = {7, 8, 9};
  // Each slice is a pointer, an offset in the image and a length. Here a fills bytes 4 to 7 and b
  // fills bytes 12 to 14 of a 16-byte image, which leaves 0 to 3, 8 to 11 and 15 as gaps that must
  // come out as zero.
  const StateSlice slices[] = {{&a, 4, 4}, {b, 12, 3}};
  ASSERT_EQ(slice_transfer(&s.s, 0, 16, slices, 2), 0);
  const std::vector<uint8_t> want = {0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 7, 8, 9, 0};
  EXPECT_EQ(s.bytes(), want);
  a = 0;
  memset(b, 0, sizeof b);
  ASSERT_EQ(slice_transfer(&s.s, 1, 16, slices, 2), 0);
  EXPECT_EQ(a, 0x11223344u);
  EXPECT_EQ(b[2], 9);
  // A slice past the image's end is refused before anything moves.
  const StateSlice outside[] = {{&a, 13, 4}};
  EXPECT_EQ(slice_transfer(&s.s, 0, 16, outside, 1), ZARN_EINVAL);
  EXPECT_EQ(s.s.used, 16u);
  // The load above consumed all 16 bytes and the refused save added none, so the read cursor
  // stands at the end of the written data.
  EXPECT_EQ(slice_transfer(&s.s, 1, 16, slices, 2), ZARN_ENODATA);  // nothing left to read
}

TEST(RiderState, TrackPartIndexesThePathTables) {
  Session t;
  Rider* x = t.rider();
  x->path.course_path = &t.routes[1];
  x->path.path = &t.lines[2];
  // The two hints hold different values in every field, so a swapped record or field would show.
  // The segment 9 follows five four-byte values, hence its offset of 20 in the image.
  x->path.course_hint = {{1, 2, 3, 4}, 5.5f, 9};
  x->path.path_hint = {{6, 7, 8, 9}, 0.25f, -1};
  Stream s;
  ASSERT_EQ(rider_track_save(x, &s.s), 0);
  ASSERT_EQ(s.s.used, (uint32_t)RIDER_TRACK_SIZE);
  EXPECT_EQ(load_le32(s.s.data + 20), 9u);
  EXPECT_EQ(load_le32(s.s.data + 24), 0u);  // the gap after the first record
  EXPECT_EQ(load_le32(s.s.data + 64), 1u);  // the route, in the second table
  EXPECT_EQ(load_le32(s.s.data + 68), 2u);  // the line, in the first
  const std::vector<uint8_t> saved = s.bytes();
  // Wipes the live state so that the pointers and hints checked below can only come from the
  // image. The pointers are rebuilt from the stored indices 1 and 2 through the module's tables.
  x->path = RiderPathState{};
  ASSERT_EQ(rider_track_load(x, &s.s), 0);
  EXPECT_EQ(x->path.course_path, &t.routes[1]);
  EXPECT_EQ(x->path.path, &t.lines[2]);
  EXPECT_EQ(x->path.course_hint.segment, 9);
  EXPECT_EQ(x->path.path_hint.distance, 0.25f);
  Stream again;
  ASSERT_EQ(rider_track_save(x, &again.s), 0);
  EXPECT_EQ(again.bytes(), saved);

  // An index of -1 stands for no reference and loads as null. Anything lower is a malformed image,
  // while an index equal to the table's count is well formed but out of range, so the two get
  // different codes.
  struct Case {
    const char* name;
    int32_t route, line;
    int rc;
  };
  const Case cases[] = {
      {"none", -1, -1, 0},
      {"route -2", -2, 0, ZARN_EBADMSG},
      {"line -2", 0, -2, ZARN_EBADMSG},
      {"route at the count", 2, 0, ZARN_ERANGE},
      {"line at the count", 0, 3, ZARN_ERANGE},
      {"last ones", 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches a fresh copy of the good image, so the two indices are the only thing that
    // can cause a refusal.
    std::vector<uint8_t> image = saved;
    store_le32(image.data() + 64, (uint32_t)c.route);
    store_le32(image.data() + 68, (uint32_t)c.line);
    Stream in;
    ASSERT_EQ(snapshot_stream_write(&in.s, image.data(), (uint32_t)image.size()), 0);
    // Puts a known route in place first. A refused load must leave it there, and the case with -1
    // must replace it with null.
    x->path.course_path = &t.routes[0];
    EXPECT_EQ(rider_track_load(x, &in.s), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(x->path.course_path, &t.routes[0]);  // unchanged
    } else if (c.route < 0) {
      EXPECT_EQ(x->path.course_path, nullptr);
    }
  }

  // A reference its table does not hold, and the tables' own refusals.
  CoursePath stray = {};
  x->path.course_path = &stray;
  Stream out;
  EXPECT_EQ(rider_track_save(x, &out.s), ZARN_ENODATA);
  // The pointer is a valid CoursePath of the same module, but the route is looked up in the route
  // table alone, so membership in the line table does not count.
  x->path.course_path = &t.lines[0];  // a line is no route
  EXPECT_EQ(rider_track_save(x, &out.s), ZARN_ENODATA);
  // With no route to look up, the refusals that follow come from the state of the tables and not
  // from this pointer. Each setting is put back before the next one, so only one cause is present
  // at a time.
  x->path.course_path = nullptr;
  CoursePathSet& p = t.module->paths;
  p.attaching = 1;
  EXPECT_EQ(rider_track_save(x, &out.s), ZARN_EBUSY);
  p.attaching = 0;
  RaceSession other = {};
  p.session = &other;
  EXPECT_EQ(rider_track_save(x, &out.s), ZARN_ENODATA);
  p.session = t.r;
  // The rider holds no route at this point, yet a missing route table still refuses the save.
  p.data.routes = nullptr;
  EXPECT_EQ(rider_track_save(x, &out.s), ZARN_ENODATA);
  p.data.routes = t.routes;
  // 2147483648 entries is one more than an int32_t can count, and the image stores its indices in
  // 32 bits with negative values reserved. The array really has two entries, so the count must be
  // refused before anything walks it.
  p.data.route_count = (uint64_t)INT32_MAX + 1;
  EXPECT_EQ(rider_track_save(x, &out.s), ZARN_EOVERFLOW);
  p.data.route_count = 2;
  p.active = 0;
  EXPECT_EQ(rider_track_save(x, &out.s), ZARN_ENODATA);
  EXPECT_EQ(out.s.used, 0u);
}

TEST(RiderState, SessionHeaderRoundTripsAndAZeroPhaseKeepsThePhase) {
  Session t;
  RaceSession* r = t.r;
  // Two phase changes leave COUNTDOWN as the previous phase and RACE as the current one, which
  // gives the header two distinct values to carry.
  race_session_phase_set(r, RACE_PHASE_COUNTDOWN);
  race_session_phase_set(r, RACE_PHASE_RACE);
  r->tick = 301;
  r->race_clock = 120;
  r->opponents_filled = 1;
  r->opponents_placed = 1;
  r->event_riders_placed = 1;
  r->replay_flag = 1;
  r->reset_marker = -1;
  r->countdown_ticks = 0;
  r->human_characters[0] = 4;
  r->human_characters[1] = 9;
  Stream plain;
  ASSERT_EQ(players_header_save(r, &plain.s, 0), 0);
  ASSERT_EQ(plain.s.used, (uint32_t)PLAYERS_HEADER_SIZE);
  EXPECT_EQ(plain.s.data[18], 0);  // written only for a saved point or the capture stream
  EXPECT_EQ(plain.s.data[19], 0);
  Stream full;
  ASSERT_EQ(players_header_save(r, &full.s, 1), 0);
  EXPECT_EQ(full.s.data[18], 1);
  EXPECT_EQ(load_le32(full.s.data + 20), 0xFFFFFFFFu);

  // Moves the live session away from the saved values. The setter alone would leave END_RACE as
  // the previous phase after the restore, so finding COUNTDOWN below shows that the stored
  // previous phase is what remains.
  race_session_phase_set(r, RACE_PHASE_END_RACE);
  r->tick = 0;
  r->event_riders_placed = 0;
  ASSERT_EQ(players_header_restore(r, &full.s, 1), 0);
  EXPECT_EQ(r->phase, (uint32_t)RACE_PHASE_RACE);
  EXPECT_EQ(r->phase_check, (uint32_t)RACE_PHASE_RACE);
  EXPECT_STREQ(r->phase_name, race_phase_name(RACE_PHASE_RACE));
  EXPECT_EQ(r->previous_phase, (uint32_t)RACE_PHASE_COUNTDOWN);
  EXPECT_EQ(r->tick, 301u);
  EXPECT_EQ(r->event_riders_placed, 1);
  EXPECT_EQ(r->human_characters[1], 9u);

  // A phase of 0: the setter ignores it and the phase stays.
  std::vector<uint8_t> image = full.bytes();
  store_le32(image.data(), 0);
  Stream zero;
  ASSERT_EQ(snapshot_stream_write(&zero.s, image.data(), (uint32_t)image.size()), 0);
  // The live phase is END_RACE and its predecessor RACE when the image with phase 0 arrives. The
  // phase stays, but the previous phase still changes to the image's COUNTDOWN, so the two fields
  // are restored independently.
  race_session_phase_set(r, RACE_PHASE_END_RACE);
  ASSERT_EQ(players_header_restore(r, &zero.s, 1), 0);
  EXPECT_EQ(r->phase, (uint32_t)RACE_PHASE_END_RACE);
  EXPECT_EQ(r->previous_phase, (uint32_t)RACE_PHASE_COUNTDOWN);

  // The conditional bytes must be flags where they are carried.
  image = full.bytes();
  image[19] = 2;
  Stream bad;
  ASSERT_EQ(snapshot_stream_write(&bad.s, image.data(), (uint32_t)image.size()), 0);
  // A marker value: the image carries tick 301, so a tick still at 5 shows that the flag bytes are
  // checked before any of the header reaches the session.
  r->tick = 5;
  EXPECT_EQ(players_header_restore(r, &bad.s, 1), ZARN_EILSEQ);
  EXPECT_EQ(r->tick, 5u);
  // Starts the second restore at the first byte again, whatever the refused one consumed. With the
  // last argument 0, the same byte of 2 is ignored and the restore succeeds.
  snapshot_stream_rewind_read(&bad.s);
  EXPECT_EQ(players_header_restore(r, &bad.s, 0), 0);  // not read outside them
  EXPECT_EQ(r->replay_flag, 1);
}

TEST(RiderState, TheReplayRiderTravelsOnlyWhereTheStreamNeedsIt) {
  struct Case {
    int32_t content;
    int capture, restore, want;
  };
  // Capture content needs the replay rider only while capturing and not restoring, rebuilt content
  // only on a restore, and module content in both directions.
  const Case cases[] = {
      {SNAPSHOT_CONTENT_CAPTURE, 0, 0, 0}, {SNAPSHOT_CONTENT_CAPTURE, 1, 0, 1}, {SNAPSHOT_CONTENT_REBUILT, 0, 1, 1},
      {SNAPSHOT_CONTENT_REBUILT, 0, 0, 0}, {SNAPSHOT_CONTENT_CAPTURE, 1, 1, 0}, {SNAPSHOT_CONTENT_MODULE, 0, 0, 1},
      {SNAPSHOT_CONTENT_MODULE, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SnapshotStream s = {};
    s.content = c.content;
    EXPECT_EQ(players_stream_needs_replay_rider(&s, c.capture, c.restore), c.want)
        << c.content << " " << c.capture << " " << c.restore;
  }
}

// The walk's callback receives no context argument, so the double leaves the visited riders here.
// Clear it before a walk whose order or length is checked, since entries otherwise pile up across
// calls.
std::vector<Rider*> g_walked;
int record_double(Rider* rider, SnapshotStream*, int) {
  g_walked.push_back(rider);
  return 0;
}

TEST(RiderState, RosterWalkGoesByGroupAndNamesTheRiderThatFailed) {
  Session t;
  RaceSession* r = t.r;
  Rider* h0 = t.rider();
  Rider* h1 = t.rider();
  Rider* c0 = t.rider();
  Rider* e0 = t.rider();
  Rider* e1 = t.rider();
  Rider* rep = t.rider();
  // Each rider is entered in two parallel lists, the pointers and the handles, and the walk
  // requires them to agree entry by entry.
  r->humans[0] = r->human_handles[0] = h0;
  r->humans[1] = r->human_handles[1] = h1;
  r->opponents[0] = r->opponent_handles[0] = c0;
  r->event_riders[0] = r->event_rider_handles[0] = e0;
  r->event_riders[1] = r->event_rider_handles[1] = e1;
  r->human_count = 2;
  r->opponent_count = 1;
  r->event_rider_count = 2;
  r->replay_rider = rep;
  r->replay_rider_count = 1;
  Stream s;
  g_walked.clear();
  ASSERT_EQ(roster_walk(r, &s.s, 0, 0, record_double), 0);
  EXPECT_EQ(g_walked, (std::vector<Rider*>{h0, h1, c0, e0, e1}));
  g_walked.clear();
  // The fourth argument adds the replay rider, which comes after the three groups: 2 humans + 1
  // opponent + 2 event riders + 1 = 6.
  ASSERT_EQ(roster_walk(r, &s.s, 0, 1, record_double), 0);
  EXPECT_EQ(g_walked.back(), rep);
  EXPECT_EQ(g_walked.size(), 6u);

  r->replay_rider_count = 2;
  EXPECT_EQ(roster_walk(r, &s.s, 0, 1, record_double), (int)RIDER_REPLAY_MISMATCH);
  r->replay_rider_count = 1;
  // The count is right again here, so the mismatch comes from the replay rider's missing link to
  // this session.
  rep->links.race_session = nullptr;
  EXPECT_EQ(roster_walk(r, &s.s, 0, 1, record_double), (int)RIDER_REPLAY_MISMATCH);
  rep->links.race_session = r;

  // The second list disagrees at computer group 2's second rider.
  r->event_rider_handles[1] = e0;
  g_walked.clear();
  testing::internal::CaptureStderr();
  EXPECT_EQ(roster_walk(r, &s.s, 1, 1, record_double), ZARN_ENODATA);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "REPLAY_ROSTER_FAILURE group=2 index=1 error=120 bytes=0 restore=1\n");
  // The two humans, the opponent and e0 were visited. Entry 1 of the last group is refused before
  // the callback sees it, and the replay rider is not reached.
  EXPECT_EQ(g_walked.size(), 4u);
}

TEST(RiderState, RiderRecordOwnerStageAndItsFailureLine) {
  Session t;
  Rider* x = t.rider();
  Stream s;
  struct Case {
    const char* name;
    void (*set)(Rider*);
    const char* stage;
    int rc;
  };
  // The first four cases each break one owner condition. The last changes nothing, so it passes
  // the owner stage and stops at the next one for lack of a scope.
  const Case cases[] = {
      {"not active", [](Rider* r) { r->lifecycle.load_state = 5; }, "owner", ZARN_ENODATA},
      {"physics not set up", [](Rider* r) { r->physics_setup = 0; }, "owner", ZARN_ENODATA},
      {"foreign record", [](Rider* r) { r->links.self = nullptr; }, "owner", ZARN_EINVAL},
      {"world closing", [](Rider* r) { r->links.race_session->context->closing[1] = 1; }, "owner", ZARN_EBUSY},
      {"no scope", [](Rider*) {}, "prefix", ZARN_ECANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rider saved;
    // All cases spoil the same rider, so its bytes are kept here and copied back at the end of
    // each round.
    memcpy((void*)&saved, (const void*)x, sizeof saved);
    c.set(x);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rider_save(x, &s.s, 0), c.rc);
    const std::string err = testing::internal::GetCapturedStderr();
    char want[200];
    // The load value is read after the case's change, so the first case expects load=5 and the
    // others load=7.
    snprintf(want, sizeof want, "REPLAY_PLAYER_FAILURE stage=%s error=%d bytes=0 player=%p selection=0 load=%d",
             c.stage, c.rc, (void*)x, x->lifecycle.load_state);
    // Searching backwards from position 0 is a prefix test: the line must begin with the expected
    // text but may carry more after it. The next check then requires its only newline to be the
    // last character.
    EXPECT_EQ(err.rfind(want, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1);
    memcpy((void*)x, (const void*)&saved, sizeof saved);
    // This flag belongs to the context and not to the rider, so copying the rider back does not
    // clear it. Left set, it would make the following case fail as busy.
    t.g->closing[1] = 0;
  }
  EXPECT_EQ(s.s.used, 0u);
}

}  // namespace

namespace {

TEST(RiderState, AirborneMotionImagePacksItsFlagsAndZeroesItsGaps) {
  AirborneMotion m = {};
  for (uint32_t k = 0; k < 4; ++k) m.velocity[k] = 1.5f + (float)k;
  m.landing_patch_id = 77;
  m.landing_cell[1] = -2.0f;
  m.landing_surface = AIRBORNE_SURFACE_FORCED;
  m.landing_patch_bits = 0xBEEF;
  m.stepped_time = 0.5f;
  m.speed_limit = 40.0f;
  m.state = AIRBORNE_LANDING_PREDICTED;
  m.valid = 1;
  m.flags = AIRBORNE_FLAG_APEX | AIRBORNE_FLAG_LANDING_SURFACE;
  Stream s;
  ASSERT_EQ(airborne_motion_transfer(&s.s, &m, 0), 0);
  ASSERT_EQ(s.s.used, (uint32_t)AIRBORNE_IMAGE_SIZE);
  EXPECT_EQ(load_le32(s.s.data + 128), 77u);
  EXPECT_EQ(load_le16(s.s.data + 144), 0xBEEF);
  // The state is stored at offset 166, which is not a multiple of four, so it is read through the
  // byte-wise helper. It ends at 169, and 170 to 174 are a gap before the packed byte.
  EXPECT_EQ(load_le32(s.s.data + 166), (uint32_t)AIRBORNE_LANDING_PREDICTED);
  for (uint32_t i = 170; i < 175; ++i) EXPECT_EQ(s.s.data[i], 0) << i;
  // The valid mark and the two flags share one byte: 8 | 5 = 13, which stays within the low four
  // bits.
  EXPECT_EQ(s.s.data[175], 8 | 5);
  AirborneMotion back = {};
  ASSERT_EQ(airborne_motion_transfer(&s.s, &back, 1), 0);
  EXPECT_EQ(back.velocity[3], 4.5f);
  EXPECT_EQ(back.landing_cell[1], -2.0f);
  EXPECT_EQ(back.stepped_time, 0.5f);
  EXPECT_EQ(back.valid, 1u);
  EXPECT_EQ(back.flags, AIRBORNE_FLAG_APEX | AIRBORNE_FLAG_LANDING_SURFACE);
  // A packed byte above 15 is no image this writer makes: the record stays.
  std::vector<uint8_t> image = s.bytes();
  image[175] = 16;
  Stream bad;
  ASSERT_EQ(snapshot_stream_write(&bad.s, image.data(), (uint32_t)image.size()), 0);
  AirborneMotion kept = {};
  // A marker value: the refused image carries another state and patch id 77, so 9 and 0 below show
  // that no field was copied before the packed byte was checked.
  kept.state = 9;
  EXPECT_EQ(airborne_motion_transfer(&bad.s, &kept, 1), ZARN_EILSEQ);
  EXPECT_EQ(kept.state, 9u);
  EXPECT_EQ(kept.landing_patch_id, 0);
}

}  // namespace

namespace {

TEST(RiderState, PlayersCheckAndTheSaveOrder) {
  Session t;
  RaceSession* r = t.r;
  Stream s;
  struct Case {
    const char* name;
    void (*set)(Session&);
    int save, capture, rc;
  };
  // The busy word is tried on a restore and the pending path work on a capture save, so neither
  // direction nor the capture stream excuses them.
  const Case cases[] = {
      {"ready", [](Session&) {}, 1, 0, 0},
      {"three humans", [](Session& x) { x.r->human_count = 3; }, 1, 0, ZARN_ERANGE},
      {"six opponents", [](Session& x) { x.r->opponent_count = 6; }, 1, 0, ZARN_ERANGE},
      {"not the gameplay's", [](Session& x) { x.g->session_link = nullptr; }, 1, 0, ZARN_ENODATA},
      {"no course", [](Session& x) { x.g->course = nullptr; }, 1, 0, ZARN_ENODATA},
      {"world closing", [](Session& x) { x.g->closing[1] = 1; }, 1, 0, ZARN_EBUSY},
      {"busy", [](Session& x) { x.r->busy_words[2] = 1; }, 0, 0, ZARN_EBUSY},
      {"path work", [](Session& x) { x.r->path_work_pending = 1; }, 1, 1, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each case, so changed counts and cleared links need no undoing and
    // cannot reach t, which the saves below use.
    Session x;
    c.set(x);
    EXPECT_EQ(players_check(x.r, &s.s, c.save, c.capture), c.rc);
    x.r->busy_words[2] = 0;  // for the release
  }
  // The save with an empty roster: the header, then the blend sets, which need their owner.
  EXPECT_EQ(players_save(r, &s.s, 0), ZARN_ENODATA);
  // A failed save is not rolled back: the header written before the blend sets were refused stays
  // in the stream. The next save therefore uses a new one.
  EXPECT_EQ(s.s.used, (uint32_t)PLAYERS_HEADER_SIZE);
  RegionTable owner = {};
  ParamBlendSet sets[GAMEPLAY_BLEND_SETS] = {};
  t.g->snapshot_words.blend_owner = &owner;
  for (uint32_t i = 0; i < GAMEPLAY_BLEND_SETS; ++i) {
    sets[i].owner = &owner;
    sets[i].kind = PARAM_KIND_LAST;
    t.g->snapshot_words.blend_sets[i] = &sets[i];
  }
  Stream full;
  ASSERT_EQ(players_save(r, &full.s, 0), 0);
  EXPECT_EQ(full.s.used, (uint32_t)PLAYERS_HEADER_SIZE + (uint32_t)GAMEPLAY_BLEND_SETS * (uint32_t)BLEND_SET_IMAGE_SIZE);
}

}  // namespace

namespace {

// Pending contacts hold off every save but the capture stream's, whose contact block
// carries them.
TEST(RiderState, PendingContactsAreLeftToTheCaptureStream) {
  Session t;
  Rider* x = t.rider();
  // The check finds the open contact step through this table, since the human and opponent tables
  // are empty here. The Session destructor does not empty this table, so the test clears the entry
  // itself at the end.
  t.r->riders[0] = x;
  rider_contact_list(x)->step_open = 1;
  Stream s;
  EXPECT_EQ(players_check(t.r, &s.s, 1, 0), ZARN_EBUSY);
  // Being a capture is not enough: the pending contacts are let through only when the call is both
  // a save and a capture.
  EXPECT_EQ(players_check(t.r, &s.s, 0, 1), ZARN_EBUSY);
  EXPECT_EQ(players_check(t.r, &s.s, 1, 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rider_save(x, &s.s, 0), ZARN_EBUSY);
  EXPECT_EQ(rider_save(x, &s.s, 1), ZARN_ECANCELED);  // past the owner stage, at the scope
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("stage=owner error=16"), std::string::npos) << err;
  EXPECT_NE(err.find("stage=prefix error=105"), std::string::npos) << err;
  rider_contact_list(x)->step_open = 0;
  t.r->riders[0] = nullptr;
}

}  // namespace

namespace {

TEST(RiderState, BlendSetsCarryTwoRunsAndTheSecondRemains) {
  RegionTable owner = {};
  ParamBlendSet sets[GAMEPLAY_BLEND_SETS] = {};
  ParamBlendSet* list[GAMEPLAY_BLEND_SETS];
  for (uint32_t i = 0; i < GAMEPLAY_BLEND_SETS; ++i) {
    sets[i].owner = &owner;
    sets[i].kind = PARAM_KIND_LAST;
    for (uint32_t k = 0; k < REGION_PARAM_SLOTS; ++k) {
      // Every slot gets its own value, so a misplaced read is visible: set 5, slot 18 holds 518 as
      // current and -518 as target.
      sets[i].current[k] = (float)(i * 100 + k);
      sets[i].target[k] = -(float)(i * 100 + k);
    }
    list[i] = &sets[i];
  }
  Stream s;
  ASSERT_EQ(blend_sets_save(&owner, list, &s.s), 0);
  ASSERT_EQ(s.s.used, (uint32_t)GAMEPLAY_BLEND_SETS * (uint32_t)BLEND_SET_IMAGE_SIZE);
  float v = 0;
  // An image holds pairs of current and target, 8 bytes each, so pair 3 starts at 24 and its
  // target at 28. A run is 152 bytes, or 19 pairs, and the second run follows it directly.
  memcpy(&v, s.s.data + BLEND_SET_IMAGE_SIZE + 8 * 3 + 4, 4);  // set 1, pair 3's target
  EXPECT_EQ(v, -103.0f);
  memcpy(&v, s.s.data + BLEND_SET_IMAGE_SIZE + 152 + 8 * 3, 4);  // the second run
  EXPECT_EQ(v, 103.0f);
  // The second run is what a load leaves.
  std::vector<uint8_t> image = s.bytes();
  const float second = 7.5f;
  // Only the second run is changed, so the two runs now disagree for this slot: the first still
  // says 2 and the second 7.5. Loading 7.5 shows that the second is applied last.
  memcpy(image.data() + 152 + 8 * 2, &second, 4);  // set 0, pair 2, second run
  Stream in;
  ASSERT_EQ(snapshot_stream_write(&in.s, image.data(), (uint32_t)image.size()), 0);
  for (ParamBlendSet& b : sets) memset(b.current, 0, sizeof b.current);
  ASSERT_EQ(blend_sets_load(&owner, list, &in.s), 0);
  EXPECT_EQ(sets[0].current[2], 7.5f);
  EXPECT_EQ(sets[5].current[18], 518.0f);
  EXPECT_EQ(sets[5].target[18], -518.0f);
  // Another kind, another owner, no owner.
  Stream out;
  // Set 4 is wrong while the sets before it are fine, and the stream must still be empty at the
  // end. All sets are therefore checked before the first one is written.
  sets[4].kind = 11;
  EXPECT_EQ(blend_sets_save(&owner, list, &out.s), ZARN_ENODATA);
  sets[4].kind = PARAM_KIND_LAST;
  RegionTable other = {};
  sets[2].owner = &other;
  EXPECT_EQ(blend_sets_save(&owner, list, &out.s), ZARN_ENODATA);
  sets[2].owner = &owner;
  EXPECT_EQ(blend_sets_save(nullptr, list, &out.s), ZARN_ENODATA);
  EXPECT_EQ(out.s.used, 0u);
}

}  // namespace
