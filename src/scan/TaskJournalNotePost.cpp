// The post routines of tasks, journal entries and sticky notes, for the four engine variants.
//
// A load hands every task and journal entry to its post, which builds the item's summary text (one
// labelled line per value the item holds), fills the session's task/journal staging record and
// reports the item with WM_ITEM_RECOVERED, WM_POST_OTHER_ITEM and WM_KIND_COUNT_CHANGED. While the
// task/journal preview waits for its item, the same post fills the engine's preview record instead,
// writes the attachments into the temporary folder and sends WM_PREVIEW_TASK_JOURNAL.
//
// A sticky note is simpler: its title, text and colour are staged and reported the same way; a note
// without text is not posted.
//
// Every value is read in a step of its own: a value that cannot be converted (a date out of range, a
// text that cannot be decoded, memory running out on a huge value) costs that value's line and
// nothing else, and no damaged item ends the worker.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include <QDateTime>

#include "FileTime.h"
#include "ScanSession.h"
#include "PostSupport.h"
#include "PstTypes.h"
#include "ScanEngine.h"
#include "StringTable.h"
#include "TextDecode.h"
#include "TimeFormat.h"
#include "WorkerMessages.h"

namespace {


// A preview record's date that the task does not have.
constexpr uint64_t kNoPreviewDate = static_cast<uint64_t>(int64_t{-1});
// The colour a note is filed with when the item does not give one (yellow, the colour of a new note).
constexpr int32_t kDefaultNoteColor = 3;
// A decompressed RTF text of this many bytes or fewer holds no text; the plain body is used instead.
constexpr size_t kMinRtfBytes = 20;
// The last year a date line shows; later dates read as "Invalid DateTime" (tasks) or give no line.
constexpr int kLastDateYear = 3000;
// A companies value naming this many entries or more is taken as damaged.
constexpr uint32_t kMaxCompanies = 50;


// The long date and time text ("%#c") of a FILETIME in local time, with the zone rules of the date
// itself. None when the date cannot be shown (after the year 3000, or beyond any calendar).
std::optional<CString> LocalDateText(uint64_t fileTime)
{
    const QDateTime local = FileTimeToLocal(fileTime);
    if (!local.isValid() || local.date().year() > kLastDateYear)
        return std::nullopt;
    struct tm fields {};
    fields.tm_year = local.date().year() - 1900;
    fields.tm_mon = local.date().month() - 1;
    fields.tm_mday = local.date().day();
    fields.tm_hour = local.time().hour();
    fields.tm_min = local.time().minute();
    fields.tm_sec = local.time().second();
    fields.tm_wday = local.date().dayOfWeek() % 7; // Qt counts Monday 1 to Sunday 7
    return FormatLongDateTime(fields);
}

// Appends the summary line of string `id` (a label, "%s" and CR LF) with `value` in place of "%s".
void AppendLine(CString& summary, UINT id, const CString& value)
{
    QString line = CString::Load(id).q();
    const qsizetype at = line.indexOf(QStringLiteral("%s"));
    if (at >= 0)
        line.replace(at, 2, value.q());
    summary += CString(std::move(line));
}

template <class Engine>
class TaskJournalNotePost : recovery::PostBase<Engine> {
    using Base = recovery::PostBase<Engine>;
    using Base::m_engine, Base::m_session, Base::m_item, Base::Send, Base::NotifyCountChanged, Base::ReleaseCreatedFiles;

public:
    using Base::kAdvance, Base::kUnicode;

    TaskJournalNotePost(Engine& engine, ScanSession& session, FoundItem& item)
        : Base(engine, session, item), m_bPreview(session.m_bTaskJournalPreviewWaiting != 0)
    {
    }

    // A guarded step that reads `field` of the item: a load notes its failure for the Log Report.
    template <class F>
    bool Step(const char* field, F&& f)
    {
        return this->FieldStep(!m_bPreview, field, std::forward<F>(f));
    }

    void Note()
    {
        CString subject, text;
        if (const MessageCore* core = m_item.messageCore.get()) {
            Step("subject", [&] {
                if (core->subject && core->subject->text)
                    subject = Decode(core->subject->text);
            });
            Step("RTF body", [&] {
                if (auto rtf = UsableRtf(*core))
                    text = std::move(rtf->text);
            });
            Step("body", [&] {
                if (text.IsEmpty() && core->body)
                    text = Decode(core->body);
            });
        }
        if (text.IsEmpty())
            return;
        // A note without a subject or colour of its own gets an empty title and the default colour,
        // never what the previous note left in the staging fields.
        m_session.m_strStageTitle = subject;
        m_session.m_nStageNoteColor = m_item.notePart ? m_item.notePart->color : kDefaultNoteColor;
        m_session.m_nCurrentItemKind = ITEM_KIND_NOTE;
        Send(WM_ITEM_RECOVERED, 0, SubjectParam(subject));
        m_session.m_strStageNoteBody = text;
        Send(WM_POST_OTHER_ITEM, static_cast<WPARAM>(static_cast<intptr_t>(m_engine.m_bLostAndFound)),
             reinterpret_cast<LPARAM>(m_engine.m_pNodeBeingRead));
        ++m_session.m_nNoteCount;
        NotifyCountChanged();
    }

