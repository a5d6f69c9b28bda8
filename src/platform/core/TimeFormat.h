#pragma once
// Date and time texts in the forms of the C run-time's strftime, independent of the process's locale.
#include <ctime>

#include "CString.h"

// The long date and time form ("%#c"): "Tuesday, March 14, 1995, 12:41:29" — full weekday and
// month names in English, the day and the year without leading zeros, the time as 24-hour
// HH:MM:SS. A weekday or month outside its range gives an empty name.
CString FormatLongDateTime(const struct tm& time);
