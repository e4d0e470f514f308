#include "host/platform/thread.h"

#include <errno.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/platform/win32/win32_util.h"

#include <mmsystem.h>

static_assert(sizeof(HANDLE) <= sizeof(((PlatformThread*)nullptr)->storage), "a thread handle fits");

namespace {

struct ThreadStart {
  PlatformThreadMain main_fn;
  void* argument;
};

// Started through the C runtime, so its per-thread state is set up and released.
unsigned __stdcall thread_trampoline(void* raw) {
  ThreadStart start = *(ThreadStart*)raw;
  free(raw);
  start.main_fn(start.argument);
  return 0;
}

std::atomic<int> g_fine_timers{0};

}  // namespace

int platform_thread_start(PlatformThread* thread, PlatformThreadMain main_fn, void* argument) {
  if (!thread || !main_fn || thread->started) return ZARN_EINVAL;
  ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
  if (!start) return ZARN_ENOMEM;
  start->main_fn = main_fn;
  start->argument = argument;
  errno = 0;
  uintptr_t handle = _beginthreadex(nullptr, 0, thread_trampoline, start, 0, nullptr);
  if (handle == 0) {
    int rc = errno == EAGAIN ? ZARN_EAGAIN : errno == ENOMEM ? ZARN_ENOMEM : ZARN_EAGAIN;
    free(start);
    return rc;
  }
  memset(thread->storage, 0, sizeof thread->storage);
  HANDLE h = (HANDLE)handle;
  memcpy(thread->storage, &h, sizeof h);
  thread->started = 1;
  return ZARN_OK;
}

int platform_thread_join(PlatformThread* thread) {
  if (!thread || !thread->started) return ZARN_EINVAL;
  HANDLE h;
  memcpy(&h, thread->storage, sizeof h);
  DWORD w = WaitForSingleObject(h, INFINITE);
  if (w != WAIT_OBJECT_0) return w == WAIT_FAILED ? win32_last_status() : ZARN_EIO;
  int rc = CloseHandle(h) ? ZARN_OK : win32_last_status();
  memset(thread, 0, sizeof *thread);
  return rc;
}

uintptr_t platform_thread_identity(void) { return (uintptr_t)GetCurrentThreadId(); }

int platform_thread_yield(void) {
  // FALSE only says that no other thread was ready to run.
  (void)SwitchToThread();
  return ZARN_OK;
}

uint32_t platform_process_id(void) { return (uint32_t)GetCurrentProcessId(); }

int platform_thread_min_timer_slack(void) {
  // Timed waits end on the system's timer tick (15.6 ms by default); the finest tick is
  // asked for once for the whole process and kept until it ends.
  if (g_fine_timers.exchange(1) == 0 && timeBeginPeriod(1) != TIMERR_NOERROR) {
    g_fine_timers.store(0);
    return ZARN_ENOTSUP;
  }
  return ZARN_OK;
}

// Thread-local keys: a TLS slot per key for the values, and one fiber-local slot whose
// callback runs when a thread that stored a value ends, calling the destructors of the
// keys still alive (a deleted key's destructor no longer runs, as the interface says).
namespace {

struct KeySlot {
  DWORD tls;
  PlatformThreadKeyDestructor destructor;
  bool live;
};
const uint32_t kMaxKeys = 128;
KeySlot g_keys[kMaxKeys];
SRWLOCK g_keys_lock = SRWLOCK_INIT;
INIT_ONCE g_exit_once = INIT_ONCE_STATIC_INIT;
DWORD g_exit_slot = FLS_OUT_OF_INDEXES;

void WINAPI on_thread_exit(void*) {
  // Destructors may store values again; a few passes, as the other side makes.
  for (int pass = 0; pass < 4; ++pass) {
    bool ran = false;
    for (uint32_t i = 0; i < kMaxKeys; ++i) {
      AcquireSRWLockShared(&g_keys_lock);
      KeySlot slot = g_keys[i];
      ReleaseSRWLockShared(&g_keys_lock);
      if (!slot.live || !slot.destructor) continue;
      void* value = TlsGetValue(slot.tls);
      if (!value) continue;
      TlsSetValue(slot.tls, nullptr);
      slot.destructor(value);
      ran = true;
    }
    if (!ran) break;
  }
}

BOOL CALLBACK make_exit_slot(PINIT_ONCE, PVOID, PVOID*) {
  g_exit_slot = FlsAlloc(on_thread_exit);
  return TRUE;
}

// The slot of a created key, or null.
const KeySlot* key_slot(const PlatformThreadKey* key) {
  if (!key || !key->created || key->storage >= kMaxKeys) return nullptr;
  return &g_keys[key->storage];
}

BOOL CALLBACK run_once(PINIT_ONCE, PVOID init, PVOID*) {
  ((PlatformOnceFn)init)();
  return TRUE;
}

}  // namespace

