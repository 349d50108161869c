#include "autostart/desktop_entry_linux.hpp"

#include <string_view>

#include "config/dir.hpp"

namespace velmo::autostart {
namespace {

// The program as the one quoted argument of an Exec line. Inside the quotes '"', '`', '$'
// and '\' are escaped with a backslash and '%' is doubled (it would start a field code);
// then every backslash is doubled once more, because the line is also a string value of the
// key file and readers undo that escaping first.
std::optional<std::string> execArgument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';

  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

std::optional<std::string> desktopEntry(const std::filesystem::path& exe) {
  auto exec = execArgument(exe.string());
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmo\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::filesystem::path> entryFile() {
  // The configuration folder is <config home>/velmo; autostart entries sit beside it.
  auto dir = config::Dir();
  if (!dir) return std::nullopt;
  return dir->parent_path() / "autostart" / "velmo.desktop";
}

}  // namespace velmo::autostart
