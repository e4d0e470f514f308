#include "enginehost/bridge/engine_bridge_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "files/engine_files.h"
#include "host/common/status.h"
#include "host/services/engine_services.h"
#include "host/services/host_context.h"
#include "tests/support/synthetic_volume.h"

namespace {

// A scripted bridge: a real SourceWorker as its tick source, host requests answered at
// once, a game loop that runs one job on the worker.
struct ScriptedBridge {
  StepAccumulator accumulator = {};
  SourceWorker* worker = nullptr;
  int bridge_object = 0;
  std::vector<int32_t> requests;
  int32_t request_code = 0;
  int32_t request_done = 1;
  int32_t maps_ready = 1;
  int32_t maps_in_use = 0;
  int32_t unbind_ok = 1;
  uint32_t steps = 0;
  EngineBridgeHost* holder = nullptr;
  FileService* files = nullptr;
  // What the job saw.
  int bind_ok = -1;
  int bind_code = -1;
  int file_opened = 0;
  SourceJob job = {};
};
ScriptedBridge* g_bridge = nullptr;

void count_step(StepAccumulator*) { g_bridge->steps++; }
const StepAccumulatorOps kOps = {count_step};

ScriptedBridge* of(void* context) { return (ScriptedBridge*)context; }

int32_t sb_create(void* c, EngineBridge** slot, TitleHost*, BridgeStatus*) {
  *slot = (EngineBridge*)&of(c)->bridge_object;
  return 1;
}
int32_t sb_start_tick(void* c, EngineBridge*, TimerService* timers, uint32_t rate, int32_t* error) {
  ScriptedBridge* b = of(c);
  b->accumulator.ops = &kOps;
  b->accumulator.steps_per_tick = 1.0f;
  int e = 0;
  int ok = source_worker_create(&b->worker, timers, &b->accumulator, rate, &e);
  *error = e;
  return ok;
}
SourceWorker* sb_worker(void* c, EngineBridge*) { return of(c)->worker; }
void sb_ok(void*, EngineBridge*, BridgeCallResult* r) { *r = BridgeCallResult{1, 0}; }
void sb_unbind(void* c, EngineBridge*, BridgeCallResult* r) {
  *r = of(c)->unbind_ok ? BridgeCallResult{1, 0} : BridgeCallResult{0, ZARN_EBUSY};
}
void sb_bind(void*, EngineBridge*, SourceJob*, BridgeCallResult* r) { *r = BridgeCallResult{1, 0}; }
int32_t sb_stop_tick(void* c, EngineBridge*, BridgeStatus* status, SourceWorkerErrors* errors) {
  int e = 0;
  int ok = source_worker_destroy(&of(c)->worker, &e, errors);
  if (!ok) status->code = e;
  return ok;
}
BridgeTitleStatus sb_request(void* c, TitleHost*, int32_t kind, EngineBridge** slot, int32_t focused,
                             int32_t first, int32_t second, int32_t* done) {
  ScriptedBridge* b = of(c);
  b->requests.push_back(kind);
  *done = b->request_done;
  if (kind == BRIDGE_REQUEST_OPEN_INPUT && !(first > 0 && first < second && (focused == 0 || focused == 1))) {
    return BridgeTitleStatus{1, ZARN_EINVAL};
  }
  if (kind == BRIDGE_REQUEST_RELEASE && b->request_done) *slot = nullptr;
  return BridgeTitleStatus{b->request_code, b->request_code ? ZARN_EIO : 0};
}
int32_t sb_loop_init(void*, EngineBridge*, HostContext*) { return 1; }

void read_on_owner(void* data) {
  ScriptedBridge* b = (ScriptedBridge*)data;
  FileJob job = {};
  job.kind = FILE_JOB_OPEN;
  job.target = "data/a.txt";
  if (!file_service_submit(b->files, &job)) return;
  int32_t error = 0;
  file_service_wait(b->files, &job, &error);
  file_service_finish(b->files, &job);
  if (job.status.kind != FILE_STATUS_OK) return;
  b->file_opened = 1;
  FileJob close = {};
  close.kind = FILE_JOB_CLOSE;
  close.target = job.status.handle;
  file_service_submit(b->files, &close);
  file_service_wait(b->files, &close, &error);
  file_service_finish(b->files, &close);
}

void loop_job(SourceJob* job) {
  ScriptedBridge* b = g_bridge;
  BridgeStatus status;
  b->bind_ok = engine_bridge_bind_input(b->holder, job, &status);
  b->bind_code = status.code;
  int error = 0;
  source_worker_call_owner(b->worker, read_on_owner, b, &error);
}

// The game loop: runs one job on the worker and serves its owner calls while it waits.
int32_t sb_loop_run(void* c, EngineProcess*, BridgeStatus* status) {
  ScriptedBridge* b = of(c);
  b->job.run = loop_job;
  int error = 0;
  if (!source_worker_submit(b->worker, &b->job, &error)) {
    status->code = error;
    return 0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source_worker_current_job(b->worker) && std::chrono::steady_clock::now() < deadline) {
    if (!source_worker_wait_event(b->worker, &error) || !source_worker_service_call(b->worker, &error)) {
      status->code = error;
      return 0;
    }
  }
  return source_worker_current_job(b->worker) ? 0 : 1;
}
int32_t sb_maps_ready(void* c, BridgeInputMapError* e) {
  if (of(c)->maps_ready) return 1;
  *e = BridgeInputMapError{ZARN_EILSEQ, 7, c};
  return 0;
}
int32_t sb_maps_in_use(void* c) { return of(c)->maps_in_use; }
int32_t sb_bind_pads(void*, EngineBridge*) { return 1; }
int32_t sb_release(void* c) { return !of(c)->maps_in_use; }

EngineBridgeNeighbours scripted(ScriptedBridge* b) {
  return EngineBridgeNeighbours{b,          sb_create,  sb_start_tick, sb_worker,  sb_ok,      sb_ok,
                                sb_bind,    sb_unbind,  sb_ok,         sb_stop_tick, sb_request, sb_loop_init,
                                sb_loop_run, sb_maps_ready, sb_maps_in_use, sb_bind_pads, sb_release};
}

TitleHost* fake_title() {
  static int title;
  return (TitleHost*)&title;
}

// The engine services with their clock and a file service over a one-file synthetic volume.
struct ServedFiles {
  SyntheticVolume media;
  EngineServices* es = nullptr;
  FileStatus fs;
  int error = 0;
  void open() {
    ASSERT_TRUE(media.open({synthetic_text_file("data/a.txt", "alpha")}));
    ASSERT_TRUE(engine_services_create(&es, &error));
    ASSERT_TRUE(engine_services_start_clock(es, &error)) << error;
    ASSERT_TRUE(engine_services_start_files(es, media.filesystem, &fs));
  }
  // Files, then the services: each stop must complete.
  void close() {
    ASSERT_TRUE(engine_services_stop_files(es, &fs)) << fs.kind;
    int done = 0;
    ASSERT_TRUE(engine_services_stop(es, &error, &done)) << error;
    EXPECT_EQ(done, 1);
    ASSERT_TRUE(engine_services_destroy(&es, &error)) << error;
  }
};

// The scripted bridge over those services, started with its input confirmed.
struct StartedBridge {
  ScriptedBridge b;
  EngineBridgeNeighbours n;
  EngineBridgeHost holder = {};
  BridgeStatus status;
  void start(ServedFiles* served) {
    g_bridge = &b;
    b.files = engine_services_file_service(served->es);
    n = scripted(&b);
    holder.neighbours = &n;
    b.holder = &holder;
    ASSERT_TRUE(engine_bridge_start(&holder, fake_title(), served->es, &status)) << status.code;
    ASSERT_TRUE(engine_bridge_input_start(&holder, 0, 16, 100, &status)) << status.code;
    ASSERT_TRUE(engine_bridge_input_confirm(&holder, &status)) << status.code;
  }
};

TEST(EngineBridgeHost, StartUpRunAndTakeDownOnASyntheticPackage) {
  SyntheticVolume media;
  ASSERT_TRUE(media.open({synthetic_text_file("data/a.txt", "alpha")}));
  EngineServices* es = nullptr;
  int error = 0;
  ASSERT_TRUE(engine_services_create(&es, &error));
  ASSERT_TRUE(engine_services_start_clock(es, &error)) << error;
  FileStatus fs;
  ASSERT_TRUE(engine_services_start_files(es, media.filesystem, &fs));

  ScriptedBridge b;
  g_bridge = &b;
  b.files = engine_services_file_service(es);
  EngineBridgeNeighbours n = scripted(&b);
  EngineBridgeHost holder = {};
  holder.neighbours = &n;
  b.holder = &holder;
  BridgeStatus status;
  ASSERT_TRUE(engine_bridge_start(&holder, fake_title(), es, &status)) << status.code;
  EXPECT_FALSE(engine_bridge_start(&holder, fake_title(), es, &status));  // a bridge exists
  EXPECT_EQ(status.code, ZARN_EINVAL);
  EXPECT_NE(holder.loop_worker, nullptr);
  EXPECT_FALSE(engine_bridge_input_confirm(&holder, &status));  // before input started
  EXPECT_EQ(status.code, ZARN_EINVAL);
  EXPECT_FALSE(engine_bridge_run(&holder, nullptr, &status));
  EXPECT_FALSE(engine_bridge_input_start(&holder, 0, 100, 16, &status));  // host refuses the limits
  EXPECT_NE(status.code, 0);
  ASSERT_TRUE(engine_bridge_input_start(&holder, 1, 16, 100, &status)) << status.code;
  ASSERT_TRUE(engine_bridge_input_confirm(&holder, &status));
  // Binding belongs to the worker's current job.
  EXPECT_FALSE(engine_bridge_bind_input(&holder, &b.job, &status));
  EXPECT_EQ(status.code, ZARN_EPERM);
  EXPECT_FALSE(engine_bridge_stop(&holder, &status));  // input not retired yet
  EXPECT_EQ(status.code, ZARN_EBUSY);

  ASSERT_TRUE(engine_bridge_run(&holder, nullptr, &status)) << status.code;
  EXPECT_EQ(b.bind_ok, 1) << b.bind_code;
  EXPECT_EQ(holder.frames_bound, 1u);
  EXPECT_EQ(b.file_opened, 1);
  EXPECT_EQ(holder.loop_completed, 1u);
  EXPECT_FALSE(engine_bridge_stop_worker(&holder, &status));  // only after a failure
  EXPECT_EQ(status.code, ZARN_EBUSY);

  // A step that cannot go yet is retried on the next pass and resumes where it stopped.
  b.unbind_ok = 0;
  EXPECT_FALSE(engine_bridge_input_stop(&holder, &status));
  EXPECT_EQ(status.code, ZARN_EBUSY);
  EXPECT_EQ(holder.first_error, 0);
  b.unbind_ok = 1;
  ASSERT_TRUE(engine_bridge_input_stop(&holder, &status)) << status.code;
  ASSERT_TRUE(engine_bridge_stop(&holder, &status)) << status.code;
  EXPECT_EQ(status.released, 1);
  EXPECT_EQ(holder.bridge, nullptr);
  EXPECT_EQ(holder.loop_worker, nullptr);
  EXPECT_EQ(b.requests, (std::vector<int32_t>{1, 1, 3, 2}));
  EXPECT_EQ(holder.first_error, 0);

  ASSERT_TRUE(engine_services_stop_files(es, &fs)) << fs.kind;
  int done = 0;
  ASSERT_TRUE(engine_services_stop(es, &error, &done)) << error;
  ASSERT_TRUE(engine_services_destroy(&es, &error)) << error;
}

TEST(EngineBridgeHost, FailedLoopStopsTheWorkerWhileFilesAreServed) {
  ServedFiles served;
  ASSERT_NO_FATAL_FAILURE(served.open());
  StartedBridge run;
  run.b.maps_ready = 0;
  ASSERT_NO_FATAL_FAILURE(run.start(&served));
  ScriptedBridge& b = run.b;
  EngineBridgeHost& holder = run.holder;
  BridgeStatus& status = run.status;
  ASSERT_TRUE(engine_bridge_run(&holder, nullptr, &status));
  EXPECT_EQ(b.bind_ok, 0);
  EXPECT_EQ(b.bind_code, ZARN_EILSEQ);  // the failing map's error
  holder.loop_failed = 1;               // as after a loop that failed
  ASSERT_TRUE(engine_bridge_stop_worker(&holder, &status)) << status.code;
  b.maps_in_use = 1;
  EXPECT_FALSE(engine_bridge_input_error(&holder, &status));
  EXPECT_EQ(status.code, ZARN_EILSEQ);
  EXPECT_EQ(status.input_map.detail, 7);
  EXPECT_FALSE(engine_bridge_input_stop(&holder, &status));
  EXPECT_EQ(status.code, ZARN_EBUSY);
  b.maps_in_use = 0;
  EXPECT_TRUE(engine_bridge_input_error(&holder, &status));
  ASSERT_TRUE(engine_bridge_input_stop(&holder, &status));
  ASSERT_TRUE(engine_bridge_stop(&holder, &status)) << status.code;
  served.close();
}

void fail_job(SourceJob* job) { job->error = ZARN_ENOSPC; }

// A worker whose job failed keeps that error, yet its shutdown ends its thread: it is
// stopped, the error travels as the operation error, and the bridge comes down.
TEST(EngineBridgeHost, AWorkerThatFailedIsStoppedWithItsError) {
  ServedFiles served;
  ASSERT_NO_FATAL_FAILURE(served.open());
  StartedBridge run;
  ASSERT_NO_FATAL_FAILURE(run.start(&served));
  ScriptedBridge& b = run.b;
  EngineBridgeHost& holder = run.holder;
  BridgeStatus& status = run.status;
  int error = 0;
  b.job.run = fail_job;
  ASSERT_TRUE(source_worker_submit(b.worker, &b.job, &error)) << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (source_worker_error(b.worker) == 0 && std::chrono::steady_clock::now() < deadline) {
    source_worker_wait_event(b.worker, &error);
  }
  ASSERT_EQ(source_worker_error(b.worker), ZARN_ENOSPC);
  holder.loop_failed = 1;
  ASSERT_TRUE(engine_bridge_stop_worker(&holder, &status)) << status.code;
  EXPECT_EQ(status.operation_error, ZARN_ENOSPC);
  EXPECT_EQ(status.cleanup_error, 0);
  ASSERT_TRUE(engine_bridge_input_stop(&holder, &status)) << status.code;
  ASSERT_TRUE(engine_bridge_stop(&holder, &status)) << status.code;
  EXPECT_EQ(status.released, 1);
  EXPECT_EQ(holder.bridge, nullptr);
  served.close();
}

// A job still running when the worker is asked to stop: it ends only then, its last owner
// call answered as the stop cancels it.
std::atomic<int> g_job_started{0};
std::atomic<int> g_job_abandoned{0};
std::atomic<int> g_owner_answer{-1};
void no_owner_work(void*) {}
void job_ending_at_the_stop(SourceJob*) {
  g_job_started = 1;
  while (!g_bridge->worker->stop.load() && !g_job_abandoned.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int error = 0;
  source_worker_call_owner(g_bridge->worker, no_owner_work, nullptr, &error);
  g_owner_answer = error;
}

// The run stops on an error the engine context already holds (the disc error's quit sets
// one): the worker's stop still waits for the running job to end and the thread to go, and
// that error, which is not the worker's, is not taken for a failure of the stop (which
// would be refused on every pass of the retirement).
TEST(EngineBridgeHost, AWorkerStoppedAfterTheContextFailedWaitsForItsJobToEnd) {
  ServedFiles served;
  ASSERT_NO_FATAL_FAILURE(served.open());
  StartedBridge run;
  ASSERT_NO_FATAL_FAILURE(run.start(&served));
  ScriptedBridge& b = run.b;
  EngineBridgeHost& holder = run.holder;
  BridgeStatus& status = run.status;
  int error = 0;
  g_job_started = 0;
  g_job_abandoned = 0;
  g_owner_answer = -1;
  // Whatever fails below, the job is let go, so the worker's thread can end.
  struct Abandon {
    ~Abandon() { g_job_abandoned = 1; }
  } abandon;
  b.job.run = job_ending_at_the_stop;
  ASSERT_TRUE(source_worker_submit(b.worker, &b.job, &error)) << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!g_job_started.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(g_job_started.load(), 1);
  engine_services_context(served.es)->first_error.store(ZARN_EIO);
  holder.loop_failed = 1;
  ASSERT_TRUE(engine_bridge_stop_worker(&holder, &status)) << status.code;
  EXPECT_TRUE(b.worker->joined);
  EXPECT_EQ(g_owner_answer.load(), ZARN_ECANCELED);
  EXPECT_EQ(status.operation_error, 0);
  EXPECT_EQ(status.cleanup_error, 0);
  ASSERT_TRUE(engine_bridge_input_stop(&holder, &status)) << status.code;
  ASSERT_TRUE(engine_bridge_stop(&holder, &status)) << status.code;
  EXPECT_EQ(holder.bridge, nullptr);
  served.close();
}

// The stop's drain answers its own failures only: the context's first error is no failure
// of the drain, a drain off the engine thread is.
TEST(EngineBridgeHost, TheDrainAnswersOnlyItsOwnFailures) {
  ServedFiles served;
  ASSERT_NO_FATAL_FAILURE(served.open());
  FileService* files = engine_services_file_service(served.es);
  int32_t drain_error = -1, second = -1;
  engine_bridge_drain_files(files, &drain_error, &second);
  EXPECT_EQ(drain_error, 0);
  EXPECT_EQ(second, 0);
  engine_services_context(served.es)->first_error.store(ZARN_EIO);
  drain_error = second = -1;
  engine_bridge_drain_files(files, &drain_error, &second);
  EXPECT_EQ(drain_error, 0);
  EXPECT_EQ(second, 0);
  std::thread([&] { engine_bridge_drain_files(files, &drain_error, &second); }).join();
  EXPECT_EQ(drain_error, ZARN_EINVAL);
  EXPECT_EQ(second, 0);
  served.close();
}

TEST(EngineBridgeHost, UnbuiltNeighboursAnswerUnsupported) {
  EngineServices* es = nullptr;
  int error = 0;
  ASSERT_TRUE(engine_services_create(&es, &error));
  EngineBridgeHost holder = {};
  BridgeStatus status;
  EXPECT_FALSE(engine_bridge_start(&holder, fake_title(), es, &status));  // no timer service yet
  EXPECT_EQ(status.code, ZARN_EINVAL);
  ASSERT_TRUE(engine_services_start_clock(es, &error));
  EXPECT_FALSE(engine_bridge_start(&holder, fake_title(), es, &status));
  EXPECT_EQ(status.code, ZARN_ENOTSUP);
  EXPECT_EQ(engine_bridge_input_start(nullptr, 0, 16, 100, &status), 0);
  EXPECT_EQ(engine_bridge_stop(&holder, &status), 0);  // no bridge: nothing touched
  int done = 0;
  ASSERT_TRUE(engine_services_stop(es, &error, &done));
  ASSERT_TRUE(engine_services_destroy(&es, &error));
}

}  // namespace
