// The mail exporter of the four engine variants: one recovered mail becomes a file (MSG, EML, RTF,
// HTML or PDF), a message of an Outlook Express folder or a message appended to an mbox file. The
// mail is filled into an item of the mail library held in memory, as the mail writer fills a message
// of a store (class, flags, addresses, marks, one body, report fields, headers, every attachment
// byte, the mails inside it, sender, times, recipients), and the library writes the file. The
// variants differ only where their traits say: the file name (naming convention or subject alone),
// the formats of the MSG and EML files, the sender text and tags, and the Advance Scan's PDF stamp.
//
// Nothing is written outside the export's dated folder, no file is replaced, and a stopped or failed
// export leaves no file behind. The library makes the file's bytes in memory (attachments go in from
// memory too), and so is a PDF page drawn; the file is written in one go before it has a name and
// takes its final name only once whole (a write that fails or stops short leaves nothing). The
// message of a DBX or MBOX export never becomes a file of its own: its bytes go straight into the
// folder's store or mbox file.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QTextDocumentFragment>

#include "CodePage.h"
#include "StringIds.h"
#include "DbxFolders.h"
#include "ExportNames.h"
#include "ExportQueue.h"
#include "MailFill.h"
#include "MailObjects.h"
#include "MboxFile.h"
#include "OutputEntries.h"
#include "PostSupport.h"
#include "RtfDocument.h"
#include "ScanEngine.h"
#include "TextDecode.h"
#include "UniqueFiles.h"
#include "WriterSupport.h"

namespace {

// The library's save-as formats.
constexpr int32_t kSaveAsRtf = 1;
constexpr int32_t kSaveAsAnsiMsg = 3;
constexpr int32_t kSaveAsHtml = 5;
constexpr int32_t kSaveAsUnicodeMsg = 9;
constexpr int32_t kSaveAsMime = 1024;
constexpr int32_t kSaveAsUtf8Mime = 1031;

enum class Output { Msg, Eml, Rtf, Html, Pdf, Dbx, Mbox, None };

Output OutputOf(int32_t format)
{
    switch (format) {
    case 1: case 7: return Output::Msg;
    case 2: case 8: return Output::Eml;
    case 3: case 9: return Output::Rtf;
    case 4: case 10: return Output::Html;
    case 5: case 11: return Output::Pdf;
    case 12: return Output::Dbx;
    case 13: return Output::Mbox;
    default: return Output::None;
    }
}

// The bytes (an array of UI1) a method of the library's own gives.
std::vector<uint8_t> BytesOf(COleDispatchDriver& object, DISPID id, std::initializer_list<VARIANT> args)
{
    VARIANT bytes;
    object.InvokeHelper(id, DISPATCH_METHOD, VT_VARIANT, &bytes, args);
    if (bytes.vt != (VT_ARRAY | VT_UI1))
        throw new COleException(DISP_E_TYPEMISMATCH);
    return std::move(bytes.bytes);
}

// The library's item operation the wrappers do not name: the bytes of the item's file in a SaveAs
// format, made in memory.
std::vector<uint8_t> ItemFileBytes(CRdoMessage& message, int32_t format)
{
    return BytesOf(message, mapilib::dispid::item::kFileBytes, {VARIANT::I4(format)});
}

// An object of the library that makes the bytes of the item's file in a SaveAs format later, from the
// item as it is now, on any thread (the bytes: MakeFileBytes).
COleDispatchDriver ItemFileMaker(CRdoMessage& message, int32_t format)
{
    IDispatch* maker = nullptr;
    message.InvokeHelper(mapilib::dispid::item::kFileMaker, DISPATCH_METHOD, VT_DISPATCH, &maker, {VARIANT::I4(format)});
    if (!maker)
        throw new COleException(DISP_E_TYPEMISMATCH);
    return COleDispatchDriver(maker);
}

std::vector<uint8_t> MakeFileBytes(COleDispatchDriver& maker)
{
    return BytesOf(maker, mapilib::dispid::filemaker::kBytes, {});
}

// Notes why no file could be made under a free name; the step it failed at.
std::string NoteClaimFailure(const exportfiles::Claim& claim, const char* writeStep)
{
    const int error = claim.error ? claim.error : EEXIST;
    if (claim.writeFailed)
        recovery::NoteFailureReason("cannot write " + claim.path + ": " + std::strerror(error));
    else
        recovery::NoteSystemFailure(error);
    return claim.writeFailed ? writeStep : "claiming the file name";
}

// The traits of an engine variant for its exports.
template <class Engine>
struct ExportTraits {
    static constexpr bool kAdvance = recovery::WriterTraits<Engine>::kAdvance;
    static constexpr bool kUnicode = recovery::WriterTraits<Engine>::kUnicode;
    static constexpr int32_t kMsgFormat = !kAdvance && kUnicode ? kSaveAsUnicodeMsg : kSaveAsAnsiMsg;
    static constexpr int32_t kEmlFormat = !kAdvance && kUnicode ? kSaveAsUtf8Mime : kSaveAsMime;
    static constexpr int32_t kAttachFileNameTag = recovery::WriterTraits<Engine>::kAttachFileNameTag;
    static constexpr int32_t kAttachLongFileNameTag = recovery::WriterTraits<Engine>::kAttachLongFileNameTag;

