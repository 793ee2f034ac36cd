// The root frame's and the panels' rules without a display: where a drop
// goes, the title-bar buttons, the background's bubbles, the progress ring's
// states, the log line's time stamp and colour, the log's lines in view,
// and the bottom bar of a window too short for its screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/archive/tier_table.hpp"
#include "engine/compress/compress.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/dialogs/question_box.hpp"
#include "gui/panels/log_layout.hpp"
#include "gui/panels/log_line.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/screens/backdrop.hpp"
#include "gui/screens/root_rules.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_services.hpp"
#include "gui/screens/screens.hpp"
#include "headless_imgui.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui {
namespace {

TEST(RootFrame, RoutesADrop) {
  struct Case {
    int screen;
    bool task, busy;
    int x;
    bool folder;
    DropAction action;
  };
  const Case cases[] = {
      {kScreenHome, false, false, 449, false, kDropToCompress},   // left half
      {kScreenHome, false, false, 450, false, kDropToExtract},    // exactly W / 2 is the right half
      {kScreenHome, false, false, 449, true, kDropToCompress},    // a folder on the left
      {kScreenHome, false, false, 700, true, kDropRefusedFolder}, // a folder on the right: said, not ignored
      {kScreenCompress, false, false, 800, true, kDropToCompress},
      {kScreenCompress, false, false, 10, false, kDropToCompress},
      {kScreenExtract, false, false, 10, false, kDropToExtract},
      {kScreenExtract, false, false, 10, true, kDropRefusedFolder},  // said in the log, not ignored
      {kScreenHome, false, true, 10, false, kDropRefusedBusy},       // a job runs: said, not lost
      {kScreenExtract, false, true, 10, false, kDropRefusedBusy},
      {kScreenHome, true, false, 10, false, kDropRefusedTask},       // the task window's batch is fixed
      {kScreenHome, true, true, 700, true, kDropRefusedTask},
      {5, false, false, 10, false, kDropIgnored},                    // no screen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteDrop(c.screen, c.task, c.busy, c.x, 900, c.folder), c.action)
        << "screen " << c.screen << " task " << c.task << " busy " << c.busy << " x " << c.x << " folder "
        << c.folder;
  }
  EXPECT_EQ(RefusedFolderLine("/home/me/docs/"), "docs is a folder, not an archive");
  EXPECT_EQ(RefusedDropLine(kDropRefusedFolder, "/home/me/docs/"), "docs is a folder, not an archive");
  EXPECT_EQ(RefusedDropLine(kDropRefusedBusy, "/home/me/a.zip"), "a.zip was not taken: a job is running");
  EXPECT_EQ(RefusedDropLine(kDropRefusedTask, "/home/me/a.zip"),
            "a.zip was not taken: this window works only on the archives it was started with");
}

TEST(RootFrame, TitleBarButtonsFromTheRightEdge) {
  TitleButton buttons[kTitleButtonCount];
  TitleButtons(900, buttons);
  const TitleButton expected[kTitleButtonCount] = {
      {"##close", kTitleClose, 852}, {"##max", kTitleMaximize, 816}, {"##min", kTitleMinimize, 780},
      {"##help", kTitleHelp, 738}};
  for (int i = 0; i < kTitleButtonCount; ++i) {
    EXPECT_STREQ(buttons[i].id, expected[i].id);
    EXPECT_EQ(buttons[i].kind, expected[i].kind);
    EXPECT_EQ(buttons[i].x, expected[i].x);
  }
  EXPECT_EQ(TitleDragLimit(900), 734);
}

TEST(RootFrame, BubblesComeFromAFixedSeed) {
  uint32_t state = kBubbleSeed;
  const Bubble first = NextBubble(&state);
  EXPECT_NEAR(first.fx, 0.020403, 1e-6);
  EXPECT_NEAR(first.fy, 0.016548, 1e-6);
  EXPECT_NEAR(first.radius, 14 + 52 * 0.543156, 1e-4);
  EXPECT_EQ(first.alpha, 5);  // trunc(5 * (0.5 + 0.634904))
  const float next[4] = {0.910029f, 0.112462f, 0.495889f, 0.548349f};
  for (const float draw : next) EXPECT_NEAR(NextDraw(&state), draw, 1e-6);
  state = kBubbleSeed;  // every frame starts over
  EXPECT_EQ(NextBubble(&state).fx, first.fx);
  for (int i = 0; i < 500; ++i) {
    const Bubble bubble = NextBubble(&state);
    EXPECT_GE(bubble.alpha, 2);
    EXPECT_LE(bubble.alpha, 7);
    EXPECT_LT(bubble.fx, 1.0f);
  }
}

TEST(RootFrame, BackdropIsTheGradientWithTheGlowsStackedOverIt) {
  auto channels = [](uint32_t colour) {
    return std::vector<int>{int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16 & 0xFF)};
  };
  auto near = [&](uint32_t colour, std::vector<int> expected) {
    const std::vector<int> got = channels(colour);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], expected[c], 1) << "channel " << c;
  };
  near(BackdropColour(880, 0, 900, 830), {7, 20, 42});     // the gradient's top, no glow reaches
  near(BackdropColour(300, 830, 900, 830), {4, 13, 31});   // its bottom, outside the second glow
  // The third glow's centre: 24 discs of (70, 180, 255, 1) over the gradient there.
  near(BackdropColour(648, 149.4f, 900, 830), {12, 33, 59});
  // Just inside the first glow's rim one disc lies over the gradient.
  const uint32_t rim = BackdropColour(90 + 404, 16.6f, 900, 830);
  near(rim, {7, 20, 43});
  EXPECT_EQ(rim >> 24, 255u);  // opaque: the window's first layer
}

