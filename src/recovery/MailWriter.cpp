// The mail writer of the four engine variants: one recovered mail becomes a message of the target
// store with its class, flags, addresses, subject, marks, one body, report fields, headers,
// attachments, embedded items, sender, times and recipients. The variants differ only where their
// traits say: the normal scan falls back to the conversation topic for a subject, writes the sender
// as its name with its address, takes a recipient's e-mail address before its SMTP address and
// puts the plain body after an RTF body that the store does not turn into text; the Advance Scan
// does none of these.
#include <algorithm>
#include <array>

#include "CodePage.h"
#include "MessageReader.h"
#include "PostSupport.h"
#include "ScanEngine.h"
#include "TextDecode.h"
#include "WriterSupport.h"

namespace {

// The message flags a recovered mail keeps: read, unmodified, unsent, from me, resend and the two
// notification bits. The store sets the has-attachment flag itself.
constexpr int32_t kKeptMessageFlags = 0x1 | 0x2 | 0x8 | 0x20 | 0x80 | 0x100 | 0x200;

// The code page an RTF text travels to the store in: ISO-8859-1, whose characters are the bytes.
constexpr uint32_t kRtfCodePage = 28591;

constexpr std::array<std::u16string_view, 4> kReportClasses{
    u"IPM.Recall.Report.Failure", u"IPM.Recall.Report.Success", u"REPORT.IPM.Note.IPNRN", u"REPORT.IPM.Note.NDR"};

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

template <class Engine>
class MailWriter : recovery::ItemWriter<Engine> {
    using Base = recovery::ItemWriter<Engine>;
    using Base::m_engine, Base::m_session, Base::m_item, Base::m_mode, Base::m_message, Base::m_subject;
    using Base::Step;

public:
    static constexpr bool kAdvance = recovery::WriterTraits<Engine>::kAdvance;
    // String tags of the sender block: the normal scan writes PT_UNICODE, the Advance Scan PT_STRING8.
    static constexpr int32_t kSenderString = kAdvance ? 0x001E : 0x001F;

    MailWriter(Engine& engine, CRdoFolder folder, FoundItem& item, int32_t mode)
        : Base(engine, std::move(folder), item, mode), m_complete(CompleteRowTypes())
    {
    }

    void Run()
    {
        const MessageCore* core = m_item.messageCore.get();
        if (core)
            m_subject = SubjectText(*core);
        if (this->RemovedByCompact())
            return;
        if (core && m_session.m_bFilterSave && !PassesFilter(*core)) {
            this->LeaveOut();
            return;
        }
        CString cls = recovery::ItemText(m_item.messageClass);
        if (cls.IsEmpty())
            cls = CString(u"IPM.Note");
        // Without a message part a refused flags value is no reason to give the mail up.
        if (!this->CreateMessage(cls) || (!WriteFlags(core) && core)) {
            this->Failed();
            return;
        }
        ClearHeader();
        if (core) {
            WriteAddressesAndMarks(*core);
            WriteBody(*core);
            WriteReportFields(*core, cls);
            if (core->transportMessageHeaders)
                Put("writing the headers", 0x007D001E, VARIANT::Bstr(recovery::ItemText(core->transportMessageHeaders)));
        } else {
            Step("writing the subject", [&] { m_message.SetSubject(CString(u"Unknown")); });
        }
        int32_t attachments = this->WriteAttachments();
        attachments += this->AttachEmbeddedItems(static_cast<int32_t>(m_item.attachments.size()) + 1);
        WriteSender(core);
        if (core)
            WriteRecipients();
        if (this->SaveMessage() && m_bRtfBody && !kAdvance)
            PlainBodyAfterRtf(*core);
        m_engine.nAttachments = attachments;
        this->Finish(ITEM_KIND_MAIL);
        ClearHeader();
    }

private:
    // The recipient types that the item's rows supply complete. The engine's flags describe the node
    // read; an embedded item (mode 1) was read inside it, so its own rows tell.
    RecipientFlags CompleteRowTypes() const
    {
        if (m_mode != 1)
            return {m_engine.m_bHasToRecipient, m_engine.m_bHasCcRecipient, m_engine.m_bHasBccRecipient,
                    m_engine.m_bHasOriginatorRecipient};
        RecipientFlags flags;
        for (const RecipientEntry& row : m_item.recipients) {
            if (!IsCompleteRecipient(row))
                continue;
            switch (row.recipientType) {
            case kRecipientOriginator: flags.originator = 1; break;
            case kRecipientTo: flags.to = 1; break;
            case kRecipientCc: flags.cc = 1; break;
            case kRecipientBcc: flags.bcc = 1; break;
            default: break;
            }
        }
        return flags;
    }

