/*
 * Answers the finish results' questions about a rider through function pointers placed in the
 * career link. Queries that start from a rider pass through own first, so a record that fails its
 * self check yields null or -1 instead of stale data. The way back, from result to rider, reads
 * the record's rider field without that check.
 */
#include "game/rider/tricks/trick_feedback_results.h"

#include "files/gamedata/career_link.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

namespace {

// Only a rider that is itself answers: a foreign or stale record has no result.
Rider* own(const Rider* rider) { return rider && rider_check_self(rider) == 0 ? rider->links.self : nullptr; }

void* rider_result(Rider* rider) {
  Rider* r = own(rider);
  return r ? r->attached.trick_feedback : nullptr;
}

Rider* result_owner(void* result) { return result ? static_cast<TrickFeedback*>(result)->rider : nullptr; }

RaceSession* rider_race(Rider* rider) {
  Rider* r = own(rider);
  return r ? r->links.race_session : nullptr;
}

int32_t rider_position(const Rider* rider) {
  Rider* r = own(rider);
  return r ? r->select.selection : -1;
}

const void* rider_totals(Rider* rider) {
  TrickFeedback* feedback = static_cast<TrickFeedback*>(rider_result(rider));
  // Points into the live record, so the totals change with the run and the pointer must not
  // outlive the record.
  return feedback ? &feedback->stats : nullptr;
}

// Writes -1 before the check, so a caller that ignores the error still reads no position.
int rider_record_position(const void* record, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = -1;
  Rider* r = own(static_cast<const Rider*>(record));
  if (!r) return ZARN_EINVAL;
  *out = r->select.selection;
  return 0;
}

}  // namespace

void trick_feedback_results_career_fill(CareerLink* link) {
  if (!link) return;
  link->rider_result = rider_result;
  link->result_owner = result_owner;
  link->rider_race = rider_race;
  link->rider_position = rider_position;
  link->rider_totals = rider_totals;
  link->rider_record_position = rider_record_position;
}
