// A file service over a synthetic package holding the given files, for the tests,
// benchmarks and fuzz targets of the .inf readers and the music sequence loads.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files/file_service.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/synthetic_volume.h"

struct InfFileRig {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;

  InfFileRig() = default;
  InfFileRig(const InfFileRig&) = delete;
  InfFileRig& operator=(const InfFileRig&) = delete;
  ~InfFileRig();

  // Serves the files from a package, or from a disc image (a tenth of a package's bytes to
  // write, which the fuzz targets take per input); false when any step failed.
  bool start(const std::vector<XisoInputFile>& files, bool as_package = true);
  // Closes the service; false when it refused (a handle or job left behind).
  bool stop();
};

XisoInputFile inf_file(const char* path, const std::string& bytes);
