/*
 * Creates a sound system for tests and takes it apart again from whatever stage creation reached.
 * The start method serves the files, ties the game data to the calling thread and mounts audio.big
 * when it is served; create then passes pointers to the rig's members to sound_system_create. The
 * teardown reads the state that creation left in the audio services and undoes what it finds, so
 * it needs no note of the stage. Its order is speech, music library, world link, speech channels,
 * host, the record itself, the device and last the archive mount. Steps that may answer busy are
 * repeated through until_done.
 */
#include "tests/support/sound_system_rig.h"

#include <stdlib.h>

#include <chrono>

#include <gtest/gtest.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/sound_engine_wiring.h"
#include "audio/game/sound_config.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/sound_queue.h"
#include "host/platform/thread.h"
#include "tests/support/big_builder.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sound_config_rig.h"
#include "tests/support/sound_instance_rig.h"

namespace {

ScriptedAudioData* of(void* c) { return static_cast<ScriptedAudioData*>(c); }

}  // namespace

// The lambdas capture nothing, so they fit the table's plain function pointers and reach this
// object through the context argument. Entries not set here keep the answers copied from
// audio_data_ops_unbuilt.
ScriptedAudioData::ScriptedAudioData() {
  ops.context = this;
  ops.speech_system_create = [](void* c, SpeechSystem** slot, HostContext*, SpeechArchiveList*, GameRandom*) {
    of(c)->calls.push_back("speech_system_create");
    // The pointer is a marker with no object behind it, so nothing may read through it or free it;
    // teardown frees the speech system only under real_speech. When create holds an error code the
    // slot is left as it was.
    if (of(c)->create == 0) *slot = reinterpret_cast<SpeechSystem*>(0x5150);
    return of(c)->create;
  };
  ops.speech_system_free = [](void* c, SpeechSystem** slot) {
    of(c)->calls.push_back("speech_system_free");
    *slot = nullptr;
    return 0;
  };
  ops.speech_system_config_load = [](void* c, SpeechSystem*, SpeechArchiveList*, FileService*, const int32_t*) {
    of(c)->calls.push_back("speech_system_config_load");
    return of(c)->config;
  };
  ops.speech_voices_create = [](void* c, SpeechRuntime*, SoundParams*, SpeechChannelTable*, ChannelGroup*,
                                FileService*, const int32_t*, SpeechSystem*, const float*) {
    of(c)->calls.push_back("speech_voices_create");
    return of(c)->voices;
  };
  ops.speech_voices_held = [](void* c, SpeechRuntime*) { return of(c)->voices_held; };
  // The language switch's steps: done at once.
  ops.speech_events_release = [](void*, SpeechSystem*) { return 0; };
  ops.speech_requests_reset = [](void*, SpeechSystem*) { return 0; };
  ops.speech_banks_release = [](void*, SpeechArchiveList*) { return 0; };
  ops.speech_archives_free = [](void*, SpeechArchiveList*) { return 0; };
  ops.speech_voices_stop = [](void*, SpeechRuntime*, int32_t*, SpeechStepResult* r) {
    *r = SpeechStepResult{1, 0, 0, 0};
    return 0;
  };
  ops.speech_voices_release = [](void*, SpeechRuntime*, SpeechStepResult* r) {
    *r = SpeechStepResult{1, 0, 0, 0};
    return 0;
  };
  // Installed once the entries are filled. The table in place until now is kept for the destructor
  // to put back.
  before = audio_data_ops_install(&ops);
}

ScriptedAudioData::~ScriptedAudioData() { audio_data_ops_install(before); }

// The playlists name song00 to song02, so a library made with fewer than three songs leaves list
// entries without a song to match.
std::vector<XisoInputFile> sound_system_files(uint32_t songs, uint32_t mix_sections) {
  std::vector<XisoInputFile> files;
  files.push_back(inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("music/", songs))));
  files.push_back(inf_file(SOUND_PLAYLIST_PATH,
                           inf_write(playlist_inf_sections({{"Rock", {"song00", "song01"}}, {"Pop", {"song02"}}}))));
  files.push_back(inf_file(SOUND_MIX_PATH, inf_write(mix_inf_sections(mix_sections))));
  XisoInputFile english;
  // Unlike audio.big, this archive is not mounted by start.
  english.path = "data/audio/english.big";
  english.data = big_build({{"speech\\a.dat", std::vector<uint8_t>(32, 1)}});
  files.push_back(english);
  XisoInputFile audio;
  audio.path = "data/audio/audio.big";
  audio.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank({{SoundLayerSpec{}}})}});
  files.push_back(audio);
  return files;
}

SoundSystemRig::SoundSystemRig() {
  // The real world player over the device's mix context.
  sound_engine_player_ops_fill(&slots.ops);
}

