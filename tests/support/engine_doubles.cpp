/*
 * Reads a small text script and builds the tables of functions an engine host calls, answering
 * each call as the script says and printing the notable ones to standard output. One EngineDoubles
 * object is the context of the doubles and also serves as the opaque handle they give out. The
 * host thread pumps the title while the engine thread runs the bridge and the game; they meet
 * through a mutex, a condition and a single request record. With real_title the script's object
 * wraps the real title host and producer instead, and keeps just some of its own answers.
 */
#include "tests/support/engine_doubles.h"

#include <signal.h>

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <sstream>

#include "enginehost/engine/engine_host.h"
#include "enginehost/session/host_session.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_producer.h"
#include "files/file_service.h"
#include "host/common/status.h"
#include "host/platform/clock.h"
#include "host/services/source_worker.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"

// Returns 0, or the number of the first bad line counted from 1. Blank lines and lines starting
// with # are skipped but still counted, so the number matches the text. On failure *out keeps what
// was read up to that point. Words left over after a complete line are ignored.
int engine_script_parse(const std::string& text, EngineScript* out) {
  // The index of a name is stored in fail_stage and later compared with the ENGINE_STAGE_
  // constants, so the order here has to follow their values. kOps is tied to the SCRIPT_OP_
  // constants in the same way and is walked up to SCRIPT_OP_COUNT.
  static const char* const kStages[] = {"thread", "actor", "clock", "files", "startup", "outer", "loop"};
  static const char* const kOps[] = {"pump", "represent", "release", "info"};
  *out = EngineScript();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') continue;
    bool ok = true;
    if (word == "fail") {
      std::string stage;
      // "fail clock 5" stores 5 in fail_error and index 2 in fail_stage. An unknown stage matches
      // no name, and the check below then relies on fail_stage having started out negative.
      ok = bool(in >> stage >> out->fail_error);
      for (int i = 0; i < 7; ++i)
        if (stage == kStages[i]) out->fail_stage = i;
      ok = ok && out->fail_stage >= 0;
    } else if (word == "quit") {
      out->quit = true;
    } else if (word == "interrupt_after_open") {
      out->interrupt_after_open = true;
    } else if (word == "interrupt_at") {
      ok = bool(in >> out->interrupt_at) && out->interrupt_at > 0;
    } else if (word == "close_at") {
      ok = bool(in >> out->close_at) && out->close_at > 0;
    } else if (word == "pumps") {
      ok = bool(in >> out->pumps);
    } else if (word == "title_fail") {
      std::string op;
      // "title_fail pump 3 8 5" makes the third pump and those after it answer code 8 with native
      // error 5.
      ok = bool(in >> op >> out->title_fail_at >> out->title_fail.code >> out->title_fail.native);
      for (int i = 0; i < SCRIPT_OP_COUNT; ++i)
        if (op == kOps[i]) out->title_fail_op = i;
      ok = ok && out->title_fail_op >= 0;
      // Every other field distinct, so that a report shows which field it printed.
      TitleStatus* f = &out->title_fail;
      f->cleanup = 12;
      f->queue_code = 11;
      f->frame_result = 13;
      f->session.kind = 14;
      for (uint32_t i = 0; i < 6; ++i) f->window.words[i] = 21 + i;
      for (uint32_t i = 0; i < 7; ++i) f->session.input[i] = 31 + i;
      f->window.render = TitleRenderFailure{51, -52, 53, "window-op", "window detail"};
      snprintf(f->window.sdk, sizeof f->window.sdk, "sdk text");
      std::string which;
      // The render failure is optional: without the trailing word "render" the line is still good
      // and render_valid is left as it was.
      if (in >> which && which == "render") {
        f->render = TitleRenderFailure{41, -42, 1, "vkQueueSubmit", "device lost"};
        f->render_valid = 1;
      }
    } else if (word == "retire_busy") {
      ok = bool(in >> out->retire_busy);
      std::string idle;
      // The second word may be missing, but if there is one it must be "idle"; anything else makes
      // the line bad.
      if (ok && in >> idle) ok = idle == "idle";
      out->retire_idle = ok && idle == "idle";
    } else if (word == "cleanup") {
      uint32_t i = out->cleanup_count;
      // The test of i comes first because the reads write straight into the arrays, which are
      // limited to eight entries. The count goes up only for a good line, so a bad slot number is
      // not taken over.
      ok = i < 8 && bool(in >> out->cleanup_slot[i] >> out->cleanup_fails[i]) && out->cleanup_slot[i] >= 0 &&
           out->cleanup_slot[i] < (int)CLEANUP_TABLE_SLOTS;
      if (ok) ++out->cleanup_count;
    } else if (word == "detach_busy") {
      // Without a number the detach stays busy for good, which sound_detach recognises by
      // UINT32_MAX. The number goes through n because a failed read would overwrite its target
      // with 0.
      out->detach_busy = UINT32_MAX;
      uint32_t n = 0;
      if (in >> n) out->detach_busy = n;
    } else if (word == "release_busy") {
      ok = bool(in >> out->release_busy);
      int error = 0;
      if (ok && in >> error) out->release_error = error;
    } else if (word == "release_busy_ms") {
      ok = bool(in >> out->release_busy_ms) && out->release_busy_ms > 0;
    } else if (word == "detach_busy_ms") {
      ok = bool(in >> out->detach_busy_ms) && out->detach_busy_ms > 0;
    } else if (word == "no_window") {
      out->no_window = true;
    } else if (word == "first_frame") {
      // Code 0 is refused because execute_frame takes it to mean that no failure was scripted.
      ok = bool(in >> out->first_frame.code >> out->first_frame.native) && out->first_frame.code != 0;
    } else if (word == "closing_frame") {
      ok = bool(in >> out->closing_frame.code >> out->closing_frame.native) && out->closing_frame.code != 0;
    } else if (word == "worker_error") {
      ok = bool(in >> out->worker_error) && out->worker_error != 0;
    } else if (word == "game_errors") {
      GameRecordedErrors* e = &out->game_errors;
      ok = bool(in >> e->operation_error >> e->cleanup_error >> e->game_error);
    } else if (word == "outer_error") {
      ok = bool(in >> out->outer_operation_error >> out->outer_quit_error);
    } else if (word == "real_title") {
      out->real_title = true;
    } else {
      ok = false;
    }
    if (!ok) return number;
  }
  return 0;
}

