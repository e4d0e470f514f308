/*
 * Scripted doubles for an engine process, the game loop's links and the load meter. The init
 * functions fill tables of function pointers with the local functions here, which cast their
 * argument back to the double, count or log the call and answer from the values a test has set.
 * Frames are modelled as a queue of timestamps: loop_links_deliver adds them at the manual clock's
 * time, and poll, take_until and skip remove them. Waiting never blocks; it moves that clock
 * forward instead.
 */
#include "tests/support/loop_doubles.h"

#include "host/common/status.h"

namespace {

// Valid only while the engine process header is the first member of LoopProcess. The load function
// makes the same demand of the job inside that header.
LoopProcess* lp(EngineProcess* p) { return reinterpret_cast<LoopProcess*>(p); }
void note(LoopProcess* p, const char* slot) {
  if (p->journal) p->journal->push_back(std::string(p->name) + "." + slot);
}

// A loop that keeps asking a refusing destroy within one frame would never return: past
// this many calls the process reports itself gone with an error, so such a loop fails.
constexpr uint32_t kDestroyCallLimit = 64;

uint64_t destroy(EngineProcess* e) {
  LoopProcess* p = lp(e);
  ++p->destroys;
  // Calls 1 to 64 follow the script and are journalled; from call 65 on the answer is done with
  // ZARN_EIO, and nothing is written to the journal.
  if (p->destroys > kDestroyCallLimit) return engine_result(ZARN_EIO, 1, ENGINE_RESULT_DONE_SHIFT);
  note(p, "destroy");
  return engine_result(p->script.destroy_error, p->script.destroy_done, ENGINE_RESULT_DONE_SHIFT);
}
uint64_t stop(EngineProcess* e) {
  LoopProcess* p = lp(e);
  ++p->stops;
  note(p, "stop");
  return engine_result(p->script.stop_error, p->script.stop_done, ENGINE_RESULT_STOPPED_SHIFT);
}
uint64_t quiesce(EngineProcess* e) {
  LoopProcess* p = lp(e);
  ++p->quiesces;
  note(p, "quiesce");
  uint32_t ready = 1;
  // Each queued answer is used once, and an empty queue means ready: with 0, 0 queued, the third
  // call is the first to report ready.
  if (!p->script.quiesce_ready.empty()) {
    ready = p->script.quiesce_ready.front();
    p->script.quiesce_ready.pop_front();
  }
  return engine_result(p->script.quiesce_error, ready, ENGINE_RESULT_READY_SHIFT);
}
int32_t start(EngineProcess* e) {
  LoopProcess* p = lp(e);
  ++p->starts;
  note(p, "start");
  return p->script.start_error;
}
uint64_t update(EngineProcess* e) {
  LoopProcess* p = lp(e);
  ++p->updates;
  note(p, "update");
  return engine_result(p->script.update_error, 0, 32);
}
uint64_t draw(EngineProcess* e) {
  LoopProcess* p = lp(e);
  ++p->draws;
  note(p, "draw");
  return engine_result(0, p->script.drew, ENGINE_RESULT_DREW_SHIFT);
}
int32_t next_wait(EngineProcess* e, uint64_t* deadline, uint32_t* kind, uint64_t* render) {
  LoopProcess* p = lp(e);
  // Counted but not journalled, so a test that compares journals sees no entry for waits.
  ++p->waits;
  *deadline = p->script.deadline;
  *kind = p->script.kind;
  *render = p->script.render;
  return p->script.next_wait_error;
}
void step(EngineProcess* e, EngineStepResult* r) {
  LoopProcess* p = lp(e);
  ++p->step_calls;
  note(p, "step");
  // Once the scripted steps are used up, every further call gets this same default result.
  if (p->script.steps.empty()) {
    *r = {0, 1, 0};
    return;
  }
  *r = p->script.steps.front();
  p->script.steps.pop_front();
}
int32_t capture(EngineProcess* e, uint64_t* wake, int32_t* submitted) {
  LoopProcess* p = lp(e);
  ++p->captures;
  note(p, "capture");
  *wake = p->script.wake;
  *submitted = 0;
  // Stays 0 when the queue is empty, whereas the wake time and the error are read from the script
  // on every call.
  if (!p->script.submitted.empty()) {
    *submitted = p->script.submitted.front();
    p->script.submitted.pop_front();
  }
  return p->script.capture_error;
}
void load(SourceJob* job) {
  LoopProcess* p = reinterpret_cast<LoopProcess*>(job);
  ++p->loads;
  job->error = p->script.load_status;
}

LoopLinksDouble* ld(void* c) { return static_cast<LoopLinksDouble*>(c); }

int submit(void* c, SourceWorker*, EngineProcess* p, int* error) {
  LoopLinksDouble* d = ld(c);
  ++d->submits;
  // A refused submit is still counted, but it leaves the current job alone and runs no load.
  if (d->submit_error) {
    *error = d->submit_error;
    return 0;
  }
  d->job = p;
  // Runs the load at once on the caller's thread. A load error is kept as the worker's error, and
  // a later successful load does not clear it.
  if (d->run_load_on_submit) {
    p->job.run(&p->job);
    if (p->job.error) d->worker_error = p->job.error;
  }
  return 1;
}
EngineProcess* current_job(void* c, SourceWorker*) {
  LoopLinksDouble* d = ld(c);
  // The job is reported for a set number of polls and then counts as finished: job_polls = 2 gives
  // the job twice, then null.
  if (d->job_polls == 0) return nullptr;
  --d->job_polls;
  return d->job;
}
int worker_error(void* c, SourceWorker*) { return ld(c)->worker_error; }
int wait_event(void* c, SourceWorker*, int*) {
  LoopLinksDouble* d = ld(c);
  ++d->event_waits;
  // One tick passes.
  d->clock->advance(16666667);
  loop_links_deliver(d, d->frames_per_event);
  return 1;
}
int wait_until(void* c, SourceWorker*, uint64_t deadline, int* result, int*) {
  LoopLinksDouble* d = ld(c);
  d->deadlines.push_back(deadline);
  // The clock never goes back: a deadline already passed is logged but leaves the time as it is.
  if (deadline > d->clock->now()) d->clock->now_ns.store((int64_t)deadline);
  *result = d->wait_result;
  return 1;
}
int service_call(void* c, SourceWorker*, int* error) {
  LoopLinksDouble* d = ld(c);
  ++d->services;
  if (d->service_error) {
    *error = d->service_error;
    return 0;
  }
  return 1;
}
SourceWorker* bridge_worker(void* c, EngineBridge*) { return ld(c)->worker; }
const void* port_frame(void* c, EngineBridge*, uint32_t) {
  // Static, so the pointer stays valid after the return. The bytes are all zero; what varies is
  // whether the caller gets a record or null.
  static const char record[388] = {};
  return ld(c)->port_open ? record : nullptr;
}
int poll(void* c, EngineBridge*, uint32_t* taken) {
  LoopLinksDouble* d = ld(c);
  *taken = 0;
  if (d->poll_error) return d->poll_error;
  // An empty queue is no error here, just nothing taken, while take_until and next_time answer
  // ZARN_EAGAIN for it.
  if (d->pending.empty()) return 0;
  d->pending.pop_front();
  ++d->frames_taken;
  *taken = 1;
  return 0;
}
int take_until(void* c, EngineBridge*, uint64_t limit, uint32_t* taken) {
  LoopLinksDouble* d = ld(c);
  *taken = 0;
  if (d->take_error) return d->take_error;
  // A frame stamped exactly at the limit is still taken. Only the oldest is examined, which
  // suffices because frames are queued in clock order.
  if (d->pending.empty() || d->pending.front() > limit) return ZARN_EAGAIN;
  d->pending.pop_front();
  ++d->frames_taken;
  *taken = 1;
  return 0;
}
int next_time(void* c, EngineBridge*, uint64_t* t) {
  LoopLinksDouble* d = ld(c);
  *t = 0;
  // Reads the oldest timestamp without removing it, so repeated calls give the same answer until a
  // frame is taken.
  if (d->next_time_error) return d->next_time_error;
  if (d->pending.empty()) return ZARN_EAGAIN;
  *t = d->pending.front();
  return 0;
}
uint32_t skip(void* c, EngineBridge*) {
  LoopLinksDouble* d = ld(c);
  uint32_t n = (uint32_t)d->pending.size();
  d->pending.clear();
  // Skipped frames are totalled apart from frames_taken, so a test can tell dropped input from
  // consumed input.
  d->skipped_total += n;
  return n;
}
int binding(void* c, EngineBridge*) { return ld(c)->binding; }
int deadline_passed(void* c, EngineBridge*, uint64_t deadline) {
  LoopLinksDouble* d = ld(c);
  // The comparison is strict: at time 100 a deadline of 100 has not passed and gives ZARN_EAGAIN,
  // while 99 gives the scripted answer.
  return d->clock->now() > deadline ? d->deadline_passed : ZARN_EAGAIN;
}

void meter_init(void* c, LoadMeter* m, float scale) {
  *m = LoadMeter{};
  m->time_scale = scale;
  static_cast<MeterDouble*>(c)->inits.push_back(scale);
}
int meter_step(void* c, LoadMeter*, const uint32_t*, const float*, int* status) {
  MeterDouble* m = static_cast<MeterDouble*>(c);
  ++m->steps;
  if (m->step_error) {
    *status = m->step_error;
    return 0;
  }
  return 1;
}

}  // namespace

