#pragma once
// The names of exported mail files: the parts a naming convention joins (subject, sender, date), cleaned
// of the characters a file name must not hold and cut to the lengths of the export folder's rules.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace exportfiles {

// A calendar date of a mail (its UTC date).
struct MailDay {
    int year = 0;
    int month = 0; // 1 to 12
    int day = 0;   // 1 to 31
};

// The UTC calendar date of a FILETIME; none for 0 and for instants before 1970.
std::optional<MailDay> MailDayOf(uint64_t fileTime);

// What a naming convention builds a mail's name from; none where the mail has no such value.
struct MailNameParts {
    std::optional<std::u16string> subject;
    std::optional<std::u16string> conversationTopic;
    std::optional<std::u16string> senderName;
    std::optional<MailDay> date;
};

// The removed characters: \ , / : ? * " < > | and every control character.
bool IsRemovedNameCharacter(char16_t c);
// `text` without any removed character.
std::u16string RemoveNameCharacters(std::u16string_view text);
// The first `units` UTF-16 units of `text`, one less when the cut would split a surrogate pair.
std::u16string_view CutOnCharacter(std::u16string_view text, size_t units);

// The two length rules of a name part: more than 50 units keeps the first 40; then, when the part and
// the export folder together are longer than 250 units and the part has at least 15, the first 10.
std::u16string ApplyLengthRules(std::u16string part, size_t exportDirLength);

// A file name in UTF-8 for a name: "Unknown" for an empty one, and never longer than kMaxNameBytes,
// so that a counter and the longest extension still fit in one file name.
std::string FileNameOf(std::u16string_view name);
constexpr size_t kMaxNameBytes = 230;

// The name (without extension) of a mail under NamingConvention `convention` (1 to 7; any other value
// joins nothing). `exportDirLength` is the export folder's length in UTF-16 units.
std::string MailFileName(const MailNameParts& parts, int convention, size_t exportDirLength);

// The name of the Advance Scan's exports: the cleaned subject alone, " Unknown" without one.
std::string SubjectFileName(const std::optional<std::u16string>& subject, size_t exportDirLength);

} // namespace exportfiles
