// The course scripts' movie entries the product installs: they reach the game module's
// movie, whose player and audio wait for the UI and game audio.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "scene/frame/game_movie.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_presentation.h"

namespace {

TEST(ProductGameMovie, TheScriptEntriesReachTheGameModulesMovie) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptMovieOps* movie = script_movie_ops();
  const ScriptPresentationOps* presentation = script_presentation_ops();
  ASSERT_NE(movie->movie_open, script_movie_ops_unbuilt()->movie_open);
  GameplayContext* g = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ASSERT_NE(g, nullptr);
  // Without a game module every entry answers 120.
  int32_t out = 7;
  EXPECT_EQ(movie->movie_playing(nullptr, g, &out), ZARN_ENODATA);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(movie->movie_open(nullptr, g, "movie", &out), ZARN_ENODATA);
  EXPECT_EQ(movie->movie_stop(nullptr, g), ZARN_ENODATA);
  EXPECT_EQ(presentation->movie_show(nullptr, g), ZARN_ENODATA);

  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  ASSERT_NE(module, nullptr);
  g->module = module;
  // A module without its host context is not ready.
  EXPECT_EQ(movie->movie_open(nullptr, g, "movie", &out), ZARN_EINVAL);
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  HostContext host = {};
  host_context_init(&host, actor);
  module->host = &host;
  // On the engine thread: an idle movie stops and retires at once, plays nothing, and the
  // open needs the engine's links (the file service, the draw context, the sound system).
  EXPECT_EQ(movie->movie_playing(nullptr, g, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(movie->movie_stop(nullptr, g), 0);
  EXPECT_EQ(movie->movie_retire(nullptr, g), 0);
  EXPECT_EQ(presentation->movie_stop_now(nullptr, g), 0);
  EXPECT_EQ(presentation->movie_update(nullptr, g), 0);
  EXPECT_EQ(presentation->movie_pause(nullptr, g, 1), 0);
  EXPECT_EQ(movie->movie_open(nullptr, g, "movie", &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(presentation->movie_show(nullptr, g), ZARN_ENODATA);  // no movie
  EXPECT_EQ(module->movie, nullptr);
  EXPECT_TRUE(native_actor_destroy(&actor, &error));
  free(module);
  free(g);
}

}  // namespace
