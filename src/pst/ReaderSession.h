#pragma once
// The part of the main frame's session state that the reader itself reads and writes: the stop
// request of the scanners, the detected page size, the scan descriptor and the program's message box.
// The scan session derives from it; each reader is given the session by whoever makes it.
#include <atomic>
#include <cstdint>

#include "CString.h"
#include "LowFile.h"

// Kinds of the program's message box.
enum MessageBoxKind : int32_t {
    MB_KIND_INFORMATION = 1,
    MB_KIND_QUESTION = 2,
    MB_KIND_WARNING = 3,
    MB_KIND_ERROR = 4,
};

class ReaderSession {
public:
    virtual ~ReaderSession() = default;

    // Shows the program's modal message box and leaves the answer in m_nMsgBoxResult
    // (1 OK or Yes, 2 Cancel or No, -1 after an OK-only box).
    virtual void ShowMessage(const CString& text, int32_t kind, int32_t okOnly, int32_t link, int32_t yesNo) = 0;

    // Scan descriptor of the current run: size, format, 4 KB-page flag.
    int64_t m_nSourceFileSize = 0;
    // The mailbox as its scan first looked at it (its path and identity), noted before anything of it
    // is read: a later load or save of that path checks that the file it opens is still that file,
    // unchanged, and that the path still names it at the end.
    CString m_strScannedSourcePath;
    lowio::FileIdentity m_scannedSource;
    void NoteScannedSource(const CString& path)
    {
        m_strScannedSourcePath = path;
        m_scannedSource = lowio::IdentityOf(path);
    }
    // Whether the file open on `fd`, opened from `path`, is not the one the scan of that path read
    // (replaced, grown, cut or written since). False for a path no scan noted.
    bool OpenedSourceChanged(const CString& path, int fd) const
    {
        return m_scannedSource.known && m_strScannedSourcePath == path && !(lowio::IdentityOf(fd) == m_scannedSource);
    }
    int32_t m_nSourceFormatSaved = 0;
    int32_t m_bSource4kSaved = 0;

    std::atomic<int32_t> m_bUnicode4kPages{0};
    std::atomic<int32_t> m_bFreshScan{0};
    std::atomic<int32_t> m_bLoadedScan{1};
    std::atomic<int32_t> m_bSourceUnchanged{0};
    std::atomic<int32_t> m_bStopScan{0}; // polled by the sweep and the index readers
    std::atomic<int32_t> m_bAMapNotValid{0}; // the last fresh sweep read a header whose allocation maps are not valid
    // What the last scan read of the file's length: the end its header gives and the size it has. A
    // file shorter than its header says was cut short, and what was stored in the missing part is lost.
    std::atomic<uint64_t> m_nHeaderFileEnd{0};
    std::atomic<uint64_t> m_nScannedFileSize{0};
    bool SourceShorterThanHeader() const { return m_nScannedFileSize.load() < m_nHeaderFileEnd.load(); }
    std::atomic<int32_t> m_nMsgBoxResult{-1};
    // Why the Advance Scan's index reader could not read the mailbox's index ("its block index cannot
    // be read", ...); empty while it could. The scan worker writes it before it ends; the frame and
    // pstscan read it after.
    CString m_strIndexFailure;
};