// Runs even when the test has called teardown itself. The second pass finds no record and cleared
// archive pointers, so those parts are skipped. The members are still alive here, as they are
// destroyed after this body.
SoundSystemRig::~SoundSystemRig() { teardown(); }

// The replaced table is not kept here, because the destructor of ScriptedAudioData restores the
// one from before the rig. Call this before create: real_speech makes teardown free the speech
// system, which is wrong for the scripted marker pointer.
void SoundSystemRig::use_speech_ops(const AudioDataOps* ops) {
  audio_data_ops_install(ops);
  real_speech = true;
}

bool SoundSystemRig::start(const std::vector<XisoInputFile>& served) {
  if (!files.start(served)) return false;
  // The owner is the calling thread's identity, so call start on the thread that will run
  // creation.
  data->owner = platform_thread_identity();
  data->loaded = 1;
  data_context.options = &options;
  data->active_context = &data_context;
  for (const XisoInputFile& f : served) {
    if (f.path != "data/audio/audio.big") continue;
    FileJob job = {};
    job.kind = FILE_JOB_MOUNT;
    job.priority = 100;
    job.target = "data/audio/audio.big";
    job.name = "data/audio/audio.big";
    FileFinishResult r = {};
    // The mount is driven to its end here. A zero status without an archive also counts as
    // failure, since teardown needs the archive as the target of its unmount.
    if (!file_service_submit(files.service, &job) || file_service_finish_status(files.service, &job, &r) != 0 ||
        !r.status.archive)
      return false;
    audio_archive = r.status.archive;
  }
  return true;
}

// Returned by value so that a test can alter a field before calling sound_system_create itself.
// The pointers lead into this rig, which must outlive the system made from them.
SoundSystemCreate SoundSystemRig::args() {
  SoundSystemCreate a = {};
  a.owner = &device.context;
  a.module = &device.module;
  a.file_service = files.service;
  a.game_data = data.get();
  a.random = &random;
  a.read_priority = &priority;
  a.dsp_settings = &dsp_settings;
  a.output_mode = 1;
  return a;
}

int SoundSystemRig::create() {
  SoundSystemCreate a = args();
  return sound_system_create(audio.get(), &a);
}

// A creation that stopped part way has its record in the staging field, and teardown must find it
// there too.
SoundSystem* SoundSystemRig::record() const {
  return audio->sound_system ? audio->sound_system : audio->staging_sound_system;
}

namespace {

// Repeats a step until it sets its done word. Codes 16 and 11 mean call again, and any other
// non-zero code gives up. The done word is looked at first, so a step that finishes with an error
// ends the loop and returns false. After two minutes the wait becomes a test failure instead of a
// hang.
template <typename Step>
bool until_done(Step step) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int rc = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    int done = 0;
    rc = step(&done);
    if (done) return rc == 0;
    if (rc != 0 && rc != 16 && rc != 11) return false;
  }
  ADD_FAILURE() << "SoundSystemRig teardown: a step still answered " << rc << " after two minutes";
  return false;
}

// A host whose slots a test left paused (a resume that never completed) refuses its
// teardown for as long as it stays so, and nothing else would resume it: the teardown says
// so at once and forces the slots back with a bounded number of calls (each is work on this
// thread). True when the host is free to be torn down.
bool host_at_rest(const SoundHost* h) { return !h->paused && !h->pause_active && !h->pause_error && !h->recover_busy; }

bool host_resumed(SoundHost* h) {
  ADD_FAILURE() << "SoundSystemRig teardown: the sound host was left paused (paused=" << h->paused
                << " pass=" << (int)h->pause_active << " error=" << h->pause_error << "); forcing a resume";
  for (int call = 0; call < 10000 && !host_at_rest(h); ++call) {
    SoundPauseResult r = {};
    // A pause call with 0 asks for the resume. While an error is latched or a recovery is under
    // way, the recover call has to run instead.
    int rc = h->pause_error || h->recover_busy ? sound_slots_pause_recover(h, &r) : sound_slots_pause(h, 0, &r);
    // An unexpected code ends the loop unless the host has latched an error, because the next pass
    // can then try to recover from it.
    if (rc != 0 && rc != 16 && rc != 11 && !h->pause_error) break;
  }
  if (host_at_rest(h)) return true;
  ADD_FAILURE() << "SoundSystemRig teardown: the sound host could not be resumed; its teardown is skipped";
  return false;
}

}  // namespace

