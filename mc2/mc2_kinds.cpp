// \file
// \brief The nine region-kind singletons and kind_by_id.
//
// The objects are constant-initialised (constexpr constructors), so they
// exist before any code runs and static-initialisation order never matters.
// An operation a kind does not provide answers with a thrown message; the
// region kinds override what they implement.
#include <string>

#include "mc2/mc2_objects.hpp"

namespace m2 {

namespace {

[[noreturn]] void unavailable(const Kind& kind, const char* operation) {
  raise_runtime_error(std::string(kind.name) + ": no " + operation + " in this build");
}

// Built in this order: raw, record, image, text, tuple, nlmap, image2,
// fields, table.
const Kind0 kRawKind{0, "raw"};
const Kind0 kRecordKind{1, "record"};
const Kind0 kImageKind{2, "image"};
const KindText kTextKind{8, "text"};
const KindTuple kTupleKind{9, "tuple"};
const KindNlMap kNlMapKind{10, "nlmap"};
const KindImage2 kImage2Kind{3, "image2"};
const KindFields kFieldsKind{11, "fields"};
const KindTable kTableKind{12, "table"};

}  // namespace

Kind::~Kind() = default;

std::shared_ptr<RegionProgram> Kind::parse(ProgReader&, uint64_t) const { unavailable(*this, "program reader"); }

void Kind::write(const RegionProgram&, mcvec<uint8_t>&) const { unavailable(*this, "program writer"); }

void Kind::forward(EncoderContext&, const RegionProgram&, const uint8_t*, size_t, mcvec<mcvec<long>>&) const {
  unavailable(*this, "forward transform");
}

void Kind::inverse(const RegionProgram&, StreamReader&, uint8_t*, size_t) const {
  unavailable(*this, "inverse transform");
}

const Kind& kind_by_id(uint32_t id) {
  switch (id) {
    case 0: return kRawKind;
    case 1: return kRecordKind;
    case 2: return kImageKind;
    case 3: return kImage2Kind;
    case 8: return kTextKind;
    case 9: return kTupleKind;
    case 10: return kNlMapKind;
    case 11: return kFieldsKind;
    case 12: return kTableKind;
    default: raise_runtime_error("unknown frame kind " + std::to_string(id));
  }
}

}  // namespace m2
