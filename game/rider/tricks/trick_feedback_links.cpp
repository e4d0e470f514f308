/*
 * Fills the career, race session and event rule tables with small adapters that lead to a rider's
 * trick feedback. Where a table's call passes a rider, the adapter first fetches the attached
 * record; message ids are range checked and narrowed before the post.
 */
#include "game/rider/tricks/trick_feedback_links.h"

#include "files/gamedata/career_link.h"
#include "game/loop/event_mode.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

namespace {

// A null rider gives a null record, which the reset and the message post answer with ZARN_EINVAL.
TrickFeedback* feedback_of(Rider* rider) { return rider ? (TrickFeedback*)rider->attached.trick_feedback : nullptr; }

void* career_feedback_rider(TrickFeedback* feedback) { return feedback ? feedback->rider : nullptr; }

int32_t career_feedback_counter(const TrickFeedback* feedback) { return feedback ? feedback->combo_count : 0; }

int career_hud_message_show(TrickFeedback* feedback, uint32_t id, int32_t number, float seconds, int32_t value,
                            int32_t* slot) {
  // Checked while still unsigned, so a large id cannot turn negative in the cast.
  if (id > 63) return ZARN_EINVAL;
  return hud_message_show(feedback, (int32_t)id, number, seconds, value, slot);
}

int race_trick_feedback_reset(void*, Rider* rider) { return trick_feedback_reset(feedback_of(rider)); }

// The goal distance is the number shown.
int event_hud_message_show(void*, Rider* rider, uint32_t id, int32_t value, float seconds) {
  if (id > 63) return ZARN_EINVAL;
  // The post insists on a place for the slot index, though this caller has no use for it.
  int32_t slot = -1;
  return hud_message_show(feedback_of(rider), (int32_t)id, value, seconds, 0, &slot);
}

}  // namespace

void trick_feedback_career_fill(CareerLink* link) {
  if (!link) return;
  link->feedback_rider = career_feedback_rider;
  link->feedback_counter = career_feedback_counter;
  link->hud_message_show = career_hud_message_show;
}

void trick_feedback_race_ops_fill(RaceSessionOps* ops) {
  if (ops) ops->trick_feedback_reset = race_trick_feedback_reset;
}

void trick_feedback_event_services_fill(EventModeServices* services) {
  if (services) services->hud_message_show = event_hud_message_show;
}
