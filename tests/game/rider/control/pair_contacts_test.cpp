// Pair contacts between riders and the career rival table they feed.
#include "game/rider/control/pair_contacts.h"

#include <map>

#include "files/gamedata/profile_state.h"
#include "game/loop/game_random.h"
#include "tests/game/rider/control/control_rig.h"
#include "tests/game/rider/control/pair_rig.h"

namespace {

// Answers and records for the pair operations. The tests set the answers before a call and read
// the counters and lists after it. The defaults describe two riders whose spheres touch with no
// push, neither playing a clip and no rule options set.
struct PairDouble {
  RiderControl* riders[6] = {};
  int32_t count = 2;
  // Keyed by control record, so each rider answers for itself. Looking up a rider with no entry
  // inserts a zeroed one instead of failing.
  std::map<const RiderControl*, RiderContactStats> stats;
  std::map<const RiderControl*, std::pair<int32_t, uint32_t>> clips;  // kind, flags
  // Only the presence of the key counts. A rider listed here still reports its clip kind and
  // flags, but with has = 0.
  std::map<const RiderControl*, int> no_record;                       // clips without a record
  float push[4] = {};
  int touch = 1;
  int contact_calls = 0;
  // Return value of the sphere query. Anything but 0 plays a failing query, though push and touch
  // are still written.
  int contact_answer = 0;
  uint8_t options = 0;
  std::vector<std::string> log;
  // Filled by stumbles and wipeouts alike, one entry for each log line, so impacts[i] belongs to
  // log[i]. wipeout_ids grows with wipeouts only and does not share that index.
  std::vector<RiderImpact> impacts;
  std::vector<int32_t> wipeout_ids;
  int hits = 0;
  RivalLinks links = {};
};
PairDouble* pd(void* c) { return (PairDouble*)c; }

// Starts from the session operations and replaces those whose answers the tests control. Each
// lambda captures nothing and finds its state through the context pointer, so d must outlive the
// returned table.
RiderPairOps pair_double_ops(PairDouble* d) {
  RiderPairOps o = pair_ops_session(d);
  o.contact_stats = [](void* c, RiderControl* r, const RiderControlContext*, RiderContactStats* out) {
    *out = pd(c)->stats[r];
    return 0;
  };
  o.spheres_contact = [](void* c, RiderControl*, RiderControl*, const RiderControlContext*, float push[4],
                         int* touch) {
    PairDouble* d = pd(c);
    d->contact_calls++;
    // The parameter push hides nothing of the double: d->push is the prepared answer, and its size
    // must be taken from the member because the parameter is only a pointer.
    memcpy(push, d->push, sizeof d->push);
    *touch = d->touch;
    return d->contact_answer;
  };
  // Accepts the move without doing anything, so the positions the tests compare are those of the
  // bodies alone.
  o.spheres_translate = [](void*, RiderControl*, const float*) { return 0; };
  o.upper_clip = [](void* c, RiderControl* r, const RiderControlContext*, int32_t* kind, uint32_t* flags,
                    int* has) {
    auto it = pd(c)->clips.find(r);
    *kind = it == pd(c)->clips.end() ? 0 : it->second.first;
    *flags = it == pd(c)->clips.end() ? 0 : it->second.second;
    *has = !pd(c)->no_record.count(r);
    return 0;
  };
  o.module_options = [](void* c, const RiderControlContext*, uint8_t* out) {
    *out = pd(c)->options;
    return 0;
  };
  o.contact_speech = [](void*, RiderControl*, RiderControl*, const RiderControlContext*, int, int) { return 0; };
  o.feedback_hit = [](void* c, RiderControl*) {
    pd(c)->hits++;
    return 0;
  };
  o.rival_links = [](void* c, const RiderControlContext*, RivalLinks* out) {
    *out = pd(c)->links;
    return 0;
  };
  o.stumble_start = [](void* c, RiderControl*, const RiderControlContext*, const RiderImpact* impact, int) {
    // The impact is copied because the pointer is only known to hold during the call.
    pd(c)->log.push_back("stumble");
    pd(c)->impacts.push_back(*impact);
    return 0;
  };
  o.wipeout_start = [](void* c, RiderControl*, const RiderControlContext*, int32_t clip, int32_t, int32_t,
                       const RiderImpact* impact) {
    pd(c)->log.push_back("wipeout");
    pd(c)->wipeout_ids.push_back(clip);
    pd(c)->impacts.push_back(*impact);
    return 0;
  };
  return o;
}

// Two riders, slots 0 and 1, standing on flat ground facing +y, opponents of each other.
struct PairRig {
  // b is made after a. Each ControlRig has a double of its own, also called d, so r.b.d and r.d
  // are different objects.
  ControlRig a, b;
  PairDouble d;
  // The installed table is this member and its answers come from d, so the rig must stay in place
  // while it is installed. Where a test makes several rigs, the newest one's table is in force
  // until it is destroyed and puts back the one before.
  RiderPairOps ops;
  const RiderPairOps* before;
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  CareerBlock* career = nullptr;
  uint32_t notice_flags = 0;
  GameRandom random = {};

