#include <stdio.h>
#include <string.h>

#include "enginehost/engine/engine_host.h"
#include "files/file_service.h"
#include "host/common/status.h"
#include "host/media/xbe_image.h"
#include "host/platform/clock.h"
#include "host/runtime/trace_writer.h"
#include "host/userdata/user_settings.h"

namespace {

const char* const kStageNames[ENGINE_STAGE_COUNT] = {
    "thread initialization", "actor creation",     "clock creation", "file service creation",
    "engine startup",        "outer construction", "game loop",
};

// Console language codes of the settings languages English, French, German, Spanish.
const uint32_t kConsoleLanguage[4] = {1, 2, 4, 3};

int or_eio(int code) { return code != 0 ? code : ZARN_EIO; }

SourceWorker* bridge_worker(EngineHost* h) {
  const EngineBridgeNeighbours* b = h->bridge.neighbours;
  return h->bridge.bridge ? b->bridge_source_worker(b->context, h->bridge.bridge) : nullptr;
}

int32_t worker_error(EngineHost* h) {
  SourceWorker* worker = bridge_worker(h);
  return worker ? source_worker_error(worker) : 0;
}

int32_t context_error(EngineHost* h) {
  HostContext* context = h->services ? engine_services_context(h->services) : nullptr;
  return context ? context->first_error.load() : 0;
}

FrontEndProgress front_end(EngineHost* h) {
  FrontEndProgress p = {};
  h->n->front_end->front_end_progress(h->n->front_end->context, &p);
  return p;
}

GraphicsState graphics(EngineHost* h) {
  GraphicsState g = {};
  h->n->graphics->graphics_state(h->n->graphics->context, &g);
  return g;
}

int producer_asked_to_stop(EngineHost* h) {
  const TitleProducerOps* p = h->n->producer;
  return h->producer && p->title_producer_frame_active(p->context, h->producer) > 0;
}

void latch(int32_t* slot, int32_t value) {
  if (*slot == 0 && value != 0) *slot = value;
}

int console_settings_fill(EngineHost* h) {
  const UserSettings* settings = user_settings_get();
  if (!settings) {
    return console_settings_lookup(&h->console, h->config.console_block, (size_t)h->config.console_block_size, 1,
                                   0, nullptr);
  }
  memset(&h->console, 0, sizeof h->console);
  h->console.video_aspect = 0;
  h->console.audio_mode = settings->mono_output ? 0 : 1;
  h->console.language_code = kConsoleLanguage[settings->language < 4 ? settings->language : 0];
  h->console.time_zone.use_host_time = 1;
  return 0;
}

// "engine startup": the bridge and its worker, the producer and its first frame, the
// values from the executable image, the console settings, the random seed and the game
// module's start record.
int engine_startup(EngineHost* h, GameStartRecord* record) {
  const EngineNeighbours* n = h->n;
  h->bridge.neighbours = n->bridge;
  BridgeStatus bs;
  if (!engine_bridge_start(&h->bridge, h->title, h->services, &bs)) return or_eio(bs.code);
  trace_stage_mark("NATIVE_ENGINE_STAGE", "bridge");
  // Only the host writes the flag; the bridge host reads it as a plain word.
  h->bridge.stop_requested = reinterpret_cast<const uint32_t*>(&h->stop_requested);
  int error = 0;
  int quit = 0;
  if (engine_stop_check(h, &error, &quit)) {
    h->orderly = (uint32_t)quit;
    return error;
  }
  TitleStatus s = n->producer->title_producer_open(n->producer->context, h->title, &h->producer);
  if (s.code == 0) {
    h->producer_link = h->producer;
    h->producer_frame_pending = 1;
    const RenderRecord& r = h->config.render.render;
    TitleFrameRequest first = {TITLE_FRAME_OPEN, {r.width, r.height, r.colour_format, r.depth_format, r.samples}};
    TitleFrameRecord frame = {};
    s = n->graphics->graphics_execute_frame(n->graphics->context, h->producer, &first, &frame);
    if (s.code == 0 && !frame.finished) return ZARN_EIO;
    trace_stage_mark("NATIVE_ENGINE_STAGE", "first_frame");
  }
  if (s.code != 0) {
    // A producer stopped before its first frame ends start-up as a failure to start (5 when
    // it gave no error), but an orderly one; it is not taken for a quit.
    if (s.code == TITLE_STOPPED) h->first_frame_stopped = 1;
    return s.native != 0 ? s.native : ZARN_EIO;
  }
  if (!high_score_defaults_read(&h->high_scores, h->config.table_blob, h->config.table_blob_size) ||
      !engine_image_read(h, ENGINE_IMAGE_BYTES_ADDRESS, h->image_bytes, sizeof h->image_bytes) ||
      !engine_image_read(h, ENGINE_IMAGE_VALUE_ADDRESS, &h->image_value, sizeof h->image_value)) {
    return ZARN_EINVAL;
  }
  int rc = console_settings_fill(h);
  if (rc != 0) return rc;
  n->graphics->render_settings_defaults(n->graphics->context, h->render_settings, sizeof h->render_settings);
  uint32_t seed = 0;
  rc = console_clock_seed(&h->console.time_zone, &seed);
  if (rc != 0) return rc;
  n->game->random_seed(n->game->context, seed);
  rc = n->game->module_state_prepare(n->game->context);
  if (rc != 0) return rc;
  h->module_state_prepared = 1;

  memset(record, 0, sizeof *record);
  record->host = h;
  record->bridge = &h->bridge;
  record->console = &h->console;
  record->files = engine_services_file_service(h->services);
  record->saves_folder = h->config.saves_folder;
  record->save_key = h->config.save_key;
  record->save_key_length = h->config.save_key_length;
  record->console_key = h->config.console_key;
  record->console_key_length = h->config.console_key_length;
  record->image_value = h->image_value;
  record->high_scores = &h->high_scores;
  record->render_settings = h->render_settings;
  record->producer_link = &h->producer_link;
  record->producer = h->producer;
  record->cleanup = &h->cleanup;
  record->audio = h->config.audio;
  record->table_blob = h->config.table_blob;
  record->table_blob_size = h->config.table_blob_size;
  record->table_count = ENGINE_LEGACY_TABLE_COUNT;
  record->table = h->legacy_table;
  record->image_bytes = h->image_bytes;
  record->value_1500 = h->config.value_1500;
  record->window_focused = h->window_focused;
  record->input_first_limit = h->config.input_first_limit;
  record->input_second_limit = h->config.input_second_limit;
  record->game_argc = h->config.game_argc;
  record->game_argv = h->config.game_argv;
  return 0;
}

// The start-up stages and the game loop; the stage reached is left in h->stage.
int engine_stages(EngineHost* h, int environment_ok) {
  const EngineNeighbours* n = h->n;
  const EngineRuntimeOps* rt = n->runtime;
  h->stage = ENGINE_STAGE_THREAD;
  int rc = rt->x87_environment_init(rt->context);
  if (rc == 0 && !environment_ok) rc = ZARN_EIO;
  if (rc != 0) return rc;
  h->stage = ENGINE_STAGE_ACTOR;
  int error = 0;
  if (!rt->engine_services_create(rt->context, &h->services, &error)) return or_eio(error);
  trace_stage_mark("NATIVE_ENGINE_STAGE", "actor");
  h->stage = ENGINE_STAGE_CLOCK;
  if (!rt->engine_services_start_clock(rt->context, h->services, &error)) return or_eio(error);
  trace_stage_mark("NATIVE_ENGINE_STAGE", "clock");
  h->stage = ENGINE_STAGE_FILES;
  FileStatus fs = {};
  if (!rt->engine_services_start_files(rt->context, h->services, h->config.filesystem, &fs)) return or_eio(fs.code);
  trace_stage_mark("NATIVE_ENGINE_STAGE", "files");
  h->stage = ENGINE_STAGE_STARTUP;
  GameStartRecord record;
  rc = engine_startup(h, &record);
  if (rc != 0) return rc;
  trace_stage_mark("NATIVE_ENGINE_STAGE", "startup");
  h->stage = ENGINE_STAGE_OUTER;
  int quit = 0;
  if (engine_stop_check(h, &error, &quit)) {
    h->orderly = (uint32_t)quit;
    return error;
  }
  h->module_started = 1;
  rc = n->game->game_module_start(n->game->context, &record);
  if (rc != 0) return rc;
  h->stage = ENGINE_STAGE_LOOP;
  BridgeStatus bs;
  EngineProcess* process = n->game->game_module_current_process(n->game->context);
  if (!engine_bridge_run(&h->bridge, process, &bs)) return bs.code != 0 ? bs.code : ZARN_EINVAL;
  return 0;
}

void movie_line(EngineHost* h) {
  MovieProgress m = {};
  h->n->front_end->movie_progress(h->n->front_end->context, &m);
  fprintf(stderr,
          "native movie stopped: open=%u phase=%u error=%d path=%s decoder=%d/%d frame=%u stream=%u/%u/%d "
          "image=%d audio=%u\n",
          m.open, m.phase, m.error, m.path ? m.path : "(none)", m.decoder_error, m.decoder_detail, m.frame,
          m.stream_read, m.stream_size, m.stream_error, m.image, m.audio);
}

// How the thread stopped: an orderly quit sets quit-ok quietly; anything else is reported.
void engine_stop_report(EngineHost* h, int error) {
  FrontEndProgress fe = front_end(h);
  bool orderly = (error == ZARN_ECANCELED && (h->orderly || h->bridge.stop || h->stop_requested.load())) ||
                 h->first_frame_stopped;
  SourceWorker* worker = bridge_worker(h);
  if (error == ZARN_ECANCELED && !orderly && (!worker || !source_worker_current_job(worker))) {
    GraphicsState g = graphics(h);
    int32_t worker_err = worker_error(h);
    ModuleStateEnd state = {};
    h->n->game->module_state_end(h->n->game->context, &state);
    bool end_code_quit = g.render_module_end_code == ZARN_ECANCELED ||
                         (state.end_code == ZARN_ECANCELED && state.state == ZARN_EAGAIN) ||
                         (h->stage == ENGINE_STAGE_LOOP && g.renderer_end_code == ZARN_ECANCELED);
    orderly = g.batcher_closing && g.submission_state == ZARN_EAGAIN &&
              ((worker_err == ZARN_ECANCELED && fe.quit_confirmed) || (worker_err == 0 && end_code_quit));
  }
  bool report = error != 0;
  if (orderly) {
    // Under the host's own stop request, what the stop itself cancelled (105) replaces
    // nothing.
    const bool asked = h->stop_requested.load() != 0;
    int32_t replaced = context_error(h);
    if (replaced == ZARN_ECANCELED && asked) replaced = 0;
    if (replaced == 0) {
      int32_t w = worker_error(h);
      if (w != 0 && !(w == ZARN_ECANCELED && (fe.quit_confirmed || asked))) replaced = w;
    }
    if (replaced != 0) {
      error = replaced;
    } else {
      report = false;
      if (error == ZARN_ECANCELED) h->quit_ok.exchange(1);
    }
  }
  if (report) {
    GameProgress g = {};
    h->n->game->game_progress(h->n->game->context, &g);
    fprintf(stderr,
            "native source stopped: stage=%s error=%d outer_complete=%u worker=%u start=%u movie_error=%d "
            "renderer_frame=%u startup_complete=%u images=%u image_error=%d mode_prepared=%u\n",
            kStageNames[h->stage], error, g.outer_complete, fe.worker, fe.start, fe.movie_error, g.renderer_frame,
            g.startup_complete, g.images, g.image_error, g.mode_prepared);
    if (fe.movie_player) movie_line(h);
  }
  h->result.exchange(error);
  h->stopped.store(1);
}

enum PassEnd { PASS_ON = 0, PASS_WAIT, PASS_BLOCKED, PASS_COMPLETE };

struct Pass {
  PassEnd end;
  int32_t error;
};

Pass wait_pass() { return Pass{PASS_WAIT, ZARN_EAGAIN}; }
// A step that can only wait for frames the host still has to show gives 11, which the
// host answers like a wait.
Pass blocked(int32_t error) {
  if (error == ZARN_EAGAIN) return wait_pass();
  return Pass{PASS_BLOCKED, error != 0 ? error : ZARN_EBUSY};
}

bool quit_is_orderly(EngineHost* h) { return h->quit_ok.load() || h->bridge.stop || front_end(h).quit_confirmed; }

// A stop's operation error, unless it is the 105 of an orderly quit.
void latch_stop_error(EngineHost* h, int32_t operation_error) {
  if (operation_error == ZARN_ECANCELED && quit_is_orderly(h)) return;
  latch(&h->operation_error, operation_error);
}

// An error a retirement step recorded, unless it is the 105 of a quit the host asked for:
// the work the quit cancelled (a boot stage, the game's own steps) ends with it.
bool quit_cancelled(EngineHost* h, int32_t error) { return error == ZARN_ECANCELED && h->stop_requested.load(); }

void latch_unless_quit(EngineHost* h, int32_t* slot, int32_t error) {
  if (!quit_cancelled(h, error)) latch(slot, error);
}

Pass retire_bridge(EngineHost* h) {
  const GameOps* g = h->n->game;
  GameRecordedErrors recorded = {};
  g->game_module_errors(g->context, &recorded);
  latch_unless_quit(h, &h->operation_error, recorded.operation_error);
  latch_unless_quit(h, &h->cleanup_error, recorded.cleanup_error);
  BridgeStatus bs = {};
  if (h->bridge.bridge && !g->game_module_input_closed(g->context)) {
    if (!engine_bridge_input_stop(&h->bridge, &bs)) {
      int32_t e = bs.code != 0 ? bs.code : bs.error != 0 ? bs.error : bs.request_native;
      return blocked(e != 0 ? e : ZARN_EIO);
    }
  }
  latch(&h->cleanup_error, h->bridge.first_error);
  if (!h->bridge.bridge) return Pass{PASS_ON, 0};
  int closed = engine_bridge_stop(&h->bridge, &bs);
  latch_stop_error(h, bs.operation_error);
  latch(&h->cleanup_error, bs.cleanup_error);
  if (closed) return Pass{PASS_ON, 0};
  if (!h->bridge.bridge) return wait_pass();
  if (bridge_worker(h)) return blocked(bs.code);
  if (bs.request_native != 0) return blocked(bs.request_native);
  if (bs.title.native != 0) return blocked(bs.title.native);
  if (bs.released) return wait_pass();
  return blocked(ZARN_EIO);
}

Pass retire_producer(EngineHost* h) {
  const GraphicsOps* gr = h->n->graphics;
  if (!gr->graphics_frames_finish(gr->context)) {
    if (producer_asked_to_stop(h) || graphics(h).frames_outstanding) return wait_pass();
    return blocked(ZARN_EIO);
  }
  if (h->producer_frame_pending) {
    TitleFrameRequest closing = {TITLE_FRAME_CLOSE, {}};
    TitleFrameRecord frame = {};
    TitleStatus s = gr->graphics_execute_frame(gr->context, h->producer, &closing, &frame);
    // A title host that stopped the producer on the host's own stop request (an interrupt
    // closes it at once) has no frame left to close.
    if (s.code == TITLE_OK || (s.code == TITLE_STOPPED && h->stop_requested.load())) {
      h->producer_frame_pending = 0;
    } else if ((s.code == TITLE_NOT_NOW || s.code == TITLE_TIMED_OUT) && producer_asked_to_stop(h)) {
      return wait_pass();
    } else {
      return blocked(s.native != 0 ? s.native : ZARN_EIO);
    }
  }
  TitleStatus s = h->n->producer->title_producer_close(h->n->producer->context, &h->producer);
  if (s.code != 0) return blocked(s.native != 0 ? s.native : ZARN_EBUSY);
  h->producer = nullptr;
  h->producer_link = nullptr;
  return Pass{PASS_ON, 0};
}

Pass retire_services(EngineHost* h) {
  const EngineRuntimeOps* rt = h->n->runtime;
  if (!h->services) return Pass{PASS_COMPLETE, 0};
  if (engine_services_file_service(h->services)) {
    FileStatus fs = {};
    if (!rt->engine_services_stop_files(rt->context, h->services, &fs)) return blocked(fs.code != 0 ? fs.code : ZARN_EIO);
  }
  int error = 0;
  int done = 0;
  rt->engine_services_stop(rt->context, h->services, &error, &done);
  if (!done) return blocked(error);
  if (error != 0) latch(&h->cleanup_error, error);
  if (h->quit_ok.load()) latch_unless_quit(h, &h->cleanup_error, context_error(h));
  if (!rt->engine_services_destroy(rt->context, &h->services, &error)) return blocked(error);
  return Pass{PASS_COMPLETE, 0};
}

// The steps whose 16 (busy) is waited for up to the busy deadline.
enum BusyStep : uint32_t { BUSY_MODULE_RETIRE = 1, BUSY_RELEASE = 2 };  // a release: + its index

// A step that answered 16, still under way (the sound device's detach, inside the module's
// retirement and its releases, waits out its mix thread's last period between its calls,
// not inside one): a wait while the deadline from the step's first 16 has not passed, else
// blocked. Without a clock it is blocked at once.
Pass busy_pass(EngineHost* h, uint32_t step) {
  EngineRetirementSteps* st = &h->steps;
  uint64_t now = 0;
  if (platform_perf_counter_ns(&now) != 0) return blocked(ZARN_EBUSY);
  if (st->busy_step != step) {
    st->busy_step = step;
    st->busy_since_ns = now;
  }
  if (now - st->busy_since_ns < (uint64_t)ENGINE_BUSY_DEADLINE_MS * 1000000u) return wait_pass();
  return blocked(ZARN_EBUSY);
}

// One retirement pass: each step that completes is not run again.
Pass retire_pass(EngineHost* h) {
  const EngineNeighbours* n = h->n;
  EngineRetirementSteps* st = &h->steps;
  int32_t result = h->result.load();
  if (!st->worker_stopped) {
    if (result != 0 && bridge_worker(h)) {
      BridgeStatus bs = {};
      if (!engine_bridge_stop_worker(&h->bridge, &bs)) return blocked(bs.code);
      latch_stop_error(h, bs.operation_error);
      latch(&h->cleanup_error, bs.cleanup_error);
    }
    st->worker_stopped = 1;
  }
  if (!st->batcher_checked) {
    GraphicsState g = graphics(h);
    // A batcher the interrupt's close cut off mid-submission has nothing to report.
    if (h->quit_ok.load() && !h->interrupt_closed.load() && g.batcher_closing && g.submission_state != ZARN_EAGAIN &&
        h->cleanup_error == 0) {
      latch(&h->cleanup_error, g.batcher_error != 0 ? g.batcher_error : ZARN_EIO);
    }
    st->batcher_checked = 1;
  }
  if (!st->outer_retired) {
    if (result != 0) {
      int rc = n->graphics->renderer_frames_drain(n->graphics->context);
      if (rc != 0) return blocked(rc);
      OuterRetirement o = {};
      rc = n->game->outer_retirement_step(n->game->context, &h->bridge, h->game_video, &o);
      latch_unless_quit(h, &h->operation_error, h->quit_ok.load() ? o.quit_error : o.operation_error);
      latch_unless_quit(h, &h->cleanup_error, o.cleanup_error);
      if (rc != 0) return blocked(rc);
      if (!o.done) return blocked(ZARN_EBUSY);
    }
    st->outer_retired = 1;
  }
  if (h->module_started && !st->module_retired) {
    int rc = n->game->game_module_retire(n->game->context);
    if (rc != 0) {
      GraphicsState g = graphics(h);
      if (h->result.load() == 0 && g.renderer_exists && (g.draw_context_failed || g.batcher_closing)) {
        h->bridge.loop_failed = 1;
        h->result.exchange(rc);
        return wait_pass();
      }
      if (rc == ZARN_EBUSY && (producer_asked_to_stop(h) || g.frames_outstanding)) return wait_pass();
      if (rc == ZARN_EBUSY) return busy_pass(h, BUSY_MODULE_RETIRE);
      return blocked(rc);
    }
    st->module_retired = 1;
  }
  if (!st->bridge_closed) {
    Pass p = retire_bridge(h);
    if (p.end != PASS_ON) return p;
    st->bridge_closed = 1;
  }
  // Releases in order, each only once and only where present; one answering 16 is called
  // again on later passes, up to the busy deadline.
  while (st->released < 4) {
    int rc = 0;
    switch (st->released) {
      case 0:
        if (h->module_state_prepared) rc = n->game->module_state_release(n->game->context);
        break;
      case 1:
        if (h->module_started) rc = n->game->game_module_object_release(n->game->context);
        break;
      case 2:
        rc = cleanup_table_run(&h->cleanup);
        break;
      default:
        if (n->sound->sound_host_attached(n->sound->context)) rc = n->sound->sound_host_detach(n->sound->context);
        break;
    }
    if (rc == ZARN_EBUSY) return busy_pass(h, BUSY_RELEASE + st->released);
    if (rc != 0) return blocked(rc);
    ++st->released;
  }
  if (h->producer && !st->producer_closed) {
    Pass p = retire_producer(h);
    if (p.end != PASS_ON) return p;
  }
  st->producer_closed = 1;
  return retire_services(h);
}

void blocked_line(EngineHost* h, int32_t error) {
  GraphicsState g = graphics(h);
  GameProgress progress = {};
  h->n->game->game_progress(h->n->game->context, &progress);
  fprintf(stderr,
          "native cleanup blocked: error=%d renderer=%u quiesced=%u outer_retirement=%u outer_close=%u "
          "sound_retiring=%u frontend=%u\n",
          error, g.renderer_exists, g.renderer_quiesced, progress.outer_retirement, progress.outer_close,
          h->n->sound->sound_retiring(h->n->sound->context), front_end(h).exists);
}

// Waits until the host wakes the thread. The wait is made of bounded slices; a host that
// stopped pumping leaves the thread waiting here until the process ends.
void wait_for_host(EngineHost* h) {
  if (platform_mutex_lock(&h->mutex) != 0) return;
  while (!h->woken) {
    int rc = platform_cond_wait_for(&h->cond, &h->mutex, 0, ENGINE_RETIREMENT_WAIT_SLICE_MS);
    if (rc != 0 && rc != ZARN_ETIMEDOUT) break;
  }
  h->woken = 0;
  platform_mutex_unlock(&h->mutex);
}

void engine_retire(EngineHost* h) {
  for (;;) {
    Pass p = retire_pass(h);
    if (p.end == PASS_COMPLETE) {
      h->retirement.exchange(0);
      return;
    }
    // The line comes before the status: a host that sees a blocked status ends the
    // program, which must not cut the line off.
    if (p.end == PASS_BLOCKED) blocked_line(h, p.error);
    h->retirement.exchange((uint32_t)p.error);
    wait_for_host(h);
  }
}

void engine_final_outcome(EngineHost* h) {
  int32_t result = h->result.load();
  bool quit_ok = h->quit_ok.load() != 0;
  GameRecordedErrors recorded = {};
  h->n->game->game_module_errors(h->n->game->context, &recorded);
  for (int32_t e : {h->operation_error, recorded.game_error}) {
    if (e != 0 && (result == 0 || quit_ok) && !quit_cancelled(h, e)) {
      result = e;
      quit_ok = false;
    }
  }
  if (h->operation_error != 0 || h->cleanup_error != 0) {
    fprintf(stderr, "native retirement outcomes: operation_error=%d cleanup_error=%d\n", h->operation_error,
            h->cleanup_error);
  }
  if (h->cleanup_error != 0) {
    fprintf(stderr, "native retirement completed with error=%d\n", h->cleanup_error);
    if (result == 0 || quit_ok) {
      result = h->cleanup_error;
      quit_ok = false;
    }
  }
  h->quit_ok.exchange(quit_ok ? 1 : 0);
  h->result.exchange(result);
}

}  // namespace

