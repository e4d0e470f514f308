/*
 * Manages the life of a trick record and its HUD message slots. A record is created first, then
 * bound once to its rider, and binding with a player index of 0 or more also allocates the slots.
 * Numbers and texts go through post, which picks the slot, while a meter is written straight into
 * a slot the caller holds. hud_message_tick then ages a slot until it frees itself. Null slots
 * mean a rider without a HUD, which the functions taking the record accept.
 */
#include "game/rider/tricks/trick_feedback.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

const float kStep = 1.0f / 60.0f;  // 0.016666668

// The id alone marks a slot free; its text and times stay until the next post.
void slot_empty(HudMessageSlot* s) { s->id = HUD_EMPTY; }

// "%d" without a format string; an int always fits.
void decimal(char* out, int32_t n) {
  // A 32-bit magnitude has at most ten digits; with sign and terminator the longest result,
  // -2147483648, takes the 12 bytes callers provide.
  char digits[12];
  uint32_t u = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
  int len = 0;
  do {
    digits[len++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  char* p = out;
  if (n < 0) *p++ = '-';
  while (len) *p++ = digits[--len];
  *p = 0;
}

// The slot a post of id goes to: the fixed one, the first free dynamic one, or the busy
// one least far through its time (the earlier on a tie). -1 for none.
int32_t slot_choose(const TrickFeedback* tf, int32_t id) {
  if (id < HUD_FIXED_SLOTS) return id;
  if (tf->slot_count < (uint64_t)HUD_DYNAMIC_FIRST + 1) return -1;
  int32_t chosen = -1;
  // Starting at 1.0 keeps a slot that has run its full time from being chosen. A meter's ratio is
  // its fill (-0.25 / -1.0 = 0.25), so a meter that is not full can be displaced like a message.
  float least = 1.0f;
  for (int32_t i = HUD_DYNAMIC_FIRST; (uint64_t)i < tf->slot_count; ++i) {
    const HudMessageSlot* s = &tf->slots[i];
    if (s->id == HUD_EMPTY) return i;
    float ratio = x87_div_f32_store(x87_load_f32(s->elapsed), s->time);
    if (ratio < least) {
      least = ratio;
      chosen = i;
    }
  }
  return chosen;
}

int post(TrickFeedback* tf, int32_t id, const char* text, int32_t number, float time, int32_t value,
         int32_t* out_slot) {
  if (!tf || !out_slot || id < 0 || id > 63) return ZARN_EINVAL;
  if (strnlen(text, HUD_TEXT_CAPACITY) >= (size_t)HUD_TEXT_CAPACITY) return ZARN_EOVERFLOW;
  // Arguments are checked before this, so a bad id or an overlong text fails even for a rider
  // without a HUD.
  if (!tf->slots) {
    *out_slot = -1;
    return ZARN_OK;
  }
  int32_t index = slot_choose(tf, id);
  if (index < 0 || (uint64_t)index >= tf->slot_count) return ZARN_ERANGE;
  HudMessageSlot* s = &tf->slots[index];
  strcpy(s->text, text);
  s->number = number;
  s->id = id;
  s->time = time;
  s->elapsed = 0.0f;
  s->fresh = 1;
  s->value = value;
  *out_slot = index;
  return ZARN_OK;
}

}  // namespace

int trick_feedback_create(TrickFeedback** slot) {
  if (!slot || *slot) return ZARN_EINVAL;
  TrickFeedback* tf = (TrickFeedback*)calloc(1, sizeof(TrickFeedback));
  if (!tf) return ZARN_ENOMEM;
  tf->score_scale = 1.0f;
  tf->carried_score = 0;
  // The reset starts the score at carried_score, so that is set first; score_scale is not touched
  // by it.
  trick_feedback_reset(tf);
  *slot = tf;
  return ZARN_OK;
}

int trick_feedback_bind(TrickFeedback* tf, Rider* rider, int32_t player_index) {
  if (!tf || !rider) return ZARN_EINVAL;
  if (tf->rider || tf->slots) return ZARN_EBUSY;
  // A negative index makes a rider without a HUD. The rider is stored last, so a failed allocation
  // leaves the record unbound and the bind can be tried again.
  if (player_index >= 0) {
    HudMessageSlot* slots = (HudMessageSlot*)calloc(HUD_SLOTS, sizeof(HudMessageSlot));
    if (!slots) return ZARN_ENOMEM;
    for (int32_t i = 0; i < HUD_SLOTS; ++i) {
      slots[i].id = HUD_EMPTY;
      slots[i].aux = i;
      slots[i].time = 1.0f;
      slots[i].elapsed = kStep;
      slots[i].fresh = 1;
    }
    tf->slots = slots;
    tf->slot_count = HUD_SLOTS;
  }
  tf->rider = rider;
  return ZARN_OK;
}

void trick_feedback_destroy(TrickFeedback** slot) {
  if (!slot || !*slot) return;
  free((*slot)->slots);
  free(*slot);
  *slot = nullptr;
}

// Clears the trick in progress but leaves the combo, the recent ids, the statistics and the
// messages alone.
int trick_state_clear(TrickFeedback* tf) {
  if (!tf) return ZARN_EINVAL;
  tf->switch_stance = tf->alt_names = tf->late = tf->hold_active = 0;
  tf->from_rail = tf->from_press = tf->rail_kind = tf->press_kind = 0;
  tf->points = 0.0f;
  tf->multiplier = 1.0f;
  tf->bonus = 0.0f;
  tf->rail_distance = tf->press_time = tf->air_time = -1.0f;
  tf->spin = tf->flip = tf->hold_rate = 0.0f;
  tf->hold_time = -1.0f;
  tf->hold_total = tf->hold_best = 0.0f;
  tf->basic_grabs = tf->tweaked_grabs = tf->uber_tricks = tf->boosted_uber_tricks = 0;
  memset(tf->grabs, 0, sizeof tf->grabs);
  tf->stall_time = -1.0f;
  tf->stall_kind = tf->rail_tricks = 0;
  tf->handplant_time = -1.0f;
  tf->handplant_kind = tf->handplants = tf->milestone_bonus = 0;
  memset(tf->milestone_next, 0, sizeof tf->milestone_next);
  return ZARN_OK;
}

int trick_feedback_reset(TrickFeedback* tf) {
  if (!tf) return ZARN_EINVAL;
  memset(&tf->stats, 0, sizeof tf->stats);
  tf->attack_hits = 0;
  tf->stats.best_trick_points = -1;
  tf->stats.score = tf->carried_score;
  for (uint64_t i = 0; tf->slots && i < tf->slot_count; ++i) slot_empty(&tf->slots[i]);
  trick_state_clear(tf);
  memset(tf->recent_ids, 0, sizeof tf->recent_ids);
  tf->recent_next = 0;
  tf->combo_count = tf->combo_total = 0;
  // hud_message_is_active just adds bits to this mask, so it must be zeroed here, not merely
  // marked stale.
  tf->active_ids = 0;
  tf->combo_timer = -1.0f;
  tf->speed_smoothed = 0.0f;
  tf->active_ids_dirty = 1;
  return ZARN_OK;
}

int trick_feedback_set_carried_score(TrickFeedback* tf, int32_t value) {
  if (!tf) return ZARN_EINVAL;
  // Swaps the carried part and keeps what the run earned: a score of 700 with 500 carried becomes
  // 1000 when 800 is carried. Unsigned arithmetic makes an overflow wrap instead of being
  // undefined.
  tf->stats.score = (int32_t)((uint32_t)tf->stats.score + ((uint32_t)value - (uint32_t)tf->carried_score));
  tf->carried_score = value;
  return ZARN_OK;
}

int trick_combo_clear(TrickFeedback* tf) {
  if (!tf) return ZARN_EINVAL;
  if (tf->slots && tf->slot_count > 3) slot_empty(&tf->slots[3]);
  tf->combo_count = tf->combo_total = 0;
  tf->combo_timer = -1.0f;
  return ZARN_OK;
}

int hud_message_show(TrickFeedback* tf, int32_t id, int32_t number, float time, int32_t value, int32_t* out_slot) {
  char text[12];
  decimal(text, number);
  return post(tf, id, text, number, time, value, out_slot);
}

int hud_message_show_text(TrickFeedback* tf, int32_t id, const char* text, float time, int32_t value,
                          int32_t* out_slot) {
  return post(tf, id, text ? text : "", 0, time, value, out_slot);
}

int hud_message_wrong_way(TrickFeedback* tf) {
  int32_t slot = -1;
  return hud_message_show_text(tf, HUD_WRONG_WAY, "Wrong Way!", 1.5f, 0, &slot);
}

int hud_message_set_meter(HudMessageSlot* slot, int32_t id, int32_t number, float fill, int32_t value) {
  if (!slot) return ZARN_EINVAL;
  decimal(slot->text, number);
  slot->number = number;
  // Stored negated beside a time of -1.0, which hud_message_tick skips, so a meter stays until it
  // is replaced or removed.
  slot->elapsed = x87_store_f32(x87_mul_f32(x87_load_f32(fill), -1.0f));
  slot->id = id;
  slot->time = -1.0f;
  slot->fresh = 1;
  slot->value = value;
  return ZARN_OK;
}

int hud_message_remove(TrickFeedback* tf, int32_t id) {
  if (!tf || id < 0) return ZARN_EINVAL;
  if (!tf->slots) return ZARN_OK;
  if (id < HUD_FIXED_SLOTS) {
    if ((uint64_t)id < tf->slot_count) slot_empty(&tf->slots[id]);
    return ZARN_OK;
  }
  // post does not look for an earlier message with the same id, so several dynamic slots can carry
  // it and the whole range is scanned.
  for (uint64_t i = HUD_DYNAMIC_FIRST; i < tf->slot_count; ++i)
    if (tf->slots[i].id == id) slot_empty(&tf->slots[i]);
  return ZARN_OK;
}

int trick_feedback_clear_messages(TrickFeedback* tf) {
  if (!tf) return ZARN_EINVAL;
  for (uint64_t i = 0; tf->slots && i < tf->slot_count; ++i) slot_empty(&tf->slots[i]);
  return ZARN_OK;
}

int hud_message_is_active(TrickFeedback* tf, int32_t id, int32_t* out) {
  if (!tf || !out || id < 0 || id > 63) return ZARN_EINVAL;
  if (!tf->slots) {
    *out = 0;
    return ZARN_OK;
  }
  // Posts and removals made after this scan do not show in the answer until the mask is marked
  // stale again.
  if (tf->active_ids_dirty) {
    for (uint64_t i = 0; i < tf->slot_count; ++i) {
      int32_t carried = tf->slots[i].id;
      if (carried != HUD_EMPTY && carried >= 0 && carried < 64) tf->active_ids |= 1ull << carried;
    }
    tf->active_ids_dirty = 0;
  }
  *out = (int32_t)((tf->active_ids >> id) & 1u);
  return ZARN_OK;
}

void hud_message_tick(HudMessageSlot* slot) {
  if (!slot || slot->id == HUD_EMPTY || x87_equal_f32(slot->time, -1.0f)) return;
  // At 1/60 second a step, a message of 1.5 seconds lasts about 90 ticks.
  slot->elapsed = x87_add_f32_store(x87_load_f32(slot->elapsed), kStep);
  if (slot->elapsed >= slot->time) slot_empty(slot);
}
