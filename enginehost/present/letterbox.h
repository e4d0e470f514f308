// The largest rectangle of a frame's aspect inside an output, centred; the rest of the
// output is black bars.
#pragma once

#include <stdint.h>

#include "enginehost/present/image_scale.h"

// Clears out, then fits frame_width x frame_height into output_width x output_height with
// truncating division: a relatively wider output keeps the full height, anything else
// (equal aspects too) the full width. 22 for a zero side anywhere or an empty result.
int present_aspect_fit(uint32_t output_width, uint32_t output_height, uint32_t frame_width,
                       uint32_t frame_height, ImageRect* out);
