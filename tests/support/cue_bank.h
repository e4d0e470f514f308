// The cue tests' sound system: its loading-screen bank holds an instrument for every cue id,
// and the cue bank slot is pointed at it, so every game cue finds an instrument to play.
#pragma once

#include <stdint.h>

#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/game/sound_system.h"
#include "tests/support/xiso_builder.h"

// The sound system rig's files with that bank.
std::vector<XisoInputFile> cue_bank_files(void);
// Points the cue bank slot at the loading-screen bank, keeping the slot as it was in *saved.
void cue_bank_alias(SoundSystem* s, BankSlot* saved);
// Ends what a cue test may have left (timers, the timed and main cue slots, every sound
// slot) and gives the cue bank slot back.
void cue_bank_release(SoundSystem* s, const BankSlot& saved);
// Runs a timer entry's callback as the timer table does: under the engine lock.
SoundTimerResult cue_timer_fire(SoundSystem* s, SoundTimerEntry* e);
// How many sound slots play the cue's instrument.
int cue_playing(const SoundSystem* s, int32_t cue);
