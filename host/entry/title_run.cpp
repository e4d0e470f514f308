/*
 * Takes the program from a parsed command line to the end of the game: it opens the user data and
 * media, builds the game's argument list, loads the video preferences and drives the engine
 * through create, run and destroy. The engine configuration borrows pointers from the settings,
 * media, audio and argument data, so host_run_title holds these in its own frame and releases them
 * only after engine_run returns. The installation check shares open_retail_media, with
 * options->check set.
 */
#include "host/entry/title_run.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/platform/interrupt.h"
#include "host/entry/engine_host_config.h"
#include "host/platform/entry.h"
#include "host/media/media_open.h"
#include "host/media/xbe_image.h"
#include "host/userdata/user_settings.h"
#include "host/video/video_prefs.h"

int open_retail_media(const CommandLineOptions* options, const ReleaseIdentity* expected, UserSettings* settings,
                      RetailMedia* media, AudioOutputConfig* audio) {
  if (audio) memset(audio, 0, sizeof *audio);
  if (!options || !settings || !media || !audio) return ZARN_EINVAL;
  int rc = user_settings_load(settings, options->media_path, options->portable, options->check ? 0 : 1, expected);
  // Cancellation is passed on without a message from here, ahead of the general test that would
  // blame the user data or media.
  if (rc == ZARN_ECANCELED) return rc;
  if (rc == ZARN_EBUSY || rc == ZARN_EWOULDBLOCK) {
    fputs("User data is already in use.\n", stderr);
    return rc;
  }
  if (rc != 0) {
    fputs("Cannot open user data or find media. Pass one USA retail XISO or zarn.pak.\n", stderr);
    return rc;
  }
  // A style from the command line replaces the loaded one in this structure; ARTWORK_STYLE_NONE
  // leaves the loaded one in place.
  if (options->artwork_style != ARTWORK_STYLE_NONE) settings->interface_style = options->artwork_style;
  rc = media_open(media, settings->media_path, options->check ? 1 : 0, expected);
  if (rc != 0) {
    fprintf(stderr, "Cannot open USA retail disc or game package: %s\n", settings->media_path);
    return rc;
  }
  XbeImage image;
  rc = xbe_image_parse(&image, media->native_table, media->native_table_size);
  if (rc != 0) return rc;
  if (!image.dolby) return ZARN_EINVAL;
  // The block's 76 bytes and the 20 zero bytes that follow them in the native table.
  uint32_t dolby[24];
  memcpy(dolby, image.dolby, sizeof dolby);
  if (dolby_audio_config(settings->mono_output, 0, settings->mono_output, 1, dolby, 24, audio) != 0) {
    return ZARN_EINVAL;
  }
  if (options->check) return ZARN_OK;
  // Comes last, so a media path is stored only after the media opened, its table block parsed and
  // the audio configuration was accepted.
  return media_path_save(settings);
}

// Accepts null for either argument, and closes the settings even when closing the media failed.
int close_retail_media(UserSettings* settings, RetailMedia* media) {
  int rc = media ? media_close(media) : ZARN_OK;
  int settings_rc = settings ? user_settings_close(settings) : ZARN_OK;
  return rc != 0 ? rc : settings_rc;
}

