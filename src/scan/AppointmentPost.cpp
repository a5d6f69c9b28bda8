// The appointment post routine of the four engine variants. In a load it fills the session's
// appointment staging record and summary text and reports the item (WM_ITEM_RECOVERED,
// WM_POST_OTHER_ITEM, WM_KIND_COUNT_CHANGED); in a preview it fills the engine's
// AppointmentPreviewRecord (texts, times, body, the attachments written to files) and sends
// WM_PREVIEW_APPOINTMENT. Each step runs under its own guard: whatever a damaged item holds, the
// post goes on with the next field and the item is always published.
#include <ctime>
#include <exception>
#include <optional>
#include <span>

#include "ScanSession.h"
#include "PostSupport.h"
#include "ScanEngine.h"
#include "StringTable.h"
#include "TextDecode.h"
#include "TimeFormat.h"
#include "WorkerMessages.h"

namespace {


// Conferencing types of PidLidConferencingType that carry lines of their own.
constexpr int32_t CONFERENCING_NETMEETING = 0;
constexpr int32_t CONFERENCING_NETSHOW = 1;

// The latest local year an appointment time is shown for.
constexpr int kLastUsableYear = 3000;


// A string-table format with its "%s" filled by `value`.
CString FormatLine(UINT id, const CString& value)
{
    QString text = CString::Load(id).q();
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at >= 0)
        text.replace(at, 2, value.q());
    return CString(std::move(text));
}

// A stored time as the post shows it: the local date and time (whole seconds) with the zone rules
// of its own date, its automation date and its long text form.
struct ShownTime {
    DateTimeValue value;
    CString text;
};

std::optional<ShownTime> ShowTime(uint64_t fileTime)
{
    QDateTime local = FileTimeToLocal(fileTime);
    if (!local.isValid() || local.date().year() > kLastUsableYear)
        return std::nullopt;
    const QTime clock = local.time();
    local.setTime(QTime(clock.hour(), clock.minute(), clock.second()));
    const QDate date = local.date();
    struct tm fields {};
    fields.tm_year = date.year() - 1900;
    fields.tm_mon = date.month() - 1;
    fields.tm_mday = date.day();
    fields.tm_wday = date.dayOfWeek() % 7;
    fields.tm_yday = date.dayOfYear() - 1;
    fields.tm_hour = clock.hour();
    fields.tm_min = clock.minute();
    fields.tm_sec = clock.second();
    fields.tm_isdst = local.isDaylightTime() ? 1 : 0;
    return ShownTime{DateTimeValue{LocalToOleDate(local), 0}, FormatLongDateTime(fields)};
}

template <class Engine>
class AppointmentPost : recovery::PostBase<Engine> {
    using Base = recovery::PostBase<Engine>;
    using Base::m_engine, Base::m_session, Base::m_item, Base::Send, Base::NotifyCountChanged, Base::ReleaseCreatedFiles;

public:
    using Base::kAdvance, Base::kUnicode;
    // The Advance Scan of ANSI files marks every recurring appointment that has a clip start (the
    // other variants only NetShow meetings), reports no attachment count and caps message flags.
    static constexpr bool kAdvanceAnsi = kAdvance && !kUnicode;

    AppointmentPost(Engine& engine, ScanSession& session, FoundItem& item)
        : Base(engine, session, item), m_bPreview(session.m_bPreviewMode != 0)
    {
    }

    // A guarded step that reads `field` of the item: a load notes its failure for the Log Report.
    template <class F>
    bool Step(const char* field, F&& f)
    {
        return this->FieldStep(!m_bPreview, field, std::forward<F>(f));
    }

