// The rider model loader's states, its handover and its teardown.
#include "game/rider/model/rider_loader.h"

#include <stdio.h>
#include <string.h>

#include "files/shared_buffer.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/log.h"

namespace {

enum : int { E_FAIL = 5, E_NOMEM = 12, E_BUSY = 16, E_INVAL = 22 };

const RiderLoaderGraphics kDrawContextSlots = {texture_slot_create_raw, texture_slot_release};

// Records only the first failure, which later steps return, and passes the given code back to the
// caller.
int fail(RiderLoader* l, int code) {
  if (code && !l->error) l->error = code;
  return code;
}

// Codes 11 and 16 mean the release has to be continued, not that it failed.
bool ok_release(int code) { return code == 0 || code == 11 || code == 16; }

// Can be called repeatedly: the source's release runs only while parts_held is set, and the list
// is left empty afterwards.
void parts_drop(RiderLoader* l) {
  if (l->parts_held && l->source && l->source->release) l->source->release(l->source->context, &l->parts);
  memset(&l->parts, 0, sizeof l->parts);
  l->parts_held = 0;
}

}  // namespace

const RiderLoaderGraphics* rider_loader_graphics_default(void) { return &kDrawContextSlots; }

// rider_model_loader_of reinterprets the record's reserved bytes as a RiderLoader, so a loader
// that outgrows them must fail to build instead of overwriting neighbouring fields.
static_assert(sizeof(RiderLoader) <= sizeof(RiderModelLoader) && alignof(RiderLoader) <= alignof(RiderModelLoader),
              "the loader fits the rider's loader group");

RiderLoader* rider_model_loader_of(Rider* rider) {
  return rider ? reinterpret_cast<RiderLoader*>(rider->loader.reserved) : nullptr;
}

// Both outcomes stick to the request: an existing slot returns 0 without creating another, and an
// earlier error is returned without a new attempt.
int rider_skin_texture_create(RiderDrawBinding* request, const RiderLoaderGraphics* graphics) {
  if (!request || !request->draw_context || !graphics || !graphics->create_raw) return E_INVAL;
  if (request->skin_texture_error) return request->skin_texture_error;
  if (request->skin_texture_slot >= 0) return 0;
  int32_t slot = -1;
  TextureCreateReport report = {};
  if (graphics->create_raw((DrawContext*)request->draw_context, -1, (uint32_t)request->skin_texture_width,
                           (uint32_t)request->skin_texture_height, 1, 0, 16, nullptr, &slot, &report) &&
      slot >= 0) {
    request->skin_texture_slot = slot;
    return 0;
  }
  // The report's own status code comes first. With status 0, result 4 gives 12 and any other
  // result gives 5.
  int code = report.status.code ? (int)report.status.code : (report.result == 4 ? E_NOMEM : E_FAIL);
  request->skin_texture_error = code;
  return code;
}

int rider_model_loader_open(RiderLoader* l, const RiderPartSource* source, uint32_t slot, FileService* service,
                            DrawContext* context, TextureNameTable* textures, RiderDrawBinding* skin_request,
                            const int32_t* skin_bind, const float* reference_frame, const RiderLoaderGraphics* graphics) {
  // All arguments are checked before begin, so a refused open leaves no borrow to return. Slots 0
  // to 18 are accepted.
  if (!l || l->source || l->closing || !source || !source->begin || !source->collect || !source->end || !service ||
      !context || !textures || !skin_request || !skin_bind || !reference_frame || slot > 18)
    return E_INVAL;
  int begun = source->begin(source->context);
  if (begun) return begun;
  float tint[4];
  int32_t tint_set = l->pending_tint_set;
  memcpy(tint, l->pending_tint, sizeof tint);
  memset(&l->files, 0, sizeof l->files);
  // From here the loader counts as open. A failure further down leaves it open with its error set,
  // and rider_model_loader_close must run to end the source's borrow.
  l->source = source;
  l->file_service = service;
  l->draw_context = context;
  l->texture_table = textures;
  l->skin_request = skin_request;
  l->graphics = graphics ? graphics : &kDrawContextSlots;
  l->skin_bind = skin_bind;
  l->reference_frame = reference_frame;
  l->slot = slot;
  // Slot 0 is a valid texture slot, so -1 stands for none; a zero here would make the close
  // release slot 0.
  l->partial_texture = -1;
  l->error = l->error1 = l->error2 = l->from_second = 0;
  // Rearms the failure message, which is printed at most once per open.
  l->failure_logged.store(0);
  l->model = nullptr;
  l->rider_model = nullptr;
  if (!model_instance_create(&l->model)) return fail(l, E_NOMEM);
  int attached = rider_model_attach(l->model, RIDER_MODEL_MASK_BITS, 1, &l->rider_model);
  if (attached) return fail(l, attached);
  // A tint left pending before the open is applied now; with none pending, the tint field keeps
  // its value.
  if (tint_set) memcpy(l->tint, tint, sizeof l->tint);
  l->pending_tint_set = 0;
  l->state = RIDER_LOADER_OPEN;
  return 0;
}

