// Tests' way into the client's request layer, below the four calls.
#pragma once

#include <string>

#include "sync/net/client.h"

namespace kavra {

struct ClientTestAccess {
  using Status = Client::Status;
  using Decoder = Client::Decoder;

  static Status send(const Client& c, const std::string& method, const std::string& path,
                     const std::string& json, const Decoder& out) {
    return c.send(method, path, json, out);
  }
  static Status request(const Client& c, const std::string& method, const std::string& path,
                        const Query* query, HttpRequest body, const std::string& contentType,
                        const Decoder& out) {
    return c.request(method, path, query, std::move(body), contentType, out);
  }
};

}  // namespace kavra
