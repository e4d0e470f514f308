/*
 * Views the session's raw computer block as an array of AiSessionBlock, so position 2 starts two
 * whole records in.
 */
#include "game/loop/ai_session.h"

#include <string.h>

AiSessionBlock* ai_session_block(RaceSession* session, uint32_t position) {
  if (!session || position >= AI_SESSION_BLOCKS) return nullptr;
  return reinterpret_cast<AiSessionBlock*>(session->computer_block) + position;
}

void ai_session_reset(RaceSession* session) {
  if (!session) return;
  memset(session->computer_block, 0, sizeof(AiSessionBlock) * AI_SESSION_BLOCKS);
}
