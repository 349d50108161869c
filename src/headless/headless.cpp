#include "headless/headless.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "config/dir.hpp"
#include "device/identity.hpp"
#include "journal/store.hpp"
#include "util/log.hpp"

namespace velmo::headless {
namespace {

constexpr const char* kNoPolicyWarning =
    "[service] ВНИМАНИЕ: unattended-доступ не настроен — служба будет отклонять все подключения (GUI для "
    "подтверждения нет). Задайте пароль в приложении (вкладка «Настройки») и перезапустите службу.";

std::shared_ptr<journal::Store> openJournal() {
  auto dir = config::Dir();
  if (!dir) return nullptr;
  return std::make_shared<journal::Store>(*dir / journal::kFileName);
}

}  // namespace

void runHostHeadless(const config::Config& config, servicecmd::StopQueue& stop, const Options& options) {
  std::optional<device::Identity> identity;
  if (auto loaded = device::Load()) identity = std::move(*loaded);
  auto store = openJournal();

  auto policy = config.ActiveUnattended();
  if (!policy) util::logLine(kNoPolicyWarning);

  // The engine and everything its callbacks touch belong to the engine's task, which may
  // outlive this call when the engine is slow to stop.
  auto engine = std::make_shared<host::Engine>();
  engine->SignalURL = config.SignalURL;
  engine->Name = config.Name;
  engine->Device = std::move(identity);
  engine->Unattended = std::move(policy);
  engine->OnStatus = [](const std::string& text) { util::logf("[service] {}", text); };
  // Without anybody to ask, the ID is only of use in the log: the user reads it there to
  // connect to this computer.
  engine->OnID = [](const std::string& id) { util::logf("[service] ID этого компьютера: {}", id); };
  engine->OnConsent = [](host::ConsentRequest request) { request.Respond(false, proto::Permissions{}); };
  engine->OnSessionRecord = [store](const journal::Entry& entry) {
    if (store) (void)store->Append(entry);
  };
  if (options.Adjust) options.Adjust(*engine);

  std::stop_source cancel;
  auto finished = std::make_shared<util::Chan<char>>(1);
  std::thread task([engine, token = cancel.get_token(), finished] {
    engine->Run(token);
    finished->close();
  });

  (void)stop.recv();
  cancel.request_stop();
  // The engine normally ends its session and says goodbye within moments; a dial that hangs
  // on an unreachable server must not hold the process up, so after the grace period the
  // task is left to finish on its own.
  if (finished->recvFor(options.StopGrace).status == util::RecvStatus::closed) {
    task.join();
  } else {
    util::logLine("[service] хост не остановился вовремя; выхожу без ожидания");
    task.detach();
  }
}

}  // namespace velmo::headless
