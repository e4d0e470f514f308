// Bitmap fonts: a glyph table and one square texture page, loaded from ".ffn" bytes (with
// optional replacement artwork), measured and drawn in two passes (shadow, then text).
// Engine thread; the texture work goes through the owner thread.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/texture_slots.h"

struct GameFont;

struct TextStyle {
  const GameFont* font;
  int16_t selector;        // the font's page, or another texture
  float reserved[2];       // 1.0; text drawing does not read them
  float scale[2];          // x, y
  float shadow[2];         // x, y offset of the shadow pass; 0, 0 draws no shadow
  float colour[4];         // alpha, red, green, blue in 0..1
  float shadow_colour[4];  // the same order
};

// The font object (the caller owns it). `glyphs` is the lookup view the glyph emitter
// reads; its records, the default glyph (code 172) and the atlas are owned here.
struct GameFont {
  Font glyphs;
  uint8_t* atlas;        // RGBA8; only between parsing and texture creation
  uint64_t atlas_bytes;
  uint32_t atlas_side;   // glyph positions are in units of this side
  float x_offset, y_offset;
  float texel_size;      // 1 / atlas side
  uint32_t line_height;  // largest y offset + height, at least 0
  uint32_t reserved;
  TextStyle style;
  int32_t selector;      // -1 none
  uint32_t usable;       // 1 after font_init
};

// The load report: the parse or artwork result (the parser's 1..4, 2 for unusable
// artwork, 0 success), a spare word, then the texture creation report.
struct FontLoadReport {
  int32_t result;
  int32_t spare;
  TextureCreateReport texture;
};

void font_init(GameFont* font);
void text_style_init(TextStyle* style, const GameFont* font, int16_t selector);
bool font_load(DrawContext* context, GameFont* font, const char* name, const uint8_t* bytes, uint64_t size,
               FontLoadReport* report);
bool font_unload(DrawContext* context, GameFont* font);

// 8-bit characters are widened without sign: byte 0xE9 is code 0x00E9.
float font_glyph_advance(const GameFont* font, uint16_t code);
float font_glyph_advance_byte(const GameFont* font, uint8_t code);
// The width of the text; bounds (may be null) get left, top, right, bottom. With
// use_advance the right edge is the pen after each glyph, else the glyph's drawn extent.
float font_measure_text(const TextStyle* style, float x_scale, float y_scale, const uint16_t* text, float* bounds,
                        bool use_advance);

// Shadow pass one layer below the current one (layer 0 stays 0), then the text.
void font_draw_run(DrawContext* context, DrawCommandList* list, const TextStyle* style, float x, float y,
                   const void* text, uint32_t char_size);
void font_draw_text(DrawContext* context, DrawCommandList* list, const TextStyle* style, float x, float y,
                    const char* text);
void font_draw_text_wide(DrawContext* context, DrawCommandList* list, const TextStyle* style, float x, float y,
                         const uint16_t* text);

// The files' font set table over these calls (the RendererContext is the DrawContext).
struct FontRendererOps;
const FontRendererOps* gfx_font_renderer_ops(void);
