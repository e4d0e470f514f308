// Texture files of a rider model: the input is one texture file as read. It is decoded when
// it is a compressed stream (kept as read otherwise), then parsed and bound as a shape
// directory and released. A refused decode must keep the data as read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "game/rider/model/rider_files.h"
#include "gfx/texture/texture_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RiderFileList* list = new (std::nothrow) RiderFileList();
  if (!list) return 0;
  RiderFileEntry& e = list->entries[0];
  e.data = (uint8_t*)malloc(size ? size : 1);
  if (!e.data) abort();
  if (size) memcpy(e.data, data, size);
  e.size = size;
  strcpy(e.name, "t.xsh");
  int decoded = rider_texture_decode(&e);
  if (decoded && (e.size != size || (size && memcmp(e.data, data, size) != 0))) abort();
  if (decoded == 0) {
    e.state = RIDER_FILE_DECODED;
    list->texture_count = 1;
    TextureNameTable table = {};
    int bound = rider_textures_bind(list, &table);
    if (bound == 0 && (table.directory_count != 1 || table.directories[0] != &list->directories[0])) abort();
    if (bound != 0 && table.directory_count) abort();
    StepResult r = {};
    rider_file_list_release(list, &table, &r);
    if (!r.done || table.directories) abort();
  } else {
    free(e.data);
  }
  delete list;
  return 0;
}
