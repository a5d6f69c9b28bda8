/*
 * Saves items to an IMAP server as MIME messages, skipping those the target folder already has.
 * QueueUpload selects the folder, checks the Message-ID against a cached list and adds the message
 * to m_building. Full batches move to m_sent, whose answers are taken in the order of sending;
 * messages of a refused batch wait in m_refused and go again singly. Settle records each outcome
 * in a PendingSave. Other commands normally go through Run, which flushes this pipeline first, and
 * a lost connection fails whatever is still open.
 */
#include "CloudMailbox.h"

#include <openssl/evp.h>

#include <array>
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

// The pipeline's bounds: the items and bytes sent and not yet answered, and the bytes of one
// MULTIAPPEND (a message larger than that goes alone).
constexpr size_t kItemsInFlight = 512;
// 16 MiB in flight against 4 MiB a batch lets four full batches wait for answers at once.
constexpr size_t kBytesInFlight = size_t{16} << 20;
constexpr size_t kBatchBytes = size_t{4} << 20;

// SHA-256 over the pieces of a message (OpenSSL's, which uses the processor's SHA instructions).
class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    // The object owns its context; a copy would free it a second time.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Add(const void* bytes, size_t size) { EVP_DigestUpdate(m_context, bytes, size); }
    void Add(std::string_view text) { Add(text.data(), text.size()); }
    // Ends the hash: call it once, with no Add after it.
    std::array<uint8_t, 32> Result()
    {
        std::array<uint8_t, 32> digest{};
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_context, digest.data(), &size);
        return digest;
    }

private:
    EVP_MD_CTX* m_context;
};

// The length goes in ahead of the bytes, so that "ab" then "c" and "a" then "bc" give different
// hashes.
void HashBytes(Sha256& hash, std::span<const uint8_t> bytes)
{
    const uint64_t n = bytes.size();
    hash.Add(&n, sizeof n);
    hash.Add(bytes.data(), bytes.size());
}

// Hashes the properties in the order they are held; the same ones in another order give another
// result.
void HashProps(Sha256& hash, const std::vector<pstwriter::Property>& props)
{
    for (const pstwriter::Property& p : props) {
        const uint32_t head[2] = {p.id, p.type};
        hash.Add(head, sizeof head);
        if (p.named) {
            HashBytes(hash, p.named->propertySet);
            // Bit 32 marks that a lid is present: lid 0 is hashed as 0x100000000 and no lid as 0,
            // so the two differ.
            const uint64_t lid = p.named->lid ? (uint64_t{1} << 32 | *p.named->lid) : 0;
            hash.Add(&lid, sizeof lid);
            HashBytes(hash, {reinterpret_cast<const uint8_t*>(p.named->name.data()), p.named->name.size() * 2});
        }
        HashBytes(hash, p.data);
    }
}

// Takes in properties, recipients and attachments, and goes into embedded messages by recursion.
// The letters mark where each part begins, which keeps a recipient's properties apart from an
// attachment's.
void HashMessage(Sha256& hash, const pstwriter::Message& m)
{
    HashProps(hash, m.props);
    for (const pstwriter::Recipient& r : m.recipients) {
        hash.Add("R");
        HashProps(hash, r.props);
    }
    for (const pstwriter::Attachment& a : m.attachments) {
        hash.Add("A");
        HashProps(hash, a.props);
        HashBytes(hash, a.data);
        if (a.embedded) {
            hash.Add("E");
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
    // With "/" as the delimiter, " a/b " becomes "a_b"; a name of blanks alone becomes "Unknown".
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
    // " <a@b> " becomes "a@b"; QueueUpload puts the brackets back when it writes the id into a
    // message.
    while (!id.empty() && (id.front() == ' ' || id.front() == '<'))
        id.erase(id.begin());
    while (!id.empty() && (id.back() == ' ' || id.back() == '>'))
        id.pop_back();
    if (id.empty())
        return std::nullopt;
    // An id with an inner blank, a quote, a backslash, a control or a non-ASCII character does not
    // fit as it is into the quoted text of a search. It counts as none, and MessageIdFor derives
    // one.
    for (char c : id)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '"' || c == '\\')
            return std::nullopt;
    return id;
}

} // namespace

