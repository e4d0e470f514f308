/*
 * Adds to the rider's points by kind and its item counts by difficulty, both behind the same check
 * of record, race session and active state, so a refused call changes nothing.
 */
#include "game/rider/record/rider_score.h"

#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

namespace {

// A rider scores only while the race it runs in holds it and it is active.
int scoring_check(const Rider* r) {
  int rc = rider_check_self(r);
  if (rc != ZARN_OK) return rc;
  if (r->links.race_session == nullptr) return ZARN_ENODATA;
  return rider_check_active(r, ZARN_ECANCELED);
}

}  // namespace

int rider_score_add(Rider* r, uint32_t kind, uint32_t points) {
  int rc = scoring_check(r);
  if (rc != ZARN_OK) return rc;
  if (kind >= RIDER_SCORE_KINDS) return ZARN_EINVAL;
  uint32_t& total = r->score.points[kind];
  // Tested by subtraction because the sum itself would wrap: at a total of UINT32_MAX - 5, 5
  // points still fit.
  if (points > UINT32_MAX - total) return ZARN_EOVERFLOW;
  total += points;
  return ZARN_OK;
}

int rider_collectible_award(Rider* r, uint32_t difficulty) {
  int rc = scoring_check(r);
  if (rc != ZARN_OK) return rc;
  if (difficulty >= RIDER_DIFFICULTIES) return ZARN_EINVAL;
  uint32_t& count = r->score.collected[difficulty];
  if (count == UINT32_MAX) return ZARN_EOVERFLOW;
  ++count;
  return ZARN_OK;
}
