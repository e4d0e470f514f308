// A file service over a synthetic package of the given files, for tests of what reads
// through the service from above the files folder.
#pragma once

#include <vector>

#include "files/file_service.h"
#include "host/services/host_context.h"
#include "tests/support/synthetic_volume.h"

struct NativeActor;

struct FileServiceRig {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
  bool started = false;

  explicit FileServiceRig(const std::vector<XisoInputFile>& files);
  ~FileServiceRig();
  FileServiceRig(const FileServiceRig&) = delete;
  FileServiceRig& operator=(const FileServiceRig&) = delete;
};

// A package of one small file, for tests that need a running service but read nothing.
std::vector<XisoInputFile> file_service_one_file();
