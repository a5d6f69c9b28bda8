// The own blocks of journal entries, tasks and sticky notes.
#include "KindWriter.h"

#include "ScanEngine.h"

namespace recovery {

// The log's times exactly as stored (their UTC fields), its duration, its type (as type and as type
// description), its side effects and its companies.
template <class Engine>
void KindWriter<Engine>::JournalBlock(const JournalPart& j)
{
    PutNamedDate("writing the start", kPsetidLog, 0x8706, j.logStart);
    PutNamedDate("writing the end", kPsetidLog, 0x8708, j.logEnd);
    if (j.logDuration > 0)
        PutNamed("writing the duration", kPsetidLog, 0x8707, kPtLong, VARIANT::I4(j.logDuration));
    if (j.logType)
        Step("writing the type", [&] {
            // Both properties get the same text within one step, so a throw at 0x8700 also skips
            // 0x8712. The looked-up id leaves its low bits for the property type, which kPtString8
            // fills in.
            const VARIANT type = VARIANT::Bstr(ItemText(j.logType));
            const CString set(kPsetidLog);
            m_message.SetFields(m_message.GetIDsFromNames(set, VARIANT::I4(0x8700)) | kPtString8, type);
            m_message.SetFields(m_message.GetIDsFromNames(set, VARIANT::I4(0x8712)) | kPtString8, type);
        });
    if (j.sideEffects > 0)
        PutNamed("writing the side effects", kPsetidCommon, 0x8510, kPtLong, VARIANT::I4(j.sideEffects));
    PutNamedList("writing the companies", kPsetidCommon, VARIANT::I4(0x8539), j.companies, 50);
}

// A task's dates are days, stored as their midnight: each goes as that day whatever the local zone.
// The reminder is an instant. Percent complete goes as the stored fraction in every variant, and a
// recurring task keeps its recurrence.
template <class Engine>
void KindWriter<Engine>::TaskBlock()
{
    // Without a task part only the task's own fields are skipped: the companies, mileage and
    // billing further down come from other parts of the item and are still written.
    if (const TaskPart* t = m_item.taskPart.get()) {
        const std::pair<DISPID, uint64_t> days[] = {{dispid::task::kDueDate, t->dueDate},
                                                    {dispid::task::kStartDate, t->startDate}};
        // A due date stored as 2024-03-05 00:00 UTC goes as 45356.0, that day's midnight. Taken
        // through local time at UTC-5 it would fall on 4 March. A stored 0 gives no date and
        // writes nothing.
        for (const auto& [id, time] : days)
            if (const auto date = DayWriterDate(time))
                PutId("writing a task date", id, VARIANT::Date(*date));
        // Converted to local wall-clock time, unlike the days around it, because the member takes
        // local time: 14:30 UTC goes as 16:30 where the zone is UTC+2.
        if (const auto date = LocalWriterDate(t->reminderTime))
            PutId("writing the reminder", dispid::item::kReminderTime, VARIANT::Date(*date));
        if (const auto date = DayWriterDate(t->dateCompleted))
            PutId("writing a task date", dispid::task::kDateCompleted, VARIANT::Date(*date));
        PutText("writing the owner", dispid::task::kOwner, t->owner);
        PutText("writing the reminder sound", dispid::item::kReminderSoundFile, t->reminderFileParameter);
        // Marks are written only when set; for a stored false or an absent mark the new message
        // keeps what it has. The same holds for the team and complete marks below.
        if (t->reminderPlaySound > 0)
            PutId("writing the reminder sound", dispid::item::kReminderPlaySound, VARIANT::Bool(true));
        // Values above 4 are capped, so 7 goes as 4, and 0 is not written at all.
        if (t->status > 0)
            PutId("writing the status", dispid::task::kStatus, VARIANT::I4(std::min(t->status, 4)));
        // Set as a named property of type double, so a half-done task goes as 0.5 and not as 50.
        if (t->percentComplete > 0.0)
            PutNamed("writing the percent complete", kPsetidTask, 0x8102, kPtDouble, VARIANT::R8(t->percentComplete));
        if (t->teamTask > 0)
            PutId("writing the team mark", dispid::task::kTeamTask, VARIANT::Bool(true));
        if (t->estimatedEffort > 0)
            PutId("writing the effort", dispid::task::kEstimatedEffort, VARIANT::I4(t->estimatedEffort));
        if (t->actualEffort > 0)
            PutId("writing the effort", dispid::task::kActualEffort, VARIANT::I4(t->actualEffort));
        if (t->complete > 0)
            PutId("writing the complete mark", dispid::task::kComplete, VARIANT::Bool(true));
        // The stored recurrence bytes are passed on without being parsed. The recurring mark below
        // depends on its own field, so either can be written without the other.
        if (t->recurrence)
            PutNamed("writing the recurrence", kPsetidTask, 0x8116, kPtBinary, VARIANT::Bytes(*t->recurrence));
        if (t->recurring > 0)
            PutNamed("writing the recurrence", kPsetidTask, 0x8126, kPtBoolean, True16());
    }
    // A task's companies are held in the item's journal part, and go to the same named property
    // that JournalBlock writes.
    if (m_item.journalPart)
        PutNamedList("writing the companies", kPsetidCommon, VARIANT::I4(0x8539), m_item.journalPart->companies, 50);
    if (const ContactPart* c = m_item.contactPart.get()) {
        PutText("writing the mileage", dispid::item::kMileage, c->mileage);
        PutText("writing the billing", dispid::item::kBillingInformation, c->billing);
    }
}

// The note's colour (0 is blue and is written when stored; beyond 4 is written as 4), its place and
// its size.
template <class Engine>
void KindWriter<Engine>::NoteBlock(const NotePart& n)
{
    // A colour of 0 alone could mean that none was stored, so colorPresent decides whether it is
    // written. A negative value gets here only with that mark set, and the clamp turns it into 0.
    if (n.color > 0 || n.colorPresent)
        PutId("writing the colour", dispid::note::kColor, VARIANT::I4(std::clamp(n.color, 0, 4)));
    const std::pair<DISPID, int32_t> sizes[] = {{dispid::note::kLeft, n.x},
                                                {dispid::note::kTop, n.y},
                                                {dispid::note::kHeight, n.height},
                                                {dispid::note::kWidth, n.width}};
    for (const auto& [id, value] : sizes)
        if (value > 0)
            PutId("writing the note's place", id, VARIANT::I4(value));
}

// The blocks are defined in a source file, so other files can link only to the variants
// instantiated here. The macro is variadic because the comma inside EngineVariant<UnicodeFormat,
// NormalScan> would otherwise split it into two arguments.
#define QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(...)                                                       \
    template void KindWriter<__VA_ARGS__>::JournalBlock(const JournalPart&);                               \
    template void KindWriter<__VA_ARGS__>::TaskBlock();                                                     \
    template void KindWriter<__VA_ARGS__>::NoteBlock(const NotePart&);
// One line for each pairing of the two file formats with the two scans. A further engine variant
// that uses these blocks needs its own line, or its calls to them will not link.
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<UnicodeFormat, NormalScan>)
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<AnsiFormat, NormalScan>)
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<UnicodeFormat, AdvanceScan>)
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<AnsiFormat, AdvanceScan>)
#undef QUORVAN_TASK_JOURNAL_NOTE_BLOCKS

} // namespace recovery
