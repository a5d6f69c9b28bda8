// The writer of each item kind, and the choice of writer by kind. The kinds whose writers are not
// written yet count their items as skipped.
#include "ScanEngine.h"

template <class Format, class Mode>
void EngineVariant<Format, Mode>::WriteItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode)
{
    if (!item) {
        ++this->m_writeResults.nSkipped;
        return;
    }
    switch (item->kind) {
    case ITEM_KIND_MAIL: WriteMailItem(targetFolder, item, mode); break;
    case ITEM_KIND_APPOINTMENT: WriteAppointmentItem(targetFolder, item, mode); break;
    case ITEM_KIND_CONTACT: WriteContactItem(targetFolder, item, mode); break;
    case ITEM_KIND_DISTLIST: WriteDistListItem(targetFolder, item, mode); break;
    case ITEM_KIND_JOURNAL: WriteJournalItem(targetFolder, item, mode); break;
    case ITEM_KIND_TASK: WriteTaskItem(targetFolder, item, mode); break;
    case ITEM_KIND_NOTE: WriteNoteItem(targetFolder, item, mode); break;
    default: ++this->m_writeResults.nSkipped; break;
    }
}

#define QUORVAN_PENDING_WRITER(Name)                                                                   \
    template <class Format, class Mode>                                                                \
    void EngineVariant<Format, Mode>::Name(CRdoFolder, FoundItem*, int32_t)                            \
    {                                                                                                  \
        ++this->m_writeResults.nSkipped;                                                               \
    }
QUORVAN_PENDING_WRITER(WriteAppointmentItem)
QUORVAN_PENDING_WRITER(WriteContactItem)
QUORVAN_PENDING_WRITER(WriteDistListItem)
QUORVAN_PENDING_WRITER(WriteJournalItem)
QUORVAN_PENDING_WRITER(WriteTaskItem)
QUORVAN_PENDING_WRITER(WriteNoteItem)
#undef QUORVAN_PENDING_WRITER

#define QUORVAN_ITEM_WRITERS(Format, Mode)                                                             \
    template void EngineVariant<Format, Mode>::WriteItem(CRdoFolder, FoundItem*, int32_t);           \
    template void EngineVariant<Format, Mode>::WriteAppointmentItem(CRdoFolder, FoundItem*, int32_t); \
    template void EngineVariant<Format, Mode>::WriteContactItem(CRdoFolder, FoundItem*, int32_t);     \
    template void EngineVariant<Format, Mode>::WriteDistListItem(CRdoFolder, FoundItem*, int32_t);    \
    template void EngineVariant<Format, Mode>::WriteJournalItem(CRdoFolder, FoundItem*, int32_t);     \
    template void EngineVariant<Format, Mode>::WriteTaskItem(CRdoFolder, FoundItem*, int32_t);        \
    template void EngineVariant<Format, Mode>::WriteNoteItem(CRdoFolder, FoundItem*, int32_t);
QUORVAN_ITEM_WRITERS(UnicodeFormat, NormalScan)
QUORVAN_ITEM_WRITERS(AnsiFormat, NormalScan)
QUORVAN_ITEM_WRITERS(UnicodeFormat, AdvanceScan)
QUORVAN_ITEM_WRITERS(AnsiFormat, AdvanceScan)
#undef QUORVAN_ITEM_WRITERS
