#include "rtc/factory.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include <api/task_queue/default_task_queue_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/network.h>

#include "rtc/peer.hpp"
#include "rtc/peer_socket_server.hpp"
#include "rtc/sctp_factory.hpp"

namespace velmo::rtc {

namespace {

std::mutex factoryMu;
FactorySettings settings;
std::shared_ptr<Factory> instance;  // guarded by factoryMu

// Every interface but the loopback ones, for the library's network ignore list.
std::vector<std::string> nonLoopbackInterfaces() {
  std::set<std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!(a->ifa_flags & IFF_LOOPBACK)) names.insert(a->ifa_name);
  }
  freeifaddrs(list);
  return {names.begin(), names.end()};
}

std::unique_ptr<::rtc::Thread> startThread(std::unique_ptr<::rtc::Thread> t, const char* name) {
  t->SetName(name, nullptr);
  t->Start();
  return t;
}

std::shared_ptr<Factory> makeFactory() {
  ::rtc::LogMessage::LogToDebug(settings.LibraryLog ? ::rtc::LS_WARNING : ::rtc::LS_NONE);

  auto f = std::make_shared<Factory>();
  f->maxIncomingBytes = settings.MaxIncomingBytes > 0 ? settings.MaxIncomingBytes : DataChannel::MaxIncomingBytes;
  // The network thread's UDP sockets get room for a frame's burst and send in batches; what
  // bounds the data in flight is the SCTP receive window of sctp_factory.cpp, not drops at a
  // full socket.
  f->network = startThread(std::make_unique<::rtc::Thread>(std::make_unique<PeerSocketServer>()), "rtc-network");
  f->worker = startThread(::rtc::Thread::Create(), "rtc-worker");
  f->signaling = f->network.get();

  // Data channels only: no media engine, no call factory.
  webrtc::PeerConnectionFactoryDependencies deps;
  deps.network_thread = f->network.get();
  deps.worker_thread = f->worker.get();
  deps.signaling_thread = f->signaling;
  deps.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
  deps.sctp_factory = std::make_unique<SctpFactory>(f->network.get());  // our receive window
  if (settings.LoopbackOnly) {
    auto manager = std::make_unique<::rtc::BasicNetworkManager>(f->network->socketserver());
    manager->set_network_ignore_list(nonLoopbackInterfaces());
    deps.network_manager = std::move(manager);
  }
  f->pcf = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
  if (!f->pcf) return nullptr;

  if (settings.LoopbackOnly) {
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;  // the library skips loopback interfaces by default
    f->pcf->SetOptions(options);
  }
  return f;
}

}  // namespace

Factory::~Factory() {
  pcf = nullptr;
  worker.reset();
  network.reset();
}

namespace {

// OpenSSL tears its state down in an exit handler of its own unless told otherwise on its
// first set-up. The library's threads may still be running then (a peer released just
// before exit is closed on them, and it keeps the factory) and would find the random
// generator gone, which the library treats as fatal. This runs before main, ahead of any
// other use of OpenSSL in the process, and leaves that state to the end of the process.
[[maybe_unused]] const bool opensslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

// The factory's threads are stopped before the process's static objects are destroyed.
void releaseAtExit() {
  std::atexit([] {
    std::shared_ptr<Factory> last;
    std::lock_guard lock(factoryMu);
    last.swap(instance);  // peer connections still alive keep their factory
  });
}

}  // namespace

std::shared_ptr<Factory> sharedFactory() {
  std::lock_guard lock(factoryMu);
  if (!instance) {
    instance = makeFactory();
    if (instance) releaseAtExit();
  }
  return instance;
}

bool ConfigureFactory(const FactorySettings& s) {
  std::lock_guard lock(factoryMu);
  if (instance) return false;
  settings = s;
  return true;
}

}  // namespace velmo::rtc