    void Run()
    {
        Clear();
        const MessageCore* core = m_item.messageCore.get();
        if constexpr (kAdvanceAnsi) {
            if (core && m_item.messageCore->messageFlags > 7)
                m_item.messageCore->messageFlags = 1;
        }
        if (core)
            Step("subject", [&] { Subject(*core); });
        if (const AppointmentPart* part = m_item.appointmentPart.get())
            AppointmentFields(*part);
        int32_t files = 0;
        Step("attachments", [&] { files = Attachments(); });
        if (m_bPreview && core)
            Step("body", [&] { Body(*core); });
        Publish(files);
        // A preview's files stay, writable, for the preview dialog (the temporary folder goes at exit).
        ReleaseCreatedFiles(false);
    }

private:
    // Resets the staging record (and the preview record of a preview) for this item.
    void Clear()
    {
        m_session.m_stageAppointment = RecoveredCalendarItem{};
        m_session.m_ftStageAppointmentDate = 0;
        if (m_bPreview)
            m_engine.m_previewAppointment = AppointmentPreviewRecord{};
    }

    static CString Decode(const Text& text) { return recovery::ItemText(text); }

    void Subject(const MessageCore& core)
    {
        if (!core.subject || !core.subject->text)
            return;
        m_subject = Decode(core.subject->text);
        m_summary += FormatLine(IDS_SUMMARY_SUBJECT_LINE, m_subject);
        m_session.m_stageAppointment.strSubject = m_subject;
        if (m_bPreview)
            m_engine.m_previewAppointment.strSubject = m_subject;
    }

    void AppointmentFields(const AppointmentPart& part)
    {
        RecoveredCalendarItem& stage = m_session.m_stageAppointment;
        AppointmentPreviewRecord& preview = m_engine.m_previewAppointment;
        Step("start", [&] {
            const auto start = part.start ? ShowTime(part.start) : std::nullopt;
            if (!start)
                return;
            m_summary += FormatLine(IDS_SUMMARY_START_TIME_LINE, start->text);
            stage.start = start->value;
            if (m_bPreview)
                preview.start = start->value;
            m_session.m_ftStageAppointmentDate = part.start;
        });
        Step("end", [&] {
            const auto end = part.end ? ShowTime(part.end) : std::nullopt;
            if (!end)
                return;
            m_summary += FormatLine(IDS_SUMMARY_END_TIME_LINE, end->text);
            stage.end = end->value;
            if (m_bPreview)
                preview.end = end->value;
        });
        Step("location", [&] {
            if (!part.location)
                return;
            const CString location = Decode(part.location);
            m_summary += FormatLine(IDS_APPT_LOCATION_LINE, location);
            stage.strLocation = location;
            if (m_bPreview)
                preview.strLocation = location;
        });
        Step("conferencing", [&] { ConferencingLines(part); });
        const bool marked = part.recurring != 0 && part.start != 0 && part.clipStart != 0;
        stage.nMark = marked && (kAdvanceAnsi || part.conferencingType == CONFERENCING_NETSHOW) ? 1 : 0;
    }

    void ConferencingLines(const AppointmentPart& part)
    {
        const int32_t type = part.conferencingType;
        if (type != CONFERENCING_NETMEETING && type != CONFERENCING_NETSHOW)
            return;
        if (part.organizerAlias)
            m_summary += FormatLine(IDS_APPT_NETMEETING_LINE, Decode(part.organizerAlias));
        if (type == CONFERENCING_NETMEETING && part.directory)
            m_summary += FormatLine(IDS_APPT_SERVER_LINE, Decode(part.directory));
        if (type == CONFERENCING_NETSHOW && part.netShowUrl)
            m_summary += FormatLine(IDS_APPT_URL_LINE, Decode(part.netShowUrl));
    }

