// The render device over SDL's audio callback, fed from a ring of our own. SDL converts to
// whatever the device plays, so the stream always sees 48000 Hz 16-bit stereo. Not SDL's own
// queue: a queue device's thread gets a 64 KiB stack, which the program's thread-local data
// (over 80 KiB) does not leave room for, so its thread is never made; a callback device's
// thread has the default stack. SDL reports no change of default device: the
// change event never fires, and a new default is taken at the next reopen (a lost device,
// or a run after a pause).
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio/engine/output/render_device_port.h"
#include "host/platform/clock.h"
#include "host/platform/sync.h"

namespace {

constexpr uint32_t kFrameBytes = RENDER_CHANNELS * sizeof(int16_t);
constexpr uint32_t kWantedSamples = 512;
constexpr uint64_t kStuckNs = 2000000000ull;

struct SdlRenderDevice {
  PlatformMutex lock;
  PlatformCond cond;
  int command_flag;
  int subsystem;
  SDL_AudioDeviceID id;
  int fresh;  // opened and not started yet: the next run keeps it
  int started;
  uint32_t period_frames;
  uint32_t capacity;
  uint64_t frames_queued;
  uint32_t last_padding;
  uint64_t stuck_since_ns;
  // What the stream has written and the device not yet taken; touched by SDL's audio thread
  // only inside the callback, which runs under the device's lock.
  int16_t* ring;
  uint32_t ring_frames;
  uint32_t ring_read;
  uint32_t ring_fill;
  int16_t block[RENDER_BLOCK_FRAMES * RENDER_CHANNELS];
};

uint64_t now_ns(void) {
  uint64_t ns = 0;
  return platform_perf_counter_ns(&ns) == 0 ? ns : 0;
}

SdlRenderDevice* dev(void* device) { return (SdlRenderDevice*)device; }

// SDL's audio thread: the oldest frames of the ring, silence for what it lacks.
void sdl_feed(void* userdata, Uint8* stream, int len) {
  SdlRenderDevice* d = (SdlRenderDevice*)userdata;
  uint32_t wanted = len > 0 ? (uint32_t)len / kFrameBytes : 0;
  uint32_t n = wanted < d->ring_fill ? wanted : d->ring_fill;
  uint32_t done = 0;
  while (done < n) {
    uint32_t run = d->ring_frames - d->ring_read;
    if (run > n - done) run = n - done;
    memcpy(stream + (size_t)done * kFrameBytes, d->ring + (size_t)d->ring_read * RENDER_CHANNELS,
           (size_t)run * kFrameBytes);
    d->ring_read = (d->ring_read + run) % d->ring_frames;
    done += run;
  }
  d->ring_fill -= n;
  size_t taken = (size_t)n * kFrameBytes;
  if (len > 0 && (size_t)len > taken) memset(stream + taken, 0, (size_t)len - taken);
}

// The frames waiting in the ring.
uint32_t ring_waiting(SdlRenderDevice* d) {
  SDL_LockAudioDevice(d->id);
  uint32_t fill = d->ring_fill;
  SDL_UnlockAudioDevice(d->id);
  return fill;
}

int32_t sdl_create(void*, void** out) {
  SdlRenderDevice* d = (SdlRenderDevice*)calloc(1, sizeof *d);
  if (!d) return RENDER_E_OUTOFMEMORY;
  if (platform_mutex_init(&d->lock) != 0) {
    free(d);
    return RENDER_E_FAIL;
  }
  if (platform_cond_init(&d->cond, nullptr) != 0) {
    (void)platform_mutex_destroy(&d->lock);
    free(d);
    return RENDER_E_FAIL;
  }
  *out = d;
  return RENDER_S_OK;
}

void sdl_destroy(void* device) {
  SdlRenderDevice* d = dev(device);
  (void)platform_cond_destroy(&d->cond);
  (void)platform_mutex_destroy(&d->lock);
  free(d);
}

int32_t sdl_thread_enter(void* device) {
  // Reference counted: it lives beside the window's video subsystem.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "audio: SDL audio failed to start: %s\n", SDL_GetError());
    return RENDER_E_FAIL;
  }
  dev(device)->subsystem = 1;
  return RENDER_S_OK;
}

int32_t sdl_no_watch(void*) { return RENDER_S_OK; }

void sdl_release_device(void* device) {
  SdlRenderDevice* d = dev(device);
  // The close ends SDL's audio thread first, so the ring is no longer read.
  if (d->id != 0) SDL_CloseAudioDevice(d->id);
  d->id = 0;
  free(d->ring);
  d->ring = nullptr;
  d->ring_frames = 0;
  d->ring_read = 0;
  d->ring_fill = 0;
  d->fresh = 0;
  d->started = 0;
  d->period_frames = 0;
  d->capacity = 0;
  d->frames_queued = 0;
  d->last_padding = 0;
}

