#pragma once
// The base URLs of the maker's services. They come from the build; tests point
// them at a local fake in-process. No environment variable changes them.

#include <string>

namespace qv {

struct Endpoints {
  std::string gateway;      // AI gateway and note service
  std::string translate;    // translation endpoint
  std::string upload;       // upload signing
  std::string update_feed;  // update feed
};

Endpoints endpoints();
void set_endpoints(Endpoints e);

}  // namespace qv
