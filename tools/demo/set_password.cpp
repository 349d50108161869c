// Sets the unattended password of this user's Velmo configuration (with control and clipboard
// granted), so a headless host started afterwards accepts viewers that know it.
//
//   velmo-set-password          reads the password from the first line of standard input
//
// The password never appears on the command line, where every process list would show it.

#include <cstdio>
#include <iostream>
#include <string>

#include "config/config.hpp"
#include "config/dir.hpp"

int main() {
  using namespace velmo;
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::fputs("velmo-set-password: give the password as the first line of standard input\n", stderr);
    return 2;
  }
  config::Config c = config::Load();
  if (auto ok = c.SetUnattended(password, /*control=*/true, /*clipboard=*/true); !ok) {
    std::fprintf(stderr, "velmo-set-password: %s\n", ok.error().message.c_str());
    return 1;
  }
  if (auto ok = config::Save(c); !ok) {
    std::fprintf(stderr, "velmo-set-password: %s\n", ok.error().message.c_str());
    return 1;
  }
  auto dir = config::Dir();
  std::printf("unattended password set in %s\n", dir ? (*dir / "config.json").c_str() : "config.json");
  return 0;
}
