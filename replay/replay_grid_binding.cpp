/*
 * Keeps one process-wide binding of registry, stream, world and step; replay_grid_bind fills it,
 * the predicates compare against it, and replay_grid_unbind empties it when given the same pair.
 */
#include "replay/replay_grid_binding.h"

#include "host/common/status.h"

namespace {

struct Binding {
  ActorRegistry* registry;
  SnapshotStream* stream;
  void* world;
  uint64_t step;
};
Binding g_binding = {nullptr, nullptr, nullptr, 0};

}  // namespace

int replay_grid_bind(ActorRegistry* registry, SnapshotStream* stream, void* world, uint64_t step) {
  if (!registry || !stream) return ZARN_EINVAL;
  // The stream pointer marks the binding as taken, so even binding the same pair a second time is
  // refused.
  if (g_binding.stream) return ZARN_EBUSY;
  g_binding = {registry, stream, world, step};
  return ZARN_OK;
}

void replay_grid_unbind(ActorRegistry* registry, SnapshotStream* stream) {
  if (g_binding.registry == registry && g_binding.stream == stream) g_binding = {nullptr, nullptr, nullptr, 0};
}

bool replay_grid_accepts_stream(const ActorRegistry* registry, const SnapshotStream* stream) {
  return registry && stream && g_binding.registry == registry && g_binding.stream == stream && g_binding.world;
}

bool replay_grid_stream_accepted(void*, void* stream) {
  return !g_binding.stream || g_binding.stream == static_cast<const SnapshotStream*>(stream);
}

bool replay_grid_bound(void) { return g_binding.stream != nullptr; }
