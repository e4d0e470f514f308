/*
 * Turns the system's notice of a new default playback device into an auto-reset event that a
 * waiting thread can watch. The object counts its own references and owns the event, so the last
 * Release closes the handle and frees the memory. The other notifications are answered with S_OK
 * and have no effect. A process-wide counter rises on creation and falls on destruction.
 */
#include "audio/engine/output/win32/endpoint_watcher.h"

#include <stdlib.h>

#include <new>

namespace {

LONG g_live = 0;

class EndpointWatcher final : public IMMNotificationClient {
 public:
  explicit EndpointWatcher(HANDLE change) : count_(1), change_(change) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IMMNotificationClient))) {
      *out = static_cast<IMMNotificationClient*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&count_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object no longer exists once the branch below
    // has run.
    LONG left = InterlockedDecrement(&count_);
    if (left == 0) {
      CloseHandle(change_);
      // The memory came from malloc with placement new, so the destructor is run by hand and the
      // block goes back through free.
      this->~EndpointWatcher();
      free(this);
      InterlockedDecrement(&g_live);
    }
    return (ULONG)left;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return added_or_removed(id); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return added_or_removed(id); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    // Signals that arrive before the waiter wakes merge into one, so a wake means at least one
    // change.
    if (flow == eRender && role == eConsole) SetEvent(change_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  HANDLE change() const { return change_; }

 private:
  // A new default device is announced by OnDefaultDeviceChanged itself.
  HRESULT added_or_removed(LPCWSTR) { return S_OK; }

  LONG count_;
  HANDLE change_;
};

}  // namespace

IMMNotificationClient* endpoint_watcher_create(void) {
  HANDLE change = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!change) return nullptr;
  void* raw = malloc(sizeof(EndpointWatcher));
  if (!raw) {
    CloseHandle(change);
    return nullptr;
  }
  InterlockedIncrement(&g_live);
  return new (raw) EndpointWatcher(change);
}

HANDLE endpoint_watcher_event(IMMNotificationClient* watcher) {
  return watcher ? static_cast<EndpointWatcher*>(watcher)->change() : nullptr;
}

// Exchanging 0 for 0 leaves the counter as it is and reads it atomically.
long endpoint_watcher_live(void) { return InterlockedCompareExchange(&g_live, 0, 0); }
