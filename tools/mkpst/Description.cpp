// mkpst: the JSON description of a mailbox read into a plan.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "MailboxPlan.h"

namespace mkpst {

namespace {

using pstwriter::ItemAddress;
using pstwriter::ItemAttachment;
using pstwriter::ItemDescription;
using pstwriter::ItemKind;
using pstwriter::ItemRecipient;

// The outer item has depth 0 and an embedded message is refused once its depth would reach this
// limit, so the outermost message counts too: a limit of 3 would allow depths 0, 1 and 2.
constexpr int kMaxDepth = pstwriter::kMaxEmbeddingDepth;

// Reads one JSON object, naming `where` in every message; the first error stops the reading.
class ObjectReader {
public:
    // The error string is shared by the readers of one description, so a failure in a nested
    // reader also makes the outer one not ok. It must be empty before the first reader is made and
    // outlive them.
    ObjectReader(const QJsonObject& object, std::string where, std::string& error)
        : m_object(object), m_where(std::move(where)), m_error(error)
    {
    }

    bool ok() const { return m_error.empty(); }
    const std::string& where() const { return m_where; }

    // Keeps the first message, which is the one nearest the cause, and returns false so that a
    // caller can fail and return in one statement.
    bool Fail(const std::string& message)
    {
        if (m_error.empty())
            m_error = m_where + ": " + message;
        return false;
    }

    // Fails on a field outside `known`.
    bool OnlyKnown(std::initializer_list<std::string_view> known)
    {
        // Some callers ignore the result and read on; the message is kept and their later ok()
        // check sees it.
        for (auto it = m_object.begin(); it != m_object.end(); ++it) {
            const std::string key = it.key().toStdString();
            bool found = false;
            for (std::string_view k : known)
                found = found || k == key;
            if (!found)
                return Fail("unknown field \"" + key + "\"");
        }
        return true;
    }

    // A field given as null counts as present, so it then fails the type check instead of being
    // taken as left out.
    bool Has(const char* key) const { return m_object.contains(QLatin1String(key)); }
    QJsonValue Value(const char* key) const { return m_object.value(QLatin1String(key)); }

