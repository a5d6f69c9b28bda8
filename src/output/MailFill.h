#pragma once
// The fill steps of a mail, shared by the mail writer (a message of the target store) and the mail
// exporter (an item of the library held in memory): addresses, subject, marks, the bodies, report
// fields, headers, sender, times and recipients. Where the two fill differently, MailFillRules says.
// Every step is guarded: a failure is noted as the step that failed and the fill goes on.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "MessageReader.h"
#include "PostSupport.h"
#include "RdoWrappers.h"
#include "ScanEngine.h"
#include "TextDecode.h"
#include "WriterSupport.h"

namespace recovery {

// The code page an RTF text travels in: ISO-8859-1, whose characters are the bytes.
constexpr uint32_t kRtfCodePage = 28591;

// Where the writer and the exporter fill a mail differently.
struct MailFillRules {
    // The engine's header texts (To, subject) are this mail's: false for a mail inside another.
    bool headerTexts = true;
    // The sender's text goes into the engine's header too.
    bool headerSender = true;
    // A stored importance of 0 (low) is written, not only one above 0.
    bool storedLowImportance = false;
    // A conversation topic stands for a missing subject even when its text is empty.
    bool emptyTopicSubject = false;
    // The recipient types the item's rows supply complete: those rows stand for the display texts.
    RecipientFlags complete;
    // The RTF body goes into the message: false for a file form that never shows it (MIME, HTML,
    // PDF), which then takes the plain text alone and is spared the document's compression.
    bool rtfBody = true;
};

// True when `cls` is one of the report classes whose report fields a mail carries.
inline bool IsReportClass(std::u16string_view cls)
{
    static constexpr std::array<std::u16string_view, 4> kReportClasses{
        u"IPM.Recall.Report.Failure", u"IPM.Recall.Report.Success", u"REPORT.IPM.Note.IPNRN", u"REPORT.IPM.Note.NDR"};
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return std::any_of(kReportClasses.begin(), kReportClasses.end(), [&](std::u16string_view r) {
        return r.size() == cls.size() &&
               std::equal(r.begin(), r.end(), cls.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
    });
}

// Fills one mail's message from its recovered item.
template <class Engine>
class MailFill {
public:
    static constexpr bool kAdvance = WriterTraits<Engine>::kAdvance;
    // String tags of the sender block: the normal scan writes PT_UNICODE, the Advance Scan PT_STRING8.
    static constexpr int32_t kSenderString = kAdvance ? 0x001E : 0x001F;

    // `failedStep` receives the name of a step that failed.
    MailFill(Engine& engine, const FoundItem& item, CRdoMessage& message, std::string& failedStep, MailFillRules rules)
        : m_engine(engine), m_item(item), m_message(message), m_failedStep(failedStep), m_rules(rules)
    {
    }

    // Runs one guarded step; false (and the step noted) when it failed.
    template <class F>
    bool Step(const char* name, F&& f)
    {
        return NotedStep(m_failedStep, name, std::forward<F>(f));
    }

    void Put(const char* step, int32_t tag, const VARIANT& value)
    {
        Step(step, [&] { m_message.SetFields(tag, value); });
    }

    void PutDate(const char* step, int32_t tag, uint64_t fileTime)
    {
        if (const auto date = WriterDate(fileTime))
            Put(step, tag, VARIANT::Date(*date));
    }

    // The subject a mail shows: its own, else (normal scan) its conversation topic.
    static CString Subject(const MessageCore& core)
    {
        if (core.subject && core.subject->text)
            return ItemText(core.subject->text);
        if (!kAdvance && core.conversationTopic)
            return ItemText(core.conversationTopic);
        return {};
    }

    // The text a mail is addressed to: its display To, else whom it was received for or by.
    static const Text& ToText(const MessageCore& core)
    {
        return core.displayTo ? core.displayTo
               : core.receivedRepresentingEmailAddress ? core.receivedRepresentingEmailAddress
                                                       : core.receivedByEmailAddress;
    }

    // The flags a recovered mail keeps; a mail without its message part goes as read.
    bool WriteFlags(const MessageCore* core)
    {
        const int32_t flags = core ? core->messageFlags & kKeptMessageFlags : 0x1;
        return Step("writing the message flags", [&] { m_message.SetFields(0x0E070003, VARIANT::I4(flags)); });
    }

    // The message part: addresses, subject, marks, the bodies, report fields and headers. A mail
    // without its message part gets the subject "Unknown". True when the body went in as RTF.
    bool WriteMessagePart(const MessageCore* core, const CString& cls)
    {
        if (!core) {
            Step("writing the subject", [&] { m_message.SetSubject(CString(u"Unknown")); });
            return false;
        }
        WriteAddressesAndMarks(*core);
        const bool rtf = WriteBody(*core);
        if (IsReportClass(cls.ToUtf16()))
            WriteReportFields(*core);
        if (core->transportMessageHeaders)
            Put("writing the headers", 0x007D001E, VARIANT::Bstr(ItemText(core->transportMessageHeaders)));
        return rtf;
    }

    // The sender block and the submit and delivery times; without a message part the sender is
    // empty with the address type "SMTP".
    void WriteSender(const MessageCore* core)
    {
        CString sender;
        CString addressType(u"SMTP");
        const Text* address = nullptr;
        uint64_t submit = 0, delivery = 0;
        if (core) {
            // The name it was sent as, else (an unsent mail has no other) the sender's own.
            const Text& nameText =
                Utf8Length(core->sentRepresentingName) >= 4 ? core->sentRepresentingName : core->senderName;
            const bool nameUsed = Utf8Length(nameText) >= 4;
            const CString name = nameUsed ? ItemText(nameText) : CString();
            address = core->sentRepresentingEmailAddress ? &core->sentRepresentingEmailAddress
                      : core->senderEmailAddress        ? &core->senderEmailAddress
                                                        : nullptr;
            // The sender's display name is its name alone: the address has fields of its own, and
            // readers that show "name <address>" would show the address twice.
            sender = name;
            const bool addressUsed = Utf8Length(core->sentRepresentingEmailAddress) >= 6;
            const CString shown = addressUsed ? ItemText(core->sentRepresentingEmailAddress) : CString();
            if (m_rules.headerSender)
                m_engine.strFrom = nameUsed ? name : shown;
            const Text& own = core->sentRepresentingAddressType;
            const Text& chosen = own && Utf8Length(own) < 200 ? own : core->senderAddressType;
            const size_t length = Utf8Length(chosen);
            if (length > 2 && length < 200)
                addressType = ItemText(chosen);
            submit = core->clientSubmitTime;
            delivery = core->deliveryTime;
            if (!submit && !delivery)
                delivery = ConversationIndexTime(core->conversationIndex);
        }
        Put("writing the sender", 0x0C1E0000 | kSenderString, VARIANT::Bstr(addressType));
        Put("writing the sender", 0x0C1A0000 | kSenderString, VARIANT::Bstr(sender));
        PutDate("writing the submit time", 0x00390040, submit);
        PutDate("writing the delivery time", 0x0E060040, delivery);
        Put("writing the sender", 0x00640000 | kSenderString, VARIANT::Bstr(addressType));
        Put("writing the sender", 0x00420000 | kSenderString, VARIANT::Bstr(sender));
        if (address && !(*address)->empty()) {
            const VARIANT value = VARIANT::Bstr(ItemText(*address));
            Put("writing the sender address", 0x0C1F0000 | kSenderString, value);
            Put("writing the sender address", 0x00650000 | kSenderString, value);
        }
    }

    // The item's recipient rows (see WriteRecipientRows).
    void WriteRecipients()
    {
        if (m_item.recipients.empty())
            return;
        CRdoRecipients recipients;
        if (!Step("reading the recipients", [&] { recipients.AttachDispatch(m_message.GetRecipients()); }) ||
            !recipients.m_lpDispatch)
            return;
        WriteRecipientRows<kAdvance>(recipients, m_item.recipients,
                                     [&](const char* name, auto&& f) { return Step(name, std::forward<decltype(f)>(f)); });
    }

private:
    void WriteAddressesAndMarks(const MessageCore& core)
    {
        const bool rows = !m_item.recipients.empty();
        if (const Text& to = ToText(core)) {
            const CString text = ItemText(to);
            if (m_rules.headerTexts)
                m_engine.strTo = text;
            if (!rows || !m_rules.complete.to)
                Step("writing To", [&] { m_message.SetTo(text); });
        }
        if (core.displayCc && (!rows || !m_rules.complete.cc))
            Step("writing Cc", [&] { m_message.SetCC(ItemText(core.displayCc)); });
        if (core.displayBcc)
            Step("writing Bcc", [&] { m_message.SetBCC(ItemText(core.displayBcc)); });
        const CString subject = Subject(core);
        const bool topic = !kAdvance && core.conversationTopic && (m_rules.emptyTopicSubject || !subject.IsEmpty());
        if ((core.subject && core.subject->text) || topic) {
            if (m_rules.headerTexts)
                m_engine.strSubject = subject;
            Step("writing the subject", [&] { m_message.SetSubject(subject); });
        }
        if (core.importance > 0 || (m_rules.storedLowImportance && core.importancePresent))
            Step("writing the importance", [&] { m_message.SetImportance(core.importance); });
        if (core.priorityPresent)
            Put("writing the priority", 0x00260003, VARIANT::I4(core.priority));
        if (core.conversationTopic)
            Put("writing the topic", 0x00700000 | kSenderString, VARIANT::Bstr(ItemText(core.conversationTopic)));
        // A flag status above 2 goes out as 0; the item read from the mailbox keeps its own.
        if (core.flagStatus > 0)
            Step("writing the flag status", [&] { m_message.SetFlagStatus(core.flagStatus > 2 ? 0 : core.flagStatus); });
        if (core.iconIndex > 0)
            Put("writing the icon", 0x10800003, VARIANT::I4(core.iconIndex));
    }

    void WritePlainBody(const MessageCore& core)
    {
        if (core.body)
            Step("writing the body", [&] { m_message.SetBody(ItemText(core.body)); });
    }

    // The bodies: HTML (read and labelled with one code page), else an RTF text of more than 20 bytes,
    // each with the plain text beside it; else the plain text alone. True when an RTF body went in.
    bool WriteBody(const MessageCore& core)
    {
        if (core.htmlBody) {
            const auto html = StoredHtml(*core.htmlBody);
            const uint32_t codePage = HtmlCodePage(html, core.internetCodePage, m_engine.m_nLegacyCodePage);
            const CString text = ItemText(DecodeCodePageText(html, codePage));
            if (Step("writing the HTML body", [&] { m_message.SetHTMLBody(text); }))
                Step("writing the code page", [&] { m_message.SetInternetCodepage(static_cast<int32_t>(codePage)); });
            WritePlainBody(core);
            return false;
        }
        if (m_rules.rtfBody && core.compressedRtf && core.compressedRtfSize != 0) {
            std::string rtf = DecompressedRtf(m_engine, core);
            // Zero bytes belong to the document where \bin data holds them; only the padding goes.
            while (!rtf.empty() && rtf.back() == '\0')
                rtf.pop_back();
            if (rtf.size() > 20) {
                // RTF is 8-bit text: one character per byte, which the library turns back into the
                // same bytes (binary \bin data included).
                const auto bytes = std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
                const auto text = codepage::ToUtf16(bytes, kRtfCodePage);
                if (text && Step("writing the RTF body", [&] { m_message.SetRTFBody(CString(std::u16string_view(*text))); })) {
                    WritePlainBody(core);
                    return true;
                }
            }
        }
        WritePlainBody(core);
        return false;
    }

    void WriteReportFields(const MessageCore& core)
    {
        PutDate("writing the report time", 0x00320040, core.reportTime);
        PutDate("writing the original submit time", 0x004E0040, core.originalSubmitTime);
        const std::pair<int32_t, const Text*> texts[] = {{0x0049001E, &core.originalSubject},
                                                         {0x0072001E, &core.originalDisplayBcc},
                                                         {0x0073001E, &core.originalDisplayCc},
                                                         {0x0074001E, &core.originalDisplayTo}};
        for (const auto& [tag, text] : texts)
            if (*text)
                Put("writing a report field", tag, VARIANT::Bstr(ItemText(*text)));
    }

    Engine& m_engine;
    const FoundItem& m_item;
    CRdoMessage& m_message;
    std::string& m_failedStep;
    const MailFillRules m_rules;
};

} // namespace recovery
