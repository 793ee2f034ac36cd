// \file
// \brief The two builds of MC2's decoding sources.
//
// MC2's decoding sources (the per-thread clean-up list and reader state, the
// region-kind singletons and everything that reaches them: the stage
// inverses, the column decoders, the program readers, the region inverses)
// are compiled twice from the same files:
// - into the main build, which the encoder uses for its own re-decoding
//   (tuple trials, the per-stream checks) and which discovery and planning
//   share state with;
// - into the decoder unit (mc2/decoder/), with KZEL_MC2_DECODER_UNIT
//   defined, which the codec layer's decode and the encoder's round-trip
//   check run.  It has its own kind singletons, its own clean-up list and its
//   own stage-reader memory, so a check decode never touches the encoder's
//   per-thread state, and its kinds hold only parse and inverse.
//
// The difference is only the inline namespace the per-build declarations
// live in (m2::unit_main or m2::unit_decoder), so the two copies link side by
// side and every caller reaches the copy of its own build without naming it.
// Records (tv::TStage, TokenProgram, TokenContext, the region programs) and
// the stateless arithmetic (soft float, decimal text, dates, number text,
// keys) are compiled once and shared by both builds.
//
// Rule: a function compiled once never calls a per-build function (it would
// always reach the main build's copy).
#pragma once

#ifdef KZEL_MC2_DECODER_UNIT
#define MC2_UNIT_BEGIN inline namespace unit_decoder {
#else
#define MC2_UNIT_BEGIN inline namespace unit_main {
#endif
#define MC2_UNIT_END }
