// The entries the product answers over the game data service, the sound engine's bank
// loader and the boot service's sound bank slots: the riders' game-data section test and
// game mode, the sound host's bank loader (made, finished, tested idle and freed here), and
// the script sound handler's references on the keyed bank records.
#include <stdlib.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_bank_slots.h"
#include "audio/engine/bank_loader.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "programs/assembly/product_sound_loader.h"

namespace {

// ---- the riders' game data ---------------------------------------------------------------

int rider_data_has_section(void*, void* game_data, uint32_t section, int32_t* loaded) {
  return game_data_has_section(static_cast<GameDataService*>(game_data), section, loaded);
}

// The game mode byte is the category of the event the data's game module plays.
int rider_game_mode(void*, void* game_data, int32_t* mode) {
  if (mode) *mode = 0;
  const GameDataService* data = static_cast<const GameDataService*>(game_data);
  if (!data || !mode) return ZARN_EINVAL;
  if (!data->game_module) return ZARN_ENODATA;
  *mode = data->game_module->category;
  return ZARN_OK;
}

// ---- the sound host's bank loader ---------------------------------------------------------

int loader_init(void*, SoundBankLoader** slot) {
  if (!slot || *slot) return ZARN_EINVAL;
  SoundBankLoader* l = static_cast<SoundBankLoader*>(calloc(1, sizeof(SoundBankLoader)));
  if (!l) return ZARN_ENOMEM;
  int rc = sound_bank_loader_init(&l->loader);
  if (rc != 0) {
    free(l);
    return rc;
  }
  *slot = l;
  return ZARN_OK;
}

// The loader's close: what runs ends, the queue goes, then the staging buffer.
int loader_finish(void*, SoundBankLoader* l, SoundStepOut* out) {
  if (out) *out = SoundStepOut{};
  if (!l || !out) return ZARN_EINVAL;
  StepResult r = {};
  int rc = sound_bank_loader_close(&l->loader, &r);
  *out = SoundStepOut{(int32_t)r.done, r.error, r.error2};
  return rc;
}

int loader_idle(void*, SoundBankLoader* l) { return l ? sound_bank_loader_idle(&l->loader) : ZARN_EINVAL; }

int loader_destroy(void*, SoundBankLoader** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  int rc = sound_bank_loader_destroy(&(*slot)->loader);
  if (rc != 0) return rc;
  free(*slot);
  *slot = nullptr;
  return ZARN_OK;
}

// ---- the boot service's bank slots as the script sound handler holds them -------------------

int bank_slot_retain(void*, SoundBankSlots* slots, uint32_t id, void** slot) {
  if (slot) *slot = nullptr;
  if (!slots || !slot) return ZARN_EINVAL;
  KeyedBankRecord* record = nullptr;
  int rc = keyed_bank_retain(&slots->table, (int32_t)id, &record);
  *slot = record;
  return rc;
}

int bank_slot_release(void*, void* slot) { return keyed_bank_release(static_cast<KeyedBankRecord*>(slot)); }

int bank_slot_bank(void*, void* slot, void** bank, int32_t* bank_index, int32_t* state) {
  BankSlot* b = nullptr;
  int rc = keyed_bank_record_bank(static_cast<const KeyedBankRecord*>(slot), &b, bank_index, state);
  if (bank) *bank = b;
  return rc;
}

}  // namespace

void product_sound_data_install(ProductState* p) {
  p->rider_control.game_data_has_section = rider_data_has_section;
  p->rider_control.game_mode_get = rider_game_mode;
  p->sound_host.bank_loader_init = loader_init;
  p->sound_host.bank_loader_finish = loader_finish;
  p->sound_host.bank_loader_idle = loader_idle;
  p->sound_host.bank_loader_destroy = loader_destroy;
  p->script_sound.bank_slot_retain = bank_slot_retain;
  p->script_sound.bank_slot_release = bank_slot_release;
  p->script_sound.bank_slot_bank = bank_slot_bank;
}
