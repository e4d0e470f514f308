// Outside shape bytes through the loads that make texture slots, on a recording draw
// context. The first byte picks the load (bits 0..1) and whether the producer refuses the
// first image it is asked to make (bit 2); the rest is the load's bytes.
//   0: one image block: a slot made from it (or nothing left behind), new pixels from the
//      block cut short by the count its last byte gives (a refusal leaves the slot as it
//      was), its release.
//   1: a shape container through the texture tag table, loaded, then loaded again to
//      replace each tag's pixels; every tag keeps one slot and the release frees them all.
//   2, 3: the effect texture set from a file service over a disc image: the rest after a
//      32-bit length split there into "particle.xsh" and "effects.xsh" (3: particles only). A
//      good load gives every effect tag the containers hold a slot, and the environment
//      copies; a failed one says where it stopped. The release leaves no slot either way.
// After each input the context holds no slot and nothing waits to be released.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/image/shpx.h"
#include "gfx/texture/effect_textures.h"
#include "gfx/texture/texture_tags.h"
#include "fuzz/fuzz_files.h"
#include "tests/support/draw_rig.h"
#include "tests/support/inf_file_rig.h"

namespace {

int32_t slots_in_use(const DrawContext* d) { return d->textures.fixed_used + d->textures.special_used; }

// A broken rule names its line before the abort.
void require(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  fprintf(stderr, "%s:%d: rule broken\n", __FILE__, line);
  abort();
}

void image_block(DrawContext* d, const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the block is seen.
  std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
  if (size) memcpy(block.get(), data, size);
  int32_t selector = 7;
  TextureCreateReport report = {};
  const bool made = texture_slot_create(d, -1, TEXTURE_MODE_DECODE, block.get(), size, &selector, &report);
  if (!made) {
    // A slot the failed command left behind is the caller's to release.
    if (selector >= 0) require(texture_slot_release(d, selector));
    return;
  }
  TextureSlot* slot = texture_slot_at(&d->textures, selector);
  require(selector >= 0 && slot && slot->image != 0 && slot->origin == TEXTURE_ORIGIN_BLOCK);
  const TextureSlot before = *slot;
  // New pixels from the block cut short by up to 31 bytes (the last byte says how many), in
  // an exact-size copy of its own.
  const size_t cut = size < (size_t)(data[size - 1] % 32) ? size : (size_t)(data[size - 1] % 32);
  std::unique_ptr<uint8_t[]> shorter(new uint8_t[size - cut ? size - cut : 1]);
  if (size - cut) memcpy(shorter.get(), data, size - cut);
  TextureCreateReport update = {};
  if (!texture_slot_update_image(d, selector, shorter.get(), size - cut, &update)) {
    require(texture_slot_at(&d->textures, selector) == slot && slot->image == before.image &&
            slot->width == before.width && slot->height == before.height && slot->format == before.format);
    require(update.result != 0 || update.second != 0);
    d->sticky_error = 0;
  } else {
    require(slot->width == before.width && slot->height == before.height && slot->format == before.format);
  }
  require(texture_slot_release(d, selector));
}

void tag_table(DrawContext* d, const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) memcpy(bytes.get(), data, size);
  static TextureTagGroups groups;
  memset(&groups, 0, sizeof groups);
  TextureTagImage& image = groups.images[3][17];
  image.state = 1;
  image.data = bytes.get();
  image.size = size;
  auto table = std::make_unique<TextureTagTable>();
  memset(table.get(), 0, sizeof *table);
  for (int pass = 0; pass < 2; ++pass) {
    const uint64_t count = table->count;
    const uint8_t* stopped = nullptr;
    int32_t selector = 7;
    const int ok = texture_tags_load_group(&groups, 3, 17, d, table.get(), pass == 1, &stopped, &selector);
    if (ok) require(!stopped && selector == -1);
    if (!ok && stopped) require(stopped >= bytes.get() && stopped < bytes.get() + size);
    // A failed creation's slot is not in the table: released here.
    if (!ok && selector >= 0 && (pass == 0 || table->count > count)) {
      bool listed = false;
      for (uint64_t i = 0; i < table->count; ++i) listed = listed || table->entries[i].selector == selector;
      if (!listed) require(texture_slot_release(d, selector));
    }
    if (pass == 1) require(table->count == count);  // a replace makes no new entry
    require(table->count <= TEXTURE_TAG_ENTRIES);
    for (uint64_t i = 0; i < table->count; ++i) {
      const TextureTagEntry& e = table->entries[i];
      require(e.selector >= 0 && texture_slot_at(&d->textures, e.selector));
      require(e.tag[4] == 0 && strnlen(e.tag, 8) <= 4);
      for (uint64_t k = 0; k < i; ++k) require(strcmp(table->entries[k].tag, e.tag) != 0);
    }
    if (ok && pass == 0) {
      // One entry for each tag of the container, in the order they first appear.
      ShpxDirectory dir = {};
      require(shpx_parse(&dir, bytes.get(), size) == SHPX_OK);
      uint64_t k = 0;
      for (uint64_t i = 0; i < dir.count; ++i) {
        char tag[8] = {};
        memcpy(tag, dir.entries[i].tag, strnlen(dir.entries[i].tag, TEXTURE_TAG_LENGTH));
        bool seen = false;
        for (uint64_t j = 0; j < k; ++j) seen = seen || strcmp(table->entries[j].tag, tag) == 0;
        if (!seen) require(k < table->count && strcmp(table->entries[k++].tag, tag) == 0);
      }
      require(k == table->count);
      shpx_free(&dir);
    }
    if (!ok) break;
  }
  for (uint64_t i = 0; i < table->count; ++i) require(texture_slot_release(d, table->entries[i].selector));
  d->sticky_error = 0;
}

