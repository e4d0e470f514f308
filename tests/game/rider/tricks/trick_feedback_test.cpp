/*
 * Drives one rider's trick feedback and its HUD message slots, mostly by calling an operation and
 * then reading the struct's fields directly. Player 0 gives the object a slot array and -1 gives
 * none. Messages with a low id own a slot, while higher ids share slots 35 to 43, and
 * hud_message_tick ages the timed ones. The active mask is a cache over those slots, rebuilt by
 * the first query after it is marked dirty. The remaining tests pin which fields the clears and
 * the reset put back and which they leave.
 */
#include "game/rider/tricks/trick_feedback.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

// The rider is declared before the pointer that is bound to it, and the destructor body runs
// before the members are destroyed, so the feedback is gone before its rider is released.
struct Feedback {
  RiderHandle rider = rider_build(0);
  TrickFeedback* tf = nullptr;
  explicit Feedback(int32_t player = 0) {
    EXPECT_EQ(trick_feedback_create(&tf), ZARN_OK);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), player), ZARN_OK);
  }
  ~Feedback() { trick_feedback_destroy(&tf); }
  int32_t show(int32_t id, int32_t number = 7, float time = 1.5f) {
    // -99 is no slot number and differs from the -1 that a rider without slots gets, so an output
    // left unwritten shows up in the callers' checks.
    int32_t slot = -99;
    EXPECT_EQ(hud_message_show(tf, id, number, time, 0, &slot), ZARN_OK);
    return slot;
  }
  int32_t active(int32_t id) {
    int32_t out = -1;
    EXPECT_EQ(hud_message_is_active(tf, id, &out), ZARN_OK);
    return out;
  }
  // As the trick step leaves the mask at the end of a step.
  void step_end() {
    tf->active_ids = 0;
    tf->active_ids_dirty = 1;
  }
};

TEST(TrickFeedback, CreateBindAndDestroy) {
  Feedback f;
  EXPECT_EQ(f.tf->slot_count, 44u);
  EXPECT_FLOAT_EQ(f.tf->score_scale, 1.0f);
  EXPECT_EQ(f.tf->stats.best_trick_points, -1);
  EXPECT_FLOAT_EQ(f.tf->combo_timer, -1.0f);
  EXPECT_FLOAT_EQ(f.tf->multiplier, 1.0f);
  for (int32_t i = 0; i < HUD_SLOTS; ++i) {
    const HudMessageSlot& s = f.tf->slots[i];
    // Only the id marks a slot as empty. aux, time, elapsed and fresh hold non-zero starting
    // values, so a new slot does not compare equal to zeroed memory.
    EXPECT_EQ(s.id, HUD_EMPTY);
    EXPECT_EQ(s.aux, i);
    EXPECT_FLOAT_EQ(s.time, 1.0f);
    EXPECT_FLOAT_EQ(s.elapsed, 1.0f / 60.0f);
    EXPECT_EQ(s.fresh, 1);
  }
  // A second bind is refused even for the same rider and player.
  EXPECT_EQ(trick_feedback_bind(f.tf, f.rider.get(), 0), ZARN_EBUSY);
  EXPECT_EQ(trick_feedback_create(&f.tf), ZARN_EINVAL);  // not an empty handle
  EXPECT_EQ(trick_feedback_create(nullptr), ZARN_EINVAL);
  TrickFeedback* other = nullptr;
  ASSERT_EQ(trick_feedback_create(&other), ZARN_OK);
  EXPECT_EQ(trick_feedback_bind(other, nullptr, 0), ZARN_EINVAL);
  // A refused bind leaves the object unbound, and destroy accepts it in that state.
  EXPECT_EQ(other->rider, nullptr);
  trick_feedback_destroy(&other);
  EXPECT_EQ(other, nullptr);
  trick_feedback_destroy(&other);
  trick_feedback_destroy(nullptr);
}

