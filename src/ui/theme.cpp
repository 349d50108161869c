#include "ui/theme.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <array>
#include <utility>

#include "util/percent.hpp"

namespace velmo::ui {
namespace {

struct NamedColor {
  std::string_view name;
  QColor color;
};

// The primary blue, also the base of the focus ring and the pressed tint.
constexpr int kPrimaryR = 6, kPrimaryG = 101, kPrimaryB = 230;

const std::array<NamedColor, 22>& table() {
  static const std::array<NamedColor, 22> colors{{
      {"background", hexColor("#FAFBFD")},
      {"button", hexColor("#F5F8FB")},
      {"disabled", hexColor("#8394A5")},
      {"disabledButton", hexColor("#EBF0F6")},
      {"error", hexColor("#C8392B")},
      {"focus", QColor(kPrimaryR, kPrimaryG, kPrimaryB, 90)},
      {"foreground", hexColor("#1A1A1A")},
      {"foregroundOnPrimary", QColor(255, 255, 255, 255)},
      {"hover", hexColor("#F1F6FE")},
      {"inputBackground", QColor(255, 255, 255, 255)},
      {"inputBorder", hexColor("#D0DCE8")},
      {"menuBackground", QColor(255, 255, 255, 255)},
      {"overlayBackground", QColor(255, 255, 255, 255)},
      {"placeholder", hexColor("#8394A5")},
      {"pressed", QColor(kPrimaryR, kPrimaryG, kPrimaryB, 36)},
      {"primary", hexColor("#0665E6")},
      {"scrollBar", hexColor("#A8BDD0")},
      {"selection", hexColor("#DDE9FB")},
      {"separator", hexColor("#EBF0F6")},
      {"shadow", QColor(15, 24, 42, 30)},
      {"success", hexColor("#1A7A4A")},
      {"warning", hexColor("#A85F00")},
  }};
  return colors;
}

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Registers one embedded font file; the family name, or empty when it is not built in.
QString registerFont(const QString& resource) {
  if (!QFile::exists(resource)) return {};
  const int id = QFontDatabase::addApplicationFont(resource);
  if (id < 0) return {};
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  return families.isEmpty() ? QString() : families.first();
}

}  // namespace

QColor hexColor(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return QColor(0, 0, 0, 255);
  // A character that is not a hexadecimal digit counts as 0.
  auto digit = [](char c) { return std::max(0, util::hexDigitValue(c)); };
  auto pair = [&](std::size_t at) { return digit(text[at]) * 16 + digit(text[at + 1]); };
  return QColor(pair(1), pair(3), pair(5), 255);
}

std::optional<QColor> themeColor(std::string_view name) {
  for (const auto& entry : table())
    if (entry.name == name) return entry.color;
  return std::nullopt;
}

QColor color(std::string_view name) { return themeColor(name).value_or(QColor()); }

std::optional<int> themeSize(std::string_view name) {
  if (name == "padding") return 5;
  if (name == "inputRadius" || name == "selectionRadius") return 6;
  return std::nullopt;
}

QPalette velmoPalette() {
  // Fusion's own palette is its light one, whatever the desktop's colour scheme says.
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette p = fusion ? fusion->standardPalette() : QPalette();
  const QColor fg = color("foreground");
  p.setColor(QPalette::Window, color("background"));
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Base, color("inputBackground"));
  p.setColor(QPalette::AlternateBase, color("background"));
  p.setColor(QPalette::Text, fg);
  p.setColor(QPalette::Button, color("button"));
  p.setColor(QPalette::ButtonText, fg);
  p.setColor(QPalette::ToolTipBase, color("overlayBackground"));
  p.setColor(QPalette::ToolTipText, fg);
  p.setColor(QPalette::PlaceholderText, color("placeholder"));
  p.setColor(QPalette::Highlight, color("selection"));
  p.setColor(QPalette::HighlightedText, fg);
  p.setColor(QPalette::Link, color("primary"));
  p.setColor(QPalette::BrightText, color("error"));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, color("disabled"));
  p.setColor(QPalette::Disabled, QPalette::Button, color("disabledButton"));
  p.setColor(QPalette::Disabled, QPalette::Base, color("background"));
  return p;
}