    // Leaves the target as it is when the field is absent or of the wrong type, so defaults set
    // beforehand survive. Callers read several fields in a row and ask ok() once at the end.
    void Text(const char* key, std::u16string& out)
    {
        if (!Has(key))
            return;
        const QJsonValue v = Value(key);
        if (!v.isString()) {
            Fail(std::string("field \"") + key + "\" must be a string");
            return;
        }
        out = v.toString().toStdU16String();
    }
    // Goes through Text for the type check. Unlike Text it assigns the target in any case, so an
    // absent field leaves it empty.
    void Utf8(const char* key, std::string& out)
    {
        std::u16string text;
        Text(key, text);
        out = QString::fromStdU16String(text).toStdString();
    }
    void Bool(const char* key, bool& out)
    {
        if (!Has(key))
            return;
        if (!Value(key).isBool()) {
            Fail(std::string("field \"") + key + "\" must be true or false");
            return;
        }
        out = Value(key).toBool();
    }
    template <typename Int>
    void Integer(const char* key, Int& out, int64_t min, int64_t max)
    {
        if (!Has(key))
            return;
        // JSON numbers arrive as doubles: 2.0 passes, while 2.5 differs from its floor. A value of
        // another type becomes NaN, which fails the comparison as well.
        const double d = Value(key).toDouble(NAN);
        if (!Value(key).isDouble() || d != std::floor(d) || d < static_cast<double>(min) || d > static_cast<double>(max)) {
            Fail(std::string("field \"") + key + "\" must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max));
            return;
        }
        // The range was checked first, because converting a double that does not fit the integer
        // type is undefined behaviour.
        out = static_cast<Int>(d);
    }
    void Number(const char* key, double& out, double min, double max)
    {
        if (!Has(key))
            return;
        const double d = Value(key).toDouble(NAN);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!Value(key).isDouble() || !(d >= min && d <= max)) {
            Fail(std::string("field \"") + key + "\" must be a number from " + std::to_string(min) + " to " +
                 std::to_string(max));
            return;
        }
        out = d;
    }
    // An ISO 8601 date and time; UTC unless it names an offset.
    void Time(const char* key, uint64_t& out)
    {
        if (!Has(key))
            return;
        const QString text = Value(key).toString();
        QDateTime t = QDateTime::fromString(text, Qt::ISODate);
        if (!Value(key).isString() || !t.isValid()) {
            Fail(std::string("field \"") + key + "\" must be a date and time such as \"2024-03-01T09:30:00Z\"");
            return;
        }
        // Text without an offset is parsed as local time. Changing the time specification keeps
        // the clock reading, so "2024-03-01T09:30:00" means 09:30 UTC whatever the zone of the
        // machine.
        if (t.timeSpec() == Qt::LocalTime)
            t.setTimeSpec(Qt::UTC);
        const int64_t seconds = t.toSecsSinceEpoch();
        // File times count from 1601, which lies 11644473600 seconds before the Unix epoch;
        // anything earlier would be negative and does not fit the unsigned result.
        if (seconds < -11644473600LL) {
            Fail(std::string("field \"") + key + "\" lies before 1601");
            return;
        }
        out = pstwriter::FileTimeFromUnix(seconds);
    }
    // False means either absent or not a list. Callers tell the two apart with ok(), which stays
    // true for an absent field if nothing failed before.
    bool Array(const char* key, QJsonArray& out)
    {
        if (!Has(key))
            return false;
        if (!Value(key).isArray())
            return Fail(std::string("field \"") + key + "\" must be a list");
        out = Value(key).toArray();
        return true;
    }
    bool Object(const char* key, QJsonObject& out)
    {
        if (!Has(key))
            return false;
        if (!Value(key).isObject())
            return Fail(std::string("field \"") + key + "\" must be an object");
        out = Value(key).toObject();
        return true;
    }

private:
    // Held by value, so a reader can be built from a temporary such as the result of toObject().
    QJsonObject m_object;
    std::string m_where;
    std::string& m_error;
};

bool ReadAddress(const QJsonValue& value, const std::string& where, ItemAddress& out, std::string& error)
{
    if (!value.isObject()) {
        error = where + ": must be an object with \"name\" and \"email\"";
        return false;
    }
    ObjectReader r(value.toObject(), where, error);
    r.OnlyKnown({"name", "email"});
    r.Text("name", out.name);
    r.Text("email", out.email);
    // One of the two is enough, but empty strings count as missing, so an object with just an
    // empty name is refused.
    if (r.ok() && out.name.empty() && out.email.empty())
        r.Fail("needs a \"name\" or an \"email\"");
    return r.ok();
}

bool ReadAddressList(ObjectReader& r, const char* key, std::vector<ItemAddress>& out, std::string& error)
{
    QJsonArray list;
    // A missing list is no error: the result is then whether the reader was still ok.
    if (!r.Array(key, list))
        return r.ok();
    for (qsizetype i = 0; i < list.size(); ++i) {
        ItemAddress a;
        // Builds a path such as "folders[0].items[2].to[1]", so the message leads straight to the
        // entry.
        if (!ReadAddress(list[i], r.where() + "." + key + "[" + std::to_string(i) + "]", a, error))
            return false;
        out.push_back(std::move(a));
    }
    return true;
}

// `codePage`: the item's code page unless it gives its own.
bool ReadItem(const QJsonObject& object, const std::string& where, int depth, uint32_t codePage, ItemDescription& item,
              bool* deleteAfter, std::string& error);

bool ReadAttachmentData(ObjectReader& r, ItemAttachment& a)
{
    // Counts the sources given, so that none and several are refused by the same test.
    const int given = int(r.Has("text")) + int(r.Has("base64")) + int(r.Has("size"));
    if (given != 1)
        return r.Fail("needs exactly one of \"text\", \"base64\" and \"size\"");
    if (r.Has("text")) {
        std::string text;
        r.Utf8("text", text);
        // The bytes are the UTF-8 form of the text, without a terminating zero.
        a.data.assign(text.begin(), text.end());
    } else if (r.Has("base64")) {
        const QByteArray encoded = r.Value("base64").toString().toLatin1();
        // Without the abort option Qt skips characters that are not base64 and would return data
        // from damaged input.
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        // The type is checked as well, because toString() gives an empty string for a number, and
        // that decodes successfully to no bytes.
        if (!r.Value("base64").isString() || !decoded)
            return r.Fail("field \"base64\" is not valid base64");
        a.data.assign(decoded.decoded.begin(), decoded.decoded.end());
    } else {
        size_t size = 0;
        // If the number is refused, size stays 0, nothing is filled and the final ok() reports the
        // failure.
        r.Integer("size", size, 0, 64 * 1024 * 1024);
        a.data.resize(size);
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte
        // 256 is 1792 + 1, which leaves 1.
        for (size_t i = 0; i < size; ++i) // a pattern that shows misplaced or shifted bytes
            a.data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    }
    return r.ok();
}

bool ReadAttachment(const QJsonValue& value, const std::string& where, int depth, uint32_t codePage, ItemAttachment& a,
                    std::string& error)
{
    if (!value.isObject()) {
        error = where + ": must be an object";
        return false;
    }
    ObjectReader r(value.toObject(), where, error);
    r.OnlyKnown({"name", "mime", "content_id", "content_location", "text", "base64", "size", "embedded"});
    QJsonObject embedded;
    // With an embedded message the function returns from this branch, so the name and the data
    // fields are neither needed nor read.
    if (r.Object("embedded", embedded)) {
        if (depth + 1 >= kMaxDepth)
            return r.Fail("embedded messages nest too deep");
        a.embedded = std::make_shared<ItemDescription>();
        // The null pointer tells ReadItem that this item is embedded, which makes it refuse the
        // "delete" field.
        return ReadItem(embedded, where + ".embedded", depth + 1, codePage, *a.embedded, nullptr, error);
    }
    // Reached when "embedded" is absent, and also when it is not an object; the second case ends
    // here.
    if (!r.ok())
        return false;
    r.Text("name", a.fileName);
    r.Text("mime", a.mimeTag);
    r.Text("content_id", a.contentId);
    r.Text("content_location", a.contentLocation);
    if (r.ok() && a.fileName.empty())
        return r.Fail("missing field \"name\"");
    return r.ok() && ReadAttachmentData(r, a);
}

// A daily series' deleted occurrences (their numbers, 0 the first) and changed ones (number, start,
// end and, when it changed, location), each within the series.
bool ReadOccurrences(ObjectReader& r, pstwriter::AppointmentFields& a, std::string& error)
{
    QJsonArray list;
    if (r.Array("deleted_occurrences", list)) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            // The bounds come from dailyOccurrences, which must have been read before. A series of
            // 5 accepts 0 to 4, and without a series every number is refused.
            const double d = list[i].toDouble(-1);
            if (!list[i].isDouble() || d != std::floor(d) || d < 0 || d >= a.dailyOccurrences)
                return r.Fail("deleted_occurrences[" + std::to_string(i) + "] must be an occurrence of the daily series");
            a.deletedOccurrences.push_back(static_cast<int32_t>(d));
        }
    }
    if (!r.Array("changed_occurrences", list))
        return r.ok();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::string where = "changed_occurrences[" + std::to_string(i) + "]";
        if (!list[i].isObject())
            return r.Fail(where + " must be an object");
        ObjectReader c(list[i].toObject(), where, error);
        if (!c.OnlyKnown({"occurrence", "start", "end", "location"}))
            return false;
        pstwriter::AppointmentFields::ChangedOccurrence changed;
        // Marks the number as not given, since 0 is the valid number of the first occurrence.
        changed.occurrence = -1;
        // The lower bound of 0 on the maximum avoids a range of 0 to -1 when there is no series;
        // that case is refused further down.
        c.Integer("occurrence", changed.occurrence, 0, std::max(a.dailyOccurrences - 1, 0));
        c.Time("start", changed.start);
        c.Time("end", changed.end);
        c.Text("location", changed.location);
        if (!c.ok())
            return false;
        // A start of 0 is taken as not given. An end equal to the start is accepted.
        if (changed.occurrence < 0 || a.dailyOccurrences == 0 || !changed.start || changed.end < changed.start)
            return c.Fail("needs an occurrence of the daily series, a start and an end not before it");
        a.changedOccurrences.push_back(std::move(changed));
    }
    return r.ok();
}

