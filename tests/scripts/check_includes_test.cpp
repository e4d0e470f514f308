// The include check over a small tree of its own: what a folder may include follows the
// links of its target, directly and through them, and nothing else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

const char kScript[] = ZARN_TEST_SOURCE_DIR "/scripts/check_includes";

// low (a/) <- mid (b/) <- top (c/); side (d/) beside them; inner (c/inner/) is a target of
// its own inside top's folder that links low and side; free/ belongs to no target.
const char kLayers[] =
    "low a\n"
    "mid b low\n"
    "top c mid\n"
    "side d\n"
    "inner c/inner low side\n";

struct Tree {
  TempDir dir{"check_includes"};
  Tree() {
    for (const char* d : {"a", "b", "c", "c/inner", "d", "free"}) folder_make(dir.at(d));
    dir.write("a/a.h", "#include <stdio.h>\n#include \"a/generated.h\"\n");
    dir.write("b/b.h", "#include \"a/a.h\"\n");
    dir.write("b/b.cpp", "#include \"b.h\"\n#include \"a/a.h\"\n");
    dir.write("c/c.h", "");
    dir.write("c/c.cpp", "#include \"c/c.h\"\n#include \"a/a.h\"\n#include \"b/b.h\"\n#include \"free/f.h\"\n");
    dir.write("c/inner/i.cpp", "#include \"a/a.h\"\n#include \"d/d.h\"\n");
    dir.write("d/d.h", "");
    dir.write("free/f.h", "#include \"c/c.h\"\n");
    dir.write("layers.txt", kLayers);
  }
  ProcessResult check(const std::string& layers_file) const {
    return run_process(kScript, {"--root", dir.path, dir.at(layers_file)});
  }
  void append(const std::string& name, const std::string& line) const {
    std::string text;
    ASSERT_TRUE(file_get(dir.at(name), &text));
    file_put(dir.at(name), text + line + "\n");
  }
};

TEST(IncludeCheck, OwnLinkedAndTransitiveFoldersPass) {
  Tree t;
  ProcessResult r = t.check("layers.txt");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST(IncludeCheck, EachIncludeOfAnUnlinkedFolderIsOneLine) {
  struct Case {
    const char* file;
    const char* include;
    const char* line;
  } cases[] = {
      {"a/a.h", "#include \"b/b.h\"", "a/a.h:3: includes b/b.h, but low does not link mid (b/)\n"},
      {"b/b.cpp", "#include \"d/d.h\"", "b/b.cpp:3: includes d/d.h, but mid does not link side (d/)\n"},
      // A folder with a target of its own does not inherit the links of the one around it.
      {"c/inner/i.cpp", "#include \"b/b.h\"", "c/inner/i.cpp:3: includes b/b.h, but inner does not link mid (b/)\n"},
      // A relative include is judged by the folder it reaches.
      {"c/inner/i.cpp", "#include \"../c.h\"", "c/inner/i.cpp:3: includes c/c.h, but inner does not link top (c/)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Tree t;
    t.append(c.file, c.include);
    ProcessResult r = t.check("layers.txt");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.line);
  }
}

TEST(IncludeCheck, ALinkCycleFailsAndAMissingListIsRefused) {
  Tree t;
  t.dir.write("cycle.txt", std::string(kLayers) + "low a top\n");
  ProcessResult r = t.check("cycle.txt");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "link cycle: low -> top -> mid -> low\n");
  r = t.check("missing.txt");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

}  // namespace
