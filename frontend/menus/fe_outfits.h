// The outfit list of a rider: the default look first, then each outfit the career owns
// among the reward records of the outfit category, in table order.
#pragma once

#include <stdint.h>

enum : uint32_t {
  OUTFIT_MAX_ENTRIES = 30,
  OUTFIT_FIRST_ID = 10,
  OUTFIT_LAST_ID = 29,
  OUTFIT_OWNED_BIT_BASE = 302,  // the owned bit of outfit c is c + 302 (312 for the first)
  OUTFIT_VISIBLE = 6,           // pictures on the screen at once
};

// The picture of each rider's default look and the riders' code names, by rider index.
extern const char* const kOutfitRiderFaces[10];
extern const char* const kOutfitRiderCodes[10];

struct OutfitRecord {
  uint32_t value;     // bits 24..31: the outfit id
  const char* text0;  // the entry's name
  const char* text1;  // the entry's picture name
};

struct OutfitList {
  uint32_t image_hash[OUTFIT_MAX_ENTRIES];
  const char* name[OUTFIT_MAX_ENTRIES];
  int32_t outfit[OUTFIT_MAX_ENTRIES];
  uint32_t count;
};

// 1 with the list; 0 with 22 for a rider above 9, a missing rider name or list, more than
// 30 entries or an owned record without its two texts; 129 for an outfit id outside
// 10..29 (checked for every record, owned or not). owned holds owned_bits bits, low bit
// first; a bit past the array counts as not owned.
int outfit_list_build(uint32_t rider, const char* rider_name, const OutfitRecord* records, uint32_t record_count,
                      const uint8_t* owned, uint32_t owned_bits, OutfitList* list, uint32_t* err);

// What the screen shows for a list: scrolling above 5 entries, arrows from 7, pictures
// past the count hidden and disabled.
struct OutfitLayout {
  int32_t scrolls;
  int32_t arrows;
  int32_t picture_shown[OUTFIT_VISIBLE];
};
void outfit_layout(uint32_t count, OutfitLayout* layout);

// The picture of entry k: 1, or 0 with 34 past the count (22 for null records).
int outfit_picture(const OutfitList* list, uint32_t entry, uint32_t* image_hash, uint32_t* err);
