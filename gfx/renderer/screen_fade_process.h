// The screen fade process: a fade or wipe over one player view, started by scripts and the
// game, living in effect bucket 3 of the scene. The scene's buckets, the script object
// registry with its native handler rows and the light region values are reached through
// ScreenFadeNeighbourOps; until those subsystems fill it the entries answer 129.
// Engine thread only; the texture operations check the owner thread (16 elsewhere).
#pragma once

#include <stdint.h>

#include "game/actors/effect_node.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/renderer/screen_fades.h"

struct DrawContext;

enum : uint32_t {
  SCREEN_FADE_BUCKET = 3,
  SCREEN_FADE_KIND_NONE = 9,
  SCREEN_FADE_QUAD_VERTICES = 6,  // two triangles
};

struct ScreenFadeNeighbourOps {
  void* context;
  int (*effect_insert)(void* context, void* buckets, uint32_t bucket, EffectNode* node);
  int (*effect_unlink)(void* context, void* buckets, EffectNode* node);
  // Makes the record visible to scripts; 0 or the registry's code.
  int (*registry_add)(void* context, void* registry, void* object);
  // 0 when removed, 16 while the registry cannot let it go yet.
  int (*registry_remove_try)(void* context, void* registry, void* object);
  // The row's native handler slot: 0 also when the registry has no handler table.
  int (*handler_install)(void* context, void* registry, uint32_t row, void* process);
  int (*handler_remove)(void* context, void* registry, uint32_t row, void* process);
  // The scene's light region values back to their defaults.
  int (*region_values_reset)(void* context, void* renderer);
  // The player view row scene drawing is drawing now.
  int (*viewing_row)(void* context, const EffectDrawArgs* record, int32_t* row);
  // Steps per second of the game module.
  int (*step_rate)(void* context, int32_t* rate);
};

const ScreenFadeNeighbourOps* screen_fade_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one in force before.
const ScreenFadeNeighbourOps* screen_fade_neighbours_install(const ScreenFadeNeighbourOps* ops);
// The table in force; never null.
const ScreenFadeNeighbourOps* screen_fade_neighbours(void);

struct ScreenFadeScriptObject {
  void* link[2];
  int32_t id;  // -1 until the registry names it
  uint32_t kind;  // 2
  int32_t active;  // running fades the scripts asked for
};

struct ScreenFadeRequest {
  int32_t word;  // colour or texture, -1 none
  uint32_t kind;  // SCREEN_FADE_KIND_NONE when none
  uint32_t variant;
  float in, hold, out;  // steps on the way in, seconds once stored
  float elapsed;        // the override that drives a scripted fade
};

// A script command's header: when it started and its duration (the in time), in steps.
struct ScreenFadeCommandHeader {
  int32_t time;
  int32_t duration;
};

struct ScreenFadeProcess {
  EffectNode node;
  ScreenFadeScriptObject script;
  OverlaySlots* overlays;
  DrawContext* draw;
  ScreenFadeProcess** owner_slot;
  void* buckets;
  void* registry;
  OverlaySlot* overlay_a;
  OverlaySlot* overlay_b;
  const float* completion;
  int32_t texture;
  uint32_t row;
  uint32_t started_kind;
  uint32_t stop_mark;
  uint32_t release_frame;
  uint32_t state;  // of the resumable update
  float elapsed, in, hold, out;
  ScreenFadeRequest request;
  int32_t stored_error;
  uint8_t stopping;
  uint8_t active, uses_texture, present_pending, release_pending, registered, handler_installed, closing;
};

int screen_fade_create(ScreenFadeProcess** owner_slot, void* buckets, void* registry, OverlaySlots* overlays,
                       DrawContext* draw, uint32_t row);
int screen_fade_start(ScreenFadeProcess* p, uint32_t kind, OverlaySlot* a, OverlaySlot* b, float in, float hold,
                      float out, const float* completion);
// Image fades are not built: 129 (16 off the owner thread, 22 for foreign slots).
int screen_fade_start_image(ScreenFadeProcess* p, uint32_t kind, OverlaySlot* a);
int screen_fade_request(ScreenFadeProcess* p, const ScreenFadeRequest* request);
// bytes: kind, variant, out time (i16), hold time (i16); 120 when shorter than 6.
int screen_fade_command(ScreenFadeProcess* p, const ScreenFadeCommandHeader* header, const uint8_t* bytes,
                        uint32_t length, int32_t now);
int screen_fade_update(ScreenFadeProcess* p);
int screen_fade_tick(ScreenFadeProcess* p);
int screen_fade_draw(ScreenFadeProcess* p, const EffectDrawArgs* record);
uint32_t screen_fade_kind(const ScreenFadeProcess* p);
int screen_fade_release_texture(ScreenFadeProcess* p);
EffectResult screen_fade_release(ScreenFadeProcess* p);
int screen_fade_destroy(ScreenFadeProcess** owner_slot);
int screen_fade_stop(ScreenFadeProcess* p);
// A scripted fade's step of step frames: its elapsed override grows by step / 60 and the
// fade ends (active count down once, update, request cleared) once in + hold + out - 0.01
// is not above it. Nothing without a request; a stored error is returned.
int screen_fade_script_step(ScreenFadeProcess* p, float step);

// The overlay at progress v as triangles in 640 x 480 units mapped to the band (top,
// height of 480 units); x is squeezed around 320 by 1 / remap (1 for a 4:3 output).
// Returns the vertex count (0 for a kind that draws nothing).
uint32_t screen_fade_overlay_vertices(const OverlaySlot* slot, float v, float top, float height, float remap,
                                      Prims2dVertex out[SCREEN_FADE_QUAD_VERTICES]);
