/*
 * Keeps one file-local flag; any nonzero value reads back as 1.
 */
#include "game/loop/weather_hold.h"

namespace {
uint8_t g_hold = 0;
}  // namespace

uint8_t weather_hold_get(void) { return g_hold; }

void weather_hold_set(uint8_t value) { g_hold = value ? 1 : 0; }
