// The small timed effects that cover the screen: the fade modules draw over their first and
// last frames, the load meter that eases a loading percentage, the screen flash with its
// delayed thunder cue (a block of the render settings) and the overlay slots of a view's
// fades. Times count in fixed steps of 1/60 second. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/game_neighbours.h"
#include "gfx/draw/draw_context.h"

struct DrawCommandList;
struct GameRandom;

// ---- module fades --------------------------------------------------------------------------

struct ModuleFade {
  float value;  // 0 .. 0.2, 0.2 fully covered
  uint32_t fading_out;
};

void module_fade_init(ModuleFade* fade);
// Starts the fade out; true when the screen is already covered.
bool module_fade_start(ModuleFade* fade);
// One step: the new value while fading out, else 0 (the value falls to 0).
float module_fade_step(ModuleFade* fade);
// Draws the black cover at value / 0.2 alpha over the whole output, last in a frame (the
// current view and matrix are left changed). 1, or 0 with *error 22 (arguments, off the
// owner thread) or 5 (the draw failed); *done once fully covered.
int module_fade_draw(float value, DrawContext* context, DrawCommandList* list, MatrixStack* stack, int32_t* done,
                     int32_t* error);

// ---- the load meter (the record is the game loop's) ---------------------------------------

void load_meter_init(LoadMeter* meter, float time_scale);
void load_meter_set(LoadMeter* meter, float target_percent, int32_t now);
// shown = target + gap x e^((now - start) x seconds_per_unit x rate): 1, or 0 with the
// exponential's status.
int load_meter_step(LoadMeter* meter, int32_t now, float seconds_per_unit, int* status);
// The game module's meter entries over these.
void gfx_fill_game_fades(GameGraphicsOps* table);

// ---- the screen flash ------------------------------------------------------------------------

struct ScreenFlash {
  uint32_t enabled;
  int32_t fixed_frame;  // 0 .. cycle length shows that frame instead of advancing
  int32_t rise, hold, flash, gap;
  int32_t frame;      // -1 idle
  int32_t thunder;    // frames until the thunder cue, -1 none
  float peak, flash_level, fade_level;
  float colours[4][3];  // rise and hold, flash, fade, idle
  float frequency;      // the chance per frame is its square
  // Read by the flash overlay of scene drawing.
  float intensity;
  float colour[3];
  float distance;
  uint32_t blend_preset;  // 5 or 22
};
static_assert(sizeof(ScreenFlash) <= sizeof(((RenderSettings*)nullptr)->screen_flash),
              "the render settings hold the flash");

ScreenFlash* screen_flash_of(RenderSettings* settings);
void screen_flash_init(RenderSettings* settings);
void screen_flash_start(RenderSettings* settings, float distance);
// True once when the countdown reaches 0.
bool screen_flash_thunder_due(RenderSettings* settings);
void screen_flash_update(RenderSettings* settings);

// ---- overlay slots --------------------------------------------------------------------------

enum : uint32_t {
  OVERLAY_FREE = 0,
  OVERLAY_PLAIN = 1,
  OVERLAY_WIPE = 2,
  OVERLAY_POINT = 3,
  OVERLAY_SLOT_COUNT = 4,
};

struct OverlaySlot {
  uint32_t kind;
  float parameters[4];
  float values[2];  // a wipe's direction, a point's position
};
static_assert(sizeof(OverlaySlot) == 28, "the overlay slot's layout");

struct OverlaySlots {
  OverlaySlot slots[OVERLAY_SLOT_COUNT];
  uint8_t in_use[OVERLAY_SLOT_COUNT];
  OverlaySlot* overflow;  // taken when the four are in use; may be null
};

void overlay_slots_init(OverlaySlots* slots, OverlaySlot* overflow);
// The first free slot (else the overflow, else null), of kind plain.
OverlaySlot* screen_fade_overlay_add(OverlaySlots* slots, const float parameters[4]);
OverlaySlot* overlay_slot_add_wipe(OverlaySlots* slots, const float parameters[4], float a, float b);
// At a random point of the 640 x 480 screen.
OverlaySlot* overlay_slot_add_point(OverlaySlots* slots, const float parameters[4], GameRandom* random);
// Frees the slot *holder points at and clears *holder: 0, or 22 when it is none of these.
int screen_fade_overlay_remove(OverlaySlots* slots, OverlaySlot** holder);
// True when the slot is one of the four or the overflow.
bool overlay_slot_belongs(const OverlaySlots* slots, const OverlaySlot* slot);
uint32_t overlay_slots_free(const OverlaySlots* slots);
