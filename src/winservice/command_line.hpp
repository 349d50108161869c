#pragma once
// A Windows command line built so that the program splits it back into exactly the given
// arguments (the rules of CommandLineToArgvW): an argument with a blank or a tab is put in
// double quotes, a double quote inside is escaped with a backslash, and backslashes are
// doubled only where they precede a double quote. Works on narrow and wide text alike.

#include <string>
#include <string_view>
#include <vector>

namespace velmo::winservice {

template <class Char>
std::basic_string<Char> escapeArg(std::basic_string_view<Char> arg) {
  const Char quote = Char('"'), backslash = Char('\\');
  if (arg.empty()) return {quote, quote};
  const bool blank = arg.find_first_of(std::basic_string<Char>{Char(' '), Char('\t')}) != arg.npos;
  if (!blank && arg.find(quote) == arg.npos) return std::basic_string<Char>(arg);

  std::basic_string<Char> out;
  if (blank) out += quote;
  std::size_t backslashes = 0;  // run of backslashes just written
  for (Char c : arg) {
    if (c == backslash) {
      ++backslashes;
    } else {
      if (c == quote) out.append(backslashes + 1, backslash);
      backslashes = 0;
    }
    out += c;
  }
  if (blank) {
    out.append(backslashes, backslash);  // so the closing quote is not escaped
    out += quote;
  }
  return out;
}

template <class Char>
std::basic_string<Char> commandLine(std::basic_string_view<Char> exe, const std::vector<std::basic_string<Char>>& args) {
  std::basic_string<Char> line = escapeArg(exe);
  for (const auto& arg : args) {
    line += Char(' ');
    line += escapeArg(std::basic_string_view<Char>(arg));
  }
  return line;
}

}  // namespace velmo::winservice
