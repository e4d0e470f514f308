// The pause hooks over the host's slot pause passes and the music sequence's pause. Each
// step keeps its place in the hook and answers 16 until it is done, so the callers poll
// once a frame; errors latch in the hook until it completes or is released.
#include "audio/game/sound_pause.h"

#include <atomic>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "audio/game/world/sound_triggers.h"
#include "host/common/status.h"

namespace {

void latch(int32_t* to, int rc) {
  if (rc != 0 && *to == 0) *to = rc;
}

// Keeps the first two failures in order. After the codes 5, 22 and 7 the pair holds 5 and 22, and
// the 7 is dropped.
void latch_pair(int32_t* first, int32_t* second, int rc) {
  if (rc == 0) return;
  if (*first == 0)
    *first = rc;
  else if (*second == 0)
    *second = rc;
}

int retiring(const SoundSystem* s) {
  const AudioServices* a = s->services;
  return !a || a->sound_system != s || s->retired || a->tearing_down || a->retiring;
}

int host_switching(const SoundSystem* s) { return s->host.pause_active || s->host.recover_busy; }

SoundWorld* world_of(const SoundSystem* s) { return s->services ? s->services->sound_world : nullptr; }

// Without a sound world (the front end, between courses) there are no triggers to restart:
// only a world that lost its trigger table refuses a resume.
int has_trigger_table(const SoundSystem* s) {
  const SoundWorld* w = world_of(s);
  return !w || (w->leaf && w->leaf->emitters);
}

// The overlay steps also use this pointer as an identity: they compare it on each call to notice
// that another sequence has become current. Null means there is no music to pause, and the music
// steps are then skipped.
void* current_cue_slot(const SoundSystem* s) { return s->music.player ? s->music.player->sequence : nullptr; }

int menu_music_busy(const SoundSystem* s) {
  const UiSoundEvents& u = s->menu_music;
  return u.suspend_requester || u.release_requester || u.stopping;
}

// A completed pause still counts as busy here, because the requester stays set until the resume or
// release completes.
int ui_hook_busy(const SoundPauseHooks& h) {
  return h.pause_requester || h.pause_state || h.pause_release_phase || h.pause_error || h.pause_second_error;
}

// A completed overlay pause leaves both words 0, so callers that must also exclude a held overlay
// test overlay_requester as well.
int overlay_busy(const SoundPauseHooks& h) { return h.overlay.state || h.overlay.release_state; }

// Clears only the block. The requester, overlay_paused and the speech hold lie outside it and have
// to be reset on their own.
void zero_overlay(SoundPauseHooks* h) { h->overlay = SoundOverlayBlock{}; }

// One pass of the host's slots in a mode; *done once it completed.
int host_pass(SoundSystem* s, int32_t pause, int32_t* first, int32_t* second, int32_t* done) {
  SoundPauseResult r{};
  int rc = sound_slots_pause(&s->host, pause, &r);
  *done = rc == 0 && r.done;
  // A host that is busy (its monitor pass, another pass) is asked again, not failed.
  if (rc != 0 && !r.retry && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) latch_pair(first, second, rc);
  return rc;
}

// Force-resumes the host: a failed or interrupted pass is recovered, then slots still
// paused are resumed; *done once no slot stays paused.
int host_force_resume(SoundSystem* s, StepResult* into, int32_t* done) {
  *done = 0;
  SoundPauseResult r{};
  int rc = sound_slots_pause_recover(&s->host, &r);
  if (rc != 0 || !r.done) return rc;
  latch(&into->error, r.first_error);
  latch(&into->error2, r.second_error);
  // Recovery can leave slots paused, so an ordinary resume pass follows. Its errors go through
  // locals because latch drops a code when its field is taken, while latch_pair would move it on
  // to the second field.
  if (s->host.paused) {
    int32_t first = 0, second = 0, passed = 0;
    rc = host_pass(s, 0, &first, &second, &passed);
    latch(&into->error, first);
    latch(&into->error2, second);
    if (rc != 0 || !passed) return rc;
  }
  *done = 1;
  return ZARN_OK;
}

// Sets the clean flag only for a plain wait: no latched error and the code ZARN_EBUSY. A refusal
// such as ZARN_ENODATA leaves it 0.
void report(StepResult* out, int32_t first, int32_t second, int rc) {
  out->error = first;
  out->error2 = second;
  out->clean = (first == 0 && second == 0 && rc == ZARN_EBUSY) ? 1u : 0u;
}

// The music sequence's pause and its loop command, through the music operations.
int sequence_pause(void* seq, int32_t pause, int32_t* done) {
  const SoundMusicOps* o = sound_music_ops();
  int32_t taken = 0;
  int rc = o->sequence_set_paused(o->context, seq, pause, &taken);
  *done = rc == 0 && taken;
  return rc;
}

int sequence_command(void* seq, int32_t pause, int32_t* done) {
  const SoundMusicOps* o = sound_music_ops();
  int32_t d = 0;
  int rc = o->sequence_pause_event(o->context, seq, SOUND_PAUSE_COMMAND_TARGET, pause, &d);
  *done = rc == 0 && d;
  return rc;
}

int sequence_cancel(void* seq, int32_t* done) {
  const SoundMusicOps* o = sound_music_ops();
  int32_t d = 0;
  int rc = o->sequence_cancel_pause(o->context, seq, &d);
  *done = rc == 0 && d;
  return rc;
}

// Callers must test *done and not the code: a stop that is still running without an error returns
// 0 with *done 0. If it is not done but has a first error, that error becomes the code.
int speech_release(SoundSystem* s, int32_t final_flag, int32_t* done) {
  *done = 0;
  SpeechStepResult r{};
  int rc = speech_handle_stop(&s->speech, &s->pause.speech_hold, final_flag, &r);
  if (rc == 0 && r.done) *done = 1;
  if (rc == 0 && !r.done) rc = r.first_error;
  return rc;
}

}  // namespace

