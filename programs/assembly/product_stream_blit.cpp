// The course's stream blit over the module's draw context: the course load makes its
// 256 x 256 texture slot and names it on the renderer's owner, the module retire gives the
// slot back there. The blit's record is the context's, so the course load's begin refuses
// a context that still holds one.
//
// Nothing in the product captures the loading picture or draws it yet (the module draw is
// not assembled), so the renderer's readback, upload, drain and quad entries answer 129;
// with no capture there is never a readback pending nor a captured picture to drain.
#include <stdlib.h>

#include "game/course/course_checks.h"
#include "game/course/course_ops.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/world/stream_blit.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

// The blit texture's logical format, as the draw records bind it.
constexpr uint32_t kBlitFormat = 4;

DrawContext* draw_of(void* context) { return static_cast<DrawContext*>(context); }

int slot_release(void* context, int32_t slot) {
  int32_t status = 0;
  if (texture_slot_release_owned(draw_of(context), slot, &status)) return ZARN_OK;
  return status != 0 ? status : ZARN_EBUSY;
}

int slot_create(void* context, uint32_t size, int32_t* slot) {
  if (!slot) return ZARN_EINVAL;
  *slot = -1;
  int32_t made = -1;
  TextureCreateReport report{};
  if (texture_slot_create_raw(draw_of(context), -1, size, size, 1, kBlitFormat, TEXTURE_USAGE_SAMPLED, nullptr,
                              &made, &report)) {
    *slot = made;
    return ZARN_OK;
  }
  // A command that failed leaves its slot in the table without an image.
  if (made >= 0) slot_release(context, made);
  return texture_create_report_status(&report);
}

struct NameCall {
  DrawContext* draw;
  int32_t slot;
  const char* name;
  bool ok;
};

void name_body(void* data) {
  NameCall* call = static_cast<NameCall*>(data);
  call->ok = texture_slot_set_name(call->draw, call->slot, call->name);
}

int slot_name(void* context, int32_t slot, const char* name) {
  NameCall call = {draw_of(context), slot, name, false};
  int32_t status = 0;
  if (!draw_context_run_on_owner(call.draw, name_body, &call, &status)) return status != 0 ? status : ZARN_EIO;
  return call.ok ? ZARN_OK : ZARN_EIO;
}

int unbuilt_upload(void*, int32_t, const uint32_t*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_target_size(void*, uint32_t*, uint32_t*, uint32_t*) { return ZARN_ENOTSUP; }
int unbuilt_drain(void*) { return ZARN_ENOTSUP; }
int unbuilt_readback(void*, uint32_t*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int no_readback_pending(void*) { return 0; }
int no_readback_release(void*) { return ZARN_OK; }
int unbuilt_draw(void*, int32_t, const float[4]) { return ZARN_ENOTSUP; }
int unbuilt_label(void*) { return ZARN_ENOTSUP; }
int unbuilt_frame(void*) { return ZARN_ENOTSUP; }
void no_blit_drained(void*, uint32_t) {}

// The blit keeps its table for its whole life: one per blit, over that blit's draw context.
StreamBlitOps* ops_over(DrawContext* d) {
  StreamBlitOps* ops = static_cast<StreamBlitOps*>(calloc(1, sizeof(StreamBlitOps)));
  if (!ops) return nullptr;
  ops->context = d;
  ops->slot_create = slot_create;
  ops->slot_name = slot_name;
  ops->slot_release = slot_release;
  ops->slot_upload = unbuilt_upload;
  ops->target_size = unbuilt_target_size;
  ops->drain = unbuilt_drain;
  ops->readback = unbuilt_readback;
  ops->readback_pending = no_readback_pending;
  ops->readback_release = no_readback_release;
  ops->draw = unbuilt_draw;
  ops->label = unbuilt_label;
  ops->frame = unbuilt_frame;
  ops->blit_drained = no_blit_drained;
  return ops;
}

int blit_create(void*, CourseLoader* loader) {
  GameplayContext* g = loader ? loader->link.context : nullptr;
  if (!g || !g->course_slots.open) return ZARN_EINVAL;
  const ModuleServices* s = course_module_services(g);
  if (!s || !s->renderer || !s->draw_context) return ZARN_EINVAL;
  if (g->course_slots.stream_blit) return ZARN_EBUSY;
  StreamBlitOps* ops = ops_over(s->draw_context);
  if (!ops) return ZARN_ENOMEM;
  const int rc = stream_blit_create(&g->course_slots.stream_blit, ops);
  if (rc != ZARN_OK) free(ops);
  return rc;
}

int blit_destroy(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  *out = StepResult{};
  GameplayContext* g = l ? l->load.link.context : nullptr;
  if (!g || !g->course_slots.open) return ZARN_EINVAL;
  StreamBlit* b = g->course_slots.stream_blit;
  const StreamBlitOps* ops = b ? b->ops : nullptr;
  // A refusal keeps the blit (and its table) for the retire's next call.
  if (int rc = stream_blit_destroy(&g->course_slots.stream_blit)) return rc;
  free(const_cast<StreamBlitOps*>(ops));
  out->done = 1;
  return ZARN_OK;
}

}  // namespace

void product_stream_blit_install(ProductState* p) { p->course.stream_blit_create = blit_create; }

void product_stream_blit_load_fill(GameplayLoadOps* o) { o->stream_blit_destroy = blit_destroy; }