int rider_model_loader_prepare(RiderLoader* l) {
  if (!l || !l->source || !l->model || l->state != RIDER_LOADER_OPEN) return E_INVAL;
  if (l->closing) return E_BUSY;
  if (l->error) return l->error;
  int r = l->source->collect(l->source->context, l->slot, &l->parts);
  if (r) return fail(l, r);
  // Set only after a successful collect, so parts_drop never releases a list the source did not
  // fill.
  l->parts_held = 1;
  r = rider_file_names_build(&l->files, &l->parts);
  if (r) {
    parts_drop(l);
    return fail(l, r);
  }
  l->state = RIDER_LOADER_LISTED;
  return 0;
}

// Runs at most one state per call, in the order 2, 3, 5, 4, 6. Outputs are zeroed first, so they
// are defined even on a refusal, and a recorded error skips the switch and is reported again.
int rider_model_loader_step_ex(RiderLoader* l, int32_t* done, int32_t* waiting, int32_t* pending, int32_t* error1,
                               int32_t* error2) {
  if (done) *done = 0;
  if (waiting) *waiting = 0;
  if (pending) *pending = 0;
  if (error1) *error1 = 0;
  if (error2) *error2 = 0;
  if (!l || !l->source || !done) return E_INVAL;
  if (l->closing) return E_BUSY;
  int code = l->error;
  if (!code) {
    switch (l->state) {
      case RIDER_LOADER_LISTED: {
        int32_t files_done = 0, working = 0, e1 = 0, e2 = 0;
        code = rider_files_load_step_ex(&l->files, l->file_service, &l->parts, &l->rider_model->assembly,
                                        &files_done, waiting, pending, &working, &e1, &e2);
        if (e1 && !l->error1) l->error1 = e1;
        if (e2 && !l->error2) l->error2 = e2;
        // Returns past the failure block below, so this wait is not recorded as an error and the
        // next call tries again.
        if (code == E_BUSY && !l->files.error) return E_BUSY;  // a close on its way
        if (!code && files_done) {
          l->state = RIDER_LOADER_FILES;
          if (waiting) *waiting = 1;
        }
        break;
      }
      case RIDER_LOADER_FILES:
        code = rider_textures_bind(&l->files, l->texture_table);
        if (!code) l->state = RIDER_LOADER_BOUND;
        break;
      // The state number drops from 5 to 4 after this step, so a larger number does not mean
      // further progress.
      case RIDER_LOADER_BOUND: {
        code = rider_skin_texture_create(l->skin_request, l->graphics);
        if (code) break;
        int result = rider_model_load(l->rider_model, l->draw_context, l->texture_table, l->skin_bind,
                                      l->reference_frame, &l->model_status, &l->partial_texture);
        if (result) {
          if (log_once_take(&l->failure_logged))
            fprintf(stderr, "Player model load failed: result=%d service=%d native=%d partial_texture=%d\n", result,
                    l->model_status.service, l->model_status.native, l->partial_texture);
          code = result == 2 ? E_NOMEM : E_FAIL;
          break;
        }
        // The build has used the parts, so the list can go now; the file list is released in the
        // next state, over as many passes as it needs.
        parts_drop(l);
        l->state = RIDER_LOADER_BUILT;
        break;
      }
      case RIDER_LOADER_BUILT: {
        StepResult r = {};
        int released = rider_file_list_release(&l->files, l->texture_table, &r);
        if (r.error && !l->error1) l->error1 = r.error;
        if (r.error2 && !l->error2) l->error2 = r.error2;
        if (r.error || !ok_release(released)) {
          code = r.error ? r.error : released;
          break;
        }
        // An unfinished release is a wait and bypasses fail. A release returning 0 without done is
        // reported as 16.
        if (!r.done) return released ? released : E_BUSY;
        l->state = RIDER_LOADER_READY;
        break;
      }
      case RIDER_LOADER_READY:
        break;
      default:
        code = E_INVAL;
        break;
    }
  }
  if (code) {
    fail(l, code);
    // The caller gets the step's code when no first error was recorded. With code 5, error1 0 and
    // error2 9, it receives 5 and 9, and from_second becomes 1.
    if (error1) *error1 = l->error1 ? l->error1 : code;
    if (error2) *error2 = l->error2;
    if (!l->error1 && l->error2) l->from_second = 1;
    return code;
  }
  if (error1) *error1 = l->error1;
  if (error2) *error2 = l->error2;
  *done = l->state == RIDER_LOADER_READY ? 1 : 0;
  return 0;
}

