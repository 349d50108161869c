#include "app/options.hpp"

#include <boost/program_options.hpp>

#include <sstream>

namespace po = boost::program_options;

namespace velmo::app {
namespace {

po::options_description describe(Options* into) {
  po::options_description d("Параметры");
  // Values land in a throwaway record when only the summary is wanted.
  static Options sink;
  Options& o = into ? *into : sink;
  d.add_options()
      ("help,h", "показать эту справку")
      ("server", po::value(&o.server)->value_name("адрес"), "режим сервера-рандеву: адрес, напр. :8080")
      ("name", po::value(&o.name)->value_name("имя"), "имя этой машины")
      ("service", po::value(&o.service)->value_name("команда"), "служба Windows: install|uninstall|start|stop|status|run")
      ("service-helper", po::bool_switch(&o.serviceHelper),
       "внутреннее: headless-хост в пользовательской сессии (запускает служба)");
  return d;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
  Options options;
  auto description = describe(&options);
  // -help is the single-dash spelling of --help, not -h followed by "elp".
  for (const auto& a : args)
    if (a == "-help" || a == "--help" || a == "-h" || a == "--h") return HelpRequested{};
  try {
    po::variables_map vm;
    auto style = po::command_line_style::unix_style | po::command_line_style::allow_long_disguise;
    style &= ~po::command_line_style::allow_guessing;  // "-serv" is not "-server"
    po::store(po::command_line_parser(args).options(description).style(style).run(), vm);
    po::notify(vm);
  } catch (const po::error& e) {
    return UsageError{e.what()};
  }
  return options;
}

std::string optionSummary() {
  std::ostringstream out;
  out << "Использование: velmo [параметры]\n" << describe(nullptr);
  return out.str();
}

}  // namespace velmo::app
