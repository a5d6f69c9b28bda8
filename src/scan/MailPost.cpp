// The mail post routine of the four engine variants. In a load it fills the engine's PostedMailHeader
// with the mail's summary and reports the mail to the main frame (WM_POST_MAIL_ITEM,
// WM_ITEM_RECOVERED, WM_KIND_COUNT_CHANGED); in a preview it builds a MailListEntry with the whole
// mail, writes the attachments into the temporary folder for opening and sends WM_PREVIEW_MAIL.
#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "MailListEntry.h"
#include "ScanSession.h"
#include "PostSupport.h"
#include "ScanEngine.h"
#include "TextDecode.h"
#include "WorkerMessages.h"

namespace {

constexpr int32_t MSGFLAG_READ = 0x1;
constexpr int32_t IMPORTANCE_HIGH = 2;

template <class Engine>
class MailPost : recovery::PostBase<Engine> {
    using Base = recovery::PostBase<Engine>;
    using Base::m_engine, Base::m_session, Base::m_item, Base::Send, Base::ReleaseCreatedFiles;

public:
    using Base::kAdvance, Base::kUnicode;

    MailPost(Engine& engine, ScanSession& session, FoundItem& item)
        : Base(engine, session, item, Base::Reports::QueuesItsOwn), m_bPreview(session.m_bPreviewMode != 0)
    {
    }

    void Run()
    {
        std::unique_ptr<MailListEntry> entry;
        if (m_bPreview)
            entry = std::make_unique<MailListEntry>();
        m_entry = entry.get();
        m_engine.m_pMailEntry = m_entry;
        ClearHeader();
        if (const MessageCore* core = m_item.messageCore.get()) {
            FillAddresses(*core);
            FillSubjectAndMarks(*core);
            if (m_entry)
                FillBody(*core);
        }
        m_engine.nAttachments = Attachments();
        SetNode();
        if (m_entry) {
            Send(WM_PREVIEW_MAIL, 0, reinterpret_cast<LPARAM>(m_entry));
        } else {
            m_session.m_nCurrentItemKind = ITEM_KIND_MAIL;
            m_engine.nKind = ITEM_KIND_MAIL;
            Report();
        }
        m_engine.m_pMailEntry = nullptr;
        ClearHeader();
        // Preview files stay for the reading pane (the ANSI routines leave them writable).
        ReleaseCreatedFiles(false, !kUnicode);
    }

private:
    // The load's report of the mail: WM_POST_MAIL_ITEM with the header, WM_ITEM_RECOVERED with the
    // subject, the mail count up by one, WM_KIND_COUNT_CHANGED. It runs in its turn on the window's
    // thread while the walk goes on to the next item, so the header and subject it points to are its
    // own copies, and the count rises there, between the messages, where the frame's handlers look
    // for it. Without a window only the count rises.
    void Report()
    {
        struct MailReport {
            PostedMailHeader header;
            WPARAM lostAndFound = 0;
        };
        auto report = std::make_shared<const MailReport>(
            MailReport{static_cast<const PostedMailHeader&>(m_engine), static_cast<WPARAM>(m_engine.m_bLostAndFound)});
        const HWND window = m_engine.m_hNotifyWnd;
        std::atomic<int32_t>& mailCount = m_session.m_nMailCount;
        const bool queued = Base::QueueReport([report, window, &mailCount] {
            const PostedMailHeader& header = report->header;
            ::SendMessage(window, WM_POST_MAIL_ITEM, report->lostAndFound, reinterpret_cast<LPARAM>(&header));
            const CString* subject = header.strSubject.IsEmpty() ? nullptr : &header.strSubject;
            ::SendMessage(window, WM_ITEM_RECOVERED, static_cast<WPARAM>(header.nAttachments),
                          reinterpret_cast<LPARAM>(subject));
            ++mailCount;
            ::SendMessage(window, WM_KIND_COUNT_CHANGED);
        });
        if (!queued)
            ++mailCount;
    }

