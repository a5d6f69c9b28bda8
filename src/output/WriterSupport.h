#pragma once
// What the item writers of every kind share: the message they create in the target folder, the
// save's filter, the attachment block, the attaching of the embedded items found inside the item,
// the counting of written, failed and filtered items, and the clean-up of the item's files.
//
// A write runs on the save worker with the engine's target open (OpenTargetStore). Mode 0 writes
// the item into the folder handed in; mode 1 writes an item found inside an attachment into the
// target's "Deleted Items" and leaves it waiting for the item that holds it, whose writer attaches
// it as an embedded item and deletes the copy once its own save succeeded.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "Automation.h"
#include "FoundItem.h"
#include "PostSupport.h"
#include "RdoWrappers.h"
#include "ScanEngine.h"
#include "ScanSession.h"
#include "WorkerMessages.h"

namespace recovery {

// ItemWriteMode.
constexpr int32_t kWriteIntoFolder = 0;
constexpr int32_t kWriteEmbedded = 1;

// CompactMode values the writers act on.
constexpr int32_t kCompactZipInStore = 1071;
constexpr int32_t kCompactExtract = 1073;
constexpr int32_t kCompactExtractZipped = 1074;
constexpr int32_t kCompactRemove = 1076;
// PidTagAttachmentFlags: the attachment holds a changed occurrence of its series.
constexpr int32_t kAttachmentIsException = 0x2;
// The message flags a recovered item of any kind keeps: read, unmodified, unsent, from me, resend
// and the two notification bits. The store sets the has-attachment flag itself.
constexpr int32_t kKeptMessageFlags = 0x1 | 0x2 | 0x8 | 0x20 | 0x80 | 0x100 | 0x200;

// An automation date of a FILETIME: its UTC calendar fields, by plain arithmetic; none for 0.
std::optional<DATE> WriterDate(uint64_t fileTime);

// The time in the header block of a conversation index: its bytes 1 to 5, big-endian, are the
// upper 40 bits of a FILETIME. None unless the value holds a whole header block (22 bytes).
uint64_t ConversationIndexTime(const Bytes& index);

// The time_t of 00:00 local time on the local calendar day of a FILETIME; none when the day cannot
// be formed (before 1900 or after 3000).
std::optional<int64_t> LocalDayStart(uint64_t fileTime);
// The time_t of 00:00 local time on the UTC calendar day of a FILETIME (how an item's own date is
// tested against a date range); none as above.
std::optional<int64_t> UtcDayStart(uint64_t fileTime);

// An automation date holding the local wall-clock time of a FILETIME's instant (what the store's
// local-date members take back to the same instant); dates before 1970 are kept. None for 0 or a
// time the local calendar cannot hold.
std::optional<DATE> LocalWriterDate(uint64_t fileTime);
// The automation date of 00:00 on the UTC calendar day of a FILETIME: a day stored as its midnight
// (task dates) passed as that day, whatever the local zone. None for 0.
std::optional<DATE> DayWriterDate(uint64_t fileTime);

// The HTML of a body as the mail stores it: the reader's "<HTML><BODY>" wrapper taken off.
std::span<const uint8_t> StoredHtml(const std::vector<uint8_t>& wrapped);
// The charset an HTML document declares: the token after the first "charset=" (any letter case), up
// to a quote, ";", white space or ">"; empty when none.
std::string DeclaredCharset(std::span<const uint8_t> html);
// The one code page an HTML body is read and labelled with: the internet code page when above 0,
// else the declared charset's, else UTF-8. When that names 7-bit text (US-ASCII) or a code page that
// cannot be read here and the body has 8-bit bytes, the bytes say: UTF-8 when they are well-formed
// UTF-8, else the legacy code page.
uint32_t HtmlCodePage(std::span<const uint8_t> html, int32_t internetCodePage, uint32_t legacy);

// Byte length of a text as UTF-8 (the length rules of the writers count bytes).
size_t Utf8Length(const Text& text);

// The code page an item's 8-bit texts are written in in an ANSI target: the one the source declared
// (for an ISO-2022 or HZ code page the Windows code page of its language: 50220 to 50222 give 932)
// when it holds the item's texts (subject, sender, recipients, attachment names, plain body); else
// the legacy code page when it holds them; else the first Windows code page that holds them all;
// else the declared one, or the legacy one when none is declared. A text the item read in its own
// code page is held by it, so an ANSI source's items keep the code page they declare.
uint32_t AnsiTargetCodePage(const FoundItem& item, uint32_t legacy);

// One recipient per row of types 0 to 3 that has an address or a display name; a row with only an
// SMTP address is added with that address (address type "SMTP" when it has none), its display name
// kept. A row with a name and no address (old stores keep "nobody@example.org" so, with no type) is
// added with its name and the address type it has, so that no recipient of the source is lost. The
// normal scan takes a row's e-mail address before its SMTP address, the Advance Scan the other way.
// `step` runs each addition guarded.
template <bool kAdvance, class StepFn>
void WriteRecipientRows(CRdoRecipients& recipients, const std::vector<RecipientEntry>& rows, StepFn&& step)
{
    for (const RecipientEntry& row : rows) {
        if (row.recipientType > 3)
            continue;
        const Text& first = kAdvance ? row.smtpAddress : row.emailAddress;
        const Text& second = kAdvance ? row.emailAddress : row.smtpAddress;
        const Text& address = first && !first->empty() ? first : second;
        const bool named = row.displayName && !row.displayName->empty();
        CString type = ItemText(row.addressType);
        if (!address || address->empty()) {
            if (!named)
                continue;
            step("adding a recipient", [&] {
                COleDispatchDriver added(recipients.AddEx(ItemText(row.displayName), VARIANT::Bstr(CString()), VARIANT::Bstr(type),
                                                          VARIANT::I4(static_cast<int32_t>(row.recipientType))));
            });
            continue;
        }
        if (type.IsEmpty()) {
            if (&address != &row.smtpAddress)
                continue;
            type = CString(u"SMTP");
        }
        const CString name = named ? ItemText(row.displayName) : ItemText(address);
        step("adding a recipient", [&] {
            COleDispatchDriver added(recipients.AddEx(name, VARIANT::Bstr(ItemText(address)), VARIANT::Bstr(type),
                                                      VARIANT::I4(static_cast<int32_t>(row.recipientType))));
        });
    }
}

// The writer's view of an engine variant.
template <class Engine>
struct WriterTraits {
    static constexpr bool kAdvance = std::is_same_v<typename Engine::Index, PstIndex>;
    static constexpr bool kUnicode = std::is_same_v<typename Engine::FileFormat, UnicodeFormat>;
    // The attachment's file-name tags: PT_UNICODE for Unicode sources, PT_STRING8 for ANSI ones.
    static constexpr int32_t kAttachFileNameTag = kUnicode ? 0x3704001F : 0x3704001E;
    static constexpr int32_t kAttachLongFileNameTag = kUnicode ? 0x3707001F : 0x3707001E;
};

// Where and how an attachment goes into a message: its source (a file path, or an archive's), the
// attachment type (1 by value, 4 a link), its position and the name it shows.
struct AttachmentPlacement {
    VARIANT source;
    int32_t type = 1;
    int32_t position = 1;
    VARIANT shown;
};

// Adds the attachment `entry` to a message's attachments as `place` says, with its content id or
// location (the message then flags that it has inline references) and both its file-name tags of
// the item's `Traits`. `added` holds whether the library made the attachment, also when a later
// field throws. Throws as the library's calls do.
template <class Traits>
void AddAttachmentEntry(CRdoMessage& message, CRdoAttachments& attachments, const AttachmentEntry& entry,
                        AttachmentPlacement place, bool unicodeTarget, bool& added)
{
    const bool hasContentId = entry.contentId.has_value();
    const Text& reference = hasContentId ? entry.contentId : entry.contentLocation;
    if (reference) {
        const int32_t tag =
            message.GetIDsFromNames(CString(u"{00062008-0000-0000-C000-000000000046}"), VARIANT::I4(0x8514));
        message.SetFields(tag | 0x000B, VARIANT::I4(place.type));
    }
    CRdoAttachment attachment(
        attachments.Add(std::move(place.source), VARIANT::I4(place.type), VARIANT::I4(place.position), place.shown));
    added = attachment.m_lpDispatch != nullptr;
    if (reference) {
        const int32_t tag = (hasContentId ? 0x3712 : 0x3713) << 16 | (unicodeTarget ? 0x001F : 0x001E);
        attachment.SetFields(tag, VARIANT::Bstr(ItemText(reference)));
    }
    attachment.SetFields(Traits::kAttachFileNameTag, place.shown);
    attachment.SetFields(Traits::kAttachLongFileNameTag, place.shown);
    attachment.Save();
}

// An OLE object an item is saved without: the step that lost it (naming the object) and why.
struct ObjectLoss {
    CString step;
    CString reason;
};

// The name an OLE object shows: its display name, else its file names, else "Unknown".
CString ObjectName(const AttachmentEntry& entry);

// Adds the OLE object `entry` to a message as one: its storage from memory, at the place its
// rendering position gives (else `position`), under its display name, with the file names and the
// tag the source gives it. None when it was added; else what was lost: an object whose storage was
// not read, or that the library refused.
template <class Traits>
std::optional<ObjectLoss> AddObjectEntry(CRdoMessage& message, CRdoAttachments& attachments,
                                         const AttachmentEntry& entry, int32_t position)
{
    const CString name = ObjectName(entry);
    const CString quoted = CString(u" \"") + name + CString(u"\"");
    if (!entry.data || entry.data->empty())
        return ObjectLoss{CString(u"reading the embedded object") + quoted,
                          CString(u"its data could not be read from the mailbox")};
    std::string failed;
    const bool added = NotedStep(failed, "adding an embedded object", [&] {
        CRdoAttachment attachment(attachments.Add(VARIANT::Bytes(*entry.data), VARIANT::I4(6),
                                                  VARIANT::I4(entry.renderingPosition.value_or(position)),
                                                  VARIANT::Bstr(name)));
        if (!attachment.m_lpDispatch)
            ThrowDispatchError(E_FAIL, u"no new attachment");
        if (entry.fileName)
            attachment.SetFields(Traits::kAttachFileNameTag, VARIANT::Bstr(ItemText(entry.fileName)));
        if (entry.longFileName)
            attachment.SetFields(Traits::kAttachLongFileNameTag, VARIANT::Bstr(ItemText(entry.longFileName)));
        if (entry.attachTag)
            attachment.SetFields(0x370A0102, VARIANT::Bytes(*entry.attachTag));
        attachment.Save();
        message.SetAttachmentsChanged(FALSE);
    });
    if (added)
        return std::nullopt;
    return ObjectLoss{CString(u"adding the embedded object") + quoted, FailureReasonText()};
}

// The parts of one item write that do not depend on the item's kind.
template <class Engine>
class ItemWriter {
public:
    using Traits = WriterTraits<Engine>;

