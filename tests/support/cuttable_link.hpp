#pragma once
// A TCP forwarder on a loopback port in front of another loopback port, whose connections a
// test can cut at once: a link lost the way a network loses it, with no word to either end
// beyond the closed socket, while the far side's other clients stay connected.
//
//   CuttableLink link(server.port());
//   dial("ws://127.0.0.1:" + std::to_string(link.port()) + "/ws");
//   link.cut();   // every connection made so far ends; new ones are forwarded again

#include <boost/asio.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmo::test {

class CuttableLink {
 public:
  explicit CuttableLink(std::uint16_t target) : target_(target) {
    using boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }

  ~CuttableLink() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    {
      // A blocked accept wakes for a connection, not for a close from another thread.
      boost::asio::ip::tcp::socket wake(io_);
      boost::system::error_code ignored;
      wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
      acceptThread_.join();
    }
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    cut();
    std::vector<std::thread> pumps;
    {
      std::lock_guard lock(mu_);
      pumps.swap(pumps_);
    }
    for (auto& t : pumps) t.join();
  }

  std::uint16_t port() const { return port_; }

  // Closes both ends of every connection forwarded so far.
  void cut() {
    std::lock_guard lock(mu_);
    for (auto& s : sockets_) {
      boost::system::error_code ignored;
      s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    sockets_.clear();
  }

 private:
  using Socket = std::shared_ptr<boost::asio::ip::tcp::socket>;

  void acceptLoop() {
    using boost::asio::ip::tcp;
    for (;;) {
      auto inner = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*inner, ec);
      if (ec) return;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      auto outer = std::make_shared<tcp::socket>(io_);
      outer->connect({boost::asio::ip::make_address("127.0.0.1"), target_}, ec);
      if (ec) continue;
      std::lock_guard lock(mu_);
      if (stopping_) return;
      sockets_.push_back(inner);
      sockets_.push_back(outer);
      pumps_.emplace_back([inner, outer] { copy(*inner, *outer); });
      pumps_.emplace_back([inner, outer] { copy(*outer, *inner); });
    }
  }

  static void copy(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to) {
    char buf[16384];
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = from.read_some(boost::asio::buffer(buf), ec);
      if (ec || boost::asio::write(to, boost::asio::buffer(buf, n), ec) != n || ec) break;
    }
    boost::system::error_code ignored;
    to.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    from.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }

  const std::uint16_t target_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<Socket> sockets_;
  std::vector<std::thread> pumps_;
  std::thread acceptThread_;
};

}  // namespace velmo::test
