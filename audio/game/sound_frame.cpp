// The sound frame, its world frame, and the close, reset and stop that end a cycle.
#include "audio/game/sound_frame.h"

#include <inttypes.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/mix_buses.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/sound_pause.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_update.h"
#include "audio/game/step_fold.h"
#include "audio/game/world/sound_triggers.h"
#include "game/loop/game_module.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

constexpr float kFrontendStep = 0.02f;
constexpr float kDuckReleaseSeconds = 0.5f;

// The unbuilt entries clear their results before refusing, because phase_loader looks at latched
// before it looks at the return code.
int unbuilt_poll(void*, SoundBankLoader*, int32_t* latched) {
  if (latched) *latched = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_poll_finish(void*, SoundBankLoader*) { return ZARN_ENOTSUP; }
int unbuilt_load(void*, SoundBankLoader*, BankSlotTable*, FileService*, uint32_t, const char*, int32_t,
                 int32_t* taken) {
  if (taken) *taken = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_lightning(void*, GameRenderer*, int32_t* flashed) {
  if (flashed) *flashed = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_groups(void*, SoundWorld*, int64_t* count) {
  if (count) *count = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_update(void*, SoundSystem*, GameModule*, float) { return ZARN_ENOTSUP; }
int unbuilt_drain(void*, SoundSystem*, StepResult* out) {
  if (out) *out = StepResult{};
  return ZARN_ENOTSUP;
}

// The table in force until another is installed. Under it, a frame that reaches lightning_take
// fails with ZARN_ENOTSUP, and sound_system_frame latches that.
const SoundFrameOps kUnbuilt = {
    .context = nullptr,
    .bank_loader_poll = unbuilt_poll,
    .bank_loader_poll_finish = unbuilt_poll_finish,
    .bank_load = unbuilt_load,
    .lightning_take = unbuilt_lightning,
    .world_group_count = unbuilt_groups,
    .gameplay_sound_update = unbuilt_update,
    .gameplay_sounds_drain = unbuilt_drain,
};

const SoundFrameOps* g_ops = &kUnbuilt;

// Counts 0 as well: it separates answers that need no latching or printing from real failures.
bool busy(int rc) { return rc == 0 || rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Sets the block up on first use, so entry points need no separate creation step.
SoundFrameBlock* block_of(SoundSystem* s) {
  SoundFrameBlock* f = &s->frame;
  if (!f->made) sound_frame_block_init(f);
  return f;
}

// 22 and 1: the record must be its services' live one on the owner thread.
int entry_check(const SoundSystem* s) {
  if (!s || !s->services || sound_system_live(s->services) != s || !s->services->context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

// The error of the work done under the lock wins; the unlock's own code is returned only when that
// work succeeded.
int unlock_with(SoundEngine* e, int rc) {
  int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

// Any of these refuses a frame outright, whereas overlay_switching has one exception, at the end
// of the gameplay phase.
bool ui_hook_switching(const SoundPauseHooks& h) {
  return h.pause_state == 1 || h.pause_release_phase != 0 || h.pause_error != 0 || h.pause_second_error != 0;
}
bool overlay_switching(const SoundPauseHooks& h) { return h.overlay.state != 0 || h.overlay.release_state != 0; }

void print_failure(const SoundSystem* s, const SoundFrameBlock* f, int rc) {
  zarn_log("SOUND_FRAME_FAILURE error=%d phase=%u flash=%u group=%" PRIu64
           " gameplay_phase=%u duck=%u deferred=%d dispatch=%d latched=%d\n",
           rc, s->frame_phase, f->flash_state, s->group_cursor, f->gameplay_phase, (unsigned)s->duck,
           f->deferred_error, f->dispatch_error, s->latched_error);
}

// ---- the flash ---------------------------------------------------------------------------------

// The play of a decided flash under the engine lock. A failure leaves state 3 and answers
// its code; busy answers leave state 1 for the next call.
int flash_play(SoundSystem* s, SoundFrameBlock* f) {
  SoundHost* host = &s->host;
  SoundEngine* e = s->host_owner.engine;
  if (!e || !host->banks.instances || !host->slots || !host->banks.slots ||
      host->banks.count <= SOUND_FLASH_BANK_SLOT)
    return ZARN_EINVAL;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  // The handle outlives the cycle that played it, so an earlier thunder still held is stopped
  // before the new one. Clearing it at once keeps a retry from stopping it again.
  if (f->flash_handle >= 0) {
    SoundSlot* old = nullptr;
    rc = sound_slot_find(host, SOUND_SLOT_INSTANCE, f->flash_handle, &old);
    if (rc == 0 && old) {
      SoundStopStatus st = {};
      rc = sound_slot_stop(host, old, &st);
    }
    if (rc != 0) return unlock_with(e, rc);
    f->flash_handle = -1;
  }
  SoundParams* p = &host->params;
  // The flag and the depth record that a parameter frame belongs to the flash; flash_step and
  // flash_cleanup compare the depth before they pop it.
  if (!f->flash_params_pushed) {
    rc = sound_params_push(p);
    if (rc != 0) {
      // A busy push leaves the state at play, so the next call tries again; other errors end the
      // flash for good.
      if (!step_busy(rc)) f->flash_state = SOUND_FLASH_FAILED;
      return unlock_with(e, rc);
    }
    f->flash_params_pushed = 1;
    f->flash_params_depth = p->depth;
    float* gain = &s->mix.bus[SOUND_FLASH_MIX_BUS].final_gain;
    // The stack keeps a pointer to the bus gain, not its value, so the mix record must not move
    // while this frame is pushed.
    p->volume_scale[p->depth] = gain;
    rc = sound_params_scale_volume(p, *gain);
    if (rc != 0) {
      f->flash_state = SOUND_FLASH_FAILED;
      return unlock_with(e, rc);
    }
  }
  const int32_t d = p->depth;
  const BankSlot* b = &host->banks.slots[SOUND_FLASH_BANK_SLOT];
  const int32_t bank = b->state == 1 ? b->blob_index : -1;
  SoundResult r = {};
  sound_instrument_play(&r, host->blobs, host->banks.instances, host->listeners, host->random, bank,
                        SOUND_FLASH_INSTRUMENT, &p->frames[d], &f->flash_list);
  // Noted before the result is checked, so that after a failure flash_cleanup knows an instance
  // may have been started.
  f->flash_started = 1;
  f->flash_instance = r.code;
  // The code is the new instance's id. A negative id without an error would otherwise look like
  // success, so it becomes ZARN_EIO.
  if (r.error != 0 || r.code < 0) {
    f->flash_state = SOUND_FLASH_FAILED;
    return unlock_with(e, r.error != 0 ? r.error : ZARN_EIO);
  }
  SoundSlot* taken = nullptr;
  rc = sound_slot_acquire(host, r.code, bank, SOUND_FLASH_INSTRUMENT, p->volume[d], &taken);
  f->flash_slot = taken;
  if (rc != 0) {
    f->flash_state = SOUND_FLASH_FAILED;
    return unlock_with(e, rc);
  }
  if (taken) taken->bank = bank;
  rc = sound_params_pop(p);
  if (rc != 0) {
    f->flash_state = SOUND_FLASH_FAILED;
    return unlock_with(e, rc);
  }
  // On success the sound passes to flash_handle and the markers of unfinished work are cleared;
  // left set, they would make flash_dirty ask for a cleanup that stops the playing thunder.
  f->flash_params_pushed = 0;
  f->flash_handle = r.code;
  f->flash_started = 0;
  f->flash_slot = nullptr;
  f->flash_instance = -1;
  f->flash_state = SOUND_FLASH_DONE;
  return unlock_with(e, ZARN_OK);
}

// The thunder of this cycle: asked once per cycle, played once. A failed flash stays failed
// until the reset and the frame goes on without it.
int flash_step(SoundSystem* s, SoundFrameBlock* f) {
  AudioServices* audio = s->services;
  if (!audio->renderer) return ZARN_EINVAL;
  // The answer is kept in flash_state, so a cycle resumed after a busy phase does not ask the
  // renderer a second time.
  if (f->flash_state == SOUND_FLASH_UNDECIDED) {
    int32_t flashed = 0;
    const SoundFrameOps* ops = g_ops;
    int rc = ops->lightning_take(ops->context, audio->renderer, &flashed);
    if (rc != 0) return rc;
    f->flash_state = flashed ? SOUND_FLASH_PLAY : SOUND_FLASH_DONE;
  }
  if (f->flash_state != SOUND_FLASH_PLAY) return ZARN_OK;
  int rc = flash_play(s, f);
  if (rc == 0 || busy(rc)) return rc;
  f->flash_state = SOUND_FLASH_FAILED;
  // The frame goes on for the rest of the course, so the flash's parameter frame must not
  // stay on the stack under every later sound; the reset stops what the play left.
  SoundParams* p = &s->host.params;
  // Pops only when the flash's frame is on top. If it was pushed at depth 5 and the depth is now
  // 6, it stays for flash_cleanup.
  if (f->flash_params_pushed && p->depth == f->flash_params_depth && sound_params_pop(p) == 0)
    f->flash_params_pushed = 0;
  // Printed once here; the frame itself goes on.
  print_failure(s, f, rc);
  return ZARN_OK;
}

// ---- the phases --------------------------------------------------------------------------------

int phase_loader(SoundSystem* s, SoundFrameBlock* f) {
  if (!s->host.loader) return ZARN_EINVAL;
  // Set before the poll so that undo_phase finishes the poll even if this call fails.
  f->loader_polled = 1;
  const SoundFrameOps* ops = g_ops;
  int32_t latched = 0;
  int rc = ops->bank_loader_poll(ops->context, s->host.loader, &latched);
  // An error latched by the loader outranks the poll's return code, even when that is 0.
  if (latched != 0) return latched;
  return rc;
}

int phase_groups(SoundSystem* s) {
  SoundWorld* world = s->services->sound_world;
  int64_t count = 0;
  // Without a sound world (the front end) there are no groups to ask about.
  if (world) {
    const SoundFrameOps* ops = g_ops;
    int rc = ops->world_group_count(ops->context, world, &count);
    if (rc != 0) return rc;
  }
  // A negative count has to be refused here: cast to unsigned below, -1 would become a huge number
  // of groups.
  if (count < 0 || (count > 0 && (!world || !world->leaf))) return ZARN_EINVAL;
  const AudioDataOps* data = audio_data_ops();
  // The cursor lives in the system, so a retry resumes where it stopped. If group 2 of 5 is busy,
  // the next call starts at 2 and does not update 0 and 1 again.
  while (s->group_cursor < static_cast<uint64_t>(count)) {
    int rc = data->sound_world_leaf_group_update(data->context, world, static_cast<uint32_t>(s->group_cursor));
    if (rc != 0) return rc;
    ++s->group_cursor;
  }
  s->group_cursor = 0;
  return ZARN_OK;
}

int phase_speech_refresh(SoundSystem* s) {
  SoundEngine* e = s->host_owner.engine;
  if (!e) return ZARN_EINVAL;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  SpeechChannelStep st = {};
  rc = speech_channels_refresh(&s->speech_channels, &st);
  // The lock is released before the step's own result is judged. A first_error counts even if the
  // call returned 0, and unfinished work becomes busy so the phase runs again.
  rc = unlock_with(e, rc);
  if (rc == 0 && st.first_error != 0) rc = st.first_error;
  if (rc == 0 && !st.done) rc = ZARN_EBUSY;
  return rc;
}

int phase_duck(SoundSystem* s) {
  MixBuses* mix = &s->mix;
  if (mix->duck_mode == MIX_DUCK_NONE) return ZARN_OK;
  // duck_mode doubles as the index of the speech channel that caused the duck, so it must lie
  // below the channel count.
  if (!s->speech_channels.channels || mix->duck_mode >= s->speech_channels.count) return ZARN_EINVAL;
  SpeechItemState st = {};
  int rc = speech_channel_item_state(&s->speech_channels, mix->duck_mode, &st);
  if (rc != 0) return rc;
  const bool playing = st.state == 2;
  // The release waits until the channel has been seen playing. Speech that has not started leaves
  // ducking at 0 and changes nothing; once it has played and stopped, the gain returns to 1 over
  // half a second.
  if (mix->ducking && !playing) return sound_mix_duck(mix, MIX_DUCK_NONE, kDuckReleaseSeconds, 1.0f);
  if (!mix->ducking && playing) mix->ducking = 1;
  return ZARN_OK;
}

int phase_ramps(SoundSystem* s) {
  int rc = sound_mix_duck_step(&s->mix);
  if (rc != 0) return rc;
  return sound_mix_fade_step(&s->mix);
}

// A module without a gameplay, a gameplay process or a launch is in its front-end state.
int phase_gameplay(SoundSystem* s, float seconds) {
  GameModule* module = game_module_current_get();
  if (!module) return ZARN_EINVAL;
  if (module->gameplay_context) {
    const SoundFrameOps* ops = g_ops;
    return ops->gameplay_sound_update(ops->context, s, module, seconds);
  }
  // Reached without a gameplay context: a process that exists all the same is refused, and its
  // absence means there is nothing to update.
  return module->gameplay_process ? ZARN_EINVAL : ZARN_OK;
}

int run_phase(SoundSystem* s, SoundFrameBlock* f, float seconds) {
  switch (s->frame_phase) {
    case 0: return phase_loader(s, f);
    case 1: return phase_groups(s);
    // Held slots are still monitored, but with no time passing.
    case 2: return sound_slots_monitor(&s->host, s->slots_held ? 0.0f : seconds);
    case 3: return sound_music_update(s);
    // A pending language change skips the speech update, and the phase counts as done so the later
    // phases still run.
    case 4: return s->language_change_pending ? ZARN_OK : speech_update(&s->speech, s->services->speech_system);
    case 5: return phase_speech_refresh(s);
    case 6: return phase_duck(s);
    case 7: return phase_ramps(s);
    case 8: return phase_gameplay(s, seconds);
    default: return ZARN_EINVAL;
  }
}

// Runs what is left of a cycle. A nonzero answer returns with frame_open and frame_phase as they
// are, so the next call repeats that phase and not the ones before it; the flash is looked at
// first each time.
int frame_body(SoundSystem* s, SoundFrameBlock* f) {
  int rc = flash_step(s, f);
  if (rc != 0) return rc;
  while (s->frame_phase < SOUND_FRAME_PHASES - 1) {
    rc = run_phase(s, f, s->frame_step);
    if (rc != 0) return rc;
    ++s->frame_phase;
  }
  f->loader_polled = 0;
  // A failed flash keeps its state into later cycles, which then skip the thunder; other states go
  // back to undecided so the next cycle asks again.
  if (f->flash_state != SOUND_FLASH_FAILED) f->flash_state = SOUND_FLASH_UNDECIDED;
  s->frame_open = 0;
  s->frame_phase = 0;
  return ZARN_OK;
}

// ---- the close ---------------------------------------------------------------------------------

bool flash_dirty(const SoundFrameBlock* f) {
  // True when a flash left something to undo. Params, list, slot and started flag are tested
  // separately because flash_play can stop between any two of them.
  return f->flash_state == SOUND_FLASH_FAILED || f->flash_params_pushed || f->flash_list.count != 0 ||
         f->flash_list.handles != nullptr || f->flash_slot || f->flash_started;
}

// Undoes a flash in steps, each marker cleared once its step has worked, so a call repeated after
// a busy or failed answer carries on from there.
int flash_cleanup(SoundSystem* s, SoundFrameBlock* f) {
  SoundEngine* e = s->host_owner.engine;
  if (!e) return ZARN_ENODEV;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  SoundHost* host = &s->host;
  if (f->flash_slot) {
    SoundStopStatus st = {};
    rc = sound_slot_stop(host, f->flash_slot, &st);
    if (rc != 0) return unlock_with(e, rc);
    f->flash_slot = nullptr;
    // The slot's stop covers the instance too, so its id is dropped to keep the next step from
    // stopping it again.
    f->flash_instance = -1;
  }
  if (f->flash_started && f->flash_instance >= 0) {
    rc = sound_slot_stop_instance_by_id(host, f->flash_instance);
    if (rc != 0) return unlock_with(e, rc);
    f->flash_instance = -1;
  }
  if (f->flash_params_pushed) {
    // Another parameter frame lies on top; popping now would remove that one instead, so the
    // caller has to come back.
    if (host->params.depth != f->flash_params_depth) return unlock_with(e, ZARN_EBUSY);
    rc = sound_params_pop(&host->params);
    if (rc != 0) return unlock_with(e, rc);
    f->flash_params_pushed = 0;
  }
  if (f->flash_list.table || f->flash_list.handles || f->flash_list.count) {
    SoundListStop st = {};
    rc = sound_instance_list_stop(host->banks.instances, &f->flash_list, &st);
    if (rc != 0) return unlock_with(e, rc);
    if (!st.done) return unlock_with(e, ZARN_EBUSY);
  }
  f->flash_started = 0;
  f->flash_state = SOUND_FLASH_DONE;
  return unlock_with(e, ZARN_OK);
}

// Undoes the phase a cycle stopped in. 129 for phases 3 and 8, which cannot be undone.
int undo_phase(SoundSystem* s, SoundFrameBlock* f) {
  switch (s->frame_phase) {
    case 0: {
      // Without a poll in this cycle there is nothing to finish.
      if (!f->loader_polled || !s->host.loader) return ZARN_OK;
      const SoundFrameOps* ops = g_ops;
      return ops->bank_loader_poll_finish(ops->context, s->host.loader);
    }
    case 1: {
      SoundWorld* world = s->services->sound_world;
      if (!world) return ZARN_OK;
      const AudioDataOps* data = audio_data_ops();
      StepResult r = {};
      int rc = data->sound_world_leaf_group_finish(data->context, world, &r);
      if (rc != 0) return rc;
      return r.done ? r.error : ZARN_EBUSY;
    }
    case 2: {
      // Only a callback left pending needs undoing here. The loop restart must be finished and the
      // host idle before the slot at the cursor is stopped.
      if (!s->host.callback_pending) return ZARN_OK;
      StepResult r = {};
      int rc = loop_restart_finish(s, nullptr, &r);
      if (rc != 0) return rc;
      if (!r.done) return ZARN_EBUSY;
      if (s->host.busy) return ZARN_EBUSY;
      if (s->host.cursor >= SOUND_SLOTS || !s->host.slots) return ZARN_EINVAL;
      SoundEngine* e = s->host_owner.engine;
      if (!e) return ZARN_EINVAL;
      rc = sound_engine_lock(e);
      if (rc != 0) return rc;
      SoundStopStatus st = {};
      rc = sound_slot_stop(&s->host, &s->host.slots[s->host.cursor], &st);
      rc = unlock_with(e, rc);
      if (rc != 0) return rc;
      s->host.callback_pending = 0;
      s->host.pending_callback = SoundFrameCallback{};
      // Reset after the stop, which still needs the cursor to find its slot.
      s->host.cursor = 0;
      return ZARN_OK;
    }
    case 4: {
      int32_t done = 0;
      int rc = speech_reset(&s->speech, s->services->speech_system, &done);
      if (rc != 0) return rc;
      return done ? ZARN_OK : ZARN_EBUSY;
    }
    case 5: {
      SoundEngine* e = s->host_owner.engine;
      if (!e) return ZARN_EINVAL;
      int rc = sound_engine_lock(e);
      if (rc != 0) return rc;
      SpeechChannelStep st = {};
      rc = unlock_with(e, speech_channels_refresh_end(&s->speech_channels, &st));
      if (rc != 0) return rc;
      return st.done ? ZARN_OK : ZARN_EBUSY;
    }
    case 3:
    case 8:
      // The caller gets the error that stopped the cycle, if there is one. sound_frame_stop does
      // not come this way for these phases; it drains them.
      return s->latched_error != 0 ? s->latched_error : ZARN_ENOTSUP;
    default:
      return ZARN_OK;
  }
}

// The body of the reset and the stop: 0 when closed; else the step's code or 16.
int frame_close(SoundSystem* s) {
  if (s->frame_executing) return ZARN_EBUSY;
  SoundFrameBlock* f = block_of(s);
  // The flash is undone first, whether or not a cycle is open, because a failed one can outlast
  // the cycle it began in.
  if (flash_dirty(f)) {
    int rc = flash_cleanup(s, f);
    if (rc != 0) {
      // Keeps the first real error; busy answers are not latched, as a later call may succeed.
      if (!step_busy(rc) && s->latched_error == 0) s->latched_error = rc;
      return rc;
    }
  }
  if (s->frame_open) {
    int rc = undo_phase(s, f);
    // The cycle stays open on failure, so the close can be called again and repeats only this
    // undo, the flash being finished already.
    if (rc != 0) return rc;
    s->group_cursor = 0;
    f->loader_polled = 0;
    f->flash_state = SOUND_FLASH_UNDECIDED;
    s->frame_open = 0;
    s->frame_phase = 0;
  } else if (f->flash_state == SOUND_FLASH_FAILED || f->flash_state == SOUND_FLASH_DONE) {
    f->flash_state = SOUND_FLASH_UNDECIDED;
  }
  // Clearing both lets frames run again after a reset; sound_frame_stop sets them anew once this
  // returns.
  s->exiting = 0;
  s->exit_done = 0;
  return ZARN_OK;
}

void report(StepResult* out, int32_t error, int32_t second) {
  out->done = 1;
  out->error = error;
  out->error2 = second;
  out->clean = 0;
}

// The gameplay sounds a cycle stopped in phase 3 or 8 leaves running.
int drain_step(SoundSystem* s, SoundFrameBlock* f, StepResult* keep, StepResult* out) {
  int status = 0;
  const SoundFrameOps* ops = g_ops;
  StepResult r = {};
  int rc = ops->gameplay_sounds_drain(ops->context, s, &r);
  // The steps run in order and stop where step_fold says so; keep gathers the errors across them,
  // and status is what the caller gets. A repeated call starts again from the first step.
  if (!step_fold(keep, out, rc, r, &status)) return status;
  r = StepResult{};
  rc = loop_restart_finish(s, nullptr, &r);
  if (!step_fold(keep, out, rc, r, &status)) return status;
  if (f->gameplay_phase == 5) {
    r = StepResult{};
    rc = level_music_finish(s, &r);
    if (!step_fold(keep, out, rc, r, &status)) return status;
  }
  if (f->gameplay_phase == 9 && overlay_switching(s->pause)) {
    r = StepResult{};
    rc = sound_overlay_release_own(s, &r);
    if (!step_fold(keep, out, rc, r, &status)) return status;
  }
  return ZARN_OK;
}

}  // namespace

const SoundFrameOps* sound_frame_ops(void) { return g_ops; }
const SoundFrameOps* sound_frame_ops_unbuilt(void) { return &kUnbuilt; }
const SoundFrameOps* sound_frame_ops_install(const SoundFrameOps* ops) {
  const SoundFrameOps* before = g_ops;
  // Null puts the unbuilt table back, so g_ops can be called through without a null test. The
  // table returned lets a caller restore it later.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

void sound_frame_block_init(SoundFrameBlock* f) {
  if (!f) return;
  // Both use -1 for none, since 0 counts as a valid id in the tests for >= 0.
  f->flash_handle = -1;
  f->flash_instance = -1;
  f->made = 1;
}

// Starts a cycle or resumes an unfinished one. 0 means the cycle completed; busy means call again
// with the same seconds. Other failures of the body are latched and returned by later calls until
// a reset or stop takes them.
int sound_system_frame(SoundSystem* s, float seconds) {
  int rc = entry_check(s);
  if (rc != 0) return rc;
  SoundFrameBlock* f = block_of(s);
  if (s->exiting) return ZARN_ECANCELED;
  if (s->latched_error != 0) return s->latched_error;
  if (f->deferred_error != 0) return f->deferred_error;
  if (f->dispatch_error != 0) {
    // Latched here so that the reset or stop can report it; a deferred error above is returned
    // without latching.
    s->latched_error = f->dispatch_error;
    return s->latched_error;
  }
  int32_t request_error = 0;
  rc = game_sound_error_get(s, &request_error);
  if (rc != 0) return rc;
  if (request_error != 0) return request_error;
  const AudioServices* audio = s->services;
  const SoundPauseHooks& hooks = s->pause;
  // The last gameplay step may itself be what is switching the overlay, so a cycle stopped there
  // must be let through to finish it.
  const bool at_gameplay_tail = s->frame_open && s->frame_phase == 8 && f->gameplay_phase == 9;
  if (audio->retiring || s->retired || s->frame_executing || s->race_music.phase != 0 || ui_hook_switching(hooks))
    return ZARN_EBUSY;
  if (overlay_switching(hooks) && !at_gameplay_tail) return ZARN_EBUSY;
  // An active request blocks the frame unless it is level music, a cycle stands open in the
  // gameplay phase and the step is unchanged, which is the case of a cycle being resumed.
  if (s->current_request_active &&
      !(s->music_state.level.active == 1 && s->frame_open && s->frame_phase == 8 && s->frame_step == seconds))
    return ZARN_EBUSY;
  s->frame_executing = 1;
  if (!s->frame_open) {
    s->frame_open = 1;
    s->frame_phase = 0;
    s->frame_step = seconds;
  } else if (s->frame_step != seconds) {
    s->frame_executing = 0;
    return ZARN_EBUSY;
  }
  rc = frame_body(s, f);
  s->frame_executing = 0;
  if (f->dispatch_error != 0 && s->latched_error == 0) s->latched_error = f->dispatch_error;
  if (!busy(rc)) {
    print_failure(s, f, rc);
    if (s->latched_error == 0) s->latched_error = rc;
  }
  return s->latched_error != 0 ? s->latched_error : rc;
}

// A constant step means a repeated call matches the one that opened the cycle.
int sound_system_frame_frontend(SoundSystem* s) { return sound_system_frame(s, kFrontendStep); }

int sound_music_update(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  MusicPlayer* player = s->music.player;
  if (!player) return ZARN_OK;
  int32_t done = 0, error = 0;
  const int ok = music_player_open_step(player, &done, &error);
  // The call may have replaced or removed the player, so the pointer is compared before the old
  // one is used again.
  if (s->music.player != player) return ZARN_EFAULT;
  if (!ok) return error != 0 ? error : ZARN_EIO;
  if (player->bank_state == 1) {
    error = 0;
    if (!music_player_sequence_command(player, &error)) return error != 0 ? error : ZARN_EIO;
    if (s->music.player != player) return ZARN_EFAULT;
  }
  return ZARN_OK;
}

int sound_world_frame(SoundSystem* s) {
  int rc = entry_check(s);
  if (rc != 0) return rc;
  SoundFrameBlock* f = block_of(s);
  // The world frame stays out of an open sound cycle, whose phase 1 works on the same world's
  // groups.
  if (s->frame_open || s->frame_executing || s->pause.pause_state == 1 || overlay_switching(s->pause))
    return ZARN_EBUSY;
  SoundWorld* world = s->services->sound_world;
  if (!world) return ZARN_ENODATA;
  if (s->world_latched_error != 0) return s->world_latched_error;
  const AudioDataOps* data = audio_data_ops();
  rc = data->sound_world_update(data->context, world, s->pause.sounds_paused);
  if (rc == 0) return ZARN_OK;
  // Lines are capped per world; failures beyond the cap are counted, and sound_world_exit prints
  // the count.
  if (f->world_lines < ZARN_LOG_CAP_MOST) {
    ++f->world_lines;
    zarn_log("SOUND_WORLD_FRAME_FAILURE error=%d tick=%u cursor=%u published=%d paused=%u context_depth=%d "
             "latched=%d\n",
             rc, world->update_running, world->update_cursor, world->leaf ? 1 : 0, (unsigned)s->pause.sounds_paused,
             s->host.params.depth, s->world_latched_error);
  } else {
    ++f->world_suppressed;
  }
  // World errors have their own latch, so a broken world stops its own updates and does not fail
  // the sound frame.
  if (!step_busy(rc)) s->world_latched_error = rc;
  return rc;
}

int sound_frame_reset(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  int rc = entry_check(s);
  if (rc != 0) return rc;
  rc = frame_close(s);
  if (rc != 0) {
    out->error = s->latched_error;
    out->error2 = s->second_error;
    return rc;
  }
  report(out, s->latched_error, s->second_error);
  s->latched_error = 0;
  s->second_error = 0;
  // The return value is the second error. A result of 0 can still come with a first error in
  // out->error, so callers must read both.
  return out->error2;
}

int sound_frame_stop(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  int rc = entry_check(s);
  if (rc != 0) return rc;
  if (s->frame_executing) return ZARN_EBUSY;
  SoundFrameBlock* f = block_of(s);
  // Already stopped: answers done at once, without closing anything again.
  if (s->exit_done) {
    report(out, s->latched_error, s->second_error);
    return out->error2;
  }
  // Set before any work, so frames answer ZARN_ECANCELED even while a busy stop is still being
  // repeated.
  s->exiting = 1;
  const bool undoable = !(s->frame_open && (s->frame_phase == 3 || s->frame_phase == 8));
  if (undoable) {
    rc = frame_close(s);
    if (rc != 0) {
      out->error = s->latched_error;
      out->error2 = s->second_error;
      out->clean = 0;
      return rc;
    }
    // frame_close has just cleared this, so it is set again to keep frames refused after the stop.
    s->exiting = 1;
    s->exit_done = 1;
    report(out, s->latched_error, s->second_error);
    s->latched_error = 0;
    s->second_error = 0;
    return out->error2;
  }
  // The flash is cleaned first; the drain then takes over the cycle.
  if (flash_dirty(f)) {
    rc = flash_cleanup(s, f);
    if (rc != 0) return rc;
  }
  StepResult keep = {};
  rc = drain_step(s, f, &keep, out);
  if (rc != 0) {
    out->clean = out->error == 0 && out->error2 == 0;
    return rc;
  }
  // The drain took the cycle over: it is closed with its errors reported.
  s->group_cursor = 0;
  f->loader_polled = 0;
  f->flash_state = SOUND_FLASH_UNDECIDED;
  s->frame_open = 0;
  s->frame_phase = 0;
  s->exit_done = 1;
  // The error that stopped the cycle joins those of the drain, and second_error is used only if
  // the drain left the second place empty.
  step_add_error(&keep, s->latched_error);
  report(out, keep.error, keep.error2 != 0 ? keep.error2 : s->second_error);
  s->latched_error = 0;
  s->second_error = 0;
  return out->error2;
}

int sound_world_exit(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!out) return ZARN_EINVAL;
  int rc = entry_check(s);
  if (rc != 0) return rc;
  SoundFrameBlock* f = block_of(s);
  SoundWorld* world = s->services->sound_world;
  if (!world) return ZARN_ENODATA;
  if (f->world_suppressed != 0) {
    zarn_log("SOUND_WORLD_FRAME_SUPPRESSED count=%llu\n", (unsigned long long)f->world_suppressed);
    f->world_suppressed = 0;
  }
  f->world_lines = 0;
  // An idle world without errors needs no retirement, and out reports done with zero errors.
  if (world->update_running == 0 && world->update_cursor == 0 && s->world_latched_error == 0 &&
      s->world_second_error == 0) {
    out->done = 1;
    return ZARN_OK;
  }
  const AudioDataOps* data = audio_data_ops();
  StepResult r = {};
  rc = data->sound_world_leaf_retire(data->context, world, &r);
  if (rc != 0 && !step_busy(rc)) {
    // The first free place takes the error; when both are filled, later errors are dropped.
    if (s->world_latched_error == 0) s->world_latched_error = rc;
    else if (s->world_second_error == 0) s->world_second_error = rc;
    return rc;
  }
  if (rc != 0 || !r.done) {
    out->error = s->world_latched_error;
    out->error2 = s->world_second_error;
    return rc != 0 ? rc : ZARN_EBUSY;
  }
  // With nothing latched, a retirement reporting 5 and 22 fills both places in that order. With 12
  // latched already, 5 goes second and 22 is dropped.
  if (r.error != 0 && s->world_latched_error == 0) s->world_latched_error = r.error;
  else if (r.error != 0 && s->world_second_error == 0) s->world_second_error = r.error;
  if (r.error2 != 0 && s->world_second_error == 0) s->world_second_error = r.error2;
  report(out, s->world_latched_error, s->world_second_error);
  s->world_latched_error = 0;
  s->world_second_error = 0;
  return out->error2;
}
