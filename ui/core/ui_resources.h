// The UI resource set of one part of the game: its ".lui" layout file attached to a UI
// manager, the textures of its "_1.xsh" file, the image list, and in the remix interface
// style the replacement artwork's guides and the pause picture.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "gfx/draw/texture_slots.h"
#include "ui/core/ui_layout.h"

struct DrawContext;
struct FileService;
struct UiManager;

// The loader's state word.
enum : uint32_t {
  UI_LOADER_IDLE = 0,
  UI_LOADER_LOADING = 1,
  UI_LOADER_TEXTURE_FAILED = 2,
  UI_LOADER_RELEASE_FAILED = 3,
};

struct UiLayoutLoader {
  UiGuideTable guides;
  UiManager* manager;
  int32_t* textures;
  uint32_t texture_count;
  int32_t pause_texture;  // -1 none
  UiImageRecord* images;
  uint32_t image_count;
  uint32_t release_index;
  uint32_t state;
  AssetFile lui;
  AssetFile xsh;
  const uint8_t* animations;
  uint64_t animations_length;
  TextureCreateReport report;  // of the last texture creation
  int32_t error;               // the failed creation's status (texture_create_report_status)
};

// 1 ok, 0 failure (the state word tells a texture failure from a release failure).
int ui_layout_loader_open(UiLayoutLoader* loader, UiManager* manager, DrawContext* draw, FileService* files,
                          const char* folder, const int32_t* priority);
int ui_layout_textures_load(UiLayoutLoader* loader, DrawContext* draw, FileService* files, const char* folder,
                            int32_t priority);
// Releases the ".lui" file and clears the manager's layout data: 1, 0 when the release fails.
int ui_layout_loader_unload(UiLayoutLoader* loader, UiManager* manager, FileService* files, int32_t priority);
// 1 done (the loader zeroed), 0 not yet (call again); refused while the ".lui" is held.
int ui_layout_loader_destroy(UiLayoutLoader* loader, DrawContext* draw, FileService* files, int32_t priority);
int32_t ui_layout_loader_pause_texture(const UiLayoutLoader* loader);
