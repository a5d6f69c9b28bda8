// The mail writer of the four engine variants: one recovered mail becomes a message of the target
// store with its class, flags, addresses, subject, marks, every body form it has (the plain text
// beside an HTML or RTF body), report fields, headers, attachments, embedded items, sender, times
// and recipients. The variants differ only where their traits say: the normal scan falls back to
// the conversation topic for a subject and takes a recipient's e-mail address before its SMTP
// address; the Advance Scan does neither.
#include "MailFill.h"
#include "MessageReader.h"
#include "ScanEngine.h"
#include "WriterSupport.h"

namespace {

template <class Engine>
class MailWriter : recovery::ItemWriter<Engine> {
    using Base = recovery::ItemWriter<Engine>;
    using Base::m_engine, Base::m_session, Base::m_request, Base::m_item, Base::m_mode, Base::m_message,
        Base::m_subject;
    using Base::Step;

public:
    using Fill = recovery::MailFill<Engine>;
    static constexpr bool kAdvance = Fill::kAdvance;

    MailWriter(Engine& engine, CRdoFolder folder, FoundItem& item, int32_t mode)
        : Base(engine, std::move(folder), item, mode), m_complete(CompleteRowTypes()),
          m_fill(engine, item, m_message, this->m_lastFailedStep, FillRules(m_complete))
    {
    }

    void Run()
    {
        const MessageCore* core = m_item.messageCore.get();
        if (core)
            m_subject = Fill::Subject(*core);
        if (this->RemovedByCompact())
            return;
        if (core && m_request.m_bFilterSave && !PassesFilter(*core)) {
            this->LeaveOut();
            return;
        }
        CString cls = recovery::ItemText(m_item.messageClass);
        if (cls.IsEmpty())
            cls = CString(u"IPM.Note");
        // Without a message part a refused flags value is no reason to give the mail up.
        if (!this->CreateMessage(cls) || (!m_fill.WriteFlags(core) && core)) {
            this->Failed();
            return;
        }
        ClearHeader();
        m_fill.WriteMessagePart(core, cls);
        if (core)
            if (const auto text = recovery::CtimeText(core->clientSubmitTime))
                m_engine.strDate = *text;
        int32_t attachments = this->WriteAttachments();
        attachments += this->AttachEmbeddedItems(static_cast<int32_t>(m_item.attachments.size()) + 1);
        m_fill.WriteSender(core);
        if (core)
            m_fill.WriteRecipients();
        this->SaveMessage();
        m_engine.nAttachments = attachments;
        this->Finish(ITEM_KIND_MAIL);
        ClearHeader();
    }

private:
    // The writer's fill: the engine's header texts are this mail's (its sender's under the normal
    // scan only), a stored low importance is written, an empty conversation topic still stands for
    // the subject, and the plain text goes in beside an HTML or RTF body (no store turns RTF into
    // text, and readers and search indexes look at the plain body).
    static recovery::MailFillRules FillRules(const RecipientFlags& complete)
    {
        recovery::MailFillRules rules;
        rules.headerSender = !kAdvance;
        rules.storedLowImportance = true;
        rules.emptyTopicSubject = true;
        rules.complete = complete;
        return rules;
    }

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

    void ClearHeader()
    {
        PostedMailHeader& h = m_engine;
        h = PostedMailHeader{};
    }

    // --- filter
    // Left out only for an active test that it fails.
    bool PassesFilter(const MessageCore& core)
    {
        if (this->DateTestActive() && !this->PassesDateTest(core.clientSubmitTime, core.deliveryTime))
            return false;
        if (m_request.m_bSplitByMailId && !HasSelectedAddress(core))
            return false;
        return true;
    }

    bool HasSelectedAddress(const MessageCore& core)
    {
        const bool rows = !m_item.recipients.empty();
        auto test = [&](const Text& text) {
            return text && !text->empty() &&
                   m_request.HasSelectedAddress(recovery::ItemText(text), m_session.m_bStopRequested);
        };
        if ((!rows || !m_complete.to) && test(Fill::ToText(core)))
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

    const RecipientFlags m_complete;
    Fill m_fill;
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
