// A file service over a synthetic package, with helpers that run one job to the end, for
// the tests of what is built on the service (paths, mounts, synchronous loads, fonts).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files/file_service.h"
#include "files/file_service_internal.h"
#include "files/mounted_archive.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/synthetic_volume.h"

class FilesTest : public ::testing::Test {
 public:
  // Opens the files as a package and starts a service over it.
  void start(const std::vector<XisoInputFile>& files) {
    ASSERT_TRUE(media.open(files));
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&context, actor);
    FileStatus status;
    ASSERT_TRUE(file_service_create(&service, media.filesystem, &context, &status));
    volume = file_service_default_volume(service);
  }
  void TearDown() override {
    if (service) {
      for (size_t i = mounts.size(); i-- > 0;) unmount(mounts[i]);
      set_handler(nullptr, nullptr);
      // A job's completion may still be on its way out (its callback returning, the job
      // leaving the queue) when the test's last reader has gone: the service refuses as
      // busy until then, so it is asked again, pumped in between, for a generous while.
      FileStatus status;
      bool destroyed = false;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      for (;;) {
        destroyed = file_service_destroy(&service, &status);
        const bool busy = !destroyed && status.kind == FILE_STATUS_BAD_REQUEST && status.code == 0;
        if (!busy || std::chrono::steady_clock::now() >= deadline) break;
        int32_t error = 0;
        file_service_pump(service, &error);
      }
      EXPECT_TRUE(destroyed) << status.kind;
    }
    int error = 0;
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
    }
  }

  // Pumps the owner until the job has left queued and running, at most 10 s.
  bool settle(FileJob* job) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int32_t state = file_service_job_state(service, job);
      if (state != FILE_JOB_QUEUED && state != FILE_JOB_RUNNING) return true;
      int32_t error = 0;
      file_service_pump(service, &error);
    }
    return false;
  }
  FileStatus run(FileJob* job) {
    EXPECT_TRUE(file_service_submit(service, job)) << job->status.kind;
    EXPECT_TRUE(settle(job));
    FileFinishResult r;
    EXPECT_EQ(file_service_finish_status(service, job, &r), 0);
    return r.status;
  }
  FileStatus open(const char* path) {
    FileJob job = {};
    job.kind = FILE_JOB_OPEN;
    job.target = path;
    return run(&job);
  }
  void close(FileHandle* handle) {
    FileJob job = {};
    job.kind = FILE_JOB_CLOSE;
    job.target = handle;
    EXPECT_EQ(run(&job).kind, FILE_STATUS_OK);
  }
  std::string read_all(FileHandle* handle) {
    std::string bytes(handle->size, '\0');
    FileJob job = {};
    job.kind = FILE_JOB_READ;
    job.target = handle;
    job.buffer = bytes.data();
    job.length = bytes.size();
    FileStatus s = run(&job);
    EXPECT_EQ(s.kind, FILE_STATUS_OK);
    bytes.resize(s.transferred);
    return bytes;
  }
  // The whole file at path, or "<kind N>" when it does not open.
  std::string contents(const char* path) {
    FileStatus s = open(path);
    if (s.kind != FILE_STATUS_OK) return "<kind " + std::to_string(s.kind) + ">";
    std::string bytes = read_all(s.handle);
    close(s.handle);
    return bytes;
  }
  FileStatus mount_status(const char* path, const char* name) {
    FileJob job = {};
    job.kind = FILE_JOB_MOUNT;
    job.target = path;
    job.name = name;
    FileStatus s = run(&job);
    if (s.kind == FILE_STATUS_OK) mounts.push_back(s.archive);
    return s;
  }
  MountedArchive* mount(const char* path, const char* name) {
    FileStatus s = mount_status(path, name);
    EXPECT_EQ(s.kind, FILE_STATUS_OK) << path;
    return s.kind == FILE_STATUS_OK ? s.archive : nullptr;
  }
  FileStatus unmount(MountedArchive* archive) {
    FileJob job = {};
    job.kind = FILE_JOB_UNMOUNT;
    job.target = archive;
    FileStatus s = run(&job);
    if (s.kind == FILE_STATUS_OK) {
      for (size_t i = 0; i < mounts.size(); ++i) {
        if (mounts[i] == archive) mounts.erase(mounts.begin() + (long)i);
      }
    }
    return s;
  }
  // The service refuses a new handler with 16 while a worker runs the installed one: a job
  // queued behind a held worker may still be in the handler when the test moves on, so the
  // install is asked again, pumped in between, until that call has returned (a generous
  // while, not a measure of speed).
  void set_handler(MediaErrorFn fn, void* user, int32_t retries = 0) {
    MediaErrorFn old_fn;
    void* old_user;
    int32_t old_retries, installed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int rc = 0;
    for (;;) {
      rc = file_service_set_error_handler(service, fn, user, retries, &old_fn, &old_user, &old_retries, &installed);
      if (rc != ZARN_EBUSY || std::chrono::steady_clock::now() >= deadline) break;
      int32_t error = 0;
      file_service_pump(service, &error);
      std::this_thread::yield();
    }
    EXPECT_EQ(rc, 0);
  }

  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
  FileVolume* volume = nullptr;
  std::vector<MountedArchive*> mounts;
};

inline XisoInputFile bytes_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}
