// Region files and the state records that follow them. A course divides its map into
// regions; a region file holds one section per region kind, each a quadtree over a grid of
// 32768 x 32768 cells and the items its leaves name: lights to use (kind 11), parameter
// sets (kinds 4..12) and ambient sound values (kinds 0..2). An object's state blends toward
// the settings of the region it is in, or snaps to them. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/light_table.h"

enum : uint32_t {
  REGION_FORMAT = 16,
  REGION_SET_KIND = 3,
  REGION_KIND_LIGHT = 11,
  REGION_KIND_COUNT = 13,
  REGION_PARAM_SLOTS = 19,
  REGION_GRID_CELLS = 32768,
  REGION_NODE_BYTES_MAX = 524288,
  REGION_DEPTH_CAP = 15,
};

// A blend state that snaps on its next update.
#define REGION_UNSET (-99999.0f)
// The last position of a state that has not been placed yet.
#define REGION_FAR_POSITION 4286578688.0f

struct RegionNode {
  uint32_t branch;
  int32_t value;  // leaf: item index or -1
  RegionNode* child[4];  // branch: (y bit) | (x bit) << 1
};

struct LightRegionGrid {
  float scale, origin_x, origin_y;
  RegionNode* root;
  int32_t outside;
  RegionNode* nodes;
  uint32_t node_count;
};

struct RegionItem {
  uint32_t kind;
  uint32_t valid;
  float blend;
  LightRef lights[4];       // kind 11
  float pair[2];            // kind 11
  float params[REGION_PARAM_SLOTS];  // kinds 4..12; kind 9's seventh is param_int instead
  int32_t param_int;
  uint32_t words[2];        // kinds 0..2
};

struct RegionSection {
  uint32_t loaded;
  LightRegionGrid grid;
  RegionItem* items;
  uint32_t item_count;
  // The validated view lookups use.
  uint32_t view_valid;
  const LightRegionGrid* view_grid;
  const RegionItem* view_items;
};

struct RegionSet {
  uint32_t loaded;
  uint32_t kind;  // REGION_SET_KIND
  uint32_t section_count;
  RegionSection* sections;
  RegionSection** section_ptrs;  // null for an absent section
};

struct RegionSetRef {
  uint32_t kind;  // REGION_SET_KIND when loaded
  int32_t section_count;
  uint32_t set_count;
  RegionSection* const* sections;
};

struct RegionSubscriber;
struct RegionSubscriberList {
  RegionSubscriber* head;
};
struct RegionSubscriber {
  RegionSubscriber* next;
  RegionSubscriber* prev;
  RegionSubscriberList* list;
  float* data;  // the follower's travelled value
};

struct RegionTable {
  RegionSet* sets;
  RegionSetRef* views;
  uint32_t count;
  uint32_t current;
  const WorldLightTable* lights;
  LightRef default_ref;
  LightRef fixed_ref;
  int32_t default_index;
  uint32_t fixed_light;
  RegionSubscriberList subscribers;
};

struct RegionLightState {
  float travelled;  // REGION_UNSET: the next update snaps
  LightRef refs[4];
  LightRef kept[4];
  float blended[2];
  float target[2];
  float last[2];
};

void region_table_init(RegionTable* table, const WorldLightTable* lights);
// Releases every set (last first) and makes count empty ones; 1 or 0.
int region_table_resize(RegionTable* table, uint32_t count);
// Parses data into set index; on success the old set goes and the new one is published,
// on failure the old one stays. 1 or 0.
int region_table_load(RegionTable* table, uint32_t index, const uint8_t* data, uint64_t size);
int region_table_clear(RegionTable* table, uint32_t index);
void region_table_destroy(RegionTable* table);

// set must be empty. Absent data, a format word other than 16 or a count of 0 or less give
// an empty loaded set. 1, or 0 with the set left empty.
int region_file_parse(RegionSet* set, const uint8_t* data, uint64_t size);
void region_set_release(RegionSet* set);

// The item index at a position, or the grid's outside value.
int32_t region_lookup(const LightRegionGrid* grid, float x, float y);
// The item at a position through a section's view: index and item, or -1 and null.
const RegionItem* region_section_item(const RegionSection* section, float x, float y, int32_t* index);

void region_light_state_init(RegionLightState* state, const LightRef* defaults);
void region_light_state_open(RegionLightState* state, const LightRef* defaults);
void region_light_state_reset(RegionLightState* state, const LightRef* defaults);
// section: the kind-11 section of the current set, or null. weight REGION_UNSET is automatic.
RegionLightState* region_light_state_update(RegionLightState* state, const RegionSection* section,
                                            const LightRef* defaults, float x, float y, float weight);
void region_light_state_apply(RegionLightState* state, const RegionItem* item, float weight);
int region_light_state_equal(const RegionLightState* state, const RegionItem* item);
// The kind-11 section of the table's current set: 1 with *section (null when the set has
// none), or 0 when the table has no such view.
int region_table_section(const RegionTable* table, uint32_t kind, const RegionSection** section);
// The record of a state's fourth reference when set, else its first when set, else of
// default_index.
const LightRecord* world_light_for_state(const WorldLightTable* table, RegionLightState* state,
                                         int32_t default_index);
// The base light at a position for a follower's state; null when none can be chosen.
const LightRecord* region_base_light(RegionTable* table, RegionLightState* state, float x, float y);

// 0, 22 for a missing argument, 16 for a node already linked.
int region_subscriber_link(RegionSubscriberList* list, RegionSubscriber* node, float* data);
void region_subscriber_unlink(RegionSubscriber* node);
// Every linked follower snaps on its next update.
void region_values_reset(RegionSubscriberList* list);
