/*
 * Gives riders their grunts, instruments from two loaded banks, and their spoken reactions, sent
 * as speech requests. rider_grunt_banks_load must have filled the bank slots before rider_grunt
 * can play from them. A reaction passes reaction_open, takes its cue from the event class and
 * speaks under the engine lock; the crash reaction has a fixed cue and plays a grunt first. The
 * rider sound block holds what lasts between calls: the bank load error, the crash counter and the
 * tuning. A queue entry pushed after each grunt holds back the next.
 */
#include "audio/game/rider/rider_grunts.h"

#include "audio/engine/bank_loader.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/rider/rider_character.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_runtime.h"
#include "audio/game/speech/speech_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

constexpr uint32_t kVoiceBus = 4;
constexpr int32_t kEventKinds = 22;
constexpr int32_t kLastEventIndex = 22;

// Each name fits its 24-byte slot with the terminator.
const char kGruntPaths[SOUND_CHARACTERS][RIDER_GRUNT_PATH_BYTES] = {
    "data/audio/GRNT_c00.bnk", "data/audio/GRNT_c01.bnk", "data/audio/GRNT_c02.bnk", "data/audio/GRNT_c03.bnk",
    "data/audio/GRNT_c04.bnk", "data/audio/GRNT_c05.bnk", "data/audio/GRNT_c06.bnk", "data/audio/GRNT_c07.bnk",
    "data/audio/GRNT_c08.bnk", "data/audio/GRNT_c09.bnk",
};

// Rows: big air, stumble 0, stumble 1, recover; columns: event classes A, B, C.
constexpr int32_t kReactionCue[4][3] = {
    {8324, 8323, 8337},
    {8322, 8346, 8348},
    {8336, 8347, 8349},
    {8328, 8352, 8353},
};

bool voice_bus_silent(const SoundSystem* s) { return s->mix.bus[kVoiceBus].final_gain == 0.0f; }

// False can mean either no named focus or a failed query, so callers must look at *rc as well. A
// named focus leaves *rc at 0, which makes the caller's return a quiet one.
bool focus_named(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, RiderSoundFocus* f, int* rc) {
  *rc = rider_sound_focus(s, rider, ctx, f);
  return *rc == 0 && f->named;
}

// A finish timer at or above zero: the rider has finished.
bool finished(const RiderSoundFacts* facts) {
  // A timer of -1.0 means still riding and 0.0 finished; a NaN compares unordered and counts as
  // still riding.
  const int c = x87_compare_f32(facts->finish_timer, 0.0f);
  return c != X87_LESS && c != X87_UNORDERED;
}

SoundEngine* engine_of(SoundSystem* s) { return s->host.owner ? s->host.owner->engine : nullptr; }

// The lock around a reaction's gate and request; the first error wins.
struct EngineLock {
  SoundEngine* engine;
  // Set only by a lock that succeeded and cleared before the release, so an explicit unlock
  // followed by the destructor releases once.
  int taken;
  explicit EngineLock(SoundEngine* e) : engine(e), taken(0) {}
  int lock() {
    // No engine counts as success with nothing taken, so the matching unlock does nothing.
    if (!engine) return ZARN_OK;
    int rc = sound_engine_lock(engine);
    taken = rc == 0;
    return rc;
  }
  int unlock() {
    if (!taken) return ZARN_OK;
    taken = 0;
    return sound_engine_unlock(engine);
  }
  // Covers early returns. The status is lost here, so code that must report it calls unlock
  // itself.
  ~EngineLock() { unlock(); }
};

