// The presenter's output colour table: setting a base table, which shows the last frame
// again with it, and the redraw operations, which never have work.
#include <stdlib.h>
#include <string.h>

#include "enginehost/present/presenter_internal.h"

namespace {

// Keeps a base colour table and, when a new one is committed, shows the last displayed submission
// again through it. presenter_set_colour_table_locked validates the arguments and builds the
// brightness-adjusted table, represent_last presents with it, and bind_table records the base
// table once the presentation succeeded or was at least prepared. With no last submission the
// table is bound directly. Setting a table and the redraw steps are refused as busy while a video
// apply is running.
void bind_table(Presenter* p, const uint8_t* table) {
  memcpy(p->base_table, table, COLOUR_TABLE_ENTRIES);
  p->table_window = p->window->id;
  // Makes the table survive the commit of a later video apply, which otherwise resets it.
  p->table_explicit = 1;
  presenter_colour_rebuild(p);
  // Stops at the largest value instead of wrapping to 0, so an old generation number does not come
  // round again.
  if (p->table_generation != UINT64_MAX) p->table_generation++;
}

int in_force(const Presenter* p, const uint8_t* table) {
  // No base table has been set while table_window is 0, and then the identity table counts as the
  // one in force.
  if (p->table_window != 0) return memcmp(table, p->base_table, COLOUR_TABLE_ENTRIES) == 0;
  return colour_table_is_identity(table);
}

// The last frame shown again through the effective table.
int represent_last(Presenter* p, PresentSubmission* last, const uint8_t* table, const uint8_t* effective) {
  SwapchainPresenter* sc = p->window->swapchain;
  const SwapchainServices* sv = swapchain_services();
  // Widened before multiplying, so the product is not limited to 32 bits. 1920 x 1080 gives
  // 8,294,400 bytes.
  size_t out_bytes = (size_t)p->config.width * p->config.height * 4;
  PresentReport rep = {};
  int rc;
  uint8_t* mapped = nullptr;
  uint8_t* readback = nullptr;
  if (last->kind == PRESENT_KIND_FRAME) {
    rc = sv->represent(sc, last->rect, presenter_scale_mode(p), effective, last->scale, &rep);
  } else {
    const uint8_t* image = nullptr;
    // Just an image of exactly the output size can be uploaded again. For a 1280 x 720 output
    // (3,686,400 bytes), 640 x 360 pixels (921,600 bytes) do not qualify, but their upscaled copy
    // does.
    if (last->upscaled && last->output_bytes == out_bytes) {
      image = last->upscaled;
    } else if (last->pixels && last->pixel_bytes == out_bytes) {
      image = last->pixels;
    }
    if (!image || !last->readback) return PRESENTER_NOTHING;
    mapped = (uint8_t*)malloc(out_bytes);
    readback = (uint8_t*)malloc(out_bytes);
    if (!mapped || !readback) {
      free(mapped);
      free(readback);
      return PRESENTER_NO_MEMORY;
    }
    colour_table_map_pixels(effective, image, mapped, out_bytes / 4);
    rc = sv->present_upload(sc, mapped, p->config.width, p->config.height, out_bytes, readback, &rep);
  }
  presenter_note_serial(p, &rep);
  presenter_merge_reports(p);
  // A presentation that failed after being prepared still binds the new table, so the stored table
  // follows what was handed over.
  bool bound = rc == 0 || rep.prepared != 0;
  if (bound) {
    bind_table(p, table);
    // Read after bind_table has raised the number, so the submission carries the generation of the
    // table it was shown with.
    last->completion.generation = p->table_generation;
    if (last->kind == PRESENT_KIND_FRAME) {
      free(last->readback);
      last->readback = nullptr;
      last->completion.value_g = 0;
    }
  }
  if (rc != 0) {
    free(mapped);
    free(readback);
    if (bound) {
      last->completion.value_a = 0;
      if (last->kind == PRESENT_KIND_IMAGE) last->completion.value_g = 0;
    }
    return presenter_fail_render(p, rc, presenter_stage_of_step(rep.failure_step));
  }
  // The table is already bound at this point, so a cleanup failure is reported without undoing it.
  rc = sv->cleanup(sc);
  presenter_merge_reports(p);
  if (rc != 0) {
    free(mapped);
    free(readback);
    return presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE);
  }
  if (last->kind == PRESENT_KIND_IMAGE) {
    // Compared before mapped is freed. The new readback then belongs to the submission, even when
    // it differs and an error is returned.
    bool same = memcmp(readback, mapped, out_bytes) == 0;
    free(last->readback);
    last->readback = readback;
    free(mapped);
    if (!same) {
      presenter_status_write(p, PRESENTER_RENDER_CORE, PRESENTER_STAGE_PRESENT_LATE);
      return PRESENTER_RENDER_CORE;
    }
  }
  return 0;
}

