// Connections of the local server: a worker per connection from a pool that
// grows on demand, the header block read under one deadline, and the checks
// made on it before the library parses the request.
#include "ui/http_server.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trovane::ui {

namespace {

using steady = std::chrono::steady_clock;
namespace detail = httplib::detail;

// Workers at most. A connection waiting for its headers holds one for up to
// kHeaderLimit, so the bound is far above what the page and a crowd of such
// connections use together; threads are made only when all are busy.
constexpr std::size_t kMaxWorkers = 512;
// A longer header block is refused (the library refuses lines over 8 KiB).
constexpr std::size_t kMaxHeaderBlock = 64 * 1024;
// Waits are cut into slices so that a stopping server is noticed promptly.
constexpr auto kSlice = std::chrono::milliseconds(100);

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kNoLength = "Content-Length: 0\r\n";

// growingPool runs each task on an idle worker, or on a new one while there
// are fewer than max; beyond that tasks wait their turn.
class growingPool final : public httplib::TaskQueue {
public:
    explicit growingPool(std::size_t max) : max_(max) {}

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(fn));
        if (jobs_.size() > idle_ && threads_.size() < max_) {
            threads_.emplace_back([this] { work(); });
        } else {
            cv_.notify_one();
        }
    }

    void shutdown() override {
        {
            std::lock_guard lock(mu_);
            down_ = true;
        }
        cv_.notify_all();
        // No task is queued after shutdown, so threads_ no longer changes.
        for (auto& t : threads_)
            t.join();
    }

private:
    void work() {
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return down_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            auto fn = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    const std::size_t max_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool down_ = false;
};

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// isToken: a method name as HTTP spells one (letters, digits and !#$%&'*+-.^_`|~).
bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// The methods some route serves (those of a path they do not fit are
// answered 405 by the routes themselves).
bool routed(std::string_view method) {
    for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
        if (method == m) return true;
    return false;
}

// hasHeader: the header block (request line first) has a field named name.
bool hasHeader(std::string_view block, std::string_view name) {
    std::size_t at = block.find("\r\n");
    while (at != std::string_view::npos && at + 2 < block.size()) {
        const std::size_t start = at + 2;
        at = block.find("\r\n", start);
        const std::string_view line = block.substr(start, at - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && equalFold(line.substr(0, colon), name)) return true;
    }
    return false;
}

// connection is one accepted socket as the library's stream. It reads each
// request's header block itself and serves the library's reads from what it
// has taken in first, then from the socket with the library's time-outs.
class connection final : public httplib::Stream {
public:
    connection(socket_t sock, time_t readSec, time_t readUsec, time_t writeSec, time_t writeUsec)
        : sock_(sock), readSec_(readSec), readUsec_(readUsec), writeSec_(writeSec), writeUsec_(writeUsec) {}