bool tag_in(const ShpxDirectory& dir, const char* tag) {
  for (uint64_t i = 0; i < dir.count; ++i)
    if (memcmp(dir.entries[i].tag, tag, 4) == 0) return true;
  return false;
}

void effect_set(DrawContext* d, const uint8_t* data, size_t size, bool particles_only) {
  if (size < 4) return;
  const uint32_t share = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 | (uint32_t)data[3] << 24;
  const size_t first = share < size - 4 ? share : size - 4;
  const std::string particle((const char*)data + 4, first), effects((const char*)data + 4 + first, size - 4 - first);
  InfFileRig rig;
  require(rig.start({inf_file("data/textures/particle.xsh", particle), inf_file("data/textures/effects.xsh", effects)},
                    false));
  EffectTextureLoadStatus status = {};
  const int ok = effect_textures_load(d, rig.service, 10, particles_only, &status);
  if (ok) {
    require(status.state == EFFECT_LOAD_DONE && status.error == 0 && status.tag_index == -1 && !status.open_handle);
    ShpxDirectory dirs[2] = {};
    require(shpx_parse(&dirs[0], (const uint8_t*)particle.data(), particle.size()) == SHPX_OK);
    require(particles_only || shpx_parse(&dirs[1], (const uint8_t*)effects.data(), effects.size()) == SHPX_OK);
    int32_t made = 0;
    for (uint32_t j = 0; j < EFFECT_TEXTURE_TAGS; ++j) {
      const bool held = tag_in(dirs[0], effect_texture_tags[j]) || tag_in(dirs[1], effect_texture_tags[j]);
      const int32_t selector = effect_texture_selector(d, j);
      require(held == (selector >= 0));
      if (selector >= 0) require(texture_slot_at(&d->textures, selector) != nullptr), ++made;
    }
    for (uint32_t i = 0; i < EFFECT_TEXTURE_ENV_COUNT; ++i)
      require(effect_texture_selector(d, EFFECT_TEXTURE_ENV_COPY + i) ==
              effect_texture_selector(d, EFFECT_TEXTURE_ENV_FIRST + i));
    require(slots_in_use(d) == made);
    shpx_free(&dirs[0]);
    shpx_free(&dirs[1]);
  } else {
    require(status.state >= EFFECT_LOAD_FILE_FAILED && status.state <= EFFECT_LOAD_TEXTURE_FAILED);
    require(status.error != 0);
    require((status.state == EFFECT_LOAD_TEXTURE_FAILED) == (status.tag_index >= 0));
    require(effect_textures_files_close(rig.service, 10, &status) == 1 && !status.open_handle);
    d->sticky_error = 0;
  }
  require(effect_textures_release(d) == 1);
  for (uint32_t i = 0; i < EFFECT_TEXTURE_ENTRIES; ++i) require(effect_texture_selector(d, i) == -1);
  require(fuzz_files_stop(rig));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DrawRig* rig = new DrawRig();
  if (size < 1) return 0;
  DrawContext* d = rig->d;
  rig->producer.clear();
  d->sticky_error = 0;
  if (data[0] & 4) {
    GfxProducerAnswer refused;
    refused.result = 9;  // the host ran out of memory
    rig->producer.answer_next(refused);
  }
  switch (data[0] & 3) {
    case 0:
      image_block(d, data + 1, size - 1);
      break;
    case 1:
      tag_table(d, data + 1, size - 1);
      break;
    default:
      effect_set(d, data + 1, size - 1, (data[0] & 3) == 3);
      break;
  }
  // A refusal no command took is not left for the next input.
  rig->producer.drop_answers();
  require(texture_slots_reap(d));
  require(slots_in_use(d) == 0 && d->textures.pending == nullptr);
  d->sticky_error = 0;
  return 0;
}
