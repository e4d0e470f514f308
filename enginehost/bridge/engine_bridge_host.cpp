/*
 * Brings an engine bridge up, runs the game loop on it and takes it down again, with the progress
 * kept as flags in the holder. The calls build on each other: start, input start, input confirm,
 * bind input and run, then stop worker, input stop and stop. A call checks the flags of the
 * earlier ones and sets its own only after its operation succeeded, so a refused call leaves the
 * recorded progress intact. Results travel in a status that is cleared on entry, while the
 * holder's first_error keeps the earliest latched teardown failure across calls.
 */
#include "enginehost/bridge/engine_bridge_host.h"

#include "files/file_service.h"
#include "host/common/status.h"

namespace {

// The neighbours not built yet.
int32_t unbuilt_create(void*, EngineBridge**, TitleHost*, BridgeStatus* status) {
  if (status) status->code = ZARN_ENOTSUP;
  return 0;
}
int32_t unbuilt_start_tick(void*, EngineBridge*, TimerService*, uint32_t, int32_t* error) {
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}
SourceWorker* unbuilt_worker(void*, EngineBridge*) { return nullptr; }
// Writes through result without a null check, unlike the stubs that test their status, so the
// caller must pass a record.
void unbuilt_call(void*, EngineBridge*, BridgeCallResult* result) { *result = BridgeCallResult{0, ZARN_ENOTSUP}; }
void unbuilt_bind(void*, EngineBridge*, SourceJob*, BridgeCallResult* result) {
  *result = BridgeCallResult{0, ZARN_ENOTSUP};
}
int32_t unbuilt_stop_tick(void*, EngineBridge*, BridgeStatus* status, SourceWorkerErrors*) {
  if (status) status->code = ZARN_ENOTSUP;
  return 0;
}
BridgeTitleStatus unbuilt_request(void*, TitleHost*, int32_t, EngineBridge**, int32_t, int32_t, int32_t,
                                  int32_t* done) {
  if (done) *done = 0;
  return BridgeTitleStatus{ZARN_ENOTSUP, ZARN_ENOTSUP};
}
// Has no way to report a code; engine_bridge_start turns the 0 into ZARN_EINVAL.
int32_t unbuilt_loop_init(void*, EngineBridge*, HostContext*) { return 0; }
int32_t unbuilt_loop_run(void*, EngineProcess*, BridgeStatus* status) {
  if (status) status->code = ZARN_ENOTSUP;
  return 0;
}
int32_t unbuilt_maps_ready(void*, BridgeInputMapError* error) {
  if (error) *error = BridgeInputMapError{ZARN_ENOTSUP, 0, nullptr};
  return 0;
}
// Serves two entries with different meanings: as input_maps_in_use the 0 says no map is in use and
// lets input stop go on, as input_map_set_release it says the release failed.
int32_t unbuilt_zero(void*) { return 0; }
int32_t unbuilt_bind_pads(void*, EngineBridge*) { return 0; }

// The initialisers are positional, so their order must follow the fields of
// EngineBridgeNeighbours. Several entries share a signature, and swapping those would still
// compile.
const EngineBridgeNeighbours kUnbuilt = {
    nullptr,        unbuilt_create,   unbuilt_start_tick, unbuilt_worker,   unbuilt_call,
    unbuilt_call,   unbuilt_bind,     unbuilt_call,       unbuilt_call,     unbuilt_stop_tick,
    unbuilt_request, unbuilt_loop_init, unbuilt_loop_run, unbuilt_maps_ready, unbuilt_zero,
    unbuilt_bind_pads, unbuilt_zero,
};

// A holder without a table gets the unbuilt one, which is why the callers use the entries without
// testing them for null.
const EngineBridgeNeighbours* ops(const EngineBridgeHost* holder) {
  return holder->neighbours ? holder->neighbours : &kUnbuilt;
}

// Sets only the code and leaves the other status fields, so details stored before the refusal
// still reach the caller.
int refuse(BridgeStatus* status, int32_t code) {
  status->code = code;
  return 0;
}

// A step failure is latched unless it is a plain busy answer without progress.
int step_failed(EngineBridgeHost* holder, BridgeStatus* status, int32_t code) {
  // A step that failed without giving a code must not look like code 0, so it becomes ZARN_EIO and
  // is latched as such.
  if (code == 0) code = ZARN_EIO;
  if (code != ZARN_EAGAIN && code != ZARN_EBUSY && holder->first_error == 0) holder->first_error = code;
  return refuse(status, code);
}

// Asks the bridge afresh on every call instead of using loop_worker, so a worker that has gone
// shows up as null.
SourceWorker* bridge_worker(const EngineBridgeHost* holder) {
  const EngineBridgeNeighbours* n = ops(holder);
  return holder->bridge ? n->bridge_source_worker(n->context, holder->bridge) : nullptr;
}

FileService* file_service_of(const EngineBridgeHost* holder) {
  return holder->services ? engine_services_file_service(holder->services) : nullptr;
}

// Looks at the code alone: {4, 16} is no failure here although native is set. Whether the request
// really ran is told separately by its done flag.
int title_request_failed(const BridgeTitleStatus& title) {
  return title.code != 0 && title.code != 4 && title.code != 9;
}

}  // namespace

