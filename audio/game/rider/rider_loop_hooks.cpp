/*
 * Sets the volume and pitch of a rider's loops on each hook call and restarts a character loop
 * when the surface class changes. A hook passes open_hook, reads the motion through the installed
 * ops, evaluates a curve and ends in loop_sound_apply. A restart can span several calls:
 * take_block claims the sound system's one restart block, restart_step stops the old sound and
 * starts the new one, and loop_sound_apply gives the block up once nothing is pending. While the
 * block is held, a hook for another slot gets ZARN_EBUSY. loop_restart_finish ends a restart from
 * outside the hooks.
 */
#include "audio/game/rider/rider_loop_hooks.h"

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_loop_requests.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Lies just above the 32-bit status, so a settled call can still carry an error; settled(0) is
// 0x100000000.
constexpr uint64_t kSettled = 1ull << 32;
constexpr int32_t kPitchDeadBand = 255;

// Zeroes the motion and fails, so a hook that gets as far as reading the motion returns this error
// instead of playing from empty values.
int unbuilt_motion(void*, Rider*, RiderLoopMotion* out) {
  if (out) *out = {};
  return ZARN_ENOTSUP;
}

const RiderLoopOps kUnbuilt = {nullptr, unbuilt_motion};
const RiderLoopOps* g_ops = &kUnbuilt;

// The cast through uint32_t keeps a negative code from sign-extending into bit 32 and reading as
// settled.
uint64_t status(int rc) { return (uint32_t)rc; }
uint64_t settled(int rc) { return (uint32_t)rc | kSettled; }

LoopRestartBlock* block_of(SoundSystem* s) { return &rider_sound_block(s)->restart; }

// The rider a loop slot follows: its owner record, else the voice reference its hold counts.
Rider* slot_rider(SoundSystem* s, const SoundSlot* slot) {
  if (slot->owner.kind == 1 && slot->owner.owner) return static_cast<Rider*>(slot->owner.owner);
  if (!slot->attachment_object) return nullptr;
  // Matches by address: the slot's attachment is the object member inside the hold itself. A hold
  // without a voice reference yields no rider, which open_hook reports as ZARN_ENODATA.
  for (const SoundRequestHold& h : s->request_holds)
    if (&h.object == slot->attachment_object) return h.rider_ref ? h.rider_ref->rider : nullptr;
  return nullptr;
}

// A replay or spectator view silences the loops: the focus word is 1..9.
bool replay_focus(Rider* rider) {
  GameplayContext* g = rider->embedded.params.gameplay;
  if (!g) return false;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  // A failed look-up counts as no replay view, so the loops keep sounding.
  if (gameplay_focus_records_get(g, &set, &replay) != 0 || !replay) return false;
  return (int32_t)*replay >= 1 && (int32_t)*replay <= 9;
}

bool slot_pending(const SoundSlot* slot) { return slot->volume_pending || slot->pitch_pending; }

// The checks every hook starts with; *rider the block's rider or the slot's.
int open_hook(SoundSystem* s, SoundSlot* slot, SoundFrameFn hook, Rider** rider) {
  *rider = nullptr;
  if (!s || !slot) return ZARN_EINVAL;
  LoopRestartBlock* b = block_of(s);
  if (b->finishing) return ZARN_ECANCELED;
  // A running restart belongs to one hook and slot, and its rider comes from the block. The slot
  // kind test below is passed over then, because the stop may already have freed the slot.
  if (b->hook) {
    if (b->hook != hook || b->slot != slot) return ZARN_EBUSY;
    if (b->error) return b->error;
    *rider = b->rider;
    return ZARN_OK;
  }
  if (slot->kind != SOUND_SLOT_INSTANCE) return ZARN_ENODATA;
  *rider = slot_rider(s, slot);
  return *rider ? ZARN_OK : ZARN_ENODATA;
}

