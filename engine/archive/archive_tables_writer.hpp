// \file
// \brief Writes the plain tables of an archive (entries, recipes, streams)
// from its records, the inverse of ReadPlainTables.
//
// Entry flags follow the fields: is_folder, duplicate_of >= 0, is_part,
// has_parts, mode >= 0, a non-empty link.  Nothing is checked: records that
// break the reader's invariants are written as they are (tests rely on it).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/archive/archive_records.hpp"

namespace kzel {

// The three sections of plain tables of tables.
std::vector<uint8_t> SerializePlainTables(const ArchiveTables& tables);

}  // namespace kzel
