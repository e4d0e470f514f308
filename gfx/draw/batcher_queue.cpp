/*
 * Collects draws as packet copies in a queue, sends them to the renderer in batches, and fills
 * draw requests from the current target, viewport, view and fog. Each packet takes the pipeline
 * state of the moment it is queued, so later state changes do not reach it. A flush issues one of
 * three commands: the continuation of an open batch, a lone clear, or the queued batch. Packets
 * and result slots stay in place until the queue is cleared, because an open batch is continued
 * from them. A latched failure stops new draws, and real flushes too unless the frame is ending.
 */
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/producer_ops.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "host/platform/clock.h"
#include "host/runtime/trace_writer.h"

namespace {

// The counters stick at their maximum instead of wrapping to 0.
void count(uint64_t* counter) {
  if (*counter != UINT64_MAX) ++*counter;
}
// Tests the room left before adding, since the sum itself could wrap: at UINT64_MAX - 3, adding 5
// gives UINT64_MAX.
void count_by(uint64_t* counter, uint64_t n) { *counter = *counter > UINT64_MAX - n ? UINT64_MAX : *counter + n; }
void count32(uint32_t* counter, uint32_t n = 1) { *counter = *counter > UINT32_MAX - n ? UINT32_MAX : *counter + n; }

// The renderer's sampler of one stage, as the state words left it.
DrawSamplerDesc stage_sampler(const GraphicsBatcher* b, uint32_t stage) {
  // The state keeps one filter value per stage, which serves minification, magnification and
  // mipmaps alike.
  DrawSamplerDesc s = {};
  s.address_u = b->samplers.address_u[stage];
  s.address_v = b->samplers.address_v[stage];
  s.min_filter = b->samplers.filter[stage];
  s.mag_filter = b->samplers.filter[stage];
  s.mipmap_mode = b->samplers.filter[stage];
  s.min_lod = 0.0f;
  s.max_lod = b->samplers.lod_max[stage];
  s.lod_bias = b->samplers.lod_bias[stage];
  return s;
}

// For these kinds build_packet reads the producer's render options, provided the request has
// video_filtering set, as draw_request_prepare does for projection mode 2.
bool aspect_kind(uint32_t kind) {
  switch (kind) {
    case 3: case 5: case 6: case 7: case 8: case 10: case 11: case 13: case 14: return true;
    default: return false;
  }
}

// Starts from the whole request and then overwrites the state fields, so values a caller put there
// are lost. Two exceptions: cull_mode survives when the pipeline's value is above 2, and
// disabled_stages survives for kinds other than 14.
void build_packet(GraphicsBatcher* b, const DrawRequest* r, const BatcherBindings* bind, void* const images[3],
                  DrawPacket* p) {
  *p = *r;
  const BatcherPipelineState& s = b->pipeline;
  if (r->kind == 14) {
    // One bit per binding without an image: with three bindings and only the middle one empty, the
    // mask is 2.
    uint32_t mask = 0;
    for (uint32_t i = 0; i < bind->count; ++i)
      if (!images[i]) mask |= 1u << i;
    p->disabled_stages = mask;
  }
  // Values 1 and 2 trade places between the pipeline state and the packet; 0 stays 0.
  static const uint32_t kCull[3] = {0, 2, 1};
  if (s.cull_mode <= 2) p->cull_mode = kCull[s.cull_mode];
  p->front_face = 0;
  // Without a depth target both the depth test and the depth write are off, whatever the state
  // asks for.
  const bool depth_bound = b->depth_target != 0;
  p->color_write_mask = s.colour_write_mask;
  p->depth_test = s.depth_test && depth_bound;
  p->depth_write = s.depth_write && depth_bound;
  p->depth_compare = s.depth_function;
  p->stencil_test = s.stencil_enable;
  p->stencil_fail = 0;
  // stencil_function_b is the operation on a pass, stencil_function_a the comparison, and the
  // single stencil_mask covers both comparing and writing.
  p->stencil_pass = s.stencil_function_b;
  p->stencil_depth_fail = 0;
  p->stencil_compare = s.stencil_function_a;
  p->stencil_compare_mask = s.stencil_mask;
  p->stencil_write_mask = s.stencil_mask;
  p->stencil_reference = s.stencil_reference;
  p->blend_enable = s.blend_mode != 0;
  p->blend_src = s.source_factor;
  p->blend_dst = s.destination_factor;
  p->blend_op = 0;
  DrawSamplerDesc* samplers[3] = {&p->sampler0, &p->sampler1, &p->sampler2};
  for (uint32_t i = 0; i < bind->count; ++i) *samplers[i] = stage_sampler(b, bind->stages[i]);
  p->anisotropy = 0.0f;
  p->mip_bias = 0.0f;
  if (r->video_filtering && aspect_kind(r->kind)) {
    RenderOptions o = {};
    gfx_producer_ops()->render_options(b->producer, &o);
    p->anisotropy = (float)o.anisotropy;
    // A quarter per unit: an option of 2 becomes a bias of 0.5.
    p->mip_bias = x87_expr_mul((float)o.mip_bias, 0.25f);
  }
  p->alpha_discard = 0;
  // The state's blend_enable, reference_byte and blend_operation drive the alpha test. Whether
  // colours blend was settled above by blend_mode alone.
  p->alpha_test = s.blend_enable;
  p->alpha_reference = s.reference_byte;
  p->alpha_compare = s.blend_operation;
  memcpy(p->blend_constants, s.constant_colour, 4);
  p->readback = 0;
  // Batched packets may wait for their batch's submission.
  p->deferred = 1;
}

// The totals overlap: kind 7 counts both as a grid and as a projected draw, and kind 13 adds its
// vertices to the mesh total. Called only while tracing is on.
void count_kind(GraphicsBatcher* b, const DrawRequest* r) {
  BatcherDrawCounts& c = b->draws;
  switch (r->kind) {
    case 2: count32(&c.billboard_draws); break;
    case 5: case 6: count32(&c.grid_draws); break;
    case 7: count32(&c.grid_draws); count32(&c.projected_draws); break;
    case 8: count32(&c.mesh_draws); count_by(&c.mesh_vertices, r->vertex_count); break;
    case 13: count32(&c.shadow_draws); count_by(&c.mesh_vertices, r->vertex_count); break;
    case 14: count32(&c.patch_draws); break;
    case 19: count32(&c.animated_draws); count32(&c.animated_points, r->vertex_count); break;
    default: break;
  }
}

int flush_reason(GraphicsBatcher* b, uint32_t reason) { return graphics_batcher_flush(b, reason); }

// A refusal first sends what was queued.
int refuse_after_flush(GraphicsBatcher* b) {
  // The flush checks for a null batcher itself, so b may be null here.
  graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT);
  return 0;
}

