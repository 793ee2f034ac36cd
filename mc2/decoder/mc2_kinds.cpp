// \file
// \brief The nine reading-side region-kind singletons and KindById.
//
// The objects are constant-initialised (constexpr constructors), so they
// exist before any code runs and static-initialisation order never matters.
#include "mc2/decoder/mc2_kinds.hpp"

namespace mc2 {

namespace {

const Kind0 kRawKind{0, "raw"};
const Kind0 kRecordKind{1, "record"};
const Kind0 kImageKind{2, "image"};
const KindImage2 kImage2Kind{3, "image2"};
const KindText kTextKind{8, "text"};
const KindTuple kTupleKind{9, "tuple"};
const KindNlMap kNlMapKind{10, "nlmap"};
const KindFields kFieldsKind{11, "fields"};
const KindTable kTableKind{12, "table"};

// In KindIndex order.
const Kind* const kKinds[kKindCount] = {&kRawKind,   &kRecordKind, &kImageKind,  &kImage2Kind, &kTextKind,
                                        &kTupleKind, &kNlMapKind,  &kFieldsKind, &kTableKind};

}  // namespace

Kind::~Kind() = default;

const Kind& KindById(uint32_t id) { return *kKinds[KindIndex(id)]; }

}  // namespace mc2
