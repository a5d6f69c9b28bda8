#pragma once
// The writer of every item kind but mail: one core that runs a kind's table of steps on the mail
// writer's shared parts (the new message, the attachment block, the pending embedded items, the
// counts and the clean-up). A kind brings its message class, its step table, the dates its filtered
// save tests and its own block of properties; the engine variant brings its traits (the code page of
// 8-bit list values, the RTF expander).
//
// What a failing call costs is one table, GuardOf(kind, step): creating the message or writing its
// flags gives the item up (counted failed, the folder keeps nothing of it), a failed save counts the
// item failed, and any other step costs only its own value. Nothing leaves a writer: whatever a step
// throws ends that step, and the entry of each writer catches the rest.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "CodePage.h"
#include "MailDispatchIds.h"
#include "WriterSupport.h"

namespace recovery {

// The writers call the mail library's members by their names (MailDispatchIds.h).
namespace dispid = mapilib::dispid;

// The steps a kind's table lists, in the order the kind runs them.
enum class WriterStep {
    KindBlock,      // the kind's own properties
    PrivateBlock,   // PidLidPrivate and the three private marks
    ReminderDelta,  // PidLidReminderDelta and PidLidAppointmentDuration
    EmbeddedItems,  // the items found inside this one, attached
    MessageTimes,   // creation, delivery and last-modification times
    SenderTopic,    // sender names and conversation topic
    Importance,     // the importance, when it was stored (0 is low)
    ReminderSet,    // the reminder flag of the appointment part
    Contacts,       // PidLidContacts
    Keywords,       // "Keywords", the categories
    Recipients,     // the attendees: the source's rows, else the names of PR_DISPLAY_TO
    Subject,        // the subject
    Bodies,         // RTF of more than 20 bytes with the plain text beside it, else the plain text
    Attachments,    // the attachment block
    KindTail,       // the kind's properties that follow everything else
};

// What a failed step costs.
enum class GuardOutcome {
    AbandonItem, // the item is given up: counted failed, nothing of it is saved
    ItemFailed,  // the item is counted failed (its save did not hold)
    StepOnly,    // only that step's value is missing; the write goes on
};

// The guard table of the writers: creating the message and writing its flags abandon the item, the
// save fails it, every other step costs only itself.
enum class WriterCall { CreateMessage, MessageFlags, Step, Save };
GuardOutcome GuardOf(ItemKind kind, WriterCall call);

// Whether a filtered save's date range applies to items of this kind: contacts and distribution
// lists have no date of their own that a range could mean, so they pass it always.
constexpr bool TakesDateFilter(ItemKind kind)
{
    return kind != ITEM_KIND_CONTACT && kind != ITEM_KIND_DISTLIST;
}

// Property sets the writers name.
inline constexpr char16_t kPsetidCommon[] = u"{00062008-0000-0000-C000-000000000046}";
inline constexpr char16_t kPsetidAppointment[] = u"{00062002-0000-0000-C000-000000000046}";
inline constexpr char16_t kPsetidAddress[] = u"{00062004-0000-0000-C000-000000000046}";
inline constexpr char16_t kPsetidTask[] = u"{00062003-0000-0000-C000-000000000046}";
inline constexpr char16_t kPsetidLog[] = u"{0006200A-0000-0000-C000-000000000046}";
inline constexpr char16_t kPsPublicStrings[] = u"{00020329-0000-0000-C000-000000000046}";

// Property types the writers add to a named property's tag.
constexpr int32_t kPtLong = 0x0003;
constexpr int32_t kPtDouble = 0x0005;
constexpr int32_t kPtBoolean = 0x000B;
constexpr int32_t kPtString8 = 0x001E;
constexpr int32_t kPtSystime = 0x0040;
constexpr int32_t kPtBinary = 0x0102;
constexpr int32_t kPtMvString8 = 0x101E;

// The strings of a stored multi-valued string, for a put: nothing unless the stored count is above 0
// and below `limit`; each value bounded by its neighbours (SplitMultiValue), empty and damaged ones
// left out. `unicode`: the values are UTF-16LE, else 8-bit text in `codePage`.
std::optional<VARIANT> MultiValueStrings(const Bytes& stored, int32_t limit, bool unicode, uint32_t codePage);

// The times an appointment is written with: the start as read; the end as read unless it is absent or
// before the start, then the start plus the duration; the duration as read, else the minutes from
// start to end; the clip times (0 when not written) of a series or a changed occurrence only with
// the start, respectively the end, and a clip end before the clip start left out. Clip times far in the future (a series without end)
// are kept as they are.
struct AppointmentTimes {
    uint64_t start, end, clipStart, clipEnd;
    int32_t duration;
};
AppointmentTimes WrittenTimes(const AppointmentPart& a);

// A changed occurrence of a recurring appointment, which lives as an embedded item of its series.
bool IsRecurrenceException(const FoundItem& item);

// One kind: its message class (the item's own class when it has one and `ownClass`), its kind
// number, and its table of steps.
struct KindTable {
    ItemKind kind;
    const char16_t* messageClass;
    bool ownClass;
    std::span<const WriterStep> steps;
};

template <class Engine>
class KindWriter : ItemWriter<Engine> {
    using Base = ItemWriter<Engine>;
    using Base::m_engine, Base::m_session, Base::m_request, Base::m_item, Base::m_mode, Base::m_message,
        Base::m_subject;
    using Base::Step;

public:
    using Traits = WriterTraits<Engine>;
    static constexpr bool kAdvance = Traits::kAdvance;
    static constexpr bool kUnicode = Traits::kUnicode;