  PairRig() {
    a.rider->select.selection = 0;
    b.rider->select.selection = 1;
    d.riders[0] = &a.c;
    d.riders[1] = &b.c;
    for (ControlRig* r : {&a, &b}) {
      // The rig gives a character 0 and b character 1, the same as their slots. The two 0.5 values
      // are the shares that add up to 1 when an attack's strength is worked out.
      d.stats[&r->c] = RiderContactStats{0, r == &a ? 0 : 1, r == &a ? 0 : 1, 0, 1, 0.0, 0.0f, 0.5f};
      r->state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    }
    // The tests pass a's context even when they resolve b, so both riders have to be found in the
    // same session.
    b.ctx.session = a.ctx.session;  // one session
    // As the race start leaves them: each the other's opponent, far apart.
    for (ControlRig* r : {&a, &b}) {
      for (RiderPairEntry& e : r->rider->nearby.pair) e = RiderPairEntry{RIDER_FAR_DISTANCE, 0, {0, 0}, 0, 0, 0, 0};
    }
    // The pair table is indexed by the other rider's slot: a's entry for b is pair[1], b's entry
    // for a is pair[0].
    a.rider->nearby.pair[1].pair_active = 1;
    b.rider->nearby.pair[0].pair_active = 1;
    // 100 along +y puts b in front of a and inside the attack range of 150, while a is behind b.
    b.body->position[1] = 100.0f;
    profile->player_order[0] = 0;
    profile->players[0].character = 0;
    profile->players[0].port = 0;
    career = &profile->careers[0][0];
    // A fixed seed makes the notice draws the same on each run.
    random_seed(&random, 7);
    d.links = RivalLinks{profile.get(), career, &notice_flags, &random, nullptr, 0, 0, 1, 1};
    ops = pair_double_ops(&d);
    before = rider_pair_ops_install(&ops);
  }
  // Puts back the table found at construction, so rigs must be destroyed in the reverse order of
  // making.
  ~PairRig() { rider_pair_ops_install(before); }
  void tick(uint32_t t) { a.tick(t); }
  // The three bytes of one rival entry: [0] is the kind, [1] the level and [2] the points. Rows
  // belong to the attacking rider's character and columns to the victim's, so entry(0, 0, 1) is
  // what character 0 has gathered against character 1.
  uint8_t* entry(uint32_t mode, uint32_t attacker, uint32_t victim) {
    return profile->careers[mode][attacker].relations[victim].values;
  }
};

TEST(PairContacts, BothStagesPushThePairApartOnceATick) {
  PairRig r;
  r.d.push[0] = 10.0f;
  r.d.push[2] = 5.0f;  // into the ground: grounded riders only move across it
  r.tick(10);
  const float ax = r.a.body->position[0], bx = r.b.body->position[0];
  ASSERT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), 0);
  // Resolving b in the same tick finds the stamp a's call left on both entries and does nothing
  // more. Without it the pair would be pushed twice and the query count would be 2.
  ASSERT_EQ(rider_pair_contact_resolve(&r.b.c, &r.a.ctx), 0);
  EXPECT_EQ(r.d.contact_calls, 1);
  // Each rider ends up 0.55 of the push away from where it was: 10 x 0.55 = 5.5, a against the
  // push direction and b along it.
  EXPECT_FLOAT_EQ(r.a.body->position[0] - ax, -5.5f);
  EXPECT_FLOAT_EQ(r.b.body->position[0] - bx, 5.5f);
  EXPECT_EQ(r.a.body->position[2], 0.0f);
  EXPECT_EQ(r.b.body->position[2], 0.0f);
  EXPECT_EQ(rider_pair_contact_tick(&r.a.rider->nearby.pair[1]), 10);
  EXPECT_EQ(rider_pair_contact_tick(&r.b.rider->nearby.pair[0]), 10);
  // A new tick makes the stamp stale, and the pair can be queried again, this time from b's side.
  r.tick(11);
  ASSERT_EQ(rider_pair_contact_resolve(&r.b.c, &r.a.ctx), 0);
  EXPECT_EQ(r.d.contact_calls, 2);
}

