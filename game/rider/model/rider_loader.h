// The resumable load of a rider's model: open (the catalogue borrowed, an empty model
// instance with its rider model), prepare (the parts listed and the file names built),
// then one step per frame through the states 2 (files), 3 (files loaded), 5 (textures
// bound), 4 (model built, lists being released) and 6 (ready); the handover gives the
// model to a handle (7). Closing releases every read, buffer, texture slot and the
// catalogue borrow, from whatever state the loader reached. Engine thread only.
#pragma once

#include <stdint.h>

#include <atomic>

#include "game/rider/model/rider_files.h"
#include "game/rider/model/rider_model.h"

struct DrawContext;
struct ModelHandle;
struct RiderDrawBinding;
struct TextureCreateReport;

// Where the loader's parts come from: the bolt-on catalogue of the profile, filtered by
// the rider's career. begin borrows the catalogue (120 missing, 132 borrow count full),
// collect lists the parts of a player slot into an empty list (its codes), release frees
// a list, end returns the borrow (22 when there is none).
struct RiderPartSource {
  void* context;
  int (*begin)(void* context);
  int (*collect)(void* context, uint32_t slot, RiderPartList* out);
  void (*release)(void* context, RiderPartList* list);
  int (*end)(void* context);
};

// The texture slots the loader makes and frees (the draw context's own by default).
struct RiderLoaderGraphics {
  bool (*create_raw)(DrawContext* context, int32_t selector, uint32_t width, uint32_t height, uint32_t mip_count,
                     uint32_t format, uint32_t usage, const ShpxMip* levels, int32_t* out, TextureCreateReport* report);
  bool (*release)(DrawContext* context, int32_t selector);
};
const RiderLoaderGraphics* rider_loader_graphics_default(void);

enum : int32_t {
  RIDER_LOADER_OPEN = 1,
  RIDER_LOADER_LISTED = 2,
  RIDER_LOADER_FILES = 3,
  RIDER_LOADER_BUILT = 4,
  RIDER_LOADER_BOUND = 5,
  RIDER_LOADER_READY = 6,
  RIDER_LOADER_HANDED = 7,
};

struct RiderLoader {
  const RiderPartSource* source;  // null: closed
  FileService* file_service;
  DrawContext* draw_context;
  TextureNameTable* texture_table;
  RiderDrawBinding* skin_request;
  const RiderLoaderGraphics* graphics;
  ModelInstance* model;  // null once handed over
  RiderModel* rider_model;
  RiderFileList files;
  RiderPartList parts;
  RiderPartSource own_source;  // the profile's catalogue source the rider's load opens with
  int32_t parts_held;
  int32_t closing;
  int32_t close_phase;
  StepResult close;
  const int32_t* skin_bind;
  const float* reference_frame;
  uint32_t slot;
  int32_t state;
  int32_t pending_tint_set;
  float pending_tint[4];
  float tint[4];
  int32_t error;
  int32_t error2;
  int32_t error1;
  int32_t from_second;
  int32_t partial_texture;
  RiderModelStatus model_status;
  std::atomic<uint32_t> failure_logged;
};

// The loader a rider carries in its record (zero-filled when the rider is made).
struct Rider;
RiderLoader* rider_model_loader_of(Rider* rider);

// 0; 22 bad arguments, an open or closing loader; the source's begin code; 12 no model.
int rider_model_loader_open(RiderLoader* loader, const RiderPartSource* source, uint32_t slot, FileService* service,
                            DrawContext* context, TextureNameTable* textures, RiderDrawBinding* skin_request,
                            const int32_t* skin_bind, const float* reference_frame, const RiderLoaderGraphics* graphics);
int rider_model_loader_prepare(RiderLoader* loader);
int rider_model_loader_step(RiderLoader* loader, int32_t* done, int32_t* waiting, int32_t* pending);
int rider_model_loader_step_ex(RiderLoader* loader, int32_t* done, int32_t* waiting, int32_t* pending,
                               int32_t* error1, int32_t* error2);
// State 6 -> 7: the model goes to a new handle in the empty slot (5 when refused).
int rider_model_loader_handover(RiderLoader* loader, ModelHandle** slot);
// Resumable; a loader that never opened is done at once.
int rider_model_loader_close(RiderLoader* loader, StepResult* result);
// The skin texture slot of the request, made once (128 x 128, no pixels).
int rider_skin_texture_create(RiderDrawBinding* request, const RiderLoaderGraphics* graphics);