    ItemWriter(Engine& engine, CRdoFolder folder, FoundItem& item, int32_t mode)
        : m_engine(engine), m_session(*engine.m_pSession), m_request(engine.SaveRequestInUse()),
          m_folder(std::move(folder)), m_item(item), m_mode(mode),
          m_depth(mode == kWriteEmbedded ? std::max(engine.m_nEmbeddedDepth, 1) : 0)
    {
    }

    ItemWriter(const ItemWriter&) = delete;
    ItemWriter& operator=(const ItemWriter&) = delete;

    // Whatever way the write ends: the item's files are deleted, and embedded copies that no one
    // attached stay in "Deleted Items", counted.
    ~ItemWriter()
    {
        ReleaseFiles(m_engine.m_pCreatedFiles, true, true);
        if (!m_bChildrenTaken)
            m_engine.DropEmbeddedItems(m_depth + 1, false);
        m_item.pAttachmentCursor = nullptr;
    }

protected:
    int32_t CompactMode() const { return m_request.m_nCompactMode; }

    // An embedded item under "remove all attachments" is not written (its own copies go too).
    bool RemovedByCompact()
    {
        if (m_mode != kWriteEmbedded || CompactMode() != kCompactRemove)
            return false;
        LeaveOut();
        return true;
    }

    // The date test of a filtered save on an item's two times: active with a date split; passed when
    // one of the times falls on a day inside the range. Untested times (0) take no part.
    bool PassesDateTest(uint64_t first, uint64_t second) const
    {
        for (const uint64_t t : {first, second}) {
            if (!t)
                continue;
            const auto day = LocalDayStart(t);
            if (day && m_request.m_tSplitFrom <= *day && *day <= m_request.m_tSplitTo)
                return true;
        }
        return false;
    }
    bool DateTestActive() const
    {
        return m_request.m_bSplitByDate && (m_request.m_bSplitLastMonths || m_request.m_bSplitBetweenDates);
    }

