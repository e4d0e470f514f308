/*
 * Samples textures on the CPU: texture_slot_sample wraps a slot's staging bytes in a borrowed
 * image, texture_image_sample blends four texels of it, and texel decodes them.
 * surface_colour_sample runs a surface's three stages through that path and multiplies the results
 * with a tint. Error codes pass straight up, and outputs are written after the last read has
 * succeeded.
 */
#include "gfx/world/surface_sample.h"

#include "gfx/draw/texture_slot_table.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

constexpr int kBeyond = ZARN_ERANGE;

// t - trunc(t); values from 2^23 on are integral.
float trunc_f(float t) {
  const float a = t < 0.0f ? -t : t;
  if (!(a < 8388608.0f)) return t;
  return (float)x87_trunc64_f32(t);
}
// The sign stays: 1.75 gives 0.75 and -0.25 gives -0.25.
float frac_f(float t) { return t - trunc_f(t); }

int32_t clamp_i(int64_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : (int32_t)v; }

uint32_t rd16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t rd32(const uint8_t* p) { return rd16(p) | rd16(p + 2) << 16; }

// Interleaves x into the even bits and y into the odd ones: x 3, y 1 gives binary 111, texel 7.
// Bits above the low eight are dropped.
uint32_t morton8(uint32_t x, uint32_t y) {
  uint32_t m = 0;
  for (uint32_t i = 0; i < 8; ++i) m |= (x >> i & 1u) << 2 * i | (y >> i & 1u) << (2 * i + 1);
  return m;
}

struct Rgb {
  uint32_t r, g, b;
};

// Shifts without filling the low bits, so full red is 31 * 8 = 248 and not 255.
Rgb expand565(uint32_t r5, uint32_t g6, uint32_t b5) { return Rgb{r5 * 8, g6 * 4, b5 * 8}; }

// One texel's colour: 0 or 34.
int texel(const SlotImage* im, int32_t x, int32_t y, int32_t y0, Rgb* out) {
  const uint32_t f = im->format;
  if (f <= SLOT_IMAGE_ARGB4444) {
    const uint64_t bytes = f == SLOT_IMAGE_XRGB8888 ? 4 : 2;
    const uint64_t at = (uint64_t)morton8((uint32_t)x, (uint32_t)y) * bytes;
    if (at + bytes > im->size) return kBeyond;
    const uint8_t* p = im->data + at;
    const uint32_t w = bytes == 4 ? rd32(p) : rd16(p);
    switch (f) {
      case SLOT_IMAGE_XRGB8888: *out = Rgb{w >> 16 & 0xFFu, w >> 8 & 0xFFu, w & 0xFFu}; break;
      case SLOT_IMAGE_RGB565: *out = expand565(w >> 11 & 31u, w >> 5 & 63u, w & 31u); break;
      case SLOT_IMAGE_ARGB1555: *out = Rgb{(w >> 10 & 31u) * 8, (w >> 5 & 31u) * 8, (w & 31u) * 8}; break;
      default: *out = Rgb{(w >> 8 & 15u) * 16, (w >> 4 & 15u) * 16, (w & 15u) * 16}; break;
    }
    return 0;
  }
  const uint64_t k = (uint64_t)(im->width / 4) * (uint64_t)(y / 4) + (uint64_t)(x / 4);
  const uint64_t colour_at = f == SLOT_IMAGE_BC1 ? 8 * k : 16 * k + 8;
  const uint64_t code_at = 8 * k + 4 * (uint64_t)(y / 2 & 1);
  // Both ends are tested because colours and codes can lie far apart: with 16-byte blocks, k = 2
  // has its colours at 40 and its codes from 16.
  if (colour_at + 8 > im->size || code_at + 4 > im->size) return kBeyond;
  if (f == SLOT_IMAGE_BC3) {
    const uint32_t w = (uint32_t)y0;
    *out = Rgb{w >> 16 & 0xFFu, w >> 8 & 0xFFu, w & 0xFFu};
    return 0;
  }
  const uint32_t c0 = rd16(im->data + colour_at), c1 = rd16(im->data + colour_at + 2);
  // Two bits a texel, eight texels a word: x 5, y 3 shifts by 2 * (1 + 4) = 10.
  const uint32_t code = rd32(im->data + code_at) >> 2 * ((x & 3) + 4 * (y & 1)) & 3u;
  const uint32_t r0 = c0 >> 11, g0 = c0 >> 5 & 63u, b0 = c0 & 31u;
  const uint32_t r1 = c1 >> 11, g1 = c1 >> 5 & 63u, b1 = c1 & 31u;
  switch (code) {
    case 0: *out = expand565(r0, g0, b0); break;
    case 1: *out = expand565(r1, g1, b1); break;
    // The blends are made on the packed 5- and 6-bit values with integer division: reds 31 and 1
    // give 63 / 3 = 21, then 168. The order of c0 and c1 plays no part.
    case 2: *out = expand565((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3); break;
    default: *out = expand565((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3); break;
  }
  return 0;
}

}  // namespace

int texture_image_sample(const SlotImage* im, float u, float v, float out[4]) {
  if (!out) return ZARN_EINVAL;
  if (!im) {
    out[0] = 1.0f;
    out[1] = out[2] = out[3] = 0.0f;
    return 0;
  }
  if (!im->data || im->width <= 0 || im->height <= 0) return ZARN_EINVAL;
  if (im->format > SLOT_IMAGE_BC3) return ZARN_ENOTSUP;
  const float fu = (float)im->width * frac_f(u), fv = (float)im->height * frac_f(v);
  // Texel centres lie at half steps: width 8 and u 0.5 give fu 4, lu 3.5, columns 3 and 4, sx 0.5.
  const float lu = fu - 0.5f, lv = fv - 0.5f;
  const int64_t ux0 = x87_trunc64_f32(lu), uy0 = x87_trunc64_f32(lv);
  const int32_t x0 = clamp_i(ux0, im->width - 1), x1 = clamp_i(x87_trunc64_f32(fu + 0.5f), im->width - 1);
  const int32_t y0 = clamp_i(uy0, im->height - 1), y1 = clamp_i(x87_trunc64_f32(fv + 0.5f), im->height - 1);
  // Uses the unclamped column. For lu = -0.3 it is 0 and sx is -0.3, but x0 and x1 are then the
  // same texel and the weights still add up to 1.
  const float sx = lu - (float)ux0, sy = lv - (float)uy0;
  const float w00 = (1.0f - sy) * (1.0f - sx), w01 = sy * (1.0f - sx), w10 = (1.0f - sy) * sx, w11 = sy * sx;
  Rgb c00, c01, c10, c11;
  int rc = texel(im, x0, y0, y0, &c00);
  if (!rc) rc = texel(im, x0, y1, y0, &c01);
  if (!rc) rc = texel(im, x1, y0, y0, &c10);
  if (!rc) rc = texel(im, x1, y1, y0, &c11);
  if (rc) return rc;
  const auto mix = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (((float)a * w00 + (float)b * w01) + (float)c * w10 + (float)d * w11) / 255.0f;
  };
  out[0] = 1.0f;
  out[1] = mix(c00.r, c01.r, c10.r, c11.r);
  out[2] = mix(c00.g, c01.g, c10.g, c11.g);
  out[3] = mix(c00.b, c01.b, c10.b, c11.b);
  return 0;
}

