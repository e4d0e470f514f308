// The parts a rider's model is built from, collected from the profile's bolt-on catalogue:
// the catalogue entries of the player's outfit (all of them) or of its character (those
// chosen in the character's career selection). Each collected list holds a borrow of the
// catalogue until it is released. Engine thread only.
//
// A catalogue entry names its files in its strings after the display-name template:
// string 1 the model file, 2 the outfit texture file, 3 to 6 the mesh names in the model
// file; its first extra byte is the pass its meshes are drawn in.
#pragma once

#include <stdint.h>

#include "game/rider/model/rider_files.h"
#include "game/rider/model/rider_loader.h"

struct BoltOnCatalogue;
struct BoltOnSelection;
struct ProfileState;

enum : uint32_t {
  RIDER_PART_MODEL_STRING = 1,
  RIDER_PART_TEXTURE_STRING = 2,
  RIDER_PART_MESH_STRING = 3,
  RIDER_PART_CHOSEN = 0x10,  // the career slot flag that takes a part
  RIDER_OUTFITS_MAX = 29,
};

// What a collected list keeps besides its records: where the parts came from.
struct RiderPartStore {
  ProfileState* profile;
  BoltOnCatalogue* catalogue;        // borrowed
  const BoltOnSelection* selection;  // the career selection, null for an outfit
  int32_t character;
  int32_t outfit;
  int32_t kind;      // career kind, -1 for an outfit
  const RiderPartRecord** pointers;
  RiderPartRecord* records;
  uint64_t* entries;  // the catalogue entry of each record
};

// 0; 22 bad arguments, a filled list, a catalogue missing or not loaded, a bad slot,
// character, kind or range, or a part whose item the career does not know; 120 a career
// block missing or of another catalogue; 12 no memory; 132 the borrow count full.
int rider_parts_collect(RiderPartList* out, ProfileState* profile, uint32_t slot);
// Returns the borrow, frees the records and clears the list; an empty list does nothing.
void rider_parts_release(RiderPartList* list);

// The loader's part source over a profile's catalogue: begin and end hold a borrow of it
// for the loader's lifetime (120 missing or not loaded, 132 the count full; end 22
// without a borrow), collect and release are the two above.
void rider_catalogue_part_source_fill(RiderPartSource* out, ProfileState* profile);
