// The game arguments after "--": the input, cut at zero bytes, is the word vector after
// the program's name. It is parsed twice into one record, so every value is also replaced.
// A parse of words that are all there succeeds; the track keeps only a base name; the
// username and password are words of the vector; hud and nohud agree.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/loop/game_arguments.h"

namespace {

bool is_word(const std::vector<std::string>& words, const char* text) {
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i] == text) return true;
  return false;
}

void check(const GameArguments& a, const std::vector<std::string>& words) {
  if (a.nohud != (a.hud == 0) || a.realfe != 1 || a.hud > 1) abort();
  if (a.username && (!*a.username || !is_word(words, a.username))) abort();
  if (a.password && (!*a.password || !is_word(words, a.password))) abort();
  if (a.track && (!*a.track || strpbrk(a.track, "/\\:."))) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = {"zarn_game"};
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      if (i > start || i < size) words.emplace_back((const char*)data + start, i - start);
      start = i + 1;
    }
  }
  std::vector<const char*> vector;
  for (const std::string& w : words) vector.push_back(w.c_str());
  GameArguments a;
  game_arguments_init(&a);
  for (int pass = 0; pass < 2; ++pass) {
    int status = -1;
    if (game_arguments_parse(&a, (int32_t)vector.size(), vector.data(), &status) != 1 || status != 0) abort();
    check(a, words);
  }
  game_arguments_free(&a);
  if (a.username || a.password || a.track) abort();
  return 0;
}
