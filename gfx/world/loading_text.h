// The "loading" label's load and draw: its localised text and font are looked up by name
// hash when the course load creates it, and each frame of the frozen loading picture it
// is drawn right-aligned at 620 with its spinner to the left. The text set, the fonts and
// the draw context are reached through LoadingTextOps, whose unbuilt entries answer 129.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/world/course_draw.h"

struct LoadingTextOps {
  void* context;
  // 22 without the game module's services or the UI manager's font set, 120 without the
  // text set or the fonts, else 0.
  int (*ready)(void* context);
  // The localised text of a name hash (its error; 0 with a null text counts as 5) and the
  // release of a text reference.
  int (*text_acquire)(void* context, uint32_t hash, const void** text);
  void (*text_release)(void* context, const void* text);
  // The font of a name hash (null when none) and the release of a font reference.
  const void* (*font_find)(void* context, uint32_t hash);
  void (*font_release)(void* context, const void* font);
  // Pushes a view record and matrix, sets the viewport to the whole target and an
  // orthographic view over the 640 x 480 screen; view_end pops them.
  int (*view_begin)(void* context, const void* view_settings);
  int (*view_end)(void* context);
  // The font style's scale and the font's height; the text's width at a scale; the text
  // drawn at (x, y) with a scale; the "load" effect texture's white sprite over a rectangle
  // (x, y, width, height) with uv (0, 0)..(1, 1).
  int (*font_style)(void* context, const void* font, float scale[2], float* height);
  int (*measure)(void* context, const void* font, const void* text, const float scale[2], float* width);
  int (*draw_text)(void* context, const void* font, const void* text, float x, float y, const float scale[2]);
  int (*spinner)(void* context, const float rect[4]);
};
const LoadingTextOps* loading_text_ops_unbuilt(void);

// The label's text ("kT_ovrcmnloading") and font ("fefont"), each replacing the one held
// (the text only once acquired); the label hidden with its spinner at phase 0.
int loading_text_load(LoadingText* text, const LoadingTextOps* ops);
// The label and spinner, only while visible with its text and font; the first error after
// the view is popped.
int loading_text_draw(const LoadingText* text, const LoadingTextOps* ops, const void* view_settings);
// Gives back the text and font references.
void loading_text_release(LoadingText* text, const LoadingTextOps* ops);
