// cpp-httplib's server with the connection handling a local interface on a
// shared machine needs: no account on the machine can starve the page by
// holding connections open, and every request gets an answer of the
// server's own form.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <string_view>

namespace trovane::ui {

// kHeaderLimit: the whole time one request's header block may take, from the
// connection's start (or the end of the previous answer) to its blank line.
inline constexpr std::chrono::seconds kHeaderLimit{10};

// HttpServer reads each request's header block itself, under kHeaderLimit,
// before the library parses it, so a connection that trickles its headers
// is dropped at the limit instead of holding a worker for as long as it
// keeps sending. Workers are added as connections need them (up to a
// bound far above what the page uses), so connections that wait for their
// headers never keep the page's own requests waiting. On top of that it
// answers methods that no route serves with 405, and reads a body-carrying
// request without a length or transfer coding as one with an empty body.
class HttpServer : public httplib::Server {
public:
    HttpServer();

private:
    bool process_and_close_socket(socket_t sock) override;
};

// allowedMethods: the Allow value of a 405 answer for path.
std::string allowedMethods(std::string_view path);

}  // namespace trovane::ui
