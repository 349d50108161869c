// Renders each window of the desktop application, as a user first sees it, into PNG files,
// once in every language the interface speaks:
//   velmo-screenshots OUTPUT_DIR        → OUTPUT_DIR/ru/*.png and OUTPUT_DIR/en/*.png
// Runs on the offscreen platform; exits non-zero when a window cannot be built or rendered.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "journal/store.hpp"
#include "ui/address_book_window.hpp"
#include "ui/background.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/id_format.hpp"
#include "ui/journal_view.hpp"
#include "ui/language.hpp"
#include "ui/main_window.hpp"
#include "ui/open_viewer.hpp"
#include "ui/remote_screen.hpp"
#include "ui/remote_window.hpp"
#include "ui/session_toolbar.hpp"
#include "ui/theme.hpp"
#include "ui/transfer_dialog.hpp"
#include "ui/ui_text.hpp"
#include "viewer/screen.hpp"

namespace {

using namespace velmo;

// A session that only shows itself: the toolbar needs nothing else to draw.
class ShownSession final : public ui::SessionControls {
 public:
  std::string PeerName() const override { return "Анна (ноутбук)"; }
  proto::Permissions Perms() const override { return {.View = true, .Control = true}; }
  // The toggles, the file sending and Close do nothing here; only the name and permissions are
  // drawn.
  void SetControl(bool) override {}
  void SetClipboard(bool) override {}
  void SetFiles(bool) override {}
  void SendFile(std::filesystem::path, filexfer::SendProgress, filexfer::SendDone, std::stop_token) override {}
  void Close() override {}
};

// A team of three computers in two groups.
class ShownBook final : public ui::AddressBook {
 public:
  // Two computers share the group "офис" and one has an empty group; the last field differs
  // between rows so both of its values appear.
  util::Result<std::vector<ui::bookComputer>> ListComputers() override {
    return std::vector<ui::bookComputer>{{"418205736", "office-pc", "офис", true},
                                         {"512870334", "Бухгалтерия", "офис", false},
                                         {"730118452", "home-laptop", "", true}};
  }
  util::Status AddComputer(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

// Shows the window, lets pending layout events run, grabs it and writes name.png into dir; a
// failure is reported but does not stop the other windows.
bool save(QWidget* window, const QDir& dir, const QString& name) {
  window->show();
  // Widgets added to a shown window appear, and layouts follow, through posted events that
  // post more: a few turns of the loop.
  for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const QPixmap shot = window->grab();
  const QString path = dir.filePath(name + ".png");
  // A null grab or one under 100 × 60 counts as not rendered, like a failed save.
  if (shot.isNull() || shot.width() < 100 || shot.height() < 60 || !shot.save(path)) {
    std::fprintf(stderr, "velmo-screenshots: cannot render %s\n", qPrintable(name));
    return false;
  }
  std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
  return true;
}

// Runs the UI loop until `done` or two seconds have passed.
void settle(const std::function<bool()>& done) {
  // At most 200 turns of up to 10 ms each, so about two seconds before giving up without an error.
  for (int i = 0; i < 200 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds every window in the current language and saves it; ok is combined with &= so one failure
// marks the run failed while the rest are still rendered.
bool renderAll(const QDir& dir, const std::filesystem::path& journalFile) {
  bool ok = true;
  ui::Background worker;
  ui::mainWindow main(config::Config{.SignalURL = "wss://rendezvous.velmo.app/ws", .Name = "office-pc"}, nullptr,
                      std::nullopt, worker);
  main.onID("418205736");
  main.onStatus("готов к подключениям");
  ok &= save(&main, dir, "main-window");
  // The same main window is saved a second time with its settings opened.
  main.toggleSettings();
  ok &= save(&main, dir, "main-window-settings");

  // The wait of a connection attempt, over the main window; the attempt waits until given up.
  ui::viewerAttempt attempt = ui::startViewer(
      &main, "512870334", ui::targetComputer,
      [](std::stop_token stop, viewer::Events) -> util::Result<std::shared_ptr<ui::RemoteControl>> {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // This connect function only ends once the attempt is stopped, so the wait dialog stays up
        // for its shot.
        return util::fail("отменено");
      });
  // The guard becomes null when the attempt's window is destroyed; the end of renderAll waits on
  // that.
  QPointer<ui::remoteWindow> pending(attempt.window);
  ok &= save(attempt.wait, dir, "wait");
  // Rejecting the wait dialog gives the attempt up.
  attempt.wait->reject();

  ui::consentDialog* consent = ui::showConsent("Анна (ноутбук)", [](bool, proto::Permissions) {});
  // Control is ticked so the shot shows the dialog with that permission chosen.
  consent->controlBox()->setChecked(true);
  ok &= save(consent, dir, "consent");
  // Deciding closes the dialog with a refusal; the callback ignores it.
  consent->decide(false);

  auto toolbar = ui::showToolbar(std::make_shared<ShownSession>());
  toolbar->setLink(false, false);
  ok &= save(toolbar->window(), dir, "toolbar");

  ui::transferDialog transfer(nullptr, ui::uiText("sendFiles", "Отправка файлов из буфера"), [] {});
  transfer.startFile(QStringLiteral("2/3: отчёт за квартал.xlsx"));
  // 12 MiB of 200 MiB sent, about 6 %.
  transfer.setProgress(12u << 20, 200u << 20);
  ok &= save(&transfer, dir, "transfer");

  auto* book = new ui::addressBookWindow(std::make_shared<ShownBook>(), config::Config{.Name = "office-pc"},
                                         std::nullopt, [](QWidget*, const std::string&) {});
  book->refresh();
  // The rows are filled through the event loop rather than inside refresh, so settle waits until
  // five are there.
  settle([&] { return book->rows().size() == 5; });
  ok &= save(book, dir, "address-book");
  book->close();

  auto* journal = new ui::journalWindow(std::make_shared<journal::Store>(journalFile));
  ok &= save(journal, dir, "journal");
  journal->close();

  // A remote window showing a made-up 1920×1080 desktop: a gradient with a light "window".
  auto* remote = new ui::remoteWindow(ui::displayID("418205736"), ui::targetComputer);
  auto frame = viewer::Screen::make(1920, 1080);
  capture::Image desk = capture::Image::make(1920, 1080);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      // Pixels inside the rectangle are a uniform light 245; outside them a gradient.
      const bool inWindow = x > 400 && x < 1500 && y > 200 && y < 850;
      std::uint8_t* p = desk.row(y) + x * 4;
      // Across the width the first byte runs from 20 at x = 0 to 20 + 1919 / 24 = 99 at the right
      // edge; the second runs from 60 at y = 0 to 60 + 1079 / 12 = 149 at the bottom.
      p[0] = inWindow ? 245 : std::uint8_t(20 + x / 24);
      p[1] = inWindow ? 245 : std::uint8_t(60 + y / 12);
      p[2] = inWindow ? 245 : 160;
      // The fourth byte is always 255, so the frame is opaque.
      p[3] = 255;
    }
  frame->draw(desk, capture::Rect{0, 0, 1920, 1080});
  remote->setPerms({.View = true, .Control = true, .Files = true});
  remote->setStats(false, 23);
  remote->onScreenSize(1920, 1080);
  // Two displays are listed with the first as the current one.
  remote->setDisplays({{.Index = 0, .W = 1920, .H = 1080, .Primary = true}, {.Index = 1, .W = 1280, .H = 1024}}, 0);
  remote->screen()->updateFrame(frame);
  remote->screen()->setRemoteCursor(960, 540);
  ok &= save(remote, dir, "remote-window");
  remote->close();
  // Waits up to two seconds for the given-up attempt's window to be destroyed before the next
  // language starts.
  settle([&] { return pending.isNull(); });
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmo-screenshots OUTPUT_DIR\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ui::applyVelmoTheme(app);
  QDir out(QString::fromLocal8Bit(argv[1]));

  // A journal of two sessions, written as the host writes it.
  const std::filesystem::path journalFile = std::filesystem::path(argv[1]) / "sessions.jsonl";
  std::filesystem::create_directories(argv[1]);
  // The journal is written afresh each run, so it holds exactly the two sessions below; it is
  // removed again at the end.
  std::filesystem::remove(journalFile);
  journal::Store store(journalFile);
  // Turns a count of seconds into the journal's time type.
  const auto at = [](std::int64_t s) { return journal::Time(std::chrono::seconds(s)); };
  (void)store.Append({.Peer = "Анна (ноутбук)", .Start = at(1765951500), .End = at(1765953225), .Control = true,
                      .Files = true, .Reason = "сессию завершила вторая сторона"});
  (void)store.Append({.Peer = "Борис", .Start = at(1765980000), .End = at(1765980045), .Relayed = true,
                      .Reason = "завершена пользователем"});

  bool ok = true;
  // Each language gets its own folder; both share the one journal file.
  for (auto [language, folder] : {std::pair{ui::uiLanguage::russian, "ru"}, {ui::uiLanguage::english, "en"}}) {
    QDir dir(out.filePath(QString::fromLatin1(folder)));
    // A folder that cannot be made ends the program at once with 1.
    if (!dir.mkpath(".")) return 1;
    // The language is switched before renderAll so that every window is built with its texts.
    ui::useLanguage(language);
    ok &= renderAll(dir, journalFile);
  }
  std::filesystem::remove(journalFile);
  return ok ? 0 : 1;
}