bool ReadKindFields(ObjectReader& r, ItemDescription& item, std::string& error)
{
    // The same field goes to a different member depending on the kind, so item.kind must be set
    // before this call. Kinds other than task and journal use the appointment's start.
    r.Time("start", item.kind == ItemKind::Task ? item.task.start
                    : item.kind == ItemKind::Journal ? item.journal.start : item.appointment.start);
    r.Time("end", item.kind == ItemKind::Journal ? item.journal.end : item.appointment.end);
    r.Text("location", item.appointment.location);
    r.Bool("all_day", item.appointment.allDay);
    r.Integer("busy_status", item.appointment.busyStatus, 0, 4);
    r.Bool("recurring", item.appointment.recurring);
    r.Integer("conferencing_type", item.appointment.conferencingType, 0, 2);
    r.Text("given_name", item.contact.givenName);
    r.Text("surname", item.contact.surname);
    r.Text("file_as", item.contact.fileAs);
    r.Text("email", item.contact.email);
    r.Text("business_phone", item.contact.businessPhone);
    r.Text("company", item.contact.companyName);
    r.Text("email2", item.contact.email2);
    r.Text("email3", item.contact.email3);
    r.Text("home_phone", item.contact.homePhone);
    r.Text("mobile_phone", item.contact.mobilePhone);
    r.Time("birthday", item.contact.birthday);
    // The pointers lead into the item, so both addresses are filled in place by the same code.
    for (auto [key, address] : {std::pair{"business_address", &item.contact.businessAddress}, {"home_address", &item.contact.homeAddress}}) {
        if (!r.ok() || !r.Has(key))
            continue;
        ObjectReader a(r.Value(key).toObject(), std::string(key), error);
        if (!a.OnlyKnown({"street", "city", "state", "postal_code", "country"}))
            return false;
        a.Text("street", address->street);
        a.Text("city", address->city);
        a.Text("state", address->state);
        a.Text("postal_code", address->postalCode);
        a.Text("country", address->country);
        if (!a.ok())
            return false;
    }
    // Must stay ahead of ReadOccurrences, which checks occurrence numbers against this count.
    r.Integer("daily_occurrences", item.appointment.dailyOccurrences, 0, 999);
    if (!ReadOccurrences(r, item.appointment, error))
        return false;
    if (!ReadAddressList(r, "members", item.members, error))
        return false;
    r.Time("due", item.task.due);
    r.Integer("status", item.task.status, 0, 4);
    // A fraction and not a percentage: half done is 0.5, and 50 is refused.
    r.Number("percent_complete", item.task.percentComplete, 0.0, 1.0);
    r.Text("owner", item.task.owner);
    r.Text("journal_type", item.journal.type);
    r.Integer("color", item.noteColor, 0, 5);
    return r.ok();
}

