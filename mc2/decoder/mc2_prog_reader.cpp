// \file
// \brief The program reader primitives.
#include "mc2/decoder/mc2_prog_reader.hpp"

#include "base/byte_order.hpp"
#include "base/varint.hpp"

namespace m2 {

uint64_t ProgReader::read_u64() {
  if (left() < 8) raise_runtime_error("truncated");
  const uint64_t v = kzel::LoadLe64(cur);
  cur += 8;
  return v;
}

uint64_t ProgReader::read_long_varint() {
  uint64_t v = 0;
  // Only a tenth byte with its top bit set makes a form invalid, so a
  // failure with fewer bytes left is the bytes ending first.
  if (!kzel::GetVarint(&cur, end, &v)) {
    raise_runtime_error(left() >= kzel::kMaxVarintBytes ? "bad varint" : "truncated");
  }
  return v;
}

void ProgReader::read_key(tv::Key& key) {
  key = tv::Key{};
  key.type = read_byte();
  if (key.type > 8) raise_runtime_error("bad key");
  switch (key.type) {
    case 5: key.i0 = read_varint32(); break;
    case 7:
      key.i0 = read_varint32();
      key.i1 = read_varint32();
      key.i2 = read_varint32();
      key.i3 = read_varint32();
      break;
    case 8:
      key.i0 = read_varint32();
      key.i1 = read_varint32();
      key.i2 = read_varint32();
      break;
    default:
      key.i0 = read_varint32();
      key.i1 = read_varint32();
      break;
  }
}

void ProgReader::read_key_list(mcvec<tv::Key>& keys) {
  const uint64_t n = read_varint();
  // Every key takes at least two bytes; growing per key keeps a huge count
  // from sizing anything before the bytes run out.
  for (uint64_t i = 0; i < n; ++i) {
    tv::Key key;
    read_key(key);
    keys.push_back(key);
  }
}

namespace {

// A node whose own fields are read and whose subtrees are still to come.
struct PendingNode {
  tv::ExprNode node;
  int subtrees_left;
  int subtrees_done;
};

PendingNode start_node(ProgReader& r) {
  PendingNode p{tv::ExprNode{}, 0, 0};
  tv::ExprNode& n = p.node;
  n.node_kind = r.read_byte();
  switch (n.node_kind) {
    case 0: n.input = r.read_varint32(); break;
    case 1:
      n.param = r.read_varint();
      p.subtrees_left = 1;
      break;
    case 2:
    case 3: p.subtrees_left = 1; break;
    case 4:
      n.window_fn = r.read_byte();
      n.param = r.read_varint();
      p.subtrees_left = 1;
      break;
    case 5: p.subtrees_left = 2; break;
    case 6:
      n.param = r.read_varint();
      n.offset = r.read_zigzag();
      p.subtrees_left = 1;
      break;
    default: raise_runtime_error("bad expression node");
  }
  return p;
}

}  // namespace

int32_t ProgReader::read_expression(mcvec<tv::ExprNode>& nodes) {
  // Pre-order in the program, post-order in the vector: a node is appended
  // once all its subtrees are.
  mcvec<PendingNode> stack;
  stack.push_back(start_node(*this));
  while (true) {
    PendingNode& top = stack.back();
    if (top.subtrees_left > 0) {
      stack.push_back(start_node(*this));
      continue;
    }
    const int32_t index = static_cast<int32_t>(nodes.size());
    nodes.push_back(top.node);
    stack.pop_back();
    if (stack.empty()) return index;
    PendingNode& parent = stack.back();
    (parent.subtrees_done == 0 ? parent.node.left : parent.node.right) = index;
    ++parent.subtrees_done;
    --parent.subtrees_left;
  }
}

std::string ProgReader::read_string(ProgReader& lengths, ProgReader& bytes) {
  const uint64_t n = lengths.read_varint();
  if (n > bytes.left()) raise_runtime_error("truncated string");
  std::string s(reinterpret_cast<const char*>(bytes.cur), static_cast<size_t>(n));
  bytes.cur += n;
  return s;
}

}  // namespace m2
