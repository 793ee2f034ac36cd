// \file
// \brief What the steps of a foreign walk share: see foreign_walk_state.hpp.
#include "io/foreign/foreign_walk_state.hpp"

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"

namespace kzel {

bool ForeignWalkState::Open(ForeignHandle* handle, RawCheck check) {
  check.unpacked = !unpacked.empty();
  const bool opened = streamed_zip ? OpenStreamedZip(path, password, handle, error, check)
                                   : OpenForeignHandle(path, password, handle, error, check);
  if (opened && !check.again) first_opened = handle->opened;
  return opened;
}

std::string ForeignWalkState::MemberName(struct archive* handle, struct archive_entry* member) const {
  return IsRawFormat(handle) && !stream_name.empty() ? EscapedForMessage(stream_name) : RawMemberName(member);
}

bool ForeignWalkState::FailReading(const ForeignHandle& handle, const std::string& prefix,
                                   const std::string& message) {
  // Told before the check reads on to the set's end.
  const std::string told = VolumeStreamFailure(handle, message);
  // A decompression hands on what it makes of a damaged stretch before its
  // check fails there: whatever the compression, no member taken is
  // vouched for once the stream is found damaged.  The failure names the
  // damaged stream, as one found at the archive's end is named, where
  // libarchive's words ("Truncated tar archive", a library's error) would
  // blame the member it was reading or a stream it reads sound.
  std::string finding;
  if (!Cancelled() && FinishRawStream(handle, cancel, &finding) == RawEnd::kDamaged) {
    report->stream_damaged = true;
    if (told == message) return FailArchive("the archive is damaged: " + InOwnPart(handle, finding));
  }
  return FailArchive(prefix + told);
}

void ForeignWalkState::FileRead(struct archive* handle, uint64_t index) {
  if (!writer) return;
  const la_int64_t at = archive_filter_bytes(handle, 0);
  files_read.emplace_back(index, at >= 0 ? static_cast<uint64_t>(at) : UINT64_MAX);
}

bool ForeignWalkState::FailArchive(const std::string& message) {
  archive_failed = true;
  return Fail(error, message);
}

std::string ForeignWalkState::InOwnPart(const ForeignHandle& handle, const std::string& finding) const {
  const char* compression = CompressionAtStart(handle);
  return part_at && compression ? PlacedInPart(finding, compression, *part_at) : finding;
}

std::string PlacedInPart(const std::string& finding, const std::string& compression, uint64_t at) {
  const std::string data = "its " + compression + " data";
  const std::string place = " at byte " + std::to_string(at);
  if (finding.compare(0, data.size(), data) == 0) return data + place + finding.substr(data.size());
  return "in " + data + place + ", " + finding;
}

}  // namespace kzel
