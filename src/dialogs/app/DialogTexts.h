#pragma once
// Texts and key rules that the mailbox dialogs share: size texts cut (not rounded) to two decimals,
// file times in the C run-time's fixed ctime form, and the keys that never end a dialog (string-table
// texts with their one argument come from AppTexts.h).
#include <cstdint>
#include <ctime>

#include "AppTexts.h"
#include "CString.h"
#include "UiTypes.h"

struct SaveReport;

// The first lines of the notice that ends a save which did not save every item it was asked to: how
// many items were saved and how many were not (failed, left out or not reached), then why the save
// ended early, when it did: the stop, or the error.
CString SaveOutcomeText(const SaveReport& report);

// The four size texts of a kind of report: GB, MB, KB and bytes (each a string-table id).
struct SizeTextIds {
    UINT gb, mb, kb, bytes;
};
// The disk search's ids (294, 296, 298, 300) and the log header's (462, 465, 467, 470).
constexpr SizeTextIds kFindSizeTexts{294, 296, 298, 300};
constexpr SizeTextIds kLogSizeTexts{462, 465, 467, 470};

// "1.50 KB", "1023.99 KB", "5.00 GB", "1023 Bytes": the size in the largest unit it reaches,
// printed with six decimals and cut two characters after the point.
CString SizeText(int64_t bytes, const SizeTextIds& ids);

// "Wed Mar 04 14:05:09 2015": the local time of `t` with the day of the month in two digits; empty
// when the local time cannot be had, lies before 1900, or `t` is 0 or less.
CString FileTimeText(std::time_t t);
// The ctime form of the current local time without its line end ("Wed Mar  4 14:05:09 2015").
CString CurrentCtimeText();

// True for a message whose wParam is the code of Enter or Esc: the dialogs that use it keep such a
// message from their own keyboard handling (it is taken), so these keys never end them. Space
// reaches the focused control as usual.
bool IsDialogEndKey(const MSG& msg);

// The keys of the dialogs that have a help page: Enter and Esc are taken (see IsDialogEndKey) and F1
// opens the help at `topic`. True when the message was taken.
bool TakeDialogKey(MSG& msg, int topic);

// The help topics of the dialogs, and the help file opened at one (the file lies beside the program).
constexpr int kHelpTopicSelectMailbox = 117;
void ShowHelpTopic(int topic);