    // A write the filter leaves out: the copies of its embedded items go from the target too.
    void LeaveOut()
    {
        if (m_mode == kWriteIntoFolder)
            ++m_engine.m_writeResults.nFiltered;
        m_bChildrenTaken = true;
        m_engine.DropEmbeddedItems(m_depth + 1, true);
    }

    // Creates the message of class `cls` in the target folder; false (the item failed) when the
    // folder's items, the new message or its class cannot be had.
    bool CreateMessage(const CString& cls)
    {
        return Step("creating the message", [&] {
            CRdoItems items(m_folder.GetItems());
            if (!items.m_lpDispatch)
                ThrowDispatchError(E_FAIL, u"the target folder has no items");
            m_message.AttachDispatch(items.Add(VARIANT::Bstr(cls)));
            if (!m_message.m_lpDispatch)
                ThrowDispatchError(E_FAIL, u"no new message");
            m_message.SetMessageClass(cls);
        }) && DeclareCodePage();
    }

    // An ANSI target keeps the message's 8-bit texts in the code page the message declares
    // (AnsiTargetCodePage). A failure costs only the declaration (the store's own code page is taken).
    bool DeclareCodePage()
    {
        if (m_engine.m_bUnicodeTarget)
            return true;
        const uint32_t codePage = AnsiTargetCodePage(m_item, m_engine.m_nLegacyCodePage);
        Step("writing the code page",
             [&] { m_message.SetFields(0x3FFD0003, VARIANT::I4(static_cast<int32_t>(codePage))); });
        return true;
    }

