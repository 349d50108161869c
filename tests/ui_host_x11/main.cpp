// A private X display and a Qt application on it, made before the tests run, since a Qt
// application picks its platform once.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/xvfb.hpp"
#include "ui/theme.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velmo::test::Xvfb x(1280, 800);
  if (!x.ok()) {
    std::fprintf(stderr, "no X display: %s\n", x.error().c_str());
    return 1;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  velmo::ui::applyVelmoTheme(app);
  return RUN_ALL_TESTS();
}
