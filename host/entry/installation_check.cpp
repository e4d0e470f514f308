/*
 * Opens the user data and media as the title's start-up does, then tests that the tables, fonts
 * and start-up images load, without creating an engine host. run_installation_check passes one
 * status through the steps: each runs only while it is zero, so the first failure is the one
 * returned. The media and settings are closed whatever the outcome, and the success lines wait for
 * both closes.
 */
#include "host/entry/installation_check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/assets/asset_override.h"
#include "host/common/status.h"
#include "host/entry/title_run.h"
#include "host/float/x87_env.h"
#include "host/fonts/fonts.h"
#include "host/media/game_tables.h"
#include "host/media/media_open.h"
#include "host/media/xbe_image.h"
#include "host/userdata/user_settings.h"
#include "host/video/video_prefs.h"

namespace {

const uint64_t kFontFileMax = 67108864;

// Reads a whole file of the media's file system: ZARN_EBADMSG unless it is a file of 1
// byte to 64 MiB; ZARN_EIO for a failed or short read.
int media_file_read(RetailMedia* media, const char* path, uint8_t** out, uint64_t* size) {
  *out = nullptr;
  *size = 0;
  XisoEntryRef ref;
  if (!media_result_ok(xiso_lookup(media->filesystem, path, strlen(path), &ref)) || ref.directory ||
      ref.size == 0 || ref.size > kFontFileMax) {
    return ZARN_EBADMSG;
  }
  uint8_t* buf = (uint8_t*)malloc((size_t)ref.size);
  if (!buf) return ZARN_ENOMEM;
  uint64_t done = 0;
  if (!media_result_ok(xiso_read(media->filesystem, &ref, 0, buf, ref.size, &done)) || done != ref.size) {
    free(buf);
    return ZARN_EIO;
  }
  *out = buf;
  *size = ref.size;
  // The caller now owns the buffer and must free it.
  return ZARN_OK;
}

// Builds the four tables from the native table block only to see whether they can be read, then
// discards them. Since free accepts null, one exit path serves a failed allocation, a failed read
// and success alike.
int tables_check(const RetailMedia* media) {
  const void* image = media->native_table;
  uint64_t length = media->native_table_size;
  HighScoreTables* scores = (HighScoreTables*)malloc(sizeof(HighScoreTables));
  ImageTables* tables = (ImageTables*)malloc(sizeof(ImageTables));
  LocationTable* locations = (LocationTable*)malloc(sizeof(LocationTable));
  ImageTextTable* texts = (ImageTextTable*)malloc(sizeof(ImageTextTable));
  int rc = ZARN_OK;
  // high_score_defaults_read reports success with a non-zero value, the other three with zero, so
  // the tests below differ in sense.
  if (!scores || !tables || !locations || !texts) {
    rc = ZARN_ENOMEM;
  } else if (!high_score_defaults_read(scores, image, length) || image_tables_build(tables, image, length) != 0 ||
             location_table_read(locations, image, length) != 0 || image_text_table_read(texts, image, length) != 0) {
    rc = ZARN_EBADMSG;
  }
  free(scores);
  free(tables);
  free(locations);
  free(texts);
  return rc;
}

int error_font_check(const RetailMedia* media) {
  ErrorFont font;
  memset(&font, 0, sizeof font);
  if (error_font_load(&font, media->native_table, (size_t)media->native_table_size) != 0) return ZARN_EBADMSG;
  printf("error atlas %u x %u (logical %u)\n", font.atlas_pixels, font.atlas_pixels, font.atlas_side);
  error_font_free(&font);
  return ZARN_OK;
}

int startup_images_check(void) {
  static const struct {
    const char* name;
    uint32_t side;
  } kImages[] = {{"load", 32}, {"eng0", 128}, {"fre0", 128}, {"ger0", 128}, {"spa0", 128}};
  for (const auto& image : kImages) {
    uint8_t* pixels = nullptr;
    uint32_t edge = 0;
    int rc = png_override_square("startup", image.name, image.side, &pixels, &edge);
    // Freed before the status is looked at, so that the early return and the continue below cannot
    // leak it.
    free(pixels);
    // A missing override is normal and prints nothing; any other error ends the check, even if
    // later images would load.
    if (rc == ZARN_ENOENT) continue;
    if (rc != 0) return rc;
    printf("startup/%s.png %u x %u\n", image.name, edge, edge);
  }
  return ZARN_OK;
}

}  // namespace

