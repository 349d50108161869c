#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "servicecmd/commands.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;
using namespace velmo;

namespace {

// Without the session bridge (here: no LocalSystem at all) the service runs the host itself,
// with its own stop queue, and says why in the log.
TEST(ServiceMain, FallsBackToAHostOfItsOwn) {
  fs::path log = fs::temp_directory_path() / ("velmo-servicemain-" + std::to_string(::getpid()) + ".log");
  fs::remove(log);
  ASSERT_TRUE(util::logToFile(log));

  config::Config config;
  config.Name = "Office";
  servicecmd::StopQueue stop(1);
  const servicecmd::StopQueue* given = nullptr;
  std::string name;
  servicecmd::serviceMain(config, stop, [&](const config::Config& c, servicecmd::StopQueue& s) {
    given = &s;
    name = c.Name;
  });
  util::logToStderr();

  EXPECT_EQ(given, &stop);
  EXPECT_EQ(name, "Office");
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(" [service] мост в пользовательскую сессию недоступен (мост в пользовательскую сессию требует "
                      "прав LocalSystem (служба)); работаю в session 0 напрямую (захват интерактивного десктопа "
                      "невозможен)\n"),
            std::string::npos)
      << text;
  fs::remove(log);
}

}  // namespace