    KindWriter(Engine& engine, CRdoFolder folder, FoundItem& item, int32_t mode, const KindTable& table)
        : Base(engine, std::move(folder), item, mode), m_table(table)
    {
    }

    void Run()
    {
        const MessageCore* core = m_item.messageCore.get();
        if (core && core->subject && core->subject->text)
            m_subject = ItemText(core->subject->text);
        if (this->RemovedByCompact())
            return;
        // A changed occurrence goes with its series, which the date test has judged.
        const bool exception = m_mode == kWriteEmbedded && m_table.kind == ITEM_KIND_APPOINTMENT && IsRecurrenceException(m_item);
        if (exception) {
            const AppointmentTimes times = WrittenTimes(*m_item.appointmentPart);
            this->m_exception = ExceptionOccurrence{times.start, times.end, m_item.appointmentPart->exceptionReplaceTime};
        }
        if (!exception && m_request.m_bFilterSave && this->DateTestActive() && TakesDateFilter(m_table.kind) &&
            !PassesDates()) {
            this->LeaveOut();
            return;
        }
        if (!Create()) {
            Abandoned();
            return;
        }
        for (const WriterStep step : m_table.steps)
            RunStep(step);
        if (!this->SaveMessage() && GuardOf(m_table.kind, WriterCall::Save) == GuardOutcome::StepOnly)
            this->m_bSaved = true;
        Report();
        this->Conclude(m_table.kind);
    }

private:
    // --- puts, each one step
    void Put(const char* step, int32_t tag, const VARIANT& value)
    {
        Step(step, [&] { m_message.SetFields(tag, value); });
    }
    void PutId(const char* step, DISPID id, const VARIANT& value)
    {
        Step(step, [&] { m_message.InvokeHelper(id, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, {value}); });
    }
    // A named property: its tag looked up by set and LID (or name), the type added, the value put.
    void PutNamed(const char* step, const char16_t* set, const VARIANT& id, int32_t type, const VARIANT& value)
    {
        Step(step, [&] {
            const int32_t tag = m_message.GetIDsFromNames(CString(set), id);
            m_message.SetFields(tag | type, value);
        });
    }
    void PutNamed(const char* step, const char16_t* set, int32_t lid, int32_t type, const VARIANT& value)
    {
        PutNamed(step, set, VARIANT::I4(lid), type, value);
    }
    void PutText(const char* step, DISPID id, const Text& text)
    {
        if (text)
            PutId(step, id, VARIANT::Bstr(ItemText(text)));
    }
    void PutNamedText(const char* step, const char16_t* set, int32_t lid, const Text& text)
    {
        if (text)
            PutNamed(step, set, lid, kPtString8, VARIANT::Bstr(ItemText(text)));
    }
    void PutNamedDate(const char* step, const char16_t* set, int32_t lid, uint64_t fileTime)
    {
        if (const auto date = WriterDate(fileTime))
            PutNamed(step, set, lid, kPtSystime, VARIANT::Date(*date));
    }
    void PutNamedList(const char* step, const char16_t* set, const VARIANT& id, const Bytes& stored, int32_t limit)
    {
        if (const auto list = MultiValueStrings(stored, limit, kUnicode, m_engine.m_nLegacyCodePage))
            PutNamed(step, set, id, kPtMvString8, *list);
    }
    static VARIANT True16() { return VARIANT::I2(1); }

