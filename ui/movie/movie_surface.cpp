/*
 * Shows decoded pictures as one textured quad, with black bars beside it on wide outputs. A new
 * picture is converted into a frame buffer, finished with at the decoder and then drawn;
 * draw_phase and bound remember how far that got, so a failed draw resumes without converting
 * again. Conversion just marks the pixels with needs_upload, and they reach the texture slot
 * through the refresh callback of movie_texture_ops. Release gives back the slot, then the
 * buffers, and can be repeated while the slot is still in use.
 */
#include "ui/movie/movie_surface.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>


#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

const float kVirtualWidth = 640.0f;
const float kVirtualHeight = 480.0f;
const int32_t kFull = 128;  // the 2D emitter's channel scale: doubled to 255

// Separates a quitting host, which is reported as cancelled, from a real rendering failure.
int renderer_failure(const DrawContext* d) {
  return d && graphics_batcher_host_quitting(d->batcher) ? ZARN_ECANCELED : ZARN_EIO;
}

void keep_first(uint32_t* slot, int code) {
  if (*slot == 0 && code != 0) *slot = (uint32_t)code;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
float maxf(float a, float b) { return a > b ? a : b; }
float minf(float a, float b) { return a < b ? a : b; }

// One quad of corners (x0, y0) .. (x1, y1) with texture positions u0, v0 .. u1, v1.
void emit_quad(DrawContext* d, DrawCommandList* list, float x0, float y0, float x1, float y1, float z, float u0,
               float v0, float u1, float v1, int32_t grey) {
  // The corners run row by row, not around the edge, and the texture positions follow the same
  // order.
  const Prims2dVertex v[4] = {
      {u0, v0, grey, grey, grey, kFull, x0, y0, z},
      {u1, v0, grey, grey, grey, kFull, x1, y0, z},
      {u0, v1, grey, grey, grey, kFull, x0, y1, z},
      {u1, v1, grey, grey, grey, kFull, x1, y1, z},
  };
  draw_emit_prims_2d(d, list, 4, v);
}

// An opaque black bar, only when it covers something.
void bar(DrawContext* d, DrawCommandList* list, float x0, float y0, float x1, float y1) {
  // Written as negated comparisons, so a NaN edge is refused along with an empty or reversed bar.
  if (!(x1 > x0) || !(y1 > y0) || draw_context_failed(d)) return;
  emit_quad(d, list, x0, y0, x1, y1, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
}

// (v - origin) / span, the texture position of a clamped corner.
float position(float v, float origin, float span) { return x87_expr_div(x87_expr_sub(v, origin), span); }

int upload_current(MovieSurface* s) {
  const uint64_t row = (uint64_t)s->width * 4;
  const uint64_t size = row * s->height;
  // The frame buffer pads its rows, while the texture takes them without gaps. A row of 642 pixels
  // is 2,568 bytes here, but rows in the buffer start at least 2,624 bytes apart, the next
  // multiple of 64.
  uint8_t* tight = (uint8_t*)malloc((size_t)size);
  if (!tight) return ZARN_ENOMEM;
  if (movie_frames_pack(s->current, tight, size) != 0) {
    free(tight);
    return ZARN_EINVAL;
  }
  const ShpxMip level = {tight, s->width, s->height, size, row};
  const bool ok = texture_slot_upload(s->draw, s->slot, &level);
  free(tight);
  return ok ? ZARN_OK : renderer_failure(s->draw);
}

// The second argument is the surface that movie_surface_create passed to
// texture_slot_create_movie. The answer is 0 when there is nothing new to upload.
int refresh(void*, void* movie) {
  if (!movie) return ZARN_EINVAL;
  return movie_surface_upload_pending((MovieSurface*)movie);
}

const TextureMovieOps kMovieTextures = {nullptr, refresh};

}  // namespace

void movie_surface_init(MovieSurface* s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  // Slot 0 counts as a real slot in the tests for slot >= 0, so the zeroed field must be replaced.
  s->slot = -1;
}

int movie_surface_create(MovieSurface* s, DrawContext* d, uint32_t width, uint32_t height, uint32_t layer) {
  if (!s) return ZARN_EINVAL;
  if (s->surface_closing) return ZARN_EBUSY;
  // A surface must be fresh or released: one that still has a context, a slot or a bound decoder
  // would lose track of it here.
  if (!d || s->bound || width == 0 || height == 0 || (width & 1u) || width > MOVIE_SURFACE_MAX_WIDTH ||
      height > MOVIE_SURFACE_MAX_HEIGHT || s->ready || s->draw || s->slot >= 0)
    return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(d)) return ZARN_EPERM;
  const float tw = (float)draw_context_target_width(d), th = (float)draw_context_target_height(d);
  // Centres the picture on the target: 640 pixels on a target of 1280 start at 320. A picture
  // wider than the target gets a negative start, such as -32 for 704 on 640.
  const float x0 = x87_expr_div(x87_expr_sub(tw, (float)width), 2.0f);
  const float y0 = x87_expr_div(x87_expr_sub(th, (float)height), 2.0f);
  const int frames = movie_frames_init(&s->frames, width, height);
  if (frames != 0) return frames == 2 ? ZARN_ENOMEM : ZARN_EINVAL;
  // The first frame the slot shows: opaque black.
  const uint64_t row = (uint64_t)width * 4, size = row * height;
  uint8_t* black = (uint8_t*)calloc(1, (size_t)size);
  if (!black) {
    movie_frames_free(&s->frames);
    return ZARN_ENOMEM;
  }
  // calloc already made the colours 0; the loop sets every fourth byte, the alpha, to opaque.
  for (uint64_t i = 3; i < size; i += 4) black[i] = 255;
  s->draw = d;
  s->width = width;
  s->height = height;
  s->x0 = x0;
  s->y0 = y0;
  s->scale_x = 1.0f;
  s->scale_y = 1.0f;
  s->z = 0.0f;
  // Six bits, because the layer goes into the top six bits of the render state's control word.
  s->layer = layer & 63u;
  int32_t slot = -1;
  bool ok = texture_slot_create_movie(d, s, width, height, &slot, &s->texture_result);
  if (ok) {
    const ShpxMip level = {black, width, height, size, row};
    ok = texture_slot_upload(d, slot, &level);
  }
  free(black);
  if (!ok) {
    const int rc = renderer_failure(d);
    fprintf(stderr, "MOVIE_SURFACE_CREATE error=%d width=%u height=%u result=%u second=%u\n", rc, width, height,
            s->texture_result.result, s->texture_result.second);
    // A slot whose image failed is the movie's to give back; one that cannot go yet stays
    // for the release.
    if (slot >= 0 && !texture_slot_release(d, slot)) {
      // The context and the frame buffers are kept with the slot, so movie_surface_release can
      // finish the work later. ready stays 0, which keeps the surface from being drawn.
      s->slot = slot;
      return rc;
    }
    movie_frames_free(&s->frames);
    // With no context left, movie_surface_release reports done at once.
    s->draw = nullptr;
    return rc;
  }
  s->slot = slot;
  s->ready = 1;
  return ZARN_OK;
}

