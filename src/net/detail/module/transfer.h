#pragma once
// The network module's side of the HTTP layer: transfers over libcurl.

#include <string>

#include "net/http.h"

namespace qv::net::detail::native {

std::expected<Response, HttpError> request(const Request& req);
std::string proxy_from_env();
void set_extra_ca_file(std::string path);

}  // namespace qv::net::detail::native
