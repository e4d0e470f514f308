/*
 * Owns the whole sound output of a module: it attaches the block provider, core, blob table,
 * output, DSP, mix ring, channel group and mix thread in that order, and detaches them in
 * resumable stages. A failed attach leaves the built parts in the device, and the running flag
 * decides which of two teardowns takes them away. Stage numbers and cursors in the device let a
 * teardown that met something busy go on at the same place. Periodic hooks run from the host's
 * notification while the device is attached.
 */
#include "audio/engine/core/sound_device.h"

#include <string.h>

#include "audio/engine/voice/sound_play.h"
#include "audio/engine/voice/sound_voice.h"
#include "host/common/status.h"

const SoundI3dl2 SOUND_I3DL2_GENERIC = {SOUND_I3DL2_ALL, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f,
                                        200,             0.011f, 100.0f, 100.0f, 5000.0f};
const SoundI3dl2 SOUND_I3DL2_PADDED_CELL = {SOUND_I3DL2_ALL, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f,
                                            207,             0.002f, 100.0f, 100.0f, 5000.0f};

namespace {

const float kPhaseStep = 0.5f;

const SoundOutputOps* ops() { return sound_neighbours()->output; }

SoundDeviceStepFault g_fault = nullptr;
void* g_fault_context = nullptr;

// Lets an installed function make a named step fail; with none installed the steps go ahead.
int fault(const char* step) { return g_fault ? g_fault(g_fault_context, step) : ZARN_OK; }

void latch_hook_error(SoundDevice* d, int32_t error) {
  int32_t none = 0;
  // The exchange succeeds only while the stored value is 0, so the first error wins even when
  // several threads report one.
  if (error != 0) d->hook_error.compare_exchange_strong(none, error);
}

void latch(int32_t* slot, int error) {
  if (*slot == 0 && error != 0) *slot = error;
}

// The result needs no handling here, since sound_device_hooks_run keeps the first error in the
// device.
uint32_t periodic(void* data, uint32_t, uint32_t) {
  sound_device_hooks_run((SoundDevice*)data);
  return 0;
}

bool any_part(const SoundDevice* d) {
  return d->attached || d->thread || d->core || d->output || d->provider || d->dsp.dsp || d->group;
}

// Passed as the callback of audio_output_call_idle in sound_dsp_apply, after the parameters were
// computed.
int apply_locked(void* argument) {
  SoundDspRecord* dsp = (SoundDspRecord*)argument;
  return ops()->output_dsp_set_params(ops()->context, dsp->dsp, &dsp->params);
}

// The teardown's DSP stage: the padded cell, no engine send, and every playing record's
// send recomputed.
int dsp_stage(SoundDevice* d) {
  if (!d->core || !d->core->engine || !d->dsp.dsp) return ZARN_EINVAL;
  SoundEngine* e = d->core->engine;
  // Resets the cursor once per teardown. A repeated call finds the flag set and goes on at the
  // record where the last one stopped.
  if (!d->dsp_started) {
    d->dsp_cursor = 0;
    d->dsp_error = 0;
    d->dsp_started = 1;
  }
  if (d->dsp_stage == 0) {
    int rc = sound_dsp_apply(&d->dsp, &SOUND_I3DL2_PADDED_CELL);
    if (rc != 0) return rc;
    d->dsp_stage = 1;
  }
  if (d->dsp_stage == 1) {
    int rc = sound_engine_lock(e);
    if (rc != 0) return rc;
    // Cleared in a stage before the record pass, so each send is recomputed with the engine's
    // level already at 0.
    e->send_level = 0;
    rc = sound_engine_unlock(e);
    if (rc != 0) return rc;
    d->dsp_stage = 2;
  }
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  for (; e->records && d->dsp_cursor < e->record_count; ++d->dsp_cursor) {
    uint64_t i = d->dsp_cursor;
    const SoundEngineVoiceRecord* r = &e->records[i];
    int step = ZARN_OK;
    if (r->kind == SOUND_RECORD_FREE) continue;
    if (r->kind == SOUND_RECORD_INSTANCE) {
      // A sound can hold several records. Acting only at its first one handles it once: with
      // records 4 and 5 it is updated at 4 and skipped at 5.
      if (r->instance && r->instance->records[0] == i) step = sound_instance_update_send_held(&d->core->table, r->instance);
    } else if (r->kind == SOUND_RECORD_VOICE) {
      if (r->voice && r->voice->records[0] == i) step = sound_voice_update_send(r->voice);
    } else {
      step = ZARN_ENOTSUP;
    }
    if (step != 0) {
      latch(&d->dsp_error, step);
      sound_engine_unlock(e);
      // The cursor has not moved past this record, so the next call tries the same one again.
      return step;
    }
  }
  return sound_engine_unlock(e);
}

// Stage 2: every instance still playing is stopped at its first record.
int stop_instances(SoundDevice* d) {
  SoundEngine* e = d->core->engine;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  for (; e->records && d->voice_cursor < e->record_count; ++d->voice_cursor) {
    uint64_t i = d->voice_cursor;
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind == SOUND_RECORD_FREE) continue;
    // Only instances are expected by now. Any other kind in use stops the teardown at this stage.
    if (r->kind != SOUND_RECORD_INSTANCE) {
      sound_engine_unlock(e);
      return ZARN_ENOTSUP;
    }
    if (!r->instance || r->instance->records[0] != i) continue;
    rc = sound_instance_stop_held(&d->core->table, r->instance);
    if (rc != 0) {
      sound_engine_unlock(e);
      return rc;
    }
  }
  return sound_engine_unlock(e);
}

