// \file
// \brief The task window's rules that need no display: which buttons the
// bottom bar shows, and the ring's fraction, colour and word for a batch.
#pragma once

#include <cstdint>
#include <string>

namespace kzel::gui {

struct TaskBatch;
struct JobSnapshot;

// The bottom bar's buttons, from the right edge leftwards.
struct TaskButtonSet {
  bool start = false;        ///< "##tgo", with "##tnot" (Cancel: quit) left of it
  bool close = false;        ///< "##tclosebtn"
  bool open_folder = false;  ///< "##topen"
  bool repair = false;       ///< "##trepair"
  bool cancel_job = false;   ///< "##tcancel"
  bool stop = false;         ///< "##tstop"
  int count = 0;
};
// rows_state is the state the rows were drawn with, state the one now.
TaskButtonSet TaskButtonsFor(const TaskBatch& task, int rows_state, int state, bool busy);
// The buttons' total width: 132 each, 10 apart.
float TaskButtonsWidth(int count);

struct TaskRingView {
  float fraction = 0;
  uint32_t colour = 0;
  std::string text;
};
TaskRingView TaskRingFor(const TaskBatch& task, const JobSnapshot& job, int rows_state, int state, bool prompt_shown);

}  // namespace kzel::gui
