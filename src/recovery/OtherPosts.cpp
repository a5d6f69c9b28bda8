// The post routines of the items that are not mails: appointments, contacts, distribution lists,
// journal entries, sticky notes and tasks. Each fills the main frame's staging record of its kind
// (title, summary text and the record the frame files) and reports the item with WM_ITEM_RECOVERED,
// WM_POST_OTHER_ITEM and WM_KIND_COUNT_CHANGED; appointments, tasks and journal entries asked for by
// a preview fill the engine's preview record instead and send it.
#include <algorithm>
#include <array>
#include <atomic>
#include <type_traits>

#include "MainFrm.h"
#include "PostSupport.h"
#include "ScanEngine.h"
#include "WorkerMessages.h"

namespace {

template <class Engine>
class OtherPost {
public:
    static constexpr bool kAdvance = std::is_same_v<typename Engine::Index, PstIndex>;
    static constexpr bool kUnicode = std::is_same_v<typename Engine::FileFormat, UnicodeFormat>;

    OtherPost(Engine& engine, CMainFrame& frame, const FoundItem& item) : m_engine(engine), m_frame(frame), m_item(item)
    {
    }

    void Appointment()
    {
        const AppointmentPart* part = m_item.appointmentPart.get();
        const CString subject = Subject();
        const CString location = part ? Decode(part->location) : CString();
        const uint64_t start = part ? part->start : 0;
        const uint64_t end = part ? part->end : 0;
        if (m_frame.m_bPreviewMode) {
            AppointmentPreviewRecord& preview = m_engine.m_previewAppointment;
            preview = AppointmentPreviewRecord{};
            preview.strSubject = subject;
            preview.strLocation = location;
            preview.start = DateTimeValue{recovery::FileTimeToOleDate(start), 0};
            preview.end = DateTimeValue{recovery::FileTimeToOleDate(end), 0};
            Send(WM_PREVIEW_APPOINTMENT, 0, reinterpret_cast<LPARAM>(&preview));
            return;
        }
        RecoveredCalendarItem& stage = m_frame.m_stageAppointment;
        stage = RecoveredCalendarItem{};
        stage.strSubject = subject;
        stage.strLocation = location;
        stage.start = DateTimeValue{recovery::FileTimeToOleDate(start), 0};
        stage.end = DateTimeValue{recovery::FileTimeToOleDate(end), 0};
        stage.node = NodeRef();
        m_frame.m_ftStageAppointmentDate = start;
        Stage(subject, Lines({subject, location}));
        Report(ITEM_KIND_APPOINTMENT, subject, 0, m_frame.m_nAppointmentCount);
    }

    void Contact(bool distributionList)
    {
        const ContactPart* part = m_item.contactPart.get();
        CString name = Decode(m_item.displayName);
        if (name.IsEmpty() && part)
            name = Decode(part->displayName);
        if (name.IsEmpty())
            name = Subject();
        ContactsDetailsData& stage = m_frame.m_stageContact;
        const ContactsDetailsData fresh;
        stage = fresh;
        stage.nLayout = distributionList ? 1 : 0;
        stage.strDisplayName = name;
        if (distributionList)
            AddMemberLines(stage);
        else if (part)
            AddContactLines(stage, *part);
        CString summary = name;
        for (const CString& line : stage.arrDetails)
            AppendLine(summary, line);
        stage.strSummary = summary;
        Stage(name, summary);
        Report(distributionList ? ITEM_KIND_DISTLIST : ITEM_KIND_CONTACT, name, 0, m_frame.m_nContactCount);
    }

