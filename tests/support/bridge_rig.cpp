/*
 * Builds a bridge whose worker and sampling are replaced by flags and hand-published samples, and
 * takes it down again. bridge_rig_open sets those flags and bridge_rig_close clears them before
 * the real teardown calls could act on them. Destruction goes through a queue to one detached
 * thread that holds the host claim for the whole process, while the other calls run on the
 * caller's thread.
 */
#include "tests/support/bridge_rig.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "host/common/status.h"
#include "host/runtime/host_thread.h"

namespace {

// One thread for the whole process that holds the host claim and runs what it is given.
struct HostThread {
  std::mutex lock;
  std::condition_variable wake;
  // Points at the callers' own function objects. An entry stays in the queue while it runs, so its
  // absence tells the waiting caller that it has finished.
  std::deque<std::function<void()>*> work;
  std::thread thread;
  HostThread() {
    thread = std::thread([this] {
      host_thread_claim();
      for (;;) {
        std::unique_lock<std::mutex> l(lock);
        wake.wait(l, [this] { return !work.empty(); });
        std::function<void()>* fn = work.front();
        // The lock is released for the call so that other threads can queue work meanwhile; they
        // push at the back, which leaves this entry at the front for the pop below.
        l.unlock();
        (*fn)();
        l.lock();
        work.pop_front();
        wake.notify_all();
      }
    });
    thread.detach();
  }
};

HostThread& host() {
  // Never deleted, because the detached thread uses the mutex and queue for as long as the process
  // runs.
  static HostThread* h = new HostThread();  // lives until the process ends
  return *h;
}

}  // namespace

void bridge_rig_on_host(const std::function<void()>& fn) {
  HostThread& h = host();
  std::function<void()> copy = fn;
  std::unique_lock<std::mutex> l(h.lock);
  h.work.push_back(&copy);
  h.wake.notify_all();
  // The wake goes to all waiters, so each looks for the address of its own copy to tell its work
  // from that of others.
  h.wake.wait_for(l, std::chrono::seconds(30), [&] {
    for (std::function<void()>* f : h.work) {
      if (f == &copy) return false;
    }
    return true;
  });
}

// A failing step returns at once and leaves the rig partly built; bridge_rig_close copes with that
// through its checks for a null bridge, null pads and queue_ready.
int bridge_rig_open(BridgeRig* rig, bool bind, uint32_t session_input) {
  int rc = platform_mutex_init(&rig->queue.mutex);
  if (rc != 0) return rc;
  rig->queue_ready = 1;
  // A closed queue: nothing is ever sampled through it.
  rig->queue.closed = 1;
  for (PadState*& p : rig->pads) {
    int32_t r = 0;
    // A failure that left no status becomes ZARN_EIO, so that it can't be read as success.
    if (!pad_state_create(&p, &rig->queue, 16, 100, &r)) return r != 0 ? r : ZARN_EIO;
  }
  BridgeCallResult out;
  if (!engine_bridge_create(&rig->bridge, &rig->title, &out)) return out.error;
  rc = engine_bridge_host_open_pads(rig->bridge, rig->pads, session_input);
  if (rc != 0) return rc;
  rig->bridge->source_started = 1;  // stands in for the worker
  if (!engine_bridge_attach_input(rig->bridge, &out)) return out.error;
  if (!engine_bridge_open_ports(rig->bridge, &out)) return out.error;
  if (bind) rig->bridge->bound = 1;  // stands in for the worker's bind
  return 0;
}

// With present 5 and level 100, ports 0 and 2 get button 1, analog 100 and axis 12800. The highest
// level, 255, gives 32640, which still fits the 16-bit axis.
int bridge_rig_publish(BridgeRig* rig, uint64_t start_ns, uint64_t end_ns, uint32_t present, uint8_t level,
                       uint64_t tag) {
  PadSampleSet set;
  memset(&set, 0, sizeof(set));
  for (uint32_t p = 0; p < PAD_PORTS; ++p) {
    // A skipped port keeps the zero record size from the memset, which marks it as having no
    // record.
    if (!(present & (1u << p))) continue;
    set.status[p].record_size = PAD_RECORD_SIZE;
    set.records[p].digital[0] = level != 0 ? 1 : 0;
    set.records[p].analog[0] = level;
    set.records[p].axes[0] = static_cast<int16_t>(level * 128);
  }
  set.start_ns = start_ns;
  set.end_ns = end_ns;
  set.tag = tag;
  set.sampled = PAD_PORTS;
  set.complete = 1;
  EngineBridge* b = rig->bridge;
  PadStatus st;
  platform_mutex_lock(&b->input_lock);
  int clean = input_sample_channel_publish(&b->sample_channel, &set, &st);
  platform_mutex_unlock(&b->input_lock);
  return clean ? 0 : ZARN_EIO;
}

// Goes on after a failure so that the rest is still released, and returns the first error met.
int bridge_rig_close(BridgeRig* rig) {
  int first = 0;
  EngineBridge* b = rig->bridge;
  if (b != nullptr) {
    BridgeCallResult out;
    while (b->borrow_count.load() != 0) engine_bridge_port_return(b);
    // A bound flag without a frame owner was set by bridge_rig_open and not by a real bind, so it
    // is cleared and the unbind is skipped.
    if (b->bound && b->frame_owner == nullptr) b->bound = 0;
    if (b->bound && !engine_bridge_unbind(b, &out)) first = out.error;
    if (!b->engine_closed && !engine_bridge_close(b, &out) && first == 0) first = out.error;
    b->source_started = 0;
    b->session_input = 0;  // the rig's pads are its own, not a session's
    EngineBridgeHostResult r;
    int rc = 0;
    bridge_rig_on_host([&] { rc = engine_bridge_host_destroy(&rig->bridge, &rig->title, &r); });
    if (rc != 0 && first == 0) first = rc;
  }
  // The pads go after the bridge that was opened over them, and the queue's mutex after the pads
  // that were created with the queue.
  for (PadState*& p : rig->pads) {
    PadStatus st;
    if (p != nullptr) pad_state_destroy(&p, &st);
  }
  if (rig->queue_ready) platform_mutex_destroy(&rig->queue.mutex);
  rig->queue_ready = 0;
  return first;
}

void bridge_bind_from_worker(SourceJob* job) {
  // Valid because the SourceJob is the first member of BridgeBindJob.
  BridgeBindJob* j = reinterpret_cast<BridgeBindJob*>(job);
  engine_bridge_bind(j->bridge, job, &j->result);
  // Stored last, so a thread that sees ran set can also read the finished result.
  j->ran.store(1);
}

// One step may consume several entries, so the total can pass count. A count of 0 succeeds without
// a step.
bool bridge_consume(EngineBridge* bridge, uint32_t count) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint32_t seen = 0;
  while (seen < count && std::chrono::steady_clock::now() < limit) {
    uint32_t consumed = 0;
    if (engine_bridge_sample_step(bridge, &consumed) != 0) return false;
    seen += consumed;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seen >= count;
}
