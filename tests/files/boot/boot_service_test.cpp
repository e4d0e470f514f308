#include "files/boot/boot_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "host/common/status.h"
#include "tests/files/boot/boot_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

using Calls = std::vector<std::string>;

// The options the game data's load leaves (the scripted module's defaults):
// volume a 5, c 2, b 0, stereo, no links, screen format 0, language 1, offsets 1 and 2.
const Calls kStartCalls = {
    "script_host_init",
    "script_handlers_init",
    "anim_slot_table_init 10 240",
    "sound_bank_slots_init 16 10",
    "game_module_script_host_attach",
    "script_host_bind 10",
    "input_maps_ready",
    "bridge_bind_frames",
    "input_map_set_bind_pads",
    "module_fonts_start",
    "render_view_set_screen_format 0",
    "game_renderer_set_screen_offset 2 1",
    "module_texts_create",
    "module_texts_language 1",
    "anim_manager_setup 0",
    "anim_manager_setup 1",
    "anim_manager_setup 2",
    "anim_slot_table_attach",
    "sound_system_start 1",
    "sound_mix_set_volume_a 5",
    "sound_mix_set_volume_b 0",
    "sound_mix_set_volume_c 2",
    "sound_mix_link_bus2 0",
    "sound_mix_link_buses9_10 0",
    "sound_world_load",
    "sound_world_attach",
};

// The log of one complete boot_service_release after a full start. It is not simply the start
// order reversed: the game module's detach is split into a begin and an end around the other
// releases, and script_host_close comes last, after everything that was attached to the host is
// gone.
const Calls kReleaseCalls = {
    "game_module_script_host_detach_begin",
    "script_host_release_master",
    "script_handlers_uninstall",
    "sound_bank_slots_release",
    "anim_manager_release",
    "anim_slot_table_release",
    "script_host_clear_pending",
    "game_module_script_host_detach_end",
    "script_host_close",
};

// Copies the log from index from onwards. from must not exceed the size; equal to it gives an
// empty list. Callers pass a size taken earlier, which holds because the log only grows between
// the two reads.
Calls since(const Calls& all, size_t from) { return Calls(all.begin() + (long)from, all.end()); }

