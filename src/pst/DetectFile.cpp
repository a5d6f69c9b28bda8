#include "DetectFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "LowFile.h"
#include "ReaderSession.h"
#include "StringTable.h"

TrailerLayout MatchNbtLeafTrailer(const uint8_t (&w)[32])
{
    // Offset 480 of a 512-byte NBT leaf: cEnt, cEntMax 15, cbEnt 32, cLevel 0, then ptype/ptypeRepeat.
    if (w[8] <= 15 && w[9] == 15 && w[10] == 0x20 && w[11] == 0 && w[16] == ptypeNBT && w[17] == ptypeNBT)
        return TrailerLayout::Unicode;
    // Offset 496 of an ANSI NBT leaf: cEnt, cEntMax 31, cbEnt 16, cLevel 0, ptype, ptypeRepeat.
    if (w[0] <= 31 && w[1] == 31 && w[2] == 0x10 && w[3] == 0 && w[4] == ptypeNBT && w[5] == ptypeNBT)
        return TrailerLayout::Ansi;
    // Offset 4048 of a 4 KB NBT leaf: low bytes of the 16-bit cEnt, cEntMax 126, cbEnt 32, cLevel 0,
    // then the trailer's ptype and ptypeRepeat.
    if (w[8] <= 126 && w[10] == 0x7E && w[12] == 0x20 && w[14] == 0 && w[24] == ptypeNBT && w[25] == ptypeNBT)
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