int texture_slot_sample(const TextureSlotTable* slots, uint32_t slot, float u, float v, float out[4]) {
  if (!slots || !out || slot >= TEXTURE_SELECTORS) return ZARN_EINVAL;
  const TextureSlot* s = slots->slots[slot];
  if (!s) {
    out[0] = 1.0f;
    out[1] = out[2] = out[3] = 0.0f;
    return 0;
  }
  if (!s->staging) return ZARN_ENOTSUP;
  const SlotImage im{(const uint8_t*)s->staging, s->staging_size, (int32_t)s->staging_width,
                     (int32_t)s->staging_height, s->staging_format};
  return texture_image_sample(&im, u, v, out);
}

int surface_colour_sample(const TextureSlotTable* slots, const SurfaceModel* model, const ModelSurface* surface,
                          float u, float v, const float tint[4], float out_colour[4], float out_base[4]) {
  if (!slots || !model || !tint || !out_colour || !out_base) return ZARN_EINVAL;
  if (!surface) return 0;
  // The index tests come before the kind tables are read with those indices.
  if ((surface->texture & 0x8000u) || surface->texture >= model->texture_count ||
      surface->material >= model->material_count || !model->material_kinds || !model->texture_kinds ||
      model->material_kinds[surface->material] != SURFACE_MATERIAL_KIND ||
      model->texture_kinds[surface->texture] != SURFACE_TEXTURE_KIND)
    return ZARN_ENOTSUP;
  // Zeros stand in for a mode that no stage uses, which makes out_colour black.
  float first[4] = {}, second[4] = {};
  const float* m = surface->m;
  for (uint32_t stage = 0; stage < 3; ++stage) {
    const uint32_t mode = surface->stage_modes >> 3 * stage & 7u;
    // A negative slot turns into a huge unsigned number, which texture_slot_sample refuses.
    const uint32_t slot = (uint32_t)(int32_t)surface->slots[stage];
    int rc = 0;
    if (mode == SURFACE_MODE_MAPPED) {
      // Bilinear over four corner pairs: (m0, m1) at u 0, v 0; (m2, m3) at v 1; (m4, m5) at u 1;
      // (m6, m7) at both 1.
      const float b0 = m[0] + (m[4] - m[0]) * u, b1 = m[2] + (m[6] - m[2]) * u;
      const float a0 = m[1] + (m[3] - m[1]) * v, a1 = m[5] + (m[7] - m[5]) * v;
      // Adding 1000 makes moderately negative coordinates wrap: -0.25 becomes 999.75 and gives
      // 0.75, where frac_f alone would keep -0.25.
      const float su = frac_f(b0 + (b1 - b0) * v + 1000.0f);
      const float sv = frac_f(a0 + (a1 - a0) * u + 1000.0f);
      rc = texture_slot_sample(slots, slot, su, sv, first);
    } else if (mode == SURFACE_MODE_SPANNED) {
      const float cu = u < 0.0f ? 0.0f : u > 1.0f ? 1.0f : u;
      const float cv = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
      rc = texture_slot_sample(slots, slot, cu * surface->span_u + surface->base_u,
                               cv * surface->span_v + surface->base_v, second);
    }
    if (rc) return rc;
  }
  out_colour[0] = 1.0f;
  // The 2 makes 0.5 in first neutral: 2 * 0.5 * 0.8 * 1 = 0.8.
  for (int i = 1; i < 4; ++i) out_colour[i] = 2.0f * first[i] * second[i] * tint[i];
  out_base[0] = 1.0f;
  for (int i = 1; i < 4; ++i) out_base[i] = second[i];
  return 0;
}
