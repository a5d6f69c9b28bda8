/*
 * Pulls a handful of header fields out of a raw message. The header text is split into lines,
 * folded lines are joined to the field before them, and the fields land in a list as lower-case
 * names and trimmed values, in the message's order. The wanted ones are then looked up by name,
 * and helpers take the addresses and the date apart. A field that is absent leaves its members at
 * their defaults.
 */
#include "MailHeaders.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cctype>

namespace dbx {

namespace {

// The header stops at its first empty line; a long one is read only this far.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// "Name <address>", "address (Name)" or a bare address.
void SplitAddress(const std::string& value, std::string& name, std::string& address)
{
    const auto open = value.find('<');
    // The search for ">" starts at the "<", so a ">" earlier in the value cannot pair with it.
    const auto close = value.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) {
        address = Trim(std::string_view(value).substr(open + 1, close - open - 1));
        name = Trim(std::string_view(value).substr(0, open));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        return;
    }
    address = Trim(value);
    name.clear();
}

uint64_t ToFileTime(const std::string& value)
{
    QString text = QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size())).simplified();
    // A trailing comment such as "(UTC)" is cut off before the date is parsed.
    const auto paren = text.indexOf(u'(');
    if (paren > 0)
        text = text.left(paren).trimmed();
    const QDateTime time = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!time.isValid())
        return 0;
    const qint64 ms = time.toMSecsSinceEpoch();
    constexpr qint64 kEpochDifference = 11644473600LL; // seconds from 1601 to 1970
    // A time before 1601 has no FILETIME, and the unsigned result would wrap.
    if (ms < -kEpochDifference * 1000)
        return 0;
    // Milliseconds to units of 100 ns: 1 January 1970 00:00 UTC has ms = 0 and gives
    // 11644473600000 * 10000 = 116444736000000000.
    return static_cast<uint64_t>(ms + kEpochDifference * 1000) * 10000;
}

} // namespace

MailHeaders ReadMailHeaders(std::span<const uint8_t> message)
{
    const std::string_view text(reinterpret_cast<const char*>(message.data()), std::min(message.size(), kMaxHeaderBytes));
    // Unfolded fields: a line that begins with a blank continues the one before.
    std::vector<std::pair<std::string, std::string>> fields;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
            fields.back().second += ' ';
            fields.back().second += Trim(line);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        fields.emplace_back(Trim(name), Trim(line.substr(colon + 1)));
    }
    MailHeaders headers;
    // Gives the earliest field of that name, so a repeated header does not replace it.
    auto first = [&](std::string_view name) -> const std::string* {
        for (const auto& [key, value] : fields)
            if (key == name)
                return &value;
        return nullptr;
    };
    if (const auto* v = first("subject"))
        headers.subject = *v;
    if (const auto* v = first("message-id"))
        headers.messageId = *v;
    if (const auto* v = first("from"))
        SplitAddress(*v, headers.senderName, headers.senderAddress);
    if (const auto* v = first("to")) {
        // Without a comma this is npos, and substr then takes the whole value.
        const auto comma = v->find(',');
        SplitAddress(v->substr(0, comma), headers.receiverName, headers.receiverAddress);
    }
    if (const auto* v = first("date"))
        headers.date = ToFileTime(*v);
    return headers;
}

} // namespace dbx