    void Task()
    {
        TaskPreviewRecord& preview = m_engine.m_previewTask;
        Start();
        if (m_bPreview) {
            preview = TaskPreviewRecord{};
            preview.ftDue = kNoPreviewDate;
            preview.ftStart = kNoPreviewDate;
            preview.nStatus = 0;
            preview.dPercentComplete = 0.0;
        }
        TasksJournalItems& stage = m_session.m_stageTaskJournal;
        if (const TaskPart* task = m_item.taskPart.get()) {
            TaskDate(task->dueDate, IDS_TASK_DUE_DATE_LINE, [&](int64_t seconds) {
                stage.ftDate = task->dueDate;
                if (m_bPreview)
                    preview.ftDue = static_cast<uint64_t>(seconds);
            });
            TaskDate(task->startDate, IDS_TASK_START_DATE_LINE, [&](int64_t seconds) {
                if (m_bPreview)
                    preview.ftStart = static_cast<uint64_t>(seconds);
            });
            TaskDate(task->dateCompleted, IDS_TASK_DATE_COMPLETE_LINE, [](int64_t) {});
            Step("owner", [&] {
                if (!task->owner)
                    return;
                const CString owner = Decode(task->owner);
                AppendLine(m_summary, IDS_TASK_OWNER_LINE, owner);
                if (m_bPreview)
                    preview.strOwner = owner;
            });
            if (m_bPreview) {
                const bool limitStatus = kUnicode && !kAdvance;
                preview.nStatus = limitStatus ? std::min(task->status, 4) : task->status;
                if (task->percentComplete > 0.0)
                    preview.dPercentComplete = task->percentComplete;
            }
        }
        // The Advance Scan of a Unicode file does not read a task's common properties; the normal
        // scan of one reads them only with the task's own properties.
        const bool commonLines = kUnicode ? (!kAdvance && m_item.taskPart) : true;
        if (const ContactPart* common = m_item.contactPart.get(); common && commonLines) {
            Step("mileage", [&] {
                if (common->mileage)
                    AppendLine(m_summary, IDS_TASK_MILEAGE_LINE, Decode(common->mileage));
            });
            Step("billing", [&] {
                if (common->billing)
                    AppendLine(m_summary, IDS_TASK_BILLING_LINE, Decode(common->billing));
            });
        }
        Finish(ITEM_KIND_TASK, preview.strSubject, preview.strBodyHtml, preview.strBodyRtf, &preview, m_session.m_nTaskCount);
    }

    void Journal()
    {
        // The record's fourth text is the plain body and its fifth the RTF text.
        JournalPreviewRecord& preview = m_engine.m_previewJournal;
        Start();
        if (m_bPreview)
            preview = JournalPreviewRecord{};
        TasksJournalItems& stage = m_session.m_stageTaskJournal;
        if (const JournalPart* journal = m_item.journalPart.get()) {
            Step("start", [&] {
                const auto text = JournalDate(journal->logStart);
                if (!text)
                    return;
                AppendLine(m_summary, IDS_SUMMARY_START_TIME_LINE, *text);
                if (m_bPreview)
                    preview.ftStart = journal->logStart;
                stage.ftDate = journal->logStart;
            });
            Step("end", [&] {
                if (const auto text = JournalDate(journal->logEnd))
                    AppendLine(m_summary, IDS_SUMMARY_END_TIME_LINE, *text);
            });
            if (m_bPreview && journal->logDuration > 0)
                preview.nDuration = static_cast<uint64_t>(journal->logDuration);
            Step("type", [&] {
                if (!journal->logType)
                    return;
                const CString type = Decode(journal->logType);
                AppendLine(m_summary, IDS_TJ_TYPE_LINE, type);
                if (m_bPreview)
                    preview.strLine2 = type;
            });
            if (m_bPreview)
                Step("companies", [&] { preview.strLine3 = Companies(*journal); });
        }
        Finish(ITEM_KIND_JOURNAL, preview.strSubject, preview.strBodyRtf, preview.strExtra1, &preview, m_session.m_nJournalCount);
    }

private:
    static CString Decode(const Text& text) { return recovery::ItemText(text); }