    static std::string FileName(const Engine& engine, const FoundItem& item)
    {
        const size_t dirLength = codepage::Utf8ToUtf16(engine.m_strExportDir).size();
        if constexpr (kAdvance)
            return recovery::AdvanceMailExportName(item, dirLength);
        else
            return recovery::MailExportName(
                item, engine.m_pSession ? engine.SaveRequestInUse().m_nNamingConvention.load() : 0, dirLength);
    }
};

// The forms a mail's body can be made into from the one it has: the text of its HTML, else of its
// RTF (read by the RTF reader); and the HTML that an RTF body wraps, as ASCII (every other character
// as a numeric character reference). Empty where the mail has nothing to make them from.
struct DerivedBody {
    CString text;
    std::string html;
};

template <class Engine>
DerivedBody DeriveBody(Engine& engine, const MessageCore& core)
{
    DerivedBody derived;
    if (core.htmlBody) {
        const auto html = recovery::StoredHtml(*core.htmlBody);
        const CString text =
            recovery::ItemText(DecodeCodePageText(html, recovery::HtmlCodePage(html, core.internetCodePage, engine.m_nLegacyCodePage)));
        derived.text = CString(QTextDocumentFragment::fromHtml(text.q()).toPlainText());
        return derived;
    }
    if (core.compressedRtf && core.compressedRtfSize != 0) {
        const std::string rtf = recovery::DecompressedRtf(engine, core);
        rtf::Document document = rtf::ReadRtf(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()));
        if (document.origin == rtf::Origin::Html) {
            const QString html = QString::fromUtf8(reinterpret_cast<const char*>(document.html.data()),
                                                   static_cast<qsizetype>(document.html.size()));
            derived.text = CString(QTextDocumentFragment::fromHtml(html).toPlainText());
            derived.html = std::move(document.html);
            return derived;
        }
        derived.text =
            CString(std::u16string_view(document.origin == rtf::Origin::Text ? document.encapsulatedText : document.text));
    }
    return derived;
}

// Fills one library item from a recovered mail.
template <class Engine>
class ExportFiller {
    using Traits = ExportTraits<Engine>;
    using MailFill = recovery::MailFill<Engine>;

public:
    ExportFiller(Engine& engine, FoundItem& item, CRdoMessage& message, int depth)
        : m_engine(engine), m_session(*engine.m_pSession), m_item(item), m_message(message), m_depth(depth),
          m_fill(engine, item, message, m_lastFailedStep, FillRules(engine, depth))
    {
    }

