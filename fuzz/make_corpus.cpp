// Writes the seed corpus of the fuzz targets: make_corpus <corpus folder>.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_bases.h"
#include "fuzz/script_snapshot_course.h"
#include "script/vm/script_snapshot.h"
#include "tests/support/legacy_replay_writer.h"
#include "tests/support/adpcm_writer.h"
#include "tests/support/midx_writer.h"
#include "tests/support/avalanche_data_builder.h"
#include "tests/support/section_file_builder.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/audio_stream_writer.h"
#include "tests/support/big_builder.h"
#include "tests/support/chain_rig.h"
#include "tests/support/attached_owner_rig.h"
#include "tests/support/attachment_record_double.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/impulse_sway_rig.h"
#include "host/common/status.h"
#include "game/actors/actor_placements.h"
#include "game/actors/hidden_splines.h"
#include "tests/support/font_builder.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/input_channel_rig.h"
#include "tests/support/lun_assembler.h"
#include "tests/support/listener_builder.h"
#include "tests/support/loct_builder.h"
#include "tests/support/lui_builder.h"
#include "tests/support/lz_builder.h"
#include "tests/support/mad_writer.h"
#include "tests/support/package_builder.h"
#include "tests/support/png_builder.h"
#include "tests/support/save_fixture.h"
#include "tests/support/script_archive.h"
#include "tests/support/script_master_writer.h"
#include "tests/support/conveyor_rig.h"
#include "tests/support/ribbon_rig.h"
#include "tests/support/slot_job_rig.h"
#include "tests/support/world_files.h"
#include "tests/support/volume_builder.h"
#include "tests/support/world_payload_builder.h"
#include "tests/support/xdb_builder.h"
#include "game/actors/prop_actor.h"
#include "files/saves/save_record.h"
#include "host/saves/save_store.h"
#include "host/userdata/user_settings.h"
#include "host/video/video_prefs.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sound_config_rig.h"
#include "tests/support/mesh_writer.h"
#include "tests/support/model_builder.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/sound_bank_writer.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/speech_writers.h"
#include "tests/support/sound_trigger_writer.h"
#include "tests/support/sequence_bank_writer.h"
#include "tests/support/anim_bank_writer.h"
#include "tests/support/model_pack_writer.h"
#include "tests/support/sim_capture_builder.h"
#include "tests/support/stream_builder.h"
#include "tests/support/view_doubles.h"
#include "tests/support/xbe_builder.h"
#include "tests/support/course_camera_block.h"
#include "tests/support/terrain_records.h"
#include "tests/support/xiso_builder.h"
#include "host/common/bytes.h"
#include "replay/actor_grid.h"
#include "replay/ai_record.h"
#include "replay/replay_streams.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/generic_actor.h"
#include "tests/support/script_actor_rig.h"
#include "replay/contact_block.h"
#include "replay/demo_input.h"
#include "replay/legacy_replay.h"
#include "replay/replay_file.h"
#include "replay/track_block.h"
#include "fuzz/module_restore_world.h"
#include "fuzz/state_snapshot_world.h"
#include "fuzz/scene_snapshot_world.h"

static XisoInputFile text_file(const char* path, const char* text) {
  XisoInputFile f;
  f.path = path;
  f.data.assign(text, text + strlen(text));
  return f;
}

static std::vector<uint8_t> bytes_of(const char* text) { return std::vector<uint8_t>(text, text + strlen(text)); }

// Every archive form: each variant width, the compact form, trailers, nesting three deep, a
// member at offset 0 and a name without its NUL.
static bool write_archive_seeds(const std::string& dir) {
  std::vector<BigMember> members = {big_member("data/a.txt", "alpha"), big_member("B.TXT", "bravo"),
                                    big_member("empty", "")};
  bool ok = true;
  for (char v : std::string("F0123z")) {
    BigOptions o;
    o.variant = (uint8_t)v;
    o.trailer = v == '2';
    ok = ok && write_file_bytes(dir + "/variant_" + v + ".big", big_build(members, o));
  }
  BigOptions compact;
  compact.compact = true;
  compact.trailer = true;
  std::vector<uint8_t> inner = big_build({big_member("leaf", "deep")}, compact);
  std::vector<uint8_t> middle = big_build({big_member("x", "plain"), big_member("inner", inner)});
  ok = ok && write_file_bytes(dir + "/nested.big", big_build({big_member("middle", middle), big_member("z", "z")}));
  BigMember zero = big_member("zero", "");
  zero.offset = 0;
  zero.size = 16;
  BigMember open_name = big_member("open", "x");
  open_name.no_nul = true;
  ok = ok && write_file_bytes(dir + "/offset_zero.big", big_build({zero, big_member("b", "bee")}));
  ok = ok && write_file_bytes(dir + "/no_nul.big", big_build({big_member("a", "ay"), open_name}));
  return ok;
}

// Archive files as mounts read them: "BIGF" with and without a trailer, names that fold
// to the same name, a member at offset 0, a name without its NUL.
static bool write_mount_seeds(const std::string& dir) {
  BigOptions trailer;
  trailer.trailer = true;
  BigMember zero = big_member("zero", "");
  zero.offset = 0;
  zero.size = 16;
  BigMember open_name = big_member("open", "x");
  open_name.no_nul = true;
  return write_file_bytes(dir + "/plain.big",
                          big_build({big_member("data/a.txt", "alpha"), big_member("Dup.txt", "1"),
                                     big_member("dup.TXT", "2")})) &&
         write_file_bytes(dir + "/trailer.big", big_build({big_member("b", "bee"), zero}, trailer)) &&
         write_file_bytes(dir + "/no_nul.big", big_build({big_member("a", "ay"), open_name})) &&
         write_file_bytes(dir + "/empty.big", big_build({}, trailer));
}

// Streams with every command form, a compressed text, and a cut one.
static bool write_lz_seeds(const std::string& dir) {
  LzWriter w(0x11);
  w.literals(bytes_of("abcdefgh"));
  w.copy(8, 8);
  w.copy(1, 10);
  w.literals(bytes_of("xyz"));
  w.copy(3, 60);
  w.copy(2, 1028);
  w.literals(bytes_of("the end"));
  std::vector<uint8_t> forms = w.finish();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "snow ridge " + std::to_string(i % 17) + " ";
  std::vector<uint8_t> packed = lz_compress(bytes_of(text.c_str()));
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + (long)packed.size() / 2);
  return write_file_bytes(dir + "/forms.lz", forms) && write_file_bytes(dir + "/text.lz", packed) &&
         write_file_bytes(dir + "/cut.lz", cut);
}

// One edit of the structure-aware targets, aimed at a named region of the base.
static void edit(std::vector<uint8_t>* out, const FuzzBase& base, const char* region, uint8_t op, uint32_t offset,
                 uint8_t value) {
  size_t r = base.find(region);
  if (r == base.regions.size()) {
    fprintf(stderr, "no region %s\n", region);
    abort();
  }
  uint8_t e[FUZZ_EDIT_SIZE] = {(uint8_t)r, op, (uint8_t)offset, (uint8_t)(offset >> 8), (uint8_t)(offset >> 16),
                               (uint8_t)(offset >> 24), value};
  out->insert(out->end(), e, e + FUZZ_EDIT_SIZE);
}

// The pick of fuzz_edit_value that gives the sector number of a region.
static uint8_t sector_pick(const FuzzBase& base, const char* region) {
  size_t r = base.find(region);
  size_t n = base.regions.size();
  for (size_t k = r; 4 * k + 2 < 256; k += n)
    if (4 * k + 2 >= 10) return (uint8_t)(4 * k + 2);
  abort();
}

// The untouched image and package (every check passes), a directory entry pointed at
// another folder's table, changed contents and catalog entries, and executable edits.
static bool write_edit_seeds(const std::string& root) {
  FuzzBase image = fuzz_image_base();
  FuzzBase package = fuzz_package_base();
  FuzzBase exe = fuzz_executable_base();
  std::vector<uint8_t> s = {0};
  bool ok = write_file_bytes(root + "/media_edits/image.bin", s);
  edit(&s, image, "entry:data/Scripts", 2, 4, sector_pick(image, "table:data/config"));
  ok = ok && write_file_bytes(root + "/media_edits/shared_table.bin", s);
  s = {0};
  edit(&s, image, "data:readme.txt", 1, 0, 4);
  ok = ok && write_file_bytes(root + "/media_edits/content.bin", s);
  s = {0};
  edit(&s, image, "entry:readme.txt", 4, 8, 0xFF);
  ok = ok && write_file_bytes(root + "/media_edits/catalog_size.bin", s);
  s = {1};
  ok = ok && write_file_bytes(root + "/media_edits/package.bin", s);
  edit(&s, package, "name:readme.txt", 1, 12, 2);
  ok = ok && write_file_bytes(root + "/media_edits/package_name.bin", s);
  s = {1};
  edit(&s, package, "data:data/world/peak.wld", 1, 5000, 1);
  ok = ok && write_file_bytes(root + "/media_edits/package_content.bin", s);

  s.clear();
  ok = ok && write_file_bytes(root + "/xbe_edits/base.bin", s);
  edit(&s, exe, "certificate", 1, 8, 1);
  ok = ok && write_file_bytes(root + "/xbe_edits/title.bin", s);
  s.clear();
  edit(&s, exe, "section headers", 4, 8, 16);
  ok = ok && write_file_bytes(root + "/xbe_edits/section_size.bin", s);
  s.clear();
  edit(&s, exe, "font", 7, 0, 0xFF);
  ok = ok && write_file_bytes(root + "/xbe_edits/font.bin", s);
  return ok;
}

