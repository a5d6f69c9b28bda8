// sweep: the normal scan's whole-file sweep, or the replay of a saved scan file.
#include "Common.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "ScanInfoFile.h"
#include "StringTable.h"

namespace pstscan {

namespace {

// Prepares the session for replaying `o.loadPath`: the saved descriptor becomes the one the
// detection is compared with. False (after a message) when the file is not a scan file.
bool PrepareReplay(CMainFrame& frame, const Options& o)
{
    const auto header = scaninfo::ReadHeader(o.loadPath);
    if (!header) {
        std::fprintf(stderr, "pstscan: %s: %s\n", o.loadPath.ToUtf8().c_str(),
                     CString::Load(IDS_INVALID_SCAN_FILE).ToUtf8().c_str());
        return false;
    }
    frame.m_nSourceFileSize = header->descriptor.nFileSize;
    frame.m_nSourceFormatSaved = header->descriptor.nFormat;
    frame.m_bSource4kSaved = header->descriptor.b4kPages;
    frame.m_strSavedScanPath = o.loadPath;
    return true;
}

template <class Scanner>
int SweepWith(CMainFrame& frame, const Options& o, PstNodeIndex& index)
{
    Scanner scanner(&frame);
    QElapsedTimer timer;
    timer.start();
    RunQuietly(scanner, o.path, index);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const RawScanSummary& summary = scanner.Summary();
    if (summary.bReadFailed) {
        std::fprintf(stderr, "pstscan: the file shrank or could not be read during the sweep\n");
        return 1;
    }
    if (summary.bStopped) {
        std::fprintf(stderr, "pstscan: the sweep was stopped\n");
        return 1;
    }
    if (!o.savePath.IsEmpty()) {
        QFile::remove(o.savePath.q());
        if (!summary.bScanInfoWritten || !QFile::copy(frame.m_strScanFilePath.q(), o.savePath.q())) {
            std::fprintf(stderr, "pstscan: the scan file could not be saved to %s\n", o.savePath.ToUtf8().c_str());
            return 1;
        }
    }

    const qint64 rootLevel = RootLevelNodes(index);
    QJsonObject out{{"node_records", static_cast<qint64>(summary.nNodeRecords)},
                    {"block_records", static_cast<qint64>(summary.nBlockRecords)},
                    {"free_blocks", static_cast<qint64>(summary.nFreeBlocks)},
                    {"root_nodes", rootLevel},
                    {"crypt", static_cast<int>(index.crypt)},
                    {"amap_not_valid", summary.bAMapNotValid},
                    {"seconds", seconds}};
    Print(out, o.json,
          {{"node records", QString::number(summary.nNodeRecords)},
           {"block records", QString::number(summary.nBlockRecords)},
           {"blocks in free space", QString::number(summary.nFreeBlocks)},
           {"root-level nodes", QString::number(rootLevel)},
           {"crypt method", QString::number(index.crypt)},
           {"allocation map", summary.bAMapNotValid ? QString("marked not valid") : QString("valid")},
           {"time", QString("%1 s").arg(seconds, 0, 'f', 3)}});
    return 0;
}

} // namespace

int Sweep(CMainFrame& frame, const Options& o)
{
    const bool replay = !o.loadPath.IsEmpty();
    if (replay && !o.savePath.IsEmpty()) {
        std::fprintf(stderr, "pstscan: --save keeps a fresh sweep's scan file; it cannot be used with --load\n");
        return 2;
    }
    return WithFlavour(frame, o.path, [&](auto flavour, CDetectFileThread& detect, int32_t format) {
        // A fresh sweep writes its scan file into a working folder of its own.
        QTemporaryDir workFolder;
        if (replay) {
            // The detection ran as a fresh scan's does; the saved descriptor is what it must match.
            if (!PrepareReplay(frame, o))
                return 1;
            frame.m_bFreshScan = 0;
            if (!detect.CheckSourceUnchanged(format)) {
                std::fprintf(stderr,
                             "pstscan: %s was not saved from this mailbox (size, format or page size differ)\n",
                             o.loadPath.ToUtf8().c_str());
                return 1;
            }
        } else if (!UseWorkFolder(frame, workFolder, FolderUse::ScanFile)) {
            return 1;
        }
        SetSource(frame, o.path);
        using F = decltype(flavour);
        return SweepWith<typename F::RawScanner>(frame, o, F::SweepIndex(frame));
    });
}

} // namespace pstscan