// Returns 1 once the packet is queued, 0 when it is not. The checks that may flush come before the
// copy, because a flush can clear the queue and rewind the arena in which the copy would live.
int queue_draw(GraphicsBatcher* b, const DrawRequest* r, const BatcherBindings* bind, BatcherQuery* query,
               PacketVertexWriter write = nullptr, void* write_context = nullptr) {
  if (!b || b->failure_latched || b->queue.in_flush) return 0;
  BatcherQueue& q = b->queue;
  if (b->pending_submission && !graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT)) return 0;
  if (b->view_rect_open || b->tickets_open || b->pending_submission) return refuse_after_flush(b);
  if (!r || !bind || b->colour_target == 0 || bind->count > BATCHER_BINDINGS) return refuse_after_flush(b);
  for (uint32_t i = 0; i < bind->count; ++i)
    if (bind->stages[i] >= BATCHER_STAGES) return refuse_after_flush(b);
  // A draw with a query binds no images and must have visibility set; a draw without one must have
  // it at 0.
  if ((query && bind->count != 0) || (r->visibility != 0) != (query != nullptr) || r->readback != 0)
    return refuse_after_flush(b);
  // With a capture target, a batch keeps to one visibility value, so comparing with the first
  // packet is enough.
  if (q.capture_target && q.count > 0 && r->visibility != q.copies[0]->packet.visibility &&
      !graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT))
    return 0;
  void* images[BATCHER_BINDINGS] = {};
  for (uint32_t i = 0; i < bind->count; ++i) images[i] = (void*)(uintptr_t)b->stage_images[bind->stages[i]];
  // A batch has one pair of targets, taken at its first packet, so a change of either sends the
  // queued packets first.
  if (q.count > 0 && (b->colour_target != q.batch_colour || b->depth_target != q.batch_depth) &&
      !flush_reason(b, BATCHER_FLUSH_TARGET))
    return 0;
  if (q.count >= BATCHER_QUEUE_PACKETS && !flush_reason(b, BATCHER_FLUSH_CAPACITY)) return 0;
  // Registered once, by the first draw that gets this far. If the registration is refused, the
  // draw fails and the next one tries again.
  if (!q.callback_registered) {
    if (!gfx_producer_ops()->set_frame_callback(b->producer, b, graphics_batcher_frame_callback)) return 0;
    q.callback_registered = 1;
  }
  DrawPacket packet;
  build_packet(b, r, bind, images, &packet);
  PacketCopy* copy = nullptr;
  int rc = write ? packet_arena_copy_written(&q.arena, &copy, &packet, write, write_context)
                 : draw_packet_arena_copy(&q.arena, &copy, &packet);
  if (rc != 0) {
    graphics_batcher_arena_failure(b, rc);
    return 0;
  }
  // Remembered for the flush, by which time the batcher's current targets may already be different
  // ones.
  if (q.count == 0) {
    q.batch_colour = b->colour_target;
    q.batch_depth = b->depth_target;
    for (uint32_t i = 0; i < BATCHER_BINDINGS; ++i) q.batch_images[i] = (void*)(uintptr_t)b->stage_images[i];
  }
  const uint32_t n = q.count;
  q.copies[n] = copy;
  q.packets[n] = draw_packet_arena_packet(copy);
  for (uint32_t i = 0; i < BATCHER_BINDINGS; ++i) q.stage_images[n][i] = images[i];
  q.queries[n] = query;
  q.results[n] = CommandVisibility{};
  q.count = n + 1;
  if (trace_switch_enabled()) count_kind(b, r);
  return 1;
}

