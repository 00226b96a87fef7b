// The ways a connection of the web service can end early, as exceptions.
//  - RequestError: the request is refused with a small error answer (400, 413, 431, 501);
//    the handler is never called.
//  - ConnectionEnded: the client closed, reset or went quiet while its request was being
//    read; the connection is just closed.
//  - WriteError: a write to the client failed (client gone, or no progress for the write
//    timeout); a streaming handler ends on it.
#pragma once
#include <stdexcept>
#include <string>

namespace pellmar::http {

class RequestError : public std::runtime_error {
public:
    RequestError(int status, const std::string& what) : std::runtime_error(what), status_(status) {}
    int Status() const { return status_; }

private:
    int status_;
};

class ConnectionEnded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace pellmar::http
