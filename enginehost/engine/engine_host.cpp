/*
 * Builds the host around an engine thread, drives it from a main loop and tears it down again.
 * Each turn of the loop pumps video settings and the title host once, acts on the status that
 * gives, then waits for the title host's change count to move. Errors are latched, so the earliest
 * one is kept: first_failure also makes the host count as stopping, while cleanup_failure ends the
 * loop. Most calls return 1, or 0 with a code in error; the main loop returns the code itself, 0
 * meaning success.
 */
#include "enginehost/engine/engine_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/platform/interrupt.h"
#include "host/runtime/cond.h"
#include "host/runtime/runtime_thread.h"
#include "host/userdata/user_settings.h"

namespace {

int fail(int* error, int code) {
  *error = code;
  return 0;
}

// Keeps an error non-zero: a failed status may carry native 0, and then the fallback is reported,
// so native 5 gives 5 and native 0 gives, say, ZARN_EIO.
int native_or(const TitleStatus& s, int fallback) { return s.native != 0 ? s.native : fallback; }

// 0, 4 and 9 are harmless to the engine host; everything else is a failure.
bool title_failed(const TitleStatus& s) {
  return s.code != TITLE_OK && s.code != TITLE_NOT_NOW && s.code != TITLE_TIMED_OUT;
}

// Only the first real failure is stored; later ones are dropped, and harmless codes leave the slot
// empty.
void latch(TitleStatus* slot, const TitleStatus& s) {
  if (slot->code == 0 && title_failed(s)) *slot = s;
}

// A key is either absent (null with length 0) or exactly 16 bytes. Null with 16 and a pointer with
// 0 are both bad.
bool key_bad(const uint8_t* key, uint64_t length) { return (!key && length != 0) || (key && length != 16); }

// A latched first failure counts as a stop, so latching one in the middle of a pump changes the
// branches taken later in that same pump.
bool stopping(const EngineHost* host) {
  return host->stopped.load() || host->stop_requested.load() || host->first_failure.code != 0;
}

void graphics_failure_print(const TitleStatus& s) {
  // The render failure comes from the status itself when marked valid, otherwise from the one
  // nested in the window failure.
  const TitleRenderFailure& vk = s.render_valid ? s.render : s.window.render;
  const uint32_t* in = s.session.input;
  // The input words are not printed in index order: word 4 goes out as input_map ahead of words 2
  // and 3. The precisions stop the text fields at 64 and 256 characters even where no terminator
  // is found.
  fprintf(stderr,
          "NATIVE_TITLE_GRAPHICS_FAILURE code=%u native=%d cleanup=%d queue=%u result=%u window=%u window_cause=%u "
          "session=%u events=%u frame_code=%u frame_stage=%u frame_source=%u input_host=%u input_rumble=%u "
          "input_map=%u input_absent=%u input_cleanup=%u input_errno=%d input_samples=%u vk_status=%u "
          "vk_result=%d vk_has_result=%u vk_operation=%.64s vk_detail=\"%.256s\" sdk=\"%.64s\"\n",
          s.code, s.native, s.cleanup, s.queue_code, s.frame_result, s.session.kind, s.window.words[0],
          s.window.words[1], s.window.words[2], s.window.words[3], s.window.words[4], s.window.words[5], in[0], in[1],
          in[4], in[2], in[3], (int)in[5], in[6], vk.status, vk.result, vk.has_result, vk.operation, vk.detail,
          s.window.sdk);
}

}  // namespace

