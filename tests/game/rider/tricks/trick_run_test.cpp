// Six riders running the same scripted trick sequence give the same run, every time.
#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/game/rider/tricks/trick_rig.h"

namespace {

const int kRiders = 6;
const int kSteps = 900;

// Rider 0 and its feedback belong to the rig. Riders 1 to 5 are built here: extra owns the riders
// and this struct owns their feedback. The destructor body runs before the members go, so each
// feedback is destroyed while its rider still exists.
struct Run {
  TrickRig rig;
  std::vector<RiderHandle> extra;
  Rider* riders[kRiders] = {};
  TrickFeedback* feedback[kRiders] = {};

  Run() {
    riders[0] = rig.rider;
    feedback[0] = rig.tf;
    for (int i = 1; i < kRiders; ++i) {
      extra.push_back(rider_build(0));
      Rider* r = extra.back().get();
      r->select.selection = i;
      r->motion.time_scale = 1.0f;
      r->mode.rotation_command = x87_from_bits32(TRICK_COMMAND_UNSET_BITS);
      EXPECT_EQ(trick_feedback_create(&feedback[i]), ZARN_OK);
      // Rider 1 is bound as player 1 and riders 2 to 5 as -1, which gives them no HUD; the summary
      // allows for their having no slots.
      EXPECT_EQ(trick_feedback_bind(feedback[i], r, i == 1 ? 1 : -1), ZARN_OK);
      rig.gameplay.ctx->session.riders[i] = r;
      riders[i] = r;
    }
    // Each entry gets its own pair, entry 2 for instance {174, 22}, so picking a wrong entry can
    // show up in the score.
    for (uint32_t k = 0; k < CHARACTER_TRICK_VALUES; ++k) rig.values.entries[k] = {int32_t(100 + 37 * k), int32_t(11 * k)};
  }
  ~Run() {
    for (int i = 1; i < kRiders; ++i) trick_feedback_destroy(&feedback[i]);
  }

  // One step of rider i's script, then its trick step.
  int step(int i, int s) {
    Rider* r = riders[i];
    TrickFeedback* tf = feedback[i];
    const TrickContext* ctx = &rig.ctx;
    // The script repeats every 150 steps and is shifted by 37 steps per rider, so the riders are
    // in different parts of it at once. Rider 5 at step 0 counts as 185, which is phase 35 of
    // round 1: in the air without a take-off.
    int phase = (s + 37 * i) % 150, round = (s + 37 * i) / 150;
    int32_t grab = (7 * i + 3 * round) % 85;
    int landing = 60 - 20 * (i % 2);  // the odd riders' combos run out on the ground
    float out = 0.0f;
    int rc = 0;
    r->ground.velocity = {{float(300 + 10 * i + s % 50), float(i), float(40 - s % 80), 0.0f}};
    r->ground.boost_gauge = float(s % 100) / 100.0f;
    r->ground.trick_meter_level = (s / 90 + i) % 12;
    r->ground.boost_time_left = phase < 75 ? float(75 - phase) / 10.0f : 0.0f;
    if (phase == 0) {
      rc = trick_takeoff(tf, ctx, (i + round) & 1, i & 1, &out);
      r->mode.mode = 1;
      r->mode.submode = 5;
    } else if (phase < landing) {
      rc = trick_spin_set(tf, x87_store_f32(x87_add_f32(x87_load_f32(tf->spin), 0.12f + 0.01f * i)));
      // Riders 0 and 3 flip: rider 0 at phases 20 and 40, rider 3 at 20 alone because it lands at
      // 40.
      if (rc == 0 && i % 3 == 0 && phase % 20 == 0) {
        rc = trick_flip_set(tf, x87_store_f32(x87_add_f32(x87_load_f32(tf->flip), 1.1f)));
      }
      r->mode.air_spin_angle = tf->spin;
      r->mode.air_flip_angle = tf->flip;
      r->mode.rotation_command = phase > 30 ? 0.4f * float(i) - 1.0f : x87_from_bits32(TRICK_COMMAND_UNSET_BITS);
      if (rc == 0 && phase == 10) rc = trick_grab_begin(tf, rig.data, &rig.values, grab, &out);
      if (rc == 0 && phase == 40) rc = trick_grab_end(tf, grab, &out);
    } else if (phase == landing) {
      r->mode.mode = 0;
      r->mode.submode = 0;
      // Rider 5 crashes in odd rounds. Within 900 steps it reaches phase 40 in rounds 1, 3 and 5
      // (round 7 would need step 905), which gives the 3 crashes in its expected line.
      if (i == 5 && round % 2 == 1) {
        rc = trick_feedback_bail(tf, round & 2, &out);
      } else {
        rc = trick_land_onto(tf, ctx, i & 1, 0, i == 2 ? 1 : 0, i == 4 ? 1 : 0, &out);
      }
    } else if (phase == 45 && i % 2 == 1) {
      rc = trick_handplant_begin(tf, 2);
    } else if (phase == 55 && i % 2 == 1) {
      rc = trick_handplant_end(tf, ctx, &out);
    } else if (phase == 110 && (i == 2 || i == 4)) {
      // Rider 4 reaches phase 110 at steps 112, 262 and so on to 862, so it commits six times, the
      // 6 in its expected line.
      rc = i == 2 ? trick_rail_trick(tf, ctx, 1, &out) : trick_feedback_commit(tf, 1, &out);
    }
    if (rc != 0) return rc;
    return trick_feedback_step(tf, ctx, &rig.step, rig.data);
  }

