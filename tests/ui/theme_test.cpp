// The look: colour parsing, the colour and size table, the embedded fonts and the brand button.

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/brand_button.hpp"
#include "ui/theme.hpp"

namespace velmo::ui {
namespace {

// Only a hash sign followed by exactly six hex digits in either case parses; other text gives
// opaque black instead of an empty value, and each channel is read from its own pair of digits.
TEST(Theme, HexColorsParseLikeTheProgramWritesThem) {
  struct Case {
    const char* text;
    QColor want;
  };
  // Worked example: 06, 65 and E6 read as hex are 6, 101 and 230; in GG65E6 only the red pair is
  // bad, so only red becomes 0.
  const Case cases[] = {
      {"#0665E6", QColor(6, 101, 230, 255)},
      {"#0665e6", QColor(6, 101, 230, 255)},
      {"0665E6", QColor(0, 0, 0, 255)},     // no hash sign
      {"#0665E6F", QColor(0, 0, 0, 255)},   // too long
      {"#GG65E6", QColor(0, 101, 230, 255)},  // a non-digit counts as 0
  };
  for (const Case& c : cases) EXPECT_EQ(hexColor(c.text), c.want) << c.text;
}

// themeColor returns an optional that is empty for names the table lacks; focus is primary at
// alpha 90.
TEST(Theme, ColourTableAndDefaults) {
  EXPECT_EQ(themeColor("primary"), QColor(6, 101, 230, 255));
  EXPECT_EQ(themeColor("focus"), QColor(6, 101, 230, 90));
  EXPECT_EQ(themeColor("shadow"), QColor(15, 24, 42, 30));
  // The same grey comes back as the palette's disabled button text and placeholder, and as the
  // brand button's disabled caption.
  EXPECT_EQ(themeColor("disabled"), QColor(0x83, 0x94, 0xA5));
  EXPECT_FALSE(themeColor("hyperlink").has_value());

  // Roles the theme does not name keep the toolkit's light values, whatever the system prefers.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
  // Fusion's standard palette is the light reference for roles the theme leaves alone, such as Mid
  // and Shadow.
  const QPalette light = fusion->standardPalette();
  const QPalette p = velmoPalette();
  EXPECT_EQ(p.color(QPalette::Mid), light.color(QPalette::Mid));
  EXPECT_EQ(p.color(QPalette::Shadow), light.color(QPalette::Shadow));
  EXPECT_EQ(p.color(QPalette::Window), QColor(0xFA, 0xFB, 0xFD));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), QColor(0x83, 0x94, 0xA5));
  EXPECT_EQ(p.color(QPalette::PlaceholderText), QColor(0x83, 0x94, 0xA5));
}

// themeSize is an optional int in pixels, empty for a name the table lacks.
TEST(Theme, Sizes) {
  EXPECT_EQ(themeSize("padding"), 5);
  EXPECT_EQ(themeSize("inputRadius"), 6);
  EXPECT_EQ(themeSize("selectionRadius"), 6);
  EXPECT_FALSE(themeSize("text").has_value());
}

TEST(Theme, EmbeddedFontsAreUsedForTextAndMonospace) {
  // Paths beginning with ":/" name resources compiled into the binary, so the fonts must be
  // embedded, not installed on the system.
  ASSERT_TRUE(QFile::exists(":/fonts/Geologica.ttf")) << "run scripts/install-deps to fetch the font";
  ASSERT_TRUE(QFile::exists(":/fonts/JetBrainsMono.ttf"));
  auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
  const QFont before = QApplication::font();
  applyVelmoTheme(app);
  // QFontInfo reports the family actually resolved, so this fails if the font was not loaded and
  // Qt fell back to another.
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), "Geologica");
  EXPECT_EQ(QApplication::font().pointSizeF(), before.pointSizeF());  // the size stays the toolkit's
  QFont bold = QApplication::font();
  bold.setBold(true);
  // The bold face has to resolve to the same embedded family, not to a system bold.
  EXPECT_EQ(QFontInfo(bold).family(), "Geologica");
  EXPECT_EQ(QFontInfo(monospaceFont()).family(), "JetBrains Mono");
  EXPECT_FALSE(logoIcon().isNull());
}

// Takes a screenshot of a two-item combo box and checks the drop-down area pixel by pixel: light
// everywhere except inside the arrow's box.
TEST(Theme, TheSelectsArrowHasNoDarkFrameAroundIt) {
  auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
  applyVelmoTheme(app);
  ASSERT_TRUE(QFile::exists(":/assets/arrow-down.png"));
  QComboBox box;
  box.addItems({QStringLiteral("Компьютер"), QStringLiteral("Браузер")});
  box.resize(240, box.sizeHint().height());
  const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The drop-down part at the right end, up to the border: only the arrow is dark there.
  const int w = shot.width(), h = shot.height();
  // The area stops one pixel short of the right edge, the top and the bottom, leaving out the
  // box's own border; with a width of 240 it covers x from 216 to 238.
  const QRect dropDown(w - 24, 1, 23, h - 2);
  // The arrow's box is 16 by 11 and starts 4 pixels inside the area, e.g. x from 220 to 235 at a
  // width of 240.
  const QRect arrow(w - 20, h / 2 - 5, 16, 11);
  int arrowInk = 0;
  for (int y = dropDown.top(); y <= dropDown.bottom(); ++y)
    for (int x = dropDown.left(); x <= dropDown.right(); ++x) {
      const int lightness = QColor(shot.pixel(x, y)).lightness();
      if (arrow.contains(x, y)) {
        // Only clearly dark pixels count as ink; mid greys from antialiasing between 160 and 190
        // neither count nor fail.
        arrowInk += lightness < 160;
        continue;
      }
      // The first dark pixel outside the arrow ends the test and reports its coordinates and the
      // image size.
      ASSERT_GT(lightness, 190) << "dark pixel at " << x << "," << y << " of " << shot.width() << "x" << shot.height();
    }
  EXPECT_GT(arrowInk, 4);  // the arrow is drawn
}

// The caption is white at rest, black while hovered, and the theme's disabled grey once disabled,
// and a disabled button runs no callback.
TEST(BrandButton, CaptionColourFollowsHoverAndDisabled) {
  int taps = 0;
  brandButton b("Подключиться", [&] { ++taps; });
  b.resize(b.sizeHint());
  b.show();
  EXPECT_EQ(b.captionColor(), QColor(Qt::white));

  // Enter is sent straight to the widget because no real pointer moves under the test, and it is
  // what sets hovered.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&b, &enter);
  EXPECT_TRUE(b.hovered());
  EXPECT_EQ(b.captionColor(), QColor(Qt::black));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&b, &leave);
  EXPECT_EQ(b.captionColor(), QColor(Qt::white));

  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  b.setEnabled(false);
  EXPECT_EQ(b.captionColor(), QColor(0x83, 0x94, 0xA5));
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
}

// The lower bound comes from the bold metrics of the button's own font plus 30 pixels across and
// 20 down.
TEST(BrandButton, IsAtLeastItsCaptionPlusPadding) {
  brandButton b("Подключиться");
  QFont bold = b.font();
  bold.setBold(true);
  const QSize caption = QFontMetrics(bold).size(Qt::TextSingleLine, "Подключиться");
  EXPECT_GE(b.minimumSizeHint().width(), caption.width() + 30);
  EXPECT_GE(b.minimumSizeHint().height(), caption.height() + 20);
  EXPECT_EQ(b.accessibleName(), "Подключиться");
}

}  // namespace
}  // namespace velmo::ui
