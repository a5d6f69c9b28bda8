#include "DetectFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "LowFile.h"
#include "ReaderSession.h"
#include "StringTable.h"
#include "ndb/Layout.h"

namespace {

// Whether the window reads as the end of an NBT leaf page of the geometry, the window standing at the
// 16-byte step at or before cEnt: cEnt (its low byte) at most the page's capacity, cEntMax that
// capacity, cbEnt an NBT entry's size, the byte at `ibZero` 0, then the trailer's ptype and ptypeRepeat.
bool IsNbtLeafEnd(const uint8_t (&w)[32], const ndb::PageGeometry& P, size_t ibZero)
{
    const size_t at = P.ibCEnt() / 16 * 16;
    const auto byte = [&](size_t pageOffset) { return w[pageOffset - at]; };
    const size_t capacity = P.MaxEntries(P.cbNbtEntry());
    return byte(P.ibCEnt()) <= capacity && byte(P.ibCEntMax()) == capacity && byte(P.ibCbEnt()) == P.cbNbtEntry() &&
           byte(ibZero) == 0 && byte(P.ibTrailer()) == ptypeNBT && byte(P.ibTrailer() + 1) == ptypeNBT;
}

} // namespace

void DetectPause::Hold()
{
    std::lock_guard lock(m_mutex);
    m_bHeld = true;
}

void DetectPause::Release()
{
    {
        std::lock_guard lock(m_mutex);
        m_bHeld = false;
    }
    m_released.notify_all();
}

void DetectPause::WaitWhileHeld() const
{
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [this] { return !m_bHeld; });
}

TrailerLayout MatchNbtLeafTrailer(const uint8_t (&w)[32])
{
    // 512-byte pages (seen from offsets 480 and 496) check cLevel; a 4 KB page (seen from 4048, the
    // low bytes of its 16-bit counts) checks the byte after cLevel.
    if (IsNbtLeafEnd(w, ndb::kUnicodePages, ndb::kUnicodePages.ibCLevel()))
        return TrailerLayout::Unicode;
    if (IsNbtLeafEnd(w, ndb::kAnsiPages, ndb::kAnsiPages.ibCLevel()))
        return TrailerLayout::Ansi;
    if (IsNbtLeafEnd(w, ndb::kUnicode4kPages, ndb::kUnicode4kPages.ibCLevel() + 1))
        return TrailerLayout::Unicode4k;
    return TrailerLayout::None;
}

int32_t CDetectFileThread::DetectPstFormat()
{
    ReaderSession* session = m_pSession;
    const bool fresh = session && session->m_bFreshScan;
    if (fresh) {
        session->m_nSourceFileSize = 0;
        session->m_nSourceFormatSaved = 0;
        session->m_bSource4kSaved = 0;
    }
    m_nHits = m_nAnsiHits = m_nUnicodeHits = m_n4kHits = 0;

    if (session)
        session->NoteScannedSource(m_strPath);
    lowio::FileDescriptor file(lowio::OpenReadOnly(m_strPath));
    if (!file.valid()) {
        if (m_pDialog && session)
            session->ShowMessage(CString::Load(IDS_ERROR_OPENING_FILE), MB_KIND_INFORMATION, 1, 0, 0);
        return PST_FORMAT_NONE;
    }
    m_hFile = file.get();
    m_nFileSize = lowio::Seek(m_hFile, 0, SEEK_END);
    if (fresh)
        session->m_nSourceFileSize = m_nFileSize;

    CountNbtLeafTrailers();
    file.reset();
    m_hFile = -1;

    if (m_nHits == 0)
        return PST_FORMAT_NONE;

    auto record = [&](PstFormat format, int32_t pages4k) {
        if (fresh) {
            session->m_nSourceFormatSaved = format;
            session->m_bSource4kSaved = pages4k;
        }
        return format;
    };
    if (session)
        session->m_bUnicode4kPages = 0;
    if (m_n4kHits > 0) {
        if (session)
            session->m_bUnicode4kPages = 1;
        return record(PST_FORMAT_UNICODE, 1);
    }
    if (m_nAnsiHits > m_nUnicodeHits)
        return record(PST_FORMAT_ANSI, 0);
    return record(PST_FORMAT_UNICODE, 0);
}

void CDetectFileThread::CountNbtLeafTrailers()
{
    // The windows are tried every 16 bytes; the file is read in large chunks that overlap by one
    // window, which gives the same windows as reading 32 bytes at each offset.
    constexpr int64_t kWindow = 32;
    constexpr int64_t kStride = 16;
    constexpr int64_t kChunk = 1 << 20;
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunk + kWindow));

    int64_t offset = kFirstTrailerOffset;
    int64_t chunkStart = -1;
    if (StopRequested())
        return;
    while (offset <= m_nFileSize) {
        if (chunkStart < 0 || offset + kWindow > chunkStart + static_cast<int64_t>(chunk.size())) {
            std::fill(chunk.begin(), chunk.end(), 0);
            chunkStart = offset;
            // Bytes past the end of the file stay zero, as a short read leaves them.
            if (lowio::Seek(m_hFile, offset, SEEK_SET) == offset)
                lowio::Read(m_hFile, chunk.data(), chunk.size());
        }
        uint8_t window[kWindow];
        std::memcpy(window, chunk.data() + (offset - chunkStart), kWindow);

        int32_t* counter = nullptr;
        switch (MatchNbtLeafTrailer(window)) {
        case TrailerLayout::Unicode: counter = &m_nUnicodeHits; break;
        case TrailerLayout::Ansi: counter = &m_nAnsiHits; break;
        case TrailerLayout::Unicode4k: counter = &m_n4kHits; break;
        case TrailerLayout::None: break;
        }
        if (counter) {
            ++*counter;
            ++m_nHits;
            if (m_pProgress)
                m_pProgress->StepIt();
            if (m_nHits >= kTrailerVotes)
                return;
        }
        offset += kStride;
        if (StopRequested())
            return;
    }
}

int32_t CDetectFileThread::CheckSourceUnchanged(int32_t detectedFormat)
{
    ReaderSession* session = m_pSession;
    if (!session)
        return 0;
    session->m_bSourceUnchanged = 1;
    session->m_bSourceUnchanged = m_nFileSize == session->m_nSourceFileSize &&
                                  session->m_bUnicode4kPages == session->m_bSource4kSaved &&
                                  detectedFormat == session->m_nSourceFormatSaved;
    return session->m_bSourceUnchanged;
}
