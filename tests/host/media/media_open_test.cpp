#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/media/media_open.h"
#include "host/media/xbe_image.h"
#include "host/platform/interrupt.h"
#include "tests/host/media/media_test_util.h"
#include "tests/support/media_identity.h"
#include "tests/support/package_builder.h"
#include "tests/support/process.h"
#include "tests/support/stderr_capture.h"

namespace {

struct Fixture {
  std::vector<XisoInputFile> files = synthetic_disc_files();
  ReleaseIdentity identity = synthetic_identity(files);
  std::vector<uint8_t> image;
  std::vector<uint8_t> package;
  Fixture() {
    xiso_build(files, XisoBuildOptions(), &image);
    package = package_build(xbe_native_table(files[0].data), package_entries_from_files(files));
  }
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

int open_bytes(const TempDir& dir, const std::vector<uint8_t>& bytes, const ReleaseIdentity& id, int full,
               RetailMedia* media) {
  std::string p = dir.write("media.bin", bytes);
  return media_open(media, p.c_str(), full, &id);
}

}  // namespace

TEST(MediaOpen, ImageAndPackageVerifyWithTheSameBlock) {
  const Fixture& f = fixture();
  TempDir dir("media");
  RetailMedia image = {};
  ASSERT_EQ(media_open(&image, dir.write("game.iso", f.image).c_str(), 1, &f.identity), 0);
  EXPECT_EQ(image.package, 0u);
  ASSERT_EQ(image.native_table_size, 639864u);
  RetailMedia package = {};
  ASSERT_EQ(media_open(&package, dir.write("zarn.pak", f.package).c_str(), 1, &f.identity), 0);
  EXPECT_EQ(package.package, 1u);
  ASSERT_EQ(package.native_table_size, 639864u);
  EXPECT_EQ(memcmp(image.native_table, package.native_table, 639864), 0);

  // Both read the same game files; the package has no executables.
  for (RetailMedia* m : {&image, &package}) {
    XisoEntryRef ref;
    ASSERT_EQ(xiso_lookup(m->filesystem, "data/CONFIG/input.map", 21, &ref), 0u);
    char buf[10];
    uint64_t done;
    ASSERT_EQ(xiso_read(m->filesystem, &ref, 0, buf, 10, &done), 0u);
    EXPECT_EQ(std::string(buf, 10), "// pad map");
    XbeImage view;
    EXPECT_EQ(xbe_image_parse(&view, m->native_table, m->native_table_size), 0);
  }
  XisoEntryRef ref;
  EXPECT_EQ(kind_of(xiso_lookup(package.filesystem, "default.xbe", 11, &ref)), XISO_NOT_FOUND);

  // The content pass writes exactly the package's contents.
  FILE* out = test_tmpfile();
  uint8_t digest[32];
  ASSERT_EQ(media_hash_contents(&image, out, digest), 0);
  EXPECT_EQ(memcmp(digest, f.identity.content_sha256, 32), 0);
  long written = ftell(out);
  uint32_t names = load_le32(f.package.data() + 12);
  ASSERT_EQ((size_t)written, f.package.size() - 639952 - names);
  std::vector<uint8_t> contents((size_t)written);
  rewind(out);
  ASSERT_EQ(fread(contents.data(), 1, contents.size(), out), contents.size());
  fclose(out);
  EXPECT_EQ(memcmp(contents.data(), f.package.data() + 639952 + names, contents.size()), 0);

  // A second open on an open media is refused; a held lease keeps it open.
  EXPECT_EQ(media_open(&image, dir.path.c_str(), 0, &f.identity), ZARN_EINVAL);
  XisoHandle* lease = nullptr;
  ASSERT_EQ(xiso_handle_open(image.filesystem, nullptr, &lease), 0u);
  EXPECT_EQ(media_close(&image), ZARN_EBUSY);
  EXPECT_NE(image.filesystem, nullptr);
  ASSERT_EQ(xiso_handle_close(image.filesystem, &lease), 0u);
  EXPECT_EQ(media_close(&image), 0);
  EXPECT_EQ(image.filesystem, nullptr);
  EXPECT_EQ(image.native_table, nullptr);
  EXPECT_EQ(media_close(&image), 0);
  EXPECT_EQ(media_close(&package), 0);
}

TEST(MediaOpen, EachCheckRefusesItsMismatch) {
  const Fixture& f = fixture();
  TempDir dir("media");
  struct Case {
    const char* name;
    uint8_t* (*field)(ReleaseIdentity*);
    int image_quick, image_full, package_quick, package_full;
  };
  Case cases[] = {
      {"executable digest", [](ReleaseIdentity* i) { return i->executable_sha256; }, ZARN_EBADMSG, ZARN_EBADMSG, 0, 0},
      {"native table digest", [](ReleaseIdentity* i) { return i->native_table_sha256; }, ZARN_EBADMSG, ZARN_EBADMSG,
       ZARN_EBADMSG, ZARN_EBADMSG},
      {"catalog digest", [](ReleaseIdentity* i) { return i->catalog_sha256; }, ZARN_EBADMSG, ZARN_EBADMSG,
       ZARN_EBADMSG, ZARN_EBADMSG},
      {"content digest", [](ReleaseIdentity* i) { return i->content_sha256; }, 0, ZARN_EBADMSG, ZARN_EBADMSG,
       ZARN_EBADMSG},
  };
  for (const Case& c : cases) {
    ReleaseIdentity id = f.identity;
    c.field(&id)[31] ^= 0x80;
    RetailMedia m = {};
    EXPECT_EQ(open_bytes(dir, f.image, id, 0, &m), c.image_quick) << c.name;
    media_close(&m);
    EXPECT_EQ(open_bytes(dir, f.image, id, 1, &m), c.image_full) << c.name;
    EXPECT_EQ(m.source, nullptr) << c.name;  // a failed open leaves nothing open
    media_close(&m);
    EXPECT_EQ(open_bytes(dir, f.package, id, 0, &m), c.package_quick) << c.name;
    media_close(&m);
    EXPECT_EQ(open_bytes(dir, f.package, id, 1, &m), c.package_full) << c.name;
    media_close(&m);
  }
  // The built-in identity of a build without a release file matches nothing.
  RetailMedia m = {};
  EXPECT_EQ(open_bytes(dir, f.image, kNoReleaseIdentity, 0, &m), ZARN_EBADMSG);
  EXPECT_EQ(open_bytes(dir, f.package, kNoReleaseIdentity, 0, &m), ZARN_EBADMSG);
}

TEST(MediaOpen, ChangedContentsAndNames) {
  const Fixture& f = fixture();
  TempDir dir("media");
  // Contents altered behind an intact header: only the full pass notices.
  std::vector<uint8_t> pkg = f.package;
  pkg.back() ^= 1;
  RetailMedia m = {};
  EXPECT_EQ(open_bytes(dir, pkg, f.identity, 0, &m), 0);
  EXPECT_EQ(media_close(&m), 0);
  EXPECT_EQ(open_bytes(dir, pkg, f.identity, 1, &m), ZARN_EBADMSG);
  // The recorded content digest is checked without the full pass.
  pkg = f.package;
  pkg[60] ^= 1;
  EXPECT_EQ(open_bytes(dir, pkg, f.identity, 0, &m), ZARN_EBADMSG);

  // Names are compared in lower case: an image whose names differ in case verifies.
  std::vector<XisoInputFile> upper = f.files;
  for (XisoInputFile& file : upper)
    if (file.path != "default.xbe")
      for (char& ch : file.path) ch = (char)toupper(ch);
  std::vector<uint8_t> image;
  ASSERT_TRUE(xiso_build(upper, XisoBuildOptions(), &image));
  EXPECT_EQ(open_bytes(dir, image, f.identity, 1, &m), 0);
  EXPECT_EQ(media_close(&m), 0);

  // A catalog path of 1,024 bytes is hashed; one of 1,025 refuses the media, even when
  // the expected digests were made with it.
  for (size_t extra : {(size_t)0, (size_t)1}) {
    std::vector<XisoInputFile> deep = f.files;
    XisoInputFile leaf;
    std::string dirs;
    for (int i = 0; i < 4; ++i) dirs += std::string(200, (char)('k' + i)) + "/";
    leaf.path = dirs + std::string(220 + extra, 'z');
    ASSERT_EQ(leaf.path.size(), 1024 + extra);
    leaf.data.assign(3, 'q');
    deep.push_back(leaf);
    ASSERT_TRUE(xiso_build(deep, XisoBuildOptions(), &image));
    EXPECT_EQ(open_bytes(dir, image, synthetic_identity(deep), 1, &m), extra ? ZARN_EBADMSG : 0) << extra;
    EXPECT_EQ(media_close(&m), 0);
  }

  // "default.xbe" one byte longer, or a folder.
  std::vector<XisoInputFile> longer = f.files;
  longer[0].data.push_back(0);
  ASSERT_TRUE(xiso_build(longer, XisoBuildOptions(), &image));
  EXPECT_EQ(open_bytes(dir, image, synthetic_identity(longer), 0, &m), ZARN_EBADMSG);
  std::vector<XisoInputFile> folder = f.files;
  folder[0].data.clear();
  folder[0].directory = true;
  ASSERT_TRUE(xiso_build(folder, XisoBuildOptions(), &image));
  EXPECT_EQ(open_bytes(dir, image, f.identity, 0, &m), ZARN_EBADMSG);
  // An executable with the expected digest but sections of other sizes.
  XbeBuildOptions no_font;
  no_font.include_font = false;
  std::vector<XisoInputFile> odd = f.files;
  odd[0].data = xbe_build(no_font);
  ASSERT_TRUE(xiso_build(odd, XisoBuildOptions(), &image));
  EXPECT_EQ(open_bytes(dir, image, synthetic_identity(odd), 0, &m), ZARN_EINVAL);
  EXPECT_EQ(m.source, nullptr);
}

TEST(MediaOpen, BadInputsFailCleanly) {
  const Fixture& f = fixture();
  TempDir dir("media");
  RetailMedia m = {};
  EXPECT_EQ(media_open(&m, (dir.path + "/missing.iso").c_str(), 0, &f.identity), ZARN_ENOENT);
  EXPECT_EQ(media_open(&m, dir.path.c_str(), 0, &f.identity), ZARN_EINVAL);
  EXPECT_EQ(media_open(&m, "", 0, &f.identity), ZARN_EINVAL);
  EXPECT_EQ(media_open(&m, nullptr, 0, &f.identity), ZARN_EINVAL);
  EXPECT_EQ(media_open(&m, dir.path.c_str(), 0, nullptr), ZARN_EINVAL);
  // A trailing separator names a folder: a good image is not opened through it.
  std::string good = dir.write("good.iso", f.image);
  EXPECT_EQ(media_open(&m, (good + "/").c_str(), 0, &f.identity), ZARN_EINVAL);
  EXPECT_EQ(open_bytes(dir, std::vector<uint8_t>(87, 1), f.identity, 0, &m), ZARN_EINVAL);
  EXPECT_EQ(open_bytes(dir, std::vector<uint8_t>(88, 1), f.identity, 0, &m), ZARN_EBADMSG);
  std::vector<uint8_t> noise(200000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(i * 2654435761u >> 13);
  EXPECT_EQ(open_bytes(dir, noise, f.identity, 1, &m), ZARN_EBADMSG);
  // Another release: a disc whose executable differs.
  XbeBuildOptions other;
  other.seed = 99;
  std::vector<XisoInputFile> files = synthetic_disc_files(other);
  std::vector<uint8_t> image;
  ASSERT_TRUE(xiso_build(files, XisoBuildOptions(), &image));
  EXPECT_EQ(open_bytes(dir, image, f.identity, 0, &m), ZARN_EBADMSG);
#if !defined(_WIN32)  // Windows denies reading through access lists, which no mode sets
  if (geteuid() != 0) {
    std::string p = dir.write("locked.iso", f.image);
    chmod(p.c_str(), 0);
    EXPECT_EQ(media_open(&m, p.c_str(), 0, &f.identity), ZARN_EACCES);
  }
#endif
  EXPECT_EQ(m.source, nullptr);
  EXPECT_EQ(m.filesystem, nullptr);
  EXPECT_EQ(m.native_table, nullptr);
  // media_open_verified takes the file over even when it refuses the media.
  WinFile* file = nullptr;
  ASSERT_EQ(win_file_open_read(dir.write("x", f.image).c_str(), &file), 0);
  EXPECT_EQ(media_open_verified(nullptr, file, 0, &f.identity), ZARN_EINVAL);
}

namespace {

struct InterruptedOpen {
  std::string path;
  ReleaseIdentity identity;
};

int open_with_interrupt_pending(void* user) {
  InterruptedOpen* run = (InterruptedOpen*)user;
  if (platform_interrupt_catch() != 0 || raise(SIGTERM) != 0) return 99;
  RetailMedia media;
  memset(&media, 0, sizeof media);
  int rc = media_open(&media, run->path.c_str(), 1, &run->identity);
  if (rc == 0) media_close(&media);
  return rc;
}

}  // namespace

// Once an interrupt is caught the content pass stops at its next chunk (in a child
// process: the interrupt stays pending for the rest of the process).
TEST(MediaOpen, ContentPassStopsOnAnInterrupt) {
#if defined(_WIN32)
  GTEST_SKIP() << "a console's interrupt reaches every process on it, not only the one raising it";
#endif
  TempDir dir("media");
  std::vector<XisoInputFile> files = synthetic_disc_files();
  InterruptedOpen run = {dir.at("game.iso"), synthetic_identity(files)};
  ASSERT_TRUE(xiso_write(run.path, files, XisoBuildOptions()));
  EXPECT_EQ(run_forked(open_with_interrupt_pending, &run).exit_code, ZARN_ECANCELED);
}
