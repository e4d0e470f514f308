#include "tests/support/check_media.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/bank_list.h"
#include "audio/engine/stream/music_library.h"
#include "files/archive_set.h"
#include "files/startup_images.h"
#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_set.h"

#include "tests/support/anim_bank_writer.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/big_builder.h"
#include "tests/support/check_media_pages.h"
#include "tests/support/font_builder.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/inf_writer.h"
#include "tests/support/loct_builder.h"
#include "tests/support/mad_writer.h"
#include "tests/support/model_pack_writer.h"
#include "tests/support/media_identity.h"
#include "tests/support/package_builder.h"
#include "tests/support/script_archive.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/speech_voice_files.h"
#include "tests/support/speech_writers.h"
#include "tests/support/xbe_builder.h"

const char* const kCheckMediaAtlasLines =
    "error atlas 16 x 16 (logical 16)\nfefont atlas 256 x 256 (logical 256)\nhudfont atlas 64 x 64 (logical 64)\n";

XisoInputFile check_media_file(const std::string& path, const std::string& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data.assign(bytes.begin(), bytes.end());
  return f;
}

std::string check_media_font(int16_t width, uint16_t height) {
  TestFontShape shape;
  shape.width = width;
  shape.height = height;
  return font_build(shape);
}

// The two image containers the game shows while it loads, in ".rdata" where the start-up
// images look for them: "load" in the first, the four languages' pictures in the second.
void check_media_startup_images(std::vector<uint8_t>* exe) {
  auto container = [](const std::vector<const char*>& tags, int32_t side, uint32_t seed) {
    ShpxTestFile file;
    for (const char* tag : tags) {
      ShpxTestImage image;
      image.type = 0x60;  // block-compressed, the smallest the images come in
      image.width = side;
      image.height = side;
      image.data = shpx_test_pattern(shpx_test_chain_bytes(image.type, side, side, 1), seed++);
      ShpxTestEntry entry;
      entry.tag = tag;
      entry.block = shpx_image_block(image);
      file.entries.push_back(entry);
    }
    std::vector<uint8_t> bytes = shpx_file(file);
    shpx_put_u32(&bytes, 4, (uint32_t)bytes.size());  // the start-up images find a container by its size
    return bytes;
  };
  const uint64_t rdata = xbe_layout().rdata_offset;
  std::vector<uint8_t> first = container({"load"}, 32, 1);
  std::vector<uint8_t> second = container({"eng0", "fre0", "ger0", "spa0"}, 128, 2);
  if (first.size() > STARTUP_CONTAINER_SECOND - STARTUP_CONTAINER_FIRST) abort();  // the first would overrun the second
  memcpy(exe->data() + rdata + STARTUP_CONTAINER_FIRST, first.data(), first.size());
  memcpy(exe->data() + rdata + STARTUP_CONTAINER_SECOND, second.data(), second.size());
}

namespace {

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The archives the boot mounts: the audio ones are optional and left out; the others are
// required, and the smallest valid one is an archive with no members.
void check_media_archives(std::vector<XisoInputFile>* files) {
  const std::vector<uint8_t> empty = big_build({});
  // The scripts' archive holds the master table the boot binds the script host with: no
  // scripts.
  const std::vector<uint8_t> scripts = ScriptArchive().master(script_master_bytes({})).build();
  for (uint32_t slot = ARCHIVE_SET_AUDIO_SLOTS; slot < ARCHIVE_SET_SLOTS; ++slot) {
    const std::string path = archive_set_path(slot);
    bool replaced = false;
    for (XisoInputFile& f : *files) {
      // The disc's names are not case-sensitive: the synthetic disc spells one differently.
      if (!same_name(f.path, path)) continue;
      f.data = path == "data/scripts/scdat.big" ? scripts : empty;
      replaced = true;
    }
    if (!replaced) {
      XisoInputFile f;
      f.path = path;
      f.data = path == "data/scripts/scdat.big" ? scripts : empty;
      files->push_back(f);
    }
  }
}

// The front end's sound: the bank list naming one small front-end bank, and the menu music
// "charsel" (a sequence and its main stream, no loop bank) among the songs. The banks and
// the music's files sit in the sound archive the boot mounts; the music's base path keeps
// its files apart from the loading-screen bank there.
void check_media_frontend_sound(std::vector<XisoInputFile>* files) {
  const char* const base = "/music/";
  std::vector<InfSection> music = music_inf_sections(base, 4);
  InfSection charsel;
  charsel.name = "charsel";
  charsel.keys = {inf_quoted("TITLE", "Character select"), inf_quoted("ARTIST", "Artist"),
                  inf_quoted("ALBUM", "Album"),          inf_quoted("PATHDATA", "charsel.seq"),
                  inf_quoted("MUSDATA", "charsel.asf"),  inf_bare("BPM", "120.0"),
                  inf_bare("ADDTOFE", "0"),              inf_bare("Pathlevel", "100"),
                  inf_bare("LOWPASS", "0"),              inf_bare("SONGBIG", "1")};
  music.push_back(charsel);
  AdpcmTestItem stream;
  stream.blocks = {8, 8};
  // Named as the sound system asks for them (the archive does not fold separators).
  const std::string music_dir = std::string("data/audio/music.big") + base;
  std::vector<BigMember> members = {
      {"data\\audio\\LoadingScreen.bnk", sound_instrument_bank({{SoundLayerSpec{}}})},
      // The menus' sounds: every instrument their events name (0 to 18).
      {"data/audio/fe/menu.bnk", sound_instrument_bank(std::vector<std::vector<SoundLayerSpec>>(19, {SoundLayerSpec{}}))},
      {music_dir + "charsel.seq", sequence_bank_write(sequence_bank_sample(0))},
      {music_dir + "charsel.asf", adpcm_test_item(stream)},
  };
  for (XisoInputFile& f : *files) {
    if (f.path == MUSIC_LIBRARY_PATH) {
      const std::string text = inf_write(music);
      f.data.assign(text.begin(), text.end());
    } else if (f.path == "data/audio/audio.big") {
      f.data = big_build(members);
    }
  }
  files->push_back(inf_file(BANK_LIST_PATH, inf_write(banks_inf_sections("audio/fe/", {"menu.bnk"}, {}))));
}

}  // namespace

