// GameLoop: the engine thread's main loop once start-up is done.
//
// It runs one EngineProcess at a time and switches to the one queued in next, which loads
// on the SourceWorker while the current process keeps updating and drawing. Each loop call
// paces updates (one per input frame taken, at most the catch-up limit before a draw),
// the fixed steps the process announces and one draw. With ZARN_PROFILE_TIMESERIES "1"
// every call and every wait writes a trace line; otherwise tracing reads no clock.
#pragma once

#include <stdint.h>

#include "game/loop/engine_process.h"
#include "game/loop/game_neighbours.h"
#include "host/services/host_context.h"
#include "host/services/source_worker.h"

struct EngineBridge;

// The worker and bridge calls the loop makes. game_loop_links_default() holds the
// worker's own functions; a test gives the loop a worker and an input ring of its own.
struct GameLoopLinks {
  void* context;
  int (*source_worker_submit)(void* context, SourceWorker* worker, EngineProcess* process, int* error);
  EngineProcess* (*source_worker_current_job)(void* context, SourceWorker* worker);
  int (*source_worker_error)(void* context, SourceWorker* worker);
  int (*source_worker_wait_event)(void* context, SourceWorker* worker, int* error);
  // result: 0 an event, 1 the deadline, 2 stopping.
  int (*source_worker_wait_until)(void* context, SourceWorker* worker, uint64_t deadline_ns, int* result,
                                  int* error);
  int (*source_worker_service_call)(void* context, SourceWorker* worker, int* error);
  SourceWorker* (*engine_bridge_source_worker)(void* context, EngineBridge* bridge);
  // The port's input record; null while input is closed.
  const void* (*engine_bridge_port_frame)(void* context, EngineBridge* bridge, uint32_t port);
  int (*engine_bridge_input_poll)(void* context, EngineBridge* bridge, uint32_t* taken);
  int (*engine_bridge_input_take_until)(void* context, EngineBridge* bridge, uint64_t limit_ns,
                                        uint32_t* taken);
  int (*engine_bridge_input_next_time)(void* context, EngineBridge* bridge, uint64_t* time_ns);
  // The number of frames jumped over.
  uint32_t (*engine_bridge_input_skip_to_latest)(void* context, EngineBridge* bridge);
  int (*engine_bridge_binding_state)(void* context, EngineBridge* bridge);
  int (*engine_bridge_deadline_passed)(void* context, EngineBridge* bridge, uint64_t deadline_ns);
};

// The SourceWorker's functions; the bridge entries answer 129 (null, nothing skipped)
// until the engine bridge's intake exists.
const GameLoopLinks* game_loop_links_default(void);
// The worker's functions and the engine bridge's intake: the links of the program's loop.
// The bridge entries take a real EngineBridge.
const GameLoopLinks* game_loop_links_bridge(void);

enum : uint32_t {
  GAME_LOOP_RUNNING = 0,
  GAME_LOOP_LOADING = 1,
  GAME_LOOP_SWITCHING = 2,
  GAME_LOOP_FINAL_STOP = 3,
};

struct GameLoop {
  EngineBridge* bridge;
  SourceWorker* source;
  HostContext* host;
  EngineProcess* current;
  EngineProcess* next;  // whoever queues a process stores it here while it is empty
  // The current process's destroy asked to be called again (EAGAIN, not done): the next
  // step calls it again instead of quiescing and stopping once more.
  uint32_t destroy_pending;
  LoadMeter meter;
  uint32_t update_count;  // the game's frame counter
  int32_t step_rate;
  int32_t catch_up_limit;
  float rate_scale;
  float draw_rate;
  float draw_rate_keep;
  float step_seconds;
  uint8_t retail_draw_policy;
  uint32_t state;
  const int32_t* stop_request;  // the engine host's quit word
  uint32_t stopped;             // 1 when the loop ended with 105 for the stop request
  // Not part of the loop's own state: where its neighbours are reached.
  const GameLoopLinks* links;
  const GameNeighbours* neighbours;
};

// Engine thread. 0 for a null argument or off the host's owner thread. Zeroes the loop,
// stores bridge and host and reaches the worker, the bridge and the neighbours through
// game_loop_links_default() and game_neighbours_unbuilt() until the caller replaces them.
int game_loop_init(GameLoop* loop, EngineBridge* bridge, HostContext* host);
// Stores the bridge's worker; 0 when one is bound already or the bridge has none yet.
int game_loop_bind_source(GameLoop* loop);
// Begins first, then runs loop calls until a failure, a stop or the final stop. 1 when
// the final stop cleared running; 0 with *status.
int game_loop_run(GameLoop* loop, EngineProcess* first, int* status);
// Loads and starts first, which must be the queued next process.
int game_loop_begin(GameLoop* loop, EngineProcess* first, int* status);
// One loop call in its trace: 1 after a draw or after the final stop (running cleared);
// 0 with *status, 105 for an orderly stop.
int game_loop_frame(GameLoop* loop, int* running, int* status);
// One loop call without the trace.
int game_loop_step(GameLoop* loop, int* running, int* status);