// Optional slots that are switched off become null, as for a process without that function. The
// header points at the ops inside the same object, so the process must not be moved or copied
// afterwards. Script and counters are left as they are.
void loop_process_init(LoopProcess* p, const char* name, bool with_wait, bool with_step, bool with_capture) {
  p->name = name;
  p->ops = EngineProcessOps{destroy, stop, quiesce, start, update, draw, with_wait ? next_wait : nullptr,
                            with_step ? step : nullptr, with_capture ? capture : nullptr};
  p->header.job.run = load;
  p->header.job.error = 0;
  p->header.ops = &p->ops;
  p->header.owner = nullptr;
}

void loop_links_double_init(LoopLinksDouble* d, ManualClock* clock) {
  d->clock = clock;
  // The initialiser is positional, so the entries must follow the field order of GameLoopLinks.
  // The first one, d, is the context that the callbacks cast back.
  d->links = GameLoopLinks{d,         submit,      current_job, worker_error, wait_event,
                           wait_until, service_call, bridge_worker, port_frame, poll,
                           take_until, next_time,   skip,        binding,      deadline_passed};
}

void loop_links_deliver(LoopLinksDouble* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // A full ring loses its oldest frame: with a capacity of 4, delivering 6 to an empty queue
    // leaves the last 4. The loss is not added to skipped_total.
    if (d->pending.size() >= d->ring_capacity) d->pending.pop_front();
    d->pending.push_back(d->clock->now());
  }
}

void meter_double_init(MeterDouble* m) {
  // Copies the unbuilt graphics table first and then replaces the two meter functions, so the
  // other entries keep their defaults. The neighbours point back into this object, so it has to
  // stay in place.
  m->ops = *game_neighbours_unbuilt()->graphics;
  m->ops.context = m;
  m->ops.load_meter_init = meter_init;
  m->ops.load_meter_step = meter_step;
  m->neighbours = *game_neighbours_unbuilt();
  m->neighbours.graphics = &m->ops;
}