int font_atlases_check(RetailMedia* media, const char* font_name, const char* font_path) {
  if (!media || !media->filesystem || !font_name || !font_path) return ZARN_EINVAL;
  uint8_t* data = nullptr;
  uint64_t size = 0;
  int rc = asset_override_read("fonts", font_name, "ffn", &data, &size);
  // Only a missing override falls back to the media: one that exists but cannot be read fails the
  // check even when the media's copy is good.
  if (rc == ZARN_ENOENT) rc = media_file_read(media, font_path, &data, &size);
  if (rc != 0) return rc;
  FfnFont font;
  memset(&font, 0, sizeof font);
  if (ffn_font_parse(&font, data, (size_t)size) != 0) {
    free(data);
    return ZARN_EBADMSG;
  }
  uint8_t* atlas = nullptr;
  uint32_t edge = font.atlas_side;
  rc = remix_font_load(font_name, data, size, &atlas, &edge);
  // Having no atlas replacement is not an error. The edge goes back to the font's own side, so a
  // font with side 256 prints 256 x 256 (logical 256).
  if (rc == ZARN_ENOENT) {
    edge = font.atlas_side;
    rc = ZARN_OK;
  }
  if (rc == 0) printf("%s atlas %u x %u (logical %u)\n", font_name, edge, edge, font.atlas_side);
  free(data);
  free(atlas);
  ffn_font_free(&font);
  return rc;
}

int run_installation_check(const CommandLineOptions* options, const ReleaseIdentity* expected) {
  if (!options || !options->check) return ZARN_EINVAL;
  if (!x87_environment_init()) return ZARN_EIO;
  UserSettings settings;
  RetailMedia media;
  AudioOutputConfig audio;
  // open_retail_media can fail at any of its steps and both closes below still run, so the
  // structures must start zeroed.
  memset(&settings, 0, sizeof settings);
  memset(&media, 0, sizeof media);
  memset(&audio, 0, sizeof audio);
  int rc = open_retail_media(options, expected, &settings, &media, &audio);
  if (rc == 0) {
    VideoPreferences prefs;
    uint32_t loaded = 0;
    // Loaded for the status alone. A failure here fails the check, whereas host_run_title only
    // reports it and goes on.
    rc = video_prefs_load(&prefs, &loaded);
  }
  if (rc == 0) rc = tables_check(&media);
  if (rc == 0) rc = error_font_check(&media);
  if (rc == 0) rc = font_atlases_check(&media, "fefont", "data/fonts/fefont.ffn");
  if (rc == 0) rc = font_atlases_check(&media, "hudfont", "data/fonts/hudfont.ffn");
  if (rc == 0) rc = startup_images_check();
  // Copied out now because the report is printed after the closes, when the structures should no
  // longer be read.
  const uint32_t package = media.package;
  const uint32_t portable = settings.portable;
  const uint32_t style = settings.interface_style;
  // Both closes run before either status is examined, so a media error cannot leave the settings
  // open. An earlier failure outranks the media's status, which outranks the settings'.
  int media_rc = media_close(&media);
  int settings_rc = user_settings_close(&settings);
  if (rc == 0) rc = media_rc;
  if (rc == 0) rc = settings_rc;
  if (rc == 0) {
    printf("Verified USA %s, native tables and %s configuration.\n", package ? "package" : "disc",
           portable ? "portable" : "user");
    if (style != 0) printf("Interface style: %s\n", style == 2 ? "Remix" : "Classic");
  }
  fflush(stdout);
  return rc;
}
