/*
 * Turns rider events into sound in two ways: an instrument played detached from a bank slot, or a
 * cue put to the speech system. The entry points make their refusals first (arguments, gate,
 * silent bus, focus) and hold the SoundEngine lock just for the playing or speaking itself.
 * Announcer lines go through cue_line, which pairs line_open with announce_locked; the voice line
 * has tests and a locked part of its own. A nonzero status is a failure, while ZARN_OK can also
 * mean that nothing was played or said.
 */
#include "audio/game/rider/rider_event_cues.h"

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/game/rider/rider_character.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_system.h"
#include "game/loop/game_module.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Indexes 4 and 5 hold the same instrument as the fallback, so they sound like an index outside
// the table.
constexpr int32_t kEventInstrument[6] = {112, 113, 117, 118, 116, 116};
constexpr int32_t kOtherInstrument = 116;

struct BonusStep {
  float value;
  int32_t parameter;
};
constexpr BonusStep kBonus[4] = {{2.0f, 1}, {3.0f, 2}, {5.0f, 4}, {10.0f, 8}};

SoundEngine* engine_of(SoundSystem* s) { return s->host.owner ? s->host.owner->engine : nullptr; }

// The test is for exactly zero: a bus turned very low still counts as audible and its lines go on.
bool bus_silent(const SoundSystem* s, uint32_t bus) { return s->mix.bus[bus].final_gain == 0.0f; }

// The rider event gate: the entry gate, and a SoundEngine to lock.
int line_gate(SoundSystem* s) {
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  return engine_of(s) ? ZARN_OK : ZARN_EINVAL;
}

// The detached one-shot of bank slot 0 on bus 9's gain, under the SoundEngine lock; a handle
// it gives takes a sound slot marked with the bank.
int play_detached(SoundSystem* s, int32_t instrument) {
  // Checked before the lock, so this refusal has nothing to undo.
  if (!s->host.banks.slots || !s->host.slots || s->host.banks.count <= (uint32_t)RIDER_EVENT_BANK_SLOT)
    return ZARN_ENODEV;
  SoundEngine* e = engine_of(s);
  // With no engine the work goes on unlocked, and the unlock at the end is skipped to match.
  int rc = e ? sound_engine_lock(e) : 0;
  if (rc != 0) return rc;
  SoundParams* p = &s->host.params;
  // The pushed frame confines the volume change to this one-shot. Once the push succeeds the pop
  // below must run, whatever fails in between.
  int first = sound_params_push(p);
  if (first == 0) {
    // The depth is read after the push, so it indexes the new frame. The volume is saved before
    // scaling because the sound slot is given the unscaled one.
    const int32_t d = p->depth;
    const int32_t before = p->volume[d];
    float* gain = &s->mix.bus[RIDER_EVENT_GAIN_BUS].final_gain;
    // The frame keeps the address of the bus gain, while the call below scales the volume by its
    // present value.
    p->volume_scale[d] = gain;
    first = sound_params_scale_volume(p, *gain);
    if (first == 0) {
      const BankSlot* b = &s->host.banks.slots[RIDER_EVENT_BANK_SLOT];
      // A bank slot in any state but 1 passes bank -1 on to the player instead of stopping here.
      const int32_t bank = b->state == 1 ? b->blob_index : -1;
      SoundResult r{};
      sound_instrument_play_detached(&r, s->host.blobs, s->host.banks.instances, s->host.listeners, s->host.random,
                                     bank, instrument, &p->frames[d]);
      // An error number takes precedence; a negative code without one is reported as ZARN_EIO.
      if (r.error != 0 || r.code < 0) {
        first = r.error != 0 ? r.error : ZARN_EIO;
      } else {
        SoundSlot* taken = nullptr;
        first = sound_slot_acquire(&s->host, r.code, bank, instrument, before, &taken);
        if (first == 0 && taken) taken->bank = bank;
      }
    }
    int popped = sound_params_pop(p);
    // Clean-up statuses count only when everything before them succeeded, so the earliest failure
    // is the one returned.
    if (first == 0) first = popped;
  }
  if (e) {
    int u = sound_engine_unlock(e);
    if (first == 0) first = u;
  }
  return first;
}

// The announcer's admission and request under the lock. *admitted (may be null) tells
// whether the gate let the cue through; the first error wins, else the unlock's status.
int announce_locked(SoundSystem* s, int32_t cue, int32_t value, int32_t* admitted, int32_t* state) {
  SoundEngine* e = engine_of(s);
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  int32_t ok = 0;
  int first = speech_cue_admit(&s->speech, 0, cue, nullptr, RIDER_ANNOUNCER, 1.0f, 0, 0, &ok);
  if (first == 0) {
    // Set once the admission call succeeds, even if the cue was turned down. A caller can so tell
    // a failed admission (state unchanged) from a failed request.
    if (state) *state = RIDER_LINE_STATE_ADMITTED;
    if (admitted) *admitted = ok;
    if (ok) {
      SpeechSystem* speech = s->services->speech_system;
      if (!speech) {
        // A missing speech system is an error only for a cue that was let through.
        first = ZARN_ENODATA;
      } else {
        SpeechEventRequest q = {};
        q.code = (uint32_t)RIDER_SPEECH_CODE | (uint32_t)cue;
        q.words[0] = value;
        q.count = 1;
        int32_t queued = 0;
        first = speech_event_request(speech, &q, &queued);
      }
    }
  }
  int u = sound_engine_unlock(e);
  return first != 0 ? first : u;
}

