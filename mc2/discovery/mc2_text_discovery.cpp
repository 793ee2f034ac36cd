// \file
// \brief Text discovery: a segment of lines that fall into a modest number
// of recurring forms becomes one text region (or an nlmap region when a
// line transform rewrote the lines first), its classes planned by the text
// planner.
//
// A text is tried in markup mode (lines keyed by their skeletons) when most
// of its sampled bytes are markup or JSON-like lines that repeat, and in
// shape mode (lines keyed by their token shapes) when the sampled shapes
// repeat.  The planner may ask for a second try without sampling.
#include <memory>
#include <string>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/discovery/mc2_text_line_keys.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/kinds/mc2_class_program_writer.hpp"
#include "mc2/kinds/mc2_nlmap_transforms.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_text_state.hpp"

namespace mc2 {

namespace {

constexpr size_t kShortestText = 4096;
constexpr uint64_t kFewestLines = 64;
constexpr uint32_t kTextKind = 8;
constexpr uint32_t kNlMapKind = 10;

// The text discovery works on: the segment, or a line transform's output.
struct TextInput {
  const char* text = nullptr;
  size_t length = 0;
  bool transformed = false;
  uint32_t substitute = 0;
  uint32_t transform = 0;
  CheckedVector<uint8_t> rewritten;
};

void ChooseText(const uint8_t* bytes, size_t length, TextInput& in) {
  uint32_t substitute = 0, transform = 0;
  if (NestedLineTransform(bytes, length, in.rewritten, substitute)) {
    in.transformed = true;
    in.substitute = substitute;
    in.transform = 0;
  } else if (LineEndingCensus(bytes, length, in.rewritten, substitute, transform)) {
    in.transformed = true;
    in.substitute = substitute;
    in.transform = transform;
  }
  if (in.transformed) {
    in.text = reinterpret_cast<const char*>(in.rewritten.data());
    in.length = in.rewritten.size();
  } else {
    in.text = reinterpret_cast<const char*>(bytes);
    in.length = length;
  }
}

// The least class size of shape mode: 0.2 % of the lines, 2 to 16.
uint64_t ShapeClassSize(uint64_t lines) {
  const uint64_t size = (lines * 2 + 999) / 1000;
  return size < 2 ? 2 : (size > 16 ? 16 : size);
}

enum class Attempt { kPlanned, kRetry, kFailed, kTooFewLines };

// One planning attempt in one mode on a fresh state.
Attempt AttemptMode(EncoderContext& encoder, const TextInput& in, bool markup, bool sample, bool flag,
                    std::unique_ptr<TextDiscovery>& out) {
  auto td = std::make_unique<TextDiscovery>();
  td->text = in.text;
  td->text_length = in.length;
  td->caller_flag = flag ? 1 : 0;
  td->markup = markup ? 1 : 0;
  td->delimiter = -1;
  td->min_class_size = 2;
  FillLineTable(*td);
  if (td->line_count < kFewestLines) return Attempt::kTooFewLines;
  if (!(markup ? FillMarkupIds(*td) : FillShapeIds(*td))) return Attempt::kFailed;
  if (!markup) td->min_class_size = ShapeClassSize(td->line_count);
  const int result = PlanTextClasses(encoder, *td, sample);
  if (result == 0) {
    out = std::move(td);
    return Attempt::kPlanned;
  }
  return result == 2 ? Attempt::kRetry : Attempt::kFailed;
}

// The region of the planned text: the class program, after the transform's
// parameters for an nlmap region.
void MakeRegion(EncoderContext& encoder, const TextInput& in, const TextDiscovery& td, size_t length,
                RegionList& program) {
  Region region;
  region.length = static_cast<int64_t>(length);
  region.kind = in.transformed ? kNlMapKind : kTextKind;
  if (in.transformed) {
    region.body.push_back(static_cast<uint8_t>(in.substitute));
    region.body.push_back(static_cast<uint8_t>(in.transform));
    WriteVarint(region.body, in.length);
  }
  const CheckedVector<uint8_t> classes = WriteClassProgram(td.sand->program);
  region.body.insert(region.body.end(), classes.begin(), classes.end());
  ProgReader reader(region.body.data(), region.body.data() + region.body.size());
  region.program = KindById(region.kind).Parse(reader, length);
  program.clear();
  program.push_back(std::move(region));
  encoder.text_scratch = &encoder.TextColumnData();
}

}  // namespace

bool DiscoverText(EncoderContext& encoder, const uint8_t* bytes, size_t length, RegionList& program, bool flag) {
  if (length < kShortestText) return false;
  TextInput in;
  ChooseText(bytes, length, in);

  LineViews sample;
  bool repeating = true, markup = false;
  if (SampleLines(in.text, in.length, sample)) {
    repeating = ShapesRepeat(sample, ChooseDelimiter(sample));
    markup = IsMarkup(sample);
  }
  CheckedVector<bool> modes;
  if (markup) modes.push_back(true);
  if (repeating) modes.push_back(false);

  for (bool markup_mode : modes) {
    for (bool sample_classes : {true, false}) {
      std::unique_ptr<TextDiscovery> td;
      const Attempt attempt = AttemptMode(encoder, in, markup_mode, sample_classes, flag, td);
      if (attempt == Attempt::kTooFewLines) return false;
      if (attempt == Attempt::kPlanned) {
        MakeRegion(encoder, in, *td, length, program);
        return true;
      }
      if (attempt == Attempt::kFailed) break;
    }
  }
  return false;
}

}  // namespace mc2
