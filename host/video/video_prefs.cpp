/*
 * Converts the VideoPreferences record to and from the text of video.conf, and accepts a file only
 * if writing the parsed record back gives the same bytes. A read starts from defaults, fills in
 * the fields the file's version carries, validates the result and compares the text before the
 * caller's record changes. A save validates the record and rereads the existing file first, so one
 * that is refused stops the write. format_version and parse_fields hold the same fields in the
 * same order under the same version tests, so they must change together.
 */
#include "host/video/video_prefs.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/userdata/user_files.h"
#include "host/userdata/user_settings.h"

namespace {

// The default of 60 and the 240 that parse_text substitutes must both stay in this list, or
// validation would refuse them.
const uint32_t kFrameLimits[] = {60, 90, 120, 144, 165, 180, 240};

// The aspect class of a render size: 0 4:3, 1 16:10, 2 16:9, 3 none.
uint32_t aspect_class(uint32_t w, uint32_t h) {
  // Cross-multiplying tests the ratio exactly: 1920 x 1080 gives 17280 on both sides and is class
  // 2, while 1366 x 768 gives 12294 against 12288 and is class 3. The 64-bit copies keep the
  // products from wrapping.
  uint64_t W = w, H = h;
  if (W * 3 == H * 4) return 0;
  if (W * 10 == H * 16) return 1;
  if (W * 9 == H * 16) return 2;
  return 3;
}

bool size_ok(uint32_t w, uint32_t h) {
  return w >= 1 && w <= 8192 && h >= 1 && h <= 8192 && (uint64_t)w * h <= 16777216u;
}

bool name_terminated(const char* name) { return memchr(name, 0, 256) != nullptr; }

// Appends formatted text; false when it would not fit.
bool put(char* buf, size_t cap, size_t* used, const char* fmt, ...) ZARN_PRINTF_FORMAT(4, 5);
bool put(char* buf, size_t cap, size_t* used, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf + *used, cap - *used, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needs without its terminator, so n equal to the
  // space left already means truncation.
  if (n < 0 || (size_t)n >= cap - *used) return false;
  *used += (size_t)n;
  return true;
}

// The text of any version, 1 included. text has room for VIDEO_CONF_TEXT_SIZE bytes.
int format_version(const VideoPreferences* p, char* text, size_t* length, uint32_t version) {
  *length = 0;
  text[0] = 0;
  size_t used = 0;
  if (version == 1) {
    if (!put(text, VIDEO_CONF_LIMIT + 1, &used, "ZARN_VIDEO 1\nwidth %u\nheight %u\n", p->width, p->height)) {
      return ZARN_EOVERFLOW;
    }
    *length = used;
    return ZARN_OK;
  }
  // Holds the later versions' fields, which belong between mode and refresh. Each piece starts
  // with its newline instead of ending with one, so the empty string of version 2 still leaves the
  // mode line followed directly by refresh.
  char inserted[384];
  size_t ins = 0;
  inserted[0] = 0;
  bool ok = true;
  if (version >= 3) ok = ok && put(inserted, sizeof inserted, &ins, "\npresentation %u", p->presentation);
  if (version >= 4) {
    ok = ok && put(inserted, sizeof inserted, &ins, "\nrender_width %u\nrender_height %u", p->render_width,
                   p->render_height);
  }
  if (version >= 5) ok = ok && put(inserted, sizeof inserted, &ins, "\naspect %u", p->aspect);
  if (version >= 6) {
    ok = ok && put(inserted, sizeof inserted, &ins, "\nanisotropy %u\nmip_bias_quarters %d\nbrightness %u",
                   p->anisotropy, p->mip_bias_quarters, p->brightness);
  }
  if (version >= 7) ok = ok && put(inserted, sizeof inserted, &ins, "\nterrain_detail %u", p->terrain_detail);
  if (version >= 8) ok = ok && put(inserted, sizeof inserted, &ins, "\nantialiasing %u", p->antialiasing);
  // Versions 9 and 10 have the same lines as version 8; only the number in the header differs.
  if (version >= 11) {
    ok = ok && put(inserted, sizeof inserted, &ins, "\nphysics_hz %u\nframe_limit %u", p->physics_hz,
                   p->frame_limit);
  }
  if (!ok) return ZARN_EOVERFLOW;
  static const char kHex[] = "0123456789abcdef";
  // Two digits for each of up to 256 name bytes, plus the terminator. "A1" becomes 4131, so blanks
  // or newlines in a display name cannot disturb the line format.
  char name_hex[513];
  size_t n = 0;
  for (size_t i = 0; i < 256 && p->name[i]; ++i) {
    unsigned char c = (unsigned char)p->name[i];
    name_hex[n++] = kHex[c >> 4];
    name_hex[n++] = kHex[c & 15];
  }
  name_hex[n] = 0;
  if (!put(text, VIDEO_CONF_LIMIT + 1, &used,
           "ZARN_VIDEO %u\nwidth %u\nheight %u\nmode %u%s\nrefresh %u\nformat %u\nhash %llu\nname %s\nx %d\n"
           "y %d\nbounds_width %u\nbounds_height %u\nordinal %u\nwindow_x %d\nwindow_y %d\nwindow_width %u\n"
           "window_height %u\nwindow_positioned %u\n",
           version, p->width, p->height, p->mode, inserted, p->refresh, p->format,
           (unsigned long long)p->hash, name_hex, p->x, p->y, p->bounds_width, p->bounds_height, p->ordinal,
           p->window_x, p->window_y, p->window_width, p->window_height, p->window_positioned)) {
    return ZARN_EOVERFLOW;
  }
  *length = used;
  return ZARN_OK;
}

struct Cursor {
  const char* p;
  const char* end;
};

bool take(Cursor* c, const char* word) {
  size_t n = strlen(word);
  // The remaining length is compared first so that memcmp stays inside the text. A mismatch leaves
  // the cursor in place, which lets field_i32 probe for an optional minus sign.
  if ((size_t)(c->end - c->p) < n || memcmp(c->p, word, n) != 0) return false;
  c->p += n;
  return true;
}

// Digits into a 64-bit value with a limit; ZARN_EINVAL when there is no digit,
// ZARN_ERANGE past the limit.
int digits(Cursor* c, uint64_t limit, uint64_t* out) {
  if (c->p >= c->end || *c->p < '0' || *c->p > '9') return ZARN_EINVAL;
  uint64_t v = 0;
  bool over = false;
  while (c->p < c->end && *c->p >= '0' && *c->p <= '9') {
    uint32_t d = (uint32_t)(*c->p - '0');
    // Tests v * 10 + d > limit without a product that could wrap. With limit 2147483647 and v
    // 214748364, digit 7 passes and digit 8 sets over, which stays set while the remaining digits
    // are consumed.
    if (v > (limit - d) / 10) over = true;
    else v = v * 10 + d;
    ++c->p;
  }
  if (over) return ZARN_ERANGE;
  *out = v;
  return ZARN_OK;
}

// "\n<key> <number>"
int field_u32(Cursor* c, const char* key, uint32_t* out) {
  // The newline belongs to the start of a field, not its end, so parse_text has to take the last
  // newline itself.
  if (!take(c, "\n") || !take(c, key) || !take(c, " ")) return ZARN_EINVAL;
  uint64_t v = 0;
  int rc = digits(c, 0xFFFFFFFFull, &v);
  if (rc == 0) *out = (uint32_t)v;
  return rc;
}

int field_u64(Cursor* c, const char* key, uint64_t* out) {
  if (!take(c, "\n") || !take(c, key) || !take(c, " ")) return ZARN_EINVAL;
  return digits(c, UINT64_MAX, out);
}

int field_i32(Cursor* c, const char* key, int32_t* out) {
  if (!take(c, "\n") || !take(c, key) || !take(c, " ")) return ZARN_EINVAL;
  // A negative number may be one larger in magnitude, which admits -2147483648; that is why the
  // negation below is done in 64 bits. "-0" parses here but fails the canonical comparison.
  bool negative = take(c, "-");
  uint64_t v = 0;
  int rc = digits(c, negative ? 2147483648ull : 2147483647ull, &v);
  if (rc == 0) *out = negative ? (int32_t)(-(int64_t)v) : (int32_t)v;
  return rc;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

int field_name(Cursor* c, char* name) {
  if (!take(c, "\nname ")) return ZARN_EINVAL;
  // Clears the whole array, since video_prefs_equal compares all 256 bytes and not just the text
  // up to the terminator.
  memset(name, 0, 256);
  size_t n = 0;
  while (c->p < c->end && *c->p != '\n') {
    if (c->end - c->p < 2) return ZARN_EINVAL;
    int hi = hex_digit(c->p[0]);
    int lo = hex_digit(c->p[1]);
    // An odd digit count before a newline is caught here, because lo is then the newline. Stopping
    // at 255 bytes keeps the final zero in place.
    if (hi < 0 || lo < 0 || n >= 255) return ZARN_EINVAL;
    char byte = (char)(hi << 4 | lo);
    if (byte == 0) return ZARN_EINVAL;
    name[n++] = byte;
    c->p += 2;
  }
  return ZARN_OK;
}

// Every field of a version 2..11 text, in its order.
int parse_fields(Cursor* c, VideoPreferences* w, uint32_t version) {
  int rc;
#define ZV_TRY(expr) do { rc = (expr); if (rc != 0) return rc; } while (0)
  ZV_TRY(field_u32(c, "width", &w->width));
  ZV_TRY(field_u32(c, "height", &w->height));
  ZV_TRY(field_u32(c, "mode", &w->mode));
  // A field the version lacks keeps the default set by parse_text, so a version 2 file ends up
  // with a 1280 x 960 render size, brightness 100, and physics_hz and frame_limit at 60.
  if (version >= 3) ZV_TRY(field_u32(c, "presentation", &w->presentation));
  if (version >= 4) {
    ZV_TRY(field_u32(c, "render_width", &w->render_width));
    ZV_TRY(field_u32(c, "render_height", &w->render_height));
  }
  if (version >= 5) ZV_TRY(field_u32(c, "aspect", &w->aspect));
  if (version >= 6) {
    ZV_TRY(field_u32(c, "anisotropy", &w->anisotropy));
    ZV_TRY(field_i32(c, "mip_bias_quarters", &w->mip_bias_quarters));
    ZV_TRY(field_u32(c, "brightness", &w->brightness));
  }
  if (version >= 7) ZV_TRY(field_u32(c, "terrain_detail", &w->terrain_detail));
  if (version >= 8) ZV_TRY(field_u32(c, "antialiasing", &w->antialiasing));
  if (version >= 11) {
    ZV_TRY(field_u32(c, "physics_hz", &w->physics_hz));
    ZV_TRY(field_u32(c, "frame_limit", &w->frame_limit));
  }
  ZV_TRY(field_u32(c, "refresh", &w->refresh));
  ZV_TRY(field_u32(c, "format", &w->format));
  ZV_TRY(field_u64(c, "hash", &w->hash));
  ZV_TRY(field_name(c, w->name));
  ZV_TRY(field_i32(c, "x", &w->x));
  ZV_TRY(field_i32(c, "y", &w->y));
  ZV_TRY(field_u32(c, "bounds_width", &w->bounds_width));
  ZV_TRY(field_u32(c, "bounds_height", &w->bounds_height));
  ZV_TRY(field_u32(c, "ordinal", &w->ordinal));
  ZV_TRY(field_i32(c, "window_x", &w->window_x));
  ZV_TRY(field_i32(c, "window_y", &w->window_y));
  ZV_TRY(field_u32(c, "window_width", &w->window_width));
  ZV_TRY(field_u32(c, "window_height", &w->window_height));
  ZV_TRY(field_u32(c, "window_positioned", &w->window_positioned));
#undef ZV_TRY
  return ZARN_OK;
}

// Checks one text against the canonical form; the accepted record on success.
int parse_text(const char* text, size_t length, VideoPreferences* out) {
  VideoPreferences work;
  // Sets version to 11 whatever the file says, so an older file is returned as a current record.
  video_prefs_defaults(&work, 0, 0);
  Cursor c = {text, text + length};
  if (!take(&c, "ZARN_VIDEO ")) return ZARN_EINVAL;
  uint64_t version = 0;
  int rc = digits(&c, 0xFFFFFFFFull, &version);
  if (rc != 0) return rc;
  if (version < 1 || version > 11) return ZARN_ENOTSUP;
  if (version == 1) {
    rc = field_u32(&c, "width", &work.width);
    if (rc == 0) rc = field_u32(&c, "height", &work.height);
    if (rc != 0) return rc;
    if (work.width < 1 || work.width > 2048 || work.height < 1 || work.height > 2048) return ZARN_ERANGE;
    work.window_width = work.width;
    work.window_height = work.height;
  } else {
    rc = parse_fields(&c, &work, (uint32_t)version);
    if (rc != 0) return rc;
  }
  // Versions 8 and 9 accept a narrower antialiasing range than the 0..5 that validation applies to
  // versions 10 and 11.
  if ((version == 8 && work.antialiasing > 1) || (version == 9 && work.antialiasing > 3)) return ZARN_EINVAL;
  if (!take(&c, "\n") || c.p != c.end) return ZARN_EINVAL;
  // work must keep the values as read for the comparison below, so the substitution is made in a
  // copy: a frame_limit of 300 is validated and returned as 240, but compared as 300.
  VideoPreferences copy = work;
  if (version == 11 && (copy.frame_limit == 300 || copy.frame_limit == 400)) copy.frame_limit = 240;
  rc = video_prefs_validate(&copy);
  if (rc != 0) return rc;
  char canonical[VIDEO_CONF_TEXT_SIZE];
  size_t canonical_length = 0;
  // Re-encoding rejects spellings the parser tolerates, such as 060 for 60. Lengths are compared
  // before bytes, so memcmp stays inside canonical.
  rc = format_version(&work, canonical, &canonical_length, (uint32_t)version);
  if (rc != 0 || canonical_length != length || memcmp(canonical, text, length) != 0) return ZARN_EINVAL;
  *out = copy;
  return ZARN_OK;
}

}  // namespace

void video_prefs_defaults(VideoPreferences* prefs, uint32_t width, uint32_t height) {
  if (!prefs) return;
  memset(prefs, 0, sizeof *prefs);
  prefs->version = VIDEO_PREFS_VERSION;
  prefs->width = prefs->window_width = width;
  prefs->height = prefs->window_height = height;
  // Has to agree with the zeroed aspect: 1280 * 3 and 960 * 4 are both 3840, which is class 0.
  prefs->render_width = 1280;
  prefs->render_height = 960;
  prefs->physics_hz = 60;
  prefs->frame_limit = 60;
  prefs->brightness = 100;
}

int video_frame_limit_valid(uint32_t value) {
  for (uint32_t v : kFrameLimits) {
    if (v == value) return 1;
  }
  return 0;
}

int video_prefs_render_size(const VideoPreferences* prefs, uint32_t* width, uint32_t* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (!prefs || !width || !height || prefs->antialiasing >= 6) return ZARN_EINVAL;
  uint32_t w = prefs->render_width, h = prefs->render_height;
  if (w == 0 || h == 0 || w > 4096 || h > 4096) return ZARN_ERANGE;
  if (prefs->antialiasing == 1) {
    w *= 2;
    h *= 2;
  }
  // Applies to the doubled size. At antialiasing 1, 2560 x 1440 becomes 5120 x 2880 and passes;
  // 4096 x 2304 becomes 8192 x 4608, which is 37748736 pixels, and is refused.
  if (w > 8192 || h > 8192 || (uint64_t)w * h > 33554432u) return ZARN_ERANGE;
  *width = w;
  *height = h;
  return ZARN_OK;
}

int video_prefs_validate(const VideoPreferences* p) {
  if (!p) return ZARN_EINVAL;
  if (p->version != VIDEO_PREFS_VERSION) return ZARN_ENOTSUP;
  uint32_t a = p->anisotropy;
  // The aspect must equal the computed class and be at most 2, so a render size in none of the
  // three ratios is refused even when both sides are in range.
  if ((a != 0 && a != 2 && a != 4 && a != 8 && a != 16) || p->mip_bias_quarters < -8 || p->mip_bias_quarters > 8 ||
      p->brightness < 50 || p->brightness > 150 || p->terrain_detail > 3 || p->antialiasing > 5 ||
      (p->physics_hz != 60 && p->physics_hz != 90) || !video_frame_limit_valid(p->frame_limit) ||
      !size_ok(p->width, p->height) || !size_ok(p->window_width, p->window_height) ||
      p->render_width < 640 || p->render_width > 4096 || p->render_height < 480 || p->render_height > 4096 ||
      p->aspect > 2 || p->aspect != aspect_class(p->render_width, p->render_height)) {
    return ZARN_ERANGE;
  }
  uint32_t rw = 0, rh = 0;
  int rc = video_prefs_render_size(p, &rw, &rh);
  if (rc != 0) return rc;
  if (p->mode > 2 || p->presentation > 3 || p->window_positioned > 1 || !name_terminated(p->name)) {
    return ZARN_EINVAL;
  }
  if (p->mode == 2 && (p->refresh == 0 || p->format == 0)) return ZARN_EINVAL;
  if (p->mode != 2 && (p->refresh != 0 || p->format != 0)) return ZARN_EINVAL;
  if (p->hash == 0 && p->name[0] != 0) return ZARN_EINVAL;
  if (p->hash != 0 && (p->name[0] == 0 || p->bounds_width == 0 || p->bounds_height == 0)) return ZARN_EINVAL;
  return ZARN_OK;
}

int video_prefs_equal(const VideoPreferences* a, const VideoPreferences* b) {
  if (!a || !b) return 0;
  // Window position and size, window_positioned, ordinal, version and reserved are left out, so
  // records that differ only in those count as equal.
  return a->physics_hz == b->physics_hz && a->frame_limit == b->frame_limit && a->anisotropy == b->anisotropy &&
         a->mip_bias_quarters == b->mip_bias_quarters && a->brightness == b->brightness &&
         a->terrain_detail == b->terrain_detail && a->antialiasing == b->antialiasing && a->aspect == b->aspect &&
         a->render_width == b->render_width && a->render_height == b->render_height &&
         a->presentation == b->presentation && a->mode == b->mode && a->width == b->width &&
         a->height == b->height && a->refresh == b->refresh && a->format == b->format && a->hash == b->hash &&
         memcmp(a->name, b->name, 256) == 0 && a->x == b->x && a->y == b->y &&
         a->bounds_width == b->bounds_width && a->bounds_height == b->bounds_height;
}

int video_prefs_format(const VideoPreferences* prefs, char* text, size_t* length, uint32_t version) {
  if (length) *length = 0;
  // Version 1 is refused here although format_version can write it; parse_text needs that form for
  // its comparison. The record itself is not validated.
  if (!prefs || !text || !length || version < 2 || version > VIDEO_PREFS_VERSION) return ZARN_EINVAL;
  return format_version(prefs, text, length, version);
}

int video_prefs_read(PlatformHandle folder, VideoPreferences* prefs, uint32_t* loaded) {
  if (loaded) *loaded = 0;
  if (!folder || !prefs || !loaded) return ZARN_EINVAL;
  uint8_t* text = nullptr;
  uint64_t length = 0;
  int rc = file_read_whole(folder, "video.conf", VIDEO_CONF_LIMIT, &text, &length);
  if (rc == ZARN_ENOENT) return ZARN_OK;
  if (rc != 0) return rc;
  VideoPreferences accepted;
  rc = parse_text((const char*)text, (size_t)length, &accepted);
  free(text);
  if (rc != 0) return rc;
  *prefs = accepted;
  *loaded = 1;
  return ZARN_OK;
}

int video_prefs_load(VideoPreferences* prefs, uint32_t* loaded) {
  if (loaded) *loaded = 0;
  if (!prefs || !loaded) return ZARN_EINVAL;
  // Set before the folder is opened, so the caller holds defaults even when a later step returns
  // an error.
  video_prefs_defaults(prefs, 1280, 960);
  PlatformHandle folder = 0;
  int rc = video_conf_folder(&folder);
  if (rc != 0) return rc;
  VideoPreferences read = *prefs;
  uint32_t got = 0;
  rc = video_prefs_read(folder, &read, &got);
  int close_rc = platform_handle_close(folder);
  if (rc == 0) rc = close_rc;
  if (rc != 0) return rc;
  if (got) {
    *prefs = read;
    *loaded = 1;
  }
  return ZARN_OK;
}

// Runs the full read and drops the record. A missing file passes, so a first save is possible.
int video_conf_recheck(PlatformHandle folder) {
  VideoPreferences discard;
  uint32_t loaded = 0;
  return video_prefs_read(folder, &discard, &loaded);
}

int video_prefs_save(const VideoPreferences* prefs, uint32_t* written) {
  if (written) *written = 0;
  if (!written) return ZARN_EINVAL;
  int rc = video_prefs_validate(prefs);
  if (rc != 0) return rc;
  PlatformHandle folder = 0;
  rc = video_conf_folder(&folder);
  if (rc != 0) return rc;
  rc = video_conf_recheck(folder);
  char text[VIDEO_CONF_TEXT_SIZE];
  size_t length = 0;
  if (rc == 0) rc = video_prefs_format(prefs, text, &length, VIDEO_PREFS_VERSION);
  int replaced = 0;
  if (rc == 0) rc = atomic_write_file(folder, "video.conf", text, length, video_conf_recheck, &replaced);
  *written = replaced ? 1 : 0;
  // *written is set regardless of rc, so a failed close can return an error after the file was
  // replaced; callers have to look at both.
  int close_rc = platform_handle_close(folder);
  if (rc == 0) rc = close_rc;
  return rc;
}

int video_prefs_desktop_defaults(VideoPreferences* prefs, uint32_t width, uint32_t height) {
  if (!prefs) return ZARN_EINVAL;
  if (width < 640 || height < 480) return ZARN_ERANGE;
  VideoPreferences candidate;
  video_prefs_defaults(&candidate, width, height);
  candidate.mode = 1;
  uint32_t cls = aspect_class(width, height);
  // 1920 x 1080 becomes the render size with aspect 2; 1366 x 768 is class 3 and keeps 1280 x 960
  // from the defaults.
  if (cls <= 2) {
    candidate.aspect = cls;
    candidate.render_width = width;
    candidate.render_height = height;
  }
  // A desktop past the limits is refused and *prefs stays as it was: 5120 x 2880 is 16:9 but
  // exceeds the render width of 4096.
  int rc = video_prefs_validate(&candidate);
  if (rc == 0) *prefs = candidate;
  return rc;
}

void video_prefs_first_run(VideoPreferences* prefs, uint32_t* loaded) {
  if (!prefs || !loaded || *loaded || !user_settings_get()) return;
  // SDL counts subsystem starts, so the quit below balances this one and leaves video running if
  // it was already up.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0 &&
      video_prefs_desktop_defaults(prefs, (uint32_t)desktop.w, (uint32_t)desktop.h) == 0) {
    *loaded = 1;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
