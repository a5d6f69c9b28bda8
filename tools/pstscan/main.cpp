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
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common.h"
#include "ToolCommandLine.h"

namespace pstscan {

namespace {

using toolcli::Arity;
using toolcli::OptionSpec;
using toolcli::ToolCommandLine;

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

// The options every command but save takes; each reads the ones it uses.
constexpr OptionSpec kSharedOptions[] = {
    {"json"}, {"verbose"}, {"advance"}, {"save", Arity::OneValue}, {"load", Arity::OneValue},
};
constexpr OptionSpec kItemOptions[] = {{"scan"}, {"bid", Arity::OneValue}, {"attachments", Arity::OneValue}};
constexpr OptionSpec kLoadOptions[] = {{"attachments", Arity::OneValue}};
constexpr OptionSpec kWriteOptions[] = {{"out", Arity::OneValue}, {"ansi-target"}, {"compact", Arity::OneValue}};
constexpr OptionSpec kExportOptions[] = {
    {"format", Arity::OneValue}, {"naming", Arity::OneValue}, {"dest", Arity::OneValue}};

// A node or block id as written: decimal, 0x hexadecimal or 0 octal.
bool ParseNodeId(const std::string& text, uint64_t& id)
{
    char* end = nullptr;
    id = std::strtoull(text.c_str(), &end, 0);
    return end && !*end;
}

// The shared options and the file; false when the line does not hold `arguments` positional arguments
// (the file first).
bool ReadSharedOptions(const ToolCommandLine& line, size_t arguments, Options& o)
{
    o.json = line.IsSet("json");
    o.verbose = line.IsSet("verbose");
    o.advance = line.IsSet("advance");
    o.savePath = ArgumentText(line.Value("save"));
    o.loadPath = ArgumentText(line.Value("load"));
    const std::vector<std::string> positional = line.Positional();
    if (positional.size() != arguments)
        return false;
    o.path = ArgumentText(positional[0]);
    return true;
}

// The node after the file; false when it is not there or not a number.
bool ReadNodeArgument(const ToolCommandLine& line, Options& o)
{
    const std::vector<std::string> positional = line.Positional();
    return positional.size() == 2 && ParseNodeId(positional[1], o.nid);
}

// The folder for the attachment files; false (after a message) when one is named that is no folder.
bool ReadAttachmentsFolder(const ToolCommandLine& line, Options& o)
{
    o.attachmentsDir = ArgumentText(line.Value("attachments"));
    if (!o.attachmentsDir.IsEmpty() && !QFileInfo(o.attachmentsDir.q()).isDir()) {
        std::fprintf(stderr, "pstscan: %s is not a folder\n", o.attachmentsDir.ToUtf8().c_str());
        return false;
    }
    return true;
}

// Runs a command over the main frame; the reader's messages go to standard error, as a harness has no
// one to answer them.
int WithFrame(const Options& o, int (*command)(CMainFrame&, const Options&))
{
    CMainFrame frame;
    frame.m_pfnMessageBox = ReportMessage;
    return command(frame, o);
}

template <int (*Command)(CMainFrame&, const Options&)>
int FileCommand(const ToolCommandLine& line)
{
    Options o;
    return ReadSharedOptions(line, 1, o) ? WithFrame(o, Command) : Usage();
}

int RtfCommand(const ToolCommandLine& line)
{
    Options o;
    return ReadSharedOptions(line, 1, o) ? RtfFile(o) : Usage();
}

int BodyCommand(const ToolCommandLine& line)
{
    Options o;
    return ReadSharedOptions(line, 2, o) && ReadNodeArgument(line, o) ? WithFrame(o, Body) : Usage();
}

int ItemCommand(const ToolCommandLine& line)
{
    Options o;
    o.scan = line.IsSet("scan");
    if (line.IsSet("bid") && (!ParseNodeId(line.Value("bid"), o.bid) || o.bid == 0 || !o.scan))
        return Usage();
    if (!ReadSharedOptions(line, 2, o))
        return Usage();
    if (!ReadAttachmentsFolder(line, o))
        return 1;
    return ReadNodeArgument(line, o) ? WithFrame(o, Item) : Usage();
}

int LoadCommand(const ToolCommandLine& line)
{
    Options o;
    if (!ReadSharedOptions(line, 1, o))
        return Usage();
    return ReadAttachmentsFolder(line, o) ? Load(o) : 1;
}

int WriteCommand(const ToolCommandLine& line)
{
    Options o;
    o.outPath = ArgumentText(line.Value("out"));
    o.ansiTarget = line.IsSet("ansi-target");
    const auto compactMode = [](int32_t m) { return m == 1071 || m == 1073 || m == 1074 || m == 1076; };
    if (!ReadSharedOptions(line, 1, o) || o.outPath.IsEmpty() ||
        !toolcli::ReadNumbers(line, "compact", o.compactMode, compactMode))
        return Usage();
    return Write(o);
}

// export FILE NID: the Save As of one mail (formats 1 to 5); export FILE: every posted mail (7 to 11, 13).
int ExportCommand(const ToolCommandLine& line)
{
    Options o;
    const bool one = line.Positional().size() == 2;
    const auto upTo = [](int32_t most) { return [most](int32_t v) { return v <= most; }; };
    if (!toolcli::ReadNumbers(line, "format", o.saveFormat, upTo(FormatNumber(SaveFormat::Mbox))) ||
        !toolcli::ReadNumbers(line, "naming", o.naming, upTo(7)))
        return Usage();
    o.destDir = ArgumentText(line.Value("dest"));
    const SaveFormat f = SaveFormatOf(o.saveFormat);
    if (o.destDir.IsEmpty() || (one ? !IsSaveAsFormat(f) : (!IsFolderFileFormat(f) || f == SaveFormat::Dbx)))
        return Usage();
    if (!ReadSharedOptions(line, one ? 2 : 1, o) || (one && !ReadNodeArgument(line, o)))
        return Usage();
    return Export(o);
}

struct Command {
    std::string_view name;
    std::span<const OptionSpec> options; // besides kSharedOptions
    int (*run)(const ToolCommandLine& line);
    int (*usage)() = Usage;
    bool ownOptions = false; // none of kSharedOptions
    bool drawsPages = false; // PDF pages, which need the GUI application's fonts
};

const Command kCommands[] = {
    {"detect", {}, FileCommand<Detect>},
    {"index", {}, FileCommand<Index>},
    {"sweep", {}, FileCommand<Sweep>},
    {"item", kItemOptions, ItemCommand},
    {"items", {}, FileCommand<Items>},
    {"body", {}, BodyCommand},
    {"rtf", {}, RtfCommand},
    {"load", kLoadOptions, LoadCommand},
    {"write", kWriteOptions, WriteCommand},
    {"export", kExportOptions, ExportCommand, Usage, false, true},
    {"save", SaveOptionSpecs(), Save, SaveUsage, true, true},
};

const Command* FindCommand(std::string_view name)
{
    for (const Command& command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

} // namespace

} // namespace pstscan

int main(int argc, char** argv)
{
    using namespace pstscan;
    const Command* command = argc > 1 ? FindCommand(argv[1]) : nullptr;
    const bool drawsPages = command && command->drawsPages;
    if (drawsPages && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app =
        drawsPages ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    if (!command)
        return Usage();
    ToolCommandLine line;
    if (!command->ownOptions)
        line.Add(kSharedOptions);
    line.Add(command->options);
    std::string refusal;
    if (!line.Parse(std::vector<std::string>(argv + 2, argv + argc), refusal))
        return command->usage();
    return command->run(line);
}