int movie_surface_convert(MovieSurface* s, const MoviePlanes* planes) {
  if (!s || !s->draw) return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(s->draw)) return ZARN_EPERM;
  // A picture that was converted but not yet drawn must not be replaced by another one.
  if (s->surface_closing || s->draw_phase != MOVIE_DRAW_IDLE) return ZARN_EBUSY;
  if (!s->ready || !planes) return ZARN_EINVAL;
  MovieFrameBuffer* b = nullptr;
  if (movie_frames_convert(&s->frames, planes, &b) != 0) return ZARN_EINVAL;
  // Points into the frame store and so is valid until movie_frames_free; release clears it
  // together with the buffers.
  s->current = b;
  s->frame_ready = 1;
  // A sequentially consistent store: the converted frame is complete before the mark that
  // asks for its upload can be seen (a full fence, as one atomic operation).
  __atomic_store_n(&s->needs_upload, 1u, __ATOMIC_SEQ_CST);
  return ZARN_OK;
}

int movie_surface_upload(MovieSurface* s) {
  if (!s || !s->ready) return ZARN_EINVAL;
  if (s->surface_closing && s->released) return ZARN_EBUSY;
  if (!s->frame_ready || !s->current) return ZARN_EINVAL;
  const int rc = upload_current(s);
  if (rc != 0) {
    // needs_upload stays set after a failure, so the next refresh tries again. Release reports the
    // first upload error if no draw error was kept.
    keep_first(&s->upload_error, rc);
    return rc;
  }
  __atomic_store_n(&s->needs_upload, 0u, __ATOMIC_RELEASE);
  return ZARN_OK;
}