// Stage 3: every blob of the table through the voice source layer.
int release_blobs(SoundDevice* d) {
  for (; d->blobs.entries && d->blob_cursor < d->blobs.entry_count; ++d->blob_cursor) {
    if (!d->blobs.entries[d->blob_cursor].blob) continue;
    BankReleaseResult r = {};
    voice_source_release_blob(&r, &d->blobs, &d->core->table, &d->voice_setup, (int32_t)d->blob_cursor);
    // A busy blob is tried again from the same cursor. Other errors are recorded and the pass goes
    // on, so one bad blob does not hold up the rest.
    if (r.error == ZARN_EBUSY) return ZARN_EBUSY;
    latch(&d->first_error, r.error);
  }
  return ZARN_OK;
}

// The group's release pass and its end; 16 (or the pass's error) while channels remain.
int release_group(SoundDevice* d) {
  if (!d->group) return ZARN_OK;
  ChannelReleaseResult record = {};
  ChannelReleaseAllResult all = {};
  int rc = channel_group_release_all(d->group, &record, &all);
  // done decides here and not rc: a finished pass may still carry errors, which are recorded
  // before the group is destroyed.
  if (!all.done) return rc != 0 ? rc : ZARN_EBUSY;
  latch(&d->first_error, all.first_error);
  latch(&d->second_error, all.second_error);
  return channel_group_destroy(d->group);
}

// The output goes first because the DSP is attached to it and it was created on the provider.
// dsp.output is cleared too, as sound_dsp_init refuses a record that is still bound.
int destroy_output_side(SoundDevice* d) {
  int first = ZARN_OK;
  if (d->output) {
    int rc = ops()->audio_output_destroy(ops()->context, &d->output);
    if (rc != 0) return rc;
    d->output = nullptr;
    d->dsp.output = nullptr;
  }
  if (d->dsp.dsp) {
    int rc = sound_dsp_free(&d->dsp, nullptr);
    if (rc != 0) return rc;
  }
  if (d->provider) {
    int rc = shared_block_provider_destroy(&d->provider);
    if (rc != 0) return rc;
  }
  return first;
}

int destroy_blob_table(SoundDevice* d) {
  if (!d->blobs.entries) return ZARN_OK;
  // Read before the table is destroyed and stored only when that worked.
  uint32_t touched = d->blobs.touched;
  int error = 0;
  if (!bank_blob_table_destroy(&d->blobs, &error)) return error != 0 ? error : ZARN_EBUSY;
  d->blobs_touched = touched;
  return ZARN_OK;
}

// 16 until the mix thread has seen the stop and finished: a period may pass before it
// does, which the teardown's caller waits out between its calls rather than inside one.
int stop_thread(SoundDevice* d) {
  d->thread_ending = 0;
  if (!d->thread) return ZARN_OK;
  int rc = fault("thread_stop");
  if (rc != 0) return rc;
  int result = 0;
  rc = mix_thread_stop_step(&d->thread, &result);
  // Set only while the thread is still finishing, which sets this wait apart from the other
  // reasons for ZARN_EBUSY.
  d->thread_ending = rc == ZARN_EBUSY;
  if (rc != 0) return rc;
  latch(&d->thread_error, result);
  return ZARN_OK;
}