// Gives the item's own id or one derived from its content, so that the same item saved again gets
// the same id and is found as a duplicate. Changing what HashMessage takes in, or its order,
// changes the derived ids, and items uploaded earlier would no longer be recognised.
std::string MessageIdFor(const pstwriter::Message& message)
{
    if (auto own = OwnMessageId(message))
        return *own;
    Sha256 hash;
    HashMessage(hash, message);
    const std::array<uint8_t, 32> digest = hash.Result();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    // The first 20 of the 32 digest bytes make 40 hexadecimal digits.
    for (size_t i = 0; i < 20; ++i) {
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 0xF];
    }
    return id + "@recovered.invalid";
}

// Formats a FILETIME as IMAP's date and time in UTC: 116444736000000000 gives "01-Jan-1970
// 00:00:00 +0000". Years outside 1970 to 9999 give an empty string, and the APPEND then carries no
// date.
std::string InternalDate(uint64_t fileTime)
{
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The cast to signed comes before the subtraction, so a time before 1970 goes negative instead
    // of wrapping.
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
    // The caller's string is wiped before any check, so it is gone when the log-on fails as well.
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
    // Asked after the log-on, since a server may offer more to a user who is logged on.
    const Response capability = mailbox->Run({Text("CAPABILITY")}, error);
    const Capabilities caps = ParseCapabilities(capability);
    mailbox->m_connection->SetLiteralMode(caps.literalPlus    ? LiteralMode::NonSynchronising
                                          : caps.literalMinus ? LiteralMode::SmallNonSynchronising
                                                              : LiteralMode::Synchronising);
    mailbox->m_multiAppend = caps.multiAppend;
    mailbox->m_appendLimit = caps.appendLimit;
    // The personal namespace: its prefix and delimiter (the first one the server names).
    bool found = false;
    // An error from CAPABILITY is not returned yet: both lookups are skipped when it is set, and
    // the check after them ends the log-on.
    if (caps.nameSpace && !error) {
        if (const auto ns = ParseNamespace(mailbox->Run({Text("NAMESPACE")}, error))) {
            mailbox->m_prefix = ns->prefix;
            mailbox->m_delimiter = ns->delimiter.value_or(mailbox->m_delimiter);
            found = true;
        }
    }
    // LIST with an empty name returns the hierarchy delimiter without listing folders.
    if (!found && !error)
        if (const auto delimiter = ParseListDelimiter(mailbox->Run({Text("LIST \"\" \"\"")}, error)))
            mailbox->m_delimiter = *delimiter;
    if (error)
        return nullptr;
    mailbox->m_root.isRoot = true;
    mailbox->m_root.path = mailbox->m_prefix;
    // A prefix "INBOX." with the delimiter "." gives the root path "INBOX"; m_prefix keeps its
    // delimiter because child names are appended to it directly.
    if (!mailbox->m_root.path.empty() && mailbox->m_root.path.back() == mailbox->m_delimiter)
        mailbox->m_root.path.pop_back();
    return mailbox;
}

CloudMailbox::~CloudMailbox()
{
    LogOff();
}

// Settles the queue, logs out and drops the connection with the caches tied to it. Saves still
// open after Flush are failed here, so that none is left without an outcome.
void CloudMailbox::LogOff()
{
    Error ignored;
    if (m_connection && m_connection->Alive()) {
        Flush(ignored); // what was queued goes up and is settled first
        if (m_connection->Alive())
            m_connection->Run({Text("LOGOUT")}, ignored);
    }
    FailAll({Failure::Lost, "the mailbox was logged off"});
    m_connection.reset();
    m_selected.clear();
    m_knownIds.clear();
}