// Until the slot is filled, a failure frees everything and leaves it null. After that, a failure
// returns 0 with the partly built host still in the slot, and the caller must pass it to
// engine_host_destroy.
int engine_host_create_with(EngineHost** slot, const EngineHostConfig* config, const EngineNeighbours* n,
                            int* error) {
  if (!error) return 0;
  *error = 0;
  // The slot must be empty on entry, or the host it holds would be lost.
  if (!slot || !config || !n || *slot) return fail(error, ZARN_EINVAL);
  if (!config->filesystem || !config->table_blob || config->table_blob_size == 0) return fail(error, ZARN_EINVAL);
  // The console block is required only when there are no user settings.
  if (!user_settings_get() && (!config->console_block || config->console_block_size == 0)) {
    return fail(error, ZARN_EINVAL);
  }
  if (!config->audio) return fail(error, ZARN_EINVAL);
  if (config->saves_folder == 0 || config->saves_folder == UINTPTR_MAX) return fail(error, ZARN_EINVAL);
  if (key_bad(config->save_key, config->save_key_length) || key_bad(config->console_key, config->console_key_length)) {
    return fail(error, ZARN_EINVAL);
  }
  if (config->value_1500 == 0) return fail(error, ZARN_EINVAL);
  if (!x87_environment_init()) return fail(error, ZARN_EIO);

  // Zeroed memory makes each flag, pointer and failure code read as not made or not failed, which
  // teardown relies on.
  EngineHost* host = (EngineHost*)calloc(1, sizeof(EngineHost));
  if (!host) return fail(error, ZARN_ENOMEM);
  host->config = *config;
  host->n = n;
  int rc = platform_mutex_init(&host->mutex);
  if (rc != 0) {
    free(host);
    return fail(error, rc);
  }
  rc = cond_create(&host->cond);
  if (rc != 0) {
    platform_mutex_destroy(&host->mutex);
    free(host);
    return fail(error, rc);
  }
  host->mutex_made = 1;
  host->cond_made = 1;
  *slot = host;

  const TitleHostOps* t = n->title;
  TitleStatus s = t->title_host_create(t->context, &host->title, &config->render, 1);
  // Tested apart from the status, since a failed create may still leave a title host behind.
  if (host->title) host->title_created = 1;
  TitleHostInfo info = {};
  // Each step runs only if the one before it succeeded, so s ends up holding the earliest error.
  if (s.code == 0) s = t->title_host_engage(t->context, host->title);
  if (s.code == 0) s = t->title_host_info(t->context, host->title, &info);
  if (s.code != 0) {
    if (host->first_failure.code == 0) host->first_failure = s;
    // The main loop never runs for a host that could not be made, so the line that says
    // why the window or its device failed is printed here.
    host->graphics_failure_printed = 1;
    graphics_failure_print(host->first_failure);
    return fail(error, native_or(s, ZARN_EIO));
  }

  VideoSettingsHost callbacks = {};
  rc = t->title_host_video_host(t->context, host->title, &callbacks);
  const VideoSettingsOps* v = n->video;
  if (rc == 0) rc = v->video_settings_create(v->context, &host->video, &callbacks);
  if (rc != 0) return fail(error, rc);
  host->game_video = host->video;
  // The stored preferences are requested and ticked here, before the engine thread exists.
  if (config->preferences_present) {
    rc = v->video_settings_request_initial(v->context, host->video, &config->preferences);
    if (rc == 0) rc = v->video_settings_tick(v->context, host->video);
    if (rc != 0) return fail(error, rc);
  }

  uint32_t focused = 0;
  if (n->window->window_focus_state(n->window->context, info.window_id, &focused) != 0) return fail(error, ZARN_EIO);
  host->window_focused = focused ? 1 : 0;

  // Started last, so the thread finds the title host, video settings and focus state already in
  // place. The flag below is what makes destroy join it.
  rc = runtime_thread_start(&host->thread, engine_thread_main, host);
  if (rc != 0) return fail(error, rc);
  host->thread_started = 1;
  return 1;
}

// Does not block: it only reads the current change count, which engine_host_step later waits on.
int engine_host_wait(EngineHost* host, uint64_t* change_count, int* error) {
  if (!error) return 0;
  *error = 0;
  if (change_count) *change_count = 0;
  if (!host || !change_count) return fail(error, ZARN_EINVAL);
  const TitleHostOps* t = host->n->title;
  TitleStatus s = t->title_host_change_count(t->context, host->title, change_count);
  if (s.code != 0) return fail(error, native_or(s, ZARN_EIO));
  return 1;
}

