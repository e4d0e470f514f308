/*
 * Finds a replacement for a game asset in folders beside the program, reads it whole and decodes
 * PNGs to RGBA under strict size rules. The font and UI loaders build a name, png_image_load_exact
 * reads the file through asset_override_read and hands the bytes to png_decode_exact. The
 * interface style in the user settings decides what is searched: style 1 turns overrides off, and
 * style 2 enables the remix artwork. Buffers come from malloc and belong to the caller on success;
 * on failure nothing is left to free.
 */
#include "host/assets/asset_override.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "host/userdata/user_files.h"
#include "host/userdata/user_settings.h"
#include "host/winfile/win_file.h"

namespace {

// Bounds the decoded buffer: 4096 x 4096 x 4 bytes is 64 MiB.
const uint32_t kPngMaxSide = 4096;

// "remix/ui" and the like: every "/"-separated part must be a plain component.
bool folder_valid(const char* folder) {
  if (!folder || !folder[0]) return false;
  char part[512];
  const char* p = folder;
  for (;;) {
    const char* slash = strchr(p, '/');
    size_t n = slash ? (size_t)(slash - p) : strlen(p);
    // An empty part comes from a leading, trailing or doubled slash, as in "fonts/".
    if (n == 0 || n >= sizeof part) return false;
    memcpy(part, p, n);
    part[n] = 0;
    if (!folder_child_name_valid(part)) return false;
    if (!slash) return true;
    p = slash + 1;
  }
}

bool style_allows(uint32_t style, const char* folder) {
  if (style == 1) return false;
  // Only the exact name is shut out: "remix/fonts" stays open, and remix_font_load depends on it.
  if (style == 2) return strcmp(folder, "fonts") != 0;
  return true;
}

// Opens "<root>/<folder>/<name>.<ext>" beside the program.
int open_in(const char* program, const char* root, const char* folder, const char* name, const char* ext,
            WinFile** file) {
  char relative[512];
  int n = snprintf(relative, sizeof relative, "%s/%s/%s.%s", root, folder, name, ext);
  // A cut-off path could name a different file, so it is an error and is not opened.
  if (n < 0 || (size_t)n >= sizeof relative) return ZARN_ENAMETOOLONG;
  char* path = nullptr;
  int rc = path_join(&path, program, relative);
  if (rc != 0) return rc;
  rc = win_file_open_read(path, file);
  free(path);
  return rc;
}

}  // namespace

int asset_override_read(const char* folder, const char* name, const char* ext, uint8_t** out,
                        uint64_t* out_size) {
  if (out) *out = nullptr;
  if (out_size) *out_size = 0;
  if (!out || !out_size) return ZARN_EINVAL;
  const UserSettings* settings = user_settings_get();
  if (!settings || !settings->program_folder) return ZARN_ENOENT;
  // Names can come from the disc: each must stay one component, so no name reaches outside
  // the override folders.
  if (!folder_valid(folder) || !folder_child_name_valid(name) || !folder_child_name_valid(ext)) {
    return ZARN_EINVAL;
  }
  // Reported as absent, so callers take the same path as for a missing file.
  if (!style_allows(settings->interface_style, folder)) return ZARN_ENOENT;
  WinFile* file = nullptr;
  int rc = open_in(settings->program_folder, "mods", folder, name, ext, &file);
  // Only absence falls through to "assets"; a file in "mods" that fails to open for another reason
  // ends the search.
  if (rc == ZARN_ENOENT) rc = open_in(settings->program_folder, "assets", folder, name, ext, &file);
  if (rc != 0) return rc;
  FileIdentity before, after;
  uint8_t* buf = nullptr;
  rc = win_file_identity(file, &before);
  if (rc == 0 && (before.size == 0 || before.size > ASSET_OVERRIDE_MAX_BYTES)) rc = ZARN_EINVAL;
  if (rc == 0 && !(buf = (uint8_t*)malloc((size_t)before.size))) rc = ZARN_ENOMEM;
  if (rc == 0) {
    uint64_t done = 0;
    rc = file_read_at(file, 0, buf, before.size, &done);
    if (rc == 0 && done != before.size) rc = ZARN_EIO;
  }
  if (rc == 0) {
    rc = win_file_identity(file, &after);
    // The same handle is asked again after the read: differing identities mean the bytes may mix
    // two states of the file.
    if (rc == 0 && !file_identity_equal(&before, &after)) rc = ZARN_EIO;
  }
  int close_rc = win_file_close(file);
  // The first error wins, but a failed close alone also discards the data.
  if (rc == 0) rc = close_rc;
  if (rc != 0) {
    free(buf);
    return rc;
  }
  *out = buf;
  *out_size = before.size;
  return ZARN_OK;
}

