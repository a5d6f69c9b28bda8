#pragma once
// What one save of the recovered items did: the files it made, what became of the items of each
// kind, the items it could not save and why, and whether it was stopped. The save walk fills it on
// the save worker; the result dialogs, the log and `pstscan save` read it after the save.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "CString.h"

struct SaveOutput {
    CString strPath;
    int64_t nSize = 0; // bytes on disk when the file was closed (-1 when it could not be measured)
};

// Per item kind: written into the target; failed (not saved, or saved without its embedded items);
// filtered (left out by the date or address filter); skipped (of a kind the target takes no writer
// for, or without a folder in the target).
struct SaveKindCounts {
    int32_t nWritten = 0;
    int32_t nFailed = 0;
    int32_t nFiltered = 0;
    int32_t nSkipped = 0;
};

// One item (or step) that was not saved: its subject, its folder path in the target, and the step.
struct SaveFailureRow {
    CString strSubject;
    CString strFolder;
    CString strStep;
};

struct SaveReport {
    static constexpr size_t kKinds = 16; // ItemKind values 0 to 15

    std::vector<SaveOutput> outputs;
    std::array<SaveKindCounts, kKinds> kinds{};
    std::vector<SaveFailureRow> failures;
    int32_t nOrphaned = 0;  // embedded copies left in the target's "Deleted Items"
    bool bStopped = false;  // the user stopped the save; what was saved so far stays
    CString strError;       // why the save did not run, or ended before its walk did; empty otherwise

    SaveKindCounts Totals() const
    {
        SaveKindCounts all;
        for (const SaveKindCounts& k : kinds) {
            all.nWritten += k.nWritten;
            all.nFailed += k.nFailed;
            all.nFiltered += k.nFiltered;
            all.nSkipped += k.nSkipped;
        }
        return all;
    }
    void Clear() { *this = SaveReport{}; }
};
