// A game-data service over the synthetic game databases with a scripted game module, and a
// SourceWorker whose jobs call the service from the worker thread while the test thread
// serves their hand-offs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "files/gamedata/game_data.h"
#include "host/common/status.h"
#include "host/runtime/timer_service.h"
#include "tests/files/gamedata/gamedata_fixture.h"
#include "tests/support/game_module_double.h"

struct WorkerHarness {
  struct Beat {
    StepAccumulator acc = {};
  } beat;
  TimerService* timers = nullptr;
  SourceWorker* worker = nullptr;
  struct Job {
    SourceJob job = {};
    std::function<void()> body;
  } job;

  WorkerHarness() {
    static const StepAccumulatorOps ops = {[](StepAccumulator*) {}};
    beat.acc.ops = &ops;
    beat.acc.steps_per_tick = 1.0f;
    int error = 0;
    EXPECT_TRUE(timer_service_create(&timers, &error)) << error;
    EXPECT_TRUE(source_worker_create(&worker, timers, &beat.acc, 60, &error)) << error;
  }
  ~WorkerHarness() {
    int error = 0;
    if (worker) {
      EXPECT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
    }
    if (timers) {
      EXPECT_TRUE(timer_service_destroy(&timers, &error)) << error;
    }
  }
  // Submits the body as the worker's job; before_serving runs on this thread once the job
  // is under way, then this thread serves the job's owner calls until it ends.
  bool run(std::function<void()> body, std::function<void()> before_serving = nullptr) {
    job.body = std::move(body);
    job.job.run = [](SourceJob* j) { ((Job*)j)->body(); };
    int error = 0;
    if (!source_worker_submit(worker, &job.job, &error)) return false;
    if (before_serving) before_serving();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (source_worker_current_job(worker)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!source_worker_wait_event(worker, &error)) return false;
      if (!source_worker_service_call(worker, &error)) return false;
    }
    return true;
  }
  // Waits (bounded) until the running job has posted an owner call.
  bool wait_posted() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      platform_mutex_lock(&worker->mutex);
      bool posted = worker->call_posted != 0;
      platform_mutex_unlock(&worker->mutex);
      if (posted) return true;
      platform_thread_yield();
    }
    return false;
  }
};

struct GameDataFixture {
  GameModuleDoubleScope scope;
  GameDataSet data;
  GameDataVolume volume;
  ModuleDouble module;
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;

  // Creates the service over the data as it stands; false on any failure.
  bool start() {
    volume.start(data.files());
    if (::testing::Test::HasFatalFailure()) return false;
    high_scores.tables[3][1].score = 777;
    for (uint32_t i = 0; i < 22; ++i) {
      locations.entries[i].key = 100 + i;
      locations.entries[i].count = 1000 + i;
    }
    int error = 0;
    return game_data_create(&service, volume.service, &priority, &module, &options, &session, &high_scores,
                            &locations, &error) == 1;
  }
  uint8_t enable(uint32_t section) const { return service->sections[section][0]; }
  ~GameDataFixture() {
    int error = 0;
    if (service) {
      module.gameplay_current = false;
      EXPECT_TRUE(game_data_destroy(&service, &error)) << error;
    }
  }
};
