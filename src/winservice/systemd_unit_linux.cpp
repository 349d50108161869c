#include "winservice/systemd_unit_linux.hpp"

#include "config/dir.hpp"
#include "winservice/service.hpp"

namespace velmo::winservice {
namespace {

// One word of an ExecStart line. systemd expands specifiers ("%") in every word and
// variables ("$") in the arguments only, so those are doubled where they would be expanded;
// a word with a blank, a quote or a backslash is put in double quotes with "\" and "\""
// escaped.
util::Result<std::string> execWord(std::string_view word, bool isArgument) {
  std::string escaped;
  bool quote = word.empty();
  for (char c : word) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return util::fail("недопустимый символ в командной строке службы: " + std::string(word));
    switch (c) {
      case '%': escaped += "%%"; break;
      case '$': escaped += isArgument ? "$$" : "$"; break;
      case '\\':
      case '"':
        escaped += '\\';
        escaped += c;
        quote = true;
        break;
      case ' ':
      case '\'':
        escaped += c;
        quote = true;
        break;
      default: escaped += c;
    }
  }
  return quote ? '"' + escaped + '"' : escaped;
}

}  // namespace

util::Result<std::string> unitText(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  if (!exe.is_absolute()) return util::fail("путь к программе не абсолютный: " + exe.string());
  auto command = execWord(exe.string(), false);
  if (!command) return util::fail(command.error());
  for (const auto& arg : args) {
    auto word = execWord(arg, true);
    if (!word) return util::fail(word.error());
    *command += ' ' + *word;
  }
  return std::string("[Unit]\n") +
         "Description=" + kDisplayName + "\n"
         "After=graphical-session.target\n"
         "PartOf=graphical-session.target\n"
         "\n"
         "[Service]\n"
         "ExecStart=" + *command + "\n"
         "Restart=on-failure\n"
         "RestartSec=2\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

util::Result<std::filesystem::path> unitDir() {
  // The configuration folder is <config home>/velmo; the units sit beside it.
  auto dir = config::Dir();
  if (!dir) return util::fail(dir.error());
  return dir->parent_path() / "systemd" / "user";
}

}  // namespace velmo::winservice
