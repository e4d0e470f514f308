// Model packs from the disc: the input is a whole pack. The header is read and the
// directory walked for the names of its first entries (as the entries spell them, folded
// to upper case, and one absent name), each found part decoded into an assembly of few
// group records; an assembly whose parts hold no meshes is then built into a model instance
// and freed. Every refusal must leave the assembly as it was. The same names then go through
// the model file scan of the rider's file list, as two parts (and an empty one) from a
// cursor the input picks: a scan that ends well has passed every part.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/shared_buffer.h"
#include "game/rider/model/rider_files.h"
#include "game/rider/model/rider_model.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/texture_names.h"

static bool has_meshes(const ModelAssembly& a) {
  for (uint32_t i = 0; i < a.buffer_count; ++i) {
    const uint8_t* h = shared_buffer_data(a.buffers[i]);
    if (h[MODEL_HDR_MESH_COUNT] || h[MODEL_HDR_MESH_COUNT + 1]) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  model_rider_loader_install(rider_model_loader_ops());
  ModelPack pack = {data, size, 1};
  ModelInstance* instance = nullptr;
  RiderModel* model = nullptr;
  if (!model_instance_create(&instance)) return 0;
  if (rider_model_attach(instance, 3, 2, &model) != 0) abort();
  char names[6][17] = {};
  uint32_t count = 0;
  for (uint32_t k = 0; k < 4 && size >= 16 + 448ull * (k + 1); ++k, ++count) {
    memcpy(names[count], data + 16 + 448ull * k, 16);
    if (k == 1)
      for (char& c : names[count])
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  }
  strcpy(names[count++], "absent");
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t groups = model->assembly.group_count, buffers = model->assembly.buffer_count;
    int32_t added = -1, error = -1;
    int ok = rider_model_add_mesh(&model->assembly, &pack, names[i], i % 4, i % 2, &added, &error);
    if (ok != 1 && (added != 0 || error == 0 || model->assembly.group_count != groups ||
                    model->assembly.buffer_count != buffers))
      abort();
    if (ok == 1 && added == 1 && model->assembly.buffer_count != buffers + 1) abort();
  }
  if (!has_meshes(model->assembly)) {
    DrawContext* context = (DrawContext*)calloc(1, sizeof(DrawContext));
    TextureNameTable* textures = (TextureNameTable*)calloc(1, sizeof(TextureNameTable));
    int32_t skin[MODEL_ENV_SELECTORS] = {};
    float frame[4] = {0, 0, 0, 1};
    RiderModelStatus status = {};
    int32_t partial = -1;
    int built = rider_model_load(model, context, textures, skin, frame, &status, &partial);
    if ((built == 0) != (model->built == 1)) abort();
    if (built == 0 && (model->node_count + model->float_groups > 64)) abort();
    free(context);
    free(textures);
  }
  model_instance_free(instance);

  instance = nullptr;
  model = nullptr;
  if (!model_instance_create(&instance)) return 0;
  if (rider_model_attach(instance, 3, 2, &model) != 0) abort();
  RiderPartRecord first = {}, second = {};
  for (uint32_t i = 0; i < count; ++i) (i % 2 ? second : first).meshes[i / 2] = names[i];
  first.pass = 1;
  second.pass = 3;
  const RiderPartRecord* records[3] = {&first, nullptr, &second};
  RiderPartList parts = {};
  parts.parts = records;
  parts.count = 3;
  uint64_t cursor[2] = {size ? data[0] % 4u : 0u, size > 1 ? data[1] % (RIDER_MESH_NAMES + 2u) : 0u};
  const bool in_range = cursor[0] <= parts.count && cursor[1] <= RIDER_MESH_NAMES;
  int32_t ok = -1;
  int scanned = rider_model_file_scan(cursor, &parts, &model->assembly, data, size, &ok);
  if (!in_range) {
    if (scanned == 0 || ok != 0) abort();
  } else if (scanned == 0) {
    if (ok != 1 || cursor[0] != parts.count) abort();
  } else if (ok != 0 || cursor[0] > parts.count || cursor[1] > RIDER_MESH_NAMES) {
    abort();
  }
  model_instance_free(instance);
  return 0;
}
