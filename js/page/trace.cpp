// The page's trace: every decision of the plain decoder, as the page's
// table and picture show it, as rows of numbers. The page computes nothing
// of the rules itself: each value comes from the plain decoder or from the
// library's evolution table.
#include <cstddef>
#include <cstdint>
#include <span>

#include "reference_decoder.h"

namespace {

// The fields of a row, in their order; quillmarsh_trace_fields() names them
// for the page.
enum field : unsigned {
  byte,          // output byte of the decision
  bit,           // its bit, 0 (the top) to 7
  con,           // context used
  state,         // the context's row before the decision
  prob,          // that row's prob
  mps,           // the context's mps before the decision
  predicted,     // the bit it predicted
  top,           // top before the decision
  val,           // val before the decision
  lps,           // 1 for the LPS
  decoded,       // the bit decoded
  shifts,        // renormalisation doublings
  top_after,     // top after the decision and its doublings
  val_after,     // val after them
  next_state,    // the context's row after the decision
  next_mps,      // its mps after the decision
  swap_mps,      // 1 if an LPS in the row flips mps
  row_next_lps,  // the row after an LPS in this row
  row_next_mps,  // the row after an MPS with a doubling in this row
  bytes_read,    // stream positions read once the decision is done
  mps_top,       // top - prob: the MPS part's end
  split_top,     // top after the split, before the doublings
  split_val,     // val after the split, before the doublings
  field_count,
};

constexpr const char* field_names =
    "byte,bit,con,state,prob,mps,predicted,top,val,lps,decoded,shifts,top_after,val_after,"
    "next_state,next_mps,swap_mps,row_next_lps,row_next_mps,bytes_read,mps_top,split_top,split_val";

constexpr unsigned commas(const char* s) {
  unsigned n = 0;
  for (; *s; ++s) n += *s == ',';
  return n;
}
static_assert(commas(field_names) == field_count - 1, "a name for every field");

struct recorder {
  std::int64_t first;
  std::int64_t last;
  std::uint32_t* rows;
  std::uint32_t read = 0;

  void on_read(std::int64_t, bool) { ++read; }

  void on_decision(const quillmarsh::reference::decision& d) {
    if (d.output_byte < first || d.output_byte >= last) return;
    const auto& row = quillmarsh::detail::evolution_table[d.state];
    std::uint32_t* r =
        rows + (static_cast<std::size_t>(d.output_byte - first) * 8 + d.bit) * field_count;
    r[byte] = static_cast<std::uint32_t>(d.output_byte);
    r[bit] = d.bit;
    r[con] = d.con;
    r[state] = d.state;
    r[prob] = d.prob;
    r[mps] = d.mps;
    r[predicted] = d.predicted;
    r[top] = d.top;
    r[val] = d.val;
    r[lps] = d.lps;
    r[decoded] = d.decoded;
    r[shifts] = d.shifts;
    r[top_after] = d.top_after;
    r[val_after] = d.val_after;
    r[next_state] = d.next_state;
    r[next_mps] = d.next_mps;
    r[swap_mps] = row.swap_mps;
    r[row_next_lps] = row.next_lps;
    r[row_next_mps] = row.next_mps;
    r[bytes_read] = read;
    r[mps_top] = d.top - d.prob;
    // Undoing the doublings: each made top 2 top + 1, and val 2 val plus an
    // input bit.
    r[split_top] = ((d.top_after + 1) >> d.shifts) - 1;
    r[split_val] = d.val_after >> d.shifts;
  }
};

}  // namespace

extern "C" {

// The names of a row's fields, comma-separated, in order.
const char* quillmarsh_trace_fields(void) {
  return field_names;
}

// Decodes output bytes 0 to last-1 of src[0 .. size-1] with the plain
// decoder and writes the decisions of bytes first to last-1 to `rows`: 8 rows
// a byte of the fields above, room the caller gives. Returns the stream
// positions read, or -1 for a range that is not 0 <= first <= last.
std::int64_t quillmarsh_trace(const std::uint8_t* src, std::size_t size, std::int32_t first,
                              std::int32_t last, std::uint32_t* rows) {
  if (first < 0 || last < first || (!src && size)) return -1;
  recorder r{first, last, rows};
  return quillmarsh::reference::decompress(std::span(src, size), last, r).bytes_read;
}

}  // extern "C"