namespace {

// Element 0 is the program's own name, then every argument after "--"; null-terminated.
char** game_arguments_build(int argc, char** argv, int first_game_arg, int* count) {
  *count = 0;
  // With argc 5 and first_game_arg 3, n is 3: the program name, argv[3] and argv[4]. With no game
  // arguments n is 1, for the name alone.
  int n = argc > first_game_arg ? argc - first_game_arg + 1 : 1;
  // Only the array belongs to the caller; the strings remain argv's, so freeing the array is
  // enough and argv must outlive it.
  char** v = (char**)calloc((size_t)n + 1, sizeof(char*));
  if (!v) return nullptr;
  v[0] = argc > 0 ? argv[0] : nullptr;
  for (int i = 1; i < n; ++i) v[i] = argv[first_game_arg + i - 1];
  *count = n;
  return v;
}

// Without an engine host in this program start-up stops where it would be created.
int engine_host_unavailable(void) {
  fprintf(stderr, "NATIVE_ENGINE_HOST_UNAVAILABLE error=%d\n", ZARN_ENOTSUP);
  return ZARN_ENOTSUP;
}

void engine_config_build(EngineHostConfig* config, const UserSettings* settings, const RetailMedia* media,
                         const AudioOutputConfig* audio, int game_argc, char** game_argv,
                         const VideoPreferences* prefs, uint32_t present, uint32_t first_run) {
  memset(config, 0, sizeof *config);
  config->preferences = *prefs;
  config->preferences_present = present;
  config->filesystem = media->filesystem;
  config->table_blob = media->native_table;
  config->table_blob_size = media->native_table_size;
  config->saves_folder = settings->saves;
  config->audio = audio;
  config->value_1500 = 1500;
  config->input_first_limit = 16;
  config->input_second_limit = 100;
  config->game_argc = game_argc;
  config->game_argv = game_argv;
  host_config_fill_defaults(config, prefs, first_run);
}

// Create, main loop, destroy. A host that cannot be destroyed still has a live engine
// thread: the program ends at once, with the media and user data left open.
int engine_run(const TitleEngine* engine, const EngineHostConfig* config) {
  if (!engine) return engine_host_unavailable();
  void* host = nullptr;
  int error = 0;
  // A create that fails without giving a code becomes ZARN_EIO; otherwise error would stay 0 and
  // run would be called as if a host existed.
  if (!engine->create(engine->context, &host, config, &error) && error == 0) error = ZARN_EIO;
  if (error == 0) error = engine->run(engine->context, host);
  // Tests the host and not the error, because a create that reports an error may still have set
  // host, and that host needs destroying.
  if (host) {
    int destroy_error = 0;
    if (!engine->destroy(engine->context, &host, &destroy_error)) {
      fprintf(stderr, "title cleanup retained: %d\n", destroy_error);
      platform_exit_now(1);
    }
  }
  return error;
}

}  // namespace

int host_run_title(const CommandLineOptions* options, const ReleaseIdentity* expected, const TitleEngine* engine,
                   int argc, char** argv) {
  UserSettings settings;
  RetailMedia media;
  AudioOutputConfig audio;
  memset(&settings, 0, sizeof settings);
  memset(&media, 0, sizeof media);
  memset(&audio, 0, sizeof audio);
  char** game_argv = nullptr;
  int game_argc = 0;
  int error = open_retail_media(options, expected, &settings, &media, &audio);
  if (error == 0) {
    game_argv = game_arguments_build(argc, argv, options->first_game_arg, &game_argc);
    if (!game_argv) error = ZARN_ENOMEM;
  }
  if (error == 0) {
    VideoPreferences prefs;
    uint32_t loaded = 0;
    int rc = video_prefs_load(&prefs, &loaded);
    if (rc != 0) fprintf(stderr, "NATIVE_VIDEO_PREFERENCES_DEFAULTS error=%d\n", rc);
    // Keeps the load's result before video_prefs_first_run can change loaded. The first_run
    // argument is 1 only when the load left 0 and that call then set it: read 0 and loaded 1 give
    // 1, while read 1 gives 0.
    uint32_t read = loaded;
    video_prefs_first_run(&prefs, &loaded);
    EngineHostConfig config;
    engine_config_build(&config, &settings, &media, &audio, game_argc, game_argv, &prefs, loaded,
                        !read && loaded);
    // An interrupt during the start-up ends it here; once the engine host exists, its main
    // loop stops the game for one.
    error = platform_interrupt_pending() ? ZARN_ECANCELED : engine_run(engine, &config);
  }
  // Reached after a failed open too, which may have left something open. The close status counts
  // only when nothing failed before it.
  int close_rc = close_retail_media(&settings, &media);
  if (error == 0) error = close_rc;
  free(game_argv);
  if (error == 0) return 0;
  fprintf(stderr, "native title error: %s (%d)\n", zarn_strerror(error), error);
  return 1;
}
