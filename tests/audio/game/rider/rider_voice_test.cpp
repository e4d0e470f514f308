// The rider voice reference under its holders (and under threads), the sound rider pick,
// the listener choice and the positional formulas, the last against a model written here.
#include "audio/game/rider/rider_voice.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/core/sound_neighbours.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "tests/support/sound_focus_builder.h"

namespace {

// ---- the voice reference ------------------------------------------------------------------------

TEST(RiderVoiceRef, OpenFillsTheHandleAndRefusesASecondOpen) {
  // The handle is storage inside the rider, so it lives exactly as long as the rider does. Opening
  // sets the count to 1, the rider's own reference, and links the handle to the rider's live
  // position.
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* h = rider_voice_ref(r.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ((void*)h, (void*)r->embedded.voice_ref);
  EXPECT_EQ(rider_voice_ref(nullptr), nullptr);
  ASSERT_EQ(rider_voice_ref_open(h, r.get()), 0);
  EXPECT_EQ(h->rider, r.get());
  EXPECT_EQ(h->count, 1);
  EXPECT_EQ(h->argument, (void*)h);
  EXPECT_EQ(h->counter_link, &h->count);
  EXPECT_EQ(h->position_link, r->position.bounds.position.v);
  EXPECT_NE(h->release, nullptr);
  // A second open would reset the count under existing holders, so a handle that already names a
  // rider is refused.
  EXPECT_EQ(rider_voice_ref_open(h, r.get()), ZARN_EINVAL) << "a handle that names a rider";
  EXPECT_EQ(rider_voice_ref_open(nullptr, r.get()), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_ref_open(h, nullptr), ZARN_EINVAL);
}

// The checked retain refuses for four reasons: no handle, no release routine, a count that is full
// or 0, and closing. The unchecked one still guards the count but does not look at closing.
TEST(RiderVoiceRef, RetainRefusals) {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* h = rider_voice_ref(r.get());
  EXPECT_EQ(rider_voice_ref_retain(nullptr), ZARN_EBUSY);
  EXPECT_EQ(rider_voice_ref_retain_any(nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_ref_retain(h), ZARN_EINVAL) << "no release routine before open";
  ASSERT_EQ(rider_voice_ref_open(h, r.get()), 0);
  // All bits set is the full mark. One more holder would wrap the count to 0, which reads as a
  // dead handle.
  h->count = -1;
  EXPECT_EQ(rider_voice_ref_retain(h), ZARN_EOVERFLOW);
  EXPECT_EQ(rider_voice_ref_retain_any(h), ZARN_EOVERFLOW);
  EXPECT_EQ(h->count, -1) << "a refusal at the full mark changes nothing";
  // A count of 0 means the last reference is gone, and a retain must not bring the handle back to
  // life.
  h->count = 0;
  EXPECT_EQ(rider_voice_ref_retain(h), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_ref_retain_any(h), ZARN_EINVAL);
  h->count = 1;
  h->closing = 1;
  EXPECT_EQ(rider_voice_ref_retain(h), ZARN_EBUSY);
  EXPECT_EQ(rider_voice_ref_retain_any(h), 0) << "the unchecked retain ignores closing";
  // The count began at 1 and only the unchecked retain added to it.
  EXPECT_EQ(h->count, 2);
}

// The count goes 1, 3 after two retains, 2 and 1 after the releases, and 0 at the last close. A
// close that answers ZARN_EBUSY marks the handle as closing but takes nothing off the count, so it
// can be repeated until the holders are gone.
TEST(RiderVoiceRef, CloseWaitsForTheOtherHoldersThenClears) {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* h = rider_voice_ref(r.get());
  ASSERT_EQ(rider_voice_ref_open(h, r.get()), 0);
  ASSERT_EQ(rider_voice_ref_retain(h), 0);
  ASSERT_EQ(rider_voice_ref_retain(h), 0);
  EXPECT_EQ(h->count, 3);
  EXPECT_EQ(rider_voice_ref_close(h), ZARN_EBUSY);
  EXPECT_EQ(h->closing, 1);
  EXPECT_EQ(rider_voice_ref_retain(h), ZARN_EBUSY) << "closing refuses new holders";
  rider_voice_ref_release(h);
  EXPECT_EQ(rider_voice_ref_close(h), ZARN_EBUSY);
  rider_voice_ref_release(h);
  EXPECT_EQ(h->rider, r.get()) << "the holders' releases leave the rider's own reference";
  EXPECT_EQ(rider_voice_ref_close(h), 0);
  EXPECT_EQ(h->count, 0);
  EXPECT_EQ(h->rider, nullptr);
  EXPECT_EQ(h->counter_link, nullptr);
  EXPECT_EQ(h->position_link, nullptr);
  // Count 0 with no rider is the finished state, and closing it or marking it again is a success
  // with nothing to do.
  EXPECT_EQ(rider_voice_ref_close(h), 0) << "already closed";
  EXPECT_EQ(rider_voice_ref_mark_closing(h), 0) << "nothing left and no rider";
  rider_voice_ref_release(nullptr);
}

TEST(RiderVoiceRef, MarkClosingAndCloseOnBrokenHandles) {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* h = rider_voice_ref(r.get());
  EXPECT_EQ(rider_voice_ref_mark_closing(nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_ref_close(nullptr), ZARN_EINVAL);
  ASSERT_EQ(rider_voice_ref_open(h, r.get()), 0);
  EXPECT_EQ(rider_voice_ref_mark_closing(h), 0);
  EXPECT_EQ(h->closing, 1);
  // Count 0 with a rider still named fits neither the open nor the finished state, so both calls
  // refuse it, unlike a handle that was closed properly.
  h->count = 0;  // dead while it still names the rider
  EXPECT_EQ(rider_voice_ref_mark_closing(h), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_ref_close(h), ZARN_EINVAL);
}

// The count runs 1, 2, 1, 0. The step to 0 clears the handle no matter which holder makes it, so a
// release too many by a holder would detach the rider early.
TEST(RiderVoiceRef, TheLastReleaseRunsTheReleaseRoutine) {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* h = rider_voice_ref(r.get());
  ASSERT_EQ(rider_voice_ref_open(h, r.get()), 0);
  ASSERT_EQ(rider_voice_ref_retain(h), 0);
  rider_voice_ref_release(h);
  EXPECT_EQ(h->rider, r.get());
  rider_voice_ref_release(h);  // the rider's own, dropped by release rather than close
  EXPECT_EQ(h->count, 0);
  EXPECT_EQ(h->rider, nullptr);
  EXPECT_EQ(h->position_link, nullptr);
}

// The release routine is a plain function and cannot reach a test's locals, so the counter is
// global. It is atomic because the last reference may be dropped on any thread.
std::atomic<int> g_released{0};
void counting_release(void*, RiderVoiceRef* h) {
  g_released++;
  // The replacement has to do the reset itself, or the handle would go on naming the rider after
  // its count reached 0.
  rider_voice_ref_reset(h);
}

// Eight holders retain and release while this thread marks closing and closes. Every
// retain that lost to closing must have given its reference back, or close never succeeds.
TEST(RiderVoiceRef, HoldersUnderThreadsAgainstMarkClosingAndClose) {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* h = rider_voice_ref(r.get());
  ASSERT_EQ(rider_voice_ref_open(h, r.get()), 0);
  // Swapped in before any thread starts, so no holder can see the pointer change.
  h->release = counting_release;
  g_released = 0;
  std::atomic<int> go{0}, refused{0}, held{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // A failed ASSERT returns from the test at once, and destroying a std::thread that is still
  // joinable ends the program. This guard is declared after the threads and the flag, so it is
  // destroyed first and can still stop and join them.
  struct Joiner {
    std::vector<std::thread>* threads;
    std::atomic<bool>* stop;
    ~Joiner() {
      stop->store(true);
      for (std::thread& t : *threads) t.join();
    }
  } joiner{&threads, &stop};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      go++;
      while (!stop.load()) {
        // ZARN_EBUSY is the expected refusal once closing has begun. ZARN_EINVAL is accepted only
        // while closing is set; at any other time it would mean that the count fell to 0 under a
        // live rider.
        int rc = rider_voice_ref_retain(h);
        if (rc == 0) {
          held++;
          rider_voice_ref_release(h);
        } else if (rc == ZARN_EBUSY) {
          refused++;
          // closing is a plain field that another thread writes, so it is read through atomic_ref.
          // A refusal with closing not yet visible simply goes round again.
          if (std::atomic_ref<int32_t>(h->closing).load()) break;
        } else if (rc == ZARN_EINVAL && std::atomic_ref<int32_t>(h->closing).load()) {
          break;  // passed the first closing check just before the close took the count to 0
        } else {
          ADD_FAILURE() << "retain gave " << rc;
          break;
        }
      }
    });
  }
  while (go.load() < 8) std::this_thread::yield();
  while (held.load() < 1000) std::this_thread::yield();
  // By now all eight threads run and 1000 retains have succeeded, so the mark lands among live
  // holders and not before the first.
  ASSERT_EQ(rider_voice_ref_mark_closing(h), 0);
  int rc = ZARN_EBUSY;
  // The holders need time to let go, so the close is repeated. The limit turns a reference that
  // was never given back into a failed check instead of an endless loop.
  for (int i = 0; i < 100000000 && rc == ZARN_EBUSY; ++i) {
    rc = rider_voice_ref_close(h);
    if (rc == ZARN_EBUSY) std::this_thread::yield();
  }
  EXPECT_EQ(rc, 0);
  stop = true;
  for (std::thread& t : threads) t.join();
  // The threads are joined already, and joining one twice throws. An empty list leaves the guard
  // nothing to do.
  threads.clear();
  EXPECT_EQ(std::atomic_ref<int64_t>(h->count).load(), 0);
  EXPECT_EQ(g_released.load(), 1);
  EXPECT_EQ(h->rider, nullptr);
  // The answer is ZARN_EBUSY and not the ZARN_EINVAL of a zero count, because closing is still set
  // after the reset and is looked at first.
  EXPECT_EQ(rider_voice_ref_retain(h), ZARN_EBUSY);
  EXPECT_EQ(rider_voice_ref_close(h), 0);
  EXPECT_EQ(g_released.load(), 1) << "the release routine runs once";
}

// ---- the sound rider ------------------------------------------------------------------------------

SoundRiderSpec spec(bool human, bool active, int32_t place, int32_t player) {
  // Builds the description of one rider for a session. A computer rider has player index -1.
  SoundRiderSpec s;
  s.human = human;
  s.active = active;
  s.place = place;
  s.player_index = player;
  return s;
}

TEST(SoundRiderPick, Cases) {
  // A local player must be human and active. idle0 is human with index 0 but inactive, so the
  // picks below pass over it even though its place of 0 is the best.
  const SoundRiderSpec local0 = spec(true, true, 3, 0), local1 = spec(true, true, 3, 1);
  const SoundRiderSpec idle0 = spec(true, false, 0, 0), cpu = spec(false, true, 0, -1);
  struct Case {
    const char* what;
    std::vector<SoundRiderSpec> riders;
    int32_t humans, a, b;
    int expected_slot;  // -1: the focus rider
  } cases[] = {
      {"two local players at the same place: slot 0", {local0, local1, cpu}, 2, 0, -1, 0},
      {"slot 1 local at place 2, slot 0 not local", {idle0, spec(true, true, 2, 1), cpu}, 2, 0, -1, 1},
      {"slot 1 local but behind slot 0", {spec(true, true, 1, 0), spec(true, true, 2, 1)}, 2, 0, -1, 0},
      {"one human: slot 0 whatever its place", {spec(true, false, 9, 0), spec(true, true, 0, 1)}, 1, 0, -1, 0},
      {"no human: slot 0", {cpu, cpu}, 0, 0, -1, 0},
      {"b = -2 without a local player: slot 0", {idle0, cpu, cpu}, 1, 0, -2, 0},
      {"b = -2: the first local player", {idle0, cpu, spec(true, true, 5, 1)}, 1, 0, -2, 2},
      {"b = 1: the rider with player index 1", {local0, cpu, local1}, 2, 0, 1, 2},
      {"b = 4: no match gives slot 0", {local0, local1}, 2, 0, 4, 0},
      {"focus 10 applies the b rule", {local0, local1}, 2, 10, 1, 1},
      {"focus -1 answers the focus rider", {local0, local1}, 2, -1, 1, -1},
      {"focus 9 answers the focus rider", {local0, local1}, 2, 9, -1, -1},
      {"focus 0 applies the b rule", {local0, local1}, 2, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SoundSessionFixture f = sound_session_build(c.riders, c.humans);
    // The focus rider is a separate object outside the session's slots, so it cannot be mistaken
    // for a pick from a slot.
    Rider focus_rider_storage = {};
    f.session->focus_rider = &focus_rider_storage;
    Rider* out = nullptr;
    ASSERT_EQ(race_session_pick_sound_rider(f.session.get(), c.a, c.b, &out), 0) << c.what;
    Rider* expected = c.expected_slot < 0 ? &focus_rider_storage : f.riders[c.expected_slot].get();
    EXPECT_EQ(out, expected) << c.what;
  }
}

// Each count that is spoiled is put right before the next check, so every refusal has one cause.
TEST(SoundRiderPick, Refusals) {
  const SoundRiderSpec local0 = spec(true, true, 0, 0), local1 = spec(true, true, 0, 1);
  SoundSessionFixture f = sound_session_build({local0, local1}, 2);
  // A marker address that is only compared, never followed. It shows that a refusal leaves the
  // output alone.
  Rider* const untouched = reinterpret_cast<Rider*>(0x10);
  Rider* out = untouched;
  EXPECT_EQ(race_session_pick_sound_rider(nullptr, 0, -1, &out), ZARN_EINVAL);
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, -1, nullptr), ZARN_EINVAL);
  f.session->initialised = 0;
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, -1, &out), ZARN_EINVAL) << "not ready";
  f.session->initialised = 1;
  f.session->rider_count = 7;
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, -1, &out), ZARN_ERANGE);
  f.session->rider_count = 2;
  f.session->human_count = 3;
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, -1, &out), ZARN_ERANGE);
  f.session->human_count = 2;
  // An empty slot matters only if the pick looks at it: a search for player 1 reaches it and
  // fails, while a search for player 0 ends at slot 0 and succeeds.
  f.session->riders[1] = nullptr;
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, -1, &out), ZARN_ENODATA) << "slot 1 looked at";
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, 1, &out), ZARN_ENODATA) << "the walk reaches slot 1";
  EXPECT_EQ(out, untouched) << "written only on success";
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, 0, &out), 0) << "the walk stops at slot 0";
  EXPECT_EQ(out, f.riders[0].get());
  f.session->riders[0] = nullptr;
  EXPECT_EQ(race_session_pick_sound_rider(f.session.get(), 0, -1, &out), ZARN_ENODATA);
}

