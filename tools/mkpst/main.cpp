// mkpst: writes a mailbox from a JSON description or a generated one, and a manifest of what it put
// in and what it deleted (see README.md).
//
//   mkpst (--out FILE [--format unicode|ansi|unicode4k] [--crypt none|permute|cyclic] [--code-page CP]
//          [--via-library] |
//          --append FILE)
//         (--spec DESCRIPTION.json | --messages N [--attachments M] [--seed S]) [--delete K]
//         [--manifest MANIFEST.json] [--msg-dir DIR [--file-types msg,eml,eml-cp,rtf,html]]
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <string>
#include <vector>

#include "ItemFiles.h"
#include "MailboxPlan.h"
#include "MailboxWriter.h"

namespace {

// Status 2 stands for a request that cannot be carried out as given, while Fail returns 1 for work
// that went wrong, so a script can tell the two apart.
int Usage(const std::string& error)
{
    std::fprintf(stderr, "mkpst: %s\n", error.c_str());
    std::fprintf(stderr, "usage: mkpst (--out FILE [--format unicode|ansi|unicode4k] [--crypt none|permute|cyclic]"
                         " [--code-page CP]\n"
                         "              [--via-library] |\n"
                         "              --append FILE)\n"
                         "             (--spec DESCRIPTION.json | --messages N [--attachments M] [--seed S])"
                         " [--delete K]\n"
                         "             [--manifest MANIFEST.json] [--msg-dir DIR [--file-types msg,eml,eml-cp,rtf,html]]\n");
    return 2;
}

int Fail(const std::string& error)
{
    std::fprintf(stderr, "mkpst: %s\n", error.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The program name is left out, as the parser would take it for a bare argument and refuse it.
    std::vector<std::string> args(argv + 1, argv + argc);
    mkpst::Options options;
    std::string error;
    if (!mkpst::ParseCommandLine(args, options, error))
        return Usage(error);

    // Stays as constructed when neither --spec nor --messages is given; the steps below then work
    // on that plan.
    mkpst::MailboxPlan plan;
    // At most one of the two sources is present, because ParseCommandLine refuses --spec together
    // with --messages.
    if (!options.spec.empty()) {
        QFile file(QString::fromLocal8Bit(options.spec.c_str()));
        if (!file.open(QIODevice::ReadOnly))
            return Fail("cannot read " + options.spec + ": " + file.errorString().toStdString());
        // The description is read with the chosen ANSI code page at hand, so the options must be
        // complete before this.
        if (!mkpst::ReadDescription(file.readAll(), plan, error, options.store.ansiCodePage))
            return Fail(options.spec + ": " + error);
    } else if (options.generate && !mkpst::GenerateMailbox(*options.generate, plan, error)) {
        // The numbers for the generator come from the command line, so its refusal is answered
        // with the usage text and status 2, unlike an unreadable description.
        return Usage(error);
    }
    // Checked before anything is written; found out only at the end, the run would leave a
    // finished store without its manifest.
    if (!options.manifest.empty() && QFile::exists(QString::fromLocal8Bit(options.manifest.c_str())))
        return Fail(options.manifest + " exists already; mkpst never overwrites a file");

    // Item files come first and come from the same plan as the store, so a failure here ends the
    // run before a store is begun.
    if (!options.msgDir.empty()) {
        std::vector<std::string> written;
        const bool ok = options.viaLibrary ? mkpst::WriteItemFilesViaLibrary(plan, options.msgDir, options.fileTypes,
                                                                            options.store, written, error)
                                           : mkpst::WriteItemFiles(plan, options.msgDir, options.fileTypes,
                                                                   options.store, written, error);
        if (!ok)
            return Fail(error);
        std::printf("%s: %zu item file(s)\n", options.msgDir.c_str(), written.size());
        // With --msg-dir alone there is no store to write, and the run ends successfully here.
        // This is the one case in which both paths may be empty.
        if (options.out.empty() && options.append.empty())
            return 0;
    }
    mkpst::Manifest manifest;
    // Exactly one of the three writers runs, and each fills the manifest that the rest of main
    // reads. --append is tested first; it never meets --via-library, which the option checks
    // refuse beside it.
    if (!options.append.empty()) {
        if (!mkpst::AppendMailbox(plan, options.append, manifest, error))
            return Fail(options.append + ": " + error);
    } else if (options.viaLibrary) {
        if (!mkpst::WriteMailboxViaLibrary(plan, options.out, options.store, manifest, error))
            return Fail(error);
    } else if (!mkpst::WriteMailbox(plan, options.out, options.store, manifest, error)) {
        return Fail(error);
    }
    // Has to follow the writer, since the manifest is empty until the store has been made.
    if (!options.manifest.empty() && !mkpst::WriteJsonFile(mkpst::ManifestJson(manifest), options.manifest, error))
        return Fail(error);
    // Deleted items are part of manifest.items, so the item total printed below includes them: 10
    // items with 3 deleted means 7 left in the folders.
    int deleted = 0;
    for (const auto& item : manifest.items)
        deleted += item.deleted ? 1 : 0;
    std::printf("%s: %zu item(s), %d deleted, %llu bytes\n", manifest.file.c_str(), manifest.items.size(), deleted,
                static_cast<unsigned long long>(manifest.fileSize));
    return 0;
}