int engine_host_step(EngineHost* host, uint64_t change_count, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!host) return fail(error, ZARN_EINVAL);
  const TitleHostOps* t = host->n->title;
  TitleStatus s = t->title_host_wait_change(t->context, host->title, change_count);
  // A timeout is a normal return, so the caller's loop still gets to pump when nothing has
  // changed.
  if (s.code != 0 && s.code != TITLE_TIMED_OUT) return fail(error, native_or(s, ZARN_EIO));
  return 1;
}

// Runs one turn without waiting for a change. Title host failures are latched and reported through
// out with a return of 1; a return of 0 means a bad argument or a video settings error.
int engine_host_pump(EngineHost* host, EngineHostStatus* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (out) memset(out, 0, sizeof *out);
  if (!host || !out) return fail(error, ZARN_EINVAL);
  const TitleHostOps* t = host->n->title;
  const VideoSettingsOps* v = host->n->video;
  void* tc = t->context;

  // Video settings first: once the engine is stopping the controller closes, so that no
  // mode change starts under a retiring engine.
  if (host->video) {
    int rc = 0;
    if (stopping(host)) rc = v->video_settings_stop(v->context, host->video);
    if (rc == 0) rc = v->video_settings_tick(v->context, host->video);
    if (rc != 0) return fail(error, rc);
  }

  // While stopping only retire render resources; otherwise show again what can be shown.
  if (stopping(host)) {
    latch(&host->cleanup_failure, t->title_host_release_render_resources(tc, host->title));
  } else {
    uint32_t shown = 0;
    TitleStatus s = t->title_host_frame_shown(tc, host->title, &shown);
    if (s.code == 0 && shown) s = t->title_host_represent(tc, host->title);
    if (title_failed(s)) {
      // Latching first makes stopping() true, so the failures of later steps that choose their
      // slot by it are filed as cleanup failures.
      latch(&host->first_failure, s);
      latch(&host->cleanup_failure, t->title_host_release_render_resources(tc, host->title));
    }
  }

  TitlePumpReport report = {};
  latch(&host->first_failure, t->title_host_pump(tc, host->title, &report));
  if (report.close) host->stop_requested.store(1);
  // An interrupt the program caught (Ctrl+C, a closed terminal, a request to terminate)
  // ends the game as closing its window does, with the title host closed at once.
  if (!host->interrupt_closed.load() && platform_interrupt_pending()) {
    // Set first, so the title host is closed for an interrupt once and not on each later pump.
    host->interrupt_closed.store(1);
    host->stop_requested.store(1);
    // Marked before the close below, so a failure of that close also counts as coming after the
    // interrupt. A failure latched earlier leaves the mark clear and is reported as usual.
    if (host->first_failure.code == 0) host->failure_after_interrupt = 1;
    latch(&host->first_failure, t->title_host_close(tc, host->title));
  }

  TitleHostInfo info = {};
  TitleStatus s = t->title_host_info(tc, host->title, &info);
  latch(stopping(host) ? &host->cleanup_failure : &host->first_failure, s);

  // The awaited present: confirmed (finished once a stop is requested), or settled when
  // the present cannot be confirmed. A refusal (3) only says it was not this one.
  const TitleTicket* ticket = report.present_awaited ? &report.ticket : info.present_awaited ? &info.ticket : nullptr;
  if (ticket) {
    s = host->stop_requested.load() ? t->title_host_present_finish(tc, host->title, ticket)
                                    : t->title_host_present_confirm(tc, host->title, ticket);
    if (s.code == TITLE_REFUSED) s = t->title_host_present_complete(tc, host->title, ticket);
    if (s.code != TITLE_REFUSED) latch(stopping(host) ? &host->cleanup_failure : &host->first_failure, s);
  }

  // Tested afresh because the steps above may have requested a stop or latched a failure. A
  // finished engine gets no more frames shown again either.
  if (!host->stopped.load() && host->first_failure.code == 0 && !host->stop_requested.load() &&
      !host->finished.load()) {
    latch(&host->first_failure, t->title_host_represent(tc, host->title));
  }

  // finished is loaded before result. In the reverse order, a thread ending between the two loads
  // could have its old result paired with done.
  out->done = host->finished.load();
  out->result = host->result.load();
  out->retirement = host->retirement.load();
  out->first_failure = host->first_failure;
  out->cleanup_failure = host->cleanup_failure;
  out->quit_ok = host->quit_ok.load();
  return 1;
}

