// A model part from a loaded scene asset: the asset's data is a model pack, and the named
// mesh joins the node group of its channel in the instance's rider model.
#include "files/scene_assets.h"
#include "game/rider/model/rider_model.h"

int model_instance_add_part(ModelInstance* instance, const SceneAsset* asset, const char* mesh_name, uint32_t pass,
                            int32_t* channel, int32_t* error) {
  if (channel) *channel = -1;
  if (error) *error = 0;
  if (!channel || !error) return 0;
  RiderModel* model = rider_model_of(instance);
  if (!model || !asset || !mesh_name || !asset->data || asset->size <= 0 || asset->state != SCENE_ASSET_IN_USE) {
    *error = 22;
    return 0;
  }
  const ModelPack pack = {asset->data, (uint64_t)asset->size, 1};
  ModelAssembly& a = model->assembly;
  int32_t added = 0;
  if (!rider_model_add_mesh(&a, &pack, mesh_name, pass, 0, &added, error)) return 0;
  if (!added) return 1;
  // The part just added is the last buffer; its group is the one whose pass slot holds it.
  const SharedBuffer* buffer = a.buffers[a.buffer_count - 1];
  for (uint32_t g = 0; g < a.group_count; ++g) {
    if (a.groups[g].passes[pass] && a.groups[g].passes[pass][0].buffer == buffer) {
      *channel = a.groups[g].channel_id;
      return 1;
    }
  }
  *error = 22;
  return 0;
}