const EngineBridgeNeighbours* engine_bridge_neighbours_unbuilt(void) { return &kUnbuilt; }

int engine_bridge_start(EngineBridgeHost* holder, TitleHost* title, EngineServices* services,
                        BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  // A holder that still has a bridge is refused. A start that failed after creating the bridge
  // therefore can't be repeated until that bridge is released.
  if (!title || !services || holder->bridge) return refuse(status, ZARN_EINVAL);
  HostContext* context = engine_services_context(services);
  TimerService* timers = engine_services_timer_service(services);
  if (!context || !timers) return refuse(status, ZARN_EINVAL);
  const EngineBridgeNeighbours* n = ops(holder);
  // Stored before the bridge exists because the later requests and the file service lookup read
  // them from the holder.
  holder->title = title;
  holder->services = services;
  if (!n->bridge_create(n->context, &holder->bridge, title, status)) {
    return refuse(status, status->code ? status->code : ZARN_EIO);
  }
  // The loop is linked to the bridge before the tick source starts, so no tick runs ahead of that
  // link.
  if (!n->game_loop_init(n->context, holder->bridge, context)) return refuse(status, ZARN_EINVAL);
  holder->loop_bridge = holder->bridge;
  int32_t error = 0;
  if (!n->bridge_start_tick_source(n->context, holder->bridge, timers, 60, &error)) {
    return refuse(status, error ? error : ZARN_EIO);
  }
  // Remembered so that engine_bridge_stop_worker can check that it shuts down this same worker.
  holder->loop_worker = bridge_worker(holder);
  if (!holder->loop_worker) return refuse(status, ZARN_EINVAL);
  return 1;
}

int engine_bridge_input_start(EngineBridgeHost* holder, int32_t focused, int32_t first_limit,
                              int32_t second_limit, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  // Without a bridge the result is 0 with code 0, which sets this case apart from a refusal that
  // carries an error.
  if (!holder->bridge) return 0;
  if (!bridge_worker(holder)) return refuse(status, ZARN_EINVAL);
  const EngineBridgeNeighbours* n = ops(holder);
  int32_t done = 0;
  status->title = n->title_bridge_request(n->context, holder->title, BRIDGE_REQUEST_OPEN_INPUT, &holder->bridge,
                                          focused, first_limit, second_limit, &done);
  status->request_done = done;
  status->request_native = status->title.native;
  // A failed title status is reported before done is looked at. For example {7, 0} gives ZARN_EIO,
  // while {4, 0} with done 0 passes this line and gives ZARN_EBUSY on the next.
  if (title_request_failed(status->title)) return refuse(status, status->title.native ? status->title.native : ZARN_EIO);
  if (!done) return refuse(status, ZARN_EBUSY);
  BridgeCallResult attach = {};
  n->bridge_attach_input(n->context, holder->bridge, &attach);
  status->done = attach.ok;
  status->error = attach.error;
  if (!attach.ok) return refuse(status, attach.error ? attach.error : ZARN_EIO);
  holder->input_started = 1;
  return 1;
}

int engine_bridge_input_confirm(EngineBridgeHost* holder, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  if (!holder->bridge) return 0;
  // Works once per holder: input_confirmed is not cleared by the take-down, so a second confirm
  // answers ZARN_EINVAL.
  if (!holder->input_started || holder->input_confirmed) return refuse(status, ZARN_EINVAL);
  const EngineBridgeNeighbours* n = ops(holder);
  BridgeCallResult opened = {};
  n->bridge_open_frames(n->context, holder->bridge, &opened);
  status->done = opened.ok;
  status->error = opened.error;
  if (!opened.ok) return refuse(status, opened.error ? opened.error : ZARN_EIO);
  holder->input_confirmed = 1;
  return 1;
}