int rider_model_loader_step(RiderLoader* l, int32_t* done, int32_t* waiting, int32_t* pending) {
  return rider_model_loader_step_ex(l, done, waiting, pending, nullptr, nullptr);
}

int rider_model_loader_handover(RiderLoader* l, ModelHandle** slot) {
  if (!l || !slot || *slot || !l->source || l->state != RIDER_LOADER_READY || !l->model || l->closing || l->error)
    return E_INVAL;
  ModelAssembly& a = l->rider_model->assembly;
  // The assembly's buffers are read through rider_model, so the handle is made before the pointers
  // are cleared. A refusal keeps the model and state 6.
  if (!model_handle_create(slot, l->model, l->draw_context, a.buffers, a.buffer_count)) return E_FAIL;
  // Cleared so that closing the loader does not release a model the handle now holds. The source
  // stays set, so the loader still has to be closed.
  l->model = nullptr;
  l->rider_model = nullptr;
  l->state = RIDER_LOADER_HANDED;
  return 0;
}

// Call again until it returns 0. close_phase remembers the stage reached, and closing makes open,
// prepare, step and handover refuse meanwhile.
int rider_model_loader_close(RiderLoader* l, StepResult* result) {
  if (result) step_result_clear(result);
  if (!l) return E_INVAL;
  if (!l->source) {
    l->pending_tint_set = 0;
    if (result) result->done = 1;
    return 0;
  }
  if (!l->closing) {
    l->closing = 1;
    l->close_phase = 0;
    step_result_clear(&l->close);
    // The load's error becomes the close's first error, except when the failure carried only a
    // second one.
    l->close.error = l->from_second ? 0 : l->error;
  }
  StepResult& c = l->close;
  if (l->close_phase == 0) {
    parts_drop(l);
    StepResult r = {};
    int released = rider_file_list_release(&l->files, l->texture_table, &r);
    if (!r.done) return released ? released : E_BUSY;
    if (r.error && !c.error) c.error = r.error;
    if (r.error2 && !c.error2) c.error2 = r.error2;
    l->close_phase = 1;
  }
  if (l->close_phase == 1) {
    if (l->partial_texture >= 0) {
      // A refused release keeps the slot number and the phase, so the next call tries the same
      // slot again.
      if (!l->graphics->release(l->draw_context, l->partial_texture)) return E_BUSY;
      l->partial_texture = -1;
    }
    l->close_phase = 2;
  }
  if (l->close_phase == 2) {
    // The rider model goes first, so the instance's release does not depend on the
    // loader table being installed.
    if (l->model && l->model->rider_parts) rider_model_release_entry(nullptr, l->model);
    if (l->model && !model_instance_release(&l->model, l->draw_context)) return E_BUSY;
    l->model = nullptr;
    l->rider_model = nullptr;
    l->close_phase = 3;
  }
  // The borrow ends last, after everything made from the source is gone. Its failure is reported
  // as the second error and does not stop the close.
  int ended = l->source->end(l->source->context);
  if (ended && !c.error2) c.error2 = ended;
  // Copied out because c refers to l->close, which is wiped below.
  StepResult out = c;
  out.done = 1;
  // A null source marks the loader closed, so it can be opened again.
  l->source = nullptr;
  l->file_service = nullptr;
  l->draw_context = nullptr;
  l->texture_table = nullptr;
  l->skin_request = nullptr;
  l->graphics = nullptr;
  l->skin_bind = nullptr;
  l->reference_frame = nullptr;
  l->closing = 0;
  l->close_phase = 0;
  l->state = 0;
  l->error = l->error1 = l->error2 = l->from_second = 0;
  l->partial_texture = -1;
  memset(&l->close, 0, sizeof l->close);
  memset(&l->model_status, 0, sizeof l->model_status);
  if (result) *result = out;
  return 0;
}
