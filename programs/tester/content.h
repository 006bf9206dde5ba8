// Content for the encoder to make streams of, of the kinds people compress:
// pictures in planar tiles, text, binaries and runs. Its own small generator,
// so that the installed program depends on nothing that is not installed.
#pragma once

#include <cstddef>
#include <random>

#include "subject.h"

namespace quillmarsh::tester {

enum class content_kind { tiles, text, binary, runs };
inline constexpr content_kind content_kinds[] = {content_kind::tiles, content_kind::text,
                                                 content_kind::binary, content_kind::runs};

const char* name(content_kind k);

// `n` bytes of the kind, drawn from `rng`: the same draws give the same bytes
// everywhere.
bytes make_content(content_kind k, std::size_t n, std::mt19937_64& rng);

}  // namespace quillmarsh::tester
