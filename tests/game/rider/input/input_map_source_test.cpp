/*
 * Runs input map files through include flattening, the full map load and the lexer. The tests on
 * InputMapFiles first call start with path and content pairs, then use the map and service that
 * the fixture shares between calls. A file that can't be read shows in the preprocessor's status,
 * while text that doesn't parse shows in map.error. A load that failed still has to be freed
 * before the same map can be loaded again.
 */
#include <gtest/gtest.h>

#include <string>

#include "game/rider/input/input_map.h"
#include "game/rider/input/input_map_lexer.h"
#include "host/common/status.h"
#include "tests/game/rider/input/input_map_rig.h"

namespace {

const char kRoot[] = "data/config/input.map";

TEST_F(InputMapFiles, FlattensCommentsDirectivesAndIncludesWithLineMarkers) {
  start({{kRoot,
          "a = button1;\n"
          "  #include \"sub.map\"  \r\n"
          "/* one\ntwo */b = a;\n"
          "/* x */c = 1; // tail\n"
          "#pragma once\n"
          "#include \"sub.map\" junk\n"
          "#include \"sub.map\n"
          "# include\"deep/leaf.map\"\n"
          "d = 2; # not a marker\n"
          "/* never closed\n e = 3;\n"},
         {"data/config/sub.map", "s = 1;\n// only a comment"},
         {"data/config/deep/leaf.map", "#include \"sub.map\"\n"},
         {"data/config/empty.map", ""}});
  EXPECT_EQ(flatten(kRoot),
            "# 1 \"data/config/input.map\"\n"
            "a = button1;\n"
            "  # 1 \"data/config/sub.map\"\n"
            "s = 1;\n"
            "# 3 \"data/config/input.map\"\n"
            "\nb = a;\n"
            " c = 1; // tail\n"
            // The dropped directive lines take their line ends with them; includes resolve
            // against the root's folder at any depth.
            "# 1 \"data/config/deep/leaf.map\"\n"
            "# 1 \"data/config/sub.map\"\n"
            "s = 1;\n"
            "# 2 \"data/config/deep/leaf.map\"\n"
            "# 10 \"data/config/input.map\"\n"
            "d = 2; # not a marker\n"
            "\n\n");
  // An empty root file is one marker, and parses to no definitions.
  EXPECT_EQ(flatten("data/config/empty.map"), "# 1 \"data/config/empty.map\"\n");
  EXPECT_FALSE(input_map_load(&map, service, 20, "data/config/empty.map", 1));
  // The file itself was read, so the failure is reported here and not in the preprocessor's
  // status.
  EXPECT_EQ(map.error, ZARN_EINVAL);
}

TEST_F(InputMapFiles, MissingAndRefusedIncludesFailTheMap) {
  start({{kRoot, "a = 1;\n#include \"gone.map\"\n"},
         {"data/config/self.map", "#include \"self.map\"\n"},
         {"data/config/chain0.map", "#include \"chain1.map\"\n"},
         {"data/config/up.map", "#include \"../input.map\"\n"},
         {"data/config/abs.map", "#include \"/data/config/input.map\"\n"},
         {"data/config/back.map", "#include \"\\\\x.map\"\n"},
         {"data/config/colon.map", "#include \"c:x.map\"\n"},
         {"data/config/pipe.map", "#include \"a|b.map\"\n"},
         {"data/config/fine.map", "CruiseTurn = button1;\n"}});
  EXPECT_EQ(flatten(kRoot), "<kind 1>");
  // A file that includes itself ends at the nesting limit.
  EXPECT_EQ(flatten("data/config/self.map"), "<kind 2>");
  // The form of the name decides: the path in abs.map is that of an existing file, yet it gives
  // kind 2, not the kind 1 of a missing file.
  for (const char* p : {"data/config/up.map", "data/config/abs.map", "data/config/back.map",
                        "data/config/colon.map", "data/config/pipe.map"}) {
    EXPECT_EQ(flatten(p), "<kind 2>") << p;
  }
  EXPECT_EQ(flatten("data/config/none.map"), "<kind 1>");
  // The load keeps the failing status and no error; the map stays loaded until freed.
  EXPECT_FALSE(input_map_load(&map, service, 20, kRoot, 1));
  EXPECT_EQ(map.error, 0);
  EXPECT_EQ(map.preprocessor.status.kind, FILE_STATUS_NOT_FOUND);
  EXPECT_EQ(map.program.instructions, nullptr);
  // A good file is refused too while the map still counts as loaded; the same call succeeds after
  // input_map_free.
  EXPECT_FALSE(input_map_load(&map, service, 20, "data/config/fine.map", 1));
  EXPECT_TRUE(input_map_free(&map));
  EXPECT_EQ(map.loaded, 0u);
  ASSERT_TRUE(input_map_load(&map, service, 20, "data/config/fine.map", 1));
  // The flattened text is gone once the program is compiled, so nothing may point into it after a
  // load.
  EXPECT_EQ(map.preprocessor.text, nullptr);
  ASSERT_NE(map.program.entries[0], nullptr);
  EXPECT_EQ(map.program.entries[0]->a, 96 + 6 + 5);
}

// The nesting limit counts the root file: n0 to n16 is a chain of 17 and is refused.
TEST_F(InputMapFiles, SixteenNestedFilesLoadAndSeventeenFail) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 17; ++i) {
    // Just the deepest file holds a definition, so a load can succeed only if the whole chain was
    // read.
    std::string body = i == 16 ? "CruiseTurn = button2;\n" : "#include \"n" + std::to_string(i + 1) + ".map\"\n";
    files.push_back({"data/config/n" + std::to_string(i) + ".map", body});
  }
  files.push_back({"data/config/top.map", "#include \"n2.map\"\n"});
  start(files);
  EXPECT_EQ(flatten("data/config/n0.map"), "<kind 2>");
  // top.map and n2..n16: 16 files.
  EXPECT_TRUE(input_map_load(&map, service, 20, "data/config/top.map", 1)) << map.error;
}