    // Runs one guarded step; a failure is noted as the step that failed and the write goes on.
    template <class F>
    bool Step(const char* name, F&& f)
    {
        return NotedStep(m_lastFailedStep, name, std::forward<F>(f));
    }

    // The attachment block: every attachment goes into a new file under the output root and from
    // there into the message, by value, as a link or zipped as the compact option says. The count
    // of attachments added.
    int32_t WriteAttachments()
    {
        if (m_item.attachments.empty() || CompactMode() == kCompactRemove)
            return 0;
        CRdoAttachments attachments;
        if (!Step("reading the attachments", [&] { attachments.AttachDispatch(m_message.GetAttachments()); }) ||
            !attachments.m_lpDispatch)
            return 0;
        AttachmentFiles files(m_engine.m_szOutputRoot);
        int32_t added = 0;
        int32_t position = 1;
        for (AttachmentEntry& entry : m_item.attachments) {
            m_item.pAttachmentCursor = &entry;
            // An embedded message is no file: it comes as an embedded item of its own. An OLE object
            // goes in as one, whatever the compact option (its storage is no file either).
            if (entry.isStorage ? AddObject(m_message, attachments, entry, position)
                                : !entry.isObject && &entry != m_pAttachmentTaken &&
                                      AddAttachment(attachments, files, entry, position))
                ++added;
            ++position;
        }
        m_item.pAttachmentCursor = nullptr;
        return added;
    }

