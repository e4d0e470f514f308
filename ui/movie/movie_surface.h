// The picture side of a movie: its texture slot and two RGBA frame buffers. Each new
// decoded picture is converted into the buffer not shown last; the renderer's bind of the
// slot uploads the newest converted frame, once; the picture is drawn as one textured quad
// in an orthographic view over the draw target, with black bars over the sides a wide output
// shows beyond the 640 x 480 virtual screen.
//
// Engine thread only (the draw context's owner). Renderer failures are 105 during an orderly
// quit and 5 otherwise.
#pragma once

#include <stdint.h>

#include "gfx/draw/texture_slot_table.h"
#include "gfx/draw/texture_slots.h"
#include "ui/movie/movie_decoder.h"
#include "ui/movie/movie_frames.h"

struct DrawContext;
struct DrawCommandList;
struct MatrixStack;

enum : uint32_t {
  MOVIE_SURFACE_MAX_WIDTH = 32766,
  MOVIE_SURFACE_MAX_HEIGHT = 32767,
  MOVIE_DRAW_IDLE = 0,
  MOVIE_DRAW_CONVERTED = 1,
  MOVIE_DRAW_TAKEN = 2,
};

struct MovieSurface {
  DrawContext* draw;
  MovieFrameStore frames;
  MovieFrameBuffer* current;  // the buffer to upload next
  TextureCreateReport texture_result;
  int32_t slot;               // -1 none
  uint32_t width, height;
  float x0, y0;               // top-left corner in draw-target units
  float scale_x, scale_y;
  float z;
  uint32_t layer;             // 6-bit draw layer
  MovieDecoder* bound;        // the decoder whose picture is being drawn
  uint32_t upload_error, draw_error;
  uint32_t ready;             // the slot exists
  uint32_t frame_ready;       // a converted frame exists
  uint32_t needs_upload;      // the current buffer is newer than the texture
  uint32_t draw_phase;
  uint32_t released, release_started, surface_closing;
  uint32_t release_error;
};

// An empty surface: zero with slot -1.
void movie_surface_init(MovieSurface* surface);
// 0; 16 closing; 22 bad arguments (a bound decoder, a zero side, an odd width or one above
// 32766, a height above 32767) or a slot already there; 1 off the owner thread; 12 no
// memory; 105 or 5 when the renderer refused the slot or the first, black frame.
int movie_surface_create(MovieSurface* surface, DrawContext* draw, uint32_t width, uint32_t height, uint32_t layer);
// The decoded picture into the next buffer: 0; 16 while closing or a new frame is being
// drawn; 22 not ready or planes that do not fit; 1 off the owner thread.
int movie_surface_convert(MovieSurface* surface, const MoviePlanes* planes);
// Uploads the current buffer now: 0; 16 closing and released; 22 not ready or nothing
// converted; 12 no memory; 105 or 5.
int movie_surface_upload(MovieSurface* surface);
// The renderer's hook at the slot's bind: uploads a converted frame not yet uploaded. 0
// ready; 16 closing and released; 22 not ready; the upload's failure, the first latched.
int movie_surface_upload_pending(MovieSurface* surface);
// A new picture of the decoder: converted, marked used, drawn. Resumable through the draw
// phase when a step is refused; *taken 1 once the decoder's picture was used.
int movie_surface_draw_frame(MovieSurface* surface, MovieDecoder* decoder, DrawCommandList* list,
                             MatrixStack* matrices, int32_t* taken);
// The last uploaded picture again: 16 while closing or a new frame is being drawn.
int movie_surface_redraw(MovieSurface* surface, DrawCommandList* list, MatrixStack* matrices);
// The quad and the black bars: 0; 16 without room in the render-state or view stacks; 105
// or 5 when the draw context failed. *drawn 1 when the picture's quad was recorded.
int movie_surface_draw_quad(MovieSurface* surface, DrawCommandList* list, MatrixStack* matrices, int32_t* drawn);
// Lets the bound decoder go (a picture it still offers is marked used): 0; 16 while the
// decoder holds a chunk; 22 without a draw context; 1 off the owner thread.
int movie_surface_unbind(MovieSurface* surface);
// Resumable release of the slot and the buffers: 0 with done 1 (error: the first draw or
// upload failure; close error: 5 when a try failed before); 5 when the renderer refused (the
// next call tries again); 16 while a decoder is bound, a draw phase is open or a release is
// running; 1 off the owner thread.
int movie_surface_release(MovieSurface* surface, MovieCloseResult* result);

// The side margin of the 640-unit virtual screen on an output of w x h: 0 for 4:3 (or a
// zero side), negative for narrower outputs.
float movie_view_margin(uint32_t output_width, uint32_t output_height);

// The slots' movie table, filled with movie_surface_upload_pending: 0 ready, 16 busy, 22 a
// missing or closed surface.
const TextureMovieOps* movie_texture_ops(void);
