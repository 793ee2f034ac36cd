// \file
// \brief Dear ImGui's configuration: its own checks stay on in every build.
// A failed check goes to a hook instead of aborting: the program reports it
// on standard error and goes on (as a build without the checks would), and
// the tests count failures to prove a widget or icon trips none.
#pragma once

void KzelImGuiCheckFailed(const char* expression, const char* file, int line);

// Replaces the report; null restores it.  Set before any frame is built.
using KzelImGuiCheckHook = void (*)(const char* expression, const char* file, int line);
void KzelSetImGuiCheckHook(KzelImGuiCheckHook hook);

#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : KzelImGuiCheckFailed(#_EXPR, __FILE__, __LINE__))
