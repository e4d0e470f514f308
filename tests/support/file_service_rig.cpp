#include "tests/support/file_service_rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    // A job's callback may have handed the test its result while the service still counts
    // it as running: on a busy machine that window is long enough to be seen. The service
    // refuses with "bad request" and no code while anything is in flight; wait it out.
    FileStatus status;
    bool destroyed = file_service_destroy(&service, &status);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!destroyed && status.kind == FILE_STATUS_BAD_REQUEST && status.code == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      destroyed = file_service_destroy(&service, &status);
    }
    EXPECT_TRUE(destroyed) << status.kind << " " << status.code;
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
