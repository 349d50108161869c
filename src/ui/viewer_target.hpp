#pragma once
// What an outgoing connection reaches: a computer running the host, or a browser page that
// shares its screen.

#include <cstdint>

namespace velmo::ui {

enum viewerTarget : std::int64_t { targetComputer = 0, targetBrowser = 1 };

}  // namespace velmo::ui