int movie_surface_upload_pending(MovieSurface* s) {
  if (!s || !s->ready) return ZARN_EINVAL;
  if (s->surface_closing && s->released) return ZARN_EBUSY;
  // The acquire load pairs with the store in movie_surface_convert: whoever sees the mark also
  // sees the finished pixels.
  if (!s->frame_ready || !__atomic_load_n(&s->needs_upload, __ATOMIC_ACQUIRE)) return ZARN_OK;
  return movie_surface_upload(s);
}

int movie_surface_draw_quad(MovieSurface* s, DrawCommandList* list, MatrixStack* m, int32_t* drawn) {
  if (drawn) *drawn = 0;
  if (!s || !list || !m || !drawn || !s->draw || !s->ready) return ZARN_EINVAL;
  DrawContext* d = s->draw;
  if (!d->renderer || !d->state || !draw_context_state_can_push(d)) return ZARN_EBUSY;
  // The view, the matrix and a copy of the render state, all or nothing.
  const int pushed = draw_view_push(d, m);
  if (pushed != 0) return pushed == ZARN_EBUSY ? ZARN_EBUSY : ZARN_EINVAL;
  const float tw = (float)draw_context_target_width(d), th = (float)draw_context_target_height(d);
  draw_view_set_ortho(d, 0.0f, 0.0f, tw, th, 0.0f, 1.0f, 0, 0);
  draw_matrix_reset(d, m);
  RenderStateRecord* st = d->state;
  // Keeps the low 26 bits and puts the layer into bits 26 to 31; layer 5 becomes 0x14000000.
  st->control = (st->control & 0x03FFFFFFu) | (s->layer & 63u) << 26;
  st->state &= ~RENDER_STATE_REFUSED_BIT;
  // A flat picture over the screen, as the screen fades draw: no depth test, and the alpha
  // test passes everything (the frame's default state is the world's, whose depth and alpha
  // tests would drop the quad).
  st->blend = (st->blend & 0x0FE2007Fu) | 0x00100000u;

  const GraphicsBatcher* b = d->batcher;
  // Zero for a 4:3 output and negative for a narrower one, so bars are drawn on outputs wider than
  // 4:3.
  const float a = b ? movie_view_margin(b->output_width, b->output_height) : 0.0f;
  const float x0 = s->x0, y0 = s->y0;
  const float x1 = x87_expr_add(x0, x87_expr_mul((float)s->width, s->scale_x));
  const float y1 = x87_expr_add(y0, x87_expr_mul((float)s->height, s->scale_y));
  const bool bars = a > 0.0f;
  if (bars) {
    st->textures[0] = -1;
    // c, e and top are the picture's left, right and upper edges held inside the virtual screen,
    // with e not left of c. A 640 x 360 picture at (0, 60) gives 0, 640 and 60.
    const float c = clampf(x0, 0.0f, kVirtualWidth);
    const float e = minf(maxf(x1, c), kVirtualWidth);
    const float top = clampf(y0, 0.0f, kVirtualHeight);
    // The side bars take the full height and reach into the margins; the other two fill just the
    // space between c and e, so the bars do not overlap. In the example above the lower one runs
    // from 420 to 480.
    bar(d, list, x87_expr_neg(a), 0.0f, c, kVirtualHeight);
    bar(d, list, e, 0.0f, x87_expr_add(kVirtualWidth, a), kVirtualHeight);
    bar(d, list, c, 0.0f, e, top);
    bar(d, list, c, minf(maxf(y1, top), kVirtualHeight), e, kVirtualHeight);
  }
  if (!draw_context_failed(d)) {
    st->textures[0] = (int16_t)s->slot;
    float qx0 = x0, qy0 = y0, qx1 = x1, qy1 = y1;
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
    const float span_x = x87_expr_sub(x1, x0), span_y = x87_expr_sub(y1, y0);
    // Beside bars the picture stays inside the virtual screen, its texture cut to match.
    if (bars && span_x > 0.0f && span_y > 0.0f) {
      qx0 = clampf(x0, 0.0f, kVirtualWidth);
      qx1 = clampf(x1, 0.0f, kVirtualWidth);
      qy0 = clampf(y0, 0.0f, kVirtualHeight);
      qy1 = clampf(y1, 0.0f, kVirtualHeight);
      // A 704-wide picture from -32 to 672 is cut to 0 and 640, so u runs from 32/704, about
      // 0.045, to 672/704, about 0.955, and the picture is cropped, not squeezed.
      u0 = position(qx0, x0, span_x);
      u1 = position(qx1, x0, span_x);
      v0 = position(qy0, y0, span_y);
      v1 = position(qy1, y0, span_y);
    }
    emit_quad(d, list, qx0, qy0, qx1, qy1, s->z, u0, v0, u1, v1, kFull);
    *drawn = 1;
  }
  // All three pushes are undone even when drawing failed, or the caller's view, matrix and state
  // would stay changed.
  const int matrix_popped = draw_matrix_pop(d, m);
  draw_view_pop(d);
  draw_context_state_pop(d);
  // An error can be returned with *drawn already 1, so callers look at both.
  if (matrix_popped && !draw_context_failed(d)) return ZARN_OK;
  if (d->sticky_error == ZARN_ECANCELED && graphics_batcher_host_quitting(d->batcher)) return ZARN_ECANCELED;
  return ZARN_EIO;
}