int32_t sdl_open_default(void* device) {
  SdlRenderDevice* d = dev(device);
  if (d->id != 0 && (d->started || d->fresh) && SDL_GetAudioDeviceStatus(d->id) != SDL_AUDIO_STOPPED)
    return RENDER_S_FALSE;
  sdl_release_device(d);
  SDL_AudioSpec want{};
  want.freq = (int)RENDER_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = RENDER_CHANNELS;
  want.samples = kWantedSamples;
  want.callback = sdl_feed;
  want.userdata = d;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (id == 0) {
    fprintf(stderr, "audio: no default output device: %s\n", SDL_GetError());
    return RENDER_E_NOT_FOUND;
  }
  d->id = id;
  d->fresh = 1;
  d->period_frames = have.samples ? have.samples : kWantedSamples;
  return RENDER_S_OK;
}

int32_t sdl_period(void* device, int64_t* out) {
  // Rounded down so that the stream's ceil(period x 48000 / 1e7) gives back the samples.
  *out = (int64_t)((uint64_t)dev(device)->period_frames * 10000000u / RENDER_RATE);
  return RENDER_S_OK;
}

int32_t sdl_initialize(void* device, int64_t) {
  SdlRenderDevice* d = dev(device);
  if (d->id == 0) return RENDER_E_UNEXPECTED;
  uint32_t capacity = 4 * d->period_frames;
  if (capacity != d->ring_frames) {
    // The device is still paused here: its callback does not run.
    int16_t* ring = (int16_t*)calloc((size_t)capacity * RENDER_CHANNELS, sizeof(int16_t));
    if (!ring) return RENDER_E_OUTOFMEMORY;
    SDL_LockAudioDevice(d->id);
    free(d->ring);
    d->ring = ring;
    d->ring_frames = capacity;
    d->ring_read = 0;
    d->ring_fill = 0;
    SDL_UnlockAudioDevice(d->id);
  }
  d->capacity = capacity;
  return RENDER_S_OK;
}

int32_t sdl_buffer_size(void* device, uint32_t* out) {
  *out = dev(device)->capacity;
  return RENDER_S_OK;
}

// A device that stopped, or whose queue has not gone down for 2 s while playing, is lost.
int32_t sdl_padding(void* device, uint32_t* out) {
  SdlRenderDevice* d = dev(device);
  if (d->id == 0 || SDL_GetAudioDeviceStatus(d->id) == SDL_AUDIO_STOPPED) return RENDER_E_DEVICE_INVALIDATED;
  uint32_t padding = ring_waiting(d);
  uint64_t now = now_ns();
  if (!d->started || padding == 0 || padding < d->last_padding) {
    d->stuck_since_ns = now;
  } else if (now - d->stuck_since_ns >= kStuckNs) {
    return RENDER_E_DEVICE_INVALIDATED;
  }
  d->last_padding = padding;
  *out = padding;
  return RENDER_S_OK;
}

int32_t sdl_get_buffer(void* device, uint32_t frames, int16_t** out) {
  SdlRenderDevice* d = dev(device);
  if (d->id == 0) return RENDER_E_DEVICE_INVALIDATED;
  if (frames > RENDER_BLOCK_FRAMES) return RENDER_E_BUFFER_TOO_LARGE;
  uint32_t padding = ring_waiting(d);
  if (padding + frames > d->capacity) return RENDER_E_BUFFER_TOO_LARGE;
  *out = d->block;
  return RENDER_S_OK;
}

int32_t sdl_release_buffer(void* device, uint32_t frames, int silent) {
  SdlRenderDevice* d = dev(device);
  if (frames == 0) return RENDER_S_OK;
  if (frames > RENDER_BLOCK_FRAMES) return RENDER_E_UNEXPECTED;
  if (silent) memset(d->block, 0, (size_t)frames * kFrameBytes);
  if (d->id == 0 || !d->ring) return RENDER_E_DEVICE_INVALIDATED;
  SDL_LockAudioDevice(d->id);
  if (d->ring_fill + frames > d->ring_frames) {
    SDL_UnlockAudioDevice(d->id);
    return RENDER_E_BUFFER_TOO_LARGE;
  }
  uint32_t at = (d->ring_read + d->ring_fill) % d->ring_frames;
  uint32_t done = 0;
  while (done < frames) {
    uint32_t run = d->ring_frames - at;
    if (run > frames - done) run = frames - done;
    memcpy(d->ring + (size_t)at * RENDER_CHANNELS, d->block + (size_t)done * RENDER_CHANNELS, (size_t)run * kFrameBytes);
    at = (at + run) % d->ring_frames;
    done += run;
  }
  d->ring_fill += frames;
  SDL_UnlockAudioDevice(d->id);
  d->frames_queued += frames;
  d->last_padding += frames;
  return RENDER_S_OK;
}

