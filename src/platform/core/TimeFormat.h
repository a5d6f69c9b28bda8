#pragma once
// Date and time texts in the forms of the C run-time's strftime, independent of the process's locale.
#include <QDateTime>
#include <cstdint>
#include <ctime>

#include "CString.h"

// The long date and time form ("%#c"): "Tuesday, March 14, 1995, 12:41:29" — full weekday and
// month names in English, the day and the year without leading zeros, the time as 24-hour
// HH:MM:SS. A weekday or month outside its range gives an empty name.
CString FormatLongDateTime(const struct tm& time);
// The same form for the local time of `t` (seconds since 1970): the time text of the scan file's name,
// the log's scan times and the saved copies. Empty when the local time cannot be had.
CString FormatLocalLongDateTime(std::time_t t);

// The local date and time of a FILETIME (100-ns intervals since 1601-01-01 UTC), with the zone rules
// in force on that date (so a summer date is in summer time even when read in winter). Dates before
// 1970 are kept. 0 (not set) and values beyond what a date can hold give an invalid QDateTime.
QDateTime FileTimeToLocal(uint64_t ft);

// The local date and time of an OLE automation date (days since 1899-12-30, the fraction the time of
// day) taken as UTC, converted with the zone rules of its own date; invalid for NaN or out of range.
QDateTime OleDateToLocal(double date);

// An OLE automation date of a local date and time (its wall clock time); 0 for an invalid one.
double LocalToOleDate(const QDateTime& local);
