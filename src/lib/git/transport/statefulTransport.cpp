#include "lib/git/transport/statefulTransport.h"

namespace git {

Connection& StatefulTransport::connection() {
  if (connection_ == nullptr) connection_ = &Connect();
  return *connection_;
}

Reader& StatefulTransport::Advertisement() { return connection(); }

Reader& StatefulTransport::Request(std::span<const std::byte> request) {
  Connection& stream = connection();
  stream.Write(request);
  return stream;
}

}  // namespace git
