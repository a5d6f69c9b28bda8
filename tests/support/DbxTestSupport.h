#pragma once
// Shared pieces of the DBX tests: the settings of HKEY_CURRENT_USER "Identities", mails built as
// RFC 5322 bytes, and undbx run on a file.
#include <QProcess>
#include <QSettings>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Registry.h"

namespace dbxtest {

// Every value of the settings file below `group`, by key.
inline std::map<QString, QString> SettingsBelow(const QString& group)
{
    auto settings = OpenSettingsFile();
    settings->beginGroup(group);
    std::map<QString, QString> values;
    for (const QString& key : settings->allKeys())
        values[key] = settings->value(key).toString();
    return values;
}

inline std::map<QString, QString> Identities()
{
    return SettingsBelow(QStringLiteral("HKEY_CURRENT_USER/Identities"));
}

inline void ClearIdentities()
{
    auto settings = OpenSettingsFile();
    settings->remove(QStringLiteral("HKEY_CURRENT_USER/Identities"));
}

inline void SetIdentityValue(const QString& key, const QString& value)
{
    auto settings = OpenSettingsFile();
    settings->setValue(QStringLiteral("HKEY_CURRENT_USER/Identities/") + key, value);
}

// Makes `id` the current identity with its store in `root` (no root: the identity's default store).
inline void UseIdentity(const QString& id, const QString& root)
{
    SetIdentityValue(QStringLiteral("Last User ID"), id);
    SetIdentityValue(id + QStringLiteral("/User ID"), id);
    if (!root.isEmpty())
        SetIdentityValue(id + QStringLiteral("/Software/Microsoft/Outlook Express/5.0/Store Root"), root);
}

// A mail with a plain body and `attachments` binary attachments, all from `seed`.
inline std::string BuildMail(const std::string& id, const std::string& subject, int seed, int attachments)
{
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string mail = "From: \"Sender " + std::to_string(seed) + "\" <sender" + std::to_string(seed) +
                       "@example.org>\r\nTo: Receiver <receiver@example.org>\r\nSubject: " + subject +
                       "\r\nDate: Tue, 12 Feb 2013 16:53:19 +0000\r\nMessage-ID: <" + id +
                       "@example.org>\r\nMIME-Version: 1.0\r\n";
    const std::string body = "Body of mail " + std::to_string(seed) + ".\r\nSecond line " +
                             std::string(static_cast<size_t>(seed % 700), 'x') + "\r\n";
    if (attachments == 0)
        return mail + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    mail += "Content-Type: multipart/mixed; boundary=\"b" + id + "\"\r\n\r\n";
    mail += "--b" + id + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (int a = 0; a < attachments; ++a) {
        mail += "--b" + id + "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"file" + std::to_string(a) + ".bin\"\r\n\r\n";
        // Whole base64 groups of pseudo-random bytes, 76 characters a line.
        const int groups = 200 + (seed * 37 + a * 101) % 900;
        std::string line;
        for (int g = 0; g < groups; ++g) {
            for (int c = 0; c < 4; ++c) {
                state = state * 1103515245u + 12345u;
                line += kAlphabet[(state >> 16) & 63];
            }
            if (line.size() == 76) {
                mail += line + "\r\n";
                line.clear();
            }
        }
        mail += line + "\r\n";
    }
    return mail + "--b" + id + "--\r\n";
}

// The number of mails that undbx extracts from the DBX file `file` into `out`.
inline int UndbxCount(const std::filesystem::path& file, const std::filesystem::path& out)
{
    QProcess undbx;
    undbx.start(QStringLiteral("undbx"), {QString::fromStdString(file.string()), QString::fromStdString(out.string())});
    if (!undbx.waitForFinished(60000) || undbx.exitCode() != 0)
        return -1;
    const auto folder = out / file.stem();
    int count = 0;
    if (std::filesystem::is_directory(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            count += entry.path().extension() == ".eml";
    return count;
}

} // namespace dbxtest