int engine_bridge_bind_input(EngineBridgeHost* holder, SourceJob* job, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  if (!holder->bridge) return 0;
  if (!holder->input_started || !holder->input_confirmed || holder->frames_bound) {
    return refuse(status, ZARN_EINVAL);
  }
  // Binding is only accepted for the job the worker is running now; another job gets ZARN_EPERM
  // before anything is changed.
  if (!source_worker_job_is_current(bridge_worker(holder), job)) return refuse(status, ZARN_EPERM);
  if (!file_service_of(holder)) return refuse(status, ZARN_EINVAL);
  const EngineBridgeNeighbours* n = ops(holder);
  if (!n->input_maps_ready(n->context, &status->input_map)) {
    return refuse(status, status->input_map.error ? status->input_map.error : ZARN_EIO);
  }
  BridgeCallResult bound = {};
  n->bridge_bind_frames(n->context, holder->bridge, job, &bound);
  status->done = bound.ok;
  status->error = bound.error;
  if (!bound.ok) return refuse(status, bound.error ? bound.error : ZARN_EIO);
  // Set before the pads are bound to the input maps. If that next step fails,
  // engine_bridge_input_stop still knows that there are frames to unbind.
  holder->frames_bound = 1;
  if (!n->input_map_set_bind_pads(n->context, holder->bridge)) return refuse(status, ZARN_EINVAL);
  return 1;
}

int engine_bridge_run(EngineBridgeHost* holder, EngineProcess* process, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  if (!holder->bridge) return 0;
  // Bound frames are not demanded here, only started and confirmed input. After input stop has
  // closed the input, input_started is 0 and a run is refused.
  if (!holder->input_started || !holder->input_confirmed) return refuse(status, ZARN_EINVAL);
  const EngineBridgeNeighbours* n = ops(holder);
  if (n->game_loop_run(n->context, process, status)) {
    holder->loop_completed = 1;
    // The loop was given the same status and may have left a code in it, so success clears it.
    status->code = 0;
    return 1;
  }
  // Stays set for the holder's lifetime and outweighs loop_completed wherever the take-down asks
  // whether the loop ended well.
  holder->loop_failed = 1;
  return refuse(status, status->code ? status->code : ZARN_EINVAL);
}

// Handed to source_worker_shutdown as its drain callback, hence the untyped pointer. When the pump
// fails, a pair of {5, 0} reports nothing, {5, 9} reports 5 and 9, and {0, 0} with a pump error of
// 7 reports 7 and 0.
void engine_bridge_drain_files(void* file_service, int32_t* error, int32_t* second) {
  int32_t pair[2] = {0, 0};
  int32_t pump_error = 0;
  *error = 0;
  *second = 0;
  if (file_service_pump_owner((FileService*)file_service, &pump_error, pair)) return;
  // The context's (or the clock's) first error is why the run stops, not a failure of this
  // pass: the posted calls were run before it was looked at, and the stopping worker's job
  // still needs them served until it ends. Only the pass's own failure ends the wait.
  if (pair[0] != 0 && pair[1] == 0) return;
  *error = pair[0] ? pair[0] : pump_error;
  *second = pair[1];
}

int engine_bridge_stop_worker(EngineBridgeHost* holder, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  if (!holder->bridge) return 0;
  // After a loop that ended well this path is refused; the worker is then ended by the tick source
  // stop in engine_bridge_stop.
  if (holder->loop_completed && !holder->loop_failed) return refuse(status, ZARN_EBUSY);
  SourceWorker* worker = bridge_worker(holder);
  if (!worker) return 1;
  if (holder->loop_worker != worker) return refuse(status, ZARN_EINVAL);
  FileService* files = file_service_of(holder);
  // The worker's job may need file calls served while it ends, so the shutdown is not begun
  // without a file service to pump.
  if (!files) return refuse(status, ZARN_ENODEV);
  int shutdown_status = 0;
  SourceWorkerErrors errors = {};
  int ok = source_worker_shutdown(worker, engine_bridge_drain_files, files, &shutdown_status, &errors);
  status->operation_error = errors.sticky;
  status->cleanup_error = errors.cleanup_first;
  // The shutdown answers the worker's first error even when it ended the thread: a worker
  // that failed is stopped all the same, and its errors travel in the status.
  if (!ok && !worker->joined) return refuse(status, shutdown_status ? shutdown_status : ZARN_EIO);
  return 1;
}

