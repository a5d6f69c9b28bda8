// The post routines of contacts and distribution lists. Each builds the contact card in the session's
// contact staging record (the title, up to seven card lines and the summary text of labelled
// lines) and reports the item with WM_ITEM_RECOVERED, WM_POST_OTHER_ITEM and WM_KIND_COUNT_CHANGED;
// the frame files a copy of the card under the item's folder. Contacts and lists are never read
// again for a preview: the card made here is all the views get.
//
// A value that cannot be converted (memory exhausted) counts as empty and the post goes on with the
// next field; the member lists were bounded by the parser, so every entry here is a complete record.
#include <algorithm>
#include <array>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "ScanSession.h"
#include "PostSupport.h"
#include "ScanEngine.h"
#include "StringTable.h"
#include "WorkerMessages.h"

namespace {

// One labelled line of a contact: the string ids of its summary format (" Label : %s\r\n") and of
// its card format ("Label : %s"), and the contact field that fills them.
struct ContactLine {
    uint32_t summaryId;
    uint32_t cardId;
    Text ContactPart::*field;
};

// The lines of a contact in the order of Unicode files. The car phone has no card format and the
// company main phone no summary format (both strings are empty).
constexpr ContactLine kContactLines[] = {
    {32822, 32823, &ContactPart::fileUnder},
    {32824, 32825, &ContactPart::email1DisplayName},
    {32826, 32827, &ContactPart::email1Address},
    {32828, 32829, &ContactPart::email2Address},
    {32830, 32831, &ContactPart::email3Address},
    {32832, 32833, &ContactPart::companyName},
    {32835, 32837, &ContactPart::account},
    {32839, 32841, &ContactPart::assistant},
    {32843, 32845, &ContactPart::assistantTelephoneNumber},
    {32846, 32847, &ContactPart::billing},
    {32848, 32849, &ContactPart::workAddress},
    {32850, 32851, &ContactPart::workAddressCity},
    {32852, 32853, &ContactPart::country},
    {32854, 32855, &ContactPart::businessFaxNumber},
    {32856, 32857, &ContactPart::primaryFaxNumber},
    {32858, 32859, &ContactPart::businessHomePage},
    {32860, 32861, &ContactPart::businessTelephoneNumber},
    {32862, 32863, &ContactPart::business2TelephoneNumber},
    {32864, 32865, &ContactPart::postOfficeBox},
    {32866, 32867, &ContactPart::postalCode},
    {32868, 32869, &ContactPart::stateOrProvince},
    {32870, 32871, &ContactPart::streetAddress},
    {32874, 32875, &ContactPart::carTelephoneNumber},
    {32876, 32877, &ContactPart::companyMainTelephoneNumber},
    {32878, 32879, &ContactPart::computerNetworkName},
    {32880, 32881, &ContactPart::customerId},
    {32882, 32883, &ContactPart::ttyTddTelephoneNumber},
    {32884, 32885, &ContactPart::postalAddress},
    {32886, 32887, &ContactPart::departmentName},
    {32888, 32889, &ContactPart::ftpSite},
    {32892, 32893, &ContactPart::governmentIdNumber},
    {32894, 32895, &ContactPart::hobbies},
    {32896, 32897, &ContactPart::homeAddress},
    {32898, 32899, &ContactPart::homeAddressCity},
    {32900, 32901, &ContactPart::homeAddressCountry},
    {32902, 32903, &ContactPart::homeFaxNumber},
    {32904, 32905, &ContactPart::homeTelephoneNumber},
    {32906, 32907, &ContactPart::home2TelephoneNumber},
    {32908, 32909, &ContactPart::homeAddressPostOfficeBox},
    {32910, 32911, &ContactPart::homeAddressPostalCode},
    {32912, 32913, &ContactPart::homeAddressStateOrProvince},
    {32914, 32915, &ContactPart::homeAddressStreet},
    {32916, 32917, &ContactPart::instantMessagingAddress},
    {32918, 32919, &ContactPart::text80A1},
    {32920, 32921, &ContactPart::callbackTelephoneNumber},
    {32922, 32923, &ContactPart::initials},
    {32924, 32925, &ContactPart::isdnNumber},
    {32926, 32927, &ContactPart::title},
    {32928, 32929, &ContactPart::language},
    {32930, 32931, &ContactPart::location},
    {32932, 32933, &ContactPart::managerName},
    {32934, 32935, &ContactPart::mileage},
    {32936, 32937, &ContactPart::mobileTelephoneNumber},
    {32938, 32939, &ContactPart::officeLocation},
    {32940, 32941, &ContactPart::organizationalIdNumber},
    {32942, 32943, &ContactPart::otherAddress},
    {32944, 32945, &ContactPart::otherAddressCity},
    {32946, 32947, &ContactPart::otherAddressCountry},
    {32948, 32949, &ContactPart::otherTelephoneNumber},
    {32950, 32951, &ContactPart::otherAddressPostOfficeBox},
    {32952, 32953, &ContactPart::otherAddressPostalCode},
    {32954, 32955, &ContactPart::otherAddressStateOrProvince},
    {32956, 32957, &ContactPart::otherAddressStreet},
    {32958, 32959, &ContactPart::pagerTelephoneNumber},
    {32960, 32961, &ContactPart::personalHomePage},
    {32962, 32963, &ContactPart::primaryTelephoneNumber},
    {32964, 32965, &ContactPart::profession},
    {32966, 32967, &ContactPart::radioTelephoneNumber},
    {32968, 32969, &ContactPart::preferredByName},
    {32970, 32971, &ContactPart::flagRequest},
    {32972, 32973, &ContactPart::spouseName},
    {32974, 32975, &ContactPart::telexNumber},
    {32976, 32977, &ContactPart::freeBusyLocation},
    {32978, 32979, &ContactPart::email2DisplayName},
    {32980, 32981, &ContactPart::email3DisplayName},
    {32982, 32983, &ContactPart::workAddressCountry},
};
constexpr size_t kContactLineCount = std::size(kContactLines);
static_assert(kContactLineCount == 76);

// ANSI files have five more lines: "File As" from the display name, and the three transports and
// the abstract.
constexpr ContactLine kFileAsLine{IDS_CONTACT_FILE_AS_LINE, IDS_CONTACT_FILE_AS_CARD, &ContactPart::displayName};
constexpr ContactLine kAnsiTransportLines[] = {
    {32984, 32985, &ContactPart::email1AddressType},
    {32986, 32987, &ContactPart::email2AddressType},
    {32988, 32989, &ContactPart::email3AddressType},
    {32990, 32991, &ContactPart::workAddressPostalCode},
};

// The lines of a contact in the order of ANSI files (numbers are positions in kContactLines + 1).
constexpr auto kAnsiContactLines = [] {
    std::array<ContactLine, kContactLineCount + 1 + std::size(kAnsiTransportLines)> out{};
    size_t n = 0;
    auto rows = [&](size_t first, size_t last) {
        for (size_t r = first; r <= last; ++r)
            out[n++] = kContactLines[r - 1];
    };
    rows(1, 5);
    rows(24, 24);
    rows(6, 6);
    rows(17, 18);
    rows(7, 16);
    rows(19, 23);
    rows(25, 30);
    out[n++] = kFileAsLine;
    rows(31, 73);
    for (const ContactLine& line : kAnsiTransportLines)
        out[n++] = line;
    rows(74, 76);
    return out;
}();

// Fills the `%s` of `format` in order with `values` ("%%" is a percent sign); a `%s` without a value
// is left out.
CString FillFormat(const CString& format, std::initializer_list<const CString*> values)
{
    const QString& f = format.q();
    QString out;
    out.reserve(f.size());
    auto next = values.begin();
    for (qsizetype i = 0; i < f.size(); ++i) {
        if (f[i] == QChar('%') && i + 1 < f.size()) {
            if (f[i + 1] == QChar('s')) {
                if (next != values.end())
                    out += (*next++)->q();
                ++i;
                continue;
            }
            if (f[i + 1] == QChar('%')) {
                out += QChar('%');
                ++i;
                continue;
            }
        }
        out += f[i];
    }
    return CString(std::move(out));
}

CString FillString(uint32_t id, const CString& value)
{
    return FillFormat(CString::Load(id), {&value});
}

template <class Engine>
class ContactPost : recovery::PostBase<Engine, const FoundItem> {
    using Base = recovery::PostBase<Engine, const FoundItem>;
    using Base::m_engine, Base::m_session, Base::m_item, Base::Send, Base::NotifyCountChanged, Base::ReleaseCreatedFiles;

public:
    using Base::kAdvance, Base::kUnicode;