TEST(TrickFeedback, ComputerRiderHasNoSlots) {
  Feedback f(-1);
  EXPECT_EQ(f.tf->slots, nullptr);
  EXPECT_EQ(f.tf->slot_count, 0u);
  EXPECT_EQ(f.tf->rider, f.rider.get());
  // Having no slots is not an error: show() itself expects ZARN_OK, and the slot comes back as -1
  // for a fixed id (0) as well as a shared one (40).
  EXPECT_EQ(f.show(0), -1);
  EXPECT_EQ(f.show(40), -1);
  int32_t slot = 5;
  EXPECT_EQ(hud_message_show_text(f.tf, 26, "hello", 1.0f, 0, &slot), ZARN_OK);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(hud_message_wrong_way(f.tf), ZARN_OK);
  EXPECT_EQ(hud_message_remove(f.tf, 40), ZARN_OK);
  EXPECT_EQ(f.active(0), 0);
  EXPECT_EQ(f.active(40), 0);
  EXPECT_EQ(trick_feedback_reset(f.tf), ZARN_OK);
}

TEST(HudMessages, FixedAndDynamicSlotChoice) {
  Feedback f;
  // A low id is its own slot number, so 24 goes to slot 24. The number is kept and also written
  // out as decimal text, and elapsed restarts at 0 in place of the 1/60 an empty slot carries.
  EXPECT_EQ(f.show(24, -305, 0.7f), 24);
  EXPECT_STREQ(f.tf->slots[24].text, "-305");
  EXPECT_EQ(f.tf->slots[24].number, -305);
  EXPECT_FLOAT_EQ(f.tf->slots[24].elapsed, 0.0f);
  // An id above the fixed range takes the next free shared slot, and posting it again does not
  // reuse the earlier one: three posts of 40 fill 35, 36 and 37.
  EXPECT_EQ(f.show(40), 35);
  EXPECT_EQ(f.show(40), 36);
  EXPECT_EQ(f.show(40), 37);
  EXPECT_EQ(f.show(0, 5), 0);  // a fixed slot is reposted in place
  EXPECT_EQ(f.show(0, 6), 0);
  EXPECT_STREQ(f.tf->slots[0].text, "6");
  for (int32_t i = 0; i < HUD_FIXED_SLOTS; ++i)
    EXPECT_TRUE(f.tf->slots[i].id == i || f.tf->slots[i].id == HUD_EMPTY) << i;
  EXPECT_EQ(f.tf->slots[34].id, HUD_EMPTY);

  // The removal empties every dynamic slot that carries the id, and only those.
  EXPECT_EQ(f.show(41), 38);
  EXPECT_EQ(hud_message_remove(f.tf, 40), ZARN_OK);
  for (int32_t i = 35; i < 38; ++i) EXPECT_EQ(f.tf->slots[i].id, HUD_EMPTY) << i;
  EXPECT_EQ(f.tf->slots[38].id, 41);
  EXPECT_EQ(hud_message_remove(f.tf, 24), ZARN_OK);
  EXPECT_EQ(f.tf->slots[24].id, HUD_EMPTY);
  EXPECT_EQ(f.tf->slots[0].id, 0);
}

