#include "Automation.h"

#include <map>
#include <mutex>

namespace {
std::mutex g_factoriesMutex;
std::map<CString, RdoSessionFactory>& Factories()
{
    static std::map<CString, RdoSessionFactory> factories;
    return factories;
}
} // namespace

std::unique_ptr<CRdoSession> CreateRdoSession(const CString& progId)
{
    RdoSessionFactory factory;
    {
        std::lock_guard lock(g_factoriesMutex);
        const auto it = Factories().find(progId);
        if (it == Factories().end())
            return nullptr;
        factory = it->second;
    }
    return factory ? factory() : nullptr;
}

void RegisterRdoSessionFactory(const CString& progId, RdoSessionFactory factory)
{
    std::lock_guard lock(g_factoriesMutex);
    if (factory)
        Factories()[progId] = std::move(factory);
    else
        Factories().erase(progId);
}