// Both font forms, the pixel-offset flag and the glyph 160 rule.
static bool write_font_seeds(const std::string& dir) {
  TestFontShape ffn;
  TestFontShape offset;
  offset.pixel_offset_flag = true;
  offset.glyphs = {{160, 1, 1}, {32, 2, 3}, {33, 1, 2}, {34, 1, 2}, {40, 1, 2}};
  TestFontShape plain;
  plain.ffn_magic = false;
  plain.width = 64;
  plain.height = 64;
  auto put = [&](const char* name, const std::string& bytes) {
    return write_file_bytes(dir + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };
  return put("small.ffn", font_build(ffn)) && put("offset.ffn", font_build(offset)) && put("error.font", font_build(plain));
}

// Each size rule with a picture that passes it: the header is mode, width, height.
static bool write_png_seeds(const std::string& dir) {
  struct Seed {
    const char* name;
    uint8_t mode;
    uint16_t width, height;
    uint32_t png_width, png_height;
  } seeds[] = {{"square.bin", 0, 16, 16, 32, 32}, {"scale.bin", 1, 8, 4, 32, 16}, {"exact.bin", 2, 12, 6, 12, 6}};
  bool ok = true;
  for (const Seed& s : seeds) {
    std::string png = png_build(s.png_width, s.png_height);
    std::vector<uint8_t> bytes = {s.mode, (uint8_t)s.width, (uint8_t)(s.width >> 8), (uint8_t)s.height,
                                  (uint8_t)(s.height >> 8)};
    bytes.insert(bytes.end(), png.begin(), png.end());
    ok = ok && write_file_bytes(dir + "/" + s.name, bytes);
  }
  return ok;
}

// The user-data files as the program writes them: the default settings.toml and one with
// every key (and one past the largest backup count), video.conf of every version from the
// defaults, and a media path of a file every system has.
static bool write_userdata_seeds(const std::string& dir) {
  bool ok = write_file_bytes(dir + "/settings_default.toml",
                             std::vector<uint8_t>(kUserSettingsDefaultText,
                                                  kUserSettingsDefaultText + kUserSettingsDefaultLength));
  ok = ok && write_file_bytes(dir + "/settings_all.toml",
                              bytes_of("[system]\nlanguage = \"de\"\n[video]\ninterface_style = \"remix\"\n[audio]\n"
                                       "output = \"mono\" # one speaker\n[input]\nrumble = false\n[storage]\n"
                                       "backup_count = 32\n"));
  VideoPreferences prefs;
  video_prefs_defaults(&prefs, 1280, 960);
  for (uint32_t version = 2; ok && version <= VIDEO_PREFS_VERSION; ++version) {
    char text[VIDEO_CONF_TEXT_SIZE];
    size_t length = 0;
    ok = video_prefs_format(&prefs, text, &length, version) == 0 &&
         write_file_bytes(dir + "/video" + std::to_string(version) + ".conf",
                          std::vector<uint8_t>(text, text + length));
  }
  // One past the largest backup count, refused.
  ok = ok && write_file_bytes(dir + "/settings_over.toml", bytes_of("[storage]\nbackup_count = 33\n"));
  return ok && write_file_bytes(dir + "/media.path", bytes_of("/bin/sh"));
}

// Text tables as the builder writes them: plain rows with a row past the count, remapped
// identifiers with an unpaired key, a table without rows, a front-end sized table, and the
// faults of a string at an odd offset and one left unterminated.
static bool write_loct_seeds(const std::string& dir) {
  LoctBuildShape plain;
  plain.rows = {{10, "ten"}, {20, "twenty", 9}, {30, "thirty"}};
  plain.sentinel = 40;
  LoctBuildShape remapped;
  remapped.remapped = true;
  remapped.rows = {{100, "a", 7}, {200, "b", 8}, {300, "c", 11}};
  remapped.pairs = {{7, 1}, {8, 0}};
  remapped.sentinel = 400;
  LoctBuildShape empty;
  empty.sentinel = 5;
  LoctBuildShape odd = plain;
  odd.odd_string = true;
  LoctBuildShape open_end = plain;
  open_end.unterminated_last = true;
  return write_file_bytes(dir + "/plain.loc", loct_build(plain)) &&
         write_file_bytes(dir + "/remapped.loc", loct_build(remapped)) &&
         write_file_bytes(dir + "/empty.loc", loct_build(empty)) &&
         write_file_bytes(dir + "/rows.loc", loct_build_rows(200, 24)) &&
         write_file_bytes(dir + "/odd.loc", loct_build(odd)) &&
         write_file_bytes(dir + "/unterminated.loc", loct_build(open_end));
}

// video.conf as the program writes it: the defaults in the oldest, a middle and the newest
// version, a full-screen record in the newest, and the newest cut short.
static bool write_video_conf_seeds(const std::string& dir) {
  VideoPreferences prefs;
  video_prefs_defaults(&prefs, 1280, 960);
  char text[VIDEO_CONF_TEXT_SIZE];
  size_t length = 0;
  bool ok = true;
  for (uint32_t version : {2u, 6u, (uint32_t)VIDEO_PREFS_VERSION}) {
    ok = ok && video_prefs_format(&prefs, text, &length, version) == 0 &&
         write_file_bytes(dir + "/defaults" + std::to_string(version) + ".conf", std::vector<uint8_t>(text, text + length));
  }
  ok = ok && write_file_bytes(dir + "/cut.conf", std::vector<uint8_t>(text, text + length / 2));
  VideoPreferences full = prefs;
  full.mode = 2;
  full.refresh = 60;
  full.format = 1;
  full.hash = 0x1234u;
  memcpy(full.name, "Display 1", 10);
  full.bounds_width = 1920;
  full.bounds_height = 1080;
  return ok && video_prefs_validate(&full) == 0 && video_prefs_format(&full, text, &length, VIDEO_PREFS_VERSION) == 0 &&
         write_file_bytes(dir + "/fullscreen.conf", std::vector<uint8_t>(text, text + length));
}

// Terrain patch records behind their control byte: a row of four flat patches side by side
// (their shared edges stitch) in a set of two grids with attributes, and the same row with
// attribute indices past the table in a set of one grid.
static bool write_terrain_patch_seeds(const std::string& dir) {
  auto row = [](bool past) {
    std::vector<uint8_t> bytes;
    const float along[3] = {1, 0, 0}, across[3] = {0, 1, 0};
    for (uint32_t i = 0; i < 4; ++i) {
      const float origin[3] = {100.0f * (float)i, 0, 0};
      TerrainRecordSpec spec = terrain_flat_spec(i << 8, origin, along, across, 100.0f);
      spec.attributes = true;
      for (uint32_t v = 0; v < 64; ++v) spec.attribute_indices[v] = (uint16_t)(past && i == 2 ? 16 + v : v % 16);
      const std::vector<uint8_t> r = terrain_record(spec);
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    return bytes;
  };
  std::vector<uint8_t> two = row(false), one = row(true);
  two.insert(two.begin(), (uint8_t)(0x80 | 1 << 4));
  one.insert(one.begin(), (uint8_t)0x80);
  return write_file_bytes(dir + "/row_two_grids.bin", two) && write_file_bytes(dir + "/attributes_past.bin", one);
}

// Voice reader sources behind their 32-byte description: a looping 6-channel region with a
// looping PCM16 mono voice over the same 1,200 bytes, a non-looping region that ends inside
// a read, and four ADPCM blocks played from the middle with a loop back to the first.
static bool write_voice_reader_seeds(const std::string& dir) {
  auto head = [](uint32_t frames, uint32_t last, uint32_t loop_start, uint32_t position, uint32_t last_sample,
                 uint32_t mono_loop_start, uint8_t flags) {
    std::vector<uint8_t> h(32, 0);
    const uint32_t words[6] = {frames, last, loop_start, position, last_sample, mono_loop_start};
    const uint32_t at[6] = {0, 4, 8, 12, 20, 24};
    for (uint32_t w = 0; w < 6; ++w)
      for (uint32_t b = 0; b < 4; ++b) h[at[w] + b] = (uint8_t)(words[w] >> (8 * b));
    h[16] = 7, h[17] = 100, h[18] = 3, h[19] = 250;  // commit sizes
    h[28] = flags;
    h[29] = 64, h[30] = 255, h[31] = 17;  // read sizes
    return h;
  };
  std::vector<uint8_t> pcm(1200);
  for (uint32_t i = 0; i < pcm.size(); ++i) pcm[i] = (uint8_t)(i * 37u);
  auto with = [](std::vector<uint8_t> h, const std::vector<uint8_t>& body) {
    h.insert(h.end(), body.begin(), body.end());
    return h;
  };
  // Four blocks of 64 played samples, each encoded from 65 frames (its last is the next
  // block's first).
  int16_t frames[257];
  for (int i = 0; i < 257; ++i) frames[i] = (int16_t)((i * 7919) % 60001 - 30000);
  const uint8_t index[1] = {20};
  std::vector<uint8_t> adpcm;
  for (int b = 0; b < 4; ++b) {
    const std::vector<uint8_t> block = adpcm_encode_block(1, frames + b * 64, index);
    adpcm.insert(adpcm.end(), block.begin(), block.end());
  }
  return write_file_bytes(dir + "/looping.bin", with(head(100, 99, 10, 5, 599, 20, 0x05), pcm)) &&
         write_file_bytes(dir + "/ends.bin", with(head(100, 80, 0, 70, 500, 0, 0x00), pcm)) &&
         write_file_bytes(dir + "/adpcm.bin", with(head(12, 11, 0, 0, 255, 0, 0x06), adpcm));
}

// Script module task tables behind their 68-byte description: two task entries with
// handlers in two chunks and two item records each, and the same module read as a challenge
// table of one entry; then handles naming a chunk past the table.
static bool write_script_tasks_seeds(const std::string& dir) {
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (uint32_t k = 0; k < 4; ++k) b[at + k] = (uint8_t)(v >> (8 * k));
  };
  auto module = [&](uint32_t far_chunk) {
    std::vector<uint8_t> m(512, 0);
    put32(m, 36, 64);   // challenge table
    put32(m, 44, 64);   // task table
    for (uint32_t e = 0; e < 2; ++e) {
      put32(m, 64 + 64 * e, 100 + e);             // id
      put32(m, 64 + 64 * e + 4, 2);               // items
      put32(m, 64 + 64 * e + 12, 0x000 | 0);      // handler 0: chunk 0 of row 0
      put32(m, 64 + 64 * e + 16, 1u << 8);        // handler 1: chunk 1
      put32(m, 64 + 64 * e + 20, far_chunk << 8);  // handler 2
      for (uint32_t k = 3; k < 13; ++k) put32(m, 64 + 64 * e + 12 + 4 * k, 0xFFFFFFFFu);
    }
    for (uint32_t i = 0; i < 4; ++i) {
      put32(m, 256 + 56 * i, 7 + i);
      put32(m, 256 + 56 * i + 4, 1u << 8);
      for (uint32_t k = 1; k < 13; ++k) put32(m, 256 + 56 * i + 4 + 4 * k, 0xFFFFFFFFu);
    }
    return m;
  };
  auto seed = [&](uint8_t flags, uint32_t far_chunk) {
    std::vector<uint8_t> h(68, 0);
    h[0] = flags;
    h[1] = 3;  // chunks
    put32(h, 4, 200), put32(h, 8, 210), put32(h, 12, 220);
    put32(h, 36, 256), put32(h, 40, 256 + 112);
    const std::vector<uint8_t> m = module(far_chunk);
    h.insert(h.end(), m.begin(), m.end());
    return h;
  };
  return write_file_bytes(dir + "/tasks.bin", seed(2 << 1, 2)) &&
         write_file_bytes(dir + "/challenges.bin", seed(1 | 1 << 1, 2)) &&
         write_file_bytes(dir + "/chunk_past.bin", seed(2 << 1, 5));
}

// Occluder records as the course world hands them over: one wall ahead of the origin seen
// from its back; walls ahead, beyond facing the camera, behind it and wider than the view;
// and 34, more than a view can hold as candidates.
static bool write_world_occluder_seeds(const std::string& dir) {
  const float u[3] = {500, 0, 0}, v[3] = {0, 0, 500}, wide[3] = {2000, 0, 0}, away[3] = {0, 1, 0},
              toward[3] = {0, -1, 0};
  auto wall = [&](float x, float y, const float* normal, const float* across) {
    const float c[3] = {x, y, 0};
    return occluder_record(c, across, v, normal);
  };
  std::vector<uint8_t> walls;
  for (const std::vector<uint8_t>& r : {wall(0, 1000, away, u), wall(0, 3000, toward, u), wall(0, -1000, away, u),
                                        wall(200, 600, away, wide)})
    walls.insert(walls.end(), r.begin(), r.end());
  std::vector<uint8_t> many;
  for (int i = 0; i < 34; ++i) {
    const std::vector<uint8_t> r = wall((float)(i * 50 - 800), (float)(1000 + i * 100), away, u);
    many.insert(many.end(), r.begin(), r.end());
  }
  return write_file_bytes(dir + "/one_wall.bin", wall(0, 1000, away, u)) && write_file_bytes(dir + "/walls.bin", walls) &&
         write_file_bytes(dir + "/many.bin", many);
}

// Course camera blocks: empty, a nested pair of code shots, every tracking selector and a
// fly-through, and a block cut inside its last record.
static bool write_course_camera_seeds(const std::string& dir) {
  auto cam = [](int32_t id, uint32_t volume, float x, float size) {
    CourseCameraBlockCamera c;
    c.id = id;
    c.volume_type = volume;
    c.centre[0] = x;
    c.extents[0] = c.extents[1] = c.extents[2] = size;
    c.enter = course_camera_code_shot(3, 0.5f);
    c.exit = course_camera_code_shot(42, 0.0f);
    return c;
  };
  std::vector<CourseCameraBlockCamera> special;
  for (uint32_t s = 0; s < 4; ++s) {
    CourseCameraBlockCamera c = cam((int32_t)s, s & 1, 1000.0f * (float)s, 300);
    c.enter = course_camera_tracking_shot(s, 1.0f);
    c.exit = course_camera_flyby_shot(2.0f, 100.0f);
    special.push_back(c);
  }
  std::vector<uint8_t> cut = course_camera_block(special);
  cut.resize(cut.size() - 6);
  return write_file_bytes(dir + "/empty.bin", course_camera_block({})) &&
         write_file_bytes(dir + "/nested.bin", course_camera_block({cam(1, 0, 0, 500), cam(2, 1, 0, 200)})) &&
         write_file_bytes(dir + "/feature_shot.bin", course_camera_block(special)) &&
         write_file_bytes(dir + "/cut.bin", cut);
}

// A slot's files as the store writes them: the metadata of a short and of the longest
// names, and "Data.zrn" signed for the user-data store.
static bool write_save_file_seeds(const std::string& dir) {
  uint8_t meta[SAVE_META_BUFFER_SIZE];
  size_t length = 0;
  const PlatformWChar name[] = u"Fuzz";
  bool ok = save_meta_compose(name, 4, meta, &length) == 0 &&
            write_file_bytes(dir + "/meta.xbx", std::vector<uint8_t>(meta, meta + length));
  // The longest name whose line fits the 140-unit window (the parse cuts it to 127
  // units), and one unit more, refused.
  PlatformWChar long_name[134];
  for (int i = 0; i < 133; ++i) long_name[i] = (PlatformWChar)('a' + i % 26);
  for (size_t units : {132u, 133u}) {
    long_name[units] = 0;
    ok = ok && save_meta_compose(long_name, units, meta, &length) == 0 &&
         write_file_bytes(dir + "/meta" + std::to_string(units) + ".xbx", std::vector<uint8_t>(meta, meta + length));
  }
  return ok && write_file_bytes(dir + "/data.zrn", save_signed_primary(save_pattern(1, 300)));
}

// Override files: a picture of each size rule at 4 x 4, and plain bytes.
static bool write_asset_seeds(const std::string& dir) {
  bool ok = true;
  const uint32_t sides[][2] = {{4, 4}, {8, 8}, {16, 16}};
  for (const auto& side : sides) {
    std::string png = png_build(side[0], side[1]);
    ok = ok && write_file_bytes(dir + "/png" + std::to_string(side[0]) + ".png",
                                std::vector<uint8_t>(png.begin(), png.end()));
  }
  return ok && write_file_bytes(dir + "/plain.bin", bytes_of("override"));
}

// Argument vectors with every option, in both cases, and a value option at the end.
static bool write_game_argument_seeds(const std::string& dir) {
  static const char kAll[] = "-track\0data/tracks/peak.trk\0-username\0rider\0-password\0secret\0-realfe\0-nohud";
  static const char kCase[] = "-TRACK\0C:\\x\\y.z.w\0-NoHud\0-USERNAME";
  return write_file_bytes(dir + "/all.args", std::vector<uint8_t>(kAll, kAll + sizeof kAll - 1)) &&
         write_file_bytes(dir + "/case.args", std::vector<uint8_t>(kCase, kCase + sizeof kCase - 1));
}

// One accepted call of each decoder: a swizzled and a linear 4 x 4 x 1 layout of 4-byte
// texels, a 4 x 2 picture of 4:2:2, a 4 x 4 image of each DXT kind and one DXT5 block.
static bool write_texdecode_seeds(const std::string& dir) {
  auto seed = [&](const std::string& name, std::vector<uint8_t> head, uint32_t destination, size_t source) {
    head.resize(12, 0);
    for (int i = 0; i < 4; ++i) head.push_back((uint8_t)(destination >> (8 * i)));
    for (size_t i = 0; i < source; ++i) head.push_back((uint8_t)(i * 37 + 11));
    return write_file_bytes(dir + "/" + name, head);
  };
  bool ok = seed("swizzled.bin", {0, 1, 4, 4, 1, 4}, 64, 64);
  ok = ok && seed("linear.bin", {0, 2, 4, 4, 1, 4, 16, 0, 64, 0, 0, 0}, 64, 64);
  ok = ok && seed("yuy2.bin", {1, 4, 0, 2, 0, 8, 0, 0, 0}, 32, 16);
  const uint8_t kinds[] = {1, 3, 5};
  for (uint8_t kind : kinds)
    ok = ok && seed("dxt" + std::to_string(kind) + ".bin", {2, kind, 4, 0, 4, 0, 16, 0, 0, 0}, 64, kind == 1 ? 8 : 16);
  return ok && seed("block5.bin", {3, 5, 16, 0, 0, 0}, 64, 16);
}

// ADPCM sample blocks: a mono and a stereo block encoded from a sweep by the test writer
// (low and high step indices), a block at the top step, and a damaged header of each kind.
static bool write_adpcm_block_seeds(const std::string& dir) {
  auto seed = [&](const std::string& name, uint8_t channels, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> bytes(1, channels);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return write_file_bytes(dir + "/" + name, bytes);
  };
  int16_t frames[130];
  for (int i = 0; i < 130; ++i) frames[i] = (int16_t)((i * 7919) % 60001 - 30000);
  const uint8_t low[2] = {0, 5}, high[2] = {70, 88};
  const std::vector<uint8_t> mono = adpcm_encode_block(1, frames, low);
  const std::vector<uint8_t> stereo = adpcm_encode_block(2, frames, high);
  AdpcmHeader top = {32000, 88, 0};
  uint8_t codes[64];
  for (int i = 0; i < 64; ++i) codes[i] = (uint8_t)(i % 16);
  std::vector<uint8_t> index89 = mono, reserved = stereo;
  index89[2] = 89;
  reserved[7] = 1;
  return seed("mono.bin", 1, mono) && seed("stereo.bin", 2, stereo) &&
         seed("top_step.bin", 1, adpcm_pack_block(1, &top, codes)) && seed("index89.bin", 1, index89) &&
         seed("reserved.bin", 2, reserved) && seed("three_channels.bin", 3, std::vector<uint8_t>(108, 0));
}

// Model part blocks: the sample block with every table, its tables sharing and
// overlapping data (equal delta offsets, aligned and misaligned index data, blend entries
// over each other) and one with 65 morph targets.
static bool write_model_seeds(const std::string& dir) {
  ModelTestBlock sample = model_test_sample();
  ModelTestLayout l;
  model_test_block(sample, &l);
  ModelTestBlock shared = sample;
  shared.morphs[1].offset = l.morph_data[0];
  shared.blends[1].offset = l.blend_data[0];
  ModelTestBlock meshes = sample;
  meshes.meshes.push_back(ModelTestMesh{{0}, {1, 2, 3}, -1, 0, -1, -1});
  meshes.meshes.push_back(ModelTestMesh{{1}, {0, 1}, -1, 0, -1, -1});
  ModelTestLayout ml;
  model_test_block(meshes, &ml);
  ModelTestBlock misaligned = meshes;
  meshes.meshes[1].offset = ml.mesh_data[0];
  misaligned.meshes[2].offset = ml.mesh_data[0] + 1;
  ModelTestBlock many = sample;
  many.morphs.resize(65);
  return write_file_bytes(dir + "/sample.bin", model_test_block(sample)) &&
         write_file_bytes(dir + "/shared.bin", model_test_block(shared)) &&
         write_file_bytes(dir + "/meshes.bin", model_test_block(meshes)) &&
         write_file_bytes(dir + "/misaligned.bin", model_test_block(misaligned)) &&
         write_file_bytes(dir + "/many_targets.bin", model_test_block(many));
}

// Model packs: parts of several channels with floats and remap tables, a plain part, a
// header-only part, and one that names its data past the end.
static bool write_model_pack_seeds(const std::string& dir) {
  ModelPackSpec rider;
  rider.parts = {model_pack_part("Head", 3, 4, 1), model_pack_part("body", 1, 6, 2), model_pack_part("board", 7, 2)};
  rider.parts[0].node_flags = {3, 1, 2, 0};
  ModelPackSpec odd;
  odd.parts = {model_pack_part("plain", 0, 2), model_pack_part("empty", 1, 0), model_pack_part("far", 2, 1)};
  odd.parts[0].compressed = false;
  odd.parts[1].empty = true;
  odd.parts[2].position = 4096;
  ModelPackSpec wide;
  for (uint8_t g = 0; g < 5; ++g) wide.parts.push_back(model_pack_part("g" + std::to_string(g), g, 12, 1));
  return write_file_bytes(dir + "/rider.bin", model_pack_bytes(rider)) &&
         write_file_bytes(dir + "/odd.bin", model_pack_bytes(odd)) &&
         write_file_bytes(dir + "/wide.bin", model_pack_bytes(wide));
}

// Texture files of a rider model: a shape container as it is, compressed, and a stream cut
// short.
static bool write_rider_texture_seeds(const std::string& dir) {
  ShpxTestImage image;
  image.data = shpx_test_pattern(64, 9);
  ShpxTestEntry entry;
  entry.block = shpx_image_block(image);
  ShpxTestFile file;
  file.entries = {entry, entry};
  file.entries[1].tag = "img1";
  std::vector<uint8_t> plain = shpx_file(file);
  std::vector<uint8_t> packed = lz_compress(plain);
  std::vector<uint8_t> cut(packed.begin(), packed.begin() + (long)(packed.size() / 2));
  return write_file_bytes(dir + "/plain.xsh", plain) && write_file_bytes(dir + "/packed.xsh", packed) &&
         write_file_bytes(dir + "/cut.xsh", cut);
}

// Shape containers: one image of every type (and an unlisted one) with mips, the swizzle
// flag, a stored data offset, long names after and before their block and compressed
// blocks; a looping chain and an unended name; one image block alone.
static bool write_shpx_seeds(const std::string& dir) {
  auto image = [](uint8_t type, int32_t w, int32_t h, uint32_t mips) {
    ShpxTestImage t;
    t.type = type;
    t.width = w;
    t.height = h;
    t.mips = mips;
    return t;
  };
  ShpxTestImage swizzled = image(0x78, 8, 8, 2);
  swizzled.swizzled = true;
  ShpxTestImage offset = image(0x7E, 4, 4, 1);
  offset.data_offset = true;
  offset.gap = 4;
  ShpxTestImage packed = image(0x6D, 8, 4, 2);
  packed.data.assign(shpx_test_chain_bytes(0x6D, 8, 4, 2), 0x5A);
  packed.compress = true;
  ShpxTestImage packed_offset = offset;
  packed_offset.compress = true;
  std::vector<ShpxTestImage> images = {image(0x7D, 8, 4, 3), swizzled, offset, image(0x60, 4, 4, 3),
                                       image(0x61, 8, 8, 1), image(0x62, 4, 8, 2), image(0x68, 6, 2, 1),
                                       image(0x63, 2, 2, 1), packed, packed_offset};
  ShpxTestFile all;
  for (size_t i = 0; i < images.size(); ++i) {
    ShpxTestEntry e;
    e.tag = "im" + std::to_string(i);
    e.block = shpx_image_block(images[i]);
    if (i == 1) e.long_name = "long_name_after";
    if (i == 2) {
      e.long_name = "long_name_before";
      e.name_before = true;
      e.extra_blocks = 1;
    }
    all.entries.push_back(e);
  }
  ShpxTestFile loop;
  loop.entries.push_back(all.entries[0]);
  loop.entries[0].loop = true;
  loop.entries[0].extra_blocks = 2;
  ShpxTestFile open_name;
  open_name.entries.push_back(all.entries[3]);
  open_name.entries[0].long_name = "unended";
  open_name.entries[0].name_unterminated = true;
  return write_file_bytes(dir + "/types.xsh", shpx_file(all)) && write_file_bytes(dir + "/loop.xsh", shpx_file(loop)) &&
         write_file_bytes(dir + "/open_name.xsh", shpx_file(open_name)) &&
         write_file_bytes(dir + "/empty.xsh", shpx_file(ShpxTestFile{})) &&
         write_file_bytes(dir + "/block.bin", shpx_image_block(packed_offset));
}

// The three save records as their builders write them from the saves target's profile.
// (The replay headers' words are arbitrary.)
static bool write_save_record_seeds(const std::string& dir) {
  std::vector<uint8_t> catalogue_bytes = bolt_on_file_build(bolt_on_standard_spec());
  BoltOnCatalogue catalogue = {};
  if (bolt_on_catalogue_parse(&catalogue, catalogue_bytes.data(), catalogue_bytes.size()) != GAMEDATA_OK) return false;
  ProfileState* profile = (ProfileState*)calloc(1, sizeof(ProfileState));
  SessionState* session = (SessionState*)calloc(1, sizeof(SessionState));
  bool ok = profile && session;
  if (ok) profile_init_defaults(profile);
  for (uint32_t m = 0; ok && m < PROFILE_MODES; ++m)
    for (uint32_t r = 0; ok && r < RIDER_COUNT; ++r)
      ok = bolt_on_selection_build(&profile->careers[m][r].selection, &catalogue, r) == GAMEDATA_OK;
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  int error = 0;
  ok = ok && save_record_build_game(profile, session, 1, &data, &length, &error) == 1 &&
       write_file_bytes(dir + "/game_built.bin", std::vector<uint8_t>(data, data + length));
  GameOptions options = {};
  static HighScoreTables scores;
  ok = ok && save_record_build_options(&options, &scores, profile, session, &data, &length, &error) == 1 &&
       write_file_bytes(dir + "/options_built.bin", std::vector<uint8_t>(data, data + length));
  // Replay headers of one player and of two (player 1 on rider 3).
  const uint32_t words[SAVE_REPLAY_WORDS] = {1, 2, 3, 4, 5, 6, 7, 8};
  ok = ok && save_record_build_replay_header(profile, words, session, &data, &length, &error) == 1 &&
       write_file_bytes(dir + "/replay_built1.bin", std::vector<uint8_t>(data, data + length));
  if (ok) profile->players[1].character = 3;
  ok = ok && save_record_build_replay_header(profile, words, session, &data, &length, &error) == 1 &&
       write_file_bytes(dir + "/replay_built2.bin", std::vector<uint8_t>(data, data + length));
  if (session) free(session->last_record);
  for (uint32_t m = 0; profile && m < PROFILE_MODES; ++m)
    for (uint32_t r = 0; r < RIDER_COUNT; ++r) bolt_on_selection_release(&profile->careers[m][r].selection);
  free(profile);
  free(session);
  bolt_on_catalogue_free(&catalogue, nullptr);
  return ok;
}

// The replay records of the actor_replay target, each behind the byte that chooses its
// reader, written over the same fresh rigs the target reads them in: a scrolled conveyor,
// ribbons of 16 and 3 segments, a hinged prop of the target's two-part model, and the slot
// job with three objects in two slots (and with none, and that one with a slot of 60
// objects and of 61).
static bool write_actor_replay_seeds(const std::string& dir) {
  auto put = [&](const std::string& name, uint8_t reader, const std::vector<uint8_t>& record) {
    std::vector<uint8_t> bytes = {reader};
    bytes.insert(bytes.end(), record.begin(), record.end());
    return !record.empty() && write_file_bytes(dir + "/" + name, bytes);
  };
  bool ok = true;
  {
    ConveyorRig c;
    Actor* a = c.make(0.3f, -2.5f, 75.0f);
    for (int i = 0; a && i < 3; ++i) conveyor_update(a);
    MemoryStream s;
    ok = ok && a && conveyor_replay_write(a, &s) == 0 && put("conveyor.rec", 0, s.bytes);
    if (a) conveyor_retire(&a);
  }
  for (int32_t n : {16, 3}) {
    RibbonRig r;
    Actor* a = r.make(n);
    MemoryStream s;
    ok = ok && a && ribbon_replay_write(a, &s) == 0 && put("ribbon" + std::to_string(n) + ".rec", 1, s.bytes);
    if (a) ribbon_retire(&a);
  }
  {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static const PropModelPart kParts[2] = {{nullptr, kIdentity, -1}, {nullptr, kIdentity, 0}};
    static const PropModel kModel = {kParts, 2, 2};
    ScriptActorRig rig;
    RecordStreamDouble streams;
    HingedPropParams params;
    hinged_prop_params_default(&params);
    Actor* a = nullptr;
    MemoryStream s;
    ok = ok && hinged_prop_create(&a, &rig.context, rig.object(), &kModel, &params) == 0 &&
         hinged_prop_replay_write(a, rig.context.spawn, &s) == 0 && put("hinged_prop.rec", 2, s.bytes);
    if (a) prop_actor_retire(&a);
  }
  for (int fill = 0; fill < 2; ++fill) {
    RecordStreamDouble streams;
    SlotJobRig rig;
    WorldObject* o[4];
    for (WorldObject*& x : o) x = rig.object();
    if (fill) {
      ok = ok && rig.add(o[0], wave_params_lively()) == 0 && rig.add(o[1], wave_params_lively()) == 0 &&
           rig.add(o[2], wave_params_lively(1.0f)) == 0;
    }
    MemoryStream s;
    ok = ok && slot_job_save(rig.job(), &s) == 0 && put(fill ? "slot_job3.rec" : "slot_job0.rec", 3, s.bytes);
    // The empty job with its first slot at the most objects a slot holds, and one more.
    for (uint32_t count = WAVE_SLOT_OBJECTS; ok && !fill && count <= WAVE_SLOT_OBJECTS + 1; ++count) {
      std::vector<uint8_t> bytes = s.bytes;
      bytes[92] = (uint8_t)count;
      bytes.insert(bytes.begin() + WAVE_SLOT_RECORD_SIZE, 4 * count, 0);
      ok = put("slot_job_count" + std::to_string(count) + ".rec", 3, bytes);
    }
    rig.teardown();
  }
  return ok;
}

// The three game databases: the standard catalogue, one with links, exclusive and cascade
// items and name templates, a rewards table with rows of every width, a character database.
static bool write_gamedata_seeds(const std::string& dir) {
  BoltOnFileSpec rules;
  rules.id_count = 16;
  auto item = [](uint16_t id, int16_t parent, uint32_t flags, int16_t price, const char* name) {
    BoltOnItem it;
    it.id = id;
    it.parent = parent;
    it.flags = flags;
    it.price = price;
    it.category = 1;
    it.strings = {name, "two"};
    return it;
  };
  rules.items = {item(1, -1, 1, -1, "A$$.x"), item(2, -1, 1, 0, "bcde"), item(3, -1, 8, 100, "f$"),
                 item(4, 3, 8, 100, "gh"), item(5, 4, 0, 0, "ij")};
  rules.links = {{0, 1, 1, 2, 0, 3, 1}, {0, 1, 0, -1, 0, 3, 0}, {0, 3, 1, -1, 0, 5, 1}};
  rules.companions = {{0, 0, 0, 1, 2}};
  rules.defaults = {{0, 0, 0, 0, 2}};
  RewardFileBuilder rewards;
  uint32_t a = rewards.str("alpha"), b = rewards.str("bravo");
  rewards.table(0, {{a, b, 0}});
  rewards.table(2, {{b, a}});
  rewards.table(9, {}, 3);
  rewards.table(6, {{a, 0, b, 7}});
  return write_file_bytes(dir + "/standard_catalogue.dat", bolt_on_file_build(bolt_on_standard_spec())) &&
         write_file_bytes(dir + "/rules_catalogue.dat", bolt_on_file_build(rules)) &&
         write_file_bytes(dir + "/rewards.dat", rewards.finish()) &&
         write_file_bytes(dir + "/characters.dbl", character_database_build(character_standard_names()));
}

// Chunk streams behind the five bytes the stream target reads first (ring size step, end
// tag, channel rule, second channel on or off): mixed tags through many wraps, an end of
// data by size, a chunk shorter than its header, a chunk too big for the smallest ring.
static bool write_stream_seeds(const std::string& dir) {
  const uint32_t end = 0x1234;
  auto with_head = [&](uint8_t ring_step, uint8_t rule, uint8_t second, const StreamBuilder& b) {
    std::vector<uint8_t> out = {ring_step, (uint8_t)end, (uint8_t)(end >> 8), rule, second};
    out.insert(out.end(), b.bytes.begin(), b.bytes.end());
    return out;
  };
  StreamBuilder mixed;
  for (uint32_t n = 0; n < 40; ++n) mixed.chunk(0x4D + (n % 3) * 0x100, (n * 37) % 700, n);
  mixed.chunk(end, 4, 40);
  StreamBuilder wraps;
  const uint32_t tags[] = {0x4D, 0x4353, 0x99};
  for (uint32_t n = 0; n < 120; ++n) wraps.chunk(tags[(n * 7) % 3], (n * 613) % 1800, n);
  wraps.chunk(end, 4, 120);
  StreamBuilder end_of_data;
  end_of_data.chunk(0x41, 100, 0);
  end_of_data.header(0, 0xFFFFFFFF);
  end_of_data.chunk(0x41, 5, 1);
  end_of_data.chunk(end, 0, 2);
  StreamBuilder short_chunk;
  short_chunk.chunk(0x4D, 10, 0);
  short_chunk.header(0x4D, 7);
  short_chunk.chunk(end, 0, 1);
  StreamBuilder big_chunk;
  big_chunk.chunk(0x4D, 6000, 0);
  big_chunk.chunk(end, 0, 1);
  return write_file_bytes(dir + "/mixed", with_head(0, 0x4D, 1, mixed)) &&
         write_file_bytes(dir + "/wraps", with_head(0, 0x4D, 1, wraps)) &&
         write_file_bytes(dir + "/end_of_data", with_head(3, 0x41, 0, end_of_data)) &&
         write_file_bytes(dir + "/short_chunk", with_head(0, 0x4D, 1, short_chunk)) &&
         write_file_bytes(dir + "/big_chunk", with_head(0, 0x4D, 1, big_chunk));
}

// Input capture records: a channel with nothing read yet, one with its current frame and
// nothing pending, and one with a prepared frame and samples pending on two pads.
static bool write_input_capture_seeds(const std::string& dir) {
  struct Seed {
    const char* name;
    uint32_t pushed, committed;
    bool prepare;
  } seeds[] = {{"unread.zdi", 0, 0, false}, {"current.zdi", 4, 4, false}, {"pending.zdi", 12, 6, true}};
  bool ok = true;
  for (const Seed& seed : seeds) {
    InputChannelRig rig;
    ok = ok && input_channel_rig_open(&rig) == 0 && input_channel_rig_push(&rig, 1000000000, seed.pushed, 0x9) == 0 &&
         input_channel_rig_steps(rig.channel, UINT64_MAX, seed.committed) == 0;
    InputFrameLease lease = {};
    if (ok && seed.prepare) {
      ok = input_frame_acquire_next(rig.channel, UINT64_MAX, &lease) == 0 && input_frame_release(rig.channel, &lease) == 0;
    }
    InputFrameCapture* capture = static_cast<InputFrameCapture*>(calloc(1, sizeof(InputFrameCapture)));
    uint8_t* record = nullptr;
    size_t size = 0;
    ok = ok && capture != nullptr && input_frame_channel_capture(rig.channel, 1100000000, capture) == 0 &&
         input_frame_capture_write(capture, &record, &size) == 0 &&
         write_file_bytes(dir + "/" + seed.name, std::vector<uint8_t>(record, record + size));
    free(record);
    free(capture);
    input_channel_rig_close(&rig);
  }
  return ok;
}

// Step capture records: a computer rider alone, two pad riders on two channels with
// pending packets, and a pad rider beside a replay rider.
static bool write_sim_capture_seeds(const std::string& dir) {
  TestInputMap map;
  test_input_map_build(&map, 5, 12);
  SimCapturePtr seeds[3] = {sim_capture_make(1, 0, 0), sim_capture_make(2, 2, 3), sim_capture_make(2, 1, 2)};
  sim_capture_player_set(seeds[2].get(), 1, 4, SIM_CHANNEL_REPLAY, -1, &map.map, 3, true);
  const char* names[3] = {"computer.zcg", "two_pads.zcg", "replay.zcg"};
  bool ok = true;
  for (int i = 0; i < 3; ++i) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    ok = ok && sim_step_capture_write(seeds[i].get(), &bytes, &size) == 0 &&
         write_file_bytes(dir + "/" + names[i], std::vector<uint8_t>(bytes, bytes + size));
    free(bytes);
  }
  return ok;
}

