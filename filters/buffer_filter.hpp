// \file
// \brief The per-file filters that change a file's size, reached through one
// record of three operations: FilterKind::kXlsx (the worksheet transform) and FilterKind::kJpeg
// (JPEG recompression).  An encoded file begins with the form byte 0 (the
// file follows unchanged) or 1 (the transformed bytes follow); the
// transformed form is kept only when its inverse gives the file back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzel {

struct BufferFilter {
  // Replaces out with the form byte and the file's encoded bytes.
  void (*Encode)(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);
  // The transformed bytes alone (what Encode puts behind the form byte 1);
  // false when the transform does not apply.
  bool (*Transform)(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);
  // Restores a file of exactly expected_size bytes from its encoded form.
  bool (*Decode)(const uint8_t* data, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out);
};

// FilterKind::kXlsx: spreadsheet worksheets.
extern const BufferFilter XlsxBufferFilter;
void XlsxFilterEncode(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);
bool WorksheetForward(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);
bool XlsxFilterDecode(const uint8_t* data, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out);

// Rebuilds the worksheet XML from its table form.  Fails as soon as the
// output would pass max_output bytes, so a crafted table cannot exhaust
// memory.
bool WorksheetInverse(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out,
                      uint64_t max_output = UINT64_MAX);

// A member that lies directly in a "worksheets" folder and ends in ".xml".
bool IsWorksheetMember(const std::string& name);
// The bytes "worksheet" and "spreadsheetml" both occur in the buffer.
bool LooksLikeWorksheetXml(const uint8_t* data, uint64_t n);

// FilterKind::kJpeg: lossless JPEG recompression.
extern const BufferFilter JpegBufferFilter;
void JpegFilterEncode(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);
bool JpegTransform(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);
bool JpegFilterDecode(const uint8_t* data, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out);
bool HasJpegExtension(const std::string& name);
bool IsJpeg(const uint8_t* data, uint64_t n);
// The output sink of the recompression kit: appends a chunk to the vector
// of its target and returns the length taken, or 0 (a write error) for an
// empty chunk or one that would pass the target's limit.
size_t AppendToVector(void* user, const uint8_t* chunk, size_t length);

// Shared by both kinds: the stored form (byte 0 and the file) and the
// decoding of a form-0 file.
void StoreUnchanged(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out);
bool DecodeStored(const uint8_t* data, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out);

}  // namespace kzel