    CString SubjectText(const MessageCore& core) const
    {
        if (core.subject && core.subject->text)
            return recovery::ItemText(core.subject->text);
        if (!kAdvance && core.conversationTopic)
            return recovery::ItemText(core.conversationTopic);
        return {};
    }

    void Put(const char* step, int32_t tag, const VARIANT& value)
    {
        Step(step, [&] { m_message.SetFields(tag, value); });
    }

    void PutDate(const char* step, int32_t tag, uint64_t fileTime)
    {
        if (const auto date = recovery::WriterDate(fileTime))
            Put(step, tag, VARIANT::Date(*date));
    }

    void ClearHeader()
    {
        PostedMailHeader& h = m_engine;
        h = PostedMailHeader{};
    }

    // --- filter
    const Text& ToText(const MessageCore& core) const
    {
        return core.displayTo ? core.displayTo
               : core.receivedRepresentingEmailAddress ? core.receivedRepresentingEmailAddress
                                                       : core.receivedByEmailAddress;
    }

    // Left out only for an active test that it fails.
    bool PassesFilter(const MessageCore& core)
    {
        if (this->DateTestActive() && !this->PassesDateTest(core.clientSubmitTime, core.deliveryTime))
            return false;
        if (m_session.m_bSplitByMailId && !HasSelectedAddress(core))
            return false;
        return true;
    }

    bool HasSelectedAddress(const MessageCore& core)
    {
        const bool rows = !m_item.recipients.empty();
        auto test = [&](const Text& text) {
            return text && !text->empty() && m_session.HasSelectedAddress(recovery::ItemText(text));
        };
        if ((!rows || !m_complete.to) && test(ToText(core)))
            return true;
        if (recovery::Utf8Length(core.sentRepresentingName) >= 4 && (!rows || !m_complete.originator) &&
            test(core.sentRepresentingName))
            return true;
        if ((!rows || !m_complete.cc) && test(core.displayCc))
            return true;
        if ((!rows || !m_complete.bcc) && test(core.displayBcc))
            return true;
        for (const RecipientEntry& row : m_item.recipients)
            if (test(row.displayName && !row.displayName->empty() ? row.displayName : row.emailAddress))
                return true;
        return false;
    }

    // --- message part
    bool WriteFlags(const MessageCore* core)
    {
        const int32_t flags = core ? core->messageFlags & kKeptMessageFlags : 0x1;
        return Step("writing the message flags", [&] { m_message.SetFields(0x0E070003, VARIANT::I4(flags)); });
    }

    void WriteAddressesAndMarks(const MessageCore& core)
    {
        const bool rows = !m_item.recipients.empty();
        if (const Text& to = ToText(core)) {
            m_engine.strTo = recovery::ItemText(to);
            if (!rows || !m_complete.to)
                Step("writing To", [&] { m_message.SetTo(m_engine.strTo); });
        }
        if (core.displayCc && (!rows || !m_complete.cc))
            Step("writing Cc", [&] { m_message.SetCC(recovery::ItemText(core.displayCc)); });
        if (core.displayBcc)
            Step("writing Bcc", [&] { m_message.SetBCC(recovery::ItemText(core.displayBcc)); });
        if ((core.subject && core.subject->text) || (!kAdvance && core.conversationTopic)) {
            m_engine.strSubject = m_subject;
            Step("writing the subject", [&] { m_message.SetSubject(m_subject); });
        }
        if (core.importance > 0 || core.importancePresent) // a stored 0 is low importance
            Step("writing the importance", [&] { m_message.SetImportance(core.importance); });
        if (core.flagStatus > 0)
            Step("writing the flag status", [&] { m_message.SetFlagStatus(core.flagStatus > 2 ? 0 : core.flagStatus); });
        if (core.iconIndex > 0)
            Put("writing the icon", 0x10800003, VARIANT::I4(core.iconIndex));
        if (const auto text = recovery::CtimeText(core.clientSubmitTime))
            m_engine.strDate = *text;
    }

