// \file
// \brief The program reader primitives.
#include "mc2/decoder/mc2_prog_reader.hpp"

#include "base/byte_order.hpp"
#include "base/varint.hpp"

namespace mc2 {

uint64_t ProgReader::ReadU64() {
  if (Left() < 8) RaiseRuntimeError("truncated");
  const uint64_t v = kzel::LoadLe64(cur);
  cur += 8;
  return v;
}

uint64_t ProgReader::ReadLongVarint() {
  uint64_t v = 0;
  // Only a tenth byte with its top bit set makes a form invalid, so a
  // failure with fewer bytes left is the bytes ending first.
  if (!kzel::GetVarint(&cur, end, &v)) {
    RaiseRuntimeError(Left() >= kzel::kMaxVarintBytes ? "bad varint" : "truncated");
  }
  return v;
}

void ProgReader::ReadKey(Key& key) {
  key = Key{};
  key.type = ReadByte();
  if (key.type > 8) RaiseRuntimeError("bad key");
  switch (key.type) {
    case 5:
      key.i0 = ReadVarint32();
      break;
    case 7:
      key.i0 = ReadVarint32();
      key.i1 = ReadVarint32();
      key.i2 = ReadVarint32();
      key.i3 = ReadVarint32();
      break;
    case 8:
      key.i0 = ReadVarint32();
      key.i1 = ReadVarint32();
      key.i2 = ReadVarint32();
      break;
    default:
      key.i0 = ReadVarint32();
      key.i1 = ReadVarint32();
      break;
  }
}

void ProgReader::ReadKeyList(CheckedVector<Key>& keys) {
  const uint64_t n = ReadVarint();
  // Every key takes at least two bytes; growing per key keeps a huge count
  // from sizing anything before the bytes run out.
  for (uint64_t i = 0; i < n; ++i) {
    Key key;
    ReadKey(key);
    keys.push_back(key);
  }
}

namespace {

// A node whose own fields are read and whose subtrees are still to come.
struct PendingNode {
  ExprNode node;
  int subtrees_left;
  int subtrees_done;
};

PendingNode StartNode(ProgReader& r) {
  PendingNode p{ExprNode{}, 0, 0};
  ExprNode& n = p.node;
  n.node_kind = r.ReadByte();
  switch (n.node_kind) {
    case 0:
      n.input = r.ReadVarint32();
      break;
    case 1:
      n.param = r.ReadVarint();
      p.subtrees_left = 1;
      break;
    case 2:
    case 3: p.subtrees_left = 1; break;
    case 4:
      n.window_fn = r.ReadByte();
      n.param = r.ReadVarint();
      p.subtrees_left = 1;
      break;
    case 5: p.subtrees_left = 2; break;
    case 6:
      n.param = r.ReadVarint();
      n.offset = r.ReadZigzag();
      p.subtrees_left = 1;
      break;
    default:
      RaiseRuntimeError("bad expression node");
  }
  return p;
}

}  // namespace

int32_t ProgReader::ReadExpression(CheckedVector<ExprNode>& nodes) {
  // Pre-order in the program, post-order in the vector: a node is appended
  // once all its subtrees are.
  CheckedVector<PendingNode> stack;
  stack.push_back(StartNode(*this));
  while (true) {
    PendingNode& top = stack.back();
    if (top.subtrees_left > 0) {
      stack.push_back(StartNode(*this));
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

std::string ProgReader::ReadString(ProgReader& lengths, ProgReader& bytes) {
  const uint64_t n = lengths.ReadVarint();
  if (n > bytes.Left()) RaiseRuntimeError("truncated string");
  std::string s(reinterpret_cast<const char*>(bytes.cur), static_cast<size_t>(n));
  bytes.cur += n;
  return s;
}

}  // namespace mc2