// The lines' common tail under the lock: speaker mask, listener, admission and request.
// params[0] is filled with the speaker mask here.
int speak(SoundSystem* s, Rider* rider, int32_t cue, int32_t* params, uint32_t count) {
  int32_t character = 0, option = 0;
  int rc = rider_sound_character(s, rider, 0, &character);
  if (rc == 0) rc = rider_sound_character(s, rider, 1, &option);
  if (rc != 0) return rc;
  params[0] = (int32_t)character_speech_mask(character, option);
  int32_t heard = 0;
  rc = rider_sound_heard_at(s, rider, rider_sound_block(s)->tuning.speech_range, &heard);
  // A rider out of earshot ends the line with ZARN_OK.
  if (rc != 0 || !heard) return rc;
  RiderVoiceRef* ref = rider_voice_ref(rider);
  if (!ref || !ref->rider) return ZARN_ENODATA;
  int32_t admitted = 0;
  rc = speech_cue_admit(&s->speech, 0, cue, ref, character, 1.0f, 0, 0, &admitted);
  if (rc != 0 || !admitted) return rc;
  SpeechSystem* speech = s->services->speech_system;
  if (!speech) return ZARN_ENODATA;
  SpeechEventRequest q = {};
  q.code = (uint32_t)RIDER_SPEECH_CODE | (uint32_t)cue;
  for (uint32_t i = 0; i < count; ++i) q.words[i] = params[i];
  q.count = count;
  int32_t queued = 0;
  return speech_event_request(speech, &q, &queued);
}

// What every reaction checks first: gate, bus 4, focus, finish timer, sound rider.
int reaction_open(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts,
                  bool* go) {
  *go = false;
  if (!rider || !facts) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  if (voice_bus_silent(s)) return ZARN_OK;
  RiderSoundFocus f;
  if (focus_named(s, rider, ctx, &f, &rc) || rc != 0) return rc;
  if (finished(facts)) return ZARN_OK;
  // A local player goes on without a pick. Another rider must be the one the session picks for the
  // focus word, or the reaction ends with go still false.
  if (!rider_is_local_player(rider)) {
    Rider* follow = nullptr;
    rc = race_session_pick_sound_rider(f.session, (int32_t)f.word, -1, &follow);
    if (rc != 0 || follow != rider) return rc;
  }
  *go = true;
  return ZARN_OK;
}

int voice_ready(SoundSystem* s, bool* ready) {
  int32_t r = 0;
  int rc = speech_voice_ready(&s->speech, 0, &r);
  *ready = rc == 0 && r;
  // A busy voice is reported as not ready rather than as an error, so the caller drops the line
  // quietly.
  return rc == ZARN_EBUSY ? ZARN_OK : rc;
}

}  // namespace

// An index outside the table gives the fixed fallback path, never a null pointer.
const char* rider_grunt_bank_path(int32_t character) {
  return character >= 0 && character < (int32_t)SOUND_CHARACTERS ? kGruntPaths[character] : RIDER_GRUNT_NONE_PATH;
}

// A nonzero option overrides the character: option 14 gives the path of index 6 and option 3 that
// of index 7, whoever the rider is.
const char* rider_grunt_bank_choice(int32_t character, int32_t option) {
  if (option == 0) return rider_grunt_bank_path(character);
  return rider_grunt_bank_path(option == 14 || option == 16 || option == 21 ? 6 : 7);
}

int rider_grunt_banks_load(SoundSystem* s, BankLoader* loader, int32_t character, int32_t option, int32_t priority,
                           int32_t* loaded) {
  if (!loaded) return ZARN_EINVAL;
  *loaded = 0;
  if (!s) return ZARN_EINVAL;
  RiderSoundBlock* b = rider_sound_block(s);
  // The first load failure is remembered and returned at once by later calls until
  // rider_grunt_banks_forget clears it. Refusals by the gate or for a missing loader are not
  // stored, so those can be tried again.
  if (b->grunt_bank_error != 0) return b->grunt_bank_error;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  if (!loader || !s->config.file_service) return ZARN_ENODATA;
  const char* paths[2] = {rider_grunt_bank_choice(character, option), RIDER_GRUNT_SHARED_PATH};
  const uint32_t slots[2] = {RIDER_GRUNT_BANK_OWN, RIDER_GRUNT_BANK_SHARED};
  for (int i = 0; i < 2; ++i) {
    int32_t taken = 0;
    rc = sound_bank_slot_load(loader, &s->host.banks, s->config.file_service, slots[i], paths[i], priority, 1,
                              &taken);
    // A missing or damaged bank leaves its slot empty: no grunt could play from it.
    if (rc == 0 && (!taken || s->host.banks.slots[slots[i]].state != 1)) {
      const int32_t error = s->host.banks.slots[slots[i]].load_error;
      rc = error ? error : ZARN_EIO;
    }
    // If the shared bank fails, the rider's own bank stays loaded and *loaded stays at 1.
    if (rc != 0) {
      b->grunt_bank_error = rc;
      return rc;
    }
    *loaded += 1;
  }
  return ZARN_OK;
}

