/*
 * Rewrites a tool's arguments into a line QCommandLineParser can read, and converts its answers
 * back into local 8-bit strings. Options must be added before parsing, because the rewriting looks
 * up how many of the following arguments belong to an option. Parsing leaves its state in the
 * parser object, and the query methods answer from there. A refused line is explained by searching
 * the original arguments for the text the user typed.
 */
#include "ToolCommandLine.h"

#include <algorithm>

namespace toolcli {

namespace {

QString Name(std::string_view name)
{
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The argument the parser found no option for, as it was written: "--name", "--name=value", or a
// cluster of single-dash letters holding `name`.
std::string UnknownArgument(const QString& name, const std::vector<std::string>& args)
{
    const std::string n = name.toLocal8Bit().toStdString();
    for (const std::string& arg : args)
        if (arg == "--" + n || arg.starts_with("--" + n + "=") || arg == "-" + n)
            return arg;
    // Clusters come second, so that an argument spelling the option exactly wins over one that
    // merely contains its letter.
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find(n) != std::string::npos)
            return arg;
    return "-" + n;
}

} // namespace

void ToolCommandLine::Add(std::span<const OptionSpec> options)
{
    for (const OptionSpec& option : options) {
        // The copy still points to the caller's name text, which has to outlive this object.
        m_options.push_back(option);
        m_parser.addOption(option.arity == Arity::Flag
                               ? QCommandLineOption(Name(option.name))
                               : QCommandLineOption(Name(option.name), QString(), QStringLiteral("value")));
    }
}

const OptionSpec* ToolCommandLine::Find(std::string_view name) const
{
    const auto it = std::find_if(m_options.begin(), m_options.end(),
                                 [&](const OptionSpec& o) { return name == o.name; });
    // The pointer leads into m_options, so a later Add may invalidate it.
    return it == m_options.end() ? nullptr : &*it;
}

bool ToolCommandLine::Parse(const std::vector<std::string>& args, std::string& error)
{
    // The parser takes one value an option; an option of two values gives it as two options of one.
    QStringList line{QStringLiteral("tool")};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--x=1" is not found here, as the name looked up is "x=1"; it goes on as one argument
        // and the parser splits it.
        const OptionSpec* option = arg.starts_with("--") ? Find(std::string_view(arg).substr(2)) : nullptr;
        if (arg == "--") {
            // Starts at the "--" itself, so the parser sees it and takes what follows as
            // positional.
            for (; i < args.size(); ++i)
                line << QString::fromLocal8Bit(args[i]);
            break;
        }
        line << QString::fromLocal8Bit(arg);
        if (!option || option->arity == Arity::Flag)
            continue;
        // "--d A B" becomes "--d A --d B", which Values returns as A, B.
        if (option->arity == Arity::TwoValues && i + 2 < args.size()) {
            line << QString::fromLocal8Bit(args[i + 1]) << QString::fromLocal8Bit(arg)
                 << QString::fromLocal8Bit(args[i + 2]);
            i += 2;
        } else if (option->arity == Arity::OneValue && i + 1 < args.size()) {
            line << QString::fromLocal8Bit(args[++i]);
        } else {
            error = "option " + arg + (option->arity == Arity::TwoValues ? " needs two values" : " needs a value");
            return false;
        }
    }
    if (!m_parser.parse(line)) {
        error = Refusal(args);
        return false;
    }
    // "--d=A" passes the loop above with a single value, so an odd count is caught here.
    for (const OptionSpec& option : m_options)
        if (option.arity == Arity::TwoValues && Values(option.name).size() % 2) {
            error = std::string("option --") + option.name + " needs two values";
            return false;
        }
    return true;
}

std::string ToolCommandLine::Refusal(const std::vector<std::string>& args) const
{
    if (!m_parser.unknownOptionNames().isEmpty())
        return "unknown option \"" + UnknownArgument(m_parser.unknownOptionNames().front(), args) + "\"";
    return m_parser.errorText().toLocal8Bit().toStdString();
}

bool ToolCommandLine::IsSet(std::string_view name) const
{
    return m_parser.isSet(Name(name));
}

std::vector<std::string> ToolCommandLine::Values(std::string_view name) const
{
    std::vector<std::string> out;
    for (const QString& value : m_parser.values(Name(name)))
        out.push_back(value.toLocal8Bit().toStdString());
    return out;
}

std::string ToolCommandLine::Value(std::string_view name) const
{
    const QStringList values = m_parser.values(Name(name));
    return values.isEmpty() ? std::string() : values.back().toLocal8Bit().toStdString();
}

std::vector<std::string> ToolCommandLine::Positional() const
{
    std::vector<std::string> out;
    for (const QString& value : m_parser.positionalArguments())
        out.push_back(value.toLocal8Bit().toStdString());
    return out;
}

} // namespace toolcli
