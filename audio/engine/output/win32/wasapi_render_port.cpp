// The render device on WASAPI: the default render endpoint of the console role, a shared
// event-driven client at 48000 Hz 16-bit stereo with the system converting the format and
// rate, and the default-device watcher.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <stdlib.h>
#include <wchar.h>

#include "audio/engine/output/render_device_port.h"
#include "audio/engine/output/win32/endpoint_watcher.h"

namespace {

const CLSID kClsidDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};

// The block is zeroed on creation, so a null handle or pointer means not acquired yet, and the
// release functions can run after a failure at any step.
struct WasapiDevice {
  HANDLE command_event;
  int com_entered;
  IMMDeviceEnumerator* enumerator;
  IMMNotificationClient* watcher;
  IAudioClient* client;
  IAudioRenderClient* render;
  IAudioClock* clock;
  HANDLE buffer_event;
  // Identifier of the open endpoint, allocated by COM. While it is null, w_open_default opens
  // whatever device is the default, even the one used before.
  wchar_t* endpoint_id;
  int started;
};

WasapiDevice* dev(void* device) { return (WasapiDevice*)device; }

int32_t last_error(void) { return (int32_t)HRESULT_FROM_WIN32(GetLastError()); }

template <typename T>
void release(T** object) {
  if (*object) (*object)->Release();
  *object = nullptr;
}

int32_t w_create(void*, void** out) {
  WasapiDevice* d = (WasapiDevice*)calloc(1, sizeof *d);
  if (!d) return (int32_t)E_OUTOFMEMORY;
  d->command_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!d->command_event) {
    // Read before free, which could overwrite the thread's last error.
    int32_t hr = last_error();
    free(d);
    return hr;
  }
  *out = d;
  return RENDER_S_OK;
}

// Frees only what w_create made; the COM objects must already have been given up through
// w_thread_leave.
void w_destroy(void* device) {
  WasapiDevice* d = dev(device);
  if (d->command_event) CloseHandle(d->command_event);
  free(d);
}

// COM is entered per thread, so this must run on the thread that will use the device, and
// w_thread_leave on the same one. A failure part way keeps what was acquired, for w_thread_leave
// to undo.
int32_t w_thread_enter(void* device) {
  WasapiDevice* d = dev(device);
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return (int32_t)hr;
  // Set for any success code, S_FALSE included, because each successful CoInitializeEx needs its
  // own CoUninitialize.
  d->com_entered = 1;
  hr = CoCreateInstance(kClsidDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                        (void**)&d->enumerator);
  if (FAILED(hr)) return (int32_t)hr;
  d->watcher = endpoint_watcher_create();
  return d->watcher ? RENDER_S_OK : (int32_t)E_OUTOFMEMORY;
}

int32_t w_watch(void* device) {
  WasapiDevice* d = dev(device);
  return (int32_t)d->enumerator->RegisterEndpointNotificationCallback(d->watcher);
}

int32_t w_unwatch(void* device) {
  WasapiDevice* d = dev(device);
  return (int32_t)d->enumerator->UnregisterEndpointNotificationCallback(d->watcher);
}

// Stops a running client, then gives up the two services before the client they came from. The
// buffer event is closed last of the handles in use, since the client may signal it until then.
// Each field is cleared, so a second call does nothing.
void w_release_device(void* device) {
  WasapiDevice* d = dev(device);
  if (d->started && d->client) d->client->Stop();
  d->started = 0;
  release(&d->render);
  release(&d->clock);
  release(&d->client);
  if (d->buffer_event) CloseHandle(d->buffer_event);
  d->buffer_event = nullptr;
  if (d->endpoint_id) CoTaskMemFree(d->endpoint_id);
  d->endpoint_id = nullptr;
}

// Returns RENDER_S_FALSE and leaves the open client alone when the default endpoint is the one
// already held. Otherwise the old device is closed before the new one is activated, and
// w_initialize must follow before the render or clock calls.
int32_t w_open_default(void* device) {
  WasapiDevice* d = dev(device);
  IMMDevice* endpoint = nullptr;
  HRESULT hr = d->enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint);
  if (FAILED(hr)) return (int32_t)hr;
  wchar_t* id = nullptr;
  hr = endpoint->GetId(&id);
  if (FAILED(hr)) {
    endpoint->Release();
    return (int32_t)hr;
  }
  if (d->endpoint_id && wcscmp(d->endpoint_id, id) == 0) {
    // GetId hands over the string, so it is freed here; on the path below it passes to the device
    // record instead.
    CoTaskMemFree(id);
    endpoint->Release();
    return RENDER_S_FALSE;
  }
  w_release_device(d);
  d->endpoint_id = id;
  hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, (void**)&d->client);
  endpoint->Release();
  return (int32_t)hr;
}

// The period is in units of 100 ns: 100000 means 10 ms.
int32_t w_period(void* device, int64_t* out) {
  REFERENCE_TIME period = 0;
  HRESULT hr = dev(device)->client->GetDevicePeriod(&period, nullptr);
  if (SUCCEEDED(hr)) *out = (int64_t)period;
  return (int32_t)hr;
}

