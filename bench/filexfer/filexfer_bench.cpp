// File transfer without the network: Send on one thread, a queue standing in for the data
// channel (its buffered amount is what the queue holds), a Receiver on another thread
// writing the file. Printed beside a plain 16 KiB read/write copy of the same file in the
// same run, so the ratio shows what the transfer code itself costs. Also prints the
// receiving thread's peak resident memory growth.
//
//   bench_filexfer [megabytes=200]

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "filexfer/new_file.hpp"
#include "filexfer/receiver.hpp"
#include "filexfer/send.hpp"
#include "source_file.hpp"
#include "util/chan.hpp"

namespace fs = std::filesystem;
using namespace velmo;
using Clock = std::chrono::steady_clock;

namespace {

class QueueChannel : public filexfer::Channel {
 public:
  bool send(std::span<const std::uint8_t> m) override {
    buffered_ += m.size();
    return queue.send(std::vector<std::uint8_t>(m.begin(), m.end()));
  }
  std::uint64_t bufferedAmount() override { return buffered_.load(); }
  void taken(std::size_t n) { buffered_ -= n; }

  util::Chan<std::vector<std::uint8_t>> queue{1 << 20};

 private:
  std::atomic<std::uint64_t> buffered_{0};
};

long maxRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::size_t total = megabytes << 20;
  fs::path work = fs::temp_directory_path() / ("velmo-bench-filexfer-" + std::to_string(::getpid()));
  fs::create_directories(work / "in");
  fs::path src = work / "source.bin";
  writeSourceFile(src, megabytes);

  // Baseline: the same bytes copied in 16 KiB reads and writes.
  auto t0 = Clock::now();
  {
    std::ifstream in(src, std::ios::binary);
    std::error_code ec;
    auto out = filexfer::NewFile::create(work / "copy.bin", ec);
    std::vector<std::uint8_t> buf(16384);
    while (in.read(reinterpret_cast<char*>(buf.data()), buf.size()) || in.gcount() > 0)
      out->write(std::span(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  double copySeconds = seconds(Clock::now() - t0);
  fs::remove(work / "copy.bin");

  long rssBefore = maxRssKb();
  QueueChannel channel;
  std::string savedPath;
  filexfer::Receiver rx(work / "in", [&](const std::string&, const std::string& path, std::optional<util::Error> e) {
    if (e) std::fprintf(stderr, "receive failed: %s\n", e->message.c_str());
    savedPath = path;
  });
  t0 = Clock::now();
  std::thread receiver([&] {
    while (auto m = channel.queue.recv()) {
      channel.taken(m.value->size());
      rx.Handle(*m.value);
    }
  });
  bool ok = false;
  filexfer::Send({}, channel, src, {}, [&](util::Status s) { ok = s.has_value(); });
  channel.queue.close();
  receiver.join();
  double xferSeconds = seconds(Clock::now() - t0);
  long rssAfter = maxRssKb();

  bool identical = ok && fs::file_size(savedPath) == total;
  std::printf("file size                 %zu MiB\n", megabytes);
  std::printf("plain 16 KiB copy         %8.1f MB/s\n", total / copySeconds / 1e6);
  std::printf("Send -> queue -> Receiver %8.1f MB/s  (ratio to plain copy %.2f)\n", total / xferSeconds / 1e6,
              copySeconds / xferSeconds);
  std::printf("peak RSS growth           %ld KiB\n", rssAfter - rssBefore);
  std::printf("result                    %s\n", identical ? "complete" : "FAILED");
  fs::remove_all(work);
  return identical ? 0 : 1;
}
