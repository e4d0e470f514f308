// The operations the engine host and the engine thread call of the objects around them:
// the title host and its producer, the video settings controller, the window system, the
// graphics side (batcher, render module, game renderer), the game module with its loop
// and outer retirement, the sound host, the front end, and the engine thread's own
// runtime services. Each is a table; the program fills the ones whose objects do not
// exist yet with entries that answer 129.
#pragma once

#include <stdint.h>

#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/session/video_settings.h"
#include "enginehost/title/title_status.h"
#include "host/video/video_prefs.h"

struct TitleHost;
struct TitleProducer;
struct EngineProcess;
struct EngineHostRenderParams;
struct EngineHost;
struct FileStatus;
struct XisoFilesystem;

struct TitleHostOps {
  void* context;
  TitleStatus (*title_host_create)(void* context, TitleHost** slot, const EngineHostRenderParams* params,
                                   uint32_t mode);
  TitleStatus (*title_host_engage)(void* context, TitleHost* title);
  TitleStatus (*title_host_info)(void* context, TitleHost* title, TitleHostInfo* out);
  TitleStatus (*title_host_change_count)(void* context, TitleHost* title, uint64_t* out);
  TitleStatus (*title_host_wait_change)(void* context, TitleHost* title, uint64_t last);
  TitleStatus (*title_host_release_render_resources)(void* context, TitleHost* title);
  TitleStatus (*title_host_frame_shown)(void* context, TitleHost* title, uint32_t* out);
  TitleStatus (*title_host_represent)(void* context, TitleHost* title);
  TitleStatus (*title_host_pump)(void* context, TitleHost* title, TitlePumpReport* report);
  TitleStatus (*title_host_present_confirm)(void* context, TitleHost* title, const TitleTicket* ticket);
  TitleStatus (*title_host_present_complete)(void* context, TitleHost* title, const TitleTicket* ticket);
  TitleStatus (*title_host_present_finish)(void* context, TitleHost* title, const TitleTicket* ticket);
  TitleStatus (*title_host_close)(void* context, TitleHost* title);
  TitleStatus (*title_host_seal)(void* context, TitleHost* title, uint32_t mode);
  TitleStatus (*title_host_destroy)(void* context, TitleHost** slot);
  // The video settings callbacks over this title host.
  int (*title_host_video_host)(void* context, TitleHost* title, VideoSettingsHost* out);
};


// A producer frame for the graphics side to run: open (with the target) or close.
struct TitleFrameRequest {
  uint32_t kind;
  TargetSpec target;
};


struct TitleProducerOps {
  void* context;
  TitleStatus (*title_producer_open)(void* context, TitleHost* title, TitleProducer** slot);
  // 1 while a frame is in progress: the host is asking the engine to finish it and stop.
  int (*title_producer_frame_active)(void* context, TitleProducer* producer);
  TitleStatus (*title_producer_close)(void* context, TitleProducer** slot);
};

struct VideoSettingsOps {
  void* context;
  int (*video_settings_create)(void* context, VideoSettings** slot, const VideoSettingsHost* host);
  int (*video_settings_request_initial)(void* context, VideoSettings* settings, const VideoPreferences* prefs);
  int (*video_settings_tick)(void* context, VideoSettings* settings);
  int (*video_settings_stop)(void* context, VideoSettings* settings);
  int (*video_settings_destroy)(void* context, VideoSettings** slot);
};

// The window system: pumps its events and reports whether the window is there, shown,
// not minimised and focused.
struct WindowOps {
  void* context;
  // 0 with *focused, or 5 when no window has the id.
  int (*window_focus_state)(void* context, uint32_t window_id, uint32_t* focused);
};

// The game-side graphics objects: the batcher that runs producer frames, the render
// module and the game renderer.
struct GraphicsState {
  uint32_t batcher_closing;     // the batcher's closing mark
  uint32_t submission_state;
  int32_t batcher_error;
  uint32_t frames_outstanding;  // frames still with the host
  uint32_t renderer_exists;
  uint32_t renderer_quiesced;
  uint32_t renderer_frame;
  int32_t renderer_end_code;
  int32_t render_module_end_code;
  uint32_t draw_context_failed;
};

struct GraphicsOps {
  void* context;
  TitleStatus (*graphics_execute_frame)(void* context, TitleProducer* producer, const TitleFrameRequest* request,
                                        TitleFrameRecord* record);
  int (*graphics_frames_finish)(void* context);
  void (*render_settings_defaults)(void* context, void* settings, uint32_t size);
  int (*renderer_frames_drain)(void* context);
  void (*graphics_state)(void* context, GraphicsState* out);
};

enum : uint32_t { ENGINE_LEGACY_TABLE_COUNT = 12, CLEANUP_TABLE_SLOTS = 64, RENDER_SETTINGS_SIZE = 1024 };

typedef int (*CleanupFn)(void* data);
struct CleanupSlot {
  CleanupFn callback;
  void* data;
};
struct CleanupTable {
  CleanupSlot slots[CLEANUP_TABLE_SLOTS];
};

// Runs the filled slots from the last to the first, clearing each one that succeeds; the
// first failure is returned and its slot, and those below it, stay for the next run.
int cleanup_table_run(CleanupTable* table);

struct ConsoleSettings;
struct HighScoreTables;
struct FileService;