// One scripted cleanup. Its address is handed to the game's cleanup table, so the entries live in
// EngineDoubles and not on the stack of module_start.
struct CleanupDouble {
  int slot;
  uint32_t fails_left;
};

struct FailingJob {
  SourceJob job;  // first: the worker hands the job back
  int32_t error;
};

// Everything the doubles share. The fields are grouped by who may touch them: those under the
// mutex are used by both threads, and the others belong to one thread and are read without a lock.
// The tables are members because set holds pointers to them.
struct EngineDoubles {
  EngineScript script;
  EngineNeighbours set;
  TitleHostOps title;
  TitleProducerOps producer;
  VideoSettingsOps video;
  WindowOps window;
  GraphicsOps graphics;
  GameOps game;
  SoundOps sound;
  FrontEndOps front_end;
  EngineRuntimeOps runtime;
  EngineBridgeNeighbours bridge;
  PlatformMutex mutex;
  PlatformCond cond;
  // Under the mutex.
  uint64_t changes;
  uint32_t pumps;
  // Set and cleared by bridge_request; the pump answers by setting request_served. A request is
  // open while this is 1 and request_served is 0.
  uint32_t request_pending;
  uint32_t frame_opened;  // the producer's first frame was asked for
  uint32_t interrupted;
  uint32_t request_served;
  int32_t request_kind;
  // The caller's own bridge pointer, which the pump sets to null when it serves a release.
  EngineBridge** request_slot;
  int32_t request_args[3];
  BridgeTitleStatus request_status;
  // Host thread.
  uint32_t calls[SCRIPT_OP_COUNT];
  // Engine thread.
  SourceWorker* worker;
  StepAccumulator accumulator;
  FailingJob failing_job;
  EngineBridgeHost* holder;
  uint32_t retire_calls;
  uint32_t release_calls;
  uint32_t detach_calls;
  uint64_t release_busy_since;  // the performance counter at the first busy call (0 none yet)
  uint64_t detach_busy_since;
  uint32_t frames_outstanding;
  CleanupDouble cleanups[8];
  // The real title host's set (real_title).
  HostSessionConfig session;
  TitleHostOps real;
  // Filled in only for real_title. Members are destroyed in reverse order, so the render scope
  // goes first and the window scope last, the opposite of how engine_doubles_create makes them.
  std::unique_ptr<PlainWindowScope> windows;
  std::unique_ptr<SwapchainDoubleScope> swapchain;
  std::unique_ptr<RenderDoubleScope> render;
};

