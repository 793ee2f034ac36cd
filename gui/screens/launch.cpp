// \file
// \brief What the command line opens before the first frame.
#include <cstdio>

#include "gui/app/zel_app.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/task/command_line.hpp"

namespace kzel::gui {

void ApplyLaunchRequest(const LaunchRequest& request) {
  switch (request.screen) {
    case LaunchRequest::kCompress: {
      if (request.inputs.empty()) return SetCompressInput(request.path);
      SetCompressInput("");
      CompressScreenState& state = CompressState();
      state.several_inputs = request.inputs;
      state.input[0] = 0;
      state.output[0] = 0;
      // The input text only describes the inputs: a long one may be cut.
      std::snprintf(state.input, kPathBytes, "%s", request.input_text.c_str());
      CopyPathText(state.output, request.output_text);
      return;
    }
    case LaunchRequest::kExtract:
      if (!App().busy.load()) OpenDecompressScreen(request.path);
      return;
    default:
      return;
  }
}

}  // namespace kzel::gui
