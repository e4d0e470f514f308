/*
 * Tests the life of an avalanche run, from start through stepping, release, stop and retire to the
 * capture and restore of its state. RunFixture owns a rig, builds groups of members with matching
 * path data and retires the system after the test; RestoreFixture adds a restore request and the
 * section of bytes it reads. The usual path is build, then particles or injected errors, then a
 * start or a restore, then steps whose cursors, holds, counters and trail are compared. Time
 * becomes frames at 30 a second, so an expected cursor follows from t x 30.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "game/actors/actor.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/game/avalanche/avalanche_rig.h"
#include "tests/support/avalanche_data_builder.h"

namespace {

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f are equal as floats but
// differ here, and a NaN can equal itself.
uint32_t bits(float f) { return x87_bits32(f); }

// Registers groups of members with paths of the given point counts (frames = points) and
// installs matching data; groups[g] lists its members' points in registration order.
struct RunFixture : ::testing::Test {
  AvalancheRig rig;
  // members[g][k] is the k-th member given for group id g + 1. The pointers belong to the system,
  // so they are good until it is retired; build fills the table anew.
  std::vector<std::vector<AvalancheMember*>> members;
  // particles() hands the rig's view the addresses of these two fields, so they live in the
  // fixture and not in a test's locals.
  int zone_values[16] = {};
  int base_state = 0;

  void SetUp() override { ASSERT_EQ(avalanche_system_init(rig.s()), ZARN_OK); }
  void TearDown() override {
    int done = 0;
    // Injected errors and holds are cleared first, because with any of them still set the retire
    // below could be refused on each try.
    rig.world_return_error = rig.sound_return_error = 0;
    rig.retire_hold = rig.stop_hold = 0;
    int rc = 0;
    // A retire may need more than one call, so it is repeated until it reports done. Four tries
    // bound the loop, and the last status is printed if it still has not finished.
    for (int k = 0; k < 4 && !done; ++k) rc = avalanche_retire_self(rig.s(), &done);
    EXPECT_EQ(done, 1) << rc;
  }

  struct Spec {
    uint32_t points;
    int32_t kind = 0;
    float fade_in = 0, fade_out = 0, speed = 1.0f;
    std::vector<AvalanchePoint> path = {};
  };

  // Groups are numbered from 1 in the order given.
  void build(const std::vector<std::vector<Spec>>& groups,
             const std::vector<std::vector<std::pair<uint16_t, uint16_t>>>& events = {}) {
    // An empty data set is loaded first and the members are added on top of it; the data that
    // describes them is put in place at the end, once the frame counts are known.
    ASSERT_EQ(rig.load(AvalancheDataBuilder().finish()), ZARN_OK);
    members.assign(groups.size(), {});
    for (size_t g = 0; g < groups.size(); ++g) {
      for (const Spec& m : groups[g]) {
        WorldObject* o = rig.object((float)g, 2.0f, 3.0f);
        ASSERT_EQ(avalanche_member_add(rig.s(), (int32_t)g + 1, o, 1.0f, 0, 0, m.speed, m.kind), ZARN_OK);
        AvalancheMember* a = rig.s()->members[rig.s()->member_count - 1];
        // The add call is not told the frame count or the fades, so they are written straight into
        // the member. frames has to agree with the number of points written for it below, since
        // that is how far a run walks the path.
        a->frames = (float)m.points;
        a->fade_in = m.fade_in;
        a->fade_out = m.fade_out;
        members[g].push_back(a);
      }
    }
    AvalancheDataBuilder b;
    // Both loops run backwards, so the data lists the newest group and the newest member first, as
    // the group lists do. The builder gets no ids, so this order alone ties a path to its member.
    for (size_t g = groups.size(); g-- > 0;) {
      for (size_t k = groups[g].size(); k-- > 0;) {
        const Spec& m = groups[g][k];
        std::vector<AvalanchePoint> path = m.path;
        // Points given by the test come first and the rest are generated. A two-point member with
        // a two-point path gets none added.
        for (uint32_t p = (uint32_t)path.size(); p < m.points; ++p) {
          AvalanchePoint q = slide_point((uint8_t)(40 + 3 * p));
          // The x step cycles through 1, 2, 3 and is never 0, so each generated point moves the
          // chunk. Adding k shifts the cycle, so neighbouring members take different paths: at
          // point 0, member 0 steps 1 and member 1 steps 2.
          q.step[0] = (int8_t)(1 + (p + k) % 3);
          q.axis[0] = (int8_t)(p % 5);
          // The cast keeps the low 8 bits, so rotation wraps: in group 0, point 16 gives 272,
          // stored as 16.
          q.rotation = (uint8_t)(17 * p + 5 * g);
          path.push_back(q);
        }
        b.member(10.0f * (float)g, 0.5f * (float)k, -1.0f, path);
      }
      // events may be shorter than groups; a group past its end gets an empty event list.
      b.trailer({}, g < events.size() ? events[g] : std::vector<std::pair<uint16_t, uint16_t>>{});
    }
    rig.data.push_back(b.finish());
    // The system is given a pointer into the buffer kept by the rig, so the buffer must be stored
    // in rig.data before its address is taken.
    rig.s()->data = rig.data.back().data();
    rig.s()->data_size = rig.data.back().size();
    rig.s()->dropped = 0;
  }

  // Call it after build, which creates the member, and before the start, during which the emitter
  // is set up. The three floats go in as raw bits at their places among the parameters.
  void particles(AvalancheMember* m) {
    m->has_particles = 1;
    m->particle_params[0] = 2;
    const float rate = 3.0f, life = 1.5f, spread = 0.5f;
    memcpy(&m->particle_params[2], &rate, 4);
    memcpy(&m->particle_params[5], &life, 4);
    memcpy(&m->particle_params[7], &spread, 4);
    rig.view.base_state = &base_state;
    rig.view.zone12 = (const float*)zone_values;
  }

  AvalancheRun* run(uint32_t slot) { return rig.s()->runs[slot]; }
};

using AvalancheRuns = RunFixture;

TEST_F(AvalancheRuns, StartBindsEveryMemberAndTakesItsHolds) {
  build({{{5}, {6}, {7}}});
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  ASSERT_EQ(slot, 0u);
  AvalancheRun* r = run(0);
  ASSERT_NE(r, nullptr);
  // holds is a set of bits, one for each thing borrowed or counted. 7 is all three; a later test
  // shows that 4 is the bit left when the world refuses its return.
  EXPECT_EQ(r->holds, 7);
  EXPECT_EQ(r->chunk_count, 3u);
  EXPECT_EQ(r->rumble_joined, 1);
  EXPECT_EQ(r->started_counted, 1);
  EXPECT_EQ(rig.counters.running, 1u);
  EXPECT_EQ(rig.counters.started, 1u);
  EXPECT_EQ(rig.world_borrows, 1);
  EXPECT_EQ(rig.sound_borrows, 1);
  EXPECT_EQ(rig.rumble.users, 1u);
  EXPECT_EQ(rig.rumble.playing, 1);
  // Chunks are handed out upward in group-list order (newest member first) and the run's
  // list is headed by the last one taken.
  EXPECT_EQ(members[0][2]->chunk, &rig.s()->chunks[0]);
  EXPECT_EQ(members[0][0]->chunk, &rig.s()->chunks[2]);
  EXPECT_EQ(r->chunks, &rig.s()->chunks[2]);
  EXPECT_EQ(r->chunk_array[0], &rig.s()->chunks[2]);
  const AvalancheChunk& c = rig.s()->chunks[0];
  EXPECT_EQ(c.member, members[0][2]);
  EXPECT_EQ(c.display_position[0], 0.0f);
  EXPECT_EQ(c.display_position[1], 2.0f);
  EXPECT_EQ(c.display_colour[3], 1.0f);
  EXPECT_EQ(c.position[0], members[0][2]->start[0]);
  // The stop has to undo each thing the start took, so the checks below mirror those above:
  // borrows against returns, both counters back to 0, no rumble user left.
  EXPECT_EQ(avalanche_run_stop(rig.s(), 0), ZARN_OK);
  EXPECT_EQ(rig.run_count(), 0);
  EXPECT_EQ(rig.world_returns, 1);
  EXPECT_EQ(rig.sound_returns, 1);
  EXPECT_EQ(rig.counters.running, 0u);
  EXPECT_EQ(rig.counters.started, 0u);
  EXPECT_EQ(rig.rumble.users, 0u);
  EXPECT_EQ(rig.stops, std::vector<int32_t>{7});
  // All chunks are looked at, not just the three used, so a chunk left bound by mistake anywhere
  // would show.
  for (const AvalancheChunk& k : rig.s()->chunks) EXPECT_EQ(k.member, nullptr);
}

TEST_F(AvalancheRuns, ARunningGroupOrASeventeenthRunStartsNothing) {
  // Seventeen groups of one member need 17 chunks, well under the 64 there are, so it is the 16
  // run slots that give out first.
  std::vector<std::vector<Spec>> groups(17, std::vector<Spec>{{3}});
  build(groups);
  uint32_t slot = 0;
  for (int32_t g = 1; g <= 16; ++g) {
    ASSERT_EQ(rig.start(g, &slot), ZARN_OK);
    ASSERT_EQ(slot, (uint32_t)g - 1);
  }
  const int borrows = rig.world_borrows;
  // Three reasons for starting nothing: group 3 is already running, group 17 finds no free slot,
  // and 99 names no group. None of them is an error, so the caller has to look at the slot and not
  // at the status.
  for (int32_t g : {3, 17, 99}) {
    SCOPED_TRACE(g);
    // Set to a valid number beforehand, so the check proves that the call itself writes the
    // no-slot value.
    slot = 5;
    EXPECT_EQ(rig.start(g, &slot), ZARN_OK);
    EXPECT_EQ(slot, AVALANCHE_NO_SLOT);
    EXPECT_EQ(rig.run_count(), 16);
    EXPECT_EQ(rig.world_borrows, borrows);
    EXPECT_EQ(members[16][0]->chunk, nullptr);
  }
  EXPECT_EQ(rig.counters.running, 16u);
  EXPECT_EQ(rig.rumble.users, 16u);
  // Sixteen runs share one rumble: the first user starts the sound and the others join it, which
  // is why users is 16 while plays stays 1.
  EXPECT_EQ(rig.plays, 1);
}

TEST_F(AvalancheRuns, TooFewChunksLeaveNoRunAndNoChunkTaken) {
  build({{{3}, {3}, {3}}});
  // A chunk waiting for its reset is not free. Marking chunks 0 to 61 leaves two for three
  // members, so the start runs short part of the way and must give back what it took.
  for (int k = 0; k < 62; ++k) rig.s()->chunks[k].reset_pending = 1;
  uint32_t slot = 0;
  EXPECT_EQ(rig.start(1, &slot), ZARN_OK);
  EXPECT_EQ(slot, AVALANCHE_NO_SLOT);
  EXPECT_EQ(rig.run_count(), 0);
  for (AvalancheMember* m : members[0]) EXPECT_EQ(m->chunk, nullptr);
  for (int k = 62; k < 64; ++k) {
    EXPECT_EQ(rig.s()->chunks[k].member, nullptr);
    EXPECT_EQ(rig.s()->chunks[k].reset_pending, 0);
  }
  EXPECT_EQ(rig.counters.running, 0u);
  EXPECT_EQ(rig.counters.started, 0u);
  // Returns are compared with borrows and not with 0, so the test holds whether the shortage is
  // met before or after the borrowing.
  EXPECT_EQ(rig.world_returns, rig.world_borrows);
  EXPECT_EQ(rig.sound_returns, rig.sound_borrows);
  EXPECT_EQ(rig.rumble.users, 0u);
  // The flags were set by hand with no reset behind them, so they are taken away by hand before
  // TearDown retires the system.
  for (int k = 0; k < 62; ++k) rig.s()->chunks[k].reset_pending = 0;
}

TEST_F(AvalancheRuns, StartChecksRefuseBeforeAnythingIsTaken) {
  // The set functions capture nothing, so they convert to plain function pointers and reach the
  // test through the fixture passed in.
  struct Case {
    const char* name;
    void (*set)(RunFixture*);
    int want;
  } cases[] = {
      {"race counters busy", [](RunFixture* f) { f->rig.counters.busy = 1; }, ZARN_EBUSY},
      {"restore in progress", [](RunFixture* f) { f->rig.s()->restore_busy = 1; }, ZARN_EBUSY},
      {"no race counters", [](RunFixture* f) { f->rig.counters_present = false; }, ZARN_ENODATA},
      {"links not of this context", [](RunFixture* f) { f->rig.links_error = ZARN_ENODATA; }, ZARN_ENODATA},
      {"event past the members", [](RunFixture* f) { f->rig.s()->groups->events[0].member = 2; }, ZARN_ENOTSUP},
      {"negative speed", [](RunFixture* f) { f->members[0][0]->speed = -1.0f; }, ZARN_ENOTSUP},
      {"frames below 2", [](RunFixture* f) { f->members[0][0]->frames = 1.5f; }, ZARN_ENOTSUP},
      {"negative step", [](RunFixture*) { avalanche_control_get()->step = -0.01f; }, ZARN_ENOTSUP},
      {"running count full", [](RunFixture* f) { f->rig.counters.running = 0xFFFFFFFFu; }, ZARN_EOVERFLOW},
      {"world borrow refused", [](RunFixture* f) { f->rig.world_borrow_error = ZARN_EBUSY; }, ZARN_EBUSY},
      {"sound borrow refused", [](RunFixture* f) { f->rig.sound_borrow_error = ZARN_EBUSY; }, ZARN_EBUSY},
      {"path past the data", [](RunFixture* f) { f->rig.s()->data_size -= 9; }, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AvalancheRig& r = rig;
    // Each case builds its own two members, numbered 0 and 1, with one event for member 1 at frame
    // 0. The case that sets the event's member to 2 is therefore just one past the end.
    build({{{3}, {4}}}, {{{1, 0}}});
    // The data is applied now so that the groups and events exist when the case alters them; the
    // start then meets the altered values.
    ASSERT_EQ(avalanche_data_apply(r.s()), ZARN_OK);
    c.set(this);
    uint32_t slot = 0;
    EXPECT_EQ(rig.start(1, &slot), c.want);
    EXPECT_EQ(slot, AVALANCHE_NO_SLOT);
    EXPECT_EQ(r.run_count(), 0);
    // The pairs are compared with each other because a case refused at one borrow may already have
    // made the other, which then has to be returned.
    EXPECT_EQ(r.world_borrows, r.world_returns);
    EXPECT_EQ(r.sound_borrows, r.sound_returns);
    EXPECT_EQ(members[0][0]->chunk, nullptr);
    // Everything a case may have changed outside its own members is set back, or the next case
    // would be refused for this case's reason.
    r.counters = {};
    r.counters_present = true;
    r.links_error = r.world_borrow_error = r.sound_borrow_error = 0;
    r.s()->restore_busy = 0;
    avalanche_control_get()->step = 0.009f;
    int done = 0;
    // Retiring drops the groups, so the next build numbers its members from an empty system again.
    ASSERT_EQ(avalanche_retire_self(r.s(), &done), ZARN_OK);
  }
}

TEST_F(AvalancheRuns, TwoFramesUsePointZeroOnly) {
  AvalanchePoint p0 = slide_point(100), p1 = slide_point(200);
  p0.step[0] = 3;
  // The second point gets a step far from the first one's, so any use of it would throw the
  // position off by much more than rounding could.
  p1.step[0] = 50;
  build({{{2, 0, 0, 0, 1.0f, {p0, p1}}}});
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  AvalancheChunk* c = members[0][0]->chunk;
  AvalancheRun* r = run(slot);
  const float start = members[0][0]->start[0];
  struct Case {
    float t;
    float frac;
  } cases[] = {{0.0f, 0.0f}, {1.0f / 60.0f, 0.5f}, {0.04f, 1.0f}, {0.05f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.t);
    // Starts at 1 so that the step must write 0 itself while the two frames are not yet over.
    int finished = 1;
    ASSERT_EQ(avalanche_chunk_step(r, c, k.t, 0, 1, &finished), ZARN_OK);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(c->cursor, 0);
    // position is where the current segment begins, and it stays at the start as long as the
    // cursor is 0; the movement inside the segment shows in display_position alone.
    EXPECT_EQ(c->position[0], start);
    const float f = x87_store_f32(x87_mul_f32_f32(k.t, 30.0f));
    const float frac = k.frac == 1.0f ? 1.0f : x87_store_f32(x87_sub_f32_f32(f, 0.0f));
    // The expected x is start + 2 x frac x 3, so half a frame moves it by 3 and a full one by 6.
    // Each product is stored to 32 bits before the next, because the comparison is exact and a
    // different rounding order could change the last bit.
    const float want = x87_store_f32(x87_add_f32(x87_load_f32(start), x87_store_f32(x87_mul_f32_f32(x87_store_f32(x87_mul_f32_f32(2.0f, frac)), 3.0f))));
    EXPECT_EQ(bits(c->display_position[0]), bits(want));
  }
  int finished = 0;
  // 0.07 s is 2.1 frames, past the 2 the member has, so the chunk reports that it is finished.
  ASSERT_EQ(avalanche_chunk_step(r, c, 0.07f, 1, 1, &finished), ZARN_OK);
  EXPECT_EQ(finished, 1);
}

TEST_F(AvalancheRuns, GoingBackInTimeRestartsTheChunk) {
  build({{{12}}});
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  AvalancheChunk* c = members[0][0]->chunk;
  AvalancheRun* r = run(slot);
  int finished = 0;
  // 0.2 s x 30 puts the cursor on point 6; 0.3 s and 0.1 s below give 9 and 3 in the same way. All
  // stay under the 12 points, so the chunk does not finish.
  ASSERT_EQ(avalanche_chunk_step(r, c, 0.2f, 1, 1, &finished), ZARN_OK);
  ASSERT_EQ(c->cursor, 6);
  float at6[4], m6[16];
  memcpy(at6, c->position, sizeof at6);
  memcpy(m6, c->matrix, sizeof m6);
  ASSERT_EQ(avalanche_chunk_step(r, c, 0.3f, 1, 1, &finished), ZARN_OK);
  ASSERT_EQ(c->cursor, 9);
  // The time is earlier than the last one, and steps add up going forward, so the chunk walks
  // again from its start to point 3.
  ASSERT_EQ(avalanche_chunk_step(r, c, 0.1f, 1, 1, &finished), ZARN_OK);
  EXPECT_EQ(c->cursor, 3);
  ASSERT_EQ(avalanche_chunk_step(r, c, 0.2f, 1, 1, &finished), ZARN_OK);
  // The second walk to point 6 must match the first bit for bit, which shows that nothing from the
  // trip to point 9 is carried over.
  EXPECT_EQ(memcmp(at6, c->position, sizeof at6), 0);
  EXPECT_EQ(memcmp(m6, c->matrix, sizeof m6), 0);
  // A restart goes from the start position and the base matrix.
  ASSERT_EQ(avalanche_chunk_step(r, c, 0.0f, 1, 1, &finished), ZARN_OK);
  EXPECT_EQ(c->cursor, 0);
  EXPECT_EQ(memcmp(c->position, members[0][0]->start, 16), 0);
  EXPECT_EQ(memcmp(c->matrix, rig.view.base, 64), 0);
}

TEST_F(AvalancheRuns, AdvanceReleasesFinishedChunksAndEndsTheRun) {
  // Events are pairs of member and frame, here in rising frame order: member 0 at frame 2, member
  // 1 at 5 and member 0 at 15.
  build({{{4}, {16}}}, {{{0, 2}, {1, 5}, {0, 15}}});
  particles(members[0][0]);
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  EXPECT_EQ(rig.setups, 1u);
  avalanche_control_get()->step = 0.0625f;  // 1.875 frames an update, exactly
  // r is good only while its slot is filled. The checks below read it up to update 8, and the run
  // goes away in update 9.
  AvalancheRun* r = run(slot);
  AvalancheChunk* short_chunk = members[0][0]->chunk;
  int updates = 0;
  while (rig.s()->runs[slot] && updates < 20) {
    ASSERT_EQ(avalanche_run_advance(rig.s(), slot), ZARN_OK) << updates;
    ++updates;
    if (updates == 2) {
      EXPECT_EQ(r->event_cursor, 1u);  // frame 2 reached at 3.75, frame 5 not yet
      EXPECT_NE(short_chunk->member, nullptr);
    }
    if (updates == 7) {
      EXPECT_EQ(r->event_cursor, 2u);
    }
    if (updates == 8) {
      EXPECT_EQ(r->event_cursor, 3u);  // frame 15 reached exactly
    }
    if (updates == 3) {
      EXPECT_EQ(r->event_cursor, 2u);
      EXPECT_EQ(short_chunk->member, nullptr);  // 4 frames done at 5.625: released and reset
      EXPECT_EQ(members[0][0]->chunk, nullptr);
      EXPECT_NE(members[0][1]->chunk, nullptr);
    }
  }
  // Eight updates reach frame 15 and the ninth 16.875, past the 16 frames of the longer member.
  // With its last chunk released the run ends by itself, without a stop.
  EXPECT_EQ(updates, 9);
  EXPECT_EQ(rig.run_count(), 0);
  EXPECT_EQ(rig.counters.running, 0u);
  EXPECT_EQ(rig.world_returns, 1);
  EXPECT_GE(rig.resets, 3u);  // the set-up, then each release
  // Only the member with particles trails, once per published step.
  ASSERT_EQ(rig.trail.size(), 2u);  // updates 1 and 2; the finishing step publishes nothing
  for (const TrailPoint& p : rig.trail) {
    EXPECT_EQ(p.emitter, (uintptr_t)short_chunk->emitter);
    EXPECT_EQ(bits(p.step), 0x3C888889u);
  }
}

TEST_F(AvalancheRuns, APersistentMemberKeepsItsChunkAndItsRun) {
  // The second number of a spec is its kind, and kind 5 makes the first member persistent. The
  // other, with 3 frames, is an ordinary member for comparison.
  build({{{4, 5}, {3}}});
  particles(members[0][0]);
  // particles() sets this flag, so it has to be cleared after the call. The parameters stay filled
  // in, and the empty trail below shows that the flag decides.
  members[0][0]->has_particles = 0;
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  avalanche_control_get()->step = 0.05f;
  // Forty updates of 1.5 frames come to 60 frames, far beyond both paths. The ordinary chunk is
  // long gone by then, and the persistent one alone keeps the run alive.
  for (int k = 0; k < 40; ++k) ASSERT_EQ(avalanche_run_advance(rig.s(), slot), ZARN_OK);
  ASSERT_NE(run(slot), nullptr);
  EXPECT_NE(members[0][0]->chunk, nullptr);
  EXPECT_EQ(members[0][1]->chunk, nullptr);
  EXPECT_EQ(rig.trail.size(), 0u);
  // A forced stop releases it.
  EXPECT_EQ(avalanche_run_stop(rig.s(), slot), ZARN_OK);
  EXPECT_EQ(members[0][0]->chunk, nullptr);
}

TEST_F(AvalancheRuns, ARefusedReturnKeepsTheRunAndItsHolds) {
  build({{{3}}});
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  rig.world_return_error = ZARN_EBUSY;
  EXPECT_EQ(avalanche_run_stop(rig.s(), slot), ZARN_EBUSY);
  ASSERT_NE(run(slot), nullptr);
  // The sound and the counters were given back and their bits cleared; the world's bit stays, so a
  // later call knows what is still owed.
  EXPECT_EQ(run(slot)->holds, 4);
  EXPECT_EQ(rig.sound_returns, 1);
  EXPECT_EQ(rig.counters.running, 0u);
  // The sound would now refuse as well, but its hold is already gone. The retry must not ask it
  // again, so this error is not met by any call below.
  rig.sound_return_error = ZARN_EBUSY;
  EXPECT_EQ(avalanche_run_advance(rig.s(), slot), ZARN_EBUSY);  // stopping: retried
  EXPECT_EQ(rig.sound_returns, 1);
  rig.world_return_error = 0;
  EXPECT_EQ(avalanche_run_stop(rig.s(), slot), ZARN_OK);
  EXPECT_EQ(run(slot), nullptr);
  EXPECT_EQ(rig.world_returns, 1);
  EXPECT_EQ(rig.sound_returns, 1);
  // Still 0 after three calls: the count was dropped once. A second decrement would have wrapped
  // it to 0xFFFFFFFF.
  EXPECT_EQ(rig.counters.running, 0u);
}

TEST_F(AvalancheRuns, HeldActorRetiresKeepTheStopAndTheRetireGathersErrors) {
  build({{{3}}});
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  WorldObject* o = members[0][0]->object;
  Actor fake = {};
  o->actor = &fake;
  // With this hold the actor's retire does not finish, so the run's stop and the whole retire stay
  // pending until the test lifts it.
  rig.retire_hold = 1;
  rig.retire_flag = 1;
  int started = 0;
  StepResult result = {};
  EXPECT_EQ(avalanche_retire_all(rig.s(), &rig, &started, &result), ZARN_EBUSY);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(result.clean, 1u);
  // The rig's address names the requester here and the system's own address plays a different one.
  // The retire under way belongs to the first, so the second is told busy and does not start
  // another.
  EXPECT_EQ(avalanche_retire_all(rig.s(), rig.s(), &started, &result), ZARN_EBUSY);  // another requester
  EXPECT_EQ(started, 0);
  // The groups must outlast a pending retire, since the run that is still stopping refers to its
  // members.
  EXPECT_NE(rig.s()->groups, nullptr);
  rig.retire_hold = 0;
  rig.retire_errors[0] = 40;
  // The chunk's actor error comes back as the result's error; the call answers its second.
  EXPECT_EQ(avalanche_retire_poll(rig.s(), &rig, &result), ZARN_OK);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(result.error, 40);
  EXPECT_EQ(rig.s()->groups, nullptr);
  EXPECT_EQ(rig.s()->retiring, 0u);
  EXPECT_EQ(o->borrows, 0u);
  // fake is a local of this test and is gone before TearDown runs, so the object must let go of it
  // here.
  o->actor = nullptr;
  // Polling again after the end is harmless and answers done once more, so a caller need not
  // remember that it has already finished.
  EXPECT_EQ(avalanche_retire_poll(rig.s(), &rig, &result), ZARN_OK);
  EXPECT_EQ(result.done, 1u);
}

// Slot 0's run ends with its own error; slot 1's is still held by its actor. The retire is
// not clean while an earlier run's error waits for its end, though no error shows yet.
TEST_F(AvalancheRuns, AnEarlierRunsErrorMakesTheHeldRetireUnclean) {
  build({{{3}}, {{3}}});
  uint32_t a = 0, b = 0;
  ASSERT_EQ(rig.start(1, &a), ZARN_OK);
  ASSERT_EQ(rig.start(2, &b), ZARN_OK);
  // The order matters: the failed run has to sit in the lower slot so that its error is gathered
  // before the retire meets the held one.
  ASSERT_LT(a, b);
  run(a)->first_error = 7;
  WorldObject* o = members[1][0]->object;
  Actor fake = {};
  o->actor = &fake;
  rig.retire_hold = 1;
  rig.retire_flag = 1;
  int started = 0;
  StepResult result = {};
  EXPECT_EQ(avalanche_retire_all(rig.s(), &rig, &started, &result), ZARN_EBUSY);
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.clean, 0u);
  // The error is already kept in the system while result.error is still 0, so a caller polling a
  // pending retire learns of it through clean alone.
  EXPECT_EQ(rig.s()->retire_first_error, 7u);
  rig.retire_hold = 0;
  EXPECT_EQ(avalanche_retire_poll(rig.s(), &rig, &result), 7);  // the run's error, second
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(result.error2, 7);
  o->actor = nullptr;
}

// A load whose retire already met an error is withdrawn: the unload keeps those errors out
// of its own result, which belongs to the withdrawal alone.
TEST_F(AvalancheRuns, AnUnloadAfterAFailedRetireKeepsItsErrorsOut) {
  build({{{3}}, {{3}}});
  uint32_t a = 0, b = 0;
  ASSERT_EQ(rig.start(1, &a), ZARN_OK);
  ASSERT_EQ(rig.start(2, &b), ZARN_OK);
  run(a)->first_error = 7;
  WorldObject* o = members[1][0]->object;
  Actor fake = {};
  o->actor = &fake;
  rig.retire_hold = 1;
  rig.retire_flag = 1;
  const std::vector<uint8_t> other(16, 0);
  AvalancheLoadRequest q = {};
  int done = 0;
  // The load has to retire the old groups first, and the held actor stops it there, in phase 1.
  // That leaves a request which is neither done nor failed, for the unload to withdraw.
  EXPECT_EQ(avalanche_load_request(&q, rig.s(), other.data(), other.size(), &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(q.phase, 1u);
  EXPECT_EQ(avalanche_unload_request(&q, &done), ZARN_EBUSY);
  EXPECT_EQ(q.keep_errors, 1u);
  rig.retire_hold = 0;
  EXPECT_EQ(avalanche_unload_request(&q, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(q.unload_error, 0u);
  // The system must forget the request when it ends, since q is a local that goes out of scope
  // after the test.
  EXPECT_EQ(rig.s()->active_request, nullptr);
  o->actor = nullptr;
}

TEST_F(AvalancheRuns, AChunkReleasedByOneRunCanCarryTheNextWithoutTheListsCrossing) {
  // The 2-frame member gives up its chunk early while the 40-frame one keeps the first run going,
  // so both runs are alive when the chunk changes hands.
  build({{{2}, {40}}, {{30}}});
  uint32_t a = 0, b = 0;
  ASSERT_EQ(rig.start(1, &a), ZARN_OK);
  avalanche_control_get()->step = 0.0625f;
  AvalancheChunk* short_chunk = members[0][0]->chunk;
  ASSERT_EQ(avalanche_run_advance(rig.s(), a), ZARN_OK);
  // One update is 1.875 frames, still short of 2; the second reaches 3.75 and releases the chunk.
  ASSERT_EQ(avalanche_run_advance(rig.s(), a), ZARN_OK);
  ASSERT_EQ(short_chunk->member, nullptr);
  ASSERT_EQ(rig.start(2, &b), ZARN_OK);
  ASSERT_EQ(members[1][0]->chunk, short_chunk);  // the lowest free chunk again
  // If the first run still had the released chunk in its list, this stop would take it away from
  // the second run's member.
  ASSERT_EQ(avalanche_run_stop(rig.s(), a), ZARN_OK);
  EXPECT_EQ(members[1][0]->chunk, short_chunk);
  EXPECT_EQ(short_chunk->member, members[1][0]);
  AvalancheProximity p;
  const float at[3] = {0, 0, 0}, base[4] = {0, 0, 0, 0};
  ASSERT_EQ(avalanche_proximity_query(rig.s(), at, base, &p), ZARN_OK);
  EXPECT_EQ(p.count, 1u);
}

TEST(AvalancheChunk, AxisDecode) {
  struct Case {
    int8_t x, y, z;
    float want[3];
  } cases[] = {
      {0, 0, 0, {0, 0, 0}},
      {127, 0, 0, {1, 0, 0}},
      {0, -127, 0, {0, -1, 0}},
      {0, 0, 64, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    // Bytes 6, 7 and 8 of a point hold the axis as signed values. They are scaled to length 1, so
    // 127 and 64 both decode to 1, and an all-zero axis stays zero instead of being divided by its
    // length.
    uint8_t p[10] = {0, 0, 0, 0, 0, 0, (uint8_t)c.x, (uint8_t)c.y, (uint8_t)c.z, 0};
    // Filled with 9 so that a component the decode leaves alone, the fourth included, would show.
    float out[4] = {9, 9, 9, 9};
    ASSERT_EQ(avalanche_axis_decode(out, p), ZARN_OK);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[k], c.want[k]) << (int)c.x << " " << k;
    EXPECT_EQ(out[3], 0.0f);
  }
  // The length of (30, -40) is 50, which gives 0.6 and -0.8.
  uint8_t p[10] = {0, 0, 0, 0, 0, 0, 30, (uint8_t)-40, 0, 0};
  float out[4];
  ASSERT_EQ(avalanche_axis_decode(out, p), ZARN_OK);
  EXPECT_NEAR(out[0], 0.6f, 1e-6);
  EXPECT_NEAR(out[1], -0.8f, 1e-6);
}

TEST(AvalancheChunk, FadeBranches) {
  AvalancheMember m = {};
  AvalancheChunk c = {};
  c.member = &m;
  // Sixty frames are 2 seconds, so t = 2.0 in the cases is exactly the end. f in their notes is t
  // x 30.
  m.frames = 60.0f;
  struct Case {
    float fade_in, fade_out;
    uint8_t persistent;
    float t;
    float alpha, scale;
  } cases[] = {
      {15, 30, 0, 0.25f, 0.5f, 1.0f},       // fading in: f 7.5 of 15
      {15, 30, 0, 0.5f, 1.0f, 1.0f},        // f equal to fade_in: no longer fading in
      {15, 50, 0, 0.5f, 0.9f, std::sqrt(0.9f)},  // the same, already fading out: 45 / 50
      {15, 30, 0, 1.0f, 1.0f, 1.0f},        // f 30 below frames - fade_out: steady
      {15, 30, 0, 1.5f, 0.5f, 0.70710677f}, // fading out: e = 15 / 30, scale its root
      {15, 30, 0, 2.5f, -0.5f, -0.5f},      // past the end e stays as it is
      {15, 0, 0, 2.0f, 0.0f, 0.0f},         // no fade-out length: gone at the end
      {15, 0, 0, 1.9f, 1.0f, 1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.t);
    m.fade_in = k.fade_in;
    m.fade_out = k.fade_out;
    // 7 is a value no case expects, so a branch that forgets to write alpha or scale is caught.
    c.alpha = c.scale = 7.0f;
    ASSERT_EQ(avalanche_chunk_fade(&c, k.t), ZARN_OK);
    EXPECT_EQ(c.alpha, k.alpha);
    EXPECT_EQ(c.scale, k.scale);
  }
  // At 1.5 s an ordinary member with these settings is halfway through fading out, at alpha 0.5. A
  // persistent one does not fade out, and both values are left as they were.
  m.persistent = 1;
  m.fade_out = 30;
  c.alpha = c.scale = 7.0f;
  ASSERT_EQ(avalanche_chunk_fade(&c, 1.5f), ZARN_OK);
  EXPECT_EQ(c.alpha, 7.0f);
  EXPECT_EQ(c.scale, 7.0f);
}

TEST_F(AvalancheRuns, TimeValidationRefusesTimesPastTheRange) {
  // A speed of 2 doubles the frames reached, and the check takes that into account: 4.0e6 s would
  // come to 2.4e8 frames and is refused.
  build({{{3, 0, 0, 0, 2.0f}}});
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  AvalancheRun* r = run(slot);
  EXPECT_EQ(avalanche_run_time_validate(r, 1.0f), ZARN_OK);
  EXPECT_EQ(avalanche_run_time_validate(r, -0.5f), ZARN_ENOTSUP);
  // A NaN compares false with everything, so a test for too small or too large would not catch it
  // by itself.
  EXPECT_EQ(avalanche_run_time_validate(r, std::nanf("")), ZARN_ENOTSUP);
  EXPECT_EQ(avalanche_run_time_validate(r, 4.0e6f), ZARN_ENOTSUP);
  EXPECT_EQ(avalanche_run_time_validate(r, 3.5e6f), ZARN_OK);  // 3.5e6 x 2 x 30 = 2.1e8
  // A chunk that must catch up has a trail to lay along the way at the control's step. Time 1
  // passes with the step as it stands and is refused once the step is 0, which would not get
  // anywhere.
  members[0][0]->chunk->catch_up = 1;
  EXPECT_EQ(avalanche_run_time_validate(r, 1.0f), ZARN_OK);
  avalanche_control_get()->step = 0.0f;
  EXPECT_EQ(avalanche_run_time_validate(r, 1.0f), ZARN_ENOTSUP);
}

TEST_F(AvalancheRuns, CatchUpEmitsTheTrailAlongThePassedPoints) {
  build({{{10}}});
  particles(members[0][0]);
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  AvalancheChunk* c = members[0][0]->chunk;
  c->catch_up = 1;
  // 1/64 is exact in binary, so the trail times carry no rounding: 0, 0.46875 and 0.9375 fall in
  // frame 0, 1.40625 and 1.875 in frame 1, 2.34375 and 2.8125 in frame 2. The next, 3.28125, is
  // past 0.1 s.
  avalanche_control_get()->step = 1.0f / 64.0f;
  int finished = 0;
  // One step jumps from the start to point 3, and the flag is cleared by it, so the points passed
  // are trailed once and not again on the next step.
  ASSERT_EQ(avalanche_chunk_step(run(slot), c, 0.1f, 1, 0, &finished), ZARN_OK);
  EXPECT_EQ(c->cursor, 3);
  EXPECT_EQ(c->catch_up, 0);
  // Trail times 30 k / 64 frames: three in frame 0, two each in frames 1 and 2.
  EXPECT_EQ(rig.trail.size(), 7u);
}

// FNV-1a: xor a byte in, then multiply, with overflow wrapping modulo 2 to the 64. The hash so far
// goes in and comes out, so calls can be chained over separate fields; their order counts.
uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 0x100000001B3ull;
  return h;
}

// Three groups over all 64 chunks with trails, started at different updates, 900 updates:
// the digest of every published pose, colour, scale, alpha, run time and trail point.
uint64_t replay_digest(uint32_t* trail_points, int* runs_left) {
  // The test base class is abstract until TestBody is defined. The fixture is used as a plain
  // object here, so SetUp and TearDown have to be called by hand.
  struct Local : RunFixture {
    void TestBody() override {}
  } f;
  f.SetUp();
  std::vector<std::vector<RunFixture::Spec>> groups(3);
  for (uint32_t k = 0; k < 64; ++k) {
    RunFixture::Spec m;
    // Lengths run from 60 to 249 points and vary with k, so chunks are released at many different
    // updates and not all together.
    m.points = 60 + (k * 37) % 190;
    // Member 5 is the persistent one, and 5 % 3 puts it in the third group, the one started last.
    m.kind = k == 5 ? 5 : 0;
    m.fade_in = (float)(k % 7) * 3.0f;
    m.fade_out = (float)(k % 5) * 4.0f;
    m.speed = 0.75f + (float)(k % 4) * 0.25f;
    groups[k % 3].push_back(m);
  }
  f.build(groups);
  for (auto& g : f.members)
    for (AvalancheMember* m : g)
      if (!m->persistent) f.particles(m);
  uint64_t h = 0xCBF29CE484222325ull;
  uint32_t slot = 0;
  for (int u = 0; u < 900; ++u) {
    // The later groups start while earlier runs are under way, so the digest also covers several
    // runs stepping side by side.
    if (u == 0 || u == 100 || u == 300) {
      // EXPECT is needed here: a failed ASSERT returns without a value, which a function with a
      // result does not allow.
      EXPECT_EQ(f.rig.start(u == 0 ? 1 : u == 100 ? 2 : 3, &slot), ZARN_OK);
      EXPECT_NE(slot, AVALANCHE_NO_SLOT);
    }
    for (uint32_t k = 0; k < AVALANCHE_RUNS; ++k) {
      if (!f.rig.s()->runs[k]) continue;
      EXPECT_EQ(avalanche_run_advance(f.rig.s(), k), ZARN_OK);
      // Looked up again because the advance may just have ended the run and emptied its slot.
      if (f.rig.s()->runs[k]) h = fnv(h, &f.rig.s()->runs[k]->time, 4);
    }
    // Idle chunks are hashed as well, so what a release leaves behind in them has to repeat too.
    for (const AvalancheChunk& c : f.rig.s()->chunks) {
      h = fnv(h, c.display_position, sizeof c.display_position);
      h = fnv(h, c.display_colour, sizeof c.display_colour);
      h = fnv(h, c.display_matrix, sizeof c.display_matrix);
      h = fnv(h, &c.scale, 4);
      h = fnv(h, &c.alpha, 4);
    }
  }
  for (const TrailPoint& p : f.rig.trail) {
    h = fnv(h, p.position, sizeof p.position);
    h = fnv(h, p.colour, sizeof p.colour);
    h = fnv(h, &p.alpha, 4);
  }
  *trail_points = (uint32_t)f.rig.trail.size();
  *runs_left = f.rig.run_count();
  f.TearDown();
  return h;
}

TEST(AvalancheReplay, RunsRepeatExactly) {
  uint32_t trail_a = 0, trail_b = 0;
  int left_a = 0, left_b = 0;
  const uint64_t a = replay_digest(&trail_a, &left_a);
  const uint64_t b = replay_digest(&trail_b, &left_b);
  // Guards against two equal digests from runs that did nothing: the trail count must be large and
  // a run must be left over.
  EXPECT_EQ(a, b);
  EXPECT_EQ(trail_a, trail_b);
  EXPECT_GT(trail_a, 1000u);
  EXPECT_EQ(left_a, left_b);
  EXPECT_GE(left_a, 1);  // the run holding the persistent member stays
}


// The replay section of a snapshot and its restore.
struct RestoreFixture : RunFixture {
  AvalancheRestore restore = {};
  uint8_t section[AVALANCHE_REPLAY_BYTES] = {};

  void TearDown() override {
    // A test may end with the restore still holding the system, as the one with the latched error
    // does. It is aborted before the base class retires the system, with a bounded number of calls
    // because an abort can take several.
    if (restore.system) {
      StepResult out = {};
      for (int k = 0; k < 8 && !out.done; ++k) avalanche_replay_restore_abort(&restore, &out);
      EXPECT_EQ(out.done, 1u);
    }
    RunFixture::TearDown();
  }
  void slot_set(uint32_t i, int32_t id, float time) {
    uint32_t t = x87_bits32(time);
    // Both values are written low byte first: the ids in bytes 0 to 63, the times from byte 64 on.
    // Slot 3 has its id at 12 to 15 and its time at 76 to 79.
    for (int k = 0; k < 4; ++k) {
      section[4 * i + k] = (uint8_t)((uint32_t)id >> (8 * k));
      section[64 + 4 * i + k] = (uint8_t)(t >> (8 * k));
    }
  }
  void empty_section() {
    // An empty slot has id -1. The section starts out as zeros, which is id 0 and not empty, so a
    // test calls this before it fills in slots.
    for (uint32_t i = 0; i < AVALANCHE_RUNS; ++i) slot_set(i, -1, 0.0f);
  }
  int begin() {
    return avalanche_replay_restore_begin(&restore, rig.s(), &rig.gameplay, &rig.settings, &rig.sound, section);
  }
  // Steps until done; the last status.
  int run_restore() {
    uint32_t done = 0;
    int rc = 0;
    // Busy means that something is still held and the step is tried again; any other error ends
    // the loop, since a restore that has failed does not recover. The large bound stops a restore
    // that would never finish.
    for (int k = 0; k < (1 << 20) && !done; ++k) {
      rc = avalanche_replay_restore_step(&restore, &done);
      if (rc != ZARN_OK && rc != ZARN_EBUSY) break;
    }
    EXPECT_EQ(done, 1u) << rc;
    return rc;
  }
  // Every hold of the restore given back and the system free again.
  void expect_released() {
    EXPECT_EQ(restore.system, nullptr);
    EXPECT_EQ(restore.phase, 0u);
    EXPECT_EQ(rig.s()->restore_busy, 0);
    // What is still out is what the running runs hold.
    EXPECT_EQ(rig.world_borrows - rig.world_returns, rig.run_count());
    EXPECT_EQ(rig.sound_borrows - rig.sound_returns, rig.run_count());
    EXPECT_EQ(rig.counters.running, (uint32_t)rig.run_count());
  }
};

TEST_F(RestoreFixture, CaptureWritesEachSlotAndRefusesARunMidStep) {
  build({{{40}}, {{40}}});
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(2, &slot), ZARN_OK);
  ASSERT_EQ(avalanche_run_advance(rig.s(), slot), ZARN_OK);
  // A filler that is neither -1 nor 0 shows any byte the capture leaves unwritten, empty slots
  // included.
  memset(section, 0xAB, sizeof section);
  ASSERT_EQ(avalanche_replay_capture(rig.s(), section), ZARN_OK);
  for (uint32_t i = 0; i < AVALANCHE_RUNS; ++i) {
    int32_t id;
    uint32_t t;
    memcpy(&id, section + 4 * i, 4);
    memcpy(&t, section + 64 + 4 * i, 4);
    // Group 2 is the only one started, so it takes slot 0: the index in the section is the slot
    // and the value is the group id.
    EXPECT_EQ(id, i == slot ? 2 : -1) << i;
    EXPECT_EQ(t, i == slot ? bits(run(slot)->time) : 0u) << i;
  }
  // The flags are set by hand through a pointer to member, which is the simplest way to show a run
  // caught in the middle of a step or a stop.
  struct Case {
    const char* name;
    uint8_t AvalancheRun::*flag;
  } cases[] = {{"stepping", &AvalancheRun::stepping}, {"stopping", &AvalancheRun::stopping}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(slot)->*c.flag = 1;
    EXPECT_EQ(avalanche_replay_capture(rig.s(), section), ZARN_EBUSY);
    run(slot)->*c.flag = 0;
  }
  rig.s()->restore_busy = 1;
  EXPECT_EQ(avalanche_replay_capture(rig.s(), section), ZARN_EBUSY);
  rig.s()->restore_busy = 0;
}

TEST_F(RestoreFixture, ABadSectionIsRefusedBeforeAnyRunStops) {
  build({{{40}}, {{40}}});
  // Group 2 alone has a trail, so the cases about catching up name id 2 and the plain ones id 1.
  particles(members[1][0]);
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  const float nan = x87_from_bits32(0x7FC00000u);
  struct Case {
    const char* name;
    int32_t id;
    float time;
    void (*set)(RestoreFixture*);
    int want;
  } cases[] = {
      {"time at the limit", 1, 7158278.0f, nullptr, ZARN_OK},
      {"time past the limit", 1, 7158279.0f, nullptr, ZARN_ENOTSUP},
      {"negative time", 1, -0.5f, nullptr, ZARN_ENOTSUP},
      {"NaN time", 1, nan, nullptr, ZARN_ENOTSUP},
      {"infinite time", 1, x87_from_bits32(0x7F800000u), nullptr, ZARN_ENOTSUP},
      {"empty slot is never checked", -1, nan, nullptr, ZARN_OK},
      {"trail cannot catch up", 2, 1.0f, [](RestoreFixture*) { avalanche_control_get()->step = 0.0f; }, ZARN_ENOTSUP},
      {"trail checks skipped at time 0", 2, 0.0f, [](RestoreFixture*) { avalanche_control_get()->step = 0.0f; },
       ZARN_OK},
      {"no race counters", 1, 1.0f, [](RestoreFixture* f) { f->rig.counters_present = false; }, ZARN_ENODATA},
      {"links not together", 1, 1.0f, [](RestoreFixture* f) { f->rig.links_error = ZARN_ENODATA; }, ZARN_ENODATA},
      {"running count full", 1, 1.0f, [](RestoreFixture* f) { f->rig.counters.running = 0xFFFFFFFFu; },
       ZARN_EOVERFLOW},
      {"world borrow refused", 1, 1.0f, [](RestoreFixture* f) { f->rig.world_borrow_error = ZARN_EOVERFLOW; },
       ZARN_EOVERFLOW},
      {"sound borrow refused", 1, 1.0f, [](RestoreFixture* f) { f->rig.sound_borrow_error = ZARN_EBUSY; },
       ZARN_EBUSY},
      {"a run mid-step", 1, 1.0f, [](RestoreFixture* f) { f->run(0)->stepping = 1; }, ZARN_EBUSY},
  };
  // The control is not part of the rig, so it is copied as a whole and put back after each case.
  const AvalancheControl control = *avalanche_control_get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    empty_section();
    slot_set(7, c.id, c.time);
    // Taken before the case changes anything, so a refused case can put the counters back; after
    // an accepted one the abort does the counting down.
    const AvalancheRaceCounters counters = rig.counters;
    const int world_out = rig.world_borrows - rig.world_returns;
    const int sound_out = rig.sound_borrows - rig.sound_returns;
    if (c.set) c.set(this);
    const uint32_t running = rig.counters.running;
    EXPECT_EQ(begin(), c.want);
    // An accepted begin adds one to the running count as a hold of its own. A refused one leaves
    // the count as the case set it, even when it is already full.
    EXPECT_EQ(rig.counters.running, running + (c.want == ZARN_OK));
    if (c.want != ZARN_OK) rig.counters = counters;
    *avalanche_control_get() = control;
    rig.counters_present = true;
    rig.links_error = rig.world_borrow_error = rig.sound_borrow_error = 0;
    // Run 0 is still in place whether begin accepted or refused, so its flag can be reset. It must
    // be, or the next case would be refused as busy.
    run(0)->stepping = 0;
    if (c.want == ZARN_OK) {
      EXPECT_EQ(restore.phase, 1u);
      EXPECT_EQ(rig.s()->restore_busy, 1);
      StepResult out = {};
      EXPECT_EQ(avalanche_replay_restore_abort(&restore, &out), ZARN_OK);
      EXPECT_EQ(out.done, 1u);
      // The abort also stops the run that was going, so group 1 is started again for the next
      // case, which expects it in slot 0.
      ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
      continue;
    }
    EXPECT_EQ(restore.phase, 0u);
    EXPECT_EQ(restore.system, nullptr);
    EXPECT_EQ(rig.s()->restore_busy, 0);
    EXPECT_EQ(rig.world_borrows - rig.world_returns, world_out);
    EXPECT_EQ(rig.sound_borrows - rig.sound_returns, sound_out);
    EXPECT_EQ(rig.run_count(), 1);
    EXPECT_EQ(run(0)->group->id, 1);
  }
}

TEST_F(RestoreFixture, RecordedRunsComeBackAtTheirTimesWithNothingPublished) {
  // Group 1 has members at speeds 2 and 1, each with 200 points, so neither is finished at the 60
  // frames restored below.
  build({{{200, 0, 0, 0, 2.0f}, {200}}, {{60}}, {{60}}});
  particles(members[0][0]);
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(3, &slot), ZARN_OK);  // stopped by the restore
  empty_section();
  slot_set(4, 1, 2.0f);  // 60 frames
  // Time 0 is a run that has just started: its chunk is bound, but there are no points to catch up
  // on.
  slot_set(9, 2, 0.0f);
  ASSERT_EQ(begin(), ZARN_OK);
  EXPECT_EQ(run_restore(), ZARN_OK);
  expect_released();
  ASSERT_EQ(rig.run_count(), 2);
  // Slots are taken anew from the lowest free one.
  AvalancheRun* a = run(0);
  AvalancheRun* b = run(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->group->id, 1);
  EXPECT_EQ(bits(a->time), bits(2.0f));
  EXPECT_EQ(b->group->id, 2);
  EXPECT_EQ(bits(b->time), 0u);
  EXPECT_EQ(members[1][0]->chunk->cursor, 0);
  EXPECT_EQ(members[2][0]->chunk, nullptr);
  for (AvalancheMember* m : members[0]) {
    // The recorded time itself, whatever the member's speed.
    EXPECT_EQ(m->chunk->cursor, 60);
    // A restore moves the chunk's position but publishes no pose, so the display still shows the
    // object's own place and plain colour until the next normal step.
    EXPECT_EQ(m->chunk->display_position[0], m->object->lit.transform[12]);
    EXPECT_EQ(m->chunk->display_position[1], m->object->lit.transform[13]);
    EXPECT_EQ(m->chunk->display_colour[0], 1.0f);
  }
  EXPECT_EQ(members[0][0]->chunk->catch_up, 0);  // cleared once the points were passed
  // The trail is the exception: it is laid along the points passed, as if the run had been played
  // through.
  EXPECT_FALSE(rig.trail.empty());
}

TEST_F(RestoreFixture, AbortAtAnyPhaseGivesBackEveryHoldAndReportsErrors) {
  struct Case {
    const char* name;
    int steps;  // restore steps before the abort
    void (*set)(RestoreFixture*);
    int32_t want_error;
  } cases[] = {
      {"right after begin", 0, nullptr, 0},
      {"stop held by an actor", 1, [](RestoreFixture* f) { f->rig.retire_hold = 1; }, 0},
      {"start fails in phase 2", 1, [](RestoreFixture* f) { f->rig.links_error = ZARN_ENODATA; }, ZARN_ENODATA},
      {"a run with an error", 0, [](RestoreFixture* f) { f->run(0)->first_error = ZARN_EIO; }, ZARN_EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a fixture of its own, because an abort leaves no run behind and each case
    // needs one going when the restore begins.
    struct Local : RestoreFixture {
      void TestBody() override {}
    } f;
    f.SetUp();
    f.build({{{40}}, {{40}}});
    WorldObject* o = f.members[0][0]->object;
    Actor actor = {};
    o->actor = &actor;
    uint32_t slot = 0;
    ASSERT_EQ(f.rig.start(1, &slot), ZARN_OK);
    f.empty_section();
    f.slot_set(3, 2, 0.5f);
    ASSERT_EQ(f.begin(), ZARN_OK);
    // Set after begin, so begin takes its holds normally and the trouble is met by the steps or by
    // the abort.
    if (c.set) c.set(&f);
    for (int k = 0; k < c.steps; ++k) {
      uint32_t done = 0;
      avalanche_replay_restore_step(&f.restore, &done);
      EXPECT_EQ(done, 0u);
    }
    // The obstacles are lifted so that the abort can finish; what it has to prove is that holds
    // come back and errors met earlier are still reported.
    f.rig.retire_hold = 0;
    f.rig.links_error = 0;
    StepResult out = {};
    int rc = 0;
    for (int k = 0; k < 8 && !out.done; ++k) rc = avalanche_replay_restore_abort(&f.restore, &out);
    EXPECT_EQ(out.done, 1u);
    // An abort has two errors to report: error carries the one from the restore or its runs, and
    // the return value repeats error2.
    EXPECT_EQ(rc, out.error2);
    EXPECT_EQ(out.error, c.want_error);
    EXPECT_EQ(f.rig.run_count(), 0);
    f.expect_released();
    EXPECT_EQ(f.rig.counters.running, 0u);
    o->actor = nullptr;
    f.TearDown();
  }
}

TEST_F(RestoreFixture, LatchedErrorIsReturnedByEveryLaterStep) {
  build({{{40}}});
  empty_section();
  slot_set(0, 1, 0.5f);
  ASSERT_EQ(begin(), ZARN_OK);
  rig.links_error = ZARN_ENODATA;
  uint32_t done = 0;
  EXPECT_EQ(avalanche_replay_restore_step(&restore, &done), ZARN_ENODATA);
  rig.links_error = 0;
  // The cause is gone, but the restore does not try again: the first error is kept and the system
  // stays held until an abort. Here that is done by TearDown.
  EXPECT_EQ(avalanche_replay_restore_step(&restore, &done), ZARN_ENODATA);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(rig.s()->restore_busy, 1);
  // Nothing else runs while the restore holds the system.
  uint32_t slot = 0;
  EXPECT_EQ(rig.start(1, &slot), ZARN_EBUSY);
}

TEST_F(RestoreFixture, AHeldStopOfAFailedRunLatchesItsError) {
  build({{{40}}});
  Actor actor = {};
  members[0][0]->object->actor = &actor;
  uint32_t slot = 0;
  ASSERT_EQ(rig.start(1, &slot), ZARN_OK);
  // The error belongs to the run being stopped, not to the restore, whose section is empty and
  // would simply have ended with no runs.
  run(slot)->first_error = ZARN_EIO;
  rig.retire_hold = 1;
  empty_section();
  ASSERT_EQ(begin(), ZARN_OK);
  uint32_t done = 0;
  // While the actor holds the stop the answer is busy, and the run's own error is not shown yet.
  EXPECT_EQ(avalanche_replay_restore_step(&restore, &done), ZARN_EBUSY);
  rig.retire_hold = 0;
  // The error stops the restore where it is; the abort finishes the stop.
  EXPECT_EQ(avalanche_replay_restore_step(&restore, &done), ZARN_EIO);
  EXPECT_EQ(rig.run_count(), 1);
  StepResult out = {};
  for (int k = 0; k < 8 && !out.done; ++k) avalanche_replay_restore_abort(&restore, &out);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, ZARN_EIO);
  EXPECT_EQ(rig.run_count(), 0);
  expect_released();
  members[0][0]->object->actor = nullptr;
}

// Captured at update 450 and restored into a fresh system, a run goes on with the very
// poses, colours, scales and alphas of the run that was never interrupted.
// A late seek is restored in pieces: whatever the budget per step, the runs end in the
// state (and with the trail) of the restore made in one step, and no step does more chunk
// steps than its budget.
TEST(AvalancheRestoreBounded, PiecesEndAsTheWholeRestoreAndKeepTheirBudget) {
  struct Local : RestoreFixture {
    void TestBody() override {}
  };
  // What one restore leaves behind, in a form that can be compared between two separate systems.
  struct Outcome {
    std::vector<uint8_t> state;
    std::vector<TrailPoint> trail;
    uint32_t steps = 0;
  };
  // Fields are copied one at a time because the structs also hold pointers, and those differ from
  // one system to the next.
  auto put = [](std::vector<uint8_t>* out, const void* p, size_t n) {
    out->insert(out->end(), (const uint8_t*)p, (const uint8_t*)p + n);
  };
  // Returns nothing because ASSERT leaves the lambda by a plain return. A failure inside it does
  // not stop the test around it, so the outcome is checked again below.
  auto restore_with = [&](uint32_t budget, Outcome* o) {
    Local f;
    f.SetUp();
    std::vector<std::vector<RunFixture::Spec>> groups(2);
    for (uint32_t k = 0; k < 3; ++k) {
      RunFixture::Spec m;
      m.points = 700 + 40 * k;
      m.fade_in = 6.0f;
      m.fade_out = 9.0f;
      m.speed = 0.5f + 0.5f * (float)k;
      // Members 0 and 2 go to group 1 and member 1 to group 2, so the budget has to be shared
      // within a run as well as between runs.
      groups[k % 2].push_back(m);
    }
    f.build(groups, {{{0, 30}, {1, 400}}, {{0, 650}}});
    for (auto& g : f.members)
      for (AvalancheMember* m : g) f.particles(m);
    f.empty_section();
    // 21.5 s is 645 frames and 23.25 s is 697.5. Both are short of the paths, 700 points at least
    // in group 1 and 740 in group 2, and both lie past the last event of their group.
    f.slot_set(2, 1, 21.5f);
    f.slot_set(5, 2, 23.25f);
    ASSERT_EQ(f.begin(), ZARN_OK);
    // Set after begin and before the first step. 0 stands for the built-in budget, which is why
    // the limit below is chosen to match.
    f.restore.step_budget = budget;
    uint32_t done = 0;
    const uint32_t most = budget ? budget : (uint32_t)AVALANCHE_RESTORE_STEPS;
    while (!done && o->steps < 100000) {
      int64_t before = 0, after = 0;
      // The cursors of bound chunks are added up before and after a step, and the difference is
      // the number of points it walked. Chunks without a member are left out because their cursors
      // mean nothing.
      for (const AvalancheChunk& c : f.rig.s()->chunks) before += c.member ? c.cursor : 0;
      ASSERT_EQ(avalanche_replay_restore_step(&f.restore, &done), ZARN_OK);
      for (const AvalancheChunk& c : f.rig.s()->chunks) after += c.member ? c.cursor : 0;
      EXPECT_LE(after - before, (int64_t)most) << "step " << o->steps;
      ++o->steps;
    }
    ASSERT_EQ(done, 1u);
    f.expect_released();
    for (const AvalancheRun* run : f.rig.s()->runs) {
      if (!run) continue;
      put(&o->state, &run->time, 4);
      put(&o->state, &run->event_cursor, sizeof run->event_cursor);
    }
    for (const AvalancheChunk& c : f.rig.s()->chunks) {
      if (!c.member) continue;
      put(&o->state, &c.cursor, sizeof c.cursor);
      put(&o->state, c.position, sizeof c.position);
      put(&o->state, c.matrix, sizeof c.matrix);
      put(&o->state, c.display_position, sizeof c.display_position);
      put(&o->state, c.display_matrix, sizeof c.display_matrix);
      put(&o->state, &c.alpha, 4);
      put(&o->state, &c.scale, 4);
      put(&o->state, &c.catch_up, sizeof c.catch_up);
    }
    o->trail = f.rig.trail;
    f.TearDown();
  };
  // The reference: with the largest budget, the whole restore has to fit into one step.
  Outcome whole;
  restore_with(UINT32_MAX, &whole);
  ASSERT_EQ(whole.steps, 1u);
  ASSERT_FALSE(whole.trail.empty());
  // A budget of 1 stops after each point, 7 stops at places that do not line up with either run's
  // end, and 0 takes the built-in value.
  for (uint32_t budget : {1u, 7u, 0u}) {
    SCOPED_TRACE(budget);
    Outcome pieces;
    restore_with(budget, &pieces);
    EXPECT_GT(pieces.steps, 1u);
    EXPECT_EQ(pieces.state, whole.state);
    ASSERT_EQ(pieces.trail.size(), whole.trail.size());
    // Compared as bytes, so the order and the exact bits of the trail points have to agree as
    // well.
    EXPECT_EQ(memcmp(pieces.trail.data(), whole.trail.data(), whole.trail.size() * sizeof(TrailPoint)), 0);
  }
}

TEST(AvalancheRestoreDigest, ARestoredRunContinuesLikeTheUninterruptedOne) {
  // Both halves call this to build the same members; the comparison means something only if the
  // two systems start from equal data.
  auto groups = [] {
    std::vector<std::vector<RunFixture::Spec>> g(1);
    for (uint32_t k = 0; k < 4; ++k) {
      RunFixture::Spec m;
      m.points = 160 + 20 * k;
      m.fade_in = 6.0f;
      m.fade_out = 9.0f;
      m.speed = 0.5f + 0.5f * (float)k;
      g[0].push_back(m);
    }
    return g;
  };
  // One digest for each update, over bound chunks alone. A difference therefore points to the
  // first update at which the two runs part.
  auto digest = [](RunFixture& f) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const AvalancheChunk& c : f.rig.s()->chunks) {
      if (!c.member) continue;
      h = fnv(h, c.display_position, sizeof c.display_position);
      h = fnv(h, c.display_colour, sizeof c.display_colour);
      h = fnv(h, c.display_matrix, sizeof c.display_matrix);
      h = fnv(h, &c.scale, 4);
      h = fnv(h, &c.alpha, 4);
    }
    return h;
  };
  struct Local : RestoreFixture {
    void TestBody() override {}
  };
  uint8_t captured[AVALANCHE_REPLAY_BYTES];
  std::vector<uint64_t> want, got;
  {
    Local f;
    f.SetUp();
    f.build(groups());
    for (AvalancheMember* m : f.members[0]) f.particles(m);
    uint32_t slot = 0;
    ASSERT_EQ(f.rig.start(1, &slot), ZARN_OK);
    for (int u = 0; u < 500 && f.rig.run_count(); ++u) {
      // Captured before update 450 is made, so the first digest kept is that of the first update
      // after the capture, the same one the restored run makes first.
      if (u == 450) {
        ASSERT_EQ(avalanche_replay_capture(f.rig.s(), captured), ZARN_OK);
      }
      ASSERT_EQ(avalanche_run_advance(f.rig.s(), slot), ZARN_OK);
      if (u >= 450) want.push_back(digest(f));
    }
    f.TearDown();
  }
  {
    Local f;
    f.SetUp();
    f.build(groups());
    for (AvalancheMember* m : f.members[0]) f.particles(m);
    // The section is used as captured, with no call to empty_section, because a capture writes the
    // unused slots too.
    memcpy(f.section, captured, sizeof captured);
    ASSERT_EQ(f.begin(), ZARN_OK);
    EXPECT_EQ(f.run_restore(), ZARN_OK);
    for (int u = 450; u < 500 && f.rig.run_count(); ++u) {
      // The run was captured from slot 0 and is the only one restored, so it is in slot 0 again.
      ASSERT_EQ(avalanche_run_advance(f.rig.s(), 0), ZARN_OK);
      got.push_back(digest(f));
    }
    f.TearDown();
  }
  // Makes sure that the first run lived through all 50 updates. If the restored run ended early,
  // got would be shorter and the comparison below would fail.
  ASSERT_EQ(want.size(), 50u);
  EXPECT_EQ(got, want);
}

}  // namespace
