// The address book window is still being built; its button says so plainly meanwhile.

#include <QString>

#include "ui/address_book.hpp"
#include "ui/dialogs.hpp"

namespace velmo::ui {

void showAddressBook(QWidget* parent, const config::Config&, std::shared_ptr<login::Session>,
                     const std::optional<device::Identity>&) {
  dialogs().information(parent, QStringLiteral("Velmo"), QStringLiteral("Эта функция появится в следующей версии."));
}

}  // namespace velmo::ui