// Actor class records as their writers give them, in a world whose objects sit in table 0
// from slot 0: anchored and hanging chains of 3, 4, 8 and 9 nodes, some with motion.
static bool write_actor_record_seeds(const std::string& dir) {
  struct Seed {
    uint32_t variant, count;
    bool moving;
    const char* name;
  };
  const Seed seeds[] = {{CHAIN_ANCHORED, 3, false, "anchored3.rec"}, {CHAIN_HANGING, 4, false, "hanging4.rec"},
                        {CHAIN_ANCHORED, 8, true, "anchored8.rec"},  {CHAIN_HANGING, 9, true, "hanging9.rec"}};
  bool ok = true;
  for (const Seed& seed : seeds) {
    ChainRig rig;
    Actor* chain = rig.spawn(seed.variant, seed.count);
    if (!chain) return false;
    if (seed.moving) {
      ControllerContact contact = {};
      contact.point[0] = 150.0f;
      contact.point[3] = 1.0f;
      contact.segment = 1;
      contact.parameter = 0.5f;
      const float push[4] = {20, 40, -10, 0};
      ok = ok && chain_contact_apply(chain, &contact, push, 1.0f) == 0 && chain_update(chain, 1.0f / 60.0f) == 0 &&
           chain_contact_apply(chain, &contact, push, 1.0f) == 0;
    }
    MemoryStream stream;
    ok = ok && chain_replay_write(chain, &stream) == 0 && write_file_bytes(dir + "/" + seed.name, stream.bytes);
  }
  // The class records of the kind-7 actors, each on the object of slot 0 of a plain model.
  RecordStreamDouble streams;
  const uint32_t classes[] = {GENERIC_CLASS_COUNTER, GENERIC_CLASS_PUSH, GENERIC_CLASS_BREAK, GENERIC_CLASS_MARKER16,
                              GENERIC_CLASS_MARKER19, GENERIC_CLASS_FADE};
  for (uint32_t klass : classes) {
    ScriptActorRig rig;
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    int rc = ZARN_EINVAL;
    if (klass == GENERIC_CLASS_COUNTER) {
      rc = sequence_counter_create(&a, &rig.context, o, 5);
      if (rc == 0) rc = sequence_counter_message(a, 500, 2.0f);
    } else if (klass == GENERIC_CLASS_PUSH) {
      PushZoneParams p = {1, 2.0f, 0.5f, 36.0f, {0.0f, 1.0f, 0.0f}};
      rc = push_zone_create(&a, &rig.context, o, &p);
    } else if (klass == GENERIC_CLASS_BREAK) {
      BreakApartParams p = {};
      p.end_mode = 1;
      p.gravity = 1.0f;
      p.life = 2.0f;
      p.spin = 90.0f;
      p.fade_time = 0.5f;
      p.source = WORLD_HANDLE_SELF;
      p.source_part = -1;
      rc = break_apart_create(&a, &rig.context, o, &p, nullptr);
    } else if (klass == GENERIC_CLASS_FADE) {
      FadeParams p = {7, 3, 2.0f, 5.0f};
      rc = fade_create(&a, &rig.context, o, &p);
    } else {
      rc = actor_generic_spawn(&a, &rig.context, o, klass);
    }
    int wrc = -1;
    std::vector<uint8_t> bytes = rc == 0 ? class_record_of(a, &wrc) : std::vector<uint8_t>();
    ok = ok && wrc == 0 && write_file_bytes(dir + "/class" + std::to_string(klass) + ".rec", bytes);
    rig.retire_everything();
  }
  // The basic actors and an impulse prop, on the object of slot 0.
  const uint32_t live_classes[] = {BASIC_CLASS_TAKEOVER, BASIC_CLASS_EMITTER, BASIC_CLASS_PLAIN, IMPULSE_PROP_CLASS};
  for (uint32_t klass : live_classes) {
    ImpulseSwayRig rig(0);
    WorldObject* o = rig.object();
    Actor* a = nullptr;
    int rc = ZARN_EINVAL;
    if (klass == IMPULSE_PROP_CLASS) {
      ImpulsePropParams q = impulse_params(40.0f, 2.0f, 30.0f, 1.5f, 0.25f, 0.5f);
      rc = impulse_prop_create(&a, &rig.context, o, &q);
    } else {
      rc = basic_actor_create(&a, &rig.context, o, 0, 0, klass);
      if (rc == 0) reinterpret_cast<BasicActor*>(a)->life = 120;
    }
    int wrc = -1;
    std::vector<uint8_t> bytes = rc == 0 ? class_record_of(a, &wrc) : std::vector<uint8_t>();
    ok = ok && wrc == 0 && write_file_bytes(dir + "/class" + std::to_string(klass) + ".rec", bytes);
    rig.retire_everything();
  }
  // The same owners carrying an attachments set with one of each part (the controller
  // following the object of slot 1, the spline of spline slot 0), their block written by
  // the replays' test double; the impulse prop once more without texture and emitter.
  AttachmentRecordDouble blocks;
  struct Attached {
    uint32_t klass;
    bool full;
    const char* name;
  };
  const Attached attached[] = {{BASIC_CLASS_TAKEOVER, true, "attached0.rec"},
                               {BASIC_CLASS_EMITTER, true, "attached13.rec"},
                               {BASIC_CLASS_PLAIN, true, "attached17.rec"},
                               {IMPULSE_PROP_CLASS, true, "attached14.rec"},
                               {IMPULSE_PROP_CLASS, false, "attached14_plain.rec"}};
  for (const Attached& seed : attached) {
    AttachedWorld w;
    Actor* a = attached_owner_make(w, seed.klass);
    int wrc = -1;
    std::vector<uint8_t> bytes;
    if (a && attached_owner_dress(w, seed.full, seed.full) == 0) bytes = attached_owner_write(w, a, &wrc);
    ok = ok && wrc == 0 && write_file_bytes(dir + "/" + seed.name, bytes);
  }
  // The hidden spline set over the fuzz world's four splines of table 0: none hidden, and
  // three in entries 0, 2 and 3 (the second shown again).
  for (int hidden = 0; hidden < 2; ++hidden) {
    ScriptActorRig rig;
    const ActorKindOps* before = actor_kind_ops_install(HIDDEN_SPLINE_KIND, hidden_spline_kind_ops());
    const float start[3] = {0, 0, 0}, step[3] = {10, 0, 0};
    HiddenSplineSet* set = nullptr;
    ok = ok && hidden_spline_set_create(&set, &rig.registry) == 0;
    for (uint32_t i = 0; ok && i < 4; ++i) {
      uint32_t h = rig.world.add_spline(3, start, step);
      if (hidden) ok = hidden_spline_switch(set, h, world_handle_spline(&rig.world.context, h), &rig.world.octree, 0) == 0;
    }
    if (hidden)
      ok = ok && hidden_spline_switch(set, 0x100, world_handle_spline(&rig.world.context, 0x100), &rig.world.octree, 1) == 0;
    std::vector<uint8_t> record(HIDDEN_SPLINE_RECORD_SIZE);
    uint64_t size = 0;
    ok = ok && hidden_spline_set_replay_write(set, record.data(), record.size(), &size) == 0 &&
         write_file_bytes(dir + (hidden ? "/hidden_splines3.rec" : "/hidden_splines0.rec"), record);
    if (set) hidden_spline_set_retire(set);
    actor_kind_ops_install(HIDDEN_SPLINE_KIND, before);
  }
  return ok;
}

// Input map trees: parts between zero bytes are the root map and the files it includes.
static bool write_input_map_seeds(const std::string& dir) {
  std::string includes = "#include \"f1.map\"\nCruiseTurn = a;\n";
  includes += '\0';
  includes += "a = button1 ? max(button2, 0.5) : -button3; // note\n#include \"f2.map\"\n";
  includes += '\0';
  includes += "/* b */ JumpHeld = atan2(1, 2) * button4.held + 1.5f;\nTrick1 = button10.pressed && !padtype;\n";
  // Byte 1 first: the two maps of the set, loaded through a file service.
  std::string set = "\x01" + test_input_map_text(3, 205);
  set += '\0';
  set += "CruiseTurn = button1 - button2;\n";
  const std::pair<const char*, std::string> seeds[] = {
      {"actions.map", test_input_map_text(3, 205)},
      {"includes.map", includes},
      {"errors.map", "a = ; b = 1e; c = button999; White = config1;\n# 12 \"x\"\nBlack = (((1)));\n"},
      {"self.map", "#include \"input.map\"\n"},
      {"set.map", set},
  };
  bool ok = true;
  for (const auto& seed : seeds) {
    ok = ok && write_file_bytes(dir + "/" + seed.first, std::vector<uint8_t>(seed.second.begin(), seed.second.end()));
  }
  return ok;
}

// Script host readers: byte 0 picks the reader (0 filter table, 1 master table with byte 1
// splitting master from debug bytes, 2 curve track, 3 and 4 event tracks of kind 1 and 2).
static bool write_script_host_seeds(const std::string& dir) {
  struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint32_t v) {
      b.push_back((uint8_t)v);
      return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& f32(float v) {
      uint32_t w;
      memcpy(&w, &v, 4);
      return u32(w);
    }
  };
  Bytes filter;
  filter.u8(0).u32(2).u32(2).u32(20).u32(0).u32(0);
  for (int r = 0; r < 2; ++r) {
    filter.u32((uint32_t)r + 1).u16(0x0006);
    for (int j = 1; j < 21; ++j) filter.u16(j == 5 ? 0xFFFF : 0);
    filter.u16(0);
  }
  Bytes master;
  master.u8(1).u8(0).u32(2).u32(5).u32(100).u32(0).u32(1).u32(200).u32(6);
  const char names[] = "first\0second";
  for (char c : names) master.u8((uint8_t)c);
  master.b[1] = 175;  // splits the 41 bytes after it at 28: the master file, then the names
  Bytes curve;
  curve.u8(2).u32(2).u16(22).u16(0).f32(0).f32(1).f32(2).f32(1).u16(0xAB);
  curve.u16(20).u16(10).f32(0).f32(0).f32(1).f32(50);
  Bytes event1;
  event1.u8(3).u16(2).u16(2).u16(24).u16(0).u16(0).u16(5).u32(11).u32(0).f32(1).u32(7);
  event1.u16(26).u16(1).u16(4).u16(9).u32(22).u32(10).f32(2).u32(7).u16(0x1234);
  Bytes event2;
  event2.u8(4).u16(2).u16(1).u16(16).u16(0).u16(1).u16(9).u32(1).u32(3).u16(16).u16(0).u16(1).u16(9).u32(2).u32(3);
  // The same readers over the files the tests' script archive writer makes.
  std::vector<uint8_t> written = {0};
  std::vector<uint8_t> groups = script_filter_bytes({{{0, {0x0006}}, {1, {}}, {2, {0, 0, 1 << 9}}}, {}, {{3, {-1}}}});
  written.insert(written.end(), groups.begin(), groups.end());
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> debug = script_master_debug_bytes({"intro", "finish", "third"}, &offsets);
  std::vector<uint8_t> masters = script_master_bytes({{4, 100, offsets[0]}, {2, 101, offsets[1]}, {2, 102, offsets[2]}});
  std::vector<uint8_t> master_written = {1, 0};
  master_written.insert(master_written.end(), masters.begin(), masters.end());
  master_written.insert(master_written.end(), debug.begin(), debug.end());
  // Byte 1 splits the bytes after it: the master file first, then the names.
  const size_t rest = master_written.size() - 2;
  master_written[1] = (uint8_t)((masters.size() * 255 + rest - 1) / rest);
  return write_file_bytes(dir + "/filter.bin", filter.b) && write_file_bytes(dir + "/master.bin", master.b) &&
         write_file_bytes(dir + "/filter_written.bin", written) &&
         write_file_bytes(dir + "/master_written.bin", master_written) &&
         write_file_bytes(dir + "/curve.bin", curve.b) && write_file_bytes(dir + "/event1.bin", event1.b) &&
         write_file_bytes(dir + "/event2_clash.bin", event2.b);
}

// Chunks for the script target: byte 0 counts the native answer bytes that follow, then
// the chunk. Arithmetic and loops, tables, nested calls, native calls (47 among them) and
// a header that breaks a rule.
static bool write_script_chunk_seeds(const std::string& dir) {
  std::vector<std::pair<const char*, LunAsm>> programs;
  LunAsm loop;
  loop.function().load_int(2, 0).load_int(3, 10).load_int(4, 1).load_float(5, 0.5f);
  const uint32_t top = loop.here();
  loop.op_abc_imm("forstep", 2, 3, 4, top + 3).jump("jmp", 0, top + 5).op("add", 5, 5, 4).jump("jmp", 0, top);
  loop.op("div", 6, 5, 2).op("mod", 7, 3, 4).op("lt", 6, 5, 3).op("ret", 5);
  programs.push_back({"loop.bin", loop});
  LunAsm tables;
  tables.function().op("tnew", 2).load_int(3, 1).load_id(4, 7).op("tappend", 2, 3, 4).op("tset", 2, 4, 3);
  tables.op("tget", 5, 2, 4).op("eq", 6, 5, 3).jump("jf", 6, 0).op("ret", 2);
  programs.push_back({"tables.bin", tables});
  LunAsm calls;
  calls.function().op_imm("ldfn", 2, 1).load_int(3, 4).op("call", 4, 2, 3).op("ret", 4);
  calls.function().load_int(2, 1).op("sub", 3, 1, 2).op_imm("ldfn", 4, 1).jump("jf", 3, 13).op("call", 5, 4, 3);
  calls.op("ret", 1);
  programs.push_back({"calls.bin", calls});
  LunAsm natives;
  natives.function(4).load_int(2, 3).op("push", 1, 2).op_imm("pushint", 2, 9).op("pushbf", 3, 4).op("native", 3, 12, 3);
  natives.op("native", 4, 47, 0).op("not", 5, 4).op("neg", 6, 3).op("ret", 3);
  programs.push_back({"natives.bin", natives});
  bool ok = true;
  const uint8_t answers[] = {8, 0x01, 0x42, 0x20, 0x03, 0x7F, 0x00, 0x10, 0x41};
  for (const auto& p : programs) {
    std::vector<uint8_t> bytes(answers, answers + sizeof answers);
    const std::vector<uint8_t> chunk = p.second.bytes();
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    ok = ok && write_file_bytes(dir + "/" + p.first, bytes);
  }
  LunLayout broken;
  broken.back_link[1] = 0;
  std::vector<uint8_t> bad = {0};
  const std::vector<uint8_t> chunk = calls.bytes(broken);
  bad.insert(bad.end(), chunk.begin(), chunk.end());
  return ok && write_file_bytes(dir + "/broken.bin", bad);
}

// Script master blobs from the writer: one with every track type and a kind-5 element,
// one without groups, and one whose group reads an element count of 0 as one element.
static bool write_script_master_seeds(const std::string& dir) {
  MasterBlobBytes full;
  full.master_index = 1;
  full.entry_fade = {2, 1, 10, 5, 10};
  full.exit_fade = {3, 0, 0, 4, 8};
  full.extra = {1, 2, 3, 4};
  MasterElementBytes tracks;
  tracks.length = 60;
  tracks.payload = {9, 9};
  tracks.tracks.push_back({0, script_curve_track_bytes({{0, 1.0f, 0.5f, 0.0f, 2.0f}, {30, 2.0f, 0.0f, 0.0f, 1.0f}})});
  tracks.tracks.push_back({1, script_event_track_bytes(1, 2, {{0, 0, 10, 3, 5, 1.0f, 10}, {1, 4, 20, 4, 0, 2.0f, 16}})});
  tracks.tracks.push_back({2, script_event_track_bytes(2, 1, {{0, 2, 9, 7}})});
  tracks.tracks.push_back({3, script_timed_list_bytes(3, {{0, 1, {5}}, {0, 2, {}}, {7, 3, {1, 2, 3}}, {40, 4, {}}})});
  tracks.tracks.push_back({4, {0, 0, 0, 0}});
  MasterElementBytes kind5;
  kind5.kind = 5;
  kind5.length = 12;
  const uint32_t words[6] = {1, 2, 3, 4, 5, 6};
  kind5.payload = script_master_kind5_block(2, 1, 0x0101, 7, words);
  kind5.tracks.push_back({3, script_timed_list_bytes(1, {{3, 9, {}}})});
  full.groups.push_back({{tracks, kind5}});
  full.groups.push_back({{kind5}});
  MasterBlobBytes empty;
  MasterBlobBytes zero_count;
  zero_count.master_index = 2;
  MasterGroupBytes g;
  g.elements.push_back(tracks);
  g.count_field = 0;
  zero_count.groups.push_back(g);
  return write_file_bytes(dir + "/full.bin", script_master_blob(full)) &&
         write_file_bytes(dir + "/empty.bin", script_master_blob(empty)) &&
         write_file_bytes(dir + "/zero_count.bin", script_master_blob(zero_count));
}

// Replay snapshots of the target's course, written by the snapshot writer: an idle
// instance, a busy one (tasks in both lists with argument tables, nested tables, function
// values, queued events, triggers and a deferred request) and the busy one cut short.
static bool write_script_snapshot_seeds(const std::string& dir) {
  std::vector<uint8_t> idle, busy;
  for (int which = 0; which < 2; ++which) {
    SnapshotStreamDouble s;
    s.install();
    ScriptCourse c;
    if (!script_snapshot_course_open(&c, &s)) return false;
    if (which == 1) {
      ScriptInstance& in = c.in;
      const uint8_t payload[8] = {3, 1, 4, 1, 5, 9, 2, 6};
      script_event3_post(&in, payload);
      script_event0_post(&in, 0x000001FFu);
      in.triggers[2] = {5, 4, 1};
      in.trigger_write = 3;
      in.request_kind = 5;
      in.request_argument = 1000;
      in.watches[0] = {1, 7, 8};
      for (ScriptTask** list : {&in.active, &in.pending}) {
        ScriptTask* t = in.inactive;
        script_task_unlink(&in.inactive, t);
        t->state = list == &in.active ? 2 : 0;
        t->item_index = 0;
        t->items[0].state = 2;
        script_table_create(&t->arguments, 8);
        const ScriptValue k = script_value_int(7), v = script_value_float(2.5f);
        script_table_set(t->arguments, &k, &v);
        t->next = *list;
        *list = t;
      }
      ScriptTable* nested = nullptr;
      script_table_create(&nested, 64);
      for (int32_t i = 0; i < 5; ++i) {
        const ScriptValue k = script_value_id((uint32_t)i), v = script_value_int(i * 3);
        script_table_set(nested, &k, &v);
      }
      ScriptValue nv = script_value_nil();
      nv.type = SCRIPT_VALUE_TABLE;
      nv.payload.table = nested;
      ScriptValue fn = script_value_nil();
      fn.type = SCRIPT_VALUE_FUNCTION;
      fn.payload.funcref = s.functions[1];
      const ScriptValue k1 = script_value_int(1), k2 = script_value_int(2);
      script_table_set(script_value_table_get(&c.values, 3), &k1, &nv);
      script_table_set(script_value_table_get(&c.values, 7), &k2, &fn);
      script_table_release(&nested);
    }
    const int rc = script_snapshot_write(&c.in, s.stream());
    script_value_table_clear(&c.values);
    s.drop_functions();
    if (rc != 0) return false;
    (which ? busy : idle) = s.bytes;
  }
  std::vector<uint8_t> cut(busy.begin(), busy.begin() + (long)(busy.size() * 2 / 3));
  return write_file_bytes(dir + "/idle.bin", idle) && write_file_bytes(dir + "/busy.bin", busy) &&
         write_file_bytes(dir + "/busy_cut.bin", cut);
}