// The player slot is range-checked here because character_hook indexes recorded_mode and
// last_class with it unchecked.
int motion_of(Rider* rider, RiderLoopMotion* m) {
  int rc = g_ops->motion(g_ops->context, rider, m);
  if (rc != 0) return rc;
  return m->player_slot < 0 || m->player_slot >= (int32_t)BOARD_CURVE_PLAYERS ? ZARN_ERANGE : ZARN_OK;
}

// Keeps the first error only; open_hook then returns it on every further call until the block is
// cleared or finishing.
int latch(LoopRestartBlock* b, int rc) {
  if (!b->error) b->error = rc;
  return rc;
}

// Takes the block for a class change: the rider's reference must be the slot's.
int take_block(SoundSystem* s, SoundSlot* slot, SoundFrameFn hook, Rider* rider, int32_t cls) {
  RiderVoiceRef* ref = rider_voice_ref(rider);
  if (!ref || ref->rider != rider || slot_rider(s, slot) != rider) return ZARN_ENODATA;
  // The borrow comes before the reference and is returned if the retain fails, so the block is
  // written only when both are held.
  int rc = sound_system_borrow_requests(s);
  if (rc != 0) return rc;
  rc = rider_voice_ref_retain_any(ref);
  if (rc != 0) {
    sound_system_return_requests(s);
    return rc;
  }
  LoopRestartBlock* b = block_of(s);
  *b = {};
  b->hook = hook;
  b->slot = slot;
  b->rider = rider;
  b->voice_ref = ref;
  b->loop_class = cls;
  b->state = LOOP_RESTART_STOP;
  b->borrowed = 1;
  return ZARN_OK;
}

// States 1 and 2 of the restart: the old sound stops, the class's sound starts.
int restart_step(SoundSystem* s, SoundSlot* slot, int variant) {
  LoopRestartBlock* b = block_of(s);
  if (b->state == LOOP_RESTART_STOP) {
    SoundStopStatus st = {};
    int rc = sound_slot_stop(&s->host, slot, &st);
    // Not latched: the state stays at LOOP_RESTART_STOP and the next hook call tries the stop
    // again.
    if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) return rc;
    if (rc != 0) return latch(b, rc);
    if (!st.finished && slot->kind != SOUND_SLOT_FREE) return ZARN_EBUSY;
    b->state = LOOP_RESTART_START;
  }
  // A stop that completes at once falls through to here, so stop and start can share one call. Any
  // start failure is latched, unlike a busy stop.
  if (b->state == LOOP_RESTART_START) {
    int32_t handle = -1;
    int rc = variant == 0 ? sound_request_rider_character_4(s, b->rider, b->loop_class, &b->request, &handle)
                          : sound_request_rider_character_3(s, b->rider, b->loop_class, &b->request, &handle);
    if (rc != 0) return latch(b, rc);
    b->state = LOOP_RESTART_APPLY;
  }
  return ZARN_OK;
}

