// Files beside the program that replace assets of the disc ("mods", then "assets"), PNG
// pictures decoded at the sizes their users expect, and remix artwork named after the
// SHA-256 of the asset it replaces.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint64_t { ASSET_OVERRIDE_MAX_BYTES = 67108864 };

// Reads "mods/<folder>/<name>.<ext>" (else "assets/...") beside the program whole.
// ZARN_ENOENT when absent, when no settings are loaded, or when the interface style
// excludes the folder. name and ext must be single path components, and folder a
// "/"-separated run of them (ZARN_EINVAL). ZARN_EINVAL for a file of 0 bytes or over
// 64 MiB; ZARN_EIO when the file changed while it was read.
int asset_override_read(const char* folder, const char* name, const char* ext, uint8_t** out,
                        uint64_t* out_size);

// Decodes the PNG override "<folder>/<name>.png" to RGBA at W x H. With out_side
// (square mode) the picture must be square and a whole multiple of W; with out_scale it
// must be 4, 8 or 16 times W x H; otherwise exactly W x H. ZARN_ENOENT when absent,
// ZARN_EBADMSG for data that does not decode, ZARN_EINVAL for a size that breaks the rule.
int png_image_load_exact(const char* folder, const char* name, uint32_t width, uint32_t height,
                         uint8_t** out_pixels, uint32_t* out_side, uint32_t* out_scale);
// The decoding and size rules of png_image_load_exact over PNG bytes in memory, without
// a message.
int png_decode_exact(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height, uint8_t** out_pixels,
                     uint32_t* out_side, uint32_t* out_scale);
int png_override_square(const char* folder, const char* name, uint32_t side, uint8_t** out_pixels,
                        uint32_t* out_side);

// In the remix style: the 64 lower-case hex digits of the buffer's SHA-256 and a zero; 1.
// Otherwise 0 and nothing written.
int remix_digest_name(const void* buffer, uint64_t size, char out[65]);
// The remix picture "<folder>/<name>-<key>.png": scale mode in "remix/ui", else exactly
// 4W x 4H (scale 4). Null when absent or broken (broken ones are reported).
uint8_t* remix_ui_image_load(const char* folder, const char* name, const char* key, uint32_t width,
                             uint32_t height, uint32_t* out_scale);
// A replacement atlas for a font: the remix picture keyed by the font file's digest, or a
// square "fonts/<name>.png". ZARN_ENOENT when there is none; *side becomes the picture's
// side.
int remix_font_load(const char* font_name, const void* font_bytes, uint64_t font_size, uint8_t** out_pixels,
                    uint32_t* side);
