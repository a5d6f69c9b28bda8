// pstscan: what the commands share: the options, the output, the detection and the dispatch to the
// file's flavour.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DetectFile.h"
#include "FoundItem.h"
#include "IndexReader.h"
#include "MainFrm.h"
#include "RtfDocument.h"
#include "RawScanner.h"
#include "ScanEngine.h"
#include "StringTable.h"
#include "ToolCommandLine.h"
#include "ndb/BlockReader.h"

class QTemporaryDir;

namespace pstscan {

struct Options {
    CString path;
    bool json = false;
    bool verbose = false; // list the blocks that fail on standard error
    CString savePath;     // sweep: where to keep the scan file
    CString loadPath;     // sweep: the scan file to replay instead of sweeping
    uint64_t nid = 0;     // item: the node to read
    bool scan = false;    // item: from the normal scan's index (deleted nodes too)
    uint64_t bid = 0;     // item --scan: the copy whose data block has this id (0: the first copy)
    bool advance = false; // load: after the B-tree index instead of the sweep
    CString attachmentsDir; // item, load: where each attachment's bytes are written (empty: nowhere)
    CString outPath;        // write: the new store
    bool ansiTarget = false; // write: an ANSI store through a profile
    int32_t compactMode = -1; // write: the compact option of the save
    int32_t saveFormat = -1;  // export: the SaveFormat (1 to 5 with a NID, else 7 to 11 or 13)
    CString destDir;          // export: the folder the dated export folder is made in
    int32_t naming = 0;       // export: the NamingConvention
};

// Writes attachment bytes as new files into a folder, never over an existing file; a file takes its
// name only once it holds its bytes whole. A write error of the folder itself (a full disk, a quota,
// a failing device) ends the writing: the files after it are not reached.
class AttachmentFolder {
public:
    explicit AttachmentFolder(const CString& dir) : m_dir(dir) {}
    bool Enabled() const { return !m_dir.IsEmpty(); }
    // The path written, or an empty string when the file could not be made (`why` then says why).
    QString Write(uint64_t nid, size_t number, const QString& name, const std::vector<uint8_t>& bytes, QString& why);
    // Files that could not be written or were not reached, and the error that ended the writing
    // (empty when none did).
    int NotWritten() const { return m_notWritten; }
    const QString& Error() const { return m_error; }
    // 3 with a message when a file was not written, else `status`: the command's exit code.
    int Outcome(int status) const;

private:
    CString m_dir;
    int m_notWritten = 0;
    QString m_error;
};

// The attachments of an item as JSON: name, MIME type, size, bytes read and their SHA-256, and the
// file they were written to when `folder` writes them (null, with `file_error`, when it was not).
QJsonArray AttachmentsJson(const FoundItem& item, uint64_t nid, AttachmentFolder* folder);

// Reads one node as a load does: the node being read set, the recipient flags cleared.
template <class Engine>
FoundItem* ReadNode(Engine& engine, const typename Engine::Index& index, const typename Engine::Node* node)
{
    engine.m_pNodeBeingRead = const_cast<typename Engine::Node*>(node);
    engine.m_bHasToRecipient = engine.m_bHasCcRecipient = engine.m_bHasBccRecipient = 0;
    engine.m_bHasOriginatorRecipient = 0;
    engine.m_bEmbeddedMessageRead = 0;
    return engine.ReadMessageNode(&index, node);
}

// Whether an item was read whole from blocks that passed their CRC check: no block was accepted by
// its signature alone, every block id it refers to was found, and attachments that its flags
// announce are there (their table's block may have been written over).
inline bool ReadFromCheckedBlocks(const ndb::BlockReadTrace& trace, const FoundItem* item)
{
    constexpr int32_t kMsgFlagHasAttach = 0x10;
    const bool attachmentsLost = item && item->messageCore && (item->messageCore->messageFlags & kMsgFlagHasAttach) &&
                                 item->attachments.empty();
    return trace.Clean() && !attachmentsLost;
}

// Releases an item the engine read.
template <class Engine>
void FreeItem(Engine& engine, FoundItem* item)
{
    if constexpr (std::is_same_v<typename Engine::Node, AdvanceNodeEntry>)
        engine.m_helper.AdvanceFreeFoundItem(item);
    else
        engine.m_helper.FreeFoundItem(item);
}

// The commands; each gives the exit code of the program.
int Detect(CMainFrame& frame, const Options& o);
int Index(CMainFrame& frame, const Options& o);
int Sweep(CMainFrame& frame, const Options& o);
int Item(CMainFrame& frame, const Options& o);
int Items(CMainFrame& frame, const Options& o);
int Load(const Options& o);
int Write(const Options& o);
int Export(const Options& o);

// One item a load posted, as a save takes it: its kind, its node in the load's index (the engine's
// node type), its folder path from the top of the rebuilt tree, and its subject.
struct PostedItem {
    int kind = 0;
    const void* node = nullptr;
    std::vector<std::string> folderPath;
    QString subject;
};
// The folder paths of a frame's folder records: the names of a record and the records above it,
// from the top. The records are looked up by id in a table made once, and each record's path is
// made once: a load posts many items into few folders.
class FolderPaths {
public:
    explicit FolderPaths(const CMainFrame& frame);
    const std::vector<std::string>& Of(uint64_t folderId);

private:
    std::unordered_map<uint64_t, const itemsintreeview*> m_byId;
    std::unordered_map<uint64_t, std::vector<std::string>> m_paths;
};
// A folder path as the failure rows of the commands give it: the names from the top, "/" between.
std::string FolderPathText(const std::vector<std::string>& path);
// Runs the load as `load` does and then `then` with the frame (still holding the scan's index), the
// file's format and the posted items, instead of printing them; its result is the program's. The
// frame's engines write through `outputs` (none: they only read). Without `takesPosted`, `then` gets no
// posted items, and the load keeps none while it runs (a save walks the index again).
int LoadThen(const Options& o, const std::function<int(CMainFrame&, int32_t, const std::vector<PostedItem>&)>& then,
             EngineOutputs* outputs = nullptr, bool takesPosted = true);
int Body(CMainFrame& frame, const Options& o);
// save: the command reads options of its own (SaveOptionSpecs), and refuses a line with its own usage.
std::span<const toolcli::OptionSpec> SaveOptionSpecs();
int Save(const toolcli::ToolCommandLine& line);
int SaveUsage();
// Runs the user-interface thread's events until every worker has ended; Ctrl+C becomes the stop
// request. Interrupted: whether Ctrl+C (or SIGTERM) came during a LoadThen.
void PumpUntilWorkersEnd(CMainFrame& frame);
bool Interrupted();
int RtfFile(const Options& o);

// An RTF stream as a mail stores it (compressed or stored, see CompressedRtf.h) or RTF as it is,
// decoded and read.
struct RtfBody {
    std::string compression; // "lzfu", "mela" or "none"
    bool complete = true;    // the compressed stream reached its end
    bool crcMatches = false;
    std::string rtf;
    rtf::Document document;
};
RtfBody ReadRtfStream(std::span<const uint8_t> stream);
// The body's fields for the output; `shown` is what the reading pane's view of its kind shows: the
// rendered text, the original HTML or the original text.
void AddRtfBody(const RtfBody& body, QJsonObject& object, std::vector<std::pair<const char*, QString>>& lines,
                QString& shown);
// Print, then (as text) a blank line and the body shown.
void PrintBody(const QJsonObject& object, bool json, const std::vector<std::pair<const char*, QString>>& lines,
               const QString& shown);
// Bytes in an unknown charset as text: UTF-8 when they are, else one character per byte.
QString BytesAsText(std::string_view bytes);

// The object as one line of JSON, or the labelled lines as text.
void Print(const QJsonObject& object, bool json, const std::vector<std::pair<const char*, QString>>& lines);

// A message of the reader, on standard error: a harness has no one to answer it.
int32_t ReportMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t yesNo);

