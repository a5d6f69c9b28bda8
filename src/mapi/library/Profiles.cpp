// The profile library ("ProfMan.Profiles", "ProfMan.PropertyBag") as an in-process table of
// profiles with their PST services, and Outlook's application object, which reports a version.
#include <QSettings>
#include <mutex>

#include "CodePage.h"
#include "MailDispatchIds.h"
#include "MailObjects.h"
#include "MapiObject.h"
#include "MapiProviders.h"
#include "ProfileTable.h"

namespace mapilib {
namespace {

constexpr uint32_t PR_PST_PATH_W = 0x6700001F;
constexpr uint32_t PR_PST_PATH_A = 0x6700001E;
constexpr uint32_t PR_DISPLAY_NAME_W = 0x3001001F;
constexpr uint32_t PR_DISPLAY_NAME_A = 0x3001001E;
// The code page of an ANSI store's texts that name none of their own (its folder names).
constexpr uint32_t PR_MESSAGE_CODEPAGE = 0x3FFD0003;

struct Service {
    bool unicode = true;
    bool configured = false;
    CString path;
    CString displayName;
    uint32_t codePage = 0; // 0: the writer's default
};

struct Profile {
    CString name;
    std::vector<std::shared_ptr<Service>> services;
};

std::mutex g_mutex;
std::vector<std::shared_ptr<Profile>>& Table()
{
    static std::vector<std::shared_ptr<Profile>> profiles;
    return profiles;
}

bool SameName(const CString& a, const CString& b) { return a.q().compare(b.q(), Qt::CaseInsensitive) == 0; }

class PropertyBagObject : public MapiObject {
public:
    QString Describe() const override { return QStringLiteral("property bag"); }
    std::map<uint32_t, CString> values;
    uint32_t codePage = 0;

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT&) override
    {
        if (id != dispid::bag::kAdd)
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(2, 2);
        const uint32_t tag = static_cast<uint32_t>(args.Int(0));
        if (tag == PR_MESSAGE_CODEPAGE) {
            const int32_t codePage = args.Int(1);
            if (codePage <= 0 || !codepage::IsAnsiTextCodePage(static_cast<uint32_t>(codePage)))
                Fail(E_FAIL, id, QStringLiteral("argument 2: %1 is no code page of 8-bit text").arg(codePage));
            this->codePage = static_cast<uint32_t>(codePage);
            return;
        }
        if (tag != PR_PST_PATH_W && tag != PR_PST_PATH_A && tag != PR_DISPLAY_NAME_W && tag != PR_DISPLAY_NAME_A)
            Fail(E_FAIL, id, QStringLiteral("argument 1: tag 0x%1 configures nothing of a PST service").arg(tag, 8, 16, QLatin1Char('0')));
        values[tag & 0xFFFF0000u] = args.Text(1);
    }
};

class ServiceObject : public MapiObject {
public:
    explicit ServiceObject(std::shared_ptr<Service> service) : m_service(std::move(service)) {}
    QString Describe() const override { return QStringLiteral("message service"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT&) override
    {
        if (id != dispid::service::kConfigure)
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(3, 3);
        args.Int(0);
        args.Int(1);
        auto* bag = dynamic_cast<PropertyBagObject*>(args.Object(2));
        if (!bag)
            args.Mismatch(2, QStringLiteral("a property bag"));
        const auto path = bag->values.find(PR_PST_PATH_W & 0xFFFF0000u);
        if (path == bag->values.end() || path->second.IsEmpty())
            Fail(E_FAIL, id, QStringLiteral("argument 3: the bag holds no PST path"));
        std::lock_guard lock(g_mutex);
        m_service->path = path->second;
        if (auto name = bag->values.find(PR_DISPLAY_NAME_W & 0xFFFF0000u); name != bag->values.end())
            m_service->displayName = name->second;
        m_service->codePage = bag->codePage;
        m_service->configured = true;
    }

private:
    std::shared_ptr<Service> m_service;
};

class ServicesObject : public MapiObject {
public:
    explicit ServicesObject(std::shared_ptr<Profile> profile) : m_profile(std::move(profile)) {}
    QString Describe() const override { return QStringLiteral("services of profile \"%1\"").arg(m_profile->name.q()); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override
    {
        if (id != dispid::services::kAdd)
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_METHOD);
        args.Count(4, 4);
        const CString name = args.Text(0);
        args.Text(1);
        args.Flag(2);
        args.Int(3);
        auto service = std::make_shared<Service>();
        if (name == CString(u"MSUPST MS"))
            service->unicode = true;
        else if (name == CString(u"MSPST MS"))
            service->unicode = false;
        else
            Fail(E_FAIL, id, QStringLiteral("argument 1: no message service \"%1\"").arg(name.q()));
        {
            std::lock_guard lock(g_mutex);
            m_profile->services.push_back(service);
        }
        VARIANT v;
        v.vt = VT_DISPATCH;
        v.pdispVal = MakeDispatch<ServiceObject>(std::move(service));
        result = std::move(v);
    }

private:
    std::shared_ptr<Profile> m_profile;
};

class ProfileObject : public MapiObject {
public:
    explicit ProfileObject(std::shared_ptr<Profile> profile) : m_profile(std::move(profile)) {}
    QString Describe() const override { return QStringLiteral("profile \"%1\"").arg(m_profile->name.q()); }

protected:
    void Call(DISPID id, WORD kind, const Arguments&, VARIANT& result) override
    {
        switch (id) {
        case dispid::profile::kName:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = VARIANT::Bstr(m_profile->name);
            return;
        case dispid::profile::kServices: {
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            VARIANT v;
            v.vt = VT_DISPATCH;
            v.pdispVal = MakeDispatch<ServicesObject>(m_profile);
            result = std::move(v);
            return;
        }
        default: Unknown(id, kind);
        }
    }

private:
    std::shared_ptr<Profile> m_profile;
};

class ProfilesObject : public MapiObject {
public:
    QString Describe() const override { return QStringLiteral("profiles"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments& args, VARIANT& result) override
    {
        std::unique_lock lock(g_mutex);
        auto& table = Table();
        auto index = [&](size_t i) {
            const int32_t n = args.Int(i);
            if (n < 1 || static_cast<size_t>(n) > table.size())
                Fail(DISP_E_BADINDEX, id, QStringLiteral("argument 1: index %1 is outside 1..%2").arg(n).arg(table.size()));
            return static_cast<size_t>(n - 1);
        };
        switch (id) {
        case dispid::profiles::kCount:
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            result = VARIANT::I4(static_cast<int32_t>(table.size()));
            return;
        case dispid::profiles::kItem: {
            ExpectKind(id, kind, DISPATCH_PROPERTYGET);
            args.Count(1, 1);
            VARIANT v;
            v.vt = VT_DISPATCH;
            v.pdispVal = MakeDispatch<ProfileObject>(table[index(0)]);
            result = std::move(v);
            return;
        }
        case dispid::profiles::kAdd: {
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(1, 4);
            const CString name = args.Text(0);
            if (name.IsEmpty())
                Fail(E_FAIL, id, QStringLiteral("argument 1: a profile needs a name"));
            for (const auto& p : table)
                if (SameName(p->name, name))
                    Fail(E_FAIL, id, QStringLiteral("argument 1: a profile \"%1\" exists already").arg(name.q()));
            auto profile = std::make_shared<Profile>();
            profile->name = name;
            table.push_back(profile);
            VARIANT v;
            v.vt = VT_DISPATCH;
            v.pdispVal = MakeDispatch<ProfileObject>(std::move(profile));
            result = std::move(v);
            return;
        }
        case dispid::profiles::kRemove: {
            ExpectKind(id, kind, DISPATCH_METHOD);
            args.Count(1, 1);
            // A session logged on to the profile keeps its store open until it logs off.
            table.erase(table.begin() + static_cast<std::ptrdiff_t>(index(0)));
            return;
        }
        default: Unknown(id, kind);
        }
    }
};

class OutlookObject : public MapiObject {
public:
    QString Describe() const override { return QStringLiteral("Outlook application"); }

protected:
    void Call(DISPID id, WORD kind, const Arguments&, VARIANT& result) override
    {
        if (id != dispid::outlook::kVersion)
            Unknown(id, kind);
        ExpectKind(id, kind, DISPATCH_PROPERTYGET);
        result = VARIANT::Bstr(OutlookVersion());
    }
};

} // namespace

std::optional<ProfileStore> FindProfileStore(const CString& name)
{
    std::lock_guard lock(g_mutex);
    for (const auto& p : Table()) {
        if (!SameName(p->name, name))
            continue;
        for (const auto& s : p->services)
            if (s->configured)
                return ProfileStore{s->unicode, s->path, s->displayName, s->codePage};
        return std::nullopt;
    }
    return std::nullopt;
}

CString OutlookVersion()
{
    return CString(QSettings().value(QStringLiteral("MapiLibrary/OutlookVersion"), QStringLiteral("16.0.0.0")).toString());
}

void ClearProfiles()
{
    std::lock_guard lock(g_mutex);
    Table().clear();
}

} // namespace mapilib

void RegisterMapiProviders()
{
    RegisterDispatchFactory(CString(kMailSessionProgId), [] { return mapilib::MakeSession(); });
    RegisterDispatchFactory(CString(kProfilesProgId), [] { return MakeDispatch<mapilib::ProfilesObject>(); });
    RegisterDispatchFactory(CString(u"ProfMan.PropertyBag"), [] { return MakeDispatch<mapilib::PropertyBagObject>(); });
    RegisterDispatchFactory(CString(u"Outlook.Application"), [] { return MakeDispatch<mapilib::OutlookObject>(); });
}