// With the nine shared slots taken, a new message replaces the one with the smallest elapsed, and
// the earlier slot wins a tie: 0.3 in slots 38 and 39 picks 38. Slots that have reached 1.0 are
// not candidates, so nine of them make the call fail.
TEST(HudMessages, FullDynamicAreaReplacesTheLeastAdvanced) {
  struct Case {
    float elapsed[9];
    int32_t expect;
  } cases[] = {
      {{0.5f, 0.4f, 0.9f, 0.3f, 0.3f, 0.8f, 0.7f, 0.6f, 0.5f}, 38},  // smallest, earlier on a tie
      {{0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f}, 43},
      {{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, -1},  // none below 1.0
  };
  for (const Case& c : cases) {
    Feedback f;
    for (int32_t i = 0; i < 9; ++i) {
      // Ids 45, 46 and 47 repeat three times over. On a fresh object they fill 35 to 43 in order,
      // which lets elapsed[i] be written to slot 35 + i.
      ASSERT_EQ(f.show(45 + i % 3, 1, 1.0f), 35 + i);
      f.tf->slots[35 + i].elapsed = c.elapsed[i];
    }
    int32_t slot = -99;
    int rc = hud_message_show(f.tf, 50, 99, 1.5f, 3, &slot);
    if (c.expect < 0) {
      EXPECT_EQ(rc, ZARN_ERANGE);
      // The refusal leaves the output alone, unlike the successful -1 of a rider without slots.
      EXPECT_EQ(slot, -99);
      for (int32_t i = 35; i < 44; ++i) EXPECT_NE(f.tf->slots[i].id, 50);
      continue;
    }
    ASSERT_EQ(rc, ZARN_OK);
    EXPECT_EQ(slot, c.expect);
    EXPECT_EQ(f.tf->slots[c.expect].id, 50);
    EXPECT_EQ(f.tf->slots[c.expect].value, 3);
    EXPECT_FLOAT_EQ(f.tf->slots[c.expect].time, 1.5f);
  }
}

TEST(HudMessages, TextsAreCopiedAndBounded) {
  Feedback f;
  int32_t slot = -1;
  // 127 characters plus the terminator is the longest text accepted. The '%' has an 'x' after it,
  // so the text would come out changed if it were used as a format string.
  std::string fits(127, 'x');
  fits[3] = '%';
  ASSERT_EQ(hud_message_show_text(f.tf, 26, fits.c_str(), 1.0f, 2, &slot), ZARN_OK);
  EXPECT_EQ(slot, 26);
  EXPECT_EQ(fits, f.tf->slots[26].text);
  EXPECT_EQ(f.tf->slots[26].number, 0);
  // The length is checked before the slot is touched: after the refusal its bytes, time and value
  // included, still equal this snapshot.
  HudMessageSlot before = f.tf->slots[26];
  std::string too_long(128, 'y');
  EXPECT_EQ(hud_message_show_text(f.tf, 26, too_long.c_str(), 2.0f, 9, &slot), ZARN_EOVERFLOW);
  EXPECT_EQ(memcmp(&before, &f.tf->slots[26], sizeof before), 0);
  ASSERT_EQ(hud_message_show_text(f.tf, 27, nullptr, 1.5f, 0, &slot), ZARN_OK);
  EXPECT_STREQ(f.tf->slots[27].text, "");
  ASSERT_EQ(hud_message_wrong_way(f.tf), ZARN_OK);
  // Id 51 is a shared one, so the text lands in 35; the posts to 26 and 27 went to slots of their
  // own.
  EXPECT_STREQ(f.tf->slots[35].text, "Wrong Way!");
  EXPECT_EQ(f.tf->slots[35].id, 51);
  EXPECT_FLOAT_EQ(f.tf->slots[35].time, 1.5f);
}

TEST(HudMessages, RefusedCallsChangeNothing) {
  Feedback f;
  f.show(40);
  // Copying the struct copies only the slots pointer, so the array needs a snapshot of its own.
  // Comparing both with memcmp also catches a change in a field that no check names.
  TrickFeedback copy = *f.tf;
  HudMessageSlot slots[HUD_SLOTS];
  memcpy(slots, f.tf->slots, sizeof slots);
  int32_t slot = 0, out = 0;
  EXPECT_EQ(hud_message_show(nullptr, 1, 1, 1.0f, 0, &slot), ZARN_EINVAL);
  EXPECT_EQ(hud_message_show(f.tf, 1, 1, 1.0f, 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(hud_message_show(f.tf, -1, 1, 1.0f, 0, &slot), ZARN_EINVAL);
  EXPECT_EQ(hud_message_show_text(f.tf, 26, "x", 1.0f, 0, nullptr), ZARN_EINVAL);
  // The active query takes ids from 0 to 63, so 64 is the first one refused at the upper end.
  EXPECT_EQ(hud_message_is_active(f.tf, 64, &out), ZARN_EINVAL);
  EXPECT_EQ(hud_message_is_active(f.tf, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(hud_message_is_active(nullptr, 1, &out), ZARN_EINVAL);
  EXPECT_EQ(hud_message_remove(f.tf, -1), ZARN_EINVAL);
  EXPECT_EQ(hud_message_remove(nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(hud_message_set_meter(nullptr, 1, 1, 0.5f, 0), ZARN_EINVAL);
  EXPECT_EQ(trick_feedback_reset(nullptr), ZARN_EINVAL);
  EXPECT_EQ(trick_feedback_set_carried_score(nullptr, 5), ZARN_EINVAL);
  EXPECT_EQ(trick_state_clear(nullptr), ZARN_EINVAL);
  EXPECT_EQ(trick_combo_clear(nullptr), ZARN_EINVAL);
  EXPECT_EQ(trick_feedback_clear_messages(nullptr), ZARN_EINVAL);
  EXPECT_EQ(memcmp(&copy, f.tf, sizeof copy), 0);
  EXPECT_EQ(memcmp(slots, f.tf->slots, sizeof slots), 0);
}

TEST(HudMessages, AgeingAtSinglePrecision) {
  struct Case {
    float time;
    int expires_on;
  } cases[] = {{1.5f, 91}, {0.7f, 42}, {2.5f, 151}, {3.0f, 181}};
  for (const Case& c : cases) {
    Feedback f;
    int32_t slot = f.show(40, 1, c.time);
    HudMessageSlot* s = &f.tf->slots[slot];
    for (int tick = 1; tick < c.expires_on; ++tick) {
      hud_message_tick(s);
      ASSERT_EQ(s->id, 40) << c.time << " tick " << tick;
    }
    hud_message_tick(s);
    EXPECT_EQ(s->id, HUD_EMPTY) << c.time;
  }
  Feedback f;
  HudMessageSlot* meter = &f.tf->slots[1];
  // A meter uses the same slot type with its sign reversed: a fill of 0.25 is stored as elapsed
  // -0.25, and time becomes -1. Ticking leaves such a slot as it is, so a meter does not expire.
  ASSERT_EQ(hud_message_set_meter(meter, 1, 1234, 0.25f, 3), ZARN_OK);
  EXPECT_EQ(meter->elapsed, -0.25f);
  EXPECT_EQ(meter->time, -1.0f);
  EXPECT_STREQ(meter->text, "1234");
  EXPECT_EQ(meter->value, 3);
  for (int tick = 0; tick < 1000; ++tick) hud_message_tick(meter);
  EXPECT_EQ(meter->id, 1);
  EXPECT_EQ(meter->elapsed, -0.25f);
  HudMessageSlot empty = f.tf->slots[2];
  hud_message_tick(&f.tf->slots[2]);
  EXPECT_EQ(memcmp(&empty, &f.tf->slots[2], sizeof empty), 0);  // an empty slot does not age
}

// Once built, the mask answers from its stored bits until active_ids_dirty is set again. The
// removed 40 therefore still reads as active until step_end(), and code that needs the current
// state within a step has to look at the slots.
TEST(HudMessages, ActiveMaskRebuiltOncePerStep) {
  Feedback f;
  EXPECT_EQ(f.active(40), 0);
  f.step_end();
  f.show(40);
  f.show(3);
  EXPECT_EQ(f.active(40), 1);
  EXPECT_EQ(f.active(3), 1);
  EXPECT_EQ(f.active(41), 0);
  EXPECT_EQ(f.tf->active_ids_dirty, 0);
  // Within the step the mask stands; the next step sees the removal.
  hud_message_remove(f.tf, 40);
  EXPECT_EQ(f.active(40), 1);
  f.step_end();
  EXPECT_EQ(f.active(40), 0);
  EXPECT_EQ(f.active(3), 1);
  ASSERT_EQ(trick_feedback_clear_messages(f.tf), ZARN_OK);
  f.step_end();
  EXPECT_EQ(f.active(3), 0);
  EXPECT_EQ(f.active(63), 0);
}

TEST(TrickFeedback, ResetKeepsCarriedScoreAndScale) {
  Feedback f;
  // Setting the carried score moves the score by the difference and does not overwrite it: 0 + 200
  // is 200, 50 earned makes 250, and going from 200 to 500 adds 300 for 550.
  ASSERT_EQ(trick_feedback_set_carried_score(f.tf, 200), ZARN_OK);
  EXPECT_EQ(f.tf->stats.score, 200);
  f.tf->stats.score += 50;
  ASSERT_EQ(trick_feedback_set_carried_score(f.tf, 500), ZARN_OK);
  EXPECT_EQ(f.tf->stats.score, 550);  // moved by 300
  EXPECT_EQ(f.tf->carried_score, 500);

  // From here on, fields from different parts of the struct get values unlike their defaults, so
  // one that the reset misses keeps a visible trace.
  f.tf->score_scale = 0.5f;
  f.tf->stats.best_trick_points = 77;
  f.tf->stats.wipeouts = 3;
  f.tf->spin = 2.0f;
  f.tf->grabs[2] = 9;
  f.tf->milestone_next[4] = 2;
  f.tf->recent_ids[9] = TrickId{1, 2};
  f.tf->recent_next = 4;
  f.tf->combo_count = 3;
  f.tf->combo_total = 900;
  f.tf->speed_smoothed = 3.0f;
  f.tf->active_ids = 5;
  f.tf->active_ids_dirty = 0;
  f.show(3);
  f.show(42);
  ASSERT_EQ(trick_feedback_reset(f.tf), ZARN_OK);
  EXPECT_EQ(f.tf->carried_score, 500);
  EXPECT_EQ(f.tf->score_scale, 0.5f);
  // The score falls back to the carried 500, so the 50 earned since is dropped.
  EXPECT_EQ(f.tf->stats.score, 500);
  // Best points and the combo timer go back to -1 and the dirty flag to 1, so a plain zero fill
  // would not do as a reset.
  EXPECT_EQ(f.tf->stats.best_trick_points, -1);
  EXPECT_EQ(f.tf->stats.wipeouts, 0);
  EXPECT_EQ(f.tf->spin, 0.0f);
  EXPECT_EQ(f.tf->grabs[2], 0);
  EXPECT_EQ(f.tf->milestone_next[4], 0);
  EXPECT_EQ(f.tf->recent_ids[9].w0, 0u);
  EXPECT_EQ(f.tf->recent_next, 0);
  EXPECT_EQ(f.tf->combo_count, 0);
  EXPECT_EQ(f.tf->combo_total, 0);
  EXPECT_EQ(f.tf->combo_timer, -1.0f);
  EXPECT_EQ(f.tf->speed_smoothed, 0.0f);
  EXPECT_EQ(f.tf->active_ids, 0u);
  EXPECT_EQ(f.tf->active_ids_dirty, 1);
  EXPECT_EQ(f.tf->slots[3].id, HUD_EMPTY);
  EXPECT_EQ(f.tf->slots[35].id, HUD_EMPTY);
}

TEST(TrickFeedback, TrickStateAndComboClear) {
  Feedback f;
  // Fills the struct from switch_stance up to, but not including, recent_ids with 0x5A, so a field
  // that the clear skips keeps an obviously wrong value. This depends on member order: a field
  // declared outside that range would start at its default and pass unnoticed.
  memset(&f.tf->switch_stance, 0x5A, offsetof(TrickFeedback, recent_ids) - offsetof(TrickFeedback, switch_stance));
  ASSERT_EQ(trick_state_clear(f.tf), ZARN_OK);
  EXPECT_EQ(f.tf->switch_stance + f.tf->alt_names + f.tf->late + f.tf->hold_active, 0);
  EXPECT_EQ(f.tf->from_rail | f.tf->from_press | f.tf->rail_kind | f.tf->press_kind, 0);
  // Distances and times rest at -1, which keeps them apart from a measured 0; the sums below rest
  // at 0 and the multiplier at 1.
  const float minus_one[] = {f.tf->rail_distance, f.tf->press_time, f.tf->air_time, f.tf->hold_time,
                             f.tf->stall_time, f.tf->handplant_time};
  for (float v : minus_one) EXPECT_EQ(v, -1.0f);
  const float zero[] = {f.tf->points, f.tf->bonus, f.tf->spin, f.tf->flip, f.tf->hold_rate, f.tf->hold_total,
                        f.tf->hold_best};
  for (float v : zero) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(f.tf->multiplier, 1.0f);
  const int32_t izero[] = {f.tf->basic_grabs, f.tf->tweaked_grabs, f.tf->uber_tricks, f.tf->boosted_uber_tricks,
                           f.tf->grabs[0], f.tf->grabs[1], f.tf->grabs[2], f.tf->stall_kind, f.tf->rail_tricks,
                           f.tf->handplant_kind, f.tf->handplants, f.tf->milestone_bonus, f.tf->milestone_next[0],
                           f.tf->milestone_next[4]};
  for (int32_t v : izero) EXPECT_EQ(v, 0);

  f.show(3, 800);
  f.show(1, 5);
  f.tf->combo_count = 4;
  f.tf->combo_total = 800;
  f.tf->combo_timer = 2.0f;
  ASSERT_EQ(trick_combo_clear(f.tf), ZARN_OK);
  EXPECT_EQ(f.tf->slots[3].id, HUD_EMPTY);
  // Clearing the combo takes down message 3 along with the counters but leaves message 1 standing.
  EXPECT_EQ(f.tf->slots[1].id, 1);
  EXPECT_EQ(f.tf->combo_count + f.tf->combo_total, 0);
  EXPECT_EQ(f.tf->combo_timer, -1.0f);
}

}  // namespace