// Region files (first byte even) and light tables (odd), whole and broken.
static bool write_xdb_seeds(const std::string& dir) {
  XdbSpec small;
  small.nodes = {{1, -1, 0, {0, 0, 0, 1, 1, 1}}, {-1, 2, 1, {}}, {-1, -1, -1, {}}};
  small.sections = {{5, 1, 0x100}, {6, 0, 0x200}};
  XdbRowSpec row;
  row.sizes[1] = 4;
  small.rows = {row, row, row};
  XdbSpec loop = small;
  loop.nodes[2].sibling = 0;
  bool ok = write_file_bytes(dir + "/empty.xdb", xdb_build(XdbSpec{}));
  ok = ok && write_file_bytes(dir + "/small.xdb", xdb_build(small));
  ok = ok && write_file_bytes(dir + "/loop.xdb", xdb_build(loop));
  ok = ok && write_file_bytes(dir + "/chain.xdb", xdb_build(xdb_chain_spec(300)));
  return ok;
}

// Course databases whose row names match some of the launcher's fixed courses.
static bool write_launcher_track_seeds(const std::string& dir) {
  XdbSpec tracks = xdb_chain_spec(64 * 4);
  const char* names[] = {"COURSE01", "COURSE15", "Course02", "COURSE21"};
  for (size_t i = 0; i < 4; ++i) tracks.rows[i].name = names[i];
  bool ok = write_file_bytes(dir + "/tracks.xdb", xdb_build(tracks));
  ok = ok && write_file_bytes(dir + "/chain.xdb", xdb_build(xdb_chain_spec(300)));
  return ok;
}

// Section streamer scripts, each 96 bytes before a small course: viewpoints over the
// boxes, region requests, frames, reach queries and releases.
static bool write_section_streamer_seeds(const std::string& dir) {
  XdbSpec course;
  XdbRowSpec row;
  row.sizes[1] = 2;
  row.sizes[3] = 1;
  course.rows = {row};
  XdbNodeSpec root{1, -1, -1, {-100, -100, -100, 100, 100, 100}};
  root.planes = {0, 0, 0, -1, 0, 0, 0, -1};
  XdbNodeSpec a{-1, 2, 1, {0, 0, 0, 10, 10, 10}};
  a.planes = root.planes;
  XdbNodeSpec b{-1, -1, 2, {20, 0, 0, 30, 10, 10}};
  b.planes = root.planes;
  course.nodes = {root, a, b};
  course.sections = {{1, 0, 0}, {2, 1, 128}, {3, 2, 256}};
  std::vector<uint8_t> script(96, 0);
  script[0] = 4;
  const uint8_t ops[][3] = {{1, 0, 0}, {0, 0, 0}, {4, 0, 0}, {3, 0, 2}, {6, 0, 1}, {2, 0, 0}};
  for (size_t k = 0; k < 6; k++) {
    uint8_t* op = script.data() + 2 + 14 * k;
    op[0] = ops[k][0];
    op[1] = ops[k][1];
    op[2] = ops[k][2];
    op[3] = 200;
    const float x = 5.0f, y = 5.0f, r = 25.0f;
    memcpy(op + 2, &x, 4);
    memcpy(op + 6, &y, 4);
    memcpy(op + 10, &r, 4);
    if (ops[k][0] != 0) {
      op[2] = ops[k][2];
      op[3] = 200;
    }
    op[13] = 3;
  }
  std::vector<uint8_t> seed = script;
  const std::vector<uint8_t> file = xdb_build(course);
  seed.insert(seed.end(), file.begin(), file.end());
  bool ok = write_file_bytes(dir + "/course.bin", seed);
  std::vector<uint8_t> wrap = seed;
  wrap[1] = 0xFF;
  ok = ok && write_file_bytes(dir + "/wrap.bin", wrap);
  std::vector<uint8_t> chain = script;
  const std::vector<uint8_t> long_file = xdb_build(xdb_chain_spec(300));
  chain.insert(chain.end(), long_file.begin(), long_file.end());
  ok = ok && write_file_bytes(dir + "/chain.bin", chain);
  return ok;
}

// Course world records, each behind the byte that selects its parser.
static bool write_world_record_seeds(const std::string& dir) {
  auto tagged = [](uint8_t tag, std::vector<uint8_t> b) {
    b.insert(b.begin(), tag);
    return b;
  };
  const float lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10}, centre[3] = {5, 5, 5};
  EmitterShapeSpec sphere, ellipsoid, cone, near_field;
  ellipsoid.type = 1;
  ellipsoid.radii[0] = 10.0f;
  ellipsoid.radii[1] = 5.0f;
  ellipsoid.radii[2] = 2.0f;
  cone.type = 2;
  near_field.type = 3;
  VolumeSpec plain, coded;
  plain.levels = 2;
  coded.levels = 3;
  coded.compressed = true;
  ModuleSpec module;
  module.handler_rows = {{1, 2, 3, 4, 5, 6}};
  ModuleItemSpec item;
  item.binding = 0;
  module.items = {item};
  module.table_b = 1;
  bool ok = write_file_bytes(dir + "/marker.bin", tagged(0, marker_payload(1, 0, 6000.0f, lo, hi)));
  ok = ok && write_file_bytes(dir + "/zone.bin", tagged(1, zone_payload(0x10, centre)));
  ok = ok && write_file_bytes(dir + "/emitters.bin",
                              tagged(2, emitter_payload({{0, 0}, {1 << 8, 0}, {1 << 8, 1}},
                                                        {{sphere, ellipsoid}, {cone, near_field}})));
  ok = ok && write_file_bytes(dir + "/parameters.bin", tagged(3, parameter_payload({-5.0f, -5.0f, 0.0f}, {0, 1, 2})));
  ok = ok && write_file_bytes(dir + "/volume.bin", tagged(4, volume_stored(plain)));
  ok = ok && write_file_bytes(dir + "/volume_coded.bin", tagged(4, volume_stored(coded)));
  ok = ok && write_file_bytes(dir + "/meshes.bin", tagged(5, data_block_meshes({10, 11})));
  ok = ok && write_file_bytes(dir + "/volumes.bin", tagged(5, data_block_volumes({volume_stored(plain), volume_stored(coded)})));
  ok = ok && write_file_bytes(dir + "/raw.bin", tagged(5, data_block_raw(5, 2, {1, 2, 3}, true)));
  ok = ok && write_file_bytes(dir + "/module.bin", tagged(6, script_module_blob(module)));
  DefinitionEntrySpec with_detail, own_block;
  with_detail.detail = true;
  with_detail.items = 3;
  own_block.own_parameters = true;
  ok = ok && write_file_bytes(dir + "/definition.bin", tagged(7, definition_payload({with_detail, own_block})));
  ChainItemSpec head, tail;
  head.previous = -1;
  tail.next = -1;
  ok = ok && write_file_bytes(dir + "/chain.bin", tagged(8, chain_payload({head, ChainItemSpec{}, tail})));
  // Two whole placement records around a short one.
  std::vector<uint8_t> placements;
  const uint32_t lengths[3] = {ACTOR_PLACEMENT_RECORD, 20u, ACTOR_PLACEMENT_RECORD + 2u};
  for (uint32_t length : lengths) {
    placements.push_back((uint8_t)(length / 2));
    for (uint32_t i = 0; i < length; ++i) placements.push_back((uint8_t)(i * 7 + length));
  }
  ok = ok && write_file_bytes(dir + "/placements.bin", tagged(9, placements));
  std::vector<uint8_t> wave = wave_params_lively().bytes();
  wave.insert(wave.begin(), 60);
  ok = ok && write_file_bytes(dir + "/wave.bin", tagged(10, wave));
  return ok;
}

static bool write_world_light_seeds(const std::string& dir) {
  auto tagged = [](uint8_t tag, std::vector<uint8_t> b) {
    b.insert(b.begin(), tag);
    return b;
  };
  std::vector<RegionSectionSpec> sections(13);
  for (auto& s : sections) s.present = false;
  sections[0] = region_section_single({0, true, region_sound_payload(1, 2, 3, true)}, 0, 0, 100);
  sections[9] = region_section_single({9, true, region_param_payload(0.5f, {1, 2, 3, 4, 5, 6, 0, 8, 9}, 7, true)}, -50, -50, 400);
  std::vector<RegionItemSpec> lights;
  for (int i = 0; i < 4; ++i)
    lights.push_back({11, true, region_light_payload((float)i, {light_ref_name("sun"), light_ref_index(2), light_ref_name(""),
                                                                 light_ref_name("moon")}, 1.0f, 0.5f)});
  sections[11] = region_section_quadrants(lights, 0, 0, 1000);
  RegionSectionSpec deep;
  for (uint16_t i = 0; i < 18; ++i) deep.nodes.push_back(region_branch(i + 1, 19, 19, 19));
  deep.nodes.push_back(region_leaf(0));
  deep.nodes.push_back(region_leaf(0xFFFFFFFFu));
  deep.items = {{12, true, region_param_payload(0, std::vector<float>(19, 1.0f))}};
  sections[12] = deep;
  RegionSectionSpec cycle = sections[11];
  cycle.nodes[0] = region_branch(0, 2, 3, 4);
  bool ok = write_file_bytes(dir + "/regions.bin", tagged(0, region_file_write(sections).bytes));
  ok = ok && write_file_bytes(dir + "/cycle.bin", tagged(0, region_file_write({cycle}).bytes));
  ok = ok && write_file_bytes(dir + "/other_format.bin", tagged(0, region_file_write({sections[0]}, 15).bytes));
  ok = ok && write_file_bytes(dir + "/lights.bin",
                              tagged(1, light_file_write({"sun", "moon", "fog"}, {light_record_pattern(1), light_record_pattern(2),
                                                                                   light_record_pattern(3)})));
  ok = ok && write_file_bytes(dir + "/no_lights.bin", tagged(1, light_file_write({}, {})));
  ok = ok && write_file_bytes(dir + "/loaded.bin",
                              tagged(3, light_file_write({"sun", "fog"}, {light_record_pattern(1), light_record_pattern(3)})));
  return ok;
}

// Streamed audio items behind the read-size seed byte: a "GSTR" item of two channels of
// coded and raw frames over two data blocks, a "PT" item with history prefixes and every
// accepted tag, and a data block alone.
static bool write_stream_block_seeds(const std::string& dir) {
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  int8_t codes[28];
  int16_t raw[28];
  for (int i = 0; i < 28; ++i) {
    codes[i] = (int8_t)(i % 16 - 8);
    raw[i] = (int16_t)(i * 1111 - 15000);
  }
  std::vector<uint8_t> left = cat({adpcm_coded_frame(1, 4, codes), adpcm_raw_frame(100, -100, raw), adpcm_coded_frame(3, 13, codes)});
  std::vector<uint8_t> right = cat({adpcm_coded_frame(2, 2, codes), adpcm_coded_frame(0, 12, codes), adpcm_coded_frame(3, 0, codes)});
  StreamTestHeader gstr;
  gstr.items = cat({stream_item_int(0x82, 2, 1), stream_item_int(0x85, 150, 4), stream_item_int(0x84, 44100, 2)});
  std::vector<uint8_t> gstr_item = cat({{0x11}, stream_header_block(gstr),
                                        stream_data_block(stream_data_channels(80, {left, right}, true)),
                                        stream_data_block(stream_data_channels(60, {right, left}, true)), stream_end_block()});
  StreamTestHeader pt;
  pt.gstr = false;
  pt.items = cat({stream_item_int(0xA0, 10, 1), stream_item_int(0x80, 2, 1), stream_item_int(0x9C, 0xFFFE, 2),
                  {0xFE, 0xFC}, stream_item_int(0x8C, 3, 1), stream_item(0x0A, {1}, true), stream_item_int(0x13, 5, 3)});
  std::vector<uint8_t> prefixed = cat({adpcm_history_prefix(-5, 7), left});
  std::vector<uint8_t> pt_item = cat({{0x7F}, stream_header_block(pt),
                                      stream_data_block(stream_data_channels(84, {prefixed}, false)), stream_end_block()});
  StreamTestData shared;
  shared.sample_count = 40;
  shared.offsets = {0, 0, 15};
  shared.data = left;
  return write_file_bytes(dir + "/gstr_two_channels.bin", gstr_item) && write_file_bytes(dir + "/pt_prefix.bin", pt_item) &&
         write_file_bytes(dir + "/data_block.bin", cat({{0x03}, stream_data_block(shared)}));
}

// Linear-prediction segments behind the form byte, the sample count and a 16-bit length
// before each segment: revision 0 and 3, both bands, both modes, raw patches, the bank
// sample form, and a continued segment.
static bool write_lpc_seeds(const std::string& dir) {
  auto frame = [](uint32_t first_index, uint32_t salt, bool multipulse, bool reduced) {
    LpcTestFrame f;
    for (int i = 0; i < 12; ++i) f.indices[i] = i < 4 ? (first_index + 7 * i + salt) % 64 : 16 + (5 * i + salt) % 32;
    f.indices[0] = first_index;
    for (int s = 0; s < 4; ++s) {
      LpcTestSubframe& sub = f.sub[s];
      sub.lag = (salt * 31 + 50 * s) % 256;
      sub.pitch = (salt + s) % 16;
      sub.gain_index = (3 * salt + s) % 40;
      sub.offset = s & 1;
      sub.zero = (s >> 1) & 1;
      uint32_t positions = reduced ? 54 : 108, filled = 0;
      while (filled < positions) {
        LpcTestCode c;
        if (multipulse && filled % 29 == 5 && positions - filled > 10) {
          c.kind = LpcTestCode::ZERO_RUN;
          c.run = 2;
          filled += 9;
        } else if (multipulse && filled % 31 == 3) {
          c.kind = LpcTestCode::ESCAPE;
          c.value = filled % 2 ? 9 : -8;
          ++filled;
        } else {
          c.value = multipulse ? (int32_t)((filled * 7 + salt) % 13) - 6 : (int32_t)((filled + salt) % 3) * 2 - 2;
          ++filled;
        }
        sub.codes.push_back(c);
      }
    }
    return f;
  };
  auto segment = [&](bool revision3, bool reduced, bool header, bool skip, uint32_t salt) {
    LpcTestSegment s;
    s.revision3 = revision3;
    s.header = header;
    s.skip_byte = skip;
    s.h = LpcTestHeader{reduced, 4, 3, 20};
    for (uint32_t i = 0; i < 3; ++i) s.frames.push_back(frame(i % 2 ? 40 : 10, salt + i, i % 2 == 0, reduced));
    if (revision3) {
      s.frames[1].patch = true;
      s.frames[1].patch_offset = 400;
      s.frames[1].patch_count = 3;
      s.frames[1].patch_samples = {-7, 8, 32767};
    }
    return lpc_test_segment(s);
  };
  auto seed = [](uint8_t form, uint16_t count, std::vector<std::vector<uint8_t>> segments) {
    std::vector<uint8_t> out = {form, (uint8_t)count, (uint8_t)(count >> 8)};
    for (const std::vector<uint8_t>& s : segments) {
      out.push_back((uint8_t)s.size());
      out.push_back((uint8_t)(s.size() >> 8));
      out.insert(out.end(), s.begin(), s.end());
    }
    return out;
  };
  return write_file_bytes(dir + "/rev0_full.bin", seed(0x10, 1296, {segment(false, false, true, true, 1), segment(false, false, false, true, 4)})) &&
         write_file_bytes(dir + "/rev0_reduced.bin", seed(0x24, 1296, {segment(false, true, true, true, 2)})) &&
         write_file_bytes(dir + "/rev3_patched.bin", seed(0x32, 1296, {segment(true, false, true, true, 3), segment(true, false, false, true, 6)})) &&
         write_file_bytes(dir + "/rev3_reduced.bin", seed(0x46, 1000, {segment(true, true, true, true, 5)})) &&
         write_file_bytes(dir + "/sample_rev3.bin", seed(0x53, 1296, {segment(true, false, true, false, 7)}));
}

// Listener records: the services' set-up and retirement environments, the conversion's
// edge cases and a few it refuses.
static bool write_reverb_listener_seeds(const std::string& dir) {
  struct Seed {
    const char* name;
    void (*edit)(ListenerSpec*);
  };
  const Seed seeds[] = {
      {"setup.bin", [](ListenerSpec*) {}},
      {"room_hf_0.bin", [](ListenerSpec* s) { s->room_hf = 0; }},
      {"no_diffusion.bin", [](ListenerSpec* s) { s->diffusion = 0; }},
      {"short_decay.bin", [](ListenerSpec* s) { s->decay_time = 1.2f; }},
      {"long_decay.bin", [](ListenerSpec* s) { s->decay_time = 10.0f; }},
      {"zero_decay.bin", [](ListenerSpec* s) { s->decay_time = 0.0f; }},
      {"long_reverb_delay.bin", [](ListenerSpec* s) { s->reverb_delay = 0.1f; }},
      {"long_reflections_delay.bin", [](ListenerSpec* s) { s->reflections_delay = 0.3f; }},
      {"quiet_reflections.bin",
       [](ListenerSpec* s) {
         s->reflections = -60000;
         s->room = -50000;
       }},
      {"high_reference.bin", [](ListenerSpec* s) { s->hf_reference = 96001.0f; }},
      {"nan_diffusion.bin", [](ListenerSpec* s) { s->diffusion = __builtin_nanf(""); }},
      {"huge_reflections_delay.bin", [](ListenerSpec* s) { s->reflections_delay = 1e6f; }},
  };
  bool ok = write_file_bytes(dir + "/retirement.bin", listener_record(listener_retirement()));
  for (const Seed& seed : seeds) {
    ListenerSpec spec = listener_setup();
    seed.edit(&spec);
    ok = ok && write_file_bytes(dir + "/" + seed.name, listener_record(spec));
  }
  return ok;
}

// Audio stream items behind the byte that chooses the queue capacity and the pull size:
// a mono item over three data blocks, a stereo item with history prefixes, an item of more
// blocks than the smallest queue holds, and a linear-prediction item.
static bool write_audio_stream_seeds(const std::string& dir) {
  auto seed = [](uint8_t mode, const AdpcmTestItem& item) {
    std::vector<uint8_t> out = {mode};
    std::vector<uint8_t> bytes = adpcm_test_item(item);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  };
  AdpcmTestItem mono;
  mono.blocks = {2, 1, 3};
  AdpcmTestItem stereo;
  stereo.channels = 2;
  stereo.rate = 22050;
  stereo.revision = 2;
  stereo.blocks = {1, 2};
  stereo.seed = 5;
  AdpcmTestItem many;
  many.blocks = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  many.seed = 7;
  AdpcmTestItem lpc;
  lpc.codec = 4;
  lpc.blocks = {2};
  return write_file_bytes(dir + "/mono.bin", seed(0x21, mono)) && write_file_bytes(dir + "/stereo.bin", seed(0x0B, stereo)) &&
         write_file_bytes(dir + "/many_blocks.bin", seed(0xF8, many)) && write_file_bytes(dir + "/lpc.bin", seed(0x13, lpc));
}

// Configuration texts: the operation program's length byte and program before an .inf
// text for the tokenizer; banks.inf and music.inf texts, whole and damaged, for the
// bank list and the music library.
// playlist.inf and mix.inf, each read as both files: playlists with their songs, mix groups
// with levels and times, one of each kind of damage, and a text cut by a NUL.
static bool write_sound_config_seeds(const std::string& dir) {
  auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  std::vector<InfSection> playlists = playlist_inf_sections(
      {{"Rock", {"song00", "song01", "a"}}, {"RockAndRoll", {"rock"}}, {"Pop", {"SONG", "missing"}}});
  std::vector<InfSection> mix = mix_inf_sections(4);
  mix[1].keys.push_back(inf_bare("ArcadeSpeech", "-12"));
  mix[2].keys.push_back(inf_bare("time", "2147483647"));
  std::vector<InfSection> both = playlists;
  both.insert(both.end(), mix.begin(), mix.end());
  std::vector<InfSection> broken = both;
  broken[1].keys[0].close_quote = false;
  broken[4].keys[0].equals = false;
  broken[5].close_bracket = false;
  InfWriteOptions damaged;
  damaged.comments = true;
  damaged.mixed_case_keys = true;
  damaged.line_end = "\r\n";
  InfWriteOptions nul;
  nul.nul_at = 30;
  return write_file_bytes(dir + "/playlist.inf", bytes(inf_write(playlists))) &&
         write_file_bytes(dir + "/mix.inf", bytes(inf_write(mix))) &&
         write_file_bytes(dir + "/both.inf", bytes(inf_write(both, damaged))) &&
         write_file_bytes(dir + "/broken.inf", bytes(inf_write(broken))) &&
         write_file_bytes(dir + "/nul.inf", bytes(inf_write(both, nul)));
}

