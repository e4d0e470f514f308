// Rider grunts and the lines riders say: the two grunt banks (the first player's own
// character, and one every other rider shares), the grunt a bail, a tumble or a crash
// gives, held back by the command ring while the last one lasts, and the rider events
// turned into speech reactions through the speech cue gate. Engine thread; every
// operation starts with the rider sounds' entry gate.
#pragma once

#include <stdint.h>

struct BankLoader;
struct Rider;
struct RiderSoundFacts;
struct RiderStepContext;
struct SoundSystem;

enum : int32_t {
  RIDER_GRUNT_BANK_OWN = 14,
  RIDER_GRUNT_BANK_SHARED = 15,
  RIDER_GRUNT_BAIL = 0,
  RIDER_GRUNT_TUMBLE = 1,
  RIDER_GRUNT_CRASH = 2,
  RIDER_GRUNT_HOLD_TICKS = 50,
  RIDER_GRUNT_PATH_BYTES = 24,
  RIDER_CUE_CRASH = 8311,
  RIDER_SPEECH_CODE = 0x1000000,
};

#define RIDER_GRUNT_SHARED_PATH "data/audio/GRNT_AI.bnk"
#define RIDER_GRUNT_NONE_PATH "data/audio/GRNT_none.bnk"

// The grunt bank of character 0..9, "data/audio/GRNT_none.bnk" for any other.
const char* rider_grunt_bank_path(int32_t character);
// The path of the first player's bank by its character and option byte.
const char* rider_grunt_bank_choice(int32_t character, int32_t option);

// Loads bank slot 14 (the first player's character and option) and 15 (the shared bank)
// synchronously. *loaded counts the banks now in their slots. A latched grunt bank error
// comes back at once; any failure, a missing or damaged bank too (the slot's load error, 5
// without one), is latched until rider_grunt_banks_forget.
int rider_grunt_banks_load(SoundSystem* system, BankLoader* loader, int32_t character, int32_t option,
                           int32_t priority, int32_t* loaded);
// The world unload: a later load tries again.
void rider_grunt_banks_forget(SoundSystem* system);

// The instrument of a grunt: the first player cycles its six crash grunts and picks bails
// from 3..5 and tumbles from 0..2 with the random word r (low 15 bits); any other rider
// uses 2v + 1 for a tumble and 2v otherwise with its voice character v.
int32_t rider_grunt_instrument(SoundSystem* system, int32_t selection, int32_t voice_character, int32_t kind,
                               uint32_t r);

// kind 0 bail, 1 tumble, 2 crash; force skips the speaking test.
int rider_grunt(SoundSystem* system, Rider* rider, const RiderStepContext* context, const RiderSoundFacts* facts,
                int32_t kind, int32_t force);

// The kind of the current event: 34 for an event index above 22, the readiness error (5
// without one), 120 without a game module.
int rider_event_kind_get(SoundSystem* system, const RiderStepContext* context, int32_t* out);
// 0 class A, 1 class B, 2 class C.
int32_t rider_event_class(int32_t kind);

int rider_reaction_big_air(SoundSystem* system, Rider* rider, const RiderStepContext* context,
                           const RiderSoundFacts* facts);
int rider_reaction_stumble(SoundSystem* system, Rider* rider, const RiderStepContext* context,
                           const RiderSoundFacts* facts, int32_t variant);
int rider_reaction_recover(SoundSystem* system, Rider* rider, const RiderStepContext* context,
                           const RiderSoundFacts* facts);
int rider_reaction_crash(SoundSystem* system, Rider* rider, const RiderStepContext* context,
                         const RiderSoundFacts* facts, int32_t speak);

// The cue of a reaction (0 big air, 1 stumble 0, 2 stumble 1, 3 recover) and event class.
int32_t rider_reaction_cue(int32_t reaction, int32_t event_class);