// Sends a clear that no draw has followed. The queue is empty here, so the targets are the
// batcher's current ones; the batch's own are set only by a first packet.
int send_clear(GraphicsBatcher* b) {
  BatcherQueue& q = b->queue;
  RenderCommand c = {};
  c.kind = RENDER_KIND_CLEAR_BEGIN;
  c.args.colour_view = (void*)(uintptr_t)b->colour_target;
  c.args.depth_view = (void*)(uintptr_t)b->depth_target;
  c.args.close_at_once = 1;
  c.args.clear_flags = 1;
  memcpy(c.args.clear_colour, q.clear_colour, 4);
  c.args.clear_depth = q.clear_depth;
  c.args.clear_stencil = q.clear_stencil;
  q.deferred_clear = 0;
  return graphics_batcher_command(b, &c, nullptr);
}

// Hands the same packets and result slots over again. They are released only when the command no
// longer reports the batch as open; until then pending_submission stays set and the next flush
// comes back here.
int flush_continue(GraphicsBatcher* b) {
  BatcherQueue& q = b->queue;
  RenderCommand c = {};
  c.kind = RENDER_KIND_BATCH_CONTINUE;
  c.args.items = q.packets;
  c.args.batch_items = q.count;
  c.args.deferral_allowed = 1;  // continues the pending batch
  c.args.visibility = q.results;
  int ok = graphics_batcher_command(b, &c, nullptr);
  if (ok) {
    b->pending_submission = c.args.batch_open;
    if (!b->pending_submission) {
      if (!b->failure_latched && !b->end_of_frame) ok = graphics_batcher_collect_queries(b, 1);
      graphics_batcher_clear_queue(b);
    }
  }
  return ok;
}