TEST(PairContacts, KeptTouchingExchangesImpulsesEveryFourthTick) {
  PairRig r;
  r.d.push[0] = 1.0f;
  std::vector<int32_t> ticks;
  for (uint32_t t = 10; t <= 20; ++t) {
    r.tick(t);
    // Set again each tick so that the closing speed is the same every time; a changed velocity
    // then means that an impulse was exchanged in this tick.
    r.a.body->velocity[0] = 50.0f;  // closing at 50 along the contact direction
    r.b.body->velocity[0] = 0.0f;
    ASSERT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), 0);
    ASSERT_EQ(rider_pair_contact_resolve(&r.b.c, &r.a.ctx), 0);
    if (r.a.body->velocity[0] != 50.0f) {
      ticks.push_back((int32_t)t);
      // F = (0 - 50) / (1 + 1): each rider takes its weight's share.
      EXPECT_FLOAT_EQ(r.a.body->velocity[0], 25.0f);
      EXPECT_FLOAT_EQ(r.b.body->velocity[0], 25.0f);
    }
  }
  // The first touch exchanges at once, then again when four ticks have passed since the last
  // exchange. The position push is not held back by this.
  EXPECT_EQ(ticks, (std::vector<int32_t>{10, 14, 18}));
}

TEST(PairContacts, WeightlessCharactersArePushedButExchangeNothing) {
  PairRig r;
  // With both weights 0 the sum that divides the closing speed would be 0, so the exchange has to
  // be left out rather than computed.
  r.d.stats[&r.a.c].contact_stat = 0;
  r.d.stats[&r.b.c].contact_stat = 0;
  r.d.push[0] = 2.0f;
  r.tick(10);
  r.a.body->velocity[0] = 50.0f;
  ASSERT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), 0);
  EXPECT_EQ(r.a.body->velocity[0], 50.0f);
  EXPECT_EQ(r.b.body->velocity[0], 0.0f);
  // The push does not depend on the weights: 2 x 0.55 = 1.1.
  EXPECT_FLOAT_EQ(r.a.body->position[0], -1.1f);
  // The impulse stamp is set even though no velocity changed, so the four-tick wait runs for
  // weightless pairs too.
  EXPECT_EQ(rider_pair_impulse_tick(&r.a.rider->nearby.pair[1]), 10);
}

TEST(PairContacts, AFailureMidPairKeepsTheStampsSetSoFar) {
  PairRig r;
  r.d.contact_answer = ZARN_ENODATA;
  r.tick(10);
  EXPECT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), ZARN_ENODATA);
  // Both entries are stamped before the spheres are queried, so the stamps survive the failing
  // query.
  EXPECT_EQ(rider_pair_contact_tick(&r.a.rider->nearby.pair[1]), 10);
  EXPECT_EQ(rider_pair_contact_tick(&r.b.rider->nearby.pair[0]), 10);
  r.d.contact_answer = 0;
  // Returns 0 although the pair was never resolved: the stamp alone ends the call, and the earlier
  // error is not reported again.
  EXPECT_EQ(rider_pair_contact_resolve(&r.b.c, &r.a.ctx), 0);
  EXPECT_EQ(r.d.contact_calls, 1);  // not retried in the same tick
}

