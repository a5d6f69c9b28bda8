/*
 * Reads a found mail's message core for its export file names and its mbox date, keeping nothing
 * between calls. A mail without a core still gets a result: the name parts stay unset, or the
 * current time stands in.
 */
#include "ExportNames.h"

#include <ctime>

#include "FileTime.h"
#include "OutputNames.h"
#include "PostSupport.h"

namespace recovery {

std::string MailExportName(const FoundItem& item, int convention, size_t exportDirLength)
{
    exportfiles::MailNameParts parts;
    if (const MessageCore* core = item.messageCore.get()) {
        if (core->subject && core->subject->text)
            parts.subject = *core->subject->text;
        parts.conversationTopic = core->conversationTopic;
        parts.senderName = core->sentRepresentingName;
        if (const auto date = ChooseMailDate(*core))
            parts.date = exportfiles::MailDayOf(date->fileTime);
    }
    return exportfiles::MailFileName(parts, convention, exportDirLength);
}

std::string AdvanceMailExportName(const FoundItem& item, size_t exportDirLength)
{
    const MessageCore* core = item.messageCore.get();
    // A missing core and a missing subject take the same path, so the subject is never read
    // through a null pointer.
    if (!core || !core->subject)
        return exportfiles::SubjectFileName(std::nullopt, exportDirLength);
    return exportfiles::SubjectFileName(core->subject->text, exportDirLength);
}

std::string MboxDateText(const FoundItem& item)
{
    if (item.messageCore)
        if (const auto date = ChooseMailDate(*item.messageCore))
            return date->text.ToUtf8();
    // Whole seconds since 1970 become 100 ns ticks on the FILETIME base: 2 seconds give 20,000,000
    // plus kUnixEpoch.
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr)) * 10000000ULL + filetime::kUnixEpoch;
    if (const auto text = CtimeText(now))
        return text->ToUtf8();
    return {};
}

} // namespace recovery
