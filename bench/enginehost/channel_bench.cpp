// One frame's request cycle across two threads: the engine side posts, waits, takes the
// result item, reads the payload, gives the item and the slot back; the host side claims,
// completes with the payload, retires and resolves. One slot, so every iteration holds a
// whole cycle including the retirement of the one before.
//
// Counters: p50/p99/max of one cycle in microseconds (the target keeps p99 under 1 ms,
// the host's share of a 16.7 ms frame); actor_us, the NativeActor call round trip timed
// in the same run, and ratio, the mean cycle over it (target at most 4); allocations, the
// heap allocations made by either thread while the cycles ran (target 0; -1 in sanitizer
// builds, which keep their own allocator).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/support/native_actor_partner.h"
#include "enginehost/channels/request_channel.h"
#include "host/runtime/monotonic.h"
#include "bench/support/alloc_count.h"

static uint64_t allocations() { return bench_allocations() < 0 ? 0 : (uint64_t)bench_allocations(); }

namespace {

uint64_t now_ns() {
  uint64_t t = 0;
  monotonic_now_ns(&t);
  return t;
}

// The median of five batches, so one descheduled batch does not move the yardstick.
double actor_round_trip_ns() {
  NativeActorPartner partner;
  for (int i = 0; i < 200; i++) partner.call();
  const int kCalls = 1000;
  double batches[5];
  for (double& batch : batches) {
    uint64_t t0 = now_ns();
    for (int i = 0; i < kCalls; i++) partner.call();
    batch = (double)(now_ns() - t0) / kCalls;
  }
  std::sort(batches, batches + 5);
  return batches[2];
}

// The host side: serves the channel until told to stop, then seals and closes it.
struct Host {
  RequestChannel* channel = nullptr;
  std::atomic<int> ready{0};
  std::atomic<int> stop{0};
  std::atomic<int> failures{0};
  std::vector<unsigned char> frame;
  std::thread thread;

  void run(uint64_t payload) {
    frame.assign(payload, 0x5A);
    RequestChannelConfig config = {1, 1, 1, 1, payload, payload};
    if (request_channel_create(&channel, &config).code != REQUEST_OK) failures++;
    ready = 1;
    RequestCompletion done;
    memset(&done, 0, sizeof done);
    RequestResolution free_it;
    memset(&free_it, 0, sizeof free_it);
    free_it.release = 1;
    while (channel) {
      RequestClaim claim;
      RequestResult r = request_channel_claim(channel, &claim);
      if (r.code == REQUEST_NOTHING || r.code == REQUEST_SEALED) {
        if (stop.load()) {
          request_channel_seal(channel, REQUEST_SEAL_STOP);
          if (request_channel_close(&channel).code == REQUEST_OK) break;
        }
        std::this_thread::yield();
        continue;
      }
      if (r.code != REQUEST_OK) {
        failures++;
        std::this_thread::yield();
        continue;
      }
      if (claim.mode == REQUEST_CLAIM_EXECUTE) {
        r = request_channel_complete(channel, &claim, &done, frame.data(), frame.size());
      } else {
        r = request_channel_resolve(channel, &claim, &free_it);
      }
      if (r.code != REQUEST_OK) failures++;
    }
  }
};

void BM_ChannelFrameCycle(benchmark::State& state) {
  const uint64_t payload = (uint64_t)state.range(0);
  double actor_ns = actor_round_trip_ns();
  Host host;
  host.thread = std::thread([&] { host.run(payload); });
  while (!host.ready.load()) std::this_thread::yield();
  RequestProducer* endpoint = nullptr;
  if (!host.channel || request_channel_attach(host.channel, &endpoint).code != REQUEST_OK) {
    state.SkipWithError("channel set-up failed");
    host.stop = 1;
    host.thread.join();
    return;
  }
  std::vector<unsigned char> read_back(payload);
  std::vector<uint64_t> cycles;
  cycles.reserve(1u << 20);
  RequestDescriptor d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.kind = 9;
  uint64_t failures = 0;
  uint64_t allocations_before = allocations();
  uint64_t t_start = now_ns();
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    RequestTicket ticket;
    RequestItem item;
    memset(&item, 0, sizeof item);
    RequestResult r = request_channel_wait_slot(endpoint, REQUEST_WAIT_MAX_MS);
    if (r.code == REQUEST_OK) r = request_channel_post(endpoint, &d, &ticket);
    if (r.code == REQUEST_OK) r = request_channel_wait(endpoint, &ticket, REQUEST_WAIT_RESULT, REQUEST_WAIT_MAX_MS);
    if (r.code == REQUEST_OK) r = request_channel_take_item(endpoint, &ticket, &item);
    if (r.code == REQUEST_OK) r = request_channel_read_item(host.channel, &item, 0, read_back.data(), payload);
    if (r.code == REQUEST_OK) r = request_channel_release_item(host.channel, &item);
    if (r.code == REQUEST_OK) r = request_channel_release(endpoint, &ticket);
    if (r.code != REQUEST_OK) failures++;
    if (cycles.size() < cycles.capacity()) cycles.push_back(now_ns() - t0);
  }
  uint64_t elapsed = now_ns() - t_start;
  uint64_t allocated = allocations() - allocations_before;
  request_channel_wait_slot(endpoint, REQUEST_WAIT_MAX_MS);  // the last retirement
  request_channel_detach(&endpoint);
  host.stop = 1;
  host.thread.join();
  if (failures || host.failures.load()) state.SkipWithError("a channel call failed");
  std::sort(cycles.begin(), cycles.end());
  if (!cycles.empty()) {
    auto at = [&](double q) { return (double)cycles[(size_t)(q * (double)(cycles.size() - 1))] / 1000.0; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = (double)cycles.back() / 1000.0;
  }
  double cycle_ns = (double)elapsed / (double)std::max<uint64_t>(1, state.iterations());
  state.counters["actor_us"] = actor_ns / 1000.0;
  state.counters["ratio"] = cycle_ns / actor_ns;
#ifdef ZARN_BENCH_COUNTS_ALLOCATIONS
  state.counters["allocations"] = (double)allocated;
#else
  (void)allocated;
  state.counters["allocations"] = -1;
#endif
  state.SetBytesProcessed((int64_t)(state.iterations() * payload));
}
BENCHMARK(BM_ChannelFrameCycle)->Arg(4096)->Arg(1228800)->UseRealTime();

void BM_NativeActorCallRoundTrip(benchmark::State& state) {
  NativeActorPartner partner;
  for (auto _ : state) partner.call();
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_NativeActorCallRoundTrip)->UseRealTime();

}  // namespace