namespace {

// A model pack of one mesh: the body's nodes "hips" and "head", the board's two board bones.
std::vector<uint8_t> rider_item_pack(const std::string& mesh, uint8_t channel) {
  ModelPackPart p = model_pack_part(mesh, channel, 2);
  if (mesh == "board") {
    p.block.nodes[0].name = "board_rootg", p.block.nodes[1].name = "board_childg";
  } else {
    p.block.nodes[0].name = "hips", p.block.nodes[1].name = "head";
  }
  ModelPackSpec spec;
  spec.parts = {p};
  return model_pack_bytes(spec);
}

// The front end's character animations: the list's first clip, then every clip the riders'
// idle group (434) and the rider set-up's pose group (435) can pick, each the same small
// two-group clip.
std::vector<uint8_t> fe_animation_bank() {
  AnimBankSpec spec = anim_bank_sample(0x0683D41Bu);
  const AnimClipSpec sample = spec.clips[0];
  AnimSet* set = anim_set_build();
  const AnimClipRow* rows = anim_clip_rows();
  for (uint32_t group : {434u, 435u}) {
    if (!set || group >= set->index_length) break;
    const AnimSetIndex& ix = set->index[group];
    for (int32_t r = ix.first; r >= 0 && r < ix.first + ix.count && (uint32_t)r < set->row_count; ++r) {
      const uint32_t clip = set->rows[r].clip;
      if (clip >= ANIM_DIRECTORY_CLIPS || !rows[clip].clip_id) continue;
      bool held = false;
      for (const AnimClipSpec& c : spec.clips) held = held || c.id == rows[clip].clip_id;
      if (held) continue;
      AnimClipSpec c = sample;
      c.id = rows[clip].clip_id;
      spec.clips.push_back(c);
    }
  }
  anim_set_free(set);
  return anim_bank_bytes(spec);
}

}  // namespace

BoltOnFileSpec check_media_bolt_ons() {
  BoltOnFileSpec spec = bolt_on_standard_spec();
  for (BoltOnItem& item : spec.items) {
    if (item.group >= 10) continue;
    const std::string base = "data/char/r" + std::to_string(item.group);
    item.strings.resize(8);
    if (item.id == 30) {
      item.strings[1] = base + "body.mdl";
      item.strings[3] = "body";
    } else if (item.id == 4) {
      item.strings[0] = base + ".xsh";
      item.strings[1] = base + "board.mdl";
      item.strings[3] = "board";
      item.e2 = 1;
    } else if (item.id == 12) {
      item.strings[1] = "";  // the strap is drawn with the board
    }
  }
  return spec;
}

std::vector<XisoInputFile> check_media_rider_items() {
  std::vector<XisoInputFile> files;
  for (int g = 0; g < 10; ++g) {
    const std::string base = "data/char/r" + std::to_string(g);
    XisoInputFile body, board, texture;
    body.path = base + "body.mdl";
    body.data = rider_item_pack("body", 0);
    board.path = base + "board.mdl";
    board.data = rider_item_pack("board", 1);
    texture.path = base + ".xsh";
    texture.data = shpx_tagged_file({"rd" + std::to_string(g)});
    files.push_back(body);
    files.push_back(board);
    files.push_back(texture);
  }
  return files;
}