// The rows bracket two thresholds: a bump starts somewhere above 30 and up to 40, a wipeout above
// 599 and up to 600. The choice uses the size of the unclamped value, so -600 wipes out as well,
// while velocity and reported strength get the value clamped to 555.55554 with its sign kept.
TEST(PairContacts, ImpulseClampsWhileTheWipeoutJudgesTheFullMagnitude) {
  struct Case {
    float x;
    uint8_t options;
    float applied;
    const char* started;
  } cases[] = {
      {30.0f, 0, 30.0f, nullptr},               // below the bump threshold
      {40.0f, 0, 40.0f, "stumble"},
      {599.0f, 0, 555.55554f, "stumble"},       // clamped, not past the wipeout threshold
      {600.0f, 0, 555.55554f, "wipeout"},       // clamped, the full value wipes out
      {-600.0f, 0, -555.55554f, "wipeout"},
      {600.0f, RIDER_OPTION_NO_CONTACT_WIPEOUT, 555.55554f, "stumble"},
  };
  for (const Case& k : cases) {
    PairRig r;
    r.d.options = k.options;
    // A unit vector along +x, so the velocity change can be read straight from component 0.
    const float u[4] = {1, 0, 0, 0};
    ASSERT_EQ(rider_contact_impulse_apply(&r.a.c, &r.b.c, &r.a.ctx, k.x, u, 0), 0) << k.x;
    EXPECT_FLOAT_EQ(r.a.body->velocity[0], k.applied) << k.x;
    if (!k.started) {
      EXPECT_TRUE(r.d.log.empty()) << k.x;
      continue;
    }
    ASSERT_EQ(r.d.log.size(), 1u) << k.x;
    EXPECT_EQ(r.d.log[0], k.started) << k.x;
    EXPECT_FLOAT_EQ(r.d.impacts[0].strength, k.applied) << k.x;
  }
}

// An impulse of 700 is past the wipeout threshold in every row, so exactly one clip is chosen. For
// a front hit 5 & 1 = 1 gives 331 and 4 & 1 = 0 gives 330; from behind 4 mod 3 = 1 gives 335.
TEST(PairContacts, WipeoutClipFollowsTheHitDirectionOnTheBody) {
  struct Case {
    float u[4];
    uint32_t random;
    int32_t id;
  } cases[] = {
      {{0, 1, 0, 0}, 5, 331},   // from the front: 330 plus the low bit
      {{0, 1, 0, 0}, 4, 330},
      {{0, -1, 0, 0}, 4, 335},  // from behind: the slow rear set by random mod 3
      {{0, 0, 1, 0}, 0, 331},   // from above
      {{1, 0, 0, 0}, 0, 328},   // the side
      {{-1, 0, 0, 0}, 0, 329},
  };
  for (const Case& k : cases) {
    PairRig r;
    // Sets elements 0, 5 and 10, the diagonal of the rotation part, so a direction in the world is
    // the same direction on the body.
    for (int i = 0; i < 3; ++i) r.a.body->model_matrix[i * 4 + i] = 1.0f;
    // The random value is read from b's rig although a takes the hit. The first two rows differ in
    // nothing else and expect different clips.
    r.b.d.random = {k.random};
    ASSERT_EQ(rider_contact_impulse_apply(&r.a.c, &r.b.c, &r.a.ctx, 700.0f, k.u, 0), 0);
    ASSERT_EQ(r.d.wipeout_ids.size(), 1u);
    EXPECT_EQ(r.d.wipeout_ids[0], k.id) << k.u[0] << " " << k.u[1] << " " << k.u[2];
  }
}

TEST(PairContacts, RidersInTheAirGetANewFlightAndBoardsInTheAirNeverFall) {
  PairRig r;
  r.a.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  r.a.body->position[2] = 300.0f;
  const float u[4] = {0, 0, 1, 0};
  ASSERT_EQ(rider_contact_impulse_apply(&r.a.c, &r.b.c, &r.a.ctx, 100.0f, u, 0), 0);
  EXPECT_FLOAT_EQ(r.a.body->velocity[2], 100.0f);  // not projected onto the ground
  // The flight is started again from the body: it takes over the velocity after the impulse and
  // the present position, height 300 included.
  EXPECT_FLOAT_EQ(r.a.flight.velocity[2], 100.0f);
  EXPECT_FLOAT_EQ(r.a.flight.position[2], 300.0f);
  EXPECT_EQ(r.d.log, (std::vector<std::string>{"stumble"}));

  PairRig q;
  q.a.state(RIDER_MODE_BOARD, RIDER_SUB_CRUISE);
  // 5000 is far past the wipeout threshold, yet an airborne board starts neither a stumble nor a
  // wipeout. It still gets a new flight with the clamped velocity.
  q.a.c.board_airborne = 1;
  ASSERT_EQ(rider_contact_impulse_apply(&q.a.c, &q.b.c, &q.a.ctx, 5000.0f, u, 0), 0);
  EXPECT_FLOAT_EQ(q.a.flight.velocity[2], 555.55554f);
  EXPECT_TRUE(q.d.log.empty());

  PairRig m;
  m.a.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  // An airborne rider without a flight record cannot take the new velocity, so the impulse fails
  // instead of being dropped silently.
  m.a.c.airborne_motion = nullptr;
  EXPECT_EQ(rider_contact_impulse_apply(&m.a.c, &m.b.c, &m.a.ctx, 100.0f, u, 0), ZARN_ENODATA);
}

