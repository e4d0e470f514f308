/*
 * Checks how the boot service is taken down and how it lends out the sound system. The steps have
 * a fixed order: release, unmount the archives, unmount the audio archives, destroy. A step that
 * still has to wait answers 0 with ZARN_EBUSY, and the tests put one user at a time back in place
 * to see that it does. Errors other than waiting are latched in the service and read back through
 * boot_service_retire, even after later passes succeed. BootRetire begins with a fully started
 * rig, while the BootLending tests build their own to look at states before the start, during it
 * and after a failed one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "files/boot/boot_service.h"
#include "host/common/status.h"
#include "tests/files/boot/boot_rig.h"

namespace {

class BootRetire : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(rig.build());
    int32_t error = -1;
    ASSERT_EQ(rig.start(&error), 1) << error;
    // Set after the start, when the service has its script host; boot_service_borrow_sound refuses
    // a binding that names another one.
    rig.doubles.binding.script_host = boot_service_script_master(rig.boot);
  }
  // The step's answer from the engine thread while a worker job is current, and from the
  // worker thread.
  void expect_gated(const std::function<int(int32_t*)>& step) {
    int inside = -1, off_owner = -1;
    int32_t inside_error = -1, off_error = -1;
    // source_worker_call_owner takes a plain function and one pointer, so the step and the places
    // for its answer travel in this struct. It can live on the stack because run_job waits for the
    // job.
    struct Call {
      const std::function<int(int32_t*)>* step;
      int* result;
      int32_t* error;
    } call = {&step, &inside, &inside_error};
    // The job body is on the worker thread, so its direct call must be refused with ZARN_EPERM.
    // The second call is carried to the engine thread, the right one, but the job is still
    // current, which gives ZARN_EBUSY.
    ASSERT_TRUE(rig.run_job([&](SourceJob*) {
      off_owner = step(&off_error);
      int e = 0;
      source_worker_call_owner(
          rig.worker, [](void* d) { Call* c = (Call*)d; *c->result = (*c->step)(c->error); }, &call, &e);
    }));
    EXPECT_EQ(off_owner, 0);
    EXPECT_EQ(off_error, ZARN_EPERM);
    EXPECT_EQ(inside, 0);
    EXPECT_EQ(inside_error, ZARN_EBUSY);
  }
  BootRig rig;
};

TEST_F(BootRetire, TheReleaseWaitsWhileAnythingStillUsesTheService) {
  // Clears the fonts and the input first, so that each case below is the single thing holding the
  // release.
  rig.module_stops();
  AsyncReadChannel& channel = rig.boot->read_queue.channels[3];
  struct Case {
    const char* label;
    std::function<void(bool)> hold;  // true: hold, false: let go
  };
  const Case cases[] = {
      {"fonts", [&](bool on) { rig.module_services.fonts = on ? &rig.font_set : nullptr; }},
      {"input open", [&](bool on) { rig.holder.input_closed = !on; }},
      {"input not retired", [&](bool on) { rig.holder.input_retired = !on; }},
      {"script host busy", [&](bool on) { rig.doubles.script_busy = on; }},
      {"read channel loading", [&](bool on) { channel.package = on ? 2 : -1; }},
      {"read channel request", [&](bool on) { channel.request = on ? (FileRequest*)&channel : nullptr; }},
      {"sound lent out",
       [&](bool on) {
         AudioServices* audio = nullptr;
         SoundSystem* runtime = nullptr;
         EXPECT_EQ(on ? boot_service_borrow_sound(rig.boot, &audio, &runtime) : boot_service_return_sound(rig.boot),
                   0);
       }},
  };
  for (const Case& c : cases) {
    c.hold(true);
    int32_t error = -1;
    EXPECT_EQ(boot_service_release(rig.boot, &error), 0) << c.label;
    EXPECT_EQ(error, ZARN_EBUSY) << c.label;
    EXPECT_FALSE(rig.boot->released) << c.label;
    c.hold(false);
  }
  expect_gated([&](int32_t* e) { return boot_service_release(rig.boot, e); });
  // Nothing was taken down by the refused passes.
  EXPECT_EQ(rig.doubles.count("script_host_release_master"), 0);
  // The script host, its handlers, the sound bank slots and the animation slots are the four
  // objects the double has made.
  EXPECT_EQ(rig.doubles.live, 4);

  EXPECT_EQ(rig.doubles.count("game_module_script_host_detach_begin"), 0);
  EXPECT_NE(boot_service_script_master(rig.boot), nullptr);

  // Past those checks the service is retiring; the detach and each release resume where a
  // busy answer stopped them.
  rig.doubles.busy["game_module_script_host_detach_begin"] = 1;
  rig.doubles.busy["script_host_release_master"] = 1;
  rig.doubles.busy["sound_bank_slots_release"] = 2;
  rig.doubles.busy["anim_manager_release"] = 1;
  rig.doubles.busy["anim_slot_table_release"] = 1;
  int32_t error = -1;
  EXPECT_EQ(boot_service_release(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(boot_service_script_master(rig.boot), nullptr);
  // The first pass used up the busy detach; the next one gets through the detach but meets the
  // busy handlers.
  rig.doubles.handlers_busy = 1;
  EXPECT_EQ(boot_service_release(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(rig.doubles.calls().back(), "game_module_script_host_detach_begin");
  rig.doubles.handlers_busy = 0;
  int passes = 0;
  while (boot_service_release(rig.boot, &error) != 1 && passes < 10) {
    EXPECT_EQ(error, ZARN_EBUSY);
    passes++;
  }
  // One pass per busy answer left: 1 for the master, 2 for the sound bank slots, 1 for the
  // animation manager and 1 for the animation slot table make 5. The pass that returns 1 is not
  // counted.
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(rig.boot->first_release_error, 0);
  for (const char* stop : {"game_module_script_host_detach_begin", "script_host_release_master",
                           "script_handlers_uninstall", "sound_bank_slots_release", "anim_manager_release",
                           "anim_slot_table_release",
                           "game_module_script_host_detach_end", "script_host_close"}) {
    // Busy answers are logged with a suffix and do not count here, so 1 means the work was done
    // once and no later pass repeated it.
    EXPECT_EQ(rig.doubles.count(stop), 1) << stop;
  }
  EXPECT_EQ(rig.doubles.live, 0);
  EXPECT_EQ(boot_service_release(rig.boot, &error), 1);  // done at once
  EXPECT_EQ(rig.doubles.count("script_host_close"), 1);
}

TEST_F(BootRetire, TheUnmountStepsWaitForTheirTurnAndTheirUsers) {
  int32_t error = -1;
  // Without the renderer and its draw context, the only thing left to refuse the unmount is that
  // the release has not run.
  rig.module_services.renderer = nullptr;
  rig.module_services.draw_context = nullptr;
  EXPECT_EQ(boot_service_unmount_archives(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);  // before the release
  rig.module_services.renderer = &rig.renderer;
  rig.module_services.draw_context = &rig.draw;
  BootResult result = {};
  EXPECT_EQ(boot_service_retire(rig.boot, &result), ZARN_EBUSY);  // the fonts are still there
  EXPECT_EQ(result.released, 0);
  rig.module_stops();
  EXPECT_EQ(boot_service_retire(rig.boot, &result), 0);
  EXPECT_EQ(result.released, 1);
  EXPECT_EQ(result.first_release_error, 0);

  EXPECT_EQ(boot_service_unmount_audio(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);  // before the archives
  rig.module_services.draw_context = nullptr;
  EXPECT_EQ(boot_service_unmount_archives(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);  // the renderer is still there
  rig.module_services.draw_context = &rig.draw;
  rig.module_services.renderer = nullptr;
  EXPECT_EQ(boot_service_unmount_archives(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);  // its draw context is
  rig.module_services.draw_context = nullptr;
  expect_gated([&](int32_t* e) { return boot_service_unmount_archives(rig.boot, e); });
  EXPECT_EQ(rig.mounted_archives(), (int)ARCHIVE_SET_SLOTS);
  ASSERT_EQ(boot_service_unmount_archives(rig.boot, &error), 1) << error;
  EXPECT_EQ(rig.mounted_archives(), (int)ARCHIVE_SET_AUDIO_SLOTS);

  EXPECT_EQ(boot_service_destroy(&rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  ASSERT_NE(rig.boot, nullptr);
  rig.doubles.sound_holds = 1;
  EXPECT_EQ(boot_service_unmount_audio(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  rig.doubles.sound_holds = 0;
  rig.doubles.world_holds = 1;
  EXPECT_EQ(boot_service_unmount_audio(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  rig.doubles.world_holds = 0;
  expect_gated([&](int32_t* e) { return boot_service_unmount_audio(rig.boot, e); });
  EXPECT_EQ(rig.mounted_archives(), (int)ARCHIVE_SET_AUDIO_SLOTS);
  ASSERT_EQ(boot_service_unmount_audio(rig.boot, &error), 1) << error;
  EXPECT_EQ(rig.mounted_archives(), 0);
  EXPECT_EQ(rig.boot->archives.service, nullptr);

  int ok = -1;
  ASSERT_TRUE(rig.run_job([&](SourceJob*) { ok = boot_service_destroy(&rig.boot, &error); }));
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, ZARN_EPERM);
  EXPECT_EQ(boot_service_destroy(&rig.boot, &error), 1) << error;
  // The pointer is cleared on success, which also tells the rig's destructor that there is nothing
  // left to retire.
  EXPECT_EQ(rig.boot, nullptr);
}

TEST_F(BootRetire, ForeignRegistryObjectsAndFailedReleasesAreLatchedAndReported) {
  static int foreign = 0;
  // Slots 3 and 19 hold the service itself and are to be removed, while the address in slot 7
  // belongs to somebody else and has to stay.
  rig.doubles.registry[3] = rig.boot;
  rig.doubles.registry[7] = &foreign;
  rig.doubles.registry[19] = rig.boot;
  rig.doubles.failures["anim_slot_table_release"] = ZARN_EILSEQ;
  rig.module_stops();
  int32_t error = -1;
  EXPECT_EQ(boot_service_release(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EILSEQ);  // not finished: the next pass tries again
  EXPECT_FALSE(rig.boot->released);
  rig.doubles.failures.clear();
  // This pass finishes the work but still answers 0 with the latched error. Completion is
  // therefore read from released, as BootRig::retire does, and not from the return value alone.
  EXPECT_EQ(boot_service_release(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EILSEQ);
  EXPECT_TRUE(rig.boot->released);
  BootResult result = {};
  EXPECT_EQ(boot_service_retire(rig.boot, &result), ZARN_EILSEQ);
  EXPECT_EQ(result.released, 1);
  // The first error wins: the foreign object in slot 7 would give ZARN_ENOTSUP by itself, but the
  // failed table release came earlier.
  EXPECT_EQ(result.first_release_error, ZARN_EILSEQ);
  EXPECT_EQ(result.first_step_error, 0);
  EXPECT_EQ(boot_service_error(rig.boot), ZARN_EILSEQ);
  // The double logs a call before it fails it, so the failed try and the good one make 2.
  EXPECT_EQ(rig.doubles.count("anim_slot_table_release"), 2);
  EXPECT_EQ(rig.doubles.count("script_object_registry_remove 3"), 1);
  EXPECT_EQ(rig.doubles.count("script_object_registry_remove 7"), 0);
  EXPECT_EQ(rig.doubles.count("script_object_registry_remove 19"), 1);
  EXPECT_EQ(rig.doubles.registry[7], &foreign);
  EXPECT_EQ(rig.doubles.live, 0);
  EXPECT_TRUE(rig.retire());  // the archives and the service still go
}

TEST_F(BootRetire, AnAnimationTableReleaseFailingWithoutACodeGives5) {
  // A failure with code 0 makes the double's release return 0 and set the error to 0. The service
  // has to turn that into ZARN_EIO, or the caller would see a failed step without an error.
  rig.doubles.failures["anim_slot_table_release"] = 0;
  rig.module_stops();
  int32_t error = -1;
  EXPECT_EQ(boot_service_release(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  rig.doubles.failures.clear();
  int32_t first = -1;
  EXPECT_TRUE(rig.retire(&first));
  EXPECT_EQ(first, ZARN_EIO);
}

// An archive member still open keeps its archive mounted: the step fails, latches the
// error and goes on from there once the member is closed.
TEST_F(BootRetire, AnArchiveStillInUseHoldsItsUnmountStep) {
  // member9 is the one file in the archive of slot 9, so the open handle pins that archive. A job
  // is submitted, waited for and finished, in that order, before its status is read.
  FileJob open = {};
  open.kind = FILE_JOB_OPEN;
  open.target = "data/boot/member9";
  int32_t wait_error = 0;
  ASSERT_TRUE(file_service_submit(rig.files, &open));
  ASSERT_TRUE(file_service_wait(rig.files, &open, &wait_error)) << wait_error;
  ASSERT_TRUE(file_service_finish(rig.files, &open));
  ASSERT_EQ(open.status.kind, FILE_STATUS_OK);
  rig.module_stops();
  int32_t error = -1;
  ASSERT_EQ(boot_service_release(rig.boot, &error), 1) << error;
  rig.module_services.renderer = nullptr;
  rig.module_services.draw_context = nullptr;
  EXPECT_EQ(boot_service_unmount_archives(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_EQ(rig.boot->first_step_error, ZARN_EIO);
  EXPECT_EQ(boot_service_error(rig.boot), ZARN_EIO);
  FileJob close = {};
  close.kind = FILE_JOB_CLOSE;
  close.target = open.status.handle;
  ASSERT_TRUE(file_service_submit(rig.files, &close));
  ASSERT_TRUE(file_service_wait(rig.files, &close, &wait_error)) << wait_error;
  ASSERT_TRUE(file_service_finish(rig.files, &close));
  EXPECT_EQ(boot_service_unmount_archives(rig.boot, &error), 1) << error;
  BootResult result = {};
  EXPECT_EQ(boot_service_retire(rig.boot, &result), 0);
  // The step error stays on record after the retry worked. It is kept apart from the release
  // error, so boot_service_retire itself can return 0.
  EXPECT_EQ(result.first_step_error, ZARN_EIO);
  EXPECT_TRUE(rig.retire());
}

TEST_F(BootRetire, TheReadQueuesErrorIsLatchedEvenWhileTheReleaseWaits) {
  rig.boot->read_queue.first_error = ZARN_EILSEQ;
  BootResult result = {};
  EXPECT_EQ(boot_service_retire(rig.boot, &result), ZARN_EBUSY);  // the fonts are still there
  EXPECT_EQ(result.first_release_error, ZARN_EILSEQ);
  int32_t first = -1;
  EXPECT_TRUE(rig.retire(&first));
  EXPECT_EQ(first, ZARN_EILSEQ);
}

TEST_F(BootRetire, AForeignRegistryObjectGives129) {
  static int foreign = 0;
  rig.doubles.registry[0] = &foreign;
  int32_t first = -1;
  // The rig still retires because a foreign object does not stop the release; it only leaves its
  // error behind.
  EXPECT_TRUE(rig.retire(&first));
  EXPECT_EQ(first, ZARN_ENOTSUP);
}

TEST_F(BootRetire, TheSoundSystemIsLentToOneUserOfTheBoundModule) {
  AudioServices* audio = nullptr;
  SoundSystem* runtime = nullptr;
  int rc = -1;
  ASSERT_TRUE(rig.run_job([&](SourceJob*) { rc = boot_service_borrow_sound(rig.boot, &audio, &runtime); }));
  EXPECT_EQ(rc, ZARN_EPERM);
  struct Case {
    const char* label;
    std::function<void(bool)> set;
    int32_t code;
  };
  AudioServices other;
  // Each entry spoils one condition and puts it back, so every refusal has a single cause. A
  // missing or mismatched binding gives ZARN_EINVAL, a busy sound system ZARN_EBUSY and a missing
  // runtime ZARN_ENODATA.
  const Case cases[] = {
      {"no module", [&](bool on) { rig.doubles.has_binding = !on; }, ZARN_EINVAL},
      {"other audio services", [&](bool on) { rig.doubles.binding.sound_system = on ? &other : &rig.sound_system; },
       ZARN_EINVAL},
      {"other script host",
       [&](bool on) { rig.doubles.binding.script_host = on ? nullptr : boot_service_script_master(rig.boot); },
       ZARN_EINVAL},
      {"other services",
       [&](bool on) { rig.doubles.binding.services = on ? nullptr : &rig.module_services; }, ZARN_EINVAL},
      {"other bridge host", [&](bool on) { rig.doubles.binding.bridge_host = on ? nullptr : &rig.holder; },
       ZARN_EINVAL},
      {"busy", [&](bool on) { rig.doubles.sound_busy = on; }, ZARN_EBUSY},
      {"no runtime", [&](bool on) { rig.doubles.runtime_up = !on; }, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    c.set(true);
    EXPECT_EQ(boot_service_borrow_sound(rig.boot, &audio, &runtime), c.code) << c.label;
    EXPECT_EQ(audio, nullptr) << c.label;
    c.set(false);
  }
  EXPECT_EQ(boot_service_return_sound(rig.boot), ZARN_EINVAL);  // not lent out
  ASSERT_EQ(boot_service_borrow_sound(rig.boot, &audio, &runtime), 0);
  EXPECT_EQ(audio, &rig.sound_system);
  EXPECT_EQ(runtime, &rig.doubles.runtime);
  EXPECT_EQ(rig.doubles.borrowed, 1);
  AudioServices* second = nullptr;
  EXPECT_EQ(boot_service_borrow_sound(rig.boot, &second, &runtime), ZARN_EBUSY);
  EXPECT_EQ(second, nullptr);
  ASSERT_TRUE(rig.run_job([&](SourceJob*) { rc = boot_service_return_sound(rig.boot); }));
  EXPECT_EQ(rc, ZARN_EINVAL);  // off the engine thread
  EXPECT_EQ(boot_service_return_sound(rig.boot), 0);
  EXPECT_EQ(rig.doubles.borrowed, 0);
  EXPECT_EQ(boot_service_return_sound(rig.boot), ZARN_EINVAL);

  rig.module_stops();
  int32_t error = -1;
  ASSERT_EQ(boot_service_release(rig.boot, &error), 1) << error;
  // With the binding cleared to match the service's own host, a mismatch cannot be the cause, and
  // ZARN_EBUSY comes from the service being released.
  rig.doubles.binding.script_host = nullptr;  // the released host
  EXPECT_EQ(boot_service_borrow_sound(rig.boot, &audio, &runtime), ZARN_EBUSY);
}

TEST(BootLending, NeedsTheSlotTablesAndTheLoadedGameData) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  // A missing runtime gives ZARN_ENODATA too, so it is switched on to leave the unmounted archives
  // as the only cause.
  rig.doubles.runtime_up = true;
  AudioServices* audio = nullptr;
  SoundSystem* runtime = nullptr;
  EXPECT_EQ(boot_service_borrow_sound(rig.boot, &audio, &runtime), ZARN_ENODATA);  // nothing mounted yet
  EXPECT_EQ(boot_service_borrow_sound(rig.boot, nullptr, &runtime), ZARN_EINVAL);

  BootRig no_data;
  RigOptions options;
  options.skip_files = {"data/be/charDB.dbl"};
  ASSERT_TRUE(no_data.build(options));
  int32_t error = -1;
  EXPECT_EQ(no_data.start(&error), 0);
  EXPECT_EQ(error, ZARN_ENOENT);
  no_data.doubles.binding.script_host = boot_service_script_master(no_data.boot);
  no_data.doubles.runtime_up = true;
  EXPECT_EQ(boot_service_borrow_sound(no_data.boot, &audio, &runtime), ZARN_ENODATA);
}

// The audio services lent out while the start applies the mix settings refuses the next one.
TEST(BootLending, ALentSoundSystemRefusesTheMixSettings) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  rig.doubles.hook = [&](const std::string& name) {
    // The logged name ends with the volume, so this tests the prefix. The hook is called again for
    // the borrow's own log entry and returns here.
    if (name.rfind("sound_mix_set_volume_a", 0) != 0) return;
    // The binding must name the service's host or the borrow is refused; the start is still under
    // way, so it is set at this point.
    rig.doubles.binding.script_host = rig.boot->script_host;
    AudioServices* audio = nullptr;
    SoundSystem* runtime = nullptr;
    EXPECT_EQ(boot_service_borrow_sound(rig.boot, &audio, &runtime), 0);  // on the engine thread
  };
  int32_t error = -1;
  EXPECT_EQ(rig.start(&error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(rig.doubles.count("sound_mix_set_volume_b 0"), 0);
  // A loan holds up the release, so it has to end before the rig's destructor retires the service.
  EXPECT_EQ(boot_service_return_sound(rig.boot), 0);
}

}  // namespace
