/*
 * A move transfers both desktop handles and the name and leaves the source with null handles, so
 * the source's Close in its destructor does nothing. Move assignment first releases the target's
 * own binding.
 */
#include "platform/desktop.hpp"

#include <utility>

namespace velmo::platform {

DesktopBinder::DesktopBinder(DesktopBinder&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      original_(std::exchange(other.original_, nullptr)),
      name_(std::move(other.name_)) {}

DesktopBinder& DesktopBinder::operator=(DesktopBinder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    original_ = std::exchange(other.original_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

}  // namespace velmo::platform