// The common body of the character hooks. variant picks the request form, the curve function and
// the row of last_class; curve_mode picks which motion modes test the surface class and whether a
// restart evaluates its curves in the same call.
uint64_t character_hook(SoundSystem* s, SoundSlot* slot, SoundFrameFn hook, int variant, bool curve_mode) {
  Rider* rider = nullptr;
  int rc = open_hook(s, slot, hook, &rider);
  if (rc != 0) return status(rc);
  LoopRestartBlock* b = block_of(s);
  // Values not yet taken, or a restart already applied, are only pushed again; the motion is not
  // read, so the pending pair stays as it was.
  if (slot_pending(slot) || (b->hook && b->state == LOOP_RESTART_APPLIED))
    return loop_sound_apply(s, slot, slot->volume_apply, slot->pitch_apply);
  RiderLoopMotion m = {};
  rc = motion_of(rider, &m);
  if (rc != 0) return status(rc);
  RiderSoundBlock* rb = rider_sound_block(s);
  int32_t volume = 0, pitch = 64;
  if (variant == 0) rb->recorded_mode[m.player_slot] = m.mode;
  int32_t* last = &rb->last_class[variant][m.player_slot];
  bool restart = b->hook != nullptr;
  bool curves = false;
  int32_t cls = restart ? b->loop_class : 0;
  if (!restart) {
    const bool class_test = curve_mode ? (m.mode == 0 || m.mode == 4) : (m.mode != 1 && m.mode != 5);
    if (class_test) {
      cls = rider_surface_class(s, rider);
      // An unchanged class keeps the running sound and just evaluates its curves. A change is
      // recorded after take_block succeeds, so while the block is busy the next call still sees
      // the difference.
      if (cls == *last) {
        curves = true;
      } else {
        rc = take_block(s, slot, hook, rider, cls);
        if (rc != 0) return status(rc);
        *last = cls;
        restart = true;
      }
    } else if (!curve_mode) {
      // In modes 1 and 5 a class of 4..8 becomes 9, outside the classes 0..8. With 6 stored,
      // landing on class 6 compares 6 with 9 and restarts the loop; a stored 2 stays and resumes
      // without a restart.
      if (*last >= 4 && *last <= 8) *last = 9;
    }
  }
  if (restart) {
    rc = restart_step(s, slot, variant);
    if (rc != 0) return status(rc);
    // Without curve_mode the new sound begins at volume 0 and pitch 64, and a later call brings it
    // up.
    curves = curve_mode;
  }
  if (curves) {
    BoardMotion bm = {m.speed_fraction, m.pitch_input, m.load_a, m.load_b, m.player_slot};
    const int32_t set = board_curve_set_of(cls, m.mode);
    const float* t = rb->tuning.board;
    rc = variant == 0 ? board_curve0_eval(t, rb->smoothing[0], &bm, set, &volume, &pitch)
                      : board_curve1_eval(t, rb->smoothing[1], &bm, set, &volume, &pitch);
    if (rc != 0) return status(rc);
  }
  if (!curve_mode && m.mode == 2) volume = 0;
  // Applied after the curves, so a replay view mutes the result but does not skip their
  // evaluation.
  if (replay_focus(rider)) volume = 0;
  return loop_sound_apply(s, slot, volume, pitch);
}

}  // namespace

const RiderLoopOps* rider_loop_ops_unbuilt(void) { return &kUnbuilt; }
// Returns the former ops so that a caller can put them back.
const RiderLoopOps* rider_loop_ops_install(const RiderLoopOps* ops) {
  const RiderLoopOps* old = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}
const RiderLoopOps* rider_loop_ops(void) { return g_ops; }

uint64_t loop_sound_apply(SoundSystem* s, SoundSlot* slot, int32_t volume, int32_t pitch) {
  if (!s || !slot) return status(ZARN_EINVAL);
  if (slot->latched_error) return status(slot->latched_error);
  LoopRestartBlock* b = block_of(s);
  // During a restart the volume and pitch are taken once, in LOOP_RESTART_APPLY. Later calls of
  // the same restart ignore their arguments and repeat the held pitch.
  if (!b->hook) {
    slot->base_volume = volume;
  } else if (b->state == LOOP_RESTART_APPLY) {
    slot->base_volume = volume;
    b->held_pitch = pitch;
    b->state = LOOP_RESTART_APPLIED;
  } else {
    pitch = b->held_pitch;
  }
  pitch = pitch < 0 ? 0 : (pitch > (int32_t)SOUND_PITCH_MAX ? (int32_t)SOUND_PITCH_MAX : pitch);
  int pitch_rc = ZARN_OK;
  // With a last pitch of 1000, 1255 sends nothing and 1256 is sent. A slot that has had no pitch
  // yet gets one whatever the difference.
  const int32_t change = pitch - slot->last_pitch;
  if (slot->last_pitch == SOUND_PITCH_NONE || change > kPitchDeadBand || change < -kPitchDeadBand)
    pitch_rc = sound_slot_set_pitch(&s->host, slot, pitch);
  if (slot_pending(slot)) return status(pitch_rc);
  if (!b->hook) return settled(pitch_rc);
  // If the return fails, the block stays in LOOP_RESTART_APPLIED and the next hook call comes back
  // here. Clearing borrowed right after success keeps the borrow from being returned twice.
  if (b->borrowed) {
    int rc = sound_system_return_requests(s);
    if (rc != 0) return status(pitch_rc != 0 ? pitch_rc : rc);
    b->borrowed = 0;
  }
  rider_voice_ref_release(b->voice_ref);
  *b = {};
  return settled(pitch_rc);
}

