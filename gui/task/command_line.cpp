// \file
// \brief The command line: see command_line.hpp.
#include "gui/task/command_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "engine/archive/name_rules.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/names/display_names.hpp"
#include "gui/platform/plat.hpp"
#include "gui/task/task_batch.hpp"
#include "io/common/file_helpers.hpp"
#include "io/removal/file_removal.hpp"
#include "io/common/folder_descriptors.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace kzel::gui {
namespace {

constexpr size_t kTextFieldLimit = 2047;  // the screens' path fields hold 2048 bytes

int TaskKindOf(const std::string& word) {
  if (word == "extract-to") return kTaskExtractTo;
  if (word == "test") return kTaskTest;
  if (word == "convert") return kTaskConvert;
  if (word == "repair") return kTaskRepair;
  return -1;
}

// A list file is deleted only when it is what an integration leaves behind:
// a regular file (not a link) of this user, directly in the temporary folder.
// A mistyped command line must not cost the user one of their files.  st is
// what the descriptor the list was read through says of it, and the name
// goes only while it still leads to that file.
void RemoveDisposableListFile(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
  const std::filesystem::path parent = std::filesystem::absolute(path).parent_path();
  std::error_code ec1, ec2;
  if (std::filesystem::canonical(parent, ec1) != std::filesystem::canonical(temp, ec2) || ec1 || ec2) return;
  Descriptor folder;
  if (kzel::OpenFolder(parent, &folder)) UnlinkIfStill(folder.get(), std::filesystem::path(path).filename(), st);
}

}  // namespace

std::vector<std::string> ReadListFile(const std::string& path) {
  // Only a regular file is read, never through a link and never waiting on
  // a pipe or device; a list larger than any integration writes, or with a
  // line longer than a path can be, is refused whole.
  constexpr off_t kMaxListBytes = 16 << 20;
  constexpr size_t kMaxLineBytes = 4096;
  std::vector<std::string> paths;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return paths;
  struct stat st;
  std::string text;
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxListBytes;
  if (whole) {
    // One byte more than fstat told shows a file that grew meanwhile.
    text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        whole = n == 0;
        break;
      }
    }
    text.resize(got);
    whole = whole && got <= static_cast<size_t>(st.st_size);
  }
  ::close(fd);
  if (!whole) return paths;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineBytes) return {};
    if (!line.empty()) paths.push_back(std::move(line));
  }
  RemoveDisposableListFile(path, st);
  return paths;
}

void ParseTaskArgs(const std::vector<std::string>& args, TaskBatch& task, ZelApp& app) {
  if (args.size() > 3 && args[1] == "--task") {
    const int kind = TaskKindOf(args[2]);
    if (kind >= 0) {
      task.kind = kind;
      if (args[3] == "--list" && args.size() == 5) {
        task.items = ReadListFile(args[4]);
      } else {
        task.items.assign(args.begin() + 3, args.end());
      }
      task.active = !task.items.empty();
      if (task.active) InitTaskOutputFolder(task);
    }
  }
  app.keep_log = task.active;
}

std::string InputsSummary(const std::vector<std::string>& inputs) {
  size_t files = 0, folders = 0;
  for (const std::string& input : inputs) {
    if (plat::IsDirectory(input)) {
      ++folders;
    } else if (plat::IsFile(input)) {
      ++files;
    }
  }
  const size_t missing = inputs.size() - files - folders;
  std::vector<std::string> parts;
  if (files > 0) parts.push_back(Counted(files, "file"));
  if (folders > 0) parts.push_back(Counted(folders, "folder"));
  if (missing > 0) parts.push_back(std::to_string(missing) + " missing");
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return text + " in " + ParentFolder(inputs[0]);
}

LaunchRequest HandleLaunchArgs(const std::vector<std::string>& args, const TaskBatch& task,
                               const ZelApp& app) {
  LaunchRequest request;
  if (task.active || args.size() < 2) return request;
  if (args.size() >= 3 && args[1] == "--compress") {
    std::vector<std::string> inputs;
    if (args.size() == 4 && args[2] == "--list") {
      inputs = ReadListFile(args[3]);
    } else {
      inputs.assign(args.begin() + 2, args.end());
    }
    if (inputs.empty()) return request;
    request.screen = LaunchRequest::kCompress;
    if (inputs.size() == 1) {
      request.path = inputs[0];
      return request;
    }
    request.input_text = InputsSummary(inputs).substr(0, kTextFieldLimit);
    // The proposed archive is a path the job would write: one that does not
    // fit the field is left out rather than cut into another path.
    request.output_text = DefaultArchiveNameForInputs(inputs);
    if (request.output_text.size() > kTextFieldLimit) request.output_text.clear();
    request.inputs = std::move(inputs);
    return request;
  }
  if (args.size() == 3 && args[1] == "--extract") {
    if (!app.busy.load()) {
      request.screen = LaunchRequest::kExtract;
      request.path = args[2];
    }
    return request;
  }
  const std::string& path = args[1];
  // An option is never a path: here it is one whose list file was empty.
  if (path.rfind("--", 0) == 0) return request;
  request.path = path;
  if (plat::IsDirectory(path) || !(HasArchiveExtension(path) || ProbeForeignArchive(path))) {
    request.screen = LaunchRequest::kCompress;
  } else if (!app.busy.load()) {
    request.screen = LaunchRequest::kExtract;
  }
  return request;
}

}  // namespace kzel::gui
