/*
 * Repeats teardown calls until they finish or a steady-clock deadline passes, so a stuck part
 * cannot hang a test. The two sound loops sleep 200 microseconds between tries, while the music
 * loop pumps the file service instead.
 */
#include "tests/support/sound_teardown.h"

#include <stdint.h>

#include <thread>

#include "host/common/status.h"

int32_t sound_stream_track_release_by(SoundStreamSet* set, int32_t slot,
                                      std::chrono::steady_clock::time_point deadline) {
  // An empty slot skips the loop and returns 0, the same answer as giving up.
  ChannelReleaseResult record = {};
  int32_t done = 0;
  while (set->slots[slot] && !done && std::chrono::steady_clock::now() < deadline) {
    int rc = sound_stream_track_release(set, slot, &record, &done);
    if (!done && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return done;
}

int sound_device_detach_by(SoundDevice* device, std::chrono::steady_clock::time_point deadline) {
  SoundDetachResult d = {};
  while (!d.done && std::chrono::steady_clock::now() < deadline) {
    int rc = sound_device_detach(device, &d);
    if (!d.done && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
    if (!d.done) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return d.done;
}

bool music_library_cancel_by(MusicLibrary* library, FileService* service,
                             std::chrono::steady_clock::time_point deadline) {
  while (!music_library_cancel_sequence(library)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Cleared before the next try, so an error from an earlier pass does not carry over.
    library->error = 0;
    int32_t pump_error = 0;
    file_service_pump(service, &pump_error);
  }
  return true;
}
