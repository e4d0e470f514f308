// Typed codes: a known code unlocks content in the first career of every rider.
#pragma once

#include <stdint.h>

#include "files/gamedata/game_data.h"

enum : uint32_t {
  CODE_ENTRY_COUNT = 26,
  CODE_TEXT_MAX = 128,  // a code must be shorter
  CODE_UNLOCK_BITS = 672,
};

enum CodeEffect : uint8_t {
  CODE_CHARACTER,        // value: the stock character
  CODE_REWARD_SET,       // value: the reward kind
  CODE_ITEM_LIST,        // the caller's item list
  CODE_ELIGIBILITY,      // value: 1 clears career flag 12, 2 clears flags 12 and 13
  CODE_BOLT_ON,          // value: 1 with the parent walk, 0 without
};

struct CodeEntry {
  const char* text;  // lower case
  CodeEffect effect;
  uint8_t value;
};

// The items the screen offers for the item-list code; only the first 64 count.
struct CodeItemList {
  uint32_t count;
};

const CodeEntry* code_entry_table(void);
// The entry whose lower-cased text hashes like this text (already lower-cased), null when none.
const CodeEntry* code_entry_find(const char* lowered);

// Applies the effect of a known code to the profile: 0 with applied = 1, or 0 with
// applied = 0 for unknown text; 22 for null arguments or the item-list code without a list;
// 34 for a text of CODE_TEXT_MAX characters or more or a reward table with more rows than
// its kind's set has bits (48, 120, 104, 8 and 32 for kinds 3 to 7);
// 22 for a bolt-on code over a catalogue or selection it cannot walk. A refused call
// changes nothing.
int code_entry_apply(ProfileState* profile, const CodeItemList* items, const char* text, int32_t* applied);

// The owner-only entry: boolean, with the errors above and the service's load errors.
int game_data_enter_code(GameDataService* service, const CodeItemList* items, const char* text, int32_t* applied,
                         int* error);