int movie_surface_draw_frame(MovieSurface* s, MovieDecoder* decoder, DrawCommandList* list, MatrixStack* m,
                             int32_t* taken) {
  if (taken) *taken = 0;
  if (!s || !decoder || !list || !m || !taken || !s->draw) return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(s->draw)) return ZARN_EPERM;
  if (s->surface_closing) return ZARN_EBUSY;
  if (!s->ready) return ZARN_EINVAL;
  // A half-shown picture ties the surface to its decoder until it is drawn or unbound.
  if (s->bound && s->bound != decoder) return ZARN_EBUSY;
  if (s->draw_phase == MOVIE_DRAW_IDLE) {
    MoviePlanes planes;
    int rc = movie_decoder_planes(decoder, &planes);
    if (rc != 0) return rc;
    rc = movie_surface_convert(s, &planes);
    if (rc != 0) return rc;
    s->bound = decoder;
    s->draw_phase = MOVIE_DRAW_CONVERTED;
  }
  if (s->draw_phase == MOVIE_DRAW_CONVERTED) {
    // The decoder can let go of its picture here, because the frame buffer holds the converted
    // pixels.
    const int rc = movie_decoder_frame_done(decoder);
    if (rc != 0) return rc;
    s->draw_phase = MOVIE_DRAW_TAKEN;
  }
  *taken = 1;
  int32_t drawn = 0;
  const int rc = movie_surface_draw_quad(s, list, m, &drawn);
  // If the quad was not emitted, the phase stays at taken and the next call goes straight to
  // drawing.
  if (drawn) {
    s->draw_phase = MOVIE_DRAW_IDLE;
    s->bound = nullptr;
  }
  keep_first(&s->draw_error, rc);
  return rc;
}

