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
    if (const TaskPart* t = m_item.taskPart.get()) {
        const std::pair<DISPID, uint64_t> days[] = {{0x60040011, t->dueDate}, {0x60040020, t->startDate}};
        for (const auto& [id, time] : days)
            if (const auto date = DayWriterDate(time))
                PutId("writing a task date", id, VARIANT::Date(*date));
        if (const auto date = LocalWriterDate(t->reminderTime))
            PutId("writing the reminder", 0x2F, VARIANT::Date(*date));
        if (const auto date = DayWriterDate(t->dateCompleted))
            PutId("writing a task date", 0x6004000A, VARIANT::Date(*date));
        PutText("writing the owner", 0x60040016, t->owner);
        PutText("writing the reminder sound", 0x2E, t->reminderFileParameter);
        if (t->reminderPlaySound > 0)
            PutId("writing the reminder sound", 0x2C, VARIANT::Bool(true));
        if (t->status > 0)
            PutId("writing the status", 0x60040022, VARIANT::I4(std::min(t->status, 4)));
        if (t->percentComplete > 0.0)
            PutNamed("writing the percent complete", kPsetidTask, 0x8102, kPtDouble, VARIANT::R8(t->percentComplete));
        if (t->teamTask > 0)
            PutId("writing the team mark", 0x60040028, VARIANT::Bool(true));
        if (t->estimatedEffort > 0)
            PutId("writing the effort", 0x6004002A, VARIANT::I4(t->estimatedEffort));
        if (t->actualEffort > 0)
            PutId("writing the effort", 0x60040000, VARIANT::I4(t->actualEffort));
        if (t->complete > 0)
            PutId("writing the complete mark", 0x60040004, VARIANT::Bool(true));
        if (t->recurrence)
            PutNamed("writing the recurrence", kPsetidTask, 0x8116, kPtBinary, VARIANT::Bytes(*t->recurrence));
        if (t->recurring > 0)
            PutNamed("writing the recurrence", kPsetidTask, 0x8126, kPtBoolean, True16());
    }
    if (m_item.journalPart)
        PutNamedList("writing the companies", kPsetidCommon, VARIANT::I4(0x8539), m_item.journalPart->companies, 50);
    if (const ContactPart* c = m_item.contactPart.get()) {
        PutText("writing the mileage", 0x1F, c->mileage);
        PutText("writing the billing", 0xA, c->billing);
    }
}

// The note's colour (0 is blue and is written when stored; beyond 4 is written as 4), its place and
// its size.
template <class Engine>
void KindWriter<Engine>::NoteBlock(const NotePart& n)
{
    if (n.color > 0 || n.colorPresent)
        PutId("writing the colour", 0x60040008, VARIANT::I4(std::clamp(n.color, 0, 4)));
    const std::pair<DISPID, int32_t> sizes[] = {{0x60040006, n.x}, {0x60040004, n.y}, {0x60040002, n.height}, {0x60040000, n.width}};
    for (const auto& [id, value] : sizes)
        if (value > 0)
            PutId("writing the note's place", id, VARIANT::I4(value));
}

#define QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(...)                                                       \
    template void KindWriter<__VA_ARGS__>::JournalBlock(const JournalPart&);                               \
    template void KindWriter<__VA_ARGS__>::TaskBlock();                                                     \
    template void KindWriter<__VA_ARGS__>::NoteBlock(const NotePart&);
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<UnicodeFormat, NormalScan>)
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<AnsiFormat, NormalScan>)
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<UnicodeFormat, AdvanceScan>)
QUORVAN_TASK_JOURNAL_NOTE_BLOCKS(EngineVariant<AnsiFormat, AdvanceScan>)
#undef QUORVAN_TASK_JOURNAL_NOTE_BLOCKS

} // namespace recovery
