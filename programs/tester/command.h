// The decoder or encoder under test as a command: run with fork and exec,
// never through a shell, with the placeholders in its arguments replaced by
// the paths and numbers of each case and nothing else re-read.
#pragma once

#include <string>
#include <vector>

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
class command_decoder : public command_subject {
 public:
  command_decoder(std::vector<std::string> argv, const scratch& dir, double timeout)
      : command_subject(std::move(argv), dir, timeout) {}
  verdict check(std::span<const std::uint8_t> stream, std::int32_t count,
                std::span<const std::uint8_t> expected) override;
};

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
