// The boot service's retirement: release what the start brought up, then the archives,
// then the audio archives, then the service itself.
#include <stdlib.h>

#include "files/boot/boot_internal.h"
#include "files/boot/boot_service.h"
#include "host/common/status.h"

namespace {

const BootNeighbours* ops() { return boot_neighbours(); }

bool busy_code(int32_t code) { return code == ZARN_EAGAIN || code == ZARN_EBUSY; }

// What every step answers first: 1 off the engine thread, 16 while the sound system is
// lent out or the worker runs a job.
int32_t step_gate(const BootService* s) {
  if (!boot_on_owner(s)) return ZARN_EPERM;
  SourceWorker* worker = boot_worker(s);
  if (s->sound_borrowed || (worker && source_worker_current_job(worker))) return ZARN_EBUSY;
  return 0;
}

// 1 while something still uses what the release would take down.
int in_use(const BootService* s) {
  const BootNeighbours* n = ops();
  if (s->script_host && n->script_host_busy(n->context, s->script_host)) return 1;
  BootBridgeState bridge;
  if (boot_bridge_state(s, &bridge) != 0 || !bridge.input_closed || !bridge.input_retired) return 1;
  if (s->services->fonts) return 1;
  if (s->read_queue.service) {
    for (const AsyncReadChannel& c : s->read_queue.channels) {
      if (c.request || c.package >= 0) return 1;
    }
  }
  return 0;
}

// Settles one release call: its failure is latched (a busy answer is not a failure), and
// the step stops at an unfinished release so the next pass resumes there.
bool settled(BootService* s, int finished, int32_t code, int32_t unfinished_code, int32_t* pending) {
  if (!finished && code == 0) code = unfinished_code;
  if (code && !busy_code(code)) boot_latch(&s->first_release_error, code);
  if (!finished) *pending = code;
  return finished != 0;
}

// The releases, in order; 0 when all finished, else why the next pass is needed.
int32_t release_all(BootService* s) {
  const BootNeighbours* n = ops();
  int32_t pending = 0;
  int32_t code = 0;
  // The read queue first: closing its walkers hands their leaves back to the script host
  // and the slot tables, which must still be there.
  if (s->read_queue.service) {
    bool done = async_read_queue_shutdown(&s->read_queue, &code);
    boot_latch(&s->first_release_error, s->read_queue.first_error);
    if (!settled(s, done, code, ZARN_EBUSY, &pending)) return pending;
  }
  if (s->script_host && !s->master_released) {
    code = 0;
    if (!settled(s, n->script_host_release_master(n->context, s->script_host, &code), code, ZARN_EBUSY, &pending)) {
      return pending;
    }
    s->master_released = 1;
  }
  if (s->handlers) {
    code = 0;
    int done = n->script_handlers_uninstall(n->context, s->script_host, &s->handlers, &code);
    if (!settled(s, done, code, ZARN_EBUSY, &pending)) return pending;
    s->handlers = nullptr;
  }
  if (s->sound_slots) {
    code = 0;
    int done = n->sound_bank_slots_release(n->context, &s->sound_slots, &code);
    if (!settled(s, done, code, ZARN_EBUSY, &pending)) return pending;
    s->sound_slots = nullptr;
  }
  // The manager's loader is bound to the slot table and holds it in use until released.
  if (s->animation && !s->animation_released) {
    code = 0;
    int done = n->anim_manager_release(n->context, s->animation, s->file_service, &code);
    if (!settled(s, done, code, ZARN_EBUSY, &pending)) return pending;
    s->animation_released = 1;
  }
  if (s->anim_slots) {
    code = 0;
    int done = n->anim_slot_table_release(n->context, &s->anim_slots, &code);
    if (!settled(s, done, code, ZARN_EIO, &pending)) return pending;
    s->anim_slots = nullptr;
  }
  if (s->script_host) {
    for (uint32_t slot = 0; slot < BOOT_SCRIPT_REGISTRY_SLOTS; ++slot) {
      const void* object = n->script_object_registry_get(n->context, s->script_host, slot);
      if (!object) continue;
      if (object != s) {
        // Another owner's object is not ours to remove.
        boot_latch(&s->first_release_error, ZARN_ENOTSUP);
        continue;
      }
      code = 0;
      int done = n->script_object_registry_remove(n->context, s->script_host, slot, &code);
      if (!settled(s, done, code, ZARN_EBUSY, &pending)) return pending;
    }
  }
  return 0;
}

// Step 2 needs the release done and the renderer gone.
int archives_free(const BootService* s) {
  return s->released && !s->services->renderer && !s->services->draw_context;
}

// Step 3 needs step 2 done and the sound objects holding nothing.
int audio_free(const BootService* s) {
  const BootNeighbours* n = ops();
  return s->archives_unmounted && !n->sound_system_holds(n->context, s->sound.system) &&
         !n->sound_world_holds(n->context, s->sound.world);
}

// One unmount step: done at once when marked, 16 until its turn, then the unmount, whose
// failure is latched and left for the next pass to retry.
int unmount_step(BootService* s, int32_t BootService::*mark, int (*ready)(const BootService*),
                 bool (*unmount)(ArchiveSet*), int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!s) return boot_fail(error, ZARN_EINVAL);
  int32_t gate = step_gate(s);
  if (gate) return boot_fail(error, gate);
  if (s->*mark) return 1;
  if (!ready(s)) return boot_fail(error, ZARN_EBUSY);
  if (s->archives.service && !unmount(&s->archives)) {
    int32_t code = boot_archive_error(&s->archives);
    boot_latch(&s->first_step_error, code);
    return boot_fail(error, code);
  }
  s->*mark = 1;
  return 1;
}

}  // namespace

