// A file service over a synthetic package holding the game databases, for the tests of the
// readers that load through it. start() fails the test (fatally) when any step fails.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "files/file_service.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/synthetic_volume.h"

// Brings up a file service in steps that rest on one another: the synthetic volume, the actor, the
// host context over that actor, then the service, which takes the volume's filesystem and the
// context. The destructor goes the other way, service before actor, and the volume outlives both
// because members are destroyed after the destructor body has run.
struct GameDataVolume {
  GameDataVolume() = default;
  GameDataVolume(const GameDataVolume&) = delete;
  GameDataVolume& operator=(const GameDataVolume&) = delete;
  // A failed assertion only returns from this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE; otherwise they would carry on with a null service.
  void start(const std::vector<XisoInputFile>& files) {
    ASSERT_TRUE(media.open(files));
    int error = 0;
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&context, actor);
    FileStatus status;
    ASSERT_TRUE(file_service_create(&service, media.filesystem, &context, &status));
  }
  ~GameDataVolume() {
    FileStatus status;
    // Still null when start() stopped early, in which case there is nothing to destroy.
    if (service) {
      EXPECT_TRUE(file_service_destroy(&service, &status)) << status.kind;
    }
    int error = 0;
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
    }
  }

  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
};

inline XisoInputFile game_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// The three databases at their paths, each replaceable.
struct GameDataSet {
  std::vector<uint8_t> characters = character_database_build(character_standard_names());
  std::vector<uint8_t> rewards;
  std::vector<uint8_t> bolt_ons = bolt_on_file_build(bolt_on_standard_spec());
  bool with_characters = true;
  bool with_rewards = true;
  GameDataSet() {
    RewardFileBuilder b;
    uint32_t gold = b.str("Gold"), board = b.str("Board");
    b.table(0, {{gold, board, 0}});
    // One row exactly: the load test expects a count of 1 for table 3.
    b.table(3, {{board, 0, gold, 250}});
    rewards = b.finish();
  }
  std::vector<XisoInputFile> files() const {
    // Present whatever the flags say, so a catalogue can still load when another database is left
    // out.
    std::vector<XisoInputFile> out = {game_file("data/char/boltxbx.dat", bolt_ons)};
    if (with_characters) out.push_back(game_file("data/be/charDB.dbl", characters));
    if (with_rewards) out.push_back(game_file("data/be/rwrdxbx.dat", rewards));
    return out;
  }
};
