// Property records of the streamed course world built from section payloads: marker and
// zone volumes placed in the world's octree, and the parameter table with the module's
// parameter record. Payloads come from the disc or a mod: every offset and count is checked
// before use. A failed creation leaves its record in the output slot for the caller to
// release. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/world_octree.h"

enum : uint32_t {
  WORLD_TAG_LINKED_ITEM = 1,
  WORLD_TAG_EMITTER = 5,
  WORLD_TAG_MARKER = 6,
  WORLD_TAG_VOLUME = 7,
  WORLD_TAG_ZONE = 8,
  WORLD_MARKER_PAYLOAD = 102,
  WORLD_ZONE_PAYLOAD = 80,
  WORLD_MARKER_UNPLACED = 0x100,
  WORLD_PARAMETER_PAYLOAD = 20,
  WORLD_PARAMETER_SLOTS = 6,
};

constexpr float WORLD_MARKER_RADIUS_MAX = 5000.0f;

// The shared, counted head of a record: release(self) runs when the count reaches 0.
struct WorldRecordHead {
  uint64_t refs;
  void (*release)(void* self);
  void* self;
};

// The part of a record that sits in octree list 2: queries read the tag behind the links.
struct WorldPlacement {
  OctreeLink link;
  uint32_t tag;
  uint32_t inserted;
  uint32_t counted;  // the octree's change counter went up for its removal
  uint32_t pad;
  float box[8];  // minimum x, y, z, 1 and maximum x, y, z, 1
};

struct WorldMarkerVolume {
  WorldPlacement place;
  WorldRecordHead head;
  WorldOctree* octree;
  uint32_t type;
  uint32_t flags;
  float radius;
  float pair[2];
  uint8_t copied8a[8];
  uint32_t word40, word44;
  uint8_t copied8b[8];
  uint8_t copied8c[8];
  uint32_t word64, word92, word96;
  uint8_t byte100, byte101;
  uint32_t ready;
};

struct WorldZoneVolume {
  WorldPlacement place;
  WorldRecordHead head;
  WorldOctree* octree;
  uint32_t flags;
  uint8_t copied16[8];
  uint32_t word24;
  float centre[3];
  float half_size;
  uint8_t copied72[8];
  uint32_t ready;
};

struct CourseWorld;

enum : uint32_t {
  WORLD_DEFINITION_PAYLOAD = 16,
  WORLD_DEFINITION_ENTRY = 16,
  WORLD_DEFINITION_DETAIL = 40,
  WORLD_DEFINITION_ITEM = 28,
  WORLD_DEFINITION_DEFAULT = 0xFFFFFFFFu,  // parameter offset: the settings' block
  WORLD_VOLUME_PAYLOAD = 144,
  WORLD_POOL_DEFINITIONS = 4,
};

struct WorldVolumeDetail {
  uint32_t word0;
  uint8_t bytes4[8];
  uint32_t word12;
  uint8_t bytes16[8];
  uint32_t word24, word28;
  uint32_t item_count;
  uint32_t (*items)[7];  // owned copies
};

struct WorldVolumeDefinitionEntry {
  uint32_t id;
  WorldVolumeDetail* detail;  // owned, null for none
  const float* parameters;    // this entry's copy
  float parameter_copy[16];
};

// Kind 4: shared volume definitions.
struct WorldVolumeDefinition {
  WorldRecordHead head;
  uint32_t entry_count;
  WorldVolumeDefinitionEntry* entries;
  uint32_t ready;
};

// Kind 5: a volume placed in the octree over an entry of a definition.
struct WorldVolume {
  WorldPlacement place;
  WorldRecordHead head;
  WorldOctree* octree;
  float box_copy[8];
  float translation[4];  // the transform's last row
  float transform[16];
  uint8_t copied80[16];
  uint32_t word96;
  uint8_t row;
  uint32_t entry_index;
  uint32_t word128;
  uint8_t copied136[8];
  WorldVolumeDefinition* definition;  // one reference
  const WorldVolumeDetail* detail;    // the definition's first detail record
  uint32_t ready;
};

enum : uint32_t {
  WORLD_CHAIN_HEAD = 48,
  WORLD_CHAIN_ITEM = 144,
};

struct WorldLinkedChain;

struct WorldChainItem {
  WorldPlacement place;  // tag 1
  WorldLinkedChain* record;
  WorldChainItem* previous;  // null when the item's word says none
  WorldChainItem* next;
  uint32_t word12;
  float matrix[16];
  uint8_t copied80[16];
  uint32_t word132;
  uint8_t raw[WORLD_CHAIN_ITEM];
};

