/*
 * Builds the progress dialog for sending files and the texts it shows. The constructor lays out a
 * file label, a bar scaled to kBarSteps and a detail label, and it wires the two buttons.
 * startFile sets the label and restarts the clock. setProgress then moves the bar and rewrites the
 * detail line through progressText, which formats sizes with byteSize and the time left with
 * clockText.
 */
#include "ui/transfer_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "ui/named_button.hpp"
#include "ui/language.hpp"
#include "ui/ui_text.hpp"

namespace velmo::ui {
namespace {

// The bar moves in steps of a tenth of a percent; fraction divides by the same number.
constexpr int kBarSteps = 1000;

QString clockText(double seconds) {
  // Rounds up, so 0.2 s left shows as 0:01, not 0:00. For example, 95 s gives 1:35 and 3725 s
  // gives 1:02:05.
  const auto s = static_cast<std::int64_t>(std::ceil(seconds));
  if (s >= 3600) return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

}  // namespace

QString byteSize(std::uint64_t bytes) {
  static const char* const units[] = {QT_TRANSLATE_NOOP("sendFiles", "КБ"), QT_TRANSLATE_NOOP("sendFiles", "МБ"),
                                      QT_TRANSLATE_NOOP("sendFiles", "ГБ"), QT_TRANSLATE_NOOP("sendFiles", "ТБ")};
  if (bytes < 1024) return uiText("sendFiles", "%1 Б").arg(bytes);
  double v = double(bytes) / 1024;
  int unit = 0;
  // Divides while the value is at least 1024 and a larger unit remains, so TB is the largest unit.
  // For example, 1536 bytes gives 1.5 KB; beyond TB the number just grows.
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  return uiLocale().toString(v, 'f', 1) + QChar(' ') + uiText("sendFiles", units[unit]);
}

QString progressText(std::uint64_t sent, std::uint64_t total, double seconds) {
  QString text = uiText("sendFiles", "%1 из %2").arg(byteSize(sent), byteSize(total));
  // Under 0.2 s the speed means little, and with nothing sent there is no speed to show; a zero
  // time would also divide by zero.
  if (seconds < 0.2 || sent == 0) return text;
  const double speed = double(sent) / seconds;
  text += QStringLiteral(" · ") + uiText("sendFiles", "%1/с").arg(byteSize(std::uint64_t(speed)));
  if (total > sent)
    text += QStringLiteral(" · ") + uiText("sendFiles", "осталось %1").arg(clockText(double(total - sent) / speed));
  return text;
}

transferDialog::transferDialog(QWidget* parent, const QString& title, std::function<void()> onCancel)
    : QDialog(parent) {
  setWindowTitle(title);
  setAccessibleName(title);
  file_ = new QLabel;
  file_->setAccessibleName(uiText("sendFiles", "Файл"));
  bar_ = new QProgressBar;
  bar_->setRange(0, kBarSteps);
  bar_->setValue(0);
  bar_->setAccessibleName(uiText("sendFiles", "Ход отправки"));
  detail_ = new QLabel;
  detail_->setAccessibleName(uiText("sendFiles", "Отправлено"));
  QPushButton* hide = namedButton(uiText("sendFiles", "Скрыть"));
  QPushButton* cancel = namedButton(uiText("sendFiles", "Отменить"));
  connect(hide, &QPushButton::clicked, this, &QWidget::hide);
  // Disables the button before calling onCancel, so a second click cannot cancel twice.
  connect(cancel, &QPushButton::clicked, this, [cancel, onCancel = std::move(onCancel)] {
    cancel->setEnabled(false);
    onCancel();
  });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(hide);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(file_);
  layout->addWidget(bar_);
  layout->addWidget(detail_);
  layout->addLayout(buttons);
  setMinimumWidth(420);
  // The clock runs from construction, so progress reported before any startFile is timed from
  // here.
  clock_.start();
}

void transferDialog::startFile(const QString& label) {
  file_->setText(label);
  detail_->clear();
  // After the restart, speed and time left cover only this file; the bar keeps its value.
  clock_.restart();
}

void transferDialog::setProgress(std::uint64_t sent, std::uint64_t total) {
  // A zero total would divide by zero, so the call changes nothing.
  if (total == 0) return;
  // For example, 3 of 4 bytes gives lround(750) = 750 steps.
  bar_->setValue(int(std::lround(double(sent) / double(total) * kBarSteps)));
  detail_->setText(progressText(sent, total, double(clock_.elapsed()) / 1000.0));
}

double transferDialog::fraction() const { return double(bar_->value()) / kBarSteps; }

}  // namespace velmo::ui
