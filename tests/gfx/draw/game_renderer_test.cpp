// The renderer record: creation and its refusals, destruction while something is live,
// owner calls from the three kinds of thread, the lock, the sticky error, the palette
// lists, the settings link and the texture slot references.
#include <gtest/gtest.h>

#include <chrono>
#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/renderer/render_settings.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/timer_service.h"
#include "host/services/source_worker.h"
#include "tests/support/draw_rig.h"

namespace {

// Exercises the renderer through a rig that owns the settings, the module and the batcher, with a
// new rig for each scenario so that latched state cannot carry over. Creation links the renderer
// and settings to each other, and destruction undoes the link once nothing is live. Most calls run
// on the test's own thread; the owner-call tests add a worker and a plain thread to show how the
// calling thread decides whether a callback runs directly, is posted or is refused. Return
// conventions differ: many calls answer 1 for success, while the settings link and the loading
// claim answer 0.
TEST(GameRenderer, CreationFillsTheRecordsAndRefusesASecondRenderer) {
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  GameRenderer* r = rig.renderer();
  EXPECT_EQ(rig.settings.bound, rig.d);
  EXPECT_EQ(r->draw.renderer, r);
  EXPECT_EQ(r->fov_mode, 1u);
  EXPECT_EQ(rig.d->parameter_set_count, 1u);
  for (const RenderStateRecord& s : r->states) EXPECT_EQ(memcmp(&s, &rig.settings.state.defaults, sizeof s), 0);
  // Every selector is none; the choice entries name the first texture.
  for (uint32_t i = 0; i < EFFECT_TEXTURE_TABLE_SIZE; ++i)
    EXPECT_EQ(r->effect_texture_table[i], i < EFFECT_TEXTURE_CHOICE_OFFSET ? -1 : 0) << i;
  EXPECT_EQ(rig.d->effect_textures, r->effect_texture_table);
  RenderModule other = {};
  // Settings already bound to a renderer refuse another, and the existing binding survives the
  // attempt.
  EXPECT_EQ(game_renderer_create(&other, &rig.settings, rig.batcher), 0);
  EXPECT_EQ(other.renderer, nullptr);
  EXPECT_EQ(rig.settings.bound, rig.d);
  // A module that already holds a renderer is refused too and keeps the one it has.
  EXPECT_EQ(game_renderer_create(&rig.module, &rig.settings, rig.batcher), 0);
  EXPECT_EQ(rig.module.renderer, r);
  EXPECT_EQ(game_renderer_create(&other, &rig.settings, nullptr), 0);
}

// The table's set-up the renderer and the test rigs share, over a table holding anything
// (a renderer's record starts zeroed and would hide a short fill): exactly the table's bytes
// are written, and a null table is ignored.
TEST(GameRenderer, AnEffectTextureTableIsSetUpWhateverItHeld) {
  // Four spare bytes behind the table keep their 0x55 unless the set-up writes too far.
  int8_t bytes[EFFECT_TEXTURE_TABLE_SIZE + 4];
  memset(bytes, 0x55, sizeof bytes);
  effect_textures_table_init(bytes);
  for (uint32_t i = 0; i < sizeof bytes; ++i)
    EXPECT_EQ(bytes[i], i < EFFECT_TEXTURE_CHOICE_OFFSET ? -1 : i < EFFECT_TEXTURE_TABLE_SIZE ? 0 : 0x55) << i;
  effect_textures_table_init(nullptr);
}

// Each condition is set alone and then cleared, so each refusal has a single cause. A refused
// destroy leaves the renderer usable, which is why the same record can serve the next step.
TEST(GameRenderer, DestructionWaitsForWhatIsLive) {
  DrawRig rig;
  GameRenderer* r = rig.renderer();
  ASSERT_EQ(palette_block_create(r), 1);
  EXPECT_EQ(game_renderer_destroy(&rig.module), 0);
  palette_block_free(r);
  r->holds = 1;
  EXPECT_EQ(game_renderer_destroy(&rig.module), 0);
  r->holds = 0;
  r->overlay_layers = 1;
  EXPECT_EQ(game_renderer_destroy(&rig.module), 0) << "an overlay layer still switches its view";
  r->overlay_layers = 0;
  rig.d->textures.special_used = 1;
  EXPECT_EQ(game_renderer_destroy(&rig.module), 0);
  rig.d->textures.special_used = 0;
  rig.batcher->pending_submission = 1;
  EXPECT_EQ(game_renderer_destroy(&rig.module), 0);
  rig.batcher->pending_submission = 0;
  // A mutex that exists but is not held does not block destruction.
  ASSERT_EQ(game_renderer_mutex_create(r), 1);
  EXPECT_EQ(rig.module.renderer, r);
  EXPECT_EQ(game_renderer_destroy(&rig.module), 1);
  EXPECT_EQ(rig.module.renderer, nullptr);
  EXPECT_EQ(rig.settings.bound, nullptr);
  // Destroying an already empty module succeeds, so the call can be repeated.
  EXPECT_EQ(game_renderer_destroy(&rig.module), 1);
}

TEST(GameRenderer, TheLockNeedsItsMutexAndNests) {
  DrawRig rig;
  EXPECT_FALSE(draw_context_lock(rig.d));
  ASSERT_EQ(game_renderer_mutex_create(rig.renderer()), 1);
  EXPECT_TRUE(draw_context_lock(rig.d));
  EXPECT_TRUE(draw_context_lock(rig.d));
  EXPECT_TRUE(draw_context_unlock(rig.d));
  EXPECT_TRUE(draw_context_unlock(rig.d));
  // Two locks need two unlocks; a third is refused because nothing is held any more.
  EXPECT_FALSE(draw_context_unlock(rig.d));
}

TEST(GameRenderer, TheStickyErrorLatchesOnce) {
  {
    DrawRig rig;
    EXPECT_FALSE(draw_context_failed(rig.d));
    rig.batcher->failure_latched = 1;
    rig.batcher->failure.code = TITLE_STOPPED;
    draw_context_fail(rig.d);
    // A latched stop becomes the cancel status. The batcher's code changes afterwards, but the
    // first value stays: the sticky error is never replaced by a later failure.
    EXPECT_EQ(rig.d->sticky_error, ZARN_ECANCELED);
    rig.batcher->failure.code = TITLE_SYSTEM;
    draw_context_fail(rig.d);
    EXPECT_EQ(rig.d->sticky_error, ZARN_ECANCELED);
    EXPECT_TRUE(draw_context_failed(rig.d));
  }
  // The reverse order: a plain failure is recorded as 1, and a stop arriving later does not turn
  // it into a cancel.
  for (uint32_t code : {(uint32_t)TITLE_SYSTEM, (uint32_t)TITLE_NOT_NOW}) {
    DrawRig rig;
    rig.batcher->failure_latched = 1;
    rig.batcher->failure.code = code;
    draw_context_fail(rig.d);
    EXPECT_EQ(rig.d->sticky_error, 1);
    rig.batcher->failure.code = TITLE_STOPPED;
    draw_context_fail(rig.d);
    EXPECT_EQ(rig.d->sticky_error, 1);
  }
  {
    // A stop that is not latched as the batcher's failure is a plain failure.
    DrawRig rig;
    rig.batcher->failure.code = TITLE_STOPPED;
    draw_context_fail(rig.d);
    EXPECT_EQ(rig.d->sticky_error, 1);
  }
  // Once the host has asked the producer to stop, whatever ended the frame (nothing latched,
  // a refused command, a system failure) is the quit.
  for (uint32_t code : {0u, (uint32_t)TITLE_NOT_NOW, (uint32_t)TITLE_SYSTEM}) {
    SCOPED_TRACE(code);
    DrawRig rig;
    rig.producer.request_stop();
    // Code 0 stands for nothing latched, so the flag follows the code.
    rig.batcher->failure_latched = code != 0;
    rig.batcher->failure.code = code;
    draw_context_fail(rig.d);
    EXPECT_EQ(rig.d->sticky_error, ZARN_ECANCELED);
  }
}

TEST(GameRenderer, ScreenOffsetAndPaletteLists) {
  DrawRig rig;
  GameRenderer* r = rig.renderer();
  game_renderer_set_screen_offset(r, -3, 7);
  EXPECT_EQ(r->screen_offset[0], -3.0f);
  EXPECT_EQ(r->screen_offset[1], 7.0f);
  EXPECT_EQ(palette_list_get(r, 0), nullptr);
  ASSERT_EQ(palette_block_create(r), 1);
  uint8_t* first = (uint8_t*)palette_list_get(r, 0);
  uint8_t* last = (uint8_t*)palette_list_get(r, 63);
  ASSERT_NE(first, nullptr);
  // Each list starts with 256 entries of 64 bytes, 16384 bytes in all, and the lists lie end to
  // end in one block; list 63 therefore starts 63 * 16384 bytes after list 0.
  EXPECT_EQ(last - first, 63 * 256 * 64);
  EXPECT_EQ(palette_list_get(r, 64), nullptr);
  // 1024 entries is the most a list may have, and 63 is the last list number.
  EXPECT_EQ(palette_list_reserve(r, 5, 1025), 0);
  EXPECT_EQ(palette_list_reserve(r, 64, 10), 0);
  // 256 entries already fit, so the list stays at its place in the block.
  EXPECT_EQ(palette_list_reserve(r, 5, 256), 1);
  EXPECT_EQ(palette_list_get(r, 5), first + 5 * 256 * 64);
  EXPECT_EQ(palette_list_reserve(r, 5, 1024), 1);
  EXPECT_EQ(palette_list_capacity(r, 5), 1024u);
  uint8_t* grown = (uint8_t*)palette_list_get(r, 5);
  // 1024 entries would run over the nebouring lists in the block, so the list moves to storage of
  // its own. A pointer fetched before a reserve may therefore be stale after it.
  EXPECT_NE(grown, first + 5 * 256 * 64);
  memset(grown, 0xAB, 1024 * 64);  // the whole list is usable
  // A smaller request neither shrinks nor moves a list that has grown.
  EXPECT_EQ(palette_list_reserve(r, 5, 512), 1);
  EXPECT_EQ(palette_list_get(r, 5), grown);
  palette_block_free(r);
  EXPECT_EQ(palette_list_get(r, 5), nullptr);
}

TEST(GameRenderer, TheSettingsLink) {
  DrawRig rig;
  RenderSettingsLink link = {};
  // Without an open link there is nothing to commit, and the answer is 1; here 0 is success.
  EXPECT_EQ(render_settings_link_commit(&rig.settings), 1);
  RenderSettings other;
  render_settings_init(&other);
  // Opening needs the settings that are bound to this renderer; freshly initialised ones are
  // refused.
  EXPECT_EQ(render_settings_link_open(&link, &other, rig.renderer()), 1);
  ASSERT_EQ(render_settings_link_open(&link, &rig.settings, rig.renderer()), 0);
  ASSERT_NE(rig.settings.link_cell, nullptr);
  RenderSettingsLink second = {};
  // The settings carry one link at a time, so a second open fails while the first is held.
  EXPECT_EQ(render_settings_link_open(&second, &rig.settings, rig.renderer()), 1);
  static int released;
  RenderLinkObject* object = (RenderLinkObject*)calloc(1, sizeof *object);
  object->release = [](RenderLinkObject* o) {
    ++released;
    free(o);
  };
  object->pending = 42;
  // The cell takes over the object: closing the link calls release, which frees it, so the test
  // must not free it as well.
  rig.settings.link_cell->object = object;
  EXPECT_EQ(render_settings_link_commit(&rig.settings), 0);
  // Commit moves the pending value into current.
  EXPECT_EQ(object->current, 42u);
  render_settings_link_close(&link);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(rig.settings.link_cell, nullptr);
  EXPECT_EQ(link.cell, nullptr);
}

TEST(GameRenderer, OneLoadAtATimeHoldsTheLoadingClaim) {
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  GameRenderer* r = rig.renderer();
  // Only the addresses matter: a claim is held under a pointer that identifies its holder.
  int first = 0, second = 0;
  EXPECT_EQ(r->loading_claim, nullptr);
  EXPECT_EQ(game_renderer_claimed_by_other(r, &first), 0);
  EXPECT_EQ(game_renderer_claim(r, &first), 0);
  EXPECT_EQ(game_renderer_claim(r, &first), 0);  // the holder again
  EXPECT_EQ(game_renderer_claimed_by_other(r, &first), 0);
  EXPECT_EQ(game_renderer_claimed_by_other(r, &second), 1);
  // A null asker is never the holder, so a held claim counts as someone else's.
  EXPECT_EQ(game_renderer_claimed_by_other(r, nullptr), 1);
  EXPECT_EQ(game_renderer_claim(r, &second), ZARN_EBUSY);
  EXPECT_EQ(game_renderer_claim_release(r, &second), ZARN_EBUSY);
  EXPECT_EQ(r->loading_claim, &first);
  // Claims are not counted: the first holder claimed twice, yet one release frees the renderer for
  // others.
  EXPECT_EQ(game_renderer_claim_release(r, &first), 0);
  EXPECT_EQ(game_renderer_claimed_by_other(r, &second), 0);
  EXPECT_EQ(game_renderer_claim_release(r, &first), 0);  // nothing held
  EXPECT_EQ(game_renderer_claim(r, &second), 0);
  EXPECT_EQ(game_renderer_claim(nullptr, &first), ZARN_EINVAL);
  EXPECT_EQ(game_renderer_claim(r, nullptr), ZARN_EINVAL);
  EXPECT_EQ(game_renderer_claim_release(nullptr, &first), ZARN_EINVAL);
  // A null renderer reads as unclaimed here, while claim and release report an invalid argument.
  EXPECT_EQ(game_renderer_claimed_by_other(nullptr, &first), 0);
}

// A slot keeps separate counts for readers and for commands. A reference also stores the slot in
// the caller's pointer, which must be null beforehand and which the matching unref clears.
TEST(TextureSlotTable, ReferencesCountAndRefuseAtTheFullMark) {
  DrawRig rig;
  TextureSlotTable* t = &rig.d->textures;
  EXPECT_EQ(t->free_head->selector, TEXTURE_SPECIAL_FIRST);
  EXPECT_EQ(t->special[TEXTURE_SPECIAL_COUNT - 1].selector, 2047);
  EXPECT_EQ(t->special[TEXTURE_SPECIAL_COUNT - 1].next, nullptr);
  TextureSlot slot = {};
  slot.image = 0x1230;
  t->slots[12] = &slot;
  TextureSlot* held = nullptr;
  EXPECT_FALSE(texture_slot_ref(rig.d, 2048, &held));
  // No texture and an empty slot are both successes that leave the pointer null, so callers must
  // check the pointer as well as the result.
  EXPECT_TRUE(texture_slot_ref(rig.d, -1, &held));
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(texture_slot_ref(rig.d, 13, &held));
  EXPECT_EQ(held, nullptr);
  ASSERT_TRUE(texture_slot_ref(rig.d, 12, &held));
  EXPECT_EQ(held, &slot);
  EXPECT_EQ(slot.readers, 1u);
  TextureSlot* again = &slot;
  // The refusal adds no reader: a single unref below brings the count back to 0.
  EXPECT_FALSE(texture_slot_ref(rig.d, 12, &again));  // needs an empty pointer slot
  TextureSlot* command = nullptr;
  // At the largest count another reference would wrap to 0 and make a slot in use look free, so it
  // is refused.
  slot.commands = UINT64_MAX;
  EXPECT_FALSE(texture_slot_ref_command(rig.d, 12, &command));
  slot.commands = 0;
  ASSERT_TRUE(texture_slot_ref_command(rig.d, 12, &command));
  EXPECT_EQ(slot.commands, 1u);
  texture_slot_unref(&held);
  texture_slot_unref_command(&command);
  // The pointer is null by now, so this second unref must not lower the count again.
  texture_slot_unref(&held);
  texture_slot_unref(nullptr);
  EXPECT_EQ(slot.readers, 0u);
  EXPECT_EQ(slot.commands, 0u);
  EXPECT_EQ(held, nullptr);
  // Above 2048 reads as selector 0.
  t->slots[0] = &slot;
  ASSERT_TRUE(texture_slot_ref(rig.d, 5000, &held));
  EXPECT_EQ(held, &slot);
  texture_slot_unref(&held);
  EXPECT_EQ(texture_slot_image(t, 12), 0x1230u);
  EXPECT_EQ(texture_slot_image(t, 2048), 0u);
  EXPECT_EQ(texture_slot_image(t, -1), 0u);
  // The slot is a local that goes away before the rig, so the table must not keep its address.
  t->slots[0] = t->slots[12] = nullptr;
}

// ---- owner calls ---------------------------------------------------------------------------

struct OwnerCall {
  // Identity of the thread expected to run the callback; calls counts the runs, so a refused call
  // can be shown to have run nothing.
  uintptr_t engine = 0;
  int ran_on_engine = 0;
  int calls = 0;
};
void note_owner(void* data) {
  OwnerCall* c = (OwnerCall*)data;
  ++c->calls;
  c->ran_on_engine = platform_thread_identity() == c->engine;
}

struct WorkerJob {
  // Must stay the first member, because the job callback casts the SourceJob pointer back to the
  // WorkerJob.
  SourceJob job = {};
  DrawContext* d = nullptr;
  OwnerCall* call = nullptr;
  // -1 is neither a result nor a status expected below, so a value that was never written shows
  // up.
  int ran = -1;
  int32_t status = -1;
};
void job_calls_owner(SourceJob* job) {
  WorkerJob* w = (WorkerJob*)job;
  w->ran = draw_context_run_on_owner(w->d, note_owner, w->call, &w->status);
}

StepAccumulator* idle_accumulator() {
  // Static storage, because the returned pointer is used after this function has ended.
  static const StepAccumulatorOps ops = {[](StepAccumulator*) {}};
  static StepAccumulator acc = {&ops, 0, 1.0f, 0.0f, 0, 0};
  return &acc;
}

TEST(DrawOwnerCalls, DirectPostedOrRefused) {
  DrawRig rig;
  OwnerCall call;
  call.engine = platform_thread_identity();
  int32_t status = -1;
  // This thread created the renderer and owns it, so the callback runs directly, before the call
  // returns.
  EXPECT_EQ(draw_context_run_on_owner(rig.d, note_owner, &call, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(call.ran_on_engine, 1);
  EXPECT_TRUE(draw_context_on_owner_thread(rig.d));

  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  SourceWorker* worker = nullptr;
  ASSERT_TRUE(source_worker_create(&worker, timers, idle_accumulator(), 60, &error)) << error;
  EXPECT_EQ(game_renderer_bind_worker(rig.d, nullptr), 0);
  SourceWorker* empty = nullptr;
  EXPECT_EQ(game_renderer_bind_worker(rig.d, &empty), 0);
  ASSERT_EQ(game_renderer_bind_worker(rig.d, &worker), 1);
  // Binding goes by the address of the variable holding the worker, not by the worker: the same
  // variable is accepted again, while a second variable holding the same pointer is refused. The
  // variable has to stay in place while it is bound.
  EXPECT_EQ(game_renderer_bind_worker(rig.d, &worker), 1);
  SourceWorker* second = worker;
  EXPECT_EQ(game_renderer_bind_worker(rig.d, &second), 0);

  // From the Source worker's job: posted to this thread, which serves it while it waits.
  WorkerJob job;
  job.job.run = job_calls_owner;
  job.d = rig.d;
  job.call = &call;
  // Cleared because the direct call above already set it to 1.
  call.ran_on_engine = 0;
  ASSERT_TRUE(source_worker_submit(worker, &job.job, &error)) << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The job waits inside its owner call until this thread serves it, so the loop must keep
  // servicing calls until the worker has no current job. The deadline is tested between waits and
  // does not interrupt one.
  while (source_worker_current_job(worker) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(source_worker_wait_event(worker, &error)) << error;
    ASSERT_TRUE(source_worker_service_call(worker, &error)) << error;
  }
  EXPECT_EQ(job.ran, 1);
  EXPECT_EQ(job.status, 0);
  EXPECT_EQ(call.ran_on_engine, 1);

  // From a third thread: refused with status 1, the callback not run.
  struct Third {
    DrawContext* d;
    OwnerCall* call;
    int ran = -1;
    int32_t status = -1;
    // Starts as true, so the false expected below must come from the thread itself.
    bool owner = true;
  } third{rig.d, &call};
  const int calls = call.calls;
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, [](void* raw) {
              Third* a = (Third*)raw;
              a->owner = draw_context_on_owner_thread(a->d);
              a->ran = draw_context_run_on_owner(a->d, note_owner, a->call, &a->status);
            }, &third), 0);
  // The join makes the other thread's writes visible before its results are read.
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_EQ(third.ran, 0);
  EXPECT_EQ(third.status, ZARN_EPERM);
  EXPECT_FALSE(third.owner);
  EXPECT_EQ(call.calls, calls);

  // The worker was created on the timer service, so it is destroyed first.
  ASSERT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
  ASSERT_TRUE(timer_service_destroy(&timers, &error)) << error;
  // The slot is cleared: a call from elsewhere finds no worker.
  EXPECT_EQ(worker, nullptr);
}

TEST(DrawOwnerCalls, WithoutAWorkerAThirdThreadGetsStatusOne) {
  DrawRig rig;
  struct Third {
    DrawContext* d;
    int ran = -1;
    int32_t status = -1;
  } third{rig.d};
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, [](void* raw) {
              Third* a = (Third*)raw;
              OwnerCall c;
              // The callback's data may be a local here, since the refused call does not run the
              // callback.
              a->ran = draw_context_run_on_owner(a->d, note_owner, &c, &a->status);
            }, &third), 0);
  ASSERT_EQ(platform_thread_join(&t), 0);
  EXPECT_EQ(third.ran, 0);
  EXPECT_EQ(third.status, 1);
  int32_t status = -1;
  // Even on the owning thread, a missing callback or a missing status pointer is refused.
  EXPECT_EQ(draw_context_run_on_owner(rig.d, nullptr, nullptr, &status), 0);
  EXPECT_EQ(draw_context_run_on_owner(rig.d, note_owner, nullptr, nullptr), 0);
}

}  // namespace
