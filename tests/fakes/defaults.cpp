/*
 * Collects default-answer functions by area and applies them to a fake in the order they were
 * registered.
 */
#include "fakes/defaults.h"

#include <utility>
#include <vector>

namespace qv::test {
namespace {
std::vector<std::pair<const char*, DefaultsFn>>& registry() {
  // Built on first use, because registrars in other files may run earlier during static
  // initialisation.
  static std::vector<std::pair<const char*, DefaultsFn>> r;
  return r;
}
}  // namespace

DefaultsRegistrar::DefaultsRegistrar(const char* area, DefaultsFn fn) { registry().emplace_back(area, fn); }

void add_all_defaults(FakeServices& fake) {
  for (const auto& [area, fn] : registry()) fn(fake);
}

}  // namespace qv::test