static_assert(sizeof(INIT_ONCE) <= sizeof(((PlatformOnce*)nullptr)->storage), "INIT_ONCE fits");

int platform_thread_key_create(PlatformThreadKey* key, PlatformThreadKeyDestructor destructor) {
  if (!key || key->created) return ZARN_EINVAL;
  InitOnceExecuteOnce(&g_exit_once, make_exit_slot, nullptr, nullptr);
  if (g_exit_slot == FLS_OUT_OF_INDEXES) return ZARN_EAGAIN;
  DWORD tls = TlsAlloc();
  if (tls == TLS_OUT_OF_INDEXES) return ZARN_EAGAIN;
  AcquireSRWLockExclusive(&g_keys_lock);
  uint32_t i = 0;
  while (i < kMaxKeys && g_keys[i].live) ++i;
  if (i < kMaxKeys) g_keys[i] = {tls, destructor, true};
  ReleaseSRWLockExclusive(&g_keys_lock);
  if (i == kMaxKeys) {
    TlsFree(tls);
    return ZARN_EAGAIN;
  }
  key->storage = i;
  key->created = 1;
  key->reserved = 0;
  return ZARN_OK;
}

int platform_thread_key_delete(PlatformThreadKey* key) {
  if (!key_slot(key)) return ZARN_EINVAL;
  AcquireSRWLockExclusive(&g_keys_lock);
  KeySlot* slot = &g_keys[key->storage];
  DWORD tls = slot->tls;
  *slot = {0, nullptr, false};
  ReleaseSRWLockExclusive(&g_keys_lock);
  int rc = TlsFree(tls) ? ZARN_OK : win32_last_status();
  memset(key, 0, sizeof *key);
  return rc;
}

int platform_thread_key_set(const PlatformThreadKey* key, void* value) {
  const KeySlot* slot = key_slot(key);
  if (!slot) return ZARN_EINVAL;
  if (!TlsSetValue(slot->tls, value)) return win32_last_status();
  // The thread's end must come back to run the destructor.
  if (value && !FlsGetValue(g_exit_slot) && !FlsSetValue(g_exit_slot, (void*)1)) return win32_last_status();
  return ZARN_OK;
}

void* platform_thread_key_get(const PlatformThreadKey* key) {
  const KeySlot* slot = key_slot(key);
  return slot ? TlsGetValue(slot->tls) : nullptr;
}

int platform_once(PlatformOnce* once, PlatformOnceFn init) {
  if (!once || !init) return ZARN_EINVAL;
  if (!InitOnceExecuteOnce((PINIT_ONCE)(void*)once->storage, run_once, (void*)init, nullptr))
    return win32_last_status();
  return ZARN_OK;
}

namespace {
// The multimedia class scheduler lives in avrt.dll, loaded on first use so that a system
// without it only loses the class.
typedef HANDLE(WINAPI* AvSetMmThreadCharacteristicsFn)(LPCWSTR task, LPDWORD index);
typedef BOOL(WINAPI* AvRevertMmThreadCharacteristicsFn)(HANDLE handle);
struct AvrtCalls {
  AvSetMmThreadCharacteristicsFn set;
  AvRevertMmThreadCharacteristicsFn revert;
};
AvrtCalls g_avrt;
PlatformOnce g_avrt_once;

void avrt_load(void) {
  HMODULE module = LoadLibraryW(L"avrt.dll");
  if (!module) return;
  g_avrt.set = (AvSetMmThreadCharacteristicsFn)(void*)GetProcAddress(module, "AvSetMmThreadCharacteristicsW");
  g_avrt.revert = (AvRevertMmThreadCharacteristicsFn)(void*)GetProcAddress(module, "AvRevertMmThreadCharacteristics");
  if (!g_avrt.set || !g_avrt.revert) g_avrt = AvrtCalls{};
}
}  // namespace

int platform_thread_audio_class_enter(uintptr_t* token) {
  if (!token) return ZARN_EINVAL;
  platform_once(&g_avrt_once, avrt_load);
  if (!g_avrt.set) return ZARN_ENOSYS;
  DWORD index = 0;
  HANDLE handle = g_avrt.set(L"Audio", &index);
  if (!handle) return win32_last_status();
  *token = (uintptr_t)handle;
  return ZARN_OK;
}

int platform_thread_audio_class_leave(uintptr_t token) {
  if (token == 0 || !g_avrt.revert) return ZARN_EINVAL;
  return g_avrt.revert((HANDLE)token) ? ZARN_OK : win32_last_status();
}

int platform_thread_raise_priority(void) {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) ? ZARN_OK : win32_last_status();
}
