#pragma once
// Registers this platform's mail library ("TaldrinDll.RDOSession"), profile library
// ("ProfMan.Profiles", "ProfMan.PropertyBag") and Outlook application object ("Outlook.Application")
// with the automation layer, so that CreateDispatch finds them. Safe to call more than once.
#include "Automation.h"

void RegisterMapiProviders();

namespace mapilib {

// The version text Outlook's application object reports (the setting "MapiLibrary/OutlookVersion",
// "16.0.0.0" when it is not set).
CString OutlookVersion();

// The profile library's table of profiles lives in the process; tests start from an empty one.
void ClearProfiles();

} // namespace mapilib
