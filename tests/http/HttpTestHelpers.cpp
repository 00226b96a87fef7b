#include "http/HttpTestHelpers.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace pellmar::http::test {

std::string RunCommand(const std::string& commandLine) {
    std::string out;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + commandLine);
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

ServerFixture::ServerFixture(Handler onRequest, Limits limits,
                             const std::function<void(HttpServer&)>& configure,
                             const std::string& bindAddress)
    : server(
          [this](const Connection& connection, const Request& request, Response& response) {
              {
                  std::lock_guard lock(mutex_);
                  requests_.push_back(request);
                  handlerIds_.push_back(connection.threadId);
              }
              if (onRequest_)
                  onRequest_(connection, request, response);
          },
          [this](const Connection& connection) {
              std::lock_guard lock(mutex_);
              disconnectIds_.push_back(connection.threadId);
          },
          limits),
      onRequest_(std::move(onRequest)) {
    if (configure)
        configure(server);
    server.Start(0, bindAddress);
}

ServerFixture::~ServerFixture() {
    server.Stop();
}

std::vector<Request> ServerFixture::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
std::vector<std::int32_t> ServerFixture::HandlerIds() const {
    std::lock_guard lock(mutex_);
    return handlerIds_;
}
std::vector<std::int32_t> ServerFixture::DisconnectIds() const {
    std::lock_guard lock(mutex_);
    return disconnectIds_;
}

} // namespace pellmar::http::test