// Runs the detection as a fresh scan does; false (after a message) when the file cannot be opened.
bool RunDetection(CMainFrame& frame, const CString& path, CDetectFileThread& detect, int32_t& format);

// RunDetection for a command that reads the mailbox: false (after a message) also when the file is not
// a mailbox; else the frame is set for a scan of the format.
bool DetectMailbox(CMainFrame& frame, const CString& path, CDetectFileThread& detect, int32_t& format);

// The classes and the frame's indexes of one flavour of the file.
template <class IndexReaderT, class AdvanceEngineT, class RawScannerT, class ScanEngineT,
          PstIndex ScanResults::*AdvanceIndexT, PstNodeIndex ScanResults::*SweepIndexT>
struct Flavour {
    using IndexReader = IndexReaderT;
    using AdvanceEngine = AdvanceEngineT;
    using RawScanner = RawScannerT;
    using ScanEngine = ScanEngineT;
    static PstIndex& AdvanceIndex(CMainFrame& frame) { return frame.*AdvanceIndexT; }
    static PstNodeIndex& SweepIndex(CMainFrame& frame) { return frame.*SweepIndexT; }
};
using AnsiFlavour = Flavour<CAnsiPstIndexReader, AdvanceScanEngineAnsi, CAnsiPstRawScanner, ScanEngineAnsi,
                            &ScanResults::m_advScanAnsi, &ScanResults::m_scanAnsi>;
