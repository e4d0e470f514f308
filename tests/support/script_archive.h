// The script archive "data/scripts/scdat.big" for tests: its packages (main, named,
// numbered), the master table "scmaster.dat" with its debug names "scmasterdbg.dat", and
// the filter tables "scfilter<name>.dat"; and a file service over a package that holds it,
// mounted as the game mounts it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files/archive_set.h"
#include "files/file_service.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/big_builder.h"
#include "tests/support/synthetic_volume.h"

struct ScriptMasterSpec {
  uint32_t play_count;
  uint32_t id;
  uint32_t debug_offset;
};

// One filter record: a master index and up to 21 conditions (the rest 0).
struct ScriptFilterSpec {
  int32_t master;
  std::vector<int16_t> conditions;
};

// Little-endian words, for files written by hand.
void script_put_le(std::vector<uint8_t>* out, uint32_t value, uint32_t width = 4);

// The count, then 12 bytes per entry.
std::vector<uint8_t> script_master_bytes(const std::vector<ScriptMasterSpec>& entries);
// The names one after the other, each with its NUL; offsets receives where each starts.
std::vector<uint8_t> script_master_debug_bytes(const std::vector<std::string>& names,
                                               std::vector<uint32_t>* offsets = nullptr);
// The group count, the (count, offset) pairs, then each group's 48-byte records.
std::vector<uint8_t> script_filter_bytes(const std::vector<std::vector<ScriptFilterSpec>>& groups);

struct ScriptArchive {
  std::vector<BigMember> members;

  // Packages: "data/scripts/scdat_main.big", "data/scripts/scdat_<name>.big",
  // "data/scripts/<8 digits>.big".
  ScriptArchive& main_package(const std::vector<uint8_t>& bytes);
  ScriptArchive& named_package(const std::string& name, const std::vector<uint8_t>& bytes);
  ScriptArchive& numbered_package(uint32_t number, const std::vector<uint8_t>& bytes);
  ScriptArchive& master(const std::vector<uint8_t>& bytes);
  ScriptArchive& master_debug(const std::vector<uint8_t>& bytes);
  ScriptArchive& filter(const std::string& name, const std::vector<uint8_t>& bytes);
  ScriptArchive& member(const std::string& path, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> build() const;
};

// A file service over a package holding the script archive, mounted under its name. Not
// copyable; stop() (or the destructor) unmounts and destroys.
struct ScriptFiles {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
  MountedArchive* slots[ARCHIVE_SET_SLOTS] = {};
  ArchiveSet set = {};

  ScriptFiles() = default;
  ScriptFiles(const ScriptFiles&) = delete;
  ScriptFiles& operator=(const ScriptFiles&) = delete;
  ~ScriptFiles() { stop(); }

  // From a package, or from a disc image (a tenth of the bytes to write, which the fuzz
  // target takes per input).
  bool start(const ScriptArchive& archive, bool as_package = true);
  bool stop();
};
