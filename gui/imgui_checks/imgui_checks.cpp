// \file
// \brief Where Dear ImGui's failed checks go: see imgui_checks.hpp.
#include "imgui_checks.hpp"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<KzelImGuiCheckHook> check_hook{nullptr};
std::atomic<int> reports_left{20};  // a check failing every frame would flood the terminal

}  // namespace

void KzelImGuiCheckFailed(const char* expression, const char* file, int line) {
  if (KzelImGuiCheckHook hook = check_hook.load()) return hook(expression, file, line);
  if (reports_left.fetch_sub(1) > 0) std::fprintf(stderr, "kzel_gui: GUI check failed: %s (%s:%d)\n", expression, file, line);
}

void KzelSetImGuiCheckHook(KzelImGuiCheckHook hook) { check_hook.store(hook); }
