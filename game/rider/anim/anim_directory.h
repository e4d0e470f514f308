// The directory of the game's fixed clip list: clip ids by clip index, where each clip is
// loaded (slot | clip index << 8, low byte 255 for none), and the built-in animation
// records. Its locations follow the banks of slot 0; registry banks are reached by slot.
#pragma once

#include <stdint.h>

#include "game/rider/anim/anim_bank.h"

enum : uint32_t {
  ANIM_DIRECTORY_CLIPS = 518,
  ANIM_DIRECTORY_RECORDS = 437,
  ANIM_LOCATION_NONE = 0xFFFFFFFFu,
  ANIM_DIRECTORY_MAX_BANK_CLIPS = 16777216,
};

struct AnimRecord {
  int32_t kind;
  int32_t blend_mode;
  int32_t end_action;
  int32_t layer;  // 0 to 5
  float blend_time;  // seconds
  float start;
  float fade_out;
};

struct AnimDirectory {
  uint32_t clip_ids[ANIM_DIRECTORY_CLIPS];
  uint32_t locations[ANIM_DIRECTORY_CLIPS];
  AnimRecord records[ANIM_DIRECTORY_RECORDS];
  AnimBankSlots* slots;
  int32_t records_filled;
};

// One row of the built-in table.
struct AnimClipRow {
  uint32_t clip_id;
  AnimRecord record;
  uint8_t placeholder;  // a stand-in record until authored values replace it
};
const AnimClipRow* anim_clip_rows(void);  // ANIM_DIRECTORY_CLIPS rows

void anim_directory_init(AnimDirectory* directory, AnimBankSlots* slots);
// 1, or 0 when the lock fails, the slot is out of range or empty, or the bank holds too
// many clips. Ids not in the list are skipped.
int anim_directory_register_bank(AnimDirectory* directory, uint32_t slot);
int anim_directory_unregister_bank(AnimDirectory* directory, uint32_t slot);
// The clip index of an id (first match), or -1.
int32_t anim_directory_find(const AnimDirectory* directory, uint32_t clip_id);
