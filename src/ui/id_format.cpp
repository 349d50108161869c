#include "ui/id_format.hpp"

namespace velmo::ui {

QString displayID(std::string_view id) {
  // Nine bytes, not nine characters: that is what an ID on the wire is.
  if (id.size() != 9) return QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size()));
  return QString::fromUtf8(id.substr(0, 3).data(), 3) + u' ' + QString::fromUtf8(id.substr(3, 3).data(), 3) + u' ' +
         QString::fromUtf8(id.substr(6, 3).data(), 3);
}

}  // namespace velmo::ui
