#include "app/options.hpp"

#include <boost/program_options.hpp>

#include <sstream>

namespace po = boost::program_options;

namespace velmo::app {
namespace {

struct OptionInfo {
  const char* name;
  const char* valueName;  // nullptr for a flag
  const char* help;
};

constexpr OptionInfo kOptions[] = {
    {"name", "string", "имя этой машины"},
    {"server", "string", "режим сервера-рандеву: адрес, напр. :8080"},
    {"service", "string", "служба Windows: install|uninstall|start|stop|status|run"},
    {"service-helper", nullptr, "внутреннее: headless-хост в пользовательской сессии (запускает служба)"},
};

po::options_description describe(Options& o, bool& help) {
  po::options_description d;
  d.add_options()
      ("help,h", po::bool_switch(&help))
      ("server", po::value(&o.server))
      ("name", po::value(&o.name))
      ("service", po::value(&o.service))
      ("service-helper", po::bool_switch(&o.serviceHelper));
  return d;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
  Options options;
  bool help = false;
  auto description = describe(options, help);
  // "-service=" gives an empty value, which the parser would refuse as a missing one.
  std::vector<std::string> normalized;
  for (const auto& a : args) {
    if (a.size() > 1 && a.back() == '=' && a.front() == '-') {
      normalized.push_back(a.substr(0, a.size() - 1));
      normalized.emplace_back();
    } else {
      normalized.push_back(a);
    }
  }
  try {
    po::variables_map vm;
    auto style = po::command_line_style::unix_style | po::command_line_style::allow_long_disguise;
    style &= ~po::command_line_style::allow_guessing;  // "-serv" is not "-server"
    po::store(po::command_line_parser(normalized).options(description).style(style).run(), vm);
    po::notify(vm);
  } catch (const po::error& e) {
    return UsageError{e.what()};
  }
  if (help) return HelpRequested{};
  return options;
}

std::string optionSummary() {
  std::ostringstream out;
  out << "Usage of velmo:\n";
  for (const auto& o : kOptions) {
    out << "  -" << o.name;
    if (o.valueName) out << ' ' << o.valueName;
    out << "\n    \t" << o.help << '\n';
  }
  return out.str();
}

}  // namespace velmo::app
