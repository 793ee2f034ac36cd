// \file
// \brief The desktop's handlers: URLs and folders through SDL's URL opener,
// and show-in-folder through the session bus's file-manager service, called
// with the dbus-send tool (no shell: the URI is one argument, and the ','
// that dbus-send would split an array at is percent-encoded by FileUri).
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include <SDL3/SDL_misc.h>

#include "gui/platform/gui_queue.hpp"
#include "gui/platform/plat.hpp"

extern char** environ;

namespace kzel::gui::plat {
namespace {

// Runs argv[0] from the search path and waits; true when it exited with 0.
bool RunAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void OpenUrl(const char* url) { SDL_OpenURL(url); }

void OpenFolder(const std::string& folder) { SDL_OpenURL(FileUri(folder).c_str()); }

std::string ContainingFolder(const std::string& path) {
  const size_t last = path.rfind('/');
  if (last == std::string::npos) return ".";
  if (last == 0) return "/";
  return path.substr(0, last);
}

std::vector<std::string> ShowItemsArguments(const std::string& uri) {
  return {"dbus-send",
          "--session",
          "--print-reply",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + uri,
          "string:"};
}

void ShowItemsOrOpenFolder(const std::string& uri, const std::string& folder) {
  if (RunAndWait(ShowItemsArguments(uri))) return;
  PostToGuiThread([folder] { OpenFolder(folder); });
}

void ShowInFolder(const std::string& path) {
  std::thread(ShowItemsOrOpenFolder, FileUri(path), ContainingFolder(path)).detach();
}

}  // namespace kzel::gui::plat
