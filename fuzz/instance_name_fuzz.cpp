// The running instance's name file, as a later start reads it. What it takes
// is either nothing or the file's bytes unchanged, and then a name the session
// bus could have given a connection: 255 bytes at most, a colon, and two or
// more non-empty elements of letters, digits, "_" and "-" joined by dots.
#include "app/instance_name.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv::fuzz::expect;
  const std::string_view bytes = qv::fuzz::text(data, size);
  const std::string name = qv::app::instance_holder(bytes);
  if (name.empty()) return 0;
  expect(name == bytes, "a name is taken unchanged or not at all");
  expect(name.size() <= 255 && name.front() == ':', "a unique name begins with a colon");
  std::size_t elements = 0, length = 0;
  for (char c : name.substr(1) + ".") {
    if (c == '.') {
      expect(length > 0, "no element is empty");
      ++elements;
      length = 0;
      continue;
    }
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    expect(allowed, "an element holds only letters, digits, _ and -");
    ++length;
  }
  expect(elements >= 2, "a unique name has two elements or more");
  return 0;
}
