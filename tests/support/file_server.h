// A web server on loopback that serves fixed bodies by path, for the tests of
// what downloads them. It listens from construction until Stop or its end.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace trovane::testsupport {

class FileServer {
public:
    // files: URL path ("/setup.msi") -> the body served for it.
    explicit FileServer(const std::map<std::string, std::string>& files) {
        for (const auto& [path, body] : files)
            srv_.Get(path, [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/octet-stream");
            });
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
        while (!srv_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FileServer() { Stop(); }
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // URL: the address that serves path.
    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Stop: later requests find nobody listening.
    void Stop() {
        srv_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    httplib::Server srv_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace trovane::testsupport
