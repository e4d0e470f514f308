// Encodes RGBA test pictures as PNG files.
#pragma once

#include <stdint.h>

#include <string>

// A width x height picture whose pixel (x, y) is (x, y, fill, 255), all bytes taken mod 256.
std::string png_build(uint32_t width, uint32_t height, uint8_t fill = 7);
