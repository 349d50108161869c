#pragma once
// Running another program directly, with an argument vector: no shell ever parses the
// arguments, so no path or name can change what is run.

#include <string>
#include <vector>

#include "util/error.hpp"

namespace velmo::winservice {

struct ProgramOutput {
  int exitCode = 0;  // 128 + the signal number when the program was killed by a signal
  std::string out;   // its standard output
  std::string err;   // its standard error
};

// Runs argv[0], looked up on PATH, with argv and this process's environment, standard
// input from /dev/null, and waits for it to end. Fails only when it cannot be started.
util::Result<ProgramOutput> runProgram(const std::vector<std::string>& argv);

}  // namespace velmo::winservice
