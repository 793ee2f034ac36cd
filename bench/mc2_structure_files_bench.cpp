// \file
// \brief What segment analysis makes of structured text files, file by
// file: the regions found and the share of the bytes they cover, the MC2
// block's size (plain, and with its streams free to go to the external
// codecs) against the block-sorting ("bsc-e2") and context-mixing
// ("zelcm-bal") codecs on the whole file, and whether the block decodes
// back exactly.
//
//   kzel_mc2_structure_files_bench DIR [NAME...]
//
// Every file of at least 16 KiB under DIR, or only those whose file name
// is one of the NAMEs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codecs/mathcodec_decoding.hpp"
#include "engine/codecs/mathcodec_encoding.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/blocks/mc2_segment_analysis.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace {

// The encoder state this program's calls share, as one block's would.
mc2::EncoderContext& encoder_state() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;

// The share of the bytes in regions that are not raw.
double structured_share(const Bytes& s) {
  encoder_state().Reset();
  const mc2::RegionList program = mc2::AnalyseSegment(encoder_state(), s.data(), s.size());
  encoder_state().Reset();
  int64_t covered = 0;
  for (const mc2::Region& region : program) covered += region.kind != 0 ? region.length : 0;
  return static_cast<double>(covered) / static_cast<double>(s.size());
}

// The block's size; 0 when the encoder makes none (it leaves a segment
// without structure to the other codecs), SIZE_MAX when the block does not
// decode back.
size_t block_size(const Bytes& s, const mc2::MathcodecOptions& options, std::string* regions) {
  Bytes block;
  mc2::MathcodecReport report;
  const bool made =
      mc2::EncodeBlock(s.data(), s.size(), options, block, &report, nullptr, &kzel::Mc2ExternalBackEnds());
  if (regions != nullptr) *regions = report.regions;
  if (!made) return report.all_raw ? 0 : SIZE_MAX;
  Bytes out(s.size());
  const bool same =
      mc2::DecodeBlock(block.data(), block.size(), out.data(), out.size(), kzel::Mc2ExternalCodecs()) && out == s;
  return same ? block.size() : SIZE_MAX;
}

size_t packed_size(const Bytes& s, mc2::ExternalBackEnd which) {
  Bytes out;
  return kzel::Mc2ExternalBackEnds().Pack(which, s.data(), s.size(), true, out) ? out.size() : 0;
}

void report(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string regions;
  const size_t plain = block_size(s, {}, &regions);
  mc2::MathcodecOptions external;
  external.try_bsc = 1;
  external.try_cm = 1;
  const size_t routed = block_size(s, external, nullptr);
  const size_t bsc = packed_size(s, mc2::ExternalBackEnd::bsc_e2);
  const size_t cm = packed_size(s, mc2::ExternalBackEnd::zelcm_bal);
  auto ratio = [&](size_t n) {
    return n == 0 ? std::string("  -   ") : std::to_string(static_cast<double>(n) / static_cast<double>(s.size()));
  };
  const bool failed = plain == SIZE_MAX || routed == SIZE_MAX;
  const char* verdict = failed ? "ROUND TRIP FAILED" : (plain == 0 ? "raw: left to the other codecs" : "round-trips");
  std::printf("%-36s %9zu  %-24s %5.1f%%  mc2 %.6s  mc2+ext %.6s  bsc-e2 %.6s  zelcm-bal %.6s  %s\n",
              path.filename().c_str(), s.size(), regions.substr(0, 24).c_str(), 100 * structured_share(s),
              ratio(plain).c_str(), ratio(routed).c_str(), ratio(bsc).c_str(), ratio(cm).c_str(), verdict);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [NAME...]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> names(argv + 2, argv + argc);
  std::printf("%-36s %9s  %-24s %6s  (sizes over the file's size)\n", "file", "bytes", "regions", "covered");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
    if (!entry.is_regular_file() || entry.file_size() < (16u << 10)) continue;
    const std::string name = entry.path().filename().string();
    if (names.empty() || std::find(names.begin(), names.end(), name) != names.end()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) report(path);
  return 0;
}