    // --- the frame
    bool Create()
    {
        CString cls(m_table.messageClass);
        if (m_table.ownClass && m_item.messageClass && !m_item.messageClass->empty())
            cls = ItemText(m_item.messageClass);
        if (!this->CreateMessage(cls))
            return false;
        // The flags a recovered mail keeps (read, unsent and the others of the mail writer's mask).
        const MessageCore* core = m_item.messageCore.get();
        const int32_t flags = core ? core->messageFlags & kKeptMessageFlags : 1;
        return Step("writing the message flags", [&] { m_message.SetFields(0x0E070003, VARIANT::I4(flags)); }) ||
               GuardOf(m_table.kind, WriterCall::MessageFlags) != GuardOutcome::AbandonItem;
    }

    // A given-up item: nothing of it is saved (the unsaved message goes with its wrapper), it is
    // counted failed, and the progress still moves.
    void Abandoned()
    {
        m_message.ReleaseDispatch();
        this->Failed();
        Report();
    }

    void Report()
    {
        if (!m_engine.m_hNotifyWnd || !SaveProgressDue(m_session))
            return;
        ::SendMessage(m_engine.m_hNotifyWnd, WM_ITEM_RECOVERED, static_cast<WPARAM>(m_attachments),
                      reinterpret_cast<LPARAM>(HasSubject() ? &m_subject : nullptr));
    }
    bool HasSubject() const
    {
        const MessageCore* core = m_item.messageCore.get();
        return core && core->subject && core->subject->text;
    }

    void RunStep(WriterStep step)
    {
        const MessageCore* core = m_item.messageCore.get();
        switch (step) {
        case WriterStep::KindBlock: KindBlock(); break;
        case WriterStep::PrivateBlock: PrivateBlock(); break;
        case WriterStep::ReminderDelta: ReminderDelta(); break;
        case WriterStep::EmbeddedItems:
            m_attachments += this->AttachEmbeddedItems(static_cast<int32_t>(m_item.attachments.size()) + 1);
            break;
        case WriterStep::MessageTimes:
            if (core)
                MessageTimes(*core);
            break;
        case WriterStep::SenderTopic:
            if (core)
                SenderTopic(*core);
            break;
        case WriterStep::Importance:
            if (core && (core->importance > 0 || core->importancePresent))
                PutId("writing the importance", dispid::item::kImportance, VARIANT::I4(std::clamp(core->importance, 0, 2)));
            break;
        case WriterStep::ReminderSet:
            if (m_item.appointmentPart && m_item.appointmentPart->reminderSet > 0)
                PutId("writing the reminder", dispid::item::kReminderSet, VARIANT::Bool(true));
            break;
        case WriterStep::Contacts:
            if (core)
                PutNamedList("writing the contacts", kPsetidCommon, VARIANT::I4(0x853A), core->contacts, 100);
            break;
        case WriterStep::Keywords:
            if (core)
                PutNamedList("writing the categories", kPsPublicStrings, VARIANT::Bstr(u"Keywords"), core->keywords, 20);
            break;
        case WriterStep::Recipients:
            if (core)
                Recipients(*core);
            break;
        case WriterStep::Subject:
            if (HasSubject())
                Step("writing the subject", [&] { m_message.SetSubject(m_subject); });
            break;
        case WriterStep::Bodies:
            if (core)
                Bodies(*core);
            break;
        case WriterStep::Attachments:
            if (core) {
                if (m_table.kind == ITEM_KIND_CONTACT)
                    ContactPicture();
                m_attachments += this->WriteAttachments();
            }
            break;
        case WriterStep::KindTail: KindTail(); break;
        }
    }

