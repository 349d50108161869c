/*
 * Builds the address book window and its link to the signed-in account. addressBookWindow lays out
 * an add button, a reload button, a scrolled list and a status line. refresh and addThisComputer
 * run the blocking AddressBook calls on detached threads through offThread, and the results come
 * back on the UI thread, where showListed rebuilds the list from scratch. accountBook adapts
 * login::Session to AddressBook, and showAddressBook wires the two together with openViewer as the
 * connect action, shows the window and starts the first listing. A successful add ends in another
 * refresh, so the new computer appears without a click on "Обновить".
 */
#include "ui/address_book_window.hpp"

#include "ui/address_book.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <thread>

#include "ui/dialogs.hpp"
#include "ui/id_format.hpp"
#include "ui/open_viewer.hpp"
#include "ui/post_guard.hpp"
#include "ui/named_button.hpp"
#include "ui/theme.hpp"
#include "ui/ui_text.hpp"

namespace velmo::ui {
namespace {

// Runs `call` on a thread of its own and hands its result to `then` on the UI thread, if the
// window still exists.
template <class Call, class Then>
void offThread(QObject* window, Call call, Then then) {
  // The guard is made here, on the calling UI thread, before the thread starts; the thread is
  // detached, so nothing ever waits for `call`, and the result is moved into the posted closure so
  // that `then` receives it on the UI thread.
  std::thread([guard = postGuard::over(window), call = std::move(call), then = std::move(then)]() mutable {
    auto result = call();
    guard->post([then = std::move(then), result = std::move(result)]() mutable { then(result); });
  }).detach();
}

}  // namespace

addressBookWindow::addressBookWindow(std::shared_ptr<AddressBook> book, config::Config cfg,
                                     std::optional<device::Identity> identity,
                                     std::function<void(QWidget*, const std::string&)> connectTo)
    : book_(std::move(book)), cfg_(std::move(cfg)), identity_(std::move(identity)), connect_(std::move(connectTo)) {
  // showAddressBook keeps no pointer to the window, so deleting it on close is what frees it and
  // its list.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(uiText("addressBook", "Velmo — адресная книга"));
  setWindowIcon(logoIcon());
  QPushButton* add = namedButton(uiText("addressBook", "Добавить этот компьютер"));
  setEmphasis(add, Emphasis::Primary);
  QPushButton* reload = namedButton(uiText("addressBook", "Обновить"));
  status_ = new QLabel(uiText("addressBook", "загрузка…"));
  status_->setAccessibleName(uiText("addressBook", "Состояние"));
  listBox_ = new QWidget;
  list_ = new QVBoxLayout(listBox_);
  list_->setAlignment(Qt::AlignTop);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(listBox_);

  auto* top = new QHBoxLayout;
  top->addWidget(add);
  top->addWidget(reload);
  top->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(scroll, 1);
  layout->addWidget(status_);
  // With `this` as the context, these connections end when the window is destroyed.
  connect(add, &QPushButton::clicked, this, [this] { askToAdd(); });
  connect(reload, &QPushButton::clicked, this, [this] { refresh(); });
  resize(440, 500);
}

void addressBookWindow::refresh() {
  status_->setText(uiText("addressBook", "загрузка…"));
  // The shared_ptr is copied into the call, so the detached thread keeps the AddressBook alive
  // even if the window is closed before the listing returns.
  offThread(this, [book = book_] { return book->ListComputers(); },
            [this](const util::Result<std::vector<bookComputer>>& listed) { showListed(listed); });
}

void addressBookWindow::showListed(const util::Result<std::vector<bookComputer>>& listed) {
  // takeAt(0) returns null once the layout is empty, which ends the loop. Deleting both the widget
  // and the item removes the old headers and buttons even when the new result is an error, so a
  // failed reload leaves an empty list with the message in the status line.
  while (QLayoutItem* item = list_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!listed) {
    status_->setText(uiText("addressBook", "ошибка: ") + shownText(listed.error().message));
    return;
  }
  const auto& computers = *listed;
  // For three computers the status reads "компьютеров: 3".
  status_->setText(computers.empty() ? uiText("addressBook", "в команде пока нет компьютеров")
                                     : uiText("addressBook", "компьютеров: %1").arg(computers.size()));
  // Computers come in the service's order; a group that comes back in two runs gets two
  // headers.
  std::optional<std::string> group;
  for (const bookComputer& c : computers) {
    // `group` starts empty, so the first computer always gets a header, even when its Group is the
    // empty string, shown as "(без группы)".
    if (!group || c.Group != *group) {
      auto* header = new QLabel(c.Group.empty() ? uiText("addressBook", "(без группы)") : QString::fromStdString(c.Group));
      QFont bold = header->font();
      bold.setBold(true);
      header->setFont(bold);
      list_->addWidget(header);
      group = c.Group;
    }
    const QString text = (c.Online ? QStringLiteral("🟢") : QStringLiteral("⚪")) + QStringLiteral("  ") +
                         QString::fromStdString(c.Name) + QStringLiteral("   (") + displayID(c.ConnID) + ')';
    auto* button = new QPushButton(text);
    button->setAccessibleName(text);
    // Offline computers are listed but disabled, so only an online one can reach connect_.
    button->setEnabled(c.Online);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 10px;"));
    // Each button captures its own ConnID by value; the ID stays valid for as long as the button
    // exists.
    connect(button, &QPushButton::clicked, this, [this, id = c.ConnID] { connect_(this, id); });
    list_->addWidget(button);
  }
}

// Counts every layout item in order; an item that holds no widget is skipped.
std::vector<QWidget*> addressBookWindow::rows() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < list_->count(); ++i)
    if (QWidget* w = list_->itemAt(i)->widget()) out.push_back(w);
  return out;
}