// Teardown of a device that ran; each stage resumes where it stopped.
int teardown_running(SoundDevice* d) {
  if (!d->dsp_reset) {
    int rc = dsp_stage(d);
    if (rc != 0) return rc;
    d->dsp_reset = 1;
  }
  if (d->stage == 0) {
    int rc = release_group(d);
    if (rc != 0) return rc;
    d->stage = 1;
  }
  if (d->stage == 1) {
    MixQuiesceResult q = {};
    int rc = mix_thread_quiesce(&d->control, &q);
    if (!q.done) return rc != 0 ? rc : ZARN_EBUSY;
    latch(&d->first_error, q.error);
    latch(&d->second_error, q.second_error);
    d->stage = 2;
  }
  if (d->stage == 2) {
    int rc = stop_instances(d);
    if (rc != 0) return rc;
    d->stage = 3;
  }
  if (d->stage == 3) {
    int rc = release_blobs(d);
    if (rc != 0) return rc;
    d->stage = 4;
  }
  int rc = stop_thread(d);
  if (rc != 0) return rc;
  if (d->core) {
    rc = sound_core_close(d->core);
    if (rc != 0) return rc;
    // Read from the field because sound_core_engine answers null once the core is closed.
    SoundEngine* e = d->core->engine;
    if (e) {
      rc = sound_engine_lock(e);
      if (rc != 0) return rc;
      if (e->records) rc = sound_engine_release_voice_records(e);
      // The blobs stay if the voice records could not be released; the next call then tries both
      // again.
      int blob_rc = rc == 0 ? destroy_blob_table(d) : ZARN_OK;
      int unlocked = sound_engine_unlock(e);
      if (rc == 0) rc = blob_rc;
      if (rc == 0) rc = unlocked;
      if (rc != 0) return rc;
    }
    rc = sound_core_destroy(&d->core);
    if (rc != 0) return rc;
  }
  d->voice_setup.engine = nullptr;
  d->dsp_stage = 0;
  d->dsp_started = 0;
  // Cleared before the output side is destroyed. If that fails, the next detach takes
  // teardown_partial, which skips the missing parts and finishes the output side.
  d->attached = d->running = d->dsp_reset = d->streams_ready = 0;
  d->stage = 0;
  d->voice_cursor = d->blob_cursor = 0;
  return destroy_output_side(d);
}

// Teardown of a device whose attach stopped before it ran.
int teardown_partial(SoundDevice* d) {
  int rc = stop_thread(d);
  if (rc != 0) return rc;
  rc = release_group(d);
  if (rc != 0) return rc;
  rc = destroy_blob_table(d);
  if (rc != 0) return rc;
  if (d->core) {
    rc = sound_core_destroy(&d->core);
    if (rc != 0) return rc;
  }
  d->voice_setup.engine = nullptr;
  rc = destroy_output_side(d);
  if (rc != 0) return rc;
  d->attached = d->streams_ready = 0;
  return ZARN_OK;
}

}  // namespace

// Returns at the first failure without undoing anything; the caller then runs sound_device_detach
// until it is done. Attaching again is possible after that, with the same context and module
// unless sound_device_unregister has cleared them.
int sound_device_attach(SoundDevice* d, HostContext* context, GameModule* module, FileService* files,
                        const void* dsp_settings) {
  if (!d || !context || !module || !files || !host_context_is_owner(context)) return ZARN_EINVAL;
  // Refuses while parts remain, while another context or module is bound, or while a requested
  // detach has not finished.
  if (any_part(d) || (d->context && d->context != context) || (d->module && d->module != module) ||
      (d->retire_requested && !d->retired)) {
    return ZARN_EBUSY;
  }
  d->first_error = d->second_error = 0;
  d->thread_error = 0;
  d->hook_error.store(0);
  d->retired = 0;
  d->retire_requested = 0;
  d->context = context;
  d->module = module;
  // The registration outlives a detach, so a second attach must not register again. Until attached
  // is set, the notification finds nothing to run.
  if (!d->periodic_registered) {
    d->periodic_registered = (uint8_t)host_context_notify_register(context, periodic, d, 0, 1);
  }
  if (!d->retire_registered) {
    const SoundModuleOps* m = sound_neighbours_module();
    int registered = 0;
    int rc = m->add_retire_hook(m->context, module, sound_device_retire_callback, d, &registered);
    if (rc != 0) return rc;
    d->retire_registered = registered ? 1 : 0;
  }
  int rc = fault("provider");
  if (rc == 0) rc = shared_block_provider_create(&d->provider);
  if (rc != 0) return rc;
  random_seed(&d->random, d->seed);
  d->attached = 1;
  rc = fault("core");
  if (rc == 0) rc = sound_core_create(&d->core, &d->shared);
  if (rc != 0) return rc;
  SoundEngine* e = d->core->engine;
  if (!e) return ZARN_EINVAL;
  int error = 0;
  rc = fault("blob_table");
  if (rc != 0) return rc;
  if (!bank_blob_table_init(&d->blobs, e, SOUND_DEVICE_BLOBS, &error)) return error != 0 ? error : ZARN_EIO;
  d->voice_setup.engine = e;
  rc = ops()->audio_output_create(ops()->context, d->provider, &d->output);
  if (rc != 0) return rc;
  rc = sound_dsp_init(&d->dsp, dsp_settings);
  if (rc != 0) return rc;
  // Needs both the DSP and the output, so it follows their creation.
  rc = sound_dsp_bind_output(&d->dsp, d->output);
  if (rc != 0) return rc;
  rc = fault("ring");
  if (rc == 0) rc = sound_core_start_mix_ring(d->core, d->provider);
  if (rc != 0) return rc;
  rc = fault("group");
  if (rc == 0) rc = channel_group_init(&d->channels, d, e, files, &d->core->feed, SOUND_DEVICE_CHANNELS);
  if (rc != 0) return rc;
  rc = fault("control");
  if (rc == 0) rc = mix_thread_control_init(&d->control, e, &d->core->table, d->core, kPhaseStep);
  if (rc != 0) return rc;
  d->streams_ready = 1;
  int priority_error = 0;
  rc = fault("thread");
  if (rc == 0) rc = mix_thread_start(&d->thread, &d->control, &priority_error);
  if (rc != 0) return rc;
  rc = fault("start_output");
  if (rc == 0) rc = sound_engine_start_output(e);
  if (rc != 0) return rc;
  // Set last, so a failure in any step above is cleaned up by teardown_partial.
  d->running = 1;
  return ZARN_OK;
}

