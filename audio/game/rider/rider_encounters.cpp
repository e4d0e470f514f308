#include "audio/game/rider/rider_encounters.h"

#include "audio/game/rider/rider_voice.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

int rider_pair_relation(const RiderStepContext* ctx, Rider* a, Rider* b, int32_t* out) {
  if (out) *out = 0;
  if (!ctx || !a || !b || !out) return ZARN_EINVAL;
  const RaceSession* session = ctx->session ? ctx->session : a->links.race_session;
  if (!session) return ZARN_ENODATA;
  if (session->rider_count == 2 || (rider_is_local_player(a) && rider_is_local_player(b))) {
    *out = 2;
    return ZARN_OK;
  }
  GameModule* module = ctx->context ? ctx->context->module : nullptr;
  if (!module) return ZARN_ENODATA;
  int rc = game_module_empty_text_ensure(module);
  if (rc != 0) return rc;
  const EventMode* mode = module->event_mode;
  if (!ctx->profile || !ctx->session_state || !mode) return ZARN_ENODATA;
  int32_t classes[EVENT_COURSES];
  for (uint32_t k = 0; k < EVENT_COURSES; ++k) classes[k] = (int32_t)mode->events.course_class[k];
  RiderRelationSources src = {};
  src.profile = static_cast<const ProfileState*>(ctx->profile);
  src.session = static_cast<const SessionState*>(ctx->session_state);
  src.course_index = (int32_t)mode->course_index;
  src.course_class = classes;
  const uint32_t i = (uint32_t)a->select.selection, j = (uint32_t)b->select.selection;
  int32_t ab = 0, ba = 0;
  if ((rc = rider_relation_get(&src, i, j, &ab)) != 0) return rc;
  if ((rc = rider_relation_get(&src, j, i, &ba)) != 0) return rc;
  if (ab > 1 || ba > 1) {
    *out = 2;
    return ZARN_OK;
  }
  int32_t second = 0;
  if ((rc = rider_relation_alt_get(&src, i, j, &second)) != 0) return rc;
  *out = second == 0 ? 0 : (second == 1 ? 1 : 2);
  return ZARN_OK;
}