TEST_F(InputMapFiles, FileFailuresLeaveTheirStatus) {
  start({{kRoot, "CruiseTurn = button1;\n"}});
  InputMapPreprocessor pre{};
  // A run the exclusive gate refuses never starts.
  EXPECT_FALSE(input_map_preprocess(&pre, service, kRoot, 100000));
  EXPECT_EQ(pre.status.kind, FILE_STATUS_SYNC_REFUSED);
  EXPECT_TRUE(input_map_preprocess_release(&pre, service));
  // Once the image changes under the service, the read fails and the handle is closed.
#if defined(_WIN32)
  if (!media.touch_image()) GTEST_SKIP() << "an open image takes no writer on this system";
#else
  ASSERT_TRUE(media.touch_image());
#endif
  // The argument 20 passes the gate that refused 100000, so this run gets as far as reading.
  EXPECT_FALSE(input_map_preprocess(&pre, service, kRoot, 20));
  EXPECT_EQ(pre.status.kind, FILE_STATUS_READ_FAILED);
  // The stack entry outlives the failed read with its handle already cleared; the release call
  // below removes the entry.
  ASSERT_NE(pre.include_stack, nullptr);
  EXPECT_EQ(pre.include_stack->handle, nullptr);
  EXPECT_TRUE(input_map_preprocess_release(&pre, service));
  EXPECT_EQ(pre.include_stack, nullptr);
}

TEST_F(InputMapFiles, SyntaxErrorsFailTheLoadWithTheirCode) {
  start({{kRoot, "CruiseTurn = ;\nJumpHeld = button1;\n"}});
  EXPECT_FALSE(input_map_load(&map, service, 20, kRoot, 1));
  EXPECT_EQ(map.error, ZARN_EINVAL);
  EXPECT_EQ(map.program.instructions, nullptr);
  // The text is dropped after a syntax error as well, but the map stays loaded and needs a free.
  EXPECT_EQ(map.preprocessor.text, nullptr);
  EXPECT_EQ(map.loaded, 1u);
}

TEST(InputMapLexer, LineMarkersSetTheLine) {
  const std::string text = "# 12 \"input.map\"\nx\n#\t7\t\"b\"\n\ny # 3 bad\nz";
  InputMapLexer lx;
  input_map_lexer_reset(&lx, text.data(), text.size());
  ASSERT_TRUE(input_map_next_token(&lx));
  EXPECT_EQ(lx.line, 12);
  EXPECT_STREQ(lx.file_name, "input.map");
  ASSERT_TRUE(input_map_next_token(&lx));
  EXPECT_EQ(lx.line, 8);
  EXPECT_STREQ(lx.token_text, "y");
  EXPECT_STREQ(lx.file_name, "b");
  EXPECT_EQ(lx.syntax_error, 0);
  // '#' with no marker after it inside a statement.
  ASSERT_TRUE(input_map_next_token(&lx));
  // The call still returns true for a bad token, so a caller has to look at syntax_error.
  EXPECT_EQ(lx.syntax_error, 1);
}

}  // namespace
