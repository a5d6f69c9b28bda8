#pragma once
// Mailbox format detection. The flavour is decided from the trailers of NBT leaf pages found in the
// body of the file, not from its header: the first six trailers vote, a single 4 KB-page trailer
// wins outright, and a tie between ANSI and Unicode goes to Unicode.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "CString.h"
#include "PstTypes.h"
#include "ReaderSession.h"
#include "Wnd.h"

// Holds a running detection at its next step while the user is asked whether to stop it; the
// detection goes on from there once the question is answered.
class DetectPause {
public:
    void Hold();
    void Release();
    // Returns at once unless held; then waits until released.
    void WaitWhileHeld() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    bool m_bHeld = false;
};

class CDetectFileThread {
public:
    // Returns the PstFormat (0, 1 or 2) and sets the session's 4 KB-page flag.
    int32_t DetectPstFormat();
    // Counts the NBT leaf trailers from offset 18416 until the sixth, the end of the file or a stop.
    void CountNbtLeafTrailers();
    // The replay check for a saved scan: sets and returns the session's "source unchanged" flag.
    int32_t CheckSourceUnchanged(int32_t detectedFormat);

    // Offset of the first window tried (0x47F0).
    static constexpr int64_t kFirstTrailerOffset = 18416;
    // Votes taken before the decision.
    static constexpr int32_t kTrailerVotes = 6;

    ReaderSession* m_pSession = nullptr;             // the session whose scan descriptor is set and checked
    CWnd* m_pDialog = nullptr;                       // the detection dialog; messages are shown only with one
    const std::atomic<int32_t>* m_pbStop = nullptr; // the dialog's stop flag, read before every step
    const DetectPause* m_pPause = nullptr;            // waited on before every step (null: never held)
    int m_hFile = -1;
    int32_t m_nHits = 0;
    int32_t m_nAnsiHits = 0;
    int32_t m_nUnicodeHits = 0;
    int32_t m_n4kHits = 0;
    CProgressCtrl* m_pProgress = nullptr;
    CString m_strPath;
    int64_t m_nFileSize = 0;

private:
    bool StopRequested() const
    {
        if (m_pPause)
            m_pPause->WaitWhileHeld();
        return m_pbStop && m_pbStop->load() != 0;
    }
};

// Which page layout a 32-byte window matches, tested in this order: Unicode 512-byte pages, ANSI,
// Unicode 4 KB pages. Returns 0 when none matches.
enum class TrailerLayout { None, Unicode, Ansi, Unicode4k };
TrailerLayout MatchNbtLeafTrailer(const uint8_t (&window)[32]);
