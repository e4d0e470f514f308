/*
 * Runs one engine process at a time and changes to the next once a worker has loaded it.
 * game_loop_begin loads and starts the first; after that each game_loop_step makes passes over
 * switching, the process's wait request, input and stepping, drawing and waiting, until a frame is
 * drawn, a destroy is put off or the final stop is done. The worker and the bridge are reached
 * through a link table, and the source must be bound before the loop begins. Failing helpers put a
 * code in *status and return 0. While tracing, game_loop_frame gathers the time of each phase.
 */
#include "game/loop/game_loop.h"

#include <inttypes.h>

#include "enginehost/bridge/engine_bridge.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/platform/clock.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/trace_writer.h"

namespace {

// ---- the default links ----------------------------------------------------------------

int real_submit(void*, SourceWorker* w, EngineProcess* p, int* error) {
  return source_worker_submit(w, &p->job, error);
}
EngineProcess* real_current_job(void*, SourceWorker* w) {
  // The job is the process's first member.
  return reinterpret_cast<EngineProcess*>(source_worker_current_job(w));
}
int real_error(void*, SourceWorker* w) { return source_worker_error(w); }
int real_wait_event(void*, SourceWorker* w, int* error) { return source_worker_wait_event(w, error); }
int real_wait_until(void*, SourceWorker* w, uint64_t deadline, int* result, int* error) {
  return source_worker_wait_until(w, deadline, result, error);
}
int real_service_call(void*, SourceWorker* w, int* error) { return source_worker_service_call(w, error); }
// The null worker makes game_loop_bind_source answer 0, so a loop left on the default links gets
// no source that way.
SourceWorker* unbuilt_bridge_worker(void*, EngineBridge*) { return nullptr; }
const void* unbuilt_port_frame(void*, EngineBridge*, uint32_t) { return nullptr; }
int unbuilt_take(void*, EngineBridge*, uint32_t* taken) {
  if (taken) *taken = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_take_until(void*, EngineBridge*, uint64_t, uint32_t* taken) {
  if (taken) *taken = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_next_time(void*, EngineBridge*, uint64_t* t) {
  if (t) *t = 0;
  return ZARN_ENOTSUP;
}
uint32_t unbuilt_skip(void*, EngineBridge*) { return 0; }
int unbuilt_binding(void*, EngineBridge*) { return ZARN_ENOTSUP; }
int unbuilt_deadline(void*, EngineBridge*, uint64_t) { return ZARN_ENOTSUP; }

// The first entry is the context handed to each function; none of those listed reads it, so null
// will do.
const GameLoopLinks kDefaultLinks = {
    nullptr,          real_submit,        real_current_job,    real_error,
    real_wait_event,  real_wait_until,    real_service_call,   unbuilt_bridge_worker,
    unbuilt_port_frame, unbuilt_take,     unbuilt_take_until,  unbuilt_next_time,
    unbuilt_skip,     unbuilt_binding,    unbuilt_deadline,
};

// ---- the links over the engine bridge --------------------------------------------------

SourceWorker* bridge_worker(void*, EngineBridge* b) { return engine_bridge_source_worker(b); }
const void* bridge_port_frame(void*, EngineBridge* b, uint32_t port) { return engine_bridge_port_frame(b, port); }
// The oldest pending sample feeds the ports; none pending is not a failure.
int bridge_poll(void*, EngineBridge* b, uint32_t* taken) {
  if (!b || !taken) return ZARN_EINVAL;
  *taken = 0;
  return engine_bridge_sample_step(b, taken);
}
int bridge_take_until(void*, EngineBridge* b, uint64_t limit_ns, uint32_t* taken) {
  if (!b || !taken) return ZARN_EINVAL;
  *taken = 0;
  return engine_bridge_take_sample(b, limit_ns, taken);
}
int bridge_next_time(void*, EngineBridge* b, uint64_t* time_ns) {
  if (!b || !time_ns) return ZARN_EINVAL;
  *time_ns = 0;
  return engine_bridge_next_sample_end(b, time_ns);
}
uint32_t bridge_skip(void*, EngineBridge* b) { return b ? engine_bridge_skip_to_latest(b) : 0; }
int bridge_binding(void*, EngineBridge* b) { return engine_bridge_binding_state(b); }
int bridge_deadline(void*, EngineBridge* b, uint64_t deadline_ns) {
  return b ? engine_bridge_deadline_passed(b, deadline_ns) : ZARN_EINVAL;
}

const GameLoopLinks kBridgeLinks = {
    nullptr,           real_submit,   real_current_job,  real_error,
    real_wait_event,   real_wait_until, real_service_call, bridge_worker,
    bridge_port_frame, bridge_poll,   bridge_take_until, bridge_next_time,
    bridge_skip,       bridge_binding, bridge_deadline,
};

// ---- the per-call phase record (installed only while tracing) ----------------------------

struct LoopPhases {
  uint64_t dispatch_ns;
  uint64_t service_ns;
  uint64_t wait_ns;
  // Takes in the time of both the step and the update calls.
  uint64_t update_ns;
  // Takes in the time of both the draw and the capture calls.
  uint64_t draw_ns;
  uint64_t draw_attempts;
  uint64_t draw_declines;
  uint64_t retail_gate_bypasses;
  // Cleared when a clock read fails or runs backwards; the sums then lack at least one phase.
  uint32_t valid;
};

// Null means that nothing is being traced on this thread, and the phase helpers return at once.
thread_local LoopPhases* t_phases = nullptr;

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The start of a timed phase, 0 when no record is installed (no clock is read then).
uint64_t phase_start() {
  if (!t_phases) return 0;
  uint64_t now = 0;
  if (monotonic_now_ns(&now) != 0) {
    t_phases->valid = 0;
    return 0;
  }
  return now;
}

void phase_end(uint64_t LoopPhases::*field, uint64_t start) {
  if (!t_phases) return;
  uint64_t now = 0;
  // A start of 0 counts as a failed read in phase_start. Such a phase is left out of the sum and
  // marks the record, rather than adding a made-up duration.
  if (start == 0 || monotonic_now_ns(&now) != 0 || now < start) {
    t_phases->valid = 0;
    return;
  }
  t_phases->*field = sat_add(t_phases->*field, now - start);
}

void phase_count(uint64_t LoopPhases::*field) {
  if (t_phases) t_phases->*field = sat_add(t_phases->*field, 1);
}

uint64_t trace_now() {
  uint64_t now = 0;
  return monotonic_now_ns(&now) == 0 ? now : 0;
}

void trace_wait(uint64_t start, uint64_t deadline, const char* cause, int mode, int reason, int error) {
  uint64_t end = trace_now();
  uint64_t wall = start != 0 && start <= end ? end - start : 0;
  // How far past its deadline the wait ended: a deadline of 5000000 and an end of 5300000 give
  // 300000. An early wake, or a wait without a deadline, gives 0.
  uint64_t late = deadline != 0 && deadline <= end ? end - deadline : 0;
  if (t_phases) t_phases->wait_ns = sat_add(t_phases->wait_ns, wall);
  trace_write_line("NATIVE_LOOP_WAIT start_ns=%llu monotonic_ns=%llu wall_ns=%llu deadline_ns=%llu late_ns=%llu "
                   "cause=%s mode=%d reason=%d error=%d\n",
                   (unsigned long long)start, (unsigned long long)end, (unsigned long long)wall,
                   (unsigned long long)deadline, (unsigned long long)late, cause, mode, reason, error);
}

// ---- shared procedures --------------------------------------------------------------------

int fail(int* status, int code) {
  *status = code;
  return 0;
}

int stop_requested(const GameLoop* loop) { return loop->stop_request && *loop->stop_request != 0; }

// A stop that follows a breakdown reports the breakdown: the worker's error first, then the
// host's. Without either it is a plain cancel, and just then is stopped set.
int stop_code(GameLoop* loop) {
  int code = loop->links->source_worker_error(loop->links->context, loop->source);
  if (code == 0) code = loop->host->first_error.load();
  if (code == 0) {
    code = ZARN_ECANCELED;
    loop->stopped = 1;
  }
  return code;
}

// Repeats until the actor is no longer exclusively blocked, pumping it between rounds. The rounds
// have no limit, so an error or a stop request is what ends a block that does not clear.
int dispatch_body(GameLoop* loop, int* status) {
  const GameLoopLinks* l = loop->links;
  NativeActor* actor = loop->host->actor;
  for (;;) {
    int error = 0;
    if (!native_actor_drain_thread(&error)) return fail(status, error);
    // Both error sources are read before the stop request, so that a failure is logged and
    // reported as itself.
    int code = l->source_worker_error(l->context, loop->source);
    if (code != 0) {
      zarn_log("game loop execution: error=%d\n", code);
      return fail(status, code);
    }
    code = loop->host->first_error.load();
    if (code != 0) {
      zarn_log("game loop callbacks: error=%d\n", code);
      return fail(status, code);
    }
    if (stop_requested(loop)) return fail(status, stop_code(loop));
    host_context_notify_run(loop->host, 0);
    // Read again because the notification just sent may have led to a new first error.
    code = loop->host->first_error.load();
    if (code != 0) {
      zarn_log("game loop callbacks dispatch: error=%d\n", code);
      return fail(status, code);
    }
    if (!native_actor_exclusive_blocked(actor)) return 1;
    if (!native_actor_pump_1ms(actor, &error)) return fail(status, error);
  }
}

int dispatch(GameLoop* loop, int* status) {
  uint64_t start = phase_start();
  int ok = dispatch_body(loop, status);
  phase_end(&LoopPhases::dispatch_ns, start);
  return ok;
}

int service(GameLoop* loop, int* status) {
  uint64_t start = phase_start();
  int error = 0;
  int ok = 1;
  if (!native_actor_drain_thread(&error)) {
    ok = fail(status, error);
  } else if (!loop->links->source_worker_service_call(loop->links->context, loop->source, &error)) {
    *status = error;
    zarn_log("game loop Source service: error=%d\n", *status);
    ok = 0;
  }
  // Closed before the dispatch below opens a phase of its own, so no time is counted under both.
  phase_end(&LoopPhases::service_ns, start);
  // The service call can leave the actor blocked; this clears the block before the caller goes on
  // with the process.
  if (ok && native_actor_exclusive_blocked(loop->host->actor)) return dispatch(loop, status);
  return ok;
}

// Has no deadline and, unlike wait_until, does no servicing, so callers follow it with service
// themselves.
int wait_event(GameLoop* loop, int* status) {
  uint64_t start = t_phases ? trace_now() : 0;
  int error = 0;
  int ok = loop->links->source_worker_wait_event(loop->links->context, loop->source, &error);
  if (t_phases) trace_wait(start, 0, "execution", 0, ok ? 0 : -1, ok ? 0 : error);
  return ok ? 1 : fail(status, error);
}

int wait_until(GameLoop* loop, uint64_t deadline, const char* cause, uint32_t mode, int* status) {
  uint64_t start = t_phases ? trace_now() : 0;
  int error = 0;
  int result = 0;
  int ok = loop->links->source_worker_wait_until(loop->links->context, loop->source, deadline, &result, &error);
  if (t_phases) trace_wait(start, deadline, cause, (int)mode, ok ? result : -1, ok ? 0 : error);
  if (!ok) return fail(status, error);
  // Result 2 is handled as a cancelled wait; other results count as a normal wake, and the caller
  // looks at the clock or the input again.
  if (result == 2) return fail(status, ZARN_ECANCELED);
  return service(loop, status);
}

int destroy_current(GameLoop* loop, int* status) {
  EngineProcess* p = loop->current;
  uint64_t r = p->ops->destroy(p);
  int32_t error = engine_result_error(r);
  uint32_t done = engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT);
  // Cleared up front, as the refusal below is the one outcome that leaves a destroy pending.
  loop->destroy_pending = 0;
  if (error == ZARN_EAGAIN && !done) {
    // A retire that refuses this frame: called again on the next step, never waited for.
    loop->destroy_pending = 1;
    return 1;
  }
  // No error and not done is a broken answer, since a refusal has to say ZARN_EAGAIN. After
  // success loop->current is not cleared here: the caller replaces it or sets it to null before
  // going on.
  if (error == 0) return done ? 1 : fail(status, ZARN_EIO);
  // A process that reports itself gone with an error is gone all the same.
  if (done && loop->current == p) loop->current = nullptr;
  return fail(status, error);
}

// Checks or fills the owner and hands the process to the worker.
int submit(GameLoop* loop, EngineProcess* p, int* status) {
  if (!p->ops || !p->job.run) return fail(status, ZARN_EINVAL);
  // A process without an owner is taken over by this loop's actor; one that belongs to another
  // actor is refused with ZARN_EBUSY.
  if (!p->owner) p->owner = loop->host->actor;
  if (p->owner != loop->host->actor) return fail(status, ZARN_EBUSY);
  int error = 0;
  if (!loop->links->source_worker_submit(loop->links->context, loop->source, p, &error)) return fail(status, error);
  return 1;
}

// Quiesce, then stop and destroy the current process when it is ready. 1 with *ready.
int stop_current(GameLoop* loop, int* ready, int* status) {
  EngineProcess* p = loop->current;
  *ready = 0;
  // Quiesce and stop succeeded on an earlier step and must not run twice, so only the destroy is
  // repeated.
  if (loop->destroy_pending) {
    if (!destroy_current(loop, status)) return 0;
    *ready = loop->destroy_pending ? 0 : 1;
    return 1;
  }
  uint64_t q = p->ops->quiesce(p);
  if (engine_result_error(q) != 0) return fail(status, engine_result_error(q));
  // Not ready is no failure: the caller gets 1 with *ready 0, and the process goes on with its
  // frames until a later pass asks again.
  if (!engine_result_flag(q, ENGINE_RESULT_READY_SHIFT)) return 1;
  *ready = 1;
  if (!service(loop, status)) return 0;
  uint64_t s = p->ops->stop(p);
  if (engine_result_error(s) != 0) return fail(status, engine_result_error(s));
  // Quiesce has just reported the process ready, so a stop that does not complete is an error and
  // is not tried again.
  if (!engine_result_flag(s, ENGINE_RESULT_STOPPED_SHIFT)) return fail(status, ZARN_EBUSY);
  if (!service(loop, status)) return 0;
  if (!destroy_current(loop, status)) return 0;
  // A refused destroy takes the readiness back, which keeps the caller from moving to the next
  // process while the old one still exists.
  if (loop->destroy_pending) *ready = 0;
  return 1;
}

int make_next_current(GameLoop* loop, int* status) {
  loop->current = loop->next;
  // Emptied before the start, so a process that names a successor inside its own start does not
  // lose it. If the start fails, the process is current all the same.
  loop->next = nullptr;
  int32_t error = loop->current->ops->start(loop->current);
  return error != 0 ? fail(status, error) : 1;
}

int add_1ms(uint64_t now, uint64_t* out, int* status) {
  // Without this test the sum could wrap to a time long past, and the wait would return at once.
  if (now > UINT64_MAX - 1000000u) return fail(status, ZARN_EOVERFLOW);
  *out = now + 1000000u;
  return 1;
}

int read_now(uint64_t* now, int* status) {
  int error = monotonic_now_ns(now);
  return error != 0 ? fail(status, error) : 1;
}

int ready(const GameLoop* loop) {
  return loop && loop->bridge && loop->source && loop->host && host_context_is_owner(loop->host);
}

// The reason a pass's input-and-step phase ended.
enum : int { G_NONE = 0, G_WAIT = 1, G_STEPPED = 2, G_RETRY = 3, G_CAPTURE = 4, G_ROW = 5, G_CONSUME = 6 };

// What one loop call keeps across its passes.
struct LoopCall {
  // Reset by a switch, otherwise kept until the call returns; any value above 0 makes a pass try
  // to draw.
  uint32_t frames;            // P: input frames taken (and skipped) in this call
  // The last overdue wake time that was already acted on; see its use after a capture.
  uint64_t last_render_wake;
};

// Takes the oldest pending frame whatever its time; nothing pending and a busy intake are
// not failures while no frame was taken and the bridge has latched nothing.
int take_any(GameLoop* loop, uint64_t limit, uint32_t* taken, int* status) {
  const GameLoopLinks* l = loop->links;
  int code = l->engine_bridge_input_take_until(l->context, loop->bridge, limit, taken);
  if (code == 0) return 1;
  if ((code == ZARN_EAGAIN || code == ZARN_EBUSY) && !*taken &&
      l->engine_bridge_binding_state(l->context, loop->bridge) == 0)
    return 1;
  // A ZARN_EAGAIN or ZARN_EBUSY also ends here when a frame was taken or the bridge has latched a
  // failure.
  return fail(status, code);
}

int step_check(GameLoop* loop, uint64_t now, uint64_t* deadline, int* g, int* status) {
  EngineProcess* p = loop->current;
  // Before the deadline the process is not asked to step at all.
  if (now < *deadline) {
    *g = G_WAIT;
    return 1;
  }
  EngineStepResult r = {0, 0, 0};
  uint64_t start = phase_start();
  p->ops->step(p, &r);
  phase_end(&LoopPhases::update_ns, start);
  if (r.error != 0) return fail(status, r.error);
  // A step has to give exactly one answer: an error, done or not_now. Done together with not_now
  // is a contradiction, and none of the three ends in ZARN_EIO below.
  if (r.done && r.not_now) return fail(status, ZARN_EPROTO);
  if (r.done) {
    if (!service(loop, status)) return 0;
    *g = G_STEPPED;
    return 1;
  }
  if (r.not_now) {
    // The clock is read afresh because the step itself took time; the retry counts one millisecond
    // from now, not from the start of the pass.
    if (!read_now(&now, status) || !add_1ms(now, deadline, status)) return 0;
    *g = G_RETRY;
    return 1;
  }
  return fail(status, ZARN_EIO);
}

// The switching part of a pass. 1 to go on, 0 failed; *finished after the final stop.
int switch_phase(GameLoop* loop, LoopCall* call, int* finished, int* status) {
  const GameLoopLinks* l = loop->links;
  const GameGraphicsOps* gfx = loop->neighbours->graphics;
  int ok_ready = 0;
  // RUNNING turns to LOADING when a next process is set, to SWITCHING once the worker has no
  // current job, and back to RUNNING with the new process current. This function does not enter
  // GAME_LOOP_FINAL_STOP by itself; that state has to be set elsewhere.
  switch (loop->state) {
    case GAME_LOOP_RUNNING:
      if (!loop->next) return 1;
      gfx->load_meter_init(gfx->context, &loop->meter, 10.0f);
      if (!submit(loop, loop->next, status)) return 0;
      loop->state = GAME_LOOP_LOADING;
      return 1;
    case GAME_LOOP_LOADING:
      // While the job lasts, the current process keeps getting updates and draws; a pass just
      // moves the load meter on.
      if (l->source_worker_current_job(l->context, loop->source) != nullptr) {
        return gfx->load_meter_step(gfx->context, &loop->meter, &loop->update_count, &loop->step_seconds, status);
      }
      loop->state = GAME_LOOP_SWITCHING;
      loop->meter.shown = 100.0f;
      loop->meter.base = 100.0f;
      loop->meter.delta = 0.0f;
      return 1;
    case GAME_LOOP_SWITCHING:
      if (!stop_current(loop, &ok_ready, status)) return 0;
      if (!ok_ready) return 1;
      if (!make_next_current(loop, status)) return 0;
      if (!service(loop, status)) return 0;
      // Samples that gathered during the stop and the start are dropped, so the new process does
      // not open with a burst of catch-up updates.
      l->engine_bridge_input_skip_to_latest(l->context, loop->bridge);
      // A rate of 0 makes update_draw_rate begin a new average instead of blending in the old
      // process's.
      loop->draw_rate = 0.0f;
      call->last_render_wake = 0;
      loop->state = GAME_LOOP_RUNNING;
      // Frames counted for the old process would otherwise make the new one draw before its first
      // update.
      call->frames = 0;
      return 1;
    case GAME_LOOP_FINAL_STOP:
      if (!stop_current(loop, &ok_ready, status)) return 0;
      if (!ok_ready) return 1;
      // With current null, a further game_loop_step returns 0 without touching *status.
      loop->current = nullptr;
      *finished = 1;
      return 1;
    default:
      return fail(status, ZARN_EINVAL);
  }
}

// Each operation rounds to single precision in the written order; replays rely on the bits.
void update_draw_rate(GameLoop* loop, uint32_t frames) {
  float rate = x87_i32_to_f32(loop->step_rate);
  float p = x87_u32_to_f32(frames);
  // Later measurements are blended, the first after a reset is taken whole. With keep 0.9, rate
  // 60, scale 1, two frames and an old value of 60, the result is 0.1 * 60 / 2 + 0.9 * 60 = 57;
  // with an old value of 0 it is 60 / 2 = 30.
  if (x87_compare_f32(loop->draw_rate, 0.0f) == X87_GREATER) {
    double fresh = x87_div_f32(x87_mul_f32(x87_mul_f32(x87_sub_f32(1.0, loop->draw_rate_keep), rate), loop->rate_scale), p);
    double kept = x87_mul_f32_f32(loop->draw_rate_keep, loop->draw_rate);
    loop->draw_rate = x87_store_f32(x87_add(fresh, kept));
  } else {
    // The frame count is the divisor and must not be 0; the loop calls this only after a draw,
    // which needs at least one frame.
    loop->draw_rate = x87_store_f32(x87_div_f32(x87_mul_f32_f32(rate, loop->rate_scale), p));
  }
}

}  // namespace

const GameLoopLinks* game_loop_links_default(void) { return &kDefaultLinks; }
const GameLoopLinks* game_loop_links_bridge(void) { return &kBridgeLinks; }

int game_loop_init(GameLoop* loop, EngineBridge* bridge, HostContext* host) {
  if (!loop || !bridge || !host || !host_context_is_owner(host)) return 0;
  *loop = GameLoop{};
  loop->bridge = bridge;
  loop->host = host;
  loop->step_rate = 60;
  loop->catch_up_limit = 12;
  loop->rate_scale = 1.0f;
  loop->draw_rate_keep = 0.9f;
  // The bits of the single-precision number nearest to 1/60, matching the step_rate of 60; written
  // as bits, it goes through no decimal conversion.
  loop->step_seconds = x87_from_bits32(0x3C888889u);
  // With these links game_loop_begin still refuses the loop, because unbuilt_port_frame gives it
  // null. Links with a bridge side and complete neighbours have to be set first.
  loop->links = game_loop_links_default();
  loop->neighbours = game_neighbours_unbuilt();
  return 1;
}

int game_loop_bind_source(GameLoop* loop) {
  // A source is bound once; a second call is refused, so the worker cannot change under a job.
  if (!loop || loop->source || !loop->links) return 0;
  SourceWorker* worker = loop->links->engine_bridge_source_worker(loop->links->context, loop->bridge);
  if (!worker) return 0;
  loop->source = worker;
  return 1;
}

int game_loop_begin(GameLoop* loop, EngineProcess* first, int* status) {
  // These refusals return 0 and leave *status untouched, so a caller has to preset it to tell them
  // from a failure with a code.
  if (!ready(loop) || !loop->links || !game_neighbours_complete(loop->neighbours) || !first || !status) return 0;
  const GameLoopLinks* l = loop->links;
  if (!l->engine_bridge_port_frame(l->context, loop->bridge, 3)) return 0;
  *status = 0;
  // The first process must already stand in loop->next, as make_next_current takes it from there.
  if (first != loop->next) return fail(status, ZARN_EINVAL);
  if (stop_requested(loop)) return fail(status, stop_code(loop));
  loop->step_rate = 60;
  if (!submit(loop, first, status)) return 0;
  // The load is waited out on the spot: no process is current yet, so there is nothing to update
  // or draw meanwhile.
  while (l->source_worker_current_job(l->context, loop->source) != nullptr) {
    if (!dispatch(loop, status) || !wait_event(loop, status) || !service(loop, status)) return 0;
  }
  // An empty job slot can mean finished or failed; the worker's error tells which, before anything
  // is started.
  int code = l->source_worker_error(l->context, loop->source);
  if (code != 0) return fail(status, code);
  if (stop_requested(loop)) return fail(status, stop_code(loop));
  if (!make_next_current(loop, status)) return 0;
  loop->state = GAME_LOOP_RUNNING;
  l->engine_bridge_input_skip_to_latest(l->context, loop->bridge);
  return 1;
}

int game_loop_step(GameLoop* loop, int* running, int* status) {
  if (!ready(loop) || !running || !status || !loop->current || !loop->links ||
      !game_neighbours_complete(loop->neighbours))
    return 0;
  const GameLoopLinks* l = loop->links;
  *status = 0;
  *running = 1;
  LoopCall call = {0, 0};
  if (!dispatch(loop, status)) return 0;
  for (;;) {
    // a. switching
    int finished = 0;
    if (!switch_phase(loop, &call, &finished, status)) return 0;
    if (finished) {
      *running = 0;
      return 1;
    }
    // A process whose destroy is still refusing runs no more frames; the next step asks again.
    if (loop->destroy_pending) return 1;
    EngineProcess* p = loop->current;
    const EngineProcessOps* ops = p->ops;

    // b. wait request
    uint32_t kind = 0;
    uint64_t deadline = 0, render = 0;
    uint32_t taken = 0;
    if (ops->next_wait) {
      int32_t error = ops->next_wait(p, &deadline, &kind, &render);
      if (error != 0) return fail(status, error);
      // The kind comes from the process, and the last branch below takes whatever is left for
      // ENGINE_WAIT_STEP_INPUT, so an unknown value has to stop here.
      if (kind >= ENGINE_WAIT_KINDS) return fail(status, ZARN_EPROTO);
    }
    // G_WAIT means the deadline is still ahead, G_STEPPED that a step was done, G_RETRY that the
    // process is asked again in a millisecond. G_CAPTURE, G_ROW and G_CONSUME mark three places
    // where input was not ready, and serve to name the cause of the wait.
    int g = G_NONE;

    // c. input and step
    if (kind == ENGINE_WAIT_INPUT) {
      int code = l->engine_bridge_input_poll(l->context, loop->bridge, &taken);
      if (code != 0) return fail(status, code);
    } else if (kind == ENGINE_WAIT_ALL_THEN_INPUT || kind == ENGINE_WAIT_ALL) {
      if (!take_any(loop, UINT64_MAX, &taken, status)) return 0;
      // From here the pass follows the rules for plain input, including the dropping of surplus
      // samples past the catch-up limit.
      if (kind == ENGINE_WAIT_ALL_THEN_INPUT) kind = ENGINE_WAIT_INPUT;
    } else {
      if (!ops->step) return fail(status, ZARN_ENOSYS);
      uint64_t now = 0;
      if (!read_now(&now, status)) return 0;
      // Kept only when it and the deadline both lie ahead, and cut to the deadline. At now 100
      // with deadline 200, a render of 150 stays 150, 250 becomes 200 and 90 becomes 0.
      render = render > now && deadline > now ? (render < deadline ? render : deadline) : 0;
      if (kind == ENGINE_WAIT_STARTING) {
        if (!add_1ms(now, &deadline, status)) return 0;
        g = G_RETRY;
      } else if (kind == ENGINE_WAIT_STEP_ANY) {
        if (!take_any(loop, UINT64_MAX, &taken, status)) return 0;
        // Input goes first; the deadline matters only when no frame was there to take.
        if (!taken) g = now < deadline ? G_WAIT : G_NONE;
      } else if (kind == ENGINE_WAIT_STEP) {
        if (!step_check(loop, now, &deadline, &g, status)) return 0;
      } else {  // ENGINE_WAIT_STEP_INPUT
        // Input from before the deadline has to reach the process ahead of the step. With a
        // deadline of 1000, a sample ending at 990 is taken as input first, while one ending at
        // 1000 lets the step run.
        int checked = 0;
        if (deadline <= now) {
          // Once the deadline is due, the bridge has to agree that it has passed. As long as it
          // answers ZARN_EAGAIN or ZARN_EBUSY the step is held back, and the question is put again
          // a millisecond later.
          int code = l->engine_bridge_deadline_passed(l->context, loop->bridge, deadline);
          if (code == ZARN_EAGAIN || code == ZARN_EBUSY) {
            if (!add_1ms(now, &deadline, status)) return 0;
            g = G_CAPTURE;
            checked = 1;
          } else if (code != 0) {
            return fail(status, code);
          }
        }
        if (!checked) {
          uint64_t t = 0;
          int code = l->engine_bridge_input_next_time(l->context, loop->bridge, &t);
          if (code == ZARN_EBUSY) {
            if (!add_1ms(now, &deadline, status)) return 0;
            g = G_ROW;
          } else if (code == ZARN_EAGAIN || (code == 0 && t >= deadline)) {
            if (!step_check(loop, now, &deadline, &g, status)) return 0;
          } else if (code != 0) {
            return fail(status, code);
          } else {
            // The limit of deadline - 1 leaves a sample that falls right on the deadline for after
            // the step. It cannot wrap, as t is below the deadline here.
            code = l->engine_bridge_input_take_until(l->context, loop->bridge, deadline - 1, &taken);
            if (code == 0) {
              g = G_NONE;
            } else if ((code == ZARN_EAGAIN || code == ZARN_EBUSY) && !taken &&
                       l->engine_bridge_binding_state(l->context, loop->bridge) == 0) {
              g = G_CONSUME;
            } else {
              return fail(status, code);
            }
          }
        }
      }
      // A retry goes straight to a new pass. Frames already counted in this call are not drawn
      // now, but stay in call.frames for a later pass.
      if (g == G_RETRY) {
        if (!wait_until(loop, deadline, kind == ENGINE_WAIT_STARTING ? "starting" : "physics_retry", kind, status) ||
            !dispatch(loop, status))
          return 0;
        continue;
      }
    }

    // d. after the phase
    if (call.frames == 0 && loop->state == GAME_LOOP_RUNNING && !loop->next && g == G_WAIT &&
        kind == ENGINE_WAIT_STEP && render == deadline) {
      // The process wants its next picture no earlier than the step, so there is nothing to
      // capture before then and one wait serves both.
      if (!wait_until(loop, render, "presented_step", ENGINE_WAIT_STEP, status) || !dispatch(loop, status))
        return 0;
      continue;
    }
    // After a step the process is asked for its next wait before any drawing, so several steps
    // that are due run one after another.
    if (g == G_STEPPED) {
      if (!dispatch(loop, status)) return 0;
      continue;
    }
    if (taken) {
      if (!service(loop, status)) return 0;
      call.frames += 1;
      // With a limit of 12, the 13th frame of a call gets no update. It still counts in frames
      // together with the skipped ones, so the draw rate shows the loss.
      if (kind == ENGINE_WAIT_INPUT && call.frames > (uint32_t)loop->catch_up_limit) {
        // Too far behind: drop the surplus input and draw what we have.
        call.frames += l->engine_bridge_input_skip_to_latest(l->context, loop->bridge);
      } else {
        if (native_actor_exclusive_blocked(loop->host->actor) && !dispatch(loop, status)) return 0;
        // Counts updates and not samples: skipped ones do not appear in it.
        loop->update_count += 1;
        uint64_t start = phase_start();
        uint64_t r = ops->update(p);
        phase_end(&LoopPhases::update_ns, start);
        if (engine_result_error(r) != 0) return fail(status, engine_result_error(r));
        if (!service(loop, status)) return 0;
        // Plain input goes round until no sample is left. The other kinds catch up only to the
        // limit: at 12, the 12th update is followed by a draw.
        if (kind == ENGINE_WAIT_INPUT || call.frames < (uint32_t)loop->catch_up_limit) continue;
      }
    }

    // e. draw
    if (call.frames != 0) {
      phase_count(&LoopPhases::draw_attempts);
      // The policy only feeds a trace counter at this point; the draw goes ahead either way.
      if (call.frames <= 1 && loop->retail_draw_policy == 1) phase_count(&LoopPhases::retail_gate_bypasses);
      uint64_t start = phase_start();
      uint64_t r = ops->draw(p);
      phase_end(&LoopPhases::draw_ns, start);
      if (engine_result_error(r) != 0) return fail(status, engine_result_error(r));
      if (engine_result_flag(r, ENGINE_RESULT_DREW_SHIFT)) {
        if (!service(loop, status)) return 0;
        update_draw_rate(loop, call.frames);
        return 1;
      }
      // A declined draw leaves call.frames as it is, so a later draw in the same call is measured
      // over all the frames since.
      phase_count(&LoopPhases::draw_declines);
    }

    // f. idle
    const char* cause = g == G_CAPTURE ? "capture" : g == G_ROW ? "row" : g == G_CONSUME ? "consume" : "physics";
    int wait_flag = g == G_WAIT;
    if (call.frames == 0 && loop->state == GAME_LOOP_RUNNING && !loop->next && ops->capture) {
      if (g == G_WAIT && render != 0) {
        // The picture is due before the step, so the wait is cut short to let the next pass
        // capture it.
        if (render < deadline) {
          deadline = render;
          cause = "render_slot";
        }
      } else if (g == G_WAIT || kind == ENGINE_WAIT_INPUT || kind == ENGINE_WAIT_ALL) {
        uint64_t wake = 0;
        int32_t submitted = 0;
        wait_flag = 0;
        uint64_t start = phase_start();
        int32_t error = ops->capture(p, &wake, &submitted);
        phase_end(&LoopPhases::draw_ns, start);
        if (error != 0) return fail(status, error);
        if (submitted) {
          phase_count(&LoopPhases::draw_attempts);
          // A submitted picture starts the bookkeeping over, so the next overdue wake time counts
          // again.
          call.last_render_wake = 0;
          if (!service(loop, status) || !dispatch(loop, status)) return 0;
          continue;
        }
        // The wake time from the capture can bring the wait forward or give it a deadline it
        // lacked, but never puts it off.
        if (wake != 0 && (deadline == 0 || wake < deadline)) {
          uint64_t now = 0;
          if (!read_now(&now, status)) return 0;
          if (wake > now) {
            deadline = wake;
            cause = "render";
          } else if (wake > call.last_render_wake) {
            call.last_render_wake = wake;
            deadline = wake;
            cause = "render_due";
          }
        }
      }
    } else {
      wait_flag = 0;
    }

    // g. wait
    if ((wait_flag && kind == ENGINE_WAIT_STEP_ANY) || kind == ENGINE_WAIT_STEP_INPUT || kind == ENGINE_WAIT_STEP ||
        (deadline != 0 && (kind == ENGINE_WAIT_INPUT || kind == ENGINE_WAIT_ALL))) {
      if (!wait_until(loop, deadline, cause, kind, status)) return 0;
    } else {
      // Nothing here has a time to wait for, so an event has to end the wait; servicing follows
      // because wait_event does none.
      if (!wait_event(loop, status) || !service(loop, status)) return 0;
    }
    // The paths that waited all pass through dispatch before a new pass, which is where stop
    // requests and latched errors are noticed.
    if (!dispatch(loop, status)) return 0;
  }
}

int game_loop_frame(GameLoop* loop, int* running, int* status) {
  if (!trace_switch_enabled()) return game_loop_step(loop, running, status);
  LoopPhases phases = {};
  phases.valid = 1;
  // Kept and put back afterwards, so a frame run inside another on this thread does not lose the
  // outer record.
  LoopPhases* outer = t_phases;
  t_phases = &phases;
  // The loop may be null; the step then refuses it, and the reads around it are guarded so that
  // the refusal can still be traced.
  EngineProcess* before = loop ? loop->current : nullptr;
  uint32_t mode_before = loop ? loop->state : 0;
  uint32_t updates_before = loop ? loop->update_count : 0;
  uint64_t start = trace_now();
  uint64_t cpu_start = 0;
  if (platform_thread_cpu_ns(&cpu_start) != 0) cpu_start = 0;
  int result = game_loop_step(loop, running, status);
  uint64_t end = trace_now();
  uint64_t cpu_end = 0;
  if (platform_thread_cpu_ns(&cpu_end) != 0) cpu_end = 0;
  t_phases = outer;
  uint64_t wall = start != 0 && start <= end ? end - start : 0;
  uint64_t cpu = cpu_start != 0 && cpu_start <= cpu_end ? cpu_end - cpu_start : 0;
  // Bit 1 stands for a good pair of wall-clock readings and bit 2 for a good pair of thread CPU
  // readings, so 3 means that both durations can be relied on.
  unsigned clock_valid = (start != 0 && start <= end ? 1u : 0u) |
                         (cpu_start != 0 && cpu_start <= cpu_end ? 2u : 0u);
  // The process addresses are written as plain numbers and never followed, since the earlier
  // process may be gone by now. The running flag is read only after a successful step and shown as
  // 0 otherwise.
  trace_write_line(
      "NATIVE_LOOP_FRAME loop=%llu state_before=%llu state_after=%llu mode_before=%u mode_after=%u "
      "updates_before=%u updates_after=%u start_ns=%llu monotonic_ns=%llu wall_ns=%llu cpu_ns=%llu "
      "clock_valid=%u phases_valid=%u result=%d running=%d error=%d dispatch_ns=%llu service_ns=%llu "
      "wait_ns=%llu update_ns=%llu draw_ns=%llu retail_draw_policy=%u draw_attempts=%llu "
      "draw_declines=%llu retail_gate_bypasses=%llu\n",
      (unsigned long long)(uintptr_t)loop, (unsigned long long)(uintptr_t)before,
      (unsigned long long)(uintptr_t)(loop ? loop->current : nullptr), mode_before, loop ? loop->state : 0,
      updates_before, loop ? loop->update_count : 0, (unsigned long long)start, (unsigned long long)end,
      (unsigned long long)wall, (unsigned long long)cpu, clock_valid, phases.valid, result,
      result != 0 && running ? *running : 0, status ? *status : 0, (unsigned long long)phases.dispatch_ns,
      (unsigned long long)phases.service_ns, (unsigned long long)phases.wait_ns,
      (unsigned long long)phases.update_ns, (unsigned long long)phases.draw_ns,
      loop ? (unsigned)loop->retail_draw_policy : 0u, (unsigned long long)phases.draw_attempts,
      (unsigned long long)phases.draw_declines, (unsigned long long)phases.retail_gate_bypasses);
  return result;
}

int game_loop_run(GameLoop* loop, EngineProcess* first, int* status) {
  if (!status) return 0;
  if (!game_loop_begin(loop, first, status)) return 0;
  int running = 1;
  // The final stop, which clears running, is the one way to a result of 1; a refused or failed
  // frame ends the run with 0.
  while (game_loop_frame(loop, &running, status)) {
    if (!running) return 1;
  }
  return 0;
}
