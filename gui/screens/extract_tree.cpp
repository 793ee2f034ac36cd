// \file
// \brief The extract screen's archive tree: the preview's nodes flattened
// into rows when the tree changes (a new preview, a folder opened or
// closed), and only the rows in view laid out, so archives with very many
// entries stay responsive.
#include "gui/widgets/icons.hpp"
#include "gui/names/display_names.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {
namespace {

// The list clipper works out the rows in view from this height, so each row must be exactly this
// tall. DrawTreeRow's middle of 13 is half of it.
constexpr float kRowHeight = 26;

void DrawTreeChevron(ImDrawList* list, float x, float cy, bool open) {
  // Open points down and closed points right, both centred on x + 5, so the chevron does not jump
  // when clicked.
  if (open) {
    list->PathLineTo(ImVec2(x + 1.5f, cy - 1.75f));
    list->PathLineTo(ImVec2(x + 5, cy + 1.75f));
    list->PathLineTo(ImVec2(x + 8.5f, cy - 1.75f));
  } else {
    list->PathLineTo(ImVec2(x + 3.25f, cy - 3.5f));
    list->PathLineTo(ImVec2(x + 6.75f, cy));
    list->PathLineTo(ImVec2(x + 3.25f, cy + 3.5f));
  }
  list->PathStroke(ColTextMuted, ImDrawFlags_None, 1.6f);
}

void DrawTreeRow(const PreviewRow& row, int index, ExtractScreenState& state) {
  PreviewNode& node = *row.node;
  // All rows name their button "##row"; the index tells them apart.
  ImGui::PushID(index);
  const ImVec2 r = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const bool clicked = ImGui::InvisibleButton("##row", ImVec2(width, kRowHeight));
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (ImGui::IsItemHovered()) list->AddRectFilled(r, ImVec2(r.x + width, r.y + kRowHeight), Rgba(60, 140, 230, 40), 4);
  if (clicked && node.is_folder) {
    // Only the node changes here. state.rows must stay as it is, because PreviewTree is still
    // walking through it.
    node.expanded = !node.expanded;
    state.tree_dirty = true;  // the rows change from the next frame
  }
  // Each level moves the row 20 px to the right: depth 2 starts 44 px from the row's edge.
  const float x = r.x + 4 + 20 * static_cast<float>(row.depth);
  const float cy = r.y + 13;
  if (node.is_folder) {
    DrawTreeChevron(list, x, cy, node.expanded);
    DrawRowFolderSymbol(list, ImVec2(x + 26, cy));
  } else {
    DrawRowFileSymbol(list, ImVec2(x + 26, cy));
  }
  float name_end = r.x + width - 6;
  // A file shows its size even when it is 0, a folder only when it is not. The name may then reach
  // up to 10 px before the size.
  if (!node.is_folder || node.size != 0) {
    const std::string size = FormatSize(node.size);
    const float size_width = TextSize(Fonts().regular, 14.5f, size.c_str()).x;
    name_end -= size_width + 10;
    DrawText(list, Fonts().regular, 14.5f, ImVec2(r.x + width - 6 - size_width, cy - 8), ColTextMuted, size.c_str());
  }
  // A name too long for the row is shortened in its middle rather than run under the size.
  const std::string name = ElideMiddle(node.name, Fonts().regular, 15.5f, name_end - (x + 42));
  DrawText(list, Fonts().regular, 15.5f, ImVec2(x + 42, cy - 9), ColText, name.c_str());
  ImGui::PopID();
}

}  // namespace

// Lists a node before its children, depth first, so the rows stand in the order they are drawn. A
// closed folder gives only its own row, but the folders below keep their state for when it opens
// again. The rows hold plain pointers, valid as long as the preview lives and its tree is not
// rebuilt.
void FlattenPreview(PreviewNode* node, int depth, std::vector<PreviewRow>* rows) {
  rows->push_back({node, depth});
  if (!node->is_folder || !node->expanded) return;
  for (const auto& child : node->children) FlattenPreview(child.get(), depth + 1, rows);
}

void PreviewTree(ImVec2 b0, ImVec2 b1, ArchivePreview& preview) {
  ExtractScreenState& state = ExtractState();
  ImGui::SetCursorScreenPos(ImVec2(b0.x + 4, b0.y + 4));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
  // Spacing between items would make the rows taller than the clipper reckons with.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (ImGui::BeginChild("##tree", ImVec2(b1.x - b0.x - 8, b1.y - b0.y - 8), ImGuiChildFlags_AlwaysUseWindowPadding)) {
    // The rows are kept between frames, so a change of the tree or of the preview that does not
    // set tree_dirty is not seen here.
    if (state.tree_dirty) {
      state.rows.clear();
      FlattenPreview(&preview.root, 0, &state.rows);
      state.tree_dirty = false;
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(state.rows.size()), kRowHeight);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) DrawTreeRow(state.rows[i], i, state);
    }
  }
  // Due whatever BeginChild returned; the pops match the two variables and the one colour above.
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

}  // namespace kzel::gui