TEST(ProgressPanel, StatesOfTheRing) {
  struct Case {
    JobSnapshot job;
    float fraction;
    uint32_t colour;
    const char* text;
    bool status;
  };
  auto job = [](bool busy, bool finished, bool result, bool cancelled, uint64_t done, uint64_t expected,
                int passes = 1) {
    JobSnapshot s;
    s.busy = busy, s.finished = finished, s.result = result, s.cancelled = cancelled;
    s.done = done, s.expected = expected, s.passes = passes;
    return s;
  };
  JobSnapshot left_out = job(false, true, true, false, 1000, 1000);
  left_out.left_out = 378;
  const Case cases[] = {
      {job(true, false, false, false, 0, 0), 0.01f, ColHighlight, "1%", true},         // no total known
      {job(false, false, false, false, 0, 0), 0, ColHighlight, "0%", true},            // idle
      {job(true, false, false, false, 500, 1000), 0.5f, ColHighlight, "50%", true},
      {job(true, false, false, false, 1, 1000), 0.01f, ColHighlight, "1%", true},      // at least 1 % while busy
      {job(true, false, false, false, 1500, 1000, 3), 0.5f, ColHighlight, "50%", true},  // three passes
      {job(true, false, false, false, 5000, 1000), 0.99f, ColHighlight, "99%", true},  // full only once ended
      {job(false, true, false, true, 300, 1000), 0, ColHighlight, "Cancelled", false},
      {job(false, true, false, false, 300, 1000), 1, ColError, "Error", false},
      {job(false, true, true, false, 1000, 1000), 1, ColSuccess, "100%", true},
      {left_out, 1, ColPartial, "100%", true},  // done, with something left out
      {job(true, true, true, false, 10, 1000), 1, ColHighlight, "100%", true},         // finished, still busy
      {job(true, false, false, false, 9845, 10000), 0.9845f, ColHighlight, "98%", true},
      {job(true, false, false, false, 9950, 10000), 0.99f, ColHighlight, "99%", true},
      {job(true, false, false, false, 10000, 10000), 0.99f, ColHighlight, "99%", true},
  };
  for (const Case& c : cases) {
    const ProgressView view = ProgressOf(c.job);
    EXPECT_FLOAT_EQ(view.fraction, c.fraction) << c.text;
    EXPECT_EQ(view.colour, c.colour) << c.text;
    EXPECT_EQ(view.text, c.text);
    EXPECT_EQ(view.status_line, c.status) << c.text;
  }
}