    // The whole mail; false when the item refused its class or flags (then nothing else is filled).
    bool Fill()
    {
        const MessageCore* core = m_item.messageCore.get();
        CString cls = recovery::ItemText(m_item.messageClass);
        if (cls.IsEmpty())
            cls = CString(u"IPM.Note");
        if (!Step("writing the message class", [&] { m_message.SetMessageClass(cls); }))
            return false;
        // The code page of the file's 8-bit texts where it keeps them so (an ANSI item file, MIME in
        // the item's code page): the one the item's texts are in.
        Step("writing the code page", [&] {
            m_message.SetFields(0x3FFD0003, VARIANT::I4(static_cast<int32_t>(
                                                recovery::AnsiTargetCodePage(m_item, m_engine.m_nLegacyCodePage))));
        });
        if (!m_fill.WriteFlags(core) && core)
            return false;
        m_fill.WriteMessagePart(core, cls);
        if (core)
            DeriveMissingBodies(*core);
        if (core && TopLevel())
            if (const auto date = recovery::ChooseMailDate(*core))
                m_engine.strDate = date->text;
        if (!WriteAttachments())
            return false;
        AttachHeldCopies();
        m_fill.WriteSender(core);
        if (core)
            m_fill.WriteRecipients();
        return true;
    }

    const std::vector<CString>& AttachmentNames() const { return m_attachmentNames; }
    int32_t AttachmentCount() const { return m_nAttachments; }
    bool Stopped() const { return m_bStopped; }
    const std::string& LastFailedStep() const { return m_lastFailedStep; }
    CString Subject() const
    {
        const MessageCore* core = m_item.messageCore.get();
        return core ? MailFill::Subject(*core) : CString();
    }

private:
    // The exporter's fill: the engine's header texts are the top mail's.
    static recovery::MailFillRules FillRules(const Engine& engine, int depth)
    {
        recovery::MailFillRules rules;
        rules.headerTexts = rules.headerSender = depth == 0;
        rules.storedLowImportance = true; // "Importance: low" where the mail keeps it
        rules.complete = {engine.m_bHasToRecipient, engine.m_bHasCcRecipient, engine.m_bHasBccRecipient,
                          engine.m_bHasOriginatorRecipient};
        // Only MSG and RTF files keep the RTF document; the other forms show the plain text or HTML.
        const Output output = OutputOf(engine.SaveRequestInUse().m_nSaveFormat.load());
        rules.rtfBody = output == Output::Msg || output == Output::Rtf;
        return rules;
    }

    template <class F>
    bool Step(const char* name, F&& f)
    {
        return m_fill.Step(name, std::forward<F>(f));
    }

    bool TopLevel() const { return m_depth == 0; }

    // A file shows the form its format takes, so a form the mail lacks is made from the one it has:
    // an RTF body that wraps HTML gives the HTML body (HTML files, EML and MBOX show it), and an HTML
    // or RTF body gives the plain text (which the RTF file makes its document of, and which the HTML
    // file, EML and MBOX show when there is no HTML).
    void DeriveMissingBodies(const MessageCore& core)
    {
        if (core.body && !core.body->empty())
            return;
        const DerivedBody derived = DeriveBody(m_engine, core);
        if (!core.htmlBody && !derived.html.empty()) {
            const CString html = CString::FromUtf8(derived.html);
            if (Step("writing the HTML body", [&] { m_message.SetHTMLBody(html); }))
                Step("writing the code page", [&] { m_message.SetInternetCodepage(65001); });
        }
        if (!derived.text.IsEmpty())
            Step("writing the body", [&] { m_message.SetBody(derived.text); });
    }

    // Every attachment with bytes goes in whole (an empty one too for the normal scan; the Advance
    // Scan leaves out entries without data). An object is no file: a mail inside comes as a held copy.
    // False when a stop was asked for.
    bool WriteAttachments()
    {
        if (m_item.attachments.empty())
            return true;
        CRdoAttachments attachments;
        if (!Step("reading the attachments", [&] { attachments.AttachDispatch(m_message.GetAttachments()); }) ||
            !attachments.m_lpDispatch)
            return true;
        recovery::AttachmentFiles files(m_engine.m_szOutputRoot); // names only: the bytes go from memory
        int32_t position = 1;
        for (AttachmentEntry& entry : m_item.attachments) {
            if (m_session.m_bStopRequested) {
                m_bStopped = true;
                m_item.pAttachmentCursor = nullptr;
                return false;
            }
            m_item.pAttachmentCursor = &entry;
            if (entry.isStorage) { // an OLE object: a file of its storage under its display name
                if (AddObject(attachments, entry, position))
                    ++m_nAttachments;
                ++position;
                continue;
            }
            const bool noData = !entry.data || entry.data->empty();
            if (entry.isObject || (Traits::kAdvance && noData))
                continue;
            if (AddAttachment(attachments, files, entry, position))
                ++m_nAttachments;
            ++position;
        }
        m_item.pAttachmentCursor = nullptr;
        return true;
    }