// Fills the item from its JSON object, and is reached again through ReadAttachment for embedded
// messages. Reading goes on after a wrong field type, and the shared error decides the result at
// the end.
bool ReadItem(const QJsonObject& object, const std::string& where, int depth, uint32_t codePage, ItemDescription& item,
              bool* deleteAfter, std::string& error)
{
    // Set first, because reading "code_page" leaves the value alone when the field is absent.
    item.codePage = codePage;
    ObjectReader r(object, where, error);
    // One list serves all kinds. A field read here or in ReadKindFields has to be named in it, or
    // descriptions that use it are refused as having an unknown field.
    if (!r.OnlyKnown({"kind", "subject", "from", "to", "cc", "bcc", "delivery_time", "submit_time",
                      "creation_time", "modification_time", "read", "importance", "code_page", "body", "html",
                      "rtf", "reminder_minutes", "attachments", "delete", "start", "end", "location", "all_day",
                      "busy_status", "recurring", "conferencing_type", "given_name", "surname", "file_as", "email", "business_phone", "company",
                      "members", "due", "status", "percent_complete", "owner", "journal_type", "color", "email2", "email3",
                      "home_phone", "mobile_phone", "birthday", "business_address", "home_address", "daily_occurrences",
                      "deleted_occurrences", "changed_occurrences"}))
        return false;
    if (!r.Has("kind"))
        return r.Fail("missing field \"kind\"");
    const auto kind = pstwriter::KindFromName(r.Value("kind").toString().toStdString());
    if (!kind)
        return r.Fail("unknown kind \"" + r.Value("kind").toString().toStdString() +
                      "\" (mail, appointment, contact, distlist, task, journal or note)");
    item.kind = *kind;
    r.Text("subject", item.subject);
    // The presence test is needed because ReadAddress refuses whatever is not an object, including
    // an absent value.
    if (r.Has("from") && !ReadAddress(r.Value("from"), where + ".from", item.sender, error))
        return false;
    // Recipients end up in the order to, cc, bcc, whatever their order in the JSON, and keep their
    // order within each list.
    for (auto [key, type] : {std::pair{"to", ItemRecipient::To}, {"cc", ItemRecipient::Cc}, {"bcc", ItemRecipient::Bcc}}) {
        std::vector<ItemAddress> list;
        if (!ReadAddressList(r, key, list, error))
            return false;
        for (ItemAddress& a : list)
            item.recipients.push_back({std::move(a), type});
    }
    r.Time("delivery_time", item.deliveryTime);
    r.Time("submit_time", item.submitTime);
    r.Time("creation_time", item.creationTime);
    r.Time("modification_time", item.modificationTime);
    r.Bool("read", item.read);
    r.Integer("importance", item.importance, 0, 2);
    // An own code page applies to this item alone: embedded messages start again from the codePage
    // parameter passed on below.
    r.Integer("code_page", item.codePage, 1, 65535);
    r.Text("body", item.body);
    r.Utf8("html", item.html);
    r.Utf8("rtf", item.rtf);
    // Assigned just when the field is present, so an item without it keeps its default and does
    // not get a reminder of 0 minutes. The upper limit is 365 days.
    if (r.Has("reminder_minutes")) {
        int32_t minutes = 0;
        r.Integer("reminder_minutes", minutes, 0, 525600);
        item.reminderMinutes = minutes;
    }
    if (r.Has("delete") && !deleteAfter)
        return r.Fail("an embedded message cannot be deleted on its own");
    if (deleteAfter)
        r.Bool("delete", *deleteAfter);
    // Comes after the kind has been stored, since the kind decides where the start and end go.
    if (!ReadKindFields(r, item, error))
        return false;
    QJsonArray attachments;
    if (r.Array("attachments", attachments))
        for (qsizetype i = 0; i < attachments.size(); ++i) {
            ItemAttachment a;
            // The depth is passed on unchanged, as a plain attachment is no level of its own;
            // ReadAttachment adds one for an embedded message.
            if (!ReadAttachment(attachments[i], where + ".attachments[" + std::to_string(i) + "]", depth, codePage, a, error))
                return false;
            item.attachments.push_back(std::move(a));
        }
    return r.ok();
}

