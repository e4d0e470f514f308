// The course's sound in the product: the activation's level sound begin and its cancel, the
// words the activation's failure lines print, the module retire's four sound stops and the
// players reset's stop, the engine's bank loader behind the sound host's loader record, and
// the course world's sound banks in the live record's bank slots.
#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/level_sound.h"
#include "audio/game/sound_gameplay.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/speech/speech_runtime.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "game/world/world_sound_bank.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "programs/assembly/product_sound_loader.h"

namespace {

SoundSystem* system_of(GameplayLoader* l) {
  AudioServices* a = l ? static_cast<AudioServices*>(l->links.sound_system) : nullptr;
  return a ? sound_system_live(a) : nullptr;
}

// A resumable step the loader calls again until done: 16 while it runs, its errors in out.
int resumable(int rc, const StepResult& r, StepResult* out) {
  *out = r;
  if (r.done) return ZARN_OK;
  return rc != 0 ? rc : ZARN_EBUSY;
}

// ---- the activation ----

int sound_start(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  SoundSystem* s = system_of(l);
  GameplayContext* g = l ? l->load.link.context : nullptr;
  if (!s || !g || !out) return ZARN_EINVAL;
  int32_t done = 0;
  const int rc = level_sound_begin(s, g, &done);
  out->done = done ? 1u : 0u;
  return rc;
}

int sound_start_cancel(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  SoundSystem* s = system_of(l);
  if (!s || !out) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = level_sound_begin_finish(s, &r);
  *out = r;
  return r.done ? ZARN_OK : rc;
}

// ---- the module retire's stops: each answers 16 until its part has stopped ----

int stop_requests(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  SoundSystem* s = system_of(l);
  if (!s || !out) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = game_sound_quiesce_step(s, &r);
  return resumable(rc, r, out);
}

// The speech that plays stops; the voices and their channels stay for the next course and
// the front end (stopping the voices closes their channels, which only a new language's
// voices or the system's teardown follow).
int stop_speech(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  SoundSystem* s = system_of(l);
  if (!s || !out) return ZARN_EINVAL;
  if (!s->speech_made || !s->speech.timers) {
    out->done = 1;
    return ZARN_OK;
  }
  SpeechStepResult r = {};
  const int rc = speech_stop(&s->speech, &r);
  return resumable(rc, StepResult{(uint32_t)r.done, r.first_error, r.second_error, (uint32_t)r.quiet}, out);
}

int stop_timers(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  SoundSystem* s = system_of(l);
  if (!s || !out) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = game_sound_stop_step(s, &r);
  return resumable(rc, r, out);
}

int stop_course(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  SoundSystem* s = system_of(l);
  if (!s || !out) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = sound_gameplay_stop(s, &r);
  return resumable(rc, r, out);
}

// The players reset's stop of the course's sound.
int players_stop_course(void*, PlayersLoad*, int32_t* done) {
  if (done) *done = 0;
  SoundSystem* s = sound_system_live(product_audio_services());
  if (!done) return ZARN_EINVAL;
  if (!s) {
    *done = 1;  // no sound system: nothing plays
    return ZARN_OK;
  }
  StepResult r = {};
  const int rc = sound_gameplay_stop(s, &r);
  *done = r.done ? 1 : 0;
  if (r.done) return r.error != 0 ? r.error : r.error2;
  return rc;
}

// The retire runs the four stops above while the loader's audio services hold a live record.
uintptr_t sound_system_word(void*, GameplayLoader* l, GameplayWord) { return system_of(l) ? 1u : 0u; }

// ---- the activation lines' words ----

// The begin's phase and error, the tail's phase and error, the begin's request mark, the
// rider the tail stands at, its launch mark, and an end under way.
int sound_words(void*, GameplayModule*, GameplaySoundWords* out) {
  SoundSystem* s = sound_system_live(product_audio_services());
  if (!out) return ZARN_EINVAL;
  if (!s) return ZARN_ENOTSUP;
  const BeginBlock& b = s->level_begin;
  const TailBlock& t = s->level_tail;
  *out = GameplaySoundWords{b.phase, b.error, (uint32_t)t.phase, t.error, b.request_started,
                            (int32_t)t.rider_index, (int32_t)t.launch_owned, b.finish_phase | t.finish_phase};
  return ZARN_OK;
}

// ---- the engine's bank loader ----

int bank_loader(void*, SoundBankLoader* loader, BankLoader** out) {
  if (!out) return ZARN_EINVAL;
  *out = loader ? &loader->loader : nullptr;
  return loader ? ZARN_OK : ZARN_ENODATA;
}

const SoundCourseOps kCourseOps = {nullptr, bank_loader};

// ---- the course world's sound banks (world property kind 20) ----

// The record that loaded each slot and the row it named; one sound system in the product.
const void* g_bank_owner[SOUND_SYSTEM_BANK_SLOTS];
uint8_t g_bank_row[SOUND_SYSTEM_BANK_SLOTS];

SoundSystem* live_of(void* sound) { return sound ? sound_system_live(static_cast<AudioServices*>(sound)) : nullptr; }

BankSlotTable* banks_of(void* sound) {
  SoundSystem* s = live_of(sound);
  return s && s->host.banks.slots ? &s->host.banks : nullptr;
}

bool slot_ok(BankSlotTable* t, uint32_t slot) { return t && slot < t->count && slot < SOUND_SYSTEM_BANK_SLOTS; }

int bank_check(void*, void* sound) {
  SoundSystem* s = live_of(sound);
  if (!s || !s->host.banks.slots || !s->services->owner_context) return ZARN_EINVAL;
  return ZARN_OK;
}

struct OwnerCall {
  int (*fn)(void*);
  void* data;
  int rc;
  int ran;
};

void owner_call(void* data) {
  OwnerCall* c = static_cast<OwnerCall*>(data);
  c->rc = c->fn(c->data);
  c->ran = 1;
}

int bank_run_on_owner(void*, void* sound, int (*fn)(void* data), void* data) {
  AudioServices* a = static_cast<AudioServices*>(sound);
  if (!a || !fn) return ZARN_EINVAL;
  if (sound_services_on_owner(a)) return fn(data);
  if (!a->draw) return ZARN_EPERM;
  const SoundNeighbourOps* n = sound_neighbours_host();
  OwnerCall call = {fn, data, ZARN_EIO, 0};
  int32_t error = 0;
  if (!n->draw_context_run_on_owner(n->context, a->draw, owner_call, &call, &error) || !call.ran)
    return error != 0 ? error : ZARN_EIO;
  return call.rc;
}

int bank_on_owner(void*, void* sound) {
  return sound && sound_services_on_owner(static_cast<AudioServices*>(sound)) ? 1 : 0;
}

int bank_available(void*, void* sound) {
  SoundSystem* s = live_of(sound);
  return s && sound_system_usable(s) ? 1 : 0;
}

// The world banks' loads go into slots 3 and 4's neighbours; a load running into either,
// or a sound host stopping, keeps them waiting.
int bank_busy(void*, void* sound) {
  SoundSystem* s = live_of(sound);
  BankSlotTable* t = banks_of(sound);
  if (!s || !t || t->count <= 4) return 1;
  return s->host.busy || s->host.retiring || t->slots[3].busy || t->slots[4].busy ? 1 : 0;
}

int bank_slot_exists(void*, void* sound, uint32_t slot) { return slot_ok(banks_of(sound), slot) ? 1 : 0; }

int bank_load_member(void*, void* sound, uint32_t slot, ArchiveIndex* archive, ArchiveNode* member, uint8_t row,
                     const void* owner, int32_t* error) {
  if (error) *error = 0;
  BankSlotTable* t = banks_of(sound);
  if (!error) return 0;
  if (!slot_ok(t, slot) || !archive || !member || !member->data || member->size > UINT32_MAX) {
    *error = ZARN_EINVAL;
    return 0;
  }
  int e = 0;
  const BankSlotSpan span = {member->data, (uint32_t)member->size, 0};
  if (sound_bank_slot_load_view(t, slot, archive, span, &e) != 1) {
    *error = e != 0 ? e : ZARN_EIO;
    return 0;
  }
  g_bank_owner[slot] = owner;
  g_bank_row[slot] = row;
  return 1;
}

int bank_slot_owned_by(void*, void* sound, uint32_t slot, const void* owner) {
  BankSlotTable* t = banks_of(sound);
  return slot_ok(t, slot) && owner && g_bank_owner[slot] == owner ? 1 : 0;
}

// The unload stops the bank's sounds itself; what is left to wait for is a load or unload
// still running in the slot.
int bank_stop_work(void*, void* sound, uint32_t slot) {
  BankSlotTable* t = banks_of(sound);
  if (!slot_ok(t, slot)) return ZARN_EINVAL;
  return t->slots[slot].busy ? ZARN_EBUSY : ZARN_OK;
}

int bank_unload(void*, void* sound, uint32_t slot) {
  BankSlotTable* t = banks_of(sound);
  if (!slot_ok(t, slot)) return ZARN_EINVAL;
  int32_t done = 0;
  const int rc = sound_bank_slot_unload(t, slot, &done);
  if (rc != 0) return rc;
  if (!done) return ZARN_EBUSY;
  g_bank_owner[slot] = nullptr;
  g_bank_row[slot] = 0;
  return ZARN_OK;
}

const WorldSoundBankOps kBankOps = {nullptr,          bank_check,        bank_run_on_owner, bank_on_owner,
                                    bank_available,   bank_busy,         bank_slot_exists,  bank_load_member,
                                    bank_slot_owned_by, bank_stop_work, bank_unload};

}  // namespace

void product_course_sound_load_fill(GameplayLoadOps* o) {
  o->act_sound_start = sound_start;
  o->act_sound_start_cancel = sound_start_cancel;
  o->sound_stop_requests = stop_requests;
  o->sound_stop_speech = stop_speech;
  o->sound_stop_timers = stop_timers;
  o->sound_stop_course = stop_course;
  o->word_sound_system = sound_system_word;
}

void product_course_sound_course_fill(CourseOps* ops) { ops->sound_stop_course = players_stop_course; }

void product_course_sound_install(ProductState* p) {
  p->gameplay_module.sound_words = sound_words;
  sound_course_ops_install(&kCourseOps);
  world_sound_bank_ops_install(&kBankOps);
}
