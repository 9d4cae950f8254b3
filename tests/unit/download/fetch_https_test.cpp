// Fetch over HTTPS against cpp-httplib's TLS server on loopback, with a
// certificate the test makes: trusted through the internal CA file, refused
// by the system store, and no way down to plain http without a digest.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "base/context.h"
#include "download/download.h"
#include "run/run.h"
#include "support/scratch.h"

namespace trovane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBody = "signed installer\n";

class FetchHTTPS : public testing::Test {
protected:
    void SetUp() override {
        // A self-signed certificate for 127.0.0.1, which is its own CA.
        run::Cmd cmd;
        cmd.Name = "openssl";
        cmd.Args = {"req",
                    "-x509",
                    "-newkey",
                    "rsa:2048",
                    "-nodes",
                    "-days",
                    "1",
                    "-subj",
                    "/CN=127.0.0.1",
                    "-addext",
                    "subjectAltName=IP:127.0.0.1",
                    "-keyout",
                    dir / "key.pem",
                    "-out",
                    dir / "cert.pem"};
        auto made = run::Exec(base::Context::Background(), cmd);
        if (made.Err) GTEST_SKIP() << "openssl is not installed: " << made.Error();
        ASSERT_FALSE(made.Failed()) << made.Error();

        srv = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
        ASSERT_TRUE(srv->is_valid());
        srv->Get("/tool.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kBody, "application/octet-stream");
        });
        srv->Get("/down", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/tool.zip");
        });
        port = srv->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { srv->listen_after_bind(); });
        while (!srv->is_running())
            std::this_thread::sleep_for(1ms);
        req.Dir = dir / "cache";
        req.RetryPause = 1ms;
        req.Attempts = 1;
    }
    void TearDown() override {
        if (!srv) return;
        srv->stop();
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }
    bool cacheEmpty() const { return !fs::exists(req.Dir) || fs::is_empty(req.Dir); }

    testsupport::ScratchDir dir;
    std::unique_ptr<httplib::SSLServer> srv;
    std::thread thread;
    int port = 0;
    FetchRequest req;
};

TEST_F(FetchHTTPS, TrustedThroughTheCAFileOnly) {
    // Without a digest https is required, and the certificate must verify.
    req.URL = url("/tool.zip");
    req.CAFile = dir / "cert.pem";
    auto got = Fetch(base::Context::Background(), req);
    ASSERT_TRUE(got) << got.error().what();
    EXPECT_EQ(*got, req.Dir + "/tool.zip");
    EXPECT_EQ(*hashFile(*got), [] {
        Sha256 s;
        s.Update(kBody.data(), kBody.size());
        return s.HexDigest();
    }());
    fs::remove(*got);

    // The system store does not know the test's certificate.
    req.CAFile.clear();
    auto untrusted = Fetch(base::Context::Background(), req);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(std::string(untrusted.error().what()).starts_with("download " + req.URL + ": "))
        << untrusted.error().what();
    EXPECT_NE(std::string(untrusted.error().what()).find("certificate"), std::string::npos)
        << untrusted.error().what();
    EXPECT_TRUE(cacheEmpty());

    // A redirect from https down to http is refused when no digest checks the file.
    req.CAFile = dir / "cert.pem";
    req.URL = url("/down");
    auto down = Fetch(base::Context::Background(), req);
    ASSERT_FALSE(down);
    EXPECT_EQ(
        std::string(down.error().what()),
        "download " + req.URL + ": redirect to http://127.0.0.1:" + std::to_string(port) +
            "/tool.zip is not https and the catalog gives no sha256 to check the file; add sha256 to the "
            "catalog");
    EXPECT_TRUE(cacheEmpty());
}

}  // namespace
}  // namespace trovane::download