// Kind 8: a chain of linked volume items. The two tag words come first: the course script's
// module writes them.
struct WorldLinkedChain {
  uint32_t tag_first;   // header word at 28
  uint32_t tag_second;  // header word at 40
  WorldRecordHead head;
  WorldOctree* octree;
  uint8_t header[WORLD_CHAIN_HEAD];
  WorldChainItem* items;
  uint32_t item_count;
  uint32_t placed;
  uint32_t release_cursor;
  uint32_t uses[2];  // release waits while either is non-zero
  uint32_t ready;
};

// 1 when built; 0 for bad arguments or a malformed payload (the record stays in the slot).
int world_volume_definition_create(WorldVolumeDefinition** slot, const uint8_t* payload, uint64_t size,
                                   const float default_parameters[16]);
void world_volume_definition_release(WorldVolumeDefinition* record);
// The definition is entry (u16 at 102) * 256 + (u8 at 101) of pool 4 of row u8 at 100
// (255 the shared row) and must be ready.
int world_volume_create(WorldVolume** slot, const uint8_t* payload, uint64_t size, CourseWorld* world);
int world_volume_release(WorldVolume* record);

// 1 when built and placed; 0 for a missing or occupied slot, a short payload, no memory or
// a refused placement.
int world_marker_volume_create(WorldMarkerVolume** slot, const uint8_t* payload, uint64_t size, WorldOctree* octree);
int world_zone_volume_create(WorldZoneVolume** slot, const uint8_t* payload, uint64_t size, WorldOctree* octree);
// Takes a placed record out of the octree (its change counter first, once) and drops a
// reference; 0 when the octree refused (the record stays placed, retry later).
int world_marker_volume_release(WorldMarkerVolume* record);
int world_zone_volume_release(WorldZoneVolume* record);

// Reference count helpers of the shared head: 132 at the maximum; release runs the
// record's release function at 0.
int world_record_retain(WorldRecordHead* head);
void world_record_drop(WorldRecordHead* head);
// Change counter first (once per record), then out of list 2 with the box: 1, or 0 refused.
int world_placement_remove(WorldPlacement* place, WorldOctree* octree);

int world_linked_chain_create(WorldLinkedChain** slot, const uint8_t* payload, uint64_t size, WorldOctree* octree);
// 0 while in use or while the octree refuses a removal (resumes where it stopped).
int world_linked_chain_release(WorldLinkedChain* record);

// ---- parameter table and record ------------------------------------------------------

struct WorldParameterBand {
  uint8_t data[16];
  float level;
};

struct WorldParameterPair {
  uint32_t kind;  // 0, 1 or 2
  uint8_t data[4];
};

struct WorldParameterTable {
  WorldParameterBand* bands;
  uint32_t band_count;
  WorldParameterPair* pairs;
  uint32_t pair_count;
  float value;
};

struct WorldParameterSlot {
  uint8_t changed;
  uint8_t data[19];
};

// The game module's record of the course's parameters.
struct WorldParameterRecord {
  const WorldParameterTable* table;
  WorldParameterSlot slots[WORLD_PARAMETER_SLOTS];
  uint8_t changed;  // the seventh changed byte
  uint8_t flag;
  uint8_t pad[2];
  float defaults[7];
};
static_assert(sizeof(WorldParameterRecord) == 160, "the module's parameter block");

int world_parameter_table_parse(WorldParameterTable** out, const uint8_t* payload, uint64_t size);
void world_parameter_table_free(WorldParameterTable* table);
void world_parameter_record_reset(WorldParameterRecord* record);
// Stores the table and marks every changed byte.
int world_parameter_record_bind(WorldParameterRecord* record, const WorldParameterTable* table);
int world_parameter_record_clear(WorldParameterRecord* record);
int world_parameter_record_mark(WorldParameterRecord* record, uint32_t slot);
int world_parameter_record_set_flag(WorldParameterRecord* record, uint8_t flag);

struct GameWorldOps;
// Fills the game module's world table entries built here: the parameter block's reset.
void world_records_fill_game_world(GameWorldOps* ops);

// Kind 26: index triples shared by reference with the render effects that name them; the
// copy of the triples follows the record.
struct WorldIndexTriples {
  const uint8_t* triples;  // count * 12 bytes
  uint64_t count;
  uint64_t refs;
};
// Status: 22 for a length that is not a multiple of 12, above 2^64 - 25, or without payload;
// 12 without memory. The record starts with one reference.
int world_index_triples_create(WorldIndexTriples** out, const uint8_t* payload, uint64_t size);
// 132 at the maximum.
int world_index_triples_retain(WorldIndexTriples* record);
// Frees the record with its last reference.
void world_index_triples_drop(WorldIndexTriples* record);