QString velmoStyleSheet() {
  const int pad = *themeSize("padding");
  const int radius = *themeSize("inputRadius");
  const int selRadius = *themeSize("selectionRadius");
  QString s;
  s += QStringLiteral(
           "QLineEdit, QComboBox { background: %1; border: 1px solid %2; border-radius: %3px; padding: %4px; }"
           "QLineEdit:focus, QComboBox:focus { border: 1px solid %5; }"
           "QLineEdit:disabled, QComboBox:disabled { background: %6; color: %7; }")
           .arg(css(color("inputBackground")), css(color("inputBorder")))
           .arg(radius)
           .arg(pad)
           .arg(css(color("primary")), css(color("background")), css(color("disabled")));
  s += QStringLiteral(
           "QPushButton { background: %1; border: 1px solid %2; border-radius: %3px; padding: %4px %5px; }"
           "QPushButton:hover { background: %6; }"
           "QPushButton:pressed { background: %7; }"
           // The focus ring is one pixel wider than the border: the padding gives it back,
           // so a focused button keeps its size (and a fixed-size window its height).
           "QPushButton:focus { border: 2px solid %8; padding: %11px %12px; }"
           "QPushButton:disabled { background: %9; color: %10; }")
           .arg(css(color("button")), css(color("inputBorder")))
           .arg(radius)
           .arg(pad)
           .arg(3 * pad)
           .arg(css(color("hover")), css(color("pressed")), css(color("focus")), css(color("disabledButton")),
                css(color("disabled")))
           .arg(pad - 1)
           .arg(3 * pad - 1);
  for (auto [name, key] : {std::pair{"primary", "primary"}, {"danger", "error"}, {"warning", "warning"}}) {
    s += QStringLiteral(
             "QPushButton[emphasis=\"%1\"] { background: %2; color: %3; border: 1px solid %2; font-weight: bold; }"
             "QPushButton[emphasis=\"%1\"]:hover { color: black; }"
             // The filled buttons' own border hides the focus ring: a dark one shows the focus
             // on any fill, one pixel wider with the padding given back, as for the others.
             "QPushButton[emphasis=\"%1\"]:focus { border: 2px solid %6; padding: %7px %8px; }"
             "QPushButton[emphasis=\"%1\"]:disabled { background: %4; color: %5; border-color: %4; }")
             .arg(QLatin1String(name), css(color(key)), css(color("foregroundOnPrimary")),
                  css(color("disabledButton")), css(color("disabled")), css(QColor(15, 24, 42, 200)))
             .arg(pad - 1)
             .arg(3 * pad - 1);
  }
  s += QStringLiteral("QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: %1; background: %1; border: none; max-height: 1px; }")
           .arg(css(color("separator")));
  // The drop-down part drawn by the style sheet itself: left alone, the toolkit draws it as a
  // raised button whose dark lower and right edges stick out of the rounded border.
  s += QStringLiteral(
      "QComboBox::drop-down { border: none; background: transparent; width: 22px; }"
      "QComboBox::down-arrow { image: url(:/assets/arrow-down.png); width: 10px; height: 6px; }");
  s += QStringLiteral("QComboBox QAbstractItemView { background: %1; selection-background-color: %2; selection-color: %3; border-radius: %4px; }")
           .arg(css(color("menuBackground")), css(color("selection")), css(color("foreground")))
           .arg(selRadius);
  s += QStringLiteral("QScrollBar::handle { background: %1; border-radius: 4px; }").arg(css(color("scrollBar")));
  return s;
}

QString proportionalFamily() {
  static const QString family = registerFont(QStringLiteral(":/fonts/Geologica.ttf"));
  return family;
}

QString monospaceFamily() {
  static const QString family = registerFont(QStringLiteral(":/fonts/JetBrainsMono.ttf"));
  return family;
}

QFont monospaceFont() {
  if (monospaceFamily().isEmpty()) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QFont f(monospaceFamily());
  f.setStyleHint(QFont::Monospace);
  return f;
}

QIcon logoIcon() {
  static const QString path = QStringLiteral(":/assets/logo.png");
  return QFile::exists(path) ? QIcon(path) : QIcon();
}

void applyVelmoTheme(QApplication& app) {
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  app.setPalette(velmoPalette());
  if (!proportionalFamily().isEmpty()) {
    // Same size as the toolkit's default; only the typeface changes. Bold and italic are
    // drawn from the one regular file.
    QFont f = QApplication::font();
    f.setFamilies({proportionalFamily()});
    app.setFont(f);
  }
  monospaceFamily();
  app.setStyleSheet(velmoStyleSheet());
}

void setEmphasis(QAbstractButton* button, Emphasis emphasis) {
  static constexpr const char* names[] = {"primary", "danger", "warning"};
  button->setProperty("emphasis", QString::fromLatin1(names[static_cast<int>(emphasis)]));
  button->style()->unpolish(button);
  button->style()->polish(button);
}

}  // namespace velmo::ui
