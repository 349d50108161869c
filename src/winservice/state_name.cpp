/*
 * Gives the Russian word for a service state number; both platforms' Status use it.
 */
#include "winservice/service.hpp"

namespace velmo::winservice {

std::string stateName(unsigned long state) {
  switch (static_cast<State>(state)) {
    case State::stopped: return "остановлена";
    case State::startPending: return "запускается";
    case State::stopPending: return "останавливается";
    case State::running: return "работает";
    case State::continuePending: return "возобновляется";
    case State::pausePending: return "приостанавливается";
    case State::paused: return "приостановлена";
  }
  // Any number outside 1 to 7, such as the 0 returned for an unrecognised systemd state, lands
  // here.
  return "неизвестно";
}

}  // namespace velmo::winservice
