// The paths of the equipment shop's item pictures: each rider's icon shape file and, for
// a large picture, its own shape file beside it.
#pragma once

#include <stdint.h>

// The rider's icon shape file ("data/char/<archive>.big|<rider>_icons.xsh"), null above 9.
const char* gear_icon_shape_path(uint32_t rider);
// The large picture's path: the base path up to its last ".", "_", the icon name from its
// first digit, then the base path's extension ("x_icons.xsh" and "hat07" give
// "x_icons_07.xsh"). 0, 22 when the base has no "." after its first character or an
// argument is missing, 38 when the result does not fit (out left empty).
int gear_icon_variant_path(char* out, uint32_t capacity, const char* base, const char* icon);

#include "gfx/draw/texture_slots.h"

struct DrawContext;
struct FileService;
struct SceneAssetTable;

enum : int32_t {
  GEAR_ICON_ASSET_TYPE = 9,
  GEAR_LARGE_DELAY = 20,  // polls before a delayed large picture starts loading
};

// One shape file made into a texture of its first image.
struct ShapeTextureLoader {
  SceneAssetTable* assets;
  DrawContext* owner;
  int32_t group;
  int32_t entry;     // -1 none
  int32_t selector;  // -1 none
  uint8_t started, released, made;
  int32_t result;
  int32_t error;  // latched
  TextureCreateReport report;
};

void shape_texture_load_clear(ShapeTextureLoader* loader);
// Acquires the file once: 1, or 0 with *err (22 when started already or bad arguments).
int shape_texture_load_start(ShapeTextureLoader* loader, SceneAssetTable* assets, FileService* files,
                             DrawContext* owner, uint32_t group, const char* path, const int32_t* priority,
                             uint32_t* err);
// *ready once the texture is made: 1, or 0 with *err (22 for data of 23 bytes or less or an
// image offset outside it; 5 latched for a failed creation or release).
int shape_texture_load_poll(ShapeTextureLoader* loader, int32_t* ready, uint32_t* err);
// Drops the file and the texture: 1 when clean, 0 with 16 while the texture is in use or
// the latched error.
int shape_texture_load_release(ShapeTextureLoader* loader, uint32_t* err);

// The rider's icon shape file with the small icon of the equip view and the large picture
// of the buy view.
struct GearIconSet {
  SceneAssetTable* assets;
  FileService* files;
  DrawContext* owner;
  const int32_t* priority;
  int32_t group;
  int32_t entry;  // the icon shape file, -1 none
  uint8_t started, released, loaded;
  int32_t small_icon;  // selectors, -1 none
  int32_t current;
  int32_t previous;
  int32_t countdown;  // -1 idle
  int32_t error;
  char base[256];
  char large[256];
  ShapeTextureLoader loader;
};

void gear_icons_reset(GearIconSet* set);
// 22 for a set already open or a missing argument, 38 for a path of 256 characters or more.
int gear_icons_open(GearIconSet* set, SceneAssetTable* assets, FileService* files, DrawContext* owner,
                    uint32_t rider, const char* path, const int32_t* priority, uint32_t* err);
// The icon's selector (-1 until the file has loaded or when the name is absent): the first
// makes the texture, later ones replace its pixels. 12 out of memory, 22 bad data, 5 failed.
int gear_icons_small(GearIconSet* set, const char* icon, int32_t* selector, uint32_t* err);
// Gives up the picture before last and any load under way (16 while a texture is in use),
// then schedules the named one after 20 polls (delayed) or the next one.
int gear_icons_request_large(GearIconSet* set, const char* icon, int delayed, uint32_t* err);
// Once per frame: *changed when the icon file arrived or a large picture became current.
int gear_icons_poll(GearIconSet* set, int buy_view, int32_t* changed, uint32_t* err);
// 1 once everything is released (the set cleared), 0 with 16 while a texture is in use or
// the latched error.
int gear_icons_release(GearIconSet* set, uint32_t* err);
