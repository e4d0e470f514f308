// The record of the Windows library prefix (scripts/deps-windows): a prefix is used only
// while its record names the inputs the script would build from and every installed file
// still has its recorded digest; a missing record (a build that never finished) or a
// half-written one makes it unusable. Runs the script's check mode on small fake prefixes;
// nothing is built or fetched.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

const char kScript[] = ZARN_TEST_SOURCE_DIR "/scripts/deps-windows";

// Runs the script on the given prefix, with both settings passed through the environment. The
// record mode prints the header a record must start with; the check mode judges an existing
// prefix.
ProcessResult deps(const std::string& prefix, const char* mode) {
  ProcessOptions o;
  o.env.push_back("ZARN_WINDOWS_PREFIX=" + prefix);
  o.env.push_back(std::string("ZARN_DEPS_WINDOWS_MODE=") + mode);
  return run_process(kScript, {}, o);
}

// The output of sha256sum starts with the digest, 64 hex digits, and the file name follows. A
// failed run gives an empty string.
std::string sha256_of(const std::string& path) {
  ProcessResult r = run_process("/usr/bin/sha256sum", {path});
  return r.exit_code == 0 ? r.out.substr(0, 64) : std::string();
}

// Changes the first match only and returns the text as it was when there is none; a case built on
// it would then find the prefix still usable and fail.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A prefix as a finished build leaves it: its files, and last the record.
struct FakePrefix {
  // The order of these members matters: root is made from dir and record_path from root, and
  // members are initialised in the order they are declared.
  TempDir dir{"deps_windows"};
  std::string root = dir.at("mingw64");
  std::string record_path = root + "/zarn-deps.txt";
  // The record without its installed lines, kept for the case that writes only this part back.
  std::string header;

  // Returns false when the script cannot state its inputs on this machine; the test then skips
  // instead of failing.
  bool make() {
    // The empty name makes the root itself, and parents come before their children.
    for (const char* d : {"", "/include", "/lib", "/bin", "/build", "/build/logs"}) folder_make(root + d);
    const std::vector<std::string> files = {"bin/SDL2.dll", "include/zlib.h", "lib/libz.a"};
    for (const std::string& f : files) file_put(root + "/" + f, "contents of " + f + "\n");
    // The log gets no installed line, so changing it later must not matter.
    file_put(root + "/build/logs/ffmpeg.log", "a log\n");
    ProcessResult r = deps(root, "record");
    if (r.exit_code != 0) return false;
    header = r.out;
    std::string record = header;
    for (const std::string& f : files) record += "installed " + sha256_of(root + "/" + f) + "  " + f + "\n";
    file_put(record_path, record);
    return true;
  }
  std::string record() const {
    std::string text;
    file_get(record_path, &text);
    return text;
  }
};

TEST(DepsWindowsPrefix, UsedOnlyWhileItsRecordAndFilesMatch) {
  struct Case {
    const char* what;
    std::function<void(FakePrefix&)> change;
    // Text that must appear in the single line the check prints.
    const char* fault;  // null: usable
  };
  const Case cases[] = {
      {"as built", [](FakePrefix&) {}, nullptr},
      {"a log of the build folder changed", [](FakePrefix& p) { file_put(p.root + "/build/logs/ffmpeg.log", "x"); },
       nullptr},
      {"no record (the build was killed)", [](FakePrefix& p) { remove(p.record_path.c_str()); }, "no record in"},
      {"only the record being written",
       [](FakePrefix& p) { rename(p.record_path.c_str(), (p.record_path + ".partial").c_str()); }, "no record in"},
      {"another pinned digest",
       [](FakePrefix& p) {
         std::string r = p.record();
         size_t at = r.find("\nsource ");
         // Slips one more source line in ahead of the first and leaves the rest alone, so only the
         // comparison of inputs can notice. It relies on the header having a source line: without
         // one, substr would throw.
         file_put(p.record_path, r.substr(0, at) + "\nsource libsdl2 2.26.5+dfsg-1 x.dsc 00" + r.substr(at));
       },
       "names other inputs"},
      {"another recipe", [](FakePrefix& p) { file_put(p.record_path, replace_once(p.record(), "recipe ", "recipe 0")); },
       "names other inputs"},
      {"another prefix", [](FakePrefix& p) { file_put(p.record_path, replace_once(p.record(), "prefix /", "prefix /x")); },
       "names other inputs"},
      {"an installed file changed", [](FakePrefix& p) { file_put(p.root + "/lib/libz.a", "changed\n"); },
       "is missing or differs"},
      {"an installed file removed", [](FakePrefix& p) { remove((p.root + "/bin/SDL2.dll").c_str()); },
       "is missing or differs"},
      {"a record without its files", [](FakePrefix& p) { file_put(p.record_path, p.header); },
       "is missing or differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its prefix, so each gets a new one.
    FakePrefix p;
    if (!p.make()) GTEST_SKIP() << "scripts/deps-windows needs the Windows build's packages (scripts/deps windows-packages)";
    c.change(p);
    ProcessResult r = deps(p.root, "check");
    if (!c.fault) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.exit_code, 3) << r.err;
      EXPECT_NE(r.out.find(c.fault), std::string::npos) << r.out;
      // The check names one fault and stops: exit status 3 comes with exactly one line.
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
  }
}

}  // namespace