// Sends one command and waits for its answer, after the queued appends have been answered, so the
// command sees the messages queued before it. Code that runs inside Flush has to call
// m_connection->Run itself, or the two would call each other again.
Response CloudMailbox::Run(std::initializer_list<Piece> pieces, Error& error)
{
    if (!m_connection) {
        error = {Failure::Lost, "the mailbox is logged off"};
        return {};
    }
    if (!Flush(error))
        return {};
    return m_connection->Run(pieces, error);
}

std::vector<CloudFolder> CloudMailbox::Subfolders(const CloudFolder& parent, Error& error)
{
    error = {};
    std::vector<CloudFolder> folders;
    // For a parent "Work" and the delimiter "/" the pattern is "Work/%"; "%" stops at the next
    // delimiter, so only one level is listed.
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

// Finds the folder below `parent` or creates it. The status of the LIST answer is not tested: when
// it holds no matching name, CREATE decides.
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
    // ALREADYEXISTS counts as success: the folder is there even though LIST did not show it.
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
    // The folder is left before it is deleted. Only an error of the connection or the queue stops
    // here; a server that refuses UNSELECT does not.
    if (m_selected == folder.path) {
        Run({Text("UNSELECT")}, error);
        m_selected.clear();
        if (error)
            return false;
    }
    // A folder made later under the same path must not inherit the old ids, or its uploads would
    // pass for duplicates.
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

// Makes `folder` the selected one, sending a command only when it is not already. Because the
// queue is flushed before a change, m_building, m_sent and m_refused hold messages of one folder
// at a time.
bool CloudMailbox::Select(const CloudFolder& folder, Error& error)
{
    if (!m_selected.empty() && m_selected == folder.path)
        return true;
    // The appends queued for the folder selected now are answered while it still is.
    if (!Flush(error))
        return false;
    // Cleared ahead of SELECT, as a failed SELECT leaves no folder selected on the server.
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

// Gives the Message-IDs of the selected folder with their uids; call Select first. The folder is
// read on first use, and after that Answered, RetryRefused and Save add this session's uploads.
// The pointer stays valid until the folder's entry is erased, since inserting into an
// unordered_map does not move its elements.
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
        // emplace keeps the first uid when an id occurs more than once.
        for (auto& [id, uid] : ParseMessageIds(r))
            ids.emplace(std::move(id), uid);
    }
    return &m_knownIds.emplace(m_selected, std::move(ids)).first->second;
}

SavedItem CloudMailbox::Entry(const std::string& folder, uint32_t validity, uint32_t uid, bool duplicate) const
{
    SavedItem s;
    s.uidValidity = validity;
    s.uid = uid;
    s.duplicate = duplicate;
    // Validity 17, uid 42 and folder "Work" give "17:42:Work"; with the folder last, a colon in
    // its name does not disturb the numbers.
    s.entryId = std::to_string(validity) + ":" + std::to_string(uid) + ":" + folder;
    return s;
}

std::shared_ptr<PendingSave> CloudMailbox::NewPending(std::string messageId)
{
    auto pending = std::make_shared<PendingSave>();
    pending->sequence = ++m_queued;
    pending->messageId = std::move(messageId);
    return pending;
}

// Records the outcome of a save once; further calls for it do nothing, which lets the failure
// paths overlap. Without a SavedItem the save gets the given error, or a general refusal when that
// is unset.
void CloudMailbox::Settle(const std::shared_ptr<PendingSave>& pending, std::optional<SavedItem> saved, Error error)
{
    if (!pending || pending->settled)
        return;
    pending->settled = true;
    pending->saved = std::move(saved);
    if (!pending->saved)
        pending->error = error ? std::move(error) : Error{Failure::Rejected, "the server did not take the message"};
    m_pendingIds.erase(pending->messageId);
    if (m_deferred)
        m_settled.push_back(pending);
}

