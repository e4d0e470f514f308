#include "tests/support/file_service_rig.h"

#include <gtest/gtest.h>

#include "host/runtime/native_actor.h"

FileServiceRig::FileServiceRig(const std::vector<XisoInputFile>& files) {
  if (!media.open(files)) return;
  int error = 0;
  if (!native_actor_create(&actor, &error)) return;
  host_context_init(&context, actor);
  FileStatus status;
  started = file_service_create(&service, media.filesystem, &context, &status);
}

FileServiceRig::~FileServiceRig() {
  if (service) {
    FileStatus status;
    EXPECT_TRUE(file_service_destroy(&service, &status)) << status.kind;
  }
  int error = 0;
  if (actor) {
    EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
  }
}

std::vector<XisoInputFile> file_service_one_file() {
  XisoInputFile f;
  f.path = "data/readme.txt";
  f.data = {'z'};
  return {f};
}