void addressBookWindow::askToAdd() {
  // Checked here as well as in addThisComputer, so that no form opens when there is nothing to
  // add.
  if (!identity_) {
    dialogs().information(this, QStringLiteral("Velmo"), uiText("addressBook", "Нет идентичности устройства."));
    return;
  }
  // The form is parented to the window and deletes itself on close; open() shows it window-modal
  // and returns at once.
  auto* form = new QDialog(this);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->setWindowTitle(uiText("addressBook", "Добавить компьютер"));
  auto* name = new QLineEdit(QString::fromStdString(cfg_.Name));
  name->setAccessibleName(uiText("addressBook", "Имя"));
  auto* group = new QLineEdit;
  group->setPlaceholderText(uiText("addressBook", "например: офис"));
  group->setAccessibleName(uiText("addressBook", "Группа"));
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(uiText("addressBook", "Добавить"), QDialogButtonBox::AcceptRole)->setDefault(true);
  buttons->addButton(uiText("addressBook", "Отмена"), QDialogButtonBox::RejectRole);
  auto* layout = new QFormLayout(form);
  layout->addRow(uiText("addressBook", "Имя"), name);
  layout->addRow(uiText("addressBook", "Группа"), group);
  layout->addRow(buttons);
  // The fields are read before accept() closes and deletes the form; the connection is tied to
  // `form`, so it ends with it.
  connect(buttons, &QDialogButtonBox::accepted, form, [this, form, name, group] {
    addThisComputer(name->text().toStdString(), group->text().toStdString());
    form->accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, form, &QDialog::reject);
  form->open();
}

void addressBookWindow::addThisComputer(const std::string& name, const std::string& group) {
  if (!identity_) {
    dialogs().information(this, QStringLiteral("Velmo"), uiText("addressBook", "Нет идентичности устройства."));
    return;
  }
  offThread(
      this,
      [book = book_, key = identity_->Key(), id = identity_->ConnectionID(), name, group] {
        return book->AddComputer(key, id, name, group);
      },
      [this](const util::Status& added) {
        // On failure the error is shown and the list is left as it is; on success the list is
        // fetched again.
        if (!added) return dialogs().error(this, shownText(added.error().message));
        refresh();
      });
}

namespace {

// The signed-in account as the window's AddressBook.
class accountBook final : public AddressBook {
 public:
  explicit accountBook(std::shared_ptr<login::Session> session) : session_(std::move(session)) {}
  util::Result<std::vector<bookComputer>> ListComputers() override {
    // The service's error is passed through unchanged.
    auto listed = session_->ListComputers({});
    if (!listed) return std::unexpected(listed.error());
    std::vector<bookComputer> out;
    // Copies each login::Computer field by field, keeping the service's order, which showListed
    // relies on for its group headers.
    for (const login::Computer& c : *listed) out.push_back({c.ConnID, c.Name, c.Group, c.Online});
    return out;
  }
  util::Status AddComputer(const std::string& key, const std::string& id, const std::string& name,
                           const std::string& group) override {
    return session_->AddComputer({}, key, id, name, group);
  }

 private:
  std::shared_ptr<login::Session> session_;
};

}  // namespace

// The parent is not used: the address book opens as a window of its own. The config is copied both
// into the window and into the connect action.
void showAddressBook(QWidget*, const config::Config& cfg, std::shared_ptr<login::Session> session,
                     const std::optional<device::Identity>& identity) {
  auto* win = new addressBookWindow(std::make_shared<accountBook>(std::move(session)), cfg, identity,
                                    [cfg](QWidget* over, const std::string& id) {
                                      openViewer(over, cfg, id, "", targetComputer);
                                    });
  win->show();
  // Called after show() so the window first appears with "загрузка…" while the listing runs.
  win->refresh();
}

}  // namespace velmo::ui
