#pragma once
// The course world's sky texture properties (kinds 9 and 10) as texture slots of the draw
// context, with a player's replacement artwork from "remix/skies" in the remix style.

#include <stdint.h>

#include "gfx/draw/texture_slots.h"

struct DrawContext;

enum : uint32_t {
  SKY_TEXTURE_KIND = 9,
  SKY_TEXTURE_KIND_OFFSET = 10,  // the number gains the property's offset
  SKY_TEXTURE_NUMBERS = 1536,
};

struct SkyTextureRecord {
  DrawContext* draw_context;  // owner of the slot
  int32_t selector;           // -1: none
  int32_t created;            // 1 from create to release
  int32_t loaded;             // 1 when the slot exists
  TextureCreateReport result;
};

// 1 when the slot was made, else 0 (a bad property, a record already created, a number of
// 1536 or more, or the slot layer's refusal). packed_id holds the number in bits 8..31.
int sky_texture_create(SkyTextureRecord* record, DrawContext* context, uint32_t kind, uint32_t packed_id,
                       uint16_t offset, const uint8_t* data, uint64_t size);
// 1 when released (the record is zeroed), 0 when it was never created or the slot refused.
int sky_texture_release(SkyTextureRecord* record);
// 1 for the numbers whose replacement artwork may be given.
int sky_texture_has_replacement(uint32_t kind, uint32_t number);
// *in_use 1 while draw records still read the record's slot (its release would refuse).
// 0, or 22 without a record or answer.
int sky_texture_in_use(const SkyTextureRecord* record, int32_t* in_use);
