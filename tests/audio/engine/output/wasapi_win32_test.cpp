// The WASAPI side of the render stream, under Wine or Windows: the default-device watcher
// as COM sees it, and a stream on the system's own audio.
#if defined(_WIN32)
#include <windows.h>

#include <gtest/gtest.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/engine/output/wasapi_stream.h"
#include "audio/engine/output/win32/endpoint_watcher.h"

namespace {

// Calls the default-device watcher directly through its COM interface, then runs a real stream
// whose callback writes silence and counts blocks. The watcher tests poll the change event with a
// zero timeout, so a signal has to be set by the time the notification call returns. Both halves
// compare the live watcher count with its value at the start, not with zero. The stream test
// passes on either outcome, since a machine may have no audio endpoint.
bool signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

struct Blocks {
  std::atomic<uint64_t> rendered{0};
};

int silence_render(void* argument, int16_t* buffer, uint32_t frames, uint32_t* written) {
  // Each frame holds two 16-bit samples, so 480 frames clear 960 values.
  for (uint32_t i = 0; i < frames * 2; ++i) buffer[i] = 0;
  *written = frames;
  ((Blocks*)argument)->rendered.fetch_add(1);
  return 0;
}
int quiet_commit(void*, uint32_t) { return 0; }
void quiet_abort(void*) {}

}  // namespace

TEST(WasapiWatcher, InterfacesAndCount) {
  long live = endpoint_watcher_live();
  IMMNotificationClient* w = endpoint_watcher_create();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(endpoint_watcher_live(), live + 1);
  void* out = (void*)1;
  EXPECT_EQ(w->QueryInterface(__uuidof(IUnknown), &out), S_OK);
  EXPECT_EQ(out, (void*)w);
  EXPECT_EQ(w->QueryInterface(__uuidof(IMMNotificationClient), &out), S_OK);
  EXPECT_EQ(out, (void*)w);
  // out still holds the watcher from the query above, so the null check below proves that a
  // refused query clears it.
  EXPECT_EQ(w->QueryInterface(__uuidof(IMMDeviceEnumerator), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // This refusal must not take a reference, or the count of 4 below would be 5.
  EXPECT_EQ(w->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
  EXPECT_EQ(w->AddRef(), 4u);  // 1 + the two interfaces handed out + this one
  EXPECT_EQ(w->Release(), 3u);
  EXPECT_EQ(w->Release(), 2u);
  EXPECT_EQ(w->Release(), 1u);
  EXPECT_EQ(endpoint_watcher_live(), live + 1);
  EXPECT_EQ(w->Release(), 0u);
  EXPECT_EQ(endpoint_watcher_live(), live);
}

TEST(WasapiWatcher, OnlyTheConsoleRenderDefaultSignals) {
  IMMNotificationClient* w = endpoint_watcher_create();
  ASSERT_NE(w, nullptr);
  HANDLE change = endpoint_watcher_event(w);
  struct Case {
    EDataFlow flow;
    ERole role;
    bool signals;
  } cases[] = {
      {eRender, eConsole, true},  {eRender, eMultimedia, false}, {eRender, eCommunications, false},
      {eCapture, eConsole, false}, {eAll, eConsole, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.flow * 10 + (int)c.role);
    EXPECT_EQ(w->OnDefaultDeviceChanged(c.flow, c.role, L"{0.0.0.00000000}.{test}"), S_OK);
    // The poll has to consume the signal: the first case sets the event, and the second expects it
    // clear with no reset in between.
    EXPECT_EQ(signalled(change), c.signals);
  }
  PROPERTYKEY key{};
  EXPECT_EQ(w->OnDeviceStateChanged(L"x", DEVICE_STATE_UNPLUGGED), S_OK);
  EXPECT_EQ(w->OnDeviceAdded(L"x"), S_OK);
  EXPECT_EQ(w->OnDeviceRemoved(L"x"), S_OK);
  EXPECT_EQ(w->OnPropertyValueChanged(L"x", key), S_OK);
  EXPECT_FALSE(signalled(change));
  // Reaching zero here shows that none of the notifications kept a reference.
  EXPECT_EQ(w->Release(), 0u);
}

// Wine's own audio either plays (blocks delivered for a second) or has no endpoint, in which
// case the start fails with the thread gone and nothing left behind.
TEST(WasapiStreamSystem, StartsOnTheSystemsAudioOrRefusesCleanly) {
  long live = endpoint_watcher_live();
  Blocks blocks;
  WasapiStream* stream = nullptr;
  int started = wasapi_start(&stream, silence_render, quiet_commit, quiet_abort, &blocks);
  if (started != 0) {
    EXPECT_EQ(started, WASAPI_SYSTEM_FAILURE);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(endpoint_watcher_live(), live);
    return;
  }
  ASSERT_EQ(wasapi_run(stream), 0);
  // Taken before the sleep, so the minute includes that first second; a slow device has the rest
  // to reach 8 blocks.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  while (blocks.rendered.load() < 8 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(blocks.rendered.load(), 8u);
  uint64_t frames = 0;
  EXPECT_EQ(wasapi_frames_played(stream, &frames), 0);
  EXPECT_EQ(wasapi_exit(stream), 0);
  EXPECT_EQ(wasapi_destroy(&stream), 0);
  EXPECT_EQ(endpoint_watcher_live(), live);
}
#endif
