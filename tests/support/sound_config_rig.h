// The sound system's configuration files for tests, benchmarks and the fuzz target:
// playlist.inf and mix.inf writers, a sound system record linked to its audio services over
// an InfFileRig, a catalogue filled by name, and file calls that fail or lie about sizes.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/game/sound_config.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"

// playlist.inf: one section per playlist, each with its SONG values.
std::vector<InfSection> playlist_inf_sections(const std::vector<std::pair<std::string, std::vector<std::string>>>& lists);
// mix.inf: n sections "group0".. with MUSIC = 10 + i and TIME = 100 x i.
std::vector<InfSection> mix_inf_sections(uint32_t sections);

// What the injected file calls do. Counts are of calls made through them.
struct SoundFileFaults {
  const char* path = nullptr;  // null: every path
  bool size_fails = false;     // the size query answers not found with status
  FileStatus size_status = {};
  int64_t size_override = -1;  // >= 0: the size the query answers
  bool read_fails = false;
  int32_t read_code = 0;
  int32_t finish_code = 0;     // put into a finished job's status
  int32_t finish_kind = 0;     // non-zero: put into a finished job's status kind
  int32_t finish_job_kind = -1;  // the job kind the finish faults touch (-1 every kind)
  uint32_t size_calls = 0;
  uint32_t read_calls = 0;
  uint32_t submits = 0;
};

// Installs the faults' file calls for its lifetime.
struct SoundFileFaultScope {
  explicit SoundFileFaultScope(SoundFileFaults* faults);
  ~SoundFileFaultScope();
  SoundConfigFileOps ops;
  const SoundConfigFileOps* before;
};

// A zero-filled sound system linked to zero-filled audio services, both owned by this
// thread's context of the rig.
struct SoundConfigRig {
  InfFileRig files;
  std::unique_ptr<AudioServices> audio{new AudioServices()};
  std::unique_ptr<SoundSystem> system{new SoundSystem()};
  int32_t priority = 20;
  // Game data loaded on this thread, with its options.
  std::unique_ptr<GameDataService> data{new GameDataService()};
  GameOptions options = {};
  GameDataContext data_context = {};

  SoundConfigRig() = default;
  SoundConfigRig(const SoundConfigRig&) = delete;
  SoundConfigRig& operator=(const SoundConfigRig&) = delete;
  ~SoundConfigRig();

  // Serves the files and links the records (the system is the live one).
  bool start(const std::vector<XisoInputFile>& served);
  // Catalogue entries by section name; entry i carries category i % 5.
  void catalogue(const std::vector<std::string>& names);
  // The language option field (bits 22-24) of the options.
  void language(uint32_t value);
};