// The range includes its end, 150. In front means a positive component along the facing direction
// +y, so a rider level with the side, at 0, is not reached.
TEST(PairContacts, AttackReachesRidersInFrontWithinRange) {
  struct Case {
    float x, y;
    uint32_t guard_flags;
    bool hit;
  } cases[] = {
      {0.0f, 150.0f, 0, true},
      {0.0f, 150.0001f, 0, false},
      {0.0f, -100.0f, 0, false},  // behind
      {100.0f, 0.0f, 0, false},   // level with the attacker's side: not in front
      {0.0f, 100.0f, 1, false},   // a guarding clip protects
      {0.0f, 100.0f, 3, true},    // its second flag lifts the guard
  };
  for (const Case& k : cases) {
    PairRig r;
    // No sphere contact, so whatever is logged comes from the attack alone.
    r.d.touch = 0;
    r.d.clips[&r.a.c] = {RIDER_ATTACK_KIND, 1};
    r.d.clips[&r.b.c] = {RIDER_GUARD_KIND, k.guard_flags};
    r.b.body->position[0] = k.x;
    r.b.body->position[1] = k.y;
    r.tick(10);
    ASSERT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), 0);
    EXPECT_EQ(!r.d.log.empty(), k.hit) << k.x << " " << k.y << " " << k.guard_flags;
    if (!k.hit) continue;
    // (0.5 + 0.5) x 599.974 does not pass the wipeout threshold: a stumble, clamped.
    EXPECT_EQ(r.d.log[0], "stumble");
    EXPECT_FLOAT_EQ(r.b.body->velocity[1], 555.55554f);
    // The attack is stamped on the victim's entry for the attacking rider, here b's entry for slot
    // 0.
    EXPECT_EQ(rider_pair_attack_tick(&r.b.rider->nearby.pair[0]), 10);
    EXPECT_EQ(r.entry(0, 0, 1)[2], 4);  // an attack that stumbles
  }
}

// A clip record is required only where its flags decide something: for the resolved rider's
// attack, and for the other rider's guard when there is an attack to stop. In the last row the
// other rider has no record either, but its clip is no guard.
TEST(PairContacts, ClipsThatNeedTheirRecord) {
  struct Case {
    int32_t attacker_kind, other_kind;
    bool attacker_record, other_record;
    int expected;
  } cases[] = {
      {RIDER_ATTACK_KIND, 0, false, true, ZARN_ENODATA},                // the attack cannot be judged
      {RIDER_GUARD_KIND, 0, false, true, 0},                            // not an attack: no record read
      {RIDER_ATTACK_KIND, RIDER_GUARD_KIND, true, false, ZARN_ENODATA}, // the guard cannot be judged
      {RIDER_ATTACK_KIND, RIDER_ATTACK_KIND, true, false, 0},
  };
  for (const Case& k : cases) {
    PairRig r;
    r.d.touch = 0;
    r.d.clips[&r.a.c] = {k.attacker_kind, 1};
    r.d.clips[&r.b.c] = {k.other_kind, 1};
    if (!k.attacker_record) r.d.no_record[&r.a.c] = 1;
    if (!k.other_record) r.d.no_record[&r.b.c] = 1;
    r.tick(10);
    EXPECT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), k.expected) << k.attacker_kind << " " << k.other_kind;
  }
  PairRig r;
  // The player is required even though neither rider has a clip here.
  r.a.c.anim_player = nullptr;
  EXPECT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), ZARN_ENODATA);
}

TEST(PairContacts, SessionRidersBySelectionSlot) {
  ControlRig a;
  RiderPairOps o = *rider_pair_ops_unbuilt();
  rider_pair_ops_fill_session(&o);
  // Selection 4 and array place 2 differ on purpose: the lookup must go by the rider's selection,
  // so slot 4 finds it and slot 2 finds nobody.
  a.rider->select.selection = 4;
  a.session->riders[2] = a.rider.get();
  a.session->rider_count = 5;
  RiderControl* out = nullptr;
  EXPECT_EQ(o.session_rider(nullptr, a.session.get(), 4, &out), 0);
  EXPECT_EQ(out, &a.c);
  EXPECT_EQ(o.session_rider(nullptr, a.session.get(), 2, &out), ZARN_ENODATA);
  int32_t n = 0;
  EXPECT_EQ(o.session_rider_count(nullptr, a.session.get(), &n), 0);
  EXPECT_EQ(n, 5);
}

