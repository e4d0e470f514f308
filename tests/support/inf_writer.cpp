/*
 * Turns tables of sections and keys into .inf text. The two builders at the end produce valid
 * tables, which a test may damage through the key and section flags before inf_write prints them.
 * Sections and keys are vectors, so order and repeated names are kept.
 */
#include "tests/support/inf_writer.h"

#include <stdio.h>

InfKey inf_quoted(const std::string& name, const std::string& value) {
  InfKey k;
  k.name = name;
  k.value = value;
  return k;
}

InfKey inf_bare(const std::string& name, const std::string& value) {
  InfKey k = inf_quoted(name, value);
  k.quoted = false;
  return k;
}

// Goes by position, whatever the input case: even positions become upper case, odd ones lower, so
// BASEPATH gives BaSePaTh. Other characters stay but still take up a position.
static std::string mixed_case(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (i % 2 == 1 && c >= 'A' && c <= 'Z') out[i] = (char)(c - 'A' + 'a');
    if (i % 2 == 0 && c >= 'a' && c <= 'z') out[i] = (char)(c - 'a' + 'A');
  }
  return out;
}

std::string inf_write(const std::vector<InfSection>& sections, const InfWriteOptions& options) {
  std::string out;
  const std::string& nl = options.line_end;
  for (const InfSection& s : sections) {
    if (options.comments) out += "; section " + s.name + nl;
    out += "[" + s.name + (s.close_bracket ? "]" : "") + nl;
    for (const InfKey& k : s.keys) {
      if (options.comments) out += "# key " + k.name + nl;
      // A default quoted key MAIN with value a prints as two blanks, then MAIN = "a".
      out += "  " + (options.mixed_case_keys ? mixed_case(k.name) : k.name);
      if (k.equals) {
        out += k.tight ? "=" : " = ";
      } else {
        // Without the equals sign one blank parts name and value, and tight has no effect.
        out += " ";
      }
      if (k.quoted) {
        out += "\"" + k.value + (k.close_quote ? "\"" : "");
      } else {
        out += k.value;
      }
      out += k.trailer + nl;
    }
    out += nl;
  }
  // Done last, so the offset counts bytes of the finished text, comments and line ends included.
  // The length does not change; a negative offset or one past the end does nothing.
  if (options.nul_at >= 0 && (size_t)options.nul_at < out.size()) out[(size_t)options.nul_at] = '\0';
  return out;
}

std::vector<InfSection> banks_inf_sections(const std::string& base_path, const std::vector<std::string>& frontend,
                                           const std::vector<std::pair<std::string, std::string>>& world) {
  std::vector<InfSection> s(3);
  s[0].name = "GLOBAL";
  s[0].keys.push_back(inf_quoted("BASEPATH", base_path));
  s[1].name = "FE";
  // Each bank repeats the key MAIN, so a reader has to accept duplicates.
  for (const std::string& f : frontend) s[1].keys.push_back(inf_quoted("MAIN", f));
  s[2].name = "WORLD";
  for (const auto& w : world) s[2].keys.push_back(inf_quoted(w.first, w.second));
  return s;
}

// Returns songs + 1 sections. Index 8 gives song08 with Artist 1, Album 2, BPM 98.5, ADDTOFE 0,
// CATEGORY 3, Pathlevel 58, LOWPASS 8000 and SONGBIG 1.
std::vector<InfSection> music_inf_sections(const std::string& base_path, uint32_t songs) {
  std::vector<InfSection> s(1);
  s[0].name = "GLOBAL";
  s[0].keys.push_back(inf_quoted("BASEPATH", base_path));
  for (uint32_t i = 0; i < songs; ++i) {
    InfSection song;
    char name[16];
    // Two digits are a minimum: index 100 gives song100. The largest 32-bit index still fits the
    // 16 bytes.
    snprintf(name, sizeof name, "song%02u", i);
    song.name = name;
    song.keys = {inf_quoted("TITLE", "Title of " + song.name),
                 inf_quoted("ARTIST", "Artist " + std::to_string(i % 7)),
                 inf_quoted("ALBUM", "Album " + std::to_string(i % 3)),
                 inf_quoted("PATHDATA", song.name + ".seq"),
                 inf_quoted("MUSDATA", song.name + ".asf"),
                 inf_quoted("LOOPDATA", song.name + "_loop.asf"),
                 inf_bare("BPM", std::to_string(90 + i) + ".5"),
                 inf_bare("ADDTOFE", std::to_string(i % 2)),
                 inf_bare("CATEGORY", std::to_string(i % 5)),
                 inf_bare("Pathlevel", std::to_string(50 + i)),
                 inf_bare("LOWPASS", std::to_string(1000 * i)),
                 inf_bare("SONGBIG", std::to_string(1 + i % 2))};
    s.push_back(song);
  }
  return s;
}
