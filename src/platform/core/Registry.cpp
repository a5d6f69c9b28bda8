/*
 * Keeps registry-style keys in an INI file through QSettings: a key becomes a group, and a value
 * becomes a setting under that group's path. Both public open calls go through OpenRoot, which
 * fills the members only on success; reads, writes and removals answer false or do nothing while
 * m_settings is null. Values are addressed by their full path from the file's root, so a group
 * begun on the settings must be ended before a value is used. Close syncs a writable key, and the
 * destructor calls it.
 */
#include "Registry.h"

namespace {

// Registry paths use "\"; QSettings groups use "/".
QString GroupOf(const CString& root, const CString& subKey)
{
    QString group = root.q();
    if (!subKey.IsEmpty())
        group += u'/' + subKey.q();
    group.replace(u'\\', u'/');
    return group;
}

} // namespace

std::unique_ptr<QSettings> OpenSettingsFile()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Quorvan Data Recovery"), QStringLiteral("Quorvan"));
}

CRegistry::~CRegistry()
{
    Close();
}

bool CRegistry::Open(const CString& subKey, Access access)
{
    return OpenRoot(u"HKEY_LOCAL_MACHINE", subKey, access);
}

bool CRegistry::OpenCurrentUser(const CString& subKey, Access access)
{
    return OpenRoot(u"HKEY_CURRENT_USER", subKey, access);
}

bool CRegistry::OpenRoot(const CString& root, const CString& subKey, Access access)
{
    // Closing first means that a failed open leaves no earlier key open, and that enumeration
    // starts at the first sub-key.
    Close();
    auto settings = OpenSettingsFile();
    const QString group = GroupOf(root, subKey);
    if (access == Access::Read) {
        settings->beginGroup(group);
        // A group exists in the file only through what it holds, so a key with neither values nor
        // sub-keys counts as missing.
        const bool exists = !settings->childKeys().isEmpty() || !settings->childGroups().isEmpty();
        settings->endGroup();
        if (!exists)
            return false;
    } else if (!settings->isWritable()) {
        return false;
    }
    m_settings = std::move(settings);
    m_access = access;
    m_group = group;
    m_strPath = QString(group).replace(u'/', u'\\');
    return true;
}

void CRegistry::Close()
{
    if (m_settings) {
        if (m_access == Access::ReadWrite)
            m_settings->sync(); // a file that cannot be written stays as it was
        m_settings.reset();
    }
    m_strPath.Empty();
    m_group.clear();
    m_nEnumIndex = 0;
}

QString CRegistry::Key(const CString& name) const
{
    return m_group + u'/' + name.q();
}

bool CRegistry::ReadString(const CString& name, CString& value) const
{
    if (!m_settings)
        return false;
    const QVariant stored = m_settings->value(Key(name));
    // QSettings reads an unquoted INI value with commas, such as a,b, as a string list; that
    // counts as missing here.
    if (!stored.isValid() || stored.typeId() == QMetaType::QStringList)
        return false;
    value = stored.toString();
    return true;
}

bool CRegistry::ReadDword(const CString& name, int32_t& value) const
{
    if (!m_settings)
        return false;
    const QVariant stored = m_settings->value(Key(name));
    bool ok = false;
    // Base 0 takes the base from the prefix: 0x10 gives 16, and 010 gives 8.
    const qlonglong number = stored.toString().trimmed().toLongLong(&ok, 0);
    if (!stored.isValid() || !ok || number < INT32_MIN || number > UINT32_MAX)
        return false;
    // Signed and unsigned spellings of the same 32 bits meet here: 4294967295 and -1 both give -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(number));
    return true;
}

void CRegistry::WriteDword(const CString& name, int32_t value)
{
    if (m_settings && m_access == Access::ReadWrite)
        m_settings->setValue(Key(name), value);
}

void CRegistry::WriteString(const CString& name, const CString& value)
{
    if (m_settings && m_access == Access::ReadWrite)
        m_settings->setValue(Key(name), value.q());
}

bool CRegistry::DeleteValue(const CString& name)
{
    if (!m_settings || m_access != Access::ReadWrite || !m_settings->contains(Key(name)))
        return false;
    m_settings->remove(Key(name));
    return true;
}

bool CRegistry::DeleteSubKeyTree(const CString& subKey)
{
    QString group = subKey.q();
    group.replace(u'\\', u'/');
    const QStringList parts = group.split(u'/', Qt::SkipEmptyParts);
    // With no parts left, the path below would name the key's own group and remove the whole key.
    if (!m_settings || m_access != Access::ReadWrite || parts.isEmpty() || parts.contains(u"..") ||
        parts.contains(u"."))
        return false;
    m_settings->remove(m_group + u'/' + parts.join(u'/'));
    return true;
}

bool CRegistry::EnumNextSubKey(CString& name)
{
    if (!m_settings)
        return false;
    m_settings->beginGroup(m_group);
    const QStringList names = m_settings->childGroups();
    m_settings->endGroup();
    // The position is an index into a list read afresh on each call, so sub-keys must not change
    // during a pass: removing the first after it was returned would skip the second.
    if (m_nEnumIndex >= names.size()) {
        m_nEnumIndex = 0;
        return false;
    }
    name = names[m_nEnumIndex++];
    return true;
}

int32_t GetWorkspaceInt(const CString& name, int32_t fallback)
{
    CRegistry key;
    int32_t value = fallback;
    // A failed read leaves the value alone, so the fallback survives a missing key and an unusable
    // number alike.
    if (key.OpenCurrentUser(kWorkspaceKey, CRegistry::Access::Read))
        key.ReadDword(name, value);
    return value;
}

void WriteWorkspaceInt(const CString& name, int32_t value)
{
    CRegistry key;
    if (key.OpenCurrentUser(kWorkspaceKey))
        key.WriteDword(name, value);
}