TEST(PairContacts, SessionRiderLookupStaysBelowTheCount) {
  PairRig r;
  ControlRig extra;
  r.d.riders[2] = &extra.c;  // filled past the count: not a rider of the race
  r.d.riders[3] = &extra.c;
  r.d.count = 4;
  extra.c.body = nullptr;  // a record without its body is no rider either
  struct Case {
    uint32_t slot;
    int rc;
    RiderControl* rider;
  } cases[] = {{0, 0, &r.a.c}, {1, 0, &r.b.c}, {3, ZARN_ENODATA, nullptr}, {5, ZARN_ENODATA, nullptr}};
  for (const Case& k : cases) {
    RiderControl* out = nullptr;
    const int rc = rider_pair_session_rider(r.a.ctx.session, k.slot, &out);
    EXPECT_EQ(rc, k.rc) << k.slot;
    if (k.rider) {
      EXPECT_EQ(out, k.rider) << k.slot;
    }
  }
  // Slot 3 now has a complete record, so only the count can reject it; slot 2 is the last one
  // below the count.
  r.d.count = 3;
  extra.c.body = r.a.c.body;
  RiderControl* out = nullptr;
  EXPECT_EQ(rider_pair_session_rider(r.a.ctx.session, 3, &out), ZARN_ENODATA);
  EXPECT_EQ(rider_pair_session_rider(r.a.ctx.session, 2, &out), 0);
  EXPECT_EQ(out, &extra.c);
  // The body belongs to a's rig, so the borrowed pointer is dropped before extra is destroyed,
  // which happens ahead of r.
  extra.c.body = nullptr;
}

// A plain contact gives 1 point, or 2 with a wipeout; an attack gives 4, or 6 with a wipeout. The
// level is the points divided by 5, rounded down, so only the 6 reaches level 1. Feedback is given
// only for an attack that wipes out.
TEST(RivalTable, EachHitAddsItsPoints) {
  struct Case {
    uint8_t attack, wiped;
    uint8_t points;
  } cases[] = {{0, 0, 1}, {0, 1, 2}, {1, 0, 4}, {1, 1, 6}};
  for (const Case& k : cases) {
    PairRig r;
    ASSERT_EQ(rival_points_add(&r.b.c, &r.a.c, &r.a.ctx, k.attack, k.wiped), 0);
    EXPECT_EQ(r.entry(0, 0, 1)[2], k.points);
    EXPECT_EQ(r.entry(0, 0, 1)[1], k.points / 5);
    EXPECT_EQ(r.d.hits, k.attack && k.wiped ? 1 : 0);
  }
}

// The gain is added first, then the limit of the kind is applied, and the level ends as points /
// 5. Kind 1 with 17 + 4 = 21 reaches 20 and turns into kind 3 with 10 points, level 2. Kind 2 with
// 19 + 2 = 21 would be level 4, past its cap, and is held at level 3 with 15.
TEST(RivalTable, GainsRaiseLevelsWithTheRulesOfEachKind) {
  struct Case {
    uint8_t kind, level, points;
    int32_t gain;
    uint8_t kind2, level2, points2;
  } cases[] = {
      {0, 0, 3, 1, 0, 0, 4},    // no multiple of 5 crossed
      {0, 0, 4, 1, 0, 1, 5},    // level 1
      {0, 2, 13, 4, 0, 2, 10},  // kind 0 at 15 or more: back to 10
      {0, 2, 12, 2, 0, 2, 14},  // not raised
      {0, 3, 2, 1, 0, 0, 3},    // not raised: the level follows the points down
      {1, 3, 17, 4, 3, 2, 10},  // kind 1 at 20 becomes kind 3
      {1, 2, 14, 1, 1, 3, 15},
      {2, 0, 3, 1, 2, 0, 4},
      {2, 2, 14, 2, 2, 3, 16},  // cap 3 reached
      {2, 3, 19, 2, 2, 3, 15},  // past cap 3: held there with 15
      {3, 0, 4, 6, 3, 2, 10},
      {3, 4, 19, 6, 3, 4, 20},  // past cap 4: held there with 20
      {5, 0, 9, 1, 5, 2, 10},   // an unknown kind just counts
      // The edges of the kind 0 and kind 1 rules.
      {0, 2, 14, 1, 0, 2, 10},
      {1, 3, 19, 1, 3, 2, 10},
  };
  for (const Case& k : cases) {
    uint8_t e[3] = {k.kind, k.level, k.points};
    int raised = 0;
    rival_entry_gain(e, k.gain, &raised);
    EXPECT_EQ(e[0], k.kind2) << (int)k.kind << " " << (int)k.points << " +" << k.gain;
    EXPECT_EQ(e[1], k.level2) << (int)k.kind << " " << (int)k.points << " +" << k.gain;
    EXPECT_EQ(e[2], k.points2) << (int)k.kind << " " << (int)k.points << " +" << k.gain;
  }
}

