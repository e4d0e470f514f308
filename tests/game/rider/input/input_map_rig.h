// A file service over a synthetic package holding map files, for the input map tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_service.h"
#include "game/rider/input/input_map.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/synthetic_volume.h"

class InputMapFiles : public ::testing::Test {
 public:
  // (path, text) pairs as a package, and a service over it.
  void start(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<XisoInputFile> in;
    for (const auto& f : files) in.push_back(synthetic_text_file(f.first.c_str(), f.second.c_str()));
    ASSERT_TRUE(media.open(in));
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&context, actor);
    FileStatus status;
    ASSERT_TRUE(file_service_create(&service, media.filesystem, &context, &status));
  }
  void TearDown() override {
    EXPECT_TRUE(input_map_free(&map));
    if (service) {
      FileStatus status;
      EXPECT_TRUE(file_service_destroy(&service, &status)) << status.kind;
    }
    int error = 0;
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
    }
  }
  // The flattened text of path, or "<kind N>" when the flattening failed.
  std::string flatten(const char* path) {
    InputMapPreprocessor pre{};
    std::string out;
    if (input_map_preprocess(&pre, service, path, 20)) {
      out.assign(pre.text, pre.length);
    } else {
      out = "<kind " + std::to_string(pre.status.kind) + ">";
    }
    EXPECT_TRUE(input_map_preprocess_release(&pre, service));
    EXPECT_EQ(pre.text, nullptr);
    EXPECT_EQ(pre.include_stack, nullptr);
    return out;
  }

  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context{};
  FileService* service = nullptr;
  InputMap map{};
};
