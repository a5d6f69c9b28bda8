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
// for, or without a folder in the target); not reached (left when the save ended early because its
// target could not be written any more). Each item the save walks is counted in one of them.
struct SaveKindCounts {
    int32_t nWritten = 0;
    int32_t nFailed = 0;
    int32_t nFiltered = 0;
    int32_t nSkipped = 0;
    int32_t nNotReached = 0;
};

// One item (or step) that was not saved: its subject, its folder path in the target, the step, and
// why that step failed (empty when nothing more is known than the step).
struct SaveFailureRow {
    CString strSubject;
    CString strFolder;
    CString strStep;
    CString strReason = {};
};

struct SaveReport {
    static constexpr size_t kKinds = 16; // ItemKind values 0 to 15

    std::vector<SaveOutput> outputs;
    std::array<SaveKindCounts, kKinds> kinds{};
    std::vector<SaveFailureRow> failures;
    // The items counted as not reached, by subject and folder path (no step: the save ended before them).
    std::vector<SaveFailureRow> unreached;
    int32_t nOrphaned = 0;  // embedded copies left in the target's "Deleted Items"
    // While a save into files runs: files handed on to its export queue and not yet counted in
    // `kinds` (each is counted written, failed or not reached once it comes back; 0 at the end).
    int32_t nPending = 0;
    bool bStopped = false;  // the user stopped the save; what was saved so far stays
    CString strError;       // why the save did not run, or ended before its walk did; empty otherwise
    // The save ran and ended early because its target failed (strError says why): what was saved
    // before stays, the rest is counted as not reached.
    bool bTargetFailed = false;
    // Every item went where it was asked to go: nothing failed, nothing was left unreached, no stop
    // and no error (filtered items and kinds the target takes no writer for are left out by request).
    bool AllSaved() const
    {
        const SaveKindCounts all = Totals();
        return strError.IsEmpty() && !bStopped && !bTargetFailed && all.nFailed == 0 && all.nNotReached == 0;
    }

    // The items the save was asked to save and did not: failed, left without a writer or a folder,
    // or not reached.
    int32_t NotSaved() const
    {
        const SaveKindCounts all = Totals();
        return all.nFailed + all.nSkipped + all.nNotReached;
    }

    SaveKindCounts Totals() const
    {
        SaveKindCounts all;
        for (const SaveKindCounts& k : kinds) {
            all.nWritten += k.nWritten;
            all.nFailed += k.nFailed;
            all.nFiltered += k.nFiltered;
            all.nSkipped += k.nSkipped;
            all.nNotReached += k.nNotReached;
        }
        return all;
    }
    void Clear() { *this = SaveReport{}; }
};
