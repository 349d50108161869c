#pragma once
// The command line: four options, each with one or two leading dashes, a value after
// "=" or as the next argument.

#include <string>
#include <variant>
#include <vector>

namespace velmo::app {

struct Options {
  std::string server;         // rendezvous-server mode when non-empty: the listen address
  std::string name;           // overrides the configured machine name, in memory only
  std::string service;        // console service command when non-empty
  bool serviceHelper = false; // headless host started by the service in the user's session
};

struct HelpRequested {};

struct UsageError {
  std::string message;
};

using ParseResult = std::variant<Options, HelpRequested, UsageError>;

// args excludes the program name.
ParseResult parseOptions(const std::vector<std::string>& args);

// Each option with its help text, for -h and for usage errors.
std::string optionSummary();

}  // namespace velmo::app