    // A preview writes every attachment whole into the output folder and lists it; a load only counts
    // them (the files would be deleted again at once). The normal scan of Unicode files takes the
    // attachments of items with a message part only.
    int32_t Attachments()
    {
        if (m_item.attachments.empty() || (!kAdvance && kUnicode && !m_item.messageCore))
            return 0;
        if (!m_bPreview)
            return kAdvanceAnsi ? 0 : static_cast<int32_t>(m_item.attachments.size());
        recovery::AttachmentFiles files(m_engine.m_szOutputRoot);
        AppointmentPreviewRecord& preview = m_engine.m_previewAppointment;
        int32_t count = 0;
        for (AttachmentEntry& attachment : m_item.attachments) {
            m_item.pAttachmentCursor = &attachment;
            Step("attachment", [&] {
                const auto written = files.Write(attachment);
                if (!written)
                    return;
                ++count;
                PushFolderNameNode(m_engine.m_pCreatedFiles, written->path);
                preview.arrAttachmentNames.push_back(recovery::AttachmentDisplayName(written->baseName));
                preview.arrAttachmentPaths.push_back(CString::FromUtf8(written->path));
                preview.arrAttachmentRefs.push_back(recovery::AttachmentRef(attachment));
            });
        }
        m_item.pAttachmentCursor = nullptr;
        return count;
    }

    // The preview's body: an RTF text longer than 20 characters, else the plain body.
    void Body(const MessageCore& core)
    {
        AppointmentPreviewRecord& preview = m_engine.m_previewAppointment;
        if (core.compressedRtf && core.compressedRtfSize != 0) {
            const bool shown = Step("RTF body", [&] {
                std::string rtf = kAdvance
                                            ? m_engine.m_helper.AdvanceDecompressRtf(*core.compressedRtf, core.compressedRtfSize)
                                            : m_engine.m_helper.DecompressRtf(*core.compressedRtf, core.compressedRtfSize);
                if (rtf.size() <= 20)
                    return;
                const auto bytes = std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
                preview.strBodyRtf =
                    recovery::ItemText(DecodeCodePageText(bytes, m_engine.m_nLegacyCodePage));
                preview.rtfBytes = recovery::RtfDocumentBytes(std::move(rtf));
            });
            if (shown && !preview.strBodyRtf.IsEmpty())
                return;
        }
        if (core.body)
            Step("HTML body", [&] { preview.strBodyHtml = Decode(core.body); });
    }

    void Publish(int32_t files)
    {
        if (m_bPreview) {
            Send(WM_PREVIEW_APPOINTMENT, 0, reinterpret_cast<LPARAM>(&m_engine.m_previewAppointment));
            return;
        }
        m_session.m_nCurrentItemKind = ITEM_KIND_APPOINTMENT;
        Send(WM_ITEM_RECOVERED, static_cast<WPARAM>(files),
             reinterpret_cast<LPARAM>(m_subject.IsEmpty() ? nullptr : &m_subject));
        if constexpr (kAdvance)
            m_session.m_stageAppointment.node.pAdvanceNode = m_engine.m_pNodeBeingRead;
        else
            m_session.m_stageAppointment.node.pNode = m_engine.m_pNodeBeingRead;
        m_session.m_strStageTitle = m_subject;
        m_session.m_strStageNoteBody = m_summary;
        Send(WM_POST_OTHER_ITEM, static_cast<WPARAM>(m_engine.m_bLostAndFound),
             reinterpret_cast<LPARAM>(m_engine.m_pNodeBeingRead));
        ++m_session.m_nAppointmentCount;
        NotifyCountChanged();
    }

    const bool m_bPreview;
    CString m_subject;
    CString m_summary;
};

} // namespace

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostAppointmentItem(FoundItem* item)
{
    if (item && this->m_pSession)
        AppointmentPost<EngineVariant>(*this, *this->m_pSession, *item).Run();
}

template void EngineVariant<UnicodeFormat, NormalScan>::PostAppointmentItem(FoundItem*);
template void EngineVariant<AnsiFormat, NormalScan>::PostAppointmentItem(FoundItem*);
template void EngineVariant<UnicodeFormat, AdvanceScan>::PostAppointmentItem(FoundItem*);
template void EngineVariant<AnsiFormat, AdvanceScan>::PostAppointmentItem(FoundItem*);
