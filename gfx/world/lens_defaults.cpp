/*
 * Holds one constant lens block and returns its address, so callers share read-only data and have
 * nothing to free.
 */
#include "gfx/world/lens_batch.h"

namespace {

// Index k in colours, sizes and factors describes the same element.
const LensSettingsBlock kDefaults = {
    {{1.0f, 1.0f, 1.0f, 0.5f},
     {1.0f, 0.9f, 0.7f, 0.375f},
     {0.8f, 0.9f, 1.0f, 0.25f},
     {1.0f, 1.0f, 1.0f, 0.125f},
     {1.0f, 1.0f, 1.0f, 0.0625f},
     {1.0f, 1.0f, 1.0f, 0.125f},
     {0.8f, 0.9f, 1.0f, 0.25f},
     {1.0f, 0.9f, 0.7f, 0.375f},
     {1.0f, 1.0f, 1.0f, 0.5f}},
    {64.0f, 32.0f, 16.0f, 24.0f, 8.0f, 24.0f, 16.0f, 32.0f, 48.0f},
    {1.0f, 0.75f, 0.5f, 0.25f, 0.0f, -0.25f, -0.5f, -0.75f, -1.0f},
};

}  // namespace

const LensSettingsBlock* lens_settings_defaults(void) { return &kDefaults; }