int flush_batch(GraphicsBatcher* b, uint32_t reason) {
  BatcherQueue& q = b->queue;
  if (trace_switch_enabled()) {
    count(&b->batches);
    count_by(&b->packets, q.count);
    count(&b->counts[reason == BATCHER_FLUSH_FRAME_END ? BATCHER_COUNT_OTHER : reason]);
  }
  RenderCommand c = {};
  c.kind = RENDER_KIND_BATCH;
  c.args.colour_view = (void*)(uintptr_t)q.batch_colour;
  c.args.depth_view = (void*)(uintptr_t)q.batch_depth;
  for (uint32_t i = 0; i < BATCHER_BINDINGS; ++i) c.args.sampled[i] = q.batch_images[i];
  c.args.items = q.packets;
  c.args.item_textures = &q.stage_images[0][0];
  c.args.batch_items = q.count;
  // Only the flush at the end of a frame may be deferred, and only without a capture target.
  const uint32_t end_of_frame = reason == BATCHER_FLUSH_FRAME_END && q.capture_target == 0;
  c.args.deferral_allowed = end_of_frame;
  for (uint32_t i = 0; i < q.count; ++i) q.results[i] = CommandVisibility{};
  c.args.visibility = q.results;
  // A waiting clear travels with the batch instead of as a command of its own. The flag drops
  // before the command goes out, so a later flush does not clear the same targets a second time.
  const uint32_t with_clear = q.deferred_clear;
  if (with_clear) {
    c.args.clear_flags = 1;
    memcpy(c.args.clear_colour, q.clear_colour, 4);
    c.args.clear_depth = q.clear_depth;
    c.args.clear_stencil = q.clear_stencil;
    q.deferred_clear = 0;
  }
  int ok = graphics_batcher_command(b, &c, nullptr);
  if (ok && with_clear) count(&q.batch_clears);
  const uint32_t incomplete = c.args.batch_open, deferred = c.args.batch_deferred;
  if (ok) {
    b->pending_submission = incomplete;
    // A deferred batch has no final results yet, so its queries are left for flush_continue.
    if (!deferred) ok = graphics_batcher_collect_queries(b, 1);
  }
  if (trace_switch_enabled()) {
    uint32_t with_query = 0;
    for (uint32_t i = 0; i < q.count; ++i) with_query += q.queries[i] != nullptr;
    // Counts batches in which only some packets carry a query: 3 of 10 counts, 0 or 10 of 10 does
    // not.
    if (with_query != 0 && with_query != q.count) count(&b->counts[BATCHER_COUNT_MIXED]);
  }
  if (!ok) return 0;
  // Success with the queue left full: pending_submission is set, and the next flush continues this
  // batch from the same packets.
  if (deferred && end_of_frame && incomplete) {
    if (trace_switch_enabled()) count(&b->counts[BATCHER_COUNT_OVERLAPPED]);
    return 1;
  }
  if (!deferred && !incomplete) {
    graphics_batcher_clear_queue(b);
    return 1;
  }
  // Any other mix of deferred and incomplete, such as a batch left open without leave to defer, is
  // latched as a failure.
  TitleStatus s = {};
  s.code = BATCHER_STATE_INCOMPLETE;
  graphics_batcher_latch_failure(b, &s, nullptr);
  return 0;
}

}  // namespace

int graphics_batcher_draw(GraphicsBatcher* b, const DrawRequest* r, const BatcherBindings* bind) {
  return queue_draw(b, r, bind, nullptr);
}

int graphics_batcher_draw_written(GraphicsBatcher* b, const DrawRequest* r, const BatcherBindings* bind,
                                  PacketVertexWriter write, void* context) {
  if (!write) return refuse_after_flush(b);
  return queue_draw(b, r, bind, nullptr, write, context);
}

int graphics_batcher_draw_query(GraphicsBatcher* b, const DrawRequest* r, BatcherQuery* query) {
  if (!b || !query) return 0;
  // The query may still sit in the queue from an earlier draw. That draw is sent before done is
  // reset for the new one.
  if (!graphics_batcher_flush_if_queued(b, query)) return 0;
  query->done = 0;
  static const BatcherBindings kNone = {};
  return queue_draw(b, r, &kNone, query);
}

int graphics_batcher_flush(GraphicsBatcher* b, uint32_t reason) {
  if (!b || reason > BATCHER_FLUSH_FRAME_END) return 0;
  BatcherQueue& q = b->queue;
  // Having nothing to send counts as success, even after a failure, and a nested call during a
  // flush returns at once.
  if (q.in_flush || (q.count == 0 && !b->pending_submission && !q.deferred_clear)) return 1;
  // After a failure only the end of the frame still sends what it can.
  if ((b->failure_latched || b->view_rect_open) && !b->end_of_frame) return 0;
  // While this is set queue_draw refuses packets, so the list handed to the renderer does not
  // change under the command.
  q.in_flush = 1;
  int ok;
  // The open batch has to be tested first: its packets are still in the queue, and the last branch
  // would send them again as a new batch.
  if (b->pending_submission) ok = flush_continue(b);
  else if (q.count == 0) ok = send_clear(b);
  else ok = flush_batch(b, reason);
  q.in_flush = 0;
  return ok;
}

