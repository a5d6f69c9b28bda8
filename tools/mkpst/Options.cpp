// mkpst: the command line, read by the tools' QCommandLineParser reader (ToolCommandLine.h): a table
// of the options that take a value, each with the function that applies it, then the checks of what
// goes together.
#include <algorithm>

#include "CodePage.h"
#include "ItemFiles.h"
#include "MailboxPlan.h"
#include "ToolCommandLine.h"

namespace mkpst {

namespace {

using toolcli::ParseNumber;

// A code page that holds text in single bytes or byte sequences: known to the code page table and
// none of the UTF-16 and UTF-32 ones.
bool IsEightBitCodePage(uint32_t codePage)
{
    // IconvName returning null means the code page table has no entry, so an unknown number is
    // refused here. The four comparisons then refuse wide encodings even where the table does know
    // them.
    return codepage::IconvName(codePage) != nullptr && codePage != codepage::kUtf16Le &&
           codePage != codepage::kUtf16Le + 1 && codePage != 12000 && codePage != 12001;
}

// What the options give, with which of them were given.
struct ParsedLine {
    // The reference makes the apply functions write straight into the caller's Options, so after a
    // failed parse the caller's object may already hold the values applied before the bad one.
    explicit ParsedLine(Options& options) : o(options) {}
    Options& o;
    // Collected here first and copied into Options by CheckCombination only when --messages was
    // given, because main takes a filled Options::generate as the request to generate a mailbox.
    GenerateOptions generate;
    // Presence is kept apart from the value, since the value alone cannot tell: "--messages 0" is
    // given and still counts as given, although the number is zero.
    bool messages = false, attachments = false, seed = false, deleteGiven = false, codePageGiven = false;
};

// Applies one value of `option` ("--out"); false with a message when the value is bad.
using ApplyValue = bool (*)(const std::string& option, const std::string& value, ParsedLine& line, std::string& error);

struct ValueOption {
    const char* name; // without the dashes
    ApplyValue apply;
};

// The field is a template argument, so each instantiation is a plain function that fits ApplyValue
// and can stand in the constant table. It accepts any text. An empty value is stored as it is, and
// CheckCombination then treats that option as missing, because it tests these fields with empty().
template <std::string Options::*Field>
bool ApplyText(const std::string&, const std::string& value, ParsedLine& line, std::string&)
{
    line.o.*Field = value;
    return true;
}

// Shared by the three counting options. Zero is accepted and a negative number is refused even
// when it parses. `out` may have been changed when this returns false, so a caller must not use it
// after a failure.
bool ApplyCount(const std::string& option, const std::string& value, int& out, std::string& error)
{
    if (!ParseNumber(value, out) || out < 0) {
        error = "option " + option + " needs a whole number, not \"" + value + "\"";
        return false;
    }
    return true;
}

bool ApplyMessages(const std::string& option, const std::string& value, ParsedLine& line, std::string& error)
{
    line.messages = true;
    return ApplyCount(option, value, line.generate.messages, error);
}

bool ApplyAttachments(const std::string& option, const std::string& value, ParsedLine& line, std::string& error)
{
    line.attachments = true;
    return ApplyCount(option, value, line.generate.attachments, error);
}

bool ApplyDelete(const std::string& option, const std::string& value, ParsedLine& line, std::string& error)
{
    line.deleteGiven = true;
    return ApplyCount(option, value, line.o.deleteCount, error);
}

// Splits the value at commas and checks each piece. "msg,rtf" has size 7: the first round takes 0
// to 3 ("msg") and moves to 4, the second takes 4 to 7 ("rtf") and moves to 8, which ends the
// loop. The order given is kept, and so are repeated types.
bool ApplyFileTypes(const std::string&, const std::string& value, ParsedLine& line, std::string& error)
{
    // A second --file-types replaces the list of the first instead of adding to it.
    line.o.fileTypes.clear();
    size_t at = 0;
    // The comparison includes size() itself, so an empty value, or the empty piece after a
    // trailing comma, still goes through the type check instead of being dropped silently.
    while (at <= value.size()) {
        // find gives npos when no comma is left; min brings that down to the end of the value, so
        // that the last piece has a proper length and `at` can pass the end.
        const size_t end = std::min(value.find(',', at), value.size());
        const std::string type = value.substr(at, end - at);
        if (!IsItemFileType(type)) {
            error = "unknown item file type \"" + type + "\" (msg, eml, eml-cp, rtf or html)";
            return false;
        }
        line.o.fileTypes.push_back(type);
        at = end + 1;
    }
    return true;
}

// The match is exact, so "Unicode" with a capital is refused. The format in Options stays
// untouched when the value is unknown.
bool ApplyFormat(const std::string&, const std::string& value, ParsedLine& line, std::string& error)
{
    if (value == "unicode")
        line.o.store.format = pstwriter::Format::Unicode;
    else if (value == "ansi")
        line.o.store.format = pstwriter::Format::Ansi;
    else if (value == "unicode4k")
        line.o.store.format = pstwriter::Format::Unicode4k;
    else {
        error = "unknown format \"" + value + "\" (unicode, ansi or unicode4k)";
        return false;
    }
    return true;
}

bool ApplyCrypt(const std::string&, const std::string& value, ParsedLine& line, std::string& error)
{
    if (value == "none")
        line.o.store.crypt = pstwriter::Crypt::None;
    else if (value == "permute")
        line.o.store.crypt = pstwriter::Crypt::Permute;
    else if (value == "cyclic")
        line.o.store.crypt = pstwriter::Crypt::Cyclic;
    else {
        error = "unknown encoding \"" + value + "\" (none, permute or cyclic)";
        return false;
    }
    return true;
}

// Only the code page itself is judged here. Whether it fits the store format is left to
// CheckCombination, which runs when every option has been applied.
bool ApplyCodePage(const std::string&, const std::string& value, ParsedLine& line, std::string& error)
{
    line.codePageGiven = true;
    if (!ParseNumber(value, line.o.store.ansiCodePage) || !IsEightBitCodePage(line.o.store.ansiCodePage)) {
        error = "option --code-page needs an 8-bit code page known here, not \"" + value + "\"";
        return false;
    }
    return true;
}

// Unlike ApplyCount this makes no range check of its own; what ParseNumber accepts for the type of
// the seed field is accepted.
bool ApplySeed(const std::string&, const std::string& value, ParsedLine& line, std::string& error)
{
    line.seed = true;
    if (!ParseNumber(value, line.generate.seed)) {
        error = "option --seed needs a whole number, not \"" + value + "\"";
        return false;
    }
    return true;
}

// The options that take a value, in the order their values are applied.
constexpr ValueOption kValueOptions[] = {
    {"out", ApplyText<&Options::out>},
    {"append", ApplyText<&Options::append>},
    {"manifest", ApplyText<&Options::manifest>},
    {"spec", ApplyText<&Options::spec>},
    {"msg-dir", ApplyText<&Options::msgDir>},
    {"file-types", ApplyFileTypes},
    {"format", ApplyFormat},
    {"crypt", ApplyCrypt},
    {"code-page", ApplyCodePage},
    {"messages", ApplyMessages},
    {"attachments", ApplyAttachments},
    {"delete", ApplyDelete},
    {"seed", ApplySeed},
};
// The one option without a value, so it stays out of the table. The same constant registers it and
// asks for it, which keeps the two spellings equal.
constexpr const char* kViaLibrary = "via-library";

// The options that do not go together, and what follows from those given.
bool CheckCombination(ParsedLine& line, bool formatGiven, std::string& error)
{
    Options& o = line.o;
    // The tests form one chain, so only the first conflict found is reported, and later tests can
    // count on the earlier ones having passed.
    const char* refusal = nullptr;
    // Equal emptiness means that both or neither were given. Both given is refused; neither given
    // is refused too, unless --msg-dir is there, since writing item files alone needs no store.
    if (o.out.empty() == o.append.empty() && !(o.out.empty() && !o.msgDir.empty()))
        refusal = o.out.empty() ? "missing --out FILE (or --append FILE, or --msg-dir DIR)"
                              : "--out and --append do not go together";
    else if (!o.fileTypes.empty() && o.msgDir.empty())
        refusal = "--file-types goes with --msg-dir";
    else if (!o.manifest.empty() && o.out.empty() && o.append.empty())
        refusal = "--manifest goes with --out or --append (it lists what went into the store)";
    else if (!o.append.empty() && formatGiven)
        refusal = "--append keeps the store's own format and encoding";
    else if (line.codePageGiven && o.store.format != pstwriter::Format::Ansi)
        refusal = "--code-page goes with --format ansi (a Unicode store holds its texts as UTF-16)";
    else if (o.viaLibrary && (!o.append.empty() || o.store.format == pstwriter::Format::Unicode4k ||
                              o.store.crypt != pstwriter::Crypt::Permute))
        refusal = "--via-library writes new Unicode or ANSI stores with permuted blocks only";
    else if (o.viaLibrary && line.codePageGiven && o.store.ansiCodePage != 1252)
        refusal = "--via-library writes ANSI text in code page 1252";
    else if (!o.spec.empty() && line.messages)
        refusal = "--spec and --messages do not go together";
    else if (!line.messages && (line.attachments || line.seed || line.deleteGiven))
        refusal = "--attachments, --seed and --delete go with --messages (a description marks its deleted items "
                "with \"delete\": true)";
    if (refusal) {
        error = refusal;
        return false;
    }
    // The default is filled in after the checks. Set earlier, it would look like a given
    // --file-types and refuse every command line without --msg-dir.
    if (o.fileTypes.empty())
        o.fileTypes.push_back("msg");
    // --delete was parsed into Options and has to be carried over to the generator's own options.
    // Without --messages, o.generate is left as it was.
    if (line.messages) {
        line.generate.deleteCount = o.deleteCount;
        o.generate = line.generate;
    }
    return true;
}

} // namespace

// The inverse of ApplyFormat, so the two must name the formats alike. Unicode leaves the switch
// and shares the final return, which also covers a value outside the enumeration. The view points
// to a literal and stays valid.
std::string_view FormatName(pstwriter::Format format)
{
    switch (format) {
    case pstwriter::Format::Ansi: return "ansi";
    case pstwriter::Format::Unicode4k: return "unicode4k";
    case pstwriter::Format::Unicode: break;
    }
    return "unicode";
}

// The inverse of ApplyCrypt, built like FormatName with "permute" as the shared final return.
std::string_view CryptName(pstwriter::Crypt crypt)
{
    switch (crypt) {
    case pstwriter::Crypt::None: return "none";
    case pstwriter::Crypt::Cyclic: return "cyclic";
    case pstwriter::Crypt::Permute: break;
    }
    return "permute";
}

// The table drives both halves: its names are registered with the parser, and its functions are
// then run on the values found. Values are applied in table order and not in command line order,
// so with two bad values the one whose option comes first in the table is reported.
bool ParseCommandLine(const std::vector<std::string>& args, Options& o, std::string& error)
{
    toolcli::ToolCommandLine line;
    std::vector<toolcli::OptionSpec> options{{kViaLibrary}};
    for (const ValueOption& option : kValueOptions)
        options.push_back({option.name, toolcli::Arity::OneValue});
    line.Add(options);
    if (!line.Parse(args, error))
        return false;
    // The tool takes no bare arguments, so the first one left over is reported as an unknown
    // option.
    if (!line.Positional().empty()) {
        error = "unknown option \"" + line.Positional().front() + "\"";
        return false;
    }
    ParsedLine parsed(o);
    o.viaLibrary = line.IsSet(kViaLibrary);
    for (const ValueOption& option : kValueOptions) {
        const std::string name = std::string("--") + option.name;
        // A repeated option has each of its values applied in turn. For the plain text options the
        // last one stays, but a bad value before it still fails the command line.
        for (const std::string& value : line.Values(option.name))
            if (!option.apply(name, value, parsed, error))
                return false;
    }
    // --format and --crypt count as one here, because both describe a layout that an existing
    // store has already fixed for --append.
    return CheckCombination(parsed, line.IsSet("format") || line.IsSet("crypt"), error);
}

} // namespace mkpst