    void PrivateBlock()
    {
        const AppointmentPart* a = m_item.appointmentPart.get();
        if (!a || !a->isPrivate)
            return;
        Step("writing the private marks", [&] {
            const int32_t tag = m_message.GetIDsFromNames(CString(kPsetidCommon), VARIANT::I4(0x8506));
            m_message.SetFields(tag | kPtBoolean, True16());
            m_message.SetFields(0x0002000B, VARIANT::I2(0));
            m_message.SetFields(0x002B000B, VARIANT::I2(1));
            m_message.SetFields(0x00360003, VARIANT::I4(2));
        });
    }

    void ReminderDelta()
    {
        const AppointmentPart* a = m_item.appointmentPart.get();
        if (!a)
            return;
        if (a->reminderDelta > 0)
            PutNamed("writing the reminder", kPsetidCommon, 0x8501, kPtLong, VARIANT::I4(a->reminderDelta));
        if (a->duration > 0)
            PutNamed("writing the duration", kPsetidAppointment, 0x8213, kPtLong, VARIANT::I4(a->duration));
    }

    // Each time taken straight from its FILETIME (its UTC fields).
    void MessageTimes(const MessageCore& core)
    {
        const std::pair<int32_t, uint64_t> times[] = {
            {0x30070040, core.clientSubmitTime}, {0x0E060040, core.deliveryTime}, {0x30080040, m_item.lastModificationTime}};
        for (const auto& [tag, time] : times)
            if (const auto date = WriterDate(time))
                Put("writing a time", tag, VARIANT::Date(*date));
    }

    void SenderTopic(const MessageCore& core)
    {
        if (const Text& sender = core.sentRepresentingName ? core.sentRepresentingName : core.senderName) {
            const VARIANT name = VARIANT::Bstr(ItemText(sender));
            Put("writing the sender", 0x0C1A001E, name);
            Put("writing the sender", 0x0042001E, name);
        }
        if (core.conversationTopic)
            Put("writing the topic", 0x0070001E, VARIANT::Bstr(ItemText(core.conversationTopic)));
    }

    // The attendees, as the mail writer adds recipients: every row of types 1 to 3 with an address;
    // an item without rows gets the names of PR_DISPLAY_TO, one per name. The mailbox's own received-by
    // address is never made an attendee.
    void Recipients(const MessageCore& core)
    {
        if (m_item.recipients.empty() && (!core.displayTo || core.displayTo->empty()))
            return;
        CRdoRecipients recipients;
        if (!Step("reading the recipients", [&] { recipients.AttachDispatch(m_message.GetRecipients()); }) ||
            !recipients.m_lpDispatch)
            return;
        if (m_item.recipients.empty()) {
            for (const std::u16string& name : SplitNames(*core.displayTo))
                Step("adding a recipient",
                     [&] { COleDispatchDriver added(recipients.Add(VARIANT::Bstr(CString(std::u16string_view(name))))); });
            return;
        }
        this->AddRecipientRows(recipients);
    }
    static std::vector<std::u16string> SplitNames(std::u16string_view list)
    {
        std::vector<std::u16string> names;
        while (!list.empty()) {
            const size_t cut = list.find(u';');
            std::u16string_view name = list.substr(0, cut);
            while (!name.empty() && name.front() == u' ')
                name.remove_prefix(1);
            while (!name.empty() && name.back() == u' ')
                name.remove_suffix(1);
            if (!name.empty())
                names.emplace_back(name);
            list = cut == std::u16string_view::npos ? std::u16string_view() : list.substr(cut + 1);
        }
        return names;
    }

