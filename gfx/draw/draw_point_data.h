// The draw context's point data: the effect random table read as runs of points, for the
// draws that scatter points (the far snow layers among them). Engine thread only.
#pragma once

#include <stdint.h>

struct DrawContext;

enum : uint32_t { DRAW_POINT_DATA_MAX = 32768 };

// count points of stride bytes from value `first` of the context's point data; null for a
// missing context or table, a count above 32768, a stride of 0 or a run that does not fit.
const float* draw_point_data_get(const DrawContext* context, uint32_t first, uint32_t count, uint32_t stride);
