#include "game/loop/race_session_prerace.h"

#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

enum : uint32_t { RESET_STAGE_FAILED = 5 };

bool start_pending(const RaceSession* s) {
  return s->prerace_active != 0 && s->reset.owner != nullptr && s->reset.owner == s->prerace_owner &&
         s->reset.kind == RACE_RESET_PRERACE && s->reset.stage != RESET_STAGE_FAILED;
}

}  // namespace

int race_session_prerace_start_pending(const RaceSession* session) {
  return session != nullptr && start_pending(session) ? 1 : 0;
}

uint32_t race_session_prerace_live(const RaceSession* session, const void* owner) {
  if (session == nullptr || session->prerace_active == 0) return 0;
  return owner != nullptr && session->prerace_owner == owner ? 2u : 1u;
}

int race_session_prerace_start_finish(RaceSession* session, GameModule* module, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || module == nullptr || result == nullptr) return ZARN_EINVAL;
  if (!start_pending(session)) {
    result->done = 1;
    return 0;
  }
  int32_t is_owner = 0;
  int rc = race_session_prerace_start(session, module, session->prerace_owner, &is_owner);
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return rc;
  // Ended: either the run finished (the start gave the operation up with it) or a failure
  // stopped it, which the commit of the live operation then clears.
  result->done = 1;
  result->error = rc != 0 ? rc : session->reset.result.error;
  result->error2 = session->reset.result.error2;
  return 0;
}

int race_session_prerace_finish(RaceSession* session, const void* owner, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (session == nullptr || result == nullptr) return ZARN_EINVAL;
  if (session->prerace_active == 0) {
    result->done = 1;
    return 0;
  }
  const void* holder = owner != nullptr ? owner : session->prerace_owner;
  if (holder == nullptr) {
    // A live mark with nobody holding it: nothing to commit.
    session->prerace_active = 0;
    result->done = 1;
    return 0;
  }
  if (session->prerace_owner != holder) return ZARN_EBUSY;  // another owner holds it
  return race_session_reset_commit(session, holder, result);
}
