// Small PE32+ AMD64 images built in memory for the x64+unwind tests: a
// header page, then .text (code), .rdata (unwind blocks and handler data)
// and .pdata (the exception directory), each section's raw data at the
// same distance from its RVA.  Tests patch the built bytes through the
// offsets below to make the odd cases.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/analysis_fixtures.hpp"
#include "filters/x64_pe_layout.hpp"

namespace kzel::test {

constexpr uint32_t kImageLfanew = 0x80;
constexpr uint32_t kImageOptional = kImageLfanew + 24;  // O
constexpr uint32_t kImageSectionTable = kImageOptional + 240;
constexpr uint32_t kImageHeaders = 0x400;  // file bytes before the first section
constexpr uint32_t kTextRva = 0x1000;

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return LoadLe32(b.data() + at); }

class X64ImageBuilder {
 public:
  // Appends code to .text; answers its RVA.
  uint32_t AddCode(const std::vector<uint8_t>& bytes) { return Append(&text_, kTextRva, bytes, 1); }
  // Appends bytes to .rdata at a 4-byte boundary; answers their RVA.
  uint32_t AddData(const std::vector<uint8_t>& bytes) { return Append(&rdata_, RdataRva(), bytes, 4); }
  // Appends a function record to the exception directory.
  void AddFunction(uint32_t begin, uint32_t end, uint32_t unwind) { records_.push_back({begin, end, unwind}); }

  uint32_t RdataRva() const { return kTextRva + kSectionSpan; }
  uint32_t PdataRva() const { return kTextRva + 2 * kSectionSpan; }
  // File offset of an RVA inside one of the three sections.
  static uint32_t FileOffset(uint32_t rva) { return rva - kTextRva + kImageHeaders; }

  std::vector<uint8_t> Build() const;

 private:
  static constexpr uint32_t kSectionSpan = 0x10000;  // RVA room of each section
  uint32_t Append(std::vector<uint8_t>* section, uint32_t rva, const std::vector<uint8_t>& bytes, size_t align) {
    while (section->size() % align) section->push_back(0);
    const uint32_t at = rva + static_cast<uint32_t>(section->size());
    section->insert(section->end(), bytes.begin(), bytes.end());
    return at;
  }

  std::vector<uint8_t> text_, rdata_;
  std::vector<FunctionRecord> records_;
};

inline std::vector<uint8_t> X64ImageBuilder::Build() const {
  std::vector<uint8_t> pdata;
  for (const FunctionRecord& r : records_) {
    for (uint32_t v : {r.begin, r.end, r.unwind}) {
      for (int i = 0; i < 4; ++i) pdata.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
  }
  const std::vector<uint8_t>* sections[3] = {&text_, &rdata_, &pdata};
  std::vector<uint8_t> image(kImageHeaders);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(&image, 60, kImageLfanew);
  std::memcpy(image.data() + kImageLfanew, "PE\0\0", 4);
  Put16(&image, kImageLfanew + 4, 0x8664);
  Put16(&image, kImageLfanew + 6, 3);
  Put16(&image, kImageLfanew + 20, 240);
  Put16(&image, kImageOptional, 0x20B);
  Put32(&image, kImageOptional + 108, 16);
  Put32(&image, kImageOptional + 136, PdataRva());
  Put32(&image, kImageOptional + 140, static_cast<uint32_t>(pdata.size()));
  const char* names[3] = {".text", ".rdata", ".pdata"};
  const uint32_t flags[3] = {0x60000020, 0x40000040, 0x40000040};
  for (int s = 0; s < 3; ++s) {
    const size_t h = kImageSectionTable + 40 * s;
    const uint32_t rva = kTextRva + kSectionSpan * s;
    const uint32_t size = static_cast<uint32_t>((sections[s]->size() + 15) & ~size_t{15});
    std::memcpy(image.data() + h, names[s], std::strlen(names[s]));
    Put32(&image, h + 8, size);
    Put32(&image, h + 12, rva);
    Put32(&image, h + 16, size);
    Put32(&image, h + 20, FileOffset(rva));
    Put32(&image, h + 36, flags[s]);
    image.resize(FileOffset(rva), 0xCC);  // filler between sections, as linkers leave it
    image.insert(image.end(), sections[s]->begin(), sections[s]->end());
    image.resize(FileOffset(rva) + size, 0);
  }
  return image;
}

}  // namespace kzel::test
