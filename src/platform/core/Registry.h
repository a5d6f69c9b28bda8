#pragma once
// CRegistry: the program's settings keys over QSettings. Keys keep their registry paths and value
// names ("HKEY_LOCAL_MACHINE/Software/Quorvan Data Recovery/Quorvan Lumicase", "MailView"); the
// values live in one INI file in the user's configuration folder. A key opened for reading needs no
// write access to the file; one opened for writing is made when it does not exist yet.
#include <QSettings>
#include <memory>

#include "CString.h"
#include "WinTypes.h"

// The product key, below HKEY_LOCAL_MACHINE.
inline constexpr const char16_t* kProductKey = u"Software\\Quorvan Data Recovery\\Quorvan Lumicase";
// The kit's workspace key, below HKEY_CURRENT_USER, and its integer that keeps the theme command.
inline constexpr const char16_t* kWorkspaceKey =
    u"Software\\BCGP AppWizard-Generated Applications\\Quorvan Taldrin Brevanto\\Settings";
inline constexpr const char16_t* kApplicationLookValue = u"ApplicationLook";

// The settings file of the program (INI, in the user's configuration folder).
std::unique_ptr<QSettings> OpenSettingsFile();

class CRegistry {
public:
    enum class Access { Read, ReadWrite };

    CRegistry() = default;
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Opens `subKey` below HKEY_LOCAL_MACHINE (or HKEY_CURRENT_USER). For reading, false when the
    // key does not exist; for writing, false when the settings file cannot be written.
    bool Open(const CString& subKey, Access access = Access::ReadWrite);
    bool OpenCurrentUser(const CString& subKey, Access access = Access::ReadWrite);
    // Writes what was set and closes the key.
    void Close();
    bool IsOpen() const { return m_settings != nullptr; }
    const CString& GetPath() const { return m_strPath; }

    // A string value; false (and `value` left alone) when the value is missing.
    bool ReadString(const CString& name, CString& value) const;
    // A 32-bit value; false (and `value` left alone) when the value is missing or not a number.
    bool ReadDword(const CString& name, int32_t& value) const;
    // Sets a 32-bit value; a key opened only for reading takes nothing.
    void WriteDword(const CString& name, int32_t value);
    // Sets a string value (REG_SZ); a key opened only for reading takes nothing.
    void WriteString(const CString& name, const CString& value);
    // Removes a value; false when the key is read-only or has no such value.
    bool DeleteValue(const CString& name);
    // Removes the sub-key `subKey` ("A\\B" names a deeper one) with its values and everything below
    // it; false when the key is read-only, the name is empty or climbs out ("..").
    bool DeleteSubKeyTree(const CString& subKey);
    // The names of the key's sub-keys, one per call; false at the end, which starts over.
    bool EnumNextSubKey(CString& name);

private:
    bool OpenRoot(const CString& root, const CString& subKey, Access access);
    QString Key(const CString& name) const;

    std::unique_ptr<QSettings> m_settings;
    CString m_strPath; // "HKEY_LOCAL_MACHINE\\..."
    QString m_group;   // the same as a settings group
    Access m_access = Access::Read;
    int m_nEnumIndex = 0;
};

// The kit workspace's integer `name`, or `fallback` when it is not set.
int32_t GetWorkspaceInt(const CString& name, int32_t fallback);
void WriteWorkspaceInt(const CString& name, int32_t value);
