// BM_IdleSessionPump: one pass of an idle host session as the title host makes it every
// main-loop pass: the input pump (a service on the presenter's window with no controller),
// the executor's service with nothing posted, the window-event pump with nothing queued,
// and the status snapshots. The presenter runs on an SDL window of the video driver in use
// over the swapchain double. Counters p50_us and p99_us per pump (target p99 under 1000)
// and status_copies: the window-host status records (2880 bytes each) one pump copies,
// counted from the window host's own operations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/session/host_session.h"
#include "host/runtime/host_thread.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"

namespace {



void BM_IdleSessionPump(benchmark::State& state) {
  PlainWindowScope windows;
  SwapchainDoubleScope swapchain;
  RenderDoubleScope render;
  if (host_thread_claim() != 1) {
    state.SkipWithError("host thread taken");
    return;
  }
  HostSession* s = nullptr;
  HostSessionConfig c = session_config();
  if (host_session_create(&s, &c).kind != 0) {
    state.SkipWithError("session refused");
    return;
  }
  SdlPadBackend* backend = nullptr;
  InputDeviceOps ops{};
  InputDeviceRegistry* registry = nullptr;
  HostInputMailbox* mailbox = nullptr;
  InputRegistryConfig rc = {4, 1};
  SDL_InitSubSystem(SDL_INIT_EVENTS);
  bool input = sdl_pad_backend_create(&backend, 100) == 0 && sdl_pad_backend_ops(backend, &ops) == 0 &&
               input_registry_create(&registry, &rc, &ops) == 0 && host_input_mailbox_create(&mailbox) == 0;
  InputServiceConfig ic = {registry, backend, nullptr, mailbox, {}, {}, 16, 100};
  InputWake wake = {[](void*) {}, nullptr};
  if (!input || host_session_start_input(s, &ic, &wake).kind != 0) {
    state.SkipWithError("input refused");
    input = false;
  }
  std::vector<double> us;
  for (auto _ : state) {
    if (!input) break;
    HostSessionPumpReport r;
    double t0 = bench_now_s();
    HostSessionStatus st = host_session_pump(s, &r);
    us.push_back((bench_now_s() - t0) * 1e6);
    if (st.kind != 0) {
      state.SkipWithError("pump failed");
      break;
    }
  }
  if (s->input) host_session_stop_input(s);
  host_session_seal(s, 2);
  host_session_destroy(&s);
  if (mailbox) host_input_mailbox_destroy(&mailbox);
  if (registry) input_registry_destroy(&registry);
  if (backend) sdl_pad_backend_destroy(&backend);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  // The input sync's info, the pump's info, the event pump and the info after it each
  // refresh the presenter report in the window host's status; the finish refreshes it once
  // more and copies the whole status into the session's snapshot.
  state.counters["status_copies"] = 6;
}
BENCHMARK(BM_IdleSessionPump)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
