/*
 * Builds the game module and its services in one fixed order and takes them down again in steps
 * that can stop and be resumed. The start checks its inputs before it changes the links, then
 * notes what it has made in the start record, which the retirement reads to decide what to undo.
 * Leftover processes have to be retired first, because the services refuse to go while a process
 * is still in a slot. The step counters move on only when a step has finished, so a call that
 * returned a code is repeated from that same step.
 */
#include "game/loop/game_module_start.h"

#include <string.h>

#include <atomic>

#include "game/loop/engine_process.h"
#include "game/tuning/rider_tuning.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/media/game_tables.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/trace_writer.h"
#include "host/services/engine_services.h"

// The size adds up as 4 names of 64 bytes, 256, plus 22 entries of 4 + 40 bytes, 968: 1224 in all.
static_assert(GAME_ERROR_TABLES_SIZE == sizeof(LocationTable), "the map graphics' name record");

namespace {

// A quiesce that waits prints a line per frame: the first 32 are shown, the rest counted
// and reported once the sound system is gone.
LogCap g_source_stop_lines;
// With 40 waiting frames, 32 lines are printed and 8 are counted here.
std::atomic<uint32_t> g_source_stop_dropped{0};

// Both counters go back to zero, so the next retirement gets its full allowance of lines again.
void source_stop_lines_report() {
  uint32_t dropped = g_source_stop_dropped.exchange(0);
  if (dropped) zarn_log("sound retirement Source stop: %u further lines not shown\n", dropped);
  g_source_stop_lines.used.store(0);
}

// These two codes mean wait and call again, so the steps below do not latch them as errors.
bool busy_code(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }
// Keeps a failure from reading as success: an operation that refuses but leaves its code at 0
// yields the fallback, while a code such as 16 passes through unchanged.
int or_code(int rc, int fallback) { return rc ? rc : fallback; }
// The first nonzero code sticks: 0, 5, 12 in that order leave 5 in the slot.
void latch(int32_t* slot, int rc) {
  if (rc && !*slot) *slot = rc;
}

// A key input is absent (null, 0) or exactly 16 bytes.
bool key_input_ok(const uint8_t* key, uint64_t length) { return key ? length == 16 : length == 0; }

// The release identity and the launch arguments are not looked at here; they are handed on as they
// come.
bool config_complete(const GameModuleStartConfig* c) {
  return c->module && c->links && c->bridge && c->launch && c->render && c->console && c->file_service &&
         c->read_priority && c->options && c->session && c->high_scores && c->locations && c->image &&
         c->image_size && c->animation && c->sound.system && c->sound.world && c->light_table;
}

const GameNeighbours* neighbours_of(const GameModuleStart* s) { return s->config.bridge->loop.neighbours; }

// The key goes back to what the links held before the start, and the area is wiped.
void key_restore(GameModuleStart* s) {
  ModuleLinks* l = s->config.links;
  // The links are changed only while they still point into this start's key area, and before the
  // wipe, so they do not go on pointing at cleared bytes.
  if (l->save_key == s->key.key) {
    l->save_key = s->saved_key;
    l->save_key_length = s->saved_key_length;
  }
  secure_wipe(&s->key, sizeof s->key);
}

// The frontend part the start prepared goes with the memory-card state; 0 or why not yet.
int frontend_release(GameModuleStart* s, const GameNeighbours* n) {
  ModuleLinks* l = s->config.links;
  // Another holder, or none, means this start has nothing to release. On a refusal the holder
  // stays set, so the next call tries again.
  if (l->frontend_holder != s) return 0;
  int status = 0;
  if (!n->frontend->memory_card_release(n->frontend->context, l, &status)) return or_code(status, ZARN_EIO);
  l->frontend_holder = nullptr;
  return 0;
}

// Last act of both retirement paths; after it game_module_retire answers 0 without doing anything
// more.
void retired(GameModuleStart* s) {
  key_restore(s);
  s->retired = 1;
  s->start_complete = 0;
  if (s->config.module->created) s->config.module->start_complete = 0;
}

}  // namespace