// Failures are gathered with &=, which does not short-circuit, so a failed step still lets the
// later ones run. The result is true only if none failed.
bool SoundSystemRig::teardown() {
  bool ok = true;
  SoundSystem* s = record();
  AudioServices* a = audio.get();
  if (s) {
    SoundConfig* c = &s->config;
    // A mount job still pending needs the unmount as much as an archive already held.
    if (c->language_archive || c->language_job_pending) ok &= sound_language_archive_unmount(s, nullptr) == 0;
    inf_text_free(&c->names_reader.text);
    inf_text_free(&c->songs_reader.text);
    inf_text_free(&c->mix_reader.text);
    if (s->tick_hook_registered) {
      // The hook is the system's; the device detach drops the list.
      s->tick_hook_registered = 0;
    }
    if (s->speech_made) {
      // A record stopped before stage 7 has not linked its runtime to the engine yet.
      if (!s->speech.timers) s->speech.timers = &s->host.timers;
      if (!s->speech.context) s->speech.context = a->owner_context;
      // The speech side in the retirement's order: events, the voices' stop, requests, banks,
      // the archive list, then the voices' release.
      const AudioDataOps* ops = audio_data_ops();
      if (a->speech_system) ok &= ops->speech_events_release(ops->context, a->speech_system) == 0;
      ok &= until_done([&](int* done) {
        SpeechStepResult r = {};
        int32_t busy = 0;
        int rc = ops->speech_voices_stop(ops->context, &s->speech, &busy, &r);
        *done = r.done;
        return rc;
      });
      if (a->speech_system) ok &= ops->speech_requests_reset(ops->context, a->speech_system) == 0;
      if (a->speech_archives) {
        ok &= ops->speech_banks_release(ops->context, a->speech_archives) == 0;
        ok &= ops->speech_archives_free(ops->context, a->speech_archives) == 0;
      }
      ok &= until_done([&](int* done) {
        SpeechStepResult r = {};
        int rc = ops->speech_voices_release(ops->context, &s->speech, &r);
        *done = r.done;
        return rc;
      });
      // Called directly and not through the ops table, so the runtime is retired for the scripted
      // speech side as well.
      ok &= until_done([&](int* done) {
        SpeechStepResult r = {};
        int rc = speech_runtime_retire(&s->speech, &r);
        *done = r.done;
        return rc;
      });
    }
    // This call reports success as 1, unlike the neighbouring steps, which use 0.
    if (s->music.library.parsed) ok &= music_library_free(&s->music.library) == 1;
    if (s->world_player.owner_linked) {
      ok &= until_done([&](int* done) {
        SoundHostResult r = {};
        int rc = sound_world_link_teardown(&s->world_player, &r);
        *done = r.done;
        return rc;
      });
    }
    if (s->speech_channels.channels) {
      ok &= until_done([&](int* done) {
        SpeechChannelStep r = {};
        // The result's done word is not used here: a return of 0 is what ends the loop.
        int rc = speech_channels_close_all(&s->speech_channels, &r);
        *done = rc == 0;
        return rc;
      });
    }
    // A host left paused makes the teardown report failure even when the forced resume works. If
    // the resume fails, the host's own teardown is skipped, as it would be refused until the
    // deadline.
    bool host_free = true;
    if (s->host.owner && !host_at_rest(&s->host)) {
      ok = false;
      host_free = host_resumed(&s->host);
    }
    if (s->host.owner && host_free) {
      ok &= until_done([&](int* done) {
        SoundHostResult r = {};
        int rc = sound_host_teardown(&s->host, &r);
        *done = r.done;
        return rc;
      });
    }
    if (s->timed_cue_params_present) sound_params_free(&s->timed_cue_params);
    sound_queue_release(s);
    free(s);
    // Both fields are cleared because the record may have come from either, and a later record()
    // must not return freed memory.
    a->sound_system = nullptr;
    a->staging_sound_system = nullptr;
  }
  if (real_speech && a->speech_system) {
    free(a->speech_system);
    a->speech_system = nullptr;
  }
  if (a->speech_archives) {
    ok &= speech_bank_table_destroy(&a->speech_archives->banks) == 0;
    free(a->speech_archives);
    a->speech_archives = nullptr;
  }
  // Any one of these fields being set means an attach got at least part of the way, so a device
  // that is not fully attached is detached too.
  if (a->device.attached || a->device.core || a->device.provider) {
    ok &= until_done([&](int* done) {
      SoundDetachResult r = {};
      int rc = sound_device_detach(&a->device, &r);
      *done = r.done;
      return rc;
    });
    sound_device_unregister(&a->device);
  }
  // The mount made by start goes last, after the parts that could read from it. The pointer is
  // cleared even if the unmount fails, so it is not tried twice.
  if (audio_archive) {
    FileJob job = {};
    job.kind = FILE_JOB_UNMOUNT;
    job.priority = 100;
    job.target = audio_archive;
    FileFinishResult r = {};
    ok &= file_service_submit(files.service, &job) && file_service_finish_status(files.service, &job, &r) == 0;
    audio_archive = nullptr;
  }
  return ok;
}
