/*
 * Tables of inputs and expected results pin down ParseDuration, FormatDuration and Round at
 * nanosecond precision, out to both ends of the 64-bit range. Parsing is checked by value for good
 * text and by exact message for bad text. Formatting is checked by exact string, then its output
 * goes back through the parser, so a change to the spelling on one side has to be matched on the
 * other. Results are compared through count(), which makes a mismatch print as plain integers.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace trovane::base {
namespace {

using namespace std::chrono_literals;

// The limits lie about 292 years either side of zero. They are not symmetric: the magnitude of
// kMin is one more than kMax, so code that parses or formats a magnitude first and applies the
// sign later needs room for 9223372036854775808.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ParseDuration, AcceptsSignedUnitSequences) {
    struct Case {
        std::string in;
        Duration want;
    };
    // Several rows guard precision. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
    // whole numbers must stay integers. The fraction 0.3333333333333333333h is just under
    // 1200000000000ns, yet 20min is expected, so exact truncation would come out 1ns short. Both
    // code points for micro, U+00B5 and U+03BC, are accepted, and units may come in any order, as
    // 10.5s4m shows.
    const std::vector<Case> cases = {
        {"0", 0ns},
        {"-0", 0ns},
        {"+0", 0ns},
        {"5s", 5s},
        {"-5s", -5s},
        {"+5s", 5s},
        {"30m", 30min},
        {"16h", 16h},
        {"5.6s", 5600ms},
        {"5.s", 5s},
        {".5s", 500ms},
        {"1.004s", 1004ms},
        {"100.00100s", 100001ms},
        {"10ns", 10ns},
        {"11us", 11us},
        {"12\u00b5s", 12us},
        {"12\u03bcs", 12us},
        {"13ms", 13ms},
        {"1.5h", 90min},
        {"3h30m", 210min},
        {"10.5s4m", 4min + 10500ms},
        {"-2m3.4s", -(2min + 3400ms)},
        {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
        {"39h9m14.425s", 39h + 9min + 14425ms},
        {"0.3333333333333333333h", 20min},
        {"0.830103483285477580700h", 49min + 48s + 372539827ns},
        {"9007199254740993ns", Duration{(std::int64_t{1} << 53) + 1}},
        {"9223372036854775807ns", Duration{kMax}},
        {"9223372036854775.807us", Duration{kMax}},
        {"9223372036s854ms775us807ns", Duration{kMax}},
        {"-9223372036854775808ns", Duration{kMin}},
        {"-9223372036854775.808us", Duration{kMin}},
    };
    for (const auto& c : cases) {
        auto got = ParseDuration(c.in);
        // The ASSERT guards the dereference on the next line and ends the test at the first
        // rejected input, so later rows do not run.
        ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().what();
        EXPECT_EQ(got->count(), c.want.count()) << c.in;
    }
}

TEST(ParseDuration, RejectsWithQuotedText) {
    struct Case {
        std::string in;
        std::string want;
    };
    // A unit runs up to the next digit or dot, so "1 s" has the unit " s", and in "1.1.1s" the
    // second dot leaves the unit empty. The bare "0" is accepted without a unit, but "00" is not.
    // Overflow has the general message: 3000000h is 1.08e19ns, above the limit of about 9.22e18.
    // In 9223372036854ms775us808ns the terms fit one by one and only the sum goes past kMax, by
    // 1ns, so the running total must be checked too.
    const std::vector<Case> cases = {
        {"", R"(invalid duration "")"},
        {"-", R"(invalid duration "-")"},
        {"s", R"(invalid duration "s")"},
        {".", R"(invalid duration ".")"},
        {"-.s", R"(invalid duration "-.s")"},
        {" 1s", R"(invalid duration " 1s")"},
        {"1", R"(missing unit in duration "1")"},
        {"00", R"(missing unit in duration "00")"},
        {"1.1.1s", R"(missing unit in duration "1.1.1s")"},
        {"1x", R"(unknown unit "x" in duration "1x")"},
        {"1d", R"(unknown unit "d" in duration "1d")"},
        {"1 s", R"(unknown unit " s" in duration "1 s")"},
        {"1S", R"(unknown unit "S" in duration "1S")"},
        {"2h\n", R"(unknown unit "h\n" in duration "2h\n")"},
        {"3000000h", R"(invalid duration "3000000h")"},
        {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
        {"9223372036854775.808us", R"(invalid duration "9223372036854775.808us")"},
        {"9223372036854ms775us808ns", R"(invalid duration "9223372036854ms775us808ns")"},
        {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
        {"99999999999999999999s", R"(invalid duration "99999999999999999999s")"},
    };
    for (const auto& c : cases) {
        auto got = ParseDuration(c.in);
        ASSERT_FALSE(got.ok()) << c.in;
        EXPECT_EQ(got.error().what(), c.want);
    }
}

TEST(FormatDuration, CompactUnitForm) {
    struct Case {
        Duration in;
        std::string want;
    };
    // Below one second the largest unit that gives a whole part of at least 1 is used, so
    // 999999999ns stays in ms. From one second up the form is hours, minutes and seconds, and
    // zeros after the leading unit are kept: 1h gives 1h0m0s. The kMin row fails if the value is
    // simply negated, because its positive counterpart does not fit.
    const std::vector<Case> cases = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {999ns, "999ns"},
        {1100ns, "1.1\u00b5s"},
        {1500ns, "1.5\u00b5s"},
        {2200us, "2.2ms"},
        {250ms, "250ms"},
        {999999999ns, "999.999999ms"},
        {1s, "1s"},
        {3300ms, "3.3s"},
        {2500ms, "2.5s"},
        {45s, "45s"},
        {61s, "1m1s"},
        {30min, "30m0s"},
        {1h, "1h0m0s"},
        {4min + 5s + 1ms, "4m5.001s"},
        {1h + 2min + 3500ms, "1h2m3.5s"},
        {8min + 1ns, "8m0.000000001s"},
        {-1ns, "-1ns"},
        {-1500ms, "-1.5s"},
        {-30min, "-30m0s"},
        {Duration{kMax}, "2562047h47m16.854775807s"},
        {Duration{kMin}, "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
}

TEST(FormatDuration, ParsesBack) {
    // The values cover both output forms, both signs and both limits. 1500ns matters because it is
    // written with the micro sign, which the parser must then read.
    for (Duration d :
         std::initializer_list<Duration>{0ns, 1ns, 1500ns, 250ms, 2500ms, 61s, 30min, 1h + 2min + 3500ms,
                                         -1500ms, Duration{kMax}, Duration{kMin}}) {
        auto back = ParseDuration(FormatDuration(d));
        ASSERT_TRUE(back.ok()) << FormatDuration(d);
        EXPECT_EQ(back->count(), d.count());
    }
}

TEST(Round, NearestMultipleHalfAwayFromZero) {
    const Duration d = 1h + 15min + 30s + 918273645ns;
    struct Case {
        Duration d, unit, want;
    };
    // A unit of zero or less returns the value unchanged. With 2ns, d ends in an odd 645, an exact
    // tie, and moves away from zero to 646. With 2h, 1h15m30.9s is past the halfway point of 1h
    // and becomes 2h. For kMax - 1 the next full second is 9223372037s, beyond the range, so the
    // result is kMax rather than a wrapped negative number.
    const std::vector<Case> cases = {
        {d, 0ns, d},
        {d, -1s, d},
        {d, 1ns, d},
        {d, 2ns, d + 1ns},
        {d, 1us, 1h + 15min + 30s + 918274us},
        {d, 1ms, 1h + 15min + 30s + 918ms},
        {d, 1s, 1h + 15min + 31s},
        {d, 2s, 1h + 15min + 30s},
        {d, 1min, 1h + 16min},
        {d, 15min, 1h + 15min},
        {d, 1h, 1h},
        {d, 2h, 2h},
        {-d, 1s, -(1h + 15min + 31s)},
        {-d, 2h, -2h},
        {1500ms, 1s, 2s},
        {-1500ms, 1s, -2s},
        {1499ms, 1s, 1s},
        {Duration{kMax}, 1ns, Duration{kMax}},
        {Duration{kMax}, 2h, Duration{kMax}},  // would overflow: saturates
        {Duration{kMin}, 2h, Duration{kMin}},
        {Duration{kMax - 1}, 1s, Duration{kMax}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Round(c.d, c.unit).count(), c.want.count())
            << FormatDuration(c.d) << " to " << FormatDuration(c.unit);
    }
}

}  // namespace
}  // namespace trovane::base