// The record must arrive with started at 0. A failure before started is set leaves nothing to
// retire, and game_module_retire then answers 22; a failure after that point has to be followed by
// the retirement.
int game_module_start(GameModuleStart* s, const GameModuleStartConfig* c) {
  if (!s || !c || s->started || !config_complete(c)) return ZARN_EINVAL;
  if (c->key_word == 0 || c->key_word == 0xFFFFFFFFu) return ZARN_EINVAL;
  if (!key_input_ok(c->save_key, c->save_key_length) || !key_input_ok(c->console_key, c->console_key_length)) {
    return ZARN_EINVAL;
  }
  EngineBridgeHost* bridge_host = c->bridge->host;
  if (!bridge_host || !bridge_host->services || !bridge_host->bridge || !c->launch->ready) return ZARN_EINVAL;
  if (!game_neighbours_complete(c->bridge->loop.neighbours) || !c->launch->services) return ZARN_EINVAL;
  ModuleLinks* l = c->links;
  // Links that still carry a sound system, a boot service or other services count as busy, since
  // this start would write over pointers still in use. The same light table may already be there.
  if (l->sound_system || l->boot || l->other_services[0] || l->other_services[1] || l->other_services[2] ||
      (l->light_table && l->light_table != c->light_table)) {
    return ZARN_EBUSY;
  }
  HostContext* host = engine_services_context(bridge_host->services);
  if (!host || !host_context_is_owner(host)) return ZARN_EPERM;
  GameLoop* loop = &c->bridge->loop;
  if ((l->host && l->host != host) || loop->host != host) return ZARN_EINVAL;
  if (l->frontend_holder && l->frontend_holder != s) return ZARN_EBUSY;

  const GameHostServices* hs = c->launch->services;
  const GameNeighbours* n = c->bridge->loop.neighbours;
  // The key is derived before the links are touched. A failure wipes whatever was already written
  // to the area and leaves the record unstarted, so it can be used for another attempt.
  int rc = hs->save_key_derive(&s->key, c->image, c->image_size, c->save_key, c->save_key_length, c->console_key,
                               c->console_key_length, c->identity);
  if (rc) {
    secure_wipe(&s->key, sizeof s->key);
    return rc;
  }
  s->started = 1;
  // The record copies the configuration but only borrows what its pointers lead to, so those
  // objects must live until the retirement ends.
  s->config = *c;
  s->host = host;
  l->host = host;
  s->saved_key = l->save_key;
  s->saved_key_length = l->save_key_length;
  // The links borrow the key from inside this record, so the record must not move or be freed
  // while it is in use.
  l->save_key = s->key.key_present ? s->key.key : nullptr;
  l->save_key_length = s->key.key_present ? 16 : 0;

  rc = n->ui->frontend_link_setup(n->ui->context, l, s);
  if (rc) return rc;
  // Set only after the set-up succeeded, because frontend_release goes by this field.
  l->frontend_holder = s;
  trace_stage_mark("NATIVE_MODULE_STAGE", "frontend_link");

  rc = game_module_create(c->module, l, c->bridge, c->launch, host);
  if (rc) return rc;
  s->created = 1;
  rc = game_module_register(c->module);
  if (rc) return rc;
  s->registered = 1;
  trace_stage_mark("NATIVE_MODULE_STAGE", "module_create");

  rc = game_module_clock_open(c->module, c->console);
  // Out of memory is tolerated only when no clock exists and none is half built; any other failure
  // stops the start.
  if (rc == ZARN_ENOMEM && !c->module->clock_building && !c->module->clock) {
    s->degraded = ZARN_ENOMEM;  // the game runs on without the console clock
  } else if (rc) {
    return rc;
  }

  rc = n->ui->error_tables_build(n->ui->context, s->error_tables, sizeof s->error_tables, c->image, c->image_size);
  if (rc) return rc;
  trace_stage_mark("NATIVE_MODULE_STAGE", "error_tables");

  int error = 0;
  // This call, like the bridge and boot ones below, returns nonzero for success and gives its code
  // separately, the reverse of the calls that return 0 for success.
  if (!hs->game_data_create(&s->game_data, c->file_service, c->read_priority, c->module, c->options, c->session,
                            c->high_scores, c->locations, &error)) {
    return or_code(error, ZARN_EIO);
  }
  l->services.game_data = s->game_data;
  l->services.file_service = c->file_service;
  l->services.read_priority = c->read_priority;
  rc = hs->game_data_bind_source(s->game_data, &loop->source);
  if (rc) return rc;
  trace_stage_mark("NATIVE_MODULE_STAGE", "game_data");

  BridgeStatus status{};
  if (!n->bridge->engine_bridge_title_open(n->bridge->context, c->bridge, c->title_parameters, &status)) {
    return or_code(status.code, ZARN_EIO);
  }
  // The retirement closes the bridge only when this flag is set, so a refused title open skips
  // that close.
  c->bridge->title_open = 1;
  trace_stage_mark("NATIVE_MODULE_STAGE", "title_open");

  GameRenderer* renderer = nullptr;
  DrawContext* draw = nullptr;
  rc = n->graphics->render_module_open(n->graphics->context, l, &renderer, &draw);
  // A failed open leaves what it made in place: the retirement's close removes it.
  s->render_opened = 1;
  if (rc) return rc;
  s->renderer = renderer;
  l->services.renderer = renderer;
  l->services.draw_context = draw;
  l->light_table = c->light_table;
  // The operation's own code is not kept: whatever nonzero value comes back, the start answers 22.
  if (n->graphics->game_renderer_bind_worker(n->graphics->context, renderer, loop->source)) return ZARN_EINVAL;
  trace_stage_mark("NATIVE_MODULE_STAGE", "render_module");

  rc = game_launch_open(c->launch, c->bridge, c->render, c->argument_count, c->arguments, c->image, c->image_size);
  if (rc) return rc;
  trace_stage_mark("NATIVE_MODULE_STAGE", "launch");

  l->services.input = bridge_host;
  // The two sound steps of the retirement are skipped while this pointer is null, as it is after a
  // start that failed earlier.
  l->sound_system = c->sound.system;
  int32_t boot_error = 0;
  if (!hs->boot_service_create(&s->boot, bridge_host, &l->services, c->file_service, c->read_priority, c->animation,
                               &c->sound, s->game_data, &boot_error)) {
    return or_code(boot_error, ZARN_EIO);
  }
  l->boot = s->boot;
  trace_stage_mark("NATIVE_MODULE_STAGE", "boot_service");

  rc = n->ui->loading_module_create(n->ui->context, &s->loading, c->launch, l, s->boot);
  // Running out of memory here does not stop the start; if no process was made, nothing is queued
  // on the loop.
  if (rc && rc != ZARN_ENOMEM) return rc;
  if (s->loading) loop->next = s->loading;
  trace_stage_mark("NATIVE_MODULE_STAGE", "loading_module");

  if (!n->world->world_defaults_loaded(n->world->context, c->module->sine)) {
    rc = n->world->world_defaults_load(n->world->context, c->module->sine, GAME_MODULE_SINE_ENTRIES);
    if (rc) return rc;
    // The tuning holds its own copy of the sine table, refreshed only when this start did the
    // loading.
    memcpy(c->module->tuning.sine, c->module->sine, sizeof c->module->tuning.sine);
  }
  // The engine values are written once per module: a second start keeps them.
  if (!c->module->tuning.engine_values_set) {
    rc = rider_tuning_engine_defaults(&c->module->tuning);
    if (rc) return rc;
  }

  trace_stage_mark("NATIVE_MODULE_STAGE", "world_defaults");
  rc = game_module_event_mode_reset(c->module);
  if (rc) return rc;
  // Tables already bound to the event mode are kept, so a later start does not bind them from the
  // image again.
  if (!c->module->event_mode->tables_bound) {
    rc = event_mode_tables_bind(c->module->event_mode, c->image, c->image_size);
    if (rc) return rc;
  }
  // The loading pages and the career screens show each course's name and peak from the
  // module: they are the event tables' own.
  const PeakEventTable& peaks = c->module->event_mode->peaks;
  static_assert(sizeof c->module->course_display_names == sizeof peaks.course_names, "one name per course");
  memcpy(c->module->course_display_names, peaks.course_names, sizeof peaks.course_names);
  // Courses past the end of the peak table get 0, so the module's array is filled completely
  // whichever of the two is longer.
  for (uint32_t i = 0; i < GAME_MODULE_COURSES; ++i)
    c->module->course_peak[i] = i < PEAK_TABLE_COURSES ? peaks.course_peak[i] : 0;

  // The map graphics read their picture names from the location table the game data keeps.
  rc = game_module_map_graphics_open(c->module, c->file_service, draw, c->locations, c->read_priority);
  if (rc) return rc;

  // Both flags are set after the last step that can fail, so a set flag means the full sequence
  // ran.
  s->start_complete = 1;
  c->module->start_complete = 1;
  if (trace_switch_enabled()) {
    uint64_t now = 0;
    // A clock that cannot be read puts a time of 0 in the trace line and does not fail the start.
    if (monotonic_now_ns(&now) != 0) now = 0;
    trace_write_line("NATIVE_MODULE_START monotonic_ns=%llu\n", (unsigned long long)now);
  }
  return 0;
}