    // An OLE object goes in as one; one the file is made without is noted on the engine, whose
    // export of the top mail reports it.
    bool AddObject(CRdoAttachments& attachments, const AttachmentEntry& entry, int32_t position)
    {
        if (auto lost = recovery::AddObjectEntry<Traits>(m_message, attachments, entry, position)) {
            m_engine.m_lostObjects.emplace_back(std::move(lost->step), std::move(lost->reason));
            return false;
        }
        m_attachmentNames.push_back(recovery::ObjectName(entry));
        return true;
    }

    bool AddAttachment(CRdoAttachments& attachments, recovery::AttachmentFiles& files, const AttachmentEntry& entry,
                       int32_t position)
    {
        const CString displayName = recovery::AttachmentDisplayName(files.Name(entry));
        std::vector<uint8_t> bytes;
        if (entry.data)
            bytes.assign(entry.data->begin(), entry.data->end());
        bool added = false;
        Step("adding an attachment", [&] {
            recovery::AddAttachmentEntry<Traits>(m_message, attachments, entry,
                                                 {VARIANT::Bytes(std::move(bytes)), 1, position, VARIANT::Bstr(displayName)},
                                                 m_engine.m_bUnicodeTarget != 0, added);
        });
        if (added)
            m_attachmentNames.push_back(displayName);
        return added;
    }

    // The mails found directly inside this one wait one level deeper; each goes in as an embedded item.
    void AttachHeldCopies()
    {
        auto& levels = m_engine.m_heldCopies;
        const size_t level = static_cast<size_t>(m_depth) + 1;
        if (levels.size() <= level || levels[level].empty())
            return;
        auto children = std::exchange(levels[level], {});
        // Copies found while another node was read (an item that was not exported) are not this mail's.
        std::erase_if(children, [&](const auto& child) {
            const bool foreign = child.owner != m_engine.m_pNodeBeingRead;
            if (foreign)
                ++m_engine.m_writeResults.nOrphaned;
            return foreign;
        });
        CRdoAttachments attachments;
        Step("reading the attachments", [&] { attachments.AttachDispatch(m_message.GetAttachments()); });
        int32_t position = static_cast<int32_t>(m_item.attachments.size()) + 1;
        for (auto& child : children) {
            const bool attached = attachments.m_lpDispatch && Step("attaching an embedded mail", [&] {
                CRdoAttachment attachment(attachments.Add(VARIANT::Dispatch(child.message.m_lpDispatch), VARIANT::I4(5),
                                                          VARIANT::I4(position), VARIANT::Bstr(child.name)));
            });
            if (attached) {
                ++m_nAttachments;
                ++position;
            } else {
                ++m_engine.m_writeResults.nOrphaned;
            }
        }
    }

    Engine& m_engine;
    ScanSession& m_session;
    FoundItem& m_item;
    CRdoMessage& m_message;
    const int m_depth;
    std::vector<CString> m_attachmentNames;
    int32_t m_nAttachments = 0;
    bool m_bStopped = false;
    std::string m_lastFailedStep;
    MailFill m_fill;
};

// The library session of an export: the engine's, else one made for it.
bool EnsureSession(EngineState& engine)
{
    if (engine.m_rdoSession.m_lpDispatch)
        return true;
    return engine.m_rdoSession.CreateDispatch(CString(kMailSessionProgId));
}

// A new item of the library held in memory only: the exporter never saves it, it takes its file's
// bytes.
bool NewHeldItem(EngineState& engine, CRdoMessage& message)
{
    if (!EnsureSession(engine))
        return false;
    return recovery::Guarded([&] { message.AttachDispatch(engine.m_rdoSession.CreateHeldMessage()); }) &&
           message.m_lpDispatch;
}