    // Attaches the items found directly inside this one, which wait at the next depth, in order.
    int32_t AttachEmbeddedItems(int32_t firstPosition)
    {
        m_bChildrenTaken = true;
        std::vector<EmbeddedItemSlot> children = m_engine.m_embeddedItems.Take(m_depth + 1);
        if (children.empty())
            return 0;
        CRdoAttachments attachments;
        Step("reading the attachments", [&] { attachments.AttachDispatch(m_message.GetAttachments()); });
        // The source's attachments of changed occurrences, in order, when they pair off with the
        // occurrences written: their own times are taken over.
        std::vector<const AttachmentEntry*> exceptionEntries;
        for (const AttachmentEntry& entry : m_item.attachments)
            if (entry.isObject && (entry.attachmentFlags & kAttachmentIsException))
                exceptionEntries.push_back(&entry);
        if (exceptionEntries.size() != static_cast<size_t>(std::count_if(children.begin(), children.end(),
                                                                         [](const auto& c) { return c.m_exception.has_value(); })))
            exceptionEntries.clear();
        int32_t added = 0;
        for (EmbeddedItemSlot& child : children) {
            CRdoMessage copy;
            CRdoAttachment attachment;
            const bool attached = attachments.m_lpDispatch && Step("attaching an embedded item", [&] {
                copy.AttachDispatch(m_engine.m_rdoSession.GetMessageFromID(
                    child.m_strEntryId, VARIANT::Bstr(m_engine.m_strTargetStoreId), VARIANT::I4(16)));
                if (!copy.m_lpDispatch)
                    ThrowDispatchError(E_FAIL, u"the embedded item cannot be opened");
                if (!Guarded([&] { child.m_strName = copy.GetSubject(); }) || child.m_strName.IsEmpty())
                    child.m_strName = CString(u"Unknown");
                attachment.AttachDispatch(attachments.Add(VARIANT::Dispatch(copy.m_lpDispatch), VARIANT::I4(5),
                                                          VARIANT::I4(firstPosition + added),
                                                          VARIANT::Bstr(child.m_strName)));
                if (child.m_nKind == ITEM_KIND_MAIL || child.m_nKind == ITEM_KIND_APPOINTMENT ||
                    child.m_nKind == ITEM_KIND_JOURNAL)
                    m_message.SetAttachmentsChanged(FALSE);
            });
            if (attached) {
                if (child.m_exception)
                    MarkException(attachment, *child.m_exception, exceptionEntries);
                m_attachedCopies.push_back(std::move(copy));
                ++added;
            } else {
                ++m_engine.m_writeResults.nOrphaned;
            }
        }
        return added;
    }

    // A changed occurrence's attachment is marked as one and hidden, with the occurrence's start and
    // end (the source attachment's own when known) and the start of the occurrence it replaces.
    void MarkException(CRdoAttachment& attachment, const ExceptionOccurrence& occurrence,
                       std::vector<const AttachmentEntry*>& sourceEntries)
    {
        ExceptionOccurrence times = occurrence;
        if (!sourceEntries.empty()) {
            const AttachmentEntry& source = *sourceEntries.front();
            sourceEntries.erase(sourceEntries.begin());
            if (source.exceptionStart && source.exceptionEnd) {
                times.ftStart = source.exceptionStart;
                times.ftEnd = source.exceptionEnd;
            }
        }
        Step("marking a changed occurrence", [&] {
            attachment.SetFields(0x7FFD0003, VARIANT::I4(kAttachmentIsException));
            attachment.SetFields(0x7FFE000B, VARIANT::I2(1));
            const std::pair<int32_t, uint64_t> dates[] = {
                {0x7FFB0040, times.ftStart}, {0x7FFC0040, times.ftEnd}, {0x7FF90040, times.ftReplaced}};
            for (const auto& [tag, time] : dates)
                if (const auto date = WriterDate(time))
                    attachment.SetFields(tag, VARIANT::Date(*date));
            attachment.Save();
        });
    }

    // Saves the message. The embedded copies it took are deleted only now that it holds them; a
    // failed save leaves them in "Deleted Items", counted.
    bool SaveMessage()
    {
        m_bSaved = Step("saving the message", [&] { m_message.Save(); });
        for (CRdoMessage& copy : m_attachedCopies)
            if (!m_bSaved || !Guarded([&] { copy.Delete(VARIANT::I4(0)); }))
                ++m_engine.m_writeResults.nOrphaned;
        m_attachedCopies.clear();
        return m_bSaved;
    }

