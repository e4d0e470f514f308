// A thread harness for the sound engine's lock: worker threads that run the steps a test
// gives them, one of them the owner of a native actor (the engine thread, which serves
// cross-thread calls whenever it is idle), and a log of lock events in the order they
// happened, so a test can check who held the lock when.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/voice/sound_engine.h"
#include "host/runtime/native_actor.h"

enum SoundLockEventKind : uint32_t {
  SOUND_LOCK_TAKEN = 1,     // sound_engine_lock returned (result, depth after)
  SOUND_LOCK_RELEASED = 2,  // sound_engine_unlock returned (result, depth after)
  SOUND_LOCK_MARK = 3,      // a test's own point in the order (value = the test's code)
};

struct SoundLockEvent {
  uint32_t kind;
  int thread;  // the tag of the harness thread, or -1 for any other
  int result;
  int32_t depth;
  int value;
};

struct SoundLockLog {
  std::mutex mutex;
  std::vector<SoundLockEvent> events;
};

// The harness threads record under their tags; a thread of the test records as -1.
int sound_lock_log_take(SoundLockLog* log, SoundEngine* engine);
int sound_lock_log_release(SoundLockLog* log, SoundEngine* engine);
void sound_lock_log_mark(SoundLockLog* log, int value);
std::vector<SoundLockEvent> sound_lock_log_events(SoundLockLog* log);
// Index of the first event of a kind on a thread (and value, for marks), or -1.
int sound_lock_log_find(SoundLockLog* log, uint32_t kind, int thread, int value = 0);

struct SoundTestThread {
  int tag = -1;
  NativeActor* actor = nullptr;  // owned by this thread when it was started with one
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> steps;
  uint32_t running = 0;
  bool stopping = false;
  bool with_actor = false;
};

// Starts the thread; with_actor creates a native actor owned by it that it pumps while it
// has no step to run. Every harness thread sets up the strict float environment first.
void sound_test_thread_start(SoundTestThread* t, int tag, bool with_actor);
// Queues a step; it runs on the thread after the steps queued before it.
void sound_test_thread_post(SoundTestThread* t, std::function<void()> step);
// Waits until every queued step has run; false after the deadline (minutes, generous).
bool sound_test_thread_idle(SoundTestThread* t, uint32_t minutes = 2);
// Runs the queued steps to their end, destroys the actor and joins.
void sound_test_thread_stop(SoundTestThread* t);

// The tag of the harness thread running the caller, or -1.
int sound_test_thread_current(void);

// Waits until pred() holds, polling; false after the deadline in minutes.
bool sound_test_wait_for(const std::function<bool()>& pred, uint32_t minutes = 2);