    // The RTF text when it expands to more than 20 bytes, and the plain text beside it (readers and
    // search indexes look at the plain body; no store turns RTF into text).
    void Bodies(const MessageCore& core)
    {
        WriteRtf(core);
        if (core.body)
            Step("writing the body", [&] { m_message.SetBody(ItemText(core.body)); });
    }
    bool WriteRtf(const MessageCore& core)
    {
        m_bRtfBody = false;
        if (!core.compressedRtf || core.compressedRtfSize == 0)
            return false;
        const std::string rtf = RtfDocumentBytes(
            kAdvance ? m_engine.m_helper.AdvanceDecompressRtf(*core.compressedRtf, core.compressedRtfSize)
                     : m_engine.m_helper.DecompressRtf(*core.compressedRtf, core.compressedRtfSize));
        if (rtf.size() <= 20)
            return false;
        // One character per byte, which the store turns back into the same bytes.
        const auto text = codepage::ToUtf16(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()), 28591);
        m_bRtfBody = text && Step("writing the RTF body", [&] { m_message.SetRTFBody(CString(std::u16string_view(*text))); });
        return m_bRtfBody;
    }

    // An item's own date by its UTC day, the message's times by their local days.
    bool PassesDates() const
    {
        std::vector<std::pair<uint64_t, bool>> dates; // (time, tested by its UTC day)
        OwnDates(dates);
        if (const MessageCore* core = m_item.messageCore.get()) {
            dates.push_back({core->clientSubmitTime, false});
            dates.push_back({core->deliveryTime, false});
            if (m_table.kind != ITEM_KIND_APPOINTMENT)
                dates.push_back({ConversationIndexTime(core->conversationIndex), false});
        }
        for (const auto& [time, utcDay] : dates) {
            if (!time)
                continue;
            const auto day = utcDay ? UtcDayStart(time) : LocalDayStart(time);
            if (day && m_request.m_tSplitFrom <= *day && *day <= m_request.m_tSplitTo)
                return true;
        }
        return false;
    }

    // --- the kinds (each defined with its kind)
    void KindBlock();
    void KindTail();
    void OwnDates(std::vector<std::pair<uint64_t, bool>>& dates) const;
    void AppointmentBlock(const AppointmentPart& a);
    void AppointmentSender(const MessageCore* core);
    Bytes SeriesRecurrence(const AppointmentPart& a) const;
    void ContactBlock();
    void ContactPicture();
    void MemberBlock();
    void DistListBodies(const MessageCore& core);
    void JournalBlock(const JournalPart& j);
    void TaskBlock();
    void NoteBlock(const NotePart& n);

    const KindTable& m_table;
    int32_t m_attachments = 0;
    bool m_bRtfBody = false;
};

// The entry of every kind's writer: nothing a damaged item throws leaves it.
template <class Engine>
void WriteKind(Engine& engine, CRdoFolder folder, FoundItem* item, int32_t mode, const KindTable& table)
{
    if (!item || !engine.m_pSession)
        return;
    const bool finished = Guarded([&] { KindWriter<Engine>(engine, std::move(folder), *item, mode, table).Run(); });
    if (!finished) {
        const MessageCore* core = item->messageCore.get();
        ++engine.m_writeResults.nFailed;
        engine.m_writeResults.failures.push_back(
            {core && core->subject ? ItemText(core->subject->text) : CString(), CString(), CString(u"writing the item"),
             FailureReasonText()});
    }
}

} // namespace recovery