    // The end of a write that reached the save: the progress message, the entry id of an embedded
    // item (which then waits for its parent), and the counts.
    void Finish(ItemKind kind)
    {
        if (m_engine.m_hNotifyWnd && SaveProgressDue(m_session))
            ::SendMessage(m_engine.m_hNotifyWnd, WM_SAVE_ITEM_PROGRESS, 0,
                          reinterpret_cast<LPARAM>(static_cast<PostedMailHeader*>(&m_engine)));
        Conclude(kind);
    }

    // Finish without the progress message: the entry id of an embedded item and the counts.
    void Conclude(ItemKind kind)
    {
        m_session.m_nCurrentItemKind = kind;
        CString entryId;
        if (m_bSaved && m_mode == kWriteEmbedded &&
            (!Step("reading the entry id", [&] { entryId = m_message.GetEntryID(); }) || entryId.IsEmpty())) {
            if (m_lastFailedStep.empty())
                m_lastFailedStep = "reading the entry id";
            m_bSaved = false; // its parent could never find it
        }
        m_message.ReleaseDispatch();
        if (!m_bSaved) {
            Failed();
            return;
        }
        if (!m_lostObjects.empty()) {
            // Saved, but without an object of the source: counted failed, one row per object lost.
            RecordLostObjects();
            if (m_mode == kWriteEmbedded)
                m_engine.m_embeddedItems.Add(m_depth, EmbeddedItemSlot{entryId, kind, CString(), 1, m_exception});
            return;
        }
        if (m_mode == kWriteEmbedded)
            m_engine.m_embeddedItems.Add(m_depth, EmbeddedItemSlot{entryId, kind, CString(), 1, m_exception});
        else
            ++m_engine.m_writeResults.nWritten;
    }

    // The item's recipient rows (see WriteRecipientRows).
    void AddRecipientRows(CRdoRecipients& recipients)
    {
        WriteRecipientRows<Traits::kAdvance>(recipients, m_item.recipients,
                                             [&](const char* name, auto&& f) { return Step(name, std::forward<decltype(f)>(f)); });
    }

    // Counts the item as failed, with its subject, its folder and the step that failed; the files it
    // was to keep beside the store go, as the item is not saved.
    void Failed()
    {
        ReleaseFiles(m_keptFiles, true, true);
        WriteResults& results = m_engine.m_writeResults;
        ++results.nFailed;
        results.failures.push_back({m_subject, FailureFolder(),
                                    CString::FromUtf8(m_lastFailedStep.empty() ? "writing the item" : m_lastFailedStep),
                                    FailureReasonText()});
    }

    // An item saved without one or more of its OLE objects: counted failed once, with a row per object
    // (the step names the object).
    void RecordLostObjects()
    {
        WriteResults& results = m_engine.m_writeResults;
        ++results.nFailed;
        for (ObjectLoss& lost : m_lostObjects)
            results.failures.push_back({m_subject, FailureFolder(), std::move(lost.step), std::move(lost.reason)});
        m_lostObjects.clear();
    }

    // Adds the OLE object `entry` (see AddObjectEntry); one that is not added is noted as lost.
    bool AddObject(CRdoMessage& message, CRdoAttachments& attachments, const AttachmentEntry& entry, int32_t position)
    {
        std::optional<ObjectLoss> lost = AddObjectEntry<Traits>(message, attachments, entry, position);
        if (lost)
            m_lostObjects.push_back(std::move(*lost));
        return !lost;
    }

    CString FailureFolder() const
    {
        if (m_mode == kWriteEmbedded)
            return CString(u"Deleted Items");
        CString folder;
        for (const FolderPathNode& node : m_engine.m_pFolderPaths)
            folder += (folder.IsEmpty() ? CString() : CString(u"/")) + CString::FromUtf8(node.name);
        return folder;
    }

