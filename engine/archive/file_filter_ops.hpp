// \file
// \brief The whole-file filter operations the stream inputs and the stream
// writer call, gathered in one table so a test can run them over small
// reversible stand-ins.  Production code always uses SystemFileFilters().
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/buffer_filter.hpp"
#include "filters/dotnet_filter.hpp"
#include "filters/x64_unwind_filter.hpp"

namespace kzel {

struct FileFilterOps {
  bool (*filter_dotnet_checked)(uint8_t* data, uint64_t n);  ///< kDotNet forward, checked
  void (*unfilter_dotnet)(uint8_t* data, uint64_t n);        ///< kDotNet inverse
  void (*filter_x64_unwind)(uint8_t* data, size_t n);      ///< kX64Unwind forward
  void (*unfilter_x64_unwind)(uint8_t* data, size_t n);    ///< kX64Unwind inverse
  const BufferFilter* xlsx;                                ///< kXlsx
  const BufferFilter* jpeg;                                ///< kJpeg
};

// The real filters of content analysis.
const FileFilterOps& SystemFileFilters();

// Whole-member limits: larger members were stored unfiltered.
constexpr uint64_t kDotNetFileLimit = 134217728;     // 128 MiB, kind 3
constexpr uint64_t kX64UnwindFileLimit = 536870912;  // 512 MiB, kind 14

}  // namespace kzel
