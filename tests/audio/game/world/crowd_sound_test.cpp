// The crowd over a created sound system and the real sound host: creation and its
// refusals, members joining lanes with their looping voices, the full entry and the full
// lanes, removals with the lane stop and the envelope cut, the add cancel after a latched
// failure, the blend, the weights, the owner thread, and the bend envelope against a model
// written here with the same strict float helpers.
#include "audio/game/world/crowd_sound.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/voice/sound_memory.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/sound_world_emitter.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_world_rig.h"

namespace {

// One counter serves every Member, since the callback's argument is left unused; SetUp sets it
// back to 0 so each test counts from its own start.
int g_destroyed = 0;
void count_destroy(void*) { ++g_destroyed; }

// A position source with an owner of its own that counts its destruction.
struct Member {
  // The reference count starts at 1 for the test's own hold, so one successful add shows as 2. The
  // source points at this object's own owner and x, so a Member has to stay where it was built: a
  // copy's pointers would still lead to the original.
  SoundSourceOwner owner;
  SoundPositionSource source = {};
  explicit Member(float x = 0.0f, float y = 0.0f, float z = 0.0f) {
    owner.references.store(1);
    owner.destroy = count_destroy;
    owner.user = this;
    source.x = x;
    source.y = y;
    source.z = z;
    source.w = 1.0f;
    source.owner = &owner;
    source.position = &source.x;
  }
};

// Each test starts with a running sound system and a crowd of two entries, so entry indexes 0 and
// 1 are valid and 2 is the first refused. A fatal failure in SetUp skips the test body but not
// TearDown, which is why c may still be null there.
struct Crowd : ::testing::Test {
  SoundWorldRig w;
  SoundSystem* s = nullptr;
  CrowdSound* c = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(w.start({sound_trigger_fixed(5, 1)}));
    s = w.s;
    ASSERT_EQ(w.open_crowd(2), 0);
    c = w.crowd();
    ASSERT_NE(c, nullptr);
    g_destroyed = 0;
  }
  void TearDown() override {
    if (c) {
      // The tests' members are gone by now: their owners are forgotten before the removal.
      for (uint64_t e = 0; e < c->entry_count; ++e)
        for (int32_t slot = 0; slot < (int32_t)CROWD_MEMBERS; ++slot) {
          // The members were locals of the test body, so dropping a reference through this pointer
          // would write to a dead stack object. Empty slots go through the same loop, because
          // removing one is simply done.
          c->entries[e].members[slot].source_owner = nullptr;
          remove(crowd_member_handle((int32_t)e, slot));
        }
    }
    EXPECT_TRUE(w.stop());
  }
  int add(int32_t entry, Member& m, int32_t event, int32_t* handle, int32_t weight = 40) {
    return crowd_member_add(c, entry, &m.source, weight, event, handle);
  }
  // Removal works in steps: a call may answer busy, or 0 without done, and has to be repeated with
  // the same StepResult. Any other error ends the loop at once, and 200 calls without done are
  // reported as busy rather than hanging the test.
  int remove(int32_t handle, float fade = 0.0f) {
    StepResult r = {};
    int rc = 0;
    for (int k = 0; k < 200 && !r.done; ++k) {
      rc = crowd_member_remove(c, handle, fade, &r);
      if (rc != 0 && rc != ZARN_EBUSY) return rc;
    }
    return r.done ? 0 : ZARN_EBUSY;
  }
  // Null means that the handle no longer resolves to an instance slot, which is how the tests see
  // that a voice has stopped.
  SoundSlot* voice(int32_t handle) {
    SoundSlot* v = nullptr;
    return sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, handle, &v) == 0 ? v : nullptr;
  }
};

}  // namespace