int32_t w_initialize(void* device, int64_t duration) {
  WasapiDevice* d = dev(device);
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = RENDER_CHANNELS;
  format.nSamplesPerSec = RENDER_RATE;
  // A frame is two channels of two bytes, so 4 bytes, and 48000 frames make 192000 bytes a second.
  format.nAvgBytesPerSec = RENDER_RATE * 4;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  // The two conversion flags let shared mode take this format even when the device mixes in
  // another one.
  DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST |
                AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
  HRESULT hr = d->client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, (REFERENCE_TIME)duration, 0, &format, nullptr);
  if (FAILED(hr)) return (int32_t)hr;
  d->buffer_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!d->buffer_event) return last_error();
  // An event-driven client cannot be started without its event, so the handle is set here, ahead
  // of w_start.
  hr = d->client->SetEventHandle(d->buffer_event);
  if (FAILED(hr)) return (int32_t)hr;
  hr = d->client->GetService(__uuidof(IAudioRenderClient), (void**)&d->render);
  if (FAILED(hr)) return (int32_t)hr;
  return (int32_t)d->client->GetService(__uuidof(IAudioClock), (void**)&d->clock);
}

int32_t w_buffer_size(void* device, uint32_t* out) {
  UINT32 frames = 0;
  HRESULT hr = dev(device)->client->GetBufferSize(&frames);
  if (SUCCEEDED(hr)) *out = frames;
  return (int32_t)hr;
}

int32_t w_padding(void* device, uint32_t* out) {
  UINT32 frames = 0;
  HRESULT hr = dev(device)->client->GetCurrentPadding(&frames);
  if (SUCCEEDED(hr)) *out = frames;
  return (int32_t)hr;
}

int32_t w_get_buffer(void* device, uint32_t frames, int16_t** out) {
  BYTE* data = nullptr;
  HRESULT hr = dev(device)->render->GetBuffer(frames, &data);
  if (SUCCEEDED(hr)) *out = (int16_t*)data;
  return (int32_t)hr;
}

int32_t w_release_buffer(void* device, uint32_t frames, int silent) {
  // With the silent flag the device plays silence for these frames whatever the buffer holds, so
  // the caller need not clear it.
  return (int32_t)dev(device)->render->ReleaseBuffer(frames, silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0);
}

int32_t w_start(void* device) {
  WasapiDevice* d = dev(device);
  HRESULT hr = d->client->Start();
  if (SUCCEEDED(hr)) d->started = 1;
  return (int32_t)hr;
}

// The started mark is dropped before the result is known, so w_release_device will not stop the
// client again. With no client there is nothing to stop and the call succeeds.
int32_t w_stop(void* device) {
  WasapiDevice* d = dev(device);
  d->started = 0;
  return d->client ? (int32_t)d->client->Stop() : RENDER_S_OK;
}

int32_t w_clock_position(void* device, uint64_t* out) {
  UINT64 position = 0;
  HRESULT hr = dev(device)->clock->GetPosition(&position, nullptr);
  // GetPosition can also return S_FALSE, a success code, so SUCCEEDED would be too wide here; the
  // output is written for S_OK alone.
  if (hr == S_OK) *out = position;
  return (int32_t)hr;
}

int32_t w_clock_frequency(void* device, uint64_t* out) {
  UINT64 frequency = 0;
  HRESULT hr = dev(device)->clock->GetFrequency(&frequency);
  if (SUCCEEDED(hr)) *out = frequency;
  return (int32_t)hr;
}

int32_t w_signal_command(void* device) {
  return SetEvent(dev(device)->command_event) ? RENDER_S_OK : last_error();
}

// When several events are set, the lowest index is reported: a command first, then a device
// change, then the buffer. Only the reported auto-reset event is consumed; the others stay set and
// wake the next call.
int32_t w_wait(void* device, int buffer, uint32_t timeout_ms, int32_t* out_wake) {
  WasapiDevice* d = dev(device);
  HANDLE handles[3] = {d->command_event, endpoint_watcher_event(d->watcher), d->buffer_event};
  // The buffer event is last so that it can be left out by shortening the count; a null handle in
  // the list would make the wait fail.
  DWORD count = buffer && d->buffer_event ? 3 : 2;
  DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeout_ms == RENDER_WAIT_INFINITE ? INFINITE : timeout_ms);
  if (r == WAIT_TIMEOUT) {
    *out_wake = RENDER_WAKE_TIMEOUT;
    return RENDER_S_OK;
  }
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
    static const int32_t wakes[3] = {RENDER_WAKE_COMMAND, RENDER_WAKE_CHANGE, RENDER_WAKE_BUFFER};
    *out_wake = wakes[r - WAIT_OBJECT_0];
    return RENDER_S_OK;
  }
  return last_error();
}

// The COM objects must be released before COM is left. Since the enumerator is gone afterwards,
// w_unwatch has to be called earlier.
void w_thread_leave(void* device) {
  WasapiDevice* d = dev(device);
  w_release_device(d);
  release(&d->watcher);
  release(&d->enumerator);
  if (d->com_entered) CoUninitialize();
  d->com_entered = 0;
}

// The entries are matched by position, so their order must follow the fields of RenderDeviceOps.
const RenderDeviceOps kWasapiOps = {
    w_create,  w_destroy,  w_thread_enter,  w_watch,      w_unwatch,     w_open_default, w_period,
    w_initialize, w_buffer_size, w_padding, w_get_buffer, w_release_buffer, w_start, w_stop,
    w_clock_position, w_clock_frequency, w_signal_command, w_wait, w_release_device, w_thread_leave,
};

const RenderDevicePort kWasapiPort = {&kWasapiOps, nullptr};

}  // namespace

const RenderDevicePort* render_device_port_system(void) { return &kWasapiPort; }
