// Writes the seed corpus of the fuzz targets: make_corpus <corpus folder>.
#include <stdio.h>
#include <string.h>

#include <string>

#include "tests/support/big_builder.h"
#include "tests/support/lz_builder.h"
#include "tests/support/package_builder.h"
#include "tests/support/xbe_builder.h"
#include "tests/support/xiso_builder.h"

static XisoInputFile text_file(const char* path, const char* text) {
  XisoInputFile f;
  f.path = path;
  f.data.assign(text, text + strlen(text));
  return f;
}

static std::vector<uint8_t> bytes_of(const char* text) { return std::vector<uint8_t>(text, text + strlen(text)); }

// Every archive form: each variant width, the compact form, trailers, nesting three deep, a
// member at offset 0 and a name without its NUL.
static bool write_archive_seeds(const std::string& dir) {
  std::vector<BigMember> members = {big_member("data/a.txt", "alpha"), big_member("B.TXT", "bravo"),
                                    big_member("empty", "")};
  bool ok = true;
  for (char v : std::string("F0123z")) {
    BigOptions o;
    o.variant = (uint8_t)v;
    o.trailer = v == '2';
    ok = ok && write_file_bytes(dir + "/variant_" + v + ".big", big_build(members, o));
  }
  BigOptions compact;
  compact.compact = true;
  compact.trailer = true;
  std::vector<uint8_t> inner = big_build({big_member("leaf", "deep")}, compact);
  std::vector<uint8_t> middle = big_build({big_member("x", "plain"), big_member("inner", inner)});
  ok = ok && write_file_bytes(dir + "/nested.big", big_build({big_member("middle", middle), big_member("z", "z")}));
  BigMember zero = big_member("zero", "");
  zero.offset = 0;
  zero.size = 16;
  BigMember open_name = big_member("open", "x");
  open_name.no_nul = true;
  ok = ok && write_file_bytes(dir + "/offset_zero.big", big_build({zero, big_member("b", "bee")}));
  ok = ok && write_file_bytes(dir + "/no_nul.big", big_build({big_member("a", "ay"), open_name}));
  return ok;
}

// Streams with every command form, a compressed text, and a cut one.
static bool write_lz_seeds(const std::string& dir) {
  LzWriter w(0x11);
  w.literals(bytes_of("abcdefgh"));
  w.copy(8, 8);
  w.copy(1, 10);
  w.literals(bytes_of("xyz"));
  w.copy(3, 60);
  w.copy(2, 1028);
  w.literals(bytes_of("the end"));
  std::vector<uint8_t> forms = w.finish();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "snow ridge " + std::to_string(i % 17) + " ";
  std::vector<uint8_t> packed = lz_compress(bytes_of(text.c_str()));
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + (long)packed.size() / 2);
  return write_file_bytes(dir + "/forms.lz", forms) && write_file_bytes(dir + "/text.lz", packed) &&
         write_file_bytes(dir + "/cut.lz", cut);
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
  ok = ok && write_archive_seeds(root + "/archive") && write_lz_seeds(root + "/lz");
  if (!ok) fprintf(stderr, "cannot write the corpus under %s\n", root.c_str());
  return ok ? 0 : 1;
}