// A compression's ring moves through the stages before its blocks, then
// with the bytes coded; it never goes back, and is full only once ended.
// Each tier has shares of its own; a job of no known tier takes
// balanced's.
TEST(ProgressPanel, CompressionStagesCountOnTheRing) {
  for (const int tier : {int{kTierFast}, int{kTierBalanced}, int{kTierMax}, int{kTierSupermax}, -1}) {
    SCOPED_TRACE("tier " + std::to_string(tier));
    const auto start = [tier](int stage) { return StageStart(tier, stage); };
    struct Case {
      int stage;
      uint64_t done;
      bool busy;
      float fraction;
    };
    const float blocks = start(kStageBlocks);
    const Case cases[] = {
        {kStageStarting, 0, true, 0.01f},  // at least 1 % while busy
        {kStageDuplicates, 0, true, std::max(0.01f, start(kStageDuplicates))},
        {kStageEmbedded, 0, true, std::max(0.01f, start(kStageEmbedded))},
        {kStageRouting, 0, true, start(kStageRouting)},
        {kStageRouting, 500, true, start(kStageRouting) + (1 - blocks) * 0.5f},  // routing's own encodes
        {kStageBlocks, 0, true, blocks},
        {kStageBlocks, 500, true, blocks + (1 - blocks) * 0.5f},
        {kStageBlocks, 1000, true, 0.99f},
        {kStageBlocks, 1000, false, 1},
        {-1, 500, true, 0.5f},  // a job without stages
    };
    for (const Case& c : cases) {
      JobSnapshot job;
      job.busy = c.busy, job.stage = c.stage, job.done = c.done, job.expected = 1000, job.tier = tier;
      EXPECT_FLOAT_EQ(JobFraction(job), c.fraction) << c.stage << " " << c.done;
    }
    // A stage before the blocks that counts its work moves from its start
    // toward the next stage's (the ring used to sit at a stage's start until
    // the next one began).
    struct Counted {
      int stage;
      uint64_t stage_done, stage_total;
      float fraction;
    };
    const auto between = [&](int stage, float share) {
      return start(stage) + (start(stage + 1) - start(stage)) * share;
    };
    const Counted counted[] = {
        {kStageDuplicates, 0, 400, std::max(0.01f, start(kStageDuplicates))},
        {kStageDuplicates, 400, 400, std::max(0.01f, start(kStageEmbedded))},
        {kStageEmbedded, 100, 400, between(kStageEmbedded, 0.25f)},
        {kStageEmbedded, 900, 400, start(kStageClassify)},  // never past the next stage
        {kStageClassify, 200, 400, between(kStageClassify, 0.5f)},
        {kStageBlocks, 200, 400, blocks},  // the blocks count bytes only
    };
    for (const Counted& c : counted) {
      JobSnapshot job;
      job.busy = true, job.stage = c.stage, job.expected = 1000, job.tier = tier;
      job.stage_done = c.stage_done, job.stage_total = c.stage_total;
      EXPECT_FLOAT_EQ(JobFraction(job), c.fraction) << c.stage << " " << c.stage_done;
    }
    EXPECT_GT(start(kStageEmbedded), start(kStageDuplicates)) << "the duplicates have a share to move in";
    // Every stage starts beyond the one before, and the blocks keep a part.
    for (int stage = kStageDuplicates; stage < kStageCount; ++stage) {
      EXPECT_GE(start(stage), start(stage - 1)) << stage;
    }
    EXPECT_GT(start(kStageBlocks), 0.0f);
    EXPECT_LT(start(kStageBlocks), 0.75f);
    // Never back over a whole run: the stages, routing's encodes, the blocks.
    float last = 0;
    uint64_t done = 0;
    for (int stage = kStageStarting; stage <= kStageBlocks; ++stage) {
      for (int step = 0; step < 4; ++step) {
        if (stage == kStageRouting || stage == kStageBlocks) done += 75;
        JobSnapshot job;
        job.busy = true, job.stage = stage, job.done = done, job.expected = 1000, job.tier = tier;
        if (stage > kStageStarting && stage < kStageRouting) job.stage_done = step * 100, job.stage_total = 300;
        const float p = JobFraction(job);
        EXPECT_GE(p, last) << stage << " " << done;
        last = p;
      }
    }
  }
  // The slower the tier, the more of its run its blocks take.
  EXPECT_GT(StageStart(kTierBalanced, kStageBlocks), StageStart(kTierMax, kStageBlocks));
  EXPECT_GT(StageStart(kTierMax, kStageBlocks), StageStart(kTierSupermax, kStageBlocks));
}

