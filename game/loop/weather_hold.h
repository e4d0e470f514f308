// The weather hold: while a scripted presentation holds it, the snowfall effect and the
// weather job keep still. One byte, set and cleared by the script sound handler; engine
// thread only.
#pragma once

#include <stdint.h>

uint8_t weather_hold_get(void);
void weather_hold_set(uint8_t value);
