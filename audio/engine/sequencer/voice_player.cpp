/*
 * Plays event sequences as voices whose notes are sound instances, moved on once per mix tick. A
 * start claims a free voice, retains its sequence set and returns a handle; the tick then steps
 * the fade, reads the events that are due and turns them into notes in a slot table shared by the
 * voices. Init, bind and start come in that order, and shutdown stops the voices before it removes
 * the tick callback. State changes happen under the engine lock, which some entry points take
 * themselves and others leave to the caller. A stop or pause that fails keeps its progress, so the
 * same call can be repeated.
 */
#include "audio/engine/sequencer/voice_player.h"

#include <string.h>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/engine/voice/voice_gain.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// The first six are matched against an event's status. kEndMarker is instead looked for in d1 of a
// kSystem event, and kNoProgram is a channel's starting program; its bit 7 is what note_on tests.
enum : uint8_t {
  kNoteOff = 0x80,
  kNoteOn = 0x90,
  kControl = 0xB0,
  kProgram = 0xC0,
  kBend = 0xE0,
  kSystem = 0xF0,
  kEndMarker = 0x2F,
  kNoProgram = 0xFF,
};

enum : uint8_t { kControlVolume = 7, kControlPan = 10, kControlLoopStart = 20, kControlLoopEnd = 30 };

std::atomic<uint64_t> g_failure_lines{0};

