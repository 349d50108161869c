/*
 * Dispatches a --service subcommand to one small function per word, and each function prints its
 * outcome on out, in Russian. Failures from the service layer arrive as optional error texts; a
 * set optional means failure, and it is printed rather than returned. install registers this
 * executable to be started as "--service run". run keeps the headless host in the foreground and
 * turns the first interrupt into closing a one-slot stop queue.
 */
#include "servicecmd/commands.hpp"

#include <initializer_list>
#include <string>

#include "app/logging.hpp"
#include "platform/executable.hpp"
#include "servicecmd/console.hpp"
#include "servicecmd/interrupt.hpp"
#include "util/quote.hpp"
#include "winservice/service.hpp"

namespace velmo::servicecmd {
namespace {

// Starts with a newline, so when it is appended as the last operand the hint lands on a line of
// its own.
constexpr const char* kNeedsAdmin = "\n(нужны права администратора)";

// The operands separated by single blanks, then the end of the line.
void println(std::ostream& out, std::initializer_list<std::string_view> operands) {
  // A blank goes before every operand except the first: {"a", "b"} prints "a b" and then a
  // newline.
  bool first = true;
  for (auto operand : operands) {
    if (!first) out << ' ';
    out << operand;
    first = false;
  }
  // Flushed at once, so the text reaches a console attached late even if the process ends right
  // after.
  out << '\n' << std::flush;
}

std::string serviceName() { return util::quote(winservice::kServiceName); }

void install(std::ostream& out) {
  std::error_code ec;
  auto exe = platform::ExecutablePath(ec);
  if (ec) return println(out, {"Не удалось определить путь к программе:", ec.message()});
  // These are the arguments the service manager will start the program with, which lead to the run
  // command.
  if (auto error = winservice::Install(exe, {"--service", "run"})) {
    return println(out, {"Ошибка установки:", *error, kNeedsAdmin});
  }
  out << "Служба " << serviceName() << " установлена с автозапуском.\n";
  println(out, {"Запуск: velmo --service start   Состояние: velmo --service status"});
  println(out, {"Примечание: задайте unattended-пароль в приложении, иначе служба отклоняет подключения."});
}

void uninstall(std::ostream& out) {
  // A service that is not running cannot be stopped; that is no reason not to remove it.
  if (!winservice::Stop()) println(out, {"Служба остановлена."});
  // Removal is attempted whatever Stop reported.
  if (auto error = winservice::Uninstall()) return println(out, {"Ошибка удаления:", *error, kNeedsAdmin});
  out << "Служба " << serviceName() << " удалена.\n" << std::flush;
}

void start(std::ostream& out) {
  if (auto error = winservice::Start()) return println(out, {"Ошибка запуска:", *error});
  println(out, {"Служба запущена."});
}

void stop(std::ostream& out) {
  if (auto error = winservice::Stop()) return println(out, {"Ошибка остановки:", *error});
  println(out, {"Служба остановлена."});
}

void status(std::ostream& out) {
  auto state = winservice::Status();
  if (state.error) return println(out, {"Ошибка:", *state.error});
  // state.word is the state text supplied by the service layer, printed as it is.
  out << "Служба " << serviceName() << ": " << state.word << "\n" << std::flush;
}

// The headless host in the foreground, logging to the log file, until the first Ctrl+C.
void run(const config::Config& config, const HeadlessRunner& runHeadless, std::ostream& out) {
  app::setupGUILogging();
  // A capacity of one is enough, because closing the queue is the only signal the host needs.
  StopQueue stopQueue(1);
  // The watch lives until runHeadless returns. Its destructor then gives Ctrl+C back its previous
  // handling, and later interrupts are swallowed until then.
  InterruptWatch interrupts([&stopQueue] { stopQueue.close(); });
  println(out, {"Headless-хост запущен (Ctrl+C для остановки)."});
  runHeadless(config, stopQueue);
}

}  // namespace

void handleServiceCmd(std::string_view command, const config::Config& config, const HeadlessRunner& runHeadless,
                      std::ostream& out) {
  // Attached before any branch runs, so every message, including the usage line, reaches the
  // calling console.
  attachConsole();
  if (command == "install") return install(out);
  if (command == "uninstall") return uninstall(out);
  if (command == "start") return start(out);
  if (command == "stop") return stop(out);
  if (command == "status") return status(out);
  if (command == "run") return run(config, runHeadless, out);
  // Any other word, including an empty one or one in a different case, falls through to this usage
  // line.
  println(out, {"Команды --service: install | uninstall | start | stop | status | run"});
}

}  // namespace velmo::servicecmd
