#include "base/duration.h"

#include <cstdint>
#include <limits>

#include "base/text.h"

namespace trovane::base {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |min int64|

Error invalid(std::string_view orig) {
    return Error("invalid duration " + Quote(orig));
}

// leadingInt consumes [0-9]*; false on overflow past 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
    x = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (x > kLimit / 10) return false;
        x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (x > kLimit) return false;
    }
    s.remove_prefix(i);
    return true;
}

// leadingFraction consumes [0-9]*, keeping as many digits as fit; later
// digits only lose precision.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
    x = 0;
    scale = 1;
    bool overflow = false;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (overflow) continue;
        if (x > (kLimit - 1) / 10) {
            overflow = true;
            continue;
        }
        std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (y > kLimit) {
            overflow = true;
            continue;
        }
        x = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

std::uint64_t unitOf(std::string_view u) {
    if (u == "ns") return 1;
    if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;
    if (u == "ms") return 1000 * 1000;
    if (u == "s") return 1000 * 1000 * 1000;
    if (u == "m") return std::uint64_t{60} * 1000 * 1000 * 1000;
    if (u == "h") return std::uint64_t{3600} * 1000 * 1000 * 1000;
    return 0;
}

bool isDigitOrDot(char c) {
    return c == '.' || (c >= '0' && c <= '9');
}

// fmtFrac appends, reversed, the fraction of v / 10^prec (".25", without
// trailing zeros, nothing at all when zero) and returns v / 10^prec.
std::uint64_t fmtFrac(std::string& rev, std::uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        auto digit = static_cast<char>(v % 10);
        print = print || digit != 0;
        if (print) rev.push_back(static_cast<char>('0' + digit));
        v /= 10;
    }
    if (print) rev.push_back('.');
    return v;
}

void fmtInt(std::string& rev, std::uint64_t v) {
    do {
        rev.push_back(static_cast<char>('0' + v % 10));
        v /= 10;
    } while (v > 0);
}

}  // namespace

Expected<Duration> ParseDuration(std::string_view text) {
    const std::string_view orig = text;
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return Duration{0};
    if (s.empty()) return invalid(orig);

    std::uint64_t total = 0;
    while (!s.empty()) {
        if (!isDigitOrDot(s[0])) return invalid(orig);

        std::uint64_t whole = 0;
        std::size_t before = s.size();
        if (!leadingInt(s, whole)) return invalid(orig);
        bool pre = s.size() != before;

        std::uint64_t frac = 0;
        double scale = 1;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            before = s.size();
            leadingFraction(s, frac, scale);
            post = s.size() != before;
        }
        if (!pre && !post) return invalid(orig);  // ".s", "-.s"

        std::size_t i = 0;
        while (i < s.size() && !isDigitOrDot(s[i]))
            ++i;
        if (i == 0) return Error("missing unit in duration " + Quote(orig));
        std::string_view u = s.substr(0, i);
        s.remove_prefix(i);
        std::uint64_t unit = unitOf(u);
        if (unit == 0) return Error("unknown unit " + Quote(u) + " in duration " + Quote(orig));

        if (whole > kLimit / unit) return invalid(orig);
        std::uint64_t v = whole * unit;
        if (frac > 0) {
            // double keeps fractions of hours exact to the nanosecond
            v += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
            if (v > kLimit) return invalid(orig);
        }
        total += v;
        if (total > kLimit) return invalid(orig);
    }
    if (neg) return Duration{static_cast<std::int64_t>(0 - total)};
    if (total > kLimit - 1) return invalid(orig);
    return Duration{static_cast<std::int64_t>(total)};
}

std::string FormatDuration(Duration d) {
    const std::int64_t n = d.count();
    std::uint64_t u = static_cast<std::uint64_t>(n);
    const bool neg = n < 0;
    if (neg) u = 0 - u;

    // Built backwards, then reversed: digits come out least significant first.
    std::string rev;
    constexpr std::uint64_t kSecond = 1000 * 1000 * 1000;
    if (u < kSecond) {
        if (u == 0) return "0s";
        rev.push_back('s');
        int prec = 0;
        if (u < 1000) {
            rev.push_back('n');
        } else if (u < 1000 * 1000) {
            prec = 3;
            rev += "\xb5\xc2";  // µ, reversed
        } else {
            prec = 6;
            rev.push_back('m');
        }
        u = fmtFrac(rev, u, prec);
        fmtInt(rev, u);
    } else {
        rev.push_back('s');
        u = fmtFrac(rev, u, 9);
        fmtInt(rev, u % 60);
        u /= 60;
        if (u > 0) {
            rev.push_back('m');
            fmtInt(rev, u % 60);
            u /= 60;
            // hours are the largest unit: days vary in length
            if (u > 0) {
                rev.push_back('h');
                fmtInt(rev, u);
            }
        }
    }
    if (neg) rev.push_back('-');
    return std::string(rev.rbegin(), rev.rend());
}

Duration Round(Duration d, Duration unit) {
    const std::int64_t n = d.count();
    const std::int64_t m = unit.count();
    if (m <= 0) return d;
    std::int64_t r = n % m;
    auto lessThanHalf = [](std::int64_t x, std::int64_t y) {
        return static_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(x) < static_cast<std::uint64_t>(y);
    };
    std::int64_t out = 0;
    if (n < 0) {
        r = -r;
        if (lessThanHalf(r, m)) return Duration{n + r};
        if (__builtin_sub_overflow(n, m - r, &out)) return Duration::min();
        return Duration{out};
    }
    if (lessThanHalf(r, m)) return Duration{n - r};
    if (__builtin_add_overflow(n, m - r, &out)) return Duration::max();
    return Duration{out};
}

}  // namespace trovane::base