// Which rider a line may be about: none takes the rider as given, focus wants the one the session
// picks for the focus word, and focus_or_zero does the same but asks with 0 when there is no
// focus.
enum class SoundRiderTest { none, focus, focus_or_zero };

// What the lines test before the lock: bus 10, the module, the sound rider and the focus.
// *go false means a suppressed line (no failure).
int line_open(SoundSystem* s, Rider* rider, SoundRiderTest test, int missing_module, bool* go) {
  *go = false;
  if (!rider) return ZARN_EINVAL;
  int rc = line_gate(s);
  if (rc != 0) return rc;
  // Comes before the module test, so a silent bus gives ZARN_OK even with no module.
  if (bus_silent(s, RIDER_LINE_BUS)) return ZARN_OK;
  // The rider record keeps no finish timer of its own: every rider reaching here is racing.
  if (!game_module_current_get()) return missing_module;
  RiderSoundFocus f;
  // Needed even when no sound rider is tested, since a named focus silences every line that comes
  // this way.
  rc = rider_sound_focus(s, rider, nullptr, &f);
  if (rc != 0) return rc;
  if (test != SoundRiderTest::none) {
    Rider* follow = nullptr;
    int32_t word = test == SoundRiderTest::focus_or_zero && f.word == (uint32_t)RIDER_SOUND_FOCUS_NONE ? 0
                                                                                                   : (int32_t)f.word;
    rc = race_session_pick_sound_rider(f.session, word, -1, &follow);
    if (rc != 0) return rc;
    if (follow != rider) return ZARN_OK;
  }
  if (f.named) return ZARN_OK;
  *go = true;
  return ZARN_OK;
}

// A suppressed line returns ZARN_OK here without ever taking the lock.
int cue_line(SoundSystem* s, Rider* rider, int32_t cue, int32_t value, SoundRiderTest test, int missing_module) {
  bool go = false;
  int rc = line_open(s, rider, test, missing_module, &go);
  if (rc != 0 || !go) return rc;
  return announce_locked(s, cue, value, nullptr, nullptr);
}

int rider_cue_line(SoundSystem* s, Rider* rider, int32_t value, int pickup) {
  return pickup ? cue_line(s, rider, RIDER_PICKUP_CUE, value, SoundRiderTest::focus_or_zero, ZARN_ENODEV)
                : cue_line(s, rider, RIDER_BONUS_CUE, value, SoundRiderTest::none, ZARN_ENODEV);
}

// The voice line's work under the lock: voice 0 ready, the rider heard, the admission with
// the rider's voice and the request with its speaker mask.
int voice_line_locked(SoundSystem* s, Rider* rider) {
  int32_t ready = 0;
  int rc = speech_voice_ready(&s->speech, 0, &ready);
  // A voice that is not ready drops the line with ZARN_OK; nothing is kept for later.
  if (rc != 0 || !ready) return rc;
  int32_t heard = 0;
  rc = rider_sound_heard_at(s, rider, rider_sound_block(s)->tuning.speech_range, &heard);
  if (rc != 0 || !heard) return rc;
  RiderVoiceRef* ref = rider_voice_ref(rider);
  if (!ref || !ref->rider) return ZARN_ENODATA;
  int32_t character = 0, option = 0;
  // Both values go into the speaker mask, but the admission takes the character alone.
  if ((rc = rider_sound_character(s, rider, 0, &character)) != 0) return rc;
  if ((rc = rider_sound_character(s, rider, 1, &option)) != 0) return rc;
  int32_t admitted = 0;
  rc = speech_cue_admit(&s->speech, 0, RIDER_VOICE_CUE, ref, character, 1.0f, 0, 0, &admitted);
  if (rc != 0 || !admitted) return rc;
  SpeechSystem* speech = s->services->speech_system;
  if (!speech) return ZARN_ENODATA;
  SpeechEventRequest q = {};
  q.code = (uint32_t)RIDER_SPEECH_CODE | (uint32_t)RIDER_VOICE_CUE;
  q.words[0] = (int32_t)character_speech_mask(character, option);
  q.count = 1;
  int32_t queued = 0;
  return speech_event_request(speech, &q, &queued);
}

}  // namespace

// Negative indexes get the fallback too.
int32_t rider_event_instrument(int32_t index) {
  return index >= 0 && index < 6 ? kEventInstrument[index] : kOtherInstrument;
}

// Indexes outside the table count as needing a rider: 6 and -1 both do.
int rider_event_needs_rider(int32_t index) { return index != 4 && index != 5; }

// The match is exact: 3.0 gives 2, but 4.0 gives 0, and a NaN equals no step.
int32_t rider_event_bonus_parameter(float value) {
  for (const BonusStep& b : kBonus)
    if (x87_compare_f32(value, b.value) == X87_EQUAL) return b.parameter;
  return 0;
}

