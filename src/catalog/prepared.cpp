#include "catalog/prepared.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace trovane::catalog {
namespace {

// The first bytes; the last is the layout's version, raised whenever the
// records change, so that stale bytes are refused rather than misread.
constexpr std::string_view kMagic("trovane-catalog\x01", 16);

// Numbers are unsigned LEB128; a text is its length and its bytes; a list
// its length and its items.
class Writer {
public:
    void raw(std::string_view s) { out_.append(s); }
    void number(std::size_t n) {
        while (n >= 0x80) {
            out_.push_back(static_cast<char>((n & 0x7F) | 0x80));
            n >>= 7;
        }
        out_.push_back(static_cast<char>(n));
    }
    void text(std::string_view s) {
        number(s.size());
        out_.append(s);
    }
    void texts(const std::vector<std::string>& list) {
        number(list.size());
        for (const auto& s : list)
            text(s);
    }
    void source(const Source& s) {
        text(s.Provider);
        text(s.ID);
        texts(s.Args);
        texts(s.Arch);
        text(s.Repo);
        text(s.URL);
        number(s.URLs.size());
        for (const auto& [arch, url] : s.URLs) {
            text(arch);
            text(url);
        }
        text(s.Kind);
        texts(s.SilentArgs);
        text(s.SHA256);
        text(s.AppName);
        text(s.Dest);
        text(s.UninstallID);
        text(s.DriverMatch);
    }
    void target(const std::optional<Target>& t) {
        number(t ? 1 : 0);
        if (!t) return;
        number(t->Sources.size());
        for (const auto& s : t->Sources)
            source(s);
        texts(t->Detect.Commands);
        texts(t->Detect.Paths);
        texts(t->Detect.Registry);
        texts(t->Detect.PrinterDrivers);
        text(t->Notes);
    }
    void app(const App& a) {
        text(a.ID);
        text(a.Name);
        text(a.Description);
        text(a.Homepage);
        texts(a.Categories);
        texts(a.Aliases);
        target(a.Windows);
        target(a.Darwin);
        target(a.Linux);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reader reads the same layout; any read past the end or any malformed number
// marks it failed, after which every read yields nothing.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    bool failed() const { return failed_; }
    bool done() const { return in_.empty(); }

    bool expect(std::string_view s) {
        if (!in_.starts_with(s)) return fail() != 0;
        in_.remove_prefix(s.size());
        return true;
    }

    std::size_t number() {
        std::size_t n = 0;
        for (unsigned shift = 0; !failed_; shift += 7) {
            if (in_.empty() || shift >= 64) return fail();
            auto byte = static_cast<unsigned char>(in_.front());
            in_.remove_prefix(1);
            n |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return n;
        }
        return 0;
    }
    // count is a list's length, bounded by what is left (every item takes at
    // least a byte), so damaged bytes cannot ask for a huge allocation.
    std::size_t count() {
        std::size_t n = number();
        return n <= in_.size() ? n : fail();
    }
    void text(std::string& out) {
        std::size_t n = count();
        if (failed_) return;
        out.assign(in_.substr(0, n));
        in_.remove_prefix(n);
    }
    void texts(std::vector<std::string>& out) {
        out.resize(count());
        for (auto& s : out)
            text(s);
    }
    void source(Source& s) {
        text(s.Provider);
        text(s.ID);
        texts(s.Args);
        texts(s.Arch);
        text(s.Repo);
        text(s.URL);
        for (std::size_t n = count(); n > 0 && !failed_; --n) {
            std::string arch;
            std::string url;
            text(arch);
            text(url);
            s.URLs.insert_or_assign(std::move(arch), std::move(url));
        }
        text(s.Kind);
        texts(s.SilentArgs);
        text(s.SHA256);
        text(s.AppName);
        text(s.Dest);
        text(s.UninstallID);
        text(s.DriverMatch);
    }
    void target(std::optional<Target>& t) {
        std::size_t present = number();
        if (present == 0 || failed_) return;
        if (present != 1) {
            fail();
            return;
        }
        t.emplace();
        t->Sources.resize(count());
        for (auto& s : t->Sources)
            source(s);
        texts(t->Detect.Commands);
        texts(t->Detect.Paths);
        texts(t->Detect.Registry);
        texts(t->Detect.PrinterDrivers);
        text(t->Notes);
    }
    void app(App& a) {
        text(a.ID);
        text(a.Name);
        text(a.Description);
        text(a.Homepage);
        texts(a.Categories);
        texts(a.Aliases);
        target(a.Windows);
        target(a.Darwin);
        target(a.Linux);
    }

private:
    std::size_t fail() {
        failed_ = true;
        in_ = {};
        return 0;
    }

    std::string_view in_;
    bool failed_ = false;
};

}  // namespace

std::string PrepareCatalog(const Catalog& c) {
    Writer w;
    w.raw(kMagic);
    w.number(c.Apps.size());
    for (const auto& a : c.Apps)
        w.app(*a);
    w.number(c.Profiles.size());
    for (const auto& [name, members] : c.Profiles) {
        w.text(name);
        w.texts(members);
    }
    return w.take();
}

base::Expected<Catalog> ReadPrepared(std::string_view bytes) {
    Reader r(bytes);
    if (!r.expect(kMagic)) return base::Error("prepared catalog has a wrong header");
    Catalog c;
    c.Apps.resize(r.count());
    for (auto& slot : c.Apps) {
        auto a = std::make_shared<App>();
        r.app(*a);
        slot = std::move(a);
    }
    for (std::size_t n = r.count(); n > 0 && !r.failed(); --n) {
        std::string name;
        std::vector<std::string> members;
        r.text(name);
        r.texts(members);
        c.Profiles.insert_or_assign(std::move(name), std::move(members));
    }
    if (r.failed() || !r.done()) return base::Error("prepared catalog is damaged");
    return c;
}

}  // namespace trovane::catalog
