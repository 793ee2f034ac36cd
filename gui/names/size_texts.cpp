// \file
// \brief Size, speed and progress texts: see display_names.hpp.
#include <algorithm>
#include <iomanip>
#include <sstream>

#include "engine/compress/compress.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/names/display_names.hpp"

namespace kzel::gui {

std::string CountedOf(uint64_t count, uint64_t total, const std::string& noun) {
  return std::to_string(count) + " of " + Counted(total, noun);
}

std::string FormatSize(uint64_t bytes) {
  std::ostringstream out;
  if (bytes < 10240) {
    out << Counted(bytes, "byte");
  } else if (bytes < 1048576) {
    out << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1024.0 << " KB";
  } else {
    out << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / 1048576.0 << " MB";
  }
  return out.str();
}

std::string FormatSpeed(uint64_t bytes, double seconds) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << static_cast<double>(bytes) / 1048576.0 / seconds
      << " MB/s";
  return out.str();
}

namespace {

// What a compression's stage before the blocks is doing, for the stages
// that count their work.
const char* StageWords(int stage) {
  switch (stage) {
    case kStageDuplicates: return "Looking for duplicates";
    case kStageEmbedded: return "Opening embedded streams";
    case kStageClassify: return "Classifying files";
    case kStageGrouping: return "Grouping large files";
    case kStageRouting: return "Choosing codecs";
    default: return "Examining files";
  }
}

// "<what the stage does>: N% of this step" while a stage before the blocks
// counts its work; empty otherwise.  A stage counts in units of its own,
// decoded embedded streams included, so only its share done is shown,
// never a size that could be taken for the job's.
std::string StageWorkText(const ZelApp& app) {
  const int stage = app.stage.load();
  const uint64_t total = app.stage_work.total.load();
  if (app.finished.load() || stage < 0 || stage >= kStageBlocks || total == 0) return {};
  const uint64_t done = std::min(app.stage_work.done.load(), total);
  const int percent = static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(total));
  return std::string(StageWords(stage)) + ": " + std::to_string(percent) + "% of this step";
}

// ", N% decoded" while the blocks of an extraction or a test are still
// being decoded: the ring counts the decoding too, and the bytes shown are
// the files' (on disk, or checked).
std::string DecodingText(const ZelApp& app) {
  const uint64_t total = app.decode_expected.load();
  const uint64_t decoded = app.bytes_decoded.load();
  if (app.finished.load() || total == 0 || decoded >= total) return {};
  return ", " + std::to_string(static_cast<int>(static_cast<double>(decoded) * 100 / static_cast<double>(total))) +
         "% decoded";
}

}  // namespace

std::string ProgressText(const ZelApp& app) {
  const uint64_t expected = app.bytes_expected.load();
  const int kind = app.job_kind.load();
  if (expected == 0 || kind == kJobNone) return {};
  if (kind == kJobCompress) {
    const std::string stage_text = StageWorkText(app);
    if (!stage_text.empty()) return stage_text;
  }
  const bool finished = app.finished.load();
  const uint64_t shown = finished ? expected : std::min(app.bytes_done.load(), expected);
  std::string text = FormatSize(shown) + " / " + FormatSize(expected);
  switch (kind) {
    case kJobCompress: {
      // What the input handled so far has become: the blocks coded, and
      // once the job has ended the whole archive.  Nothing while no block
      // is coded (the tables written ahead of the blocks are no input's).
      const uint64_t compressed = finished ? app.bytes_written.load() : app.bytes_coded.load();
      if (compressed == 0) return text;
      return text + " => " + FormatSize(compressed) + " compressed";
    }
    case kJobExtract: return text + " extracted" + DecodingText(app);
    default: return text + " checked" + DecodingText(app);
  }
}

}  // namespace kzel::gui