namespace {

EngineDoubles* of(void* context) { return (EngineDoubles*)context; }

// Waits are sliced by 1 ms and end after 5 s, long after any scripted run is over.
const uint32_t kWaitSlices = 5000;

TitleStatus ok_status() { return TitleStatus{}; }

// Counts the call and, from the scripted call number on, returns the scripted failure every time.
// Each operation has its own count: with "title_fail info 2 ...", the first info call succeeds and
// the second and later ones fail, however many pumps ran in between.
TitleStatus scripted(EngineDoubles* d, int op) {
  uint32_t n = ++d->calls[op];
  if (d->script.title_fail_op == op && n >= d->script.title_fail_at) return d->script.title_fail;
  return ok_status();
}

// The caller holds the mutex. The counter is what title_count reports and title_wait compares
// with, so a change posted between those two calls is still noticed.
void post_change(EngineDoubles* d) {
  ++d->changes;
  platform_cond_broadcast(&d->cond);
}

TitleStatus title_create(void* c, TitleHost** slot, const EngineHostRenderParams* params, uint32_t mode) {
  printf("title create mode=%u output=%ux%u wait=%u\n", mode, params->render.width, params->render.height,
         params->title.request_wait_ms);
  *slot = (TitleHost*)c;
  return ok_status();
}
TitleStatus title_ok(void*, TitleHost*) { return ok_status(); }
TitleStatus title_close(void* c, TitleHost*) {
  EngineDoubles* d = of(c);
  // The pump number is printed only for scripts that interrupt, so that the output of other
  // scripts does not depend on how many pumps happened to run.
  if (d->script.interrupt_at) {
    platform_mutex_lock(&d->mutex);
    uint32_t pumps = d->pumps;
    platform_mutex_unlock(&d->mutex);
    printf("title close at pump %u\n", pumps);
  }
  return ok_status();
}
TitleStatus title_info(void* c, TitleHost*, TitleHostInfo* out) {
  *out = TitleHostInfo{};
  // window_focus accepts this same id and refuses others.
  out->window_id = 7;
  return scripted(of(c), SCRIPT_OP_INFO);
}
TitleStatus title_count(void* c, TitleHost*, uint64_t* out) {
  EngineDoubles* d = of(c);
  platform_mutex_lock(&d->mutex);
  *out = d->changes;
  platform_mutex_unlock(&d->mutex);
  return ok_status();
}
// Waits for one slice at most and not at all if the count has already moved. The condition is also
// signalled for things that leave changes alone, such as a served request, so the count is
// compared again after the wait and an unchanged one is reported as TITLE_TIMED_OUT.
TitleStatus title_wait(void* c, TitleHost*, uint64_t last) {
  EngineDoubles* d = of(c);
  platform_mutex_lock(&d->mutex);
  if (d->changes == last) platform_cond_wait_for(&d->cond, &d->mutex, 0, 1);
  bool changed = d->changes != last;
  platform_mutex_unlock(&d->mutex);
  TitleStatus s = {};
  if (!changed) s.code = TITLE_TIMED_OUT;
  return s;
}
TitleStatus title_release(void* c, TitleHost*) { return scripted(of(c), SCRIPT_OP_RELEASE); }
TitleStatus title_shown(void*, TitleHost*, uint32_t* out) {
  *out = 0;
  return ok_status();
}
TitleStatus title_represent(void* c, TitleHost*) { return scripted(of(c), SCRIPT_OP_REPRESENT); }

// Serves the bridge request the engine thread posted, as the title host's pump does.
TitleStatus title_pump(void* c, TitleHost*, TitlePumpReport* report) {
  EngineDoubles* d = of(c);
  *report = TitlePumpReport{};
  // A scripted failure is just kept for the return. The pump is still counted and a pending
  // request still served, so the engine thread is not left waiting for its answer.
  TitleStatus s = scripted(d, SCRIPT_OP_PUMP);
  platform_mutex_lock(&d->mutex);
  ++d->pumps;
  // Equality reports the close on a single pump. pumps is at least 1 here, so a close_at of 0 does
  // not match.
  if (d->pumps == d->script.close_at) report->close = 1;
  // The signal is raised once. With interrupt_at 5 alone that is on pump 5. With
  // interrupt_after_open as well, it is on the first pump from 5 on that finds the first frame
  // asked for: if that happens just before pump 8, pump 8 raises it.
  if (d->script.interrupt_at && !d->interrupted && d->pumps >= d->script.interrupt_at &&
      (d->pumps == d->script.interrupt_at || d->script.interrupt_after_open) &&
      (!d->script.interrupt_after_open || d->frame_opened)) {
    // raise returns after a handler has run, and the mutex is held throughout, so loop_run sees
    // interrupted only once the signal has been handled. A handler must therefore not take this
    // mutex itself.
    d->interrupted = 1;
    platform_cond_broadcast(&d->cond);
    raise(SIGTERM);
  }
  if (d->request_pending && !d->request_served) {
    BridgeTitleStatus answer = {0, 0};
    if (d->request_kind == BRIDGE_REQUEST_OPEN_INPUT) {
      int32_t focused = d->request_args[0];
      // An open needs 0 < first limit < second limit and a focus of 0 or 1. Limits 5/10 pass;
      // 10/10 is answered with code 1, which still counts as served.
      if (!(d->request_args[1] > 0 && d->request_args[1] < d->request_args[2]) || (focused != 0 && focused != 1)) {
        answer.code = 1;
      }
      printf("bridge open input focused=%d limits=%d/%d\n", focused, d->request_args[1], d->request_args[2]);
    } else if (d->request_kind == BRIDGE_REQUEST_RELEASE) {
      *d->request_slot = nullptr;
      printf("bridge release\n");
    } else {
      printf("bridge retire input\n");
    }
    d->request_status = answer;
    d->request_served = 1;
  }
  platform_cond_broadcast(&d->cond);
  platform_mutex_unlock(&d->mutex);
  return s;
}
// Serves as the confirm, complete and finish steps of a present, which take the same arguments.
TitleStatus title_ticket(void*, TitleHost*, const TitleTicket*) { return ok_status(); }
TitleStatus title_seal(void*, TitleHost*, uint32_t) { return ok_status(); }
TitleStatus title_destroy(void*, TitleHost** slot) {
  *slot = nullptr;
  printf("title destroy\n");
  return ok_status();
}
int video_query(void*, void*) { return 0; }
int video_apply(void*, const VideoPreferences*, uint32_t* unchanged) {
  *unchanged = 1;
  return 0;
}
int video_release(void*) { return 0; }
int video_list(void*, void*) { return ZARN_ENOTSUP; }
// Used in both modes: a run with the real title host still gets these video callbacks, which
// report every apply as unchanged and cannot list displays.
int title_video_host(void* c, TitleHost*, VideoSettingsHost* out) {
  *out = VideoSettingsHost{c, video_query, video_apply, video_release, video_list};
  return 0;
}

TitleStatus producer_open(void* c, TitleHost*, TitleProducer** slot) {
  EngineDoubles* d = of(c);

  // A scripted startup failure leaves *slot alone, so the caller has no producer to close.
  if (d->script.fail_stage == ENGINE_STAGE_STARTUP) {
    TitleStatus s = {};
    s.code = TITLE_SYSTEM;
    s.native = d->script.fail_error;
    return s;
  }
  *slot = (TitleProducer*)c;
  return ok_status();
}
int producer_active(void*, TitleProducer*) { return 0; }
TitleStatus producer_close(void*, TitleProducer** slot) {
  *slot = nullptr;
  printf("producer close\n");
  return ok_status();
}

// Refuses a host table that lacks any of its four callbacks, which checks that title_video_host,
// or whatever made the table, filled it in completely.
int settings_create(void* c, VideoSettings** slot, const VideoSettingsHost* host) {
  if (!host->query_state || !host->apply || !host->release_apply_gate || !host->list_displays) return ZARN_EINVAL;
  *slot = (VideoSettings*)c;
  return 0;
}
int settings_initial(void*, VideoSettings*, const VideoPreferences*) { return 0; }
int settings_ok(void*, VideoSettings*) { return 0; }
int settings_destroy(void*, VideoSettings** slot) {
  *slot = nullptr;
  return 0;
}

// Fails with ZARN_EIO for a scripted missing window and for any id but the 7 that title_info gives
// out. *focused is written in either case, so the return value has to be checked first.
int window_focus(void* c, uint32_t id, uint32_t* focused) {
  *focused = 1;
  return of(c)->script.no_window || id != 7 ? ZARN_EIO : 0;
}

// Any kind other than open is handled as a close. A scripted failure clears finished again, so
// that the record agrees with the returned status.
TitleStatus execute_frame(void* c, TitleProducer*, const TitleFrameRequest* request, TitleFrameRecord* record) {
  *record = TitleFrameRecord{};
  record->kind = request->kind;
  record->finished = 1;
  if (request->kind == TITLE_FRAME_OPEN) {
    EngineDoubles* d = of(c);
    platform_mutex_lock(&d->mutex);
    // Set before the scripted failure is looked at, so a script with interrupt_after_open also
    // gets its signal when the first frame fails.
    d->frame_opened = 1;
    platform_mutex_unlock(&d->mutex);
    printf("frame open %ux%u formats=%u/%u samples=%u\n", request->target.width, request->target.height,
           request->target.colour_format, request->target.depth_format, request->target.samples);
    const TitleStatus& scripted_first = of(c)->script.first_frame;
    if (scripted_first.code != 0) {
      record->finished = 0;
      return scripted_first;
    }
  } else {
    printf("frame close\n");
    const TitleStatus& scripted_closing = of(c)->script.closing_frame;
    if (scripted_closing.code != 0) {
      record->finished = 0;
      return scripted_closing;
    }
  }
  return ok_status();
}
int frames_finish(void*) { return 1; }
void render_defaults(void*, void*, uint32_t) {}
int frames_drain(void*) { return 0; }
void graphics_state(void* c, GraphicsState* out) {
  EngineDoubles* d = of(c);
  *out = GraphicsState{};
  // module_retire sets this number, and both run on the engine thread, so no lock is taken.
  out->frames_outstanding = d->frames_outstanding;
}

void random_seed(void*, uint32_t) {}
int game_zero(void*) { return 0; }
void state_end(void*, ModuleStateEnd* out) { *out = ModuleStateEnd{}; }

// Counts its busy answers down. "cleanup 3 2" prints "cleanup 3 busy" twice with ZARN_EAGAIN, then
// "cleanup 3" with 0.
int cleanup_callback(void* data) {
  CleanupDouble* cleanup = (CleanupDouble*)data;
  if (cleanup->fails_left > 0) {
    --cleanup->fails_left;
    printf("cleanup %d busy\n", cleanup->slot);
    return ZARN_EAGAIN;
  }
  printf("cleanup %d\n", cleanup->slot);
  return 0;
}

int module_start(void* c, const GameStartRecord* r) {
  EngineDoubles* d = of(c);
  printf("game start count=%u value=%llu limits=%u/%u focused=%u argc=%d argv1=%s language=%u audio=%u "
         "image_value=%08x\n",
         r->table_count, (unsigned long long)r->value_1500, r->input_first_limit, r->input_second_limit,
         r->window_focused, r->game_argc, r->game_argc > 1 ? r->game_argv[1] : "-", r->console->language_code,
         r->console->audio_mode, r->image_value);
  // loop_run sets the stop flag through this pointer when the script quits, so the game has to be
  // started before the loop runs.
  d->holder = r->bridge;
  // The cleanups are put in place before the scripted failure below, so a failed start leaves them
  // for the engine to run. If two entries name the same slot, the later one replaces the earlier.
  for (uint32_t i = 0; i < d->script.cleanup_count; ++i) {
    d->cleanups[i] = CleanupDouble{d->script.cleanup_slot[i], d->script.cleanup_fails[i]};
    r->cleanup->slots[d->cleanups[i].slot] = CleanupSlot{cleanup_callback, &d->cleanups[i]};
  }
  if (d->script.fail_stage == ENGINE_STAGE_OUTER) return d->script.fail_error;
  BridgeStatus bs;
  if (!engine_bridge_input_start(r->bridge, (int32_t)r->window_focused, (int32_t)r->input_first_limit,
                                 (int32_t)r->input_second_limit, &bs) ||
      !engine_bridge_input_confirm(r->bridge, &bs)) {
    // A failure without a code of its own becomes ZARN_EIO, since 0 would read as a successful
    // start.
    return bs.code != 0 ? bs.code : ZARN_EIO;
  }
  return 0;
}
EngineProcess* current_process(void* c) { return (EngineProcess*)c; }
// With "retire_busy 2" the first two calls answer ZARN_EBUSY and the third succeeds. One frame is
// shown as outstanding during the busy answers, or none if the script says idle, so that both
// states can be told apart through graphics_state.
int module_retire(void* c) {
  EngineDoubles* d = of(c);
  if (d->retire_calls < d->script.retire_busy) {
    ++d->retire_calls;
    d->frames_outstanding = d->script.retire_idle ? 0 : 1;
    return ZARN_EBUSY;
  }
  d->frames_outstanding = 0;
  printf("game retired after %u busy answers\n", d->retire_calls);
  return 0;
}
// True while ms have not passed since the first call (ms 0: never busy).
bool busy_for(uint32_t ms, uint64_t* since) {
  if (ms == 0) return false;
  uint64_t now = 0;
  // If the clock cannot be read the wait counts as over, so a failing clock cannot keep the caller
  // retrying.
  if (platform_perf_counter_ns(&now) != 0) return false;
  if (*since == 0) *since = now;
  // ms is widened before the multiplication: 5000 ms is 5000000000 ns, more than 32 bits can hold.
  return now - *since < (uint64_t)ms * 1000000u;
}
// Timed busy answers come first, then the counted ones. The timed ones are ZARN_EBUSY, while the
// counted ones return the script's release_error, so a test can try another error there.
int object_release(void* c) {
  EngineDoubles* d = of(c);
  if (busy_for(d->script.release_busy_ms, &d->release_busy_since)) return ZARN_EBUSY;
  if (d->script.release_busy_ms) printf("objects released after %u ms busy\n", d->script.release_busy_ms);
  if (d->release_calls < d->script.release_busy) {
    ++d->release_calls;
    return d->script.release_error;
  }
  if (d->release_calls) printf("objects released after %u busy answers\n", d->release_calls);
  return 0;
}
void game_errors(void* c, GameRecordedErrors* out) { *out = of(c)->script.game_errors; }
int input_closed(void*) { return 0; }
int outer_step(void* c, EngineBridgeHost*, VideoSettings*, OuterRetirement* out) {
  *out = OuterRetirement{};
  out->done = 1;
  out->operation_error = of(c)->script.outer_operation_error;
  out->quit_error = of(c)->script.outer_quit_error;
  printf("outer retired\n");
  return 0;
}
void game_progress(void*, GameProgress* out) { *out = GameProgress{}; }

int sound_attached(void*) { return 1; }
int sound_detach(void* c) {
  EngineDoubles* d = of(c);
  if (busy_for(d->script.detach_busy_ms, &d->detach_busy_since)) return ZARN_EBUSY;
  if (d->script.detach_busy_ms) printf("sound detached after %u ms busy\n", d->script.detach_busy_ms);
  // Detaching for good is ruled out before the counted answers, so detach_calls does not move in
  // that case.
  if (d->script.detach_busy == UINT32_MAX) return ZARN_EBUSY;
  if (d->detach_calls < d->script.detach_busy) {
    ++d->detach_calls;
    return ZARN_EBUSY;
  }
  if (d->detach_calls) printf("sound detached after %u busy answers\n", d->detach_calls);
  return 0;
}
uint32_t sound_retiring(void*) { return 0; }

void front_end_progress(void*, FrontEndProgress* out) { *out = FrontEndProgress{}; }
void movie_progress(void*, MovieProgress* out) { *out = MovieProgress{}; }

// The runtime services are the real ones but for a scripted failure.
bool fails(void* c, int stage) { return of(c)->script.fail_stage == stage; }
// This and the next three functions fail at their scripted stage without calling the real service;
// otherwise they pass the call on. The real functions get a null context, because c belongs to the
// doubles.
int rt_x87(void* c) {
  if (fails(c, ENGINE_STAGE_THREAD)) return of(c)->script.fail_error;
  return engine_runtime_ops_real()->x87_environment_init(nullptr);
}
int rt_create(void* c, EngineServices** slot, int* error) {
  if (!fails(c, ENGINE_STAGE_ACTOR)) return engine_runtime_ops_real()->engine_services_create(nullptr, slot, error);
  *error = of(c)->script.fail_error;
  return 0;
}
int rt_clock(void* c, EngineServices* s, int* error) {
  if (!fails(c, ENGINE_STAGE_CLOCK)) return engine_runtime_ops_real()->engine_services_start_clock(nullptr, s, error);
  *error = of(c)->script.fail_error;
  return 0;
}
bool rt_files(void* c, EngineServices* s, XisoFilesystem* fs, FileStatus* status) {
  if (!fails(c, ENGINE_STAGE_FILES)) return engine_runtime_ops_real()->engine_services_start_files(nullptr, s, fs, status);
  status->kind = 2;
  status->code = of(c)->script.fail_error;
  return false;
}
bool rt_stop_files(void*, EngineServices* s, FileStatus* status) {
  return engine_runtime_ops_real()->engine_services_stop_files(nullptr, s, status);
}
int rt_stop(void*, EngineServices* s, int* error, int* done) {
  return engine_runtime_ops_real()->engine_services_stop(nullptr, s, error, done);
}
int rt_destroy(void*, EngineServices** slot, int* error) {
  // Printed before the real call, so the line shows that the destroy was asked for and not that it
  // succeeded.
  printf("services destroy\n");
  return engine_runtime_ops_real()->engine_services_destroy(nullptr, slot, error);
}

// The bridge: a real worker on the engine's timers, everything else answered at once.
void no_step(StepAccumulator*) {}
const StepAccumulatorOps kNoStep = {no_step};

int32_t bridge_create(void* c, EngineBridge** slot, TitleHost*, BridgeStatus*) {
  EngineDoubles* d = of(c);
  // The pump after the close has seen the host take the stop request.
  platform_mutex_lock(&d->mutex);
  // With close_at 3 this waits until pumps reaches 4, as pump 3 may not have returned to the host
  // yet. After kWaitSlices turns it goes on regardless, so a host that stopped pumping does not
  // hang the test.
  for (uint32_t i = 0; i < kWaitSlices && d->script.close_at && d->pumps <= d->script.close_at; ++i) {
    platform_cond_wait_for(&d->cond, &d->mutex, 0, 1);
  }
  platform_mutex_unlock(&d->mutex);
  *slot = (EngineBridge*)c;
  return 1;
}

// The cast back to FailingJob works because job is its first member and so has the same address.
void fail_job(SourceJob* job) { job->error = ((FailingJob*)job)->error; }

int32_t bridge_tick(void* c, EngineBridge*, TimerService* timers, uint32_t rate, int32_t* error) {
  EngineDoubles* d = of(c);
  // The worker is given the address of the accumulator, and later that of the failing job, so both
  // are kept in d, which must outlive the worker.
  d->accumulator = StepAccumulator{};
  d->accumulator.ops = &kNoStep;
  d->accumulator.steps_per_tick = 1.0f;
  int e = 0;
  int ok = source_worker_create(&d->worker, timers, &d->accumulator, rate, &e);
  *error = e;
  if (ok && d->script.worker_error != 0) {
    // A job that fails leaves its error with the worker for good.
    d->failing_job = FailingJob{SourceJob{fail_job, 0}, d->script.worker_error};
    source_worker_submit(d->worker, &d->failing_job.job, &e);
    // Waits until the error has reached the worker, so that the engine's first look at it already
    // finds the failure. The return value is still that of the creation.
    for (uint32_t i = 0; i < kWaitSlices && source_worker_error(d->worker) == 0; ++i) {
      source_worker_wait_event(d->worker, &e);
    }
  }
  return ok;
}
SourceWorker* bridge_worker(void* c, EngineBridge*) { return of(c)->worker; }
void bridge_call(void*, EngineBridge*, BridgeCallResult* r) { *r = BridgeCallResult{1, 0}; }
void bridge_bind(void*, EngineBridge*, SourceJob*, BridgeCallResult* r) { *r = BridgeCallResult{1, 0}; }
// Passes the address of d->worker, the same pointer bridge_worker hands out, so bridge_worker must
// not be relied on after this.
int32_t bridge_stop_tick(void* c, EngineBridge*, BridgeStatus* status, SourceWorkerErrors* errors) {
  int e = 0;
  int ok = source_worker_destroy(&of(c)->worker, &e, errors);
  status->code = e;
  return ok;
}

// Posts the request to the host's pump and waits for its answer.
BridgeTitleStatus bridge_request(void* c, TitleHost*, int32_t kind, EngineBridge** slot, int32_t focused,
                                 int32_t first, int32_t second, int32_t* done) {
  EngineDoubles* d = of(c);
  *done = 0;
  // This is the answer if no pump serves the request in time; *done then stays 0.
  BridgeTitleStatus answer = {TITLE_TIMED_OUT, 0};
  platform_mutex_lock(&d->mutex);
  d->request_pending = 1;
  d->request_served = 0;
  d->request_kind = kind;
  d->request_slot = slot;
  d->request_args[0] = focused;
  d->request_args[1] = first;
  d->request_args[2] = second;
  // Raises the change count, which ends a host's title_wait so that it pumps again. The request
  // fields are all written before this and under the same lock, so the pump cannot see half a
  // request.
  post_change(d);
  for (uint32_t i = 0; i < kWaitSlices && !d->request_served; ++i) platform_cond_wait_for(&d->cond, &d->mutex, 0, 1);
  if (d->request_served) {
    answer = d->request_status;
    *done = 1;
  }
  // Withdraws the request under the lock. After a timeout a late pump then finds nothing pending
  // and does not write through slot, which the caller may no longer keep.
  d->request_pending = 0;
  platform_mutex_unlock(&d->mutex);
  return answer;
}
int32_t loop_init(void*, EngineBridge*, HostContext*) { return 1; }
int32_t loop_run(void* c, EngineProcess*, BridgeStatus* status) {
  EngineDoubles* d = of(c);
  platform_mutex_lock(&d->mutex);
  // Keeps the loop going until the host has pumped often enough and, with interrupt_after_open,
  // until the signal was raised as well. With pumps 0 and no interrupt it ends at once.
  for (uint32_t i = 0; i < kWaitSlices && (d->pumps < d->script.pumps ||
                                            (d->script.interrupt_after_open && !d->interrupted));
       ++i) {
    platform_cond_wait_for(&d->cond, &d->mutex, 0, 1);
  }
  platform_mutex_unlock(&d->mutex);
  if (d->script.fail_stage == ENGINE_STAGE_LOOP) {
    status->code = d->script.fail_error;
    return 0;
  }
  if (d->script.quit) {
    // Asks for the stop through the holder and also returns ZARN_ECANCELED. A scripted loop
    // failure is tested first and wins over quit.
    d->holder->stop = 1;
    status->code = ZARN_ECANCELED;
    return 0;
  }
  return 1;
}
int32_t maps_ready(void*, BridgeInputMapError*) { return 1; }
int32_t maps_idle(void*) { return 0; }
int32_t bind_pads(void*, EngineBridge*) { return 1; }
int32_t maps_release(void*) { return 1; }


// The real title host: the doubles' bridge requests are still served by the pump, ahead
// of the real one.
TitleStatus first_failure(const TitleStatus& a, const TitleStatus& b) { return a.code != 0 ? a : b; }
TitleStatus real_create(void* c, TitleHost** slot, const EngineHostRenderParams* params, uint32_t mode) {
  printf("title create mode=%u output=%ux%u wait=%u\n", mode, params->render.width, params->render.height,
         params->title.request_wait_ms);
  // The presenter's output is the render size, as the frames it is lent are.
  of(c)->session.window.presenter.width = params->render.width;
  of(c)->session.window.presenter.height = params->render.height;
  return of(c)->real.title_host_create(of(c)->real.context, slot, params, mode);
}
TitleStatus real_pump(void* c, TitleHost* t, TitlePumpReport* report) {
  // Both pumps run whatever the first one returns. The report is the real one apart from close,
  // which is set if either asked for it; if both fail, the scripted status is returned.
  TitleStatus s = title_pump(c, t, report);
  TitlePumpReport own = {};
  TitleStatus r = of(c)->real.title_host_pump(of(c)->real.context, t, &own);
  own.close = own.close || report->close;
  *report = own;
  return first_failure(s, r);
}
TitleStatus real_info(void* c, TitleHost* t, TitleHostInfo* out) {
  TitleStatus s = scripted(of(c), SCRIPT_OP_INFO);
  return first_failure(s, of(c)->real.title_host_info(of(c)->real.context, t, out));
}
TitleStatus real_destroy(void* c, TitleHost** slot) {
  TitleStatus s = of(c)->real.title_host_destroy(of(c)->real.context, slot);
  if (s.code == 0) printf("title destroy\n");
  return s;
}
int real_window_focus(void*, uint32_t id, uint32_t* focused) {
  return engine_window_ops_sdl()->window_focus_state(nullptr, id, focused);
}
TitleStatus real_producer_close(void* c, TitleProducer** slot) {
  TitleStatus s = engine_producer_ops_real()->title_producer_close(nullptr, slot);
  // Goes by the producer_closed flag and not by the code, so a close that reports an error but did
  // close the producer is printed too.
  if (s.producer_closed) printf("producer close\n");
  (void)c;
  return s;
}

// One producer frame on this (engine) thread, continued while it waits, for at most 5 s.
TitleStatus run_frame(TitleProducer* p, TitleStatus s, TitleFrameRecord* record) {
  uint64_t start = 0, now = 0;
  platform_perf_counter_ns(&start);
  // Both codes mean the frame may still finish, but only while the producer calls it active. When
  // the time is up the last such code is returned, so the caller sees an unfinished frame and not
  // a success.
  while ((s.code == TITLE_TIMED_OUT || s.code == TITLE_NOT_NOW) && title_producer_frame_active(p) == 1) {
    platform_perf_counter_ns(&now);
    if (now - start > 5000000000ull) break;
    s = title_producer_frame_continue(p, record);
  }
  return s;
}

// An open request runs a whole tour of the producer: open, three draws, one command, a resize and
// another draw. Each step needs the one before to have succeeded, so the first failure ends the
// tour and is returned. Other kinds just close. The scripted first_frame and closing_frame are not
// read here.
TitleStatus real_execute_frame(void*, TitleProducer* p, const TitleFrameRequest* request, TitleFrameRecord* record) {
  *record = TitleFrameRecord{};
  if (request->kind != TITLE_FRAME_OPEN) {
    TitleStatus s = run_frame(p, title_producer_frame_close(p, record), record);
    printf("frame close code=%u finished=%u\n", s.code, record->finished);
    return s;
  }
  TargetSpec spec = request->target;
  TitleStatus s = run_frame(p, title_producer_frame_open(p, &spec, record), record);
  printf("frame open %ux%u code=%u finished=%u\n", spec.width, spec.height, s.code, record->finished);
  for (uint32_t i = 0; i < 3 && s.code == 0; ++i) {
    s = run_frame(p, title_producer_frame_draw(p, 0, record), record);
    printf("frame draw parity=%u code=%u presented=%u\n", record->parity, s.code, record->present_acknowledged);
  }
  if (s.code == 0) {
    RenderCommand command = {11, 0, nullptr, nullptr, {}};
    s = title_producer_execute(p, &command);
    printf("command 11 code=%u result=%d\n", s.code, command.result);
  }
  if (s.code == 0) {
    s = run_frame(p, title_producer_frame_resize(p, &spec, record), record);
    printf("frame resize code=%u finished=%u\n", s.code, record->finished);
  }
  if (s.code == 0) {
    s = run_frame(p, title_producer_frame_draw(p, 0, record), record);
    printf("frame draw parity=%u code=%u presented=%u\n", record->parity, s.code, record->present_acknowledged);
  }
  return s;
}

}  // namespace

