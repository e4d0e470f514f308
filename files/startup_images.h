// The five images shown while the game loads: "load" (32 by 32) and one per language
// ("eng0", "fre0", "ger0", "spa0", 128 by 128), each from an override PNG in "startup"
// when there is one, else from the two image containers in the executable's ".rdata".
#pragma once

#include <stdint.h>

#include "files/startup_graphics.h"

enum : uint32_t {
  STARTUP_IMAGE_COUNT = 5,
  STARTUP_CONTAINER_FIRST = 94280,   // offsets of the containers in ".rdata"
  STARTUP_CONTAINER_SECOND = 98504,
};

struct StartupImages {
  RendererContext* context;
  int32_t selectors[STARTUP_IMAGE_COUNT];  // -1 until loaded
  int32_t failed_selector;
  uint32_t loaded;                         // bit i: image i loaded
  int32_t done;
  int32_t error_kind;                      // 7: the texture marks failed
  int32_t error_code;
  TextureStatus failure;                   // of a refused texture slot
};

struct StartupContainer {
  const uint8_t* bytes;
  uint64_t size;
};

// 0 all five loaded; 1 missing arguments or already (partly) loaded; 2 an image missing or
// malformed; 3 out of memory; 4 the renderer refused.
int startup_images_load(StartupImages* images, RendererContext* context, const uint8_t* executable, uint64_t size);
bool startup_images_find_containers(const uint8_t* executable, uint64_t size, StartupContainer out[2]);
