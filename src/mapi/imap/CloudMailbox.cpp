#include "CloudMailbox.h"

#include <QCryptographicHash>
#include <charconv>
#include <ctime>

#include "CodePage.h"
#include "Documents.h"
#include "ItemFields.h"
#include "ItemParts.h"
#include "ModifiedUtf7.h"

namespace imap {

namespace {

namespace tag = msgfile::fields::tag;

constexpr uint16_t kMessageFlags = 0x0E07;
constexpr int32_t kFlagRead = 0x1;

void HashBytes(QCryptographicHash& hash, std::span<const uint8_t> bytes)
{
    const uint64_t n = bytes.size();
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(&n), sizeof n));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void HashProps(QCryptographicHash& hash, const std::vector<pstwriter::Property>& props)
{
    for (const pstwriter::Property& p : props) {
        const uint32_t head[2] = {p.id, p.type};
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(head), sizeof head));
        if (p.named) {
            HashBytes(hash, p.named->propertySet);
            const uint64_t lid = p.named->lid ? (uint64_t{1} << 32 | *p.named->lid) : 0;
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&lid), sizeof lid));
            HashBytes(hash, {reinterpret_cast<const uint8_t*>(p.named->name.data()), p.named->name.size() * 2});
        }
        HashBytes(hash, p.data);
    }
}

void HashMessage(QCryptographicHash& hash, const pstwriter::Message& m)
{
    HashProps(hash, m.props);
    for (const pstwriter::Recipient& r : m.recipients) {
        hash.addData("R");
        HashProps(hash, r.props);
    }
    for (const pstwriter::Attachment& a : m.attachments) {
        hash.addData("A");
        HashProps(hash, a.props);
        HashBytes(hash, a.data);
        if (a.embedded) {
            hash.addData("E");
            HashMessage(hash, *a.embedded);
        }
    }
}

bool ControlChar(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

} // namespace

// --- Names, ids and dates

std::u16string CleanFolderName(std::u16string_view name, char delimiter)
{
    std::u16string out;
    for (char16_t c : name) {
        if (ControlChar(c))
            continue;
        // The delimiter would make two levels of one name; "%" and "*" are LIST's wildcards, which
        // servers refuse in a name.
        out += c == static_cast<char16_t>(delimiter) || c == u'%' || c == u'*' ? u'_' : c;
    }
    // Blanks at either end are dropped by some servers: keep names as they come back.
    while (!out.empty() && out.back() == u' ')
        out.pop_back();
    while (!out.empty() && out.front() == u' ')
        out.erase(out.begin());
    if (out.empty())
        out = u"Unknown";
    return out;
}

namespace {

// The message's own Message-ID without its angle brackets, when it has a usable one.
std::optional<std::string> OwnMessageId(const pstwriter::Message& message)
{
    const auto own = msgfile::fields::Text(message.props, tag::InternetMessageId, msgfile::fields::MessageCodePage(message));
    if (!own)
        return std::nullopt;
    std::string id = codepage::Utf16ToUtf8(*own);
    while (!id.empty() && (id.front() == ' ' || id.front() == '<'))
        id.erase(id.begin());
    while (!id.empty() && (id.back() == ' ' || id.back() == '>'))
        id.pop_back();
    if (id.empty())
        return std::nullopt;
    for (char c : id)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '"' || c == '\\')
            return std::nullopt;
    return id;
}

} // namespace

std::string MessageIdFor(const pstwriter::Message& message)
{
    if (auto own = OwnMessageId(message))
        return *own;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    HashMessage(hash, message);
    return hash.result().left(20).toHex().toStdString() + "@recovered.invalid";
}

