// \file
// \brief Stopping the job and the preview when the window has closed.
#pragma once

namespace kzel::gui {

class ZelApp;

// Asks the job and the preview to stop and waits for them, at most 3
// seconds in steps of 10 ms.  When they stopped, joins both threads and
// returns true.  Otherwise removes the job's partial output (when one is
// recorded and the job's sink holds the file there) and returns false: the
// caller leaves at once.
bool ShutdownJobs(ZelApp& app);

}  // namespace kzel::gui
