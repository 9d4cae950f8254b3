#include "catalog/prepared.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace trovane::catalog {
namespace {

// The first bytes; the last is the layout's version, raised whenever the
// records change, so that stale bytes are refused rather than misread.
constexpr std::string_view kMagic("trovane-catalog\x02", 16);

// Each record's fields, in their order in the bytes, listed once for both
// directions: io is a Writer or a Reader, r a const or mutable record.
template <typename IO, typename S>
void sourceFields(IO& io, S& s) {
    io(s.Provider), io(s.ID), io(s.Repo), io(s.Extras);
}
template <typename IO, typename E>
void extraFields(IO& io, E& e) {
    io(e.Args), io(e.Arch), io(e.URL), io(e.URLs), io(e.Kind), io(e.SilentArgs), io(e.SHA256), io(e.AppName),
        io(e.Dest);
    io(e.UninstallID), io(e.DriverMatch);
}
template <typename IO, typename T>
void targetFields(IO& io, T& t) {
    io(t.Sources), io(t.Detect.Commands), io(t.Detect.Paths), io(t.Detect.Registry);
    io(t.Detect.PrinterDrivers), io(t.Notes);
}
template <typename IO, typename A>
void appFields(IO& io, A& a) {
    io(a.ID), io(a.Name), io(a.Description), io(a.Homepage), io(a.Categories), io(a.Aliases);
    io(a.Windows), io(a.Darwin), io(a.Linux);
}

// Numbers are unsigned LEB128; a text is its length and its bytes; a list or
// map its length and its items; an optional record 0, or 1 and the record.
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
    void operator()(std::string_view s) {
        number(s.size());
        out_.append(s);
    }
    template <typename T>
    void operator()(const std::vector<T>& list) {
        number(list.size());
        for (const auto& item : list)
            (*this)(item);
    }
    void operator()(const std::map<std::string, std::string>& m) {
        number(m.size());
        for (const auto& [key, value] : m)
            (*this)(key), (*this)(value);
    }
    void operator()(const std::optional<Target>& t) {
        number(t ? 1 : 0);
        if (t) targetFields(*this, *t);
    }
    void operator()(const Rarely<SourceExtra>& e) {
        number(e.Present() ? 1 : 0);
        if (e.Present()) extraFields(*this, e.Get());
    }
    void operator()(const Source& s) { sourceFields(*this, s); }
    void operator()(const App& a) { appFields(*this, a); }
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
    void operator()(std::string& out) {
        std::size_t n = count();
        if (failed_) return;
        out.assign(in_.substr(0, n));
        in_.remove_prefix(n);
    }
    template <typename T>
    void operator()(std::vector<T>& out) {
        out.resize(count());
        for (auto& item : out)
            (*this)(item);
    }
    void operator()(std::map<std::string, std::string>& m) {
        for (std::size_t n = count(); n > 0 && !failed_; --n) {
            std::string key;
            std::string value;
            (*this)(key), (*this)(value);
            m.insert_or_assign(std::move(key), std::move(value));
        }
    }
    void operator()(std::optional<Target>& t) {
        std::size_t present = number();
        if (present == 0 || failed_) return;
        if (present != 1) {
            fail();
            return;
        }
        targetFields(*this, t.emplace());
    }
    void operator()(Rarely<SourceExtra>& e) {
        std::size_t present = number();
        if (present == 0 || failed_) return;
        if (present != 1) {
            fail();
            return;
        }
        extraFields(*this, e.Edit());
    }
    void operator()(Source& s) { sourceFields(*this, s); }
    void operator()(App& a) { appFields(*this, a); }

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
        w(*a);
    w.number(c.Profiles.size());
    for (const auto& [name, members] : c.Profiles)
        w(name), w(members);
    return w.take();
}

base::Expected<Catalog> ReadPrepared(std::string_view bytes) {
    Reader r(bytes);
    if (!r.expect(kMagic)) return base::Error("prepared catalog has a wrong header");
    Catalog c;
    c.Apps.resize(r.count());
    for (auto& slot : c.Apps) {
        auto a = std::make_shared<App>();
        r(*a);
        slot = std::move(a);
    }
    for (std::size_t n = r.count(); n > 0 && !r.failed(); --n) {
        std::string name;
        std::vector<std::string> members;
        r(name), r(members);
        c.Profiles.insert_or_assign(std::move(name), std::move(members));
    }
    if (r.failed() || !r.done()) return base::Error("prepared catalog is damaged");
    return c;
}

}  // namespace trovane::catalog
