// The statistics of one rider's run as the trick code keeps them and the results read them,
// and the two-word trick identifier they hold for the best trick. Kept whole (188 bytes) in
// the session and its saves, so the layout is fixed.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Two words of small fields that name a trick; the tricks folder packs and decodes them.
struct TrickId {
  uint32_t w0;
  uint32_t w1;
};

struct RunStats {
  int32_t spin_degrees;
  int32_t flip_degrees;
  int32_t basic_grabs;
  int32_t handplants;
  int32_t unused_16;
  int32_t tricks_landed;
  int32_t uber_tricks;
  int32_t boosted_uber_tricks;
  int32_t rail_tricks;
  int32_t wipeouts;
  int32_t unused_40;  // kept whole; the career records read it
  int32_t bails;
  int32_t multiplier_gates;
  int32_t commits;
  int32_t combo_tricks;
  int32_t level_counts[6];
  int32_t unused_84[2];
  int32_t best_combo_count;
  int32_t best_combo_total;
  int32_t best_trick_points;
  TrickId best_trick_id;
  int32_t score;
  int32_t bonus_total;
  int32_t bail_points;
  int32_t commit_points;
  int32_t unused_128;
  float hold_time_total;
  float best_air_time;
  float best_hold;
  float best_rail_distance;
  float best_handplant_time;
  float top_speed;
  float best_smoothed_speed;
  float speed_sum;
  float speed_samples;
  int32_t unused_168[5];
};

static_assert(sizeof(RunStats) == 188, "the run statistics are 188 bytes");
static_assert(offsetof(RunStats, uber_tricks) == 24, "career record offset");
static_assert(offsetof(RunStats, boosted_uber_tricks) == 28, "career record offset");
static_assert(offsetof(RunStats, rail_tricks) == 32, "career record offset");
static_assert(offsetof(RunStats, unused_40) == 40, "career record offset");
static_assert(offsetof(RunStats, best_combo_count) == 92, "career record offset");
static_assert(offsetof(RunStats, score) == 112, "career record offset");
static_assert(offsetof(RunStats, best_air_time) == 136, "career record offset");
static_assert(offsetof(RunStats, best_rail_distance) == 144, "career record offset");
static_assert(offsetof(RunStats, best_handplant_time) == 148, "career record offset");
static_assert(offsetof(RunStats, speed_samples) == 164, "last named field");
