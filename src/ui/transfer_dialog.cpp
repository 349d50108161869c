#include "ui/transfer_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "ui/named_button.hpp"

namespace velmo::ui {
namespace {

constexpr int kBarSteps = 1000;

QString clockText(double seconds) {
  const auto s = static_cast<std::int64_t>(std::ceil(seconds));
  if (s >= 3600) return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s % 3600 / 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

}  // namespace

QString byteSize(std::uint64_t bytes) {
  static const char16_t* const units[] = {u"КБ", u"МБ", u"ГБ", u"ТБ"};
  if (bytes < 1024) return QStringLiteral("%1 Б").arg(bytes);
  double v = double(bytes) / 1024;
  int unit = 0;
  while (v >= 1024 && unit < 3) {
    v /= 1024;
    ++unit;
  }
  return QLocale(QLocale::Russian).toString(v, 'f', 1) + QChar(' ') + QString::fromUtf16(units[unit]);
}

QString progressText(std::uint64_t sent, std::uint64_t total, double seconds) {
  QString text = byteSize(sent) + QStringLiteral(" из ") + byteSize(total);
  if (seconds < 0.2 || sent == 0) return text;
  const double speed = double(sent) / seconds;
  text += QStringLiteral(" · ") + byteSize(std::uint64_t(speed)) + QStringLiteral("/с");
  if (total > sent) text += QStringLiteral(" · осталось ") + clockText(double(total - sent) / speed);
  return text;
}

transferDialog::transferDialog(QWidget* parent, const QString& title, std::function<void()> onCancel)
    : QDialog(parent) {
  setWindowTitle(title);
  setAccessibleName(title);
  file_ = new QLabel;
  file_->setAccessibleName(QStringLiteral("Файл"));
  bar_ = new QProgressBar;
  bar_->setRange(0, kBarSteps);
  bar_->setValue(0);
  bar_->setAccessibleName(QStringLiteral("Ход отправки"));
  detail_ = new QLabel;
  detail_->setAccessibleName(QStringLiteral("Отправлено"));
  QPushButton* hide = namedButton(QStringLiteral("Скрыть"));
  QPushButton* cancel = namedButton(QStringLiteral("Отменить"));
  connect(hide, &QPushButton::clicked, this, &QWidget::hide);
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
  clock_.start();
}

void transferDialog::startFile(const QString& label) {
  file_->setText(label);
  detail_->clear();
  clock_.restart();
}

void transferDialog::setProgress(std::uint64_t sent, std::uint64_t total) {
  if (total == 0) return;
  bar_->setValue(int(std::lround(double(sent) / double(total) * kBarSteps)));
  detail_->setText(progressText(sent, total, double(clock_.elapsed()) / 1000.0));
}

double transferDialog::fraction() const { return double(bar_->value()) / kBarSteps; }

}  // namespace velmo::ui