// Clears just the remembered error, so that the next load tries again; the bank slots are left as
// they are.
void rider_grunt_banks_forget(SoundSystem* s) {
  if (s) rider_sound_block(s)->grunt_bank_error = 0;
}

int32_t rider_grunt_instrument(SoundSystem* s, int32_t selection, int32_t v, int32_t kind, uint32_t r) {
  // The shared bank holds the instruments in pairs per voice: v 4 gives 9 for a tumble and 8 for
  // any other kind.
  if (selection != 0) return kind == RIDER_GRUNT_TUMBLE ? 2 * v + 1 : 2 * v;
  if (kind == RIDER_GRUNT_CRASH) {
    RiderSoundBlock* b = rider_sound_block(s);
    // Crashes step through instruments 0 to 5 in turn, and 5 wraps to 0. The call moves the
    // counter, so asking twice gives two different answers.
    const int32_t n = b->grunt_counter;
    b->grunt_counter = n >= 5 ? 0 : n + 1;
    return n;
  }
  // The low 15 bits are scaled to a third: 10922 gives 0 and 10923 gives 1. Only 32767 reaches 3,
  // which the next line brings back to 2. A bail then uses instruments 3 to 5 and the other kinds
  // 0 to 2.
  const int32_t pick = (int32_t)((r & 0x7FFF) * 3) / 32767;
  return 3 * (kind == RIDER_GRUNT_BAIL ? 1 : 0) + (pick < 2 ? pick : 2);
}

int rider_grunt(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts, int32_t kind,
                int32_t force) {
  if (!rider || !facts) return ZARN_EINVAL;
  int rc = rider_sound_gate(s);
  if (rc != 0) return rc;
  if (voice_bus_silent(s)) return ZARN_OK;
  RiderSoundFocus f;
  if (focus_named(s, rider, ctx, &f, &rc) || rc != 0) return rc;
  const bool local = rider_is_local_player(rider) != 0;
  int32_t character = 0, option = 0;
  rc = rider_sound_character(s, rider, 0, &character);
  if (rc == 0) rc = rider_sound_character(s, rider, 1, &option);
  if (rc != 0) return rc;
  (void)force;  // the speaking test waits for the speech channels' speaker query
  if (finished(facts)) return ZARN_OK;
  int32_t pending = 0;
  // A grunt still in the queue suppresses the new one, whichever kind it is.
  rc = sound_queue_find(s, SOUND_RING_KIND_GRUNT, 0, &pending);
  if (rc != 0 || pending) return rc;
  const int32_t selection = rider->select.selection;
  const int32_t v = rider_voice_character(character, option);
  uint32_t r = 0;
  // A number is drawn only where the instrument depends on it. Crashes use the counter and a
  // nonzero selection uses v, so neither needs the generator or advances it.
  if (selection == 0 && kind != RIDER_GRUNT_CRASH) {
    if (!s->services->random) return ZARN_ENODATA;
    r = random_next(s->services->random);
  }
  const int32_t instrument = rider_grunt_instrument(s, selection, v, kind, r);
  // Must follow the same test as rider_grunt_instrument, because the two banks number their
  // instruments differently.
  const int32_t bank = selection == 0 ? RIDER_GRUNT_BANK_OWN : RIDER_GRUNT_BANK_SHARED;
  const float* vel = rider->ground.velocity.v;
  // The length of the velocity vector: (3, 0, 4) gives speed 5. The sum is rounded to float only
  // after the root, so the order of these steps affects the result.
  double sq = x87_mul_f32(x87_load_f32(vel[0]), vel[0]);
  sq = x87_add(sq, x87_mul_f32(x87_load_f32(vel[1]), vel[1]));
  sq = x87_add(sq, x87_mul_f32(x87_load_f32(vel[2]), vel[2]));
  const float speed = x87_store_f32(x87_sqrt(sq));
  RiderSoundBlock* b = rider_sound_block(s);
  // The curve turns speed into volume, which is then held to 0..127: a result of 140 plays at 127.
  int32_t volume = x87_low32(x87_f32_to_int(sound_volume_curve(&b->tuning.grunt_volume, speed)));
  volume = volume < 0 ? 0 : (volume > 127 ? 127 : volume);
  // Must stay ahead of the gain lookup, which tests only the upper bound. Characters past the
  // table use the gain of bus 4.
  if (character < 0) return ZARN_ERANGE;
  float* gain = character < (int32_t)SOUND_CHARACTERS ? &s->mix.character[character] : &s->mix.bus[kVoiceBus].final_gain;
  // Applies only to a local player in a session with exactly two humans.
  const int32_t side_fixed = local && rider->links.race_session && rider->links.race_session->human_count == 2;
  const float distance = local ? b->tuning.grunt_distance_local : b->tuning.grunt_distance_other;
  int32_t voice = -1;
  // The character is passed as a pointer-sized tag, plus one so that character 0 does not become
  // null.
  rc = sound_request_play_owned(s, rider, bank, instrument, volume, gain, side_fixed, rider->select.player_index,
                                reinterpret_cast<const void*>(static_cast<intptr_t>(character + 1)), distance,
                                rider_sound_request(rider), &voice);
  if (rc != 0) return rc;
  int32_t now = 0;
  SoundEngine* engine = engine_of(s);
  if (engine) {
    rc = sound_engine_lock(engine);
    if (rc != 0) return rc;
  }
  // The tick count is read under the engine lock when there is an engine.
  now = (int32_t)s->host.timers.tick_count;
  if (engine) sound_engine_unlock(engine);
  // Reached only when the request succeeded. The entry carries the voice and its end tick, and it
  // is what the queue search above finds.
  return sound_queue_push(s, SOUND_RING_KIND_GRUNT, voice, now + RIDER_GRUNT_HOLD_TICKS, 0, 0);
}