int graphics_batcher_flush_if_queued(GraphicsBatcher* b, const BatcherQuery* query) {
  if (!b || b->queue.in_flush) return 0;
  for (uint32_t i = 0; i < b->queue.count; ++i)
    if (b->queue.queries[i] == query) return graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT);
  return 1;
}

// A nonzero ok means that each query should have its result by now. The first missing one then
// latches a failure and clears ok, while the loop goes on delivering the results that did arrive.
// With ok at 0 missing results are passed over and their done stays as it was.
int graphics_batcher_collect_queries(GraphicsBatcher* b, int ok) {
  if (!b) return 0;
  BatcherQueue& q = b->queue;
  for (uint32_t i = 0; i < q.count; ++i) {
    BatcherQuery* query = q.queries[i];
    if (!query) continue;
    if (q.results[i].flag) {
      query->result = (uint32_t)q.results[i].value;
      query->done = 1;
    } else if (ok) {
      TitleStatus s = {};
      s.code = BATCHER_STATE_INCOMPLETE;
      graphics_batcher_latch_failure(b, &s, nullptr);
      ok = 0;
    }
  }
  return ok;
}

void graphics_batcher_clear_queue(GraphicsBatcher* b) {
  if (!b) return;
  BatcherQueue& q = b->queue;
  for (uint32_t i = 0; i < q.count; ++i) {
    // Each copy is released before the arena they share is rewound; the packet pointers lead into
    // those copies and are dropped with them.
    draw_packet_arena_release(&q.copies[i]);
    q.packets[i] = nullptr;
    q.queries[i] = nullptr;
    q.results[i] = CommandVisibility{};
    for (void*& image : q.stage_images[i]) image = nullptr;
  }
  draw_packet_arena_rewind(&q.arena);
  q.count = 0;
  // A clear still waiting is dropped with the packets, so this is no substitute for a flush.
  q.deferred_clear = 0;
  q.batch_colour = 0;
  q.batch_depth = 0;
  for (void*& image : q.batch_images) image = nullptr;
}

void graphics_batcher_queue_free(GraphicsBatcher* b) {
  if (!b) return;
  graphics_batcher_clear_queue(b);
  // Trimmed only after the clear, when the queue holds no copies in the arena any more.
  draw_packet_arena_trim(&b->queue.arena);
}

// Sends the packets queued so far, then latches the arena's error with its native code. When the
// flush fails, or the error is 0, nothing is latched here.
void graphics_batcher_arena_failure(GraphicsBatcher* b, int error) {
  if (!b) return;
  if (graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT) && error != 0) {
    TitleStatus s = {};
    s.code = error == ZARN_ENOMEM ? BATCHER_STATE_ARENA_MEMORY : BATCHER_STATE_ARENA;
    s.native = error;
    graphics_batcher_latch_failure(b, &s, nullptr);
  }
}

void graphics_batcher_frame_callback(TitleStatus* status, void* data, uint32_t forced) {
  if (!status) return;
  *status = TitleStatus{};
  GraphicsBatcher* b = (GraphicsBatcher*)data;
  if (!b) {
    status->code = TITLE_BAD_ARGUMENT;
    return;
  }
  int ok = 0;
  if (!b->failure_latched || forced || b->end_of_frame) {
    const uint32_t was = b->end_of_frame;
    // A forced call after a failure still sends what it can, as the end of a frame would.
    if (b->failure_latched && forced) b->end_of_frame = 1;
    ok = graphics_batcher_flush(b, BATCHER_FLUSH_HOST);
    // Restored right after the flush, so the exception made for a forced call does not let later
    // flushes past the latched failure.
    b->end_of_frame = was;
  }
  if (ok) return;
  // A stop outranks a latched failure, so the failure's details are not reported while it is set.
  if (b->stop) {
    status->code = TITLE_NOT_NOW;
  } else if (b->failure_latched) {
    *status = b->failure;
    if (status->code == 0) status->code = BATCHER_STATE_UNSET;
    status->queue_code = 0;
    status->queue_error = 0;
    status->queue_flag = 0;
    status->frame_result = 0;
    status->render = TitleRenderFailure{};
    status->render_valid = 0;
    static_assert(sizeof(TitleRenderFailure) == BATCHER_FAILURE_DETAIL, "the detail is a renderer failure record");
    // A detail record of nothing but zero bytes counts as absent, and render_valid then stays 0.
    uint8_t none[BATCHER_FAILURE_DETAIL] = {};
    if (memcmp(b->failure_detail, none, sizeof none) != 0) {
      memcpy(&status->render, b->failure_detail, sizeof status->render);
      status->render_valid = 1;
    }
  } else {
    status->code = BATCHER_STATE_INCOMPLETE;
  }
}