// Each pass of the loop does one step and counts on. A return inside a step leaves the counter
// alone, so the next call enters that step again; at 6 the call finds nothing more to do and
// answers 0.
int game_module_services_retire(GameModuleStart* s) {
  if (!s || !s->started) return ZARN_EINVAL;
  if (!host_context_is_owner(s->host)) return ZARN_EPERM;
  const GameModuleStartConfig* c = &s->config;
  const GameNeighbours* n = neighbours_of(s);
  const GameHostServices* hs = c->launch->services;
  GameModule* m = c->module;
  ModuleLinks* l = c->links;
  GameLoop* loop = &c->bridge->loop;
  // The idle checks apply only until the first step is finished; a resumed call goes straight to
  // its step. game_module_processes_retire is what empties the process slots, so it has to come
  // first.
  if (s->services_step == 0) {
    if (loop->source && loop->links && loop->links->source_worker_current_job(loop->links->context, loop->source)) {
      return ZARN_EBUSY;
    }
    if (loop->current || loop->next || m->gameplay_process || m->gameplay_context ||
        n->scene->effect_bucket_users(n->scene->context) || l->frontend_a || l->frontend_b || l->owned_process) {
      return ZARN_EBUSY;
    }
  }
  for (;;) {
    int rc = 0;
    switch (s->services_step) {
      case 0: {
        // The input runs once the game has begun on the bridge.
        if (c->bridge->game_begun) {
          BridgeStatus status{};
          if (!n->bridge->engine_bridge_input_close(n->bridge->context, c->bridge, &status)) {
            return or_code(status.code, ZARN_EIO);
          }
        }
        // An input that is not this bridge's host stays in the links.
        if (l->services.input == c->bridge->host) l->services.input = nullptr;
        break;
      }
      case 1: {
        int done = 0;
        if (l->services.fonts) rc = module_fonts_close(l, &done);
        if (rc) return rc;
        break;
      }
      case 2: {
        if (c->bridge->title_open && !c->bridge->closed) {
          BridgeStatus status{};
          if (!n->bridge->engine_bridge_close(n->bridge->context, c->bridge, &status)) {
            rc = or_code(status.code, ZARN_EIO);
            // A busy bridge is tried again on the next call. Another error is latched and the
            // bridge still counts as closed, so one failed close does not hold up the rest.
            if (busy_code(rc)) return rc;
            latch(&s->first_error, rc);
          }
          c->bridge->closed = 1;
        }
        // Only the pointer is dropped: the process itself was queued on the loop, and the first
        // step insisted that the loop be empty.
        s->loading = nullptr;
        break;
      }
      case 3: {
        if (s->boot) {
          BootResult result{};
          rc = hs->boot_service_retire(s->boot, &result);
          latch(&s->first_error, result.first_release_error);
          latch(&s->second_error, result.first_step_error);
          // Whether the service is finished depends on released alone. Its errors are latched and
          // the retirement carries on, while an unreleased service stops the step even when rc is
          // 0, which then becomes 16.
          if (!result.released) return or_code(rc, ZARN_EBUSY);
        }
        if (m->map) {
          rc = n->frontend->map_graphics_retire(n->frontend->context, &m->map);
          if (rc) return rc;
          m->map = nullptr;
        }
        // The lights go while the render module is still open; the next step closes it.
        if (l->light_table && n->graphics->world_lights_loaded(n->graphics->context, l->light_table)) {
          rc = n->graphics->world_lights_unload(n->graphics->context, l->light_table);
          if (rc) return rc;
        }
        break;
      }
      case 4: {
        if (l->services.renderer || l->services.draw_context || s->render_opened) {
          // After a failed open both sides are null, so they match and the close still runs on
          // what the open left. A renderer that is not this start's own gives 16.
          if (l->services.renderer != s->renderer) return ZARN_EBUSY;
          rc = n->graphics->render_module_close(n->graphics->context, l);
          if (rc) return rc;
          l->services.renderer = nullptr;
          l->services.draw_context = nullptr;
          s->renderer = nullptr;
          s->render_opened = 0;
        }
        break;
      }
      case 5: {
        // Only the archives go now. The boot service itself stays until the sound system has been
        // retired; then its audio is unmounted and it is destroyed.
        if (s->boot) {
          int32_t error = 0;
          if (!hs->boot_service_unmount_archives(s->boot, &error)) {
            if (!busy_code(error)) latch(&s->first_error, error);
            return or_code(error, ZARN_EBUSY);
          }
        }
        break;
      }
      default:
        return 0;
    }
    ++s->services_step;
  }
}