// Reads one folder with its items. A failure leaves the folder half filled, and the caller then
// drops it.
bool ReadFolder(const QJsonValue& value, const std::string& where, uint32_t codePage, PlannedFolder& folder,
                std::string& error)
{
    if (!value.isObject()) {
        error = where + ": must be an object";
        return false;
    }
    ObjectReader r(value.toObject(), where, error);
    r.OnlyKnown({"path", "class", "items"});
    if (r.ok() && !r.Has("path"))
        return r.Fail("missing field \"path\"");
    std::u16string path;
    r.Text("path", path);
    r.Text("class", folder.containerClass);
    if (!r.ok())
        return false;
    // Empty parts are skipped, so "/Inbox//Old/" gives Inbox and Old. A folder name can therefore
    // not contain a slash.
    for (const QString& part : QString::fromStdU16String(path).split(u'/', Qt::SkipEmptyParts))
        folder.path.push_back(part.toStdU16String());
    // Catches an empty path and one made of slashes alone.
    if (folder.path.empty())
        return r.Fail("field \"path\" names no folder");
    QJsonArray items;
    if (r.Array("items", items))
        for (qsizetype i = 0; i < items.size(); ++i) {
            const std::string at = where + ".items[" + std::to_string(i) + "]";
            if (!items[i].isObject()) {
                error = at + ": must be an object";
                return false;
            }
            PlannedItem planned;
            // Items directly in a folder start at depth 0 and may carry "delete", which is stored
            // beside the item and not in it.
            if (!ReadItem(items[i].toObject(), at, 0, codePage, planned.item, &planned.deleteAfter, error))
                return false;
            folder.items.push_back(std::move(planned));
        }
    // Without a class, or with an empty one, the first item's kind decides, even if later items
    // are of other kinds. A folder without items becomes a mail folder.
    if (r.ok() && folder.containerClass.empty())
        folder.containerClass = pstwriter::ContainerClassOf(folder.items.empty() ? ItemKind::Mail
                                                                                  : folder.items.front().item.kind);
    return r.ok();
}

} // namespace

// Parses the JSON and adds its folders to the plan one by one. When a later folder fails, the
// earlier ones are already in the plan, so a caller should not use the plan after a false result.
bool ReadDescription(const QByteArray& json, MailboxPlan& plan, std::string& error, uint32_t codePage)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (doc.isNull()) {
        error = "bad JSON at byte " + std::to_string(parseError.offset) + ": " + parseError.errorString().toStdString();
        return false;
    }
    if (!doc.isObject()) {
        error = "the description must be a JSON object";
        return false;
    }
    // The readers take any text in error as a failure, so a message left from an earlier call
    // would make this one fail.
    error.clear();
    ObjectReader r(doc.object(), "description", error);
    r.OnlyKnown({"display_name", "folders"});
    r.Text("display_name", plan.displayName);
    if (r.ok() && !r.Has("folders"))
        return r.Fail("missing field \"folders\"");
    QJsonArray folders;
    if (!r.Array("folders", folders))
        return false;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        PlannedFolder folder;
        if (!ReadFolder(folders[i], "folders[" + std::to_string(i) + "]", codePage, folder, error))
            return false;
        plan.folders.push_back(std::move(folder));
    }
    return true;
}

} // namespace mkpst
