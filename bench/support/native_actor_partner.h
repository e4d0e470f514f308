// A NativeActor owned by a thread of its own that pumps it, so a benchmark can time the
// cross-thread call round trip, the yardstick the engine's hand-offs are measured against.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/common/status.h"
#include "host/runtime/native_actor.h"

class NativeActorPartner {
 public:
  NativeActorPartner() {
    owner_ = std::thread([this] {
      int error = 0;
      {
        std::lock_guard<std::mutex> guard(ready_lock_);
        native_actor_create(&actor_, &error);
      }
      ready_.notify_all();
      while (!stop_.load()) native_actor_pump_wait(actor_, 1, &error);
      // The last caller may still be leaving; destroy refuses with ZARN_EBUSY until it has.
      while (!native_actor_destroy(&actor_, &error) && error == ZARN_EBUSY) native_actor_pump(actor_, &error);
    });
    std::unique_lock<std::mutex> guard(ready_lock_);
    ready_.wait(guard, [&] { return actor_ != nullptr; });
  }

  ~NativeActorPartner() {
    stop_ = 1;
    call();  // wakes the owner to see stop
    owner_.join();
  }

  // One call run on the owner thread; 1 when it ran.
  int call() {
    int error = 0;
    return native_actor_call(actor_, bump, &counter_, &error);
  }

 private:
  static void bump(void* data) { ++*(uint64_t*)data; }

  NativeActor* actor_ = nullptr;
  std::atomic<int> stop_{0};
  std::mutex ready_lock_;
  std::condition_variable ready_;
  uint64_t counter_ = 0;
  std::thread owner_;
};