uint64_t board_base_hook(void* system, SoundSlot* slot, float) {
  SoundSystem* s = static_cast<SoundSystem*>(system);
  Rider* rider = nullptr;
  int rc = open_hook(s, slot, board_base_hook, &rider);
  if (rc != 0) return status(rc);
  if (slot_pending(slot)) return loop_sound_apply(s, slot, slot->volume_apply, slot->pitch_apply);
  RiderLoopMotion m = {};
  rc = motion_of(rider, &m);
  if (rc != 0) return status(rc);
  int32_t volume = 0, pitch = 64;
  rc = board_base_eval(rider_sound_block(s)->tuning.board, m.mode, m.speed_fraction, &volume, &pitch);
  if (rc != 0) return status(rc);
  // A gap of exactly 0 counts as grounded and mutes the base loop, as do mode 2 and a replay view.
  const int gap = x87_compare_f32(m.ground_gap, 0.0f);
  const bool grounded = gap == X87_GREATER || gap == X87_EQUAL;
  if (grounded || m.mode == 2 || replay_focus(rider)) volume = 0;
  return loop_sound_apply(s, slot, volume, pitch);
}

uint64_t character_local_hook(void* system, SoundSlot* slot, float) {
  return character_hook(static_cast<SoundSystem*>(system), slot, character_local_hook, 0, false);
}
uint64_t character_other_hook(void* system, SoundSlot* slot, float) {
  return character_hook(static_cast<SoundSystem*>(system), slot, character_other_hook, 0, true);
}
uint64_t character_three_hook(void* system, SoundSlot* slot, float) {
  return character_hook(static_cast<SoundSystem*>(system), slot, character_three_hook, 1, false);
}

int loop_restart_release(SoundSystem* s) {
  if (!s) return ZARN_EINVAL;
  LoopRestartBlock* b = block_of(s);
  if (b->borrowed) {
    int rc = sound_system_return_requests(s);
    if (rc != 0) return rc;
  }
  rider_voice_ref_release(b->voice_ref);
  *b = {};
  return ZARN_OK;
}

int loop_restart_finish(SoundSystem* s, Rider* rider, StepResult* out) {
  if (out) *out = {};
  if (!s || !out) return ZARN_EINVAL;
  LoopRestartBlock* b = block_of(s);
  if (!b->hook || (rider && b->rider != rider)) {
    out->done = 1;
    return ZARN_OK;
  }
  // Tested before finishing is set, so a call refused here leaves the block unchanged and can be
  // repeated.
  if (s->host.retiring) return ZARN_EBUSY;
  // Set once: from here open_hook answers ZARN_ECANCELED, and the result gathered so far survives
  // repeated calls until the request has ended.
  if (!b->finishing) {
    b->finishing = 1;
    b->result = {};
    b->result.error = b->error;
  }
  if (b->request.active) {
    StepResult r = {};
    int rc = sound_request_finish(&b->request, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    if (!b->result.error2) b->result.error2 = r.error2;
  }
  SoundHost* h = &s->host;
  // Drops a waiting callback aimed at this hook and slot, so it cannot run for a restart that has
  // ended. The cursor is checked before it indexes the slots.
  if (h->callback_pending && h->pending_callback.callback == b->hook && h->cursor < SOUND_SLOTS &&
      &h->slots[h->cursor] == b->slot) {
    h->pending_callback = {};
    h->callback_pending = 0;
    rider_sound_block(s)->hook_dropped = 1;
  }
  // Copied out first, because the release clears the block and the result in it.
  StepResult kept = b->result;
  int rc = loop_restart_release(s);
  if (rc != 0 && !kept.error2) kept.error2 = rc;
  *out = kept;
  out->done = 1;
  return kept.error;
}
