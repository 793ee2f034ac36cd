// Small reversible stand-ins for the whole-file filters, behind the same
// signatures, for the stream writer and stream input tests:
//  - .NET: every byte XOR 0x5A; the checked form refuses a buffer that
//    begins "FAIL";
//  - x64 unwind: the whole file reversed;
//  - buffer filters: the transform reverses the bytes and appends 0xEE
//    (a change of size); Decode throws for an expected size of 7777.
#pragma once

#include "engine/archive/file_filter_ops.hpp"

namespace kzel::test {

const FileFilterOps& StandInFileFilters();

}  // namespace kzel::test
