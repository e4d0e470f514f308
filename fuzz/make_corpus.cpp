// Writes the seed corpus of the fuzz targets: make_corpus <corpus folder>.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tests/support/package_builder.h"
#include "tests/support/xbe_builder.h"
#include "tests/support/xiso_builder.h"

static XisoInputFile text_file(const char* path, const char* text) {
  XisoInputFile f;
  f.path = path;
  f.data.assign(text, text + strlen(text));
  return f;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  std::vector<XisoInputFile> files = {text_file("data/config/input.map", "map"), text_file("b.txt", "bee"),
                                      text_file("A.txt", "ay"), text_file("data/empty.bin", "")};
  XisoInputFile dir;
  dir.path = "saves";
  dir.directory = true;
  files.push_back(dir);
  bool ok = true;
  std::vector<uint8_t> image;
  ok = ok && xiso_build(files, XisoBuildOptions(), &image) && write_file_bytes(root + "/xiso/small.iso", image);
  XisoBuildOptions shifted;
  shifted.base = 0x30600;
  ok = ok && xiso_build(files, shifted, &image) && write_file_bytes(root + "/xiso/shifted.iso", image);
  std::vector<uint8_t> block(639864, 0);
  memcpy(block.data(), "ZARNTBL1", 8);
  std::vector<uint8_t> package = package_build(block, package_entries_from_files(files));
  ok = ok && write_file_bytes(root + "/xiso/small.pak", package);
  std::vector<uint8_t> header(package.begin(), package.begin() + 88);
  ok = ok && write_file_bytes(root + "/xiso/header.bin", header);

  XbeBuildOptions exe_options;
  exe_options.random_filler = false;
  exe_options.file_size = 0;
  std::vector<uint8_t> exe = xbe_build(exe_options);
  ok = ok && write_file_bytes(root + "/xbe/small.xbe", exe);
  ok = ok && write_file_bytes(root + "/xbe/block.bin", xbe_native_table(exe, exe_options));
  std::vector<uint8_t> headers(exe.begin(), exe.begin() + 4096);
  ok = ok && write_file_bytes(root + "/xbe/headers.bin", headers);
  if (!ok) fprintf(stderr, "cannot write the corpus under %s\n", root.c_str());
  return ok ? 0 : 1;
}
