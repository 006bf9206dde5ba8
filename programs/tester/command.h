// The decoder or encoder under test as a command: run with fork and exec,
// never through a shell, with the placeholders in its arguments replaced by
// the paths and numbers of each case and nothing else re-read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child.h"

#include "scratch.h"
#include "subject.h"

namespace quillmarsh::tester {

// Whether any argument holds `placeholder`, e.g. "{count}".
bool uses(const std::vector<std::string>& argv, const std::string& placeholder);

// Each argument with every occurrence of each name replaced by its value.
std::vector<std::string> substitute(const std::vector<std::string>& argv,
                                    const std::vector<std::pair<std::string, std::string>>& values);

class command_subject : public subject {
 public:
  void set_timeout(double seconds) override { timeout_ = seconds; }
  double timeout() const override { return timeout_; }

 protected:
  command_subject(std::vector<std::string> argv, const scratch& dir, double timeout)
      : argv_(std::move(argv)), dir_(dir), timeout_(timeout) {}

  struct ran {
    verdict failed;  // set when the command itself failed
    bytes output;    // at most output_limit + 1 bytes
    std::int64_t output_size = 0;
  };
  // Runs the command with `values` substituted. Its output is the file
  // `output_name` in the scratch folder where {output} is used, else its
  // standard output; its input is the file `input_name` on standard input
  // where `input_placeholder` is not used. Throws cannot_run if it cannot be
  // started.
  ran run(const std::vector<std::pair<std::string, std::string>>& values,
          const std::string& input_placeholder, const std::string& input_name,
          const std::string& output_name, std::size_t output_limit, bool empty_if_missing);

  std::vector<std::string> argv_;
  const scratch& dir_;
  double timeout_;
};

// quillmarsh-test decoder -- COMMAND: {stream}, {count}, {output}.
// With {trace}, a path where it may write its trace: /dev/null for the
// cases run to check, a file when a failing case is run again to trace it.
class command_decoder : public command_subject {
 public:
  command_decoder(std::vector<std::string> argv, const scratch& dir, double timeout)
      : command_subject(std::move(argv), dir, timeout) {}
  verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                std::span<const std::uint8_t> expected) override;
  bool traces() const override { return uses(argv_, "{trace}"); }
  std::optional<std::string> trace(std::span<const std::uint8_t> stream,
                                   std::int32_t count) override;

 private:
  verdict run_case(std::span<const std::uint8_t> stream, std::int32_t count,
                   std::span<const std::uint8_t> expected, const std::string& trace_path);
};

// quillmarsh-test decoder --batch -- COMMAND: started once, and asked case
// after case on its standard input, as "COUNT SIZE TRACE\n" and the SIZE
// bytes of the stream; it answers on standard output with a line holding
// the number of bytes, then the bytes. TRACE is "-", or a path where it may
// write the case's trace. A crash, an exit or a wrong answer ends the case,
// and a hang the program too; the next case starts it again.
class batch_decoder : public subject {
 public:
  batch_decoder(std::vector<std::string> argv, const scratch& dir, double timeout);
  verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                std::span<const std::uint8_t> expected) override;
  void set_timeout(double seconds) override { timeout_ = seconds; }
  double timeout() const override { return timeout_; }
  bool traces() const override { return true; }
  bool trace_optional() const override { return true; }
  std::optional<std::string> trace(std::span<const std::uint8_t> stream,
                                   std::int32_t count) override;

 private:
  verdict ask(std::span<const std::uint8_t> stream, std::int32_t count,
              std::span<const std::uint8_t> expected, const std::string& trace_path);
  std::string name_;
  const scratch& dir_;
  double timeout_;
  std::unique_ptr<prog::persistent_child> child_;
};

// The first line of the batch protocol's request for one case, without its
// newline: "COUNT SIZE TRACE", with "-" for no trace path.
std::string batch_line(std::int32_t count, std::size_t size, const std::string& trace_path);

// The request of the batch protocol for one case: that line and the stream.
std::string batch_request(std::span<const std::uint8_t> stream, std::int32_t count,
                          const std::string& trace_path);

// quillmarsh-test encoder -- COMMAND: {input}, {output}.
class command_encoder : public command_subject {
 public:
  command_encoder(std::vector<std::string> argv, const scratch& dir, double timeout)
      : command_subject(std::move(argv), dir, timeout) {}
  verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                std::span<const std::uint8_t> expected) override;
  bool is_encoder() const override { return true; }
};

}  // namespace quillmarsh::tester