// Refused with ZARN_EBUSY unless a retirement is reported and the engine has not finished.
int engine_host_wake(EngineHost* host, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!host) return fail(error, ZARN_EINVAL);
  if (host->retirement.load() == 0 || host->finished.load()) return fail(error, ZARN_EBUSY);
  int rc = platform_mutex_lock(&host->mutex);
  if (rc != 0) return fail(error, rc);
  // Set under the mutex, so a waiter that tests it under the same mutex cannot miss the signal.
  // The unlock runs even if the signal fails, and the signal's error is the one returned.
  host->woken = 1;
  rc = platform_cond_signal(&host->cond);
  int unlock_rc = platform_mutex_unlock(&host->mutex);
  if (rc == 0) rc = unlock_rc;
  if (rc != 0) return fail(error, rc);
  return 1;
}

// Can be called again after a failure: each finished stage is recorded in a flag or a cleared
// pointer and skipped next time. The slot is emptied only once everything is gone.
int engine_host_destroy(EngineHost** slot, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!slot || !*slot) return fail(error, ZARN_EINVAL);
  EngineHost* host = *slot;
  if (host->thread_started && !host->thread_joined) {
    // Refuses instead of blocking in the join while the engine still runs.
    if (!host->finished.load()) return fail(error, ZARN_EBUSY);
    int rc = platform_thread_join(&host->thread);
    if (rc != 0) return fail(error, rc);
    host->thread_joined = 1;
  }
  const VideoSettingsOps* v = host->n->video;
  // Video settings go before the title host, because they were created with callbacks obtained
  // from it.
  if (host->video) {
    int rc = v->video_settings_stop(v->context, host->video);
    if (rc == 0) rc = v->video_settings_tick(v->context, host->video);
    if (rc == 0) rc = v->video_settings_destroy(v->context, &host->video);
    if (rc != 0) return fail(error, rc);
    host->video = nullptr;
    host->game_video = nullptr;
  }
  const TitleHostOps* t = host->n->title;
  if (host->title) {
    if (!host->title_closed) {
      TitleStatus s = t->title_host_close(t->context, host->title);
      if (s.code != 0) return fail(error, native_or(s, ZARN_EBUSY));
      host->title_closed = 1;
    }
    // The last slots the engine thread gave back are still to be retired, and the window
    // still to be drained: the title host is pumped until it lets go, for a bounded while.
    TitleStatus s = {};
    for (uint32_t pass = 0; pass < ENGINE_TEARDOWN_PASSES; pass++) {
      // Sealing and destroying may share a pass. If destroy answers TITLE_NOT_NOW, the next pass
      // skips the seal and tries destroy again; if the seal itself does, the host is pumped and
      // the seal retried.
      if (!host->title_sealed) {
        s = t->title_host_seal(t->context, host->title, 2);
        // A title host that failed (its window never opened, say) refuses the seal, and
        // takes no more work either: it is destroyed as it is.
        if (s.code == 0 || (s.code == TITLE_REFUSED && host->first_failure.code != 0)) host->title_sealed = 1;
      }
      if (host->title_sealed) {
        s = t->title_host_destroy(t->context, &host->title);
        if (s.code == 0) break;
      }
      if (s.code != TITLE_NOT_NOW) break;
      uint64_t count = 0;
      TitlePumpReport report = {};
      // Read before the pump, so a change made during the pump is not counted as already seen by
      // the wait.
      t->title_host_change_count(t->context, host->title, &count);
      t->title_host_pump(t->context, host->title, &report);
      t->title_host_wait_change(t->context, host->title, count);
    }
    // Also reached when the passes run out on TITLE_NOT_NOW; the title host is kept, and a later
    // call gets a fresh set of passes.
    if (s.code != 0) return fail(error, native_or(s, ZARN_EBUSY));
    host->title = nullptr;
  }
  if (host->cond_made) {
    int rc = cond_destroy(&host->cond);
    if (rc != 0) return fail(error, rc);
    host->cond_made = 0;
  }
  if (host->mutex_made) {
    int rc = platform_mutex_destroy(&host->mutex);
    if (rc != 0) return fail(error, rc);
    host->mutex_made = 0;
  }
  free(host);
  *slot = nullptr;
  return 1;
}