// The export of one mail.
template <class Engine>
class MailExporter {
    using Traits = ExportTraits<Engine>;

public:
    MailExporter(Engine& engine, FoundItem& item)
        : m_engine(engine), m_session(*engine.m_pSession), m_item(item),
          m_format(engine.SaveRequestInUse().m_nSaveFormat.load()),
          m_output(OutputOf(m_format))
    {
    }

    ~MailExporter()
    {
        m_message.ReleaseDispatch();
        recovery::ReleaseFiles(m_engine.m_pCreatedFiles, true, true);
        m_engine.m_heldCopies.clear();
        m_engine.m_lostObjects.clear();
    }

    bool Run()
    {
        m_session.m_nCurrentItemKind = ITEM_KIND_MAIL;
        const PostedMailHeader cleared{};
        static_cast<PostedMailHeader&>(m_engine) = cleared;
        if (m_output == Output::None)
            return Failed("choosing the file format");
        if (m_session.m_bStopRequested)
            return Failed("stopped before the mail");
        if (!NewHeldItem(m_engine, m_message))
            return Failed("creating the message");
        ExportFiller<Engine> filler(m_engine, m_item, m_message, 0);
        m_subject = filler.Subject();
        const bool filled = filler.Fill();
        m_lostObjects = std::exchange(m_engine.m_lostObjects, {});
        m_engine.nAttachments = filler.AttachmentCount();
        if (!filled || m_session.m_bStopRequested)
            return Failed(filler.Stopped() || m_session.m_bStopRequested ? "stopped" : filler.LastFailedStep().c_str());
        m_bWritten = WriteOutput(filler);
        return Finish();
    }

private:

    bool WriteOutput(const ExportFiller<Engine>& filler)
    {
        switch (m_output) {
        case Output::Msg: return WriteItemFile("writing the MSG file", Traits::kMsgFormat);
        case Output::Eml: return WriteItemFile("writing the EML file", Traits::kEmlFormat);
        case Output::Rtf: return WriteItemFile("writing the RTF file", kSaveAsRtf);
        case Output::Html: return WriteItemFile("writing the HTML file", kSaveAsHtml);
        case Output::Pdf: return WritePdf(filler);
        case Output::Dbx:
        case Output::Mbox: return WriteMessageBytes();
        case Output::None: break;
        }
        return false;
    }

    // The file's name in the export's folder (checked when the folder was made): the naming
    // convention's, with the format's extension.
    std::string OutputName() const
    {
        return Traits::FileName(m_engine, m_item) + std::string(exportfiles::ExtensionForSaveFormat(m_format));
    }

    // The export's current folder lies inside its dated folder (found once per folder and root).
    bool ExportDirInsideRoot()
    {
        const std::string key = m_engine.m_strExportRoot + '\n' + m_engine.m_strExportDir;
        if (m_engine.m_strExportDirChecked == key && m_engine.m_exportDirOpen)
            return true;
        const std::string& root = m_engine.m_strExportRoot;
        if (!root.empty() && !exportfiles::LiesUnder(root, m_engine.m_strExportDir + OutputName())) {
            m_step = "claiming the file name";
            recovery::NoteSystemFailure(EXDEV);
            return false;
        }
        m_engine.m_strExportDirChecked = key;
        m_engine.m_exportDirOpen = std::make_shared<const exportfiles::OutputFolder>(m_engine.m_strExportDir, m_engine.m_exportWritten);
        return true;
    }

    // The library's file of the mail in `format`, made in memory and written whole as a new file.
    bool WriteItemFile(const char* step, int32_t format)
    {
        if (m_engine.m_pExportQueue && m_lostObjects.empty()) // a file without an object is counted here
            return QueueItemFile(step, format);
        std::vector<uint8_t> bytes;
        if (!recovery::Guarded([&] { bytes = ItemFileBytes(m_message, format); })) {
            m_step = step;
            return false;
        }
        return WriteFileBytes(step, bytes);
    }

    // The file's bytes written whole as a new file under the first free name of the mail's.
    bool WriteFileBytes(const char* step, std::span<const uint8_t> bytes)
    {
        if (!ExportDirInsideRoot())
            return false;
        const std::string_view extension = exportfiles::ExtensionForSaveFormat(m_format);
        const exportfiles::Claim claim = exportfiles::WriteUniqueFile(*m_engine.m_exportDirOpen, OutputName(), extension, bytes);
        if (!claim.created) {
            m_step = NoteClaimFailure(claim, step);
            return false;
        }
        m_outputPath = claim.path;
        return true;
    }

