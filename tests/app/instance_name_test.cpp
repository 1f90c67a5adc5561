// What a later start takes from the running instance's name file.
#include <gtest/gtest.h>

#include <string>

#include "app/instance_name.h"

namespace qv::app {
namespace {

TEST(InstanceHolder, OnlyAUniqueBusNameIsTaken) {
  const std::string longest = ":1." + std::string(252, '7');
  struct Row {
    std::string bytes;
    bool taken;
  };
  const Row rows[] = {
      {":1.42", true},
      {":1.42.x_y-z", true},
      {longest, true},
      {longest + "7", false},  // past the bus's 255 bytes
      {"", false},
      {":1", false},
      {":1.", false},
      {":.1", false},
      {":1..2", false},
      {":1.42\n", false},
      {"org.freedesktop.Notifications", false},  // a well-known name: some other program
      {":1.4 2", false},
      {std::string(":1.4\0"
                   "2",
                   6),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(instance_holder(row.bytes), row.taken ? row.bytes : "");
  }
}

}  // namespace
}  // namespace qv::app