// What the engine thread hands to the game module's start.
struct GameStartRecord {
  EngineHost* host;
  EngineBridgeHost* bridge;
  const ConsoleSettings* console;
  FileService* files;
  uintptr_t saves_folder;
  const uint8_t* save_key;
  uint64_t save_key_length;
  const uint8_t* console_key;
  uint64_t console_key_length;
  uint32_t image_value;
  const HighScoreTables* high_scores;
  const void* render_settings;
  TitleProducer* const* producer_link;
  TitleProducer* producer;
  CleanupTable* cleanup;
  void* random;
  const void* audio;
  const uint8_t* table_blob;
  uint64_t table_blob_size;
  uint32_t table_count;
  const uint32_t* table;
  const uint8_t* image_bytes;
  uint64_t value_1500;
  uint32_t window_focused;
  uint32_t input_first_limit;
  uint32_t input_second_limit;
  int32_t game_argc;
  char* const* game_argv;
};

// Progress marks of the game side that the stop and clean-up lines show.
struct GameProgress {
  uint32_t outer_complete;
  uint32_t renderer_frame;
  uint32_t startup_complete;
  uint32_t images;
  int32_t image_error;
  uint32_t mode_prepared;
  uint32_t outer_retirement;
  uint32_t outer_close;
};

struct GameRecordedErrors {
  int32_t operation_error;
  int32_t cleanup_error;
  int32_t game_error;  // the game's own recorded error, applied to the final outcome
};

struct OuterRetirement {
  uint32_t done;
  int32_t operation_error;
  int32_t cleanup_error;
  int32_t quit_error;
};

struct ModuleStateEnd {
  int32_t end_code;
  uint32_t state;
};

struct GameOps {
  void* context;
  void (*random_seed)(void* context, uint32_t seed);
  int (*module_state_prepare)(void* context);
  int (*module_state_release)(void* context);
  void (*module_state_end)(void* context, ModuleStateEnd* out);
  int (*game_module_start)(void* context, const GameStartRecord* record);
  EngineProcess* (*game_module_current_process)(void* context);
  int (*game_module_retire)(void* context);
  int (*game_module_object_release)(void* context);
  void (*game_module_errors)(void* context, GameRecordedErrors* out);
  int (*game_module_input_closed)(void* context);
  int (*outer_retirement_step)(void* context, EngineBridgeHost* bridge, VideoSettings* video, OuterRetirement* out);
  void (*game_progress)(void* context, GameProgress* out);
};

struct SoundOps {
  void* context;
  int (*sound_host_attached)(void* context);
  int (*sound_host_detach)(void* context);
  uint32_t (*sound_retiring)(void* context);
};

struct FrontEndProgress {
  uint32_t exists;
  uint32_t quit_confirmed;
  uint32_t worker;
  uint32_t start;
  int32_t movie_error;
  uint32_t movie_player;
};

struct MovieProgress {
  uint32_t open;
  uint32_t phase;
  int32_t error;
  const char* path;  // null: "(none)"
  int32_t decoder_error;
  int32_t decoder_detail;
  uint32_t frame;
  uint32_t stream_read;
  uint32_t stream_size;
  int32_t stream_error;
  int32_t image;
  uint32_t audio;
};

struct FrontEndOps {
  void* context;
  void (*front_end_progress)(void* context, FrontEndProgress* out);
  void (*movie_progress)(void* context, MovieProgress* out);
};

// The engine thread's own services; the program fills them with the real ones.
struct EngineRuntimeOps {
  void* context;
  int (*x87_environment_init)(void* context);
  int (*engine_services_create)(void* context, EngineServices** slot, int* error);
  int (*engine_services_start_clock)(void* context, EngineServices* services, int* error);
  bool (*engine_services_start_files)(void* context, EngineServices* services, XisoFilesystem* filesystem,
                                      FileStatus* status);
  bool (*engine_services_stop_files)(void* context, EngineServices* services, FileStatus* status);
  int (*engine_services_stop)(void* context, EngineServices* services, int* error, int* done);
  int (*engine_services_destroy)(void* context, EngineServices** slot, int* error);
};

struct EngineNeighbours {
  const TitleHostOps* title;
  const TitleProducerOps* producer;
  const VideoSettingsOps* video;
  const WindowOps* window;
  const GraphicsOps* graphics;
  const GameOps* game;
  const SoundOps* sound;
  const FrontEndOps* front_end;
  const EngineRuntimeOps* runtime;
  const EngineBridgeNeighbours* bridge;
};

// The set before anything around the engine host is built: the runtime services and the
// window system are the engine host's own, every other table answers 129 (its title host
// creation prints "NATIVE_ENGINE_HOST_UNAVAILABLE error=129"). The program's set is made
// from it by the product assembly, which replaces every table whose owner exists.
const EngineNeighbours* engine_neighbours_unbuilt(void);
// The real title host over a window session made from `session` (kept by the caller for
// as long as the table is used), and the real producer. The title host's own settings come
// from the render records: the request wait, and the refresh switches around the frame
// limit. Its video settings callbacks are the title host's own.
struct HostSessionConfig;
TitleHostOps engine_title_ops_real(const HostSessionConfig* session);
const TitleProducerOps* engine_producer_ops_real(void);
// The video settings controller.
const VideoSettingsOps* engine_video_ops_real(void);
// The real runtime services and window system, for sets that replace only the rest.
const EngineRuntimeOps* engine_runtime_ops_real(void);
const WindowOps* engine_window_ops_sdl(void);