std::string InternalDate(uint64_t fileTime)
{
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t seconds = static_cast<time_t>(static_cast<int64_t>(fileTime / 10000000ULL) - 11644473600LL);
    std::tm t{};
    if (!gmtime_r(&seconds, &t) || t.tm_year + 1900 < 1970 || t.tm_year + 1900 > 9999)
        return {};
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d +0000", t.tm_mday, kMonths[t.tm_mon],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// --- The mailbox

std::unique_ptr<CloudMailbox> CloudMailbox::LogOn(const ServerSettings& settings, std::string_view user,
                                                  std::u16string& password, Error& error)
{
    error = {};
    Secret secret(codepage::Utf16ToUtf8(password));
    WipeString(password);
    if (user.empty() || secret.Empty()) {
        error = {Failure::Refused, "no mail id or no password was given"};
        return nullptr;
    }
    std::unique_ptr<CloudMailbox> mailbox(new CloudMailbox);
    mailbox->m_connection = Connection::Open(settings, error);
    if (!mailbox->m_connection)
        return nullptr;
    Response login = mailbox->Run({Text("LOGIN "), Literal(user), Text(" "), Literal(secret.View())}, error);
    secret.Wipe();
    if (error)
        return nullptr;
    if (!login.Ok()) {
        error = {Failure::Refused, login.text.empty() ? std::string("the server refused the log-on") : login.text};
        return nullptr;
    }
    const Response capability = mailbox->Run({Text("CAPABILITY")}, error);
    const Capabilities caps = ParseCapabilities(capability);
    mailbox->m_connection->SetLiteralPlus(caps.literalPlus);
    mailbox->m_appendLimit = caps.appendLimit;
    // The personal namespace: its prefix and delimiter (the first one the server names).
    bool found = false;
    if (caps.nameSpace && !error) {
        if (const auto ns = ParseNamespace(mailbox->Run({Text("NAMESPACE")}, error))) {
            mailbox->m_prefix = ns->prefix;
            mailbox->m_delimiter = ns->delimiter.value_or(mailbox->m_delimiter);
            found = true;
        }
    }
    if (!found && !error)
        if (const auto delimiter = ParseListDelimiter(mailbox->Run({Text("LIST \"\" \"\"")}, error)))
            mailbox->m_delimiter = *delimiter;
    if (error)
        return nullptr;
    mailbox->m_root.isRoot = true;
    mailbox->m_root.path = mailbox->m_prefix;
    if (!mailbox->m_root.path.empty() && mailbox->m_root.path.back() == mailbox->m_delimiter)
        mailbox->m_root.path.pop_back();
    return mailbox;
}

CloudMailbox::~CloudMailbox()
{
    LogOff();
}

void CloudMailbox::LogOff()
{
    if (m_connection && m_connection->Alive()) {
        Error ignored;
        m_connection->Run({Text("LOGOUT")}, ignored);
    }
    m_connection.reset();
    m_selected.clear();
    m_knownIds.clear();
}

Response CloudMailbox::Run(std::initializer_list<Piece> pieces, Error& error)
{
    if (!m_connection) {
        error = {Failure::Lost, "the mailbox is logged off"};
        return {};
    }
    return m_connection->Run(pieces, error);
}

std::vector<CloudFolder> CloudMailbox::Subfolders(const CloudFolder& parent, Error& error)
{
    error = {};
    std::vector<CloudFolder> folders;
    const std::string pattern = (parent.isRoot ? m_prefix : parent.path + m_delimiter) + "%";
    const Response r = Run({Text("LIST \"\" "), Text(Quoted(pattern))}, error);
    if (error)
        return folders;
    if (!r.Ok()) {
        error = {Failure::Rejected, r.text};
        return folders;
    }
    for (std::string& listed : ParseListedNames(r)) {
        CloudFolder f;
        f.path = std::move(listed);
        // Only children of the parent: a "%" or "*" in the parent's name matches other folders too.
        const std::string prefix = parent.isRoot ? m_prefix : parent.path + m_delimiter;
        if (f.path == m_root.path || !f.path.starts_with(prefix) ||
            f.path.find(m_delimiter, prefix.size()) != std::string::npos)
            continue;
        const size_t cut = f.path.rfind(m_delimiter);
        f.name = DecodeMailboxName(cut == std::string::npos ? f.path : f.path.substr(cut + 1))
                     .value_or(std::u16string(f.path.begin(), f.path.end()));
        folders.push_back(std::move(f));
    }
    return folders;
}

std::optional<CloudFolder> CloudMailbox::OpenFolder(const CloudFolder& parent, std::u16string_view name, Error& error)
{
    error = {};
    CloudFolder folder;
    folder.name = CleanFolderName(name, m_delimiter);
    folder.path = (parent.isRoot ? m_prefix : parent.path + m_delimiter) + EncodeMailboxName(folder.name);
    const Response list = Run({Text("LIST \"\" "), Text(Quoted(folder.path))}, error);
    if (error)
        return std::nullopt;
    // The name is a pattern to LIST: "%" and "*" in it match other folders, which are not this one.
    for (const std::string& listed : ParseListedNames(list)) {
        if (listed == folder.path || (AsciiUpper(listed) == "INBOX" && AsciiUpper(folder.path) == "INBOX")) {
            folder.path = listed; // as the server spells it ("INBOX" for "Inbox")
            return folder;
        }
    }
    const Response create = Run({Text("CREATE "), Text(Quoted(folder.path))}, error);
    if (error)
        return std::nullopt;
    if (!create.Ok() && !HasCode(create.text, "ALREADYEXISTS")) {
        error = {Failure::Rejected, "the folder \"" + codepage::Utf16ToUtf8(folder.name) + "\" cannot be made: " + create.text};
        return std::nullopt;
    }
    return folder;
}

std::optional<uint32_t> CloudMailbox::Count(const CloudFolder& folder, Error& error)
{
    error = {};
    const Response r = Run({Text("STATUS "), Text(Quoted(folder.path)), Text(" (MESSAGES)")}, error);
    if (error)
        return std::nullopt;
    if (!r.Ok()) {
        error = {Failure::Rejected, r.text};
        return std::nullopt;
    }
    if (const auto n = ParseStatusMessages(r))
        return n;
    error = {Failure::Rejected, "the server gave no count"};
    return std::nullopt;
}

bool CloudMailbox::Delete(const CloudFolder& folder, Error& error)
{
    error = {};
    if (folder.isRoot) {
        error = {Failure::Rejected, "the mailbox's root cannot be deleted"};
        return false;
    }
    if (m_selected == folder.path) {
        Run({Text("UNSELECT")}, error);
        m_selected.clear();
        if (error)
            return false;
    }
    m_knownIds.erase(folder.path);
    const Response r = Run({Text("DELETE "), Text(Quoted(folder.path))}, error);
    if (error)
        return false;
    if (!r.Ok()) {
        error = {Failure::Rejected, r.text};
        return false;
    }
    return true;
}

bool CloudMailbox::Select(const CloudFolder& folder, Error& error)
{
    if (!m_selected.empty() && m_selected == folder.path)
        return true;
    m_selected.clear();
    const Response r = Run({Text("SELECT "), Text(Quoted(folder.path))}, error);
    if (error)
        return false;
    if (!r.Ok()) {
        error = {Failure::Rejected, "the folder cannot be opened: " + r.text};
        return false;
    }
    const SelectedFolder selected = ParseSelect(r);
    m_selectedValidity = selected.uidValidity;
    m_selectedExists = selected.exists;
    m_selected = folder.path;
    return true;
}

std::optional<uint32_t> CloudMailbox::FindMessageId(const std::string& messageId, Error& error)
{
    const Response r = Run({Text("UID SEARCH HEADER Message-ID "), Text(Quoted(messageId))}, error);
    if (error || !r.Ok())
        return std::nullopt;
    return ParseSearch(r);
}

std::unordered_map<std::string, uint32_t>* CloudMailbox::KnownIds(Error& error)
{
    if (auto it = m_knownIds.find(m_selected); it != m_knownIds.end())
        return &it->second;
    std::unordered_map<std::string, uint32_t> ids;
    if (m_selectedExists > 0) {
        const Response r = Run({Text("UID FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")}, error);
        if (error)
            return nullptr;
        if (!r.Ok()) {
            error = {Failure::Rejected, "the folder's messages cannot be listed: " + r.text};
            return nullptr;
        }
        for (auto& [id, uid] : ParseMessageIds(r))
            ids.emplace(std::move(id), uid);
    }
    return &m_knownIds.emplace(m_selected, std::move(ids)).first->second;
}

std::optional<SavedItem> CloudMailbox::Save(const CloudFolder& folder, const pstwriter::Message& message, Error& error)
{
    error = {};
    if (folder.isRoot && folder.path.empty()) {
        error = {Failure::Rejected, "a message cannot be saved into the mailbox's root"};
        return std::nullopt;
    }
    if (!Select(folder, error))
        return std::nullopt;
    const std::string id = MessageIdFor(message);
    auto entry = [&](uint32_t uid, bool duplicate) {
        SavedItem s;
        s.uidValidity = m_selectedValidity;
        s.uid = uid;
        s.duplicate = duplicate;
        s.entryId = std::to_string(m_selectedValidity) + ":" + std::to_string(uid) + ":" + folder.path;
        return s;
    };
    auto* known = KnownIds(error);
    if (!known)
        return std::nullopt;
    if (const auto it = known->find(id); it != known->end())
        return entry(it->second, true);

    // The message as it goes up: its Message-ID made when it has none, the calendar or card part of
    // its kind added. The item itself stays as it is.
    std::string mime;
    auto part = KindPart(message, id);
    if (OwnMessageId(message) && !part) {
        mime = msgfile::MimeText(message, msgfile::MimeCharset::Utf8);
    } else {
        pstwriter::Message copy = message;
        std::erase_if(copy.props, [](const pstwriter::Property& p) { return !p.named && p.id == tag::InternetMessageId; });
        copy.props.push_back(pstwriter::Property::Unicode(tag::InternetMessageId, codepage::Utf8ToUtf16("<" + id + ">")));
        if (part)
            copy.attachments.push_back(std::move(*part));
        mime = msgfile::MimeText(copy, msgfile::MimeCharset::Utf8);
    }
    if (m_appendLimit && mime.size() > *m_appendLimit) {
        error = {Failure::TooLarge, "the message of " + std::to_string(mime.size()) + " bytes is over the server's limit of " +
                                        std::to_string(*m_appendLimit) + " bytes"};
        return std::nullopt;
    }
    const bool read = (msgfile::fields::Long(message.props, kMessageFlags).value_or(0) & kFlagRead) != 0;
    auto when = msgfile::fields::Time(message.props, tag::MessageDeliveryTime);
    if (!when)
        when = msgfile::fields::Time(message.props, tag::ClientSubmitTime);
    const std::string date = when ? InternalDate(*when) : std::string();
    const std::string head = std::string(read ? " (\\Seen)" : " ()") + (date.empty() ? "" : " \"" + date + "\"") + " ";
    const Response r = Run({Text("APPEND "), Text(Quoted(folder.path)), Text(head), Literal(mime)}, error);
    if (error)
        return std::nullopt;
    if (!r.Ok()) {
        const bool tooLarge = HasCode(r.text, "TOOBIG") || HasCode(r.text, "LIMIT");
        error = {tooLarge ? Failure::TooLarge : Failure::Rejected, r.text};
        return std::nullopt;
    }
    if (const auto v = CodeValues(r.text, "APPENDUID"); v.size() == 2) {
        const auto validity = Number(v[0]);
        const auto uid = Number(v[1]);
        if (validity && uid) {
            known->emplace(id, *uid);
            SavedItem s = entry(*uid, false);
            if (*validity != m_selectedValidity) {
                s.uidValidity = *validity;
                s.entryId = std::to_string(*validity) + ":" + std::to_string(*uid) + ":" + folder.path;
            }
            return s;
        }
    }
    // A server without UIDPLUS: the new message is found by its id.
    Run({Text("NOOP")}, error);
    const auto uid = FindMessageId(id, error);
    if (uid)
        known->emplace(id, *uid);
    return entry(uid.value_or(0), false);
}

std::optional<std::string> CloudMailbox::Fetch(const CloudFolder& folder, uint32_t uid, Error& error)
{
    error = {};
    if (!Select(folder, error))
        return std::nullopt;
    const Response r = Run({Text("UID FETCH " + std::to_string(uid) + " BODY.PEEK[]")}, error);
    if (error || !r.Ok())
        return std::nullopt;
    return ParseFetchedBody(r);
}

} // namespace imap
