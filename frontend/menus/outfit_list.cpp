/*
 * Builds the outfit choices for one rider and works out how to show them. outfit_list_build fills
 * the caller's list from the records and the ownership bits, outfit_picture later reads back the
 * hashes stored there, and outfit_layout needs only a count. No state is kept between calls.
 */
#include <string.h>

#include "frontend/menus/fe_outfits.h"
#include "host/common/name_hash.h"

const char* const kOutfitRiderFaces[10] = {"face_r0", "face_r1", "face_r2", "face_r3", "face_r4",
                                           "face_r5", "face_r6", "face_r7", "face_r8", "face_r9"};
const char* const kOutfitRiderCodes[10] = {"RDR0", "RDR1", "RDR2", "RDR3", "RDR4",
                                           "RDR5", "RDR6", "RDR7", "RDR8", "RDR9"};

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// Bits are packed low bit first: index 13 tests bit 5 of byte 1. A null map or an index past the
// end counts as not owned.
bool owned_bit(const uint8_t* owned, uint32_t bits, uint32_t index) {
  return owned && index < bits && ((owned[index >> 3] >> (index & 7)) & 1u);
}

}  // namespace

int outfit_list_build(uint32_t rider, const char* rider_name, const OutfitRecord* records, uint32_t record_count,
                      const uint8_t* owned, uint32_t owned_bits, OutfitList* list, uint32_t* err) {
  if (err) *err = 0;
  if (!list || rider > 9 || (record_count && !records)) return fail(err, 22);
  memset(list, 0, sizeof *list);
  list->image_hash[0] = name_hash(kOutfitRiderFaces[rider]);
  list->name[0] = rider_name;
  // Entry 0 needs no ownership bit, so the count starts at one even with no records.
  list->outfit[0] = 0;
  list->count = 1;
  for (uint32_t i = 0; i < record_count; ++i) {
    uint32_t c = records[i].value >> 24;
    // This check precedes the ownership test, so one out-of-range id ends the build even if
    // unowned, leaving the entries added so far.
    if (c < OUTFIT_FIRST_ID || c > OUTFIT_LAST_ID) return fail(err, 129);
    if (!owned_bit(owned, owned_bits, c + OUTFIT_OWNED_BIT_BASE)) continue;
    if (list->count >= OUTFIT_MAX_ENTRIES || !records[i].text0 || !records[i].text1) return fail(err, 22);
    list->image_hash[list->count] = name_hash(records[i].text1);
    list->name[list->count] = records[i].text0;
    list->outfit[list->count] = (int32_t)c;
    ++list->count;
  }
  if (!rider_name) return fail(err, 22);
  return 1;
}

void outfit_layout(uint32_t count, OutfitLayout* layout) {
  if (!layout) return;
  layout->scrolls = count > 5;
  // Six entries scroll without arrows; seven or more have both.
  layout->arrows = count >= 7;
  for (uint32_t k = 0; k < OUTFIT_VISIBLE; ++k) layout->picture_shown[k] = k < count;
}

int outfit_picture(const OutfitList* list, uint32_t entry, uint32_t* image_hash, uint32_t* err) {
  if (err) *err = 0;
  if (!list || !image_hash) return fail(err, 22);
  if (entry >= list->count) return fail(err, 34);
  *image_hash = list->image_hash[entry];
  return 1;
}