  // The run statistics, the slots and the score of each rider as one line of numbers.
  std::vector<std::string> summary() const {
    std::vector<std::string> lines;
    for (int i = 0; i < kRiders; ++i) {
      const TrickFeedback* tf = feedback[i];
      const RunStats& s = tf->stats;
      uint64_t hash = 1469598103934665603ull;
      auto mix = [&hash](const void* p, size_t n) {
        for (size_t k = 0; k < n; ++k) hash = (hash ^ ((const uint8_t*)p)[k]) * 1099511628211ull;
      };
      mix(&s, sizeof s);
      // Slots are hashed field by field, and the text just up to its terminator, so leftover bytes
      // behind a shorter text don't alter the hash. Riders without slots hash their statistics
      // alone.
      for (uint64_t k = 0; tf->slots && k < tf->slot_count; ++k) {
        const HudMessageSlot& m = tf->slots[k];
        mix(&m.id, sizeof m.id);
        mix(&m.aux, sizeof m.aux);
        mix(&m.value, sizeof m.value);
        mix(&m.number, sizeof m.number);
        mix(&m.time, sizeof m.time);
        mix(&m.elapsed, sizeof m.elapsed);
        mix(m.text, strnlen(m.text, sizeof m.text));
      }
      char line[256];
      snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %d %d %016" PRIx64, s.score, s.tricks_landed, s.bonus_total,
               s.best_combo_total, s.best_trick_points, s.spin_degrees, s.flip_degrees, s.bails + s.wipeouts,
               s.commits, tf->combo_total, hash);
      lines.push_back(line);
    }
    return lines;
  }
};

std::vector<std::string> run_once() {
  Run run;
  for (int s = 0; s < kSteps; ++s) {
    run.rig.script->queued = 0;  // the script's dispatch takes the trick events
    for (int i = 0; i < kRiders; ++i) {
      int rc = run.step(i, s);
      EXPECT_EQ(rc, ZARN_OK) << "rider " << i << " step " << s;
      // The empty result fails the test's size check, which ends the test before any lines are
      // compared.
      if (rc != 0) return {};
    }
  }
  return run.summary();
}

TEST(TrickRun, SixRidersTwiceGiveTheCheckedInRun) {
  // score, tricks landed, bonus, best combo, best trick, spin and flip degrees, crashes,
  // cut-offs, open combo, and a hash of the statistics and slots.
  const std::vector<std::string> expected = {
      "13770 6 720 0 2490 2160 1080 0 0 8919 c2b0f8eddf20ec2b",
      "13879 12 400 1151 1840 1800 0 0 0 0 118a0d6101e891be",
      "23780 16 0 0 4070 3240 0 0 0 22324 64a2cef34c05463e",
      "19396 12 0 1717 3000 2160 0 0 0 898 704dda700dc60366",
      "29430 6 0 0 13170 3240 0 0 6 0 fd4b0a33a43f41f8",
      "13209 9 0 1943 3410 1080 0 3 0 0 29b1a8f3192995a9",
  };
  std::vector<std::string> first = run_once(), second = run_once();
  ASSERT_EQ(first.size(), (size_t)kRiders);
  // The two runs are compared with each other first: a difference here points to state carried
  // from one run to the next, while a difference from the checked-in lines alone points to changed
  // trick rules or arithmetic.
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, expected);
}

}  // namespace
