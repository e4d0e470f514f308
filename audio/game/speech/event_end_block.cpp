/*
 * Zeroes the event-end block, then sets chosen_kind, whose empty value is 23, not 0.
 */
#include "audio/game/speech/event_end_block.h"

#include <string.h>

#include "host/common/status.h"

int event_end_block_reset(EventEndBlock* block) {
  if (!block) return ZARN_EINVAL;
  memset(block, 0, sizeof(*block));
  block->chosen_kind = SOUND_EVENT_KIND_NONE;
  return ZARN_OK;
}