int32_t sdl_start(void* device) {
  SdlRenderDevice* d = dev(device);
  if (d->id == 0) return RENDER_E_DEVICE_INVALIDATED;
  SDL_PauseAudioDevice(d->id, 0);
  d->started = 1;
  d->fresh = 0;
  d->stuck_since_ns = now_ns();
  return RENDER_S_OK;
}

int32_t sdl_stop(void* device) {
  SdlRenderDevice* d = dev(device);
  if (d->id == 0) return RENDER_S_OK;
  SDL_PauseAudioDevice(d->id, 1);
  SDL_LockAudioDevice(d->id);
  d->ring_read = 0;
  d->ring_fill = 0;
  SDL_UnlockAudioDevice(d->id);
  d->started = 0;
  d->last_padding = 0;
  return RENDER_S_OK;
}

// Frames queued so far less those still waiting: the frames played, at 48000 Hz.
int32_t sdl_clock_position(void* device, uint64_t* out) {
  SdlRenderDevice* d = dev(device);
  if (d->id == 0) return RENDER_E_DEVICE_INVALIDATED;
  uint64_t padding = ring_waiting(d);
  *out = d->frames_queued >= padding ? d->frames_queued - padding : 0;
  return RENDER_S_OK;
}

int32_t sdl_clock_frequency(void*, uint64_t* out) {
  *out = RENDER_RATE;
  return RENDER_S_OK;
}

int32_t sdl_signal_command(void* device) {
  SdlRenderDevice* d = dev(device);
  (void)platform_mutex_lock(&d->lock);
  d->command_flag = 1;
  int rc = platform_cond_broadcast(&d->cond);
  (void)platform_mutex_unlock(&d->lock);
  return rc == 0 ? RENDER_S_OK : RENDER_E_FAIL;
}

// The buffer event is half a period of waiting for a command.
int32_t sdl_wait(void* device, int buffer, uint32_t timeout_ms, int32_t* out_wake) {
  SdlRenderDevice* d = dev(device);
  uint64_t limit_ns = timeout_ms == RENDER_WAIT_INFINITE ? UINT64_MAX : (uint64_t)timeout_ms * 1000000u;
  int by_buffer = 0;
  if (buffer && d->period_frames) {
    uint64_t half = (uint64_t)d->period_frames * 1000000000u / RENDER_RATE / 2;
    if (half < limit_ns) {
      limit_ns = half;
      by_buffer = 1;
    }
  }
  uint64_t start = now_ns();
  uint64_t deadline = limit_ns == UINT64_MAX || start == 0 ? UINT64_MAX : start + limit_ns;
  int32_t result = RENDER_S_OK;
  (void)platform_mutex_lock(&d->lock);
  for (;;) {
    if (d->command_flag) {
      d->command_flag = 0;
      *out_wake = RENDER_WAKE_COMMAND;
      break;
    }
    int rc = deadline == UINT64_MAX ? platform_cond_wait(&d->cond, &d->lock)
                                    : platform_cond_wait_until_ns(&d->cond, &d->lock, deadline);
    if (rc == 138) {
      if (d->command_flag) continue;
      *out_wake = by_buffer ? RENDER_WAKE_BUFFER : RENDER_WAKE_TIMEOUT;
      break;
    }
    if (rc != 0) {
      result = RENDER_E_FAIL;
      break;
    }
  }
  (void)platform_mutex_unlock(&d->lock);
  return result;
}

void sdl_thread_leave(void* device) {
  SdlRenderDevice* d = dev(device);
  sdl_release_device(d);
  if (d->subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  d->subsystem = 0;
  // SDL frees its per-thread data itself only on threads it made.
  SDL_TLSCleanup();
}

const RenderDeviceOps kSdlOps = {
    sdl_create,         sdl_destroy,        sdl_thread_enter, sdl_no_watch,    sdl_no_watch,
    sdl_open_default,   sdl_period,         sdl_initialize,   sdl_buffer_size, sdl_padding,
    sdl_get_buffer,     sdl_release_buffer, sdl_start,        sdl_stop,        sdl_clock_position,
    sdl_clock_frequency, sdl_signal_command, sdl_wait,        sdl_release_device, sdl_thread_leave,
};

const RenderDevicePort kSdlPort = {&kSdlOps, nullptr};

}  // namespace

const RenderDevicePort* render_device_port_system(void) { return &kSdlPort; }