int game_sound_play_rider_event(SoundSystem* s, Rider* rider, int32_t index, float value) {
  if (!s || !s->services || !s->services->owner_context || !engine_of(s)) return ZARN_EINVAL;
  if (!rider && rider_event_needs_rider(index)) return ZARN_ENOTSUP;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  // A null rider gets this far only for indexes 4 and 5 and skips the local player test.
  if (rider && !rider_is_local_player(rider)) return ZARN_OK;
  rc = play_detached(s, rider_event_instrument(index));
  // Index 2 with value 5.0 plays instrument 117, then says the bonus line with parameter 4. The
  // line runs its own gate and takes its own lock, the one-shot's being released by now.
  if (rc != 0 || index != 2 || !rider) return rc;
  const int32_t parameter = rider_event_bonus_parameter(value);
  return parameter ? rider_bonus_line(s, rider, parameter) : ZARN_OK;
}

int rider_trick_event_sound(SoundSystem* s, Rider* rider, int32_t a, int32_t b) {
  if (!rider) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  if (!game_module_current_get()) return ZARN_ENODEV;
  RiderSoundFocus f;
  if ((rc = rider_sound_focus(s, rider, nullptr, &f)) != 0) return rc;
  // Silences the instrument as well as the line.
  if (f.named || !rider_is_local_player(rider)) return ZARN_OK;
  if ((rc = play_detached(s, RIDER_TRICK_INSTRUMENT)) != 0) return rc;
  const int32_t sum = a + b;
  // With a 2 and b 3 the sum is 5 and the line follows; a 1 and b 2 reach only 3, and a 0 with b 4
  // fails on b.
  if (b <= 3 && sum >= 4 && sum <= 8) return rider_event_line(s, rider, 1);
  return ZARN_OK;
}

int rider_event_line(SoundSystem* s, Rider* rider, int32_t value) {
  return cue_line(s, rider, RIDER_EVENT_CUE, value, SoundRiderTest::none, ZARN_ENODEV);
}

int rider_event_line_state(SoundSystem* s, Rider* rider) { return rider_event_line(s, rider, 2); }

int rider_event_line_local(SoundSystem* s, Rider* rider) {
  // Tested here because the local player query comes before line_open's own null check.
  if (!rider) return ZARN_EINVAL;
  return rider_is_local_player(rider) ? rider_event_line(s, rider, 8) : ZARN_OK;
}

int rider_state_line(SoundSystem* s, Rider* rider, int32_t value) {
  return cue_line(s, rider, RIDER_STATE_CUE, value, SoundRiderTest::focus, ZARN_ENODATA);
}

int rider_state_line_step(SoundSystem* s, Rider* rider, int32_t value, int32_t* state) {
  if (!state) return ZARN_EINVAL;
  if (*state != RIDER_LINE_STATE_START) return ZARN_EBUSY;
  bool go = false;
  // A failure here leaves *state at the start value, so the same step can be tried again.
  int rc = line_open(s, rider, SoundRiderTest::focus, ZARN_ENODATA, &go);
  if (rc != 0) return rc;
  if (!go) {
    *state = RIDER_LINE_STATE_DONE;
    return ZARN_OK;
  }
  // The step is tracked in a local and written back once the attempt is over. A failed unlock
  // after a good request also ends as admitted, and a later call then gets ZARN_EBUSY.
  int32_t step = RIDER_LINE_STATE_START;
  rc = announce_locked(s, RIDER_STATE_CUE, value, nullptr, &step);
  *state = rc == 0 ? RIDER_LINE_STATE_DONE : step;
  return rc;
}

int rider_pickup_line(SoundSystem* s, Rider* rider, int32_t value) { return rider_cue_line(s, rider, value, 1); }

int rider_bonus_line(SoundSystem* s, Rider* rider, int32_t value) { return rider_cue_line(s, rider, value, 0); }

int rider_voice_line(SoundSystem* s, Rider* rider, const void*) {
  if (!rider) return ZARN_EINVAL;
  int rc = line_gate(s);
  if (rc != 0) return rc;
  if (bus_silent(s, RIDER_VOICE_BUS)) return ZARN_OK;
  if (!game_module_current_get()) return ZARN_ENODEV;
  RiderSoundFocus f;
  if ((rc = rider_sound_focus(s, rider, nullptr, &f)) != 0) return rc;
  if (f.named) return ZARN_OK;
  // A local player speaks without being picked; any other rider must be the one the session picks
  // for the focus word.
  if (!rider_is_local_player(rider)) {
    Rider* follow = nullptr;
    if ((rc = race_session_pick_sound_rider(f.session, (int32_t)f.word, -1, &follow)) != 0) return rc;
    if (follow != rider) return ZARN_OK;
  }
  SoundEngine* e = engine_of(s);
  if ((rc = sound_engine_lock(e)) != 0) return rc;
  // The locked part has many early returns, so it sits in its own function and the unlock here
  // covers them all.
  const int first = voice_line_locked(s, rider);
  const int u = sound_engine_unlock(e);
  return first != 0 ? first : u;
}