    // The same through the save's export queue: the file is made and written beside the walk, under
    // the name the folder has free when its turn comes (the jobs are written in the walk's order).
    bool QueueItemFile(const char* step, int32_t format)
    {
        if (!ExportDirInsideRoot())
            return false;
        return Queue(step, format,
                     [folder = m_engine.m_exportDirOpen, name = OutputName(),
                      extension = exportfiles::ExtensionForSaveFormat(m_format)](const std::vector<uint8_t>& bytes,
                                                                                 std::string& failedStep) {
                         const exportfiles::Claim claim = exportfiles::WriteUniqueFile(*folder, name, extension, bytes);
                         if (!claim.created)
                             failedStep = NoteClaimFailure(claim, failedStep.c_str());
                         return claim.created;
                     });
    }

    // Hands the mail's file in `format` to the save's export queue, to be written by `write`; `step`
    // names a failure of either. False when it could not be handed on.
    template <class Write>
    bool Queue(const char* step, int32_t format, Write&& write)
    {
        COleDispatchDriver maker;
        if (!recovery::Guarded([&] { maker = ItemFileMaker(m_message, format); })) {
            m_step = step;
            return false;
        }
        output::ExportQueue::Job job;
        job.make = [maker = std::make_shared<COleDispatchDriver>(std::move(maker)),
                    step = std::string(step)](std::vector<uint8_t>& bytes, std::string& failedStep) {
            failedStep = step;
            return recovery::Guarded([&] { bytes = MakeFileBytes(*maker); });
        };
        job.write = [write = std::forward<Write>(write), step = std::string(step)](const std::vector<uint8_t>& bytes,
                                                                                    std::string& failedStep) {
            failedStep = step;
            return write(bytes, failedStep);
        };
        const MessageCore* core = m_item.messageCore.get();
        job.weight = core && core->messageSize > 0 ? static_cast<size_t>(core->messageSize) : 0;
        job.slot = ITEM_KIND_MAIL;
        job.subject = m_subject;
        job.folder = FolderText();
        m_engine.m_pExportQueue->Submit(std::move(job));
        m_bQueued = true;
        return true;
    }

    bool WritePdf(const ExportFiller<Engine>& filler)
    {
        CString from, to, cc, subject, body;
        recovery::Guarded([&] { from = m_message.GetSenderName(); });
        recovery::Guarded([&] { to = m_message.GetTo(); });
        recovery::Guarded([&] { cc = m_message.GetCC(); });
        recovery::Guarded([&] { subject = m_message.GetSubject(); });
        recovery::Guarded([&] { body = m_message.GetBody(); });
        // A plain body may be only the start of the mail's text (some stores keep it cut short): the
        // text of its HTML or RTF body is shown when that has more.
        if (const CString shown = ShownBodyText(); shown.q().trimmed().size() > body.q().trimmed().size())
            body = shown;
        // Texts the item keeps only as 8-bit properties are not read back: the mail's own then.
        if (from.IsEmpty())
            from = m_engine.strFrom;
        if (to.IsEmpty())
            to = m_engine.strTo;
        auto line = [](UINT label, const CString& value) {
            return CString::Load(label) + CString(u": ") + value + CString(u" *&");
        };
        CString attachmentLine;
        if (!filler.AttachmentNames().empty()) {
            CString names;
            for (const CString& name : filler.AttachmentNames())
                names += name + CString(u" ");
            attachmentLine = CString::Load(IDS_ATTACHMENT) + CString(u" : ") + names + CString(u" *&");
        }
        std::vector<uint8_t> bytes;
        if (!m_engine.MakePdfMail(line(IDS_FROM, from), line(IDS_TO, to), cc.IsEmpty() ? CString() : line(IDS_CC, cc),
                                  line(IDS_SUBJECT, subject), attachmentLine, body, bytes)) {
            m_step = "writing the PDF file";
            return false;
        }
        // Drawn in memory, then written whole as a new file, as the other files are.
        return WriteFileBytes("writing the PDF file", bytes);
    }

