/*
 * Creates, releases and queries the texture slot behind one sky texture property. SkyTextureRecord
 * carries the state between the calls: create fills it, the usage query reads it, and release
 * zeroes it so that it can be created again.
 */
#include "scene/frame/sky_textures.h"

#include <stdio.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/assets/asset_override.h"
#include "host/common/status.h"

namespace {

// The sky numbers of the courses' five sky sets; other textures keep their decoded image.
constexpr uint32_t kReplaceable[5][2] = {{281, 289}, {420, 428}, {508, 516}, {630, 638}, {766, 774}};

}  // namespace

// Kind 10 gets 0 even when its number plus offset falls in a listed range.
int sky_texture_has_replacement(uint32_t kind, uint32_t number) {
  if (kind != SKY_TEXTURE_KIND) return 0;
  for (const auto& r : kReplaceable)
    if (number >= r[0] && number <= r[1]) return 1;
  return 0;
}

int sky_texture_create(SkyTextureRecord* record, DrawContext* context, uint32_t kind, uint32_t packed_id,
                       uint16_t offset, const uint8_t* data, uint64_t size) {
  if (!record || !context || record->created) return 0;
  if (kind != SKY_TEXTURE_KIND && kind != SKY_TEXTURE_KIND_OFFSET) return 0;
  if (!data || size == 0) return 0;
  // A packed_id of 0x11900 gives number 281, the start of the first replaceable range, so for kind
  // 9 the plain name is "281".
  uint32_t number = packed_id >> 8;
  if (kind == SKY_TEXTURE_KIND_OFFSET) number += offset;
  if (number >= SKY_TEXTURE_NUMBERS) return 0;
  record->draw_context = context;
  record->selector = -1;
  // Set before the slot is made: if that fails, loaded stays as it was and further creates are
  // refused until sky_texture_release clears the record.
  record->created = 1;
  char plain[16] = "";
  char digest[65] = "";
  const char* plain_name = nullptr;
  const char* digest_name = nullptr;
  // The content name is only made in the remix style; without it neither name is given.
  if (sky_texture_has_replacement(kind, number) && remix_digest_name(data, size, digest) == 1) {
    snprintf(plain, sizeof plain, "%u", number);
    plain_name = plain;
    digest_name = digest;
  }
  if (!texture_slot_create_remix(context, (int32_t)number, data, size, &record->selector, &record->result,
                                 "remix/skies", plain_name, digest_name, nullptr))
    return 0;
  record->loaded = 1;
  return 1;
}

int sky_texture_release(SkyTextureRecord* record) {
  if (!record || !record->created || !record->draw_context) return 0;
  // A refused slot release leaves the record untouched, so the call can be repeated later.
  if (record->selector >= 0 && !texture_slot_release(record->draw_context, record->selector)) return 0;
  memset(record, 0, sizeof *record);
  return 1;
}

int sky_texture_in_use(const SkyTextureRecord* record, int32_t* in_use) {
  if (in_use) *in_use = 0;
  if (!record || !in_use) return ZARN_EINVAL;
  // A record without a slot counts as not in use, and the call succeeds.
  if (!record->draw_context || record->selector < 0) return 0;
  const TextureSlot* slot = texture_slot_at(&record->draw_context->textures, record->selector);
  *in_use = slot && slot->readers ? 1 : 0;
  return 0;
}