// A start that failed before registration takes the short path: uncreate the module if it was
// made, release the frontend part, put the key back. Otherwise steps 0 to 8 run and step 9
// finishes.
int game_module_retire(GameModuleStart* s) {
  if (!s || !s->started) return ZARN_EINVAL;
  if (s->retired) return 0;
  if (!host_context_is_owner(s->host)) return ZARN_EPERM;
  const GameModuleStartConfig* c = &s->config;
  GameModule* m = c->module;
  ModuleLinks* l = c->links;
  const GameNeighbours* n = neighbours_of(s);
  if (!s->registered) {
    if (s->created) {
      // The module is uncreated only if it still carries this start's links and launch and is not
      // the current module.
      if (m->links != l || m->launch != c->launch) return ZARN_EINVAL;
      if (m == game_module_current_get()) return ZARN_EBUSY;
      game_module_uncreate(m);
      s->created = 0;
    }
    int rc = frontend_release(s, n);
    if (rc) return rc;
    retired(s);
    return 0;
  }
  m->retiring = 1;
  const GameHostServices* hs = c->launch->services;
  for (;;) {
    int rc = 0;
    switch (s->step) {
      case 0:
        rc = game_module_services_retire(s);
        if (rc) return rc;
        break;
      case 1:
        // If the second call has to wait, the next round repeats the first one too, as one step
        // number covers both.
        if (l->sound_system) {
          GameStepResult r{};
          n->audio->sound_world_leaves_retire(n->audio->context, l->sound_system, &r);
          latch(&s->first_error, r.error);
          latch(&s->second_error, r.second_error);
          if (!r.done) return or_code(r.error, ZARN_EBUSY);
          r = GameStepResult{};
          n->audio->sound_leaf_list_destroy(n->audio->context, l->sound_system, &r);
          latch(&s->first_error, r.error);
          latch(&s->second_error, r.second_error);
          if (!r.done) return or_code(r.error, ZARN_EBUSY);
        }
        break;
      case 2:
        if (l->sound_system) {
          const GameAudioOps* a = n->audio;
          // Remembers finished music between calls, because stopping the sources below can take
          // several calls and each one enters this step anew.
          if (!s->music_retired) {
            MusicRetireReport report{};
            if (a->music_sequence_active(a->context, l->sound_system)) {
              a->music_stop(a->context, l->sound_system, &report);
            } else {
              // With no sequence active the UI audio is suspended instead. A sequence found active
              // after that needs the full stop, whose report replaces the one from the suspension.
              GameStepResult suspended{};
              a->ui_audio_suspend(a->context, s, &suspended);
              report.done = suspended.done;
              report.error = suspended.error;
              if (suspended.done && a->music_sequence_active(a->context, l->sound_system)) {
                report = MusicRetireReport{};
                a->ui_audio_stop(a->context, s, &report);
              }
            }
            if (!report.done) {
              zarn_log("sound music retirement pending: error=%d phase=%u resume=%u abort=%u owner=%u sequence=%u\n",
                       report.error, report.phase, report.resume, report.abort, report.owner, report.sequence);
              return or_code(report.error, ZARN_EBUSY);
            }
            s->music_retired = 1;
          }
          SoundStopReport stop{};
          rc = a->sound_sources_stop(a->context, l->sound_system, &stop);
          // An error without the flag ends this call and is not latched, so the stop is tried
          // again. A flagged error is latched below and the retirement goes on.
          if (rc && !stop.flagged) {
            if (log_cap_take(&g_source_stop_lines, ZARN_LOG_CAP_MOST)) {
              zarn_log("sound retirement Source stop: error=%d executing=%u flash=%u\n", rc, stop.executing,
                       stop.flash);
            } else {
              g_source_stop_dropped.fetch_add(1);
            }
            return rc;
          }
          latch(&s->first_error, rc);
          GameStepResult r{};
          // The address is passed so that the operation can clear the links' pointer. Its main
          // error is latched only once it is done; before that it is merely returned.
          a->sound_system_retire(a->context, &l->sound_system, &r);
          latch(&s->second_error, r.second_error);
          if (!r.done) return or_code(r.error, ZARN_EBUSY);
          latch(&s->first_error, r.error);
          source_stop_lines_report();
        }
        break;
      case 3:
        rc = frontend_release(s, n);
        if (rc) return rc;
        if (s->boot) {
          int32_t error = 0;
          if (!hs->boot_service_unmount_audio(s->boot, &error)) {
            if (!busy_code(error)) latch(&s->first_error, error);
            return or_code(error, ZARN_EBUSY);
          }
          // The service's own error has to be collected before the destroy, which ends the object
          // holding it.
          latch(&s->first_error, hs->boot_service_error(s->boot));
          if (!hs->boot_service_destroy(&s->boot, &error)) return or_code(error, ZARN_EBUSY);
          s->boot = nullptr;
        }
        l->boot = nullptr;
        break;
      case 4:
        // The game data goes after the boot service, which was created with a pointer to it.
        if (s->game_data) {
          int error = 0;
          if (!hs->game_data_destroy(&s->game_data, &error)) return or_code(error, ZARN_EBUSY);
          s->game_data = nullptr;
        }
        l->services.game_data = nullptr;
        break;
      case 5:
        if (n->events->event_mode_active(n->events->context, m->event_mode)) {
          rc = game_module_event_mode_retire(m);
          if (rc) return rc;
        }
        break;
      case 6:
        rc = game_module_map_graphics_close(m);
        if (rc) return rc;
        break;
      case 7:
        rc = game_module_clock_close(m);
        if (rc) return rc;
        break;
      case 8:
        rc = game_module_unregister(m);
        if (rc) return rc;
        // With registered at 0 a new call would take the short path, so the loop runs on to the
        // last step without returning in between.
        s->registered = 0;
        break;
      default:
        retired(s);
        return 0;
    }
    ++s->step;
  }
}

