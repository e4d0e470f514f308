// A rider's trick feedback: the state of the trick in progress, the combo chain, the run
// statistics the results read, and the 44 HUD message slots through which trick code, race
// flow and scripts show numbers, texts and meters. The HUD only reads the slots and asks
// whether an id is active. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/run_stats.h"

struct Rider;

enum : int32_t {
  HUD_SLOTS = 44,
  HUD_FIXED_SLOTS = 34,   // slot k carries only id k
  HUD_DYNAMIC_FIRST = 35,  // 34 is never used; 35..43 carry ids 34 and above
  HUD_EMPTY = 52,
  HUD_TEXT_CAPACITY = 128,
  HUD_WRONG_WAY = 51,
};

struct HudMessageSlot {
  int32_t id;      // HUD_EMPTY when free
  int32_t aux;     // the slot's own index; the combo meter keeps its window bars here
  int32_t value;   // a second number for the HUD
  int32_t number;  // the number shown
  float time;      // seconds shown; -1.0 = a meter, never ages
  float elapsed;   // seconds shown so far; a meter holds its negated fill
  uint8_t fresh;   // set on every post
  char text[HUD_TEXT_CAPACITY];
};

struct TrickFeedback {
  Rider* rider;
  HudMessageSlot* slots;  // null for a rider without a HUD
  uint64_t slot_count;
  RunStats stats;
  uint8_t switch_stance;
  uint8_t alt_names;
  uint8_t late;
  uint8_t hold_active;
  int32_t from_rail;
  int32_t from_press;
  int32_t rail_kind;
  int32_t press_kind;
  float points;  // units of 10,000 points
  float multiplier;
  float bonus;
  float rail_distance;
  float press_time;
  float air_time;
  float spin;  // radians, signed
  float flip;
  float hold_rate;
  float hold_time;
  float hold_total;
  float hold_best;
  int32_t basic_grabs;
  int32_t tweaked_grabs;
  int32_t uber_tricks;
  int32_t boosted_uber_tricks;
  int32_t grabs[3];
  float stall_time;
  int32_t stall_kind;
  int32_t rail_tricks;
  float handplant_time;
  int32_t handplant_kind;
  int32_t handplants;
  int32_t milestone_bonus;
  int32_t milestone_next[5];
  TrickId recent_ids[10];
  int32_t recent_next;
  int32_t combo_count;
  int32_t combo_total;
  uint64_t active_ids;
  float combo_timer;
  float speed_smoothed;
  float score_scale;
  int32_t carried_score;
  uint8_t active_ids_dirty;
  // Riders this one knocked down with an attack in the run.
  int32_t attack_hits;
};

// Record life cycle.
int trick_feedback_create(TrickFeedback** slot);
int trick_feedback_bind(TrickFeedback* tf, Rider* rider, int32_t player_index);
void trick_feedback_destroy(TrickFeedback** slot);
int trick_feedback_reset(TrickFeedback* tf);
int trick_feedback_set_carried_score(TrickFeedback* tf, int32_t value);
int trick_state_clear(TrickFeedback* tf);
int trick_combo_clear(TrickFeedback* tf);
// One more rider knocked down by an attack of this one; 22 for null, 132 at the maximum.
int trick_feedback_hit_count(TrickFeedback* tf);

// Messages. A rider without slots accepts every post and reports slot -1. Ids are 0..63.
int hud_message_show(TrickFeedback* tf, int32_t id, int32_t number, float time, int32_t value, int32_t* out_slot);
int hud_message_show_text(TrickFeedback* tf, int32_t id, const char* text, float time, int32_t value,
                          int32_t* out_slot);
int hud_message_wrong_way(TrickFeedback* tf);
int hud_message_set_meter(HudMessageSlot* slot, int32_t id, int32_t number, float fill, int32_t value);
int hud_message_remove(TrickFeedback* tf, int32_t id);
int trick_feedback_clear_messages(TrickFeedback* tf);
// The mask of active ids is rebuilt on the first query after the trick step marks it stale.
int hud_message_is_active(TrickFeedback* tf, int32_t id, int32_t* out);
void hud_message_tick(HudMessageSlot* slot);
