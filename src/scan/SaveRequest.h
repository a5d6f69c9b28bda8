#pragma once
// The save request: what one save writes, where it goes and how. The save dialogs fill it in the main
// frame (which inherits it, so its fields read as frame.m_nSaveFormat...); the save takes a copy when
// it starts and reads only that copy while it runs, so a dialog writing the frame's fields meanwhile
// changes nothing in a running save.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "CString.h"
#include "WinTypes.h"

// An atomic value that a copy of its record copies (as it holds at that moment): a field read by the
// workers that is also part of a record the save copies.
template <class T>
struct CopyableAtomic : std::atomic<T> {
    using std::atomic<T>::atomic;
    using std::atomic<T>::operator=;
    CopyableAtomic() = default;
    CopyableAtomic(const CopyableAtomic& other) : std::atomic<T>(other.load()) {}
    CopyableAtomic& operator=(const CopyableAtomic& other)
    {
        this->store(other.load());
        return *this;
    }
};

// The options each Save Deleted Items chooses afresh: the command starts every request from these
// defaults (SaveRequest::StartNewRequest) before its dialogs run.
struct SaveOptionChoices {
    CopyableAtomic<int32_t> m_nSaveFormat{-1}; // the number of a SaveFormat
    CopyableAtomic<int32_t> m_nCompactMode{-1};
    int32_t m_bEmptyDeletedItems = 0;
    int32_t m_bEmptyJunkMail = 0;
    int32_t m_bSplitDateOrSize = 0;
    int32_t m_bFilterSave = 0;
    int32_t m_bSplitByDate = 0;
    int32_t m_bSplitByMailId = 0;
    int32_t m_bSplitLastMonths = 0;
    int32_t m_bSplitBetweenDates = 0;
    int32_t m_bSplitBySize = 0;
    std::set<CString> m_setSelectedAddresses;
};

// The options above and those that carry over from one save to the next: the destination, the file
// naming, the split's dates and size, the cloud log-on, the partial-save flag and the environment flag
// of the installed Outlook.
struct SaveRequest : SaveOptionChoices {
    CopyableAtomic<int32_t> m_nNamingConvention{0};
    int32_t m_bPartialSave = 0;
    int64_t m_tSplitFrom = 0;
    int64_t m_tSplitTo = 0;
    int64_t m_nSplitSize = 0;
    int64_t m_nSourceSizeForSplit = 0;
    CString m_strDestFolder;
    CString m_strDestPstPath;
    CString m_strDestPstBase;
    std::u16string m_szRecoveredSuffix; // the word of string 429
    CString m_strO365User;
    CString m_strO365Password;
    int32_t m_bOutlookUnicodeOk = 0; // the target PST may be Unicode (Outlook 2003 or later)

    // Puts the options each save chooses afresh back to their defaults; the rest stays.
    void StartNewRequest() { static_cast<SaveOptionChoices&>(*this) = SaveOptionChoices{}; }
    // TRUE when one address of the ";"-separated `list` is in m_setSelectedAddresses; FALSE as soon as
    // `stop` rises.
    BOOL HasSelectedAddress(const CString& list, const std::atomic<int32_t>& stop) const;
};

// Splits a ";"-separated address list into its addresses, lower-cased and trimmed; empty pieces are
// skipped. False (the list not finished) when `stop` rises meanwhile.
bool SplitAddressList(const CString& list, const std::atomic<int32_t>& stop, std::vector<QString>& pieces);
