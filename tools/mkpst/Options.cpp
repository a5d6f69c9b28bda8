// mkpst: the command line.
#include <algorithm>
#include <charconv>
#include <limits>

#include "CodePage.h"
#include "ItemFiles.h"
#include "MailboxPlan.h"

namespace mkpst {

namespace {

template <typename Int>
bool ParseNumber(const std::string& text, Int& out)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// A code page that holds text in single bytes or byte sequences: known to the code page table and
// none of the UTF-16 and UTF-32 ones.
bool IsEightBitCodePage(uint32_t codePage)
{
    return codepage::IconvName(codePage) != nullptr && codePage != codepage::kUtf16Le &&
           codePage != codepage::kUtf16Le + 1 && codePage != 12000 && codePage != 12001;
}

} // namespace

std::string_view FormatName(pstwriter::Format format)
{
    switch (format) {
    case pstwriter::Format::Ansi: return "ansi";
    case pstwriter::Format::Unicode4k: return "unicode4k";
    case pstwriter::Format::Unicode: break;
    }
    return "unicode";
}

std::string_view CryptName(pstwriter::Crypt crypt)
{
    switch (crypt) {
    case pstwriter::Crypt::None: return "none";
    case pstwriter::Crypt::Cyclic: return "cyclic";
    case pstwriter::Crypt::Permute: break;
    }
    return "permute";
}

bool ParseCommandLine(const std::vector<std::string>& args, Options& o, std::string& error)
{
    GenerateOptions generate;
    bool messages = false, attachments = false, seed = false, deleteGiven = false, codePageGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--via-library") {
            o.viaLibrary = true;
            continue;
        }
        const bool takesValue = arg == "--out" || arg == "--append" || arg == "--format" || arg == "--crypt" || arg == "--spec" ||
                                arg == "--messages" || arg == "--attachments" || arg == "--seed" ||
                                arg == "--delete" || arg == "--manifest" || arg == "--code-page" ||
                                arg == "--msg-dir" || arg == "--file-types";
        if (!takesValue) {
            error = "unknown option \"" + arg + "\"";
            return false;
        }
        if (i + 1 >= args.size()) {
            error = "option " + arg + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        auto count = [&](int& out) {
            if (!ParseNumber(value, out) || out < 0) {
                error = "option " + arg + " needs a whole number, not \"" + value + "\"";
                return false;
            }
            return true;
        };
        if (arg == "--out") {
            o.out = value;
        } else if (arg == "--msg-dir") {
            o.msgDir = value;
        } else if (arg == "--file-types") {
            o.fileTypes.clear();
            size_t at = 0;
            while (at <= value.size()) {
                const size_t end = std::min(value.find(',', at), value.size());
                const std::string type = value.substr(at, end - at);
                if (!IsItemFileType(type)) {
                    error = "unknown item file type \"" + type + "\" (msg, eml, eml-cp, rtf or html)";
                    return false;
                }
                o.fileTypes.push_back(type);
                at = end + 1;
            }
        } else if (arg == "--append") {
            o.append = value;
        } else if (arg == "--manifest") {
            o.manifest = value;
        } else if (arg == "--spec") {
            o.spec = value;
        } else if (arg == "--format") {
            if (value == "unicode") o.store.format = pstwriter::Format::Unicode;
            else if (value == "ansi") o.store.format = pstwriter::Format::Ansi;
            else if (value == "unicode4k") o.store.format = pstwriter::Format::Unicode4k;
            else {
                error = "unknown format \"" + value + "\" (unicode, ansi or unicode4k)";
                return false;
            }
        } else if (arg == "--crypt") {
            if (value == "none") o.store.crypt = pstwriter::Crypt::None;
            else if (value == "permute") o.store.crypt = pstwriter::Crypt::Permute;
            else if (value == "cyclic") o.store.crypt = pstwriter::Crypt::Cyclic;
            else {
                error = "unknown encoding \"" + value + "\" (none, permute or cyclic)";
                return false;
            }
        } else if (arg == "--code-page") {
            codePageGiven = true;
            if (!ParseNumber(value, o.store.ansiCodePage) || !IsEightBitCodePage(o.store.ansiCodePage)) {
                error = "option --code-page needs an 8-bit code page known here, not \"" + value + "\"";
                return false;
            }
        } else if (arg == "--messages") {
            messages = true;
            if (!count(generate.messages))
                return false;
        } else if (arg == "--attachments") {
            attachments = true;
            if (!count(generate.attachments))
                return false;
        } else if (arg == "--delete") {
            deleteGiven = true;
            if (!count(o.deleteCount))
                return false;
        } else if (arg == "--seed") {
            seed = true;
            if (!ParseNumber(value, generate.seed)) {
                error = "option --seed needs a whole number, not \"" + value + "\"";
                return false;
            }
        }
    }
    if (o.out.empty() == o.append.empty() && !(o.out.empty() && !o.msgDir.empty())) {
        error = o.out.empty() ? "missing --out FILE (or --append FILE, or --msg-dir DIR)"
                              : "--out and --append do not go together";
        return false;
    }
    if (!o.fileTypes.empty() && o.msgDir.empty()) {
        error = "--file-types goes with --msg-dir";
        return false;
    }
    if (o.fileTypes.empty())
        o.fileTypes.push_back("msg");
    if (!o.manifest.empty() && o.out.empty() && o.append.empty()) {
        error = "--manifest goes with --out or --append (it lists what went into the store)";
        return false;
    }
    const bool formatGiven = std::find(args.begin(), args.end(), "--format") != args.end() ||
                             std::find(args.begin(), args.end(), "--crypt") != args.end();
    if (!o.append.empty() && formatGiven) {
        error = "--append keeps the store's own format and encoding";
        return false;
    }
    if (codePageGiven && o.store.format != pstwriter::Format::Ansi) {
        error = "--code-page goes with --format ansi (a Unicode store holds its texts as UTF-16)";
        return false;
    }
    if (o.viaLibrary && (!o.append.empty() || o.store.format == pstwriter::Format::Unicode4k ||
                         o.store.crypt != pstwriter::Crypt::Permute)) {
        error = "--via-library writes new Unicode or ANSI stores with permuted blocks only";
        return false;
    }
    if (o.viaLibrary && codePageGiven && o.store.ansiCodePage != 1252) {
        error = "--via-library writes ANSI text in code page 1252";
        return false;
    }
    if (!o.spec.empty() && messages) {
        error = "--spec and --messages do not go together";
        return false;
    }
    if (!messages && (attachments || seed || deleteGiven)) {
        error = "--attachments, --seed and --delete go with --messages (a description marks its deleted items "
                "with \"delete\": true)";
        return false;
    }
    if (messages) {
        generate.deleteCount = o.deleteCount;
        o.generate = generate;
    }
    return true;
}

} // namespace mkpst
