// \file
// \brief Reading the program bodies of the text and nlmap kinds.
//
// Text: the class program alone, describing the region's bytes.  Nlmap: the
// byte that stands for a line feed, the line transform (0 keep, 1 drop the
// added line feeds) and the length of the transformed text, at most twice
// the region plus 16 bytes; then the class program of the transformed text.
#include <memory>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_program_readers.hpp"
#include "mc2/mc2_objects.hpp"

namespace mc2 {

std::shared_ptr<RegionProgram> KindText::Parse(ProgReader& reader, uint64_t region_length) const {
  auto program = std::make_shared<TextProgram>();
  ReadClassProgram(reader, program->program, region_length);
  return program;
}

std::shared_ptr<RegionProgram> KindNlMap::Parse(ProgReader& reader, uint64_t region_length) const {
  auto program = std::make_shared<NlMapProgram>();
  program->substitute = reader.ReadByte();
  program->transform = reader.ReadByte();
  program->transformed_length = reader.ReadVarint();
  const uint64_t limit = region_length > (UINT64_MAX - 16) / 2 ? UINT64_MAX : 2 * region_length + 16;
  if (program->transform > 1 || program->transformed_length > limit) RaiseRuntimeError("nlmap: bad transform");
  ReadClassProgram(reader, program->program, program->transformed_length);
  return program;
}

}  // namespace mc2
