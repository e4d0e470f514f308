// The voice tables that are defined by formulas rather than printed: the first-range gains
// 10^(m / 2000) and the voice filter values 4096 x log2(2 sin(pi x 32 i / 48000)). Each is
// evaluated in extended precision and rounded once; the result is checked in as bits.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Entries whose exact value lies within `margin` of a rounding boundary (half a float step
// for a gain, a whole number for a filter value) are counted as doubtful.
struct VoiceTablesResult {
  uint32_t gain_bits[128];
  int16_t filter[256];
  uint32_t doubtful_gains;
  uint32_t doubtful_filters;
};

// From the gain table's levels in the voice library (entry 0 is silence).
void voice_tables_compute(double margin, VoiceTablesResult* out);
// Writes the C++ source that defines the two tables; 0, or 5 when writing failed.
int voice_tables_write(FILE* file, const VoiceTablesResult* tables);
