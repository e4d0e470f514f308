// Views of the draw context: the viewport against the render target with the screen
// layout's safe area and the screen offset, orthographic and perspective projections over
// the 640 x 480 virtual screen, the view stack, the per-bank view snapshots that recorded
// commands name, and the shading constants of the applied snapshot.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"

enum : uint32_t { DRAW_LAYOUT_FULL = 0, DRAW_LAYOUT_LETTERBOX = 1, DRAW_LAYOUT_WIDE = 2 };

int draw_context_start_view(GameRenderer* renderer, MatrixStack* stack, float (*storage)[16], uint64_t capacity);
void draw_view_set_layout(GameRenderer* renderer, uint32_t layout);
// 0, or 16 when the view, state or matrix stack is full (nothing changed then).
int draw_view_push(DrawContext* context, MatrixStack* stack);
// 0, or 16 at the first record (nothing changed then).
int draw_view_pop(DrawContext* context);
int draw_view_set_viewport(DrawContext* context, float x, float y, float w, float h, int adjust);
int draw_view_set_full_viewport(DrawContext* context, uint32_t width, uint32_t height);
void draw_view_set_ortho(DrawContext* context, float x, float y, float w, float h, float near_z, float far_z,
                         int overscan, int calibrate);
// 1, or 0 with the view unchanged when the angle is out of the x87 range.
int draw_view_set_perspective(DrawContext* context, float fov, float near_z, float far_z);
int draw_view_set_pixel_ortho(DrawContext* context);
void draw_view_apply_projection(DrawContext* context, const ViewRecord* view, uint32_t type, int32_t numerator,
                                int32_t denominator, uint32_t output_corrected);
int draw_view_reapply_after_resize(DrawContext* context);
// The rotation's reset of one bank: every snapshot free, count 0, no last index, dirty.
void draw_view_snapshots_reset(DrawContext* context, uint32_t bank);
// The snapshot index 0..31 of the current view (-1 before any).
int32_t draw_view_snapshot_index(DrawContext* context);
void draw_view_snapshot_set_extra(DrawContext* context, float value);
float draw_view_snapshot_extra(const DrawContext* context, uint32_t index);
int draw_view_snapshot_apply(DrawContext* context, uint32_t index);
bool draw_view_snapshot_matches(const ViewSnapshot* snapshot, const ViewRecord* view, const float matrix[16]);
float draw_context_parameter_value(const DrawContext* context);

// The viewport scale and offset vectors and the scene values of the applied snapshot;
// always 1.
int view_constants_update(DrawContext* context);
