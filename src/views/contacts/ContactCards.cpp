#include "ContactCards.h"

namespace contacts {

namespace {

// The card layouts: the blanks that place the texts right of the picture's left-hand band. The
// name is given whole: the card shows it so, or cut with an ellipsis where the card is too narrow.
struct CardLayout {
    int headerBlanks;
    int lineBlanks;
};
constexpr CardLayout kContactLayout{8, 12};
constexpr CardLayout kListLayout{11, 23};
// A card line longer than this shows its first characters followed by "..".
constexpr int kLineLimit = 27;

} // namespace

int CharacterCount(const CString& text)
{
    const QString& units = text.q();
    int count = 0;
    for (qsizetype i = 0; i < units.size(); ++i, ++count)
        if (units[i].isHighSurrogate() && i + 1 < units.size() && units[i + 1].isLowSurrogate())
            ++i;
    return count;
}

CString FirstCharacters(const CString& text, int count)
{
    const QString& units = text.q();
    qsizetype end = 0;
    for (int taken = 0; taken < count && end < units.size(); ++taken)
        end += units[end].isHighSurrogate() && end + 1 < units.size() && units[end + 1].isLowSurrogate() ? 2 : 1;
    return end == units.size() ? text : CString(units.left(end));
}

CardTexts CardTextsOf(const ContactsDetailsData& record)
{
    const CardLayout& layout = record.nLayout != 0 ? kListLayout : kContactLayout;
    const CString& name = record.strDisplayName;
    CardTexts card;
    card.header = CString(QStringLiteral("\n") + QString(layout.headerBlanks, u' ')) + name;
    const QString indent(layout.lineBlanks, u' ');
    QString text;
    for (const CString& line : record.arrDetails) {
        if (line.IsEmpty())
            continue;
        text += indent;
        text += CharacterCount(line) > kLineLimit ? FirstCharacters(line, kLineLimit).q() + QStringLiteral("..") : line.q();
        text += u'\n';
    }
    card.text = CString(text);
    return card;
}

} // namespace contacts