namespace {


}  // namespace

// Returns 0 for a clean end, otherwise an error code. It does not destroy the host, which stays
// with the caller.
int engine_host_main_loop(EngineHost* host) {
  uint64_t count = 0;
  int error = 0;
  if (!engine_host_wait(host, &count, &error)) return error;
  for (;;) {
    EngineHostStatus status;
    if (!engine_host_pump(host, &status, &error)) return error;
    // A failure that came after an interrupt closed the title host waits for the end: a run
    // that ends cleanly ends without it.
    if (status.first_failure.code != 0 && !host->graphics_failure_printed && !host->failure_after_interrupt) {
      host->graphics_failure_printed = 1;
      graphics_failure_print(status.first_failure);
    }
    // Checked ahead of done, so a cleanup failure ends the loop even while the engine thread is
    // still running.
    if (status.cleanup_failure.code != 0) {
      fprintf(stderr, "graphics retirement retained: %u/%d\n", status.cleanup_failure.code,
              status.cleanup_failure.native);
      return native_or(status.cleanup_failure, ZARN_EIO);
    }
    if (status.retirement != 0) {
      // ZARN_EAGAIN asks for another try, made by waking the engine thread; another value ends the
      // run. ZARN_EBUSY from the wake is tolerated because the retirement may have cleared, or the
      // engine finished, since the status was taken.
      if (status.retirement != ZARN_EAGAIN) return (int)status.retirement;
      if (!engine_host_wake(host, &error) && error != ZARN_EBUSY) return error;
    }
    if (status.done) {
      int result = status.result;
      // A cancelled run counts as success only if the quit was marked ok.
      if (result == ZARN_ECANCELED && status.quit_ok) result = 0;
      if (host->failure_after_interrupt) {
        if (result != 0 && status.first_failure.code != 0 && !host->graphics_failure_printed) {
          host->graphics_failure_printed = 1;
          graphics_failure_print(status.first_failure);
        }
        // Here the latched failure is at most printed; the engine's own result alone decides the
        // return value.
        return result;
      }
      // The engine's result takes precedence over a title host failure. With result 0, a first
      // failure with native 5 returns 5, and one with native 0 returns ZARN_EIO.
      if (result != 0) return result;
      return status.first_failure.code == 0 ? 0 : native_or(status.first_failure, ZARN_EIO);
    }
    // Waits on the count taken before this turn's pump, then fetches a new one for the next turn.
    // Fetching it after the pump but before the wait could sleep through a change that came in
    // between.
    if (!engine_host_step(host, count, &error)) return error;
    if (!engine_host_wait(host, &count, &error)) return error;
  }
}

namespace {

// Passes the host back even on failure, so that title_destroy can clean up a partly built one.
int title_create(void* context, void** slot, const EngineHostConfig* config, int* error) {
  EngineHost* host = nullptr;
  int ok = engine_host_create_with(&host, config, (const EngineNeighbours*)context, error);
  *slot = host;
  return ok;
}

int title_run(void*, void* host) { return engine_host_main_loop((EngineHost*)host); }

// Writes back null on success, or the surviving host on failure so the call can be repeated.
int title_destroy(void*, void** slot, int* error) {
  EngineHost* host = (EngineHost*)*slot;
  int ok = engine_host_destroy(&host, error);
  *slot = host;
  return ok;
}

}  // namespace

// The neighbours are kept by pointer, here and in each host created, so they must outlive both.
TitleEngine engine_host_title_engine_with(const EngineNeighbours* neighbours) {
  return TitleEngine{(void*)neighbours, title_create, title_run, title_destroy};
}

