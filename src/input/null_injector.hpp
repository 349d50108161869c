#pragma once
// An injector that does nothing, for a host whose input goes nowhere: tests and benchmarks
// that look only at the screen.

#include "input/injector.hpp"

namespace velmo::input {

class NullInjector : public Injector {
 public:
  void Key(std::string_view, bool) override {}
  void MouseButton(int, bool) override {}
  void MouseMove(std::int64_t, std::int64_t) override {}
  void ReleaseAll() override {}
  void Text(std::string_view) override {}
  void Wheel(int, int) override {}
};

}  // namespace velmo::input
