// \file
// \brief The write and forward operations of the text and nlmap kinds.
//
// Their program bodies are written once, by text discovery, and kept in
// the region; the kinds never write them again.  The forward takes the
// streams the segment analysis left in the encoder's text hint store when
// it left some, else codes the region's lines with discovery's hints (the
// nlmap kind after its line transform, which must give exactly the
// program's transform back).
#include "mc2/kinds/mc2_nlmap_transforms.hpp"
#include "mc2/kinds/mc2_text_line_coding.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

void KindTextWriter::Write(const RegionProgram&, CheckedVector<uint8_t>&) const {
  RaiseRuntimeError("writing a text body: python exports it (serialize to_bytes2)");
}

void KindTextWriter::Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
                             CheckedVector<CheckedVector<long>>& streams) const {
  if (encoder.text_hints.ready) return TakeHintStreams(encoder.text_hints, streams);
  const ColumnScratch* hints = encoder.text_scratch;
  if (hints == nullptr) RaiseRuntimeError("text forward needs hints (c2 with a hints file)");
  EncodeTextLines(static_cast<const TextProgram&>(program).program, *hints, bytes, length, streams);
}

void KindNlMapWriter::Write(const RegionProgram&, CheckedVector<uint8_t>&) const {
  RaiseRuntimeError("nlmap programs are written by discovery (the body bytes are kept in the region)");
}

void KindNlMapWriter::Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes,
                              size_t length, CheckedVector<CheckedVector<long>>& streams) const {
  if (encoder.text_hints.ready) return TakeHintStreams(encoder.text_hints, streams);
  const ColumnScratch* hints = encoder.text_scratch;
  if (hints == nullptr) RaiseRuntimeError("nlmap forward needs the discovery's hints");
  const NlMapProgram& p = static_cast<const NlMapProgram&>(program);
  CheckedVector<uint8_t> text;
  uint32_t substitute = 0, transform = 0;
  if (!NestedLineTransform(bytes, length, text, substitute) &&
      (length < 4096 || !LineEndingCensus(bytes, length, text, substitute, transform))) {
    RaiseRuntimeError("nlmap: the transform does not reproduce");
  }
  if (substitute != p.substitute || transform != p.transform || text.size() != p.transformed_length) {
    RaiseRuntimeError("nlmap: the transform does not reproduce");
  }
  EncodeTextLines(p.program, *hints, text.data(), text.size(), streams);
}

}  // namespace mc2
