// The bounded teardown loops of the tests that run real sound parts: releasing a stream
// set's track, detaching the device and cancelling a music library's sequence read while
// pumping its file service.
#pragma once

#include <stdint.h>

#include <chrono>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_stream.h"
#include "audio/engine/stream/music_library.h"
#include "files/file_service.h"

// Retries the release of the set's track at `slot` while the slot holds one and it answers
// busy or again, until done or the deadline; the done word.
int32_t sound_stream_track_release_by(SoundStreamSet* set, int32_t slot,
                                      std::chrono::steady_clock::time_point deadline);

// Retries the detach while it answers busy or again, until done or the deadline; the
// result's done word (0 when it gave up or failed with another code).
int sound_device_detach_by(SoundDevice* device, std::chrono::steady_clock::time_point deadline);

// Pumps the service until the library's sequence read is cancelled or the deadline passes;
// true once it was cancelled.
bool music_library_cancel_by(MusicLibrary* library, FileService* service,
                             std::chrono::steady_clock::time_point deadline);
