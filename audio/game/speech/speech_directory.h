// The directory parse and lookup both speech archive readers share.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_archive.h"

// Parses the N entries of a header of header_length bytes (16 or more, magic already
// checked) into a new array of max(N, 1) entries; count is raised after each entry, so on a
// failure the entries parsed so far stay for the caller to free. With check_members every
// member must lie inside file_size bytes. 0, 22, 129 or 12.
int speech_directory_parse(const uint8_t* data, uint32_t header_length, uint64_t file_size, int check_members,
                           BigDirectoryEntry** entries, uint32_t* count);
// The first entry whose name equals name once A-Z are folded on both sides; null when none.
const BigDirectoryEntry* speech_directory_find(const BigDirectoryEntry* entries, uint32_t count, const char* name);
