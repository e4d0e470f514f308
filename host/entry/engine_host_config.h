// The engine host's configuration as the program entry builds it, the host-side records
// the title host, host session, request executor and presenter read from it, and the
// table through which the entry runs the engine host without depending on it.
#pragma once

#include <stdint.h>

#include "host/media/xbe_image.h"
#include "host/video/video_prefs.h"

struct XisoFilesystem;

// The values of each record mean what their reader makes of them; the entry only fills
// them with the defaults below.
struct TitleHostConfigRecord {
  uint32_t version;          // 1
  uint32_t request_wait_ms;  // 50
};

struct HostSessionConfigRecord {
  uint32_t version;  // 1
  uint32_t mode;     // 1
};

struct ChannelLimitsRecord {
  uint32_t version;  // 1
  uint32_t slots;
  uint32_t producers;
  uint32_t items_per_slot;
  uint64_t payload_per_slot;
  uint64_t payload_total;
};

struct ExecutorConfigRecord {
  uint32_t version;
  uint32_t caller_word;  // left as the caller had it
  ChannelLimitsRecord channel;
  uint32_t switch_on;
  uint32_t switch_off;
  uint32_t core_version;
  uint32_t core_mode;
  uint64_t device_budget;
  uint64_t transfer_budget;
  uint32_t output_width;
  uint32_t output_height;
};

struct PresenterSettingsRecord {
  uint32_t version;
  uint32_t mode;
  uint32_t queue_depth;
  uint32_t window_width;
  uint32_t window_height;
  uint64_t staging_bytes;
  uint32_t switch_a;
  uint32_t switch_b;
  uint32_t refresh_switch_before;
  uint32_t frame_limit;  // the title host's refresh when both switches around it are 1
  uint32_t refresh_switch_after;
  uint32_t output_width;
  uint32_t output_height;
  uint64_t image_bytes;
  uint64_t capture_bytes;
  uint32_t virtual_width;
  uint32_t virtual_height;
};

struct RenderRecord {
  uint32_t width;
  uint32_t height;
  uint32_t colour_format;  // 37
  uint32_t depth_format;   // 130
  uint32_t samples;        // 1
};

struct EngineHostRenderParams {
  TitleHostConfigRecord title;
  HostSessionConfigRecord session;
  ExecutorConfigRecord executor;
  PresenterSettingsRecord presenter;
  RenderRecord render;
};

struct EngineHostConfig {
  XisoFilesystem* filesystem;
  const uint8_t* table_blob;
  uint64_t table_blob_size;
  const void* console_block;  // the console settings block; none from the entry
  uint64_t console_block_size;
  uintptr_t saves_folder;     // the user data's "saves" handle
  const uint8_t* save_key;
  uint64_t save_key_length;
  const uint8_t* console_key;
  uint64_t console_key_length;
  const AudioOutputConfig* audio;
  uint64_t value_1500;        // fixed values handed on to the game module
  uint32_t input_first_limit;   // 16
  uint32_t input_second_limit;  // 100
  int32_t game_argc;
  char** game_argv;
  EngineHostRenderParams render;
  VideoPreferences preferences;
  uint32_t preferences_present;
};

enum : uint32_t {
  ENGINE_HOST_DEFAULT_OUTPUT_WIDTH = 1280,
  ENGINE_HOST_DEFAULT_OUTPUT_HEIGHT = 960,
  ENGINE_HOST_PREFERRED_OUTPUT_LIMIT = 2048,
};

// Writes the host records of the configuration. The output is 1280 x 960 unless
// use_preferences is set and the preferences ask for no antialiasing and a render size
// of at most 2048 x 2048, which then becomes the output size.
void host_config_fill_defaults(EngineHostConfig* config, const VideoPreferences* preferences,
                               uint32_t use_preferences);

// How the entry runs the engine host: create it from the configuration, run its main
// loop to the end (0 or an error), destroy it. create may leave a host in the slot even
// when it fails; destroy is then still called.
struct TitleEngine {
  void* context;
  int (*create)(void* context, void** slot, const EngineHostConfig* config, int* error);
  int (*run)(void* context, void* host);
  int (*destroy)(void* context, void** slot, int* error);
};