// Called again while it fails with out->done at 0. A finished detach also returns the first error
// it met, so done and not the return value tells whether the device is down.
int sound_device_detach(SoundDevice* d, SoundDetachResult* out) {
  if (out) *out = SoundDetachResult{};
  if (!d || !out) return ZARN_EINVAL;
  // Turns away a detach made from inside a running teardown.
  if (d->teardown_busy) return ZARN_EBUSY;
  if (d->retired) {
    out->done = 1;
    return ZARN_OK;
  }
  d->teardown_busy = 1;
  // Blocks sound_device_attach until this detach has finished.
  d->retire_requested = 1;
  int rc = d->running ? teardown_running(d) : teardown_partial(d);
  d->teardown_busy = 0;
  if (rc != 0) return rc;
  // The thread's own result is reported only when the teardown recorded no error.
  int32_t first = d->first_error != 0 ? d->first_error : d->thread_error;
  out->done = 1;
  out->first_error = first;
  out->second_error = d->second_error;
  // Later calls answer done at once, without the errors, which were handed out this time and are
  // cleared below. A new attach resets the flag.
  d->retired = 1;
  d->first_error = d->second_error = d->thread_error = 0;
  return first;
}

int sound_device_retire_callback(void* argument) {
  SoundDevice* d = (SoundDevice*)argument;
  SoundDetachResult r = {};
  int rc = sound_device_detach(d, &r);
  // The hook stays registered until the detach is done. An error of the detach takes precedence
  // over one from the removal.
  if (r.done && d->retire_registered) {
    const SoundModuleOps* m = sound_neighbours_module();
    int removed = m->remove_retire_hook(m->context, d->module, sound_device_retire_callback, d);
    d->retire_registered = 0;
    if (rc == 0) rc = removed;
  }
  return rc;
}

int sound_device_unregister(SoundDevice* d) {
  if (!d || !d->context) return ZARN_EINVAL;
  // A device taken down by sound_device_detach alone still has its retire hook and is refused here
  // until sound_device_retire_callback has removed it.
  if (any_part(d) || d->retire_registered) return ZARN_EBUSY;
  if (d->periodic_registered) {
    host_context_notify_unregister(d->context, periodic, d);
    d->periodic_registered = 0;
  }
  d->context = nullptr;
  d->module = nullptr;
  return ZARN_OK;
}

// Duplicates are accepted: a pair added twice runs twice and needs two removals.
int sound_device_hook_add(SoundDevice* d, SoundDeviceHookFn fn, void* argument) {
  if (!d || !fn) return ZARN_EINVAL;
  if (d->hook_count >= SOUND_DEVICE_HOOKS) return ZARN_ENOSPC;
  d->hooks[d->hook_count++] = SoundDeviceHook{fn, argument};
  return ZARN_OK;
}

