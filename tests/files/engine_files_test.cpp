/*
 * Walks one engine services object from creation to destruction and checks that a stage started
 * too early, started twice or stopped too soon is refused and leaves the object usable for the
 * next call. An open file handle, got through submit, wait and finish, is the work that keeps the
 * file stage up. Once a close job has given it back, the stops that were refused go through.
 */
#include "files/engine_files.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "tests/support/synthetic_volume.h"

// The engine's stages on a synthetic package: actor, clock, file service, then the stops
// in their order, each refusing while the stage above it is still up.
TEST(EngineFiles, StagesStartAndStopInOrder) {
  SyntheticVolume media;
  ASSERT_TRUE(media.open({synthetic_text_file("data/a.txt", "alpha")}));
  EngineServices* es = nullptr;
  int error = 0;
  ASSERT_TRUE(engine_services_create(&es, &error));
  FileStatus status;
  EXPECT_FALSE(engine_services_start_files(es, media.filesystem, &status));  // before the clock
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
  EXPECT_EQ(status.code, ZARN_EINVAL);
  // Stopping a file stage that never started is a refusal, not a silent success.
  EXPECT_FALSE(engine_services_stop_files(es, &status));
  ASSERT_TRUE(engine_services_start_clock(es, &error)) << error;
  ASSERT_TRUE(engine_services_start_files(es, media.filesystem, &status)) << status.kind;
  EXPECT_FALSE(engine_services_start_files(es, media.filesystem, &status));  // only once
  FileService* files = engine_services_file_service(es);
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(service_host_context(files), engine_services_context(es));

  FileJob job = {};
  job.kind = FILE_JOB_OPEN;
  job.target = "data/a.txt";
  ASSERT_TRUE(file_service_submit(files, &job));
  int32_t werr = -1;
  ASSERT_TRUE(file_service_wait(files, &job, &werr));
  ASSERT_TRUE(file_service_finish(files, &job));
  // The finished job hands the handle over in its status. It counts as open until the close job
  // below has run.
  FileHandle* h = job.status.handle;
  ASSERT_NE(h, nullptr);
  int done = 1;
  EXPECT_FALSE(engine_services_stop(es, &error, &done));  // files first
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_FALSE(engine_services_stop_files(es, &status));  // an open handle
  EXPECT_EQ(status.kind, FILE_STATUS_BAD_REQUEST);
  FileJob close = {};
  close.kind = FILE_JOB_CLOSE;
  close.target = h;
  ASSERT_TRUE(file_service_submit(files, &close));
  ASSERT_TRUE(file_service_wait(files, &close, &werr));
  ASSERT_TRUE(file_service_finish(files, &close));
  EXPECT_TRUE(engine_services_stop_files(es, &status)) << status.kind;
  EXPECT_EQ(engine_services_file_service(es), nullptr);
  EXPECT_TRUE(engine_services_stop(es, &error, &done)) << error;
  EXPECT_TRUE(engine_services_destroy(&es, &error)) << error;
}
