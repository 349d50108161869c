#pragma once
// The progress dialog of a file-sending flow: which file, a bar, the bytes sent with the
// speed and the time left, "Скрыть" (the transfer goes on) and "Отменить".

#include <QDialog>
#include <QElapsedTimer>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;

namespace velmo::ui {

// "12,0 МБ из 200,0 МБ · 5,1 МБ/с · осталось 0:35"; the speed and time left once a
// measurable time has passed.
QString progressText(std::uint64_t sent, std::uint64_t total, double seconds);
// "512 Б", "3,4 КБ", "12,0 МБ", "1,5 ГБ".
QString byteSize(std::uint64_t bytes);

class transferDialog : public QDialog {
 public:
  transferDialog(QWidget* parent, const QString& title, std::function<void()> onCancel);

  // A new file starts: its label, and the speed is measured afresh. The bar keeps its value
  // until the file reports progress.
  void startFile(const QString& label);
  void setProgress(std::uint64_t sent, std::uint64_t total);

  QLabel* fileLabel() const { return file_; }
  QLabel* detailLabel() const { return detail_; }
  QProgressBar* bar() const { return bar_; }
  // The bar's position as a fraction of 1.
  double fraction() const;

 private:
  QLabel* file_;
  QLabel* detail_;
  QProgressBar* bar_;
  QElapsedTimer clock_;
};

}  // namespace velmo::ui
