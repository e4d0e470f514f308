// EngineBridgeHost: the engine thread's record that holds the engine bridge.
//
// It creates the bridge, starts the 60 Hz tick source (the bridge's SourceWorker) and the
// game loop's link to it, brings the bridge's input up and down in a fixed order with the
// host thread, runs the game loop, and takes everything down again during retirement.
// Each take-down step records its completion, so a step that fails resumes on the next
// retirement pass. The bridge, the title host's bridge requests, the game loop and the
// input maps are reached through a table of neighbour operations.
#pragma once

#include <stdint.h>

#include "host/services/engine_services.h"
#include "host/services/source_worker.h"

struct EngineBridge;
struct TitleHost;

// The parts of a title host status the bridge host reads.
struct BridgeTitleStatus {
  int32_t code;    // 0, 4 and 9 are not failures
  int32_t native;  // errno value
};

enum : int32_t {
  BRIDGE_REQUEST_OPEN_INPUT = 1,
  BRIDGE_REQUEST_RELEASE = 2,
  BRIDGE_REQUEST_RETIRE_INPUT = 3,
};

struct BridgeCallResult {
  int32_t ok;
  int32_t error;
};

// The details of an input map that is not ready.
struct BridgeInputMapError {
  int32_t error;
  int32_t detail;
  const void* map;
};

struct BridgeStatus {
  int32_t code;
  int32_t done;
  int32_t error;
  int32_t operation_error;
  int32_t cleanup_error;
  int32_t released;
  BridgeTitleStatus title;
  int32_t request_done;
  int32_t request_native;
  BridgeInputMapError input_map;
};

// A process the game loop runs; opaque here.
struct EngineProcess;

// Operations of the bridge's neighbours. Every entry must be filled.
struct EngineBridgeNeighbours {
  void* context;
  int32_t (*bridge_create)(void* context, EngineBridge** slot, TitleHost* title, BridgeStatus* status);
  int32_t (*bridge_start_tick_source)(void* context, EngineBridge* bridge, TimerService* timers,
                                      uint32_t rate, int32_t* error);
  SourceWorker* (*bridge_source_worker)(void* context, EngineBridge* bridge);
  void (*bridge_attach_input)(void* context, EngineBridge* bridge, BridgeCallResult* result);
  void (*bridge_open_frames)(void* context, EngineBridge* bridge, BridgeCallResult* result);
  void (*bridge_bind_frames)(void* context, EngineBridge* bridge, SourceJob* job, BridgeCallResult* result);
  void (*bridge_unbind_frames)(void* context, EngineBridge* bridge, BridgeCallResult* result);
  void (*bridge_close_input)(void* context, EngineBridge* bridge, BridgeCallResult* result);
  int32_t (*bridge_stop_tick_source)(void* context, EngineBridge* bridge, BridgeStatus* status,
                                     SourceWorkerErrors* errors);
  // Posts a bridge request to the host thread and waits until it ran; the host clears the
  // bridge slot on a release. request_done reports whether it was executed.
  BridgeTitleStatus (*title_bridge_request)(void* context, TitleHost* title, int32_t kind,
                                            EngineBridge** bridge_slot, int32_t focused, int32_t first_limit,
                                            int32_t second_limit, int32_t* request_done);
  int32_t (*game_loop_init)(void* context, EngineBridge* bridge, HostContext* host_context);
  int32_t (*game_loop_run)(void* context, EngineProcess* process, BridgeStatus* status);
  // Input maps: 1 when loaded; otherwise the failing map's details.
  int32_t (*input_maps_ready)(void* context, BridgeInputMapError* error);
  int32_t (*input_maps_in_use)(void* context);
  int32_t (*input_map_set_bind_pads)(void* context, EngineBridge* bridge);
  int32_t (*input_map_set_release)(void* context);
};

// The neighbours that are not built yet: every operation answers 129.
const EngineBridgeNeighbours* engine_bridge_neighbours_unbuilt(void);

struct EngineBridgeHost {
  TitleHost* title;
  EngineServices* services;
  EngineBridge* bridge;
  // The game loop's link: its bridge and the bridge's worker.
  EngineBridge* loop_bridge;
  SourceWorker* loop_worker;
  const uint32_t* stop_requested;
  uint32_t stop;
  const EngineBridgeNeighbours* neighbours;
  uint32_t input_started;
  uint32_t input_confirmed;
  uint32_t frames_bound;
  uint32_t input_closed;
  uint32_t input_retired;
  uint32_t loop_failed;
  uint32_t loop_completed;
  int32_t first_error;
};

// Each returns 1 on success; 0 with the status code set (0 without touching the status
// when the holder or the status is missing).
int engine_bridge_start(EngineBridgeHost* holder, TitleHost* title, EngineServices* services,
                        BridgeStatus* status);
int engine_bridge_input_start(EngineBridgeHost* holder, int32_t focused, int32_t first_limit,
                              int32_t second_limit, BridgeStatus* status);
int engine_bridge_input_confirm(EngineBridgeHost* holder, BridgeStatus* status);
int engine_bridge_bind_input(EngineBridgeHost* holder, SourceJob* job, BridgeStatus* status);
int engine_bridge_run(EngineBridgeHost* holder, EngineProcess* process, BridgeStatus* status);
int engine_bridge_stop_worker(EngineBridgeHost* holder, BridgeStatus* status);
int engine_bridge_input_stop(EngineBridgeHost* holder, BridgeStatus* status);
int engine_bridge_stop(EngineBridgeHost* holder, BridgeStatus* status);
int engine_bridge_input_error(EngineBridgeHost* holder, BridgeStatus* status);

// The drain of a stopping worker: one owner pump pass of the file service (the data).
void engine_bridge_drain_files(void* file_service, int32_t* error, int32_t* second);