    ContactPost(Engine& engine, ScanSession& session, const FoundItem& item)
        : Base(engine, session, item), m_stage(session.m_stageContact)
    {
    }

    void Contact()
    {
        ClearContactFields();
        CString summary;
        const ContactPart* part = m_item.contactPart.get();
        if (part) {
            for (const ContactLine& line : Lines()) {
                const Text& value = part->*line.field;
                if (!value)
                    continue;
                const CString text = Convert(value);
                summary += FillString(line.summaryId, text);
                AddContactAddress(FillString(line.cardId, text));
            }
        }
        std::optional<CString> description;
        if (const Text* subject = SubjectText()) {
            description = Convert(*subject);
            const CString& text = *description;
            summary += FillString(IDS_CONTACT_SUBJECT_LINE, text);
            AddContactAddress(FillString(IDS_CONTACT_SUBJECT_CARD, text));
        }
        m_stage.strDisplayName = CardTitle(part);
        if (!summary.IsEmpty())
            Report(ITEM_KIND_CONTACT, description ? &*description : nullptr, summary);
        // The temporary files of earlier posts go.
        if constexpr (kUnicode)
            ReleaseCreatedFiles(true);
    }

    void DistList()
    {
        ClearContactFields();
        CString summary;
        std::optional<CString> name;
        if (m_item.messageCore) {
            m_stage.nLayout = 1;
            if (const Text* subject = SubjectText()) {
                name = Convert(*subject);
                const CString label = CString::Load(IDS_DISTLIST_NAME_LABEL);
                const CString& text = *name;
                summary += FillFormat(CString(u" %s %s\r\n\r\n"), {&label, &text});
                m_stage.strDisplayName = text;
            }
        }
        if (const MemberList* members = m_item.memberList.get()) {
            // Entries of the 8-bit list are shown only when the list has no UTF-16 entries.
            if (!members->membersUtf16.empty()) {
                for (const MemberEntry& member : members->membersUtf16)
                    AddMember(summary, Wide(member.displayName), Wide(member.emailAddress),
                              Wide(member.addressType));
            } else {
                for (const MemberEntry& member : members->members8Bit)
                    AddMember(summary, Narrow(member.displayName), Narrow(member.emailAddress),
                              Narrow(member.addressType));
            }
        }
        if (!summary.IsEmpty() || name)
            Report(ITEM_KIND_DISTLIST, name ? &*name : nullptr, summary);
    }

private:
    static constexpr std::span<const ContactLine> Lines()
    {
        if constexpr (kUnicode)
            return kContactLines;
        else
            return kAnsiContactLines;
    }

