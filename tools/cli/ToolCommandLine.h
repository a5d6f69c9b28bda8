// The command line of a developer tool, read by QCommandLineParser: options by name, each a flag or
// taking one value or two ("--split-dates FROM TO"), positional arguments anywhere between them, and
// a refusal that names the argument as the user wrote it.
#pragma once

#include <QCommandLineParser>
#include <charconv>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace toolcli {

enum class Arity { Flag, OneValue, TwoValues };

struct OptionSpec {
    const char* name; // without the dashes
    Arity arity = Arity::Flag;
};

class ToolCommandLine {
public:
    void Add(std::span<const OptionSpec> options);

    // Reads the arguments after the program's (and the command's) name; false with `error` when the
    // line is refused: "unknown option "--x"" (as written, also "--x=1" or "-x"), "option --x needs a
    // value", "option --x needs two values", or the parser's own text.
    bool Parse(const std::vector<std::string>& args, std::string& error);

    bool IsSet(std::string_view name) const;
    // Every value given to the option, in the order given (an option of two values gives them in
    // pairs); Value is the last one, or an empty string when the option was not given.
    std::vector<std::string> Values(std::string_view name) const;
    std::string Value(std::string_view name) const;
    std::vector<std::string> Positional() const;

private:
    const OptionSpec* Find(std::string_view name) const;
    std::string Refusal(const std::vector<std::string>& args) const;

    QCommandLineParser m_parser;
    std::vector<OptionSpec> m_options;
};

// A whole number in decimal digits only (no sign, space or base prefix), within the type's range.
template <typename Int>
bool ParseNumber(std::string_view text, Int& out)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && text.front() != '-' && ec == std::errc() && ptr == end;
}

// Reads every value given to the option `name` as a whole number that `valid` accepts, the last one
// into `out` (left as it is when the option was not given); false when a value is not one.
template <typename Int, typename Valid>
bool ReadNumbers(const ToolCommandLine& line, std::string_view name, Int& out, Valid valid)
{
    for (const std::string& value : line.Values(name))
        if (!ParseNumber(value, out) || !valid(out))
            return false;
    return true;
}

} // namespace toolcli