// Hands over what was settled since the last call and empties the list, so each save is given out
// once.
std::vector<std::shared_ptr<const PendingSave>> CloudMailbox::TakeSettled()
{
    std::vector<std::shared_ptr<const PendingSave>> out;
    out.swap(m_settled);
    return out;
}

// Checks for a duplicate, builds the MIME text and adds it to the batch being built. A null result
// means that this message was not queued, and `error` says why. A returned save may still be open
// or already settled, as a duplicate is at once. `own`, when given, is the caller's message itself
// and may be changed.
std::shared_ptr<PendingSave> CloudMailbox::QueueUpload(const CloudFolder& folder, const pstwriter::Message& message,
                                                       pstwriter::Message* own, Error& error)
{
    error = {};
    if (folder.isRoot && folder.path.empty()) {
        error = {Failure::Rejected, "a message cannot be saved into the mailbox's root"};
        return nullptr;
    }
    if (!LoggedOn()) {
        error = {Failure::Lost, "the connection to the server was lost"};
        return nullptr;
    }
    if (!Select(folder, error))
        return nullptr;
    std::string id = MessageIdFor(message);
    // A copy of an item still on its way: its answer decides whether this one is a duplicate.
    if (m_pendingIds.count(id) && !Flush(error))
        return nullptr;
    auto* known = KnownIds(error);
    if (!known)
        return nullptr;
    if (const auto it = known->find(id); it != known->end()) {
        auto pending = NewPending(std::move(id));
        Settle(pending, Entry(folder.path, m_selectedValidity, it->second, true), {});
        return pending;
    }

    // The message as it goes up: its Message-ID made when it has none, the calendar or card part of
    // its kind added. The item itself stays as it is.
    std::string mime;
    // The part decides the branch: an item with a usable id of its own and no extra part is
    // converted without being changed or copied.
    auto part = KindPart(message, id);
    if (OwnMessageId(message) && !part) {
        mime = msgfile::MimeText(message, msgfile::MimeCharset::Utf8);
    } else {
        // The caller's own message is changed in place; another is copied first.
        std::optional<pstwriter::Message> copied;
        if (!own)
            own = &copied.emplace(message);
        // The old id goes first, so that one Message-ID remains. A named property with the same
        // number is a different property and stays.
        std::erase_if(own->props, [](const pstwriter::Property& p) { return !p.named && p.id == tag::InternetMessageId; });
        own->props.push_back(pstwriter::Property::Unicode(tag::InternetMessageId, codepage::Utf8ToUtf16("<" + id + ">")));
        if (part)
            own->attachments.push_back(std::move(*part));
        mime = msgfile::MimeText(*own, msgfile::MimeCharset::Utf8);
    }
    // Tested on the finished MIME text, as that is what is sent. The message is in no queue yet,
    // so those queued before it are not affected.
    if (m_appendLimit && mime.size() > *m_appendLimit) {
        error = {Failure::TooLarge, "the message of " + std::to_string(mime.size()) + " bytes is over the server's limit of " +
                                        std::to_string(*m_appendLimit) + " bytes"};
        return nullptr;
    }
    const bool read = (msgfile::fields::Long(message.props, kMessageFlags).value_or(0) & kFlagRead) != 0;
    // The delivery time is preferred, then the time of submission; with neither, the server dates
    // the message itself.
    auto when = msgfile::fields::Time(message.props, tag::MessageDeliveryTime);
    if (!when)
        when = msgfile::fields::Time(message.props, tag::ClientSubmitTime);
    const std::string date = when ? InternalDate(*when) : std::string();

    auto pending = NewPending(id);
    m_pendingIds.insert(std::move(id));
    // The first message sets the batch's folder and validity; Select flushes before a change of
    // folder, so the later ones share them.
    if (m_building.uploads.empty()) {
        m_building.folder = folder.path;
        m_building.validity = m_selectedValidity;
    }
    Upload upload;
    upload.pending = pending;
    // Begins with a blank because it follows the mailbox name or the previous message of the same
    // APPEND, as in " (\Seen) "01-Jan-1970 00:00:00 +0000" ".
    upload.head = std::string(read ? " (\\Seen)" : " ()") + (date.empty() ? "" : " \"" + date + "\"") + " ";
    upload.mime = std::move(mime);
    m_building.bytes += upload.mime.size();
    m_building.uploads.push_back(std::move(upload));
    // Without MULTIAPPEND each message is sent at once as an APPEND of its own. The byte bound is
    // tested after adding, so a batch ends with the message that reaches it. When nothing is sent,
    // Collect still takes up the answers that have arrived.
    if (!m_multiAppend || m_building.uploads.size() >= BatchTarget() || m_building.bytes >= kBatchBytes)
        SendBuilding(error);
    else
        Collect(error);
    // A refused MULTIAPPEND goes again one message at a time now, before its messages pile up.
    if (!error && !m_refused.empty())
        Flush(error);
    return pending;
}

