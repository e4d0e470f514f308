// The files of a rider model: the model and texture names its parts list, read through
// the file service at most ten at a time; model files are scanned for the parts' meshes
// and texture files decoded when compressed, then parsed as shape containers and bound to
// the model's texture table. Every step is resumable and its errors are sticky. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "files/file_request.h"
#include "gfx/image/shpx.h"
#include "host/common/results.h"

struct ModelAssembly;
struct TextureNameTable;
struct RiderDrawBinding;

enum : uint32_t {
  RIDER_FILES_MAX = 40,
  RIDER_FILE_NAME = 256,  // at most 255 characters and a zero byte
  RIDER_READS_MAX = 10,   // reads in flight
  RIDER_MESH_NAMES = 4,
  RIDER_TEXTURE_DECODED_MAX = 64u << 20,  // larger decoded textures are refused
};

enum : int32_t {
  RIDER_FILE_NOT_STARTED = 0,
  RIDER_FILE_REQUESTED = 1,
  RIDER_FILE_TAKEN = 2,
  RIDER_FILE_CLOSED = 3,
  RIDER_FILE_SCANNED = 4,
  RIDER_FILE_DECODED = 5,
};

struct RiderFileEntry {
  char name[RIDER_FILE_NAME];
  uint8_t* data;
  uint64_t size;
  FileRequest* request;
  uint64_t cursor_part;
  uint64_t cursor_mesh;
  int32_t state;
};

struct RiderFileList {
  RiderFileEntry entries[RIDER_FILES_MAX];
  uint64_t model_count;
  uint64_t texture_count;
  int32_t error;
  int32_t error1;
  int32_t error2;
  int32_t from_second;
  int32_t release_started;
  StepResult release;
  ShpxDirectory directories[RIDER_FILES_MAX];
  ShpxDirectory* directory_pointers[RIDER_FILES_MAX];
  uint64_t directory_count;
  TextureNameTable* bound;  // the texture table the directories were bound to
};

// A chosen part of the catalogue, as the model loading reads it.
struct RiderPartRecord {
  const char* model;    // model file name, "" none
  const char* texture;  // texture file name of an outfit part, "" none
  const char* meshes[RIDER_MESH_NAMES];  // part names in the model file, null or "" none
  uint32_t pass;        // the pass its meshes are drawn in (0..3)
  int16_t item_id;
};

// Writes the display texture name of a part of a rider's own (not an outfit's) into out
// (256 characters): negative for bad arguments, 0 for no texture, positive when written.
typedef int (*RiderTextureNameFn)(void* context, const RiderPartRecord* part, char* out);

struct RiderPartList {
  const RiderPartRecord* const* parts;
  uint64_t count;
  int32_t outfit;  // 0 none, else the outfit's own texture names are used
  RiderTextureNameFn texture_name;
  void* texture_name_context;
};

// 0; 22 bad arguments or a formatter's refusal; 28 more than 40 names; 38 a name longer
// than 255 characters.
int rider_file_names_build(RiderFileList* list, const RiderPartList* parts);
// Sorts entries first..last (inclusive) by name, A-Z folded to a-z.
void rider_file_names_sort(RiderFileEntry* entries, int64_t first, int64_t last);
// Case-insensitive (A-Z only) order of two names: <0, 0, >0.
int rider_file_name_compare(const char* a, const char* b);

// One pass of the reads. Model files are scanned into the assembly through the part list.
// done: nothing pending or unstarted; waiting: a close is still on its way; pending: reads
// still in flight; working: the file service still works on one of them.
int rider_files_load_step(RiderFileList* list, FileService* service, const RiderPartList* parts,
                          ModelAssembly* assembly, int32_t* done, int32_t* waiting, int32_t* pending,
                          int32_t* working);
int rider_files_load_step_ex(RiderFileList* list, FileService* service, const RiderPartList* parts,
                             ModelAssembly* assembly, int32_t* done, int32_t* waiting, int32_t* pending,
                             int32_t* working, int32_t* error1, int32_t* error2);
// A texture entry's data replaced by its decoded form when it is compressed (kept as read
// when not): 0; 22 for a bad header, a decoded size above the limit or a decode that fails
// or falls short; 12.
int rider_texture_decode(RiderFileEntry* entry);
// Adds the named meshes of every part from the cursor on out of one model file.
int rider_model_file_scan(uint64_t cursor[2], const RiderPartList* parts, ModelAssembly* assembly, const uint8_t* data,
                          uint64_t size, int32_t* ok);
// 0; 16 while a texture is not decoded or the release has started; 12 or 22 from the shape
// parser; 22 for a list bound to another table.
int rider_textures_bind(RiderFileList* list, TextureNameTable* table);
// Resumable release of every read, buffer and directory; zeroes the list when done.
int rider_file_list_release(RiderFileList* list, TextureNameTable* table, StepResult* result);

// Two default tint colours: b = (1, 0.3, 0.3, 0.3); a = (1, v, v, v), v 0.3 with the flag.
void rider_tint_defaults(int32_t flag, float a[4], float b[4]);
// 22 bad arguments; 16 when a draw context is bound; else binds it, slot -1, 128 x 128.
int rider_draw_binding_init(RiderDrawBinding* binding, void* draw_context);
void rider_draw_bones_set(RiderDrawBinding* binding, const int32_t bones[6]);