// The ring keeps to the time a many-file job takes.  The stages before the
// blocks took two thirds of a balanced run of man pages and got a fifth of
// the ring: 15 % at two thirds of the run, then 20 to 100 % in its last
// part.  A run as kzel_progress_bench measured it (seconds of each stage,
// the share of the blocks' bytes coded by its end), replayed with each
// stage's count and the bytes moving evenly through their stage, stays
// within a few points of the share of the time gone.
TEST(ProgressPanel, TheCompressionRingKeepsToTheTimeOfAMeasuredRun) {
  struct Run {
    int tier;
    double seconds[kStageCount];
    double coded_by_end[kStageCount];
  };
  // bench/results/progress_results.md, the man pages: each tier's run
  // whose shares the ring takes.
  const Run runs[] = {
      {kTierFast, {0.00, 0.09, 10.78, 0.15, 0.00, 0.04, 0.76, 0.00, 8.00}, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {kTierBalanced, {0.00, 0.13, 9.74, 0.13, 0.00, 0.04, 0.35, 0.00, 8.13}, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {kTierMax, {0.01, 0.15, 10.07, 0.13, 0.00, 3.38, 0.43, 0.00, 57.62}, {0, 0, 0, 0, 0, 0, 0.011, 0.011, 1}},
      {kTierSupermax, {0.01, 0.11, 6.71, 0.08, 0.00, 1.74, 0.22, 0.00, 126.46}, {0, 0, 0, 0, 0, 0, 0.011, 0.011, 1}},
  };
  for (const Run& run : runs) {
    double wall = 0;
    for (const double s : run.seconds) wall += s;
    double stage_start = 0, coded_before = 0;
    for (int stage = kStageStarting; stage <= kStageBlocks; ++stage) {
      const double length = run.seconds[stage];
      for (int step = 0; step <= 10; ++step) {
        const double share = step / 10.0;
        JobSnapshot job;
        job.busy = true, job.stage = stage, job.tier = run.tier, job.expected = 1000000;
        job.done = static_cast<uint64_t>(1e6 * (coded_before + (run.coded_by_end[stage] - coded_before) * share));
        if (stage != kStageStreams && stage != kStageMembers && stage != kStageBlocks) {
          job.stage_total = 1000, job.stage_done = static_cast<uint64_t>(1000 * share);
        }
        const double time_gone = (stage_start + length * share) / wall;
        EXPECT_NEAR(JobFraction(job), std::clamp(time_gone, 0.01, 0.99), 0.05)
            << "tier " << run.tier << ", stage " << stage << ", " << share;
      }
      stage_start += length;
      coded_before = run.coded_by_end[stage];
    }
  }
}

// An extraction's ring counts the decoding of the blocks and the bytes on
// disk, each with its tier's share: files that wait for their last part
// leave the disk empty until the decoding ends, and a slow tier spends
// nearly all of its run decoding.
TEST(ProgressPanel, ExtractionCountsDecodingAndWritingEachWithItsShare) {
  struct Case {
    int tier;
    uint64_t decoded, on_disk;
    float fraction;
  };
  const float fast = DecodeShare(kTierFast), supermax = DecodeShare(kTierSupermax);
  const Case cases[] = {
      {kTierFast, 0, 0, 0.01f},
      {kTierFast, 3000, 0, fast},  // every block decoded, nothing on disk yet
      {kTierFast, 3000, 500, fast + (1 - fast) * 0.5f},
      {kTierFast, 1500, 500, fast * 0.5f + (1 - fast) * 0.5f},
      {kTierSupermax, 1500, 0, supermax * 0.5f},
      {kTierFast, 9000, 1000, 0.99f},  // full only once ended
      {-1, 3000, 0, DecodeShare(kTierBalanced)},
  };
  for (const Case& c : cases) {
    JobSnapshot job;
    job.busy = true, job.tier = c.tier, job.decoded = c.decoded, job.decode_expected = 3000;
    job.done = c.on_disk, job.expected = 1000;
    EXPECT_FLOAT_EQ(JobFraction(job), c.fraction) << c.tier << " " << c.decoded << " " << c.on_disk;
  }
  // The slower the tier, the more of the run its decoding takes.
  EXPECT_LT(DecodeShare(kTierFast), DecodeShare(kTierBalanced));
  EXPECT_LT(DecodeShare(kTierBalanced), DecodeShare(kTierMax));
  EXPECT_LT(DecodeShare(kTierMax), DecodeShare(kTierSupermax));
  EXPECT_LT(DecodeShare(kTierSupermax), 1.0f) << "the writing keeps a share";
}

TEST(LogPanel, SplitsTheTimeStampAndColoursByTheLine) {
  struct Case {
    const char* line;
    const char* stamp;
    const char* text;
    uint32_t colour;
  };
  const uint32_t red = Rgba(255, 120, 120), green = Rgba(110, 230, 160), blue = Rgba(150, 215, 255);
  const uint32_t partial = kLogPartialColour;
  EXPECT_NE(partial, green);
  const Case cases[] = {
      {"[12:00:01] Error: wrong password", "[12:00:01]", "Error: wrong password", red},
      {"[12:00:01] Done: 3 files", "[12:00:01]", "Done: 3 files", green},
      {"[12:00:01] Finished: 2 tested, all OK", "[12:00:01]", "Finished: 2 tested, all OK", green},
      {"[12:00:01] Finished: 3 tested OK, 2 failed", "[12:00:01]", "Finished: 3 tested OK, 2 failed", red},
      // Closing lines that say something was left out or not done are no whole success.
      {"Finished: 2 extracted, 1 skipped", "", "Finished: 2 extracted, 1 skipped", partial},
      {"Finished: 0 tested OK, 1 cancelled, 1 skipped", "", "Finished: 0 tested OK, 1 cancelled, 1 skipped", partial},
      {"Done, 378 links not restored: 23166 files", "", "Done, 378 links not restored: 23166 files", partial},
      {"Finished: 3 tested, 3 files left out", "", "Finished: 3 tested, 3 files left out", partial},
      {"Finished: 1 tested OK, 1 failed, 1 cancelled", "", "Finished: 1 tested OK, 1 failed, 1 cancelled", red},
      {"378 links not restored: they point outside the folder", "",
       "378 links not restored: they point outside the folder", blue},
      {"[12:00:01] Wrote a.zel", "[12:00:01]", "Wrote a.zel", blue},
      {"[12:00:01] ", "", "[12:00:01] ", blue},  // 11 bytes: no stamp
      {"Error alone", "", "Error alone", red},
      {"\tKorvane ZEL v1.1.5", "", "\tKorvane ZEL v1.1.5", blue},
  };
  for (const Case& c : cases) {
    const LogLineView view = ParseLogLine(c.line);
    EXPECT_EQ(view.stamp, c.stamp) << c.line;
    EXPECT_EQ(view.text, c.text) << c.line;
    EXPECT_EQ(view.colour, c.colour) << c.line;
  }
}

TEST(LogPanel, AFrameMeasuresOnlyNewLinesAndDrawsOnlyThoseInView) {
  // Every line of the log was measured and drawn every frame: a damaged
  // archive's two million notes froze the window.
  std::vector<std::string> lines;
  for (int k = 0; k < 20000; ++k) lines.push_back("line " + std::to_string(k));
  // Lines ending in an odd digit wrap onto a second row.
  const auto height_of = [](const std::string& line) { return (line.back() - '0') % 2 ? 40.0f : 20.0f; };
  int measured = 0;
  std::vector<std::pair<std::string, float>> drawn;  // each line drawn, and its top
  const LogLayout::Measure measure = [&](const std::string& line) {
    ++measured;
    return ImVec2(100, height_of(line));
  };
  const DrawLogLineAt draw = [&](const std::string& line, ImVec2 pos) { drawn.emplace_back(line, pos.y); };
  LogLayout layout;
  test::HeadlessImGui gui(ImVec2(900, 520));
  float wrap_width = 380;
  bool to_end = false;
  const auto frame = [&] {
    measured = 0;
    drawn.clear();
    gui.Frame([&] {
      ImGui::BeginChild("##log", ImVec2(400, 300));
      DrawLogLines(layout, lines, wrap_width, measure, draw);
      if (to_end) ImGui::SetScrollHereY(1.0f);
      ImGui::EndChild();
    });
  };
  const auto expect_in_order = [&] {
    for (size_t k = 0; k + 1 < drawn.size(); ++k)
      EXPECT_FLOAT_EQ(drawn[k + 1].second - drawn[k].second, height_of(drawn[k].first)) << drawn[k].first;
  };
  frame();
  EXPECT_EQ(measured, 20000);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front().first, "line 0");
  EXPECT_LE(drawn.size(), 16u) << "300 px hold no more than 16 lines of 20 px and more";
  frame();
  EXPECT_EQ(measured, 0) << "each line is measured once";
  EXPECT_LE(drawn.size(), 16u);

  // Scrolled to the end, the new line is measured alone, and the lines in
  // view are the last ones, each below the one before by its height.
  lines.push_back("the last line 9");
  to_end = true;
  frame();
  EXPECT_EQ(measured, 1);
  to_end = false;
  frame();
  ASSERT_FALSE(drawn.empty());
  EXPECT_LE(drawn.size(), 16u);
  EXPECT_EQ(drawn.back().first, lines.back());
  EXPECT_EQ(drawn.front().first, "line " + std::to_string(20000 - drawn.size() + 1));
  expect_in_order();

  // Lines drawn at another width, and a log emptied and filled again, are
  // measured again.
  wrap_width = 300;
  frame();
  EXPECT_EQ(measured, 20001);
  lines = {"new 0", "new 1", "new 2"};
  frame();
  EXPECT_EQ(measured, 3);
  frame();
  EXPECT_EQ(drawn.size(), 3u);
  expect_in_order();
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

TEST(LogPanel, TheViewFollowsTheEndWhileItStandsThere) {
  const struct {
    bool changed;
    float scroll_y, scroll_max;
    bool follows;
  } cases[] = {
      {false, 0, 0, true},        // a log shorter than its box
      {false, 576, 576, true},    // at the end
      {false, 575.5f, 576, true}, // the window rounds its position
      {false, 400, 576, false},   // scrolled back by hand: it stays
      {true, 400, 576, true},     // until a line comes
  };
  for (const auto& c : cases)
    EXPECT_EQ(FollowsLogEnd(c.changed, c.scroll_y, c.scroll_max), c.follows) << c.scroll_y << " " << c.scroll_max;
}

// After an extraction logged 378 skipped links the view stopped 7 lines
// short of the log's end: the lines came in one frame, were measured at the
// box's whole width and scrolled to; the next frame's scroll bar narrowed
// them into more rows, and nothing scrolled again.  A question that made
// the task window's log shorter left the view short of the end the same
// way.  A line here is "<width> #<k>": that many pixels of text, in rows of
// 20 at the width it wraps at.
TEST(LogPanel, TheLastLineShowsWholeAfterNewLinesAScrollBarAndAResize) {
  std::vector<std::string> lines;
  float wrap_width = 0, box_height = 300;
  const auto rows = [&](const std::string& line) { return std::ceil(std::stof(line) / wrap_width); };
  // Measured with the space below, as the panel measures its lines.
  const LogLayout::Measure measure = [&](const std::string& line) {
    return ImVec2(std::min(std::stof(line), wrap_width), 20 * rows(line) + 2 * ImGui::GetStyle().ItemSpacing.y);
  };
  struct Drawn {
    size_t line;
    float top;
  };
  std::vector<Drawn> drawn;
  float view_top = 0, view_bottom = 0;
  bool changed = false;
  bool scroll_by_hand = false;
  LogLayout layout;
  test::HeadlessImGui gui(ImVec2(900, 520));
  const auto frame = [&] {
    drawn.clear();
    gui.Frame([&] {
      ImGui::BeginChild("##log", ImVec2(400, box_height));
      // As the panel does: the lines wrap at the room left beside the scroll bar.
      wrap_width = ImGui::GetContentRegionAvail().x;
      DrawLogLines(layout, lines, wrap_width, measure, [&](const std::string& line, ImVec2 pos) {
        drawn.push_back({static_cast<size_t>(&line - lines.data()), pos.y});
      });
      FollowLogEnd(changed);
      changed = false;
      if (scroll_by_hand) ImGui::SetScrollY(0);
      scroll_by_hand = false;
      view_top = ImGui::GetWindowDrawList()->GetClipRectMin().y;
      view_bottom = ImGui::GetWindowDrawList()->GetClipRectMax().y;
      ImGui::EndChild();
    });
  };
  const auto add = [&](int count, int width) {
    for (int k = 0; k < count; ++k) lines.push_back(std::to_string(width) + " #" + std::to_string(lines.size()));
    changed = true;
  };
  // Two frames settle what one frame changes: it wraps anew in the next.
  const auto last_line_shows_whole = [&] {
    for (int k = 0; k < 3; ++k) frame();
    if (drawn.empty() || drawn.back().line != lines.size() - 1) return false;
    const Drawn& last = drawn.back();
    return last.top >= view_top && last.top + 20 * rows(lines[last.line]) <= view_bottom;
  };

  add(3, 100);
  EXPECT_TRUE(last_line_shows_whole());
  const float whole_width = wrap_width;
  // Lines that fill a row at the box's whole width and take two beside
  // the scroll bar their number brings.
  add(40, static_cast<int>(whole_width) - 4);
  EXPECT_TRUE(last_line_shows_whole()) << "new lines";
  ASSERT_LT(wrap_width, whole_width - 4) << "the scroll bar narrows the lines";
  box_height = 150;
  EXPECT_TRUE(last_line_shows_whole()) << "a shorter box";
  box_height = 300;
  EXPECT_TRUE(last_line_shows_whole()) << "a taller box";

  // Scrolled back by hand, the view stays until the next line.
  scroll_by_hand = true;
  frame();
  frame();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.front().line, 0u);
  box_height = 200;
  frame();
  frame();
  EXPECT_EQ(drawn.front().line, 0u);
  add(1, 100);
  EXPECT_TRUE(last_line_shows_whole()) << "a line after scrolling by hand";
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

TEST(RootFrame, ScreensScrollOnlyBelowTheirLayoutHeight) {
  EXPECT_LE(HomeLayoutHeight(), 520);  // the window's own size needs no scrolling
  EXPECT_EQ(CompressLayoutHeight(false), 578);
  EXPECT_EQ(CompressLayoutHeight(true), 694);
  EXPECT_LE(CompressLayoutHeight(true), 790);  // the sizes the screens ask for hold them whole
  EXPECT_LE(ExtractLayoutHeight(true, true), 830);
  EXPECT_LT(ExtractLayoutHeight(false, false), ExtractLayoutHeight(false, true));
}

// At the smallest window the compress screen scrolls, but its Compress
// button stays at the window's bottom and takes a click: with the output
// already there, the click asks before replacing it.
TEST(RootFrame, TheBottomBarStaysInViewOfTheSmallestWindow) {
  kzel::test::TempFolder folder;
  folder.Write("old.zel", "an archive");
  const std::string output = (folder / "old.zel").string();
  CompressScreenState& state = CompressState();
  std::strcpy(state.input, "/home/u/Photos");
  std::strcpy(state.output, output.c_str());
  CurrentScreen() = kScreenCompress;
  test::HeadlessImGui gui(ImVec2(640, 480));
  for (const bool options_open : {false, true}) {
    state.options_open = options_open;
    Question() = QuestionBox{};
    ASSERT_GT(CompressLayoutHeight(options_open), 480);  // the screen does scroll
    gui.MouseTo(ImVec2(640 - 22 - 86, 480 - 44));       // the middle of the bar's button
    gui.RootFrame(DrawRoot);
    gui.RootFrame(DrawRoot);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand) << options_open;
    gui.MouseButton(true);
    gui.RootFrame(DrawRoot);
    gui.MouseButton(false);
    gui.RootFrame(DrawRoot);
    EXPECT_TRUE(Question().open_request) << options_open;
    EXPECT_EQ(Question().text, "Replace the existing file?\n\n" + output);
  }
  Question() = QuestionBox{};
  state = CompressScreenState{};
  CurrentScreen() = kScreenHome;
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

// A folder dropped on the home screen's Decompress half was ignored
// without a word.  It opens the extract screen, whose log says what that
// screen says of a dropped folder.
TEST(RootFrame, AFolderDroppedOnTheDecompressHalfIsSaidInTheExtractScreensLog) {
  kzel::test::TempFolder folder;
  std::filesystem::create_directories(folder / "docs");
  CurrentScreen() = kScreenHome;
  test::HeadlessImGui gui(ImVec2(900, 520));
  gui.RootFrame(DrawRoot);
  DroppedFileSlot() = DroppedFile{true, (folder / "docs").string(), 700};
  gui.RootFrame(DrawRoot);
  EXPECT_FALSE(DroppedFileSlot().pending);
  EXPECT_EQ(CurrentScreen(), kScreenExtract);
  EXPECT_EQ(ExtractState().archive[0], 0) << "no archive chosen";
  EXPECT_EQ(ExtractState().destination[0], 0);
  const std::vector<std::string> log = App().LogSnapshot();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(11), "docs is a folder, not an archive");
  int w = 0, h = 0;
  TakeResizeRequest(&w, &h);
  CurrentScreen() = kScreenHome;
  EXPECT_EQ(test::HeadlessImGui::FailedChecks(), 0);
}

}  // namespace
}  // namespace kzel::gui