std::shared_ptr<const PendingSave> CloudMailbox::Queue(const CloudFolder& folder, pstwriter::Message message, Error& error)
{
    return QueueUpload(folder, message, &message, error);
}

// Uploads one message and waits for its outcome. With `own` null, QueueUpload works on a copy
// wherever it has to change the message.
std::optional<SavedItem> CloudMailbox::Save(const CloudFolder& folder, const pstwriter::Message& message, Error& error)
{
    const auto pending = QueueUpload(folder, message, nullptr, error);
    if (!pending)
        return std::nullopt;
    if (!pending->settled)
        Flush(error);
    if (!pending->saved) {
        error = pending->settled ? pending->error : Error{Failure::Lost, "the server did not answer"};
        return std::nullopt;
    }
    error = {};
    SavedItem saved = *pending->saved;
    if (saved.uid == 0 && !saved.duplicate && m_selected == folder.path) {
        // A server without UIDPLUS: the new message is found by its id.
        Run({Text("NOOP")}, error);
        if (const auto uid = FindMessageId(pending->messageId, error)) {
            m_knownIds[folder.path][pending->messageId] = *uid;
            saved = Entry(folder.path, saved.uidValidity, *uid, false);
        }
        // The save itself succeeded, so a failed lookup only leaves the uid at 0.
        error = {};
    }
    return saved;
}

// --- The pipeline

size_t CloudMailbox::ItemsInFlight() const
{
    size_t n = 0;
    for (const Batch& b : m_sent)
        n += b.uploads.size();
    return n;
}

// Half the window, so that one batch can fill while another is answered: a window of 16 gives 8,
// and a window of 1 still gives 1.
size_t CloudMailbox::BatchTarget() const
{
    return std::max<size_t>(1, m_window / 2);
}

bool CloudMailbox::SendBuilding(Error& error)
{
    if (m_building.uploads.empty())
        return true;
    Batch batch = std::move(m_building);
    // Reset before sending, because SendBatch can reach FailAll, which works on m_building too.
    m_building = Batch();
    return SendBatch(std::move(batch), error);
}

