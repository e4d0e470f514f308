// Scripted neighbours of the game loop: a process whose nine slots follow a script and
// count their calls, a worker whose deadline wait advances a hand-stepped clock, a ring of
// 30 timestamped input frames, and a load meter that counts its steps.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "game/loop/game_loop.h"
#include "tests/support/manual_clock.h"

struct LoopProcessScript {
  // Answers; a deque entry is used once, then the fixed value holds.
  int32_t destroy_error = 0;
  uint32_t destroy_done = 1;
  int32_t stop_error = 0;
  uint32_t stop_done = 1;
  int32_t quiesce_error = 0;
  std::deque<uint32_t> quiesce_ready;  // empty: ready
  int32_t start_error = 0;
  int32_t update_error = 0;
  uint32_t drew = 1;
  int32_t next_wait_error = 0;
  uint32_t kind = 0;
  uint64_t deadline = 0;  // absolute; 0 none
  uint64_t render = 0;
  // Step: each answer is {error, done, not_now}; empty: done.
  std::deque<EngineStepResult> steps;
  int32_t capture_error = 0;
  std::deque<int32_t> submitted;  // empty: 0
  uint64_t wake = 0;
  int32_t load_status = 0;
};

struct LoopProcess {
  EngineProcess header;  // first
  EngineProcessOps ops;
  LoopProcessScript script;
  const char* name = "process";
  std::vector<std::string>* journal = nullptr;  // shared call record "name.slot"
  uint32_t destroys = 0, stops = 0, quiesces = 0, starts = 0, updates = 0, draws = 0;
  uint32_t waits = 0, step_calls = 0, captures = 0, loads = 0;
};

// Fills all nine slots; with_step / with_capture / with_wait decide the optional ones.
void loop_process_init(LoopProcess* p, const char* name, bool with_wait, bool with_step, bool with_capture);

struct LoopLinksDouble {
  GameLoopLinks links;  // first; context is this double
  ManualClock* clock = nullptr;
  // Input ring: the sample times of delivered frames; taken ones are popped.
  std::deque<uint64_t> pending;
  uint32_t ring_capacity = 30;
  uint64_t frames_taken = 0;
  uint32_t skipped_total = 0;
  int32_t poll_error = 0;
  int32_t take_error = 0;  // answered instead of a frame
  int32_t next_time_error = 0;
  int32_t binding = 0;
  int32_t deadline_passed = 0;  // answer when the clock is past the deadline
  bool port_open = true;
  // Worker.
  SourceWorker* worker = reinterpret_cast<SourceWorker*>(0x1000);
  EngineProcess* job = nullptr;
  uint32_t job_polls = 0;  // current_job answers the job this many more times, then null
  int32_t worker_error = 0;
  int32_t submit_error = 0;
  int32_t service_error = 0;
  int32_t wait_result = 1;  // deadline reached
  uint32_t submits = 0, event_waits = 0, services = 0;
  std::vector<uint64_t> deadlines;
  // Runs the job's load entry on submit (the worker's thread is not needed for that).
  bool run_load_on_submit = true;
  // Frames delivered per event wait (a host sampling pads meanwhile).
  uint32_t frames_per_event = 0;
};

void loop_links_double_init(LoopLinksDouble* d, ManualClock* clock);
// Delivers n frames sampled at the current clock time (oldest dropped beyond 30).
void loop_links_deliver(LoopLinksDouble* d, uint32_t n);

struct MeterDouble {
  GameGraphicsOps ops;
  GameNeighbours neighbours;
  std::vector<float> inits;
  uint32_t steps = 0;
  int32_t step_error = 0;
};
void meter_double_init(MeterDouble* m);
