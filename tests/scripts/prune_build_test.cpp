// The build-tree pruning of scripts/test: a CI run (ZARN_PRUNE_BUILDS=1) deletes a tree once
// its stage has passed; a developer's run keeps it; and nothing but a configured tree is
// ever deleted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

const char kScript[] = ZARN_TEST_SOURCE_DIR "/scripts/prune-build";

// Uses lstat so that a symbolic link is looked at itself, not followed to what it points to.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A null setting removes the variable from the child's environment; otherwise a CI run's own value
// would reach the script and spoil the unset case.
ProcessResult prune(const std::string& dir, const char* setting) {
  ProcessOptions o;
  if (setting)
    o.env.push_back(std::string("ZARN_PRUNE_BUILDS=") + setting);
  else
    o.unset_env.push_back("ZARN_PRUNE_BUILDS");
  return run_process(kScript, {dir}, o);
}

TEST(PruneBuild, OnlyTheCiSettingDeletesAConfiguredTree) {
  struct Case {
    const char* setting;  // null: unset
    bool deleted;
  };
  // Only the exact text 1 deletes: "yes" and a 1 with a trailing space both keep the tree.
  const Case cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1 ", false}, {"1", true}};
  for (const Case& c : cases) {
    TempDir dir("prune_build");
    const std::string tree = dir.at("asan");
    ASSERT_TRUE(folder_make(tree));
    ASSERT_TRUE(folder_make(dir.at("asan/tests")));
    // The cache file is what makes the folder count as a configured tree.
    dir.write("asan/CMakeCache.txt", "# cache\n");
    dir.write("asan/tests/a.o", "object");
    ProcessResult r = prune(tree, c.setting);
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(exists(tree), !c.deleted);
    EXPECT_EQ(exists(dir.at("asan/tests/a.o")), !c.deleted);
  }
}

TEST(PruneBuild, AnythingButABuildTreeIsRefusedAndKept) {
  TempDir dir("prune_build");
  const std::string plain = dir.at("sources");
  ASSERT_TRUE(folder_make(plain));
  dir.write("sources/main.cpp", "int main() {}\n");
  // The path handed over is the cache file itself, so having the right name is not enough; it has
  // to be a folder holding one.
  const std::string file = dir.write("CMakeCache.txt", "# not a folder\n");
  const std::string tree = dir.at("tree");
  ASSERT_TRUE(folder_make(tree));
  dir.write("tree/CMakeCache.txt", "# cache\n");
  const std::string link = dir.at("link");
  // The link leads to a real build tree, yet it must be refused, and the tree behind it must keep
  // its files.
  ASSERT_EQ(symlink(tree.c_str(), link.c_str()), 0);
  for (const std::string& path : {plain, file, link}) {
    SCOPED_TRACE(path);
    // Deleting is switched on here, so the refusal is due to the path alone.
    ProcessResult r = prune(path, "1");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "prune-build: " + path + " is not a build tree; left as it is\n");
    EXPECT_TRUE(exists(path));
  }
  EXPECT_TRUE(exists(dir.at("sources/main.cpp")));
  EXPECT_TRUE(exists(dir.at("tree/CMakeCache.txt")));
  // A tree already gone (an earlier run pruned it) is no failure.
  EXPECT_EQ(prune(dir.at("gone"), "1").exit_code, 0);
  EXPECT_EQ(prune(dir.at("gone"), "1").err, "");
}

}  // namespace