    // One body: HTML, else an RTF text of more than 20 bytes, else the plain text.
    void WriteBody(const MessageCore& core)
    {
        if (core.htmlBody) {
            const auto html = recovery::StoredHtml(*core.htmlBody);
            const uint32_t codePage = recovery::HtmlCodePage(html, core.internetCodePage);
            const CString text = recovery::ItemText(DecodeCodePageText(html, codePage));
            if (Step("writing the HTML body", [&] { m_message.SetHTMLBody(text); }))
                Step("writing the code page", [&] { m_message.SetInternetCodepage(static_cast<int32_t>(codePage)); });
            return;
        }
        if (core.compressedRtf && core.compressedRtfSize != 0) {
            std::string rtf = kAdvance ? m_engine.m_helper.AdvanceDecompressRtf(*core.compressedRtf, core.compressedRtfSize)
                                       : m_engine.m_helper.DecompressRtf(*core.compressedRtf, core.compressedRtfSize);
            // Zero bytes belong to the document where \bin data holds them; only the padding goes.
            while (!rtf.empty() && rtf.back() == '\0')
                rtf.pop_back();
            if (rtf.size() > 20) {
                // RTF is 8-bit text: one character per byte, which the store turns back into the
                // same bytes (binary \bin data included).
                const auto bytes = std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
                const auto text = codepage::ToUtf16(bytes, kRtfCodePage);
                m_bRtfBody = text && Step("writing the RTF body", [&] { m_message.SetRTFBody(CString(std::u16string_view(*text))); });
                if (m_bRtfBody)
                    return;
            }
        }
        if (core.body)
            Step("writing the body", [&] { m_message.SetBody(recovery::ItemText(core.body)); });
    }

    void WriteReportFields(const MessageCore& core, const CString& cls)
    {
        const std::u16string c = cls.ToUtf16();
        if (std::none_of(kReportClasses.begin(), kReportClasses.end(),
                         [&](std::u16string_view r) { return EqualsIgnoringCase(c, r); }))
            return;
        PutDate("writing the report time", 0x00320040, core.reportTime);
        PutDate("writing the original submit time", 0x004E0040, core.originalSubmitTime);
        const std::pair<int32_t, const Text*> texts[] = {{0x0049001E, &core.originalSubject},
                                                         {0x0072001E, &core.originalDisplayBcc},
                                                         {0x0073001E, &core.originalDisplayCc},
                                                         {0x0074001E, &core.originalDisplayTo}};
        for (const auto& [tag, text] : texts)
            if (*text)
                Put("writing a report field", tag, VARIANT::Bstr(recovery::ItemText(*text)));
    }