    static CString Convert(const Text& text) { return recovery::ItemText(text); }

    // A member text of an entry that stores 8-bit strings: used only when present and not empty.
    static std::optional<CString> Narrow(const Text& text)
    {
        if (!text || text->empty())
            return std::nullopt;
        return Convert(text);
    }

    // A member text of an entry that stores UTF-16 strings: used when present.
    static std::optional<CString> Wide(const Text& text)
    {
        if (!text)
            return std::nullopt;
        return Convert(text);
    }

    // The subject after its prefix characters, when the item has one.
    const Text* SubjectText() const
    {
        const MessageCore* core = m_item.messageCore.get();
        if (!core || !core->subject || !core->subject->text)
            return nullptr;
        return &core->subject->text;
    }

    // The card title: Unicode files take the surname, replaced by the given name when there is one
    // (even an empty one), and the file-under text when the title is still empty; ANSI files the same
    // without the surname; the Advance Scan of Unicode files the surname alone.
    CString CardTitle(const ContactPart* part) const
    {
        if (!part)
            return {};
        constexpr bool kUseSurname = kUnicode;
        constexpr bool kUseGivenName = !(kAdvance && kUnicode);
        CString title;
        if (kUseSurname && part->surname)
            title = Convert(part->surname);
        if (!kUseGivenName)
            return title;
        if (part->givenName)
            title = Convert(part->givenName);
        if (title.IsEmpty() && part->fileUnder)
            title = Convert(part->fileUnder);
        return title;
    }