int boot_service_release(BootService* s, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!s) return boot_fail(error, ZARN_EINVAL);
  int32_t gate = step_gate(s);
  if (gate) return boot_fail(error, gate);
  if (s->released) return 1;
  if (s->read_queue.service) boot_latch(&s->first_release_error, s->read_queue.first_error);
  if (in_use(s)) return boot_fail(error, ZARN_EBUSY);
  s->retiring = 1;
  s->started = 0;
  const BootNeighbours* n = ops();
  if (s->script_host_attached && !s->detach_begun) {
    int32_t code = 0;
    if (!n->game_module_script_host_detach_begin(n->context, s->services->module, s->script_host, &code)) {
      return boot_fail(error, boot_or(code, ZARN_EBUSY));
    }
    s->detach_begun = 1;
  }
  if (s->script_host && s->handlers && n->script_handlers_busy(n->context, s->script_host, s->handlers)) {
    return boot_fail(error, ZARN_EBUSY);
  }
  int32_t pending = release_all(s);
  if (pending) return boot_fail(error, pending);
  if (s->script_host) n->script_host_clear_pending(n->context, s->script_host);
  if (s->script_host_attached) {
    n->game_module_script_host_detach_end(n->context, s->services->module, s->script_host);
    s->script_host_attached = 0;
  }
  if (s->script_host) n->script_host_close(n->context, &s->script_host);
  s->script_host = nullptr;
  s->released = 1;
  return s->first_release_error ? boot_fail(error, s->first_release_error) : 1;
}

int boot_service_unmount_archives(BootService* s, int32_t* error) {
  return unmount_step(s, &BootService::archives_unmounted, archives_free, archive_set_unmount, error);
}

int boot_service_unmount_audio(BootService* s, int32_t* error) {
  return unmount_step(s, &BootService::audio_unmounted, audio_free, archive_set_unmount_audio, error);
}

int boot_service_retire(BootService* s, BootResult* result) {
  if (!result) return ZARN_EINVAL;
  *result = BootResult{};
  if (!s) return ZARN_EINVAL;
  int32_t code = 0;
  boot_service_release(s, &code);
  result->released = s->released;
  result->first_step_error = s->first_step_error;
  result->first_release_error = s->first_release_error;
  if (s->released) return s->first_release_error;
  return boot_or(code, ZARN_EBUSY);
}

int32_t boot_service_error(const BootService* s) {
  if (!s) return ZARN_EINVAL;
  if (s->first_release_error) return s->first_release_error;
  return boot_or(s->archives.sticky_error, s->archives.last_error);
}

int boot_service_destroy(BootService** slot, int32_t* error) {
  if (!error) return 0;
  *error = 0;
  if (!slot) return boot_fail(error, ZARN_EINVAL);
  BootService* s = *slot;
  if (!s) return 1;
  if (!boot_on_owner(s)) return boot_fail(error, ZARN_EPERM);
  if (!s->audio_unmounted) return boot_fail(error, ZARN_EBUSY);
  free(s);
  *slot = nullptr;
  return 1;
}
