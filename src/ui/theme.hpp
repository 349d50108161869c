#pragma once
// The application's one light look, whatever the system prefers: a colour table turned into
// a palette (and a style sheet for what a palette cannot say: borders, radii, hover and the
// emphasis of buttons), three sizes, and the two embedded typefaces.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <optional>
#include <string_view>

class QAbstractButton;
class QApplication;

namespace velmo::ui {

// "#RRGGBB" (either case) as an opaque colour; a text of another length or without the hash
// sign is black, and a character that is not a hexadecimal digit counts as 0.
QColor hexColor(std::string_view text);

// The theme's colour of that name ("primary", "error", …); none for a name the theme leaves
// to the toolkit.
std::optional<QColor> themeColor(std::string_view name);
// Same, for names that are in the table.
QColor color(std::string_view name);

// "padding" 5, "inputRadius" and "selectionRadius" 6; none for every other size.
std::optional<int> themeSize(std::string_view name);

// The toolkit's light palette with the theme's colours in their roles.
QPalette velmoPalette();
// Borders, radii, hover and emphasis that a palette cannot express.
QString velmoStyleSheet();

// The typefaces compiled into the executable, registered on first use. Empty family: the
// file was not built in, and the toolkit's font stands in.
QString proportionalFamily();
QString monospaceFamily();
// The font for monospace text (IDs and figures): JetBrains Mono, or the system's fixed font.
QFont monospaceFont();

// The logo compiled into the executable; null when it is missing.
QIcon logoIcon();

// Sets style, palette, style sheet and font on the application.
void applyVelmoTheme(QApplication& app);

// Coloured buttons for main, dangerous and cautious actions.
enum class Emphasis { Primary, Danger, Warning };
void setEmphasis(QAbstractButton* button, Emphasis emphasis);

}  // namespace velmo::ui
