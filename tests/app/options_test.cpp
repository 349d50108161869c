#include "app/options.hpp"

#include <gtest/gtest.h>

using namespace velmo::app;

TEST(Options, AcceptsBothDashFormsAndBothValueForms) {
  struct Case {
    std::vector<std::string> args;
    Options want;
  } cases[] = {
      {{}, {}},
      {{"-server", ":9000"}, {.server = ":9000"}},
      {{"--server", ":9000"}, {.server = ":9000"}},
      {{"-server=:9000"}, {.server = ":9000"}},
      {{"--server=:9000"}, {.server = ":9000"}},
      {{"--service", "run"}, {.service = "run"}},
      {{"--service-helper"}, {.serviceHelper = true}},
      {{"-service-helper", "-name", "Lab"}, {.name = "Lab", .serviceHelper = true}},
      {{"-name=Офис 2"}, {.name = "Офис 2"}},
      {{"-server", ":9000", "-service-helper"}, {.server = ":9000", .serviceHelper = true}},
      {{"-service="}, {}},
      {{"-service", ""}, {}},
      {{"-name="}, {}},
  };
  for (const auto& c : cases) {
    auto r = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<Options>(r)) << ::testing::PrintToString(c.args);
    const auto& got = std::get<Options>(r);
    EXPECT_EQ(got.server, c.want.server);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.service, c.want.service);
    EXPECT_EQ(got.serviceHelper, c.want.serviceHelper);
  }
}

TEST(Options, HelpAndErrors) {
  for (auto args : {std::vector<std::string>{"-h"}, {"-help"}, {"--help"}, {"-name", "x", "-h"}})
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseOptions(args))) << args[0];
  for (auto args : {std::vector<std::string>{"-bogus"}, {"-server"}, {"-serv", ":1"}, {"--name"},
                    {"-service-helper=yes"}})
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseOptions(args))) << ::testing::PrintToString(args);
}

TEST(Options, SummaryListsEveryOptionWithItsHelpText) {
  std::string s = optionSummary();
  for (const char* text : {"-server string", "режим сервера-рандеву: адрес, напр. :8080", "-name string",
                           "имя этой машины", "-service string",
                           "служба Windows: install|uninstall|start|stop|status|run", "-service-helper\n",
                           "внутреннее: headless-хост в пользовательской сессии (запускает служба)"})
    EXPECT_NE(s.find(text), std::string::npos) << text;
}