using UnicodeFlavour = Flavour<CUnicodePstIndexReader, AdvanceScanEngineUnicode, CUnicodePstRawScanner,
                               ScanEngineUnicode, &ScanResults::m_advScanUnicode, &ScanResults::m_scanUnicode>;

// Detects the file and runs `run(flavour, detect, format)` with the flavour it has, the frame set for
// a scan of that format. 1 (after a message) when the file cannot be opened or is not a mailbox.
template <class Run>
int WithFlavour(CMainFrame& frame, const CString& path, Run&& run)
{
    CDetectFileThread detect;
    int32_t format = 0;
    if (!DetectMailbox(frame, path, detect, format))
        return 1;
    if (format == PST_FORMAT_ANSI)
        return run(AnsiFlavour{}, detect, format);
    return run(UnicodeFlavour{}, detect, format);
}

// Runs an index reader or a raw scanner over the file, with progress controls that no one sees.
template <class Runner, class NodeIndex>
void RunQuietly(Runner& runner, const CString& path, NodeIndex& index)
{
    CProgressCtrl taskBar, overallBar;
    CWnd taskText, overallLabel;
    runner.Run(&taskBar, path, &index, &taskText, &overallBar, &overallLabel);
}

// Says on standard error that the B-tree index could not be read, and why when the reader knows.
inline void PrintIndexFailure(const CMainFrame& frame)
{
    const std::string reason = frame.m_strIndexFailure.ToUtf8();
    std::fprintf(stderr, "pstscan: the index could not be read%s%s\n", reason.empty() ? "" : ": ", reason.c_str());
}

// Reads the file's B-tree index with `Reader`; false (after a message) when it cannot be read.
template <class Reader>
bool ReadAdvanceIndex(CMainFrame& frame, const CString& path, PstIndex& index)
{
    Reader reader(&frame);
    RunQuietly(reader, path, index);
    if (frame.m_bStopScan) {
        PrintIndexFailure(frame);
        return false;
    }
    return true;
}

// Opens the engine on the mailbox; false (after a message) when it cannot.
template <class Engine>
bool OpenEngine(Engine& engine, const CString& path)
{
    if (!engine.OpenMailbox(path)) {
        if (engine.SourceChanged())
            std::fprintf(stderr, "pstscan: %s\n", CString::Load(IDS_MAILBOX_CHANGED).ToUtf8().c_str());
        else
            std::fprintf(stderr, "pstscan: cannot open %s\n", path.ToUtf8().c_str());
        return false;
    }
    return true;
}

// The nodes at the top of the index's tree.
template <class NodeIndex>
qint64 RootLevelNodes(const NodeIndex& index)
{
    qint64 count = 0;
    for (auto* n = index.nodes.First(); n; n = index.nodes.NextSibling(n))
        ++count;
    return count;
}

// What a command takes its folder for: the working folder, where a sweep writes its scan-information
// file (which the sweep's --save copies), or the temporary files of a load and a save alone (a sweep
// then writes no scan-information file: nothing of theirs reads one).
enum class FolderUse { ScanFile, TemporaryFiles };

// Makes `folder` the frame's folder for `use`; false (after a message) when there is none.
bool UseWorkFolder(CMainFrame& frame, const QTemporaryDir& folder, FolderUse use);

// Names the mailbox at `path` as the frame's source.
void SetSource(CMainFrame& frame, const CString& path);

// A text of the command line (a path, a name) as the program holds it.
inline CString ArgumentText(const std::string& text) { return CString(QString::fromLocal8Bit(text)); }

const char* KindName(ItemKind kind);
QString Hex(uint64_t value);
QJsonValue JsonText(const Text& text);
QString PlainText(const Text& text);

} // namespace pstscan