int sound_device_hook_remove(SoundDevice* d, SoundDeviceHookFn fn, void* argument) {
  if (!d) return ZARN_EINVAL;
  for (uint32_t i = 0; i < d->hook_count; ++i) {
    if (d->hooks[i].fn != fn || d->hooks[i].argument != argument) continue;
    // Closes the gap by shifting, so the remaining hooks keep their order: A, B, C without A
    // leaves B, C.
    for (uint32_t j = i + 1; j < d->hook_count; ++j) d->hooks[j - 1] = d->hooks[j];
    d->hooks[--d->hook_count] = SoundDeviceHook{};
    return ZARN_OK;
  }
  // Removing a hook that is not there counts as success.
  return ZARN_OK;
}

uint32_t sound_device_hook_count(const SoundDevice* d) { return d ? d->hook_count : 0; }

int sound_device_hooks_run(SoundDevice* d) {
  if (!d) return ZARN_EINVAL;
  if (!d->attached) return ZARN_OK;
  for (uint32_t i = 0; i < d->hook_count; ++i) {
    // After one error no hook runs any more, in this pass or later ones, until an attach resets
    // hook_error.
    if (d->hook_error.load() != 0) break;
    // Copied because the called function may add or remove hooks and so change the array.
    const SoundDeviceHook h = d->hooks[i];
    if (!h.fn) {
      latch_hook_error(d, ZARN_EINVAL);
      break;
    }
    latch_hook_error(d, h.fn(h.argument));
  }
  return d->hook_error.load();
}

// The record must hold no DSP and no output. The state is filled from the settings and the mix
// defaults before the DSP is created from it.
int sound_dsp_init(SoundDspRecord* dsp, const void* settings) {
  if (!dsp || dsp->dsp || dsp->output) return ZARN_EINVAL;
  const SoundOutputOps* o = ops();
  int rc = o->dsp_state_defaults(o->context, settings, &dsp->state);
  if (rc != 0) return rc;
  rc = o->dsp_mix_defaults(o->context, &dsp->state);
  if (rc != 0) return rc;
  dsp->listener = SOUND_I3DL2_GENERIC;
  dsp->listener.mask = SOUND_I3DL2_ALL;
  return o->output_dsp_create(o->context, &dsp->state, &dsp->dsp);
}

int sound_dsp_apply(SoundDspRecord* dsp, const SoundI3dl2* listener) {
  if (!dsp || !listener || !dsp->dsp) return ZARN_EINVAL;
  const SoundOutputOps* o = ops();
  dsp->listener = *listener;
  // The full mask marks all the listener's values for the computation, whatever mask the caller
  // passed. It is cleared afterwards on failure too.
  dsp->listener.mask = SOUND_I3DL2_ALL;
  int rc = o->dsp_compute_reverb(o->context, &dsp->state, &dsp->listener, &dsp->params);
  // The new parameters are handed over only if they were computed without error.
  if (rc == 0) rc = o->audio_output_call_idle(o->context, dsp->output, apply_locked, dsp);
  dsp->listener.mask = 0;
  return rc;
}

int sound_dsp_bind_output(SoundDspRecord* dsp, void* output) {
  if (!dsp || !output || dsp->output || !dsp->dsp) return ZARN_EINVAL;
  const SoundOutputOps* o = ops();
  SoundDspLink link = {};
  int rc = o->output_dsp_hooks(o->context, dsp->dsp, &link);
  if (rc != 0) return rc;
  rc = o->audio_output_attach_dsp(o->context, output, &link);
  if (rc != 0) return rc;
  // Stored only after the attachment succeeded, so a failed bind can be repeated.
  dsp->output = output;
  return ZARN_OK;
}

int sound_dsp_free(SoundDspRecord* dsp, void* output) {
  if (!dsp) return ZARN_EINVAL;
  // Refuses when the caller names an output while the record is still bound. The teardown passes
  // null and skips this test.
  if (output && dsp->output) return ZARN_EBUSY;
  if (dsp->dsp) {
    int rc = ops()->output_dsp_destroy(ops()->context, &dsp->dsp);
    if (rc != 0) return rc;
    dsp->dsp = nullptr;
  }
  return ZARN_OK;
}

// A null function switches the step faults off again.
void sound_device_step_fault_install(SoundDeviceStepFault fn, void* context) {
  g_fault = fn;
  g_fault_context = context;
}

// Answers null before the table is set up. The pointer leads into the device itself, so it is
// valid only as long as the device.
BankBlobTable* sound_device_blob_table(SoundDevice* d) { return d && d->blobs.engine ? &d->blobs : nullptr; }

PatchListeners* sound_device_voice_setup(SoundDevice* d) { return d && d->voice_setup.engine ? &d->voice_setup : nullptr; }
