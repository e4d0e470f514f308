// The bounded teardown loops of the tests that run a real sound device: detaching the device
// and cancelling a music library's sequence read while pumping its file service.
#pragma once

#include <chrono>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/stream/music_library.h"
#include "files/file_service.h"

// Retries the detach while it answers busy or again, until done or the deadline; the
// result's done word (0 when it gave up or failed with another code).
int sound_device_detach_by(SoundDevice* device, std::chrono::steady_clock::time_point deadline);

// Pumps the service until the library's sequence read is cancelled or the deadline passes;
// true once it was cancelled.
bool music_library_cancel_by(MusicLibrary* library, FileService* service,
                             std::chrono::steady_clock::time_point deadline);
