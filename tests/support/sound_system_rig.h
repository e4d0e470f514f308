// A sound system created over the real engine libraries: the sound device on the scripted
// output of sound_device_doubles.h, the sound host's neighbours of sound_slot_doubles.h with
// the real voice player interface, the configuration files over an InfFileRig, game data
// with its options on this thread, and a scripted speech side (AudioDataOps) that succeeds
// unless told otherwise. The rig's teardown takes down whatever the creation built, from
// any stage, so nothing is left behind.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/game/audio_neighbours.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_random.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_slot_doubles.h"

// The speech side of creation, scripted: each entry answers its code.
struct ScriptedAudioData {
  AudioDataOps ops = *audio_data_ops_unbuilt();
  const AudioDataOps* before = nullptr;
  int create = 0, config = 0, voices = 0;
  int voices_held = 0;
  std::vector<std::string> calls;
  ScriptedAudioData();
  ~ScriptedAudioData();
  ScriptedAudioData(const ScriptedAudioData&) = delete;
  ScriptedAudioData& operator=(const ScriptedAudioData&) = delete;
};

// The files a creation reads: music.inf with songs song00.., playlist.inf with two lists,
// mix.inf with groups, english.big and the loading-screen bank inside audio.big.
std::vector<XisoInputFile> sound_system_files(uint32_t songs = 4, uint32_t mix_sections = 3);

// Makes creation fail at one stage: `code` when the stage numbered `stage` is reached.
struct StageFault {
  uint32_t stage = 0;
  int code = 0;
  static int answer(void* c, uint32_t stage) {
    StageFault* f = static_cast<StageFault*>(c);
    return stage == f->stage ? f->code : 0;
  }
};

// Installs a stage fault for its lifetime.
struct FaultScope {
  explicit FaultScope(StageFault* f) { sound_system_stage_fault_install(StageFault::answer, f); }
  ~FaultScope() { sound_system_stage_fault_install(nullptr, nullptr); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

struct SoundSystemRig {
  SoundDeviceDoubles device;
  SoundSlotDoubles slots;
  ScriptedAudioData speech;
  InfFileRig files;
  std::unique_ptr<AudioServices> audio{new AudioServices()};
  GameRandom random = {};
  int32_t priority = 20;
  std::unique_ptr<GameDataService> data{new GameDataService()};
  GameOptions options = {};
  GameDataContext data_context = {};
  uint32_t dsp_settings = 0;

  SoundSystemRig();
  ~SoundSystemRig();
  SoundSystemRig(const SoundSystemRig&) = delete;
  SoundSystemRig& operator=(const SoundSystemRig&) = delete;

  // The boot's archive of the sound banks, mounted by start when served.
  MountedArchive* audio_archive = nullptr;

  // Runs creation over a real speech side instead of the scripted one (the scripted table
  // comes back with the rig); the teardown then frees the speech system it made.
  void use_speech_ops(const AudioDataOps* ops);
  bool real_speech = false;

  bool start(const std::vector<XisoInputFile>& served = sound_system_files());
  SoundSystemCreate args();
  int create();
  // The live record, else the staging one.
  SoundSystem* record() const;
  // Takes down what creation built; true when every step finished without error.
  bool teardown();
};
