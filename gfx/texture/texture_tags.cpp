/*
 * Walks a directory's images and keeps one texture per tag: a known tag is skipped or has its slot
 * refreshed, a new one gets a slot and an entry. The group form checks and parses a container into
 * a temporary directory, runs the same walk and frees the directory. A failure part way leaves the
 * earlier entries in the table, so a repeated load finds those tags instead of creating them
 * again.
 */
#include "gfx/texture/texture_tags.h"

#include <string.h>

#include "gfx/texture/texture_slot_ops.h"
#include "host/common/status.h"

static_assert(sizeof(TextureTagEntry) == 12, "a tag entry is 12 bytes");
static_assert(sizeof(TextureTagImage) == 320, "a loaded image entry is 320 bytes");

namespace {

// The first entry of the tag that holds a texture; entries with a negative selector do
// not count.
TextureTagEntry* find_tag(TextureTagTable* table, const char* tag, size_t length) {
  for (uint64_t i = 0; i < table->count; ++i) {
    TextureTagEntry* e = &table->entries[i];
    if (e->selector >= 0 && memcmp(e->tag, tag, length) == 0 && e->tag[length] == 0) return e;
  }
  return nullptr;
}

}  // namespace

int texture_tags_load(DrawContext* context, TextureTagTable* table, const ShpxDirectory* directory, bool replace,
                      const uint8_t** image, int32_t* selector) {
  if (image) *image = nullptr;
  if (selector) *selector = -1;
  if (!table || !directory || (!directory->entries && directory->count != 0)) return 0;
  const TextureSlotOps* ops = texture_slot_ops();
  for (uint64_t i = 0; i < directory->count; ++i) {
    const ShpxEntry* e = &directory->entries[i];
    // Set before any work on the entry, so each early return below leaves it at the image
    // concerned; the end of the walk clears it.
    if (image) *image = e->block;
    size_t length = strnlen(e->tag, TEXTURE_TAG_LENGTH);
    // A count of exactly 256 passes, since known tags can still be refreshed; a larger one would
    // send find_tag past the array.
    if (table->count > TEXTURE_TAG_ENTRIES) {
      ops->fail(context);
      return 0;
    }
    TextureTagEntry* found = find_tag(table, e->tag, length);
    // A tag that occurs twice in one directory meets its own entry the second time: with replace
    // the last image wins, without it the first stays.
    if (found) {
      if (replace && !ops->update_image(context, found->selector, e->block, e->remaining, nullptr)) {
        if (selector) *selector = found->selector;
        return 0;
      }
      continue;
    }
    if (table->count == TEXTURE_TAG_ENTRIES) {
      ops->fail(context);
      return 0;
    }
    // Counted only once the creation succeeds, so a failure leaves no entry without a texture.
    TextureTagEntry* slot = &table->entries[table->count];
    memset(slot->tag, 0, sizeof slot->tag);
    memcpy(slot->tag, e->tag, length);
    slot->selector = -1;
    int32_t created = -1;
    if (!ops->create(context, -1, 1, e->block, e->remaining, &created, nullptr) || created < 0) {
      if (selector) *selector = created;
      return 0;
    }
    slot->selector = created;
    table->count++;
  }
  if (image) *image = nullptr;
  return 1;
}

int texture_tags_load_group(TextureTagGroups* groups, uint32_t group, uint32_t entry, DrawContext* context,
                            TextureTagTable* table, bool replace, const uint8_t** image, int32_t* selector) {
  if (image) *image = nullptr;
  if (selector) *selector = -1;
  if (!groups || group >= TEXTURE_TAG_GROUPS || entry >= TEXTURE_TAG_GROUP_ENTRIES || !table) return 0;
  const TextureTagImage* loaded = &groups->images[group][entry];
  if (loaded->state != 1 || !loaded->data || loaded->size == 0) return 0;
  ShpxDirectory directory = {};
  int rc = shpx_parse(&directory, loaded->data, loaded->size);
  if (rc != SHPX_OK) {
    // Within this function only a failed parse writes the record; a successful call leaves an
    // earlier error in place.
    groups->error.state = rc == SHPX_PARSE_NO_MEMORY ? 3 : 2;
    groups->error.code = rc == SHPX_PARSE_NO_MEMORY ? ZARN_ENOMEM : ZARN_EINVAL;
    memset(groups->error.data, 0, sizeof groups->error.data);
    return 0;
  }
  int result = texture_tags_load(context, table, &directory, replace, image, selector);
  shpx_free(&directory);
  return result;
}
