/*
 * Fills two raw blocks of the game module with the radar track and HUD tuning defaults, checking
 * the size at run time as well, because the functions see only a pointer and the caller's byte
 * count.
 */
#include "overlay/hud/hud_module_records.h"

#include <stdio.h>

#include "game/loop/game_module.h"
#include "overlay/hud/hud_tuning.h"
#include "overlay/hud/radar_track.h"

// A record that outgrows its block stops the build here; the block in GameModule then has to grow
// with it.
static_assert(sizeof(RadarTrack) <= sizeof(GameModule::hud_radar), "the radar track fits the module's block");
static_assert(alignof(RadarTrack) <= 16, "the module's block is 16-aligned");
static_assert(sizeof(HudTuning) <= sizeof(GameModule::hud_tuning), "the HUD tuning fits the module's block");
static_assert(alignof(HudTuning) <= 16, "the module's block is 16-aligned");

void hud_radar_record_init(void*, void* block, uint32_t size) {
  if (block == nullptr || size < sizeof(RadarTrack)) {
    fprintf(stderr, "HUD_RADAR_RECORD_FAILURE size=%u need=%u\n", (unsigned)size, (unsigned)sizeof(RadarTrack));
    return;
  }
  radar_track_defaults(static_cast<RadarTrack*>(block));
}

void hud_tuning_record_init(void*, void* block, uint32_t size) {
  if (block == nullptr || size < sizeof(HudTuning)) {
    fprintf(stderr, "HUD_TUNING_RECORD_FAILURE size=%u need=%u\n", (unsigned)size, (unsigned)sizeof(HudTuning));
    return;
  }
  hud_tuning_init(static_cast<HudTuning*>(block));
}
