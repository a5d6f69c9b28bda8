#pragma once
// Helpers shared by the tests of the scan's readers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "ByteSource.h"
#include "ReaderSession.h"
#include "Wnd.h"

namespace scantest {

// A reader's window that answers every message box with "no answer", as a quiet run would.
class SilentFrame : public CWnd, public ReaderSession {
public:
    void ShowMessage(const CString&, int32_t, int32_t, int32_t, int32_t) override { m_nMsgBoxResult = -1; }
};

// A progress bar that asks the scan to stop at its n-th step, as the user's Stop would.
class StoppingBar : public CProgressCtrl {
public:
    StoppingBar(ReaderSession& session, int stopAt) : m_session(session), m_stopAt(stopAt) {}

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT r = CProgressCtrl::WindowProc(message, wParam, lParam);
        if (message == PBM_STEPIT && GetStepCount() == m_stopAt)
            m_session.m_bStopScan = 1;
        return r;
    }

private:
    ReaderSession& m_session;
    int m_stopAt;
};

// Bytes whose reads reaching beyond the first `freeBytes` do not come back until the scan is asked
// to stop, as a slow disk would hold them.
class StallingSource final : public ByteSource {
public:
    StallingSource(std::vector<uint8_t> bytes, uint64_t freeBytes, const ReaderSession& session)
        : m_source(std::move(bytes)), m_freeBytes(freeBytes), m_session(session)
    {
    }
    uint64_t Size() const override { return m_source.Size(); }
    uint64_t ReadAt(uint64_t offset, std::span<uint8_t> out) const override
    {
        if (m_session.m_bStopScan.load() != 0)
            m_bytesAfterStop += out.size();
        if (offset + out.size() > m_freeBytes) {
            std::unique_lock lock(m_mutex);
            m_stalled = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_session.m_bStopScan.load() != 0; });
        }
        return m_source.ReadAt(offset, out);
    }
    // Waits until a read is held back.
    void WaitForStalledRead() const
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stalled; });
    }
    // Bytes asked for by reads that began after the stop.
    uint64_t BytesAfterStop() const { return m_bytesAfterStop.load(); }
    // Asks the scan to stop, which lets the held reads come back.
    void Stop(ReaderSession& session) const
    {
        const std::lock_guard lock(m_mutex);
        session.m_bStopScan = 1;
        m_changed.notify_all();
    }

private:
    MemoryByteSource m_source;
    uint64_t m_freeBytes;
    const ReaderSession& m_session;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_stalled = false;
    mutable std::atomic<uint64_t> m_bytesAfterStop = 0;
};

} // namespace scantest
