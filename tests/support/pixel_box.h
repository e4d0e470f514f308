// Where something was drawn in an RGBA read-back: the box of the pixels of a window whose
// red byte is lit (128 and over) or dark (under 40).
#pragma once

#include <stdint.h>

#include <algorithm>
#include <vector>

// The box inside the window [x0, x1) x [y0, y1) of the rows of `w` pixels of the pixels
// whose red byte `keep` takes: {left, top, right, bottom}, right and bottom exclusive; all
// 0 when there is none.
inline std::vector<int> pixel_box(const std::vector<uint8_t>& px, uint32_t w, int x0, int y0, int x1, int y1,
                                  bool (*keep)(uint8_t)) {
  int l = x1, t = y1, r = x0, b = y0;
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      if (!keep(px[((size_t)y * w + x) * 4])) continue;
      l = std::min(l, x);
      t = std::min(t, y);
      r = std::max(r, x + 1);
      b = std::max(b, y + 1);
    }
  }
  if (r <= l) return {0, 0, 0, 0};
  return {l, t, r, b};
}

inline std::vector<int> lit_box(const std::vector<uint8_t>& px, uint32_t w, int x0, int y0, int x1, int y1) {
  return pixel_box(px, w, x0, y0, x1, y1, [](uint8_t v) { return v >= 128; });
}

inline std::vector<int> dark_box(const std::vector<uint8_t>& px, uint32_t w, int x0, int y0, int x1, int y1) {
  return pixel_box(px, w, x0, y0, x1, y1, [](uint8_t v) { return v < 40; });
}
