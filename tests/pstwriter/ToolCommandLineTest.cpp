// The developer tools' command-line reader: values in order, options of two values, positional
// arguments between options, and refusals that name the argument as the user wrote it.
#include <gtest/gtest.h>

#include "ToolCommandLine.h"

namespace toolclitest {

using toolcli::Arity;

namespace {

// An entry without an arity is a plain flag. "split-months" is left out on purpose, as a test asks
// for an undeclared name.
constexpr toolcli::OptionSpec kOptions[] = {
    {"json"}, {"dest", Arity::OneValue}, {"uncheck", Arity::OneValue}, {"split-dates", Arity::TwoValues}};

std::vector<std::string> Words(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }

} // namespace

TEST(ToolCommandLine, ReadsValuesPairsAndPositionalArguments)
{
    toolcli::ToolCommandLine line;
    line.Add(kOptions);
    std::string error;
    // Values given as "--uncheck A" and "--uncheck=B" collect in order. "--dest" swallows the
    // second "--json", so the flag is set by the first one alone. The bare "--" is dropped, and
    // the "--dest" after it becomes positional instead of an option lacking its value.
    ASSERT_TRUE(line.Parse(Words({"FILE", "--uncheck", "A", "--split-dates", "2024-01-01", "2024-02-28", "--json",
                                  "--uncheck=B", "--dest", "--json", "NID", "--", "--dest"}),
                           error))
        << error;
    EXPECT_TRUE(line.IsSet("json"));
    EXPECT_EQ(line.Values("uncheck"), Words({"A", "B"}));
    EXPECT_EQ(line.Values("split-dates"), Words({"2024-01-01", "2024-02-28"}));
    EXPECT_EQ(line.Value("dest"), "--json"); // a value is taken as it stands
    EXPECT_EQ(line.Positional(), Words({"FILE", "NID", "--dest"}));
    // Asking for an undeclared option is no error: it reads as unset and empty.
    EXPECT_FALSE(line.IsSet("split-months"));
    EXPECT_EQ(line.Value("split-months"), "");
}

TEST(ToolCommandLine, RefusalsNameTheArgument)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Each text need only occur within the message. The "=" form supplies one value and does not
    // take the next word as the second, so "--split-dates=2024-01-01" is refused even with a date
    // following. A flag given a value must be refused with its name.
    for (const Case& c : {
             Case{Words({"FILE", "--bogus"}), "unknown option \"--bogus\""},
             Case{Words({"FILE", "--bogus=1"}), "unknown option \"--bogus=1\""},
             Case{Words({"FILE", "-x"}), "unknown option \"-x\""},
             Case{Words({"FILE", "--dest"}), "option --dest needs a value"},
             Case{Words({"FILE", "--split-dates", "2024-01-01"}), "option --split-dates needs two values"},
             Case{Words({"FILE", "--split-dates=2024-01-01", "2024-02-28"}), "option --split-dates needs two values"},
             Case{Words({"FILE", "--json=1"}), "json"},
         }) {
        SCOPED_TRACE(c.error);
        // A new reader for each case keeps options parsed earlier from affecting the next refusal.
        toolcli::ToolCommandLine line;
        line.Add(kOptions);
        std::string error;
        EXPECT_FALSE(line.Parse(c.args, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(ToolCommandLine, NumbersAreDecimalDigitsOnly)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Signs, a hex prefix, a leading space and empty text are refused. 99999999999 is all digits
    // but exceeds a 32-bit int's 2147483647, so it must fail rather than wrap.
    for (const Case& c : {Case{"42", true, 42}, Case{"0", true, 0}, Case{"-1", false, 0}, Case{"+1", false, 0},
                          Case{"0x10", false, 0}, Case{" 1", false, 0}, Case{"", false, 0},
                          Case{"99999999999", false, 0}}) {
        SCOPED_TRACE(c.text);
        int value = 0;
        EXPECT_EQ(toolcli::ParseNumber(c.text, value), c.ok);
        // After a refusal the output is not checked, so the test promises nothing about what it
        // holds.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

} // namespace toolclitest