// Waits for room, sends one APPEND and files the batch in m_sent without waiting for its answer.
// When it returns false, the batch's uploads have been settled.
bool CloudMailbox::SendBatch(Batch batch, Error& error)
{
    // Room in the window first: the oldest answers are waited for.
    while (!m_sent.empty() && (ItemsInFlight() + batch.uploads.size() > m_window ||
                               m_bytesInFlight + batch.bytes > kBytesInFlight)) {
        // With a window of 8, six messages out and a batch of four, 10 > 8 makes it wait. Once
        // m_sent is empty the batch goes whatever its size, so a very large message cannot block
        // the queue.
        if (!AwaitOldest(error)) {
            // This batch is in none of the queues yet, so FailAll has not reached it.
            FailUploads(batch.uploads, error);
            return false;
        }
    }
    if (!m_connection || !m_connection->Alive()) {
        error = {Failure::Lost, "the connection to the server was lost"};
        FailUploads(batch.uploads, error);
        FailAll(error);
        return false;
    }
    const std::string mailbox = Quoted(batch.folder);
    std::vector<Piece> pieces;
    pieces.reserve(2 + 2 * batch.uploads.size());
    pieces.push_back(Text("APPEND "));
    pieces.push_back(Text(mailbox));
    for (const Upload& u : batch.uploads) {
        pieces.push_back(Text(u.head));
        pieces.push_back(Literal(u.mime));
    }
    batch.tag = m_connection->Start(pieces, error);
    m_bytesInFlight += batch.bytes;
    // Filed before the error is tested, so that FailAll settles this batch too.
    m_sent.push_back(std::move(batch));
    if (error) {
        FailAll(error);
        return false;
    }
    return Collect(error);
}

// Waits for the answer to the oldest batch; m_sent must not be empty. False means that the
// exchange failed, while a refusal by the server is dealt with in Answered and gives true.
bool CloudMailbox::AwaitOldest(Error& error)
{
    Batch batch = std::move(m_sent.front());
    m_sent.pop_front();
    m_bytesInFlight -= std::min(m_bytesInFlight, batch.bytes);
    const Response response = m_connection->Finish(batch.tag, error);
    if (error) {
        FailUploads(batch.uploads, error);
        FailAll(error);
        return false;
    }
    Answered(batch, response);
    return true;
}

// Takes the answers that have arrived, without waiting for more. A later batch that is already
// answered stays behind the oldest one until that has ended.
bool CloudMailbox::Collect(Error& error)
{
    if (m_sent.empty())
        return true;
    if (!m_connection->Pump(error)) {
        FailAll(error);
        return false;
    }
    while (!m_sent.empty() && m_connection->Ended(m_sent.front().tag))
        if (!AwaitOldest(error))
            return false;
    return true;
}

// Settles a batch from its answer and adjusts the window: success doubles it up to 512, a refused
// batch of several halves it down to 1 at the least. The uploads of such a batch stay open and
// move to m_refused.
void CloudMailbox::Answered(Batch& batch, const Response& response)
{
    if (response.Ok()) {
        uint32_t validity = batch.validity;
        std::vector<uint32_t> uids;
        // APPENDUID carries the validity and a uid set: "17 101:103" for three messages gives 101,
        // 102 and 103 in sending order. A set of another size cannot be matched to the messages,
        // and their uid is then 0.
        if (const auto v = CodeValues(response.text, "APPENDUID"); v.size() == 2) {
            validity = Number(v[0]).value_or(validity);
            if (auto set = ParseUidSet(v[1], batch.uploads.size()); set && set->size() == batch.uploads.size())
                uids = std::move(*set);
        }
        auto& known = m_knownIds[batch.folder];
        for (size_t i = 0; i < batch.uploads.size(); ++i) {
            const auto& p = batch.uploads[i].pending;
            const uint32_t uid = uids.empty() ? 0 : uids[i];
            // Noted even with uid 0, so that a later copy is still found as a duplicate.
            known.emplace(p->messageId, uid);
            Settle(p, Entry(batch.folder, validity, uid, false), {});
        }
        m_window = std::min(m_window * 2, kItemsInFlight);
        return;
    }
    if (batch.uploads.size() > 1) {
        // None of them was appended: each goes again alone, so that a refusal is one item's.
        for (Upload& u : batch.uploads)
            m_refused.push_back(std::move(u));
        m_window = std::max<size_t>(1, m_window / 2);
        return;
    }
    const bool tooLarge = HasCode(response.text, "TOOBIG") || HasCode(response.text, "LIMIT");
    const bool full = HasCode(response.text, "OVERQUOTA");
    // When the answer holds both codes, a full mailbox is reported ahead of a message that is too
    // large.
    Settle(batch.uploads.front().pending, std::nullopt,
           {full ? Failure::Full : tooLarge ? Failure::TooLarge : Failure::Rejected,
            response.text.empty() ? std::string("the server refused the message") : response.text});
}

