// \file
// \brief The tables codec (id 10, "tables"): the packed tables encoder and
// decoder behind the codec interface.  Encode gives the without-header form;
// Decode takes either form.  Made only through CodecForId, never by name.
// The tables coder codes its columns through the registry and the registry
// makes this codec, so both live in this folder.
#include "engine/codecs/codec.hpp"
#include "engine/codecs/codec_makers.hpp"
#include "engine/codecs/tables_decoder.hpp"
#include "engine/codecs/tables_encoder.hpp"

namespace kzel {
namespace tables {
namespace {

class TablesCodec final : public Codec {
 public:
  CodecId Id() const override { return kCodecTables; }
  const std::string& Name() const override { return name_; }
  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints*,
              std::vector<uint8_t>* out) const override {
    return EncodeTables(src, n, false, false, out, nullptr);
  }
  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress*) const override {
    return DecodeTables(packed, packed_size, dst, raw_size);
  }
  bool PeekTableCounts(const uint8_t* head, uint64_t n, TableCounts* counts) const override {
    Cursor in{head, head + n};
    Columns columns;
    if (!ReadPayloadHead(&in, &columns)) return false;
    *counts = {columns.entries, columns.recipes, columns.streams, columns.blocks};
    return true;
  }
  uint64_t EncodeMemory(uint64_t n) const override { return 8 * n + (16ull << 20); }
  double Speed(bool) const override { return 100.0; }

 private:
  const std::string name_ = "tables";
};

}  // namespace

std::unique_ptr<Codec> MakeTablesCodec(const std::string& name) {
  return name == "tables" ? std::make_unique<TablesCodec>() : nullptr;
}

}  // namespace tables
}  // namespace kzel