void engine_thread_main(void* argument, int environment_ok) {
  EngineHost* h = (EngineHost*)argument;
  int error = engine_stages(h, environment_ok);
  // A start-up step that fails once the host has asked to stop, leaving no error of the
  // worker's or the services' own, was cut short by the stop: the run ends as the quit it is.
  int stop_error = 0, quit = 0;
  if (error != 0 && error != ZARN_ECANCELED && h->stage < ENGINE_STAGE_LOOP &&
      engine_stop_check(h, &stop_error, &quit) && quit) {
    error = ZARN_ECANCELED;
    h->orderly = 1;
  }
  engine_stop_report(h, error);
  engine_retire(h);
  engine_final_outcome(h);
  h->finished.store(1);
}

int engine_stop_check(EngineHost* host, int* error, int* quit) {
  if (error) *error = 0;
  if (quit) *quit = 0;
  if (!host || !error || !quit) return 0;
  if (!host->stop_requested.load()) return 0;
  int32_t e = worker_error(host);
  if (e == 0) e = context_error(host);
  if (e == 0) {
    e = ZARN_ECANCELED;
    *quit = 1;
  }
  *error = e;
  return 1;
}

int engine_image_read(const EngineHost* host, uint32_t address, void* destination, uint64_t length) {
  if (!host || !destination) return 0;
  XbeImage image;
  if (xbe_image_parse(&image, host->config.table_blob, host->config.table_blob_size) != 0) return 0;
  const uint8_t* p = xbe_image_address(&image, address, length, nullptr);
  if (!p) return 0;
  memcpy(destination, p, (size_t)length);
  return 1;
}

int cleanup_table_run(CleanupTable* table) {
  if (!table) return ZARN_EINVAL;
  for (int i = CLEANUP_TABLE_SLOTS - 1; i >= 0; --i) {
    CleanupSlot* slot = &table->slots[i];
    if (!slot->callback) continue;
    int rc = slot->callback(slot->data);
    if (rc != 0) return rc;
    slot->callback = nullptr;
    slot->data = nullptr;
  }
  return 0;
}
