/*
 * Drives an AssetFile through loading, reading and releasing, for plain files and for compressed
 * ones. The fixture starts the file service with a small set of good, damaged and empty files, and
 * the tests compare the loaded bytes, the status kind and the count of open handles. The release
 * helper ends a load and checks that nothing stays behind, which lets one AssetFile serve several
 * loads. The last test sets up an unfinished close by hand and has it refused inside an exclusive
 * section before it completes outside.
 */
#include "files/asset_file.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/common/status.h"
#include "tests/files/files_fixture.h"
#include "tests/support/lz_builder.h"

namespace {

std::vector<uint8_t> text_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string packed_source() {
  std::string s;
  // The number runs from 0 to 10 and starts again, so i = 0 and i = 11 add the same phrase and the
  // text repeats itself.
  for (int i = 0; i < 300; ++i) s += "powder run " + std::to_string(i % 11) + "; ";
  return s;
}

class AssetTest : public FilesTest {
 public:
  void SetUp() override {
    std::vector<uint8_t> packed = lz_compress(text_bytes(packed_source()));
    std::vector<uint8_t> cut(packed.begin(), packed.end() - 3);
    LzWriter shortfall;
    shortfall.literals(text_bytes("only eight"));
    // The literals are 10 bytes long but the declared size is 20, so unpacking runs out of input
    // halfway.
    shortfall.declared_size = 20;
    start({synthetic_text_file("plain.txt", "plain bytes"), bytes_file("packed.lz", packed),
           bytes_file("cut.lz", cut), bytes_file("short.lz", shortfall.finish()),
           bytes_file("bad_header.lz", {0x18, 0xFB, 0, 0, 9}), bytes_file("empty.bin", {}),
           synthetic_text_file("one.txt", "A")});
  }
  std::string data(const AssetFile& f) { return std::string((const char*)f.data, f.size); }
  void release(AssetFile* f) {
    AssetReleaseResult r;
    EXPECT_EQ(asset_file_release_status(f, service, &r), 0);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(f->data, nullptr);
    EXPECT_EQ(f->handle, nullptr);
  }
};

// Runs inside the exclusive section, which passes a single user pointer, so the service is fetched
// from the file itself. Its return value 1 is what the test expects back from
// file_service_run_exclusive.
int32_t refused_release(void* user, int32_t) {
  AssetFile* f = (AssetFile*)user;
  FileService* service = f->release_service;
  AssetReleaseResult r;
  // The gate is at 10, the file's loads ran at 100: the close cannot run now.
  EXPECT_EQ(asset_file_release_status(f, service, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(f->release_state, ASSET_RELEASE_CLOSE_PENDING);
  // Any other address serves as a different service here: with a close pending, that release is
  // refused as busy too.
  int other = 0;
  EXPECT_EQ(asset_file_release_status(f, (FileService*)&other, &r), ZARN_EBUSY);
  return 1;
}

}  // namespace

TEST_F(AssetTest, LoadsWholeFilesAndRefusesASecondLoad) {
  AssetFile f = {};
  ASSERT_TRUE(asset_file_load(&f, service, "plain.txt", 30));
  EXPECT_EQ(data(f), "plain bytes");
  EXPECT_EQ(f.handle, nullptr);
  EXPECT_EQ(f.status.kind, FILE_STATUS_OK);
  EXPECT_EQ(f.read_status.transferred, 11u);
  uint8_t* before = f.data;
  // A file that holds data refuses another load and keeps its buffer; it has to be released first.
  EXPECT_FALSE(asset_file_load(&f, service, "packed.lz", 30));
  EXPECT_EQ(f.data, before);
  release(&f);
  EXPECT_EQ(volume->open_handles, 0);

  for (int32_t p : {0, 256}) {
    AssetFile g = {};
    EXPECT_FALSE(asset_file_load(&g, service, "plain.txt", p));
    EXPECT_EQ(g.status.kind, 0);  // untouched
  }
}

TEST_F(AssetTest, FailedLoadsLeaveNothingOpen) {
  struct Case {
    const char* path;
    int32_t kind;
    bool lenient_result;
  } cases[] = {{"missing.bin", FILE_STATUS_NOT_FOUND, true}, {"empty.bin", FILE_STATUS_BAD_REQUEST, true}};
  for (const Case& c : cases) {
    AssetFile f = {};
    EXPECT_FALSE(asset_file_load(&f, service, c.path, 30)) << c.path;
    EXPECT_EQ(f.status.kind, c.kind) << c.path;
    EXPECT_NE(f.last_error, 0);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.handle, nullptr);
    AssetFile g = {};
    EXPECT_EQ(asset_file_load_lenient(&g, service, c.path, 30), c.lenient_result) << c.path;
    EXPECT_EQ(g.status.kind, c.kind);
    // A failed load still leaves a file that can be released, with done set although there is
    // nothing to free.
    release(&g);
  }
  EXPECT_EQ(volume->open_handles, 0);
}

TEST_F(AssetTest, UnpackedLoads) {
  AssetFile f = {};
  ASSERT_TRUE(asset_file_load_unpacked(&f, service, "packed.lz", 30));
  EXPECT_EQ(data(f), packed_source());
  release(&f);
  ASSERT_TRUE(asset_file_load_unpacked(&f, service, "plain.txt", 30));
  EXPECT_EQ(data(f), "plain bytes");  // not a stream: kept as it is
  release(&f);
  ASSERT_TRUE(asset_file_load_unpacked(&f, service, "one.txt", 30));
  EXPECT_EQ(data(f), "A");
  release(&f);
  for (const char* path : {"cut.lz", "short.lz", "bad_header.lz"}) {
    EXPECT_FALSE(asset_file_load_unpacked(&f, service, path, 30)) << path;
    EXPECT_EQ(f.status.kind, FILE_STATUS_BAD_REQUEST) << path;
    release(&f);
  }
}

TEST_F(AssetTest, ReleaseResumesAfterARefusedClose) {
  AssetFile f = {};
  // A load whose close did not happen: the handle stays with the file.
  FileStatus opened = open("plain.txt");
  ASSERT_EQ(opened.kind, FILE_STATUS_OK);
  f.handle = opened.handle;
  f.priority = 100;
  f.last_error = 7;
  f.release_service = service;  // read back by the callback below
  EXPECT_EQ(file_service_run_exclusive(service, 10, [](void* user, int32_t p) { return refused_release(user, p); },
                                       &f),
            1);
  AssetReleaseResult r;
  // Outside the section the same call picks up the pending close and finishes it.
  EXPECT_EQ(asset_file_release_status(&f, service, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 7);  // the load's error survives the release
  EXPECT_EQ(f.handle, nullptr);
  EXPECT_EQ(f.release_state, ASSET_RELEASE_NONE);
  EXPECT_EQ(volume->open_handles, 0);
  EXPECT_EQ(asset_file_release_status(nullptr, service, &r), ZARN_EINVAL);
  EXPECT_TRUE(asset_file_release(&f, service));  // an empty file releases at once
}
