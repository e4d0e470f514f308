// Map pictures over a synthetic disc: "data/ui/mapgfx.big" (unless left out) with the three
// peak pictures, the overview and the picture of entry id 5 ("lodge"), a file service and a
// recording draw context on the test's thread, and the name record.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "files/file_service.h"
#include "frontend/map/mapgfx.h"
#include "host/media/game_tables.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/big_builder.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/synthetic_volume.h"

namespace mgrig {

inline MapGfxView* view(int n) { return reinterpret_cast<MapGfxView*>(static_cast<uintptr_t>(0x1000 + 16 * n)); }

inline std::vector<uint8_t> picture(uint32_t side = 4) {
  ShpxTestFile f;
  ShpxTestEntry e;
  ShpxTestImage image;
  image.width = image.height = (int32_t)side;
  e.block = shpx_image_block(image);
  f.entries.push_back(e);
  return shpx_file(f);
}

inline XisoInputFile disc_file(const char* path, std::vector<uint8_t> bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = std::move(bytes);
  return f;
}

// A disc with (or without) "data/ui/mapgfx.big" holding the three peak pictures, the
// overview and the picture of entry id 5, a file service and a recording draw context on
// this thread, and the name record.
struct MapRig {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* files = nullptr;
  DrawRig draw;
  LocationTable names = {};
  int32_t priority = 10;
  MapGraphics* gfx = nullptr;
  bool started = false;

  explicit MapRig(bool with_archive = true, std::vector<BigMember> extra = {}) {
    strcpy(names.texts[0], "peak1");
    strcpy(names.texts[1], "peak2");
    strcpy(names.texts[2], "peak3outline   ");
    strcpy(names.texts[3], "overview");
    for (uint32_t i = 0; i < MAPGFX_ENTRIES; ++i) names.entries[i].key = 100 + i;
    names.entries[7].key = 5;
    strcpy(names.entries[7].name, "lodge");
    std::vector<XisoInputFile> disc = {disc_file("data/other.bin", {1, 2, 3})};
    if (with_archive) {
      std::vector<BigMember> members = {big_member("peak1.xsh", picture()), big_member("peak2.xsh", picture(8)),
                                        big_member("peak3outline   .xsh", picture()),
                                        big_member("overview.xsh", picture()), big_member("lodge.xsh", picture())};
      for (BigMember& m : extra) members.push_back(m);
      disc.push_back(disc_file("data/ui/mapgfx.big", big_build(members)));
    }
    int error = 0;
    FileStatus status;
    if (!media.open(disc) || !native_actor_create(&actor, &error)) return;
    host_context_init(&context, actor);
    if (!file_service_create(&files, media.filesystem, &context, &status)) return;
    started = draw.started || draw.d;
  }
  ~MapRig() {
    if (gfx) {
      for (MapGfxSlot& s : gfx->slots) s.view = nullptr;
      for (int i = 0; i < 100 && mapgfx_release_textures(gfx) != 0; ++i) mapgfx_load_step(gfx);
      EXPECT_EQ(0, mapgfx_destroy(&gfx));
    }
    int error = 0;
    FileStatus status;
    if (files) file_service_destroy(&files, &status);
    if (actor) native_actor_destroy(&actor, &error);
  }
  int create() { return mapgfx_create(&gfx, files, draw.d, &names, &priority); }
  // Steps until the slot leaves loading (bounded): the last step's result.
  int load(uint32_t slot) {
    int rc = 0;
    for (int i = 0; i < 100000; ++i) {
      rc = mapgfx_load_step(gfx);
      if (rc || (gfx->slots[slot].state == MAPGFX_LOADED && !gfx->slots[slot].texture_pending)) return rc;
      if (gfx->slots[slot].state == MAPGFX_IDLE) return rc;
      std::this_thread::yield();
    }
    return -1;
  }
  void frames(uint32_t n) { draw.d->frame_counter += n; }
};

}  // namespace mgrig