    void AddMember(CString& summary, const std::optional<CString>& displayName,
                   const std::optional<CString>& emailAddress, const std::optional<CString>& addressType)
    {
        if (displayName)
            summary += FillString(IDS_DISTLIST_MEMBER_NAME, *displayName);
        if (emailAddress)
            summary += FillString(IDS_DISTLIST_MEMBER_EMAIL, *emailAddress);
        if (addressType)
            summary += FillString(IDS_DISTLIST_MEMBER_METHOD, *addressType);
        if (displayName && emailAddress && !displayName->IsEmpty() && !emailAddress->IsEmpty())
            AddContactAddress(FillFormat(CString(u"%s : %s"), {&*displayName, &*emailAddress}));
    }

    void ClearContactFields()
    {
        const ContactsDetailsData cleared; // (assigning a braced temporary trips g++ 12)
        m_stage = cleared;
    }

    // Into the first free card line; a line that finds all seven taken is dropped.
    void AddContactAddress(const CString& line) { m_stage.AddDetailLine(line); }

    void Report(ItemKind kind, const CString* title, const CString& summary)
    {
        m_session.m_nCurrentItemKind = kind;
        // The attachments the item lists (a contact's picture among them) are its count.
        const auto attachments = static_cast<WPARAM>(std::min<size_t>(m_item.attachments.size(), INT32_MAX));
        Send(WM_ITEM_RECOVERED, attachments, reinterpret_cast<LPARAM>(title));
        m_stage.strSummary = summary;
        m_session.m_strStageNoteBody = summary;
        Send(WM_POST_OTHER_ITEM, static_cast<WPARAM>(m_engine.m_bLostAndFound),
             reinterpret_cast<LPARAM>(m_engine.m_pNodeBeingRead));
        ++m_session.m_nContactCount;
        NotifyCountChanged();
    }

    ContactsDetailsData& m_stage;
};

} // namespace

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostContactItem(FoundItem* item)
{
    if (item && this->m_pSession)
        ContactPost<EngineVariant>(*this, *this->m_pSession, *item).Contact();
}

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostDistListItem(FoundItem* item)
{
    // The Advance Scan posts no distribution lists.
    if constexpr (std::is_same_v<Mode, NormalScan>) {
        if (item && this->m_pSession)
            ContactPost<EngineVariant>(*this, *this->m_pSession, *item).DistList();
    }
}

#define QUORVAN_CONTACT_POSTS(F, M)                                                                                \
    template void EngineVariant<F, M>::PostContactItem(FoundItem*);                                                \
    template void EngineVariant<F, M>::PostDistListItem(FoundItem*);
QUORVAN_CONTACT_POSTS(UnicodeFormat, NormalScan)
QUORVAN_CONTACT_POSTS(AnsiFormat, NormalScan)
QUORVAN_CONTACT_POSTS(UnicodeFormat, AdvanceScan)
QUORVAN_CONTACT_POSTS(AnsiFormat, AdvanceScan)
#undef QUORVAN_CONTACT_POSTS