    // The text a mail without a plain body shows, for the PDF page: its HTML's text, else its RTF's.
    CString ShownBodyText() const
    {
        const MessageCore* core = m_item.messageCore.get();
        return core ? DeriveBody(m_engine, *core).text : CString();
    }

    // DBX and MBOX: the mail's MIME bytes, made in memory and handed on.
    bool WriteMessageBytes()
    {
        if (m_output == Output::Mbox && m_session.m_nMboxFile < 0) {
            m_step = "opening the mbox file";
            return false;
        }
        if (m_output == Output::Mbox && m_engine.m_pExportQueue)
            return QueueMboxMessage();
        std::vector<uint8_t> bytes;
        if (!recovery::Guarded([&] { bytes = ItemFileBytes(m_message, Traits::kEmlFormat); })) {
            m_step = "writing the message";
            return false;
        }
        if (m_output == Output::Dbx) {
            if (StoreMessageInDbxFolder(m_session, bytes))
                return true;
            m_step = "storing the message in the folder";
            return false;
        }
        if (exportfiles::AppendMboxMessage(m_session.m_nMboxFile, recovery::MboxDateText(m_item), bytes))
            return true;
        recovery::NoteSystemFailure(errno);
        m_step = "appending to the mbox file";
        return false;
    }

    // The same through the save's export queue: the message is appended to the folder's mbox file
    // in the walk's order, through a descriptor of the queue's own (one for all the messages of that
    // file), open until the last of them is in.
    bool QueueMboxMessage()
    {
        if (!m_engine.m_mboxQueued || m_engine.m_nMboxQueuedFor != m_session.m_nMboxFile) {
            const int fd = ::fcntl(m_session.m_nMboxFile, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                recovery::NoteSystemFailure(errno);
                m_step = "appending to the mbox file";
                return false;
            }
            m_engine.m_mboxQueued = std::shared_ptr<const int>(new int(fd), [](const int* p) {
                ::close(*p);
                delete p;
            });
            m_engine.m_nMboxQueuedFor = m_session.m_nMboxFile;
        }
        std::shared_ptr<const int> mbox = m_engine.m_mboxQueued;
        return Queue("writing the message", Traits::kEmlFormat,
                     [mbox = std::move(mbox), date = recovery::MboxDateText(m_item)](const std::vector<uint8_t>& bytes, std::string& failedStep) {
                         if (exportfiles::AppendMboxMessage(*mbox, date, bytes))
                             return true;
                         recovery::NoteSystemFailure(errno);
                         failedStep = "appending to the mbox file";
                         return false;
                     });
    }

    bool SaveRun() const { return m_format >= 7; }

    // The end of an export that reached its output.
    bool Finish()
    {
        if (SaveRun())
            Report();
        if (!m_bWritten)
            return Failed(nullptr);
        if (SaveRun() && !m_lostObjects.empty()) {
            // Written, but without an object of the source: counted failed, one row per object.
            WriteResults& results = m_engine.m_writeResults;
            ++results.nFailed;
            for (auto& [step, reason] : m_lostObjects)
                results.failures.push_back({m_subject, FolderText(), std::move(step), std::move(reason)});
            return true;
        }
        if (SaveRun() && !m_bQueued) // a queued file is counted when it comes back
            ++m_engine.m_writeResults.nWritten;
        return true;
    }

    void Report()
    {
        if (!m_bReported && m_engine.m_hNotifyWnd && recovery::SaveProgressDue(m_session))
            ::SendMessage(m_engine.m_hNotifyWnd, WM_SAVE_ITEM_PROGRESS, 0,
                          reinterpret_cast<LPARAM>(static_cast<PostedMailHeader*>(&m_engine)));
        m_bReported = true;
    }

    bool Failed(const char* step)
    {
        if (step)
            m_step = step;
        if (SaveRun()) {
            Report();
            WriteResults& results = m_engine.m_writeResults;
            ++results.nFailed;
            results.failures.push_back({m_subject, FolderText(),
                                        CString::FromUtf8(m_step.empty() ? "exporting the mail" : m_step),
                                        recovery::FailureReasonText()});
        }
        return false;
    }