namespace {

// One process out of its slot; 0 once it is gone, else why not yet.
int process_retire(GameProcessesRetire* r, ModuleLinks* l, GameModule* m, EngineProcess** slot, bool current) {
  // An empty slot counts as retired. This also covers a process that sat in two places: closing
  // the current one clears a matching frontend or gameplay field, so the later state for that
  // field finds null.
  EngineProcess* p = *slot;
  if (!p) return 0;
  const GameNeighbours* n = l->loop->neighbours;
  uint64_t result = 0;
  if (p == l->frontend_a || p == l->frontend_b) {
    result = n->ui->frontend_close(n->ui->context, l, p);
    if (l->frontend_b == p && engine_result_flag(result, ENGINE_RESULT_DONE_SHIFT)) l->frontend_b = nullptr;
    if (l->frontend_a == p && engine_result_flag(result, ENGINE_RESULT_DONE_SHIFT)) l->frontend_a = nullptr;
  } else if (m && p == m->gameplay_process) {
    result = n->gameplay->gameplay_close(n->gameplay->context, p);
  } else {
    if (!p->ops || !p->ops->destroy) return ZARN_ENOTSUP;
    // Only the current process is stopped before it is destroyed. stop_called survives between
    // calls, so a destroy that has to be tried again does not stop the process twice.
    if (current && !r->stop_called) {
      if (!p->ops->stop) return ZARN_ENOTSUP;
      if (!m || p->owner != m->host->actor) return ZARN_EPERM;
      uint64_t stopped = p->ops->stop(p);
      int32_t error = engine_result_error(stopped);
      if (!engine_result_flag(stopped, ENGINE_RESULT_STOPPED_SHIFT)) return or_code(error, ZARN_EBUSY);
      latch(&r->stop_error, error);
      r->stop_called = 1;
    }
    result = p->ops->destroy(p);
    if (!engine_result_flag(result, ENGINE_RESULT_DONE_SHIFT)) return or_code(engine_result_error(result), ZARN_EIO);
  }
  int32_t error = engine_result_error(result);
  if (!engine_result_flag(result, ENGINE_RESULT_DONE_SHIFT)) return or_code(error, ZARN_EBUSY);
  // The first failing process fills first_error and the next fills second_error: codes 5, 0, 12
  // leave 5 and 12, and later ones are dropped.
  latch(r->first_error ? &r->second_error : &r->first_error, error);
  if (m && p == m->gameplay_process) m->gameplay_process = nullptr;
  if (*slot == p) *slot = nullptr;
  r->stop_called = 0;
  return 0;
}

// The first latched error, then the second, then the first stop error.
int latched(const GameProcessesRetire* r) {
  return r->first_error ? r->first_error : (r->second_error ? r->second_error : r->stop_error);
}

// A gameplay context or a running worker job also counts as left over, although no state of the
// loop below is devoted to either.
bool nothing_left(const GameLoop* loop, const ModuleLinks* l, const GameModule* m) {
  bool job = loop->source && loop->links && loop->links->source_worker_current_job(loop->links->context, loop->source);
  return !loop->current && !loop->next && !l->frontend_a && !l->frontend_b && !l->owned_process &&
         !(m && (m->gameplay_process || m->gameplay_context)) && !job;
}

}  // namespace