void graphics_batcher_counts_trace(GraphicsBatcher* b, uint64_t renderer, uint32_t cycle) {
  if (!b) return;
  if (trace_switch_enabled()) {
    gfx_producer_ops()->report_totals(b->producer, renderer, cycle);
    uint64_t now = 0;
    // A clock that fails prints as 0 and does not hold back the line.
    if (platform_perf_counter_ns(&now) != 0) now = 0;
    const BatcherDrawCounts& d = b->draws;
    typedef unsigned long long ull;
    trace_write_line(
        "NATIVE_GRAPHICS_COUNTS graphics=%llu renderer=%llu cycle=%u monotonic_ns=%llu batches=%llu packets=%llu "
        "other=%llu capacity=%llu target=%llu eviction=%llu image=%llu cache_hits=%llu cache_misses=%llu "
        "cache_evictions=%llu cache_count=%u cache_max=%u mixed=%llu overlapped=%llu batch_clears=%llu "
        "mesh_draws=%u shadow_draws=%u grid_draws=%u patch_draws=%u mesh_vertices=%llu mesh_skipped=%llu "
        "projected_draws=%u billboard_draws=%u animated_draws=%u animated_points=%u\n",
        (ull)(uintptr_t)b, (ull)renderer, cycle, (ull)now, (ull)b->batches, (ull)b->packets,
        (ull)b->counts[BATCHER_COUNT_OTHER], (ull)b->counts[BATCHER_COUNT_CAPACITY],
        (ull)b->counts[BATCHER_COUNT_TARGET], (ull)b->counts[BATCHER_COUNT_EVICTION],
        (ull)b->counts[BATCHER_COUNT_IMAGE], (ull)b->cache_hits, (ull)b->cache_misses, (ull)b->cache_evictions,
        b->cache_count, b->cache_max, (ull)b->counts[BATCHER_COUNT_MIXED], (ull)b->counts[BATCHER_COUNT_OVERLAPPED],
        (ull)b->queue.batch_clears, d.mesh_draws, d.shadow_draws, d.grid_draws, d.patch_draws,
        (ull)d.mesh_vertices, (ull)d.mesh_skipped, d.projected_draws, d.billboard_draws, d.animated_draws,
        d.animated_points);
  }
  // The per-kind draw counts start again after each call, traced or not, while the batch, packet
  // and cache totals run on.
  b->draws = BatcherDrawCounts{};
}

// ---- request preparation -------------------------------------------------------------

namespace {

void batcher_fog_apply(GraphicsBatcher* b, const RenderStateBlock* in) {
  const FogInput input = {in->fog_enabled, in->fog_mode, in->fog_start, in->fog_end, in->fog_density};
  FogParams fog = {};
  fog_params_build(&fog, &input);
  b->fog_enabled = fog.enabled;
  // With fog off the earlier coefficients and kind stay behind and are still copied into requests,
  // where fog_control[0] marks them as unused.
  if (!fog.enabled) return;
  b->fog_coefficients[0] = fog.coefficients[0];
  b->fog_coefficients[1] = fog.coefficients[1];
  b->fog_kind = fog.kind;
}

uint32_t clamp_u(int64_t v, uint32_t hi) { return v < 0 ? 0 : v > hi ? hi : (uint32_t)v; }

// 4:3 over the size: (h x 4) / (w x 3), 1 when they agree.
float four_three(uint32_t w, uint32_t h) {
  // Widened to 64 bits so the products cannot overflow, and compared as integers so that a 4:3
  // size gives exactly 1. For 1280 x 720 the result is 2880 / 3840 = 0.75.
  const uint64_t a = (uint64_t)h * 4, c = (uint64_t)w * 3;
  return a == c ? 1.0f : x87_expr_div((float)a, (float)c);
}

}  // namespace