TEST_F(Crowd, CreationRefusesBadArgumentsAndSetsEveryEntryEmpty) {
  CrowdSound* other = nullptr;
  // Entry counts 0 and 3 are refused while SetUp's 2 is accepted. Bank indexes are refused at -1
  // and at the bank count itself, so the last usable one is count - 1.
  EXPECT_EQ(crowd_sound_create(&other, s, 0, 5), ZARN_EINVAL);
  EXPECT_EQ(crowd_sound_create(&other, s, 3, 5), ZARN_EINVAL);
  EXPECT_EQ(crowd_sound_create(&other, s, 1, -1), ZARN_EINVAL);
  EXPECT_EQ(crowd_sound_create(&other, s, 1, (int32_t)s->host.banks.count), ZARN_EINVAL);
  EXPECT_EQ(crowd_sound_create(&other, nullptr, 1, 5), ZARN_EINVAL);
  EXPECT_EQ(crowd_sound_create(&s->world_player.leaf, s, 1, 5), ZARN_EINVAL) << "the slot is taken";
  EXPECT_EQ(other, nullptr);
  // The crowd is itself the owner of its entry and lane positions, so it carries a reference count
  // and a user pointer like any other source owner. The count of 1 shows that these inner links
  // take no reference.
  EXPECT_EQ(c->references.load(), 1u);
  EXPECT_EQ(c->user, c);
  EXPECT_EQ(c->current_entry, -1);
  EXPECT_EQ(c->entry_count, 2u);
  for (uint64_t i = 0; i < 2; ++i) {
    const CrowdEntry& e = c->entries[i];
    EXPECT_EQ(e.crowd, c);
    EXPECT_EQ(e.position.owner, c);
    EXPECT_EQ(e.position.position, &e.position.x);
    EXPECT_EQ(e.position.w, 1.0f);
    // -1 stands for "none" in handles, slots, lanes and events because 0 is a valid value for each
    // index: the first member gets handle 0.
    EXPECT_EQ(e.cue_voice, -1);
    EXPECT_EQ(e.cue_engine_slot, -1);
    EXPECT_EQ(e.cue_group, 3u);
    EXPECT_EQ(e.bank, 5);
    EXPECT_EQ(e.add.slot, -1);
    EXPECT_EQ(e.removal.lane, -1);
    for (const CrowdSoundMember& m : e.members) EXPECT_EQ(m.lane, -1);
    for (const CrowdLane& l : e.lanes) {
      EXPECT_EQ(l.event, -1);
      EXPECT_EQ(l.voice, -1);
      EXPECT_EQ(l.position.owner, c);
      EXPECT_EQ(l.position.position, &l.position.x);
    }
  }
}

