/*
 * Builds the script archive's files as little-endian byte vectors and serves the finished archive
 * through a real file service. The byte builders stand alone; their output goes to the
 * ScriptArchive methods, which add members under one path prefix and return the archive so that
 * calls chain. ScriptFiles::start() then packs the members, opens a synthetic volume and brings up
 * actor, context, service and mount, where each needs the one before. stop() takes them down in
 * reverse.
 */
#include "tests/support/script_archive.h"

#include <stdio.h>

namespace {

const char kPrefix[] = "data/scripts/";

}  // namespace

// Emits the low byte first: 0x1234 with width 2 gives 34 12. Width must not exceed 4, since a
// shift by 32 is undefined.
void script_put_le(std::vector<uint8_t>* out, uint32_t value, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) out->push_back((uint8_t)(value >> (8 * i)));
}

std::vector<uint8_t> script_master_bytes(const std::vector<ScriptMasterSpec>& entries) {
  std::vector<uint8_t> out;
  script_put_le(&out, (uint32_t)entries.size());
  for (const ScriptMasterSpec& e : entries) {
    script_put_le(&out, e.play_count);
    script_put_le(&out, e.id);
    script_put_le(&out, e.debug_offset);
  }
  return out;
}

// An offset is the output size before its name goes in, so "ab" and "c" give 0 and 3, the NUL
// included.
std::vector<uint8_t> script_master_debug_bytes(const std::vector<std::string>& names, std::vector<uint32_t>* offsets) {
  std::vector<uint8_t> out;
  if (offsets) offsets->clear();
  for (const std::string& name : names) {
    if (offsets) offsets->push_back((uint32_t)out.size());
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> script_filter_bytes(const std::vector<std::vector<ScriptFilterSpec>>& groups) {
  std::vector<uint8_t> out;
  script_put_le(&out, (uint32_t)groups.size());
  // Records start after the count and the 8-byte pairs. Two groups of one and two records give
  // offsets 20 and 68; an empty group gets 0 and takes no room.
  uint32_t at = 4 + 8 * (uint32_t)groups.size();
  for (const auto& g : groups) {
    script_put_le(&out, (uint32_t)g.size());
    script_put_le(&out, g.empty() ? 0 : at);
    at += 48 * (uint32_t)g.size();
  }
  for (const auto& g : groups) {
    for (const ScriptFilterSpec& r : g) {
      script_put_le(&out, (uint32_t)r.master);
      // 4 bytes of master, 21 two-byte conditions and 2 of padding make the 48. Conditions past
      // the 21st are dropped.
      for (uint32_t j = 0; j < 21; ++j) script_put_le(&out, j < r.conditions.size() ? (uint16_t)r.conditions[j] : 0, 2);
      script_put_le(&out, 0, 2);
    }
  }
  return out;
}

ScriptArchive& ScriptArchive::member(const std::string& path, const std::vector<uint8_t>& bytes) {
  members.push_back(big_member(path, bytes));
  return *this;
}

ScriptArchive& ScriptArchive::main_package(const std::vector<uint8_t>& bytes) {
  return member(std::string(kPrefix) + "scdat_main.big", bytes);
}

ScriptArchive& ScriptArchive::named_package(const std::string& name, const std::vector<uint8_t>& bytes) {
  return member(std::string(kPrefix) + "scdat_" + name + ".big", bytes);
}

ScriptArchive& ScriptArchive::numbered_package(uint32_t number, const std::vector<uint8_t>& bytes) {
  char name[32];
  // Eight digits is a minimum: 12 becomes "00000012.big", while a nine-digit number keeps its nine
  // digits.
  snprintf(name, sizeof name, "%08u.big", number);
  return member(std::string(kPrefix) + name, bytes);
}

ScriptArchive& ScriptArchive::master(const std::vector<uint8_t>& bytes) {
  return member(std::string(kPrefix) + "scmaster.dat", bytes);
}

ScriptArchive& ScriptArchive::master_debug(const std::vector<uint8_t>& bytes) {
  return member(std::string(kPrefix) + "scmasterdbg.dat", bytes);
}

ScriptArchive& ScriptArchive::filter(const std::string& name, const std::vector<uint8_t>& bytes) {
  return member(std::string(kPrefix) + "scfilter" + name + ".dat", bytes);
}

std::vector<uint8_t> ScriptArchive::build() const { return big_build(members); }

bool ScriptFiles::start(const ScriptArchive& archive, bool as_package) {
  XisoInputFile big;
  big.path = archive_set_path(4);
  big.data = archive.build();
  if (!media.open({big}, as_package)) return false;
  int error = 0;
  if (!native_actor_create(&actor, &error)) return false;
  host_context_init(&context, actor);
  FileStatus status;
  if (!file_service_create(&service, media.filesystem, &context, &status)) return false;
  set.slots = slots;
  set.service = service;
  return archive_set_mount_one(&set, archive_set_path(4), 0, 4);
}

// A refused step returns at once with its state kept, so a second call resumes there. Clearing
// set.service marks the unmount as done, and a retry after a refused destroy skips it.
bool ScriptFiles::stop() {
  bool ok = true;
  if (service) {
    // Each step that is refused stays to be asked again; the actor outlives the service.
    if (set.service) {
      if (!archive_set_unmount_one(&set, 4)) return false;
      set.service = nullptr;
    }
    FileStatus status;
    if (!file_service_destroy(&service, &status)) return false;
  }
  int error = 0;
  if (actor) ok = native_actor_destroy(&actor, &error) && ok;
  return ok;
}