    // The folder path of a failure row.
    CString FolderText() const
    {
        CString folder;
        for (const FolderPathNode& node : m_engine.m_pFolderPaths)
            folder += (folder.IsEmpty() ? CString() : CString(u"/")) + CString::FromUtf8(node.name);
        return folder;
    }

    Engine& m_engine;
    ScanSession& m_session;
    FoundItem& m_item;
    const int32_t m_format;
    const Output m_output;
    CRdoMessage m_message;
    CString m_subject;
    std::string m_outputPath;
    std::string m_step;
    std::vector<std::pair<CString, CString>> m_lostObjects; // of this mail and the mails inside it
    bool m_bWritten = false;
    bool m_bQueued = false; // the file went to the save's export queue
    bool m_bReported = false;
};

} // namespace

template <class Engine>
bool output::ExportMailItem(Engine& engine, FoundItem* item)
{
    if (!item || !engine.m_pSession)
        return false;
    return MailExporter<Engine>(engine, *item).Run();
}

template <class Engine>
void output::HoldEmbeddedItem(Engine& engine, FoundItem* item, int depth)
{
    if (!item || !engine.m_pSession || depth < 1)
        return;
    auto& levels = engine.m_heldCopies;
    CRdoMessage copy;
    const bool made = NewHeldItem(engine, copy);
    if (!made || !ExportFiller<Engine>(engine, *item, copy, depth).Fill()) {
        ++engine.m_writeResults.nOrphaned;
        if (levels.size() > static_cast<size_t>(depth) + 1)
            levels[static_cast<size_t>(depth) + 1].clear();
        return;
    }
    CString name;
    recovery::Guarded([&] { name = copy.GetSubject(); });
    if (name.IsEmpty())
        name = CString(u"Unknown");
    if (levels.size() <= static_cast<size_t>(depth))
        levels.resize(static_cast<size_t>(depth) + 1);
    levels[static_cast<size_t>(depth)].push_back({std::move(copy), name, engine.m_pNodeBeingRead, engine.m_nEmbeddingAttachment});
}

template <class Engine>
std::optional<typename Engine::AttachedMailFile> output::TakeAttachedMailFile(Engine& engine, int attachment)
{
    auto& levels = engine.m_heldCopies;
    if (attachment < 0 || levels.size() < 2)
        return std::nullopt;
    auto& level = levels[1];
    const auto held = std::find_if(level.begin(), level.end(), [&](const EngineState::HeldCopy& copy) {
        return copy.attachment == attachment && copy.owner == engine.m_pNodeBeingRead;
    });
    if (held == level.end())
        return std::nullopt;
    EngineState::HeldCopy copy = std::move(*held);
    level.erase(held);
    // The library makes the mail's MIME bytes in memory.
    std::vector<uint8_t> bytes;
    const bool saved =
        recovery::Guarded([&] { bytes = ItemFileBytes(copy.message, ExportTraits<Engine>::kEmlFormat); });
    copy.message.ReleaseDispatch();
    if (!saved || bytes.empty())
        return std::nullopt;
    return typename Engine::AttachedMailFile{copy.name, std::move(bytes)};
}

#define QUORVAN_EXPORT_ENTRIES(Format, Mode)                                                                  \
    template bool output::ExportMailItem(EngineVariant<Format, Mode>&, FoundItem*);                           \
    template void output::HoldEmbeddedItem(EngineVariant<Format, Mode>&, FoundItem*, int);                    \
    template std::optional<EngineVariant<Format, Mode>::AttachedMailFile> output::TakeAttachedMailFile(       \
        EngineVariant<Format, Mode>&, int);
QUORVAN_EXPORT_ENTRIES(UnicodeFormat, NormalScan)
QUORVAN_EXPORT_ENTRIES(AnsiFormat, NormalScan)
QUORVAN_EXPORT_ENTRIES(UnicodeFormat, AdvanceScan)
QUORVAN_EXPORT_ENTRIES(AnsiFormat, AdvanceScan)
#undef QUORVAN_EXPORT_ENTRIES
