// The effect texture set: the 81 textures particles, trails, mist and other effects draw
// with, named by four-character tags and loaded from "data/textures/particle.xsh" and
// (unless particles only) "data/textures/effects.xsh" into texture slots. The draw
// context's selector table holds them by tag index (69 is "mist"), and in entries 81..90 a
// copy of the ten environment textures 71..80. The load runs while the caller may hold the
// file service's exclusive-run gate; each file is read whole in 8,192-byte jobs chained
// from their completion callbacks.
#pragma once

#include <stdint.h>

#include "files/file_service.h"
#include "gfx/draw/texture_slots.h"

struct DrawContext;

enum : uint32_t {
  EFFECT_TEXTURE_TAGS = 81,
  EFFECT_TEXTURE_ENTRIES = 91,
  EFFECT_TEXTURE_MIST = 69,
  EFFECT_TEXTURE_ENV_FIRST = 71,
  EFFECT_TEXTURE_ENV_COPY = 81,
  EFFECT_TEXTURE_ENV_COUNT = 10,
  EFFECT_TEXTURE_CHUNK = 8192,
  // After the selectors, entries holding a texture index 0..80 each (95: the trail's).
  EFFECT_TEXTURE_CHOICE_FIRST = 91,
  EFFECT_TEXTURE_CHOICE_LAST = 95,
  EFFECT_TEXTURE_TRAIL_CHOICE = 95,
};

extern const char effect_texture_tags[EFFECT_TEXTURE_TAGS][5];

enum : uint32_t {
  EFFECT_LOAD_DONE = 0,
  EFFECT_LOAD_FILE_FAILED = 1,
  EFFECT_LOAD_NO_MEMORY = 2,
  EFFECT_LOAD_SYNC_FAILED = 3,
  EFFECT_LOAD_BAD_FILE = 4,  // a size outside 1 .. 2^31 - 1 or a container that does not parse
  EFFECT_LOAD_TEXTURE_FAILED = 5,
};

struct EffectTextureLoadStatus {
  uint32_t state;
  FileStatus file;           // the last status of the file service
  int32_t error;
  FileHandle* open_handle;   // left open by a failed load, for effect_textures_files_close
  uint64_t bytes_read;
  TextureCreateReport texture;
  int32_t tag_index;         // the tag whose texture failed, -1 none
};

// 1, or 0 with the status filled; the context's sticky error is latched on failure.
int effect_textures_load(DrawContext* context, FileService* service, int32_t priority, bool particles_only,
                         EffectTextureLoadStatus* status);
// Releases every loaded selector (owner thread): 1 when all were handled.
int effect_textures_release(DrawContext* context);
void effect_textures_reset(int8_t* table);
// 1 when every selector entry 0..90 of a table is free (-1): no texture is loaded into it.
// The choice entries after them name textures by index and do not count; 0 for a null table.
int effect_textures_free(const int8_t* table);
// Closes the handle a failed load left open: 1 when none is open or it closed.
int effect_textures_files_close(FileService* service, int32_t priority, EffectTextureLoadStatus* status);
// Entry i of the context's table (-1 for none or an index out of range).
int32_t effect_texture_selector(const DrawContext* context, uint32_t index);
// Choice entry 91..95 of a selector table (-1 for a null table or another index), and its
// write (ignored likewise).
int32_t effect_texture_choice(const int8_t* table, uint32_t index);
void effect_texture_choice_set(int8_t* table, uint32_t index, int32_t value);
