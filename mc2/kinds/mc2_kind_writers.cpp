// \file
// \brief The nine writing-side region-kind singletons and KindWriterById.
//
// Constant-initialised like the reading side's, so they exist before any
// code runs and static-initialisation order never matters.
#include "mc2/kinds/mc2_kind_writers.hpp"

namespace mc2 {

namespace {

const Kind0Writer kRawWriter{0, "raw"};
const Kind0Writer kRecordWriter{1, "record"};
const Kind0Writer kImageWriter{2, "image"};
const KindImage2Writer kImage2Writer{3, "image2"};
const KindTextWriter kTextWriter{8, "text"};
const KindTupleWriter kTupleWriter{9, "tuple"};
const KindNlMapWriter kNlMapWriter{10, "nlmap"};
const KindFieldsWriter kFieldsWriter{11, "fields"};
const KindTableWriter kTableWriter{12, "table"};

// In KindIndex order.
const KindWriter* const kWriters[kKindCount] = {&kRawWriter,   &kRecordWriter, &kImageWriter,  &kImage2Writer,
                                                &kTextWriter,  &kTupleWriter,  &kNlMapWriter,  &kFieldsWriter,
                                                &kTableWriter};

}  // namespace

const KindWriter& KindWriterById(uint32_t id) { return *kWriters[KindIndex(id)]; }

}  // namespace mc2