int movie_surface_redraw(MovieSurface* s, DrawCommandList* list, MatrixStack* m) {
  if (!s || !s->draw) return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(s->draw)) return ZARN_EPERM;
  // Draws whatever the slot holds, so it is refused while a new picture is only partly through its
  // steps.
  if (s->surface_closing || s->draw_phase != MOVIE_DRAW_IDLE) return ZARN_EBUSY;
  int32_t drawn = 0;
  const int rc = movie_surface_draw_quad(s, list, m, &drawn);
  keep_first(&s->draw_error, rc);
  return rc;
}

int movie_surface_unbind(MovieSurface* s) {
  if (!s || !s->draw) return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(s->draw)) return ZARN_EPERM;
  if (s->bound) {
    if (s->bound->held) return ZARN_EBUSY;
    // A picture still waiting at the decoder is given up undrawn.
    if (s->bound->frame_ready) movie_decoder_frame_done(s->bound);
  }
  s->bound = nullptr;
  // movie_surface_release refuses a bound surface or a picture in progress, so this call has to
  // come before it.
  s->draw_phase = MOVIE_DRAW_IDLE;
  return ZARN_OK;
}

int movie_surface_release(MovieSurface* s, MovieCloseResult* result) {
  if (result) memset(result, 0, sizeof *result);
  if (!s || !result) return ZARN_EINVAL;
  // Covers a surface that was never created and one released before.
  if (!s->draw) {
    result->done = 1;
    return ZARN_OK;
  }
  if (!draw_context_on_owner_thread(s->draw)) return ZARN_EPERM;
  if (s->bound || s->draw_phase != MOVIE_DRAW_IDLE || s->release_started) return ZARN_EBUSY;
  s->release_started = 1;
  // Stays set after a failed try, so no picture is converted or drawn between the tries.
  s->surface_closing = 1;
  result->error = s->draw_error ? s->draw_error : s->upload_error;
  // A true release destroys the image with its own render command: it is the renderer's
  // confirmation as well. A false one (queued commands still hold the slot) is tried again.
  if (!s->released) {
    if (s->slot >= 0 && !texture_slot_release(s->draw, s->slot)) {
      keep_first(&s->release_error, ZARN_EIO);
      // Cleared so that the next call is not turned away as a release already running; released is
      // still 0, and the slot is tried again.
      s->release_started = 0;
      return ZARN_EIO;
    }
    s->slot = -1;
    s->ready = 0;
    movie_frames_free(&s->frames);
    s->current = nullptr;
    s->released = 1;
  }
  // Copied out first, because the reset on the next line wipes it.
  result->close_error = s->release_error;
  movie_surface_init(s);
  result->done = 1;
  return ZARN_OK;
}

float movie_view_margin(uint32_t w, uint32_t h) {
  // Compares the shape in 64-bit whole numbers, so an exact 4:3 output gives 0 without rounding.
  if (w == 0 || h == 0 || 3ull * w == 4ull * h) return 0.0f;
  // The margin in virtual units on each side: 1920 x 1080 gives 4320 / 5760 = 0.75, its inverse
  // 1.333, less 1, times 320, about 106.67. 1280 x 1024 gives -20, which the caller treats as no
  // bars.
  const float x = x87_store_f32(x87_div(4.0 * h, 3.0 * w));
  if (x == 1.0f) return 0.0f;
  const float inverse = x87_store_f32(x87_divr_f32(x87_load_f32(x), 1.0f));
  return x87_store_f32(x87_mul_f32(x87_load_f32(x87_store_f32(x87_sub_f32(x87_load_f32(inverse), 1.0f))), 320.0f));
}

const TextureMovieOps* movie_texture_ops(void) { return &kMovieTextures; }