// Undoes the input in the order unbind, close, retire. The flags let a repeated call skip the
// parts already done: if the close fails, the next call finds frames_bound at 0 and begins with
// the close.
int engine_bridge_input_stop(EngineBridgeHost* holder, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  if (!holder->bridge) return 0;
  const EngineBridgeNeighbours* n = ops(holder);
  int loop_ended_well = holder->loop_completed && !holder->loop_failed;
  // A job still running blocks the take-down unless the loop completed without a failure.
  if (!loop_ended_well && source_worker_current_job(bridge_worker(holder))) return refuse(status, ZARN_EBUSY);
  // Tested before anything is undone, so a busy answer leaves the input as it was.
  if (n->input_maps_in_use(n->context)) return refuse(status, ZARN_EBUSY);
  if (holder->frames_bound) {
    BridgeCallResult r = {};
    n->bridge_unbind_frames(n->context, holder->bridge, &r);
    status->done = r.ok;
    status->error = r.error;
    if (!r.ok) return step_failed(holder, status, r.error);
    holder->frames_bound = 0;
  }
  if (!holder->input_closed) {
    BridgeCallResult r = {};
    n->bridge_close_input(n->context, holder->bridge, &r);
    status->done = r.ok;
    status->error = r.error;
    if (!r.ok) return step_failed(holder, status, r.error);
    holder->input_closed = 1;
    // Clearing this as well makes later confirm, bind and run calls refuse, since all three
    // require started input.
    holder->input_started = 0;
  }
  if (!holder->input_retired) {
    int32_t done = 0;
    status->title = n->title_bridge_request(n->context, holder->title, BRIDGE_REQUEST_RETIRE_INPUT,
                                            &holder->bridge, 0, 0, 0, &done);
    status->request_done = done;
    status->request_native = status->title.native;
    // A request that was not executed gives 0 with code 0 and latches nothing. input_retired stays
    // 0, so the next call posts the request again.
    if (!done) return refuse(status, 0);
    // Once executed, the retirement counts as done even with a failed title status. That failure
    // goes to first_error instead of causing a second request.
    holder->input_retired = 1;
    if (title_request_failed(status->title) && holder->first_error == 0) {
      holder->first_error = status->title.native ? status->title.native : ZARN_EIO;
    }
  }
  return 1;
}

int engine_bridge_stop(EngineBridgeHost* holder, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  if (!holder->bridge) return 0;
  if (!holder->input_closed || !holder->input_retired) return refuse(status, ZARN_EBUSY);
  const EngineBridgeNeighbours* n = ops(holder);
  // Skipped when the worker is already gone, so a call repeated after a failed release goes
  // straight to the request.
  if (bridge_worker(holder)) {
    SourceWorkerErrors errors = {};
    int ok = n->bridge_stop_tick_source(n->context, holder->bridge, status, &errors);
    status->operation_error = errors.sticky;
    status->cleanup_error = errors.cleanup_first;
    // Read again before the result is judged, so the holder's link matches the bridge even when
    // the stop reports a failure.
    holder->loop_worker = bridge_worker(holder);
    if (!ok) return refuse(status, status->code ? status->code : ZARN_EIO);
    status->released = holder->loop_worker == nullptr;
  }
  int32_t done = 0;
  status->title = n->title_bridge_request(n->context, holder->title, BRIDGE_REQUEST_RELEASE, &holder->bridge, 0,
                                          0, 0, &done);
  status->request_done = done;
  status->request_native = status->title.native;
  // Latches a native error even for title codes that don't count as failures, such as {4, 16}.
  if (status->title.native != 0 && holder->first_error == 0) holder->first_error = status->title.native;
  // The emptied slot, not the title status, decides whether the bridge is gone. While it is still
  // filled, the loop link is kept and the call can be repeated.
  if (holder->bridge) return refuse(status, status->title.code ? status->title.code : ZARN_EBUSY);
  holder->loop_bridge = nullptr;
  holder->loop_worker = nullptr;
  // A non-zero native value was latched above, so what remains is a failing title code with native
  // 0, recorded as ZARN_EIO.
  if (title_request_failed(status->title) && holder->first_error == 0) {
    holder->first_error = status->title.native ? status->title.native : ZARN_EIO;
  }
  status->code = 0;
  return done ? 1 : 0;
}

int engine_bridge_input_error(EngineBridgeHost* holder, BridgeStatus* status) {
  if (!holder || !status) return 0;
  *status = BridgeStatus{};
  const EngineBridgeNeighbours* n = ops(holder);
  // Needs no bridge, only the neighbour table. When the release fails, input_maps_ready is called
  // just for the failing map's details and its own result is ignored.
  if (n->input_map_set_release(n->context)) return 1;
  n->input_maps_ready(n->context, &status->input_map);
  return refuse(status, status->input_map.error ? status->input_map.error : ZARN_EIO);
}