    void TaskOrJournal(ItemKind kind)
    {
        const CString subject = Subject();
        const bool task = kind == ITEM_KIND_TASK;
        const uint64_t date = task ? (m_item.taskPart ? m_item.taskPart->dueDate : 0)
                                   : (m_item.journalPart ? m_item.journalPart->logStart : 0);
        const int32_t attachments = static_cast<int32_t>(m_item.attachments.size());
        if (m_frame.m_bTaskJournalPreviewWaiting) {
            if (task) {
                TaskPreviewRecord& preview = m_engine.m_previewTask;
                preview = TaskPreviewRecord{};
                preview.strSubject = subject;
                preview.strOwner = m_item.taskPart ? Decode(m_item.taskPart->owner) : CString();
                preview.ftDue = date;
                preview.ftStart = m_item.taskPart ? m_item.taskPart->startDate : 0;
                preview.nStatus = m_item.taskPart ? m_item.taskPart->status : 0;
                preview.dPercentComplete = m_item.taskPart ? m_item.taskPart->percentComplete : 0.0;
                Send(WM_PREVIEW_TASK_JOURNAL, ITEM_KIND_TASK, reinterpret_cast<LPARAM>(&preview));
            } else {
                JournalPreviewRecord& preview = m_engine.m_previewJournal;
                preview = JournalPreviewRecord{};
                preview.strSubject = subject;
                preview.strLine2 = m_item.journalPart ? Decode(m_item.journalPart->logType) : CString();
                preview.ftStart = date;
                Send(WM_PREVIEW_TASK_JOURNAL, ITEM_KIND_JOURNAL, reinterpret_cast<LPARAM>(&preview));
            }
            return;
        }
        TasksJournalItems& stage = m_frame.m_stageTaskJournal;
        stage = TasksJournalItems{};
        stage.strSubject = subject;
        stage.ftDate = date;
        stage.bHasAttachments = attachments > 0 ? 1 : 0;
        stage.node = NodeRef();
        Stage(subject, Lines({subject, Body()}));
        Report(kind, subject, attachments, task ? m_frame.m_nTaskCount : m_frame.m_nJournalCount);
    }

    void Note()
    {
        const CString body = Body();
        CString title = Subject();
        if (title.IsEmpty())
            title = CString(body.q().section(QChar('\n'), 0, 0).trimmed());
        m_frame.m_nStageNoteColor = m_item.notePart ? std::clamp(m_item.notePart->color, 0, 5) : 0;
        Stage(title, body);
        Report(ITEM_KIND_NOTE, title, 0, m_frame.m_nNoteCount);
    }

private:
    CString Decode(const Text& text) const { return recovery::ItemText(text, kUnicode, m_engine.m_nLegacyCodePage); }

    CString Subject() const
    {
        const MessageCore* core = m_item.messageCore.get();
        if (!core)
            return {};
        if (core->subject && core->subject->text)
            return Decode(core->subject->text);
        return Decode(core->conversationTopic);
    }

    CString Body() const { return m_item.messageCore ? Decode(m_item.messageCore->body) : CString(); }

    static void AppendLine(CString& text, const CString& line)
    {
        if (line.IsEmpty())
            return;
        if (!text.IsEmpty())
            text += CString(u"\r\n");
        text += line;
    }

    static CString Lines(std::initializer_list<CString> lines)
    {
        CString text;
        for (const CString& line : lines)
            AppendLine(text, line);
        return text;
    }

    void AddContactLines(ContactsDetailsData& stage, const ContactPart& part) const
    {
        const std::array<const Text*, 5> lines{&part.email1Address, &part.companyName, &part.businessTelephoneNumber,
                                               &part.mobileTelephoneNumber, &part.homeTelephoneNumber};
        for (const Text* line : lines)
            if (*line && !(*line)->empty())
                stage.AddDetailLine(Decode(*line));
    }

    void AddMemberLines(ContactsDetailsData& stage) const
    {
        const MemberList* members = m_item.memberList.get();
        if (!members)
            return;
        auto add = [&stage](const CString& name, const CString& address) {
            CString line = name;
            if (!address.IsEmpty())
                line += line.IsEmpty() ? address : CString(u" <") + address + CString(u">");
            if (!line.IsEmpty())
                stage.AddDetailLine(line);
        };
        for (const MemberEntry<char>& m : members->members8Bit)
            add(Decode(m.displayName), Decode(m.emailAddress));
        for (const MemberEntry<char16_t>& m : members->membersUtf16)
            add(CString(m.displayName.value_or(std::u16string())), CString(m.emailAddress.value_or(std::u16string())));
    }

