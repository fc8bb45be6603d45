// A program for the tests of platform::run_program(): `agc-test-echo STATUS
// BYTES [ARG...]` writes each ARG to standard output as it arrived (in
// UTF-8), each followed by a NUL byte, then BYTES bytes of "x", and exits
// with STATUS.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::start_program({"agc-test-echo: crash", "", 0, true, 99});
  const std::vector<std::string> args = platform::arguments(argc, argv);
  if (args.size() < 3) return 98;
  std::string out;
  for (std::size_t i = 3; i < args.size(); ++i) out.append(args[i]).push_back('\0');
  out.append(std::strtoull(args[2].c_str(), nullptr, 10), 'x');
  platform::write_stdout(out);
  platform::flush_stdout();
  return std::atoi(args[1].c_str());
}
