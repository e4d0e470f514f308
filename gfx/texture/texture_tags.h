// Texture tag tables: the character scene loads groups of images from shape containers and
// keeps them as textures found by their four-character tags. A table maps each tag seen so
// far to the selector created for it, so that loading the same tag again replaces that
// slot's image (when asked to) instead of making another slot. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/image/shpx.h"

struct DrawContext;

enum : uint32_t {
  TEXTURE_TAG_ENTRIES = 256,
  TEXTURE_TAG_LENGTH = 4,
  TEXTURE_TAG_GROUPS = 10,
  TEXTURE_TAG_GROUP_ENTRIES = 256,
};

struct TextureTagEntry {
  char tag[8];  // up to four characters and a NUL
  int32_t selector;
};

struct TextureTagTable {
  TextureTagEntry entries[TEXTURE_TAG_ENTRIES];
  uint64_t count;
};

// One loaded shape container of the character scene; usable when its state is 1 and it
// has data and a size. The rest belongs to the scene's loader.
struct TextureTagImage {
  uint32_t state;
  uint32_t reserved;
  const uint8_t* data;
  uint64_t size;
  uint8_t loader[296];
};

// Receives the outcome of a failed parse: state 2 with code 22, or 3 with code 12 when
// memory ran out.
struct TextureTagError {
  uint32_t state;
  uint32_t code;
  uint8_t data[48];
};

struct TextureTagGroups {
  TextureTagImage images[TEXTURE_TAG_GROUPS][TEXTURE_TAG_GROUP_ENTRIES];
  TextureTagError error;
};

// Creates (or, with `replace`, refreshes) the texture of every image of the directory in
// order. 1 when every image was handled, else 0. *image (when given) is the image block
// the load stopped at (inside the file bytes), null when it did not stop; *selector starts
// at -1 and receives the selector
// of a failed replace, or what a failed creation reported. A table with more entries than
// it holds, or a new tag when it is full, latches the sticky error.
int texture_tags_load(DrawContext* context, TextureTagTable* table, const ShpxDirectory* directory, bool replace,
                      const uint8_t** image, int32_t* selector);

// The same for one loaded container: parses it (the directory is freed afterwards) and
// loads its images. 0 for a group above 9, an entry above 255, a missing argument or an
// unusable entry; a failed parse fills the error record and gives 0.
int texture_tags_load_group(TextureTagGroups* groups, uint32_t group, uint32_t entry, DrawContext* context,
                            TextureTagTable* table, bool replace, const uint8_t** image, int32_t* selector);
