// The package writer and the import/verify work of zarn_import over synthetic discs that
// are verified against their own computed identity.
#include "tools/import/package_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/crypto/digest.h"
#include "tests/support/package_builder.h"
#include "tests/support/process.h"
#include "tests/tools/import_test_util.h"
#include "tools/import/import_main.h"

namespace {

struct Disc {
  std::vector<XisoInputFile> files;
  ReleaseIdentity identity;
  std::string image;
};

Disc make_disc(const TempDir& dir) {
  Disc d;
  d.files = import_disc_files();
  d.identity = synthetic_identity(d.files);
  d.image = dir.at("game.iso");
  EXPECT_TRUE(xiso_write(d.image, d.files, XisoBuildOptions()));
  return d;
}

// What the package must be, assembled by the test builders alone.
std::vector<uint8_t> expected_package(const Disc& d) {
  std::vector<uint8_t> exe;
  for (const XisoInputFile& f : d.files)
    if (f.path == "default.xbe") exe = xiso_input_contents(f);
  return package_build(xbe_native_table(exe), package_entries_from_files(d.files));
}

}  // namespace

TEST(PackageWriter, WritesTheExactPackageAndItVerifies) {
  TempDir dir("import");
  Disc d = make_disc(dir);
  std::string out = dir.at("zarn.pak");
  ASSERT_EQ(import_execute(IMPORT_MODE_IMPORT, d.image.c_str(), out.c_str(), &d.identity), 0);
  EXPECT_EQ(folder_list(dir.path), (std::vector<std::string>{"game.iso", "zarn.pak"}));

  std::vector<uint8_t> pkg = file_bytes(out);
  std::vector<uint8_t> want = expected_package(d);
  ASSERT_EQ(pkg.size(), want.size());
  EXPECT_TRUE(pkg == want);

  // The layout rules, read off the written file.
  ASSERT_GE(pkg.size(), 639952u);
  EXPECT_EQ(std::string(pkg.begin(), pkg.begin() + 8), "ZARNPAK1");
  uint32_t count = load_le32(&pkg[8]);
  uint32_t names = load_le32(&pkg[12]);
  EXPECT_EQ(load_le32(&pkg[16]), 639864u);
  EXPECT_EQ(load_le32(&pkg[20]), 0u);
  EXPECT_EQ(memcmp(pkg.data() + 56, d.identity.content_sha256, 32), 0);
  uint64_t contents = 0;
  std::vector<std::string> dirs;
  size_t at = 639952;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = load_le32(&pkg[at]);
    uint32_t size = load_le32(&pkg[at + 4]);
    uint32_t attributes = load_le32(&pkg[at + 8]);
    std::string path(pkg.begin() + at + 12, pkg.begin() + at + 12 + n);
    bool is_dir = (attributes & 0x10) != 0;
    if (is_dir) {
      EXPECT_EQ(size, 0u) << path;
      dirs.push_back(path);
    } else {
      EXPECT_FALSE(media_path_is_executable(path.data(), path.size())) << path;
    }
    contents += size;
    at += 12 + n;
  }
  EXPECT_EQ(at, 639952u + names);
  EXPECT_EQ(pkg.size(), 639952u + names + contents);
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), "bundle.xbe"), dirs.end());
  EXPECT_NE(std::find(dirs.begin(), dirs.end(), "Empty.XBE"), dirs.end());

  EXPECT_EQ(import_execute(IMPORT_MODE_VERIFY, d.image.c_str(), nullptr, &d.identity), 0);
  EXPECT_EQ(import_execute(IMPORT_MODE_VERIFY, out.c_str(), nullptr, &d.identity), 0);
}

TEST(PackageWriter, FailuresLeaveNoFileBehind) {
  TempDir dir("import");
  Disc d = make_disc(dir);
  std::string pkg = dir.at("source.pak");
  ASSERT_TRUE(write_file_bytes(pkg, expected_package(d)));
  ASSERT_TRUE(write_file_bytes(dir.at("taken.pak"), {7, 7}));
  ReleaseIdentity other_content = d.identity;
  other_content.content_sha256[5] ^= 1;

  struct Case {
    const char* label;
    std::string source;
    std::string target;
    const ReleaseIdentity* identity;
    int status;
  } cases[] = {
      {"package as source", pkg, dir.at("out.pak"), &d.identity, ZARN_EINVAL},
      {"content digest mismatch", d.image, dir.at("out.pak"), &other_content, ZARN_EBADMSG},
      {"target exists", d.image, dir.at("taken.pak"), &d.identity, ZARN_EEXIST},
      {"missing folder", d.image, dir.at("none/out.pak"), &d.identity, ZARN_ENOENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import_execute(IMPORT_MODE_IMPORT, c.source.c_str(), c.target.c_str(), c.identity),
              c.status)
        << c.label;
    EXPECT_EQ(folder_list(dir.path), (std::vector<std::string>{"game.iso", "source.pak", "taken.pak"})) << c.label;
  }
  EXPECT_EQ(file_bytes(dir.at("taken.pak")), (std::vector<uint8_t>{7, 7}));

  // The writer's own argument checks: nothing is created for any of them.
  RetailMedia media;
  memset(&media, 0, sizeof(media));
  EXPECT_EQ(import_write_package(nullptr, dir.at("out.pak").c_str()), ZARN_EINVAL);
  EXPECT_EQ(import_write_package(&media, dir.at("out.pak").c_str()), ZARN_EINVAL);
  ASSERT_EQ(media_open(&media, d.image.c_str(), 0, &d.identity), 0);
  EXPECT_EQ(import_write_package(&media, ""), ZARN_EINVAL);
  EXPECT_EQ(import_write_package(&media, nullptr), ZARN_EINVAL);
  EXPECT_EQ(media_close(&media), 0);
  EXPECT_EQ(folder_list(dir.path), (std::vector<std::string>{"game.iso", "source.pak", "taken.pak"}));
}