    void ClearHeader()
    {
        PostedMailHeader& h = m_engine;
        h.nKind = 0;
        h.strFrom.Empty();
        h.strTo.Empty();
        h.strSubject.Empty();
        h.strDate.Empty();
        h.ftTime = 0;
        h.node = {};
        h.chImportance = u'1';
        h.chRead = 0;
        h.nAttachments = 0;
    }

    static CString Decode(const Text& text) { return recovery::ItemText(text); }

    // Offers a text to the split dialog's address set (loads only).
    void Collect(const CString& text)
    {
        if (!m_entry && !text.IsEmpty())
            m_session.CollectAddresses(text);
    }

    void FillAddresses(const MessageCore& core)
    {
        const bool hasRows = !m_item.recipients.empty();
        const Text& to = core.displayTo ? core.displayTo
                         : core.receivedRepresentingEmailAddress ? core.receivedRepresentingEmailAddress
                                                                 : core.receivedByEmailAddress;
        if (to && !(hasRows && m_engine.m_bHasToRecipient)) {
            m_engine.strTo = Decode(to);
            Collect(m_engine.strTo);
            if (m_entry)
                m_entry->strTo = m_engine.strTo;
        }
        if (core.sentRepresentingName && recovery::ItemTextUtf8(core.sentRepresentingName).size() > 3 &&
            !(hasRows && m_engine.m_bHasOriginatorRecipient)) {
            m_engine.strFrom = Decode(core.sentRepresentingName);
            Collect(m_engine.strFrom);
            if (m_entry)
                m_entry->strFrom = m_engine.strFrom;
        }
        if (core.displayCc && !(hasRows && m_engine.m_bHasCcRecipient)) {
            const CString cc = Decode(core.displayCc);
            Collect(cc);
            if (m_entry)
                m_entry->strCc = cc;
        }
        if (core.displayBcc && !(hasRows && m_engine.m_bHasBccRecipient))
            Collect(Decode(core.displayBcc));
        if (hasRows)
            FillRecipientRows();
    }

    // The recipient table's rows: each row's name (or address) joined with ";" per type.
    void FillRecipientRows()
    {
        std::array<CString, 3> lists; // originator, To, Cc
        for (const RecipientEntry& row : m_item.recipients) {
            const Text& source = row.displayName && !row.displayName->empty() ? row.displayName : row.emailAddress;
            const CString text = Decode(source);
            if (text.IsEmpty())
                continue;
            Collect(text);
            if (row.recipientType > 2)
                continue;
            CString& list = lists[row.recipientType];
            if (!list.IsEmpty())
                list += CString(u";");
            list += text;
        }
        if (m_engine.m_bHasOriginatorRecipient) {
            m_engine.strFrom = lists[0];
            if (m_entry)
                m_entry->strFrom = lists[0];
        }
        if (m_engine.m_bHasToRecipient) {
            m_engine.strTo = lists[1];
            if (m_entry)
                m_entry->strTo = lists[1];
        }
        if (m_engine.m_bHasCcRecipient && m_entry)
            m_entry->strCc = lists[2];
    }

    void FillSubjectAndMarks(const MessageCore& core)
    {
        if (core.subject && core.subject->text)
            m_engine.strSubject = Decode(core.subject->text);
        else if (!kAdvance && core.conversationTopic)
            m_engine.strSubject = Decode(core.conversationTopic);
        if (m_entry)
            m_entry->strSubject = m_engine.strSubject;
        m_engine.chImportance = core.importance == IMPORTANCE_HIGH ? u'2' : u'1';
        m_engine.chRead = (core.messageFlags & MSGFLAG_READ) ? u'1' : u'0';
        if (const auto date = recovery::ChooseMailDate(core)) {
            m_engine.strDate = date->text;
            m_engine.ftTime = date->fileTime;
        }
    }