// Returns 0 without a batcher, for a viewport with a negative origin or for an empty target.
// aspect_factor, second_scale and video_filtering are written only in some cases, so the caller
// must have set them beforehand.
int draw_request_prepare(DrawContext* d, DrawRequest* r) {
  if (!d || !r || !d->batcher) return 0;
  GraphicsBatcher* b = d->batcher;
  RenderStateBlock* block = d->state_block;
  // The changed mark is used up here, so fog is rebuilt once per change and not for each request.
  if (block && block->fog_changed) {
    batcher_fog_apply(b, block);
    block->fog_changed = 0;
  }
  const uint32_t tw = b->target_width ? b->target_width : draw_context_target_width(d);
  // The width decides for the height too, so both come from the same source.
  const uint32_t th = b->target_width ? b->target_height : draw_context_target_height(d);
  if (b->viewport.x < 0 || b->viewport.y < 0 || tw == 0 || th == 0) return 0;
  const bool main_output = d->main_colour_view && b->colour_target == (uint64_t)(uintptr_t)d->main_colour_view;
  // On the main output viewports are given in 640 x 480 units whatever its real size; on other
  // targets they are in pixels.
  const uint32_t rw = main_output ? 640 : tw, rh = main_output ? 480 : th;
  r->target_width = tw;
  r->target_height = th;
  r->virtual_width = rw;
  r->virtual_height = rh;
  const BatcherViewport& v = b->viewport;
  const uint32_t x0 = clamp_u(v.x, rw), y0 = clamp_u(v.y, rh);
  // The sum is taken in 64 bits so that x plus width cannot overflow, then cut to the virtual
  // size.
  uint32_t x1 = clamp_u((int64_t)v.x + v.width, rw), y1 = clamp_u((int64_t)v.y + v.height, rh);
  if (x1 < x0) x1 = x0;
  if (y1 < y0) y1 = y0;
  // Scales virtual units to pixels, rounding down. On a main output 1280 wide, a viewport at x 320
  // with width 320 gives a scissor at 320 x 1280 / 640 = 640, also 640 wide.
  r->scissor_x = (int32_t)((uint64_t)x0 * tw / rw);
  r->scissor_y = (int32_t)((uint64_t)y0 * th / rh);
  r->scissor_width = (uint32_t)((uint64_t)(x1 - x0) * tw / rw);
  r->scissor_height = (uint32_t)((uint64_t)(y1 - y0) * th / rh);
  r->viewport_x = 0.0f;
  r->viewport_y = 0.0f;
  r->viewport_width = (float)tw;
  r->viewport_height = (float)th;
  r->viewport_min_depth = 0.0f;
  r->viewport_max_depth = 1.0f;
  const ViewRecord* view = d->view;
  if (main_output && view) {
    if (view->projection_mode == 1) {
      r->aspect_factor = four_three(tw, th);
    } else if (view->projection_mode == 2) {
      const int64_t u = view->aspect_numerator, w = view->aspect_denominator;
      // Cross-multiplied to compare the aspects without rounding. On 1280 x 720 a 16:9 view gives
      // 11520 on both sides, and second_scale is left alone. A 4:3 view gives 2880 against 3840; c
      // is then 1 and the scale 0.75.
      if (u * th != w * tw) {
        const float c = u * 3 == w * 4 ? 1.0f : x87_expr_div((float)(w * 4), (float)(u * 3));
        r->second_scale = x87_expr_div(four_three(tw, th), c);
      }
      r->video_filtering = 1;
    }
  }
  // Brings the colour from 0..255 to 0..1, so 255 becomes 1.0.
  for (uint32_t i = 0; i < 4; ++i) r->fog_color[i] = x87_expr_div((float)b->fog_colour[i], 255.0f);
  r->fog_params[0] = b->fog_coefficients[0];
  r->fog_params[1] = b->fog_coefficients[1];
  r->fog_control[0] = b->fog_enabled;
  r->fog_control[1] = b->fog_kind;
  return 1;
}