    static LPARAM SubjectParam(const CString& subject)
    {
        return subject.IsEmpty() ? 0 : reinterpret_cast<LPARAM>(&subject);
    }

    // The decompressed RTF as text, when the core holds compressed RTF that gives more than 20 bytes.
    struct RtfBody {
        CString text;      // widened through the legacy code page
        std::string bytes; // the document's own bytes
    };
    std::optional<RtfBody> UsableRtf(const MessageCore& core) const
    {
        if (!core.compressedRtf || core.compressedRtfSize == 0)
            return std::nullopt;
        std::string rtf = recovery::DecompressedRtf(m_engine, core);
        if (const size_t end = rtf.find('\0'); end != std::string::npos)
            rtf.resize(end);
        if (rtf.size() <= kMinRtfBytes)
            return std::nullopt;
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
        RtfBody body{recovery::ItemText(DecodeCodePageText(bytes, m_engine.m_nLegacyCodePage)), std::string()};
        body.bytes = std::move(rtf);
        return body;
    }

    // The staging record starts empty for every task and journal entry.
    void Start()
    {
        m_session.m_stageTaskJournal = TasksJournalItems{};
        m_summary.Empty();
    }

    // A task's date line: the date when it lies after 1970-01-01 00:00:00 UTC, with `copy` given its
    // seconds since then.
    template <class Copy>
    void TaskDate(RawTime date, UINT id, Copy&& copy)
    {
        Step("date", [&] {
            if (!date)
                return;
            const int64_t seconds = m_engine.m_helper.FileTimeToUnixTime(filetime::FromUInt64(date));
            if (seconds <= 0)
                return;
            AppendLine(m_summary, id, LocalDateText(date).value_or(CString(u"Invalid DateTime")));
            copy(seconds);
        });
    }

    // A journal entry's date text; none before 1970-01-01 00:00:01 UTC or when it cannot be shown.
    static std::optional<CString> JournalDate(RawTime date)
    {
        if (!date || filetime::ToUnixSeconds(date) <= 0)
            return std::nullopt;
        return LocalDateText(date);
    }

    // The journal entry's companies joined by ",". The value holds a count, one offset per company
    // from the start of the value, then the names; a damaged count gives none, and a name whose
    // bytes lie outside the value is left out.
    CString Companies(const JournalPart& journal) const
    {
        if (!journal.companies || journal.companiesSize <= 0)
            return {};
        const std::span<const uint8_t> value(*journal.companies);
        const size_t size = value.size();
        if (size <= 3)
            return {};
        const uint32_t count = le::U32(value.data());
        if (count == 0 || count >= kMaxCompanies || size <= 4 * static_cast<size_t>(count) + 4)
            return {};
        QString list;
        for (uint32_t k = 0; k < count; ++k) {
            const size_t begin = le::U32(value.data() + 4 + 4 * k);
            const size_t end = k + 1 < count ? le::U32(value.data() + 8 + 4 * k) : size;
            if (begin >= size || end > size || end <= begin)
                continue;
            const std::span<const uint8_t> bytes = value.subspan(begin, end - begin);
            if constexpr (kUnicode) {
                for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    const char16_t c = le::U16(bytes.data() + i);
                    if (c == 0)
                        break;
                    list.append(QChar(c));
                }
            } else {
                list += recovery::ItemText(DecodeCodePageText(bytes, m_engine.m_nLegacyCodePage)).q();
            }
            list.append(u',');
        }
        while (list.endsWith(u','))
            list.chop(1);
        return CString(std::move(list));
    }

