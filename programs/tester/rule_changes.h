// Whether a wrong output is exactly what one misreading of the decoding
// rules gives: the catalogue of the misreadings people make when they write
// a decoder, each a switch of the plain decoder, tried as the table changes
// are tried.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "reference_decoder.h"
#include "table_changes.h"

namespace quillmarsh::tester {

struct rule_change {
  const char* id;           // stable, e.g. "split-lps-no-plus-one"
  const char* description;  // one line
  void (*set)(reference::misreading&);
};

// Every entry, grouped by the rule it bends, in the order of the rules.
std::span<const rule_change> rule_catalogue();

// One entry, or two made together.
struct rule_match {
  const rule_change* first;
  const rule_change* second = nullptr;
  std::string id() const;           // "a" or "a+b"
  std::string description() const;  // "a's" or "a's; and b's"
};

// The entries under which every check gives its target, or where none
// does, the pairs of entries made together. Put the cheapest check first:
// most entries fail it.
std::vector<rule_match> matching_rule_changes(std::span<const table_check> checks);

}  // namespace quillmarsh::tester
