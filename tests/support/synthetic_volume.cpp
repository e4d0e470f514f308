/*
 * Builds an image in memory, writes it into a new temporary folder and opens it in layers: file,
 * media source, filesystem. A failed step returns at once and leaves the cleanup to the
 * destructor, which skips handles that are still null.
 */
#include "tests/support/synthetic_volume.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tests/support/files.h"
#include "tests/support/image_source.h"
#include "tests/support/package_builder.h"

// Each layer was opened on the one before it, so closing runs from the top down; the folder goes
// once nothing here holds the image.
SyntheticVolume::~SyntheticVolume() {
  if (filesystem) xiso_close(&filesystem);
  if (source) media_source_close(&source);
  if (file) win_file_close(file);
  temp_dir_remove(folder);
}

// Call it once per object: a second call would replace folder, and the destructor removes just the
// one stored last.
bool SyntheticVolume::open(const std::vector<XisoInputFile>& files, bool as_package) {
  folder = temp_dir_make("volume");
  std::vector<uint8_t> bytes;
  if (as_package) {
    std::vector<uint8_t> native_table(PACKAGE_NATIVE_TABLE_SIZE, 0);
    bytes = package_build(native_table, package_entries_from_files(files));
    path = folder + "/zarn.pak";
  } else {
    if (!xiso_build(files, XisoBuildOptions(), &bytes)) return false;
    path = folder + "/game.iso";
  }
  if (!write_file_bytes(path, bytes)) return false;
  if (image_source_open(path, &file, &source) != 0) return false;
  return xiso_open(&filesystem, source) == 0;
}

bool SyntheticVolume::touch_image() {
  FILE* f = fopen(path.c_str(), "ab");
  if (!f) return false;
  bool ok = fputc(0, f) != EOF;
  // fclose runs even after a failed write, and its result counts because the buffered byte may
  // reach the file only then.
  return fclose(f) == 0 && ok;
}

XisoInputFile synthetic_text_file(const char* path, const char* text) {
  XisoInputFile f;
  f.path = path;
  f.data.assign(text, text + strlen(text));
  return f;
}

XisoInputFile synthetic_generated_file(const char* path, uint64_t size, uint32_t seed) {
  XisoInputFile f;
  f.path = path;
  f.generated_size = size;
  f.seed = seed;
  return f;
}