TEST(BootService, BootsInOrderAndRetiresThroughThreeSteps) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  // What the real parts had done when the neighbours were called.
  std::vector<std::string> seen;
  // The hook sees the logged name together with its arguments, so a call that has arguments is
  // matched by prefix and one without is compared whole. It samples the service's real parts at
  // that moment, which the log alone cannot show.
  rig.doubles.hook = [&](const std::string& name) {
    if (name == "script_host_init") {
      seen.push_back("archives " + std::to_string(rig.mounted_archives()) + " queue " +
                     std::to_string(rig.boot->read_queue.service != nullptr));
    } else if (name == "script_handlers_init") {
      seen.push_back("queue " + std::to_string(rig.boot->read_queue.service != nullptr));
    } else if (name == "module_fonts_start") {
      seen.push_back("input " + std::to_string(rig.holder.frames_bound && rig.module_services.input == &rig.holder) +
                     " data " + std::to_string(rig.game_data->loaded));
    } else if (name.rfind("render_view_set_screen_format", 0) == 0) {
      seen.push_back("data " + std::to_string(rig.game_data->loaded));
    } else if (name == "script_host_release_master") {
      seen.push_back("queue " + std::to_string(rig.boot->read_queue.service != nullptr));
    }
  };
  // Starting from -1, a value no successful start leaves, makes the later check for 0 prove that
  // the error was really written.
  int32_t error = -1;
  ASSERT_EQ(rig.start(&error), 1) << error;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(rig.doubles.calls(), kStartCalls);
  // Indexing off_owner[0] is fine on an empty vector here, because gtest evaluates the streamed
  // message only when the check has failed, and then there is at least one entry.
  EXPECT_TRUE(rig.doubles.off_owner.empty()) << rig.doubles.off_owner[0];
  EXPECT_EQ(rig.module_services.sound, &rig.doubles.runtime);
  EXPECT_EQ(rig.module_services.texts, &rig.doubles.texts);
  EXPECT_EQ(rig.boot->slot_count, 10);
  ScriptHost* host = boot_service_script_master(rig.boot);
  ASSERT_NE(host, nullptr);
  // The script host holds pointers into the service: its two slot tables and the address of
  // slot_count itself, not a copy of the 10. They are valid only as long as the service keeps
  // those objects.
  EXPECT_EQ(host->targets.animation, boot_service_anim_slots(rig.boot));
  EXPECT_EQ(host->targets.sound, boot_service_sound_slots(rig.boot));
  EXPECT_EQ(host->targets.slot_count, &rig.boot->slot_count);
  EXPECT_EQ(rig.doubles.live, 4);  // host, handlers and the two slot tables

  // The mark is taken before module_stops, so the comparison with kReleaseCalls also requires that
  // module_stops adds nothing to the log.
  size_t mark = rig.doubles.calls().size();
  rig.module_stops();
  int32_t e = -1;
  ASSERT_EQ(boot_service_release(rig.boot, &e), 1) << e;
  EXPECT_EQ(since(rig.doubles.calls(), mark), kReleaseCalls);
  EXPECT_EQ(boot_service_script_master(rig.boot), nullptr);
  // Release leaves the whole archive set mounted. The next step brings it down to the
  // ARCHIVE_SET_AUDIO_SLOTS audio archives, and only the last unmount reaches 0.
  EXPECT_EQ(rig.mounted_archives(), (int)ARCHIVE_SET_SLOTS);
  rig.module_services.renderer = nullptr;
  rig.module_services.draw_context = nullptr;
  ASSERT_EQ(boot_service_unmount_archives(rig.boot, &e), 1) << e;
  EXPECT_EQ(rig.mounted_archives(), (int)ARCHIVE_SET_AUDIO_SLOTS);
  ASSERT_EQ(boot_service_unmount_audio(rig.boot, &e), 1) << e;
  EXPECT_EQ(rig.mounted_archives(), 0);
  // Destroy takes the address of the pointer and sets it to null on success, so the rig no longer
  // holds a service afterwards.
  EXPECT_EQ(boot_service_destroy(&rig.boot, &e), 1) << e;
  EXPECT_EQ(rig.boot, nullptr);
  EXPECT_EQ(rig.doubles.live, 0);
  // Read in order: all 18 archives are mounted before the script host exists, while the read queue
  // is still closed; the queue is open by the time the handlers are set up; input is bound before
  // the fonts start, but the game data is not loaded yet; it is loaded before the first screen
  // option is applied; and on release the queue is closed before the script master goes.
  EXPECT_EQ(seen, (std::vector<std::string>{"archives 18 queue 0", "queue 1", "input 1 data 0", "data 1", "queue 0"}));
}

