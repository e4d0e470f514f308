/*
 * Prepares a sound system whose loading-screen bank can serve the cues, and cleans up after it.
 * The system has to be built from cue_bank_files before cue_bank_alias borrows the bank, and
 * cue_bank_release needs the slot that the alias call saved.
 */
#include "tests/support/cue_bank.h"

#include <gtest/gtest.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

std::vector<XisoInputFile> cue_bank_files(void) {
  std::vector<XisoInputFile> files = sound_system_files();
  // Cue ids index the bank from 0, so the + 1 gives CUE_HOLD itself an instrument.
  std::vector<std::vector<SoundLayerSpec>> instruments(CUE_HOLD + 1, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

void cue_bank_alias(SoundSystem* s, BankSlot* saved) {
  *saved = s->host.banks.slots[CUE_BANK_SLOT];
  s->host.banks.slots[CUE_BANK_SLOT].state = 1;
  // Both slots now share one blob, so the loading-screen bank must already be in place when this
  // runs.
  s->host.banks.slots[CUE_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
}

void cue_bank_release(SoundSystem* s, const BankSlot& saved) {
  int32_t done = 0;
  // Timers go first, so that none is left to fire during the stops below.
  sound_timer_cancel_all(&s->host.timers, &done);
  StepResult r = {};
  // Stops advance in steps; the limit of 100 keeps one that never finishes from hanging the test.
  for (int i = 0; i < 100 && !r.done; ++i) game_cue_timed_stop(s, &r);
  r = {};
  for (int i = 0; i < 100 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    SoundStopStatus st = {};
    for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
      sound_slot_stop(&s->host, &s->host.slots[i], &st);
  }
  // Given back last, after the sounds that may use the borrowed blob have been stopped.
  s->host.banks.slots[CUE_BANK_SLOT] = saved;
}

SoundTimerResult cue_timer_fire(SoundSystem* s, SoundTimerEntry* e) {
  // A field the callback does not write still shows 9 to the caller.
  SoundTimerResult r = {9, 9, 9};
  EXPECT_EQ(sound_engine_lock(s->host_owner.engine), 0);
  e->callback(&r, e->argument, e);
  EXPECT_EQ(sound_engine_unlock(s->host_owner.engine), 0);
  return r;
}

int cue_playing(const SoundSystem* s, int32_t cue) {
  int n = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == cue) ++n;
  return n;
}
