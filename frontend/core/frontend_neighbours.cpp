/*
 * Keeps one process-wide pointer to the table of overlay calls. It starts at a constant table
 * whose entries report 129, so a reader gets a usable table even before anything is installed.
 */
#include "frontend/core/frontend_neighbours.h"

namespace {

int unbuilt(uint32_t* err) {
  if (err) *err = 129;
  return 0;
}
int pause_check(void*, void*, int32_t, int32_t*, uint32_t* err) { return unbuilt(err); }
int layer_retain(void*, void*, uint32_t* err) { return unbuilt(err); }
int layer_release(void*, void*, uint32_t* err) { return unbuilt(err); }
int layer_view(void*, void*, DrawContext*, uint32_t* err) { return unbuilt(err); }
int session_close(void*, UiScreen*, int32_t*, uint32_t* err) { return unbuilt(err); }

const FrontendNeighbours kUnbuilt = {nullptr, pause_check, layer_retain, layer_release, layer_view, session_close};
const FrontendNeighbours* g_ops = &kUnbuilt;

}  // namespace

const FrontendNeighbours* frontend_neighbours_unbuilt(void) { return &kUnbuilt; }
const FrontendNeighbours* frontend_neighbours(void) { return g_ops; }
const FrontendNeighbours* frontend_neighbours_install(const FrontendNeighbours* ops) {
  const FrontendNeighbours* before = g_ops;
  // The pointer is kept, not the table's contents, so an installed table must outlive its use
  // here.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
