// Instrument play: a bank instrument sounds as one instance per layer whose velocity and
// note ranges hold the request, each on the voice range its requirement word and the
// engine's capability words allow, linked into one group so the returned handle (the last
// instance started) reaches them all. Each started layer tells the patch listeners about
// its sub-records.
//
// When anything fails after instances started, play stops them again. With a recovery
// list it hands over the handles whose stop did not complete, so the caller can finish
// the stop later (sound_instance_list_stop).
#pragma once

#include <stdint.h>

#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/patch.h"
#include "audio/engine/voice/sound_instance.h"

// {error, code, changed, done}: code -8 no such bank, blob or instrument, -9 nothing could
// be played, else a handle.
struct SoundResult {
  int32_t error;
  int32_t code;
  int32_t changed;
  int32_t done;
};

// Empty when handles, count, error and busy are all zero.
struct SoundInstanceList {
  SoundInstanceHandle* handles;  // owned
  uint64_t count;
  int32_t error;
  SoundInstanceTable* table;
  int busy;
};

struct SoundListStop {
  int32_t done;
  int32_t error;
};

enum : uint16_t {
  SOUND_CAPS_PLACEMENT = 0x071C,
  SOUND_CAPS_CONTROL = 0x00E0,
  SOUND_CAPS_MULTI_CHANNEL_REFUSED = 0x0080,
  SOUND_PLACE_FIRST = 0x0400,
  SOUND_PLACE_FAMILY_10 = 0x0010,
  SOUND_PLACE_SECOND = 0x0004,
};

// The grant of the engine's capability words for a layer's requirement word: 1 with
// *grant, 0 when neither word satisfies it.
int sound_caps_grant(uint16_t requirement, uint16_t caps_a, uint16_t caps_b, uint32_t channels, uint16_t* grant);

// With a recovery list; a null list gives {22, -9, 0, 0}.
void sound_instrument_play(SoundResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                           const PatchListeners* listeners, GameRandom* random, int32_t bank_index,
                           uint32_t instrument, const SoundPlayParams* params, SoundInstanceList* list);
void sound_instrument_play_detached(SoundResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                                    const PatchListeners* listeners, GameRandom* random, int32_t bank_index,
                                    uint32_t instrument, const SoundPlayParams* params);

// Resumable: stops what the list holds; done once no handle's instance is left. The
// return value is the error of a call that did not finish (a stop's, the unlock's, or 16).
int sound_instance_list_stop(SoundInstanceTable* table, SoundInstanceList* list, SoundListStop* out);
// *error = the list's first error, cleared. 16 while busy; 22 for another table's list.
int sound_instance_list_take_error(SoundInstanceTable* table, SoundInstanceList* list, int32_t* error);

// Lines of the capability refusal that were dropped past the cap, and their one-line
// report (nothing when none were dropped).
uint64_t sound_play_diag_suppressed(void);
void sound_play_diag_suppressed_report(void);
// Test hook: the cap starts over.
void sound_play_diag_reset(void);

// ---- bank release --------------------------------------------------------------------------

// {error, code (-8 for an empty or held index), released, patches verified, empty}.
struct BankReleaseResult {
  int32_t error;
  int32_t code;
  int32_t released;
  int32_t verified;
  int32_t empty;
};

// Stops every instance playing from the blob at index, tells the listeners (state 2) and
// takes it out of the table. The blob itself goes once its last play returns.
void voice_source_release_blob(BankReleaseResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                               const PatchListeners* listeners, int32_t index);
// One index, or with -1 every index from 0 in turn (the first error ends the walk).
void voice_source_release_blobs(BankReleaseResult* out, BankBlobTable* blobs, SoundInstanceTable* table,
                                const PatchListeners* listeners, int32_t index);