// The record must begin with state 0 and be passed again on each retry, since it holds the
// progress and the latched errors.
int game_module_processes_retire(GameProcessesRetire* r, GameBridgeRecord* b, ModuleLinks* l, int* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  if (!r || !b || !l) return ZARN_EINVAL;
  GameLoop* loop = &b->loop;
  GameModule* m = l->services.module;
  // This answer comes before the owner check, so a call with nothing to retire sets done on any
  // thread. Errors from earlier rounds are still returned.
  if (nothing_left(loop, l, m)) {
    r->bridge = b;
    r->links = l;
    *done = 1;
    return latched(r);
  }
  if (!loop->host || !host_context_is_owner(loop->host)) return ZARN_EPERM;
  GameModule* current = game_module_current_get();
  if ((current && (current != m || current->bridge != b)) || l->loop != loop || !l->loop->neighbours) {
    return ZARN_EINVAL;
  }
  if (loop->source && loop->links->source_worker_current_job(loop->links->context, loop->source)) return ZARN_EBUSY;
  // One process in both loop slots would be retired twice, because clearing the current slot
  // leaves next pointing at it. An owned process that is also a frontend or gameplay one is
  // refused below for the same reason.
  if (loop->current && loop->current == loop->next) return ZARN_EBUSY;
  if (l->owned_process && (l->owned_process == l->frontend_a || l->owned_process == l->frontend_b ||
                           (m && l->owned_process == m->gameplay_process))) {
    return ZARN_ENOTSUP;
  }
  r->bridge = b;
  r->links = l;
  for (;;) {
    int rc = 0;
    switch (r->state) {
      case 0:
        rc = process_retire(r, l, m, &loop->current, true);
        if (rc) return rc;
        break;
      case 1:
        rc = process_retire(r, l, m, &loop->next, false);
        break;
      case 2:
        rc = process_retire(r, l, m, &l->frontend_b, false);
        break;
      case 3:
        rc = process_retire(r, l, m, &l->frontend_a, false);
        break;
      case 4:
        rc = process_retire(r, l, m, &l->owned_process, false);
        break;
      case 5:
        if (m) rc = process_retire(r, l, m, &m->gameplay_process, false);
        break;
      default:
        // If a slot is still filled or a job is running, the state stays at 6, so the next call
        // only looks again and does not repeat the earlier states.
        if (!nothing_left(loop, l, m)) return ZARN_EBUSY;
        *done = 1;
        return latched(r);
    }
    if (rc) return rc;
    ++r->state;
  }
}