// Any kind not listed falls into class 2, among them 4, 7, 10, 13, 16 and 21.
int32_t rider_event_class(int32_t kind) {
  switch (kind) {
    case 0: case 1: case 5: case 8: case 11: case 14: case 17: case 18:
      return 0;
    case 2: case 3: case 6: case 9: case 12: case 15: case 19: case 20:
      return 1;
    default:
      return 2;
  }
}

// Picks a row by reaction and a column by class: reaction 3 with class 1 gives 8352. Out of range
// values give the crash cue instead of reading past the table.
int32_t rider_reaction_cue(int32_t reaction, int32_t event_class) {
  if (reaction < 0 || reaction > 3 || event_class < 0 || event_class > 2) return RIDER_CUE_CRASH;
  return kReactionCue[reaction][event_class];
}

int rider_event_kind_get(SoundSystem* s, const RiderStepContext*, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!s || !s->services) return ZARN_EINVAL;
  GameDataService* gd = s->services->game_data;
  if (!gd) return ZARN_ENODATA;
  int32_t ready = 0;
  int error = 0;
  // Data that is not ready fails with the service's own error, or with ZARN_EIO when it gives
  // none.
  if (!game_data_is_ready(gd, &ready, &error)) return error ? error : ZARN_EIO;
  GameModule* m = game_module_current_get();
  if (!m) return ZARN_ENODATA;
  // Kinds 0 to 21 pass unchanged, 22 is accepted and stays 22, and 23 is refused.
  if ((int32_t)m->event > kLastEventIndex) return ZARN_ERANGE;
  *out = (int32_t)m->event < kEventKinds ? (int32_t)m->event : kEventKinds;
  return ZARN_OK;
}

namespace {

// A reaction's start: its gate checks, then the module's event kind. *go stays false where
// the reaction has nothing to do.
int reaction_begin(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts, bool* go,
                   int32_t* kind) {
  *kind = 0;
  int rc = reaction_open(s, rider, ctx, facts, go);
  if (rc != 0 || !*go) return rc;
  rc = rider_event_kind_get(s, ctx, kind);
  // reaction_open has already set *go, so a failed kind must clear it again.
  if (rc != 0) *go = false;
  return rc;
}

// A line under the engine lock; with `when_ready` only while the speech voice can take one.
int speak_locked(SoundSystem* s, Rider* rider, int32_t cue, int32_t* params, uint32_t count, bool when_ready) {
  EngineLock lock(engine_of(s));
  int rc = lock.lock();
  if (rc != 0) return rc;
  // Starts true so that lines without the readiness test go straight to speak.
  bool ready = true;
  if (when_ready) rc = voice_ready(s, &ready);
  if (rc == 0 && ready) rc = speak(s, rider, cue, params, count);
  // Unlocked by hand so that a failure can be returned; the destructor then finds nothing to
  // release.
  const int unlock = lock.unlock();
  return rc != 0 ? rc : unlock;
}

}  // namespace

