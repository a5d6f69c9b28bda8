// pstscan: a headless harness over the mailbox reader, for developers and benchmarks.
//
//   pstscan detect FILE [--json]   the flavour as the detection decides it, and the header's version
//   pstscan index FILE [--json]    the Advance Scan index of the file's own B-trees, then every block
//                                  read through the block layer
//   pstscan sweep FILE [--save DAT] [--load DAT] [--json]
//                                  the normal scan's whole-file sweep (or the replay of a saved scan
//                                  file with --load); --save keeps the scan file the sweep wrote
//   pstscan item FILE NID [--scan [--bid B]] [--attachments DIR] [--json]
//                                  one node read into a FoundItem through the Advance Scan index
//                                  (with --scan the normal scan's, deleted nodes too; --bid picks the
//                                  copy): kind, class, subject, bodies, recipients, attachments and
//                                  the embedded items handed on while it was read
//   pstscan items FILE [--json]    every message node of the Advance Scan index: kind, class, subject
//   pstscan body FILE NID [--json] the body the reading pane shows for one node (read through the
//                                  Advance Scan index): its kind, and the HTML, the text, or the RTF's
//                                  rendered text or the HTML or text it wraps
//   pstscan rtf FILE [--json]      an RTF stream (compressed as a mail stores it, or plain RTF) read as
//                                  the reading pane reads it
//   pstscan load FILE [--advance] [--attachments DIR] [--json]
//                                  a load into the main frame after the sweep (or, with --advance,
//                                  after the B-tree index): the rebuilt folder tree with the items
//                                  filed in each folder, then every posted item
//   pstscan write FILE --out NEW.pst [--advance] [--ansi-target] [--compact 1071|1073|1074|1076] [--json]
//                                  what a save into a new store writes: every item the load posts
//                                  (the deleted ones, or with --advance every readable one) written
//                                  by the writer of its kind into NEW.pst (ANSI through a profile with
//                                  --ansi-target) along its folder path; the counts (in all and per
//                                  kind) and the failures
//   pstscan export FILE [NID] --format F --dest DIR [--naming N] [--advance] [--json]
//                                  with NID: the Save As of that mail (F 1 MSG, 2 EML, 3 RTF, 4 HTML,
//                                  5 PDF) into a new dated folder under DIR; without: every posted mail
//                                  exported (F 7 MSG, 8 EML, 9 RTF, 10 HTML, 11 PDF, 13 MBOX) into the
//                                  folders of its path under a new dated folder; the counts, the
//                                  failures and the kinds left out
//   pstscan save FILE --dest DIR [--advance] [request options] [--stop-after N] [--json]
//                                  the Save Deleted Items command without its dialogs: the save job
//                                  runs the engine's save into new PST files (or, with --format 7
//                                  to 13, files in a new dated folder) under DIR (see
//                                  `pstscan save` alone for the options); outputs, counts per kind,
//                                  what was not saved, and whether it stopped (Ctrl+C stops it)
#include <QCoreApplication>
#include <QGuiApplication>
#include <memory>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Common.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: pstscan detect FILE [--json]\n"
                         "       pstscan index FILE [--json] [--verbose]\n"
                         "       pstscan sweep FILE [--save DAT] [--load DAT] [--json]\n"
                         "       pstscan item FILE NID [--scan [--bid B]] [--attachments DIR] [--json]\n"
                         "       pstscan items FILE [--json]\n"
                         "       pstscan body FILE NID [--json]\n"
                         "       pstscan rtf FILE [--json]\n"
                         "       pstscan load FILE [--advance] [--attachments DIR] [--json]\n"
                         "       pstscan write FILE --out NEW.pst [--advance] [--ansi-target]\n"
                         "                     [--compact 1071|1073|1074|1076] [--json]\n"
                         "       pstscan export FILE [NID] --format F --dest DIR [--naming N] [--advance] [--json]\n"
                         "       pstscan save FILE --dest DIR [--advance] [options] [--json]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // An export (or a save into PDF files) draws PDF pages, which need the GUI application's fonts
    // (no display: offscreen).
    const bool exporting = argc > 1 && (std::string(argv[1]) == "export" || std::string(argv[1]) == "save");
    if (exporting && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app =
        exporting ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    using namespace pstscan;
    if (argc > 1 && std::string(argv[1]) == "save")
        return Save(argc, argv);
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json")
            o.json = true;
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg == "--advance")
            o.advance = true;
        else if (arg == "--scan")
            o.scan = true;
        else if (arg == "--ansi-target")
            o.ansiTarget = true;
        else if (arg == "--out" && i + 1 < argc)
            o.outPath = CString(QString::fromLocal8Bit(argv[++i]));
        else if ((arg == "--format" || arg == "--naming") && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end || value < 0 || value > 13)
                return Usage();
            (arg == "--format" ? o.saveFormat : o.naming) = static_cast<int32_t>(value);
        } else if (arg == "--dest" && i + 1 < argc)
            o.destDir = CString(QString::fromLocal8Bit(argv[++i]));
        else if (arg == "--compact" && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value != "1071" && value != "1073" && value != "1074" && value != "1076")
                return Usage();
            o.compactMode = std::stoi(value);
        }
        else if ((arg == "--save" || arg == "--load" || arg == "--attachments") && i + 1 < argc)
            (arg == "--save" ? o.savePath : arg == "--load" ? o.loadPath : o.attachmentsDir) =
                CString(QString::fromLocal8Bit(argv[++i]));
        else if (arg == "--bid" && i + 1 < argc) {
            char* end = nullptr;
            o.bid = std::strtoull(argv[++i], &end, 0);
            if (!end || *end || o.bid == 0)
                return Usage();
        } else
            positional.push_back(arg);
    }
    size_t wanted = !positional.empty() && (positional[0] == "item" || positional[0] == "body") ? 3 : 2;
    if (!positional.empty() && positional[0] == "export") {
        wanted = positional.size() == 3 ? 3 : 2;
        const int f = o.saveFormat;
        const bool one = wanted == 3;
        if (o.destDir.IsEmpty() || (one ? (f < 1 || f > 5) : (f < 7 || f > 13 || f == 12)) || o.naming > 7)
            return Usage();
    } else if (o.saveFormat != -1 || !o.destDir.IsEmpty() || o.naming != 0) {
        return Usage();
    }
    if (positional.size() != wanted)
        return Usage();
    o.command = positional[0];
    if ((o.scan || o.bid) && o.command != "item")
        return Usage();
    if (o.bid && !o.scan)
        return Usage();
    if ((o.command == "write") != !o.outPath.IsEmpty() || ((o.ansiTarget || o.compactMode != -1) && o.command != "write"))
        return Usage();
    if (!o.attachmentsDir.IsEmpty() && o.command != "item" && o.command != "load")
        return Usage();
    o.path = CString(QString::fromLocal8Bit(positional[1].c_str()));
    if (!o.attachmentsDir.IsEmpty() && !QFileInfo(o.attachmentsDir.q()).isDir()) {
        std::fprintf(stderr, "pstscan: %s is not a folder\n", o.attachmentsDir.ToUtf8().c_str());
        return 1;
    }
    if (wanted == 3) {
        char* end = nullptr;
        o.nid = std::strtoull(positional[2].c_str(), &end, 0);
        if (!end || *end)
            return Usage();
    }

    CMainFrame frame;
    // Messages of the reader go to standard error; a harness has no one to answer them.
    frame.m_pfnMessageBox = ReportMessage;
    int rc;
    if (o.command == "detect")
        rc = Detect(frame, o);
    else if (o.command == "index")
        rc = Index(frame, o);
    else if (o.command == "sweep")
        rc = Sweep(frame, o);
    else if (o.command == "item")
        rc = Item(frame, o);
    else if (o.command == "items")
        rc = Items(frame, o);
    else if (o.command == "load")
        rc = Load(o);
    else if (o.command == "write")
        rc = Write(o);
    else if (o.command == "export")
        rc = Export(o);
    else if (o.command == "body")
        rc = Body(frame, o);
    else if (o.command == "rtf")
        rc = RtfFile(o);
    else
        rc = Usage();
    return rc;
}