    ItemNodeRef NodeRef() const
    {
        ItemNodeRef ref;
        if constexpr (kAdvance)
            ref.pAdvanceNode = m_engine.m_pNodeBeingRead;
        else
            ref.pNode = m_engine.m_pNodeBeingRead;
        return ref;
    }

    void Stage(const CString& title, const CString& summary)
    {
        m_frame.m_strStageTitle = title;
        m_frame.m_strStageNoteBody = summary;
    }

    void Report(ItemKind kind, const CString& title, int32_t attachments, std::atomic<int32_t>& counter)
    {
        m_frame.m_nCurrentItemKind = kind;
        Send(WM_ITEM_RECOVERED, static_cast<WPARAM>(attachments),
             reinterpret_cast<LPARAM>(title.IsEmpty() ? nullptr : &title));
        Send(WM_POST_OTHER_ITEM, static_cast<WPARAM>(m_engine.m_bLostAndFound),
             reinterpret_cast<LPARAM>(m_engine.m_pNodeBeingRead));
        ++counter;
        Send(WM_KIND_COUNT_CHANGED);
    }

    void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        ::SendMessage(m_engine.m_hNotifyWnd, message, wParam, lParam);
    }

    Engine& m_engine;
    CMainFrame& m_frame;
    const FoundItem& m_item;
};

} // namespace

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostAppointmentItem(FoundItem* item)
{
    if (item && this->m_pMainFrame)
        OtherPost<EngineVariant>(*this, *this->m_pMainFrame, *item).Appointment();
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostContactItem(FoundItem* item)
{
    if (item && this->m_pMainFrame)
        OtherPost<EngineVariant>(*this, *this->m_pMainFrame, *item).Contact(false);
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostDistListItem(FoundItem* item)
{
    if (item && this->m_pMainFrame)
        OtherPost<EngineVariant>(*this, *this->m_pMainFrame, *item).Contact(true);
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostJournalItem(FoundItem* item)
{
    if (item && this->m_pMainFrame)
        OtherPost<EngineVariant>(*this, *this->m_pMainFrame, *item).TaskOrJournal(ITEM_KIND_JOURNAL);
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostNoteItem(FoundItem* item)
{
    if (item && this->m_pMainFrame)
        OtherPost<EngineVariant>(*this, *this->m_pMainFrame, *item).Note();
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostTaskItem(FoundItem* item)
{
    if (item && this->m_pMainFrame)
        OtherPost<EngineVariant>(*this, *this->m_pMainFrame, *item).TaskOrJournal(ITEM_KIND_TASK);
}

#define QUORVAN_OTHER_POSTS(F, M)                                                                                  \
    template void EngineVariant<F, M>::PostAppointmentItem(FoundItem*);                                            \
    template void EngineVariant<F, M>::PostContactItem(FoundItem*);                                                \
    template void EngineVariant<F, M>::PostDistListItem(FoundItem*);                                               \
    template void EngineVariant<F, M>::PostJournalItem(FoundItem*);                                                \
    template void EngineVariant<F, M>::PostNoteItem(FoundItem*);                                                   \
    template void EngineVariant<F, M>::PostTaskItem(FoundItem*);
QUORVAN_OTHER_POSTS(UnicodeFormat, NormalScan)
QUORVAN_OTHER_POSTS(AnsiFormat, NormalScan)
QUORVAN_OTHER_POSTS(UnicodeFormat, AdvanceScan)
QUORVAN_OTHER_POSTS(AnsiFormat, AdvanceScan)
#undef QUORVAN_OTHER_POSTS
