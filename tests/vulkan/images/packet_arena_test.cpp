/*
 * Checks how draw packets are deep-copied, either to the heap or into a chunked arena, and how
 * strides and texture stages follow from a packet's kind and program. A copy is one run of memory:
 * a 640-byte header, the kind's block if it has one, the vertices, then the indices, with the
 * indices starting on a 16-byte boundary. PacketFixture supplies valid packets, which the tests
 * copy as they are or spoil in one field. Copies go into a slot that must be empty beforehand and
 * that packet_copy_release sets back to null. Arena memory outlives such a release and is reused
 * only after a reset.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tests/support/image_fixtures.h"
#include "vulkan/images/packet_arena.h"

namespace {

// Rounds up to a multiple of 16 as the expected layout does: 60 becomes 64, and 64 stays 64.
uint64_t round16(uint64_t v) { return (v + 15) & ~15ull; }

// Returns null both when the kind has no block field and when that field is empty.
const void* block_of(const DrawPacket& p) {
  const void* const* field = packet_block_field(&p);
  return field ? *field : nullptr;
}

// Every data pointer of a copy other than its own kind's block and extra record is null.
int stray_pointers(const DrawPacket& p) {
  // For a kind without a block this is null, so each non-null pointer counts as stray. A stray one
  // would still point into the caller's memory, which may be gone when the copy is used.
  const void* own = block_of(p);
  int stray = 0;
  for (const void* b : p.blocks) stray += b && b != own;
  stray += p.block_kind10 && p.block_kind10 != own;
  stray += p.block_kind11 && p.block_kind11 != own;
  return stray;
}

// Walks a table of kinds, checking the place and the bytes of each part of the copy. Here header
// is the offset of the vertices: 640 plus the block size, so kind 8 with 2976 has a block of 2336
// bytes. The stride can depend on the program too, as kind 0 shows with 48 and 64.
TEST(PacketArena, EveryKindCopiesItsStrideBlockAndExtra) {
  struct Case {
    uint32_t kind, program, stride, header;
  };
  const Case cases[] = {{0, 0, 48, 640},   {0, 1, 64, 640},   {1, 0, 24, 800},   {2, 0, 48, 800},
                        {3, 6, 20, 800},   {4, 2, 16, 640},   {5, 3, 36, 800},   {6, 4, 36, 800},
                        {7, 5, 36, 800},   {8, 8, 48, 2976},  {9, 10, 28, 640},  {10, 11, 24, 736},
                        {11, 12, 20, 736}, {12, 13, 16, 640}, {13, 14, 48, 2800}, {14, 15, 60, 960},
                        {15, 22, 40, 3136}, {16, 23, 32, 1824}, {17, 24, 40, 3120}, {18, 24, 12, 880},
                        {19, 24, 40, 1056}};
  PacketArena arena{};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " program " << c.program);
    // Three vertices often end off a 16-byte boundary, which puts the padding to the test. Five
    // indices of two bytes make the 10 bytes compared below.
    PacketFixture f(c.kind, 3, 5, c.program);
    // Values other than zero, so that a field the copy forgot would show.
    f.packet.readback = 7;
    f.packet.deferred = 1;
    EXPECT_EQ(packet_vertex_stride(&f.packet), c.stride);
    // A null arena makes packet_arena_copy use the heap, with the same layout inside the copy;
    // from_arena records which way was taken.
    for (PacketArena* where : {(PacketArena*)nullptr, &arena}) {
      PacketCopy* copy = nullptr;
      ASSERT_EQ(packet_arena_copy(where, &copy, &f.packet), 0);
      const unsigned char* base = (const unsigned char*)copy;
      const DrawPacket& p = *packet_copy_header(copy);
      EXPECT_EQ((const void*)&p, (const void*)copy);
      EXPECT_EQ(copy->from_arena, where ? 1u : 0u);
      EXPECT_EQ((const unsigned char*)p.vertices, base + c.header);
      EXPECT_EQ(copy->vertex_copy, p.vertices);
      EXPECT_EQ(memcmp(p.vertices, f.vertices.data(), f.vertices.size()), 0);
      // With a stride of 20 and a header of 800, the vertices take 60 bytes, padded to 64, and the
      // indices start at 864.
      EXPECT_EQ((const unsigned char*)p.indices, base + c.header + round16(3ull * c.stride));
      EXPECT_EQ(memcmp(p.indices, f.indices.data(), 10), 0);
      EXPECT_EQ(p.index_count, 5u);
      if (f.block.empty()) {
        EXPECT_EQ(block_of(p), nullptr);
      } else {
        EXPECT_EQ((const unsigned char*)block_of(p), base + 640);
        EXPECT_EQ(memcmp(block_of(p), f.block.data(), f.block.size()), 0);
        // An extra record adds nothing to this sum, so it does not move the vertices.
        EXPECT_EQ(640 + f.block.size(), c.header);
      }
      EXPECT_EQ(stray_pointers(p), 0);
      if (packet_kind_info(c.kind)->extra) {
        EXPECT_EQ(p.extra, (const void*)copy->extra);
        EXPECT_EQ(memcmp(copy->extra, f.extra, 32), 0);
      } else {
        EXPECT_EQ(p.extra, nullptr);
      }
      EXPECT_EQ(p.program, c.program);
      EXPECT_EQ(p.readback, 7);
      EXPECT_EQ(p.deferred, 1u);
      EXPECT_EQ(p.target_height, 48u);
      packet_copy_release(&copy);
      EXPECT_EQ(copy, nullptr);
    }
  }
  packet_arena_free(&arena);
}

// Shows the largest vertex count that is accepted, then checks that each broken packet returns 22
// and leaves the slot null.
TEST(PacketArena, MalformedPacketsAreRefused) {
  // 65536 is the number of vertices that 16-bit indices can address. With no indices, the copy's
  // index pointer is null.
  PacketFixture ok(4, 65536, 0, 2);
  PacketCopy* copy = nullptr;
  ASSERT_EQ(packet_copy_heap(&copy, &ok.packet), 0);
  EXPECT_EQ(copy->packet.vertex_count, 65536u);
  EXPECT_EQ(memcmp(copy->vertex_copy, ok.vertices.data(), ok.vertices.size()), 0);
  EXPECT_EQ(copy->index_copy, nullptr);
  // A full slot is refused and keeps its copy.
  PacketCopy* held = copy;
  // Overwriting a full slot would lose the only pointer to the earlier heap copy, so the call
  // refuses it.
  EXPECT_EQ(packet_copy_heap(&copy, &ok.packet), 22);
  EXPECT_EQ(copy, held);
  packet_copy_release(&copy);

  struct Case {
    const char* what;
    void (*edit)(DrawPacket*);
  };
  const Case cases[] = {
      {"no vertices", [](DrawPacket* p) { p->vertex_count = 0; }},
      {"65537 vertices", [](DrawPacket* p) { p->vertex_count = 65537; }},
      {"vertex pointer absent", [](DrawPacket* p) { p->vertices = nullptr; }},
      {"kind 20", [](DrawPacket* p) { p->kind = 20; }},
      {"indices without a count", [](DrawPacket* p) { p->index_count = 0; }},
      {"a count without indices", [](DrawPacket* p) { p->indices = nullptr; }},
  };
  // Starts with both vertices and indices, so that each edit breaks just one thing. The index
  // cases need this: pointer and count must be present together or absent together.
  PacketFixture base(4, 4, 6, 2);
  for (const Case& c : cases) {
    // A shallow copy: the edit changes fields of p only, and base stays valid for the next case.
    DrawPacket p = base.packet;
    c.edit(&p);
    EXPECT_EQ(packet_copy_heap(&copy, &p), 22) << c.what;
    EXPECT_EQ(copy, nullptr) << c.what;
  }
  EXPECT_EQ(packet_copy_heap(nullptr, &base.packet), 22);
  EXPECT_EQ(packet_copy_heap(&copy, nullptr), 22);

  // A kind that uses a block or an extra record must be given it. The fixture tells which kinds
  // have a block, and packet_kind_info which have an extra record.
  for (uint32_t kind = 0; kind < DRAW_PACKET_KINDS; kind++) {
    PacketFixture f(kind, 2, 0, 0);
    if (!f.block.empty()) {
      DrawPacket p = f.packet;
      *const_cast<const void**>(packet_block_field(&p)) = nullptr;
      EXPECT_EQ(packet_copy_heap(&copy, &p), 22) << "kind " << kind << " without its block";
    }
    if (packet_kind_info(kind)->extra) {
      DrawPacket p = f.packet;
      p.extra = nullptr;
      EXPECT_EQ(packet_copy_heap(&copy, &p), 22) << "kind " << kind << " without its extra record";
    }
  }
}

// A written copy: the writer fills the copy's own vertex place, once, after the checks; the
// packet's vertex pointer is not read; everything else is copied as by packet_arena_copy.
TEST(PacketArena, AWrittenCopyTakesItsVerticesFromTheWriter) {
  // Stands in for a caller that makes vertices on the spot. The callback gets no size, so the
  // context has to carry the byte count, and it also records the calls and the destination.
  struct Writer {
    uint32_t calls = 0;
    void* to = nullptr;
    size_t bytes = 0;
    static void write(void* context, void* to) {
      Writer* w = (Writer*)context;
      ++w->calls;
      w->to = to;
      memset(to, 0x5A, w->bytes);
    }
  };
  PacketArena arena{};
  PacketFixture f(14, 7, 6, 15);
  DrawPacket p = f.packet;
  // Null on purpose: the copy can succeed only if this pointer is neither required nor read.
  p.vertices = nullptr;
  Writer w;
  // Seven vertices of 60 bytes, the stride of kind 14, are 420 bytes. The indices therefore start
  // 432 bytes after the vertices.
  w.bytes = 7 * 60;
  PacketCopy* copy = nullptr;
  ASSERT_EQ(packet_arena_copy_written(&arena, &copy, &p, &Writer::write, &w), 0);
  EXPECT_EQ(w.calls, 1u);
  EXPECT_EQ(w.to, copy->vertex_copy);
  EXPECT_EQ(copy->packet.vertices, copy->vertex_copy);
  EXPECT_EQ((const unsigned char*)copy->vertex_copy, (const unsigned char*)copy + 960);
  const std::vector<uint8_t> want(w.bytes, 0x5A);
  EXPECT_EQ(memcmp(copy->vertex_copy, want.data(), want.size()), 0);
  EXPECT_EQ(memcmp(copy->index_copy, f.indices.data(), 12), 0);
  EXPECT_EQ(memcmp(block_of(copy->packet), f.block.data(), f.block.size()), 0);
  EXPECT_EQ(memcmp(copy->extra, f.extra, 32), 0);
  // The next copy starts past the written one's indices.
  PacketCopy* next = nullptr;
  ASSERT_EQ(packet_arena_copy(&arena, &next, &f.packet), 0);
  // The 12 bytes of indices take up 16 in the arena. A next copy that began sooner would overlap
  // them.
  EXPECT_GE((const unsigned char*)next, (const unsigned char*)copy->index_copy + 16);

  // Refusals run no writer and take nothing.
  PacketCopy* none = nullptr;
  DrawPacket bad = p;
  bad.vertex_count = 0;
  EXPECT_EQ(packet_arena_copy_written(&arena, &none, &bad, &Writer::write, &w), 22);
  bad = p;
  bad.extra = nullptr;
  EXPECT_EQ(packet_arena_copy_written(&arena, &none, &bad, &Writer::write, &w), 22);
  EXPECT_EQ(packet_arena_copy_written(&arena, &none, &p, nullptr, &w), 22) << "no writer";
  EXPECT_EQ(packet_arena_copy_written(&arena, &copy, &p, &Writer::write, &w), 22) << "a full slot";
  EXPECT_EQ(none, nullptr);
  // Still 1 from the successful copy, so none of the refused calls ran the writer.
  EXPECT_EQ(w.calls, 1u);
  EXPECT_EQ(packet_arena_copy(&arena, &none, &p), 22) << "a plain copy still needs its vertices";
  packet_arena_free(&arena);
}

// Points the fields that a kind 4 packet does not use at junk and expects them to be null in the
// copy, since the kind alone decides what is copied.
TEST(PacketArena, KindWithoutBlockCopiesNoBlock) {
  PacketFixture f(4, 2, 0, 2);
  // Larger than the largest block in the table above, 3136 - 640 = 2496 bytes, so a block copied
  // by mistake would fail a check here and not read past the array.
  static const uint8_t junk[4096] = {1};
  for (const void*& b : f.packet.blocks) b = junk;
  f.packet.block_kind10 = junk;
  f.packet.block_kind11 = junk;
  f.packet.extra = junk;
  PacketCopy* copy = nullptr;
  ASSERT_EQ(packet_copy_heap(&copy, &f.packet), 0);
  for (const void* b : copy->packet.blocks) EXPECT_EQ(b, nullptr);
  EXPECT_EQ(copy->packet.block_kind10, nullptr);
  EXPECT_EQ(copy->packet.block_kind11, nullptr);
  EXPECT_EQ(copy->packet.extra, nullptr);
  // The vertices start right after the packet header.
  EXPECT_EQ((const unsigned char*)copy->packet.vertices, (const unsigned char*)copy + 640);
  packet_copy_release(&copy);
}

// Follows the chunk list through filling, reset and reuse. Two requests of 3 MiB cannot share a
// chunk of 4 MiB, so the second one adds a chunk.
TEST(PacketArena, ChunksAreReusedInOrderAfterReset) {
  PacketArena arena{};
  const uint64_t mib = 1 << 20;
  unsigned char* a = (unsigned char*)packet_arena_alloc(&arena, 3 * mib);
  unsigned char* b = (unsigned char*)packet_arena_alloc(&arena, 3 * mib);
  ASSERT_TRUE(a && b);
  ArenaChunk* first = arena.head;
  ArenaChunk* second = first->next;
  ASSERT_NE(second, nullptr);
  // The data follows the chunk header directly, so the header's size has to keep it aligned to 16
  // bytes.
  EXPECT_EQ(a, (unsigned char*)(first + 1));
  EXPECT_EQ(b, (unsigned char*)(second + 1));
  EXPECT_EQ(first->capacity, PACKET_ARENA_CHUNK_BYTES);
  EXPECT_EQ(((uintptr_t)a | (uintptr_t)b) & 15, 0u);

  // A reset keeps the chunks and makes the first one current again; the next copy then lands where
  // the first allocation was.
  packet_arena_reset(&arena);
  EXPECT_EQ(arena.current, first);
  PacketFixture f(4, 8, 0, 2);
  PacketCopy* copy = nullptr;
  ASSERT_EQ(packet_arena_copy(&arena, &copy, &f.packet), 0);
  EXPECT_EQ((unsigned char*)copy, (unsigned char*)(first + 1));
  // The header of 640 bytes plus 8 vertices of 16 bytes, 768 in total.
  EXPECT_EQ(first->used, 640u + 128u);
  // Releasing an arena copy frees nothing: the chunk still holds it.
  packet_copy_release(&copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(memcmp((unsigned char*)(first + 1) + 640, f.vertices.data(), f.vertices.size()), 0);

  // 4 MiB - 512 does not fit the rest of the first chunk: the second serves it, and a
  // later small request stays there although the first chunk has room.
  const uint64_t big = PACKET_ARENA_CHUNK_BYTES - 512;
  unsigned char* c = (unsigned char*)packet_arena_alloc(&arena, big);
  EXPECT_EQ(c, (unsigned char*)(second + 1));
  unsigned char* d = (unsigned char*)packet_arena_alloc(&arena, 17);
  EXPECT_EQ(d, c + big);
  EXPECT_EQ(arena.current, second);
  // The request for 17 bytes is rounded up to 32.
  EXPECT_EQ(second->used, big + 32);
  EXPECT_EQ(first->used, 768u);
  EXPECT_EQ(second->next, nullptr);
  // The smallest size whose rounding overflows: adding 15 wraps to 0, so without a check it would
  // look like a request for no bytes.
  EXPECT_EQ(packet_arena_alloc(&arena, UINT64_MAX - 14), nullptr);
  packet_arena_free(&arena);
  EXPECT_EQ(arena.head, nullptr);
  EXPECT_EQ(arena.current, nullptr);
}

// A request above the usual chunk size gets a chunk that fits it exactly, with no space left over.
TEST(PacketArena, LargePacketGetsAChunkOfItsOwnSize) {
  // 640 + 16 bytes of vertex + 2,621,112 indices = exactly 5 MiB.
  PacketFixture f(4, 1, 2621112, 2);
  PacketArena arena{};
  // Creates an ordinary chunk first, so the large packet has to go into a second one behind it.
  ASSERT_NE(packet_arena_alloc(&arena, 64), nullptr);
  PacketCopy* copy = nullptr;
  ASSERT_EQ(packet_arena_copy(&arena, &copy, &f.packet), 0);
  ASSERT_NE(arena.head->next, nullptr);
  EXPECT_EQ(arena.head->next->capacity, 5ull << 20);
  EXPECT_EQ(arena.head->next->used, 5ull << 20);
  EXPECT_EQ((unsigned char*)copy, (unsigned char*)(arena.head->next + 1));
  EXPECT_EQ(memcmp(copy->index_copy, f.indices.data(), f.indices.size() * 2), 0);
  // One byte above a chunk: rounded to 16, a chunk of exactly that.
  ASSERT_NE(packet_arena_alloc(&arena, PACKET_ARENA_CHUNK_BYTES + 1), nullptr);
  EXPECT_EQ(arena.current->capacity, PACKET_ARENA_CHUNK_BYTES + 16);
  packet_arena_free(&arena);
}

// The expected value is a bit mask of texture stages. Disabled stages drop out of it for some
// programs: program 17 with 1 disabled gives 2, and program 20 with 3 disabled gives 0. Program 12
// still gives 1 with that same bit disabled.
TEST(PacketArena, TextureStagesFollowTheProgram) {
  struct Case {
    uint32_t program, disabled, stages;
  };
  const Case cases[] = {{15, 0, 1}, {18, 1, 0}, {21, 2, 1}, {16, 0, 3}, {17, 1, 2}, {19, 2, 1},
                        {20, 3, 0}, {1, 0, 0},  {7, 0, 0},  {13, 0, 0}, {14, 0, 0}, {4, 0, 7},
                        {9, 0, 7},  {3, 0, 3},  {0, 0, 1},  {22, 0, 1}, {12, 1, 1}};
  for (const Case& c : cases) {
    DrawPacket p{};
    p.program = c.program;
    p.disabled_stages = c.disabled;
    EXPECT_EQ(packet_texture_stages(&p), c.stages) << "program " << c.program << " disabled " << c.disabled;
  }
  // An unknown kind gets the same strides as kind 0, 48 or 64 by program, although a copy of such
  // a packet would be refused.
  DrawPacket odd{};
  odd.kind = 25;
  EXPECT_EQ(packet_vertex_stride(&odd), 48u);
  odd.program = 1;
  EXPECT_EQ(packet_vertex_stride(&odd), 64u);
}

}  // namespace
