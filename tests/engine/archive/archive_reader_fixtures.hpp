// Small archives for the reader tests, built with the test-support builder.
#pragma once

#include "engine/archive/archive_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "support/archive_builder.hpp"

namespace kzel::test {

// A file, a file rebuilt from six parts by a recipe using every segment
// kind, and its parts; one stream with one stored block.
inline ArchiveBuilder PartsArchive() {
  ArchiveBuilder b;
  auto file = [](const char* name, uint64_t size, bool part) {
    Entry e;
    e.name = name;
    e.size = size;
    e.is_part = part;
    return e;
  };
  Entry rebuilt = file("r.gz", 10, false);
  rebuilt.has_parts = 1;
  b.tables.entries = {file("f", 5, false), rebuilt,           file("r.skel", 4, true),
                      file("r.p0", 6, true), file("r.p1", 2, true), file("r.p2", 3, true),
                      file("r.p3", 1, true), file("r.p4", 1, true)};
  Recipe recipe;
  recipe.entry = 1;
  recipe.skeleton = 2;
  recipe.crc = 0x12345678;
  auto seg = [](uint8_t kind, uint32_t part, uint64_t diff, uint64_t size) {
    Segment s = SegmentOfKind(kind);
    s.part = part;
    s.diff_size = diff;
    s.size = size;
    return s;
  };
  Segment multi = seg(5, 5, 1, 3);
  multi.parts = {5, 6};
  recipe.segments = {seg(0, 0, 0, 1), seg(1, 3, 0, 2), seg(3, 0, 0, 1),
                     seg(2, 4, 1, 2), multi,           seg(4, 7, 1, 1)};
  recipe.segments[1].deflate.zlib_wrapper = 1;
  b.tables.recipes = {recipe};
  StreamRecord stream;
  stream.members = {0, 2, 3, 4, 5, 6, 7};
  b.tables.streams = {stream};
  b.blocks = {MakeBlock(kCodecStore, 0, std::vector<uint8_t>(22, 'x'))};
  return b;
}

// Reads the archive; returns the message, or "" on success.
inline std::string ReadMessage(const std::vector<uint8_t>& bytes, ArchiveTables* tables = nullptr) {
  MemoryArchive archive(bytes);
  ArchiveTables local;
  std::string error;
  if (ReadArchive(archive, tables ? tables : &local, &error)) return "";
  return error;
}

}  // namespace kzel::test
