// The world bank requests of the course's sound world into bank slot 3.
#include "audio/game/world_bank.h"

#include <stdio.h>
#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"

// Answers from the slot's present state or moves it one step on: it unloads a bank of another
// name, or queues one load and marks it pending. Callers repeat the request until *state reads 1,
// as a return of 0 alone may only mean that the load is still under way. A load error held by the
// slot is returned before any other step for as long as it is set.
int sound_world_bank_request(SoundSystem* s, const char* name, int32_t* state) {
  if (!s || !name || !state || !s->services || sound_system_live(s->services) != s || !s->config.file_service ||
      !s->music.library.file_priority || !s->host.banks.slots || s->host.banks.count <= SOUND_WORLD_BANK_SLOT)
    return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (s->retired || s->services->retiring) return ZARN_EBUSY;
  SoundWorldBanks* w = &s->world_banks;
  if (w->state != SOUND_WORLD_BANKS_LOADED) return ZARN_ENODATA;
  *state = -1;
  if (strlen(name) > SOUND_WORLD_BANK_NAME_MAX) return ZARN_EINVAL;
  BankSlot* slot = &s->host.banks.slots[SOUND_WORLD_BANK_SLOT];
  if (slot->load_error != 0) {
    w->pending = 0;
    return slot->load_error;
  }
  if (slot->state == 1) w->pending = 0;
  const bool loading = w->pending && slot->state != 1;
  if (strcmp(name, w->name) != 0) {
    if (loading) return ZARN_OK;  // the bank asked for before comes first
    if (slot->state == 1) {
      // Cleared before the unload, which may take several calls, so a request for the old name no
      // longer matches and is not told that the bank is loaded.
      w->name[0] = 0;
      int32_t done = 0;
      int rc = sound_bank_slot_unload(&s->host.banks, SOUND_WORLD_BANK_SLOT, &done);
      if (rc != 0 && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) {
        slot->load_error = rc;
        return rc;
      }
      if (!done || slot->state == 1) return slot->load_error != 0 ? slot->load_error : ZARN_EBUSY;
    }
  } else {
    if (slot->state == 1) {
      *state = 1;
      return ZARN_OK;
    }
    if (loading) return ZARN_OK;
  }
  if (!w->base_path_set) return ZARN_ENODATA;
  char path[SOUND_WORLD_BASE_BYTES];
  const int n = snprintf(path, sizeof path, "data/%s%s.bnk", w->base_path, name);
  // snprintf returns the full length it needed, so a value of 256 or more means the path was cut.
  if (n < 0 || (size_t)n >= sizeof path) return ZARN_EOVERFLOW;
  memcpy(w->name, name, strlen(name) + 1);
  const SoundFrameOps* ops = sound_frame_ops();
  int32_t taken = 0;
  int rc = ops->bank_load(ops->context, s->host.loader, &s->host.banks, s->config.file_service,
                          SOUND_WORLD_BANK_SLOT, path, *s->music.library.file_priority, &taken);
  if (rc != 0) {
    w->name[0] = 0;  // asked again from the start
    return rc;
  }
  if (!taken) {
    w->name[0] = 0;
    return ZARN_OK;  // the queue is full: the next request asks again
  }
  w->pending = 1;
  return ZARN_OK;
}
