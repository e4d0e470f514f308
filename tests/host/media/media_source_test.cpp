#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "host/common/status.h"
#include "host/media/media_source.h"
#include "tests/host/media/media_test_util.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * 31 + 7);
  return v;
}

}  // namespace

TEST(MediaSource, OpenRefusesBadDescriptors) {
  TempDir dir("media");
  std::string path = dir.write("img", pattern(4096));
  WinFile* file = nullptr;
  ASSERT_EQ(win_file_open_read(path.c_str(), &file), 0);
  MediaSource* source = nullptr;
  MediaSourceDescriptor d = {};
  d.kind = 1;
  d.file = file;
  d.size = 4097;  // one byte off
  EXPECT_EQ(kind_of(media_source_open(&source, &d)), MEDIA_SOURCE_CHANGED);
  d.size = 0;
  EXPECT_EQ(kind_of(media_source_open(&source, &d)), MEDIA_SOURCE_CHANGED);
  d.size = 4096;
  d.kind = 2;
  EXPECT_EQ(kind_of(media_source_open(&source, &d)), MEDIA_SOURCE_CHANGED);
  d.kind = 1;
  EXPECT_EQ(kind_of(media_source_open(nullptr, &d)), MEDIA_SOURCE_BAD_ARGUMENT);
  d.file = nullptr;
  EXPECT_EQ(kind_of(media_source_open(&source, &d)), MEDIA_SOURCE_BAD_ARGUMENT);
  EXPECT_EQ(source, nullptr);
  d.file = file;
  ASSERT_EQ(media_source_open(&source, &d), 0u);
  // The source keeps its own duplicate: the opener may close its file.
  win_file_close(file);
  EXPECT_EQ(kind_of(media_source_open(&source, &d)), MEDIA_SOURCE_BAD_ARGUMENT);  // slot in use
  EXPECT_EQ(media_source_close(&source), 0u);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(kind_of(media_source_close(&source)), MEDIA_SOURCE_BAD_ARGUMENT);
}

TEST(MediaSource, ReadsRangesAndReaderLifecycle) {
  TempDir dir("media");
  std::vector<uint8_t> bytes = pattern(10000);
  OpenedImage img(dir.write("img", bytes), false);
  ASSERT_NE(img.source, nullptr);
  MediaReader* reader = nullptr;
  ASSERT_EQ(media_reader_open(img.source, &reader), 0u);
  MediaDescription desc;
  ASSERT_EQ(media_reader_describe(img.source, reader, &desc), 0u);
  EXPECT_EQ(desc.size, 10000u);
  EXPECT_NE(desc.generation, 0u);
  EXPECT_EQ(desc.generation, desc.generation2);

  std::vector<uint8_t> out(10000);
  uint64_t done = 0;
  EXPECT_EQ(media_source_read(img.source, reader, 9000, out.data(), 1000, &done), 0u);
  EXPECT_EQ(done, 1000u);
  EXPECT_EQ(memcmp(out.data(), bytes.data() + 9000, 1000), 0);
  EXPECT_EQ(media_source_read(img.source, reader, 10000, out.data(), 0, &done), 0u);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 9000, out.data(), 1001, &done)), MEDIA_SOURCE_OUT_OF_RANGE);
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 10001, out.data(), 0, &done)), MEDIA_SOURCE_OUT_OF_RANGE);
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 1ull << 63, out.data(), 0, &done)), MEDIA_SOURCE_OUT_OF_RANGE);
  done = 7;
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 0, nullptr, 4, &done)), MEDIA_SOURCE_BAD_ARGUMENT);
  EXPECT_EQ(done, 0u);
  // The destination may not cover the bytes-done output.
  uint64_t overlap[4] = {0};
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 0, overlap, 16, &overlap[1])), MEDIA_SOURCE_BAD_ARGUMENT);
  // Nor run past the end of the address space.
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 0, out.data(), UINT64_MAX, &done)), MEDIA_SOURCE_BAD_ARGUMENT);

  // A live reader blocks the close; it stays usable afterwards.
  MediaSource* src = img.source;
  EXPECT_EQ(kind_of(media_source_close(&src)), MEDIA_SOURCE_READERS_OPEN);
  EXPECT_EQ(media_source_read(img.source, reader, 0, out.data(), 10, &done), 0u);

  // A reader of another source is not a reader of this one.
  OpenedImage other(dir.path + "/img", false);
  EXPECT_EQ(kind_of(media_source_read(other.source, reader, 0, out.data(), 1, &done)), MEDIA_SOURCE_NOT_A_READER);
  EXPECT_EQ(kind_of(media_reader_describe(other.source, reader, &desc)), MEDIA_SOURCE_NOT_A_READER);
  MediaReader* copy = reader;  // another slot holding the same record
  EXPECT_EQ(kind_of(media_reader_close(img.source, &copy)), MEDIA_SOURCE_NOT_A_READER);

  EXPECT_EQ(media_reader_close(img.source, &reader), 0u);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(kind_of(media_reader_close(img.source, &reader)), MEDIA_SOURCE_NOT_A_READER);
}

