#pragma once
// The address book: the computers of the signed-in user's team, grouped, with their online
// state; a click on an online one connects to it; "Добавить этот компьютер" registers this
// computer in the team. The account service is reached through AddressBook: the signed-in
// account session in the program (showAddressBook), a fake in tests.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "device/identity.hpp"
#include "util/error.hpp"

class QLabel;
class QVBoxLayout;

namespace velmo::ui {

struct bookComputer {
  std::string ConnID;
  std::string Name;
  std::string Group;
  bool Online = false;
};

// The account service's side of the address book. Both calls may block on the network; the
// window makes them off the UI thread.
class AddressBook {
 public:
  virtual ~AddressBook() = default;
  virtual util::Result<std::vector<bookComputer>> ListComputers() = 0;
  // `key`: this computer's public key in standard Base64; `id`: the ID derived from it.
  virtual util::Status AddComputer(const std::string& key, const std::string& id, const std::string& name,
                                   const std::string& group) = 0;
};

class addressBookWindow : public QWidget {
 public:
  // `connectTo` opens a remote window for an ID (openViewer over this window, in the program).
  addressBookWindow(std::shared_ptr<AddressBook> book, config::Config cfg, std::optional<device::Identity> identity,
                    std::function<void(QWidget* over, const std::string& id)> connectTo);

  // Lists the computers again ("Обновить", and after a successful add).
  void refresh();
  // Asks for a name and a group, then adds this computer.
  void askToAdd();
  // Adds this computer under that name and group (the form's confirm).
  void addThisComputer(const std::string& name, const std::string& group);

  QLabel* status() const { return status_; }
  // The list's rows, top to bottom: group headers and computer buttons.
  std::vector<QWidget*> rows() const;

 private:
  void showListed(const util::Result<std::vector<bookComputer>>& listed);

  std::shared_ptr<AddressBook> book_;
  const config::Config cfg_;
  const std::optional<device::Identity> identity_;
  const std::function<void(QWidget*, const std::string&)> connect_;
  QLabel* status_;
  QWidget* listBox_;
  QVBoxLayout* list_;
};

}  // namespace velmo::ui
