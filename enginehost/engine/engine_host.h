// EngineHost: the one object that joins the host thread and the engine thread.
//
// Created on the host thread from the entry's configuration, it makes the title host and
// the video settings controller and starts the engine thread. The host's main loop waits
// on the title host's change counter, pumps it, and reads back a status until the engine
// thread has finished or something failed. The engine thread walks its start-up stages,
// runs the game loop, reports how it stopped and retires in passes, waiting for the host
// whenever a step needs it. Destruction joins the engine thread and tears the title host
// down, resuming where a refused call stopped.
#pragma once

#include <stdint.h>

#include <atomic>

#include "enginehost/engine/engine_neighbours.h"
#include "host/console/console_clock.h"
#include "host/entry/engine_host_config.h"
#include "host/media/game_tables.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"

enum : uint32_t {
  ENGINE_IMAGE_BYTES_ADDRESS = 0x2E7758,
  ENGINE_IMAGE_BYTES_SIZE = 256,
  ENGINE_IMAGE_VALUE_ADDRESS = 0x307A40,
  // A blocked engine thread is woken again after this long even without the host, so
  // that no wait is unbounded; it then only finds the host's answer missing again.
  ENGINE_RETIREMENT_WAIT_SLICE_MS = 100,
  // How long a retirement step that answers 16 (busy) is called again before the
  // retirement reports it blocked.
  ENGINE_BUSY_DEADLINE_MS = 5000,
  // Title host passes at destruction (each waits at most 1 ms for a change).
  ENGINE_TEARDOWN_PASSES = 2000,
};

enum : uint32_t {
  ENGINE_STAGE_THREAD = 0,
  ENGINE_STAGE_ACTOR,
  ENGINE_STAGE_CLOCK,
  ENGINE_STAGE_FILES,
  ENGINE_STAGE_STARTUP,
  ENGINE_STAGE_OUTER,
  ENGINE_STAGE_LOOP,
  ENGINE_STAGE_COUNT,
};

// The retirement steps that have completed.
struct EngineRetirementSteps {
  uint32_t worker_stopped;
  uint32_t batcher_checked;
  uint32_t outer_retired;
  uint32_t module_retired;
  uint32_t bridge_closed;
  uint32_t released;
  uint32_t producer_closed;
  // The step that answered 16 last (0 none), first at that moment (the performance counter).
  uint32_t busy_step;
  uint64_t busy_since_ns;
};

struct EngineHost {
  EngineHostConfig config;
  const EngineNeighbours* n;
  TitleHost* title;
  VideoSettings* video;
  VideoSettings* game_video;  // the game side's link
  TitleProducer* producer;
  TitleProducer* producer_link;  // the graphics side's link
  EngineServices* services;
  EngineBridgeHost bridge;
  alignas(16) uint8_t render_settings[RENDER_SETTINGS_SIZE];
  ConsoleSettings console;
  HighScoreTables high_scores;
  uint8_t image_bytes[ENGINE_IMAGE_BYTES_SIZE];
  uint32_t legacy_table[ENGINE_LEGACY_TABLE_COUNT];
  CleanupTable cleanup;
  uint32_t window_focused;
  uint32_t image_value;
  PlatformThread thread;
  PlatformMutex mutex;
  PlatformCond cond;
  // Written by the engine thread, read by the host.
  std::atomic<uint32_t> finished;
  std::atomic<int32_t> result;
  std::atomic<uint32_t> retirement;
  std::atomic<uint32_t> stopped;
  std::atomic<uint32_t> quit_ok;
  // Written by the host, read by the engine thread.
  std::atomic<uint32_t> stop_requested;
  uint32_t woken;  // under the mutex
  // Engine thread only.
  int32_t cleanup_error;
  int32_t operation_error;
  uint32_t producer_frame_pending;
  uint32_t module_started;
  uint32_t module_state_prepared;
  uint32_t orderly;  // the end met the stop request
  // The first frame answered that the producer stopped: the end is orderly whatever its
  // error, so it is not reported here (the error still becomes the result).
  uint32_t first_frame_stopped;
  uint32_t stage;
  EngineRetirementSteps steps;
  // Host thread only.
  uint32_t thread_started;
  uint32_t thread_joined;
  uint32_t title_created;
  uint32_t title_closed;
  uint32_t title_sealed;
  uint32_t video_destroyed;
  uint32_t mutex_made;
  uint32_t cond_made;
  uint32_t graphics_failure_printed;
  // Set by the host once an interrupt closed the title host at once; read by the engine
  // thread's retirement.
  std::atomic<uint32_t> interrupt_closed;
  // The title host's first failure came after that close: it is the close's doing, and an
  // orderly quit ends without it.
  uint32_t failure_after_interrupt;
  TitleStatus first_failure;
  TitleStatus cleanup_failure;
};

struct EngineHostStatus {
  uint32_t done;
  int32_t result;
  uint32_t retirement;
  TitleStatus first_failure;
  TitleStatus cleanup_failure;
  uint32_t quit_ok;
};

// Every operation runs on the host thread and returns 1, or 0 with *error.
int engine_host_create_with(EngineHost** slot, const EngineHostConfig* config, const EngineNeighbours* neighbours,
                            int* error);
int engine_host_wait(EngineHost* host, uint64_t* change_count, int* error);
int engine_host_step(EngineHost* host, uint64_t change_count, int* error);
int engine_host_pump(EngineHost* host, EngineHostStatus* out, int* error);
int engine_host_wake(EngineHost* host, int* error);
int engine_host_destroy(EngineHost** slot, int* error);

// The host main loop between creation and destruction: 0 for a clean end, else the error.
int engine_host_main_loop(EngineHost* host);

// The entry's way to the engine host with a set of neighbours (the table's context is the
// set); the program's set comes from the product assembly.
TitleEngine engine_host_title_engine_with(const EngineNeighbours* neighbours);

// The engine thread's body (started by creation).
void engine_thread_main(void* host, int environment_ok);
// 0 when no stop is requested; else 1 with the worker's error, the owner context's first
// error, or 105 and *quit set.
int engine_stop_check(EngineHost* host, int* error, int* quit);
// Copies length bytes at a console address of the configuration's table blob: 1, or 0
// when the blob does not parse or the range is not inside it.
int engine_image_read(const EngineHost* host, uint32_t address, void* destination, uint64_t length);