static bool write_inf_seeds(const std::string& root) {
  auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  std::vector<InfSection> banks = banks_inf_sections("snd/", {"fe.bnk", "fe2.bnk"},
                                                     {{"MAIN", "m.bnk"}, {"SPUBOARD", "s.bnk"}, {"BASEPATH", "w/"},
                                                      {"LAND", "l.bnk"}});
  std::vector<InfSection> music = music_inf_sections("music/", 3);
  std::vector<InfSection> broken = music;
  broken[2].close_bracket = false;
  broken[1].keys[0].close_quote = false;
  InfWriteOptions damaged;
  damaged.comments = true;
  damaged.mixed_case_keys = true;
  damaged.line_end = "\r";
  std::string tokens = "[A]\nkey=5 v = 12;c\ns = \"q[x]\" f = -1.5e3 i = -2147483648 t = .5 u = 1e\n[open";
  std::string program = {(char)15, 0, 1, 2, 1, 3, 1, 4, 1, 5, 6, 8, 9, 10, 11, 12, 13};
  bool ok = write_file_bytes(root + "/inf/tokens.bin", bytes(program + tokens)) &&
            write_file_bytes(root + "/inf/banks.bin", bytes(program + inf_write(banks, damaged))) &&
            write_file_bytes(root + "/inf/music.bin", bytes(program + inf_write(music)));
  InfWriteOptions nul;
  nul.nul_at = 40;
  ok = ok && write_file_bytes(root + "/bank_list/banks.inf", bytes(inf_write(banks))) &&
       write_file_bytes(root + "/bank_list/damaged.inf", bytes(inf_write(banks, damaged))) &&
       write_file_bytes(root + "/bank_list/nul.inf", bytes(inf_write(banks, nul)));
  ok = ok && write_file_bytes(root + "/music_inf/music.inf", bytes(inf_write(music))) &&
       write_file_bytes(root + "/music_inf/damaged.inf", bytes(inf_write(music, damaged))) &&
       write_file_bytes(root + "/music_inf/broken.inf", bytes(inf_write(broken)));
  return ok;
}