// A start that fails at one stage: what it set up is taken down once, nothing else is.
struct FailCase {
  // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  std::vector<std::string> skip_files;
  // Runs after the rig is built and before the start. Null when the failure comes from a skipped
  // package file instead.
  std::function<void(BootRig&)> arm;
  // What the start must report. This can differ from the injected code: a failing
  // anim_slot_table_init is given ZARN_EINVAL but surfaces as ZARN_ENOMEM.
  int32_t error;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// FailCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

// The lambda keeps the bare pointer, so call must be a string literal or live as long as the case.
// A key may name the call alone or include its argument: "anim_manager_setup 1" fails the second
// of the three setups and lets the first pass.
std::function<void(BootRig&)> failing(const char* call, int32_t code) {
  return [=](BootRig& r) { r.doubles.failures[call] = code; };
}

// Each thing the start brings up and the calls that must take it down once it did.
struct Pair {
  // The full log line including arguments, since it is compared whole with the recorded calls. If
  // the slot counts change, this text must change with them, or the pair would silently count as
  // never brought up.
  const char* up;
  std::vector<const char*> down;
};
// The script host has two calls of its own and the attach has its begin and end; both of a pair's
// calls are expected the same number of times.
const Pair kPairs[] = {
    {"script_host_init", {"script_host_release_master", "script_host_close"}},
    {"script_handlers_init", {"script_handlers_uninstall"}},
    {"anim_slot_table_init 10 240", {"anim_slot_table_release"}},
    {"sound_bank_slots_init 16 10", {"sound_bank_slots_release"}},
    {"game_module_script_host_attach",
     {"game_module_script_host_detach_begin", "game_module_script_host_detach_end"}},
};

class BootFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(BootFailure, LeavesNothingHalfStarted) {
  const FailCase& c = GetParam();
  BootRig rig;
  RigOptions options;
  // Must be set before build, which is where the package is put together.
  options.skip_files = c.skip_files;
  ASSERT_TRUE(rig.build(options));
  if (c.arm) c.arm(rig);
  int32_t error = -1;
  {
    StderrCapture capture;
    EXPECT_EQ(rig.start(&error), 0);
    // The text is matched only up to "stage=", so the error code is checked here but the stage
    // name is not.
    EXPECT_NE(capture.text().find("BOOT_SERVICE_START_FAILURE error=" + std::to_string(c.error) + " stage="),
              std::string::npos);
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(rig.boot->first_step_error, c.error);
  // A failed start uses up the service just as a successful one does: the second attempt gets
  // ZARN_EALREADY, not the first failure's code again.
  int32_t again = -1;
  EXPECT_EQ(rig.start(&again), 0);
  EXPECT_EQ(again, ZARN_EALREADY);

  // Copied before the retirement, so it holds only what the start attempts called.
  Calls started = rig.doubles.calls();
  int32_t release_error = -1;
  ASSERT_TRUE(rig.retire(&release_error));
  EXPECT_EQ(release_error, 0);
  for (const Pair& p : kPairs) {
    bool up = false;
    for (const std::string& call : started) up = up || call == p.up;
    // Failures are keyed by bare name here, so the arguments are cut off: "anim_slot_table_init 10
    // 240" becomes "anim_slot_table_init". A name without a space is kept whole, because find then
    // gives npos. A failed call is still logged, which is why being in the log does not prove that
    // the part came up.
    bool failed = rig.doubles.failures.count(std::string(p.up).substr(0, std::string(p.up).find(' '))) != 0;
    for (const char* down : p.down) {
      // For the anim_slots case the script host and the handlers came up, so their calls are
      // expected once; the anim table was logged but failed, and the sound table was never
      // reached, so both expect 0.
      EXPECT_EQ(rig.doubles.count(down), up && !failed ? 1 : 0) << p.up << " / " << down;
    }
  }
  EXPECT_EQ(rig.doubles.live, 0);
  EXPECT_EQ(rig.mounted_archives(), 0);
}

// An injected code of 0 is a failure without a code, and the start must choose one: ZARN_EIO for
// handlers, fonts and the anim attach, ZARN_ENOMEM for the texts.
std::vector<FailCase> fail_cases() {
  // The anim setup results carry a status in the low byte and an optional error above it.
  // ANIM_SETUP_FAILED with ZARN_ERANGE shifted left by 8 is reported as ZARN_ERANGE; the same
  // status with nothing above it, or the unknown status 9, becomes ZARN_EIO.
  return {
      {"archives", {"data/char/mdlxbx.big"}, nullptr, ZARN_EIO},
      {"script_host", {}, failing("script_host_init", ZARN_ENOMEM), ZARN_ENOMEM},
      {"handlers", {}, failing("script_handlers_init", 0), ZARN_EIO},
      {"anim_slots", {}, failing("anim_slot_table_init", ZARN_EINVAL), ZARN_ENOMEM},
      {"sound_slots", {}, failing("sound_bank_slots_init", ZARN_EINVAL), ZARN_EINVAL},
      {"targets", {}, [](BootRig& r) { r.doubles.no_leaf_targets = true; }, ZARN_ENOTSUP},
      {"attach", {}, failing("game_module_script_host_attach", ZARN_EBUSY), ZARN_EBUSY},
      {"script_bind", {}, failing("script_host_bind", ZARN_EILSEQ), ZARN_EILSEQ},
      {"input", {}, [](BootRig& r) { r.bridge_maps_error = ZARN_EILSEQ; }, ZARN_EILSEQ},
      {"fonts", {}, failing("module_fonts_start", 0), ZARN_EIO},
      {"game_data", {"data/be/charDB.dbl"}, nullptr, ZARN_ENOENT},
      {"screen_format", {}, failing("render_view_set_screen_format", ZARN_EINVAL), ZARN_EINVAL},
      {"screen_offset", {}, failing("game_renderer_set_screen_offset", ZARN_ERANGE), ZARN_ERANGE},
      {"texts", {}, failing("module_texts_create", 0), ZARN_ENOMEM},
      {"language", {}, failing("module_texts_language", ZARN_EILSEQ), ZARN_EILSEQ},
      {"anim_bad_argument", {}, failing("anim_manager_setup 0", ANIM_SETUP_BAD_ARGUMENT), ZARN_EINVAL},
      {"anim_memory", {}, failing("anim_manager_setup 1", ANIM_SETUP_NO_MEMORY), ZARN_ENOMEM},
      {"anim_busy", {}, failing("anim_manager_setup 2", ANIM_SETUP_BUSY), ZARN_EBUSY},
      {"anim_detail", {}, failing("anim_manager_setup 1", ANIM_SETUP_FAILED | (ZARN_ERANGE << 8)), ZARN_ERANGE},
      {"anim_no_detail", {}, failing("anim_manager_setup 1", ANIM_SETUP_FAILED), ZARN_EIO},
      {"anim_unknown", {}, failing("anim_manager_setup 0", 9), ZARN_EIO},
      {"anim_attach", {}, failing("anim_slot_table_attach", 0), ZARN_EIO},
      {"sound_start", {}, failing("sound_system_start", ZARN_ENOMEM), ZARN_ENOMEM},
      {"sound_bound_elsewhere", {},
       [](BootRig& r) {
         // Static because module_services keeps its address after this lambda has returned,
         // through both the start and the retirement.
         static SoundSystem other;
         r.module_services.sound = &other;
       },
       ZARN_EBUSY},
      {"no_runtime", {}, [](BootRig& r) { r.doubles.no_runtime = true; }, ZARN_EFAULT},
      {"mix", {}, failing("sound_mix_set_volume_c", ZARN_ENOSPC), ZARN_ENOSPC},
      {"mix_busy", {}, [](BootRig& r) { r.doubles.sound_busy = 1; }, ZARN_EBUSY},
      {"world_load", {}, failing("sound_world_load", ZARN_ENOENT), ZARN_ENOENT},
      {"world_attach", {}, failing("sound_world_attach", ZARN_EINVAL), ZARN_EINVAL},
      {"module_not_started", {}, [](BootRig& r) { r.doubles.module_started = false; }, ZARN_EINVAL},
  };
}

TEST(BootService, StartsOnlyOnceAndOnlyFromTheWorkersCurrentJob) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  EXPECT_EQ(boot_service_script_master(rig.boot), nullptr);
  EXPECT_EQ(boot_service_anim_slots(rig.boot), nullptr);
  EXPECT_EQ(boot_service_sound_slots(rig.boot), nullptr);
  int32_t error = -1;
  SourceJob stray = {};
  EXPECT_EQ(boot_service_start(rig.boot, &stray, &error), 0);  // the engine thread
  EXPECT_EQ(error, ZARN_EPERM);
  int ok = -1;
  // The lambda ignores the job it is handed and passes stray, so the thread is right and only the
  // job is wrong.
  ASSERT_TRUE(rig.run_job([&](SourceJob*) { ok = boot_service_start(rig.boot, &stray, &error); }));
  EXPECT_EQ(ok, 0);  // a job other than the current one
  EXPECT_EQ(error, ZARN_EPERM);
  EXPECT_TRUE(rig.doubles.calls().empty());
  // This also runs on the engine thread, yet the answer is ZARN_EINVAL rather than ZARN_EPERM: the
  // null job is rejected before the thread is considered.
  EXPECT_EQ(boot_service_start(rig.boot, nullptr, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // A null error pointer is accepted as an argument error: the call returns 0 and has nowhere to
  // write a code.
  EXPECT_EQ(boot_service_start(rig.boot, &stray, nullptr), 0);

  // Succeeds after four refusals, so a call turned away for its arguments or its thread does not
  // use up the single start.
  ASSERT_EQ(rig.start(&error), 1) << error;
  EXPECT_EQ(rig.doubles.bind_priority, &rig.priority) << "the maps load at the service's read priority";
  EXPECT_NE(boot_service_script_master(rig.boot), nullptr);
  EXPECT_NE(boot_service_anim_slots(rig.boot), nullptr);
  EXPECT_NE(boot_service_sound_slots(rig.boot), nullptr);
  // Both refusals below must leave the log at this length, meaning that no neighbour is touched
  // again.
  size_t calls = rig.doubles.calls().size();
  EXPECT_EQ(rig.start(&error), 0);
  EXPECT_EQ(error, ZARN_EALREADY);
  EXPECT_EQ(boot_service_mount(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EALREADY);
  EXPECT_EQ(rig.doubles.calls().size(), calls);
  // The refused second start and mount go only to their callers; the service's own stored error
  // stays 0.
  EXPECT_EQ(boot_service_error(rig.boot), 0);

  rig.module_stops();
  ASSERT_EQ(boot_service_release(rig.boot, &error), 1) << error;
  EXPECT_EQ(boot_service_script_master(rig.boot), nullptr);
  EXPECT_EQ(boot_service_anim_slots(rig.boot), nullptr);
  EXPECT_EQ(boot_service_sound_slots(rig.boot), nullptr);
  // Once released, the answer changes from ZARN_EALREADY to ZARN_EBUSY, for start and mount alike.
  EXPECT_EQ(rig.start(&error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);  // retiring
  EXPECT_EQ(boot_service_mount(rig.boot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
}

TEST(BootService, AMountAloneBringsUpTheArchivesAndTheScriptHost) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  int32_t error = -1;
  ASSERT_EQ(boot_service_mount(rig.boot, &error), 1) << error;
  // The first six entries end with "script_host_bind 10"; input, fonts and everything later belong
  // to the start alone. The mount is called directly from the test thread, without a worker job.
  EXPECT_EQ(rig.doubles.calls(), Calls(kStartCalls.begin(), kStartCalls.begin() + 6));
  EXPECT_EQ(rig.mounted_archives(), (int)ARCHIVE_SET_SLOTS);
  EXPECT_NE(boot_service_script_master(rig.boot), nullptr);
  int ok = -1;
  // This passes the worker's real current job, so the refusal comes from the earlier mount and not
  // from the job check.
  ASSERT_TRUE(rig.run_job([&](SourceJob* j) { ok = boot_service_start(rig.boot, j, &error); }));
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, ZARN_EALREADY);
}

TEST(BootService, CreateRefusesMissingAndInconsistentArguments) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  ModuleServices other_services = rig.module_services;
  // Holds the same 10 as the rig's priority but at another address. The case expects a refusal, so
  // it is the pointer that has to agree, not the value.
  int32_t other_priority = 10;
  EngineBridgeHost other_host = {};
  BootSoundObjects sound = {&rig.sound_system, {}, &rig.sound_world};
  BootSoundObjects no_world = {&rig.sound_system, {}, nullptr};
  BootSoundObjects no_system = {nullptr, {}, &rig.sound_world};
  struct Case {
    const char* label;
    // Changes the copy of the module services for one case; null leaves the copy as it is.
    std::function<void(ModuleServices&)> edit;
    int32_t* priority;
    const BootSoundObjects* sound;
    bool null_game_data;
    int32_t error;
  };
  // Only the last row may succeed: an input binding that already points to the same bridge host is
  // accepted, while one to another host is refused.
  const Case cases[] = {
      {"no sound world", nullptr, &rig.priority, &no_world, false, ZARN_EINVAL},
      {"no sound system", nullptr, &rig.priority, &no_system, false, ZARN_EINVAL},
      {"no sound record", nullptr, &rig.priority, nullptr, false, ZARN_EINVAL},
      {"no game data", nullptr, &rig.priority, &sound, true, ZARN_EINVAL},
      {"other priority", nullptr, &other_priority, &sound, false, ZARN_EINVAL},
      {"no draw context", [](ModuleServices& m) { m.draw_context = nullptr; }, &rig.priority, &sound, false,
       ZARN_EINVAL},
      {"input bound elsewhere", [&](ModuleServices& m) { m.input = &other_host; }, &rig.priority, &sound, false,
       ZARN_EINVAL},
      {"other file service", [](ModuleServices& m) { m.file_service = nullptr; }, &rig.priority, &sound, false,
       ZARN_EINVAL},
      {"input bound here", [&](ModuleServices& m) { m.input = &rig.holder; }, &rig.priority, &sound, false, 0},
  };
  for (const Case& c : cases) {
    // Copied afresh on each round, so that one case's edit does not carry over into the next.
    other_services = rig.module_services;
    if (c.edit) c.edit(other_services);
    // Must be null on each call, because create refuses a slot that is already filled, as checked
    // after the loop.
    BootService* made = nullptr;
    int32_t error = -1;
    int ok = boot_service_create(&made, &rig.holder, &other_services, rig.files, c.priority, &rig.animation, c.sound,
                                 c.null_game_data ? nullptr : rig.game_data, &error);
    EXPECT_EQ(ok, c.error == 0) << c.label;
    EXPECT_EQ(error, c.error) << c.label;
    if (made) {
      // Nothing was started: the three steps and destroy run through.
      rig.holder.input_closed = rig.holder.input_retired = 1;
      other_services.renderer = nullptr;
      other_services.draw_context = nullptr;
      EXPECT_EQ(boot_service_release(made, &error), 1) << error;
      EXPECT_EQ(boot_service_unmount_archives(made, &error), 1) << error;
      EXPECT_EQ(boot_service_unmount_audio(made, &error), 1) << error;
      EXPECT_EQ(boot_service_destroy(&made, &error), 1) << error;
      // The holder is shared with the rig's own service, so the flags set for this short
      // retirement are put back before the next create.
      rig.holder.input_closed = rig.holder.input_retired = 0;
    }
  }
  int32_t error = -1;
  EXPECT_EQ(boot_service_create(&rig.boot, &rig.holder, &rig.module_services, rig.files, &rig.priority,
                                &rig.animation, &sound, rig.game_data, &error),
            0);  // the slot is filled
  EXPECT_EQ(error, ZARN_EINVAL);
  BootService* made = nullptr;
  int ok = -1;
  // Same valid arguments, but from the worker thread: create answers ZARN_EPERM and leaves the
  // slot null.
  ASSERT_TRUE(rig.run_job([&](SourceJob*) {
    ok = boot_service_create(&made, &rig.holder, &rig.module_services, rig.files, &rig.priority, &rig.animation,
                             &sound, rig.game_data, &error);
  }));
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, ZARN_EPERM);
  EXPECT_EQ(made, nullptr);
}

// The fields of the options words: the sound settings through a start whose options are
// changed once the load has set the defaults, the screen and language through the public
// calls afterwards.
TEST(BootService, AppliesTheOptionsWordsFields) {
  struct Case {
    // Bits 0-3 are volume a, 4-7 volume c and 8-11 volume b, so c comes before b although the
    // calls go a, b, c. Bits 12-13 select the sound mode, where 1, 2 and 3 give starts 2, 0 and 1.
    // Bits 16 and 17 are the links, 20-21 the screen format, with 3 falling back to 0, and 22-24
    // the language. Bits 18, 19 and 25 are set in some rows to show that they change nothing.
    uint32_t word0;
    // Two signed bytes: bits 16-23 horizontal, bits 8-15 vertical. 0x0080FE00 gives 0x80 = -128
    // and 0xFE = -2; in 0xFF7F7FFF the outer bytes are ignored and both offsets are 127.
    uint32_t word1;
    // The sound calls in start order, followed by those of the display and then the language call.
    Calls expect;
  };
  const Case cases[] = {
      {3u | 9u << 4 | 12u << 8 | 1u << 12 | 1u << 16 | 1u << 17 | 3u << 20 | 5u << 22,
       0x0080FE00u,  // horizontal -128, vertical -2
       {"sound_system_start 2", "sound_mix_set_volume_a 3", "sound_mix_set_volume_b 12", "sound_mix_set_volume_c 9",
        "sound_mix_link_bus2 1", "sound_mix_link_buses9_10 1", "render_view_set_screen_format 0",
        "game_renderer_set_screen_offset -128 -2", "module_texts_language 5"}},
      {2u << 12 | 2u << 20 | 7u << 22 | 1u << 18 | 1u << 19,
       0xFF7F7FFFu,
       {"sound_system_start 0", "sound_mix_set_volume_a 0", "sound_mix_set_volume_b 0", "sound_mix_set_volume_c 0",
        "sound_mix_link_bus2 0", "sound_mix_link_buses9_10 0", "render_view_set_screen_format 2",
        "game_renderer_set_screen_offset 127 127", "module_texts_language 7"}},
      {15u | 15u << 4 | 15u << 8 | 3u << 12 | 3u << 14 | 1u << 20 | 1u << 25, 0x00010000u,
       {"sound_system_start 1", "sound_mix_set_volume_a 15", "sound_mix_set_volume_b 15",
        "sound_mix_set_volume_c 15", "sound_mix_link_bus2 0", "sound_mix_link_buses9_10 0",
        "render_view_set_screen_format 1", "game_renderer_set_screen_offset 1 0", "module_texts_language 0"}},
  };
  for (const Case& c : cases) {
    // Each case needs its own rig, since a service can be started only once.
    BootRig rig;
    ASSERT_TRUE(rig.build());
    // The first anim setup falls between the start's own screen and language calls and its sound
    // calls. Words written here are therefore seen by the sound settings only; written before the
    // start, they would be replaced by the load's defaults.
    rig.doubles.hook = [&](const std::string& name) {
      if (name == "anim_manager_setup 0") rig.options.words[0] = c.word0, rig.options.words[1] = c.word1;
    };
    int32_t error = -1;
    ASSERT_EQ(rig.start(&error), 1) << error;
    Calls got;
    for (const std::string& call : rig.doubles.calls()) {
      // The "sound_mix" prefix takes in the volumes and links but leaves out the sound_world
      // calls.
      if (call.rfind("sound_system_start", 0) == 0 || call.rfind("sound_mix", 0) == 0) got.push_back(call);
    }
    size_t mark = rig.doubles.calls().size();
    ASSERT_EQ(game_options_apply_display(&rig.module_services, &error), 1) << error;
    ASSERT_EQ(game_options_apply_language(&rig.module_services, &error), 1) << error;
    for (const std::string& call : since(rig.doubles.calls(), mark)) got.push_back(call);
    EXPECT_EQ(got, c.expect) << std::hex << c.word0;
  }
}

TEST(BootService, ApplyCallsNeedADrawContextAndGameData) {
  ModuleServices none = {};
  int32_t error = -1;
  EXPECT_EQ(game_options_apply_display(&none, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(game_options_apply_language(nullptr, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
}

// Without the later subsystems (their stand-ins installed) the start stops at the script
// host with 129, after the archives, and the retirement still runs through.
TEST(BootService, TheStandInsRefuseTheStartAndRetireCleanly) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  // The two bridge entries stay real so that the start gets as far as the script host and the
  // retirement can still ask for the bridge's state.
  BootNeighbours stand_ins = *boot_neighbours_unbuilt();
  stand_ins.engine_bridge_bind_input = boot_real_bind_input;
  stand_ins.engine_bridge_host_state = boot_real_bridge_state;
  boot_neighbours_install(&stand_ins);
  int32_t error = -1;
  {
    StderrCapture capture;
    EXPECT_EQ(rig.start(&error), 0);
    EXPECT_NE(capture.text().find("BOOT_SERVICE_START_FAILURE error=129 stage=script_host"), std::string::npos);
  }
  EXPECT_EQ(error, ZARN_ENOTSUP);
  // The failed start does not undo its own work: the archives stay mounted until the retirement
  // takes them down.
  EXPECT_EQ(rig.mounted_archives(), (int)ARCHIVE_SET_SLOTS);
  EXPECT_EQ(game_options_apply_display(&rig.module_services, &error), 0);
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_TRUE(rig.retire());
  EXPECT_EQ(rig.mounted_archives(), 0);
  // stand_ins is declared after rig and so is destroyed before it; the rig's own table has to be
  // back in place by then.
  boot_neighbours_install(&rig.table);
}

// The bridge host lies above the boot service and is reached through the table only:
// without its entries nothing can be made, and without the bind the start stops at input.
TEST(BootService, TheBridgeHostsStandInsAnswer129) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  BootNeighbours table = rig.table;
  // Create asks for the bridge's state through the table, so this one entry is enough to make it
  // fail with 129 and produce no service.
  table.engine_bridge_host_state = boot_neighbours_unbuilt()->engine_bridge_host_state;
  boot_neighbours_install(&table);
  BootSoundObjects sound = {&rig.sound_system, {}, &rig.sound_world};
  BootService* made = nullptr;
  int32_t error = -1;
  EXPECT_EQ(boot_service_create(&made, &rig.holder, &rig.module_services, rig.files, &rig.priority, &rig.animation,
                                &sound, rig.game_data, &error),
            0);
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_EQ(made, nullptr);

  table = rig.table;
  table.engine_bridge_bind_input = boot_neighbours_unbuilt()->engine_bridge_bind_input;
  boot_neighbours_install(&table);
  {
    StderrCapture capture;
    EXPECT_EQ(rig.start(&error), 0);
    EXPECT_NE(capture.text().find("BOOT_SERVICE_START_FAILURE error=129 stage=input"), std::string::npos);
  }
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_EQ(rig.doubles.count("bridge_bind_frames"), 0);
  // A bind that failed must not leave the holder behind in the module services.
  EXPECT_EQ(rig.module_services.input, nullptr);
  boot_neighbours_install(&rig.table);
  EXPECT_TRUE(rig.retire());
}

TEST(BootService, TheTrackArgumentBecomesTheEventName) {
  BootRig rig;
  ASSERT_TRUE(rig.build());
  rig.doubles.track = "glacier2";
  int32_t error = -1;
  ASSERT_EQ(rig.start(&error), 1) << error;
  EXPECT_STREQ(rig.module.event_mode.name, "glacier2");
  BootRig plain;
  ASSERT_TRUE(plain.build());
  ASSERT_EQ(plain.start(&error), 1) << error;
  // With no track given the name is not set to an empty string; the setter is not called at all.
  EXPECT_EQ(plain.module.event_mode.name_calls, 0u);
}

// The label makes each case addressable by name, for example
// EachStage/BootFailure.LeavesNothingHalfStarted/archives.
INSTANTIATE_TEST_SUITE_P(EachStage, BootFailure, ::testing::ValuesIn(fail_cases()),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.label); });

}  // namespace
