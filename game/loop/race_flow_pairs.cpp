/*
 * Supplies the two rider pair operations of RaceFlowOps: the set-up clears the record and resets
 * the session's pair table, and each later step adds one to the record's counter.
 */
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

enum : uint32_t { PAIR_SET_UP = 0, PAIR_STEPS = 1 };

int pair_setup(void*, GameplayContext* ctx, const RiderStepContext* step, RiderPairRecord* record) {
  if (!ctx || !step || !record) return ZARN_EINVAL;
  if (!ctx->session_link) return ZARN_ENODATA;
  *record = RiderPairRecord{};
  const int rc = race_session_pair_table_reset(ctx->session_link);
  if (rc != ZARN_OK) return rc;
  // Marked after the table reset succeeds, so a failed reset leaves the record all zero.
  record->words[PAIR_SET_UP] = 1;
  return ZARN_OK;
}

int pair_step(void*, GameplayContext* ctx, const RiderStepContext* step, RiderPairRecord* record) {
  if (!ctx || !step || !record) return ZARN_EINVAL;
  if (!ctx->session_link) return ZARN_ENODATA;
  // A full counter is refused rather than wrapped to zero.
  if (record->words[PAIR_STEPS] == UINT32_MAX) return ZARN_EOVERFLOW;
  record->words[PAIR_STEPS] += 1;
  return ZARN_OK;
}

}  // namespace

void race_flow_fill_rider_pairs(RaceFlowOps* ops) {
  if (!ops) return;
  ops->rider_pair_setup = pair_setup;
  ops->rider_pair_step = pair_step;
}