TEST(MediaSource, ChangedFileIsRefused) {
  TempDir dir("media");
  std::string path = dir.write("img", pattern(8192));
  OpenedImage img(path, false);
  MediaReader* reader = nullptr;
  ASSERT_EQ(media_reader_open(img.source, &reader), 0u);
  uint8_t out[16];
  uint64_t done = 0;
  EXPECT_EQ(media_source_read(img.source, reader, 0, out, 16, &done), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  FILE* f = fopen(path.c_str(), "r+b");
#if defined(_WIN32)
  // Windows keeps others from writing an image while it is open.
  EXPECT_EQ(f, nullptr);
  if (f) fclose(f);
#else
  ASSERT_NE(f, nullptr);
  fseek(f, 100, SEEK_SET);
  fputc(0xEE, f);
  fclose(f);
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 0, out, 16, &done)), MEDIA_SOURCE_CHANGED);
  EXPECT_EQ(kind_of(media_source_read(img.source, reader, 0, out, 0, &done)), MEDIA_SOURCE_CHANGED);
#endif
  EXPECT_EQ(media_reader_close(img.source, &reader), 0u);

  // Only a new last-write time, the bytes untouched: refused as well.
  std::string same = dir.write("same", pattern(8192));
  OpenedImage touched(same, false);
  ASSERT_EQ(media_reader_open(touched.source, &reader), 0u);
  EXPECT_EQ(media_source_read(touched.source, reader, 0, out, 16, &done), 0u);
  ASSERT_TRUE(file_set_write_time(same, 1000000000));
  EXPECT_EQ(kind_of(media_source_read(touched.source, reader, 0, out, 16, &done)), MEDIA_SOURCE_CHANGED);
  EXPECT_EQ(media_reader_close(touched.source, &reader), 0u);
}

// A file that changes while a read is under way: the read lands in a shared mapping of the
// image itself, so the read's own copy writes the file (the system stamps a new
// modification time on the first write through the mapping). The check before the read
// passes; only the check after it can see the change.
TEST(MediaSource, FileChangedDuringTheReadIsRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows refuses writes to an open image, mapped ones too";
#endif
  TempDir dir("media");
  std::string path = dir.write("img", pattern(16384));
  ASSERT_TRUE(file_set_write_time(path, 1000000000));
  OpenedImage img(path, false);
  FileMapping map;
  ASSERT_TRUE(file_map_shared(path, 16384, &map));
  MediaReader* reader = nullptr;
  ASSERT_EQ(media_reader_open(img.source, &reader), 0u);
  uint64_t done = 0;
  MediaResult r = media_source_read(img.source, reader, 0, (uint8_t*)map.bytes + 8192, 16, &done);
  int64_t written = file_write_time(path);
  file_unmap(&map);
  EXPECT_EQ(media_reader_close(img.source, &reader), 0u);
  if (written == 1000000000) GTEST_SKIP() << "this file system keeps the time on mapped writes";
  EXPECT_EQ(kind_of(r), MEDIA_SOURCE_CHANGED);
}

TEST(MediaSource, ReadsFromManyThreadsStayConsistent) {
  TempDir dir("media");
  std::vector<uint8_t> bytes = pattern(1 << 16);
  OpenedImage img(dir.write("img", bytes), false);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      MediaReader* r = nullptr;
      if (media_reader_open(img.source, &r) != 0) {
        ++bad;
        return;
      }
      uint8_t buf[512];
      for (int i = 0; i < 200; ++i) {
        uint64_t off = (uint64_t)((i * 977 + t * 131) % ((1 << 16) - 512));
        uint64_t done = 0;
        if (media_source_read(img.source, r, off, buf, sizeof(buf), &done) != 0 ||
            memcmp(buf, bytes.data() + off, sizeof(buf)) != 0)
          ++bad;
      }
      if (media_reader_close(img.source, &r) != 0) ++bad;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}