    // --- sender and times
    void WriteSender(const MessageCore* core)
    {
        CString sender;
        CString addressType(u"SMTP");
        const Text* address = nullptr;
        uint64_t submit = 0, delivery = 0;
        if (core) {
            const bool nameUsed = recovery::Utf8Length(core->sentRepresentingName) >= 4;
            const CString name = nameUsed ? recovery::ItemText(core->sentRepresentingName) : CString();
            address = core->sentRepresentingEmailAddress ? &core->sentRepresentingEmailAddress
                      : core->senderEmailAddress        ? &core->senderEmailAddress
                                                        : nullptr;
            sender = name;
            if (!kAdvance) {
                const bool addressUsed = recovery::Utf8Length(core->sentRepresentingEmailAddress) >= 6;
                const CString shown = addressUsed ? recovery::ItemText(core->sentRepresentingEmailAddress) : CString();
                if (addressUsed && shown.ToUtf16().find(u'@') != std::u16string::npos)
                    sender = (name.IsEmpty() ? CString(u"<") : name + CString(u" <")) + shown + CString(u">");
                m_engine.strFrom = nameUsed ? name : shown;
            }
            const Text& own = core->sentRepresentingAddressType;
            const Text& chosen = own && recovery::Utf8Length(own) < 200 ? own : core->senderAddressType;
            const size_t length = recovery::Utf8Length(chosen);
            if (length > 2 && length < 200)
                addressType = recovery::ItemText(chosen);
            submit = core->clientSubmitTime;
            delivery = core->deliveryTime;
            if (!submit && !delivery)
                delivery = recovery::ConversationIndexTime(core->conversationIndex);
        }
        Put("writing the sender", 0x0C1E0000 | kSenderString, VARIANT::Bstr(addressType));
        Put("writing the sender", 0x0C1A0000 | kSenderString, VARIANT::Bstr(sender));
        PutDate("writing the submit time", 0x00390040, submit);
        PutDate("writing the delivery time", 0x0E060040, delivery);
        Put("writing the sender", 0x00640000 | kSenderString, VARIANT::Bstr(addressType));
        Put("writing the sender", 0x00420000 | kSenderString, VARIANT::Bstr(sender));
        if (address && !(*address)->empty()) {
            const VARIANT value = VARIANT::Bstr(recovery::ItemText(*address));
            Put("writing the sender address", 0x0C1F0000 | kSenderString, value);
            Put("writing the sender address", 0x00650000 | kSenderString, value);
        }
    }

    // One recipient per row of types 0 to 3 that has an address; a row with only an SMTP address is
    // added with that address (address type "SMTP" when it has none), its display name kept.
    void WriteRecipients()
    {
        if (m_item.recipients.empty())
            return;
        CRdoRecipients recipients;
        if (!Step("reading the recipients", [&] { recipients.AttachDispatch(m_message.GetRecipients()); }) ||
            !recipients.m_lpDispatch)
            return;
        for (const RecipientEntry& row : m_item.recipients) {
            if (row.recipientType > 3)
                continue;
            const Text& first = kAdvance ? row.smtpAddress : row.emailAddress;
            const Text& second = kAdvance ? row.emailAddress : row.smtpAddress;
            const Text& address = first && !first->empty() ? first : second;
            if (!address || address->empty())
                continue;
            CString type = recovery::ItemText(row.addressType);
            if (type.IsEmpty()) {
                if (&address != &row.smtpAddress)
                    continue;
                type = CString(u"SMTP");
            }
            const CString name = row.displayName && !row.displayName->empty() ? recovery::ItemText(row.displayName)
                                                                              : recovery::ItemText(address);
            Step("adding a recipient", [&] {
                COleDispatchDriver added(recipients.AddEx(name, VARIANT::Bstr(recovery::ItemText(address)),
                                                                          VARIANT::Bstr(type),
                                                                          VARIANT::I4(static_cast<int32_t>(row.recipientType))));
            });
        }
    }

    // A store that keeps no text of an RTF body gets the plain body too, and the message is saved again.
    void PlainBodyAfterRtf(const MessageCore& core)
    {
        CString body;
        if (!core.body || !Step("reading the body", [&] { body = m_message.GetBody(); }) || !body.IsEmpty())
            return;
        if (Step("writing the body", [&] { m_message.SetBody(recovery::ItemText(core.body)); }))
            Step("saving the message again", [&] { m_message.Save(); });
    }

    const RecipientFlags m_complete;
    bool m_bRtfBody = false;
};

} // namespace

template <class Format, class Mode>
void EngineVariant<Format, Mode>::WriteMailItem(CRdoFolder targetFolder, FoundItem* item, int32_t mode)
{
    if (!item || !this->m_pSession)
        return;
    MailWriter<EngineVariant>(*this, std::move(targetFolder), *item, mode).Run();
}

template void EngineVariant<UnicodeFormat, NormalScan>::WriteMailItem(CRdoFolder, FoundItem*, int32_t);
template void EngineVariant<AnsiFormat, NormalScan>::WriteMailItem(CRdoFolder, FoundItem*, int32_t);
template void EngineVariant<UnicodeFormat, AdvanceScan>::WriteMailItem(CRdoFolder, FoundItem*, int32_t);
template void EngineVariant<AnsiFormat, AdvanceScan>::WriteMailItem(CRdoFolder, FoundItem*, int32_t);