// Each step takes 3 points, not below 0, and then applies limits to what is left. Kind 0 with 18
// has 15 left and drops to 10, while 17 just becomes 14. Kind 3 with 7 has 4 left, under 5, and
// turns into kind 1 with 15.
TEST(RivalTable, DecayFollowsItsTable) {
  struct Case {
    uint8_t kind, points;
    uint8_t kind2, level2, points2;
  } cases[] = {
      {0, 2, 0, 0, 0},   {0, 12, 0, 1, 9},  {0, 18, 0, 2, 10}, {1, 23, 3, 2, 10}, {1, 22, 1, 3, 19},
      {3, 28, 3, 4, 20}, {3, 7, 1, 3, 15},  {3, 15, 3, 2, 12}, {2, 7, 2, 1, 4},   {2, 23, 2, 3, 15},
      {2, 15, 2, 2, 12},
      // The edges of each rule.
      {0, 17, 0, 2, 14}, {2, 22, 2, 3, 19}, {3, 27, 3, 4, 24}, {3, 8, 3, 1, 5}, {2, 8, 2, 1, 5},
  };
  for (const Case& k : cases) {
    // Level 9 fits none of the expected results, so a level that was not worked out again from the
    // points would show.
    uint8_t e[3] = {k.kind, 9, k.points};
    rival_entry_decay(e, nullptr);
    EXPECT_EQ(e[0], k.kind2) << (int)k.kind << " " << (int)k.points;
    EXPECT_EQ(e[1], k.level2) << (int)k.kind << " " << (int)k.points;
    EXPECT_EQ(e[2], k.points2) << (int)k.kind << " " << (int)k.points;
  }
}

TEST(RivalTable, DecayLatchesItsErrorAndResumesWhereItStopped) {
  PairRig r;
  RivalLinks links = r.d.links;
  for (uint32_t h = 0; h < RIDER_COUNT; ++h) r.entry(0, 0, h)[2] = 12;
  // The career record goes missing; the walk stopped at entry 5 before.
  links.career = nullptr;
  links.notice_flags = nullptr;
  RivalDecay decay = {};
  decay.character = 5;
  EXPECT_EQ(rival_table_decay_step(&decay, &links, r.profile.get()), ZARN_ENODATA);
  EXPECT_EQ(decay.character, 5u);
  // Good links do not help while decay.error is set; the caller has to clear it before the walk
  // goes on.
  EXPECT_EQ(rival_table_decay_step(&decay, &r.d.links, r.profile.get()), ZARN_ENODATA);  // latched
  decay.error = 0;
  EXPECT_EQ(rival_table_decay_step(&decay, &r.d.links, r.profile.get()), 0);
  // Entries 0 to 4 keep their 12 because the walk resumes at 5. Entry 5 has 12 - 3 = 9 and not 6,
  // so the failed step had not touched it.
  for (uint32_t h = 0; h < RIDER_COUNT; ++h) EXPECT_EQ(r.entry(0, 0, h)[2], h < 5 ? 12 : 9) << h;
  // A finished walk leaves both counters at 0, ready for the next one.
  EXPECT_EQ(decay.player, 0u);
  EXPECT_EQ(decay.character, 0u);
  EXPECT_EQ(rival_table_decay_step(&decay, &r.d.links, nullptr), ZARN_EINVAL);
}

