// The screen fades that cover a command's start and end: a master object's fade
// description {kind 1..6, colour variant 0..1, fade-in, hold and fade-out frames} becomes a
// kind-2 fade over two overlays of the fade process. Engine thread only.
#pragma once

#include <stdint.h>

#include "script/host/script_master.h"

struct GameRandom;
struct OverlaySlot;
struct ScreenFadeProcess;
struct ScriptHost;

float script_frames_to_seconds(int32_t frames);

// One overlay of kind 1 plain, 2..5 a wipe (left, right, up, down) or 6 a point at a
// random place; colour (1, 0, 0, 0) for variant 0, (1, 1, 1, 1) for variant 1. Null for
// other kinds or variants, without random for a point, or when the slots are used up.
OverlaySlot* script_host_fade_overlay_make(ScreenFadeProcess* fade, GameRandom* random, uint32_t kind,
                                           uint32_t variant);

// Starts the fade of description on fade for slot 0..3: *started 1 and the slot's
// fade-hold countdown = fade-in + hold frames when a fade began; *in_seconds the fade-in
// time. The fade-in and hold frames count only with use_in_and_hold; entry clears the
// countdown first. A description of no frames starts nothing (0). 129 for kinds 0 or
// above 6, variants above 1 or fewer than two free overlays; 120 without the gameplay
// link, the fade process or the random source of the player view.
int script_host_fade_start(ScriptHost* host, uint32_t slot, ScreenFadeProcess* fade, GameRandom* random,
                           const ScriptFadeSpec* description, int32_t use_in_and_hold, int32_t entry,
                           float* in_seconds, int32_t* started);