EngineDoubles* engine_doubles_create(const EngineScript& script) {
  // The parentheses matter: they zero the members that have no initialiser, and the call counts,
  // flags and start times rely on beginning at 0.
  EngineDoubles* d = new EngineDoubles();
  d->script = script;
  platform_mutex_init(&d->mutex);
  platform_cond_init(&d->cond, nullptr);
  // These tables are filled by position, with the context first, so an entry has to stay in the
  // order of its struct. Functions that only report success fill several places.
  d->title = TitleHostOps{d,           title_create, title_ok,     title_info,    title_count,   title_wait,
                          title_release, title_shown, title_represent, title_pump, title_ticket, title_ticket,
                          title_ticket, title_close, title_seal,   title_destroy, title_video_host};
  d->producer = TitleProducerOps{d, producer_open, producer_active, producer_close};
  d->video = VideoSettingsOps{d, settings_create, settings_initial, settings_ok, settings_ok, settings_destroy};
  d->window = WindowOps{d, window_focus};
  d->graphics = GraphicsOps{d, execute_frame, frames_finish, render_defaults, frames_drain, graphics_state};
  d->game = GameOps{d,           random_seed,   game_zero,   game_zero,   state_end,    module_start, current_process,
                    module_retire, object_release, game_errors, input_closed, outer_step,  game_progress};
  d->sound = SoundOps{d, sound_attached, sound_detach, sound_retiring};
  d->front_end = FrontEndOps{d, front_end_progress, movie_progress};
  d->runtime = EngineRuntimeOps{d, rt_x87, rt_create, rt_clock, rt_files, rt_stop_files, rt_stop, rt_destroy};
  d->bridge = EngineBridgeNeighbours{d,          bridge_create, bridge_tick, bridge_worker, bridge_call,
                                     bridge_call, bridge_bind,  bridge_call, bridge_call,   bridge_stop_tick,
                                     bridge_request, loop_init, loop_run,    maps_ready,    maps_idle,
                                     bind_pads,   maps_release};
  if (script.real_title) {
    d->windows.reset(new PlainWindowScope());
    d->swapchain.reset(new SwapchainDoubleScope());
    d->render.reset(new RenderDoubleScope());
    d->session = session_config(2, 8);
    d->real = engine_title_ops_real(&d->session);
    const TitleHostOps& r = d->real;
    // Release and represent go straight to the real host, so with real_title a scripted title_fail
    // takes effect only for pump and info.
    d->title = TitleHostOps{d,
                            real_create,
                            r.title_host_engage,
                            real_info,
                            r.title_host_change_count,
                            r.title_host_wait_change,
                            r.title_host_release_render_resources,
                            r.title_host_frame_shown,
                            r.title_host_represent,
                            real_pump,
                            r.title_host_present_confirm,
                            r.title_host_present_complete,
                            r.title_host_present_finish,
                            r.title_host_close,
                            r.title_host_seal,
                            real_destroy,
                            title_video_host};
    // Copies the context along with the functions, so c in real_producer_close is not an
    // EngineDoubles and must not be passed to of().
    d->producer = *engine_producer_ops_real();
    d->producer.title_producer_close = real_producer_close;
    d->window = WindowOps{d, real_window_focus};
    d->graphics.graphics_execute_frame = real_execute_frame;
  }
  // Made last and full of pointers into d, so the set is good until engine_doubles_free.
  d->set = EngineNeighbours{&d->title, &d->producer, &d->video,     &d->window,  &d->graphics,
                            &d->game,  &d->sound,    &d->front_end, &d->runtime, &d->bridge};
  return d;
}

const EngineNeighbours* engine_doubles_neighbours(EngineDoubles* d) { return &d->set; }

// Accepts null. Both threads must be finished with d, as nothing may still wait on the condition
// or hold the mutex when they are destroyed.
void engine_doubles_free(EngineDoubles* d) {
  if (!d) return;
  platform_cond_destroy(&d->cond);
  platform_mutex_destroy(&d->mutex);
  delete d;
}

// Takes the mutex that post_change expects to be held, so code that already holds it has to call
// post_change directly.
void engine_doubles_post_change(EngineDoubles* d) {
  platform_mutex_lock(&d->mutex);
  post_change(d);
  platform_mutex_unlock(&d->mutex);
}