// The draw lies between 15 and 22 and the points must be greater, which makes 15 and 23
// independent of the random value. A raised notice stays flagged at 5 points and is cleared at 4.
TEST(RivalTable, NoticesNeedEnoughPointsAndClearAtFour) {
  PairRig r;
  // 15 points never beat (random & 7) + 15; 23 always do.
  EXPECT_EQ(rival_notice_update(&r.d.links, 3, 15), 0);
  EXPECT_EQ(r.career->award_notice_count, 0);
  EXPECT_EQ(rival_notice_update(&r.d.links, 3, 23), 0);
  ASSERT_EQ(r.career->award_notice_count, 1);
  EXPECT_GE(r.career->award_notices[0].id, 94u);
  EXPECT_LE(r.career->award_notices[0].id, 96u);
  EXPECT_EQ(r.notice_flags, 1u << 15);
  EXPECT_EQ(rival_notice_update(&r.d.links, 3, 23), 0);  // raised once
  EXPECT_EQ(r.career->award_notice_count, 1);
  EXPECT_EQ(rival_notice_update(&r.d.links, 3, 5), 0);
  EXPECT_EQ(r.notice_flags, 1u << 15);
  EXPECT_EQ(rival_notice_update(&r.d.links, 3, 4), 0);
  EXPECT_EQ(r.notice_flags, 0u);
  // The player's own character and the event kinds 1..9 raise nothing.
  EXPECT_EQ(rival_notice_update(&r.d.links, 0, 30), 0);
  RivalLinks event = r.d.links;
  event.event_kind = 4;
  EXPECT_EQ(rival_notice_update(&event, 3, 30), 0);
  EXPECT_EQ(r.career->award_notice_count, 1);
  EXPECT_EQ(rival_notice_update(&r.d.links, 10, 30), ZARN_ERANGE);
}

}  // namespace

namespace {

// A fast rider hit from behind picks from all six rear clips, not only the slow three.
TEST(PairContacts, AFastRearHitPicksFromTheWholeRearSet) {
  PairRig r;
  for (int i = 0; i < 3; ++i) r.a.body->model_matrix[i * 4 + i] = 1.0f;
  // Speed is the only difference from the slow rear hit with the same random value 4. That one
  // gives clip 335, this one 336, which the slow choice by random mod 3 would not give.
  r.a.body->velocity[1] = -3000.0f;  // past the fast wipeout speed
  r.b.d.random = {4};
  const float u[4] = {0, -1, 0, 0};
  ASSERT_EQ(rider_contact_impulse_apply(&r.a.c, &r.b.c, &r.a.ctx, 700.0f, u, 0), 0);
  ASSERT_EQ(r.d.wipeout_ids.size(), 1u);
  EXPECT_EQ(r.d.wipeout_ids[0], 336);
}

// A moving attacker pushes half along the line to its victim and half along its own motion.
TEST(PairContacts, AMovingAttackerPushesAlongItsMotionToo) {
  PairRig r;
  r.d.touch = 0;
  r.d.clips[&r.a.c] = {RIDER_ATTACK_KIND, 1};
  r.b.body->position[1] = 100.0f;
  // At right angles to the line from a to b, which runs along +y, so each half of the push shows
  // in a component of its own.
  r.a.body->velocity[0] = 100.0f;
  r.tick(10);
  ASSERT_EQ(rider_pair_contact_resolve(&r.a.c, &r.a.ctx), 0);
  ASSERT_EQ(r.d.log.size(), 1u);
  EXPECT_GT(r.b.body->velocity[0], 100.0f);
  // Equal components mean that the two directions have equal weight; a push along the line alone
  // would leave component 0 at 0.
  EXPECT_FLOAT_EQ(r.b.body->velocity[0], r.b.body->velocity[1]);
}

// Only the first player's attacks raise award notices of the rival table.
TEST(RivalTable, AnAttackerInSlotOneRaisesNoNotice) {
  for (uint32_t slot : {0u, 1u}) {
    PairRig r;
    RiderControl* attacker = slot == 0 ? &r.a.c : &r.b.c;
    RiderControl* victim = slot == 0 ? &r.b.c : &r.a.c;
    // The victim is never the first player's own character, who gets no notice of itself.
    r.d.stats[victim].character = 3;
    // The row is the attacking rider's character, which the rig sets equal to its slot; the column
    // is the character 3 just given to the victim.
    const uint32_t a_char = slot == 0 ? 0u : 1u, v_char = 3;
    r.entry(0, a_char, v_char)[2] = 20;
    ASSERT_EQ(rival_points_add(victim, attacker, &r.a.ctx, 1, 1), 0) << slot;
    // Both rounds use the same points and the same kind of hit, so the different count comes from
    // who attacked.
    EXPECT_EQ(r.career->award_notice_count, slot == 0 ? 1 : 0) << slot;
  }
}

}  // namespace