std::vector<XisoInputFile> check_media_files(bool with_hudfont) {
  std::vector<XisoInputFile> files = synthetic_disc_files();
  TestFontShape error_shape;
  error_shape.ffn_magic = false;
  error_shape.width = 16;
  error_shape.height = 8;
  std::string error_font = font_build(error_shape);
  for (XisoInputFile& f : files) {
    if (f.path != "default.xbe") continue;
    memcpy(&f.data[xbe_layout().font_offset], error_font.data(), error_font.size());
    check_media_startup_images(&f.data);
  }
  check_media_archives(&files);
  // The game data the boot loads: the standard bolt-ons and riders, no rewards.
  RewardFileBuilder rewards;
  rewards.table(0, {});
  auto add = [&](const char* path, const std::vector<uint8_t>& bytes) {
    XisoInputFile f;
    f.path = path;
    f.data = bytes;
    files.push_back(f);
  };
  add("data/char/boltxbx.dat", bolt_on_file_build(check_media_bolt_ons()));
  for (const XisoInputFile& f : check_media_rider_items()) files.push_back(f);
  add("data/be/charDB.dbl", character_database_build(character_standard_names()));
  add("data/be/rwrdxbx.dat", rewards.finish());
  // The sound system's configuration, songs, loading-screen bank and speech data.
  for (const XisoInputFile& f : sound_system_files()) files.push_back(f);
  for (const XisoInputFile& f : speech_voice_files()) files.push_back(f);
  check_media_frontend_sound(&files);
  // A disc holds its language's header archive beside the speech headers: a missing one is a
  // read fault to the file service, which then shows the disc error.
  add("sp/langhead.big", speech_archive_write(SpeechArchiveSpec{}));
  // The effect textures the front end's start loads: the particle, mist, loading and ten
  // environment images, then the effects' own.
  std::vector<std::string> particle = {"part", "mist", "load"};
  for (int i = 0; i < 10; i++) particle.push_back("env" + std::to_string(i));
  add("data/textures/particle.xsh", shpx_tagged_file(particle));
  add("data/textures/effects.xsh", shpx_tagged_file({"ftr0", "spry", "part"}));
  // The boot language's front-end and credits text tables (the front end's load reads both).
  LoctBuildShape front_texts;
  front_texts.rows = check_media_frontend_texts();
  add("data/locale/feamer.loc", loct_build(front_texts));
  add("data/locale/cramer.loc", loct_build_rows(1, 8));
  // The front end's layouts and their one texture container: the pages of the screens from
  // the title to the main menu and the screens it leads to, with the elements those screens
  // look up, and the empty transition and backdrop pages.
  add("data/ui/fe.lui", check_media_frontend_layouts());
  add("data/ui/fe_1.xsh", shpx_tagged_file({"fe00"}));
  // The light table of the worlds and the front end: one unnamed record of zeros.
  std::vector<uint8_t> lights(4 + 8 + 160, 0);
  lights[0] = 1;
  add("data/worlds/irr.dat", lights);
  // The front end's character animations, in the character archive the animation loader
  // mounts.
  add("data/char/anm.big", anim_archive({{"data/char/fe.afl", fe_animation_bank()}}));
  // The start-up movies the front end's first state plays: eight key pictures of 320 x 240
  // in different shades, each shown for eight pictures' time (seven copying pictures after it), so that
  // each movie's frames change about four times a second over about two seconds; the left
  // half of a picture is darker than the right, so no picture is one colour. Their sound is
  // silent, 20 frames of 28 samples at 16,800 a second: one picture's time at 30 a second.
  // The bonus material's first movie is made the same way, with two key pictures (half a
  // second).
  const char* const movies[] = {"data/movies/qvbig.mad", "data/movies/thx.mad", "data/movies/intro.mad",
                                kCheckMediaBonusMovie};
  for (uint32_t m = 0; m < 4; ++m) {
    MadMovie movie;
    movie.audio = true;
    movie.sound_rate = 16800;
    movie.sound_frames = 20;
    for (uint32_t i = 0; i < (m < 3 ? 8u : 2u); ++i) {
      const uint8_t y = (uint8_t)(40 + 10 * i + 8 * m);
      MadPicture picture = mad_flat_picture(320, 240, y, (uint8_t)(96 + 8 * i), (uint8_t)(160 - 8 * i));
      // Six blocks a macroblock, twenty macroblocks a row: the right ten get the brighter luma.
      for (size_t b = 0; b < picture.blocks.size(); ++b)
        if ((b / 6) % 20 >= 10 && b % 6 < 4) picture.blocks[b] = (uint8_t)(y + 100);
      movie.video.push_back(mad_key_chunk(picture));
      for (uint32_t k = 0; k < 7; ++k) movie.video.push_back(mad_inter_chunk('m', 320, 240));
    }
    add(movies[m], mad_movie_bytes(movie));
  }
  files.push_back(check_media_file("data/fonts/fefont.ffn", check_media_font(256, 64)));
  if (with_hudfont) files.push_back(check_media_file("data/fonts/hudfont.ffn", check_media_font(64, 20)));
  return files;
}

std::vector<uint8_t> check_media_package(const std::vector<XisoInputFile>& files) {
  std::vector<uint8_t> exe;
  for (const XisoInputFile& f : files) {
    if (f.path == "default.xbe") exe = f.data;
  }
  return package_build(xbe_native_table(exe), package_entries_from_files(files));
}
