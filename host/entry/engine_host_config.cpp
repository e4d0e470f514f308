/*
 * Fills the render part of an EngineHostConfig with fixed defaults plus a few values from the
 * video preferences. One output size is chosen first and then written to the executor, presenter
 * and render records so that they agree. Other fields of the configuration are left untouched,
 * including caller_word.
 */
#include "host/entry/engine_host_config.h"

void host_config_fill_defaults(EngineHostConfig* config, const VideoPreferences* preferences,
                               uint32_t use_preferences) {
  // With either pointer null nothing is written, and the caller is not told.
  if (!config || !preferences) return;
  uint32_t width = ENGINE_HOST_DEFAULT_OUTPUT_WIDTH;
  uint32_t height = ENGINE_HOST_DEFAULT_OUTPUT_HEIGHT;
  // Only first-run defaults made from the desktop may choose the size, and only without
  // antialiasing, whose render size is not the output size.
  if (use_preferences && preferences->antialiasing == 0 && preferences->render_width <= ENGINE_HOST_PREFERRED_OUTPUT_LIMIT &&
      preferences->render_height <= ENGINE_HOST_PREFERRED_OUTPUT_LIMIT) {
    width = preferences->render_width;
    height = preferences->render_height;
  }
  EngineHostRenderParams* r = &config->render;
  r->title = TitleHostConfigRecord{1, 50};
  r->session = HostSessionConfigRecord{1, 1};
  ExecutorConfigRecord* e = &r->executor;
  e->version = 1;
  // The values are positional and must follow the field order. The total payload equals 8 slots of
  // 134217728 bytes.
  e->channel = ChannelLimitsRecord{1, 8, 2, 4, 134217728ull, 1073741824ull};
  e->switch_on = 1;
  e->switch_off = 0;
  e->core_version = 1;
  e->core_mode = 2;
  e->device_budget = 2147483648ull;
  e->transfer_budget = 1073741824ull;
  e->output_width = width;
  e->output_height = height;
  PresenterSettingsRecord* p = &r->presenter;
  p->version = 1;
  p->mode = 2;
  p->queue_depth = 32;
  // Window size and frame limit come from the preferences even when use_preferences is 0.
  p->window_width = preferences->window_width;
  p->window_height = preferences->window_height;
  p->staging_bytes = 67108864ull;
  p->switch_a = 1;
  p->switch_b = 1;
  p->refresh_switch_before = 1;
  p->frame_limit = preferences->frame_limit;
  p->refresh_switch_after = 1;
  p->output_width = width;
  p->output_height = height;
  p->image_bytes = 134217728ull;
  p->capture_bytes = 67108864ull;
  p->virtual_width = 640;
  p->virtual_height = 480;
  r->render = RenderRecord{width, height, 37, 130, 1};
}
