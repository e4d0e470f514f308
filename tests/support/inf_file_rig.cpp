/*
 * Stacks a file service on a synthetic volume and an actor; start builds bottom up and stop takes
 * down top first, skipping what was never made, so it also follows a failed start.
 */
#include "tests/support/inf_file_rig.h"

InfFileRig::~InfFileRig() { stop(); }

bool InfFileRig::start(const std::vector<XisoInputFile>& files, bool as_package) {
  if (!media.open(files, as_package)) return false;
  int error = 0;
  if (!native_actor_create(&actor, &error)) return false;
  host_context_init(&context, actor);
  FileStatus status;
  return file_service_create(&service, media.filesystem, &context, &status);
}

bool InfFileRig::stop() {
  bool ok = true;
  if (service) {
    FileStatus status;
    // A refused destroy leaves the service as it was, and its actor with it.
    if (!file_service_destroy(&service, &status)) return false;
  }
  int error = 0;
  if (actor && !native_actor_destroy(&actor, &error)) ok = false;
  return ok;
}

XisoInputFile inf_file(const char* path, const std::string& bytes) {
  XisoInputFile f;
  f.path = path;
  // Copies by length, so NUL bytes inside the text survive.
  f.data.assign(bytes.begin(), bytes.end());
  return f;
}
