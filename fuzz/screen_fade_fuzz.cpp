// Plays the bytes as a script's screen fade commands on one fade process over a bare
// renderer: each record is an operation byte and its operands (a command with its header
// and argument bytes, a scripted step, a tick, a stop, an overlay taken or given back),
// so requests, stops and the update's states meet in every order. The scene's neighbours
// accept everything. A command's bytes come in an exact-size copy; a stop that succeeds must
// leave no request held, and the fade's end must give back every overlay it took.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/screen_fade_process.h"

namespace {

int ok_insert(void*, void*, uint32_t, EffectNode*) { return 0; }
int ok_unlink(void*, void*, EffectNode*) { return 0; }
int ok_registry(void*, void*, void*) { return 0; }
int ok_handler(void*, void*, uint32_t, void*) { return 0; }
int ok_region(void*, void*) { return 0; }
int ok_row(void*, const EffectDrawArgs*, int32_t* row) { return *row = 0, 0; }
int ok_rate(void*, int32_t* rate) { return *rate = 60, 0; }
const ScreenFadeNeighbourOps kScene = {nullptr,    ok_insert,  ok_unlink, ok_registry, ok_registry,
                                       ok_handler, ok_handler, ok_region, ok_row,      ok_rate};

struct Cursor {
  const uint8_t* p;
  size_t left;
  bool take(void* out, size_t n) {
    if (left < n) return false;
    memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RenderSettings settings;
  static GraphicsBatcher* batcher = (GraphicsBatcher*)calloc(1, sizeof(GraphicsBatcher));
  static RenderModule module;
  static bool ready = false;
  if (!ready) {
    render_settings_init(&settings);
    settings.target[0] = 640;
    settings.target[1] = 480;
    if (!batcher || !game_renderer_create(&module, &settings, batcher)) abort();
    screen_fade_neighbours_install(&kScene);
    ready = true;
  }
  DrawContext* d = &module.renderer->draw;
  OverlaySlots slots = {};
  overlay_slots_init(&slots, nullptr);
  int buckets = 0, registry = 0;
  ScreenFadeProcess* fade = nullptr;
  if (screen_fade_create(&fade, &buckets, &registry, &slots, d, 0) != 0) abort();
  OverlaySlot* held[4] = {};
  Cursor c = {data, size};
  uint8_t op;
  int32_t now = 0;
  for (int steps = 0; steps < 256 && c.take(&op, 1); ++steps) {
    switch (op % 6) {
      case 0: {
        ScreenFadeCommandHeader h;
        uint8_t length;
        uint8_t bytes[16];
        if (!c.take(&h, sizeof h) || !c.take(&length, 1)) break;
        const uint32_t n = length % (sizeof bytes + 1);
        if (!c.take(bytes, n)) break;
        // An exact-size copy, so a read past the command's bytes is caught.
        uint8_t* exact = new uint8_t[n];
        memcpy(exact, bytes, n);
        screen_fade_command(fade, &h, exact, n, now);
        delete[] exact;
        break;
      }
      case 1: {
        uint8_t step;
        if (!c.take(&step, 1)) break;
        screen_fade_script_step(fade, (float)step);
        now += step;
        break;
      }
      case 2:
        screen_fade_tick(fade);
        d->frame_counter++;
        break;
      case 3:
        // A stop that succeeds leaves no request held.
        if (screen_fade_stop(fade) == 0 && fade->request.kind != SCREEN_FADE_KIND_NONE) abort();
        break;
      case 4: {
        // A foreign overlay taken or given back: the fade's requests need two free slots.
        OverlaySlot*& h = held[(op / 6) % 4];
        if (h)
          screen_fade_overlay_remove(&slots, &h);
        else
          h = screen_fade_overlay_add(&slots, nullptr);
        break;
      }
      default:
        screen_fade_release_texture(fade);
        break;
    }
  }
  screen_fade_stop(fade);
  // A fade still releasing waits for its frames; the renderer's counter moves them on.
  for (int i = 0; i < 8 && screen_fade_destroy(&fade) != 0; ++i) {
    screen_fade_tick(fade);
    d->frame_counter++;
  }
  if (fade) abort();
  for (OverlaySlot*& h : held)
    if (h) screen_fade_overlay_remove(&slots, &h);
  // Every overlay the fade took, a refused start's included, is given back.
  if (overlay_slots_free(&slots) != OVERLAY_SLOT_COUNT) abort();
  return 0;
}
