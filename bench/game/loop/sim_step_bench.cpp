#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "tests/support/sim_doubles.h"

namespace {

const uint64_t kPeriod = 11111112ull;

struct StubActor {
  float position[4];
  float velocity[4];
};

void stub_world_step(SimRig* rig) {
  std::vector<StubActor>* actors = static_cast<std::vector<StubActor>*>(rig->world_data);
  for (StubActor& a : *actors) {
    for (int k = 0; k < 4; ++k) {
      a.velocity[k] = a.velocity[k] * 0.99f + 0.001f;
      a.position[k] += a.velocity[k] * (1.0f / 90.0f);
    }
  }
}

// Six riders (two on pads), the stub actors stepped or not, in step mode.
struct BenchSession {
  std::unique_ptr<SimRig, void (*)(SimRig*)> rig = sim_rig_make();
  std::vector<StubActor> actors;
  uint64_t step = 0;
  bool ok = false;

  explicit BenchSession(bool with_actors) {
    SimRig* r = rig.get();
    r->feed_period = kPeriod;
    actors.assign(2000, StubActor{});
    if (with_actors) {
      r->world_data = &actors;
      r->on_world_step = stub_world_step;
    }
    sim_rig_add_human(r, nullptr, 0, 0);
    sim_rig_add_human(r, nullptr, 1, 1);
    for (int32_t sel = 2; sel < 6; ++sel) sim_rig_add_computer(r, sel);
    r->session->phase = r->session->phase_check = RACE_PHASE_PRERACE;
    r->now = r->base + 1;
    sim_rig_feed(r, r->now);
    int32_t started = 0;
    ok = sim_step_request_start(r->ctx, r->base, r->token) == 0 && sim_step_start(r->ctx, &started) == 0 && started;
  }
  int run_one() {
    SimRig* r = rig.get();
    ++step;
    r->now = r->base + kPeriod * step + 1;
    sim_rig_feed(r, r->now);
    int32_t stepped = 0;
    int rc = sim_step_run(r->ctx, &stepped);
    return rc == 0 && stepped == 0 ? ZARN_EIO : rc;
  }
};

void run_steps(benchmark::State& state, bool with_actors) {
  BenchSession s(with_actors);
  if (!s.ok) {
    state.SkipWithError("start failed");
    return;
  }
  for (auto _ : state) {
    if (s.run_one() != 0) {
      state.SkipWithError("step failed");
      return;
    }
  }
}

// The whole step per 90 Hz tick: the budget is 11.1 ms, the share wanted under 10%
// (1.1 ms) with the 2,000 stub actors moved.
void sim_step_run_six_riders(benchmark::State& state) { run_steps(state, true); }
BENCHMARK(sim_step_run_six_riders);

// The simulation's own work alone (staging, leases, packets, claim, prepare, commit,
// finish): under 5% of the budget (555 us).
void sim_step_bookkeeping_six_riders(benchmark::State& state) { run_steps(state, false); }
BENCHMARK(sim_step_bookkeeping_six_riders);

// A capture near the 8 MiB limit: two riders of 10,300 packets each.
SimCapturePtr big_capture() { return sim_capture_make(2, 1, 10300); }

size_t written_size(const SimStepCapture* c) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  sim_step_capture_write(c, &bytes, &size);
  free(bytes);
  return size;
}

// The yardstick: one checksum pass over the same number of bytes.
void sim_capture_checksum_pass(benchmark::State& state) {
  SimCapturePtr c = big_capture();
  std::vector<uint8_t> bytes(written_size(c.get()), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(input_capture_hash(bytes.data(), bytes.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(sim_capture_checksum_pass);

// Within 2x of the checksum pass each.
void sim_capture_write_8mib(benchmark::State& state) {
  SimCapturePtr c = big_capture();
  size_t size = 0;
  for (auto _ : state) {
    uint8_t* bytes = nullptr;
    if (sim_step_capture_write(c.get(), &bytes, &size) != 0) {
      state.SkipWithError("write failed");
      return;
    }
    free(bytes);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}
BENCHMARK(sim_capture_write_8mib);

void sim_capture_read_8mib(benchmark::State& state) {
  SimCapturePtr c = big_capture();
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (sim_step_capture_write(c.get(), &bytes, &size) != 0) {
    state.SkipWithError("write failed");
    return;
  }
  for (auto _ : state) {
    SimCapturePtr back = sim_capture_alloc();
    if (sim_step_capture_read(bytes, size, back.get()) != 0) {
      state.SkipWithError("read failed");
      break;
    }
  }
  free(bytes);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}
BENCHMARK(sim_capture_read_8mib);

// The build walks the staged state at a paused clock; its packets are the bulk of it.
void sim_capture_build_full_queues(benchmark::State& state) {
  BenchSession s(false);
  if (!s.ok || s.run_one() != 0) {
    state.SkipWithError("start failed");
    return;
  }
  SimRig* r = s.rig.get();
  InputPortFrame held = test_port_record(24, 1.0f);
  for (int i = 0; i < 2; ++i) {
    InputPortBinding key = r->riders[i]->binding;
    key.frame = &held;
    for (uint32_t k = 0; k < 10300; ++k) sim_packet_queue_push(&r->riders[i]->queue, &key);
  }
  uint64_t at = r->now + 1;
  r->now = at + 1;
  if (sim_step_clock_pause(r->session, r->ctx->sim.capture == nullptr ? &r->ctx->sim : nullptr, at) != 0) {
    state.SkipWithError("pause failed");
    return;
  }
  for (auto _ : state) {
    SimCapturePtr c = sim_capture_alloc();
    if (sim_step_capture_build(r->session, &r->ctx->sim, at, c.get()) != 0) {
      state.SkipWithError("build failed");
      return;
    }
  }
}
BENCHMARK(sim_capture_build_full_queues);

}  // namespace