int sound_pause_rearm(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  SoundWorld* w = world_of(s);
  if (!w) {
    if (s->host.slots)
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) s->host.slots[i].volume_scale = -1.0f;
    return ZARN_OK;
  }
  if (!w->leaf || !w->leaf->emitters) return ZARN_ENODATA;
  // A nonzero old value means another holder, and the call returns before it has changed any slot
  // or emitter, so it can simply be repeated. The acquire here pairs with the release store below,
  // which keeps the latch writes inside the flag.
  if (w->busy.exchange(1, std::memory_order_acquire)) return ZARN_EBUSY;
  if (s->host.slots)
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) s->host.slots[i].volume_scale = -1.0f;
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
    SoundWorldEmitter* e = &w->leaf->emitters[i];
    if (e->active) e->restart_latch = 1;
  }
  w->busy.store(0, std::memory_order_release);
  return ZARN_OK;
}

int sound_pause_busy(const SoundSystem* s) {
  if (!s) return 0;
  const SoundPauseHooks& h = s->pause;
  return ui_hook_busy(h) || h.overlay_requester || overlay_busy(h);
}

// ---- the UI and movie hook -------------------------------------------------------------------

int sound_pause_set(SoundSystem* s, const void* requester, int32_t pause, int32_t* owned, StepResult* out) {
  if (owned) *owned = 0;
  if (out) *out = StepResult{};
  if (!s || !requester || !owned || !out || !s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  SoundPauseHooks& h = s->pause;
  if (h.pause_requester && h.pause_requester != requester) return ZARN_EBUSY;
  const bool mine = h.pause_requester == requester;
  // Filled in before the refusals below, so the holder learns that it still owns the hook, and
  // which errors are latched, even when the call answers busy.
  if (mine) {
    *owned = 1;
    out->error = h.pause_error;
    out->error2 = h.pause_second_error;
  }
  if (retiring(s) || s->frame_open || s->frame_executing || h.overlay_requester || overlay_busy(h) ||
      h.pause_release_phase)
    return ZARN_EBUSY;
  // A latched error is returned again on each call and no new pass starts; sound_pause_release
  // clears it.
  if (h.pause_error || h.pause_second_error) return h.pause_error ? h.pause_error : h.pause_second_error;
  const uint32_t mode = pause ? 1u : 0u;
  if (h.pause_state == 0) {
    if (mine) {
      // The sounds are already in the state asked for. A repeated pause keeps the hook, while a
      // resume gives it back.
      if ((mode && h.sounds_paused) || (!mode && !h.sounds_paused)) {
        out->done = 1;
        if (!mode) {
          h.pause_requester = nullptr;
          *owned = 0;
        }
        return ZARN_OK;
      }
      // Checked before any state changes, so a refused resume leaves the sounds paused and the
      // hook as it was.
      if (!mode && !has_trigger_table(s)) return ZARN_ENODATA;
      h.pause_mode = mode;
      // The flag changes when the pass starts, not when it ends; pause_state tells whether the
      // host has caught up. slots_held is set here for a pause, but a resume clears it only after
      // the re-arm.
      h.sounds_paused = mode ? 1 : 0;
      if (mode) s->slots_held = 1;
      h.pause_state = 1;
    } else {
      if (h.sounds_paused || host_switching(s) || h.overlay_paused) return ZARN_EBUSY;
      // A resume from a caller that holds nothing has nothing to undo, so it is done without
      // taking the hook.
      if (!mode) {
        out->done = 1;
        return ZARN_OK;
      }
      h.pause_requester = requester;
      *owned = 1;
      h.pause_error = h.pause_second_error = 0;
      h.pause_mode = 1;
      h.sounds_paused = 1;
      s->slots_held = 1;
      h.pause_state = 1;
    }
  } else if (mode != h.pause_mode) {
    // The direction cannot change during a pass. The caller must finish the current one or use
    // sound_pause_release.
    return ZARN_EBUSY;
  }
  if (h.pause_state == 1) {
    int32_t done = 0;
    int rc = host_pass(s, (int32_t)h.pause_mode, &h.pause_error, &h.pause_second_error, &done);
    // An error latched by the pass takes precedence over its return code. With code 0, no error
    // and the pass unfinished, the caller gets ZARN_EBUSY and the clean flag.
    if (!done) {
      report(out, h.pause_error, h.pause_second_error, rc ? rc : ZARN_EBUSY);
      if (h.pause_error) return h.pause_error;
      return rc ? rc : ZARN_EBUSY;
    }
    h.pause_state = 2;
  }
  // A finished pause returns to state 0 but keeps the requester, which is what excludes the
  // overlay hook until the resume.
  if (h.pause_mode) {
    h.pause_state = 0;
    out->done = 1;
    return ZARN_OK;
  }
  // If the re-arm is refused, pause_state stays 2, so the next call skips the host pass and tries
  // only the re-arm again.
  int rc = sound_pause_rearm(s);
  if (rc != 0) {
    report(out, 0, 0, rc);
    return rc;
  }
  s->slots_held = 0;
  h.pause_state = 0;
  h.pause_requester = nullptr;
  h.pause_error = h.pause_second_error = 0;
  *out = StepResult{1, 0, 0, 0};
  return ZARN_OK;
}

int sound_pause_release(SoundSystem* s, const void* requester, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !requester || !out || !s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  SoundPauseHooks& h = s->pause;
  if (!h.pause_requester) {
    out->done = 1;
    return ZARN_OK;
  }
  if (h.pause_requester != requester) return ZARN_EBUSY;
  StepResult& r = h.pause_release_result;
  // Once a release has begun, its own result carries the errors, including those it took over from
  // the hook; before that the hook's fields are still the source.
  if (h.pause_release_phase) {
    out->error = r.error;
    out->error2 = r.error2;
  } else {
    out->error = h.pause_error;
    out->error2 = h.pause_second_error;
  }
  if (h.overlay_requester || overlay_busy(h) || s->frame_executing || s->frame_open) return ZARN_EBUSY;
  if (!has_trigger_table(s)) return ZARN_ENODATA;
  if (h.pause_release_phase == 0) {
    h.pause_release_phase = 10;
    r = StepResult{0, h.pause_error, h.pause_second_error, 0};
  }
  if (h.pause_release_phase == 10) {
    int32_t done = 0;
    int rc = host_force_resume(s, &r, &done);
    out->error = r.error;
    out->error2 = r.error2;
    if (!done) return rc ? rc : ZARN_EBUSY;
    // Saved before the re-arm, so a busy world flag does not cause the host to be resumed a second
    // time.
    h.pause_release_phase = 1;
  }
  int rc = sound_pause_rearm(s);
  if (rc != 0) return rc;
  h.sounds_paused = 0;
  s->slots_held = 0;
  *out = StepResult{1, r.error, r.error2, 0};
  // r refers to a field of the hook that is reset below, so the code is copied first. With errors
  // 5 and 7 the call returns 7; with 5 alone it returns 0 and the 5 is only in out->error. In both
  // cases the release is complete, so callers should go by out->done.
  const int32_t second = r.error2;
  h.pause_requester = nullptr;
  h.pause_state = 0;
  h.pause_mode = 0;
  h.pause_release_phase = 0;
  h.pause_error = h.pause_second_error = 0;
  r = StepResult{};
  return second;
}

int sound_pause_release_own(SoundSystem* s, StepResult* out) { return sound_pause_release(s, s, out); }

// ---- the overlay hook ------------------------------------------------------------------------

int sound_overlay_pause_step(SoundSystem* s, int32_t pause, int32_t* done) {
  // Advances the overlay's pause or resume as far as it can in one call and keeps its place in
  // o.state. It does not check who holds the hook; sound_overlay_pause adds that. A latched error
  // is returned on each call until a release clears the block.
  if (done) *done = 0;
  if (!s || !done || !s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  SoundPauseHooks& h = s->pause;
  SoundOverlayBlock& o = h.overlay;
  if (retiring(s) || ui_hook_busy(h) || o.release_state) return ZARN_EBUSY;
  if (o.error) return o.error;
  if (o.second_error) return o.second_error;
  const uint32_t mode = pause ? 1u : 0u;
  if (o.state == 0) {
    if ((mode && h.overlay_paused) || (!mode && !h.overlay_paused)) {
      *done = 1;
      return ZARN_OK;
    }
    if (menu_music_busy(s)) return ZARN_EBUSY;
    // Only a resume that has to restart the slots needs the trigger table, so one with the sounds
    // running is not refused for it.
    if (!mode && h.sounds_paused && !has_trigger_table(s)) return ZARN_ENODATA;
    o.mode = mode;
    o.cue_slot = current_cue_slot(s);
    o.state = 1;
  }
  // A pass must end on the sequence it began with; otherwise one sequence could get the pause and
  // another the loop command.
  if (mode != o.mode || current_cue_slot(s) != o.cue_slot) return ZARN_EBUSY;
  // A sub-step that has not finished: its code, else the latched error, else 16.
  auto wait = [&](int rc) {
    if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) latch_pair(&o.error, &o.second_error, rc);
    // sound_overlay_pause clears this word before each step and reports it as the clean flag. A
    // hard failure code does not set it.
    if (rc == 0 || rc == ZARN_EBUSY || rc == ZARN_EAGAIN) o.waiting = o.error == 0 && o.second_error == 0;
    if (rc != 0) return rc;
    return o.error ? o.error : ZARN_EBUSY;
  };
  int32_t d = 0;
  if (mode) {
    for (;;) {
      switch (o.state) {
        case 1:
          // If the sounds are already paused, the host pass is skipped. Otherwise the flag is set
          // before the pass, so that a release of an interrupted pause knows the host may need
          // resuming.
          if (h.sounds_paused) {
            o.state = 2;
          } else {
            h.sounds_paused = 1;
            s->slots_held = 1;
            o.state = 10;
          }
          break;
        case 10: {
          int32_t first = 0, second = 0;
          int rc = host_pass(s, 1, &first, &second, &d);
          latch_pair(&o.error, &o.second_error, first);
          latch_pair(&o.error, &o.second_error, second);
          if (!d) return wait(first ? first : rc);
          o.state = 2;
          break;
        }
        case 2:
          if (o.cue_slot) {
            int rc = sequence_pause(o.cue_slot, 1, &d);
            if (!d) return wait(rc);
          }
          o.state = 3;
          break;
        case 3:
          if (o.cue_slot) {
            int rc = sequence_command(o.cue_slot, 1, &d);
            if (!d) return wait(rc);
          }
          // Set only once both music steps are through; until then o.state alone shows that a
          // pause is under way.
          h.overlay_paused = 1;
          zero_overlay(&h);
          *done = 1;
          return ZARN_OK;
        default: return ZARN_EPROTO;
      }
    }
  }
  // The resume takes the music first and the sound slots after it. With a sequence, paused sounds
  // and no held speech, the states run 1, 2, 3, 30, 4, 6, 7.
  for (;;) {
    switch (o.state) {
      case 1:
        if (o.cue_slot) {
          int rc = sequence_pause(o.cue_slot, 0, &d);
          if (!d) return wait(rc);
        }
        o.state = 2;
        break;
      case 2:
        if (o.cue_slot) {
          int rc = sequence_command(o.cue_slot, 0, &d);
          if (!d) return wait(rc);
        }
        o.state = 3;
        break;
      case 3:
        // With the sounds not paused there are no slots to resume or re-arm, so states 30 and 4
        // are skipped.
        if (!h.sounds_paused) {
          h.overlay_paused = 0;
          o.state = 6;
        } else {
          h.sounds_paused = 0;
          o.state = 30;
        }
        break;
      case 30: {
        int32_t first = 0, second = 0;
        int rc = host_pass(s, 0, &first, &second, &d);
        latch_pair(&o.error, &o.second_error, first);
        latch_pair(&o.error, &o.second_error, second);
        if (!d) return wait(first ? first : rc);
        o.state = 4;
        break;
      }
      case 4: {
        // A busy world flag leaves the state at 4, so the next call repeats the re-arm without
        // another host pass. slots_held stays set until the re-arm succeeds.
        int rc = sound_pause_rearm(s);
        if (rc != 0) return wait(rc);
        s->slots_held = 0;
        h.overlay_paused = 0;
        o.state = 6;
        break;
      }
      case 5:
        h.overlay_paused = 0;
        o.state = 6;
        break;
      case 6:
        if (h.speech_held) {
          int rc = speech_release(s, 1, &d);
          if (!d) return wait(rc);
        }
        o.state = 7;
        break;
      case 7:
        // Cleared only after the stop in state 6 is done, since that stop needs the handle.
        h.speech_hold = SpeechHandle{};
        h.speech_held = 0;
        zero_overlay(&h);
        *done = 1;
        return ZARN_OK;
      default: return ZARN_EPROTO;
    }
  }
}

int sound_overlay_pause(SoundSystem* s, const void* requester, int32_t pause, int32_t* owned, StepResult* out) {
  if (owned) *owned = 0;
  if (out) *out = StepResult{};
  if (!s || !requester || !owned || !out || !s->services) return ZARN_EINVAL;
  SoundPauseHooks& h = s->pause;
  if (h.overlay_requester == requester) {
    *owned = 1;
    out->error = h.overlay.error;
    out->error2 = h.overlay.second_error;
  }
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (h.overlay_requester && h.overlay_requester != requester) return ZARN_EBUSY;
  if (!h.overlay_requester) {
    // Taking the hook requires both hooks and the host to be idle. sounds_paused is included, so
    // the overlay cannot start on top of sounds that something else has paused.
    if (retiring(s) || ui_hook_busy(h) || h.overlay.release_state || h.overlay.error || h.overlay.second_error ||
        h.overlay.state || h.overlay_paused || h.sounds_paused || host_switching(s))
      return ZARN_EBUSY;
    if (!pause) {
      out->done = 1;
      return ZARN_OK;
    }
    if (menu_music_busy(s)) return ZARN_EBUSY;
    h.overlay_requester = requester;
  }
  *owned = 1;
  h.overlay.waiting = 0;
  int32_t done = 0;
  int rc = sound_overlay_pause_step(s, pause, &done);
  out->done = (uint32_t)done;
  out->error = h.overlay.error;
  out->error2 = h.overlay.second_error;
  if (!out->error && !out->error2) out->clean = h.overlay.waiting;
  // Only a completed resume gives the hook back. After a completed pause or a failure the
  // requester keeps it, and must resume or release.
  if (done && !pause) {
    h.overlay_requester = nullptr;
    *owned = 0;
  }
  return rc;
}

int sound_overlay_pause_own(SoundSystem* s, int32_t pause, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int32_t owned = 0;
  StepResult r{};
  int rc = sound_overlay_pause(s, s, pause, &owned, &r);
  *done = (int32_t)r.done;
  return rc;
}

int sound_overlay_release_step(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out || !s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  SoundPauseHooks& h = s->pause;
  SoundOverlayBlock& o = h.overlay;
  StepResult& r = o.release_result;
  if (h.pause_requester) return ZARN_EBUSY;
  // Sets up the release once. An interrupted step hands over its errors, mode and state. A
  // completed pause has state 0, so it is entered as mode 1 with the sequence current now. If
  // nothing is paused, the release is done at once.
  if (o.release_state == 0) {
    if (o.state) {
      r.error = o.error;
      r.error2 = o.second_error;
    } else if (h.overlay_paused || h.sounds_paused) {
      o.cue_slot = current_cue_slot(s);
      o.mode = 1;
    } else {
      out->done = 1;
      zero_overlay(&h);
      return ZARN_OK;
    }
    o.release_mode = o.mode;
    o.release_from = o.state;
    o.release_state = 1;
  }
  if (current_cue_slot(s) != o.cue_slot) return ZARN_EBUSY;
  // A code without a recorded error becomes the release's second error.
  auto wait = [&](int rc) {
    if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN && r.error == 0 && r.error2 == 0) r.error2 = rc;
    out->error = r.error;
    out->error2 = r.error2;
    return rc ? rc : ZARN_EBUSY;
  };
  int32_t d = 0;
  for (;;) {
    switch (o.release_state) {
      case 1: {
        // These are the states in which the loop command may already have been sent without
        // completing: 3 in a pause, 2 in a resume. Only then is there something to cancel. A
        // release from a completed pause has release_from 0 and skips this.
        const bool sent = (o.release_mode == 1 && o.release_from == 3) || (o.release_mode == 0 && o.release_from == 2);
        if (sent && o.cue_slot) {
          int rc = sequence_cancel(o.cue_slot, &d);
          if (!d) return wait(rc);
        }
        o.release_state = 2;
        break;
      }
      case 2:
        if (o.cue_slot) {
          int rc = sequence_pause(o.cue_slot, 0, &d);
          // A real failure is latched and the release moves on, so a broken sequence cannot keep
          // the sounds paused; only busy codes and an unfinished step wait.
          if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) {
            latch(&r.error, rc);
          } else if (!d) {
            return wait(rc);
          }
        }
        o.release_state = 3;
        break;
      case 3:
        if (!o.cue_slot) {
          o.release_state = 5;
          break;
        }
        {
          int rc = sequence_command(o.cue_slot, 0, &d);
          if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return wait(rc);
          latch(&r.error, rc);
          // A resume command that failed, or was accepted without completing, goes to state 4 to
          // be cancelled before the host is resumed.
          o.release_state = d ? 5 : 4;
        }
        break;
      case 4: {
        int rc = sequence_cancel(o.cue_slot, &d);
        if (!d) return wait(rc);
        o.release_state = 5;
        break;
      }
      case 5:
        // With no pause on record and an idle host, both the forced resume and the re-arm are
        // skipped.
        if (!h.sounds_paused && !s->host.paused && !host_switching(s)) {
          o.release_state = 7;
          break;
        }
        {
          int rc = host_force_resume(s, &r, &d);
          if (!d) return wait(rc);
        }
        h.sounds_paused = 0;
        o.release_state = 6;
        break;
      case 6: {
        int rc = sound_pause_rearm(s);
        if (rc != 0) return wait(rc);
        s->slots_held = 0;
        o.release_state = 7;
        break;
      }
      case 7:
        h.overlay_paused = 0;
        if (!h.speech_held) {
          o.release_state = 9;
          break;
        }
        // Releasing a pause, or a resume that had reached its own speech states 6 or 7, goes
        // straight to the final stop. An earlier resume state first runs a stop with the final
        // flag 0 in state 10, then the final one in state 8.
        o.release_state = (o.release_mode == 1 || o.release_from == 6 || o.release_from == 7) ? 8 : 10;
        break;
      case 10: {
        int rc = speech_release(s, 0, &d);
        if (!d) return wait(rc);
        o.release_state = 8;
        break;
      }
      case 8: {
        int rc = speech_release(s, 1, &d);
        if (!d) return wait(rc);
        o.release_state = 9;
        break;
      }
      case 9: {
        // The triggers are cleared only when speech was held; without a hold they are left alone.
        // The step then returns 0 even after failures, which are found only in out.
        if (h.speech_held) {
          for (uint8_t& t : s->speech.triggers) t = 0;
          h.speech_hold = SpeechHandle{};
          h.speech_held = 0;
        }
        *out = StepResult{1, r.error, r.error2, 0};
        zero_overlay(&h);
        return ZARN_OK;
      }
      default: return ZARN_EPROTO;
    }
  }
}

int sound_overlay_release(SoundSystem* s, const void* requester, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !requester || !out) return ZARN_EINVAL;
  SoundPauseHooks& h = s->pause;
  if (!h.overlay_requester) {
    out->done = 1;
    return ZARN_OK;
  }
  if (h.overlay_requester != requester) return ZARN_EBUSY;
  int rc = sound_overlay_release_step(s, out);
  // The hook is given back only when the step is done, so after a busy answer the same requester
  // has to call again.
  if (out->done) h.overlay_requester = nullptr;
  return rc;
}

int sound_overlay_release_own(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  // A hook held by another requester counts as done here, where sound_overlay_release would answer
  // ZARN_EBUSY: the system has nothing of its own to give back.
  if (s->pause.overlay_requester != s) {
    out->done = 1;
    return ZARN_OK;
  }
  return sound_overlay_release(s, s, out);
}