bool retry(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

void clear_note(VoiceNoteSlot* n) { *n = VoiceNoteSlot{-1, 0, -1, 0, 0}; }

// Until a program event arrives, note_on starts nothing on a channel, apart from drum notes, which
// don't use the program.
void reset_channels(PlayerVoice* v) {
  for (VoiceChannel& c : v->channels) c = VoiceChannel{kNoProgram, 127, 64, 0, 0};
}

void clear_voice(PlayerVoice* v) {
  memset((void*)v, 0, sizeof *v);
  v->handle = VOICE_HANDLE_NONE;
}

SoundInstanceTable* table_of(const VoicePlayer* p) { return p->mix ? p->mix->table : nullptr; }

// A note sounds while its handle finds an instance that has not stopped.
bool live(const VoicePlayer* p, int32_t instance) {
  if (instance < 0) return false;
  SoundInstance* in = sound_instance_lookup(table_of(p), instance);
  return in && !in->stopped;
}

// True also for a slot whose sound has ended but which has not been reused, so callers that need a
// sounding note test live() as well.
bool owns(const VoicePlayer* p, const VoiceNoteSlot* n, uint32_t index) {
  (void)p;
  return n->instance >= 0 && n->voice == (int8_t)index;
}

// Stops the slot's sound if it still plays and frees the slot; a failed stop keeps the slot
// so the caller can try it again.
int cut_note(VoicePlayer* p, VoiceNoteSlot* n) {
  SoundInstance* in = sound_instance_lookup(table_of(p), n->instance);
  if (in && !in->stopped) {
    int rc = sound_instance_stop_held(table_of(p), in);
    if (rc != 0) return rc;
  }
  clear_note(n);
  return ZARN_OK;
}

bool has_live_notes(const VoicePlayer* p, uint32_t index) {
  for (const VoiceNoteSlot& n : p->notes) {
    if (owns(p, &n, index) && live(p, n.instance)) return true;
  }
  return false;
}

// The voice of a valid handle, else null.
PlayerVoice* voice_of(VoicePlayer* p, int32_t handle) {
  // The low five bits select the voice and bit 4 must be clear, which leaves indices 0 to 15:
  // handle 67 names voice 3. Comparing the whole handle then rejects an old one whose voice has
  // been stopped or restarted under another serial.
  if (handle < 0 || (handle & 0x10)) return nullptr;
  PlayerVoice* v = &p->voices[handle & 31];
  return v->handle == handle ? v : nullptr;
}

// The voice volume is fixed point with 16 fraction bits, the channel volume a plain 0 to 127.
// Channel 100 with voice 64 gives 100 * 64 >> 7 = 50; both at 127 give 126.
int32_t note_volume(const PlayerVoice* v, const VoiceChannel* c) { return (int32_t)c->volume * (v->volume >> 16) >> 7; }

// The channel pan is kept in units of 64, so the default 64 becomes 4096 before the voice's offset
// is added. The sum wraps at 16 bits, as an angle does.
int16_t note_pan(const PlayerVoice* v, int16_t channel_pan) {
  return (int16_t)(uint16_t)((uint32_t)((uint16_t)channel_pan << 6) + v->pan_offset);
}

// Every live note of the voice (on one channel, or all for -1) gets its channel's volume.
int apply_volumes(VoicePlayer* p, uint32_t index, int32_t channel) {
  PlayerVoice* v = &p->voices[index];
  for (VoiceNoteSlot& n : p->notes) {
    if (!owns(p, &n, index) || (channel >= 0 && n.channel != channel) || !live(p, n.instance)) continue;
    int32_t out = 0;
    int rc = sound_instance_set_volume_held(table_of(p), n.instance, note_volume(v, &v->channels[n.channel]), &out);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

// Keeps the first error of a voice's data or instance calls and says so once per line cap.
void note_failure(VoicePlayer* p, uint32_t index, int rc, const char* stage) {
  PlayerVoice* v = &p->voices[index];
  // The first error stays here until a completed shutdown reports and clears it.
  if (p->shutdown_status.error == 0) p->shutdown_status.error = rc;
  uint64_t n = g_failure_lines.fetch_add(1, std::memory_order_relaxed);
  if (n < ZARN_LOG_CAP_MOST) {
    zarn_log("VOICE_PLAYER_FAILURE error=%d stage=%s voice=%u handle=%d cursor=%llu", rc, stage, index, v->handle,
             (unsigned long long)v->cursor);
  }
}

// A stop from inside the tick: one that cannot finish now is taken up again next tick.
void tick_stop(VoicePlayer* p, uint32_t index) {
  // On success voice_player_stop_voice has already cleared stop_pending and freed the handle. On
  // failure the voice keeps its handle, so a start can't claim it before the next tick tries
  // again. Busy results are expected and not logged.
  PlayerVoice* v = &p->voices[index];
  int rc = voice_player_stop_voice(p, index);
  if (rc == 0) return;
  v->stop_pending = 1;
  if (!retry(rc)) note_failure(p, index, rc, "stop");
}

void fail_voice(VoicePlayer* p, uint32_t index, int rc) {
  PlayerVoice* v = &p->voices[index];
  // Logged before the stop, because a successful stop resets the handle that the log line prints.
  note_failure(p, index, rc, "event");
  int32_t error = rc;
  tick_stop(p, index);
  v->error = error;
}

// Searches round the table from the slot after the last one taken, so slots are reused in turn.
// The cursor lives outside the player and is lent to it by bind. A slot counts as free when its
// sound has stopped, whichever voice started it.
int note_on(VoicePlayer* p, uint32_t index, const MidxEvent* e) {
  PlayerVoice* v = &p->voices[index];
  VoiceChannel* c = &v->channels[e->channel];
  VoiceNoteSlot* slot = nullptr;
  for (uint32_t k = 0; k < VOICE_PLAYER_NOTES && !slot; ++k) {
    *p->note_cursor = (*p->note_cursor + 1) % VOICE_PLAYER_NOTES;
    VoiceNoteSlot* n = &p->notes[*p->note_cursor];
    if (!live(p, n->instance)) slot = n;
  }
  if (!slot) return ZARN_OK;  // every slot sounds: the note is dropped
  SoundPlayParams params;
  sound_play_params_init(&params);
  params.volume = (int8_t)note_volume(v, c);
  params.pan = note_pan(v, c->pan);
  params.bend = c->bend;
  params.pitch = v->pitch_scale;
  params.selection_note = e->d1;
  params.selection_velocity = e->d2;
  int32_t bank = v->melodic_bank;
  uint32_t instrument = c->program;
  // On the drum channel the key chooses the instrument, not the pitch: key 38 plays instrument 38
  // of the drum bank at selection note 60. Without a drum bank the channel is treated like the
  // others.
  if (e->channel == VOICE_PLAYER_DRUM_CHANNEL && v->drum_bank >= 0) {
    bank = v->drum_bank;
    instrument = e->d1;
    params.selection_note = 60;
  } else if (c->program & 0x80) {
    slot->instance = VOICE_CODE_INVALID;
    slot->velocity = (int8_t)e->d2;
    return ZARN_OK;
  }
  const VoicePlayerBanks* b = p->banks;
  SoundResult r = {};
  sound_instrument_play_detached(&r, b->blobs, table_of(p), b->listeners, b->random, bank, instrument, &params);
  if (r.error != 0) return r.error;
  if (r.changed != 0) return ZARN_EIO;
  slot->instance = r.code;
  // Without an instance the slot gets no voice, channel or key, and its negative code leaves it
  // free for the next search.
  if (r.code >= 0) {
    slot->voice = (int8_t)index;
    slot->channel = (int8_t)e->channel;
    slot->note = e->d1;
  }
  slot->velocity = (int8_t)e->d2;
  return ZARN_OK;
}

int note_off(VoicePlayer* p, uint32_t index, const MidxEvent* e) {
  // Only a sounding note: a slot whose sound already ended must not take the note-off from
  // a later note of the same key.
  for (VoiceNoteSlot& n : p->notes) {
    // A negative velocity marks a note already released. When one key sounds twice on a channel,
    // the first note-off releases one slot and the second finds the other.
    if (!owns(p, &n, index) || n.channel != (int8_t)e->channel || n.note != e->d1 || n.velocity < 0) continue;
    if (!live(p, n.instance)) continue;
    int32_t out = 0;
    int rc = sound_instance_release_held(table_of(p), n.instance, &out);
    if (rc != 0) return rc;
    n.velocity = -1;
    return ZARN_OK;
  }
  return ZARN_OK;
}

int control(VoicePlayer* p, uint32_t index, const MidxEvent* e) {
  PlayerVoice* v = &p->voices[index];
  VoiceChannel* c = &v->channels[e->channel];
  switch (e->d1) {
    case kControlVolume:
      c->volume = e->d2 & 0x7F;
      return apply_volumes(p, index, e->channel);
    case kControlPan: {
      int16_t value = 0;
      if (!sound_pan_angle(e->d2, &value)) return ZARN_EINVAL;
      // The low six bits of the angle are dropped here; note_pan shifts the value back up, so the
      // stored pan stays in the same units as the default 64.
      c->pan = (int16_t)((uint16_t)value >> 6);
      int16_t pan = note_pan(v, c->pan);
      for (VoiceNoteSlot& n : p->notes) {
        if (!owns(p, &n, index) || n.channel != (int8_t)e->channel || !live(p, n.instance)) continue;
        int32_t out = 0;
        int rc = sound_instance_set_pan_held(table_of(p), n.instance, pan, 0, &out);
        if (rc != 0) return rc;
      }
      return ZARN_OK;
    }
    case kControlLoopStart:
      // The cursor has already moved past this event, so the loop restarts at the event after it.
      v->loop_start = v->cursor;
      v->loop_set = 1;
      return ZARN_OK;
    case kControlLoopEnd:
      // The count starts at 255, so the first loop end loads it from d2. With d2 = 2 it jumps back
      // at counts 2 and 1 and passes through at 0, playing the section three times. A d2 of 128 or
      // more is still above 126 after the decrement, so it is loaded afresh each time and the loop
      // never runs out.
      if (v->loop_count > 126) v->loop_count = e->d2;
      if (v->loop_count == 0) return ZARN_OK;
      --v->loop_count;
      // A loop end with no loop start before it is an error, which makes the tick stop the voice.
      if (!v->loop_set || v->loop_start >= v->sequence->count) return ZARN_EINVAL;
      v->cursor = v->loop_start;
      return ZARN_OK;
    default: return ZARN_OK;
  }
}

int bend(VoicePlayer* p, uint32_t index, const MidxEvent* e) {
  PlayerVoice* v = &p->voices[index];
  VoiceChannel* c = &v->channels[e->channel];
  // With d1 below 128 the shift gives 0 and the bend is d2 alone. The value is kept in the channel
  // so that later notes start with it.
  c->bend = (uint8_t)(((e->d1 >> 7) + e->d2) & 0x7F);
  for (VoiceNoteSlot& n : p->notes) {
    if (!owns(p, &n, index) || n.channel != (int8_t)e->channel || !live(p, n.instance)) continue;
    int32_t out = 0;
    int rc = sound_instance_set_bend_held(table_of(p), n.instance, c->bend, &out);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

bool is_end_marker(const MidxEvent* e) { return e->status == kSystem && e->d1 == kEndMarker; }

// One event; *hold ends the read (the end marker waits for the voice's notes).
int run_event(VoicePlayer* p, uint32_t index, const MidxEvent* e, bool* hold) {
  // The channel comes from its own field, so a status with any low bit set is not an event handled
  // here and is skipped.
  if (e->status & 0x0F) return ZARN_OK;
  uint8_t kind = e->status & 0xF0;
  bool channel_event = kind == kNoteOff || kind == kNoteOn || kind == kControl || kind == kProgram || kind == kBend;
  // Checked once here because the handlers index the voice's channel array without a test of their
  // own.
  if (channel_event && e->channel >= VOICE_PLAYER_CHANNELS) return ZARN_EINVAL;
  switch (kind) {
    case kNoteOff: return note_off(p, index, e);
    case kNoteOn: return note_on(p, index, e);
    case kControl: return control(p, index, e);
    case kProgram: p->voices[index].channels[e->channel].program = e->d1; return ZARN_OK;
    case kBend: return bend(p, index, e);
    case kSystem:
      if (e->d1 != kEndMarker) return ZARN_OK;
      if (has_live_notes(p, index)) {
        PlayerVoice* v = &p->voices[index];
        // Steps back onto the marker, so that later sequence ticks find it under the cursor and
        // end the voice once its last note has stopped.
        --v->cursor;
        v->wait = 1;
        *hold = true;
        return ZARN_OK;
      }
      tick_stop(p, index);
      return ZARN_OK;
    default: return ZARN_OK;
  }
}

int sequence_tick(VoicePlayer* p, uint32_t index) {
  PlayerVoice* v = &p->voices[index];
  const MidxSequence* s = v->sequence;
  // The wait counts down to the next read: after an event with wait 3, the third sequence tick
  // from then sees 1 and reads on.
  uint8_t before = v->wait;
  v->wait = (uint8_t)(before - 1);
  // Tested before the countdown, so a marker under the cursor ends the voice as soon as no note
  // sounds, whatever wait is left. The wait may wrap below 0 meanwhile, which has no effect
  // because this branch returns first.
  if (v->cursor < s->count && is_end_marker(&s->events[v->cursor])) {
    if (!has_live_notes(p, index)) tick_stop(p, index);
    return ZARN_OK;
  }
  if (before != 1) return ZARN_OK;
  // A loop whose events all wait 0 would never end this read, with the engine lock held.
  uint64_t budget = s->count * VOICE_PLAYER_LOOP_BUDGET;
  for (uint64_t read = 0;; ++read) {
    if (v->cursor >= s->count || read >= budget) return ZARN_EINVAL;
    const MidxEvent* e = &s->events[v->cursor++];
    bool hold = false;
    int rc = run_event(p, index, e, &hold);
    if (rc != 0) return rc;
    // The event may have ended or held the voice. Reading on after a stop would use a sequence
    // whose set has been released.
    if (hold || v->state != VOICE_STATE_PLAYING || v->stop_pending) return ZARN_OK;
    if (e->wait != 0) {
      v->wait = e->wait;
      return ZARN_OK;
    }
  }
}

// Fade, then the sequence ticks this mix tick owes.
int voice_tick(VoicePlayer* p, uint32_t index) {
  PlayerVoice* v = &p->voices[index];
  // Runs before the events, so notes started in this tick already get the new volume. The sum is
  // clamped to the target, which also ends the fade.
  if (v->fade_step != 0) {
    int64_t volume = (int64_t)v->volume + v->fade_step;
    if ((v->fade_step > 0 && volume >= v->fade_target) || (v->fade_step < 0 && volume <= v->fade_target)) {
      volume = v->fade_target;
      v->fade_step = 0;
    }
    v->volume = (int32_t)volume;
    // Only a fade to -1 gets here, since set volume and start clamp at 0. A fade to 0 leaves the
    // voice playing silently.
    if (v->volume < 0) {
      tick_stop(p, index);
      return ZARN_OK;
    }
    int rc = apply_volumes(p, index, -1);
    if (rc != 0) return rc;
  }
  // Speed is a percentage. At 100 one sequence tick runs per mix tick; at 50 the limits are 0, 0,
  // 1, 1, so every second mix tick runs one; at 200 they are 0, 2, 4, so two run per mix tick
  // after the first.
  uint64_t limit = v->ticks * v->speed / 100;
  ++v->ticks;
  while (v->state == VOICE_STATE_PLAYING && !v->stop_pending && v->position <= limit) {
    int rc = sequence_tick(p, index);
    if (rc != 0) return rc;
    ++v->position;
  }
  return ZARN_OK;
}

int lock(VoicePlayer* p) { return sound_engine_lock(p->mix->engine); }

// Unlocks whatever the result was; an unlock error is returned only when there is no earlier one.
int finish(SoundEngine* engine, int rc) {
  int unlocked = sound_engine_unlock(engine);
  return rc != 0 ? rc : unlocked;
}

// ---- the table's entries --------------------------------------------------------------------

VoicePlayer* of(void* group) { return (VoicePlayer*)group; }

int op_is_active(void* g, int32_t id, int32_t* out) { return voice_player_is_active(of(g), id, out); }
int op_set_volume(void* g, int32_t id, int32_t volume, int32_t* out) {
  return voice_player_set_volume(of(g), id, volume, out);
}
// The table's fade has no out parameter, so an unknown handle looks the same as success here.
int op_fade(void* g, int32_t id, uint32_t ticks, int32_t volume) {
  int32_t out = 0;
  return voice_player_fade(of(g), id, ticks, volume, &out);
}
int op_stop(void* g, int32_t id, int32_t* out) { return voice_player_stop(of(g), id, out); }
int op_pan(void* g, int32_t id, int32_t pan, int32_t second, int32_t* out) {
  return voice_player_set_pan(of(g), id, pan, second, out);
}
int op_pitch(void* g, int32_t id, int32_t pitch, int32_t* out) {
  return voice_player_set_pitch_scale(of(g), id, pitch, out);
}
int op_pause(void* g, int32_t id, int32_t flag, int32_t* out) { return voice_player_pause(of(g), id, flag, out); }
int op_retain(void* g) { return voice_player_retain(of(g)); }
int op_release(void* g) { return voice_player_release(of(g)); }

const VoicePlayerOps kOps = {op_is_active, op_set_volume, op_fade, op_stop, op_pan, op_pitch, op_pause, op_retain,
                             op_release};

// Drops the borrowed pointers. This is what lets init and bind accept the player again.
void detach(VoicePlayer* p) {
  p->mix = nullptr;
  p->banks = nullptr;
  p->serial = nullptr;
  p->note_cursor = nullptr;
  p->detach_pending = 0;
}

}  // namespace

const VoicePlayerOps* voice_player_ops(void) { return &kOps; }

int voice_player_init(VoicePlayer* p, MixThreadControl* mix) {
  if (!p || !mix || !mix->engine) return ZARN_EINVAL;
  // Reads the fields before setting them, so the player must start out zeroed. One that is still
  // retained after a shutdown is refused, because the last release would detach it.
  if (p->initialised || p->retain_count.load() != 0 || p->detach_pending) return ZARN_EINVAL;
  SoundEngine* engine = mix->engine;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  p->mix = mix;
  // The slots and voices are cleared under the lock and before the callback is added, so the first
  // tick finds nothing to play.
  for (VoiceNoteSlot& n : p->notes) clear_note(&n);
  for (PlayerVoice& v : p->voices) clear_voice(&v);
  p->initialised = 1;
  MixThreadCallback entry = {voice_player_tick, p};
  int added = 0;
  rc = mix_thread_add_tick_callback(mix, &entry, &added);
  // If adding the callback fails, the player still counts as initialised and has its quiesce hook
  // set; shutdown undoes both.
  p->tick_registered = added;
  mix->quiesce = voice_player_quiesce_hook;
  mix->quiesce_user = p;
  return finish(engine, rc);
}

int voice_player_bind(VoicePlayer* p, const VoicePlayerBanks* banks, int32_t* serial, uint32_t* note_cursor) {
  // Binding works once, until a detach clears the pointers. All three are kept, not copied, so
  // they must outlive their use by the player.
  if (!p || !banks || !serial || !note_cursor || !p->initialised || p->banks) return ZARN_EINVAL;
  // The mix control must be the same because notes are looked up later in the instance table of
  // the player's own control.
  if (banks->mix != p->mix || !banks->blobs || !banks->listeners || !banks->random) return ZARN_EINVAL;
  p->banks = banks;
  p->serial = serial;
  p->note_cursor = note_cursor;
  return ZARN_OK;
}

void voice_player_banks_of_device(VoicePlayerBanks* banks, SoundDevice* device) {
  if (!banks) return;
  *banks = {};
  if (!device) return;
  banks->mix = &device->control;
  banks->blobs = &device->blobs;
  banks->listeners = &device->voice_setup;
  banks->random = &device->random;
}

int voice_player_ref_init(VoicePlayer* p, VoicePlayerRecord* ref) {
  // The record must be zeroed before its first use, as this reads it. One that still holds a
  // captured set is refused: clearing it would lose the pointer needed to release the set.
  if (!p || !ref || !p->initialised || ref->captured.set) return ZARN_EINVAL;
  memset((void*)ref, 0, sizeof *ref);
  ref->ops = &kOps;
  ref->group = p;
  ref->stored.drum_bank = -1;
  return ZARN_OK;
}

int voice_player_start(VoicePlayer* p, MidxSequenceSet* set, const MidxSequence* sequence, int16_t melodic_bank,
                       int16_t drum_bank, const SoundPlayParams* params, int32_t* handle) {
  if (!p || !handle) return ZARN_EINVAL;
  // An early answer that leaves *handle untouched; the flag is tested again under the lock.
  if (p->stopping) return ZARN_EBUSY;
  int32_t attempted = 0;
  return voice_player_start_ex(p, set, sequence, melodic_bank, drum_bank, params, handle, &attempted);
}

int voice_player_start_ex(VoicePlayer* p, MidxSequenceSet* set, const MidxSequence* sequence, int16_t melodic_bank,
                          int16_t drum_bank, const SoundPlayParams* params, int32_t* handle, int32_t* attempted) {
  // Stays 0 when the arguments are refused or the lock fails, which tells the caller that the
  // start never got as far as the player's state.
  if (attempted) *attempted = 0;
  if (!p || !set || !sequence || !params || !handle || !attempted || !p->initialised || !p->mix) return ZARN_EINVAL;
  // Unbound there is no serial to number the voice with and no bank to play its notes.
  if (!p->banks || !p->serial || !p->note_cursor) return ZARN_EINVAL;
  *handle = VOICE_CODE_NO_VOICE;
  SoundEngine* engine = p->mix->engine;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  *attempted = 1;
  if (p->stopping || set->retiring || !set->loaded) return finish(engine, ZARN_EBUSY);
  // The sequence must belong to the set, because the retain on the set is what keeps the sequence
  // alive while the voice plays.
  if (!midx_set_has_sequence(set, sequence) || sequence->count == 0 || !sequence->events) {
    return finish(engine, ZARN_EINVAL);
  }
  // Wraps in unsigned arithmetic: a serial that turns negative starts again at 0.
  *p->serial = (int32_t)((uint32_t)*p->serial + VOICE_PLAYER_SERIAL_STEP);
  if (*p->serial < 0) *p->serial = 0;
  uint32_t index = VOICE_PLAYER_VOICES;
  for (uint32_t i = 0; i < VOICE_PLAYER_VOICES && index == VOICE_PLAYER_VOICES; ++i) {
    if (p->voices[i].handle < 0) index = i;
  }
  // With every voice in use the call succeeds, but *handle stays VOICE_CODE_NO_VOICE, so callers
  // must check the handle as well as the result.
  if (index == VOICE_PLAYER_VOICES) return finish(engine, ZARN_OK);
  // Voice_player_stop_voice gives this reference back.
  if (!midx_set_retain(set)) return finish(engine, ZARN_EBUSY);
  PlayerVoice* v = &p->voices[index];
  clear_voice(v);
  reset_channels(v);
  v->set = set;
  v->sequence = sequence;
  // Pitch 4096 is normal speed: 4096 * 100 >> 12 = 100, while 2048 gives 50 and 8192 gives 200.
  v->speed = (uint16_t)((uint32_t)params->pitch * 100u >> 12);
  v->pan_offset = (uint16_t)params->pan;
  v->pitch_scale = params->pitch;
  v->volume = (params->volume < 0 ? 0 : params->volume) << 16;
  v->melodic_bank = melodic_bank;
  v->drum_bank = drum_bank;
  v->loop_count = 0xFF;
  v->state = VOICE_STATE_PLAYING;
  // Makes the first sequence tick read events at once.
  v->wait = 1;
  // The index is combined into the low bits, so the serial must keep those bits clear for voice_of
  // to get the index back.
  v->handle = *p->serial | (int32_t)index;
  *handle = v->handle;
  return finish(engine, ZARN_OK);
}

// Gets a description from which the sequence can be started again, preferring one stored in the
// record over the voice's own. The result holds a reference on the set, which
// voice_player_desc_release must give back; a descriptor that already holds a set is refused so
// that its reference isn't lost.
int voice_player_capture(VoicePlayerRecord* ref, int32_t handle, VoiceSequenceDesc* desc) {
  if (!ref || !desc || !ref->group || desc->set) return ZARN_EINVAL;
  VoicePlayer* p = of(ref->group);
  if (!p->mix || !p->mix->engine) return ZARN_ENODEV;
  SoundEngine* engine = p->mix->engine;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  VoiceSequenceDesc d = ref->stored;
  if (!d.set) {
    PlayerVoice* v = voice_of(p, handle);
    if (!v || !v->set || !v->sequence) return finish(engine, ZARN_EBUSY);
    d = VoiceSequenceDesc{v->set, v->sequence, v->melodic_bank, v->drum_bank, ref->stored.value};
  }
  // The retain comes last in the test, so a refusal never leaves a reference behind.
  if (!d.sequence || !midx_set_has_sequence(d.set, d.sequence) || !midx_set_retain(d.set)) {
    return finish(engine, ZARN_EBUSY);
  }
  *desc = d;
  return finish(engine, ZARN_OK);
}

int voice_player_desc_release(VoicePlayerRecord* ref, VoiceSequenceDesc* desc) {
  if (!ref || !desc) return ZARN_EINVAL;
  if (!desc->set) return ZARN_OK;
  VoicePlayer* p = of(ref->group);
  if (!p || !p->mix || !p->mix->engine) return ZARN_ENODEV;
  SoundEngine* engine = p->mix->engine;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  rc = midx_set_release(desc->set);
  // Cleared only after a successful release: a failed one can be repeated, and a repeat after
  // success does nothing.
  if (rc == 0) *desc = VoiceSequenceDesc{};
  return finish(engine, rc);
}

int voice_player_start_desc(VoicePlayerRecord* ref, const VoiceSequenceDesc* desc, const SoundPlayParams* params,
                            int32_t* handle, int32_t* attempted) {
  if (attempted) *attempted = 0;
  // The table's address identifies records made by voice_player_ref_init; for others the group may
  // not be a VoicePlayer.
  if (!ref || ref->ops != &kOps || !desc || !desc->set || !attempted) return ZARN_ENOTSUP;
  return voice_player_start_ex(of(ref->group), desc->set, desc->sequence, desc->melodic_bank, desc->drum_bank, params,
                               handle, attempted);
}

// A paused voice counts as active. A handle that no longer matches its voice gives 0, not an
// error.
int voice_player_is_active(VoicePlayer* p, int32_t handle, int32_t* out) {
  if (!p || !out) return ZARN_EINVAL;
  PlayerVoice* v = voice_of(p, handle);
  *out = v && v->state != VOICE_STATE_STOPPED;
  return ZARN_OK;
}

// Takes no lock, though it works on voices and notes that the tick also changes, so the caller
// must hold the engine lock. The same goes for the fade, stop, pan, pitch and pause calls below.
int voice_player_set_volume(VoicePlayer* p, int32_t handle, int32_t volume, int32_t* out) {
  if (!p || !out) return ZARN_EINVAL;
  PlayerVoice* v = voice_of(p, handle);
  if (!v) {
    *out = VOICE_CODE_INVALID;
    return ZARN_OK;
  }
  volume = volume < 0 ? 0 : volume > 127 ? 127 : volume;
  // Cancelled before the early returns, so setting the current volume also freezes a fade where it
  // is.
  v->fade_step = 0;
  *out = 0;
  if (volume << 16 == v->volume) return ZARN_OK;
  if (v->state != VOICE_STATE_PLAYING) {
    *out = -1;
    return ZARN_OK;
  }
  v->volume = volume << 16;
  return apply_volumes(p, (uint32_t)(v - p->voices), -1);
}

// Only records the target and step; voice_tick moves the volume. From volume 100 to -1 over 50
// ticks the step is -101 * 65536 / 50 = -132382, and the volume drops below 0 on the 50th tick,
// which stops the voice.
int voice_player_fade(VoicePlayer* p, int32_t handle, uint32_t ticks, int32_t target, int32_t* out) {
  if (!p || !out) return ZARN_EINVAL;
  PlayerVoice* v = voice_of(p, handle);
  if (!v) {
    *out = VOICE_CODE_INVALID;
    return ZARN_OK;
  }
  *out = 0;
  if (v->state != VOICE_STATE_PLAYING) return ZARN_OK;
  target = target < -1 ? -1 : target > 127 ? 127 : target;
  v->fade_target = target << 16;
  int64_t span = (int64_t)v->fade_target - v->volume;
  // Zero ticks count as one, so the whole change happens on the next mix tick.
  int64_t step = span / (int64_t)(ticks > 1 ? ticks : 1);
  // A long fade over a small change still moves, so a fade to -1 always ends the voice.
  if (step == 0 && span != 0) step = span > 0 ? 1 : -1;
  v->fade_step = (int32_t)step;
  return ZARN_OK;
}

int voice_player_stop(VoicePlayer* p, int32_t handle, int32_t* out) {
  if (!p || !out) return ZARN_EINVAL;
  PlayerVoice* v = voice_of(p, handle);
  if (!v) {
    *out = VOICE_CODE_INVALID;
    return ZARN_OK;
  }
  if (v->state == VOICE_STATE_UNUSED) {
    *out = -1;
    return ZARN_OK;
  }
  *out = 0;
  return voice_player_stop_voice(p, (uint32_t)(v - p->voices));
}

int voice_player_set_pan(VoicePlayer* p, int32_t handle, int32_t pan_offset, int32_t arg, int32_t* out) {
  if (!p || !out) return ZARN_EINVAL;
  PlayerVoice* v = voice_of(p, handle);
  if (!v) {
    *out = VOICE_CODE_INVALID;
    return ZARN_OK;
  }
  *out = 0;
  // Compared as 16 bits, the width in which the offset is kept and added.
  if ((uint16_t)pan_offset == v->pan_offset) return ZARN_OK;
  if (v->state != VOICE_STATE_PLAYING) {
    *out = -1;
    return ZARN_OK;
  }
  v->pan_offset = (uint16_t)pan_offset;
  uint32_t index = (uint32_t)(v - p->voices);
  for (VoiceNoteSlot& n : p->notes) {
    if (!owns(p, &n, index)) continue;
    int32_t r = 0;
    int rc = sound_instance_set_pan_held(table_of(p), n.instance, note_pan(v, v->channels[n.channel].pan), arg, &r);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int voice_player_set_pitch_scale(VoicePlayer* p, int32_t handle, int32_t scale, int32_t* out) {
  if (!p || !out) return ZARN_EINVAL;
  PlayerVoice* v = voice_of(p, handle);
  if (!v) {
    *out = VOICE_CODE_INVALID;
    return ZARN_OK;
  }
  *out = 0;
  if ((uint16_t)scale == v->pitch_scale) return ZARN_OK;
  if (v->state != VOICE_STATE_PLAYING) {
    *out = -1;
    return ZARN_OK;
  }
  // Changes the pitch of sounding and later notes, but not the speed, which was worked out at the
  // start.
  v->pitch_scale = (uint16_t)scale;
  uint32_t index = (uint32_t)(v - p->voices);
  for (VoiceNoteSlot& n : p->notes) {
    if (!owns(p, &n, index)) continue;
    int32_t r = 0;
    int rc = sound_instance_set_pitch_held(table_of(p), n.instance, v->pitch_scale, &r);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

int voice_player_pause(VoicePlayer* p, int32_t handle, int32_t pause, int32_t* out) {
  if (!p || !out) return ZARN_EINVAL;
  PlayerVoice* v = voice_of(p, handle);
  if (!v) {
    *out = VOICE_CODE_INVALID;
    return ZARN_OK;
  }
  uint32_t index = (uint32_t)(v - p->voices);
  if (pause) {
    // A voice whose pause is half done goes on past this test to finish it; one already paused
    // just reports its state.
    if (!v->pausing && v->state != VOICE_STATE_PLAYING) {
      *out = v->state;
      return ZARN_OK;
    }
    // The tick skips a paused voice, so its position, waits and fade stand still. Its notes are
    // cut, not held: after a resume, sound returns with the next note-on.
    v->state = VOICE_STATE_PAUSED;
    v->pausing = 1;
    // The cursor stays on the slot that failed, so a repeated call goes on from there. Until the
    // loop has finished, a resume gets ZARN_EBUSY.
    for (; v->pause_cursor < VOICE_PLAYER_NOTES; ++v->pause_cursor) {
      VoiceNoteSlot* n = &p->notes[v->pause_cursor];
      if (!owns(p, n, index)) continue;
      int rc = cut_note(p, n);
      if (rc != 0) return rc;
    }
    v->pausing = 0;
    v->pause_cursor = 0;
    *out = v->state;
    return ZARN_OK;
  }
  if (v->pausing) return ZARN_EBUSY;
  if (v->state == VOICE_STATE_PAUSED) v->state = VOICE_STATE_PLAYING;
  int32_t state = v->state;
  // Fading is only reported, never stored: the voice's state remains playing.
  if (state == VOICE_STATE_PLAYING && v->fade_step != 0) state = VOICE_STATE_FADING;
  *out = state;
  return ZARN_OK;
}

int voice_player_retain(VoicePlayer* p) {
  if (!p || !p->initialised) return ZARN_EINVAL;
  uint64_t count = p->retain_count.load();
  do {
    if (count == UINT64_MAX) return ZARN_EOVERFLOW;
  } while (!p->retain_count.compare_exchange_weak(count, count + 1));
  return ZARN_OK;
}

int voice_player_release(VoicePlayer* p) {
  if (!p) return ZARN_EINVAL;
  uint64_t count = p->retain_count.load();
  do {
    // A surplus release is accepted without taking the count below 0.
    if (count == 0) return ZARN_OK;
  } while (!p->retain_count.compare_exchange_weak(count, count - 1));
  // The last reference finishes the detach that shutdown put off.
  if (count == 1 && p->detach_pending) detach(p);
  return ZARN_OK;
}

void voice_player_tick(void* user) {
  VoicePlayer* p = of(user);
  if (!p || !p->initialised || !p->mix || !p->mix->engine) return;
  MixThreadControl* mix = p->mix;
  int rc = lock(p);
  if (rc != 0) {
    // The tick has no result to return, so lock errors are left with the mix control.
    mix_thread_latch(mix, rc);
    return;
  }
  for (uint32_t i = 0; i < VOICE_PLAYER_VOICES; ++i) {
    PlayerVoice* v = &p->voices[i];
    // Tested before the state, so a stop still owed to a paused voice is also carried out. The
    // flag is cleared first because tick_stop sets it again on failure.
    if (v->stop_pending) {
      v->stop_pending = 0;
      tick_stop(p, i);
      continue;
    }
    if (v->state != VOICE_STATE_PLAYING) continue;
    rc = voice_tick(p, i);
    // An error ends only this voice; the loop goes on with the others.
    if (rc != 0) fail_voice(p, i, rc);
  }
  rc = sound_engine_unlock(mix->engine);
  if (rc != 0) mix_thread_latch(mix, rc);
}

int voice_player_stop_voice(VoicePlayer* p, uint32_t index) {
  if (!p || index >= VOICE_PLAYER_VOICES) return ZARN_EINVAL;
  PlayerVoice* v = &p->voices[index];
  // Notes go first, then the set, and the handle last. A failure at any point returns with the
  // voice still claimed, and a repeat skips the slots already cleared.
  for (VoiceNoteSlot& n : p->notes) {
    if (!owns(p, &n, index)) continue;
    int rc = cut_note(p, &n);
    if (rc != 0) return rc;
  }
  if (v->set) {
    int rc = midx_set_release(v->set);
    if (rc != 0) return rc;
  }
  v->set = nullptr;
  v->sequence = nullptr;
  v->handle = VOICE_HANDLE_NONE;
  v->state = VOICE_STATE_STOPPED;
  v->pause_cursor = 0;
  v->pausing = 0;
  v->stop_pending = 0;
  return ZARN_OK;
}

int voice_player_shutdown(VoicePlayer* p, VoicePlayerStatus* out) {
  if (out) *out = {};
  if (!p || !out) return ZARN_EINVAL;
  if (!p->initialised) {
    out->done = 1;
    return ZARN_OK;
  }
  MixThreadControl* mix = p->mix;
  if (!mix || !mix->engine) return ZARN_ENODEV;
  // Kept in a local because detach clears p->mix before the final unlock.
  SoundEngine* engine = mix->engine;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  // Stays set when shutdown can't finish, so no new voice starts between attempts. It is cleared
  // only on completion.
  p->stopping = 1;
  for (uint32_t i = 0; i < VOICE_PLAYER_VOICES && rc == 0; ++i) {
    if (p->voices[i].handle >= 0 || p->voices[i].stop_pending) rc = voice_player_stop_voice(p, i);
  }
  if (rc == 0 && p->tick_registered) {
    // Must be the same function and user pair that init added.
    MixThreadCallback entry = {voice_player_tick, p};
    int removed = 0;
    rc = mix_thread_remove_tick_callback(mix, &entry, &removed);
    if (rc == 0 && removed) p->tick_registered = 0;
  }
  // While the callback may still be registered, the player has to stay initialised and attached.
  // The caller repeats the call until done is 1.
  if (rc != 0 || p->tick_registered) {
    if (rc != 0 && !retry(rc) && p->shutdown_status.error == 0) p->shutdown_status.error = rc;
    out->error = rc != 0 ? rc : ZARN_EBUSY;
    return finish(engine, out->error);
  }
  // Removes the hook only if it is still this player's.
  if (mix->quiesce == voice_player_quiesce_hook && mix->quiesce_user == p) {
    mix->quiesce = nullptr;
    mix->quiesce_user = nullptr;
  }
  p->initialised = 0;
  // Holders of a reference may still need the mix control, for instance to release a descriptor,
  // so the detach waits for the last of them.
  if (p->retain_count.load() == 0) {
    detach(p);
  } else {
    p->detach_pending = 1;
  }
  out->done = 1;
  // Done can be 1 together with an error: it is the first failure kept since the last completed
  // shutdown.
  out->error = p->shutdown_status.error;
  p->stopping = 0;
  p->shutdown_status = {};
  voice_player_failures_suppressed_report();
  return sound_engine_unlock(engine);
}

int voice_player_quiesce_hook(void* player, MixQuiesceResult* out) {
  if (out) *out = {};
  if (!player || !out) return ZARN_EINVAL;
  VoicePlayerStatus status = {};
  int rc = voice_player_shutdown(of(player), &status);
  out->done = status.done;
  out->error = status.error;
  return rc;
}

uint64_t voice_player_failures_suppressed(void) {
  // The counter also counts lines that were not written, so what exceeds the cap is the number
  // suppressed.
  uint64_t n = g_failure_lines.load(std::memory_order_relaxed);
  return n > ZARN_LOG_CAP_MOST ? n - ZARN_LOG_CAP_MOST : 0;
}

void voice_player_failures_suppressed_report(void) {
  uint64_t n = voice_player_failures_suppressed();
  if (n) zarn_log("VOICE_PLAYER_FAILURE_SUPPRESSED lines=%llu", (unsigned long long)n);
}

void voice_player_failures_reset(void) { g_failure_lines.store(0, std::memory_order_relaxed); }