TEST_F(Crowd, HandlesAreEntryPlus256TimesSlotUpTo3839) {
  int32_t e = -1, slot = -1;
  // The entry sits in the low eight bits and the slot above them: 3839 = 255 + 256 x 14 gives
  // entry 255, slot 14. 3840 = 256 x 15 would be slot 15, one past the fifteen slots of an entry.
  EXPECT_EQ(crowd_member_handle(1, 14), 1 + 256 * 14);
  EXPECT_EQ(crowd_member_handle_split(3839, &e, &slot), 0);
  EXPECT_EQ(e, 255);
  EXPECT_EQ(slot, 14);
  EXPECT_EQ(crowd_member_handle_split(3840, &e, &slot), ZARN_EINVAL);
  EXPECT_EQ(crowd_member_set_weight(c, 3840, 1), ZARN_EINVAL);
  EXPECT_EQ(crowd_member_set_weight(c, 2, 1), ZARN_EINVAL) << "entry 2 of 2";
  // A negative handle is what an add leaves behind when nothing was added, so later calls accept
  // it and do nothing. A handle too large or naming an entry the crowd lacks is an error instead.
  EXPECT_EQ(crowd_member_set_weight(c, -1, 1), 0);
  EXPECT_EQ(crowd_member_set_weight(c, 256 * 3, 1), 0) << "an empty slot";
  StepResult r = {};
  EXPECT_EQ(crowd_member_remove(c, -5, 0.0f, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(Crowd, TheFirstMemberOfAnEventStartsALoopingLaneVoiceAndTheFrameIsPopped) {
  Member a(1, 2, 3), b(5, 6, 7);
  int32_t ha = -1, hb = -1;
  ASSERT_EQ(add(0, a, 4, &ha), 0);
  EXPECT_EQ(ha, 0);
  // Depth -1 is the empty parameter stack. The add pushes a frame of its own while it works, and a
  // finished add has to leave none behind.
  EXPECT_EQ(s->host.params.depth, -1);
  const CrowdEntry& e = c->entries[0];
  EXPECT_EQ(e.member_count, 1);
  EXPECT_EQ(e.lane_voice_count, 1);
  EXPECT_EQ(e.lanes[0].event, 4);
  ASSERT_GE(e.lanes[0].voice, 0);
  SoundSlot* v = voice(e.lanes[0].voice);
  ASSERT_NE(v, nullptr);
  // The callback's user is the entry and not the lane, so the bend envelope is shared state of the
  // whole entry.
  EXPECT_EQ(v->frame_callback.callback, crowd_bend_callback);
  EXPECT_EQ(v->frame_callback.user, &e);
  // 40 is the weight that the add helper passes by default, here the weight of the entry's only
  // member.
  EXPECT_EQ(v->base_volume, 40);
  EXPECT_EQ(e.lanes[0].position.x, 1.0f);
  EXPECT_EQ(e.position.z, 3.0f);
  // One reference is the test's, the other is the crowd's, held for as long as the member stays.
  EXPECT_EQ(a.owner.references.load(), 2u);
  EXPECT_EQ(c->operation, 0u);
  ASSERT_EQ(add(0, b, 4, &hb), 0);
  // Slot 1 of entry 0: 0 + 256 x 1.
  EXPECT_EQ(hb, 256);
  EXPECT_EQ(e.lane_voice_count, 1) << "the same event shares the lane";
  EXPECT_EQ(e.lanes[0].member_count, 2);
  EXPECT_EQ(crowd_member_set_weight(c, hb, 99), 0);
  EXPECT_EQ(e.members[1].weight, 99);
}

TEST_F(Crowd, ASixteenthMemberIsNotAdded) {
  std::vector<Member> m(16);
  for (int i = 0; i < 15; ++i) {
    int32_t h = -1;
    ASSERT_EQ(add(1, m[i], 3, &h), 0) << i;
    // The handles run 1, 257, 513 and so on up to 3585 for slot 14.
    EXPECT_EQ(h, 1 + 256 * i);
  }
  int32_t h = 77;
  // A full entry is not an error: the call answers 0 and only the handle of -1 tells that nothing
  // was added. The 77 put in beforehand shows that the handle is really written.
  EXPECT_EQ(add(1, m[15], 3, &h), 0);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(c->entries[1].member_count, 15);
  EXPECT_EQ(m[15].owner.references.load(), 1u) << "no reference for a member not added";
}

TEST_F(Crowd, ThreeLanesWithOtherEventsRefuseAFourthEventWith28) {
  Member m[4];
  // Members with equal events share a lane, so it takes three different events to use up the three
  // lanes.
  const int32_t events[3] = {4, 7, 9};
  for (int i = 0; i < 3; ++i) {
    int32_t h = -1;
    ASSERT_EQ(add(0, m[i], events[i], &h), 0);
  }
  int32_t h = 5;
  // Unlike a full entry, a missing lane is reported as an error, although the entry still has free
  // member slots. The source's reference and the parameter frame are both given back, and no
  // cancel is needed.
  EXPECT_EQ(add(0, m[3], 12, &h), ZARN_ENOSPC);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(m[3].owner.references.load(), 1u);
  EXPECT_EQ(c->entries[0].lane_voice_count, 3);
  EXPECT_EQ(s->host.params.depth, -1);
}

TEST_F(Crowd, RemovingALanesLastMemberStopsItsVoiceAndTheEntrysLastCutsTheEnvelope) {
  Member a, b, d;
  int32_t ha = -1, hb = -1, hd = -1;
  ASSERT_EQ(add(0, a, 4, &ha), 0);
  ASSERT_EQ(add(0, b, 4, &hb), 0);
  ASSERT_EQ(add(0, d, 6, &hd), 0);
  CrowdEntry& e = c->entries[0];
  const int32_t lane0 = e.lanes[0].voice, lane1 = e.lanes[1].voice;
  // Set by hand, so that the later checks can tell an untouched envelope from a cut one.
  e.bend_timer = 1.0f;
  ASSERT_EQ(remove(ha, 0.5f), 0);
  EXPECT_EQ(e.lanes[0].voice, lane0) << "the lane keeps a member";
  EXPECT_NE(voice(lane0), nullptr);
  EXPECT_EQ(g_destroyed, 0);
  EXPECT_EQ(a.owner.references.load(), 1u);
  ASSERT_EQ(remove(hd), 0);
  EXPECT_EQ(e.lanes[1].voice, -1);
  EXPECT_EQ(e.lanes[1].event, -1);
  EXPECT_EQ(e.lane_voice_count, 1);
  EXPECT_EQ(voice(lane1), nullptr) << "the lane's voice is stopped";
  EXPECT_EQ(e.bend_timer, 1.0f) << "members are left";
  // A made-up cue handle and state, there to show that the entry's last removal resets both.
  e.cue_voice = 1234;
  e.anticipation_state = 2;
  ASSERT_EQ(remove(hb, 0.5f), 0);
  EXPECT_EQ(e.member_count, 0);
  // The last removal lowers the timer to at most 0.25: 1.0 becomes 0.25, while the 0.1 set further
  // down stays 0.1.
  EXPECT_EQ(e.bend_timer, 0.25f);
  EXPECT_EQ(e.cue_voice, -1) << "forgotten (a non-zero fade does not stop it)";
  EXPECT_EQ(e.anticipation_state, 1u);
  EXPECT_EQ(e.listener, -1);
  // A short envelope is not lengthened.
  ASSERT_EQ(add(0, a, 4, &ha), 0);
  e.bend_timer = 0.1f;
  ASSERT_EQ(remove(ha), 0);
  EXPECT_EQ(e.bend_timer, 0.1f);
}

TEST_F(Crowd, TheLastReferenceOfASourceOwnerRunsItsDestroy) {
  Member a;
  a.owner.references.store(1);
  int32_t h = -1;
  ASSERT_EQ(add(0, a, 4, &h), 0);
  // The count goes 1, then 2 with the add, then 1 here, so the member holds the last reference and
  // its removal brings the count to 0.
  a.owner.references.fetch_sub(1);  // the owner lets go; the member still holds it
  EXPECT_EQ(g_destroyed, 0);
  ASSERT_EQ(remove(h), 0);
  EXPECT_EQ(g_destroyed, 1);
  Member full, dead, nodestroy;
  // Three owners that cannot be retained: one more reference would wrap the full count to 0, a
  // count of 0 means the owner is already gone, and without a destroy function the last release
  // would have nothing to run.
  full.owner.references.store(UINT64_MAX);
  dead.owner.references.store(0);
  nodestroy.owner.destroy = nullptr;
  EXPECT_EQ(add(0, full, 4, &h), ZARN_EOVERFLOW);
  EXPECT_EQ(add(0, dead, 4, &h), ZARN_EINVAL);
  EXPECT_EQ(add(0, nodestroy, 4, &h), ZARN_EINVAL);
  EXPECT_EQ(c->entries[0].member_count, 0);
  // A source with neither owner nor position is an error, but a null source counts as nothing to
  // add: 0 with a handle of -1.
  SoundPositionSource nowhere = {};
  EXPECT_EQ(crowd_member_add(c, 0, &nowhere, 1, 4, &h), ZARN_EINVAL);
  EXPECT_EQ(crowd_member_add(c, 0, nullptr, 1, 4, &h), 0);
  EXPECT_EQ(h, -1);
}

TEST_F(Crowd, ALatchedAddFailureHoldsTheOperationUntilTheCancelPopsItsFrame) {
  Member a, b;
  CrowdEntry& e = c->entries[0];
  // The bad bank makes the add fail after it has pushed its frame, which is the failure that
  // latches; one refused earlier leaves no operation behind.
  e.bank = 99;  // not below the bank slot count
  int32_t h = -1;
  EXPECT_EQ(add(0, a, 4, &h), ZARN_EINVAL);
  EXPECT_EQ(s->host.params.depth, 0) << "the add's frame stays until its cancel";
  EXPECT_EQ(add(0, a, 4, &h), ZARN_EINVAL) << "latched";
  // The operation belongs to the whole crowd and not to one entry, so even entry 1 has to wait.
  // Handle 1 in the weight call below is entry 1, slot 0.
  EXPECT_EQ(add(1, b, 4, &h), ZARN_EBUSY) << "one operation at a time";
  EXPECT_EQ(crowd_member_set_weight(c, 1, 3), ZARN_EBUSY);
  StepResult r = {};
  // The cancel itself succeeds and hands over the latched error in r.error. Only after it are the
  // frame, the reference and the operation free again.
  ASSERT_EQ(crowd_add_cancel(c, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EINVAL);
  EXPECT_EQ(s->host.params.depth, -1);
  EXPECT_EQ(e.member_count, 0);
  EXPECT_EQ(e.lane_voice_count, 0);
  EXPECT_EQ(a.owner.references.load(), 1u);
  EXPECT_EQ(c->operation, 0u);
  e.bank = 5;
  ASSERT_EQ(add(1, b, 4, &h), 0);
  EXPECT_EQ(h, 1);
  r = {};
  EXPECT_EQ(crowd_add_cancel(c, 0, &r), 0) << "nothing runs: done at once";
  EXPECT_EQ(r.done, 1u);
}

TEST_F(Crowd, OffTheOwnerThreadEveryOperationAnswers1AndACrowdWithoutEntries22) {
  int rcs[4] = {};
  // The join comes before the results are read, so plain ints are enough. The thread check answers
  // even for calls that would do nothing on the owner thread, such as adding a null source.
  std::thread t([&] {
    int32_t h = -1;
    StepResult r = {};
    rcs[0] = crowd_member_add(c, 0, nullptr, 1, 4, &h);
    rcs[1] = crowd_member_set_weight(c, 0, 1);
    rcs[2] = crowd_member_remove(c, 0, 0.0f, &r);
    rcs[3] = crowd_add_cancel(c, 0, &r);
  });
  t.join();
  for (int rc : rcs) EXPECT_EQ(rc, ZARN_EPERM);
  // Called on the owner thread, so the refusal comes from the entry index, which no entry count of
  // 0 can contain.
  CrowdSound bare{};  // no entries
  bare.sound_system = s;
  int32_t h = -1;
  EXPECT_EQ(crowd_member_add(&bare, 0, nullptr, 1, 4, &h), ZARN_EINVAL);
  EXPECT_EQ(crowd_member_set_weight(&bare, 0, 1), ZARN_EINVAL);
}

TEST_F(Crowd, TheBlendWeighsMembersAndLanes) {
  Member a(0, 0, 0), b(8, 4, 0), d(0, 0, 12);
  int32_t ha = -1, hb = -1, hd = -1;
  ASSERT_EQ(add(0, a, 4, &ha, 10), 0);
  ASSERT_EQ(add(0, b, 4, &hb, 30), 0);
  ASSERT_EQ(add(0, d, 6, &hd, 20), 0);
  CrowdEntry& e = c->entries[0];
  ASSERT_EQ(crowd_blend(&e), 0);
  const CrowdBlend& o = e.blend;
  // a then b: 0 + 8 x 30 / 40 = 6; then d (weight 20 against 30): 6 - 6 x 20 / 50.
  const float x1 = x87_store_f32(x87_div_f32(x87_mul_f32_f32(8.0f, 30.0f), 40.0f));
  // Each step is stored back to 32 bits with the helpers the header names, so the result can be
  // compared exactly: 6 - 2.4, about 3.6. The divisor is 20 + 30, so the step weighs d against b's
  // own 30 and not against the 40 of a and b together.
  const float x2 = x87_store_f32(x87_add_f32(
      x87_load_f32(x1), x87_store_f32(x87_div_f32(x87_mul_f32_f32(x87_store_f32(x87_sub_f32_f32(0.0f, x1)), 20.0f), 50.0f))));
  EXPECT_EQ(o.position[0], x2);
  EXPECT_EQ(o.lanes[0][0], 6.0f) << "two lane voices: lane 0 moves toward b";
  EXPECT_EQ(o.lanes[1][2], 12.0f);
  // The expected slots are a's for lane 0, although b in slot 1 weighs more, d's for lane 1, and
  // -1 for lane 2, which has no member.
  EXPECT_EQ(o.lane_top[0], 0);
  EXPECT_EQ(o.lane_top[1], 2);
  EXPECT_EQ(o.lane_top[2], -1);
  // total: min(30, 10)/4 = 2, then min(20, 30)/4 = 5, plus the largest 30.
  EXPECT_EQ(o.loudness, 37);
  EXPECT_EQ(o.lane_loudness[0], 2 + 30);
  EXPECT_EQ(o.lane_loudness[1], 20);
  // Members of weight 0 move nothing: the position stays at the first member's.
  ASSERT_EQ(crowd_member_set_weight(c, ha, 0), 0);
  // With all three weights at 0 the sum of the weights is 0 too, so the blend must not let a
  // division by it reach the position.
  ASSERT_EQ(crowd_member_set_weight(c, hb, 0), 0);
  ASSERT_EQ(crowd_member_set_weight(c, hd, 0), 0);
  ASSERT_EQ(crowd_blend(&e), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(o.position[k], 0.0f) << k;
  e.member_count = 4;
  EXPECT_EQ(crowd_blend(&e), ZARN_EINVAL) << "three met, four counted";
  // Put back so that the removals in TearDown start from the true count.
  e.member_count = 3;
  EXPECT_EQ(crowd_blend(&c->entries[1]), ZARN_EINVAL) << "no member";
}

TEST_F(Crowd, WeightsWhoseSumLeaves32BitsStillBlendToAFinitePosition) {
  Member a(0, 0, 0), b(10, 0, 0);
  int32_t ha = -1, hb = -1;
  ASSERT_EQ(add(0, a, 4, &ha, INT32_MAX), 0);
  ASSERT_EQ(add(0, b, 4, &hb, INT32_MAX), 0);
  ASSERT_EQ(crowd_blend(&c->entries[0]), 0);
  // Equal weights give the midpoint, 10 / 2. The sum, 4294967294, does not fit 32 signed bits; a
  // wrapped sum of -2 would throw the position far off.
  EXPECT_EQ(c->entries[0].blend.position[0], 5.0f);
  // The loudness does wrap: 536870911 + 2147483647 is 2684354558, read back as -1610612738. The
  // unsigned addition avoids signed overflow in the test itself.
  EXPECT_EQ(c->entries[0].blend.loudness, (int32_t)((uint32_t)(INT32_MAX >> 2) + (uint32_t)INT32_MAX));
}

namespace {

// The envelope as written: 64 + trunc((A - (t - D)) x M / A) above D, 64 + trunc(t x M / D)
// down to 0, else 64.
int32_t model_bend(float t, float a, float d, float m) {
  // Rounds an intermediate to 32 bits. Leaving out one rounding could move a quotient across a
  // whole number and change the truncated bend. With A 0.5, D 1 and M 32, t = 1.25 gives (0.5 -
  // 0.25) x 32 / 0.5 = 16, so 80.
  auto f = [](double v) { return x87_store_f32(v); };
  int64_t q = 0;
  if (x87_compare_f32(t, d) == X87_GREATER)
    q = x87_f32_to_int(f(x87_div_f32(x87_load_f32(f(x87_mul_f32_f32(f(x87_sub_f32_f32(a, f(x87_sub_f32_f32(t, d)))), m))), a)));
  else if (x87_compare_f32(t, 0.0f) == X87_GREATER)
    q = x87_f32_to_int(f(x87_div_f32(x87_load_f32(f(x87_mul_f32_f32(t, m))), d)));
  else
    return 64;
  return 64 + x87_low32(q);
}

}  // namespace

TEST_F(Crowd, TheBendRisesOverTheAttackAndFallsOverTheDecayBitForBit) {
  for (float dt : {1.0f / 60.0f, 1.0f / 90.0f}) {
    SCOPED_TRACE(dt);
    CrowdEntry& e = c->entries[0];
    // Creation leaves the group at 3, for which the callback finds no config.
    e.cue_group = 0;
    e.bend_timer = 1.5f;
    SoundSlot slot = {};
    slot.id = 0x12345600;  // a stale handle: the send changes nothing
    float timer = 1.5f;
    int32_t peak = 0, last = 0;
    float peak_at = 0.0f, elapsed = 0.0f;
    // The envelope lasts 1.5 seconds, about 90 steps of 1/60 or 135 of 1/90, so the timer ends the
    // loop and 200 is only a guard.
    for (int k = 0; k < 200 && x87_compare_f32(e.bend_timer, 0.0f) == X87_GREATER; ++k) {
      const uint64_t r = crowd_bend_callback(&e, &slot, dt);
      // The callback packs two answers into 64 bits: the status in the low half and, in the high
      // half, 1 once the step is finished.
      ASSERT_EQ((uint32_t)r, 0u);
      ASSERT_EQ(r >> 32, 1u);
      // The callback takes dt off before it works out the bend, so the model needs the lowered
      // timer too.
      timer = x87_store_f32(x87_sub_f32_f32(timer, dt));
      elapsed = x87_store_f32(x87_add_f32(x87_load_f32(elapsed), dt));
      ASSERT_EQ(e.bend.value, model_bend(timer, 0.5f, 1.0f, 32.0f)) << k;
      EXPECT_EQ(e.bend.pending, 0u);
      EXPECT_GE(e.bend.value, 64);
      // The strict comparison keeps the time of the first frame at the peak, expected after the
      // 0.5 seconds of attack.
      if (e.bend.value > peak) peak = e.bend.value, peak_at = elapsed;
      last = e.bend.value;
    }
    // 96 itself needs a timer of exactly DECAY; steps of 1/60 or 1/90 pass it a little off,
    // and the truncation then gives 95.
    EXPECT_GE(peak, 95);
    EXPECT_LE(peak, 96);
    EXPECT_EQ(model_bend(1.0f, 0.5f, 1.0f, 32.0f), 96);
    EXPECT_EQ(crowd_bend_value(1.0f, 0.5f, 1.0f, 32.0f), 96);
    EXPECT_NEAR(peak_at, 0.5f, 2.0f * dt);
    EXPECT_EQ(last, 64);
    EXPECT_EQ(crowd_bend_callback(&e, &slot, dt), (uint64_t)1 << 32) << "no envelope left";
  }
}

TEST_F(Crowd, BendsOutsideTheByteAreClampedAndAMissingConfigAnswers120) {
  // At t = 1.25 a maximum of 300 gives 64 + 150 = 214, cut to 127, and -300 gives -86, raised to
  // 0. The last case reaches 64 + 63 = 127 without any cut.
  struct {
    float max_bend, timer;
    int32_t want;
  } cases[] = {{300.0f, 1.25f, 127}, {-300.0f, 1.25f, 0}, {32.0f, 1.25f, 80}, {63.0f, 1.0f, 127}};
  for (const auto& k : cases) {
    EXPECT_EQ(crowd_bend_value(k.timer, 0.5f, 1.0f, k.max_bend), k.want) << k.max_bend;
  }
  // A quotient that is no finite number gives the centre value 64 and is not clamped to an end of
  // the range. With an attack of 0 the quotient is -8 / 0, yet the answer is not 0.
  EXPECT_EQ(crowd_bend_value(1.25f, 0.5f, 1.0f, __builtin_nanf("")), 64) << "a quotient without a number";
  EXPECT_EQ(crowd_bend_value(1.25f, 0.0f, 1.0f, 32.0f), 64) << "an infinite quotient";
  CrowdEntry& e = c->entries[0];
  SoundSlot slot = {};
  slot.id = 0x12345600;
  e.bend_timer = 1.0f;
  e.cue_group = 3;
  EXPECT_EQ((uint32_t)crowd_bend_callback(&e, &slot, 0.01f), (uint32_t)ZARN_ENODATA);
  e.cue_group = 0;
  w.config.set.loaded = 0;
  EXPECT_EQ((uint32_t)crowd_bend_callback(&e, &slot, 0.01f), (uint32_t)ZARN_ENODATA);
  w.config.set.loaded = 1;
  // A pending bend belongs to one slot: another waits.
  e.bend.pending = 1;
  e.bend.target = &slot;
  SoundSlot other = {};
  other.id = 5;
  // The whole 64 bits are compared, so the high half is 0 here: the step is not finished and has
  // to be called again.
  EXPECT_EQ(crowd_bend_callback(&e, &other, 0.01f), (uint64_t)ZARN_EBUSY);
  EXPECT_EQ(crowd_bend_callback(&e, &slot, 0.01f) >> 32, 1u);
  EXPECT_EQ(e.bend.pending, 0u);
}

TEST_F(Crowd, AFullParameterStackRefusesTheAddBeforeAnythingIsTaken) {
  SoundParams* p = &s->host.params;
  // Four frames fill the stack, so the add cannot push its own. It fails before it takes the
  // operation or a reference, and the next add can run without a cancel.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(sound_params_push(p), 0);
  Member a;
  int32_t h = 5;
  EXPECT_EQ(add(0, a, 4, &h), ZARN_EINVAL);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(c->entries[0].member_count, 0);
  EXPECT_EQ(c->operation, 0u);
  EXPECT_EQ(a.owner.references.load(), 1u);
  ASSERT_EQ(sound_params_pop(p), 0);
  ASSERT_EQ(add(0, a, 4, &h), 0) << "three frames below: the add's own is the fourth";
  EXPECT_EQ(h, 0);
  EXPECT_EQ(p->depth, 2);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sound_params_pop(p), 0);
}

namespace {

// Sound memory that refuses one allocation of the ones to come (1 the next).
std::atomic<int> g_refuse_in{0};
// Counts down one per allocation: with 2 the first call passes and the second is refused, after
// which all pass again. A size of 0 asks for one byte because calloc may answer null for 0, which
// would look like a refusal.
void* refusing_zeroed(void*, size_t size) {
  if (g_refuse_in.load() > 0 && g_refuse_in.fetch_sub(1) == 1) return nullptr;
  return calloc(1, size ? size : 1);
}
void plain_release(void*, void* block) { free(block); }
const SoundMemoryOps kRefusing = {nullptr, refusing_zeroed, plain_release};

}  // namespace

TEST_F(Crowd, ACrowdWhoseEntriesCannotBeMadeAnswers22UntilItsRetirementFreesIt) {
  const SoundMemoryOps* before = sound_memory_install(&kRefusing);
  // A destructor restores the previous memory functions even when a failed ASSERT leaves the test
  // early.
  struct Restore {
    const SoundMemoryOps* ops;
    ~Restore() {
      g_refuse_in.store(0);
      sound_memory_install(ops);
    }
  } restore{before};
  CrowdSound* slot = nullptr;
  g_refuse_in.store(1);
  EXPECT_EQ(crowd_sound_create(&slot, s, 1, 5), ZARN_ENOMEM) << "the crowd itself";
  EXPECT_EQ(slot, nullptr);
  g_refuse_in.store(2);
  ASSERT_EQ(crowd_sound_create(&slot, s, 2, 5), ZARN_ENOMEM) << "its entries";
  // The half-made crowd stays in the caller's slot, so it can still be retired. Until then the
  // slot counts as taken and its calls find no entry.
  ASSERT_NE(slot, nullptr) << "published before its entries";
  EXPECT_EQ(slot->entries, nullptr);
  EXPECT_EQ(slot->entry_count, 0u);
  Member m;
  int32_t h = 7;
  StepResult r = {};
  EXPECT_EQ(crowd_member_add(slot, 0, &m.source, 40, 4, &h), ZARN_EINVAL);
  EXPECT_EQ(crowd_member_set_weight(slot, 0, 1), ZARN_EINVAL);
  EXPECT_EQ(crowd_member_remove(slot, 0, 0.0f, &r), ZARN_EINVAL);
  EXPECT_EQ(crowd_add_cancel(slot, 0, &r), ZARN_EINVAL);
  EXPECT_EQ(crowd_cue_start(slot, 0, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(crowd_anticipation_step(slot, 0), ZARN_EINVAL);
  EXPECT_EQ(crowd_cue_stop_status(slot, 0), ZARN_EINVAL);
  EXPECT_EQ(m.owner.references.load(), 1u) << "nothing taken";
  EXPECT_EQ(crowd_sound_create(&slot, s, 1, 5), ZARN_EINVAL) << "the slot is still taken";
  int rc = ZARN_EPERM;
  std::thread t([&] { rc = crowd_sound_retire(&slot, &r); });
  t.join();
  EXPECT_EQ(rc, ZARN_EPERM) << "off the owner thread";
  ASSERT_NE(slot, nullptr);
  r = {};
  // Retirement takes the address of the slot because it clears the pointer, and the same slot can
  // then take a new crowd.
  ASSERT_EQ(crowd_sound_retire(&slot, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(slot, nullptr) << "the retirement frees it at once";
  ASSERT_EQ(crowd_sound_create(&slot, s, 1, 5), 0) << "and the slot takes a crowd again";
  ASSERT_EQ(crowd_sound_retire(&slot, &r), 0);
  EXPECT_EQ(slot, nullptr);
}