    // One body for the preview: HTML, else an RTF text longer than 20 bytes, else the plain body.
    void FillBody(const MessageCore& core)
    {
        const uint32_t codePage = core.internetCodePage && IsUsable8BitCodePage(static_cast<uint32_t>(core.internetCodePage))
                                      ? static_cast<uint32_t>(core.internetCodePage)
                                      : m_engine.m_nLegacyCodePage;
        if (core.htmlBody) {
            const std::span<const uint8_t> html(*core.htmlBody);
            m_entry->strHtml = recovery::ItemText(DecodeCodePageText(html, codePage));
            // Both scans keep the bytes: the view reads the document's own charset from them.
            m_entry->htmlBytes.assign(html.begin(), std::find(html.begin(), html.end(), uint8_t{0}));
            return;
        }
        if (core.compressedRtf && core.compressedRtfSize != 0) {
            std::string rtf = recovery::DecompressedRtf(m_engine, core);
            if (rtf.size() > 20) {
                const auto bytes = std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
                m_entry->strRtf = recovery::ItemText(DecodeCodePageText(bytes, m_engine.m_nLegacyCodePage));
                m_entry->rtfBytes = recovery::RtfDocumentBytes(std::move(rtf));
                return;
            }
        }
        if (core.body)
            m_entry->strBody = Decode(core.body);
    }

    // A load counts the attachments without writing them; a preview writes each one whole. A mail
    // attached to this one is written as a mail file of its own, named by its subject; an attached
    // object that is no mail holds no bytes of its own and is left out, as a saved mail leaves it out.
    int32_t Attachments()
    {
        if (!m_entry)
            return static_cast<int32_t>(m_item.attachments.size());
        // The files the attached mails' own attachments were read from: the mails hold their bytes.
        FolderPathList heldMailFiles = std::exchange(m_engine.m_pCreatedFiles, {});
        recovery::ReleaseFiles(heldMailFiles, true, true);
        recovery::AttachmentFiles files(m_engine.m_szOutputRoot);
        int32_t count = 0;
        for (size_t i = 0; i < m_item.attachments.size(); ++i) {
            AttachmentEntry& attachment = m_item.attachments[i];
            m_item.pAttachmentCursor = &attachment;
            std::optional<recovery::AttachmentFiles::Written> written;
            CString name;
            if (attachment.isObject) {
                const auto mail = m_engine.TakeAttachedMailFile(static_cast<int>(i));
                if (!mail)
                    continue;
                name = mail->name + CString(u".eml");
                written = files.Write(recovery::AttachedMailFileName(name), Bytes(mail->bytes));
            } else {
                written = files.Write(attachment);
                if (written)
                    name = recovery::AttachmentDisplayName(written->baseName);
            }
            if (!written)
                continue;
            ++count;
            m_entry->arrAttachmentNames.push_back(name);
            m_entry->arrAttachmentPaths.push_back(CString::FromUtf8(written->path));
            m_entry->arrAttachmentRefs.push_back(recovery::AttachmentRef(attachment));
            PushFolderNameNode(m_engine.m_pCreatedFiles, written->path);
        }
        m_item.pAttachmentCursor = nullptr;
        m_engine.m_heldCopies.clear();
        return count;
    }

    void SetNode()
    {
        if constexpr (kAdvance)
            m_engine.node.pAdvanceNode = m_engine.m_pNodeBeingRead;
        else
            m_engine.node.pNode = m_engine.m_pNodeBeingRead;
    }

    const bool m_bPreview;
    MailListEntry* m_entry = nullptr;
};

} // namespace

template <class Format, class Mode>
void EngineVariant<Format, Mode>::PostMailItem(FoundItem* item)
{
    if (!item || !this->m_pSession)
        return;
    MailPost<EngineVariant>(*this, *this->m_pSession, *item).Run();
}

template void EngineVariant<UnicodeFormat, NormalScan>::PostMailItem(FoundItem*);
template void EngineVariant<AnsiFormat, NormalScan>::PostMailItem(FoundItem*);
template void EngineVariant<UnicodeFormat, AdvanceScan>::PostMailItem(FoundItem*);
template void EngineVariant<AnsiFormat, AdvanceScan>::PostMailItem(FoundItem*);
