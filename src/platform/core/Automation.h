#pragma once
// Automation objects made by ProgID, as the program asks the system for them. The objects that
// exist here are registered by the layers that provide them; a ProgID that nothing provides
// cannot be created, as on a system where the library is not registered.
#include <functional>
#include <memory>

#include "CString.h"

// The session object of the MAPI object library ("TaldrinDll.RDOSession").
class CRdoSession {
public:
    virtual ~CRdoSession() = default;
    // Ends the session; false when the library reports a failure.
    virtual bool Logoff() = 0;
};

using RdoSessionFactory = std::function<std::unique_ptr<CRdoSession>()>;

// The session object of `progId`, or null when no provider is registered for it.
std::unique_ptr<CRdoSession> CreateRdoSession(const CString& progId);
// Registers (or, with an empty factory, removes) the provider of `progId`.
void RegisterRdoSessionFactory(const CString& progId, RdoSessionFactory factory);