// Sends the refused messages again one by one. It runs inside Flush, with m_sent empty and the
// refused batch's folder still selected.
bool CloudMailbox::RetryRefused(Error& error)
{
    std::vector<Upload> refused;
    refused.swap(m_refused);
    // A server is bound to append none of a refused MULTIAPPEND's messages; one that appended some
    // would get them twice: the folder's newest messages are looked at first.
    auto& known = m_knownIds[m_selected];
    uint32_t highest = 0;
    for (const auto& [id, uid] : known)
        highest = std::max(highest, uid);
    // With 40 as the highest known uid the range is "41:*". When nothing is newer, IMAP still
    // returns the last message for it, and emplace leaves a known id as it is. The sum is made in
    // 64 bits, since a uid can be 4294967295.
    const Response r = m_connection->Run(
        {Text("UID FETCH " + std::to_string(uint64_t{highest} + 1) + ":* (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")}, error);
    if (error) {
        FailUploads(refused, error);
        FailAll(error);
        return false;
    }
    if (r.Ok())
        for (auto& [id, uid] : ParseMessageIds(r))
            known.emplace(std::move(id), uid);
    for (Upload& u : refused) {
        // It got there with the refused batch, so it is settled as saved and not as a duplicate.
        if (const auto it = known.find(u.pending->messageId); it != known.end()) {
            Settle(u.pending, Entry(m_selected, m_selectedValidity, it->second, false), {});
            continue;
        }
        Batch single;
        single.folder = m_selected;
        single.validity = m_selectedValidity;
        single.bytes = u.mime.size();
        single.uploads.push_back(std::move(u));
        if (!SendBatch(std::move(single), error)) {
            // An upload sent earlier in the loop was moved from, so its `pending` is null; one
            // found in the folder is settled. What remains was not tried yet and fails with the
            // same error.
            std::vector<Upload> rest;
            for (Upload& left : refused)
                if (left.pending && !left.pending->settled)
                    rest.push_back(std::move(left));
            FailUploads(rest, error);
            return false;
        }
    }
    return true;
}

// Drives the pipeline until m_building, m_sent and m_refused are empty. True means that each
// queued save has an outcome, which may be a refusal; false means that the connection failed and
// the open saves failed with it.
bool CloudMailbox::Flush(Error& error)
{
    if (!LoggedOn()) {
        error = {Failure::Lost, "the connection to the server was lost"};
        FailAll(error);
        return false;
    }
    for (;;) {
        if (!SendBuilding(error))
            return false;
        while (!m_sent.empty())
            if (!AwaitOldest(error))
                return false;
        if (m_refused.empty())
            return true;
        // Single appends are never refused as a batch: a second round ends the retries.
        if (!RetryRefused(error))
            return false;
    }
}

void CloudMailbox::FailUploads(std::vector<Upload>& uploads, const Error& error)
{
    for (Upload& u : uploads)
        Settle(u.pending, std::nullopt, error);
    uploads.clear();
}

// Settles as failed whatever was sent, being built or refused, and resets the queues and their
// counts. A batch already taken out of m_sent is not seen here; whoever holds it calls
// FailUploads.
void CloudMailbox::FailAll(const Error& error)
{
    for (Batch& b : m_sent)
        FailUploads(b.uploads, error);
    m_sent.clear();
    m_bytesInFlight = 0;
    FailUploads(m_building.uploads, error);
    m_building = Batch();
    FailUploads(m_refused, error);
    m_pendingIds.clear();
}

// BODY.PEEK reads the message without marking it as seen. A refusal of the fetch by the server
// gives nullopt with `error` left unset.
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