    Engine& m_engine;
    ScanSession& m_session;
    const SaveRequest& m_request; // the running save's copy of the request
    CRdoFolder m_folder;
    FoundItem& m_item;
    const int32_t m_mode;
    const int m_depth;
    CRdoMessage m_message;
    CString m_subject; // for the failure list
    std::string m_lastFailedStep;
    bool m_bSaved = false;
    const AttachmentEntry* m_pAttachmentTaken = nullptr; // written otherwise (a contact's picture)
    std::optional<ExceptionOccurrence> m_exception; // the occurrence an embedded item changes in its series

private:
    bool AddAttachment(CRdoAttachments& attachments, AttachmentFiles& files, const AttachmentEntry& entry,
                       int32_t position)
    {
        // An attachment that goes in by value as it is (no archive, no file kept beside the store)
        // goes from memory: its bytes are the source, named as its file would have been.
        const int32_t compact = CompactMode();
        const bool asFile = m_mode == kWriteIntoFolder && !entry.contentId.has_value() &&
                            (compact == kCompactZipInStore || compact == kCompactExtract || compact == kCompactExtractZipped);
        if (!asFile) {
            const CString displayName = AttachmentDisplayName(files.Name(entry));
            bool added = false;
            Step("adding an attachment", [&] {
                AddAttachmentEntry<Traits>(m_message, attachments, entry,
                                           {VARIANT::Bytes(entry.data ? *entry.data : std::vector<uint8_t>()), 1,
                                            position, VARIANT::Bstr(displayName)},
                                           m_engine.m_bUnicodeTarget != 0, added);
                m_message.SetAttachmentsChanged(FALSE);
            });
            return added;
        }
        const auto written = files.Write(entry);
        if (!written)
            return false;
        const CString path = CString::FromUtf8(written->path);
        const CString displayName = AttachmentDisplayName(written->baseName);
        VARIANT source = VARIANT::Bstr(path);
        VARIANT shown = VARIANT::Bstr(displayName);
        int32_t type = 1;
        bool keepFile = false;
        const bool hasContentId = entry.contentId.has_value();
        if (m_mode == kWriteIntoFolder && !hasContentId) {
            VARIANT archive, archiveName;
            switch (CompactMode()) {
            case kCompactZipInStore:
                if (Zipped([&] { return m_engine.ZipAttachmentFileNamed(path, displayName, archive, archiveName); },
                           archive)) {
                    source = archive;
                    shown = archiveName;
                }
                break;
            case kCompactExtract:
                type = 4;
                keepFile = true;
                source = VARIANT::Bstr(CString::FromUtf8(m_engine.LinkedPath(written->path)));
                break;
            case kCompactExtractZipped:
                if (Zipped([&] { return ScanEngine::ZipAttachmentFile(path, displayName, archive, archiveName); }, archive)) {
                    source = VARIANT::Bstr(CString::FromUtf8(m_engine.LinkedPath(archive.bstrVal.ToUtf8())));
                    type = 4;
                }
                break;
            default: break;
            }
        }
        if (!keepFile)
            PushFolderNameNode(m_engine.m_pCreatedFiles, written->path);
        else
            PushFolderNameNode(m_keptFiles, written->path);
        bool added = false;
        Step("adding an attachment", [&] {
            AddAttachmentEntry<Traits>(m_message, attachments, entry, {source, type, position, shown},
                                       m_engine.m_bUnicodeTarget != 0, added);
            m_message.SetAttachmentsChanged(FALSE);
        });
        return added;
    }

    // An archive routine made an archive; when it did not (or failed) the plain file goes by value.
    template <class Zip>
    static bool Zipped(Zip&& zip, const VARIANT& archive)
    {
        bool made = false;
        Guarded([&] { made = zip(); });
        return made && archive.vt == VT_BSTR && !archive.bstrVal.IsEmpty();
    }

    bool m_bChildrenTaken = false;
    std::vector<ObjectLoss> m_lostObjects; // OLE objects the item is saved without
    std::vector<CRdoMessage> m_attachedCopies;
    FolderPathList m_keptFiles; // the attachment files this item keeps beside the store
};

} // namespace recovery