    // awaitHeaders reads until a whole header block is in; false when the
    // first byte has not come by firstBy, the block is not complete by
    // deadline, it grows too long, the peer ends or the server stops.
    bool awaitHeaders(steady::time_point firstBy, steady::time_point deadline,
                      const std::atomic<socket_t>& listening) {
        buf_.erase(0, off_);
        off_ = 0;
        std::size_t scanned = 0;
        for (;;) {
            if (const auto end = buf_.find(kBlankLine, scanned); end != std::string::npos) {
                headerEnd_ = end + kBlankLine.size();
                return true;
            }
            if (buf_.size() > kMaxHeaderBlock) return false;
            scanned = buf_.size() < kBlankLine.size() ? 0 : buf_.size() - (kBlankLine.size() - 1);
            if (listening == INVALID_SOCKET) return false;
            const auto now = steady::now();
            const auto limit = buf_.empty() ? std::min(firstBy, deadline) : deadline;
            if (now >= limit) return false;
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::min<steady::duration>(limit - now, kSlice))
                                  .count();
            const auto ready = detail::select_read(sock_, static_cast<time_t>(wait / 1000000),
                                                   static_cast<time_t>(wait % 1000000));
            if (ready < 0) return false;
            if (ready == 0) continue;
            char chunk[4096];
            const auto n = detail::read_socket(sock_, chunk, sizeof chunk, CPPHTTPLIB_RECV_FLAGS);
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // admit looks at the header block before the library parses it. A method
    // no route serves is answered 405 here (the library would answer 400),
    // and the connection ends: false. A request of a body-carrying method
    // without Content-Length or Transfer-Encoding has no body, so it is given
    // "Content-Length: 0" (the library would read until the connection ends).
    bool admit() {
        const std::string_view block(buf_.data(), headerEnd_);
        const std::string_view line = block.substr(0, block.find("\r\n"));
        const auto space = line.find(' ');
        const auto second = space == std::string_view::npos ? space : line.find(' ', space + 1);
        // What is not a request line at all is left to the library's 400.
        if (second == std::string_view::npos) return true;
        const std::string_view method = line.substr(0, space);
        if (!isToken(method)) return true;
        if (!routed(method)) {
            std::string_view target = line.substr(space + 1, second - space - 1);
            refuseMethod(target.substr(0, target.find('?')));
            return false;
        }
        if ((method == "POST" || method == "PUT" || method == "PATCH") &&
            !hasHeader(block, "Content-Length") && !hasHeader(block, "Transfer-Encoding")) {
            buf_.insert(headerEnd_ - 2, kNoLength);
            headerEnd_ += kNoLength.size();
        }
        return true;
    }

    bool is_readable() const override {
        return off_ < buf_.size() || detail::select_read(sock_, readSec_, readUsec_) > 0;
    }
    bool is_writable() const override {
        return detail::select_write(sock_, writeSec_, writeUsec_) > 0 && detail::is_socket_alive(sock_);
    }
    ssize_t read(char* ptr, size_t size) override {
        size = std::min<size_t>(size, INT_MAX);
        if (off_ < buf_.size()) {
            const std::size_t n = std::min(size, buf_.size() - off_);
            std::memcpy(ptr, buf_.data() + off_, n);
            off_ += n;
            return static_cast<ssize_t>(n);
        }
        if (detail::select_read(sock_, readSec_, readUsec_) <= 0) return -1;
        return detail::read_socket(sock_, ptr, size, CPPHTTPLIB_RECV_FLAGS);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return detail::send_socket(sock_, ptr, std::min<size_t>(size, INT_MAX), CPPHTTPLIB_SEND_FLAGS);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        detail::get_remote_ip_and_port(sock_, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        detail::get_local_ip_and_port(sock_, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    // refuseMethod answers 405 in the form of the routes' own answers.
    void refuseMethod(std::string_view path) {
        constexpr std::string_view kBody = "Method Not Allowed\n";
        const std::string answer =
            "HTTP/1.1 405 Method Not Allowed\r\nAllow: " + allowedMethods(path) +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(kBody.size()) +
            "\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n\r\n" +
            std::string(kBody);
        httplib::detail::write_data(*this, answer.data(), answer.size());
    }

    socket_t sock_;
    time_t readSec_, readUsec_, writeSec_, writeUsec_;
    std::string buf_;  // taken from the socket, not yet read by the library
    std::size_t off_ = 0;
    std::size_t headerEnd_ = 0;
};

}  // namespace

std::string allowedMethods(std::string_view path) {
    return path == "/api/run" || path == "/api/quit" ? "POST" : "GET, HEAD";
}

HttpServer::HttpServer() {
    new_task_queue = [] { return new growingPool(kMaxWorkers); };
}

bool HttpServer::process_and_close_socket(socket_t sock) {
#ifndef _WIN32
    // select() cannot watch a descriptor this high; the library answers 500
    // to such a request, but only after waiting on it.
    if (sock >= FD_SETSIZE) {
        detail::close_socket(sock);
        return false;
    }
#endif
    connection conn(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
    bool served = false;
    auto from = steady::now();
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        // A new connection has the whole header limit for its first request;
        // a kept-alive one must start its next within the keep-alive time.
        const bool first = left == keep_alive_max_count_;
        const auto firstBy =
            first ? from + kHeaderLimit : from + std::chrono::seconds(keep_alive_timeout_sec_);
        if (!conn.awaitHeaders(firstBy, from + kHeaderLimit, svr_sock_) || !conn.admit()) break;
        bool closed = false;
        served = process_request(conn, left == 1, closed, nullptr);
        if (!served || closed) break;
        from = steady::now();
    }
    detail::shutdown_socket(sock);
    detail::close_socket(sock);
    return served;
}

}  // namespace trovane::ui