TEST(PackageWriter, VerifyCatchesADamagedPackage) {
  TempDir dir("import");
  Disc d = make_disc(dir);
  std::string out = dir.at("zarn.pak");
  ASSERT_EQ(import_execute(IMPORT_MODE_IMPORT, d.image.c_str(), out.c_str(), &d.identity), 0);
  // One content byte flipped: only the full content pass can see it.
  std::vector<uint8_t> pkg = file_bytes(out);
  pkg.back() ^= 0x40;
  ASSERT_TRUE(write_file_bytes(out, pkg));
  EXPECT_EQ(import_execute(IMPORT_MODE_VERIFY, out.c_str(), nullptr, &d.identity), ZARN_EBADMSG);
}

// Run only as the child of KilledImportNeverLeavesAPartialPackage: imports the disc image
// ZARN_KILLED_IMPORT_IMAGE (the standard import disc) to ZARN_KILLED_IMPORT_OUT between
// "S" and "D" on standard error; exits 0 when the import succeeded.
TEST(PackageWriter, DISABLED_ImportToBeKilled) {
  const char* image = getenv("ZARN_KILLED_IMPORT_IMAGE");
  const char* out = getenv("ZARN_KILLED_IMPORT_OUT");
  ASSERT_TRUE(image && out) << "run by KilledImportNeverLeavesAPartialPackage only";
  const ReleaseIdentity identity = synthetic_identity(import_disc_files());
  fputs("S\n", stderr);
  fflush(stderr);
  int rc = import_execute(IMPORT_MODE_IMPORT, image, out, &identity);
  fputs("D\n", stderr);
  fflush(stderr);
  _exit(rc == 0 ? 0 : 1);
}

// A process killed at any point of an import leaves either nothing or the complete,
// valid package under the output name (at most a ".partial" file besides). The child is
// this test program again. A first, whole import gives the span the kill points spread
// over, from the moment the child says it starts to a little after it says it is done:
// the spread is only for coverage, nothing depends on it.
TEST(PackageWriter, KilledImportNeverLeavesAPartialPackage) {
  TempDir dir("import");
  Disc d = make_disc(dir);
  std::vector<uint8_t> want = expected_package(d);
  std::string out = dir.at("zarn.pak");
  const std::string program = test_program_path();
  ASSERT_FALSE(program.empty());
  const std::vector<std::string> args = {"--gtest_also_run_disabled_tests",
                                         "--gtest_filter=PackageWriter.DISABLED_ImportToBeKilled"};
  typedef std::chrono::steady_clock Clock;
  std::chrono::microseconds span(0);
  int completed = 0;
  for (int k = -1; k < 16; ++k) {
    ProcessOptions options;
    options.env = {"ZARN_KILLED_IMPORT_IMAGE=" + d.image, "ZARN_KILLED_IMPORT_OUT=" + out};
    bool seen = false, done = false;
    Clock::time_point started, ended;
    const std::chrono::microseconds delay = span * 6 / 5 * (k < 0 ? 0 : k) / 15;
    options.watch = [k, delay, &seen, &done, &started, &ended](int pid, const std::string& err) {
      if (!done && err.find('D') != std::string::npos) {
        done = true;
        ended = Clock::now();
      }
      if (seen || err.find('S') == std::string::npos) return;
      seen = true;
      started = Clock::now();
      if (k < 0) return;  // the whole import
      std::this_thread::sleep_for(delay);
      process_kill(pid);
    };
    options.time_limit_ms = 60000;
    ProcessResult r = run_process(program, args, options);
    if (k < 0) {
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ASSERT_TRUE(seen);
      span = std::chrono::duration_cast<std::chrono::microseconds>((done ? ended : Clock::now()) - started);
      ASSERT_TRUE(file_bytes(out) == want);
      unlink(out.c_str());
      continue;
    }
    if (r.exit_code != 128 + 9) {
      EXPECT_EQ(r.exit_code, 0) << k << ": " << r.err;
    }
    if (file_exists(out)) {
      EXPECT_TRUE(file_bytes(out) == want) << k;
      completed += 1;
    }
    // A temporary file carries the content digest only once everything before it is
    // written: an incomplete one still has zeros there.
    for (const std::string& name : folder_list(dir.path)) {
      if (!name_is_partial(name)) continue;
      std::vector<uint8_t> left = file_bytes(dir.at(name));
      if (left.size() >= 88 && left.size() < want.size()) {
        EXPECT_TRUE(std::all_of(left.begin() + 56, left.begin() + 88, [](uint8_t b) { return b == 0; })) << k;
      }
    }
    for (const std::string& name : folder_list(dir.path))
      if (name != "game.iso") unlink(dir.at(name).c_str());
  }
  RecordProperty("completed_imports", completed);
}