    // The subject, body, RTF and attachments of a task or journal entry, then its publication.
    template <class Record>
    void Finish(ItemKind kind, CString& previewSubject, CString& previewBody, CString& previewRtf, Record* record,
                std::atomic<int32_t>& counter)
    {
        CString subject;
        if (const MessageCore* core = m_item.messageCore.get()) {
            Step("subject", [&] {
                if (!core->subject || !core->subject->text)
                    return;
                subject = Decode(core->subject->text);
                AppendLine(m_summary, IDS_SUMMARY_SUBJECT_LINE, subject);
                m_session.m_stageTaskJournal.strSubject = subject;
                if (m_bPreview)
                    previewSubject = subject;
            });
            // A body is shown only where no RTF text is: compressed RTF that gives 20 bytes or fewer
            // falls back to the plain body.
            bool hasRtf = false;
            Step("RTF body", [&] {
                if (auto rtf = UsableRtf(*core)) {
                    hasRtf = true;
                    if (m_bPreview) {
                        previewRtf = std::move(rtf->text);
                        record->rtfBytes = std::move(rtf->bytes);
                    }
                }
            });
            Step("body", [&] {
                if (hasRtf || !core->body)
                    return;
                const CString body = Decode(core->body);
                AppendLine(m_summary, IDS_TJ_BODY_LINE, body);
                if (m_bPreview)
                    previewBody = body;
            });
        }
        const int32_t attachments = Attachments(*record);
        if (m_bPreview) {
            Send(WM_PREVIEW_TASK_JOURNAL, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(record));
        } else if (!m_summary.IsEmpty()) {
            m_session.m_nCurrentItemKind = kind;
            // The ANSI routines report no attachment count with the item.
            Send(WM_ITEM_RECOVERED, kUnicode ? static_cast<WPARAM>(attachments) : 0, SubjectParam(subject));
            TasksJournalItems& stage = m_session.m_stageTaskJournal;
            if constexpr (kAdvance)
                stage.node.pAdvanceNode = m_engine.m_pNodeBeingRead;
            else
                stage.node.pNode = m_engine.m_pNodeBeingRead;
            stage.bHasAttachments = attachments > 0 ? 1 : 0;
            m_session.m_strStageTitle = subject;
            m_session.m_strStageNoteBody = m_summary;
            Send(WM_POST_OTHER_ITEM, static_cast<WPARAM>(static_cast<intptr_t>(m_engine.m_bLostAndFound)),
                 reinterpret_cast<LPARAM>(m_engine.m_pNodeBeingRead));
            ++counter;
            NotifyCountChanged();
        }
        // The attachment files stay for the preview dialog while the preview mode is on, and are
        // removed otherwise.
        ReleaseCreatedFiles(!m_session.m_bPreviewMode);
    }

    // A load only counts the attachments. A preview writes each one whole (however small) into the
    // temporary folder and lists its display name and path; one that fails is skipped.
    template <class Record>
    int32_t Attachments(Record& record)
    {
        if (!m_bPreview)
            return static_cast<int32_t>(std::min<size_t>(m_item.attachments.size(), INT32_MAX));
        int32_t count = 0;
        Step("attachments", [&] {
            recovery::AttachmentFiles files(m_engine.m_szOutputRoot);
            for (AttachmentEntry& attachment : m_item.attachments) {
                m_item.pAttachmentCursor = &attachment;
                Step("attachment", [&] {
                    const auto written = files.Write(attachment);
                    if (!written)
                        return;
                    PushFolderNameNode(m_engine.m_pCreatedFiles, written->path);
                    ++count;
                    record.arrAttachmentNames.push_back(recovery::AttachmentDisplayName(written->baseName));
                    record.arrAttachmentPaths.push_back(CString::FromUtf8(written->path));
                    record.arrAttachmentRefs.push_back(recovery::AttachmentRef(attachment));
                });
            }
        });
        m_item.pAttachmentCursor = nullptr;
        return count;
    }

    const bool m_bPreview;
    CString m_summary;
};

} // namespace

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostJournalItem(FoundItem* item)
{
    if (item && this->m_pSession)
        TaskJournalNotePost<EngineVariant>(*this, *this->m_pSession, *item).Journal();
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostNoteItem(FoundItem* item)
{
    if (item && this->m_pSession)
        TaskJournalNotePost<EngineVariant>(*this, *this->m_pSession, *item).Note();
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostTaskItem(FoundItem* item)
{
    if (item && this->m_pSession)
        TaskJournalNotePost<EngineVariant>(*this, *this->m_pSession, *item).Task();
}

#define QUORVAN_TASK_JOURNAL_NOTE_POSTS(F, M)                                                                      \
    template void EngineVariant<F, M>::PostJournalItem(FoundItem*);                                                \
    template void EngineVariant<F, M>::PostNoteItem(FoundItem*);                                                   \
    template void EngineVariant<F, M>::PostTaskItem(FoundItem*);
QUORVAN_TASK_JOURNAL_NOTE_POSTS(UnicodeFormat, NormalScan)
QUORVAN_TASK_JOURNAL_NOTE_POSTS(AnsiFormat, NormalScan)
QUORVAN_TASK_JOURNAL_NOTE_POSTS(UnicodeFormat, AdvanceScan)
QUORVAN_TASK_JOURNAL_NOTE_POSTS(AnsiFormat, AdvanceScan)
#undef QUORVAN_TASK_JOURNAL_NOTE_POSTS
