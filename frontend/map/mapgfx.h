// The pictures behind the peak map and the session map: the mountain overview, one picture
// per peak and 22 pictures named by id, each a shape file read from "data/ui/mapgfx.big"
// into one of five slots and made a texture there. Each map view attaches to a slot and
// asks for pictures in it; the reads run in a resumable step called once per frame. A
// cleared loaded slot keeps its buffer and texture for 14 more frames, as frames still in
// flight may draw them. Engine thread only: every entry answers 1 off the owner thread of
// the file service or the draw context, 16 while another call runs.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

struct DrawContext;
struct FileRequest;
struct LocationTable;
struct MapGfxView;

enum : uint32_t {
  MAPGFX_SLOTS = 5,
  MAPGFX_PATH_BYTES = 256,
  MAPGFX_BUFFER_BYTES = 34000,
  MAPGFX_RELEASE_FRAMES = 14,
  MAPGFX_NAME_BYTES = 64,
  MAPGFX_ENTRY_NAME_BYTES = 20,
  MAPGFX_ENTRIES = 22,
};

// Slot states.
enum : int32_t { MAPGFX_IDLE = 0, MAPGFX_REQUESTED = 1, MAPGFX_LOADING = 2, MAPGFX_LOADED = 3 };

extern const char kMapGfxArchive[];  // "data/ui/mapgfx.big"

struct MapGfxSlot {
  char path[MAPGFX_PATH_BYTES];
  uint8_t* buffer;
  uint64_t capacity;
  uint64_t size;
  FileRequest* request;
  FileHandle* handle;
  int32_t texture;  // -1 none
  int32_t state;
  int32_t release_frame;  // the buffer and texture of a cleared slot go once the counter is past it
  uint8_t asynchronous;
  uint32_t texture_pending;
  uint32_t error;
  MapGfxView* view;
  FileStatus status;
};

struct MapGraphics {
  FileService* files;
  DrawContext* draw;
  const LocationTable* names;  // the caller's: peak 1..3, the overview, then the 22 entries
  const int32_t* read_priority;
  MountedArchive* archive;  // null when not mounted
  MapGfxSlot slots[MAPGFX_SLOTS];
  FileStatus archive_status;
  uint32_t initialized;
  uint32_t busy;
};
typedef MapGraphics FrontEndMapGfx;

// A file status kind as an error code (1 not found 2, 2 bad request 22, 3 system 12, 4 I/O
// 5, 5 unsupported 129, 6 closed 5, 7 11, else 5).
uint32_t mapgfx_status_error(int32_t kind);
// The status's own code, else its kind's.
uint32_t mapgfx_file_error(const FileStatus* status);

// A missing archive is no error: the object works without it. 22 for a name without its
// terminator inside its field.
int mapgfx_create(MapGraphics** out, FileService* files, DrawContext* draw, const LocationTable* names,
                  const int32_t* read_priority);
// 16 while a view is attached, a call runs or a slot holds a buffer, request or handle.
int mapgfx_destroy(MapGraphics** slot);
int mapgfx_load_step(MapGraphics* gfx);
int mapgfx_attach_view(MapGraphics* gfx, MapGfxView* view, uint32_t* slot);
int mapgfx_detach_view(MapGraphics* gfx, MapGfxView* view, uint32_t slot);
int32_t mapgfx_slot_state(const MapGraphics* gfx, uint32_t slot);
int mapgfx_request_overview(MapGraphics* gfx, MapGfxView* view, uint32_t slot, int asynchronous);
// picture 0..2 a peak, 3 the overview.
int mapgfx_request_peak(MapGraphics* gfx, MapGfxView* view, uint32_t picture, uint32_t slot, int asynchronous);
// A negative id does nothing; "|" + the entry's name + ".xsh".
int mapgfx_slot_load(MapGraphics* gfx, MapGfxView* view, int32_t id, uint32_t slot, int asynchronous);
// 38 for a path of 256 characters and more.
int mapgfx_slot_request(MapGraphics* gfx, MapGfxView* view, uint32_t slot, const char* base, const char* suffix,
                        int asynchronous);
int mapgfx_slot_clear(MapGraphics* gfx, MapGfxView* view, uint32_t slot);
int mapgfx_clear_all(MapGraphics* gfx);
int mapgfx_release_textures(MapGraphics* gfx);
// The slot's read data into its texture (the request finished first); errors latch in the
// slot. 22 for a file below 24 bytes, without "SHPX", or whose image data is under 4 bytes.
int mapgfx_texture_create(MapGraphics* gfx, MapGfxSlot* slot);