// On 0 the presenter is still entered and the caller must leave it; on any other result there is
// nothing to leave.
int enter_idle(Presenter* p) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  if (p->apply_phase != 0) return presenter_leave(p, PRESENTER_BUSY);
  return 0;
}

}  // namespace

int presenter_set_colour_table_locked(Presenter* p, const uint8_t* table, uint32_t commit, uint32_t* out) {
  if (p->apply_phase != 0) return PRESENTER_BUSY;
  if (commit > 1 || !table || !out || presenter_owns_range(p, out, sizeof *out)) return PRESENTER_BAD_ARGUMENT;
  uintptr_t t = (uintptr_t)table, o = (uintptr_t)out;
  // The first test catches a range that wraps past the end of the address space, the second an out
  // that overlaps the table. Both come before out is written, since that write would change the
  // table.
  if (t + COLOUR_TABLE_ENTRIES < t) return PRESENTER_BAD_ARGUMENT;
  if (o < t + COLOUR_TABLE_ENTRIES && t < o + sizeof *out) return PRESENTER_BAD_ARGUMENT;
  *out = 0;
  if (p->failed || !presenter_window_usable(p)) return PRESENTER_WINDOW_UNUSABLE;
  if (p->table_window != 0 && p->table_window != p->window->id) return PRESENTER_MISMATCH;
  // With commit 0 this is a question: out tells whether the table is already in force, and nothing
  // changes.
  if (commit == 0) {
    *out = (uint32_t)in_force(p, table);
    return 0;
  }
  // Copied first: the caller's table may change under a re-present that fails midway.
  uint8_t given[COLOUR_TABLE_ENTRIES];
  memcpy(given, table, sizeof given);
  uint8_t effective[COLOUR_TABLE_ENTRIES];
  colour_table_build(given, p->brightness, effective);
  PresentSubmission* last = p->last;
  if (p->pending || (last && !last->retired && !last->released)) return PRESENTER_BUSY;
  int rc = presenter_release_holder(p);
  if (rc != 0) return rc;
  if (!last) {
    bind_table(p, given);
    *out = 1;
    return 0;
  }
  // A submission that was released or not displayed cannot be shown again, and the table is then
  // not bound either.
  if (!last->retired || last->released || !presenter_completion_displayed(&last->completion)) {
    return PRESENTER_NOTHING;
  }
  // The caller's table is what gets bound; the version with brightness applied is used for showing
  // the picture.
  rc = represent_last(p, last, given, effective);
  if (rc != 0) return rc;
  *out = 1;
  return 0;
}

int presenter_set_colour_table(Presenter* p, const uint8_t* table, uint32_t commit, uint32_t* out) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  return presenter_leave(p, presenter_set_colour_table_locked(p, table, commit, out));
}

// Valid arguments on an idle presenter get PRESENTER_NOTHING, and out is checked but not written.
int presenter_colour_table_result(Presenter* p, const uint8_t* table, uint32_t* out) {
  if (!p) return PRESENTER_BAD_ARGUMENT;
  int rc = enter_idle(p);
  if (rc != 0) return rc;
  if (!table || !out || presenter_owns_range(p, out, sizeof *out)) return presenter_leave(p, PRESENTER_BAD_ARGUMENT);
  return presenter_leave(p, PRESENTER_NOTHING);
}

int presenter_redraw_step(Presenter* p) {
  int rc = enter_idle(p);
  return rc != 0 ? rc : presenter_leave(p, 0);
}

int presenter_redraw_step_forced(Presenter* p) { return presenter_redraw_step(p); }

// Unlike the redraw step, this does not look at apply_phase, so it succeeds during a video apply.
int presenter_redraw_finish(Presenter* p) {
  uint32_t e = presenter_enter(p);
  return e != 0 ? (int)e : presenter_leave(p, 0);
}

int presenter_redraw_busy(Presenter* p, uint32_t* out) {
  // Tests by address alone, before the presenter is entered, that out does not lie in the
  // presenter itself.
  if (!p || !out || ((uintptr_t)out < (uintptr_t)(p + 1) && (uintptr_t)p < (uintptr_t)(out + 1))) {
    return PRESENTER_BAD_ARGUMENT;
  }
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  *out = 0;
  return presenter_leave(p, 0);
}
