// A host session's pieces for tests and benchmarks: SDL windows of the video driver in
// use that a presenter may open (reported as the system's own driver and made without a
// Vulkan surface, so the dummy driver serves), the configurations of a windowed session
// over the executor's render core double and the swapchain double, window events pushed
// into SDL's own queue, and the engine thread's producer that posts into the session's
// channel.
#pragma once

#include <SDL2/SDL.h>
#include <stdint.h>

#include <vector>

#include "enginehost/present/presenter.h"
#include "enginehost/present/presenter_host.h"
#include "enginehost/session/host_session.h"
#include "tests/support/thread_runner.h"

// SDL's window system as seen by a presenter that may open its window on any driver.
class PlainWindowScope {
 public:
  PlainWindowScope();
  ~PlainWindowScope();

 private:
  WindowSystem table_;
  const WindowSystem* previous_;
};

PresenterConfig session_presenter_settings(uint32_t width = 640, uint32_t height = 480);
WindowHostConfig session_window_host_config(uint32_t capacity = 8);
HostSessionConfig session_config(uint32_t seal_mode = 2, uint32_t capacity = 8);

// false when SDL's queue refused the event.
bool session_push_window_event(uint32_t window_id, uint8_t event, int32_t data1 = 0, int32_t data2 = 0);
// Window events waiting in SDL's queue for that window.
int session_sdl_window_events(uint32_t window_id);

// The engine thread's side: a producer endpoint on a thread of its own.
class SessionProducer {
 public:
  explicit SessionProducer(HostSession* s) : s_(s) {}
  ~SessionProducer() { close(); }
  RequestResult open();
  void close();
  bool post(uint32_t type, std::vector<uint32_t> args, RequestTicket* key);
  // Takes the result of the served request and gives its slot back.
  bool give_back(const RequestTicket& key, ExecutorResolution* out = nullptr);
  // Gives back a slot whose result is not taken (an aborted request).
  bool release(const RequestTicket& key);
  RequestProducer* endpoint() const { return endpoint_; }

 private:
  HostSession* s_;
  ThreadRunner thread_;
  RequestProducer* endpoint_ = nullptr;
  uint64_t core_ = 0;
  uint64_t target_ = 0;
};
