// \file
// \brief The table of the real whole-file filters.
#include "engine/archive/file_filter_ops.hpp"

namespace kzel {

const FileFilterOps& SystemFileFilters() {
  static const FileFilterOps ops = {FilterEmbeddedExecutablesChecked, UnfilterEmbeddedExecutables,
                                    FilterX64Unwind,  UnfilterX64Unwind,
                                    &XlsxBufferFilter, &JpegBufferFilter};
  return ops;
}

}  // namespace kzel