// ---- listeners -------------------------------------------------------------------------------------

TEST(SoundListenerChoice, RidersAndPositions) {
  // Two views with listeners at x = 0 and x = 100. A local player is given the listener of its own
  // index, and any other rider or position the nearer one.
  SoundViewsFixture v = sound_views_build(2, 2);
  v.listener(0, 0.0f, 0.0f, 0.0f);
  v.listener(1, 100.0f, 0.0f, 0.0f);
  GameplayContext* context = reinterpret_cast<GameplayContext*>(&v);  // only its presence counts
  SoundSessionFixture f = sound_session_build({spec(true, true, 0, 1), spec(false, true, 0, -1)}, 1);
  Rider* local = f.riders[0].get();
  Rider* other = f.riders[1].get();
  int32_t out = 7;
  EXPECT_EQ(sound_listener_for_rider(context, v.set.get(), local, &out), 0);
  EXPECT_EQ(out, 1) << "a local player hears through its own index";
  // Listener 0 wins only when it is strictly nearer. The tie at 50 therefore goes to listener 1,
  // and so does NaN, for which every ordered comparison is false.
  struct Case {
    float x;
    int32_t expected;
  } cases[] = {{10.0f, 0}, {90.0f, 1}, {50.0f, 1}, {__builtin_nanf(""), 1}};
  for (const Case& c : cases) {
    other->position.bounds.position.v[0] = c.x;
    EXPECT_EQ(sound_listener_for_rider(context, v.set.get(), other, &out), 0);
    EXPECT_EQ(out, c.expected) << c.x;
    float p[4] = {c.x, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(sound_listener_for_position(context, v.set.get(), p, &out), 0);
    EXPECT_EQ(out, c.expected) << c.x;
  }
  // At 90 the nearer listener would be 1, so the answer 0 shows that a single active view ends the
  // search early.
  other->position.bounds.position.v[0] = 90.0f;
  v.set->active_count = 1;
  EXPECT_EQ(sound_listener_for_rider(context, v.set.get(), other, &out), 0);
  EXPECT_EQ(out, 0) << "one active view";
  EXPECT_EQ(sound_listener_for_rider(nullptr, nullptr, nullptr, &out), 0) << "no context";
  EXPECT_EQ(out, 0);
  // Two active views again, so that the choice gets as far as looking at the rider, the views and
  // the position.
  v.set->active_count = 2;
  EXPECT_EQ(sound_listener_for_rider(context, v.set.get(), other, nullptr), ZARN_EINVAL);
  EXPECT_EQ(sound_listener_for_rider(context, v.set.get(), nullptr, &out), ZARN_EINVAL);
  EXPECT_EQ(sound_listener_for_rider(context, nullptr, other, &out), ZARN_ENODATA);
  EXPECT_EQ(sound_listener_for_position(context, v.set.get(), nullptr, &out), ZARN_ENODATA);
  v.set->views[1] = nullptr;
  EXPECT_EQ(sound_listener_for_rider(context, v.set.get(), other, &out), ZARN_ENODATA);
  EXPECT_EQ(out, 0);
  v.set->views[1] = v.views[1].get();
  // Both view pointers are valid here, but two views are active and the set now counts only one.
  v.set->view_count = 1;
  EXPECT_EQ(sound_listener_for_rider(context, v.set.get(), other, &out), ZARN_ENODATA);
}

// ---- the positional formulas ---------------------------------------------------------------------------

// The Part's steps written out once more, for the comparison below.
void model_position(const float m[16], const float p[4], int32_t mode, uint8_t side_fixed, int32_t side,
                    uint16_t* az, int16_t* el, float* dist) {
  // The position in view space: the point is a row vector, so component c takes column c of the
  // matrix plus the translation in m[12 + c].
  float r[3];
  for (int c = 0; c < 3; ++c) {
    double v = x87_add(x87_add(x87_mul_f32_f32(p[0], m[c]), x87_mul_f32_f32(p[1], m[4 + c])),
                       x87_mul_f32_f32(p[2], m[8 + c]));
    // The sum is kept wide and rounded to float once, at this store. Rounding after each addition
    // could change the last bit, and the results are compared bit for bit.
    r[c] = x87_store_f32(x87_add_f32(v, m[12 + c]));
  }
  // The offsets are stored before the scaling.
  float rz = x87_store_f32(x87_mul_f32_f32(x87_store_f32(x87_sub_f32(r[2], 100.0f)), 0.01f));
  // The listening point lies at y = -25 and z = 100 in view space. A point at z = 1100 is 1000
  // ahead of it and comes out as 10 after the scaling.
  float ry = x87_store_f32(x87_mul_f32_f32(x87_store_f32(x87_add_f32(r[1], 25.0f)), 0.01f));
  float rx = x87_store_f32(x87_mul_f32_f32(r[0], 0.01f));
  *dist = x87_sqrt_f32(x87_store_f32(
      x87_add(x87_add(x87_mul_f32_f32(rz, rz), x87_mul_f32_f32(ry, ry)), x87_mul_f32_f32(rx, rx))));
  if (mode == 0) {
    *az = 0;
    *el = 0;
    // Output mode 0 has no direction, but the distance above has been written already and stays
    // valid.
    return;
  }
  // Turns an angle into 16-bit units with 65536 to a full turn. A quarter turn is 16384, 0x4000,
  // and minus a quarter turn becomes 0xC000 through the mask.
  auto units = [](float y, float x) {
    return (uint16_t)(x87_f32_to_int(x87_store_f32(x87_mul_f32(x87_atan2_f32(y, x), 10430.378f))) & 0xFFFF);
  };
  *az = side_fixed ? (side ? 0x4000 : 0xC000) : units(rx, rz);
  // The elevation is measured against the horizontal distance, which is never negative. The angle
  // therefore stays within a quarter turn up or down and fits a signed 16-bit value.
  float ground = x87_sqrt_f32(x87_store_f32(x87_add(x87_mul_f32_f32(rz, rz), x87_mul_f32_f32(rx, rx))));
  *el = (int16_t)units(ry, ground);
}

TEST(SoundPositionRelative, MatchesTheModelBitForBitOnRandomViews) {
  SoundViewsFixture v = sound_views_build(1, 1);
  // A fixed seed gives the same views on every run, so a case number in a failure message can be
  // found again.
  std::mt19937 rng(20261230);
  std::uniform_real_distribution<float> coord(-5000.0f, 5000.0f), unit(-1.0f, 1.0f);
  int on_listener = 0;
  for (int i = 0; i < 1000; ++i) {
    float m[16];
    for (float& e : m) e = unit(rng);
    // The translation gets a far wider range than the axes, to be of the same size as the
    // positions.
    for (int k = 12; k < 15; ++k) m[k] = coord(rng);
    m[15] = 1.0f;
    float p[4] = {coord(rng), coord(rng), coord(rng), 1.0f};
    if (i % 10 == 0) {
      // On the listener itself: the view space puts it where the offsets cancel.
      for (float& e : m) e = 0.0f;
      // With the rest of the matrix zero, any point lands on (0, -25, 100) in view space, where
      // the offsets cancel and the distance is exactly 0. Every tenth of the 1000 cases does this,
      // hence 100 in all.
      m[13] = -25.0f;
      m[14] = 100.0f;
      on_listener++;
    }
    v.matrix(0, m);
    // The steps of 7, 5 and 2 share no factor, so output mode, side fixing and side meet in every
    // combination over the run.
    int32_t mode = i % 7 == 3 ? 0 : 2;
    uint8_t fixed = i % 5 == 1;
    int32_t side = i % 2;
    // The two sets of results start out different, so an output that was not written cannot pass
    // as equal.
    uint16_t az = 1, maz = 2;
    int16_t el = 1, mel = 2;
    float d = -1.0f, md = -2.0f;
    ASSERT_EQ(sound_position_relative(v.views[0].get(), p, mode, fixed, side, &az, &el, &d), 0);
    model_position(m, p, mode, fixed, side, &maz, &mel, &md);
    char what[64];
    snprintf(what, sizeof what, "case %d", i);
    EXPECT_EQ(az, maz) << what;
    EXPECT_EQ(el, mel) << what;
    // Compared as bits, because == would treat 0 and -0 as the same.
    EXPECT_EQ(x87_bits32(d), x87_bits32(md)) << what;
    if (i % 10 == 0) {
      EXPECT_EQ(d, 0.0f) << what;
    }
  }
  EXPECT_EQ(on_listener, 100);
}

// Each point is 1000 units from the listening point along one axis, so its distance is 10 and its
// angles are 0 or a quarter turn.
TEST(SoundPositionRelative, OutputModeSideFixingAndAxes) {
  SoundViewsFixture v = sound_views_build(1, 1);
  float ahead[4] = {0.0f, -25.0f, 1100.0f, 1.0f};  // 10 units straight ahead
  float right[4] = {1000.0f, -25.0f, 100.0f, 1.0f};
  float above[4] = {0.0f, 975.0f, 100.0f, 1.0f};
  uint16_t az = 9;
  int16_t el = 9;
  float d = 0.0f;
  ASSERT_EQ(sound_position_relative(v.views[0].get(), right, 0, 0, 0, &az, &el, &d), 0);
  EXPECT_EQ(az, 0);
  EXPECT_EQ(el, 0);
  EXPECT_EQ(d, 10.0f) << "the distance is computed in output mode 0 too";
  ASSERT_EQ(sound_position_relative(v.views[0].get(), right, 1, 1, 0, &az, &el, &d), 0);
  // With the side fixed the true direction is ignored: the point is to the right, yet side 0
  // answers left and side 1 answers right.
  EXPECT_EQ(az, 0xC000);
  ASSERT_EQ(sound_position_relative(v.views[0].get(), right, 1, 1, 1, &az, &el, &d), 0);
  EXPECT_EQ(az, 0x4000);
  ASSERT_EQ(sound_position_relative(v.views[0].get(), ahead, 1, 0, 0, &az, &el, &d), 0);
  EXPECT_EQ(az, 0);
  EXPECT_EQ(el, 0);
  EXPECT_EQ(d, 10.0f);
  ASSERT_EQ(sound_position_relative(v.views[0].get(), right, 1, 0, 0, &az, &el, &d), 0);
  EXPECT_EQ(az, 0x4000) << "a quarter turn";
  float left[4] = {-1000.0f, -25.0f, 100.0f, 1.0f};
  ASSERT_EQ(sound_position_relative(v.views[0].get(), left, 1, 0, 0, &az, &el, &d), 0);
  EXPECT_EQ(az, 0xC000) << "a negative angle wraps in 16 bits";
  // The offsets become x = -0.1 and z = -10, just short of half a turn to the left. The product is
  // about -32663.7, which truncates to -32663 and wraps to 32873.
  float behind_left[4] = {-10.0f, -25.0f, -900.0f, 1.0f};
  ASSERT_EQ(sound_position_relative(v.views[0].get(), behind_left, 1, 0, 0, &az, &el, &d), 0);
  EXPECT_EQ(az, (uint16_t)(0x10000 - 32663)) << "atan2(-0.1, -10) x 10430.378, truncated toward 0";
  // Straight above, the horizontal distance is 0 and the height 10, a quarter turn up.
  ASSERT_EQ(sound_position_relative(v.views[0].get(), above, 2, 0, 0, &az, &el, &d), 0);
  EXPECT_EQ(el, 0x4000);
  EXPECT_EQ(sound_position_relative(nullptr, right, 1, 0, 0, &az, &el, &d), ZARN_EINVAL);
  EXPECT_EQ(sound_position_relative(v.views[0].get(), nullptr, 1, 0, 0, &az, &el, &d), ZARN_EINVAL);
  EXPECT_EQ(sound_position_relative(v.views[0].get(), right, 1, 0, 0, nullptr, &el, &d), ZARN_EINVAL);
  EXPECT_EQ(sound_position_relative(v.views[0].get(), right, 1, 0, 0, &az, nullptr, &d), ZARN_EINVAL);
  EXPECT_EQ(sound_position_relative(v.views[0].get(), right, 1, 0, 0, &az, &el, nullptr), ZARN_EINVAL);
}

// A parameter stack with one frame whose attachment follows a position.
struct Frames {
  SoundParams params = {};
  SoundAttachment attachment = {};
  float position[4] = {1000.0f, -25.0f, 100.0f, 1.0f};
  Frames() {
    EXPECT_EQ(sound_params_init(&params), 0);
    // The frame has to be pushed before its entry at index 0 is filled in.
    EXPECT_EQ(sound_params_push(&params), 0);
    attachment.data.source = position;
    // Only the pointer is stored. A test can clear the attachment's source later and the frame
    // sees the change.
    params.attachment[0] = &attachment;
    params.listener_index[0] = 1;
  }
  ~Frames() { sound_params_free(&params); }
};

TEST(SoundVoiceDistance, FromTheFramesSourceToItsListener) {
  SoundViewsFixture v = sound_views_build(2, 2);
  v.listener(1, 5.0f, 5.0f, 5.0f);
  // Moves everything by -1000 in x, which brings the source at x = 1000 exactly onto the listening
  // point of view 1. View 0 is unchanged and sees the same source at distance 10.
  const float shifted[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1000, 0, 0, 1};
  v.matrix(1, shifted);
  Frames f;
  float d = -1.0f;
  ASSERT_EQ(sound_params_voice_distance(v.set.get(), &f.params, 0, 1, &d), 0);
  EXPECT_EQ(d, 0.0f) << "view 1's matrix puts the source on it";
  SoundFocus focus = {};
  focus.count = 2;
  // The focus takes the same two views, so both entry points can be held to the same distances.
  focus.listeners[0] = (SoundListener*)(void*)v.views[0].get();
  focus.listeners[1] = (SoundListener*)(void*)v.views[1].get();
  ASSERT_EQ(sound_focus_voice_distance(&focus, &f.params, 0, 0, &d), 0);
  EXPECT_EQ(d, 0.0f);
  // Only the frame's listener index changes, and the distance goes from 0 to 10 with it.
  f.params.listener_index[0] = 0;
  ASSERT_EQ(sound_focus_voice_distance(&focus, &f.params, 0, 0, &d), 0);
  EXPECT_EQ(d, 10.0f);

  // Every case spoils one thing in a fresh frame and a copy of the focus, so the cases do not
  // affect each other. A bad frame number or missing array is ZARN_EINVAL; a frame whose data is
  // absent is ZARN_ENODATA.
  struct Case {
    const char* what;
    void (*change)(Frames*, SoundFocus*);
    int32_t frame;
    int expected;
  } cases[] = {
      {"frame 4", [](Frames*, SoundFocus*) {}, 4, ZARN_EINVAL},
      {"frame -1", [](Frames*, SoundFocus*) {}, -1, ZARN_EINVAL},
      {"no attachment array", [](Frames* x, SoundFocus*) { x->params.attachment = nullptr; }, 0, ZARN_EINVAL},
      {"no attachment", [](Frames* x, SoundFocus*) { x->params.attachment[0] = nullptr; }, 0, ZARN_ENODATA},
      {"no position", [](Frames* x, SoundFocus*) { x->attachment.data.source = nullptr; }, 0, ZARN_ENODATA},
      {"listener 2", [](Frames* x, SoundFocus*) { x->params.listener_index[0] = 2; }, 0, ZARN_ENODATA},
      {"listener beyond the count", [](Frames*, SoundFocus* s) { s->count = 1; }, 0, ZARN_ENODATA},
      {"missing listener", [](Frames*, SoundFocus* s) { s->listeners[1] = nullptr; }, 0, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    Frames x;
    SoundFocus s = focus;
    SoundAttachment** arrays = x.params.attachment;
    c.change(&x, &s);
    EXPECT_EQ(sound_focus_voice_distance(&s, &x.params, c.frame, 1, &d), c.expected) << c.what;
    // One case clears the array pointer. The destructor frees the parameters, so it must find the
    // pointer as it was.
    x.params.attachment = arrays;
  }
  EXPECT_EQ(sound_focus_voice_distance(nullptr, &f.params, 0, 1, &d), ZARN_EINVAL);
  EXPECT_EQ(sound_params_voice_distance(nullptr, &f.params, 0, 1, &d), ZARN_EINVAL);
  EXPECT_EQ(sound_focus_voice_distance(&focus, nullptr, 0, 1, &d), ZARN_EINVAL);
  EXPECT_EQ(sound_focus_voice_distance(&focus, &f.params, 0, 1, nullptr), ZARN_EINVAL);
}

// Half a unit is taken off the distance, not going below 0, and the volume falls with the square
// of what is left of the range. For 15.5 of 30 that is (1 - 15 / 30)^2 * 127 = 31.75, truncated to
// 31. A range of 0 or less, or a NaN, gives silence.
TEST(SoundDistanceVolume, Cases) {
  struct Case {
    int32_t volume;
    float distance, range;
    int32_t expected;
  } cases[] = {
      {127, 0.3f, 30.0f, 127},    // d raised to 0
      {127, 30.5f, 30.0f, 0},     // at range + 0.5
      {127, 40.0f, 30.0f, 0},
      {127, 15.5f, 30.0f, 31},    // (1/2)^2 of 127, truncated
      {100, 3.5f, 30.0f, 81},     // 100 x 0.81
      {127, 1.0f, 0.0f, 0},       // no range
      {127, 1.0f, -5.0f, 0},
      {127, __builtin_nanf(""), 30.0f, 0},
      {127, 1.0f, __builtin_nanf(""), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sound_distance_volume(c.volume, c.distance, c.range), c.expected) << c.distance << " " << c.range;
}

// The factor is (8000 + rate) / 8000, where the rate is the change in distance over the time step,
// held within 894.07996 either way. A change of 800 in a step of 1 gives 8800 / 8000 = 1.1.
TEST(SoundDopplerFactor, ClampAndUnorderedChanges) {
  const float top = x87_store_f32(x87_div_f32(x87_add_f32(x87_load_f32(8000.0f), 894.07996f), 8000.0f));
  const float bottom = x87_store_f32(x87_div_f32(x87_add_f32(x87_load_f32(8000.0f), -894.07996f), 8000.0f));
  EXPECT_EQ(x87_bits32(sound_doppler_factor(1.0e6f, 1.0f)), x87_bits32(top));
  // The division gives infinity, which the clamp brings down to the upper limit.
  EXPECT_EQ(x87_bits32(sound_doppler_factor(5.0f, 0.0f)), x87_bits32(top)) << "a step of 0 with a change";
  EXPECT_EQ(x87_bits32(sound_doppler_factor(-1.0e6f, 1.0f)), x87_bits32(bottom));
  EXPECT_EQ(sound_doppler_factor(0.0f, 1.0f), 1.0f);
  EXPECT_EQ(sound_doppler_factor(800.0f, 1.0f), 1.1f);
  // 0 / 0 is NaN, which no clamp comparison can order, so the factor falls back to 1 and the pitch
  // is left alone.
  EXPECT_EQ(sound_doppler_factor(0.0f, 0.0f), 1.0f) << "0 / 0 while paused";
  EXPECT_EQ(sound_doppler_factor(__builtin_nanf(""), 1.0f), 1.0f);
  // A rate of 894 lies just under the limit, so the expected value is worked out without the
  // clamp.
  EXPECT_EQ(sound_doppler_factor(894.0f, 1.0f), x87_store_f32(x87_div_f32(x87_add_f32(894.0, 8000.0f), 8000.0f)))
      << "inside the clamp";
}

}  // namespace
