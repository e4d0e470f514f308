// A rider's model load stepped with the race session's step context, and the bounded wait
// between two steps that lets the file jobs run.
#include "game/loop/race_session.h"
#include "game/rider/model/rider_load.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"

namespace {

// Advances a rider's model load one step per call and, for callers that want it, waits briefly so
// file jobs can progress. load_start does the shared work: it refuses a busy rider or a foreign
// step context, stores the context and file service in the rider, gathers the load inputs and runs
// the step. rider_load_step_wait adds a pump wait sized from the rate that load_wait_link gives,
// and relies on the ran flag to tell a refusal from a real step.
void fold(int32_t* into, int32_t value) {
  if (*into == 0) *into = value;
}

bool session_loading(const Rider* r) {
  GameplayContext* g = r->embedded.params.gameplay;
  if (!g) return false;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderRosterServices sv = {};
  return ops->services(ops->context, g, &sv) == 0 && sv.loading != 0;
}

// *ran tells a refusal from a load step that answered.
int load_start(Rider* r, FileService* service, const RiderStepContext* step, int32_t* done, StepResult* result,
               bool* ran) {
  *ran = false;
  if (!done) return ZARN_EINVAL;
  *done = 0;
  if (!step || rider_check_self(r) != 0 || !step->world_path) return ZARN_EINVAL;
  if (r->life.resetting || r->life.teardown_started || rider_check_active(r, ZARN_EBUSY) != 0) return ZARN_EBUSY;
  if (session_loading(r)) return ZARN_EBUSY;
  const RiderCreateParams& p = r->embedded.params;
  GameplayContext* g = p.gameplay;
  // The step context must describe this rider's own gameplay, session, world and profile. It is
  // copied into the rider below, and the placements later work from that copy.
  if (!g || step->context != g || step->session != &g->session || step->world_path != g->world_holder ||
      step->profile != (void*)p.profile)
    return ZARN_EINVAL;
  // A script call running or waiting on the scope reads the load context being replaced.
  const RiderScope* scope = rider_scope_of(r);
  if (scope->object && scope->object->call) return ZARN_EBUSY;
  const RiderRosterOps* ops = rider_roster_ops();
  const int pending = ops->script_call_pending(ops->context, scope);
  if (pending == 1) return ZARN_EBUSY;
  // 0 means no call is pending and 1 means busy; anything else is an error code and is passed on
  // unchanged.
  if (pending != 0) return pending;
  // Once a load context is set, later steps must bring the same file service; a different one is
  // refused as busy.
  if (r->load.load_context_set && r->load.file_service != service) return ZARN_EBUSY;
  r->load.step_context = *step;
  r->load.file_service = service;
  r->load.load_context_set = 1;

  RiderLoadInputs inputs = {};
  int rc = ops->load_inputs(ops->context, r, step, &inputs);
  // The context is already stored at this point, but ran is still false, so the waiting variant
  // returns without a wait.
  if (rc != 0) return rc;
  int32_t waiting = 0;
  *ran = true;
  if (result) {
    rc = rider_load_step_result(r, p.profile, service, step, &inputs, &waiting, result);
    *done = (int32_t)result->done;
    // The rider keeps the first error across all steps, which is also the one teardown starts its
    // latch from.
    fold(&r->life.error, result->error);
    fold(&r->life.error2, result->error2);
  } else {
    rc = rider_load_step(r, p.profile, service, step, &inputs, done, &waiting, nullptr);
  }
  // Covers the call without a result, where no StepResult carries the error to the rider. An error
  // marked as coming from the second source is left out of life.error.
  if (rc != 0 && r->lifecycle.load_error != 0 && !r->lifecycle.load_error_from_second)
    fold(&r->life.error, r->lifecycle.load_error);
  return rc;
}

}  // namespace

int rider_load_start(Rider* r, FileService* service, const RiderStepContext* step, int32_t* done,
                     StepResult* result) {
  bool ran = false;
  return load_start(r, service, step, done, result, &ran);
}

int rider_load_start_human(Rider* r, FileService* service, const RiderStepContext* step, int32_t* done) {
  return rider_load_start(r, service, step, done, nullptr);
}
int rider_load_start_computer(Rider* r, FileService* service, const RiderStepContext* step, int32_t* done) {
  return rider_load_start(r, service, step, done, nullptr);
}
int rider_load_start_replay(Rider* r, FileService* service, const RiderStepContext* step, int32_t* done) {
  return rider_load_start(r, service, step, done, nullptr);
}

// Turns a rate per second into whole milliseconds, rounding down: 60 gives 16, and 0 is taken as
// 100 and gives 10. A rate above 1000 gives 0.
int rider_load_wait_ms(int32_t rate, uint32_t* out) {
  if (!out || rate < 0) return ZARN_EINVAL;
  *out = 1000u / (uint32_t)(rate == 0 ? 100 : rate);
  return 0;
}

int rider_load_step_wait(Rider* r, FileService* service, const RiderStepContext* step, int32_t* done,
                         StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  // Sampled before the step, so only a rider that was already loaded skips the wait; the pass that
  // completes the load still waits once.
  const bool loaded = r && rider_check_self(r) == 0 && r->lifecycle.load_state == 7;
  bool ran = false;
  int rc = load_start(r, service, step, done, result, &ran);
  // A pass still waiting answers 16; a refusal or any other failure ends without a wait.
  if (loaded || !ran || (rc != 0 && rc != ZARN_EBUSY) || result->error != 0) return rc;
  const RiderRosterOps* ops = rider_roster_ops();
  NativeActor* actor = nullptr;
  int32_t rate = 0;
  int wait_rc = ops->load_wait_link(ops->context, r->embedded.params.gameplay, &actor, &rate);
  if (wait_rc == 0 && !actor) wait_rc = ZARN_ENODATA;
  uint32_t ms = 0;
  if (wait_rc == 0) wait_rc = rider_load_wait_ms(rate, &ms);
  // A failed wait setup replaces the step's own return code, although the step has already run.
  if (wait_rc != 0) return wait_rc;
  int error = 0;
  if (native_actor_pump_wait(actor, ms, &error) != 1) {
    // Any answer but 1 is a failure, and ZARN_EIO stands in when the wait gave no code of its own.
    // The step's result is overwritten with that error and done set to 0.
    const int code = error != 0 ? error : ZARN_EIO;
    *result = StepResult{0, code, 0, 0};
    return code;
  }
  return rc;
}
