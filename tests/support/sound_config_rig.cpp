/*
 * Supplies what tests of the sound configuration need: playlist and mix sections, a file layer
 * with scripted faults, and a wired sound system. The fault functions sit in a table that the
 * scope installs and later replaces with the one it found. Each counts its calls or alters results
 * as the faults ask, and otherwise passes the work to the real file service. The rig's start()
 * connects that service, the audio services and the game data to the sound system.
 */
#include "tests/support/sound_config_rig.h"

#include <string.h>

#include "files/mounted_archive.h"
#include "files/sync_load.h"
#include "host/platform/thread.h"

std::vector<InfSection> playlist_inf_sections(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& lists) {
  std::vector<InfSection> out;
  for (const auto& list : lists) {
    InfSection s;
    s.name = list.first;
    // Every song is a key of the same name, so only the order of the keys tells them apart.
    for (const std::string& song : list.second) s.keys.push_back(inf_quoted("SONG", song));
    out.push_back(s);
  }
  return out;
}

std::vector<InfSection> mix_inf_sections(uint32_t sections) {
  std::vector<InfSection> out;
  for (uint32_t i = 0; i < sections; ++i) {
    InfSection s;
    // Section 2 is "group2" with MUSIC 12 and TIME 200.
    s.name = "group" + std::to_string(i);
    s.keys.push_back(inf_bare("MUSIC", std::to_string(10 + i)));
    s.keys.push_back(inf_bare("TIME", std::to_string(100 * i)));
    out.push_back(s);
  }
  return out;
}

namespace {

// A fault without a path touches every file. One with a path never matches a call that has none.
bool touches(const SoundFileFaults* f, const char* path) { return !f->path || (path && strcmp(f->path, path) == 0); }

bool fault_size(void* user, FileService* service, const char* path, uint32_t* size, FileStatus* status) {
  SoundFileFaults* f = static_cast<SoundFileFaults*>(user);
  ++f->size_calls;
  // A scripted failure returns before the service is asked, with the status the test chose.
  if (touches(f, path) && f->size_fails) {
    *status = f->size_status;
    *size = 0;
    return false;
  }
  bool ok = file_service_query_size(service, nullptr, path, size, status);
  // The override replaces the size only after a query that succeeded. Zero is a valid override; a
  // negative value turns it off.
  if (ok && touches(f, path) && f->size_override >= 0) *size = (uint32_t)f->size_override;
  return ok;
}

bool fault_read(void* user, FileService* service, const char* path, void* buffer, uint64_t size, uint64_t minimum,
                int32_t priority, FileHandle** handle, FileStatus* status) {
  SoundFileFaults* f = static_cast<SoundFileFaults*>(user);
  ++f->read_calls;
  if (touches(f, path) && f->read_fails) {
    *status = FileStatus{};
    status->kind = FILE_STATUS_SYSTEM;
    status->code = f->read_code;
    return false;
  }
  return file_service_read_min_sync(service, path, buffer, size, minimum, priority, handle, status);
}

bool fault_submit(void* user, FileService* service, FileJob* job) {
  ++static_cast<SoundFileFaults*>(user)->submits;
  return file_service_submit(service, job);
}

int fault_finish(void* user, FileService* service, FileJob* job, FileFinishResult* result) {
  SoundFileFaults* f = static_cast<SoundFileFaults*>(user);
  // Read before the finish call, because that call can retire the job.
  int32_t kind = job->kind;
  int rc = file_service_finish_status(service, job, result);
  // Results of jobs that have not retired pass through unchanged. A negative finish_job_kind
  // matches every kind, and a zero code or kind keeps what the service reported. The return value
  // is never altered.
  if (result->retired && (f->finish_job_kind < 0 || f->finish_job_kind == kind)) {
    if (f->finish_code) result->status.code = f->finish_code;
    if (f->finish_kind) result->status.kind = f->finish_kind;
  }
  return rc;
}

}  // namespace

SoundFileFaultScope::SoundFileFaultScope(SoundFileFaults* faults) {
  // The installed table is a member of the scope, so it lasts as long as it is in force. Nested
  // scopes must end in reverse order, as each puts back the table it found.
  ops = SoundConfigFileOps{faults, fault_size, fault_read, fault_submit, nullptr, fault_finish};
  before = sound_config_file_ops_install(&ops);
}

SoundFileFaultScope::~SoundFileFaultScope() { sound_config_file_ops_install(before); }

SoundConfigRig::~SoundConfigRig() {
  SoundConfig* c = &system->config;
  inf_text_free(&c->names_reader.text);
  inf_text_free(&c->songs_reader.text);
  inf_text_free(&c->mix_reader.text);
}

bool SoundConfigRig::start(const std::vector<XisoInputFile>& served) {
  // Nothing is wired when the files fail to start.
  if (!files.start(served)) return false;
  system->services = audio.get();
  system->config.file_service = files.service;
  system->config.language_mask = SOUND_LANGUAGE_NONE;
  audio->sound_system = system.get();
  audio->owner_context = &files.context;
  audio->context = &files.context;
  // The thread that calls start() becomes the owner of the game data.
  data->owner = platform_thread_identity();
  data->loaded = 1;
  data_context.options = &options;
  data->active_context = &data_context;
  audio->game_data = data.get();
  return true;
}

void SoundConfigRig::catalogue(const std::vector<std::string>& names) {
  MusicLibrary* library = &system->music.library;
  // The names must fit the library's song array, as the loop fills one entry for each.
  library->song_count = names.size();
  for (size_t i = 0; i < names.size(); ++i) {
    MusicSong& song = library->songs[i];
    snprintf(song.name, sizeof song.name, "%s", names[i].c_str());
    memset(song.category, 0, sizeof song.category);
    // Each song is in exactly one category, and the categories are dealt out in turn.
    song.category[i % MUSIC_CATEGORIES] = 1;
  }
}

void SoundConfigRig::language(uint32_t value) {
  // The language takes bits 22 to 24 and the other bits are kept. Only the value's low three bits
  // count, so 9 is stored as 1.
  options.words[0] = (options.words[0] & ~(7u << 22)) | ((value & 7u) << 22);
}