// World audio triggers of every kind (with the rider hook at id 77, an unknown kind, a
// table-less first byte and a cut-short file), and crowd configurations with their two
// sequence files behind the two length words.
static bool write_world_sound_seeds(const std::string& root) {
  const int32_t ins[4] = {1, 2, 3, 4}, weights[4] = {10, 10, 10, 10};
  std::vector<SoundTriggerRecord> all = {sound_trigger_fixed(5, 2, 1), sound_trigger_weighted(4, ins, weights, 40),
                                         sound_trigger_named("crowd"), sound_trigger_hook()};
  std::vector<SoundTriggerRecord> hook;
  while (hook.size() < 75) hook.push_back(sound_trigger_fixed(1, (int32_t)hook.size()));
  hook.push_back(sound_trigger_hook());
  SoundTriggerRecord odd;
  odd.kind = 7;
  std::vector<uint8_t> packed = lz_compress(sound_trigger_file(all));
  bool ok = write_file_bytes(root + "/sound_triggers/triggers.adl", sound_trigger_file(all)) &&
            write_file_bytes(root + "/sound_triggers/hook.adl", sound_trigger_file(hook)) &&
            write_file_bytes(root + "/sound_triggers/odd_kind.adl", sound_trigger_file({odd, sound_trigger_fixed(1, 1)})) &&
            write_file_bytes(root + "/sound_triggers/table_less.adl", sound_trigger_file(all, 1)) &&
            write_file_bytes(root + "/sound_triggers/cut.adl", sound_trigger_file(all, 0, -1, 3)) &&
            write_file_bytes(root + "/sound_triggers/packed.adl", packed);
  auto crowd = [](const std::string& inf, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = {(uint8_t)inf.size(), (uint8_t)(inf.size() >> 8), (uint8_t)a.size(),
                                (uint8_t)(a.size() >> 8)};
    out.insert(out.end(), inf.begin(), inf.end());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  std::vector<uint8_t> notes = {'M', 'I', 'D', 'x', 0x00, 0x90, 0x3C, 0x64, 0x02, 0xB0, 0x0A, 0x40,
                                0x01, 0xE0, 0x00, 0x50, 0x03, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> header = {'M', 'D', 0, 0, 0, 0, 0, 0, 0x00, 0xC1, 0x05, 0x00, 0xF0, 0x2F};
  std::string inf = "; crowd\n[GLOBAL]\nTRICK1 = \"a.mid\"\nFALL2 = \"b.mid\"\nATTACK1 = 1.5\nDECAY1 = 0.5\n"
                    "MAXBEND1 = 12\n[WORLD]\nanticipate3 = \"a.mid\"\nTRICK1 = \"missing.mid\"\nATTACK1 = -2e1\n";
  std::string full = "[GLOBAL]\n";
  for (int i = 0; i < 7; ++i) full += "TRICK2 = \"b.mid\"\n";
  ok = ok && write_file_bytes(root + "/crowd_config/crowd.bin", crowd(inf, notes, header)) &&
       write_file_bytes(root + "/crowd_config/full_list.bin", crowd(full, notes, header)) &&
       write_file_bytes(root + "/crowd_config/no_end.bin", crowd(inf, {'M', 'I', 'D', 'x', 0, 0x90, 1, 2}, header)) &&
       write_file_bytes(root + "/crowd_config/open_section.bin", crowd("[GLOBAL\nTRICK1 = \"a.mid\"", notes, notes));
  return ok;
}

// Animation banks: the sample bank, two clips sharing a track, an empty entry and a bank
// with every channel kind; tracks of every kind behind their two-byte keys per segment.
static std::vector<uint8_t> anim_every_kind_track(uint32_t keys) {
  AnimTrackSpec t;
  t.keys_per_segment = keys;
  t.channels = {anim_channel(0), anim_channel(1, {1.0f}), anim_channel(2, {0.5f, 1.0f}),
                anim_channel(3, {0.25f, 0.5f, 1.0f}), anim_channel(4, {0.125f, 0.25f, 0.5f, 1.0f}),
                anim_channel(5, {0.5f, 1.0f, 2.0f}), anim_channel(6, {0.0f, 0.5f}, {1, 2, 3, 4}),
                anim_channel(7, {0.0f, 0.5f}, {1, 2, 3}), anim_channel(8, {0.0f, 0.25f}, {100, 200, 300, 400}),
                anim_channel(9, {}, {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u})};
  t.channels[5].break_frame = 2;
  return anim_track_bytes(t);
}

static bool write_anim_seeds(const std::string& bank_dir, const std::string& track_dir) {
  AnimBankSpec shared = anim_bank_sample(0x0683D41Bu, 1, 2);
  AnimClipSpec second = shared.clips[0];
  second.id = 0x07EAA253u;
  second.segments = 1;
  second.first_track = 1;
  shared.clips.push_back(second);
  AnimClipSpec hollow;
  shared.clips.push_back(hollow);
  AnimBankSpec kinds = anim_bank_sample(0x06D6F375u, 1, 1);
  kinds.clips[0].frames = 4;
  kinds.clips[0].frames_per_segment = 4;
  kinds.tracks[0].keys = 4;
  kinds.tracks[0].data = anim_every_kind_track(4);
  std::vector<uint8_t> track = {4, 0};
  std::vector<uint8_t> body = anim_every_kind_track(4);
  track.insert(track.end(), body.begin(), body.end());
  std::vector<uint8_t> small = {3, 0};
  std::vector<uint8_t> sample = anim_bank_bytes(anim_bank_sample(0x0683D41Bu, 1, 1));
  AnimBankLayout layout;
  anim_bank_bytes(anim_bank_sample(0x0683D41Bu, 1, 1), &layout);
  small.insert(small.end(), sample.begin() + (long)layout.data_area, sample.end());
  return write_file_bytes(bank_dir + "/sample.afl", anim_bank_bytes(anim_bank_sample(0x0683D41Bu, 2, 2))) &&
         write_file_bytes(bank_dir + "/shared.afl", anim_bank_bytes(shared)) &&
         write_file_bytes(bank_dir + "/kinds.afl", anim_bank_bytes(kinds)) &&
         write_file_bytes(bank_dir + "/packed.afl", lz_compress(anim_bank_bytes(shared))) &&
         write_file_bytes(track_dir + "/kinds.bin", track) && write_file_bytes(track_dir + "/sample.bin", small);
}

// The texture slot loads: an image block (and one the producer refuses), a container
// through the tag table, the effect texture files (both, and particles only).
static bool write_texture_load_seeds(const std::string& dir) {
  auto tagged = [](uint8_t tag, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = {tag};
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  auto container = [](const std::vector<std::string>& tags) {
    ShpxTestFile f;
    for (const std::string& tag : tags) {
      ShpxTestEntry e;
      e.tag = tag;
      e.block = shpx_image_block(ShpxTestImage());
      f.entries.push_back(e);
    }
    return shpx_file(f);
  };
  ShpxTestImage swizzled;
  swizzled.swizzled = true;
  swizzled.width = swizzled.height = 8;
  ShpxTestImage packed;
  packed.compress = true;
  auto effects = [&](uint8_t tag, const std::vector<uint8_t>& particle, const std::vector<uint8_t>& rest) {
    std::vector<uint8_t> out = {tag};
    const uint32_t n = (uint32_t)particle.size();
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(n >> (8 * i)));
    out.insert(out.end(), particle.begin(), particle.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  const std::vector<uint8_t> particle = container({"part", "mist", "env0", "env3"});
  bool ok = write_file_bytes(dir + "/block.bin", tagged(0, shpx_image_block(ShpxTestImage())));
  ok = ok && write_file_bytes(dir + "/swizzled.bin", tagged(0, shpx_image_block(swizzled)));
  ok = ok && write_file_bytes(dir + "/packed.bin", tagged(0, shpx_image_block(packed)));
  ok = ok && write_file_bytes(dir + "/refused.bin", tagged(4, shpx_image_block(ShpxTestImage())));
  ok = ok && write_file_bytes(dir + "/tags.bin", tagged(1, container({"img0", "img1", "img0", "hat"})));
  ok = ok && write_file_bytes(dir + "/effects.bin", effects(2, particle, container({"ftr0", "spry", "part"})));
  ok = ok && write_file_bytes(dir + "/particles.bin", effects(3, particle, {}));
  ok = ok && write_file_bytes(dir + "/effects_refused.bin", effects(6, particle, container({"ftr0"})));
  return ok;
}

// The sound bank loads: a bank by name, through the loader's queue (and a damaged one),
// members of an archive through the keyed table, and a span of an index.
static bool write_sound_bank_load_seeds(const std::string& dir) {
  const std::vector<uint8_t> bank = sound_instrument_bank({{SoundLayerSpec()}, {SoundLayerSpec()}});
  SoundLayerSpec looped;
  looped.loop_end = 100;
  const std::vector<uint8_t> other = sound_instrument_bank({{looped}});
  auto tagged = [](uint8_t tag, const std::vector<uint8_t>& head, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = {tag};
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  std::vector<uint8_t> span(9, 0);
  const uint32_t offset = 4, length = (uint32_t)bank.size();
  for (int i = 0; i < 4; ++i) span[i] = (uint8_t)(offset >> (8 * i)), span[4 + i] = (uint8_t)(length >> (8 * i));
  std::vector<uint8_t> padded(4, 0);
  padded.insert(padded.end(), bank.begin(), bank.end());
  const std::vector<uint8_t> archive = big_build({big_member("snd_a", bank), big_member("snd_b", other),
                                                  big_member("snd_c", std::vector<uint8_t>(40, 0xFF))});
  bool ok = write_file_bytes(dir + "/by_name.bin", tagged(0, {}, bank));
  ok = ok && write_file_bytes(dir + "/queued.bin", tagged(1, {}, other));
  ok = ok && write_file_bytes(dir + "/damaged.bin", tagged(1, {}, std::vector<uint8_t>(64, 0xFF)));
  ok = ok && write_file_bytes(dir + "/span.bin", tagged(2, span, padded));
  ok = ok && write_file_bytes(dir + "/members.bin", tagged(3, std::vector<uint8_t>(9, 0), archive));
  return ok;
}

// Script packages: members for each target, a nested package, with each way in and the
// targets' refusals.
static bool write_script_package_seeds(const std::string& dir) {
  const std::vector<uint8_t> bank = sound_instrument_bank({{SoundLayerSpec()}});
  const std::vector<uint8_t> inner = big_build({big_member("scrinner", "I"), big_member("anmrun", "R")});
  const std::vector<uint8_t> package =
      big_build({big_member("scrfirst", "A"), big_member("sndbank", bank), big_member("anmwalk", "W"),
                 big_member("scrsecond", "B"), big_member("inner.big", inner), big_member("readme", "x")});
  auto tagged = [](uint8_t flags, uint8_t key, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = {flags, key};
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  bool ok = write_file_bytes(dir + "/direct.bin", tagged(0, 3, package));
  ok = ok && write_file_bytes(dir + "/served.bin", tagged(1, 4, package));
  ok = ok && write_file_bytes(dir + "/shared.bin", tagged(17, 5, package));
  ok = ok && write_file_bytes(dir + "/refusals.bin", tagged(14, 6, package));
  ok = ok && write_file_bytes(dir + "/plain.bin", tagged(0, 7, bank));
  return ok;
}

static bool write_bank_seeds(const std::string& dir) {
  // Plain (type 2) block ADPCM data starts with its two history words.
  auto prefixed = [](std::vector<uint8_t> frames) {
    std::vector<uint8_t> out = adpcm_history_prefix(300, -200);
    out.insert(out.end(), frames.begin(), frames.end());
    return out;
  };
  std::vector<int16_t> pcm(300);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)((int32_t)(i * 997 % 20000) - 10000);
  // An ADPCM layer looping inside its frames, a plain one, a linear-prediction layer with
  // its loop data, and a plain 16-bit one that reads directly.
  SoundSampleTags adpcm;
  adpcm.sample_count = 224, adpcm.loop_start = 40, adpcm.loop_end = 200, adpcm.data = {"a"};
  SoundSampleTags plain;
  plain.type = 2, plain.sample_count = 112, plain.channels = 2, plain.rate = 48000, plain.data = {"p", "q"};
  SoundSampleTags lpc;
  lpc.codec = 4, lpc.sample_count = 432, lpc.loop_start = 100, lpc.loop_end = 399, lpc.data = {"l"};
  std::vector<uint8_t> lpc_main = sound_lpc_sample(1, 5);
  lpc.loop_offsets = {(int32_t)lpc_main.size()};
  SoundSampleTags direct;
  direct.codec = 4, direct.sample_count = 300, direct.loop_start = 10, direct.loop_end = 250, direct.data = {"d"};
  SoundPatchWriter a;
  a.number(7, 60, 1).item(20, {1, 2}).offset(25, "env").number(9, 2, 1);
  sound_sample_tags(a, adpcm).end_layer().number(14, 90, 1).end();
  a.place("env", {10, 0, 0, 0, 100, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0}).place("a", sound_adpcm_coded(8, 3, true));
  SoundPatchWriter b;
  b.offset(29, "vol").number(30, 4, 1).offset(32, "pitch").number(33, 2, 1).number(35, 1, 1);
  sound_sample_tags(b, plain).end();
  b.place("vol", {1, 2, 3, 4}).place("pitch", {64, 70}).place("p", prefixed(sound_adpcm_coded(4, 9, false))).place("q", prefixed(sound_adpcm_coded(4, 11, false)));
  SoundPatchWriter c;
  sound_sample_tags(c, lpc).item(23, {}).end();
  c.place("l", lpc_main).place("loop", sound_lpc_sample(1, 8));
  SoundPatchWriter d;
  d.raw({0xFC, 0xFD}).item(20, {7}, true);
  sound_sample_tags(d, direct).end();
  d.place("d", sound_pcm16(pcm));
  SoundBankTestEntry empty;
  empty.kind = SoundBankTestEntry::EMPTY;
  SoundBankTestEntry invalid;
  invalid.kind = SoundBankTestEntry::OFFSET;
  invalid.offset = 0x7FFFFFFF;
  std::vector<uint8_t> full = sound_bank_build({sound_bank_patch(a), empty, sound_bank_patch(b), sound_bank_patch(c),
                                                invalid, sound_bank_patch(d)});
  std::vector<uint8_t> tiny = sound_bank_build({});
  std::vector<uint8_t> short_header(12, 0);
  short_header[6] = 1;
  return write_file_bytes(dir + "/four_layers.bnk", full) && write_file_bytes(dir + "/empty.bnk", tiny) &&
         write_file_bytes(dir + "/short_header.bnk", short_header) &&
         write_file_bytes(dir + "/direct.bnk", sound_bank_build({sound_bank_patch(d)}));
}

// Sequence banks: the sample bank, one of each kind with control segments and every
// command field set, a bank without entry segment and with empty remap tables, and a
// header alone.
static bool write_sequence_bank_seeds(const std::string& dir) {
  SequenceBankSpec controls = sequence_bank_sample(3);
  SequenceSegmentSpec loop;
  loop.kind = -1;
  loop.loop_count = 3;
  loop.ranges = {{0, 0, 1}, {1, 127, 2}};
  SequenceSegmentSpec pick;
  pick.kind = -2;
  pick.slot = 2;
  pick.ranges = {{0, 40, 0}, {41, 127, -1}};
  SequenceSegmentSpec start;
  start.kind = -3;
  start.queue = 1;
  start.cue = 2;
  controls.segments.push_back(loop);
  controls.segments.push_back(pick);
  controls.segments.push_back(start);
  controls.queues[0].commands.push_back({0x1F000003u, 20, 0x04000700u | (1u << 26), 0x00FF0001u});
  controls.queues[1].disabled = true;
  controls.cues.push_back(0x01);
  controls.lead_words = 2;
  SequenceBankSpec bare = sequence_bank_sample(1);
  bare.has_entry = false;
  bare.remaps = {{}, {0x00000001u}, {}};
  std::vector<uint8_t> header = sequence_bank_write(sequence_bank_sample(0));
  header.resize(32);
  return write_file_bytes(dir + "/sample.pfd", sequence_bank_write(sequence_bank_sample(0))) &&
         write_file_bytes(dir + "/controls.pfd", sequence_bank_write(controls)) &&
         write_file_bytes(dir + "/bare.pfd", sequence_bank_write(bare)) &&
         write_file_bytes(dir + "/header.pfd", header);
}

// Crowd sequences: notes on two channels with controllers and a bend, a drum note, a
// counted loop, an endless loop that waits, a note left to the end marker, and a loop that
// never waits (which the player cuts off).
static bool write_midx_sequence_seeds(const std::string& dir) {
  MidxWriter notes;
  notes.program(0, 0).program(1, 2).note_on(0, 60, 100, 2).control(0, 7, 90).control(0, 10, 30, 1);
  notes.note_on(1, 64, 80).bend(1, 0, 90, 3).note_off(0, 60).note_off(1, 64, 1).end();
  MidxWriter drums;
  drums.note_on(9, 1, 120, 1).note_on(9, 0, 60, 2).note_off(9, 1).end();
  MidxWriter counted;
  counted.program(0, 1).loop_start().note_on(0, 62, 100, 1).note_off(0, 62, 1).loop_end(3).end();
  MidxWriter endless;
  endless.program(0, 0).loop_start().note_on(0, 55, 90, 5).note_off(0, 55, 5).loop_end(200).end();
  MidxWriter hold;
  hold.program(0, 0).note_on(0, 50, 127).end();
  MidxWriter spin;
  spin.program(0, 1).loop_start().control(0, 7, 100).loop_end(255).end();
  return write_file_bytes(dir + "/notes.mdx", notes.bytes()) && write_file_bytes(dir + "/drums.mdx", drums.bytes()) &&
         write_file_bytes(dir + "/counted_loop.mdx", counted.bytes()) &&
         write_file_bytes(dir + "/endless_loop.mdx", endless.bytes()) &&
         write_file_bytes(dir + "/held_note.mdx", hold.bytes()) && write_file_bytes(dir + "/spin.mdx", spin.bytes());
}

// Sequencer refreshes: 8 control bytes (two tracks, four events) before a bank with
// commands of every operation, control segments that loop and choose, and a remap chain.
static std::vector<uint8_t> refresh_seed(const uint8_t control[8], const SequenceBankSpec& spec) {
  std::vector<uint8_t> out(control, control + 8);
  std::vector<uint8_t> bank = sequence_bank_write(spec);
  out.insert(out.end(), bank.begin(), bank.end());
  return out;
}

static bool write_sequence_refresh_seeds(const std::string& dir) {
  SequenceBankSpec music = sequence_bank_sample(0);
  music.segments[0].ranges = {{0, 63, 1}, {64, 127, 2}};
  SequenceSegmentSpec loop;
  loop.kind = -1;
  loop.loop_count = 2;
  loop.ranges = {{1, 15, 0}, {0, 0, 1}};
  SequenceSegmentSpec layer;
  layer.kind = 2;
  layer.slot = 1;
  layer.sync = 1;
  layer.link = 3;
  layer.ranges = {{0, 127, 0}};
  music.segments.push_back(loop);
  music.segments.push_back(layer);
  SequenceQueueSpec all;
  all.lifetime = 3000;
  for (uint32_t op = 0; op <= 17; ++op) all.commands.push_back({0x11000003u, op * 10, op << 8, 0x00FF0001u + op});
  all.commands.push_back({0x11000001u, 0, 1u << 8 | 1u << 16 | 1u << 20, 5});
  all.commands.push_back({0x11000001u, 0, 1u << 8 | 2u << 20, 0});
  SequenceQueueSpec self;
  self.commands = {{0x11000001u, 0, 12u << 8, 2}, {0x11000001u, 0, 4u << 8, 0x00FF0000u}};
  music.queues = {all, music.queues[1], self};
  SequenceBankSpec controls = sequence_bank_sample(0);
  SequenceSegmentSpec a;
  a.kind = -2;
  a.ranges = {{0, 127, 3}};
  SequenceSegmentSpec b = a;
  b.ranges = {{0, 127, 2}};
  b.cue = 1;
  b.kind = 0;
  controls.segments.push_back(a);
  controls.segments.push_back(b);
  const uint8_t long_short[8] = {0x00, 0x81, 10, 70, 0, 1, 2, 0};
  const uint8_t instruments[8] = {0x40, 0xC1, 0, 127, 2, 2, 0, 1};
  return write_file_bytes(dir + "/music.bin", refresh_seed(long_short, music)) &&
         write_file_bytes(dir + "/instruments.bin", refresh_seed(instruments, music)) &&
         write_file_bytes(dir + "/controls.bin", refresh_seed(long_short, controls));
}

// Mesh blobs: a full and a normal-only stream, a material with its value list, a mesh-part
// list behind its offset and a two-part set with a sub-block and material references to a
// loaded, a resolved-empty and a missing slot.
static bool write_mesh_resource_seeds(const std::string& dir) {
  auto tagged = [](uint8_t tag, std::vector<uint8_t> b) {
    b.insert(b.begin(), tag);
    return b;
  };
  const std::vector<uint8_t> full = mesh_full_stream_blob({-32768, 0, 32767, 5, 6, 7}, {0x7FF, 0x3FF}, {1, 2, 3, 4}, 0x101);
  uint32_t list_at = 0;
  std::vector<uint8_t> list = mesh_part_list_blob({{0, {0, 1, 2}}, {3, {2, 1}}}, 4, &list_at);
  const uint8_t offset[4] = {(uint8_t)list_at, (uint8_t)(list_at >> 8), (uint8_t)(list_at >> 16), (uint8_t)(list_at >> 24)};
  list.insert(list.begin(), offset, offset + 4);
  MeshPartSetSpec set;
  set.material_refs = {0x000, 0x100, 0x0205};
  MeshPartSpec root;
  root.entries = {{0, {0, 1, 2}}};
  root.has_sub = true;
  root.sub_records = {{{{1, 2, 3, 4, 5, 6}}}};
  MeshPartSpec child;
  child.parent = 0;
  child.default_matrix = true;
  child.entries = {{1, {1, 2, 3}}, {2, {3, 4, 5}}};
  set.parts = {root, child};
  return write_file_bytes(dir + "/full.bin", tagged(0, full)) &&
         write_file_bytes(dir + "/normals.bin", tagged(1, mesh_normal_stream_blob({0x80FF00FFu, 0x7FFu}))) &&
         write_file_bytes(dir + "/material.bin", tagged(2, mesh_material_blob(3, -1, 0x600000, true, {7, 8}))) &&
         write_file_bytes(dir + "/list.bin", tagged(3, list)) &&
         write_file_bytes(dir + "/part_set.bin", tagged(4, mesh_part_set_blob(set)));
}

// Scripted groups (head bytes: group count, then per group its member count and each
// member's frames) followed by data from the avalanche builder.
static bool write_avalanche_seeds(const std::string& dir) {
  auto scripted = [](std::vector<uint8_t> head, std::vector<uint8_t> b) {
    head.insert(head.end(), b.begin(), b.end());
    return head;
  };
  const AvalanchePoint p = {{1, 0, -1}, {128, 128, 64}, {0, 127, 0}, 51};
  const std::vector<uint8_t> one =
      AvalancheDataBuilder().member(1, 2, 3, 4, p).trailer({7}, {{0, 2}}).finish();
  const std::vector<uint8_t> two = AvalancheDataBuilder()
                                       .member(0, 0, 0, 3, p)
                                       .trailer()
                                       .member(0, 0, 0, 2, p)
                                       .member(0, 0, 0, 5, p)
                                       .trailer({1, 2}, {{1, 4}})
                                       .finish();
  return write_file_bytes(dir + "/one.bin", scripted({1, 1, 4}, one)) &&
         write_file_bytes(dir + "/two.bin", scripted({2, 2, 5, 2, 1, 3}, two)) &&
         write_file_bytes(dir + "/short.bin", scripted({1, 1, 4}, std::vector<uint8_t>(one.begin(), one.end() - 3)));
}

// The runs to start and their updates (two head bytes) and an avalanche section of a
// replay snapshot as a capture writes it: a group id and a run time per run slot.
static bool write_avalanche_replay_seeds(const std::string& dir) {
  auto seed = [](uint8_t picks, uint8_t updates, const std::vector<std::pair<int32_t, float>>& slots) {
    std::vector<uint8_t> b = {picks, updates};
    for (uint32_t i = 0; i < 16; ++i) {
      const int32_t id = i < slots.size() ? slots[i].first : -1;
      for (int k = 0; k < 4; ++k) b.push_back((uint8_t)((uint32_t)id >> (8 * k)));
    }
    for (uint32_t i = 0; i < 16; ++i) {
      const float t = i < slots.size() ? slots[i].second : 0.0f;
      uint32_t w;
      memcpy(&w, &t, 4);
      for (int k = 0; k < 4; ++k) b.push_back((uint8_t)(w >> (8 * k)));
    }
    return b;
  };
  return write_file_bytes(dir + "/two.bin", seed(3, 20, {{0, 0.18f}, {1, 0.18f}})) &&
         write_file_bytes(dir + "/zero.bin", seed(4, 0, {{2, 0.0f}})) &&
         write_file_bytes(dir + "/late.bin", seed(7, 63, {{0, 0.5f}, {1, 1.0f}, {2, 7158278.0f}}));
}

// Sections of records of several kinds (a parameter table, a marker, index triples, empty
// forms, a shared-row record and the terminal avalanche record), cut into chunks that
// split headers and payloads; the first byte is the record count.
static bool write_section_stream_seeds(const std::string& dir) {
  const float lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
  RecordStreamBuilder b;
  b.record(21, 0, 0, parameter_payload({-5.0f, -5.0f, 0.0f}, {0, 1, 2}))
      .record(6, 0, 1, marker_payload(1, 0, 60.0f, lo, hi))
      .record(26, 1, 2, std::vector<uint8_t>(24, 3))
      .record(13, 1, 0, {})
      .record(14, 1, 1, {})
      .record(0, 255, 3, {1, 2, 3, 4, 5})
      .record(14, 0, 2, {9, 9, 9})
      .header(22, 0, 1, 3);
  auto seed = [](uint8_t records, const std::vector<uint8_t>& file) {
    std::vector<uint8_t> out{records};
    out.insert(out.end(), file.begin(), file.end());
    return out;
  };
  const uint8_t count = (uint8_t)(b.records + 1);
  bool ok = write_file_bytes(dir + "/whole.bin", seed(count, section_file_build(b.bytes, {})));
  ok = ok && write_file_bytes(dir + "/cut.bin", seed(count, section_file_build(b.bytes, section_cuts_every(b.bytes.size(), 11))));
  ok = ok && write_file_bytes(dir + "/short.bin", seed((uint8_t)(count + 2), section_file_build(b.bytes, {3, 40})));
  return ok;
}

// speech.inf texts for the speech configuration target, whose package holds "sp/" with its
// headers, language headers and "solo.hdr", and "audio/speech.big".
static bool write_speech_config_seeds(const std::string& root) {
  auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  std::vector<InfSection> full = {
      {"OTHER", {inf_quoted("BANK", "solo")}},
      {"CHAR", {inf_quoted("BIGFILE", "audio/speech.big"), inf_quoted("BASEPATH", "sp/"), inf_quoted("BANK", "solo"),
                inf_quoted("BANK", "missing"), inf_quoted("VOLUME", "3")}},
      {"CHARS", {inf_quoted("BANK", "solo")}},
  };
  std::vector<InfSection> five = {{"HAR", {}}};
  for (int i = 0; i < 5; ++i) five[0].keys.push_back(inf_quoted("BASEPATH", "sp/"));
  std::vector<InfSection> absent = {
      {"CHAR", {inf_quoted("BASEPATH", "none/"), inf_quoted("BANK", "solo")}}};
  std::vector<InfSection> broken = full;
  broken[1].close_bracket = false;
  broken[1].keys[2].close_quote = false;
  InfWriteOptions damaged;
  damaged.comments = true;
  damaged.mixed_case_keys = true;
  InfWriteOptions nul;
  nul.nul_at = 30;
  const std::string dir = root + "/speech_config";
  return write_file_bytes(dir + "/full.inf", bytes(inf_write(full))) &&
         write_file_bytes(dir + "/five_bases.inf", bytes(inf_write(five))) &&
         write_file_bytes(dir + "/absent_headers.inf", bytes(inf_write(absent))) &&
         write_file_bytes(dir + "/damaged.inf", bytes(inf_write(full, damaged))) &&
         write_file_bytes(dir + "/broken.inf", bytes(inf_write(broken))) &&
         write_file_bytes(dir + "/nul.inf", bytes(inf_write(full, nul)));
}

// Line selection: an event table and two banks, each behind a 16-bit length, a mode byte
// and requests (code low byte, word count, words).
static bool write_speech_select_seeds(const std::string& root) {
  auto bank = [](uint16_t id, uint32_t n, bool partition, uint8_t history) {
    SpeechBankSpec b;
    b.bank_id = id;
    b.layer_count = 1;
    b.layer_masks = {0xFFFFFFFFu};
    for (uint32_t i = 0; i < n; ++i) {
      SpeechBankRecordSpec r;
      r.start = (uint16_t)i;
      r.layers = {(uint8_t)(1 + i % 3)};
      b.records.push_back(r);
    }
    b.bank_length = (uint16_t)n;
    b.partition = partition;
    b.partition_count = partition ? 2 : 0;
    b.history_length = history;
    return speech_bank_write(b);
  };
  SpeechPartSpec sets;
  sets.bank_id = 1;
  sets.condition_count = 1;
  sets.sources[0] = 0xFE;
  sets.operands[0] = 0x80;
  sets.masks[0] = 0xFFFFFFFFu;
  SpeechPartSpec tests;
  tests.bank_id = 2;
  tests.condition_count = 1;
  tests.sources[0] = 0xFF;
  tests.operands[0] = 0x80;
  tests.masks[0] = 0xFFFFFFFFu;
  SpeechPartSpec remembers = sets;
  remembers.operands[0] = 1;
  SpeechChoiceSpec linked;
  linked.parts = {tests, sets};
  linked.variables = {0};
  SpeechPartSpec checks = tests;
  checks.operands[0] = 1;  // the memory byte the other part remembers
  SpeechChoiceSpec plain;
  plain.weight_code = 3;
  plain.parts = {remembers, checks};
  SpeechEventSpec head;
  head.id = 1;
  head.priority = 5;
  head.flags = 0x01;
  head.choices = {linked, plain};
  SpeechEventSpec follow = head;
  follow.id = 2;
  follow.flags = 0x20;
  SpeechEventFileSpec file;
  file.id8 = 1;
  file.memory_size = 4;
  file.size_limit = 500;
  file.events = {head, follow};
  auto put = [](std::vector<uint8_t>* out, const std::vector<uint8_t>& blob) {
    out->push_back((uint8_t)blob.size());
    out->push_back((uint8_t)(blob.size() >> 8));
    out->insert(out->end(), blob.begin(), blob.end());
  };
  auto seed = [&](uint8_t mode, bool partition, uint8_t history) {
    std::vector<uint8_t> out;
    put(&out, speech_events_write(file));
    put(&out, bank(1, 6, partition, history));
    put(&out, bank(2, 9, false, 3));
    out.push_back(mode);
    const uint8_t requests[] = {1, 2, 5, 6, 2, 0, 1, 0, 2, 1, 3, 1, 1, 9};
    out.insert(out.end(), requests, requests + sizeof requests);
    return out;
  };
  std::string r = root + "/speech_select";
  return write_file_bytes(r + "/mode0.bin", seed(0, false, 2)) && write_file_bytes(r + "/mode1.bin", seed(1, false, 0)) &&
         write_file_bytes(r + "/mode2_consume.bin", seed(6, true, 4));
}

static bool write_speech_seeds(const std::string& root) {
  SpeechBankSpec bank;
  bank.layer_count = 2;
  bank.layer_masks = {3, 12};
  bank.bank_length = 40;
  bank.records.resize(6);
  for (int i = 0; i < 6; ++i) {
    bank.records[i].start = (uint16_t)(i * 5);
    bank.records[i].layers = {(uint8_t)i, 1};
  }
  bank.records[2].alias = true;
  bank.records[2].target = 4;
  bank.partition = true;
  bank.partition_count = 3;
  bank.history_length = 4;
  bank.variant_count = 3;
  bank.variant_bitmap = {0x5A, 0x01, 0x80};
  std::vector<uint8_t> header = speech_bank_write(bank);
  SpeechBankSpec plain;
  plain.records.resize(2);
  plain.records[1].start = 3;
  plain.bank_length = 9;
  plain.unit_code = 255;
  std::vector<uint8_t> key = {2, 0, 0, 0};
  std::vector<uint8_t> bank_seed = key;
  bank_seed.insert(bank_seed.end(), header.begin(), header.end());
  std::vector<uint8_t> plain_seed = key;
  std::vector<uint8_t> plain_header = speech_bank_write(plain);
  plain_seed.insert(plain_seed.end(), plain_header.begin(), plain_header.end());

  SpeechEventSpec e;
  e.id = 0x0201;
  e.flags = 0x18;
  e.flag_parameters = {1, 2};
  e.value_parameters = {3};
  e.pattern_code = 0x1B;
  e.choice_patterns = {1, 2};
  e.follow_ids = {0x0202};
  SpeechChoiceSpec c;
  c.weight_code = 0x3F;
  c.value_masks = {0xF};
  c.variables = {7};
  SpeechPartSpec part;
  part.bank_id = 1;
  part.condition_count = 2;
  part.masks[0] = 1;
  part.masks[1] = 2;
  c.parts = {part, SpeechPartSpec()};
  e.choices = {c, c};
  SpeechEventSpec negative = e;
  negative.id = 0x0202;
  negative.value_parameters.clear();
  negative.value_nibble = 14;
  SpeechEventFileSpec events;
  events.id8 = 1;
  events.id9 = 2;
  events.memory_size = 8;
  events.floor = 3;
  events.events = {e, negative};
  std::vector<uint8_t> table = speech_events_write(events);

  SpeechArchiveSpec archive;
  archive.members = {big_member("eventdat\\events.evt", table), big_member("bank1.hdr", header)};
  SpeechArchiveSpec padded = archive;
  padded.magic = '4';
  padded.header_length = 2705;
  std::string r = root;
  // Bytes 4 and 5 (not read by the readers) pick a fault for one of the index's jobs.
  std::vector<uint8_t> failed_read = speech_archive_write(padded);
  failed_read[4] = 3;
  failed_read[5] = 3;
  std::vector<uint8_t> pending_read = speech_archive_write(archive);
  pending_read[4] = 2;
  pending_read[5] = 4;
  return write_file_bytes(r + "/speech_archive/headers.big", speech_archive_write(archive)) &&
         write_file_bytes(r + "/speech_archive/failed_read.big", failed_read) &&
         write_file_bytes(r + "/speech_archive/pending_read.big", pending_read) &&
         write_file_bytes(r + "/speech_archive/padded.big", speech_archive_write(padded)) &&
         write_file_bytes(r + "/speech_bank/partitioned.bin", bank_seed) &&
         write_file_bytes(r + "/speech_bank/plain.bin", plain_seed) &&
         write_file_bytes(r + "/speech_events/events.evt", table);
}

// Movies behind the byte that seeds the advance targets: key and inter pictures with audio
// between them, a size change, a reference picture first, and pictures of several blocks.
static bool write_movie_seeds(const std::string& dir) {
  auto seed = [](uint8_t targets, const MadMovie& movie) {
    std::vector<uint8_t> out = {targets};
    std::vector<uint8_t> bytes = mad_movie_bytes(movie);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  };
  MadPicture blocks = mad_flat_picture(48, 32, 0);
  for (size_t i = 0; i < blocks.blocks.size(); ++i) blocks.blocks[i] = (uint8_t)(16 + (i * 53) % 220);
  MadMovie mixed;
  mixed.audio = true;
  mixed.video = {mad_key_chunk(blocks), mad_inter_chunk('e', 48, 32), mad_inter_chunk('m', 48, 32),
                 mad_inter_chunk('e', 48, 32), mad_key_chunk(mad_flat_picture(48, 32, 200)),
                 mad_inter_chunk('m', 48, 32)};
  MadMovie resized;
  resized.video = {mad_key_chunk(mad_flat_picture(16, 16, 90)), mad_key_chunk(mad_flat_picture(32, 16, 90))};
  MadMovie reference_first;
  reference_first.video = {mad_inter_chunk('m', 16, 16), mad_key_chunk(mad_flat_picture(16, 16, 40))};
  MadMovie wide;
  wide.video = {mad_key_chunk(mad_flat_picture(160, 96, 128, 90, 160)), mad_inter_chunk('e', 160, 96),
                mad_inter_chunk('e', 160, 96), mad_inter_chunk('e', 160, 96), mad_key_chunk(mad_flat_picture(160, 96, 60))};
  bool ok = write_file_bytes(dir + "/mixed.bin", seed(0, mixed));
  ok = ok && write_file_bytes(dir + "/mixed_late.bin", seed(7, mixed));
  ok = ok && write_file_bytes(dir + "/resized.bin", seed(1, resized));
  ok = ok && write_file_bytes(dir + "/reference_first.bin", seed(2, reference_first));
  ok = ok && write_file_bytes(dir + "/wide.bin", seed(3, wide));
  // The same movies played by the player (top bit of the first byte).
  ok = ok && write_file_bytes(dir + "/player_mixed.bin", seed(0x80, mixed));
  ok = ok && write_file_bytes(dir + "/player_wide.bin", seed(0x93, wide));
  ok = ok && write_file_bytes(dir + "/player_resized.bin", seed(0x81, resized));
  return ok;
}

// Actor grids as their writer encodes them: empty, with rows of every shape, and with an
// empty bucket block (ZARNWT02).
static bool write_world_grid_seeds(const std::string& dir) {
  const CaptureIdentity id = {5, 700, 42, 123456789, 9, 3};
  GridPathState path = {};
  path.flags[0] = path.flags[1] = path.flags[2] = path.flags[5] = 1;
  path.count_a = 2;
  path.count_b = 3;
  uint32_t four[2] = {0, 0x40400000u}, five[10], twenty[12];
  for (uint32_t& v : five) v = 0x3E800000u;
  for (uint32_t& v : twenty) v = 0x40E00000u;
  ActorGridRow rows[] = {
      {1, 0, 11, 1, 0x01000004, 2, 1, 0, 0, 0, nullptr, nullptr},
      {1, 2, 12, 1, 0x01000005, 7, 0, 0, 0, 0, &path, nullptr},
      {1, 4, 13, 0, 0, 0, 0, 90, 90, 0, nullptr, four},
      {1, 5, 14, 1, 0x01000006, 0, 0, 90, 0, 2, nullptr, five},
      {1, 20, 15, 1, 0x01000007, 0, 0, 90, 0, 3, nullptr, twenty},
      {8, 6, 16, 1, 0x02000001, 0, 0, 0, 0, 0, nullptr, nullptr},
  };
  uint8_t block[40] = {'Z', 'A', 'R', 'N', 'A', 'B', '0', '1', 40};
  block[16] = 16;
  store_le32(block + 36, grid_fnv1a(block, 36));
  bool ok = true;
  for (int v = 0; v < 3; ++v) {
    ActorGrid g = {};
    g.identity = id;
    g.counters[0] = 100;
    g.counters[1] = 200;
    if (v > 0) {
      g.rows = rows;
      g.row_count = 6;
    }
    if (v == 2) {
      g.block = block;
      g.block_size = sizeof block;
    }
    uint8_t* out = nullptr;
    uint32_t size = 0;
    if (world_grid_block_write(&g, &id, &out, &size) != 0) return false;
    ok = ok && write_file_bytes(dir + "/grid_" + std::to_string(v) + ".bin", std::vector<uint8_t>(out, out + size));
    free(out);
  }
  // A grid built over a registry of real actors, with the inventories in its bucket block.
  {
    // The rig installs its own doubles; the replay streams go in over them.
    ScriptActorRig rig;
    ControllerNeighbourOps controller = *controller_neighbours();
    replay_streams_fill_controller(&controller);
    const ControllerNeighbourOps* controller_before = controller_neighbours_install(&controller);
    ActorRecordStreamOps records = *actor_record_stream_ops_unbuilt();
    replay_streams_fill_actor_records(&records);
    const ActorRecordStreamOps* records_before = actor_record_stream_ops_install(&records);
    int world = 0;
    Actor* a = nullptr;
    bool made = sequence_counter_create(&a, &rig.context, rig.object(), 3) == 0;
    a = nullptr;
    made = made && actor_generic_spawn(&a, &rig.context, rig.object(), GENERIC_CLASS_MARKER16) == 0;
    a = nullptr;
    made = made && actor_generic_spawn(&a, &rig.context, rig.object(), GENERIC_CLASS_MARKER) == 0;
    for (uint32_t b = 0; b < ACTOR_BUCKET_COUNT && made; ++b)
      made = actor_registry_bucket_settle_self(&rig.registry, b) == 0;
    rig.registry.step_world = &world;
    rig.registry.stepping_rate = 90;
    rig.registry.step_counter = id.step;
    ActorGrid g = {};
    uint8_t* out = nullptr;
    uint32_t size = 0;
    made = made && actor_grid_build(&rig.registry, &world, &id, &g) == 0 &&
           world_grid_block_write(&g, &id, &out, &size) == 0;
    ok = ok && made && write_file_bytes(dir + "/grid_built.bin", std::vector<uint8_t>(out, out + size));
    free(out);
    actor_grid_free(&g);
    rig.registry.step_world = nullptr;
    rig.registry.stepping_rate = 0;
    rig.registry.step_counter = 0;
    actor_record_stream_ops_install(records_before);
    controller_neighbours_install(controller_before);
  }
  return ok;
}

// Computer riders' records: none, one of each group with a rival, and a replay rider.
static bool write_ai_record_seeds(const std::string& dir) {
  const CaptureIdentity id = {2, 90, 4000, 55, 17, 1 | 2 << 3 | 3 << 6 | 4 << 9};
  bool ok = true;
  for (int v = 0; v < 3; ++v) {
    AiRecord r;
    memset(&r, 0, sizeof r);
    r.rider_count = 4;
    r.count = v == 0 ? 0 : 2;
    r.replay_count = v == 2 ? 1 : 0;
    if (v == 2) r.count = 1;
    for (uint32_t i = 0; i < 6; ++i) r.random[i] = 0x01010101u * (i + 3);
    for (uint32_t i = 0; i < 4; ++i) r.path_id[i] = 7 + i, r.path_flags[i] = i & 1;
    for (uint32_t j = 0; j < r.count; ++j) {
      AiRecordEntry& e = r.entries[j];
      e.group = j;
      e.selection = 2 + j;
      e.profile_slot = j + 1;
      e.block.unit = 1.0f;
      e.block.speed[0] = 20.0f;
      e.block.behaviour = (uint16_t)j;
      e.block.path_node = -1;
      e.block.ints[4] = j ? 0 : -1;
      e.block.slot_copy = (uint16_t)e.profile_slot;
      e.block.flag3 = 1;
    }
    uint8_t* out = nullptr;
    uint32_t length = 0;
    if (ai_record_encode(&r, &id, &out, &length) != 0) return false;
    ok = ok && write_file_bytes(dir + "/pai_" + std::to_string(v) + ".bin", std::vector<uint8_t>(out, out + length));
    free(out);
  }
  return ok;
}

// Layout files: stored and compressed blocks with groups, skipped kinds and a list node,
// timelines of every command, animations, images; and a guides file (odd first byte).
static bool write_lui_seeds(const std::string& dir) {
  lui::Bytes nodes = lui::node_list({lui::group_node(1, 0x200, {}), lui::node(20, 9, 0), lui::group_node(2, 0, {1}),
                                lui::node(32, 3, 0, lui::Bytes(12, 0))});
  lui::Bytes ops = {0, 0, 0, 0};
  lui::Bytes actions = lui::sequence_table(
      {lui::sequence(1, 0, {lui::play_command(1, 7, 1), lui::set_command(2, {{0, 5}, {13, 200}}), lui::command(48, ops)}),
       lui::sequence(2, 2, {lui::command(18, {1, 0, 0, 0}), lui::command(17, {9, 0, 0, 0}), lui::command(66),
                            lui::command(67), lui::command(65), lui::command(16), lui::command(90)})});
  lui::Bytes anims = lui::animation_table({lui::animation(7, 6, {{0, {{0, 1}, {3, 30}, {2, -4}}}, {9, {}}})});
  std::vector<lui::Image> images = {{5, 0, 0, 0, 1, 1}, {6, 3, 0.5f, 0.5f, 1, 1}};
  lui::Bytes stored = lui::file({{10, lui::block(nodes, actions)}, {11, lui::block(lui::node_list({}), lui::sequence_table({}))}},
                           anims, images);
  lui::Bytes compressed = lui::file({{10, lui::block(nodes, actions), true}}, anims, images);
  lui::Bytes guides = lui::guides(1, {{10, 1}, {10, 2}});
  guides[0] = 'Z';
  // An image, a label with its shadow colour and the group that holds them.
  lui::Bytes widget_nodes = lui::node_list({lui::node(17, 4, 0x201, {5, 0, 0, 0, 6, 0, 0, 0, 100, 0, 50, 0}),
                                            lui::node(23, 5, 0x282, {1, 0, 1, 0, 9, 0, 0, 0, 255, 0, 128, 7}),
                                            lui::group_node(6, 0x200, {4, 5})});
  lui::Bytes widgets = lui::file({{12, lui::block(widget_nodes, lui::sequence_table({}))}}, anims, images);
  // Menus, choices, the two-part widgets and shapes: a menu over two labels, a choice, a
  // pager, slider, meter and scroll bar over groups, and an indexed and a run shape.
  auto ids = [](std::vector<uint32_t> v) {
    lui::Bytes d;
    for (uint32_t x : v) lui::put32(d, x);
    return d;
  };
  lui::Bytes menu_nodes = lui::node_list(
      {lui::node(23, 20, 0x200, {0, 0, 0, 0, 9, 0, 0, 0}), lui::node(23, 21, 0x200, {0, 0, 0, 0, 9, 0, 0, 0}),
       lui::node(19, 22, 0x2c0, ids({2, 20, 21})), lui::node(18, 23, 0x200, {1, 0, 1, 0, 10, 20, 30, 40}),
       lui::group_node(24, 0x200, {}), lui::group_node(25, 0x200, {}), lui::node(21, 26, 0x200, ids({24, 25})),
       lui::group_node(27, 0x200, {}), lui::group_node(28, 0x200, {}), lui::node(22, 29, 0x200, ids({0, 27, 28})),
       lui::group_node(30, 0x200, {}), lui::group_node(31, 0x200, {}), lui::node(25, 32, 0x200, ids({30, 31})),
       lui::group_node(33, 0x200, {}), lui::group_node(34, 0x200, {}), lui::node(33, 35, 0x240, ids({33, 34})),
       lui::node(24, 36, 0x200, {4, 2, 1, 0, 0, 1, 2, 0, 2, 3}), lui::node(24, 37, 0x200, {3, 0, 0, 0})});
  lui::Bytes menus = lui::file({{13, lui::block(menu_nodes, lui::sequence_table({}))}}, anims, images);
  return write_file_bytes(dir + "/stored.lui", stored) && write_file_bytes(dir + "/compressed.lui", compressed) &&
         write_file_bytes(dir + "/guides.bin", guides) && write_file_bytes(dir + "/widgets.lui", widgets) &&
         write_file_bytes(dir + "/menus.lui", menus);
}

// The HUD's script texts and radio titles: the way byte, the length, then the characters.
static std::vector<uint8_t> hud_text_seed(uint8_t way, uint32_t length, const std::vector<uint16_t>& text) {
  std::vector<uint8_t> out = {way, (uint8_t)length, (uint8_t)(length >> 8), (uint8_t)(length >> 16),
                              (uint8_t)(length >> 24)};
  for (uint16_t c : text) {
    out.push_back((uint8_t)c);
    out.push_back((uint8_t)(c >> 8));
  }
  return out;
}

// The nine prompt texts as UTF-16 (way 8) and synthetic track records, title, artist and
// album split at zero bytes (way 4).
static bool write_hud_layout_seeds(const std::string& dir) {
  static const char* const kPrompts[] = {
      "UBER TRICK = @l1 + @y", "UBER TRICK = @l1 + @b", "UBER TRICK = @g + @y", "UBER TRICK = @g + @b",
      "UBER TRICK = @i + @y",  "UBER TRICK = @i + @b",  "RECOVER = @l1",        "RECOVER = @g",
      "RECOVER = @i",
  };
  for (uint32_t i = 0; i < 9; ++i) {
    std::vector<uint16_t> text;
    for (const char* c = kPrompts[i]; *c; ++c) text.push_back((uint8_t)*c);
    text.push_back(0);
    if (!write_file_bytes(dir + "/prompt" + std::to_string(i) + ".bin", hud_text_seed(8, 0, text))) return false;
  }
  const char* const kTracks[] = {"Powder Day", "A Long Title That Wraps Across The Radio Box Width Once Or Twice Over",
                                 ""};
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes = {4, 0, 0, 0, 0};
    for (const char* part : {kTracks[i], "Some Artist", "Some Album"}) {
      for (const char* c = part; *c; ++c) bytes.push_back((uint8_t)*c);
      bytes.push_back(0);
    }
    if (!write_file_bytes(dir + "/track" + std::to_string(i) + ".bin", bytes)) return false;
  }
  return true;
}

// Way 16: texts to wrap as 8-bit bytes, the length word as width limit and money value.
static bool write_hud_wrap_seeds(const std::string& dir) {
  const char* const kTexts[] = {"abcdefghij", "ab   cd ef", "a a a a a a", "HELLO THERE", ""};
  const uint32_t kLengths[] = {50, 30, 10, 360, 0x80000000u};
  for (uint32_t i = 0; i < 5; ++i) {
    std::vector<uint8_t> bytes = {16, (uint8_t)kLengths[i], (uint8_t)(kLengths[i] >> 8), (uint8_t)(kLengths[i] >> 16),
                                  (uint8_t)(kLengths[i] >> 24)};
    for (const char* c = kTexts[i]; *c; ++c) bytes.push_back((uint8_t)*c);
    if (!write_file_bytes(dir + "/wrap" + std::to_string(i) + ".bin", bytes)) return false;
  }
  std::vector<uint8_t> long_word = {16, 50, 0, 0, 0};
  long_word.insert(long_word.end(), 200, (uint8_t)'x');
  return write_file_bytes(dir + "/wrap_long.bin", long_word);
}

// Shop catalogues behind the group byte and their length, then operations of three bytes
// (kind, signed 16-bit id or value): the standard catalogue walked and bought from, and a
// folder tree with a default rule and a relinking item.
static std::vector<uint8_t> gear_seed(uint8_t group, const std::vector<uint8_t>& catalogue,
                                      const std::vector<uint8_t>& ops) {
  std::vector<uint8_t> out = {group, (uint8_t)(catalogue.size() & 0xFF), (uint8_t)(catalogue.size() >> 8)};
  out.insert(out.end(), catalogue.begin(), catalogue.end());
  out.insert(out.end(), ops.begin(), ops.end());
  return out;
}

static bool write_frontend_gear_seeds(const std::string& dir) {
  BoltOnFileSpec tree;
  tree.id_count = 64;
  auto item = [](uint16_t id, int16_t parent, int16_t price, uint32_t flags, const char* name, int16_t part,
                 int16_t load, uint8_t category) {
    BoltOnItem it;
    it.id = id;
    it.parent = parent;
    it.price = price;
    it.flags = flags;
    it.strings = {name, "icon"};
    it.x1 = part;
    it.x2 = (int16_t)(id % 5);
    it.x3 = load;
    it.e1 = category;
    return it;
  };
  tree.items = {item(1, -1, 0, 0x20, "kT_A", 0, 0, 0),        item(2, -1, 0, 0x20, "kT_B", 0, 0, 0),
                item(40, -1, 0, 0x1004, "Visor", 0, 5, 0),    item(10, 1, 20, 0x15, "Cap", 8, 200, 1),
                item(11, 1, 30, 0x14, "Beanie", 8, 300, 2),   item(12, 1, -10, 0x04, "Strap", 8, 10, 1),
                item(5, 2, 0, 0x15, "Plain", 7, 1000, 0),     item(6, 2, 50, 0x15, "Red", 7, 1500, 1),
                item(3, 2, 0, 0x20, "kT_C", 0, 0, 0),         item(32, 3, 40, 0x04, "Goggles", 0, 100, 1)};
  for (uint8_t g = 1; g < BOLT_ON_GROUPS; ++g) {
    BoltOnItem it = item(1, -1, 0, 0x04, "Other", 0, 0, 0);
    it.group = g;
    tree.items.push_back(it);
  }
  tree.links = {{0, 40, 1, -1, 0, 11, 1}, {0, 40, 1, -1, 0, 6, 0}};
  tree.defaults = {{0, 0, 7, 0, 5}};
  const std::vector<uint8_t> standard = bolt_on_file_build(bolt_on_standard_spec());
  const std::vector<uint8_t> shop = bolt_on_file_build(tree);
  return write_file_bytes(dir + "/standard_walk.bin",
                          gear_seed(0, standard, {1, 0xFF, 0xFF, 0x41, 20, 0, 2, 4, 0, 3, 21, 0, 4, 21, 0, 5, 1, 0})) &&
         write_file_bytes(dir + "/shop_toggles.bin",
                          gear_seed(0, shop, {4, 6, 0, 2, 6, 0, 3, 5, 0, 2, 40, 0, 2, 6, 0, 3, 40, 0, 1, 2, 0})) &&
         write_file_bytes(dir + "/shop_buys.bin",
                          gear_seed(0, shop, {0x49, 0xFF, 0xFF, 4, 10, 0, 4, 32, 0, 0x41, 3, 0, 0, 0x1D, 0, 5, 2, 0})) &&
         write_file_bytes(dir + "/stock_group.bin", gear_seed(12, standard, {1, 0xFF, 0xFF, 2, 4, 0, 3, 40, 0}));
}

// The front-end texts: connect-controller formats and list texts as the text tables hold
// them, each written as the target reads it (way, pad or width, then UTF-16LE).
// A kind byte (0 map picture, 1 icon container) before the shape bytes.
static bool write_frontend_shape_seeds(const std::string& dir) {
  auto shape = [](uint32_t images) {
    ShpxTestFile f;
    for (uint32_t i = 0; i < images; ++i) {
      ShpxTestEntry e;
      e.tag = "i00" + std::to_string(i % 10);
      e.block = shpx_image_block(ShpxTestImage{});
      f.entries.push_back(e);
    }
    return shpx_file(f);
  };
  auto seed = [](uint8_t kind, std::vector<uint8_t> bytes) {
    bytes.insert(bytes.begin(), kind);
    return bytes;
  };
  std::vector<uint8_t> short_picture = shape(1);
  short_picture.resize(23);
  std::vector<uint8_t> late = shape(1);
  const uint32_t at = (uint32_t)late.size() - 3;
  memcpy(late.data() + 20, &at, 4);
  // A poster wider than high, for the frame read of the large picture's bytes.
  ShpxTestFile wide_file;
  ShpxTestEntry wide_entry;
  ShpxTestImage wide_image;
  wide_image.width = 16;
  wide_image.height = 8;
  wide_entry.block = shpx_image_block(wide_image);
  wide_file.entries.push_back(wide_entry);
  return write_file_bytes(dir + "/picture.bin", seed(0, shape(1))) &&
         write_file_bytes(dir + "/large_wide.bin", seed(2, shpx_file(wide_file))) &&
         write_file_bytes(dir + "/large_late.bin", seed(2, late)) &&
         write_file_bytes(dir + "/picture_short.bin", seed(0, short_picture)) &&
         write_file_bytes(dir + "/picture_late.bin", seed(0, late)) &&
         write_file_bytes(dir + "/icons.bin", seed(1, shape(3))) &&
         write_file_bytes(dir + "/icons_none.bin", seed(1, shape(0))) &&
         write_file_bytes(dir + "/large.bin", seed(2, shape(1))) &&
         write_file_bytes(dir + "/large_short.bin", seed(2, short_picture)) &&
         write_file_bytes(dir + "/small_icon.bin", seed(6, seed(2, shape(2)))) &&
         write_file_bytes(dir + "/small_icon_absent.bin", seed(6, seed(1, shape(2)))) &&
         write_file_bytes(dir + "/room_picture.bin", seed(4, shape(2))) &&
         write_file_bytes(dir + "/room_picture_none.bin", seed(4, shape(0)));
}

static bool write_frontend_text_seeds(const std::string& dir) {
  LoctBuildShape shape;
  shape.rows = {{1, "Connect controller %d"}, {2, "Pad %i of %u, 100%%"}, {3, "Bad %s"},
                {4, "A long credits line that wraps\\\\twice over a narrow list"}, {5, " leading space run"}};
  // Built through the table writer so the seeds hold what a table can carry.
  if (loct_build(shape).empty()) return false;
  auto seed = [](uint8_t way, uint16_t value, const std::string& text) {
    std::vector<uint8_t> b = {way, (uint8_t)(value & 0xFF), (uint8_t)(value >> 8)};
    for (char c : text) {
      b.push_back((uint8_t)c);
      b.push_back(0);
    }
    return b;
  };
  bool ok = true;
  for (size_t i = 0; i < shape.rows.size(); ++i) {
    ok = ok && write_file_bytes(dir + "/format" + std::to_string(i) + ".bin", seed(1, 2, shape.rows[i].text));
    ok = ok && write_file_bytes(dir + "/wrap" + std::to_string(i) + ".bin", seed(0, 60, shape.rows[i].text));
  }
  // Money and time texts: amount, seconds and option flags (languages 0, 1, 2 and 4 with
  // the quote and keep bits).
  const uint32_t numbers[][3] = {{1234567, 125, 0u},
                                 {0xFFFFFB2Eu, 0xFFFFFFB5u, 1u << 22},
                                 {0x80000000u, 0x80000000u, 2u << 22},
                                 {5000, 3599, 4u << 22 | 1u << 24}};
  for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
    std::vector<uint8_t> b = {2};
    for (uint32_t w : numbers[i])
      for (int k = 0; k < 4; ++k) b.push_back((uint8_t)(w >> (8 * k)));
    ok = ok && write_file_bytes(dir + "/numbers" + std::to_string(i) + ".bin", b);
  }
  // The save-device texts: formatter, label, status text and status line.
  const char* memcard[] = {"%s saved, 50%%", "game Anna", "Saving %ls %d", "card %s in %c", "bad %x %"};
  for (size_t i = 0; i < sizeof memcard / sizeof *memcard; ++i) {
    for (uint16_t which = 0; which < 4; ++which) {
      ok = ok && write_file_bytes(dir + "/memcard" + std::to_string(i) + "_" + std::to_string(which) + ".bin",
                                  seed(4, (uint16_t)(which | (16 << 8)), memcard[i]));
    }
  }
  // The audio labels: a count, a title, a bad sequence and a title that passes the limit.
  const char* audio[] = {"%d songs in list", "Now playing %s", "by %S, 100%%", "bad %q", "%s%s%s%s%s"};
  for (size_t i = 0; i < sizeof audio / sizeof *audio; ++i)
    ok = ok && write_file_bytes(dir + "/audio" + std::to_string(i) + ".bin",
                                seed(8, (uint16_t)(140 | ((i == 4 ? 250 : 12) << 8)), audio[i]));
  return ok;
}

static bool write_hud_text_seeds(const std::string& dir) {
  std::vector<uint16_t> full(127, 'a');
  full.push_back(0);
  std::vector<uint16_t> over(128, 'b');
  std::vector<uint8_t> radio = {2, 3, 0, 0, 0};
  for (const char* c = "Powder Day"; *c; ++c) radio.push_back((uint8_t)*c);
  return write_file_bytes(dir + "/short.bin", hud_text_seed(0, 3, {'h', 'i', 0})) &&
         write_file_bytes(dir + "/full.bin", hud_text_seed(1, 128, full)) &&
         write_file_bytes(dir + "/over.bin", hud_text_seed(0, 128, over)) &&
         write_file_bytes(dir + "/empty.bin", hud_text_seed(1, 0, {})) &&
         write_file_bytes(dir + "/radio.bin", radio) && write_hud_layout_seeds(dir) &&
         write_hud_wrap_seeds(dir);
}

// Tracks as their writer encodes them: points only, and a recorded run of twenty race ticks
// of two points each with three segments, without and with grids.
static bool write_track_block_seeds(const std::string& dir) {
  bool ok = true;
  for (int v = 0; v < 3; ++v) {
    TrackBlock t = {};
    for (uint32_t i = 0; i < 40 && ok; ++i) {
      TrackPoint p = {};
      p.epoch = v == 0 && i >= 30 ? 2 : 1;
      p.ticks = p.epoch == 2 ? i - 29 : i + 1;
      p.step = i + 1;
      p.epoch_start_ns = 1000 + (i >= 20 ? 7000 : 0);
      p.tick = (int32_t)(i / 2);
      p.layout = 1u | (2u << 3);
      ok = track_point_begin(&t, &p) == 0 && track_point_set_value(&t, 0, i) == 0 &&
           track_point_set_value(&t, 1, ~(uint64_t)i) == 0 && track_point_commit(&t) == 0;
      if (ok && v > 0 && (i == 1 || i == 11 || i == 25)) {
        const TrackPoint& last = t.points[t.point_count - 1];
        uint64_t at = 0;
        track_point_time(&last, &at);
        SimCapturePtr c = sim_capture_make(2, 1, 3);
        ActorGrid g = {};
        g.identity = track_point_identity(&last);
        ok = track_segment_add(&t, (int32_t)(i / 2), at + 1000, i + 1, c.get(), v == 2 ? &g : nullptr) == 0;
      }
    }
    uint8_t* out = nullptr;
    size_t size = 0;
    ok = ok && track_block_write(&t, &out, &size) == 0;
    ok = ok && write_file_bytes(dir + "/track_" + std::to_string(v) + ".bin", std::vector<uint8_t>(out, out + size));
    free(out);
    track_clear(&t);
  }
  return ok;
}

// Contact blocks as their writer encodes them for the fuzz target's identity: a rider without
// contacts, and one with two queued contacts and a current one on parts of both blocks.
// A recorded demo (300 frames of two values, a press every 7th frame, and a frame of all
// 24 values every 50th) and the replay-rider capture of the step captures.
static bool write_demo_frames_seeds(const std::string& dir) {
  std::vector<uint8_t> demo;
  for (uint32_t t = 0; t < 300; ++t) {
    uint32_t n = t % 50 == 49 ? (uint32_t)DEMO_FRAME_MAX_VALUES : 2u;
    demo.push_back((uint8_t)n);
    for (uint32_t i = 0; i < n; ++i) demo.push_back((uint8_t)(i == 0 ? (t % 7 == 0 ? 255 : 0) : (t + i) % 256));
  }
  TestInputMap map;
  test_input_map_build(&map, 5, 12);
  SimCapturePtr capture = sim_capture_make(2, 1, 2);
  sim_capture_player_set(capture.get(), 1, 4, SIM_CHANNEL_REPLAY, -1, &map.map, 40, true);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  bool ok = write_file_bytes(dir + "/demo.dat", demo) &&
            sim_step_capture_write(capture.get(), &bytes, &size) == 0 &&
            write_file_bytes(dir + "/replay_rider.zcg", std::vector<uint8_t>(bytes, bytes + size));
  free(bytes);
  return ok;
}

static bool write_contact_block_seeds(const std::string& dir) {
  const CaptureIdentity id = {3, 9, 12, 500, 4, 1u | (2u << 3)};
  ContactCapture caps[2] = {};
  caps[0].selection = 0;
  caps[1].selection = 1;
  bool ok = true;
  for (int v = 0; v < 2; ++v) {
    if (v == 1) {
      caps[1].queued = 2;
      caps[1].current = 1;
      for (uint32_t k = 0; k < 3; ++k) {
        ContactRow& r = caps[1].rows[k];
        r.tick = 5 + k;
        r.state = k % 2;
        r.object_id = 0x101 + (k << 8);
        r.world_ref = k == 1 ? 0 : 1 + k / 2;
        r.part_index = k == 1 ? 0 : 3 - k;
        r.words[0] = 0x3F800000u;
        r.result[12] = 1000 + k;
      }
    }
    uint8_t* out = nullptr;
    size_t size = 0;
    ok = ok && contact_block_encode(caps, 2, 8, &id, &out, &size) == 0;
    ok = ok && write_file_bytes(dir + "/contacts_" + std::to_string(v) + ".bin", std::vector<uint8_t>(out, out + size));
    free(out);
  }
  return ok;
}

// The scene's snapshots as their writers make them: the effect groups (two groups over
// section, shared and pooled objects) followed by the 2D crowd's member list and the 3D
// crowd (an animated group over section and pooled spectators, an unanimated one), and each
// alone.
static bool write_scene_snapshot_seeds(const std::string& dir) {
  std::vector<uint8_t> groups, crowd, crowd3d;
  {
    SceneSnapshotWorld w;
    const EmitterStateDescription a = scene_snapshot_description(12), b = scene_snapshot_description(40);
    if (effect_groups_define(&w.groups, 0, reinterpret_cast<const uint8_t*>(&a), 4) != 0 ||
        effect_groups_define(&w.groups, 3, reinterpret_cast<const uint8_t*>(&b), 2) != 0)
      return false;
    const uint32_t h0[] = {0x00000300u, 0x000005FFu, 0x00000280u}, h3[] = {0x00000102u};
    for (uint32_t h : h0)
      if (effect_group_attach(&w.groups, 0, h) != 0) return false;
    for (uint32_t h : h3)
      if (effect_group_attach(&w.groups, 3, h) != 0) return false;
    if (effect_groups_snapshot_write(&w.groups, w.stream()) != 0) return false;
    groups = w.bytes;
    w.bytes.clear();
    const uint32_t members[] = {0x00000401u, 0x000007FFu, 0x00000580u};
    for (uint32_t h : members)
      if (crowd2d_add_member(&w.crowd, scene_object_resolve(&w.tables, &w.pool, h), h) != 0) return false;
    if (crowd2d_snapshot_write(&w.crowd, w.stream()) != 0) return false;
    crowd = w.bytes;
    w.bytes.clear();
    const uint32_t spectators[] = {0x00000301u, 0x00000180u, 0x00000701u, 0x00000202u, 0x00000402u};
    for (uint32_t h : spectators)
      if (!w.crowd3d || crowd3d_member_set(w.crowd3d, scene_object_resolve(&w.tables, &w.pool, h), 0) != 0)
        return false;
    if (crowd3d_snapshot_write(w.crowd3d, w.stream()) != 0) return false;
    crowd3d = w.bytes;
  }
  std::vector<uint8_t> all = groups;
  all.insert(all.end(), crowd.begin(), crowd.end());
  all.insert(all.end(), crowd3d.begin(), crowd3d.end());
  std::vector<uint8_t> both(all.begin(), all.end() - (long)crowd3d.size());
  // The 3D crowd alone: the stages before it refuse and it reads from the start.
  return write_file_bytes(dir + "/groups.bin", groups) && write_file_bytes(dir + "/crowd2d.bin", crowd) &&
         write_file_bytes(dir + "/both.bin", both) && write_file_bytes(dir + "/crowd3d.bin", crowd3d) &&
         write_file_bytes(dir + "/all.bin", all);
}

// Replay files as the file layer writes them for the fixture run: a ZARNRP01 with one
// script and one world resource, a capture stream and one rider's inputs, and a ZARNRT01
// of three replay-state streams around the track seeds' recorded run.
static std::vector<uint8_t> replay_seed_file(bool for_track) {
  std::vector<uint8_t> f(REPLAY_FILE_MAX_SIZE, 0);
  for (uint32_t i = 0; i < REPLAY_FILE_CRC_OFFSET; ++i) f[i] = (uint8_t)(i * 7);
  store_le32(f.data() + REPLAY_FILE_CRC_OFFSET, save_crc16(f.data(), REPLAY_FILE_CRC_OFFSET));
  uint8_t* h = f.data() + REPLAY_FILE_HEADER_OFFSET;
  const uint32_t streams = for_track ? 3 : 1;
  const uint32_t words[15] = {0x4E52415A, 0x31305052, 3, streams, 60, 0, 20, 20, 1, 4, 0, 1, 0, 1, 2};
  for (uint32_t i = 0; i < 15; ++i) store_le32(h + 4 * i, words[i]);
  store_le32(h + 60, 1);  // world resources
  ReplayAreaWriter w = {h, REPLAY_FILE_MAX_AREA, REPLAY_FILE_HEADER_SIZE, 0};
  auto word = [&](uint32_t v) {
    store_le32(h + w.pos, v);
    w.pos += 4;
  };
  std::vector<uint8_t> body(48);
  for (size_t i = 0; i < body.size(); ++i) body[i] = (uint8_t)(i % 6);
  for (uint32_t v : {0x51u, 2u, 0x120u, 0u, 0u, 48u}) word(v);
  bool ok = replay_chunk_write(&w, body.data(), body.size()) == 0;
  word(3);
  word(48);
  ok = ok && replay_chunk_write(&w, body.data(), body.size()) == 0;
  for (uint32_t s = 0; s < streams; ++s) {
    std::vector<uint8_t> bytes(2000 + 500 * s);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)((i / 9) % 17 + s);
    for (uint32_t v : {for_track ? 0x11111114u : 0x11111113u, (uint32_t)bytes.size(), 5u * s, 0u, 60u, 1u, 2u, 3u, 4u})
      word(v);
    word(1);
    word(0);
    word(1);
    word(0);
    ok = ok && replay_chunk_write(&w, bytes.data(), bytes.size()) == 0;
  }
  for (uint32_t list = 0; list < 2; ++list) {
    std::vector<uint8_t> entries(list == 0 && !for_track ? 24 : 0);
    for (size_t k = 0; k < entries.size(); k += 8) store_le32(entries.data() + k, 0x40000000u | (uint32_t)(k + 1));
    word(list);
    word((uint32_t)(entries.size() / 8));
    ok = ok && replay_chunk_write(&w, entries.data(), entries.size()) == 0;
  }
  uint64_t size = 0;
  ok = ok && replay_file_finish(f.data(), f.size(), w.pos, &size, 0) == 0;
  f.resize(ok ? size : 0);
  return f;
}

static bool write_replay_file_seeds(const std::string& dir) {
  std::vector<uint8_t> rp = replay_seed_file(false);
  std::vector<uint8_t> inner = replay_seed_file(true);
  TrackBlock t = {};
  bool ok = !rp.empty() && !inner.empty();
  for (uint32_t i = 0; i < 40 && ok; ++i) {
    TrackPoint p = {};
    p.epoch = 1;
    p.ticks = i + 1;
    p.step = i + 1;
    p.epoch_start_ns = 1000 + (i >= 20 ? 7000 : 0);
    p.tick = (int32_t)(i / 2);
    p.layout = 1u | (2u << 3);
    ok = track_point_begin(&t, &p) == 0 && track_point_set_value(&t, 0, i) == 0 &&
         track_point_set_value(&t, 1, ~(uint64_t)i) == 0 && track_point_commit(&t) == 0;
    if (ok && (i == 1 || i == 11 || i == 25)) {
      uint64_t at = 0;
      track_point_time(&t.points[t.point_count - 1], &at);
      SimCapturePtr c = sim_capture_make(2, 1, 3);
      ActorGrid g = {};
      g.identity = track_point_identity(&t.points[t.point_count - 1]);
      ok = track_segment_add(&t, (int32_t)(i / 2), at + 1000, i + 1, c.get(), &g) == 0;
    }
  }
  uint8_t* rt = nullptr;
  uint64_t rt_size = 0;
  ok = ok && replay_file_wrap_track(inner.data(), inner.size(), &t, &rt, &rt_size) == 0;
  ok = ok && write_file_bytes(dir + "/replay.bin", rp) &&
       write_file_bytes(dir + "/replay_track.bin", std::vector<uint8_t>(rt, rt + rt_size));
  free(rt);
  track_clear(&t);
  return ok;
}

// Legacy payloads of every kind (with their expected length in front) and legacy record
// areas (from the magic to the last record's end) written by the test writer.
static bool write_legacy_seeds(const std::string& decode_dir, const std::string& replay_dir) {
  std::vector<uint8_t> plain(3000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = (uint8_t)(i < 1000 ? i / 3 : (i % 19) * 7);
  bool ok = true;
  for (uint8_t kind = 0x30; kind <= 0x35 && ok; kind += 1) {
    std::vector<uint8_t> seed = {0, (uint8_t)(plain.size() >> 8), (uint8_t)plain.size()};
    const std::vector<uint8_t> blob = legacy_encode(plain.data(), (uint32_t)plain.size(), kind);
    seed.insert(seed.end(), blob.begin(), blob.end());
    ok = write_file_bytes(decode_dir + "/kind_" + std::to_string(kind - 0x30) + ".bin", seed);
  }
  for (uint32_t humans = 0; humans <= 2 && ok; ++humans) {
    LegacyFileContent content;
    for (uint32_t i = 0; i < 2 + humans; ++i) {
      LegacyStreamContent s;
      s.plain.assign(plain.begin(), plain.begin() + 500 + 700 * i);
      s.tick = (int32_t)(60 * i);
      s.kind = (uint8_t)(0x30 + 2 * (i % 3));
      content.streams.push_back(s);
    }
    content.human_count = humans;
    for (uint32_t h = 0; h < humans; ++h) content.inputs[h] = {0x0000000100000002ull, 0x0000000300000001ull + h};
    const std::vector<uint8_t> file = legacy_replay_file(content);
    size_t end = LEGACY_TAIL_OFFSET;
    while (end > LEGACY_MAGIC_OFFSET && file[end - 1] == 0) --end;
    ok = write_file_bytes(replay_dir + "/riders_" + std::to_string(humans) + ".bin",
                          std::vector<uint8_t>(file.begin() + LEGACY_MAGIC_OFFSET, file.begin() + end));
  }
  return ok;
}

// Sources for the replay chunk compressor: a two-byte one, a run of one value, a short
// period with slow drift (near and medium matches) and noise (literal runs only).
static bool write_replay_compress_seeds(const std::string& dir) {
  std::vector<uint8_t> two = {0x41, 0x42};
  std::vector<uint8_t> run(16, 0x5A);
  std::vector<uint8_t> period(6000);
  for (size_t i = 0; i < period.size(); ++i) period[i] = (uint8_t)((i % 37) + (i / 1500));
  std::vector<uint8_t> noise(2048);
  uint32_t state = 1;
  for (size_t i = 0; i < noise.size(); ++i) {
    state = state * 1103515245u + 12345u;
    noise[i] = (uint8_t)(state >> 16);
  }
  return write_file_bytes(dir + "/two.bin", two) && write_file_bytes(dir + "/run.bin", run) &&
         write_file_bytes(dir + "/period.bin", period) && write_file_bytes(dir + "/noise.bin", noise);
}

// The module restore's streams as a module snapshot of its fixture gameplay lays them out
// up to the effect groups: the module stage, the 2D crowd's member list (empty, then with
// three members) and the effect groups (none, then two over section, shared and pooled
// objects); and one cut inside the groups.
// Snapshots of the state snapshot target's segment: small parts without contacts, and
// larger ones with three queued contacts.
static bool write_state_snapshot_seeds(const std::string& dir) {
  StateSnapshotWorld w;
  if (!w.ready) return false;
  const std::vector<uint8_t> a = state_world_snapshot(w.identity(), 40, 8, 0);
  const std::vector<uint8_t> b = state_world_snapshot(w.identity(), 300, 24, 3);
  return !a.empty() && !b.empty() && write_file_bytes(dir + "/snapshot_0.bin", a) &&
         write_file_bytes(dir + "/snapshot_1.bin", b);
}

static bool write_module_restore_seeds(const std::string& dir) {
  std::vector<uint8_t> module_stage, groups, crowd;
  {
    ModuleRestoreWorld m;
    if (!m.ready || !m.module_stage_bytes(&module_stage)) return false;
  }
  {
    SceneSnapshotWorld w;
    const EmitterStateDescription a = scene_snapshot_description(12), b = scene_snapshot_description(40);
    if (effect_groups_define(&w.groups, 0, reinterpret_cast<const uint8_t*>(&a), 4) != 0 ||
        effect_groups_define(&w.groups, 3, reinterpret_cast<const uint8_t*>(&b), 2) != 0)
      return false;
    const uint32_t h0[] = {0x00000300u, 0x000005FFu, 0x00000280u}, h3[] = {0x00000102u};
    for (uint32_t h : h0)
      if (effect_group_attach(&w.groups, 0, h) != 0) return false;
    for (uint32_t h : h3)
      if (effect_group_attach(&w.groups, 3, h) != 0) return false;
    if (effect_groups_snapshot_write(&w.groups, w.stream()) != 0) return false;
    groups = w.bytes;
    w.bytes.clear();
    const uint32_t members[] = {0x00000401u, 0x000007FFu, 0x00000580u};
    for (uint32_t h : members)
      if (crowd2d_add_member(&w.crowd, scene_object_resolve(&w.tables, &w.pool, h), h) != 0) return false;
    if (crowd2d_snapshot_write(&w.crowd, w.stream()) != 0) return false;
    crowd = w.bytes;
  }
  std::vector<uint8_t> empty = module_stage;
  for (uint32_t i = 0; i < CROWD2D_MEMBERS; ++i) empty.insert(empty.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  empty.insert(empty.end(), 16, 0);  // four absent groups
  std::vector<uint8_t> full = module_stage;
  full.insert(full.end(), crowd.begin(), crowd.end());
  full.insert(full.end(), groups.begin(), groups.end());
  std::vector<uint8_t> cut(full.begin(), full.end() - (long)(groups.size() / 2));
  return write_file_bytes(dir + "/empty.bin", empty) && write_file_bytes(dir + "/full.bin", full) &&
         write_file_bytes(dir + "/cut.bin", cut);
}

// Screen fade command runs: a fade played to its end by scripted steps and ticks, one
// stopped half way, refused and short commands, and one refused while other overlays hold
// the slots it needs.
static void fade_command(std::vector<uint8_t>& v, int32_t time, int32_t duration, std::vector<uint8_t> args) {
  v.push_back(0);
  const uint8_t* t = (const uint8_t*)&time;
  const uint8_t* d = (const uint8_t*)&duration;
  v.insert(v.end(), t, t + 4);
  v.insert(v.end(), d, d + 4);
  v.push_back((uint8_t)args.size());
  v.insert(v.end(), args.begin(), args.end());
}

static bool write_screen_fade_seeds(const std::string& dir) {
  std::vector<std::vector<uint8_t>> seeds(4);
  fade_command(seeds[0], 0, 30, {1, 0, 30, 0, 30, 0});
  for (int i = 0; i < 12; ++i) seeds[0].insert(seeds[0].end(), {1, 10, 2});
  fade_command(seeds[1], 5, 60, {2, 1, 20, 0, 10, 0});
  seeds[1].insert(seeds[1].end(), {1, 30, 2, 3, 2, 2, 5});
  fade_command(seeds[2], 0, 10, {9, 0, 0, 0, 0, 0});
  fade_command(seeds[2], 0, 10, {7, 0, 1, 0, 1, 0});
  fade_command(seeds[2], 0, 10, {1, 0, 1});
  fade_command(seeds[2], -2147483647, 10, {6, 1, 255, 255, 0, 128});
  seeds[2].insert(seeds[2].end(), {1, 200, 2, 3});
  seeds[3].insert(seeds[3].end(), {4, 10, 16});
  fade_command(seeds[3], 0, 30, {5, 1, 30, 0, 30, 0});
  seeds[3].insert(seeds[3].end(), {4, 1, 20, 2});
  fade_command(seeds[3], 0, 30, {5, 1, 30, 0, 30, 0});
  bool ok = true;
  for (size_t i = 0; i < seeds.size(); ++i)
    ok = ok && write_file_bytes(dir + "/fade_" + std::to_string(i) + ".bin", seeds[i]);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::string root = argv[1];
  std::vector<XisoInputFile> files = {text_file("data/config/input.map", "map"), text_file("b.txt", "bee"),
                                      text_file("A.txt", "ay"), text_file("data/empty.bin", "")};
  XisoInputFile dir;
  dir.path = "saves";
  dir.directory = true;
  files.push_back(dir);
  bool ok = true;
  std::vector<uint8_t> image;
  ok = ok && xiso_build(files, XisoBuildOptions(), &image) && write_file_bytes(root + "/xiso/small.iso", image);
  XisoBuildOptions shifted;
  shifted.base = 0x30600;
  ok = ok && xiso_build(files, shifted, &image) && write_file_bytes(root + "/xiso/shifted.iso", image);
  std::vector<uint8_t> block(639864, 0);
  memcpy(block.data(), "ZARNTBL1", 8);
  std::vector<uint8_t> package = package_build(block, package_entries_from_files(files));
  ok = ok && write_file_bytes(root + "/xiso/small.pak", package);
  std::vector<uint8_t> header(package.begin(), package.begin() + 88);
  ok = ok && write_file_bytes(root + "/xiso/header.bin", header);

  XbeBuildOptions exe_options;
  exe_options.random_filler = false;
  exe_options.file_size = 0;
  std::vector<uint8_t> exe = xbe_build(exe_options);
  ok = ok && write_file_bytes(root + "/xbe/small.xbe", exe);
  ok = ok && write_file_bytes(root + "/xbe/block.bin", xbe_native_table(exe, exe_options));
  std::vector<uint8_t> headers(exe.begin(), exe.begin() + 4096);
  ok = ok && write_file_bytes(root + "/xbe/headers.bin", headers);
  ok = ok && write_archive_seeds(root + "/archive") && write_lz_seeds(root + "/lz") &&
       write_mount_seeds(root + "/mount");
  ok = ok && write_edit_seeds(root) && write_font_seeds(root + "/font") && write_png_seeds(root + "/png");
  ok = ok && write_gamedata_seeds(root + "/gamedata") && write_stream_seeds(root + "/stream");
  ok = ok && write_input_capture_seeds(root + "/input_capture");
  ok = ok && write_sim_capture_seeds(root + "/sim_capture");
  ok = ok && write_input_map_seeds(root + "/input_map");
  ok = ok && write_world_light_seeds(root + "/world_lights");
  ok = ok && write_xdb_seeds(root + "/xdb");
  ok = ok && write_launcher_track_seeds(root + "/launcher_tracks");
  ok = ok && write_world_record_seeds(root + "/world_records");
  ok = ok && write_avalanche_seeds(root + "/avalanche_data");
  ok = ok && write_avalanche_replay_seeds(root + "/avalanche_replay");
  ok = ok && write_section_stream_seeds(root + "/section_stream");
  ok = ok && write_movie_seeds(root + "/movie");
  ok = ok && write_world_grid_seeds(root + "/world_grid");
  ok = ok && write_ai_record_seeds(root + "/ai_record");
  ok = ok && write_section_streamer_seeds(root + "/section_streamer");
  ok = ok && write_actor_record_seeds(root + "/actor_record");
  ok = ok && write_userdata_seeds(root + "/userdata") && write_save_file_seeds(root + "/save_files");
  ok = ok && write_video_conf_seeds(root + "/video_conf");
  ok = ok && write_loct_seeds(root + "/loct");
  ok = ok && write_world_occluder_seeds(root + "/world_occluder");
  ok = ok && write_terrain_patch_seeds(root + "/terrain_patch");
  ok = ok && write_voice_reader_seeds(root + "/voice_reader");
  ok = ok && write_script_tasks_seeds(root + "/script_tasks");
  ok = ok && write_asset_seeds(root + "/assets") && write_game_argument_seeds(root + "/game_arguments");
  ok = ok && write_texdecode_seeds(root + "/texdecode") && write_save_record_seeds(root + "/saves");
  ok = ok && write_actor_replay_seeds(root + "/actor_replay");
  ok = ok && write_shpx_seeds(root + "/shpx");
  ok = ok && write_model_seeds(root + "/model_data");
  ok = ok && write_model_pack_seeds(root + "/model_pack");
  ok = ok && write_rider_texture_seeds(root + "/rider_texture");
  ok = ok && write_mesh_resource_seeds(root + "/mesh_resources");
  ok = ok && write_script_chunk_seeds(root + "/script_chunk");
  ok = ok && write_script_host_seeds(root + "/script_host");
  ok = ok && write_script_master_seeds(root + "/script_master");
  ok = ok && write_adpcm_block_seeds(root + "/adpcm_block");
  ok = ok && write_stream_block_seeds(root + "/stream_block") && write_lpc_seeds(root + "/lpc");
  ok = ok && write_reverb_listener_seeds(root + "/reverb_listener");
  ok = ok && write_script_snapshot_seeds(root + "/script_snapshot");
  ok = ok && write_audio_stream_seeds(root + "/audio_stream");
  ok = ok && write_inf_seeds(root);
  ok = ok && write_sound_config_seeds(root + "/sound_config");
  ok = ok && write_bank_seeds(root + "/bank");
  ok = ok && write_sequence_bank_seeds(root + "/sequence_bank");
  ok = ok && write_midx_sequence_seeds(root + "/midx_sequence");
  ok = ok && write_sequence_refresh_seeds(root + "/sequence_refresh");
  ok = ok && write_anim_seeds(root + "/anim_bank", root + "/anim_track");
  ok = ok && write_speech_seeds(root);
  ok = ok && write_speech_select_seeds(root);
  ok = ok && write_speech_config_seeds(root);
  ok = ok && write_world_sound_seeds(root);
  ok = ok && write_lui_seeds(root + "/lui");
  ok = ok && write_track_block_seeds(root + "/track_block");
  ok = ok && write_contact_block_seeds(root + "/contact_block");
  ok = ok && write_demo_frames_seeds(root + "/demo_frames");
  ok = ok && write_scene_snapshot_seeds(root + "/scene_snapshot");
  ok = ok && write_module_restore_seeds(root + "/module_restore");
  ok = ok && write_state_snapshot_seeds(root + "/state_snapshot");
  ok = ok && write_replay_compress_seeds(root + "/replay_compress");
  ok = ok && write_replay_file_seeds(root + "/replay_file");
  ok = ok && write_legacy_seeds(root + "/legacy_decode", root + "/legacy_replay");
  ok = ok && write_screen_fade_seeds(root + "/screen_fade");
  ok = ok && write_hud_text_seeds(root + "/hud_text");
  ok = ok && write_frontend_text_seeds(root + "/frontend_text");
  ok = ok && write_frontend_shape_seeds(root + "/frontend_shape");
  ok = ok && write_frontend_gear_seeds(root + "/frontend_gear");
  ok = ok && write_course_camera_seeds(root + "/course_camera");
  ok = ok && write_texture_load_seeds(root + "/texture_load");
  ok = ok && write_sound_bank_load_seeds(root + "/sound_bank_load");
  ok = ok && write_script_package_seeds(root + "/script_package");
  if (!ok) fprintf(stderr, "cannot write the corpus under %s\n", root.c_str());
  return ok ? 0 : 1;
}