int rider_reaction_big_air(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts) {
  bool go = false;
  int32_t kind = 0;
  int rc = reaction_begin(s, rider, ctx, facts, &go, &kind);
  if (rc != 0 || !go) return rc;
  if (kind >= 14 && kind <= 16) return ZARN_OK;
  // The air time is read only when the facts include a jump.
  if (!facts->has_jump) return ZARN_ENODATA;
  // An air time equal to the limit still speaks; only a shorter one is silent.
  if (x87_compare_f32(facts->air_time, rider_sound_block(s)->tuning.big_air_time) == X87_LESS) return ZARN_OK;
  int32_t params[2] = {0, 3};
  return speak_locked(s, rider, rider_reaction_cue(0, rider_event_class(kind)), params, 2, true);
}

int rider_reaction_stumble(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts,
                           int32_t variant) {
  bool go = false;
  int32_t kind = 0;
  int rc = reaction_begin(s, rider, ctx, facts, &go, &kind);
  if (rc != 0 || !go) return rc;
  int32_t params[1] = {0};
  // Any nonzero variant picks row 2. Kind 6 is class 1, so variant 0 says cue 8346 and variant 1
  // says 8347. The line does not wait on voice readiness.
  return speak_locked(s, rider, rider_reaction_cue(variant ? 2 : 1, rider_event_class(kind)), params, 1, false);
}

int rider_reaction_recover(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts) {
  bool go = false;
  int32_t kind = 0;
  int rc = reaction_begin(s, rider, ctx, facts, &go, &kind);
  if (rc != 0 || !go) return rc;
  // The second word is 3 unless the kind is 17 to 21 or the module's category is 4, which make it
  // 1.
  int32_t mode_value = 3;
  if (kind >= 17 && kind <= 21) {
    mode_value = 1;
  } else {
    GameModule* m = game_module_current_get();
    int32_t loaded = 0;
    rc = game_data_has_section(s->services->game_data, 0, &loaded);
    // A failed section query ends the reaction before anything is said.
    if (rc != 0) return rc;
    if (m && m->category == 4) mode_value = 1;
  }
  int32_t params[2] = {0, mode_value};
  return speak_locked(s, rider, rider_reaction_cue(3, rider_event_class(kind)), params, 2, true);
}

int rider_reaction_crash(SoundSystem* s, Rider* rider, const RiderStepContext* ctx, const RiderSoundFacts* facts,
                         int32_t say) {
  bool go = false;
  // The cue does not depend on the event kind, so the opening checks are used without
  // reaction_begin and no game data is needed.
  int rc = reaction_open(s, rider, ctx, facts, &go);
  if (rc != 0 || !go) return rc;
  bool ready = false;
  {
    // The lock covers just the readiness query and ends with this block, since rider_grunt and
    // speak_locked take it themselves.
    EngineLock lock(engine_of(s));
    rc = lock.lock();
    if (rc != 0) return rc;
    rc = voice_ready(s, &ready);
    const int unlock = lock.unlock();
    if (rc == 0) rc = unlock;
    if (rc != 0) return rc;
  }
  if (!ready) return ZARN_OK;
  int32_t heard = 0;
  rc = rider_sound_heard_at(s, rider, rider_sound_block(s)->tuning.speech_range, &heard);
  if (rc != 0 || !heard) return rc;
  rc = rider_grunt(s, rider, ctx, facts, RIDER_GRUNT_CRASH, 0);
  // The grunt is for every rider that got this far, the words only for a local player when asked
  // for. A suppressed grunt also returns 0, so the line can be said without one.
  if (rc != 0 || !say || !rider_is_local_player(rider)) return rc;
  int32_t params[1] = {0};
  // Readiness was tested before the grunt and is not asked again.
  return speak_locked(s, rider, RIDER_CUE_CRASH, params, 1, false);
}
