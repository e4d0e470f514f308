// Layout files: the ".lui" header, its layout directory and blocks, the manager's
// animation table and the image list. Everything read here comes from the game data or a
// mods folder, so every offset is checked against the buffer in 64 bits before it is used.
#pragma once

#include <stdint.h>

struct UiManager;

// A found layout block: the owned decompressed copy (null for a stored block), the node
// list and the action table, each running to the end of the block.
struct UiLayoutRecord {
  uint8_t* owned;
  const uint8_t* nodes;
  uint64_t nodes_length;
  const uint8_t* actions;
  uint64_t actions_length;
};

// ui_layout_find's results.
enum : int { UI_LAYOUT_FOUND = 0, UI_LAYOUT_ABSENT = 1, UI_LAYOUT_MALFORMED = 2, UI_LAYOUT_NO_MEMORY = 3 };

// The header: at least 20 bytes, the animation section below the length, the image list
// leaving 4 bytes. 1 ok (the three offsets written when asked), 0 refused.
int ui_lui_header_check(const uint8_t* file, uint64_t length, uint32_t* animations, uint32_t* directory,
                        uint32_t* images);

int ui_layout_find(UiLayoutRecord* record, const uint8_t* file, uint64_t length, uint32_t layout_hash);
void ui_layout_record_free(UiLayoutRecord* record);

// Parses the animation table and keeps the file as the manager's layout data: 1, else 0.
int ui_manager_attach_layouts(UiManager* manager, const uint8_t* file, uint64_t length);

// The manager's animation table, one allocation (freed with free()).
struct UiAnimationKey {
  uint16_t frames;  // from the previous key
  int16_t value;
};
struct UiAnimationTrack {
  uint16_t property;
  uint16_t key_count;
  UiAnimationKey* keys;  // at least one, even for a key count of 0
};
struct UiAnimation {
  uint32_t identifier;
  uint16_t length;  // in frames
  uint32_t track_count;
  UiAnimationTrack* tracks;
};

// 1 with the table (null for count 0) and its count, 0 malformed or out of memory
// (*table left null).
int ui_animation_table_parse(const uint8_t* data, uint64_t length, UiAnimation** table, uint64_t* count);
const UiAnimation* ui_animation_find(const UiManager* manager, uint32_t identifier);

struct UiImageRecord {
  int32_t texture;
  float one_a;
  float one_b;
  float top;
  float left;
  float right;
  float bottom;
  uint32_t name_hash;
};
static_assert(sizeof(UiImageRecord) == 32, "image records are 32 bytes");

// The image list at the header's image offset: 1 built (an empty list for count 0), 0
// refused (a list already built, a negative count, entries past the file, a texture index
// at or above the texture count, out of memory); nothing is built when refused.
int ui_image_list_build(const uint8_t* file, uint64_t length, const int32_t* textures, uint32_t texture_count,
                        UiImageRecord** records, uint32_t* count);

// The remix artwork's guides: {layout, element, 8 offset bytes} entries, 64 at most.
struct UiGuideEntry {
  uint32_t layout;
  uint32_t element;
  uint8_t offsets[8];
};
struct UiGuideTable {
  UiGuideEntry entries[64];
  uint32_t count;
};

// One guides file ("ZRNG", version 1, 16-byte entries): all its entries are added, or none
// (bad head or body, no room, a pair already present or repeated). 1 added, 0 not.
int ui_guides_add(UiGuideTable* table, const uint8_t* data, uint64_t length);
const UiGuideEntry* ui_guide_find(const UiGuideTable* table, uint32_t layout, uint32_t element);
