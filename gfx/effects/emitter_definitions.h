// The built-in emitters of bone-attached effects, held twice: a template written once with
// the defaults, and a live copy that exists while an emitter set uses the library. Also the
// noise table of the emission gates and its small generator. Engine thread only. Calling
// style: 1 done, 0 refused.
#pragma once

#include <stdint.h>

#include "gfx/effects/emitter_state.h"

enum : uint32_t {
  EMITTER_DEFINITIONS = 20,
  NOISE_SAMPLES = 160,
  NOISE_SEED = 75287321u,
};

struct EmitterDefinitionLibrary {
  int32_t users;
  EmitterDefinition* live;  // EMITTER_DEFINITIONS, or null
  EmitterDefinition template_rows[EMITTER_DEFINITIONS];
  uint8_t initialised;
  uint8_t closing;
};

// 160 samples and a closing 0.0, the sample count as a float and the local random state.
struct NoiseTable {
  float samples[NOISE_SAMPLES + 1];
  float sample_count;
  uint32_t random_state;
};

int emitter_definition_library_init(EmitterDefinitionLibrary* library);
int emitter_definition_library_open(EmitterDefinitionLibrary* library);
int emitter_definition_library_close(EmitterDefinitionLibrary* library);
const EmitterDefinition* emitter_definition_get(const EmitterDefinitionLibrary* library, uint32_t id);

void noise_table_init(NoiseTable* table);
// As noise_table_init, with the random state at NOISE_SEED.
void noise_table_init_seeded(NoiseTable* table);
// Three octaves of the table at x; 0 for a missing table or output or a sample index below
// 0 (x negative or beyond the integer range).
int noise_sample(const NoiseTable* table, float x, float* out);
// The next value of the local generator, in [1, 2); the state becomes its bit pattern.
float noise_random_next(uint32_t* state);

// Whether a bone-attached emitter emits this step, from the owner's speed (world units per
// second) against the definition's window, its chance and its noise gate. The chance draws
// a value of the table's local generator and the noise gate moves the emitter's noise
// phase even when an earlier test has shut the gate. 1 with *open, 0 when the noise sample
// fails or an argument is missing.
int emitter_gate(const EmitterDefinition* definition, uint8_t muted, float* noise_phase, float speed,
                 NoiseTable* noise, int* open);

// The run's library and noise table, which the render settings' defaults initialise.
EmitterDefinitionLibrary* effects_definition_library(void);
NoiseTable* effects_noise_table(void);
