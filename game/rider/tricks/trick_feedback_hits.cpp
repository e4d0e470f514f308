/*
 * Counts attack knockdowns in the trick record, stopping with an error before the counter
 * overflows.
 */
#include <stdint.h>

#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

int trick_feedback_hit_count(TrickFeedback* tf) {
  if (!tf) return ZARN_EINVAL;
  if (tf->attack_hits == INT32_MAX) return ZARN_EOVERFLOW;
  ++tf->attack_hits;
  return ZARN_OK;
}