// out_side picks square mode and wins when out_scale is given too; out_scale then stays 0.
int png_decode_exact(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height, uint8_t** out_pixels,
                     uint32_t* out_side, uint32_t* out_scale) {
  if (out_pixels) *out_pixels = nullptr;
  if (out_side) *out_side = 0;
  if (out_scale) *out_scale = 0;
  if (!out_pixels || (!data && size)) return ZARN_EINVAL;
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  uint8_t* pixels = nullptr;
  uint32_t scale = 0;
  int rc = ZARN_OK;
  if (!png_image_begin_read_from_memory(&image, data, (size_t)size)) {
    rc = ZARN_EBADMSG;
  } else if (width == 0 || height == 0 || image.width > kPngMaxSide || image.height > kPngMaxSide) {
    rc = ZARN_EINVAL;
  } else if (out_side) {
    // The height argument only has to be non-zero in this mode. For width 256 a 1024 x 1024
    // picture passes and 384 x 384 does not (remainder 128).
    if (image.width != image.height || image.width < width || image.width % width != 0) rc = ZARN_EINVAL;
  } else if (out_scale) {
    scale = image.width / width;
    // The division rounds down, so multiplying back catches uneven sizes: width 100 and a picture
    // 403 wide give scale 4, and 400 is not 403. The 64-bit product keeps a large height from
    // wrapping.
    if ((scale != 4 && scale != 8 && scale != 16) || image.width != scale * width ||
        image.height != (uint64_t)scale * height) {
      rc = ZARN_EINVAL;
    }
  } else if (image.width != width || image.height != height) {
    rc = ZARN_EINVAL;
  }
  if (rc == 0 && !(pixels = (uint8_t*)malloc((size_t)image.width * image.height * 4))) rc = ZARN_ENOMEM;
  if (rc == 0) {
    // Set after the header read, which fills in the file's own format; libpng then converts to
    // 8-bit RGBA. Row stride 0 means tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) rc = ZARN_EBADMSG;
  }
  uint32_t decoded_width = image.width;
  // Needed on the refusal paths too, where the header was read but png_image_finish_read did not
  // run.
  png_image_free(&image);
  if (rc != 0) {
    free(pixels);
    return rc;
  }
  *out_pixels = pixels;
  if (out_side) *out_side = decoded_width;
  if (out_scale) *out_scale = scale;
  return ZARN_OK;
}

int png_image_load_exact(const char* folder, const char* name, uint32_t width, uint32_t height,
                         uint8_t** out_pixels, uint32_t* out_side, uint32_t* out_scale) {
  if (out_pixels) *out_pixels = nullptr;
  if (out_side) *out_side = 0;
  if (out_scale) *out_scale = 0;
  if (!out_pixels) return ZARN_EINVAL;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  // Absence and read errors return without a message; only a failed decode is reported.
  int rc = asset_override_read(folder, name, "png", &data, &size);
  if (rc != 0) return rc;
  rc = png_decode_exact(data, size, width, height, out_pixels, out_side, out_scale);
  free(data);
  if (rc != 0) fprintf(stderr, "Cannot decode %s/%s.png for %u x %u (%d)\n", folder, name, width, height, rc);
  return rc;
}

int png_override_square(const char* folder, const char* name, uint32_t side, uint8_t** out_pixels,
                        uint32_t* out_side) {
  uint32_t got = 0;
  if (out_side) *out_side = 0;
  if (!out_side) {
    if (out_pixels) *out_pixels = nullptr;
    return ZARN_EINVAL;
  }
  int rc = png_image_load_exact(folder, name, side, side, out_pixels, &got, nullptr);
  if (rc == 0) *out_side = got;
  return rc;
}

int remix_digest_name(const void* buffer, uint64_t size, char out[65]) {
  const UserSettings* settings = user_settings_get();
  if (!settings || settings->interface_style != 2 || !buffer || size == 0 || !out) return 0;
  uint8_t digest[32];
  if (sha256_buffer(buffer, size, digest) != 0) return 0;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    // High half first: byte 0xA5 becomes "a5".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = 0;
  return 1;
}

uint8_t* remix_ui_image_load(const char* folder, const char* name, const char* key, uint32_t width,
                             uint32_t height, uint32_t* out_scale) {
  if (out_scale) *out_scale = 0;
  const UserSettings* settings = user_settings_get();
  // Four times 1024 is 4096, the largest side the decoder accepts.
  if (!settings || width == 0 || height == 0 || width > 1024 || height > 1024 || !name || !key ||
      settings->interface_style != 2 || !folder) {
    return nullptr;
  }
  char remix_name[96];
  // With a 64-digit key the buffer leaves 30 characters for the name (96 less key, dash and zero).
  int n = snprintf(remix_name, sizeof remix_name, "%s-%s", name, key);
  if (n < 0 || (size_t)n >= sizeof remix_name) return nullptr;
  uint8_t* pixels = nullptr;
  uint32_t scale = 0;
  int rc;
  if (strcmp(folder, "remix/ui") == 0) {
    rc = png_image_load_exact(folder, remix_name, width, height, &pixels, nullptr, &scale);
  } else {
    rc = png_image_load_exact(folder, remix_name, 4 * width, 4 * height, &pixels, nullptr, nullptr);
    scale = 4;
  }
  if (rc == ZARN_ENOENT) return nullptr;
  if (rc != 0) {
    fprintf(stderr, "Using original artwork for %s/%s (%d)\n", folder, name, rc);
    return nullptr;
  }
  if (out_scale) *out_scale = scale;
  return pixels;
}

int remix_font_load(const char* font_name, const void* font_bytes, uint64_t font_size, uint8_t** out_pixels,
                    uint32_t* side) {
  if (out_pixels) *out_pixels = nullptr;
  if (!font_name || !out_pixels || !side) return ZARN_EINVAL;
  const UserSettings* settings = user_settings_get();
  if (settings && settings->interface_style == 2 && font_bytes && font_size > 0) {
    char key[65];
    // With font bytes in the remix style there is no fallback to "fonts", which style_allows
    // refuses in that style anyway.
    if (!remix_digest_name(font_bytes, font_size, key)) return ZARN_ENOENT;
    uint32_t scale = 0;
    // A side of 256 becomes 1024 at scale 4; *side keeps its value when nothing is found.
    uint8_t* pixels = remix_ui_image_load("remix/fonts", font_name, key, *side, *side, &scale);
    if (!pixels) return ZARN_ENOENT;
    *out_pixels = pixels;
    *side *= scale;
    return ZARN_OK;
  }
  uint32_t got = 0;
  int rc = png_override_square("fonts", font_name, *side, out_pixels, &got);
  if (rc == 0) *side = got;
  return rc;
}
