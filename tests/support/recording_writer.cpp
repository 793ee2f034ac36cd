/*
 * Each writer callback updates the in-memory file maps first, then reports its outcome through
 * Step, which logs a text line and may inject one failure. Bytes gather in `open` until CommitFile
 * moves them to `committed`. MergedCalls reduces the log for comparison, and MapReader serves
 * reads from its own map while counting them.
 */
#include "support/recording_writer.hpp"

#include <cstring>

#include "base/error.hpp"

namespace kzel::test {

// The line is logged before the failure check, so a refused call still appears in `calls`.
// Counting continues past it, so only one call fails; -1 never matches.
bool RecordingWriter::Step(std::string line, std::string* error) {
  calls.push_back(std::move(line));
  if (count_++ == fail_at) return Fail(error, fail_text);
  return true;
}

bool RecordingWriter::MakeFolder(const Entry& entry, std::string* error) {
  return Step("folder " + entry.name, error);
}
bool RecordingWriter::BeginFile(uint64_t index, const Entry& entry, std::string* error) {
  open[index].clear();
  return Step("begin " + std::to_string(index) + " " + entry.name, error);
}
bool RecordingWriter::Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) {
  open[index].insert(open[index].end(), data, data + n);
  // Unrecorded writes keep their bytes but skip Step, so they neither advance the count nor fail.
  if (!record_writes) return true;
  return Step("write " + std::to_string(index) + " " + std::to_string(n), error);
}
bool RecordingWriter::CloseFile(uint64_t index, std::string* error) {
  return Step("close " + std::to_string(index), error);
}
bool RecordingWriter::CommitFile(uint64_t index, std::string* error) {
  committed[index] = open[index];
  open.erase(index);
  return Step("commit " + std::to_string(index), error);
}
void RecordingWriter::DropFile(uint64_t index) {
  open.erase(index);
  calls.push_back("drop " + std::to_string(index));
}
bool RecordingWriter::WriteHole(uint64_t index, uint64_t n, std::string* error) {
  open[index].resize(open[index].size() + n);
  return Step("hole " + std::to_string(index) + " " + std::to_string(n), error);
}
bool RecordingWriter::CopyFile(uint64_t index, const Entry& /*entry*/, uint64_t source,
                               std::string* error) {
  committed[index] = open[source];
  return Step("copy " + std::to_string(index) + " of " + std::to_string(source), error);
}
bool RecordingWriter::AddLink(const Entry& entry, std::string* error) {
  return Step("link " + entry.name + "->" + entry.link, error);
}
bool RecordingWriter::Finish(std::string* error) { return Step("finish", error); }

std::vector<std::string> MergedCalls(const RecordingWriter& writer) {
  std::vector<std::string> out;
  for (const std::string& call : writer.calls) {
    if (call.rfind("write ", 0) == 0) {
      // Searching from 6, just past "write ", finds the space after the index: "write 3 100"
      // becomes "write 3". Any other call in between starts a new run.
      const std::string file = call.substr(0, call.find(' ', 6));
      if (!out.empty() && out.back() == file) continue;
      out.push_back(file);
    } else {
      out.push_back(call);
    }
  }
  return out;
}

bool MapReader::Copy(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  auto it = files.find(file);
  if (it == files.end()) return false;
  // Subtracting avoids overflow in offset + n: with 10 bytes and offset 8, n = 3 exceeds the 2
  // left and fails.
  if (offset > it->second.size() || n > it->second.size() - offset) return false;
  if (n) std::memcpy(dst, it->second.data() + offset, n);
  return true;
}

bool MapReader::ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  ++read_file_calls;
  return Copy(file, offset, dst, n);
}

bool MapReader::ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  ++read_at_calls;
  return Copy(file, offset, dst, n);
}

}  // namespace kzel::test
